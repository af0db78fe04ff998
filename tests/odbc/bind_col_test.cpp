// SQLBindCol over the fake back-end: fixed C types sized, the bound-column list and
// the ARD, a negative length, and the bookmark column against the data source's
// bookmark persistence.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <vector>

#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "support/connected_handles.h"
#include "support/fake_backend.h"

namespace {

// The back-end property that answers SQL_BOOKMARK_PERSISTENCE.
constexpr uint32_t kPersistence = 0x22040000u + SQL_BOOKMARK_PERSISTENCE;

class BindColTest : public ConnectedStmtTest {
protected:
    std::string State() { return FirstState(SQL_HANDLE_STMT, hstmt_); }
    std::vector<uint16_t> Order() {
        std::vector<uint16_t> out;
        for (const Binding *b = stmt_->bindings; b != nullptr; b = b->next) out.push_back(b->column);
        return out;
    }
};

// 1. A fixed C type bound with length 0 takes its size, text keeps 0; rebinding keeps
//    the list order; a null buffer unbinds and the ARD record follows; binding column
//    7 grows the ARD; a negative length is HY090 and changes nothing.
TEST_F(BindColTest, ListArdAndLengths) {
    SQLINTEGER a = 0;
    char text[4];
    SQLLEN ind = 0;
    ASSERT_EQ(SQLBindCol(hstmt_, 3, SQL_C_SLONG, &a, 0, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt_, 1, SQL_C_CHAR, text, 0, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt_, 2, SQL_C_DOUBLE, &a, 0, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt_, 1, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
    EXPECT_EQ(Order(), (std::vector<uint16_t>{3, 1, 2}));
    EXPECT_EQ(StmtFindBinding(3, stmt_)->bufferLength, 4);
    EXPECT_EQ(StmtFindBinding(2, stmt_)->bufferLength, 8);
    EXPECT_EQ(StmtFindBinding(1, stmt_)->bufferLength, 4);

    EXPECT_EQ(SQLBindCol(hstmt_, 2, SQL_C_CHAR, text, -1, &ind), SQL_ERROR);
    EXPECT_EQ(State(), "HY090");
    EXPECT_EQ(StmtFindBinding(2, stmt_)->cType, SQL_C_DOUBLE);

    ASSERT_EQ(SQLBindCol(hstmt_, 1, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(StmtFindBinding(1, stmt_), nullptr);
    EXPECT_EQ(DescGetRec(stmt_->ard, 1)->dataPtr, nullptr);
    ASSERT_EQ(SQLBindCol(hstmt_, 7, SQL_C_SLONG, &a, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(stmt_->ard->count, 7);
}

// 2. The bookmark column: a data source without bookmark persistence refuses it
//    (HYC00); with it, SQL_C_BOOKMARK (SQL_C_UBIGINT) binds with 8 bytes, SQL_C_BINARY
//    needs room for 8 bytes (HY090), any other type is HY003.
TEST_F(BindColTest, BookmarkColumn) {
    uint64_t bookmark = 0;
    SQLLEN ind = 0;
    Fake().properties[kPersistence] = 0;
    EXPECT_EQ(SQLBindCol(hstmt_, 0, SQL_C_BOOKMARK, &bookmark, 0, &ind), SQL_ERROR);
    EXPECT_EQ(State(), "HYC00");
    Fake().properties[kPersistence] = SQL_BP_SCROLL;
    EXPECT_EQ(SQLBindCol(hstmt_, 0, SQL_C_SLONG, &bookmark, 0, &ind), SQL_ERROR);
    EXPECT_EQ(State(), "HY003");
    EXPECT_EQ(SQLBindCol(hstmt_, 0, SQL_C_BINARY, &bookmark, 7, &ind), SQL_ERROR);
    EXPECT_EQ(State(), "HY090");
    ASSERT_EQ(SQLBindCol(hstmt_, 0, SQL_C_BOOKMARK, &bookmark, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(StmtFindBinding(0, stmt_)->bufferLength, 8);
    ASSERT_EQ(SQLBindCol(hstmt_, 0, SQL_C_BINARY, &bookmark, 16, &ind), SQL_SUCCESS);
    EXPECT_EQ(StmtFindBinding(0, stmt_)->bufferLength, 16);
    Fake().properties.erase(kPersistence);
}

}  // namespace
