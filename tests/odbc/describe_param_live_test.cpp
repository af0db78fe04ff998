// SQLDescribeParam through the dispatcher on a live connection: the statement is
// prepared on its back-end statement as the prepare handler leaves it, and each
// marker then reports the SQL type, size, digits and nullability of its column,
// learnt by the back-end's analysis of the text through the cursor layer.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "odbc/handles/stmt_obj.h"
#include "support/live_conn.h"
#include "util/column_desc.h"

namespace livetest {
namespace {

struct Desc {
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    bool operator==(const Desc &) const = default;
};

void PrintTo(const Desc &d, std::ostream *os) {
    *os << "{type " << d.type << " size " << d.size << " digits " << d.digits << " nullable "
        << d.nullable << "}";
}

class DescribeParamLive : public LiveConnTest {
protected:
    // A statement of hdbc_ prepared on its back-end statement, with the default
    // descriptions the prepare fetches, as the prepare handler leaves it.
    SQLHSTMT Prepared(const std::string &sql) {
        SQLHSTMT h = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &h), SQL_SUCCESS);
        EXPECT_EQ(PrepareOnStmt(h, sql), 0) << sql;
        return h;
    }
    std::vector<Desc> Params(const std::string &sql) {
        SQLHSTMT h = Prepared(sql);
        std::vector<Desc> out;
        for (SQLUSMALLINT i = 1; i <= Stmt(h)->paramDescCount; i++) {
            Desc d;
            EXPECT_EQ(SQLDescribeParam(h, i, &d.type, &d.size, &d.digits, &d.nullable), SQL_SUCCESS)
                << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, h));
            out.push_back(d);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return out;
    }
    SQLHDBC hdbc_ = SQL_NULL_HDBC;
};

TEST_F(DescribeParamLive, MarkersReportTheirColumnsAndOthersTheDefault) {
    LIVETEST_REQUIRE_SERVER();
    hdbc_ = OpenOk(SuperKeys(live_));
    const std::string t = TableName("dp");
    ASSERT_EQ(Query(hdbc_, "create table " + t + " (i int4 not null, n numeric(10,2), v varchar(20), d date)"), 0);
    const Desc fallback{SQL_VARCHAR, 0, 0, SQL_NULLABLE_UNKNOWN};
    std::vector<Desc> p = Params("UPDATE " + t + " SET n = ?, d = ? WHERE v = ? OR i IN (?, 2)");
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].type, SQL_NUMERIC);
    EXPECT_EQ(p[0].size, 10u);
    EXPECT_EQ(p[0].digits, 2);
    // An ODBC 3 environment and the wide build: the ODBC 3 date type, wide text.
    EXPECT_EQ(p[1].type, SQL_TYPE_DATE);
    EXPECT_EQ(p[2].type, SQL_WVARCHAR);
    EXPECT_EQ(p[2].size, 20u);
    EXPECT_EQ(p[3].type, SQL_INTEGER);
    // INSERT without a column list: the markers' columns by position.
    p = Params("INSERT INTO " + t + " VALUES (1, ?, 'x', ?)");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].type, SQL_NUMERIC);
    EXPECT_EQ(p[1].type, SQL_TYPE_DATE);
    // Nothing to take a type from, and a text the analyser cannot read: the default.
    EXPECT_EQ(Params("SELECT length(?) FROM " + t), std::vector<Desc>{fallback});
    EXPECT_EQ(Params("SELECT i FROM " + t + " WHERE i = ?::int4"), std::vector<Desc>{fallback});
    ASSERT_EQ(Query(hdbc_, "drop table " + t), 0);
}

// In manual-commit mode a probe the server refuses (a marker compared with a column
// that does not exist) leaves the application's open transaction as it was: the work
// done in it stays, and the next statement runs in it.
TEST_F(DescribeParamLive, RefusedProbeLeavesTheOpenTransactionUsable) {
    LIVETEST_REQUIRE_SERVER();
    ConnectKeys keys = SuperKeys(live_);
    keys.noAutocommit = true;
    hdbc_ = OpenOk(keys);
    const std::string t = TableName("dptx");
    ASSERT_EQ(Query(hdbc_, "create table " + t + " (i int4)"), 0);
    ASSERT_EQ(Query(hdbc_, "insert into " + t + " values (42)"), 0);
    SQLHSTMT h = Prepared("SELECT i FROM " + t + " WHERE no_such_column = ?");
    Desc d;
    SQLDescribeParam(h, 1, &d.type, &d.size, &d.digits, &d.nullable);  // refused or the default
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    EXPECT_EQ(Value(hdbc_, "select count(*) from " + t), "1");
    // Probes that succeed inside the block leave it as well.
    EXPECT_EQ(Params("SELECT i FROM " + t + " WHERE i = ?").at(0).type, SQL_INTEGER);
    EXPECT_EQ(Value(hdbc_, "select count(*) from " + t), "1");
}

}  // namespace
}  // namespace livetest
