// Rowsets: creation, initialisation and release (see rowset.h).
#include "drv_pgr95/rowset.h"

#include <cstdlib>

#include "util/error_code.h"

// Releases whatever the rowset already holds before allocating. On failure the size is left
// unchanged, because it is set only after every step has succeeded.
int RowsetInit(Rowset *rowset, int32_t n) {
    if (rowset == nullptr || n <= 0) return kErrGeneral;
    RowsetClear(rowset);
    // calloc zero-fills the status array, but the loop below still writes kRowNoRow into every
    // entry.
    rowset->statuses = static_cast<int16_t *>(std::calloc(static_cast<size_t>(n), sizeof(int16_t)));
    if (rowset->statuses == nullptr) return kErrMemory;
    rowset->rows = static_cast<RowBuffer *>(std::calloc(1, sizeof(RowBuffer)));
    // If the row buffer record cannot be allocated, the status array is freed again, so this
    // failure leaves nothing allocated.
    if (rowset->rows == nullptr) {
        std::free(rowset->statuses);
        rowset->statuses = nullptr;
        return kErrMemory;
    }
    for (int32_t i = 0; i < n; ++i) rowset->statuses[i] = kRowNoRow;
    const int rc = RowBufferInit(rowset->rows, 0);
    if (rc != 0) return rc;
    rowset->size = n;
    return 0;
}

int RowsetCreate(Rowset **out, int32_t n) {
    if (out == nullptr) return kErrGeneral;
    *out = nullptr;
    if (n <= 0) return kErrGeneral;
    // calloc zeroes the record, so the RowsetClear inside RowsetInit sees null pointers and has
    // nothing to free.
    auto *rowset = static_cast<Rowset *>(std::calloc(1, sizeof(Rowset)));
    if (rowset == nullptr) return kErrMemory;
    const int rc = RowsetInit(rowset, n);
    if (rc != 0) {
        // On failure, releases whatever RowsetInit left behind and the record itself; *out stays
        // null.
        RowsetFree(&rowset);
        return rc;
    }
    *out = rowset;
    return 0;
}

void RowsetClear(Rowset *rowset) {
    if (rowset == nullptr) return;
    if (rowset->rows != nullptr) {
        RowBufferClear(rowset->rows);
        std::free(rowset->rows);
        rowset->rows = nullptr;
    }
    // std::free ignores null, so a rowset that was cleared twice or never initialised passes
    // through here.
    std::free(rowset->statuses);
    rowset->statuses = nullptr;
}

void RowsetFree(Rowset **rowset) {
    if (rowset == nullptr) return;
    if (*rowset != nullptr) {
        RowsetClear(*rowset);
        std::free(*rowset);
    }
    *rowset = nullptr;
}
