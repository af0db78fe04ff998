#include "drv_pgr95/pg_escape_scan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drv_pgr95/pg_escape_fn.h"

namespace {

// Runs as PostgreSQL's lexer sees them: where each starts, where it ends, and
// whether it was closed before the end of the text.
TEST(PgScanRun, Table)
{
    static const struct {
        const char *text;
        size_t pos;
        unsigned flags;
        PgRunKind kind;
        size_t end;
        bool closed;
    } kCases[] = {
        {"'a''b' x", 0, 0, PgRunKind::kString, 6, true},
        {"'a\\' x", 0, 0, PgRunKind::kString, 4, true},
        {"'a\\' x'", 0, kScanBackslashSingle, PgRunKind::kString, 7, true},
        {"'open", 0, 0, PgRunKind::kString, 5, false},
        {"E'a\\'b' x", 0, 0, PgRunKind::kEscapeString, 7, true},
        {"e'\\\\' x", 0, 0, PgRunKind::kEscapeString, 5, true},
        {"x E'a'", 2, 0, PgRunKind::kEscapeString, 6, true},
        // A literal continued after a line break keeps the escape string's rule.
        {"E'a'\n'b\\' ? ' x", 0, 0, PgRunKind::kEscapeString, 13, true},
        {"E'a' -- c\r\n\t'\\'' x", 0, 0, PgRunKind::kEscapeString, 16, true},
        {"E'a'\n'b'\n'\\'' x", 0, 0, PgRunKind::kEscapeString, 13, true},
        {"E'a' 'b\\' x", 0, 0, PgRunKind::kEscapeString, 4, true},
        {"E'a'\n'b\\'", 0, 0, PgRunKind::kEscapeString, 9, false},
        {"\"a\"\"b\" x", 0, 0, PgRunKind::kIdentifier, 6, true},
        {"\"a\\\"b\"", 0, kScanBackslashDouble, PgRunKind::kIdentifier, 6, true},
        {"$$a'b$$ x", 0, 0, PgRunKind::kDollar, 7, true},
        {"$t1$ $$ $t1$", 0, 0, PgRunKind::kDollar, 12, true},
        {"$t$ no end $u$", 0, 0, PgRunKind::kDollar, 14, false},
        {"-- c\nx", 0, 0, PgRunKind::kLineComment, 4, true},
        {"-- c\rx", 0, 0, PgRunKind::kLineComment, 4, true},
        {"-- c", 0, 0, PgRunKind::kLineComment, 4, false},
        {"/* a /* b */ c */ x", 0, 0, PgRunKind::kBlockComment, 17, true},
        {"/* a /* b */ x", 0, 0, PgRunKind::kBlockComment, 14, false},
        {"/*/ x */", 0, 0, PgRunKind::kBlockComment, 8, true},
        // Client charsets whose characters may end in an ASCII byte: a '\\' there is
        // no escape ("\x83\x5c" is one SJIS character, "\x95\x5c" one BIG5 one).
        {"'\x83\x5c' x'", 0, kScanBackslashSingle | kScanSjis, PgRunKind::kString, 4, true},
        {"E'\x83\x5c' x'", 0, kScanSjis, PgRunKind::kEscapeString, 5, true},
        {"E'\\\x83\x5c' x'", 0, kScanSjis, PgRunKind::kEscapeString, 6, true},
        {"E'\xb1\x5c' x'", 0, kScanSjis, PgRunKind::kEscapeString, 8, true},  // 0xB1 is one byte
        {"E'\x95\x5c' x'", 0, kScanDoubleByte, PgRunKind::kEscapeString, 5, true},
        // SHIFT_JIS_2004's 0x815F is a backslash to the server.
        {"'\x81\x5f' x'", 0, kScanBackslashSingle | kScanShiftJis2004, PgRunKind::kString, 7, true},
        {"'\x81\x5f' x'", 0, kScanBackslashSingle | kScanSjis, PgRunKind::kString, 4, true},
        {"E'\x81\x5c' x'", 0, kScanGb18030, PgRunKind::kEscapeString, 5, true},
        {"\"\x83\x5c\" x\"", 0, kScanBackslashDouble | kScanSjis, PgRunKind::kIdentifier, 4, true},
        {"$\x83\x5c$ a $\x83\x5c$ x", 0, kScanSjis, PgRunKind::kDollar, 11, true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        PgRun run{};
        ASSERT_TRUE(PgScanRun(c.text, c.pos, c.flags, &run));
        EXPECT_EQ(run.kind, c.kind);
        EXPECT_EQ(run.begin, c.pos);
        EXPECT_EQ(run.end, c.end);
        EXPECT_EQ(run.closed, c.closed);
    }
}

TEST(PgScanRun, NotARun)
{
    static const struct {
        const char *text;
        size_t pos;
    } kCases[] = {
        {"xE'a'", 1},   // E continues an identifier
        {"E x", 0},
        {"a$b$", 1},    // $ inside an identifier
        {"$1", 0},      // positional parameter, not a tag
        {"$a b$", 0},   // a tag has no blank
        {"- -", 0},
        {"/ *", 0},
        {"x", 0},
        {"", 0},
        {"'a'", 3},     // past the end
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        PgRun run{};
        EXPECT_FALSE(PgScanRun(c.text, c.pos, 0, &run));
    }
}

TEST(PgScanHelpers, MatchParenSkipsRunsAndNests)
{
    std::string_view t = "f(a, (b), ')', \")\", /* ) */ c) d";
    EXPECT_EQ(PgMatchParen(t, 1, 0), t.find(") d"));
    EXPECT_EQ(PgMatchParen("f(a", 1, 0), 3u);
}

TEST(PgScanHelpers, WordsAndBlanks)
{
    EXPECT_TRUE(PgWordAt("select a", 0, "SELECT"));
    EXPECT_TRUE(PgWordAt("(select)", 1, "select"));
    EXPECT_FALSE(PgWordAt("selected", 0, "select"));
    EXPECT_FALSE(PgWordAt("xselect", 1, "select"));
    EXPECT_FALSE(PgWordAt("select_1", 0, "select"));
    EXPECT_FALSE(PgWordAt("sel", 0, "select"));
    // Blanks are ASCII only: a non-breaking space (UTF-8 C2 A0) is not one.
    EXPECT_EQ(PgSkipBlanks(" \t\r\n\v\fx", 0), 6u);
    EXPECT_EQ(PgSkipBlanks("\xc2\xa0x", 0), 0u);
    EXPECT_EQ(PgTrim("  a b \n"), "a b");
    EXPECT_EQ(PgFindNoCase("a left OUTER join b", "LEFT OUTER JOIN"), 2u);
    EXPECT_EQ(PgFindOutsideRuns("'(' (", 0, '(', 0), 4u);
}

// The function tables are searched by binary search: they must stay sorted.
// The statements the server will answer for a query: text with nothing to scan and
// text whose ';' sit inside quotes, comments and dollar quotes count alike.
// Outside runs too: a ';', '?' or '(' that ends a character is no such token, and an E
// after a character ending in '\\' continues an identifier.
TEST(PgScanHelpers, MultibyteCharactersAreWhole)
{
    EXPECT_EQ(PgCountStatements("select \x83\x3b; select 1", kScanJohab), 2);
    EXPECT_EQ(PgCountStatements("select \x8a\x3b", kScanJohab), 1);
    EXPECT_EQ(PgFindOutsideRuns("a\x8a\x3f ?", 0, '?', kScanJohab), 4u);
    // A word or an '=' is found only where a character begins (SJIS 0x834C, JOHAB 0x8A3D).
    EXPECT_EQ(PgFindNoCase("a\x83LEFT OUTER JOIN b", "left outer join ", kScanSjis), std::string_view::npos);
    EXPECT_EQ(PgFindNoCase("a\x83LEFT OUTER JOIN b", "left outer join ", 0), 2u);
    EXPECT_EQ(PgFindNoCase("\x8a\x3dx=y", "=", kScanJohab), 3u);
    PgRun run{};
    EXPECT_FALSE(PgScanRun("\x83\x5c" "E'a'", 2, kScanSjis, &run));
    EXPECT_TRUE(PgScanRun("\x83\x5c" "E'a'", 2, 0, &run));
    EXPECT_EQ(PgScanCharsetOf("sjis"), unsigned{kScanSjis});
    EXPECT_EQ(PgScanCharsetOf("SHIFT_JIS_2004"), unsigned{kScanShiftJis2004});
    EXPECT_EQ(PgScanCharsetOf("GB18030"), unsigned{kScanGb18030});
    EXPECT_EQ(PgScanCharsetOf("UNICODE"), 0u);
    EXPECT_EQ(PgScanCharsetOf(nullptr), 0u);
}

TEST(PgScanHelpers, CountStatements)
{
    static const struct {
        const char *text;
        unsigned flags;
        int count;
    } kCases[] = {
        {"select 1", 0, 1},
        {"", 0, 0},
        {" \t\r\n", 0, 0},
        {"select 1; select 2", 0, 2},
        {"select 1;", 0, 1},
        {";;", 0, 0},
        {"select ';'", 0, 1},
        {"select \"a;b\" from t", 0, 1},
        {"select 1 -- ; select 2", 0, 1},
        {"select 1 /* ; */; select 2", 0, 2},
        {"select $$;$$; select 2", 0, 2},
        {"select 'a\\'; select 2", 0, 2},
        {"select 'a\\'; select 2", kScanBackslashSingle, 1},
        {"select e'a\\'; select 2'", 0, 1},
        {"-- only a comment", 0, 0},
        {"select 1 - 2", 0, 1},
        {"select 1\nfrom t", 0, 1},
        {"select ? from t", 0, 1},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(PgCountStatements(c.text, c.flags), c.count) << c.text << " " << c.flags;
}

// The statements that act on the block beyond their command tags, in the server's
// spellings, with comments between the words: those that leave a block open although
// their tag ends one (rolling back to a savepoint, ending the block AND CHAIN), and
// those that end the block when the server refuses them (COMMIT, END and PREPARE
// TRANSACTION as whole statements; a ROLLBACK is refused only when the query does not
// parse, and then nothing ran).  Text that only holds the words is none of them.
TEST(PgScanHelpers, BlockStatements)
{
    constexpr uint8_t K = kPgBlockKept, R = kPgBlockEndsRefused;
    static const struct {
        const char *text;
        std::vector<PgBlockStatement> acting;
    } kCases[] = {
        {"rollback to savepoint s", {{0, K}}},
        {"  ROLLBACK TO s", {{0, K}}},
        {"rollback work to s", {{0, K}}},
        {"Rollback Transaction To Savepoint s", {{0, K}}},
        {"/* undo */ rollback -- the insert\n to s", {{0, K}}},
        {"rollback/**/to s", {{0, K}}},
        {"begin; savepoint s; rollback to s; rollback", {{2, K}}},
        {"rollback to a; select 1; ;rollback to b", {{0, K}, {2, K}}},
        {"rollback", {}},
        {"rollback work", {}},
        {"abort", {}},
        {"rollback and chain", {{0, K}}},
        {"commit and chain", {{0, K | R}}},
        {"COMMIT WORK AND CHAIN", {{0, K | R}}},
        {"end transaction/* x */and\n chain", {{0, K | R}}},
        {"abort and chain", {{0, K}}},
        {"begin; commit and chain; commit", {{1, K | R}, {2, R}}},
        {"commit and no chain", {{0, R}}},
        {"commit", {{0, R}}},
        {"commit /* c */", {{0, R}}},
        {"COMMIT WORK;", {{0, R}}},
        {"end", {{0, R}}},
        {"End Transaction -- done", {{0, R}}},
        {"insert into t values (1); commit; insert into t values (2)", {{1, R}}},
        {"prepare transaction 'x'", {{0, R}}},
        {"PREPARE /* 2pc */ TRANSACTION E'x\\'y' ;", {{0, R}}},
        {"prepare transaction $$x$$", {{0, R}}},
        {"commit and chain foo", {{0, K}}},
        {"commit and chains", {}},
        {"commit to s", {}},
        {"commit foo", {}},
        {"commit prepared 'x'", {}},
        {"rollback prepared 'x'", {}},
        {"prepare transaction", {}},
        {"prepare transaction 'x' y", {}},
        {"prepare p as select 1", {}},
        {"endless and chain", {}},
        {"rollback tox", {}},
        {"rollbackto s", {}},
        {"select 'rollback to s'", {}},
        {"select 1; select 'x; rollback to s'", {}},
        {"\"rollback\" to s", {}},
        {"\"commit\"", {}},
    };
    for (const auto &c : kCases) {
        std::vector<PgBlockStatement> found;
        PgCountStatements(c.text, 0, &found);
        EXPECT_TRUE(found == c.acting) << c.text;
    }
}

TEST(PgEscapeFnTables, SortedAndFound)
{
    auto fns = PgScalarFunctionTable();
    for (size_t i = 1; i < fns.size(); ++i)
        EXPECT_LT(PgCompareNoCase(fns[i - 1].name, fns[i].name), 0) << fns[i].name;
    for (const PgScalarFunction &f : fns)
        EXPECT_EQ(PgScalarFunctionFind(f.name), &f);
    auto types = PgConvertTypeTable();
    for (size_t i = 1; i < types.size(); ++i)
        EXPECT_LT(PgCompareNoCase(types[i - 1].name, types[i].name), 0) << types[i].name;
    for (const PgConvertType &t : types)
        EXPECT_EQ(PgConvertTypeFind(t.name), &t);
    EXPECT_EQ(fns.size(), 63u);
    EXPECT_EQ(types.size(), 22u);
    EXPECT_NE(PgScalarFunctionFind("UCase"), nullptr);
    EXPECT_EQ(PgScalarFunctionFind("ucasex"), nullptr);
    EXPECT_EQ(PgConvertTypeFind("SQL_GEOMETRY"), nullptr);
}

} // namespace
