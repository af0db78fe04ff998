// Closing a connection: its statements, its back-end session, its descriptors and settings.
#include <sql.h>

#include <new>
#include <string>

#include "dtc/dtc_services.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "util/error_code.h"
#include "util/error_table.h"
#include "util/utalloc.h"

// A flag property of the back-end connection (kPropTxnHoldsWork, kPropTxnOwnBlock);
// false when the back-end does not answer it.
static bool BackendFlag(ConnObj *conn, uint32_t property) {
    int32_t value = 0;
    uint16_t len = 0;
    return conn->backendIface.ops->DRV_GetInfo(conn->backendConn, property, &value, sizeof value, &len) == 0 &&
           value != 0;
}

// The warning of a disconnect that ended a block the application opened itself.
static void PostOwnBlockRolledBack(ConnObj *conn) {
    try {
        const std::string text = std::string("[Driver]The transaction block the application opened (BEGIN) was "
                                             "rolled back: the session ended before it was committed[SQLSTATE:") +
                                 ErrorSqlState(kErrGeneralWarning) + "]";
        ConnPostError(conn, text.c_str(), 0);
    } catch (const std::bad_alloc &) {
        // As for every message: lost rather than fail the disconnect.
    }
}

// Ends the back-end session of a connected connection, its statements first.
// Returns 0, or a driver error code with the connection left connected
// (kErrTransactionState while manual-commit mode's transaction is open).  A block the
// application opened itself in autocommit mode ends with the session (rolled back),
// and a warning on the connection says so.  With `final`
// the connection is going whatever happens: a distributed transaction that still
// holds it or a refused disconnect is reported, but the back-end session and
// environment are released all the same, so that nothing of the back-end outlives the
// connection.
static int CloseSession(ConnObj *conn, bool final) {
    // A disconnect never drops the work of manual-commit mode's transaction: the
    // application ends it first (SQLEndTran), and until then the connection, its
    // statements and the transaction stay as they are.
    if (!final && BackendFlag(conn, kPropTxnHoldsWork)) return kErrTransactionState;
    const bool ownBlock = BackendFlag(conn, kPropTxnOwnBlock);
    while (StmtObj *stmt = conn->firstStmt) {
        StmtClose(stmt);
        StmtFree(stmt);  // unlinks it from the connection
    }
    int failure = 0;
    if (conn->dtcDispenser != nullptr) {
        const int left = DtcDispenserRelease(conn->dtcDispenser);
        conn->dtcDispenser = nullptr;
        if (left > 0) {
            if (!final) return kErrTransactionState;
            failure = kErrTransactionState;
        }
    }
    const BackendOps *ops = conn->backendIface.ops;
    const int rc = ops->DRV_Disconnect(conn->backendConn);
    if (rc != 0) {
        ConnGetErrors(conn, nullptr);
        if (!final) return rc;
        if (failure == 0) failure = rc;
    }
    ops->DRV_FreeEnv(conn->backendServer);
    conn->state = kConnAllocated;
    conn->backendServer = 0;
    conn->backendConn = 0;
    if (ownBlock) PostOwnBlockRolledBack(conn);
    return failure;
}

// What every close does after the session, in any state.
static void CloseSettings(ConnObj *conn) {
    s_free(conn->translateLib);
    conn->translateLib = nullptr;
    if (conn->opTable.type == kOpTableSqlTypes) conn->opTable.type = kOpTableNone;
    DescFreeConnDescs(conn);
    ConnResetSettings(conn);
}

int ConnClose(ConnObj *conn) {
    if (conn->state == kConnConnected) {
        const int rc = CloseSession(conn, false);
        if (rc != 0) return rc;
    }
    CloseSettings(conn);
    return 0;
}

int ConnCloseFinal(ConnObj *conn) {
    const int rc = conn->state == kConnConnected ? CloseSession(conn, true) : 0;
    CloseSettings(conn);
    return rc;
}
