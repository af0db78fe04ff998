// The session's rules, through the operations table against a scripted server: an
// answer is never left half-read, answers never shift, and every wait for the server
// ends (the login timeout over the whole connect, the query timeout over each call).
//
// 1. After any failure the rest of the answer is read off up to ready-for-query (or
//    the session is closed): the next statement meets its own answer.
// 2. Rows keep the session busy whatever the result's shape, and are read off when
//    their statement is freed.
// 3. A ready-for-query without the answer's outcome before it, and anything but a
//    notice, notification or error between answers, break the session; an error of
//    severity FATAL or PANIC ends it wherever it comes.
// 4. The login timeout bounds the whole connect, set-up queries included, and a
//    server that sends a byte now and then cannot stretch it.
// 5. A statement's query timeout ends each call: the server is asked to cancel and
//    the call fails with "Timeout expired" once it answers, or with a link failure
//    (the session closed) when it stays silent through the grace period.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_txn.h"
#include "support/fake_pg_server.h"
#include "support/pg_backend_util.h"
#include "util/error_code.h"

using namespace fakepg;

namespace {

// Holds a scripted server step (Do) until the test lets it go, or 10 s have passed.
class Gate {
public:
    std::function<void()> Wait() {
        auto f = done_.get_future().share();
        return [f] { f.wait_for(std::chrono::seconds(10)); };
    }
    void Open() {
        if (!opened_) done_.set_value();
        opened_ = true;
    }
    ~Gate() { Open(); }

private:
    std::promise<void> done_;
    bool opened_ = false;
};

bool Has(const std::vector<std::string> &messages, const std::string &words) {
    for (const std::string &m : messages)
        if (m.find(words) != std::string::npos) return true;
    return false;
}

class PgSessionRules : public pgtest::BackendTest {
protected:
    void TearDown() override {
        for (BeHandle st : stmts_) Ops()->DRV_FreeStmt(st);
        BackendTest::TearDown();
    }
    // Connects to the scripted server (started here) as user "u".
    int ConnectTo(Server &srv, BeHandle *c, uint32_t loginTimeout = 0) {
        srv.Start();
        pgtest::Login l;
        l.user = "u";
        l.loginTimeout = loginTimeout;
        l.dbOptions = "-H 127.0.0.1 -P " + std::to_string(srv.Port());
        return Connect(l, c);
    }
    BeHandle Stmt(BeHandle c) {
        BeHandle st = 0;
        EXPECT_EQ(Ops()->DRV_AllocStmt(c, &st), 0);
        stmts_.push_back(st);
        return st;
    }
    int Exec(BeHandle st, const char *sql) { return Ops()->DRV_ExecDirect(st, sql, nullptr, 0, nullptr); }
    // Runs sql on a new statement and returns its first cell, or "<error N>".
    std::string Value(BeHandle c, const char *sql) {
        BeHandle st = Stmt(c);
        int rc = Exec(st, sql);
        pgtest::Rows rows;
        if (rc == 0) rc = FetchBlock(st, 10, &rows);
        if (rc != 0) return "<error " + std::to_string(rc) + ">";
        return rows.size() == 1 && rows[0].size() == 1 && rows[0][0] ? *rows[0][0] : "<bad result>";
    }
    bool Connected(BeHandle c) { return pg_session_connected(&Rec(c)->session); }

    std::vector<BeHandle> stmts_;
};

// 1. An answer that fails before its rows: an error, or a COPY (which the driver
//    refuses) ahead of a row set.  The statement fails; the next one gets its own rows.
TEST_F(PgSessionRules, FailureBeforeRowsLeavesNothingBehind) {
    const std::string rowSet = RowDescription({{"a", 25, -1, -1}}) + DataRow({"stale"}) +
                               Complete("SELECT 1") + Ready();
    static const struct {
        const char *what;
        std::string answer;
    } kCases[] = {
        {"error before rows", Error("ERROR:  boom\n") + rowSet},
        {"copy out before rows",
         "H" + std::string("1\tfoo\n\\.\n") + Complete("COPY 1") + rowSet},
        {"error between two row sets",
         RowDescription({{"a", 25, -1, -1}}) + Error("ERROR:  boom\n") + rowSet},
    };
    for (const auto &tc : kCases) {
        SCOPED_TRACE(tc.what);
        Server srv;
        PlayConnect(srv);
        srv.ReadMessage().Send(tc.answer);
        srv.ReadMessage().Send(OneRow("b", "fresh", "SELECT 1"));
        srv.ReadMessage();  // Terminate
        BeHandle c = 0;
        ASSERT_EQ(ConnectTo(srv, &c), 0) << ::testing::PrintToString(ConnectFailure());
        EXPECT_EQ(Exec(Stmt(c), "select boom"), kErrSyntax);
        EXPECT_FALSE(Rec(c)->txnFlags & kPgTxnResultPending);
        EXPECT_EQ(Value(c, "select 'fresh'"), "fresh");
        Disconnect(c);
        EXPECT_TRUE(srv.Finish());
    }
}

// 2. "SELECT FROM t" answers rows of no columns: more than one fetch block of them
//    keep the session busy until their statement is freed, which reads them off.
TEST_F(PgSessionRules, RowsOfAResultWithoutColumnsAreReadOffAtFree) {
    Server srv;
    PlayConnect(srv);
    srv.ReadMessage().Send(RowDescription({}) + std::string(kPgDefaultFetchRows + 1, 'D') +
                           Complete("SELECT 61") + Ready());
    srv.ReadMessage().Send(OneRow("b", "next", "SELECT 1"));
    srv.ReadMessage();
    BeHandle c = 0;
    ASSERT_EQ(ConnectTo(srv, &c), 0);
    BeHandle st = Stmt(c);
    ASSERT_EQ(Exec(st, "select from t"), 0);
    EXPECT_TRUE(Rec(c)->txnFlags & kPgTxnResultPending);
    EXPECT_EQ(Exec(Stmt(c), "select 1"), kErrConnectionBusy);
    EXPECT_EQ(Ops()->DRV_FreeStmt(st), 0);
    stmts_.erase(std::find(stmts_.begin(), stmts_.end(), st));
    EXPECT_FALSE(Rec(c)->txnFlags & kPgTxnResultPending);
    EXPECT_EQ(Value(c, "select 'next'"), "next");
    Disconnect(c);
    EXPECT_TRUE(srv.Finish());
}

// 3. What may follow a complete answer before the next query: notices, notifications
//    and errors only.  A stray ready-for-query (which would shift every later answer
//    by one), or any other message, closes the session with a protocol failure; so
//    does a ready-for-query that ends an answer with no outcome in it.
TEST_F(PgSessionRules, AnswersNeverShift) {
    static const struct {
        const char *what;
        std::string first;  // the answer to the first query, with what follows it
        bool secondRuns;
    } kCases[] = {
        {"notice between answers", Complete("LISTEN") + Ready() + Notice("NOTICE:  hi\n"), true},
        {"notification between answers", Complete("LISTEN") + Ready() + "A" + Int32(7) + Str("chan"),
         true},
        {"stray ready-for-query", Complete("LISTEN") + Ready() + Ready(), false},
        {"command complete between answers", Complete("LISTEN") + Ready() + Complete("SELECT 1"), false},
        {"row between answers", Complete("LISTEN") + Ready() + DataRow({"x"}), false},
    };
    for (const auto &tc : kCases) {
        SCOPED_TRACE(tc.what);
        Server srv;
        PlayConnect(srv);
        srv.ReadMessage().Send(tc.first);
        if (tc.secondRuns)
            srv.ReadMessage().Send(OneRow("b", "second", "SELECT 1")).ReadMessage();
        else
            srv.Close();  // a rule that did not hold ends in a lost connection, not a wait
        BeHandle c = 0;
        ASSERT_EQ(ConnectTo(srv, &c), 0);
        EXPECT_EQ(Exec(Stmt(c), "listen x"), 0);
        if (tc.secondRuns) {
            EXPECT_EQ(Value(c, "select 'second'"), "second");
            EXPECT_TRUE(Connected(c));
        } else {
            EXPECT_EQ(Value(c, "select 'second'"), "<error 68>");
            EXPECT_FALSE(Connected(c));
            EXPECT_TRUE(Has(Messages(c), "protocol failure with postgres"));
            EXPECT_EQ(Value(c, "select 'third'"), "<error 68>");  // and stays closed
        }
        Disconnect(c);
        srv.Finish();
    }
}

// An error of severity FATAL or PANIC ends the session wherever it comes (the server
// closes the connection after it): between answers, inside one, or after a result's
// completion while its rows are read ahead of a later statement (where an ordinary
// error is kept back for that statement).  The link is lost for the reason the server
// gave (08S01), and nothing after the error is read, whatever the server still sends.
TEST_F(PgSessionRules, AnErrorThatEndsTheSessionIsTheLastMessageRead) {
    const std::string rows = RowDescription({{"a", 25, -1, -1}}) + DataRow({"1"});
    static const struct {
        const char *place;
        const char *sql;
        std::string before, after;  // the first answer around the error
        int rc;                     // of the statement that meets the error
    } kPlaces[] = {
        {"between answers", "listen x", Complete("LISTEN") + Ready(), OneRow("b", "stale", "SELECT 1"), kErrNone},
        {"inside an answer", "select a from t", rows, DataRow({"2"}) + Complete("SELECT 2") + Ready(), kErrSyntax},
        {"after a completion, reading ahead of a later statement", "select a from t; select 2",
         rows + Complete("SELECT 1"), rows + Complete("SELECT 1") + Ready(), kErrSyntax},
    };
    for (const char *severity : {"FATAL", "PANIC"}) {
        for (const auto &p : kPlaces) {
            SCOPED_TRACE(std::string(severity) + " " + p.place);
            const std::string words = "the server ends the session";
            Server srv;
            PlayConnect(srv);
            srv.ReadMessage().Send(p.before + Error(std::string(severity) + ":  " + words + "\n") + p.after).Close();
            BeHandle c = 0;
            ASSERT_EQ(ConnectTo(srv, &c), 0);
            EXPECT_EQ(Exec(Stmt(c), p.sql), p.rc);
            if (p.rc == kErrNone) {
                EXPECT_EQ(Value(c, "select 'second'"), "<error 68>");
            }
            EXPECT_FALSE(Connected(c));
            EXPECT_TRUE(Has(Messages(c), "Communication link failure: " + words)) << ::testing::PrintToString(Messages(c));
            Disconnect(c);
            srv.Finish();
        }
    }
}

TEST_F(PgSessionRules, ReadyForQueryWithoutAnOutcomeBreaksTheSession) {
    Server srv;
    PlayConnect(srv);
    srv.ReadMessage().Send(Ready()).Close();
    BeHandle c = 0;
    ASSERT_EQ(ConnectTo(srv, &c), 0);
    EXPECT_EQ(Exec(Stmt(c), "select 1"), kErrSyntax);
    EXPECT_FALSE(Connected(c));
    EXPECT_TRUE(Has(Messages(c), "protocol failure with postgres"));
    srv.Finish();
}

// 4. The login timeout (1 s here) against a server that logs in and then says nothing,
//    or that sends its answers a byte at a time, 0.3 s apart.  Without the bound the
//    connect would wait for the server (here until it gives up and closes, which
//    reads as a lost connection, not as a time-out).  Whichever phase it ends, an
//    expired login says 08001.
TEST_F(PgSessionRules, LoginTimeoutBoundsTheWholeConnect) {
    enum Dribble { kSilentAfterLogin, kDribbledLogin, kDribbledSetUp };
    for (Dribble how : {kSilentAfterLogin, kDribbledLogin, kDribbledSetUp}) {
        SCOPED_TRACE(how);
        Gate gate;
        Server srv;
        srv.ReadStartup();
        if (how == kDribbledLogin) {
            srv.Send(LoginOk(), 1, 300);
        } else {
            srv.Send(LoginOk()).ReadMessage();
            if (how == kDribbledSetUp)
                srv.Send(OneRow("version", "PostgreSQL 13.3 on x86_64", "SELECT 1"), 1, 300);
        }
        srv.Do(gate.Wait());
        BeHandle c = 0;
        EXPECT_EQ(ConnectTo(srv, &c, 1), kErrConnectRejected);
        EXPECT_EQ(c, 0u);
        auto m = ConnectFailure();
        EXPECT_TRUE(Has(m, "timed out")) << ::testing::PrintToString(m);
        EXPECT_TRUE(Has(m, "[SQLSTATE:08001]")) << ::testing::PrintToString(m);
        gate.Open();
        srv.Finish();
    }
}

// 5. The query timeout reaches the statement through the option slot, and bounds the
//    wait for an execution's answer and for a fetch's next row.  The server answers
//    the cancel: "Timeout expired" (S1T00), and the session is in step for the next
//    statement.
TEST_F(PgSessionRules, QueryTimeoutCancelsAndTheSessionGoesOn) {
    for (bool inFetch : {false, true}) {
        SCOPED_TRACE(inFetch ? "while fetching" : "while executing");
        Server srv;
        PlayConnect(srv);
        srv.ReadMessage();
        // The first fetch block is read at the execution: the answer stalls after it.
        std::string rows;
        for (int i = 0; i <= kPgDefaultFetchRows; ++i) rows += DataRow({"row"});
        if (inFetch) srv.Send(RowDescription({{"a", 25, -1, -1}}) + rows);
        srv.AcceptCancel().Send(Error("ERROR:  canceling statement due to user request\n") + Ready());
        srv.ReadMessage().Send(OneRow("b", "after", "SELECT 1")).ReadMessage();
        BeHandle c = 0;
        ASSERT_EQ(ConnectTo(srv, &c), 0);
        BeHandle st = Stmt(c);
        int32_t seconds = 1;
        ASSERT_EQ(Ops()->DRV_SetOption(st, kPropQueryTimeout, &seconds), 0);
        int32_t back = 0;
        uint16_t len = 0;
        ASSERT_EQ(Ops()->DRV_GetInfo(st, kPropQueryTimeout, &back, sizeof back, &len), 0);
        EXPECT_EQ(back, 1);
        EXPECT_EQ(len, 4u);
        if (inFetch) {
            ASSERT_EQ(Exec(st, "select slowly"), 0);
            EXPECT_EQ(FetchBlock(st, kPgDefaultFetchRows + 5, nullptr), kErrTimeout);
        } else {
            EXPECT_EQ(Exec(st, "select pg_sleep(60)"), kErrTimeout);
        }
        auto m = Messages(st);
        EXPECT_TRUE(Has(m, "[SQLSTATE:S1T00]")) << ::testing::PrintToString(m);
        EXPECT_TRUE(Connected(c));
        EXPECT_FALSE(Rec(c)->txnFlags & kPgTxnResultPending);
        EXPECT_EQ(Value(c, "select 'after'"), "after");
        Disconnect(c);
        ASSERT_TRUE(srv.Finish());
        // The cancel named the session's backend with its key.  Before it: the start-up
        // and the set-up query (PlayConnect), and the query.
        EXPECT_EQ(srv.Received()[kConnectMessages + 1], CancelRequest());
    }
}

// A server that stays silent after the cancel too: the session is closed when the
// grace period ends (shortened here), and the call says the link failed (08S01).
TEST_F(PgSessionRules, SilenceAfterTheCancelClosesTheSession) {
    Gate gate;
    Server srv;
    PlayConnect(srv);
    srv.ReadMessage().AcceptCancel().Do(gate.Wait());
    BeHandle c = 0;
    ASSERT_EQ(ConnectTo(srv, &c), 0);
    pg_session_set_cancel_grace(&Rec(c)->session, 200);
    BeHandle st = Stmt(c);
    int32_t seconds = 1;
    ASSERT_EQ(Ops()->DRV_SetOption(st, kPropQueryTimeout, &seconds), 0);
    EXPECT_EQ(Exec(st, "select pg_sleep(60)"), kErrCommLink);
    EXPECT_TRUE(Has(Messages(st), "[SQLSTATE:08S01]"));
    EXPECT_FALSE(Connected(c));
    EXPECT_EQ(Value(c, "select 1"), "<error 68>");
    gate.Open();
    srv.Finish();
}

// A server that neither takes the cancel (its connection stays open and silent) nor
// answers in time: delivering the cancel counts within the one grace period, so once
// the driver gives the cancel up the grace is over too.  The server answers the
// cancelled query only then (it sees the cancel connection closed): a driver that
// granted a second grace after the cancel would read that answer and keep the
// session; this one has closed it and reports the lost link.
TEST_F(PgSessionRules, AnIgnoredCancelStaysWithinTheGrace) {
    Server srv;
    PlayConnect(srv);
    srv.ReadMessage()
        .AcceptCancel(true)
        .AwaitCancelGivenUp()
        .Send(Error("ERROR:  canceling statement due to user request\n") + Ready());
    BeHandle c = 0;
    ASSERT_EQ(ConnectTo(srv, &c), 0);
    pg_session_set_cancel_grace(&Rec(c)->session, 500);
    BeHandle st = Stmt(c);
    int32_t seconds = 1;
    ASSERT_EQ(Ops()->DRV_SetOption(st, kPropQueryTimeout, &seconds), 0);
    EXPECT_EQ(Exec(st, "select pg_sleep(60)"), kErrCommLink);
    EXPECT_TRUE(Has(Messages(st), "[SQLSTATE:08S01]"));
    EXPECT_FALSE(Connected(c));
    // Every step ran: the cancel came and was given up before the answer went.
    EXPECT_TRUE(srv.Finish());
    ASSERT_FALSE(srv.Received().empty());
    EXPECT_EQ(srv.Received().back(), CancelRequest());
}

// The option slot keeps what the statement-attribute handler gives it: a negative
// value is no limit.
TEST_F(PgSessionRules, QueryTimeoutOption) {
    Server srv;
    PlayConnect(srv);
    srv.ReadMessage();
    BeHandle c = 0;
    ASSERT_EQ(ConnectTo(srv, &c), 0);
    BeHandle st = Stmt(c);
    for (int32_t set : {5, -5, 0}) {
        int32_t v = set;
        ASSERT_EQ(Ops()->DRV_SetOption(st, kPropQueryTimeout, &v), 0);
        int32_t back = -1;
        ASSERT_EQ(Ops()->DRV_GetInfo(st, kPropQueryTimeout, &back, sizeof back, nullptr), 0);
        EXPECT_EQ(back, set > 0 ? set : 0);
    }
    int32_t v = 1;
    EXPECT_EQ(Ops()->DRV_SetOption(c, kPropQueryTimeout, &v), kErrArgumentValue);  // not a statement
    EXPECT_EQ(Ops()->DRV_SetOption(st, kPropQueryTimeout, nullptr), kErrArgumentValue);
    Disconnect(c);
    srv.Finish();
}

// 6. The server cuts the second row of the version probe after its type byte: the
//    connect fails as a lost connection, and the first row's texts are not leaked
//    (the leak checker of the test run sees them otherwise).
TEST_F(PgSessionRules, CutProbeRowFailsTheConnectWithoutALeak) {
    Server srv;
    srv.ReadStartup().Send(LoginOk());
    srv.ReadMessage().Send(RowDescription({{"version", 25, -1, -1}, {"enc", 25, -1, -1}}) +
                           DataRow({"PostgreSQL 13.3 on x86_64", "UTF8"}) + "D");
    srv.Close();
    BeHandle c = 0;
    EXPECT_EQ(ConnectTo(srv, &c), kErrConnectRejected);
    EXPECT_EQ(c, 0u);
    EXPECT_TRUE(Has(ConnectFailure(), "connection terminated"));
    srv.Finish();
}

}  // namespace
