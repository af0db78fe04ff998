// The static result set: a result read once, right after execution, and then served
// in any order while the back-end statement is free for other work.  Rows are held in
// memory up to kDscMemoryRows; past that the dataset cache keeps them in its files and
// brings windows back on demand.  Row numbers are 0-based.
#pragma once

#include <cstdint>

#include "scrs/dsc.h"

struct BackendIface;
struct RowBuffer;

struct SSD {
    RowBuffer *rows;      // the whole result, or the current window after a spill; owned
    int32_t windowStart;  // number of rows' first row; -1 nothing loaded after a spill
    int32_t nextRow;      // next row of a sequential read; -2 the end was reached
    DSC cache;            // holds in memory the rows its files could not take
};

// Creates an empty set.  15 for a null out pointer, 16 when memory runs out (*out
// null).  Release with SS_Destroy.
int SS_Create(SSD **out);
// Empties the set: clears the rows, closes the cache (deleting its files).  Null ignored.
void SS_Clear(SSD *ssd);
// SS_Clear, frees the set and nulls *ssd.  Null ignored.
void SS_Destroy(SSD **ssd);

// Reads the whole open result of back-end statement `stmt` through slot 19 of
// `iface`; *rowCount (may be null) gets the rows read.  0 or the fill's error, after
// which the set is empty again (no file stays open; cache.lastErrno keeps the reason).
int SS_GetRsltSet(SSD *ssd, const BackendIface *iface, uint32_t stmt, int32_t *rowCount);

// Copies up to n rows from `start` (-1: the next row of a sequential read) into *out,
// which is shaped like the set (a new heap buffer when *out is null; the caller frees
// it with RowBufferFree).  Past the end the buffer is empty.  15 for null arguments,
// 16 for memory, 15 when a window cannot be read back.
int SS_GetRows(SSD *ssd, int32_t start, int32_t n, RowBuffer **out);

// Replaces row `row` of the set by row `srcRow` of `src` (shaped as the set's rows):
// in memory, or in the cache files once spilled and in the window held when it holds
// the row.  A row the files cannot take (a full disk, a file-size limit) is held in
// memory instead, and every later read of the row gets it.  0; 15 for a row outside
// the set or a shape that differs; 16 (nothing replaced).
int SS_PutRow(SSD *ssd, int32_t row, RowBuffer *src, uint32_t srcRow);
