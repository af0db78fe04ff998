// A plain C application that calls the driver manager's narrow functions and never
// calls setlocale (tests/integration/narrow_app.c), with each deliverable and under
// each code page: the wide deliverable exports the narrow string functions too, so the
// driver manager hands the application's text to the driver as it is, and the driver
// takes it in the ANSI code page as the narrow deliverable does.
//
// 1. Text in the statement and in an SQL_C_CHAR parameter reaches the server as the
//    characters it means (checked on the server's own bytes with convert_to), and
//    comes back in the code page.
// 2. SQLGetInfo into a short buffer cuts the text to whole characters, terminates it
//    and reports the whole length with SQL_SUCCESS_WITH_INFO.
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

struct CodePage {
    const char *name;  // QV_ANSI_CHARSET, or null for the default (UTF-8)
    const char *text;  // "aé" in this code page
    const char *hex;   // the same, in hex
};
const CodePage kCodePages[] = {
    {nullptr, "a\xc3\xa9", "61c3a9"},
    {"ISO-8859-1", "a\xe9", "61e9"},
};

class NarrowApp : public ::testing::TestWithParam<std::tuple<Deliverable, CodePage>> {};

TEST_P(NarrowApp, TextInTheCodePageReachesTheServerAsItsCharacters) {
    const auto &[d, page] = GetParam();
    SKIP_WITHOUT_SERVER();
    const char *program = getenv("QV_NARROW_APP");
    ASSERT_NE(program, nullptr) << "QV_NARROW_APP names the test program: run through ctest";
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    std::vector<std::pair<std::string, std::string>> env;
    if (page.name != nullptr) env.emplace_back("QV_ANSI_CHARSET", page.name);
    ProcessResult run = RunProcess({program, d.dsn, s.md5User, s.md5Password, page.text}, env, "", 90);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    for (const char *stored : {"stored1", "stored2"}) EXPECT_EQ(OutputValue(run.output, stored), "61c3a9") << Describe(run);
    for (const char *read : {"read1", "read2"}) EXPECT_EQ(OutputValue(run.output, read), page.hex) << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "info_rc"), "1") << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "info"), "30332e0078") << Describe(run);  // "03.", NUL, untouched
    EXPECT_EQ(OutputValue(run.output, "info_length"), "5") << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Drivers, NarrowApp,
                         ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::ValuesIn(kCodePages)),
                         [](const auto &info) {
                             const CodePage &page = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    (page.name != nullptr ? "latin1" : "utf8");
                         });

}  // namespace
