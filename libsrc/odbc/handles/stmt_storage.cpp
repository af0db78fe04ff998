// Releasing what a statement holds: its parameter records and data-at-execution
// slots, its result and parameter descriptions, column attributes, fetched rows and
// the value a partial retrieval owns.  Closing, re-executing and freeing use them.
#include <sql.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "drv_pgr95/rowset.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "util/col_attr.h"
#include "util/column_desc.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

bool StmtHasV2DataAtExec(const StmtObj *stmt) {
    return stmt->conn != nullptr && stmt->conn->cn_hasV2DAE != 0;
}

void FreeValueArray(void ***slots, uint64_t count, uint64_t **lengths) {
    if (*slots != nullptr) {
        for (uint64_t i = 0; i < count; ++i) s_free((*slots)[i]);
        s_free(*slots);
        *slots = nullptr;
    }
    s_free(*lengths);
    *lengths = nullptr;
}

void StmtFreeParams(StmtObj *stmt) {
    if (!StmtHasV2DataAtExec(stmt) && stmt->paramRecs != nullptr) {
        for (uint16_t i = 0; i < stmt->paramRecCount; ++i) {
            ParamRec &rec = stmt->paramRecs[i];
            FreeValueArray(&rec.daeValues, rec.slotCount, &rec.daeLengths);
        }
    }
    delete[] stmt->paramRecs;
    delete[] stmt->paramTypes;
    stmt->paramRecs = nullptr;
    stmt->paramTypes = nullptr;
    if (stmt->pendingParams != nullptr) {
        // Without kBackendCallerFrees the back-end took the rows when they were handed
        // over; the statement only forgets its pointer.
        if (stmt->backend != nullptr && (stmt->backend->flags & kBackendCallerFrees) != 0) {
            RowBufferClear(stmt->pendingParams);
            s_free(stmt->pendingParams);
        }
        stmt->pendingParams = nullptr;
    }
    stmt->paramRecCount = 0;
    stmt->flags &= static_cast<uint16_t>(~kStmtParamTypesSent);
}

void StmtFreeColAttrs(StmtObj *stmt) {
    if (stmt->colAttrs == nullptr) return;
    ColAttrTableFree(stmt->colAttrs);
    stmt->colAttrs = nullptr;
}

void StmtFreeResultDescs(StmtObj *stmt) {
    StmtFreeResultStorage(stmt);
    StmtFreeColAttrs(stmt);
    ColumnDescsFree(stmt->resultCols, stmt->resultColCount);
    stmt->resultCols = nullptr;
    stmt->resultColCount = 0;
    ColumnDescsFree(stmt->bookmarkCol, 1);
    stmt->bookmarkCol = nullptr;
    StmtFreeParamDescs(stmt);
}

void StmtFreeParamDescs(StmtObj *stmt) {
    ColumnDescsFree(stmt->paramDescs, stmt->paramDescCount);
    stmt->paramDescs = nullptr;
    stmt->paramDescCount = 0;
    stmt->paramDescsLoaded = 0;
}

void StmtReleaseBlock(StmtObj *stmt) {
    RowsetFree(&stmt->cursor.rowset);
    if (stmt->conn->cn_hasV2DAE) ColumnValueFree(&stmt->getDataState);
    stmt->blockRow = 0;
}

void StmtFreeResultStorage(StmtObj *stmt) {
    // The values go; the buffer's arrays stay for the next result of the same shape
    // (StmtFree releases them).
    RowBufferRelease(&stmt->fetchBuffer);
    RowBufferRelease(&stmt->forwardHead);
    stmt->forwardRowsetRows = 0;
    stmt->forwardHeadRows = 0;
    // What a fetch wrote into the buffers described the rowset that goes: a fetch
    // that writes nothing (SQL_RD_OFF) leaves nothing to compare with.
    for (FetchedCell &cell : stmt->fetchedCells.cells) cell.held = false;
    StmtReleaseBlock(stmt);
}

void ColumnValueFree(GetDataState *state) {
    if (state->owned && state->value != nullptr) {
        if (RowBufferIsHeapType(state->storageType)) {
            void *inner = nullptr;
            std::memcpy(&inner, static_cast<unsigned char *>(state->value) +
                                    offsetof(RowBufferHeapCell, data), sizeof inner);
            std::free(inner);
        }
        std::free(state->value);
        state->value = nullptr;
    }
    state->owned = 0;
}
