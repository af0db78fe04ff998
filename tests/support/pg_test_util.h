// Helpers shared by the back-end's tests: reading a message list as texts, and the
// connection settings of the live test server (scripts/pg-server).
#pragma once

#include <string>
#include <vector>

struct PgErrorList;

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

}  // namespace pgtest

// Skips the current test when no live server is configured.
#define PGTEST_REQUIRE_LIVE(var)                     \
    auto var = pgtest::Live();                       \
    if (!var.ok) GTEST_SKIP() << var.why
