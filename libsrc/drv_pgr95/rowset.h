// The current rowset of a scrollable cursor: the status of each row and the rows'
// values.  The cursor layer creates and fills it; the statement's cursor state holds
// it; GetData, SetPos and the bulk operations read it.
#pragma once

#include <cstdint>

#include "util/row_buffer.h"

// Row status values (the ODBC SQL_ROW_* values).
inline constexpr int16_t kRowSuccess = 0;
inline constexpr int16_t kRowDeleted = 1;
inline constexpr int16_t kRowUpdated = 2;
inline constexpr int16_t kRowNoRow = 3;   // every entry of a new rowset
inline constexpr int16_t kRowAdded = 4;
inline constexpr int16_t kRowError = 5;

struct Rowset {
    int16_t *statuses;   // one per row, row 1 first; owned
    RowBuffer *rows;     // one buffer row per rowset row; owned
    int32_t size;        // rows the rowset was created for
};

// *out = a new rowset of n rows: every status kRowNoRow and an empty row buffer.  15
// for n <= 0 (*out null), 16 when memory runs out.  Release with RowsetFree.
int RowsetCreate(Rowset **out, int32_t n);

// Releases what the rowset holds, then gives it n statuses of kRowNoRow and an empty
// row buffer, and n as its size.  15 for a null rowset or n <= 0; 16 when memory runs
// out (nothing is left allocated then).
int RowsetInit(Rowset *rowset, int32_t n);

// Clears and frees the row buffer and frees the status array, emptying both pointers;
// the size stays.  Null is ignored.
void RowsetClear(Rowset *rowset);

// Releases *rowset (RowsetClear, then the record) when set; *rowset becomes null in
// every case.  A null address is ignored.
void RowsetFree(Rowset **rowset);
