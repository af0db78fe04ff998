// Handlers of SQLDisconnect, SQLTransact and SQLEndTran on connections and
// environments.
#include <sql.h>

#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/env_obj.h"
#include "util/error_code.h"

SQLRETURN Disconnect(ConnObj *dbc) {
    if (dbc->state != kConnConnected) {
        dbc->errorCode = kErrNotConnected;
        return SQL_ERROR;
    }
    const int rc = ConnClose(dbc);
    if (rc != 0) {
        dbc->errorCode = static_cast<uint32_t>(rc);
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

SQLRETURN TransactDbc(ConnObj *dbc, SQLUSMALLINT fType) { return ConnTransact(dbc, fType); }

SQLRETURN TransactEnv(EnvObj *env, SQLUSMALLINT fType) {
    if (fType != SQL_COMMIT && fType != SQL_ROLLBACK) {
        env->errorCode = kErrTransactionOp;
        return SQL_ERROR;
    }
    for (ConnObj *conn = env->firstConn; conn != nullptr; conn = conn->next) {
        if (conn->BusyMarker.load() != nullptr) {
            env->errorCode = kErrSequence;
            return SQL_ERROR;
        }
    }
    SQLRETURN result = SQL_SUCCESS;
    for (ConnObj *conn = env->firstConn; conn != nullptr; conn = conn->next) {
        // Only connected connections take part: an environment-wide commit ends the
        // transactions that exist, and an idle connection has none to end.
        if (conn->state != kConnConnected) continue;
        const uint32_t saved = conn->errorCode;
        conn->errorCode = 0;
        if (ConnTransact(conn, fType) == SQL_ERROR) {
            env->errorCode = conn->errorCode;
            result = SQL_ERROR;
        }
        conn->errorCode = saved;
    }
    return result;
}
