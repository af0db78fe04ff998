// Handlers that create and destroy handles: SQLAllocEnv, SQLAllocConnect,
// SQLAllocStmt, SQLAllocHandle, SQLFreeEnv, SQLFreeConnect, SQLFreeHandle and
// SQLFreeStmt.  Each makes or releases an object and registers it in, or removes it
// from, the handle table of its kind; the application receives the table's 32-bit
// handle widened to a pointer-sized handle.
#include <sql.h>
#include <sqlext.h>

#include <mutex>

#include "odbc/descriptors/desc_write.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/conn_turn.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "util/error_code.h"

// Registers `object` in `table`, stores its handle in it and hands the handle out. When
// the table refuses (kErrMemory, or kErrHandleLimit when full) `undo` releases the
// half-made object, the code is left on the parent when there is one, and the
// result is SQL_ERROR.
template <class T, class Undo>
static SQLRETURN Publish(HandleTable *table, T *object, SQLHANDLE *output, HandleHeader *parent,
                         Undo undo) {
    const int rc = HandleRegister(table, object);
    if (rc != 0) {
        undo(object);
        CallSetError(parent, rc);
        return SQL_ERROR;
    }
    *output = HandleToApp(static_cast<Handle>(object->handle));
    return SQL_SUCCESS;
}

// Environments (no handle; HANDLES held by the dispatcher).  A null output pointer
// is refused without a write: there is no handle to carry a diagnostic.
static SQLRETURN NewEnvironment(SQLHANDLE *output, uint32_t odbcVersion) {
    if (output == nullptr) return SQL_ERROR;
    *output = SQL_NULL_HANDLE;
    EnvObj *env = EnvrOpen();
    if (env == nullptr) return SQL_ERROR;
    if (odbcVersion != 0) env->odbcVersion = odbcVersion;
    EnvActivate(env);
    return Publish(&EnvHandles, env, output, nullptr, [](EnvObj *e) { EnvFree(e); });
}

SQLRETURN AllocEnv(SQLHENV *phenv) { return NewEnvironment(phenv, 0); }

SQLRETURN AllocHandleEnv(SQLHANDLE *output) { return NewEnvironment(output, SQL_OV_ODBC3); }

// Connections (environment calls; HANDLES held by the dispatcher).
static SQLRETURN NewConnection(EnvObj *env, SQLHANDLE *output) {
    if (output == nullptr) return Fail(env, kErrArgumentValue);
    *output = SQL_NULL_HANDLE;
    ConnObj *conn = ConnAlloc(env);
    if (conn == nullptr) return SQL_ERROR;
    return Publish(&ConnHandles, conn, output, env, [](ConnObj *c) {
        ConnFree(c);
        ConnDestroyRecord(c);
    });
}

SQLRETURN AllocConnect(EnvObj *env, SQLHDBC *phdbc) { return NewConnection(env, phdbc); }

SQLRETURN AllocHandleDbc(EnvObj *env, SQLHANDLE *output) { return NewConnection(env, output); }

// The first two steps shared by statements and descriptors: a usable output pointer
// (zeroed) and a connected connection.  Returns false with the error on the
// connection.
static bool ReadyForChild(ConnObj *dbc, SQLHANDLE *output) {
    if (output == nullptr) {
        CallSetError(dbc, kErrArgumentValue);
        return false;
    }
    *output = SQL_NULL_HANDLE;
    if (dbc->state != kConnConnected) {
        CallSetError(dbc, kErrNotConnected);
        return false;
    }
    return true;
}

static SQLRETURN NewStatement(ConnObj *dbc, SQLHANDLE *output) {
    if (!ReadyForChild(dbc, output)) return SQL_ERROR;
    StmtObj *stmt = StmtAlloc(dbc);
    if (stmt == nullptr) return SQL_ERROR;
    ConnApplyStmtDefaults(dbc, stmt);
    return Publish(&StmtHandles, stmt, output, dbc, StmtFree);
}

SQLRETURN AllocStmt(ConnObj *dbc, SQLHSTMT *phstmt) { return NewStatement(dbc, phstmt); }

SQLRETURN AllocHandleStmt(ConnObj *dbc, SQLHANDLE *output) { return NewStatement(dbc, output); }

SQLRETURN AllocHandleDesc(ConnObj *dbc, SQLHANDLE *output) {
    if (!ReadyForChild(dbc, output)) return SQL_ERROR;
    DescObj *desc = DescAlloc(kDescTypeUser, kDescAllocUser, nullptr, dbc);
    if (desc == nullptr) return SQL_ERROR;
    return Publish(&DescHandles, desc, output, dbc, DescFree);
}

// Environment release (HANDLES held by the dispatcher, so no call can find any of its
// connections meanwhile).  A connection that a call runs on or waits for is not freed
// under it: S1010.
static SQLRETURN ReleaseEnvironment(EnvObj *env) {
    for (ConnObj *conn = env->firstConn; conn != nullptr; conn = conn->next) {
        if (ConnInUse(conn)) return Fail(env, kErrSequence);
    }
    EnvCloseAll(env);
    const int rc = EnvFree(env);
    if (rc != 0) return Fail(env, rc);
    return SQL_SUCCESS;
}

SQLRETURN FreeEnv(EnvObj *env) { return ReleaseEnvironment(env); }

SQLRETURN FreeHandleEnv(EnvObj *env) { return ReleaseEnvironment(env); }

// Connection release: inside the connection's CALL lock; HANDLES only around the
// unlinking.  The dispatcher releases the record once it has left CALL.
static SQLRETURN ReleaseConnection(ConnObj *dbc) {
    const int rc = ConnClose(dbc);
    if (rc != 0) return Fail(dbc, rc);
    std::scoped_lock lock(HandlesLock);
    ConnFree(dbc);
    return SQL_SUCCESS;
}

SQLRETURN FreeConnect(ConnObj *dbc) { return ReleaseConnection(dbc); }

SQLRETURN FreeHandleDbc(ConnObj *dbc) { return ReleaseConnection(dbc); }

SQLRETURN FreeHandleStmt(StmtObj *stmt) {
    StmtClose(stmt);
    StmtFree(stmt);
    return SQL_SUCCESS;
}

SQLRETURN FreeHandleDesc(DescObj *desc) {
    if (desc->allocType == kDescAllocAuto) return Fail(desc, kErrImplicitDesc);
    DescDetachStatements(desc);
    DescFree(desc);
    return SQL_SUCCESS;
}

SQLRETURN FreeStmt(StmtObj *stmt, SQLUSMALLINT fOption) {
    switch (fOption) {
        case SQL_CLOSE:
            if (const int rc = StmtClose(stmt)) return StmtFailFromBackend(stmt, rc);
            break;
        case SQL_DROP:
            StmtClose(stmt);
            StmtFree(stmt);
            return SQL_SUCCESS;
        case SQL_UNBIND:
            StmtFreeBindings(stmt);
            break;
        case SQL_RESET_PARAMS:
            StmtFreeParams(stmt);
            break;
        default:
            return Fail(stmt, kErrOptionType);
    }
    return stmt->errorCode != 0 ? SQL_ERROR : SQL_SUCCESS;
}
