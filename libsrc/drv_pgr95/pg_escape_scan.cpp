// Lexical runs of PostgreSQL SQL text (literals, quoted identifiers, dollar quotes,
// comments), following the server's own lexer closely enough that a marker, an
// escape brace or a separator is never taken from inside one.
#include "drv_pgr95/pg_escape_scan.h"

#include <algorithm>
#include <iterator>

static bool IsAsciiAlpha(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static unsigned char AsciiLower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool PgIsIdentByte(unsigned char c)
{
    return IsAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c >= 0x80;
}

// First byte of a dollar-quote tag: like an identifier, but neither a digit nor '$'.
static bool IsTagStart(unsigned char c)
{
    return IsAsciiAlpha(c) || c == '_' || c >= 0x80;
}

static bool IsTagByte(unsigned char c)
{
    return IsTagStart(c) || (c >= '0' && c <= '9');
}

unsigned PgScanCharsetOf(const char *encoding)
{
    static constexpr struct {
        const char *name;
        unsigned bits;
    } kCharsets[] = {
        {"SJIS", kScanSjis},         {"SHIFT_JIS_2004", kScanShiftJis2004}, {"BIG5", kScanDoubleByte},
        {"GBK", kScanDoubleByte},    {"UHC", kScanDoubleByte},      {"GB18030", kScanGb18030},
        {"JOHAB", kScanJohab},
    };
    if (encoding == nullptr)
        return 0;
    for (const auto &c : kCharsets) {
        if (PgEqualNoCase(encoding, c.name))
            return c.bits;
    }
    return 0;
}

size_t PgMultibyteLength(std::string_view text, size_t pos, unsigned flags)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    size_t len = 2;
    switch (flags & kScanCharsetMask) {
    case kScanSjis:
    case kScanShiftJis2004:
        len = lead >= 0xA1 && lead <= 0xDF ? 1 : 2;
        break;
    case kScanGb18030:
        if (pos + 1 < text.size() && text[pos + 1] >= '0' && text[pos + 1] <= '9')
            len = 4;
        break;
    case kScanJohab:
        len = lead == 0x8F ? 3 : 2;
        break;
    default:
        break;
    }
    return std::min(len, text.size() - pos);
}

// True when the character before pos continues an identifier.  Under a charset whose
// characters may end in an ASCII byte, a byte that is no identifier's may end such a
// character (which is one): then the text is read from its start to tell.
static bool ContinuesIdent(std::string_view text, size_t pos, unsigned flags)
{
    if (pos == 0)
        return false;
    const auto before = static_cast<unsigned char>(text[pos - 1]);
    if (PgIsIdentByte(before))
        return true;
    if ((flags & kScanCharsetMask) == 0 || pos < 2 || static_cast<unsigned char>(text[pos - 2]) < 0x80)
        return false;
    size_t start = 0;
    for (size_t i = 0; i < pos; i = PgCharEnd(text, i, flags))
        start = i;
    return start < pos - 1;
}

// End of a quoted run whose body starts at pos and which closes with quote; a
// doubled quote stays inside; with backslash set a backslash takes the next character.
static void EndQuoted(std::string_view text, size_t pos, char quote, bool backslash,
                      unsigned flags, PgRun *run)
{
    const size_t n = text.size();
    while (pos < n) {
        const char c = text[pos];
        const size_t end = PgCharEnd(text, pos, flags);
        if (backslash && PgIsBackslash(text, pos, end, flags)) {
            pos = end < n ? PgCharEnd(text, end, flags) : n;
            continue;
        }
        if (c == quote) {
            if (pos + 1 < n && text[pos + 1] == quote) {
                pos += 2;
                continue;
            }
            run->end = pos + 1;
            run->closed = true;
            return;
        }
        pos = end;
    }
    run->end = n;
    run->closed = false;
}

// After a literal's closing quote at pos: the position after the opening quote of
// a continuation (blanks and -- comments holding at least one line break, then a
// quote), or 0 when none follows.  The server reads the continuation as more of
// the same literal, under the same rules.
static size_t QuoteContinuation(std::string_view text, size_t pos)
{
    const size_t n = text.size();
    bool lineBreak = false;
    while (pos < n) {
        const char c = text[pos];
        if (c == '\n' || c == '\r') {
            lineBreak = true;
            ++pos;
        } else if (c == ' ' || c == '\t' || c == '\f') {
            ++pos;
        } else if (c == '-' && pos + 1 < n && text[pos + 1] == '-') {
            while (pos < n && text[pos] != '\n' && text[pos] != '\r')
                ++pos;
        } else {
            break;
        }
    }
    return lineBreak && pos < n && text[pos] == '\'' ? pos + 1 : 0;
}

// Comments are read byte by byte: no later byte of a character of any client charset
// is a line break, '*' or '/'.
static void EndLineComment(std::string_view text, size_t pos, PgRun *run)
{
    const size_t n = text.size();
    while (pos < n && text[pos] != '\n' && text[pos] != '\r')
        ++pos;
    run->end = pos;
    run->closed = pos < n;
}

static void EndBlockComment(std::string_view text, size_t pos, PgRun *run)
{
    const size_t n = text.size();
    size_t depth = 1;
    while (pos < n) {
        if (text[pos] == '/' && pos + 1 < n && text[pos + 1] == '*') {
            ++depth;
            pos += 2;
        } else if (text[pos] == '*' && pos + 1 < n && text[pos + 1] == '/') {
            pos += 2;
            if (--depth == 0) {
                run->end = pos;
                run->closed = true;
                return;
            }
        } else {
            ++pos;
        }
    }
    run->end = n;
    run->closed = false;
}

// Length of the dollar-quote delimiter at text[pos] ('$' already seen), 0 if none.
static size_t DollarTagLength(std::string_view text, size_t pos, unsigned flags)
{
    const size_t n = text.size();
    size_t i = pos + 1;
    if (i < n && text[i] == '$')
        return 2;
    if (i >= n || !IsTagStart(static_cast<unsigned char>(text[i])))
        return 0;
    while (i < n && IsTagByte(static_cast<unsigned char>(text[i])))
        i = PgCharEnd(text, i, flags);
    return (i < n && text[i] == '$') ? i + 1 - pos : 0;
}

// Position of the first `tag` from pos that begins a character; npos when none.
static size_t FindTag(std::string_view text, size_t pos, std::string_view tag, unsigned flags)
{
    if ((flags & kScanCharsetMask) == 0)
        return text.find(tag, pos);
    for (; pos + tag.size() <= text.size(); pos = PgCharEnd(text, pos, flags)) {
        if (text.compare(pos, tag.size(), tag) == 0)
            return pos;
    }
    return std::string_view::npos;
}

bool PgScanRun(std::string_view text, size_t pos, unsigned flags, PgRun *run)
{
    const size_t n = text.size();
    if (pos >= n)
        return false;
    const char c = text[pos];
    const char next = pos + 1 < n ? text[pos + 1] : '\0';
    PgRun r{PgRunKind::kNone, pos, pos, 1, false};
    switch (c) {
    case '\'':
        r.kind = PgRunKind::kString;
        EndQuoted(text, pos + 1, '\'', (flags & kScanBackslashSingle) != 0, flags, &r);
        break;
    case '"':
        r.kind = PgRunKind::kIdentifier;
        EndQuoted(text, pos + 1, '"', (flags & kScanBackslashDouble) != 0, flags, &r);
        break;
    case 'E':
    case 'e':
        if (next != '\'' || ContinuesIdent(text, pos, flags))
            return false;
        r.kind = PgRunKind::kEscapeString;
        r.open = 2;
        EndQuoted(text, pos + 2, '\'', true, flags, &r);
        // E'a'<line break>'b\'c': a backslash still escapes in the continuation.
        for (size_t more; r.closed && (more = QuoteContinuation(text, r.end)) != 0;)
            EndQuoted(text, more, '\'', true, flags, &r);
        break;
    case '-':
        if (next != '-')
            return false;
        r.kind = PgRunKind::kLineComment;
        r.open = 2;
        EndLineComment(text, pos + 2, &r);
        break;
    case '/':
        if (next != '*')
            return false;
        r.kind = PgRunKind::kBlockComment;
        r.open = 2;
        EndBlockComment(text, pos + 2, &r);
        break;
    case '$': {
        if (ContinuesIdent(text, pos, flags))
            return false;
        size_t tag = DollarTagLength(text, pos, flags);
        if (tag == 0)
            return false;
        r.kind = PgRunKind::kDollar;
        r.open = tag;
        size_t close = FindTag(text, pos + tag, text.substr(pos, tag), flags);
        r.closed = close != std::string_view::npos;
        r.end = r.closed ? close + tag : n;
        break;
    }
    default:
        return false;
    }
    *run = r;
    return true;
}

size_t PgMatchParen(std::string_view text, size_t open, unsigned flags)
{
    size_t depth = 0;
    return PgWalkOutsideRuns(text, open, flags, [&](size_t i) {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')' && depth > 0 && --depth == 0)
            return true;
        return false;
    });
}

size_t PgFindOutsideRuns(std::string_view text, size_t pos, char c, unsigned flags)
{
    return PgWalkOutsideRuns(text, pos, flags, [&](size_t i) { return text[i] == c; });
}

size_t PgFindNoCase(std::string_view text, std::string_view pattern, unsigned flags)
{
    if (pattern.size() > text.size())
        return std::string_view::npos;
    for (size_t i = 0; i + pattern.size() <= text.size(); i = PgCharEnd(text, i, flags)) {
        if (PgEqualNoCase(text.substr(i, pattern.size()), pattern))
            return i;
    }
    return std::string_view::npos;
}

size_t PgSkipBlanks(std::string_view text, size_t pos)
{
    while (pos < text.size() && PgIsBlank(static_cast<unsigned char>(text[pos])))
        ++pos;
    return pos;
}

size_t PgSkipBlanksAndComments(std::string_view text, size_t pos, unsigned flags)
{
    for (;;) {
        pos = PgSkipBlanks(text, pos);
        PgRun run;
        if (!PgScanRun(text, pos, flags, &run) ||
            (run.kind != PgRunKind::kLineComment && run.kind != PgRunKind::kBlockComment))
            return pos;
        pos = run.end;
    }
}

int PgCompareNoCase(std::string_view a, std::string_view b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int d = AsciiLower(static_cast<unsigned char>(a[i])) -
                AsciiLower(static_cast<unsigned char>(b[i]));
        if (d != 0)
            return d;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool PgEqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && PgCompareNoCase(a, b) == 0;
}

std::string_view PgTrim(std::string_view text)
{
    size_t b = PgSkipBlanks(text, 0);
    size_t e = text.size();
    while (e > b && PgIsBlank(static_cast<unsigned char>(text[e - 1])))
        --e;
    return text.substr(b, e - b);
}

bool PgWordAt(std::string_view text, size_t pos, std::string_view word)
{
    if (pos > text.size() || text.size() - pos < word.size())
        return false;
    if (ContinuesIdent(text, pos, 0))
        return false;
    if (!PgEqualNoCase(text.substr(pos, word.size()), word))
        return false;
    size_t after = pos + word.size();
    return after == text.size() || !PgIsIdentByte(static_cast<unsigned char>(text[after]));
}

bool PgNothingToScan(std::string_view text)
{
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != '\n')
            return false;
        switch (c) {
        case '\'': case '"': case '-': case '/': case '$': case ';': case '{': case '?':
            return false;
        default:
            break;
        }
    }
    return true;
}

// True when the statement ends at pos (blanks and comments skipped already).
static bool StatementEndsAt(std::string_view text, size_t pos)
{
    return pos == text.size() || text[pos] == ';';
}

// Skips the word at pos and the blanks and comments after it.
static size_t AfterWord(std::string_view text, size_t pos, std::string_view word, unsigned flags)
{
    return PgSkipBlanksAndComments(text, pos + word.size(), flags);
}

// The kPgBlock* bits of the statement that starts at pos.
static uint8_t BlockActsAt(std::string_view text, size_t pos, unsigned flags)
{
    static constexpr std::string_view kEnds[] = {"rollback", "commit", "abort", "end"};
    // Most statements begin with none of their first letters: told at once.
    if (pos >= text.size() || std::string_view("rcaepRCAEP").find(text[pos]) == std::string_view::npos)
        return 0;
    if (PgWordAt(text, pos, "prepare")) {
        // PREPARE TRANSACTION 'id' (PREPARE name AS ... prepares a statement).
        pos = AfterWord(text, pos, "prepare", flags);
        if (!PgWordAt(text, pos, "transaction"))
            return 0;
        pos = AfterWord(text, pos, "transaction", flags);
        PgRun id;
        const bool literal = PgScanRun(text, pos, flags, &id) && id.closed &&
                             (id.kind == PgRunKind::kString || id.kind == PgRunKind::kEscapeString ||
                              id.kind == PgRunKind::kDollar);
        if (!literal)
            return 0;
        return StatementEndsAt(text, PgSkipBlanksAndComments(text, id.end, flags)) ? kPgBlockEndsRefused : 0;
    }
    size_t word = 0;
    while (word < std::size(kEnds) && !PgWordAt(text, pos, kEnds[word]))
        ++word;
    if (word == std::size(kEnds))
        return 0;
    const bool commits = word == 1 || word == 3;
    pos = AfterWord(text, pos, kEnds[word], flags);
    if (PgWordAt(text, pos, "work"))
        pos = AfterWord(text, pos, "work", flags);
    else if (PgWordAt(text, pos, "transaction"))
        pos = AfterWord(text, pos, "transaction", flags);
    if (word == 0 && PgWordAt(text, pos, "to"))
        return kPgBlockKept;
    bool chain = false;
    if (PgWordAt(text, pos, "and")) {
        pos = AfterWord(text, pos, "and", flags);
        const bool no = PgWordAt(text, pos, "no");
        if (no)
            pos = AfterWord(text, pos, "no", flags);
        if (!PgWordAt(text, pos, "chain"))
            return 0;
        pos = AfterWord(text, pos, "chain", flags);
        chain = !no;
    }
    const bool refused = commits && StatementEndsAt(text, pos);
    return static_cast<uint8_t>((chain ? kPgBlockKept : 0) | (refused ? kPgBlockEndsRefused : 0));
}

// Adds statement `n` starting at pos to `out` when it acts on the block.
static void NoteBlockStatement(std::string_view text, size_t pos, unsigned flags, int32_t n,
                               std::vector<PgBlockStatement> *out)
{
    if (const uint8_t acts = BlockActsAt(text, pos, flags))
        out->push_back({n, acts});
}

int PgCountStatements(std::string_view text, unsigned flags,
                      std::vector<PgBlockStatement> *blockStatements)
{
    // Most statements hold nothing the scan looks for: one statement unless blank.
    if (PgNothingToScan(text)) {
        const size_t start = PgSkipBlanks(text, 0);
        if (start == text.size())
            return 0;
        if (blockStatements != nullptr)
            NoteBlockStatement(text, start, flags, 0, blockStatements);
        return 1;
    }
    int count = 0;
    bool content = false;
    size_t pos = 0;
    while (pos < text.size()) {
        PgRun run;
        if (PgScanRun(text, pos, flags, &run)) {
            if (run.kind != PgRunKind::kLineComment && run.kind != PgRunKind::kBlockComment)
                content = true;
            pos = run.end;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c == ';') {
            count += content ? 1 : 0;
            content = false;
        } else if (!PgIsBlank(c)) {
            if (!content && blockStatements != nullptr)
                NoteBlockStatement(text, pos, flags, count, blockStatements);
            content = true;
        }
        pos = PgCharEnd(text, pos, flags);
    }
    return count + (content ? 1 : 0);
}
