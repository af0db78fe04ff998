// Results through the call layer over the real back-end, against the live server, where
// the server's form and ODBC's differ: the fractional seconds of times and timestamps
// in their descriptions and text, the ODBC 3 date and time type codes, and the rows of
// a result that a later statement of the same query fails after.  Statements are run
// on the statement's back-end (ExecOnStmt).
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "drv_pgr95/pg_text_results.h"
#include "odbc/handles/stmt_obj.h"
#include "support/live_conn.h"
#include "util/column_desc.h"
#include "util/error_code.h"

namespace livetest {
namespace {

class ResultValuesLive : public LiveConnTest {
public:
    using LiveConnTest::live_;
    using LiveConnTest::OpenOk;
    using LiveConnTest::PrepareOnStmt;
    using LiveConnTest::Query;
    using LiveConnTest::Stmt;
    using LiveConnTest::TableName;
    SQLHSTMT Run(const std::string &sql) {
        if (hdbc_ == SQL_NULL_HDBC) hdbc_ = OpenOk(Md5Keys(live_));
        return RunOn(hdbc_, sql);
    }
    SQLHSTMT RunOn(SQLHDBC hdbc, const std::string &sql) {
        SQLHSTMT hstmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &hstmt), SQL_SUCCESS);
        EXPECT_EQ(ExecOnStmt(hstmt, sql), 0) << ::testing::PrintToString(
            DiagRecs(SQL_HANDLE_STMT, hstmt));
        return hstmt;
    }
    // The back-end's descriptions of the statement's result columns.
    static std::vector<ColumnDesc> Columns(SQLHSTMT hstmt) {
        StmtObj *st = Stmt(hstmt);
        uint16_t n = 0;
        ColumnDesc *descs = nullptr;
        EXPECT_EQ(st->backend->ops->DRV_DescribeCols(st->backendStmt, &n, &descs), 0);
        std::vector<ColumnDesc> out(descs, descs + n);
        for (ColumnDesc &d : out) d.label = d.catalog_name = d.schema_name = d.table_name = nullptr;
        ColumnDescsFree(descs, n);
        return out;
    }
    static std::string Chars(SQLHSTMT hstmt, SQLUSMALLINT col) {
        char buf[128] = {};
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(hstmt, col, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS)
            << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
        return ind == SQL_NULL_DATA ? "<null>" : std::string(buf);
    }

protected:
    SQLHDBC hdbc_ = SQL_NULL_HDBC;
};

// Timestamps and times are described with their fractional digits (6 without a
// modifier, the modifier when given), and read as text are the server's text.
TEST_F(ResultValuesLive, FractionalSecondsAreDescribedAndKept) {
    LIVETEST_REQUIRE_SERVER();
    SQLHSTMT h = Run("select '2001-02-03 04:05:06.123456'::timestamp, "
                     "'2001-02-03 04:05:06.5'::timestamp(2), '2001-02-03 04:05:06.7'::timestamp(0), "
                     "'2001-02-03 04:05:06.25+00'::timestamptz, '04:05:06'::time(3)");
    const struct {
        int16_t digits;
        int32_t size;
        const char *text;  // as SQL_C_CHAR; null: not read
    } cases[] = {
        {6, 26, "2001-02-03 04:05:06.123456"},
        {2, 22, "2001-02-03 04:05:06.5"},
        {0, 19, "2001-02-03 04:05:07"},
        {6, 30, nullptr},  // its text depends on the session's time zone
        {3, 16, "04:05:06"},
    };
    std::vector<ColumnDesc> cols = Columns(h);
    ASSERT_EQ(cols.size(), std::size(cases));
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS) << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, h));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(cols[i].decimal_digits, cases[i].digits);
        EXPECT_EQ(cols[i].column_size, cases[i].size);
        if (cases[i].text) {
            EXPECT_EQ(Chars(h, static_cast<SQLUSMALLINT>(i + 1)), cases[i].text);
        }
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_SUCCESS);
}

// A later statement's error is the text's: its execution fails with it, no result of
// the text is left to move to, and the connection runs the next query.
TEST_F(ResultValuesLive, LaterStatementsErrorFailsTheExecution) {
    LIVETEST_REQUIRE_SERVER();
    if (hdbc_ == SQL_NULL_HDBC) hdbc_ = OpenOk(Md5Keys(live_));
    for (const char *sql : {"select 1 union select 2 order by 1; select 1/0",
                            "select 1 union select 2 order by 1; select 3; select 1/0"}) {
        SCOPED_TRACE(sql);
        SQLHSTMT h = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &h), SQL_SUCCESS);
        EXPECT_EQ(ExecOnStmt(h, sql), kErrSyntax);
        StmtObj *st = Stmt(h);
        CallSetError(st, kErrSyntax);
        StmtGetErrors(st);
        const std::string diags = ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, h));
        EXPECT_NE(diags.find("division by zero"), std::string::npos) << diags;
        EXPECT_EQ(st->backend->ops->DRV_MoreResults(st->backendStmt), kErrNoMoreResults);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_SUCCESS);
        EXPECT_EQ(Value(hdbc_, "select 5"), "5");
    }
}

// A result of a text that cannot be kept (no memory for it) fails the execution with
// S1001 rather than end the text's results early: the rest of the answer is read off,
// the statements after it ran, and the connection runs the next query.
TEST_F(ResultValuesLive, AResultThatCannotBeKeptFailsTheExecution) {
    LIVETEST_REQUIRE_SERVER();
    if (hdbc_ == SQL_NULL_HDBC) hdbc_ = OpenOk(Md5Keys(live_));
    SQLHSTMT h = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &h), SQL_SUCCESS);
    TEST_PgTextKeepFails(true);
    EXPECT_EQ(ExecOnStmt(h, "select 1; select 2; create temporary table qv_rv_kept (a int); select 3"),
              kErrMemory);
    TEST_PgTextKeepFails(false);
    StmtObj *st = Stmt(h);
    EXPECT_EQ(st->backend->ops->DRV_MoreResults(st->backendStmt), kErrNoMoreResults);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_SUCCESS);
    EXPECT_EQ(Value(hdbc_, "select count(*) from qv_rv_kept"), "0");
}

// Checks the SQL types of a date, a time, a timestamp, a timestamp with zone and a time
// with zone as result columns, and of markers compared with a date and a timestamp
// column, on a new connection of the test's environment.
void CheckDateTimeTypes(ResultValuesLive *t, const std::vector<int32_t> &columns,
                        const std::vector<SQLSMALLINT> &params) {
    SQLHDBC hdbc = t->OpenOk(SuperKeys(t->live_));
    const std::string table = t->TableName("dt");
    ASSERT_EQ(t->Query(hdbc, "create table " + table + " (d date, ts timestamp)"), 0);
    SQLHSTMT h = t->RunOn(hdbc, "select current_date, localtime, localtimestamp, now(), current_time");
    std::vector<int32_t> gotColumns;
    for (const ColumnDesc &d : ResultValuesLive::Columns(h)) gotColumns.push_back(d.sql_type);
    EXPECT_EQ(gotColumns, columns);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_SUCCESS);

    h = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &h), SQL_SUCCESS);
    EXPECT_EQ(t->PrepareOnStmt(h, "select 1 from " + table + " where d = ? and ts = ?"), 0);
    std::vector<SQLSMALLINT> gotParams;
    for (SQLUSMALLINT i = 1; i <= ResultValuesLive::Stmt(h)->paramDescCount; ++i) {
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        EXPECT_EQ(SQLDescribeParam(h, i, &type, &size, &digits, &nullable), SQL_SUCCESS)
            << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, h));
        gotParams.push_back(type);
    }
    EXPECT_EQ(gotParams, params);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_SUCCESS);
    EXPECT_EQ(t->Query(hdbc, "drop table " + table), 0);
}

// An ODBC 3 application sees the ODBC 3 codes (91 to 93) of dates, times and
// timestamps in result columns and parameter descriptions.
TEST_F(ResultValuesLive, Odbc3DateTimeTypeCodes) {
    LIVETEST_REQUIRE_SERVER();
    CheckDateTimeTypes(this,
                       {SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, SQL_TYPE_TIME},
                       {SQL_TYPE_DATE, SQL_TYPE_TIMESTAMP});
}

class ResultValuesLiveOdbc2 : public ResultValuesLive {
protected:
    void SetUp() override {
        odbc2_ = true;
        ResultValuesLive::SetUp();
    }
};

// An ODBC 2 application keeps the ODBC 2 codes.
TEST_F(ResultValuesLiveOdbc2, Odbc2DateTimeTypeCodes) {
    LIVETEST_REQUIRE_SERVER();
    CheckDateTimeTypes(this, {SQL_DATE, SQL_TIME, SQL_TIMESTAMP, SQL_TIMESTAMP, SQL_TIME},
                       {SQL_DATE, SQL_TIMESTAMP});
}

}  // namespace
}  // namespace livetest
