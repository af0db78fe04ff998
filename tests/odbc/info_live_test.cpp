// Information, connection attributes and statement options through the call layer
// over the real back-end, against the live server.
//
// 1. The answers name this server: its version, database and user.
// 2. Every scalar function SQLGetInfo claims runs through the {fn} escape; the LIKE
//    escape clause and the outer joins it claims run too.
// 3. Options the back-end negotiates come back as the back-end took them.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <string>

#include "support/live_conn.h"

namespace livetest {
namespace {

// Fixture that adds two SQLGetInfo readers to the live connection base. Both report a failed call
// as a non-fatal expectation tagged with the info type, so one bad item does not stop a test.
class InfoLive : public LiveConnTest {
protected:
    // Reads a string item into a zeroed 256-byte buffer and returns it as text. If the driver
    // writes nothing the result is empty. The reported length is not checked, so a value longer
    // than the buffer comes back cut short.
    std::string InfoText(SQLHDBC hdbc, SQLUSMALLINT type) {
        char buf[256] = {};
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQLGetInfo(hdbc, type, buf, sizeof buf, &length), SQL_SUCCESS) << type;
        return buf;
    }
    // For numeric items ODBC ignores the buffer length and length pointer, so 0 and null are
    // passed. The value starts at 0, so a failed call returns 0, which looks like an empty bitmask
    // to the callers.
    SQLUINTEGER InfoInt(SQLHDBC hdbc, SQLUSMALLINT type) {
        SQLUINTEGER v = 0;
        EXPECT_EQ(SQLGetInfo(hdbc, type, &v, 0, nullptr), SQL_SUCCESS) << type;
        return v;
    }
};

TEST_F(InfoLive, AnswersNameThisServer) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = OpenOk(SuperKeys(live_), 'A');
    // server_version_num is an integer such as 160002. Dividing by 10000 gives the major part and
    // the remainder gives the minor part: 160002 becomes 16 and 2, printed as "16.02.0000".
    const int num = std::stoi(Value(hdbc, "show server_version_num"));
    char version[32];
    std::snprintf(version, sizeof version, "%02d.%02d.0000", num / 10000, num % 10000);
    EXPECT_EQ(InfoText(hdbc, SQL_DBMS_VER), version);
    EXPECT_EQ(InfoText(hdbc, SQL_DBMS_NAME), "PostgreSQL");
    EXPECT_EQ(InfoText(hdbc, SQL_DATABASE_NAME), Value(hdbc, "select current_database()"));
    EXPECT_EQ(InfoText(hdbc, SQL_USER_NAME), Value(hdbc, "select current_user"));
    // The current catalog attribute must name the same database as SQL_DATABASE_NAME, and both are
    // checked against the server's own answer.
    char catalog[256] = {};
    SQLINTEGER length = 0;
    EXPECT_EQ(SQLGetConnectAttr(hdbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, &length),
              SQL_SUCCESS);
    EXPECT_EQ(catalog, Value(hdbc, "select current_database()"));
    // SQL_MAX_COLUMN_NAME_LEN is a 16-bit value, so it is read into an SQLUSMALLINT rather than
    // through InfoInt. It is compared as decimal text with the server setting.
    SQLUSMALLINT maxName = 0;
    EXPECT_EQ(SQLGetInfo(hdbc, SQL_MAX_COLUMN_NAME_LEN, &maxName, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(std::to_string(maxName), Value(hdbc, "show max_identifier_length"));
}

// Ties one bit of an SQLGetInfo bitmask to a call text that the test wraps in a {fn ...} escape.
struct FunctionSample {
    SQLUSMALLINT infoType;
    SQLUINTEGER bit;
    const char *call;
};

// Every bit a connection claims for these four info types needs a row here. ClaimedEscapesRun
// fails on a claimed bit with no sample. A row for an unclaimed bit is allowed and is simply not
// run.
const FunctionSample kSamples[] = {
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ABS, "abs(-1)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ACOS, "acos(1)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ASIN, "asin(0)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN, "atan(0)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN2, "atan2(1, 1)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_CEILING, "ceiling(1.5)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COS, "cos(0)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COT, "cot(1)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_EXP, "exp(1)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_FLOOR, "floor(1.5)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG, "log(2)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_MOD, "mod(5, 3)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIGN, "sign(-2)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIN, "sin(0)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SQRT, "sqrt(4)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TAN, "tan(0)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_PI, "pi()"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RAND, "rand(1)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_DEGREES, "degrees(1)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG10, "log10(100)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_POWER, "power(2, 3)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RADIANS, "radians(180)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ROUND, "round(1.5, 0)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TRUNCATE, "truncate(1.55, 1)"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CONCAT, "concat('a', 'b')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_INSERT, "insert('abc', 1, 1, 'x')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LEFT, "left('abc', 1)"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LTRIM, "ltrim(' a')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LENGTH, "length('a ')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LOCATE, "locate('b', 'abc', 1)"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LCASE, "lcase('A')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_REPEAT, "repeat('a', 2)"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_REPLACE, "replace('aa', 'a', 'b')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_RIGHT, "right('abc', 1)"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_RTRIM, "rtrim('a ')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_SUBSTRING, "substring('abc', 1, 1)"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_UCASE, "ucase('a')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_ASCII, "ascii('a')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CHAR, "char(65)"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_DIFFERENCE, "difference('a', 'b')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LOCATE_2, "locate('b', 'abc')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_SOUNDEX, "soundex('a')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_SPACE, "space(2)"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_BIT_LENGTH, "bit_length('a')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CHAR_LENGTH, "char_length('a')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CHARACTER_LENGTH, "character_length('a')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_OCTET_LENGTH, "octet_length('a')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_POSITION, "position('b' in 'abc')"},
    {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_USERNAME, "user()"},
    {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_DBNAME, "database()"},
    {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_IFNULL, "ifnull(null, 1)"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_NOW, "now()"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURDATE, "curdate()"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFMONTH, "dayofmonth(now())"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFWEEK, "dayofweek(now())"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFYEAR, "dayofyear(now())"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTH, "month(now())"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_QUARTER, "quarter(now())"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_WEEK, "week(now())"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_YEAR, "year(now())"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURTIME, "curtime()"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_HOUR, "hour(now())"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MINUTE, "minute(now())"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_SECOND, "second(now())"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_TIMESTAMPADD, "timestampadd(SQL_TSI_DAY, 1, now())"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_TIMESTAMPDIFF, "timestampdiff(SQL_TSI_DAY, now(), now())"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYNAME, "dayname(now())"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTHNAME, "monthname(now())"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_DATE, "current_date()"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_TIME, "current_time()"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_TIMESTAMP, "current_timestamp()"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_EXTRACT, "extract(year from now())"},
};

// What the answers claim, the rewriter and the server do.
TEST_F(InfoLive, ClaimedEscapesRun) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = OpenOk(SuperKeys(live_), 'A');
    for (SQLUSMALLINT type : {SQL_NUMERIC_FUNCTIONS, SQL_STRING_FUNCTIONS, SQL_SYSTEM_FUNCTIONS,
                              SQL_TIMEDATE_FUNCTIONS}) {
        // The mask the driver claims for this info type; only its set bits are run against the
        // server.
        const SQLUINTEGER claimed = InfoInt(hdbc, type);
        SQLUINTEGER sampled = 0;
        for (const FunctionSample &s : kSamples) {
            if (s.infoType != type) continue;
            // Sampled collects every bit listed for this type, claimed or not, so that the check
            // after the loop can find claims that have no row.
            sampled |= s.bit;
            // A sample for a function the driver does not claim is skipped, since its rewrite is
            // not promised to work.
            if ((claimed & s.bit) == 0) continue;
            SCOPED_TRACE(s.call);
            // Each claimed function is rewritten from the escape and sent in a one-column select;
            // Query must return 0.
            EXPECT_EQ(Query(hdbc, std::string("select {fn ") + s.call + "}"), 0);
        }
        // Any claimed bit left after masking out the sampled ones fails. For example, claimed
        // 0b1011 with sampled 0b0011 leaves 0b1000, naming one unsampled claim.
        EXPECT_EQ(claimed & ~sampled, 0u) << "a claim without a sample, type " << type;
    }
    EXPECT_EQ(InfoText(hdbc, SQL_LIKE_ESCAPE_CLAUSE), "Y");
    // With '!' as the escape character, '_' is literal, so 'a_b' matches. The next line shows that
    // 'axb' does not match, which proves the escape clause reached the server rather than being
    // dropped.
    EXPECT_EQ(Value(hdbc, "select case when 'a_b' like 'a!_b' {escape '!'} then 'y' else 'n' end"), "y");
    EXPECT_EQ(Value(hdbc, "select case when 'axb' like 'a!_b' {escape '!'} then 'y' else 'n' end"), "n");
    EXPECT_EQ(InfoText(hdbc, SQL_OUTER_JOINS), "Y");
    // Each outer join form is tried only when its capability bit is reported.
    const SQLUINTEGER oj = InfoInt(hdbc, SQL_OJ_CAPABILITIES);
    if (oj & SQL_OJ_FULL) {
        // The two one-row sides never match, so a full outer join keeps both unmatched rows and
        // counts 2.
        EXPECT_EQ(Value(hdbc, "select count(*) from {oj (select 1 as a) x full outer join "
                              "(select 2 as b) y on x.a = y.b}"),
                  "2");
    }
    if (oj & SQL_OJ_NESTED) {
        // All three one-row sides match on 1, so the nested left joins yield exactly one row.
        EXPECT_EQ(Value(hdbc, "select count(*) from {oj (select 1 as a) x left outer join "
                              "((select 1 as b) y left outer join (select 1 as c) z on y.b = z.c) "
                              "on x.a = y.b}"),
                  "1");
    }
}

// Statement options the back-end negotiates.
TEST_F(InfoLive, NegotiatedStatementOptions) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = OpenOk(SuperKeys(live_), 'A');
    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &hstmt), SQL_SUCCESS);
    // Asking for 500 rows returns SQL_SUCCESS_WITH_INFO. Reading the attribute back shows the
    // value the back-end settled on, 100.
    EXPECT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(500), 0),
              SQL_SUCCESS_WITH_INFO);
    SQLULEN v = 0;
    EXPECT_EQ(SQLGetStmtAttr(hstmt, SQL_ATTR_ROW_ARRAY_SIZE, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 100u);
    // Row-version concurrency is not kept; it comes back lowered to value concurrency, again with
    // info.
    EXPECT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_ROWVER), 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(SQLGetStmtAttr(hstmt, SQL_ATTR_CONCURRENCY, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, static_cast<SQLULEN>(SQL_CONCUR_VALUES));
    // A static cursor is accepted unchanged, so plain success is expected.
    EXPECT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
              SQL_SUCCESS);
    // A maximum length of 100 is replaced by 8192, and the reply carries info.
    EXPECT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(100), 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(SQLGetStmtAttr(hstmt, SQL_ATTR_MAX_LENGTH, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 8192u);
    // The query time limit reaches the back-end statement and comes back as it took it.
    EXPECT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(7), 0),
              SQL_SUCCESS);
    EXPECT_EQ(SQLGetStmtAttr(hstmt, SQL_ATTR_QUERY_TIMEOUT, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 7u);
    // The statement is freed without checking the return, as cleanup only.
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
}

// Connection attributes the session takes.
TEST_F(InfoLive, ConnectionAttributesReachTheSession) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = OpenOk(SuperKeys(live_), 'A');
    // Setting serializable must change the session itself, which the server's
    // transaction_isolation setting then confirms.
    EXPECT_EQ(SQLSetConnectAttr(hdbc, SQL_ATTR_TXN_ISOLATION,
                                reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0),
              SQL_SUCCESS);
    EXPECT_EQ(Value(hdbc, "show transaction_isolation"), "serializable");
    SQLUINTEGER v = 0;
    EXPECT_EQ(SQLGetConnectAttr(hdbc, SQL_ATTR_TXN_ISOLATION, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, static_cast<SQLUINTEGER>(SQL_TXN_SERIALIZABLE));
    // Repeatable read is refused outright, with SQL_ERROR rather than a substituted level.
    EXPECT_EQ(SQLSetConnectAttr(hdbc, SQL_ATTR_TXN_ISOLATION,
                                reinterpret_cast<SQLPOINTER>(SQL_TXN_REPEATABLE_READ), 0),
              SQL_ERROR);
    EXPECT_EQ(SQLSetConnectAttr(hdbc, SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    EXPECT_EQ(SQLGetConnectAttr(hdbc, SQL_ATTR_AUTOCOMMIT, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
    // Autocommit is turned back on before the disconnect.
    EXPECT_EQ(SQLSetConnectAttr(hdbc, SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
              SQL_SUCCESS);
    // The disconnect must succeed with autocommit on again; the test requires SQL_SUCCESS here.
    EXPECT_EQ(SQLDisconnect(hdbc), SQL_SUCCESS);
}

}  // namespace
}  // namespace livetest

namespace livetest {
namespace {

// The IRD of a real result: type names from the server's type information, display
// sizes by ODBC's rules, and the bookmark record.
TEST_F(InfoLive, ResultDescriptor) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = OpenOk(SuperKeys(live_), 'A');
    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &hstmt), SQL_SUCCESS);
    // Casts fix each column's type, precision and length, so the descriptor values below are known
    // in advance; ExecOnStmt must return 0.
    ASSERT_EQ(ExecOnStmt(hstmt, "select 1::int4 as id, 1.5::numeric(10,2) as amount, "
                                "'x'::varchar(20) as name"),
              0);
    SQLHDESC ird = nullptr;
    // The implicit row descriptor is fetched as a statement attribute and read directly with
    // SQLGetDescField.
    ASSERT_EQ(SQLGetStmtAttr(hstmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
    SQLSMALLINT count = 0;
    // SQL_DESC_COUNT counts the three result columns; record 0, the bookmark, is not counted.
    EXPECT_EQ(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 3);
    const struct {
        SQLSMALLINT column;
        SQLLEN display;
        const char *typeName;
        const char *prefix;
    } kColumns[] = {{1, 11, "int4", ""}, {2, 12, "numeric", ""}, {3, 20, "varchar", "'"}};
    for (const auto &c : kColumns) {
        SCOPED_TRACE(c.column);
        SQLLEN display = 0;
        EXPECT_EQ(SQLGetDescField(ird, c.column, SQL_DESC_DISPLAY_SIZE, &display, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(display, c.display);
        char text[64] = {};
        EXPECT_EQ(SQLGetDescField(ird, c.column, SQL_DESC_TYPE_NAME, text, sizeof text, nullptr), SQL_SUCCESS);
        EXPECT_STREQ(text, c.typeName);
        EXPECT_EQ(SQLGetDescField(ird, c.column, SQL_DESC_LITERAL_PREFIX, text, sizeof text, nullptr),
                  SQL_SUCCESS);
        EXPECT_STREQ(text, c.prefix);
    }
    char name[16] = {};
    // The column name is the alias from the select list, read into a 16-byte buffer.
    EXPECT_EQ(SQLGetDescField(ird, 3, SQL_DESC_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(name, "name");
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
}

}  // namespace
}  // namespace livetest
