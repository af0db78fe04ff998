// Random input for the SQL analyser, bounded and seeded so that a failure repeats:
// under the sanitizers nothing crashes, leaks or hangs, every accepted statement
// rebuilds, and a rebuilt text parses again to the same text.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "scr_gram.hpp"
#include "scr_test_util.h"
#include "scrs/scr_param_desc.h"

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

// The tokens of a text, with the vendor escape's opener and closer taken as the
// braces they are rebuilt as.
std::vector<ScrToken> Tokens(const std::string &sql)
{
    std::vector<ScrToken> tokens;
    std::string message;
    EXPECT_EQ(SCR_ScanText(sql, &tokens, &message), kScrParseOk) << sql << ": " << message;
    for (ScrToken &t : tokens) {
        if (t.code == TK_VENDOROPEN)
            t.code = TK_LBRACE;
        if (t.code == TK_VENDORCLOSE)
            t.code = TK_RBRACE;
    }
    return tokens;
}

// A keyword keeps its text (it may be a name), which the rebuilt text writes in
// capitals where it is a keyword: the case of a bare word is shown folded, as the
// server reads it.
std::string Show(const std::vector<ScrToken> &tokens)
{
    std::string out;
    for (const ScrToken &t : tokens) {
        std::string text = t.text;
        bool word = t.code != TK_NAME && !text.empty();
        for (char c : text)
            word = word && std::isalpha(static_cast<unsigned char>(c));
        for (char &c : text)
            c = word ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        out += std::to_string(t.code) + (text.empty() ? "" : "(" + text + ")") + " ";
    }
    return out;
}

// Every analysis of the text runs to an answer: the flags and lists of the statement,
// each rewrite on a fresh analysis, and the probes, which are each one SELECT ending
// in " WHERE false ".
void Analyse(const std::string &sql)
{
    SCR_STMT s;
    SCR_Init(&s);
    if (SCR_AnalyseSQL(&s, sql.c_str(), 0, 1) == 0) {
        for (size_t size : {sizeof(SCR_TBLDESC), sizeof(SCS_COLDESC), sizeof(SCS_SORTDESC)}) {
            SCR_ARRAY *list = SCR_ArrayNew(size);
            if (size == sizeof(SCR_TBLDESC))
                SCR_TablesGet(&s, list, 1);
            else if (size == sizeof(SCS_COLDESC))
                SCR_SelectItemsGet(&s, list);
            else
                SCR_OrderByKeysGet(&s, list);
            SCR_ArrayFree(&list, size == sizeof(SCR_TBLDESC) ? SCR_TblDescFree : nullptr);
        }
        for (int (*rewrite)(SCR_STMT *) : {SCR_OrderByReverse, SCR_SelListMark, SCR_WhereMark,
                                           SCR_OrderByMark}) {
            SCR_STMT r;
            SCR_Init(&r);
            if (SCR_AnalyseSQL(&r, sql.c_str(), 1, 0) == 0)
                rewrite(&r);
            SCR_Free(&r);
        }
    }
    SCR_Free(&s);
    SCR_DESCSTMT d;
    SCR_DescAnalysisInit(&d, "NULL");
    SCR_AnalyseParamSQL(&d, sql.c_str());
    for (int32_t i = 0; i < d.probe_count; i++) {
        std::string probe = d.probes[i];
        ASSERT_EQ(probe.rfind("SELECT ", 0), 0u) << sql << "\nprobe: " << probe;
        ASSERT_TRUE(probe.size() > 13 && probe.compare(probe.size() - 13, 13, " WHERE false ") == 0)
            << sql << "\nprobe: " << probe;
    }
    SCR_DescAnalysisFree(&d);
}

// An accepted statement rebuilds to a text of the same tokens, which parses again to
// the same text.
void Check(const std::string &sql)
{
    // Every other input is analysed too (each analysis parses the text six times).
    static unsigned calls = 0;
    if (calls++ % 2 == 0)
        Analyse(sql);
    if (::testing::Test::HasFatalFailure())
        return;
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
    ASSERT_EQ(Show(Tokens(p.text)), Show(Tokens(sql))) << sql << "\nrebuilt: " << p.text;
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

// Statements of the dialect built at random, with random white space and comments
// between their words, so that most reach the end of the grammar.
class StatementMaker {
public:
    explicit StatementMaker(unsigned seed) : rng_(seed) {}

    std::string Statement()
    {
        switch (Pick(5)) {
        case 0:
            return W("UPDATE") + Table() + W("SET") + "a = " + Expr(2) + ", b = " + W("NULL") + Where();
        case 1:
            return W("DELETE") + W("FROM") + Table() + Where();
        case 2:
            return W("INSERT") + W("INTO") + "t (a, b) " + W("VALUES") + "(" + Literal() + ", " +
                   Literal() + ")";
        case 3:
            return W("INSERT") + W("INTO") + "t " + Query(1);
        default:
            return Query(2) + (Pick(3) ? "" : W("ORDER") + W("BY") + Column() + W("DESC") + ", 1");
        }
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    template <size_t N>
    const char *One(const char *const (&options)[N]) { return options[Pick(static_cast<int>(N))]; }

    // A keyword in a random case, then white space.
    std::string W(std::string word)
    {
        for (char &c : word) {
            if (Pick(2))
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return word + Gap();
    }
    std::string Gap()
    {
        static const char *const kGaps[] = {" ", "  ", "\n", "\t", " /* c /* d */ */ ", " -- c\n"};
        return Pick(4) ? " " : One(kGaps);
    }
    std::string Column()
    {
        static const char *const kColumns[] = {"a", "B", "t.a", "s.t.c", "\"Q x\"", "@v"};
        return One(kColumns) + Gap();
    }
    std::string Literal()
    {
        static const char *const kLiterals[] = {
            "1", "-1.5", ".5e3", "0x1f", "'x'", "'X'", "'it''s'", "E'a\\'b'", "$$q'$$", "$t$a$$b$t$",
            "{d '2001-01-01'}", "{ts '2001-01-01 12:00:00.5'}", "USER", "?",
            "--(* vendor(Microsoft), product(ODBC) t '12:00:00' *)--"};
        return One(kLiterals) + Gap();
    }
    std::string Table()
    {
        static const char *const kTables[] = {"t", "s.t", "a..t", "u x", "t AS y", "c:s.t"};
        return One(kTables) + Gap();
    }
    std::string Compare()
    {
        static const char *const kOps[] = {"=", "<>", "!=", "<", ">=", "=-", "<-"};
        return One(kOps) + Gap();
    }
    std::string Expr(int depth)
    {
        switch (depth > 0 ? Pick(9) : Pick(2)) {
        case 0: return Column();
        case 1: return Literal();
        case 2: {
            static const char *const kArith[] = {"+ ", "- ", "* ", "/ ", "|| "};
            return Expr(depth - 1) + One(kArith) + Expr(depth - 1);
        }
        case 3: return "- (" + Expr(depth - 1) + ") ";
        case 4: return "f(" + Expr(depth - 1) + ", " + Expr(depth - 1) + ") ";
        case 5: return "{fn ucase(" + Expr(depth - 1) + ")} ";
        case 6: {
            static const char *const kSets[] = {"COUNT(*) ", "sum(*) ", "MAX(DISTINCT a) ", "avg(a + 1) "};
            return One(kSets);
        }
        case 7:
            return W("CASE") + W("WHEN") + Cond(depth - 1) + W("THEN") + Expr(depth - 1) + W("ELSE") +
                   Expr(depth - 1) + W("END");
        default: return Subquery(depth - 1);
        }
    }
    std::string Subquery(int depth)
    {
        return "(" + W("SELECT") + Expr(0) + W("FROM") + Table() +
               (Pick(2) ? W("WHERE") + Cond(depth) : "") + ") ";
    }
    std::string Predicate(int depth)
    {
        switch (Pick(8)) {
        case 0: return Expr(depth) + Compare() + Expr(depth);
        case 1: return Expr(depth) + (Pick(2) ? W("NOT") : "") + W("BETWEEN") + Expr(0) + W("AND") + Expr(0);
        case 2:
            return Expr(depth) + (Pick(2) ? W("NOT") : "") + W("LIKE") + "'x%' " +
                   (Pick(2) ? "ESCAPE '!' " : "");
        case 3: return Column() + W("IS") + (Pick(2) ? W("NOT") : "") + W("NULL");
        case 4: return Expr(depth) + W("IN") + "(" + Literal() + ", " + Literal() + ") ";
        case 5: return Expr(depth) + W("IN") + Subquery(depth);
        case 6: return W("EXISTS") + Subquery(depth);
        default: return Expr(depth) + Compare() + W("ANY") + Subquery(depth);
        }
    }
    std::string Cond(int depth)
    {
        switch (depth > 0 ? Pick(5) : 0) {
        case 0: return Predicate(depth);
        case 1: return Cond(depth - 1) + W("AND") + Cond(depth - 1);
        case 2: return Cond(depth - 1) + W("OR") + Cond(depth - 1);
        case 3: return W("NOT") + Cond(depth - 1);
        default: return "(" + Cond(depth - 1) + ") ";
        }
    }
    std::string Where() { return Pick(3) ? W("WHERE") + Cond(2) : ""; }
    std::string Query(int depth)
    {
        std::string q = W("SELECT") + (Pick(3) ? "" : W("DISTINCT"));
        if (Pick(5) == 0) {
            q += "* ";
        } else {
            q += Expr(depth);
            for (int n = Pick(3); n > 0; n--)
                q += ", " + Expr(depth) + (Pick(2) ? W("AS") + "x " : "");
        }
        q += W("FROM") + Table();
        if (Pick(3) == 0)
            q += W("LEFT") + W("OUTER") + W("JOIN") + Table() + W("ON") + Cond(0);
        q += Where();
        if (Pick(4) == 0)
            q += W("GROUP") + W("BY") + Column() + (Pick(2) ? W("HAVING") + Cond(1) : "");
        if (Pick(5) == 0)
            q += W("UNION") + (Pick(2) ? W("ALL") : "") + W("SELECT") + Expr(0) + W("FROM") + Table();
        return q;
    }

    std::mt19937 rng_;
};

TEST(ScrFuzz, RandomStatementsOfTheDialect)
{
    StatementMaker maker(4242);
    for (int i = 0; i < 5000; i++) {
        Check(maker.Statement());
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
