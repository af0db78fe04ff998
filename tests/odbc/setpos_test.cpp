// SQLSetPos over the fake back-end: the checks before anything changes, positioning
// and refreshing, the values each bound C type sends to the cursor layer (slot 37),
// row-wise and column-wise bindings with bind offsets, SQL_COLUMN_IGNORE and the
// row-operation array, the statuses written back, conflicts, data at execution and
// who frees what.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drv_pgr95/rowset.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "scrs/scs.h"
#include "support/fake_backend.h"
#include "support/rowset_stmt.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"

namespace {

using Cells = std::vector<std::vector<std::string>>;

FakeBackendState::Column IntColumn(const char *name) { return {name, SQL_INTEGER, kStoreInt32, 4}; }
FakeBackendState::Column TextColumn(const char *name, int32_t sqlType = SQL_VARCHAR) {
    return {name, sqlType, kStoreHeapChar, 16};
}

class SetPosTest : public RowsetStmtTest {
protected:
    void SetUp() override {
        RowsetStmtTest::SetUp();
        Fake().resultColumns = {IntColumn("id"), TextColumn("name"), IntColumn("qty")};
        MakeRowset(3, 11, 3);
    }
};

// 1. Every refusal comes before the position, the rowset or the cursor layer is
//    touched: a lock other than SQL_LOCK_NO_CHANGE (HYC00; HY092 for a value that is
//    no lock type), anything but positioning on a forward-only cursor (HY109), an
//    unknown operation (HY092), a change through a read-only cursor (HY009), no
//    result (24000), no current row (24000), a row beyond the rowset or beyond 32 bits
//    (HY107, never cut to a small row), a row past the rows of a short rowset (HY107),
//    a deleted row (HY109) and a rowset without rows (HY109).
TEST_F(SetPosTest, RefusalsChangeNothing) {
    struct Case {
        const char *why;
        SQLSETPOSIROW row;
        SQLUSMALLINT op;
        SQLUSMALLINT lock;
        void (*arrange)(StmtObj *);
        const char *state;
    };
    const Case kCases[] = {
        {"exclusive lock", 1, SQL_POSITION, SQL_LOCK_EXCLUSIVE, nullptr, "HYC00"},
        {"no lock type", 1, SQL_POSITION, 7, nullptr, "HY092"},
        {"forward-only, anything but positioning", 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE,
         [](StmtObj *s) { s->cursor.cursorType = kCursorForwardOnly; }, "HY109"},
        {"unknown operation", 1, 9, SQL_LOCK_NO_CHANGE, nullptr, "HY092"},
        {"read-only update", 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE,
         [](StmtObj *s) { s->cursor.concurrency = kConcurReadOnly; }, "HY009"},
        {"read-only add", 0, SQL_ADD, SQL_LOCK_NO_CHANGE,
         [](StmtObj *s) { s->cursor.concurrency = kConcurReadOnly; }, "HY009"},
        {"no result", 1, SQL_POSITION, SQL_LOCK_NO_CHANGE,
         [](StmtObj *s) { s->flags &= static_cast<uint16_t>(~kStmtHasResult); }, "24000"},
        {"before the first row", 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE,
         [](StmtObj *s) { s->cursor.position = kPosBeforeFirst; }, "24000"},
        {"row beyond the rowset", 4, SQL_POSITION, SQL_LOCK_NO_CHANGE, nullptr, "HY107"},
        {"row beyond 32 bits", (SQLSETPOSIROW{1} << 32) + 1, SQL_DELETE, SQL_LOCK_NO_CHANGE,
         nullptr, "HY107"},
        {"deleted row", 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE,
         [](StmtObj *s) { s->cursor.rowset->statuses[1] = kRowDeleted; }, "HY109"},
        {"short rowset, a row past its rows", 3, SQL_DELETE, SQL_LOCK_NO_CHANGE,
         [](StmtObj *s) { s->cursor.rowset->statuses[2] = kRowNoRow; }, "HY107"},
        {"no row in the rowset, every row", 0, SQL_DELETE, SQL_LOCK_NO_CHANGE,
         [](StmtObj *s) {
             for (int i = 0; i < 3; ++i) s->cursor.rowset->statuses[i] = kRowNoRow;
         },
         "HY109"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.why);
        MakeRowset(3, 11, 3);
        stmt_->cursor.position = 1;
        if (c.arrange != nullptr) c.arrange(stmt_);
        const int32_t position = stmt_->cursor.position;
        Fake().rowOps.clear();
        EXPECT_EQ(SQLSetPos(hstmt_, c.row, c.op, c.lock), SQL_ERROR);
        EXPECT_EQ(State(), c.state);
        EXPECT_EQ(stmt_->cursor.position, position);
        EXPECT_TRUE(Fake().rowOps.empty());
    }
    // A deleted row can still be positioned on.
    MakeRowset(3, 11, 3);
    stmt_->cursor.rowset->statuses[1] = kRowDeleted;
    EXPECT_EQ(SQLSetPos(hstmt_, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
}

// 2. SQL_POSITION sets the position (row 0: the whole rowset) and tells the cursor
//    layer, with no values; SQLGetData then reads the row positioned on.
TEST_F(SetPosTest, PositionTellsTheCursorLayer) {
    ASSERT_EQ(SQLSetPos(hstmt_, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    EXPECT_EQ(stmt_->cursor.position, 2);
    EXPECT_EQ(LastCall().slot, "SetPos");
    EXPECT_EQ(LastCall().row, 2);
    EXPECT_EQ(LastCall().op, SQL_POSITION);
    EXPECT_FALSE(LastCall().hasValues);
    EXPECT_FALSE(LastCall().wantsStatuses);
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(hstmt_, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(id, 12);

    ASSERT_EQ(SQLSetPos(hstmt_, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    EXPECT_EQ(LastCall().row, kPosAllRows);

    // The cursor layer's refusal is the call's.
    Fake().rowOpResult = kErrNotCapable;
    EXPECT_EQ(SQLSetPos(hstmt_, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(), "HYC00");
}

// 3. SQL_REFRESH has the cursor layer read its row again (slot 42, operation
//    SQL_REFRESH, the rowset row as the "bookmark") and puts the row and its status
//    into the rowset and the bound buffers, and nothing else: other rows stay.  Row 0
//    asks for every row but the deleted ones, which keep their status; a row in error
//    is read again.
TEST_F(SetPosTest, RefreshReadsItsRowAgain) {
    Fake().resultColumns = {IntColumn("id"), IntColumn("qty")};
    MakeRowset(3, 11, 3);
    SQLINTEGER ids[3] = {-1, -1, -1};
    SQLLEN lens[3] = {};
    ASSERT_EQ(SQLBindCol(hstmt_, 1, SQL_C_SLONG, ids, 0, lens), SQL_SUCCESS);
    stmt_->cursor.rowset->statuses[1] = kRowError;
    status_[1] = 77;
    Fake().fetchRows = {{112, 7}};
    Fake().fetchRowsetSize = 1;
    Fake().rowOpStatuses = {kRowUpdated};
    ASSERT_EQ(SQLSetPos(hstmt_, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    EXPECT_EQ(LastCall().slot, "BulkOperations");
    EXPECT_EQ(LastCall().op, SQL_REFRESH);
    EXPECT_EQ(LastCall().bookmarks, (std::vector<uint32_t>{2}));
    EXPECT_TRUE(LastCall().wantsRowset);
    EXPECT_EQ(ids[0], -1);
    EXPECT_EQ(ids[1], 112);
    EXPECT_EQ(ids[2], -1);
    EXPECT_EQ(status_[1], SQL_ROW_UPDATED);
    EXPECT_EQ(stmt_->cursor.rowset->statuses[1], kRowUpdated);
    EXPECT_EQ(stmt_->cursor.position, 2);

    stmt_->cursor.rowset->statuses[2] = kRowDeleted;
    Fake().fetchRows = {{111, 1}, {212, 2}};
    Fake().fetchRowsetSize = 2;
    Fake().rowOpStatuses = {kRowSuccess, kRowDeleted};
    ASSERT_EQ(SQLSetPos(hstmt_, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    EXPECT_EQ(LastCall().bookmarks, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(ids[0], 111);
    EXPECT_EQ(status_[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(status_[1], SQL_ROW_DELETED);
    EXPECT_EQ(status_[2], SQL_ROW_DELETED);

    // The cursor layer's refusal is the call's, and changes no row.
    Fake().rowOpResult = kErrCursorState;
    ids[0] = -1;
    EXPECT_EQ(SQLSetPos(hstmt_, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(), "24000");
    EXPECT_EQ(ids[0], -1);
}

// 4. What one bound value sends, by C type: the C type resolved first (SQL_C_DEFAULT
//    and SQL_ARD_TYPE by the column), NUMERIC as exact text, 64-bit integers as exact
//    decimal text, SQL_NTS measured within the buffer, a length above the buffer
//    length cut to it (read at all 64 bits), text that begins "{d '" kept as text for
//    a text column and read as a date only for a date column.
TEST_F(SetPosTest, EachCTypeSendsItsValue) {
    struct Case {
        const char *why;
        int32_t sqlType;
        int16_t cType;
        std::vector<unsigned char> bytes;
        SQLLEN bufferLength;
        SQLLEN length;
        uint32_t storage;
        std::string cell;
    };
    auto text = [](const std::string &s) { return std::vector<unsigned char>(s.begin(), s.end()); };
    auto bytesOf = [](const auto &v) {
        std::vector<unsigned char> out(sizeof v);
        std::memcpy(out.data(), &v, sizeof v);
        return out;
    };
    SQL_NUMERIC_STRUCT numeric{};
    numeric.precision = 19;
    numeric.scale = 5;  // never read: the ARD record's scale is
    numeric.sign = 1;
    const uint64_t mantissa = 1234567890123456789ull;
    std::memcpy(numeric.val, &mantissa, sizeof mantissa);
    const SQL_DATE_STRUCT date{2001, 2, 3};
    const std::u16string wide = u"h\u00e9!";
    std::vector<unsigned char> wideBytes(wide.size() * 2);
    std::memcpy(wideBytes.data(), wide.data(), wideBytes.size());
    const Case kCases[] = {
        {"slong", SQL_INTEGER, SQL_C_SLONG, bytesOf(int32_t{-42}), 4, 4, kStoreInt32, "-42"},
        {"default of an int column", SQL_INTEGER, SQL_C_DEFAULT, bytesOf(int32_t{7}), 4, 4,
         kStoreInt32, "7"},
        {"ARD type of an int column", SQL_INTEGER, SQL_ARD_TYPE, bytesOf(int32_t{8}), 4, 4,
         kStoreInt32, "8"},
        {"char with SQL_NTS", SQL_VARCHAR, SQL_C_CHAR, text(std::string("abc\0zz", 6)), 6, SQL_NTS,
         kStoreHeapChar, "abc"},
        {"char without a terminator", SQL_VARCHAR, SQL_C_CHAR, text("abcd"), 4, SQL_NTS,
         kStoreHeapChar, "abcd"},
        {"length above the buffer", SQL_VARCHAR, SQL_C_CHAR, text("abcdefgh"), 8,
         (SQLLEN{1} << 32) + 3, kStoreHeapChar, "abcdefgh"},
        {"date escape in a text column", SQL_VARCHAR, SQL_C_CHAR, text("{d '2001-02-03'}"), 16,
         16, kStoreHeapChar, "{d '2001-02-03'}"},
        {"date escape in a date column", SQL_TYPE_DATE, SQL_C_CHAR, text("{d '2001-02-03'}"), 16,
         16, kStoreHeapChar, "2001-02-03"},
        {"date structure", SQL_TYPE_DATE, SQL_C_TYPE_DATE, bytesOf(date), 6, 6, kStoreDate,
         "2001-02-03"},
        {"numeric", SQL_NUMERIC, SQL_C_NUMERIC, bytesOf(numeric), 19, 19, kStoreHeapChar,
         "12345678901234567.89"},
        {"sbigint", SQL_BIGINT, SQL_C_SBIGINT, bytesOf(INT64_MIN), 8, 8, kStoreChar,
         "-9223372036854775808"},
        {"ubigint", SQL_BIGINT, SQL_C_UBIGINT, bytesOf(UINT64_MAX), 8, 8, kStoreChar,
         "18446744073709551615"},
        {"binary of a bigint column", SQL_BIGINT, SQL_C_BINARY, bytesOf(int64_t{99}), 8, 8,
         kStoreChar, "99"},
        {"binary", SQL_VARBINARY, SQL_C_BINARY, text("\x01\xff"), 2, 2, kStoreHeapBinary,
         "0x01ff"},
        {"hex text for a binary column", SQL_VARBINARY, SQL_C_CHAR, text("01FF"), 4, 4,
         kStoreHeapBinary, "0x01ff"},
        {"wide", SQL_WVARCHAR, SQL_C_WCHAR, wideBytes, 6, SQL_NTS, kStoreHeapWChar, "h?!"},
        {"NULL", SQL_INTEGER, SQL_C_SLONG, bytesOf(int32_t{5}), 4, SQL_NULL_DATA, kStoreInt32,
         "NULL"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.why);
        Fake().resultColumns = {{"v", c.sqlType, kStoreInt32, 4}};
        StmtFreeResultDescs(stmt_);
        MakeRowset(1, 1, 1);
        // The buffer is exactly as long as the application says: a read past it is an
        // address-sanitizer report.
        auto buffer = std::make_unique<unsigned char[]>(c.bytes.size());
        std::memcpy(buffer.get(), c.bytes.data(), c.bytes.size());
        SQLLEN length = c.length;
        ASSERT_EQ(SQLBindCol(hstmt_, 1, c.cType, buffer.get(), c.bufferLength, &length),
                  SQL_SUCCESS);
        if (c.cType == SQL_ARD_TYPE) DescGetRec(stmt_->ard, 1)->conciseType = SQL_C_SLONG;
        // A numeric structure is read with its ARD record's scale, not its own.
        if (c.cType == SQL_C_NUMERIC) DescGetRec(stmt_->ard, 1)->scale = 2;
        Fake().rowOps.clear();
        ASSERT_EQ(SQLSetPos(hstmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << State();
        ASSERT_EQ(Fake().rowOps.size(), 1u);
        EXPECT_EQ(LastCall().columns, std::vector<uint16_t>{1});
        EXPECT_EQ(LastCall().storageTypes, std::vector<uint32_t>{c.storage});
        EXPECT_EQ(LastCall().cells, Cells{{c.cell}});
        ASSERT_EQ(SQLFreeStmt(hstmt_, SQL_UNBIND), SQL_SUCCESS);
    }
}

// 5. Row 0 of a row-wise rowset with a bind offset: every row's values are read at the
//    offset and the row's place; a column whose length is SQL_COLUMN_IGNORE in the
//    first row is left out of the list and the values, a read-only column too; a row
//    the row-operation array marks SQL_ROW_IGNORE travels as IGNORE cells and keeps
//    its entry of the application's status array, while the rowset takes the
//    returned status of every row.
TEST_F(SetPosTest, RowWiseWithOffsetIgnoredColumnsAndRows) {
    Fake().resultColumns = {IntColumn("id"), TextColumn("name"), IntColumn("qty"),
                            IntColumn("total")};
    Fake().resultColumns[3].nullableUpdatable = (SQL_ATTR_READONLY + 1) << kColumnUpdatableShift;
    StmtFreeResultDescs(stmt_);
    MakeRowset(3, 11, 3);
    struct Row {
        SQLINTEGER id;
        SQLLEN idLen;
        char name[8];
        SQLLEN nameLen;
        SQLINTEGER qty;
        SQLLEN qtyLen;
        SQLINTEGER total;
        SQLLEN totalLen;
    };
    // Room for a 2-row offset ahead of the three rows.
    Row rows[5] = {};
    const SQLLEN offset = 2 * sizeof(Row);
    for (int i = 0; i < 3; ++i) {
        Row &r = rows[i + 2];
        r.id = 100 + i;
        r.idLen = 4;
        std::snprintf(r.name, sizeof r.name, "n%d", i);
        r.nameLen = SQL_NTS;
        r.qty = i;
        r.qtyLen = SQL_COLUMN_IGNORE;
        r.total = 5;
        r.totalLen = 4;
    }
    ASSERT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_ROW_BIND_TYPE,
                             reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0), SQL_SUCCESS);
    SQLLEN bindOffset = offset;
    ASSERT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_ROW_BIND_OFFSET_PTR, &bindOffset, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt_, 3, SQL_C_SLONG, &rows[0].qty, 0, &rows[0].qtyLen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt_, 2, SQL_C_CHAR, rows[0].name, 8, &rows[0].nameLen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt_, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].idLen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt_, 4, SQL_C_SLONG, &rows[0].total, 0, &rows[0].totalLen),
              SQL_SUCCESS);
    SQLUSMALLINT operations[3] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED};
    ASSERT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_ROW_OPERATION_PTR, operations, 0), SQL_SUCCESS);
    Fake().rowOpStatuses = {SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_UPDATED};

    ASSERT_EQ(SQLSetPos(hstmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << State();
    EXPECT_EQ(LastCall().row, kPosAllRows);
    EXPECT_EQ(LastCall().columns, (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(LastCall().cells,
              (Cells{{"100", "n0"}, {"IGNORE", "IGNORE"}, {"102", "n2"}}));
    EXPECT_TRUE(LastCall().wantsStatuses);
    EXPECT_EQ(status_[0], SQL_ROW_UPDATED);
    EXPECT_EQ(status_[1], SQL_ROW_SUCCESS);
    EXPECT_EQ(status_[2], SQL_ROW_UPDATED);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(stmt_->cursor.rowset->statuses[r], kRowUpdated);
    EXPECT_EQ(stmt_->cursor.position, kPosAllRows);
}

// 6. Column-wise arrays: row 2 is read at the buffer length and 8-byte stride; a
//    column ignored in a later row only is refused (nothing is sent for some rows and
//    not others); no bound column at all, or none that may be sent, is 21S02.
TEST_F(SetPosTest, ColumnWiseStridesAndColumnChoices) {
    SQLINTEGER ids[3] = {1, 2, 3};
    SQLLEN idLens[3] = {4, 4, 4};
    char names[3][6] = {"aa", "bbbbb", "c"};
    SQLLEN nameLens[3] = {SQL_NTS, 3, SQL_NTS};
    ASSERT_EQ(SQLBindCol(hstmt_, 1, SQL_C_SLONG, ids, 0, idLens), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt_, 2, SQL_C_CHAR, names, 6, nameLens), SQL_SUCCESS);
    ASSERT_EQ(SQLSetPos(hstmt_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    EXPECT_EQ(LastCall().row, 2);
    EXPECT_EQ(LastCall().cells, (Cells{{"2", "bbb"}}));

    nameLens[2] = SQL_COLUMN_IGNORE;
    MakeRowset(3, 11, 3);
    Fake().rowOps.clear();
    EXPECT_EQ(SQLSetPos(hstmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(), "HY009");
    EXPECT_TRUE(Fake().rowOps.empty());

    nameLens[0] = SQL_COLUMN_IGNORE;
    idLens[0] = SQL_COLUMN_IGNORE;
    EXPECT_EQ(SQLSetPos(hstmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(), "21S02");
    ASSERT_EQ(SQLFreeStmt(hstmt_, SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(SQLSetPos(hstmt_, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(), "21S02");
    EXPECT_TRUE(Fake().rowOps.empty());
}

// 7. A row change's outcome: success writes the returned statuses; 91 (no row
//    changed) and 92 (more than one) are conflicts, SQL_SUCCESS_WITH_INFO with 01001
//    and the returned statuses (a row that did not change never reads as changed);
//    any other code is the call's error, and the returned statuses still tell the
//    rows' fate (the row that failed reads as an error).  A delete sends one BIT
//    column, NULL for each row.
TEST_F(SetPosTest, OutcomesOfARowChange) {
    struct Case {
        SQLUSMALLINT op;
        int result;
        std::vector<int16_t> statuses;
        SQLRETURN rc;
        const char *state;
        SQLUSMALLINT status;
    };
    const Case kCases[] = {
        {SQL_DELETE, 0, {SQL_ROW_DELETED}, SQL_SUCCESS, "", SQL_ROW_DELETED},
        {SQL_DELETE, kErrNoRowsChanged, {SQL_ROW_ERROR}, SQL_SUCCESS_WITH_INFO, "01001",
         SQL_ROW_ERROR},
        {SQL_UPDATE, kErrManyRowsChanged, {SQL_ROW_UPDATED}, SQL_SUCCESS_WITH_INFO, "01001",
         SQL_ROW_UPDATED},
        {SQL_UPDATE, kErrNoRowsChanged, {SQL_ROW_ERROR}, SQL_SUCCESS_WITH_INFO, "01001",
         SQL_ROW_ERROR},
        {SQL_UPDATE, kErrSyntax, {SQL_ROW_ERROR}, SQL_ERROR, "42000", SQL_ROW_ERROR},
        // No statuses returned: the rows read as failed.
        {SQL_UPDATE, 0, {}, SQL_SUCCESS, "", SQL_ROW_ERROR},
    };
    SQLINTEGER ids[3] = {1, 2, 3};
    SQLLEN idLens[3] = {4, 4, 4};
    ASSERT_EQ(SQLBindCol(hstmt_, 1, SQL_C_SLONG, ids, 0, idLens), SQL_SUCCESS);
    for (const Case &c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.op << "/" << c.result);
        MakeRowset(3, 11, 3);
        Fake().rowOpResult = c.result;
        Fake().rowOpStatuses = c.statuses;
        EXPECT_EQ(SQLSetPos(hstmt_, 3, c.op, SQL_LOCK_NO_CHANGE), c.rc);
        EXPECT_EQ(State(), c.state);
        EXPECT_EQ(status_[2], c.status);
        EXPECT_EQ(status_[1], SQL_ROW_SUCCESS);
        if (c.op == SQL_DELETE) {
            EXPECT_EQ(LastCall().storageTypes, std::vector<uint32_t>{kStoreBit});
            EXPECT_EQ(LastCall().cells, Cells{{"NULL"}});
        }
    }
    // The conflict stands as the call's own record, first, with the server's own
    // messages after it.
    MakeRowset(3, 11, 3);
    Fake().rowOpResult = kErrNoRowsChanged;
    Fake().messages[stmt_->backendStmt] = {"row changed by another user[SQLSTATE:01000]"};
    EXPECT_EQ(SQLSetPos(hstmt_, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
    for (const auto &[record, expected] : {std::pair{1, "01001"}, std::pair{2, "01000"}}) {
        SQLCHAR state[6];
        SQLINTEGER native;
        SQLCHAR text[256];
        SQLSMALLINT n;
        ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, hstmt_, static_cast<SQLSMALLINT>(record), state,
                                &native, text, sizeof text, &n),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char *>(state), expected);
    }
}

// 8. Data at execution: SQLSetPos asks for the value (SQL_NEED_DATA), SQLParamData hands
//    out where the value is bound for the row, the pieces are joined, and the last
//    SQLParamData sends the row.  A value given no piece is an empty value, never
//    NULL; SQLPutData(SQL_NULL_DATA) is NULL; a fixed-size value that never arrived is
//    refused.  The exchange leaves the paramset size as it was.
TEST_F(SetPosTest, DataAtExecution) {
    ASSERT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0),
              SQL_SUCCESS);
    SQLINTEGER ids[3] = {1, 2, 3};
    SQLLEN idLens[3] = {4, 4, 4};
    char names[3][4] = {"x"};
    SQLLEN nameLens[3] = {SQL_NTS, SQL_DATA_AT_EXEC, SQL_LEN_DATA_AT_EXEC(5)};
    ASSERT_EQ(SQLBindCol(hstmt_, 1, SQL_C_SLONG, ids, 0, idLens), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt_, 2, SQL_C_CHAR, names, 4, nameLens), SQL_SUCCESS);
    ASSERT_EQ(SQLSetPos(hstmt_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA);
    EXPECT_TRUE(Fake().rowOps.empty());
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(hstmt_, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, static_cast<void *>(names[1]));
    ASSERT_EQ(SQLPutData(hstmt_, const_cast<char *>("ab"), 2), SQL_SUCCESS);
    ASSERT_EQ(SQLPutData(hstmt_, const_cast<char *>("cd"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLParamData(hstmt_, &token), SQL_SUCCESS) << State();
    EXPECT_EQ(LastCall().row, 2);
    EXPECT_EQ(LastCall().cells, (Cells{{"2", "abcd"}}));
    EXPECT_EQ(stmt_->needDataState, 0);
    EXPECT_EQ(stmt_->paramsetSize, 3u);

    // Every row: rows 2 and 3 ask for their values, in row order; row 2 gets no piece
    // (an empty value), row 3 NULL.
    MakeRowset(3, 11, 3);
    ASSERT_EQ(SQLSetPos(hstmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA);
    ASSERT_EQ(SQLParamData(hstmt_, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, static_cast<void *>(names[1]));
    ASSERT_EQ(SQLParamData(hstmt_, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, static_cast<void *>(names[2]));
    ASSERT_EQ(SQLPutData(hstmt_, names[2], SQL_NULL_DATA), SQL_SUCCESS);
    ASSERT_EQ(SQLParamData(hstmt_, &token), SQL_SUCCESS) << State();
    EXPECT_EQ(LastCall().cells, (Cells{{"1", "x"}, {"2", ""}, {"3", "NULL"}}));
    EXPECT_EQ(stmt_->paramsetSize, 3u);

    // A fixed-size column given at execution time that never arrived.
    MakeRowset(3, 11, 3);
    idLens[0] = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQLSetPos(hstmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA);
    ASSERT_EQ(SQLParamData(hstmt_, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, static_cast<void *>(&ids[0]));
    Fake().rowOps.clear();
    EXPECT_EQ(SQLParamData(hstmt_, &token), SQL_ERROR);
    EXPECT_EQ(State(), "22026");
    EXPECT_EQ(stmt_->needDataState, 0);
    EXPECT_TRUE(Fake().rowOps.empty());
}

// 9. SQLPutData and SQLParamData out of turn, and a second SQLSetPos during an exchange.
TEST_F(SetPosTest, ExchangeOutOfTurn) {
    char name[4] = {};
    SQLLEN nameLen = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQLBindCol(hstmt_, 2, SQL_C_CHAR, name, 4, &nameLen), SQL_SUCCESS);
    MakeRowset(1, 1, 1);
    EXPECT_EQ(SQLPutData(hstmt_, name, 1), SQL_ERROR);
    EXPECT_EQ(State(), "HY010");
    ASSERT_EQ(SQLSetPos(hstmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA);
    // No column is current before the first SQLParamData.
    EXPECT_EQ(SQLPutData(hstmt_, name, 1), SQL_ERROR);
    EXPECT_EQ(State(), "HY010");
    EXPECT_EQ(SQLSetPos(hstmt_, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(), "HY010");
    ASSERT_EQ(SQLFreeStmt(hstmt_, SQL_CLOSE), SQL_SUCCESS);
    SQLPOINTER token = nullptr;
    EXPECT_EQ(SQLParamData(hstmt_, &token), SQL_ERROR);
    EXPECT_EQ(State(), "HY010");
}

// 10. Who frees what: by default the values and the column list belong to the
//     cursor layer from the call on (the fake frees them); an interface that says the
//     caller frees them gets them freed by the call layer (the leak checker watches
//     both).  A back-end without the slot cannot change rows (IM001), but positioning
//     still works.
TEST_F(SetPosTest, OwnershipAndAnEmptySlot) {
    SQLINTEGER id = 5;
    SQLLEN idLen = 4;
    ASSERT_EQ(SQLBindCol(hstmt_, 1, SQL_C_SLONG, &id, 0, &idLen), SQL_SUCCESS);
    MakeRowset(1, 1, 1);
    Fake().rowOpStatuses = {SQL_ROW_UPDATED};
    ASSERT_EQ(SQLSetPos(hstmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    stmt_->backend->flags |= kBackendCallerFrees;
    Fake().rowOpCallerFrees = true;
    ASSERT_EQ(SQLSetPos(hstmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    ASSERT_EQ(SQLSetPos(hstmt_, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    stmt_->backend->flags &= ~kBackendCallerFrees;
    Fake().rowOpCallerFrees = false;

    BackendOps withoutSlot = *stmt_->backend->ops;
    withoutSlot.DRV_SetPos = nullptr;
    const BackendOps *saved = stmt_->backend->ops;
    stmt_->backend->ops = &withoutSlot;
    MakeRowset(1, 1, 1);
    EXPECT_EQ(SQLSetPos(hstmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(), "IM001");
    EXPECT_EQ(SQLSetPos(hstmt_, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    stmt_->backend->ops = saved;
}

// 11. Statuses go no further than the arrays hold: after the rowset size grew, row 0
//     covers the rows the rowset was fetched with, and the application's saved
//     status array is written only within the entries it was given for.
TEST_F(SetPosTest, StatusWritesStayInsideTheArrays) {
    SQLINTEGER ids[8] = {};
    SQLLEN idLens[8] = {4, 4, 4, 4, 4, 4, 4, 4};
    ASSERT_EQ(SQLBindCol(hstmt_, 1, SQL_C_SLONG, ids, 0, idLens), SQL_SUCCESS);
    MakeRowset(3, 11, 3);
    stmt_->cursor.rowStatusRows = 2;
    status_[2] = 99;
    stmt_->cursor.rowsetSize = 8;
    Fake().rowOpStatuses = {SQL_ROW_DELETED, SQL_ROW_DELETED, SQL_ROW_DELETED};
    ASSERT_EQ(SQLSetPos(hstmt_, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    EXPECT_EQ(LastCall().cells.size(), 3u);
    EXPECT_EQ(status_[0], SQL_ROW_DELETED);
    EXPECT_EQ(status_[1], SQL_ROW_DELETED);
    EXPECT_EQ(status_[2], 99);
    EXPECT_EQ(stmt_->cursor.rowset->statuses[2], kRowDeleted);
    EXPECT_EQ(SQLSetPos(hstmt_, 4, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(), "HY107");
}

}  // namespace
