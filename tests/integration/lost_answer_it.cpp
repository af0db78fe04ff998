// Work whose answer the link loses, through unixODBC with each deliverable: a proxy of
// the test's own (cut_proxy.h) lets the query through, holds its answer back until the
// server has finished it (committed, in autocommit mode) and closes the link.  What the
// driver reports is then set against what the server holds, set by set:
//
// 1. No parameter set that went out in the lost query is reported SQL_PARAM_UNUSED:
//    its status is SQL_PARAM_DIAG_UNAVAILABLE, as whether it ran cannot be known; sets
//    answered before it are SQL_PARAM_SUCCESS and are on the server, sets after it
//    never went out and are SQL_PARAM_UNUSED and absent.  The processed count is the
//    sets up to the last that went out.
// 2. The diagnostics say so: 08S01 records, one saying that whether those sets (or the
//    text's statements) ran is not known, or, in a transaction block, that the server
//    rolls the block back.
// 3. A keyset cursor whose link is lost at the query that describes its result fails
//    with the lost link (08S01), as does its next try.
// 5. A link lost inside a transaction of manual-commit mode takes the transaction with
//    it (the server rolls it back): a COMMIT asked for afterwards, by SQLEndTran, by a
//    COMMIT (END, COMMIT AND CHAIN, PREPARE TRANSACTION) statement of the application's
//    or by switching autocommit on, fails with 08S01 and says that the work is not
//    committed, whether the lost statement opened the transaction or ran in it, or the
//    link went while the transaction waited between statements.  A COMMIT whose own
//    answer is lost says that whether the transaction was committed is not known.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "integration/child_process.h"
#include "integration/cut_proxy.h"
#include "integration/odbc_fixture.h"

namespace {

// Statuses as runs of letters: "S1000 ?1000 U500" (S success, U unused, E error, ?
// SQL_PARAM_DIAG_UNAVAILABLE, * anything else).
std::string StatusRuns(const std::vector<SQLUSMALLINT> &statuses) {
    std::string out;
    char last = 0;
    size_t run = 0;
    auto flush = [&] {
        if (run > 0) out += (out.empty() ? "" : " ") + std::string(1, last) + std::to_string(run);
    };
    for (SQLUSMALLINT s : statuses) {
        const char c = s == SQL_PARAM_SUCCESS ? 'S' : s == SQL_PARAM_UNUSED ? 'U' : s == SQL_PARAM_ERROR ? 'E'
                     : s == SQL_PARAM_DIAG_UNAVAILABLE ? '?' : '*';
        if (c != last) {
            flush();
            last = c;
            run = 0;
        }
        ++run;
    }
    flush();
    return out;
}

class LostAnswerIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        table_ = std::string("qv_lost_it_") + GetParam().name + "_" + std::to_string(getpid());
        Psql("drop table if exists " + table_ + "; create table " + table_ +
             " (id int primary key, v text); grant all on " + table_ + " to " + TestServerOrNull()->md5User);
    }
    void TearDown() override {
        if (!table_.empty()) Psql("drop table if exists " + table_);
    }
    // Connects `app` to the test server through `proxy`; failures are fatal.
    void ConnectThrough(const CuttingProxy &proxy, DmSession &app) const {
        ASSERT_NE(proxy.port(), 0);
        ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(), app.DriverConnect(AppWidth::kNarrow, Through(proxy)));
    }
    // A connect string to the test server through `proxy`.
    std::string Through(const CuttingProxy &proxy) const {
        const TestServer &s = *TestServerOrNull();
        return std::string("DRIVER={") + GetParam().driver + "};HOST=127.0.0.1;PORT=" +
               std::to_string(proxy.port()) + ";DATABASE=" + s.database + ";UID=" + s.md5User + ";PWD={" +
               s.md5Password + "}";
    }
    std::string Count() const { return Psql("select count(*) from " + table_); }
    std::set<int> Stored() const {
        std::set<int> ids;
        std::istringstream lines(Psql("select id from " + table_));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) ids.insert(std::stoi(line));
        return ids;
    }

    // The statement's records say the link is lost (08S01 first), none that a
    // statement failed (42000).
    static void ExpectLostLink(SQLHSTMT h) {
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, h);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0].state, "08S01") << DiagText(SQL_HANDLE_STMT, h);
        for (const DiagRecord &r : records) EXPECT_NE(r.state, "42000") << r.text;
    }

    std::string table_;
};

// 1, 2: parameter arrays of an INSERT cut in the only query and in a later one, in
// autocommit mode and in a transaction block, and of an INSERT that returns rows and of
// a text of an INSERT and a SELECT, a query a set, cut at its third set.
TEST_P(LostAnswerIt, SetsThatMayHaveRunAreNeverReportedUnused) {
    HangGuard guard(180);
    const struct {
        const char *name;
        bool manual;
        int sets;
        int cutAt;             // the set whose query loses its answer
        std::string doneWhen;  // what psql shows once the server finished that query
        std::string runs;      // StatusRuns
        SQLULEN processed;
        size_t stored;
        const char *says;
        const char *returning = "";  // after the INSERT
    } kCases[] = {
        {"50 sets, autocommit", false, 50, 1, "count:50", "?50", 50, 50, "ran (and committed) is not known"},
        {"2500 sets, the second query cut", false, 2500, 1500, "count:2000", "S1000 ?1000 U500", 2000, 2000,
         "parameter sets 1001 to 2000 ran (and committed) is not known"},
        {"50 sets, manual commit", true, 50, 1, "state:idle in transaction", "?50", 50, 0,
         "the server rolls back the transaction"},
        {"50 sets returning rows", false, 50, 3, "count:3", "S2 ?1 U47", 3, 3,
         "parameter set 3 ran (and committed) is not known", " returning id"},
        {"50 sets of a text", false, 50, 3, "count:3", "S2 ?1 U47", 3, 3,
         "parameter set 3 ran (and committed) is not known", "; select 1"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        Psql("truncate " + table_);
        CuttingProxy proxy(TestServerOrNull()->host, TestServerOrNull()->port);
        DmSession app;
        ASSERT_NO_FATAL_FAILURE(ConnectThrough(proxy, app));
        const std::string pid = QueryScalar(app.dbc(), "select pg_backend_pid()");
        if (c.manual) {
            ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(),
                        SQLSetConnectAttr(app.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
        }
        SQLHSTMT h = SQL_NULL_HSTMT;
        ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, app.dbc(), &h));
        const auto n = static_cast<SQLULEN>(c.sets);
        std::vector<SQLINTEGER> ids(n);
        std::vector<std::array<SQLCHAR, 16>> texts(n);
        std::vector<SQLLEN> idLens(n, 0), textLens(n, SQL_NTS);
        for (SQLULEN i = 0; i < n; ++i) {
            ids[i] = static_cast<SQLINTEGER>(i + 1);
            snprintf(reinterpret_cast<char *>(texts[i].data()), 16, "s%ds", static_cast<int>(i + 1));
        }
        std::vector<SQLUSMALLINT> statuses(n, 77);
        SQLULEN processed = 99;
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(n), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, idLens.data()));
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, texts.data(), 16, textLens.data()));
        std::string sql = "insert into " + table_ + " (id, v) values (?, ?)" + c.returning;
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLPrepare(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS));
        const std::string what = c.doneWhen.substr(0, c.doneWhen.find(':'));
        const std::string want = c.doneWhen.substr(what.size() + 1);
        proxy.Arm("s" + std::to_string(c.cutAt) + "s", [&, what, want] {
            return what == "count" ? Count() == want
                                   : Psql("select state from pg_stat_activity where pid = " + pid) == want;
        });
        EXPECT_EQ(SQLExecute(h), SQL_ERROR);
        EXPECT_TRUE(proxy.Cut());
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, h);
        bool says = false;
        for (const DiagRecord &r : records) {
            EXPECT_EQ(r.state, "08S01") << r.text;
            says = says || r.text.find(c.says) != std::string::npos;
        }
        EXPECT_TRUE(says) << DiagText(SQL_HANDLE_STMT, h);
        EXPECT_EQ(StatusRuns(statuses), c.runs);
        EXPECT_EQ(processed, c.processed);
        // What the server holds against what was reported, set by set.
        const std::set<int> stored = Stored();
        EXPECT_EQ(stored.size(), c.stored);
        for (SQLULEN i = 0; i < n; ++i) {
            const bool there = stored.count(static_cast<int>(i + 1)) > 0;
            if (statuses[i] == SQL_PARAM_UNUSED) {
                EXPECT_FALSE(there) << "set " << i + 1 << " reported unused";
            }
            if (statuses[i] == SQL_PARAM_SUCCESS && !c.manual) {
                EXPECT_TRUE(there) << "set " << i + 1;
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
}

// 2: a text of several statements that committed before its answer was lost.
TEST_P(LostAnswerIt, ATextsLostAnswerSaysItsStatementsMayHaveRun) {
    HangGuard guard(120);
    CuttingProxy proxy(TestServerOrNull()->host, TestServerOrNull()->port);
    DmSession app;
    ASSERT_NO_FATAL_FAILURE(ConnectThrough(proxy, app));
    SQLHSTMT h = SQL_NULL_HSTMT;
    ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, app.dbc(), &h));
    std::string sql = "insert into " + table_ + " values (1, 't1'); insert into " + table_ + " values (2, 't2')";
    proxy.Arm("'t1'", [&] { return Count() == "2"; });
    EXPECT_EQ(SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS), SQL_ERROR);
    EXPECT_TRUE(proxy.Cut());
    const std::string text = DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, h).at(0).state, "08S01") << text;
    EXPECT_NE(text.find("whether the text's statements ran (and committed) is not known"), std::string::npos) << text;
    EXPECT_EQ(Count(), "2");
    SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// 1, 2: an update of a cursor's rowset (SQLSetPos, SQLBulkOperations by bookmark), one
// statement a row, cut after the third row's statement went out: the rows before it
// changed and say so, the third may have (its record says whether it ran is not
// known), the rows after it never went out; each is set against the server.
TEST_P(LostAnswerIt, ARowsetUpdateCutAfterARowWentOutSaysThatRowMayHaveChanged) {
    HangGuard guard(120);
    constexpr SQLULEN kRows = 5;
    for (const bool byBookmark : {false, true}) {
        SCOPED_TRACE(byBookmark ? "SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK)" : "SQLSetPos(0, SQL_UPDATE)");
        Psql("truncate " + table_ + "; insert into " + table_ + " select g, 'v' || g from generate_series(1, 5) g");
        CuttingProxy proxy(TestServerOrNull()->host, TestServerOrNull()->port);
        DmSession app;
        ASSERT_NO_FATAL_FAILURE(ConnectThrough(proxy, app));
        SQLHSTMT h = SQL_NULL_HSTMT;
        SQLUSMALLINT status[kRows] = {};
        SQLULEN fetched = 0;
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(app.dbc(),
                                                   {.type = SQL_CURSOR_KEYSET_DRIVEN, .concurrency = SQL_CONCUR_VALUES,
                                                    .rowset = kRows, .status = status, .fetched = &fetched},
                                                   &h));
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLSetStmtAttr(h, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0));
        std::string sql = "select id, v from " + table_ + " order by id";
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS));
        SQLLEN bookmarks[kRows] = {}, bookmarkLens[kRows] = {};
        SQLINTEGER ids[kRows] = {};
        SQLCHAR vs[kRows][8] = {};
        SQLLEN idLens[kRows] = {}, vLens[kRows] = {};
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], bookmarkLens));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ids, 0, idLens));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, vs, sizeof vs[0], vLens));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetchScroll(h, SQL_FETCH_FIRST, 0));
        ASSERT_EQ(fetched, kRows);
        for (SQLULEN i = 0; i < kRows; ++i) {
            snprintf(reinterpret_cast<char *>(vs[i]), sizeof vs[i], "u%d", static_cast<int>(i + 1));
            vLens[i] = SQL_NTS;
            idLens[i] = SQL_COLUMN_IGNORE;
        }
        proxy.Arm("'u3'", [&] { return Psql("select v from " + table_ + " where id = 3") == "u3"; });
        EXPECT_EQ(byBookmark ? SQLBulkOperations(h, SQL_UPDATE_BY_BOOKMARK) : SQLSetPos(h, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE),
                  SQL_ERROR);
        EXPECT_TRUE(proxy.Cut());
        const std::string text = DiagText(SQL_HANDLE_STMT, h);
        bool rowThree = false;
        for (const DiagRecord &r : DiagRecords(SQL_HANDLE_STMT, h))
            rowThree = rowThree || (r.row == 3 && r.text.find("is not known") != std::string::npos);
        EXPECT_TRUE(rowThree) << text;
        EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + kRows),
                  (std::vector<SQLUSMALLINT>{SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_ERROR, SQL_ROW_ERROR, SQL_ROW_ERROR}))
            << text;
        EXPECT_EQ(Psql("select string_agg(v, ',' order by id) from " + table_), "u1,u2,u3,v4,v5");
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
}

// 3: a keyset cursor whose link is lost while it opens, at the query that describes
// its result, fails with the lost link, not as a statement that could not be prepared.
TEST_P(LostAnswerIt, AKeysetCursorLosingItsLinkAsItOpensSaysItIsLost) {
    HangGuard guard(120);
    CuttingProxy proxy(TestServerOrNull()->host, TestServerOrNull()->port);
    DmSession app;
    ASSERT_NO_FATAL_FAILURE(ConnectThrough(proxy, app));
    const std::string pid = QueryScalar(app.dbc(), "select pg_backend_pid()");
    SQLHSTMT h = SQL_NULL_HSTMT;
    ASSERT_NO_FATAL_FAILURE(NewCursorStatement(app.dbc(), {.type = SQL_CURSOR_KEYSET_DRIVEN, .concurrency = SQL_CONCUR_VALUES}, &h));
    proxy.Arm("WHERE false", [&] { return Psql("select state from pg_stat_activity where pid = " + pid) == "idle"; });
    std::string sql = "select id, v from " + table_ + " order by id";
    EXPECT_EQ(SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS), SQL_ERROR);
    EXPECT_TRUE(proxy.Cut());
    ExpectLostLink(h);
    // So does the cursor's next try on the lost session.
    EXPECT_EQ(SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, h).at(0).state, "08S01") << DiagText(SQL_HANDLE_STMT, h);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// 4: a result whose rows the lost link cut off stays cut off: the fetch after the one
// that failed, and SQLMoreResults, answer 08S01, never the end of the rows (SQL_NO_DATA)
// nor a statement error (42000).
TEST_P(LostAnswerIt, AResultCutOffByALostLinkNeverLooksEnded) {
    HangGuard guard(120);
    CuttingProxy proxy(TestServerOrNull()->host, TestServerOrNull()->port);
    DmSession app;
    ASSERT_NO_FATAL_FAILURE(ConnectThrough(proxy, app));
    const std::string pid = QueryScalar(app.dbc(), "select pg_backend_pid()");
    SQLHSTMT h = SQL_NULL_HSTMT;
    ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, app.dbc(), &h));
    // More rows than the socket buffers hold: most of them are still on the server.
    std::string sql = "select g, repeat('x', 50) from generate_series(1, 300000) g";
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
    Psql("select pg_terminate_backend(" + pid + ")");
    SQLRETURN rc = SQL_SUCCESS;
    while (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) rc = SQLFetch(h);
    ASSERT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, h).at(0).state, "08S01") << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(SQLFetch(h), SQL_ERROR);
    EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, h).at(0).state, "08S01") << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(SQLMoreResults(h), SQL_ERROR);
    ExpectLostLink(h);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// 5: nothing reports a COMMIT of a transaction the lost link took with it, whether
// the link went with a statement of the transaction or while the transaction waited
// between statements: the server ended the session then (its FATAL message came
// before the commit went out), or the network failed (the commit finds the link gone).
TEST_P(LostAnswerIt, ACommitAfterTheLinkWasLostInATransactionFails) {
    HangGuard guard(240);
    using Commit = std::function<SQLRETURN(SQLHDBC, SQLHSTMT)>;
    const Commit endTran = [](SQLHDBC dbc, SQLHSTMT) { return SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT); };
    const auto own = [](const char *sql) {
        return Commit([sql](SQLHDBC, SQLHSTMT h) {
            return SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS);
        });
    };
    const Commit autocommitOn = [](SQLHDBC dbc, SQLHSTMT) {
        return SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    };
    const struct {
        const char *how;
        Commit commit;
        bool onStmt;  // its records are the statement's
    } kCommits[] = {
        {"SQLEndTran(SQL_COMMIT)", endTran, false},
        {"SQLExecDirect(commit)", own("commit"), true},
        {"SQLExecDirect(end)", own("end"), true},
        {"SQLExecDirect(commit and chain)", own("commit and chain"), true},
        {"SQLExecDirect(prepare transaction)", own("prepare transaction 'qv_lost_commit'"), true},
        {"SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON)", autocommitOn, false},
    };
    // Where the link goes: at the insert that opens the transaction or at one in it (its
    // answer lost), or after the transaction's last insert.
    enum class Loss { kAtInsert, kServerEnded, kNetwork };
    const struct {
        const char *where;
        int inserts;
        Loss loss;
    } kLosses[] = {
        {"at insert 1", 1, Loss::kAtInsert},
        {"at insert 2", 2, Loss::kAtInsert},
        {"between statements: the server ended the session", 1, Loss::kServerEnded},
        {"between statements: the network failed", 1, Loss::kNetwork},
    };
    for (const auto &l : kLosses) {
        for (const auto &c : kCommits) {
            SCOPED_TRACE(std::string(c.how) + ", link lost " + l.where);
            Psql("truncate " + table_);
            CuttingProxy proxy(TestServerOrNull()->host, TestServerOrNull()->port);
            DmSession app;
            ASSERT_NO_FATAL_FAILURE(ConnectThrough(proxy, app));
            const SQLHDBC dbc = app.dbc();
            const std::string pid = QueryScalar(dbc, "select pg_backend_pid()");
            ASSERT_ODBC(SQL_HANDLE_DBC, dbc,
                        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
            SQLHSTMT h = SQL_NULL_HSTMT;
            ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h));
            for (int id = 1; id <= l.inserts; ++id) {
                const std::string tag = "'c" + std::to_string(id) + "'";
                std::string sql = "insert into " + table_ + " values (" + std::to_string(id) + ", " + tag + ")";
                const bool cut = l.loss == Loss::kAtInsert && id == l.inserts;
                if (cut) {
                    proxy.Arm(tag, [&] {
                        return Psql("select state from pg_stat_activity where pid = " + pid) == "idle in transaction";
                    });
                }
                const SQLRETURN rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS);
                if (!cut) {
                    ASSERT_ODBC(SQL_HANDLE_STMT, h, rc);
                    continue;
                }
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_TRUE(proxy.Cut());
                ExpectLostLink(h);
            }
            if (l.loss == Loss::kServerEnded) {
                Psql("select pg_terminate_backend(" + pid + ")");
                for (int waited = 0; waited < 200 && Psql("select count(*) from pg_stat_activity where pid = " + pid) != "0";
                     ++waited)
                    usleep(20000);
            } else if (l.loss == Loss::kNetwork) {
                proxy.CutNow();
            }
            const SQLSMALLINT type = c.onStmt ? SQL_HANDLE_STMT : SQL_HANDLE_DBC;
            const SQLHANDLE handle = c.onStmt ? SQLHANDLE{h} : SQLHANDLE{dbc};
            EXPECT_EQ(c.commit(dbc, h), SQL_ERROR) << DiagText(type, handle);
            std::vector<DiagRecord> records = DiagRecords(type, handle);
            records.resize(std::max<size_t>(records.size(), 1));
            EXPECT_EQ(records[0].state, "08S01") << DiagText(type, handle);
            EXPECT_NE(records[0].text.find("is not committed"), std::string::npos) << DiagText(type, handle);
            EXPECT_EQ(Count(), "0");
            SQLFreeHandle(SQL_HANDLE_STMT, h);
        }
    }
}

// 5: a COMMIT whose answer the link lost, the server having committed: never said to
// be rolled back, nor done; whether it committed is not known.
TEST_P(LostAnswerIt, ACommitWhoseAnswerIsLostMayHaveCommitted) {
    HangGuard guard(120);
    const struct {
        const char *how;
        const char *trigger;  // in the bytes that carry the commit
        std::function<SQLRETURN(SQLHDBC, SQLHSTMT)> commit;
        bool onStmt;  // its records are the statement's
    } kCommits[] = {
        {"SQLEndTran(SQL_COMMIT)", "commit", [](SQLHDBC dbc, SQLHSTMT) { return SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT); },
         false},
        {"SQLExecDirect(commit)", "commit",
         [](SQLHDBC, SQLHSTMT h) { return SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(const_cast<char *>("commit")), SQL_NTS); },
         true},
        {"SQLExecDirect(end; select 1)", "end",
         [](SQLHDBC, SQLHSTMT h) {
             return SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(const_cast<char *>("end; select 1")), SQL_NTS);
         },
         true},
        {"SQLExecDirect(commit and chain)", "chain",
         [](SQLHDBC, SQLHSTMT h) {
             return SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(const_cast<char *>("commit and chain")), SQL_NTS);
         },
         true},
    };
    for (const auto &c : kCommits) {
        SCOPED_TRACE(c.how);
        Psql("truncate " + table_);
        CuttingProxy proxy(TestServerOrNull()->host, TestServerOrNull()->port);
        DmSession app;
        ASSERT_NO_FATAL_FAILURE(ConnectThrough(proxy, app));
        const SQLHDBC dbc = app.dbc();
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc,
                    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
        SQLHSTMT h = SQL_NULL_HSTMT;
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h));
        std::string sql = "insert into " + table_ + " values (1, 'c1')";
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS));
        proxy.Arm(c.trigger, [&] { return Count() == "1"; });
        const SQLSMALLINT type = c.onStmt ? SQL_HANDLE_STMT : SQL_HANDLE_DBC;
        const SQLHANDLE handle = c.onStmt ? SQLHANDLE{h} : SQLHANDLE{dbc};
        EXPECT_EQ(c.commit(dbc, h), SQL_ERROR) << DiagText(type, handle);
        EXPECT_TRUE(proxy.Cut());
        const std::string text = DiagText(type, handle);
        std::vector<DiagRecord> records = DiagRecords(type, handle);
        records.resize(std::max<size_t>(records.size(), 1));
        EXPECT_EQ(records[0].state, "08S01") << text;
        EXPECT_NE(records[0].text.find("whether the transaction was committed is not known"), std::string::npos) << text;
        EXPECT_EQ(text.find("rolls back"), std::string::npos) << text;
        EXPECT_EQ(Count(), "1");
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, LostAnswerIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
