// Logins against the real PostgreSQL 13 that the test command starts.
#include <gtest/gtest.h>

#include <string>

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_request.h"
#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_session.h"
#include "support/pg_test_util.h"
#include "util/utalloc.h"

namespace {

// Adds a Login helper to the session fixture, which supplies the session s_ and the error list
// errors_ that the tests read.
class PgLiveLogin : public pgtest::SessionTest {
protected:
    // Returns pg_session_connect's code. The tests expect 0 on success and 1 when the server
    // refuses the login.
    int Login(const pgtest::LiveServer &live, const std::string &user, const std::string &pw) {
        return pg_session_connect(&s_, live.host.c_str(), static_cast<uint16_t>(live.port),
                                  live.database.c_str(), user.c_str(), pw.c_str());
    }
};

TEST_F(PgLiveLogin, TrustMd5AndClearTextSucceed) {
    // Skips the test when no live server is available; live carries the host, port, database and
    // roles.
    PGTEST_REQUIRE_LIVE(live);
    // Three logins through one session object: the superuser with an empty password, then two
    // roles with their own passwords.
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
        // Terminated after each login so that the same s_ can be reused for the next one.
        pg_session_terminate(&s_);
    }
}

TEST_F(PgLiveLogin, WrongPasswordGivesTheServersMessage) {
    PGTEST_REQUIRE_LIVE(live);
    for (const std::string &user : {live.md5User, live.clearUser}) {
        SCOPED_TRACE(user);
        // A wrong password returns 1 and leaves exactly one message. That message is the server's
        // text with S1000, and it must not contain the password that was sent.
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
    // A failing query returns 1, and the next query on the same session must still succeed.
    EXPECT_EQ(pg_exec_text(&s_, "select * from no_such_table"), 1);
    auto m = pgtest::TakeMessages(&errors_);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], "[PostgreSQL Server]relation \"no_such_table\" does not exist at character 15[SQLSTATE:S1000]");
    EXPECT_EQ(pg_exec_text(&s_, "select 1"), 0);
}

// The describing variant of a SELECT is valid SQL that returns no row, whatever its
// condition, set operations and clauses.
TEST_F(PgLiveLogin, DescribingVariantsReturnNoRows) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_EQ(Login(live, live.superuser, ""), 0);
    const char *queries[] = {
        "SELECT g FROM generate_series(1,3) g WHERE g=1 OR g=2",
        "SELECT g FROM generate_series(1,3) g WHERE g=1 OR g=2 FOR UPDATE",
        "SELECT g FROM generate_series(1,3) g WHERE g IS DISTINCT FROM 2 ORDER BY g",
        "SELECT g FROM generate_series(1,3) g WHERE g=1 UNION SELECT 5",
        "SELECT g FROM generate_series(1,3) g EXCEPT SELECT 2",
        "SELECT g FROM generate_series(1,3) g WHERE g>0 OFFSET 1 FETCH FIRST 1 ROWS ONLY",
        "SELECT g FROM generate_series(1,3) g WHERE g>0 OR g<0 -- note",
        "SELECT g, count(*) FROM generate_series(1,3) g WHERE g=1 OR g=3 GROUP BY g",
        "SELECT a FROM qv_keep WHERE a>0 LIMIT 1;\nDELETE FROM qv_keep",
        "SELECT a FROM qv_keep;\nUPDATE qv_keep SET a = 2",
    };
    // qv_keep holds one row with a = 1. The final DELETE counting one row shows that no DELETE or
    // UPDATE after a described SELECT ran.
    ASSERT_EQ(pg_exec_text(&s_, "CREATE TEMP TABLE qv_keep(a int)"), 0);
    ASSERT_EQ(pg_exec_text(&s_, "INSERT INTO qv_keep VALUES (1)"), 0);
    for (const char *q : queries) {
        SCOPED_TRACE(q);
        // PgSqlNoRows returns heap text, which is copied and then freed with s_free.
        char *noRows = PgSqlNoRows(q);
        std::string sql = noRows;
        s_free(noRows);
        ASSERT_EQ(pg_exec_text(&s_, sql.c_str()), 0)
            << sql << ::testing::PrintToString(pgtest::TakeMessages(&errors_));
        // pg_wait_row returns 3 at the end of a result, so reaching it first means the server sent
        // no row.
        EXPECT_EQ(pg_wait_row(&s_), 3) << sql;  // the end of its result, without rows
        ASSERT_EQ(pg_drain_rows(&s_), 0);
    }
    // The statements after the described one did not run.
    ASSERT_EQ(pg_exec_text(&s_, "DELETE FROM qv_keep WHERE a = 1"), 0);
    EXPECT_EQ(s_.rowCount, 1);
}

// Markers are where the server reads them outside literals: each marker of the
// rewritten text takes a quoted value, and the text runs with the literals intact.
TEST_F(PgLiveLogin, MarkersAsTheServerReadsThem) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_EQ(Login(live, live.superuser, ""), 0);
    struct {
        const char *sql;
        int markers;
        int columns;
    } cases[] = {
        {"SELECT E'a'\n'\\' , ? , x' AS v, ? AS w", 1, 2},
        {"SELECT E'a' -- note\n  '\\'?' AS v, ?, $$?$$, '?', \"?\" FROM (SELECT 1 AS \"?\") t", 1, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        Request req{};
        // Each marker RequestPrepare finds is counted in markerCount and written as kPgMarker in
        // the rewritten text.
        ASSERT_EQ(RequestPrepare(&req, c.sql, 13000000), 0);
        EXPECT_EQ(req.markerCount, c.markers);
        std::string sql;
        // Each marker is replaced by the literal 'm', so a marker wrongly found inside a literal
        // would change the text and the column count.
        for (const char *p = req.rewritten; *p; ++p) sql += *p == kPgMarker ? std::string("'m'") : std::string(1, *p);
        // Both strings of the request are freed here, since only the built copy is used
        // afterwards.
        s_free(req.source);
        s_free(req.rewritten);
        ASSERT_EQ(pg_exec_text(&s_, sql.c_str()), 0)
            << sql << ::testing::PrintToString(pgtest::TakeMessages(&errors_));
        // The column count shows the literals reached the server intact. In the first case, the
        // continued E-string holds the first question mark, leaving two columns.
        EXPECT_EQ(s_.columnCount, c.columns);
        ASSERT_EQ(pg_drain_rows(&s_), 0);
    }
}

}  // namespace
