// The call dispatcher and its process-wide state.
#include "odbc/dispatch.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "drv_pgr95/backend_iface.h"
#include "odbc/conn_obj.h"
#include "odbc/desc_obj.h"
#include "odbc/env_obj.h"
#include "odbc/error_table.h"
#include "odbc/stmt_obj.h"
#include "odbc/trace.h"
#include "platform/process.h"

// HandlesLock guards handle lookups, busy markers and the environment list. It is recursive so
// that code already holding it can look up handles again.
constinit RecursiveMutex HandlesLock;
constinit RecursiveMutex ConnectLock;
// SerialLock is taken around each connection call when the back end is not thread-safe.
constinit RecursiveMutex SerialLock;

// The handle tables, one per kind, are set up by HandlesInit and destroyed by HandlesTerm.
constinit HandleTable EnvHandles = {};
constinit HandleTable ConnHandles = {};
constinit HandleTable StmtHandles = {};
constinit HandleTable DescHandles = {};

// HandlesTerm walks this list under HandlesLock.
constinit EnvObj *EnvListHead = nullptr;
constinit uint32_t EnvCounter = 0;

namespace {

// Every call through CallODBCEx is refused until HandlesInit sets this.
constinit std::atomic<bool> gReady{false};
constinit std::atomic<int> gThreadSafe{0};
// Lets only the first SetThreadSafeFlag call with an interface decide gThreadSafe.
constinit std::atomic<bool> gThreadSafeDecided{false};
// When set, HandlesInit fails without building any table.
constinit std::atomic<bool> gFailInit{false};

// Argument lines are built here; long enough for every format with 64-bit values.
constexpr size_t kArgLineMax = 512;

// SQL_NO_DATA is traced as NO_DATA_FOUND, matching the diagnostics trace wording.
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

// Any kind other than environment, connection or statement is labelled hDesc.
const char *HandleLabel(int32_t kind) {
    switch (kind) {
        case kKindEnv: return "hEnv";
        case kKindDbc: return "hDbc";
        case kKindStmt: return "hStmt";
        default: return "hDesc";
    }
}


void TraceEntry(const CallDescriptor &desc, SQLHANDLE handle, const CallArgs &args) {
    // Calls without a handle kind trace only their name.
    if (desc.kind == kKindNone)
        TraceLog("\n[%lX] SQL%s", proc_thread_id(), desc.name);
    else
        TraceLog("\n[%lX] SQL%s %s=%lX", proc_thread_id(), desc.name, HandleLabel(desc.kind),
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)));
    // An empty format means the call has no argument line.
    if (desc.traceFormat[0] != '\0') {
        char line[kArgLineMax];
        FormatCallArgs(desc.traceFormat, args.items, args.count, line, sizeof line);
        TraceLog("%s", line);
    }
}

// True when the call's arguments have exactly the types the handler expects.
bool ArgumentsMatch(const CallDescriptor &desc, const CallArgs &args) {
    // Both the count and every argument type must match, otherwise CallODBCEx fails the call
    // before any handler runs.
    if (args.count != desc.handler.count) return false;
    for (size_t i = 0; i < args.count; ++i)
        if (args.items[i].type != desc.handler.types[i]) return false;
    return true;
}

// Like MagicOf, this maps unknown kinds to descriptors; CallODBCEx checks the kind range before
// either is reached.
HandleTable *TableOf(int32_t kind) {
    switch (kind) {
        case kKindEnv: return &EnvHandles;
        case kKindDbc: return &ConnHandles;
        case kKindStmt: return &StmtHandles;
        default: return &DescHandles;
    }
}

uint32_t MagicOf(int32_t kind) {
    switch (kind) {
        case kKindEnv: return kEnvMagic;
        case kKindDbc: return kConnMagic;
        case kKindStmt: return kStmtMagic;
        default: return kDescMagic;
    }
}

// The live object of a handle of a kind, or null.  REQUIRES: HANDLES held.
void *LookupObject(int32_t kind, SQLHANDLE appHandle) {
    Handle handle;
    // Handle values that do not fit in 32 bits are rejected outright.
    if (!HandleFromApp(appHandle, &handle)) return nullptr;
    void *object = HandleTableLookup(TableOf(kind), handle);
    // Every object begins with its 32-bit magic number.
    if (object == nullptr || *static_cast<const uint32_t *>(object) != MagicOf(kind)) return nullptr;
    return object;
}

// The error field and message list of an object of a kind.
void ClearDiagnostics(int32_t kind, void *object) {
    // Frees the message list and zeroes the code, so the call starts with no diagnostics.
    switch (kind) {
        case kKindEnv: {
            auto *env = static_cast<EnvObj *>(object);
            ErrorListFree(&env->errorList);
            env->errorCode = 0;
            break;
        }
        case kKindDbc: {
            auto *conn = static_cast<ConnObj *>(object);
            ErrorListFree(&conn->errorList);
            conn->errorCode = 0;
            break;
        }
        case kKindStmt: {
            auto *stmt = static_cast<StmtObj *>(object);
            ErrorListFree(&stmt->errorList);
            stmt->errorCode = 0;
            break;
        }
        default: {
            auto *desc = static_cast<DescObj *>(object);
            ErrorListFree(&desc->errorList);
            desc->errorCode = 0;
            break;
        }
    }
}

void SetErrorCode(int32_t kind, void *object, int code) {
    switch (kind) {
        case kKindEnv: static_cast<EnvObj *>(object)->errorCode = static_cast<uint32_t>(code); break;
        case kKindDbc: static_cast<ConnObj *>(object)->errorCode = static_cast<uint32_t>(code); break;
        // The statement error code is stored as int, the other kinds as uint32_t.
        case kKindStmt: static_cast<StmtObj *>(object)->errorCode = code; break;
        default: static_cast<DescObj *>(object)->errorCode = static_cast<uint32_t>(code); break;
    }
}

// The connection a statement or descriptor call runs on: for a descriptor its owning
// connection when the application allocated it, else its statement's connection.
ConnObj *ConnectionOf(int32_t kind, void *object) {
    switch (kind) {
        case kKindDbc: return static_cast<ConnObj *>(object);
        case kKindStmt: return static_cast<StmtObj *>(object)->conn;
        default: {
            auto *desc = static_cast<DescObj *>(object);
            // An owning connection takes precedence. With neither owner the result is null, and
            // CallOnConnection answers SQL_INVALID_HANDLE.
            if (desc->ownerConn != nullptr) return desc->ownerConn;
            return desc->ownerStmt != nullptr ? desc->ownerStmt->conn : nullptr;
        }
    }
}

// Runs a handler (or fails the call as the hooks say) and the after hook, turning an
// escaping exception into error 16 on the object.  `freed` tells whether the handler
// released its object (then the after hook is skipped).
SQLRETURN RunHandler(const CallDescriptor &desc, void *object, const CallArgs &args,
                     const CallHooks &hooks, bool (*freed)(void *) = nullptr) {
    try {
        // A pre-set error skips both the handler and the after hook, and stores the code on the
        // object when there is one.
        if (hooks.preError != 0) {
            if (object != nullptr) SetErrorCode(desc.kind, object, hooks.preError);
            return SQL_ERROR;
        }
        SQLRETURN rc = desc.handler.invoke(object, args.items);
        // The after hook may replace the return code. It is skipped when freed reports that the
        // handler released the object.
        if (hooks.after != nullptr && !(freed != nullptr && freed(object)))
            rc = hooks.after(hooks.context, object, desc.kind, rc);
        return rc;
    } catch (...) {
        // Any exception from the handler or the hook becomes kErrMemory on the object and
        // SQL_ERROR.
        if (object != nullptr) SetErrorCode(desc.kind, object, kErrMemory);
        return SQL_ERROR;
    }
}

// A connection handler marks its freed record with kFreedMagic.
bool ConnFreed(void *object) { return static_cast<ConnObj *>(object)->magic == kFreedMagic; }

// Kind 1 and kind 2 calls: everything under HANDLES.
SQLRETURN CallUnderHandles(const CallDescriptor &desc, SQLHANDLE handle, const CallArgs &args,
                           const CallHooks &hooks) {
    // The whole call, handler included, runs under HANDLES, so it is serialized with every lookup.
    std::scoped_lock hold(HandlesLock);
    void *object = nullptr;
    // Calls with no handle kind run with a null object; only environment calls look up their
    // handle.
    if (desc.kind == kKindEnv) {
        object = LookupObject(kKindEnv, handle);
        if (object == nullptr) return SQL_INVALID_HANDLE;
        if (desc.clearDiag) ClearDiagnostics(kKindEnv, object);
    }
    return RunHandler(desc, object, args, hooks);
}

// Holds a connection's CALL lock and, on one reading of the thread-safe flag, SERIAL.
class CallLocks {
public:
    // The CALL lock is taken before SERIAL, and the destructor releases them in the opposite
    // order. serial_ keeps the choice made here, so unlocking matches locking.
    CallLocks(ConnObj *conn, bool threadSafe) : conn_(conn), serial_(!threadSafe) {
        conn_->ConnCallLock.Enter();
        if (serial_) SerialLock.lock();
    }
    ~CallLocks() {
        if (serial_) SerialLock.unlock();
        conn_->ConnCallLock.Leave();
    }
    CallLocks(const CallLocks &) = delete;
    CallLocks &operator=(const CallLocks &) = delete;

private:
    ConnObj *conn_;
    bool serial_;
};

// Kinds 3 to 5: the busy rule under HANDLES, then the call under CALL (and SERIAL).
SQLRETURN CallOnConnection(const CallDescriptor &desc, SQLHANDLE handle, const CallArgs &args,
                           const CallHooks &hooks) {
    const int32_t kind = desc.kind;
    void *object;
    ConnObj *conn;
    bool threadSafe;
    {
        std::scoped_lock hold(HandlesLock);
        object = LookupObject(kind, handle);
        if (object == nullptr) return SQL_INVALID_HANDLE;
        conn = ConnectionOf(kind, object);
        if (conn == nullptr) return SQL_INVALID_HANDLE;
        // A set marker means another call on this connection is running. A repeat call on the same
        // statement or descriptor gets SQL_STILL_EXECUTING; for example, a call on statement B
        // while statement A runs gets kErrSequence on B instead.
        void *busy = conn->BusyMarker.load(std::memory_order_acquire);
        if (busy != nullptr) {
            if (kind != kKindDbc && busy == object) return SQL_STILL_EXECUTING;
            SetErrorCode(kind, object, kErrSequence);
            return SQL_ERROR;
        }
        // Setting the marker under HANDLES makes the check and the claim one step for concurrent
        // callers.
        conn->BusyMarker.store(object, std::memory_order_release);
        // The flag is read once per call and that reading decides both taking and
        // leaving SERIAL, even when the call itself decides the flag.
        threadSafe = ThreadSafeFlag() != 0;
    }

    SQLRETURN rc;
    try {
        // Diagnostics are cleared before the locks are taken, but inside the try, so a failure
        // still reports on the object.
        if (desc.clearDiag) ClearDiagnostics(kind, object);
        CallLocks locks(conn, threadSafe);
        // Only connection calls can free their object, so only they pass ConnFreed.
        rc = RunHandler(desc, object, args, hooks, kind == kKindDbc ? ConnFreed : nullptr);
    } catch (...) {
        // Only the lock set-up can get here; the handler did not run.
        SetErrorCode(kind, object, kErrMemory);
        rc = SQL_ERROR;
    }

    // After the record is freed the busy marker is not reset; the record itself is destroyed.
    if (kind == kKindDbc && conn->magic == kFreedMagic) {
        // The handler freed the connection; its CALL lock is left, so the record can go.
        ConnDestroyRecord(conn);
        return rc;
    }
    // Failover is checked only for calls that did not return SQL_SUCCESS, and only for those that
    // clear diagnostics.
    if (rc != SQL_SUCCESS && conn->failoverCallback != nullptr && desc.clearDiag)
        rc = FailoverNotify(conn, kind, rc);
    // The marker is cleared last, because FailoverNotify reads it to find the call's object and no
    // other call may start before that.
    conn->BusyMarker.store(nullptr, std::memory_order_release);
    return rc;
}

}  // namespace

// Application handles are 32-bit table handles carried in a pointer-sized value.
bool HandleFromApp(SQLHANDLE appHandle, Handle *out) {
    uintptr_t value = reinterpret_cast<uintptr_t>(appHandle);
    if (value > UINT32_MAX) return false;
    *out = static_cast<Handle>(value);
    return true;
}

SQLHANDLE HandleToApp(Handle handle) {
    return reinterpret_cast<SQLHANDLE>(static_cast<uintptr_t>(handle));
}

// These lookups take no lock; LookupObject requires HANDLES to be held.
EnvObj *EnvFromHandle(SQLHANDLE h) { return static_cast<EnvObj *>(LookupObject(kKindEnv, h)); }
ConnObj *ConnFromHandle(SQLHANDLE h) { return static_cast<ConnObj *>(LookupObject(kKindDbc, h)); }
StmtObj *StmtFromHandle(SQLHANDLE h) { return static_cast<StmtObj *>(LookupObject(kKindStmt, h)); }
DescObj *DescFromHandle(SQLHANDLE h) { return static_cast<DescObj *>(LookupObject(kKindDesc, h)); }

SQLRETURN CallODBC(const CallDescriptor &desc, SQLHANDLE handle,
                   std::initializer_list<CallArg> list) noexcept {
    return CallODBCEx(desc, handle, list, CallHooks{});
}

void CallSetError(int32_t kind, void *object, int code) {
    if (object != nullptr) SetErrorCode(kind, object, code);
}

SQLRETURN CallODBCEx(const CallDescriptor &desc, SQLHANDLE handle,
                     std::initializer_list<CallArg> list, const CallHooks &hooks) noexcept {
    // Before HandlesInit succeeds, calls fail without tracing or touching any handle.
    if (!gReady.load(std::memory_order_acquire)) return SQL_ERROR;
    const CallArgs args(list.begin(), list.size());
    const bool tracing = TraceOn();
    SQLRETURN rc;
    // A kind out of range or mismatched arguments fails the call as an internal error, and no
    // handler runs.
    if (desc.kind < kKindNone || desc.kind > kKindDesc || !ArgumentsMatch(desc, args)) {
        if (tracing) TraceLog("CallODBC: internal error");
        rc = SQL_ERROR;
    } else {
        if (tracing) TraceEntry(desc, handle, args);
        try {
            if (desc.kind == kKindNone || desc.kind == kKindEnv)
                rc = CallUnderHandles(desc, handle, args, hooks);
            else
                rc = CallOnConnection(desc, handle, args, hooks);
        } catch (...) {
            // Only a failing lock could get here: nothing was changed.
            rc = SQL_ERROR;
        }
    }
    // The exit line is traced on every path, the internal error included.
    if (tracing)
        TraceLog("[%lX] SQL%s: returning SQL_%s", proc_thread_id(), desc.name, ReturnName(rc));
    return rc;
}

int HandlesInit() {
    // A repeated call after success does nothing.
    if (gReady.load(std::memory_order_acquire)) return 0;
    if (gFailInit.load()) return -1;
    HandleTable *const tables[] = {&EnvHandles, &ConnHandles, &StmtHandles, &DescHandles};
    const int32_t tags[] = {kEnvTableTag, kConnTableTag, kStmtTableTag, kDescTableTag};
    for (int i = 0; i < 4; ++i) {
        // If one table fails, the tables already built are destroyed, and gReady stays false.
        if (HandleTableInit(tables[i], tags[i]) != 0) {
            for (int j = 0; j < i; ++j) HandleTableDestroy(tables[j]);
            return -1;
        }
    }
    // Table locks are set up only once all four tables exist.
    for (HandleTable *table : tables) HandleTableInitLock(table);
    gReady.store(true, std::memory_order_release);
    return 0;
}

int HandlesTerm() {
    if (!gReady.load(std::memory_order_acquire)) return 0;
    {
        std::scoped_lock hold(HandlesLock);
        // Environments are freed from the head while none of their connections is busy. The first
        // environment with a busy connection stops the loop, and the rest stay.
        while (EnvObj *env = EnvListHead) {
            bool busy = false;
            for (ConnObj *conn = env->firstConn; conn != nullptr; conn = conn->next)
                if (conn->BusyMarker.load(std::memory_order_acquire) != nullptr) busy = true;
            if (busy) break;
            EnvCloseAll(env);
            // The loop also stops if EnvFree fails or leaves the same environment at the head.
            if (EnvFree(env) != 0 || EnvListHead == env) break;  // never loop on a stuck list
        }
        // gReady is cleared while HANDLES is held, and the tables are destroyed after it is
        // released.
        gReady.store(false, std::memory_order_release);
    }
    HandleTableDestroy(&StmtHandles);
    HandleTableDestroy(&ConnHandles);
    HandleTableDestroy(&EnvHandles);
    HandleTableDestroy(&DescHandles);
    return 0;
}

bool DispatcherReady() { return gReady.load(std::memory_order_acquire); }

void SetThreadSafeFlag(const BackendIface *iface) {
    if (iface == nullptr) return;
    // exchange makes exactly one caller the winner, and later interfaces are ignored. The stored
    // value is the masked flag bit, so any nonzero value means thread-safe.
    if (gThreadSafeDecided.exchange(true)) return;
    gThreadSafe.store(iface->flags & kBackendThreadSafe, std::memory_order_release);
}

int ThreadSafeFlag() { return gThreadSafe.load(std::memory_order_acquire); }

void ConnDestroyRecord(ConnObj *conn) { delete conn; }

// The first node with either phrase decides. Nodes without text are skipped.
int FailoverMessageCode(const ErrorNode *list) {
    for (const ErrorNode *node = list; node != nullptr; node = node->next) {
        if (node->text == nullptr) continue;
        if (strstr(node->text, "Failover completed.") != nullptr) return kErrFailoverDone;
        if (strstr(node->text, "Failover aborted.") != nullptr) return kErrFailoverAborted;
    }
    return 0;
}

SQLRETURN FailoverNotify(ConnObj *conn, int kind, SQLRETURN rc) {
    if (conn == nullptr || conn->failoverCallback == nullptr) return rc;
    int code;
    const ErrorNode *list;
    // For statement and descriptor calls the diagnostics are read from the object in the busy
    // marker, which is still the call's object.
    void *busy = conn->BusyMarker.load(std::memory_order_acquire);
    switch (kind) {
        case kKindDbc:
            code = static_cast<int>(conn->errorCode);
            list = conn->errorList;
            break;
        case kKindStmt:
            if (busy == nullptr) return rc;
            code = static_cast<StmtObj *>(busy)->errorCode;
            list = static_cast<StmtObj *>(busy)->errorList;
            break;
        case kKindDesc:
            if (busy == nullptr) return rc;
            code = static_cast<int>(static_cast<DescObj *>(busy)->errorCode);
            list = static_cast<DescObj *>(busy)->errorList;
            break;
        default:
            return rc;
    }
    constexpr int kEventCompleted = 16;
    constexpr int kEventAborted = 17;
    int event = 0;
    SQLRETURN result = rc;
    // The error code takes precedence, and message text is scanned only when there are at least
    // two messages. For example, an error code of kErrFailoverDone gives event 16 and
    // SQL_SUCCESS_WITH_INFO, while the text "Failover completed." alone gives event 16 but
    // SQL_ERROR.
    if (code == kErrFailoverDone) {
        event = kEventCompleted;
        result = SQL_SUCCESS_WITH_INFO;
    } else if (code == kErrFailoverAborted) {
        event = kEventAborted;
        result = SQL_ERROR;
    } else if (ErrorListCount(list) >= 2) {
        int fromText = FailoverMessageCode(list);
        if (fromText == kErrFailoverDone) event = kEventCompleted, result = SQL_ERROR;
        else if (fromText == kErrFailoverAborted) event = kEventAborted, result = SQL_ERROR;
    }
    // The callback runs only when an event was found, and it gets the event, the stored context
    // and 0.
    if (event != 0) conn->failoverCallback(event, conn->failoverContext, 0);
    return result;
}

// Clears the once-only decision, so a later SetThreadSafeFlag call decides again.
void TEST_ResetThreadSafeFlag() {
    gThreadSafe.store(0);
    gThreadSafeDecided.store(false);
}

void TEST_FailHandlesInit(bool fail) { gFailInit.store(fail); }
