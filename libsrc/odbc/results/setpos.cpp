// SQLSetPos: positions on a row of a scrollable cursor's current rowset, has the cursor
// layer read its rows again into the bound buffers (slot 42) or update, delete or add
// rows with the values of the bound columns (slot 37), and writes the rows' statuses
// back.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "drv_pgr95/backend_iface.h"
#include "drv_pgr95/rowset.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/results/fetch.h"
#include "odbc/results/fetched_cells.h"
#include "odbc/results/setpos.h"
#include "odbc/statement/stmt_exec.h"
#include "scrs/scs.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

namespace {

// The entries of the rowset an operation works on: those the current rowset was
// fetched with (a rowset size set since takes effect at the next fetch), the rows a
// forward-only cursor's fetch delivered, or the rowset size without a rowset.
uint32_t RowsetSize(const StmtObj *stmt) {
    const SCS &c = stmt->cursor;
    if (c.rowset != nullptr && c.rowset->size > 0) return static_cast<uint32_t>(c.rowset->size);
    if (c.cursorType == kCursorForwardOnly) return stmt->forwardRowsetRows;
    return c.rowsetSize > 0 ? static_cast<uint32_t>(c.rowsetSize) : 1;
}

// Whether the cursor holds a rowset an operation can name rows of.
bool HasRowset(const StmtObj *stmt) {
    const SCS &c = stmt->cursor;
    if (c.rowset == nullptr && (c.cursorType != kCursorForwardOnly || stmt->forwardRowsetRows == 0))
        return false;
    return c.position != kPosBeforeFirst && c.position != kPosAfterLast;
}

bool HasResult(const StmtObj *stmt) {
    return stmt->state == kStmtActive && (stmt->flags & kStmtHasResult) != 0;
}

bool ChangesRows(uint16_t op) { return op == SQL_UPDATE || op == SQL_DELETE || op == SQL_ADD; }

// The statuses slot 37 hands out; the callee allocates them with the C heap.
using Statuses = std::unique_ptr<int16_t, SFree>;

// Runs slot 37 with `values` and `columns` (either may be empty).  The values and a
// heap copy of the column list belong to the back-end from the call on, unless its
// interface says the caller frees them.  An empty slot answers IM001.
int RunSetPosSlot(StmtObj *stmt, int32_t row, uint16_t op, ParamRows values,
                  const std::vector<uint16_t> *columns, Statuses *statuses) {
    const auto slot = stmt->backend->ops->DRV_SetPos;
    if (slot == nullptr) return kErrNotSupported;
    SPtr<uint16_t> list;
    uint16_t count = 0;
    if (columns != nullptr && !columns->empty()) {
        count = static_cast<uint16_t>(columns->size());
        list.reset(static_cast<uint16_t *>(s_alloc(count, sizeof(uint16_t))));
        if (list == nullptr) return kErrMemory;
        std::copy(columns->begin(), columns->end(), list.get());
    }
    const bool callerFrees = (stmt->backend->flags & kBackendCallerFrees) != 0;
    RowBuffer *handed = callerFrees ? values.get() : values.release();
    uint16_t *handedList = callerFrees ? list.get() : list.release();
    int16_t *out = nullptr;
    const int rc = slot(stmt->backendStmt, row, op, SQL_LOCK_NO_CHANGE,
                        statuses != nullptr ? &out : nullptr, nullptr, handed, handedList, count);
    if (statuses != nullptr) statuses->reset(out);
    return rc;
}

// A new empty row buffer for the values of an operation (16 when memory runs out).
int NewRows(ParamRows *rows) {
    rows->reset(static_cast<RowBuffer *>(s_alloc(1, sizeof(RowBuffer))));
    return *rows != nullptr ? kErrNone : kErrMemory;
}

// The rows an operation covers: the row itself, every row of the rowset for row 0
// (SQL_ADD: every row of the application's arrays), none for an added row beyond the
// rowset (its status has no place).
void OperationRows(const StmtObj *stmt, uint64_t row, uint16_t op, uint32_t *first,
                   uint32_t *count) {
    const uint32_t rowsetRows = SetPosRowsetRows(stmt);
    if (row != 0) {
        *first = static_cast<uint32_t>(row);
        *count = 1;
        return;
    }
    *first = 1;
    *count = op == SQL_ADD && stmt->cursor.rowsetSize > 0
                 ? static_cast<uint32_t>(stmt->cursor.rowsetSize)
                 : rowsetRows;
}

// The checks of a new operation, before anything changes: 0 or the driver error code.
int CheckOperation(StmtObj *stmt, uint64_t row, uint16_t op) {
    const SCS &c = stmt->cursor;
    if (stmt->needDataState != kNeedNone) return kErrSequence;
    // A forward-only cursor positions on a row of the rowset just fetched, and no more.
    if (c.cursorType == kCursorForwardOnly && op != SQL_POSITION) return kErrCursorPosition;
    if (op > SQL_ADD) return kErrOptionType;
    if (c.concurrency == kConcurReadOnly && ChangesRows(op)) return kErrArgumentValue;
    if (!HasResult(stmt)) return CursorStateRefusal(stmt, kErrCursorState);
    if (row > INT32_MAX) return kErrRowValue;
    const uint32_t rowsetRows = SetPosRowsetRows(stmt);
    if (op != SQL_ADD) {
        if (!HasRowset(stmt)) return CursorStateRefusal(stmt, kErrCursorState);
        if (row > rowsetRows) return kErrRowValue;
    }
    // The rows named must hold rows the operation can work on.  Over the whole
    // rowset a row deleted or in error is no reason to change none: the cursor layer
    // fails it alone and changes the others.
    const uint32_t from = row != 0 ? static_cast<uint32_t>(row) : 1;
    const uint32_t to = row != 0 ? static_cast<uint32_t>(row) : rowsetRows;
    const bool failsAlone = row == 0 && (op == SQL_UPDATE || op == SQL_DELETE);
    int16_t last = kRowNoRow;
    for (uint32_t r = from; r <= to && op != SQL_ADD; ++r) {
        last = SC_GetRowStatus(c.rowset, static_cast<int32_t>(r));
        // A refresh reads a row in error again, and over the whole rowset passes the
        // deleted rows by (they stay deleted).
        const bool refreshed = op == SQL_REFRESH && (last == kRowError || row == 0);
        if ((last == kRowDeleted || last == kRowError) && op != SQL_POSITION && !failsAlone &&
            !refreshed)
            return kErrCursorPosition;
    }
    if (op != SQL_ADD && last == kRowNoRow) return kErrCursorPosition;
    return kErrNone;
}

// The row-status array an operation on rows 1 .. `rows` writes, with its entries in
// *entries: after SQLExtendedFetch the array that call was given (an ODBC 2
// application's SetPos writes there); otherwise the one SQL_ATTR_ROW_STATUS_PTR names
// at this call, which holds an entry for every row of the operation; null (0 entries)
// when there is none.
SQLUSMALLINT *StatusArray(const StmtObj *stmt, uint32_t rows, uint32_t *entries) {
    const SCS &c = stmt->cursor;
    if (c.rowStatusArray != nullptr) {
        *entries = c.rowStatusRows;
        return c.rowStatusArray;
    }
    SQLUSMALLINT *array = stmt->ird != nullptr ? stmt->ird->arrayStatus : nullptr;
    *entries = array != nullptr ? rows : 0;
    return array;
}

// Marks row `row` (every row of the rowset for 0, but those the row-operation array
// passes over) SQL_ROW_ERROR in the application's row-status array.
void MarkRowsInError(StmtObj *stmt, uint64_t row) {
    const uint32_t last = row != 0 ? static_cast<uint32_t>(row) : RowsetSize(stmt);
    uint32_t entries = 0;
    SQLUSMALLINT *array = StatusArray(stmt, last, &entries);
    for (uint32_t r = row != 0 ? last : 1; array != nullptr && r <= last && r <= entries; ++r)
        if (row != 0 || !SetPosRowIgnored(stmt, r - 1)) array[r - 1] = SQL_ROW_ERROR;
}

// Bytes of a bookmark (SQL_C_BOOKMARK is SQL_C_UBIGINT).
constexpr int64_t kBookmarkBytes = 8;

// The bookmark column of rows first .. first + count - 1 (1-based) of an add, when
// bound: no cursor shows the rows it adds, so none has a bookmark to give; each row's
// bookmark buffer says so (0, its length or indicator SQL_NULL_DATA) instead of
// keeping the bookmark of a row fetched before.  Rows the row-operation array passes
// over (`rowOps`) are left alone.
void StoreAddedBookmarks(StmtObj *stmt, uint32_t first, uint32_t count, bool rowOps) {
    const Binding *b = StmtFindBinding(0, stmt);
    if (b == nullptr || b->data == nullptr) return;
    const int64_t bytes = b->cType == SQL_C_BINARY ? std::min(b->bufferLength, kBookmarkBytes)
                                                   : kBookmarkBytes;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t row = first - 1 + i;
        if (rowOps && SetPosRowIgnored(stmt, row)) continue;
        const Binding r = RowBinding(stmt, *b, row);
        if (bytes > 0) std::memset(r.data, 0, static_cast<size_t>(bytes));
        if (r.lengthPtr != nullptr) *r.lengthPtr = SQL_NULL_DATA;
        if (r.indicatorPtr != nullptr) *r.indicatorPtr = SQL_NULL_DATA;
    }
}

// Sends the bound values of rows `row` (0: every row) for SQL_UPDATE or SQL_ADD, or
// the rows to delete for SQL_DELETE, and writes the statuses the cursor layer returns.
SQLRETURN SendRows(StmtObj *stmt, uint64_t row, uint16_t op) {
    uint32_t first = 0, count = 0;
    OperationRows(stmt, row, op, &first, &count);
    // The row-operation array names the rows to pass over in an operation on every row.
    const bool rowOps = row == 0;
    ParamRows rows;
    int rc = NewRows(&rows);
    if (rc == kErrNone) {
        rc = op == SQL_DELETE ? BuildRowStatusBuffer(stmt, first - 1, count, rowOps, rows.get())
                              : BuildRowFromBindings(stmt, stmt->opColumns, first - 1, count,
                                                     rowOps, rows.get(), op == SQL_UPDATE);
    }
    stmt->needDataState = kNeedNone;
    if (rc != kErrNone) {
        stmt->opColumns.clear();
        return Fail(stmt, rc);
    }
    const int32_t target = row != 0 ? static_cast<int32_t>(row) : kPosAllRows;
    Statuses statuses;
    const std::vector<uint16_t> sent = std::move(stmt->opColumns);
    stmt->opColumns.clear();
    rc = RunSetPosSlot(stmt, target, op, std::move(rows), op == SQL_DELETE ? nullptr : &sent,
                       &statuses);
    const SQLRETURN result = SetPosChangeResult(stmt, rc);
    // A call that failed still tells its rows' fate: the rows it did not change are in
    // error, in the status array and in the rowset, as in a call over several rows.
    if (result != SQL_ERROR && op == SQL_ADD) StoreAddedBookmarks(stmt, first, count, rowOps);
    // An added row beyond the rowset's entries has no status to keep.
    if (op == SQL_ADD && row > RowsetSize(stmt)) count = 0;
    SetPosStoreStatuses(stmt, first, count, statuses.get(), rowOps);
    // A row updated holds on the server what the buffers it wrote hold now.
    for (uint32_t i = 0; op == SQL_UPDATE && statuses != nullptr && i < count; ++i)
        if (statuses.get()[i] == kRowUpdated && !(rowOps && SetPosRowIgnored(stmt, first - 1 + i)))
            FetchedCellsKeepRow(stmt, first - 1 + i, sent);
    return result;
}

// SQL_REFRESH: the cursor layer reads rows `row` (0: every row of the rowset but the
// deleted ones) again from the data source (slot 42, operation SQL_REFRESH); their
// values and statuses replace the rowset's, which then go into the bound buffers.
SQLRETURN RefreshRows(StmtObj *stmt, uint64_t row) {
    SCS &c = stmt->cursor;
    const auto slot = stmt->backend->ops->DRV_BulkOperations;
    if (slot == nullptr) return Fail(stmt, kErrNotSupported);
    std::vector<uint32_t> rows;
    const uint32_t last = row != 0 ? static_cast<uint32_t>(row) : SetPosRowsetRows(stmt);
    for (uint32_t r = row != 0 ? static_cast<uint32_t>(row) : 1; r <= last; ++r) {
        const int16_t status = SC_GetRowStatus(c.rowset, static_cast<int32_t>(r));
        if (status != kRowDeleted && status != kRowNoRow) rows.push_back(r);
    }
    for (size_t done = 0; done < rows.size();) {
        const auto n = static_cast<uint16_t>(std::min<size_t>(rows.size() - done, UINT16_MAX));
        int16_t *out = nullptr;
        int16_t processed = 0;
        Rowset *fresh = nullptr;
        int rc = slot(stmt->backendStmt, SQL_REFRESH, rows.data() + done, n, nullptr, nullptr, 0,
                      &out, &processed, &fresh);
        const Statuses statuses(out);
        const RowBuffer *values = fresh != nullptr ? fresh->rows : nullptr;
        for (uint16_t i = 0; rc == kErrNone && i < n; ++i) {
            const uint32_t r = rows[done + i];
            const bool held = values != nullptr && i < RowBufferRows(values->row_count) &&
                              r <= RowBufferRows(c.rowset->rows->row_count);
            if (held) rc = RowBufferCopyRow(c.rowset->rows, values, r - 1, i, true);
            SC_SetRowStatus(c.rowset, static_cast<int32_t>(r),
                            statuses != nullptr ? statuses.get()[i] : kRowError);
        }
        RowsetFree(&fresh);
        if (rc != kErrNone) {
            if (StmtGetErrors(stmt) == 0) CallSetError(stmt, rc);
            return SQL_ERROR;
        }
        done += n;
    }
    uint32_t arrayRows = 0;
    SQLUSMALLINT *array = StatusArray(stmt, RowsetSize(stmt), &arrayRows);
    return FillBindingsFromRowset(stmt, array, arrayRows, static_cast<uint32_t>(row),
                                  static_cast<int16_t>(SQL_REFRESH));
}

}  // namespace

uint32_t SetPosRowsetRows(const StmtObj *stmt) {
    const SCS &c = stmt->cursor;
    uint32_t rows = RowsetSize(stmt);
    // A short rowset (the last one) ends where its entries without a row begin.
    if (c.rowset != nullptr)
        while (rows > 0 && SC_GetRowStatus(c.rowset, static_cast<int32_t>(rows)) == kRowNoRow) --rows;
    return rows;
}

SQLRETURN SetPosReadOnlyRefusal(StmtObj *stmt) {
    const SCS &c = stmt->cursor;
    const bool madeSo = (c.flags & SCS_TYPE_CHANGED) != 0 && c.requestedConcurrency != kConcurReadOnly;
    StmtPostDiagnostic(stmt, kErrArgumentValue, 0, 0,
                       madeSo ? "the cursor is read-only: the statement runs as a read-only static "
                                "cursor in place of the one asked for (01S02 at its execution)"
                              : "the cursor is read-only (SQL_ATTR_CONCURRENCY)");
    return Fail(stmt, kErrArgumentValue);
}

SQLRETURN SetPosChangeResult(StmtObj *stmt, int code) {
    if (code == kErrNone) return SQL_SUCCESS;
    const bool warning = code == kErrNoRowsChanged || code == kErrManyRowsChanged ||
                         code == kErrErrorInRow || code == kErrGeneralWarning;
    if (warning) {
        // The call's outcome is a record of its own, and it stands first: the rows'
        // records (each naming its row) and the server's messages follow.  A general
        // warning's record is the cursor layer's own, which says what happened.
        if (code != kErrGeneralWarning) StmtPostDiagnostic(stmt, code, 0, 0, nullptr);
        StmtGetErrors(stmt);
        return SQL_SUCCESS_WITH_INFO;
    }
    if (StmtGetErrors(stmt) == 0) CallSetError(stmt, code);
    return SQL_ERROR;
}

void SetPosStoreStatuses(StmtObj *stmt, uint32_t first, uint32_t n, const int16_t *statuses,
                         bool rowOps) {
    SCS &c = stmt->cursor;
    uint32_t arrayRows = 0;
    SQLUSMALLINT *array = StatusArray(stmt, first + n - 1, &arrayRows);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = first + i;
        const int16_t status = statuses != nullptr ? statuses[i] : kRowError;
        // A deleted row stays deleted in the rowset, whatever befell it now.
        if (SC_GetRowStatus(c.rowset, static_cast<int32_t>(r)) != kRowDeleted)
            SC_SetRowStatus(c.rowset, static_cast<int32_t>(r), status);
        if (rowOps && SetPosRowIgnored(stmt, r - 1)) continue;
        if (array != nullptr && r <= arrayRows) array[r - 1] = static_cast<uint16_t>(status);
    }
}

SQLRETURN SetPosCursor(StmtObj *stmt, uint64_t row, uint16_t op) {
    if (!stmt->conn->cn_hasScrlCurs) return Fail(stmt, kErrNotSupported);
    SCS &c = stmt->cursor;
    // Every column value is in: send them.
    if (stmt->needDataState == kNeedSetPosDone) return SendRows(stmt, row, op);

    const int check = CheckOperation(stmt, row, op);
    if (check != kErrNone) {
        // A change the lost session kept from the server changed none of its rows.
        if (check == kErrCommLink && (op == SQL_UPDATE || op == SQL_DELETE)) MarkRowsInError(stmt, row);
        if (check == kErrArgumentValue) return SetPosReadOnlyRefusal(stmt);
        return Fail(stmt, check);
    }
    if (op != SQL_ADD) {
        const int rc = SC_SetCurRow(&c, row != 0 ? static_cast<int32_t>(row) : kPosAllRows);
        if (rc != kErrNone) return Fail(stmt, rc);
        // A new current row: no value of the old one is continued by SQLGetData.
        stmt->getDataState.column = 0;
        stmt->getDataState.row = 0;
    }
    c.setPosRow = static_cast<uint32_t>(row);
    c.setPosOp = op;

    switch (op) {
        case SQL_POSITION: {
            // The position is the call layer's; the cursor layer is told when it listens
            // (it keeps no position of a forward-only cursor).
            if (stmt->backend->ops->DRV_SetPos == nullptr || c.cursorType == kCursorForwardOnly)
                return SQL_SUCCESS;
            const int rc = RunSetPosSlot(stmt, row != 0 ? static_cast<int32_t>(row) : kPosAllRows,
                                         op, nullptr, nullptr, nullptr);
            if (rc == kErrNone) return SQL_SUCCESS;
            if (StmtGetErrors(stmt) == 0) CallSetError(stmt, rc);
            return SQL_ERROR;
        }
        case SQL_REFRESH:
            return RefreshRows(stmt, row);
        case SQL_DELETE:
            return SendRows(stmt, row, op);
        default: {
            // SQL_UPDATE and SQL_ADD send the bound columns that take part.
            bool anyBound = false;
            for (const Binding *b = stmt->bindings; b != nullptr; b = b->next)
                anyBound = anyBound || b->column != 0;
            uint32_t first = 0, count = 0;
            OperationRows(stmt, row, op, &first, &count);
            if (anyBound) {
                const int rc = UpdatableBoundColumns(stmt, first - 1, false, &stmt->opColumns);
                if (rc != kErrNone) return Fail(stmt, rc);
            }
            if (!anyBound || stmt->opColumns.empty()) {
                // Nothing of the rows can be written (every bound column is one the
                // server computes, or none is bound): an update changes none of them.
                if (op == SQL_UPDATE) MarkRowsInError(stmt, row);
                return Fail(stmt, kErrDerivedDegree);
            }
            const SQLRETURN need = SetPosNeedData(stmt, first - 1, count, kNeedSetPos);
            if (need != SQL_SUCCESS) {
                if (need == SQL_ERROR) stmt->opColumns.clear();
                return need;
            }
            return SendRows(stmt, row, op);
        }
    }
}

void SetPosRowCountStart(StmtObj *stmt) {
    if (stmt->backend == nullptr || stmt->backend->ops == nullptr) return;
    const auto slot = stmt->backend->ops->DRV_SetOption;
    int32_t none = 0;
    // A back-end that keeps no such count answers the row count its own way.
    if (slot != nullptr) slot(stmt->backendStmt, kPropOpRowCount, &none);
}

SQLRETURN SetPosDispatch(StmtObj *stmt, uint64_t row, uint16_t op, uint16_t lock) {
    if (op != SQL_POSITION && op != SQL_REFRESH) SetPosRowCountStart(stmt);
    // SQL_LOCK_EXCLUSIVE and SQL_LOCK_UNLOCK are locks this driver does not take; any
    // other value is no lock type at all.
    if (lock > SQL_LOCK_UNLOCK) return Fail(stmt, kErrOptionType);
    if (lock != SQL_LOCK_NO_CHANGE) return Fail(stmt, kErrNotCapable);
    // A back-end that collects values given at execution time itself is not served.
    if (stmt->conn->cn_hasV2DAE) return Fail(stmt, kErrNotCapable);
    return SetPosCursor(stmt, row, op);
}

SQLRETURN SetPos(StmtObj *stmt, SQLSETPOSIROW irow, SQLUSMALLINT fOption, SQLUSMALLINT fLock) {
    return SetPosDispatch(stmt, irow, fOption, fLock);
}
