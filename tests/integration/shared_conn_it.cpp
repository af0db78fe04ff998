// Threads that share one connection, in a plain C program through the driver manager
// at its default threading level, which lets every call through to the driver
// (tests/integration/shared_conn_app.c), with each deliverable.  A call that arrives
// while another thread's call runs on the connection waits for it, so no call is ever
// refused for it (a refused statement allocation made the driver manager free the
// statement twice):
//
// 1. Four threads allocate, execute `select 1`, fetch and free statements of their
//    own.  Every row reads 1; without several active statements (MASE) an execution
//    that finds another thread's row still on the wire is refused with IM921, the one
//    active statement the connection allows, and with MASE=YES none is.
// 2. A statement executed and partly fetched on one thread is fetched to its end and
//    freed on another, while two more threads run their own statements.
// 3. SQLCancel from another thread ends a running `select pg_sleep(30)` (HY008) while
//    the calls of two more threads wait behind it; they run once it has ended.
// 4. Between an execution's SQL_NEED_DATA and the end of its exchange no call runs on
//    the connection, so the other threads' calls run then; a call on the statement in
//    need of data is a function sequence error (HY010), and the exchange then ends
//    with the value stored.
// 5. Three threads allocate, execute, fetch, read the records of and free statements
//    of their own while another thread cancels their statements at random: through
//    the driver manager while no other call of that statement is inside it, and with
//    the driver's own SQLCancel at any moment (the statement's call running, waiting
//    for its turn, freeing it, or gone, its handle perhaps given to another thread's
//    next statement).  Nothing crashes (the thread check runs it under
//    ThreadSanitizer); every call does its work (each result's rows in order, whole
//    unless a cancel ended it) or fails as a cancel that reached it makes it fail
//    (HY008; once a cancel reached the statement, also a closed cursor, HY010 or
//    24000, or the cancel's own 01S05); and the connection runs a query after it.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

constexpr int kIterations = 300;
// A run takes a few seconds; a hang (a lost wake-up in the calls' queue, a cancel that
// waits for its call) ends the run at the child's limit and the test at its guard,
// both a small multiple of that, so it is named in seconds, not at the program's limit.
constexpr unsigned kChildSeconds = 45;
constexpr unsigned kGuardSeconds = 60;
// Statements each thread of the cancel storm runs: each takes a few milliseconds on
// the server, so that cancels meet them running, waiting and being freed.
constexpr int kStormIterations = 100;

class SharedConnection : public ::testing::TestWithParam<Deliverable> {
protected:
    // Runs the program in `mode` on the test server; the connect string takes `extra`.
    ProcessResult Run(const std::string &mode, const std::string &extra,
                      const std::vector<std::string> &more = {}, int iterations = kIterations) {
        const char *program = getenv("QV_SHARED_CONN_APP");
        EXPECT_NE(program, nullptr) << "QV_SHARED_CONN_APP names the test program: run through ctest";
        if (program == nullptr) return {};
        const TestServer &s = *TestServerOrNull();
        const std::string connect = std::string("DSN=") + GetParam().dsn + ";UID=" + s.md5User +
                                    ";PWD={" + s.md5Password + "}" + extra;
        std::vector<std::string> args{program, mode, connect, std::to_string(iterations)};
        args.insert(args.end(), more.begin(), more.end());
        return RunProcess(args, {}, "", kChildSeconds);
    }
};

TEST_P(SharedConnection, ThreadsRunStatementsOfTheirOwn) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(kGuardSeconds);
    {
        SCOPED_TRACE("one active statement");
        const ProcessResult run = Run("share", "");
        ASSERT_EQ(run.exitCode, 0) << Describe(run);
        const long rows = std::stol(OutputValue(run.output, "share_rows"));
        const long busy = std::stol(OutputValue(run.output, "busy"));
        EXPECT_EQ(rows + busy, 4L * kIterations) << Describe(run);
        EXPECT_GT(rows, 0) << Describe(run);
    }
    {
        SCOPED_TRACE("MASE=YES");
        const ProcessResult run = Run("share", ";MASE=YES");
        ASSERT_EQ(run.exitCode, 0) << Describe(run);
        EXPECT_EQ(OutputValue(run.output, "share_rows"), std::to_string(4 * kIterations)) << Describe(run);
        EXPECT_EQ(OutputValue(run.output, "busy"), "0") << Describe(run);
    }
}

// The modes of the program whose findings are fixed values, each with several active
// statements so that no execution meets another's rows (IM921).
TEST_P(SharedConnection, AHandedStatementACancelAndAnExchangeOfDataAtExecution) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(kGuardSeconds);
    const std::string background = std::to_string(2 * kIterations);
    const struct {
        const char *mode;
        std::vector<std::pair<const char *, std::string>> findings;
    } kModes[] = {
        {"handoff",
         {{"handoff_given", std::to_string(kIterations)},
          {"handoff_taken", std::to_string(kIterations)},
          {"background_rows", background}}},
        {"cancel", {{"cancel_rc", "0"}, {"sleep_rc", "-1"}, {"sleep_state", "HY008"}, {"background_rows", background}}},
        {"needdata",
         {{"needdata_rc", "99"},
          {"intruder_state", "HY010"},
          {"background_rows", background},
          {"stored", "sent late"}}},
    };
    for (const auto &m : kModes) {
        SCOPED_TRACE(m.mode);
        const ProcessResult run = Run(m.mode, ";MASE=YES");
        ASSERT_EQ(run.exitCode, 0) << Describe(run);
        for (const auto &[name, value] : m.findings)
            EXPECT_EQ(OutputValue(run.output, name), value) << name << "\n" << Describe(run);
    }
}

TEST_P(SharedConnection, CancelsAtRandomBesideThreadsOfOneConnection) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(kGuardSeconds);
    const char *library = getenv(GetParam().pathVariable);
    ASSERT_NE(library, nullptr) << GetParam().pathVariable << " names the library: run through ctest";
    const ProcessResult run = Run("storm", ";MASE=YES", {library}, kStormIterations);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_GT(std::stol("0" + OutputValue(run.output, "storm_rows")), 0) << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "after_storm"), "1") << Describe(run);
    EXPECT_NE(OutputValue(run.output, "storm_cancels_driver"), "0") << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SharedConnection, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
