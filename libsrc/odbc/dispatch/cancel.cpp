// SQLCancel, beside the dispatcher.
//
// SQLCancel does not go through the dispatcher's busy rule as a caller: it may run on
// another thread while the statement's own call is running, and it must not wait for
// that call.  It decides under HANDLES what the statement is doing and then works
// outside HANDLES:
//   - the statement's own call is running: the back-end is asked to interrupt the
//     query (DRV_Cancel, which talks to the server on a connection of its own); the
//     running call then fails with the server's cancellation.  Only the atomic
//     need-data state is touched on the statement, since everything else belongs to
//     the running call;
//   - a call on another statement of the connection is running: S1010 on this one;
//   - the connection is idle: the statement is closed (which may read rows off the
//     socket) as an ordinary call through the dispatcher, so that nothing holds
//     HANDLES across I/O and no call can start on the connection meanwhile.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <mutex>

#include "drv_pgr95/backend_iface.h"
#include "odbc/dispatch/call_desc.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "platform/trace.h"
#include "util/error_code.h"

namespace {

// Bit of BackendIface::flags of a back-end whose statements are not cancelled through
// DRV_Cancel.  It is the bit kBackendCallerFrees names as well; this back-end sets
// neither meaning.
constexpr int32_t kBackendNoStmtCancel = 0x1;

// What SQLCancel found under HANDLES.
enum class CancelCase { kInvalid, kRunning, kSiblingBusy, kIdle };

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
    void *busy = stmt->conn->BusyMarker.load(std::memory_order_acquire);
    if (busy == static_cast<void *>(stmt)) {
        plan.what = CancelCase::kRunning;
        stmt->needDataState.store(kNeedNone, std::memory_order_relaxed);
        if ((stmt->backend->flags & kBackendNoStmtCancel) == 0) {
            plan.ops = stmt->backend->ops;
            plan.backendStmt = stmt->backendStmt;
        }
    } else if (busy != nullptr) {
        // No call can begin on this statement while HANDLES is ours and its
        // connection is busy, so its error field is free to write.
        plan.what = CancelCase::kSiblingBusy;
        CallSetError(stmt, kErrSequence);
    } else {
        plan.what = CancelCase::kIdle;
    }
    return plan;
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
                // A failure cannot be recorded on the statement, whose diagnostics
                // belong to the running call; the result says it.
                const int rc =
                    plan.ops != nullptr && plan.ops->DRV_Cancel != nullptr
                        ? plan.ops->DRV_Cancel(plan.backendStmt)
                        : 0;
                return Traced(rc != 0 ? SQL_ERROR : SQL_SUCCESS);
            }
            case CancelCase::kSiblingBusy:
                return Traced(SQL_ERROR);
            case CancelCase::kIdle: {
                const SQLRETURN rc = CallODBC(kCallCancel, hstmt);
                // The statement's own call began in between: cancel that one instead.
                if (rc == SQL_STILL_EXECUTING) continue;
                return Traced(rc);
            }
        }
    }
}

