// Connect strings and data-source settings as applications use them through the driver
// manager: values from the data source's odbc.ini section, the Default section, LastUser
// and a file data source; DRIVER= by path and by registered name; the completion modes;
// the output connect string; quoting; keys in any case; refusals with clear
// diagnostics, after which the same handle still connects.
//
// 1. Missing keys are completed from configuration: the DSN's section, else the file
//    data source, else the Default section; UID falls back to the section's LastUser.
// 2. No completion mode shows a window or waits: the prompting modes connect with what
//    they were given.
// 3. The output connect string is the short form after a DSN connect and the long one
//    after a DRIVER connect; a buffer too small gets whole characters, 01004 and the
//    whole length; values that need it are brace-quoted, so the output connects again.
//    It names every key the application gave, so that a connect with it opens the
//    same session, and no password the application did not give.
// 4. A password holding ';', '=' and braces is a password: in braces in a connect
//    string, and as it stands through SQLConnect.
// 5. A value opened with '{' and never closed refuses the connect with 08001 saying
//    where: what follows the brace is never read as more keys (another user, another
//    password).  It is one of the refusals.
// 6. An initial SQL file that cannot be read, or whose statement fails, leaves the
//    connection open and says so: SQL_SUCCESS_WITH_INFO with 01000 records naming the
//    file and the system's reason or the server's message, through SQLConnect (the data
//    source's InitialSQL) and SQLDriverConnect (INITSQL in the string).
// 7. A key that takes a truth value reads 1/0, Y/N, YES/NO, TRUE/FALSE and ON/OFF in any
//    case; any other value connects as false with 01S00 naming the key.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "integration/odbc_fixture.h"

namespace {

std::string Narrow(const SQLWCHAR *units, size_t count) {
    std::string out;
    for (size_t i = 0; i < count && units[i] != 0; ++i) out += static_cast<char>(units[i] < 0x80 ? units[i] : '?');
    return out;
}

// The connect string's value of a password: in braces with '}' doubled.
std::string Braced(const std::string &value) {
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    return out + "}";
}

std::string DriverPath(const Deliverable &d) {
    const char *path = getenv(d.pathVariable);
    return path != nullptr ? path : "";
}

// The server's address and database as connect-string pairs.
std::string ServerPairs() {
    const TestServer &s = *TestServerOrNull();
    return "HOST=" + s.host + ";PORT=" + s.port + ";DATABASE=" + s.database;
}

std::string Md5Login() {
    const TestServer &s = *TestServerOrNull();
    return "UID=" + s.md5User + ";PWD=" + s.md5Password;
}

// SQLDriverConnect(W) with a completion mode and an output buffer of `outChars`
// characters; the result, the output text and its reported length.
struct DriverConnectResult {
    SQLRETURN rc = SQL_ERROR;
    std::string out;
    SQLSMALLINT length = -1;
};
// The driver manager refuses SQL_DRIVER_PROMPT without a window: every call names one
// (there is no window system; the driver never uses it).
int gWindow;
DriverConnectResult DriverConnectFull(SQLHDBC dbc, AppWidth width, const std::string &connect,
                                      SQLUSMALLINT completion, SQLSMALLINT outChars = 1024) {
    DriverConnectResult r;
    const SQLHWND hwnd = &gWindow;
    if (width == AppWidth::kWide) {
        auto in = Utf16(connect);
        std::basic_string<SQLWCHAR> buffer(static_cast<size_t>(outChars) + 1, 0);
        r.rc = SQLDriverConnectW(dbc, hwnd, in.data(), SQL_NTS, buffer.data(), outChars, &r.length, completion);
        r.out = Narrow(buffer.data(), buffer.size());
    } else {
        std::string in = connect;
        std::string buffer(static_cast<size_t>(outChars) + 1, '\0');
        r.rc = SQLDriverConnect(dbc, hwnd, reinterpret_cast<SQLCHAR *>(in.data()), SQL_NTS,
                                reinterpret_cast<SQLCHAR *>(buffer.data()), outChars, &r.length, completion);
        r.out = buffer.c_str();
    }
    return r;
}

bool HasState(SQLHDBC dbc, const std::string &state) {
    for (const DiagRecord &r : DiagRecords(SQL_HANDLE_DBC, dbc))
        if (r.state == state) return true;
    return false;
}

class DsnConnect : public ::testing::TestWithParam<std::tuple<Deliverable, AppWidth>> {
protected:
    const Deliverable &D() const { return std::get<0>(GetParam()); }
    AppWidth W() const { return std::get<1>(GetParam()); }

    // Connects with the string, expects success, and disconnects.  Returns the output.
    std::string ConnectsWith(const std::string &connect, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT) {
        DmSession s;
        if (HasFatalFailure()) return {};
        DriverConnectResult r = DriverConnectFull(s.dbc(), W(), connect, completion);
        EXPECT_TRUE(OdbcSucceeded(connect.c_str(), r.rc, SQL_HANDLE_DBC, s.dbc()));
        if (SQL_SUCCEEDED(r.rc)) {
            EXPECT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLDisconnect(s.dbc()));
        }
        return r.out;
    }
};

TEST_P(DsnConnect, ValuesFromTheDataSourceSection) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(60);
    const TestServer &s = *TestServerOrNull();
    const std::string out = ConnectsWith(std::string("DSN=") + D().dsn + ";" + Md5Login());
    EXPECT_EQ(out, std::string("DSN=") + D().dsn + ";UID=" + s.md5User + ";PWD=" + s.md5Password +
                       ";FBS=60;JET=FALSE");
}

TEST_P(DsnConnect, KeysInAnyCase) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(60);
    const TestServer &s = *TestServerOrNull();
    const std::string out =
        ConnectsWith(std::string("dsn=") + D().dsn + ";uId=" + s.md5User + ";Pwd=" + s.md5Password + ";fbs=100");
    EXPECT_NE(out.find(";FBS=100;"), std::string::npos) << out;
}

TEST_P(DsnConnect, UserFromLastUser) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(60);
    const TestServer &s = *TestServerOrNull();
    const std::string out = ConnectsWith(std::string("DSN=") + D().dsn + "_lastuser");
    EXPECT_EQ(out.find(std::string("DSN=") + D().dsn + "_lastuser;UID=" + s.md5User + ";"), 0u) << out;
}

TEST_P(DsnConnect, DefaultSectionFillsWhatTheDriverConnectLacks) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(60);
    const std::string out = ConnectsWith(std::string("DRIVER={") + D().driver + "};" + Md5Login());
    // The long form, the driver as given.
    EXPECT_EQ(out.find(std::string("DRIVER={") + D().driver + "};UID="), 0u) << out;
    EXPECT_NE(out.find(";DATABASE=" + TestServerOrNull()->database + ";"), std::string::npos) << out;
    EXPECT_NE(out.find(";DYN_CURS_SENSITIVITY=LOW;"), std::string::npos) << out;
}

TEST_P(DsnConnect, DriverByPathAndByName) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(60);
    ConnectsWith("DRIVER=" + DriverPath(D()) + ";" + ServerPairs() + ";" + Md5Login());
    ConnectsWith(std::string("Driver=") + D().driver + ";" + ServerPairs() + ";" + Md5Login());
}

TEST_P(DsnConnect, FileDataSource) {
    SKIP_WITHOUT_SERVER();
    // unixODBC reads file data sources for SQLDriverConnect only, not SQLDriverConnectW.
    if (W() == AppWidth::kWide) GTEST_SKIP() << "the driver manager has no FILEDSN for wide calls";
    HangGuard guard(60);
    const std::string out =
        ConnectsWith("FILEDSN=" + ConfigPath(std::string(D().dsn) + ".dsn") + ";PWD=" + TestServerOrNull()->md5Password);
    EXPECT_NE(out.find("UID=" + TestServerOrNull()->md5User + ";"), std::string::npos) << out;
}

// Every completion mode connects with a complete string, and none waits for a window
// when the password is missing: the connect is tried and refused by the server.
TEST_P(DsnConnect, EveryCompletionModeWithoutAWindow) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(60);
    for (SQLUSMALLINT mode : {SQL_DRIVER_NOPROMPT, SQL_DRIVER_COMPLETE, SQL_DRIVER_PROMPT, SQL_DRIVER_COMPLETE_REQUIRED}) {
        SCOPED_TRACE(mode);
        ConnectsWith(std::string("DSN=") + D().dsn + ";" + Md5Login(), mode);
        DmSession s;
        ASSERT_FALSE(HasFatalFailure());
        DriverConnectResult r = DriverConnectFull(s.dbc(), W(), std::string("DSN=") + D().dsn +
                                                                     ";UID=" + TestServerOrNull()->md5User, mode);
        EXPECT_TRUE(DriverReportedError(r.rc, SQL_HANDLE_DBC, s.dbc()));
    }
}

// A buffer of 10 characters: 9 and a terminator, 01004, the whole length.
TEST_P(DsnConnect, OutputCutToTheBuffer) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(60);
    const std::string connect = std::string("DSN=") + D().dsn + ";" + Md5Login();
    const std::string whole = ConnectsWith(connect);
    DmSession s;
    ASSERT_FALSE(HasFatalFailure());
    DriverConnectResult r = DriverConnectFull(s.dbc(), W(), connect, SQL_DRIVER_NOPROMPT, 10);
    ASSERT_EQ(r.rc, SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_DBC, s.dbc());
    EXPECT_TRUE(HasState(s.dbc(), "01004")) << DiagText(SQL_HANDLE_DBC, s.dbc());
    EXPECT_EQ(r.out, whole.substr(0, 9));
    EXPECT_EQ(r.length, static_cast<SQLSMALLINT>(whole.size()));
    EXPECT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLDisconnect(s.dbc()));
}

// The password holds ";HOST=elsewhere;" and braces: quoted in a connect string, given
// as it is to SQLConnect, and quoted again in the output, which connects as well.
TEST_P(DsnConnect, PasswordWithSemicolonsAndBraces) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(60);
    const TestServer &s = *TestServerOrNull();
    ASSERT_NE(s.bracePassword.find(';'), std::string::npos) << "QV_PG_BRACE_PASSWORD: see scripts/pg-server";
    ASSERT_NE(s.bracePassword.find('}'), std::string::npos);
    const std::string connect = std::string("DSN=") + D().dsn + ";UID=" + s.braceUser + ";PWD=" + Braced(s.bracePassword);
    const std::string out = ConnectsWith(connect);
    EXPECT_NE(out.find(";PWD=" + Braced(s.bracePassword) + ";"), std::string::npos) << out;
    ConnectsWith(out);

    // unixODBC 2.3.11 hands a narrow driver only the first 32 characters of the password
    // of SQLConnectW; the driver cannot connect with what it is given then.
    if (W() == AppWidth::kWide && std::string(D().name) == kNarrow.name) return;
    DmSession session;
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), session.Connect(W(), D().dsn, s.braceUser, s.bracePassword));
}

// Refusals name their cause, and the handle connects afterwards.
TEST_P(DsnConnect, RefusalsAreClearAndTheHandleStaysUsable) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(60);
    const TestServer &s = *TestServerOrNull();
    const std::string dsn = std::string("DSN=") + D().dsn + ";";
    const struct {
        const char *what;
        std::string connect;
        const char *state;
        std::string text;  // part of the message
    } kCases[] = {
        {"wrong password", std::string("DSN=") + D().dsn + ";UID=" + s.md5User + ";PWD=" + s.md5Password + "x",
         "28000", "password authentication failed"},
        {"unknown database", std::string("DSN=") + D().dsn + ";" + Md5Login() + ";DATABASE=qv_no_such_db",
         "08004", "qv_no_such_db"},
        {"nothing listening", std::string("DSN=") + D().deadDsn + ";" + Md5Login(), "08001", "Connection refused"},
        // A brace never closed: each would log in were the text after it read as keys.
        {"a later password after an open brace", dsn + "UID=" + s.md5User + ";PWD={x;PWD=" + s.md5Password,
         "08001", "value of PWD opened with '{' at character " + std::to_string(dsn.size() + s.md5User.size() + 10) +
                      " is never closed"},
        {"a later user after an open brace", dsn + "UID=nobody;PWD={x;" + Md5Login(), "08001",
         "value of PWD opened with '{' at character " + std::to_string(dsn.size() + 16) + " is never closed"},
        {"an open brace of an unknown key", dsn + "APP={x;" + Md5Login(), "08001",
         "value opened with '{' at character " + std::to_string(dsn.size() + 5) + " is never closed"},
    };
    DmSession session;
    ASSERT_FALSE(HasFatalFailure());
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        DriverConnectResult r = DriverConnectFull(session.dbc(), W(), c.connect, SQL_DRIVER_NOPROMPT);
        EXPECT_TRUE(DriverReportedError(r.rc, SQL_HANDLE_DBC, session.dbc()));
        const std::string text = DiagText(SQL_HANDLE_DBC, session.dbc());
        EXPECT_TRUE(HasState(session.dbc(), c.state)) << text;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_EQ(text.find(s.md5Password), std::string::npos) << text;
        if (SQL_SUCCEEDED(r.rc)) SQLDisconnect(session.dbc());
    }
    DriverConnectResult r =
        DriverConnectFull(session.dbc(), W(), std::string("DSN=") + D().dsn + ";" + Md5Login(), SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(OdbcSucceeded("connect after refusals", r.rc, SQL_HANDLE_DBC, session.dbc()));
    EXPECT_EQ(QueryScalar(session.dbc(), "select 1"), "1");
    EXPECT_ODBC(SQL_HANDLE_DBC, session.dbc(), SQLDisconnect(session.dbc()));
}

TEST_P(DsnConnect, TruthValuesInEverySpelling) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    const struct {
        const char *pairs;
        bool manual, readOnly;
        const char *warnedKey;  // the key 01S00 names; null: no warning
    } kCases[] = {
        {"NOAC=1", true, false, nullptr},        {"NOAC=y", true, false, nullptr},
        {"noac=On", true, false, nullptr},       {"NOAC=yes", true, false, nullptr},
        {"NOAC=TRUE", true, false, nullptr},     {"NOAC=0", false, false, nullptr},
        {"NOAC=off", false, false, nullptr},     {"NOAC=N", false, false, nullptr},
        {"NOAC=False", false, false, nullptr},   {"NOAC=", false, false, nullptr},
        {"READONLY=1", false, true, nullptr},    {"READONLY=on", false, true, nullptr},
        {"READONLY=no", false, false, nullptr},  {"NOAC=maybe", false, false, "NOAC"},
        {"READONLY=2;NOAC=Y", true, false, "READONLY"},
        // Blanks around a word are no part of it.
        {"NOAC=TRUE  ", true, false, nullptr},   {"READONLY= on ", false, true, nullptr},
        {"NOAC=no ;READONLY=Yes\t", false, true, nullptr},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pairs);
        DmSession s;
        ASSERT_FALSE(HasFatalFailure());
        DriverConnectResult r = DriverConnectFull(s.dbc(), W(), std::string("DSN=") + D().dsn + ";" + Md5Login() +
                                                                      ";" + c.pairs, SQL_DRIVER_NOPROMPT);
        ASSERT_TRUE(OdbcSucceeded("connect", r.rc, SQL_HANDLE_DBC, s.dbc()));
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_DBC, s.dbc());
        if (c.warnedKey == nullptr) {
            EXPECT_EQ(r.rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, s.dbc());
        } else {
            EXPECT_EQ(r.rc, SQL_SUCCESS_WITH_INFO);
            ASSERT_EQ(records.size(), 1u) << DiagText(SQL_HANDLE_DBC, s.dbc());
            EXPECT_EQ(records[0].state, "01S00");
            EXPECT_NE(records[0].text.find(std::string("value of ") + c.warnedKey + " is not a truth value"),
                      std::string::npos) << records[0].text;
        }
        SQLULEN autocommit = 99, access = 99;
        EXPECT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLGetConnectAttr(s.dbc(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr));
        EXPECT_EQ(autocommit, c.manual ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON);
        EXPECT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLGetConnectAttr(s.dbc(), SQL_ATTR_ACCESS_MODE, &access, 0, nullptr));
        EXPECT_EQ(access, c.readOnly ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE);
        EXPECT_EQ(QueryScalar(s.dbc(), "select current_setting('transaction_read_only')"), c.readOnly ? "on" : "off");
        if (!c.readOnly) {
            // What runs is what is reported: a rollback takes the work back only in
            // manual-commit mode.
            ExecuteOn(s.dbc(), "create temp table qv_truth (i int)");
            EXPECT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLEndTran(SQL_HANDLE_DBC, s.dbc(), SQL_COMMIT));
            ExecuteOn(s.dbc(), "insert into qv_truth values (1)");
            EXPECT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLEndTran(SQL_HANDLE_DBC, s.dbc(), SQL_ROLLBACK));
            EXPECT_EQ(QueryScalar(s.dbc(), "select count(*) from qv_truth"), c.manual ? "0" : "1");
        }
        EXPECT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLEndTran(SQL_HANDLE_DBC, s.dbc(), SQL_ROLLBACK));
        EXPECT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLDisconnect(s.dbc()));
    }
}

TEST_P(DsnConnect, InitialSqlFileThatDoesNotRunIsAWarning) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    const std::string file = ConfigPath("init.sql");  // InitialSQL names it without ".sql"
    constexpr const char *kNoFile = nullptr;
    constexpr const char *kDirectory = "";
    const struct {
        const char *what;
        const char *content;  // kNoFile, kDirectory, or the file's text
        std::vector<std::string> texts;  // parts of the records; none: SQL_SUCCESS
    } kCases[] = {
        {"missing", kNoFile, {file + " cannot be read: No such file or directory"}},
        {"a directory", kDirectory, {file + " cannot be read: not a regular file"}},
        {"a statement fails", "set application_name = 'qv_init'; select * from qv_no_such_table",
         {file + " failed", "[PostgreSQL Server]", "qv_no_such_table"}},
        {"runs", "set application_name = 'qv_init'", {}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        std::filesystem::remove_all(file, ignored);
        if (c.content == kDirectory) {
            ASSERT_TRUE(std::filesystem::create_directory(file));
        } else if (c.content != kNoFile) {
            std::ofstream(file) << c.content;
        }
        for (bool driverConnect : {false, true}) {
            SCOPED_TRACE(driverConnect ? "SQLDriverConnect, INITSQL" : "SQLConnect, InitialSQL");
            DmSession session;
            ASSERT_FALSE(HasFatalFailure());
            const SQLRETURN rc =
                driverConnect
                    ? session.DriverConnect(W(), std::string("DSN=") + D().dsn + ";" + Md5Login() +
                                                     ";INITSQL=" + ConfigPath("init"))
                    : session.Connect(W(), std::string(D().dsn) + "_initsql", s.md5User, s.md5Password);
            const std::string text = DiagText(SQL_HANDLE_DBC, session.dbc());
            ASSERT_EQ(rc, c.texts.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << text;
            for (const DiagRecord &r : DiagRecords(SQL_HANDLE_DBC, session.dbc())) EXPECT_EQ(r.state, "01000") << text;
            for (const std::string &part : c.texts) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
            // The connection is open and usable; the file ran when it could.
            EXPECT_EQ(QueryScalar(session.dbc(), "show application_name"), c.texts.empty() ? "qv_init" : "");
            session.Disconnect();
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(file, ignored);
}

// An application that keeps the string SQLDriverConnect returned (a linked table, a
// saved report) connects with it later: the same database, user, read-only state and
// initial SQL as the first connect, by data source and by DRIVER.  A password the
// application did not give (the data source's) is not put in the string.
TEST_P(DsnConnect, ReturnedStringOpensTheSameSession) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    const std::string init = ConfigPath("same_session.sql");
    std::ofstream(init) << "set application_name = 'qv_same_session'";
    const std::string given = ";DATABASE=postgres;READONLY=YES;MASE=YES;INITSQL=" + init;
    const struct {
        const char *what;
        std::string connect;
        bool passwordGiven;
    } kCases[] = {
        {"by data source", std::string("DSN=") + D().dsn + ";" + Md5Login() + given, true},
        {"by driver", std::string("DRIVER={") + D().driver + "};HOST=" + s.host + ";PORT=" + s.port + ";" +
                          Md5Login() + given, true},
        {"the data source's password", std::string("DSN=") + D().dsn + "_creds", false},
    };
    const auto session = [](SQLHDBC dbc) {
        return QueryScalar(dbc, "select current_database() || ' ' || current_user || ' ' ||"
                                " current_setting('transaction_read_only') || ' ' ||"
                                " current_setting('application_name')");
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        DmSession first;
        ASSERT_FALSE(HasFatalFailure());
        const DriverConnectResult r = DriverConnectFull(first.dbc(), W(), c.connect, SQL_DRIVER_NOPROMPT);
        ASSERT_TRUE(OdbcSucceeded(c.what, r.rc, SQL_HANDLE_DBC, first.dbc()));
        const std::string was = session(first.dbc());
        EXPECT_ODBC(SQL_HANDLE_DBC, first.dbc(), SQLDisconnect(first.dbc()));
        if (c.passwordGiven) {
            EXPECT_EQ(was, "postgres " + s.md5User + " on qv_same_session");
        } else {
            EXPECT_EQ(r.out.find("PWD"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find(s.md5Password), std::string::npos) << r.out;
        }

        DmSession again;
        ASSERT_FALSE(HasFatalFailure());
        const DriverConnectResult r2 = DriverConnectFull(again.dbc(), W(), r.out, SQL_DRIVER_NOPROMPT);
        ASSERT_TRUE(OdbcSucceeded(r.out.c_str(), r2.rc, SQL_HANDLE_DBC, again.dbc()));
        EXPECT_EQ(session(again.dbc()), was) << r.out;
        EXPECT_ODBC(SQL_HANDLE_DBC, again.dbc(), SQLDisconnect(again.dbc()));
    }
    std::filesystem::remove(init);
}

// A value of the data source's section beyond ASCII reaches the server as it stands in
// odbc.ini (UTF-8), through the wide entry points too: the server's refusal names the
// database "qv_nö_such_db".  Read back with SQLGetDiagRecW, which the driver manager
// passes through from the wide driver unchanged.
TEST(DsnConnectText, SectionValueBeyondAsciiThroughTheWideDriver) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(60);
    DmSession session;
    ASSERT_FALSE(HasFatalFailure());
    DriverConnectResult r = DriverConnectFull(session.dbc(), AppWidth::kWide,
                                              std::string("DSN=") + kWide.dsn + "_accented;" + Md5Login(),
                                              SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(DriverReportedError(r.rc, SQL_HANDLE_DBC, session.dbc()));
    SQLWCHAR state[6] = {}, text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_DBC, session.dbc(), 1, state, &native, text, 1024, &length)));
    const std::basic_string<SQLWCHAR> message(text), name = {'q', 'v', '_', 'n', 0xF6, '_', 's', 'u', 'c', 'h', '_', 'd', 'b'};
    EXPECT_NE(message.find(name), std::string::npos) << Narrow(text, 1024);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DsnConnect,
                         ::testing::Combine(::testing::Values(kWide, kNarrow),
                                            ::testing::Values(AppWidth::kNarrow, AppWidth::kWide)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    AppWidthName(std::get<1>(info.param));
                         });

}  // namespace
