// POCO's Data library through its ODBC connector (tests/integration/poco_app.cpp), on
// either deliverable: POCO binds every DateTime with DecimalDigits 0 and its
// milliseconds in the fraction, and what it inserts is stored with them, one value
// into a timestamp, a timestamptz, a date and a time column, a vector of them (a
// parameter array) every set, and a record of POCO's own SQL logger (SQLChannel) with
// its DATE column.  Skipped when POCO was not found at the build (libpoco-dev).
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

class Poco : public ::testing::TestWithParam<Deliverable> {};

TEST_P(Poco, DateTimesAreStoredWithTheirMilliseconds) {
    SKIP_WITHOUT_SERVER();
    const char *program = getenv("QV_POCO_APP");
    if (program == nullptr || *program == '\0') GTEST_SKIP() << "POCO's Data library was not found at the build";
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    const std::string table = std::string("qv_poco_log_") + GetParam().name + "_" + std::to_string(getpid());
    ProcessResult run = RunProcess(
        {program, std::string("DSN=") + GetParam().dsn + ";UID=" + s.md5User + ";PWD=" + s.md5Password, table},
        {}, "", 100);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "one"),
              "2024-01-01 23:59:59.997 | 2024-01-01 23:59:59.997 | 2024-01-01 | 23:59:59.997")
        << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "array"), "2024-01-02 03:04:05.006 | 2024-01-03 00:00:00 | 2024-01-04 23:59:59.999")
        << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "log"), "1 2024-01-01") << Describe(run);
    if (run.exitCode != 0) Psql("drop table if exists " + table);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Poco, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
