// The identifier rules of the cursor layer: quoting with embedded quotes doubled,
// unquoting, catalog patterns that match one name only, case folding as the server
// folds names, comparison and normalisation of names the application wrote, and
// columns qualified by their table.
#include <cstring>

#include "drv_pgr95/pg_escape_scan.h"
#include "util/error_code.h"
#include "scrs/sc_desc.h"
#include "util/utalloc.h"

namespace {

// Case codes shared by folding, normalising and comparison; ScIdentFold changes letters only for
// kCaseUpper and kCaseLower and leaves text as written for the others.
constexpr uint32_t kCaseUpper = 1;
constexpr uint32_t kCaseLower = 2;
constexpr uint32_t kCaseSensitive = 3;
constexpr uint32_t kCaseMixed = 4;

// At least two characters are needed, so a lone quote character does not count as a quoted name; a
// zero quote turns quoting off.
bool IsQuoted(std::string_view text, char quote) {
    return quote != 0 && text.size() >= 2 && text.front() == quote && text.back() == quote;
}

// Folding for comparison: mixed case compares without case, as upper case.
void FoldForCompare(std::string *text, uint32_t identCase, unsigned charset) {
    ScIdentFold(text, identCase == kCaseMixed ? kCaseUpper : identCase, charset);
}

// A null pointer is read as an empty string, so the result is then empty.
std::string Lowered(const char *text) {
    std::string s = text != nullptr ? text : "";
    ScIdentFold(&s, kCaseLower);
    return s;
}

}  // namespace

// Appends to out and doubles each embedded quote: a"b with quote '"' becomes "a""b". With a zero
// quote the name is appended unchanged.
void ScIdentQuote(std::string *out, std::string_view name, char quote) {
    if (quote == 0) {
        out->append(name);
        return;
    }
    out->reserve(out->size() + name.size() + 2);
    *out += quote;
    for (char c : name) {
        if (c == quote) *out += quote;
        *out += c;
    }
    *out += quote;
}

std::string ScIdentQuoted(std::string_view name, char quote) {
    std::string out;
    ScIdentQuote(&out, name, quote);
    return out;
}

// Text that is not enclosed in the quote comes back as it is. A doubled quote inside collapses to
// one, so "a""b" gives a"b, and a single unpaired quote is kept.
std::string ScIdentUnquote(std::string_view text, char quote) {
    if (!IsQuoted(text, quote)) return std::string(text);
    std::string out;
    std::string_view inner = text.substr(1, text.size() - 2);
    out.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
        out += inner[i];
        if (inner[i] == quote && i + 1 < inner.size() && inner[i + 1] == quote) ++i;
    }
    return out;
}

// Escapes '_' and '%' with a backslash after unquoting, so a catalog pattern matches only that
// name: my_tab becomes my\_tab.
std::string ScCatalogPattern(std::string_view text, char quote, unsigned charset) {
    const std::string name = ScIdentUnquote(text, quote);
    std::string out;
    out.reserve(name.size() + 4);
    for (size_t i = 0, end; i < name.size(); i = end) {
        // Steps by whole characters of the charset, so a byte inside a multibyte character is
        // never escaped; only single-byte '_' and '%' are.
        end = PgCharEnd(name, i, charset);
        if (end == i + 1 && (name[i] == '_' || name[i] == '%')) out += '\\';
        out.append(name, i, end - i);
    }
    return out;
}

void ScIdentFold(std::string *text, uint32_t identCase, unsigned charset) {
    if (identCase != kCaseUpper && identCase != kCaseLower) return;
    PgFoldAsciiLetters(text->data(), text->size(), charset, identCase == kCaseUpper);
}

// Copies text and its terminator into a field of n bytes. With n=4, "abc" fits, but "abcd" leaves
// the field empty and returns false.
bool ScNameSet(char *field, size_t n, std::string_view text) {
    if (n == 0) return false;
    if (text.size() >= n) {
        field[0] = '\0';
        return false;
    }
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
    return true;
}

// Rewrites text in place. A quoted name, or one with only a leading quote, loses its quotes and is
// folded by quotedCase; an unquoted name is folded by identCase. For example, with identCase lower
// and quotedCase upper, Emp becomes emp with no quotes.
int scs_p_IdentNormalize(char *text, size_t size, char quote, uint32_t quotedCase,
                         uint32_t identCase, int requote, unsigned charset) {
    // A null or empty name counts as success and is left untouched.
    if (text == nullptr || text[0] == '\0') return kErrNone;
    const std::string_view written(text);
    const bool quoted = IsQuoted(written, quote) || (quote != 0 && written.front() == quote);
    std::string name;
    if (quoted) {
        name = IsQuoted(written, quote) ? ScIdentUnquote(written, quote)
                                        : std::string(written.substr(1));
        ScIdentFold(&name, quotedCase, charset);
    } else {
        name = std::string(written);
        ScIdentFold(&name, identCase, charset);
    }
    // Folding already gives what the server reads for an unquoted name in these
    // pairings, so that the quotes add nothing; every other name keeps its quotes.
    const bool foldingSuffices = (identCase == kCaseSensitive && quotedCase != kCaseSensitive) ||
                                 (identCase == kCaseLower && quotedCase == kCaseUpper) ||
                                 (identCase == kCaseUpper && quotedCase == kCaseLower);
    std::string result;
    if (quote != 0 && requote && (quoted || !foldingSuffices))
        ScIdentQuote(&result, name, quote);
    else
        result = std::move(name);
    // The result plus its terminator must fit in size bytes; on failure, text keeps its original
    // content.
    if (result.size() >= size) return kErrGeneral;
    std::memcpy(text, result.c_str(), result.size() + 1);
    return kErrNone;
}

// Returns 1 when both names read to the same folded form. A null or empty name always gives 0. For
// example, with mixed case, Emp and EMP both fold to EMP and give 1.
int scs_p_IdentEqual(const char *a, const char *b, char quote, uint32_t quotedCase,
                     uint32_t identCase, unsigned charset) {
    if (a == nullptr || b == nullptr || *a == '\0' || *b == '\0') return 0;
    auto reading = [&](const char *text) {
        std::string_view t(text);
        if (quote != 0 && t.front() == quote) {
            std::string name = IsQuoted(t, quote) ? ScIdentUnquote(t, quote)
                                                  : std::string(t.substr(1));
            FoldForCompare(&name, quotedCase, charset);
            return name;
        }
        std::string name(t);
        FoldForCompare(&name, identCase, charset);
        return name;
    };
    return reading(a) == reading(b) ? 1 : 0;
}

// Returns 0 only when the lowered name contains rowid or rownum and the lowered DBMS name contains
// oracle; every other case, null included, gives 1.
int scs_p_MayQuoteName(const char *name, const char *dbmsName) {
    if (name == nullptr || dbmsName == nullptr) return 1;
    const std::string n = Lowered(name);
    const std::string d = Lowered(dbmsName);
    const bool pseudo = n.find("rowid") != std::string::npos || n.find("rownum") != std::string::npos;
    return pseudo && d.find("oracle") != std::string::npos ? 0 : 1;
}

// An alias wins, then owner.table, then the table alone, then the bare name: owner s, table t and
// column c give s.t.c.
std::string ScQualifiedColumn(const SCS_COLDESC &col) {
    std::string out;
    if (col.alias[0] != '\0') {
        out += col.alias;
        out += '.';
    } else if (col.owner[0] != '\0') {
        out += col.owner;
        out += '.';
        out += col.table;
        out += '.';
    } else if (col.table[0] != '\0') {
        out += col.table;
        out += '.';
    }
    out += col.name;
    return out;
}

std::string ScQualifiedName(uint32_t tableCount, const SCS_COLDESC &col) {
    return tableCount > 1 ? ScQualifiedColumn(col) : std::string(col.name);
}

// Null gives null; otherwise returns a fresh copy made by s_strdup, qualified only when more than
// one table is involved.
char *scs_p_QualifiedColName(uint32_t tableCount, const SCS_COLDESC *col) {
    if (col == nullptr) return nullptr;
    return s_strdup(ScQualifiedName(tableCount, *col).c_str());
}
