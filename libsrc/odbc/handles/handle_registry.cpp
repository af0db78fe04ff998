// The handle registry: tables, HANDLES, the environment list and the two flags.
#include "odbc/handles/handle_registry.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "drv_pgr95/backend_iface.h"
#include "dtc/xa_switch.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/conn_turn.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/obj_magic.h"
#include "odbc/handles/stmt_obj.h"

constinit ReadMostlyLock HandlesLock;
constinit HandleTable EnvHandles = {};
constinit HandleTable ConnHandles = {};
constinit HandleTable StmtHandles = {};
constinit HandleTable DescHandles = {};

constinit std::atomic<int> handles_detail::gThreadSafe{0};

constinit EnvObj *EnvListHead = nullptr;
constinit uint32_t EnvCounter = 0;

namespace {

constinit std::atomic<bool> gReady{false};
constinit std::atomic<bool> gThreadSafeDecided{false};
constinit std::atomic<bool> gFailInit{false};

// The XA switch's way from a driver connection handle to the connection's back-end.
bool FindXaTarget(SQLHANDLE driverHandle, XaTarget *target, bool *supportsXa) {
    ReadShare share(HandlesLock);
    ConnObj *found = ConnFromHandle(driverHandle);
    if (found == nullptr) return false;
    *target = XaTarget{&found->backendIface, found->backendConn, &found->ConnXaLock};
    *supportsXa = found->capXa != 0;
    return true;
}

}  // namespace

EnvObj *EnvFromHandle(SQLHANDLE h) { return static_cast<EnvObj *>(HandleLookup(kKindEnv, h)); }
ConnObj *ConnFromHandle(SQLHANDLE h) { return static_cast<ConnObj *>(HandleLookup(kKindDbc, h)); }
StmtObj *StmtFromHandle(SQLHANDLE h) { return static_cast<StmtObj *>(HandleLookup(kKindStmt, h)); }
DescObj *DescFromHandle(SQLHANDLE h) { return static_cast<DescObj *>(HandleLookup(kKindDesc, h)); }

// An add needs no part of HANDLES: nobody can have found the object before its handle
// is out, and the table's own lock orders the adds.
int HandleRegister(HandleTable *table, HandleHeader *object) {
    Handle handle = 0;
    const int rc = HandleTableAdd(table, &handle, object);
    object->handle = handle;
    return rc;
}

namespace {

HandleTable *const kCallTables[] = {&EnvHandles, &ConnHandles, &StmtHandles, &DescHandles};

}  // namespace

void HandlesRetire(std::initializer_list<RetiredHandle> retiring) {
    {
        ChangeHold hold(HandlesLock);
        // Each table's lock is taken once for all of its objects (it is recursive: the
        // removes inside take it again at no cost), which other threads' adds wait for.
        for (HandleTable *table : kCallTables) {
            std::optional<HandleTableGuard> guard;
            for (const RetiredHandle &r : retiring) {
                if (r.table != table || r.object == nullptr) continue;
                if (!guard) guard.emplace(table);
                if (r.object->handle != 0) HandleTableRemove(table, static_cast<Handle>(r.object->handle));
            }
        }
    }
    HandlesLock.WaitForReaders();
    // Only now: a call that found an object before it left its table reads its magic.
    for (const RetiredHandle &r : retiring)
        if (r.object != nullptr) r.object->magic = kFreedMagic;
}

void HandlesForkPrepare() {
    HandlesLock.lock();
    for (HandleTable *table : kCallTables) HandleTableLock(table);
}

void HandlesForkParent() {
    for (HandleTable *table : kCallTables) HandleTableUnlock(table);
    HandlesLock.unlock();
}

// An environment holds no session: it stays the child's, with none of the parent's
// connections in its list, so that the child connects anew on it (a driver manager keeps
// one driver environment for all the connections of its own environment, which a
// library such as pyodbc keeps for the whole process).
void HandlesForkChild() {
    for (HandleTable *table : kCallTables) {
        HandleTableResetLockInChild(table);
        if (table == &EnvHandles || table->slots == nullptr) continue;
        for (uint32_t i = 0; i < table->slot_count; ++i) {
            if (table->slots[i].tag.load(std::memory_order_relaxed) == 0) continue;
            if (auto *object = static_cast<HandleHeader *>(table->slots[i].object.load(std::memory_order_relaxed)))
                object->magic = kInheritedMagic;
        }
    }
    for (EnvObj *env = EnvListHead; env != nullptr; env = env->next) env->firstConn = nullptr;
    HandlesLock.ResetInChild();
}

int HandlesInit() {
    if (gReady.load(std::memory_order_acquire)) return 0;
    if (gFailInit.load()) return -1;
    const int32_t tags[] = {kEnvTableTag, kConnTableTag, kStmtTableTag, kDescTableTag};
    for (int i = 0; i < 4; ++i) {
        if (HandleTableInit(kCallTables[i], tags[i]) != 0) {
            for (int j = 0; j < i; ++j) HandleTableDestroy(kCallTables[j]);
            return -1;
        }
    }
    for (HandleTable *table : kCallTables) HandleTableInitLock(table);
    XaSetConnFinder(FindXaTarget);
    gReady.store(true, std::memory_order_release);
    return 0;
}

int HandlesTerm() {
    if (!gReady.load(std::memory_order_acquire)) return 0;
    {
        std::scoped_lock hold(HandlesLock);
        while (EnvObj *env = EnvListHead) {
            bool busy = false;
            for (ConnObj *conn = env->firstConn; conn != nullptr; conn = conn->next)
                if (ConnInUse(conn)) busy = true;
            if (busy) break;
            EnvCloseAll(env);
            if (EnvFree(env) != 0 || EnvListHead == env) break;  // never loop on a stuck list
        }
        gReady.store(false, std::memory_order_release);
    }
    HandleTableDestroy(&StmtHandles);
    HandleTableDestroy(&ConnHandles);
    HandleTableDestroy(&EnvHandles);
    HandleTableDestroy(&DescHandles);
    return 0;
}

bool DispatcherReady() { return gReady.load(std::memory_order_acquire); }

void ConnDestroyRecord(ConnObj *conn) { delete conn; }

void SetThreadSafeFlag(const BackendIface *iface) {
    if (iface == nullptr) return;
    if (gThreadSafeDecided.exchange(true)) return;
    handles_detail::gThreadSafe.store(iface->flags & kBackendThreadSafe, std::memory_order_release);
}

void TEST_ResetThreadSafeFlag() {
    handles_detail::gThreadSafe.store(0);
    gThreadSafeDecided.store(false);
}

void TEST_FailHandlesInit(bool fail) { gFailInit.store(fail); }
