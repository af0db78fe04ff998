// Parameter arrays of statements that return rows and are not SELECTs (INSERT,
// UPDATE and DELETE ... RETURNING, a WITH query around one) through unixODBC with each
// deliverable: every set runs at the execution and gives a result of its own, an empty
// one when it returned no rows, in set order through SQLMoreResults; the row count is
// the rows all sets changed, the processed count and the statuses name every set; a
// failing set fails the execution there, as with any array.  The results need nothing
// of the connection, which serves other statements meanwhile, and with MASE=YES
// (every result read at execution) the sets of such a statement and of a SELECT are
// all there.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "integration/array_statement.h"
#include "integration/odbc_fixture.h"

namespace {

class ReturningArraysIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), session_.ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("qv_ret_it_") + GetParam().name + "_" + std::to_string(getpid());
        ExecuteOn(session_.dbc(), "drop table if exists " + table_);
        ExecuteOn(session_.dbc(), "create table " + table_ + " (id int primary key, n int)");
    }
    void TearDown() override {
        array_.Free();
        if (table_.empty() || session_.dbc() == SQL_NULL_HDBC) return;
        SQLEndTran(SQL_HANDLE_DBC, session_.dbc(), SQL_ROLLBACK);
        SQLSetConnectAttr(session_.dbc(), SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        ExecuteOn(session_.dbc(), "drop table if exists " + table_);
    }

    std::string Sql(std::string sql) const {
        for (size_t at; (at = sql.find("%T")) != std::string::npos;) sql.replace(at, 2, table_);
        return sql;
    }
    std::string Scalar(const std::string &sql) { return QueryScalar(session_.dbc(), Sql(sql)); }

    // A new statement on `dbc` with an array of the sets' values (one or two integer
    // parameters a set; `second` empty for one) bound column-wise.
    void NewArray(SQLHDBC dbc, const std::vector<SQLINTEGER> &first, const std::vector<SQLINTEGER> &second) {
        if (second.empty())
            array_.Bind(dbc, {first});
        else
            array_.Bind(dbc, {first, second});
    }
    SQLRETURN ExecDirect(const std::string &sql) { return array_.ExecDirect(Sql(sql)); }
    SQLLEN RowCount() {
        SQLLEN count = -2;
        EXPECT_ODBC(SQL_HANDLE_STMT, array_.handle(), SQLRowCount(array_.handle(), &count));
        return count;
    }
    // The first column of the current result, its values in order ("" for none; an
    // UPDATE returns its rows in any order).
    std::string ResultValues() { return array_.ResultValues(true); }
    // Every result from the current one on, "|" between results; with `rowCount`,
    // SQLRowCount after each result's rows must say it.
    std::string Results(SQLLEN rowCount = -2) {
        return array_.Results(true, [&] {
            if (rowCount != -2) {
                EXPECT_EQ(RowCount(), rowCount);
            }
        });
    }

    DmSession session_;
    std::string table_;
    ArrayStatement array_;
};

std::vector<SQLINTEGER> Range(SQLINTEGER from, SQLINTEGER count, SQLINTEGER step = 1) {
    std::vector<SQLINTEGER> out;
    for (SQLINTEGER i = 0; i < count; ++i) out.push_back(from + i * step);
    return out;
}

std::string Joined(const std::vector<SQLINTEGER> &values) {
    std::string out;
    for (SQLINTEGER v : values) out += (out.empty() ? "" : "|") + std::to_string(v);
    return out;
}

// 1. One result a set, in both commit modes: inserts of 5 and of 250 sets, an UPDATE
//    whose sets return one, no and two rows, a DELETE, and a WITH query around an
//    INSERT.  The row count stays the rows all sets changed through the results.
TEST_P(ReturningArraysIt, EverySetGivesItsOwnResult) {
    HangGuard guard(120);
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual commit" : "autocommit");
        if (manual) {
            ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                        SQLSetConnectAttr(session_.dbc(), SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
        }
        const struct {
            const char *sql;
            std::vector<SQLINTEGER> first, second;
            std::string results;
            SQLLEN rowCount;
            const char *after;  // sum(id) || '/' || sum(n) of the table after it
        } kCases[] = {
            {"insert into %T (id, n) values (?, ?) returning id", Range(1, 5), Range(10, 5, 10),
             "1|2|3|4|5", 5, "15/150"},
            {"insert into %T (id, n) values (?, ?) returning n", Range(1000, 250), Range(0, 250),
             Joined(Range(0, 250)), 250, "281140/31275"},
            {"update %T set n = n + ? where id >= ? and id < 1000 returning id", {1, 1, 1}, {5, 100, 4},
             "5||4,5", 3, "281140/31278"},
            {"delete from %T where id = ? returning n", {3, 77, 1000}, {}, "30||0", 2, "280137/31248"},
            {"with ins as (insert into %T (id, n) values (?, ?) returning id, n) select id * 2 from ins",
             {6, 7}, {60, 70}, "12|14", -1, "280150/31378"},
        };
        for (const auto &c : kCases) {
            SCOPED_TRACE(c.sql);
            ASSERT_NO_FATAL_FAILURE(NewArray(session_.dbc(), c.first, c.second));
            ASSERT_ODBC(SQL_HANDLE_STMT, array_.handle(), ExecDirect(c.sql));
            EXPECT_EQ(array_.processed(), c.first.size());
            EXPECT_EQ(array_.Statuses(), std::string(c.first.size(), 'S'));
            EXPECT_EQ(RowCount(), c.rowCount);
            EXPECT_EQ(Results(c.rowCount), c.results);
            EXPECT_EQ(Scalar("select sum(id) || '/' || sum(n) from %T"), c.after);
        }
        if (manual) {
            ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLEndTran(SQL_HANDLE_DBC, session_.dbc(), SQL_ROLLBACK));
            EXPECT_EQ(Scalar("select count(*) from %T"), "0");
        } else {
            ExecuteOn(session_.dbc(), Sql("delete from %T"));
        }
    }
}

// 2. A set that fails (a key the table holds; a RETURNING value the server cannot
//    compute after the set's first row) fails the execution at that set: the sets
//    before it ran, and in autocommit mode they stay.
TEST_P(ReturningArraysIt, FailingSetStopsTheArray) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(), Sql("insert into %T values (3, 0), (100, 1), (101, 0), (102, 1)"));
    const struct {
        const char *sql;
        std::vector<SQLINTEGER> first, second;
        const char *statuses;
        SQLULEN processed;
        const char *after;
    } kCases[] = {
        {"insert into %T (id, n) values (?, ?) returning id", {1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}, "SSEUU", 3,
         "1,2,3,100,101,102"},
        {"update %T set n = n + 1 where id >= ? returning 1 / (n - 1)", {1000, 100}, {}, "SE", 2,
         "1,2,3,100,101,102"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.sql);
        ASSERT_NO_FATAL_FAILURE(NewArray(session_.dbc(), c.first, c.second));
        EXPECT_EQ(ExecDirect(c.sql), SQL_ERROR);
        EXPECT_TRUE(DriverReportedError(SQL_ERROR, SQL_HANDLE_STMT, array_.handle()));
        EXPECT_EQ(array_.Statuses(), c.statuses);
        EXPECT_EQ(array_.processed(), c.processed);
        EXPECT_EQ(Scalar("select string_agg(id::text, ',' order by id) from %T"), c.after);
        EXPECT_EQ(Scalar("select sum(n) from %T"), "2");
    }
}

// 3. Between the results another statement runs on the connection; with MASE=YES the
//    sets of a RETURNING array and of a SELECT array are all delivered.
TEST_P(ReturningArraysIt, ResultsLeaveTheConnectionFreeAndSurviveMase) {
    HangGuard guard(60);
    ASSERT_NO_FATAL_FAILURE(NewArray(session_.dbc(), {1, 2, 3}, {10, 20, 30}));
    ASSERT_ODBC(SQL_HANDLE_STMT, array_.handle(), ExecDirect("insert into %T (id, n) values (?, ?) returning n"));
    EXPECT_EQ(ResultValues(), "10");
    EXPECT_EQ(Scalar("select count(*) from %T"), "3");
    ASSERT_ODBC(SQL_HANDLE_STMT, array_.handle(), SQLMoreResults(array_.handle()));
    EXPECT_EQ(Results(), "20|30");

    const TestServer &s = *TestServerOrNull();
    OwnSession mase([this] { array_.Free(); });
    ASSERT_ODBC(SQL_HANDLE_DBC, mase.dbc(),
                mase.DriverConnect(AppWidth::kNarrow, std::string("DSN=") + GetParam().dsn + ";UID=" + s.md5User +
                                                          ";PWD={" + s.md5Password + "};MASE=YES"));
    const struct {
        const char *sql;
        std::vector<SQLINTEGER> first, second;
        const char *results;
    } kCases[] = {
        {"insert into %T (id, n) values (?, ?) returning n", {4, 5, 6}, {40, 50, 60}, "40|50|60"},
        {"select n from %T where id = ? or id = ?", {1, 4, 6}, {2, 5, 6}, "10,20|40,50|60"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.sql);
        ASSERT_NO_FATAL_FAILURE(NewArray(mase.dbc(), c.first, c.second));
        ASSERT_ODBC(SQL_HANDLE_STMT, array_.handle(), ExecDirect(c.sql));
        EXPECT_EQ(Results(), c.results);
        EXPECT_EQ(array_.processed(), c.first.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReturningArraysIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
