// Installation of the cursor layer: the process-wide copy of the back-end's operations
// table with the slots the layer serves itself, the saved base interface, and the
// layer's three process-wide locks.
#include <mutex>
#include <new>

#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "platform/locks.h"
#include "scrs/sc_layer.h"

namespace {

// Written once under InstallLock, read without a lock afterwards (the library's
// attach installs before any call can arrive).
BackendOps CursorOps{};
BackendIface BaseIface{};
bool Installed = false;
std::mutex InstallLock;

// Constant-initialised and never destroyed: threads may still run at exit.
RecursiveMutex ParserMutex;
RecursiveMutex TreeTextLock;
RecursiveMutex CursorListsLock;

// A statement slot run within the query timeout of the statement it is called for:
// every statement the layer sends for that call (on the statement itself, on its
// auxiliary statements, the catalog's) shares the one limit, since they all wait on
// the connection's session, and a limit inside a running one never extends it.  The
// timeout is read at the call, so that one set between calls holds for the next.  A
// call that ran out of time fails with S1T00, whatever its statements answered.  A
// call that sends only the layer's own look-ups (a prepare, a catalog function, the
// fetches of the rows it reads on statements of its own included) waits no longer than
// the connection timeout when the statement has no query timeout.
template <auto Slot, PgCallBound Bound>
struct WithinTimeout;
template <typename... Args, int (*Slot)(BeHandle, Args...), PgCallBound Bound>
struct WithinTimeout<Slot, Bound> {
    static int Call(BeHandle stmt, Args... args) {
        PgStmtRec *rec = ScsStmtRec(stmt);
        if (rec == nullptr || rec->session == nullptr) return Slot(stmt, args...);
        PgStmtCall limited(rec, Bound);
        return limited.Finish(Slot(stmt, args...));
    }
};
template <auto Slot>
constexpr auto Limited = WithinTimeout<Slot, PgCallBound::kQueryOnly>::Call;
template <auto Slot>
constexpr auto OwnLimited = WithinTimeout<Slot, PgCallBound::kOrConnection>::Call;

// The 37 slots the layer replaces; every other slot stays the back-end's own, and the
// empty ones (14, 38 to 40, 50, 55 to 64) stay empty.  Each slot of a statement runs
// within the statement's query timeout.
void ReplaceSlots(BackendOps &ops) {
    ops.DRV_GetInfo = scs_p_GetInfo;
    ops.DRV_Connect = scs_p_Connect;
    ops.DRV_Disconnect = scs_p_Disconnect;
    ops.DRV_AllocStmt = scs_p_AllocStmt;
    ops.DRV_FreeStmt = scs_p_FreeStmt;
    ops.DRV_Prepare = OwnLimited<scs_p_Prepare>;
    ops.DRV_SetParams = Limited<scs_p_SetParams>;
    ops.DRV_Execute = Limited<scs_p_Execute>;
    ops.DRV_SetParamDescs = Limited<scs_p_SetParamDescs>;
    ops.DRV_Fetch = Limited<scs_p_Fetch>;
    ops.DRV_CloseCursor = Limited<scs_p_CloseCursor>;
    ops.DRV_MoreResults = Limited<scs_p_MoreResults>;
    ops.DRV_DDColumnPrivileges = OwnLimited<scs_p_DDColumnPrivileges>;
    ops.DRV_DDColumns = OwnLimited<scs_p_DDColumns>;
    ops.DRV_DDForeignKeys = OwnLimited<scs_p_DDForeignKeys>;
    ops.DRV_DDPrimaryKeys = OwnLimited<scs_p_DDPrimaryKeys>;
    ops.DRV_DDProcedureColumns = OwnLimited<scs_p_DDProcedureColumns>;
    ops.DRV_DDProcedures = OwnLimited<scs_p_DDProcedures>;
    ops.DRV_DDSpecialColumns = OwnLimited<scs_p_DDSpecialColumns>;
    ops.DRV_DDStatistics = OwnLimited<scs_p_DDStatistics>;
    ops.DRV_DDTablePrivileges = OwnLimited<scs_p_DDTablePrivileges>;
    ops.DRV_DDTables = OwnLimited<scs_p_DDTables>;
    ops.DRV_DDTypeInfo = OwnLimited<scs_p_DDTypeInfo>;
    ops.DRV_ExtendedFetch = Limited<scs_p_ExtendedFetch>;
    ops.DRV_SetPos = Limited<scs_p_SetPos>;
    ops.DRV_FetchScroll = Limited<scs_p_FetchScroll>;
    ops.DRV_BulkOperations = Limited<SC_BulkOperations>;
    ops.DRV_ExecDirect = Limited<scs_p_ExecDirect>;
    ops.DRV_ExecDirectDescribe = Limited<scs_p_ExecDirectDescribe>;
    ops.DRV_OpenCursor = scs_p_OpenCursor;
    ops.DRV_DescribeRowLayout = Limited<scs_p_DescribeRowLayout>;
    ops.DRV_FetchToBuffer = Limited<scs_p_FetchToBuffer>;
    ops.DRV_GetCachedData = Limited<scs_p_GetCachedData>;
    ops.DRV_ExecBatch = Limited<scs_p_ExecBatch>;
    ops.DRV_ExecDirectDescribeEx = Limited<scs_p_ExecDirectDescribeEx>;
    ops.DRV_ExecDirectNamed = Limited<scs_p_ExecDirectNamed>;
    ops.DRV_SetParamNames = Limited<scs_p_SetParamNames>;
}

}  // namespace

namespace {

BackendIface *Install(BackendIface *iface, bool anew) {
    if (iface == nullptr || iface->ops == nullptr) return iface;
    std::lock_guard<std::mutex> guard(InstallLock);
    if (!Installed || anew) {
        CursorOps = *iface->ops;
        BaseIface = *iface;
        ReplaceSlots(CursorOps);
        Installed = true;
    }
    iface->ops = &CursorOps;
    return iface;
}

}  // namespace

BackendIface *SC_InstallOps(BackendIface *iface) { return Install(iface, false); }

BackendIface *ScsBaseIface() { return Installed ? &BaseIface : nullptr; }
const BackendOps *ScsBase() { return Installed ? BaseIface.ops : nullptr; }
RecursiveMutex &ScsCursorListsLock() { return CursorListsLock; }
RecursiveMutex &ScsParserMutex() { return ParserMutex; }
RecursiveMutex &ScsTreeTextLock() { return TreeTextLock; }

void ScsForkPrepare() {
    InstallLock.lock();
    CursorListsLock.lock();
    ParserMutex.lock();
    TreeTextLock.lock();
}

void ScsForkParent() {
    TreeTextLock.unlock();
    ParserMutex.unlock();
    CursorListsLock.unlock();
    InstallLock.unlock();
}

void ScsForkChild() {
    TreeTextLock.ResetInChild();
    ParserMutex.ResetInChild();
    CursorListsLock.ResetInChild();
    new (&InstallLock) std::mutex();  // nothing to destroy
}

void TEST_ScsReinstall(BackendIface *iface) { Install(iface, true); }
