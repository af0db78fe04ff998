// A statement's cached result and parameter descriptions, the rows of a fetch block,
// and the counts the statement entry points report: result columns, parameters, the
// row count and the paramset size.
#include <sql.h>

#include <cstdlib>
#include <cstring>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/stmt_services.h"
#include "util/col_attr.h"
#include "util/column_desc.h"
#include "util/error_code.h"

// Frees a compacted attribute list from the back-end: its texts, then the array.
static void FreeAttrList(ColAttr *list, uint16_t count) {
    if (list == nullptr) return;
    for (uint16_t i = 0; i < count; ++i) ColAttrClear(&list[i]);
    std::free(list);
}

ColumnDesc *StmtDescribeCols(StmtObj *stmt) {
    if (stmt->resultCols != nullptr) return stmt->resultCols;
    uint16_t count = 0;
    ColumnDesc *descs = nullptr;
    const int rc = stmt->backend->ops->DRV_DescribeCols(stmt->backendStmt, &count, &descs);
    if (rc != 0) {
        ColumnDescsFree(descs, count);
        CallSetError(stmt, rc);
        StmtGetErrors(stmt);
        return nullptr;
    }
    stmt->resultColCount = count;
    stmt->resultCols = descs;
    // A row wider than a whole block still has to travel, one row at a time; a block
    // of 0 rows would ask the back-end for something else entirely.
    uint16_t rows = RowsPerBlock(stmt->resultCols, stmt->resultColCount);
    if (rows == 0 && stmt->resultColCount > 0) rows = 1;
    const uint32_t cap = stmt->conn->cn_fetchSize;
    if (cap != 0 && cap < rows) rows = static_cast<uint16_t>(cap);
    stmt->rowsPerBlock = rows;
    return stmt->resultCols;
}

// The attribute table is built from the back-end's attribute list the first time a
// column attribute is asked for, never at every execution: most results are fetched
// without one.  The descriptions that come with the list are the ones already held,
// and are dropped.
int StmtLoadColAttrs(StmtObj *stmt) {
    if (stmt->colAttrs != nullptr || !stmt->conn->capColAttrs) return 0;
    if (StmtDescribeCols(stmt) == nullptr) return stmt->errorCode;
    uint16_t colCount = 0;
    uint16_t attrCount = 0;
    ColumnDesc *descs = nullptr;
    ColAttr *attrs = nullptr;
    int rc = stmt->backend->ops->DRV_DescribeColAttrs(stmt->backendStmt, &colCount, &attrCount,
                                                      &descs, &attrs);
    ColumnDescsFree(descs, colCount);
    if (rc == 0 && attrs != nullptr && attrCount > 0) {
        if (ColAttrTableBuild(attrs, attrCount, &stmt->colAttrs) != 0) {
            rc = kErrMemory;
        } else {
            std::free(attrs);  // its texts now belong to the table
            attrs = nullptr;
        }
    }
    FreeAttrList(attrs, attrCount);
    return rc;
}

// The statement's one "BOOKMARK" description, made on first use.  Null with kErrMemory
// when memory runs out.
static ColumnDesc *BookmarkColumn(StmtObj *stmt) {
    if (stmt->bookmarkCol != nullptr) return stmt->bookmarkCol;
    ColumnDesc *col = ColumnDescsAlloc(1);
    if (col == nullptr || ColumnDescSetName(col, "BOOKMARK") != 0) {
        ColumnDescsFree(col, 1);
        CallSetError(stmt, kErrMemory);
        return nullptr;
    }
    col->sql_type = 1;
    col->column_size = 8;
    col->display_size = 8;
    col->storage_size = 8;
    col->decimal_digits = 0;
    col->nullable_updatable = SQL_NO_NULLS;
    stmt->bookmarkCol = col;
    return col;
}

ColumnDesc *StmtGetColDesc(StmtObj *stmt, uint16_t n) {
    ColumnDesc *cols = StmtDescribeCols(stmt);
    if (cols == nullptr) {
        // The description failed (its error is set), or the statement returns no
        // columns: then no number names one.
        if (stmt->errorCode == kErrNone) CallSetError(stmt, kErrColumnNumber);
        return nullptr;
    }
    if (n >= 1 && n <= stmt->resultColCount) return &cols[n - 1];
    if (n == 0 && stmt->cursor.useBookmarks != 0) return BookmarkColumn(stmt);
    CallSetError(stmt, kErrColumnNumber);
    return nullptr;
}

ColumnDesc *StmtGetParamDesc(StmtObj *stmt, uint16_t n) {
    if (n < 1 || n > stmt->paramDescCount) {
        CallSetError(stmt, kErrParamNumber);
        return nullptr;
    }
    if (!stmt->paramDescsLoaded && (stmt->flags & kStmtPrepared) != 0 &&
        (stmt->flags & kStmtHasResult) == 0) {
        const BackendOps *ops = stmt->backend->ops;
        int32_t on = 1;
        const int rc = ops->DRV_SetOption(stmt->backendStmt, kPropDescribeParams, &on);
        // A description the server refused leaves the defaults; one it did not answer
        // in time fails the call, and is asked again at the next.
        if (rc == kErrCommLink || rc == kErrTimeout) {
            CallSetError(stmt, rc);
            StmtGetErrors(stmt);
            return nullptr;
        }
        if (rc == 0) {
            uint16_t count = 0;
            ColumnDesc *descs = nullptr;
            if (ops->DRV_DescribeParams(stmt->backendStmt, &count, &descs) == 0) {
                StmtFreeParamDescs(stmt);
                stmt->paramDescCount = count;
                stmt->paramDescs = descs;
            } else {
                ColumnDescsFree(descs, count);
            }
        }
        stmt->paramDescsLoaded = 1;
    }
    // The reloaded descriptions may be fewer than the ones the number was checked
    // against.
    if (stmt->paramDescs == nullptr) return nullptr;
    if (n > stmt->paramDescCount) {
        CallSetError(stmt, kErrParamNumber);
        return nullptr;
    }
    return &stmt->paramDescs[n - 1];
}

// True for the names the back-end gives procedure-call parameters ("*I", "*O", "*B",
// "*U"): exactly the two characters, so that a column alias that merely begins with
// them (such as "*Id") stays visible.
static bool IsParameterMarkerName(const char *name) {
    return name[0] == '*' && (name[1] == 'I' || name[1] == 'O' || name[1] == 'B' ||
                              name[1] == 'U') && name[2] == '\0';
}

int StmtNumResultCols(StmtObj *stmt, SQLSMALLINT *count) {
    if (stmt->state != kStmtActive) return kErrSequence;
    if (count == nullptr) return 0;
    const ColumnDesc *cols = StmtDescribeCols(stmt);
    if (cols == nullptr) {
        if (stmt->errorCode != 0) return stmt->errorCode;
        *count = 0;
        return 0;
    }
    SQLSMALLINT visible = 0;
    for (uint16_t i = 0; i < stmt->resultColCount; ++i) {
        if (!IsParameterMarkerName(cols[i].name)) ++visible;
    }
    *count = visible;
    return 0;
}

int StmtNumParams(StmtObj *stmt, SQLSMALLINT *count) {
    if (stmt->state != kStmtActive) return kErrSequence;
    if (count != nullptr) *count = static_cast<SQLSMALLINT>(stmt->paramDescCount);
    return 0;
}

int StmtGetRowCount(StmtObj *stmt, int64_t *count) {
    // Room for a 64-bit answer; a back-end that answers 32 bits says so in the length.
    unsigned char value[8] = {};
    uint16_t length = 0;
    const int rc = stmt->backend->ops->DRV_GetInfo(stmt->backendStmt, kPropRowCount, value,
                                                   sizeof value, &length);
    if (rc != 0) return rc;
    if (count != nullptr) {
        if (length == sizeof(int64_t)) {
            std::memcpy(count, value, sizeof(int64_t));
        } else {
            int32_t narrow = 0;
            std::memcpy(&narrow, value, sizeof narrow);
            *count = narrow;
        }
    }
    return 0;
}

int StmtSetParamsetSize(StmtObj *stmt, uint64_t size, SQLULEN *processed) {
    if (!stmt->conn->cn_hasParamOp) return size == 1 ? 0 : kErrNotSupported;
    if (size == 0) return kErrRowValue;
    stmt->paramsetSize = size;
    stmt->paramsProcessed = processed;
    return 0;
}

// Bytes one cell of a column counts toward a block.
static uint64_t CellBytes(const ColumnDesc &col) {
    const auto width = static_cast<uint64_t>(col.storage_size > 0 ? col.storage_size : 0);
    switch (col.storage_type) {
        case kStoreNone: case kStoreBit: case kStoreInt8: case kStoreUInt8: return 1;
        case kStoreInt16: case kStoreUInt16: return 2;
        case kStoreInt32: case kStoreUInt32: case kStoreFloat: return 4;
        case kStoreDouble: return 8;
        case kStoreDate: case kStoreTime: return 6;
        case kStoreTimestamp: return 16;
        case kStoreWChar: return 2 * width;
        default:
            if (col.storage_type >= kStoreHeapChar && col.storage_type <= kStoreWChar4)
                return 16;
            return width;
    }
}

uint16_t RowsPerBlock(const ColumnDesc *descs, uint16_t count) {
    if (descs == nullptr || count == 0) return 0;
    uint64_t rowBytes = 0;
    for (uint16_t i = 0; i < count; ++i) rowBytes += 2 + CellBytes(descs[i]);
    // A row wider than a block still travels, one row at a time.
    const uint64_t rows = 65535 / rowBytes;
    return static_cast<uint16_t>(rows > 0 ? rows : 1);
}
