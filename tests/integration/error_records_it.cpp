// A call that returns SQL_ERROR leaves a record of its own, through unixODBC with each
// deliverable, also where it fails without running:
//  1. SQLCancel on a statement whose last call failed, while another statement's query
//     runs on the connection on another thread: the cancel fails with HY010 (it would
//     need the connection to close the statement), and HY010 is the statement's one
//     record; the failed call's record is gone.
//  2. SQLColAttribute of a statement that returns no columns (a prepared UPDATE):
//     07009, the column number is beyond the result.
//  3. SQLGetData with SQL_ARD_TYPE on a column the ARD has no record for: 07006, there
//     is no type to convert to; with a record, its type is the one delivered.
//  4. An execution with a parameter marker left unbound: 07002 (COUNT field incorrect)
//     to an ODBC 3 application, 07001 (wrong number of parameters) to an ODBC 2 one.
//  5. A descriptor write the statement refuses (an ARD record bound with a negative
//     buffer length): the descriptor call fails with HY090 on the descriptor, its
//     handle, and the statement is left without a record.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <string>
#include <thread>

#include "integration/odbc_fixture.h"

namespace {

class ErrorRecordsIt : public StatementOnDeliverable {};

// Returns once the server shows `sql` running (false after about five seconds).
bool AwaitRunning(SQLHDBC observer, const std::string &sql) {
    for (int i = 0; i < 200; ++i) {
        if (QueryScalar(observer, "select count(*) from pg_stat_activity where state = 'active' and query = '" +
                                      sql + "'") != "0")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST_P(ErrorRecordsIt, CancelRefusedWhileAnotherStatementRunsReplacesTheOldRecord) {
    HangGuard guard(30);
    SQLCHAR bad[] = "select * from qv_no_such_table_at_all";
    ASSERT_EQ(SQLExecDirect(stmt_, bad, SQL_NTS), SQL_ERROR);
    ASSERT_EQ(DiagRecords(SQL_HANDLE_STMT, stmt_).size(), 1u);

    SQLHSTMT running = SQL_NULL_HSTMT;
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &running));
    DmSession observer;
    ASSERT_ODBC(SQL_HANDLE_DBC, observer.dbc(), observer.ConnectAsTestUser(GetParam().dsn));
    const std::string sleep = "select pg_sleep(20)";
    SQLRETURN ran = SQL_SUCCESS;
    std::thread query([&] {
        ran = SQLExecDirect(running, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sleep.c_str())), SQL_NTS);
    });
    EXPECT_TRUE(AwaitRunning(observer.dbc(), sleep));

    EXPECT_EQ(SQLCancel(stmt_), SQL_ERROR);
    const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
    ASSERT_EQ(records.size(), 1u) << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(records[0].state, "HY010");

    EXPECT_ODBC(SQL_HANDLE_STMT, running, SQLCancel(running));
    query.join();
    EXPECT_EQ(ran, SQL_ERROR);
    EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, running).at(0).state, "HY008");
    SQLFreeHandle(SQL_HANDLE_STMT, running);
}

TEST_P(ErrorRecordsIt, ColumnAttributeOfAStatementWithoutColumns) {
    ExecuteOn(session_.dbc(), "create temporary table qv_no_columns (a int)");
    SQLCHAR update[] = "update qv_no_columns set a = 1";
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLPrepare(stmt_, update, SQL_NTS));
    SQLSMALLINT columns = -1;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLNumResultCols(stmt_, &columns));
    EXPECT_EQ(columns, 0);
    char name[32] = {};
    SQLSMALLINT length = 0;
    SQLLEN number = 0;
    for (SQLUSMALLINT field : {SQL_DESC_NAME, SQL_DESC_TYPE, SQL_DESC_DISPLAY_SIZE}) {
        SCOPED_TRACE(field);
        EXPECT_EQ(SQLColAttribute(stmt_, 1, field, name, sizeof name, &length, &number), SQL_ERROR);
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
        ASSERT_FALSE(records.empty()) << "SQL_ERROR without a record";
        EXPECT_EQ(records[0].state, "07009") << DiagText(SQL_HANDLE_STMT, stmt_);
    }
}

TEST_P(ErrorRecordsIt, ArdTypeOfAColumnWithoutAnArdRecord) {
    SQLCHAR sql[] = "select 42, 'x'";
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, sql, SQL_NTS));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetch(stmt_));
    SQLINTEGER value = -1;
    SQLLEN indicator = 0;
    EXPECT_EQ(SQLGetData(stmt_, 1, SQL_ARD_TYPE, &value, sizeof value, &indicator), SQL_ERROR);
    const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
    ASSERT_FALSE(records.empty()) << "SQL_ERROR without a record";
    EXPECT_EQ(records[0].state, "07006") << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(value, -1);

    // With a record, its type is the one delivered.
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr));
    ASSERT_ODBC(SQL_HANDLE_DESC, ard,
                SQLSetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_SLONG), 0));
    EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 1, SQL_ARD_TYPE, &value, sizeof value, &indicator));
    EXPECT_EQ(value, 42);
}

TEST_P(ErrorRecordsIt, AnUnboundMarkerIsTheCountFieldOfTheVersion) {
    const struct {
        SQLINTEGER version;
        const char *state;
    } kCases[] = {{SQL_OV_ODBC3, "07002"}, {SQL_OV_ODBC2, "07001"}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.state);
        DmSession session(c.version);
        ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), session.ConnectAsTestUser(GetParam().dsn));
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session.dbc(), &stmt));
        SQLCHAR sql[] = "select ?::int + ?::int";
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLPrepare(stmt, sql, SQL_NTS));
        SQLINTEGER one = 1;
        SQLLEN length = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt,
                    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0, &length));
        EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt);
        ASSERT_FALSE(records.empty()) << "SQL_ERROR without a record";
        EXPECT_EQ(records[0].state, c.state) << DiagText(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
}

TEST_P(ErrorRecordsIt, ADescriptorWriteTheStatementRefusesIsTheDescriptorsFailure) {
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr));
    char buffer[8] = {};
    ASSERT_ODBC(SQL_HANDLE_DESC, ard,
                SQLSetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_CHAR), 0));
    ASSERT_ODBC(SQL_HANDLE_DESC, ard, SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(-5), 0));
    EXPECT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, buffer, 0), SQL_ERROR);
    const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_DESC, ard);
    ASSERT_FALSE(records.empty()) << "SQL_ERROR without a record";
    EXPECT_EQ(records[0].state, "HY090") << DiagText(SQL_HANDLE_DESC, ard);
    EXPECT_TRUE(DiagRecords(SQL_HANDLE_STMT, stmt_).empty()) << DiagText(SQL_HANDLE_STMT, stmt_);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, ErrorRecordsIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
