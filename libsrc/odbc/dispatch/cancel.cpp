// SQLCancel, beside the dispatcher.
//
// SQLCancel does not take a turn on the connection as calls do: it may run on another
// thread while the statement's own call is running, and it never waits for a call.
// It decides under HANDLES what the statement is doing and then works outside
// HANDLES:
//   - the statement's own call is running: the back-end is asked to interrupt the
//     query (DRV_Cancel, which talks to the server on a connection of its own); the
//     running call then fails with the server's cancellation.  Only the atomic
//     need-data state is touched on the statement, since everything else belongs to
//     the running call; an interrupt that fails is added to its messages.  Calls on
//     the statement that wait for their turn end too;
//   - calls on the statement wait for their turn behind another call: each ends with
//     S1008 when its turn comes, without running (a free of the statement, which
//     has no work to cancel, runs in its turn and does not count here);
//   - a call on another object of the connection runs or waits, and none on this
//     statement: S1010 on this one (closing it would need the connection), as its
//     one record;
//   - the connection is idle: the cancel runs as an ordinary call through the
//     dispatcher that never waits, so that nothing holds HANDLES across I/O and no
//     call can start on the connection meanwhile.  It abandons a row operation's
//     data-at-execution exchange (SQLSetPos, SQLBulkOperations) and leaves the cursor
//     where it was; otherwise it closes the statement (which may read rows off the
//     socket).
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <mutex>
#include <thread>

#include "drv_pgr95/backend_iface.h"
#include "odbc/dispatch/call_desc.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/conn_turn.h"
#include "odbc/handles/stmt_obj.h"
#include "platform/trace.h"
#include "util/error_code.h"

namespace {

// Bit of BackendIface::flags of a back-end whose statements are not cancelled through
// DRV_Cancel.  It is the bit kBackendCallerFrees names as well; this back-end sets
// neither meaning.
constexpr int32_t kBackendNoStmtCancel = 0x1;

// What SQLCancel found under HANDLES.
enum class CancelCase { kInvalid, kRunning, kWaiting, kSiblingBusy, kEnding, kIdle };

struct CancelPlan {
    CancelCase what = CancelCase::kInvalid;
    const BackendOps *ops = nullptr;  // kRunning with a back-end that cancels
    uint32_t backendStmt = 0;
};

// Looks the statement up and decides.  The back-end handle and the interface are
// fixed for the statement's life, so they may be copied while its call runs.
CancelPlan PlanCancel(SQLHSTMT hstmt) {
    CancelPlan plan;
    std::scoped_lock hold(HandlesLock);
    StmtObj *stmt = StmtFromHandle(hstmt);
    if (stmt == nullptr) return plan;
    ConnObj *conn = stmt->conn;
    const bool waiting = ConnCancelWaiters(conn, stmt) > 0;
    void *busy = conn->BusyMarker.load(std::memory_order_acquire);
    // In use first: no call finds the connection or draws a turn on it while HANDLES
    // is ours, so a call that leaves between the two readings is seen leaving or gone.
    const bool inUse = ConnInUse(conn);
    const bool idle = conn->ConnCallLock.Idle();
    if (busy == static_cast<void *>(stmt)) {
        plan.what = CancelCase::kRunning;
        stmt->needDataState.store(kNeedNone, std::memory_order_relaxed);
        if ((stmt->backend->flags & kBackendNoStmtCancel) == 0) {
            plan.ops = stmt->backend->ops;
            plan.backendStmt = stmt->backendStmt;
        }
    } else if (waiting) {
        plan.what = CancelCase::kWaiting;
        stmt->needDataState.store(kNeedNone, std::memory_order_relaxed);
    } else if (busy == nullptr && conn->waitingCalls == nullptr && idle) {
        plan.what = CancelCase::kIdle;
    } else if (busy == nullptr && conn->waitingCalls == nullptr && inUse) {
        // A call that has run is leaving the connection (it holds the CALL lock but no
        // longer runs, and nobody waits).
        plan.what = CancelCase::kEnding;
    } else {
        // Another call runs or waits, or a distributed transaction holds the connection
        // between its phases.  No call can begin on this statement while HANDLES is
        // ours (a call that has its turn takes a share of it before it runs), so its
        // diagnostics are free to write: S1010 becomes its one record, in place of
        // what its last call left.
        plan.what = CancelCase::kSiblingBusy;
        FailAlone(stmt, kErrSequence);
    }
    return plan;
}

// A cancel of a running call that failed: its diagnostics belong to that call (which
// cleared them when it began), so the failure is added to them as a message of its
// own, leaving the call's code alone.  The statement is looked up again under HANDLES:
// the running call may have freed it meanwhile.
void PostBesideRunningCall(SQLHSTMT hstmt, int code) {
    std::scoped_lock hold(HandlesLock);
    if (StmtObj *stmt = StmtFromHandle(hstmt)) HandlePostCode(stmt, code);
}

SQLRETURN Traced(SQLRETURN rc) {
    if (TraceOn()) TraceLog("SQLCancel: returning %d", static_cast<int>(rc));
    return rc;
}

}  // namespace

SQLRETURN Cancel(SQLHSTMT hstmt) {
    if (!DispatcherReady()) return SQL_ERROR;
    if (TraceOn())
        TraceLog("\nSQLCancel hStmt=%lX",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hstmt)));
    for (;;) {
        const CancelPlan plan = PlanCancel(hstmt);
        switch (plan.what) {
            case CancelCase::kInvalid:
                if (TraceOn()) TraceLog("SQLCancel: returning SQL_INVALID_HANDLE");
                return SQL_INVALID_HANDLE;
            case CancelCase::kRunning: {
                const int rc =
                    plan.ops != nullptr && plan.ops->DRV_Cancel != nullptr
                        ? plan.ops->DRV_Cancel(plan.backendStmt)
                        : 0;
                if (rc != 0) PostBesideRunningCall(hstmt, rc);
                return Traced(rc != 0 ? SQL_ERROR : SQL_SUCCESS);
            }
            case CancelCase::kWaiting:
                return Traced(SQL_SUCCESS);
            case CancelCase::kSiblingBusy:
                return Traced(SQL_ERROR);
            case CancelCase::kEnding:
                // Only the last steps of that call remain: look again once they are done.
                std::this_thread::yield();
                continue;
            case CancelCase::kIdle: {
                CallHooks hooks;
                hooks.neverWaits = true;
                const SQLRETURN rc = CallODBCEx(kCallCancel, hstmt, {}, hooks);
                // A call took the connection in between: look again at what it runs.
                if (rc == SQL_STILL_EXECUTING) continue;
                return Traced(rc);
            }
        }
    }
}

