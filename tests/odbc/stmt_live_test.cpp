// Statements and the end of a connection through the call layer over the real
// back-end, against the live server: statement handles and their back-end statements,
// SQLFreeStmt, a pending result and the statements that wait behind it, back-end
// errors on the handle they belong to, and the server session ending with
// SQLDisconnect, SQLFreeHandle of the connection and of the environment.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/stmt_obj.h"
#include "support/live_conn.h"
#include "support/watchdog.h"
#include "util/error_code.h"
#include "util/msg_list.h"

namespace livetest {
namespace {

class StmtLive : public LiveConnTest {
protected:
    SQLHSTMT NewStmt(SQLHDBC hdbc) {
        SQLHSTMT hstmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &hstmt), SQL_SUCCESS)
            << ::testing::PrintToString(DiagRecs(SQL_HANDLE_DBC, hdbc));
        return hstmt;
    }

    // Messages still waiting in the back-end for one of its handles.
    static uint32_t LeftInBackend(ConnObj *conn, BeHandle h) {
        MessageList left{};
        if (conn->backendIface.ops->DRV_GetErrors(h, &left) != 0) return 0;
        const uint32_t n = left.count;
        MessageListFree(&left);
        return n;
    }
};

// 1. A statement handle carries a back-end statement of its connection's session;
//    SQLFreeStmt closes, unbinds and resets it and keeps it, refuses an unknown option
//    with HY092, and drops it with SQL_DROP like SQLFreeHandle: the handle is gone and
//    so is the back-end statement.
TEST_F(StmtLive, StatementHandlesOwnBackendStatements) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = OpenOk(Md5Keys(live_));
    ConnObj *conn = Conn(hdbc);
    for (bool viaFreeStmt : {true, false}) {
        SCOPED_TRACE(viaFreeStmt ? "SQLFreeStmt" : "SQLFreeHandle");
        SQLHSTMT hstmt = NewStmt(hdbc);
        StmtObj *stmt = Stmt(hstmt);
        ASSERT_NE(stmt, nullptr);
        const BeHandle backend = stmt->backendStmt;
        PgStmtRec *rec = PgStmtFind(backend);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->conn, PgConnFind(conn->backendConn));

        for (SQLUSMALLINT option : {SQL_CLOSE, SQL_UNBIND, SQL_RESET_PARAMS}) {
            EXPECT_EQ(SQLFreeStmt(hstmt, option), SQL_SUCCESS) << option;
        }
        EXPECT_EQ(SQLFreeStmt(hstmt, 4), SQL_ERROR);
        auto recs = DiagRecs(SQL_HANDLE_STMT, hstmt);
        ASSERT_EQ(recs.size(), 1u) << ::testing::PrintToString(recs);
        EXPECT_EQ(recs[0].state, "HY092");
        EXPECT_EQ(ExecOnStmt(hstmt, "select 1"), 0);
        EXPECT_EQ(PgStmtFind(backend), rec);

        const SQLRETURN freed = viaFreeStmt ? SQLFreeStmt(hstmt, SQL_DROP)
                                            : SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
        EXPECT_EQ(freed, SQL_SUCCESS);
        EXPECT_EQ(SQLFreeStmt(hstmt, SQL_CLOSE), SQL_INVALID_HANDLE);
        EXPECT_EQ(PgStmtFind(backend), nullptr);
        EXPECT_EQ(conn->firstStmt, nullptr);
    }
    EXPECT_TRUE(DiagRecs(SQL_HANDLE_DBC, hdbc).empty());
}

// 2. One result at a time per session: while a statement's rows wait, another
//    statement of the connection is refused with IM921 on its own handle; closing
//    (SQLFreeStmt SQL_CLOSE) or freeing the first lets the other run.
TEST_F(StmtLive, APendingResultHoldsTheSessionUntilClosed) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = OpenOk(Md5Keys(live_));
    for (bool freeIt : {false, true}) {
        SCOPED_TRACE(freeIt ? "freed" : "closed");
        SQLHSTMT rows = NewStmt(hdbc), other = NewStmt(hdbc);
        ASSERT_EQ(ExecOnStmt(rows, "select g from generate_series(1, 20000) g"), 0);
        EXPECT_EQ(ExecOnStmt(other, "select 1"), kErrConnectionBusy);
        auto recs = DiagRecs(SQL_HANDLE_STMT, other);
        ASSERT_EQ(recs.size(), 1u) << ::testing::PrintToString(recs);
        EXPECT_EQ(recs[0].state, "IM921");
        EXPECT_TRUE(DiagRecs(SQL_HANDLE_STMT, rows).empty());
        EXPECT_TRUE(DiagRecs(SQL_HANDLE_DBC, hdbc).empty());

        const SQLRETURN done =
            freeIt ? SQLFreeHandle(SQL_HANDLE_STMT, rows) : SQLFreeStmt(rows, SQL_CLOSE);
        EXPECT_EQ(done, SQL_SUCCESS);
        EXPECT_EQ(ExecOnStmt(other, "select 1"), 0);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
        if (!freeIt) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, rows), SQL_SUCCESS);
        }
        EXPECT_EQ(Value(hdbc, "select 3"), "3");
    }
}

// 3. Back-end errors reach the handle they belong to, each once: a server error of a
//    statement lands on that statement (not its connection, not the next statement),
//    with the server's text, HY000 and native code 1; the back-end keeps nothing of it.
//    A read-only connection's refusal of a statement that would make it read-write
//    lands on the statement as IM916.
TEST_F(StmtLive, BackendErrorsReachTheirStatementOnce) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = OpenOk(Md5Keys(live_));
    ConnObj *conn = Conn(hdbc);
    SQLHSTMT first = NewStmt(hdbc), second = NewStmt(hdbc);
    EXPECT_NE(ExecOnStmt(first, "select * from no_such_table"), 0);
    auto recs = DiagRecs(SQL_HANDLE_STMT, first);
    ASSERT_EQ(recs.size(), 1u) << ::testing::PrintToString(recs);
    EXPECT_EQ(recs[0].state, "HY000");
    EXPECT_EQ(recs[0].native, 1);
    EXPECT_EQ(recs[0].text,
              "[Tessaril][ODBC][PostgreSQL Server]relation \"no_such_table\" does not exist at "
              "character 15");
    EXPECT_EQ(LeftInBackend(conn, conn->backendConn), 0u);
    EXPECT_EQ(LeftInBackend(conn, Stmt(first)->backendStmt), 0u);
    EXPECT_TRUE(DiagRecs(SQL_HANDLE_DBC, hdbc).empty());

    EXPECT_NE(ExecOnStmt(second, "select 1/0"), 0);
    recs = DiagRecs(SQL_HANDLE_STMT, second);
    ASSERT_EQ(recs.size(), 1u) << ::testing::PrintToString(recs);
    EXPECT_EQ(recs[0].text, "[Tessaril][ODBC][PostgreSQL Server]division by zero");
    EXPECT_EQ(DiagRecs(SQL_HANDLE_STMT, first).size(), 1u);

    // SQLError takes the statement's record, and then there is none.
    auto taken = ErrorRecs(SQL_NULL_HENV, SQL_NULL_HDBC, second);
    ASSERT_EQ(taken.size(), 1u) << ::testing::PrintToString(taken);
    EXPECT_EQ(taken[0].text, recs[0].text);
    EXPECT_TRUE(DiagRecs(SQL_HANDLE_STMT, second).empty());

    ConnectKeys readOnly = Md5Keys(live_);
    readOnly.readOnly = true;
    SQLHDBC ro = OpenOk(readOnly);
    SQLHSTMT change = NewStmt(ro);
    EXPECT_EQ(ExecOnStmt(change, "start transaction read write"), kErrReadOnly);
    recs = DiagRecs(SQL_HANDLE_STMT, change);
    ASSERT_EQ(recs.size(), 1u) << ::testing::PrintToString(recs);
    EXPECT_EQ(recs[0].state, "IM916");
    EXPECT_EQ(recs[0].text,
              "[Tessaril][ODBC][Driver]The connection is read-only: a statement that makes a "
              "transaction or the session read-write is not run.");
    EXPECT_TRUE(DiagRecs(SQL_HANDLE_DBC, ro).empty());
    EXPECT_EQ(Value(ro, "select 4"), "4");
}

// Each message says who made it: a message the server sent is the server's, a text
// the driver made (a parameter it cannot send, the query timeout it enforced) is the
// driver's.
TEST_F(StmtLive, EachMessageSaysWhoMadeIt) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = OpenOk(Md5Keys(live_));
    static char nulText[] = {'a', '\0', 'b'};
    static SQLLEN nulLength = 3;
    const struct {
        const char *name;
        const char *sql;
        void (*setUp)(SQLHSTMT);
        std::vector<std::pair<std::string, std::string>> records;  // state, text
    } kCases[] = {
        {"an error of the server's", "select 1/0", nullptr,
         {{"HY000", "[Tessaril][ODBC][PostgreSQL Server]division by zero"}}},
        {"a parameter that cannot be sent", "select ?::text",
         [](SQLHSTMT h) {
             EXPECT_EQ(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, nulText,
                                        sizeof nulText, &nulLength),
                       SQL_SUCCESS);
         },
         {{"22018",
           "[Tessaril][ODBC][Driver]Parameter 1 of parameter set 1: its text holds a NUL character (U+0000), "
           "which no value sent to the server can hold; it is refused and nothing is sent"}}},
        {"the query timeout", "select pg_sleep(30)",
         [](SQLHSTMT h) {
             EXPECT_EQ(SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0),
                       SQL_SUCCESS);
         },
         // The driver's verdict, then the server's own report of the cancel.
         {{"HYT00",
           "[Tessaril][ODBC][Driver]Timeout expired: the query ran longer than the statement's query "
           "timeout and the server cancelled it"},
          {"HY008", "[Tessaril][ODBC][PostgreSQL Server]canceling statement due to user request"}}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        SQLHSTMT hstmt = NewStmt(hdbc);
        if (c.setUp != nullptr) c.setUp(hstmt);
        SQLCHAR *sql = reinterpret_cast<SQLCHAR *>(const_cast<char *>(c.sql));
        EXPECT_EQ(SQLExecDirect(hstmt, sql, SQL_NTS), SQL_ERROR);
        const auto recs = DiagRecs(SQL_HANDLE_STMT, hstmt);
        ASSERT_EQ(recs.size(), c.records.size()) << ::testing::PrintToString(recs);
        for (size_t i = 0; i < recs.size(); ++i) {
            EXPECT_EQ(recs[i].state, c.records[i].first) << i;
            EXPECT_EQ(recs[i].text, c.records[i].second) << i;
        }
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);
    }
}

// 4. SQLDisconnect ends the server session (its process leaves pg_stat_activity) and
//    takes the connection's statements with it, a pending result included; the
//    connection can connect again.  On a connection that is not open it is 08003.
TEST_F(StmtLive, DisconnectEndsTheSessionAndItsStatements) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC observer = OpenOk(SuperKeys(live_));
    SQLHDBC hdbc = OpenOk(ClearKeys(live_));
    const int32_t pid = ServerPid(hdbc);
    ASSERT_NE(pid, 0);
    EXPECT_EQ(Value(observer, "select count(*) from pg_stat_activity where pid = " +
                                  std::to_string(pid)),
              "1");
    SQLHSTMT pending = NewStmt(hdbc), idle = NewStmt(hdbc);
    const BeHandle backend = Stmt(pending)->backendStmt;
    ASSERT_EQ(ExecOnStmt(pending, "select g from generate_series(1, 20000) g"), 0);

    EXPECT_EQ(SQLDisconnect(hdbc), SQL_SUCCESS);
    EXPECT_EQ(Conn(hdbc)->state, kConnAllocated);
    EXPECT_EQ(SQLFreeStmt(pending, SQL_CLOSE), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLFreeStmt(idle, SQL_CLOSE), SQL_INVALID_HANDLE);
    EXPECT_EQ(PgStmtFind(backend), nullptr);
    EXPECT_TRUE(SessionEnds(observer, pid));

    EXPECT_EQ(SQLDisconnect(hdbc), SQL_ERROR);
    auto recs = DiagRecs(SQL_HANDLE_DBC, hdbc);
    ASSERT_EQ(recs.size(), 1u) << ::testing::PrintToString(recs);
    EXPECT_EQ(recs[0].state, "08003");

    OpenOn(hdbc, ClearKeys(live_));
    ASSERT_EQ(Conn(hdbc)->state, kConnConnected);
    EXPECT_EQ(Value(hdbc, "select current_user"), live_.clearUser);
}

// 5. Freeing a connected connection, or the environment with its connections, ends
//    their server sessions and releases the back-end environment (checked at
//    tear-down).
TEST_F(StmtLive, FreeingEndsTheSessions) {
    LIVETEST_REQUIRE_SERVER();
    // The observer lives in an environment of its own, which outlives the one freed.
    SQLHENV mine = henv_;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &henv_), SQL_SUCCESS);
    SQLHDBC observer = OpenOk(SuperKeys(live_));
    SQLHENV observerEnv = henv_;
    henv_ = mine;

    SQLHDBC one = OpenOk(Md5Keys(live_));
    SQLHDBC two = OpenOk(ClearKeys(live_));
    SQLHDBC three = OpenOk(Md5Keys(live_));
    NewStmt(three);
    const int32_t pids[] = {ServerPid(one), ServerPid(two), ServerPid(three)};

    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, one), SQL_SUCCESS);
    EXPECT_TRUE(SessionEnds(observer, pids[0]));
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, henv_), SQL_SUCCESS);
    henv_ = SQL_NULL_HENV;
    EXPECT_EQ(SQLDisconnect(two), SQL_INVALID_HANDLE);
    EXPECT_TRUE(SessionEnds(observer, pids[1]));
    EXPECT_TRUE(SessionEnds(observer, pids[2]));
    EXPECT_EQ(PgEnvUsers(), 1);  // the observer's

    henv_ = observerEnv;
}

// 6. A session the server ends (an administrator's pg_terminate_backend): the next
//    statement fails with one record on its own handle, a communication link failure
//    (08S01) with the server's reason and what became of the transaction open on the
//    session (its work is not committed), the connection answers SQL_CD_TRUE to
//    SQL_ATTR_CONNECTION_DEAD from then on (SQL_CD_FALSE before), the commit of the
//    open work fails with one 08S01 record on the connection that says the work is not
//    committed, and SQLDisconnect still
//    ends the connection and releases the back-end; nothing waits on the dead socket.
TEST_F(StmtLive, ASessionTheServerEndsFailsOnItsHandles) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC observer = OpenOk(SuperKeys(live_));
    ConnectKeys keys = Md5Keys(live_);
    keys.noAutocommit = true;
    SQLHDBC hdbc = OpenOk(keys);
    SQLHSTMT hstmt = NewStmt(hdbc);
    ASSERT_EQ(ExecOnStmt(hstmt, "select 1"), 0);
    auto dead = [hdbc] {
        SQLUINTEGER v = 99;
        EXPECT_EQ(SQLGetConnectAttr(hdbc, SQL_ATTR_CONNECTION_DEAD, &v, 0, nullptr), SQL_SUCCESS);
        return v;
    };
    EXPECT_EQ(dead(), static_cast<SQLUINTEGER>(SQL_CD_FALSE));
    const std::string pid = std::to_string(ServerPid(hdbc));
    ASSERT_EQ(Value(observer, "select pg_terminate_backend(" + pid + ")::text"), "true");
    ASSERT_TRUE(SessionEnds(observer, ServerPid(hdbc)));

    EXPECT_NE(ExecOnStmt(hstmt, "select 2"), 0);
    auto recs = DiagRecs(SQL_HANDLE_STMT, hstmt);
    ASSERT_EQ(recs.size(), 1u) << ::testing::PrintToString(recs);
    EXPECT_EQ(recs[0].state, "08S01");
    EXPECT_EQ(recs[0].text, "[Tessaril][ODBC][Driver]Communication link failure: "
                            "terminating connection due to administrator command; it was lost inside a "
                            "transaction, whose work is not committed: the server rolls back the transaction "
                            "of a session it loses");
    EXPECT_TRUE(DiagRecs(SQL_HANDLE_DBC, hdbc).empty());
    EXPECT_EQ(dead(), static_cast<SQLUINTEGER>(SQL_CD_TRUE));

    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, hdbc, SQL_COMMIT), SQL_ERROR);
    recs = DiagRecs(SQL_HANDLE_DBC, hdbc);
    ASSERT_EQ(recs.size(), 1u) << ::testing::PrintToString(recs);
    EXPECT_EQ(recs[0].state, "08S01");
    EXPECT_EQ(recs[0].text, "[Tessaril][ODBC][Driver]Communication link failure: connection is dead; it was "
                            "lost inside a transaction, whose work is not committed: the server rolls back "
                            "the transaction of a session it loses");
    EXPECT_EQ(DiagRecs(SQL_HANDLE_STMT, hstmt).size(), 1u);

    EXPECT_EQ(SQLDisconnect(hdbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(hstmt, SQL_CLOSE), SQL_INVALID_HANDLE);
}

// 7. The back-end declares itself thread-safe, so the call layer lets calls on
//    different connections run at the same time: threads that each connect, run and
//    close statements, end transactions and disconnect, side by side, all succeed.
TEST_F(StmtLive, ConnectionsWorkSideBySide) {
    LIVETEST_REQUIRE_SERVER();
    TestWatchdog watchdog(std::chrono::seconds(60));
    constexpr int kThreads = 4;
    constexpr int kConnects = 3;
    constexpr int kRounds = 10;
    auto work = [this](int t) {
        for (int c = 0; c < kConnects; ++c) {
            ConnectKeys keys = t % 2 ? Md5Keys(live_) : ClearKeys(live_);
            keys.noAutocommit = c % 2 == 1;
            SQLHDBC hdbc = OpenOk(keys);
            if (Conn(hdbc) == nullptr || Conn(hdbc)->state != kConnConnected) return;
            for (int r = 0; r < kRounds; ++r) {
                SQLHSTMT hstmt = NewStmt(hdbc);
                EXPECT_EQ(ExecOnStmt(hstmt, "select g from generate_series(1, 500) g"), 0);
                EXPECT_EQ(SQLFreeStmt(hstmt, SQL_CLOSE), SQL_SUCCESS);
                EXPECT_EQ(Value(hdbc, "select " + std::to_string(r)), std::to_string(r));
                EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, hdbc, r % 2 ? SQL_ROLLBACK : SQL_COMMIT),
                          SQL_SUCCESS);
                EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);
            }
            EXPECT_EQ(SQLDisconnect(hdbc), SQL_SUCCESS);
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, hdbc), SQL_SUCCESS);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(PgEnvUsers(), 0);
}

// 8. Server texts keep their characters on their way to the application: a message
//    naming "t\u00e4ble\u20ac" reads back as UTF-8 through SQLGetDiagRec and as UTF-16
//    through SQLGetDiagRecW, after a wide connect and after a narrow one.
TEST_F(StmtLive, ServerTextsKeepTheirCharacters) {
    LIVETEST_REQUIRE_SERVER();
    const std::string name = "t\xC3\xA4"
                             "ble\xE2\x82\xAC";
    const std::u16string wideText =
        u"[Tessaril][ODBC][PostgreSQL Server]relation \"t\u00e4ble\u20ac\" does not exist at "
        u"character 15";
    for (char width : {'W', 'A'}) {
        SCOPED_TRACE(width);
        SQLHDBC hdbc = OpenOk(Md5Keys(live_), width);
        SQLHSTMT hstmt = NewStmt(hdbc);
        EXPECT_NE(ExecOnStmt(hstmt, "select * from \"" + name + "\""), 0);
        auto recs = DiagRecs(SQL_HANDLE_STMT, hstmt);
        ASSERT_EQ(recs.size(), 1u) << ::testing::PrintToString(recs);
        EXPECT_EQ(recs[0].text, "[Tessaril][ODBC][PostgreSQL Server]relation \"" + name +
                                    "\" does not exist at character 15");
        SQLWCHAR text[256];
        SQLWCHAR state[6];
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, hstmt, 1, state, &native, text, 256, &length),
                  SQL_SUCCESS);
        EXPECT_EQ(std::u16string(text, text + length), wideText);
    }
}

// 9. A process that unloads the driver with connections still open: the detach frees
//    the environments (HandlesTerm, the dispatcher's part of it), which ends every
//    server session (statements with rows waiting included) and releases the back-end
//    environment.
TEST_F(StmtLive, DetachEndsOpenSessions) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC one = OpenOk(Md5Keys(live_));
    SQLHDBC two = OpenOk(ClearKeys(live_));
    ASSERT_EQ(ExecOnStmt(NewStmt(two), "select g from generate_series(1, 20000) g"), 0);
    const int32_t pids[] = {ServerPid(one), ServerPid(two)};

    HandlesTerm();
    henv_ = SQL_NULL_HENV;
    EXPECT_EQ(PgEnvUsers(), 0);
    EXPECT_FALSE(DispatcherReady());

    // The dispatcher again, and a session that looks at the old ones.
    ASSERT_EQ(HandlesInit(), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &henv_), SQL_SUCCESS);
    SQLHDBC observer = OpenOk(SuperKeys(live_));
    for (int32_t pid : pids) EXPECT_TRUE(SessionEnds(observer, pid)) << pid;
}

}  // namespace
}  // namespace livetest
