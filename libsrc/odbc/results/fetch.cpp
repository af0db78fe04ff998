// The fetch cores (see fetch.h), the SQLFetch and SQLFetchScroll handlers, and the
// rows of a fetch block.  Rows come from the back-end a block at a time into the
// statement's row buffer and are converted from there straight into the
// application's buffers; nothing on this path allocates per row.
#include "odbc/results/fetch.h"
#include "odbc/results/fetched_cells.h"

#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "drv_pgr95/rowset.h"
#include "odbc/convert/conv_helpers.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/error_node.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/get_column.h"
#include "odbc/statement/stmt_services.h"
#include "scrs/scs.h"
#include "util/column_desc.h"
#include "util/error_table.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"

namespace {

bool HasResult(const StmtObj *stmt) {
    return stmt->state == kStmtActive && (stmt->flags & kStmtHasResult) != 0;
}

}  // namespace

void StmtPostDiagnostic(StmtObj *stmt, int code, uint32_t row, uint16_t column,
                        const char *detail) {
    char where[48];
    if (row != 0 && column != 0)
        std::snprintf(where, sizeof where, " (row %u, column %u)", row, column);
    else if (row != 0)
        std::snprintf(where, sizeof where, " (row %u)", row);
    else if (column != 0)
        std::snprintf(where, sizeof where, " (column %u)", column);
    else
        where[0] = '\0';
    std::string text = std::string("[Driver]") + ErrorMessage(code);
    if (detail != nullptr) text = text + ": " + detail;
    text = text + where + "[SQLSTATE:" + ErrorSqlState(code) + "]";
    StmtPostError(stmt, text.c_str(), 0, row);
}

namespace {

void PostDiagnostic(StmtObj *stmt, int code, uint32_t row, uint16_t column) {
    StmtPostDiagnostic(stmt, code, row, column, nullptr);
}

// Whether a message on the statement names row `row`.
bool RowHasMessage(StmtObj *stmt, int64_t row) {
    std::scoped_lock hold(stmt->diagLock);
    for (const ErrorNode *node = stmt->errorList; node != nullptr; node = node->next)
        if (node->rowNumber == row) return true;
    return false;
}

// How a row's columns went: the worst result of the row and its driver error code.
// So that no column's diagnostic is lost behind the statement's single code, each is
// posted as a message of its own when more than one column of a single-row fetch
// reports, and always for the rows of a rowset (`row` its 1-based number there).
class RowOutcome {
public:
    RowOutcome(StmtObj *stmt, uint32_t row) : stmt_(stmt), row_(row) {}

    void Add(uint16_t column, SQLRETURN rc, int code) {
        if (rc == SQL_SUCCESS || code == 0) {
            if (rc == SQL_ERROR && result_ != SQL_ERROR) result_ = SQL_ERROR;
            return;
        }
        if (row_ == 0 && reported_ == 1) PostDiagnostic(stmt_, firstCode_, 0, firstColumn_);
        if (row_ != 0 || reported_ >= 1) PostDiagnostic(stmt_, code, row_, column);
        if (reported_ == 0) {
            firstColumn_ = column;
            firstCode_ = code;
        }
        ++reported_;
        if (rc == SQL_ERROR) {
            if (result_ != SQL_ERROR) worstCode_ = code;
            result_ = SQL_ERROR;
        } else if (result_ == SQL_SUCCESS) {
            result_ = SQL_SUCCESS_WITH_INFO;
            worstCode_ = code;
        }
    }

    SQLRETURN result() const { return result_; }
    int code() const { return worstCode_; }

private:
    StmtObj *stmt_;
    uint32_t row_;
    SQLRETURN result_ = SQL_SUCCESS;
    int worstCode_ = 0;
    int reported_ = 0;
    uint16_t firstColumn_ = 0;
    int firstCode_ = 0;
};

// Moves an application pointer by `bytes`; null stays null.
template <typename T>
T *Advance(T *p, int64_t bytes) {
    if (p == nullptr) return nullptr;
    return reinterpret_cast<T *>(reinterpret_cast<char *>(p) + bytes);
}

}  // namespace

int CursorStateRefusal(StmtObj *stmt, int code) {
    return ConnSessionLost(stmt->conn) ? kErrCommLink : code;
}

Binding RowBinding(StmtObj *stmt, const Binding &b, uint32_t i) {
    Binding r = b;
    int64_t offset = 0;
    if (stmt->ard != nullptr && stmt->ard->bindOffset != nullptr) offset = *stmt->ard->bindOffset;
    const int64_t rowSize = stmt->columnBindType;
    // Column-wise SQL_C_DEFAULT without a length: values of the column's default type.
    if (rowSize == 0 && b.cType == SQL_C_DEFAULT && b.bufferLength == 0 && i > 0)
        r.bufferLength = CTypeSize(ColumnDefaultCType(stmt, b.column));
    const int64_t dataStep = rowSize != 0 ? rowSize : r.bufferLength;
    const int64_t lenStep = rowSize != 0 ? rowSize : static_cast<int64_t>(sizeof(SQLLEN));
    r.data = Advance(static_cast<char *>(b.data), offset + dataStep * i);
    r.lengthPtr = Advance(b.lengthPtr, offset + lenStep * i);
    r.indicatorPtr = Advance(b.indicatorPtr, offset + lenStep * i);
    return r;
}

namespace {

// Which bound columns a row's conversion fills.
enum class RowColumns {
    kValues,           // every column but the bookmark column (forward fetches)
    kValuesBookmark,   // every column (scrolled rowsets)
    kBookmarkOnly,     // only the bookmark column (deleted rows, SQL_RETRIEVE_DATA off)
};

// Converts row `row` of `rows` into rowset row `i` of the bound columns `which` names,
// except columns past the result's last one (bindings stay across the results of a
// text: a column bound for a wider result is no column of this one, and its buffers are
// left alone).  A length of SQL_COLUMN_IGNORE is an input of the row operations only (an
// update or add leaves that column out): a fetch or refresh writes the column's value
// and length over it, as over any other length.  In a single-row
// fetch (`single`) the first failed column ends the row (the later ones are left); in
// a rowset the row's other columns are still converted.  A deleted row (`deleted`,
// its values all NULL) fills only the columns bound with an indicator: a deleted row
// is no error of a column bound without one.
SQLRETURN ConvertRow(StmtObj *stmt, const RowBuffer *rows, uint32_t row, uint32_t i, bool single,
                     RowColumns which, int *code, bool deleted = false) {
    RowOutcome outcome(stmt, single ? 0 : i + 1);
    const bool keep = FetchedCellsKept(stmt);
    bool ended = false;  // a single-row fetch ended at a failed column
    for (Binding *b = stmt->bindings; b != nullptr; b = b->next) {
        if ((b->column == 0) ? which == RowColumns::kValues : which == RowColumns::kBookmarkOnly)
            continue;
        Binding r = RowBinding(stmt, *b, i);
        if (b->column > rows->columns_in_use) continue;
        if (ended) {
            if (keep) FetchedCellKeep(stmt, *b, r, i, FetchedAs::kNotDelivered);
            continue;
        }
        if (deleted && b->column != 0 && r.indicatorPtr == nullptr) {
            if (keep) FetchedCellForget(stmt, *b, i);
            continue;
        }
        CallSetError(stmt, 0);
        const SQLRETURN rc = GetColumn(stmt, row, r, rows);
        if (keep) FetchedCellKeep(stmt, *b, r, i, FetchedCellHow(stmt, *b, r, rows, row, rc, stmt->errorCode));
        outcome.Add(b->column, rc, stmt->errorCode);
        ended = rc == SQL_ERROR && single;
    }
    *code = outcome.code();
    CallSetError(stmt, outcome.code());
    return outcome.result();
}

// Before the block that holds the first `got` rows of the rowset being fetched gives
// way to the next one, those rows are set aside in forwardHead: the block itself when
// the head is empty (the two buffers change places), else after the rows set aside
// before (the block holds nothing but rows of the rowset then).  0 or 16.
int KeepRowsetHead(StmtObj *stmt, uint32_t got) {
    if (stmt->forwardHeadRows == 0) {
        // A head grown past a block by an earlier rowset would become a block as large.
        if (RowBufferRows(stmt->forwardHead.row_capacity) > stmt->rowsPerBlock)
            RowBufferClear(&stmt->forwardHead);
        std::swap(stmt->fetchBuffer, stmt->forwardHead);
        stmt->forwardHeadFirst = stmt->blockRow - got;
    } else {
        const int rc = RowBufferAppend(&stmt->forwardHead, &stmt->fetchBuffer);
        if (rc != kErrNone) return rc;
        RowBufferRelease(&stmt->fetchBuffer);
    }
    stmt->forwardHeadRows = got;
    return kErrNone;
}

// Makes a row of the block current: refills the block when every row of it has been
// delivered, `got` rows of a rowset of `rowset` rows delivered so far (a forward-only
// cursor's rows of the rowset in the block that goes are set aside first).  1 with a
// row, 0 at the end of the result, -1 on failure.
int NextBlockRow(StmtObj *stmt, uint32_t rowset, uint32_t got) {
    if (stmt->blockRow >= RowBufferRows(stmt->fetchBuffer.row_count)) {
        if (got > 0) {
            const int rc = KeepRowsetHead(stmt, got);
            if (rc != kErrNone) {
                CallSetError(stmt, rc);
                return -1;
            }
        }
        if (StmtBindFetchBuffers(stmt, rowset - got, rowset) != SQL_SUCCESS) {
            StmtGetErrors(stmt);
            return -1;
        }
        if (stmt->fetchBuffer.row_count <= 0) return 0;
    }
    stmt->getDataState.column = 0;
    stmt->getDataState.row = 0;
    ++stmt->blockRow;
    return 1;
}

// The forward fetch of up to n rows.
SQLRETURN FetchForward(StmtObj *stmt, uint32_t n) {
    SQLULEN localFetched = 0;
    SQLULEN *fetched = stmt->rowsFetched != nullptr ? stmt->rowsFetched : &localFetched;
    SQLUSMALLINT *status = stmt->ird != nullptr ? stmt->ird->arrayStatus : nullptr;
    if (status != nullptr)
        for (uint32_t i = 0; i < n; ++i) status[i] = SQL_ROW_NOROW;
    *fetched = 0;

    SQLRETURN result = SQL_SUCCESS;
    int worstCode = 0;
    uint32_t got = 0;
    stmt->forwardRowsetRows = 0;
    stmt->forwardHeadRows = 0;
    while (got < n) {
        const int next = NextBlockRow(stmt, n, got);
        if (next < 0) {
            if (got == 0) return SQL_ERROR;
            result = SQL_ERROR;
            break;
        }
        if (next == 0) break;
        ++stmt->forwardRowNumber;
        SQLRETURN rc = SQL_SUCCESS;
        int code = 0;
        if (stmt->cursor.retrieveData != 0)
            rc = ConvertRow(stmt, &stmt->fetchBuffer, stmt->blockRow - 1u, got, n == 1,
                            RowColumns::kValues, &code);
        if (status != nullptr) status[got] = rc == SQL_ERROR ? SQL_ROW_ERROR : SQL_ROW_SUCCESS;
        ++got;
        *fetched = got;
        if (rc == SQL_ERROR && n == 1) {
            result = SQL_ERROR;
            worstCode = code;
        } else if (rc != SQL_SUCCESS && result == SQL_SUCCESS) {
            // A row in error among several is a warning of the whole rowset.
            result = SQL_SUCCESS_WITH_INFO;
            worstCode = rc == SQL_ERROR ? kErrErrorInRow : code;
        }
    }
    // The rowset is the current one, positioned on its first row.
    stmt->forwardRowsetRows = got;
    SC_SetCurRow(&stmt->cursor, got > 0 ? 1 : kPosAfterLast);
    if (worstCode == kErrErrorInRow) PostDiagnostic(stmt, kErrErrorInRow, 0, 0);
    CallSetError(stmt, worstCode);
    if (got == 0 && result == SQL_SUCCESS) return SQL_NO_DATA;
    return result;
}

}  // namespace

SQLRETURN FillBindingsFromRowset(StmtObj *stmt, SQLUSMALLINT *status, uint32_t statusRows,
                                 uint32_t row, int16_t operation) {
    const Rowset *rowset = stmt->cursor.rowset;
    // The rowset's own rows, whatever the rowset size is now: a new size takes effect
    // at the next fetch.
    const int32_t size = rowset != nullptr ? rowset->size : 0;
    const int32_t from = row == 0 ? 1 : static_cast<int32_t>(row);
    const int32_t to = row == 0 ? size : static_cast<int32_t>(row);
    // A SetPos of every row passes over the rows the row-operation array marks.
    const SQLUSMALLINT *operations =
        operation >= 0 && row == 0 && stmt->ard != nullptr ? stmt->ard->arrayStatus : nullptr;
    const int32_t position = stmt->cursor.position;
    SQLRETURN result = SQL_SUCCESS;
    int worstCode = 0;
    // The cursor layer says why a row is in error in messages naming the row.
    for (int32_t r = from; r <= to; ++r)
        if (SC_GetRowStatus(rowset, r) == kRowError) {
            StmtGetErrors(stmt);
            break;
        }
    for (int32_t r = from; r <= to; ++r) {
        // The cursor's picture of the row is renewed: what its buffers were said to
        // hold goes, and the columns converted below say it anew.
        FetchedCellsForgetRow(stmt, static_cast<uint32_t>(r - 1));
        if (operations != nullptr && operations[r - 1] == SQL_ROW_IGNORE) continue;
        stmt->getDataState.column = 0;
        stmt->getDataState.row = 0;
        const int16_t rowStatus = SC_GetRowStatus(rowset, r);
        SQLUSMALLINT *entry =
            status != nullptr && static_cast<uint32_t>(r) <= statusRows ? &status[r - 1] : nullptr;
        if (entry != nullptr) *entry = static_cast<SQLUSMALLINT>(rowStatus);
        if (rowStatus == kRowNoRow) continue;
        if (rowStatus == kRowError) {
            if (!RowHasMessage(stmt, r)) PostDiagnostic(stmt, kErrGeneral, static_cast<uint32_t>(r), 0);
            result = SQL_SUCCESS_WITH_INFO;
            worstCode = kErrErrorInRow;
            continue;
        }
        // A deleted row comes back with every column NULL, whatever the cursor still
        // holds of it.
        const bool deleted = rowStatus == kRowDeleted;
        if (deleted) RowBufferSetRowNull(rowset->rows, static_cast<uint32_t>(r - 1));
        const bool valuesToo = stmt->cursor.retrieveData != 0;
        // Rows fetched by bookmark keep the bookmarks the application gave for them.
        const bool byBookmark = operation == kOperationFetchByBookmark;
        if (byBookmark && !valuesToo) continue;
        const RowColumns which = byBookmark  ? RowColumns::kValues
                                 : valuesToo ? RowColumns::kValuesBookmark
                                             : RowColumns::kBookmarkOnly;
        int code = 0;
        // The cursor gives bookmarks only while a row is current: over the whole rowset
        // (a SetPos of row 0) each row is converted with the cursor standing on it.
        if (position == kPosAllRows) stmt->cursor.position = r;
        const SQLRETURN rc = ConvertRow(stmt, rowset->rows, static_cast<uint32_t>(r - 1),
                                        static_cast<uint32_t>(r - 1), false, which, &code, deleted);
        stmt->cursor.position = position;
        if (rc == SQL_ERROR) {
            if (entry != nullptr) *entry = SQL_ROW_ERROR;
            worstCode = kErrErrorInRow;
            result = SQL_SUCCESS_WITH_INFO;
        } else if (rc != SQL_SUCCESS && result == SQL_SUCCESS) {
            result = SQL_SUCCESS_WITH_INFO;
            worstCode = code;
        }
    }
    if (worstCode == kErrErrorInRow) PostDiagnostic(stmt, kErrErrorInRow, 0, 0);
    CallSetError(stmt, worstCode);
    return result;
}

SQLRETURN ScrollFetch(StmtObj *stmt, uint16_t orientation, int64_t offset, SQLULEN *fetched,
                      SQLUSMALLINT *status) {
    SCS &c = stmt->cursor;
    if (!stmt->conn->cn_hasScrlCurs) return Fail(stmt, kErrNotSupported);
    c.rowStatusArray = status;
    // The application's array holds the rowset size it fetches with.
    c.rowStatusRows =
        status != nullptr && c.rowsetSize > 0 ? static_cast<uint32_t>(c.rowsetSize) : 0;
    const bool keyed = c.cursorType == kCursorKeyset && c.keysetSize != 0;
    if (stmt->paramsetSize > 1 && orientation != SQL_FETCH_NEXT)
        return Fail(stmt, kErrPositionedParamArray);
    if ((c.cursorType == kCursorDynamic || keyed) && orientation == SQL_FETCH_BOOKMARK)
        return Fail(stmt, kErrFetchType);
    if (keyed && c.keysetSize < c.rowsetSize) return Fail(stmt, kErrRowValue);
    if (offset < INT32_MIN || offset > INT32_MAX) return Fail(stmt, kErrRowValue);
    if (orientation == SQL_FETCH_ABSOLUTE && offset == 0) {
        SC_SetCurRow(&c, kPosBeforeFirst);
        *fetched = 0;
        return SQL_NO_DATA;
    }
    if (StmtDescribeCols(stmt) == nullptr)
        return Fail(stmt, stmt->errorCode != 0 ? stmt->errorCode : kErrCursorState);
    StmtFreeResultStorage(stmt);
    uint32_t got = 0;
    int rc = SC_FetchScroll(&c, orientation, static_cast<int32_t>(offset), &got);
    if (rc == kErrNoDataFound) {
        *fetched = 0;
        return SQL_NO_DATA;
    }
    // A step back clamped to the first rowset fetched it, and warns of it.
    const bool clamped = rc == kErrFetchBeforeFirst;
    if (clamped) rc = 0;
    if (rc != 0 || c.rowset == nullptr) return StmtFailFromBackend(stmt, rc != 0 ? rc : kErrGeneral);
    *fetched = got;
    const SQLRETURN filled =
        FillBindingsFromRowset(stmt, status, c.rowStatusRows, 0, kOperationFetch);
    if (!clamped) return filled;
    if (filled == SQL_SUCCESS) {
        CallSetError(stmt, kErrFetchBeforeFirst);
        return SQL_SUCCESS_WITH_INFO;
    }
    // A warning the rowset left only as the code becomes a message before the second.
    if (HandleErrorCount(stmt) == 0 && stmt->errorCode != 0)
        PostDiagnostic(stmt, stmt->errorCode, 0, 0);
    PostDiagnostic(stmt, kErrFetchBeforeFirst, 0, 0);
    return filled;
}

SQLRETURN StmtBindFetchBuffers(StmtObj *stmt, uint32_t left, uint32_t rowset) {
    if (StmtDescribeCols(stmt) == nullptr) {
        if (stmt->errorCode == 0) CallSetError(stmt, kErrCursorState);
        return SQL_ERROR;
    }
    // The block ends where a rowset ends when it holds more than the rows left: the
    // rowsets of a forward-only cursor then lie in one block each, whenever a block
    // holds a rowset.
    uint32_t rows = stmt->rowsPerBlock > 0 ? stmt->rowsPerBlock : 1;
    if (rowset > 1 && rows > left) rows = left + (rows - left) / rowset * rowset;
    // The rows of the block before are released by the back-end, which may take the
    // same buffer again for the next block; until it has filled it, it holds no rows.
    StmtReleaseBlock(stmt);
    stmt->fetchBuffer.row_count = 0;
    CallSetError(stmt, stmt->backend->ops->DRV_Fetch(stmt->backendStmt, static_cast<uint16_t>(rows),
                                                     &stmt->fetchBuffer));
    return stmt->errorCode != 0 ? SQL_ERROR : SQL_SUCCESS;
}

SQLRETURN StmtFetchV2(StmtObj *stmt) {
    if (!HasResult(stmt)) return Fail(stmt, kErrSequence);
    stmt->forwardRowsetRows = 0;  // the block's current row is the one SQLGetData reads
    const int next = NextBlockRow(stmt, 1, 0);
    if (next < 0) return SQL_ERROR;
    if (next == 0) return SQL_NO_DATA;
    ++stmt->forwardRowNumber;
    int code = 0;
    return ConvertRow(stmt, &stmt->fetchBuffer, stmt->blockRow - 1u, 0, true, RowColumns::kValues,
                      &code);
}

SQLRETURN FetchNextRow(StmtObj *stmt) { return FetchForward(stmt, 1); }

const RowBuffer *ForwardRowsetRow(StmtObj *stmt, int64_t row, uint32_t *index) {
    const uint32_t rows = stmt->forwardRowsetRows;
    if (row < 1 || row > rows) return nullptr;
    const auto r = static_cast<uint32_t>(row);
    if (r <= stmt->forwardHeadRows) {
        *index = stmt->forwardHeadFirst + r - 1;
        return &stmt->forwardHead;
    }
    // The rest of the rowset ends at the block's current row.
    *index = stmt->blockRow - (rows - r) - 1u;
    return &stmt->fetchBuffer;
}

SQLRETURN FetchRows(StmtObj *stmt, uint16_t orientation, int64_t offset) {
    (void)offset;
    if (!HasResult(stmt)) return Fail(stmt, kErrSequence);
    const bool forwardOnly = stmt->cursor.cursorType == kCursorForwardOnly;
    if (forwardOnly && orientation != SQL_FETCH_NEXT) return Fail(stmt, kErrFetchType);
    const int32_t size = stmt->cursor.rowsetSize;
    if (forwardOnly) return FetchForward(stmt, size > 1 ? static_cast<uint32_t>(size) : 1u);

    SQLULEN localFetched = 0;
    SQLULEN *fetched = stmt->rowsFetched != nullptr ? stmt->rowsFetched : &localFetched;
    SQLUSMALLINT *status = stmt->ird != nullptr ? stmt->ird->arrayStatus : nullptr;
    std::vector<SQLUSMALLINT> temporary;
    if (status == nullptr) {
        temporary.resize(static_cast<size_t>(size > 1 ? size : 1));
        status = temporary.data();
    }
    // A fetch by bookmark starts at the 8-byte bookmark the application points to.
    if (orientation == SQL_FETCH_BOOKMARK && stmt->fetchBookmark != nullptr)
        offset += *stmt->fetchBookmark;
    const SQLRETURN rc = ScrollFetch(stmt, orientation, offset, fetched, status);
    // On a session the server ended the cursor stands nowhere: the lost link, not the
    // position, is why a fetch fails there.
    if (rc == SQL_ERROR && (stmt->errorCode == kErrFetchType || stmt->errorCode == kErrCursorState))
        CallSetError(stmt, CursorStateRefusal(stmt, stmt->errorCode));
    // A later SQLSetPos or SQLBulkOperations writes the array SQL_ATTR_ROW_STATUS_PTR
    // names at its own call: nothing of this fetch's is kept (the application may
    // free its array, or this call's own goes now).
    stmt->cursor.rowStatusArray = nullptr;
    stmt->cursor.rowStatusRows = 0;
    return rc;
}

SQLRETURN Fetch(StmtObj *stmt) {
    const EnvObj *env = stmt->conn->env;
    if (env != nullptr && env->odbcVersion == 2) return StmtFetchV2(stmt);
    return FetchRows(stmt, SQL_FETCH_NEXT, 0);
}

SQLRETURN FetchScroll(StmtObj *stmt, SQLSMALLINT fOrient, SQLLEN fOffset) {
    return FetchRows(stmt, static_cast<uint16_t>(fOrient), fOffset);
}
