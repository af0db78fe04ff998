// The FROM forms PostgreSQL accepts, and select lists whose labels name other columns,
// under every scrollable cursor, through unixODBC with each deliverable: each statement
// either opens the cursor asked for (SQL_SUCCESS) or falls back to one that serves it
// (SQL_SUCCESS_WITH_INFO, 01S02), and its rows are the rows the server gives the
// statement as written (read by a forward-only cursor), in its order: never another
// table's rows, never a failure at the first fetch; over keyed tables named plainly
// (labels that name other columns included) every cursor opens as asked.  The forms:
// ONLY (any case, in a subquery too; and "only" as a label), "t *", schema-qualified
// and quoted names, aliases with and without AS, column alias lists, TABLESAMPLE,
// LATERAL, derived tables and functions in FROM, joins, a table named "only" beside
// them; and labels that are the names of the table's key or of another column, with
// and without an ORDER BY on them.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

struct CursorCase {
    const char *name;
    SQLULEN type, concurrency, keyset;
};
const CursorCase kCursors[] = {
    {"keyset/read-only", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, 0},
    {"keyset/lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0},
    {"mixed/values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 2},
    {"static/read-only", SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, 0},
    {"static/lock", SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, 0},
    {"static/values", SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 0},
    {"dynamic/read-only", SQL_CURSOR_DYNAMIC, SQL_CONCUR_READ_ONLY, 0},
    {"dynamic/lock", SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, 0},
};

// A statement over the test schema's tables (found by the session's search path).
// `ordered`: its ORDER BY makes the rows' order the server's; otherwise the rows are
// compared as a set.  `served`: it opens every cursor as asked (keyed tables only).
struct FromCase {
    const char *sql;
    bool ordered;
    bool served;
};
const FromCase kForms[] = {
    {"select id, v from ONLY parent order by id", true, false},
    {"select id, v from only parent where id > 1 order by id", true, false},
    {"select p.id, p.v from Only parent p order by p.id", true, false},
    {"select id, v from t where id in (select id from only parent) order by id", true, true},
    {"select v as only, id from t order by id", true, true},
    {"select id, v from parent order by id", true, true},
    {"select id, v from parent * order by id", true, false},
    {"select id, v from \"only\" order by id", true, true},
    {"select id, v from SCHEMA.t order by id", true, true},
    {"select x.id, x.v from SCHEMA.t x order by x.id", true, true},
    {"select x.id, x.v from \"t\" as x order by x.v desc", true, true},
    {"select \"id\", \"v\" from SCHEMA.\"t\" order by \"id\"", true, true},
    {"select x.a, x.b from t as x (a, b) order by x.a", true, false},
    {"select id, v from t tablesample system (100) order by id", true, false},
    {"select t.id, l.w from t, lateral (select t.v * 2 as w) l order by t.id", true, false},
    {"select id, v from (select id, v from t) d order by id", true, false},
    {"select g, g * 2 from generate_series(1, 4) g order by g", true, false},
    {"select t.id, u.w from t join u on u.id = t.id order by t.id", true, true},
    {"select t.id, u.w from t, u where u.id = t.id order by u.w", true, true},
    {"select v as id from t", false, true},
    {"select v as id, name from t order by id", true, true},
    {"select id as v, v as id from t order by v", true, true},
    {"select id as v, v as id from t order by id desc", true, true},
    {"select name as id from t order by 1", true, true},
    {"select x.v as id from t x", false, true},
};

class CursorFromFormsIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        for (DmSession *s : {&session_, &other_})
            ASSERT_ODBC(SQL_HANDLE_DBC, s->dbc(), s->ConnectAsTestUser(GetParam().dsn));
        schema_ = std::string("qv_from_") + GetParam().name + "_" + std::to_string(getpid());
        const std::string s = schema_ + ".";
        Other("drop schema if exists " + schema_ + " cascade");
        Other("create schema " + schema_);
        // parent holds 1..3, its child 11..12; "only" 101..102; t 1..4 (v = 10 - id, a
        // different order); u keyed by id too.
        Other("create table " + s + "parent (id int primary key, v int)");
        Other("create table " + s + "child (extra int) inherits (" + s + "parent)");
        Other("insert into " + s + "parent select g, g from generate_series(1, 3) g");
        Other("insert into " + s + "child select g, g, 0 from generate_series(11, 12) g");
        Other("create table " + s + "\"only\" (id int primary key, v int)");
        Other("insert into " + s + "\"only\" select g, g from generate_series(101, 102) g");
        Other("create table " + s + "t (id int primary key, v int, name text)");
        Other("insert into " + s + "t select g, 10 - g, 'n' || g from generate_series(1, 4) g");
        Other("create table " + s + "u (id int primary key, w int)");
        Other("insert into " + s + "u select g, 100 - g from generate_series(1, 4) g");
        ExecuteOn(session_.dbc(), "set search_path = " + schema_ + ", public");
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (TestServerOrNull() != nullptr && other_.dbc() != SQL_NULL_HDBC)
            Other("drop schema if exists " + schema_ + " cascade");
    }
    void Other(const std::string &sql) { ExecuteOn(other_.dbc(), sql); }

    // The statement with SCHEMA standing for the test schema.
    std::string Text(const char *sql) const {
        std::string out = sql;
        const std::string word = "SCHEMA";
        for (size_t at = out.find(word); at != std::string::npos; at = out.find(word, at))
            out.replace(at, word.size(), schema_);
        return out;
    }

    // Every row of `sql` under the cursor, as "c1/c2" texts in fetch order, one row a
    // fetch (the second column only when there is one); *rc the execute's return code,
    // *states its records' SQLSTATEs.
    void Rows(const CursorCase &c, const std::string &sql, SQLRETURN *rc,
              std::vector<std::string> *states, std::vector<std::string> *rows) {
        ASSERT_NO_FATAL_FAILURE(
            NewCursorStatement(session_.dbc(), {c.type, c.concurrency, c.keyset, 1}, &stmt_));
        std::string text = sql;
        *rc = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
        states->clear();
        for (const DiagRecord &r : DiagRecords(SQL_HANDLE_STMT, stmt_)) states->push_back(r.state);
        rows->clear();
        if (*rc != SQL_SUCCESS && *rc != SQL_SUCCESS_WITH_INFO) return;
        SQLCHAR a[64] = {}, b[64] = {};
        SQLLEN al = 0, bl = SQL_NULL_DATA;
        SQLSMALLINT columns = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLNumResultCols(stmt_, &columns));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 1, SQL_C_CHAR, a, sizeof a, &al));
        if (columns > 1) {
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 2, SQL_C_CHAR, b, sizeof b, &bl));
        }
        const bool scrollable = c.type != SQL_CURSOR_FORWARD_ONLY;
        for (int guard = 0; guard < 100; ++guard) {
            const SQLRETURN f = scrollable ? SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0) : SQLFetch(stmt_);
            if (f == SQL_NO_DATA) break;
            ASSERT_TRUE(f == SQL_SUCCESS || f == SQL_SUCCESS_WITH_INFO)
                << "fetch " << rows->size() + 1 << ": " << DiagText(SQL_HANDLE_STMT, stmt_);
            rows->push_back(std::string(reinterpret_cast<char *>(a)) + "/" +
                            (bl == SQL_NULL_DATA ? "" : reinterpret_cast<char *>(b)));
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
    }

    DmSession session_, other_;
    std::string schema_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

TEST_P(CursorFromFormsIt, EveryFormServesTheStatementsOwnRows) {
    HangGuard guard(240);
    const CursorCase forwardOnly{"forward-only", SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY, 0};
    for (const FromCase &f : kForms) {
        const std::string sql = Text(f.sql);
        SCOPED_TRACE(sql);
        SQLRETURN rc = SQL_ERROR;
        std::vector<std::string> states, expected;
        ASSERT_NO_FATAL_FAILURE(Rows(forwardOnly, sql, &rc, &states, &expected));
        ASSERT_EQ(rc, SQL_SUCCESS);
        ASSERT_FALSE(expected.empty());
        if (!f.ordered) std::sort(expected.begin(), expected.end());
        for (const CursorCase &c : kCursors) {
            SCOPED_TRACE(c.name);
            std::vector<std::string> rows;
            ASSERT_NO_FATAL_FAILURE(Rows(c, sql, &rc, &states, &rows));
            if (rc == SQL_SUCCESS_WITH_INFO && !f.served)
                EXPECT_EQ(states, std::vector<std::string>{"01S02"});
            else
                EXPECT_EQ(rc, SQL_SUCCESS) << ::testing::PrintToString(states);
            if (!f.ordered) std::sort(rows.begin(), rows.end());
            EXPECT_EQ(rows, expected);
        }
    }
}

// The reference rows of a few forms, so that the comparison above stands on the
// server's reading: ONLY leaves the child's rows out, and a table named "only" is
// read only when named.
TEST_P(CursorFromFormsIt, OnlyReadsTheParentAlone) {
    HangGuard guard(60);
    for (const CursorCase &c : kCursors) {
        SCOPED_TRACE(c.name);
        SQLRETURN rc = SQL_ERROR;
        std::vector<std::string> states, rows;
        ASSERT_NO_FATAL_FAILURE(
            Rows(c, "select id, v from ONLY parent order by id", &rc, &states, &rows));
        EXPECT_EQ(rows, (std::vector<std::string>{"1/1", "2/2", "3/3"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CursorFromFormsIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
