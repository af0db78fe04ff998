// The rows of a change through a cursor, run one by one within the rules of the
// transaction they run in, through unixODBC with each deliverable:
//  1. a positioned UPDATE or DELETE never changes more than the one row it addresses:
//     when the row's key matches several rows of the table (the key was dropped and the
//     row copied after the cursor opened), nothing changes and the row fails with a
//     record that says so, on every cursor type that changes rows, by SetPos and by
//     bookmark, in autocommit mode, in manual-commit mode and in a block the
//     application opened;
//  2. an operation over several rows whose rows conflict posts 01S01 first and then a
//     record for each row that changed nothing, naming it and saying why;
//  3. in manual-commit mode no savepoint of the driver's outlives an operation;
//  4. in manual-commit mode a row's change is one query, its savepoint's with it;
//  5. rows a failing operation took back lose the statuses of their change;
//  6. an add that a trigger left out is reported as no row added;
//  7. a WHERE CURRENT OF naming the driver's cursor changes nothing;
//  8. rows that failed, fetched again, change with the next operation;
//  9. SQLRowCount reports the rows the last operation changed, 0 after a refused one;
// 10. an operation on one row that fails (SQL_ERROR) leaves that row SQL_ROW_ERROR in
//     the status array and in the rowset, the other rows as they were;
// 11. once a fetch found the connection dead (08S01), every change through the cursor
//     fails with 08S01 too, as every other call on that connection does;
// 12. an operation over several rows that finds the session lost on its way fails with
//     08S01 (SQL_ERROR), every row in error and none changed.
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
};
constexpr CursorKind kKeysetLock{"keyset/lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0, true};
constexpr CursorKind kKeysetValues{"keyset/values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 0,
                                   true};
constexpr CursorKind kMixedValues{"mixed/values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 8,
                                  false};
constexpr CursorKind kStaticValues{"static/values", SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 0, true};
constexpr CursorKind kStaticLock{"static/lock", SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, 0, true};
constexpr CursorKind kDynamicLock{"dynamic/lock", SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, 0, false};
constexpr CursorKind kChangingCursors[] = {kKeysetLock, kKeysetValues, kMixedValues, kStaticValues,
                                           kDynamicLock};

// A change through the cursor, run by the tests that lose the cursor's session.
struct RowCall {
    const char *name;
    std::function<SQLRETURN()> run;
    bool bookmarks;  // an operation by bookmark
};

// How the cursor's connection stands to transactions.
enum class Mode { kAutocommit, kManualCommit, kApplicationBlock };
const char *ModeName(Mode m) {
    return m == Mode::kAutocommit     ? "autocommit"
           : m == Mode::kManualCommit ? "manual commit"
                                      : "application block";
}

class RowRunnerIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        for (DmSession *session : {&app_, &other_})
            ASSERT_ODBC(SQL_HANDLE_DBC, session->dbc(), session->ConnectAsTestUser(GetParam().dsn));
        dbc_ = app_.dbc();
        table_ = std::string("qv_rowrun_") + GetParam().name + "_" + std::to_string(getpid());
        child_ = table_ + "_child";
        // A lock left behind fails the test instead of stalling it.
        Other("set lock_timeout = '10s'");
    }
    void TearDown() override {
        Close();
        if (TestServerOrNull() != nullptr && other_.dbc() != SQL_NULL_HDBC)
            Other("drop table if exists " + child_ + ", " + table_);
    }

    void Other(const std::string &sql) { ExecuteOn(other_.dbc(), sql); }
    void App(const std::string &sql) { ExecuteOn(dbc_, sql); }
    // What the cursor's connection sees (its own transaction's changes included).
    std::string AppSees(const std::string &sql) { return QueryScalar(dbc_, sql); }
    // "id:name" of the table's rows with ids up to 5, in id order.
    std::string FirstRows() {
        return AppSees("select string_agg(id || ':' || name, ',' order by id, name) from " +
                       table_ + " where id <= 5");
    }

    // Ten rows: id 1..10 (the key, constraint <table>_key), name 'n<id>', v = id.
    void MakeTable(const std::string &extra = "") {
        Other("drop table if exists " + child_ + ", " + table_);
        Other("create table " + table_ + " (id int constraint " + table_ +
              "_key primary key, name text, v int" + extra + ")");
        Other("insert into " + table_ + " select g, 'n' || g, g from generate_series(1, 10) g");
    }
    // The key dropped and row 2 copied twice: its key matches three rows.
    std::string DuplicateRowTwo() const {
        return "alter table " + table_ + " drop constraint " + table_ + "_key; insert into " +
               table_ + " select t.id, t.name, t.v from " + table_ +
               " t, generate_series(1, 2) g where t.id = 2";
    }

    void SetMode(Mode mode) {
        const SQLULEN autocommit =
            mode == Mode::kManualCommit ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON;
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc_,
                    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(autocommit), 0));
    }
    void Rollback() {
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc_, SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK));
    }

    // The cursor on the application's connection over the rows in id order, rowset
    // kRows, columns id, name and v bound column-wise (bookmarks too where the cursor
    // takes them); the first rowset fetched.
    void Open(const CursorKind &c) {
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
            dbc_, {c.type, c.concurrency, c.keyset, kRows, status_, &fetched_}, &stmt_));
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

    std::vector<DiagRecord> Records() const { return DiagRecords(SQL_HANDLE_STMT, stmt_); }
    std::string FirstState() const {
        const std::vector<DiagRecord> r = Records();
        return r.empty() ? "" : r[0].state;
    }
    // "state@row" for each record that names a row, in order.
    std::vector<std::string> RowRecords() const {
        std::vector<std::string> out;
        for (const DiagRecord &r : Records())
            if (r.row > 0) out.push_back(r.state + "@" + std::to_string(r.row));
        return out;
    }
    // The text of the record naming `row` ("" when none does).
    std::string RowText(SQLLEN row) const {
        for (const DiagRecord &r : Records())
            if (r.row == row) return r.text;
        return "";
    }
    std::vector<SQLUSMALLINT> Statuses() const { return {status_, status_ + kRows}; }
    SQLLEN RowCount() const {
        SQLLEN n = -9;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLRowCount(stmt_, &n));
        return n;
    }
    // The application's own statement on the cursor's connection: its return code.
    SQLRETURN AppStatement(const std::string &sql) {
        SQLHSTMT h = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h), SQL_SUCCESS);
        std::string text = sql;
        const SQLRETURN rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return rc;
    }

    // The server ends the session of `dbc` (pg_terminate_backend), unseen by its
    // connection; the second connection sees it gone before this returns.
    void EndSession(SQLHDBC dbc) {
        const std::string pid = QueryScalar(dbc, "select pg_backend_pid()");
        Other("select pg_terminate_backend(" + pid + ")");
        const std::string alive = "select count(*) from pg_stat_activity where pid = " + pid;
        while (QueryScalar(other_.dbc(), alive) != "0") usleep(10000);
    }

    // Cursors on connection `dbc` while it lives: the cursor goes before it does.
    struct Cursors {
        Cursors(RowRunnerIt *t, SQLHDBC dbc) : t(t) { t->dbc_ = dbc; }
        ~Cursors() {
            t->Close();
            t->dbc_ = t->app_.dbc();
        }
        RowRunnerIt *t;
    };

    DmSession app_, other_;
    SQLHDBC dbc_ = SQL_NULL_HDBC;  // the cursor's connection: app_'s unless a test says
    std::string table_, child_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    SQLUSMALLINT status_[kRows] = {};
    SQLULEN fetched_ = 0;
    SQLLEN bookmarks_[kRows] = {}, bookmarkLens_[kRows] = {};
    SQLINTEGER ids_[kRows] = {}, vs_[kRows] = {};
    SQLCHAR names_[kRows][16] = {};
    SQLLEN idLens_[kRows] = {}, nameLens_[kRows] = {}, vLens_[kRows] = {};
};

constexpr SQLUSMALLINT U = SQL_ROW_UPDATED, D = SQL_ROW_DELETED, E = SQL_ROW_ERROR;

// 1. A key that matches three rows: the change of that row changes nothing, whatever
//    the cursor, the operation and the transaction; the other rows of the operation
//    change.
TEST_P(RowRunnerIt, AKeyMatchingSeveralRowsChangesNothing) {
    HangGuard guard(180);
    enum class Op { kDeleteRow, kUpdateEveryRow, kDeleteByBookmark };
    for (Mode mode : {Mode::kAutocommit, Mode::kManualCommit, Mode::kApplicationBlock}) {
        for (const CursorKind &c : kChangingCursors) {
            for (Op op : {Op::kDeleteRow, Op::kUpdateEveryRow, Op::kDeleteByBookmark}) {
                if (op == Op::kDeleteByBookmark && !c.bookmarks) continue;
                SCOPED_TRACE(std::string(ModeName(mode)) + " " + c.name + " op " +
                             std::to_string(int(op)));
                MakeTable();
                ASSERT_NO_FATAL_FAILURE(SetMode(mode));
                ASSERT_NO_FATAL_FAILURE(Open(c));
                // In manual-commit mode the cursor's transaction holds the table: the
                // key goes within it.
                if (mode == Mode::kManualCommit) App(DuplicateRowTwo());
                if (mode == Mode::kApplicationBlock) App("begin");
                if (mode != Mode::kManualCommit) Other(DuplicateRowTwo());

                SQLRETURN rc = SQL_ERROR;
                std::vector<SQLUSMALLINT> expected;
                std::string after;
                switch (op) {
                    case Op::kDeleteRow:
                        rc = SQLSetPos(stmt_, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE);
                        after = "1:n1,2:n2,2:n2,2:n2,3:n3,4:n4,5:n5";
                        break;
                    case Op::kUpdateEveryRow:
                        PutAll("all", 5);
                        rc = SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
                        expected = {U, E, U, U, U};
                        after = "1:all,2:n2,2:n2,2:n2,3:all,4:all,5:all";
                        break;
                    case Op::kDeleteByBookmark:
                        rc = SQLBulkOperations(stmt_, SQL_DELETE_BY_BOOKMARK);
                        expected = {D, E, D, D, D};
                        after = "2:n2,2:n2,2:n2";
                        break;
                }
                EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_EQ(FirstState(), expected.empty() ? "01001" : "01S01");
                EXPECT_EQ(RowRecords(), std::vector<std::string>{"01001@2"})
                    << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_NE(RowText(2).find("matches 3 rows"), std::string::npos) << RowText(2);
                if (expected.empty()) {
                    EXPECT_EQ(status_[1], SQL_ROW_ERROR);
                } else {
                    EXPECT_EQ(Statuses(), expected);
                }
                EXPECT_EQ(RowCount(), expected.empty() ? 0 : 4);
                EXPECT_EQ(FirstRows(), after);
                if (mode == Mode::kManualCommit) {
                    ASSERT_NO_FATAL_FAILURE(Rollback());
                }
                if (mode == Mode::kApplicationBlock) App("rollback");
                Close();
            }
        }
    }
}

// 2. Rows another connection changed or deleted since the cursor read them change
//    nothing: the call posts 01S01 (ODBC 2 too) and then a record for each such row,
//    naming it and saying what befell it; a single row's conflict posts the call's
//    01001 and then the row's record.  By bookmark as by SetPos.
TEST_P(RowRunnerIt, EachConflictingRowPostsARecordOfItsOwn) {
    HangGuard guard(120);
    for (SQLINTEGER version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
        const std::string conflict = version == SQL_OV_ODBC3 ? "01001" : "01S03";
        DmSession session(version);
        ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), session.ConnectAsTestUser(GetParam().dsn));
        const Cursors on(this, session.dbc());  // the cursor's connection speaks this version
        for (const CursorKind &c : {kKeysetValues, kMixedValues, kStaticValues}) {
            for (bool byBookmark : {false, true}) {
                if (byBookmark && !c.bookmarks) continue;
                SCOPED_TRACE(std::to_string(version) + " " + c.name +
                             (byBookmark ? " by bookmark" : ""));
                MakeTable();
                ASSERT_NO_FATAL_FAILURE(Open(c));
                Other("update " + table_ + " set name = 'theirs' where id = 2");
                Other("delete from " + table_ + " where id = 4");
                PutAll("mine", 9);
                const SQLRETURN rc = byBookmark
                                         ? SQLBulkOperations(stmt_, SQL_UPDATE_BY_BOOKMARK)
                                         : SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
                EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
                EXPECT_EQ(FirstState(), "01S01");
                EXPECT_EQ(RowRecords(),
                          (std::vector<std::string>{conflict + "@2", conflict + "@4"}));
                EXPECT_NE(RowText(2).find("changed since the cursor read it"), std::string::npos)
                    << RowText(2);
                EXPECT_NE(RowText(4).find("no row of the table has its key"), std::string::npos)
                    << RowText(4);
                EXPECT_EQ(Statuses(), (std::vector<SQLUSMALLINT>{U, E, U, E, U}));
                EXPECT_EQ(RowCount(), 3);
                EXPECT_EQ(FirstRows(), "1:mine,2:theirs,3:mine,5:mine");

                if (!byBookmark) {
                    // One row: the call's record, then the row's.
                    Other("update " + table_ + " set v = 0 where id = 5");
                    Put(4, "again", 1);
                    EXPECT_EQ(SQLSetPos(stmt_, 5, SQL_UPDATE, SQL_LOCK_NO_CHANGE),
                              SQL_SUCCESS_WITH_INFO);
                    EXPECT_EQ(FirstState(), conflict);
                    EXPECT_EQ(RowRecords(), std::vector<std::string>{conflict + "@5"});
                    EXPECT_NE(RowText(5).find("changed since the cursor read it"),
                              std::string::npos);
                    EXPECT_EQ(AppSees("select name from " + table_ + " where id = 5"), "mine");
                }
                Close();
            }
        }
    }
}

// 3. In manual-commit mode the driver's savepoint is gone once the operation is done,
//    whether its rows changed, failed or conflicted: the application's own RELEASE
//    of it fails.
TEST_P(RowRunnerIt, NoSavepointOutlivesAnOperation) {
    HangGuard guard(120);
    enum class Op { kUpdate, kDelete, kAdd, kFailingRow, kConflict };
    for (Op op : {Op::kUpdate, Op::kDelete, Op::kAdd, Op::kFailingRow, Op::kConflict}) {
        SCOPED_TRACE(int(op));
        MakeTable(", check (v < 1000)");
        ASSERT_NO_FATAL_FAILURE(SetMode(Mode::kManualCommit));
        ASSERT_NO_FATAL_FAILURE(Open(kKeysetValues));
        SQLRETURN rc = SQL_ERROR;
        switch (op) {
            case Op::kUpdate:
                Put(0, "upd", 1);
                rc = SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
                break;
            case Op::kDelete:
                rc = SQLSetPos(stmt_, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE);
                break;
            case Op::kAdd:
                Put(0, "add", 1);
                ids_[0] = 100;
                idLens_[0] = 0;
                rc = SQLSetPos(stmt_, 1, SQL_ADD, SQL_LOCK_NO_CHANGE);
                break;
            case Op::kFailingRow:
                PutAll("all", 1);
                vs_[2] = 5000;
                rc = SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
                break;
            case Op::kConflict:
                Other("update " + table_ + " set v = 0 where id = 1");
                Put(0, "upd", 1);
                rc = SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
                break;
        }
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(AppStatement("release savepoint quorvan_row"), SQL_ERROR);
        ASSERT_NO_FATAL_FAILURE(Rollback());
        Close();
    }
}

// 4. In manual-commit mode a row's change is one query: the savepoint, the change and
//    the release go together.
TEST_P(RowRunnerIt, AManualCommitRowIsOneQuery) {
    HangGuard guard(60);
    MakeTable();
    ASSERT_NO_FATAL_FAILURE(SetMode(Mode::kManualCommit));
    const std::string pid = AppSees("select pg_backend_pid()");
    ASSERT_NO_FATAL_FAILURE(Open(kKeysetLock));
    ASSERT_EQ(SQLSetPos(stmt_, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
        << DiagText(SQL_HANDLE_STMT, stmt_);
    // Its start and its end: the whole is longer than a scalar the fixture reads.
    const std::string last = QueryScalar(
        other_.dbc(), "select left(query, 60) || ' ... ' || right(query, 60) from "
                      "pg_stat_activity where pid = " + pid);
    const size_t set = last.find("SAVEPOINT quorvan_row;"), change = last.find("DELETE FROM"),
                 release = last.find("RELEASE SAVEPOINT quorvan_row");
    EXPECT_TRUE(set == 0 && change > set && release > change && release != std::string::npos)
        << last;
    ASSERT_NO_FATAL_FAILURE(Rollback());
}

// 5. In a block the application opened, a row that fails (a foreign key, a check) takes
//    the operation's rows back with the block: their statuses say so.  Once the
//    application rolled back and removed the cause, the same operation changes them
//    (the failing row is held in error), and a fetch shows them as they are.
TEST_P(RowRunnerIt, RowsTakenBackLoseTheStatusOfTheirChange) {
    HangGuard guard(120);
    const CursorKind cursors[] = {kKeysetLock, kKeysetValues, kStaticValues, kDynamicLock};
    for (bool update : {false, true}) {
        for (bool refetch : {false, true}) {
            for (const CursorKind &c : cursors) {
                SCOPED_TRACE(std::string(update ? "update " : "delete ") +
                             (refetch ? "refetched " : "") + c.name);
                MakeTable(", check (v < 1000)");
                Other("create table " + child_ + " (id int references " + table_ + ")");
                Other("insert into " + child_ + " values (3)");
                ASSERT_NO_FATAL_FAILURE(Open(c));
                auto run = [&](SQLINTEGER third) {
                    PutAll("all", 1);
                    vs_[2] = third;
                    return SQLSetPos(stmt_, 0, update ? SQL_UPDATE : SQL_DELETE,
                                     SQL_LOCK_NO_CHANGE);
                };
                App("begin");
                EXPECT_EQ(run(5000), SQL_SUCCESS_WITH_INFO);
                EXPECT_EQ(RowRecords(), std::vector<std::string>{"HY000@3"});
                EXPECT_EQ(Statuses(), std::vector<SQLUSMALLINT>(kRows, E));
                App("rollback");
                Other("delete from " + child_);

                if (refetch) {
                    // A fetch shows them as the table holds them.
                    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0));
                    EXPECT_EQ(Statuses(), std::vector<SQLUSMALLINT>(kRows, SQL_ROW_SUCCESS));
                    EXPECT_EQ(vs_[0], 1);
                } else {
                    EXPECT_EQ(run(1), SQL_SUCCESS_WITH_INFO);
                    EXPECT_EQ(RowRecords(), std::vector<std::string>{"HY109@3"});
                    const SQLUSMALLINT done = update ? U : D;
                    EXPECT_EQ(Statuses(), (std::vector<SQLUSMALLINT>{done, done, E, done, done}));
                    EXPECT_EQ(FirstRows(), update ? "1:all,2:all,3:n3,4:all,5:all" : "3:n3");
                }
                Close();
            }
        }
    }
}

// 6. An add that a trigger of the table left out is no row added: it says so.
TEST_P(RowRunnerIt, AnAddATriggerLeftOutSaysSo) {
    HangGuard guard(60);
    MakeTable();
    Other("create or replace function " + table_ +
          "_skip() returns trigger language plpgsql as "
          "$$ begin if new.id = 102 then return null; end if; return new; end $$");
    Other("create trigger skip before insert on " + table_ + " for each row execute function " +
          table_ + "_skip()");
    ASSERT_NO_FATAL_FAILURE(Open(kKeysetLock));
    for (size_t i = 0; i < kRows; ++i) {
        Put(i, "add", 1);
        ids_[i] = static_cast<SQLINTEGER>(100 + i);
        idLens_[i] = 0;
    }
    EXPECT_EQ(SQLBulkOperations(stmt_, SQL_ADD), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(FirstState(), "01S01");
    EXPECT_EQ(RowRecords(), std::vector<std::string>{"01001@3"});
    EXPECT_NE(RowText(3).find("not added"), std::string::npos) << RowText(3);
    EXPECT_EQ(Statuses(), (std::vector<SQLUSMALLINT>{SQL_ROW_ADDED, SQL_ROW_ADDED, E, SQL_ROW_ADDED,
                                                     SQL_ROW_ADDED}));
    EXPECT_EQ(
        AppSees("select string_agg(id::text, ',' order by id) from " + table_ + " where id >= 100"),
        "100,101,103,104");
    Close();
    Other("drop function " + table_ + "_skip() cascade");
}

// 7. The driver's cursor is no cursor of the server's: a positioned statement naming it
//    fails and changes nothing.
TEST_P(RowRunnerIt, WhereCurrentOfTheDriversCursorChangesNothing) {
    HangGuard guard(60);
    MakeTable();
    ASSERT_NO_FATAL_FAILURE(Open(kKeysetLock));
    SQLCHAR name[64] = {};
    SQLSMALLINT length = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetCursorName(stmt_, name, sizeof name, &length));
    for (const std::string &sql : {"delete from " + table_ + " where current of ",
                                   "update " + table_ + " set v = 0 where current of "}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(AppStatement(sql + reinterpret_cast<char *>(name)), SQL_ERROR);
    }
    EXPECT_EQ(AppSees("select count(*) from " + table_ + " where v = id"), "10");
}

// 8. A fetch gives every row the status it has now, and the next operation acts on
//    that: rows that failed an operation (a check, a child row, a row another
//    connection changed) and were fetched again (SQL_FETCH_RELATIVE 0, the rowset's
//    absolute position) or refreshed change with the next operation, over the rowset
//    as by row, on every cursor type that changes rows.
TEST_P(RowRunnerIt, RowsFetchedAgainChangeWithTheNextOperation) {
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
    // Static cursors and lock concurrency see no change of another connection: the
    // row would conflict again.
    const CursorKind cursors[] = {kKeysetLock, kKeysetValues, kMixedValues,
                                  kStaticValues, kStaticLock,  kDynamicLock};
    for (const CursorKind &c : cursors) {
        const bool sees = c.concurrency == SQL_CONCUR_VALUES && c.type != SQL_CURSOR_STATIC;
        for (const auto &k : kCases) {
            if (k.cause == Cause::kChangedElsewhere && !sees) continue;
            for (const auto &refetch : kRefetches) {
                SCOPED_TRACE(std::string(c.name) + ": " + k.name + ", fetched by " + refetch.name);
                MakeTable(", check (v < 1000)");
                Other("create table " + child_ + " (id int references " + table_ + ")");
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
                        EXPECT_EQ(FirstRows(), "<null>");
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

// 9. SQLRowCount after SQLSetPos or SQLBulkOperations reports the rows that call
//    changed: 0 after a call refused before any row ran, or whose rows all failed; the
//    rows changed when some failed.  Neither the previous operation's count nor the
//    fetch's answer survives a refused call.
TEST_P(RowRunnerIt, RowCountIsTheRowsTheCallChanged) {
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
                MakeTable(", check (v < 1000)");
                Other("create table " + child_ + " (id int references " + table_ + ")");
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
            }
        }
    }
}

// 10. A single row whose change fails, by the server's refusal or a lost link, is in
//     error: its status says so, the other rows keep theirs, and the rowset holds it in
//     error (a further change of it alone is refused until it is read again).
TEST_P(RowRunnerIt, ASingleRowThatFailsIsInError) {
    HangGuard guard(300);
    struct Case {
        const char *name;
        SQLUSMALLINT row;
        bool child;  // a row of the child table refers to row 4 (before the cursor opens)
        std::function<SQLRETURN()> call;
    };
    const std::vector<Case> kCases = {
        {"an update the check refuses", 3, false,
         [&] {
             vs_[2] = 5000;
             return SQLSetPos(stmt_, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
         }},
        {"a delete a child row refuses", 4, true,
         [&] { return SQLSetPos(stmt_, 4, SQL_DELETE, SQL_LOCK_NO_CHANGE); }},
        {"an add of a key the table holds", 1, false,
         [&] {
             ids_[0] = 1;
             idLens_[0] = 0;
             return SQLSetPos(stmt_, 1, SQL_ADD, SQL_LOCK_NO_CHANGE);
         }},
    };
    for (Mode mode : {Mode::kAutocommit, Mode::kManualCommit}) {
        for (const CursorKind &c : {kKeysetValues, kMixedValues, kStaticValues, kDynamicLock}) {
            for (const Case &k : kCases) {
                SCOPED_TRACE(std::string(ModeName(mode)) + ", " + c.name + ": " + k.name);
                MakeTable(", check (v < 1000)");
                Other("create table " + child_ + " (id int references " + table_ + ")");
                if (k.child) Other("insert into " + child_ + " values (4)");
                ASSERT_NO_FATAL_FAILURE(SetMode(mode));
                ASSERT_NO_FATAL_FAILURE(Open(c));
                PutAll("upd", 1);
                EXPECT_EQ(k.call(), SQL_ERROR);
                EXPECT_EQ(RowRecords(), std::vector<std::string>{"HY000@" + std::to_string(k.row)})
                    << DiagText(SQL_HANDLE_STMT, stmt_);
                std::vector<SQLUSMALLINT> expected(kRows, SQL_ROW_SUCCESS);
                expected[k.row - 1] = E;
                EXPECT_EQ(Statuses(), expected);
                vs_[k.row - 1] = 1;
                EXPECT_EQ(SQLSetPos(stmt_, k.row, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
                EXPECT_EQ(FirstState(), "HY109");
                Close();
                if (mode == Mode::kManualCommit) {
                    ASSERT_NO_FATAL_FAILURE(Rollback());
                }
                ASSERT_NO_FATAL_FAILURE(SetMode(Mode::kAutocommit));
                Other("drop table " + child_);
            }
        }
    }
    // The link lost before the row's change: the row is in error too.
    for (const CursorKind &c : {kKeysetValues, kStaticValues, kDynamicLock}) {
        SCOPED_TRACE(std::string("lost link, ") + c.name);
        MakeTable();
        DmSession lost;
        ASSERT_ODBC(SQL_HANDLE_DBC, lost.dbc(), lost.ConnectAsTestUser(GetParam().dsn));
        Cursors on(this, lost.dbc());
        ASSERT_NO_FATAL_FAILURE(Open(c));
        PutAll("upd", 1);
        EndSession(lost.dbc());
        EXPECT_EQ(SQLSetPos(stmt_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        std::vector<SQLUSMALLINT> expected(kRows, SQL_ROW_SUCCESS);
        expected[1] = E;
        EXPECT_EQ(Statuses(), expected) << DiagText(SQL_HANDLE_STMT, stmt_);
    }
}

// 11. The server ended the cursor's session and the next fetch failed with 08S01: a
//     change through the cursor says the same, not that the cursor has no rowset.
TEST_P(RowRunnerIt, ChangesAfterAFetchFoundTheLinkLostSayItIsLost) {
    HangGuard guard(120);
    const std::vector<RowCall> calls = {
        {"update", [&] { return SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE); }, false},
        {"delete of the rowset", [&] { return SQLSetPos(stmt_, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE); }, false},
        {"add", [&] { return SQLSetPos(stmt_, 1, SQL_ADD, SQL_LOCK_NO_CHANGE); }, false},
        {"refresh", [&] { return SQLSetPos(stmt_, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE); }, false},
        {"update by bookmark", [&] { return SQLBulkOperations(stmt_, SQL_UPDATE_BY_BOOKMARK); }, true},
        {"delete by bookmark", [&] { return SQLBulkOperations(stmt_, SQL_DELETE_BY_BOOKMARK); }, true},
    };
    for (const CursorKind &c : {kKeysetValues, kKeysetLock, kMixedValues, kDynamicLock}) {
        for (const RowCall &call : calls) {
            if (call.bookmarks && !c.bookmarks) continue;
            SCOPED_TRACE(std::string(c.name) + ", " + call.name);
            MakeTable();
            DmSession lost;
            ASSERT_ODBC(SQL_HANDLE_DBC, lost.dbc(), lost.ConnectAsTestUser(GetParam().dsn));
            Cursors on(this, lost.dbc());
            ASSERT_NO_FATAL_FAILURE(Open(c));
            EndSession(lost.dbc());
            EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_ERROR);
            EXPECT_EQ(FirstState(), "08S01") << DiagText(SQL_HANDLE_STMT, stmt_);
            SQLUINTEGER dead = SQL_CD_FALSE;
            EXPECT_ODBC(SQL_HANDLE_DBC, lost.dbc(),
                        SQLGetConnectAttr(lost.dbc(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr));
            EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
            PutAll("upd", 1);
            for (size_t i = 0; i < kRows; ++i) status_[i] = 77;
            EXPECT_EQ(call.run(), SQL_ERROR);
            EXPECT_EQ(FirstState(), "08S01") << DiagText(SQL_HANDLE_STMT, stmt_);
            // A row the call could not change is in error.
            if (std::string(call.name) == "update") {
                EXPECT_EQ(status_[0], E);
            }
            if (std::string(call.name) == "delete of the rowset") {
                EXPECT_EQ(Statuses(), std::vector<SQLUSMALLINT>(kRows, E));
            }
            // So is every later call on the lost session.
            EXPECT_EQ(call.run(), SQL_ERROR);
            EXPECT_EQ(FirstState(), "08S01") << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_ERROR);
            EXPECT_EQ(FirstState(), "08S01") << DiagText(SQL_HANDLE_STMT, stmt_);
            SQLINTEGER id = 0;
            SQLLEN idLen = 0;
            EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &id, 0, &idLen), SQL_ERROR);
            EXPECT_EQ(FirstState(), "08S01") << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
            EXPECT_EQ(FirstState(), "08S01") << DiagText(SQL_HANDLE_STMT, stmt_);
        }
    }
    EXPECT_EQ(QueryScalar(other_.dbc(), "select count(*) from " + table_ + " where name = 'upd'"), "0");
}

// 12. The server ended the cursor's session unseen: an update of the whole rowset, an
//     update by bookmark and an add of several rows fail as a whole with the lost link,
//     in either commit mode, and change nothing.
TEST_P(RowRunnerIt, SeveralRowsFindingTheLinkLostFailWithIt) {
    HangGuard guard(120);
    const std::vector<RowCall> calls = {
        {"update of the rowset", [&] { return SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE); }, false},
        {"update by bookmark", [&] { return SQLBulkOperations(stmt_, SQL_UPDATE_BY_BOOKMARK); }, true},
        {"add", [&] {
             for (size_t i = 0; i < kRows; ++i) {
                 ids_[i] = static_cast<SQLINTEGER>(100 + i);
                 idLens_[i] = 0;
             }
             return SQLBulkOperations(stmt_, SQL_ADD);
         }, true},
    };
    for (Mode mode : {Mode::kAutocommit, Mode::kManualCommit}) {
        for (const CursorKind &c : {kKeysetValues, kStaticValues, kDynamicLock}) {
            for (const RowCall &call : calls) {
                if (call.bookmarks && !c.bookmarks) continue;
                SCOPED_TRACE(std::string(ModeName(mode)) + ", " + c.name + ", " + call.name);
                MakeTable();
                DmSession lost;
                ASSERT_ODBC(SQL_HANDLE_DBC, lost.dbc(), lost.ConnectAsTestUser(GetParam().dsn));
                Cursors on(this, lost.dbc());
                ASSERT_NO_FATAL_FAILURE(SetMode(mode));
                ASSERT_NO_FATAL_FAILURE(Open(c));
                PutAll("upd", 1);
                EndSession(lost.dbc());
                EXPECT_EQ(call.run(), SQL_ERROR);
                EXPECT_EQ(FirstState(), "08S01") << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_EQ(Statuses(), std::vector<SQLUSMALLINT>(kRows, E));
                // One record, the lost link's: nothing was changed, so nothing was
                // taken back.
                const std::vector<DiagRecord> records = Records();
                size_t linkRecords = 0;
                for (const DiagRecord &r : records) {
                    linkRecords += r.state == "08S01" ? 1 : 0;
                    EXPECT_EQ(r.text.find("aborted the transaction"), std::string::npos) << r.text;
                }
                EXPECT_EQ(linkRecords, 1u) << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_EQ(QueryScalar(other_.dbc(), "select count(*) from " + table_ +
                                                        " where name = 'upd' or id >= 100"),
                          "0");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, RowRunnerIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
