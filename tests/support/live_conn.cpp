// The call layer over the real back-end against the live server (see live_conn.h).
#include "support/live_conn.h"

#include <sqlext.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <thread>

#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/stmt_obj.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

namespace livetest {

namespace {

// Copies the live server's database, host and port, and turns the port number into text, so 5432
// becomes "5432"; every other key keeps its default.
ConnectKeys KeysFor(const pgtest::LiveServer &live, const std::string &user,
                    const std::string &password) {
    ConnectKeys k;
    k.user = user;
    k.password = password;
    k.database = live.database;
    k.host = live.host;
    k.port = std::to_string(live.port);
    return k;
}

char *Dup(const std::string &text) { return s_strdup(text.c_str()); }

// Stores the connect texts, flags and settings as the connect-string parser does
// just before it opens the connection: the user and password ("" when unset), the
// database, DBOPTIONS with " -H host", " -P port" and " -T" appended, the data-source
// name "Default", the read-only and MASE flags, the fetch size and the login timeout.
void StoreConnectKeys(ConnObj *conn, const ConnectKeys &k) {
    // Runs before any text is stored, so a connection that is opened again starts without the
    // texts of its earlier store.
    ConnFreeStrings(conn);
    conn->user = Dup(k.user);
    conn->password = Dup(k.password);
    conn->cn_dbpath = Dup(k.database);
    std::string options;
    if (!k.host.empty()) options += " -H " + k.host;
    if (!k.port.empty()) options += " -P " + k.port;
    if (k.noTransact) options += " -T";
    // DBOPTIONS is stored only when there is text to store; for example, host "db", port "5432"
    // and no DBOPTIONS give " -H db -P 5432", while DBOPTIONS "x" gives "x -H db -P 5432".
    if (!k.dbOptions.empty() || !options.empty()) conn->cn_dbopts = Dup(k.dbOptions + options);
    conn->dataSource = Dup("Default");
    // Clears these bits before read-only and MASE are applied, so an earlier open on the same
    // connection leaves none of them set.
    conn->connFlags &= static_cast<uint16_t>(~(0x01 | 0x02 | 0x08 | 0x10 | 0x80 | 0x100 | 0x200));
    if (k.readOnly) conn->connFlags |= kConnReadOnly;
    if (k.mase) conn->connFlags |= kConnMase;
    // The fetch size is fixed; no key changes it.
    conn->cn_fetchSize = 60;
    conn->loginTimeout = k.loginTimeout;
}

}  // namespace

ConnectKeys SuperKeys(const pgtest::LiveServer &live) { return KeysFor(live, live.superuser, ""); }
ConnectKeys Md5Keys(const pgtest::LiveServer &live) {
    return KeysFor(live, live.md5User, live.md5Password);
}
ConnectKeys ClearKeys(const pgtest::LiveServer &live) {
    return KeysFor(live, live.clearUser, live.clearPassword);
}

std::ostream &operator<<(std::ostream &os, const Diag &d) {
    return os << "{" << d.state << ", " << d.native << ", \"" << d.text << "\"}";
}

namespace {

// Reads records with `read` (record number, SQLSTATE, native code, message buffer, its
// size, length out) until it reports none.
template <class Read>
std::vector<Diag> Collect(Read read) {
    std::vector<Diag> out;
    // Record numbers start at 1 and at most 49 records are read; the first return other than
    // success or success-with-info ends the list.
    for (SQLSMALLINT i = 1; i < 50; ++i) {
        // Zeroed so the five-character SQLSTATE is always terminated.
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR text[2048];
        SQLSMALLINT length = 0;
        const SQLRETURN rc = read(i, state, &native, text, SQLSMALLINT{sizeof text}, &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
        out.push_back({reinterpret_cast<char *>(state), native, reinterpret_cast<char *>(text)});
    }
    return out;
}

}  // namespace

std::vector<Diag> DiagRecs(SQLSMALLINT handleType, SQLHANDLE handle) {
    return Collect([&](SQLSMALLINT i, SQLCHAR *state, SQLINTEGER *native, SQLCHAR *text,
                       SQLSMALLINT size, SQLSMALLINT *length) {
        return SQLGetDiagRec(handleType, handle, i, state, native, text, size, length);
    });
}

std::vector<Diag> ErrorRecs(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt) {
    // The record number is ignored because each SQLError call gives the next record, so the loop
    // empties the handle's list.
    return Collect([&](SQLSMALLINT, SQLCHAR *state, SQLINTEGER *native, SQLCHAR *text,
                       SQLSMALLINT size, SQLSMALLINT *length) {
        return SQLError(henv, hdbc, hstmt, state, native, text, size, length);
    });
}

void LiveConnTest::SetUp() {
    live_ = pgtest::Live();
    // The handle tables must be ready before any environment is allocated.
    ASSERT_EQ(HandlesInit(), 0);
    PgBackendSetReady(true);
    TEST_ConnSetBackendInit(nullptr);  // the real back-end
    if (odbc2_) {
        ASSERT_EQ(SQLAllocEnv(&henv_), SQL_SUCCESS);
    } else {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &henv_), SQL_SUCCESS);
    }
}

void LiveConnTest::TearDown() {
    if (henv_ != SQL_NULL_HENV) {
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, henv_), SQL_SUCCESS);
    }
    // Reset so a second TearDown, or a test that freed the environment itself, does not free it
    // again.
    henv_ = SQL_NULL_HENV;
    // Every back-end environment a connect made was released with its connection.
    EXPECT_EQ(PgEnvUsers(), 0);
}

SQLHDBC LiveConnTest::Open(const ConnectKeys &keys, char width) {
    SQLHDBC hdbc = SQL_NULL_HDBC;
    // This is an EXPECT, so a failed allocation does not stop here; OpenOn's assertion on the
    // connection object then ends the test.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, henv_, &hdbc), SQL_SUCCESS);
    OpenOn(hdbc, keys, width);
    return hdbc;
}

void LiveConnTest::OpenOn(SQLHDBC hdbc, const ConnectKeys &keys, char width) {
    ConnObj *conn = Conn(hdbc);
    ASSERT_NE(conn, nullptr);
    StoreConnectKeys(conn, keys);
    // The data source's settings the keys give (the initial SQL file's name is copied by
    // the connect).
    DataSourceSettings settings{};
    settings.noAutocommit = keys.noAutocommit ? 1 : 0;
    settings.rowCap = keys.maxRows;
    // This local string keeps the initial SQL file's name alive until ConnOpen returns, because
    // settings.initSqlFile points into it.
    std::string initSql = keys.initSql;
    if (!initSql.empty()) settings.initSqlFile = initSql.data();
    ConnOpen(conn, width, &settings);
}

SQLHDBC LiveConnTest::OpenOk(const ConnectKeys &keys, char width) {
    SQLHDBC hdbc = Open(keys, width);
    ConnObj *conn = Conn(hdbc);
    // This is an EXPECT, so the handle is returned even when the connect failed and the test can
    // still free it.
    EXPECT_TRUE(conn != nullptr && conn->state == kConnConnected)
        << "connect as " << keys.user << " failed: "
        << ::testing::PrintToString(DiagRecs(SQL_HANDLE_DBC, hdbc));
    return hdbc;
}

ConnObj *LiveConnTest::Conn(SQLHDBC hdbc) { return ConnFromHandle(hdbc); }
StmtObj *LiveConnTest::Stmt(SQLHSTMT hstmt) { return StmtFromHandle(hstmt); }

int LiveConnTest::Query(SQLHDBC hdbc, const std::string &sql, pgtest::Rows *rows) {
    ConnObj *conn = Conn(hdbc);
    if (conn == nullptr || conn->state != kConnConnected) return kErrNotConnected;
    const BackendOps *ops = conn->backendIface.ops;
    BeHandle st = 0;
    int rc = ops->DRV_AllocStmt(conn->backendConn, &st);
    if (rc != 0) return rc;
    rc = ops->DRV_ExecDirect(st, sql.c_str(), nullptr, 0, nullptr);
    // got starts at 1 so the first fetch always runs; the loop stops after an error or a block of
    // zero rows, and with no rows wanted nothing is fetched.
    for (int32_t got = 1; rc == 0 && rows != nullptr && got > 0;) {
        RowBuffer block{};
        rc = ops->DRV_Fetch(st, 50, &block);
        got = block.row_count;
        if (rc == 0) pgtest::AppendBlock(block, rows);
        RowBufferClear(&block);
    }
    // The back-end statement is freed on every path after allocation; the code returned is that of
    // the last step that ran.
    ops->DRV_FreeStmt(st);
    return rc;
}

std::string LiveConnTest::Value(SQLHDBC hdbc, const std::string &sql) {
    pgtest::Rows rows;
    const int rc = Query(hdbc, sql, &rows);
    // For example, an error code of 5 gives "<error 5>", which the caller can tell apart from any
    // real cell.
    if (rc != 0) return "<error " + std::to_string(rc) + ">";
    if (rows.empty() || rows[0].empty()) return "<no row>";
    return rows[0][0] ? *rows[0][0] : "<null>";
}

int LiveConnTest::ExecOnStmt(SQLHSTMT hstmt, const std::string &sql) {
    StmtObj *stmt = Stmt(hstmt);
    if (stmt == nullptr) return kErrArgumentValue;
    // A call starts with the statement's diagnostics cleared.
    ErrorListFree(&stmt->errorList);
    CallSetError(stmt, 0);
    return ExecOnStmtObj(stmt, sql.c_str());
}

int LiveConnTest::ExecOnStmtObj(StmtObj *stmt, const char *sql) {
    // Parameters are not passed: a null list with a count of 0.
    const int rc = stmt->backend->ops->DRV_ExecDirect(stmt->backendStmt, sql, nullptr, 0, nullptr);
    if (rc != 0) {
        CallSetError(stmt, rc);
        StmtGetErrors(stmt);
        return rc;
    }
    stmt->state = kStmtActive;
    stmt->flags |= kStmtHasResult;
    return 0;
}

int LiveConnTest::PrepareOnStmt(SQLHSTMT hstmt, const std::string &sql) {
    StmtObj *st = Stmt(hstmt);
    if (st == nullptr) return kErrArgumentValue;
    const BackendOps *ops = st->backend->ops;
    int rc = ops->DRV_Prepare(st->backendStmt, sql.c_str());
    uint16_t n = 0;
    ColumnDesc *descs = nullptr;
    // Parameters are described only after a successful prepare; on any failure the statement's
    // fields are left as they were.
    if (rc == 0) rc = ops->DRV_DescribeParams(st->backendStmt, &n, &descs);
    if (rc != 0) return rc;
    st->paramDescCount = n;
    st->paramDescs = descs;
    st->flags |= kStmtPrepared;
    st->state = kStmtActive;
    return 0;
}

int32_t LiveConnTest::ServerPid(SQLHDBC hdbc) {
    ConnObj *conn = Conn(hdbc);
    PgConnRec *rec = conn != nullptr ? PgConnFind(conn->backendConn) : nullptr;
    // Returns 0 when the handle has no connection object or the back-end has no record for it.
    return rec != nullptr ? rec->session.backendPid : 0;
}

bool LiveConnTest::SessionEnds(SQLHDBC observer, int32_t pid) {
    const std::string sql =
        "select count(*) from pg_stat_activity where pid = " + std::to_string(pid);
    // Polls 100 times, 50 ms apart, for five seconds in all; an error text from Value never equals
    // "0", so failed queries keep the wait going.
    for (int i = 0; i < 100; ++i) {
        if (Value(observer, sql) == "0") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string LiveConnTest::TableName(const char *stem) const {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("qv_") + stem + "_" + std::to_string(getpid()) + "_";
    for (const char *p = info->name(); *p; ++p)
        name += (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p - 'A' + 'a') : *p;
    // PostgreSQL keeps at most 63 bytes of an identifier, so the name is cut to that length.
    return name.substr(0, 63);
}

}  // namespace livetest
