// The calls around a result through unixODBC with each deliverable: column attributes
// and SQLCloseCursor on a catalog result, then the same call again; SQLCancel of an
// idle statement; cursor names generated, set and cut to a short buffer;
// SQLExtendedFetch on a static cursor; SQLCancel of a running query from another
// thread in C and with pyodbc's cursor.cancel(); several active statements on one
// connection with MASE.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

class ResultCallsIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        if (TestServerOrNull() == nullptr) GTEST_SKIP() << "QV_PG_* not set";
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    session_.ConnectAsTestUser(GetParam().dsn));
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &stmt_));
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
    SQLRETURN Tables() {
        SQLCHAR name[] = "pg_class";
        return SQLTables(stmt_, nullptr, 0, nullptr, 0, name, SQL_NTS, nullptr, 0);
    }

    DmSession session_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

TEST_P(ResultCallsIt, ColumnAttributesAndCloseCursorOnACatalogResult) {
    HangGuard guard(120);
    for (int round = 0; round < 2; ++round) {
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Tables());
        SQLLEN count = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLColAttribute(stmt_, 1, SQL_DESC_COUNT, nullptr, 0, nullptr, &count));
        EXPECT_EQ(count, 5);
        char name[32] = {};
        SQLSMALLINT len = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLColAttribute(stmt_, 3, SQL_DESC_NAME, name, sizeof name, &len, nullptr));
        EXPECT_STREQ(name, "TABLE_NAME");
        EXPECT_EQ(len, 10);
        SQLWCHAR wide[4] = {};
        EXPECT_EQ(SQLColAttributeW(stmt_, 3, SQL_DESC_LABEL, wide, sizeof wide, &len, nullptr),
                  SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(wide[0], 'T');
        EXPECT_EQ(wide[3], 0);
        SQLLEN isUnsigned = -1;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLColAttribute(stmt_, 3, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned));
        EXPECT_EQ(isUnsigned, SQL_TRUE);
        EXPECT_EQ(SQLColAttribute(stmt_, 9, SQL_DESC_NAME, name, sizeof name, &len, nullptr),
                  SQL_ERROR);
        EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, stmt_).at(0).state, "07009");
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLCloseCursor(stmt_));
    }
    EXPECT_EQ(SQLCloseCursor(stmt_), SQL_ERROR);
    EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, stmt_).at(0).state, "24000");
}

TEST_P(ResultCallsIt, CancelOfAnIdleStatementClosesItsCursor) {
    HangGuard guard(120);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Tables());
    // The wide driver says it closed the cursor (01S05), which the driver manager takes
    // in and answers as plain success; the narrow driver answers success itself.  The
    // statement runs again either way.
    EXPECT_EQ(SQLCancel(stmt_), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Tables());
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLCloseCursor(stmt_));
}

TEST_P(ResultCallsIt, CursorNames) {
    HangGuard guard(120);
    SQLCHAR name[64] = {};
    SQLSMALLINT len = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetCursorName(stmt_, name, sizeof name, &len));
    EXPECT_GT(len, 0);
    SQLCHAR mine[] = "it_orders";
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetCursorName(stmt_, mine, SQL_NTS));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetCursorName(stmt_, name, sizeof name, &len));
    EXPECT_STREQ(reinterpret_cast<char *>(name), "it_orders");
    SQLWCHAR wide[4] = {};
    EXPECT_EQ(SQLGetCursorNameW(stmt_, wide, 4, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, stmt_).at(0).state, "01004");
    EXPECT_EQ(wide[0], 'i');
    EXPECT_EQ(len, 9);
}

// A query running on one thread is cancelled from another: it ends with HY008 at once
// and the connection serves the next query.
TEST_P(ResultCallsIt, CancelOfARunningQueryFromAnotherThread) {
    HangGuard guard(30);
    DmSession observer;
    ASSERT_ODBC(SQL_HANDLE_DBC, observer.dbc(),
                observer.ConnectAsTestUser(GetParam().dsn));
    SQLRETURN ran = SQL_SUCCESS;
    std::thread running([&] {
        SQLCHAR sql[] = "select pg_sleep(30) as qv_calls_cancel";
        ran = SQLExecDirect(stmt_, sql, SQL_NTS);
    });
    // The query is under way once the server shows it; cancel then.
    bool active = false;
    for (int i = 0; i < 200 && !active; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        active = QueryScalar(observer.dbc(),
                             "select count(*) from pg_stat_activity where state = 'active' and "
                             "query like 'select pg_sleep(30) as qv_calls_cancel%'") != "0";
    }
    EXPECT_TRUE(active);
    EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLCancel(stmt_));
    running.join();
    EXPECT_EQ(ran, SQL_ERROR);
    EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, stmt_).at(0).state, "HY008");
    EXPECT_EQ(QueryScalar(session_.dbc(), "select 5"), "5");
}

// SQLExtendedFetch on a static cursor through the driver manager: rowsets forward,
// backward and by position, with the row-status array and the rows fetched.
TEST_P(ResultCallsIt, ExtendedFetchOnAStaticCursor) {
    HangGuard guard(120);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE,
                               reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLSetStmtAttr(stmt_, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(4), 0));
    SQLCHAR sql[] = "select g from generate_series(1, 10) g order by g";
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, sql, SQL_NTS));
    int32_t values[4] = {};
    SQLLEN lengths[4] = {};
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 1, SQL_C_SLONG, values, 4, lengths));
    constexpr SQLRETURN kOk = SQL_SUCCESS;
    // A step back from a later rowset that would start before row 1: the first rowset
    // and the 01S06 warning.
    constexpr SQLRETURN kClamped = SQL_SUCCESS_WITH_INFO;
    const struct {
        SQLUSMALLINT orientation;
        SQLLEN row;
        SQLRETURN rc;
        SQLULEN fetched;
        int32_t first;
    } kSteps[] = {
        {SQL_FETCH_NEXT, 0, kOk, 4, 1},        {SQL_FETCH_NEXT, 0, kOk, 4, 5},
        {SQL_FETCH_NEXT, 0, kOk, 2, 9},        {SQL_FETCH_PRIOR, 0, kOk, 4, 5},
        {SQL_FETCH_FIRST, 0, kOk, 4, 1},       {SQL_FETCH_LAST, 0, kOk, 4, 7},
        {SQL_FETCH_ABSOLUTE, 2, kOk, 4, 2},    {SQL_FETCH_RELATIVE, 3, kOk, 4, 5},
        {SQL_FETCH_ABSOLUTE, 3, kOk, 4, 3},    {SQL_FETCH_PRIOR, 0, kClamped, 4, 1},
        {SQL_FETCH_ABSOLUTE, 2, kOk, 4, 2},    {SQL_FETCH_RELATIVE, -3, kClamped, 4, 1},
    };
    for (const auto &step : kSteps) {
        SCOPED_TRACE(::testing::Message() << step.orientation << " " << step.row);
        SQLULEN fetched = 99;
        SQLUSMALLINT status[4] = {99, 99, 99, 99};
        ASSERT_EQ(SQLExtendedFetch(stmt_, step.orientation, step.row, &fetched, status), step.rc)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        if (step.rc == kClamped) {
            EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, stmt_).at(0).state, "01S06");
        }
        EXPECT_EQ(fetched, step.fetched);
        for (SQLULEN i = 0; i < 4; ++i) {
            EXPECT_EQ(status[i], i < fetched ? SQL_ROW_SUCCESS : SQL_ROW_NOROW) << i;
            if (i < fetched) {
                EXPECT_EQ(values[i], step.first + static_cast<int32_t>(i)) << i;
            }
        }
    }
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLCloseCursor(stmt_));
}

// MASE=YES lets several statements of one connection be active at once: a second
// statement runs while the first still has rows to fetch, and the first's rows then
// come whole and in order.  Without it the second statement is refused (IM921) and
// the driver says one statement may be active (SQL_ACTIVE_STATEMENTS).
TEST_P(ResultCallsIt, SeveralActiveStatementsWithMase) {
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    for (bool mase : {false, true}) {
        SCOPED_TRACE(mase ? "MASE=YES" : "MASE=NO");
        DmSession session;
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(),
                    session.DriverConnect(AppWidth::kNarrow, std::string("DSN=") + GetParam().dsn +
                                                                 ";UID=" + s.md5User + ";PWD=" + s.md5Password +
                                                                 ";MASE=" + (mase ? "YES" : "NO")));
        SQLUSMALLINT active = 99;
        ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(),
                    SQLGetInfo(session.dbc(), SQL_ACTIVE_STATEMENTS, &active, sizeof active, nullptr));
        EXPECT_EQ(active, mase ? 0 : 1);
        SQLHSTMT first = SQL_NULL_HSTMT, second = SQL_NULL_HSTMT;
        ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session.dbc(), &first));
        ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session.dbc(), &second));
        SQLCHAR many[] = "select g from generate_series(1, 5000) g order by g";
        ASSERT_ODBC(SQL_HANDLE_STMT, first, SQLExecDirect(first, many, SQL_NTS));
        int32_t value = 0;
        SQLLEN length = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, first, SQLBindCol(first, 1, SQL_C_SLONG, &value, 0, &length));
        ASSERT_ODBC(SQL_HANDLE_STMT, first, SQLFetch(first));
        EXPECT_EQ(value, 1);
        SQLCHAR other[] = "select 7";
        const SQLRETURN rc = SQLExecDirect(second, other, SQL_NTS);
        if (mase) {
            ASSERT_ODBC(SQL_HANDLE_STMT, second, rc);
            ASSERT_ODBC(SQL_HANDLE_STMT, second, SQLFetch(second));
            int32_t seven = 0;
            ASSERT_ODBC(SQL_HANDLE_STMT, second, SQLGetData(second, 1, SQL_C_SLONG, &seven, 0, nullptr));
            EXPECT_EQ(seven, 7);
            int32_t expect = 2;
            SQLRETURN fetched;
            while ((fetched = SQLFetch(first)) == SQL_SUCCESS) {
                ASSERT_EQ(value, expect) << "the first statement's rows are not whole";
                ++expect;
            }
            EXPECT_EQ(fetched, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, first);
            EXPECT_EQ(expect, 5001);
        } else {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, second).at(0).state, "IM921")
                << DiagText(SQL_HANDLE_STMT, second);
        }
        EXPECT_ODBC(SQL_HANDLE_STMT, second, SQLFreeHandle(SQL_HANDLE_STMT, second));
        EXPECT_ODBC(SQL_HANDLE_STMT, first, SQLFreeHandle(SQL_HANDLE_STMT, first));
    }
}

// SQLRowCount after an UPDATE, DELETE or INSERT is the rows the command changed, with
// MASE=YES (every result read whole at the execution) as without it, on a forward-only
// and on a static cursor; after an UPDATE ... RETURNING it stays the command's count
// once its rows were fetched.  The rows of a SELECT and of a RETURNING come whole
// either way (with MASE=YES from what was read at the execution, also on a cursor the
// application made forward-only); a static cursor counts a SELECT's rows.
TEST_P(ResultCallsIt, RowCountIsTheCommandsWithAndWithoutMase) {
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    const std::string table = std::string("qv_rc_it_") + GetParam().name + "_" + std::to_string(getpid());
    ExecuteOn(session_.dbc(), "drop table if exists " + table);
    const struct {
        std::string sql;
        SQLLEN count;
        int rows;  // rows the statement returns
    } kCases[] = {
        {"update " + table + " set n = n + 1", 7, 0},
        {"delete from " + table + " where n <= 3", 2, 0},
        {"insert into " + table + " values (101), (102)", 2, 0},
        {"select n from " + table, -1, 7},  // a static cursor: 7
        {"update " + table + " set n = 0 where n > 100 returning n", 2, 2},
    };
    for (const bool mase : {false, true}) {
        for (const SQLULEN cursor : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC}) {
            SCOPED_TRACE(std::string(mase ? "MASE=YES" : "MASE=NO") +
                         (cursor == SQL_CURSOR_STATIC ? ", static cursor" : ""));
            DmSession session;
            ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(),
                        session.DriverConnect(AppWidth::kNarrow, PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password) +
                                                                     ";MASE=" + (mase ? "YES" : "NO")));
            ExecuteOn(session.dbc(), "create table " + table + " (n int)");
            ExecuteOn(session.dbc(), "insert into " + table + " select g from generate_series(1, 7) g");
            for (const auto &c : kCases) {
                SCOPED_TRACE(c.sql);
                SQLHSTMT h = SQL_NULL_HSTMT;
                ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session.dbc(), &h));
                ASSERT_ODBC(SQL_HANDLE_STMT, h,
                            SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor), 0));
                std::string text = c.sql;
                ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS));
                const SQLLEN expected = c.count == -1 && cursor == SQL_CURSOR_STATIC ? c.rows : c.count;
                SQLLEN count = -2;
                EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLRowCount(h, &count));
                EXPECT_EQ(count, expected);
                int fetched = 0;
                if (c.rows > 0) {
                    while (SQLFetch(h) == SQL_SUCCESS) ++fetched;
                    count = -2;
                    EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLRowCount(h, &count));
                    EXPECT_EQ(count, expected);
                }
                EXPECT_EQ(fetched, c.rows);
                SQLFreeHandle(SQL_HANDLE_STMT, h);
            }
            ExecuteOn(session.dbc(), "drop table " + table);
        }
    }
}

// ODBC 2 statement options set on the connection hold for a statement allocated after
// them, as for one that existed: the row limit, the rowset size of SQLExtendedFetch and
// the query timeout.
TEST_P(ResultCallsIt, ConnectionStatementOptionsHoldForLaterStatements) {
    HangGuard guard(120);
    DmSession odbc2(SQL_OV_ODBC2);
    ASSERT_ODBC(SQL_HANDLE_DBC, odbc2.dbc(), odbc2.ConnectAsTestUser(GetParam().dsn));
    SQLHDBC dbc = odbc2.dbc();
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLSetConnectOption(dbc, SQL_MAX_ROWS, 5));
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLSetConnectOption(dbc, SQL_ROWSET_SIZE, 50));
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLSetConnectOption(dbc, SQL_QUERY_TIMEOUT, 1));

    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLAllocStmt(dbc, &stmt));
    SQLCHAR rows[] = "select g from generate_series(1, 100) g";
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLExecDirect(stmt, rows, SQL_NTS));
    int32_t values[50] = {};
    SQLLEN lengths[50] = {};
    SQLUSMALLINT status[50] = {};
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLBindCol(stmt, 1, SQL_C_SLONG, values, 4, lengths));
    SQLULEN fetched = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &fetched, status));
    EXPECT_EQ(fetched, 5u);  // the row limit, in one rowset of up to 50
    for (SQLULEN i = 0; i < 5; ++i) EXPECT_EQ(values[i], static_cast<int32_t>(i + 1)) << i;
    EXPECT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &fetched, status), SQL_NO_DATA)
        << DiagText(SQL_HANDLE_STMT, stmt);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLFreeStmt(stmt, SQL_CLOSE));

    SQLCHAR sleep[] = "select pg_sleep(5)";
    EXPECT_EQ(SQLExecDirect(stmt, sleep, SQL_NTS), SQL_ERROR);
    const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(records[0].state == "S1T00" || records[0].state == "HYT00") << DiagText(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// pyodbc's cursor.cancel() from another thread ends a long query with HY008.
constexpr const char kCancelScript[] = R"PY(
import sys, threading, time
import pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=True)
cur = c.cursor()
watch = pyodbc.connect(sys.argv[1], autocommit=True).cursor()
def cancel_when_running():
    for _ in range(400):
        watch.execute("select count(*) from pg_stat_activity where state = 'active' and query like 'select pg_sleep(30) as qv_calls_pycancel%'")
        if watch.fetchone()[0] > 0:
            cur.cancel()
            return
        time.sleep(0.025)
t = threading.Thread(target=cancel_when_running)
t.start()
try:
    cur.execute("select pg_sleep(30) as qv_calls_pycancel")
    print("not cancelled")
except pyodbc.Error as e:
    print("cancelled", e.args[0])
t.join()
cur.execute("select 6")
print("value", cur.fetchone()[0])
)PY";

TEST_P(ResultCallsIt, PyodbcCancelFromAnotherThread) {
    HangGuard guard(60);
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    const TestServer &s = *TestServerOrNull();
    ProcessResult run = RunProcess({"/usr/bin/python3", "-c", kCancelScript,
                                    PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password)},
                                   PythonHostEnv(), "", 45);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_NE(run.output.find("cancelled HY008"), std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find("value 6"), std::string::npos) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, ResultCallsIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
