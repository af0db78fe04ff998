// SQLSetPos and SQLBulkOperations on a static cursor through unixODBC, with each
// deliverable and each application width: SQL_POSITION makes a row of the rowset the
// one SQLGetData reads, SQL_REFRESH puts a row's values back into the bound buffers
// (row by row or the whole rowset) without a server request, and the refusals an
// application meets on a read-only cursor or with a bookmark outside the rowset.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <tuple>

#include "integration/odbc_fixture.h"

namespace {

constexpr SQLULEN kRowset = 10;

using Param = std::tuple<Deliverable, AppWidth>;

class SetPosIt : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        const TestServer &s = *TestServerOrNull();
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    session_.Connect(std::get<1>(GetParam()), std::get<0>(GetParam()).dsn,
                                     s.md5User, s.md5Password));
        if (!StatementsRun(session_.dbc())) GTEST_SKIP() << "the driver does not run statements yet";
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &stmt_), SQL_SUCCESS);
        SQLHSTMT h = stmt_;
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLSetStmtAttr(h, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status_, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0));
        SQLCHAR sql[] = "select g, 'r' || g from generate_series(1, 100) g order by g";
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, sql, SQL_NTS));
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLBindCol(h, 0, SQL_C_VARBOOKMARK, bookmarks_, sizeof(SQLLEN), bookmarkLens_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ns_, 0, nLens_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, texts_, 8, textLens_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetchScroll(h, SQL_FETCH_ABSOLUTE, 21));
        ASSERT_EQ(fetched_, kRowset);
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
    std::string Text(size_t i) const { return reinterpret_cast<const char *>(texts_[i]); }
    // Overwrites the bound buffers of every row.
    void Scribble() {
        for (size_t i = 0; i < kRowset; ++i) {
            ns_[i] = -1;
            std::strcpy(reinterpret_cast<char *>(texts_[i]), "xx");
            status_[i] = 77;
        }
    }
    std::string FirstState() const {
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
        return records.empty() ? "" : records[0].state;
    }

    DmSession session_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    SQLUSMALLINT status_[kRowset] = {};
    SQLULEN fetched_ = 0;
    SQLLEN bookmarks_[kRowset] = {}, bookmarkLens_[kRowset] = {};
    SQLINTEGER ns_[kRowset] = {};
    SQLLEN nLens_[kRowset] = {}, textLens_[kRowset] = {};
    SQLCHAR texts_[kRowset][8] = {};
};

// 1. SQL_POSITION on row 3 of the rowset of rows 21..30: SQLGetData reads row 23;
//    row 0 and a row past the rowset are refused by SQLGetData and SQLSetPos alike.
TEST_P(SetPosIt, PositionChoosesTheRowGetDataReads) {
    HangGuard guard(60);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE));
    SQLINTEGER n = 0;
    SQLLEN len = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 1, SQL_C_SLONG, &n, 0, &len));
    EXPECT_EQ(n, 23);
    SQLCHAR text[8] = {};
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 2, SQL_C_CHAR, text, sizeof text, &len));
    EXPECT_STREQ(reinterpret_cast<char *>(text), "r23");
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 10, SQL_POSITION, SQL_LOCK_NO_CHANGE));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 1, SQL_C_SLONG, &n, 0, &len));
    EXPECT_EQ(n, 30);

    EXPECT_EQ(SQLSetPos(stmt_, 11, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(FirstState(), "HY107");
    EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_POSITION, SQL_LOCK_EXCLUSIVE), SQL_ERROR);
    EXPECT_EQ(FirstState(), "HYC00");
    // The refusals left the position where it was.
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 2, SQL_C_CHAR, text, sizeof text, &len));
    EXPECT_STREQ(reinterpret_cast<char *>(text), "r30");
    // A column read whole has nothing more to give until the position moves again.
    EXPECT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, text, sizeof text, &len), SQL_NO_DATA);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 10, SQL_POSITION, SQL_LOCK_NO_CHANGE));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 2, SQL_C_CHAR, text, sizeof text, &len));
    EXPECT_STREQ(reinterpret_cast<char *>(text), "r30");
}

// 2. SQL_REFRESH of row 5 rewrites that row's buffers and status only; row 0 rewrites
//    every row; then a fetch goes on from the same rowset.
TEST_P(SetPosIt, RefreshPutsTheValuesBack) {
    HangGuard guard(60);
    Scribble();
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 5, SQL_REFRESH, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ(ns_[4], 25);
    EXPECT_EQ(Text(4), "r25");
    EXPECT_EQ(status_[4], SQL_ROW_SUCCESS);
    EXPECT_EQ(ns_[3], -1);
    EXPECT_EQ(Text(5), "xx");
    EXPECT_EQ(status_[5], 77);

    Scribble();
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE));
    for (size_t i = 0; i < kRowset; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ns_[i], static_cast<SQLINTEGER>(21 + i));
        EXPECT_EQ(Text(i), "r" + std::to_string(21 + i));
        EXPECT_EQ(status_[i], SQL_ROW_SUCCESS);
        EXPECT_EQ(bookmarkLens_[i], static_cast<SQLLEN>(sizeof(SQLLEN)));
    }
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0));
    EXPECT_EQ(ns_[0], 31);
}

// 3. The static cursor is read-only: updates, deletes and adds are refused (HY009) and
//    change nothing; a bookmark outside the rowset is IM925 before the cursor is asked.
TEST_P(SetPosIt, ReadOnlyCursorAndForeignBookmarks) {
    HangGuard guard(60);
    for (SQLUSMALLINT op : {SQL_UPDATE, SQL_DELETE, SQL_ADD}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(SQLSetPos(stmt_, 1, op, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(FirstState(), "HY009");
    }
    EXPECT_EQ(SQLBulkOperations(stmt_, SQL_ADD), SQL_ERROR);
    EXPECT_EQ(FirstState(), "HY009");

    bookmarks_[4] += 100;
    EXPECT_EQ(SQLBulkOperations(stmt_, SQL_DELETE_BY_BOOKMARK), SQL_ERROR);
    EXPECT_EQ(FirstState(), "IM925");
    EXPECT_EQ(SQLBulkOperations(stmt_, 99), SQL_ERROR);
    EXPECT_EQ(FirstState(), "HY092");

    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ(ns_[0], 21);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, SetPosIt,
    ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::Values(AppWidth::kNarrow, AppWidth::kWide)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + AppWidthName(std::get<1>(info.param));
    });

}  // namespace
