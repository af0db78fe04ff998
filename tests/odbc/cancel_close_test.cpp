// The calls around a statement's result over the fake back-end: SQLCancel on an idle
// statement, on a statement whose own call is running on another thread or waits for
// its turn, and while a sibling's call runs; SQLCloseCursor; SQLRowCount;
// SQLSetCursorName and SQLGetCursorName with short and negative buffers.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "odbc/dispatch/call_desc.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "support/connected_handles.h"
#include "support/fake_backend.h"
#include "support/gate.h"
#include "support/waiting_calls.h"
#include "support/watchdog.h"
#include "util/copy_out.h"
#include "util/error_code.h"

namespace {

// What the slots this file puts over the fake's saw, and how they answer.
struct Slots {
    std::atomic<int> cancels{0};
    std::atomic<int> cancelResult{0};
    std::atomic<int> closes{0};
    std::atomic<bool> handlesHeldAtClose{false};
    std::function<void()> onCancel;
    std::string cursorName = "CN1";
};
Slots *gSlots = nullptr;

// True when HANDLES is held by some thread (tried from a thread of its own, since
// the lock is recursive).
bool HandlesHeldElsewhere() {
    bool free = false;
    std::thread probe([&] {
        free = HandlesLock.try_lock();
        if (free) HandlesLock.unlock();
    });
    probe.join();
    return !free;
}

int CancelSlot(BeHandle) {
    ++gSlots->cancels;
    if (gSlots->onCancel) gSlots->onCancel();
    return gSlots->cancelResult;
}
int CloseCursorSlot(BeHandle) {
    ++gSlots->closes;
    if (HandlesHeldElsewhere()) gSlots->handlesHeldAtClose = true;
    return 0;
}
int GetCursorNameSlot(BeHandle, char *buf, uint16_t size, uint16_t *len) {
    return StrCopyOutLen(gSlots->cursorName.c_str(), buf, size, len) == 0 ? 0 : kErrTruncated;
}
int SetCursorNameSlot(BeHandle, const char *name) {
    if (name[0] == '\0') return kErrCursorName;
    gSlots->cursorName = name;
    return 0;
}

Gate *gGate = nullptr;

SQLRETURN BlockStmt(StmtObj *stmt) {
    CallSetError(stmt, kErrGeneral);
    gGate->Enter();
    return SQL_ERROR;
}
const CallDescriptor kBlockStmt = {"BlockStmt", "", 1, 1, kKindStmt,
                                   HandlerOf<&BlockStmt>::kHandler};

// A call that goes through need-data states the way the data-at-execution calls do.
SQLRETURN NeedDataRound(StmtObj *stmt) {
    stmt->needDataState = kNeedParams;
    const int seen = stmt->needDataState;
    stmt->needDataState = seen == 1 ? 7 : 0;
    return SQL_SUCCESS;
}
const CallDescriptor kNeedDataRound = {"NeedDataRound", "", 1, 1, kKindStmt,
                                       HandlerOf<&NeedDataRound>::kHandler};

std::atomic<int> gNoted{0};
SQLRETURN Note(StmtObj *) {
    ++gNoted;
    return SQL_SUCCESS;
}
const CallDescriptor kNote = {"Note", "", 0, 1, kKindStmt, HandlerOf<&Note>::kHandler};

class ResultCallsTest : public ConnectedStmtTest {
protected:
    void SetUp() override {
        ConnectedStmtTest::SetUp();
        gSlots = &slots_;
        conn_ = h_.conn();
        saved_ = conn_->backendIface.ops;
        ops_ = *saved_;
        ops_.DRV_Cancel = CancelSlot;
        ops_.DRV_CloseCursor = CloseCursorSlot;
        ops_.DRV_GetCursorName = GetCursorNameSlot;
        ops_.DRV_SetCursorName = SetCursorNameSlot;
        conn_->backendIface.ops = &ops_;
    }
    void TearDown() override {
        conn_->backendIface.ops = saved_;
        gSlots = nullptr;
    }
    // A statement holding an open result.
    void GiveResult(StmtObj *stmt) {
        stmt->state = kStmtActive;
        stmt->flags |= kStmtPrepared | kStmtHasResult;
    }

    // A cancel that waits for the call it should end hangs the test: the watchdog names it.
    TestWatchdog watchdog_;
    Slots slots_;
    ConnObj *conn_ = nullptr;
    const BackendOps *saved_ = nullptr;
    BackendOps ops_{};
};

TEST_F(ResultCallsTest, CancelOfAnIdleStatementClosesItWithoutHoldingHandles) {
    GiveResult(stmt_);
    stmt_->needDataState = 1;
    EXPECT_EQ(SQLCancel(hstmt_), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "01S05");
    EXPECT_EQ(stmt_->needDataState, 0);
    EXPECT_EQ(stmt_->state, kStmtIdle);
    EXPECT_EQ(stmt_->flags & kStmtHasResult, 0);
    EXPECT_NE(stmt_->flags & kStmtPrepared, 0);  // still prepared
    EXPECT_EQ(slots_.closes, 1);
    EXPECT_FALSE(slots_.handlesHeldAtClose);
    EXPECT_EQ(slots_.cancels, 0);
    EXPECT_EQ(conn_->BusyMarker.load(), nullptr);
}

// The refusal is the statement's one record: what its last call left goes.
TEST_F(ResultCallsTest, CancelWhileASiblingRunsIsASequenceError) {
    SQLHSTMT other = h_.NewStmt();
    GiveResult(stmt_);
    HandlePostError(stmt_, "[Driver]the last call failed[SQLSTATE:42P01]", 0);
    CallSetError(stmt_, kErrGeneral);
    conn_->BusyMarker.store(StmtOf(other));
    EXPECT_EQ(SQLCancel(hstmt_), SQL_ERROR);
    conn_->BusyMarker.store(nullptr);
    EXPECT_EQ(stmt_->errorCode, kErrSequence);
    EXPECT_EQ(HandleErrorCount(stmt_), 0);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "HY010");
    EXPECT_EQ(stmt_->state, kStmtActive);
    EXPECT_EQ(slots_.closes + slots_.cancels, 0);
}

// A call on the statement waits for its turn behind a sibling's call: SQLCancel
// answers at once, ends the statement's need-data exchange, and the waiting call ends
// with HY008 when its turn comes, without running.  The next call runs.
TEST_F(ResultCallsTest, CancelOfAWaitingCallEndsItWithoutRunning) {
    SQLHSTMT other = h_.NewStmt();
    Gate gate;
    gGate = &gate;
    std::thread running([&] { CallODBC(kBlockStmt, other); });
    gate.WaitInside();
    gNoted = 0;
    stmt_->needDataState = 1;
    SQLRETURN waited = SQL_SUCCESS;
    std::thread waiting([&] { waited = CallODBC(kNote, hstmt_); });
    AwaitWaitingCalls(conn_, 1);
    EXPECT_EQ(SQLCancel(hstmt_), SQL_SUCCESS);
    EXPECT_EQ(stmt_->needDataState, 0);
    gate.Open();
    running.join();
    waiting.join();
    gGate = nullptr;
    EXPECT_EQ(waited, SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "HY008");
    EXPECT_EQ(gNoted, 0);
    EXPECT_EQ(slots_.cancels + slots_.closes, 0);
    EXPECT_EQ(CallODBC(kNote, hstmt_), SQL_SUCCESS);
    EXPECT_EQ(gNoted, 1);
}

// A waiting call that does not talk to the server (a binding, an attribute) has no
// work to cancel: it runs in its turn whatever a cancel says, as a waiting free does,
// and a cancel of a statement whose only waiting calls are such calls, while a
// sibling's call runs, has nothing to end (HY010).
TEST_F(ResultCallsTest, CancelLetsAWaitingCallThatNeedsNoServerRun) {
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    const struct {
        const char *name;
        std::function<SQLRETURN()> call;
        std::function<bool()> done;
    } kCases[] = {
        {"SQLBindCol", [&] { return SQLBindCol(hstmt_, 1, SQL_C_SLONG, &value, 0, &indicator); },
         [&] {
             SQLHDESC ard = nullptr;
             SQLINTEGER count = 0;
             return SQLGetStmtAttr(hstmt_, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr) == SQL_SUCCESS &&
                    SQLGetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr) == SQL_SUCCESS &&
                    count == 1;
         }},
        {"SQLBindParameter",
         [&] {
             return SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                     &value, 0, &indicator);
         },
         [&] {
             SQLHDESC apd = nullptr;
             SQLINTEGER count = 0;
             return SQLGetStmtAttr(hstmt_, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr) == SQL_SUCCESS &&
                    SQLGetDescField(apd, 0, SQL_DESC_COUNT, &count, 0, nullptr) == SQL_SUCCESS &&
                    count == 1;
         }},
        {"SQLSetStmtAttr",
         [&] { return SQLSetStmtAttr(hstmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(7), 0); },
         [&] {
             SQLULEN rows = 0;
             return SQLGetStmtAttr(hstmt_, SQL_ATTR_ROW_ARRAY_SIZE, &rows, 0, nullptr) == SQL_SUCCESS &&
                    rows == 7;
         }},
    };
    SQLHSTMT other = h_.NewStmt();
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        gGate = &gate;
        std::thread running([&] { CallODBC(kBlockStmt, other); });
        gate.WaitInside();
        SQLRETURN waited = SQL_ERROR;
        std::thread waiting([&] { waited = c.call(); });
        AwaitWaitingCalls(conn_, 1);
        EXPECT_EQ(SQLCancel(hstmt_), SQL_ERROR);
        gate.Open();
        running.join();
        waiting.join();
        gGate = nullptr;
        EXPECT_EQ(waited, SQL_SUCCESS);
        EXPECT_EQ(HandleErrorCount(stmt_), 0);
        EXPECT_TRUE(c.done());
        EXPECT_EQ(slots_.cancels + slots_.closes, 0);
    }
}

TEST_F(ResultCallsTest, CancelOfAnUnknownHandle) {
    EXPECT_EQ(SQLCancel(nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLCancel(h_.hdbc), SQL_INVALID_HANDLE);
}

// The statement's own call runs on another thread and holds the connection's CALL
// lock: SQLCancel asks the back-end to interrupt it and returns without waiting for
// it (the slot lets the blocked call go only after SQLCancel is under way, and the
// call cannot end before), touching nothing of the statement but its need-data state;
// an interrupt the back-end could not make is added to the call's messages, its code
// left as the call set it.
TEST_F(ResultCallsTest, CancelOfARunningCallInterruptsItWithoutWaiting) {
    for (int result : {0, static_cast<int>(kErrCancelDeclined)}) {
        SCOPED_TRACE(result);
        slots_.cancels = 0;
        slots_.cancelResult = result;
        Gate gate;
        gGate = &gate;
        GiveResult(stmt_);
        stmt_->needDataState = 1;
        slots_.onCancel = [&] { gate.Open(); };
        SQLRETURN running = SQL_SUCCESS;
        std::thread call([&] { running = CallODBC(kBlockStmt, hstmt_); });
        gate.WaitInside();
        EXPECT_EQ(SQLCancel(hstmt_), result == 0 ? SQL_SUCCESS : SQL_ERROR);
        call.join();
        gGate = nullptr;
        EXPECT_EQ(running, SQL_ERROR);
        EXPECT_EQ(slots_.cancels, 1);
        EXPECT_EQ(slots_.closes, 0);
        EXPECT_EQ(stmt_->errorCode, kErrGeneral);  // the running call's, untouched
        EXPECT_EQ(HandleErrorCount(stmt_), result == 0 ? 0 : 1);
        if (result != 0) {
            EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "HY018");
        }
        HandleClearErrors(stmt_);
        EXPECT_EQ(stmt_->needDataState, 0);
        EXPECT_EQ(stmt_->state, kStmtActive);
    }
}

// SQLCancel clears the need-data state while calls that write it run on another
// thread.  With the state written by both threads, this is the test that races.  The
// two must overlap however the threads are scheduled: the calls begin only after the
// first cancel, and do not end before a hundred cancels more have run, which the
// cancelling thread keeps making until the calls are over.
TEST_F(ResultCallsTest, NeedDataStateUnderCancelFromAnotherThread) {
    std::atomic<int> cancels{0};
    std::atomic<bool> done{false};
    std::thread calls([&] {
        while (cancels == 0) std::this_thread::yield();
        const int until = cancels + 100;
        for (int i = 0; i < 2000 || cancels < until; ++i) CallODBC(kNeedDataRound, hstmt_);
        done = true;
    });
    do {
        const SQLRETURN rc = SQLCancel(hstmt_);
        EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc;
        ++cancels;
    } while (!done);
    calls.join();
    const int state = stmt_->needDataState;
    EXPECT_TRUE(state == 0 || state == 7) << state;
}

TEST_F(ResultCallsTest, CloseCursorNeedsAnOpenResult) {
    EXPECT_EQ(SQLCloseCursor(hstmt_), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrCursorState);
    EXPECT_EQ(slots_.closes, 0);

    GiveResult(stmt_);
    EXPECT_EQ(SQLCloseCursor(hstmt_), SQL_SUCCESS);
    EXPECT_EQ(slots_.closes, 1);
    EXPECT_EQ(stmt_->state, kStmtIdle);
    EXPECT_NE(stmt_->flags & kStmtPrepared, 0);
    EXPECT_EQ(SQLCloseCursor(hstmt_), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrCursorState);
}

TEST_F(ResultCallsTest, RowCountIsTheBackEndsAtFullWidth) {
    SQLLEN count = 0x5555555555555555;
    EXPECT_EQ(SQLRowCount(hstmt_, &count), SQL_ERROR);  // the fake knows no count yet
    EXPECT_NE(stmt_->errorCode, 0);
    EXPECT_EQ(count, 0x5555555555555555);

    Fake().properties[kPropRowCount] = -1;
    EXPECT_EQ(SQLRowCount(hstmt_, &count), SQL_SUCCESS);
    EXPECT_EQ(count, -1);
    Fake().properties[kPropRowCount] = 42;
    EXPECT_EQ(SQLRowCount(hstmt_, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(SQLRowCount(hstmt_, nullptr), SQL_SUCCESS);
}

TEST_F(ResultCallsTest, CursorNamesSetAndRead) {
    SQLCHAR name[32] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetCursorName(hstmt_, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(name), "CN1");
    EXPECT_EQ(length, 3);

    EXPECT_EQ(SQLSetCursorName(hstmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>("orders_cursorXX")), 13),
              SQL_SUCCESS);
    EXPECT_EQ(slots_.cursorName, "orders_cursor");
    EXPECT_EQ(SQLGetCursorName(hstmt_, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(name), "orders_cursor");

    // The back-end refuses a name: its error, SQL_ERROR.
    EXPECT_EQ(SQLSetCursorName(hstmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>("")), SQL_NTS),
              SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrCursorName);
}

// A buffer too short for the name is a warning with the name cut, never an error; a
// negative size is HY090, for the name read and for the name set.
TEST_F(ResultCallsTest, CursorNameBuffers) {
    slots_.cursorName = "orders_cursor";
    SQLCHAR name[4] = {'x', 'x', 'x', 'x'};
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetCursorName(hstmt_, name, sizeof name, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "01004");
    EXPECT_STREQ(reinterpret_cast<char *>(name), "ord");
    EXPECT_EQ(length, 13);

    EXPECT_EQ(SQLGetCursorName(hstmt_, nullptr, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 13);

    EXPECT_EQ(SQLGetCursorName(hstmt_, name, -1, &length), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "HY090");
    EXPECT_EQ(SQLSetCursorName(hstmt_, name, -5), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "HY090");
    EXPECT_EQ(slots_.cursorName, "orders_cursor");

    SQLWCHAR wide[5] = {};
    EXPECT_EQ(SQLGetCursorNameW(hstmt_, wide, 5, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "01004");
    EXPECT_EQ(wide[0], 'o');
    EXPECT_EQ(wide[4], 0);
    EXPECT_EQ(length, 13);
    EXPECT_EQ(SQLGetCursorNameW(hstmt_, wide, -2, &length), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "HY090");
}

}  // namespace
