// Handles for unit tests that go through the exported functions.
#include "support/connected_handles.h"

#include <sqlext.h>

#include <mutex>

#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/conn_obj.h"
#include "support/fake_backend.h"

StmtObj *StmtOf(SQLHANDLE h) { return StmtFromHandle(h); }
DescObj *DescOf(SQLHANDLE h) { return DescFromHandle(h); }
ConnObj *ConnOf(SQLHANDLE h) { return ConnFromHandle(h); }
EnvObj *EnvOf(SQLHANDLE h) { return EnvFromHandle(h); }

ConnectedHandles::ConnectedHandles() {
    // Each failed step returns early and leaves opened_ false, which ok() reports. The fake is
    // reset and installed before any allocation so the connection opens on it.
    if (HandlesInit() != 0) return;
    FakeBackendReset();
    TEST_ConnSetBackendInit(FakeBackendInit);
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &henv) != SQL_SUCCESS) return;
    hdbc = Connect();
    opened_ = hdbc != SQL_NULL_HDBC;
}

ConnectedHandles::~ConnectedHandles() {
    // The back-end hook is cleared even when no environment was allocated.
    if (henv != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, henv);
    TEST_ConnSetBackendInit(nullptr);
}

EnvObj *ConnectedHandles::env() const { return EnvFromHandle(henv); }
ConnObj *ConnectedHandles::conn() const { return ConnFromHandle(hdbc); }

SQLHDBC ConnectedHandles::Connect() {
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (SQLAllocHandle(SQL_HANDLE_DBC, henv, &dbc) != SQL_SUCCESS) return SQL_NULL_HDBC;
    ConnObj *conn = ConnFromHandle(dbc);
    // The result of ConnOpen is not checked; only the connection's state decides, and a connection
    // that did not reach kConnConnected stays allocated in the environment.
    ConnOpen(conn, 'A');
    return conn->state == kConnConnected ? dbc : SQL_NULL_HDBC;
}

SQLHSTMT ConnectedHandles::NewStmt(SQLHDBC dbc) {
    SQLHSTMT out = SQL_NULL_HSTMT;
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc != SQL_NULL_HDBC ? dbc : hdbc, &out) != SQL_SUCCESS)
        return SQL_NULL_HSTMT;
    return out;
}

SQLHDESC ConnectedHandles::NewDesc(SQLHDBC dbc) {
    SQLHDESC out = SQL_NULL_HDESC;
    if (SQLAllocHandle(SQL_HANDLE_DESC, dbc != SQL_NULL_HDBC ? dbc : hdbc, &out) != SQL_SUCCESS)
        return SQL_NULL_HDESC;
    return out;
}

std::string FirstState(SQLSMALLINT handleType, SQLHANDLE handle) {
    // Five SQLSTATE characters plus a terminator, zero-filled so the string is terminated even if
    // nothing is written.
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[512];
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLGetDiagRec(handleType, handle, 1, state, &native, text, sizeof text, &length);
    // Any other result, including SQL_NO_DATA when there is no record, gives the empty string.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return "";
    return reinterpret_cast<const char *>(state);
}

void ConnectedStmtTest::SetUp() {
    // Stops the test before a statement is requested when the constructor could not connect.
    ASSERT_TRUE(h_.ok());
    hstmt_ = h_.NewStmt();
    ASSERT_NE(hstmt_, nullptr);
    stmt_ = StmtOf(hstmt_);
}
