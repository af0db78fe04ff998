// Integration-test support: a private unixODBC configuration (odbcinst.ini and odbc.ini
// in a temporary directory, named by ODBCSYSINI/ODBCINI before the first driver-manager
// call) with data sources for both deliverables, ODBC handles allocated through the
// driver manager, and assertions that carry the diagnostic records of a failed call.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <ostream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One deliverable as the driver manager sees it.  The odbc.ini sections are written
// by the test environment: `dsn` on the test server, `deadDsn` on a loopback port
// where nothing listens.
struct Deliverable {
    const char *name;          // "wide" or "narrow": suffix of test names
    const char *pathVariable;  // environment variable with the path of the built .so
    const char *driver;        // odbcinst.ini section
    const char *dsn;
    const char *deadDsn;
};
extern const Deliverable kWide;
extern const Deliverable kNarrow;
// Names a deliverable in messages of parameterised tests.
void PrintTo(const Deliverable &d, std::ostream *out);

// How the application calls the driver manager: narrow (SQLConnect ...) or wide
// (SQLConnectW ...).  The driver manager converts to whatever the driver exports.
enum class AppWidth { kNarrow, kWide };
const char *AppWidthName(AppWidth width);
void PrintTo(AppWidth width, std::ostream *out);

// The test server named by the QV_PG_* variables (scripts/pg-server), or null when
// they are not set.
struct TestServer {
    std::string host, port, database;
    std::string md5User, md5Password;
    std::string clearUser, clearPassword;
    std::string braceUser, bracePassword;  // a password holding ';', '=', '{' and '}'
};
const TestServer *TestServerOrNull();
// In a test body: skips the test when no server is configured.
#define SKIP_WITHOUT_SERVER()                                                          \
    do {                                                                               \
        if (TestServerOrNull() == nullptr)                                             \
            GTEST_SKIP() << "QV_PG_* not set: run through scripts/test for a server";  \
    } while (0)

// A file of the test configuration's directory: odbcinst.ini, odbc.ini, and a file data
// source per deliverable, "<dsn>.dsn" (section ODBC with the driver, the test server's
// HOST, PORT and DATABASE, and the md5 user's UID).  odbc.ini also holds, per
// deliverable, "<dsn>_lastuser" (the server, LastUser and PWD of the md5 user, no UID),
// "<dsn>_creds" (the server, UID and PWD of the md5 user), "<dsn>_initsql" (as
// "<dsn>_creds", with InitialSQL naming "init" in this directory, which the driver
// reads as init.sql; no test leaves that file behind), and a Default section with the
// server.
std::string ConfigPath(const std::string &file);

// Test-wide set-up: writes the configuration and exports ODBCSYSINI and ODBCINI.  Must
// run before the first driver-manager call of the process; registered by main.
class OdbcConfigEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

// One diagnostic record as SQLGetDiagRec returns it, with the row it names.
struct DiagRecord {
    std::string state;
    SQLINTEGER native = 0;
    std::string text;
    SQLLEN row = SQL_NO_ROW_NUMBER;  // SQL_DIAG_ROW_NUMBER of a statement's record
};
std::vector<DiagRecord> DiagRecords(SQLSMALLINT handleType, SQLHANDLE handle);
// All records of a handle as lines "[STATE] (native) text"; "no diagnostics" when none.
std::string DiagText(SQLSMALLINT handleType, SQLHANDLE handle);
// A parameter status array as one letter a row: S success, E error, U unused, ?
// anything else.
std::string ParamStatusLetters(const std::vector<SQLUSMALLINT> &statuses);
// Success (SQL_SUCCESS or SQL_SUCCESS_WITH_INFO), or a failure that names the call, its
// return code and the handle's diagnostics.
::testing::AssertionResult OdbcSucceeded(const char *call, SQLRETURN rc, SQLSMALLINT handleType,
                                         SQLHANDLE handle);
#define ASSERT_ODBC(type, handle, call) ASSERT_TRUE(OdbcSucceeded(#call, (call), (type), (handle)))
#define EXPECT_ODBC(type, handle, call) EXPECT_TRUE(OdbcSucceeded(#call, (call), (type), (handle)))
// A failure that the driver reported: SQL_ERROR with at least one record, every record
// with a five-character SQLSTATE and a text from the driver ("[Tessaril][ODBC]"), not
// from the driver manager's failure to load or find it.
::testing::AssertionResult DriverReportedError(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle);

// Environment and connection handles allocated through the driver manager.  The
// destructor releases them in the right order, disconnecting first when connected.
// Allocation failures are test failures (check HasFatalFailure() after construction).
class DmSession {
public:
    explicit DmSession(SQLINTEGER odbcVersion = SQL_OV_ODBC3);
    ~DmSession();
    DmSession(const DmSession &) = delete;
    DmSession &operator=(const DmSession &) = delete;

    SQLHENV env() const { return env_; }
    SQLHDBC dbc() const { return dbc_; }

    // SQLConnect / SQLConnectW with the data source, user and password.  Marks the
    // session connected on success.
    SQLRETURN Connect(AppWidth width, const std::string &dsn, const std::string &user,
                      const std::string &password);
    // Connect with the test server's md5 user (the server must be configured: call
    // SKIP_WITHOUT_SERVER first).
    SQLRETURN ConnectAsTestUser(const std::string &dsn, AppWidth width = AppWidth::kNarrow);
    // SQLDriverConnect / SQLDriverConnectW without prompting; `out` receives the output
    // connect string.  Marks the session connected on success.
    SQLRETURN DriverConnect(AppWidth width, const std::string &connect, std::string *out = nullptr);
    void Disconnect();
    // Forgets the connection handle without freeing it (the test freed it itself).
    void ForgetDbc() { dbc_ = SQL_NULL_HDBC; connected_ = false; }
    // Forgets that the connection is connected (the test disconnected it itself).
    void ForgetConnected() { connected_ = false; }

private:
    void Allocate(SQLINTEGER odbcVersion);

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
};

// A connection of a test's own whose statements `freeFirst` frees before the
// connection goes, as ODBC frees a statement before its connection.
class OwnSession : public DmSession {
public:
    explicit OwnSession(std::function<void()> freeFirst) : freeFirst_(std::move(freeFirst)) {}
    ~OwnSession() {
        if (freeFirst_) freeFirst_();
    }

private:
    std::function<void()> freeFirst_;
};

// A test on each deliverable with a connection of the test server's md5 user and one
// statement on it; skipped without a server.
class StatementOnDeliverable : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override;
    void TearDown() override;

    DmSession session_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// Runs a query on a connected connection and returns the first column of its first
// row as text ("<null>" for NULL).  Failures are test failures.
std::string QueryScalar(SQLHDBC dbc, const std::string &sql);
// Runs a statement that returns no rows on a connected connection (SQL_NO_DATA, an
// UPDATE or DELETE that matched nothing, included).  Failures are test failures.
void ExecuteOn(SQLHDBC dbc, const std::string &sql);
// Opens a result of many rows on a connected connection, reads one and closes it: rows
// left unread, which the driver may read off or drop with the session (DBOPTIONS -D
// reconnects).  Failures are test failures.
void CloseAfterOneRowOfMany(SQLHDBC dbc);

// The statement attributes of a scrollable cursor, set in this order.
struct CursorAttrs {
    SQLULEN type;
    SQLULEN concurrency = 0;          // 0: the default
    SQLULEN keyset = 0;               // 0: not set
    SQLULEN rowset = 1;               // SQL_ATTR_ROW_ARRAY_SIZE
    SQLUSMALLINT *status = nullptr;   // SQL_ATTR_ROW_STATUS_PTR (null: not set)
    SQLULEN *fetched = nullptr;       // SQL_ATTR_ROWS_FETCHED_PTR (null: not set)
};
// Frees the statement *stmt (when there is one) and allocates a new one on `dbc` with
// the attributes.  Failures are fatal test failures (wrap in ASSERT_NO_FATAL_FAILURE).
void NewCursorStatement(SQLHDBC dbc, const CursorAttrs &attrs, SQLHSTMT *stmt);

// unixODBC's host programs (isql, iusql), not sanitized: the environment they need to
// load the sanitized driver (the sanitizer runtime preloaded, leak checking on, reports
// of the host's own code kept out by tests/asan_host.supp and tests/lsan_host.supp).
std::vector<std::pair<std::string, std::string>> UnixOdbcHostEnv();

// The sizes of the files of directory `dir` that this process holds open and that have
// no name (a cursor's private files), read through /proc/self/fd.
std::vector<long long> UnnamedFileSizes(const std::string &dir);

// Runs sql with psql (QV_PG_BINDIR) as the superuser (QV_PG_SUPERUSER) on the test
// server; returns its output, trailing blanks and newlines trimmed, or "<psql failed>"
// with what happened.  REQUIRES: a test server.
std::string Psql(const std::string &sql);

// Python hosts (/usr/bin/python3 with pyodbc).  PythonHostEnv: the environment a
// Python process needs to load the sanitized driver (the sanitizer runtime preloaded,
// leak checking off: the interpreter keeps memory to its end).  PyodbcInstalled: python3
// and its pyodbc module are there.  PyodbcConnect: "DSN=...;UID=...;PWD={...}" with the
// password braced.
std::vector<std::pair<std::string, std::string>> PythonHostEnv();
bool PyodbcInstalled();
std::string PyodbcConnect(const std::string &dsn, const std::string &user,
                          const std::string &password);

// Perl hosts (/usr/bin/perl with DBI and DBD::ODBC, Debian's libdbd-odbc-perl): they take
// PythonHostEnv's environment and PyodbcConnect's connect string ("dbi:ODBC:" before it).
// PerlDbdOdbcInstalled: perl and DBD::ODBC are there.
bool PerlDbdOdbcInstalled();

// ASCII text as UTF-16 for the wide calls (every test string is ASCII).
std::basic_string<SQLWCHAR> Utf16(const std::string &ascii);

// Ends the process with a message on stderr when the test is still running after
// `seconds`: a driver that hangs fails the test instead of stalling the run.
class HangGuard {
public:
    explicit HangGuard(unsigned seconds);
    ~HangGuard();
    HangGuard(const HangGuard &) = delete;
    HangGuard &operator=(const HangGuard &) = delete;
};
