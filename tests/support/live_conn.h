// The call layer over the real PostgreSQL back-end, for tests that join the two
// against the live test server (scripts/pg-server): an environment and connections
// made through the exported functions, connect texts stored on a connection the way
// the connect-string parser stores them, ConnOpen with the back-end's own
// initialisation, and SQL run through a connection's back-end interface in place of
// the statement entry points.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>

#include <cstdint>
#include <string>
#include <vector>

#include "odbc/handles/conn_obj.h"
#include "support/pg_backend_util.h"
#include "support/pg_test_util.h"

struct StmtObj;

namespace livetest {

// What a connect string would give: the texts and switches the parser stores on the
// connection and in the process-wide data-source settings.
struct ConnectKeys {
    std::string user, password, database;
    std::string host;  // HOST; empty: none
    std::string port;  // PORT; empty: none
    std::string dbOptions;  // DBOPTIONS
    bool noTransact = false;  // NOTRANSACT: " -T" in the option text
    int32_t maxRows = 0;      // MAXROWS
    bool readOnly = false;
    bool noAutocommit = false;  // NOAC
    bool mase = false;          // MASE
    std::string initSql;        // INITSQL; empty: none
    uint32_t loginTimeout = kDefaultLoginTimeout;  // as SQL_ATTR_LOGIN_TIMEOUT stores it
};

// Keys for the live server's roles.
ConnectKeys SuperKeys(const pgtest::LiveServer &live);
ConnectKeys Md5Keys(const pgtest::LiveServer &live);
ConnectKeys ClearKeys(const pgtest::LiveServer &live);

// One diagnostic record as the application reads it.
struct Diag {
    std::string state;
    SQLINTEGER native = 0;
    std::string text;
};
std::ostream &operator<<(std::ostream &os, const Diag &d);

// Every record of a handle through SQLGetDiagRec (read, not consumed).
std::vector<Diag> DiagRecs(SQLSMALLINT handleType, SQLHANDLE handle);
// Every record of a handle through SQLError, which consumes them.
std::vector<Diag> ErrorRecs(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt);

class LiveConnTest : public ::testing::Test {
protected:
    // Makes the dispatcher and the back-end ready and allocates an ODBC 3 environment
    // (SQLAllocHandle) or, with odbc2_, an ODBC 2 one (SQLAllocEnv).
    void SetUp() override;
    // Frees the environment with everything in it and checks that no back-end
    // environment outlives it.
    void TearDown() override;

    // Allocates a connection of henv_ and opens it through ConnOpen with `width`
    // ('W' or 'A'), as the connect-string parser would after storing `keys`.  The
    // outcome is on the connection (state, error code, messages).
    SQLHDBC Open(const ConnectKeys &keys, char width = 'W');
    // The same on a connection that exists (allocated, or closed again).
    void OpenOn(SQLHDBC hdbc, const ConnectKeys &keys, char width = 'W');
    // Open, then fails the test with the connection's messages unless it connected.
    SQLHDBC OpenOk(const ConnectKeys &keys, char width = 'W');

    static ConnObj *Conn(SQLHDBC hdbc);
    static StmtObj *Stmt(SQLHSTMT hstmt);

    // Runs sql on a new back-end statement of the connection and fetches every row.
    // Returns the driver error code (0 success); the back-end's messages stay where
    // the back-end put them.
    int Query(SQLHDBC hdbc, const std::string &sql, pgtest::Rows *rows = nullptr);
    // The first cell of a one-row query, or "<error N>" / "<no row>" / "<null>".
    std::string Value(SQLHDBC hdbc, const std::string &sql);
    // What the statement execution entry points do with a statement of the call
    // layer: clears its diagnostics, runs sql on its back-end statement, and on failure stores the code on the
    // statement and gathers the back-end's messages onto it (StmtGetErrors); on
    // success marks it as holding a result.  Returns the driver error code.
    int ExecOnStmt(SQLHSTMT hstmt, const std::string &sql);
    // The same without clearing diagnostics first, for a handler that runs inside a
    // dispatched call (which has cleared them).
    static int ExecOnStmtObj(StmtObj *stmt, const char *sql);
    // What the prepare handler leaves: sql prepared on the statement's back-end
    // statement, with the default parameter descriptions the prepare fetches.  Returns
    // the driver error code.
    int PrepareOnStmt(SQLHSTMT hstmt, const std::string &sql);

    // The server process of a connection (its backend key data), 0 when unknown.
    static int32_t ServerPid(SQLHDBC hdbc);
    // Waits up to five seconds for the server process `pid` to leave pg_stat_activity
    // as `observer` sees it.  True when it is gone.
    bool SessionEnds(SQLHDBC observer, int32_t pid);

    // A table name of this process and test, for tests that write.
    std::string TableName(const char *stem) const;

    pgtest::LiveServer live_;
    bool odbc2_ = false;
    SQLHENV henv_ = SQL_NULL_HENV;
};

// Skips the current test when no live server is configured.
#define LIVETEST_REQUIRE_SERVER() \
    if (!live_.ok) {              \
        GTEST_SKIP() << live_.why; \
    }

}  // namespace livetest
