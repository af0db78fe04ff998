// SQLGetData: one column of the current row, in pieces for long values.
#include <sqlext.h>

#include "drv_pgr95/rowset.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/results/fetch.h"
#include "odbc/statement/get_column.h"
#include "util/error_code.h"

// Reads the column from one of three sources, tried in order: the scrollable cursor's rowset at
// its position, the forward-only rowset row, or the current row of the fetch buffer.
SQLRETURN StmtGetData(StmtObj *stmt, uint16_t column, int16_t cType, SQLPOINTER data,
                      int64_t bufferLength, SQLLEN *lengthPtr) {
    // Refused as a sequence error unless the statement is active and has a result.
    if (stmt->state != kStmtActive || (stmt->flags & kStmtHasResult) == 0) {
        return Fail(stmt, kErrSequence);
    }
    if (bufferLength < 0) return Fail(stmt, kErrBufferLength);
    const Binding binding = ColumnBinding(column, cType, data, bufferLength, lengthPtr);
    CallSetError(stmt, 0);

    const Rowset *rowset = stmt->cursor.rowset;
    if (rowset != nullptr) {
        const int32_t pos = stmt->cursor.position;
        // The position is 1-based. One outside 1..size, such as 0 before the first fetch, counts
        // as a row in error and is refused below.
        const bool inside = pos >= 1 && pos <= rowset->size;
        const int16_t status = inside ? rowset->statuses[pos - 1] : kRowError;
        if (status == kRowDeleted || status == kRowError) return Fail(stmt, CursorStateRefusal(stmt, kErrCursorPosition));
        // Converts the 1-based position to the 0-based row index GetColumn reads.
        return GetColumn(stmt, static_cast<uint32_t>(pos - 1), binding, rowset->rows);
    }
    // A forward-only cursor's rowset: the row SQLSetPos made current, its first at first.
    if (stmt->forwardRowsetRows > 0) {
        uint32_t index = 0;
        // Null means no row of the rowset is current; otherwise index receives its 0-based row.
        const RowBuffer *rows = ForwardRowsetRow(stmt, stmt->cursor.position, &index);
        if (rows == nullptr) return Fail(stmt, CursorStateRefusal(stmt, kErrCursorPosition));
        return GetColumn(stmt, index, binding, rows);
    }
    // Before the first fetch there is no current row: 24000 whatever the column.
    if (stmt->blockRow == 0) return Fail(stmt, CursorStateRefusal(stmt, kErrCursorState));
    // blockRow is 1-based, so row 1 reads index 0.
    return GetColumn(stmt, stmt->blockRow - 1u, binding, &stmt->fetchBuffer);
}

SQLRETURN GetData(StmtObj *stmt, SQLUSMALLINT icol, SQLSMALLINT fCType, SQLPOINTER rgbValue,
                  SQLLEN cbValueMax, SQLLEN *pcbValue) {
    return StmtGetData(stmt, icol, fCType, rgbValue, cbValueMax, pcbValue);
}
