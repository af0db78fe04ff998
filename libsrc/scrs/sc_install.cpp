// Installation of the cursor layer: the process-wide copy of the back-end's operations
// table with the slots the layer serves itself, the saved base interface, and the
// layer's three process-wide locks.
#include <mutex>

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

// The 37 slots the layer replaces; every other slot stays the back-end's own, and the
// empty ones (14, 38 to 40, 50, 55 to 64) stay empty.
void ReplaceSlots(BackendOps &ops) {
    ops.DRV_GetInfo = scs_p_GetInfo;
    ops.DRV_Connect = scs_p_Connect;
    ops.DRV_Disconnect = scs_p_Disconnect;
    ops.DRV_AllocStmt = scs_p_AllocStmt;
    ops.DRV_FreeStmt = scs_p_FreeStmt;
    ops.DRV_Prepare = scs_p_Prepare;
    ops.DRV_SetParams = scs_p_SetParams;
    ops.DRV_Execute = scs_p_Execute;
    ops.DRV_SetParamDescs = scs_p_SetParamDescs;
    ops.DRV_Fetch = scs_p_Fetch;
    ops.DRV_CloseCursor = scs_p_CloseCursor;
    ops.DRV_MoreResults = scs_p_MoreResults;
    ops.DRV_DDColumnPrivileges = scs_p_DDColumnPrivileges;
    ops.DRV_DDColumns = scs_p_DDColumns;
    ops.DRV_DDForeignKeys = scs_p_DDForeignKeys;
    ops.DRV_DDPrimaryKeys = scs_p_DDPrimaryKeys;
    ops.DRV_DDProcedureColumns = scs_p_DDProcedureColumns;
    ops.DRV_DDProcedures = scs_p_DDProcedures;
    ops.DRV_DDSpecialColumns = scs_p_DDSpecialColumns;
    ops.DRV_DDStatistics = scs_p_DDStatistics;
    ops.DRV_DDTablePrivileges = scs_p_DDTablePrivileges;
    ops.DRV_DDTables = scs_p_DDTables;
    ops.DRV_DDTypeInfo = scs_p_DDTypeInfo;
    ops.DRV_ExtendedFetch = scs_p_ExtendedFetch;
    ops.DRV_SetPos = scs_p_SetPos;
    ops.DRV_FetchScroll = scs_p_FetchScroll;
    ops.DRV_BulkOperations = SC_BulkOperations;
    ops.DRV_ExecDirect = scs_p_ExecDirect;
    ops.DRV_ExecDirectDescribe = scs_p_ExecDirectDescribe;
    ops.DRV_OpenCursor = scs_p_OpenCursor;
    ops.DRV_DescribeRowLayout = scs_p_DescribeRowLayout;
    ops.DRV_FetchToBuffer = scs_p_FetchToBuffer;
    ops.DRV_GetCachedData = scs_p_GetCachedData;
    ops.DRV_ExecBatch = scs_p_ExecBatch;
    ops.DRV_ExecDirectDescribeEx = scs_p_ExecDirectDescribeEx;
    ops.DRV_ExecDirectNamed = scs_p_ExecDirectNamed;
    ops.DRV_SetParamNames = scs_p_SetParamNames;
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

void TEST_ScsReinstall(BackendIface *iface) { Install(iface, true); }
