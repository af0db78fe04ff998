// Expansion of SQL templates: argument insertion and conditional blocks, read byte
// by byte without ever passing the template's terminating NUL.
#include "drv_pgr95/pg_template.h"

#include <cstring>
#include <string_view>

#include "drv_pgr95/pg_escape_scan.h"

using Byte = unsigned char;

int PatternIsEmpty(const char *text)
{
    if (!text || std::strcmp(text, "%") == 0)
        return 1;
    for (; *text; ++text) {
        if (!PgIsBlank(static_cast<Byte>(*text)))
            return 0;
    }
    return 1;
}

static bool IsWildcard(char c)
{
    return c == '_' || c == '%';
}

int PatternHasWildcard(char *text, unsigned charset)
{
    if (!text)
        return 0;
    // Per character of the client charset: a backslash is one only where a character
    // begins (the later byte of a multibyte character may read as one).
    const std::string_view t(text);
    bool escaped = false, afterBackslash = false;
    for (size_t i = 0, end; i < t.size(); i = end) {
        end = PgCharEnd(t, i, charset);
        if (end == i + 1 && IsWildcard(t[i])) {
            if (!afterBackslash)
                return 1;
            escaped = true;
        }
        afterBackslash = PgIsBackslash(t, i, end, charset);
    }
    if (escaped) {
        char *out = text;
        for (size_t i = 0, end; i < t.size(); i = end) {
            end = PgCharEnd(t, i, charset);
            if (PgIsBackslash(t, i, end, charset) && end < t.size() && IsWildcard(t[end]))
                continue;
            for (size_t k = i; k < end; ++k)
                *out++ = t[k];
        }
        *out = '\0';
    }
    return 0;
}

// Position after the character at text[pos]: a UTF-8 sequence whole when `utf8`, else
// as PgCharEnd reads the charset.
static size_t PatternCharEnd(std::string_view text, size_t pos, unsigned charset, bool utf8)
{
    if (!utf8 || static_cast<unsigned char>(text[pos]) < 0xC0)
        return PgCharEnd(text, pos, charset);
    size_t end = pos + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    return end;
}

bool PatternMatches(std::string_view pattern, std::string_view name, unsigned charset, bool utf8)
{
    constexpr size_t kNone = std::string_view::npos;
    size_t p = 0, n = 0;
    // Where to go on after the last '%': the pattern after it, and the name from the
    // character it has taken last.
    size_t starP = kNone, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const size_t pEnd = PatternCharEnd(pattern, p, charset, utf8);
            if (pEnd == p + 1 && pattern[p] == '%') {
                p = starP = pEnd;
                starN = n;
                continue;
            }
            const size_t nEnd = PatternCharEnd(name, n, charset, utf8);
            if (pEnd == p + 1 && pattern[p] == '_') {
                p = pEnd;
                n = nEnd;
                continue;
            }
            size_t lit = p, litEnd = pEnd;
            if (PgIsBackslash(pattern, p, pEnd, charset) && pEnd < pattern.size()) {
                lit = pEnd;
                litEnd = PatternCharEnd(pattern, pEnd, charset, utf8);
            }
            if (name.substr(n, nEnd - n) == pattern.substr(lit, litEnd - lit)) {
                p = litEnd;
                n = nEnd;
                continue;
            }
        }
        if (starP == kNone)
            return false;
        starN = PatternCharEnd(name, starN, charset, utf8);
        n = starN;
        p = starP;
    }
    for (; p < pattern.size(); ++p) {
        if (pattern[p] != '%')
            return false;
    }
    return true;
}

// True when the k operand bytes after the operation at p[1] are all present (none
// is the template's terminating NUL).  p[1] itself must be nonzero.
static bool HasOperands(const Byte *p, int k)
{
    for (int i = 2; i < 2 + k; ++i) {
        if (p[i] == 0)
            return false;
    }
    return true;
}

namespace {

struct Expander {
    mpl_t *pool;
    char *const *args;
    unsigned count;
    unsigned charset;

    char *Arg(unsigned n) const { return n >= 1 && n <= count ? args[n - 1] : nullptr; }

    bool Holds(Byte cond, Byte n) const
    {
        char *text = Arg(n);
        switch (cond) {
        case kTplEmpty:
            return PatternIsEmpty(text) != 0;
        case kTplNotEmpty:
            return PatternIsEmpty(text) == 0;
        case kTplWildcard:
            return PatternHasWildcard(text, charset) != 0;
        case kTplNoWildcard:
            return PatternHasWildcard(text, charset) == 0;
        default:
            return false;
        }
    }

    // After a false condition of block label: the position after the else or end
    // of that block, or after the first else-if of it whose condition holds; the
    // template's NUL when there is none.
    const Byte *SkipFalse(const Byte *p, Byte label) const
    {
        for (; *p; ++p) {
            if (*p != kTplEscape)
                continue;
            Byte op = p[1];
            if (op == 0)
                return p + 1;
            if (op == kTplLiteral) {
                ++p; // the loop steps past the escaped byte
                continue;
            }
            if ((op == kTplElse || op == kTplEnd) && p[2] == label)
                return p + 3;
            if (op == kTplElseIf && p[2] == label) {
                if (!HasOperands(p, 3))
                    return p + std::strlen(reinterpret_cast<const char *>(p));
                if (Holds(p[3], p[4]))
                    return p + 5;
                p += 4; // the loop steps past the last operand
            }
        }
        return p;
    }

    // The position after "0xFF 0x05 label", or the template's NUL.
    static const Byte *SkipToEnd(const Byte *p, Byte label)
    {
        for (; *p; ++p) {
            if (p[0] != kTplEscape)
                continue;
            if (p[1] == kTplLiteral)
                ++p; // an escaped 0xFF byte is text, never an instruction
            else if (p[1] == kTplEnd && p[2] == label)
                return p + 3;
        }
        return p;
    }

    void Append(const char *text) const
    {
        if (text && *text)
            mpl_grow(pool, text, std::strlen(text));
    }

    void Run(const Byte *p) const
    {
        while (*p) {
            if (*p != kTplEscape) {
                mpl_grow1(pool, static_cast<char>(*p++));
                continue;
            }
            const Byte op = p[1];
            switch (op) {
            case 0:
                return;
            case kTplArg:
                if (!HasOperands(p, 1))
                    return;
                Append(p[2] <= count ? Arg(p[2]) : "NULL");
                p += 3;
                break;
            case kTplIf:
                if (!HasOperands(p, 3))
                    return;
                p = Holds(p[3], p[4]) ? p + 5 : SkipFalse(p + 5, p[2]);
                break;
            case kTplElseIf:
                if (!HasOperands(p, 3))
                    return;
                p = SkipToEnd(p + 5, p[2]);
                break;
            case kTplElse:
                if (!HasOperands(p, 1))
                    return;
                p = SkipToEnd(p + 3, p[2]);
                break;
            case kTplEnd:
                if (!HasOperands(p, 1))
                    return;
                p += 3;
                break;
            case kTplLiteral:
                mpl_grow1(pool, static_cast<char>(kTplEscape));
                p += 2;
                break;
            default:
                p += 2;
                break;
            }
        }
    }
};

} // namespace

int SqlTemplateExpand(mpl_t *pool, const char *tmpl, char *const *args, int count, unsigned charset)
{
    Expander ex{pool, args, count > 0 ? static_cast<unsigned>(count) : 0u, charset};
    if (tmpl)
        ex.Run(reinterpret_cast<const Byte *>(tmpl));
    mpl_grow1(pool, '\0');
    return 0;
}

void SqlTemplateAppendText(mpl_t *pool, const char *text, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        if (static_cast<Byte>(text[i]) == kTplEscape)
            mpl_grow1(pool, static_cast<char>(kTplEscape));
        mpl_grow1(pool, text[i]);
    }
}
