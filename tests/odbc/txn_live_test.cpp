// Transactions through the call layer over the real back-end, against the live
// server: SQLEndTran and SQLTransact on a connection and on an environment, as a
// second session sees their effect; a disconnect refused while work is open; a commit the
// server turns into a rollback, reported on the connection (and the environment).
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "odbc/handles/env_obj.h"
#include "support/live_conn.h"
#include "util/error_code.h"

namespace livetest {
namespace {

// Connections in manual-commit mode (NOAC) write rows into a table of their own that
// an observer in autocommit mode counts.
class TxnLive : public LiveConnTest {
protected:
    void SetUp() override {
        LiveConnTest::SetUp();
        if (!live_.ok || HasFatalFailure()) return;
        observer_ = OpenOk(SuperKeys(live_));
        table_ = TableName("txn");
        ASSERT_EQ(Query(observer_, "create table " + table_ + " (a int)"), 0);
        ASSERT_EQ(Query(observer_, "grant all on " + table_ + " to public"), 0);
    }
    void TearDown() override {
        // Writers end first: their open blocks would hold the table.
        if (observer_ != SQL_NULL_HDBC) {
            for (ConnObj *c = Conn(observer_)->env->firstConn; c != nullptr; c = c->next) {
                if (c != Conn(observer_) && c->state == kConnConnected) ConnClose(c);
            }
            Query(observer_, "drop table if exists " + table_);
        }
        LiveConnTest::TearDown();
    }

    SQLHDBC Writer() {
        ConnectKeys keys = Md5Keys(live_);
        keys.noAutocommit = true;
        return OpenOk(keys);
    }
    int Insert(SQLHDBC hdbc, int value) {
        return Query(hdbc, "insert into " + table_ + " values (" + std::to_string(value) + ")");
    }
    // Rows the observer sees, as text.
    std::string Seen() { return Value(observer_, "select count(*) from " + table_); }

    SQLHDBC observer_ = SQL_NULL_HDBC;
    std::string table_;
};

// 1. On a connection: work is invisible to others until SQLEndTran commits it, and a
//    rollback drops it; SQLTransact with the connection handle does the same.  Each
//    transaction ends on the server; the connection stays in manual-commit mode.
TEST_F(TxnLive, EndTranOnTheConnection) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC w = Writer();
    ASSERT_EQ(Insert(w, 1), 0);
    EXPECT_EQ(Seen(), "0");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, w, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(Seen(), "1");

    ASSERT_EQ(Insert(w, 2), 0);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, w, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(Seen(), "1");
    EXPECT_EQ(Value(w, "select count(*) from " + table_), "1");

    ASSERT_EQ(Insert(w, 3), 0);
    EXPECT_EQ(SQLTransact(SQL_NULL_HENV, w, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(Seen(), "2");
    ASSERT_EQ(Insert(w, 4), 0);
    EXPECT_EQ(SQLTransact(SQL_NULL_HENV, w, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(Seen(), "2");
    EXPECT_TRUE(DiagRecs(SQL_HANDLE_DBC, w).empty());

    // A completion type other than commit and rollback: HY012, nothing ends.
    ASSERT_EQ(Insert(w, 5), 0);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, w, 7), SQL_ERROR);
    auto recs = DiagRecs(SQL_HANDLE_DBC, w);
    ASSERT_EQ(recs.size(), 1u) << ::testing::PrintToString(recs);
    EXPECT_EQ(recs[0].state, "HY012");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, w, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(Seen(), "3");
}

// 2. On the environment: every connected connection commits, or rolls back; an
//    autocommit connection among them has nothing to end.
TEST_F(TxnLive, EndTranOnTheEnvironment) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC a = Writer(), b = Writer();
    SQLHDBC idle = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, henv_, &idle), SQL_SUCCESS);
    ASSERT_EQ(Insert(a, 1), 0);
    ASSERT_EQ(Insert(b, 2), 0);
    EXPECT_EQ(Seen(), "0");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, henv_, SQL_COMMIT), SQL_SUCCESS)
        << ::testing::PrintToString(DiagRecs(SQL_HANDLE_ENV, henv_));
    EXPECT_EQ(Seen(), "2");

    ASSERT_EQ(Insert(a, 3), 0);
    ASSERT_EQ(Insert(b, 4), 0);
    EXPECT_EQ(SQLTransact(henv_, SQL_NULL_HDBC, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(Seen(), "2");
    for (SQLHDBC h : {a, b, observer_}) {
        EXPECT_TRUE(DiagRecs(SQL_HANDLE_DBC, h).empty());
    }
}

// 3. Disconnecting, or freeing, a connection whose block holds work drops nothing: it
//    fails with 25000 and leaves the connection, its statements and the block as they
//    were.  Once the work is ended, the connection closes.
TEST_F(TxnLive, DisconnectLeavesOpenWork) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC a = Writer(), b = Writer();
    ASSERT_EQ(Insert(a, 1), 0);
    ASSERT_EQ(Insert(b, 2), 0);
    SQLHSTMT st = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, a, &st), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(a), SQL_ERROR);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, b), SQL_ERROR);
    for (SQLHDBC h : {a, b}) {
        auto recs = DiagRecs(SQL_HANDLE_DBC, h);
        ASSERT_EQ(recs.size(), 1u) << ::testing::PrintToString(recs);
        EXPECT_EQ(recs[0].state, "25000");
    }
    EXPECT_EQ(SQLExecDirect(st, reinterpret_cast<SQLCHAR *>(const_cast<char *>("select 1")), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(Seen(), "0");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, a, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, b, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, b), SQL_SUCCESS);
    EXPECT_EQ(Seen(), "1");
}

// 4. A block in which a statement failed: the server answers COMMIT with a rollback.
//    The statement's error stays on its handle; the commit fails with one record on
//    the connection, 25S03, and nothing was written.  The next block works.  Through
//    the environment, the environment reports the connection's code and the
//    connection keeps the message.
TEST_F(TxnLive, CommitOfAFailedBlockIsARollback) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC w = Writer();
    const std::string rolledBack =
        "[Tessaril][ODBC][Driver]The transaction was rolled back: a statement in it "
        "had failed";
    for (bool viaEnv : {false, true}) {
        SCOPED_TRACE(viaEnv ? "environment" : "connection");
        ASSERT_EQ(Insert(w, 1), 0);
        SQLHSTMT bad = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, w, &bad), SQL_SUCCESS);
        EXPECT_NE(ExecOnStmt(bad, "insert into " + table_ + " values ('x')"), 0);
        auto stmtRecs = DiagRecs(SQL_HANDLE_STMT, bad);
        ASSERT_EQ(stmtRecs.size(), 1u) << ::testing::PrintToString(stmtRecs);
        EXPECT_EQ(stmtRecs[0].text.rfind("[Tessaril][ODBC][PostgreSQL Server]invalid input", 0),
                  0u)
            << stmtRecs[0].text;

        if (viaEnv) {
            EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, henv_, SQL_COMMIT), SQL_ERROR);
            auto envRecs = DiagRecs(SQL_HANDLE_ENV, henv_);
            ASSERT_EQ(envRecs.size(), 1u) << ::testing::PrintToString(envRecs);
            EXPECT_EQ(envRecs[0].state, "25S03");
            EXPECT_EQ(envRecs[0].text,
                      "[Tessaril][ODBC][Driver]Transaction is rolled back");
        } else {
            EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, w, SQL_COMMIT), SQL_ERROR);
        }
        auto recs = DiagRecs(SQL_HANDLE_DBC, w);
        ASSERT_EQ(recs.size(), 1u) << ::testing::PrintToString(recs);
        EXPECT_EQ(recs[0].state, "25S03");
        EXPECT_EQ(recs[0].text, rolledBack);
        EXPECT_TRUE(DiagRecs(SQL_HANDLE_DBC, observer_).empty());
        EXPECT_EQ(DiagRecs(SQL_HANDLE_STMT, bad).size(), 1u);
        EXPECT_EQ(Seen(), "0");
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, bad), SQL_SUCCESS);
        // The diagnostics of the failed commit go with the next call on the connection.
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, w, SQL_ROLLBACK), SQL_SUCCESS);
        EXPECT_TRUE(DiagRecs(SQL_HANDLE_DBC, w).empty());
    }
    ASSERT_EQ(Insert(w, 2), 0);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, w, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(Seen(), "1");
}

// 5. In autocommit mode each statement is its own transaction, and so it is with
//    NOTRANSACT (-T), whose connection stays in autocommit mode whatever NOAC says: a
//    rollback through the call layer has nothing to undo.  It succeeds in autocommit
//    mode, as ODBC has it; without transactions it is refused (HYC00) rather than
//    reported done.  Commits succeed.
TEST_F(TxnLive, WorkOutsideBlocksIsAlreadyCommitted) {
    LIVETEST_REQUIRE_SERVER();
    ConnectKeys noTransact = Md5Keys(live_);
    noTransact.noAutocommit = true;
    noTransact.noTransact = true;
    int written = 0;
    for (const ConnectKeys &keys : {Md5Keys(live_), noTransact}) {
        SCOPED_TRACE(keys.noTransact ? "NOTRANSACT" : "autocommit");
        SQLHDBC w = OpenOk(keys);
        ASSERT_EQ(Insert(w, 1), 0);
        EXPECT_EQ(Seen(), std::to_string(++written));
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, w, SQL_ROLLBACK), keys.noTransact ? SQL_ERROR : SQL_SUCCESS);
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, w, SQL_COMMIT), SQL_SUCCESS);
        EXPECT_EQ(Seen(), std::to_string(written));
    }
}

}  // namespace
}  // namespace livetest
