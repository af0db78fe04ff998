// Helpers shared by the back-end's tests: reading a message list as texts, and the
// connection settings of the live test server (scripts/pg-server).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_session.h"

namespace pgtest {

// Takes the messages of `list` (PgErrListTakeMessages) and returns their texts.
std::vector<std::string> TakeMessages(PgErrorList *list);

// The live server's settings from the QV_PG_* variables; `ok` is false when the test
// command did not start a server (tests then GTEST_SKIP with `why`).
struct LiveServer {
    bool ok = false;
    std::string why;
    std::string host;
    unsigned port = 0;
    std::string database, superuser, md5User, md5Password, clearUser, clearPassword;
};
LiveServer Live();

// A fresh session whose error hook posts into an accumulating list, so that a test
// sees every message that was reported.  The session is terminated at tear-down.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::vector<std::string> Messages() { return TakeMessages(&errors_); }

    PgSession s_{};
    PgErrorList errors_{};
};

}  // namespace pgtest

// Skips the current test when no live server is configured.
#define PGTEST_REQUIRE_LIVE(var)                     \
    auto var = pgtest::Live();                       \
    if (!var.ok) {                                   \
        GTEST_SKIP() << var.why;                     \
    }
