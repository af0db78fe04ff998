// Building and classifying requests, the native-SQL text and the procedure name of
// a CALL.
#include "drv_pgr95/pg_request.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "drv_pgr95/pg_escape.h"
#include "drv_pgr95/pg_escape_scan.h"
#include "util/error_code.h"
#include "util/utalloc.h"

using HeapText = std::unique_ptr<char, void (*)(void *)>;

static HeapText CopyText(std::string_view text)
{
    return HeapText(s_strndup(text.data(), text.size()), s_free);
}

unsigned PgServerScanFlags(unsigned options)
{
    return ((options & kPgSqlBackslashQuotes) ? unsigned{kScanBackslashSingle} : 0u) |
           (options & kScanCharsetMask);
}

static void ResetRequest(Request *req)
{
    *req = Request{};
}

constexpr size_t kSetConfigLength = 10;  // "set_config"

// True when the text names set_config in any case (within a literal or a comment too:
// the flag only asks for the settings to be read back).  Looks at each '_' that has
// room for the name around it.  Kept out of line: most texts are not looked at.
[[gnu::noinline]] static bool NamesSetConfig(std::string_view text)
{
    constexpr ptrdiff_t kBefore = 3;  // "set" before the '_'
    constexpr ptrdiff_t kAfter = 6;   // "config" after it
    const char *p = text.data();
    const char *const end = p + text.size();
    while (end - p > kBefore + kAfter) {
        const auto *u = static_cast<const char *>(memchr(p + kBefore, '_', static_cast<size_t>(end - p - kBefore - kAfter)));
        if (u == nullptr)
            return false;
        if (strncasecmp(u - kBefore, "set_config", kSetConfigLength) == 0)
            return true;
        p = u + 1 - kBefore;
    }
    return false;
}

// Stores the two texts (either copy may throw; nothing leaks) and classifies.
static int FinishRequest(Request *req, std::string_view source, std::string_view rewritten,
                         unsigned options)
{
    HeapText rw = CopyText(rewritten);
    req->source = CopyText(source).release();
    req->rewritten = rw.release();
    return RequestClassify(req, options);
}

// The text without its leading blanks; null when it holds the marker byte (*why then
// says so, when given).
static bool RequestInput(const char *text, std::string_view *in, int *rc, std::string *why = nullptr)
{
    if (!text) {
        *rc = kErrArgumentValue;
        return false;
    }
    std::string_view t = text;
    t.remove_prefix(PgSkipBlanks(t, 0));
    if (t.find(kPgMarker) != std::string_view::npos) {
        if (why)
            *why = "The text holds the byte 0x01, which the driver keeps for parameter markers: it is "
                   "refused, and nothing of it is sent";
        *rc = kErrSyntax;
        return false;
    }
    *in = t;
    return true;
}

int RequestPrepare(Request *req, const char *text, uint32_t serverVersion, unsigned options, std::string *why)
{
    ResetRequest(req);
    std::string_view in;
    int rc = 0;
    if (!RequestInput(text, &in, &rc, why))
        return rc;
    const bool escQuote = PgHandleEscQuote();
    PgRewriteCtx ctx{};
    ctx.req = req;
    ctx.serverVersion = serverVersion;
    ctx.escQuote = escQuote;
    ctx.scanFlags = PgServerScanFlags(options) |
                    (escQuote ? kScanBackslashSingle | kScanBackslashDouble : 0);
    std::string out;
    rc = PgSqlRewrite(out, in, &ctx);
    if (rc != 0) {
        if (why)
            *why = std::move(ctx.why);
        ResetRequest(req);
        return rc;
    }
    return FinishRequest(req, in, out, options);
}

int RequestNoScanPrepare(Request *req, const char *text, unsigned options)
{
    ResetRequest(req);
    std::string_view in;
    int rc = 0;
    if (!RequestInput(text, &in, &rc))
        return rc;
    return FinishRequest(req, in, in, options);
}

// Skips blanks and comments (and '(' when parens is set) at the start of text.
static size_t SkipLead(std::string_view text, unsigned flags, bool parens)
{
    size_t p = PgSkipBlanksAndComments(text, 0, flags);
    while (parens && p < text.size() && text[p] == '(')
        p = PgSkipBlanksAndComments(text, p + 1, flags);
    return p;
}

int RequestClassify(Request *req, unsigned options)
{
    std::string_view text = req->rewritten ? req->rewritten : "";
    if (text.size() >= kSetConfigLength && NamesSetConfig(text))
        req->flags |= kRequestSetConfig;
    const unsigned flags = PgServerScanFlags(options);
    size_t p = SkipLead(text, flags, true);
    if (PgWordAt(text, p, "SELECT")) {
        req->kind = kRequestSelect;
        int commas = 0;
        size_t depth = 0;
        bool star = false;
        size_t from = PgWalkOutsideRuns(text, p + 6, flags, [&](size_t i) {
            char c = text[i];
            if (c == '(')
                ++depth;
            else if (c == ')')
                depth -= depth > 0;
            else if (c == ',' && depth == 0)
                commas += commas < INT16_MAX - 1;
            else if (c == '*')
                star = true;
            else
                return depth == 0 && PgWordAt(text, i, "FROM");
            return false;
        });
        if (from < text.size()) {
            req->selectCount = static_cast<int16_t>(commas + 1);
            if (star)
                req->flags |= kRequestStar;
        }
        return 0;
    }
    p = SkipLead(text, flags, false);
    if (PgWordAt(text, p, "INSERT") || PgWordAt(text, p, "DELETE") || PgWordAt(text, p, "UPDATE"))
        req->kind = kRequestDml;
    else
        req->kind = kRequestOther;
    return 0;
}

// End of the identifier at pos (a word that does not begin with a digit or '$', or a
// closed "quoted" run); npos when none begins there.
static size_t IdentifierEnd(std::string_view text, size_t pos, unsigned flags)
{
    constexpr size_t kNone = std::string_view::npos;
    if (pos >= text.size())
        return kNone;
    PgRun run;
    if (PgScanRun(text, pos, flags, &run))
        return run.kind == PgRunKind::kIdentifier && run.closed ? run.end : kNone;
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (!PgIsIdentByte(c) || (c >= '0' && c <= '9') || c == '$')
        return kNone;
    size_t end = pos;
    while (end < text.size() && PgIsIdentByte(static_cast<unsigned char>(text[end])))
        end = PgCharEnd(text, end, flags);
    return end;
}

// True when text[from, to) holds only markers and constants (see PgPlainInsertRow).
static bool ConstantItems(std::string_view text, size_t from, size_t to, unsigned flags)
{
    for (size_t i = from; i < to;) {
        PgRun run;
        if (PgScanRun(text, i, flags, &run)) {
            const bool literal = run.kind == PgRunKind::kString ||
                                 run.kind == PgRunKind::kEscapeString ||
                                 run.kind == PgRunKind::kDollar ||
                                 run.kind == PgRunKind::kIdentifier;
            if (!literal || !run.closed || run.end > to)
                return false;
            i = run.end;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!PgIsIdentByte(c) && !PgIsBlank(c) && c != static_cast<unsigned char>(kPgMarker) &&
            std::string_view(",.:+-[]").find(static_cast<char>(c)) == std::string_view::npos)
            return false;
        i = PgCharEnd(text, i, flags);
    }
    return true;
}

bool PgPlainInsertRow(const char *rewritten, unsigned options, PgValuesRow *row)
{
    constexpr size_t kNone = std::string_view::npos;
    if (!rewritten)
        return false;
    const std::string_view t = rewritten;
    const unsigned flags = PgServerScanFlags(options);
    size_t p = PgSkipBlanks(t, 0);
    if (!PgWordAt(t, p, "INSERT"))
        return false;
    p = PgSkipBlanks(t, p + 6);
    if (!PgWordAt(t, p, "INTO"))
        return false;
    // The table, qualified or not.
    p = PgSkipBlanks(t, p + 4);
    const size_t tableBegin = p;
    size_t tableEnd = p;
    for (;;) {
        tableEnd = IdentifierEnd(t, p, flags);
        if (tableEnd == kNone)
            return false;
        p = PgSkipBlanks(t, tableEnd);
        if (p >= t.size() || t[p] != '.')
            break;
        p = PgSkipBlanks(t, p + 1);
    }
    // The columns.
    const size_t columnsBegin = p;
    size_t columnsEnd = p;
    if (p < t.size() && t[p] == '(') {
        for (;;) {
            const size_t end = IdentifierEnd(t, PgSkipBlanks(t, p + 1), flags);
            if (end == kNone)
                return false;
            p = PgSkipBlanks(t, end);
            if (p < t.size() && t[p] == ')')
                break;
            if (p >= t.size() || t[p] != ',')
                return false;
        }
        columnsEnd = p + 1;
        p = PgSkipBlanks(t, p + 1);
    }
    if (!PgWordAt(t, p, "VALUES"))
        return false;
    p = PgSkipBlanks(t, p + 6);
    if (p >= t.size() || t[p] != '(')
        return false;
    const size_t close = PgMatchParen(t, p, flags);
    if (close >= t.size() || PgSkipBlanks(t, close + 1) != t.size() ||
        !ConstantItems(t, p + 1, close, flags))
        return false;
    *row = PgValuesRow{tableBegin, tableEnd, columnsBegin, columnsEnd, p, close + 1};
    return true;
}

// The longest name the server keeps (NAMEDATALEN - 1 of its default build); a longer
// one it cuts, which is not done here.
constexpr size_t kPgNameMax = 63;

std::vector<std::string> PgInsertColumnNames(std::string_view t, const PgValuesRow &row, unsigned options)
{
    std::vector<std::string> names;
    if (row.columnsEnd <= row.columnsBegin)
        return names;
    const unsigned flags = PgServerScanFlags(options);
    // The list was read whole by PgPlainInsertRow: identifiers between '(', ',' and ')'.
    for (size_t p = PgSkipBlanks(t, row.columnsBegin + 1); p < row.columnsEnd;) {
        const size_t end = IdentifierEnd(t, p, flags);
        std::string name;
        if (t[p] == '"') {
            for (size_t i = p + 1; i + 1 < end;) {
                const size_t next = PgCharEnd(t, i, flags);
                name.append(t, i, next - i);
                // A doubled quote stands for one.
                i = t[i] == '"' && next == i + 1 ? next + 1 : next;
            }
        } else {
            for (size_t i = p; i < end; ++i) {
                const unsigned char c = static_cast<unsigned char>(t[i]);
                if (c >= 0x80) {
                    name.clear();
                    break;
                }
                name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            }
        }
        if (name.size() > kPgNameMax)
            name.clear();
        names.push_back(std::move(name));
        p = PgSkipBlanks(t, PgSkipBlanks(t, end) + 1);
    }
    return names;
}

std::vector<int> PgValuesMarkerItems(std::string_view t, const PgValuesRow &row, unsigned options)
{
    const unsigned flags = PgServerScanFlags(options);
    std::vector<int> items;
    int item = 0;
    int depth = 0;              // brackets open
    bool alone = true;          // the item so far holds nothing but blanks and one marker
    size_t markerOfItem = 0;    // the item's markers so far
    size_t first = items.size();  // its first marker's place in `items`
    // Closes the item: its one marker is alone in it, or none of its markers is.
    auto close = [&] {
        if (alone && markerOfItem == 1)
            items[first] = item;
        ++item;
        alone = true;
        markerOfItem = 0;
        first = items.size();
    };
    for (size_t i = row.begin + 1; i + 1 < row.end;) {
        PgRun run;
        if (PgScanRun(t, i, flags, &run)) {
            alone = false;
            i = run.end;
            continue;
        }
        const char c = t[i];
        if (c == kPgMarker) {
            items.push_back(-1);
            ++markerOfItem;
        } else if (c == ',' && depth == 0) {
            close();
        } else if (!PgIsBlank(static_cast<unsigned char>(c))) {
            alone = false;
            depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        }
        i = PgCharEnd(t, i, flags);
    }
    close();
    return items;
}

int PgNativeSql(const char *text, uint32_t serverVersion, unsigned options, char **out, std::string *why)
{
    *out = nullptr;
    Request req{};
    int rc = RequestPrepare(&req, text, serverVersion, options, why);
    if (rc != 0)
        return rc;
    // The input cannot hold the marker byte, so every one left is a '?' marker.
    char *native = req.rewritten;
    std::replace(native, native + std::char_traits<char>::length(native), kPgMarker, '?');
    s_free(req.source);
    *out = native;
    return 0;
}

// One part of a procedure name: "quoted", [bracketed] or plain up to the next '.'.
// *quoted tells the first two forms.  Returns false for an unterminated quote or
// bracket.  Read per character of the client charset (`charset`, scan bits), whose
// later bytes may be a ']'.
static bool NextNamePart(std::string_view text, size_t *pos, std::string_view *part, bool *quoted,
                         unsigned charset)
{
    size_t p = *pos;
    if (p < text.size() && (text[p] == '"' || text[p] == '[')) {
        const char close[2] = {text[p] == '"' ? '"' : ']', '\0'};
        size_t e = PgFindNoCase(text.substr(p + 1), close, charset);
        if (e == std::string_view::npos)
            return false;
        e += p + 1;
        *part = text.substr(p + 1, e - p - 1);
        *pos = PgSkipBlanks(text, e + 1);
        *quoted = true;
        return true;
    }
    size_t e = text.find('.', p);
    if (e == std::string_view::npos)
        e = text.size();
    *part = PgTrim(text.substr(p, e - p));
    *pos = e;
    *quoted = false;
    return true;
}

// A plain name part as the server reads it: ASCII letters in lower case, per character
// of the client charset (PgFoldAsciiLetters).
static HeapText FoldedText(std::string_view part, unsigned charset)
{
    std::string folded(part);
    PgFoldAsciiLetters(folded.data(), folded.size(), charset);
    return CopyText(folded);
}

int PgCallNameParse(const char *source, unsigned charset, PgCallName *out)
{
    *out = PgCallName{};
    std::string_view text = source ? source : "";
    size_t p = 0;
    for (;;) {
        if (text.compare(p, 4, "--*(") == 0)
            p += 4;
        else if (p < text.size() && (PgIsBlank(static_cast<unsigned char>(text[p])) ||
                                     text[p] == '=' || text[p] == '?' || text[p] == '{'))
            ++p;
        else
            break;
    }
    if (!PgWordAt(text, p, "CALL"))
        return kErrNoDataFound;
    // The procedure runs to its argument list or to the escape's closer, read per
    // character: a later byte of a character may be a '}'.
    std::string_view proc = text.substr(PgSkipBlanks(text, p + 4));
    size_t end = std::min({PgFindNoCase(proc, "(", charset), PgFindNoCase(proc, "}", charset),
                           PgFindNoCase(proc, "--*)", charset)});
    proc = PgTrim(proc.substr(0, end));

    std::string stripped;
    bool wholeQuoted = false;  // the parts were split out of one quoted text
    if (!proc.empty() && proc[0] == '"') {
        size_t close = proc.find('"', 1);
        if (close == std::string_view::npos)
            return 0;
        // A '.' inside the first quotes splits the quoted text ("own.proc").
        if (proc.substr(1, close - 1).find('.') != std::string_view::npos) {
            stripped.append(proc.substr(1, close - 1)).append(proc.substr(close + 1));
            proc = stripped;
            wholeQuoted = true;
        }
    }
    std::string_view parts[3];
    bool quoted[3] = {};
    int count = 0;
    size_t pos = 0;
    while (count < 3) {
        if (!NextNamePart(proc, &pos, &parts[count], &quoted[count], charset))
            return 0;
        ++count;
        if (pos >= proc.size() || proc[pos] != '.')
            break;
        pos = PgSkipBlanks(proc, pos + 1);
    }
    HeapText texts[3] = {HeapText(nullptr, s_free), HeapText(nullptr, s_free),
                         HeapText(nullptr, s_free)};
    for (int k = 0; k < count; ++k)
        texts[3 - count + k] = quoted[k] || wholeQuoted ? CopyText(parts[k]) : FoldedText(parts[k], charset);
    out->qualifier = texts[0].release();
    out->owner = texts[1].release();
    out->name = texts[2].release();
    return 0;
}

void PgCallNameFree(PgCallName *name)
{
    s_free(name->qualifier);
    s_free(name->owner);
    s_free(name->name);
    *name = PgCallName{};
}

// Tokens of the describing variant: blanks, commas and comments separate tokens; a
// comma at the start of a token is a token of its own; literals, a parenthesised
// group (nested) and a {...} group belong to the token they are in.
struct NoRowsLexer {
    std::string_view text;
    unsigned flags;
    size_t pos;

    static bool IsComment(const PgRun &run)
    {
        return run.kind == PgRunKind::kLineComment || run.kind == PgRunKind::kBlockComment;
    }

    // The next token as [*begin, *end); false at the end of the text.
    bool Next(size_t *begin, size_t *end)
    {
        const size_t n = text.size();
        PgRun run;
        for (;;) {
            pos = PgSkipBlanks(text, pos);
            if (!PgScanRun(text, pos, flags, &run) || !IsComment(run))
                break;
            pos = run.end;
        }
        if (pos >= n)
            return false;
        *begin = pos;
        if (text[pos] == ',') {
            *end = ++pos;
            return true;
        }
        while (pos < n && !PgIsBlank(static_cast<unsigned char>(text[pos])) && text[pos] != ',') {
            if (PgScanRun(text, pos, flags, &run)) {
                if (IsComment(run))
                    break;
                pos = run.end;
            } else if (text[pos] == '(') {
                size_t close = PgMatchParen(text, pos, flags);
                pos = close < n ? close + 1 : n;
            } else if (text[pos] == '{') {
                size_t close = pos;
                while (close < n && text[close] != '}')
                    close = PgCharEnd(text, close, flags);
                pos = close < n ? close + 1 : n;
            } else {
                pos = PgCharEnd(text, pos, flags);
            }
        }
        *end = pos;
        return true;
    }
};

// True when the text ends inside a -- comment (a clause appended to it would be
// commented out).
static bool EndsInLineComment(std::string_view text, unsigned flags)
{
    for (size_t i = 0; i < text.size();) {
        PgRun run;
        if (!PgScanRun(text, i, flags, &run)) {
            i = PgCharEnd(text, i, flags);
            continue;
        }
        if (run.kind == PgRunKind::kLineComment && !run.closed)
            return true;
        i = run.end;
    }
    return false;
}

static bool IsOneOf(std::string_view word, std::initializer_list<const char *> words)
{
    for (const char *w : words) {
        if (PgEqualNoCase(word, w))
            return true;
    }
    return false;
}

// A set operation: what follows it is another query, which would return rows.
static bool IsSetOperation(std::string_view word)
{
    return IsOneOf(word, {"UNION", "INTERSECT", "EXCEPT"});
}

// A clause that ends a FROM list or a WHERE condition at the top level.
static bool IsTailKeyword(std::string_view word)
{
    return IsSetOperation(word) ||
           IsOneOf(word, {"HAVING", "ORDER", "LIMIT", "OFFSET", "FETCH", "WINDOW", "PROCEDURE",
                          "FOR"});
}

// The first statement of a rewritten text when it is a SELECT: its text up to the first
// separator, the scan flags, and where the word SELECT stands.  False for another text.
static bool FirstSelect(const char *rewritten, unsigned options, std::string_view *t,
                        unsigned *flags, size_t *start)
{
    if (!rewritten)
        return false;
    *t = rewritten;
    *flags = PgServerScanFlags(options);
    *start = PgSkipBlanks(*t, 0);
    if (!PgWordAt(*t, *start, "SELECT"))
        return false;
    // Only the first statement counts: a statement after a separator would run.
    *t = t->substr(0, PgFindOutsideRuns(*t, *start, ';', *flags));
    return true;
}

bool PgSelectInto(const char *rewritten, unsigned options)
{
    std::string_view t;
    unsigned flags = 0;
    size_t start = 0;
    if (!FirstSelect(rewritten, options, &t, &flags, &start))
        return false;
    NoRowsLexer lex{t, flags, start + 6};
    size_t b, e;
    while (lex.Next(&b, &e)) {
        if (PgEqualNoCase(t.substr(b, e - b), "INTO"))
            return true;
    }
    return false;
}

char *PgSqlNoRows(const char *rewritten, unsigned options)
{
    if (!rewritten)
        return nullptr;
    std::string_view t;
    unsigned flags = 0;
    size_t start = 0;
    if (!FirstSelect(rewritten, options, &t, &flags, &start))
        return s_strdup(rewritten);
    const size_t n = t.size();

    constexpr size_t kNone = std::string_view::npos;
    bool fromSeen = false;
    size_t cut = kNone, cond = kNone, group = kNone, endPos = kNone;
    size_t condStop = kNone; // the clause that ends a kept WHERE condition
    bool keepTail = true;    // the text from condStop on stays
    NoRowsLexer lex{t, flags, start + 6};
    size_t b, e;
    while (lex.Next(&b, &e)) {
        std::string_view word = t.substr(b, e - b);
        if (PgEqualNoCase(word, "FROM")) {
            fromSeen = true;
        } else if (PgEqualNoCase(word, "WHERE")) {
            cut = b;
            fromSeen = false;
            cond = b + 5;
        } else if (PgEqualNoCase(word, "GROUP")) {
            size_t byBegin, byEnd;
            if (!lex.Next(&byBegin, &byEnd))
                break;
            if (PgEqualNoCase(t.substr(byBegin, byEnd - byBegin), "BY")) {
                group = b;
                if (cut == kNone) {
                    cut = b;
                    fromSeen = false;
                }
                // A HAVING with markers after it must be cut off: look on for it.
                if (t.find(kPgMarker, byEnd) == kNone)
                    break;
            }
        } else if (IsTailKeyword(word) && cond != kNone && group == kNone) {
            // The condition ends here (a FROM inside it, as in IS DISTINCT FROM, is
            // no FROM list).  Nothing later can start another WHERE.
            condStop = b;
            keepTail = !IsSetOperation(word);
            break;
        } else if (IsTailKeyword(word) && (fromSeen || group != kNone)) {
            // Nothing after this keyword can be kept, so the scan ends here.
            if (fromSeen)
                cut = b;
            else
                endPos = b;
            break;
        }
    }
    bool keepCond = cond != kNone;
    size_t condEnd = group != kNone ? group : n;
    if (keepCond && t.substr(cond, condEnd - cond).find(kPgMarker) != kNone)
        keepCond = false;

    std::string r(t.substr(0, cut == kNone ? n : cut));
    if (cut == kNone && EndsInLineComment(t, flags))
        r += '\n';
    if (keepCond) {
        // In parentheses: false holds over the whole condition, an OR in it too.
        std::string_view kept = t.substr(cond, (condStop != kNone ? condStop : condEnd) - cond);
        r += " WHERE false AND (";
        r += kept;
        if (EndsInLineComment(kept, flags))
            r += '\n';
        r += ')';
        if (condStop != kNone && keepTail)
            r.append(" ").append(t.substr(condStop));
        else if (group != kNone)
            r += ' ';
    } else {
        r += " WHERE false ";
    }
    if (group != kNone)
        r += t.substr(group, (endPos != kNone ? endPos : n) - group);
    return CopyText(r).release();
}
