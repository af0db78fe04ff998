// Row buffers: the typed, column-major block of rows that carries every value
// between the back-end, the cursor layer and the call layer.  Each column has one
// storage type, one fixed cell width and one 16-bit indicator per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "util/error_code.h"
#include "util/storage_type.h"

struct ColumnDesc;

// Indicator values.
constexpr int16_t kIndValue = 0;
constexpr int16_t kIndNull = -1;
constexpr int16_t kIndDataAtExec = -2;
constexpr int16_t kIndLongAside = -3;
constexpr int16_t kIndIgnoreRow = -4;
// A value that arrived but could not be stored (characters the client's character set
// cannot hold, a malformed byte string): reading it is an error of its own row and
// column, never a NULL.
constexpr int16_t kIndValueError = -5;
// A value the application left as a fetch that could not deliver it whole (cut to
// fit, or not converted at all) left it: the cell holds nothing, and an update writes
// nothing of it.
constexpr int16_t kIndUnchanged = -6;
// A value (a NULL) the application left as the fetch put it: the cell holds it, and an
// update writes it unless the update itself requires the row to still hold what the
// cursor read.
constexpr int16_t kIndAsFetched = -7;
constexpr int16_t kIndNullAsFetched = -8;
// A value (a NULL) the application left as the row's own last update wrote it: the
// cell holds it, and an update writes it as a value left as fetched, also where the
// update requires the row to still hold what the cursor read (that is the row as the
// last update left it, which a trigger may have changed).
constexpr int16_t kIndAsWritten = -9;
constexpr int16_t kIndNullAsWritten = -10;

// Cell layout of the heap types kStoreHeapChar, kStoreHeapBinary, kStoreHeapWChar.
// The cell owns the block that data names (C heap, malloc/free); the column frees it
// whatever the row's indicator says, so a cell that owns nothing must hold a null
// pointer.
struct RowBufferHeapCell {
    uint32_t length;    // bytes, or UTF-16 units for kStoreHeapWChar (block holds twice that)
    uint32_t reserved;  // always 0
    void *data;         // owned block or null
};
static_assert(sizeof(RowBufferHeapCell) == 16, "heap cell layout");
static_assert(offsetof(RowBufferHeapCell, data) == 8, "heap cell layout");

struct RowBufferColumn {
    StorageType storage_type;
    uint32_t cell_width;     // bytes per cell
    int16_t *indicators;     // one per row of capacity; owned
    unsigned char *cells;    // capacity * cell_width bytes + one spare zero byte; owned
};

// Usually embedded in its owner's record; a buffer never frees its own record.
// A zero-initialised record is an empty buffer.
struct RowBuffer {
    uint16_t columns_allocated;  // records in the column array
    int32_t row_capacity;        // rows each column was allocated for
    uint16_t columns_in_use;     // leading records that belong to the buffer
    int32_t row_count;           // rows 0 .. row_count-1 hold data
    RowBufferColumn *columns;    // owned; null when none allocated
};

// A row count or capacity as an unsigned number of rows (a negative one is 0).
inline uint32_t RowBufferRows(int32_t count)
{
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

inline bool RowBufferIsHeapType(StorageType type)
{
    return type == kStoreHeapChar || type == kStoreHeapBinary || type == kStoreHeapWChar;
}

// First byte of row's cell.  REQUIRES: the column is allocated and row < capacity.
inline unsigned char *RowBufferCell(const RowBufferColumn *col, uint32_t row)
{
    return col->cells + static_cast<size_t>(row) * col->cell_width;
}

// Reads / writes the heap cell of row (heap types only; same REQUIRES as above).
inline RowBufferHeapCell RowBufferHeapCellGet(const RowBufferColumn *col, uint32_t row)
{
    RowBufferHeapCell cell;
    std::memcpy(&cell, RowBufferCell(col, row), sizeof cell);
    return cell;
}
inline void RowBufferHeapCellSet(RowBufferColumn *col, uint32_t row, const RowBufferHeapCell &cell)
{
    std::memcpy(RowBufferCell(col, row), &cell, sizeof cell);
}

// Bytes held by a heap cell's block: the length, twice it for wide text.
inline size_t RowBufferHeapBytes(StorageType type, uint32_t length)
{
    return type == kStoreHeapWChar ? size_t{length} * 2 : size_t{length};
}

// Cell helpers shared by the row buffer modules and the layers that read cells.

// Bytes of the length prefix of a counted type: 1 (kStoreChar1, kStoreBinary1), 2
// (kStoreChar2, kStoreBinary2), 4 (kStoreChar4, kStoreBinary4, kStoreWChar4); 0 for
// the other types.
uint32_t RowBufferPrefixBytes(StorageType type);
// Reads / writes a prefix of `bytes` bytes at the start of a cell.
uint32_t RowBufferPrefixGet(const unsigned char *cell, uint32_t bytes);
void RowBufferPrefixSet(unsigned char *cell, uint32_t bytes, uint32_t value);

// Bytes before the first zero byte among the first `width` bytes of a cell, and
// UTF-16 units before the first zero unit among its first `units` units (the
// whole span when there is none): the text of the terminated and fixed types.
size_t RowBufferTextBytes(const unsigned char *cell, size_t width);
size_t RowBufferWideUnits(const unsigned char *cell, size_t units);

// The bytes of one cell's value, borrowed from the buffer.
struct RowBufferValue {
    const unsigned char *data;
    size_t size;
};

// Value bytes of row's cell, whatever its indicator: heap blocks over their length
// (nothing without a block), NUL-terminated text (17, 25) before its terminator
// within the cell, counted forms after their prefix with the count clamped to the
// cell, every other type the whole cell.
RowBufferValue RowBufferCellValue(const RowBufferColumn *col, uint32_t row);

// *out = a cell with src's length and a new block holding a copy of src's value
// (no block when src has none).  False when memory runs out (*out has no block).
bool RowBufferHeapCellDup(StorageType type, const RowBufferHeapCell &src, RowBufferHeapCell *out);

// Cell width in bytes of a storage type for a declared size (bytes, or UTF-16
// units for the wide types), rounded up to the type's alignment.  Computed in 64
// bits; a result above UINT32_MAX cannot be a column's width (callers refuse it).
uint64_t RowBufferCellWidth(StorageType type, uint64_t size);

// Creates n zeroed column records (none for 0); all counts 0, columns_allocated n.
// Returns 0, or kErrMemory (counts unchanged, array null).  Does not release an earlier
// array: clear the buffer first.
int RowBufferInit(RowBuffer *buf, uint16_t n);

// Allocates rows cells (zeroed, plus one spare zero byte) and rows indicators (all
// -1) for a column whose type and width are set; rows 0 sets both pointers null.
// Returns 0, or kErrMemory keeping nothing (also when rows * width + 1 does not fit a
// size_t or rows is above INT32_MAX).  Does not release earlier cells.
int RowBufferColumnAlloc(RowBufferColumn *col, uint32_t rows);

// Allocates every column in use for rows rows and sets the capacity (also for 0,
// which allocates nothing).  kErrMemory when columns_in_use > columns_allocated or at the
// first failed column (columns already allocated keep their cells; clear the
// buffer).
int RowBufferAllocRows(RowBuffer *buf, uint32_t rows);

// Frees a column's heap blocks (the heap types: the first n cells), cells and
// indicators; both pointers become null, type and width stay.  Null is ignored.
// REQUIRES: n is at most the rows the column's cells were allocated for.
void RowBufferColumnFree(RowBufferColumn *col, uint32_t n);

// Frees every column record of the array (all allocated, over the capacity) and
// the array; all counts become 0.  The record stays for reuse.
void RowBufferClear(RowBuffer *buf);

// Builds an empty buffer of n columns shaped by descs (storage type, width from
// RowBufferCellWidth(storage type, storage size)) and allocates rows rows.
// Returns 0, kErrGeneral when a column's storage size is negative for a
// sized type, kErrMemory when memory runs out or a width cannot be
// represented.  REQUIRES: buf is empty; on failure the caller clears it.
int RowBufferFromColumnDescs(const ColumnDesc *descs, uint16_t n, uint32_t rows, RowBuffer *buf);

// Frees the blocks of every heap cell (over the capacity) and empties the buffer
// (row_count 0), keeping its columns and their arrays for RowBufferReshape.  Null
// is ignored.
void RowBufferRelease(RowBuffer *buf);

// Makes buf an empty buffer (row_count 0) shaped by descs for at least `rows` rows.
// A buffer that has that shape already (the same columns, storage types and widths,
// and room for the rows) keeps its arrays, and its heap cells keep their blocks for
// the values that replace theirs: a result read block after block reuses one buffer.
// Any other buffer is cleared and built as by RowBufferFromColumnDescs, whose
// results this returns (on failure the caller clears the buffer).
int RowBufferReshape(RowBuffer *buf, const ColumnDesc *descs, uint16_t n, uint32_t rows);

// Largest block the row buffer modules ask the heap for (1 TiB): a larger size can
// only come from a corrupt length and is refused as impossible, the same way in
// every build.
constexpr size_t kRowBufferMaxBlock = size_t{1} << 40;

// Allocation used by the row buffer modules for arrays and heap-cell blocks: the
// C heap, null on failure or above kRowBufferMaxBlock (the operations then return
// kErrMemory).  Release with free().
void *RowBufferMalloc(size_t bytes);
void *RowBufferCalloc(size_t count, size_t size);  // product checked; null on overflow

// Test hook: the allocation after n more successful ones fails (0 = the next one);
// a negative n turns failing off.  Not thread safe.
void TEST_RowBufferFailAlloc(long n);
