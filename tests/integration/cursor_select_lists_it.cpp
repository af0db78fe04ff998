// SQLSetPos(SQL_UPDATE) over select lists that name a table's columns in other ways
// than one by one, through unixODBC with each deliverable, on every cursor that
// changes rows by key:
//  1. a "*" beside other items (before or after them, with a system column, a
//     constant or another label of a column) stands for the table's columns: each
//     result column is described as the column it is (base column, updatable), and
//     an update writes the columns the application changed;
//  2. a column selected twice is written once: an update that changes another column
//     succeeds, one that changes one of its items writes that item's value, one that
//     gives its two items different values is refused with a message that names the
//     column, and nothing of the row is written;
//  3. over a rowset each row is judged by its own items: one row may change one item
//     of a column selected twice and another row the other item, and each row's
//     change is written; items of one row given two different values refuse the
//     whole change, and no row is written.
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
    {"keyset/lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK},
    {"dynamic/values", SQL_CURSOR_DYNAMIC, SQL_CONCUR_VALUES},
    {"static/values", SQL_CURSOR_STATIC, SQL_CONCUR_VALUES},
};

constexpr int kMaxColumns = 8;

// A select list over table t (id int primary key, w text, n int): the result
// columns' base columns ("" for none) and whether each is updatable.
struct ListCase {
    const char *list;
    std::vector<const char *> bases;
    std::vector<bool> updatable;
};
const ListCase kLists[] = {
    {"id, w, n", {"id", "w", "n"}, {true, true, true}},
    {"*, xmin", {"id", "w", "n", "xmin"}, {true, true, true, false}},
    {"xmin, *", {"xmin", "id", "w", "n"}, {false, true, true, true}},
    {"*, 1 as one", {"id", "w", "n", ""}, {true, true, true, false}},
    {"t.*, n + 1 as m", {"id", "w", "n", ""}, {true, true, true, false}},
    {"*, w as w2", {"id", "w", "n", "w"}, {true, true, true, true}},
    {"id, w as ww, w, n", {"id", "w", "w", "n"}, {true, true, true, true}},
    {"n, *, id as k", {"n", "id", "w", "n", "id"}, {true, true, true, true, true}},
};

class CursorSelectListsIt : public OwnSchemaIt {
protected:
    CursorSelectListsIt() : OwnSchemaIt("qv_lists_") {}
    // The table t afresh: rows (1, 'a', 10) and (2, 'b', 20).
    void Fresh() {
        Other("drop table if exists t");
        Other("create table t (id int primary key, w text, n int)");
        Other("insert into t values (1, 'a', 10), (2, 'b', 20)");
    }
    std::string RowOne() { return QueryScalar(other_.dbc(), "select w || '/' || n from t where id = 1"); }

    // Opens `select <list> from t where id = 1` under the cursor, every column bound as
    // text, and fetches the row.
    void Open(const ChangeCursor &c, const std::string &list) {
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(session_.dbc(), {c.type, c.concurrency, 0, 1}, &stmt_));
        std::string sql = "select " + list + " from t where id = 1";
        const SQLRETURN rc = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS);
        ASSERT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLNumResultCols(stmt_, &columns_));
        ASSERT_LE(columns_, kMaxColumns);
        for (SQLUSMALLINT i = 1; i <= columns_; ++i) {
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindCol(stmt_, i, SQL_C_CHAR, values_[i - 1], sizeof values_[0], &lengths_[i - 1]));
        }
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0));
    }
    // Result column i (1-based) gets `text`.
    void Set(int i, const char *text) {
        std::strcpy(reinterpret_cast<char *>(values_[i - 1]), text);
        lengths_[i - 1] = SQL_NTS;
    }
    std::string Base(SQLUSMALLINT i) {
        SQLCHAR name[64] = {};
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLColAttribute(stmt_, i, SQL_DESC_BASE_COLUMN_NAME, name, sizeof name, nullptr, nullptr));
        return reinterpret_cast<char *>(name);
    }
    bool Updatable(SQLUSMALLINT i) {
        SQLLEN v = -1;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLColAttribute(stmt_, i, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &v));
        return v != SQL_ATTR_READONLY;
    }
    // The 1-based result columns whose base column is `base`.
    static std::vector<int> ItemsOf(const ListCase &l, const char *base) {
        std::vector<int> out;
        for (size_t i = 0; i < l.bases.size(); ++i)
            if (std::strcmp(l.bases[i], base) == 0) out.push_back(static_cast<int>(i + 1));
        return out;
    }

    SQLSMALLINT columns_ = 0;
    SQLCHAR values_[kMaxColumns][32] = {};
    SQLLEN lengths_[kMaxColumns] = {};
};

// 1. and 2.
TEST_P(CursorSelectListsIt, EachItemIsTheColumnItIsAndIsWrittenOnce) {
    HangGuard guard(240);
    for (const ChangeCursor &c : kCursors) {
        for (const ListCase &l : kLists) {
            SCOPED_TRACE(std::string(c.name) + ": select " + l.list);
            ASSERT_NO_FATAL_FAILURE(Fresh());
            ASSERT_NO_FATAL_FAILURE(Open(c, l.list));
            ASSERT_EQ(static_cast<size_t>(columns_), l.bases.size());
            for (SQLUSMALLINT i = 1; i <= columns_; ++i) {
                EXPECT_EQ(Base(i), l.bases[i - 1]) << "column " << i;
                EXPECT_EQ(Updatable(i), l.updatable[i - 1]) << "column " << i;
            }
            // Every item of n gets the new value; w is left as fetched.
            for (int i : ItemsOf(l, "n")) Set(i, "99");
            ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(RowOne(), "a/99");
            const std::vector<int> ws = ItemsOf(l, "w");
            if (ws.size() < 2) continue;
            // One item of w changed, the other left as fetched: the changed one writes
            // w.  Two with the same new value write it; with different ones the update
            // is refused, naming w, and n's new value is not written either.
            Set(ws[0], "first");
            ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(RowOne(), "first/99");
            for (int i : ws) Set(i, "same");
            ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(RowOne(), "same/99");
            Set(ws[0], "one");
            Set(ws[1], "other");
            for (int i : ItemsOf(l, "n")) Set(i, "77");
            EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
            const std::string diag = DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_NE(diag.find("\"w\""), std::string::npos) << diag;
            EXPECT_EQ(RowOne(), "same/99");
        }
    }
}

// 3.
TEST_P(CursorSelectListsIt, EachRowOfARowsetIsJudgedByItsOwnItems) {
    HangGuard guard(120);
    for (const ChangeCursor &c : kCursors) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Fresh());
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(session_.dbc(), {c.type, c.concurrency, 0, 2}, &stmt_));
        SQLCHAR sql[] = "select id, w, n, w as w2 from t order by id";
        ASSERT_EQ(SQLExecDirect(stmt_, sql, SQL_NTS), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        SQLCHAR text[4][2][32] = {};
        SQLLEN lengths[4][2] = {};
        for (SQLUSMALLINT i = 1; i <= 4; ++i) {
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindCol(stmt_, i, SQL_C_CHAR, text[i - 1], sizeof text[0][0], lengths[i - 1]));
        }
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0));
        auto set = [&](int column, int row, const char *value) {
            std::strcpy(reinterpret_cast<char *>(text[column - 1][row]), value);
            lengths[column - 1][row] = SQL_NTS;
        };
        const std::string rows = "select string_agg(w || '/' || n, ',' order by id) from t";
        // Row 1 changes w, row 2 changes w2.
        set(2, 0, "one");
        set(4, 1, "second");
        ASSERT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(QueryScalar(other_.dbc(), rows), "one/10,second/20");
        // Row 1 gives w and w2 different values, row 2 changes n: nothing is written.
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0));
        set(2, 0, "x");
        set(4, 0, "y");
        set(3, 1, "21");
        EXPECT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        const std::string diag = DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_NE(diag.find("\"w\""), std::string::npos) << diag;
        EXPECT_EQ(QueryScalar(other_.dbc(), rows), "one/10,second/20");
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CursorSelectListsIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
