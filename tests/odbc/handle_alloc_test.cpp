// Handle allocation and release through the exported functions: every handle kind in
// its ODBC 3 and ODBC 2 forms, the errors of allocation (null output, unconnected
// parent, full table), the release rules (implicit descriptors, busy connections) and
// the options of SQLFreeStmt.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "dtc/dtc_dispenser.h"
#include "odbc/descriptors/desc_write.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/conn_turn.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/stmt_services.h"
#include "support/connected_handles.h"
#include "support/fake_backend.h"
#include "util/error_code.h"

namespace {

// A handle value that an allocation never hands out, to see that it is overwritten.
const SQLHANDLE kPoison = reinterpret_cast<SQLHANDLE>(uintptr_t{0x5A5A5A5A5A5A5A5A});

class HandleAllocTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h_.ok()); }
    ConnectedHandles h_;
};

// 1. Every kind can be made and released, and its handle is the table's 32-bit value
//    widened (high half of the pointer zero), naming the kind in bits 16 to 31.
TEST_F(HandleAllocTest, EveryKindThroughSqlAllocHandle) {
    SQLHANDLE stmt = kPoison, desc = kPoison;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h_.hdbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, h_.hdbc, &desc), SQL_SUCCESS);
    const struct {
        SQLHANDLE handle;
        uintptr_t kind;
    } kCases[] = {{h_.henv, 1}, {h_.hdbc, 2}, {stmt, 3}, {desc, 4}};
    for (const auto &c : kCases) {
        const auto value = reinterpret_cast<uintptr_t>(c.handle);
        EXPECT_EQ(value >> 32, 0u);
        EXPECT_EQ(value >> 16, c.kind);
    }
    StmtObj *s = StmtOf(stmt);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->handle, reinterpret_cast<uintptr_t>(stmt));
    EXPECT_EQ(DescOf(desc)->allocType, kDescAllocUser);
    EXPECT_EQ(DescOf(desc)->ownerConn, h_.conn());

    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(StmtOf(stmt), nullptr);
    EXPECT_EQ(DescOf(desc), nullptr);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_INVALID_HANDLE);
}

TEST_F(HandleAllocTest, Odbc2Forms) {
    SQLHENV env = kPoison;
    ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
    EXPECT_EQ(EnvOf(env)->odbcVersion, static_cast<uint32_t>(SQL_OV_ODBC2));
    EXPECT_EQ(EnvOf(h_.henv)->odbcVersion, static_cast<uint32_t>(SQL_OV_ODBC3));

    SQLHDBC dbc = kPoison;
    ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
    EXPECT_EQ(ConnOf(dbc)->env, EnvOf(env));
    // An ODBC 2 environment reports the ODBC 2 SQLSTATEs.
    EXPECT_EQ(SQLAllocConnect(env, nullptr), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_ENV, env), "S1009");
    SQLHSTMT stmt = kPoison;
    EXPECT_EQ(SQLAllocStmt(dbc, &stmt), SQL_ERROR);
    EXPECT_EQ(stmt, nullptr);
    EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), "08003");
    EXPECT_EQ(SQLAllocStmt(h_.hdbc, &stmt), SQL_SUCCESS);
    EXPECT_NE(StmtOf(stmt), nullptr);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(StmtOf(stmt), nullptr);

    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(ConnOf(dbc), nullptr);
    EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
    EXPECT_EQ(EnvOf(env), nullptr);
}

// 2. A null output pointer is refused with S1009 on the parent (nothing written
//    anywhere); for an environment, which has no parent, with SQL_ERROR alone.
TEST_F(HandleAllocTest, NullOutputPointer) {
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLAllocEnv(nullptr), SQL_ERROR);
    const struct {
        SQLSMALLINT type;
        SQLHANDLE parent;
        bool onEnv;
    } kCases[] = {{SQL_HANDLE_DBC, h_.henv, true},
                  {SQL_HANDLE_STMT, h_.hdbc, false},
                  {SQL_HANDLE_DESC, h_.hdbc, false}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(SQLAllocHandle(c.type, c.parent, nullptr), SQL_ERROR);
        const uint32_t code = c.onEnv ? h_.env()->errorCode : h_.conn()->errorCode;
        EXPECT_EQ(code, static_cast<uint32_t>(kErrArgumentValue));
        EXPECT_EQ(c.onEnv ? FirstState(SQL_HANDLE_ENV, h_.henv) : FirstState(SQL_HANDLE_DBC, h_.hdbc),
                  "HY009");
    }
    EXPECT_EQ(SQLAllocConnect(h_.henv, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLAllocStmt(h_.hdbc, nullptr), SQL_ERROR);
    EXPECT_EQ(h_.conn()->firstStmt, nullptr);
}

TEST_F(HandleAllocTest, UnknownHandleTypes) {
    SQLHANDLE out = kPoison;
    EXPECT_EQ(SQLAllocHandle(5, h_.hdbc, &out), SQL_INVALID_HANDLE);
    EXPECT_EQ(out, kPoison);
    EXPECT_EQ(SQLFreeHandle(5, h_.hdbc), SQL_INVALID_HANDLE);
}

// 3. Statements and descriptors need a connected connection: 08003, with 0 written.
TEST_F(HandleAllocTest, ChildrenOfAnUnconnectedConnection) {
    SQLHDBC idle = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, h_.henv, &idle), SQL_SUCCESS);
    for (SQLSMALLINT type : {SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
        SQLHANDLE out = kPoison;
        EXPECT_EQ(SQLAllocHandle(type, idle, &out), SQL_ERROR);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(ConnOf(idle)->errorCode, static_cast<uint32_t>(kErrNotConnected));
        EXPECT_EQ(FirstState(SQL_HANDLE_DBC, idle), "08003");
    }
    SQLHSTMT out = kPoison;
    EXPECT_EQ(SQLAllocStmt(idle, &out), SQL_ERROR);
    EXPECT_EQ(out, nullptr);
    // Freeing an allocated but unconnected connection needs no back-end call.
    Fake().calls.clear();
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, idle), SQL_SUCCESS);
    EXPECT_TRUE(Fake().calls.empty());
}

// 4. Input handles are 32-bit values: one with bits above 31 set is not a handle.
TEST_F(HandleAllocTest, InputHandleAbove32Bits) {
    const auto wide = reinterpret_cast<SQLHANDLE>(reinterpret_cast<uintptr_t>(h_.hdbc) |
                                                  (uintptr_t{1} << 40));
    SQLHANDLE out = kPoison;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, wide, &out), SQL_INVALID_HANDLE);
    EXPECT_EQ(out, kPoison);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, wide), SQL_INVALID_HANDLE);
    EXPECT_NE(ConnOf(h_.hdbc), nullptr);
}

// 5. A back-end that cannot make a statement: its code on the connection, nothing
//    left behind (no statement, no descriptor handles).
TEST_F(HandleAllocTest, BackendStatementRefused) {
    Fake().allocStmtResult = kErrMemory;
    SQLHSTMT out = kPoison;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h_.hdbc, &out), SQL_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(h_.conn()->errorCode, static_cast<uint32_t>(kErrMemory));
    EXPECT_EQ(h_.conn()->firstStmt, nullptr);
}

// 6. A full table: S1014 on the parent, the half-made object released again (for a
//    statement with its back-end statement and implicit descriptors).
std::vector<Handle> FillTable(HandleTable *table) {
    static int dummy = 0;
    std::vector<Handle> fillers;
    for (;;) {
        Handle h = 0;
        if (HandleTableAdd(table, &h, &dummy) != 0) break;
        fillers.push_back(h);
    }
    return fillers;
}

TEST_F(HandleAllocTest, FullStatementTable) {
    const std::vector<Handle> fillers = FillTable(&StmtHandles);
    SQLHSTMT out = kPoison;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h_.hdbc, &out), SQL_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(h_.conn()->errorCode, static_cast<uint32_t>(kErrHandleLimit));
    EXPECT_EQ(FirstState(SQL_HANDLE_DBC, h_.hdbc), "HY014");
    EXPECT_EQ(h_.conn()->firstStmt, nullptr);
    EXPECT_TRUE(Fake().liveStmts.empty());
    for (Handle h : fillers) HandleTableRemove(&StmtHandles, h);
}

TEST_F(HandleAllocTest, FullConnectionTable) {
    const std::vector<Handle> fillers = FillTable(&ConnHandles);
    SQLHDBC out = kPoison;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, h_.henv, &out), SQL_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(h_.env()->errorCode, static_cast<uint32_t>(kErrHandleLimit));
    EXPECT_EQ(h_.env()->firstConn, h_.conn());
    EXPECT_EQ(h_.conn()->next, nullptr);
    for (Handle h : fillers) HandleTableRemove(&ConnHandles, h);
}

// 7. Implicit descriptors cannot be freed (S1017) and the statement goes on with
//    them; application descriptors can.
TEST_F(HandleAllocTest, FreeingDescriptors) {
    SQLHSTMT stmt = h_.NewStmt();
    ASSERT_NE(stmt, nullptr);
    StmtObj *s = StmtOf(stmt);
    for (DescObj *implicit : {s->implicitArd, s->implicitApd, s->ird, s->ipd}) {
        const SQLHANDLE hdesc = HandleToApp(static_cast<Handle>(implicit->handle));
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, hdesc), SQL_ERROR);
        EXPECT_EQ(implicit->errorCode, static_cast<uint32_t>(kErrImplicitDesc));
        EXPECT_EQ(FirstState(SQL_HANDLE_DESC, hdesc), "HY017");
        EXPECT_EQ(DescOf(hdesc), implicit);
    }
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);

    SQLHDESC user = h_.NewDesc();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, user), SQL_SUCCESS);
    EXPECT_EQ(DescOf(user), nullptr);
}

// 8. A statement's implicit descriptors go with it; a freed slot is reused by the
//    next statement, which then has the same handle value.
TEST_F(HandleAllocTest, FreeingAStatementFreesItsDescriptors) {
    SQLHSTMT stmt = h_.NewStmt();
    ASSERT_NE(stmt, nullptr);
    StmtObj *s = StmtOf(stmt);
    const Handle descs[] = {static_cast<Handle>(s->implicitArd->handle),
                            static_cast<Handle>(s->implicitApd->handle),
                            static_cast<Handle>(s->ird->handle), static_cast<Handle>(s->ipd->handle)};
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    for (Handle d : descs) EXPECT_EQ(DescOf(HandleToApp(d)), nullptr);
    EXPECT_TRUE(Fake().liveStmts.empty());
    SQLHSTMT again = h_.NewStmt();
    EXPECT_EQ(again, stmt);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, again), SQL_SUCCESS);
}

// 9. SQLFreeStmt: CLOSE drops the result only; UNBIND the column bindings; RESET_PARAMS
//    the parameters; DROP the statement; any other option S1092.
TEST_F(HandleAllocTest, FreeStmtOptions) {
    SQLHSTMT stmt = h_.NewStmt();
    ASSERT_NE(stmt, nullptr);
    StmtObj *s = StmtOf(stmt);
    SQLINTEGER value = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(StmtBindCol(s, 1, SQL_C_SLONG, &value, 4, &ind), 0);
    ParamRec rec{};
    rec.number = 1;
    rec.cType = SQL_C_SLONG;
    rec.sqlType = SQL_INTEGER;
    ASSERT_EQ(StmtSetParamRec(s, &rec), SQL_SUCCESS);
    s->state = kStmtActive;
    s->flags |= kStmtHasResult;

    Fake().calls.clear();
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(s->state, kStmtIdle);
    EXPECT_EQ(s->flags & kStmtHasResult, 0);
    EXPECT_EQ(std::count(Fake().calls.begin(), Fake().calls.end(), "CloseCursor"), 1);
    EXPECT_NE(s->bindings, nullptr);
    EXPECT_NE(StmtGetParamRec(1, s), nullptr);

    EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(s->bindings, nullptr);
    EXPECT_EQ(s->ard->count, 0);
    EXPECT_EQ(DescRecCount(s->ard), 0);
    EXPECT_NE(StmtGetParamRec(1, s), nullptr);

    EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(StmtGetParamRec(1, s), nullptr);
    EXPECT_EQ(s->paramRecCount, 0);

    EXPECT_EQ(SQLFreeStmt(stmt, 4), SQL_ERROR);
    EXPECT_EQ(s->errorCode, kErrOptionType);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY092");

    EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_INVALID_HANDLE);
}

// 10. Freeing an environment frees its connections with their statements and
//     descriptors; freeing a connection closes it first.
TEST_F(HandleAllocTest, ReleaseRunsDownTheTree) {
    SQLHDBC second = h_.Connect();
    ASSERT_NE(second, nullptr);
    SQLHSTMT stmts[] = {h_.NewStmt(), h_.NewStmt(second)};
    SQLHDESC descs[] = {h_.NewDesc(), h_.NewDesc(second)};
    Fake().calls.clear();
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, second), SQL_SUCCESS);
    EXPECT_EQ(ConnOf(second), nullptr);
    EXPECT_EQ(StmtOf(stmts[1]), nullptr);
    EXPECT_EQ(DescOf(descs[1]), nullptr);
    EXPECT_NE(std::find(Fake().calls.begin(), Fake().calls.end(), "Disconnect"),
              Fake().calls.end());
    EXPECT_NE(StmtOf(stmts[0]), nullptr);

    SQLHENV henv = h_.henv;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, henv), SQL_SUCCESS);
    h_.henv = SQL_NULL_HENV;
    EXPECT_EQ(EnvOf(henv), nullptr);
    EXPECT_EQ(ConnOf(h_.hdbc), nullptr);
    EXPECT_EQ(StmtOf(stmts[0]), nullptr);
    EXPECT_EQ(DescOf(descs[0]), nullptr);
    EXPECT_TRUE(Fake().liveStmts.empty());
}

// 11. A failed disconnect keeps the connection, connected, with the back-end's error.
TEST_F(HandleAllocTest, FailedCloseKeepsTheConnection) {
    Fake().disconnectResult = kErrCommLink;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, h_.hdbc), SQL_ERROR);
    ASSERT_NE(h_.conn(), nullptr);
    EXPECT_EQ(h_.conn()->state, kConnConnected);
    EXPECT_EQ(h_.conn()->errorCode, static_cast<uint32_t>(kErrCommLink));
    Fake().disconnectResult = 0;
}

// 12. Freeing an environment goes on past a connection whose close fails; that
//     connection's descriptors go with it.
TEST_F(HandleAllocTest, EnvironmentReleasePastAFailedClose) {
    SQLHDESC desc = h_.NewDesc();
    SQLHSTMT stmt = h_.NewStmt();
    ASSERT_NE(desc, nullptr);
    Fake().disconnectResult = kErrCommLink;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, h_.henv), SQL_SUCCESS);
    EXPECT_EQ(EnvOf(h_.henv), nullptr);
    h_.henv = SQL_NULL_HENV;
    EXPECT_EQ(ConnOf(h_.hdbc), nullptr);
    EXPECT_EQ(StmtOf(stmt), nullptr);
    EXPECT_EQ(DescOf(desc), nullptr);
    Fake().disconnectResult = 0;
}

// 12a. A connection freed with its environment although its close failed leaves
//      nothing of its back-end behind: the back-end environment is released, and a
//      session that a distributed transaction still held is disconnected.
TEST(HandleRelease, EnvironmentReleaseLeavesNoBackendBehind) {
    const struct {
        const char *name;
        int disconnectResult;
        bool dispenser;
        int sessionsLeft;  // a refused disconnect keeps the back-end's session
    } kCases[] = {
        {"disconnect refused", kErrCommLink, false, 1},
        {"transaction holds the connection", 0, true, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        ConnectedHandles h;
        ASSERT_TRUE(h.ok());
        ASSERT_NE(h.NewStmt(), nullptr);
        void *sink = nullptr;  // the transaction manager's hold on the dispenser
        if (c.dispenser) {
            ConnObj *conn = h.conn();
            DtcDispenser *dispenser =
                DtcDispenserCreate(nullptr, conn->backendServer, conn->backendConn,
                                   &conn->backendIface, &conn->ConnXaLock, &conn->ConnCallLock,
                                   "DSN=x;UID=;PWD=;");
            ASSERT_NE(dispenser, nullptr);
            ASSERT_EQ(dispenser->QueryInterface(IID_ITransactionResourceAsync, &sink), S_OK);
            conn->dtcDispenser = dispenser;
        }
        Fake().disconnectResult = c.disconnectResult;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, h.henv), SQL_SUCCESS);
        h.henv = SQL_NULL_HENV;
        Fake().disconnectResult = 0;
        EXPECT_EQ(Fake().liveEnvs, 0);
        EXPECT_EQ(Fake().liveSessions, c.sessionsLeft);
        EXPECT_TRUE(Fake().liveStmts.empty());
        if (sink != nullptr) {
            EXPECT_EQ(static_cast<ITransactionResourceAsync *>(sink)->Release(), 0u);
        }
    }
}

// 13. An environment whose connection is inside a call, or has one waiting for its
// turn, is not freed (S1010).
TEST_F(HandleAllocTest, FreeingABusyEnvironment) {
    SQLHSTMT stmt = h_.NewStmt();
    ConnObj *conn = h_.conn();
    {
        std::scoped_lock lock(HandlesLock);
        ASSERT_TRUE(ConnTryCall(conn));  // a call has the connection's turn
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, h_.henv), SQL_ERROR);
    EXPECT_EQ(h_.env()->errorCode, static_cast<uint32_t>(kErrSequence));
    EXPECT_EQ(FirstState(SQL_HANDLE_ENV, h_.henv), "HY010");
    EXPECT_NE(StmtOf(stmt), nullptr);
    EXPECT_EQ(SQLFreeEnv(h_.henv), SQL_ERROR);
    ConnEndCall(conn, false);
}

}  // namespace
