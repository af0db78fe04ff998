// SQLBindCol: binding an application buffer to a result column, kept as the
// statement's bound-column node and in its current ARD.
#include <sqlext.h>

#include "drv_pgr95/backend_iface.h"
#include "odbc/convert/conv_helpers.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/handle_registry.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/get_column.h"
#include "odbc/statement/stmt_services.h"
#include "scrs/scs.h"
#include "util/error_code.h"

namespace {

// Information type of the data source's bookmark persistence.
constexpr uint16_t kInfoBookmarkPersistence = SQL_BOOKMARK_PERSISTENCE;
// Bytes of a bookmark.
constexpr int64_t kBookmarkBytes = 8;

// Whether the bookmark column may be bound: 0, or the driver error code.  A data
// source that keeps no bookmarks gives S1C00; a back-end that cannot say defers to
// the statement's bookmark setting.
int CheckBookmarkColumn(StmtObj *stmt, int16_t cType, int64_t bufferLength) {
    uint32_t persistence = 0;
    const bool answered = SC_GetInfo(stmt->backend, stmt->conn->backendConn, kInfoBookmarkPersistence,
                                     &persistence, sizeof persistence, nullptr) == 0;
    if (answered ? persistence == 0 : stmt->cursor.useBookmarks == 0) return kErrNotCapable;
    // SQL_C_BOOKMARK is SQL_C_UBIGINT, 8 bytes; a variable-length bookmark is
    // SQL_C_BINARY, whose buffer must hold the 8 bytes.
    if (cType != SQL_C_BINARY && cType != SQL_C_UBIGINT) return kErrProgramType;
    if (cType == SQL_C_BINARY && bufferLength < kBookmarkBytes) return kErrBufferLength;
    return 0;
}

}  // namespace

int StmtBindCol(StmtObj *stmt, uint16_t column, int16_t cType, SQLPOINTER data,
                int64_t bufferLength, SQLLEN *lengthPtr) {
    CallSetError(stmt, 0);
    if (bufferLength < 0 && column != 0) {
        CallSetError(stmt, kErrBufferLength);
        return stmt->errorCode;
    }
    if (column == 0) {
        // Unbinding needs no bookmarks.
        if (data != nullptr) CallSetError(stmt, CheckBookmarkColumn(stmt, cType, bufferLength));
        if (stmt->errorCode != 0) return stmt->errorCode;
        if (cType == SQL_C_UBIGINT) bufferLength = kBookmarkBytes;
    } else if (bufferLength == 0 && cType != SQL_C_DEFAULT) {
        bufferLength = CTypeSize(cType);
    }

    const Binding binding = ColumnBinding(column, cType, data, bufferLength, lengthPtr);
    if (data != nullptr) {
        if (StmtSetBinding(stmt, &binding) != SQL_SUCCESS) return stmt->errorCode;
    } else {
        StmtDropBinding(stmt, &binding);
    }
    if (stmt->ard->count < column) {
        const int rc = DescGrowRecs(stmt->ard, column);
        if (rc != 0) {
            CallSetError(stmt, rc);
            return rc;
        }
    }
    DescRec *rec = DescGetRec(stmt->ard, column);
    rec->conciseType = cType;
    rec->dataPtr = data;
    rec->octetLength = bufferLength;
    rec->octetLengthPtr = lengthPtr;
    rec->indicatorPtr = lengthPtr;
    return 0;
}

SQLRETURN BindCol(StmtObj *stmt, SQLUSMALLINT icol, SQLSMALLINT fCType, SQLPOINTER rgbValue,
                  SQLLEN cbValueMax, SQLLEN *pcbValue) {
    const int rc = StmtBindCol(stmt, icol, fCType, rgbValue, cbValueMax, pcbValue);
    if (rc != 0) return Fail(stmt, rc);
    return SQL_SUCCESS;
}
