// Text conversion between UTF-8, UTF-16 and the ANSI code page, and case mapping.
//
// Every function is a thin wrapper over two bounded converters (UTF-16 to UTF-8
// and back) and their ANSI counterparts; each converter consumes whole characters,
// substitutes invalid input, and either measures (null output) or stops before
// the first character that does not fit.
#include "util/text_conv.h"

#include "util/casemap.h"
#include "util/codepage.h"
#include "util/utalloc.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Progress of one bounded conversion: input units consumed, output units produced,
// whether anything was substituted and whether the output ran out of room.
using Progress = CodePageProgress;

void Report(bool *flag, bool value)
{
    if (flag)
        *flag = value;
}

void Report(SQLLEN *len, size_t value)
{
    if (len)
        *len = static_cast<SQLLEN>(value);
}

// Room of a caller buffer: a size of 0 or less is no room.
size_t Room(SQLLEN size)
{
    return size > 0 ? static_cast<size_t>(size) : 0;
}

size_t Utf16Length(const SQLWCHAR *units)
{
    size_t n = 0;
    while (units[n] != 0)
        ++n;
    return n;
}

// Units of counted UTF-16 input: SQL_NTS runs to the zero unit, any other negative
// count takes nothing.
size_t Utf16Count(const SQLWCHAR *units, SQLLEN count)
{
    if (count == SQL_NTS)
        return Utf16Length(units);
    return count > 0 ? static_cast<size_t>(count) : 0;
}

// Bytes of counted UTF-8 input; the converter ends at a zero byte anyway, so
// SQL_NTS needs no measuring pass.
size_t Utf8Count(const char *, SQLLEN count)
{
    if (count == SQL_NTS)
        return SIZE_MAX;
    return count > 0 ? static_cast<size_t>(count) : 0;
}

// Bytes of counted ANSI input, in which zero bytes are characters.
size_t AnsiCount(const char *text, SQLLEN count)
{
    if (count == SQL_NTS)
        return std::strlen(text);
    return count > 0 ? static_cast<size_t>(count) : 0;
}

// ---------------------------------------------------------------------------
// Code points

size_t Utf8Size(char32_t cp)
{
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

size_t Utf16Size(char32_t cp)
{
    return cp < 0x10000 ? 1 : 2;
}

void EncodeUtf8(char32_t cp, char *out)
{
    auto *o = reinterpret_cast<unsigned char *>(out);
    if (cp < 0x80) {
        o[0] = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
        o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        o[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
        o[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
        o[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
        o[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
}

void EncodeUtf16(char32_t cp, SQLWCHAR *out)
{
    if (cp < 0x10000) {
        out[0] = static_cast<SQLWCHAR>(cp);
    } else {
        cp -= 0x10000;
        out[0] = static_cast<SQLWCHAR>(0xD800 | cp >> 10);
        out[1] = static_cast<SQLWCHAR>(0xDC00 | (cp & 0x3FF));
    }
}

// Decodes the character at p from at most `avail` bytes (avail >= 1).  An
// ill-formed sequence yields U+FFFD and *bad, consuming its maximal valid prefix
// (at least one byte), so that decoding resumes at the byte that broke it.
// A zero byte is never consumed as a continuation byte, so NUL-terminated input
// is not read past its end.
size_t DecodeUtf8(const unsigned char *p, size_t avail, char32_t *cp, bool *bad)
{
    unsigned lead = p[0];
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    }
    size_t trail;
    unsigned lo = 0x80, hi = 0xBF;   // range of the first continuation byte
    char32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            lo = 0xA0;   // no overlong forms
        else if (lead == 0xED)
            hi = 0x9F;   // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            lo = 0x90;
        else if (lead == 0xF4)
            hi = 0x8F;   // nothing above U+10FFFF
    } else {
        *bad = true;
        *cp = kReplacement;
        return 1;
    }
    for (size_t i = 1; i <= trail; ++i) {
        if (i >= avail || p[i] < lo || p[i] > hi) {
            *bad = true;
            *cp = kReplacement;
            return i;
        }
        value = value << 6 | (p[i] & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    *cp = value;
    return trail + 1;
}

// Decodes the character at p from at most `avail` units (avail >= 1); a lone
// surrogate yields U+FFFD and *bad.
size_t DecodeUtf16(const SQLWCHAR *p, size_t avail, char32_t *cp, bool *bad)
{
    char32_t u = p[0];
    if (u < 0xD800 || u > 0xDFFF) {
        *cp = u;
        return 1;
    }
    if (u <= 0xDBFF && avail > 1 && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        *cp = 0x10000 + ((u - 0xD800) << 10) + (p[1] - 0xDC00);
        return 2;
    }
    *bad = true;
    *cp = kReplacement;
    return 1;
}

// Length of the leading run of ASCII bytes of p[0, n); with stop_at_nul a zero byte
// ends the run too.  Eight bytes at a time while no byte has its high bit set, but
// only when all n bytes may be read (`counted`): text that only its zero byte ends
// is read one byte at a time, never past that byte.
size_t AsciiPrefix(const unsigned char *p, size_t n, bool stop_at_nul, bool counted)
{
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    size_t k = 0;
    for (; counted && n - k >= 8; k += 8) {
        uint64_t w;
        std::memcpy(&w, p + k, sizeof w);
        if ((w & kHigh) != 0 || (stop_at_nul && ((w - kOnes) & ~w & kHigh) != 0))
            break;
    }
    while (k < n && p[k] < 0x80 && !(stop_at_nul && p[k] == 0))
        ++k;
    return k;
}

// Length of the leading run of ASCII units of p[0, n); four units at a time.
size_t AsciiPrefix(const SQLWCHAR *p, size_t n)
{
    constexpr uint64_t kNotAscii = 0xFF80FF80FF80FF80ULL;
    size_t k = 0;
    for (; n - k >= 4; k += 4) {
        uint64_t w;
        std::memcpy(&w, p + k, sizeof w);
        if ((w & kNotAscii) != 0)
            break;
    }
    while (k < n && p[k] < 0x80)
        ++k;
    return k;
}

// ---------------------------------------------------------------------------
// The two converters.  A null `out` measures: cap is ignored and nothing written.

// UTF-16 to UTF-8 over n units, zero units included.
Progress Utf16ToUtf8(const SQLWCHAR *in, size_t n, char *out, size_t cap)
{
    Progress p;
    while (p.in_used < n) {
        // A run of ASCII, the common case, goes one byte per unit without decoding.
        size_t run = n - p.in_used;
        if (out && cap - p.out_len < run)
            run = cap - p.out_len;
        const SQLWCHAR *src = in + p.in_used;
        const size_t k = AsciiPrefix(src, run);
        if (out) {
            char *dst = out + p.out_len;
            for (size_t i = 0; i < k; ++i)
                dst[i] = static_cast<char>(src[i]);
        }
        p.in_used += k;
        p.out_len += k;
        if (p.in_used == n)
            break;
        char32_t cp;
        size_t used = DecodeUtf16(in + p.in_used, n - p.in_used, &cp, &p.replaced);
        size_t len = Utf8Size(cp);
        if (out) {
            if (cap - p.out_len < len) {
                p.cut = true;
                break;
            }
            EncodeUtf8(cp, out + p.out_len);
        }
        p.out_len += len;
        p.in_used += used;
    }
    return p;
}

// UTF-8 to UTF-16 over at most n bytes; with stop_at_nul the input also ends at a
// zero byte, else zero bytes are converted as zero units.
Progress Utf8ToUtf16(const char *in, size_t n, bool stop_at_nul, SQLWCHAR *out, size_t cap)
{
    Progress p;
    auto *bytes = reinterpret_cast<const unsigned char *>(in);
    const bool counted = n != SIZE_MAX;   // SIZE_MAX: to the zero byte (Utf8Count)
    while (p.in_used < n) {
        // A run of ASCII, the common case, goes one unit per byte without decoding.
        size_t run = n - p.in_used;
        if (out && cap - p.out_len < run)
            run = cap - p.out_len;
        const unsigned char *src = bytes + p.in_used;
        const size_t k = AsciiPrefix(src, run, stop_at_nul, counted);
        if (out) {
            SQLWCHAR *dst = out + p.out_len;
            for (size_t i = 0; i < k; ++i)
                dst[i] = src[i];
        }
        p.in_used += k;
        p.out_len += k;
        if (p.in_used == n || (stop_at_nul && bytes[p.in_used] == 0))
            break;
        char32_t cp;
        size_t used = DecodeUtf8(bytes + p.in_used, n - p.in_used, &cp, &p.replaced);
        size_t len = Utf16Size(cp);
        if (out) {
            if (cap - p.out_len < len) {
                p.cut = true;
                break;
            }
            EncodeUtf16(cp, out + p.out_len);
        }
        p.out_len += len;
        p.in_used += used;
    }
    return p;
}

// ANSI text to UTF-16 over n bytes, zero bytes included.
Progress AnsiToUtf16(const char *in, size_t n, SQLWCHAR *out, size_t cap)
{
    if (CodePageIsUtf8())
        return Utf8ToUtf16(in, n, false, out, cap);
    return CodePageToUtf16(in, n, out, cap);
}

// UTF-16 to ANSI text over n units, zero units included.
Progress Utf16ToAnsi(const SQLWCHAR *in, size_t n, char *out, size_t cap)
{
    if (CodePageIsUtf8())
        return Utf16ToUtf8(in, n, out, cap);
    return CodePageFromUtf16(in, n, out, cap);
}

Progress Utf8ToUtf16AtNul(const char *in, size_t n, SQLWCHAR *out, size_t cap)
{
    return Utf8ToUtf16(in, n, true, out, cap);
}

// One direction of conversion: how a count is read and the converter.
template <typename In, typename Out>
struct Conversion {
    size_t (*count)(const In *, SQLLEN);
    Progress (*convert)(const In *, size_t, Out *, size_t);
};

constexpr Conversion<SQLWCHAR, char> kUtf16ToUtf8{Utf16Count, Utf16ToUtf8};
constexpr Conversion<char, SQLWCHAR> kUtf8ToUtf16{Utf8Count, Utf8ToUtf16AtNul};
constexpr Conversion<char, SQLWCHAR> kAnsiToUtf16{AnsiCount, AnsiToUtf16};
constexpr Conversion<SQLWCHAR, char> kUtf16ToAnsi{Utf16Count, Utf16ToAnsi};

// Output units the conversion of the input needs; 0 for null input.
template <typename In, typename Out>
SQLLEN Measure(Conversion<In, Out> c, const In *in, SQLLEN count)
{
    if (!in)
        return 0;
    return static_cast<SQLLEN>(c.convert(in, c.count(in, count), nullptr, 0).out_len);
}

// The *_n forms: converts into at most size units with no terminator.
template <typename In, typename Out>
SQLLEN ConvertN(Conversion<In, Out> c, const In *in, SQLLEN count, Out *out, SQLLEN size,
                SQLLEN *in_used, bool *replaced)
{
    Report(in_used, 0);
    Report(replaced, false);
    if (!in || !out)
        return 0;
    Progress p = c.convert(in, c.count(in, count), out, Room(size));
    Report(in_used, p.in_used);
    Report(replaced, p.replaced);
    return static_cast<SQLLEN>(p.out_len);
}

// The allocating forms: measures, then allocates the output and a zeroed
// terminator unit.  Null for null input.
template <typename In, typename Out>
Out *Dup(Conversion<In, Out> c, const In *in, SQLLEN count, SQLLEN *out_len, bool *replaced)
{
    Report(out_len, 0);
    Report(replaced, false);
    if (!in)
        return nullptr;
    size_t n = c.count(in, count);
    size_t len = c.convert(in, n, nullptr, 0).out_len;
    if (len >= SIZE_MAX / sizeof(Out))
        throw std::bad_alloc();
    Out *result = static_cast<Out *>(s_alloc(len + 1, sizeof(Out)));
    Progress p = c.convert(in, n, result, len);
    Report(out_len, p.out_len);
    Report(replaced, p.replaced);
    return result;
}

// Converts terminated input into `room` units that are always terminated: whole
// characters into room - 1 units, then a zero unit.  REQUIRES: room >= 1.
template <typename In, typename Out>
Progress Terminated(Conversion<In, Out> c, const In *in, Out *out, size_t room)
{
    Progress p = c.convert(in, c.count(in, SQL_NTS), out, room - 1);
    out[p.out_len] = 0;
    return p;
}

// The *_buf forms: the output written, terminated; *out_len gets the units written.
template <typename In, typename Out>
int IntoBuffer(Conversion<In, Out> c, const In *in, Out *out, SQLLEN size, SQLLEN *out_len,
               bool *replaced)
{
    Report(replaced, false);
    if (!in || !out)
        return -1;
    if (size <= 0) {
        Report(out_len, 0);
        return -1;
    }
    Progress p = Terminated(c, in, out, Room(size));
    Report(out_len, p.out_len);
    Report(replaced, p.replaced);
    return p.cut ? -1 : 0;
}

// The forms for ODBC output arguments: as IntoBuffer into `room` units, but a null
// `out` only measures, and *full gets the length of the whole output in units.
// REQUIRES: in is not null.
template <typename In, typename Out>
int IntoBufferFullLength(Conversion<In, Out> c, const In *in, Out *out, size_t room,
                         size_t *full, bool *replaced)
{
    Progress p;
    if (out && room > 0)
        p = Terminated(c, in, out, room);
    else
        p.cut = true;
    *full = p.out_len;
    bool replaced_any = p.replaced;
    if (p.cut) {   // measure what did not fit
        Progress rest = c.convert(in + p.in_used, c.count(in + p.in_used, SQL_NTS), nullptr, 0);
        *full += rest.out_len;
        replaced_any = replaced_any || rest.replaced;
    }
    Report(replaced, replaced_any);
    if (!out)
        return 0;
    return p.cut ? -1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// UTF-16 to UTF-8

SQLLEN utf16_strlen(const SQLWCHAR *units)
{
    return units ? static_cast<SQLLEN>(Utf16Length(units)) : 0;
}

SQLLEN utf16_utf8_length(const SQLWCHAR *units, SQLLEN count)
{
    return Measure(kUtf16ToUtf8, units, count);
}

SQLLEN utf16_to_utf8(const SQLWCHAR *units, char *buf, SQLLEN size)
{
    return utf16_to_utf8_n(units, buf, SQL_NTS, size);
}

SQLLEN utf16_to_utf8_n(const SQLWCHAR *units, char *buf, SQLLEN count, SQLLEN size,
                       SQLLEN *units_used, bool *replaced)
{
    return ConvertN(kUtf16ToUtf8, units, count, buf, size, units_used, replaced);
}

char *utf16_to_utf8_dup(const SQLWCHAR *units, bool *replaced)
{
    return utf16_to_utf8_dupn(units, SQL_NTS, replaced);
}

char *utf16_to_utf8_dupn(const SQLWCHAR *units, SQLLEN count, bool *replaced)
{
    return Dup(kUtf16ToUtf8, units, count, nullptr, replaced);
}

int utf16_to_utf8_buf(const SQLWCHAR *units, char *buf, SQLLEN size, SQLLEN *out_len,
                      bool *replaced)
{
    return IntoBuffer(kUtf16ToUtf8, units, buf, size, out_len, replaced);
}

// ---------------------------------------------------------------------------
// UTF-8 to UTF-16

SQLLEN utf8_strlen(const char *text, SQLLEN count)
{
    return Measure(kUtf8ToUtf16, text, count);
}

SQLLEN utf8_to_utf16(const char *text, SQLWCHAR *units, SQLLEN max_units)
{
    return utf8_to_utf16_n(text, units, SQL_NTS, max_units);
}

SQLLEN utf8_to_utf16_n(const char *text, SQLWCHAR *units, SQLLEN count, SQLLEN max_units,
                       SQLLEN *bytes_used, bool *replaced)
{
    return ConvertN(kUtf8ToUtf16, text, count, units, max_units, bytes_used, replaced);
}

SQLWCHAR *utf8_to_utf16_dup(const char *text, bool *replaced)
{
    return utf8_to_utf16_dupn(text, SQL_NTS, replaced);
}

SQLWCHAR *utf8_to_utf16_dupn(const char *text, SQLLEN count, bool *replaced)
{
    return Dup(kUtf8ToUtf16, text, count, nullptr, replaced);
}

int utf8_to_utf16_buf(const char *text, SQLWCHAR *units, SQLLEN size, SQLLEN *out_len,
                      bool *replaced)
{
    return IntoBuffer(kUtf8ToUtf16, text, units, size, out_len, replaced);
}

int utf8_to_utf16_buflen(const char *text, SQLWCHAR *units, SQLLEN size, SQLLEN *out_len,
                         bool *replaced)
{
    Report(replaced, false);
    if (!text)
        return -1;
    size_t full = 0;
    int rc = IntoBufferFullLength(kUtf8ToUtf16, text, units, Room(size), &full, replaced);
    Report(out_len, full);
    return rc;
}

SQLWCHAR *utf8_to_utf16_copy(SQLWCHAR *units, const char *text, SQLLEN size)
{
    if (units && text && size > 0)
        Terminated(kUtf8ToUtf16, text, units, Room(size));
    return units;
}

// ---------------------------------------------------------------------------
// The ANSI code page

SQLLEN ansi_wide_length(const char *text, SQLLEN count)
{
    return Measure(kAnsiToUtf16, text, count);
}

SQLLEN wide_ansi_length(const SQLWCHAR *units, SQLLEN count)
{
    return Measure(kUtf16ToAnsi, units, count);
}

SQLLEN ansi_to_wide_n(const char *text, SQLLEN count, SQLWCHAR *units, SQLLEN max_units,
                      SQLLEN *bytes_used, bool *replaced)
{
    return ConvertN(kAnsiToUtf16, text, count, units, max_units, bytes_used, replaced);
}

SQLLEN wide_to_ansi_n(const SQLWCHAR *units, SQLLEN count, char *buf, SQLLEN size,
                      SQLLEN *units_used, bool *replaced)
{
    return ConvertN(kUtf16ToAnsi, units, count, buf, size, units_used, replaced);
}

SQLWCHAR *ansi_to_wide_dupn(const char *text, SQLLEN count, SQLLEN *out_units, bool *replaced)
{
    return Dup(kAnsiToUtf16, text, count, out_units, replaced);
}

char *wide_to_ansi_dupn(const SQLWCHAR *units, SQLLEN count, SQLLEN *out_bytes, bool *replaced)
{
    return Dup(kUtf16ToAnsi, units, count, out_bytes, replaced);
}

char *wide_to_ansi_dup(const SQLWCHAR *units, bool *replaced)
{
    return wide_to_ansi_dupn(units, SQL_NTS, nullptr, replaced);
}

int ansi_to_wide_buf(const char *text, SQLWCHAR *units, SQLLEN size, SQLLEN *out_len,
                     bool *replaced)
{
    Report(replaced, false);
    if (!text)
        return -1;
    size_t full = 0;
    int rc = IntoBufferFullLength(kAnsiToUtf16, text, units, Room(size) / 2, &full, replaced);
    Report(out_len, full * 2);
    return rc;
}

SQLWCHAR *ansi_to_wide_copy(SQLWCHAR *units, const char *text, SQLLEN size)
{
    if (units && text && size > 0)
        Terminated(kAnsiToUtf16, text, units, Room(size));
    return units;
}

char *ansi_to_utf8_buf(char *buf, const char *text, SQLLEN size, bool *replaced)
{
    Report(replaced, false);
    if (!buf || !text || size <= 0)
        return buf;
    // Through UTF-16 a block at a time: each block holds whole characters, so no
    // surrogate pair is split between blocks, and nothing is allocated.
    SQLWCHAR block[256];
    size_t n = std::strlen(text);
    size_t cap = Room(size) - 1;
    size_t pos = 0;
    size_t len = 0;
    bool replaced_any = false;
    while (pos < n) {
        Progress wide = AnsiToUtf16(text + pos, n - pos, block, std::size(block));
        Progress narrow = Utf16ToUtf8(block, wide.out_len, buf + len, cap - len);
        len += narrow.out_len;
        replaced_any = replaced_any || wide.replaced || narrow.replaced;
        if (narrow.cut || wide.in_used == 0)
            break;
        pos += wide.in_used;
    }
    buf[len] = '\0';
    Report(replaced, replaced_any);
    return buf;
}

// ---------------------------------------------------------------------------
// Case mapping

int32_t case_table_delta(const CaseMapEntry *table, size_t entries, uint32_t code_point)
{
    const CaseMapEntry *end = table + entries;
    const CaseMapEntry *row = std::lower_bound(
        table, end, code_point,
        [](const CaseMapEntry &e, uint32_t cp) { return e.code_point < cp; });
    if (row == end || row->code_point != code_point)
        return 0;
    return static_cast<int32_t>(row->mapping) - static_cast<int32_t>(row->code_point);
}

uint32_t unicode_toupper(uint32_t code_point)
{
    return code_point + case_table_delta(kUpperCaseTable, kUpperCaseEntries, code_point);
}

uint32_t unicode_tolower(uint32_t code_point)
{
    return code_point + case_table_delta(kLowerCaseTable, kLowerCaseEntries, code_point);
}

SQLWCHAR ucs2_toupper(SQLWCHAR unit)
{
    uint32_t mapped = unicode_toupper(unit);
    return mapped < 0x10000 ? static_cast<SQLWCHAR>(mapped) : unit;
}

SQLWCHAR ucs2_tolower(SQLWCHAR unit)
{
    uint32_t mapped = unicode_tolower(unit);
    return mapped < 0x10000 ? static_cast<SQLWCHAR>(mapped) : unit;
}

namespace {

// Maps the text in place.  The write position never passes the read position:
// no mapping needs more bytes than its source (the table generator checks it),
// and a character whose mapping would is left as it is, so unread text is never
// overwritten and nothing is allocated.
char *MapCase(char *text, SQLLEN size, uint32_t (*map)(uint32_t))
{
    if (!text || size <= 0)
        return text;
    size_t limit = Room(size) - 1;
    auto *bytes = reinterpret_cast<unsigned char *>(text);
    size_t r = 0;
    size_t w = 0;
    while (bytes[r] != 0) {
        char32_t cp;
        bool bad = false;
        size_t used = DecodeUtf8(bytes + r, SIZE_MAX, &cp, &bad);
        size_t len = used;
        if (!bad) {
            char32_t mapped = map(cp);
            if (Utf8Size(mapped) <= used) {
                cp = mapped;
                len = Utf8Size(cp);
            }
        }
        if (len > limit - w)
            break;
        if (bad)
            std::memmove(text + w, text + r, used);
        else
            EncodeUtf8(cp, text + w);
        w += len;
        r += used;
    }
    text[w] = '\0';
    return text;
}

}  // namespace

char *utf8_toupper(char *text, SQLLEN size)
{
    return MapCase(text, size, unicode_toupper);
}

char *utf8_tolower(char *text, SQLLEN size)
{
    return MapCase(text, size, unicode_tolower);
}

size_t Utf8CutLength(const char *text, size_t len, size_t max)
{
    if (len <= max)
        return len;
    size_t cut = max;
    for (int steps = 0; cut > 0 && steps < 4; ++steps) {
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80)
            return cut;
        --cut;
    }
    return (static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80 ? cut : max;
}
