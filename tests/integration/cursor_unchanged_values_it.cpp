// SQLSetPos(SQL_UPDATE) writes only the bound values the application changed, through
// unixODBC with each deliverable, on cursors that change rows by key:
//  1. a bound column whose buffer, length and indicator still hold what the fetch
//     wrote is not written, whatever the fetch made of the value: text cut to fit a
//     short buffer (01004), a float as text, a regclass printed under a search path
//     changed since;
//  2. a value the application changed is written as given: text copied in with
//     SQL_NTS, or written over the cut text and ended by the fetch's own terminator;
//  3. a row none of whose values changed is still updated (its trigger runs), and
//     writes no value back;
//  4. over a rowset, a column changed in one row and left in another is written in
//     the first only;
//  5. a fetch that writes nothing into the buffers (SQL_RD_OFF) leaves nothing to
//     compare with: every bound value is written, even one whose bytes an earlier
//     fetch wrote for another row;
//  6. a value given at execution time is written at every update of the row, the
//     second as the first.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "integration/own_schema_fixture.h"

namespace {

const ChangeCursor kCursors[] = {
    {"keyset/values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES},
    {"dynamic/lock", SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK},
    {"static/values", SQL_CURSOR_STATIC, SQL_CONCUR_VALUES},
};

const std::string kLong(50, 'a');

// What the application does to the fetched row 1 before SQLSetPos(1, SQL_UPDATE), and
// what the row then holds ("w/n/f exact/r").
struct Case {
    const char *name;
    void (*change)(SQLCHAR *w, SQLLEN *wLength, SQLINTEGER *n);
    std::string row;
};
const Case kCases[] = {
    {"n changed", [](SQLCHAR *, SQLLEN *, SQLINTEGER *n) { *n = 99; }, kLong + "/99/true/true"},
    {"w copied in",
     [](SQLCHAR *w, SQLLEN *length, SQLINTEGER *) {
         std::strcpy(reinterpret_cast<char *>(w), "xyz");
         *length = SQL_NTS;
     },
     "xyz/10/true/true"},
    {"w written over, the fetch's length and terminator kept",
     [](SQLCHAR *w, SQLLEN *, SQLINTEGER *) { std::memcpy(w, "zzz", 3); }, "zzzaaaaaaa/10/true/true"},
    {"nothing changed", [](SQLCHAR *, SQLLEN *, SQLINTEGER *) {}, kLong + "/10/true/true"},
};

class CursorUnchangedValuesIt : public OwnSchemaIt {
protected:
    CursorUnchangedValuesIt() : OwnSchemaIt("qv_unchanged_") {}
    void Mine(const std::string &sql) { ExecuteOn(session_.dbc(), sql); }
    // Table t: row 1 ('a' x 50, 10, 1/3, t), row 2 ('b', 20, 2/3, t), and a trigger
    // that counts the updates of its rows in table hits.
    void Fresh() {
        Other("drop table if exists t, hits cascade");
        Other("drop function if exists count_hit()");
        Other("create table hits (n int)");
        Other("insert into hits values (0)");
        Other("create table t (id int primary key, w text, n int, f float8, r regclass)");
        Other("insert into t values (1, repeat('a', 50), 10, 1/3::float8, 't'), (2, 'b', 20, 2/3::float8, 't')");
        Other("create function count_hit() returns trigger language plpgsql as "
              "'begin update " + schema_ + ".hits set n = n + 1; return new; end'");
        Other("create trigger counted before update on t for each row execute function count_hit()");
        // The fetch names the table by the search path.
        Mine("set search_path = " + schema_ + ", public");
    }
    // "w/n/f exact/r still t" of row `id`.
    std::string Row(int id) {
        return QueryScalar(other_.dbc(), "select w || '/' || n || '/' || (f = " + std::to_string(id) +
                                             "/3::float8) || '/' || (r = '" + schema_ + ".t'::regclass) from t where id = " +
                                             std::to_string(id));
    }
    std::string Hits() { return QueryScalar(other_.dbc(), "select n from hits"); }

    // Opens the cursor over t with `rowset` rows, w bound into 11 bytes, n as an
    // integer, f and r as text, and fetches the first rowset; then the session's
    // search path no longer names the table's schema.
    void Open(const ChangeCursor &c, SQLULEN rowset) {
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(session_.dbc(), {c.type, c.concurrency, 0, rowset}, &stmt_));
        SQLCHAR sql[] = "select id, w, n, f, r from t order by id";
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, sql, SQL_NTS));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 1, SQL_C_SLONG, ids_, 0, idLengths_));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 2, SQL_C_CHAR, ws_, sizeof ws_[0], wLengths_));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 3, SQL_C_SLONG, ns_, 0, nLengths_));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 4, SQL_C_CHAR, fs_, sizeof fs_[0], fLengths_));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 5, SQL_C_CHAR, rs_, sizeof rs_[0], rLengths_));
        const SQLRETURN rc = SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0);
        ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_STMT, stmt_);  // w cut: 01004
        ASSERT_EQ(wLengths_[0], 50);
        ASSERT_STREQ(reinterpret_cast<char *>(rs_[0]), "t");
        Mine("set search_path = public");
    }

    SQLINTEGER ids_[2] = {}, ns_[2] = {};
    SQLCHAR ws_[2][11] = {}, fs_[2][32] = {}, rs_[2][32] = {};
    SQLLEN idLengths_[2] = {}, wLengths_[2] = {}, nLengths_[2] = {}, fLengths_[2] = {}, rLengths_[2] = {};
};

// 1. to 3.
TEST_P(CursorUnchangedValuesIt, OnlyChangedValuesAreWritten) {
    HangGuard guard(240);
    for (const ChangeCursor &c : kCursors) {
        for (const Case &k : kCases) {
            SCOPED_TRACE(std::string(c.name) + ": " + k.name);
            ASSERT_NO_FATAL_FAILURE(Fresh());
            ASSERT_NO_FATAL_FAILURE(Open(c, 1));
            k.change(ws_[0], &wLengths_[0], &ns_[0]);
            ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(Row(1), k.row);
            EXPECT_EQ(Hits(), "1");
        }
    }
}

// 4.
TEST_P(CursorUnchangedValuesIt, ARowsetWritesEachRowsOwnChanges) {
    HangGuard guard(120);
    for (const ChangeCursor &c : kCursors) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Fresh());
        ASSERT_NO_FATAL_FAILURE(Open(c, 2));
        std::strcpy(reinterpret_cast<char *>(ws_[1]), "new");
        wLengths_[1] = SQL_NTS;
        ns_[0] = 11;
        ASSERT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(Row(1), kLong + "/11/true/true");
        EXPECT_EQ(Row(2), "new/20/true/true");
        EXPECT_EQ(Hits(), "2");
    }
}

// 5.
TEST_P(CursorUnchangedValuesIt, AFetchThatWritesNothingLeavesEveryValueToWrite) {
    HangGuard guard(120);
    for (const ChangeCursor &c : kCursors) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Fresh());
        ASSERT_NO_FATAL_FAILURE(Open(c, 1));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_RETRIEVE_DATA, reinterpret_cast<SQLPOINTER>(SQL_RD_OFF), 0));
        // Row 2 is current; the buffers still hold row 1's values, which the
        // application writes into it with row 2's key (the regclass by its full name).
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0));
        ids_[0] = 2;
        std::strcpy(reinterpret_cast<char *>(rs_[0]), (schema_ + ".t").c_str());
        rLengths_[0] = SQL_NTS;
        ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(Row(2), kLong.substr(0, 10) + "/10/false/true");
    }
}

// 6.
TEST_P(CursorUnchangedValuesIt, AValueGivenAtExecutionIsWrittenAtEachUpdate) {
    HangGuard guard(120);
    for (const ChangeCursor &c : kCursors) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Fresh());
        ASSERT_NO_FATAL_FAILURE(Open(c, 1));
        for (const std::string value : {"first", "second"}) {
            SCOPED_TRACE(value);
            wLengths_[0] = SQL_DATA_AT_EXEC;
            ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            SQLPOINTER token = nullptr;
            ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLPutData(stmt_, const_cast<char *>(value.c_str()), SQL_NTS));
            ASSERT_EQ(SQLParamData(stmt_, &token), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(Row(1), value + "/10/true/true");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CursorUnchangedValuesIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
