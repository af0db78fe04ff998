// Message lists of the back-end records and their hand-over through DRV_GetErrors.
#include "drv_pgr95/pg_errlist.h"

#include <gtest/gtest.h>

#include <string>

#include "drv_pgr95/pg_records.h"
#include "support/pg_test_util.h"
#include "util/error_code.h"
#include "util/msg_list.h"

namespace {

// Registers one environment, connection and statement record in the handle tables, so
// DRV_GetErrors can turn each handle back into its record's message list.
class PgGetErrorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(PgHandleTablesInit(), 0);
        // The environment's list is given the environment's own lock as its guard before the
        // record is registered.
        env_.errors.guard = &env_.lock;
        ASSERT_EQ(HandleTableAdd(PgEnvTable(), &envH_, &env_), 0);
        ASSERT_EQ(HandleTableAdd(PgConnTable(), &connH_, &conn_), 0);
        // The statement is linked to its connection before it is added to the statement table.
        stmt_.conn = &conn_;
        ASSERT_EQ(HandleTableAdd(PgStmtTable(), &stmtH_, &stmt_), 0);
    }
    void TearDown() override {
        // Releases messages a test posted but did not take, before the handle tables are
        // destroyed.
        PgErrListClear(&env_.errors);
        PgErrListClear(&conn_.errors);
        PgErrListClear(&stmt_.errors);
        PgHandleTablesDestroy();
    }
    PgEnvRec env_{};
    PgConnRec conn_{};
    PgStmtRec stmt_{};
    Handle envH_ = 0, connH_ = 0, stmtH_ = 0;
};

// In mode zero the list keeps only the latest message: the memory error is replaced by the wire
// error, so one text remains. Its native code is the server code 1, and it carries the general
// state S1000.
TEST_F(PgGetErrorsTest, ModeZeroKeepsTheLatestMessage) {
    PgPostError(&stmt_.errors, kErrMemory);
    PgPostWireError(&stmt_.errors, "relation \"t\" does not exist", 1);
    MessageList ml{};
    ASSERT_EQ(DRV_GetErrors(stmtH_, &ml), 0);
    ASSERT_EQ(ml.count, 1u);
    EXPECT_EQ(ml.native_code, 1u);
    EXPECT_STREQ(ml.texts[0], "[PostgreSQL Server]relation \"t\" does not exist[SQLSTATE:S1000]");
    MessageListFree(&ml);
    // Handed over means cleared.
    ASSERT_EQ(DRV_GetErrors(stmtH_, &ml), 0);
    EXPECT_EQ(ml.count, 0u);
    EXPECT_EQ(ml.texts, nullptr);
}

TEST_F(PgGetErrorsTest, AccumulatingListKeepsOrder) {
    conn_.errors.mode = 1;
    PgPostError(&conn_.errors, kErrMemory);
    PgPostErrorText(&conn_.errors, "custom text", kErrConnectRejected);
    PgPostWireError(&conn_.errors, "no state", 0x10000);  // low 16 bits zero: no SQLSTATE
    MessageList ml{};
    ASSERT_EQ(DRV_GetErrors(connH_, &ml), 0);
    ASSERT_EQ(ml.count, 3u);
    EXPECT_EQ(ml.native_code, 0u);
    // Driver codes are prefixed with [Driver] and map to their own states: kErrMemory to S1001,
    // and kErrConnectRejected to 08004 even with a custom text.
    EXPECT_STREQ(ml.texts[0], "[Driver]Memory allocation failure[SQLSTATE:S1001]");
    EXPECT_STREQ(ml.texts[1], "[Driver]custom text[SQLSTATE:08004]");
    EXPECT_STREQ(ml.texts[2], "[PostgreSQL Server]no state[SQLSTATE:]");
    // No message names a row: no rows are handed over.
    EXPECT_EQ(ml.rows, nullptr);
    MessageListFree(&ml);
}

// The row a message is about travels with it; a message about none carries 0.
TEST_F(PgGetErrorsTest, MessagesNameTheirRows) {
    stmt_.errors.mode = 1;
    PgPostError(&stmt_.errors, kErrErrorInRow);
    PgPostWireError(&stmt_.errors, "duplicate key", 1);
    // The row is set by hand on the second node, the wire error, so the first message keeps row 0.
    stmt_.errors.head->next->row = 3;
    MessageList ml{};
    ASSERT_EQ(DRV_GetErrors(stmtH_, &ml), 0);
    ASSERT_EQ(ml.count, 2u);
    ASSERT_NE(ml.rows, nullptr);
    EXPECT_EQ(ml.rows[0], 0);
    EXPECT_EQ(ml.rows[1], 3);
    MessageListFree(&ml);
    // Freeing the list also resets its rows pointer to null.
    EXPECT_EQ(ml.rows, nullptr);
}

TEST_F(PgGetErrorsTest, EnvironmentListAndUnknownHandles) {
    PgPostError(&env_.errors, kErrGeneral);
    MessageList ml{};
    ml.native_code = 77;
    ASSERT_EQ(DRV_GetErrors(envH_, &ml), 0);
    ASSERT_EQ(ml.count, 1u);
    MessageListFree(&ml);

    // The list is filled with native code 5 and count 6 to show that an unknown handle fails with
    // kErrArgumentValue and leaves every field as it was.
    MessageList untouched{5, 6, nullptr, nullptr};
    EXPECT_EQ(DRV_GetErrors(0x12340001, &untouched), kErrArgumentValue);
    EXPECT_EQ(untouched.native_code, 5u);
    EXPECT_EQ(untouched.count, 6u);
}

// The server's report of a cancelled query is "Operation cancelled"; its other
// messages stay general errors, also ones that only mention cancelling.
TEST_F(PgGetErrorsTest, CancelledQueryIsOperationCancelled) {
    stmt_.errors.mode = 1;
    // Only the exact user-request wording becomes S1008. The timeout ending and the text with a
    // leading word both stay S1000.
    PgPostWireError(&stmt_.errors, "canceling statement due to user request", 1);
    PgPostWireError(&stmt_.errors, "canceling statement due to statement timeout", 1);
    PgPostWireError(&stmt_.errors, "job canceling statement due to user request", 1);
    auto m = pgtest::TakeMessages(&stmt_.errors);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0], "[PostgreSQL Server]canceling statement due to user request[SQLSTATE:S1008]");
    EXPECT_EQ(m[1],
              "[PostgreSQL Server]canceling statement due to statement timeout[SQLSTATE:S1000]");
    EXPECT_EQ(m[2],
              "[PostgreSQL Server]job canceling statement due to user request[SQLSTATE:S1000]");
}

TEST_F(PgGetErrorsTest, LongTextsAreCutAtACharacterBoundary) {
    // The 2046 'x' bytes fill all but one byte of the limit, so the first two-byte character would
    // need bytes 2047 and 2048. It is dropped whole, not split, and the second one with it.
    std::string text(2046, 'x');
    text += "\xC3\xA9\xC3\xA9";  // a two-byte character straddles the 2047-byte limit
    PgPostWireError(&stmt_.errors, text.c_str(), 1);
    auto m = pgtest::TakeMessages(&stmt_.errors);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], "[PostgreSQL Server]" + std::string(2046, 'x') + "[SQLSTATE:S1000]");
}

// What each kind of failure posts, and under whose name: only a message the server
// sent is the server's; the protocol client's own words, a system failure and a lost
// link are the driver's.
TEST(PgWireErrorHandler, WhatEachKindOfFailurePosts) {
    // Where a system error is given, it becomes the native code (111, 104) and its text follows
    // the message after a colon. kPgLinkFailure yields 08S01, and kPgDriverWords makes a
    // server-coded text the driver's.
    const struct {
        int serverCode;
        int sysError;
        const char *text;
        const char *sysText;
        const char *posted;  // null: nothing
        uint32_t native;
    } kCases[] = {
        {1, 0, "server said no", nullptr, "[PostgreSQL Server]server said no[SQLSTATE:S1000]", 1},
        {1, 0, "canceling statement due to user request", nullptr,
         "[PostgreSQL Server]canceling statement due to user request[SQLSTATE:S1008]", 1},
        {kPgDriverWords, 0, "protocol failure with postgres", nullptr,
         "[Driver]protocol failure with postgres[SQLSTATE:S1000]", 1},
        {0, 111, "unable to contact postmaster", "Connection refused",
         "[Driver]unable to contact postmaster: Connection refused[SQLSTATE:S1000]", 111},
        {0, 0, "connection terminated or invalid response from backend", nullptr,
         "[Driver]connection terminated or invalid response from backend[SQLSTATE:S1000]", 0},
        {kPgLinkFailure, 0, "Communication link failure: terminating connection due to administrator command",
         nullptr,
         "[Driver]Communication link failure: terminating connection due to administrator command"
         "[SQLSTATE:08S01]",
         static_cast<uint32_t>(kPgLinkFailure)},
        {kPgLinkFailure, 104, "Communication link failure: connection terminated", "Connection reset by peer",
         "[Driver]Communication link failure: connection terminated: Connection reset by peer[SQLSTATE:08S01]",
         104},
        {0, 0, nullptr, nullptr, nullptr, 0},  // nothing to say: nothing posted
    };
    // Each case uses a fresh list and a session whose owner is that list, so the handler posts
    // there and nothing carries over between cases.
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        PgErrorList list{};
        PgSession s{};
        s.owner = &list;
        EXPECT_EQ(PgWireErrorHandler(&s, 3, c.serverCode, c.sysError, c.text, c.sysText), 0);
        MessageList ml{};
        ASSERT_EQ(PgErrListTakeMessages(&list, &ml), 0);
        // A null expected text means the handler returned 0 but posted nothing, as in the last
        // case with neither text nor codes.
        if (c.posted == nullptr) {
            EXPECT_EQ(ml.count, 0u);
        } else {
            ASSERT_EQ(ml.count, 1u);
            EXPECT_STREQ(ml.texts[0], c.posted);
            EXPECT_EQ(ml.native_code, c.native);
        }
        MessageListFree(&ml);
    }
    // A null session is accepted without posting anywhere; its return value is not checked.
    PgWireErrorHandler(nullptr, 3, 1, 0, "no session", nullptr);  // ignored
}

}  // namespace
