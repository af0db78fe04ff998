// Closing a connection and ending its transaction: ConnClose and ConnTransact.
#include <sql.h>

#include "dtc/dtc_services.h"
#include "odbc/conn_obj.h"
#include "odbc/desc_obj.h"
#include "odbc/error_table.h"
#include "odbc/stmt_obj.h"
#include "odbc/trace.h"
#include "util/utalloc.h"

// Ends the back-end session of a connected connection, its statements first.
// Returns 0, or a driver error code with the connection left connected.
static int CloseSession(ConnObj *conn) {
    // StmtFree unlinks the statement, so firstStmt moves to the next one on each pass; the loop
    // ends when the list is empty.
    while (StmtObj *stmt = conn->firstStmt) {
        StmtClose(stmt);
        StmtFree(stmt);  // unlinks it from the connection
    }
    if (conn->dtcDispenser != nullptr) {
        const int left = DtcDispenserRelease(conn->dtcDispenser);
        conn->dtcDispenser = nullptr;
        // By this point the statements are freed and the dispenser is gone, even though the
        // connection stays connected.
        if (left > 0) return kErrTransactionState;
    }
    const BackendOps *ops = conn->backendIface.ops;
    const int rc = ops->DRV_Disconnect(conn->backendConn);
    if (rc != 0) {
        ConnGetErrors(conn, nullptr);
        // The state is unchanged, so ConnClose returns here without releasing anything else.
        return rc;
    }
    ops->DRV_FreeEnv(conn->backendServer);
    conn->state = kConnAllocated;
    conn->backendServer = 0;
    conn->backendConn = 0;
    return 0;
}

// An allocated connection goes straight to the cleanup. A connected one is cleaned up only once
// its session has closed with 0.
int ConnClose(ConnObj *conn) {
    if (conn->state == kConnConnected) {
        const int rc = CloseSession(conn);
        if (rc != 0) return rc;
    }
    s_free(conn->translateLib);
    conn->translateLib = nullptr;
    // Only an operation table of type kOpTableSqlTypes is reset; any other type is kept.
    if (conn->opTable.type == kOpTableSqlTypes) conn->opTable.type = kOpTableNone;
    DescFreeConnDescs(conn);
    ConnResetSettings(conn);
    return 0;
}

SQLRETURN ConnTransact(ConnObj *conn, uint16_t type) {
    if (TraceOn()) TraceLog("%s", type == SQL_COMMIT ? "[Commit]" : "[Rollback]");
    if (conn->state != kConnConnected) {
        conn->errorCode = kErrNotConnected;
        return SQL_ERROR;
    }
    const BackendOps *ops = conn->backendIface.ops;
    int rc;
    if (type == SQL_COMMIT) {
        rc = ops->DRV_Commit(conn->backendConn);
    } else if (type == SQL_ROLLBACK) {
        rc = ops->DRV_Rollback(conn->backendConn);
    } else {
        conn->errorCode = kErrTransactionOp;
        return SQL_ERROR;
    }
    // The back-end's code is stored even on success, so a commit or rollback returning 0 clears
    // the connection's earlier code.
    conn->errorCode = static_cast<uint32_t>(rc);
    if (rc != 0) {
        ConnGetErrors(conn, nullptr);
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}
