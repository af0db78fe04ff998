// Row buffers: cell widths, allocation, release, and buffers shaped from column
// descriptions.
#include "util/row_buffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "util/column_desc.h"

#include <sqltypes.h>

// RowBufferCellWidth gives date, time and timestamp cells widths 6 and 16, which must match these
// structures.
static_assert(sizeof(SQL_DATE_STRUCT) == 6 && sizeof(SQL_TIME_STRUCT) == 6 &&
                  sizeof(SQL_TIMESTAMP_STRUCT) == 16,
              "date and time cells hold the ODBC structures");

// Test hook for both allocators: -1 means no injected failure; a value n lets n allocations pass
// and fails the next one.
static std::atomic<long> g_fail_after{-1};

// True when the test hook says this allocation must fail.
static bool InjectedFailure()
{
    // With 2 stored, two calls pass (storing 1, then 0); the third fails and stores -1, switching
    // the hook off.
    long n = g_fail_after.load(std::memory_order_relaxed);
    if (n < 0)
        return false;
    g_fail_after.store(n - 1, std::memory_order_relaxed);
    return n == 0;
}

void TEST_RowBufferFailAlloc(long n)
{
    g_fail_after.store(n < 0 ? -1 : n, std::memory_order_relaxed);
}

void *RowBufferMalloc(size_t bytes)
{
    // Oversized requests fail before the hook is asked, so they do not use up its count; asking
    // for at least one byte keeps null meaning failure, as malloc of 0 may return null.
    if (bytes > kRowBufferMaxBlock || InjectedFailure())
        return nullptr;
    return std::malloc(bytes ? bytes : 1);
}

void *RowBufferCalloc(size_t count, size_t size)
{
    size_t bytes;
    // An overflowing product fails like an oversized block.
    if (__builtin_mul_overflow(count, size, &bytes) || bytes > kRowBufferMaxBlock || InjectedFailure())
        return nullptr;
    return std::calloc(1, bytes ? bytes : 1);
}

// Adds a and b, or UINT64_MAX when the sum does not fit.
static uint64_t AddSat(uint64_t a, uint64_t b)
{
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// align must be a power of two; a saturated UINT64_MAX is kept rather than masked down. Example: 7
// rounded to 4 is 10 & ~3 = 8.
static uint64_t RoundUp(uint64_t w, uint64_t align)
{
    uint64_t r = AddSat(w, align - 1);
    return r == UINT64_MAX ? r : r & ~(align - 1);
}

uint64_t RowBufferCellWidth(StorageType type, uint64_t size)
{
    // Wide types take two bytes per character, saturating past half the range;
    // RowBufferFromColumnDescs refuses any width over UINT32_MAX. With size 5: kStoreChar2 gives
    // 8, kStoreChar4 12, kStoreWChar4 10 + 4 = 14 rounded to 16.
    uint64_t units = size > UINT64_MAX / 2 ? UINT64_MAX : size * 2;  // wide types
    switch (type) {
    case kStoreNone:
    case kStoreBit:
    case kStoreInt8:
    case kStoreUInt8:
        return 1;
    case kStoreInt16:
    case kStoreUInt16:
        return 2;
    case kStoreInt32:
    case kStoreUInt32:
    case kStoreFloat:
        return 4;
    case kStoreDouble:
        return 8;
    case kStoreDate:
    case kStoreTime:
        return 6;
    case kStoreTimestamp:
    case kStoreHeapChar:
    case kStoreHeapBinary:
    case kStoreHeapWChar:
        return 16;
    case kStoreChar:
    case kStoreBinary:
        return size;
    case kStoreCharNul:
    case kStoreChar1:
    case kStoreBinary1:
        return AddSat(size, 1);
    case kStoreChar2:
    case kStoreBinary2:
        return RoundUp(AddSat(size, 2), 2);
    case kStoreChar4:
    case kStoreBinary4:
        return RoundUp(AddSat(size, 4), 4);
    case kStoreWChar:
        return units;
    case kStoreWCharNul:
        return AddSat(units, 2);
    case kStoreWChar4:
        return RoundUp(AddSat(units, 4), 4);
    default:
        return size;
    }
}

// Overwrites every field without freeing what buf held; with n 0 columns stays null, and on
// failure only columns is written.
int RowBufferInit(RowBuffer *buf, uint16_t n)
{
    RowBufferColumn *columns = nullptr;
    if (n) {
        columns = static_cast<RowBufferColumn *>(RowBufferCalloc(n, sizeof(RowBufferColumn)));
        if (!columns) {
            buf->columns = nullptr;
            return kErrMemory;
        }
    }
    buf->columns = columns;
    buf->columns_allocated = n;
    buf->row_capacity = 0;
    buf->columns_in_use = 0;
    buf->row_count = 0;
    return 0;
}

int RowBufferColumnAlloc(RowBufferColumn *col, uint32_t rows)
{
    if (rows == 0) {
        col->cells = nullptr;
        col->indicators = nullptr;
        return 0;
    }
    size_t bytes;
    // The capacity is kept as int32, hence the INT32_MAX limit; the cell block has one byte beyond
    // rows * width, e.g. 3 rows of width 4 take 13.
    if (rows > INT32_MAX || __builtin_mul_overflow(size_t{rows}, size_t{col->cell_width}, &bytes) ||
        __builtin_add_overflow(bytes, size_t{1}, &bytes))
        return kErrMemory;
    auto *cells = static_cast<unsigned char *>(RowBufferCalloc(bytes, 1));
    auto *ind = static_cast<int16_t *>(RowBufferCalloc(rows, sizeof(int16_t)));
    if (!cells || !ind) {
        std::free(cells);
        std::free(ind);
        return kErrMemory;
    }
    // Every new row starts as null until a value is stored.
    for (uint32_t r = 0; r < rows; ++r)
        ind[r] = kIndNull;
    col->cells = cells;
    col->indicators = ind;
    return 0;
}

int RowBufferAllocRows(RowBuffer *buf, uint32_t rows)
{
    if (buf->columns_in_use > buf->columns_allocated || rows > INT32_MAX)
        return kErrMemory;
    // Zero rows allocates nothing and only sets the capacity to 0.
    if (rows) {
        for (uint16_t c = 0; c < buf->columns_in_use; ++c) {
            if (RowBufferColumnAlloc(&buf->columns[c], rows) == 0)
                continue;
            // Give back what this call allocated (all zeroed, no heap blocks), so
            // that the buffer's cells agree with its unchanged capacity.
            for (uint16_t k = 0; k < c; ++k)
                RowBufferColumnFree(&buf->columns[k], 0);
            return kErrMemory;
        }
    }
    // Reached only when every column in use got its cells; rows fits int32 here.
    buf->row_capacity = static_cast<int32_t>(rows);
    return 0;
}

// n is how many rows of heap cells to walk: each holds its own heap block, freed before the cell
// block itself.
void RowBufferColumnFree(RowBufferColumn *col, uint32_t n)
{
    if (!col)
        return;
    if (col->cells && RowBufferIsHeapType(col->storage_type)) {
        for (uint32_t r = 0; r < n; ++r)
            std::free(RowBufferHeapCellGet(col, r).data);
    }
    std::free(col->cells);
    std::free(col->indicators);
    col->cells = nullptr;
    col->indicators = nullptr;
}

void RowBufferClear(RowBuffer *buf)
{
    if (!buf)
        return;
    uint32_t rows = RowBufferRows(buf->row_capacity);
    if (buf->columns) {
        // Every allocated column is freed, not only those in use, each with the capacity's row
        // count.
        for (uint16_t c = 0; c < buf->columns_allocated; ++c)
            RowBufferColumnFree(&buf->columns[c], rows);
    }
    std::free(buf->columns);
    buf->columns = nullptr;
    buf->columns_allocated = 0;
    buf->row_capacity = 0;
    buf->columns_in_use = 0;
    buf->row_count = 0;
}

// True when a type's cell width depends on its declared size.
static bool SizedType(StorageType type)
{
    // Follows the order of StorageType: every value from kStoreCharNul to kStoreWCharNul, and
    // kStoreWChar4 and any later value, count as sized.
    return type == kStoreChar || type == kStoreBinary || (type >= kStoreCharNul && type <= kStoreWCharNul) ||
           type == kStoreWChar4 || type > kStoreWChar4;
}

int RowBufferFromColumnDescs(const ColumnDesc *descs, uint16_t n, uint32_t rows, RowBuffer *buf)
{
    // All descriptions are checked before anything is allocated, so a rejected one leaves buf
    // untouched; a negative size matters only for sized types, and cell_width holds 32 bits.
    for (uint16_t i = 0; i < n; ++i) {
        const ColumnDesc &d = descs[i];
        if (SizedType(d.storage_type) && d.storage_size < 0)
            return kErrGeneral;
        if (RowBufferCellWidth(d.storage_type, static_cast<uint64_t>(d.storage_size)) > UINT32_MAX)
            return kErrMemory;
    }
    if (int rc = RowBufferInit(buf, n))
        return rc;
    for (uint16_t i = 0; i < n; ++i) {
        RowBufferColumn &col = buf->columns[i];
        col.storage_type = descs[i].storage_type;
        col.cell_width = static_cast<uint32_t>(
            RowBufferCellWidth(descs[i].storage_type, static_cast<uint64_t>(descs[i].storage_size)));
    }
    buf->columns_in_use = n;
    // When the rows cannot be had, buf keeps its columns with capacity 0 for RowBufferClear to
    // free.
    return RowBufferAllocRows(buf, rows);
}

// Unlike RowBufferClear, keeps columns, cells and capacity; each freed heap cell is zeroed so a
// second release skips it.
void RowBufferRelease(RowBuffer *buf)
{
    if (!buf)
        return;
    const uint32_t rows = RowBufferRows(buf->row_capacity);
    for (uint16_t c = 0; buf->columns != nullptr && c < buf->columns_allocated; ++c) {
        RowBufferColumn &col = buf->columns[c];
        if (col.cells == nullptr || !RowBufferIsHeapType(col.storage_type))
            continue;
        for (uint32_t r = 0; r < rows; ++r) {
            RowBufferHeapCell cell = RowBufferHeapCellGet(&col, r);
            if (cell.data == nullptr)
                continue;
            std::free(cell.data);
            RowBufferHeapCellSet(&col, r, RowBufferHeapCell{0, 0, nullptr});
        }
    }
    buf->row_count = 0;
}

int RowBufferReshape(RowBuffer *buf, const ColumnDesc *descs, uint16_t n, uint32_t rows)
{
    // Reuse needs equal counts, enough capacity and the same type and width in each column:
    // capacity 100 serves a request for 50, while 200 rebuilds.
    bool same = buf->columns != nullptr && buf->columns_in_use == n &&
                buf->columns_allocated == n && RowBufferRows(buf->row_capacity) >= rows;
    for (uint16_t i = 0; same && i < n; ++i) {
        const ColumnDesc &d = descs[i];
        const RowBufferColumn &col = buf->columns[i];
        same = col.storage_type == d.storage_type && !(SizedType(d.storage_type) && d.storage_size < 0) &&
               col.cell_width == RowBufferCellWidth(d.storage_type, static_cast<uint64_t>(d.storage_size));
    }
    if (same) {
        buf->row_count = 0;
        return 0;
    }
    RowBufferClear(buf);
    return RowBufferFromColumnDescs(descs, n, rows, buf);
}

uint32_t RowBufferPrefixBytes(StorageType type)
{
    switch (type) {
    case kStoreChar1:
    case kStoreBinary1:
        return 1;
    case kStoreChar2:
    case kStoreBinary2:
        return 2;
    case kStoreChar4:
    case kStoreBinary4:
    case kStoreWChar4:
        return 4;
    default:
        return 0;
    }
}

// memcpy reads an unaligned prefix in native byte order; any width other than 1 or 2 reads 4
// bytes.
uint32_t RowBufferPrefixGet(const unsigned char *cell, uint32_t bytes)
{
    if (bytes == 1)
        return cell[0];
    if (bytes == 2) {
        uint16_t v;
        std::memcpy(&v, cell, sizeof v);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, cell, sizeof v);
    return v;
}

void RowBufferPrefixSet(unsigned char *cell, uint32_t bytes, uint32_t value)
{
    if (bytes == 1) {
        cell[0] = static_cast<unsigned char>(value);
    } else if (bytes == 2) {
        auto v = static_cast<uint16_t>(value);
        std::memcpy(cell, &v, sizeof v);
    } else {
        std::memcpy(cell, &value, sizeof value);
    }
}

size_t RowBufferTextBytes(const unsigned char *cell, size_t width)
{
    const void *nul = std::memchr(cell, 0, width);
    return nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - cell) : width;
}

size_t RowBufferWideUnits(const unsigned char *cell, size_t units)
{
    // A unit ends the text only when both its bytes are zero, so a zero byte inside a character
    // does not.
    for (size_t i = 0; i < units; ++i) {
        if (cell[2 * i] == 0 && cell[2 * i + 1] == 0)
            return i;
    }
    return units;
}

RowBufferValue RowBufferCellValue(const RowBufferColumn *col, uint32_t row)
{
    const unsigned char *cell = RowBufferCell(col, row);
    size_t width = col->cell_width;
    StorageType type = col->storage_type;
    if (RowBufferIsHeapType(type)) {
        RowBufferHeapCell h = RowBufferHeapCellGet(col, row);
        // Null heap data yields a null pointer and length 0.
        if (!h.data)
            return {nullptr, 0};
        return {static_cast<const unsigned char *>(h.data), RowBufferHeapBytes(type, h.length)};
    }
    if (type == kStoreCharNul)
        return {cell, RowBufferTextBytes(cell, width)};
    if (type == kStoreWCharNul)
        return {cell, 2 * RowBufferWideUnits(cell, width / 2)};
    if (uint32_t prefix = RowBufferPrefixBytes(type)) {
        // A cell too narrow for its prefix reads as empty.
        if (width < prefix)
            return {cell, 0};
        size_t count = RowBufferPrefixGet(cell, prefix);
        size_t room = width - prefix;
        // Here the count is in 2-byte units: width 16 leaves 12 bytes, 6 units, after the prefix,
        // so a stored count of 9 yields 12 bytes.
        if (type == kStoreWChar4) {
            room /= 2;
            return {cell + prefix, 2 * (count < room ? count : room)};
        }
        return {cell + prefix, count < room ? count : room};
    }
    return {cell, width};
}

bool RowBufferHeapCellDup(StorageType type, const RowBufferHeapCell &src, RowBufferHeapCell *out)
{
    *out = RowBufferHeapCell{src.length, 0, nullptr};
    if (!src.data)
        return true;
    size_t bytes = RowBufferHeapBytes(type, src.length);
    // Even zero bytes get a block, since RowBufferMalloc asks for one, so a non-null source stays
    // non-null in the copy.
    void *block = RowBufferMalloc(bytes);
    if (!block)
        return false;
    if (bytes)
        std::memcpy(block, src.data, bytes);
    out->data = block;
    return true;
}
