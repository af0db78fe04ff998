// Handles for unit tests that go through the exported functions: an ODBC 3
// environment and a connection opened on the fake back-end (tests/support/
// fake_backend.h), allocated with SQLAllocHandle and freed with SQLFreeHandle.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>

#include <string>

struct ConnObj;
struct DescObj;
struct EnvObj;
struct StmtObj;

class ConnectedHandles {
public:
    // Makes the dispatcher ready, resets the fake, allocates and opens.  Check ok()
    // (gtest assertions cannot run in a constructor).
    ConnectedHandles();
    // Frees the environment with everything still in it.
    ~ConnectedHandles();
    ConnectedHandles(const ConnectedHandles &) = delete;
    ConnectedHandles &operator=(const ConnectedHandles &) = delete;

    bool ok() const { return conn() != nullptr && opened_; }
    SQLHENV henv = SQL_NULL_HENV;
    SQLHDBC hdbc = SQL_NULL_HDBC;

    EnvObj *env() const;
    ConnObj *conn() const;

    // Opens another connection of the environment on the fake; null on failure.
    SQLHDBC Connect();

    // A new statement or application descriptor of `dbc` (hdbc when null); null on
    // failure.
    SQLHSTMT NewStmt(SQLHDBC dbc = SQL_NULL_HDBC);
    SQLHDESC NewDesc(SQLHDBC dbc = SQL_NULL_HDBC);

private:
    bool opened_ = false;
};

// The live object behind an application handle, or null.
StmtObj *StmtOf(SQLHANDLE h);
DescObj *DescOf(SQLHANDLE h);
ConnObj *ConnOf(SQLHANDLE h);
EnvObj *EnvOf(SQLHANDLE h);

// The SQLSTATE of the first diagnostic record of a handle ("" when there is none).
std::string FirstState(SQLSMALLINT handleType, SQLHANDLE handle);

// A fixture with connected handles and one statement on the connection.
class ConnectedStmtTest : public ::testing::Test {
protected:
    void SetUp() override;

    ConnectedHandles h_;
    SQLHSTMT hstmt_ = SQL_NULL_HSTMT;
    StmtObj *stmt_ = nullptr;
};
