// The calls around a statement's result: the idle side of SQLCancel (odbc/dispatch/cancel.cpp
// decides when it runs), SQLCloseCursor and SQLRowCount.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/cancel_report.h"
#include "util/error_code.h"

SQLRETURN CancelIdle(StmtObj *stmt) {
    const int16_t state = stmt->needDataState.exchange(kNeedNone, std::memory_order_relaxed);
    // A row operation of SQLSetPos or SQLBulkOperations waiting for its values ends
    // unsent; the cursor stays where it was, its rowset with it.
    if (state == kNeedSetPos || state == kNeedBulk || state == kNeedSetPosDone ||
        state == kNeedBulkDone) {
        stmt->opColumns.clear();
        stmt->opBookmarks.clear();
        return SQL_SUCCESS;
    }
    if (const int rc = StmtClose(stmt)) return StmtFailFromBackend(stmt, rc);
    return IdleCancelResult(stmt);
}

SQLRETURN CloseCursor(StmtObj *stmt) {
    if ((stmt->flags & kStmtHasResult) == 0) return Fail(stmt, kErrCursorState);
    if (const int rc = StmtClose(stmt)) return StmtFailFromBackend(stmt, rc);
    return stmt->errorCode != 0 ? SQL_ERROR : SQL_SUCCESS;
}

SQLRETURN RowCount(StmtObj *stmt, SQLLEN *pcrow) {
    int64_t count = 0;
    const int rc = StmtGetRowCount(stmt, &count);
    if (rc != 0) return Fail(stmt, rc);
    if (pcrow != nullptr) *pcrow = static_cast<SQLLEN>(count);
    return SQL_SUCCESS;
}
