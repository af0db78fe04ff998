// Row changes through scrollable cursors, through unixODBC with each deliverable,
// seen from a second connection:
//  1. SQLSetPos(SQL_UPDATE) and (SQL_DELETE) on row n of a keyset-driven, static and
//     dynamic rowset change exactly that row, writing the table column a result
//     column reads (not its label) of a table and column whose names hold quotes;
//     SQL_REFRESH reads the row again; SQL_ADD and SQLBulkOperations(SQL_ADD)
//     insert; SQL_COLUMN_IGNORE leaves a column out;
//  2. SQL_UPDATE_BY_BOOKMARK, SQL_DELETE_BY_BOOKMARK and SQL_FETCH_BY_BOOKMARK with
//     fixed and variable bookmarks given in reverse order;
//  3. values concurrency (and row-version concurrency, served as values) refuses an
//     update over another connection's change with 01001 (01S03 under ODBC 2), a
//     record naming the row after the call's 01S01 when the call changed several
//     rows, changing nothing, and lets an unconflicted one through, NULLs and
//     fractional timestamps included; a delete of a row another connection deleted is
//     the same conflict;
//  4. binary values travel as bytea; an expression column is not written (left out);
//     read-only concurrency refuses changes, saying the cursor is read-only (and, for
//     a cursor the driver made read-only, why);
//  5. SQLGetInfo and SQLGetFunctions claim these operations;
//  6. statuses go to the row-status array set at the call (none when null);
//  7. an add reports every row, fetched or not, as the table holds it;
//  8. SetPos over the whole rowset fails a deleted row alone;
//  9. each failing row posts a record naming it (SQL_DIAG_ROW_NUMBER);
// 10. in manual-commit mode a failing row takes back itself alone;
// 11. in a transaction the application opened, a failing row fails every row;
// 12. over a short last rowset, row 0 works on the rows it holds, and a row past them
//     is out of range.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

constexpr SQLULEN kRows = 5;

// Cursors that change rows over the whole rowset, each kind once.
struct ChangingCursor {
    SQLULEN type, concurrency;
};
constexpr ChangingCursor kChangingCursors[] = {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK},
                                               {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES},
                                               {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES},
                                               {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK}};

class PositionedIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, other_.dbc(),
                    other_.ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("\"qv pos\"\"") + GetParam().name + "\"";
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (TestServerOrNull() != nullptr && other_.dbc() != SQL_NULL_HDBC)
            Other("drop table if exists " + table_);
    }

    void Other(const std::string &sql) { ExecuteOn(other_.dbc(), sql); }
    std::string Seen(const std::string &sql) { return QueryScalar(other_.dbc(), sql); }
    // Row `id` as the second connection sees it: "name:v", or "<null>" when gone.
    std::string RowOf(int id) {
        return Seen("select \"na\"\"me\" || ':' || coalesce(v::text, 'null') from " + table_ +
                    " where id = " + std::to_string(id));
    }

    // Ten rows: id 1..10, name 'n<id>', v = id (NULL for id 3), ts with microseconds.
    void MakeTable(const std::string &extra = "") {
        Other("drop table if exists " + table_);
        Other("create table " + table_ +
              " (id int primary key, \"na\"\"me\" text, v int, ts timestamp(6)" + extra + ")");
        Other("insert into " + table_ +
              " (id, \"na\"\"me\", v, ts) select g, 'n' || g, nullif(g, 3), "
              "timestamp '2020-01-02 03:04:05.123456' + g * interval '1 day' "
              "from generate_series(1, 10) g");
    }

    // A cursor of the type and concurrency over the rows in id order, rowset kRows,
    // columns id, name (labelled n) and v bound column-wise; fetches the first rowset.
    void Open(SQLHDBC dbc, SQLULEN type, SQLULEN concurrency, const std::string &select = "",
              SQLULEN bookmarks = SQL_UB_VARIABLE, SQLULEN keyset = 0) {
        ASSERT_NO_FATAL_FAILURE(Execute(dbc, type, concurrency, select, bookmarks, keyset));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0));
        ASSERT_EQ(fetched_, kRows);
    }
    // Open without the fetch.
    void Execute(SQLHDBC dbc, SQLULEN type, SQLULEN concurrency, const std::string &select = "",
                 SQLULEN bookmarks = SQL_UB_VARIABLE, SQLULEN keyset = 0) {
        ASSERT_NO_FATAL_FAILURE(
            NewCursorStatement(dbc, {type, concurrency, keyset, kRows, status_, &fetched_}, &stmt_));
        SQLHSTMT h = stmt_;
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLSetStmtAttr(h, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(bookmarks), 0));
        const std::string sql = !select.empty() ? select
                                                : "select id, \"na\"\"me\" as n, v, ts from " +
                                                      table_ + " order by id";
        std::vector<SQLCHAR> text(sql.begin(), sql.end());
        text.push_back(0);
        const SQLRETURN rc = SQLExecDirect(h, text.data(), SQL_NTS);
        ASSERT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);  // no 01S02: served as asked
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ids_, 0, idLens_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, names_, sizeof names_[0], nameLens_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 3, SQL_C_SLONG, vs_, 0, vLens_));
    }
    // Frees the cursor (before the connection it was opened on goes).
    void Close() {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
    }
    // Row i's buffers: the name and v; the id left out of the statement.
    void Put(size_t i, const std::string &name, SQLINTEGER v) {
        std::strcpy(reinterpret_cast<char *>(names_[i]), name.c_str());
        nameLens_[i] = SQL_NTS;
        vs_[i] = v;
        vLens_[i] = 0;
        idLens_[i] = SQL_COLUMN_IGNORE;
    }
    std::vector<std::string> States() const {
        std::vector<std::string> out;
        for (const DiagRecord &r : DiagRecords(SQL_HANDLE_STMT, stmt_)) out.push_back(r.state);
        return out;
    }
    std::string FirstState() const {
        const std::vector<std::string> s = States();
        return s.empty() ? "" : s[0];
    }
    // "state@row" for each record of the statement that names a row, in order.
    std::vector<std::string> RowRecords() const {
        std::vector<std::string> out;
        for (const DiagRecord &r : DiagRecords(SQL_HANDLE_STMT, stmt_))
            if (r.row > 0) out.push_back(r.state + "@" + std::to_string(r.row));
        return out;
    }
    // A connection of the parameter's deliverable in manual-commit mode.
    void ConnectManual(DmSession *session) {
        ASSERT_ODBC(SQL_HANDLE_DBC, session->dbc(),
                    session->ConnectAsTestUser(GetParam().dsn));
        ASSERT_ODBC(SQL_HANDLE_DBC, session->dbc(),
                    SQLSetConnectAttr(session->dbc(), SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    }

    DmSession other_;
    std::string table_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    SQLUSMALLINT status_[kRows] = {};
    SQLULEN fetched_ = 0;
    SQLINTEGER ids_[kRows] = {}, vs_[kRows] = {};
    SQLCHAR names_[kRows][16] = {};
    SQLLEN idLens_[kRows] = {}, nameLens_[kRows] = {}, vLens_[kRows] = {};
};

// 1. Update and delete of one row of keyset-driven, static and dynamic rowsets, under
//    lock and values concurrency; refresh; adds; SQL_COLUMN_IGNORE.
TEST_P(PositionedIt, SetPosChangesExactlyTheRowNamed) {
    HangGuard guard(120);
    const struct {
        SQLULEN type, concurrency, keyset;
    } cases[] = {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0},
                 {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 0},
                 {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 8},  // mixed
                 {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 0},
                 {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.concurrency) + "/" +
                     std::to_string(c.keyset));
        MakeTable();
        ASSERT_NO_FATAL_FAILURE(
            Open(other_.dbc(), c.type, c.concurrency, "", SQL_UB_VARIABLE, c.keyset));
        if (c.keyset != 0) {
            // A mixed cursor changes the rows of a rowset past its first key window.
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0));
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_PRIOR, 0));
        }
        Put(1, "upd", 200);
        ASSERT_EQ(SQLSetPos(stmt_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(status_[1], SQL_ROW_UPDATED);
        // The label n stands for the column "na""me": that column changed, in row 2 only.
        EXPECT_EQ(RowOf(2), "upd:200");
        EXPECT_EQ(RowOf(1), "n1:1");
        EXPECT_EQ(Seen("select count(*) from " + table_ + " where \"na\"\"me\" = 'n' || id"), "9");

        ASSERT_EQ(SQLSetPos(stmt_, 4, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(status_[3], SQL_ROW_DELETED);
        EXPECT_EQ(Seen("select count(*) from " + table_ + " where id = 4"), "0");
        EXPECT_EQ(Seen("select count(*) from " + table_), "9");
        // A deleted row is no row to change again.
        EXPECT_EQ(SQLSetPos(stmt_, 4, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);

        // SQL_COLUMN_IGNORE: v stays as it was.
        Put(4, "five", 0);
        vLens_[4] = SQL_COLUMN_IGNORE;
        ASSERT_EQ(SQLSetPos(stmt_, 5, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(RowOf(5), "five:5");

        // Refresh reads the row again into the buffers.
        Put(0, "xx", -1);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE));
        EXPECT_STREQ(reinterpret_cast<char *>(names_[0]), "n1");
        EXPECT_EQ(vs_[0], 1);
        if (c.type == SQL_CURSOR_DYNAMIC || c.keyset != 0) continue;

        // One row added through SetPos, then a rowset through SQLBulkOperations.
        Put(0, "added", 7);
        ids_[0] = 100;
        idLens_[0] = 0;
        ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(RowOf(100), "added:7");
        for (size_t i = 0; i < kRows; ++i) {
            Put(i, "bulk" + std::to_string(i), static_cast<SQLINTEGER>(i));
            ids_[i] = static_cast<SQLINTEGER>(101 + i);
            idLens_[i] = 0;
        }
        ASSERT_EQ(SQLBulkOperations(stmt_, SQL_ADD), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], SQL_ROW_ADDED);
        EXPECT_EQ(RowOf(103), "bulk2:2");
        EXPECT_EQ(Seen("select count(*) from " + table_), "15");
    }
}

// 2. Operations by bookmark, fixed and variable, the bookmarks in reverse order, on
//    the first rowset and on one further on (rows 3 to 7), each row found by its
//    bookmark and compared with the values fetched for that very row.
TEST_P(PositionedIt, OperationsByBookmark) {
    HangGuard guard(120);
    const struct {
        bool variable;
        int first;  // the rowset's first row
    } cases[] = {{false, 1}, {true, 1}, {false, 3}, {true, 3}};
    for (const auto &c : cases) {
        const bool variable = c.variable;
        const int first = c.first;
        SCOPED_TRACE(std::string(variable ? "variable" : "fixed") + " from row " + std::to_string(first));
        MakeTable();
        ASSERT_NO_FATAL_FAILURE(Open(other_.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "",
                                     variable ? SQL_UB_VARIABLE : SQL_UB_ON));
        SQLHSTMT h = stmt_;
        SQLLEN bookmarks[kRows] = {}, bookmarkLens[kRows] = {};
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLBindCol(h, 0, variable ? SQL_C_VARBOOKMARK : SQL_C_BOOKMARK, bookmarks,
                               sizeof bookmarks[0], bookmarkLens));
        auto fetch = [&]() {
            for (SQLLEN &len : idLens_) len = 0;  // the ids are fetched again
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetchScroll(h, SQL_FETCH_ABSOLUTE, first));
            ASSERT_EQ(ids_[0], first);
        };
        auto reverse = [&]() {
            ASSERT_NO_FATAL_FAILURE(fetch());
            for (size_t i = 0; i < kRows / 2; ++i) std::swap(bookmarks[i], bookmarks[kRows - 1 - i]);
        };
        ASSERT_NO_FATAL_FAILURE(reverse());
        // Row i of the arrays goes to the row of bookmark i: the ids backwards.
        for (size_t i = 0; i < kRows; ++i) Put(i, "bk" + std::to_string(bookmarks[i]), 50);
        ASSERT_EQ(SQLBulkOperations(h, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
        for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], SQL_ROW_UPDATED);
        for (int id = first; id < first + 5; ++id) EXPECT_EQ(RowOf(id), "bk" + std::to_string(id) + ":50");
        EXPECT_EQ(RowOf(first + 5), "n" + std::to_string(first + 5) + ":" + std::to_string(first + 5));

        // Fetched by bookmark in bookmark order; the row another connection deleted
        // comes back deleted.
        const int gone = first + 3;
        Other("delete from " + table_ + " where id = " + std::to_string(gone));
        ASSERT_NO_FATAL_FAILURE(reverse());
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBulkOperations(h, SQL_FETCH_BY_BOOKMARK));
        EXPECT_EQ(ids_[0], first + 4);
        EXPECT_EQ(reinterpret_cast<char *>(names_[0]), "bk" + std::to_string(first + 4));
        EXPECT_EQ(status_[1], SQL_ROW_DELETED);
        EXPECT_EQ(ids_[4], first);
        EXPECT_EQ(status_[4], SQL_ROW_SUCCESS);

        // Deleted by bookmark: the deleted row is gone already, a conflict, the others go.
        ASSERT_NO_FATAL_FAILURE(fetch());
        EXPECT_EQ(SQLBulkOperations(h, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(FirstState(), "01S01");
        EXPECT_EQ(RowRecords(), std::vector<std::string>{"01001@4"});
        EXPECT_EQ(status_[0], SQL_ROW_DELETED);
        EXPECT_EQ(status_[3], SQL_ROW_ERROR);
        EXPECT_EQ(Seen("select string_agg(id::text, ',' order by id) from " + table_),
                  first == 1 ? "6,7,8,9,10" : "1,2,8,9,10");
    }
}

// 3. Optimistic concurrency: a conflict changes nothing and says so; an unconflicted
//    row (a NULL and a fractional timestamp among its values) goes through.
TEST_P(PositionedIt, ValuesConcurrencyRefusesAConflict) {
    HangGuard guard(120);
    for (SQLINTEGER version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
        for (SQLULEN concurrency : {SQL_CONCUR_VALUES, SQL_CONCUR_ROWVER}) {
            SCOPED_TRACE(std::to_string(version) + "/" + std::to_string(concurrency));
            DmSession session(version);
            ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(),
                        session.ConnectAsTestUser(GetParam().dsn));
            MakeTable();
            if (concurrency == SQL_CONCUR_ROWVER) {
                // Row versions are compared as values: the option reads back changed.
                SQLHSTMT probe = SQL_NULL_HSTMT;
                ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session.dbc(), &probe), SQL_SUCCESS);
                SQLSetStmtAttr(probe, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
                EXPECT_EQ(SQLSetStmtAttr(probe, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_ROWVER), 0),
                          SQL_SUCCESS_WITH_INFO);
                SQLULEN got = 0;
                SQLGetStmtAttr(probe, SQL_ATTR_CONCURRENCY, &got, 0, nullptr);
                EXPECT_EQ(got, static_cast<SQLULEN>(SQL_CONCUR_VALUES));
                SQLFreeHandle(SQL_HANDLE_STMT, probe);
            }
            ASSERT_NO_FATAL_FAILURE(Open(session.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES));
            const std::string conflict = version == SQL_OV_ODBC3 ? "01001" : "01S03";

            // Every row at once: row 2 changed meanwhile and conflicts; the others
            // change (row 3 with a NULL and a fractional timestamp among its values).
            Other("update " + table_ + " set v = 999 where id = 2");
            for (size_t i = 0; i < kRows; ++i) Put(i, "all", 5);
            EXPECT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(FirstState(), "01S01");
            EXPECT_EQ(RowRecords(), std::vector<std::string>{conflict + "@2"});
            const SQLUSMALLINT expected[kRows] = {SQL_ROW_UPDATED, SQL_ROW_ERROR, SQL_ROW_UPDATED,
                                                  SQL_ROW_UPDATED, SQL_ROW_UPDATED};
            for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], expected[i]) << i;
            EXPECT_EQ(RowOf(1), "all:5");
            EXPECT_EQ(RowOf(2), "n2:999");
            EXPECT_EQ(RowOf(3), "all:5");

            // The cursor's own change is no conflict for its next one.
            Put(2, "three", 33);
            ASSERT_EQ(SQLSetPos(stmt_, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(status_[2], SQL_ROW_UPDATED);
            EXPECT_EQ(RowOf(3), "three:33");

            // One row another connection changed: nothing changes, and it says so.
            Other("update " + table_ + " set \"na\"\"me\" = 'theirs' where id = 5");
            Put(4, "mine", 1);
            EXPECT_EQ(SQLSetPos(stmt_, 5, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(FirstState(), conflict);
            EXPECT_EQ(status_[4], SQL_ROW_ERROR);
            EXPECT_EQ(RowOf(5), "theirs:5");

            // A delete of a row another connection deleted changes nothing either.
            Other("delete from " + table_ + " where id = 4");
            EXPECT_EQ(SQLSetPos(stmt_, 4, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(FirstState(), conflict);
            EXPECT_EQ(status_[3], SQL_ROW_ERROR);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
            stmt_ = SQL_NULL_HSTMT;
        }
    }
}

// 4. Binary values are sent as bytea; an expression is no column to write (it is left
//    out); read-only concurrency refuses changes.
TEST_P(PositionedIt, BinaryValuesAndReadOnly) {
    HangGuard guard(120);
    MakeTable(", b bytea");
    ASSERT_NO_FATAL_FAILURE(Open(other_.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK,
                                 "select id, \"na\"\"me\", v, b from " + table_ + " order by id"));
    SQLCHAR bytes[kRows][8] = {};
    SQLLEN byteLens[kRows] = {};
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 4, SQL_C_BINARY, bytes, sizeof bytes[0], byteLens));
    const unsigned char value[] = {0x00, 0x01, 0x27, 0x5c, 0xff};
    std::memcpy(bytes[0], value, sizeof value);
    byteLens[0] = sizeof value;
    Put(0, "bin", 1);
    ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(Seen("select encode(b, 'hex') from " + table_ + " where id = 1"), "0001275cff");

    // A result column that is an expression has no table column to write: read-only,
    // it is left out of the update, whatever its buffer holds.
    ASSERT_NO_FATAL_FAILURE(Open(other_.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK,
                                 "select id, \"na\"\"me\", v + 1 from " + table_ + " order by id"));
    Put(0, "expr", 100);
    EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(RowOf(1), "expr:1");
    Put(0, "bin", 100);
    EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);

    for (SQLULEN type : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_STATIC}) {
        SCOPED_TRACE(type);
        ASSERT_NO_FATAL_FAILURE(Open(other_.dbc(), type, SQL_CONCUR_READ_ONLY));
        for (SQLUSMALLINT op : {SQL_UPDATE, SQL_DELETE}) {
            EXPECT_EQ(SQLSetPos(stmt_, 1, op, SQL_LOCK_NO_CHANGE), SQL_ERROR);
            EXPECT_EQ(FirstState(), "HY009");
            EXPECT_NE(DiagText(SQL_HANDLE_STMT, stmt_).find("the cursor is read-only"), std::string::npos);
        }
        // Bookmarks still fetch rows (the static cursor's own) but change none.
        SQLLEN bookmarks[kRows] = {}, bookmarkLens[kRows] = {};
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLBindCol(stmt_, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], bookmarkLens));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0));
        EXPECT_EQ(SQLBulkOperations(stmt_, SQL_DELETE_BY_BOOKMARK), SQL_ERROR);
        EXPECT_EQ(FirstState(), "HY009");
        EXPECT_NE(DiagText(SQL_HANDLE_STMT, stmt_).find("the cursor is read-only"), std::string::npos);
        for (SQLLEN &len : idLens_) len = 0;  // the ids are fetched again
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0));
        std::swap(bookmarks[0], bookmarks[2]);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBulkOperations(stmt_, SQL_FETCH_BY_BOOKMARK));
        EXPECT_EQ(ids_[0], 3);
        EXPECT_EQ(ids_[2], 1);
    }
    // A cursor the statement cannot have as asked runs as a read-only static one
    // (01S02): a change says the cursor is read-only and why.
    ASSERT_NO_FATAL_FAILURE(NewCursorStatement(other_.dbc(), {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0, 1}, &stmt_));
    const std::string grouped = "select v, count(*) from " + table_ + " group by v order by v";
    ASSERT_EQ(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(grouped.c_str())), SQL_NTS),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(FirstState(), "01S02");
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 1, SQL_C_SLONG, vs_, 0, vLens_));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0));
    vs_[0] = 77;
    EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(FirstState(), "HY009");
    const std::string words = DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_NE(words.find("the cursor is read-only: the statement runs as a read-only static cursor"), std::string::npos)
        << words;
    EXPECT_EQ(RowOf(1), "bin:1");
    EXPECT_EQ(Seen("select count(*) from " + table_), "10");
}

// 5. The driver claims what it does.
TEST_P(PositionedIt, InformationClaimsWhatWorks) {
    SQLUSMALLINT exists = 0;
    for (SQLUSMALLINT f : {SQL_API_SQLSETPOS, SQL_API_SQLBULKOPERATIONS}) {
        ASSERT_ODBC(SQL_HANDLE_DBC, other_.dbc(), SQLGetFunctions(other_.dbc(), f, &exists));
        EXPECT_EQ(exists, SQL_TRUE);
    }
    auto info = [&](SQLUSMALLINT type) {
        SQLUINTEGER v = 0;
        EXPECT_ODBC(SQL_HANDLE_DBC, other_.dbc(), SQLGetInfo(other_.dbc(), type, &v, sizeof v, nullptr));
        return v;
    };
    EXPECT_EQ(info(SQL_POS_OPERATIONS), static_cast<SQLUINTEGER>(SQL_POS_POSITION | SQL_POS_REFRESH |
                                                                 SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD));
    const SQLUINTEGER changes = SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE | SQL_CA1_POS_REFRESH;
    const SQLUINTEGER bulk = SQL_CA1_BULK_ADD | SQL_CA1_BULK_UPDATE_BY_BOOKMARK |
                             SQL_CA1_BULK_DELETE_BY_BOOKMARK | SQL_CA1_BULK_FETCH_BY_BOOKMARK;
    for (SQLUSMALLINT type : {SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES1}) {
        EXPECT_EQ(info(type) & (changes | bulk), changes | bulk);
        EXPECT_EQ(info(type) & (SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE), 0u);
    }
    EXPECT_EQ(info(SQL_DYNAMIC_CURSOR_ATTRIBUTES1) & (changes | bulk), changes);
    // A forward-only cursor only positions on a row of its rowset, for SQLGetData.
    EXPECT_EQ(info(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1) & (changes | SQL_CA1_POS_POSITION | bulk),
              static_cast<SQLUINTEGER>(SQL_CA1_POS_POSITION));
    EXPECT_EQ(info(SQL_SCROLL_CONCURRENCY),
              static_cast<SQLUINTEGER>(SQL_SCCO_READ_ONLY | SQL_SCCO_LOCK | SQL_SCCO_OPT_VALUES));
    EXPECT_EQ(info(SQL_LOCK_TYPES), static_cast<SQLUINTEGER>(SQL_LCK_NO_CHANGE));
    // Static and keyset-driven cursors show their own updates, not their adds, and
    // keep deleted rows in place.
    EXPECT_EQ(info(SQL_STATIC_SENSITIVITY), static_cast<SQLUINTEGER>(SQL_SS_UPDATES));
}

// 6. Statuses go to the row-status array SQL_ATTR_ROW_STATUS_PTR names at the call,
//    not to the one the rowset was fetched with, which the application may have
//    freed; none while the pointer is null.
TEST_P(PositionedIt, StatusesGoToTheArraySetAtTheCall) {
    HangGuard guard(60);
    MakeTable();
    ASSERT_NO_FATAL_FAILURE(Open(other_.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK));
    auto point = [this](SQLUSMALLINT *array) {
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, array, 0));
    };
    auto *fetchedWith = new SQLUSMALLINT[kRows];
    ASSERT_NO_FATAL_FAILURE(point(fetchedWith));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0));
    std::fill(fetchedWith, fetchedWith + kRows, 77);
    std::vector<SQLUSMALLINT> now(kRows, 77);
    ASSERT_NO_FATAL_FAILURE(point(now.data()));

    Put(0, "one", 1);
    ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(now[0], SQL_ROW_UPDATED);
    EXPECT_EQ(fetchedWith[0], 77);
    // The application frees the array it fetched with.
    delete[] fetchedWith;
    Put(1, "two", 2);
    ASSERT_EQ(SQLSetPos(stmt_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(now[1], SQL_ROW_UPDATED);
    std::fill(now.begin(), now.end(), 77);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE));
    for (size_t i = 0; i < kRows; ++i) {
        EXPECT_NE(now[i], 77) << i;
        EXPECT_NE(now[i], SQL_ROW_ERROR) << i;
    }

    // No array: nothing is written.
    ASSERT_NO_FATAL_FAILURE(point(nullptr));
    std::fill(now.begin(), now.end(), 77);
    Put(2, "three", 3);
    ASSERT_EQ(SQLSetPos(stmt_, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    for (size_t i = 0; i < kRows; ++i) {
        Put(i, "add", 9);
        ids_[i] = static_cast<SQLINTEGER>(100 + i);
        idLens_[i] = 0;
    }
    ASSERT_EQ(SQLBulkOperations(stmt_, SQL_ADD), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(now, std::vector<SQLUSMALLINT>(kRows, 77));
    EXPECT_EQ(RowOf(3), "three:3");
    EXPECT_EQ(Seen("select count(*) from " + table_ + " where id >= 100"), "5");
}

// 7. An add gives every row its status, after a fetch or before any, with the arrays
//    SQL_ATTR_ROW_ARRAY_SIZE says now (raised after a fetch of one row, too), and the
//    statuses say what the table holds: of five rows whose third exists, the other
//    four go in and the third fails with its own record (SQL_DIAG_ROW_NUMBER 3).  In
//    manual-commit mode the failing row takes back itself alone: the commit keeps
//    the four.
TEST_P(PositionedIt, AddReportsEveryRowAsTheTableHoldsIt) {
    HangGuard guard(180);
    enum class Fetched { kNone, kOneRow, kRowset };
    for (bool autocommit : {true, false}) {
        for (SQLULEN type : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_STATIC}) {
            for (Fetched fetched : {Fetched::kNone, Fetched::kOneRow, Fetched::kRowset}) {
                SCOPED_TRACE(std::string(autocommit ? "autocommit " : "manual commit ") +
                             std::to_string(type) + " fetched " + std::to_string(int(fetched)));
                MakeTable();
                DmSession manual;
                if (!autocommit) {
                    ASSERT_NO_FATAL_FAILURE(ConnectManual(&manual));
                }
                const SQLHDBC dbc = autocommit ? other_.dbc() : manual.dbc();
                ASSERT_NO_FATAL_FAILURE(Execute(dbc, type, SQL_CONCUR_VALUES));
                if (fetched == Fetched::kOneRow) {
                    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                                SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0));
                }
                if (fetched != Fetched::kNone) {
                    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0));
                }
                ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                            SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0));
                const SQLINTEGER ids[kRows] = {11, 12, 3, 13, 14};
                for (size_t i = 0; i < kRows; ++i) {
                    Put(i, "add" + std::to_string(i), 7);
                    ids_[i] = ids[i];
                    idLens_[i] = 0;
                    status_[i] = 77;
                }
                EXPECT_EQ(SQLBulkOperations(stmt_, SQL_ADD), SQL_SUCCESS_WITH_INFO);
                EXPECT_EQ(FirstState(), "01S01");
                EXPECT_EQ(RowRecords(), std::vector<std::string>{"HY000@3"});
                const SQLUSMALLINT expected[kRows] = {SQL_ROW_ADDED, SQL_ROW_ADDED, SQL_ROW_ERROR,
                                                      SQL_ROW_ADDED, SQL_ROW_ADDED};
                for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], expected[i]) << i;
                if (!autocommit) {
                    ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
                }
                EXPECT_EQ(Seen("select string_agg(id || ':' || \"na\"\"me\", ',' order by id) from " +
                               table_ + " where id > 10 or id = 3"),
                          "3:n3,11:add0,12:add1,13:add3,14:add4");
                Close();
            }
        }
    }
}

// 8. SetPos over the whole rowset passes over a row it shows deleted: that row fails
//    alone (SQL_ROW_ERROR, HY109 naming it) and the others change.
TEST_P(PositionedIt, RowZeroFailsADeletedRowAlone) {
    HangGuard guard(120);
    for (const ChangingCursor &c : kChangingCursors) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.concurrency));
        MakeTable();
        ASSERT_NO_FATAL_FAILURE(Open(other_.dbc(), c.type, c.concurrency));
        ASSERT_EQ(SQLSetPos(stmt_, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);

        for (size_t i = 0; i < kRows; ++i) Put(i, "all", 5);
        EXPECT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(FirstState(), "01S01");
        EXPECT_EQ(RowRecords(), std::vector<std::string>{"HY109@2"});
        const SQLUSMALLINT updated[kRows] = {SQL_ROW_UPDATED, SQL_ROW_ERROR, SQL_ROW_UPDATED,
                                             SQL_ROW_UPDATED, SQL_ROW_UPDATED};
        for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], updated[i]) << i;
        EXPECT_EQ(Seen("select string_agg(id::text, ',' order by id) from " + table_ +
                       " where \"na\"\"me\" = 'all'"),
                  "1,3,4,5");

        EXPECT_EQ(SQLSetPos(stmt_, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(RowRecords(), std::vector<std::string>{"HY109@2"});
        const SQLUSMALLINT deleted[kRows] = {SQL_ROW_DELETED, SQL_ROW_ERROR, SQL_ROW_DELETED,
                                             SQL_ROW_DELETED, SQL_ROW_DELETED};
        for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], deleted[i]) << i;
        EXPECT_EQ(Seen("select string_agg(id::text, ',' order by id) from " + table_), "6,7,8,9,10");
    }
}

// 9. Each row that fails posts its own record, naming it: an update and an add of every
//    row through SQL_C_WCHAR bindings whose values the table's check refuses fail row
//    by row.  Values it takes are stored as the characters bound, on either library
//    (the narrow one sends them in its code page); a value with no text at all (a lone
//    surrogate, an odd length in bytes) refuses the whole operation before any row is
//    sent.
TEST_P(PositionedIt, EachFailingRowPostsItsRecord) {
    HangGuard guard(60);
    MakeTable(", check (v < 1000)");
    ASSERT_NO_FATAL_FAILURE(Open(other_.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK));
    SQLWCHAR wide[kRows][16] = {};
    SQLLEN wideLens[kRows] = {};
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 2, SQL_C_WCHAR, wide, sizeof wide[0], wideLens));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0));
    // "w", an e with an acute accent, and the row's number.
    auto put = [&](size_t i, SQLINTEGER v) {
        Put(i, "", v);
        const std::string digits = std::to_string(i + 1);
        wide[i][0] = u'w';
        wide[i][1] = u'\u00e9';
        for (size_t k = 0; k <= digits.size(); ++k) wide[i][2 + k] = static_cast<SQLWCHAR>(digits.c_str()[k]);
        wideLens[i] = SQL_NTS;
    };
    std::vector<std::string> everyRow;
    for (size_t i = 1; i <= kRows; ++i) everyRow.push_back("HY000@" + std::to_string(i));

    for (size_t i = 0; i < kRows; ++i) put(i, 5000);
    EXPECT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO)
        << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(RowRecords(), everyRow);
    for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], SQL_ROW_ERROR) << i;
    EXPECT_EQ(RowOf(2), "n2:2");

    for (size_t i = 0; i < kRows; ++i) {
        put(i, 5000);
        ids_[i] = static_cast<SQLINTEGER>(100 + i);
        idLens_[i] = 0;
    }
    EXPECT_EQ(SQLBulkOperations(stmt_, SQL_ADD), SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(RowRecords(), everyRow);
    EXPECT_EQ(Seen("select count(*) from " + table_ + " where id >= 100"), "0");

    // The rows in error are fetched again before they change.
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0));
    for (size_t i = 0; i < kRows; ++i) put(i, 40);
    EXPECT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], SQL_ROW_UPDATED) << i;
    EXPECT_EQ(RowOf(2), "w\xC3\xA9" "2:40");

    // A value that has no text refuses the operation before any row is sent, naming its
    // row and column: a lone surrogate, or a length in bytes that is odd (half a
    // character at its end).
    const struct {
        size_t row;
        bool oddLength;  // else a lone surrogate
        const char *state, *text;
    } kNoText[] = {
        {2, false, "22018", "lone surrogate (U+D800), which is no character (row 3, column 2)"},
        {3, true, "HY090", "its length in bytes (5) is odd: it ends in half a wide character (row 4, column 2)"},
    };
    SQLINTEGER v = 40;
    for (const auto &c : kNoText) {
        SCOPED_TRACE(c.text);
        ++v;
        for (size_t i = 0; i < kRows; ++i) put(i, v);
        if (c.oddLength)
            wideLens[c.row] = 5;
        else
            wide[c.row][1] = 0xD800;
        EXPECT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0].state, c.state);
        EXPECT_NE(records[0].text.find(c.text), std::string::npos) << records[0].text;
        EXPECT_EQ(Seen("select count(*) from " + table_ + " where v = " + std::to_string(v)), "0");
    }
}

// 10. In manual-commit mode a row that fails takes back itself alone: the rows
//     reported updated stay updated through the commit, whatever the cursor.
TEST_P(PositionedIt, ManualCommitKeepsTheRowsReported) {
    HangGuard guard(120);
    for (const ChangingCursor &c : kChangingCursors) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.concurrency));
        MakeTable(", check (v < 1000)");
        DmSession manual;
        ASSERT_NO_FATAL_FAILURE(ConnectManual(&manual));
        ASSERT_NO_FATAL_FAILURE(Open(manual.dbc(), c.type, c.concurrency));
        for (size_t i = 0; i < kRows; ++i) Put(i, "mc", i == 2 ? 5000 : 60);
        EXPECT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(RowRecords(), std::vector<std::string>{"HY000@3"});
        const SQLUSMALLINT expected[kRows] = {SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_ERROR,
                                              SQL_ROW_UPDATED, SQL_ROW_UPDATED};
        for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], expected[i]) << i;
        // The transaction goes on: a row of it changes after the failure, and the
        // commit keeps every row reported changed.
        Put(4, "after", 61);
        EXPECT_EQ(SQLSetPos(stmt_, 5, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        ASSERT_ODBC(SQL_HANDLE_DBC, manual.dbc(), SQLEndTran(SQL_HANDLE_DBC, manual.dbc(), SQL_COMMIT));
        EXPECT_EQ(Seen("select string_agg(id || ':' || \"na\"\"me\", ',' order by id) from " + table_ +
                       " where id <= 5"),
                  "1:mc,2:mc,3:n3,4:mc,5:after");
        Close();
    }
}

// 11. A transaction the application opened itself in autocommit mode gets no
//     savepoints: its first failing row aborts it, and no row of the operation is
//     reported changed.  A rollback to a savepoint of the application's leaves the
//     transaction open, and the same holds after it.
TEST_P(PositionedIt, AFailingRowInTheApplicationsBlockFailsEveryRow) {
    HangGuard guard(60);
    const std::vector<std::string> preludes[] = {
        {}, {"savepoint s", "rollback to savepoint s"}, {"savepoint s", "ROLLBACK WORK TO s"}};
    for (const std::vector<std::string> &prelude : preludes) {
        SCOPED_TRACE(prelude.empty() ? "begin" : prelude[1]);
        MakeTable(", check (v < 1000)");
        ASSERT_NO_FATAL_FAILURE(Open(other_.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK));
        Other("begin");
        for (const std::string &sql : prelude) Other(sql);
        for (size_t i = 0; i < kRows; ++i) Put(i, "blk", i == 2 ? 5000 : 60);
        EXPECT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(RowRecords(), std::vector<std::string>{"HY000@3"});
        for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], SQL_ROW_ERROR) << i;
        Other("rollback");
        EXPECT_EQ(Seen("select count(*) from " + table_ + " where \"na\"\"me\" = 'blk'"), "0");
        Close();
    }
}

// 12. A short last rowset (rows 6 and 7 of 7, rowset 5) holds two rows: SetPos of row 0
//     refreshes, updates and deletes those two, leaving the other entries SQL_ROW_NOROW,
//     and a row past them is out of range (HY107), whatever the operation; a bookmark
//     past them is outside the rowset (IM925).
TEST_P(PositionedIt, RowZeroOfAShortRowsetWorksOnTheRowsItHolds) {
    HangGuard guard(120);
    const struct {
        SQLULEN type, concurrency, keyset;
    } cursors[] = {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0},
                   {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 8},  // mixed
                   {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 0},
                   {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, 0}};
    const SQLUSMALLINT operations[] = {SQL_POSITION, SQL_REFRESH, SQL_UPDATE, SQL_DELETE};
    auto expectStatuses = [this](SQLUSMALLINT held) {
        for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], i < 2 ? held : SQL_ROW_NOROW) << i;
    };
    for (const auto &c : cursors) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.concurrency) + "/" +
                     std::to_string(c.keyset));
        MakeTable();
        ASSERT_NO_FATAL_FAILURE(Open(other_.dbc(), c.type, c.concurrency,
                                     "select id, \"na\"\"me\" as n, v from " + table_ +
                                         " where id <= 7 order by id",
                                     SQL_UB_VARIABLE, c.keyset));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0));
        ASSERT_EQ(fetched_, 2u);
        for (SQLUSMALLINT op : operations) {
            for (SQLSETPOSIROW row = 3; row <= kRows; ++row) {
                Put(row - 1, "past", 9);
                EXPECT_EQ(SQLSetPos(stmt_, row, op, SQL_LOCK_NO_CHANGE), SQL_ERROR) << op << "@" << row;
                EXPECT_EQ(FirstState(), "HY107") << op << "@" << row;
            }
        }
        if (c.keyset == 0 && c.type != SQL_CURSOR_DYNAMIC) {
            // Bookmarks 8 to 10 name no row of the rowset either.
            SQLLEN bookmarks[kRows] = {6, 7, 8, 9, 10}, bookmarkLens[kRows] = {};
            std::fill(std::begin(bookmarkLens), std::end(bookmarkLens), SQLLEN{sizeof(SQLLEN)});
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindCol(stmt_, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof(SQLLEN), bookmarkLens));
            EXPECT_EQ(SQLBulkOperations(stmt_, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
            EXPECT_EQ(FirstState(), "IM925");
            EXPECT_EQ(RowOf(6), "n6:6");
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 0, SQL_C_VARBOOKMARK, nullptr, 0, nullptr));
        }

        for (size_t i = 0; i < 2; ++i) Put(i, "xx", -1);
        ASSERT_EQ(SQLSetPos(stmt_, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        expectStatuses(SQL_ROW_SUCCESS);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(names_[0])) + "," +
                      reinterpret_cast<char *>(names_[1]),
                  "n6,n7");

        for (size_t i = 0; i < 2; ++i) Put(i, "short", static_cast<SQLINTEGER>(70 + i));
        ASSERT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        expectStatuses(SQL_ROW_UPDATED);
        EXPECT_EQ(RowOf(6) + "," + RowOf(7), "short:70,short:71");

        ASSERT_EQ(SQLSetPos(stmt_, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        expectStatuses(SQL_ROW_DELETED);
        EXPECT_EQ(Seen("select string_agg(id::text, ',' order by id) from " + table_),
                  "1,2,3,4,5,8,9,10");
        Close();
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, PositionedIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
