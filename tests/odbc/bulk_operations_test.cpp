// SQLBulkOperations over the fake back-end: the checks before anything is read, the
// bookmarks as they are bound (8 bytes fixed or variable, row-wise and column-wise,
// with the bind offset) and their range, what slot 42 is given for each operation,
// the statuses and counts written back, the fetched rowset, and the column exchange
// of a bulk update.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drv_pgr95/rowset.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "scrs/scs.h"
#include "support/fake_backend.h"
#include "support/rowset_stmt.h"
#include "util/error_code.h"
#include "util/row_buffer.h"

namespace {

using Cells = std::vector<std::vector<std::string>>;

// The back-end property that answers SQL_BOOKMARK_PERSISTENCE.
constexpr uint32_t kPersistence = 0x22040000u + SQL_BOOKMARK_PERSISTENCE;

class BulkTest : public RowsetStmtTest {
protected:
    void SetUp() override {
        RowsetStmtTest::SetUp();
        Fake().properties[kPersistence] = SQL_BP_SCROLL;
        Fake().resultColumns = {{"id", SQL_INTEGER, kStoreInt32, 4},
                                {"qty", SQL_INTEGER, kStoreInt32, 4}};
        MakeRowset(3, 11, 3);
        stmt_->cursor.useBookmarks = SQL_UB_VARIABLE;
        ASSERT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_ROW_STATUS_PTR, irdStatus_, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_ROWS_FETCHED_PTR, &processed_, 0), SQL_SUCCESS);
    }
    // Binds column 0 column-wise as SQL_C_BOOKMARK over bookmarks_.
    void BindBookmarks() {
        ASSERT_EQ(SQLBindCol(hstmt_, 0, SQL_C_BOOKMARK, bookmarks_, 0, nullptr), SQL_SUCCESS);
    }

    uint64_t bookmarks_[3] = {11, 12, 13};
    SQLUSMALLINT irdStatus_[3] = {};
    SQLULEN processed_ = 0;
};

// 1. The refusals, before a bookmark is read or the cursor layer called: an unknown
//    operation (HY092), a cursor that is not static or a pure keyset (IM924), no result
//    (24000), bookmarks off or not bound for an operation by bookmark (HY092 from
//    S1092), a bookmark outside the rowset (IM925) or bound wider than 8 bytes' worth
//    of row number (never cut), a variable bookmark whose length is not 8 (HY111).
TEST_F(BulkTest, RefusalsReachNothing) {
    struct Case {
        const char *why;
        SQLSMALLINT op;
        void (*arrange)(StmtObj *, uint64_t *);
        const char *state;
    };
    const Case kCases[] = {
        {"unknown operation", 3, nullptr, "HY092"},
        {"negative operation", -1, nullptr, "HY092"},
        {"forward-only", SQL_DELETE_BY_BOOKMARK,
         [](StmtObj *s, uint64_t *) { s->cursor.cursorType = kCursorForwardOnly; }, "IM924"},
        {"dynamic", SQL_ADD, [](StmtObj *s, uint64_t *) { s->cursor.cursorType = kCursorDynamic; },
         "IM924"},
        {"mixed", SQL_DELETE_BY_BOOKMARK,
         [](StmtObj *s, uint64_t *) {
             s->cursor.cursorType = kCursorKeyset;
             s->cursor.keysetSize = 10;
         },
         "IM924"},
        {"no result", SQL_DELETE_BY_BOOKMARK,
         [](StmtObj *s, uint64_t *) { s->flags &= static_cast<uint16_t>(~kStmtHasResult); },
         "24000"},
        {"bookmarks off", SQL_DELETE_BY_BOOKMARK,
         [](StmtObj *s, uint64_t *) { s->cursor.useBookmarks = SQL_UB_OFF; }, "HY092"},
        {"bookmark past the rowset", SQL_DELETE_BY_BOOKMARK,
         [](StmtObj *, uint64_t *b) { b[2] = 14; }, "IM925"},
        {"bookmark before the rowset", SQL_FETCH_BY_BOOKMARK,
         [](StmtObj *, uint64_t *b) { b[0] = 10; }, "IM925"},
        {"bookmark beyond 32 bits", SQL_DELETE_BY_BOOKMARK,
         [](StmtObj *, uint64_t *b) { b[1] = (uint64_t{1} << 32) + 12; }, "IM925"},
        {"rowset position unknown", SQL_DELETE_BY_BOOKMARK,
         [](StmtObj *s, uint64_t *b) {
             s->cursor.rowsetStart = kPosUnknown;
             b[0] = b[1] = b[2] = 0;
         },
         "IM925"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.why);
        MakeRowset(3, 11, 3);
        stmt_->cursor.keysetSize = 0;
        stmt_->cursor.useBookmarks = SQL_UB_VARIABLE;
        bookmarks_[0] = 11;
        bookmarks_[1] = 12;
        bookmarks_[2] = 13;
        BindBookmarks();
        if (c.arrange != nullptr) c.arrange(stmt_, bookmarks_);
        Fake().rowOps.clear();
        EXPECT_EQ(SQLBulkOperations(hstmt_, c.op), SQL_ERROR);
        EXPECT_EQ(State(), c.state);
        EXPECT_TRUE(Fake().rowOps.empty());
    }

    // Unbound bookmarks; a variable bookmark of 4 bytes.
    MakeRowset(3, 11, 3);
    ASSERT_EQ(SQLBindCol(hstmt_, 0, SQL_C_BOOKMARK, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLBulkOperations(hstmt_, SQL_DELETE_BY_BOOKMARK), SQL_ERROR);
    EXPECT_EQ(State(), "HY092");
    bookmarks_[0] = 11;
    bookmarks_[1] = 12;
    bookmarks_[2] = 13;
    SQLLEN lengths[3] = {8, 4, 8};
    ASSERT_EQ(SQLBindCol(hstmt_, 0, SQL_C_VARBOOKMARK, bookmarks_, 8, lengths), SQL_SUCCESS);
    EXPECT_EQ(SQLBulkOperations(hstmt_, SQL_DELETE_BY_BOOKMARK), SQL_ERROR);
    EXPECT_EQ(State(), "HY111");
    EXPECT_TRUE(Fake().rowOps.empty());
}

// 2. A delete by bookmark hands the cursor layer the bookmarks as read (variable ones
//    with their lengths, row-wise under a bind offset), writes the returned statuses
//    and the row count, and leaves no rowset position behind: a second operation by
//    bookmark without a fetch between is IM925.  A conflict (91) is a warning with
//    the statuses telling which rows did not change.
TEST_F(BulkTest, DeleteByBookmark) {
    struct Row {
        uint64_t bookmark;
        SQLLEN bookmarkLen;
        SQLINTEGER id;
        SQLLEN idLen;
    };
    Row rows[4] = {};
    rows[1] = {13, 8, 0, 0};
    rows[2] = {11, 8, 0, 0};
    rows[3] = {12, 8, 0, 0};
    SQLLEN offset = sizeof(Row);
    ASSERT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_ROW_BIND_TYPE,
                             reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt_, 0, SQL_C_VARBOOKMARK, &rows[0].bookmark, 8, &rows[0].bookmarkLen),
              SQL_SUCCESS);
    Fake().rowOpStatuses = {SQL_ROW_DELETED, SQL_ROW_DELETED, SQL_ROW_DELETED};
    ASSERT_EQ(SQLBulkOperations(hstmt_, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS) << State();
    EXPECT_EQ(LastCall().slot, "BulkOperations");
    EXPECT_EQ(LastCall().op, SQL_DELETE_BY_BOOKMARK);
    EXPECT_EQ(LastCall().bookmarks, (std::vector<uint32_t>{13, 11, 12}));
    EXPECT_FALSE(LastCall().hasValues);
    EXPECT_FALSE(LastCall().wantsRowset);
    for (SQLUSMALLINT s : irdStatus_) EXPECT_EQ(s, SQL_ROW_DELETED);
    EXPECT_EQ(processed_, 3u);
    EXPECT_EQ(stmt_->cursor.rowsetStart, kPosUnknown);
    EXPECT_EQ(SQLBulkOperations(hstmt_, SQL_DELETE_BY_BOOKMARK), SQL_ERROR);
    EXPECT_EQ(State(), "IM925");

    MakeRowset(3, 11, 3);
    Fake().rowOpResult = kErrNoRowsChanged;
    Fake().rowOpStatuses = {SQL_ROW_ERROR, SQL_ROW_ERROR, SQL_ROW_ERROR};
    EXPECT_EQ(SQLBulkOperations(hstmt_, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(), "01001");
    for (SQLUSMALLINT s : irdStatus_) EXPECT_EQ(s, SQL_ROW_ERROR);

    // Any other failure: every row in error.
    MakeRowset(3, 11, 3);
    Fake().rowOpResult = kErrGeneral;
    Fake().rowOpStatuses.clear();
    EXPECT_EQ(SQLBulkOperations(hstmt_, SQL_DELETE_BY_BOOKMARK), SQL_ERROR);
    for (SQLUSMALLINT s : irdStatus_) EXPECT_EQ(s, SQL_ROW_ERROR);
}

// 3. An update by bookmark sends the updatable bound columns, ascending, one row of
//    values per bookmark; a value given at execution time is asked for first (state 3)
//    and sent by the SQLParamData after the last piece.
TEST_F(BulkTest, UpdateByBookmark) {
    BindBookmarks();
    SQLINTEGER qty[3] = {5, 6, 7};
    SQLLEN qtyLen[3] = {4, SQL_DATA_AT_EXEC, 4};
    SQLINTEGER ids[3] = {1, 2, 3};
    SQLLEN idLen[3] = {4, 4, SQL_NULL_DATA};
    ASSERT_EQ(SQLBindCol(hstmt_, 2, SQL_C_SLONG, qty, 0, qtyLen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt_, 1, SQL_C_SLONG, ids, 0, idLen), SQL_SUCCESS);
    ASSERT_EQ(SQLBulkOperations(hstmt_, SQL_UPDATE_BY_BOOKMARK), SQL_NEED_DATA);
    EXPECT_TRUE(Fake().rowOps.empty());
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(hstmt_, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, static_cast<void *>(&qty[1]));
    SQLINTEGER given = 60;
    ASSERT_EQ(SQLPutData(hstmt_, &given, 4), SQL_SUCCESS);
    Fake().rowOpStatuses = {SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_UPDATED};
    ASSERT_EQ(SQLParamData(hstmt_, &token), SQL_SUCCESS) << State();
    EXPECT_EQ(LastCall().op, SQL_UPDATE_BY_BOOKMARK);
    EXPECT_EQ(LastCall().bookmarks, (std::vector<uint32_t>{11, 12, 13}));
    EXPECT_EQ(LastCall().columns, (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(LastCall().cells, (Cells{{"1", "5"}, {"2", "60"}, {"NULL", "7"}}));
    for (SQLUSMALLINT s : irdStatus_) EXPECT_EQ(s, SQL_ROW_UPDATED);
    EXPECT_EQ(stmt_->needDataState, 0);
}

// 4. A fetch by bookmark puts the rowset the cursor layer returns in place of the
//    current one and converts it into the bound buffers; when the cursor layer fails,
//    the statement has no current rowset afterwards.
TEST_F(BulkTest, FetchByBookmark) {
    BindBookmarks();
    bookmarks_[0] = 13;
    bookmarks_[1] = 11;
    bookmarks_[2] = 11;
    SQLINTEGER qty[3] = {};
    SQLLEN qtyLen[3] = {};
    ASSERT_EQ(SQLBindCol(hstmt_, 2, SQL_C_SLONG, qty, 0, qtyLen), SQL_SUCCESS);
    Fake().fetchRowsetSize = 3;
    Fake().fetchRows = {{13, 130}, {11, 110}, {11, 110}};
    Fake().rowOpStatuses = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS};
    ASSERT_EQ(SQLBulkOperations(hstmt_, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS) << State();
    EXPECT_TRUE(LastCall().wantsRowset);
    EXPECT_EQ(qty[0], 130);
    EXPECT_EQ(qty[1], 110);
    EXPECT_EQ(qty[2], 110);
    ASSERT_NE(stmt_->cursor.rowset, nullptr);
    EXPECT_EQ(stmt_->cursor.rowset->rows->row_count, 3);
    EXPECT_EQ(processed_, 3u);

    MakeRowset(3, 11, 3);
    Fake().rowOpResult = kErrNotCapable;
    EXPECT_EQ(SQLBulkOperations(hstmt_, SQL_FETCH_BY_BOOKMARK), SQL_ERROR);
    EXPECT_EQ(State(), "HYC00");
    EXPECT_EQ(stmt_->cursor.rowset, nullptr);
}

// 5. SQL_ADD needs no bookmarks: it is a SetPos of every row (slot 37, row -2) with the
//    bound values, and leaves no rowset position behind.
TEST_F(BulkTest, AddGoesThroughSetPos) {
    stmt_->cursor.useBookmarks = SQL_UB_OFF;
    SQLINTEGER ids[3] = {7, 8, 9};
    SQLLEN idLen[3] = {4, 4, 4};
    ASSERT_EQ(SQLBindCol(hstmt_, 1, SQL_C_SLONG, ids, 0, idLen), SQL_SUCCESS);
    Fake().rowOpStatuses = {SQL_ROW_ADDED, SQL_ROW_ADDED, SQL_ROW_ADDED};
    ASSERT_EQ(SQLBulkOperations(hstmt_, SQL_ADD), SQL_SUCCESS) << State();
    EXPECT_EQ(LastCall().slot, "SetPos");
    EXPECT_EQ(LastCall().op, SQL_ADD);
    EXPECT_EQ(LastCall().row, kPosAllRows);
    EXPECT_EQ(LastCall().cells, (Cells{{"7"}, {"8"}, {"9"}}));
    EXPECT_EQ(status_[0], SQL_ROW_ADDED);
    EXPECT_EQ(processed_, 3u);
    EXPECT_EQ(stmt_->cursor.rowsetStart, kPosUnknown);
}

}  // namespace
