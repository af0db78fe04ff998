// Statements through unixODBC with each deliverable and both application widths:
// parameters of several C types, data at execution in pieces through the driver
// manager's state machine, preparation, result description and more results, and
// native SQL.  What reached the server is checked on the server by a DO block that
// fails on any mismatch.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <tuple>

#include "integration/odbc_fixture.h"

namespace {

class ExecIt : public ::testing::TestWithParam<std::tuple<Deliverable, AppWidth>> {
protected:
    void SetUp() override {
        if (TestServerOrNull() == nullptr) GTEST_SKIP() << "no test server";
        const TestServer &s = *TestServerOrNull();
        ASSERT_TRUE(SQL_SUCCEEDED(session_.Connect(Width(), std::get<0>(GetParam()).dsn, s.md5User,
                                                   s.md5Password)))
            << DiagText(SQL_HANDLE_DBC, session_.dbc());
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &stmt_), SQL_SUCCESS);
        table_ = std::string("qv_exec_it_") + std::get<0>(GetParam()).name + "_" +
                 AppWidthName(Width()) + "_" + std::to_string(getpid());
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) {
            SQLFreeStmt(stmt_, SQL_CLOSE);
            Exec("drop table if exists " + table_);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        }
    }

    AppWidth Width() const { return std::get<1>(GetParam()); }

    SQLRETURN Exec(const std::string &sql) {
        SQLFreeStmt(stmt_, SQL_CLOSE);
        if (Width() == AppWidth::kNarrow)
            return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())),
                                 SQL_NTS);
        auto wide = Utf16(sql);
        return SQLExecDirectW(stmt_, wide.data(), SQL_NTS);
    }

    // Fails the test unless `condition` holds for exactly `rows` rows of the table.
    void Check(const std::string &condition, int rows = 1) {
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_,
                    Exec("do $chk$ begin if (select count(*) from " + table_ + " where " + condition +
                         ") <> " + std::to_string(rows) +
                         " then raise exception 'mismatch'; end if; end $chk$"))
            << condition;
    }

    // The insert of row n returned rc: with `stored` null it was refused with 22007 and
    // stored nothing, else it succeeded and the row holds `stored`.  Resets the
    // parameters either way.
    void CheckInsert(SQLRETURN rc, int n, const char *stored) {
        if (stored == nullptr) {
            EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_STMT, stmt_));
            const auto records = DiagRecords(SQL_HANDLE_STMT, stmt_);
            EXPECT_FALSE(records.empty());
            if (!records.empty()) {
                EXPECT_EQ(records[0].state, "22007") << records[0].text;
            }
            SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
            Check("n = " + std::to_string(n), 0);
            return;
        }
        EXPECT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        Check("n = " + std::to_string(n) + " and " + stored);
    }

    DmSession session_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    std::string table_;
};

// 1. Parameters of several C types reach the server as the values they are.  The
//    narrow deliverable takes text in the code page only (UTF-8 here): its third
//    parameter is the same text as SQL_C_CHAR, SQL_C_WCHAR being refused there.
TEST_P(ExecIt, ParametersByCType) {
    HangGuard guard(120);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("drop table if exists " + table_));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                Exec("create table " + table_ + " (i int, s text, w text, b bytea, ts timestamp)"));
    int32_t i = -42;
    char s[] = "it's \\ $$";
    SQLWCHAR w[] = {'c', 'a', 'f', 0xE9, 0};
    char wNarrow[] = "caf\xc3\xa9";
    const bool narrowDriver = std::string(std::get<0>(GetParam()).name) == kNarrow.name;
    unsigned char b[] = {0, 1, '\'', 0xFF};
    SQL_TIMESTAMP_STRUCT ts{2001, 2, 3, 4, 5, 6, 789012000};
    SQLLEN iLen = 0, sLen = SQL_NTS, wLen = SQL_NTS, bLen = sizeof b, tsLen = 0;
    SQLFreeStmt(stmt_, SQL_CLOSE);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG,
                                                         SQL_INTEGER, 0, 0, &i, 0, &iLen));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR,
                                                         SQL_VARCHAR, 20, 0, s, 0, &sLen));
    if (narrowDriver)
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_CHAR,
                                                             SQL_VARCHAR, 20, 0, wNarrow, 0, &wLen));
    else
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_WCHAR,
                                                             SQL_WVARCHAR, 20, 0, w, 0, &wLen));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 4, SQL_PARAM_INPUT, SQL_C_BINARY,
                                                         SQL_VARBINARY, 4, 0, b, 0, &bLen));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLBindParameter(stmt_, 5, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                 SQL_TYPE_TIMESTAMP, 26, 6, &ts, 0, &tsLen));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                Exec("insert into " + table_ + " values (?, ?, ?, ?, ?)"));
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    for (const char *condition :
         {"i = -42", "s = E'it''s \\\\ $$'", "w = 'caf' || chr(233)", "b = '\\x000127ff'::bytea",
          "ts = '2001-02-03 04:05:06.789012'"})
        Check(condition);
}

// 2. Data at execution through the driver manager: SQLParamData hands out the value,
//    SQLPutData sends it in pieces, the last SQLParamData executes.
TEST_P(ExecIt, DataAtExecution) {
    HangGuard guard(120);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("drop table if exists " + table_));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("create table " + table_ + " (t text)"));
    SQLFreeStmt(stmt_, SQL_CLOSE);
    char token = 0;
    SQLLEN length = SQL_DATA_AT_EXEC;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR,
                                                         SQL_LONGVARCHAR, 100000, 0, &token, 0,
                                                         &length));
    ASSERT_EQ(Exec("insert into " + table_ + " values (?)"), SQL_NEED_DATA)
        << DiagText(SQL_HANDLE_STMT, stmt_);
    SQLPOINTER value = nullptr;
    ASSERT_EQ(SQLParamData(stmt_, &value), SQL_NEED_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(value, &token);
    std::string piece(10000, 'x');
    for (int n = 0; n < 10; ++n)
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLPutData(stmt_, piece.data(), 10000));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLParamData(stmt_, &value));
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    Check("t = repeat('x', 100000)");
}

// 3. Preparation and description: parameter count, more results of two shapes,
//    native SQL.
TEST_P(ExecIt, PreparationAndDescription) {
    HangGuard guard(120);
    const std::string sql = "select ? as first, ? as second";
    if (Width() == AppWidth::kNarrow) {
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLPrepare(stmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())),
                               SQL_NTS));
    } else {
        auto wide = Utf16(sql);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLPrepareW(stmt_, wide.data(), SQL_NTS));
    }
    SQLSMALLINT count = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLNumParams(stmt_, &count));
    EXPECT_EQ(count, 2);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("select 1 as a; select 2 as b, 3 as c"));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLNumResultCols(stmt_, &count));
    EXPECT_EQ(count, 1);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLMoreResults(stmt_));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLNumResultCols(stmt_, &count));
    EXPECT_EQ(count, 2);
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (Width() == AppWidth::kNarrow) {
        SQLCHAR name[16];
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLDescribeCol(stmt_, 2, name, sizeof name, &nameLength,
                                                           &type, &size, &digits, &nullable));
        EXPECT_STREQ(reinterpret_cast<char *>(name), "c");
    } else {
        SQLWCHAR name[16];
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLDescribeColW(stmt_, 2, name, 16, &nameLength, &type,
                                                            &size, &digits, &nullable));
        EXPECT_EQ(name[0], 'c');
    }
    EXPECT_EQ(nameLength, 1);
    EXPECT_EQ(type, SQL_INTEGER);
    EXPECT_EQ(SQLMoreResults(stmt_), SQL_NO_DATA);

    const std::string in = "select {fn ucase('a')}";
    std::string native;
    SQLINTEGER length = 0;
    if (Width() == AppWidth::kNarrow) {
        SQLCHAR out[128];
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    SQLNativeSql(session_.dbc(), reinterpret_cast<SQLCHAR *>(const_cast<char *>(in.c_str())),
                                 SQL_NTS, out, sizeof out, &length));
        native = reinterpret_cast<char *>(out);
    } else {
        auto wide = Utf16(in);
        SQLWCHAR out[128];
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    SQLNativeSqlW(session_.dbc(), wide.data(), SQL_NTS, out, 128, &length));
        for (int k = 0; out[k] != 0; ++k) native += static_cast<char>(out[k]);
    }
    EXPECT_EQ(native.find('{'), std::string::npos) << native;
    EXPECT_EQ(length, static_cast<SQLINTEGER>(native.size()));
}

// SQLNativeSql gives the text the execution sends (its markers as '?'), or the error
// the execution gives before it sends anything: a call escape is the select the call
// runs; a function escape whose argument list never closes, and a LIKE escape without
// a LIKE (or SIMILAR TO, which the server reads an ESCAPE after too), are 42000 for
// both, never half rewritten.
TEST_P(ExecIt, NativeSqlIsWhatTheExecutionSends) {
    HangGuard guard(60);
    const struct {
        const char *in;
        const char *native;  // null: refused with 42000
    } kCases[] = {
        {"{? = call f(?)}", "select * from f(?) as result"},
        {"{call f(?, ?)}", "select * from f(?, ?) as result"},
        {"select {fn ucase('a')}", "select  upper('a')"},
        {"select {fn ucase('a'}", nullptr},
        {"select {fn ucase('a' )} || {fn lcase(('B')}", nullptr},
        {"select {guid '12345678-1234-1234-1234-123456789012'}", nullptr},
        {"select 'a_' like 'a!_' {escape '!'}", "select 'a_' like 'a!_' ESCAPE '!'"},
        {"select 'a_' similar to 'a!_' {escape '!'}", "select 'a_' similar to 'a!_' ESCAPE '!'"},
        {"select 1 {escape '!'}", nullptr},
        {"select 'like' {escape '!'}", nullptr},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.in);
        SQLCHAR out[256] = {};
        SQLINTEGER length = 0;
        const SQLRETURN rc = SQLNativeSql(session_.dbc(), reinterpret_cast<SQLCHAR *>(const_cast<char *>(c.in)),
                                          SQL_NTS, out, sizeof out, &length);
        if (c.native != nullptr) {
            EXPECT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, session_.dbc());
            EXPECT_STREQ(reinterpret_cast<char *>(out), c.native);
            continue;
        }
        EXPECT_EQ(rc, SQL_ERROR);
        const std::vector<DiagRecord> native = DiagRecords(SQL_HANDLE_DBC, session_.dbc());
        ASSERT_FALSE(native.empty());
        EXPECT_EQ(native[0].state, "42000");
        EXPECT_EQ(Exec(c.in), SQL_ERROR);
        const std::vector<DiagRecord> executed = DiagRecords(SQL_HANDLE_STMT, stmt_);
        ASSERT_FALSE(executed.empty());
        EXPECT_EQ(executed[0].state, "42000");
    }
}

// 4. BC dates go to the server in its own form: a date and a timestamp read into
//    their structures (the year of a BC date negative) and sent back as parameters
//    are the same values, where "-044-03-15" was refused or read as another date.
TEST_P(ExecIt, BcDatesRoundTrip) {
    HangGuard guard(120);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("drop table if exists " + table_));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("create table " + table_ + " (d date, ts timestamp)"));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                Exec("select '0044-03-15 BC'::date, '4713-11-24 10:11:12.5 BC'::timestamp"));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetch(stmt_));
    SQL_DATE_STRUCT d{};
    SQL_TIMESTAMP_STRUCT ts{};
    SQLLEN dLen = 0, tsLen = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 1, SQL_C_TYPE_DATE, &d, 0, &dLen));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 2, SQL_C_TYPE_TIMESTAMP, &ts, 0, &tsLen));
    EXPECT_EQ(d.year, -44);
    EXPECT_EQ(ts.year, -4713);
    EXPECT_EQ(ts.fraction, 500000000u);
    SQLFreeStmt(stmt_, SQL_CLOSE);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE,
                                                         SQL_TYPE_DATE, 10, 0, &d, 0, &dLen));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                 SQL_TYPE_TIMESTAMP, 23, 1, &ts, 0, &tsLen));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("insert into " + table_ + " values (?, ?)"));
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    Check("d = '0044-03-15 BC' and ts = '4713-11-24 10:11:12.5 BC'");
}

// 5. A procedure's OUT numeric bound as SQL_C_NUMERIC takes the precision and scale
//    the application set in the APD (-1.6667 at scale 4, not -2 with 01S07); a
//    negative scale for a timestamp parameter is HY104, an ODBC 3 state.
TEST_P(ExecIt, OutputNumericAndScaleErrors) {
    HangGuard guard(120);
    const std::string fn = table_ + "_fn";
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                Exec("create or replace function " + fn +
                     "(x int, out y numeric) as 'select round(-5.0 / $1, 4)' language sql"));
    SQLFreeStmt(stmt_, SQL_CLOSE);
    int32_t x = 3;
    SQL_NUMERIC_STRUCT y{};
    SQLLEN xLen = 0, yInd = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG,
                                                         SQL_INTEGER, 0, 0, &x, 0, &xLen));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 2, SQL_PARAM_OUTPUT, SQL_C_NUMERIC,
                                                         SQL_NUMERIC, 10, 4, &y, sizeof y, &yInd));
    SQLHDESC apd = SQL_NULL_HDESC;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr));
    ASSERT_ODBC(SQL_HANDLE_DESC, apd,
                SQLSetDescField(apd, 2, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(10), 0));
    ASSERT_ODBC(SQL_HANDLE_DESC, apd,
                SQLSetDescField(apd, 2, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(4), 0));
    ASSERT_ODBC(SQL_HANDLE_DESC, apd, SQLSetDescField(apd, 2, SQL_DESC_DATA_PTR, &y, 0));
    EXPECT_EQ(Exec("{call " + fn + "(?, ?)}"), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(y.scale, 4);
    EXPECT_EQ(y.sign, 0);
    EXPECT_EQ(y.val[0] | y.val[1] << 8, 16667);
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("drop function " + fn + "(int)"));

    SQL_TIMESTAMP_STRUCT ts{};
    SQLLEN tsLen = 0;
    const SQLRETURN rc = SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                          SQL_TYPE_TIMESTAMP, 26, -1, &ts, 0, &tsLen);
    EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_STMT, stmt_));
    const auto records = DiagRecords(SQL_HANDLE_STMT, stmt_);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].state, "HY104");
}

// 6. Date and time texts that name a time zone, bound with a date or time SQL type, in
//    a session whose zone (Asia/Kolkata, +05:30) is none of the texts': a timestamp
//    keeps the instant it names, in a timestamptz column as that instant and in a
//    timestamp column as the session's local time of it, whichever way the text writes
//    its zone; a time of day keeps its offset in a timetz column, and a time column
//    takes it as written; a date cannot keep an instant and is refused with 22007,
//    nothing sent.  Texts without a zone are read in the session's zone, as before.
//    As SQL_C_CHAR, and as SQL_C_WCHAR where the deliverable takes it.
TEST_P(ExecIt, ZonedDateTimeTexts) {
    HangGuard guard(120);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("drop table if exists " + table_));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                Exec("create table " + table_ +
                     " (n int, tz timestamptz, ts timestamp, d date, t time, ttz timetz)"));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("set TimeZone to 'Asia/Kolkata'"));
    static const struct {
        SQLSMALLINT sqlType;
        const char *text;
        const char *stored;  // the row's condition; null: refused with 22007
    } kCases[] = {
        {SQL_TYPE_TIMESTAMP, "2026-07-01 12:00:00+00", "tz = '2026-07-01 12:00:00+00' and ts = '2026-07-01 17:30:00'"},
        {SQL_TYPE_TIMESTAMP, "2026-07-01T12:00:00Z", "tz = '2026-07-01 12:00:00+00' and ts = '2026-07-01 17:30:00'"},
        {SQL_TYPE_TIMESTAMP, "2026-07-01 07:00:00.25-0500", "tz = '2026-07-01 12:00:00.25+00' and ts = '2026-07-01 17:30:00.25'"},
        {SQL_TYPE_TIMESTAMP, "2026-07-01 08:00:00 America/New_York", "tz = '2026-07-01 12:00:00+00' and ts = '2026-07-01 17:30:00'"},
        {SQL_TYPE_TIMESTAMP, "Jul 1, 2026 12:00 UTC", "tz = '2026-07-01 12:00:00+00' and ts = '2026-07-01 17:30:00'"},
        {SQL_TYPE_TIMESTAMP, "2026-07-01 17:30:00", "tz = '2026-07-01 12:00:00+00' and ts = '2026-07-01 17:30:00'"},
        {SQL_TYPE_DATE, "2026-07-01 23:00:00-05", nullptr},
        {SQL_TYPE_DATE, "2026-07-01 UTC", nullptr},
        {SQL_TYPE_DATE, "2026-07-01", "d = '2026-07-01'"},
        {SQL_TYPE_DATE, "01-Jul-2026", "d = '2026-07-01'"},
        {SQL_TYPE_TIME, "12:00:00+05", "t = '12:00:00' and ttz::text = '12:00:00+05'"},
        {SQL_TYPE_TIME, "12:00:00 Z", "t = '12:00:00' and ttz::text = '12:00:00+00'"},
        {SQL_TYPE_TIME, "12:00 PM", "t = '12:00:00' and ttz::text = '12:00:00+05:30'"},
    };
    const bool wideTaken = std::string(std::get<0>(GetParam()).name) == "wide";
    int n = 0;
    for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
        if (cType == SQL_C_WCHAR && !wideTaken) continue;
        for (const auto &c : kCases) {
            ++n;
            SCOPED_TRACE(::testing::Message() << c.text << " as " << c.sqlType
                                              << (cType == SQL_C_CHAR ? " from CHAR" : " from WCHAR"));
            const char *column = c.sqlType == SQL_TYPE_TIMESTAMP ? "tz, ts"
                                 : c.sqlType == SQL_TYPE_DATE    ? "d"
                                                                 : "t, ttz";
            const bool two = c.sqlType != SQL_TYPE_DATE;
            const std::string narrow = c.text;
            const auto wide = Utf16(narrow);
            const void *value = cType == SQL_C_CHAR ? static_cast<const void *>(narrow.c_str())
                                                    : static_cast<const void *>(wide.c_str());
            SQLLEN len = SQL_NTS;
            SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
            for (SQLUSMALLINT p = 1; p <= (two ? 2 : 1); ++p)
                ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                            SQLBindParameter(stmt_, p, SQL_PARAM_INPUT, cType, c.sqlType, 40, 0,
                                             const_cast<void *>(value), 0, &len));
            const std::string insert = "insert into " + table_ + " (n, " + column + ") values (" +
                                       std::to_string(n) +
                                       (two ? ", ?, ?)" : ", ?)");
            CheckInsert(Exec(insert), n, c.stored);
        }
    }
}

// 7. A zone however the text writes it, also against the date ("2024-01-01Z",
//    "2024.01.01UTC") or with its sign apart from its digits: whether a text names one is
//    the server's own reading of it ('...'::timestamptz against '...'::timestamp in the
//    session's zone, America/New_York, which no text names).  Bound as
//    SQL_TYPE_TIMESTAMP into a timestamptz column the instant stored is the one the
//    server reads in the text; bound as SQL_TYPE_DATE a text with a zone is refused
//    with 22007, one without is stored as the server reads its date.
TEST_P(ExecIt, ZoneAgainstTheDateIsReadAsTheServerReadsIt) {
    HangGuard guard(120);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("drop table if exists " + table_));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("create table " + table_ + " (n int, tz timestamptz, d date)"));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("set TimeZone to 'America/New_York'"));
    static const char *const kTexts[] = {
        "2024-01-01Z", "2024-01-01z", "2024-01-01UTC", "2024/01/01Z", "2024.01.01Z", "2024-01-01 Z",
        "2024-01-01Zulu", "20240101Z", "2024-01-01America/Chicago", "2024-01-01 + 05", "Jan 1 2024 Z",
        "2024-01-01T10:00:00Z", "2024-01-01 10:00:00 - 03", "Jul-01-2026 10:00 +05",
        "2024-01-01", "2024/01/01", "2024.01.01 10:00", "01-Jul-2026", "Jul-01-2026", "20240101",
    };
    int n = 0;
    for (const char *text : kTexts) {
        SCOPED_TRACE(text);
        const std::string t = text;
        const std::string zoned =
            QueryScalar(session_.dbc(), "select ('" + t + "'::timestamptz <> '" + t + "'::timestamp)::text");
        ASSERT_TRUE(zoned == "true" || zoned == "false") << zoned;
        SQLLEN len = SQL_NTS;
        for (const SQLSMALLINT sqlType : {SQL_TYPE_TIMESTAMP, SQL_TYPE_DATE}) {
            ++n;
            SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, sqlType, 40, 0,
                                         const_cast<char *>(text), 0, &len));
            const bool date = sqlType == SQL_TYPE_DATE;
            const SQLRETURN rc = Exec("insert into " + table_ + " (n, " + (date ? "d" : "tz") + ") values (" +
                                      std::to_string(n) + ", ?)");
            const std::string stored = date ? "d = '" + t + "'::date" : "tz = '" + t + "'::timestamptz";
            CheckInsert(rc, n, date && zoned == "true" ? nullptr : stored.c_str());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ExecIt,
    ::testing::Combine(::testing::Values(kWide, kNarrow),
                       ::testing::Values(AppWidth::kNarrow, AppWidth::kWide)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + AppWidthName(std::get<1>(info.param));
    });

}  // namespace
