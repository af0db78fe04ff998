// Sessions that close and idle as the server expects, through unixODBC with each
// deliverable, and through pyodbc, where users meet it.  A second connection watches
// the application's backend (by its process id) in pg_stat_activity.
//
// 1. SQLDisconnect in autocommit mode ends the session even while a block the
//    application opened itself (BEGIN) is open: the block is rolled back, a 01000
//    warning says so, its locks are released (another session's LOCK TABLE ... NOWAIT
//    succeeds) and the backend leaves.  In manual-commit mode it refuses with 25000
//    while the transaction is open, and succeeds once the server has ended the session.
// 2. In manual-commit mode the session is idle between transactions: after switching
//    autocommit off, after SQLEndTran, after catalog functions and describing; the
//    first statement opens the block (one that fails leaves it open and aborted, as
//    the server has it).  A role whose idle_in_transaction_session_timeout is one
//    second keeps its session across a pause between transactions.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

// The server's view of backends, from a connection of its own.
class Watcher {
public:
    SQLHDBC dbc() const { return session_.dbc(); }
    bool Connect() { return SQL_SUCCEEDED(session_.ConnectAsTestUser(kWide.dsn)); }
    // pg_stat_activity.state of backend `pid`, or "gone".
    std::string StateOf(const std::string &pid) {
        return QueryScalar(dbc(), "select coalesce((select state from pg_stat_activity where pid = " + pid +
                                      "), 'gone')");
    }
    // Waits (a few seconds at most) for backend `pid` to leave: a backend ends a moment
    // after its client's Terminate.  True when it left.
    bool Gone(const std::string &pid) {
        for (int i = 0; i < 200; ++i) {
            if (StateOf(pid) == "gone") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Ends backend `pid` as an administrator would, and waits for it to leave.
    bool Terminate(const std::string &pid) {
        return QueryScalar(dbc(), "select pg_terminate_backend(" + pid + ")") == "1" && Gone(pid);
    }
    // True when LOCK TABLE ... NOWAIT on `table` succeeds: no other session holds a lock
    // on it.
    bool LockFree(const std::string &table) {
        ExecuteOn(dbc(), "begin");
        SQLHSTMT h = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc(), &h), SQL_SUCCESS);
        std::string sql = "lock table " + table + " nowait";
        const SQLRETURN rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        ExecuteOn(dbc(), "rollback");
        return SQL_SUCCEEDED(rc);
    }

private:
    DmSession session_;
};

enum class Op {
    kSql,            // SQLExecDirect of `sql` ({t}: the test's table)
    kRefused,        // SQLExecDirect of `sql`, which must fail
    kCommit,         // SQLEndTran(SQL_COMMIT)
    kRollback,       // SQLEndTran(SQL_ROLLBACK)
    kAutocommitOff,  // SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT)
    kAutocommitOn,
    kSerializable,   // SQLSetConnectAttr(SQL_ATTR_TXN_ISOLATION, serializable)
    kCatalog,        // SQLTables and SQLColumns of {t}
    kDescribe,       // SQLPrepare of `sql` and SQLNumResultCols
    kDescribeParam,  // SQLPrepare of `sql` and SQLDescribeParam of its first marker
    kPrepareCursor,  // SQLPrepare of `sql` on an updatable keyset-driven cursor, SQLNumResultCols
    kServerEnds,     // the server ends the session (pg_terminate_backend), unseen by it
};

struct Step {
    Op op;
    const char *sql = "";
};

Step Sql(const char *sql) { return {Op::kSql, sql}; }
Step Refused(const char *sql) { return {Op::kRefused, sql}; }
Step Do(Op op) { return {op}; }

// What the tests share: the watcher, a table of their own ({t}) and the steps an
// application takes.  Each test's SetUp skips without a server, then calls Open.
class SessionFixture {
protected:
    void Open(const Deliverable &lib) {
        lib_ = &lib;
        ASSERT_TRUE(watcher_.Connect());
        table_ = std::string("qv_idle_") + lib.name + "_" + std::to_string(getpid());
        ExecuteOn(watcher_.dbc(), "drop table if exists " + table_);
        ExecuteOn(watcher_.dbc(), "create table " + table_ + " (id int)");
    }
    void Close() {
        if (TestServerOrNull() != nullptr && !table_.empty()) ExecuteOn(watcher_.dbc(), "drop table if exists " + table_);
    }

    std::string Text(std::string sql) const {
        for (size_t at; (at = sql.find("{t}")) != std::string::npos;) sql.replace(at, 3, table_);
        return sql;
    }
    std::string Rows() { return QueryScalar(watcher_.dbc(), "select count(*) from " + table_); }

    // Connects `app` in autocommit mode and returns its backend's process id.
    std::string ConnectApp(DmSession *app) {
        EXPECT_ODBC(SQL_HANDLE_DBC, app->dbc(), app->ConnectAsTestUser(lib_->dsn));
        return QueryScalar(app->dbc(), "select pg_backend_pid()");
    }

    // Runs `step` on `dbc` (whose backend is `pid`); a failure names the call.
    void RunStep(SQLHDBC dbc, const std::string &pid, const Step &step) {
        SCOPED_TRACE(Text(step.sql));
        auto attr = [&](SQLINTEGER a, SQLULEN v) {
            EXPECT_ODBC(SQL_HANDLE_DBC, dbc, SQLSetConnectAttr(dbc, a, reinterpret_cast<SQLPOINTER>(v), 0));
        };
        SQLHSTMT h = SQL_NULL_HSTMT;
        std::string text = Text(step.sql);
        auto sql = [&]() { return reinterpret_cast<SQLCHAR *>(text.data()); };
        switch (step.op) {
        case Op::kCommit:
            EXPECT_ODBC(SQL_HANDLE_DBC, dbc, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
            return;
        case Op::kRollback:
            EXPECT_ODBC(SQL_HANDLE_DBC, dbc, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));
            return;
        case Op::kAutocommitOff: attr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF); return;
        case Op::kAutocommitOn: attr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON); return;
        case Op::kSerializable: attr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE); return;
        case Op::kServerEnds: EXPECT_TRUE(watcher_.Terminate(pid)); return;
        default: break;
        }
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
        switch (step.op) {
        case Op::kSql: EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, sql(), SQL_NTS)); break;
        case Op::kRefused: EXPECT_EQ(SQLExecDirect(h, sql(), SQL_NTS), SQL_ERROR); break;
        case Op::kCatalog: {
            std::string name = table_;
            SQLCHAR *t = reinterpret_cast<SQLCHAR *>(name.data());
            EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLTables(h, nullptr, 0, nullptr, 0, t, SQL_NTS, nullptr, 0));
            while (SQL_SUCCEEDED(SQLFetch(h))) {
            }
            SQLCloseCursor(h);
            EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLColumns(h, nullptr, 0, nullptr, 0, t, SQL_NTS, nullptr, 0));
            while (SQL_SUCCEEDED(SQLFetch(h))) {
            }
            break;
        }
        case Op::kDescribe: {
            SQLSMALLINT columns = 0;
            EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLPrepare(h, sql(), SQL_NTS));
            EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLNumResultCols(h, &columns));
            EXPECT_EQ(columns, 1);
            break;
        }
        case Op::kPrepareCursor: {
            SQLSMALLINT columns = 0;
            EXPECT_ODBC(SQL_HANDLE_STMT, h,
                        SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0));
            EXPECT_ODBC(SQL_HANDLE_STMT, h,
                        SQLSetStmtAttr(h, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0));
            EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLPrepare(h, sql(), SQL_NTS));
            EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLNumResultCols(h, &columns));
            EXPECT_EQ(columns, 1);
            break;
        }
        case Op::kDescribeParam: {
            SQLSMALLINT type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLPrepare(h, sql(), SQL_NTS));
            EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLDescribeParam(h, 1, &type, &size, &digits, &nullable));
            break;
        }
        default: break;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }

    const Deliverable *lib_ = nullptr;
    Watcher watcher_;
    std::string table_;
};

// How SQLDisconnect ends a session: the steps before it, what it returns (a refusal is
// 25000, a warning 01000), and the rows committed after it.
struct CloseCase {
    const char *name;
    std::vector<Step> steps;
    SQLRETURN rc;
    const char *rows;
};

void PrintTo(const CloseCase &c, std::ostream *out) { *out << c.name; }

const CloseCase kCloseCases[] = {
    // Autocommit mode: a block the application opened ends with the session.
    {"OwnBlockWithWork", {Sql("begin"), Sql("insert into {t} values (1)")}, SQL_SUCCESS_WITH_INFO, "0"},
    {"OwnBlockBare", {Sql("begin")}, SQL_SUCCESS_WITH_INFO, "0"},
    {"OwnBlockInOneQuery", {Sql("begin; insert into {t} values (1)")}, SQL_SUCCESS_WITH_INFO, "0"},
    {"OwnBlockAborted", {Sql("begin"), Sql("insert into {t} values (1)"), Refused("select 1/0")},
     SQL_SUCCESS_WITH_INFO, "0"},
    {"OwnBlockCommitted", {Sql("begin"), Sql("insert into {t} values (1)"), Sql("commit")}, SQL_SUCCESS, "1"},
    {"NoBlock", {Sql("insert into {t} values (1)")}, SQL_SUCCESS, "1"},
    // Manual-commit mode: the open transaction is the application's to end.
    {"ManualWithWork", {Do(Op::kAutocommitOff), Sql("insert into {t} values (1)")}, SQL_ERROR, "0"},
    {"ManualEnded", {Do(Op::kAutocommitOff), Sql("insert into {t} values (1)"), Do(Op::kCommit)}, SQL_SUCCESS, "1"},
    {"ManualNothingRun", {Do(Op::kAutocommitOff)}, SQL_SUCCESS, "0"},
    // ... unless the server ended the session, seen (08S01) or not.
    {"ManualServerEndedSeen", {Do(Op::kAutocommitOff), Sql("insert into {t} values (1)"), Do(Op::kServerEnds),
                               Refused("select 1")}, SQL_SUCCESS, "0"},
    {"ManualServerEndedUnseen", {Do(Op::kAutocommitOff), Sql("insert into {t} values (1)"), Do(Op::kServerEnds)},
     SQL_SUCCESS, "0"},
    {"OwnBlockServerEnded", {Sql("begin"), Sql("insert into {t} values (1)"), Do(Op::kServerEnds)}, SQL_SUCCESS, "0"},
};

// A table of cases run on each deliverable.
template <typename Case>
class SessionCaseIt : public SessionFixture, public ::testing::TestWithParam<std::tuple<Deliverable, Case>> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        Open(std::get<0>(this->GetParam()));
    }
    void TearDown() override { Close(); }
    const Case &TheCase() const { return std::get<1>(this->GetParam()); }
    // Connects `app` and runs the case's steps on it; its backend's process id.
    std::string Play(DmSession *app) {
        const std::string pid = ConnectApp(app);
        for (const Step &step : TheCase().steps) RunStep(app->dbc(), pid, step);
        return pid;
    }
};

using SessionCloseIt = SessionCaseIt<CloseCase>;

TEST_P(SessionCloseIt, DisconnectEndsTheSessionOrRefuses) {
    HangGuard guard(60);
    const CloseCase &c = TheCase();
    DmSession app;
    const std::string pid = Play(&app);
    ASSERT_FALSE(HasFatalFailure());

    const SQLRETURN rc = SQLDisconnect(app.dbc());
    const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_DBC, app.dbc());
    EXPECT_EQ(rc, c.rc) << DiagText(SQL_HANDLE_DBC, app.dbc());
    if (rc == SQL_ERROR) {
        // Refused: the connection, its backend and its transaction stay as they were.
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0].state, "25000");
        EXPECT_EQ(watcher_.StateOf(pid), "idle in transaction");
        EXPECT_FALSE(watcher_.LockFree(table_));
        EXPECT_ODBC(SQL_HANDLE_DBC, app.dbc(), SQLEndTran(SQL_HANDLE_DBC, app.dbc(), SQL_ROLLBACK));
        EXPECT_EQ(SQLDisconnect(app.dbc()), SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, app.dbc());
    } else if (rc == SQL_SUCCESS_WITH_INFO) {
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].state, "01000");
        EXPECT_NE(records[0].text.find("rolled back"), std::string::npos) << records[0].text;
    }
    SQLFreeHandle(SQL_HANDLE_DBC, app.dbc());
    app.ForgetDbc();
    // The session is over on the server too: its locks are free, its backend is gone.
    EXPECT_TRUE(watcher_.LockFree(table_));
    EXPECT_TRUE(watcher_.Gone(pid));
    EXPECT_EQ(Rows(), c.rows);
}

// Manual-commit mode leaves the session idle between transactions.  The state of the
// application's backend after the steps (pg_stat_activity.state).
struct IdleCase {
    const char *name;
    std::vector<Step> steps;
    const char *state;
};

void PrintTo(const IdleCase &c, std::ostream *out) { *out << c.name; }

const IdleCase kIdleCases[] = {
    {"AutocommitOff", {Do(Op::kAutocommitOff)}, "idle"},
    {"AfterCommit", {Do(Op::kAutocommitOff), Sql("insert into {t} values (1)"), Do(Op::kCommit)}, "idle"},
    {"AfterRollback", {Do(Op::kAutocommitOff), Sql("insert into {t} values (1)"), Do(Op::kRollback)}, "idle"},
    {"AfterEndTranWithNothingRun", {Do(Op::kAutocommitOff), Do(Op::kCommit), Do(Op::kRollback)}, "idle"},
    {"AfterOwnCommit", {Do(Op::kAutocommitOff), Sql("insert into {t} values (1)"), Sql("commit")}, "idle"},
    {"AfterAutocommitOn", {Do(Op::kAutocommitOff), Sql("insert into {t} values (1)"), Do(Op::kAutocommitOn)},
     "idle"},
    {"IsolationSet", {Do(Op::kAutocommitOff), Do(Op::kSerializable)}, "idle"},
    {"CatalogFunctions", {Do(Op::kAutocommitOff), Do(Op::kCatalog)}, "idle"},
    {"Describe", {Do(Op::kAutocommitOff), {Op::kDescribe, "select id from {t}"}}, "idle"},
    {"DescribeParam", {Do(Op::kAutocommitOff), {Op::kDescribeParam, "insert into {t} values (?)"}}, "idle"},
    {"PrepareOfAnUpdatableCursor", {Do(Op::kAutocommitOff), {Op::kPrepareCursor, "select id from {t}"}}, "idle"},
    {"OwnBlockEndedAfterAutocommitOff", {Sql("begin"), Sql("insert into {t} values (1)"), Do(Op::kAutocommitOff),
                                          Do(Op::kCommit)}, "idle"},
    // The first statement opens the block; one that fails leaves it open and aborted,
    // until the rollback.
    {"StatementOpensTheBlock", {Do(Op::kAutocommitOff), Sql("select 1")}, "idle in transaction"},
    {"CatalogFunctionsInTheBlock", {Do(Op::kAutocommitOff), Sql("select 1"), Do(Op::kCatalog)},
     "idle in transaction"},
    {"FailingFirstStatement", {Do(Op::kAutocommitOff), Refused("select 1/0")}, "idle in transaction (aborted)"},
    {"FailingFirstStatementRolledBack", {Do(Op::kAutocommitOff), Refused("select 1/0"), Do(Op::kRollback)},
     "idle"},
    {"OwnBlockGoesOnAfterAutocommitOff", {Sql("begin"), Do(Op::kAutocommitOff)}, "idle in transaction"},
};

using SessionIdleIt = SessionCaseIt<IdleCase>;

TEST_P(SessionIdleIt, ManualCommitIsIdleBetweenTransactions) {
    HangGuard guard(60);
    DmSession app;
    const std::string pid = Play(&app);
    EXPECT_EQ(watcher_.StateOf(pid), TheCase().state);
    SQLEndTran(SQL_HANDLE_DBC, app.dbc(), SQL_ROLLBACK);
}

// A role of the test's own whose sessions the server ends after a second idle in a
// transaction.
class IdleTimeoutRole {
public:
    explicit IdleTimeoutRole(const std::string &tag) {
        name_ = "qv_idle_" + tag + "_" + std::to_string(getpid());
        password_ = "pw" + std::to_string(getpid()) + "x";
        Psql("CREATE ROLE " + name_ + " LOGIN PASSWORD '" + password_ + "'; ALTER ROLE " + name_ +
             " SET idle_in_transaction_session_timeout = '1s'");
    }
    ~IdleTimeoutRole() { Psql("DROP ROLE IF EXISTS " + name_); }
    const std::string &name() const { return name_; }
    const std::string &password() const { return password_; }

private:
    std::string name_, password_;
};

class SessionTimeoutIt : public ::testing::TestWithParam<Deliverable> {
protected:
    static void SetUpTestSuite() {
        if (TestServerOrNull() != nullptr) role_ = new IdleTimeoutRole("odbc");
    }
    static void TearDownTestSuite() {
        delete role_;
        role_ = nullptr;
    }
    void SetUp() override { SKIP_WITHOUT_SERVER(); }

    SQLRETURN Exec(SQLHDBC dbc, const char *sql, std::string *state) {
        SQLHSTMT h = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
        const SQLRETURN rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS);
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, h);
        *state = records.empty() ? "" : records[0].state;
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return rc;
    }
    static void Pause() { std::this_thread::sleep_for(std::chrono::seconds(2)); }

    static IdleTimeoutRole *role_;
};
IdleTimeoutRole *SessionTimeoutIt::role_ = nullptr;

// Between transactions the session is idle, and the server's timeout for sessions
// idle in a transaction leaves it alone; inside one it ends the session, and the
// disconnect after that succeeds.
TEST_P(SessionTimeoutIt, ManualCommitOutlivesTheIdleInTransactionTimeout) {
    HangGuard guard(60);
    DmSession app;
    ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(),
                app.DriverConnect(AppWidth::kNarrow, std::string("DSN=") + GetParam().dsn + ";UID=" + role_->name() +
                                                         ";PWD=" + role_->password()));
    const SQLHDBC dbc = app.dbc();
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc,
                SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    Pause();
    std::string state;
    EXPECT_EQ(Exec(dbc, "select 1", &state), SQL_SUCCESS) << state;
    EXPECT_ODBC(SQL_HANDLE_DBC, dbc, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    Pause();
    EXPECT_EQ(Exec(dbc, "select 2", &state), SQL_SUCCESS) << state;
    // Idle inside the transaction the statement opened: the server ends the session.
    Pause();
    EXPECT_EQ(Exec(dbc, "select 3", &state), SQL_ERROR);
    EXPECT_EQ(state, "08S01");
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, app.dbc());
    app.ForgetDbc();
}

// pyodbc: a connection that opens a block itself in autocommit mode and is closed (or
// dropped) leaves no backend and no lock behind while the program runs on.
// argv: connect string, the table.
constexpr const char kCloseScript[] = R"PY(
import sys, time
import pyodbc
connect, t = sys.argv[1:3]
other = pyodbc.connect(connect, autocommit=True)
def gone(pid):
    for _ in range(200):
        if other.execute("select count(*) from pg_stat_activity where pid = ?", pid).fetchone()[0] == 0:
            return True
        time.sleep(0.05)
    return False
def lock_free():
    other.execute("begin")
    try:
        other.execute("lock table " + t + " nowait")
        return True
    except pyodbc.Error:
        return False
    finally:
        other.execute("rollback")
for how in ("close", "del"):
    c = pyodbc.connect(connect, autocommit=True)
    cur = c.cursor()
    pid = cur.execute("select pg_backend_pid()").fetchone()[0]
    cur.execute("BEGIN")
    cur.execute("insert into " + t + " values (1)")
    if how == "close":
        c.close()
    else:
        del cur, c
    print(how, "lock free", lock_free(), "backend gone", gone(pid),
          "rows", other.execute("select count(*) from " + t).fetchone()[0])
)PY";

// pyodbc with its default autocommit=False, as a role whose sessions the server ends
// after a second idle in a transaction: a pause between transactions is no such idle.
constexpr const char kTimeoutScript[] = R"PY(
import sys, time
import pyodbc
c = pyodbc.connect(sys.argv[1])
cur = c.cursor()
print("first", cur.execute("select 1").fetchone()[0])
c.commit()
time.sleep(2)
print("after the pause", cur.execute("select 2").fetchone()[0])
c.commit()
c.close()
)PY";

class SessionPyodbc : public SessionFixture, public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
        Open(GetParam());
    }
    void TearDown() override { Close(); }
};

TEST_P(SessionPyodbc, CloseAfterOwnBeginLeavesNoBackend) {
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    ProcessResult run = RunProcess({"/usr/bin/python3", "-c", kCloseScript,
                                    PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password), table_},
                                   PythonHostEnv(), "", 100);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    for (const char *line : {"close lock free True backend gone True rows 0\n",
                             "del lock free True backend gone True rows 0\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << Describe(run);
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
}

TEST_P(SessionPyodbc, ManualCommitOutlivesTheIdleInTransactionTimeout) {
    HangGuard guard(120);
    IdleTimeoutRole role(std::string("py_") + GetParam().name);
    ProcessResult run = RunProcess({"/usr/bin/python3", "-c", kTimeoutScript,
                                    PyodbcConnect(GetParam().dsn, role.name(), role.password())},
                                   PythonHostEnv(), "", 100);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_NE(run.output.find("after the pause 2\n"), std::string::npos) << Describe(run);
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SessionCloseIt,
                         ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::ValuesIn(kCloseCases)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });
INSTANTIATE_TEST_SUITE_P(Drivers, SessionIdleIt,
                         ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::ValuesIn(kIdleCases)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });
INSTANTIATE_TEST_SUITE_P(Drivers, SessionTimeoutIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Drivers, SessionPyodbc, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
