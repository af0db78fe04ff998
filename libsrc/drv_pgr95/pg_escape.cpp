// The rewriting pass over an SQL text and the replacement of each ODBC escape.
// Literals, quoted identifiers, dollar quotes and comments are copied whole, so a
// '?', '{', '}' or ';' inside one stays text.
#include "drv_pgr95/pg_escape.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drv_pgr95/pg_escape_fn.h"
#include "drv_pgr95/pg_escape_scan.h"
#include "drv_pgr95/pg_request.h"
#include "util/error_code.h"
#include "util/log.h"

// Kinds on the escape stack: which closer ends the innermost open escape.
enum : uint8_t {
    kEscBrace = 1,   // { ... }
    kEscComment = 2, // --*( ... --*)
};

static std::atomic<int> gEscQuoteOverride{-1};

bool PgHandleEscQuote()
{
    int forced = gEscQuoteOverride.load(std::memory_order_acquire);
    if (forced >= 0)
        return forced != 0;
    static const bool kOn = [] {
        const char *v = std::getenv("HANDLE_ESC_QUOTE");
        return v && (v[0] == 'Y' || v[0] == 'y');
    }();
    return kOn;
}

void TEST_PgSetHandleEscQuote(int value)
{
    gEscQuoteOverride.store(value < 0 ? -1 : (value != 0), std::memory_order_release);
}

// Copies a '...' or "..." run under HANDLE_ESC_QUOTE: a backslash before the run's
// own quote becomes the doubled quote, before the other quote character it is
// dropped, and any other backslash and the character after it are copied as they stand.
static void CopyEscQuoted(std::string &out, std::string_view run, unsigned flags)
{
    const char quote = run[0];
    out += quote;
    for (size_t i = 1; i < run.size();) {
        const size_t end = PgCharEnd(run, i, flags);
        if (PgIsBackslash(run, i, end, flags) && end < run.size()) {
            const char next = run[end];
            const size_t after = PgCharEnd(run, end, flags);
            if (next == quote) {
                out += quote;
                out += quote;
            } else if (next == '\'' || next == '"') {
                out += next;
            } else {
                out += run.substr(i, after - i);
            }
            i = after;
            continue;
        }
        out += run.substr(i, end - i);
        i = end;
    }
}

// True when text at pos (after blanks) begins a clause that ends a WHERE condition.
static bool EndsCondition(std::string_view text, size_t pos)
{
    size_t p = PgSkipBlanks(text, pos);
    if (PgWordAt(text, p, "HAVING"))
        return true;
    if (PgWordAt(text, p, "GROUP") || PgWordAt(text, p, "ORDER"))
        return PgWordAt(text, PgSkipBlanks(text, p + 5), "BY");
    return false;
}

// Rewrites one closed escape; then, while an old-style outer join is in force,
// turns a WHERE right after the escape into " AND ( ".  *pos is just after the
// closer and moves past a WHERE so taken.
static int CloseEscape(std::string &out, std::string &body, std::string_view text, size_t *pos,
                       PgRewriteCtx *ctx)
{
    const size_t before = out.size();
    int rc = PgEscapeRewrite(out, body, ctx);
    body.clear();
    if (rc != 0)
        return rc;
    // The braces kept the escape a token of its own; a blank keeps its replacement
    // from merging with the text around it, which would change how the server reads
    // both (x$$...$$ is no dollar quote, E'...' is an escape string).
    auto ident = [](char c) { return PgIsIdentByte(static_cast<unsigned char>(c)); };
    if (out.size() > before) {
        if (before > 0 && ident(out[before - 1]) && (out[before] == '\'' || ident(out[before])))
            out.insert(before, 1, ' ');
        if (*pos < text.size() && ident(out.back()) && ident(text[*pos]))
            out += ' ';
    }
    if (ctx->joinState != 0) {
        size_t p = PgSkipBlanks(text, *pos);
        if (PgWordAt(text, p, "WHERE")) {
            out += " AND ( ";
            ctx->joinState = kJoinOpenAnd;
            *pos = PgSkipBlanks(text, p + 5);
        }
    }
    return 0;
}

int PgSqlRewrite(std::string &out, std::string_view text, PgRewriteCtx *ctx)
{
    // The rewrite would copy such text byte for byte.
    if (ctx->joinState == 0 && PgNothingToScan(text)) {
        out += text;
        return 0;
    }
    const size_t n = text.size();
    uint8_t kinds[kPgEscapeDepthMax];
    int depth = 0;
    std::string body;
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A character of several bytes is text, whatever ASCII bytes it holds.
        if (const size_t end = PgCharEnd(text, i, ctx->scanFlags); end > i + 1) {
            (depth > 0 ? body : out) += text.substr(i, end - i);
            i = end;
            continue;
        }
        // Openers and closers of escapes ("--*(" is checked before "--" comments).
        size_t openLen = 0, closeLen = 0;
        uint8_t kind = kEscBrace;
        if (text.compare(i, 4, "--*(") == 0) {
            openLen = 4;
            kind = kEscComment;
        } else if (c == '{') {
            openLen = 1;
        } else if (depth > 0) {
            if (kinds[depth - 1] == kEscComment && text.compare(i, 4, "--*)") == 0)
                closeLen = 4;
            else if (kinds[depth - 1] == kEscBrace && c == '}')
                closeLen = 1;
        }
        if (openLen > 0) {
            if (depth == kPgEscapeDepthMax) {
                ctx->why = "Escapes are nested more than " + std::to_string(kPgEscapeDepthMax) +
                           " deep: the text is refused, and nothing of it is sent";
                return kErrSyntax;
            }
            if (depth > 0)
                body += text.substr(i, openLen);
            kinds[depth++] = kind;
            i += openLen;
            continue;
        }
        if (closeLen > 0) {
            std::string_view closer = text.substr(i, closeLen);
            i += closeLen;
            if (--depth > 0) {
                body += closer;
                continue;
            }
            int rc = CloseEscape(out, body, text, &i, ctx);
            if (rc != 0)
                return rc;
            continue;
        }
        PgRun run;
        if (PgScanRun(text, i, ctx->scanFlags, &run)) {
            std::string_view piece = text.substr(i, run.end - i);
            if (depth > 0)
                body += piece;
            else if (ctx->escQuote &&
                     (run.kind == PgRunKind::kString || run.kind == PgRunKind::kIdentifier))
                CopyEscQuoted(out, piece, ctx->scanFlags);
            else
                out += piece;
            i = run.end;
            continue;
        }
        if (depth > 0) {
            body += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == ';') {
            // A final separator (and the blanks after it) is dropped.
            size_t next = PgSkipBlanks(text, i + 1);
            if (next < n)
                out += ";\n";
            i = next;
            continue;
        }
        if (c == '?') {
            if (ctx->req->markerCount == INT16_MAX) {
                ctx->why = "The text has more than " + std::to_string(INT16_MAX) +
                           " parameter markers: it is refused, and nothing of it is sent";
                return kErrSyntax;
            }
            out += kPgMarker;
            ++ctx->req->markerCount;
            ctx->req->flags |= kRequestMarkers;
            ++i;
            continue;
        }
        if (c < 0x20) {
            out += (c == '\n' || c == '\r') ? '\n' : ' ';
            ++i;
            continue;
        }
        if ((ctx->joinState & kJoinOpenAnd) && EndsCondition(text, i)) {
            out += " ) ";
            ctx->joinState &= ~kJoinOpenAnd;
        }
        out += static_cast<char>(c);
        ++i;
    }
    if (depth > 0) {
        // An escape left open would drop the rest of the statement.
        ctx->why = "An escape is never closed (" + std::string(kinds[0] == kEscBrace ? "'{'" : "'--*('") +
                   " without its closer): the text is refused, and nothing of it is sent";
        return kErrSyntax;
    }
    if (ctx->level == 0 && ctx->joinState == kJoinOpenAnd) {
        out += " ) ";
        ctx->joinState = 0;
    }
    return 0;
}

// Refuses escape `escape` (its rewritten body) for `reason`, unless a step inside it
// said why already.
static int UnknownEscape(const std::string &escape, PgRewriteCtx *ctx,
                         const char *reason = "it is no escape the driver knows")
{
    LOG_AT(kLogWarning, "unknown escape sequence %s", escape.c_str());
    if (ctx->why.empty()) {
        std::string shown = escape;
        std::replace(shown.begin(), shown.end(), kPgMarker, '?');
        ctx->why = "The escape {" + std::string(PgTrim(shown)) + "} is refused: " + reason +
                   "; nothing of the text is sent";
    }
    return kErrSyntax;
}

// A field split off as strtok would (leading delimiters skipped, the delimiter that
// ends it consumed); empty when the text is used up.  *ended receives that delimiter
// ('\0' at the end of the text).
static std::string_view NextField(std::string_view s, size_t *pos, std::string_view delims,
                                  char *ended = nullptr)
{
    size_t p = *pos;
    while (p < s.size() && delims.find(s[p]) != std::string_view::npos)
        ++p;
    size_t e = p;
    while (e < s.size() && delims.find(s[e]) == std::string_view::npos)
        ++e;
    if (ended)
        *ended = e < s.size() ? s[e] : '\0';
    *pos = e < s.size() ? e + 1 : e;
    return s.substr(p, e - p);
}

// The decimal number at the start of a field (after blanks); 0 when it has none.
// False when the number does not fit 32 bits.
static bool FieldValue(std::string_view field, unsigned *value)
{
    size_t p = PgSkipBlanks(field, 0);
    size_t e = p;
    while (e < field.size() && field[e] >= '0' && field[e] <= '9')
        ++e;
    *value = 0;
    if (e == p)
        return true;
    auto res = std::from_chars(field.data() + p, field.data() + e, *value);
    return res.ec == std::errc();
}

enum DateKind { kDate, kTime, kTimestamp };

// {d 'y-m-d'}, {t 'h:m:s'}, {ts 'y-m-d h:m:s.f'}: written in a form the server reads
// whatever its DateStyle; a timestamp keeps its fraction's digits as written.
static int DateEscape(std::string &out, DateKind kind, std::string_view value)
{
    if (!value.empty() && value[0] == '\'')
        value.remove_prefix(1);
    size_t pos = 0;
    unsigned f[6] = {};
    std::string fraction;
    bool ok = true;
    char buf[96];
    if (kind == kDate) {
        for (int k = 0; k < 3; ++k)
            ok = FieldValue(NextField(value, &pos, "-/"), &f[k]) && ok;
        std::snprintf(buf, sizeof buf, "'%04u/%02u/%02u'::date", f[0], f[1], f[2]);
    } else if (kind == kTime) {
        for (int k = 0; k < 3; ++k)
            ok = FieldValue(NextField(value, &pos, ":"), &f[k]) && ok;
        std::snprintf(buf, sizeof buf, "'%02u:%02u:%02u'::time", f[0], f[1], f[2]);
    } else {
        static const char *const kDelims[6] = {"-/", "-/", "-/ ", ":", ":", ":."};
        char ended = '\0';
        for (int k = 0; k < 6; ++k)
            ok = FieldValue(NextField(value, &pos, kDelims[k], &ended), &f[k]) && ok;
        if (ended == '.') {
            while (pos < value.size() && value[pos] >= '0' && value[pos] <= '9')
                fraction += value[pos++];
        }
        while (fraction.size() < 3)
            fraction += '0';
        std::snprintf(buf, sizeof buf, "'%04u/%02u/%02u %02u:%02u:%02u.", f[0], f[1], f[2],
                      f[3], f[4], f[5]);
    }
    if (!ok)
        return kErrSyntax;
    out += buf;
    if (kind == kTimestamp) {
        out += fraction;
        out += "'::timestamp";
    }
    return 0;
}

// {call p(...)} and {?=call p(...)}: a select of the function's result.
static int CallEscape(std::string &out, std::string_view call, PgRewriteCtx *ctx)
{
    call = PgTrim(call);
    if (call.empty())
        return kErrSyntax;
    // The escape holds one procedure and its arguments: another statement after them
    // ("p(?); drop table t") is no call, and nothing of it runs.
    const size_t open = PgFindOutsideRuns(call, 0, '(', ctx->scanFlags);
    const size_t end = open == call.size() ? call.size() : PgMatchParen(call, open, ctx->scanFlags);
    if (PgFindOutsideRuns(call.substr(0, end), 0, ';', ctx->scanFlags) != end ||
        (end < call.size() && PgSkipBlanksAndComments(call, end + 1, ctx->scanFlags) != call.size())) {
        std::string rest(PgTrim(call.substr(std::min(end + 1, call.size()))));
        if (PgFindOutsideRuns(call.substr(0, end), 0, ';', ctx->scanFlags) != end)
            rest = std::string(PgTrim(call.substr(PgFindOutsideRuns(call, 0, ';', ctx->scanFlags))));
        std::replace(rest.begin(), rest.end(), kPgMarker, '?');
        ctx->why = "The call escape holds more than one routine and its arguments: \"" + rest +
                   "\" follows them; the text is refused, and nothing of it is sent";
        return kErrSyntax;
    }
    out += ctx->serverVersion < kPgVersionCallFrom ? "select " : "select * from ";
    out += call;
    if (open == call.size())
        out += "()"; // {call p}: a call without arguments, not a table p
    out += " as result";
    ctx->req->flags |= kRequestCall;
    return 0;
}

// {oj ...}: the join as written from 7.1 on; before, the table list and a WHERE
// condition with the *= / =* operators of those servers.
static int OuterJoinEscape(std::string &out, std::string_view join, PgRewriteCtx *ctx)
{
    if (PgTrim(join).empty())
        return kErrSyntax;
    if (ctx->serverVersion >= kPgVersionJoinSyntax) {
        out += ' ';
        out += join;
        return 0;
    }
    static const struct {
        const char *keyword;
        const char *op;
    } kJoins[] = {
        {"LEFT OUTER JOIN ", "*="},
        {"RIGHT OUTER JOIN ", "=*"},
        {"INNER JOIN ", "="},
    };
    for (const auto &j : kJoins) {
        // Words and '=' count only where a character begins.
        size_t m = PgFindNoCase(join, j.keyword, ctx->scanFlags);
        if (m == std::string_view::npos)
            continue;
        if (m == 0)
            return kErrSyntax;
        std::string_view right = join.substr(PgSkipBlanks(join, m + std::strlen(j.keyword)));
        size_t on = PgFindNoCase(right, " ON ", ctx->scanFlags);
        if (on == std::string_view::npos)
            return kErrSyntax;
        std::string_view cond = right.substr(on + 4);
        size_t eq = PgFindNoCase(cond, "=", ctx->scanFlags);
        if (eq == std::string_view::npos)
            return kErrSyntax;
        out += join.substr(0, m - 1);
        out += ", ";
        out += right.substr(0, on);
        out += " WHERE ";
        out += cond.substr(0, eq);
        out += j.op;
        out += cond.substr(eq + 1);
        ctx->joinState = kJoinWhere;
        return 0;
    }
    return kErrSyntax;
}

static bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True when the word LIKE, ILIKE or SIMILAR stands in text outside its literals and
// comments: the escape of a LIKE pattern ({escape 'c'}) follows one (the server reads
// an ESCAPE after SIMILAR TO as well), and without one it is no escape the server reads.
static bool HoldsLike(std::string_view text, unsigned flags)
{
    return PgWalkOutsideRuns(text, 0, flags, [&](size_t i) {
               return PgWordAt(text, i, "like") || PgWordAt(text, i, "ilike") || PgWordAt(text, i, "similar");
           }) < text.size();
}

int PgEscapeRewrite(std::string &out, std::string_view body, PgRewriteCtx *ctx)
{
    std::string esc;
    ++ctx->level;
    int rc = PgSqlRewrite(esc, body, ctx);
    --ctx->level;
    if (rc != 0)
        return rc;
    std::string_view t = esc;
    size_t p = PgSkipBlanks(t, 0);
    const bool returnMarker = p < t.size() && t[p] == kPgMarker;
    if (returnMarker) {
        // "?=call": the marker of the return value.
        size_t eq = PgSkipBlanks(t, p + 1);
        if (eq >= t.size() || t[eq] != '=')
            return UnknownEscape(esc, ctx);
        p = PgSkipBlanks(t, eq + 1);
        if (!PgWordAt(t, p, "call"))
            return UnknownEscape(esc, ctx);
        // The return value is the statement's first parameter: a marker before the
        // escape would take its place, and every value would go to another marker.
        if (ctx->req->markerCount > std::count(esc.begin(), esc.end(), kPgMarker) ||
            (ctx->req->flags & kRequestCallReturn))
            return UnknownEscape(esc, ctx, "the return value's marker must be the text's first parameter marker");
        ctx->req->flags |= kRequestCallReturn;
    }
    size_t q = p;
    while (q < t.size() && IsAsciiLetter(t[q]))
        ++q;
    std::string_view word = t.substr(p, q - p);
    if (q < t.size() && PgIsIdentByte(static_cast<unsigned char>(t[q])))
        return UnknownEscape(esc, ctx);
    std::string_view arg = t.substr(PgSkipBlanks(t, q));
    const size_t outStart = out.size();

    const char *reason = "it is no escape the driver knows";
    if (PgEqualNoCase(word, "call")) {
        rc = CallEscape(out, arg, ctx);
        reason = "it names no routine";
    } else if (PgEqualNoCase(word, "d") || PgEqualNoCase(word, "t") || PgEqualNoCase(word, "ts") ||
               PgEqualNoCase(word, "dt")) {
        const DateKind kind = PgEqualNoCase(word, "d") ? kDate : PgEqualNoCase(word, "t") ? kTime : kTimestamp;
        rc = DateEscape(out, kind, arg);
        reason = "a field of its date, time or timestamp is a number too large for any";
    } else if (PgEqualNoCase(word, "escape") && !PgTrim(arg).empty() && HoldsLike(out, ctx->scanFlags)) {
        out.append("ESCAPE ").append(arg);
    } else if (PgEqualNoCase(word, "escape")) {
        rc = kErrSyntax;
        reason = "no LIKE, ILIKE or SIMILAR comes before it, or it names no character";
    } else if (PgEqualNoCase(word, "fn") && !PgTrim(arg).empty()) {
        rc = PgFunctionEscape(out, arg, ctx->scanFlags);
        reason = "its function's argument list is not closed, a function of two arguments lacks one, "
                 "or a CONVERT names no type the driver knows";
    } else if (PgEqualNoCase(word, "oj")) {
        rc = OuterJoinEscape(out, arg, ctx);
        reason = "its outer join has no join and ON condition this server can read";
    } else {
        rc = kErrSyntax;
    }
    if (rc != 0)
        return UnknownEscape(esc, ctx, reason);
    // Every marker counted in the escape must still stand in its replacement (but
    // the "?=" of a call): a dropped one would shift the values of the later ones.
    size_t counted = std::count(esc.begin(), esc.end(), kPgMarker);
    size_t kept = std::count(out.begin() + outStart, out.end(), kPgMarker);
    if (kept + (returnMarker ? 1 : 0) != counted) {
        LOG_AT(kLogWarning, "escape sequence drops a parameter marker: %s", esc.c_str());
        return UnknownEscape(esc, ctx, "its replacement would drop a parameter marker");
    }
    return 0;
}
