// What SQLSetPos(SQL_UPDATE) writes of the bound values, through unixODBC with each
// deliverable, on cursors that change rows by key:
//  1. a bound column whose buffer, length and indicator still hold what the fetch
//     wrote is not written where the change compares the row with what the fetch read
//     (values concurrency), whatever the fetch made of the value: text cut to fit a
//     short buffer (01004), a float as text, a regclass printed under a search path
//     changed since; under lock concurrency only the text cut to fit is left, and the
//     others are written as the buffers hold them;
//  2. a value the application changed is written as given: text copied in with
//     SQL_NTS, written over the cut text and ended by the fetch's own terminator, or
//     changed in place with the length the fetch wrote;
//  3. a row none of whose values changed is still updated (its trigger runs), and
//     writes no value back;
//  4. over a rowset, a column changed in one row and left in another is written in
//     the first only;
//  5. a fetch that writes nothing into the buffers (SQL_RD_OFF) leaves nothing to
//     compare with: every bound value is written, even one whose bytes an earlier
//     fetch wrote for another row;
//  6. a value given at execution time is written at every update of the row, the
//     second as the first;
//  7. to 9. (one table of concurrencies and ways the buffers were filled) a value left
//     as a fetch or a refresh put it is left out only where the change compares the
//     row, one the application's own update wrote is written again (a trigger may have
//     changed it); a refresh that does not write the buffers
//     forgets what they held; a cell whose conversion failed is not written unless
//     the application put a value there;
//  10. SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK) writes what SQLSetPos would;
//  11. a NULL set through an indicator of its own is written;
//  12. a value the fetch rounded to fit its C type without a warning is not written
//      back.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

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
    void (*change)(SQLCHAR *w, SQLLEN *wLength, SQLINTEGER *n, SQLCHAR *f);
    std::string row;
};
const Case kCases[] = {
    {"n changed", [](SQLCHAR *, SQLLEN *, SQLINTEGER *n, SQLCHAR *) { *n = 99; }, kLong + "/99/true/true"},
    {"w copied in",
     [](SQLCHAR *w, SQLLEN *length, SQLINTEGER *, SQLCHAR *) {
         std::strcpy(reinterpret_cast<char *>(w), "xyz");
         *length = SQL_NTS;
     },
     "xyz/10/true/true"},
    {"w written over, the fetch's length and terminator kept",
     [](SQLCHAR *w, SQLLEN *, SQLINTEGER *, SQLCHAR *) { std::memcpy(w, "zzz", 3); }, "zzzaaaaaaa/10/true/true"},
    {"w's last characters written over",
     [](SQLCHAR *w, SQLLEN *, SQLINTEGER *, SQLCHAR *) { std::memcpy(w + 7, "zzz", 3); }, "aaaaaaazzz/10/true/true"},
    {"f's last digit changed, its length kept",
     [](SQLCHAR *, SQLLEN *, SQLINTEGER *, SQLCHAR *f) { f[std::strlen(reinterpret_cast<char *>(f)) - 1] ^= 1; },
     kLong + "/10/false/true"},
    {"nothing changed", [](SQLCHAR *, SQLLEN *, SQLINTEGER *, SQLCHAR *) {}, kLong + "/10/true/true"},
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
    // integer, f and r as text, and fetches the first rowset; then, under values
    // concurrency, the session's search path no longer names the table's schema.
    // With `bookmarks`, bookmarks are on and bound too.
    void Open(const ChangeCursor &c, SQLULEN rowset, bool bookmarks = false) {
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(session_.dbc(), {c.type, c.concurrency, 0, rowset}, &stmt_));
        if (bookmarks) {
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLSetStmtAttr(stmt_, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0));
        }
        SQLCHAR sql[] = "select id, w, n, f, r from t order by id";
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, sql, SQL_NTS));
        if (bookmarks) {
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindCol(stmt_, 0, SQL_C_VARBOOKMARK, bookmarks_, sizeof bookmarks_[0], nullptr));
        }
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 1, SQL_C_SLONG, ids_, 0, idLengths_));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 2, SQL_C_CHAR, ws_, sizeof ws_[0], wLengths_));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 3, SQL_C_SLONG, ns_, 0, nLengths_));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 4, SQL_C_CHAR, fs_, sizeof fs_[0], fLengths_));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 5, SQL_C_CHAR, rs_, sizeof rs_[0], rLengths_));
        for (SQLLEN *lengths : {idLengths_, wLengths_, nLengths_, fLengths_, rLengths_}) lengths[0] = lengths[1] = 0;
        const SQLRETURN rc = SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0);
        ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_STMT, stmt_);  // w cut: 01004
        ASSERT_EQ(wLengths_[0], 50);
        ASSERT_STREQ(reinterpret_cast<char *>(rs_[0]), "t");
        // A change that compares the row leaves the regclass as the server holds it;
        // one that writes it reads 't' by the search path it was printed under.
        if (c.concurrency == SQL_CONCUR_VALUES) Mine("set search_path = public");
    }

    SQLINTEGER ids_[2] = {}, ns_[2] = {};
    SQLCHAR ws_[2][11] = {}, fs_[2][32] = {}, rs_[2][32] = {}, bookmarks_[2][8] = {};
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
            k.change(ws_[0], &wLengths_[0], &ns_[0], fs_[0]);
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

// 10. SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK) writes what SQLSetPos would of the
//     same buffers: a text the fetch cut is never written back cut.  What the fetch
//     wrote into a row of the buffers is of the row it fetched there: a bookmark that
//     names another row writes the buffers as the application's values.
TEST_P(CursorUnchangedValuesIt, AnUpdateByBookmarkWritesWhatSetPosWould) {
    HangGuard guard(120);
    const ChangeCursor kBulkCursors[] = {
        {"keyset/values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES},
        {"keyset/lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK},
        {"static/values", SQL_CURSOR_STATIC, SQL_CONCUR_VALUES},
    };
    for (const ChangeCursor &c : kBulkCursors) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Fresh());
        ASSERT_NO_FATAL_FAILURE(Open(c, 2, true));
        ns_[0] = 99;
        ASSERT_EQ(SQLBulkOperations(stmt_, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(Row(1), kLong + "/99/true/true");
        EXPECT_EQ(Row(2), "b/20/true/true");

        // The two rows' bookmarks change places: each row gets the other's buffers, f
        // and r left out of the change.
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0));
        SQLCHAR first[8];
        std::memcpy(first, bookmarks_[0], 8);
        std::memcpy(bookmarks_[0], bookmarks_[1], 8);
        std::memcpy(bookmarks_[1], first, 8);
        for (SQLLEN *ignored : {&fLengths_[0], &fLengths_[1], &rLengths_[0], &rLengths_[1]}) *ignored = SQL_COLUMN_IGNORE;
        ids_[0] = 2;
        ids_[1] = 1;
        ASSERT_EQ(SQLBulkOperations(stmt_, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(Row(1), "b/20/true/true");
        EXPECT_EQ(Row(2), kLong.substr(0, 10) + "/99/true/true");
    }
}

// 11. A NULL set through an indicator of its own (SQL_DESC_INDICATOR_PTR apart from
//     the length) is a change of the value: it is written, the length left as the
//     fetch wrote it.
TEST_P(CursorUnchangedValuesIt, ANullThroughItsOwnIndicatorIsWritten) {
    HangGuard guard(60);
    const ChangeCursor &c = kCursors[0];  // values concurrency: the cell would be left
    ASSERT_NO_FATAL_FAILURE(Fresh());
    ASSERT_NO_FATAL_FAILURE(NewCursorStatement(session_.dbc(), {c.type, c.concurrency, 0, 1}, &stmt_));
    SQLCHAR sql[] = "select id, n from t order by id";
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, sql, SQL_NTS));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 2, SQL_C_SLONG, ns_, 0, nLengths_));
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr));
    SQLLEN indicator = 0;
    ASSERT_ODBC(SQL_HANDLE_DESC, ard, SQLSetDescField(ard, 2, SQL_DESC_INDICATOR_PTR, &indicator, 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0));
    ASSERT_EQ(ns_[0], 10);
    ASSERT_EQ(indicator, 0);
    indicator = SQL_NULL_DATA;
    ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(QueryScalar(other_.dbc(), "select coalesce(n::text, 'NULL') from t where id = 1"), "NULL");
}

// 12. A value a fetch rounded to fit its C type without a warning (a number that a
//     float or a double cannot hold, a timetz whose offset a time structure drops) is
//     no value the fetch delivered whole: an update of another column leaves it as
//     the server holds it, under every concurrency, so that it is neither written
//     back altered nor refused by the server.  One the C type holds whole is written
//     under lock concurrency: a change the connection itself made meanwhile is
//     written over.
TEST_P(CursorUnchangedValuesIt, AValueRoundedByItsCTypeIsNotWrittenBack) {
    HangGuard guard(240);
    static const struct {
        const char *type, *value;
        SQLSMALLINT cType;
        bool whole;
    } kValues[] = {
        {"float8", "1/3::float8", SQL_C_FLOAT, false},
        {"float8", "1/3::float8", SQL_C_DOUBLE, true},
        {"float8", "0.1", SQL_C_FLOAT, true},
        {"numeric(30,10)", "12345678901234567890.0123456789", SQL_C_DOUBLE, false},
        {"numeric(30,10)", "12.345", SQL_C_DOUBLE, true},
        {"bigint", "9007199254740993", SQL_C_DOUBLE, false},
        {"bigint", "9007199254740993", SQL_C_FLOAT, false},
        {"integer", "16777217", SQL_C_FLOAT, false},
        {"integer", "16777216", SQL_C_FLOAT, true},
        {"real", "0.1", SQL_C_DOUBLE, true},
        {"timetz", "'12:34:56+05:30'", SQL_C_TYPE_TIME, false},
        {"time", "'12:34:56'", SQL_C_TYPE_TIME, true},
    };
    const ChangeCursor kModes[] = {
        {"keyset/lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK},
        {"keyset/values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES},
        {"static/lock", SQL_CURSOR_STATIC, SQL_CONCUR_LOCK},
    };
    for (const auto &v : kValues) {
        for (const ChangeCursor &c : kModes) {
            SCOPED_TRACE(std::string(c.name) + ": " + v.type + " " + v.value + " as C type " +
                         std::to_string(v.cType));
            Other("drop table if exists r");
            Other(std::string("create table r (id int primary key, b text, v ") + v.type + ", was " + v.type + ")");
            Other(std::string("insert into r values (1, 'b', ") + v.value + ", " + v.value + ")");
            ASSERT_NO_FATAL_FAILURE(NewCursorStatement(session_.dbc(), {c.type, c.concurrency, 0, 1}, &stmt_));
            SQLCHAR sql[] = "select id, b, v from r";
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, sql, SQL_NTS));
            SQLCHAR b[16] = {};
            SQLLEN bLength = 0, vLength = 0;
            alignas(8) unsigned char value[16] = {};
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 2, SQL_C_CHAR, b, sizeof b, &bLength));
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 3, v.cType, value, sizeof value, &vLength));
            ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            const std::string kept = "select (v::text = was::text)::text || ' ' || v::text from r";
            std::strcpy(reinterpret_cast<char *>(b), "B");
            bLength = SQL_NTS;
            ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            const std::string held = QueryScalar(other_.dbc(), "select was::text from r");
            EXPECT_EQ(QueryScalar(other_.dbc(), kept), "true " + held);
            if (c.concurrency == SQL_CONCUR_LOCK) {
                // The connection itself changes the value; the next update writes the
                // buffer over it only where the buffer holds the fetched value whole.
                Mine("update r set v = null");
                std::strcpy(reinterpret_cast<char *>(b), "B2");
                ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                    << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_EQ(QueryScalar(other_.dbc(), "select coalesce(v::text, 'NULL') from r"),
                          v.whole ? held : "NULL");
            }
            SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
            stmt_ = SQL_NULL_HSTMT;
        }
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

// 7. to 9. on keyset-driven and dynamic cursors, table u (id, a, b, n) with rows
//    (1, a1, b1, 1) and (2, a2, b2, 2 or 100000), rowset 2, a and b bound as text, n as
//    SQL_C_SSHORT.  How the buffers came to hold what they hold, then the update: what
//    each concurrency leaves on the server ("a/b/n" of the rows) and how the update
//    ends.  "Same" is another statement of the cursor's own connection, which no lock
//    of the cursor keeps out.
class CursorWrittenValuesIt : public CursorUnchangedValuesIt {
public:  // for the steps of the cases
    enum class Outcome { kRefused, kUpdated, kConflict };
    struct Expected {
        Outcome outcome;
        const char *rows;
    };
    struct Fill {
        const char *name;
        bool bigN;    // row 2's n is 100000, which SQL_C_SSHORT cannot hold
        bool manual;  // manual commit (committed after the update)
        // The steps after the first fetch; returns the row the update names.
        SQLSETPOSIROW (*steps)(CursorWrittenValuesIt &t, bool readOnly);
        Expected readOnly, lock, values, rowVersions;
    };

    void OpenU(SQLULEN type, SQLULEN concurrency, bool bigN) {
        Other("drop table if exists u");
        Other("create table u (id int primary key, a text, b text, n int)");
        Other(std::string("insert into u values (1, 'a1', 'b1', 1), (2, 'a2', 'b2', ") + (bigN ? "100000" : "2") + ")");
        ASSERT_NO_FATAL_FAILURE(
            NewCursorStatement(session_.dbc(), {type, concurrency, 0, 2, status_, nullptr}, &stmt_));
        SQLCHAR sql[] = "select id, a, b, n from u order by id";
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, sql, SQL_NTS));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 1, SQL_C_SLONG, ids_, 0, idLengths_));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 2, SQL_C_CHAR, as_, sizeof as_[0], aLengths_));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 3, SQL_C_CHAR, bs_, sizeof bs_[0], bLengths_));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 4, SQL_C_SSHORT, shorts_, 0, shortLengths_));
        std::memset(shorts_, 0, sizeof shorts_);  // what a failed conversion leaves
        const SQLRETURN rc = SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0);
        ASSERT_EQ(rc, bigN ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        ASSERT_EQ(status_[1], bigN ? SQL_ROW_ERROR : SQL_ROW_SUCCESS);
    }
    void Same(const std::string &sql) { Mine(sql); }
    // The application's value, with its length as a fetch would write it.
    void Put(SQLCHAR (*buffers)[16], SQLLEN *lengths, size_t i, const char *value) {
        std::strcpy(reinterpret_cast<char *>(buffers[i]), value);
        lengths[i] = static_cast<SQLLEN>(std::strlen(value));
    }
    // An update on the way to the one judged: it succeeds, but on a read-only cursor.
    void Update(SQLSETPOSIROW row, bool readOnly) {
        const SQLRETURN rc = SQLSetPos(stmt_, row, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        EXPECT_EQ(rc, readOnly ? SQL_ERROR : SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    }
    void Refresh(SQLSETPOSIROW row) {
        ASSERT_EQ(SQLSetPos(stmt_, row, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
    }
    void RetrieveData(SQLULEN on) {
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_RETRIEVE_DATA, reinterpret_cast<SQLPOINTER>(on), 0));
    }
    std::string Rows() {
        return QueryScalar(other_.dbc(), "select string_agg(a || '/' || b || '/' || n, ',' order by id) from u");
    }
    void Autocommit(SQLULEN on) {
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    SQLSetConnectAttr(session_.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), 0));
    }

    SQLUSMALLINT status_[2] = {};
    SQLSMALLINT shorts_[2] = {};
    SQLCHAR as_[2][16] = {}, bs_[2][16] = {};
    SQLLEN aLengths_[2] = {}, bLengths_[2] = {}, shortLengths_[2] = {};
};

// 7. A value left as the fetch (or a refresh that wrote the buffers) put it there is
//    the server's only where the change compares the row with what the cursor read
//    (values; row versions, which this driver serves as values): under lock it is
//    written, so that a change the connection made meanwhile (or a rollback to a
//    savepoint) is written over as the buffers say.  One left as the application's
//    own update wrote it is written under every concurrency: a trigger may have
//    changed it in that update.  8. A refresh that does not write the buffers leaves nothing they
//    were said to hold: they are written under every concurrency.  9. A cell whose
//    fetch failed is not written unless the application put a value there; the rest
//    of the rowset is.
TEST_P(CursorWrittenValuesIt, EachConcurrencyWritesWhatTheServerIsNotKnownToHold) {
    HangGuard guard(300);
    using O = Outcome;
    static const Fill kFills[] = {
        {"fetch", false, false,
         [](CursorWrittenValuesIt &t, bool) -> SQLSETPOSIROW {
             t.Same("update u set a = 'zzz' where id = 1");
             t.Put(t.bs_, t.bLengths_, 0, "B");
             return 1;
         },
         {O::kRefused, "zzz/b1/1,a2/b2/2"}, {O::kUpdated, "a1/B/1,a2/b2/2"},
         {O::kConflict, "zzz/b1/1,a2/b2/2"}, {O::kConflict, "zzz/b1/1,a2/b2/2"}},
        {"refresh with data", false, false,
         [](CursorWrittenValuesIt &t, bool) -> SQLSETPOSIROW {
             t.Same("update u set a = 'other' where id = 1");
             t.Refresh(1);
             EXPECT_STREQ(reinterpret_cast<char *>(t.as_[0]), "other");
             t.Same("update u set a = 'zzz' where id = 1");
             t.Put(t.bs_, t.bLengths_, 0, "B");
             return 1;
         },
         {O::kRefused, "zzz/b1/1,a2/b2/2"}, {O::kUpdated, "other/B/1,a2/b2/2"},
         {O::kConflict, "zzz/b1/1,a2/b2/2"}, {O::kConflict, "zzz/b1/1,a2/b2/2"}},
        {"refresh without data", false, false,
         [](CursorWrittenValuesIt &t, bool) -> SQLSETPOSIROW {
             t.Same("update u set a = 'other' where id = 1");
             t.RetrieveData(SQL_RD_OFF);
             t.Refresh(1);
             t.RetrieveData(SQL_RD_ON);
             EXPECT_STREQ(reinterpret_cast<char *>(t.as_[0]), "a1");
             t.Put(t.bs_, t.bLengths_, 0, "B");
             return 1;
         },
         {O::kRefused, "other/b1/1,a2/b2/2"}, {O::kUpdated, "a1/B/1,a2/b2/2"},
         {O::kUpdated, "a1/B/1,a2/b2/2"}, {O::kUpdated, "a1/B/1,a2/b2/2"}},
        {"failed conversion", true, false,
         [](CursorWrittenValuesIt &t, bool) -> SQLSETPOSIROW {
             t.Put(t.bs_, t.bLengths_, 0, "B");
             return 0;
         },
         {O::kRefused, "a1/b1/1,a2/b2/100000"}, {O::kUpdated, "a1/B/1,a2/b2/100000"},
         {O::kUpdated, "a1/B/1,a2/b2/100000"}, {O::kUpdated, "a1/B/1,a2/b2/100000"}},
        {"failed conversion, then the application's value", true, false,
         [](CursorWrittenValuesIt &t, bool) -> SQLSETPOSIROW {
             t.shorts_[1] = 7;
             t.Put(t.bs_, t.bLengths_, 0, "B");
             return 0;
         },
         {O::kRefused, "a1/b1/1,a2/b2/100000"}, {O::kUpdated, "a1/B/1,a2/b2/7"},
         {O::kUpdated, "a1/B/1,a2/b2/7"}, {O::kUpdated, "a1/B/1,a2/b2/7"}},
        {"failed conversion, after an update of the rowset", true, false,
         [](CursorWrittenValuesIt &t, bool readOnly) -> SQLSETPOSIROW {
             t.Put(t.bs_, t.bLengths_, 0, "B");
             t.Update(0, readOnly);
             t.Put(t.bs_, t.bLengths_, 1, "C");
             return 0;
         },
         {O::kRefused, "a1/b1/1,a2/b2/100000"}, {O::kUpdated, "a1/B/1,a2/C/100000"},
         {O::kUpdated, "a1/B/1,a2/C/100000"}, {O::kUpdated, "a1/B/1,a2/C/100000"}},
        {"the application's own write", false, false,
         [](CursorWrittenValuesIt &t, bool readOnly) -> SQLSETPOSIROW {
             t.Put(t.as_, t.aLengths_, 0, "NEW");
             t.Update(1, readOnly);
             t.Same("update u set a = 'zzz' where id = 1");
             t.Put(t.bs_, t.bLengths_, 0, "B");
             return 1;
         },
         {O::kRefused, "zzz/b1/1,a2/b2/2"}, {O::kUpdated, "NEW/B/1,a2/b2/2"},
         {O::kConflict, "zzz/b1/1,a2/b2/2"}, {O::kConflict, "zzz/b1/1,a2/b2/2"}},
        {"the application's own write, then the fetch's value again", false, false,
         [](CursorWrittenValuesIt &t, bool readOnly) -> SQLSETPOSIROW {
             t.Put(t.as_, t.aLengths_, 0, "NEW");
             t.Update(1, readOnly);
             t.Put(t.as_, t.aLengths_, 0, "a1");
             t.Put(t.bs_, t.bLengths_, 0, "B");
             return 1;
         },
         {O::kRefused, "a1/b1/1,a2/b2/2"}, {O::kUpdated, "a1/B/1,a2/b2/2"},
         {O::kUpdated, "a1/B/1,a2/b2/2"}, {O::kUpdated, "a1/B/1,a2/b2/2"}},
        {"the application's own write, changed by a trigger", false, false,
         [](CursorWrittenValuesIt &t, bool readOnly) -> SQLSETPOSIROW {
             t.Same("create or replace function u_trig() returns trigger language plpgsql as "
                    "'begin if new.b = ''B'' then new.a := ''trig''; end if; return new; end'");
             t.Same("create trigger u_trig before update on u for each row execute function u_trig()");
             t.Put(t.as_, t.aLengths_, 0, "NEW");
             t.Put(t.bs_, t.bLengths_, 0, "B");
             t.Update(1, readOnly);
             t.Put(t.bs_, t.bLengths_, 0, "C");
             return 1;
         },
         {O::kRefused, "a1/b1/1,a2/b2/2"}, {O::kUpdated, "NEW/C/1,a2/b2/2"},
         {O::kUpdated, "NEW/C/1,a2/b2/2"}, {O::kUpdated, "NEW/C/1,a2/b2/2"}},
        {"the application's own write, undone by a rollback to a savepoint", false, true,
         [](CursorWrittenValuesIt &t, bool readOnly) -> SQLSETPOSIROW {
             t.Same("savepoint s");
             t.Put(t.as_, t.aLengths_, 0, "NEW");
             t.Update(1, readOnly);
             t.Same("rollback to savepoint s");
             t.Put(t.bs_, t.bLengths_, 0, "B");
             return 1;
         },
         {O::kRefused, "a1/b1/1,a2/b2/2"}, {O::kUpdated, "NEW/B/1,a2/b2/2"},
         {O::kConflict, "a1/b1/1,a2/b2/2"}, {O::kConflict, "a1/b1/1,a2/b2/2"}},
    };
    struct Mode {
        const char *name;
        SQLULEN concurrency;
        Expected Fill::*expected;
    };
    static const Mode kModes[] = {{"read-only", SQL_CONCUR_READ_ONLY, &Fill::readOnly},
                                  {"lock", SQL_CONCUR_LOCK, &Fill::lock},
                                  {"values", SQL_CONCUR_VALUES, &Fill::values},
                                  {"row versions", SQL_CONCUR_ROWVER, &Fill::rowVersions}};
    for (const SQLULEN type : {SQLULEN{SQL_CURSOR_KEYSET_DRIVEN}, SQLULEN{SQL_CURSOR_DYNAMIC}}) {
        for (const Fill &f : kFills) {
            for (const Mode &m : kModes) {
                SCOPED_TRACE(std::string(type == SQL_CURSOR_DYNAMIC ? "dynamic" : "keyset") + ", " + m.name +
                             ", " + f.name);
                const Expected &e = f.*m.expected;
                const bool readOnly = m.concurrency == SQL_CONCUR_READ_ONLY;
                if (f.manual) {
                    ASSERT_NO_FATAL_FAILURE(Autocommit(SQL_AUTOCOMMIT_OFF));
                }
                ASSERT_NO_FATAL_FAILURE(OpenU(type, m.concurrency, f.bigN));
                const SQLSETPOSIROW row = f.steps(*this, readOnly);
                const SQLRETURN rc = SQLSetPos(stmt_, row, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
                const std::string diag = DiagText(SQL_HANDLE_STMT, stmt_);
                const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
                if (f.manual) {
                    EXPECT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLEndTran(SQL_HANDLE_DBC, session_.dbc(), SQL_COMMIT));
                    ASSERT_NO_FATAL_FAILURE(Autocommit(SQL_AUTOCOMMIT_ON));
                }
                switch (e.outcome) {
                    case Outcome::kRefused:
                        EXPECT_EQ(rc, SQL_ERROR) << diag;
                        break;
                    case Outcome::kUpdated:
                        EXPECT_EQ(rc, SQL_SUCCESS) << diag;
                        for (SQLSETPOSIROW r = row != 0 ? row : 1; r <= (row != 0 ? row : 2); ++r) {
                            EXPECT_EQ(status_[r - 1], SQL_ROW_UPDATED) << "row " << r;
                        }
                        break;
                    case Outcome::kConflict:
                        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << diag;
                        EXPECT_TRUE(!records.empty() && records[0].state == "01001") << diag;
                        EXPECT_EQ(status_[row - 1], SQL_ROW_ERROR);
                        break;
                }
                EXPECT_EQ(Rows(), e.rows);
                SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
                stmt_ = SQL_NULL_HSTMT;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CursorWrittenValuesIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Drivers, CursorUnchangedValuesIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
