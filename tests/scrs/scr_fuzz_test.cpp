// Random input for the SQL analyser, bounded and seeded so that a failure repeats:
// under the sanitizers nothing crashes, leaks or hangs, every accepted statement
// rebuilds, and a rebuilt text parses again to the same text.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "scr_test_util.h"

namespace {

// Pieces of statements: keywords, names, operators, literals, escapes and comments,
// and pieces that open something without closing it.
const char *const kPieces[] = {
    "SELECT", "UPDATE", "DELETE", "INSERT", "INTO", "VALUES", "FROM", "WHERE", "AND", "OR",
    "NOT", "IN", "LIKE", "ESCAPE '!'", "BETWEEN", "IS", "NULL", "EXISTS", "GROUP BY",
    "ORDER BY", "HAVING", "UNION", "ALL", "DISTINCT", "TOP", "PERCENT", "WITH TIES", "AS",
    "ASC", "DESC", "SET", "CURRENT OF", "CASE", "WHEN", "THEN", "ELSE", "END", "USER",
    "LEFT OUTER JOIN", "INNER JOIN", "JOIN", "ON", "COUNT", "SUM", "a", "b", "t", "u",
    "\"Q x\"", "`b q`", "@v", "n@1", "t.a", "s.t", "a..t", "x:t", "(", ")", ",", "*", "+", "-",
    "/", ".", ":", "@", "?", "=", "<>", "!=", "<", ">=", "||", "*=", "::", "~~", "%", "@>", "|",
    "1", "-1.5", ".5e3", "0x1f", "'x'", "'it''s'", "E'a\\'b'", "$$q$$", "$t$x$t$", "'", "\"",
    "$$", "E'", "{", "}", "{fn", "{oj", "{d '2001-01-01'}", "{t '12:00:00'}",
    "--(* vendor(Microsoft), product(ODBC)", "*)--", "-- c\n", "/* c */", "/*", "*/", "\n",
    "\t", ";", "\\", "[", "]", "#", "\x01", "\xff", "\xc3\xa9",
};

void Check(const std::string &sql)
{
    auto p = scrtest::Parse(sql);
    ASSERT_TRUE(p.result == 0 || p.result == 1 || p.result == 2) << sql;
    if (p.result != 0) {
        ASSERT_EQ(p.tree, nullptr) << sql;
        ASSERT_FALSE(p.message.empty()) << sql;
        return;
    }
    ASSERT_NE(p.tree, nullptr) << sql;
    if (p.Kind() == kScrOtherStatement || p.Kind() == kScrBraceStatement)
        return;
    auto again = scrtest::Parse(p.text);
    ASSERT_EQ(again.result, 0) << sql << "\nrebuilt: " << p.text << "\n" << again.message;
    ASSERT_EQ(again.text, p.text) << sql;
}

TEST(ScrFuzz, RandomPiecesOfStatements)
{
    std::mt19937 rng(20261212);
    std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
    std::uniform_int_distribution<int> length(1, 30);
    std::uniform_int_distribution<int> gap(0, 3);
    for (int i = 0; i < 20000; i++) {
        // Most start as an analysable statement, so that the grammar is reached.
        std::string sql = i % 4 ? "SELECT " : "";
        for (int n = length(rng); n > 0; n--) {
            sql += kPieces[piece(rng)];
            if (gap(rng))
                sql += ' ';
        }
        Check(sql);
        if (HasFatalFailure())
            return;
    }
}

TEST(ScrFuzz, RandomBytes)
{
    std::mt19937 rng(1212);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 200);
    for (int i = 0; i < 5000; i++) {
        std::string sql = i % 2 ? "SELECT a FROM t WHERE " : "";
        for (int n = length(rng); n > 0; n--)
            sql += static_cast<char>(byte(rng));
        Check(sql);
        if (HasFatalFailure())
            return;
    }
}

}  // namespace
