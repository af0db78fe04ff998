// The XA switch against a fake driver manager that hands out handles of its own (as
// unixODBC does) over the driver's real connections on the fake back-end.
//
// 1. xa_open connects through the driver manager, finds the driver's connection from
//    the manager's SQL_DRIVER_HDBC answer, refuses one whose back-end lacks XA
//    ("Agent does not support XA", XAER_RMERR, nothing left open), and opens the
//    back-end's resource with the data source's XaInfo.
// 2. Each later call finds the calling thread's record by rmid and passes the
//    back-end's code through; without a record it answers XAER_RMERR untouched.
// 3. xa_close needs the rmid and the open string of the open; it frees everything.
#include "dtc/xa_switch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "dtc/dtc_services.h"
#include "dtc/dtc_trace.h"
#include "dtc/xa_driver_manager.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/conn_obj.h"
#include "platform/trace.h"
#include "support/fake_backend.h"
#include "support/test_files.h"

namespace {

constexpr uint32_t kPropCaps = 0x22010011;
constexpr int32_t kCapsWithoutXa = 0x159F;
constexpr int32_t kCapsWithXa = 0x159F | 0x2000;

// The fake driver manager: its connection handles are values of its own whose low
// 32 bits are chosen by the test, each standing for a driver connection.
struct FakeDm {
    std::mutex lock;
    std::map<uintptr_t, SQLHDBC> dbcs;  // manager handle -> driver handle
    uint32_t nextLow = 0x7000;          // low half of the next manager handle
    int liveEnvs = 0;
    SQLRETURN connectResult = SQL_SUCCESS;
    std::vector<std::string> connectStrings;
};
FakeDm *gDm = nullptr;

SQLHDBC DriverDbc(SQLHANDLE dm) {
    std::scoped_lock hold(gDm->lock);
    auto it = gDm->dbcs.find(reinterpret_cast<uintptr_t>(dm));
    return it == gDm->dbcs.end() ? SQL_NULL_HDBC : it->second;
}

SQLRETURN DmAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE *out) {
    if (type == SQL_HANDLE_ENV) {
        const SQLRETURN rc = SQLAllocHandle(type, input, out);
        if (SQL_SUCCEEDED(rc)) ++gDm->liveEnvs;
        return rc;
    }
    SQLHDBC driver = SQL_NULL_HDBC;
    const SQLRETURN rc = SQLAllocHandle(type, input, &driver);
    if (!SQL_SUCCEEDED(rc)) return rc;
    std::scoped_lock hold(gDm->lock);
    const uintptr_t handle = (uintptr_t{0xD0} << 32) | gDm->nextLow++;
    gDm->dbcs[handle] = driver;
    *out = reinterpret_cast<SQLHANDLE>(handle);
    return rc;
}

SQLRETURN DmSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    return SQLSetEnvAttr(env, attribute, value, length);
}

SQLRETURN DmDriverConnect(SQLHDBC dbc, SQLHWND, SQLCHAR *in, SQLSMALLINT, SQLCHAR *, SQLSMALLINT,
                          SQLSMALLINT *, SQLUSMALLINT) {
    gDm->connectStrings.push_back(reinterpret_cast<const char *>(in));
    if (gDm->connectResult != SQL_SUCCESS) return gDm->connectResult;
    ConnObj *conn = ConnFromHandle(DriverDbc(dbc));
    ConnOpen(conn, 'A');
    return conn->state == kConnConnected ? SQL_SUCCESS : SQL_ERROR;
}

SQLRETURN DmGetInfo(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT, SQLSMALLINT *) {
    if (type != SQL_DRIVER_HDBC) return SQL_ERROR;
    *static_cast<SQLHANDLE *>(value) = DriverDbc(dbc);
    return SQL_SUCCESS;
}

SQLRETURN DmDisconnect(SQLHDBC dbc) { return SQLDisconnect(DriverDbc(dbc)); }

SQLRETURN DmFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    if (type == SQL_HANDLE_ENV) {
        --gDm->liveEnvs;
        return SQLFreeHandle(type, handle);
    }
    const SQLHDBC driver = DriverDbc(handle);
    {
        std::scoped_lock hold(gDm->lock);
        gDm->dbcs.erase(reinterpret_cast<uintptr_t>(handle));
    }
    return SQLFreeHandle(type, driver);
}

const XaDriverManager kFakeDm = {DmAllocHandle, DmSetEnvAttr, DmDriverConnect, DmGetInfo,
                                 DmDisconnect,  DmFreeHandle};

char *Text(std::string &s) { return s.data(); }

class XaSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HandlesInit(), 0);
        FakeBackendReset();
        TEST_ConnSetBackendInit(FakeBackendInit);
        gDm = new FakeDm;
        TEST_XaUseDriverManager(&kFakeDm);
        const std::string ini = dir_.File("odbc.ini");
        std::ofstream(ini) << "[swds]\nDriver=quorvan\nXaInfo=sw-info\n";
        setenv("ODBCINI", ini.c_str(), 1);
        TraceOpenNamed(kTraceXa, dir_.File("trace"));
    }
    void TearDown() override {
        EXPECT_EQ(XaThreadCount(), 0);
        EXPECT_TRUE(gDm->dbcs.empty());
        EXPECT_EQ(gDm->liveEnvs, 0);
        EXPECT_EQ(Fake().liveSessions, 0);
        DtcTraceClose();
        TraceClose(kTraceXa);
        TEST_DtcResetInit();
        TEST_XaUseDriverManager(nullptr);
        delete gDm;
        gDm = nullptr;
        TEST_ConnSetBackendInit(nullptr);
        unsetenv("ODBCINI");
    }
    std::string Trace() { return ReadFile(dir_.File("trace-xa")); }
    // Opens as the transaction manager would, on a back-end with XA.
    int Open(std::string info, int rmid) {
        Fake().properties[kPropCaps] = kCapsWithXa;
        return xa_switch_open(Text(info), rmid, TMNOFLAGS);
    }

    TempDir dir_;
    std::string open_ = "DSN=swds;UID=u;PWD=p";
};

TEST(XaOpenStringDsn, FindsTheDataSource) {
    const struct {
        const char *info;
        bool found;
        std::string dsn;
    } kCases[] = {
        {"DSN=abc;UID=x", true, "abc"},
        {"UID=x;DSN=abc   ;PWD=y", true, "abc"},
        {"UID=x;DSN=abc \t", true, "abc"},
        {"XDSN=abc", true, "abc"},  // anywhere, as the open string's owner wrote it
        {"dsn=abc", false, ""},
        {"", false, ""},
        {nullptr, false, ""},
        {"DSN=", true, ""},
    };
    for (const auto &c : kCases) {
        std::string out = "junk";
        EXPECT_EQ(XaOpenStringDsn(c.info, &out), c.found) << (c.info ? c.info : "null");
        EXPECT_EQ(out, c.dsn);
    }
    std::string out;
    const std::string longName = "DSN=" + std::string(300, 'n');
    EXPECT_TRUE(XaOpenStringDsn(longName.c_str(), &out));
    EXPECT_EQ(out.size(), 255u);
}

TEST(XaSwitchRecord, NamesTheDriverAndItsEntries) {
    EXPECT_EQ(DtcInit(), 0);
    EXPECT_EQ(DtcInit(), 0);
    EXPECT_EQ(XaSwitchInit(), 1);
    EXPECT_STREQ(XaSwitch.name, "TESSARIL");
    EXPECT_EQ(XaSwitch.name[sizeof XaSwitch.name - 1], '\0');
    EXPECT_EQ(XaSwitch.flags, 0);
    EXPECT_EQ(XaSwitch.version, 0);
    EXPECT_EQ(XaSwitch.xa_open_entry, &xa_switch_open);
    EXPECT_EQ(XaSwitch.xa_close_entry, &xa_switch_close);
    EXPECT_EQ(XaSwitch.xa_start_entry, &xa_switch_start);
    EXPECT_EQ(XaSwitch.xa_end_entry, &xa_switch_end);
    EXPECT_EQ(XaSwitch.xa_rollback_entry, &xa_switch_rollback);
    EXPECT_EQ(XaSwitch.xa_prepare_entry, &xa_switch_prepare);
    EXPECT_EQ(XaSwitch.xa_commit_entry, &xa_switch_commit);
    EXPECT_EQ(XaSwitch.xa_recover_entry, &xa_switch_recover);
    EXPECT_EQ(XaSwitch.xa_forget_entry, &xa_switch_forget);
    EXPECT_EQ(XaSwitch.xa_complete_entry, &xa_switch_complete);
}

TEST_F(XaSwitchTest, OpenStringWithoutDataSource) {
    std::string info = "UID=u;PWD=secret";
    EXPECT_EQ(xa_switch_open(Text(info), 5, 0x10), XAER_RMERR);
    EXPECT_EQ(xa_switch_close(Text(info), 5, 0), XAER_RMERR);
    EXPECT_TRUE(gDm->connectStrings.empty());
    const std::string trace = Trace();
    for (const char *line : {"xa_switch_open(***, 5, 10)\n", "xa_switch_open: invalid xaInfo string format\n",
                             "Call returned: XAER_RMERR(-3)\n", "xa_switch_close(***, 5, 0)\n",
                             "xa_switch_close: invalid xaInfo string format\n"}) {
        EXPECT_NE(trace.find(std::string("] ") + line), std::string::npos) << line << trace;
    }
    EXPECT_EQ(trace.find("secret"), std::string::npos);
}

TEST_F(XaSwitchTest, BackendWithoutXaIsRefused) {
    Fake().properties[kPropCaps] = kCapsWithoutXa;
    EXPECT_EQ(xa_switch_open(Text(open_), 3, 0), XAER_RMERR);
    EXPECT_EQ(gDm->connectStrings, std::vector<std::string>{open_});
    EXPECT_TRUE(Fake().xaCalls.empty());
    const std::string trace = Trace();
    EXPECT_NE(trace.find("] xa_switch_open(swds, 3, 0)\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\nAgent does not support XA\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("] Call returned: XAER_RMERR(-3)\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("PWD"), std::string::npos) << trace;
}

// The driver manager's handle is not the driver's: its low half may even equal the
// handle of another of the driver's connections, one whose back-end has XA.  The
// switch must judge the connection it opened, found through SQL_DRIVER_HDBC.
TEST_F(XaSwitchTest, DriverConnectionComesFromTheManagersAnswer) {
    SQLHENV env = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    SQLHDBC other = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &other), SQL_SUCCESS);
    Fake().properties[kPropCaps] = kCapsWithXa;
    ConnOpen(ConnFromHandle(other), 'A');
    ASSERT_EQ(ConnFromHandle(other)->capXa, 1);
    gDm->nextLow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(other));

    Fake().properties[kPropCaps] = kCapsWithoutXa;
    EXPECT_EQ(xa_switch_open(Text(open_), 3, 0), XAER_RMERR);
    EXPECT_TRUE(Fake().xaCalls.empty());
    EXPECT_NE(Trace().find("Agent does not support XA"), std::string::npos);
    EXPECT_EQ(SQLDisconnect(other), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, other), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(XaSwitchTest, ConnectFailureOrRefusedOpenLeavesNothing) {
    gDm->connectResult = SQL_ERROR;
    EXPECT_EQ(Open(open_, 1), XAER_RMERR);
    gDm->connectResult = SQL_SUCCESS;
    Fake().xaScript["open"] = {XAER_RMFAIL};
    EXPECT_EQ(Open(open_, 2), XAER_RMFAIL);
    EXPECT_NE(Trace().find("] Call returned: XAER_RMFAIL(-7)\n"), std::string::npos);
    XID xid{};
    EXPECT_EQ(xa_switch_commit(&xid, 2, 0), XAER_RMERR);
}

TEST_F(XaSwitchTest, EveryCallReachesTheBackendOfTheThreadsRecord) {
    ASSERT_EQ(Open(open_, 9), XA_OK);
    ASSERT_EQ(Fake().xaCalls.size(), 1u);
    EXPECT_EQ(Fake().xaCalls[0].info, "1:sw-info");  // the data source's XaInfo
    EXPECT_EQ(Fake().xaCalls[0].rmid, 9);
    EXPECT_EQ(Fake().xaCalls[0].conn, kFakeConnHandle);
    EXPECT_EQ(XaThreadCount(), 1);

    XID xid{};
    xid.formatID = 42;
    XID xids[3] = {};
    int handle = 5, result = 0;
    Fake().xaScript = {{"start", {XA_OK}},          {"end", {XA_RBROLLBACK}},
                       {"prepare", {XA_RDONLY}},     {"commit", {XA_HEURHAZ}},
                       {"rollback", {XAER_NOTA}},    {"recover", {3}},
                       {"forget", {XAER_PROTO}},     {"complete", {XA_OK}}};
    Fake().xaCalls.clear();
    EXPECT_EQ(xa_switch_start(&xid, 9, TMNOFLAGS), XA_OK);
    EXPECT_EQ(xa_switch_end(&xid, 9, TMSUCCESS), XA_RBROLLBACK);
    EXPECT_EQ(xa_switch_prepare(&xid, 9, 0), XA_RDONLY);
    EXPECT_EQ(xa_switch_commit(&xid, 9, 0), XA_HEURHAZ);
    EXPECT_EQ(xa_switch_rollback(&xid, 9, 0), XAER_NOTA);
    EXPECT_EQ(xa_switch_recover(xids, 3, 9, 0x1000000), 3);
    EXPECT_EQ(xa_switch_forget(&xid, 9, 0), XAER_PROTO);
    EXPECT_EQ(xa_switch_complete(&handle, &result, 9, 0), XA_OK);
    EXPECT_EQ(result, 6);  // the slot's result is copied back
    EXPECT_EQ(Fake().XaOps(), (std::vector<std::string>{"start", "end", "prepare", "commit", "rollback",
                                                         "recover", "forget", "complete"}));
    EXPECT_EQ(Fake().xaCalls[0].info, "42");
    EXPECT_EQ(Fake().xaCalls[1].flags, TMSUCCESS);
    EXPECT_EQ(Fake().xaCalls[5].info, "3");
    EXPECT_EQ(Fake().xaCalls[5].flags, 0x1000000);
    for (const auto &call : Fake().xaCalls) EXPECT_EQ(call.rmid, 9);
    const std::string trace = Trace();
    for (const char *line : {"Call returned: XA_HEURHAZ(8)\n", "Call returned: XA_RBROLLBACK(100)\n",
                             "xa_switch_recover(", "xa_switch_complete(5,, 9, 0)\n"}) {
        EXPECT_NE(trace.find(line), std::string::npos) << line << trace;
    }

    // Closing needs the open's own string; then the resource manager is gone.
    std::string other = "DSN=swds;UID=u;PWD=q";
    Fake().xaCalls.clear();
    EXPECT_EQ(xa_switch_close(Text(other), 9, 0), XAER_RMERR);
    EXPECT_EQ(xa_switch_commit(&xid, 9, 0), XA_OK);
    EXPECT_EQ(xa_switch_close(Text(open_), 9, 0), XA_OK);
    EXPECT_EQ(Fake().XaOps(), (std::vector<std::string>{"commit", "close"}));
    EXPECT_EQ(Fake().xaCalls[1].info, open_);
    EXPECT_EQ(xa_switch_commit(&xid, 9, 0), XAER_RMERR);
    EXPECT_EQ(Fake().xaCalls.size(), 2u);
}

TEST_F(XaSwitchTest, RecordsBelongToTheirThread) {
    XID xid{};
    EXPECT_EQ(xa_switch_start(&xid, 4, 0), XAER_RMERR);  // never opened here
    ASSERT_EQ(Open(open_, 4), XA_OK);
    int otherThread = XA_OK;
    std::thread([&] { otherThread = xa_switch_start(&xid, 4, 0); }).join();
    EXPECT_EQ(otherThread, XAER_RMERR);

    // Another thread's record does not answer for this one after its close.
    std::mutex m;
    std::condition_variable cv;
    bool opened = false, done = false;
    int held = XAER_RMERR;
    std::thread holder([&] {
        std::string info = open_;
        held = xa_switch_open(Text(info), 4, 0);
        std::unique_lock lock(m);
        opened = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
        xa_switch_close(Text(info), 4, 0);
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return opened; });
    }
    EXPECT_EQ(held, XA_OK);
    EXPECT_EQ(xa_switch_close(Text(open_), 4, 0), XA_OK);
    Fake().xaCalls.clear();
    EXPECT_EQ(xa_switch_commit(&xid, 4, 0), XAER_RMERR);
    EXPECT_TRUE(Fake().xaCalls.empty());
    {
        std::scoped_lock lock(m);
        done = true;
    }
    cv.notify_all();
    holder.join();
}

// A second open on a thread replaces the first: the new rmid answers, the old one no
// longer does, and the old record's connection is freed rather than leaked.
TEST_F(XaSwitchTest, SecondOpenOnAThreadReplacesTheFirst) {
    ASSERT_EQ(Open(open_, 1), XA_OK);
    ASSERT_EQ(Open(open_, 2), XA_OK);
    EXPECT_EQ(XaThreadCount(), 1);
    EXPECT_EQ(gDm->dbcs.size(), 1u);
    EXPECT_EQ(Fake().liveSessions, 1);
    XID xid{};
    EXPECT_EQ(xa_switch_commit(&xid, 1, 0), XAER_RMERR);
    EXPECT_EQ(xa_switch_commit(&xid, 2, 0), XA_OK);
    EXPECT_EQ(xa_switch_close(Text(open_), 1, 0), XAER_RMERR);
    EXPECT_EQ(xa_switch_close(Text(open_), 2, 0), XA_OK);
}

}  // namespace
