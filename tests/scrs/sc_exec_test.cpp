// The execute-family, batch and long-data operations of the cursor layer over a fake
// base table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drv_pgr95/conn_records.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/rowset.h"
#include "scrs/sc_layer.h"
#include "support/fake_cursor_base.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

namespace {

using CursorExecTest = FakeCursorStmtTest;

// The first call carries SQL and one parameter description, so the fake base records Prepare,
// SetParamDescs and Execute in that order. The second call passes null SQL and no descriptions,
// and only Execute reaches the base.
TEST_F(CursorExecTest, ExecDirectRunsPrepareParametersDescriptionsAndExecute) {
    ParamTypeDesc desc{4, 4, 10, 0, 1};
    ASSERT_EQ(Ops()->DRV_ExecDirect(stmt_, "select 1", nullptr, 1, &desc), 0);
    EXPECT_EQ(FakeBase().calls, (std::vector<std::string>{"Prepare", "SetParamDescs", "Execute"}));
    EXPECT_EQ(scs_->paramDescCount, 1);
    // The recorded calls are cleared so that the second check sees only what the second call adds.
    FakeBase().calls.clear();
    ASSERT_EQ(Ops()->DRV_ExecDirect(stmt_, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(FakeBase().calls, (std::vector<std::string>{"Execute"}));
}

// 1. Slots the back-end leaves empty (65 for names, 40 for long data) are never
//    called: the operation is refused as not capable.
TEST_F(CursorExecTest, EmptyBaseSlotsAreNeverCalled) {
    const char *name = "p1";
    ParamNameDesc names[1] = {{{4, 4, 10, 0, 1}, name}};
    EXPECT_EQ(Ops()->DRV_SetParamNames(stmt_, 1, names), kErrNotCapable);
    EXPECT_EQ(scs_->paramDescCount, 1);  // kept all the same
    // The statement is prepared before the named execute, so that call is refused because of the
    // empty slot while a statement is in place.
    ASSERT_EQ(Ops()->DRV_Prepare(stmt_, "insert into t values (?)"), 0);
    EXPECT_EQ(Ops()->DRV_ExecDirectNamed(stmt_, nullptr, nullptr, 1, names), kErrNotCapable);
    void *piece = nullptr;
    uint32_t len = 0, type = 0;
    int32_t left = 0;
    // The arguments are column, then row, both counted from 1, then the largest piece in bytes.
    EXPECT_EQ(Ops()->DRV_GetCachedData(stmt_, 1, 1, 10, &piece, &len, &type, &left), kErrNotCapable);
}

TEST_F(CursorExecTest, OpenCursorWithTypeZeroLeavesForwardOnlyReadOnly) {
    BeHandle s = 0;
    // Cursor type 0 keeps the forward-only, read-only defaults and sets no option on the base.
    ASSERT_EQ(Ops()->DRV_OpenCursor(conn_, "select 1", 2, 0, &s), 0);
    SCS *scs = FakeBaseCursor(s);
    EXPECT_EQ(scs->cursorType, kCursorForwardOnly);
    EXPECT_EQ(scs->concurrency, kConcurReadOnly);
    EXPECT_TRUE(FakeBase().setOptions.empty());
    Ops()->DRV_FreeStmt(s);
    // Null SQL with a static type still opens the cursor, and the type is kept as given.
    ASSERT_EQ(Ops()->DRV_OpenCursor(conn_, nullptr, 1, kCursorStatic, &s), 0);
    EXPECT_EQ(FakeBaseCursor(s)->cursorType, kCursorStatic);
    Ops()->DRV_FreeStmt(s);
}

TEST_F(CursorExecTest, ExecDescribeReadsBackALoweredRowsetSize) {
    FakeBase().rows = 3;
    int32_t rowset = 500;
    uint16_t cols = 0, params = 0;
    ColumnDesc *colDescs = nullptr, *paramDescs = nullptr;
    int32_t rows = -9;
    // Forward-only: the rowset size is not touched.
    ASSERT_EQ(Ops()->DRV_ExecDirectDescribe(stmt_, "select id, t from t", nullptr, 0, nullptr,
                                            &rowset, &cols, &colDescs, &params, &paramDescs, &rows),
              0);
    // A forward-only cursor leaves the caller's 500 as it was.
    EXPECT_EQ(rowset, 500);
    EXPECT_EQ(cols, 2);
    ColumnDescsFree(colDescs, cols);
    scs_->cursorType = kCursorStatic;
    // The fake base's property 0x32030009 is set to 100 for the static run. The describe reads it
    // back, lowering 500 to 100, and returns the fake's 3 rows.
    FakeBase().properties[0x32030009] = 100;
    ASSERT_EQ(Ops()->DRV_ExecDirectDescribe(stmt_, "select id, t from t", nullptr, 0, nullptr,
                                            &rowset, &cols, &colDescs, &params, &paramDescs, &rows),
              0);
    EXPECT_EQ(rowset, 100);
    EXPECT_EQ(rows, 3);
    ColumnDescsFree(colDescs, cols);
}

// The int column keeps a fixed 4-byte int32 layout, and the text column is stored as heap char.
TEST_F(CursorExecTest, RowLayoutGivesStorageTypesAndWidths) {
    ASSERT_EQ(Ops()->DRV_ExecDirect(stmt_, "select id, t from t", nullptr, 0, nullptr), 0);
    RowBuffer rows{};
    uint16_t n = 0;
    ColumnDesc *descs = nullptr;
    ASSERT_EQ(Ops()->DRV_DescribeRowLayout(stmt_, &n, &descs, &rows), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(descs[0].storage_type, kStoreInt32);
    EXPECT_EQ(descs[0].storage_size, 4);
    EXPECT_EQ(descs[1].storage_type, kStoreHeapChar);
    ColumnDescsFree(descs, n);
    RowBufferClear(&rows);
}

// 2. Values longer than 60000 bytes are set aside at the scroll fetch and read back in
//    pieces; the row and column of the piecewise read keep their full width.
TEST_F(CursorExecTest, LongValuesAreSetAsideAndReadInPieces) {
    FakeBase().rows = 4;
    FakeBase().textOf = [](int32_t r) {
        return r == 2 ? std::string(60001, 'b') : r == 3 ? std::string(60000, 'c') : "short";
    };
    scs_->cursorType = kCursorStatic;
    scs_->rowsetSize = 4;
    ASSERT_EQ(Ops()->DRV_ExecDirect(stmt_, "select id, t from t", nullptr, 0, nullptr), 0);
    Rowset *rs = nullptr;
    uint32_t fetched = 0;
    int32_t count = 0;
    ASSERT_EQ(Ops()->DRV_FetchToBuffer(stmt_, &rs, 1, &fetched, &count, kFetchAbsolute), 0);
    // Indicator index 1 is the second row, the 60001-byte value, and index 2 is the third row,
    // whose 60000 bytes stay in the row.
    EXPECT_EQ(rs->rows->columns[1].indicators[1], kIndLongAside);
    EXPECT_EQ(rs->rows->columns[1].indicators[2], kIndValue);  // 60000 bytes stay
    void *piece = nullptr;
    uint32_t len = 0, type = 0;
    int32_t left = 0;
    std::string got;
    for (;;) {
        // At 25000 bytes a piece, the 60001 bytes arrive as 25000, 25000 and 10001. A further call
        // reports 0 left and ends the loop.
        ASSERT_EQ(Ops()->DRV_GetCachedData(stmt_, 2, 2, 25000, &piece, &len, &type, &left), 0);
        if (left == 0) break;
        got.append(static_cast<char *>(piece), len);
        s_free(piece);
    }
    EXPECT_EQ(got, std::string(60001, 'b'));
    // A set-aside value is reported as plain char, not as its heap storage type.
    EXPECT_EQ(type, kStoreChar);
    // Column 2 of row 3 was not set aside, so there is no cached data to read.
    EXPECT_EQ(Ops()->DRV_GetCachedData(stmt_, 2, 3, 10, &piece, &len, &type, &left), kErrNoDataFound);
    // Column 3 lies beyond the two columns of the result.
    EXPECT_EQ(Ops()->DRV_GetCachedData(stmt_, 3, 1, 10, &piece, &len, &type, &left), kErrArgumentValue);
    RowsetFree(&rs);
}

TEST_F(CursorExecTest, WideValuesAreReadByCharacters) {
    // A set-aside wide value of 10 characters read 4 characters at a time.
    scs_->cursorType = kCursorStatic;
    RowBuffer *cached = scs_->cachedRows;
    ASSERT_EQ(RowBufferInit(cached, 1), 0);
    cached->columns_in_use = 1;
    cached->columns[0].storage_type = kStoreHeapWChar;
    cached->columns[0].cell_width = 16;
    ASSERT_EQ(RowBufferAllocRows(cached, 1), 0);
    cached->row_count = 1;
    // The cell's length is 10 and it points at 20 zeroed bytes, two bytes per character.
    RowBufferHeapCell cell{10, 0, RowBufferCalloc(20, 1)};
    RowBufferHeapCellSet(&cached->columns[0], 0, cell);
    cached->columns[0].indicators[0] = 0;
    std::vector<std::pair<uint32_t, int32_t>> pieces;
    void *piece = nullptr;
    uint32_t len = 0, type = 0;
    int32_t left = 0;
    do {
        ASSERT_EQ(Ops()->DRV_GetCachedData(stmt_, 1, 1, 4, &piece, &len, &type, &left), 0);
        pieces.emplace_back(len, left);
        s_free(piece);
    } while (left != 0);
    // Four characters at two bytes each make an 8-byte piece. Left is the byte count still unread
    // before each piece: 20, then 12, then 4. The fourth call returns 0 bytes with 0 left.
    EXPECT_EQ(pieces, (std::vector<std::pair<uint32_t, int32_t>>{{8, 20}, {8, 12}, {4, 4}, {0, 0}}));
    // The heap wide type is reported as plain wide char.
    EXPECT_EQ(type, kStoreWChar);
}

TEST_F(CursorExecTest, PiecewiseReadsOfRowsBeyondSixteenBitsDoNotWrap) {
    scs_->cursorType = kCursorStatic;
    RowBuffer *cached = scs_->cachedRows;
    const uint32_t rows = 70000;
    ASSERT_EQ(RowBufferInit(cached, 1), 0);
    cached->columns_in_use = 1;
    cached->columns[0].storage_type = kStoreHeapBinary;
    cached->columns[0].cell_width = 16;
    ASSERT_EQ(RowBufferAllocRows(cached, rows), 0);
    cached->row_count = rows;
    // Indices 69999 and 4463 differ by exactly 65536. A row number cut to 16 bits would map both
    // to cell 4463, since 69999 mod 65536 is 4463.
    for (uint32_t r : {rows - 1, rows - 1 - 65536}) {
        RowBufferHeapCell cell{4, 0, RowBufferCalloc(4, 1)};
        std::memset(cell.data, r == rows - 1 ? 'x' : 'y', 4);
        RowBufferHeapCellSet(&cached->columns[0], r, cell);
        cached->columns[0].indicators[r] = 0;
    }
    void *piece = nullptr;
    uint32_t len = 0, type = 0;
    int32_t left = 0;
    ASSERT_EQ(Ops()->DRV_GetCachedData(stmt_, 1, rows, 2, &piece, &len, &type, &left), 0);
    EXPECT_EQ(std::string(static_cast<char *>(piece), len), "xx");
    s_free(piece);
    // Row 70000 - 65536 is another cell: its read starts at its own beginning.
    ASSERT_EQ(Ops()->DRV_GetCachedData(stmt_, 1, rows - 65536, 4, &piece, &len, &type, &left), 0);
    EXPECT_EQ(left, 4);
    EXPECT_EQ(std::string(static_cast<char *>(piece), len), "yyyy");
    s_free(piece);
}

TEST_F(CursorExecTest, BatchesCollectRowCountsAndStopAtASelect) {
    // The fake base's property 0x32010000 is set to 1 before the batch runs.
    FakeBase().properties[0x32010000] = 1;
    BatchEntry three[3] = {{"insert into t values (1)", 0, nullptr, nullptr},
                           {"insert into t values (2)", 0, nullptr, nullptr},
                           {"insert into t values (3)", 0, nullptr, nullptr}};
    uint16_t done = 0;
    int32_t *counts = nullptr;
    ASSERT_EQ(Ops()->DRV_ExecBatch(stmt_, 3, three, &done, &counts), 0);
    EXPECT_EQ(done, 3);
    // Each insert reports one row in its own slot of the returned array.
    EXPECT_EQ(std::vector<int32_t>(counts, counts + 3), (std::vector<int32_t>{1, 1, 1}));
    s_free(counts);
    // The select keeps its leading blanks and has a parenthesis right after the keyword, yet it
    // still stops the batch.
    three[1].sql = "  SELECT(1)";
    ASSERT_EQ(Ops()->DRV_ExecBatch(stmt_, 3, three, &done, &counts), kErrOnlyDdlDml);
    // Only the first insert completed before the select stopped the batch.
    EXPECT_EQ(done, 1);
    s_free(counts);
    // A call whose result is not its output parameters stops the batch.
    BatchEntry call[1] = {{"{call p(?)}", 0, nullptr, nullptr}};
    ASSERT_EQ(Ops()->DRV_ExecBatch(stmt_, 1, call, &done, &counts), kErrOnlyDdlDml);
    // The call is the only entry, and none completes.
    EXPECT_EQ(done, 0);
    s_free(counts);
}

}  // namespace
