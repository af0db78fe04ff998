// The busy rule, with two threads calling the library: while a call runs on a
// connection, a second call on the same statement or descriptor returns
// SQL_STILL_EXECUTING and records nothing; any other call on that connection fails
// at once with S1010 on the handle it names.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "odbc/handles/call_desc.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/dispatch.h"
#include "support/call_objects.h"
#include "support/connected_handles.h"
#include "support/gate.h"
#include "util/error_code.h"

namespace {

Gate *gGate = nullptr;

SQLRETURN BlockStmt(StmtObj *) {
    gGate->Enter();
    return SQL_SUCCESS;
}
SQLRETURN BlockConn(ConnObj *) {
    gGate->Enter();
    return SQL_SUCCESS;
}
SQLRETURN BlockDesc(DescObj *) {
    gGate->Enter();
    return SQL_SUCCESS;
}
SQLRETURN BlockThenDisconnect(ConnObj *conn) {
    gGate->Enter();
    return Disconnect(conn);
}
const CallDescriptor kBlockStmt = {"BlockStmt", "", 1, 1, kKindStmt, HandlerOf<&BlockStmt>::kHandler};
const CallDescriptor kBlockConn = {"BlockConn", "", 1, 1, kKindDbc, HandlerOf<&BlockConn>::kHandler};
const CallDescriptor kBlockDesc = {"BlockDesc", "", 1, 1, kKindDesc, HandlerOf<&BlockDesc>::kHandler};
const CallDescriptor kBlockThenDisconnect = {"BlockThenDisconnect", "", 0, 1, kKindDbc,
                                             HandlerOf<&BlockThenDisconnect>::kHandler};

enum Who { kConn, kStmt, kStmt2, kArd, kUserDesc };

uint32_t ErrorOf(CallObjects &o, Who who) {
    switch (who) {
        case kConn: return o.conn->errorCode;
        case kStmt: return static_cast<uint32_t>(o.stmt->errorCode);
        case kStmt2: return static_cast<uint32_t>(o.stmt2->errorCode);
        case kArd: return o.ard->errorCode;
        default: return o.userDesc->errorCode;
    }
}

SQLRETURN Probe(CallObjects &o, Who who) {
    SQLSMALLINT count = 0;
    SQLINTEGER value = 0;
    switch (who) {
        case kConn: return SQLGetConnectAttr(o.hdbc, SQL_ATTR_CONNECTION_TIMEOUT, &value, 0, nullptr);
        case kStmt: return SQLNumResultCols(o.hstmt, &count);
        case kStmt2: return SQLFetch(o.hstmt2);
        case kArd: return SQLGetDescField(o.hard, 0, 9999, &value, 0, nullptr);
        default: return SQLGetDescField(o.huserDesc, 0, 9999, &value, 0, nullptr);
    }
}

class BusyTest : public CallObjectsTest {
protected:
    // Runs `blocker` on `handle` in another thread, and probes while it is inside.
    void Check(const CallDescriptor &blocker, SQLHANDLE handle, Who probe, SQLRETURN expected,
               uint32_t expectedError) {
        CallObjects &o = *objects_;
        Gate gate;
        gGate = &gate;
        SQLRETURN blockerResult = SQL_ERROR;
        std::thread running([&] { blockerResult = CallODBC(blocker, handle); });
        gate.WaitInside();
        EXPECT_EQ(Probe(o, probe), expected);
        EXPECT_EQ(ErrorOf(o, probe), expectedError);
        gate.Open();
        running.join();
        gGate = nullptr;
        EXPECT_EQ(blockerResult, SQL_SUCCESS);
        EXPECT_EQ(o.conn->BusyMarker.load(), nullptr);
        // Once the call is over, the probe reaches its handler (which answers IM001 for
        // what it is asked; the statement calls find no result: S1010).
        EXPECT_EQ(Probe(o, probe), SQL_ERROR);
        const int reached = probe == kStmt2 || probe == kStmt ? kErrSequence : kErrNotSupported;
        EXPECT_EQ(ErrorOf(o, probe), static_cast<uint32_t>(reached));
    }
};

TEST_F(BusyTest, WhileAStatementRuns) {
    const struct {
        Who probe;
        SQLRETURN rc;
        uint32_t error;
    } kCases[] = {
        {kStmt, SQL_STILL_EXECUTING, 0},   // its own statement: nothing recorded
        {kStmt2, SQL_ERROR, kErrSequence},  // another statement of the connection
        {kConn, SQL_ERROR, kErrSequence},   // the connection itself
        {kArd, SQL_ERROR, kErrSequence},    // an implicit descriptor of that statement
        {kUserDesc, SQL_ERROR, kErrSequence},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.probe);
        Check(kBlockStmt, objects_->hstmt, c.probe, c.rc, c.error);
    }
}

TEST_F(BusyTest, WhileTheConnectionRuns) {
    for (Who probe : {kConn, kStmt, kUserDesc}) {
        SCOPED_TRACE(probe);
        Check(kBlockConn, objects_->hdbc, probe, SQL_ERROR, kErrSequence);
    }
}

TEST_F(BusyTest, WhileADescriptorRuns) {
    Check(kBlockDesc, objects_->huserDesc, kUserDesc, SQL_STILL_EXECUTING, 0);
    Check(kBlockDesc, objects_->huserDesc, kStmt, SQL_ERROR, kErrSequence);
    Check(kBlockDesc, objects_->hard, kArd, SQL_STILL_EXECUTING, 0);
}

// What a thread finds under HANDLES stays alive until it leaves HANDLES, as the busy
// rule needs to answer S1010 on it: a disconnect running on another thread frees the
// connection's statements and descriptors, but takes them out of their tables only
// under HANDLES.
TEST(BusyRelease, ObjectsFoundUnderHandlesOutliveTheLock) {
    ConnectedHandles h;
    ASSERT_TRUE(h.ok());
    SQLHSTMT hstmt = h.NewStmt();
    SQLHDESC hdesc = h.NewDesc();
    ASSERT_NE(hstmt, nullptr);
    ASSERT_NE(hdesc, nullptr);
    Gate gate;
    gGate = &gate;
    SQLRETURN closed = SQL_ERROR;
    std::thread closer([&] { closed = CallODBC(kBlockThenDisconnect, h.hdbc); });
    gate.WaitInside();
    {
        std::scoped_lock hold(HandlesLock);
        StmtObj *stmt = StmtFromHandle(hstmt);
        DescObj *desc = DescFromHandle(hdesc);
        ASSERT_NE(stmt, nullptr);
        ASSERT_NE(desc, nullptr);
        gate.Open();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(StmtFromHandle(hstmt), stmt);
        EXPECT_EQ(DescFromHandle(hdesc), desc);
    }
    closer.join();
    gGate = nullptr;
    EXPECT_EQ(closed, SQL_SUCCESS);
    EXPECT_EQ(StmtOf(hstmt), nullptr);
    EXPECT_EQ(DescOf(hdesc), nullptr);
}

}  // namespace
