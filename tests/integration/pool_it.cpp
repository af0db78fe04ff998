// unixODBC's connection pooling (Pooling = Yes) with each deliverable: a pooled
// connection whose session the server ended (pg_terminate_backend) stops being handed
// out.  The pool asks SQL_ATTR_CONNECTION_DEAD when a connection comes back to it and
// drops a dead one (the driver reads what the server sent meanwhile to answer); a
// driver that answered "alive" for a lost session had it handed out on every
// connect, and the process never recovered.  Runs in a child process, since the
// driver manager reads the pooling switch once per process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

INSTANTIATE_TEST_SUITE_P(Drivers, PoolIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
