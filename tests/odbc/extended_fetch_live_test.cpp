// SQLExtendedFetch and SQLFetchScroll on a static cursor against the live server,
// through the call layer, the cursor layer and the real back-end: every direction with
// the row-status array and the rows-fetched count, a rowset that runs past the end,
// ABSOLUTE 0 and an offset beyond 32 bits.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "odbc/handles/stmt_obj.h"
#include "support/live_conn.h"

namespace livetest {
namespace {

constexpr int kRowset = 5;

class ScrollLive : public LiveConnTest {
protected:
    // A statement with a static cursor of rowset size 5 over the rows 1 to 12, its
    // column bound column-wise.
    SQLHSTMT StaticResult(SQLHDBC hdbc, SQLULEN *fetched = nullptr) {
        SQLHSTMT hstmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &hstmt), SQL_SUCCESS);
        if (fetched != nullptr) {
            // The statement's own arrays, for SQLFetchScroll.
            EXPECT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_ROW_STATUS_PTR, status_, 0), SQL_SUCCESS);
            EXPECT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_ROWS_FETCHED_PTR, fetched, 0), SQL_SUCCESS);
        }
        EXPECT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(hstmt, SQL_ATTR_CURSOR_TYPE,
                                                 reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)))
            << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(hstmt, SQL_ROWSET_SIZE,
                                                 reinterpret_cast<SQLPOINTER>(kRowset), 0)))
            << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
        EXPECT_EQ(ExecOnStmt(hstmt, "select g from generate_series(1, 12) g order by g"), 0)
            << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
        EXPECT_EQ(SQLBindCol(hstmt, 1, SQL_C_SLONG, values_, 4, lengths_), SQL_SUCCESS);
        return hstmt;
    }
    // The rowset as "v,v,v,-,-" ('-' for a row without data) with its statuses.
    std::string Rowset(SQLULEN fetched) const {
        std::string out = std::to_string(fetched) + ":";
        for (int i = 0; i < kRowset; ++i) {
            if (i > 0) out += ",";
            out += status_[i] == SQL_ROW_NOROW ? "-" : std::to_string(values_[i]);
        }
        return out;
    }

    int32_t values_[kRowset] = {};
    SQLLEN lengths_[kRowset] = {};
    SQLUSMALLINT status_[kRowset] = {};
};

TEST_F(ScrollLive, ExtendedFetchInEveryDirection) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = OpenOk(Md5Keys(live_));
    SQLHSTMT hstmt = StaticResult(hdbc);
    ASSERT_EQ(Stmt(hstmt)->cursor.cursorType, SQL_CURSOR_STATIC);
    const struct {
        SQLUSMALLINT orientation;
        SQLLEN row;
        SQLRETURN rc;
        const char *rowset;  // rows fetched: values
    } kSteps[] = {
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, "5:1,2,3,4,5"},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, "5:6,7,8,9,10"},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, "2:11,12,-,-,-"},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, "5:6,7,8,9,10"},
        {SQL_FETCH_FIRST, 0, SQL_SUCCESS, "5:1,2,3,4,5"},
        {SQL_FETCH_LAST, 0, SQL_SUCCESS, "5:8,9,10,11,12"},
        {SQL_FETCH_ABSOLUTE, 3, SQL_SUCCESS, "5:3,4,5,6,7"},
        {SQL_FETCH_RELATIVE, 2, SQL_SUCCESS, "5:5,6,7,8,9"},
        {SQL_FETCH_ABSOLUTE, -2, SQL_SUCCESS, "2:11,12,-,-,-"},
        {SQL_FETCH_BOOKMARK, 4, SQL_SUCCESS, "5:4,5,6,7,8"},
    };
    for (const auto &step : kSteps) {
        SCOPED_TRACE(::testing::Message() << step.orientation << " " << step.row);
        SQLULEN fetched = 99;
        for (auto &s : status_) s = 99;
        const SQLRETURN rc = SQLExtendedFetch(hstmt, step.orientation, step.row, &fetched, status_);
        ASSERT_EQ(rc, step.rc) << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
        EXPECT_EQ(Rowset(fetched), step.rowset);
        for (SQLULEN i = 0; i < fetched; ++i) EXPECT_EQ(status_[i], SQL_ROW_SUCCESS) << i;
        for (SQLULEN i = fetched; i < kRowset; ++i) EXPECT_EQ(status_[i], SQL_ROW_NOROW) << i;
    }

    // ABSOLUTE 0: before the first row, nothing fetched; NEXT then gives the first rowset.
    SQLULEN fetched = 99;
    EXPECT_EQ(SQLExtendedFetch(hstmt, SQL_FETCH_ABSOLUTE, 0, &fetched, status_), SQL_NO_DATA);
    ASSERT_EQ(SQLExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &fetched, status_), SQL_SUCCESS);
    EXPECT_EQ(Rowset(fetched), "5:1,2,3,4,5");
    // Past the end: no data.
    EXPECT_EQ(SQLExtendedFetch(hstmt, SQL_FETCH_ABSOLUTE, 13, &fetched, status_), SQL_NO_DATA);
    // A row number beyond 32 bits is no row 1.
    EXPECT_EQ(SQLExtendedFetch(hstmt, SQL_FETCH_ABSOLUTE, (SQLLEN{1} << 32) + 1, &fetched,
                               status_),
              SQL_ERROR);
}

TEST_F(ScrollLive, FetchScrollWithTheStatementsArrays) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = OpenOk(Md5Keys(live_));
    SQLULEN fetched = 0;
    SQLHSTMT hstmt = StaticResult(hdbc, &fetched);
    ASSERT_EQ(SQLFetchScroll(hstmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS)
        << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
    EXPECT_EQ(Rowset(fetched), "5:1,2,3,4,5");
    ASSERT_EQ(SQLFetchScroll(hstmt, SQL_FETCH_LAST, 0), SQL_SUCCESS)
        << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
    EXPECT_EQ(Rowset(fetched), "5:8,9,10,11,12");
    ASSERT_EQ(SQLFetchScroll(hstmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS);
    EXPECT_EQ(Rowset(fetched), "5:3,4,5,6,7");
    // Back from row 3 by four rows: clamped to the first rowset, with a warning.
    ASSERT_EQ(SQLFetchScroll(hstmt, SQL_FETCH_RELATIVE, -4), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(DiagRecs(SQL_HANDLE_STMT, hstmt).at(0).state, "01S06");
    EXPECT_EQ(Rowset(fetched), "5:1,2,3,4,5");
    EXPECT_EQ(SQLFetchScroll(hstmt, SQL_FETCH_PRIOR, 0), SQL_NO_DATA);
}

// A clamped step whose rowset also truncates a value reports both warnings.
TEST_F(ScrollLive, AClampedStepKeepsTheRowsetsOwnWarning) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = OpenOk(Md5Keys(live_));
    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &hstmt), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(hstmt, SQL_ATTR_CURSOR_TYPE,
                                             reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(hstmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0)));
    // Only row 1 is too long for its buffer.
    ASSERT_EQ(ExecOnStmt(hstmt, "select case when g = 1 then 'long' else 'x' end "
                                "from generate_series(1, 12) g order by g"),
              0)
        << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
    char text[kRowset][2] = {};
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_CHAR, text, sizeof text[0], lengths_), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(hstmt, SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS)
        << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
    ASSERT_EQ(SQLFetchScroll(hstmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS_WITH_INFO);
    std::vector<std::string> states;
    for (const Diag &d : DiagRecs(SQL_HANDLE_STMT, hstmt)) states.push_back(d.state);
    EXPECT_EQ(states, (std::vector<std::string>{"01004", "01S06"}));
    EXPECT_EQ(std::string(text[0]), "l");
    EXPECT_EQ(lengths_[0], 4);
}

}  // namespace
}  // namespace livetest
