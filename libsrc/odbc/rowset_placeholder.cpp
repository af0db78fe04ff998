// Stand-in for the rowset module until the statement layer's rowsets exist: creation
// and release of a rowset and what it holds.
#include "odbc/rowset.h"

#include <cstdlib>

// 0 on success; 15 for a null `out` or a size below 1; 16 when any allocation fails, with `*out`
// left null.
int RowsetCreate(Rowset **out, int32_t n) {
    if (out == nullptr) return 15;
    *out = nullptr;
    if (n <= 0) return 15;
    auto *rowset = static_cast<Rowset *>(std::calloc(1, sizeof(Rowset)));
    if (rowset == nullptr) return 16;
    rowset->size = n;
    rowset->statuses = static_cast<int16_t *>(std::calloc(static_cast<size_t>(n), sizeof(int16_t)));
    rowset->rows = static_cast<RowBuffer *>(std::calloc(1, sizeof(RowBuffer)));
    if (rowset->statuses == nullptr || rowset->rows == nullptr) {
        // Releases whichever of the two arrays was allocated; RowsetClear copes with either being
        // null.
        RowsetFree(&rowset);
        return 16;
    }
    // Zeroed memory is not an empty row, so each status is set to kRowNoRow explicitly.
    for (int32_t i = 0; i < n; ++i) rowset->statuses[i] = kRowNoRow;
    *out = rowset;
    return 0;
}

// Keeps the Rowset and its size; the nulled pointers make a repeated clear harmless.
void RowsetClear(Rowset *rowset) {
    if (rowset == nullptr) return;
    if (rowset->rows != nullptr) {
        RowBufferClear(rowset->rows);
        std::free(rowset->rows);
        rowset->rows = nullptr;
    }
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
