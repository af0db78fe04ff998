// A program that forks beside threads busy in the driver, as Python's multiprocessing
// and pre-forking servers do, through unixODBC with each deliverable:
//
// 1. Every child finishes: it connects through the driver manager with handles of its
//    own, runs a statement, disconnects and ends the library, whatever the parent's
//    threads were doing in the driver at the fork (allocating, running and freeing
//    statements, connecting and disconnecting, reading diagnostics).
// 2. The parent's handles are not the child's: a call of the child on a statement the
//    parent allocated answers SQL_INVALID_HANDLE, and nothing the child does, its end
//    included, reaches the parent's sessions: the parent's connection runs on the same
//    server process afterwards.
// 3. The parent's environment is the child's too (it holds no session): a child connects
//    anew on it, as a worker forked from a program with a pyodbc connection does (pyodbc
//    keeps one environment for the process, and the driver manager one driver environment
//    for it), through the driver manager and on the driver's own entry points; its
//    environment-wide commit and its free of that environment reach only the child's own
//    connections.  The parent's connection answers neither a new statement nor a
//    disconnect, and its open transaction stays open and uncommitted.
// The parent's busy threads call the driver's own entry points (the library the driver
// manager loaded), so that no lock of the driver manager is held at a fork: the locks
// under test are the driver's.
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

constexpr int kBusyThreads = 4;
constexpr int kChildren = 8;
// A child that has not ended by then hangs: it needs well under a second.
constexpr auto kChildLimit = std::chrono::seconds(30);

// The driver's own entry points, from the library the driver manager loaded.
struct DriverCalls {
    decltype(&SQLAllocHandle) allocHandle = nullptr;
    decltype(&SQLSetEnvAttr) setEnvAttr = nullptr;
    decltype(&SQLDriverConnect) driverConnect = nullptr;
    decltype(&SQLExecDirect) execDirect = nullptr;
    decltype(&SQLFetch) fetch = nullptr;
    decltype(&SQLGetDiagRec) getDiagRec = nullptr;
    decltype(&SQLDisconnect) disconnect = nullptr;
    decltype(&SQLFreeHandle) freeHandle = nullptr;
    decltype(&SQLEndTran) endTran = nullptr;
    // The library's old-style detach export, which runs what its unload at the end of a
    // program runs.
    int (*wep)(int) = nullptr;

    bool Load(const char *path) {
        void *library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        if (library == nullptr) return false;
        allocHandle = reinterpret_cast<decltype(allocHandle)>(dlsym(library, "SQLAllocHandle"));
        setEnvAttr = reinterpret_cast<decltype(setEnvAttr)>(dlsym(library, "SQLSetEnvAttr"));
        driverConnect = reinterpret_cast<decltype(driverConnect)>(dlsym(library, "SQLDriverConnect"));
        execDirect = reinterpret_cast<decltype(execDirect)>(dlsym(library, "SQLExecDirect"));
        fetch = reinterpret_cast<decltype(fetch)>(dlsym(library, "SQLFetch"));
        getDiagRec = reinterpret_cast<decltype(getDiagRec)>(dlsym(library, "SQLGetDiagRec"));
        disconnect = reinterpret_cast<decltype(disconnect)>(dlsym(library, "SQLDisconnect"));
        freeHandle = reinterpret_cast<decltype(freeHandle)>(dlsym(library, "SQLFreeHandle"));
        endTran = reinterpret_cast<decltype(endTran)>(dlsym(library, "SQLEndTran"));
        wep = reinterpret_cast<decltype(wep)>(dlsym(library, "WEP"));
        return allocHandle && setEnvAttr && driverConnect && execDirect && fetch && getDiagRec && disconnect &&
               freeHandle && endTran && wep;
    }
};

// One busy thread: a connection of its own through the driver's entry points, on which
// it runs statements, each on a statement of its own, reads the connection's records,
// and every few rounds disconnects and connects again, until told to stop.
void Busy(const DriverCalls &d, const std::string &connect, const std::atomic<bool> &stop,
          std::atomic<long> *rounds, std::atomic<int> *failures) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(d.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) ||
        !SQL_SUCCEEDED(d.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
        !SQL_SUCCEEDED(d.allocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        ++*failures;
        return;
    }
    std::string text = connect;
    auto open = [&] {
        return SQL_SUCCEEDED(d.driverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS,
                                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    };
    bool connected = open();
    for (long round = 0; connected && !stop.load(); ++round) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLCHAR sql[] = "select 1";
        if (!SQL_SUCCEEDED(d.allocHandle(SQL_HANDLE_STMT, dbc, &stmt)) ||
            !SQL_SUCCEEDED(d.execDirect(stmt, sql, SQL_NTS)) || !SQL_SUCCEEDED(d.fetch(stmt)))
            ++*failures;
        if (stmt != SQL_NULL_HSTMT) d.freeHandle(SQL_HANDLE_STMT, stmt);
        SQLCHAR state[6], message[256];
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        d.getDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, &length);
        if (round % 20 == 19) {
            d.disconnect(dbc);
            connected = open();
        }
        rounds->fetch_add(1);
    }
    if (!connected) ++*failures;
    if (connected) d.disconnect(dbc);
    d.freeHandle(SQL_HANDLE_DBC, dbc);
    d.freeHandle(SQL_HANDLE_ENV, env);
}

// The child's part, through the driver manager; its result is the child's exit code (0:
// every step as expected).  No test assertion runs in the child.
int ChildWork(const std::string &dsn, const TestServer &server, SQLHSTMT parentStmt) {
    SQLCHAR sql[] = "select 1";
    if (SQLExecDirect(parentStmt, sql, SQL_NTS) != SQL_INVALID_HANDLE) return 10;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) ||
        !SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
        !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
        return 11;
    std::string connect = "DSN=" + dsn + ";UID=" + server.md5User + ";PWD={" + server.md5Password + "}";
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(connect.data()), SQL_NTS, nullptr,
                                        0, nullptr, SQL_DRIVER_NOPROMPT)))
        return 12;
    SQLINTEGER one = 0;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)) ||
        !SQL_SUCCEEDED(SQLExecDirect(stmt, sql, SQL_NTS)) || !SQL_SUCCEEDED(SQLFetch(stmt)) ||
        !SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &one, 0, nullptr)) || one != 1)
        return 13;
    if (!SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_STMT, stmt)) || !SQL_SUCCEEDED(SQLDisconnect(dbc)) ||
        !SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_DBC, dbc)) || !SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_ENV, env)))
        return 14;
    return 0;
}

// Waits for a child up to kChildLimit; a child still running then is killed.  "" when it
// ended with 0, else what became of it.
std::string Reap(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + kChildLimit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return "waitpid failed";
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "hung (killed after " + std::to_string(kChildLimit.count()) + " s)";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    return std::string("died of ") + strsignal(WTERMSIG(status));
}

class ForkBesideBusyThreads : public ::testing::TestWithParam<Deliverable> {};

TEST_P(ForkBesideBusyThreads, EveryChildFinishesAndLeavesTheParentsSessionsAlone) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    const TestServer &server = *TestServerOrNull();
    DmSession session;
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), session.ConnectAsTestUser(GetParam().dsn));
    const std::string backend = QueryScalar(session.dbc(), "select pg_backend_pid()");
    SQLHSTMT parentStmt = SQL_NULL_HSTMT;
    ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session.dbc(), &parentStmt));

    const char *path = std::getenv(GetParam().pathVariable);
    ASSERT_NE(path, nullptr) << GetParam().pathVariable << " names the library: run through ctest";
    DriverCalls driver;
    ASSERT_TRUE(driver.Load(path)) << "the driver manager's library " << path;
    const std::string connect = "HOST=" + server.host + ";PORT=" + server.port + ";DATABASE=" + server.database +
                                ";UID=" + server.md5User + ";PWD={" + server.md5Password + "}";
    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> busy;
    for (int i = 0; i < kBusyThreads; ++i)
        busy.emplace_back(Busy, std::cref(driver), std::cref(connect), std::cref(stop), &rounds, &failures);
    while (rounds.load() < kBusyThreads * 10 && failures.load() == 0) std::this_thread::yield();

    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        // Forks land at different points of the busy threads' calls.
        const long before = rounds.load();
        while (rounds.load() < before + i % 3) std::this_thread::yield();
        const pid_t pid = fork();
        if (pid == 0) {
            // The library's end, as at the end of a program (which would also run the
            // leak check, and count as lost what the parent's threads held).
            const int code = ChildWork(GetParam().dsn, server, parentStmt);
            driver.wep(0);
            _exit(code);
        }
        ASSERT_GT(pid, 0) << "fork failed";
        children.push_back(pid);
    }
    std::vector<std::string> outcomes;
    for (pid_t pid : children) outcomes.push_back(Reap(pid));
    stop = true;
    for (std::thread &thread : busy) thread.join();

    for (size_t i = 0; i < outcomes.size(); ++i)
        EXPECT_EQ(outcomes[i], "") << "child " << i << " (codes: 10 a parent's statement ran, 11 no handles, "
                                   << "12 no connect, 13 no statement, 14 no free)";
    EXPECT_EQ(failures.load(), 0) << "the busy threads' calls failed";
    EXPECT_EQ(QueryScalar(session.dbc(), "select pg_backend_pid()"), backend);
    SQLFreeHandle(SQL_HANDLE_STMT, parentStmt);
}

// What a child forked from a connected parent does on the parent's handles: each step
// and whether it held.
struct ChildStep {
    const char *what;
    std::function<bool()> holds;
};

// Runs the steps in a child; the child's exit code is 10 + the index of the first step
// that did not hold (0: all held).  "" when all held, else that step.
std::string InChild(const DriverCalls &driver, const std::vector<ChildStep> &steps) {
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 0;
        for (size_t i = 0; i < steps.size() && code == 0; ++i)
            if (!steps[i].holds()) code = 10 + static_cast<int>(i);
        driver.wep(0);
        _exit(code);
    }
    if (pid < 0) return "fork failed";
    const std::string outcome = Reap(pid);
    for (size_t i = 0; i < steps.size(); ++i)
        if (outcome == "exited with " + std::to_string(10 + i)) return steps[i].what;
    return outcome;
}

// `select 1` on a connection of the driver's own entry points, through a statement
// freed after.
bool SelectOne(const DriverCalls &d, SQLHDBC dbc) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLCHAR sql[] = "select 1";
    const bool ran = SQL_SUCCEEDED(d.allocHandle(SQL_HANDLE_STMT, dbc, &stmt)) &&
                     SQL_SUCCEEDED(d.execDirect(stmt, sql, SQL_NTS)) && SQL_SUCCEEDED(d.fetch(stmt));
    if (stmt != SQL_NULL_HSTMT) d.freeHandle(SQL_HANDLE_STMT, stmt);
    return ran;
}

class ForkedChild : public ::testing::TestWithParam<Deliverable> {};

TEST_P(ForkedChild, ConnectsOnTheParentsEnvironmentAndLeavesItsTransactionAlone) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    const TestServer &server = *TestServerOrNull();
    DmSession session;
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), session.ConnectAsTestUser(GetParam().dsn));
    const char *path = std::getenv(GetParam().pathVariable);
    ASSERT_NE(path, nullptr) << GetParam().pathVariable << " names the library: run through ctest";
    DriverCalls d;
    ASSERT_TRUE(d.Load(path)) << "the driver manager's library " << path;
    SQLHENV driverEnv = SQL_NULL_HENV;
    SQLHDBC driverDbc = SQL_NULL_HDBC;
    ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(),
                SQLGetInfo(session.dbc(), SQL_DRIVER_HENV, &driverEnv, sizeof driverEnv, nullptr));
    ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(),
                SQLGetInfo(session.dbc(), SQL_DRIVER_HDBC, &driverDbc, sizeof driverDbc, nullptr));
    // The parent's transaction: a row of a temporary table, not committed.
    ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(),
                SQLSetConnectAttr(session.dbc(), SQL_ATTR_AUTOCOMMIT,
                                  reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    ExecuteOn(session.dbc(), "create temp table forked_child (a int)");
    ExecuteOn(session.dbc(), "insert into forked_child values (1)");
    const std::string backend = QueryScalar(session.dbc(), "select pg_backend_pid()");
    const std::string dsnConnect =
        std::string("DSN=") + GetParam().dsn + ";UID=" + server.md5User + ";PWD={" + server.md5Password + "}";
    const std::string driverConnect = "HOST=" + server.host + ";PORT=" + server.port + ";DATABASE=" +
                                      server.database + ";UID=" + server.md5User + ";PWD={" +
                                      server.md5Password + "}";

    const std::vector<ChildStep> throughManager = {
        {"a statement on the parent's connection is refused",
         [&] {
             SQLHSTMT stmt = SQL_NULL_HSTMT;
             return !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, session.dbc(), &stmt));
         }},
        {"a new connection on the parent's environment connects and runs a statement",
         [&] {
             SQLHDBC dbc = SQL_NULL_HDBC;
             std::string text = dsnConnect;
             if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, session.env(), &dbc)) ||
                 !SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS,
                                                 nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
                 return false;
             const bool ran = QueryScalar(dbc, "select 1") == "1";
             return SQL_SUCCEEDED(SQLDisconnect(dbc)) && SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_DBC, dbc)) && ran;
         }},
        {"the parent's connection is not disconnected",
         [&] { return !SQL_SUCCEEDED(SQLDisconnect(session.dbc())); }},
    };
    const std::vector<ChildStep> onTheDriver = {
        {"a statement on the parent's connection answers SQL_INVALID_HANDLE",
         [&] {
             SQLHSTMT stmt = SQL_NULL_HSTMT;
             return d.allocHandle(SQL_HANDLE_STMT, driverDbc, &stmt) == SQL_INVALID_HANDLE;
         }},
        {"a disconnect of the parent's connection answers SQL_INVALID_HANDLE",
         [&] { return d.disconnect(driverDbc) == SQL_INVALID_HANDLE; }},
        {"a new connection on the parent's environment connects and runs a statement",
         [&] {
             SQLHDBC dbc = SQL_NULL_HDBC;
             std::string text = driverConnect;
             if (!SQL_SUCCEEDED(d.allocHandle(SQL_HANDLE_DBC, driverEnv, &dbc)) ||
                 !SQL_SUCCEEDED(d.driverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS,
                                                nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
                 return false;
             const bool ran = SelectOne(d, dbc);
             return SQL_SUCCEEDED(d.disconnect(dbc)) && SQL_SUCCEEDED(d.freeHandle(SQL_HANDLE_DBC, dbc)) && ran;
         }},
        {"a commit of the parent's environment commits only the child's connections",
         [&] { return d.endTran(SQL_HANDLE_ENV, driverEnv, SQL_COMMIT) == SQL_SUCCESS; }},
        {"the parent's environment is freed once the child's connections are gone",
         [&] { return d.freeHandle(SQL_HANDLE_ENV, driverEnv) == SQL_SUCCESS; }},
    };
    for (const std::vector<ChildStep> *steps : {&throughManager, &onTheDriver})
        EXPECT_EQ(InChild(d, *steps), "") << "the first step of the child that did not hold";

    EXPECT_EQ(QueryScalar(session.dbc(), "select pg_backend_pid()"), backend);
    EXPECT_EQ(QueryScalar(session.dbc(), "select count(*) from forked_child"), "1")
        << "the parent's transaction lost its row";
    ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), SQLEndTran(SQL_HANDLE_DBC, session.dbc(), SQL_ROLLBACK));
    EXPECT_EQ(QueryScalar(session.dbc(), "select count(*) from pg_class where relname = 'forked_child'"), "0")
        << "the table of the parent's transaction was committed";
    ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(),
                SQLSetConnectAttr(session.dbc(), SQL_ATTR_AUTOCOMMIT,
                                  reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
}

INSTANTIATE_TEST_SUITE_P(Drivers, ForkedChild, ::testing::Values(kWide, kNarrow),
                         [](const ::testing::TestParamInfo<Deliverable> &info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Drivers, ForkBesideBusyThreads, ::testing::Values(kWide, kNarrow),
                         [](const ::testing::TestParamInfo<Deliverable> &info) { return info.param.name; });

}  // namespace
