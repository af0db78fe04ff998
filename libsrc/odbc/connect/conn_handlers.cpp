// Handlers of SQLDisconnect, SQLTransact and SQLEndTran on connections and
// environments.
#include <sql.h>

#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/env_obj.h"
#include "platform/trace.h"
#include "util/error_code.h"

// Commits or rolls back the connection's transaction.  Returns SQL_SUCCESS, or
// SQL_ERROR with the error code set: kErrNotConnected when not connected,
// kErrTransactionOp for another type, the back-end's code with its messages otherwise.
static SQLRETURN ConnTransact(ConnObj *conn, uint16_t type) {
    if (TraceOn()) TraceLog("%s", type == SQL_COMMIT ? "[Commit]" : "[Rollback]");
    if (conn->state != kConnConnected) return Fail(conn, kErrNotConnected);
    const BackendOps *ops = conn->backendIface.ops;
    int rc;
    if (type == SQL_COMMIT) {
        rc = ops->DRV_Commit(conn->backendConn);
    } else if (type == SQL_ROLLBACK) {
        rc = ops->DRV_Rollback(conn->backendConn);
    } else {
        return Fail(conn, kErrTransactionOp);
    }
    CallSetError(conn, rc);
    if (rc != 0) {
        ConnGetErrors(conn, nullptr);
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

SQLRETURN Disconnect(ConnObj *dbc) {
    if (dbc->state != kConnConnected) return Fail(dbc, kErrNotConnected);
    const int rc = ConnClose(dbc);
    if (rc != 0) return Fail(dbc, rc);
    // Its messages are warnings (a block of the application's that ended with it).
    return HandleErrorCount(dbc) > 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN TransactDbc(ConnObj *dbc, SQLUSMALLINT fType) { return ConnTransact(dbc, fType); }

SQLRETURN TransactEnv(EnvObj *env, SQLUSMALLINT fType) {
    if (fType != SQL_COMMIT && fType != SQL_ROLLBACK) return Fail(env, kErrTransactionOp);
    for (ConnObj *conn = env->firstConn; conn != nullptr; conn = conn->next) {
        if (conn->BusyMarker.load() != nullptr) return Fail(env, kErrSequence);
    }
    SQLRETURN result = SQL_SUCCESS;
    for (ConnObj *conn = env->firstConn; conn != nullptr; conn = conn->next) {
        // Only connected connections take part: an environment-wide commit ends the
        // transactions that exist, and an idle connection has none to end.
        if (conn->state != kConnConnected) continue;
        const uint32_t saved = conn->errorCode;
        CallSetError(conn, 0);
        if (ConnTransact(conn, fType) == SQL_ERROR) {
            CallSetError(env, conn->errorCode);
            result = SQL_ERROR;
        }
        CallSetError(conn, saved);
    }
    return result;
}
