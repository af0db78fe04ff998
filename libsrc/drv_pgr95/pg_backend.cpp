// The PostgreSQL back-end's operations table and its initialisation: which operation
// serves each slot, and the hand-over of the table to the cursor layer.
#include "drv_pgr95/backend_iface.h"

#include "drv_pgr95/pg_catalog.h"
#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_exec.h"
#include "drv_pgr95/pg_info.h"
#include "drv_pgr95/pg_native_sql.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_txn.h"
#include "util/error_code.h"

namespace {

// Slots 14, 36 to 42, 44 to 50, 52 and 54 to 65 are empty in this back-end: the cursor
// layer serves the scrolling, positioned and composite operations itself, and the
// PostgreSQL back-end offers no XA operations.
constexpr BackendOps kPgOps = {
    .DRV_GetInfo = DRV_GetInfo,
    .DRV_SetOption = DRV_SetOption,
    .DRV_GetErrors = DRV_GetErrors,
    .DRV_AllocEnv = DRV_AllocEnv,
    .DRV_FreeEnv = DRV_FreeEnv,
    .DRV_Connect = DRV_Connect,
    .DRV_Disconnect = DRV_Disconnect,
    .DRV_AllocStmt = DRV_AllocStmt,
    .DRV_FreeStmt = DRV_FreeStmt,
    .DRV_GetCursorName = DRV_GetCursorName,
    .DRV_SetCursorName = DRV_SetCursorName,
    .DRV_Prepare = DRV_Prepare,
    .DRV_SetParams = DRV_SetParams,
    .DRV_Execute = DRV_Execute,
    .reserved14 = nullptr,
    .DRV_DescribeCols = DRV_DescribeCols,
    .DRV_DescribeParams = DRV_DescribeParams,
    .DRV_NativeSql = DRV_NativeSql,
    .DRV_SetParamDescs = DRV_SetParamDescs,
    .DRV_Fetch = DRV_Fetch,
    .DRV_CloseCursor = DRV_CloseCursor,
    .DRV_Commit = DRV_Commit,
    .DRV_Rollback = DRV_Rollback,
    .DRV_GetOpTable = DRV_GetOpTable,
    .DRV_MoreResults = DRV_MoreResults,
    .DRV_DDColumnPrivileges = DRV_DDColumnPrivileges,
    .DRV_DDColumns = DRV_DDColumns,
    .DRV_DDForeignKeys = DRV_DDForeignKeys,
    .DRV_DDPrimaryKeys = DRV_DDPrimaryKeys,
    .DRV_DDProcedureColumns = DRV_DDProcedureColumns,
    .DRV_DDProcedures = DRV_DDProcedures,
    .DRV_DDSpecialColumns = DRV_DDSpecialColumns,
    .DRV_DDStatistics = DRV_DDStatistics,
    .DRV_DDTablePrivileges = DRV_DDTablePrivileges,
    .DRV_DDTables = DRV_DDTables,
    .DRV_DDTypeInfo = DRV_DDTypeInfo,
    .DRV_ExtendedFetch = nullptr,
    .DRV_SetPos = nullptr,
    .DRV_ParamData = nullptr,
    .DRV_PutData = nullptr,
    .DRV_GetLongData = nullptr,
    .DRV_FetchScroll = nullptr,
    .DRV_BulkOperations = nullptr,
    .DRV_ExecDirect = DRV_ExecDirect,
    .DRV_ExecDirectDescribe = nullptr,
    .DRV_OpenCursor = nullptr,
    .DRV_DescribeRowLayout = nullptr,
    .DRV_FetchToBuffer = nullptr,
    .DRV_GetCachedData = nullptr,
    .DRV_ExecBatch = nullptr,
    .reserved50 = nullptr,
    .DRV_DescribeColAttrs = DRV_DescribeColAttrs,
    .DRV_ExecDirectDescribeEx = nullptr,
    .DRV_Cancel = DRV_Cancel,
    .DRV_ExecDirectNamed = nullptr,
    .DRV_XaClose = nullptr,
    .DRV_XaCommit = nullptr,
    .DRV_XaComplete = nullptr,
    .DRV_XaEnd = nullptr,
    .DRV_XaForget = nullptr,
    .DRV_XaOpen = nullptr,
    .DRV_XaPrepare = nullptr,
    .DRV_XaRecover = nullptr,
    .DRV_XaRollback = nullptr,
    .DRV_XaStart = nullptr,
    .DRV_SetParamNames = nullptr,
};

}  // namespace

// Returns the back-end's own static table, not the cursor layer's copy that PgBackendInit
// installs. It stays valid for the whole process.
const BackendOps *PgBackendOps() { return &kPgOps; }

int PgBackendInit(BackendIface *iface) {
    // A null record is rejected and nothing is installed.
    if (iface == nullptr) return kErrArgumentValue;
    // This must be set before SC_InstallOps runs, because that call copies the table this pointer
    // names. Once it returns, `iface->ops` points at the cursor layer's process-wide copy, not at
    // kPgOps.
    iface->ops = &kPgOps;
    // Overwrites any earlier flags. kBackendCallerFrees is not set, so the parameter and row
    // buffers handed to the slots become the callee's.
    iface->flags = kBackendThreadSafe;
    // SC_InstallOps returns `iface` and cannot fail, so its result is ignored.
    SC_InstallOps(iface);
    // Any non-null record ends in success.
    return kErrNone;
}
