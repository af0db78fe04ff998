#include "drv_pgr95/pg_request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drv_pgr95/pg_escape.h"
#include "drv_pgr95/pg_escape_scan.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/utalloc.h"

// A parameter marker as it stands in a rewritten text.  A macro so that string
// concatenation ends the \x escape before the next character.
#define M "\x01"

namespace {

constexpr uint32_t kV13 = 13000000;
constexpr uint32_t kV74 = 7004000;
constexpr uint32_t kV70 = 7000000;

struct RewriteCase {
    uint32_t version;
    const char *input;
    int rc;
    const char *rewritten; // checked when rc is 0
    int16_t markers;
    uint16_t flags;
};

// Server version and input SQL -> result code, rewritten text, markers and flags.
// 1. Literals of every kind, quoted identifiers and comments are text: a '?', '{'
//    or ';' inside them is neither a marker, nor an escape, nor a separator.
// 2. Escapes may nest; the innermost is rewritten first, its markers counted once.
// 3. An unknown, malformed or unclosed escape is kErrSyntax.
const RewriteCase kRewriteCases[] = {
    // Separators and control characters.
    {kV13, "select * from t;  ", 0, "select * from t", 0, kRequestStar},
    {kV13, "select 1;select 2", 0, "select 1;\nselect 2", 0, 0},
    {kV13, "select 1; {fn now()}", 0, "select 1;\n now()", 0, 0},
    {kV13, "select 1;;", 0, "select 1;\n", 0, 0},
    {kV13, "select\t1\r\nfrom\vt", 0, "select 1\n\nfrom t", 0, 0},
    {kV13, "select 1; -- done", 0, "select 1;\n-- done", 0, 0},
    {kV13, "select 1 }", 0, "select 1 }", 0, 0},
    // Markers outside and inside each kind of literal and comment.
    {kV13, "select 'a?b', ? from t", 0, "select 'a?b', " M " from t", 1, kRequestMarkers},
    {kV13, "select 'it''s ?', ?", 0, "select 'it''s ?', " M, 1, kRequestMarkers},
    {kV13, "select E'it\\'s ', ?", 0, "select E'it\\'s ', " M, 1, kRequestMarkers},
    {kV13, "select e'\\\\', ?", 0, "select e'\\\\', " M, 1, kRequestMarkers},
    {kV13, "select E'a\\'?', ?", 0, "select E'a\\'?', " M, 1, kRequestMarkers},
    // An escape stays a token of its own: its replacement never merges with the text
    // around it (a "$$" after an identifier would open no dollar quote, an E before a
    // quote would make an escape string).
    {kV13, "select {d '2001-02-03'}$$?$$, ?", 0, "select '2001/02/03'::date $$?$$, " M, 1,
     kRequestMarkers},
    {kV13, "select {fn curdate()}x", 0, "select  current_date x", 0, 0},
    {kV13, "select E{d '2001-02-03'}", 0, "select E '2001/02/03'::date", 0, 0},
    {kV13, "select ({fn curdate()})", 0, "select ( current_date)", 0, 0},
    // An escape string continued after a line break: \' still escapes in the sequel.
    {kV13, "select E'a'\n'\\' , ? , x', ?", 0, "select E'a'\n'\\' , ? , x', " M, 1,
     kRequestMarkers},
    {kV13, "select 'a\\', ?", 0, "select 'a\\', " M, 1, kRequestMarkers},
    {kV13, "select U&'d\\0061t?', ?", 0, "select U&'d\\0061t?', " M, 1, kRequestMarkers},
    {kV13, "select \"a?\" from t where x = ?", 0, "select \"a?\" from t where x = " M, 1,
     kRequestMarkers},
    {kV13, "select $$a?b;c$$, ?", 0, "select $$a?b;c$$, " M, 1, kRequestMarkers},
    {kV13, "select $q$ it's $$ ? $q$, ?", 0, "select $q$ it's $$ ? $q$, " M, 1, kRequestMarkers},
    {kV13, "select a$q$, ? from t", 0, "select a$q$, " M " from t", 1, kRequestMarkers},
    {kV13, "select $1, ?", 0, "select $1, " M, 1, kRequestMarkers},
    {kV13, "select 1 -- what?\nfrom t where a = ?", 0, "select 1 -- what?\nfrom t where a = " M,
     1, kRequestMarkers},
    {kV13, "select /* a /* nested ? */ still ? */ ?", 0,
     "select /* a /* nested ? */ still ? */ " M, 1, kRequestMarkers},
    {kV13, "select 'abc ?", 0, "select 'abc ?", 0, 0},
    {kV13, "select ? ?", 0, "select " M " " M, 2, kRequestMarkers},
    {kV13, "select 'a;b'; select '{fn x}'", 0, "select 'a;b';\nselect '{fn x}'", 0, 0},
    {kV13, "create function f() returns int as $$ begin return 1; end $$ language sql", 0,
     "create function f() returns int as $$ begin return 1; end $$ language sql", 0, 0},
    {kV13, "select /* { */ 1 -- {\n", 0, "select /* { */ 1 -- {\n", 0, 0},
    // Scalar functions.
    {kV13, "{fn ucase(name)}", 0, " upper(name)", 0, 0},
    {kV13, "{fn concat(a, b)}", 0, " a ||  b", 0, 0},
    {kV13, "{fn concat('a,b', f(c, d))}", 0, " 'a,b' ||  f(c, d)", 0, 0},
    {kV13, "{fn concat('a)', b)}", 0, " 'a)' ||  b", 0, 0},
    {kV13, "{fn locate('x', s)}", 0, " position('x' in  s)", 0, 0},
    {kV13, "{fn left(s, 3)} || 'x'", 0, " substr(s, 1,  3) || 'x'", 0, 0},
    {kV13, "{fn left(s, 3) || 'x'}", 0, " substr(s, 1,  3) || 'x'", 0, 0},
    {kV13, "{fn curdate()}", 0, " current_date", 0, 0},
    {kV13, "{fn curdate() + 1}", 0, " current_date + 1", 0, 0},
    {kV13, "{fn now()}", 0, " now()", 0, 0},
    {kV13, "{fn user()}", 0, " current_user", 0, 0},
    {kV13, "{fn database()}", 0, " current_database()", 0, 0},
    {kV13, "{fn rand()}", 0, " random()", 0, 0},
    {kV13, "{fn RAND(5)}", 0, " random()", 0, 0},
    {kV13, "{fn foo(1)}", 0, " foo(1)", 0, 0},
    {kV13, "{fn dayofweek(d)}", 0, " (extract(dow from (d))::int4 + 1)", 0, 0},
    {kV13, "{fn length('  ab  ')}", 0, " char_length(rtrim('  ab  '))", 0, 0},
    {kV13, "{fn second(t)}", 0, " floor(extract(second from (t)))::int4", 0, 0},
    {kV13, "{fn month(d)}", 0, " extract (month from (d))::int4", 0, 0},
    {kV13, "{fn extract(year from d)}", 0, " extract(year from d)::int4", 0, 0},
    {kV13, "{fn space(3)}", 0, " repeat(' ', (3))", 0, 0},
    {kV13, "{fn ifnull(a, 0)}", 0, " coalesce(a, 0)", 0, 0},
    {kV13, "{fn ceiling(1.5)}", 0, " ceil(1.5)", 0, 0},
    {kV13, "{fn ucase(?)}", 0, " upper(" M ")", 1, kRequestMarkers},
    {kV13, "{fn lcase('}')}", 0, " lower('}')", 0, 0},
    {kV13, "{fn lcase('?')}", 0, " lower('?')", 0, 0},
    {kV13, "{fn ucase({fn lcase(x)})}", 0, " upper( lower(x))", 0, 0},
    {kV13, "{fn ucase(--*(fn lcase(?)--*))}", 0, " upper( lower(" M "))", 1, kRequestMarkers},
    {kV13, "select a from t where b = ? and c = {fn ucase(?)}", 0,
     "select a from t where b = " M " and c =  upper(" M ")", 2, kRequestMarkers},
    {kV13, "{fn left(s)}", kErrSyntax, nullptr, 0, 0},
    {kV13, "{fn left s, 3}", kErrSyntax, nullptr, 0, 0},
    {kV13, "{fn now(}", kErrSyntax, nullptr, 0, 0},
    {kV13, "{fn ucase('a'}", kErrSyntax, nullptr, 0, 0},
    {kV13, "select 1 {escape '\\'}", kErrSyntax, nullptr, 0, 0},
    {kV13, "select 'like' {escape '\\'}", kErrSyntax, nullptr, 0, 0},
    // CONVERT.
    {kV13, "{fn convert(x, SQL_INTEGER)}", 0, "(x)::int4", 0, 0},
    {kV13, "{fn convert(a+b, SQL_SMALLINT)}", 0, "(a+b)::int2", 0, 0},
    {kV13, "{fn CONVERT(x, sql_bigint)}", 0, "(x)::int8", 0, 0},
    {kV13, "{fn convert(f(a, b), SQL_VARCHAR )}", 0, "(f(a, b))::varchar", 0, 0},
    {kV13, "{fn convert('2001-02-03 10:00', SQL_TIMESTAMP)}", 0,
     "('2001-02-03 10:00')::timestamp", 0, 0},
    {kV13, "{fn convert(x, SQL_GEOMETRY)}", kErrSyntax, nullptr, 0, 0},
    {kV13, "{fn convert(x)}", kErrSyntax, nullptr, 0, 0},
    {kV13, "{fn convert(x, )}", kErrSyntax, nullptr, 0, 0},
    {kV13, "{fn convert(x, SQL_INTEGER) + 1}", kErrSyntax, nullptr, 0, 0},
    // Date, time and timestamp literals.
    {kV13, "{d '2001-02-03'}", 0, "'2001/02/03'::date", 0, 0},
    {kV13, "{d'2001/2/3'}", 0, "'2001/02/03'::date", 0, 0},
    {kV13, "{t '10:11:12'}", 0, "'10:11:12'::time", 0, 0},
    {kV13, "{ts '2001-02-03 10:11:12.5'}", 0, "'2001/02/03 10:11:12.500'::timestamp", 0, 0},
    {kV13, "{ts '2001-02-03 10:11:12'}", 0, "'2001/02/03 10:11:12.000'::timestamp", 0, 0},
    {kV13, "{ts '2001-02-03 10:11:12.000123'}", 0, "'2001/02/03 10:11:12.000123'::timestamp", 0,
     0},
    {kV13, "{TS '2001-02-03 10:11:12.123456789'}", 0,
     "'2001/02/03 10:11:12.123456789'::timestamp", 0, 0},
    {kV13, "{d '2001-02-03' or 1=1}", 0, "'2001/02/03'::date", 0, 0},
    {kV13, "{d '99999999999-01-01'}", kErrSyntax, nullptr, 0, 0},
    {kV13, "{date '2001-02-03'}", kErrSyntax, nullptr, 0, 0},
    // Procedure calls.
    {kV74, "{call p(?, ?)}", 0, "select p(" M ", " M ") as result", 2,
     kRequestMarkers | kRequestCall},
    {kV13, "{call p(?, ?)}", 0, "select * from p(" M ", " M ") as result", 2,
     kRequestStar | kRequestMarkers | kRequestCall},
    {kV13, "{?=call p(?)}", 0, "select * from p(" M ") as result", 2,
     kRequestStar | kRequestMarkers | kRequestCall | kRequestCallReturn},
    {kV13, "{ ? = call p }", 0, "select * from p() as result", 1,
     kRequestStar | kRequestMarkers | kRequestCall | kRequestCallReturn},
    {kV13, "{call p}", 0, "select * from p() as result", 0, kRequestStar | kRequestCall},
    {kV13, "--*(call p(?)--*)", 0, "select * from p(" M ") as result", 1,
     kRequestStar | kRequestMarkers | kRequestCall},
    {kV13, "{call}", kErrSyntax, nullptr, 0, 0},
    {kV13, "{? call p}", kErrSyntax, nullptr, 0, 0},
    {kV13, "{?=select 1}", kErrSyntax, nullptr, 0, 0},
    // LIKE escape character.
    {kV13, "select a from t where a like 'x\\_%' {escape '\\'}", 0,
     "select a from t where a like 'x\\_%' ESCAPE '\\'", 0, 0},
    // Outer joins: as written from 7.1 on, the old WHERE form before.
    {kV13, "select * from {oj a LEFT OUTER JOIN b ON a.x=b.x} where a.y=1 order by 1", 0,
     "select * from  a LEFT OUTER JOIN b ON a.x=b.x where a.y=1 order by 1", 0, kRequestStar},
    {kV13, "select * from {oj a FULL OUTER JOIN b ON a.x=b.x}", 0,
     "select * from  a FULL OUTER JOIN b ON a.x=b.x", 0, kRequestStar},
    {kV13, "select * from {oj {oj a LEFT OUTER JOIN b ON a.x=b.x} LEFT OUTER JOIN c ON b.y=c.y}",
     0, "select * from  a LEFT OUTER JOIN b ON a.x=b.x LEFT OUTER JOIN c ON b.y=c.y", 0,
     kRequestStar},
    {kV70, "select * from {oj a LEFT OUTER JOIN b ON a.x=b.x} where a.y=1 order by 1", 0,
     "select * from a, b WHERE a.x*=b.x AND ( a.y=1 )  order by 1", 0, kRequestStar},
    {kV70, "select * from {oj a RIGHT OUTER JOIN b ON a.x=b.x}", 0,
     "select * from a, b WHERE a.x=*b.x", 0, kRequestStar},
    {kV70, "select * from {oj a INNER JOIN b ON a.x=b.x} where a.y=1", 0,
     "select * from a, b WHERE a.x=b.x AND ( a.y=1 ) ", 0, kRequestStar},
    {kV70, "select * from {oj a inner join b on a.x=b.x} where a.y={fn ucase(b.z)} or a.z=2", 0,
     "select * from a, b WHERE a.x=b.x AND ( a.y= upper(b.z) or a.z=2 ) ", 0, kRequestStar},
    {kV70, "select * from {oj LEFT OUTER JOIN b ON x=y}", kErrSyntax, nullptr, 0, 0},
    {kV70, "select * from {oj a LEFT OUTER JOIN b ON x}", kErrSyntax, nullptr, 0, 0},
    {kV70, "select * from {oj a FULL OUTER JOIN b ON a.x=b.x}", kErrSyntax, nullptr, 0, 0},
    {kV13, "select * from {oj }", kErrSyntax, nullptr, 0, 0},
    // Comment escapes.
    {kV13, "--*(fn ucase(x)--*)", 0, " upper(x)", 0, 0},
    {kV13, "select --*(fn ucase(x)--*) from t", 0, "select  upper(x) from t", 0, 0},
    {kV13, "select 1 --*) and ?", 0, "select 1 --*) and ?", 0, 0},
    // Unknown and unclosed escapes.
    {kV13, "{x}", kErrSyntax, nullptr, 0, 0},
    {kV13, "{create table}", kErrSyntax, nullptr, 0, 0},
    {kV13, "{}", kErrSyntax, nullptr, 0, 0},
    {kV13, "{fn}", kErrSyntax, nullptr, 0, 0},
    {kV13, "{fnucase(x)}", kErrSyntax, nullptr, 0, 0},
    {kV13, "{fn ucase({x})}", kErrSyntax, nullptr, 0, 0},
    {kV13, "select {fn ucase(x)", kErrSyntax, nullptr, 0, 0},
    {kV13, "delete from t --*( where x=1", kErrSyntax, nullptr, 0, 0},
    // A replacement that would drop a marker (the value bound to it would go to the
    // next marker) is refused.
    {kV13, "select {d ?}, ?", kErrSyntax, nullptr, 0, 0},
    {kV13, "select {fn rand(?)}, ?", kErrSyntax, nullptr, 0, 0},
    {kV13, "select {fn curdate(?)}", kErrSyntax, nullptr, 0, 0},
    {kV13, "select {fn rand()}, ?", 0, "select  random(), " M, 1, kRequestMarkers},
    // Text with nothing to rewrite comes back as it stands.
    {kV13, "select 1", 0, "select 1", 0, 0},
    {kV13, "select a}, b, 'x' from t", 0, "select a}, b, 'x' from t", 0, 0},
    {kV13, "select \xc3\xbc + 2 from t where x > 1 and y < 2", 0,
     "select \xc3\xbc + 2 from t where x > 1 and y < 2", 0, 0},
    {kV13, "select 1\t, 2", 0, "select 1 , 2", 0, 0},
    {kV13, "select 1\nfrom t\r\nwhere x > 0", 0, "select 1\nfrom t\n\nwhere x > 0", 0, 0},
    // The marker byte in the application's text is refused, wherever it stands.
    {kV13, "select 'a\x01'", kErrSyntax, nullptr, 0, 0},
    {kV13, "select \x01 from t", kErrSyntax, nullptr, 0, 0},
};

class RequestTest : public ::testing::Test {
protected:
    void TearDown() override { RequestFree(&req_); }
    Request req_{};
};

TEST_F(RequestTest, RewriteTable)
{
    for (const RewriteCase &c : kRewriteCases) {
        SCOPED_TRACE(testing::Message() << c.version << ": " << c.input);
        int rc = RequestPrepare(&req_, c.input, c.version);
        ASSERT_EQ(rc, c.rc);
        if (rc == 0) {
            EXPECT_STREQ(req_.rewritten, c.rewritten);
            EXPECT_EQ(req_.markerCount, c.markers);
            EXPECT_EQ(req_.flags, c.flags);
        } else {
            EXPECT_EQ(req_.source, nullptr);
            EXPECT_EQ(req_.rewritten, nullptr);
        }
        RequestFree(&req_);
    }
}

std::vector<std::string> *gWarnings;

void CaptureWarning(log_sink *, int level, const char *line)
{
    if (level == kLogWarning)
        gWarnings->push_back(line);
}

// An unknown escape fails the request and names the escape in the log.
TEST_F(RequestTest, UnknownEscapeIsLogged)
{
    std::vector<std::string> lines;
    gWarnings = &lines;
    log_sink *sink = log_open_callback(CaptureWarning, nullptr, kLogDebug, ~0u, 0);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(RequestPrepare(&req_, "select {x y} from t", kV13), kErrSyntax);
    log_close(sink);
    s_free(sink);
    TEST_log_reset();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "unknown escape sequence x y\n");
}

TEST_F(RequestTest, SourceLosesLeadingBlanksOnly)
{
    ASSERT_EQ(RequestPrepare(&req_, " \t\n select ?  ", kV13), 0);
    EXPECT_STREQ(req_.source, "select ?  ");
    EXPECT_STREQ(req_.rewritten, "select " M "  ");
    EXPECT_EQ(req_.kind, kRequestSelect);
}

TEST_F(RequestTest, NullTextIsInvalidArgument)
{
    EXPECT_EQ(RequestPrepare(&req_, nullptr, kV13), kErrArgumentValue);
    EXPECT_EQ(RequestNoScanPrepare(&req_, nullptr), kErrArgumentValue);
}

TEST_F(RequestTest, NoScanKeepsTheText)
{
    ASSERT_EQ(RequestNoScanPrepare(&req_, "  select '?' , ? {fn x};"), 0);
    EXPECT_STREQ(req_.source, "select '?' , ? {fn x};");
    EXPECT_STREQ(req_.rewritten, req_.source);
    EXPECT_NE(req_.rewritten, req_.source);
    EXPECT_EQ(req_.markerCount, 0);
    EXPECT_EQ(req_.flags, 0);
    EXPECT_EQ(req_.kind, kRequestSelect);
    RequestFree(&req_);
    EXPECT_EQ(RequestNoScanPrepare(&req_, "select '\x01'"), kErrSyntax);
    EXPECT_EQ(req_.source, nullptr);
}

// With standard_conforming_strings off a backslash escapes in every '...' literal.
TEST_F(RequestTest, BackslashStringsOption)
{
    ASSERT_EQ(RequestPrepare(&req_, "select 'a\\' , ?' , ?", kV13, kPgSqlBackslashQuotes), 0);
    EXPECT_STREQ(req_.rewritten, "select 'a\\' , ?' , " M);
    EXPECT_EQ(req_.markerCount, 1);
}

static std::string Nested(int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "{fn abs(";
    s += "1";
    for (int i = 0; i < depth; ++i)
        s += ")}";
    return s;
}

TEST_F(RequestTest, EscapeNestingIsLimited)
{
    ASSERT_EQ(RequestPrepare(&req_, Nested(kPgEscapeDepthMax).c_str(), kV13), 0);
    EXPECT_EQ(std::string(req_.rewritten).find(" abs( abs("), 0u);
    RequestFree(&req_);
    EXPECT_EQ(RequestPrepare(&req_, Nested(kPgEscapeDepthMax + 1).c_str(), kV13), kErrSyntax);
}

TEST_F(RequestTest, MarkerCountDoesNotOverflow)
{
    std::string many = "select ";
    for (int i = 0; i < INT16_MAX; ++i)
        many += "?,";
    ASSERT_EQ(RequestPrepare(&req_, many.c_str(), kV13), 0);
    EXPECT_EQ(req_.markerCount, INT16_MAX);
    RequestFree(&req_);
    many += "?";
    EXPECT_EQ(RequestPrepare(&req_, many.c_str(), kV13), kErrSyntax);
}

class EscQuoteTest : public RequestTest {
protected:
    void SetUp() override { TEST_PgSetHandleEscQuote(1); }
    void TearDown() override
    {
        TEST_PgSetHandleEscQuote(-1);
        RequestTest::TearDown();
    }
};

// HANDLE_ESC_QUOTE: a backslash before the literal's own quote is that quote
// doubled; before the other quote character it is dropped; other pairs stay.
TEST_F(EscQuoteTest, BackslashQuotes)
{
    static const struct {
        const char *input;
        const char *rewritten;
        int16_t markers;
    } kCases[] = {
        {"select 'O\\'Brien', ?", "select 'O''Brien', " M, 1},
        {"select 'it\\'s ?'", "select 'it''s ?'", 0},
        {"select 'C:\\\\', ?", "select 'C:\\\\', " M, 1},
        {"select 'say \\\"hi\\\"'", "select 'say \"hi\"'", 0},
        {"select \"a\\\"b\"", "select \"a\"\"b\"", 0},
        {"select E'it\\'s', ?", "select E'it\\'s', " M, 1},
        {"{fn ucase('O\\'B')}", " upper('O''B')", 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.input);
        ASSERT_EQ(RequestPrepare(&req_, c.input, kV13), 0);
        EXPECT_STREQ(req_.rewritten, c.rewritten);
        EXPECT_EQ(req_.markerCount, c.markers);
        RequestFree(&req_);
    }
}

TEST_F(RequestTest, WithoutEscQuoteTheBackslashPassesThrough)
{
    TEST_PgSetHandleEscQuote(0);
    ASSERT_EQ(RequestPrepare(&req_, "select 'O\\'Brien'", kV13), 0);
    EXPECT_STREQ(req_.rewritten, "select 'O\\'Brien'");
    TEST_PgSetHandleEscQuote(-1);
}

// Classification of the rewritten text: kind, select-list count and the '*' flag.
TEST_F(RequestTest, ClassifyTable)
{
    static const struct {
        const char *text;
        int16_t kind;
        int16_t count;
        bool star;
    } kCases[] = {
        {"(SELECT a, f(b, c), 'x,y' FROM t)", kRequestSelect, 3, false},
        {"select count(*) from t", kRequestSelect, 1, true},
        {"select a,b,c FROM t", kRequestSelect, 3, false},
        {"select a, b", kRequestSelect, 0, false},
        {"select 'x from y', a from t", kRequestSelect, 2, false},
        {"select (select a from t), b from u", kRequestSelect, 2, false},
        {"select $$,$$, \"a,b\", a from(select 1) s", kRequestSelect, 3, false},
        {"select a /* , */ -- ,\n from t", kRequestSelect, 1, false},
        {"/* hint */ select a from t", kRequestSelect, 1, false},
        {"select a*2 from t", kRequestSelect, 1, true},
        {"select a, '*' from t", kRequestSelect, 2, false},
        {"WITH x AS (select 1) select * from x", kRequestOther, 0, false},
        {"insert into t values (1)", kRequestDml, 0, false},
        {"Delete from t", kRequestDml, 0, false},
        {"-- c\nUPDATE t set a=1", kRequestDml, 0, false},
        {"(insert into t values (1))", kRequestOther, 0, false},
        {"updates set a=1", kRequestOther, 0, false},
        {"selectx from t", kRequestOther, 0, false},
        {"", kRequestOther, 0, false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(RequestNoScanPrepare(&req_, c.text), 0);
        EXPECT_EQ(req_.kind, c.kind);
        EXPECT_EQ(req_.selectCount, c.count);
        EXPECT_EQ((req_.flags & kRequestStar) != 0, c.star);
        RequestFree(&req_);
    }
}

// The describing variant: WHERE false keeps the condition unless it holds a
// marker, keeps GROUP BY (up to a HAVING with markers), drops ORDER BY and the rest.
TEST(PgSqlNoRows, Table)
{
    static const struct {
        const char *text;
        const char *expected;
    } kCases[] = {
        {"SELECT a FROM t", "SELECT a FROM t WHERE false "},
        {"SELECT a FROM t o", "SELECT a FROM t o WHERE false "},
        {"select 1", "select 1 WHERE false "},
        {"SELECT a FROM t WHERE b=1 ORDER BY a", "SELECT a FROM t  WHERE false AND ( b=1 ) ORDER BY a"},
        {"SELECT a FROM t WHERE b=" M, "SELECT a FROM t  WHERE false "},
        {"SELECT a FROM t ORDER BY a", "SELECT a FROM t  WHERE false "},
        {"SELECT a FROM t LIMIT 5", "SELECT a FROM t  WHERE false "},
        {"SELECT a FROM t FOR UPDATE", "SELECT a FROM t  WHERE false "},
        {"SELECT a FROM t UNION SELECT b FROM u WHERE c=1", "SELECT a FROM t  WHERE false "},
        {"SELECT a FROM t WHERE b=1 GROUP BY a", "SELECT a FROM t  WHERE false AND ( b=1 ) GROUP BY a"},
        {"SELECT a FROM t WHERE b=" M " GROUP BY a", "SELECT a FROM t  WHERE false GROUP BY a"},
        {"SELECT a FROM t GROUP BY a HAVING count(*) > 1",
         "SELECT a FROM t  WHERE false GROUP BY a HAVING count(*) > 1"},
        {"SELECT a FROM t GROUP BY a HAVING count(*) > " M " ORDER BY a",
         "SELECT a FROM t  WHERE false GROUP BY a "},
        {"SELECT a FROM t WHERE b=1 GROUP BY a HAVING c > " M,
         "SELECT a FROM t  WHERE false AND ( b=1 ) GROUP BY a "},
        {"SELECT a, (select max(b) from u where c=1) FROM t WHERE d=2",
         "SELECT a, (select max(b) from u where c=1) FROM t  WHERE false AND ( d=2)"},
        {"SELECT a FROM t WHERE b IN (SELECT c FROM u ORDER BY c)",
         "SELECT a FROM t  WHERE false AND ( b IN (SELECT c FROM u ORDER BY c))"},
        {"SELECT 'FROM', x FROM t WHERE y = 'a where b'",
         "SELECT 'FROM', x FROM t  WHERE false AND ( y = 'a where b')"},
        {"SELECT a FROM t /* order */ WHERE b=$$where$$",
         "SELECT a FROM t /* order */  WHERE false AND ( b=$$where$$)"},
        {"SELECT a FROM t -- where x", "SELECT a FROM t -- where x\n WHERE false "},
        {"SELECT a FROM t WHERE b=1 -- c", "SELECT a FROM t  WHERE false AND ( b=1 -- c\n)"},
        {"SELECT a,b FROM t,u WHERE x=1", "SELECT a,b FROM t,u  WHERE false AND ( x=1)"},
        // The kept condition is one term of the AND: an OR in it cannot bring rows back.
        {"SELECT a FROM t WHERE b=1 OR c=2", "SELECT a FROM t  WHERE false AND ( b=1 OR c=2)"},
        {"SELECT a FROM t WHERE b=1 OR c=2 FOR UPDATE",
         "SELECT a FROM t  WHERE false AND ( b=1 OR c=2 ) FOR UPDATE"},
        {"SELECT a FROM t WHERE b IS DISTINCT FROM c ORDER BY a",
         "SELECT a FROM t  WHERE false AND ( b IS DISTINCT FROM c ) ORDER BY a"},
        // A set operation ends the first query; the rest would return rows.
        {"SELECT a FROM t WHERE x=1 UNION SELECT b FROM u WHERE y=2",
         "SELECT a FROM t  WHERE false AND ( x=1 )"},
        {"SELECT a FROM t EXCEPT SELECT b FROM u", "SELECT a FROM t  WHERE false "},
        {"SELECT a FROM t INTERSECT SELECT b FROM u", "SELECT a FROM t  WHERE false "},
        {"SELECT a FROM t OFFSET 5", "SELECT a FROM t  WHERE false "},
        // Only the first statement is described: nothing after a separator may run.
        {"SELECT a FROM t WHERE x=1 LIMIT 1;\nDELETE FROM u",
         "SELECT a FROM t  WHERE false AND ( x=1 ) LIMIT 1"},
        {"SELECT 1;\nUPDATE u SET c=2", "SELECT 1 WHERE false "},
        {"SELECT a FROM t WHERE b=';' -- ;\n;\nDELETE FROM u",
         "SELECT a FROM t  WHERE false AND ( b=';' -- ;\n)"},
        {"SELECT a FROM t WHERE b=1 OFFSET 5 FETCH FIRST 2 ROWS ONLY",
         "SELECT a FROM t  WHERE false AND ( b=1 ) OFFSET 5 FETCH FIRST 2 ROWS ONLY"},
        {"update t set a=1", "update t set a=1"},
        {"(select a from t)", "(select a from t)"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        char *r = PgSqlNoRows(c.text);
        EXPECT_STREQ(r, c.expected);
        s_free(r);
    }
    EXPECT_EQ(PgSqlNoRows(nullptr), nullptr);
}

TEST(PgNativeSql, MarkersComeBackAsQuestionMarks)
{
    char *out = nullptr;
    ASSERT_EQ(PgNativeSql("select ?, '?' from t where a = {fn ucase(?)}", kV13, 0, &out), 0);
    EXPECT_STREQ(out, "select ?, '?' from t where a =  upper(?)");
    s_free(out);
    ASSERT_EQ(PgNativeSql("{?=call p(?)}", kV13, 0, &out), 0);
    EXPECT_STREQ(out, "select * from p(?) as result");
    s_free(out);
    EXPECT_EQ(PgNativeSql("{x}", kV13, 0, &out), kErrSyntax);
    EXPECT_EQ(out, nullptr);
}

TEST(PgCallNameParse, Table)
{
    static const struct {
        const char *source;
        int rc;
        const char *qualifier, *owner, *name;
        unsigned charset = 0;
    } kCases[] = {
        {"{call db.own.proc(1)}", 0, "db", "own", "proc"},
        {"{call proc}", 0, nullptr, nullptr, "proc"},
        {"{?=call own.proc(?)}", 0, nullptr, "own", "proc"},
        {"  { call  own . proc ( 1 ) }", 0, nullptr, "own", "proc"},
        {"{call \"My Proc\"(1)}", 0, nullptr, nullptr, "My Proc"},
        {"{call \"own\".\"pr.oc\"}", 0, nullptr, "own", "pr.oc"},
        {"{call \"own.proc\"}", 0, nullptr, "own", "proc"},
        {"{call [a].[b]}", 0, nullptr, "a", "b"},
        {"{? = call Own.RP_F(?)}", 0, nullptr, "own", "rp_f"},
        {"{call \"Own\".Rp_F(1)}", 0, nullptr, "Own", "rp_f"},
        {"{call \"Own.Rp_F\"}", 0, nullptr, "Own", "Rp_F"},
        {"{call [Own].[Rp_F]}", 0, nullptr, "Own", "Rp_F"},
        // SJIS: the second bytes of \x83\x41 and \x83\x5a are no letters; P is one.
        {"{call \x83\x41.\x83\x5aP}", 0, nullptr, "\x83\x41", "\x83\x5ap", kScanSjis},
        // ... and a second byte '}' ends neither the escape nor the name, nor ']' a
        // bracketed part.
        {"{call \x83\x7dP(?)}", 0, nullptr, nullptr, "\x83\x7dp", kScanSjis},
        {"{call [\x83\x5d].\x83\x7d}", 0, nullptr, "\x83\x5d", "\x83\x7d", kScanSjis},
        {"--*(call p--*)", 0, nullptr, nullptr, "p"},
        {"call p(1)", 0, nullptr, nullptr, "p"},
        {"{call \"unterminated}", 0, nullptr, nullptr, nullptr},
        {"{call [a}", 0, nullptr, nullptr, nullptr},
        {"select 1", kErrNoDataFound, nullptr, nullptr, nullptr},
        {"{calls p}", kErrNoDataFound, nullptr, nullptr, nullptr},
        {nullptr, kErrNoDataFound, nullptr, nullptr, nullptr},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.source ? c.source : "(null)");
        PgCallName name{};
        ASSERT_EQ(PgCallNameParse(c.source, c.charset, &name), c.rc);
        EXPECT_STREQ(name.qualifier, c.qualifier);
        EXPECT_STREQ(name.owner, c.owner);
        EXPECT_STREQ(name.name, c.name);
        PgCallNameFree(&name);
        EXPECT_EQ(name.name, nullptr);
    }
}

} // namespace

// A SELECT that writes its rows into a new table is known by the INTO at its top level,
// in its first statement only; INTO in literals, quoted names, subqueries and other
// statements does not count.
TEST(PgSelectInto, Table)
{
    static const struct {
        const char *text;
        bool into;
    } kCases[] = {
        {"select 1 as x into t", true},
        {"  SELECT * INTO TEMP t FROM u WHERE a = 1", true},
        {"select a, b into unlogged t from u", true},
        {"select 'into' from t", false},
        {"select \"into\" from t", false},
        {"select (select 1 into x) from t", false},
        {"select 1; select 2 into t", false},
        {"insert into t select 1", false},
        {"select 1 -- into t", false},
        {nullptr, false},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(PgSelectInto(c.text), c.into) << (c.text ? c.text : "(null)");
}

// A plain INSERT, whose parameter rows may travel as the rows of one multi-row VALUES
// list, is known by its shape on the rewritten text: a table and optional columns by
// plain or quoted names, then one row of markers and constants up to the end.  A
// trailing clause, a second statement, a sub-select, a function call, an operator or
// any other shape is not plain; literals and quoted names may hold anything.  The
// table's name is found as written.
TEST(PgPlainInsertRow, Table)
{
    static const struct {
        const char *text;
        const char *row; // the row's text when plain, else null
        unsigned options;
        const char *table = nullptr; // the table's name, when checked
    } kCases[] = {
        {"insert into t values (" M ", " M ")", "(" M ", " M ")", 0, "t"},
        {"  INSERT\nINTO s . \"T x\" (a, \"b)\" ,c) VALUES(" M "," M "," M ")  ",
         "(" M "," M "," M ")", 0, "s . \"T x\""},
        {"insert into t (a, b, c, d) values (-" M ", 'x''y)', E'\\'', $q$)$q$)",
         "(-" M ", 'x''y)', E'\\'', $q$)$q$)", 0, "t"},
        {"insert into t values (NULL, DEFAULT, true, 1.5e-3, " M "::int4[], '2001/02/03'::date)",
         "(NULL, DEFAULT, true, 1.5e-3, " M "::int4[], '2001/02/03'::date)", 0},
        {"insert into t values (" M ", date '2001-02-03', current_date, 'a' collate \"C\")",
         "(" M ", date '2001-02-03', current_date, 'a' collate \"C\")", 0},
        // Under backslash quotes a \' stays inside its literal.
        {"insert into t values ('a\\', ', " M ")", "('a\\', ', " M ")", kPgSqlBackslashQuotes},
        // Not plain.
        {"insert into t values ('a\\', ', " M ")", nullptr, 0},
        {"insert into t values (" M ") returning id", nullptr, 0},
        {"insert into t values (" M ") on conflict do nothing", nullptr, 0},
        {"insert into t values (" M ");", nullptr, 0},
        {"insert into t values (" M "); insert into u values (" M ")", nullptr, 0},
        {"insert into t values (" M "), (" M ")", nullptr, 0},
        {"insert into t values ((select max(id) from t) + " M ")", nullptr, 0},
        {"insert into t values (nextval('s'), " M ")", nullptr, 0},
        {"insert into t values (" M "::numeric(12,2))", nullptr, 0},
        {"insert into t values (" M " || 'x')", nullptr, 0},
        {"insert into t values (" M " * 2)", nullptr, 0},
        {"insert into t select " M, nullptr, 0},
        {"insert into t (a[1]) values (" M ")", nullptr, 0},
        {"insert into t (a.b) values (" M ")", nullptr, 0},
        {"insert into t as x values (" M ")", nullptr, 0},
        {"insert into t default values", nullptr, 0},
        {"insert into t overriding system value values (" M ")", nullptr, 0},
        {"insert into t values (" M ", 'open", nullptr, 0},
        {"insert into t values (" M " -- note\n)", nullptr, 0},
        {"insert into 1t values (" M ")", nullptr, 0},
        {"with x as (select 1) insert into t values (" M ")", nullptr, 0},
        {"update t set a = " M, nullptr, 0},
        {nullptr, nullptr, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        PgValuesRow row{};
        const bool plain = PgPlainInsertRow(c.text, c.options, &row);
        ASSERT_EQ(plain, c.row != nullptr);
        if (plain) {
            EXPECT_EQ(std::string(c.text).substr(row.begin, row.end - row.begin), c.row);
            if (c.table != nullptr) {
                EXPECT_EQ(std::string(c.text).substr(row.tableBegin, row.tableEnd - row.tableBegin), c.table);
            }
        }
    }
}

// The columns a plain INSERT lists, as the server names them (a plain name folded to
// lower case, a quoted one as written; "?" marks a name not known here), and for each
// marker of its row the item it stands alone in ("-" for none).
TEST(PgPlainInsertRow, ColumnsAndTheItemOfEachMarker)
{
    static const struct {
        const char *text;
        const char *columns;  // "|" between names
        const char *items;    // one place a marker, "," between
        unsigned options = 0;
    } kCases[] = {
        {"insert into t values (" M ", " M ")", "", "0,1"},
        {"insert into s.\"T\" (Id, \"Big\", \"a\"\"b, c)\") values ( " M " ,\n" M "," M ")", "id|Big|a\"b, c)", "0,1,2"},
        {"insert into t (a, b, c, d, e) values ('x, y', " M ", -" M ", " M "::int8, " M ")", "a|b|c|d|e", "1,-,-,4"},
        {"insert into t (a, b, c) values (ARRAY[" M ", " M "], " M ", '[')", "a|b|c", "-,-,1"},
        {"insert into t (a, b) values (" M " " M ", " M ")", "a|b", "-,-,1"},
        {"insert into t (a, b) values ($q$, $q$, " M ")", "a|b", "1"},
        // A name the server folds by its charset, and one longer than it keeps.
        {"insert into t (\xc3\x89t\xc3\xa9, \"\xc3\x89t\xc3\xa9\", "
         "a23456789012345678901234567890123456789012345678901234567890123,"
         "a234567890123456789012345678901234567890123456789012345678901234) values (" M ", " M ", " M ", " M ")",
         "?|\xc3\x89t\xc3\xa9|a23456789012345678901234567890123456789012345678901234567890123|?", "0,1,2,3"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        PgValuesRow row{};
        ASSERT_TRUE(PgPlainInsertRow(c.text, c.options, &row));
        std::string names;
        for (const std::string &n : PgInsertColumnNames(c.text, row, c.options))
            names += (names.empty() ? "" : "|") + (n.empty() ? std::string("?") : n);
        std::string items;
        for (int i : PgValuesMarkerItems(c.text, row, c.options))
            items += (items.empty() ? "" : ",") + (i < 0 ? std::string("-") : std::to_string(i));
        EXPECT_EQ(names, c.columns);
        EXPECT_EQ(items, c.items);
    }
}
