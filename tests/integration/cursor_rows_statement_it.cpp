// The statement a keyset-driven cursor prepares on the server for its rowsets, through
// unixODBC with each deliverable:
//  1. the cursor's session holds one such statement while the cursor reads (from its
//     second read on: its first goes without a PREPARE), none once the cursor is closed
//     or freed, one per cursor that reads again;
//  2. the cursor goes on reading its rows when the application drops the statement
//     (DEALLOCATE ALL, DISCARD ALL, a DEALLOCATE of its name) or the session is opened
//     anew (DBOPTIONS -D), in autocommit and in manual-commit mode, and the application's
//     transaction goes on;
//  3. a cursor closed inside a block an error aborted leaves its statement to be
//     released with the next statement prepared on the connection;
//  4. a read-only connection (READONLY), which sends no PREPARE, sends the rowset SELECT
//     with its keys each read: another connection's update and delete show all the same;
//  5. a rowset read with the statement finds every row the cursor holds, in its place:
//     a row another connection deleted is deleted, a row the cursor gave a key beyond
//     the rowset's keeps its place, rows whose key column another connection changed
//     to a type of another order (int to text) keep theirs; keys in descending order,
//     keys of two columns, no ORDER BY and an ORDER BY of another column alike;
//  6. in manual-commit mode, after the application's own COMMIT, a statement that a
//     column's new type made fail is prepared anew within the block the next read
//     opens, and the read goes on;
//  7. text keys holding the characters of an array literal (backslash, double quote,
//     braces, comma, the word NULL) travel whole: a walk reads every row by its key,
//     and an update of each row changes that row.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

constexpr SQLULEN kRows = 5;

class CursorRowsStatementIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, other_.dbc(), other_.ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("qv_rowsstmt_") + GetParam().name + "_" + std::to_string(getpid());
        ExecuteOn(other_.dbc(), "drop table if exists " + table_);
        ExecuteOn(other_.dbc(), "create table " + table_ + " (id int primary key, name text)");
        ExecuteOn(other_.dbc(), "insert into " + table_ + " select g, 'n' || g from generate_series(1, 20) g");
    }
    void TearDown() override {
        FreeAll();
        if (TestServerOrNull() != nullptr && other_.dbc() != SQL_NULL_HDBC)
            ExecuteOn(other_.dbc(), "drop table if exists " + table_);
    }

    // A keyset-driven cursor on `dbc` over the table in id order, its first column
    // bound; stmts_[slot] holds it.
    void Open(SQLHDBC dbc, size_t slot) {
        ASSERT_NO_FATAL_FAILURE(
            NewCursorStatement(dbc, {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0, kRows, status_, &fetched_},
                               &stmts_[slot]));
        SQLHSTMT h = stmts_[slot];
        const std::string sql = "select id, name from " + table_ + " order by id";
        std::vector<SQLCHAR> text(sql.begin(), sql.end());
        text.push_back(0);
        ASSERT_EQ(SQLExecDirect(h, text.data(), SQL_NTS), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ids_, 0, idLens_));
    }
    // The ids of one fetch of stmts_[slot], "-" for a row not present.
    std::string Fetch(size_t slot, SQLSMALLINT orientation, SQLLEN offset = 0) {
        SQLHSTMT h = stmts_[slot];
        const SQLRETURN rc = SQLFetchScroll(h, orientation, offset);
        if (rc != SQL_SUCCESS) return "fetch returned " + std::to_string(rc) + ": " + DiagText(SQL_HANDLE_STMT, h);
        std::string out;
        for (size_t i = 0; i < fetched_; ++i) {
            if (i) out += " ";
            out += status_[i] == SQL_ROW_SUCCESS || status_[i] == SQL_ROW_UPDATED ? std::to_string(ids_[i]) : "-";
        }
        return out;
    }
    // The statements the driver prepared on the session of `dbc`.
    std::string Prepared(SQLHDBC dbc) {
        return QueryScalar(dbc, "select count(*) from pg_prepared_statements where name like 'quorvan\\_%'");
    }
    // A cursor (stmts_[0]) on `app`, connected in manual-commit mode, that read its
    // first two rowsets: the second by its prepared statement.
    void TwoRowsetsReadInManualCommit(DmSession &app) {
        ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(), app.ConnectAsTestUser(GetParam().dsn));
        ASSERT_NO_FATAL_FAILURE(Autocommit(app.dbc(), false));
        ASSERT_NO_FATAL_FAILURE(Open(app.dbc(), 0));
        EXPECT_EQ(Fetch(0, SQL_FETCH_NEXT), "1 2 3 4 5");
        EXPECT_EQ(Fetch(0, SQL_FETCH_NEXT), "6 7 8 9 10");
    }
    static void Autocommit(SQLHDBC dbc, bool on) {
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc,
                    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0));
    }
    void Free(size_t slot) {
        SQLFreeHandle(SQL_HANDLE_STMT, stmts_[slot]);
        stmts_[slot] = SQL_NULL_HSTMT;
    }
    void FreeAll() {
        for (size_t slot = 0; slot < std::size(stmts_); ++slot)
            if (stmts_[slot] != SQL_NULL_HSTMT) Free(slot);
    }

    DmSession other_;
    std::string table_;
    SQLHSTMT stmts_[2] = {SQL_NULL_HSTMT, SQL_NULL_HSTMT};
    SQLUSMALLINT status_[kRows] = {};
    SQLULEN fetched_ = 0;
    SQLINTEGER ids_[kRows] = {};
    SQLLEN idLens_[kRows] = {};
};

// 1.
TEST_P(CursorRowsStatementIt, OneStatementWhileTheCursorReads) {
    HangGuard guard(60);
    OwnSession app([this] { FreeAll(); });
    ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(), app.ConnectAsTestUser(GetParam().dsn));
    ASSERT_NO_FATAL_FAILURE(Open(app.dbc(), 0));
    EXPECT_EQ(Prepared(app.dbc()), "0");
    // The first read goes without a PREPARE: a cursor read once prepares nothing.
    EXPECT_EQ(Fetch(0, SQL_FETCH_NEXT), "1 2 3 4 5");
    EXPECT_EQ(Prepared(app.dbc()), "0");
    EXPECT_EQ(Fetch(0, SQL_FETCH_ABSOLUTE, 16), "16 17 18 19 20");
    EXPECT_EQ(Prepared(app.dbc()), "1");
    ASSERT_NO_FATAL_FAILURE(Open(app.dbc(), 1));
    EXPECT_EQ(Fetch(1, SQL_FETCH_LAST), "16 17 18 19 20");
    EXPECT_EQ(Fetch(1, SQL_FETCH_PRIOR), "11 12 13 14 15");
    EXPECT_EQ(Prepared(app.dbc()), "2");
    EXPECT_EQ(Fetch(0, SQL_FETCH_PRIOR), "11 12 13 14 15");
    ASSERT_ODBC(SQL_HANDLE_STMT, stmts_[1], SQLCloseCursor(stmts_[1]));
    EXPECT_EQ(Prepared(app.dbc()), "1");
    // Executed again, the cursor prepares its statement anew; freed, it leaves none.
    const std::string sql = "select id, name from " + table_ + " order by id desc";
    std::vector<SQLCHAR> text(sql.begin(), sql.end());
    text.push_back(0);
    ASSERT_EQ(SQLExecDirect(stmts_[1], text.data(), SQL_NTS), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmts_[1]);
    EXPECT_EQ(Fetch(1, SQL_FETCH_NEXT), "20 19 18 17 16");
    EXPECT_EQ(Fetch(1, SQL_FETCH_NEXT), "15 14 13 12 11");
    EXPECT_EQ(Prepared(app.dbc()), "2");
    Free(0);
    Free(1);
    EXPECT_EQ(Prepared(app.dbc()), "0");
}

// 2.
TEST_P(CursorRowsStatementIt, CursorReadsOnWhenTheSessionDropsItsStatement) {
    HangGuard guard(120);
    struct Drop {
        const char *name;
        bool manual;
        const char *sql;  // {name}: the statement's name on the server
    };
    const Drop drops[] = {
        {"DEALLOCATE ALL", false, "deallocate all"},
        {"DISCARD ALL", false, "discard all"},
        {"DEALLOCATE of its name", false, "deallocate {name}"},
        {"DEALLOCATE ALL, manual commit", true, "deallocate all"},
        {"DEALLOCATE of its name, manual commit", true, "deallocate {name}"},
    };
    for (const Drop &d : drops) {
        SCOPED_TRACE(d.name);
        OwnSession app([this] { FreeAll(); });
        ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(), app.ConnectAsTestUser(GetParam().dsn));
        ASSERT_NO_FATAL_FAILURE(Autocommit(app.dbc(), !d.manual));
        ASSERT_NO_FATAL_FAILURE(Open(app.dbc(), 0));
        EXPECT_EQ(Fetch(0, SQL_FETCH_NEXT), "1 2 3 4 5");
        EXPECT_EQ(Fetch(0, SQL_FETCH_FIRST), "1 2 3 4 5");
        std::string sql = d.sql;
        if (sql.find("{name}") != std::string::npos)
            sql.replace(sql.find("{name}"), 6,
                        QueryScalar(app.dbc(), "select name from pg_prepared_statements where name like 'quorvan\\_%'"));
        ExecuteOn(app.dbc(), sql);
        EXPECT_EQ(Prepared(app.dbc()), "0");
        ExecuteOn(other_.dbc(), "update " + table_ + " set name = 'seen' where id = 7");
        EXPECT_EQ(Fetch(0, SQL_FETCH_NEXT), "6 7 8 9 10");
        EXPECT_EQ(Fetch(0, SQL_FETCH_FIRST), "1 2 3 4 5");
        EXPECT_EQ(Prepared(app.dbc()), "1");
        if (d.manual) {
            EXPECT_EQ(QueryScalar(app.dbc(), "select name from " + table_ + " where id = 7"), "seen");
            EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, app.dbc(), SQL_COMMIT), SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, app.dbc());
        }
        Free(0);
    }

    // A session opened anew under the cursor: a result left unread is dropped by a
    // reconnect (DBOPTIONS -D).
    const TestServer &s = *TestServerOrNull();
    OwnSession app([this] { FreeAll(); });
    ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(),
                app.DriverConnect(AppWidth::kNarrow, std::string("DSN=") + GetParam().dsn + ";UID=" + s.md5User +
                                                         ";PWD=" + s.md5Password + ";DBOPTIONS=-D"));
    ASSERT_NO_FATAL_FAILURE(Open(app.dbc(), 0));
    EXPECT_EQ(Fetch(0, SQL_FETCH_NEXT), "1 2 3 4 5");
    EXPECT_EQ(Fetch(0, SQL_FETCH_FIRST), "1 2 3 4 5");
    EXPECT_EQ(Prepared(app.dbc()), "1");
    const std::string pid = QueryScalar(app.dbc(), "select pg_backend_pid()");
    ASSERT_NO_FATAL_FAILURE(CloseAfterOneRowOfMany(app.dbc()));
    EXPECT_NE(QueryScalar(app.dbc(), "select pg_backend_pid()"), pid);
    EXPECT_EQ(Fetch(0, SQL_FETCH_NEXT), "6 7 8 9 10");
    EXPECT_EQ(Prepared(app.dbc()), "1");
    Free(0);
    EXPECT_EQ(Prepared(app.dbc()), "0");
}

// 3.
TEST_P(CursorRowsStatementIt, StatementOfACursorClosedInAnAbortedBlock) {
    HangGuard guard(60);
    OwnSession app([this] { FreeAll(); });
    ASSERT_NO_FATAL_FAILURE(TwoRowsetsReadInManualCommit(app));
    SQLHSTMT h = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, app.dbc(), &h), SQL_SUCCESS);
    std::string failing = "select 1 / 0";
    EXPECT_EQ(SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(failing.data()), SQL_NTS), SQL_ERROR);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    // The read fails with the block, and the cursor is closed inside it.
    EXPECT_EQ(SQLFetchScroll(stmts_[0], SQL_FETCH_NEXT, 0), SQL_ERROR);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmts_[0], SQLCloseCursor(stmts_[0]));
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, app.dbc(), SQL_ROLLBACK), SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, app.dbc());
    EXPECT_EQ(Prepared(app.dbc()), "1");
    // The next statement a cursor prepares goes with the one left.
    ASSERT_NO_FATAL_FAILURE(Open(app.dbc(), 1));
    EXPECT_EQ(Fetch(1, SQL_FETCH_LAST), "16 17 18 19 20");
    EXPECT_EQ(Fetch(1, SQL_FETCH_PRIOR), "11 12 13 14 15");
    EXPECT_EQ(Prepared(app.dbc()), "1");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, app.dbc(), SQL_COMMIT), SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, app.dbc());
}

// 4.
TEST_P(CursorRowsStatementIt, ReadOnlyConnectionPreparesNothing) {
    HangGuard guard(60);
    const TestServer &s = *TestServerOrNull();
    OwnSession app([this] { FreeAll(); });
    ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(),
                app.DriverConnect(AppWidth::kNarrow, std::string("DSN=") + GetParam().dsn + ";UID=" + s.md5User +
                                                         ";PWD=" + s.md5Password + ";READONLY=YES"));
    ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
        app.dbc(), {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, 0, kRows, status_, &fetched_}, &stmts_[0]));
    SQLHSTMT h = stmts_[0];
    const std::string sql = "select id, name from " + table_ + " order by id";
    std::vector<SQLCHAR> text(sql.begin(), sql.end());
    text.push_back(0);
    ASSERT_EQ(SQLExecDirect(h, text.data(), SQL_NTS), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ids_, 0, idLens_));
    EXPECT_EQ(Fetch(0, SQL_FETCH_NEXT), "1 2 3 4 5");
    ExecuteOn(other_.dbc(), "delete from " + table_ + " where id = 7");
    EXPECT_EQ(Fetch(0, SQL_FETCH_NEXT), "6 - 8 9 10");
    EXPECT_EQ(Prepared(app.dbc()), "0");
}

// 5.
TEST_P(CursorRowsStatementIt, RowsetsFindTheirRowsInPlace) {
    HangGuard guard(120);
    struct Case {
        const char *name;
        const char *table;   // columns and key
        const char *rows;    // the INSERT's SELECT over g = 1 .. 20
        const char *select;  // {t} for the table
        const char *change;  // another connection's, or "" for the cursor's own (row 3 to 1000)
        const char *first;   // the first rowset after the change
    };
    const Case cases[] = {
        {"ascending, a row deleted", "id int primary key, name text", "g, 'n' || g",
         "select id, name from {t} order by id", "delete from {t} where id = 4", "1 2 3 - 5 6 7 8 9 10"},
        {"ascending, a key given beyond the rowset's", "id int primary key, name text", "g, 'n' || g",
         "select id, name from {t} order by id", "", "1 2 1000 4 5 6 7 8 9 10"},
        {"ascending, the key column's order changed", "id int primary key, name text", "g, 'n' || g",
         "select id, name from {t} order by id", "alter table {t} alter column id type text",
         "1 2 3 4 5 6 7 8 9 10"},
        {"no ORDER BY", "id int primary key, name text", "g, 'n' || g", "select id, name from {t}",
         "delete from {t} where id = 9", "1 2 3 4 5 6 7 8 - 10"},
        {"descending", "id int primary key, name text", "g, 'n' || g",
         "select id, name from {t} order by id desc", "delete from {t} where id = 15",
         "20 19 18 17 16 - 14 13 12 11"},
        {"two key columns", "a int, b int, name text, primary key (a, b)", "g / 5, g, 'n' || g",
         "select b, name from {t} order by a, b", "delete from {t} where b = 6", "1 2 3 4 5 - 7 8 9 10"},
        {"ORDER BY another column", "id int primary key, name text", "g, 'n' || lpad(g::text, 2, '0')",
         "select id, name from {t} order by name", "delete from {t} where id = 2", "1 - 3 4 5 6 7 8 9 10"},
    };
    constexpr SQLULEN kRun = 10;
    SQLUSMALLINT status[kRun] = {};
    SQLINTEGER ids[kRun] = {};
    SQLLEN idLens[kRun] = {};
    SQLCHAR names[kRun][16] = {};
    SQLLEN nameLens[kRun] = {};
    SQLULEN fetched = 0;
    auto text = [&](std::string sql) {
        for (size_t at; (at = sql.find("{t}")) != std::string::npos;) sql.replace(at, 3, table_);
        return sql;
    };
    OwnSession app([this] { FreeAll(); });
    ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(), app.ConnectAsTestUser(GetParam().dsn));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExecuteOn(other_.dbc(), text("drop table if exists {t}"));
        ExecuteOn(other_.dbc(), text("create table {t} (") + c.table + ")");
        ExecuteOn(other_.dbc(), text("insert into {t} select ") + c.rows + " from generate_series(1, 20) g");
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
            app.dbc(), {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 0, kRun, status, &fetched}, &stmts_[0]));
        SQLHSTMT h = stmts_[0];
        std::string sql = text(c.select);
        ASSERT_EQ(SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, h);
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ids, 0, idLens));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, names, sizeof names[0], nameLens));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetchScroll(h, SQL_FETCH_FIRST, 0));
        if (c.change[0] != '\0') {
            ExecuteOn(other_.dbc(), text(c.change));
        } else {
            ids[2] = 1000;
            nameLens[2] = SQL_COLUMN_IGNORE;
            ASSERT_EQ(SQLSetPos(h, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
        }
        for (SQLSMALLINT orientation : {SQL_FETCH_NEXT, SQL_FETCH_FIRST}) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetchScroll(h, orientation, 0));
            std::string got;
            for (size_t i = 0; i < fetched; ++i)
                got += (i ? " " : "") + (status[i] == SQL_ROW_DELETED ? std::string("-") : std::to_string(ids[i]));
            if (orientation == SQL_FETCH_FIRST) {
                EXPECT_EQ(got, c.first);
            }
        }
        Free(0);
    }
}

// 6.
TEST_P(CursorRowsStatementIt, AReadAfterTheApplicationsCommitPreparesAnewWithinItsBlock) {
    HangGuard guard(60);
    OwnSession app([this] { FreeAll(); });
    ASSERT_NO_FATAL_FAILURE(TwoRowsetsReadInManualCommit(app));
    EXPECT_EQ(Prepared(app.dbc()), "1");
    // The application ends the transaction with a statement of its own: the cursor
    // stays open, and its next read opens the next block.
    SQLHSTMT h = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, app.dbc(), &h), SQL_SUCCESS);
    std::string commit = "commit";
    EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(commit.data()), SQL_NTS));
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    ExecuteOn(other_.dbc(), "alter table " + table_ + " alter column name type varchar(100)");
    EXPECT_EQ(Fetch(0, SQL_FETCH_NEXT), "11 12 13 14 15");
    EXPECT_EQ(Fetch(0, SQL_FETCH_FIRST), "1 2 3 4 5");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, app.dbc(), SQL_COMMIT), SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, app.dbc());
}

// 7.
TEST_P(CursorRowsStatementIt, TextKeysWithTheLiteralsCharactersTravelWhole) {
    HangGuard guard(60);
    const std::vector<std::string> keys = {"\\", "a\\b", "\\\"", "\"", "a\"b", "{", "}", "{a,b}", ",",
                                           "a,b", "NULL", "null", "\"NULL\"", " ", "a b", "'", "x"};
    ExecuteOn(other_.dbc(), "drop table if exists " + table_);
    ExecuteOn(other_.dbc(), "create table " + table_ + " (k text primary key, name text)");
    for (const std::string &k : keys) {
        std::string literal = "'";
        for (char c : k) literal += c == '\'' ? std::string("''") : std::string(1, c);
        literal += "'";
        ExecuteOn(other_.dbc(), "insert into " + table_ + " values (" + literal + ", 'n:' || " + literal + ")");
    }
    // Every row as "key=name", in key order, as the server sees them.
    auto rows = [&] {
        return QueryScalar(other_.dbc(), "select string_agg(k || '=' || name, '|' order by k) from " + table_);
    };
    constexpr SQLULEN kRun = 3;
    SQLUSMALLINT status[kRun] = {};
    SQLCHAR ks[kRun][16] = {}, names[kRun][24] = {};
    SQLLEN kLens[kRun] = {}, nameLens[kRun] = {};
    SQLULEN fetched = 0;
    OwnSession app([this] { FreeAll(); });
    ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(), app.ConnectAsTestUser(GetParam().dsn));
    ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
        app.dbc(), {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 0, kRun, status, &fetched}, &stmts_[0]));
    SQLHSTMT h = stmts_[0];
    std::string sql = "select k, name from " + table_ + " order by k";
    ASSERT_EQ(SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_CHAR, ks, sizeof ks[0], kLens));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, names, sizeof names[0], nameLens));
    // Walks the cursor, every rowset read by its keys (the first without the
    // statement, the others with it), `each` run on every rowset; the rows read as
    // "key=name".
    auto walk = [&](const std::function<void()> &each) {
        std::string read;
        for (SQLRETURN rc = SQLFetchScroll(h, SQL_FETCH_FIRST, 0); rc != SQL_NO_DATA;
             rc = SQLFetchScroll(h, SQL_FETCH_NEXT, 0)) {
            EXPECT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
            if (rc != SQL_SUCCESS) break;
            for (size_t i = 0; i < fetched; ++i) {
                EXPECT_TRUE(status[i] == SQL_ROW_SUCCESS || status[i] == SQL_ROW_UPDATED) << status[i];
                read += std::string(read.empty() ? "" : "|") + reinterpret_cast<const char *>(ks[i]) + "=" +
                        reinterpret_cast<const char *>(names[i]);
            }
            each();
        }
        return read;
    };
    EXPECT_EQ(walk([] {}), rows());
    EXPECT_EQ(Prepared(app.dbc()), "1");
    // Each row renamed through the cursor: each one changes, no other.
    EXPECT_EQ(walk([&] {
                  for (size_t i = 0; i < fetched; ++i) {
                      kLens[i] = SQL_COLUMN_IGNORE;
                      const std::string renamed = "u:" + std::string(reinterpret_cast<const char *>(ks[i]));
                      std::snprintf(reinterpret_cast<char *>(names[i]), sizeof names[i], "%s", renamed.c_str());
                      nameLens[i] = SQL_NTS;
                  }
                  EXPECT_EQ(SQLSetPos(h, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
                  // A fetch leaves a column whose length says ignored as it is.
                  for (SQLLEN &len : kLens) len = 0;
              }),
              QueryScalar(other_.dbc(), "select string_agg(k || '=n:' || k, '|' order by k) from " + table_));
    EXPECT_EQ(QueryScalar(other_.dbc(), "select count(*) from " + table_ + " where name = 'u:' || k"),
              std::to_string(keys.size()));
    EXPECT_EQ(walk([] {}), rows());
}

INSTANTIATE_TEST_SUITE_P(Drivers, CursorRowsStatementIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
