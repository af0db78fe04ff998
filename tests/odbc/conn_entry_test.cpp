// SQLDisconnect, SQLTransact and SQLEndTran through the dispatcher, on a connection
// opened against the fake back-end.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <memory>

#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/conn_obj.h"
#include "support/call_objects.h"
#include "support/fake_backend.h"
#include "util/error_code.h"

namespace {

class ConnEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HandlesInit(), 0);
        FakeBackendReset();
        TEST_ConnSetBackendInit(FakeBackendInit);
        objects_ = std::make_unique<CallObjects>();
        // CallObjects releases its descriptor itself; closing the connection would
        // free it as one of the connection's own.
        o().userDesc->ownerConn = nullptr;
    }
    void TearDown() override {
        ConnClose(o().conn);
        objects_.reset();
        TEST_ConnSetBackendInit(nullptr);
    }

    CallObjects &o() { return *objects_; }

    void Connect() {
        ConnOpen(o().conn, 'A');
        ASSERT_EQ(o().conn->state, kConnConnected);
    }

    std::unique_ptr<CallObjects> objects_;
};

TEST_F(ConnEntryTest, DisconnectEndsTheSession) {
    EXPECT_EQ(SQLDisconnect(o().hdbc), SQL_ERROR);
    EXPECT_EQ(o().conn->errorCode, static_cast<uint32_t>(kErrNotConnected));
    Connect();
    EXPECT_EQ(SQLDisconnect(o().hdbc), SQL_SUCCESS);
    EXPECT_EQ(o().conn->state, kConnAllocated);
    EXPECT_EQ(o().conn->errorCode, 0u);
}

TEST_F(ConnEntryTest, TransactPicksTheConnectionWhenItIsLive) {
    Connect();
    EXPECT_EQ(SQLTransact(o().henv, o().hdbc, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(Fake().rollbacks, 1);
    // A connection handle that names no live connection falls back to the environment.
    EXPECT_EQ(SQLTransact(o().henv, o().hstmt, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(SQLTransact(o().henv, nullptr, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(Fake().commits, 2);
}

TEST_F(ConnEntryTest, EndTranOnTheEnvironment) {
    // An environment whose only connection is not connected has nothing to end.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, o().henv, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(o().env->errorCode, 0u);
    EXPECT_EQ(Fake().commits, 0);
    Connect();
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, o().henv, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(Fake().commits, 1);
}

TEST_F(ConnEntryTest, EndTranOnTheConnection) {
    Connect();
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, o().hdbc, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(Fake().rollbacks, 1);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, o().hdbc, 9), SQL_ERROR);
    EXPECT_EQ(o().conn->errorCode, static_cast<uint32_t>(kErrTransactionOp));
}

// Statements and descriptors have no transaction of their own: SQLEndTran on them
// fails instead of reporting a commit that did not happen.
TEST_F(ConnEntryTest, EndTranOnOtherHandleTypesFails) {
    Connect();
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_STMT, o().hstmt, SQL_COMMIT), SQL_ERROR);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DESC, o().huserDesc, SQL_ROLLBACK), SQL_ERROR);
    EXPECT_EQ(SQLEndTran(0, nullptr, SQL_COMMIT), SQL_ERROR);
    EXPECT_EQ(Fake().commits, 0);
    EXPECT_EQ(Fake().rollbacks, 0);
}

}  // namespace
