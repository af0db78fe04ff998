// Back-end environment, connect options and session set-up, through the operations
// table; live cases against the PostgreSQL 13 test server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_settings.h"
#include "drv_pgr95/pg_txn.h"
#include "support/fake_pg_server.h"
#include "support/pg_backend_util.h"
#include "support/scoped_env.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

namespace {

using pgtest::BackendTest;
using pgtest::Login;

// A file in a private temporary directory, removed with it.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/qv-initsql.XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string Write(const std::string &name, const std::string &text) const {
        std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

// ---- Without a server ----

TEST(PgServerVersion, ParsesTheFirstNumericWord) {
    static const struct {
        const char *text;
        int32_t version;
    } kCases[] = {
        {"PostgreSQL 8.1.4 on i686-pc-linux-gnu, compiled by GCC", 8001004},
        {"PostgreSQL 7.4 on x86", 7004000},
        {"PostgreSQL 8.2beta1 on x86_64", 8002000},
        {"PostgreSQL 13.14 (Debian 13.14-1.pgdg120+2) on x86_64-pc-linux-gnu", 13014000},
        {"PostgreSQL 9.6.123.4", 9006012},
        {"no version here", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(PgParseServerVersion(c.text), c.version);
    }
}

TEST(PgCellToString, CopiesEveryTextStorageType) {
    RowBuffer rb{};
    ASSERT_EQ(RowBufferInit(&rb, 4), 0);
    rb.columns_in_use = 4;
    rb.columns[0] = {kStoreCharNul, 8, nullptr, nullptr};
    rb.columns[1] = {kStoreHeapChar, 16, nullptr, nullptr};
    rb.columns[2] = {kStoreChar2, 8, nullptr, nullptr};
    rb.columns[3] = {kStoreWCharNul, 8, nullptr, nullptr};
    ASSERT_EQ(RowBufferAllocRows(&rb, 1), 0);
    memcpy(RowBufferCell(&rb.columns[0], 0), "abcdefgh", 8);  // fills the cell: no NUL
    char *heap = static_cast<char *>(malloc(3));
    memcpy(heap, "xyz", 3);
    RowBufferHeapCellSet(&rb.columns[1], 0, {3, 0, heap});
    uint16_t n = 3;
    memcpy(RowBufferCell(&rb.columns[2], 0), &n, 2);
    memcpy(RowBufferCell(&rb.columns[2], 0) + 2, "pqr", 3);
    const char16_t wide[] = u"wid";
    memcpy(RowBufferCell(&rb.columns[3], 0), wide, 8);
    const char *expect[] = {"abcdefgh", "xyz", "pqr", "wid"};
    for (int c = 0; c < 4; ++c) {
        char *s = PgCellToString(0, &rb.columns[c]);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, expect[c]);
        s_free(s);
    }
    n = 7;  // a count beyond the cell is refused
    memcpy(RowBufferCell(&rb.columns[2], 0), &n, 2);
    EXPECT_EQ(PgCellToString(0, &rb.columns[2]), nullptr);
    RowBufferClear(&rb);
}

class PgEnvTest : public BackendTest {};

TEST_F(PgEnvTest, ConnectionsShareOneReferenceCountedEnvironment) {
    BeHandle second = 0;
    ASSERT_EQ(Ops()->DRV_AllocEnv(nullptr, &second), 0);
    EXPECT_EQ(second, env_);
    EXPECT_EQ(PgEnvUsers(), 2);
    EXPECT_EQ(Ops()->DRV_FreeEnv(second), 0);
    EXPECT_EQ(PgEnvUsers(), 1);
    EXPECT_NE(PgStmtTable()->slots, nullptr);  // the tables stay for the last user
    EXPECT_EQ(Ops()->DRV_FreeEnv(env_), 0);
    EXPECT_EQ(PgEnvUsers(), 0);
    EXPECT_EQ(Ops()->DRV_FreeEnv(env_), kErrArgumentValue);
    env_ = 0;
}

TEST_F(PgEnvTest, AllocAndFreeFromManyThreadsKeepTheCount) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 200; ++i) {
                BeHandle h = 0;
                ASSERT_EQ(Ops()->DRV_AllocEnv(nullptr, &h), 0);
                ASSERT_EQ(h, env_);
                ASSERT_EQ(Ops()->DRV_FreeEnv(h), 0);
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(PgEnvUsers(), 1);
}

TEST_F(PgEnvTest, UnknownHandlesAndBadPortsAreRefused) {
    Login l;
    l.dbOptions = "-H 127.0.0.1 -P 70000";
    BeHandle c = 99;
    EXPECT_EQ(Connect(l, &c), kErrConnectRejected);
    EXPECT_EQ(c, 0u);
    auto m = ConnectFailure();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("Invalid port number in the connect options: 70000"), std::string::npos);
    {
        ScopedEnv port("PGPORT", "54x");
        EXPECT_EQ(Connect(Login{}, &c), kErrConnectRejected);
    }
    ConnectInfo ci = Login{}.Info();
    EXPECT_EQ(Ops()->DRV_Connect(env_ + 1, &ci, &c), kErrArgumentValue);
    EXPECT_EQ(Ops()->DRV_Disconnect(12345), kErrArgumentValue);
    EXPECT_EQ(Ops()->DRV_Commit(12345), kErrArgumentValue);
}

// A connect that runs out of memory fails with kErrMemory and leaves nothing behind; above all
// it closes no descriptor of the application's (its session has no socket yet).  The
// driver's copy of a long user name is more than the allocator hands out.
TEST_F(PgEnvTest, ConnectOutOfMemoryClosesNothingOfTheApplications) {
    if (!pgtest::InAllocLimitedChild()) return;
    // The user name lives outside the allocator.
    const size_t n = size_t{2} << 20;
    void *block = mmap(nullptr, n + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    memset(block, 'u', n);
    static_cast<char *>(block)[n] = '\0';
    Login none;
    ConnectInfo ci = none.Info();
    ci.user = static_cast<const char *>(block);
    BeHandle c = 99;
    EXPECT_EQ(Ops()->DRV_Connect(env_, &ci, &c), kErrMemory);
    EXPECT_EQ(c, 0u);
    EXPECT_NE(fcntl(0, F_GETFD), -1) << "the failed connect closed descriptor 0";
    munmap(block, n + 1);
}

// ---- A scripted server: exactly what the set-up sends, and the Terminate at the end ----

std::string TextRow(const std::vector<fakepg::Value> &values) { return fakepg::DataRow(values); }

std::string OneRow(const std::string &column, const std::string &value, const std::string &tag) {
    return fakepg::RowDescription({{column, 25, -1, -1}}) + TextRow({value.c_str()}) +
           fakepg::Complete(tag) + fakepg::Ready();
}

class PgSetupScript : public BackendTest {
protected:
    // Plays a login to a server of `version` whose autocommit probe answers
    // `hasAutocommit` (null: a server that is not asked).  A server from 8.1 on takes
    // the set-up in one query; an older one refuses it and is asked its version and
    // encoding, then its index keys, as the set-up goes on statement by statement.
    void Script(fakepg::Server &srv, const char *version, const char *hasAutocommit,
                bool oneQuery) {
        srv.ReadStartup().Send(fakepg::LoginOk());
        if (oneQuery) {
            srv.ReadMessage().Send(fakepg::SetUpAnswer(version));
        } else {
            Refused(srv);
            Statements(srv, version);
        }
        if (hasAutocommit != nullptr)
            srv.ReadMessage().Send(OneRow("count", hasAutocommit, "SELECT 1"));
    }
    // The server refuses the set-up in one query.
    static void Refused(fakepg::Server &srv) {
        srv.ReadMessage().Send(fakepg::Error("ERROR:  unrecognized configuration parameter "
                                             "\"standard_conforming_strings\"\n") +
                               fakepg::Ready());
    }
    // The version and encoding, then the index keys.
    static void Statements(fakepg::Server &srv, const char *version) {
        srv.ReadMessage().Send(fakepg::RowDescription({{"version", 25, -1, -1},
                                                       {"getdatabaseencoding", 25, -1, -1}}) +
                               TextRow({version, "UTF8"}) + fakepg::Complete("SELECT 1") +
                               fakepg::Ready());
        srv.ReadMessage().Send(OneRow("setting", "32", "SELECT 1"));
    }
    static std::string Query(const std::string &raw) { return raw.substr(1, raw.size() - 2); }
    // Connects to the scripted server as user "u".
    int ConnectTo(const fakepg::Server &srv, BeHandle *c, bool wide = false) {
        Login l;
        l.user = "u";
        l.wide = wide;
        l.dbOptions = "-H 127.0.0.1 -P " + std::to_string(srv.Port());
        return Connect(l, c);
    }
};

// A server from 10 on takes the whole set-up in one query, one round trip, and is not
// asked about autocommit (it has no such parameter).
TEST_F(PgSetupScript, NoAutocommitParameterMeansNoSetAutocommitAndDisconnectTerminates) {
    fakepg::Server srv;
    Script(srv, "PostgreSQL 13.3 on x86_64", nullptr, true);
    srv.ReadMessage();  // Terminate
    srv.Start();
    BeHandle c = 0;
    ASSERT_EQ(ConnectTo(srv, &c), 0) << ::testing::PrintToString(ConnectFailure());
    EXPECT_EQ(Rec(c)->serverVersion, 13003000);
    EXPECT_STREQ(Rec(c)->serverEncoding, "UTF8");
    EXPECT_STREQ(Rec(c)->maxIndexKeys, "32");
    EXPECT_EQ(Rec(c)->standardStrings, 1);
    Disconnect(c);
    ASSERT_TRUE(srv.Finish());
    const auto &got = srv.Received();
    ASSERT_EQ(got.size(), 3u);
    // A narrow session speaks the ANSI code page (UTF-8 here), also in the wide library.
    EXPECT_EQ(Query(got[1]),
              "SET extra_float_digits=2;\nset datestyle to iso;\nset client_encoding = 'UNICODE';\n"
              "select pg_catalog.version(), case when pg_catalog.pg_encoding_to_char(1) "
              "OPERATOR(pg_catalog.=) 'SQL_ASCII' then 'UNKNOWN' else "
              "pg_catalog.getdatabaseencoding() end, pg_catalog.current_setting('max_index_keys'), "
              "pg_catalog.current_setting('standard_conforming_strings'), "
              "pg_catalog.current_setting('default_transaction_isolation')");
    EXPECT_EQ(got[2], std::string("X\0", 2));
}

// Servers before 10 are asked about autocommit after the set-up query; one whose
// answer is 0 gets no "set autocommit".
TEST_F(PgSetupScript, ServersBeforeTenAreAskedAboutAutocommit) {
    fakepg::Server srv;
    Script(srv, "PostgreSQL 9.6.24 on x86_64", "0", true);
    srv.Start();
    BeHandle c = 0;
    ASSERT_EQ(ConnectTo(srv, &c), 0) << ::testing::PrintToString(ConnectFailure());
    EXPECT_EQ(Rec(c)->serverVersion, 9006024);
    ASSERT_TRUE(srv.Finish());
    const auto &got = srv.Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(Query(got[2]), "select pg_catalog.count(*) from pg_catalog.pg_settings where name "
                             "OPERATOR(pg_catalog.=) 'autocommit'");
}

// A server before 8.1 refuses the set-up query and is set up statement by statement.
// A refused statement aborts nothing else there: each runs alone.
TEST_F(PgSetupScript, ServersWithTheAutocommitParameterGetItOnByItself) {
    fakepg::Server srv;
    Script(srv, "PostgreSQL 8.0.1 on i686", "1", false);
    srv.ReadMessage().Send(fakepg::Complete("SET") + fakepg::Ready());
    srv.ReadMessage().Send(fakepg::Error("ERROR:  boom\n") + fakepg::Ready());
    srv.ReadMessage().Send(fakepg::Complete("SET") + fakepg::Ready());
    srv.ReadMessage().Send(fakepg::Complete("SET") + fakepg::Ready());  // client encoding
    srv.Start();
    BeHandle c = 0;
    ASSERT_EQ(ConnectTo(srv, &c), 0) << ::testing::PrintToString(ConnectFailure());
    EXPECT_EQ(Rec(c)->standardStrings, 0);  // 8.0: backslashes always escape
    EXPECT_TRUE(Messages(c).empty());       // set-up failures are logged, not reported
    ASSERT_TRUE(srv.Finish());
    const auto &got = srv.Received();
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(Query(got[3]), "SELECT setting FROM pg_catalog.pg_settings WHERE name OPERATOR(pg_catalog.=) 'max_index_keys'");
    EXPECT_EQ(Query(got[5]), "set autocommit to on");
    EXPECT_EQ(Query(got[6]), "SET extra_float_digits=2");
    EXPECT_EQ(Query(got[7]), "set datestyle to iso");
    EXPECT_EQ(Query(got[8]), "set client_encoding = 'UNICODE'");
}

// A current server that refuses the set-up query (any of its statements, which takes
// back what the query set) is set up statement by statement, each with its own
// failure rule: a refused statement is logged and the others still run, and the
// connect succeeds without a diagnostic.
TEST_F(PgSetupScript, ARefusedSetUpQueryRunsStatementByStatement) {
    fakepg::Server srv;
    Script(srv, "PostgreSQL 13.3 on x86_64", nullptr, false);
    srv.ReadMessage().Send(fakepg::Error("ERROR:  boom\n") + fakepg::Ready());
    srv.ReadMessage().Send(fakepg::Complete("SET") + fakepg::Ready());
    srv.ReadMessage().Send(fakepg::Complete("SET") + fakepg::Ready());  // client encoding
    srv.ReadMessage().Send(OneRow("standard_conforming_strings", "off", "SHOW"));
    srv.ReadMessage();  // Terminate
    srv.Start();
    BeHandle c = 0;
    ASSERT_EQ(ConnectTo(srv, &c), 0) << ::testing::PrintToString(ConnectFailure());
    EXPECT_EQ(Rec(c)->serverVersion, 13003000);
    EXPECT_STREQ(Rec(c)->maxIndexKeys, "32");
    EXPECT_EQ(Rec(c)->standardStrings, 0);
    EXPECT_TRUE(Messages(c).empty());
    Disconnect(c);
    ASSERT_TRUE(srv.Finish());
    const auto &got = srv.Received();
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(Query(got[2]), "select version(), case when pg_encoding_to_char(1) =  'SQL_ASCII' then "
                             "'UNKNOWN' else getdatabaseencoding() end");
    EXPECT_EQ(Query(got[4]), "SET extra_float_digits=2");
    EXPECT_EQ(Query(got[5]), "set datestyle to iso");
    EXPECT_EQ(Query(got[6]), "set client_encoding = 'UNICODE'");
    EXPECT_EQ(Query(got[7]), "SHOW standard_conforming_strings");
}

// A wide connect to a server before 7.3 (no UNICODE client encoding) converts through
// a converter set and sends no client_encoding; an encoding without a charset fails.
TEST_F(PgSetupScript, OldServersGetAConverterForWideClients) {
    for (const char *encoding : {"LATIN1", "MULE_INTERNAL"}) {
        SCOPED_TRACE(encoding);
        fakepg::Server srv;
        srv.ReadStartup().Send(fakepg::LoginOk());
        Refused(srv);
        srv.ReadMessage().Send(fakepg::RowDescription({{"version", 25, -1, -1},
                                                       {"getdatabaseencoding", 25, -1, -1}}) +
                               TextRow({"PostgreSQL 7.2.1 on i686", encoding}) +
                               fakepg::Complete("SELECT") + fakepg::Ready());
        srv.ReadMessage().Send(OneRow("?column?", "16", "SELECT"));
        srv.ReadMessage();  // Terminate
        srv.Start();
        BeHandle c = 0;
        bool latin = std::string(encoding) == "LATIN1";
        ASSERT_EQ(ConnectTo(srv, &c, true), latin ? 0 : kErrGeneral);
        if (latin) {
            EXPECT_EQ(Rec(c)->serverVersion, 7002001);
            EXPECT_STREQ(Rec(c)->maxIndexKeys, "16");
            ASSERT_NE(Rec(c)->charsetConv, nullptr);
            EXPECT_EQ(Rec(c)->session.conv, Rec(c)->charsetConv);
            EXPECT_EQ(Rec(c)->utf8Client, 0u);
            EXPECT_EQ(Rec(c)->session.utf8Client, 1u);
            Disconnect(c);
        } else {
            auto m = ConnectFailure();
            ASSERT_EQ(m.size(), 1u);
            EXPECT_NE(m[0].find("Unsupported DBMS encoding [MULE_INTERNAL]."), std::string::npos);
        }
        ASSERT_TRUE(srv.Finish());
        ASSERT_EQ(srv.Received().size(), 5u);
        EXPECT_EQ(Query(srv.Received()[3]),
                  "SELECT t1.typlen/t2.typlen FROM pg_type t1, pg_type t2 WHERE  "
                  "t1.typelem=t2.oid AND t1.typname='oidvector'");
    }
}

// ---- Live ----

class PgLiveConnect : public BackendTest {};

TEST_F(PgLiveConnect, EveryRoleLogsInAndWrongPasswordsAreRejected) {
    PGTEST_REQUIRE_LIVE(live);
    struct {
        std::string user, password;
        int rc;
    } cases[] = {{live.superuser, "", 0},
                 {live.md5User, live.md5Password, 0},
                 {live.clearUser, live.clearPassword, 0},
                 {live.md5User, "wrong", kErrConnectRejected},
                 {live.clearUser, "wrong", kErrConnectRejected}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user + "/" + c.password);
        Login l = pgtest::SuperLogin(live);
        l.user = c.user;
        l.password = c.password;
        BeHandle h = 0;
        ASSERT_EQ(Connect(l, &h), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(Value(h, "select current_user"), c.user);
            Disconnect(h);
        } else {
            auto m = ConnectFailure();
            ASSERT_EQ(m.size(), 1u);
            EXPECT_NE(m[0].find("password authentication failed"), std::string::npos);
        }
    }
}

TEST_F(PgLiveConnect, HostAndPortFromOptionsOrEnvironmentAndUserFromUSER) {
    PGTEST_REQUIRE_LIVE(live);
    std::string port = std::to_string(live.port);
    {
        // PGHOST names a host that does not resolve; -H replaces it.
        ScopedEnv host("PGHOST", "no-such-host.invalid");
        ScopedEnv pgport("PGPORT", "1");
        BeHandle c = 0;
        ASSERT_EQ(Connect(pgtest::SuperLogin(live), &c), 0);
        Disconnect(c);
    }
    {
        ScopedEnv host("PGHOST", live.host.c_str());
        ScopedEnv pgport("PGPORT", port.c_str());
        ScopedEnv user("USER", live.superuser.c_str());
        Login l;
        l.database = live.database;  // no user, no -H, no -P
        BeHandle c = 0;
        ASSERT_EQ(Connect(l, &c), 0) << ::testing::PrintToString(ConnectFailure());
        EXPECT_EQ(Value(c, "select current_user"), live.superuser);
        Disconnect(c);
    }
}

TEST_F(PgLiveConnect, ConnectOptions) {
    PGTEST_REQUIRE_LIVE(live);
    Login l = pgtest::SuperLogin(live);
    l.dbOptions += " -T -D -Z";  // -Z is unknown: a warning only
    BeHandle c = 0;
    ASSERT_EQ(Connect(l, &c), 0);
    EXPECT_EQ(Rec(c)->noTransactions, 1);
    EXPECT_EQ(Rec(c)->session.reconnect, 1);
    BeHandle left = 0;  // a statement still allocated goes with its connection
    ASSERT_EQ(Ops()->DRV_AllocStmt(c, &left), 0);
    ASSERT_EQ(Ops()->DRV_ExecDirect(left, "select * from generate_series(1, 5000)", nullptr, 0, nullptr), 0);
    Disconnect(c);
    EXPECT_EQ(Ops()->DRV_FreeStmt(left), kErrArgumentValue);

    // -F (HSFIX): user and database lower-cased before the login, JET and no quoted
    // identifiers on, result column names upper-cased.
    l = pgtest::SuperLogin(live);
    l.user = "QV_Super";
    for (char &ch : l.user) ch = static_cast<char>(toupper(ch));
    l.dbOptions += " -F";
    ASSERT_EQ(Connect(l, &c), 0) << ::testing::PrintToString(ConnectFailure());
    EXPECT_EQ(Rec(c)->settings.jet, 1);
    EXPECT_EQ(Rec(c)->settings.noQuotedIds, 1);
    BeHandle st = 0;
    ASSERT_EQ(Ops()->DRV_AllocStmt(c, &st), 0);
    ASSERT_EQ(Ops()->DRV_Prepare(st, "select 1 as lower_name"), 0);
    uint16_t n = 0;
    ColumnDesc *d = nullptr;
    ASSERT_EQ(Ops()->DRV_DescribeCols(st, &n, &d), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(d[0].name, "LOWER_NAME");
    ColumnDescsFree(d, n);
    Ops()->DRV_FreeStmt(st);
}

// HSFIX lower-cases the password as well as the user before a password login: a role
// whose password is lower case logs in with it given in capitals, which is refused
// without HSFIX.
TEST_F(PgLiveConnect, HsfixLowerCasesThePasswordOfAPasswordLogin) {
    PGTEST_REQUIRE_LIVE(live);
    std::random_device random;
    std::string password;
    for (int i = 0; i < 24; ++i) password += static_cast<char>('a' + random() % 26);
    const std::string role = "qv_hsfix_" + std::to_string(getpid());
    BeHandle admin = ConnectSuper(live);
    ASSERT_EQ(Exec(admin, "drop role if exists " + role), 0);
    ASSERT_EQ(Exec(admin, "create role " + role + " login password '" + password + "'"), 0);
    Login l = pgtest::SuperLogin(live);
    l.user = role;
    l.password = password;
    for (char &ch : l.password) ch = static_cast<char>(toupper(ch));
    BeHandle c = 0;
    EXPECT_EQ(Connect(l, &c), kErrConnectRejected);
    EXPECT_NE(::testing::PrintToString(ConnectFailure()).find("password authentication failed"), std::string::npos);
    for (char &ch : l.user) ch = static_cast<char>(toupper(ch));
    l.dbOptions += " -F";
    EXPECT_EQ(Connect(l, &c), 0) << ::testing::PrintToString(ConnectFailure());
    if (c != 0) {
        EXPECT_EQ(Value(c, "select current_user"), role);
        Disconnect(c);
    }
    EXPECT_EQ(Exec(admin, "drop role " + role), 0);
}

TEST_F(PgLiveConnect, ProbesVersionEncodingAndIndexKeys) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    ASSERT_NE(c, 0u);
    EXPECT_GE(Rec(c)->serverVersion, 13000000);
    EXPECT_LT(Rec(c)->serverVersion, 14000000);
    EXPECT_STREQ(Rec(c)->serverEncoding, "UTF8");
    EXPECT_STREQ(Rec(c)->maxIndexKeys, "32");
    EXPECT_EQ(Rec(c)->standardStrings, 1);
}

// The session defaults hold on PostgreSQL 13 (which refuses "set autocommit"), and
// the session is left outside any block and not aborted.
TEST_F(PgLiveConnect, SessionDefaultsTakeEffectAndNoBlockIsLeftOpen) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    ASSERT_NE(c, 0u);
    EXPECT_EQ(Value(c, "show datestyle").substr(0, 3), "ISO");
    EXPECT_EQ(Value(c, "show extra_float_digits"), "2");
    EXPECT_EQ(Value(c, "select 1"), "1");                   // not aborted
    EXPECT_EQ(Exec(c, "savepoint s"), kErrSyntax);          // no block is open
    EXPECT_FALSE(PgBlockOpen(Rec(c)));
}

// With NOAC the application's first block is its own: the set-up's statements run
// before it is opened, so a rollback undoes the first statement.
TEST_F(PgLiveConnect, NoAutocommitFirstBlockBelongsToTheApplication) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle admin = ConnectSuper(live);
    ASSERT_EQ(Exec(admin, "create table if not exists qv_noac (x int)"), 0);
    ASSERT_EQ(Exec(admin, "truncate qv_noac"), 0);
    settings_.noAutocommit = 1;
    BeHandle c = ConnectSuper(live);
    ASSERT_NE(c, 0u);
    EXPECT_EQ(Rec(c)->autocommit, 0);
    EXPECT_EQ(Value(c, "show datestyle").substr(0, 3), "ISO");
    EXPECT_EQ(Value(c, "show extra_float_digits"), "2");
    EXPECT_EQ(Ops()->DRV_Rollback(c), 0);
    ASSERT_EQ(Exec(c, "insert into qv_noac values (1)"), 0);
    EXPECT_EQ(Value(admin, "select count(*) from qv_noac"), "0");
    EXPECT_EQ(Ops()->DRV_Rollback(c), 0);
    EXPECT_EQ(Value(c, "select count(*) from qv_noac"), "0");
    // A disconnect rolls the open block back, and closes the session under a large
    // pending result at once instead of reading it off (100 GB: minutes to read on any
    // machine, so the generous bound still tells the two apart).
    ASSERT_EQ(Exec(c, "insert into qv_noac values (2)"), 0);
    BeHandle st = 0;
    ASSERT_EQ(Ops()->DRV_AllocStmt(c, &st), 0);
    ASSERT_EQ(Ops()->DRV_ExecDirect(st,
                                    "select repeat('z', 1000) from generate_series(1, 100000) a, "
                                    "generate_series(1, 1000) b",
                                    nullptr, 0, nullptr),
              0);
    auto start = std::chrono::steady_clock::now();
    Disconnect(c);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(Value(admin, "select count(*) from qv_noac"), "0");
    EXPECT_EQ(Exec(admin, "drop table qv_noac"), 0);
}

TEST_F(PgLiveConnect, WideConnectSpeaksUtf8AndDescribesWideText) {
    PGTEST_REQUIRE_LIVE(live);
    Login l = pgtest::SuperLogin(live);
    l.wide = true;
    BeHandle c = 0;
    ASSERT_EQ(Connect(l, &c), 0);
    EXPECT_EQ(Rec(c)->wideClient, 1u);
    EXPECT_EQ(Rec(c)->utf8Client, 1u);
    EXPECT_EQ(Value(c, "show client_encoding"), "UNICODE");
    BeHandle st = 0;
    ASSERT_EQ(Ops()->DRV_AllocStmt(c, &st), 0);
    ASSERT_EQ(Ops()->DRV_ExecDirect(st, "select 'x'::text", nullptr, 0, nullptr), 0);
    RowBuffer rb{};
    ASSERT_EQ(Ops()->DRV_Fetch(st, 1, &rb), 0);
    EXPECT_EQ(rb.columns[0].storage_type, kStoreHeapWChar);
    RowBufferClear(&rb);
    Ops()->DRV_FreeStmt(st);
}

// A read-only connection runs what reads and the server refuses what writes; what
// would make the session read-write is refused before it is sent.
TEST_F(PgLiveConnect, ReadOnlyConnectionsRunReadsOnly) {
    PGTEST_REQUIRE_LIVE(live);
    Login l = pgtest::SuperLogin(live);
    l.readOnly = 1;
    BeHandle c = 0;
    ASSERT_EQ(Connect(l, &c), 0);
    EXPECT_EQ(PgTransact(Rec(c), kPgTxnAutocommitOff), 0);
    EXPECT_FALSE(PgBlockOpen(Rec(c)));
    BeHandle st = 0;
    ASSERT_EQ(Ops()->DRV_AllocStmt(c, &st), 0);
    EXPECT_EQ(Ops()->DRV_Prepare(st, "begin read write"), kErrReadOnly);
    EXPECT_EQ(Ops()->DRV_Execute(st), kErrSequence);  // left unprepared
    EXPECT_EQ(Ops()->DRV_Prepare(st, "create temp table t (x int)"), 0);
    EXPECT_EQ(Ops()->DRV_Execute(st), kErrSyntax);  // the server's refusal
    for (const char *read : {"select 1", "show search_path", "values (1)", "explain select 1"}) {
        EXPECT_EQ(Ops()->DRV_Prepare(st, read), 0) << read;
        EXPECT_EQ(Ops()->DRV_Execute(st), 0) << read;
    }
    EXPECT_FALSE(PgBlockOpen(Rec(c)));
    Ops()->DRV_FreeStmt(st);
    // The session defaults hold on a read-only connection too.
    EXPECT_EQ(Value(c, "select current_setting('DateStyle') || ' ' || "
                       "current_setting('extra_float_digits')"),
              "ISO, MDY 2");
}

// With -D a pending result is dropped by reconnecting; the fresh session is set up
// again: defaults, isolation level, initial SQL file, and the cancel target.
TEST_F(PgLiveConnect, ReconnectRestoresTheSession) {
    PGTEST_REQUIRE_LIVE(live);
    char path[] = "/tmp/qv-restore.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char kInit[] = "set application_name = 'restored'";
    ASSERT_EQ(write(fd, kInit, sizeof kInit - 1), static_cast<ssize_t>(sizeof kInit - 1));
    close(fd);
    initSql_ = path;
    Login l = pgtest::SuperLogin(live);
    l.dbOptions += " -D";
    BeHandle c = 0;
    ASSERT_EQ(Connect(l, &c), 0);
    ASSERT_EQ(PgSetIsolation(Rec(c), kPgIsolationSerializable), 0);
    // The driver sets the output style back at once, and says so; the order stays.
    ASSERT_EQ(Exec(c, "set datestyle to 'SQL, DMY'"), kErrCompletedWithWarning);
    ASSERT_EQ(Value(c, "select current_setting('DateStyle')"), "ISO, DMY");
    int32_t pid = Rec(c)->session.backendPid;
    BeHandle st = 0;
    ASSERT_EQ(Ops()->DRV_AllocStmt(c, &st), 0);
    ASSERT_EQ(Ops()->DRV_ExecDirect(st, "select * from generate_series(1, 100000)", nullptr, 0, nullptr), 0);
    ASSERT_EQ(Ops()->DRV_CloseCursor(st), 0);  // dropped by reconnecting
    Ops()->DRV_FreeStmt(st);
    EXPECT_NE(Rec(c)->session.backendPid, pid);
    EXPECT_EQ(Rec(c)->cancel.pid, Rec(c)->session.backendPid);
    EXPECT_EQ(Value(c, "select current_setting('DateStyle') || ' ' || "
                       "current_setting('extra_float_digits') || ' ' || "
                       "current_setting('default_transaction_isolation') || ' ' || "
                       "current_setting('application_name')"),
              "ISO, MDY 2 serializable restored");
    unlink(path);
}

// A read-only connection is read-only on the server, from the login and again after a
// reconnect: a write the driver's own check lets through (SELECT ... INTO) is refused
// there.
TEST_F(PgLiveConnect, ReadOnlySessionsStayReadOnlyAfterAReconnect) {
    PGTEST_REQUIRE_LIVE(live);
    Login l = pgtest::SuperLogin(live);
    l.readOnly = 1;
    l.dbOptions += " -D";
    BeHandle c = 0;
    ASSERT_EQ(Connect(l, &c), 0);
    EXPECT_EQ(Value(c, "select current_setting('default_transaction_read_only')"), "on");
    BeHandle st = 0;
    ASSERT_EQ(Ops()->DRV_AllocStmt(c, &st), 0);
    EXPECT_EQ(Ops()->DRV_ExecDirect(st, "select 1 into qv_ro_reconnect", nullptr, 0, nullptr),
              kErrSyntax);
    const int32_t pid = Rec(c)->session.backendPid;
    ASSERT_EQ(Ops()->DRV_ExecDirect(st, "select * from generate_series(1, 100000)", nullptr, 0, nullptr), 0);
    ASSERT_EQ(Ops()->DRV_CloseCursor(st), 0);  // dropped by reconnecting
    Ops()->DRV_FreeStmt(st);
    ASSERT_NE(Rec(c)->session.backendPid, pid);
    EXPECT_EQ(Value(c, "select current_setting('default_transaction_read_only')"), "on");
}

// ---- The initial SQL file ----

class PgLiveInitSql : public BackendTest {
protected:
    // Connects with INITSQL = path; the connection must open whatever the file holds.
    BeHandle ConnectWith(const pgtest::LiveServer &live, const std::string &path) {
        initSql_ = path;
        auto start = std::chrono::steady_clock::now();
        BeHandle c = ConnectSuper(live);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        initSql_.clear();
        return c;
    }
    TempDir dir_;
};

TEST_F(PgLiveInitSql, RunsTheFileWithSqlAddedToANameWithoutExtension) {
    PGTEST_REQUIRE_LIVE(live);
    dir_.Write("setup.sql",
               "set application_name = 'from_init';\n"
               "select * from generate_series(1, 5000);\n"  // rows are read off
               "set standard_conforming_strings = off;\n");
    BeHandle c = ConnectWith(live, dir_.Path() + "/setup");
    ASSERT_NE(c, 0u);
    EXPECT_EQ(Value(c, "show application_name"), "from_init");
    EXPECT_EQ(Rec(c)->standardStrings, 0);  // read after the file ran
    EXPECT_EQ(Value(c, "select 'a\\\\b'"), "a\\b");  // literals read as the server reads them
}

// A file that cannot be used leaves the connection open, which holds why as its only
// messages: the connect's warnings (01000), the file named.
TEST_F(PgLiveInitSql, FilesThatCannotBeUsedAreWarningsAndTheConnectionOpens) {
    PGTEST_REQUIRE_LIVE(live);
    std::string fifo = dir_.Path() + "/pipe.sql";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        std::vector<std::string> messages;
    } kCases[] = {
        {dir_.Path() + "/missing.sql", {"cannot be read: No such file or directory"}},
        {dir_.Path(), {"cannot be read: not a regular file"}},
        {fifo, {"cannot be read: not a regular file"}},
        {dir_.Write("nul.sql", std::string("select 1;\0select 2;", 19)), {"was not run: it holds a NUL byte"}},
        {dir_.Write("big.sql", std::string(kPgInitSqlMax + 1, ' ')),
         {"cannot be read: larger than " + std::to_string(kPgInitSqlMax) + " bytes"}},
        {dir_.Write("marker.sql", "set application_name = ?"), {"was not run: it holds a parameter marker"}},
        {dir_.Write("escape.sql", "select {fn no_such_function(1)"), {"was not run: it holds a malformed escape"}},
        {dir_.Write("bad.sql", "set application_name = 'x'; select * from no_such"),
         {"failed: the server's message follows", "no_such"}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.path);
        BeHandle h = ConnectWith(live, c.path);
        ASSERT_NE(h, 0u);
        const std::vector<std::string> messages = Messages(h);
        ASSERT_EQ(messages.size(), c.messages.size()) << ::testing::PrintToString(messages);
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_NE(messages[i].find(c.messages[i]), std::string::npos) << messages[i];
            EXPECT_NE(messages[i].find("[SQLSTATE:01000]"), std::string::npos) << messages[i];
        }
        EXPECT_EQ(messages[0].find("[Driver]The initial SQL file " + c.path + " "), 0u) << messages[0];
        EXPECT_EQ(Value(h, "select 1"), "1");
        Disconnect(h);
    }
}

}  // namespace
