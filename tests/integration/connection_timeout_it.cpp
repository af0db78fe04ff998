// The connection timeout (SQL_ATTR_CONNECTION_TIMEOUT) through unixODBC with each
// deliverable: kept when set before the connect as after it, it bounds what no query
// timeout bounds.  The test's own backend is stopped (SIGSTOP) as a frozen server host
// would stop it, and resumed after.
//
// 1. A COMMIT or ROLLBACK that the stopped server never answers ends once the timeout
//    has run out: SQL_ERROR with 08S01, never success (whether a COMMIT happened cannot
//    be known), and the connection is marked lost (SQL_ATTR_CONNECTION_DEAD, and the
//    next statement fails with 08S01).
// 2. A statement runs for as long as its own query timeout lets it (none here), past
//    the connection timeout.
// 3. After the loss, which calls report it and which succeed.
// 4. pyodbc: `cnxn.timeout` sets the connection timeout, and `cnxn.commit()` on the
//    stopped server raises an error with 08S01 instead of waiting.
// 5. What the driver sends of its own for a call (the read-back of the session's
//    settings behind the access mode or the isolation level, the describing of a
//    prepared statement's columns or parameters, a catalog function, the routines a
//    call escape names, a scrollable cursor's look-ups at its prepare) ends at the
//    statement's query timeout, or with
//    none at the connection timeout: SQL_ERROR with 08S01 (the stopped server answers
//    no cancel either) whose words say which limit ran out, never a wait until the
//    server resumes.
// 6. A result the server still sends when it stops: every call that ends it or takes
//    the rest of its rows off the session (closing the cursor, freeing the statement,
//    an idle cancel, a disconnect, moving on to the next result, another statement's
//    execution once a pool has handed the connection over, the switches of the
//    isolation level and the access mode, a commit, the switch to autocommit, which
//    commits) waits for them no longer than the connection timeout, or the statement's
//    query timeout (and the cancel's grace) where it set one.  The session is then
//    given up: the call says so (08S01) where it can, the handle it frees is released,
//    and the next statement on the connection fails with 08S01.  A commit that never
//    went out says that the work is not committed.
// 7. A result the server goes on sending for longer than the connection timeout, or the
//    statement's query timeout, its bytes coming all along: the calls of 6 wait the
//    timeout for each next bytes, never for the whole rest of the result, and the query
//    timeout cancels nothing.  Each reads the rest off whole (the rows a switch
//    keeps for their statement are all fetched after it) and succeeds, and the session
//    serves the next statement.
// 8. A result read off under the statement's query timeout whose server stops sending
//    for longer: the server cancels the statement, and the call says so (HYT00).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"
#include "integration/stopped_backend.h"

namespace {

constexpr SQLINTEGER kAttrConnectionDead = 1209;
constexpr SQLUINTEGER kTimeoutSeconds = 1;

std::string FirstState(SQLSMALLINT type, SQLHANDLE handle) {
    const std::vector<DiagRecord> records = DiagRecords(type, handle);
    return records.empty() ? "" : records[0].state;
}

class ConnectionTimeoutIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override { SKIP_WITHOUT_SERVER(); }

    // Sets the timeout (`seconds`, 0: none) before or after the connect and reads it
    // back connected.
    void Connect(DmSession &app, bool before, SQLUINTEGER seconds = kTimeoutSeconds) {
        const auto value = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds));
        if (before) {
            ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(), SQLSetConnectAttr(app.dbc(), SQL_ATTR_CONNECTION_TIMEOUT, value, 0));
        }
        ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(), app.ConnectAsTestUser(GetParam().dsn));
        if (!before) {
            ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(), SQLSetConnectAttr(app.dbc(), SQL_ATTR_CONNECTION_TIMEOUT, value, 0));
        }
        SQLUINTEGER kept = 0;
        ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(),
                    SQLGetConnectAttr(app.dbc(), SQL_ATTR_CONNECTION_TIMEOUT, &kept, sizeof kept, nullptr));
        EXPECT_EQ(kept, seconds);
    }
};

TEST_P(ConnectionTimeoutIt, AnEndOfTransactionTheServerNeverAnswersLosesTheConnection) {
    HangGuard guard(60);
    const struct {
        const char *name;
        bool before;  // the timeout set before the connect
        SQLSMALLINT completion;
    } kCases[] = {
        {"COMMIT, timeout set before the connect", true, SQL_COMMIT},
        {"ROLLBACK, timeout set after the connect", false, SQL_ROLLBACK},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        DmSession app;
        ASSERT_NO_FATAL_FAILURE(Connect(app, c.before));
        const SQLHDBC dbc = app.dbc();
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc,
                    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
        ExecuteOn(dbc, "create temporary table qv_stalled_end (n int)");
        ExecuteOn(dbc, "insert into qv_stalled_end values (1)");
        const pid_t backend = static_cast<pid_t>(std::stol(QueryScalar(dbc, "select pg_backend_pid()")));
        {
            StoppedBackend stop(backend);
            ASSERT_TRUE(stop.ok()) << "cannot stop backend " << backend;
            EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, c.completion), SQL_ERROR);
            EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), "08S01") << DiagText(SQL_HANDLE_DBC, dbc);
        }
        SQLUINTEGER dead = SQL_CD_FALSE;
        EXPECT_ODBC(SQL_HANDLE_DBC, dbc, SQLGetConnectAttr(dbc, kAttrConnectionDead, &dead, sizeof dead, nullptr));
        EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        EXPECT_EQ(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>("select 1")), SQL_NTS),
                  SQL_ERROR);
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "08S01") << DiagText(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
}

TEST_P(ConnectionTimeoutIt, AStatementRunsPastTheConnectionTimeout) {
    HangGuard guard(60);
    DmSession app;
    ASSERT_NO_FATAL_FAILURE(Connect(app, true));
    EXPECT_EQ(QueryScalar(app.dbc(), "select 1 from pg_sleep(" + std::to_string(kTimeoutSeconds + 1) + ")"), "1");
    ExecuteOn(app.dbc(), "select 1");
}

// After the loss (in manual-commit mode, a block open): the calls that need the server
// report it (08S01), the end of the block and the switch to autocommit, which commits
// it, among them, and say that the COMMIT lost on its way may or may not have
// committed; those the driver answers alone succeed: a prepare (analysed locally),
// closing a cursor, what the connection knows of the server.
TEST_P(ConnectionTimeoutIt, WhichCallsReportTheLoss) {
    HangGuard guard(60);
    DmSession app;
    ASSERT_NO_FATAL_FAILURE(Connect(app, true));
    const SQLHDBC dbc = app.dbc();
    const pid_t backend = static_cast<pid_t>(std::stol(QueryScalar(dbc, "select pg_backend_pid()")));
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc,
                SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    ExecuteOn(dbc, "select 1");
    {
        StoppedBackend stop(backend);
        ASSERT_TRUE(stop.ok());
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
    }
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    auto sql = [](const char *text) { return reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)); };
    SQLCHAR name[64];
    SQLSMALLINT length = 0;
    constexpr const char *kUnknown = "whether the transaction was committed is not known";
    const struct {
        const char *call;
        std::function<SQLRETURN()> run;
        SQLSMALLINT type;
        SQLHANDLE handle;
        SQLRETURN rc;
        const char *state;
        const char *says = "";  // words of the first record
    } kCalls[] = {
        {"SQLExecDirect", [&] { return SQLExecDirect(stmt, sql("select 1"), SQL_NTS); }, SQL_HANDLE_STMT, stmt, SQL_ERROR, "08S01", kUnknown},
        {"SQLPrepare", [&] { return SQLPrepare(stmt, sql("select 1"), SQL_NTS); }, SQL_HANDLE_STMT, stmt, SQL_SUCCESS, ""},
        {"SQLExecute", [&] { return SQLExecute(stmt); }, SQL_HANDLE_STMT, stmt, SQL_ERROR, "08S01"},
        {"SQLTables", [&] { return SQLTables(stmt, nullptr, 0, nullptr, 0, sql("pg_class"), SQL_NTS, nullptr, 0); }, SQL_HANDLE_STMT, stmt, SQL_ERROR, "08S01"},
        {"SQLFreeStmt(SQL_CLOSE)", [&] { return SQLFreeStmt(stmt, SQL_CLOSE); }, SQL_HANDLE_STMT, stmt, SQL_SUCCESS, ""},
        {"SQLEndTran(SQL_COMMIT)", [&] { return SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT); }, SQL_HANDLE_DBC, dbc, SQL_ERROR, "08S01", kUnknown},
        {"SQLEndTran(SQL_ROLLBACK)", [&] { return SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK); }, SQL_HANDLE_DBC, dbc, SQL_ERROR, "08S01"},
        {"SQLGetInfo(SQL_DBMS_VER)", [&] { return SQLGetInfo(dbc, SQL_DBMS_VER, name, sizeof name, &length); }, SQL_HANDLE_DBC, dbc, SQL_SUCCESS, ""},
        {"SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT)", [&] { return SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0); }, SQL_HANDLE_DBC, dbc, SQL_ERROR, "08S01"},
    };
    for (const auto &c : kCalls) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(c.run(), c.rc) << DiagText(c.type, c.handle);
        EXPECT_EQ(FirstState(c.type, c.handle), c.state) << DiagText(c.type, c.handle);
        const std::vector<DiagRecord> records = DiagRecords(c.type, c.handle);
        EXPECT_TRUE(*c.says == '\0' || (!records.empty() && records[0].text.find(c.says) != std::string::npos))
            << DiagText(c.type, c.handle);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_P(ConnectionTimeoutIt, TheDriversOwnStatementsEndAtTheirTimeout) {
    HangGuard guard(240);
    auto sql = [](const char *text) { return reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)); };
    using Step = std::function<SQLRETURN(SQLHDBC, SQLHSTMT)>;
    const Step none = [](SQLHDBC, SQLHSTMT) { return SQLRETURN{SQL_SUCCESS}; };
    const Step prepare = [&](SQLHDBC, SQLHSTMT stmt) {
        return SQLPrepare(stmt, sql("select n from qv_own_waits where n = ?"), SQL_NTS);
    };
    SQLINTEGER value = 0;
    SQLSMALLINT columns = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    constexpr const char *kTimedOut = "the connection timeout expired";
    constexpr const char *kQueryTimedOut = "the query's time limit expired";
    const struct {
        const char *name;
        SQLUINTEGER connectionTimeout;
        SQLULEN queryTimeout;
        Step before;        // while the server runs
        Step call;          // while it is stopped
        bool onDbc;         // the call's diagnostics are the connection's
        const char *says;   // words of its first record
    } kCases[] = {
        {"first SQLGetConnectAttr(SQL_ATTR_ACCESS_MODE)", kTimeoutSeconds, 0, none,
         [&](SQLHDBC dbc, SQLHSTMT) { return SQLGetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE, &value, sizeof value, nullptr); },
         true, kTimedOut},
        {"SQLNumResultCols after SQLPrepare", kTimeoutSeconds, 0, prepare,
         [&](SQLHDBC, SQLHSTMT stmt) { return SQLNumResultCols(stmt, &columns); }, false, kTimedOut},
        {"SQLDescribeParam", kTimeoutSeconds, 0, prepare,
         [&](SQLHDBC, SQLHSTMT stmt) { return SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable); }, false,
         kTimedOut},
        {"SQLDescribeParam, query timeout", kTimeoutSeconds, 1, prepare,
         [&](SQLHDBC, SQLHSTMT stmt) { return SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable); }, false,
         kQueryTimedOut},
        // Its probes' own statements wait no longer than the connection timeout each:
        // only the describe's bound ends them at the statement's query timeout.
        {"SQLDescribeParam, query timeout alone", 0, 1, prepare,
         [&](SQLHDBC, SQLHSTMT stmt) { return SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable); }, false,
         kQueryTimedOut},
        // The look-up of the routine a call escape names, before the call runs.
        {"SQLExecDirect of a call escape", kTimeoutSeconds, 0, none,
         [&](SQLHDBC, SQLHSTMT stmt) { return SQLExecDirect(stmt, sql("{call qv_own_waits_f(?)}"), SQL_NTS); },
         false, kTimedOut},
        {"SQLTables", kTimeoutSeconds, 0, none,
         [&](SQLHDBC, SQLHSTMT stmt) { return SQLTables(stmt, nullptr, 0, nullptr, 0, sql("qv_own_waits"), SQL_NTS, nullptr, 0); },
         false, kTimedOut},
        {"SQLPrepare of a keyset-driven cursor", kTimeoutSeconds, 0,
         [&](SQLHDBC, SQLHSTMT stmt) {
             return SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
         },
         [&](SQLHDBC, SQLHSTMT stmt) { return SQLPrepare(stmt, sql("select n from qv_own_waits"), SQL_NTS); }, false,
         kTimedOut},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        DmSession app;
        ASSERT_NO_FATAL_FAILURE(Connect(app, true, c.connectionTimeout));
        const SQLHDBC dbc = app.dbc();
        ExecuteOn(dbc, "create temporary table qv_own_waits (n int primary key)");
        const pid_t backend = static_cast<pid_t>(std::stol(QueryScalar(dbc, "select pg_backend_pid()")));
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt,
                    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(c.queryTimeout), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt, c.before(dbc, stmt));
        {
            StoppedBackend stop(backend);
            ASSERT_TRUE(stop.ok()) << "cannot stop backend " << backend;
            const SQLSMALLINT handleType = c.onDbc ? SQL_HANDLE_DBC : SQL_HANDLE_STMT;
            const SQLHANDLE handle = c.onDbc ? SQLHANDLE{dbc} : SQLHANDLE{stmt};
            EXPECT_EQ(c.call(dbc, stmt), SQL_ERROR) << DiagText(handleType, handle);
            EXPECT_FALSE(stop.Resumed()) << "the call waited until the server resumed";
            const std::vector<DiagRecord> records = DiagRecords(handleType, handle);
            EXPECT_EQ(FirstState(handleType, handle), "08S01") << DiagText(handleType, handle);
            EXPECT_TRUE(!records.empty() && records[0].text.find(c.says) != std::string::npos)
                << DiagText(handleType, handle);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
}

TEST_P(ConnectionTimeoutIt, EndingAResultTheStoppedServerStillSendsEndsAtTheTimeout) {
    HangGuard guard(400);
    // `other`: a second statement of the connection, which the call may use.
    using Call = std::function<SQLRETURN(DmSession &, SQLHSTMT &stmt, SQLHSTMT other)>;
    // Whose records the call's are.
    enum class On { kStmt, kDbc, kOther };
    const auto freeStmt = [](SQLHSTMT &stmt) {
        const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (SQL_SUCCEEDED(rc)) stmt = SQL_NULL_HSTMT;
        return rc;
    };
    const auto setAttr = [](SQLHDBC dbc, SQLINTEGER attr, SQLULEN value) {
        return SQLSetConnectAttr(dbc, attr, reinterpret_cast<SQLPOINTER>(value), 0);
    };
    constexpr unsigned kCancelGraceSeconds = 5;
    constexpr const char *kTimedOut = "the connection timeout expired";
    const struct {
        const char *call;
        SQLULEN queryTimeout;  // of the statement whose result streams
        bool manual;           // manual-commit mode
        unsigned mayWait;      // seconds the limit lets the call wait
        Call run;
        SQLRETURN rc;
        On on;              // whose records are the call's
        const char *state;  // its first record's ("" none)
        const char *says;   // words of its first record
    } kCalls[] = {
        {"SQLFreeStmt(SQL_CLOSE)", 0, false, kTimeoutSeconds,
         [](DmSession &, SQLHSTMT &stmt, SQLHSTMT) { return SQLFreeStmt(stmt, SQL_CLOSE); },
         SQL_ERROR, On::kStmt, "08S01", kTimedOut},
        {"SQLCloseCursor", 0, false, kTimeoutSeconds,
         [](DmSession &, SQLHSTMT &stmt, SQLHSTMT) { return SQLCloseCursor(stmt); },
         SQL_ERROR, On::kStmt, "08S01", kTimedOut},
        {"SQLCloseCursor, query timeout", 1, false, 1 + kCancelGraceSeconds,
         [](DmSession &, SQLHSTMT &stmt, SQLHSTMT) { return SQLCloseCursor(stmt); },
         SQL_ERROR, On::kStmt, "08S01", "the query's time limit expired"},
        {"SQLFreeHandle(SQL_HANDLE_STMT)", 0, false, kTimeoutSeconds,
         [&](DmSession &, SQLHSTMT &stmt, SQLHSTMT) { return freeStmt(stmt); },
         SQL_SUCCESS, On::kStmt, "", ""},
        {"SQLFreeHandle(SQL_HANDLE_STMT), manual commit", 0, true, kTimeoutSeconds,
         [&](DmSession &, SQLHSTMT &stmt, SQLHSTMT) { return freeStmt(stmt); },
         SQL_SUCCESS, On::kStmt, "", ""},
        {"SQLCancel", 0, false, kTimeoutSeconds,
         [](DmSession &, SQLHSTMT &stmt, SQLHSTMT) { return SQLCancel(stmt); },
         SQL_ERROR, On::kStmt, "08S01", kTimedOut},
        {"SQLMoreResults", 0, false, kTimeoutSeconds,
         [](DmSession &, SQLHSTMT &stmt, SQLHSTMT) { return SQLMoreResults(stmt); },
         SQL_ERROR, On::kStmt, "08S01", kTimedOut},
        // A pool asks whether the connection is dead before it hands it to its next
        // user, whose statement takes the session: the rows still on it are read off
        // into their statement's kept rows first.
        {"SQLExecDirect of another statement, after a hand-over", 0, false, kTimeoutSeconds,
         [](DmSession &app, SQLHSTMT &, SQLHSTMT other) -> SQLRETURN {
             SQLUINTEGER dead = SQL_CD_TRUE;
             const SQLRETURN asked =
                 SQLGetConnectAttr(app.dbc(), kAttrConnectionDead, &dead, sizeof dead, nullptr);
             if (asked != SQL_SUCCESS || dead != SQL_CD_FALSE) return asked == SQL_SUCCESS ? SQL_NO_DATA : asked;
             return SQLExecDirect(other, reinterpret_cast<SQLCHAR *>(const_cast<char *>("select 1")), SQL_NTS);
         },
         SQL_ERROR, On::kOther, "08S01", kTimedOut},
        {"SQLDisconnect", 0, false, kTimeoutSeconds,
         [](DmSession &app, SQLHSTMT &, SQLHSTMT) {
             app.ForgetConnected();
             return SQLDisconnect(app.dbc());
         },
         SQL_SUCCESS, On::kDbc, "", ""},
        {"SQLSetConnectAttr(SQL_ATTR_TXN_ISOLATION)", 0, false, kTimeoutSeconds,
         [&](DmSession &app, SQLHSTMT &, SQLHSTMT) { return setAttr(app.dbc(), SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE); },
         SQL_ERROR, On::kDbc, "08S01", kTimedOut},
        {"SQLSetConnectAttr(SQL_ATTR_ACCESS_MODE)", 0, false, kTimeoutSeconds,
         [&](DmSession &app, SQLHSTMT &, SQLHSTMT) { return setAttr(app.dbc(), SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY); },
         SQL_ERROR, On::kDbc, "08S01", kTimedOut},
        {"SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT)", 0, true, kTimeoutSeconds,
         [&](DmSession &app, SQLHSTMT &, SQLHSTMT) { return setAttr(app.dbc(), SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON); },
         SQL_ERROR, On::kDbc, "08S01", "whose work is not committed"},
        {"SQLEndTran(SQL_COMMIT)", 0, true, kTimeoutSeconds,
         [](DmSession &app, SQLHSTMT &, SQLHSTMT) { return SQLEndTran(SQL_HANDLE_DBC, app.dbc(), SQL_COMMIT); },
         SQL_ERROR, On::kDbc, "08S01", "whose work is not committed"},
    };
    for (const auto &c : kCalls) {
        SCOPED_TRACE(c.call);
        DmSession app;
        ASSERT_NO_FATAL_FAILURE(Connect(app, true));
        const SQLHDBC dbc = app.dbc();
        if (c.manual) {
            ASSERT_ODBC(SQL_HANDLE_DBC, dbc, setAttr(dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));
        }
        const pid_t backend = static_cast<pid_t>(std::stol(QueryScalar(dbc, "select pg_backend_pid()")));
        SQLHSTMT stmt = SQL_NULL_HSTMT, other = SQL_NULL_HSTMT;
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt,
                    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(c.queryTimeout), 0));
        // Far more rows than the socket holds: the server is still sending when it stops.
        std::string sql = "select a.g, repeat('x', 200) from generate_series(1, 3000) a(g), generate_series(1, 3000) b(g)";
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLFetch(stmt));
        {
            StoppedBackend stop(backend, c.mayWait + StoppedBackend::kWatchdogSeconds);
            ASSERT_TRUE(stop.ok()) << "cannot stop backend " << backend;
            const SQLSMALLINT handleType = c.on == On::kDbc ? SQL_HANDLE_DBC : SQL_HANDLE_STMT;
            const SQLHANDLE handle = c.on == On::kDbc ? SQLHANDLE{dbc} : c.on == On::kOther ? other : stmt;
            const SQLRETURN rc = c.run(app, stmt, other);
            EXPECT_FALSE(stop.Resumed()) << "the call waited until the server resumed";
            EXPECT_EQ(rc, c.rc) << (stmt != SQL_NULL_HSTMT || c.on != On::kStmt ? DiagText(handleType, handle) : "");
            if (*c.state != '\0') {
                const std::vector<DiagRecord> records = DiagRecords(handleType, handle);
                EXPECT_EQ(FirstState(handleType, handle), c.state) << DiagText(handleType, handle);
                EXPECT_TRUE(!records.empty() && records[0].text.find(c.says) != std::string::npos)
                    << DiagText(handleType, handle);
            }
        }
        if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, other);
        if (c.call == std::string("SQLDisconnect")) continue;
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        EXPECT_EQ(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>("select 1")), SQL_NTS),
                  SQL_ERROR);
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "08S01") << DiagText(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
}

TEST_P(ConnectionTimeoutIt, AResultTheServerKeepsSendingIsReadOffWhole) {
    HangGuard guard(180);
    auto sql = [](const char *text) { return reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)); };
    // Far more rows than the driver reads ahead at the first fetch, a pause of a
    // twentieth of a second after every hundredth: the server sends its rows at once
    // between the pauses, and the rest of the result streams for longer than the
    // timeout.
    constexpr SQLINTEGER kRows = 3000;
    const std::string slow = "select g, repeat('x', 1000) from generate_series(1, " + std::to_string(kRows) +
                             ") g where g % 100 <> 0 or pg_sleep(0.05) is not null";
    // The statement's handle is freed by the call when it says so.
    const auto freeStmt = [](SQLHDBC, SQLHSTMT &stmt) {
        const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (SQL_SUCCEEDED(rc)) stmt = SQL_NULL_HSTMT;
        return rc;
    };
    const struct {
        const char *call;
        std::function<SQLRETURN(SQLHDBC, SQLHSTMT &)> run;
        SQLRETURN rc;
        // Manual-commit mode: a statement the server was made to give up would have
        // aborted the transaction, and the next statement in it would fail.
        bool manual;
        bool onDbc;     // the call's records are the connection's
        bool rowsKept;  // the statement fetches the rest of its rows after the call
    } kCalls[] = {
        {"SQLFreeStmt(SQL_CLOSE)", [](SQLHDBC, SQLHSTMT &stmt) { return SQLFreeStmt(stmt, SQL_CLOSE); }, SQL_SUCCESS,
         true, false, false},
        {"SQLCloseCursor", [](SQLHDBC, SQLHSTMT &stmt) { return SQLCloseCursor(stmt); }, SQL_SUCCESS, true, false,
         false},
        {"SQLCancel", [](SQLHDBC, SQLHSTMT &stmt) { return SQLCancel(stmt); }, SQL_SUCCESS, true, false, false},
        {"SQLFreeHandle(SQL_HANDLE_STMT)", freeStmt, SQL_SUCCESS, true, false, false},
        // The statement's one result read off, there is none after it.
        {"SQLMoreResults", [](SQLHDBC, SQLHSTMT &stmt) { return SQLMoreResults(stmt); }, SQL_NO_DATA, true, false,
         false},
        {"SQLSetConnectAttr(SQL_ATTR_TXN_ISOLATION)",
         [](SQLHDBC dbc, SQLHSTMT &) {
             return SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0);
         },
         SQL_SUCCESS, false, true, true},
    };
    // Either timeout bounds the read-off, each the wait for each next bytes.
    const struct {
        const char *name;
        SQLUINTEGER connectionTimeout;
        SQLULEN queryTimeout;
    } kBounds[] = {
        {"connection timeout", kTimeoutSeconds, 0},
        {"query timeout", 0, 1},
    };
    for (const auto &b : kBounds) {
        for (const auto &c : kCalls) {
            // A statement's query timeout bounds no call of the connection.
            if (c.onDbc && b.queryTimeout > 0) continue;
            SCOPED_TRACE(std::string(c.call) + " under the " + b.name);
            DmSession app;
            ASSERT_NO_FATAL_FAILURE(Connect(app, true, b.connectionTimeout));
            const SQLHDBC dbc = app.dbc();
            if (c.manual) {
                ASSERT_ODBC(SQL_HANDLE_DBC, dbc,
                            SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
            }
            SQLHSTMT stmt = SQL_NULL_HSTMT;
            ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt,
                        SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(b.queryTimeout), 0));
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLExecDirect(stmt, sql(slow.c_str()), SQL_NTS));
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLFetch(stmt));
            const SQLRETURN rc = c.run(dbc, stmt);
            EXPECT_EQ(rc, c.rc) << (c.onDbc ? DiagText(SQL_HANDLE_DBC, dbc)
                                            : stmt != SQL_NULL_HSTMT ? DiagText(SQL_HANDLE_STMT, stmt) : "");
            if (c.rowsKept) {
                SQLINTEGER fetched = 1;
                while (SQLFetch(stmt) == SQL_SUCCESS) ++fetched;
                EXPECT_EQ(fetched, kRows) << DiagText(SQL_HANDLE_STMT, stmt);
            }
            if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(QueryScalar(dbc, "select 42"), "42");
            if (c.manual) {
                EXPECT_ODBC(SQL_HANDLE_DBC, dbc, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));
            }
        }
    }
}

// 8. A result whose server stops sending for longer than the statement's query timeout
//    as the rest is read off (a row that takes it long to compute): the server is asked
//    to cancel, and cancels the statement, whose work goes back (in manual-commit mode
//    the transaction is aborted).  A call that ends the result so fails with HYT00, as
//    the statement's own calls do: none reports success for a statement the server was
//    made to give up.
TEST_P(ConnectionTimeoutIt, AReadOffTheQueryTimeoutCancelledSaysSo) {
    HangGuard guard(120);
    auto sql = [](const char *text) { return reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)); };
    // Three times the timeout on its 2000th row.
    const std::string slow = "select g, repeat('x', 1000) from generate_series(1, 4000) g "
                             "where g <> 2000 or pg_sleep(3) is not null";
    const struct {
        const char *call;
        std::function<SQLRETURN(SQLHSTMT)> run;
    } kCalls[] = {
        {"SQLFreeStmt(SQL_CLOSE)", [](SQLHSTMT stmt) { return SQLFreeStmt(stmt, SQL_CLOSE); }},
        {"SQLCloseCursor", [](SQLHSTMT stmt) { return SQLCloseCursor(stmt); }},
        {"SQLCancel", [](SQLHSTMT stmt) { return SQLCancel(stmt); }},
        {"SQLMoreResults", [](SQLHSTMT stmt) { return SQLMoreResults(stmt); }},
    };
    for (const auto &c : kCalls) {
        SCOPED_TRACE(c.call);
        DmSession app;
        ASSERT_NO_FATAL_FAILURE(Connect(app, true, 0));
        const SQLHDBC dbc = app.dbc();
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc,
                    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt,
                    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLExecDirect(stmt, sql(slow.c_str()), SQL_NTS));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLFetch(stmt));
        EXPECT_EQ(c.run(stmt), SQL_ERROR) << DiagText(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HYT00") << DiagText(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        // The session is in step: the aborted transaction ends, and the next runs.
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));
        EXPECT_EQ(QueryScalar(dbc, "select 42"), "42");
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));
    }
}

// argv: connect string.  Prints the commit's error state.
constexpr const char kPyodbcScript[] = R"PY(
import os, signal, sys
import pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=False)
c.timeout = 1
print("timeout", c.timeout)
cur = c.cursor()
cur.execute("create temporary table qv_py_stalled (n int)")
cur.execute("insert into qv_py_stalled values (1)")
pid = cur.execute("select pg_backend_pid()").fetchone()[0]
os.kill(pid, signal.SIGSTOP)
try:
    c.commit()
    print("commit succeeded")
except pyodbc.Error as e:
    print("commit failed", e.args[0])
finally:
    os.kill(pid, signal.SIGCONT)
)PY";

TEST_P(ConnectionTimeoutIt, PyodbcCommitOnAStoppedServer) {
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(60);
    const TestServer &s = *TestServerOrNull();
    const ProcessResult run = RunProcess(
        {"/usr/bin/python3", "-c", kPyodbcScript, PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password)},
        PythonHostEnv(), "", 40);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_NE(run.output.find("timeout 1\n"), std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find("commit failed 08S01\n"), std::string::npos) << Describe(run);
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, ConnectionTimeoutIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
