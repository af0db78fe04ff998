// Connecting through the call layer over the real back-end, against the live server:
// the logins of the three roles, what an application reads when a login fails or the
// server cannot be reached, the login timeout, the data-source settings handed over,
// and a connection that the back-end's answers to ConnOpen's questions leave usable.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "drv_pgr95/pg_connect.h"
#include "support/live_conn.h"
#include "support/test_files.h"
#include "util/error_code.h"
#include "util/msg_list.h"

namespace livetest {
namespace {

using Clock = std::chrono::steady_clock;

// A TCP port on loopback that this process holds: bound and not listening, a connect
// to it is refused; listening, the kernel completes a client's handshake but nothing
// ever answers (a silent server).
class HeldPort {
public:
    explicit HeldPort(bool listening) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), n) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n) != 0 ||
            (listening && listen(fd_, 4) != 0)) {
            ADD_FAILURE() << "cannot hold a port: " << strerror(errno);
            return;
        }
        port_ = ntohs(a.sin_port);
    }
    ~HeldPort() {
        if (fd_ >= 0) close(fd_);
    }
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;

    std::string Port() const { return std::to_string(port_); }

private:
    int fd_ = -1;
    unsigned port_ = 0;
};

class ConnLive : public LiveConnTest {
protected:
    // Opens a connection that must fail: it stays allocated with 08004 behind exactly
    // one record, which is returned (an empty record when the test failed).
    Diag OpenFails(const ConnectKeys &keys, SQLHDBC *out = nullptr) {
        SQLHDBC hdbc = Open(keys);
        if (out != nullptr) *out = hdbc;
        ConnObj *conn = Conn(hdbc);
        EXPECT_EQ(conn->state, kConnAllocated);
        EXPECT_EQ(conn->errorCode, static_cast<uint32_t>(kErrConnectRejected));
        auto recs = DiagRecs(SQL_HANDLE_DBC, hdbc);
        EXPECT_EQ(recs.size(), 1u) << ::testing::PrintToString(recs);
        return recs.size() == 1 ? recs[0] : Diag{};
    }
};

class ConnLiveOdbc2 : public ConnLive {
protected:
    ConnLiveOdbc2() { odbc2_ = true; }
};

std::string AuthFailure(const std::string &user) {
    return "[Tessaril][ODBC][PostgreSQL Server]password authentication failed for user \"" +
           user + "\"";
}

// 1. Each role logs in through ConnOpen with the texts the connect-string parser
//    stores (" -H host -P port" as the option text), wide and narrow; the session is
//    the role's in the named database, and nothing is posted on the connection.
TEST_F(ConnLive, EachRoleLogsIn) {
    LIVETEST_REQUIRE_SERVER();
    const struct {
        const char *role;
        ConnectKeys (*keys)(const pgtest::LiveServer &);
        char width;
    } cases[] = {{"md5", Md5Keys, 'W'},     {"md5", Md5Keys, 'A'},
                 {"clear", ClearKeys, 'W'}, {"clear", ClearKeys, 'A'},
                 {"trust", SuperKeys, 'W'}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + c.width);
        const ConnectKeys keys = c.keys(live_);
        SQLHDBC hdbc = OpenOk(keys, c.width);
        ConnObj *conn = Conn(hdbc);
        ASSERT_EQ(conn->state, kConnConnected);
        EXPECT_EQ(conn->errorCode, 0u);
        EXPECT_TRUE(DiagRecs(SQL_HANDLE_DBC, hdbc).empty());
        EXPECT_EQ(Value(hdbc, "select current_user"), keys.user);
        EXPECT_EQ(Value(hdbc, "select current_database()"), keys.database);
        EXPECT_EQ(SQLDisconnect(hdbc), SQL_SUCCESS);
        EXPECT_EQ(conn->state, kConnAllocated);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, hdbc), SQL_SUCCESS);
    }
}

// 2. A wrong password: the connection stays allocated with 08004 behind the server's
//    message, which the application reads once (SQLGetDiagRec reads it, SQLError takes
//    it), with the driver's prefix, 28000 (the login's authorization failed) and the
//    server's native code 1.
//    The same connection then logs in, and nothing of the failure follows it.
TEST_F(ConnLive, WrongPasswordGivesTheServersMessageOnce) {
    LIVETEST_REQUIRE_SERVER();
    for (auto keysOf : {Md5Keys, ClearKeys}) {
        ConnectKeys keys = keysOf(live_);
        SCOPED_TRACE(keys.user);
        keys.password = "not-" + keys.password;
        SQLHDBC hdbc = SQL_NULL_HDBC;
        const Diag rec = OpenFails(keys, &hdbc);
        EXPECT_EQ(rec.state, "28000");
        EXPECT_EQ(rec.native, 1);
        EXPECT_EQ(rec.text, AuthFailure(keys.user));

        auto taken = ErrorRecs(SQL_NULL_HENV, hdbc, SQL_NULL_HSTMT);
        ASSERT_EQ(taken.size(), 1u) << ::testing::PrintToString(taken);
        EXPECT_EQ(taken[0].text, AuthFailure(keys.user));
        EXPECT_TRUE(DiagRecs(SQL_HANDLE_DBC, hdbc).empty());

        OpenOn(hdbc, keysOf(live_));
        EXPECT_EQ(Conn(hdbc)->state, kConnConnected);
        EXPECT_TRUE(DiagRecs(SQL_HANDLE_DBC, hdbc).empty());
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, hdbc), SQL_SUCCESS);
    }
}

// 3. Failed logins on two connections one after the other: each connection gets its
//    own message only (the back-end environment's list is shared and handed over once).
TEST_F(ConnLive, FailedLoginsKeepTheirOwnMessages) {
    LIVETEST_REQUIRE_SERVER();
    ConnectKeys md5 = Md5Keys(live_), clear = ClearKeys(live_);
    md5.password = clear.password = "wrong";
    SQLHDBC first = SQL_NULL_HDBC;
    OpenFails(md5, &first);
    EXPECT_EQ(OpenFails(clear).text, AuthFailure(clear.user));
    SQLHDBC third = OpenOk(SuperKeys(live_));
    auto one = DiagRecs(SQL_HANDLE_DBC, first);
    ASSERT_EQ(one.size(), 1u) << ::testing::PrintToString(one);
    EXPECT_EQ(one[0].text, AuthFailure(md5.user));
    EXPECT_TRUE(DiagRecs(SQL_HANDLE_DBC, third).empty());
}

// An ODBC 2 environment sees the same record and SQLSTATE (28000 is one of ODBC 2's).
TEST_F(ConnLiveOdbc2, WrongPasswordIsAnAuthorizationError) {
    LIVETEST_REQUIRE_SERVER();
    ConnectKeys keys = Md5Keys(live_);
    keys.password = "wrong";
    const Diag rec = OpenFails(keys);
    EXPECT_EQ(rec.state, "28000");
    EXPECT_EQ(rec.text, AuthFailure(keys.user));
}

// 4. Servers that cannot be reached, and a port that is not one: one record that says
//    what failed (08001: the server was not reached), the connection allocated with
//    08004 behind it.  The largest login timeout an application can set is a time
//    limit like any other.
TEST_F(ConnLive, UnreachableServersGiveAClearDiagnostic) {
    LIVETEST_REQUIRE_SERVER();
    HeldPort closed(false);
    const std::string refused =
        "[Tessaril][ODBC][Driver]unable to contact postmaster at 127.0.0.1 port " +
        closed.Port() + ": Connection refused";
    const struct {
        const char *what;
        std::string host, port;
        uint32_t loginTimeout;
        const char *state;
        std::string text;  // the whole text, or its beginning when `prefix`
        bool prefix;
        SQLINTEGER native;  // checked when not 0
    } cases[] = {
        {"refused", "127.0.0.1", closed.Port(), kDefaultLoginTimeout, "08001", refused, false,
         ECONNREFUSED},
        {"refused, longest timeout", "127.0.0.1", closed.Port(), UINT32_MAX, "08001", refused,
         false, ECONNREFUSED},
        {"unknown host", "no-such-host.invalid", std::to_string(live_.port), kDefaultLoginTimeout, "08001",
         "[Tessaril][ODBC][Driver]server name lookup failure (no-such-host.invalid)",
         true, 0},
        {"port not a number", live_.host, "5432x", kDefaultLoginTimeout, "08004",
         "[Tessaril][ODBC][Driver]Invalid port number in the connect options: 5432x",
         false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ConnectKeys keys = Md5Keys(live_);
        keys.host = c.host;
        keys.port = c.port;
        keys.loginTimeout = c.loginTimeout;
        SQLHDBC hdbc = SQL_NULL_HDBC;
        const Diag rec = OpenFails(keys, &hdbc);
        EXPECT_EQ(rec.state, c.state);
        if (c.prefix) {
            EXPECT_EQ(rec.text.substr(0, c.text.size()), c.text) << rec.text;
        } else {
            EXPECT_EQ(rec.text, c.text);
        }
        if (c.native != 0) {
            EXPECT_EQ(rec.native, c.native);
        }
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, hdbc), SQL_SUCCESS);
    }
}

// 5. The login timeout reaches the back-end in seconds: a server that accepts the
//    connection and never answers makes the connect fail after about that long, with
//    a record that says the time ran out.
TEST_F(ConnLive, LoginTimeoutLimitsASilentServer) {
    LIVETEST_REQUIRE_SERVER();
    HeldPort silent(true);
    for (uint32_t seconds : {1u, 2u}) {
        SCOPED_TRACE(seconds);
        ConnectKeys keys = Md5Keys(live_);
        keys.host = "127.0.0.1";
        keys.port = silent.Port();
        keys.loginTimeout = seconds;
        const auto start = Clock::now();
        const Diag rec = OpenFails(keys);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_GE(ms, seconds * 1000 - 50);
        EXPECT_LT(ms, seconds * 5000);  // several times the limit: a loaded machine is slow
        EXPECT_EQ(rec.state, "08001");
        EXPECT_NE(rec.text.find("Connection timed out"), std::string::npos) << rec.text;
        EXPECT_EQ(rec.native, ETIMEDOUT);
    }
}

// 6. The data-source settings cross to the back-end's connect with the connect they
//    belong to: the initial SQL file (".sql" added to a name without one) runs on the
//    new session, and a later connect whose settings name none runs none, whether the
//    one before logged in or not.
TEST_F(ConnLive, InitialSqlFileRunsForItsOwnConnectOnly) {
    LIVETEST_REQUIRE_SERVER();
    TempDir dir;
    std::ofstream(dir.File("init.sql")) << "SET application_name = 'qv_join_init';\n";

    ConnectKeys keys = Md5Keys(live_);
    keys.initSql = dir.File("init");
    keys.password = "wrong";
    OpenFails(keys);
    SQLHDBC without = OpenOk(Md5Keys(live_));
    EXPECT_NE(Value(without, "show application_name"), "qv_join_init");

    keys.password = live_.md5Password;
    SQLHDBC withFile = OpenOk(keys);
    EXPECT_EQ(Value(withFile, "show application_name"), "qv_join_init");
    EXPECT_TRUE(DiagRecs(SQL_HANDLE_DBC, withFile).empty());
    SQLHDBC after = OpenOk(Md5Keys(live_));
    EXPECT_NE(Value(after, "show application_name"), "qv_join_init");
}

// 7. ConnOpen asks the back-end for its capability mask (or its single properties),
//    its wide mode and isolation level, and pushes the multiple-active-statements
//    switch, an isolation level and the ODBC version.  Whatever the back-end answers,
//    the connection is usable: nothing is posted, nothing waits in the back-end's
//    list for a later call, statements are made and run, transactions end.
TEST_F(ConnLive, ConnOpenQuestionsLeaveTheConnectionUsable) {
    LIVETEST_REQUIRE_SERVER();
    for (char width : {'W', 'A'}) {
        SCOPED_TRACE(width);
        SQLHDBC hdbc = SQL_NULL_HDBC;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, henv_, &hdbc), SQL_SUCCESS);
        ConnObj *conn = Conn(hdbc);
        conn->appTxnIsolation = SQL_TXN_SERIALIZABLE;
        ConnectKeys keys = Md5Keys(live_);
        keys.mase = true;
        OpenOn(hdbc, keys, width);
        ASSERT_EQ(conn->state, kConnConnected)
            << ::testing::PrintToString(DiagRecs(SQL_HANDLE_DBC, hdbc));
        EXPECT_TRUE(DiagRecs(SQL_HANDLE_DBC, hdbc).empty());
        MessageList left{};
        ASSERT_EQ(conn->backendIface.ops->DRV_GetErrors(conn->backendConn, &left), 0);
        EXPECT_EQ(left.count, 0u);
        MessageListFree(&left);

        SQLHSTMT hstmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &hstmt), SQL_SUCCESS);
        EXPECT_EQ(ExecOnStmt(hstmt, "select 1"), 0);
        EXPECT_EQ(SQLFreeStmt(hstmt, SQL_CLOSE), SQL_SUCCESS);
        EXPECT_EQ(Value(hdbc, "select 2"), "2");
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, hdbc, SQL_COMMIT), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);
        EXPECT_EQ(SQLDisconnect(hdbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, hdbc), SQL_SUCCESS);
    }
}

// 8. The option text and settings the parser builds reach the back-end's connect:
//    DBOPTIONS stand before " -H host -P port" (here -F, which lower-cases the user
//    name before the login), NOTRANSACT adds " -T", and MAXROWS caps the rows of every
//    statement.
TEST_F(ConnLive, OptionTextAndSettingsReachTheBackend) {
    LIVETEST_REQUIRE_SERVER();
    ConnectKeys upper = SuperKeys(live_);
    for (char &c : upper.user) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    upper.dbOptions = "-F";
    SQLHDBC folded = OpenOk(upper);
    EXPECT_EQ(std::string(Conn(folded)->cn_dbopts),
              "-F -H " + live_.host + " -P " + std::to_string(live_.port));
    EXPECT_EQ(Value(folded, "select current_user"), live_.superuser);

    ConnectKeys capped = Md5Keys(live_);
    capped.maxRows = 3;
    capped.noTransact = true;
    SQLHDBC hdbc = OpenOk(capped);
    EXPECT_EQ(std::string(Conn(hdbc)->cn_dbopts),
              " -H " + live_.host + " -P " + std::to_string(live_.port) + " -T");
    pgtest::Rows rows;
    ASSERT_EQ(Query(hdbc, "select g from generate_series(1, 10) g", &rows), 0);
    EXPECT_EQ(rows.size(), 3u);
}

}  // namespace
}  // namespace livetest
