// The cursor layer's composite operations: one-call execution with or without
// parameter names, a cursor opened in one call, execution with descriptions, a fetch
// that sets long values aside for piecewise reading, and batch execution.  None of
// them is offered by the back-end itself; each is built from the layer's wrappers.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/rowset.h"
#include "scrs/sc_layer.h"
#include "util/col_attr.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

namespace {

const BackendOps *Base() { return ScsBase(); }

// Keeps the ParamTypeDesc parts of named parameter records as the statement's
// parameter descriptions.
void KeepNameDescs(SCS *scs, uint16_t count, const ParamNameDesc *names) {
    // Earlier descriptions are dropped first, so a repeated call replaces them and a zero count or
    // null array leaves the statement with none.
    s_free(scs->paramDescs);
    scs->paramDescs = nullptr;
    scs->paramDescCount = 0;
    if (count == 0 || names == nullptr) return;
    scs->paramDescs = static_cast<ParamTypeDesc *>(s_alloc(count, sizeof(ParamTypeDesc)));
    // Only the type part of each record is kept; the names themselves are not stored here.
    for (uint16_t i = 0; i < count; ++i) scs->paramDescs[i] = names[i].type;
    scs->paramDescCount = count;
}

// Gives -2 when the back-end cannot report the count; a negative count it does report, such as -1,
// becomes 0.
int32_t RowCountOf(BeHandle stmt) {
    int32_t n = -1;
    uint16_t len = 0;
    if (scs_p_GetInfo(stmt, kPropRowCount, &n, sizeof n, &len) != kErrNone) return -2;
    return n < 0 ? 0 : n;
}

// Forgets the piecewise-read position and the values set aside.
void ResetCached(SCS *scs) {
    // Column and row 0 match no 1-based cell, so the next scs_p_GetCachedData call starts the
    // value from its first byte.
    scs->cachedColumn = 0;
    scs->cachedRow = 0;
    if (scs->cachedRows != nullptr && scs->cachedRows->columns_in_use > 0)
        RowBufferClear(scs->cachedRows);
}

// The heap-stored kinds, the only ones whose values can be set aside.
bool IsLongType(uint32_t type) {
    return type == kStoreHeapChar || type == kStoreHeapBinary || type == kStoreHeapWChar;
}

// Moves every value longer than kLongValueAside bytes out of `src` into `dst` (same
// columns and rows): the source cell is left empty with indicator -3.
int SetLongValuesAside(RowBuffer *src, RowBuffer *dst) {
    // With no rows or no long column, `dst` is left as it was; ResetCached has already emptied it,
    // so piecewise reads then find no data.
    if (src->row_count <= 0) return kErrNone;
    bool any = false;
    for (uint16_t c = 0; c < src->columns_in_use; ++c) any |= IsLongType(src->columns[c].storage_type);
    if (!any) return kErrNone;
    // `dst` gets the source's full row capacity, not just its used rows, so every row index valid
    // in `src` is valid in `dst`.
    const uint32_t rows = static_cast<uint32_t>(src->row_capacity);
    int rc = RowBufferInit(dst, src->columns_in_use);
    if (rc != kErrNone) return rc;
    dst->columns_in_use = src->columns_in_use;
    dst->row_count = src->row_count;
    dst->row_capacity = src->row_capacity;
    for (uint16_t c = 0; c < src->columns_in_use; ++c) {
        RowBufferColumn *s = &src->columns[c];
        RowBufferColumn *d = &dst->columns[c];
        d->storage_type = s->storage_type;
        // Columns that are not long get width 0: they hold no values and are allocated only so
        // column numbers match between the two buffers.
        d->cell_width = IsLongType(s->storage_type) ? s->cell_width : 0;
        if (RowBufferColumnAlloc(d, rows) != kErrNone) {
            RowBufferClear(dst);
            return kErrMemory;
        }
        if (!IsLongType(s->storage_type)) continue;
        for (uint32_t r = 0; r < static_cast<uint32_t>(src->row_count); ++r) {
            // NULL and other non-value cells stay where they are.
            if (s->indicators[r] != kIndValue) continue;
            RowBufferHeapCell cell = RowBufferHeapCellGet(s, r);
            // Values at or under the threshold stay in the rowset and are read there.
            if (RowBufferHeapBytes(s->storage_type, cell.length) <= kLongValueAside) continue;
            // The cell descriptor itself moves to `dst` and the source cell is zeroed, so the
            // value's bytes have a single holder.
            RowBufferHeapCellSet(d, r, cell);
            d->indicators[r] = kIndValue;
            RowBufferHeapCellSet(s, r, RowBufferHeapCell{0, 0, nullptr});
            s->indicators[r] = kIndLongAside;
        }
    }
    return kErrNone;
}

// Steps run in a fixed order: rowset size, prepare, parameters, descriptions, cache reset,
// execute, describe columns and parameters, row count. kErrOutputParams from execute counts as
// success and is returned at the end unless a later step fails.
int ExecDescribe(BeHandle stmt, const char *sql, RowBuffer *params, uint16_t count,
                 const ParamTypeDesc *descs, int32_t *rowsetSize, uint16_t *colCount,
                 ColumnDesc **cols, uint16_t *paramCount, ColumnDesc **paramDescs,
                 uint16_t nameCount, const ParamNameDesc *names, int32_t *rowCount) {
    SCS *scs = ScsFind(stmt);
    if (scs == nullptr) return kErrArgumentValue;
    int rc;
    // A forward-only cursor takes no rowset size, so `rowsetSize` is ignored for it.
    if (scs->cursorType != kCursorForwardOnly && rowsetSize != nullptr) {
        int32_t v = *rowsetSize;
        rc = Base()->DRV_SetOption(stmt, kPropRowsetSize, &v);
        // The back-end kept a different size; it is read back into the caller's variable, and that
        // read's own result is ignored.
        if (rc == kErrOptionChanged) {
            uint16_t len = 0;
            scs_p_GetInfo(stmt, kPropRowsetSize, rowsetSize, sizeof *rowsetSize, &len);
        } else if (rc != kErrNone) {
            return rc;
        }
    }
    if (sql != nullptr && (rc = scs_p_Prepare(stmt, sql)) != kErrNone) return rc;
    if (params != nullptr && (rc = scs_p_SetParams(stmt, params)) != kErrNone) return rc;
    if (count != 0 && (rc = scs_p_SetParamDescs(stmt, count, descs)) != kErrNone) return rc;
    // Set-aside values of the previous result must not be served for the new one.
    ResetCached(scs);
    rc = scs_p_Execute(stmt);
    const bool output = rc == kErrOutputParams;
    if (rc != kErrNone && !output) return rc;
    // The names only choose the attribute-describing path; they are not passed to the back-end
    // here.
    if (nameCount != 0 && names != nullptr) {
        if (Base()->DRV_DescribeColAttrs == nullptr) return kErrNotCapable;
        // Described with the attribute list, which nothing here keeps.
        uint16_t attrCount = 0;
        ColAttr *attrs = nullptr;
        rc = Base()->DRV_DescribeColAttrs(stmt, colCount, &attrCount, cols, &attrs);
        // The attributes are released right away, since only the column descriptions are handed
        // back.
        for (uint16_t i = 0; attrs != nullptr && i < attrCount; ++i) ColAttrClear(&attrs[i]);
        std::free(attrs);
    } else {
        rc = Base()->DRV_DescribeCols(stmt, colCount, cols);
    }
    if (rc != kErrNone) return rc;
    if ((rc = Base()->DRV_DescribeParams(stmt, paramCount, paramDescs)) != kErrNone) return rc;
    // Gets -2 when the count cannot be read, as RowCountOf gives it.
    if (rowCount != nullptr) *rowCount = RowCountOf(stmt);
    return output ? kErrOutputParams : kErrNone;
}

// The first token of a batch entry's text, split at `stops` and white space.
bool FirstTokenIs(const char *text, const char *word, const char *stops) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f') ++text;
    // The token runs to the first stop character, and its length must equal the word's: with stops
    // including "(", "SELECT(1)" gives n = 6 and matches "select", while "selection" gives n = 9
    // and does not.
    size_t n = std::strcspn(text, stops);
    return n == std::strlen(word) && strncasecmp(text, word, n) == 0;
}

}  // namespace

// Each step is optional: a null `sql` runs the statement already prepared, null `params` keeps
// those already bound, and a zero count keeps the current descriptions.
int scs_p_ExecDirect(BeHandle stmt, const char *sql, RowBuffer *params, uint16_t count,
                     const ParamTypeDesc *descs) {
    int rc;
    if (sql != nullptr && (rc = scs_p_Prepare(stmt, sql)) != kErrNone) return rc;
    if (params != nullptr && (rc = scs_p_SetParams(stmt, params)) != kErrNone) return rc;
    if (count != 0 && (rc = scs_p_SetParamDescs(stmt, count, descs)) != kErrNone) return rc;
    return scs_p_Execute(stmt);
}

// As scs_p_ExecDirect, with parameter names in place of type descriptions.
int scs_p_ExecDirectNamed(BeHandle stmt, const char *sql, RowBuffer *params, uint16_t count,
                          const ParamNameDesc *names) {
    int rc;
    if (sql != nullptr && (rc = scs_p_Prepare(stmt, sql)) != kErrNone) return rc;
    if (params != nullptr && (rc = scs_p_SetParams(stmt, params)) != kErrNone) return rc;
    if (count != 0 && (rc = scs_p_SetParamNames(stmt, count, names)) != kErrNone) return rc;
    return scs_p_Execute(stmt);
}

int scs_p_SetParamNames(BeHandle stmt, uint16_t count, const ParamNameDesc *names) {
    SCS *scs = ScsFind(stmt);
    if (scs == nullptr) return kErrArgumentValue;
    // The type descriptions are kept even when the back-end then refuses the names.
    KeepNameDescs(scs, count, names);
    // The back-end may have no slot for names (this one has none): never call an
    // empty slot.
    if (Base()->DRV_SetParamNames == nullptr) return kErrNotCapable;
    return Base()->DRV_SetParamNames(stmt, count, names);
}

// `*out` is set to 0 first, so every failure leaves the caller with no handle.
int scs_p_OpenCursor(BeHandle conn, const char *sql, int32_t concurrency, int32_t cursorType,
                     BeHandle *out) {
    if (out == nullptr) return kErrArgumentValue;
    *out = 0;
    PgConnRec *connRec = ScsConnRec(conn);
    if (connRec == nullptr) return kErrArgumentValue;
    BeHandle stmt = 0;
    int rc = scs_p_AllocStmt(conn, &stmt);
    if (rc != kErrNone) return rc;
    // A cursor type of 0 keeps the statement's defaults, and `concurrency` is then ignored.
    if (cursorType != 0) {
        SCS *scs = ScsFind(stmt);
        rc = scs_p_SetCursorOption(scs, kPropCursorType, cursorType);
        // Concurrency is set only once the cursor type was accepted.
        if (rc == kErrNone) rc = scs_p_SetCursorOption(scs, kPropConcurrency, concurrency);
        if (rc != kErrNone) {
            scs_p_FreeStmt(stmt);
            return rc;
        }
    }
    // The statement is freed on failure, so its error list is moved onto the connection for the
    // caller to read; the connection's earlier errors are dropped first.
    if (sql != nullptr && (rc = scs_p_Prepare(stmt, sql)) != kErrNone) {
        PgStmtRec *rec = ScsStmtRec(stmt);
        if (rec != nullptr) {
            PgErrListClear(&connRec->errors);
            connRec->errors.head = rec->errors.head;
            // The statement no longer points at the moved list, so freeing it does not release
            // those errors.
            rec->errors.head = nullptr;
        }
        scs_p_FreeStmt(stmt);
        return rc;
    }
    *out = stmt;
    return kErrNone;
}

int scs_p_ExecDirectDescribe(BeHandle stmt, const char *sql, RowBuffer *params, uint16_t count,
                             const ParamTypeDesc *descs, int32_t *rowsetSize, uint16_t *colCount,
                             ColumnDesc **cols, uint16_t *paramCount, ColumnDesc **paramDescs,
                             int32_t *rowCount) {
    // No names are passed, so columns are described with DRV_DescribeCols.
    return ExecDescribe(stmt, sql, params, count, descs, rowsetSize, colCount, cols, paramCount,
                        paramDescs, 0, nullptr, rowCount);
}

int scs_p_ExecDirectDescribeEx(BeHandle stmt, const char *sql, RowBuffer *params, uint16_t count,
                               const ParamTypeDesc *descs, int32_t *rowsetSize,
                               uint16_t *colCount, ColumnDesc **cols, uint16_t *paramCount,
                               ColumnDesc **paramDescs, uint16_t nameCount,
                               const ParamNameDesc *names, int32_t *rowCount) {
    return ExecDescribe(stmt, sql, params, count, descs, rowsetSize, colCount, cols, paramCount,
                        paramDescs, nameCount, names, rowCount);
}

int scs_p_DescribeRowLayout(BeHandle stmt, uint16_t *count, ColumnDesc **descs, RowBuffer *rows) {
    if (ScsFind(stmt) == nullptr || rows == nullptr) return kErrArgumentValue;
    // The rows buffer is filled only so its column layout can be read.
    int rc = Base()->DRV_Fetch(stmt, 0, rows);
    if (rc != kErrNone) return rc;
    const uint16_t n = rows->columns_in_use;
    if (count != nullptr) *count = n;
    if (n == 0 || descs == nullptr) return kErrNone;
    // Descriptions are allocated only when asked for and there are columns; the caller gets `out`
    // through `*descs`.
    ColumnDesc *out = ColumnDescsAlloc(n);
    if (out == nullptr) return kErrMemory;
    for (uint16_t c = 0; c < n; ++c) {
        const RowBufferColumn &col = rows->columns[c];
        out[c].storage_type = col.storage_type;
        uint32_t width = col.cell_width;
        if (col.storage_type == kStoreWChar || col.storage_type == kStoreWCharNul) width /= 2;
        else if (col.storage_type == kStoreWChar4) width = width >= 4 ? (width - 4) / 2 : 0;
        out[c].storage_size = static_cast<int32_t>(width);
    }
    *descs = out;
    return kErrNone;
}

int scs_p_FetchToBuffer(BeHandle stmt, Rowset **rowset, int32_t target, uint32_t *fetched,
                        int32_t *rowCount, uint16_t orientation) {
    SCS *scs = ScsFind(stmt);
    if (scs == nullptr) return kErrArgumentValue;
    // The position is zeroed before fetching, so even a failed fetch makes the next piecewise read
    // start afresh.
    scs->cachedColumn = 0;
    scs->cachedRow = 0;
    int rc = scs_p_FetchScroll(stmt, rowset, target, fetched, rowCount, orientation);
    if (rc != kErrNone) return rc;
    ResetCached(scs);
    // Long values of the new rowset go to scs->cachedRows; on failure the partly filled buffer is
    // cleared.
    rc = SetLongValuesAside((*rowset)->rows, scs->cachedRows);
    if (rc != kErrNone) RowBufferClear(scs->cachedRows);
    return rc;
}

int scs_p_GetCachedData(BeHandle stmt, uint16_t column, uint32_t row, uint32_t pieceSize,
                        void **piece, uint32_t *pieceLen, uint32_t *storageType,
                        int32_t *bytesLeft) {
    SCS *scs = ScsFind(stmt);
    if (scs == nullptr || piece == nullptr || pieceLen == nullptr || storageType == nullptr ||
        bytesLeft == nullptr)
        return kErrArgumentValue;
    // A forward-only cursor keeps nothing aside, so long data comes from the back-end directly.
    if (scs->cursorType == kCursorForwardOnly) {
        // The back-end may have no long-data slot (this one has none): never call an
        // empty slot.
        if (Base()->DRV_GetLongData == nullptr) return kErrNotCapable;
        return Base()->DRV_GetLongData(stmt, column, row, pieceSize, piece, pieceLen, storageType,
                                       bytesLeft);
    }
    *piece = nullptr;
    *pieceLen = 0;
    *bytesLeft = -4;
    RowBuffer *cached = scs->cachedRows;
    if (cached == nullptr || cached->columns_in_use == 0) return kErrNoDataFound;
    if (column < 1 || column > cached->columns_in_use || row < 1 ||
        row > static_cast<uint32_t>(cached->row_count))
        return kErrArgumentValue;
    RowBufferColumn *col = &cached->columns[column - 1];
    if (col->indicators[row - 1] != kIndValue || !IsLongType(col->storage_type))
        return kErrNoDataFound;
    const RowBufferHeapCell cell = RowBufferHeapCellGet(col, row - 1);
    const bool wide = col->storage_type == kStoreHeapWChar;
    // Column and row are kept at their full width: a cell of row 70000 is never taken
    // for the one of row 4464.
    if (column != scs->cachedColumn || row != scs->cachedRow) {
        scs->cachedOffset = 0;
        scs->cachedLeft = static_cast<uint32_t>(RowBufferHeapBytes(col->storage_type, cell.length));
        scs->cachedColumn = column;
        scs->cachedRow = row;
    }
    *bytesLeft = static_cast<int32_t>(scs->cachedLeft);
    *storageType = col->storage_type == kStoreHeapChar ? kStoreChar
                   : wide                              ? kStoreWChar
                                                       : kStoreBinary;
    // An exhausted value yields success with no piece and 0 bytes left.
    if (scs->cachedLeft == 0) return kErrNone;
    // For wide values the piece size counts 2-byte characters: a size of 100 asks for 200 bytes.
    const uint64_t want = wide ? uint64_t{pieceSize} * 2 : pieceSize;
    // A 500-byte narrow value read with piece size 200 comes in pieces of 200, 200 and 100, with
    // 500, 300 and 100 reported left.
    const uint32_t n = want < scs->cachedLeft ? static_cast<uint32_t>(want) : scs->cachedLeft;
    // At least one byte is allocated; the caller owns the piece.
    auto *out = static_cast<unsigned char *>(s_alloc(1, n > 0 ? n : 1));
    std::memcpy(out, static_cast<const unsigned char *>(cell.data) + scs->cachedOffset, n);
    scs->cachedOffset += n;
    scs->cachedLeft -= n;
    *piece = out;
    *pieceLen = n;
    return kErrNone;
}

int scs_p_ExecBatch(BeHandle stmt, uint16_t count, const BatchEntry *entries, uint16_t *processed,
                    int32_t **rowCounts) {
    PgStmtRec *rec = ScsStmtRec(stmt);
    // A zero count with null entries is accepted and runs nothing.
    if (rec == nullptr || (count > 0 && entries == nullptr)) return kErrArgumentValue;
    if (processed != nullptr) *processed = 0;
    if (rowCounts != nullptr) *rowCounts = nullptr;
    // The counts array has at least one element, so zero entries still yield a valid pointer.
    auto *counts = static_cast<int32_t *>(s_alloc(count > 0 ? count : 1, sizeof(int32_t)));
    int rc = kErrNone;
    uint16_t done = 0;
    for (; done < count; ++done) {
        const BatchEntry &e = entries[done];
        const char *text = e.sql;
        // An entry with no text is tested against the statement's prepared text, preferring the
        // source; scs_p_ExecDirect still gets the null and reruns what is prepared.
        if (text == nullptr) text = rec->request.source ? rec->request.source : rec->request.rewritten;
        if (text == nullptr) text = "";
        // A query returning rows is refused before it runs.
        if (FirstTokenIs(text, "select", " \t\n\r\f(")) {
            rc = kErrOnlyDdlDml;
            break;
        }
        // A call is found as the first token, or after leading "{", "?", "=" and white space, as
        // in "{?= call p}".
        const bool call = FirstTokenIs(text, "call", " {?=\t\n\r\f") ||
                          FirstTokenIs(text + std::strspn(text, " \t\n\r\f{?="), "call", " {?=\t\n\r\f");
        rc = scs_p_ExecDirect(stmt, e.sql, e.params, e.descCount, e.descs);
        if (rc != kErrNone) break;
        // Counts are stored only for entries that succeeded.
        counts[done] = RowCountOf(stmt);
        if (call) {
            uint16_t n = 0;
            ColumnDesc *descs = nullptr;
            rc = Base()->DRV_DescribeCols(stmt, &n, &descs);
            if (rc != kErrNone) break;
            bool param = true;
            if (n > 0) {
                const char *name = descs[0].name;
                // Checking that name[1] is not 0 matters because strchr finds the terminating NUL
                // in "IOBU"; a call with no columns is accepted.
                param = name[0] == '*' && std::strchr("IOBU", name[1]) != nullptr && name[1] != 0;
            }
            ColumnDescsFree(descs, n);
            if (!param) {
                rc = kErrOnlyDdlDml;
                break;
            }
        }
    }
    // On failure `done` is the failing entry's index, so it counts the entries completed before
    // it.
    if (processed != nullptr) *processed = done;
    // The caller gets the counts even after a failure, filled for the first `*processed` entries.
    if (rowCounts != nullptr) *rowCounts = counts;
    else s_free(counts);
    return rc;
}
