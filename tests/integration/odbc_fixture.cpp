// Integration-test support: configuration, handles, diagnostics, hang guard.
#include "integration/odbc_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "integration/child_process.h"

// Each entry lists, in order, the name printed in test names, the variable holding the built
// library's path, the odbcinst.ini section, the live data source and the dead data source; SetUp
// writes sections for both entries.
const Deliverable kWide = {"wide", "QV_DRIVER_W", "QuorvanW", "qv_wide", "qv_wide_dead"};
const Deliverable kNarrow = {"narrow", "QV_DRIVER_A", "QuorvanA", "qv_narrow", "qv_narrow_dead"};

namespace {

// Holds the directory that mkdtemp created in SetUp, and stays empty until then; TearDown removes
// it only when it is set, and ConfigPath joins file names onto it.
std::string gConfigDir;
// Engaged only when both QV_PG_HOST and QV_PG_PORT are set and non-empty; TestServerOrNull hands
// out a pointer into it.
std::optional<TestServer> gServer;

// A variable that is set to the empty string returns the empty string, not the fallback; only an
// unset variable takes the fallback.
std::string EnvOr(const char *name, const char *fallback) {
    const char *value = getenv(name);
    return value != nullptr ? value : fallback;
}

// Users and passwords that are not set become empty strings, so a server can be configured with
// host and port alone.
void LoadServer() {
    const char *host = getenv("QV_PG_HOST");
    const char *port = getenv("QV_PG_PORT");
    if (host == nullptr || port == nullptr || *host == '\0' || *port == '\0') return;
    gServer = TestServer{host,
                         port,
                         EnvOr("QV_PG_DATABASE", "qv_test"),
                         EnvOr("QV_PG_MD5_USER", ""),
                         EnvOr("QV_PG_MD5_PASSWORD", ""),
                         EnvOr("QV_PG_CLEAR_USER", ""),
                         EnvOr("QV_PG_CLEAR_PASSWORD", ""),
                         EnvOr("QV_PG_BRACE_USER", ""),
                         EnvOr("QV_PG_BRACE_PASSWORD", "")};
}

// A loopback port on which nothing listens: bound, read back, released.  0 on failure.
int ClosedLoopbackPort() {
    // SOCK_CLOEXEC keeps this descriptor out of any child process started before it is closed.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // The zeroed sin_port asks the kernel for a free ephemeral port; getsockname then reads back
    // the number it chose.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The port stays 0 unless both bind and getsockname succeed, and the socket is closed on every
    // path without ever calling listen.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// Writes one section with driver, host, port and database but no credentials; the trailing blank
// line separates it from the next section.
void WriteDataSource(std::ofstream &out, const char *section, const char *driver, const std::string &host,
                     const std::string &port, const std::string &database) {
    out << "[" << section << "]\n"
        << "Driver = " << driver << "\n"
        << "PgrSQLHost = " << host << "\n"
        << "PgrSQLPort = " << port << "\n"
        << "PgrSQLDatabase = " << database << "\n\n";
}

// Set by HangGuard, read by its signal handler: the test that is running.
char gHangMessage[512];

// Runs in signal context and so calls only write and _exit, which skips atexit handlers and stdio
// flushing; the process ends with status 124.
void OnHang(int) {
    ssize_t ignored = write(STDERR_FILENO, gHangMessage, strlen(gHangMessage));
    (void)ignored;
    _exit(124);
}

}  // namespace

// gtest calls this to name parameters, so kWide prints as "wide driver".
void PrintTo(const Deliverable &d, std::ostream *out) { *out << d.name << " driver"; }

// Every value other than kWide, which means kNarrow, gives "narrowapp".
const char *AppWidthName(AppWidth width) { return width == AppWidth::kWide ? "wideapp" : "narrowapp"; }

void PrintTo(AppWidth width, std::ostream *out) { *out << AppWidthName(width); }

const TestServer *TestServerOrNull() { return gServer ? &*gServer : nullptr; }

// LoadServer runs first because every section written below picks its host, port, database and
// credentials from gServer.
void OdbcConfigEnvironment::SetUp() {
    LoadServer();
    const char *wide = getenv(kWide.pathVariable);
    const char *narrow = getenv(kNarrow.pathVariable);
    ASSERT_TRUE(wide != nullptr && narrow != nullptr)
        << "QV_DRIVER_W and QV_DRIVER_A name the built drivers: run through ctest";

    // mkdtemp replaces the six X's in place, which works because std::string::data() is writable,
    // so afterwards pattern names the directory it created.
    std::string pattern = EnvOr("TMPDIR", "/tmp") + "/qv-it.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << strerror(errno);
    gConfigDir = pattern;

    {
        std::ofstream out(gConfigDir + "/odbcinst.ini");
        out << "[" << kWide.driver << "]\nDescription = quorvan, wide entry points\nDriver = " << wide << "\n\n"
            << "[" << kNarrow.driver << "]\nDescription = quorvan, narrow entry points\nDriver = " << narrow
            << "\n";
        // ASSERT in a void function returns from SetUp, so a failed write stops the set-up before
        // any data source is written.
        ASSERT_TRUE(out.good());
    }
    // Dead data sources always point at this port; without a server the live ones point at it too,
    // so their connections reach nothing.
    int deadPort = ClosedLoopbackPort();
    ASSERT_NE(deadPort, 0);
    {
        std::ofstream out(gConfigDir + "/odbc.ini");
        // The [ODBC Data Sources] list pairs each deliverable's dsn and deadDsn with its driver
        // section.
        out << "[ODBC Data Sources]\n";
        for (const Deliverable *d : {&kWide, &kNarrow})
            out << d->dsn << " = " << d->driver << "\n" << d->deadDsn << " = " << d->driver << "\n";
        out << "\n";
        // Without a server the fallbacks still yield complete sections, with loopback, the dead
        // port, qv_test and the user "nobody" with password "x".
        const std::string host = gServer ? gServer->host : "127.0.0.1";
        const std::string port = gServer ? gServer->port : std::to_string(deadPort);
        const std::string database = gServer ? gServer->database : "qv_test";
        const std::string user = gServer ? gServer->md5User : "nobody";
        const std::string password = gServer ? gServer->md5Password : "x";
        for (const Deliverable *d : {&kWide, &kNarrow}) {
            WriteDataSource(out, d->dsn, d->driver, host, port, database);
            // Unlike the live section, the dead one ignores gServer and always uses loopback and
            // the dead port.
            WriteDataSource(out, d->deadDsn, d->driver, "127.0.0.1", std::to_string(deadPort), database);
            // A database name beyond ASCII ("qv_nö_such_db"), which the server names back.
            WriteDataSource(out, (std::string(d->dsn) + "_accented").c_str(), d->driver, host, port,
                            "qv_n\xC3\xB6_such_db");
            // Gives the user through LastUser in place of UID; the password goes in PWD as it does
            // in the _creds section.
            out << "[" << d->dsn << "_lastuser]\nDriver = " << d->driver << "\nPgrSQLHost = " << host
                << "\nPgrSQLPort = " << port << "\nPgrSQLDatabase = " << database << "\nLastUser = " << user
                << "\nPWD = " << password << "\n\n";
            out << "[" << d->dsn << "_creds]\nDriver = " << d->driver << "\nPgrSQLHost = " << host
                << "\nPgrSQLPort = " << port << "\nPgrSQLDatabase = " << database << "\nUID = " << user
                << "\nPWD = " << password << "\n\n";
            // InitialSQL names the file "init" inside the configuration directory, not a fixed
            // path.
            out << "[" << d->dsn << "_initsql]\nDriver = " << d->driver << "\nPgrSQLHost = " << host
                << "\nPgrSQLPort = " << port << "\nPgrSQLDatabase = " << database << "\nUID = " << user
                << "\nPWD = " << password << "\nInitialSQL = " << gConfigDir << "/init\n\n";
        }
        // The Default section carries only the server location and has no Driver line.
        out << "[Default]\nPgrSQLHost = " << host << "\nPgrSQLPort = " << port << "\nPgrSQLDatabase = " << database
            << "\n\n";
        ASSERT_TRUE(out.good());
    }
    // File data sources are written for the live dsn only and carry no password.
    for (const Deliverable *d : {&kWide, &kNarrow}) {
        std::ofstream out(gConfigDir + "/" + d->dsn + ".dsn");
        out << "[ODBC]\nDRIVER = " << d->driver << "\nHOST = " << (gServer ? gServer->host : "127.0.0.1")
            << "\nPORT = " << (gServer ? gServer->port : std::to_string(deadPort))
            << "\nDATABASE = " << (gServer ? gServer->database : "qv_test")
            << "\nUID = " << (gServer ? gServer->md5User : "nobody") << "\n";
        ASSERT_TRUE(out.good());
    }
    // The driver manager reads these on every call; the first call comes after this.
    setenv("ODBCSYSINI", gConfigDir.c_str(), 1);
    setenv("ODBCINI", (gConfigDir + "/odbc.ini").c_str(), 1);
    // A trace configured by the caller would change what the driver writes; the trace
    // tests set their own in child processes.
    unsetenv("TSL_DEBUGFILE");
}

// For example ConfigPath("odbc.ini") gives "<dir>/odbc.ini"; called before SetUp it gives
// "/odbc.ini".
std::string ConfigPath(const std::string &file) { return gConfigDir + "/" + file; }

void OdbcConfigEnvironment::TearDown() {
    // The error_code overload of remove_all does not throw, and a failed removal is ignored.
    std::error_code ignored;
    // The emptiness check stops remove_all from running on "" when SetUp failed before mkdtemp.
    if (!gConfigDir.empty()) std::filesystem::remove_all(gConfigDir, ignored);
}

// Record numbers start at 1; the loop ends at the first call that returns neither success code,
// normally SQL_NO_DATA after the last record, and reads at most 99 records.
std::vector<DiagRecord> DiagRecords(SQLSMALLINT handleType, SQLHANDLE handle) {
    std::vector<DiagRecord> records;
    for (SQLSMALLINT i = 1; i < 100; ++i) {
        // Five SQLSTATE characters plus a terminator; a longer message is cut to fit the buffer,
        // and the call then returns SQL_SUCCESS_WITH_INFO, which the loop still accepts.
        SQLCHAR state[6] = {};
        SQLCHAR text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRec(handleType, handle, i, state, &native, text, sizeof text, &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
        // The row number is asked for only on statement handles; the return of SQLGetDiagField is
        // not checked, so the row keeps SQL_NO_ROW_NUMBER if that call writes nothing.
        SQLLEN row = SQL_NO_ROW_NUMBER;
        if (handleType == SQL_HANDLE_STMT)
            SQLGetDiagField(handleType, handle, i, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
        records.push_back({reinterpret_cast<char *>(state), native, reinterpret_cast<char *>(text), row});
    }
    return records;
}

// A record with state HY000, native code 7 and text "t" becomes the line "[HY000] (7) t".
std::string DiagText(SQLSMALLINT handleType, SQLHANDLE handle) {
    std::string out;
    for (const DiagRecord &r : DiagRecords(handleType, handle))
        out += "[" + r.state + "] (" + std::to_string(r.native) + ") " + r.text + "\n";
    return out.empty() ? "no diagnostics" : out;
}

// {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_UNUSED} gives "SEU"; any other value,
// SQL_PARAM_SUCCESS_WITH_INFO for one, gives '?'.
std::string ParamStatusLetters(const std::vector<SQLUSMALLINT> &statuses) {
    std::string out;
    for (SQLUSMALLINT s : statuses)
        out += s == SQL_PARAM_SUCCESS ? 'S' : s == SQL_PARAM_ERROR ? 'E' : s == SQL_PARAM_UNUSED ? 'U' : '?';
    return out;
}

::testing::AssertionResult OdbcSucceeded(const char *call, SQLRETURN rc, SQLSMALLINT handleType,
                                         SQLHANDLE handle) {
    // The call text comes from ASSERT_ODBC and EXPECT_ODBC, which pass the stringified call
    // expression.
    if (SQL_SUCCEEDED(rc)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << call << " returned " << rc << "\n" << DiagText(handleType, handle);
}

::testing::AssertionResult DriverReportedError(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle) {
    // The text is read before anything is checked, so most failure messages below, and the
    // success, carry the records.
    const std::string text = DiagText(handleType, handle);
    if (rc != SQL_ERROR) return ::testing::AssertionFailure() << "returned " << rc << ", not SQL_ERROR\n" << text;
    std::vector<DiagRecord> records = DiagRecords(handleType, handle);
    if (records.empty()) return ::testing::AssertionFailure() << "SQL_ERROR without a diagnostic record";
    bool fromDriver = false;
    for (const DiagRecord &r : records) {
        // Any record whose state is not exactly five characters fails at once.
        if (r.state.size() != 5) return ::testing::AssertionFailure() << "malformed SQLSTATE\n" << text;
        // A single record carrying the driver's prefix is enough to count the error as the
        // driver's.
        if (r.text.find("[Tessaril][ODBC]") != std::string::npos) fromDriver = true;
    }
    if (!fromDriver) return ::testing::AssertionFailure() << "no record comes from the driver\n" << text;
    return ::testing::AssertionSuccess() << text;
}

DmSession::DmSession(SQLINTEGER odbcVersion) { Allocate(odbcVersion); }

void DmSession::Allocate(SQLINTEGER odbcVersion) {
    // The version must be set on the environment before SQLAllocHandle allocates a connection on
    // it; a failed ASSERT returns early and leaves the later handles null.
    ASSERT_ODBC(SQL_HANDLE_ENV, SQL_NULL_HANDLE, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_));
    ASSERT_ODBC(SQL_HANDLE_ENV, env_,
                SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQLLEN{odbcVersion}), 0));
    ASSERT_ODBC(SQL_HANDLE_ENV, env_, SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_));
}

// The teardown runs in ODBC's order, disconnecting, then freeing the connection, then the
// environment; null handles, from ForgetDbc or a failed Allocate, are skipped.
DmSession::~DmSession() {
    Disconnect();
    if (dbc_ != SQL_NULL_HDBC) {
        EXPECT_ODBC(SQL_HANDLE_DBC, dbc_, SQLFreeHandle(SQL_HANDLE_DBC, dbc_));
    }
    if (env_ != SQL_NULL_HENV) {
        EXPECT_ODBC(SQL_HANDLE_ENV, env_, SQLFreeHandle(SQL_HANDLE_ENV, env_));
    }
}

SQLRETURN DmSession::Connect(AppWidth width, const std::string &dsn, const std::string &user,
                             const std::string &password) {
    SQLRETURN rc;
    // Lengths here count UTF-16 code units, which for ASCII input equal the byte counts.
    if (width == AppWidth::kWide) {
        // Lengths, not SQL_NTS: unixODBC 2.3.11 reads past a NUL-terminated user name
        // when it narrows SQLConnectW's texts for a narrow driver.
        auto d = Utf16(dsn), u = Utf16(user), p = Utf16(password);
        rc = SQLConnectW(dbc_, d.data(), static_cast<SQLSMALLINT>(d.size()), u.data(),
                         static_cast<SQLSMALLINT>(u.size()), p.data(), static_cast<SQLSMALLINT>(p.size()));
    } else {
        // The strings are copied because SQLConnect takes non-const SQLCHAR pointers.
        std::string d = dsn, u = user, p = password;
        rc = SQLConnect(dbc_, reinterpret_cast<SQLCHAR *>(d.data()), SQL_NTS, reinterpret_cast<SQLCHAR *>(u.data()),
                        SQL_NTS, reinterpret_cast<SQLCHAR *>(p.data()), SQL_NTS);
    }
    // A failed connect leaves connected_ as it was, so a later Disconnect does not call
    // SQLDisconnect for it.
    if (SQL_SUCCEEDED(rc)) connected_ = true;
    return rc;
}

SQLRETURN DmSession::ConnectAsTestUser(const std::string &dsn, AppWidth width) {
    // Dereferences without a check, so the test server must be configured before this is called.
    const TestServer &s = *TestServerOrNull();
    return Connect(width, dsn, s.md5User, s.md5Password);
}

SQLRETURN DmSession::DriverConnect(AppWidth width, const std::string &connect, std::string *out) {
    SQLRETURN rc;
    std::string result;
    if (width == AppWidth::kWide) {
        auto in = Utf16(connect);
        // The zero-filled buffer reads as an empty string when the call writes nothing.
        SQLWCHAR buffer[1024] = {};
        SQLSMALLINT length = 0;
        rc = SQLDriverConnectW(dbc_, nullptr, in.data(), SQL_NTS, buffer, 1024, &length, SQL_DRIVER_NOPROMPT);
        // Code units of 0x80 and above become '?', so a UTF-16 "ö" (0x00F6) comes out as "?".
        for (SQLWCHAR *c = buffer; *c != 0; ++c) result += static_cast<char>(*c < 0x80 ? *c : '?');
    } else {
        std::string in = connect;
        SQLCHAR buffer[1024] = {};
        SQLSMALLINT length = 0;
        rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR *>(in.data()), SQL_NTS, buffer,
                              sizeof buffer, &length, SQL_DRIVER_NOPROMPT);
        result = reinterpret_cast<char *>(buffer);
    }
    if (SQL_SUCCEEDED(rc)) connected_ = true;
    // `out` is written even when the call fails, with whatever the buffer held.
    if (out != nullptr) *out = result;
    return rc;
}

void DmSession::Disconnect() {
    // connected_ is cleared before the call, so a failing SQLDisconnect is reported once and not
    // tried again by the destructor.
    if (!connected_) return;
    connected_ = false;
    EXPECT_ODBC(SQL_HANDLE_DBC, dbc_, SQLDisconnect(dbc_));
}

namespace {

// A void helper lets ASSERT return early; on any failure *value stays as it was, so QueryScalar
// then returns "".
void RunScalar(SQLHDBC dbc, const std::string &sql, std::string *value) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    std::string text = sql;
    SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
    EXPECT_TRUE(OdbcSucceeded("SQLExecDirect", rc, SQL_HANDLE_STMT, stmt));
    if (SQL_SUCCEEDED(rc)) {
        rc = SQLFetch(stmt);
        EXPECT_TRUE(OdbcSucceeded("SQLFetch", rc, SQL_HANDLE_STMT, stmt));
        if (SQL_SUCCEEDED(rc)) {
            // Values longer than 255 bytes are truncated; SQLGetData then returns
            // SQL_SUCCESS_WITH_INFO, which still passes the check.
            char buffer[256] = {};
            SQLLEN indicator = 0;
            rc = SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
            EXPECT_TRUE(OdbcSucceeded("SQLGetData", rc, SQL_HANDLE_STMT, stmt));
            *value = indicator == SQL_NULL_DATA ? "<null>" : buffer;
        }
    }
    // The execute, fetch and read steps use EXPECT rather than ASSERT, so the statement is freed
    // even after they fail.
    EXPECT_ODBC(SQL_HANDLE_STMT, stmt, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
}

}  // namespace

void StatementOnDeliverable::SetUp() {
    // A skip in SetUp also skips the test body; the connection is narrow because ConnectAsTestUser
    // defaults to that width.
    SKIP_WITHOUT_SERVER();
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), session_.ConnectAsTestUser(GetParam().dsn));
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &stmt_));
}

void StatementOnDeliverable::TearDown() {
    // Runs before the fixture's members are destroyed, so the statement is freed before session_
    // disconnects and frees the connection.
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

std::string QueryScalar(SQLHDBC dbc, const std::string &sql) {
    std::string value;
    RunScalar(dbc, sql, &value);
    return value;
}

void ExecuteOn(SQLHDBC dbc, const std::string &sql) {
    SQLHSTMT h = SQL_NULL_HSTMT;
    // Allocation must return exactly SQL_SUCCESS; SQL_SUCCESS_WITH_INFO fails here.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
    std::vector<SQLCHAR> text(sql.begin(), sql.end());
    text.push_back(0);
    const SQLRETURN rc = SQLExecDirect(h, text.data(), SQL_NTS);
    // SQL_NO_DATA passes, which is what an UPDATE or DELETE that matched no row returns.
    EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA)
        << sql << "\n" << DiagText(SQL_HANDLE_STMT, h);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
}

void CloseAfterOneRowOfMany(SQLHDBC dbc) {
    SQLHSTMT h = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
    // The statement selects 100000 rows and reads one, leaving nearly all of them unread when the
    // cursor closes.
    std::string many = "select g from generate_series(1, 100000) g";
    // The statement is freed however a step failed.
    [&] {
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(many.data()), SQL_NTS));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLCloseCursor(h));
    }();
    SQLFreeHandle(SQL_HANDLE_STMT, h);
}

void NewCursorStatement(SQLHDBC dbc, const CursorAttrs &attrs, SQLHSTMT *stmt) {
    // The handle is reset to null before the new allocation, so a failed allocation leaves *stmt
    // null rather than pointing at a freed handle.
    if (*stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, *stmt);
    *stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, stmt), SQL_SUCCESS);
    SQLHSTMT h = *stmt;
    // Integer attribute values travel in the pointer argument, as SQLSetStmtAttr expects.
    auto set = [h](SQLINTEGER attr, SQLULEN v) {
        return SQLSetStmtAttr(h, attr, reinterpret_cast<SQLPOINTER>(v), 0);
    };
    ASSERT_ODBC(SQL_HANDLE_STMT, h, set(SQL_ATTR_CURSOR_TYPE, attrs.type));
    // Concurrency and keyset size are set only when non-zero; type and rowset are always set.
    if (attrs.concurrency != 0) {
        ASSERT_ODBC(SQL_HANDLE_STMT, h, set(SQL_ATTR_CONCURRENCY, attrs.concurrency));
    }
    if (attrs.keyset != 0) {
        ASSERT_ODBC(SQL_HANDLE_STMT, h, set(SQL_ATTR_KEYSET_SIZE, attrs.keyset));
    }
    ASSERT_ODBC(SQL_HANDLE_STMT, h, set(SQL_ATTR_ROW_ARRAY_SIZE, attrs.rowset));
    if (attrs.status != nullptr) {
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, attrs.status, 0));
    }
    if (attrs.fetched != nullptr) {
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, attrs.fetched, 0));
    }
}

std::basic_string<SQLWCHAR> Utf16(const std::string &ascii) {
    std::basic_string<SQLWCHAR> out;
    // Each byte becomes one code unit without decoding, so UTF-8 "ö" (0xC3 0xB6) turns into two
    // code units.
    for (unsigned char c : ascii) out += static_cast<SQLWCHAR>(c);
    return out;
}

HangGuard::HangGuard(unsigned seconds) {
    // There is no current test outside a test body, and both names then print as "?".
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The message is formatted here because the handler must not call snprintf; a later guard
    // overwrites it.
    snprintf(gHangMessage, sizeof gHangMessage, "\n%s.%s: still running after %u s, the driver hangs\n",
             test != nullptr ? test->test_suite_name() : "?", test != nullptr ? test->name() : "?", seconds);
    struct sigaction action = {};
    action.sa_handler = OnHang;
    sigaction(SIGALRM, &action, nullptr);
    // alarm replaces any pending alarm, so only the most recent guard's timeout is in force.
    alarm(seconds);
}

// Cancels the alarm but leaves OnHang installed, which is harmless once nothing is pending.
HangGuard::~HangGuard() { alarm(0); }

std::vector<std::pair<std::string, std::string>> PythonHostEnv() {
    std::vector<std::pair<std::string, std::string>> env;
    // The environment stays empty unless QV_ASAN_RUNTIME names a runtime.
    if (const char *runtime = getenv("QV_ASAN_RUNTIME"); runtime != nullptr && *runtime != '\0') {
        env.emplace_back("LD_PRELOAD", runtime);
        const char *asan = getenv("ASAN_OPTIONS");
        // The leak setting is appended after any caller's options; with ASAN_OPTIONS unset the
        // value is ":detect_leaks=0".
        env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
    }
    return env;
}

bool PyodbcInstalled() {
    // A missing interpreter returns false without starting a process.
    if (access("/usr/bin/python3", X_OK) != 0) return false;
    return RunProcess({"/usr/bin/python3", "-c", "import pyodbc"}, {}, "", 60).exitCode == 0;
}

bool PerlDbdOdbcInstalled() {
    if (access("/usr/bin/perl", X_OK) != 0) return false;
    return RunProcess({"/usr/bin/perl", "-MDBD::ODBC", "-e", "1"}, {}, "", 60).exitCode == 0;
}

std::string PyodbcConnect(const std::string &dsn, const std::string &user,
                          const std::string &password) {
    std::string braced = "{";
    // Only closing braces are doubled: "a}b" becomes "{a}}b}", while ';', '=' and '{' stay as they
    // are inside the braces.
    for (char c : password) braced += c == '}' ? std::string("}}") : std::string(1, c);
    braced += "}";
    return "DSN=" + dsn + ";UID=" + user + ";PWD=" + braced;
}

std::vector<long long> UnnamedFileSizes(const std::string &dir) {
    std::vector<long long> sizes;
    // Walks this process's own descriptor table; each entry is a symbolic link to the open file.
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr) return sizes;
    for (dirent *e = readdir(fds); e != nullptr; e = readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not write a terminator, so the returned length bounds the target; ".",
        // ".." and failing links are skipped.
        const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len <= 0) continue;
        const std::string file(target, static_cast<size_t>(len));
        struct stat st {};
        // Matching on dir plus "/" keeps "/tmp/a" from matching files under "/tmp/ab"; Linux marks
        // an unlinked open file with " (deleted)", and stat on the link reads the open file's
        // size.
        if (file.rfind(dir + "/", 0) == 0 && file.find(" (deleted)") != std::string::npos &&
            stat(link.c_str(), &st) == 0)
            sizes.push_back(static_cast<long long>(st.st_size));
    }
    closedir(fds);
    return sizes;
}

std::string Psql(const std::string &sql) {
    const char *bindir = getenv("QV_PG_BINDIR");
    const char *super = getenv("QV_PG_SUPERUSER");
    const TestServer *server = TestServerOrNull();
    std::string psql = std::string(bindir ? bindir : "/usr/lib/postgresql/13/bin") + "/psql";
    // -X skips psqlrc, -A and -t print bare unaligned rows, -q drops notices, and ON_ERROR_STOP
    // makes an SQL error give a non-zero exit.
    ProcessResult r = RunProcess({psql, "-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1", "-h",
                                  server->host, "-p", server->port, "-U", super ? super : "postgres",
                                  "-d", server->database, "-c", sql},
                                 {}, "", 60);
    if (!r.started || r.exitCode != 0) return "<psql failed> " + Describe(r);
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' ')) r.output.pop_back();
    return r.output;
}

std::vector<std::pair<std::string, std::string>> UnixOdbcHostEnv() {
    std::vector<std::pair<std::string, std::string>> env;
    // Like PythonHostEnv, this adds nothing unless a runtime is named, but it turns leak checking
    // on rather than off.
    if (const char *runtime = getenv("QV_ASAN_RUNTIME"); runtime != nullptr && *runtime != '\0') {
        env.emplace_back("LD_PRELOAD", runtime);
        const char *asan = getenv("ASAN_OPTIONS");
        const char *source = getenv("QV_SOURCE_DIR");
        // Reports from the host's own code (tests/asan_host.supp), never the driver's.
        const std::string hostReports = std::string(source != nullptr ? source : ".") + "/tests/asan_host.supp";
        env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                             ":detect_leaks=1:suppressions=" + hostReports);
        // LSAN_OPTIONS is added only when the suppression file is readable; without QV_SOURCE_DIR
        // both paths are relative to the working directory.
        const std::string suppressions = std::string(source != nullptr ? source : ".") + "/tests/lsan_host.supp";
        if (access(suppressions.c_str(), R_OK) == 0)
            env.emplace_back("LSAN_OPTIONS", "suppressions=" + suppressions);
    }
    return env;
}
