// SQLGetTypeInfo's handler, which opens the back-end's static type-information result
// on the statement (every type for SQL_ALL_TYPES), and single values of that result
// for the descriptor code (see type_info.h).
#include "odbc/info/type_info.h"

#include <cstring>
#include <string>

#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "util/error_code.h"
#include "util/row_buffer.h"

SQLRETURN GetTypeInfo(StmtObj *stmt, SQLSMALLINT fSqlType) {
    // Closing and freeing the result descriptions first keeps no earlier cursor or column layout
    // in the new result.
    StmtClose(stmt);
    StmtFreeResultDescs(stmt);
    // The result replaces whatever statement was prepared: nothing is left to execute.
    stmt->flags &= static_cast<uint16_t>(~kStmtPrepared);
    // The back-end's code is recorded on the statement, and only kErrNone counts as success. On
    // failure the statement stays closed and unprepared.
    CallSetError(stmt, stmt->backend->ops->DRV_DDTypeInfo(stmt->backendStmt, fSqlType));
    if (stmt->errorCode != kErrNone) return SQL_ERROR;
    stmt->state = kStmtActive;
    stmt->flags |= kStmtHasResult;
    return SQL_SUCCESS;
}

namespace {

// Reads the first row of the type-information result open on `stmt`.
SQLRETURN FirstRowValue(StmtObj *stmt, uint16_t column, char *buffer, int64_t size,
                        int64_t *length) {
    // `rows` is cleared on every return path, including a failed fetch.
    RowBuffer rows{};
    const BackendOps *ops = stmt->backend->ops;
    SQLRETURN ret = SQL_ERROR;
    // A single row is asked for, since only the first row's value is read.
    if (ops->DRV_Fetch(stmt->backendStmt, 1, &rows) != kErrNone) {
        RowBufferClear(&rows);
        return SQL_ERROR;
    }
    if (rows.row_count < 1) {
        ret = SQL_NO_DATA;
    } else if (column >= 1 && column <= rows.columns_in_use) {
        const RowBufferColumn *col = &rows.columns[column - 1];
        std::string text;
        bool isNull = col->indicators[0] != kIndValue;
        if (!isNull) {
            // Integer columns become decimal text; for example, a 16-bit 12 becomes "12" with
            // length 2. Other storage is copied as raw bytes of the cell.
            if (col->storage_type == kStoreInt16 || col->storage_type == kStoreInt32) {
                int32_t v = 0;
                if (col->storage_type == kStoreInt16) {
                    int16_t s;
                    memcpy(&s, RowBufferCell(col, 0), sizeof s);
                    v = s;
                } else {
                    memcpy(&v, RowBufferCell(col, 0), sizeof v);
                }
                text = std::to_string(v);
            } else {
                RowBufferValue value = RowBufferCellValue(col, 0);
                text.assign(reinterpret_cast<const char *>(value.data), value.size);
            }
        }
        // `length` gets the full length before any cut, so a caller can size a second buffer.
        if (length != nullptr) *length = isNull ? SQL_NULL_DATA : static_cast<int64_t>(text.size());
        ret = SQL_SUCCESS;
        if (buffer != nullptr && size > 0) {
            size_t n = text.size();
            // The terminator needs a byte. With size 4 and the text "DATE", only "DAT" is copied
            // and the result is SQL_SUCCESS_WITH_INFO.
            if (n >= static_cast<uint64_t>(size)) {
                n = static_cast<size_t>(size - 1);
                ret = SQL_SUCCESS_WITH_INFO;
            }
            memcpy(buffer, text.data(), n);
            buffer[n] = '\0';
        }
    }
    RowBufferClear(&rows);
    return ret;
}

}  // namespace

SQLRETURN GetTypeInfoValue(ConnObj *conn, uint16_t column, int16_t sqlType, char *buffer,
                           int64_t size, int64_t *length) {
    if (conn->state != kConnConnected) return Fail(conn, kErrNotConnected);
    // The temporary statement goes in every case, also when an allocation throws.
    struct TempStmt {
        StmtObj *stmt;
        ~TempStmt() {
            if (stmt == nullptr) return;
            StmtClose(stmt);
            StmtFree(stmt);
        }
    } temp{StmtAlloc(conn)};
    StmtObj *stmt = temp.stmt;
    if (stmt == nullptr) return SQL_ERROR;
    ConnApplyStmtDefaults(conn, stmt);
    if (stmt->backend->ops->DRV_DDTypeInfo(stmt->backendStmt, sqlType) != kErrNone) return SQL_ERROR;
    // Marks the statement the same way GetTypeInfo does after opening the result.
    stmt->state = kStmtActive;
    stmt->flags |= kStmtHasResult;
    return FirstRowValue(stmt, column, buffer, size, length);
}
