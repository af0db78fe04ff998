// The SQL analyser's scanner: token streams, start conditions, and the texts it
// refuses rather than let a byte or an operator vanish.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "scr_gram.hpp"
#include "drv_pgr95/pg_escape_scan.h"
#include "scrs/scr_parse.h"

namespace {

std::string TokenName(int code)
{
    static const std::map<int, std::string> kNames = {
        {TK_NAME, "NAME"}, {TK_STRING, "STRING"}, {TK_INTNUM, "INTNUM"},
        {TK_DECNUM, "DECNUM"}, {TK_FLOATNUM, "FLOATNUM"}, {TK_COMPARISON, "COMPARISON"},
        {TK_EQUALS, "EQUALS"}, {TK_SETFUNC, "SETFUNC"}, {TK_ESCAPECHAR, "ESCAPECHAR"},
        {TK_DATELIT, "DATELIT"}, {TK_TIMELIT, "TIMELIT"}, {TK_TIMESTAMPLIT, "TIMESTAMPLIT"},
        {TK_HEXNUM, "HEXNUM"}, {TK_OUTERJOINOP, "OUTERJOINOP"}, {TK_CONCAT, "CONCAT"},
        {TK_OR, "OR"}, {TK_AND, "AND"}, {TK_NOT, "NOT"}, {TK_AS, "AS"}, {TK_BY, "BY"},
        {TK_FN, "FN"}, {TK_FROM, "FROM"}, {TK_FULL, "FULL"}, {TK_IN, "IN"},
        {TK_INNER, "INNER"}, {TK_JOIN, "JOIN"}, {TK_LEFT, "LEFT"}, {TK_LIKE, "LIKE"},
        {TK_OJ, "OJ"}, {TK_ON, "ON"}, {TK_OUTER, "OUTER"}, {TK_ORDER, "ORDER"},
        {TK_RIGHT, "RIGHT"}, {TK_OTHERSTMT, "OTHERSTMT"}, {TK_PARAM, "PARAM"},
        {TK_SELECT, "SELECT"}, {TK_UPDATE, "UPDATE"}, {TK_DELETE, "DELETE"},
        {TK_INSERT, "INSERT"}, {TK_WHERE, "WHERE"}, {TK_USER, "USER"},
        {TK_VENDOROPEN, "VENDOROPEN"}, {TK_VENDORCLOSE, "VENDORCLOSE"},
        {TK_LBRACE, "LBRACE"}, {TK_RBRACE, "RBRACE"}, {TK_LEADBRACE, "LEADBRACE"},
        {TK_CAST, "CAST"}, {TK_COLLATE, "COLLATE"}, {TK_DCOLON, "DCOLON"},
        {TK_TOP, "TOP"}, {TK_PERCENT, "PERCENT"}, {TK_SET, "SET"}, {TK_CURRENT, "CURRENT"},
        {TK_OF, "OF"}, {TK_VALUES, "VALUES"}, {TK_INTO, "INTO"},
    };
    auto it = kNames.find(code);
    if (it != kNames.end())
        return it->second;
    if (code > 0 && code < 128)
        return std::string("'") + static_cast<char>(code) + "'";
    return "#" + std::to_string(code);
}

// The token stream as "NAME(a) EQUALS(=) ..."; a refusal ends it with "!message".
std::string Scan(const std::string &sql, unsigned charset = 0)
{
    std::vector<ScrToken> tokens;
    std::string message;
    int rc = SCR_ScanText(sql, &tokens, &message, charset);
    std::string out;
    for (const ScrToken &t : tokens) {
        if (!out.empty())
            out += ' ';
        out += TokenName(t.code);
        if (!t.text.empty())
            out += "(" + t.text + ")";
    }
    if (rc != kScrParseOk)
        out += (out.empty() ? "!" : " !") + message;
    return out;
}

struct ScanCase {
    const char *sql;
    const char *tokens;
};

void RunCases(const ScanCase *cases, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(cases[i].sql);
        EXPECT_EQ(Scan(cases[i].sql), cases[i].tokens);
    }
}

// 1. Operators are read in runs, as the server reads them: the comparisons, "=",
//    "||" and the single arithmetic characters are tokens; a trailing sign splits off
//    ("=-1"); any other operator refuses the text instead of losing a character.
TEST(ScrScan, OperatorsScanWholeOrRefuse)
{
    static const ScanCase kCases[] = {
        {"SELECT a != b", "SELECT NAME(a) COMPARISON(!=) NAME(b)"},
        {"SELECT a<>b, a<=b, a>=-1", "SELECT NAME(a) COMPARISON(<>) NAME(b) ',' NAME(a) "
                                     "COMPARISON(<=) NAME(b) ',' NAME(a) COMPARISON(>=) '-' INTNUM(1)"},
        {"SELECT a=-1.5", "SELECT NAME(a) EQUALS(=) DECNUM(-1.5)"},
        {"SELECT a || b", "SELECT NAME(a) CONCAT NAME(b)"},
        {"SELECT a*=b, a=*b", "SELECT NAME(a) OUTERJOINOP(*=) NAME(b) ',' NAME(a) OUTERJOINOP(=*) NAME(b)"},
        {"SELECT a*-b/c+d", "SELECT NAME(a) '*' '-' NAME(b) '/' NAME(c) '+' NAME(d)"},
        {"SELECT a::int, a:b", "SELECT NAME(a) DCOLON NAME(int) ',' NAME(a) ':' NAME(b)"},
        {"SELECT cast(a AS int), a Collate \"C\"",
         "SELECT CAST '(' NAME(a) AS NAME(int) ')' ',' NAME(a) COLLATE NAME(\"C\")"},
        {"SELECT a ~~ b", "SELECT NAME(a) !Unsupported operator."},
        {"SELECT a % b", "SELECT NAME(a) !Unsupported operator."},
        {"SELECT a @> b", "SELECT NAME(a) !Unsupported operator."},
        {"SELECT a <@b", "SELECT NAME(a) !Unsupported operator."},
        {"SELECT a & b", "SELECT NAME(a) !Unsupported operator."},
        {"SELECT a | b", "SELECT NAME(a) !Unsupported operator."},
        {"SELECT a ^ b", "SELECT NAME(a) !Unsupported operator."},
        {"SELECT ~a", "SELECT !Unsupported operator."},
        {"SELECT !a", "SELECT !Unsupported operator."},
        {"SELECT a !=- 1", "SELECT NAME(a) !Unsupported operator."},
        {"SELECT a #b", "SELECT NAME(a) !Unsupported operator."},
        {"SELECT a[1]", "SELECT NAME(a) !Unexpected character."},
        {"SELECT a] ", "SELECT NAME(a) !Unexpected character."},
        {"SELECT a \\ b", "SELECT NAME(a) !Unexpected character."},
        {"SELECT $1", "SELECT !Unexpected character."},
        {"SELECT a }", "SELECT NAME(a) !Unexpected character."},
        {"SELECT \x01", "SELECT !Unexpected character."},
        {"SELECT \xff", "SELECT !Unexpected character."},
        {"SELECT \"a\x01b\"", "SELECT !Unsupported quoted identifier."},
        {"SELECT \"a\xff\"", "SELECT !Unsupported quoted identifier."},
        {"SELECT \"\"", "SELECT !Unsupported quoted identifier."},
        {"SELECT \"a", "SELECT !Unexpected character."},
        {"123 SELECT a FROM t", "!Unexpected character."},
    };
    RunCases(kCases, std::size(kCases));
}

// 2. The server's literals and comments are single pieces: a quote, "?" or keyword
//    inside one is text; comments count as white space; an open one refuses.
TEST(ScrScan, LiteralsAndCommentsAreWhole)
{
    static const ScanCase kCases[] = {
        {"SELECT 'it''s'", "SELECT STRING('it''s')"},
        {"SELECT 'a\nb'", "SELECT STRING('a\nb')"},
        {"SELECT E'a\\'b', e'\\\\'", "SELECT STRING(E'a\\'b') ',' STRING(e'\\\\')"},
        {"SELECT $$a'b?$$", "SELECT STRING($$a'b?$$)"},
        {"SELECT $q$a$$b$x$q$ FROM t", "SELECT STRING($q$a$$b$x$q$) FROM NAME(t)"},
        {"SELECT a$$b$$", "SELECT NAME(a$$b$$)"},
        {"SELECT a -- c ' ?\n FROM t", "SELECT NAME(a) FROM NAME(t)"},
        {"SELECT a /* x /* y */ ' */ FROM t", "SELECT NAME(a) FROM NAME(t)"},
        {"SELECT a/**/FROM t", "SELECT NAME(a) FROM NAME(t)"},
        {"SELECT a=/**/b", "SELECT NAME(a) EQUALS(=) NAME(b)"},
        {"SELECT a=--b\n1", "SELECT NAME(a) EQUALS(=) INTNUM(1)"},
        {"SELECT a--b\n, c-d---e\n, @v--x\n FROM t",
         "SELECT NAME(a) ',' NAME(c-d) ',' NAME(@v) FROM NAME(t)"},
        {"/* c */ SELECT a -- x", "SELECT NAME(a)"},
        {"SELECT 'abc", "SELECT !Unterminated string literal."},
        {"SELECT 'abc\nFROM t", "SELECT !Unterminated string literal."},
        {"SELECT a FROM t WHERE b = E'x", "SELECT NAME(a) FROM NAME(t) WHERE NAME(b) EQUALS(=) NAME(E) "
                                          "!Unterminated string literal."},
        {"SELECT $$abc", "SELECT !Unterminated dollar-quoted string."},
        {"SELECT a /* x /* y */", "SELECT NAME(a) !Unterminated comment."},
    };
    RunCases(kCases, std::size(kCases));
}

// 3. Identifiers, numbers, keywords and escapes.
TEST(ScrScan, NamesNumbersKeywordsAndEscapes)
{
    static const ScanCase kCases[] = {
        {"select COUNT(*), sum(a) from T",
         "SELECT SETFUNC(COUNT) '(' '*' ')' ',' SETFUNC(sum) '(' NAME(a) ')' FROM NAME(T)"},
        {"SELECT a-b, a - b, a -1.5, a -1",
         "SELECT NAME(a-b) ',' NAME(a) '-' NAME(b) ',' NAME(a) DECNUM(-1.5) ',' NAME(a) '-' INTNUM(1)"},
        {"SELECT \"Foo Bar\", `x y`, @@v, @v, n@12, \"n@12\", x@y",
         "SELECT NAME(\"Foo Bar\") ',' NAME(`x y`) ',' NAME(@@v) ',' NAME(@v) ',' NAME(n@12) ',' "
         "NAME(\"n@12\") ',' NAME(x) NAME(@y)"},
        {"SELECT \"a.b\", \"Mixed\"\"Quote\", \"a;b\"",
         "SELECT NAME(\"a.b\") ',' NAME(\"Mixed\"\"Quote\") ',' NAME(\"a;b\")"},
        {"SELECT 0x1F, 0X, 1e5, 1.e5, .5E-3, 5., .5, 12abc",
         "SELECT HEXNUM(0x1F) ',' INTNUM(0) NAME(X) ',' FLOATNUM(1e5) ',' FLOATNUM(1.e5) ',' "
         "FLOATNUM(.5E-3) ',' DECNUM(5.) ',' DECNUM(.5) ',' INTNUM(12) NAME(abc)"},
        {"SELECTED, ascii", "OTHERSTMT"},
        {"SELECT selected, ascii, into2, and-x", "SELECT NAME(selected) ',' NAME(ascii) ',' "
                                                 "NAME(into2) ',' NAME(and-x)"},
        {"SELECT a LIKE 'x' ESCAPE '\\'", "SELECT NAME(a) LIKE STRING('x') ESCAPECHAR(ESCAPE '\\')"},
        {"SELECT escape, d, t, ts, user", "SELECT NAME(escape) ',' NAME(d) ',' NAME(t) ',' NAME(ts) ',' USER"},
        {"SELECT {d '1999-01-31'}", "SELECT LBRACE DATELIT(d '1999-01-31') RBRACE"},
        {"SELECT {d '1999-21-01'}", "SELECT LBRACE NAME(d) STRING('1999-21-01') RBRACE"},
        {"SELECT {t '25:99:99'}", "SELECT LBRACE TIMELIT(t '25:99:99') RBRACE"},
        {"SELECT {ts '2001-01-01  12:00:00.1234'}",
         "SELECT LBRACE TIMESTAMPLIT(ts '2001-01-01  12:00:00.1234') RBRACE"},
        {"SELECT {oj a LEFT OUTER JOIN b ON x = y AND z = w}",
         "SELECT LBRACE OJ(oj) NAME(a) LEFT OUTER JOIN NAME(b) ON NAME(x) EQUALS(=) NAME(y) NAME(AND) "
         "NAME(z) EQUALS(=) NAME(w) RBRACE"},
        {"SELECT --(* vendor(Microsoft), product(ODBC) fn ucase(a) *)-- FROM t",
         "SELECT VENDOROPEN FN(fn) NAME(ucase) '(' NAME(a) ')' VENDORCLOSE FROM NAME(t)"},
        {"SELECT --(*VENDOR(MICROSOFT),PRODUCT(ODBC) fn f() *)--",
         "SELECT VENDOROPEN FN(fn) NAME(f) '(' ')' VENDORCLOSE"},
        {"SELECT a FROM t;", "SELECT NAME(a) FROM NAME(t) ';'"},
        {"SELECT a FROM t WHERE a = ?", "SELECT NAME(a) FROM NAME(t) WHERE NAME(a) EQUALS(=) PARAM"},
        // Keywords the grammar may take for names keep their text as written; TOP is
        // one only before a number or "(", and inside a statement UPDATE, DELETE and
        // INSERT begin none.
        {"SELECT TOP 5 Percent, top, top5, Top(2), top\n3 FROM t",
         "SELECT TOP(TOP) INTNUM(5) PERCENT(Percent) ',' NAME(top) ',' NAME(top5) ',' TOP(Top) '(' "
         "INTNUM(2) ')' ',' TOP(top) INTNUM(3) FROM NAME(t)"},
        {"UPDATE t SET set = ? WHERE Current OF c", "UPDATE(UPDATE) NAME(t) SET(SET) SET(set) EQUALS(=) "
                                                    "PARAM WHERE CURRENT(Current) OF(OF) NAME(c)"},
        {"insert into t (update, delete, values) values (?)",
         "INSERT(insert) INTO NAME(t) '(' UPDATE(update) ',' DELETE(delete) ',' VALUES(values) ')' "
         "VALUES(values) '(' PARAM ')'"},
    };
    RunCases(kCases, std::size(kCases));
}

// 4. Two-word keywords: the first word counts only when the second follows after
//    white space, tabs and line breaks included ("/" and the letter T do not
//    separate); only the first word is consumed.
TEST(ScrScan, TwoWordKeywordsTakeAnyWhiteSpace)
{
    static const ScanCase kCases[] = {
        {"SELECT a ORDER BY", "SELECT NAME(a) ORDER BY(BY)"},
        {"SELECT a ORDER\tBY", "SELECT NAME(a) ORDER BY(BY)"},
        {"SELECT a ORDER\n  BY", "SELECT NAME(a) ORDER BY(BY)"},
        {"SELECT a ORDER/BY", "SELECT NAME(a) NAME(ORDER) '/' BY(BY)"},
        {"SELECT a ORDERTBY", "SELECT NAME(a) NAME(ORDERTBY)"},
        {"SELECT fullTouter", "SELECT NAME(fullTouter)"},
        {"SELECT a FROM t FULL/OUTER JOIN u", "SELECT NAME(a) FROM NAME(t) NAME(FULL) '/' OUTER JOIN NAME(u)"},
        {"SELECT LEFT(a, 1), RIGHT(a, 1) FROM t LEFT\r\nJOIN u INNER\tJOIN v RIGHT OUTER JOIN w",
         "SELECT NAME(LEFT) '(' NAME(a) ',' INTNUM(1) ')' ',' NAME(RIGHT) '(' NAME(a) ',' INTNUM(1) ')' "
         "FROM NAME(t) LEFT JOIN NAME(u) INNER JOIN NAME(v) RIGHT OUTER JOIN NAME(w)"},
        {"SELECT order FROM t", "SELECT NAME(order) FROM NAME(t)"},
    };
    RunCases(kCases, std::size(kCases));
}

// 5. Only the first word decides whether a statement is analysed; after the first
//    word of another statement one blank (not at a line start) ends it.
TEST(ScrScan, FirstWordChoosesTheCondition)
{
    static const ScanCase kCases[] = {
        {"", ""},
        {"COMMIT", "OTHERSTMT"},
        {"  \n COMMIT WORK", "OTHERSTMT"},
        {"SELECTX a", "OTHERSTMT"},
        {"SELECT1", "SELECT INTNUM(1)"},
        {"{call p(?)}", "LEADBRACE"},
        {"{ SELECT a", "LEADBRACE"},
        {"{  SELECT a", "LEADBRACE SELECT NAME(a)"},
        {"COMMIT  SELECT a", "OTHERSTMT SELECT NAME(a)"},
    };
    RunCases(kCases, std::size(kCases));
    // A NUL byte ends the text.
    EXPECT_EQ(Scan(std::string("SELECT a FROM t\0 WHERE", 22)), "SELECT NAME(a) FROM NAME(t)");
}

// 6. Keywords are matched in any case, interned texts keep theirs: the values of
//    a, A and 'X', 'x' differ.
TEST(ScrScan, InternedTextsKeepTheirCase)
{
    EXPECT_EQ(Scan("sElEcT a, A, 'X', 'x', \"Foo\", \"foo\" fRoM t"),
              "SELECT NAME(a) ',' NAME(A) ',' STRING('X') ',' STRING('x') ',' NAME(\"Foo\") ',' "
              "NAME(\"foo\") FROM NAME(t)");
}

// 7. In a client charset whose characters may end in an ASCII byte, a character is read
//    whole: its second byte is no backslash, quote or operator of its own (SJIS 0x835C,
//    GBK 0x817C), and the token keeps the bytes as written.  SHIFT_JIS_2004's 0x815F is
//    a backslash to the server, and escapes the quote after it.
TEST(ScrScan, MultibyteCharactersAreWhole)
{
    static const struct {
        unsigned charset;
        const char *sql;
        const char *tokens;
    } kCases[] = {
        {kScanSjis, "SELECT a FROM \"qv\x95\x5c_k\" WHERE k = E'\x83\x5c' OR k = '\x83\x5cn'",
         "SELECT NAME(a) FROM NAME(\"qv\x95\x5c_k\") WHERE NAME(k) EQUALS(=) STRING(E'\x83\x5c') OR "
         "NAME(k) EQUALS(=) STRING('\x83\x5cn')"},
        {0, "SELECT a FROM t WHERE k = E'\x83\x5c' OR k = 'x'",
         "SELECT NAME(a) FROM NAME(t) WHERE NAME(k) EQUALS(=) STRING(E'\x83\x5c' OR k = ') NAME(x) "
         "!Unterminated string literal."},
        {kScanSjis, "SELECT \x95\x5c, \x83\x5c_t FROM t", "SELECT NAME(\x95\x5c) ',' NAME(\x83\x5c_t) FROM NAME(t)"},
        {kScanDoubleByte, "SELECT a\x81\x7c FROM t", "SELECT NAME(a\x81\x7c) FROM NAME(t)"},
        {kScanSjis, "SELECT E'\x81\x5f' FROM t", "SELECT STRING(E'\x81\x5f') FROM NAME(t)"},
        {kScanShiftJis2004, "SELECT E'\x81\x5f' FROM t'", "SELECT STRING(E'\x81\x5f' FROM t')"},
        {kScanSjis, "SELECT a FROM t WHERE k = $\x95\x5c$x$\x95\x5c$",
         "SELECT NAME(a) FROM NAME(t) WHERE NAME(k) EQUALS(=) STRING($\x95\x5c$x$\x95\x5c$)"},
        {kScanSjis, "SELECT a\x95\x5c--b\n FROM t", "SELECT NAME(a\x95\x5c) FROM NAME(t)"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(Scan(c.sql, c.charset), c.tokens);
    }
}

}  // namespace
