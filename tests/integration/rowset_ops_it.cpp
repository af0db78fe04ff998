// Row operations on the rowset as it was fetched, through unixODBC with each
// deliverable, on every cursor type that changes rows, seen from a second connection:
//  1. a row SQLSetPos names is worked on whatever the row-operation array says of it
//     (ODBC applies that array to row 0 only), and row 0 passes over the rows it marks;
//  2. after SQL_ATTR_ROW_ARRAY_SIZE was cut, SQLSetPos positions on, refreshes and
//     changes the rows fetched, and the operations by bookmark take the bookmarks of
//     every row fetched; the new size takes effect at the next fetch;
//  3. SQLCancel of the data-at-execution exchange of SQLSetPos or SQLBulkOperations
//     sends nothing and leaves the cursor where it was; SQLFreeStmt(SQL_CLOSE) closes it;
//  4. an add leaves no bookmark of a fetched row in the bound bookmark column: no
//     cursor has bookmarks for the rows it adds;
//  5. a fetch writes every bound column, one whose length an update left at
//     SQL_COLUMN_IGNORE included.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

constexpr SQLULEN kRows = 5;

struct CursorCase {
    const char *name;
    SQLULEN type, concurrency, keyset;
    bool bookmarks;  // keyset-driven and static cursors have them
};
constexpr CursorCase kCursors[] = {
    {"keyset/lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0, true},
    {"keyset/values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 0, true},
    {"mixed", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 8, false},
    {"static", SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 0, true},
    {"dynamic", SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, 0, false},
};

class RowsetOpsIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, other_.dbc(), other_.ConnectAsTestUser(GetParam().dsn));
        ASSERT_ODBC(SQL_HANDLE_DBC, cursor_.dbc(), cursor_.ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("qv_rowset_ops_") + GetParam().name;
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (TestServerOrNull() != nullptr && other_.dbc() != SQL_NULL_HDBC)
            Other("drop table if exists " + table_);
    }

    void Other(const std::string &sql) { ExecuteOn(other_.dbc(), sql); }
    std::string Seen(const std::string &sql) { return QueryScalar(other_.dbc(), sql); }
    // Row `id` as the second connection sees it: "name:v".
    std::string RowOf(int id) {
        return Seen("select name || ':' || v from " + table_ + " where id = " + std::to_string(id));
    }
    // Ten rows: id 1..10, name 'n<id>', v = id.
    void MakeTable() {
        Other("drop table if exists " + table_);
        Other("create table " + table_ + " (id int primary key, name text, v int)");
        Other("insert into " + table_ + " select g, 'n' || g, g from generate_series(1, 10) g");
    }

    // A cursor of the case over the rows in id order, rowset kRows, id, name and v (and
    // the bookmark, variable, where the cursor has them) bound column-wise; fetches
    // the first rowset with SQLFetchScroll unless `fetch` is false.
    void Open(const CursorCase &c, SQLULEN bookmarks = SQL_UB_VARIABLE, bool fetch = true) {
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
            cursor_.dbc(), {c.type, c.concurrency, c.keyset, kRows, status_, &fetched_}, &stmt_));
        SQLHSTMT h = stmt_;
        if (c.bookmarks) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h,
                        SQLSetStmtAttr(h, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(bookmarks), 0));
        }
        const std::string sql = "select id, name, v from " + table_ + " order by id";
        std::vector<SQLCHAR> text(sql.begin(), sql.end());
        text.push_back(0);
        const SQLRETURN rc = SQLExecDirect(h, text.data(), SQL_NTS);
        ASSERT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);  // served as asked
        if (c.bookmarks) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h,
                        SQLBindCol(h, 0, bookmarks == SQL_UB_VARIABLE ? SQL_C_VARBOOKMARK : SQL_C_BOOKMARK,
                                   bookmarks_, sizeof bookmarks_[0], bookmarkLens_));
        }
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ids_, 0, idLens_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, names_, sizeof names_[0], nameLens_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 3, SQL_C_SLONG, vs_, 0, vLens_));
        if (fetch) {
            ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST, kRows));
        }
    }
    void Fetch(SQLSMALLINT orientation, SQLULEN rows) {
        for (SQLLEN &len : idLens_) len = 0;  // the ids are fetched again
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, orientation, 0));
        ASSERT_EQ(fetched_, rows);
    }
    void SetArraySize(SQLULEN rows) {
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0));
    }
    // Row i's buffers: the name and v; the id left out of the statement.
    void Put(size_t i, const std::string &name, SQLINTEGER v) {
        std::strcpy(reinterpret_cast<char *>(names_[i]), name.c_str());
        nameLens_[i] = SQL_NTS;
        vs_[i] = v;
        vLens_[i] = 0;
        idLens_[i] = SQL_COLUMN_IGNORE;
    }
    std::string Name(size_t i) const { return reinterpret_cast<const char *>(names_[i]); }
    std::string FirstState() const {
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
        return records.empty() ? "" : records[0].state;
    }
    SQLLEN RowCount() {
        SQLLEN n = -7;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLRowCount(stmt_, &n));
        return n;
    }

    DmSession other_, cursor_;
    std::string table_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    SQLUSMALLINT status_[kRows] = {};
    SQLULEN fetched_ = 0;
    SQLLEN bookmarks_[kRows] = {}, bookmarkLens_[kRows] = {};
    SQLINTEGER ids_[kRows] = {}, vs_[kRows] = {};
    SQLCHAR names_[kRows][16] = {};
    SQLLEN idLens_[kRows] = {}, nameLens_[kRows] = {}, vLens_[kRows] = {};
};

// 1. Row 2 marked SQL_ROW_IGNORE: SQLSetPos(2, ...) updates, refreshes and deletes it
//    all the same, one row each; over every row the marked rows are passed over, their
//    status entries left alone.
TEST_P(RowsetOpsIt, ANamedRowIsWorkedOnWhateverTheRowOperationArraySays) {
    HangGuard guard(120);
    for (const CursorCase &c : kCursors) {
        SCOPED_TRACE(c.name);
        MakeTable();
        ASSERT_NO_FATAL_FAILURE(Open(c));
        SQLUSMALLINT operations[kRows] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED,
                                          SQL_ROW_PROCEED, SQL_ROW_PROCEED};
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_OPERATION_PTR, operations, 0));

        Put(1, "named", 20);
        status_[1] = 77;
        ASSERT_EQ(SQLSetPos(stmt_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(RowCount(), 1);
        EXPECT_EQ(RowOf(2), "named:20");
        EXPECT_EQ(status_[1], SQL_ROW_UPDATED);

        std::strcpy(reinterpret_cast<char *>(names_[1]), "xx");
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE));
        EXPECT_EQ(Name(1), "named");

        ASSERT_EQ(SQLSetPos(stmt_, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(RowCount(), 1);
        EXPECT_EQ(Seen("select count(*) from " + table_ + " where id = 2"), "0");
        EXPECT_EQ(status_[1], SQL_ROW_DELETED);

        // Every row: rows 2 (deleted) and 3 are marked and passed over.
        operations[2] = SQL_ROW_IGNORE;
        for (size_t i = 0; i < kRows; ++i) {
            Put(i, "all", 5);
            status_[i] = 77;
        }
        ASSERT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(RowCount(), 3);
        EXPECT_EQ(Seen("select string_agg(id || ':' || name, ',' order by id) from " + table_ +
                       " where id <= 5"),
                  "1:all,3:n3,4:all,5:all");
        const SQLUSMALLINT expected[kRows] = {SQL_ROW_UPDATED, 77, 77, SQL_ROW_UPDATED, SQL_ROW_UPDATED};
        for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], expected[i]) << i;
    }
}

// 2. Five rows fetched, the array size cut to 2 (once, or 3 and then 2): SQLSetPos
//    positions on row 4 (SQLGetData reads it, bookmark included), refreshes row 5 and
//    every row, and updates all five; a row past them is out of range.  The next fetch
//    takes 2 rows from row 6.  Fetched by SQLExtendedFetch, its status array gets the
//    statuses of all five.
TEST_P(RowsetOpsIt, SetPosWorksOnTheRowsetFetchedAfterTheSizeWasCut) {
    HangGuard guard(180);
    for (const CursorCase &c : kCursors) {
        for (bool extended : {false, true}) {
            // SQLExtendedFetch scrolls keyset-driven and static cursors.
            if (extended && !c.bookmarks) continue;
            SCOPED_TRACE(std::string(c.name) + (extended ? " SQLExtendedFetch" : ""));
            MakeTable();
            ASSERT_NO_FATAL_FAILURE(Open(c, SQL_UB_VARIABLE, !extended));
            SQLUSMALLINT extendedStatus[kRows] = {};
            SQLULEN extendedRows = 0;
            if (extended) {
                ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                            SQLExtendedFetch(stmt_, SQL_FETCH_FIRST, 0, &extendedRows, extendedStatus));
                ASSERT_EQ(extendedRows, kRows);
            }
            ASSERT_NO_FATAL_FAILURE(SetArraySize(3));
            ASSERT_NO_FATAL_FAILURE(SetArraySize(2));

            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 4, SQL_POSITION, SQL_LOCK_NO_CHANGE));
            SQLINTEGER n = 0;
            SQLLEN len = 0;
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 1, SQL_C_SLONG, &n, 0, &len));
            EXPECT_EQ(n, 4);
            if (c.bookmarks) {
                SQLLEN bookmark = 0;
                ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                            SQLGetData(stmt_, 0, SQL_C_VARBOOKMARK, &bookmark, sizeof bookmark, &len));
                EXPECT_EQ(bookmark, bookmarks_[3]);
            }
            EXPECT_EQ(SQLSetPos(stmt_, 6, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
            EXPECT_EQ(FirstState(), "HY107");

            std::strcpy(reinterpret_cast<char *>(names_[4]), "xx");
            status_[4] = 77;
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 5, SQL_REFRESH, SQL_LOCK_NO_CHANGE));
            EXPECT_EQ(Name(4), "n5");
            for (size_t i = 0; i < kRows; ++i) {
                std::strcpy(reinterpret_cast<char *>(names_[i]), "xx");
                status_[i] = extendedStatus[i] = 77;
            }
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE));
            SQLUSMALLINT *statuses = extended ? extendedStatus : status_;
            for (size_t i = 0; i < kRows; ++i) {
                EXPECT_EQ(Name(i), "n" + std::to_string(i + 1)) << i;
                EXPECT_EQ(statuses[i], SQL_ROW_SUCCESS) << i;
            }

            for (size_t i = 0; i < kRows; ++i) Put(i, "cut" + std::to_string(i + 1), 40);
            ASSERT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(RowCount(), 5);
            EXPECT_EQ(Seen("select count(*) from " + table_ + " where name = 'cut' || id and v = 40"), "5");
            for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(statuses[i], SQL_ROW_UPDATED) << i;

            // The new size at the next fetch, after the five rows fetched.
            if (extended) {
                for (SQLLEN &len : idLens_) len = 0;
                ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                            SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &extendedRows, extendedStatus));
                ASSERT_EQ(extendedRows, 2u);
            } else {
                ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_NEXT, 2));
            }
            EXPECT_EQ(ids_[0], 6);
            EXPECT_EQ(ids_[1], 7);
            EXPECT_EQ(SQLSetPos(stmt_, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
            EXPECT_EQ(FirstState(), "HY107");
        }
    }
}

// 3. With the array size cut to 2, the operations by bookmark take the bookmarks of
//    fetched rows 3 and 5 (beyond the new size): fetched, updated or deleted, those
//    rows and no other.
TEST_P(RowsetOpsIt, BookmarksOfTheRowsetFetchedAfterTheSizeWasCut) {
    HangGuard guard(120);
    for (const CursorCase &c : kCursors) {
        if (!c.bookmarks) continue;
        for (SQLUSMALLINT op : {SQL_FETCH_BY_BOOKMARK, SQL_UPDATE_BY_BOOKMARK, SQL_DELETE_BY_BOOKMARK}) {
            SCOPED_TRACE(std::string(c.name) + " operation " + std::to_string(op));
            MakeTable();
            ASSERT_NO_FATAL_FAILURE(Open(c));
            ASSERT_NO_FATAL_FAILURE(SetArraySize(2));
            bookmarks_[0] = bookmarks_[2];
            bookmarks_[1] = bookmarks_[4];
            if (op == SQL_UPDATE_BY_BOOKMARK) {
                Put(0, "bk3", 33);
                Put(1, "bk5", 55);
            }
            ASSERT_EQ(SQLBulkOperations(stmt_, op), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            switch (op) {
                case SQL_FETCH_BY_BOOKMARK:
                    EXPECT_EQ(ids_[0], 3);
                    EXPECT_EQ(ids_[1], 5);
                    EXPECT_EQ(Name(1), "n5");
                    break;
                case SQL_UPDATE_BY_BOOKMARK:
                    EXPECT_EQ(Seen("select string_agg(id || ':' || name, ',' order by id) from " + table_ +
                                   " where name <> 'n' || id"),
                              "3:bk3,5:bk5");
                    break;
                default:
                    EXPECT_EQ(Seen("select string_agg(id::text, ',' order by id) from " + table_ +
                                   " where id <= 6"),
                              "1,2,4,6");
                    break;
            }
        }
    }
}

// 4. SQLCancel ends the data-at-execution exchange of SQLSetPos(SQL_UPDATE) (before any
//    value, or once the value is in), of SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK) and
//    of SQLBulkOperations(SQL_ADD): nothing is sent, the rowset stays (the next
//    SQLSetPos changes row 1, the next fetch goes on after it).  SQLFreeStmt(SQL_CLOSE)
//    still closes the cursor.
TEST_P(RowsetOpsIt, CancelOfAnExchangeLeavesTheCursorWhereItWas) {
    HangGuard guard(180);
    enum class Exchange { kSetPos, kSetPosValueIn, kBulkUpdate, kBulkAdd };
    for (const CursorCase &c : kCursors) {
        for (Exchange e : {Exchange::kSetPos, Exchange::kSetPosValueIn, Exchange::kBulkUpdate,
                           Exchange::kBulkAdd}) {
            const bool bulk = e == Exchange::kBulkUpdate || e == Exchange::kBulkAdd;
            if (bulk && !c.bookmarks) continue;  // bulk operations: keyset-driven and static
            SCOPED_TRACE(std::string(c.name) + " exchange " + std::to_string(static_cast<int>(e)));
            MakeTable();
            ASSERT_NO_FATAL_FAILURE(Open(c));
            for (size_t i = 0; i < kRows; ++i) {
                Put(i, "late", 99);
                nameLens_[i] = SQL_DATA_AT_EXEC;
                if (e == Exchange::kBulkAdd) {
                    ids_[i] = static_cast<SQLINTEGER>(101 + i);
                    idLens_[i] = 0;
                }
            }
            SQLRETURN rc = e == Exchange::kBulkUpdate ? SQLBulkOperations(stmt_, SQL_UPDATE_BY_BOOKMARK)
                           : e == Exchange::kBulkAdd  ? SQLBulkOperations(stmt_, SQL_ADD)
                                                      : SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
            ASSERT_EQ(rc, SQL_NEED_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
            if (e == Exchange::kSetPosValueIn) {
                SQLPOINTER token = nullptr;
                ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
                SQLCHAR late[] = "late";
                ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLPutData(stmt_, late, SQL_NTS));
            }
            EXPECT_EQ(SQLCancel(stmt_), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(Seen("select count(*) from " + table_ + " where name = 'late' or id > 10"), "0");

            Put(0, "after", 12);
            ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(RowOf(1), "after:12");
            ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_NEXT, kRows));
            EXPECT_EQ(ids_[0], 6);

            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFreeStmt(stmt_, SQL_CLOSE));
            EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_ERROR);
        }
    }
}

// 5. An add with the bookmark column bound, fixed or variable (SQLBulkOperations over
//    the array, SQLSetPos for one row): each added row's bookmark buffer says it has no
//    bookmark (0, length SQL_NULL_DATA), so none is taken for a fetched row's; the
//    other rows' buffers stay.  A delete by those bookmarks deletes nothing; fetching
//    by one finds no row.
TEST_P(RowsetOpsIt, AnAddedRowHasNoBookmark) {
    HangGuard guard(120);
    for (const CursorCase &c : kCursors) {
        if (!c.bookmarks) continue;
        for (SQLULEN kind : {SQL_UB_VARIABLE, SQL_UB_ON}) {
            SCOPED_TRACE(std::string(c.name) + (kind == SQL_UB_VARIABLE ? " variable" : " fixed"));
            MakeTable();
            ASSERT_NO_FATAL_FAILURE(Open(c, kind));
            const SQLLEN second = bookmarks_[1];
            Put(0, "one", 1);
            ids_[0] = 100;
            idLens_[0] = 0;
            ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(RowOf(100), "one:1");
            EXPECT_EQ(bookmarks_[0], 0);
            EXPECT_EQ(bookmarkLens_[0], SQL_NULL_DATA);
            EXPECT_EQ(bookmarks_[1], second);

            for (size_t i = 0; i < kRows; ++i) {
                Put(i, "bulk", 2);
                ids_[i] = static_cast<SQLINTEGER>(101 + i);
                idLens_[i] = 0;
            }
            ASSERT_EQ(SQLBulkOperations(stmt_, SQL_ADD), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(Seen("select count(*) from " + table_ + " where name = 'bulk'"), "5");
            for (size_t i = 0; i < kRows; ++i) {
                EXPECT_EQ(bookmarks_[i], 0) << i;
                EXPECT_EQ(bookmarkLens_[i], SQL_NULL_DATA) << i;
            }
            EXPECT_EQ(SQLBulkOperations(stmt_, SQL_DELETE_BY_BOOKMARK), SQL_ERROR);
            EXPECT_EQ(FirstState(), kind == SQL_UB_VARIABLE ? "HY111" : "IM925");
            EXPECT_EQ(Seen("select count(*) from " + table_), "16");
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_FETCH_BOOKMARK_PTR, &bookmarks_[2], 0));
            EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_BOOKMARK, 0), SQL_NO_DATA);
        }
    }
}

// 6. A length of SQL_COLUMN_IGNORE, as an update leaves it in the buffers, is an input
//    of the row operations only: the update leaves that column out, and then a refresh,
//    the next fetch (SQLFetchScroll, SQLFetch and SQLExtendedFetch of a forward-only
//    cursor) and a fetch by bookmark write the column's value and length over it.
TEST_P(RowsetOpsIt, FetchesWriteTheColumnsAnUpdateLeftOut) {
    HangGuard guard(120);
    // Row i's id buffers as an update that left the id out leaves them.
    const auto leftOut = [this] {
        for (size_t i = 0; i < kRows; ++i) {
            ids_[i] = -1;
            idLens_[i] = SQL_COLUMN_IGNORE;
        }
    };
    const auto expectIds = [this](SQLINTEGER first) {
        for (size_t i = 0; i < kRows; ++i) {
            EXPECT_EQ(ids_[i], first + static_cast<SQLINTEGER>(i)) << i;
            EXPECT_EQ(idLens_[i], static_cast<SQLLEN>(sizeof(SQLINTEGER))) << i;
        }
    };
    for (const CursorCase &c : kCursors) {
        SCOPED_TRACE(c.name);
        MakeTable();
        ASSERT_NO_FATAL_FAILURE(Open(c));
        Put(0, "upd", 50);
        ids_[0] = -1;
        ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(RowOf(1), "upd:50");
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE));
        EXPECT_EQ(ids_[0], 1);
        EXPECT_EQ(idLens_[0], static_cast<SQLLEN>(sizeof(SQLINTEGER)));
        EXPECT_EQ(Name(0), "upd");

        leftOut();
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0));
        ASSERT_EQ(fetched_, kRows);
        expectIds(6);
        if (!c.bookmarks) continue;
        leftOut();
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBulkOperations(stmt_, SQL_FETCH_BY_BOOKMARK));
        expectIds(6);
    }

    SCOPED_TRACE("forward-only");
    MakeTable();
    for (bool extended : {false, true}) {
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
            cursor_.dbc(), {SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY, 0, kRows, status_, &fetched_}, &stmt_));
        const std::string sql = "select id from " + table_ + " order by id";
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 1, SQL_C_SLONG, ids_, 0, idLens_));
        leftOut();
        SQLULEN rows = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    extended ? SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &rows, status_) : SQLFetch(stmt_));
        expectIds(1);
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, RowsetOpsIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
