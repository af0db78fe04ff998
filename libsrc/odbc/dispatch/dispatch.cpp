// The call dispatcher: the calls' turns on their connections, the locks, the handler run
// and the call trace.
#include "odbc/dispatch/dispatch.h"

#include <sqlext.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "drv_pgr95/backend_iface.h"
#include "dtc/xa_switch.h"
#include "odbc/dispatch/call_desc.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/conn_turn.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "platform/process.h"
#include "platform/trace.h"
#include "util/error_code.h"

constinit RecursiveMutex SerialLock;


namespace {


// Argument lines are built here; long enough for every format with 64-bit values.
constexpr size_t kArgLineMax = 512;

const char *ReturnName(SQLRETURN rc) {
    switch (rc) {
        case SQL_SUCCESS: return "SUCCESS";
        case SQL_SUCCESS_WITH_INFO: return "SUCCESS_WITH_INFO";
        case SQL_STILL_EXECUTING: return "STILL_EXECUTING";
        case SQL_NEED_DATA: return "NEED_DATA";
        case SQL_NO_DATA: return "NO_DATA_FOUND";
        case SQL_INVALID_HANDLE: return "INVALID_HANDLE";
        case SQL_ERROR: return "ERROR";
        default: return "UNKNOWN_ERROR";
    }
}

const char *HandleLabel(HandleKind kind) {
    switch (kind) {
        case kKindNone: return "";
        case kKindEnv: return "hEnv";
        case kKindDbc: return "hDbc";
        case kKindStmt: return "hStmt";
        case kKindDesc: return "hDesc";
    }
    return "";
}

void TraceEntry(const CallDescriptor &desc, SQLHANDLE handle, const CallArgs &args) {
    if (desc.kind == kKindNone)
        TraceLog("\n[%lX] SQL%s", proc_thread_id(), desc.name);
    else
        TraceLog("\n[%lX] SQL%s %s=%lX", proc_thread_id(), desc.name, HandleLabel(desc.kind),
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)));
    if (desc.traceFormat[0] != '\0') {
        char line[kArgLineMax];
        FormatCallArgs(desc.traceFormat, args.items, args.count, line, sizeof line);
        TraceLog("%s", line);
    }
}

// True when the call's arguments have exactly the types the handler expects.
bool ArgumentsMatch(const CallDescriptor &desc, const CallArgs &args) {
    if (args.count != desc.handler.count) return false;
    for (size_t i = 0; i < args.count; ++i)
        if (args.items[i].type != desc.handler.types[i]) return false;
    return true;
}




void ClearDiagnostics(HandleHeader *object) { HandleClearErrors(object); }

// The connection a connection, statement or descriptor call runs on.
ConnObj *ConnectionOf(HandleKind kind, HandleHeader *object) {
    switch (kind) {
        case kKindDbc: return static_cast<ConnObj *>(object);
        case kKindStmt: return static_cast<StmtObj *>(object)->conn;
        case kKindDesc: return DescConnection(static_cast<DescObj *>(object));
        case kKindNone:
        case kKindEnv: return nullptr;
    }
    return nullptr;
}

// Every SQL_ERROR of a call carries a diagnostic: a failure that left its object
// neither a message nor an error code gets a general error naming the call.  The last
// resort only; the calls post their own.  A diagnostics call posts nothing about itself,
// an object the call freed has nothing to carry it, and SQLCopyDesc's failures are its
// target's, as ODBC has them.
SQLRETURN WithRecord(const CallDescriptor &desc, HandleHeader *object, SQLRETURN rc) {
    if (rc != SQL_ERROR || !desc.clearDiag || object == nullptr || object->magic == kFreedMagic ||
        &desc == &kCallCopyDesc)
        return rc;
    if (object->errorCode != kErrNone || HandleErrorCount(object) > 0) return rc;
    const std::string detail = std::string("SQL") + desc.name + " failed without a diagnostic of its own";
    HandlePostCode(object, kErrGeneral, detail.c_str());
    return rc;
}

// Runs a handler (or fails the call as the hooks say) and the after hook, turning an
// escaping exception into kErrMemory on the object.  `freed` tells whether the handler
// released its object (then the after hook is skipped).
SQLRETURN RunHandler(const CallDescriptor &desc, HandleHeader *object, const CallArgs &args,
                     const CallHooks &hooks, bool freesObject = false) {
    try {
        if (hooks.preError != 0) return Fail(object, hooks.preError);
        SQLRETURN rc = desc.handler.invoke(object, args.items);
        if (hooks.after != nullptr && !(freesObject && object->magic == kFreedMagic))
            rc = hooks.after(hooks.context, object, rc);
        return WithRecord(desc, object, rc);
    } catch (...) {
        // Messages the handler posted before it failed would hide the code: the
        // failure is posted beside them.  (A diagnostics call, which posts nothing about
        // itself, runs holding the object's diagLock.)
        if (desc.clearDiag && object != nullptr && HandleErrorCount(object) > 0)
            HandlePostCode(object, kErrMemory);
        return Fail(object, kErrMemory);
    }
}

// A call made from inside a running call on the same thread (an application's
// callback) is refused with S1010 as its own record.  On another object that record
// replaces what the object's last call left; on the running call's own object it is
// added to that call's messages, whose code stays.  A diagnostics call (one that keeps
// the records) posts nothing about itself.
SQLRETURN RefuseNestedCall(const CallDescriptor &desc, ConnObj *conn, HandleHeader *object) {
    if (!desc.clearDiag) return SQL_ERROR;
    if (conn->BusyMarker.load(std::memory_order_acquire) != static_cast<void *>(object))
        return FailAlone(object, kErrSequence);
    HandlePostCode(object, kErrSequence);
    return SQL_ERROR;
}

// Calls without a handle and environment calls: everything under HANDLES (and, for a
// diagnostics call, the environment's diagnostics lock).
SQLRETURN CallUnderHandles(const CallDescriptor &desc, SQLHANDLE handle, const CallArgs &args,
                           const CallHooks &hooks) {
    std::scoped_lock hold(HandlesLock);
    HandleHeader *object = nullptr;
    if (desc.kind == kKindEnv) {
        object = HandleLookup(kKindEnv, handle);
        if (object == nullptr) return SQL_INVALID_HANDLE;
        if (desc.clearDiag) {
            ClearDiagnostics(object);
        } else {
            std::scoped_lock diag(object->diagLock);
            return RunHandler(desc, object, args, hooks);
        }
    }
    return RunHandler(desc, object, args, hooks);
}

// The diagnostics calls (SQLError, SQLGetDiagRec, SQLGetDiagField and their wide
// forms: the rows that keep the handle's diagnostics) read the records of their
// handle, which ODBC allows at any time: they never wait for a running call and never
// take a turn on the connection.  What SQLGetDiagField reads beyond the records -- the
// header fields of a statement's last execution (row counts, the dynamic function)
// and the connection's name -- is the state a running call may be changing: those
// fields are read as calls are, in their turn.
bool ReadsOnlyRecords(const CallDescriptor &desc, const CallArgs &args) {
    if (desc.clearDiag) return false;
    const CallDescriptor *const fieldRows[] = {&kCallGetDiagFieldDbc,  &kCallGetDiagFieldWDbc,
                                               &kCallGetDiagFieldStmt, &kCallGetDiagFieldWStmt,
                                               &kCallGetDiagFieldDesc, &kCallGetDiagFieldWDesc};
    bool field = false;
    for (const CallDescriptor *row : fieldRows) field = field || &desc == row;
    if (!field) return true;
    const int64_t record = args.items[0].i, identifier = args.items[1].i;
    if (record == 0)
        return identifier != SQL_DIAG_ROW_COUNT && identifier != SQL_DIAG_CURSOR_ROW_COUNT &&
               identifier != SQL_DIAG_DYNAMIC_FUNCTION && identifier != SQL_DIAG_DYNAMIC_FUNCTION_CODE;
    return identifier != SQL_DIAG_CONNECTION_NAME && identifier != SQL_DIAG_SERVER_NAME;
}

// A diagnostics call that reads only records: in a share of HANDLES, so that the
// object cannot be taken out of its table and released meanwhile, and under the
// object's diagnostics lock, so that the call running on its connection cannot change
// the list under the reader.  No CALL lock: a running call is never waited for.
SQLRETURN CallDiagnostics(const CallDescriptor &desc, SQLHANDLE handle, const CallArgs &args,
                          const CallHooks &hooks) {
    ReadShare share(HandlesLock);
    HandleHeader *object = HandleLookup(desc.kind, handle);
    if (object == nullptr || ConnectionOf(desc.kind, object) == nullptr) return SQL_INVALID_HANDLE;
    std::scoped_lock diag(object->diagLock);
    return RunHandler(desc, object, args, hooks);
}

// Whether SQLCancel ends the call while it waits for its turn: a call that would talk
// to the server (execute, fetch, describe, send data, read the catalog).  A call that
// only binds, sets or reads attributes, reads diagnostics or frees has no work to
// cancel (ODBC names no HY008 for it): it runs in its turn whatever a cancel says.
bool EndsWithCancel(const CallDescriptor &desc) {
    static const CallDescriptor *const kLocalCalls[] = {
        &kCallBindCol,          &kCallBindParameter,     &kCallSetParam,
        &kCallParamOptions,     &kCallSetStmtAttr,       &kCallSetStmtAttrW,
        &kCallGetStmtAttr,      &kCallGetStmtAttrW,      &kCallSetStmtOption,
        &kCallGetStmtOption,    &kCallGetCursorName,     &kCallGetCursorNameW,
        &kCallSetCursorName,    &kCallSetCursorNameW,    &kCallRowCount,
        &kCallErrorStmt,        &kCallErrorWStmt,        &kCallGetDiagFieldStmt,
        &kCallGetDiagFieldWStmt, &kCallGetDiagRecStmt,   &kCallGetDiagRecWStmt,
        &kCallFreeStmt,         &kCallFreeHandleStmt};
    for (const CallDescriptor *row : kLocalCalls)
        if (row == &desc) return false;
    return true;
}

// The call that has its turn names its object as the one running on the connection,
// and reads the thread-safe flag once: that reading decides both taking and leaving
// SERIAL, even when the call itself decides the flag.  REQUIRES: a share of HANDLES.
bool MarkRunning(ConnObj *conn, HandleHeader *object) {
    conn->BusyMarker.store(static_cast<void *>(object), std::memory_order_release);
    return ThreadSafeFlag() != 0;
}

// Connection, statement and descriptor calls: one at a time on a connection, in the
// order they arrive.  A call that finds the connection free runs at once; otherwise it
// waits for its turn and then finds its object again: the calls before it may have
// freed it (SQL_INVALID_HANDLE), and SQLCancel may have ended the call meanwhile
// (S1008).  Nothing is held while it waits.  The object is found and the turn drawn in
// a share of HANDLES, which no call on another connection waits for.
SQLRETURN CallOnConnection(const CallDescriptor &desc, SQLHANDLE handle, const CallArgs &args,
                           const CallHooks &hooks) {
    const HandleKind kind = desc.kind;
    HandleHeader *object;
    ConnObj *conn;
    CallLock::Turn turn;
    CallWaiter waiter;
    bool threadSafe = false;
    bool nested = false;
    // The thread's record of the locks, reached once for the share and the turn.
    LockThread &me = ThisLockThread();
    {
        ReadShare share(HandlesLock, me);
        object = HandleLookup(kind, handle);
        if (object == nullptr) return SQL_INVALID_HANDLE;
        conn = ConnectionOf(kind, object);
        if (conn == nullptr) return SQL_INVALID_HANDLE;
        if (hooks.neverWaits) {
            if (conn->BusyMarker.load(std::memory_order_acquire) != nullptr || !ConnTryCall(conn, me))
                return SQL_STILL_EXECUTING;
            turn.held = true;
        } else {
            turn = ConnQueueCall(conn, me);
        }
        if (turn.held) {
            // A call made from inside a call on this connection, on the thread that
            // runs it (an application's callback), cannot run in between.
            nested = conn->BusyMarker.load(std::memory_order_acquire) != nullptr;
            if (!nested) threadSafe = MarkRunning(conn, object);
        } else {
            waiter.object = object;
            waiter.cancellable = EndsWithCancel(desc);
            ConnAddWaiter(conn, &waiter);
        }
    }
    // A pin is held by a call that waited for its turn.
    const bool pinned = !turn.held;
    if (nested) {
        // Nothing else runs on the connection while this thread holds its turn: the
        // object stays.
        const SQLRETURN refused = RefuseNestedCall(desc, conn, object);
        ConnEndCall(conn, pinned);
        return refused;
    }

    if (!turn.held) {
        ConnWaitTurn(conn, turn);
        bool found = false;
        {
            ReadShare share(HandlesLock, me);
            ConnRemoveWaiter(conn, &waiter);
            object = HandleLookup(kind, handle);
            found = object != nullptr && ConnectionOf(kind, object) == conn;
            if (found && !waiter.cancelled) threadSafe = MarkRunning(conn, object);
        }
        if (!found || waiter.cancelled) {
            // The object, if it is still there, cannot go while the turn is this call's.
            SQLRETURN refused = SQL_INVALID_HANDLE;
            if (found) {
                if (desc.clearDiag) ClearDiagnostics(object);
                refused = Fail(object, kErrCancelled);
            }
            ConnEndCall(conn, pinned);
            return refused;
        }
    }

    if (desc.clearDiag) ClearDiagnostics(object);
    std::unique_lock<RecursiveMutex> serial(SerialLock, std::defer_lock);
    if (!threadSafe) serial.lock();
    SQLRETURN rc = RunHandler(desc, object, args, hooks, kind == kKindDbc);
    if (serial.owns_lock()) serial.unlock();

    if (kind == kKindDbc && conn->magic == kFreedMagic) {
        // The handler freed the connection: the record goes with the last call that
        // found it, this one or one still waiting for its turn.
        ConnEndFreedCall(conn, pinned);
        return rc;
    }
    if (rc != SQL_SUCCESS && conn->failoverCallback != nullptr && desc.clearDiag)
        rc = FailoverNotify(conn, kind, rc);
    conn->BusyMarker.store(nullptr, std::memory_order_release);
    ConnEndCall(conn, pinned);
    return rc;
}


}  // namespace





SQLRETURN CallODBC(const CallDescriptor &desc, SQLHANDLE handle,
                   std::initializer_list<CallArg> list) noexcept {
    return CallODBCEx(desc, handle, list, CallHooks{});
}

SQLRETURN CallODBCEx(const CallDescriptor &desc, SQLHANDLE handle,
                     std::initializer_list<CallArg> list, const CallHooks &hooks) noexcept {
    if (!DispatcherReady()) return SQL_ERROR;
    const CallArgs args(list.begin(), list.size());
    const bool tracing = TraceOn();
    SQLRETURN rc;
    if (desc.kind < kKindNone || desc.kind > kKindDesc || !ArgumentsMatch(desc, args)) {
        if (tracing) TraceLog("CallODBC: internal error");
        rc = SQL_ERROR;
    } else {
        if (tracing) TraceEntry(desc, handle, args);
        try {
            if (desc.kind == kKindNone || desc.kind == kKindEnv)
                rc = CallUnderHandles(desc, handle, args, hooks);
            else if (ReadsOnlyRecords(desc, args))
                rc = CallDiagnostics(desc, handle, args, hooks);
            else
                rc = CallOnConnection(desc, handle, args, hooks);
        } catch (...) {
            // Only a failing lock could get here: nothing was changed.
            rc = SQL_ERROR;
        }
    }
    if (tracing)
        TraceLog("[%lX] SQL%s: returning SQL_%s", proc_thread_id(), desc.name, ReturnName(rc));
    return rc;
}







int FailoverMessageCode(const ErrorNode *list) {
    for (const ErrorNode *node = list; node != nullptr; node = node->next) {
        if (node->text == nullptr) continue;
        if (strstr(node->text, "Failover completed.") != nullptr) return kErrFailoverDone;
        if (strstr(node->text, "Failover aborted.") != nullptr) return kErrFailoverAborted;
    }
    return 0;
}

SQLRETURN FailoverNotify(ConnObj *conn, HandleKind kind, SQLRETURN rc) {
    if (conn == nullptr || conn->failoverCallback == nullptr) return rc;
    HandleHeader *source = nullptr;
    switch (kind) {
        case kKindDbc: source = conn; break;
        case kKindStmt:
        case kKindDesc:
            source = static_cast<HandleHeader *>(conn->BusyMarker.load(std::memory_order_acquire));
            break;
        case kKindNone:
        case kKindEnv: break;
    }
    if (source == nullptr) return rc;
    const int code = source->errorCode;
    constexpr int kEventCompleted = 16;
    constexpr int kEventAborted = 17;
    int event = 0;
    SQLRETURN result = rc;
    if (code == kErrFailoverDone) {
        event = kEventCompleted;
        result = SQL_SUCCESS_WITH_INFO;
    } else if (code == kErrFailoverAborted) {
        event = kEventAborted;
        result = SQL_ERROR;
    } else {
        // A diagnostics call on another thread may take messages off meanwhile.
        std::scoped_lock hold(source->diagLock);
        const ErrorNode *list = source->errorList;
        const int fromText = ErrorListCount(list) >= 2 ? FailoverMessageCode(list) : 0;
        if (fromText == kErrFailoverDone) event = kEventCompleted, result = SQL_ERROR;
        else if (fromText == kErrFailoverAborted) event = kEventAborted, result = SQL_ERROR;
    }
    if (event != 0) conn->failoverCallback(event, conn->failoverContext, 0);
    return result;
}


