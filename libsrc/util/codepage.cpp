// The process's ANSI code page: the setting and bounded iconv conversions to and
// from UTF-16.
#include "util/codepage.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <bitset>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <iterator>
#include <mutex>
#include <new>

#include "util/codepage_readings.h"
#include "util/codepage_server_names.h"

namespace {

constexpr size_t kNameMax = 64;
constexpr size_t kPoolMax = 4;   // idle converters kept per direction
constexpr size_t kCharacterMax = 4;   // bytes of the longest character of a charset with rows
constexpr const char kUtf8Name[] = "UTF-8";
constexpr const char *kUtf16Native =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

enum State : int { kUnloaded = 0, kUtf8 = 1, kOther = 2 };

// The rows of the server's readings of a charset, with quick filters over them: the
// bytes of the rows of reading of one byte, the first two bytes of the longer ones, and
// the blocks of 256 code points that hold the first code point of a row of writing.
struct Readings {
    const CodePageReadings *rows = nullptr;
    std::bitset<0x100> singles;
    std::bitset<0x10000> starts;
    std::bitset<0x1100> blocks;
};

// The setting.  g_state is read without the lock on every conversion; the name,
// the rejected value and the converter pools change only under g_lock.
std::mutex g_lock;
std::atomic<int> g_state{kUnloaded};
char g_name[kNameMax] = "UTF-8";
char g_rejected[kNameMax] = "";
unsigned g_generation = 0;   // bumped when the charset changes: pooled converters go
bool g_byte_at_a_time = false;   // the charset is decoded a byte at a time (JoinsMarks)
Readings g_readings;   // of the charset; no rows when glibc's reads it as the server does
iconv_t g_pool[2][kPoolMax];   // idle converters, [0] to UTF-16, [1] from it
size_t g_pool_size[2] = {0, 0};

enum Direction { kToUtf16 = 0, kFromUtf16 = 1 };

// True for the spellings of UTF-8 ("UTF-8", "utf8", "UTF_8").
bool IsUtf8Name(const char *name)
{
    char folded[8];
    size_t n = 0;
    for (const char *p = name; *p; ++p) {
        if (*p == '-' || *p == '_')
            continue;
        if (n == sizeof folded - 1)
            return false;
        char c = *p;
        folded[n++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    folded[n] = '\0';
    return std::strcmp(folded, "UTF8") == 0;
}

iconv_t OpenConverter(const char *charset, Direction dir)
{
    return dir == kToUtf16 ? iconv_open(kUtf16Native, charset)
                           : iconv_open(charset, kUtf16Native);
}

// Converts exactly the given input with a fresh converter, and what it holds back at
// the end (a letter that a combining mark might join); false on any failure.
bool ConvertsExactly(iconv_t cd, const void *in, size_t in_bytes, const void *want,
                     size_t want_bytes)
{
    char out[32];
    char *ip = static_cast<char *>(const_cast<void *>(in));
    char *op = out;
    size_t ileft = in_bytes;
    size_t oleft = sizeof out;
    if (iconv(cd, &ip, &ileft, &op, &oleft) == static_cast<size_t>(-1) || ileft != 0 ||
        iconv(cd, nullptr, nullptr, &op, &oleft) == static_cast<size_t>(-1))
        return false;
    return static_cast<size_t>(op - out) == want_bytes && std::memcmp(out, want, want_bytes) == 0;
}

// A charset can serve as the ANSI code page when iconv converts both ways and it
// keeps ASCII, '?' (the substitute) and the zero byte as single bytes.
bool UsableCharset(const char *charset)
{
    if (std::strlen(charset) >= kNameMax)
        return false;
    static const char kBytes[] = {'A', '?', '\0', 'z'};
    static const SQLWCHAR kUnits[] = {'A', '?', 0, 'z'};
    bool ok = true;
    for (Direction dir : {kToUtf16, kFromUtf16}) {
        iconv_t cd = OpenConverter(charset, dir);
        if (cd == kNoConverter)
            return false;
        ok = ok && (dir == kToUtf16
                        ? ConvertsExactly(cd, kBytes, sizeof kBytes, kUnits, sizeof kUnits)
                        : ConvertsExactly(cd, kUnits, sizeof kUnits, kBytes, sizeof kBytes));
        iconv_close(cd);
    }
    return ok;
}

// The charset a setting names: the charset that decodes the server's encoding of that
// name as the server does (WIN1252 is CP1252, SJIS is CP932), which the driver asks the
// server to speak; for a name of glibc's of a charset the server reads some bytes of
// otherwise, the charset that decodes it as the server does (CSSHIFTJIS is CP932, CP950
// is BIG5, read through the rows of the server's readings); else the setting itself
// when iconv takes it as the code page; null when it names none.
const char *ResolveCharset(const char *setting)
{
    const char *charset = ServerEncodingCharset(setting);
    if (charset == nullptr)
        charset = ServerReadingCharset(setting);
    if (charset != nullptr && (IsUtf8Name(charset) || UsableCharset(charset)))
        return charset;
    if (IsUtf8Name(setting) || UsableCharset(setting))
        return setting;
    return nullptr;
}

// True when iconv decodes the charset by joining a letter and a combining mark after
// it into one character (glibc's CP1255 and CP1258 do), where the server decodes each
// byte as a character of its own: such text is decoded a byte at a time.  Probed with
// 'A' and every byte above ASCII, each followed by every byte above ASCII; a pair that
// is one character of a multibyte charset is no join: both its bytes would have to be
// characters of their own.
bool JoinsMarks(const char *charset)
{
    iconv_t cd = OpenConverter(charset, kToUtf16);
    if (cd == kNoConverter)
        return false;
    // Decodes `in` whole (with what iconv holds back at the end); 0 when it cannot.
    auto units = [cd](char *in, size_t n) -> size_t {
        SQLWCHAR out[4];
        char *op = reinterpret_cast<char *>(out);
        size_t oleft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &n, &op, &oleft) == static_cast<size_t>(-1) || n != 0 ||
            iconv(cd, nullptr, nullptr, &op, &oleft) == static_cast<size_t>(-1))
            return 0;
        return (sizeof out - oleft) / sizeof(SQLWCHAR);
    };
    // The bytes above ASCII that are characters by themselves, and 'A'.
    char single[129];
    size_t singles = 0;
    single[singles++] = 'A';
    for (int b = 0x80; b <= 0xFF; ++b) {
        char c = static_cast<char>(b);
        if (units(&c, 1) == 1)
            single[singles++] = c;
    }
    bool joins = false;
    for (size_t base = 0; base < singles && !joins; ++base) {
        for (size_t mark = 1; mark < singles && !joins; ++mark) {
            char pair[2] = {single[base], single[mark]};
            joins = units(pair, 2) == 1;
        }
    }
    iconv_close(cd);
    return joins;
}

// REQUIRES: g_lock held.  Closes every pooled converter.
void DrainPoolsLocked()
{
    for (int dir : {kToUtf16, kFromUtf16}) {
        for (size_t i = 0; i < g_pool_size[dir]; ++i)
            iconv_close(g_pool[dir][i]);
        g_pool_size[dir] = 0;
    }
}

// Rows of the server's readings with their filters (none for null).
Readings ReadingsOf(const CodePageReadings *rows)
{
    Readings r;
    r.rows = rows;
    if (r.rows == nullptr)
        return r;
    for (size_t i = 0; i < r.rows->readCount; ++i) {
        const CodePageReading &row = r.rows->reads[i];
        if (row.length == 1)
            r.singles.set(row.bytes);
        else
            r.starts.set(row.bytes >> (8 * (row.length - 2)));
    }
    for (size_t i = 0; i < r.rows->writeCount; ++i)
        r.blocks.set(r.rows->writes[i].text[0] >> 8);
    return r;
}

// REQUIRES: g_lock held.  Installs a charset already found usable (null: UTF-8).
void InstallLocked(const char *charset)
{
    bool utf8 = !charset || IsUtf8Name(charset);
    std::strcpy(g_name, utf8 ? kUtf8Name : charset);
    g_byte_at_a_time = !utf8 && JoinsMarks(charset);
    g_readings = ReadingsOf(utf8 ? nullptr : CodePageReadingsOf(charset));
    ++g_generation;
    DrainPoolsLocked();
    g_state.store(utf8 ? kUtf8 : kOther, std::memory_order_release);
}

// REQUIRES: g_lock held.  Reads the environment once.
void LoadLocked()
{
    if (g_state.load(std::memory_order_relaxed) != kUnloaded)
        return;
    const char *env = std::getenv(kAnsiCharsetEnv);
    const char *charset = nullptr;
    if (env && *env) {
        charset = ResolveCharset(env);
        if (charset == nullptr)
            std::strncpy(g_rejected, env, kNameMax - 1);
    }
    InstallLocked(charset);
}

int CurrentState()
{
    int state = g_state.load(std::memory_order_acquire);
    if (state != kUnloaded)
        return state;
    std::scoped_lock guard(g_lock);
    LoadLocked();
    return g_state.load(std::memory_order_relaxed);
}

// One converter of the current charset for one conversion, taken from the pool or
// opened, and given back (reset to its initial state) at the end of the scope.
class ConverterLease {
public:
    explicit ConverterLease(Direction dir) : dir_(dir)
    {
        CurrentState();
        char name[kNameMax];
        {
            std::scoped_lock guard(g_lock);
            generation_ = g_generation;
            byteAtATime_ = g_byte_at_a_time;
            readings_ = g_readings.rows != nullptr ? &g_readings : nullptr;
            if (g_pool_size[dir_] > 0) {
                cd_ = g_pool[dir_][--g_pool_size[dir_]];
                return;
            }
            std::strcpy(name, g_name);
        }
        cd_ = OpenConverter(name, dir_);
        if (cd_ == kNoConverter)   // the charset was usable: only resources can lack
            throw std::bad_alloc();
    }
    ~ConverterLease()
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::scoped_lock guard(g_lock);
        if (generation_ == g_generation && g_pool_size[dir_] < kPoolMax)
            g_pool[dir_][g_pool_size[dir_]++] = cd_;
        else
            iconv_close(cd_);
    }
    ConverterLease(const ConverterLease &) = delete;
    ConverterLease &operator=(const ConverterLease &) = delete;

    iconv_t get() const { return cd_; }
    // Text of the charset is decoded a byte at a time (JoinsMarks).
    bool byteAtATime() const { return byteAtATime_; }
    // The rows of the server's readings of the charset; null when it has none.
    const Readings *readings() const { return readings_; }

private:
    Direction dir_;
    iconv_t cd_ = kNoConverter;
    unsigned generation_ = 0;
    bool byteAtATime_ = false;
    const Readings *readings_ = nullptr;
};

// Input not yet converted.
struct Step {
    char *ip;
    size_t ileft;
};

// One iconv call from the step's input into out_room bytes at out.  Returns the
// errno of a call that stopped early, 0 when the input was all converted.  Sets
// *written to the bytes produced and *lossy when iconv reports irreversible
// conversions.
int IconvStep(iconv_t cd, Step *s, char *out, size_t out_room, size_t *written, bool *lossy)
{
    char *op = out;
    size_t oleft = out_room;
    size_t r = iconv(cd, &s->ip, &s->ileft, &op, &oleft);
    int err = r == static_cast<size_t>(-1) ? errno : 0;
    if (r != static_cast<size_t>(-1) && r > 0)
        *lossy = true;
    *written = static_cast<size_t>(op - out);
    return err;
}

// IconvStep on the next byte alone, then iconv's flush, which gives out the character
// it held back to join a mark to it.  REQUIRES: room for a character (one unit: a
// charset decoded a byte at a time is a single-byte one).  A flush that finds no room
// takes nothing: E2BIG with the byte left to convert.
int DecodeOneByte(iconv_t cd, Step *s, char *out, size_t out_room, size_t *written, bool *lossy)
{
    Step one{s->ip, 1};
    int err = IconvStep(cd, &one, out, out_room, written, lossy);
    if (err == 0) {
        char *op = out + *written;
        size_t oleft = out_room - *written;
        if (iconv(cd, nullptr, nullptr, &op, &oleft) == static_cast<size_t>(-1)) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            *written = 0;
            return E2BIG;
        }
        *written = static_cast<size_t>(op - out);
    }
    s->ip += 1 - one.ileft;
    s->ileft -= 1 - one.ileft;
    return err;
}

// Moves the step's input on to `to`.
void Advance(Step *s, const char *to)
{
    s->ileft -= static_cast<size_t>(to - s->ip);
    s->ip = const_cast<char *>(to);
}

// Where the next row of the server's readings starts in the input, looked for again
// once the input has passed it.
struct NextRow {
    const char *at = nullptr;              // null: not looked for yet
    const CodePageReading *row = nullptr;  // null: none up to the end (`at` is the end)
};

// The row of reading whose bytes start the `left` bytes at `p`, or null.
const CodePageReading *ReadAt(const CodePageReadings &rows, const unsigned char *p, size_t left)
{
    const CodePageReading *end = rows.reads + rows.readCount;
    uint32_t bytes = 0;
    for (uint8_t length = 1; length <= 4 && length <= left; ++length) {
        bytes = bytes << 8 | p[length - 1];
        const CodePageReading *row =
            std::lower_bound(rows.reads, end, std::pair{length, bytes},
                             [](const CodePageReading &r, std::pair<uint8_t, uint32_t> key) {
                                 return std::pair{r.length, r.bytes} < key;
                             });
        if (row != end && row->length == length && row->bytes == bytes)
            return row;
    }
    return nullptr;
}

// The first place in [from, end) where the bytes of a row of reading start (whether a
// character starts there shows when the text before it converts whole).
NextRow FindRead(const Readings &r, const char *from, const char *end)
{
    for (const char *p = from; p < end; ++p) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(p);
        if (!r.singles[bytes[0]] && (end - p < 2 || !r.starts[bytes[0] << 8 | bytes[1]]))
            continue;
        if (const CodePageReading *row = ReadAt(*r.rows, bytes, static_cast<size_t>(end - p)))
            return {p, row};
    }
    return {end, nullptr};
}

// The UTF-16 units of a row's text (at most four); their number.
size_t TextUnits(const CodePageReading &row, SQLWCHAR *units)
{
    size_t n = 0;
    for (char32_t c : row.text) {
        if (c == 0)
            break;
        if (c >= 0x10000) {
            units[n++] = static_cast<SQLWCHAR>(0xD800 + ((c - 0x10000) >> 10));
            units[n++] = static_cast<SQLWCHAR>(0xDC00 + (c & 0x3FF));
        } else {
            units[n++] = static_cast<SQLWCHAR>(c);
        }
    }
    return n;
}

// One step of decoding a charset with rows of reading: a row's text where one starts
// the input, else glibc's conversion up to the next row.  A character of glibc's that
// runs on over the first byte of that row (no row started there after all) is
// converted alone, from the next few bytes into room for one unit or, when it needs
// more, two.  Returns as IconvStep does, 0 when it took the input up to the next row
// (or the end).  REQUIRES: out_room > 0.
int ReadStep(const Readings &r, iconv_t cd, Step *s, NextRow *next, char *out, size_t out_room,
             size_t *written, bool *lossy)
{
    const char *end = s->ip + s->ileft;
    if (next->at == nullptr || next->at < s->ip)
        *next = FindRead(r, s->ip, end);
    *written = 0;
    if (next->row != nullptr && next->at == s->ip) {
        SQLWCHAR units[4];
        size_t bytes = TextUnits(*next->row, units) * sizeof(SQLWCHAR);
        if (bytes > out_room)
            return E2BIG;
        std::memcpy(out, units, bytes);
        *written = bytes;
        Advance(s, s->ip + next->row->length);
        return 0;
    }
    Step part{s->ip, static_cast<size_t>(next->at - s->ip)};
    int err = IconvStep(cd, &part, out, out_room, written, lossy);
    Advance(s, part.ip);
    if (err != EINVAL || next->row == nullptr)
        return err;
    Step rest{s->ip, std::min<size_t>(s->ileft, kCharacterMax)};
    size_t more = 0;
    err = E2BIG;
    for (size_t room : {sizeof(SQLWCHAR), 2 * sizeof(SQLWCHAR)}) {
        if (room > out_room - *written)
            break;
        err = IconvStep(cd, &rest, out + *written, room, &more, lossy);
        if (rest.ip != s->ip || err != E2BIG)
            break;
    }
    *written += more;
    if (rest.ip == s->ip)
        return err == EINVAL && s->ileft > kCharacterMax ? EILSEQ : err;
    Advance(s, rest.ip);   // one character: what follows it is the next step's
    return 0;
}

// The code point of the UTF-16 text at `u` (before `end`) and, in *units, its units.
char32_t CodePointAt(const SQLWCHAR *u, const SQLWCHAR *end, size_t *units)
{
    *units = 1;
    if (u[0] >= 0xD800 && u[0] <= 0xDBFF && end - u >= 2 && u[1] >= 0xDC00 && u[1] <= 0xDFFF) {
        *units = 2;
        return 0x10000 + ((static_cast<char32_t>(u[0]) - 0xD800) << 10) + (u[1] - 0xDC00);
    }
    return u[0];
}

// The row of writing whose text starts with the code point `c`, followed by the UTF-16
// text [after, end): the row of two code points when the second follows, else the row
// of `c` alone; null when none.
const CodePageReading *WriteAt(const CodePageReadings &rows, char32_t c, const SQLWCHAR *after,
                               const SQLWCHAR *end)
{
    auto [first, last] = std::equal_range(
        rows.writes, rows.writes + rows.writeCount, CodePageReading{0, 0, {c, 0}},
        [](const CodePageReading &a, const CodePageReading &b) { return a.text[0] < b.text[0]; });
    size_t units = 0;
    const char32_t following = after < end ? CodePointAt(after, end, &units) : 0;
    const CodePageReading *alone = nullptr;
    for (const CodePageReading *row = first; row != last; ++row) {
        if (row->text[1] == 0)
            alone = row;
        else if (row->text[1] == following)
            return row;
    }
    return alone;
}

// The first place in the UTF-16 text [from, end) where the text of a row of writing
// starts.
NextRow FindWrite(const Readings &r, const char *from, const char *end)
{
    const auto *last = reinterpret_cast<const SQLWCHAR *>(end);
    for (const auto *u = reinterpret_cast<const SQLWCHAR *>(from); u < last;) {
        size_t units = 0;
        const char32_t c = CodePointAt(u, last, &units);
        if (r.blocks[c >> 8]) {
            if (const CodePageReading *row = WriteAt(*r.rows, c, u + units, last))
                return {reinterpret_cast<const char *>(u), row};
        }
        u += units;
    }
    return {end, nullptr};
}

// One step of encoding into a charset with rows of writing: a row's bytes where its
// text starts the input ('?' for a row without bytes), else glibc's conversion up to
// the next row, with what glibc holds back before it written out (its JIS X 0213
// charsets hold a letter that a combining mark may follow).  Returns as IconvStep
// does, 0 when it took the input up to the next row (or the end).
int WriteStep(const Readings &r, iconv_t cd, Step *s, NextRow *next, char *out, size_t out_room,
              size_t *written, bool *lossy)
{
    const char *end = s->ip + s->ileft;
    if (next->at == nullptr || next->at < s->ip)
        *next = FindWrite(r, s->ip, end);
    *written = 0;
    if (next->row != nullptr && next->at == s->ip) {
        const CodePageReading &row = *next->row;
        if (out_room < std::max<size_t>(row.length, 1))
            return E2BIG;
        for (size_t i = 0; i < row.length; ++i)
            out[i] = static_cast<char>(row.bytes >> (8 * (row.length - 1 - i)));
        if (row.length == 0) {
            out[0] = '?';
            *lossy = true;
        }
        *written = std::max<size_t>(row.length, 1);
        SQLWCHAR units[4];
        Advance(s, s->ip + TextUnits(row, units) * sizeof(SQLWCHAR));
        return 0;
    }
    Step part{s->ip, static_cast<size_t>(next->at - s->ip)};
    int err = IconvStep(cd, &part, out, out_room, written, lossy);
    Advance(s, part.ip);
    if (err == 0 && next->row != nullptr) {
        char *op = out + *written;
        size_t oleft = out_room - *written;
        if (iconv(cd, nullptr, nullptr, &op, &oleft) == static_cast<size_t>(-1))
            err = errno;
        *written = static_cast<size_t>(op - out);
    }
    return err;
}

}  // namespace

const char *CodePageName()
{
    CurrentState();
    return g_name;
}

bool CodePageIsUtf8()
{
    return CurrentState() == kUtf8;
}

const char *CodePageRejectedSetting()
{
    CurrentState();
    return g_rejected[0] ? g_rejected : nullptr;
}

CodePageProgress CodePageToUtf16(const char *in, size_t n, SQLWCHAR *out, size_t cap)
{
    CodePageProgress p;
    ConverterLease cd(kToUtf16);
    SQLWCHAR scratch[256];
    Step s{const_cast<char *>(in), n};
    const char *refusedAt = nullptr;   // where the last refusal left the input
    const Readings *readings = cd.readings();
    if (readings != nullptr && readings->rows->readCount == 0)
        readings = nullptr;
    NextRow next;
    while (s.ileft > 0) {
        bool measure = out == nullptr;
        SQLWCHAR *dst = measure ? scratch : out + p.out_len;
        size_t room = measure ? std::size(scratch) : cap - p.out_len;
        room = room > SIZE_MAX / 2 ? SIZE_MAX / 2 : room;
        size_t written = 0;
        char *bytes = reinterpret_cast<char *>(dst);
        int err = E2BIG;
        if (room > 0 && cd.byteAtATime())
            err = DecodeOneByte(cd.get(), &s, bytes, room * 2, &written, &p.replaced);
        else if (room > 0 && readings != nullptr)
            err = ReadStep(*readings, cd.get(), &s, &next, bytes, room * 2, &written, &p.replaced);
        else if (room > 0)
            err = IconvStep(cd.get(), &s, bytes, room * 2, &written, &p.replaced);
        p.out_len += written / 2;
        if (err == 0)
            continue;   // the input is all converted, or the next byte or row is next
        if (err == E2BIG) {
            if (measure)
                continue;
            p.cut = true;
            break;
        }
        // EILSEQ: a byte the charset cannot decode; EINVAL: a sequence cut by the
        // end of the input.  Either way it becomes U+FFFD.  iconv may have taken in
        // what it refused (glibc's UHC takes a whole unknown character) or not: the
        // input goes on where it left it, and a refusal there again, with nothing
        // converted, is of the same byte, which is then skipped.
        if (s.ip == refusedAt) {
            ++s.ip;
            --s.ileft;
            continue;
        }
        if (!measure && p.out_len == cap) {
            p.cut = true;
            break;
        }
        if (!measure)
            out[p.out_len] = 0xFFFD;
        ++p.out_len;
        p.replaced = true;
        refusedAt = s.ip;
    }
    p.in_used = n - s.ileft;
    return p;
}

CodePageProgress CodePageFromUtf16(const SQLWCHAR *in, size_t n, char *out, size_t cap)
{
    static const SQLWCHAR kSubstitute[] = {'?'};
    CodePageProgress p;
    ConverterLease cd(kFromUtf16);
    char scratch[512];
    Step s{reinterpret_cast<char *>(const_cast<SQLWCHAR *>(in)), n * 2};
    const Readings *readings = cd.readings();
    if (readings != nullptr && readings->rows->writeCount == 0)
        readings = nullptr;
    NextRow next;
    auto room = [&](char **dst) {
        *dst = out ? out + p.out_len : scratch;
        return out ? cap - p.out_len : sizeof scratch;
    };
    while (s.ileft > 0) {
        char *dst;
        size_t avail = room(&dst);
        size_t written = 0;
        int err = readings != nullptr
                      ? WriteStep(*readings, cd.get(), &s, &next, dst, avail, &written, &p.replaced)
                      : IconvStep(cd.get(), &s, dst, avail, &written, &p.replaced);
        p.out_len += written;
        if (err == 0)
            continue;   // the input is all converted, or a row is next
        if (err == E2BIG) {
            if (!out)
                continue;
            p.cut = true;
            break;
        }
        // EILSEQ: a character the charset lacks, or a lone surrogate; EINVAL: a high
        // surrogate ending the input.  The character becomes '?', converted like
        // any other so that a shifting charset stays in step.
        // (A character iconv took in whole before it refused it leaves nothing to skip.)
        const SQLWCHAR *unit = reinterpret_cast<const SQLWCHAR *>(s.ip);
        size_t units = s.ileft >= 2 ? 1 : 0;
        if (units == 1 && unit[0] >= 0xD800 && unit[0] <= 0xDBFF && s.ileft >= 4 &&
            unit[1] >= 0xDC00 && unit[1] <= 0xDFFF)
            units = 2;
        // (When measuring, every step starts on an empty scratch block, so only a
        // caller's buffer can run out here.)
        Step sub{reinterpret_cast<char *>(const_cast<SQLWCHAR *>(kSubstitute)),
                 sizeof kSubstitute};
        avail = room(&dst);
        if (IconvStep(cd.get(), &sub, dst, avail, &written, &p.replaced) != 0) {
            p.cut = true;
            break;
        }
        p.out_len += written;
        p.replaced = true;
        s.ip += units * 2;
        s.ileft -= units * 2;
    }
    if (!p.cut) {   // a shifting charset returns to its initial state
        char *dst;
        size_t avail = room(&dst);
        char *op = dst;
        if (iconv(cd.get(), nullptr, nullptr, &op, &avail) != static_cast<size_t>(-1))
            p.out_len += static_cast<size_t>(op - dst);
    }
    p.in_used = n - s.ileft / 2;
    return p;
}

bool TEST_CodePageSet(const char *charset)
{
    const char *resolved = charset ? ResolveCharset(charset) : nullptr;
    if (charset && !resolved)
        return false;
    std::scoped_lock guard(g_lock);
    g_rejected[0] = '\0';
    if (charset) {
        InstallLocked(resolved);
    } else {   // forget the setting: the next use reads the environment again
        InstallLocked(nullptr);
        g_state.store(kUnloaded, std::memory_order_release);
    }
    return true;
}

bool TEST_CodePageSetReadings(const char *charset, const CodePageReadings *rows)
{
    if (!TEST_CodePageSet(charset))
        return false;
    std::scoped_lock guard(g_lock);
    g_readings = ReadingsOf(rows);
    return true;
}

void CodePageForkPrepare()
{
    g_lock.lock();
}

void CodePageForkParent()
{
    g_lock.unlock();
}

void CodePageForkChild()
{
    // The parent's forking thread held it; a std::mutex has nothing to destroy.
    new (&g_lock) std::mutex();
}
