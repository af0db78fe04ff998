// SQLFetchScroll on a static cursor through unixODBC with each deliverable and each
// application width: 100 rows in rowsets of 10, bound row-wise and column-wise, walked
// in every direction (NEXT, PRIOR, FIRST, LAST, ABSOLUTE, RELATIVE, BOOKMARK) by a
// table of steps, each giving the return code, the rows fetched, the row statuses and
// the first value of the rowset.  The steps run in order: each starts where the one
// before left the cursor, before the start and after the end included.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

constexpr SQLULEN kRowset = 10;
constexpr SQLINTEGER kRows = 100;

// A step of the walk.  `first` 0: no rowset (SQL_NO_DATA); otherwise the rowset
// starts at row `first` and holds `fetched` rows, the rest of the status array
// SQL_ROW_NOROW.
struct Step {
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN rc;
    SQLULEN fetched;
    SQLINTEGER first;
    const char *why;
};

constexpr SQLRETURN kOk = SQL_SUCCESS;
constexpr SQLRETURN kNone = SQL_NO_DATA;
// A step back that would start the rowset before row 1 but by no more than a rowset
// returns the first rowset with the 01S06 warning ("Attempt to fetch before the
// resultset returned the first rowset").
constexpr SQLRETURN kClamped = SQL_SUCCESS_WITH_INFO;

const Step kWalk[] = {
    {SQL_FETCH_NEXT, 0, kOk, 10, 1, "next from before the start"},
    {SQL_FETCH_NEXT, 0, kOk, 10, 11, "next"},
    {SQL_FETCH_PRIOR, 0, kOk, 10, 1, "prior"},
    {SQL_FETCH_PRIOR, 0, kNone, 0, 0, "prior from the first rowset: before the start"},
    {SQL_FETCH_PRIOR, 0, kNone, 0, 0, "prior from before the start"},
    {SQL_FETCH_NEXT, 0, kOk, 10, 1, "next from before the start again"},
    {SQL_FETCH_LAST, 0, kOk, 10, 91, "last: the final ten rows"},
    {SQL_FETCH_NEXT, 0, kNone, 0, 0, "next from the last rowset: after the end"},
    {SQL_FETCH_NEXT, 0, kNone, 0, 0, "next from after the end"},
    {SQL_FETCH_PRIOR, 0, kOk, 10, 91, "prior from after the end: the last rowset"},
    {SQL_FETCH_FIRST, 0, kOk, 10, 1, "first"},
    {SQL_FETCH_ABSOLUTE, 37, kOk, 10, 37, "absolute"},
    {SQL_FETCH_ABSOLUTE, -1, kOk, 1, 100, "absolute -1: the last row alone"},
    {SQL_FETCH_ABSOLUTE, -10, kOk, 10, 91, "absolute -10"},
    {SQL_FETCH_ABSOLUTE, -25, kOk, 10, 76, "absolute -25"},
    {SQL_FETCH_ABSOLUTE, 0, kNone, 0, 0, "absolute 0: before the start"},
    {SQL_FETCH_NEXT, 0, kOk, 10, 1, "next after absolute 0"},
    {SQL_FETCH_ABSOLUTE, 101, kNone, 0, 0, "absolute past the end"},
    {SQL_FETCH_PRIOR, 0, kOk, 10, 91, "prior after absolute past the end"},
    {SQL_FETCH_ABSOLUTE, 95, kOk, 6, 95, "absolute near the end: a partial rowset"},
    {SQL_FETCH_PRIOR, 0, kOk, 10, 85, "prior from a partial rowset"},
    {SQL_FETCH_ABSOLUTE, 100, kOk, 1, 100, "absolute on the last row"},
    {SQL_FETCH_NEXT, 0, kNone, 0, 0, "next from a partial rowset: after the end"},
    {SQL_FETCH_ABSOLUTE, -101, kNone, 0, 0, "absolute before the first row"},
    {SQL_FETCH_NEXT, 0, kOk, 10, 1, "next after absolute before the first row"},
    {SQL_FETCH_ABSOLUTE, 0, kNone, 0, 0, "back before the start"},
    {SQL_FETCH_RELATIVE, 5, kOk, 10, 5, "relative forward from before the start"},
    {SQL_FETCH_PRIOR, 0, kClamped, 10, 1, "prior from within the first rowset"},
    {SQL_FETCH_RELATIVE, 30, kOk, 10, 31, "relative forward"},
    {SQL_FETCH_RELATIVE, -10, kOk, 10, 21, "relative back"},
    {SQL_FETCH_RELATIVE, 0, kOk, 10, 21, "relative 0: the same rowset again"},
    {SQL_FETCH_RELATIVE, -25, kNone, 0, 0, "relative back past the start by more than a rowset"},
    {SQL_FETCH_RELATIVE, -3, kNone, 0, 0, "relative back from before the start"},
    {SQL_FETCH_ABSOLUTE, 8, kOk, 10, 8, "absolute into the first rowset"},
    {SQL_FETCH_RELATIVE, -9, kClamped, 10, 1, "relative back past the start by less than a rowset"},
    {SQL_FETCH_RELATIVE, -1, kNone, 0, 0, "relative back from row 1"},
    {SQL_FETCH_ABSOLUTE, 90, kOk, 10, 90, "absolute"},
    {SQL_FETCH_RELATIVE, 8, kOk, 3, 98, "relative forward into a partial rowset"},
    {SQL_FETCH_RELATIVE, 3, kNone, 0, 0, "relative past the end"},
    {SQL_FETCH_RELATIVE, 2, kNone, 0, 0, "relative forward from after the end"},
    {SQL_FETCH_RELATIVE, -4, kOk, 4, 97, "relative back from after the end counts from the end"},
    {SQL_FETCH_RELATIVE, 10, kNone, 0, 0, "relative forward past the end again"},
    {SQL_FETCH_NEXT, 0, kNone, 0, 0, "next from after the end"},
    {SQL_FETCH_RELATIVE, -10, kOk, 10, 91, "relative back from after the end"},
};

// Steps by bookmark: the offset counts from the bookmark of row 40.
const Step kBookmarkWalk[] = {
    {SQL_FETCH_BOOKMARK, 0, kOk, 10, 40, "the bookmarked row"},
    {SQL_FETCH_BOOKMARK, 5, kOk, 10, 45, "after the bookmarked row"},
    {SQL_FETCH_BOOKMARK, -39, kOk, 10, 1, "before the bookmarked row"},
    {SQL_FETCH_BOOKMARK, 55, kOk, 6, 95, "near the end: a partial rowset"},
    {SQL_FETCH_BOOKMARK, 61, kNone, 0, 0, "past the end"},
    {SQL_FETCH_BOOKMARK, -40, kNone, 0, 0, "before the start"},
    {SQL_FETCH_NEXT, 0, kOk, 10, 1, "next from there"},
};

using Param = std::tuple<Deliverable, AppWidth>;

class ScrollIt : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        const TestServer &s = *TestServerOrNull();
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    session_.Connect(std::get<1>(GetParam()), std::get<0>(GetParam()).dsn,
                                     s.md5User, s.md5Password));
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }

    // A new statement in stmt_ with a static cursor and nothing else set.
    void NewStaticStmt() {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &stmt_), SQL_SUCCESS);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
    }

    // Row-wise buffers: one struct a row, SQL_ATTR_ROW_BIND_TYPE its size.
    struct Row {
        SQLLEN bookmark;
        SQLLEN bookmarkInd;
        SQLINTEGER n;
        SQLLEN nInd;
        SQLCHAR text[8];
        SQLLEN textInd;
    };

    // A static cursor over rows 1..100 ("r1".."r100" beside them), rowsets of 10, the
    // columns bound row-wise or column-wise, bookmarks on when `bookmarks`.
    void Open(bool rowWise, bool bookmarks) {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
        rowWise_ = rowWise;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &stmt_), SQL_SUCCESS);
        SQLHSTMT h = stmt_;
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
        if (bookmarks) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h,
                        SQLSetStmtAttr(h, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0));
        }
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE,
                                   reinterpret_cast<SQLPOINTER>(rowWise ? sizeof(Row) : SQL_BIND_BY_COLUMN), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status_, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0));
        SQLCHAR sql[] = "select g, 'r' || g from generate_series(1, 100) g order by g";
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, sql, SQL_NTS));
        if (rowWise) {
            if (bookmarks) {
                ASSERT_ODBC(SQL_HANDLE_STMT, h,
                            SQLBindCol(h, 0, SQL_C_VARBOOKMARK, &rows_[0].bookmark, sizeof(SQLLEN), &rows_[0].bookmarkInd));
            }
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, &rows_[0].n, 0, &rows_[0].nInd));
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, rows_[0].text, 8, &rows_[0].textInd));
        } else {
            if (bookmarks) {
                ASSERT_ODBC(SQL_HANDLE_STMT, h,
                            SQLBindCol(h, 0, SQL_C_VARBOOKMARK, bookmarks_, sizeof(SQLLEN), bookmarkInds_));
            }
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ns_, 0, nInds_));
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, texts_, 8, textInds_));
        }
    }

    // The value and text bound for row `i` of the rowset.
    SQLINTEGER Value(size_t i) const { return rowWise_ ? rows_[i].n : ns_[i]; }
    std::string Text(size_t i) const {
        return reinterpret_cast<const char *>(rowWise_ ? rows_[i].text : texts_[i]);
    }
    // The bookmark bound for row `i`, as many bytes as its indicator says.
    SQLLEN Bookmark(size_t i) const {
        const SQLLEN len = rowWise_ ? rows_[i].bookmarkInd : bookmarkInds_[i];
        const SQLLEN &raw = rowWise_ ? rows_[i].bookmark : bookmarks_[i];
        SQLLEN out = 0;
        if (len > 0 && len <= static_cast<SQLLEN>(sizeof out)) std::memcpy(&out, &raw, static_cast<size_t>(len));
        return out;
    }

    // Runs `steps` in order, each checked against its expectations.
    void Walk(const Step *steps, size_t count) {
        for (size_t k = 0; k < count; ++k) {
            const Step &s = steps[k];
            SCOPED_TRACE(::testing::Message() << "step " << k << ": " << s.why << " (orientation "
                                              << s.orientation << ", offset " << s.offset << ")");
            fetched_ = 99;
            for (SQLUSMALLINT &st : status_) st = 99;
            for (size_t i = 0; i < kRowset; ++i) (rowWise_ ? rows_[i].n : ns_[i]) = -1;
            const SQLRETURN rc = SQLFetchScroll(stmt_, s.orientation, s.offset);
            ASSERT_EQ(rc, s.rc) << DiagText(SQL_HANDLE_STMT, stmt_);
            if (rc == SQL_SUCCESS_WITH_INFO) {
                const std::vector<DiagRecord> diags = DiagRecords(SQL_HANDLE_STMT, stmt_);
                ASSERT_FALSE(diags.empty());
                EXPECT_EQ(diags[0].state, "01S06");
            }
            EXPECT_EQ(fetched_, s.fetched);
            if (rc == SQL_NO_DATA) continue;
            EXPECT_EQ(Value(0), s.first);
            for (size_t i = 0; i < kRowset; ++i) {
                SCOPED_TRACE(::testing::Message() << "row " << i);
                if (i < s.fetched) {
                    EXPECT_EQ(status_[i], SQL_ROW_SUCCESS);
                    EXPECT_EQ(Value(i), s.first + static_cast<SQLINTEGER>(i));
                    EXPECT_EQ(Text(i), "r" + std::to_string(s.first + static_cast<SQLINTEGER>(i)));
                } else {
                    EXPECT_EQ(status_[i], SQL_ROW_NOROW);
                }
            }
        }
    }

    DmSession session_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    bool rowWise_ = true;
    SQLUSMALLINT status_[kRowset] = {};
    SQLULEN fetched_ = 0;
    Row rows_[kRowset] = {};
    SQLLEN bookmarks_[kRowset] = {}, bookmarkInds_[kRowset] = {};
    SQLINTEGER ns_[kRowset] = {};
    SQLLEN nInds_[kRowset] = {}, textInds_[kRowset] = {};
    SQLCHAR texts_[kRowset][8] = {};
};

TEST_P(ScrollIt, EveryDirectionOnAStaticCursor) {
    HangGuard guard(120);
    for (bool rowWise : {true, false}) {
        SCOPED_TRACE(rowWise ? "row-wise" : "column-wise");
        Open(rowWise, false);
        if (HasFatalFailure()) return;
        Walk(kWalk, std::size(kWalk));
        if (HasFatalFailure()) return;
    }
}

TEST_P(ScrollIt, ByBookmarkOnAStaticCursor) {
    HangGuard guard(120);
    for (bool rowWise : {true, false}) {
        SCOPED_TRACE(rowWise ? "row-wise" : "column-wise");
        Open(rowWise, true);
        if (HasFatalFailure()) return;
        const Step to37[] = {{SQL_FETCH_ABSOLUTE, 37, kOk, 10, 37, "absolute"}};
        Walk(to37, 1);
        if (HasFatalFailure()) return;
        // Row 40 is the fourth of the rowset; its bookmark is where the walk counts from.
        SQLLEN bookmark = Bookmark(3);
        ASSERT_NE(bookmark, 0);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_FETCH_BOOKMARK_PTR, &bookmark, 0));
        Walk(kBookmarkWalk, std::size(kBookmarkWalk));
        if (HasFatalFailure()) return;
        // The bookmark of a rowset fetched by bookmark names the same row again.
        const Step to45[] = {{SQL_FETCH_BOOKMARK, 5, kOk, 10, 45, "after the bookmarked row"}};
        Walk(to45, 1);
        bookmark = Bookmark(0);
        const Step again[] = {{SQL_FETCH_BOOKMARK, 0, kOk, 10, 45, "the new bookmark"}};
        Walk(again, 1);
    }
}

// A static cursor over a batch delivers every result: the first is read whole at
// execute, SQLMoreResults moves on to the next (read at its first fetch), each
// scrolls and is described as its own, and after the last the connection is free.
TEST_P(ScrollIt, EveryResultOfABatchOnAStaticCursor) {
    HangGuard guard(120);
    ASSERT_NO_FATAL_FAILURE(NewStaticStmt());
    SQLHSTMT h = stmt_;
    SQLCHAR sql[] = "select 1; select 2 union all select 3 order by 1; select 4, 'x'";
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, sql, SQL_NTS));
    auto value = [h]() {
        SQLINTEGER v = -1;
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(h, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
        return v;
    };
    auto columns = [h]() {
        SQLSMALLINT n = 0;
        EXPECT_EQ(SQLNumResultCols(h, &n), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
        return n;
    };
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(value(), 1);
    EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);

    ASSERT_EQ(SQLMoreResults(h), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(columns(), 1);
    ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_LAST, 0), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(value(), 3);
    ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(value(), 2);
    ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(value(), 3);
    EXPECT_EQ(SQLFetchScroll(h, SQL_FETCH_NEXT, 0), SQL_NO_DATA);

    ASSERT_EQ(SQLMoreResults(h), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(columns(), 2);
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(value(), 4);
    EXPECT_EQ(SQLMoreResults(h), SQL_NO_DATA);

    // Nothing of the batch is left on the connection.
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &other), SQL_SUCCESS);
    SQLCHAR five[] = "select 5";
    EXPECT_ODBC(SQL_HANDLE_STMT, other, SQLExecDirect(other, five, SQL_NTS));
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

// A static cursor whose rows cannot go to a temporary file fails with the driver's
// own error and the system's reason, never one labelled as the server's.
TEST_P(ScrollIt, ATemporaryFileFailureIsTheDriversError) {
    HangGuard guard(120);
    ASSERT_NO_FATAL_FAILURE(NewStaticStmt());
    SQLHSTMT h = stmt_;
    const char *saved = getenv("TMPDIR");
    const std::string previous = saved != nullptr ? saved : "";
    setenv("TMPDIR", "/nonexistent-qv-temporary-directory", 1);
    SQLCHAR sql[] = "select g from generate_series(1, 6000) g";
    const SQLRETURN rc = SQLExecDirect(h, sql, SQL_NTS);
    if (saved != nullptr)
        setenv("TMPDIR", previous.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_EQ(rc, SQL_ERROR);
    const std::vector<DiagRecord> diags = DiagRecords(SQL_HANDLE_STMT, h);
    ASSERT_FALSE(diags.empty());
    bool found = false;
    for (const DiagRecord &d : diags) {
        EXPECT_EQ(d.text.find("[PostgreSQL Server]"), std::string::npos) << d.text;
        found |= d.text.rfind("[Tessaril][ODBC][Driver]Could not keep the cursor's rows in a temporary file: ", 0) == 0;
    }
    EXPECT_TRUE(found) << DiagText(SQL_HANDLE_STMT, h);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ScrollIt,
    ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::Values(AppWidth::kNarrow, AppWidth::kWide)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + AppWidthName(std::get<1>(info.param));
    });

}  // namespace
