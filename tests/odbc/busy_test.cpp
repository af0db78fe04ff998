// Calls on a busy connection, with several threads calling the library: while a call
// runs on a connection, a call on the connection or on any of its statements and
// descriptors -- the running statement's own included -- waits for it and then runs;
// the waiting calls run in the order they arrived; a waiting call whose object a call
// before it freed finds its handle invalid, and a call made from inside a running
// call on the same thread is refused (S1010) rather than wait for itself.  Reading
// diagnostics never waits.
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
#include <utility>
#include <vector>

#include "odbc/dispatch/call_desc.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/call_handlers.h"
#include "support/call_objects.h"
#include "support/connected_handles.h"
#include "support/gate.h"
#include "support/waiting_calls.h"
#include "support/watchdog.h"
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
SQLRETURN BlockThenSelect(StmtObj *stmt) {
    gGate->Enter();
    stmt->isSelect = true;
    return SQL_SUCCESS;
}
SQLRETURN BlockThenDisconnect(ConnObj *conn) {
    gGate->Enter();
    return Disconnect(conn);
}
SQLRETURN BlockThenFreeConnection(ConnObj *conn) {
    gGate->Enter();
    return FreeHandleDbc(conn);
}
SQLRETURN BlockThenFreeStatement(StmtObj *stmt) {
    gGate->Enter();
    return FreeHandleStmt(stmt);
}
const CallDescriptor kBlockStmt = {"BlockStmt", "", 1, 1, kKindStmt, HandlerOf<&BlockStmt>::kHandler};
const CallDescriptor kBlockConn = {"BlockConn", "", 1, 1, kKindDbc, HandlerOf<&BlockConn>::kHandler};
const CallDescriptor kBlockDesc = {"BlockDesc", "", 1, 1, kKindDesc, HandlerOf<&BlockDesc>::kHandler};
const CallDescriptor kBlockThenSelect = {"BlockThenSelect", "", 1, 1, kKindStmt,
                                         HandlerOf<&BlockThenSelect>::kHandler};
const CallDescriptor kBlockThenDisconnect = {"BlockThenDisconnect", "", 0, 1, kKindDbc,
                                             HandlerOf<&BlockThenDisconnect>::kHandler};
const CallDescriptor kBlockThenFreeConnection = {"BlockThenFreeConnection", "", 0, 1, kKindDbc,
                                                 HandlerOf<&BlockThenFreeConnection>::kHandler};
const CallDescriptor kBlockThenFreeStatement = {"BlockThenFreeStatement", "", 0, 1, kKindStmt,
                                                HandlerOf<&BlockThenFreeStatement>::kHandler};

// Calls that note the order in which they ran.  Only one call runs on a connection at
// a time, so the list needs no lock of its own.
std::vector<const void *> gRan;
SQLRETURN NoteStmt(StmtObj *stmt) {
    gRan.push_back(stmt);
    return SQL_SUCCESS;
}
SQLRETURN NoteConn(ConnObj *conn) {
    gRan.push_back(conn);
    return SQL_SUCCESS;
}
SQLRETURN NoteDesc(DescObj *desc) {
    gRan.push_back(desc);
    return SQL_SUCCESS;
}
const CallDescriptor kNoteStmt = {"NoteStmt", "", 0, 1, kKindStmt, HandlerOf<&NoteStmt>::kHandler};
const CallDescriptor kNoteConn = {"NoteConn", "", 0, 1, kKindDbc, HandlerOf<&NoteConn>::kHandler};
const CallDescriptor kNoteDesc = {"NoteDesc", "", 0, 1, kKindDesc, HandlerOf<&NoteDesc>::kHandler};

// A call that makes another call on its own connection from inside (as an
// application's callback would).
SQLHANDLE gInnerHandle = nullptr;
SQLRETURN gInnerResult = SQL_SUCCESS;
SQLRETURN CallFromInside(StmtObj *) {
    gInnerResult = CallODBC(kNoteStmt, gInnerHandle);
    return SQL_SUCCESS;
}
const CallDescriptor kCallFromInside = {"CallFromInside", "", 0, 1, kKindStmt,
                                        HandlerOf<&CallFromInside>::kHandler};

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

HandleHeader *ObjectOf(CallObjects &o, Who who) {
    switch (who) {
        case kConn: return o.conn;
        case kStmt: return o.stmt;
        case kStmt2: return o.stmt2;
        case kArd: return o.ard;
        default: return o.userDesc;
    }
}

SQLHANDLE HandleOf(CallObjects &o, Who who) {
    switch (who) {
        case kConn: return o.hdbc;
        case kStmt: return o.hstmt;
        case kStmt2: return o.hstmt2;
        case kArd: return o.hard;
        default: return o.huserDesc;
    }
}

uint32_t ErrorOf(CallObjects &o, Who who) { return ObjectOf(o, who)->errorCode; }

// Calls that reach their handlers, which refuse them with an error of their own: the
// statement calls find no result (S1010), the connection is asked for an attribute it
// does not know (HY092), the descriptors for a field that does not exist (S1091).
SQLRETURN Probe(CallObjects &o, Who who) {
    SQLSMALLINT count = 0;
    SQLINTEGER value = 0;
    switch (who) {
        case kConn: return SQLGetConnectAttr(o.hdbc, 9999, &value, 0, nullptr);
        case kStmt: return SQLNumResultCols(o.hstmt, &count);
        case kStmt2: return SQLFetch(o.hstmt2);
        case kArd: return SQLGetDescField(o.hard, 0, 9999, &value, 0, nullptr);
        default: return SQLGetDescField(o.huserDesc, 0, 9999, &value, 0, nullptr);
    }
}
uint32_t ProbeError(Who who) {
    if (who == kStmt2 || who == kStmt) return static_cast<uint32_t>(kErrSequence);
    return static_cast<uint32_t>(who == kConn ? kErrOptionType : kErrDescriptorType);
}

// Every test here makes threads wait for one another: each runs under a watchdog.
class BusyTest : public CallObjectsTest {
protected:
    TestWatchdog watchdog_;
};

// A call on the connection, on the running statement itself, on another statement or
// on a descriptor waits while a statement, connection or descriptor call runs, with
// nothing recorded on it, and then runs.
TEST_F(BusyTest, CallsWaitForTheRunningCall) {
    CallObjects &o = *objects_;
    const struct {
        const CallDescriptor *blocker;
        Who runs, waits;
    } kCases[] = {
        {&kBlockStmt, kStmt, kStmt},  {&kBlockStmt, kStmt, kStmt2},    {&kBlockStmt, kStmt, kConn},
        {&kBlockStmt, kStmt, kArd},   {&kBlockStmt, kStmt, kUserDesc}, {&kBlockConn, kConn, kConn},
        {&kBlockConn, kConn, kStmt},  {&kBlockConn, kConn, kUserDesc}, {&kBlockDesc, kUserDesc, kUserDesc},
        {&kBlockDesc, kUserDesc, kStmt}, {&kBlockDesc, kArd, kArd},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.blocker->name << " on " << c.runs << ", call on " << c.waits);
        CallSetError(ObjectOf(o, c.waits), kErrNone);
        Gate gate;
        gGate = &gate;
        SQLRETURN blockerResult = SQL_ERROR, waiterResult = SQL_SUCCESS;
        std::thread running([&] { blockerResult = CallODBC(*c.blocker, HandleOf(o, c.runs)); });
        gate.WaitInside();
        std::thread waiting([&] { waiterResult = Probe(o, c.waits); });
        AwaitWaitingCalls(o.conn, 1);
        EXPECT_EQ(ErrorOf(o, c.waits), 0u);
        EXPECT_EQ(o.conn->BusyMarker.load(), ObjectOf(o, c.runs));
        gate.Open();
        running.join();
        waiting.join();
        gGate = nullptr;
        EXPECT_EQ(blockerResult, SQL_SUCCESS);
        EXPECT_EQ(waiterResult, SQL_ERROR);
        EXPECT_EQ(ErrorOf(o, c.waits), ProbeError(c.waits));
        EXPECT_EQ(o.conn->BusyMarker.load(), nullptr);
        EXPECT_EQ(WaitingCalls(o.conn), 0);
    }
}

// Calls that wait run in the order they arrived, whatever their handles.
TEST_F(BusyTest, WaitingCallsRunInTheOrderTheyArrived) {
    CallObjects &o = *objects_;
    const struct {
        const CallDescriptor *call;
        Who on;
    } kArrivals[] = {{&kNoteStmt, kStmt2}, {&kNoteConn, kConn}, {&kNoteDesc, kUserDesc},
                     {&kNoteStmt, kStmt},  {&kNoteDesc, kArd},  {&kNoteStmt, kStmt2}};
    gRan.clear();
    Gate gate;
    gGate = &gate;
    std::thread running([&] { CallODBC(kBlockStmt, o.hstmt); });
    gate.WaitInside();
    std::vector<std::thread> waiting;
    std::vector<const void *> arrived;
    for (const auto &a : kArrivals) {
        waiting.emplace_back([&] { EXPECT_EQ(CallODBC(*a.call, HandleOf(o, a.on)), SQL_SUCCESS); });
        AwaitWaitingCalls(o.conn, static_cast<int>(waiting.size()));
        arrived.push_back(ObjectOf(o, a.on));
    }
    gate.Open();
    running.join();
    for (std::thread &t : waiting) t.join();
    gGate = nullptr;
    EXPECT_EQ(gRan, arrived);
}

// While a call runs, the diagnostics calls read the records of any handle of its
// connection, the running statement's included, at once; nothing of it takes a turn
// on the connection.  The header fields that describe a statement's last execution
// are read as calls are: in their turn, after the running call has set them.
TEST_F(BusyTest, DiagnosticsNeverWait) {
    CallObjects &o = *objects_;
    HandlePostError(o.stmt2, "left from before", 7);
    CallSetError(o.stmt2, kErrGeneral);
    Gate gate;
    gGate = &gate;
    SQLRETURN blockerResult = SQL_ERROR;
    std::thread running([&] { blockerResult = CallODBC(kBlockThenSelect, o.hstmt); });
    gate.WaitInside();
    const struct {
        SQLSMALLINT type;
        SQLHANDLE handle;
        SQLRETURN rc;  // of reading record 1
    } kReads[] = {
        {SQL_HANDLE_STMT, o.hstmt2, SQL_SUCCESS},  // its record from before
        {SQL_HANDLE_DBC, o.hdbc, SQL_NO_DATA},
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
        EXPECT_EQ(number, r.rc == SQL_SUCCESS ? 1 : 0);
    }
    EXPECT_EQ(WaitingCalls(o.conn), 0);
    EXPECT_EQ(o.conn->BusyMarker.load(), o.stmt);
    // What the running statement's execution was waits for it.
    SQLINTEGER function = -1;
    SQLRETURN read = SQL_ERROR;
    std::thread reading([&] {
        read = SQLGetDiagField(SQL_HANDLE_STMT, o.hstmt, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &function, 0, nullptr);
    });
    AwaitWaitingCalls(o.conn, 1);
    gate.Open();
    running.join();
    reading.join();
    gGate = nullptr;
    EXPECT_EQ(blockerResult, SQL_SUCCESS);
    EXPECT_EQ(read, SQL_SUCCESS);
    EXPECT_EQ(function, SQL_DIAG_SELECT_CURSOR);
    EXPECT_EQ(o.conn->BusyMarker.load(), nullptr);
}

// A call made from inside a running call on the same thread cannot wait for the call
// it is part of: it is refused with S1010 on its handle, as the handle's one record,
// and the outer call goes on.  Made on the running call's own handle, the refusal is
// added to that call's messages and leaves its code.
TEST_F(BusyTest, ACallFromInsideARunningCallIsRefused) {
    CallObjects &o = *objects_;
    gRan.clear();
    HandlePostError(o.stmt2, "[Driver]left by the last call[SQLSTATE:42P01]", 0);
    gInnerHandle = o.hstmt2;
    EXPECT_EQ(CallODBC(kCallFromInside, o.hstmt), SQL_SUCCESS);
    EXPECT_EQ(gInnerResult, SQL_ERROR);
    EXPECT_EQ(ErrorOf(o, kStmt2), static_cast<uint32_t>(kErrSequence));
    EXPECT_EQ(HandleErrorCount(o.stmt2), 0);
    EXPECT_TRUE(gRan.empty());
    EXPECT_EQ(o.conn->BusyMarker.load(), nullptr);
    EXPECT_EQ(CallODBC(kNoteStmt, o.hstmt2), SQL_SUCCESS);

    gRan.clear();
    gInnerHandle = o.hstmt;
    EXPECT_EQ(CallODBC(kCallFromInside, o.hstmt), SQL_SUCCESS);
    EXPECT_EQ(gInnerResult, SQL_ERROR);
    EXPECT_EQ(ErrorOf(o, kStmt), 0u);
    EXPECT_EQ(HandleErrorCount(o.stmt), 1);
    EXPECT_TRUE(gRan.empty());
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

// What a thread finds under HANDLES stays alive until it leaves HANDLES, as a call
// needs to draw its turn on it: a disconnect running on another thread frees the
// connection's statements and descriptors, but takes them out of their tables only
// under HANDLES.
TEST(BusyRelease, ObjectsFoundUnderHandlesOutliveTheLock) {
    TestWatchdog watchdog;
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

// A call that waits while the call before it frees its object -- the statement, or the
// connection with everything on it -- finds its handle invalid when its turn comes and
// touches nothing that was freed; a call on what remains runs.  The freed connection's
// record goes with the last call that found it (ASan reports a use after free or a
// leak otherwise).
TEST(BusyRelease, WaitingCallsWhoseObjectsWereFreed) {
    TestWatchdog watchdog;
    ConnectedHandles h;
    ASSERT_TRUE(h.ok());
    SQLHDBC other = h.Connect();
    ASSERT_NE(other, nullptr);
    SQLHSTMT stmt = h.NewStmt(), otherStmt = h.NewStmt(other), freedStmt = h.NewStmt();
    SQLHDESC desc = h.NewDesc();
    ASSERT_TRUE(stmt != nullptr && otherStmt != nullptr && freedStmt != nullptr && desc != nullptr);
    SQLSMALLINT count = 0;
    SQLINTEGER value = 0;
    SQLCHAR text[16] = {};
    using Waiting = std::pair<std::function<SQLRETURN()>, SQLRETURN>;
    const struct {
        const char *what;
        const CallDescriptor *blocker;
        SQLHANDLE on;
        ConnObj *conn;
        std::vector<Waiting> waiting;
    } kCases[] = {
        {"statement freed", &kBlockThenFreeStatement, freedStmt, ConnOf(h.hdbc),
         {{[&] { return SQLNumResultCols(freedStmt, &count); }, SQL_INVALID_HANDLE},
          {[&] { return SQLGetInfo(h.hdbc, SQL_DRIVER_ODBC_VER, text, sizeof text, nullptr); }, SQL_SUCCESS}}},
        {"disconnected", &kBlockThenDisconnect, h.hdbc, ConnOf(h.hdbc),
         {{[&] { return SQLNumResultCols(stmt, &count); }, SQL_INVALID_HANDLE},
          {[&] { return SQLGetDescField(desc, 0, SQL_DESC_COUNT, &value, 0, nullptr); }, SQL_INVALID_HANDLE},
          {[&] { return SQLDisconnect(h.hdbc); }, SQL_ERROR}}},  // 08003: not connected
        {"connection freed", &kBlockThenFreeConnection, other, ConnOf(other),
         {{[&] { return SQLGetInfo(other, SQL_DRIVER_ODBC_VER, text, sizeof text, nullptr); }, SQL_INVALID_HANDLE},
          {[&] { return SQLNumResultCols(otherStmt, &count); }, SQL_INVALID_HANDLE}}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        Gate gate;
        gGate = &gate;
        SQLRETURN blockerResult = SQL_ERROR;
        std::thread running([&] { blockerResult = CallODBC(*c.blocker, c.on); });
        gate.WaitInside();
        std::vector<SQLRETURN> results(c.waiting.size(), SQL_STILL_EXECUTING);
        std::vector<std::thread> waiting;
        for (size_t i = 0; i < c.waiting.size(); ++i) {
            waiting.emplace_back([&, i] { results[i] = c.waiting[i].first(); });
            AwaitWaitingCalls(c.conn, static_cast<int>(i + 1));
        }
        gate.Open();
        running.join();
        for (std::thread &t : waiting) t.join();
        gGate = nullptr;
        EXPECT_EQ(blockerResult, SQL_SUCCESS);
        for (size_t i = 0; i < c.waiting.size(); ++i) EXPECT_EQ(results[i], c.waiting[i].second) << i;
    }
    EXPECT_EQ(ConnOf(other), nullptr);
}

}  // namespace
