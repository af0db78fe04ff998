// Start-up and authentication of the protocol client against the scripted server.
#include "drv_pgr95/pg_session.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_messages.h"
#include "support/fake_pg_server.h"
#include "support/pg_test_util.h"
#include "util/log.h"
#include "util/msg_list.h"
#include "util/utalloc.h"

using namespace fakepg;

namespace {

std::string Startup(const std::string &db, const std::string &user) {
    std::string p(296, '\0');
    p.replace(0, 4, Int32(296));
    p.replace(4, 4, Int32(0x00020000));
    p.replace(8, std::min<size_t>(db.size(), 64), db.substr(0, 64));
    p.replace(72, std::min<size_t>(user.size(), 32), user.substr(0, 32));
    p.replace(232, 9, "/dev/null");
    return p;
}

std::string PasswordPacket(const std::string &text) {
    return Int32(static_cast<int32_t>(text.size() + 5)) + text + std::string(1, '\0');
}

class PgSessionTest : public pgtest::SessionTest {
protected:
    int Connect(Server &srv, const char *db = "qvdb", const char *user = "alice",
                const char *password = "secret") {
        srv.Start();
        return pg_session_connect(&s_, "127.0.0.1", srv.Port(), db, user, password);
    }

};

TEST_F(PgSessionTest, StartupPacketAndLogin) {
    Server srv;
    srv.ReadStartup().Send(LoginOk());
    ASSERT_EQ(Connect(srv), 0) << ::testing::PrintToString(Messages());
    ASSERT_TRUE(srv.Finish());
    EXPECT_EQ(srv.Received()[0], Startup("qvdb", "alice"));
    EXPECT_EQ(s_.state, PgSessionState::kReady);
    EXPECT_TRUE(pg_session_connected(&s_));
    EXPECT_EQ(s_.backendPid, 4242);
    EXPECT_EQ(s_.backendKey, 99);
    EXPECT_TRUE(Messages().empty());
}

// The start-up packet has fixed fields: 64 bytes for the database, 32 for the user.
// Names that fill them exactly go as they are (no NUL inside the field); longer ones
// are refused before the server is contacted, since the server would read the cut
// name and log in as another role or into another database.
TEST_F(PgSessionTest, NamesThatFillTheirFieldsGoWhole) {
    std::string db(64, 'd'), user(32, 'u');
    Server srv;
    srv.ReadStartup().Send(LoginOk());
    ASSERT_EQ(Connect(srv, db.c_str(), user.c_str()), 0);
    ASSERT_TRUE(srv.Finish());
    const std::string &p = srv.Received()[0];
    EXPECT_EQ(p, Startup(db, user));
    EXPECT_EQ(p.substr(8, 64), db);  // no NUL inside the field
    EXPECT_EQ(p[104], '\0');         // options stay empty
}

TEST_F(PgSessionTest, NamesLongerThanTheirFieldsAreRefused) {
    static const struct {
        size_t db, user;
        const char *what;
    } kCases[] = {
        {65, 8, "database name"},
        {8, 33, "user name"},
    };
    for (const auto &tc : kCases) {
        std::string db(tc.db, 'd'), user(tc.user, 'u');
        // Port 1 on loopback has no listener: a refusal that names the field shows the
        // check came before any contact.
        EXPECT_EQ(pg_session_connect(&s_, "127.0.0.1", 1, db.c_str(), user.c_str(), "p"), 1);
        auto m = Messages();
        ASSERT_EQ(m.size(), 1u) << tc.what;
        EXPECT_NE(m[0].find(tc.what), std::string::npos) << m[0];
        EXPECT_NE(m[0].find("too long"), std::string::npos) << m[0];
    }
}

TEST_F(PgSessionTest, NoUserAnywhereLogsInAsGuest) {
    const char *saved = getenv("USER");
    std::string keep = saved ? saved : "";
    unsetenv("USER");
    Server srv;
    srv.ReadStartup().Send(LoginOk());
    int rc = Connect(srv, nullptr, nullptr, nullptr);
    if (saved) setenv("USER", keep.c_str(), 1);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(srv.Finish());
    EXPECT_EQ(srv.Received()[0], Startup("guest", "guest"));
}

// Each authentication request and the exact answer it gets.
TEST_F(PgSessionTest, AuthenticationAnswers) {
    struct Case {
        int32_t code;
        std::string salt;
        std::string answer;
    } cases[] = {
        {3, "", PasswordPacket("secret")},
        {4, "ab", PasswordPacket("abNANd1rDfiNc")},
        {5, std::string("\x01\x02\x03\x04", 4), PasswordPacket("md598a0412b9c31436fc53776e863350083")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        pg_session_free(&s_);
        Server srv;
        srv.ReadStartup().Send(AuthRequest(c.code, c.salt)).ReadPacket().Send(LoginOk());
        ASSERT_EQ(Connect(srv), 0) << ::testing::PrintToString(Messages());
        ASSERT_TRUE(srv.Finish());
        EXPECT_EQ(srv.Received()[1], c.answer);
        // No copy of the answer stays in the output buffer once it is sent.
        const std::string sent = c.answer.substr(4, c.answer.size() - 5);
        const std::string left(s_.out.data, s_.out.size);
        EXPECT_EQ(left.find(sent), std::string::npos);
    }
}

TEST_F(PgSessionTest, UnsupportedAuthenticationIsRefused) {
    for (int32_t code : {1, 2, 6, 7, 10}) {
        SCOPED_TRACE(code);
        pg_session_free(&s_);
        Server srv;
        srv.ReadStartup().Send(AuthRequest(code));
        EXPECT_EQ(Connect(srv), 1);
        srv.Finish();
        EXPECT_EQ(s_.state, PgSessionState::kDisconnected);  // refused, not broken
        auto m = Messages();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0], "[Driver]unsupported authentication method requested by backend - "
                        "supported methods are md5,crypt,plaintext[SQLSTATE:S1000]");
    }
}

TEST_F(PgSessionTest, EndOfFileDuringAuthentication) {
    Server srv;
    srv.ReadStartup().Send(AuthRequest(5, "salt")).ReadPacket().Close();
    EXPECT_EQ(Connect(srv), 1);
    srv.Finish();
    EXPECT_EQ(s_.state, PgSessionState::kBroken);
    auto m = Messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("connection terminated or invalid response from backend"), std::string::npos);
}

TEST_F(PgSessionTest, EndOfFileInsideAnAuthenticationRequest) {
    Server srv;
    srv.ReadStartup().Send(std::string("R\0\0", 3)).Close();
    EXPECT_EQ(Connect(srv), 1);
    srv.Finish();
    EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(PgSessionTest, ErrorInPlaceOfAuthentication) {
    Server srv;
    srv.ReadStartup().Send(Error("FATAL:  no pg_hba.conf entry for host \"127.0.0.1\"\n")).Close();
    EXPECT_EQ(Connect(srv), 1);
    srv.Finish();
    EXPECT_EQ(s_.state, PgSessionState::kDisconnected);  // refused, not broken
    MessageList ml{};
    ASSERT_EQ(PgErrListTakeMessages(&errors_, &ml), 0);
    ASSERT_EQ(ml.count, 1u);
    EXPECT_EQ(ml.native_code, 1u);
    EXPECT_STREQ(ml.texts[0],
                 "[PostgreSQL Server]no pg_hba.conf entry for host \"127.0.0.1\"[SQLSTATE:S1000]");
    MessageListFree(&ml);
}

TEST_F(PgSessionTest, StartupAnswerSplitIntoSingleBytes) {
    Server srv;
    srv.ReadStartup()
        .Send(Notice("NOTICE:  hello\n") + AuthRequest(5, "salt"), 1)
        .ReadPacket()
        .Send(LoginOk(), 1);
    ASSERT_EQ(Connect(srv), 0) << ::testing::PrintToString(Messages());
    ASSERT_TRUE(srv.Finish());
    EXPECT_EQ(s_.backendPid, 4242);
}

// A message that has no place in start-up breaks the session: an unknown type, and a
// COPY, which only a query's answer can hold.
TEST_F(PgSessionTest, MessagesOutOfPlaceInStartUpBreakTheSession) {
    for (const char *type : {"Q", "G", "H"}) {
        SCOPED_TRACE(type);
        pg_session_free(&s_);
        Server srv;
        srv.ReadStartup().Send(AuthOk() + type + "1\t2\n\\.\n");
        EXPECT_EQ(Connect(srv), 1);
        srv.Finish();
        EXPECT_EQ(s_.state, PgSessionState::kBroken);
        auto m = Messages();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0], "[Driver]protocol failure with postgres[SQLSTATE:S1000]");
    }
}

TEST_F(PgSessionTest, RefusedPortGivesAConnectionError) {
    // A port that was free a moment ago and has no listener now.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    close(fd);
    EXPECT_EQ(pg_session_connect(&s_, "127.0.0.1", ntohs(a.sin_port), "db", "u", "p"), 1);
    MessageList ml{};
    ASSERT_EQ(PgErrListTakeMessages(&errors_, &ml), 0);
    ASSERT_EQ(ml.count, 1u);
    EXPECT_EQ(ml.native_code, uint32_t(ECONNREFUSED));
    std::string text = ml.texts[0];
    EXPECT_NE(text.find("unable to contact postmaster at 127.0.0.1 port"), std::string::npos) << text;
    EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
    MessageListFree(&ml);
}

TEST_F(PgSessionTest, UnknownHostGivesALookupError) {
    EXPECT_EQ(pg_session_connect(&s_, "no-such-host.invalid", 5432, "db", "u", "p"), 1);
    auto m = Messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("server name lookup failure"), std::string::npos) << m[0];
}

// The server reads the start-up packet and then waits for more (which never comes)
// until the client gives up and closes its end.  The bound on the wait is several
// times the limit, so that a loaded machine cannot fail it.
TEST_F(PgSessionTest, SilentServerTimesOut) {
    Server srv;
    srv.ReadStartup().ReadBytes(1);
    pg_session_set_connect_timeout(&s_, 1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Connect(srv), 1);
    auto waited = std::chrono::steady_clock::now() - t0;
    srv.Finish();
    EXPECT_LT(waited, std::chrono::seconds(5));
    auto m = Messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("timed out"), std::string::npos) << m[0];
}

// The application may set any 32-bit login timeout: the longest is a time limit like
// any other (its count of milliseconds does not overflow).
TEST_F(PgSessionTest, LongestConnectTimeLimit) {
    Server srv;
    srv.ReadStartup().Send(LoginOk());
    pg_session_set_connect_timeout(&s_, INT32_MAX);
    ASSERT_EQ(Connect(srv), 0) << ::testing::PrintToString(Messages());
    ASSERT_TRUE(srv.Finish());
}

TEST_F(PgSessionTest, QueriesNeedAReadySession) {
    EXPECT_EQ(pg_exec_text(&s_, "select 1"), 1);  // never connected
    Server srv;
    srv.ReadStartup().Send(LoginOk()).ReadMessage().Send(Complete("SELECT") + Ready());
    ASSERT_EQ(Connect(srv), 0);
    ASSERT_EQ(pg_session_set_query(&s_, "select 1"), 0);
    ASSERT_EQ(pg_send_query(&s_), 0);
    EXPECT_EQ(pg_send_query(&s_), 1);  // the answer has not been read yet
    EXPECT_EQ(pg_read_messages(&s_), 0);
    ASSERT_TRUE(srv.Finish());
    EXPECT_EQ(srv.Received()[1], std::string("Qselect 1\0", 10));
    auto m = Messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_NE(m[0].find("connection is dead"), std::string::npos);
    EXPECT_NE(m[1].find("invalid state"), std::string::npos);
}

TEST_F(PgSessionTest, ReconnectWhileReconnectingReturnsAtOnce) {
    s_.flags |= kPgReconnecting;
    EXPECT_EQ(pg_reconnect(&s_), 1);
}

// No password reaches the log, whatever the authentication path.
TEST_F(PgSessionTest, PasswordNeverLogged) {
    static std::string lines;
    lines.clear();
    log_sink *sink = log_open_callback(
        [](log_sink *, int, const char *line) { lines += line; }, nullptr, kLogDebug, ~0u, 0);
    ASSERT_NE(sink, nullptr);
    const char *pw = "Sup3rSecretPw";
    for (int32_t code : {3, 4, 5, 9}) {
        pg_session_free(&s_);
        Server srv;
        srv.ReadStartup().Send(AuthRequest(code, code == 4 ? "zz" : "salt")).ReadPacket().Close();
        srv.Start();
        pg_session_connect(&s_, "127.0.0.1", srv.Port(), "db", "u", pw);
        srv.Finish();
    }
    Messages();
    log_close(sink);
    s_free(sink);
    EXPECT_EQ(lines.find(pw), std::string::npos) << lines;
}

TEST(PgSeverity, PrefixStrippedWhole) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"ERROR:  relation \"t\" does not exist\n", "relation \"t\" does not exist"},
        {"FATAL: x\n\n", "x"},
        {"no prefix here", "no prefix here"},
        {"a:b", "a:b"},
        {"", ""},
    };
    for (auto &c : cases) {
        std::string buf = c.in;
        EXPECT_STREQ(pg_strip_severity(buf.data()), c.out);
    }
}

}  // namespace
