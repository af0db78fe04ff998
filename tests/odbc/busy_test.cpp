// The busy rule, with two threads calling the library: while a call runs on a
// connection, a second call on the same statement or descriptor returns
// SQL_STILL_EXECUTING and records nothing; any other call on that connection fails
// at once with S1010 on the handle it names.  Reading diagnostics is never refused.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "odbc/dispatch/call_desc.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/call_handlers.h"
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

// A call that keeps posting messages and changing its code, as the back-end's
// diagnostics and the handlers do, and reads its own count of messages.
constexpr int kPostedMessages = 3000;
SQLRETURN PostMessages(StmtObj *stmt) {
    for (int i = 0; i < kPostedMessages; ++i) {
        HandlePostError(stmt, "posted while running", i);
        CallSetError(stmt, i % 2 != 0 ? kErrSequence : kErrNone);
        if (HandleErrorCount(stmt) < 0) return SQL_ERROR;
    }
    CallSetError(stmt, kErrNone);
    return SQL_SUCCESS;
}
const CallDescriptor kPostMessages = {"PostMessages", "", 1, 1, kKindStmt,
                                      HandlerOf<&PostMessages>::kHandler};

// SQLError on a statement: 1 when it handed over one of the posted messages, 0 for
// another record, -1 when there was none.
int TakeOne(SQLHSTMT hstmt) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[256] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, hstmt, state, &native, text,
                                  sizeof text, &length);
    if (rc == SQL_NO_DATA) return -1;
    return std::string(reinterpret_cast<const char *>(text)).find("posted while running") !=
                   std::string::npos
               ? 1
               : 0;
}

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

// Diagnostics are never refused by the busy rule: while a call runs on the connection,
// SQLGetDiagRec(W) and SQLGetDiagField(W) read the records of any handle of it, the
// running statement's included, and a handle that the rule refused tells why (S1010).
// Nothing of it marks the connection busy.  The header fields that describe a
// statement's last execution stay under the rule.
TEST_F(BusyTest, DiagnosticsAreReadWhileACallRuns) {
    CallObjects &o = *objects_;
    Gate gate;
    gGate = &gate;
    SQLRETURN blockerResult = SQL_ERROR;
    std::thread running([&] { blockerResult = CallODBC(kBlockStmt, o.hstmt); });
    gate.WaitInside();
    EXPECT_EQ(Probe(o, kStmt2), SQL_ERROR);
    EXPECT_EQ(Probe(o, kConn), SQL_ERROR);
    const struct {
        SQLSMALLINT type;
        SQLHANDLE handle;
        SQLRETURN rc;  // of reading record 1
    } kReads[] = {
        {SQL_HANDLE_STMT, o.hstmt2, SQL_SUCCESS},  // refused: its S1010
        {SQL_HANDLE_DBC, o.hdbc, SQL_SUCCESS},     // refused: its S1010
        {SQL_HANDLE_STMT, o.hstmt, SQL_NO_DATA},   // the running statement: no record yet
        {SQL_HANDLE_DESC, o.huserDesc, SQL_NO_DATA},
        {SQL_HANDLE_DESC, o.hard, SQL_NO_DATA},
    };
    for (const auto &r : kReads) {
        SCOPED_TRACE(::testing::Message() << r.type << " " << r.handle);
        SQLCHAR state[6] = {};
        SQLINTEGER native = -1;
        SQLCHAR text[256] = {};
        SQLSMALLINT length = -1;
        EXPECT_EQ(SQLGetDiagRec(r.type, r.handle, 1, state, &native, text, sizeof text, &length), r.rc);
        SQLWCHAR wideState[6] = {};
        SQLWCHAR wideText[256] = {};
        EXPECT_EQ(SQLGetDiagRecW(r.type, r.handle, 1, wideState, &native, wideText, 256, &length), r.rc);
        SQLINTEGER number = -1;
        EXPECT_EQ(SQLGetDiagField(r.type, r.handle, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(SQLGetDiagFieldW(r.type, r.handle, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
        if (r.rc == SQL_SUCCESS) {
            const std::string sqlState(reinterpret_cast<const char *>(state));
            EXPECT_TRUE(sqlState == "S1010" || sqlState == "HY010") << sqlState;
            EXPECT_EQ(wideState[1], static_cast<SQLWCHAR>(sqlState[1]));
            EXPECT_EQ(number, 1);
            SQLCHAR fieldState[6] = {};
            EXPECT_EQ(SQLGetDiagField(r.type, r.handle, 1, SQL_DIAG_SQLSTATE, fieldState, sizeof fieldState,
                                      &length),
                      SQL_SUCCESS);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(fieldState)), sqlState);
        } else {
            EXPECT_EQ(number, 0);
        }
    }
    // The reads changed nothing: the statement still runs, the refusals stand.
    EXPECT_EQ(o.conn->BusyMarker.load(), o.stmt);
    EXPECT_EQ(ErrorOf(o, kStmt2), static_cast<uint32_t>(kErrSequence));
    SQLLEN rows = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, o.hstmt, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr),
              SQL_STILL_EXECUTING);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, o.hstmt2, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr), SQL_ERROR);
    gate.Open();
    running.join();
    gGate = nullptr;
    EXPECT_EQ(blockerResult, SQL_SUCCESS);
    EXPECT_EQ(o.conn->BusyMarker.load(), nullptr);
}

// SQLError takes messages off a statement while its own call, on another thread, posts
// them, changes its code and counts its messages: no message is lost or handed over
// twice, and nothing is read while it is being freed.
TEST_F(BusyTest, SQLErrorTakesMessagesWhileTheCallPostsThem) {
    CallObjects &o = *objects_;
    std::atomic<bool> done{false};
    SQLRETURN callResult = SQL_ERROR;
    std::thread running([&] {
        callResult = CallODBC(kPostMessages, o.hstmt);
        done.store(true);
    });
    int taken = 0;
    while (!done.load()) taken += std::max(TakeOne(o.hstmt), 0);
    running.join();
    EXPECT_EQ(callResult, SQL_SUCCESS);
    for (int got; (got = TakeOne(o.hstmt)) >= 0;) taken += got;
    EXPECT_EQ(taken, kPostedMessages);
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
