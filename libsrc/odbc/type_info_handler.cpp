// Handler of SQLGetTypeInfo: opens the back-end's static type-information result on
// the statement (every type for SQL_ALL_TYPES).
#include "odbc/call_handlers.h"
#include "odbc/error_table.h"
#include "odbc/stmt_obj.h"

SQLRETURN GetTypeInfo(StmtObj *stmt, SQLSMALLINT fSqlType) {
    StmtClose(stmt);
    StmtFreeResultDescs(stmt);
    stmt->errorCode = stmt->backend->ops->DRV_DDTypeInfo(stmt->backendStmt, fSqlType);
    if (stmt->errorCode != kErrNone) return SQL_ERROR;
    stmt->state = kStmtActive;
    stmt->flags |= kStmtHasResult;
    return SQL_SUCCESS;
}
