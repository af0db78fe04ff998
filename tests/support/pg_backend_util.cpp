// Helpers for tests of the back-end through its operations table (see pg_backend_util.h).
#include "support/pg_backend_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_stmt.h"
#include "util/msg_list.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

namespace pgtest {

ConnectInfo Login::Info() const {
    ConnectInfo ci{};
    // The returned pointers point into this Login's strings, so the ConnectInfo is usable only
    // while the Login lives unchanged.
    ci.options = options.c_str();
    ci.database = database.c_str();
    ci.dataSource = "Default";
    ci.dbOptions = dbOptions.c_str();
    ci.readOnly = readOnly;
    ci.loginTimeout = loginTimeout;
    ci.user = user.c_str();
    ci.password = password.c_str();
    return ci;
}

std::string HostOptions(const LiveServer &live) {
    // For example, host "localhost" and port 5432 give "-H localhost -P 5432".
    return "-H " + live.host + " -P " + std::to_string(live.port);
}

Login SuperLogin(const LiveServer &live) {
    Login l;
    // No password is set; the superuser logs in without one.
    l.user = live.superuser;
    l.database = live.database;
    l.dbOptions = HostOptions(live);
    return l;
}

void BackendTest::SetUp() {
    // The ready flag is set before PgBackendInit, and the environment is made through the same
    // operations table the connections use.
    PgBackendSetReady(true);
    ASSERT_EQ(PgBackendInit(&iface_), 0);
    ASSERT_EQ(iface_.ops->DRV_AllocEnv(nullptr, &env_), 0);
}

void BackendTest::TearDown() {
    // Connections still recorded are closed before the environment they were made in is freed.
    for (BeHandle c : conns_) iface_.ops->DRV_Disconnect(c);
    conns_.clear();
    if (env_ != 0) iface_.ops->DRV_FreeEnv(env_);
}

int BackendTest::Connect(const Login &login, BeHandle *conn) {
    std::string opts = login.options;
    // For a wide client, the marker goes in front of the caller's options text.
    if (login.wide) opts.insert(0, std::string(kWideClientMarker, kWideClientMarkerLength));
    // Working on a copy leaves the caller's Login untouched and keeps the options text alive while
    // ci points into it.
    Login l = login;
    l.options = opts;
    ConnectInfo ci = l.Info();
    // A copy, so that replacing initSqlFile and dbmsName never changes settings_.
    DataSourceSettings settings = settings_;
    settings.initSqlFile = initSql_.empty() ? nullptr : initSql_.data();
    settings.dbmsName = nullptr;
    ci.settings = &settings;
    MessageList failure{};
    ci.failure = &failure;
    *conn = 0;
    int rc = iface_.ops->DRV_Connect(env_, &ci, conn);
    // Cleared on every Connect, so a success leaves ConnectFailure empty; null texts become "".
    failure_.clear();
    for (uint32_t i = 0; i < failure.count; ++i) failure_.push_back(failure.texts[i] ? failure.texts[i] : "");
    MessageListFree(&failure);
    // Only successful connections are recorded for tear-down to close.
    if (rc == 0) conns_.push_back(*conn);
    return rc;
}

BeHandle BackendTest::ConnectSuper(const LiveServer &live) {
    BeHandle c = 0;
    int rc = Connect(SuperLogin(live), &c);
    EXPECT_EQ(rc, 0) << ::testing::PrintToString(ConnectFailure());
    return c;
}

void LiveBackendTest::SetUp() {
    BackendTest::SetUp();
    live_ = Live();
    // GTEST_SKIP returns from SetUp before any connect; TearDown still frees the environment.
    if (!live_.ok) GTEST_SKIP() << live_.why;
    conn_ = ConnectSuper(live_);
}

void BackendTest::Disconnect(BeHandle conn) {
    EXPECT_EQ(iface_.ops->DRV_Disconnect(conn), 0);
    // Every entry for the handle is removed, so tear-down does not close it again.
    conns_.erase(std::remove(conns_.begin(), conns_.end(), conn), conns_.end());
}

PgConnRec *BackendTest::Rec(BeHandle conn) { return PgConnFind(conn); }

std::vector<std::string> BackendTest::Messages(BeHandle h) {
    MessageList ml{};
    std::vector<std::string> out;
    // When the back-end cannot give its messages, the result is simply empty.
    if (iface_.ops->DRV_GetErrors(h, &ml) != 0) return out;
    for (uint32_t i = 0; i < ml.count; ++i) out.push_back(ml.texts[i] ? ml.texts[i] : "");
    MessageListFree(&ml);
    return out;
}

void AppendBlock(const RowBuffer &block, Rows *rows) {
    for (int32_t r = 0; r < block.row_count; ++r) {
        std::vector<Cell> row;
        for (uint16_t c = 0; c < block.columns_in_use; ++c) {
            const RowBufferColumn &col = block.columns[c];
            // A nonzero indicator marks the cell as NULL, whatever its storage holds.
            if (col.indicators[r] != 0) {
                row.push_back(std::nullopt);
                continue;
            }
            if (col.storage_type == kStoreInt16 || col.storage_type == kStoreInt32) {
                int32_t v = 0;
                int16_t v16 = 0;
                const unsigned char *cell = RowBufferCell(&col, static_cast<uint32_t>(r));
                if (col.storage_type == kStoreInt16) {
                    memcpy(&v16, cell, sizeof v16);
                    // A 16-bit value is widened with its sign, so -3 stays "-3".
                    v = v16;
                } else {
                    memcpy(&v, cell, sizeof v);
                }
                row.push_back(std::to_string(v));
                continue;
            }
            char *text = PgCellToString(static_cast<uint32_t>(r), &col);
            // A cell that PgCellToString cannot turn into text shows its storage type, as "<type
            // N>".
            row.push_back(text ? std::string(text) : std::string("<type ") +
                                                         std::to_string(col.storage_type) + ">");
            s_free(text);
        }
        rows->push_back(std::move(row));
    }
}

int BackendTest::FetchBlock(BeHandle stmt, uint16_t n, Rows *rows, int32_t *count) {
    RowBuffer rb{};
    int rc = iface_.ops->DRV_Fetch(stmt, n, &rb);
    // The count is set even when the fetch failed, and the buffer is cleared on every path.
    if (count) *count = rb.row_count;
    if (rc == 0 && rows != nullptr) AppendBlock(rb, rows);
    RowBufferClear(&rb);
    return rc;
}

int BackendTest::Query(BeHandle conn, const std::string &sql, Rows *rows, uint16_t block) {
    const BackendOps *ops = iface_.ops;
    BeHandle st = 0;
    int rc = ops->DRV_AllocStmt(conn, &st);
    if (rc != 0) return rc;
    rc = ops->DRV_ExecDirect(st, sql.c_str(), nullptr, 0, nullptr);
    for (int32_t got = 1; rc == 0 && rows != nullptr && got > 0;) rc = FetchBlock(st, block, rows, &got);
    ops->DRV_FreeStmt(st);
    return rc;
}

int BackendTest::TypeInfo(BeHandle conn, int16_t sqlType, Rows *rows) {
    BeHandle st = 0;
    int rc = iface_.ops->DRV_AllocStmt(conn, &st);
    if (rc == 0) rc = iface_.ops->DRV_DDTypeInfo(st, sqlType);
    // Emptied even when the statement cannot be allocated, so rows never holds stale data.
    rows->clear();
    for (int32_t n = 1; rc == 0 && n > 0;) rc = FetchBlock(st, 4, rows, &n);
    iface_.ops->DRV_FreeStmt(st);
    return rc;
}

std::string BackendTest::Value(BeHandle conn, const std::string &sql) {
    Rows rows;
    int rc = Query(conn, sql, &rows);
    if (rc != 0) return "<error " + std::to_string(rc) + ">";
    if (rows.empty() || rows[0].empty()) return "<no row>";
    return rows[0][0] ? *rows[0][0] : "<null>";
}

bool InAllocLimitedChild() {
#if !defined(__SANITIZE_ADDRESS__)
    // GTEST_SKIP returns from the function it is in and can only do that from a function returning
    // void, so it runs inside this lambda.
    [] { GTEST_SKIP() << "needs the address sanitizer's allocation limit"; }();
    return false;
#else
    constexpr const char kChild[] = "QV_TEST_ALLOC_LIMITED_CHILD";
    if (getenv(kChild) != nullptr) {
        // open takes the lowest free descriptor, so when 0 is closed, /dev/null must land on 0;
        // any other number fails the test.
        if (fcntl(0, F_GETFD) == -1 && open("/dev/null", O_RDONLY) != 0) ADD_FAILURE() << "no descriptor 0";
        return true;
    }
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The filter makes the child run only this one test.
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const char *asan = getenv("ASAN_OPTIONS");
    std::string options = std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                          ":max_allocation_size_mb=1:allocator_may_return_null=1";
    std::string child = std::string(kChild) + "=1";
    std::vector<char *> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.push_back(*e);
    env.push_back(options.data());
    env.push_back(child.data());
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char *argv[] = {self, filter.data(), nullptr};
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return false;
    }
    if (pid == 0) {
        execve(self, argv, env.data());
        // Runs only if execve failed; it ends the child at once so it never returns into the
        // parent's test.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "waitpid failed";
        return false;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child run under the allocation limit failed (status " << status << ")";
    // The parent returns false, so it skips the test body; its verdict is the expectation above.
    return false;
#endif
}

}  // namespace pgtest
