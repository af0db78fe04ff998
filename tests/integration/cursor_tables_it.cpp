// A cursor's table as the server resolved it when the cursor opened, through unixODBC
// with each deliverable, while a second connection changes the table's key and the
// table itself between the calls, on every cursor that reaches its rows by key
// (keyset-driven, mixed, dynamic, and a static cursor that may update):
//  1. a key moved to another column, or the table dropped and made again keyed on
//     another column, since an earlier cursor over the table read its keys: the next
//     cursor changes exactly the row it names, by the key the table has now (rowsets
//     of 4 and of 1);
//  2. a key whose type changed is read in its new type; a table left with no key is
//     served by a static read-only cursor with 01S02, as on a new connection;
//  3. a temporary table of the same name, or a search_path set on the cursor's
//     connection after it opened (to a schema with a table of the name, or with
//     operators of the application's ahead of pg_catalog), redirects none of the
//     cursor's statements: NEXT, PRIOR, SQL_REFRESH and a positioned update still
//     reach the cursor's table;
//  4. the table renamed by another connection and a new one made under its name: the
//     open cursor never reads or changes the new table; it fails with a record that
//     says its table was replaced;
//  5. a statement prepared once and executed again after its table's key moved opens
//     its cursor on the table as it is now;
//  6. the table renamed, or its schema renamed, and a new one made under the old name
//     with the same keys, or the key column's name swapped with another column's, or
//     the table dropped: no change through the open cursor (SQL_UPDATE, SQL_DELETE and
//     SQL_ADD by SetPos, the bulk operations by bookmark and SQL_ADD) reaches another
//     table or another row; each fails with 42S02 (42S22 for the columns) and a record
//     that says the table changed, and a later read fails the same way.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

constexpr SQLULEN kMaxRowset = 4;

// The cursors that reach their rows by key.
struct KeyedCursor {
    const char *name;
    SQLULEN type, concurrency, keyset;
};
constexpr KeyedCursor kKeyed[] = {
    {"keyset", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0},
    {"mixed", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, kMaxRowset},
    {"dynamic", SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, 0},
    {"static", SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 0},
};

class CursorTablesIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        for (DmSession *s : {&session_, &other_})
            ASSERT_ODBC(SQL_HANDLE_DBC, s->dbc(), s->ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("qv_ctab_") + GetParam().name;
        Other("drop table if exists " + table_ + "_old");
    }
    void TearDown() override {
        Close();
        if (TestServerOrNull() == nullptr) return;
        for (const std::string &t : {table_, table_ + "_old"}) Other("drop table if exists " + t);
        Other("drop schema if exists " + table_ + "_s cascade");
        Other("drop schema if exists " + table_ + "_s_old cascade");
    }

    void Other(const std::string &sql) { ExecuteOn(other_.dbc(), sql); }
    void Own(const std::string &sql) { ExecuteOn(session_.dbc(), sql); }
    std::string Seen(const std::string &sql) { return QueryScalar(other_.dbc(), sql); }
    std::string Count(const std::string &where = "") {
        return Seen("select count(*) from " + table_ + (where.empty() ? "" : " where " + where));
    }

    // t(a, b, name) keyed on a (constraint <table>_pk): (1, 11, 'p1') .. (5, 15, 'p5').
    void MakeTable(const std::string &name) {
        Other("drop table if exists " + name);
        Other("create table " + name + " (a int, b int, name text, constraint " + name +
              "_pk primary key (a))");
        Other("insert into " + name + " select g, 10 + g, 'p' || g from generate_series(1, 5) g");
    }

    // A cursor of the kind over `select a, b, name from <from> order by a, b` (from:
    // the table), columns bound (bookmarks too where the cursor takes the bulk
    // operations); the return code of SQLExecDirect.
    SQLRETURN Execute(const KeyedCursor &c, SQLULEN rowset = kMaxRowset,
                      const std::string &from = "") {
        Close();
        EXPECT_NO_FATAL_FAILURE(NewCursorStatement(
            session_.dbc(), {c.type, c.concurrency, c.keyset, rowset, status_, &fetched_}, &stmt_));
        if (Bulk(c)) {
            SQLSetStmtAttr(stmt_, SQL_ATTR_USE_BOOKMARKS,
                           reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0);
            SQLBindCol(stmt_, 0, SQL_C_VARBOOKMARK, bookmarks_, sizeof bookmarks_[0],
                       bookmarkLens_);
        }
        SQLBindCol(stmt_, 1, SQL_C_DOUBLE, as_, 0, aLens_);
        SQLBindCol(stmt_, 2, SQL_C_SLONG, bs_, 0, bLens_);
        SQLBindCol(stmt_, 3, SQL_C_CHAR, names_, sizeof names_[0], nameLens_);
        const std::string sql =
            "select a, b, name from " + (from.empty() ? table_ : from) + " order by a, b";
        std::vector<SQLCHAR> text(sql.begin(), sql.end());
        text.push_back(0);
        return SQLExecDirect(stmt_, text.data(), SQL_NTS);
    }
    // Whether the cursor takes the operations by bookmark (mixed and dynamic ones do not).
    static bool Bulk(const KeyedCursor &c) {
        return c.type == SQL_CURSOR_STATIC || (c.type == SQL_CURSOR_KEYSET_DRIVEN && c.keyset == 0);
    }
    // Execute, then the first rowset.
    void Open(const KeyedCursor &c, SQLULEN rowset = kMaxRowset, const std::string &from = "") {
        const SQLRETURN rc = Execute(c, rowset, from);
        ASSERT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        ASSERT_EQ(Fetch(SQL_FETCH_FIRST), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    }
    SQLRETURN Fetch(SQLSMALLINT orientation, SQLLEN offset = 0) {
        std::memset(names_, 0, sizeof names_);
        return SQLFetchScroll(stmt_, orientation, offset);
    }
    void Close() {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
    }
    std::string Name(size_t i) const { return reinterpret_cast<const char *>(names_[i]); }
    // The names of the rows fetched.
    std::string Names() const {
        std::string out;
        for (size_t i = 0; i < fetched_ && i < kMaxRowset; ++i) out += (i ? "," : "") + Name(i);
        return out;
    }
    std::vector<std::string> States() const {
        std::vector<std::string> out;
        for (const DiagRecord &r : DiagRecords(SQL_HANDLE_STMT, stmt_)) out.push_back(r.state);
        return out;
    }
    // Row i's name buffer for an update; a and b left out.
    void Put(size_t i, const std::string &name) {
        std::strcpy(reinterpret_cast<char *>(names_[i]), name.c_str());
        nameLens_[i] = SQL_NTS;
        aLens_[i] = bLens_[i] = SQL_COLUMN_IGNORE;
    }
    // An earlier cursor of the kind read the table's key (kept for the connection).
    void KeysKnown(const KeyedCursor &c) {
        MakeTable(table_);
        ASSERT_NO_FATAL_FAILURE(Open(c));
        Close();
    }

    DmSession session_, other_;
    std::string table_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    SQLUSMALLINT status_[kMaxRowset] = {};
    SQLULEN fetched_ = 0;
    SQLLEN bookmarks_[kMaxRowset] = {}, bookmarkLens_[kMaxRowset] = {};
    double as_[kMaxRowset] = {};
    SQLINTEGER bs_[kMaxRowset] = {};
    SQLCHAR names_[kMaxRowset][16] = {};
    SQLLEN aLens_[kMaxRowset] = {}, bLens_[kMaxRowset] = {}, nameLens_[kMaxRowset] = {};
};

// 1. The key moved (or the table was made again keyed on another column) after an
//    earlier cursor read the keys: three rows now share a = 1, and the change reaches
//    the one row named.
TEST_P(CursorTablesIt, ChangesUseTheKeyTheTableHasNow) {
    HangGuard guard(120);
    struct Case {
        const char *how;
        SQLUSMALLINT op;
        SQLULEN rowset;
    } cases[] = {{"moved", SQL_DELETE, kMaxRowset},
                 {"moved", SQL_DELETE, 1},
                 {"remade", SQL_UPDATE, kMaxRowset},
                 {"remade", SQL_UPDATE, 1}};
    for (const KeyedCursor &c : kKeyed) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + k.how + " rowset " + std::to_string(k.rowset));
            ASSERT_NO_FATAL_FAILURE(KeysKnown(c));
            if (std::strcmp(k.how, "moved") == 0) {
                Other("alter table " + table_ + " drop constraint " + table_ + "_pk");
                Other("alter table " + table_ + " add primary key (b)");
            } else {
                Other("drop table " + table_);
                Other("create table " + table_ + " (a int, b int primary key, name text)");
                Other("insert into " + table_ +
                      " select g, 10 + g, 'p' || g from generate_series(1, 5) g");
            }
            Other("insert into " + table_ + " values (1, 21, 'r'), (1, 22, 's')");
            ASSERT_NO_FATAL_FAILURE(Open(c, k.rowset));
            EXPECT_EQ(Name(0), "p1");
            if (k.op == SQL_UPDATE) Put(0, "upd");
            const SQLRETURN rc = SQLSetPos(stmt_, 1, k.op, SQL_LOCK_NO_CHANGE);
            EXPECT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            SQLLEN count = -1;
            EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLRowCount(stmt_, &count));
            EXPECT_EQ(count, 1);
            if (k.op == SQL_DELETE) {
                EXPECT_EQ(Count("a = 1"), "2");
                EXPECT_EQ(Count("b = 11"), "0");
            } else {
                EXPECT_EQ(Count("name = 'upd'"), "1");
                EXPECT_EQ(Seen("select name from " + table_ + " where b = 11"), "upd");
            }
            Close();
        }
    }
}

// 2. A key whose type changed, and a table left without a key.
TEST_P(CursorTablesIt, KeysAreReadAsTheTableHasThemNow) {
    HangGuard guard(120);
    for (const KeyedCursor &c : kKeyed) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(KeysKnown(c));
        Other("alter table " + table_ + " alter column a type float8");
        Other("insert into " + table_ + " values (1.5, 30, 'half')");
        ASSERT_NO_FATAL_FAILURE(Open(c));
        EXPECT_EQ(Names(), "p1,half,p2,p3");
        EXPECT_EQ(as_[1], 1.5);
        Put(1, "upd");
        EXPECT_EQ(SQLSetPos(stmt_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(Seen("select name from " + table_ + " where a = 1.5"), "upd");
        Close();

        Other("alter table " + table_ + " drop constraint " + table_ + "_pk");
        EXPECT_EQ(Execute(c), SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(States(), std::vector<std::string>{"01S02"});
        SQLULEN type = 0, concurrency = 0;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLGetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLGetStmtAttr(stmt_, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr));
        EXPECT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
        EXPECT_EQ(concurrency, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
        EXPECT_EQ(Fetch(SQL_FETCH_FIRST), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(Names(), "p1,upd,p2,p3");
        Close();
    }
}

// 3. A temporary table of the same name, and a search_path set on the cursor's own
//    connection after it opened, to a schema with a table of the name or with an = on
//    OIDs of the application's that holds for any two: the cursor keeps reading and
//    changing its table.
TEST_P(CursorTablesIt, NoLaterSearchPathRedirectsTheCursor) {
    HangGuard guard(120);
    const std::string schema = table_ + "_s";
    for (const char *how : {"temporary", "search_path", "operators"}) {
        for (const KeyedCursor &c : kKeyed) {
            SCOPED_TRACE(std::string(c.name) + " " + how);
            MakeTable(table_);
            Other("drop schema if exists " + schema + " cascade");
            Other("create schema " + schema);
            ASSERT_NO_FATAL_FAILURE(Open(c, 2));
            EXPECT_EQ(Names(), "p1,p2");
            // Another table of the name, rows of other names, as the session finds it now.
            const std::string other = std::strcmp(how, "temporary") == 0
                                          ? "pg_temp." + table_
                                          : schema + "." + table_;
            const std::string make = "create table " + other +
                                     " (a int primary key, b int, name text); insert into " +
                                     other + " select g, 10 + g, 'x' || g from generate_series(1, 5) g";
            if (std::strcmp(how, "temporary") == 0) {
                Own(make);
            } else if (std::strcmp(how, "search_path") == 0) {
                Other(make);
                Own("set search_path = " + schema + ", public");
            } else {
                Other(make);
                Other("create function " + schema + ".yes(oid, oid) returns bool language sql as 'select true'");
                Other("create operator " + schema + ".= (leftarg = oid, rightarg = oid, function = " +
                      schema + ".yes)");
                Own("set search_path = " + schema + ", pg_catalog, public");
            }
            ASSERT_EQ(Fetch(SQL_FETCH_NEXT), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(Names(), "p3,p4");
            ASSERT_EQ(Fetch(SQL_FETCH_PRIOR), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(Names(), "p1,p2");
            Other("update " + table_ + " set name = 'q2' where a = 2");
            ASSERT_EQ(SQLSetPos(stmt_, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            // A static cursor refreshes from its own copy.
            EXPECT_EQ(Name(1), c.type == SQL_CURSOR_STATIC ? "p2" : "q2");
            Put(0, "upd");
            EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(Seen("select name from " + table_ + " where a = 1"), "upd");
            Close();
            EXPECT_EQ(QueryScalar(session_.dbc(), "select count(*) from " + other +
                                                      " where name not like 'x%'"),
                      "0");
            Own(std::strcmp(how, "temporary") == 0 ? "drop table " + other
                                                   : "set search_path = default");
        }
    }
}

// 4. Another connection renames the table and makes a new one under its name, with
//    the same keys: the open cursor neither reads nor changes the new table, and says
//    why it cannot go on.
TEST_P(CursorTablesIt, ARenamedTableIsNeverTakenForTheNewOne) {
    HangGuard guard(120);
    for (const KeyedCursor &c : kKeyed) {
        SCOPED_TRACE(c.name);
        MakeTable(table_);
        ASSERT_NO_FATAL_FAILURE(Open(c, 2));
        Other("drop table if exists " + table_ + "_old");
        Other("alter table " + table_ + " rename to " + table_ + "_old");
        Other("alter table " + table_ + "_old rename constraint " + table_ + "_pk to " + table_ +
              "_old_pk");
        MakeTable(table_);
        Other("update " + table_ + " set name = 'new' || a");
        // Its rowset's rows are the old table's: no change of them reaches the new one.
        Put(0, "upd");
        SQLRETURN rc = SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_STMT, stmt_));
        EXPECT_NE(DiagText(SQL_HANDLE_STMT, stmt_).find("renamed"), std::string::npos)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(Count("name = 'upd'"), "0");
        EXPECT_EQ(Seen("select count(*) from " + table_ + "_old where name = 'upd'"), "0");
        if (c.type != SQL_CURSOR_STATIC) {
            // Nor does a read take the new table's rows for its own.
            rc = Fetch(SQL_FETCH_NEXT);
            EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_STMT, stmt_)) << Names();
            EXPECT_NE(DiagText(SQL_HANDLE_STMT, stmt_).find("renamed"), std::string::npos)
                << DiagText(SQL_HANDLE_STMT, stmt_);
        }
        Close();
    }
}

// 5. A statement prepared once and executed again after its table changed opens its
//    cursor on the table as it is now, its parameters kept; when the table has no key
//    left, the execute asks for a new prepare, which serves it static with 01S02.
TEST_P(CursorTablesIt, AStatementExecutedAgainUsesTheTableAsItIsNow) {
    HangGuard guard(120);
    for (const KeyedCursor &c : kKeyed) {
        SCOPED_TRACE(c.name);
        MakeTable(table_);
        Close();
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
            session_.dbc(), {c.type, c.concurrency, c.keyset, kMaxRowset, status_, &fetched_},
            &stmt_));
        SQLBindCol(stmt_, 1, SQL_C_DOUBLE, as_, 0, aLens_);
        SQLBindCol(stmt_, 3, SQL_C_CHAR, names_, sizeof names_[0], nameLens_);
        SQLINTEGER above = 10;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                     &above, 0, nullptr));
        const std::string sql = "select a, b, name from " + table_ + " where b > ? order by a, b";
        std::vector<SQLCHAR> text(sql.begin(), sql.end());
        text.push_back(0);
        ASSERT_EQ(SQLPrepare(stmt_, text.data(), SQL_NTS), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecute(stmt_));
        ASSERT_EQ(Fetch(SQL_FETCH_FIRST), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLCloseCursor(stmt_));

        Other("alter table " + table_ + " drop constraint " + table_ + "_pk");
        Other("alter table " + table_ + " add constraint " + table_ + "_pk primary key (b)");
        Other("insert into " + table_ + " values (1, 21, 'r'), (1, 22, 's')");
        ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        ASSERT_EQ(Fetch(SQL_FETCH_FIRST), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(Names(), "p1,r,s,p2");
        EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(Count("a = 1"), "2");
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLCloseCursor(stmt_));

        Other("alter table " + table_ + " drop constraint " + table_ + "_pk");
        const SQLRETURN rc = SQLExecute(stmt_);
        EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_STMT, stmt_));
        EXPECT_NE(DiagText(SQL_HANDLE_STMT, stmt_).find("prepare the statement again"),
                  std::string::npos)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
        EXPECT_EQ(SQLPrepare(stmt_, text.data(), SQL_NTS), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(States(), std::vector<std::string>{"01S02"});
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecute(stmt_));
        EXPECT_EQ(Fetch(SQL_FETCH_FIRST), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(Names(), "r,s,p2,p3");
        Close();
    }
}

// 6. The table's name, or its schema's, taken by a new table with the same keys, or
//    the key column's name swapped with another integer column's (whose values now
//    name other rows), while the cursor is open: every change through it fails with a
//    record that says the table changed, and no row of either table changes.
TEST_P(CursorTablesIt, NoChangeReachesAnotherTableOrColumn) {
    HangGuard guard(300);
    const std::string schema = table_ + "_s", t = schema + ".t";
    const std::string rows = "select string_agg(a || ':' || b || ':' || name, ',' order by a, b) from ";
    enum class How { kTableRenamed, kSchemaRenamed, kKeyNamesSwapped, kTableDropped };
    const struct {
        const char *name;
        How how;
        const char *state;
    } kHows[] = {{"table renamed", How::kTableRenamed, "42S02"},
                 {"schema renamed", How::kSchemaRenamed, "42S02"},
                 {"key names swapped", How::kKeyNamesSwapped, "42S22"},
                 {"table dropped", How::kTableDropped, "42S02"}};
    enum class Op { kUpdate, kDelete, kAdd, kUpdateByBookmark, kDeleteByBookmark, kBulkAdd };
    const struct {
        const char *name;
        Op op;
    } kOps[] = {{"update", Op::kUpdate},
                {"delete", Op::kDelete},
                {"add", Op::kAdd},
                {"update by bookmark", Op::kUpdateByBookmark},
                {"delete by bookmark", Op::kDeleteByBookmark},
                {"bulk add", Op::kBulkAdd}};
    for (const auto &how : kHows) {
        for (const KeyedCursor &c : kKeyed) {
            for (const auto &op : kOps) {
                const bool byBookmark = op.op == Op::kUpdateByBookmark ||
                                        op.op == Op::kDeleteByBookmark || op.op == Op::kBulkAdd;
                if (byBookmark && !Bulk(c)) continue;
                SCOPED_TRACE(std::string(how.name) + " " + c.name + " " + op.name);
                Other("drop schema if exists " + schema + "_old cascade");
                Other("drop schema if exists " + schema + " cascade");
                Other("create schema " + schema);
                // (1, 5, 'p1') .. (5, 1, 'p5'): b names the rows in the other order.
                const std::string make = "create table " + t +
                                         " (a int primary key, b int, name text); insert into " +
                                         t + " select g, 6 - g, 'p' || g from generate_series(1, 5) g";
                Other(make);
                ASSERT_NO_FATAL_FAILURE(Open(c, 2, t));
                ASSERT_EQ(Names(), "p1,p2");
                std::string old = t;  // where the cursor's rows are now
                switch (how.how) {
                case How::kTableRenamed:
                    Other("alter table " + t + " rename to t_old");
                    old = schema + ".t_old";
                    Other(make);
                    break;
                case How::kSchemaRenamed:
                    Other("alter schema " + schema + " rename to " + table_ + "_s_old");
                    old = schema + "_old.t";
                    Other("create schema " + schema);
                    Other(make);
                    break;
                case How::kKeyNamesSwapped:
                    Other("alter table " + t + " rename a to x; alter table " + t +
                          " rename b to a; alter table " + t + " rename x to b");
                    break;
                case How::kTableDropped:
                    Other("drop table " + t);
                    break;
                }
                const bool gone = how.how == How::kTableDropped;
                const std::string oldRows = gone ? "" : Seen(rows + old);
                const std::string newRows = gone ? "" : Seen(rows + t);
                for (size_t i = 0; i < 2; ++i) {
                    as_[i] = 100 + static_cast<double>(i);
                    aLens_[i] = 0;
                    bs_[i] = 100;
                    bLens_[i] = 0;
                    std::strcpy(reinterpret_cast<char *>(names_[i]), "new");
                    nameLens_[i] = SQL_NTS;
                }
                SQLRETURN rc = SQL_SUCCESS;
                switch (op.op) {
                case Op::kUpdate: rc = SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE); break;
                case Op::kDelete: rc = SQLSetPos(stmt_, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE); break;
                case Op::kAdd: rc = SQLSetPos(stmt_, 1, SQL_ADD, SQL_LOCK_NO_CHANGE); break;
                case Op::kUpdateByBookmark: rc = SQLBulkOperations(stmt_, SQL_UPDATE_BY_BOOKMARK); break;
                case Op::kDeleteByBookmark: rc = SQLBulkOperations(stmt_, SQL_DELETE_BY_BOOKMARK); break;
                case Op::kBulkAdd: rc = SQLBulkOperations(stmt_, SQL_ADD); break;
                }
                EXPECT_EQ(rc, SQL_ERROR) << DiagText(SQL_HANDLE_STMT, stmt_);
                const std::vector<std::string> states = States();
                EXPECT_NE(std::find(states.begin(), states.end(), how.state), states.end())
                    << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_NE(DiagText(SQL_HANDLE_STMT, stmt_).find("open the cursor again"),
                          std::string::npos)
                    << DiagText(SQL_HANDLE_STMT, stmt_);
                if (!gone) {
                    EXPECT_EQ(Seen(rows + old), oldRows);
                    EXPECT_EQ(Seen(rows + t), newRows);
                }
                if (how.how != How::kKeyNamesSwapped && c.type != SQL_CURSOR_STATIC) {
                    // Nor does a read take the new table's rows for the cursor's own, and a
                    // read of a table that is gone says so first (the server's words on the
                    // statement it could not run may follow).
                    if (gone && !byBookmark) {
                        rc = SQLSetPos(stmt_, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
                        EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_STMT, stmt_));
                        const std::vector<std::string> refreshed = States();
                        EXPECT_EQ(refreshed.empty() ? "no record" : refreshed[0], "42S02")
                            << DiagText(SQL_HANDLE_STMT, stmt_);
                    }
                    rc = Fetch(SQL_FETCH_ABSOLUTE, 3);
                    EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_STMT, stmt_)) << Names();
                    const std::vector<std::string> read = States();
                    if (gone)
                        EXPECT_EQ(read.empty() ? "no record" : read[0], "42S02")
                            << DiagText(SQL_HANDLE_STMT, stmt_);
                    else
                        EXPECT_EQ(read, std::vector<std::string>{"42S02"})
                            << DiagText(SQL_HANDLE_STMT, stmt_);
                }
                Close();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CursorTablesIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
