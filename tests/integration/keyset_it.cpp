// Keyset-driven, mixed and dynamic cursors through unixODBC with each deliverable,
// rowsets bound row-wise and column-wise, while a second connection changes rows:
//  1. a keyset-driven cursor keeps the rows it had at execute: another connection's
//     update shows at the next fetch, its delete leaves an all-NULL row with status
//     SQL_ROW_DELETED in place (the rows after it keep their places), its insert
//     never appears;
//  2. rows are read by key in pages of as many keys as one statement may carry
//     (200 rows of a two-column key: 127 and 73), and a keyset of more than 5000
//     keys (kept in the private files) is scrolled anywhere; its files go when the
//     cursor is closed;
//  3. a mixed cursor's keyset of SQL_ATTR_KEYSET_SIZE rows moves with the rowset, and
//     a short rowset does not make its row count;
//  4. a dynamic cursor sees another connection's insert at the next fetch in its
//     ORDER BY place, and every orientation agrees with the server's own order,
//     ties and NULLs included;
//  5. a SELECT the driver's analyser does not read is served by a static read-only
//     cursor: SQLPrepare and SQLExecDirect both report 01S02, and every row comes back;
//  6. the column attributes: labels as written, base table and column, key columns;
//  7. offsets beyond 65,535 rows land on their rows;
//  8. a forward-only SELECT given its key columns keeps its column names;
//  9. SQLGetInfo answers what the cursors do;
// 10. a key that another connection makes non-unique while the cursor is open (the
//     key dropped, a second row with the same key inserted) gives its row the status
//     SQL_ROW_ERROR with a record naming the row and the rows its key matches, never
//     another row's values; the other rows keep theirs, a refresh of the row says the
//     same, and the connection is free for the next statement (keyset-driven, mixed
//     and dynamic cursors).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

using Param = std::tuple<Deliverable, bool>;  // deliverable, row-wise binding

constexpr SQLULEN kMaxRowset = 200;

class KeysetIt : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        for (DmSession *session : {&session_, &other_})
            ASSERT_ODBC(SQL_HANDLE_DBC, session->dbc(),
                        session->ConnectAsTestUser(Dsn()));
        table_ = std::string("qv_ks_") + std::get<0>(GetParam()).name +
                 (std::get<1>(GetParam()) ? "_r" : "_c");
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (!table_.empty() && TestServerOrNull() != nullptr) Other("drop table if exists " + table_);
    }

    const char *Dsn() const { return std::get<0>(GetParam()).dsn; }
    bool RowWise() const { return std::get<1>(GetParam()); }

    // Runs sql on the second connection (autocommit), which changes rows under the
    // cursor.
    void Other(const std::string &sql) { ExecuteOn(other_.dbc(), sql); }

    // A table of `rows` rows: id 1..rows, v = id (or as given), name 'n<id>'.
    void MakeTable(int rows, const std::string &columns = "id int primary key, v int, name text",
                   const std::string &values = "g, g, 'n' || g") {
        Other("drop table if exists " + table_);
        Other("create table " + table_ + " (" + columns + ")");
        Other("insert into " + table_ + " select " + values + " from generate_series(1, " +
              std::to_string(rows) + ") g");
    }

    // A statement with the cursor type, concurrency, rowset size and (mixed) keyset
    // size, its two first columns bound as integer and text, row-wise or column-wise.
    void Open(SQLULEN cursorType, SQLULEN rowset, SQLULEN keyset = 0, SQLHDBC dbc = SQL_NULL_HDBC) {
        rowset_ = rowset;
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(dbc != SQL_NULL_HDBC ? dbc : session_.dbc(),
                                                   {cursorType, 0, keyset, rowset, status_, &fetched_},
                                                   &stmt_));
        const SQLULEN bindType = RowWise() ? sizeof(Row) : SQL_BIND_BY_COLUMN;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(bindType), 0));
    }
    // Executes sql on the open statement; the return code.
    SQLRETURN Run(const std::string &sql) {
        std::vector<SQLCHAR> text(sql.begin(), sql.end());
        text.push_back(0);
        return SQLExecDirect(stmt_, text.data(), SQL_NTS);
    }
    void Bind() {
        SQLHSTMT h = stmt_;
        if (RowWise()) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, &rows_[0].n, 0, &rows_[0].nInd));
            ASSERT_ODBC(SQL_HANDLE_STMT, h,
                        SQLBindCol(h, 2, SQL_C_CHAR, rows_[0].text, sizeof rows_[0].text, &rows_[0].textInd));
        } else {
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ns_, 0, nInds_));
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, texts_, sizeof texts_[0], textInds_));
        }
    }

    // One fetch; the return code.  The bound values of rows not fetched are reset.
    SQLRETURN Fetch(SQLSMALLINT orientation, SQLLEN offset = 0) {
        fetched_ = 9999;
        for (SQLUSMALLINT &st : status_) st = 99;
        for (size_t i = 0; i < kMaxRowset; ++i) {
            (RowWise() ? rows_[i].n : ns_[i]) = -1;
            (RowWise() ? rows_[i].nInd : nInds_[i]) = 0;
        }
        return SQLFetchScroll(stmt_, orientation, offset);
    }
    SQLINTEGER Value(size_t i) const { return RowWise() ? rows_[i].n : ns_[i]; }
    SQLLEN Ind(size_t i) const { return RowWise() ? rows_[i].nInd : nInds_[i]; }
    std::string Text(size_t i) const {
        return reinterpret_cast<const char *>(RowWise() ? rows_[i].text : texts_[i]);
    }
    // The first column of the fetched rows; deleted rows as -2.
    std::vector<SQLINTEGER> Values() const {
        std::vector<SQLINTEGER> out;
        for (size_t i = 0; i < fetched_ && i < kMaxRowset; ++i)
            out.push_back(status_[i] == SQL_ROW_DELETED ? -2 : Ind(i) == SQL_NULL_DATA ? -3 : Value(i));
        return out;
    }
    std::vector<std::string> States() const {
        std::vector<std::string> out;
        for (const DiagRecord &r : DiagRecords(SQL_HANDLE_STMT, stmt_)) out.push_back(r.state);
        return out;
    }

    struct Row {
        SQLINTEGER n;
        SQLLEN nInd;
        SQLCHAR text[16];
        SQLLEN textInd;
    };

    DmSession session_, other_;
    std::string table_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    SQLULEN rowset_ = 1;
    SQLUSMALLINT status_[kMaxRowset] = {};
    SQLULEN fetched_ = 0;
    Row rows_[kMaxRowset] = {};
    SQLINTEGER ns_[kMaxRowset] = {};
    SQLLEN nInds_[kMaxRowset] = {}, textInds_[kMaxRowset] = {};
    SQLCHAR texts_[kMaxRowset][16] = {};
};

// The descriptors this process holds open on files of the temporary directory that
// have no name (a cursor's private files).
int UnnamedTempFiles() {
    const char *env = std::getenv("TMPDIR");
    return static_cast<int>(UnnamedFileSizes(env != nullptr && *env != '\0' ? env : "/tmp").size());
}

std::vector<SQLINTEGER> Range(SQLINTEGER from, SQLINTEGER to) {
    std::vector<SQLINTEGER> out;
    for (SQLINTEGER i = from; i <= to; ++i) out.push_back(i);
    return out;
}

// 1.
TEST_P(KeysetIt, KeysetKeepsItsRowsAndSeesChangesInPlace) {
    HangGuard guard(120);
    MakeTable(20);
    Open(SQL_CURSOR_KEYSET_DRIVEN, 10);
    ASSERT_EQ(Run("select id, name from " + table_ + " order by id"), SQL_SUCCESS)
        << DiagText(SQL_HANDLE_STMT, stmt_);
    Bind();
    SQLULEN type = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
    EXPECT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN));
    Other("update " + table_ + " set name = 'changed' where id = 3");
    Other("delete from " + table_ + " where id = 5");
    Other("insert into " + table_ + " values (0, 0, 'new'), (21, 21, 'new')");
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_FIRST));
    ASSERT_EQ(fetched_, 10u);
    std::vector<SQLINTEGER> expect = Range(1, 10);
    expect[4] = -2;
    EXPECT_EQ(Values(), expect);
    EXPECT_EQ(Text(2), "changed");
    EXPECT_EQ(status_[4], SQL_ROW_DELETED);
    EXPECT_EQ(status_[5], SQL_ROW_SUCCESS);
    EXPECT_EQ(Text(5), "n6");
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_NEXT));
    EXPECT_EQ(Values(), Range(11, 20));
    EXPECT_EQ(Fetch(SQL_FETCH_NEXT), SQL_NO_DATA);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_ABSOLUTE, 4));
    expect = Range(4, 13);
    expect[1] = -2;
    EXPECT_EQ(Values(), expect);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_LAST));
    EXPECT_EQ(Values(), Range(11, 20));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_RELATIVE, -7));
    EXPECT_EQ(Values().front(), 4);
    SQLLEN count = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLRowCount(stmt_, &count));
    EXPECT_EQ(count, 20);
}

// 2.
TEST_P(KeysetIt, RowsByKeyInPagesAndLargeKeysets) {
    HangGuard guard(300);
    MakeTable(200, "a int, b int, name text, primary key (a, b)", "g, -g, 'n' || g");
    // A rowset of 200 rows needs the connect key that lifts the rowset size limit.
    const TestServer &srv = *TestServerOrNull();
    DmSession wide;
    ASSERT_ODBC(SQL_HANDLE_DBC, wide.dbc(),
                wide.DriverConnect(AppWidth::kNarrow, std::string("DSN=") + Dsn() + ";UID=" +
                                                          srv.md5User + ";PWD={" + srv.md5Password +
                                                          "};NRSSL=YES"));
    Open(SQL_CURSOR_KEYSET_DRIVEN, 200, 0, wide.dbc());
    ASSERT_EQ(Run("select a, name from " + table_ + " order by a"), SQL_SUCCESS)
        << DiagText(SQL_HANDLE_STMT, stmt_);
    Bind();
    Other("delete from " + table_ + " where a in (1, 127, 128, 200)");
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_NEXT));
    ASSERT_EQ(fetched_, 200u);
    std::vector<SQLINTEGER> expect = Range(1, 200);
    for (int deleted : {1, 127, 128, 200}) expect[deleted - 1] = -2;
    EXPECT_EQ(Values(), expect);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = SQL_NULL_HSTMT;

    MakeTable(6000);
    Open(SQL_CURSOR_KEYSET_DRIVEN, 50);
    ASSERT_EQ(Run("select id, name from " + table_ + " order by v desc"), SQL_SUCCESS);
    Bind();
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_ABSOLUTE, 5501));
    std::vector<SQLINTEGER> down;
    for (SQLINTEGER i = 500; i > 450; --i) down.push_back(i);
    EXPECT_EQ(Values(), down);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_FIRST));
    EXPECT_EQ(Values().front(), 6000);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_LAST));
    EXPECT_EQ(Values().back(), 1);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_ABSOLUTE, 3000));
    EXPECT_EQ(Values().front(), 3001);
}

// 2b. The private files of a keyset of more than 5000 keys go when the cursor is
//     closed (SQLCloseCursor, SQLFreeStmt with SQL_CLOSE), not only when the statement
//     is freed; executed again, the cursor builds its keyset anew.
TEST_P(KeysetIt, KeysetFilesGoWhenTheCursorIsClosed) {
    HangGuard guard(300);
    MakeTable(6000);
    const int before = UnnamedTempFiles();
    Open(SQL_CURSOR_KEYSET_DRIVEN, 10);
    ASSERT_EQ(Run("select id, name from " + table_ + " order by id"), SQL_SUCCESS)
        << DiagText(SQL_HANDLE_STMT, stmt_);
    Bind();
    EXPECT_GT(UnnamedTempFiles(), before);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLCloseCursor(stmt_));
    EXPECT_EQ(UnnamedTempFiles(), before);
    ASSERT_EQ(Run("select id, name from " + table_ + " order by id"), SQL_SUCCESS)
        << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_GT(UnnamedTempFiles(), before);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_ABSOLUTE, 5995));
    EXPECT_EQ(Values(), Range(5995, 6000));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFreeStmt(stmt_, SQL_CLOSE));
    EXPECT_EQ(UnnamedTempFiles(), before);
}

// 3.
TEST_P(KeysetIt, MixedKeysetMovesWithTheRowset) {
    HangGuard guard(120);
    MakeTable(45);
    Open(SQL_CURSOR_KEYSET_DRIVEN, 5, 12);
    ASSERT_EQ(Run("select id, name from " + table_ + " order by id"), SQL_SUCCESS)
        << DiagText(SQL_HANDLE_STMT, stmt_);
    Bind();
    SQLULEN keyset = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_KEYSET_SIZE, &keyset, 0, nullptr));
    EXPECT_EQ(keyset, 12u);
    SQLINTEGER first = 1;
    // Forward through several windows of 12 keys, rowsets of 5.
    for (; first <= 45; first += 5) {
        SCOPED_TRACE(first);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_NEXT));
        std::vector<SQLINTEGER> expect = Range(first, std::min(first + 4, 45));
        if (first == 16) expect[1] = -2;
        EXPECT_EQ(Values(), expect);
        // Changes inside the current window show in place at the next rowset.
        if (first == 11) {
            Other("update " + table_ + " set name = 'changed' where id = 18");
            Other("delete from " + table_ + " where id = 17");
        }
        if (first == 16) {
            EXPECT_EQ(status_[1], SQL_ROW_DELETED);
            EXPECT_EQ(Text(2), "changed");
        }
    }
    EXPECT_EQ(Fetch(SQL_FETCH_NEXT), SQL_NO_DATA);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_PRIOR));
    EXPECT_EQ(Values(), Range(41, 45));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_FIRST));
    EXPECT_EQ(Values(), Range(1, 5));
    // Windows loaded from now on hold the rows that exist: 17 is gone, and RELATIVE
    // counts the rows there are.
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_RELATIVE, 10));
    EXPECT_EQ(Values(), Range(11, 15));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_RELATIVE, 8));
    EXPECT_EQ(Values(), Range(20, 24));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_PRIOR));
    EXPECT_EQ(Values(), (std::vector<SQLINTEGER>{14, 15, 16, 18, 19}));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_RELATIVE, -3));
    EXPECT_EQ(Values(), (std::vector<SQLINTEGER>{11, 12, 13, 14, 15}));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_LAST));
    EXPECT_EQ(Values(), Range(41, 45));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_ABSOLUTE, 30));
    EXPECT_EQ(Values(), Range(31, 35));
}

// 3b. A mixed cursor's short rowset tells nothing of the rows before it: after FIRST,
//     NEXT (two rows) and LAST (four), every row of the rowset is there to position
//     on, and the row count stays unknown.
TEST_P(KeysetIt, MixedCursorTakesNoRowCountFromAShortRowset) {
    HangGuard guard(120);
    MakeTable(6);
    Open(SQL_CURSOR_KEYSET_DRIVEN, 4, 6);
    ASSERT_EQ(Run("select id, name from " + table_ + " order by id"), SQL_SUCCESS)
        << DiagText(SQL_HANDLE_STMT, stmt_);
    Bind();
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_FIRST));
    EXPECT_EQ(Values(), Range(1, 4));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_NEXT));
    EXPECT_EQ(Values(), Range(5, 6));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_LAST));
    EXPECT_EQ(Values(), Range(3, 6));
    SQLLEN count = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLRowCount(stmt_, &count));
    EXPECT_EQ(count, -1);
    for (SQLSETPOSIROW row = 1; row <= 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(SQLSetPos(stmt_, row, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
    }
}

// 4.
TEST_P(KeysetIt, DynamicCursorFollowsTheServersOrder) {
    HangGuard guard(300);
    // v has ties and NULLs: the server orders by v, then by the key.
    MakeTable(40, "id int primary key, v int, name text",
              "g, case when g % 7 = 0 then null else g % 5 end, 'n' || g");
    const std::string query = "select id, name from " + table_ + " order by v";
    auto serverOrder = [&] {
        std::vector<SQLINTEGER> out;
        Open(SQL_CURSOR_STATIC, 1);
        EXPECT_EQ(Run("select id from " + table_ + " order by v, id"), SQL_SUCCESS);
        SQLINTEGER id = 0;
        SQLLEN ind = 0;
        SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, &ind);
        while (SQLFetch(stmt_) == SQL_SUCCESS) out.push_back(id);
        return out;
    };
    std::vector<SQLINTEGER> order = serverOrder();
    ASSERT_EQ(order.size(), 40u);
    auto slice = [&](size_t from, size_t n) {
        std::vector<SQLINTEGER> out;
        for (size_t i = from; i < from + n && i < order.size(); ++i) out.push_back(order[i]);
        return out;
    };
    Open(SQL_CURSOR_DYNAMIC, 6);
    ASSERT_EQ(Run(query), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    Bind();
    const struct {
        SQLSMALLINT orientation;
        SQLLEN offset;
        size_t start;  // 0-based row of the rowset's first row in the server's order
    } kSteps[] = {
        {SQL_FETCH_NEXT, 0, 0},       {SQL_FETCH_NEXT, 0, 6},      {SQL_FETCH_NEXT, 0, 12},
        {SQL_FETCH_PRIOR, 0, 6},      {SQL_FETCH_RELATIVE, 3, 9},  {SQL_FETCH_RELATIVE, -2, 7},
        {SQL_FETCH_RELATIVE, 10, 17}, {SQL_FETCH_RELATIVE, 0, 17}, {SQL_FETCH_LAST, 0, 34},
        {SQL_FETCH_PRIOR, 0, 28},     {SQL_FETCH_ABSOLUTE, 20, 19}, {SQL_FETCH_ABSOLUTE, -8, 32},
        {SQL_FETCH_FIRST, 0, 0},      {SQL_FETCH_RELATIVE, 36, 36}, {SQL_FETCH_RELATIVE, -4, 32},
    };
    for (const auto &step : kSteps) {
        SCOPED_TRACE(::testing::Message() << step.orientation << " " << step.offset);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(step.orientation, step.offset));
        EXPECT_EQ(Values(), slice(step.start, 6));
    }
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_FIRST));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_NEXT));
    // Another connection inserts rows that sort into the next rowset and before the
    // current one: NEXT shows the first, PRIOR the second, each in its place.
    Other("insert into " + table_ + " values (100, 2, 'new'), (101, null, 'new'), (102, 0, 'new')");
    const SQLHSTMT cursor = stmt_;
    stmt_ = SQL_NULL_HSTMT;
    order = serverOrder();
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = cursor;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_NEXT));
    size_t at = 0;
    while (at < order.size() && order[at] != Values().front()) ++at;
    EXPECT_EQ(Values(), slice(at, 6));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_PRIOR));
    EXPECT_EQ(Values(), slice(at - 6, 6));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_LAST));
    EXPECT_EQ(Values(), slice(order.size() - 6, 6));
    EXPECT_EQ(Values().back(), 101);  // NULLs sort last
}

// 5.
TEST_P(KeysetIt, UnreadableSelectsFallBackToStaticAndReturnEveryRow) {
    HangGuard guard(120);
    MakeTable(30);
    const std::string queries[] = {
        "select id, name::character varying from " + table_ + " order by id",
        "with t as (select * from " + table_ + ") select id, name from t order by id",
        "select id, name from " + table_ + " order by id limit 100",
        "select distinct id, name from " + table_ + " order by id",
        "select id, name from (select * from " + table_ + ") x order by id",
        "select count(*) over () * 0 + id, name from " + table_ + " order by 1",
    };
    for (const std::string &q : queries) {
        for (bool prepared : {true, false}) {
            SCOPED_TRACE(q + (prepared ? " (prepared)" : " (direct)"));
            Open(SQL_CURSOR_KEYSET_DRIVEN, 10);
            std::vector<SQLCHAR> text(q.begin(), q.end());
            text.push_back(0);
            SQLRETURN rc = prepared ? SQLPrepare(stmt_, text.data(), SQL_NTS)
                                    : SQLExecDirect(stmt_, text.data(), SQL_NTS);
            ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(States(), std::vector<std::string>{"01S02"});
            if (prepared) {
                ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecute(stmt_));
            }
            SQLULEN type = 0;
            SQLGetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
            EXPECT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
            Bind();
            std::vector<SQLINTEGER> all;
            while (Fetch(SQL_FETCH_NEXT) == SQL_SUCCESS)
                for (SQLINTEGER v : Values()) all.push_back(v);
            EXPECT_EQ(all, Range(1, 30));
        }
    }
}

// 6.
TEST_P(KeysetIt, ColumnAttributesOfAKeysetCursor) {
    HangGuard guard(120);
    MakeTable(3);
    Open(SQL_CURSOR_KEYSET_DRIVEN, 1);
    ASSERT_EQ(Run("select id as ident, name, v + 1 as w from " + table_ + " order by ident"),
              SQL_SUCCESS)
        << DiagText(SQL_HANDLE_STMT, stmt_);
    auto text = [&](SQLUSMALLINT col, SQLUSMALLINT field) {
        char buf[128] = {};
        SQLSMALLINT len = 0;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLColAttribute(stmt_, col, field, buf, sizeof buf, &len, nullptr));
        return std::string(buf);
    };
    auto number = [&](SQLUSMALLINT col, SQLUSMALLINT field) {
        SQLLEN v = -1;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLColAttribute(stmt_, col, field, nullptr, 0, nullptr, &v));
        return v;
    };
    EXPECT_EQ(text(1, SQL_DESC_LABEL), "ident");
    EXPECT_EQ(text(1, SQL_DESC_BASE_COLUMN_NAME), "id");
    EXPECT_EQ(text(1, SQL_DESC_BASE_TABLE_NAME), table_);
    EXPECT_EQ(number(1, 1053), 1);
    EXPECT_EQ(number(1, 1055), 0);
    EXPECT_EQ(text(2, SQL_DESC_BASE_COLUMN_NAME), "name");
    EXPECT_EQ(number(2, 1053), 0);
    EXPECT_EQ(text(3, SQL_DESC_LABEL), "w");
    EXPECT_EQ(text(3, SQL_DESC_BASE_COLUMN_NAME), "");
    EXPECT_EQ(number(3, 1055), 1);
}

// 7. Offsets beyond 65,535 rows travel whole: RELATIVE and ABSOLUTE over 70,000 rows
//    land where the server's order says, for each cursor that reads rows by key.
TEST_P(KeysetIt, OffsetsBeyondSixteenBitsLandOnTheirRows) {
    HangGuard guard(300);
    MakeTable(70000);
    const struct {
        SQLULEN type, keyset;
    } kCursors[] = {{SQL_CURSOR_KEYSET_DRIVEN, 0}, {SQL_CURSOR_KEYSET_DRIVEN, 20}, {SQL_CURSOR_DYNAMIC, 0}};
    for (const auto &c : kCursors) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " keyset " << c.keyset);
        Open(c.type, 5, c.keyset);
        ASSERT_EQ(Run("select id, name from " + table_ + " order by id"), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        Bind();
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_FIRST));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_RELATIVE, 66000));
        EXPECT_EQ(Values(), Range(66001, 66005));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_RELATIVE, -65537));
        EXPECT_EQ(Values(), Range(464, 468));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_ABSOLUTE, 69000));
        EXPECT_EQ(Values(), Range(69000, 69004));
        EXPECT_EQ(Fetch(SQL_FETCH_RELATIVE, 70000), SQL_NO_DATA);
    }
}

// 8. A forward-only SELECT that asks for its key columns (statement attribute 1054)
//    gets them after its own columns, and every column keeps the name the
//    application gave it, in its place.
TEST_P(KeysetIt, ForwardOnlySelectGetsItsKeysAndKeepsItsNames) {
    HangGuard guard(120);
    MakeTable(3);
    Open(SQL_CURSOR_FORWARD_ONLY, 1);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLSetStmtAttr(stmt_, 1054, reinterpret_cast<SQLPOINTER>(1), 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                Run("select v as ident, name as \"Label\", v * 2 as twice from " + table_ +
                    " order by v"));
    SQLSMALLINT columns = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLNumResultCols(stmt_, &columns));
    ASSERT_EQ(columns, 4);
    std::vector<std::string> names;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        char buf[64] = {};
        SQLSMALLINT len = 0;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLColAttribute(stmt_, c, SQL_DESC_LABEL, buf, sizeof buf, &len, nullptr));
        names.push_back(buf);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ident", "Label", "twice", "id"}));
    SQLINTEGER ident = 0, twice = 0, id = 0;
    SQLLEN ind[3] = {};
    SQLBindCol(stmt_, 1, SQL_C_SLONG, &ident, 0, &ind[0]);
    SQLBindCol(stmt_, 3, SQL_C_SLONG, &twice, 0, &ind[1]);
    SQLBindCol(stmt_, 4, SQL_C_SLONG, &id, 0, &ind[2]);
    for (SQLINTEGER row = 1; row <= 3; ++row) {
        ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(ident, row);
        EXPECT_EQ(twice, 2 * row);
        EXPECT_EQ(id, row);
    }
}

// 9. The information an application plans its cursors by: NULLs sort high (after
//    every value ascending, as the server sorts them); keyset-driven and dynamic
//    cursors scroll in every direction, only a keyset-driven one by bookmark; what
//    each sees of changes; keyset-driven cursors report updated rows.
TEST_P(KeysetIt, InformationAnswersWhatTheCursorsDo) {
    auto info = [&](SQLUSMALLINT type) {
        SQLUINTEGER v = 0xDEADBEEF;
        EXPECT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLGetInfo(session_.dbc(), type, &v, sizeof v, nullptr));
        return v;
    };
    SQLUSMALLINT nulls = 99;
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                SQLGetInfo(session_.dbc(), SQL_NULL_COLLATION, &nulls, sizeof nulls, nullptr));
    EXPECT_EQ(nulls, SQL_NC_HIGH);
    const SQLUINTEGER directions = SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | SQL_CA1_BOOKMARK;
    EXPECT_EQ(info(SQL_KEYSET_CURSOR_ATTRIBUTES1) & directions, directions);
    EXPECT_EQ(info(SQL_DYNAMIC_CURSOR_ATTRIBUTES1) & directions, directions & ~SQL_CA1_BOOKMARK);
    // Updates show in every cursor type; deleted rows stay as holes but in a dynamic
    // cursor, which alone shows added rows.
    const SQLUINTEGER seen = SQL_CA2_SENSITIVITY_ADDITIONS | SQL_CA2_SENSITIVITY_DELETIONS |
                             SQL_CA2_SENSITIVITY_UPDATES;
    EXPECT_EQ(info(SQL_KEYSET_CURSOR_ATTRIBUTES2) & seen, static_cast<SQLUINTEGER>(SQL_CA2_SENSITIVITY_UPDATES));
    EXPECT_EQ(info(SQL_STATIC_CURSOR_ATTRIBUTES2) & seen, static_cast<SQLUINTEGER>(SQL_CA2_SENSITIVITY_UPDATES));
    EXPECT_EQ(info(SQL_DYNAMIC_CURSOR_ATTRIBUTES2) & seen, seen);
    SQLCHAR rowUpdates[4] = {};
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                SQLGetInfo(session_.dbc(), SQL_ROW_UPDATES, rowUpdates, sizeof rowUpdates, nullptr));
    EXPECT_STREQ(reinterpret_cast<char *>(rowUpdates), "Y");
    EXPECT_EQ(info(SQL_SCROLL_OPTIONS), static_cast<SQLUINTEGER>(SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN |
                                                                 SQL_SO_DYNAMIC | SQL_SO_MIXED | SQL_SO_STATIC));
    // The collation as the server applies it.
    MakeTable(4, "id int primary key, v int, name text", "g, nullif(g, 2), 'n' || g");
    Open(SQL_CURSOR_STATIC, 4);
    ASSERT_EQ(Run("select id, name from " + table_ + " order by v"), SQL_SUCCESS);
    Bind();
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_NEXT));
    EXPECT_EQ(Values(), (std::vector<SQLINTEGER>{1, 3, 4, 2}));
}

// 10.
TEST_P(KeysetIt, KeyThatBecomesNonUniqueGivesItsRowAnError) {
    HangGuard guard(120);
    static const struct {
        const char *name;
        SQLULEN type, keyset;
        bool fetchBefore;             // a first fetch before the key changes
        std::vector<SQLINTEGER> ids;  // the first rowset's ids, -1 for a row in error
    } kCases[] = {
        {"keyset", SQL_CURSOR_KEYSET_DRIVEN, 0, false, {1, 2, -1, 4, 5, 6}},
        {"mixed", SQL_CURSOR_KEYSET_DRIVEN, 12, true, {1, 2, -1, 4, 5, 6}},
        // The window read after the change holds the key twice: both rows are in error.
        {"dynamic", SQL_CURSOR_DYNAMIC, 0, false, {1, 2, -1, -1, 4, 5}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        MakeTable(8);
        Open(c.type, 6, c.keyset);
        ASSERT_EQ(Run("select id, name from " + table_ + " order by id"), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        Bind();
        if (c.fetchBefore) {
            ASSERT_EQ(Fetch(SQL_FETCH_FIRST), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        }
        Other("alter table " + table_ + " drop constraint " + table_ + "_pkey");
        Other("insert into " + table_ + " values (3, 3, 'twin')");

        ASSERT_EQ(Fetch(SQL_FETCH_FIRST), SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_STMT, stmt_);
        ASSERT_EQ(fetched_, 6u);
        EXPECT_EQ(Values(), c.ids);
        std::vector<SQLLEN> errorRows;
        for (size_t i = 0; i < c.ids.size(); ++i) {
            EXPECT_EQ(status_[i], c.ids[i] < 0 ? SQL_ROW_ERROR : SQL_ROW_SUCCESS) << i;
            if (c.ids[i] < 0) {
                errorRows.push_back(static_cast<SQLLEN>(i + 1));
            } else {
                EXPECT_EQ(Text(i), "n" + std::to_string(c.ids[i])) << i;
            }
        }
        // Each row in error has a record that names it and says why.
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
        for (SQLLEN row : errorRows) {
            bool named = false;
            for (const DiagRecord &r : records)
                named = named || (r.row == row && r.text.find("matches 2 rows") != std::string::npos);
            EXPECT_TRUE(named) << row << ": " << DiagText(SQL_HANDLE_STMT, stmt_);
        }
        // The refresh of the row says the same; a row of its own refreshes.
        EXPECT_EQ(SQLSetPos(stmt_, 3, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(status_[2], SQL_ROW_ERROR);
        EXPECT_NE(DiagText(SQL_HANDLE_STMT, stmt_).find("matches 2 rows"), std::string::npos)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(SQLSetPos(stmt_, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        // Every result was read: the connection takes the next statement.
        EXPECT_EQ(QueryScalar(session_.dbc(), "select count(*) from " + table_), "9");
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Fetch(SQL_FETCH_NEXT));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, KeysetIt, ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_rowwise" : "_columnwise");
    });

}  // namespace
