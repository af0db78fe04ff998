// Transactions and isolation of back-end connections, live against the test server.
// A second connection ("admin", autocommit) watches what the first one has made
// visible, which is what commit and rollback are about.
#include <gtest/gtest.h>

#include <sql.h>

#include <cstring>
#include <string>
#include <vector>

#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_settings.h"
#include "drv_pgr95/pg_txn.h"
#include "util/error_code.h"
#include "support/pg_backend_util.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

namespace {

class PgLiveTxn : public pgtest::BackendTest {
protected:
    // Connects the admin and the tested connection and makes an empty table `name`.
    bool Open(const pgtest::LiveServer &live, const std::string &options = "") {
        admin_ = ConnectSuper(live);
        pgtest::Login l = pgtest::SuperLogin(live);
        l.dbOptions += options;
        if (admin_ == 0 || Connect(l, &c_) != 0) return false;
        table_ = "qv_txn_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        return Exec(admin_, "drop table if exists " + table_) == 0 &&
               Exec(admin_, "create table " + table_ + " (x int)") == 0;
    }
    void TearDown() override {
        if (admin_ != 0 && !table_.empty()) Exec(admin_, "drop table if exists " + table_);
        BackendTest::TearDown();
    }
    std::string Visible() { return Value(admin_, "select count(*) from " + table_); }
    int Insert(int x) {
        return Exec(c_, "insert into " + table_ + " values (" + std::to_string(x) + ")");
    }
    // Runs an INSERT of `xs` as one parameter array.
    int InsertArray(const std::vector<int32_t> &xs) {
        auto *rb = static_cast<RowBuffer *>(s_alloc(1, sizeof(RowBuffer)));
        EXPECT_EQ(RowBufferInit(rb, 1), 0);
        rb->columns_in_use = 1;
        rb->columns[0].storage_type = kStoreInt32;
        rb->columns[0].cell_width = sizeof(int32_t);
        EXPECT_EQ(RowBufferAllocRows(rb, static_cast<uint32_t>(xs.size())), 0);
        rb->row_count = static_cast<int32_t>(xs.size());
        for (size_t r = 0; r < xs.size(); ++r) {
            rb->columns[0].indicators[r] = kIndValue;
            memcpy(RowBufferCell(&rb->columns[0], static_cast<uint32_t>(r)), &xs[r], sizeof(int32_t));
        }
        const ParamTypeDesc type{SQL_INTEGER, 0, 0, 0, 1};
        BeHandle st = 0;
        EXPECT_EQ(Ops()->DRV_AllocStmt(c_, &st), 0);
        const std::string sql = "insert into " + table_ + " values (?)";
        const int rc = Ops()->DRV_ExecDirect(st, sql.c_str(), rb, 1, &type);
        Ops()->DRV_FreeStmt(st);
        return rc;
    }
    PgConnRec *C() { return Rec(c_); }
    // Manual-commit mode with one row inserted in the open block, and a statement whose
    // rows wait on the session.  Returns that statement (the caller frees it).
    BeHandle InsertedWithRowsPending() {
        BeHandle st = 0;
        EXPECT_EQ(PgTransact(C(), kPgTxnAutocommitOff), 0);
        EXPECT_EQ(Insert(1), 0);
        EXPECT_EQ(Ops()->DRV_AllocStmt(c_, &st), 0);
        EXPECT_EQ(Ops()->DRV_ExecDirect(st, "select * from generate_series(1, 20000)", nullptr, 0, nullptr), 0);
        EXPECT_TRUE(C()->txnFlags & kPgTxnResultPending);
        return st;
    }

    BeHandle admin_ = 0, c_ = 0;
    std::string table_;
};

TEST_F(PgLiveTxn, AutocommitMakesEachStatementVisibleAtOnce) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Open(live));
    EXPECT_EQ(PgConnIsAutocommit(c_), 1);
    ASSERT_EQ(Insert(1), 0);
    EXPECT_EQ(Visible(), "1");
    EXPECT_EQ(Ops()->DRV_Commit(c_), 0);    // nothing to commit
    EXPECT_EQ(Ops()->DRV_Rollback(c_), 0);  // nor to roll back
    EXPECT_EQ(Visible(), "1");
}

// Manual-commit mode sends nothing when it is switched on; each transaction's first
// statement opens its block, and a commit or rollback ends it: between transactions no
// block is open.  Turning autocommit on commits the open block.
TEST_F(PgLiveTxn, ManualCommitOpensABlockWithEachTransactionsFirstStatement) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Open(live));
    ASSERT_EQ(PgTransact(C(), kPgTxnAutocommitOff), 0);
    EXPECT_EQ(PgConnIsAutocommit(c_), 0);
    EXPECT_FALSE(PgBlockOpen(C()));
    ASSERT_EQ(Insert(1), 0);
    EXPECT_TRUE(PgBlockOpen(C()));
    EXPECT_EQ(Visible(), "0");
    ASSERT_EQ(Ops()->DRV_Commit(c_), 0);
    EXPECT_EQ(Visible(), "1");
    EXPECT_FALSE(PgBlockOpen(C()));
    EXPECT_EQ(Ops()->DRV_Commit(c_), 0);            // nothing to commit
    EXPECT_EQ(Exec(c_, "savepoint s"), 0);          // the next block opens with it
    EXPECT_TRUE(PgBlockOpen(C()));
    ASSERT_EQ(Insert(2), 0);
    ASSERT_EQ(Ops()->DRV_Rollback(c_), 0);
    EXPECT_FALSE(PgBlockOpen(C()));
    EXPECT_EQ(Value(c_, "select count(*) from " + table_), "1");
    ASSERT_EQ(Ops()->DRV_Rollback(c_), 0);
    // Turning autocommit on commits the open block.
    ASSERT_EQ(Insert(3), 0);
    ASSERT_EQ(PgTransact(C(), kPgTxnAutocommitOn), 0);
    EXPECT_EQ(Visible(), "2");
    EXPECT_FALSE(PgBlockOpen(C()));
    EXPECT_EQ(Exec(c_, "savepoint s"), kErrSyntax);  // no block on the server
    EXPECT_EQ(PgTransact(C(), 9), kErrGeneral);
}

// A COMMIT the server refuses ends the transaction: the flags say so, and the next
// statement in manual-commit mode opens a new block (so a rollback undoes it).
TEST_F(PgLiveTxn, FailedCommitLeavesTheFlagsTrue) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Open(live));
    std::string u = table_ + "_u";
    ASSERT_EQ(Exec(admin_, "drop table if exists " + u), 0);
    ASSERT_EQ(Exec(admin_, "create table " + u + " (x int unique deferrable initially deferred)"), 0);
    ASSERT_EQ(PgTransact(C(), kPgTxnAutocommitOff), 0);
    ASSERT_EQ(Exec(c_, "insert into " + u + " values (1), (1)"), 0);
    EXPECT_EQ(Ops()->DRV_Commit(c_), kErrGeneral);
    auto m = Messages(c_);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("duplicate key"), std::string::npos) << m[0];
    EXPECT_FALSE(PgBlockOpen(C()));
    ASSERT_EQ(Insert(7), 0);
    EXPECT_TRUE(PgBlockOpen(C()));
    EXPECT_EQ(Visible(), "0");
    ASSERT_EQ(Ops()->DRV_Rollback(c_), 0);
    EXPECT_EQ(Visible(), "0");
    EXPECT_EQ(Exec(admin_, "drop table " + u), 0);
}

// A block in which a statement failed can only be rolled back: the server answers a
// COMMIT there with ROLLBACK and no error.  The driver says so instead of reporting a
// commit: the work done before the failure is gone.  Turning autocommit on commits the
// open block the same way.
TEST_F(PgLiveTxn, CommitOfAnAbortedBlockIsReportedAsRolledBack) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Open(live));
    for (bool viaAutocommit : {false, true}) {
        SCOPED_TRACE(viaAutocommit ? "autocommit on" : "commit");
        ASSERT_EQ(PgTransact(C(), kPgTxnAutocommitOff), 0);
        ASSERT_EQ(Insert(1), 0);
        EXPECT_EQ(Exec(c_, "select 1 / 0"), kErrSyntax);
        Messages(c_);
        EXPECT_EQ(viaAutocommit ? PgTransact(C(), kPgTxnAutocommitOn) : Ops()->DRV_Commit(c_),
                  kErrTxnRolledBack);
        auto m = Messages(c_);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_NE(m[0].find("25S03"), std::string::npos) << m[0];
        EXPECT_EQ(Visible(), "0");
        // The connection goes on: the next statement runs, in a block of its own in
        // manual-commit mode.
        ASSERT_EQ(Insert(2), 0) << ::testing::PrintToString(Messages(c_));
        ASSERT_EQ(PgTransact(C(), kPgTxnAutocommitOn), 0);
        EXPECT_EQ(Visible(), "1");
        ASSERT_EQ(Exec(admin_, "delete from " + table_), 0);
    }
}

// With the reconnect option (-D), a pending result is dropped by reconnecting while in
// autocommit mode.  Turning autocommit on commits the open block first: the rows pending
// then must be read off, not dropped with the session that holds the block's work.
TEST_F(PgLiveTxn, AutocommitOnWithTheReconnectOptionCommitsTheBlock) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Open(live, " -D"));
    BeHandle st = InsertedWithRowsPending();
    int32_t pid = C()->session.backendPid;
    ASSERT_EQ(PgTransact(C(), kPgTxnAutocommitOn), 0);
    EXPECT_EQ(Visible(), "1");
    EXPECT_EQ(C()->session.backendPid, pid);  // the same session
    Ops()->DRV_FreeStmt(st);
}

// Without transactions (-T) autocommit stays on: switching it off is refused, a
// rollback that has nothing to take back is refused, and a commit has nothing to end.
TEST_F(PgLiveTxn, NoTransactionsOptionKeepsAutocommit) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Open(live, " -T"));
    EXPECT_EQ(PgTransact(C(), kPgTxnAutocommitOff), kErrNotCapable);
    EXPECT_EQ(PgConnIsAutocommit(c_), 1);
    ASSERT_EQ(Insert(1), 0);
    EXPECT_EQ(Visible(), "1");
    EXPECT_EQ(Ops()->DRV_Rollback(c_), kErrNotCapable);
    EXPECT_EQ(Visible(), "1");
    EXPECT_EQ(Ops()->DRV_Commit(c_), 0);
}

// The isolation level holds for every later transaction, in both modes, and no
// rollback takes it back.
TEST_F(PgLiveTxn, IsolationHoldsAcrossTransactions) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Open(live));
    const std::string level = "show transaction_isolation";
    ASSERT_EQ(PgSetIsolation(C(), kPgIsolationSerializable), 0);
    EXPECT_EQ(C()->isolation, kPgIsolationSerializable);
    EXPECT_EQ(Value(c_, level), "serializable");
    EXPECT_EQ(Value(c_, level), "serializable");  // a second transaction

    ASSERT_EQ(PgSetIsolation(C(), kPgIsolationReadCommitted), 0);
    ASSERT_EQ(PgTransact(C(), kPgTxnAutocommitOff), 0);
    ASSERT_EQ(PgSetIsolation(C(), kPgIsolationSerializable), 0);  // no block yet
    EXPECT_EQ(Value(c_, level), "serializable");                  // the block it opens
    ASSERT_EQ(Insert(1), 0);
    EXPECT_EQ(PgSetIsolation(C(), kPgIsolationReadCommitted), kErrInvalidNow);  // work pending
    ASSERT_EQ(Ops()->DRV_Rollback(c_), 0);
    EXPECT_EQ(Value(c_, level), "serializable");
    ASSERT_EQ(Ops()->DRV_Commit(c_), 0);
    EXPECT_EQ(Value(c_, level), "serializable");
    EXPECT_EQ(PgSetIsolation(C(), 4), kErrNotCapable);
    EXPECT_EQ(C()->isolation, kPgIsolationSerializable);
}

// A commit while a statement's rows still wait on the session reads them off first.
TEST_F(PgLiveTxn, CommitDrainsPendingRows) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Open(live));
    BeHandle st = InsertedWithRowsPending();
    ASSERT_EQ(Ops()->DRV_Commit(c_), 0);
    EXPECT_FALSE(C()->txnFlags & kPgTxnResultPending);
    EXPECT_EQ(Visible(), "1");
    RowBuffer rb{};
    EXPECT_EQ(Ops()->DRV_Fetch(st, 10, &rb), kErrSequence);  // its result is gone
    Ops()->DRV_FreeStmt(st);
}

// A statement that fails aborts the block on the server, even when it was the block's
// first (which opened it): the rollback that follows must reach the server, or every
// later statement would be refused ("current transaction is aborted").  Describing a
// SELECT between transactions runs its query outside a block: it aborts nothing.
TEST_F(PgLiveTxn, FailedFirstStatementIsRolledBack) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Open(live));
    ASSERT_EQ(PgTransact(C(), kPgTxnAutocommitOff), 0);
    for (int how = 0; how < 2; ++how) {
        SCOPED_TRACE(how == 0 ? "execute" : "describe");
        if (how == 1) {
            BeHandle st = 0;
            ASSERT_EQ(Ops()->DRV_AllocStmt(c_, &st), 0);
            const std::string bad = "select no_such_column from " + table_;
            ASSERT_EQ(Ops()->DRV_Prepare(st, bad.c_str()), 0);
            uint16_t n = 0;
            EXPECT_EQ(Ops()->DRV_DescribeCols(st, &n, nullptr), kErrSyntax);
            Ops()->DRV_FreeStmt(st);
        } else {
            EXPECT_EQ(Exec(c_, "select 1 / 0"), kErrSyntax);
        }
        Messages(c_);
        ASSERT_EQ(Ops()->DRV_Rollback(c_), 0);
        ASSERT_EQ(Insert(how), 0) << ::testing::PrintToString(Messages(c_));
        ASSERT_EQ(Ops()->DRV_Commit(c_), 0);
        EXPECT_EQ(Visible(), std::to_string(how + 1));
    }
}

// A view that lost a block an error aborted (the block is there, refusing everything
// but its end) is put right by the BEGIN in front of the next statement, which the
// server then refuses: the rollback that follows reaches the server, and the
// connection goes on.
TEST_F(PgLiveTxn, RefusedBeginFindsTheAbortedBlock) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Open(live));
    ASSERT_EQ(PgTransact(C(), kPgTxnAutocommitOff), 0);
    ASSERT_EQ(Insert(1), 0);
    EXPECT_EQ(Exec(c_, "select 1 / 0"), kErrSyntax);
    C()->session.flags &= ~kPgInBlock;
    EXPECT_NE(Insert(2), 0);
    EXPECT_TRUE(PgBlockOpen(C()));
    Messages(c_);
    ASSERT_EQ(Ops()->DRV_Rollback(c_), 0);
    ASSERT_EQ(Insert(3), 0);
    ASSERT_EQ(Ops()->DRV_Commit(c_), 0);
    EXPECT_EQ(Visible(), "1");
}

// A parameter array's savepoint refused because no block is open after all (a view
// that outlived its block) puts the view right: the array runs as outside a block,
// committed at once in autocommit mode, in the next block in manual-commit mode.
// Refused in a block an error aborted, the array fails at its first row with the
// server's reason, and the block stays for the rollback.
TEST_F(PgLiveTxn, ArrayAfterAViewThatOutlivedItsBlock) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Open(live));
    C()->session.flags |= kPgInBlock;
    ASSERT_EQ(InsertArray({1, 2, 3}), 0) << ::testing::PrintToString(Messages(c_));
    EXPECT_FALSE(PgBlockOpen(C()));
    EXPECT_EQ(Visible(), "3");

    ASSERT_EQ(PgTransact(C(), kPgTxnAutocommitOff), 0);
    ASSERT_EQ(Exec(c_, "commit"), 0);
    C()->session.flags |= kPgInBlock;
    ASSERT_EQ(InsertArray({4, 5}), 0) << ::testing::PrintToString(Messages(c_));
    EXPECT_TRUE(PgBlockOpen(C()));
    EXPECT_EQ(Visible(), "3");
    ASSERT_EQ(Ops()->DRV_Rollback(c_), 0);
    EXPECT_EQ(Value(c_, "select count(*) from " + table_), "3");

    EXPECT_EQ(Exec(c_, "select 1 / 0"), kErrSyntax);
    Messages(c_);
    EXPECT_EQ(InsertArray({6, 7}), kErrSyntax);
    auto m = Messages(c_);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("current transaction is aborted"), std::string::npos) << m[0];
    EXPECT_TRUE(PgBlockOpen(C()));
    ASSERT_EQ(Ops()->DRV_Rollback(c_), 0);
    ASSERT_EQ(InsertArray({6, 7}), 0) << ::testing::PrintToString(Messages(c_));
    ASSERT_EQ(Ops()->DRV_Commit(c_), 0);
    EXPECT_EQ(Visible(), "5");
}

}  // namespace
