// SQLBulkOperations: adding rows through SetPos, and updating, deleting and fetching
// rows by the bookmarks bound in column 0 through the cursor layer (slot 42).
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "drv_pgr95/backend_iface.h"
#include "drv_pgr95/rowset.h"
#include "odbc/convert/conv_helpers.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/results/fetch.h"
#include "odbc/results/setpos.h"
#include "odbc/statement/stmt_exec.h"
#include "scrs/scs.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

namespace {

// Bytes of a bookmark (SQL_C_BOOKMARK is SQL_C_UBIGINT).
constexpr SQLLEN kBookmarkBytes = 8;

bool HasResult(const StmtObj *stmt) {
    return stmt->state == kStmtActive && (stmt->flags & kStmtHasResult) != 0;
}

// Forgets what the operation kept on the statement.
void EndOperation(StmtObj *stmt) {
    stmt->opColumns.clear();
    stmt->opBookmarks.clear();
}

// After an operation by bookmark the rowset no longer stands for a run of rows: until
// the next scroll fetch there is no rowset position for bookmarks to lie in.
void ForgetRowsetPosition(StmtObj *stmt) { stmt->cursor.rowsetStart = kPosUnknown; }

// Tells the application how many rows the operation covered.
void StoreRowsProcessed(StmtObj *stmt, uint32_t n) {
    if (stmt->ird != nullptr && stmt->ird->rowsProcessed != nullptr) *stmt->ird->rowsProcessed = n;
    if (stmt->rowsFetched != nullptr) *stmt->rowsFetched = n;
}

using Statuses = std::unique_ptr<int16_t, SFree>;

// Runs slot 42 for the operation kept on the statement and finishes it.
SQLRETURN SendBulk(StmtObj *stmt, uint16_t op) {
    const auto n = static_cast<uint16_t>(stmt->opBookmarks.size());
    const auto slot = stmt->backend->ops->DRV_BulkOperations;
    const bool callerFrees = (stmt->backend->flags & kBackendCallerFrees) != 0;
    int16_t *out = nullptr;
    int16_t processed = 0;
    Rowset *fetched = nullptr;
    int rc = kErrNone;

    if (op == SQL_UPDATE_BY_BOOKMARK) {
        ParamRows rows(static_cast<RowBuffer *>(s_alloc(1, sizeof(RowBuffer))));
        // An update by bookmark writes what SetPos's would of the same buffers.
        rc = rows != nullptr ? BuildRowFromBindings(stmt, stmt->opColumns, 0, n, false, rows.get(), true,
                                                    &stmt->opBookmarks)
                             : kErrMemory;
        stmt->needDataState = kNeedNone;
        const auto count = static_cast<uint16_t>(stmt->opColumns.size());
        SPtr<uint16_t> list(static_cast<uint16_t *>(s_alloc(count, sizeof(uint16_t))));
        if (rc == kErrNone && list == nullptr) rc = kErrMemory;
        if (rc != kErrNone) {
            EndOperation(stmt);
            return Fail(stmt, rc);
        }
        std::copy(stmt->opColumns.begin(), stmt->opColumns.end(), list.get());
        if (slot == nullptr) {
            rc = kErrNotSupported;
        } else {
            // The rows and the list belong to the back-end from the call on unless its
            // interface says the caller frees them.
            RowBuffer *handedRows = callerFrees ? rows.get() : rows.release();
            uint16_t *handedList = callerFrees ? list.get() : list.release();
            rc = slot(stmt->backendStmt, op, stmt->opBookmarks.data(), n, handedRows, handedList,
                      count, &out, &processed, nullptr);
        }
    } else if (slot == nullptr) {
        rc = kErrNotSupported;
    } else {
        rc = slot(stmt->backendStmt, op, stmt->opBookmarks.data(), n, nullptr, nullptr, 0, &out,
                  &processed, op == SQL_FETCH_BY_BOOKMARK ? &fetched : nullptr);
    }
    const Statuses statuses(out);
    ForgetRowsetPosition(stmt);
    EndOperation(stmt);
    SQLUSMALLINT *irdStatus = stmt->ird != nullptr ? stmt->ird->arrayStatus : nullptr;

    SQLRETURN result;
    if (op == SQL_FETCH_BY_BOOKMARK) {
        // The fetched rows, in bookmark order, become the rowset; none after a failure.
        StmtFreeResultStorage(stmt);
        if (rc != kErrNone) RowsetFree(&fetched);
        stmt->cursor.rowset = fetched;
        if (rc != kErrNone) {
            if (StmtGetErrors(stmt) == 0) CallSetError(stmt, rc);
            result = SQL_ERROR;
            if (irdStatus != nullptr)
                for (uint16_t i = 0; i < n; ++i) irdStatus[i] = SQL_ROW_ERROR;
        } else {
            result = FillBindingsFromRowset(stmt, irdStatus, n, 0, kOperationFetchByBookmark);
        }
    } else {
        result = SetPosChangeResult(stmt, rc);
        if (irdStatus != nullptr) {
            for (uint16_t i = 0; i < n; ++i)
                irdStatus[i] =
                    static_cast<SQLUSMALLINT>(statuses != nullptr ? statuses.get()[i] : kRowError);
        }
    }
    StoreRowsProcessed(stmt, n);
    return result;
}

}  // namespace

int CollectBookmarks(StmtObj *stmt, uint32_t n, std::vector<uint32_t> *bookmarks) {
    bookmarks->clear();
    const Binding *b = StmtFindBinding(0, stmt);
    if (b == nullptr || b->data == nullptr) return kErrGeneral;
    const SCS &c = stmt->cursor;
    // Bookmarks are the absolute numbers of the rows of the current rowset.
    const int64_t first = c.rowsetStart;
    const int64_t last = first + static_cast<int64_t>(SetPosRowsetRows(stmt)) - 1;
    const bool variable = b->cType == SQL_C_BINARY;
    bookmarks->reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const Binding r = RowBinding(stmt, *b, i);
        // A variable-length bookmark says its length; this driver's are 8 bytes.
        if (variable && (r.bufferLength < kBookmarkBytes ||
                         (r.lengthPtr != nullptr && LengthWordGet(r.lengthPtr) != kBookmarkBytes)))
            return kErrBookmarkValue;
        int64_t bookmark = 0;
        std::memcpy(&bookmark, r.data, sizeof bookmark);
        if (first < 1 || bookmark < first || bookmark > last) return kErrBookmarkOutside;
        bookmarks->push_back(static_cast<uint32_t>(bookmark));
    }
    return kErrNone;
}

SQLRETURN PerformBulkOperation(StmtObj *stmt, uint16_t op) {
    stmt->savedBulkOp = op;
    // Every column value of a bulk update is in: send the rows.
    if (stmt->needDataState == kNeedBulkDone) return SendBulk(stmt, op);

    if (op != SQL_FETCH_BY_BOOKMARK) SetPosRowCountStart(stmt);
    if (op < SQL_ADD || op > SQL_FETCH_BY_BOOKMARK) return Fail(stmt, kErrOptionType);
    if (stmt->needDataState != kNeedNone) return Fail(stmt, kErrSequence);
    const SCS &c = stmt->cursor;
    const bool pureKeyset = c.cursorType == kCursorKeyset && c.keysetSize == 0;
    if (!pureKeyset && c.cursorType != kCursorStatic) return Fail(stmt, kErrBulkNotSupported);
    if (!HasResult(stmt)) return Fail(stmt, CursorStateRefusal(stmt, kErrCursorState));
    // The rows of the operation: the application's arrays, SQL_ATTR_ROW_ARRAY_SIZE.
    const int64_t n = c.rowsetSize;
    if (n <= 0) return SQL_SUCCESS;
    if (n > UINT16_MAX) return Fail(stmt, kErrRowValue);
    if (op != SQL_ADD) {
        const Binding *bookmark = StmtFindBinding(0, stmt);
        if (c.useBookmarks == 0 || bookmark == nullptr || bookmark->data == nullptr)
            return Fail(stmt, kErrOptionType);
    }

    if (op == SQL_ADD) {
        const SQLRETURN rc = SetPosDispatch(stmt, 0, SQL_ADD, SQL_LOCK_NO_CHANGE);
        if (rc == SQL_NEED_DATA) return rc;
        StoreRowsProcessed(stmt, static_cast<uint32_t>(n));
        ForgetRowsetPosition(stmt);
        return rc;
    }
    int rc = kErrNone;
    if (op == SQL_UPDATE_BY_BOOKMARK) {
        rc = UpdatableBoundColumns(stmt, 0, true, &stmt->opColumns);
        if (rc == kErrNone && stmt->opColumns.empty()) rc = kErrDerivedDegree;
    }
    if (rc == kErrNone) rc = CollectBookmarks(stmt, static_cast<uint32_t>(n), &stmt->opBookmarks);
    if (rc == kErrBookmarkOutside) rc = CursorStateRefusal(stmt, rc);
    if (rc != kErrNone) {
        EndOperation(stmt);
        return Fail(stmt, rc);
    }
    if (op != SQL_FETCH_BY_BOOKMARK && c.concurrency == kConcurReadOnly) {
        EndOperation(stmt);
        return SetPosReadOnlyRefusal(stmt);
    }
    if (op == SQL_UPDATE_BY_BOOKMARK) {
        const SQLRETURN need = SetPosNeedData(stmt, 0, static_cast<uint32_t>(n), kNeedBulk);
        if (need == SQL_NEED_DATA) return need;
        if (need == SQL_ERROR) {
            EndOperation(stmt);
            return need;
        }
    }
    return SendBulk(stmt, op);
}

SQLRETURN BulkOperations(StmtObj *stmt, SQLSMALLINT operation) {
    return PerformBulkOperation(stmt, static_cast<uint16_t>(operation));
}
