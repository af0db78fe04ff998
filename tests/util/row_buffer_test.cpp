// Row buffers: cell widths of every storage type, allocation, release, sizes that
// cannot be allocated, and buffers shaped from column descriptions.
#include "util/row_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "util/column_desc.h"

namespace {

TEST(RowBufferCellWidth, EveryStorageType)
{
    static const struct {
        uint32_t type;
        uint64_t size;
        uint64_t width;
    } kCases[] = {
        {kStoreNone, 9, 1},        {kStoreChar, 10, 10},      {kStoreBit, 9, 1},
        {kStoreInt8, 9, 1},        {kStoreInt16, 9, 2},       {kStoreInt32, 9, 4},
        {kStoreUInt8, 9, 1},       {kStoreUInt16, 9, 2},      {kStoreUInt32, 9, 4},
        {kStoreFloat, 9, 4},       {kStoreDouble, 9, 8},      {kStoreDate, 9, 6},
        {kStoreTime, 9, 6},        {kStoreTimestamp, 9, 16},  {kStoreBinary, 7, 7},
        {kStoreHeapChar, 9, 16},   {kStoreHeapBinary, 0, 16}, {kStoreCharNul, 10, 11},
        {kStoreChar1, 5, 6},       {kStoreChar2, 5, 8},       {kStoreChar2, 6, 8},
        {kStoreChar4, 5, 12},      {kStoreChar4, 4, 8},       {kStoreBinary1, 5, 6},
        {kStoreBinary2, 5, 8},     {kStoreBinary4, 5, 12},    {kStoreWChar, 3, 6},
        {kStoreWCharNul, 3, 8},    {kStoreHeapWChar, 500, 16}, {kStoreWChar4, 3, 12},
        {kStoreWChar4, 2, 8},      {99, 7, 7},
        // Sizes whose widths do not fit 32 bits are computed, not wrapped.
        {kStoreWChar4, 0xFFFFFFFFu, 0x200000004u}, {kStoreChar4, 0xFFFFFFFFu, 0x100000004u},
        {kStoreWCharNul, UINT64_MAX, UINT64_MAX},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(c.width, RowBufferCellWidth(static_cast<StorageType>(c.type), c.size)) << c.type << "/" << c.size;
}

TEST(RowBufferColumnAlloc, CellsZeroedIndicatorsNullAndSpareByte)
{
    RowBufferColumn col{kStoreInt32, 4, nullptr, nullptr};
    ASSERT_EQ(0, RowBufferColumnAlloc(&col, 3));
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(kIndNull, col.indicators[r]);
    for (int i = 0; i < 3 * 4 + 1; ++i)  // the spare byte is inside the block
        EXPECT_EQ(0, col.cells[i]);
    RowBufferColumnFree(&col, 3);
    EXPECT_EQ(nullptr, col.cells);
    EXPECT_EQ(nullptr, col.indicators);
    EXPECT_EQ(kStoreInt32, col.storage_type);

    ASSERT_EQ(0, RowBufferColumnAlloc(&col, 0));
    EXPECT_EQ(nullptr, col.cells);
}

// rows * width + 1 is computed in checked size_t: a size that cannot exist is an
// error, never a short block.
TEST(RowBufferColumnAlloc, ImpossibleSizesAreErrors)
{
    static const struct {
        uint32_t width;
        uint32_t rows;
    } kCases[] = {
        {0xFFFFFFFFu, 0x7FFFFFFFu},  // fits size_t, but no heap has it
        {16, 0x80000000u},           // above the signed capacity
        {0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto &c : kCases) {
        RowBufferColumn col{kStoreChar, c.width, nullptr, nullptr};
        EXPECT_EQ(kErrMemory, RowBufferColumnAlloc(&col, c.rows));
        EXPECT_EQ(nullptr, col.cells);
        EXPECT_EQ(nullptr, col.indicators);
    }
}

TEST(RowBufferColumnAlloc, EitherAllocationFailingKeepsNothing)
{
    for (long n : {0L, 1L}) {
        RowBufferColumn col{kStoreInt16, 2, nullptr, nullptr};
        TEST_RowBufferFailAlloc(n);
        EXPECT_EQ(kErrMemory, RowBufferColumnAlloc(&col, 4));
        TEST_RowBufferFailAlloc(-1);
        EXPECT_EQ(nullptr, col.cells);
        EXPECT_EQ(nullptr, col.indicators);
    }
}

TEST(RowBuffer, InitAllocClearLifecycle)
{
    RowBuffer buf{};
    ASSERT_EQ(0, RowBufferInit(&buf, 3));
    EXPECT_EQ(3, buf.columns_allocated);
    EXPECT_EQ(0, buf.columns_in_use);
    // Clearing records that were never typed or filled frees only the array.
    RowBufferClear(&buf);
    EXPECT_EQ(nullptr, buf.columns);
    EXPECT_EQ(0, buf.columns_allocated);

    ASSERT_EQ(0, RowBufferInit(&buf, 2));
    buf.columns[0] = {kStoreInt32, 4, nullptr, nullptr};
    buf.columns[1] = {kStoreCharNul, 11, nullptr, nullptr};
    buf.columns_in_use = 2;
    ASSERT_EQ(0, RowBufferAllocRows(&buf, 0));
    EXPECT_EQ(0, buf.row_capacity);
    EXPECT_EQ(nullptr, buf.columns[0].cells);
    ASSERT_EQ(0, RowBufferAllocRows(&buf, 5));
    EXPECT_EQ(5, buf.row_capacity);
    EXPECT_EQ(0, buf.row_count);
    EXPECT_NE(nullptr, buf.columns[1].cells);
    RowBufferClear(&buf);
    EXPECT_EQ(0, buf.row_capacity);

    ASSERT_EQ(0, RowBufferInit(&buf, 1));
    buf.columns_in_use = 2;
    EXPECT_EQ(kErrMemory, RowBufferAllocRows(&buf, 1));
    RowBufferClear(&buf);

    TEST_RowBufferFailAlloc(0);
    EXPECT_EQ(kErrMemory, RowBufferInit(&buf, 4));
    TEST_RowBufferFailAlloc(-1);
    EXPECT_EQ(nullptr, buf.columns);
}

TEST(RowBuffer, FailedAllocRowsLeavesAClearableBuffer)
{
    RowBuffer buf{};
    ASSERT_EQ(0, RowBufferInit(&buf, 3));
    for (int c = 0; c < 3; ++c)
        buf.columns[c] = {kStoreHeapChar, 16, nullptr, nullptr};
    buf.columns_in_use = 3;
    TEST_RowBufferFailAlloc(4);  // columns 0 and 1 succeed, column 2 fails
    EXPECT_EQ(kErrMemory, RowBufferAllocRows(&buf, 8));
    TEST_RowBufferFailAlloc(-1);
    EXPECT_EQ(0, buf.row_capacity);
    RowBufferClear(&buf);  // the sanitizers check that nothing leaks
}

// Heap cells own their blocks; NULL rows hold null pointers and free nothing.
TEST(RowBuffer, HeapColumnFreesTheBlocksOfItsRows)
{
    RowBuffer buf{};
    ASSERT_EQ(0, RowBufferInit(&buf, 1));
    buf.columns[0] = {kStoreHeapWChar, 16, nullptr, nullptr};
    buf.columns_in_use = 1;
    ASSERT_EQ(0, RowBufferAllocRows(&buf, 3));
    RowBufferColumn *col = &buf.columns[0];
    for (uint32_t r : {0u, 2u}) {
        RowBufferHeapCell cell{2, 0, std::malloc(4)};
        RowBufferHeapCellSet(col, r, cell);
        col->indicators[r] = kIndValue;
    }
    buf.row_count = 3;
    EXPECT_EQ(nullptr, RowBufferHeapCellGet(col, 1).data);
    RowBufferClear(&buf);
}

TEST(RowBuffer, FromColumnDescs)
{
    ColumnDesc *d = ColumnDescsAlloc(3);
    ASSERT_NE(nullptr, d);
    d[0].storage_type = kStoreCharNul;
    d[0].storage_size = 10;
    d[1].storage_type = kStoreHeapChar;
    d[1].storage_size = -1;  // ignored: the heap width does not depend on it
    d[2].storage_type = kStoreWChar4;
    d[2].storage_size = 3;
    RowBuffer buf{};
    ASSERT_EQ(0, RowBufferFromColumnDescs(d, 3, 4, &buf));
    EXPECT_EQ(3, buf.columns_in_use);
    EXPECT_EQ(4, buf.row_capacity);
    EXPECT_EQ(11u, buf.columns[0].cell_width);
    EXPECT_EQ(16u, buf.columns[1].cell_width);
    EXPECT_EQ(12u, buf.columns[2].cell_width);
    RowBufferClear(&buf);

    d[0].storage_size = -5;  // a sized type with a negative size
    EXPECT_EQ(kErrGeneral, RowBufferFromColumnDescs(d, 3, 4, &buf));
    EXPECT_EQ(nullptr, buf.columns);
    d[0].storage_size = 10;
    d[2].storage_size = INT32_MAX;  // wide width above 32 bits
    EXPECT_EQ(kErrMemory, RowBufferFromColumnDescs(d, 3, 4, &buf));
    EXPECT_EQ(nullptr, buf.columns);
    ColumnDescsFree(d, 3);
}

// A buffer that fits the shape asked for is taken again as it stands: its arrays and
// its heap cells' blocks stay, and it holds no rows.  Another shape (a type, a width,
// more rows than it has room for) builds it anew.  Releasing frees the values (every
// row's, not only the counted ones) and keeps the arrays.
TEST(RowBuffer, ReshapeTakesAFittingBufferAgainAndReleaseKeepsItsArrays)
{
    ColumnDesc *d = ColumnDescsAlloc(2);
    ASSERT_NE(nullptr, d);
    d[0].storage_type = kStoreHeapChar;
    d[0].storage_size = -1;
    d[1].storage_type = kStoreInt32;
    RowBuffer buf{};
    ASSERT_EQ(0, RowBufferReshape(&buf, d, 2, 4));
    RowBufferColumn *col = &buf.columns[0];
    unsigned char *cells = col->cells;
    void *block = std::malloc(8);
    RowBufferHeapCellSet(col, 3, RowBufferHeapCell{7, 0, block});
    buf.row_count = 2;

    ASSERT_EQ(0, RowBufferReshape(&buf, d, 2, 3));
    EXPECT_EQ(0, buf.row_count);
    EXPECT_EQ(cells, buf.columns[0].cells);
    EXPECT_EQ(block, RowBufferHeapCellGet(&buf.columns[0], 3).data);

    RowBufferRelease(&buf);
    EXPECT_EQ(cells, buf.columns[0].cells);
    EXPECT_EQ(nullptr, RowBufferHeapCellGet(&buf.columns[0], 3).data);

    const struct {
        const char *what;
        StorageType type1;
        int32_t size1;
        uint32_t rows;
        int rc;
    } kOther[] = {
        {"more rows", kStoreInt32, 0, 5, 0},
        {"another type", kStoreDouble, 0, 4, 0},
        {"another width", kStoreCharNul, 9, 4, 0},
        {"a sized type of negative size", kStoreCharNul, -1, 4, kErrGeneral},
    };
    for (const auto &c : kOther) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, RowBufferReshape(&buf, d, 2, 4));  // the first shape again
        d[1].storage_type = c.type1;
        d[1].storage_size = c.size1;
        // A value left in the buffer goes with it when the buffer is built anew.
        RowBufferHeapCellSet(&buf.columns[0], 0, RowBufferHeapCell{1, 0, std::malloc(2)});
        EXPECT_EQ(c.rc, RowBufferReshape(&buf, d, 2, c.rows));
        if (c.rc == 0) {
            EXPECT_EQ(nullptr, RowBufferHeapCellGet(&buf.columns[0], 0).data);
            EXPECT_EQ(c.type1, buf.columns[1].storage_type);
            EXPECT_GE(buf.row_capacity, static_cast<int32_t>(c.rows));
        }
        RowBufferClear(&buf);
        d[1].storage_type = kStoreInt32;
        d[1].storage_size = 0;
    }
    ColumnDescsFree(d, 2);
}

}  // namespace
