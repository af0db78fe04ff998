// Entry of every integration test program.  Besides running the tests, each program
// serves as a small ODBC host program for tests that need a fresh process (the driver
// is loaded once per process and traces from its load on):
//   <program> --qv-child=connect VERSION DSN[,DSN...] USER PASSWORD
// allocates an environment of ODBC version VERSION (2 or 3) and a connection through
// the driver manager, tries SQLConnect and then SQLDriverConnect with each data source
// in turn (two of different drivers load both deliverables into the process), user
// and password, disconnects after each success, frees everything and exits 0; it
// prints each call's result and diagnostics.  Any other exit means the sequence broke
// (for instance a crash).
//   <program> --qv-child=xa-open LIBRARY XAINFO
// loads LIBRARY (a driver build that exports its XA switch record XaSwitch), calls the
// switch's xa_open with XAINFO and rmid 7, then xa_start for rmid 7 and xa_open with
// an open string without "DSN=", and prints "name=", "xa_open=", "xa_start=" and
// "xa_open_nodsn=" lines; exit 0 when it got that far.
//   <program> --qv-child=pool DSN USER PASSWORD SUPERUSER
// with unixODBC's connection pooling on (the test's odbcinst.ini): connects to DSN and
// notes its server process, has SUPERUSER (no password) end that process with
// pg_terminate_backend, disconnects (the dead connection goes to the pool), then
// connects three times more and runs "select pg_backend_pid()" each time; prints
// "pooled=<pid>", "killed", and "again=<pid>" or the failure per round; exit 0 when
// every round ran on a live connection other than the dead one.
//   <program> --qv-child=pool-left DSN USER PASSWORD [SQL ROWS]
// with unixODBC's connection pooling on: connects to DSN and notes its server process,
// executes SQL (by default "select generate_series(1, 100000)"), fetches ROWS rows (by
// default one) and disconnects without
// freeing the statement (the pool keeps the connection with that result unread, and
// tells the driver nothing), then connects three times more and runs "select
// pg_backend_pid()" each time; prints "pooled=<pid>", and "again=<pid>" or the failure
// per round; exit 0 when every round ran its statement on the pooled connection.
//   <program> --qv-child=driver-connect CONNECT...
// calls SQLDriverConnect with each connect string in turn (disconnecting after a
// success) and prints each result; exit 0 when every call returned.
//   <program> --qv-child=spill CONNECT FILE-LIMIT CURSOR SQL
// with the file-size limit (RLIMIT_FSIZE) lowered to FILE-LIMIT bytes and SIGXFSZ at
// its default action (the process dies of it), connects with CONNECT, executes SQL
// with a cursor of type CURSOR ("static": read-only, "keyset": concurrency by values,
// or "forward": the default forward-only cursor) and prints "execute=<result>"
// with its diagnostics, then runs "select 1" on another statement of the same
// connection and prints "after=<result>"; exit 0 when it got that far.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

// SQLConnect, then SQLDriverConnect, with one data source; 0 when both ran through.
int ConnectBothWays(SQLHDBC dbc, std::string dsn, std::string user, std::string password) {
    SQLRETURN rc = SQLConnect(dbc, reinterpret_cast<SQLCHAR *>(dsn.data()), SQL_NTS,
                              reinterpret_cast<SQLCHAR *>(user.data()), SQL_NTS,
                              reinterpret_cast<SQLCHAR *>(password.data()), SQL_NTS);
    printf("SQLConnect: %d\n", rc);
    fputs(DiagText(SQL_HANDLE_DBC, dbc).c_str(), stdout);
    if (SQL_SUCCEEDED(rc) && !SQL_SUCCEEDED(SQLDisconnect(dbc))) return 4;

    // A password that holds ';' or begins with '{' goes in braces, '}' doubled.
    std::string quoted = password;
    if (password.find(';') != std::string::npos || password.rfind('{', 0) == 0) {
        quoted = "{";
        for (char c : password) quoted += c == '}' ? std::string("}}") : std::string(1, c);
        quoted += "}";
    }
    std::string connect = "DSN=" + dsn + ";UID=" + user + ";PWD=" + quoted;
    SQLSMALLINT length = 0;
    SQLCHAR out[1024];
    rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(connect.data()), SQL_NTS, out, sizeof out,
                          &length, SQL_DRIVER_NOPROMPT);
    printf("SQLDriverConnect: %d\n", rc);
    fputs(DiagText(SQL_HANDLE_DBC, dbc).c_str(), stdout);
    if (SQL_SUCCEEDED(rc) && !SQL_SUCCEEDED(SQLDisconnect(dbc))) return 4;
    return 0;
}

int ConnectChild(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s --qv-child=connect VERSION DSN[,DSN...] USER PASSWORD\n", argv[0]);
        return 2;
    }
    const SQLLEN version = atoi(argv[2]);
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return 3;
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0))) return 3;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return 3;

    const std::string dsns = argv[3];
    for (size_t at = 0; at <= dsns.size();) {
        size_t end = dsns.find(',', at);
        if (end == std::string::npos) end = dsns.size();
        if (int failed = ConnectBothWays(dbc, dsns.substr(at, end - at), argv[4], argv[5]); failed != 0)
            return failed;
        at = end + 1;
    }

    if (!SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_DBC, dbc))) return 5;
    if (!SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_ENV, env))) return 5;
    return 0;
}

// The X/Open switch record as the XA standard lays it out.
struct XaSwitchRecord {
    char name[32];
    long flags;
    long version;
    int (*open)(char *, int, long);
    int (*close)(char *, int, long);
    int (*start)(void *, int, long);
    // The other seven entries are not called here.
};

struct XidRecord {
    long formatID, gtrid_length, bqual_length;
    char data[128];
};

int XaOpenChild(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s --qv-child=xa-open LIBRARY XAINFO\n", argv[0]);
        return 2;
    }
    void *library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 3;
    }
    auto *sw = static_cast<XaSwitchRecord *>(dlsym(library, "XaSwitch"));
    if (sw == nullptr || sw->open == nullptr || sw->start == nullptr) return 3;
    printf("name=%.32s flags=%ld version=%ld\n", sw->name, sw->flags, sw->version);
    std::string info = argv[3];
    printf("xa_open=%d\n", sw->open(info.data(), 7, 0));
    XidRecord xid{};
    xid.formatID = 1;
    printf("xa_start=%d\n", sw->start(&xid, 7, 0));
    std::string noDsn = "UID=nobody";
    printf("xa_open_nodsn=%d\n", sw->open(noDsn.data(), 8, 0));
    fflush(stdout);
    return 0;
}

int DriverConnectChild(int argc, char **argv) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return 3;
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
        return 3;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return 3;
    for (int i = 2; i < argc; ++i) {
        std::string connect = argv[i];
        SQLCHAR out[1024];
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(connect.data()), SQL_NTS,
                                              out, sizeof out, &length, SQL_DRIVER_NOPROMPT);
        printf("SQLDriverConnect: %d\n", rc);
        if (SQL_SUCCEEDED(rc) && !SQL_SUCCEEDED(SQLDisconnect(dbc))) return 4;
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}

int SpillChild(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s --qv-child=spill CONNECT FILE-LIMIT CURSOR SQL\n", argv[0]);
        return 2;
    }
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    limit.rlim_cur = static_cast<rlim_t>(strtoull(argv[3], nullptr, 10));
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return 3;
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
        return 3;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return 3;
    std::string connect = argv[2];
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(connect.data()), SQL_NTS, nullptr,
                                        0, nullptr, SQL_DRIVER_NOPROMPT))) {
        fputs(DiagText(SQL_HANDLE_DBC, dbc).c_str(), stdout);
        return 3;
    }
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) return 3;
    const bool keyset = strcmp(argv[4], "keyset") == 0;
    const SQLULEN cursor = keyset ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_STATIC;
    const SQLULEN concurrency = keyset ? SQL_CONCUR_VALUES : SQL_CONCUR_READ_ONLY;
    if (strcmp(argv[4], "forward") != 0 &&
        (!SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor), 0)) ||
         !SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(concurrency), 0))))
        return 3;
    std::string sql = argv[5];
    const SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS);
    printf("execute=%d\n", rc);
    fputs(DiagText(SQL_HANDLE_STMT, stmt).c_str(), stdout);
    fflush(stdout);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) return 3;
    std::string again = "select 1";
    printf("after=%d\n", SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(again.data()), SQL_NTS));
    fputs(DiagText(SQL_HANDLE_STMT, stmt).c_str(), stdout);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    fflush(stdout);
    return 0;
}

}  // namespace

SQLHDBC PoolConnect(SQLHENV env, const std::string &dsn, const std::string &user,
                    const std::string &password) {
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return SQL_NULL_HDBC;
    std::string d = dsn, u = user, p = password;
    SQLRETURN rc = SQLConnect(dbc, reinterpret_cast<SQLCHAR *>(d.data()), SQL_NTS,
                              reinterpret_cast<SQLCHAR *>(u.data()), SQL_NTS,
                              reinterpret_cast<SQLCHAR *>(p.data()), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        printf("connect failed: %s", DiagText(SQL_HANDLE_DBC, dbc).c_str());
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        return SQL_NULL_HDBC;
    }
    return dbc;
}

// The first cell of sql as text, or "" after printing the failure.
std::string PoolValue(SQLHDBC dbc, const char *sql) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) return "";
    std::string text = sql;
    SQLCHAR cell[64] = {};
    SQLLEN ind = 0;
    SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(st);
    if (SQL_SUCCEEDED(rc)) rc = SQLGetData(st, 1, SQL_C_CHAR, cell, sizeof cell, &ind);
    if (!SQL_SUCCEEDED(rc)) printf("%s failed: %s", sql, DiagText(SQL_HANDLE_STMT, st).c_str());
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return SQL_SUCCEEDED(rc) ? reinterpret_cast<char *>(cell) : "";
}

// An environment of ODBC version 3 with unixODBC's pooling switched on for the process,
// or null.
SQLHENV PoolEnv() {
    SQLSetEnvAttr(SQL_NULL_HENV, SQL_ATTR_CONNECTION_POOLING,
                  reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER), 0);
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return SQL_NULL_HENV;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return env;
}

// The first connection of a pooled run, its session's pid printed as "pooled=<pid>"
// into *pid; null when it failed (the connect, or the pid's query).
SQLHDBC PoolFirst(SQLHENV env, const std::string &dsn, const std::string &user,
                  const std::string &password, std::string *pid) {
    SQLHDBC dbc = PoolConnect(env, dsn, user, password);
    if (dbc == SQL_NULL_HDBC) return SQL_NULL_HDBC;
    *pid = PoolValue(dbc, "select pg_backend_pid()");
    printf("pooled=%s\n", pid->c_str());
    return pid->empty() ? SQL_NULL_HDBC : dbc;
}

// Three rounds of connect, "select pg_backend_pid()" and disconnect, each printed as
// "again=<pid>" ("again=" when it failed); the pids in order.
std::vector<std::string> PoolRounds(SQLHENV env, const std::string &dsn, const std::string &user,
                                    const std::string &password) {
    std::vector<std::string> pids;
    for (int round = 0; round < 3; ++round) {
        SQLHDBC dbc = PoolConnect(env, dsn, user, password);
        pids.push_back(dbc != SQL_NULL_HDBC ? PoolValue(dbc, "select pg_backend_pid()") : "");
        printf("again=%s\n", pids.back().c_str());
        if (dbc != SQL_NULL_HDBC) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
    }
    return pids;
}

int PoolChild(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s --qv-child=pool DSN USER PASSWORD SUPERUSER\n", argv[0]);
        return 2;
    }
    const std::string dsn = argv[2], user = argv[3], password = argv[4], super = argv[5];
    SQLHENV env = PoolEnv();
    if (env == SQL_NULL_HENV) return 3;
    std::string pid;
    SQLHDBC pooled = PoolFirst(env, dsn, user, password, &pid);
    if (pooled == SQL_NULL_HDBC) return 4;
    SQLHDBC admin = PoolConnect(env, dsn, super, "");
    if (admin == SQL_NULL_HDBC) return 4;
    if (PoolValue(admin, ("select pg_terminate_backend(" + pid + ")::text").c_str()) != "true") return 5;
    // Until the server has ended it, the session might still answer.
    for (int i = 0; i < 100 && PoolValue(admin, ("select count(*) from pg_stat_activity where pid = " + pid).c_str()) != "0"; ++i)
        usleep(50 * 1000);
    printf("killed\n");
    SQLDisconnect(pooled);  // into the pool, dead
    SQLFreeHandle(SQL_HANDLE_DBC, pooled);
    int failures = 0;
    for (const std::string &again : PoolRounds(env, dsn, user, password))
        if (again.empty() || again == pid) ++failures;
    SQLDisconnect(admin);
    SQLFreeHandle(SQL_HANDLE_DBC, admin);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return failures == 0 ? 0 : 6;
}

int PoolLeftChild(int argc, char **argv) {
    if (argc != 5 && argc != 7) {
        fprintf(stderr, "usage: %s --qv-child=pool-left DSN USER PASSWORD [SQL ROWS]\n", argv[0]);
        return 2;
    }
    const std::string dsn = argv[2], user = argv[3], password = argv[4];
    SQLHENV env = PoolEnv();
    if (env == SQL_NULL_HENV) return 3;
    std::string pid;
    SQLHDBC pooled = PoolFirst(env, dsn, user, password, &pid);
    if (pooled == SQL_NULL_HDBC) return 4;
    SQLHSTMT left = SQL_NULL_HSTMT;
    std::string sql = argc == 7 ? argv[5] : "select generate_series(1, 100000)";
    const int rows = argc == 7 ? atoi(argv[6]) : 1;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, pooled, &left)) ||
        !SQL_SUCCEEDED(SQLExecDirect(left, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS)))
        return 5;
    for (int i = 0; i < rows; ++i)
        if (!SQL_SUCCEEDED(SQLFetch(left))) return 5;
    SQLDisconnect(pooled);  // into the pool, the statement's rows unread
    SQLFreeHandle(SQL_HANDLE_DBC, pooled);
    int failures = 0;
    for (const std::string &again : PoolRounds(env, dsn, user, password))
        if (again != pid) ++failures;
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return failures == 0 ? 0 : 6;
}

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "--qv-child=connect") == 0) return ConnectChild(argc, argv);
    if (argc > 1 && strcmp(argv[1], "--qv-child=xa-open") == 0) return XaOpenChild(argc, argv);
    if (argc > 1 && strcmp(argv[1], "--qv-child=pool") == 0) return PoolChild(argc, argv);
    if (argc > 1 && strcmp(argv[1], "--qv-child=driver-connect") == 0) return DriverConnectChild(argc, argv);
    if (argc > 1 && strcmp(argv[1], "--qv-child=spill") == 0) return SpillChild(argc, argv);
    if (argc > 1 && strcmp(argv[1], "--qv-child=pool-left") == 0) return PoolLeftChild(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new OdbcConfigEnvironment);
    return RUN_ALL_TESTS();
}
