// The query timeout of a cursor's statement bounds every statement the driver sends for
// one of its calls, through unixODBC with each deliverable, while a second connection
// holds a lock the statements wait for:
//  1. SQLSetPos (update, delete, add; one row and the whole rowset) and
//     SQLBulkOperations (update and delete by bookmark, add) on keyset-driven, mixed,
//     updatable static and dynamic cursors;
//  2. the fetches and refreshes of keyset-driven, mixed and dynamic cursors under lock
//     concurrency (their rows read FOR UPDATE);
//  3. the execute of an updatable static cursor (its rows and keys read at once) and
//     the key reads of a keyset-driven cursor's execute;
// each fails with HYT00, and the session goes on: the cursor fetches (or executes)
// again once the lock is gone, in autocommit and in manual-commit mode;
//  4. the timeout is the statement's as set at the call: one set after the cursor
//     opened holds for its next call;
//  5. SQLCancel from another thread ends a cursor's call that waits without a timeout;
//  6. a cancel or the timeout ends an operation over several rows where it stands:
//     the rows before the one it stopped stay changed, no statement goes for the rows
//     after it, the call fails (HY008, HYT00) and each row's status tells what became
//     of it, in autocommit and in manual-commit mode, by SQLSetPos and by bookmark.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

constexpr SQLULEN kRows = 3;

struct CursorKind {
    const char *name;
    SQLULEN type, concurrency, keyset;
};
constexpr CursorKind kKeysetLock{"keyset/lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0};
constexpr CursorKind kKeysetValues{"keyset/values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 0};
constexpr CursorKind kKeysetReadOnly{"keyset/read-only", SQL_CURSOR_KEYSET_DRIVEN,
                                     SQL_CONCUR_READ_ONLY, 0};
constexpr CursorKind kMixedLock{"mixed/lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 4};
constexpr CursorKind kMixedValues{"mixed/values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 4};
constexpr CursorKind kStaticLock{"static/lock", SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, 0};
constexpr CursorKind kStaticValues{"static/values", SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 0};
constexpr CursorKind kDynamicLock{"dynamic/lock", SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, 0};

class CursorTimeoutIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        for (DmSession *s : {&app_, &locker_})
            ASSERT_ODBC(SQL_HANDLE_DBC, s->dbc(), s->ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("qv_tmo_") + GetParam().name + "_" + std::to_string(getpid());
        ExecuteOn(locker_.dbc(), "drop table if exists " + table_);
        ExecuteOn(locker_.dbc(), "create table " + table_ + " (id int primary key, name text, v int)");
    }
    void TearDown() override {
        Close();
        if (TestServerOrNull() == nullptr || locker_.dbc() == SQL_NULL_HDBC) return;
        Release();
        ExecuteOn(locker_.dbc(), "drop table if exists " + table_);
    }

    // Rows 1..6, name 'n<id>', v = id.
    void Fill() {
        ExecuteOn(locker_.dbc(), "truncate " + table_);
        ExecuteOn(locker_.dbc(), "insert into " + table_ +
                                     " select g, 'n' || g, g from generate_series(1, 6) g");
    }
    // The second connection opens a transaction and runs `sql` in it (its locks held).
    void Hold(const std::string &sql) {
        SQLHDBC dbc = locker_.dbc();
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc,
                    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
        ExecuteOn(dbc, sql);
        holding_ = true;
    }
    void Release() {
        if (!holding_) return;
        SQLHDBC dbc = locker_.dbc();
        EXPECT_ODBC(SQL_HANDLE_DBC, dbc, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));
        EXPECT_ODBC(SQL_HANDLE_DBC, dbc,
                    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
        holding_ = false;
    }
    std::string LockRow(int id) {
        return "select 1 from " + table_ + " where id = " + std::to_string(id) + " for update";
    }

    void SetTimeout(SQLULEN seconds) {
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT,
                                   reinterpret_cast<SQLPOINTER>(seconds), 0));
    }
    // A statement with the cursor's attributes (bookmarks on where the cursor takes
    // them), its columns bound; not executed.
    void New(const CursorKind &c) {
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
            app_.dbc(), {c.type, c.concurrency, c.keyset, kRows, status_, &fetched_}, &stmt_));
        SQLHSTMT h = stmt_;
        const bool bookmarks = c.type != SQL_CURSOR_DYNAMIC && c.keyset == 0;
        const SQLULEN use = bookmarks ? SQL_UB_VARIABLE : SQL_UB_OFF;
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLSetStmtAttr(h, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(use), 0));
        if (bookmarks) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h,
                        SQLBindCol(h, 0, SQL_C_VARBOOKMARK, bookmarks_, sizeof bookmarks_[0],
                                   nullptr));
        }
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ids_, 0, idLens_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLBindCol(h, 2, SQL_C_CHAR, names_, sizeof names_[0], nameLens_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 3, SQL_C_SLONG, vs_, 0, vLens_));
    }
    SQLRETURN Execute() {
        std::string sql = "select id, name, v from " + table_ + " order by id";
        return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS);
    }
    // The cursor executed and its first rowset (rows 1..3) fetched, without a timeout.
    void Open(const CursorKind &c) {
        ASSERT_NO_FATAL_FAILURE(New(c));
        ASSERT_EQ(Execute(), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0));
        ASSERT_EQ(fetched_, kRows);
    }
    void Close() {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
    }
    // New values in every row of the rowset (ids 100.. for an add).
    void PutAll(bool add) {
        for (size_t i = 0; i < kRows; ++i) {
            ids_[i] = static_cast<SQLINTEGER>(add ? 100 + i : i + 1);
            idLens_[i] = add ? 0 : SQL_COLUMN_IGNORE;
            std::strcpy(reinterpret_cast<char *>(names_[i]), "new");
            nameLens_[i] = SQL_NTS;
            vs_[i] = 50;
            vLens_[i] = 0;
        }
    }
    // The cursor's first rowset read again, and row 2 updated through it.
    void RowTwoChanges() {
        ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        PutAll(false);
        EXPECT_EQ(SQLSetPos(stmt_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(QueryScalar(locker_.dbc(), "select name from " + table_ + " where id = 2"),
                  "new");
    }
    std::string FirstState() const {
        const std::vector<DiagRecord> r = DiagRecords(SQL_HANDLE_STMT, stmt_);
        return r.empty() ? "" : r[0].state;
    }
    void Autocommit(SQLULEN mode) {
        ASSERT_ODBC(SQL_HANDLE_DBC, app_.dbc(),
                    SQLSetConnectAttr(app_.dbc(), SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(mode), 0));
    }
    // "id:name" of rows 1..3 as `dbc` sees them.
    std::string FirstRows(SQLHDBC dbc) {
        return QueryScalar(dbc, "select string_agg(id || ':' || name, ' ' order by id) from " +
                                    table_ + " where id <= 3");
    }

    // 6: an operation over the first rowset (rows 1..3) whose row 2 waits for the
    // second connection's lock is ended by SQLCancel from another thread (`cancel`) or by
    // a timeout of one second.
    void OperationEndsWhereItStands(bool cancel) {
        struct Op {
            const char *name;
            CursorKind cursor;
            SQLUSMALLINT changed;  // the status of the row it changed
            const char *rows;      // rows 1..3 once it ended
            std::function<SQLRETURN()> call;
        };
        const std::vector<Op> ops = {
            {"update of the rowset", kKeysetValues, SQL_ROW_UPDATED, "1:new 2:n2 3:n3",
             [&] { return SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE); }},
            {"delete of the rowset", kKeysetValues, SQL_ROW_DELETED, "2:n2 3:n3",
             [&] { return SQLSetPos(stmt_, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE); }},
            {"update by bookmark", kKeysetValues, SQL_ROW_UPDATED, "1:new 2:n2 3:n3",
             [&] { return SQLBulkOperations(stmt_, SQL_UPDATE_BY_BOOKMARK); }},
            {"delete by bookmark", kStaticValues, SQL_ROW_DELETED, "2:n2 3:n3",
             [&] { return SQLBulkOperations(stmt_, SQL_DELETE_BY_BOOKMARK); }},
        };
        const std::string pid = QueryScalar(app_.dbc(), "select pg_backend_pid()");
        DmSession watcher;
        ASSERT_ODBC(SQL_HANDLE_DBC, watcher.dbc(), watcher.ConnectAsTestUser(GetParam().dsn));
        for (bool manual : {false, true}) {
            for (const Op &op : ops) {
                SCOPED_TRACE(std::string(manual ? "manual commit, " : "autocommit, ") + op.name);
                Fill();
                ASSERT_NO_FATAL_FAILURE(Autocommit(manual ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON));
                ASSERT_NO_FATAL_FAILURE(Open(op.cursor));
                ASSERT_NO_FATAL_FAILURE(Hold(LockRow(2)));
                PutAll(false);
                SQLRETURN rc = SQL_SUCCESS;
                if (cancel) {
                    std::thread call([&] { rc = op.call(); });
                    // The cursor's session waits for the lock on row 2.
                    while (QueryScalar(watcher.dbc(), "select count(*) from pg_stat_activity where pid = " +
                                                          pid + " and wait_event_type = 'Lock'") != "1")
                        usleep(20000);
                    EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLCancel(stmt_));
                    call.join();
                } else {
                    ASSERT_NO_FATAL_FAILURE(SetTimeout(1));
                    rc = op.call();
                }
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_EQ(FirstState(), cancel ? "HY008" : "HYT00") << DiagText(SQL_HANDLE_STMT, stmt_);
                // Row 1 changed, row 2 was stopped, row 3 never ran.  In manual-commit
                // mode the timeout leaves no time to take row 2 back alone: the
                // transaction is lost, row 1's change with it.
                const bool lost = manual && !cancel;
                const SQLUSMALLINT expected[kRows] = {
                    static_cast<SQLUSMALLINT>(lost ? SQL_ROW_ERROR : op.changed), SQL_ROW_ERROR,
                    SQL_ROW_ERROR};
                for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], expected[i]) << i;
                Release();
                if (!lost) {
                    EXPECT_EQ(FirstRows(app_.dbc()), op.rows);
                }
                Close();
                if (manual) {
                    // The transaction holds row 1's change alone (or nothing).
                    ASSERT_ODBC(SQL_HANDLE_DBC, app_.dbc(),
                                SQLEndTran(SQL_HANDLE_DBC, app_.dbc(), lost ? SQL_ROLLBACK : SQL_COMMIT));
                    ASSERT_NO_FATAL_FAILURE(Autocommit(SQL_AUTOCOMMIT_ON));
                }
                EXPECT_EQ(FirstRows(locker_.dbc()), lost ? "1:n1 2:n2 3:n3" : op.rows);
            }
        }
    }

    DmSession app_, locker_;
    std::string table_;
    bool holding_ = false;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    SQLUSMALLINT status_[kRows] = {};
    SQLULEN fetched_ = 0;
    SQLLEN bookmarks_[kRows] = {};
    SQLINTEGER ids_[kRows] = {}, vs_[kRows] = {};
    SQLCHAR names_[kRows][16] = {};
    SQLLEN idLens_[kRows] = {}, nameLens_[kRows] = {}, vLens_[kRows] = {};
};

// 1 and 2: a call on an open cursor waits for a lock of the second connection.
TEST_P(CursorTimeoutIt, CursorCallsOnAnOpenCursorTimeOut) {
    HangGuard guard(400);
    struct Case {
        const char *name;
        std::vector<CursorKind> cursors;
        int locked;  // the row the second connection locks; 0: it adds row 100 unseen
        std::function<SQLRETURN()> call;
    };
    const std::vector<Case> kCases = {
        {"update of one row", {kKeysetValues, kMixedValues, kStaticValues, kDynamicLock}, 2,
         [&] {
             PutAll(false);
             return SQLSetPos(stmt_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
         }},
        {"update of the rowset", {kKeysetLock, kStaticLock, kDynamicLock}, 2,
         [&] {
             PutAll(false);
             return SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
         }},
        {"delete of one row", {kKeysetLock, kMixedValues, kStaticLock, kDynamicLock}, 3,
         [&] { return SQLSetPos(stmt_, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE); }},
        {"add", {kKeysetLock, kStaticValues, kDynamicLock}, 0,
         [&] {
             PutAll(true);
             return SQLSetPos(stmt_, 1, SQL_ADD, SQL_LOCK_NO_CHANGE);
         }},
        {"update by bookmark", {kKeysetValues, kStaticLock}, 1,
         [&] {
             PutAll(false);
             return SQLBulkOperations(stmt_, SQL_UPDATE_BY_BOOKMARK);
         }},
        {"delete by bookmark", {kKeysetLock, kStaticValues}, 1,
         [&] { return SQLBulkOperations(stmt_, SQL_DELETE_BY_BOOKMARK); }},
        {"bulk add", {kKeysetLock}, 0,
         [&] {
             PutAll(true);
             return SQLBulkOperations(stmt_, SQL_ADD);
         }},
        {"fetch", {kKeysetLock, kMixedLock, kDynamicLock}, 5,
         [&] { return SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0); }},
        {"refresh", {kKeysetLock, kMixedLock, kDynamicLock}, 2,
         [&] { return SQLSetPos(stmt_, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE); }},
    };
    for (bool manual : {false, true}) {
        for (const Case &k : kCases) {
            for (const CursorKind &c : k.cursors) {
                // In manual-commit mode a cursor under lock concurrency holds the rows
                // of its first rowset itself.
                const bool ownLock = c.concurrency == SQL_CONCUR_LOCK && k.locked >= 1 &&
                                     k.locked <= static_cast<int>(kRows);
                if (manual && ownLock) continue;
                SCOPED_TRACE(std::string(manual ? "manual commit, " : "autocommit, ") + c.name +
                             ": " + k.name);
                Fill();
                ASSERT_ODBC(SQL_HANDLE_DBC, app_.dbc(),
                            SQLSetConnectAttr(app_.dbc(), SQL_ATTR_AUTOCOMMIT,
                                              reinterpret_cast<SQLPOINTER>(manual ? SQL_AUTOCOMMIT_OFF
                                                                                  : SQL_AUTOCOMMIT_ON),
                                              0));
                ASSERT_NO_FATAL_FAILURE(Open(c));
                ASSERT_NO_FATAL_FAILURE(Hold(k.locked > 0 ? LockRow(k.locked)
                                                          : "insert into " + table_ +
                                                                " values (100, 'x', 0)"));
                ASSERT_NO_FATAL_FAILURE(SetTimeout(1));
                EXPECT_EQ(k.call(), SQL_ERROR);
                EXPECT_EQ(FirstState(), "HYT00") << DiagText(SQL_HANDLE_STMT, stmt_);
                Release();
                // The session goes on: the cursor reads its rows again (in
                // manual-commit mode once the transaction the timeout failed is rolled
                // back, which closes the cursor: executed anew).
                if (manual) {
                    ASSERT_ODBC(SQL_HANDLE_DBC, app_.dbc(),
                                SQLEndTran(SQL_HANDLE_DBC, app_.dbc(), SQL_ROLLBACK));
                    EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFreeStmt(stmt_, SQL_CLOSE));
                    EXPECT_EQ(Execute(), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
                }
                EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0), SQL_SUCCESS)
                    << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_EQ(ids_[0], 1);
                Close();
                if (manual) {
                    ASSERT_ODBC(SQL_HANDLE_DBC, app_.dbc(),
                                SQLEndTran(SQL_HANDLE_DBC, app_.dbc(), SQL_ROLLBACK));
                }
                EXPECT_EQ(QueryScalar(app_.dbc(), "select count(*) from " + table_), "6");
                ASSERT_ODBC(SQL_HANDLE_DBC, app_.dbc(),
                            SQLSetConnectAttr(app_.dbc(), SQL_ATTR_AUTOCOMMIT,
                                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
            }
        }
    }
}

// 3. The execute of a cursor waits for a lock of the second connection.
TEST_P(CursorTimeoutIt, CursorExecutesTimeOut) {
    HangGuard guard(120);
    struct Case {
        const char *name;
        CursorKind cursor;
        std::string lock;
    };
    const std::vector<Case> kCases = {
        {"rows and keys of an updatable static cursor", kStaticLock, LockRow(2)},
        {"keys of a keyset-driven cursor", kKeysetReadOnly,
         "lock table " + table_ + " in access exclusive mode"},
        {"keys of a keyset-driven cursor under lock", kKeysetLock,
         "lock table " + table_ + " in access exclusive mode"},
    };
    for (const Case &k : kCases) {
        SCOPED_TRACE(k.name);
        Fill();
        ASSERT_NO_FATAL_FAILURE(New(k.cursor));
        // Prepared before the lock: the execute alone waits.
        std::string sql = "select id, name, v from " + table_ + " order by id";
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLPrepare(stmt_, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS));
        ASSERT_NO_FATAL_FAILURE(Hold(k.lock));
        ASSERT_NO_FATAL_FAILURE(SetTimeout(1));
        EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
        EXPECT_EQ(FirstState(), "HYT00") << DiagText(SQL_HANDLE_STMT, stmt_);
        Release();
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFreeStmt(stmt_, SQL_CLOSE));
        EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(ids_[0], 1);
        Close();
    }
}

// 4. A timeout set after the cursor opened (which it opened without) holds for its
//    next call.
TEST_P(CursorTimeoutIt, TheTimeoutIsReadAtTheCall) {
    HangGuard guard(60);
    Fill();
    ASSERT_NO_FATAL_FAILURE(Open(kKeysetLock));
    ASSERT_NO_FATAL_FAILURE(Hold(LockRow(2)));
    ASSERT_NO_FATAL_FAILURE(SetTimeout(1));
    PutAll(false);
    EXPECT_EQ(SQLSetPos(stmt_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(FirstState(), "HYT00") << DiagText(SQL_HANDLE_STMT, stmt_);
    Release();
    // The row failed: read again, it changes.
    ASSERT_NO_FATAL_FAILURE(RowTwoChanges());
}

// 5. SQLCancel ends a positioned update that waits without a timeout.
TEST_P(CursorTimeoutIt, CancelEndsAWaitingCursorCall) {
    HangGuard guard(60);
    Fill();
    ASSERT_NO_FATAL_FAILURE(Open(kKeysetLock));
    const std::string pid = QueryScalar(app_.dbc(), "select pg_backend_pid()");
    ASSERT_NO_FATAL_FAILURE(Hold(LockRow(2)));
    PutAll(false);
    SQLRETURN rc = SQL_SUCCESS;
    std::thread call([&] { rc = SQLSetPos(stmt_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE); });
    // The second connection sees the cursor's session wait for its lock.
    DmSession watcher;
    ASSERT_ODBC(SQL_HANDLE_DBC, watcher.dbc(), watcher.ConnectAsTestUser(GetParam().dsn));
    while (QueryScalar(watcher.dbc(), "select count(*) from pg_stat_activity where pid = " + pid +
                                          " and wait_event_type = 'Lock'") != "1")
        usleep(20000);
    EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLCancel(stmt_));
    call.join();
    EXPECT_EQ(rc, SQL_ERROR);
    Release();
    // The cancel closed the cursor: executed anew, it changes the row.
    EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFreeStmt(stmt_, SQL_CLOSE));
    ASSERT_EQ(Execute(), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    ASSERT_NO_FATAL_FAILURE(RowTwoChanges());
}

// 6, ended by the timeout.
TEST_P(CursorTimeoutIt, TheTimeoutEndsAnOperationWhereItStands) {
    HangGuard guard(120);
    OperationEndsWhereItStands(false);
}

// The wide driver alone: the limit is the cursor layer's, which both deliverables share,
// and each case waits out a timeout.
INSTANTIATE_TEST_SUITE_P(Drivers, CursorTimeoutIt, ::testing::Values(kWide),
                         [](const auto &info) { return std::string(info.param.name); });

// The cancels, which wait out no timeout, on both deliverables.
class CursorCancelIt : public CursorTimeoutIt {};

// 6, ended by SQLCancel.
TEST_P(CursorCancelIt, ACancelEndsAnOperationWhereItStands) {
    HangGuard guard(120);
    OperationEndsWhereItStands(true);
}

INSTANTIATE_TEST_SUITE_P(Drivers, CursorCancelIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
