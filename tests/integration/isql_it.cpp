// unixODBC's own host programs with the driver: isql (narrow calls; ODBC 2 with
// SQLConnect, or ODBC 3 with SQLDriverConnect) and iusql (wide calls), not sanitized.
// A sanitized driver needs the sanitizer runtime preloaded into such a host (LD_PRELOAD
// of QV_ASAN_RUNTIME, which the build passes when it sanitizes).  Leak checking stays on;
// should a host ever leak on its own, its leaks (never the driver's) go into
// tests/lsan_host.supp, which is used when it exists; iusql needs it for its line
// buffer, and its own strncpy onto itself is kept out by tests/asan_host.supp.
//
// 1. The program ends by itself, by exit and not by a signal, with no sanitizer report.
// 2. With the test server it ran the query (its output holds the value 1); without
//    one (the data source on a port where nothing listens) it reports that it could
//    not connect, with the driver's diagnostic.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <tuple>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

// How a host program is started: its name and arguments for a data source, user and
// password.
struct Host {
    const char *name;
    std::vector<std::string> (*argv)(const std::string &dsn, const std::string &user, const std::string &password);
};

const Host kHosts[] = {
    {"isql",  // narrow calls, ODBC 2, SQLConnect
     [](const std::string &dsn, const std::string &user, const std::string &password) {
         return std::vector<std::string>{"isql", "-v", "-b", "-d|", dsn, user, password};
     }},
    {"isql_odbc3_driverconnect",  // narrow calls, ODBC 3, SQLDriverConnect
     [](const std::string &dsn, const std::string &user, const std::string &password) {
         return std::vector<std::string>{"isql", "-3", "-k", "-v", "-b", "-d|",
                                         "DSN=" + dsn + ";UID=" + user + ";PWD=" + password};
     }},
    {"iusql",  // wide calls, SQLDriverConnectW
     [](const std::string &dsn, const std::string &user, const std::string &password) {
         return std::vector<std::string>{"iusql", dsn, user, password, "-v", "-b", "-d|"};
     }},
};

void PrintTo(const Host &host, std::ostream *out) { *out << host.name; }

class HostProgram : public ::testing::TestWithParam<std::tuple<Deliverable, Host>> {};

TEST_P(HostProgram, RunsTheDriverAndEndsCleanly) {
    const auto &[d, host] = GetParam();
    HangGuard guard(120);
    const TestServer *server = TestServerOrNull();
    const std::string dsn = server != nullptr ? d.dsn : d.deadDsn;
    const std::string user = server != nullptr ? server->md5User : "nobody";
    const std::string password = server != nullptr ? server->md5Password : "x";

    ProcessResult run = RunProcess(host.argv(dsn, user, password), UnixOdbcHostEnv(), "select 1\n", 90);
    ASSERT_TRUE(run.started) << Describe(run);
    EXPECT_FALSE(run.timedOut) << Describe(run);
    EXPECT_EQ(run.signal, 0) << Describe(run);
    for (const char *report : {"Sanitizer", "runtime error:"})
        EXPECT_EQ(run.output.find(report), std::string::npos) << Describe(run);

    if (server != nullptr) {
        EXPECT_EQ(run.exitCode, 0) << Describe(run);
        EXPECT_EQ(run.output.find("Could not SQL"), std::string::npos) << Describe(run);
        EXPECT_TRUE(std::regex_search(run.output, std::regex(R"((^|\n)1\n)"))) << Describe(run);
    } else {
        EXPECT_EQ(run.exitCode, 1) << Describe(run);
        EXPECT_NE(run.output.find("Could not SQL"), std::string::npos) << Describe(run);
        EXPECT_NE(run.output.find("[Tessaril][ODBC]"), std::string::npos) << Describe(run);
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, HostProgram,
                         ::testing::Combine(::testing::Values(kWide, kNarrow),
                                            ::testing::ValuesIn(kHosts)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// 3. `isql dsn` and `iusql dsn`, with no user or password on the command line, log in
//    with the UID and PWD of the data source's section (SQLConnect passes them empty or
//    not at all), and run the query.
class HostCredentials : public ::testing::TestWithParam<std::tuple<Deliverable, const char *>> {};

TEST_P(HostCredentials, TakesUserAndPasswordFromTheDataSource) {
    const auto &[d, program] = GetParam();
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    const std::string dsn = std::string(d.dsn) + "_creds";
    std::vector<std::string> argv{program, dsn, "-v", "-b", "-d|"};
    ProcessResult run = RunProcess(argv, UnixOdbcHostEnv(), "select current_user\n", 90);
    ASSERT_TRUE(run.started) << Describe(run);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.output.find("Could not SQL"), std::string::npos) << Describe(run);
    EXPECT_NE(("\n" + run.output).find("\n" + TestServerOrNull()->md5User + "\n"), std::string::npos)
        << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Drivers, HostCredentials,
                         ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::Values("isql", "iusql")),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

// 4. A data source whose initial SQL file is missing connects and runs the query:
//    iusql shows the connect's warning (the file and the system's reason); isql shows
//    no warning of a connect that succeeded, whatever the driver says.
class HostInitialSql : public ::testing::TestWithParam<std::tuple<Deliverable, const char *>> {};

TEST_P(HostInitialSql, MissingFileIsAWarningAndTheQueryRuns) {
    const auto &[d, program] = GetParam();
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    const std::string file = ConfigPath("init.sql");
    ASSERT_FALSE(std::filesystem::exists(file));
    std::vector<std::string> argv{program, std::string(d.dsn) + "_initsql", "-v", "-b", "-d|"};
    ProcessResult run = RunProcess(argv, UnixOdbcHostEnv(), "select 1\n", 90);
    ASSERT_TRUE(run.started) << Describe(run);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_TRUE(std::regex_search(run.output, std::regex(R"((^|\n)1\n)"))) << Describe(run);
    const std::string warning = "[Tessaril][ODBC][Driver]The initial SQL file " + file +
                                " cannot be read: No such file or directory";
    EXPECT_EQ(run.output.find(warning) != std::string::npos, std::string(program) == "iusql") << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Drivers, HostInitialSql,
                         ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::Values("isql", "iusql")),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

}  // namespace
