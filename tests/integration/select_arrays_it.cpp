// Parameter arrays of SELECTs through unixODBC with each deliverable: every set runs at
// the execution, whether or not the application ever calls SQLMoreResults, so a
// function with side effects is called once a set, the processed count and the status
// array name every set when the execution returns, and a set that fails fails the
// execution there (the sets before it ran).  Each set's rows are a result of their
// own, walked in set order by SQLMoreResults, on a plain connection as with MASE=YES.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "integration/array_statement.h"
#include "integration/odbc_fixture.h"

namespace {

class SelectArraysIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), session_.ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("qv_selarr_it_") + GetParam().name + "_" + std::to_string(getpid());
        for (const char *sql : {"drop table if exists %T", "drop table if exists %T_log",
                                "create table %T (id int primary key, g int, n int)",
                                "create table %T_log (x int)",
                                // Logs each call; fails for 0.
                                "create or replace function %T_f(x int) returns int language plpgsql as "
                                "$$begin insert into %T_log values (x); return 100 / x; end$$",
                                "insert into %T values (1, 1, 10), (2, 2, 20), (3, 2, 30), (4, 4, 40)"})
            ExecuteOn(session_.dbc(), Sql(sql));
    }
    void TearDown() override {
        array_.Free();
        if (table_.empty() || session_.dbc() == SQL_NULL_HDBC) return;
        SQLEndTran(SQL_HANDLE_DBC, session_.dbc(), SQL_ROLLBACK);
        SQLSetConnectAttr(session_.dbc(), SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        for (const char *sql : {"drop function if exists %T_f(int)", "drop table if exists %T",
                                "drop table if exists %T_log"})
            ExecuteOn(session_.dbc(), Sql(sql));
    }

    std::string Sql(std::string sql) const {
        for (size_t at; (at = sql.find("%T")) != std::string::npos;) sql.replace(at, 2, table_);
        return sql;
    }
    std::string Scalar(SQLHDBC dbc, const std::string &sql) { return QueryScalar(dbc, Sql(sql)); }
    // The calls the function logged, in order.
    std::string Calls(SQLHDBC dbc) {
        return Scalar(dbc, "select coalesce(string_agg(x::text, ',' order by ctid), '') from %T_log");
    }
    SQLRETURN ExecDirect(const std::string &sql) { return array_.ExecDirect(Sql(sql)); }
    // Connects `mase` as the test user with MASE=YES (every result read at the
    // execution).  Check with ASSERT_NO_FATAL_FAILURE.
    void ConnectMase(OwnSession &mase) {
        const TestServer &s = *TestServerOrNull();
        ASSERT_ODBC(SQL_HANDLE_DBC, mase.dbc(),
                    mase.DriverConnect(AppWidth::kNarrow,
                                       PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password) + ";MASE=YES"));
    }

    DmSession session_;
    std::string table_;
    ArrayStatement array_;
};

// 1. Every set runs at the execution: the function is called once a set before the
//    execution returns (seen from a second connection, in autocommit mode), with the
//    processed count and every status filled, and SQLMoreResults then walks each set's
//    rows in order: one, none or several rows a set, NULLs, an ignored set, on a plain
//    connection and with MASE=YES (every result read at the execution).
TEST_P(SelectArraysIt, EverySetRunsAtExecution) {
    HangGuard guard(120);
    OwnSession mase([this] { array_.Free(); });
    DmSession watcher;
    ASSERT_NO_FATAL_FAILURE(ConnectMase(mase));
    ASSERT_ODBC(SQL_HANDLE_DBC, watcher.dbc(), watcher.ConnectAsTestUser(GetParam().dsn));
    const SQLUSMALLINT kRun = SQL_PARAM_PROCEED, kSkip = SQL_PARAM_IGNORE;
    const struct {
        const char *sql;
        std::vector<SQLINTEGER> values;
        std::vector<SQLUSMALLINT> operations;
        const char *calls;     // what the function logged at the execution
        const char *statuses;
        SQLULEN processed;     // the sets run (an ignored one is not)
        const char *results;
    } kCases[] = {
        {"select %T_f(?)", {1, 2, 4, 5, 10}, {}, "1,2,4,5,10", "SSSSS", 5, "100|50|25|20|10"},
        {"select n from %T where g = ? order by n", {2, 3, 1, 4}, {}, "", "SSSS", 4, "20,30||10|40"},
        {"select %T_f(n) from %T where g = ? order by n", {4, 2}, {}, "40,20,30", "SS", 2, "2|5,3"},
        {"select case when ? > 2 then null else 7 end", {1, 3}, {}, "", "SS", 2, "7|null"},
        {"select %T_f(?)", {20, 0, 25}, {kRun, kSkip, kRun}, "20,25", "SUS", 2, "5|4"},
    };
    for (const bool useMase : {false, true}) {
        SCOPED_TRACE(useMase ? "MASE=YES" : "plain");
        for (const auto &c : kCases) {
            SCOPED_TRACE(c.sql);
            ExecuteOn(session_.dbc(), Sql("delete from %T_log"));
            ASSERT_NO_FATAL_FAILURE(array_.Bind(useMase ? mase.dbc() : session_.dbc(), {c.values}, c.operations));
            ASSERT_ODBC(SQL_HANDLE_STMT, array_.handle(), ExecDirect(c.sql));
            EXPECT_EQ(Calls(watcher.dbc()), c.calls);
            EXPECT_EQ(array_.Statuses(), c.statuses);
            EXPECT_EQ(array_.processed(), c.processed);
            EXPECT_EQ(array_.Results(), c.results);
            EXPECT_EQ(array_.processed(), c.processed);
        }
    }
}

// 2. Executed again without walking the results: the new execution runs every set
//    again with the values bound now, and the results are the new ones; a closed
//    cursor drops the kept results and leaves the connection free.
TEST_P(SelectArraysIt, ExecutedAgainRunsEverySetAgain) {
    HangGuard guard(60);
    ASSERT_NO_FATAL_FAILURE(array_.Bind(session_.dbc(), {{1, 2, 4}}));
    const SQLHSTMT stmt = array_.handle();
    std::string text = Sql("select %T_f(?)");
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLPrepare(stmt, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLExecute(stmt));
    EXPECT_EQ(array_.ResultValues(), "100");
    const std::vector<SQLINTEGER> next = {5, 10, 20};
    std::copy(next.begin(), next.end(), array_.values(0).begin());
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLFreeStmt(stmt, SQL_CLOSE));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLExecute(stmt));
    EXPECT_EQ(Calls(session_.dbc()), "1,2,4,5,10,20");
    EXPECT_EQ(array_.processed(), 3u);
    EXPECT_EQ(array_.Results(), "20|10|5");
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLFreeStmt(stmt, SQL_CLOSE));
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
    EXPECT_EQ(Scalar(session_.dbc(), "select count(*) from %T_log"), "6");
}

// 3. A set that fails (the function divides by zero, in a middle set or the first; a
//    division by a value of the row the set selects; a division by the set's own value;
//    a failure after the set's first rows; a later statement of the set's text) fails
//    the execution at that set: the sets before it ran and, in autocommit mode, their
//    effects stay; the sets after it never run; the processed count is the failing
//    set's number.  In manual-commit mode the failure leaves the block to the
//    application, and its rollback takes every set back.
TEST_P(SelectArraysIt, FailingSetFailsTheExecution) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(), Sql("update %T set n = 0 where id = 3"));
    const struct {
        const char *sql;
        std::vector<std::vector<SQLINTEGER>> columns;  // values a marker
        const char *calls;
        const char *statuses;
        SQLULEN processed;
    } kCases[] = {
        {"select %T_f(?)", {{1, 2, 0, 4, 5}}, "1,2", "SSEUU", 3},
        {"select %T_f(?)", {{0, 1}}, "", "EU", 1},
        {"select %T_f(100 / n) from %T where id = ?", {{1, 3, 2}}, "10", "SEU", 2},
        {"select 1000 / ?, %T_f(?)", {{5, 0, 2}, {5, 6, 2}}, "5", "SEU", 2},
        // The second set fails after its first rows reached the driver.
        {"select %T_f(x - ?) from generate_series(1, 4) x", {{0, 3, 10}}, "1,2,3,4", "SEU", 2},
        // A later statement of a set's text fails: the set's text is taken back whole.
        {"select %T_f(?); select 1 / ?", {{4, 5, 10}, {1, 0, 1}}, "4", "SEU", 2},
        {"insert into %T_log values (?); select 1 / ?; select 5", {{4, 5}, {0, 1}}, "", "EU", 1},
    };
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual commit" : "autocommit");
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    SQLSetConnectAttr(session_.dbc(), SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(manual ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON),
                                      0));
        for (const auto &c : kCases) {
            SCOPED_TRACE(c.sql);
            ExecuteOn(session_.dbc(), Sql("delete from %T_log"));
            if (manual) SQLEndTran(SQL_HANDLE_DBC, session_.dbc(), SQL_COMMIT);
            ASSERT_NO_FATAL_FAILURE(array_.Bind(session_.dbc(), c.columns));
            const SQLRETURN rc = ExecDirect(c.sql);
            EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_STMT, array_.handle()));
            EXPECT_EQ(array_.Statuses(), c.statuses);
            EXPECT_EQ(array_.processed(), c.processed);
            EXPECT_EQ(SQLMoreResults(array_.handle()), SQL_NO_DATA);
            if (manual) {
                ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLEndTran(SQL_HANDLE_DBC, session_.dbc(), SQL_ROLLBACK));
                EXPECT_EQ(Calls(session_.dbc()), "");
            } else {
                EXPECT_EQ(Calls(session_.dbc()), c.calls);
            }
        }
    }
}

// 4. A SELECT without columns ("select from ...") returns rows all the same: each set
//    gives a result of its own, described with no columns, on a plain connection and
//    with MASE=YES.
TEST_P(SelectArraysIt, SetsOfAResultWithoutColumns) {
    HangGuard guard(60);
    OwnSession mase([this] { array_.Free(); });
    ASSERT_NO_FATAL_FAILURE(ConnectMase(mase));
    for (const SQLHDBC dbc : {session_.dbc(), mase.dbc()}) {
        SCOPED_TRACE(dbc == mase.dbc() ? "MASE=YES" : "plain");
        ASSERT_NO_FATAL_FAILURE(array_.Bind(dbc, {{1, 3, 0}}));
        const SQLHSTMT h = array_.handle();
        ASSERT_ODBC(SQL_HANDLE_STMT, h, ExecDirect("select from generate_series(1, 3) g where g <= ?"));
        EXPECT_EQ(array_.Statuses(), "SSS");
        EXPECT_EQ(array_.processed(), 3u);
        std::string columns;
        SQLRETURN rc = SQL_SUCCESS;
        for (; rc == SQL_SUCCESS; rc = SQLMoreResults(h)) {
            SQLSMALLINT n = -1;
            EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLNumResultCols(h, &n));
            columns += (columns.empty() ? "" : "|") + std::to_string(n);
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, h);
        EXPECT_EQ(columns, "0|0|0");
        EXPECT_EQ(QueryScalar(dbc, "select 'free'"), "free");
    }
}

// 5. SQL_ATTR_MAX_ROWS bounds the rows each set gives, and the rows past it are not
//    kept: two sets of 300,000 rows with a limit of 5 leave the process about as large
//    as it was until the results are read (each set's rows past the limit read off and
//    dropped at the execution).
TEST_P(SelectArraysIt, RowLimitBoundsWhatEachSetKeeps) {
    HangGuard guard(240);
    // Resident memory of this process, in kB, as the kernel counts it.
    auto residentKb = [] {
        FILE *f = fopen("/proc/self/status", "r");
        long kb = -1;
        char line[256];
        while (f != nullptr && fgets(line, sizeof line, f) != nullptr)
            if (sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
        if (f != nullptr) fclose(f);
        return kb;
    };
    ASSERT_NO_FATAL_FAILURE(array_.Bind(session_.dbc(), {{300000, 300000}}));
    const SQLHSTMT h = array_.handle();
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(5), 0));
    const long before = residentKb();
    ASSERT_GT(before, 0);
    ASSERT_ODBC(SQL_HANDLE_STMT, h,
                ExecDirect("select g, repeat('x', 40) from generate_series(1, ?) g"));
    const long grown = residentKb() - before;
    EXPECT_LT(grown, 24 * 1024) << "kB kept by the execution";
    EXPECT_EQ(array_.processed(), 2u);
    EXPECT_EQ(array_.Results(), "1,2,3,4,5|1,2,3,4,5");
}

// 6. Long results come whole: each set's rows are kept over many blocks of memory, a
//    row longer than the largest block in a block of its own, past a few MB in a
//    temporary file, and handed out in order, also across the ends of blocks and to
//    fetches of several rows at a time.
TEST_P(SelectArraysIt, LongSetsComeWhole) {
    HangGuard guard(120);
    const struct {
        const char *sql;
        std::vector<SQLINTEGER> values;
        const char *results;  // rows, the sum of the first column and of the second's lengths
    } kCases[] = {
        {"select g, repeat('x', g % 97) from generate_series(1, ?) g", {30000, 3, 0},
         "30000 450015000 1439082|3 6 6|0 0 0"},
        {"select g, repeat('y', 3000000 * g) from generate_series(1, ?) g", {1, 2},
         "1 1 3000000|2 3 9000000"},
        {"select g, repeat('z', 200) from generate_series(1, ?) g", {30000, 20000},
         "30000 450015000 6000000|20000 200010000 4000000"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.sql);
        ASSERT_NO_FATAL_FAILURE(array_.Bind(session_.dbc(), {c.values}));
        const SQLHSTMT h = array_.handle();
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(7), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, ExecDirect(c.sql));
        SQLINTEGER g[7] = {};
        SQLLEN gInd[7] = {}, textLen[7] = {};
        SQLULEN fetched = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, g, 0, gInd));
        char text[7][8];
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, text, sizeof text[0], textLen));
        std::string results;
        SQLRETURN more = SQL_SUCCESS;
        for (; more == SQL_SUCCESS; more = SQLMoreResults(h)) {
            long long rows = 0, sum = 0, lengths = 0;
            SQLRETURN rc;
            while (SQL_SUCCEEDED(rc = SQLFetch(h))) {
                for (SQLULEN i = 0; i < fetched; ++i) {
                    ++rows;
                    sum += g[i];
                    lengths += textLen[i];
                }
            }
            EXPECT_EQ(rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, h);
            results += (results.empty() ? "" : "|") + std::to_string(rows) + " " + std::to_string(sum) + " " +
                       std::to_string(lengths);
        }
        EXPECT_EQ(more, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, h);
        EXPECT_EQ(results, c.results);
    }
}

// 7. A set whose rows cannot go on into a temporary file (TMPDIR names no directory)
//    fails the execution with the reason; the rest of the answer is read off and the
//    connection runs the next statement.
TEST_P(SelectArraysIt, ASetWhoseRowsCannotBeKeptFailsTheExecution) {
    HangGuard guard(120);
    const char *saved = std::getenv("TMPDIR");
    const std::string before = saved != nullptr ? saved : "";
    setenv("TMPDIR", ("/tmp/qv-missing-" + std::to_string(getpid()) + "/none").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(array_.Bind(session_.dbc(), {{30000, 1}}));
    const SQLRETURN rc = ExecDirect("select g, repeat('z', 200) from generate_series(1, ?) g");
    const std::string diag = DiagText(SQL_HANDLE_STMT, array_.handle());
    if (saved != nullptr)
        setenv("TMPDIR", before.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_NE(diag.find(std::string("Could not keep the result's rows in a temporary file: ") + strerror(ENOENT)),
              std::string::npos)
        << diag;
    EXPECT_EQ(Scalar(session_.dbc(), "select 5"), "5");
}

// 8. Over a text of several statements each set's text runs whole, and every one of its
//    results reaches the application, set by set, each set's in the text's order: the
//    rows of each statement that returns rows, and each run of changes between them as
//    a result without columns, with SQLRowCount the count of the current result alone
//    (its own statement's for rows, -1 for a SELECT).  An ignored set gives none.  On a
//    plain connection and with MASE=YES (whose cursor counts its rows); a text of
//    changes only keeps its one count, the rows all sets changed.
TEST_P(SelectArraysIt, EachSetsTextGivesEveryResult) {
    HangGuard guard(120);
    OwnSession mase([this] { array_.Free(); });
    ASSERT_NO_FATAL_FAILURE(ConnectMase(mase));
    const SQLUSMALLINT kRun = SQL_PARAM_PROCEED, kSkip = SQL_PARAM_IGNORE;
    const struct {
        const char *sql;
        std::vector<std::vector<SQLINTEGER>> columns;  // values a marker
        std::vector<SQLUSMALLINT> operations;
        const char *calls;     // what the function logged
        const char *statuses;
        SQLULEN processed;
        // Each result's first column's values, "(n)" after them for a count n other
        // than -1, or "#n" for a result without columns; "|" between results.
        const char *results;
    } kCases[] = {
        {"select %T_f(?); select 5", {{1, 2}}, {}, "1,2", "SS", 2, "100|5|50|5"},
        {"select ?; select 5; select 6 where false", {{7, 8}}, {}, "", "SS", 2, "7|5||8|5|"},
        {"select n from %T where g = ? order by n; select 5", {{2, 3, 1}}, {}, "", "SSS", 3, "20,30|5||5|10|5"},
        {"insert into %T_log values (?); select count(*) from %T_log", {{7, 8}}, {}, "7,8", "SS", 2, "#1|1|#1|2"},
        {"update %T set n = n + 1 where g = ?; select sum(n) from %T", {{2, 3}}, {}, "", "SS", 2, "#2|102|#0|102"},
        {"select %T_f(?); delete from %T_log; update %T set n = n where g = 2", {{4, 5}}, {}, "", "SS", 2,
         "25|#3|20|#3"},
        {"insert into %T_log values (?) returning x; select 5", {{7, 8}}, {}, "7,8", "SS", 2, "7(1)|5|8(1)|5"},
        {"set datestyle to iso; select %T_f(?); reset datestyle", {{1, 2}}, {}, "1,2", "SS", 2, "100|50"},
        {"select ?; select %T_f(?)", {{1, 2, 3}, {10, 0, 20}}, {kRun, kSkip, kRun}, "10,20", "SUS", 2, "1|10|3|5"},
        {"{call %T_f(?)}; select 5", {{1, 2}}, {}, "1,2", "SS", 2, "100|5|50|5"},
        // Changes only: one count, the rows every set changed.
        {"update %T set n = n + 1 where g = ?; delete from %T_log where x = ?", {{2, 4}, {0, 0}}, {}, "", "SS", 2,
         "#3"},
    };
    for (const bool useMase : {false, true}) {
        SCOPED_TRACE(useMase ? "MASE=YES" : "plain");
        for (const auto &c : kCases) {
            SCOPED_TRACE(c.sql);
            ExecuteOn(session_.dbc(), Sql("delete from %T_log"));
            ExecuteOn(session_.dbc(), Sql("update %T set n = 10 * id"));
            ASSERT_NO_FATAL_FAILURE(array_.Bind(useMase ? mase.dbc() : session_.dbc(), c.columns, c.operations));
            const SQLHSTMT h = array_.handle();
            ASSERT_ODBC(SQL_HANDLE_STMT, h, ExecDirect(c.sql));
            EXPECT_EQ(array_.Statuses(), c.statuses);
            EXPECT_EQ(array_.processed(), c.processed);
            EXPECT_EQ(Calls(session_.dbc()), c.calls);
            std::string results;
            SQLRETURN more = SQL_SUCCESS;
            for (bool first = true; more == SQL_SUCCESS; first = false, more = SQLMoreResults(h)) {
                SQLSMALLINT columns = -1;
                SQLLEN count = -2;
                EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLNumResultCols(h, &columns));
                EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLRowCount(h, &count));
                results += first ? "" : "|";
                // A cursor of MASE=YES counts the rows of its result.
                const std::string counted = useMase ? "" : std::to_string(count);
                if (columns == 0)
                    results += "#" + counted;
                else
                    results += array_.ResultValues() + (count != -1 && !useMase ? "(" + counted + ")" : "");
            }
            EXPECT_EQ(more, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, h);
            EXPECT_EQ(results, useMase ? std::regex_replace(c.results, std::regex("\\(\\d+\\)|(#)\\d+"), "$1")
                                       : std::string(c.results));
            EXPECT_EQ(QueryScalar(useMase ? mase.dbc() : session_.dbc(), "select 'free'"), "free");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, SelectArraysIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
