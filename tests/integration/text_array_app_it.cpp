// Parameter arrays over texts of several statements in a plain C program through the
// driver manager (tests/integration/text_array_app.c), with each deliverable, in
// autocommit mode and in manual-commit mode set before the connect:
//
// 1. Every statement of every set reaches the application: a prepared text of an INSERT
//    and a SELECT over three sets gives, set by set, the INSERT's count (a result
//    without columns, SQLRowCount 1) and the SELECT's row (SQLRowCount -1), each set's
//    SELECT seeing its own set's row.
// 2. A set whose later statement fails fails the execution with the server's error: the
//    processed count names it and the statuses say success, error and unused.  The
//    sets before it ran (in autocommit mode their rows stay); the failing set's text
//    was taken back whole; the sets after it never ran.  In manual-commit mode the
//    rollback the application makes then takes back every set of the array.
#include <cstdlib>
#include <string>
#include <tuple>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

class TextArrayApp : public ::testing::TestWithParam<std::tuple<Deliverable, bool>> {};

TEST_P(TextArrayApp, EveryStatementOfEverySetReachesTheApplication) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    const auto &[d, manual] = GetParam();
    const char *program = getenv("QV_TEXT_ARRAY_APP");
    ASSERT_NE(program, nullptr) << "QV_TEXT_ARRAY_APP names the test program: run through ctest";
    const TestServer &s = *TestServerOrNull();
    std::vector<std::string> args = {program, PyodbcConnect(d.dsn, s.md5User, s.md5Password)};
    if (manual) args.push_back("manual");
    const ProcessResult run = RunProcess(args, {}, "", 90);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "results"), "#1|101|#1|203|#1|306") << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "failed_rc"), "-1") << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "failed_state"), "HY000") << Describe(run);
    // The first array's outcome, then the failing one's.
    const size_t failed = run.output.find("failed_rc=");
    ASSERT_NE(failed, std::string::npos) << Describe(run);
    EXPECT_EQ(OutputValue(run.output.substr(0, failed), "processed"), "3") << Describe(run);
    EXPECT_EQ(OutputValue(run.output.substr(0, failed), "statuses"), "SSS") << Describe(run);
    EXPECT_EQ(OutputValue(run.output.substr(failed), "processed"), "2") << Describe(run);
    EXPECT_EQ(OutputValue(run.output.substr(failed), "statuses"), "SEU") << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "kept"), manual ? "1,2,3" : "1,2,3,4") << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Drivers, TextArrayApp, ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_manual_commit" : "_autocommit");
                         });

}  // namespace
