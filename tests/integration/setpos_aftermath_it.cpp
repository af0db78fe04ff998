// What a change through a cursor leaves behind for the calls after it, through unixODBC
// with each deliverable:
//  1. a fetch gives every row the status it has now, and the next operation acts on
//     that: rows that failed an operation (a check, a foreign key, a row another
//     connection changed) and were fetched again change with the next operation, over
//     the rowset as by row, on every cursor type that changes rows, whether the rowset
//     is fetched again by SQL_FETCH_RELATIVE 0 or by its absolute position, or its
//     rows are read again by SQL_REFRESH;
//  2. SQLRowCount after SQLSetPos or SQLBulkOperations reports the rows that call
//     changed: 0 after a call refused before any row ran, or whose rows all failed;
//     the rows changed when some failed.  Neither the previous operation's count nor
//     the fetch's answer survives a refused call.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

constexpr SQLULEN kRows = 5;

struct CursorKind {
    const char *name;
    SQLULEN type, concurrency, keyset;
    bool bookmarks;  // takes the operations by bookmark
    bool sees;       // sees the changes of other connections (their rows conflict once)
};
constexpr CursorKind kKeysetLock{"keyset/lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0, true,
                                 false};
constexpr CursorKind kKeysetValues{"keyset/values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 0,
                                   true, true};
constexpr CursorKind kMixedValues{"mixed/values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 8,
                                  false, true};
constexpr CursorKind kStaticValues{"static/values", SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 0, true,
                                   false};
constexpr CursorKind kStaticLock{"static/lock", SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, 0, true, false};
constexpr CursorKind kDynamicLock{"dynamic/lock", SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, 0, false,
                                  false};
constexpr CursorKind kChangingCursors[] = {kKeysetLock, kKeysetValues, kMixedValues,
                                           kStaticValues, kStaticLock, kDynamicLock};

constexpr SQLUSMALLINT U = SQL_ROW_UPDATED, D = SQL_ROW_DELETED, E = SQL_ROW_ERROR;

class SetPosAftermathIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        for (DmSession *session : {&app_, &other_})
            ASSERT_ODBC(SQL_HANDLE_DBC, session->dbc(), session->ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("qv_aftermath_") + GetParam().name + "_" + std::to_string(getpid());
        child_ = table_ + "_child";
        Other("set lock_timeout = '10s'");
    }
    void TearDown() override {
        Close();
        if (TestServerOrNull() != nullptr && other_.dbc() != SQL_NULL_HDBC)
            Other("drop table if exists " + child_ + ", " + table_);
    }

    void Other(const std::string &sql) { ExecuteOn(other_.dbc(), sql); }
    // "id:name" of the table's rows with ids up to 5, in id order.
    std::string FirstRows() {
        return QueryScalar(app_.dbc(), "select coalesce(string_agg(id || ':' || name, ',' order "
                                       "by id), '') from " + table_ + " where id <= 5");
    }

    // Ten rows: id 1..10 (the key), name 'n<id>', v = id below 1000; and a child
    // table whose rows hold parent rows.
    void MakeTable() {
        Other("drop table if exists " + child_ + ", " + table_);
        Other("create table " + table_ + " (id int primary key, name text, v int check (v < 1000))");
        Other("insert into " + table_ + " select g, 'n' || g, g from generate_series(1, 10) g");
        Other("create table " + child_ + " (id int references " + table_ + ")");
    }

    // The cursor over the rows in id order, rowset kRows, id, name and v bound
    // column-wise (bookmarks too where the cursor takes them); the first rowset fetched.
    void Open(const CursorKind &c) {
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
            app_.dbc(), {c.type, c.concurrency, c.keyset, kRows, status_, &fetched_}, &stmt_));
        SQLHSTMT h = stmt_;
        if (c.bookmarks) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h,
                        SQLSetStmtAttr(h, SQL_ATTR_USE_BOOKMARKS,
                                       reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0));
        }
        std::string sql = "select id, name, v from " + table_ + " order by id";
        ASSERT_EQ(SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, h);
        if (c.bookmarks) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h,
                        SQLBindCol(h, 0, SQL_C_VARBOOKMARK, bookmarks_, sizeof bookmarks_[0],
                                   bookmarkLens_));
        }
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ids_, 0, idLens_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLBindCol(h, 2, SQL_C_CHAR, names_, sizeof names_[0], nameLens_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 3, SQL_C_SLONG, vs_, 0, vLens_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetchScroll(h, SQL_FETCH_FIRST, 0));
        ASSERT_EQ(fetched_, kRows);
    }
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
    void PutAll(const std::string &name, SQLINTEGER v) {
        for (size_t i = 0; i < kRows; ++i) Put(i, name, v);
    }

    std::string FirstState() const {
        const std::vector<DiagRecord> r = DiagRecords(SQL_HANDLE_STMT, stmt_);
        return r.empty() ? "" : r[0].state;
    }
    std::vector<SQLUSMALLINT> Statuses() const { return {status_, status_ + kRows}; }
    SQLLEN RowCount() const {
        SQLLEN n = -9;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLRowCount(stmt_, &n));
        return n;
    }

    DmSession app_, other_;
    std::string table_, child_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    SQLUSMALLINT status_[kRows] = {};
    SQLULEN fetched_ = 0;
    SQLLEN bookmarks_[kRows] = {}, bookmarkLens_[kRows] = {};
    SQLINTEGER ids_[kRows] = {}, vs_[kRows] = {};
    SQLCHAR names_[kRows][16] = {};
    SQLLEN idLens_[kRows] = {}, nameLens_[kRows] = {}, vLens_[kRows] = {};
};

// 1. Rows that failed, fetched again, change with the next operation.
TEST_P(SetPosAftermathIt, RowsFetchedAgainChangeWithTheNextOperation) {
    HangGuard guard(300);
    // Why the first operation's rows fail, and how the cause is then removed.
    enum class Cause { kCheck, kChild, kChangedElsewhere };
    const struct {
        const char *name;
        SQLUSMALLINT op;
        SQLSETPOSIROW row;  // 0: every row of the rowset
        Cause cause;
    } kCases[] = {
        {"update of every row, one refused by a check", SQL_UPDATE, 0, Cause::kCheck},
        {"update of a row refused by a check", SQL_UPDATE, 3, Cause::kCheck},
        {"delete of every row, each held by a child row", SQL_DELETE, 0, Cause::kChild},
        {"delete of a row held by a child row", SQL_DELETE, 3, Cause::kChild},
        {"update of every row, one changed elsewhere", SQL_UPDATE, 0, Cause::kChangedElsewhere},
    };
    const struct {
        const char *name;
        SQLSMALLINT orientation;  // 0: SQLSetPos(0, SQL_REFRESH) reads the rows again
        SQLLEN offset;
    } kRefetches[] = {{"relative 0", SQL_FETCH_RELATIVE, 0},
                      {"absolute 1", SQL_FETCH_ABSOLUTE, 1},
                      {"a refresh", 0, 0}};
    for (const CursorKind &c : kChangingCursors) {
        for (const auto &k : kCases) {
            if (k.cause == Cause::kChangedElsewhere && !c.sees) continue;
            for (const auto &refetch : kRefetches) {
                SCOPED_TRACE(std::string(c.name) + ": " + k.name + ", fetched by " + refetch.name);
                MakeTable();
                if (k.cause == Cause::kChild)
                    Other("insert into " + child_ + " select generate_series(1, 5)");
                ASSERT_NO_FATAL_FAILURE(Open(c));
                if (k.cause == Cause::kChangedElsewhere)
                    Other("update " + table_ + " set name = 'theirs' where id = 2");
                PutAll("first", 1);
                if (k.cause == Cause::kCheck) vs_[2] = 5000;
                const SQLRETURN first = SQLSetPos(stmt_, k.row, k.op, SQL_LOCK_NO_CHANGE);
                if (k.row == 0) {
                    EXPECT_EQ(first, SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_STMT, stmt_);
                    EXPECT_EQ(status_[k.cause == Cause::kChangedElsewhere ? 1 : 2], E);
                } else {
                    EXPECT_EQ(first, SQL_ERROR) << DiagText(SQL_HANDLE_STMT, stmt_);
                }

                if (k.cause == Cause::kChild) Other("delete from " + child_);
                if (refetch.orientation == 0) {
                    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                                SQLSetPos(stmt_, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE));
                } else {
                    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                                SQLFetchScroll(stmt_, refetch.orientation, refetch.offset));
                    ASSERT_EQ(fetched_, kRows);
                }
                for (SQLUSMALLINT s : Statuses())
                    EXPECT_TRUE(s == SQL_ROW_SUCCESS || s == SQL_ROW_UPDATED) << s;

                PutAll("next", 2);
                const SQLRETURN next = SQLSetPos(stmt_, k.row, k.op, SQL_LOCK_NO_CHANGE);
                EXPECT_EQ(next, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
                const SQLUSMALLINT done = k.op == SQL_UPDATE ? U : D;
                if (k.row == 0) {
                    EXPECT_EQ(Statuses(), std::vector<SQLUSMALLINT>(kRows, done));
                    if (k.op == SQL_UPDATE) {
                        EXPECT_EQ(FirstRows(), "1:next,2:next,3:next,4:next,5:next");
                    } else {
                        EXPECT_EQ(FirstRows(), "");
                    }
                } else {
                    EXPECT_EQ(status_[k.row - 1], done);
                    EXPECT_EQ(FirstRows(), k.op == SQL_UPDATE ? "1:n1,2:n2,3:next,4:n4,5:n5"
                                                              : "1:n1,2:n2,4:n4,5:n5");
                }
                Close();
            }
        }
    }
}

// 2. SQLRowCount reports the rows the last SQLSetPos or SQLBulkOperations changed.
TEST_P(SetPosAftermathIt, RowCountIsTheRowsTheCallChanged) {
    HangGuard guard(300);
    struct Case {
        const char *name;
        bool byBookmark;                      // needs a cursor that takes bookmarks
        std::function<SQLRETURN()> call;      // the operation, its set-up included
        SQLRETURN rc;
        const char *state;                    // its first record's SQLSTATE, "" for none
        SQLLEN rows;                          // what SQLRowCount reports after it
    };
    const std::vector<Case> kCases = {
        {"a row beyond the rowset", false,
         [&] { return SQLSetPos(stmt_, kRows + 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE); },
         SQL_ERROR, "HY107", 0},
        {"a row the cursor deleted", false,
         [&] {
             EXPECT_EQ(SQLSetPos(stmt_, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
             EXPECT_EQ(RowCount(), 1);
             return SQLSetPos(stmt_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
         },
         SQL_ERROR, "HY109", 0},
        {"a lock type the driver does not take", false,
         [&] { return SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_EXCLUSIVE); }, SQL_ERROR, "HYC00",
         0},
        {"no bound column", false,
         [&] {
             EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFreeStmt(stmt_, SQL_UNBIND));
             return SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
         },
         SQL_ERROR, "21S02", 0},
        {"a value the server refuses", false,
         [&] {
             vs_[2] = 5000;
             return SQLSetPos(stmt_, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
         },
         SQL_ERROR, "HY000", 0},
        {"a delete a child row refuses", false,
         [&] {
             Other("insert into " + child_ + " values (4)");
             return SQLSetPos(stmt_, 4, SQL_DELETE, SQL_LOCK_NO_CHANGE);
         },
         SQL_ERROR, "HY000", 0},
        {"an add of a key the table holds", false,
         [&] {
             ids_[0] = 1;
             idLens_[0] = 0;
             return SQLSetPos(stmt_, 1, SQL_ADD, SQL_LOCK_NO_CHANGE);
         },
         SQL_ERROR, "HY000", 0},
        {"every row of the rowset refused", false,
         [&] {
             for (size_t i = 0; i < kRows; ++i) vs_[i] = 5000;
             return SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
         },
         SQL_SUCCESS_WITH_INFO, "01S01", 0},
        {"one row of the rowset refused", false,
         [&] {
             vs_[2] = 5000;
             return SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
         },
         SQL_SUCCESS_WITH_INFO, "01S01", 4},
        {"a bookmark outside the rowset", true,
         [&] {
             bookmarks_[3] = 99;
             return SQLBulkOperations(stmt_, SQL_UPDATE_BY_BOOKMARK);
         },
         SQL_ERROR, "IM925", 0},
        {"a second delete by bookmark without a fetch", true,
         [&] {
             EXPECT_EQ(SQLBulkOperations(stmt_, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS);
             EXPECT_EQ(RowCount(), static_cast<SQLLEN>(kRows));
             return SQLBulkOperations(stmt_, SQL_DELETE_BY_BOOKMARK);
         },
         SQL_ERROR, "IM925", 0},
        {"one row of a bulk update refused", true,
         [&] {
             vs_[1] = 5000;
             return SQLBulkOperations(stmt_, SQL_UPDATE_BY_BOOKMARK);
         },
         SQL_SUCCESS_WITH_INFO, "01S01", 4},
        {"every row of a bulk add refused", true,
         [&] {
             for (size_t i = 0; i < kRows; ++i) {
                 ids_[i] = static_cast<SQLINTEGER>(i + 1);
                 idLens_[i] = 0;
             }
             return SQLBulkOperations(stmt_, SQL_ADD);
         },
         SQL_SUCCESS_WITH_INFO, "01S01", 0},
    };
    for (const CursorKind &c : {kKeysetValues, kStaticValues, kMixedValues}) {
        for (const Case &k : kCases) {
            if (k.byBookmark && !c.bookmarks) continue;
            // The count a refused call must not leave standing: the fetch's, or that of
            // an operation that changed rows.
            for (bool afterChange : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ": " + k.name +
                             (afterChange ? ", after a change" : ", after a fetch"));
                MakeTable();
                ASSERT_NO_FATAL_FAILURE(Open(c));
                PutAll("upd", 1);
                if (afterChange) {
                    ASSERT_EQ(SQLSetPos(stmt_, 5, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                        << DiagText(SQL_HANDLE_STMT, stmt_);
                    ASSERT_EQ(RowCount(), 1);
                }
                const SQLRETURN rc = k.call();
                EXPECT_EQ(rc, k.rc) << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_EQ(FirstState(), k.state) << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_EQ(RowCount(), k.rows);
                Close();
                Other("delete from " + child_);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, SetPosAftermathIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
