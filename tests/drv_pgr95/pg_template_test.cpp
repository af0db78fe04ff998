#include "drv_pgr95/pg_template.h"

#include "drv_pgr95/pg_escape_scan.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drv_pgr95/pg_escape_scan.h"

namespace {

// Template bytes, written as macros so that string concatenation keeps each \x
// escape to its own byte: ARG(n), IF(label, cond, n), ELIF(...), ELSE(label), END(label).
#define ARG(n) "\xFF\x01" n
#define IF(l, k, n) "\xFF\x02" l k n
#define ELIF(l, k, n) "\xFF\x03" l k n
#define ELSE(l) "\xFF\x04" l
#define END(l) "\xFF\x05" l
#define B1 "\x01"
#define B2 "\x02"
#define B3 "\x03"
#define B4 "\x04"
#define B5 "\x05"
#define B7 "\x07"
#define B9 "\x09"

// Expands tmpl with copies of args (nullopt stands for a null pointer); the copies
// are returned in *after so that in-place changes can be checked.
std::string Expand(const char *tmpl, const std::vector<std::optional<std::string>> &args,
                   int count, std::vector<std::optional<std::string>> *after = nullptr)
{
    std::vector<std::string> store;
    store.reserve(args.size());
    std::vector<char *> ptrs;
    for (const auto &a : args) {
        if (a) {
            store.push_back(*a);
            ptrs.push_back(store.back().data());
        } else {
            ptrs.push_back(nullptr);
        }
    }
    mpl_t pool;
    mpl_init(&pool);
    EXPECT_EQ(SqlTemplateExpand(&pool, tmpl, ptrs.empty() ? nullptr : ptrs.data(), count), 0);
    std::string out = mpl_finish(&pool);
    mpl_destroy(&pool);
    if (after) {
        after->clear();
        for (char *p : ptrs)
            after->push_back(p ? std::optional<std::string>(p) : std::nullopt);
    }
    return out;
}

using Args = std::vector<std::optional<std::string>>;

// A clause kept only when argument 1 is not empty.
const char kClause[] = "select x from t" IF(B1, B2, B1) " where n = '" ARG(B1) "'" END(B1) ";";

TEST(SqlTemplateExpand, ClauseKeptOrDropped)
{
    EXPECT_EQ(Expand(kClause, {"t1"}, 1), "select x from t where n = 't1';");
    for (const auto &empty : Args{"%", "", "   ", std::nullopt}) {
        SCOPED_TRACE(empty ? "'" + *empty + "'" : "null");
        EXPECT_EQ(Expand(kClause, {empty}, 1), "select x from t;");
    }
    EXPECT_EQ(Expand(kClause, {" %"}, 1), "select x from t where n = ' %';");
}

TEST(SqlTemplateExpand, Table)
{
    static const struct {
        const char *name;
        const char *tmpl;
        Args args;
        int count;
        const char *expected;
    } kCases[] = {
        {"plain bytes", "select 1", {}, 0, "select 1"},
        {"null argument inserts nothing", "[" ARG(B2) "]", {"a", std::nullopt}, 2, "[]"},
        {"argument above the count", "[" ARG(B5) "]", {"a", "b", "c"}, 3, "[NULL]"},
        {"no arguments at all", "[" ARG(B1) "]", {}, 0, "[NULL]"},
        {"if on an argument above the count sees an empty text",
         IF(B1, B1, B5) "empty" ELSE(B1) "set" END(B1), {"a", "b", "c"}, 3, "empty"},
        {"unknown condition is false", IF(B1, B9, B1) "x" ELSE(B1) "y" END(B1), {"a"}, 1, "y"},
        {"unknown operation drops two bytes", "a\xFF\x09" "b", {}, 0, "ab"},
        {"arguments are inserted whole", ARG(B1) "|" ARG(B1), {"it's"}, 1, "it's|it's"},
        // Nested blocks with distinct labels.
        {"nested: outer true, inner true",
         IF(B1, B2, B1) "a" IF(B2, B3, B2) "b" ELSE(B2) "c" END(B2) "d" END(B1) "e",
         {"x", "y_z"}, 2, "abde"},
        {"nested: outer true, inner false",
         IF(B1, B2, B1) "a" IF(B2, B3, B2) "b" ELSE(B2) "c" END(B2) "d" END(B1) "e",
         {"x", "yz"}, 2, "acde"},
        {"nested: outer false skips the inner block",
         IF(B1, B2, B1) "a" IF(B2, B3, B2) "b" ELSE(B2) "c" END(B2) "d" END(B1) "e",
         {"", "y_z"}, 2, "e"},
        // A skip passes markers of other labels.
        {"skip passes another label's end", IF(B1, B2, B1) "x" END(B2) "y" END(B1) "z", {""}, 1,
         "z"},
        // Truncated instructions at the end of the template.
        {"lone 0xFF at the end", "abc\xFF", {}, 0, "abc"},
        {"argument without its number", "abc\xFF\x01", {"a"}, 1, "abc"},
        {"if without its operands", "abc\xFF\x02\x01", {"a"}, 1, "abc"},
        {"false if whose block never ends", "a" IF(B1, B1, B1) "b", {"x"}, 1, "a"},
        {"else in the normal flow without an end", "a" IF(B1, B2, B1) "b" ELSE(B1) "c", {"x"}, 1,
         "ab"},
        {"else-if skipped to a missing end", IF(B1, B2, B1) "b" ELIF(B1, B2, B1) "c", {"x"}, 1, "b"},
        {"else-if truncated while skipping", IF(B1, B1, B1) "b\xFF\x03\x01\x02", {"x"}, 1, ""},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Expand(c.tmpl, c.args, c.count), c.expected);
    }
}

// An if, else-if, else chain takes exactly one branch: the first that holds, or the
// else.
TEST(SqlTemplateExpand, ElseIfChain)
{
    const char *tmpl = "<" IF(B7, B1, B1) "A" ELIF(B7, B3, B2) "B" ELIF(B7, B2, B2) "C" ELSE(B7)
                       "D" END(B7) ">";
    EXPECT_EQ(Expand(tmpl, {"", "a_b"}, 2), "<A>");
    EXPECT_EQ(Expand(tmpl, {"x", "a_b"}, 2), "<B>");
    EXPECT_EQ(Expand(tmpl, {"x", "ab"}, 2), "<C>");
    EXPECT_EQ(Expand(tmpl, {"x", ""}, 2), "<D>");
}

// Condition 3 on a name whose only underscore is escaped is false and removes the
// backslash from the argument itself; an unescaped wildcard leaves it unchanged.
TEST(SqlTemplateExpand, WildcardConditionUnescapesInPlace)
{
    const char *tmpl = IF(B1, B3, B1) "like '" ARG(B1) "'" ELSE(B1) "= '" ARG(B1) "'" END(B1);
    Args after;
    EXPECT_EQ(Expand(tmpl, {"my\\_tab"}, 1, &after), "= 'my_tab'");
    EXPECT_EQ(after[0], "my_tab");
    EXPECT_EQ(Expand(tmpl, {"my_t\\_ab"}, 1, &after), "like 'my_t\\_ab'");
    EXPECT_EQ(after[0], "my_t\\_ab");
    // Condition 4 has the same effect on the text.
    Expand(IF(B1, B4, B1) END(B1), {"a\\%b\\c"}, 1, &after);
    EXPECT_EQ(after[0], "a%b\\c");
}

// Text from outside goes into a template escaped: every byte comes back, a 0xFF
// followed by what looks like an instruction included, also inside a block that is
// skipped or kept.
TEST(SqlTemplateExpand, EscapedTextComesBackByteForByte)
{
    const std::string outside = "a" "\xFF\x01\x01" "b" "\xFF\x05\x01" "c" "\xFF\xFF\xFF";
    for (const char *cond : {B1, B2}) {  // empty / not empty: skipped / kept
        SCOPED_TRACE(cond[0]);
        mpl_t tmpl;
        mpl_init(&tmpl);
        const std::string open = std::string("\xFF\x02\x01") + cond + B1;
        mpl_grow(&tmpl, open.data(), open.size());
        SqlTemplateAppendText(&tmpl, outside.data(), outside.size());
        const std::string close = END(B1) ARG(B1);
        mpl_grow(&tmpl, close.c_str(), close.size() + 1);
        std::string out = Expand(mpl_finish(&tmpl), {std::string("x")}, 1);
        mpl_destroy(&tmpl);
        EXPECT_EQ(out, cond[0] == 1 ? "x" : outside + "x");
    }
}

TEST(Pattern, IsEmpty)
{
    EXPECT_EQ(PatternIsEmpty(nullptr), 1);
    EXPECT_EQ(PatternIsEmpty(""), 1);
    EXPECT_EQ(PatternIsEmpty("%"), 1);
    EXPECT_EQ(PatternIsEmpty(" \t "), 1);
    EXPECT_EQ(PatternIsEmpty(" %"), 0);
    EXPECT_EQ(PatternIsEmpty("%%"), 0);
    EXPECT_EQ(PatternIsEmpty("a"), 0);
    EXPECT_EQ(PatternIsEmpty("\xc2\xa0"), 0); // a non-breaking space is not blank
}

TEST(Pattern, HasWildcard)
{
    static const struct {
        const char *text;
        int result;
        const char *after;
        unsigned charset = 0;  // the client charset's scan bits
    } kCases[] = {
        {"abc", 0, "abc"},
        {"a_c", 1, "a_c"},
        {"%", 1, "%"},
        {"_\\_", 1, "_\\_"},
        {"a\\_c", 0, "a_c"},
        {"a\\%c\\\\d", 0, "a%c\\\\d"},
        {"a\\bc", 0, "a\\bc"},
        {"", 0, ""},
        // Per character: in SJIS the second byte of 0x955C is no backslash, so the '_'
        // after it is a wildcard; read per byte (UTF-8 has no such character) it is one.
        {"qv\x95\x5c_k", 1, "qv\x95\x5c_k", kScanSjis},
        {"qv\x95\x5c\\_k", 0, "qv\x95\x5c_k", kScanSjis},
        {"qv\x95\x5c_k", 0, "qv\x95_k"},
        // SHIFT_JIS_2004's 0x815F is a backslash to the server; SJIS's is a character.
        {"a\x81\x5f_", 0, "a_", kScanShiftJis2004},
        {"a\x81\x5f_", 1, "a\x81\x5f_", kScanSjis},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        std::string s = c.text;
        EXPECT_EQ(PatternHasWildcard(s.data(), c.charset), c.result);
        EXPECT_STREQ(s.c_str(), c.after);
    }
    EXPECT_EQ(PatternHasWildcard(nullptr), 0);
}

// In a code page whose characters may end in a backslash byte, that byte is no escape:
// SJIS 0x835C is one character, and the '_' after it is a wildcard.
TEST(Pattern, HasWildcardPerCharacter)
{
    static const struct {
        const char *text;
        unsigned charset;
        int result;
        const char *after;
    } kCases[] = {
        {"\x83\x5c_k", kScanSjis, 1, "\x83\x5c_k"},
        {"\x83\x5c%", kScanSjis, 1, "\x83\x5c%"},
        {"\x83\x5c\\_k", kScanSjis, 0, "\x83\x5c_k"},
        {"\xa5\x5c\\%", kScanDoubleByte, 0, "\xa5\x5c%"},
        {"\x81\x5f_", kScanShiftJis2004, 0, "_"},
        {"\x83\x5c_k", 0, 0, "\x83_k"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        std::string s = c.text;
        EXPECT_EQ(PatternHasWildcard(s.data(), c.charset), c.result);
        EXPECT_EQ(s.c_str(), std::string(c.after));
    }
}

// A search pattern matched in memory (SQLProcedureColumns' column name): '_' one
// character, '%' any run, a backslash takes what follows as itself; per character of
// the charset (or of UTF-8), so a multibyte character is one '_' and its later byte
// no wildcard.
TEST(Pattern, Matches)
{
    static const struct {
        const char *pattern, *name;
        unsigned charset;
        bool matches;
        bool utf8 = false;  // the names are UTF-8
    } kCases[] = {
        {"a", "a", 0, true},        {"a", "ab", 0, false},       {"a%", "ab", 0, true},
        {"%b", "ab", 0, true},      {"%", "", 0, true},          {"_", "", 0, false},
        {"a_", "ab", 0, true},      {"a\\_", "ab", 0, false},    {"a\\_", "a_", 0, true},
        {"A", "a", 0, false},       {"%a%b%", "xaybz", 0, true}, {"%a%b", "xaybz", 0, false},
        {"a%%", "a", 0, true},      {"zz", "a", 0, false},
        {"_", "\x83\x5f", kScanSjis, true},           // one character
        {"\x83\x5f", "\x83\x5f", kScanSjis, true},
        {"\x83\x5c_", "\x83\x5cx", kScanSjis, true},  // 0x5C ends the character: no escape
        {"\x83\x5c_", "\x83\x5c", kScanSjis, false},
        {"\x81\x5f_", "_", kScanShiftJis2004, true},     // 0x815F is a backslash to the server
        {"\x81\x5f_", "x", kScanShiftJis2004, false},
        {"_", "\xc3\xa9", 0, true, true},              // one UTF-8 character
        {"a_b", "a\xe2\x82\xac" "b", 0, true, true},
        {"_", "\xc3\xa9", 0, false},                   // two characters of a single-byte charset
        {"\xc3%", "\xc3\xa9", 0, false, true},         // no match inside a character
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(PatternMatches(c.pattern, c.name, c.charset, c.utf8), c.matches);
    }
}

} // namespace
