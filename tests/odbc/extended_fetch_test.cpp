// SQLExtendedFetch over the fake back-end: the checks of an orientation against the
// statement's cursor, in their order, before anything is fetched.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "scrs/scs.h"
#include "support/connected_handles.h"
#include "util/error_code.h"

namespace {

class ExtendedFetchTest : public ConnectedStmtTest {
protected:
    void SetUp() override {
        ConnectedStmtTest::SetUp();
        stmt_->state = kStmtActive;
        stmt_->flags |= kStmtPrepared | kStmtHasResult;
        stmt_->cursor.rowsetSize = 5;
    }
    SQLULEN fetched_ = 77;
    SQLUSMALLINT status_[5] = {};
};

TEST_F(ExtendedFetchTest, OrientationsTheCursorRefuses) {
    struct Case {
        int32_t cursorType;
        int32_t keysetSize;
        uint64_t paramsetSize;
        SQLUSMALLINT orientation;
        SQLLEN row;
        int expected;
    };
    const Case kCases[] = {
        {kCursorForwardOnly, 0, 1, SQL_FETCH_PRIOR, 1, kErrFetchType},
        {kCursorForwardOnly, 0, 1, SQL_FETCH_ABSOLUTE, 1, kErrFetchType},
        {kCursorDynamic, 0, 1, SQL_FETCH_BOOKMARK, 1, kErrFetchType},
        {kCursorKeyset, 10, 1, SQL_FETCH_BOOKMARK, 1, kErrFetchType},
        {kCursorKeyset, 3, 1, SQL_FETCH_NEXT, 1, kErrRowValue},
        {kCursorStatic, 0, 2, SQL_FETCH_PRIOR, 1, kErrPositionedParamArray},
        // An offset beyond 32 bits names no row; it is never cut to its low half.
        {kCursorStatic, 0, 1, SQL_FETCH_ABSOLUTE, (SQLLEN{1} << 32) + 1, kErrRowValue},
        {kCursorStatic, 0, 1, SQL_FETCH_RELATIVE, -(SQLLEN{1} << 33), kErrRowValue},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.cursorType << "/" << c.orientation << "/" << c.row);
        stmt_->cursor.cursorType = c.cursorType;
        stmt_->cursor.keysetSize = c.keysetSize;
        stmt_->paramsetSize = c.paramsetSize;
        EXPECT_EQ(SQLExtendedFetch(hstmt_, c.orientation, c.row, &fetched_, status_), SQL_ERROR);
        EXPECT_EQ(stmt_->errorCode, c.expected);
    }
}

TEST_F(ExtendedFetchTest, NoResultAndNoScrolling) {
    // A forward-only cursor refuses PRIOR even without a result.
    stmt_->state = kStmtIdle;
    stmt_->flags = 0;
    EXPECT_EQ(SQLExtendedFetch(hstmt_, SQL_FETCH_PRIOR, 0, &fetched_, status_), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "HY106");
    stmt_->cursor.cursorType = kCursorStatic;
    EXPECT_EQ(SQLExtendedFetch(hstmt_, SQL_FETCH_NEXT, 0, &fetched_, status_), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrCursorState);

    // ABSOLUTE 0 puts a scrollable cursor before its first row, fetching nothing.
    stmt_->state = kStmtActive;
    stmt_->flags |= kStmtHasResult;
    stmt_->cursor.position = 3;
    EXPECT_EQ(SQLExtendedFetch(hstmt_, SQL_FETCH_ABSOLUTE, 0, &fetched_, status_), SQL_NO_DATA);
    EXPECT_EQ(stmt_->cursor.position, kPosBeforeFirst);

    h_.conn()->cn_hasScrlCurs = 0;
    EXPECT_EQ(SQLExtendedFetch(hstmt_, SQL_FETCH_NEXT, 0, &fetched_, status_), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrNotSupported);
}

}  // namespace
