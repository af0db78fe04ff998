// SQLGetCursorName and SQLSetCursorName: the statement's cursor name lives in the
// back-end statement, which generates one for every statement and alone validates a
// name the application sets.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "drv_pgr95/backend_iface.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/stmt_obj.h"
#include "platform/trace.h"
#include "util/error_code.h"
#include "util/str_util.h"
#include "util/utalloc.h"

SQLRETURN GetCursorName(StmtObj *stmt, char *szCursor, SQLSMALLINT cbCursorMax,
                        SQLSMALLINT *pcbCursor) {
    if (cbCursorMax < 0) return Fail(stmt, kErrBufferLength);
    uint16_t length = 0;
    const int rc = stmt->backend->ops->DRV_GetCursorName(
        stmt->backendStmt, szCursor, static_cast<uint16_t>(cbCursorMax), &length);
    if (pcbCursor != nullptr) *pcbCursor = static_cast<SQLSMALLINT>(length);
    // A name cut to the buffer is the expected failure: a warning, never an error.
    CallSetError(stmt, rc);
    return rc != 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN SetCursorName(StmtObj *stmt, const char *szCursor, SQLSMALLINT cbCursor) {
    if (cbCursor < 0 && cbCursor != SQL_NTS) return Fail(stmt, kErrBufferLength);
    char *copy = nullptr;
    strdup_len(&copy, szCursor, cbCursor == SQL_NTS ? kStrNts : cbCursor);
    if (TraceOn()) TraceLog("SetCursorName [%s]\n", copy != nullptr ? copy : "");
    if (copy == nullptr) return Fail(stmt, kErrMemory);
    const int rc = stmt->backend->ops->DRV_SetCursorName(stmt->backendStmt, copy);
    s_free(copy);
    CallSetError(stmt, rc);
    return rc != 0 ? SQL_ERROR : SQL_SUCCESS;
}
