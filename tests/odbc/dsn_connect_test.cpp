// The connect handlers over a fake back-end and an odbc.ini held in memory (the
// installer library's reading is tested through the driver manager): what reaches the connection and the back-end, the output connect
// string, the completion modes with the login dialog replaced by a recording hook,
// quoting, the password kept out of the trace, and the refusals.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <map>
#include <string>
#include <vector>

#include "drv_pgr95/backend_iface.h"
#include "odbc/connect/connect_keys.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/env_obj.h"
#include "platform/login_dialog.h"
#include "platform/trace.h"
#include "support/fake_backend.h"
#include "support/test_files.h"
#include "util/error_code.h"
#include "util/str_util.h"
#include "util/utalloc.h"

namespace {

// The dialog hook's record and answer.
int gDialogCalls = 0;
std::string gDialogDriver;
int gDialogAnswer = 1;
std::string gDialogOutput;  // the connect string an accepted dialog returns

int RecordingDialog(void *, const char *driverName, const char *input, char **output, char) {
    ++gDialogCalls;
    gDialogDriver = driverName;
    *output = s_strdup(gDialogOutput.empty() ? input : gDialogOutput.c_str());
    return gDialogAnswer;
}

// odbc.ini as the connects here see it.
const std::map<std::string, std::map<std::string, std::string>> kIniSections = {
    {"ODBC Data Sources", {{"pg", "PostgreSQL Driver"}}},
    {"pg",
     {{"Driver", "PostgreSQL Driver"}, {"PgrSQLHost", "dbhost"}, {"PgrSQLPort", "5433"},
      {"PgrSQLDatabase", "sales"}, {"LastUser", "last"}, {"PWD", "inisecret"}}},
    {"Default", {{"PgrSQLDatabase", "defdb"}, {"FetchBufferSize", "0"}}},
    {"nlb", {{"UID", "fromini"}}},
    {"creds", {{"UID", "iniuser"}, {"PWD", "inipass"}}},
};
std::string IniProfile(const std::string &section, const char *name, uint32_t) {
    auto s = kIniSections.find(section);
    if (s == kIniSections.end()) return {};
    auto v = s->second.find(name);
    return v != s->second.end() ? v->second : std::string();
}
bool NoFileDsn(const std::string &, const char *, uint32_t, std::string *) { return false; }
const ConfigSource kIni = {IniProfile, NoFileDsn};

class DsnConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeBackendReset();
        TEST_ConnSetBackendInit(FakeBackendInit);
        TEST_LoginDialogHook(RecordingDialog);
        gDialogCalls = 0;
        gDialogAnswer = 1;
        gDialogOutput.clear();
        gDialogDriver.clear();
        TEST_ConnectConfigUse(&kIni);
        env_.magic = kEnvMagic;
        env_.state = kEnvActive;
        env_.odbcVersion = 3;
        conn_ = ConnAlloc(&env_);
        ASSERT_NE(conn_, nullptr);
    }

    void TearDown() override {
        while (ConnObj *conn = env_.firstConn) {
            ConnClose(conn);
            ConnFree(conn);
            ConnDestroyRecord(conn);
        }
        ErrorListFree(&env_.errorList);
        TEST_ConnSetBackendInit(nullptr);
        TEST_LoginDialogHook(nullptr);
        TEST_ConnectConfigUse(nullptr);
    }

    // SQLDriverConnect's handler with a narrow output buffer of `size` bytes.
    SQLRETURN Drive(const std::string &in, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT, SQLSMALLINT size = 1024) {
        out_.assign(static_cast<size_t>(size > 0 ? size : 1), '\x7f');
        outLength_ = -1;
        return DsnConnect(conn_, nullptr, in.c_str(), SQL_NTS, out_.data(), size, &outLength_, completion, 'A');
    }
    std::string Out() const { return out_.c_str(); }
    void Disconnect() {
        ASSERT_EQ(ConnClose(conn_), 0);
        CallSetError(conn_, 0);
    }
    static std::string Text(const char *text) { return text != nullptr ? text : "<null>"; }

    TempDir dir_;
    EnvObj env_{};
    ConnObj *conn_ = nullptr;
    std::string out_;
    SQLSMALLINT outLength_ = 0;
};

// The connection's copy of the password is cleared before it is freed.
std::string gFreedPassword;
void SeePassword(const char *bytes, size_t n) { gFreedPassword.assign(bytes, n); }

TEST_F(DsnConnectTest, PasswordIsClearedBeforeItIsFreed) {
    ASSERT_EQ(Drive("DSN=pg;UID=joe;PWD=secret"), SQL_SUCCESS);
    gFreedPassword = "unseen";
    TEST_ConnOnPasswordFreed(SeePassword);
    ConnFreeStrings(conn_);
    TEST_ConnOnPasswordFreed(nullptr);
    EXPECT_EQ(gFreedPassword, std::string(6, '\0'));  // "secret", every byte cleared
    EXPECT_EQ(conn_->password, nullptr);
}

// The pg section completes what the string lacks; the back-end gets the option text.
TEST_F(DsnConnectTest, DataSourceSectionAndShortOutput) {
    ASSERT_EQ(Drive("DSN=pg;UID=joe;Pwd=x;EXTRA=1;junk"), SQL_SUCCESS);
    ASSERT_EQ(conn_->state, kConnConnected);
    const FakeConnectCopy &c = *Fake().connected;
    EXPECT_EQ(c.user, "joe");
    EXPECT_EQ(c.password, "x");
    EXPECT_EQ(c.database, "sales");
    EXPECT_EQ(c.dataSource, "pg");
    EXPECT_EQ(c.dbOptions, " -H dbhost -P 5433");
    EXPECT_EQ(Out(), "DSN=pg;UID=joe;PWD=x;FBS=60;JET=FALSE");
    EXPECT_EQ(outLength_, static_cast<SQLSMALLINT>(Out().size()));
}

TEST_F(DsnConnectTest, LastUserAndDefaultSection) {
    ASSERT_EQ(Drive("DSN=pg"), SQL_SUCCESS);
    EXPECT_EQ(Fake().connected->user, "last");
    EXPECT_EQ(Fake().connected->password, "inisecret");
    Disconnect();
    ASSERT_EQ(Drive("UID=u;PWD=p"), SQL_SUCCESS);
    EXPECT_EQ(Fake().connected->database, "defdb");
    EXPECT_EQ(Out(), "DSN=Default;UID=u;PWD=p;FBS=60;JET=FALSE");
}

TEST_F(DsnConnectTest, OptionsFlagsAndSettings) {
    ASSERT_EQ(Drive("DSN=x;HOST=db1;PORT=5433;NOTRANSACT=Yes;FBS=100;READONLY=true;IV=yes;IA=YES;MASE=1;"
                    "MAXROWS=25rows;JET=yes;DYN_CURS_SENSITIVITY=hi;NQI=TRUE;HSFIX=yes;INITSQL=/tmp/i.sql"),
              SQL_SUCCESS);
    EXPECT_EQ(Text(conn_->cn_dbopts), " -H db1 -P 5433 -T");
    EXPECT_EQ(conn_->cn_fetchSize, 100u);
    // MASE=1 is true as much as TRUE and YES are.
    EXPECT_EQ(conn_->connFlags & (kConnReadOnly | kConnIncludeViews | kConnIncludeAll | kConnMase),
              kConnReadOnly | kConnIncludeViews | kConnIncludeAll | kConnMase);
    EXPECT_EQ(Fake().connected->readOnly, 1);
    // The connect hands the back-end the settings of its own keys.
    ASSERT_TRUE(Fake().connected->hasSettings);
    const DataSourceSettings &settings = Fake().connected->settings;
    EXPECT_EQ(Fake().connected->initSqlFile, "/tmp/i.sql");
    EXPECT_EQ(settings.rowCap, 25);
    EXPECT_EQ(settings.jet, 1);
    EXPECT_EQ(settings.dynCursSensitivity, 1);
    EXPECT_EQ(settings.noQuotedIds, 1);
    EXPECT_EQ(settings.hsfix, 1);
    // Every key given comes back (as given), so that a connect with the output opens the
    // same session; the password, not given, is not added.
    EXPECT_EQ(Out(),
              "DSN=x;UID=;FBS=100;JET=TRUE;READONLY=true;MAXROWS=25rows;DYN_CURS_SENSITIVITY=hi;"
              "INITSQL=/tmp/i.sql;HOST=db1;PORT=5433;NOTRANSACT=Yes;MASE=1;NQI=TRUE;HSFIX=yes;IV=yes;IA=YES");
    // A second connect without IV and IA leaves both flags clear.
    Disconnect();
    ASSERT_EQ(Drive("DSN=x;FBS=0"), SQL_SUCCESS);
    EXPECT_EQ(conn_->connFlags & (kConnReadOnly | kConnIncludeViews | kConnIncludeAll), 0);
    EXPECT_EQ(conn_->cn_fetchSize, 60u);
}

TEST_F(DsnConnectTest, DriverGivesTheLongOutput) {
    ASSERT_EQ(Drive("DRIVER={PostgreSQL Driver};HOST=h;DATABASE=d;UID=u;PWD=p;DYN_CURS_SENSITIVITY=disabled",
                    SQL_DRIVER_PROMPT),
              SQL_SUCCESS);
    EXPECT_EQ(gDialogDriver, "PostgreSQL Driver");
    EXPECT_EQ(Out(),
              "DRIVER={PostgreSQL Driver};UID=u;PWD=p;FBS=60;READONLY=;NLB=;MAXROWS=0;NOAC=FALSE;DATABASE=d;"
              "NRSSL=FALSE;DYN_CURS_SENSITIVITY=DISABLED;HOST=h;PORT=;NOTRANSACT=FALSE;SQLDBMSNAME=;JET=FALSE;"
              "MASE=;NQI=FALSE;HSFIX=FALSE;IV=;IA=;");
}

// A connect by DRIVER names no data source: SQL_DATA_SOURCE_NAME and the diagnostics'
// server name are empty, while the settings come from the default section.  One
// without DSN and DRIVER went through the default data source, which it names.
TEST_F(DsnConnectTest, DriverConnectNamesNoDataSource) {
    const auto name = [this](bool diag) {
        char text[32] = "unset";
        SQLSMALLINT length = -1;
        if (diag) {
            ConnPostError(conn_, "x[SQLSTATE:01000]", 0);
            GetDiagFieldDbc(conn_, 1, SQL_DIAG_SERVER_NAME, text, sizeof text, &length, 'A');
            ErrorListFree(&conn_->errorList);
        } else {
            EXPECT_EQ(GetInfo(conn_, SQL_DATA_SOURCE_NAME, text, sizeof text, &length, 'A'), SQL_SUCCESS);
        }
        return std::string(text);
    };
    ASSERT_EQ(Drive("DRIVER={PostgreSQL Driver};UID=u;PWD=p"), SQL_SUCCESS);
    EXPECT_EQ(Fake().connected->database, "defdb");
    EXPECT_EQ(name(false), "");
    EXPECT_EQ(name(true), "");
    Disconnect();
    ASSERT_EQ(Drive("UID=u;PWD=p"), SQL_SUCCESS);
    EXPECT_EQ(name(false), "Default");
    EXPECT_EQ(name(true), "Default");
    Disconnect();
    ASSERT_EQ(Drive("DSN=pg;UID=u;PWD=p"), SQL_SUCCESS);
    EXPECT_EQ(name(false), "pg");
    EXPECT_EQ(name(true), "pg");
}

// The output names every key the application gave, in either form, and never a
// password it did not give: the data source's stays in the data source.
TEST_F(DsnConnectTest, OutputNamesTheKeysGivenAndNoPasswordNotGiven) {
    ASSERT_EQ(Drive("DSN=pg"), SQL_SUCCESS);
    EXPECT_EQ(Fake().connected->password, "inisecret");
    EXPECT_EQ(Out(), "DSN=pg;UID=last;FBS=60;JET=FALSE");
    Disconnect();
    ASSERT_EQ(Drive("DRIVER={PostgreSQL Driver};DSN=pg;UID=u;INITSQL=/tmp/i.sql;DBOPTIONS={-D;x};FILEDSN=f"),
              SQL_SUCCESS);
    const std::string out = Out();
    EXPECT_EQ(out.find("PWD"), std::string::npos) << out;
    EXPECT_EQ(out.size() - out.rfind(";IA=;DSN=pg;INITSQL=/tmp/i.sql;DBOPTIONS={-D;x};FILEDSN=f;"),
              std::string(";IA=;DSN=pg;INITSQL=/tmp/i.sql;DBOPTIONS={-D;x};FILEDSN=f;").size())
        << out;
}

// The output cut to the buffer at a whole character, 01004, the whole length.
TEST_F(DsnConnectTest, OutputCutAtAWholeCharacter) {
    // "DSN=é..." : the cut at 5 bytes would split the é (bytes 5 and 6).
    ASSERT_EQ(Drive("DSN=a\xC3\xA9;UID=u;PWD=p", SQL_DRIVER_NOPROMPT, 7), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(conn_->errorCode, static_cast<uint32_t>(kErrTruncated));
    EXPECT_EQ(Out(), "DSN=a");
    EXPECT_EQ(outLength_, static_cast<SQLSMALLINT>(std::string("DSN=a\xC3\xA9;UID=u;PWD=p;FBS=60;JET=FALSE").size()));
    Disconnect();
    // No buffer: the length alone, no truncation.
    outLength_ = -1;
    EXPECT_EQ(DsnConnect(conn_, nullptr, "DSN=a", SQL_NTS, nullptr, 0, &outLength_, 0, 'A'), SQL_SUCCESS);
    EXPECT_EQ(outLength_, static_cast<SQLSMALLINT>(std::string("DSN=a;UID=;FBS=60;JET=FALSE").size()));
}

// Messages the back-end leaves on the new connection are warnings of the connect:
// SQL_SUCCESS_WITH_INFO; an output cut beside them is a message of its own (01004),
// which the error code alone would leave unseen.
TEST_F(DsnConnectTest, BackendMessagesAreWarningsOfTheConnect) {
    const std::string warning =
        "[Driver]The initial SQL file /x/init.sql cannot be read: No such file or directory[SQLSTATE:01000]";
    const auto popAll = [this] {
        std::vector<std::string> texts;
        while (char *text = ConnPopError(conn_, nullptr)) {
            texts.push_back(text);
            s_free(text);
        }
        return texts;
    };
    Fake().messages[kFakeConnHandle] = {warning};
    ASSERT_EQ(Drive("DSN=pg;UID=u;PWD=p"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(popAll(), std::vector<std::string>{warning});
    Disconnect();
    Fake().messages[kFakeConnHandle] = {warning};
    ASSERT_EQ(Drive("DSN=pg;UID=u;PWD=p", SQL_DRIVER_NOPROMPT, 7), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(popAll(), (std::vector<std::string>{warning, "[Driver]Data was truncated[SQLSTATE:01004]"}));
}

// 1. Completion COMPLETE and COMPLETE_REQUIRED show the dialog only when the user or
//    password is missing, empty or begins with a blank; PROMPT always; NOPROMPT and
//    unknown modes never; NLB=yes never.
TEST_F(DsnConnectTest, CompletionModesAndTheDialog) {
    const struct {
        const char *in;
        SQLUSMALLINT mode;
        int calls;
    } kCases[] = {
        {"DSN=x;UID=u;PWD=p", SQL_DRIVER_COMPLETE, 0},
        {"DSN=x;UID=u", SQL_DRIVER_COMPLETE, 1},
        {"DSN=x;UID=u;PWD= p", SQL_DRIVER_COMPLETE_REQUIRED, 1},
        {"DSN=x;UID=;PWD=p", SQL_DRIVER_COMPLETE_REQUIRED, 1},
        {"DSN=x;UID=u;PWD=p", SQL_DRIVER_PROMPT, 1},
        {"DSN=x", SQL_DRIVER_NOPROMPT, 0},
        {"DSN=x", 9, 0},
        {"DSN=x;NLB=yes", SQL_DRIVER_PROMPT, 0},
        {"DSN=x;NLB=yes", SQL_DRIVER_COMPLETE, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.in) + " mode " + std::to_string(c.mode));
        gDialogCalls = 0;
        ASSERT_EQ(Drive(c.in, c.mode), SQL_SUCCESS);
        EXPECT_EQ(gDialogCalls, c.calls);
        Disconnect();
        conn_->connFlags &= static_cast<uint16_t>(~kConnNoLoginBox);
    }
}

// With no login box, a user the string lacks comes from the section's UID, and the
// flag lasts only for the connect.
TEST_F(DsnConnectTest, NoLoginBoxTakesTheUserFromTheSection) {
    const struct {
        const char *in;
        const char *user;
    } kCases[] = {
        {"DSN=nlb;NLB=yes", "fromini"},
        {"DSN=nlb;UID=;NLB=Yes", "fromini"},
        {"DSN=nlb;UID=given;NLB=TRUE", "given"},
        {"NLB=yes", ""},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.in);
        ASSERT_EQ(Drive(c.in, SQL_DRIVER_COMPLETE), SQL_SUCCESS);
        EXPECT_EQ(gDialogCalls, 0);
        EXPECT_EQ(Fake().connected->user, c.user);
        EXPECT_EQ(conn_->connFlags & kConnNoLoginBox, 0);
        Disconnect();
    }
}

TEST_F(DsnConnectTest, DialogCancelledOrChangingTheString) {
    gDialogAnswer = 0;
    EXPECT_EQ(Drive("DSN=x;UID=u", SQL_DRIVER_COMPLETE), SQL_NO_DATA);
    EXPECT_EQ(conn_->state, kConnAllocated);
    EXPECT_EQ(conn_->user, nullptr);
    EXPECT_EQ(conn_->errorCode, 0u);
    EXPECT_FALSE(Fake().connected.has_value());

    // The dialog's string replaces the application's whole.
    gDialogAnswer = 1;
    gDialogOutput = "DSN=pg;UID=other;PWD=typed";
    ASSERT_EQ(Drive("DSN=x;UID=u;HOST=gone", SQL_DRIVER_PROMPT), SQL_SUCCESS);
    EXPECT_EQ(Fake().connected->user, "other");
    EXPECT_EQ(Fake().connected->password, "typed");
    EXPECT_EQ(Fake().connected->dbOptions, " -H dbhost -P 5433");
}

// 2. The login dialog's stand-in (no hook) accepts the string as it is, at once.
TEST_F(DsnConnectTest, StandInDialogNeverBlocks) {
    TEST_LoginDialogHook(nullptr);
    ASSERT_EQ(Drive("DSN=x;UID=u", SQL_DRIVER_PROMPT), SQL_SUCCESS);
    EXPECT_EQ(Fake().connected->user, "u");
    EXPECT_EQ(Fake().connected->password, "");
}

// 3. SQLConnect quotes what it is given: a password cannot add keys, and a NUL inside
//    a counted text ends it.
TEST_F(DsnConnectTest, ConnectQuotesItsTexts) {
    const std::string pwd = "x;HOST=elsewhere;INITSQL=/etc/passwd;}{";
    ASSERT_EQ(Connect(conn_, "pg", SQL_NTS, "joe", SQL_NTS, pwd.c_str(), SQL_NTS, 'A'), SQL_SUCCESS);
    EXPECT_EQ(Fake().connected->password, pwd);
    EXPECT_EQ(Fake().connected->dbOptions, " -H dbhost -P 5433");
    EXPECT_EQ(Fake().connected->initSqlFile, std::nullopt);
    Disconnect();

    const char counted[] = "ab\0;HOST=evil";
    ASSERT_EQ(Connect(conn_, "pg", 2, "joe;x", 3, counted, sizeof counted - 1, 'A'), SQL_SUCCESS);
    EXPECT_EQ(Fake().connected->password, "ab");
    EXPECT_EQ(Fake().connected->user, "joe");
    EXPECT_EQ(Fake().connected->dataSource, "pg");
    EXPECT_EQ(Fake().connected->dbOptions, " -H dbhost -P 5433");
}

// 5. HOST and PORT each stay one word of the back-end's option text: blanks, quotes or
//    a backslash in them cannot add an option (-T, -F, -D) or take the place of another.
TEST_F(DsnConnectTest, HostAndPortStayOneOptionWord) {
    const struct {
        const char *host;
        const char *port;
    } kCases[] = {
        {"db1 -T", "5433"},
        {"db1", "5433 -F -D"},
        {"db1 -P 1", "5433"},
        {"a\"b", "5433"},
        {"a\"", "5433 -T"},
        {"x'y", "5433"},
        {"back\\", "5433"},
        {"\\\"", "1"},
        {"tab\there", "5433"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.port);
        const std::string in = std::string("DSN=x;HOST={") + c.host + "};PORT={" + c.port + "}";
        ASSERT_EQ(Drive(in), SQL_SUCCESS);
        int count = 0;
        char **words = nullptr;
        ASSERT_EQ(build_argv(Text(conn_->cn_dbopts).c_str(), &count, &words), 0);
        std::vector<std::string> got(words, words + count);
        argv_free(words);
        EXPECT_EQ(got, (std::vector<std::string>{"-H", c.host, "-P", c.port}));
        Disconnect();
    }
}

// 6. SQLConnect completes an empty or absent user or password from the data source, as
//    SQLDriverConnect completes a missing key; a given one wins.
TEST_F(DsnConnectTest, ConnectCompletesEmptyCredentials) {
    const struct {
        const char *dsn;
        const char *user;      // null: none given
        SQLSMALLINT userLength;
        const char *password;  // null: none given
        SQLSMALLINT passwordLength;
        const char *wantUser;
        const char *wantPassword;
    } kCases[] = {
        {"creds", nullptr, 0, nullptr, 0, "iniuser", "inipass"},
        {"creds", "", SQL_NTS, "", SQL_NTS, "iniuser", "inipass"},
        {"creds", "joe", 0, "pw", 0, "iniuser", "inipass"},
        {"creds", "joe", SQL_NTS, "", SQL_NTS, "joe", "inipass"},
        {"creds", "", SQL_NTS, "pw", SQL_NTS, "iniuser", "pw"},
        {"creds", "joe", SQL_NTS, "pw", SQL_NTS, "joe", "pw"},
        {"pg", nullptr, SQL_NTS, nullptr, SQL_NTS, "last", "inisecret"},
        {"nlb", "", SQL_NTS, "", SQL_NTS, "fromini", ""},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.dsn) + " / " + Text(c.user) + " / " + Text(c.password));
        ASSERT_EQ(Connect(conn_, c.dsn, SQL_NTS, c.user, c.userLength, c.password, c.passwordLength, 'A'),
                  SQL_SUCCESS);
        EXPECT_EQ(Fake().connected->user, c.wantUser);
        EXPECT_EQ(Fake().connected->password, c.wantPassword);
        EXPECT_EQ(Fake().connected->dataSource, c.dsn);
        Disconnect();
    }
}

TEST_F(DsnConnectTest, Refusals) {
    EXPECT_EQ(Connect(conn_, "pg", -5, "u", SQL_NTS, "p", SQL_NTS, 'A'), SQL_ERROR);
    EXPECT_EQ(conn_->errorCode, static_cast<uint32_t>(kErrBufferLength));
    EXPECT_EQ(Drive("DSN=pg", SQL_DRIVER_NOPROMPT, -1), SQL_ERROR);
    EXPECT_EQ(conn_->errorCode, static_cast<uint32_t>(kErrBufferLength));
    ASSERT_EQ(Drive("DSN=pg"), SQL_SUCCESS);
    EXPECT_EQ(Drive("DSN=pg"), SQL_ERROR);
    EXPECT_EQ(conn_->errorCode, static_cast<uint32_t>(kErrConnectionInUse));
    EXPECT_EQ(Connect(conn_, "pg", SQL_NTS, "u", SQL_NTS, "p", SQL_NTS, 'A'), SQL_ERROR);
    EXPECT_EQ(conn_->errorCode, static_cast<uint32_t>(kErrConnectionInUse));
    Disconnect();
    // A back-end that refuses: SQL_ERROR, no output string.
    Fake().connectResult = kErrConnectRejected;
    EXPECT_EQ(Drive("DSN=pg"), SQL_ERROR);
    EXPECT_EQ(Out().find("DSN="), std::string::npos);
}

// A value opened with '{' and never closed, in the application's string or the
// dialog's: the connect is refused with 08001 saying where, nothing reaches the
// back-end or the connection, and no piece of the value is shown.
TEST_F(DsnConnectTest, UnclosedBraceRefusesTheConnect) {
    const struct {
        const char *in;
        const char *dialog;  // the dialog's output, or null for no dialog
        const char *where;
    } kCases[] = {
        // Characters, not bytes: the user's name is two bytes.
        {"DSN=pg;UID=\xc3\xa9;PWD={abc;UID=postgres", nullptr, "value of PWD opened with '{' at character 18 "},
        {"DSN=pg;UID=u;X={abc;PWD=p", nullptr, "value opened with '{' at character 16 "},
        {"DSN=x;UID=u", "DSN=pg;UID=u;PWD={abc", "value of PWD opened with '{' at character 18 "},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.in);
        gDialogOutput = c.dialog != nullptr ? c.dialog : "";
        EXPECT_EQ(Drive(c.in, c.dialog != nullptr ? SQL_DRIVER_PROMPT : SQL_DRIVER_NOPROMPT), SQL_ERROR);
        EXPECT_FALSE(Fake().connected.has_value());
        EXPECT_EQ(conn_->state, kConnAllocated);
        EXPECT_EQ(conn_->user, nullptr);
        char *message = ConnPopError(conn_, nullptr);
        ASSERT_NE(message, nullptr);
        const std::string text = message;
        s_free(message);
        EXPECT_NE(text.find(c.where), std::string::npos) << text;
        EXPECT_NE(text.find("never closed"), std::string::npos) << text;
        EXPECT_NE(text.find("[SQLSTATE:08001]"), std::string::npos) << text;
        EXPECT_EQ(text.find("abc"), std::string::npos) << text;
        EXPECT_EQ(ConnPopError(conn_, nullptr), nullptr);
    }
    gDialogOutput.clear();
    ASSERT_EQ(Drive("DSN=pg;UID=u;PWD={abc}"), SQL_SUCCESS);
    EXPECT_EQ(Fake().connected->password, "abc");
}

// 4. No password reaches the trace: not in the input's echo, not among the keys, not
//    from SQLConnect, braced or plain.
TEST_F(DsnConnectTest, TraceHoldsNoPassword) {
    TraceOpenNamed(kTraceOdbc, dir_.File("connect.trace"));
    ASSERT_TRUE(TraceOn());
    ASSERT_EQ(Drive("DSN=pg;UID=u;PWD={Sec;ret}}1}"), SQL_SUCCESS);
    Disconnect();
    ASSERT_EQ(Drive("DSN=pg;UID=u;pwd=PlainSecret2"), SQL_SUCCESS);
    Disconnect();
    ASSERT_EQ(Connect(conn_, "pg", SQL_NTS, "u", SQL_NTS, "Conn;Secret3", SQL_NTS, 'A'), SQL_SUCCESS);
    Disconnect();
    ASSERT_EQ(Drive("DSN=pg"), SQL_SUCCESS);  // the password from odbc.ini
    TraceClose(kTraceOdbc);
    const std::string trace = ReadFile(dir_.File("connect.trace"));
    EXPECT_NE(trace.find("connStr=[DSN=pg;UID=u;PWD=***]"), std::string::npos) << trace;
    EXPECT_NE(trace.find("  key=[UID] data=[u] supplied=1"), std::string::npos) << trace;
    for (const char *secret : {"Sec", "ret}", "PlainSecret2", "Conn", "Secret3", "inisecret"})
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in\n" << trace;
}

}  // namespace
