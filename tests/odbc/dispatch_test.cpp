// The dispatcher: handle checks, diagnostics clearing, argument types, exceptions,
// the thread-safe flag and SERIAL, freed connections, and every entry point reaching
// its handler.
#include "odbc/dispatch/dispatch.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "drv_pgr95/backend_iface.h"
#include "odbc/dispatch/call_desc.h"
#include "odbc/handles/stmt_obj.h"
#include "platform/trace.h"
#include "support/call_objects.h"
#include "support/fake_backend.h"
#include "support/test_files.h"
#include "support/watchdog.h"
#include "util/error_code.h"

namespace {

// Some calls here run on a second thread while the first holds or has left the
// connection: a call that waits for ever is named by the watchdog.
class DispatchTest : public CallObjectsTest {
protected:
    TestWatchdog watchdog_;
};

// Runs `call` with the fake back-end behind the statement, for handlers that reach
// the back-end before they can fail.
template <class F>
SQLRETURN WithFakeBackend(StmtObj *stmt, F call) {
    FakeBackendReset();
    BackendIface iface{};
    FakeBackendInit(&iface);
    stmt->backend = &iface;
    const SQLRETURN rc = call();
    stmt->backend = nullptr;
    return rc;
}

SQLHANDLE Widen(SQLHANDLE h) {
    return reinterpret_cast<SQLHANDLE>(reinterpret_cast<uintptr_t>(h) | (uintptr_t{1} << 32));
}

// 1. Unknown, foreign, freed and oversized handles never reach a handler.
TEST_F(DispatchTest, InvalidHandles) {
    SQLSMALLINT count = 0;
    SQLINTEGER value = 0;
    const struct {
        const char *what;
        std::function<SQLRETURN()> call;
    } kCases[] = {
        {"null statement", [] { return SQLFetch(nullptr); }},
        {"unissued value", [] { return SQLFetch(reinterpret_cast<SQLHSTMT>(0x30063)); }},
        {"connection for statement", [&] { return SQLFetch(o().hdbc); }},
        {"statement for connection", [&] { return SQLDisconnect(o().hstmt); }},
        {"descriptor for statement", [&] { return SQLNumResultCols(o().hard, &count); }},
        {"environment for connection", [&] { return SQLGetInfo(o().henv, 1, nullptr, 0, nullptr); }},
        {"connection for environment", [&] { return SQLFreeEnv(o().hdbc); }},
        {"statement for descriptor",
         [&] { return SQLGetDescField(o().hstmt, 0, SQL_DESC_COUNT, &value, 0, nullptr); }},
        {"above 32 bits", [&] { return SQLFetch(Widen(o().hstmt)); }},
        {"handle type 5", [&] { return SQLAllocHandle(5, o().hdbc, nullptr); }},
        {"free type 0", [&] { return SQLFreeHandle(0, o().hstmt); }},
        {"diag type 9", [&] { return SQLGetDiagRec(9, o().hstmt, 1, nullptr, nullptr, nullptr, 0, nullptr); }},
        {"error without handles", [] { return SQLError(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr); }},
        {"end tran null env", [] { return SQLEndTran(SQL_HANDLE_ENV, nullptr, SQL_COMMIT); }},
        {"end tran stmt as dbc", [&] { return SQLEndTran(SQL_HANDLE_DBC, o().hstmt, SQL_COMMIT); }},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), SQL_INVALID_HANDLE);
    }
    EXPECT_EQ(o().stmt->errorCode, 0);
    EXPECT_EQ(o().conn->errorCode, 0u);
}

TEST_F(DispatchTest, FreedObjectIsInvalid) {
    o().stmt->magic = kFreedMagic;
    EXPECT_EQ(SQLFetch(o().hstmt), SQL_INVALID_HANDLE);
    o().stmt->magic = kStmtMagic;
    EXPECT_EQ(SQLFetch(o().hstmt), SQL_ERROR);
    EXPECT_EQ(o().stmt->errorCode, kErrSequence);  // no result to fetch from
}

// 2. Every entry point hands its call to its own handler with arguments of the types
// that handler takes: each call gets its handler's answer on the object named by the
// handle.  A mismatch would be refused as an internal error and leave the code
// untouched.  The handlers themselves are tested with their modules.
TEST_F(DispatchTest, EveryEntryReachesItsHandler) {
    TempDir dir;
    TraceOpenNamed(kTraceOdbc, dir.File("all.log"));
    SQLWCHAR w[] = {'x', 0};
    SQLCHAR a[] = "x";
    SQLWCHAR wout[16];
    SQLCHAR aout[16];
    SQLSMALLINT s = 0;
    SQLINTEGER i = 0;
    SQLLEN len = 0;
    SQLULEN ulen = 0;
    SQLUSMALLINT us = 0;
    SQLPOINTER p = nullptr;
    enum Target { kEnv, kDbc, kStmt, kDesc };
    const struct {
        const char *name;
        Target target;
        std::function<SQLRETURN()> call;
        // What the handler answers for these arguments on these objects.
        int expectedCode = kErrNotSupported;
        SQLRETURN expectedRc = SQL_ERROR;
    } kEntries[] = {
        {"SQLSetConnectOption", kDbc, [&] { return SQLSetConnectOption(o().hdbc, 9999, 1); }, kErrOptionType},
        {"SQLSetConnectOptionW", kDbc, [&] { return SQLSetConnectOptionW(o().hdbc, 9999, 1); }, kErrOptionType},
        {"SQLGetConnectOption", kDbc, [&] { return SQLGetConnectOption(o().hdbc, 9999, &i); }, kErrOptionType},
        {"SQLGetConnectOptionW", kDbc, [&] { return SQLGetConnectOptionW(o().hdbc, 9999, &i); }, kErrOptionType},
        {"SQLSetConnectAttr", kDbc, [&] { return SQLSetConnectAttr(o().hdbc, SQL_ATTR_AUTO_IPD, p, 0); }},
        {"SQLSetConnectAttrW", kDbc, [&] { return SQLSetConnectAttrW(o().hdbc, SQL_ATTR_AUTO_IPD, p, 0); }},
        {"SQLGetConnectAttr", kDbc, [&] { return SQLGetConnectAttr(o().hdbc, 9999, &i, 4, &i); }, kErrOptionType},
        {"SQLGetConnectAttrW", kDbc, [&] { return SQLGetConnectAttrW(o().hdbc, 9999, &i, 4, &i); }, kErrOptionType},
        {"SQLGetInfo", kDbc, [&] { return SQLGetInfo(o().hdbc, SQL_DRIVER_NAME, aout, 16, &s); }, kErrNotConnected},
        {"SQLGetInfoW", kDbc, [&] { return SQLGetInfoW(o().hdbc, SQL_DRIVER_NAME, wout, 32, &s); }, kErrNotConnected},
        {"SQLGetFunctions", kDbc, [&] { return SQLGetFunctions(o().hdbc, SQL_API_SQLFETCH, &us); }, kErrNone, SQL_SUCCESS},
        {"SQLExtendedFetch", kStmt, [&] { return SQLExtendedFetch(o().hstmt, SQL_FETCH_NEXT, 0, &ulen, &us); }, kErrCursorState},
        {"SQLCloseCursor", kStmt, [&] { return SQLCloseCursor(o().hstmt); }, kErrCursorState},
        {"SQLCancel", kStmt, [&] { return SQLCancel(o().hstmt); }, kErrCancelClosed, SQL_SUCCESS_WITH_INFO},
        {"SQLSetPos", kStmt, [&] { return SQLSetPos(o().hstmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE); }},
        {"SQLBulkOperations", kStmt, [&] { return SQLBulkOperations(o().hstmt, SQL_ADD); }, kErrBulkNotSupported},
        {"SQLGetCursorName", kStmt, [&] { return SQLGetCursorName(o().hstmt, aout, -1, &s); }, kErrBufferLength},
        {"SQLGetCursorNameW", kStmt, [&] { return SQLGetCursorNameW(o().hstmt, wout, -1, &s); }, kErrBufferLength},
        {"SQLSetCursorName", kStmt, [&] { return SQLSetCursorName(o().hstmt, a, -5); }, kErrBufferLength},
        {"SQLSetCursorNameW", kStmt, [&] { return SQLSetCursorNameW(o().hstmt, w, -5); }, kErrBufferLength},
        {"SQLColAttribute", kStmt, [&] { return SQLColAttribute(o().hstmt, 1, SQL_DESC_NAME, aout, 16, &s, &len); }, kErrSequence},
        {"SQLColAttributeW", kStmt, [&] { return SQLColAttributeW(o().hstmt, 1, SQL_DESC_NAME, wout, 32, &s, &len); }, kErrSequence},
        {"SQLSetStmtOption", kStmt, [&] { return SQLSetStmtOption(o().hstmt, SQL_MAX_ROWS, 5); }},
        {"SQLGetStmtOption", kStmt, [&] { return SQLGetStmtOption(o().hstmt, SQL_MAX_ROWS, &ulen); }, kErrOptionType},
        {"SQLSetStmtAttr", kStmt, [&] { return SQLSetStmtAttr(o().hstmt, SQL_ATTR_MAX_ROWS, p, 0); }},
        {"SQLSetStmtAttrW", kStmt, [&] { return SQLSetStmtAttrW(o().hstmt, SQL_ATTR_MAX_ROWS, p, 0); }},
        {"SQLGetStmtAttr", kStmt, [&] { return SQLGetStmtAttr(o().hstmt, SQL_ATTR_MAX_ROWS, &ulen, 8, &i); }, kErrOptionType},
        {"SQLGetStmtAttrW", kStmt, [&] { return SQLGetStmtAttrW(o().hstmt, SQL_ATTR_MAX_ROWS, &ulen, 8, &i); }, kErrOptionType},
        {"SQLGetDescField", kDesc, [&] { return SQLGetDescField(o().huserDesc, 0, 9999, &s, 2, &i); }, kErrDescriptorType},
        {"SQLGetDescFieldW", kDesc, [&] { return SQLGetDescFieldW(o().huserDesc, 0, 9999, &s, 2, &i); }, kErrDescriptorType},
        {"SQLSetDescField", kDesc, [&] { return SQLSetDescField(o().huserDesc, 0, 9999, p, 0); }, kErrDescriptorType},
        {"SQLSetDescFieldW", kDesc, [&] { return SQLSetDescFieldW(o().huserDesc, 0, 9999, p, 0); }, kErrDescriptorType},
        {"SQLGetDescRec", kDesc, [&] { return SQLGetDescRec(o().huserDesc, 1, aout, 16, &s, &s, &s, &len, &s, &s, &s); }, kErrNone, SQL_NO_DATA},
        {"SQLGetDescRecW", kDesc, [&] { return SQLGetDescRecW(o().huserDesc, 1, wout, 16, &s, &s, &s, &len, &s, &s, &s); }, kErrNone, SQL_NO_DATA},
        {"SQLSetDescRec", kDesc, [&] { return SQLSetDescRec(o().huserDesc, 0, SQL_CHAR, 0, 10, 0, 0, aout, &len, &len); }, kErrDescriptorIndex},
        {"SQLCopyDesc", kDesc, [&] { return SQLCopyDesc(o().huserDesc, nullptr); }, kErrNone, SQL_INVALID_HANDLE},
    };
    for (const auto &e : kEntries) {
        SCOPED_TRACE(e.name);
        CallSetError(o().env, kErrNone);
        CallSetError(o().conn, kErrNone);
        CallSetError(o().userDesc, kErrNone);
        CallSetError(o().stmt, kErrNone);
        EXPECT_EQ(e.call(), e.expectedRc);
        uint32_t code = 0;
        switch (e.target) {
            case kEnv: code = o().env->errorCode; break;
            case kDbc: code = o().conn->errorCode; break;
            case kStmt: code = static_cast<uint32_t>(o().stmt->errorCode); break;
            case kDesc: code = o().userDesc->errorCode; break;
        }
        EXPECT_EQ(code, static_cast<uint32_t>(e.expectedCode));
    }
    // The calls without a handle reach their handlers without an internal error.
    SQLHANDLE made = nullptr;
    if (SQLAllocEnv(&made) == SQL_SUCCESS) SQLFreeEnv(made);
    if (SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &made) == SQL_SUCCESS)
        SQLFreeHandle(SQL_HANDLE_ENV, made);
    TraceClose(kTraceOdbc);
    std::string trace = ReadFile(dir.File("all.log"));
    EXPECT_EQ(trace.find("internal error"), std::string::npos);
    EXPECT_NE(trace.find("SQLAllocHandle\nhandleType=1"), std::string::npos);
}

// 3. Diagnostic calls keep the handle's messages; every other call starts afresh.
TEST_F(DispatchTest, OnlyDiagnosticCallsKeepMessages) {
    SQLINTEGER number = 0;
    HandlePostError(o().stmt, "first", 7);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, o().hstmt, 0, SQL_DIAG_NUMBER, &number, 4, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(ErrorListCount(o().stmt->errorList), 1);
    EXPECT_EQ(SQLFetch(o().hstmt), SQL_ERROR);
    EXPECT_EQ(o().stmt->errorList, nullptr);
}

// A statement call on a statement of a connection, with handler results chosen by the
// test.
std::atomic<int> gNextResult{SQL_SUCCESS};
std::function<void(StmtObj *)> gStmtBody;
std::function<void(ConnObj *)> gConnBody;

SQLRETURN StmtProbe(StmtObj *stmt, SQLINTEGER) {
    if (gStmtBody) gStmtBody(stmt);
    return static_cast<SQLRETURN>(gNextResult.load());
}
SQLRETURN ConnProbe(ConnObj *conn) {
    if (gConnBody) gConnBody(conn);
    return static_cast<SQLRETURN>(gNextResult.load());
}
const CallDescriptor kStmtProbe = {"Probe", "n=%d", 0, 1, kKindStmt, HandlerOf<&StmtProbe>::kHandler};
const CallDescriptor kConnProbe = {"ConnProbe", "", 0, 1, kKindDbc, HandlerOf<&ConnProbe>::kHandler};

struct ProbeReset {
    ~ProbeReset() {
        gStmtBody = nullptr;
        gConnBody = nullptr;
        gNextResult = SQL_SUCCESS;
    }
};

// 4. An exception in a handler never leaves the dispatcher: the call fails with S1001
// on the handle, and the connection is free for the next call.
TEST_F(DispatchTest, ExceptionBecomesMemoryError) {
    ProbeReset reset;
    gStmtBody = [](StmtObj *) { throw std::bad_alloc(); };
    EXPECT_EQ(CallODBC(kStmtProbe, o().hstmt, {SQLINTEGER{1}}), SQL_ERROR);
    EXPECT_EQ(o().stmt->errorCode, kErrMemory);
    EXPECT_EQ(o().conn->BusyMarker.load(), nullptr);
    gStmtBody = [](StmtObj *) { throw 42; };
    EXPECT_EQ(CallODBC(kStmtProbe, o().hstmt2, {SQLINTEGER{1}}), SQL_ERROR);
    EXPECT_EQ(o().stmt2->errorCode, kErrMemory);
    // Nothing stays locked: another thread gets through at once.
    gStmtBody = nullptr;
    SQLRETURN other = SQL_ERROR;
    std::thread([&] { other = CallODBC(kStmtProbe, o().hstmt, {SQLINTEGER{1}}); }).join();
    EXPECT_EQ(other, SQL_SUCCESS);
}

// 4a. Every SQL_ERROR carries a record: a handler that failed without one gets a
// general error naming the call; one that posted its own keeps only that.
TEST_F(DispatchTest, AFailureWithoutARecordGetsOneNamingTheCall) {
    ProbeReset reset;
    gNextResult = SQL_ERROR;
    ASSERT_EQ(CallODBC(kStmtProbe, o().hstmt, {SQLINTEGER{1}}), SQL_ERROR);
    SQLCHAR state[6] = {}, text[256] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, o().hstmt, 1, state, &native, text, sizeof text, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(state), "HY000");
    EXPECT_NE(std::string(reinterpret_cast<char *>(text)).find("SQLProbe failed without a diagnostic of its own"),
              std::string::npos)
        << text;
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, o().hstmt, 2, state, &native, text, sizeof text, &length),
              SQL_NO_DATA);

    gStmtBody = [](StmtObj *stmt) { CallSetError(stmt, kErrColumnNumber); };
    ASSERT_EQ(CallODBC(kStmtProbe, o().hstmt, {SQLINTEGER{1}}), SQL_ERROR);
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, o().hstmt, 1, state, &native, text, sizeof text, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(state), "07009");
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, o().hstmt, 2, state, &native, text, sizeof text, &length),
              SQL_NO_DATA);

    // A connection call too.
    gConnBody = nullptr;
    ASSERT_EQ(CallODBC(kConnProbe, o().hdbc, {}), SQL_ERROR);
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, o().hdbc, 1, state, &native, text, sizeof text, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(state), "HY000");
}

TEST_F(DispatchTest, ArgumentsOfOtherTypesAreRefused) {
    ProbeReset reset;
    bool ran = false;
    gStmtBody = [&](StmtObj *) { ran = true; };
    EXPECT_EQ(CallODBC(kStmtProbe, o().hstmt, {SQLSMALLINT{1}}), SQL_ERROR);
    EXPECT_EQ(CallODBC(kStmtProbe, o().hstmt, {}), SQL_ERROR);
    EXPECT_FALSE(ran);
    EXPECT_EQ(CallODBC(kStmtProbe, o().hstmt, {SQLINTEGER{1}}), SQL_SUCCESS);
    EXPECT_TRUE(ran);
}

// Whether another thread can take SERIAL right now.
bool SerialFreeElsewhere() {
    bool free = false;
    std::thread([&] {
        free = SerialLock.try_lock();
        if (free) SerialLock.unlock();
    }).join();
    return free;
}

// 5. SERIAL is taken while the thread-safe flag is clear, and a call that decides the
// flag during its run still leaves SERIAL (one reading decides both), for connection
// and statement calls alike.
TEST_F(DispatchTest, SerialFollowsOneReadingOfTheFlag) {
    ProbeReset reset;
    BackendIface threadSafe = {kBackendThreadSafe, nullptr};
    for (bool onStatement : {false, true}) {
        SCOPED_TRACE(onStatement ? "statement call" : "connection call");
        TEST_ResetThreadSafeFlag();
        bool heldDuringCall = false;
        auto body = [&] {
            heldDuringCall = !SerialFreeElsewhere();
            SetThreadSafeFlag(&threadSafe);
        };
        if (onStatement) {
            gStmtBody = [&](StmtObj *) { body(); };
            EXPECT_EQ(CallODBC(kStmtProbe, o().hstmt, {SQLINTEGER{0}}), SQL_SUCCESS);
        } else {
            gConnBody = [&](ConnObj *) { body(); };
            EXPECT_EQ(CallODBC(kConnProbe, o().hdbc), SQL_SUCCESS);
        }
        EXPECT_TRUE(heldDuringCall);
        EXPECT_TRUE(SerialFreeElsewhere());
        EXPECT_NE(ThreadSafeFlag(), 0);
        // Now decided: SERIAL is no longer taken.
        gStmtBody = [&](StmtObj *) { heldDuringCall = !SerialFreeElsewhere(); };
        EXPECT_EQ(CallODBC(kStmtProbe, o().hstmt, {SQLINTEGER{0}}), SQL_SUCCESS);
        EXPECT_FALSE(heldDuringCall);
        gStmtBody = nullptr;
        gConnBody = nullptr;
    }
    // Only the first interface decides.
    BackendIface notSafe = {0, nullptr};
    SetThreadSafeFlag(&notSafe);
    EXPECT_NE(ThreadSafeFlag(), 0);
}

// 6. A connection freed by its own call is released by the dispatcher after the call
// has left the connection's CALL lock (ASan reports a leak or a use after free).
TEST_F(DispatchTest, ConnectionFreedByItsCallIsReleased) {
    ProbeReset reset;
    auto *conn = new ConnObj();
    conn->magic = kConnMagic;
    conn->state = kConnAllocated;
    ASSERT_EQ(HandleRegister(&ConnHandles, conn), 0);
    const Handle h = static_cast<Handle>(conn->handle);
    gConnBody = [](ConnObj *c) {
        c->magic = kFreedMagic;
        HandleTableRemove(&ConnHandles, static_cast<Handle>(c->handle));
    };
    gNextResult = SQL_SUCCESS;
    EXPECT_EQ(CallODBC(kConnProbe, HandleToApp(h)), SQL_SUCCESS);
    EXPECT_EQ(CallODBC(kConnProbe, HandleToApp(h)), SQL_INVALID_HANDLE);
}

// The descriptor table: every row has a name, a handle kind the dispatcher knows, a
// handler, and no more trace conversions than its handler takes arguments.
TEST(CallTable, EveryRowIsWellFormed) {
    for (const CallDescriptor *desc : kCallDescriptors) {
        ASSERT_NE(desc, nullptr);
        EXPECT_NE(desc->name[0], '\0');
        EXPECT_GE(desc->kind, kKindNone) << desc->name;
        EXPECT_LE(desc->kind, kKindDesc) << desc->name;
        EXPECT_NE(desc->handler.invoke, nullptr) << desc->name;
        size_t conversions = 0;
        for (const char *p = desc->traceFormat; *p != '\0'; ++p)
            if (*p == '%') ++conversions;
        EXPECT_LE(conversions, desc->handler.count) << desc->name;
    }
}

TEST(HandleValues, OnlyThirtyTwoBitValuesAreHandles) {
    Handle h = 0;
    EXPECT_TRUE(HandleFromApp(reinterpret_cast<SQLHANDLE>(uintptr_t{0xFFFFFFFF}), &h));
    EXPECT_EQ(h, 0xFFFFFFFFu);
    EXPECT_FALSE(HandleFromApp(reinterpret_cast<SQLHANDLE>(uintptr_t{0x100030001}), &h));
    EXPECT_EQ(HandleToApp(0x00030007), reinterpret_cast<SQLHANDLE>(uintptr_t{0x00030007}));
}

// 7. The failover hook turns the failover messages into events and results.
int gEvents[2];
int RecordEvent(int event, void *context, int) {
    gEvents[0] = event;
    gEvents[1] = *static_cast<int *>(context);
    return 0;
}

TEST_F(DispatchTest, FailoverNotify) {
    int context = 77;
    o().conn->failoverContext = &context;
    const struct {
        int code;
        const char *messages[2];
        SQLRETURN result;
        int event;
    } kCases[] = {
        {kErrFailoverDone, {nullptr, nullptr}, SQL_SUCCESS_WITH_INFO, 16},
        {kErrFailoverAborted, {nullptr, nullptr}, SQL_ERROR, 17},
        {0, {"x", "server said Failover completed. ok"}, SQL_ERROR, 16},
        {0, {"Failover aborted.", "y"}, SQL_ERROR, 17},
        {0, {"Failover aborted.", nullptr}, SQL_SUCCESS_WITH_INFO, 0},  // one message only
        {kErrGeneral, {"a", "b"}, SQL_SUCCESS_WITH_INFO, 0},
    };
    for (const auto &c : kCases) {
        gEvents[0] = gEvents[1] = 0;
        CallSetError(o().conn, c.code);
        ErrorListFree(&o().conn->errorList);
        for (const char *m : c.messages) ErrorListPost(&o().conn->errorList, m, 0);
        o().conn->failoverCallback = nullptr;
        EXPECT_EQ(FailoverNotify(o().conn, kKindDbc, SQL_SUCCESS_WITH_INFO), SQL_SUCCESS_WITH_INFO);
        o().conn->failoverCallback = RecordEvent;
        EXPECT_EQ(FailoverNotify(o().conn, kKindDbc, SQL_SUCCESS_WITH_INFO), c.result) << c.code;
        EXPECT_EQ(gEvents[0], c.event);
        if (c.event != 0) {
            EXPECT_EQ(gEvents[1], 77);
        }
    }
    o().conn->failoverCallback = nullptr;
}

TEST(NotReady, EveryCallFailsWithoutTrace) {
    TempDir dir;
    ASSERT_EQ(HandlesInit(), 0);
    HandlesTerm();
    TraceOpenNamed(kTraceOdbc, dir.File("idle.log"));
    std::string header = ReadFile(dir.File("idle.log"));
    EXPECT_EQ(SQLFetch(nullptr), SQL_ERROR);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(ReadFile(dir.File("idle.log")), header);
    TraceClose(kTraceOdbc);
    EXPECT_EQ(HandlesInit(), 0);
}

}  // namespace
