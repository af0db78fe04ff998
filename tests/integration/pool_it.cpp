// unixODBC's connection pooling (Pooling = Yes) with each deliverable.  A pooled
// connection whose session the server ended (pg_terminate_backend) stops being handed
// out: the pool asks SQL_ATTR_CONNECTION_DEAD when a connection comes back to it and
// drops a dead one (the driver reads what the server sent meanwhile to answer); a
// driver that answered "alive" for a lost session had it handed out on every connect,
// and the process never recovered.  A pooled connection whose last user left a result
// unread (executed, one row fetched, disconnected without freeing the statement: the
// pool tells the driver nothing) runs the next users' statements, through the C API
// and through pyodbc: the left rows used to fail every statement there with IM921.  So
// does one whose last user left a text of several statements part-way through its
// first result: its further result used to hold the session for good.
// The pool's question, SQL_ATTR_CONNECTION_DEAD, asked by an application of its own
// open cursor changes nothing of that cursor: its rows, read off the session when
// another statement needs it, come whole and in order, a failure part-way comes where
// it came, and a further result of its query waits for it.  The pooled runs go in
// child processes, since the driver manager reads the pooling switch once per process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

// A copy of the test configuration's odbcinst.ini with pooling on: every driver
// section keeps its connections for a while, and [ODBC] switches pooling on.
std::string PoolingConfigDir() {
    std::string dir = ConfigPath("pooling");
    mkdir(dir.c_str(), 0700);
    std::istringstream in(ReadWhole(ConfigPath("odbcinst.ini")));
    std::ofstream out(dir + "/odbcinst.ini");
    out << "[ODBC]\nPooling = Yes\n\n";
    for (std::string line; std::getline(in, line);) {
        out << line << "\n";
        if (line.rfind("Driver = ", 0) == 0) out << "CPTimeout = 120\n";
    }
    return out.good() ? dir : "";
}

class PoolIt : public ::testing::TestWithParam<Deliverable> {};

TEST_P(PoolIt, ADeadConnectionIsNotHandedOutAgain) {
    SKIP_WITHOUT_SERVER();
    const TestServer &s = *TestServerOrNull();
    const char *super = getenv("QV_PG_SUPERUSER");
    if (super == nullptr) GTEST_SKIP() << "QV_PG_SUPERUSER not set";
    const std::string dir = PoolingConfigDir();
    ASSERT_FALSE(dir.empty());
    // The pool keeps its connections open until the process ends, so their memory is
    // never released: the leak check is off for the child.
    const char *asan = getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan ? asan : "") + ":detect_leaks=0";
    ProcessResult r = RunProcess({SelfPath(), "--qv-child=pool", GetParam().dsn, s.md5User, s.md5Password, super},
                                 {{"ODBCSYSINI", dir}, {"ASAN_OPTIONS", options}}, "", 120);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.output.find("killed"), std::string::npos) << Describe(r);
}

TEST_P(PoolIt, ALeftResultDoesNotBlockTheNextUser) {
    SKIP_WITHOUT_SERVER();
    const TestServer &s = *TestServerOrNull();
    const std::string dir = PoolingConfigDir();
    ASSERT_FALSE(dir.empty());
    const char *asan = getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan ? asan : "") + ":detect_leaks=0";
    const std::vector<std::vector<std::string>> kLeft = {
        {},  // the child's own: one row fetched of a long result
        {"select g from generate_series(1, 100) g; select 'second'", "2"},
        {"select g from generate_series(1, 100000) g; select 'second'; select 'third'", "1"},
    };
    for (const auto &left : kLeft) {
        SCOPED_TRACE(left.empty() ? "default" : left[0]);
        std::vector<std::string> argv = {SelfPath(), "--qv-child=pool-left", GetParam().dsn, s.md5User,
                                         s.md5Password};
        argv.insert(argv.end(), left.begin(), left.end());
        ProcessResult r = RunProcess(argv, {{"ODBCSYSINI", dir}, {"ASAN_OPTIONS", options}}, "", 120);
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        const std::string pid = OutputValue(r.output, "pooled");
        EXPECT_NE(pid, "<none>") << Describe(r);
        EXPECT_EQ(OutputValue(r.output, "again"), pid) << Describe(r);
    }
}

// pyodbc (pooling on, as by default) under the same pool: a cursor left with rows
// unread by cnxn.close(), then three more connects that run a statement each on the
// pooled connection.  In autocommit mode, where no rollback at close reads the rows
// off for the driver.
constexpr const char kPyodbcPoolScript[] = R"py(
import sys
import pyodbc
pyodbc.pooling = True
c = pyodbc.connect(sys.argv[1], autocommit=True)
pid = c.execute("select pg_backend_pid()").fetchone()[0]
print("pooled=%d" % pid)
cur = c.cursor()
cur.execute("select generate_series(1, 100000)")
cur.fetchone()
c.close()
for i in range(3):
    c = pyodbc.connect(sys.argv[1], autocommit=True)
    try:
        print("again", c.execute("select pg_backend_pid()").fetchone()[0] == pid)
    except pyodbc.Error as e:
        print("failed", e.args)
    c.close()
)py";

TEST_P(PoolIt, PyodbcPoolHandsOutAWorkingConnection) {
    SKIP_WITHOUT_SERVER();
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    const std::string dir = PoolingConfigDir();
    ASSERT_FALSE(dir.empty());
    const TestServer &s = *TestServerOrNull();
    auto env = PythonHostEnv();
    env.emplace_back("ODBCSYSINI", dir);
    ProcessResult r = RunProcess({"/usr/bin/python3", "-c", kPyodbcPoolScript,
                                  PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password)},
                                 env, "", 90);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    size_t rounds = 0;
    for (size_t at = r.output.find("again True\n"); at != std::string::npos;
         at = r.output.find("again True\n", at + 1))
        ++rounds;
    EXPECT_EQ(rounds, 3u) << Describe(r);
}

// An application's own cursor and SQL_ATTR_CONNECTION_DEAD, without a pool.
class DeadCheckIt : public StatementOnDeliverable {
protected:
    SQLRETURN Run(SQLHSTMT st, const std::string &sql) {
        SQLFreeStmt(st, SQL_CLOSE);
        std::string text = sql;
        return SQLExecDirect(st, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
    }
    SQLINTEGER Dead() {
        SQLUINTEGER dead = 99;
        EXPECT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    SQLGetConnectAttr(session_.dbc(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr));
        return static_cast<SQLINTEGER>(dead);
    }
    // Fetches the rest of stmt_'s first column as integers, expecting first, first + 1,
    // ...; the number of rows in order, and the return code that ended the fetches.
    int64_t FetchInOrder(int64_t first, SQLRETURN *end) {
        int64_t n = 0;
        SQLRETURN rc;
        while (SQL_SUCCEEDED(rc = SQLFetch(stmt_))) {
            SQLBIGINT v = 0;
            SQLLEN ind = 0;
            if (!SQL_SUCCEEDED(SQLGetData(stmt_, 1, SQL_C_SBIGINT, &v, 0, &ind)) || v != first + n) break;
            ++n;
        }
        *end = rc;
        return n;
    }
    std::string Other(SQLHSTMT other, const std::string &sql) {
        SQLRETURN rc = Run(other, sql);
        if (SQL_SUCCEEDED(rc)) rc = SQLFetch(other);
        char v[32] = "";
        SQLLEN ind = 0;
        if (SQL_SUCCEEDED(rc)) rc = SQLGetData(other, 1, SQL_C_CHAR, v, sizeof v, &ind);
        return SQL_SUCCEEDED(rc) ? std::string(v) : "failed: " + DiagText(SQL_HANDLE_STMT, other);
    }
};

// 1. Without the question the rule stands: another statement is refused (IM921) while
//    a cursor's rows wait.  2. After it, the other statement runs, and the cursor's
//    rows come after it whole and in order.  3. A failure part-way (a division by zero
//    at the 5000th row) is no business of the other statement: the cursor hands out
//    the rows before it and then fails with it, as it would have.  4. A text of
//    several statements was read whole at its execution: the other statement runs,
//    and the cursor's rows and its further result come whole after it.
TEST_P(DeadCheckIt, AnOpenCursorKeepsItsRowsAndMeaning) {
    HangGuard guard(120);
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &other), SQL_SUCCESS);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Run(stmt_, "select generate_series(1, 100000)"));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetch(stmt_));
    EXPECT_EQ(Run(other, "select 42"), SQL_ERROR);
    ASSERT_FALSE(DiagRecords(SQL_HANDLE_STMT, other).empty());
    EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, other)[0].state, "IM921");

    EXPECT_EQ(Dead(), SQL_CD_FALSE);
    EXPECT_EQ(Other(other, "select 42"), "42");
    SQLRETURN end = SQL_SUCCESS;
    EXPECT_EQ(FetchInOrder(2, &end), 99999);
    EXPECT_EQ(end, SQL_NO_DATA);

    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                Run(stmt_, "select 100000 / (5000 - i) + i - 100000 / (5000 - i) from generate_series(1, 10000) i"));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetch(stmt_));
    EXPECT_EQ(Dead(), SQL_CD_FALSE);
    EXPECT_EQ(Other(other, "select 43"), "43");
    EXPECT_EQ(DiagText(SQL_HANDLE_STMT, other).find("division"), std::string::npos);
    EXPECT_EQ(FetchInOrder(2, &end), 4998);
    EXPECT_EQ(end, SQL_ERROR);
    EXPECT_NE(DiagText(SQL_HANDLE_STMT, stmt_).find("division by zero"), std::string::npos)
        << DiagText(SQL_HANDLE_STMT, stmt_);

    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Run(stmt_, "select generate_series(1, 1000); select 7"));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetch(stmt_));
    EXPECT_EQ(Dead(), SQL_CD_FALSE);
    EXPECT_EQ(Other(other, "select 44"), "44");
    EXPECT_EQ(FetchInOrder(2, &end), 999);
    EXPECT_EQ(end, SQL_NO_DATA);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLMoreResults(stmt_));
    EXPECT_EQ(FetchInOrder(7, &end), 1);
    EXPECT_EQ(SQLMoreResults(stmt_), SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DeadCheckIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Drivers, PoolIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
