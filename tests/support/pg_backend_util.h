// Helpers for tests that drive the PostgreSQL back-end through its operations table
// against the live test server: a fixture that owns the back-end environment and
// connections, connect information for the test roles, and one-call runners that
// execute SQL and return rows as texts.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "drv_pgr95/backend_iface.h"
#include "drv_pgr95/conn_records.h"
#include "support/pg_test_util.h"

struct PgConnRec;

namespace pgtest {

using Cell = std::optional<std::string>;  // nullopt: NULL
using Rows = std::vector<std::vector<Cell>>;

// Connect information with owned texts.
struct Login {
    std::string user, password, database, dbOptions, options;
    int32_t readOnly = 0;
    uint32_t loginTimeout = 0;  // seconds; 0: the back-end's own
    bool wide = false;
    ConnectInfo Info() const;
};

// "-H host -P port" of the live server, and a login as the trusted superuser.
std::string HostOptions(const LiveServer &live);
Login SuperLogin(const LiveServer &live);

// Owns the back-end environment (through the operations table, as the call layer
// uses it) and every connection opened with Connect, all released at tear-down.  Sets
// the back-end's ready flag.  Each Connect hands the back-end the data-source settings
// of settings_ and initSql_ (the initial SQL file; empty: none) and keeps why it failed.
class BackendTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const BackendOps *Ops() const { return iface_.ops; }
    // Connects; returns the driver error code, *conn 0 on failure.
    int Connect(const Login &login, BeHandle *conn);
    // Connects as the superuser or fails the test.
    BeHandle ConnectSuper(const LiveServer &live);
    void Disconnect(BeHandle conn);
    PgConnRec *Rec(BeHandle conn);

    // Messages of a back-end handle (DRV_GetErrors).
    std::vector<std::string> Messages(BeHandle h);
    // Why the last Connect failed (the failure list DRV_Connect filled; empty after one
    // that succeeded).
    const std::vector<std::string> &ConnectFailure() const { return failure_; }
    // Runs sql on a new statement, fetching every row in blocks of `block`.
    // Returns the first nonzero driver error code, else 0.
    int Query(BeHandle conn, const std::string &sql, Rows *rows = nullptr, uint16_t block = 50);
    // The first cell of a one-row query, or "<error N>" / "<null>".
    std::string Value(BeHandle conn, const std::string &sql);
    // Fetches one block of at most n rows of a statement and appends its texts to *rows.
    // Returns the driver error code; *count (when given) the rows of the block.
    int FetchBlock(BeHandle stmt, uint16_t n, Rows *rows, int32_t *count = nullptr);
    // The rows of the type information for `sqlType` (DRV_DDTypeInfo) on a new statement
    // of `conn`, read in blocks of 4.  Returns the first nonzero driver error code, else 0.
    int TypeInfo(BeHandle conn, int16_t sqlType, Rows *rows);
    // Runs sql without reading rows; 0 or the error code.
    int Exec(BeHandle conn, const std::string &sql) { return Query(conn, sql); }

    BackendIface iface_{};
    BeHandle env_ = 0;
    std::vector<BeHandle> conns_;
    DataSourceSettings settings_{};  // its initSqlFile is not used: see initSql_
    std::string initSql_;
    std::vector<std::string> failure_;
};

// A BackendTest against the live server with one superuser connection, conn_, open
// before each test; the test is skipped when no server is configured.
class LiveBackendTest : public BackendTest {
protected:
    void SetUp() override;
    LiveServer live_;
    BeHandle conn_ = 0;
};

// The texts of every cell of a fetched block.
void AppendBlock(const RowBuffer &block, Rows *rows);

// For tests of running out of memory: runs the current test again in a child process
// whose allocator refuses every block above 1 MiB (the address sanitizer's allocation
// limit: the C allocation functions then give null, so the driver's allocators throw
// std::bad_alloc), and takes the child's exit status, its leak report included, as the
// verdict of this test.  Returns true in the child, which goes on with the test body;
// false in the parent.  Without the address sanitizer the test is skipped (false).
// The child must make no block above the limit with operator new (the sanitizer
// aborts there); descriptor 0 is open in it.
bool InAllocLimitedChild();

}  // namespace pgtest
