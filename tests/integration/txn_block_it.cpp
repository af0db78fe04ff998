// A transaction block the application opens itself in autocommit mode (BEGIN), through
// unixODBC with each deliverable: rolling back to a savepoint inside it, or ending it
// AND CHAIN, leaves a block open,
// so the rows of a parameter array run in it as they would one by one; so do they in
// the block an array opens as manual-commit mode's first statement. Its rows stay
// uncommitted, for a second connection too, until the application's own COMMIT or
// ROLLBACK; and a failing row is reported as the row that failed.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

class TxnBlockIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        for (DmSession *session : {&app_, &other_})
            ASSERT_ODBC(SQL_HANDLE_DBC, session->dbc(), session->ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("qv_txn_block_") + GetParam().name + "_" + std::to_string(getpid());
        ExecuteOn(other_.dbc(), "drop table if exists " + table_);
        ExecuteOn(other_.dbc(), "create table " + table_ + " (id int primary key)");
    }
    void TearDown() override {
        // A case that failed half-way may leave a block open, whose locks would hold the
        // drop up.
        if (app_.dbc() != SQL_NULL_HDBC) SQLEndTran(SQL_HANDLE_DBC, app_.dbc(), SQL_ROLLBACK);
        if (TestServerOrNull() != nullptr && other_.dbc() != SQL_NULL_HDBC)
            ExecuteOn(other_.dbc(), "drop table if exists " + table_);
    }

    void App(const std::string &sql) { ExecuteOn(app_.dbc(), sql); }
    std::string Rows() {
        return QueryScalar(other_.dbc(), "select coalesce(string_agg(id::text, ',' order by id), '') from " +
                                             table_);
    }

    // Inserts `ids` as one parameter array on the application's connection.
    struct Outcome {
        SQLRETURN rc = SQL_ERROR;
        std::vector<SQLUSMALLINT> statuses;
        SQLULEN processed = 0;
        std::string firstText;  // the first diagnostic record's text
    };
    Outcome InsertArray(std::vector<SQLINTEGER> ids) {
        SQLHSTMT h = SQL_NULL_HSTMT;
        Outcome out;
        out.statuses.assign(ids.size(), 99);
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, app_.dbc(), &h), SQL_SUCCESS);
        EXPECT_ODBC(SQL_HANDLE_STMT, h,
                    SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(ids.size()), 0));
        EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, &out.processed, 0));
        EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, out.statuses.data(), 0));
        EXPECT_ODBC(SQL_HANDLE_STMT, h,
                    SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0,
                                     nullptr));
        std::string sql = "insert into " + table_ + " values (?)";
        out.rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS);
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, h);
        if (!records.empty()) out.firstText = records[0].text;
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return out;
    }

    // In the application's block: an array failing at row 3 (a duplicate key) reports
    // that row, and its rows before it are no one else's until the application's ROLLBACK
    // takes them back.
    void FailingArrayWaitsForTheRollback() {
        const Outcome failed = InsertArray({1, 2, 2, 3});
        EXPECT_EQ(failed.rc, SQL_ERROR);
        EXPECT_NE(failed.firstText.find("duplicate key"), std::string::npos) << failed.firstText;
        EXPECT_EQ(failed.processed, 3u);
        EXPECT_EQ(failed.statuses, (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS,
                                                               SQL_PARAM_ERROR, SQL_PARAM_UNUSED}));
        EXPECT_EQ(Rows(), "");
        App("rollback");
        EXPECT_EQ(Rows(), "");
    }
    // In the application's block: an array that succeeds is committed by the
    // application's COMMIT, not before.
    void ArrayWaitsForTheCommit() {
        const Outcome done = InsertArray({1, 2, 3});
        EXPECT_EQ(done.rc, SQL_SUCCESS) << done.firstText;
        EXPECT_EQ(Rows(), "");
        App("commit");
        EXPECT_EQ(Rows(), "1,2,3");
        App("delete from " + table_);
    }

    DmSession app_, other_;
    std::string table_;
};

// After BEGIN, a savepoint and a rollback to it (in each of the server's spellings), an
// array's failing row is the row that failed (a duplicate key at row 3), and the rows
// before it are no one else's until the application's ROLLBACK takes them back; an
// array that succeeds there is committed by the application's COMMIT, not before.
TEST_P(TxnBlockIt, ARollbackToASavepointLeavesTheBlockOpen) {
    HangGuard guard(60);
    const char *const rollbacks[] = {"rollback to savepoint s", "ROLLBACK WORK TO s",
                                     "Rollback Transaction To Savepoint s",
                                     "/* undo */ rollback -- the insert\n to s"};
    for (const char *rollback : rollbacks) {
        SCOPED_TRACE(rollback);
        App("begin");
        App("insert into " + table_ + " values (0)");
        App("savepoint s");
        App("insert into " + table_ + " values (100)");
        App(rollback);
        FailingArrayWaitsForTheRollback();

        App("begin");
        App("savepoint s");
        App(rollback);
        ArrayWaitsForTheCommit();
    }
}

// COMMIT and ROLLBACK AND CHAIN (and END, ABORT) end the block and start the next at
// once: the array after them runs in that block as after a savepoint rollback.  AND NO
// CHAIN ends the block, and the array's rows are committed as they run.
TEST_P(TxnBlockIt, AndChainLeavesABlockOpen) {
    HangGuard guard(60);
    const char *const chains[] = {"commit and chain", "COMMIT WORK AND CHAIN", "end transaction and chain",
                                  "rollback and chain", "abort /* keep going */ and\n chain"};
    for (const char *chain : chains) {
        SCOPED_TRACE(chain);
        App("begin");
        App(chain);
        FailingArrayWaitsForTheRollback();

        App("begin");
        App(chain);
        ArrayWaitsForTheCommit();
    }
    App("begin");
    App("commit and no chain");
    EXPECT_EQ(InsertArray({1, 2, 3}).rc, SQL_SUCCESS);
    EXPECT_EQ(Rows(), "1,2,3");
}

// In manual-commit mode an array that is its transaction's first statement opens the
// block itself, with its first query: its rows run there as one by one (the failing
// row reported as such, the rows before it no one else's until the rollback), and an
// array that succeeds waits for the commit.
TEST_P(TxnBlockIt, AnArrayOpensManualCommitModesBlock) {
    HangGuard guard(60);
    ASSERT_ODBC(SQL_HANDLE_DBC, app_.dbc(),
                SQLSetConnectAttr(app_.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    FailingArrayWaitsForTheRollback();
    ArrayWaitsForTheCommit();
    App("commit");
}

INSTANTIATE_TEST_SUITE_P(Drivers, TxnBlockIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
