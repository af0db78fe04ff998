// SQLDescribeParam through the exported function on the fake back-end: the
// descriptions are loaded once after a prepare, each output is written only when
// asked for, and a number outside the parameters is refused.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include "odbc/handles/stmt_obj.h"
#include "support/connected_handles.h"
#include "support/fake_backend.h"

namespace {

class DescribeParamTest : public ConnectedStmtTest {
protected:
    // A prepared statement with `n` default descriptions, as the prepare leaves it.
    void Prepare(uint16_t n) {
        Fake().paramNames.assign(n, "");
        uint16_t count = 0;
        ColumnDesc *defaults = nullptr;
        ASSERT_EQ(FakeBackendOps()->DRV_DescribeParams(stmt_->backendStmt, &count, &defaults), 0);
        StmtFreeParamDescs(stmt_);
        stmt_->paramDescCount = count;
        stmt_->paramDescs = defaults;
        stmt_->paramDescsLoaded = 0;
        stmt_->flags |= kStmtPrepared;
    }
};

TEST_F(DescribeParamTest, WritesWhatIsAskedForFromTheLoadedDescriptions) {
    Prepare(2);
    Fake().paramNames = {"", ""};
    Fake().calls.clear();
    SQLSMALLINT type = -1, digits = -1, nullable = -1;
    SQLULEN size = 99;
    ASSERT_EQ(SQLDescribeParam(hstmt_, 2, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(digits, 0);
    EXPECT_EQ(nullable, SQL_NO_NULLS);
    EXPECT_EQ(SQLDescribeParam(hstmt_, 1, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    // Loaded once: the second call asks the back-end nothing.
    EXPECT_EQ(Fake().calls, (std::vector<std::string>{"SetOption", "DescribeParams"}));
}

TEST_F(DescribeParamTest, NumbersOutsideTheParametersAreRefused) {
    Prepare(1);
    SQLSMALLINT type = 0;
    EXPECT_EQ(SQLDescribeParam(hstmt_, 0, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "07009");
    EXPECT_EQ(SQLDescribeParam(hstmt_, 2, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "07009");
    // The back-end's reload brings fewer descriptions than the prepare had.
    Prepare(2);
    Fake().paramNames = {""};
    EXPECT_EQ(SQLDescribeParam(hstmt_, 2, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLDescribeParam(hstmt_, 1, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
}

}  // namespace
