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
#include <functional>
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

// A waiting call that does not talk to the server (a binding, an attribute, a cursor
// name, a count, diagnostics, a free) has no work to cancel: it runs in its turn
// whatever a cancel says, and a cancel of a statement whose only waiting call is such
// a call, while a sibling's call runs, has nothing to end (HY010).  Every such call,
// narrow and wide.
TEST_F(ResultCallsTest, CancelLetsAWaitingCallThatNeedsNoServerRun) {
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    SQLULEN number = 0;
    SQLCHAR text[32] = {};
    SQLWCHAR wide[32] = {};
    SQLCHAR message[256] = {};
    SQLWCHAR wideMessage[256] = {};
    SQLSMALLINT length = 0;
    SQLLEN count = 0;
    SQLINTEGER native = 0;
    SQLWCHAR wideName[] = {'W', 'C', '1', 0};
    const auto descCount = [](SQLHSTMT h, SQLINTEGER attribute) {
        SQLHDESC desc = nullptr;
        SQLINTEGER n = 0;
        return SQLGetStmtAttr(h, attribute, &desc, 0, nullptr) == SQL_SUCCESS &&
                       SQLGetDescField(desc, 0, SQL_DESC_COUNT, &n, 0, nullptr) == SQL_SUCCESS
                   ? n
                   : -1;
    };
    const auto attribute = [](SQLHSTMT h, SQLINTEGER attribute) {
        SQLULEN v = 0;
        return SQLGetStmtAttr(h, attribute, &v, 0, nullptr) == SQL_SUCCESS ? v : 0;
    };
    const struct {
        const char *name;
        std::function<SQLRETURN(SQLHSTMT)> call;
        std::function<bool(SQLHSTMT)> done;  // null: nothing to look at afterwards
        bool keepsRecords = false;           // reads the records (the cancel's HY010)
        bool freesIt = false;                // frees the statement: one of its own
        SQLRETURN rc = SQL_SUCCESS;
        bool waits = true;                   // for its turn behind the sibling's call
    } kCases[] = {
        {"SQLBindCol", [&](SQLHSTMT h) { return SQLBindCol(h, 1, SQL_C_SLONG, &value, 0, &indicator); },
         [&](SQLHSTMT h) { return descCount(h, SQL_ATTR_APP_ROW_DESC) == 1; }},
        {"SQLBindParameter",
         [&](SQLHSTMT h) {
             return SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &indicator);
         },
         [&](SQLHSTMT h) { return descCount(h, SQL_ATTR_APP_PARAM_DESC) == 1; }},
        {"SQLSetParam",
         [&](SQLHSTMT h) { return SQLSetParam(h, 2, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, &indicator); },
         [&](SQLHSTMT h) {
             return stmt_->paramRecCount >= 2 && stmt_->paramRecs[1].data == &value &&
                    descCount(h, SQL_ATTR_APP_PARAM_DESC) == 2;
         }},
        {"SQLParamOptions", [&](SQLHSTMT h) { return SQLParamOptions(h, 3, &number); },
         [&](SQLHSTMT h) { return attribute(h, SQL_ATTR_PARAMSET_SIZE) == 3; }},
        {"SQLSetStmtAttr",
         [&](SQLHSTMT h) { return SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(7), 0); },
         [&](SQLHSTMT h) { return attribute(h, SQL_ATTR_ROW_ARRAY_SIZE) == 7; }},
        {"SQLGetStmtAttr", [&](SQLHSTMT h) { return SQLGetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, &number, 0, nullptr); },
         [&](SQLHSTMT) { return number == 7; }},
        {"SQLSetStmtAttrW",
         [&](SQLHSTMT h) { return SQLSetStmtAttrW(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(5), 0); },
         [&](SQLHSTMT h) { return attribute(h, SQL_ATTR_ROW_ARRAY_SIZE) == 5; }},
        {"SQLGetStmtAttrW",
         [&](SQLHSTMT h) { return SQLGetStmtAttrW(h, SQL_ATTR_ROW_ARRAY_SIZE, &number, 0, nullptr); },
         [&](SQLHSTMT) { return number == 5; }},
        {"SQLSetStmtOption", [&](SQLHSTMT h) { return SQLSetStmtOption(h, SQL_ROWSET_SIZE, 4); },
         [&](SQLHSTMT h) { return attribute(h, SQL_ROWSET_SIZE) == 4; }},
        {"SQLGetStmtOption", [&](SQLHSTMT h) { return SQLGetStmtOption(h, SQL_ROWSET_SIZE, &number); },
         [&](SQLHSTMT) { return number == 4; }},
        {"SQLSetCursorName",
         [&](SQLHSTMT h) { return SQLSetCursorName(h, reinterpret_cast<SQLCHAR *>(const_cast<char *>("NC1")), SQL_NTS); },
         [&](SQLHSTMT) { return slots_.cursorName == "NC1"; }},
        {"SQLGetCursorName", [&](SQLHSTMT h) { return SQLGetCursorName(h, text, sizeof text, &length); },
         [&](SQLHSTMT) { return std::string(reinterpret_cast<char *>(text)) == "NC1"; }},
        {"SQLSetCursorNameW", [&](SQLHSTMT h) { return SQLSetCursorNameW(h, wideName, SQL_NTS); },
         [&](SQLHSTMT) { return slots_.cursorName == "WC1"; }},
        {"SQLGetCursorNameW", [&](SQLHSTMT h) { return SQLGetCursorNameW(h, wide, 32, &length); },
         [&](SQLHSTMT) { return wide[0] == 'W' && wide[1] == 'C' && wide[2] == '1' && wide[3] == 0; }},
        // No result to count: refused as it is without a cancel, never ended by it.
        {"SQLRowCount", [&](SQLHSTMT h) { return SQLRowCount(h, &count); }, nullptr, false, false, SQL_ERROR},
        // A header field of the last execution is read in the call's turn (and there
        // is no execution to read it of).
        {"SQLGetDiagField",
         [&](SQLHSTMT h) { return SQLGetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_ROW_COUNT, &count, 0, nullptr); },
         nullptr, true, false, SQL_ERROR},
        {"SQLGetDiagFieldW",
         [&](SQLHSTMT h) {
             return SQLGetDiagFieldW(SQL_HANDLE_STMT, h, 0, SQL_DIAG_CURSOR_ROW_COUNT, &count, 0, nullptr);
         },
         nullptr, true, false, SQL_ERROR},
        // Records alone are read at once, with no turn to wait for.
        {"SQLError",
         [&](SQLHSTMT h) {
             return SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, h, text, &native, message, sizeof message, &length);
         },
         nullptr, true, false, SQL_SUCCESS, false},
        {"SQLErrorW",
         [&](SQLHSTMT h) { return SQLErrorW(SQL_NULL_HENV, SQL_NULL_HDBC, h, wide, &native, wideMessage, 256, &length); },
         nullptr, true, false, SQL_SUCCESS, false},
        {"SQLGetDiagRec",
         [&](SQLHSTMT h) {
             return SQLGetDiagRec(SQL_HANDLE_STMT, h, 1, text, &native, message, sizeof message, &length);
         },
         nullptr, true, false, SQL_SUCCESS, false},
        {"SQLGetDiagRecW",
         [&](SQLHSTMT h) { return SQLGetDiagRecW(SQL_HANDLE_STMT, h, 1, wide, &native, wideMessage, 256, &length); },
         nullptr, true, false, SQL_SUCCESS, false},
        {"SQLFreeStmt", [&](SQLHSTMT h) { return SQLFreeStmt(h, SQL_UNBIND); },
         [&](SQLHSTMT h) { return descCount(h, SQL_ATTR_APP_ROW_DESC) == 0; }},
        {"SQLFreeHandle", [&](SQLHSTMT h) { return SQLFreeHandle(SQL_HANDLE_STMT, h); }, nullptr, false, true},
    };
    SQLHSTMT other = h_.NewStmt();
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        const SQLHSTMT target = c.freesIt ? h_.NewStmt() : hstmt_;
        Gate gate;
        gGate = &gate;
        std::thread running([&] { CallODBC(kBlockStmt, other); });
        gate.WaitInside();
        SQLRETURN waited = SQL_ERROR;
        if (c.waits) {
            std::thread waiting([&] { waited = c.call(target); });
            AwaitWaitingCalls(conn_, 1);
            EXPECT_EQ(SQLCancel(target), SQL_ERROR);
            gate.Open();
            running.join();
            waiting.join();
        } else {
            EXPECT_EQ(SQLCancel(target), SQL_ERROR);
            waited = c.call(target);  // while the sibling's call runs
            gate.Open();
            running.join();
        }
        gGate = nullptr;
        EXPECT_EQ(waited, c.rc);
        if (c.rc == SQL_ERROR) {
            EXPECT_NE(FirstState(SQL_HANDLE_STMT, target), "HY008");
        } else if (!c.keepsRecords && !c.freesIt) {
            EXPECT_EQ(HandleErrorCount(stmt_), 0);
        }
        if (c.done) {
            EXPECT_TRUE(c.done(target));
        }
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
