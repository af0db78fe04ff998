// Describing a prepared statement's parameters by analysing its text, live against
// the test server: every marker takes the description of the column it is compared
// with, assigned to or inserted into; a marker without a column, and a text the
// analyser cannot read, keep the default description.
#include <gtest/gtest.h>

#include <sql.h>

#include <string>
#include <vector>

#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "support/pg_backend_util.h"
#include "util/column_desc.h"
#include "util/error_code.h"

namespace {

struct Desc {
    int32_t sqlType;
    int32_t size;
    int16_t digits;
    uint32_t nullable;
    bool operator==(const Desc &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Desc &d)
{
    return os << "{type " << d.sqlType << " size " << d.size << " digits " << d.digits
              << " nullable " << d.nullable << "}";
}

std::vector<Desc> Take(ColumnDesc *descs, uint16_t n)
{
    std::vector<Desc> out;
    for (uint16_t i = 0; i < n; i++)
        out.push_back({descs[i].sql_type, descs[i].column_size, descs[i].decimal_digits,
                       descs[i].nullable_updatable & kColumnNullableMask});
    ColumnDescsFree(descs, n);
    return out;
}

class PgDescribeParams : public pgtest::BackendTest {
protected:
    void TearDown() override {
        for (BeHandle st : stmts_) Ops()->DRV_FreeStmt(st);
        BackendTest::TearDown();
    }
    BeHandle Stmt() {
        BeHandle st = 0;
        EXPECT_EQ(Ops()->DRV_AllocStmt(conn_, &st), 0);
        stmts_.push_back(st);
        return st;
    }
    // The parameter descriptions of sql after the analysis.
    std::vector<Desc> Params(const std::string &sql, int *rc) {
        BeHandle st = Stmt();
        EXPECT_EQ(Ops()->DRV_Prepare(st, sql.c_str()), 0) << sql;
        *rc = PgDescribeParamsByAnalysis(PgStmtFind(st));
        uint16_t n = 0;
        ColumnDesc *d = nullptr;
        EXPECT_EQ(Ops()->DRV_DescribeParams(st, &n, &d), 0);
        return Take(d, n);
    }
    // The result descriptions of a SELECT.
    std::vector<Desc> Columns(const std::string &sql) {
        BeHandle st = Stmt();
        EXPECT_EQ(Ops()->DRV_Prepare(st, sql.c_str()), 0) << sql;
        uint16_t n = 0;
        ColumnDesc *d = nullptr;
        EXPECT_EQ(Ops()->DRV_DescribeCols(st, &n, &d), 0) << sql;
        return Take(d, n);
    }
    BeHandle conn_ = 0;
    std::vector<BeHandle> stmts_;
};

TEST_F(PgDescribeParams, MarkersTakeTheirColumnsDescriptions)
{
    PGTEST_REQUIRE_LIVE(live);
    conn_ = ConnectSuper(live);
    ASSERT_EQ(Exec(conn_, "drop table if exists dp_t"), 0);
    ASSERT_EQ(Exec(conn_, "create table dp_t (i int4 not null, n numeric(10,2), v varchar(20), "
                          "d date, ts timestamp, b bool, t text, f float8, s int2, big int8)"),
              0);
    const struct {
        const char *sql;
        const char *columns;  // the columns whose descriptions the markers take, in order
    } cases[] = {
        {"SELECT i FROM dp_t WHERE n = ? AND v > ?", "n, v"},
        {"SELECT i FROM dp_t WHERE ? < d", "d"},
        {"SELECT i FROM dp_t WHERE v = upper(?)", "v"},
        {"SELECT i FROM dp_t x WHERE x.ts BETWEEN ? AND ?", "ts, ts"},
        {"UPDATE dp_t SET d = ?, b = true WHERE i = ?", "d, i"},
        {"INSERT INTO dp_t (ts, b, s) VALUES (?, ?, 3)", "ts, b"},
        {"INSERT INTO dp_t VALUES (?, 1.5, ?, ?, ?, ?, ?, ?, ?, ?)", "i, v, d, ts, b, t, f, s, big"},
        {"INSERT INTO dp_t (f, s) SELECT big, ? FROM dp_t WHERE t = ?", "s, t"},
        {"DELETE FROM dp_t WHERE big IN (?, 2, ?)", "big, big"},
        {"SELECT i FROM dp_t WHERE ? IS NULL", "NULL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        int rc = -1;
        std::vector<Desc> params = Params(c.sql, &rc);
        EXPECT_EQ(rc, kErrNone) << ::testing::PrintToString(Messages(conn_));
        std::vector<Desc> want = Columns(std::string("SELECT ") + c.columns + " FROM dp_t");
        EXPECT_EQ(params, want);
    }
    // What the descriptions say, for the record: the column's own type and size.
    int rc = -1;
    std::vector<Desc> p = Params("UPDATE dp_t SET n = ?, v = ? WHERE i = ?", &rc);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].sqlType, SQL_NUMERIC);
    EXPECT_EQ(p[0].size, 10);
    EXPECT_EQ(p[0].digits, 2);
    EXPECT_EQ(p[1].sqlType, SQL_VARCHAR);
    EXPECT_EQ(p[1].size, 20);
    EXPECT_EQ(p[2].sqlType, SQL_INTEGER);
    EXPECT_EQ(Exec(conn_, "drop table dp_t"), 0);
}

TEST_F(PgDescribeParams, WithoutAColumnTheDefaultDescriptionStays)
{
    PGTEST_REQUIRE_LIVE(live);
    conn_ = ConnectSuper(live);
    ASSERT_EQ(Exec(conn_, "drop table if exists dp_u"), 0);
    ASSERT_EQ(Exec(conn_, "create table dp_u (i int4)"), 0);
    const Desc fallback{SQL_VARCHAR, 0, 0, SQL_NULLABLE_UNKNOWN};
    for (const char *sql : {
             "SELECT length(?) FROM dp_u",                   // a function of the marker only
             "SELECT i FROM dp_u WHERE ? = ?",               // nothing to compare with
             "SELECT i FROM dp_u WHERE i = (SELECT i FROM dp_u WHERE i = ?)",  // in a subquery
             "SELECT i FROM dp_u WHERE i = ?::int4",         // a text the analyser cannot read
         }) {
        SCOPED_TRACE(sql);
        int rc = -1;
        std::vector<Desc> params = Params(sql, &rc);
        EXPECT_EQ(rc, kErrNone);
        ASSERT_FALSE(params.empty());
        for (const Desc &d : params)
            EXPECT_EQ(d, fallback);
    }
    // The statement the analyser could not read still runs.
    BeHandle st = Stmt();
    ASSERT_EQ(Ops()->DRV_Prepare(st, "SELECT i FROM dp_u WHERE i = 1::int4"), 0);
    EXPECT_EQ(PgDescribeParamsByAnalysis(PgStmtFind(st)), kErrNone);
    EXPECT_EQ(Ops()->DRV_Execute(st), 0);
    EXPECT_EQ(Ops()->DRV_CloseCursor(st), 0);
    EXPECT_EQ(Exec(conn_, "drop table dp_u"), 0);
}

}  // namespace
