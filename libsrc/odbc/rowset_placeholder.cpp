// Stand-in for the rowset module until the statement layer's rowsets exist: release
// of a rowset and what it holds.
#include "odbc/rowset.h"

#include <cstdlib>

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
