// Enlistment of a real connection, as the connection attribute drives it: set-up,
// connect text, dispenser, connect, enlist.  Between a prepare and its commit the
// application's calls on the connection wait in the dispatcher for the CALL lock
// that the coordinator's threads hold and release.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "dtc/dtc_dispenser.h"
#include "odbc/conn_obj.h"
#include "support/connected_handles.h"
#include "support/fake_backend.h"
#include "support/fake_dtc.h"
#include "support/test_files.h"

namespace {

class EnlistTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h_.ok());
        std::ofstream(dir_.File("odbc.ini")) << "[enl_dsn]\nDriver=/lib/quorvanw.so\n";
        setenv("ODBCINI", dir_.File("odbc.ini").c_str(), 1);
        FakeDtcInstall();
    }
    void TearDown() override {
        FakeDtcRemove();
        unsetenv("ODBCINI");
    }
    // The attribute's enlistment steps; the dispenser, or null when a step failed.
    DtcDispenser *Enlist(ConnObj *conn) {
        if (DtcInit() != 0) return nullptr;
        const std::string text = DtcConnectText("enl_dsn", conn->user, conn->password);
        DtcDispenser *d = DtcDispenserCreate(&transaction_, conn->backendServer, conn->backendConn,
                                             &conn->backendIface, &conn->ConnXaLock,
                                             &conn->ConnCallLock, text.c_str());
        if (d == nullptr) return nullptr;
        if (DtcDispenserConnect(d) != 0 || DtcDispenserEnlist(d) != 0) {
            DtcDispenserRelease(d);
            return nullptr;
        }
        return d;
    }

    ConnectedHandles h_;
    TempDir dir_;
    FakeTransaction transaction_;
};

TEST_F(EnlistTest, ApplicationCallsWaitBetweenPrepareAndCommit) {
    ConnObj *conn = h_.conn();
    DtcDispenser *d = Enlist(conn);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Fake().XaOps(), (std::vector<std::string>{"open", "start"}));
    EXPECT_EQ(Fake().xaCalls[0].conn, conn->backendConn);
    ITransactionResourceAsync *sink = TheFakeDtc().sink;

    HRESULT prepared = E_FAIL;
    std::thread([&] { prepared = sink->PrepareRequest(0, 0, 0, 0); }).join();
    ASSERT_EQ(prepared, S_OK);
    std::atomic<bool> returned{false};
    SQLRETURN rc = SQL_ERROR;
    std::thread application([&] {
        rc = SQLEndTran(SQL_HANDLE_DBC, h_.hdbc, SQL_COMMIT);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    std::thread([&] { sink->CommitRequest(0, nullptr); }).join();
    application.join();
    EXPECT_EQ(rc, SQL_SUCCESS);

    // The connection gives up its reference; the coordinator's keeps the dispenser.
    EXPECT_EQ(DtcDispenserRelease(d), 1);
    EXPECT_EQ(sink->Release(), 0u);
    EXPECT_EQ(Fake().XaOps(), (std::vector<std::string>{"open", "start", "end", "prepare", "commit", "close"}));
}

// Without a transaction manager, which is every process outside tests, the
// enlistment fails at the connect step and leaves the connection as it was.
TEST_F(EnlistTest, NoTransactionManager) {
    FakeDtcRemove();
    EXPECT_EQ(Enlist(h_.conn()), nullptr);
    EXPECT_TRUE(Fake().xaCalls.empty());
    EXPECT_EQ(DtcLiveDispensers(), 0);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h_.hdbc, SQL_COMMIT), SQL_SUCCESS);
}

}  // namespace
