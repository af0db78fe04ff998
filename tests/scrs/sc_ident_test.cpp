// The identifier rules of the cursor layer: every name it writes into SQL is quoted
// with embedded quotes doubled, a name given to the catalog matches that name only,
// and names fold as the server folds them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "drv_pgr95/backend_iface.h"
#include "drv_pgr95/pg_escape_scan.h"
#include "util/error_code.h"
#include "scrs/sc_desc.h"
#include "util/utalloc.h"

namespace {

TEST(ScIdent, QuotingDoublesEmbeddedQuotesAndUnquotingUndoesIt) {
    static const struct {
        const char *name, *quoted;
    } kCases[] = {
        {"plain", "\"plain\""},
        {"Mixed\"Quote", "\"Mixed\"\"Quote\""},
        {"\"", "\"\"\"\""},
        {"a\"\"b", "\"a\"\"\"\"b\""},
        {"x\"; DROP TABLE t; --", "\"x\"\"; DROP TABLE t; --\""},
        {"", "\"\""},
    };
    for (const auto &c : kCases) {
        EXPECT_EQ(ScIdentQuoted(c.name, '"'), c.quoted) << c.name;
        EXPECT_EQ(ScIdentUnquote(c.quoted, '"'), c.name) << c.quoted;
    }
    EXPECT_EQ(ScIdentUnquote("unquoted", '"'), "unquoted");
    EXPECT_EQ(ScIdentQuoted("a\"b", 0), "a\"b");
}

// The catalog reads a text without unescaped wildcards as a name compared with =:
// escaping every wildcard makes "my_table" match my_table alone, never myXtable.
TEST(ScIdent, CatalogPatternsEscapeEveryWildcard) {
    static const struct {
        const char *written, *pattern;
    } kCases[] = {
        {"my_table", "my\\_table"},
        {"\"100%\"", "100\\%"},
        {"\"a\\_b\"", "a\\\\_b"},
        {"\"Mixed\"\"Quote\"", "Mixed\"Quote"},
        {"", ""},
    };
    for (const auto &c : kCases) EXPECT_EQ(ScCatalogPattern(c.written, '"'), c.pattern) << c.written;
}

// In a client charset whose characters may end in an ASCII byte, a name is read per
// character: SJIS 0x835F and 0x8341 are characters, not a wildcard or a letter after
// 0x83, so the pattern escapes and the folding leave them.
TEST(ScIdent, NamesAreReadPerCharacterOfTheClientCharset) {
    EXPECT_EQ(ScCatalogPattern("t\x83\x5f_a", '"', kScanSjis), "t\x83\x5f\\_a");
    EXPECT_EQ(ScCatalogPattern("t\x83\x5f", '"'), "t\x83\\\x5f");  // per byte
    std::string name = "T\x83\x41" "B";
    ScIdentFold(&name, 2, kScanSjis);
    EXPECT_EQ(name, "t\x83\x41" "b");
    EXPECT_EQ(scs_p_IdentEqual("\x83\x41", "\x83\x61", '"', 3, 2, kScanSjis), 0);
    char text[16] = "\x83\x41";
    ASSERT_EQ(scs_p_IdentNormalize(text, sizeof text, '"', 3, 2, 0, kScanSjis), kErrNone);
    EXPECT_STREQ(text, "\x83\x41");
}

// PostgreSQL's reading: identifier case 2 (lower) and quoted-identifier case 3
// (sensitive).  Unquoted names fold to lower case, ASCII letters only.
TEST(ScIdent, NamesFoldAndCompareAsTheServerReadsThem) {
    static const struct {
        const char *a, *b;
        int equal;
    } kCases[] = {
        {"MyTable", "mytable", 1},
        {"MyTable", "\"mytable\"", 1},
        {"\"MyTable\"", "mytable", 0},
        {"\"MyTable\"", "\"MyTable\"", 1},
        {"\"Mixed\"\"Quote\"", "\"Mixed\"\"Quote\"", 1},
        {"\xC3\x89t\xC3\xA9", "\"\xC3\x89t\xC3\xA9\"", 1},  // non-ASCII letters keep their case
        {"\xC3\x89T\xC3\xA9", "\"\xC3\x89t\xC3\xA9\"", 1},
        {"\xC3\x89t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\"", 0},
        {"", "", 0},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(scs_p_IdentEqual(c.a, c.b, '"', 3, 2), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(scs_p_IdentEqual(nullptr, "a", '"', 3, 2), 0);
}

TEST(ScIdent, NormalisationRequotesWithDoubledQuotes) {
    static const struct {
        const char *in, *out;
        uint32_t identCase, quotedCase;
        int requote;
    } kCases[] = {
        {"MyCol", "\"mycol\"", 2, 3, 1},
        {"\"My\"\"Col\"", "\"My\"\"Col\"", 2, 3, 1},
        {"MyCol", "mycol", 2, 3, 0},
        {"\"My\"\"Col\"", "My\"Col", 2, 3, 0},
        {"MyCol", "MYCOL", 1, 2, 1},  // folding is the server's reading: no quotes needed
        {"", "", 2, 3, 1},
    };
    for (const auto &c : kCases) {
        char text[kScsNameMax + 1];
        std::snprintf(text, sizeof text, "%s", c.in);
        ASSERT_EQ(scs_p_IdentNormalize(text, sizeof text, '"', c.quotedCase, c.identCase, c.requote),
                  kErrNone);
        EXPECT_STREQ(text, c.out) << c.in;
    }
    char small[5] = "abcd";  // requoted it needs 7 bytes: refused, left as it was
    EXPECT_EQ(scs_p_IdentNormalize(small, sizeof small, '"', 3, 2, 1), kErrGeneral);
    EXPECT_STREQ(small, "abcd");
}

TEST(ScIdent, PseudoColumnsStayUnquotedOnlyUnderOracle) {
    EXPECT_EQ(scs_p_MayQuoteName("ROWID", "Oracle8"), 0);
    EXPECT_EQ(scs_p_MayQuoteName("x_rownum", "my ORACLE"), 0);
    EXPECT_EQ(scs_p_MayQuoteName("rowid", "PostgreSQL"), 1);
    EXPECT_EQ(scs_p_MayQuoteName("id", "Oracle"), 1);
}

TEST(ScIdent, ColumnsAreQualifiedOnlyOverSeveralTables) {
    SCS_COLDESC c{};
    ScNameSet(c.name, "\"k\"");
    ScNameSet(c.table, "\"t\"");
    ScNameSet(c.owner, "\"s\"");
    EXPECT_EQ(ScQualifiedName(1, c), "\"k\"");
    EXPECT_EQ(ScQualifiedName(2, c), "\"s\".\"t\".\"k\"");
    c.owner[0] = '\0';
    EXPECT_EQ(ScQualifiedName(2, c), "\"t\".\"k\"");
    ScNameSet(c.alias, "x");
    char *text = scs_p_QualifiedColName(2, &c);
    EXPECT_STREQ(text, "x.\"k\"");
    s_free(text);
}

TEST(ScIdent, ParameterDescriptionsTakeTheColumnsTypes) {
    // INTEGER, TIME and TIMESTAMP go as VARCHAR (12: no cast), since their casts name
    // int4, time and timestamp while oid, timetz and timestamptz columns report them too.
    static const struct {
        int16_t sqlType;
        int32_t cType;
        int16_t sentAs;
    } kCases[] = {{4, 4, 12},  {93, 93, 12}, {92, 92, 12}, {11, 11, 12}, {10, 10, 12},
                  {-7, -7, -7}, {5, 5, 5},    {-5, 1, -5},  {91, 91, 91}, {8, 8, 8},
                  {6, 8, 6},    {-9, -8, -9}, {-3, -2, -3}, {12, 1, 12},  {2, 1, 2}};
    for (const auto &c : kCases) {
        SCS_COLDESC col{};
        col.sql_type = c.sqlType;
        col.size = 10;
        col.digits = 2;
        ParamTypeDesc d{};
        scs_p_ParamDescFromCol(&col, &d);
        EXPECT_EQ(d.derivedType, c.cType) << c.sqlType;
        EXPECT_EQ(d.sqlType, static_cast<uint32_t>(c.sentAs)) << c.sqlType;
        EXPECT_EQ(d.columnSize, 10u);
        EXPECT_EQ(d.direction, 1);
    }
}

}  // namespace
