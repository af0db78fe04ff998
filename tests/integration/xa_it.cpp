// The XA switch of a driver loaded by unixODBC, against the PostgreSQL back-end, which
// declares no XA capability.  A transaction manager's process is played by this
// binary's xa-open child mode (see it_main.cpp) with a configuration of its own: it
// loads a driver build that exports the switch record, and the switch opens its
// connection through the driver manager, which loads that same library.
//
// 1. xa_open with an open string naming the data source connects (the connection is
//    real) and is then refused: "Agent does not support XA" and XAER_RMERR (-3) in
//    the XA trace, nothing left open.
// 2. Later calls of that thread find no resource manager: XAER_RMERR.
// 3. An open string without "DSN=" is refused without connecting.
// 4. The password of the open string appears in no trace, wherever it stands and
//    whatever key names it; the XA trace is never written through a symbolic link.
// 5. SQL_ATTR_ENLIST_IN_DTC on a connection of either deliverable is refused by the
//    driver (IM001: the back-end has no XA) and the connection stays usable.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

// A configuration of the transaction manager's own: a directory with odbcinst.ini
// naming the switch's driver build as QuorvanXA and odbc.ini with its data source
// qv_xa; removed with everything in it.
class XaConfigDir {
public:
    XaConfigDir(const char *library, const TestServer &server) {
        path_ = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/qv-xa.XXXXXX";
        if (mkdtemp(path_.data()) == nullptr) {
            path_.clear();
            return;
        }
        std::ofstream(path_ + "/odbcinst.ini") << "[QuorvanXA]\nDriver = " << library << "\n";
        std::ofstream(path_ + "/odbc.ini")
            << "[ODBC Data Sources]\nqv_xa = QuorvanXA\n\n[qv_xa]\nDriver = QuorvanXA\nPgrSQLHost = "
            << server.host << "\nPgrSQLPort = " << server.port << "\nPgrSQLDatabase = " << server.database
            << "\nXaInfo = rm-open-info\n";
    }
    ~XaConfigDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string &path() const { return path_; }
    // The environment that points unixODBC at it, with the call trace in trace (the
    // XA trace in trace-xa).
    std::vector<std::pair<std::string, std::string>> Env() const {
        return {{"ODBCSYSINI", path_}, {"ODBCINI", path_ + "/odbc.ini"}, {"TSL_DEBUGFILE", path_ + "/trace"}};
    }

private:
    std::string path_;
};

// Each test runs the transaction manager's child against a configuration of its own.
class XaSwitchThroughDriverManager : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        library_ = getenv("QV_DRIVER_XA");
        ASSERT_NE(library_, nullptr) << "QV_DRIVER_XA names the driver build with the switch: run through ctest";
        server_ = TestServerOrNull();
        config_ = std::make_unique<XaConfigDir>(library_, *server_);
        ASSERT_FALSE(config_->path().empty());
    }

    // The child's run: xa_open with the open string `info`, then its later calls.
    ProcessResult OpenSwitch(const std::string &info) const {
        return RunProcess({SelfPath(), "--qv-child=xa-open", library_, info}, config_->Env(), "", 120);
    }

    const char *library_ = nullptr;
    const TestServer *server_ = nullptr;
    std::unique_ptr<XaConfigDir> config_;
};

TEST_F(XaSwitchThroughDriverManager, BackendWithoutXaIsRefused) {
    const TestServer &server = *server_;
    const std::string &dir = config_->path();
    // The password is brace-quoted: it may hold ';'.
    std::string password = "{";
    for (char c : server.md5Password) password += c == '}' ? std::string("}}") : std::string(1, c);
    password += "}";
    const std::string info = "DSN=qv_xa;UID=" + server.md5User + ";PWD=" + password;

    ProcessResult run = OpenSwitch(info);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_NE(run.output.find("name=TESSARIL flags=0 version=0\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("xa_open=-3\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("xa_start=-3\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("xa_open_nodsn=-3\n"), std::string::npos) << run.output;

    const std::string xa = ReadWhole(dir + "/trace-xa");
    struct stat st;
    ASSERT_EQ(stat((dir + "/trace-xa").c_str(), &st), 0) << Describe(run);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const char *text : {"** Tessaril OLE Transactions Interface: Trace file **\n",
                             "] xa_switch_open(qv_xa, 7, 0)\n", "\nAgent does not support XA\n",
                             "] Call returned: XAER_RMERR(-3)\n", "] xa_switch_start(",
                             "] xa_switch_open(***, 8, 0)\n",
                             "] xa_switch_open: invalid xaInfo string format\n"}) {
        EXPECT_NE(xa.find(text), std::string::npos) << text << "\n" << xa;
    }
    // The switch's connection did reach the server through the driver manager.
    const std::string calls = ReadWhole(dir + "/trace");
    EXPECT_NE(calls.find("SQLDriverConnect"), std::string::npos) << calls;
    EXPECT_NE(calls.find("SQLDisconnect"), std::string::npos) << calls;
    for (const std::string &trace : {xa, calls}) {
        EXPECT_EQ(trace.find(server.md5Password), std::string::npos);
    }
}

// An open string whose password stands where the data source's name is looked for: after
// the name without a ';', under the key PASSWORD, or holding "DSN=" itself.  Neither
// trace shows any piece of it.
TEST_F(XaSwitchThroughDriverManager, PasswordAnywhereInTheOpenStringNeverTraced) {
    const TestServer &server = *server_;
    const XaConfigDir &config = *config_;
    const std::string secret = "Xa-Secret-Kept-Out";
    for (const std::string &info : {"DSN=qv_xa PWD=" + secret, "DSN=qv_xa UID=" + server.md5User + " PASSWORD=" + secret,
                                    "PWD=" + secret + "DSN=qv_xa;UID=" + server.md5User,
                                    "DSN=qv_xa;UID=" + server.md5User + ";Password=" + secret}) {
        SCOPED_TRACE(info);
        std::filesystem::remove(config.path() + "/trace");
        std::filesystem::remove(config.path() + "/trace-xa");
        ProcessResult run = OpenSwitch(info);
        ASSERT_EQ(run.exitCode, 0) << Describe(run);
        const std::string xa = ReadWhole(config.path() + "/trace-xa");
        EXPECT_NE(xa.find("xa_switch_open("), std::string::npos) << xa;
        for (const std::string &trace : {xa, ReadWhole(config.path() + "/trace")}) {
            for (const std::string &piece : {secret, secret.substr(secret.size() / 2)})
                EXPECT_EQ(trace.find(piece), std::string::npos) << trace;
        }
    }
}

// The XA trace file is written only when its name is a private regular file of the
// user: through a symbolic link to such a file nothing is written.
TEST_F(XaSwitchThroughDriverManager, TraceNeverThroughASymbolicLink) {
    const XaConfigDir &config = *config_;
    const std::string target = config.path() + "/private.file";
    std::ofstream(target) << "keep\n";
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(symlink(target.c_str(), (config.path() + "/trace-xa").c_str()), 0);
    ProcessResult run = OpenSwitch("DSN=qv_xa;UID=" + server_->md5User);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_NE(run.output.find("xa_open=-3\n"), std::string::npos) << Describe(run);
    EXPECT_EQ(ReadWhole(target), "keep\n");
}

class EnlistThroughDriverManager : public ::testing::TestWithParam<Deliverable> {};

TEST_P(EnlistThroughDriverManager, RefusedAndTheConnectionStaysUsable) {
    SKIP_WITHOUT_SERVER();
    const TestServer &server = *TestServerOrNull();
    HangGuard guard(60);
    DmSession s;
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_ODBC(SQL_HANDLE_DBC, s.dbc(), s.Connect(AppWidth::kNarrow, GetParam().dsn, server.md5User,
                                                 server.md5Password));
    int transaction = 0;  // any object: the driver refuses before looking at it
    SQLRETURN rc = SQLSetConnectAttr(s.dbc(), SQL_ATTR_ENLIST_IN_DTC, &transaction, SQL_IS_POINTER);
    EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_DBC, s.dbc()));
    const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_DBC, s.dbc());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].state, "IM001") << DiagText(SQL_HANDLE_DBC, s.dbc());
    // Still connected and answering: attributes, transactions and queries.
    SQLUINTEGER autocommit = 12345;
    EXPECT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLGetConnectAttr(s.dbc(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr));
    EXPECT_EQ(autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
    EXPECT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLEndTran(SQL_HANDLE_DBC, s.dbc(), SQL_COMMIT));
    EXPECT_EQ(QueryScalar(s.dbc(), "select 41 + 1"), "42");
}

INSTANTIATE_TEST_SUITE_P(Drivers, EnlistThroughDriverManager, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
