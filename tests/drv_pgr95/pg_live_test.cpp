// Logins against the real PostgreSQL 13 that the test command starts.
#include <gtest/gtest.h>

#include <string>

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_session.h"
#include "support/pg_test_util.h"

namespace {

class PgLiveLogin : public pgtest::SessionTest {
protected:
    int Login(const pgtest::LiveServer &live, const std::string &user, const std::string &pw) {
        return pg_session_connect(&s_, live.host.c_str(), static_cast<uint16_t>(live.port),
                                  live.database.c_str(), user.c_str(), pw.c_str());
    }
};

TEST_F(PgLiveLogin, TrustMd5AndClearTextSucceed) {
    PGTEST_REQUIRE_LIVE(live);
    struct {
        std::string user, password;
    } logins[] = {{live.superuser, ""}, {live.md5User, live.md5Password},
                  {live.clearUser, live.clearPassword}};
    for (const auto &l : logins) {
        SCOPED_TRACE(l.user);
        ASSERT_EQ(Login(live, l.user, l.password), 0)
            << ::testing::PrintToString(pgtest::TakeMessages(&errors_));
        EXPECT_NE(s_.backendPid, 0);
        EXPECT_EQ(pg_exec_text(&s_, "select 1"), 0);
        pg_session_terminate(&s_);
    }
}

TEST_F(PgLiveLogin, WrongPasswordGivesTheServersMessage) {
    PGTEST_REQUIRE_LIVE(live);
    for (const std::string &user : {live.md5User, live.clearUser}) {
        SCOPED_TRACE(user);
        EXPECT_EQ(Login(live, user, "wrong-password"), 1);
        auto m = pgtest::TakeMessages(&errors_);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0], "[PostgreSQL Server]password authentication failed for user \"" + user +
                            "\"[SQLSTATE:S1000]");
        EXPECT_EQ(m[0].find("wrong-password"), std::string::npos);
    }
}

TEST_F(PgLiveLogin, ServerErrorKeepsTheSessionUsable) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_EQ(Login(live, live.superuser, ""), 0);
    EXPECT_EQ(pg_exec_text(&s_, "select * from no_such_table"), 1);
    auto m = pgtest::TakeMessages(&errors_);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], "[PostgreSQL Server]relation \"no_such_table\" does not exist at character 15[SQLSTATE:S1000]");
    EXPECT_EQ(pg_exec_text(&s_, "select 1"), 0);
}

}  // namespace
