// The cursor layer's operations table and its connection, statement and catalog
// wrappers, over a fake base table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drv_pgr95/conn_records.h"
#include "drv_pgr95/pg_records.h"
#include "scrs/sc_layer.h"
#include "support/fake_cursor_base.h"
#include "util/error_code.h"

namespace {

// Test fixture: every call goes through iface_.ops over the fake base, and each handle the helpers
// make is recorded so TearDown can free it; a test that frees a handle itself must erase it from
// conns_ so it is not disconnected twice.
class CursorOpsTest : public ::testing::Test {
protected:
    void SetUp() override { FakeBaseInstall(&iface_); }
    void TearDown() override {
        // Statements are freed before their connections are closed, and the fake base is
        // uninstalled only after both, so no handle outlives the table it came from.
        for (BeHandle s : stmts_) iface_.ops->DRV_FreeStmt(s);
        for (BeHandle c : conns_) iface_.ops->DRV_Disconnect(c);
        FakeBaseUninstall();
    }
    BeHandle Connect() {
        ConnectInfo info{};
        info.user = "u";
        // This password's six bytes are what SavedPasswordIsWipedBeforeItIsFreed expects to find
        // zeroed.
        info.password = "secret";
        info.database = "db";
        BeHandle c = 0;
        EXPECT_EQ(iface_.ops->DRV_Connect(FakeBaseEnv(), &info, &c), 0);
        conns_.push_back(c);
        return c;
    }
    BeHandle Stmt(BeHandle conn) {
        BeHandle s = 0;
        EXPECT_EQ(iface_.ops->DRV_AllocStmt(conn, &s), 0);
        stmts_.push_back(s);
        return s;
    }
    BackendIface iface_{};
    std::vector<BeHandle> conns_, stmts_;
};

// 1. The layer's table keeps every slot it does not serve as the base's own, and the
//    empty slots empty; a second installation only repoints the caller's record.
TEST_F(CursorOpsTest, CopiedSlotsReachTheBaseAndEmptySlotsStayEmpty) {
    // Both operation tables are read as arrays of function pointers indexed by slot number, to
    // check three groups: slots copied from the base, slots left null and slots the layer replaces
    // with its own.
    const auto *layer = reinterpret_cast<void *const *>(iface_.ops);
    const auto *base = reinterpret_cast<void *const *>(FakeBaseOps());
    for (int slot : {1, 2, 3, 4, 9, 10, 15, 16, 17, 21, 22, 23, 51, 53})
        EXPECT_EQ(layer[slot], base[slot]) << "slot " << slot;
    for (int slot : {14, 38, 39, 40, 50, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64})
        EXPECT_EQ(layer[slot], nullptr) << "slot " << slot;
    for (int slot : {0, 5, 6, 7, 8, 11, 12, 13, 18, 19, 20, 24, 25, 35, 36, 37, 41, 42, 43, 44,
                     45, 46, 47, 48, 49, 52, 54, 65})
        EXPECT_NE(layer[slot], base[slot]) << "slot " << slot;

    // Installing over the real back-end's table hands back the layer's table already in use, and
    // ScsBase still reports the fake's operations, so the base from the first installation is not
    // replaced.
    BackendIface again{kBackendThreadSafe, PgBackendOps()};
    SC_InstallOps(&again);
    EXPECT_EQ(again.ops, iface_.ops);
    EXPECT_EQ(ScsBase(), FakeBaseOps());
}

TEST_F(CursorOpsTest, CapabilityTextFromTheMaskOrFromSingleProperties) {
    BeHandle conn = Connect();
    char text[32] = {};
    uint16_t len = 0;
    // The reported length of 20 is the 8 characters of "001.005:" plus twelve flag digits; the
    // call also leaves its own option as the last one set on the base.
    ASSERT_EQ(iface_.ops->DRV_GetInfo(conn, 0x21010010, text, sizeof text, &len), 0);
    EXPECT_STREQ(text, "001.005:111101100100");
    EXPECT_EQ(len, 20);
    ASSERT_FALSE(FakeBase().setOptions.empty());
    EXPECT_EQ(FakeBase().setOptions.back(), std::make_pair(0x2201000Cu, 3));

    // With 0x22010011 erased and three single properties set, the flag digits are built from those
    // properties instead, so the expected text changes.
    FakeBase().properties.erase(0x22010011);
    FakeBase().properties[0x22010006] = 1;
    FakeBase().properties[0x22010008] = 1;
    FakeBase().properties[0x22010014] = 1;
    ASSERT_EQ(iface_.ops->DRV_GetInfo(conn, 0x21010010, text, sizeof text, &len), 0);
    EXPECT_STREQ(text, "001.005:101101110000");
    // Cut to the buffer, still a success.
    ASSERT_EQ(iface_.ops->DRV_GetInfo(conn, 0x21010010, text, 8, &len), 0);
    EXPECT_STREQ(text, "001.005");
}

TEST_F(CursorOpsTest, UnknownHandlesAreRefusedBeforeAnythingChanges) {
    // None of these handles exist, and the fake base's call log stays empty, which shows each call
    // is refused before the base is reached.
    EXPECT_EQ(iface_.ops->DRV_GetInfo(0x0BBB7777, 0x21010010, nullptr, 0, nullptr), kErrArgumentValue);
    EXPECT_EQ(iface_.ops->DRV_Disconnect(0x0BBB7777), kErrArgumentValue);
    EXPECT_EQ(iface_.ops->DRV_FreeStmt(0x0CCC7777), kErrArgumentValue);
    EXPECT_EQ(iface_.ops->DRV_Prepare(0x0CCC7777, "select 1"), kErrArgumentValue);
    EXPECT_EQ(iface_.ops->DRV_DDTables(0x0CCC7777, nullptr), kErrArgumentValue);
    EXPECT_TRUE(FakeBase().calls.empty());
}

TEST_F(CursorOpsTest, ConnectKeepsConnectInformationUntilItsDisconnect) {
    BeHandle a = Connect(), b = Connect(), c = Connect();
    // Three connects to one environment leave three saved records; disconnecting c, then a, checks
    // removal from the end and from the middle, leaving 1.
    EXPECT_EQ(TEST_ScsSavedConnectCount(FakeBaseEnv()), 3);
    // The base's connection record carries the environment as its server handle and has a key
    // column cache attached.
    auto *rec = static_cast<PgConnRec *>(HandleTableLookup(PgConnTable(), c));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->serverHandle, FakeBaseEnv());
    EXPECT_NE(rec->keyColCache, nullptr);
    // The one opened last, then one in the middle.
    for (BeHandle h : {c, a}) {
        EXPECT_EQ(iface_.ops->DRV_Disconnect(h), 0);
        std::erase(conns_, h);
    }
    EXPECT_EQ(TEST_ScsSavedConnectCount(FakeBaseEnv()), 1);
    (void)b;
}

// 2. A connect whose bookkeeping cannot be made fails with 16 and leaves no server
//    session open behind it.
TEST_F(CursorOpsTest, ConnectThatRunsOutOfMemoryClosesItsSession) {
    // Argument 0 makes the layer's copy of the connect information fail; -1 ends that before the
    // checks run.
    TEST_ScsFailConnectCopy(0);
    ConnectInfo info{};
    info.user = "u";
    info.password = "p";
    // conn starts at 99, so reading 0 afterwards proves the failed connect cleared it.
    BeHandle conn = 99;
    EXPECT_EQ(iface_.ops->DRV_Connect(FakeBaseEnv(), &info, &conn), kErrMemory);
    TEST_ScsFailConnectCopy(-1);
    EXPECT_EQ(conn, 0u);
    EXPECT_EQ(FakeBase().liveSessions, 0);
    EXPECT_EQ(TEST_ScsSavedConnectCount(FakeBaseEnv()), 0);
}

// The saved password is overwritten before its memory is freed.
std::string gFreedSecret;
// Called with the password bytes just before their memory is freed.
void SeeSecret(const char *bytes, size_t n) { gFreedSecret.assign(bytes, n); }

TEST_F(CursorOpsTest, SavedPasswordIsWipedBeforeItIsFreed) {
    BeHandle conn = Connect();
    gFreedSecret = "unseen";
    TEST_ScsOnSecretFreed(SeeSecret);
    EXPECT_EQ(iface_.ops->DRV_Disconnect(conn), 0);
    TEST_ScsOnSecretFreed(nullptr);
    std::erase(conns_, conn);
    // Six NUL bytes, one for each character of "secret".
    EXPECT_EQ(gFreedSecret, std::string(6, '\0'));  // "secret", every byte cleared
}

TEST_F(CursorOpsTest, FailedBaseConnectSavesNothing) {
    FakeBase().connectResult = kErrConnectRejected;
    ConnectInfo info{};
    BeHandle conn = 0;
    // The base's rejection code comes back unchanged and no connect information is kept.
    EXPECT_EQ(iface_.ops->DRV_Connect(FakeBaseEnv(), &info, &conn), kErrConnectRejected);
    EXPECT_EQ(TEST_ScsSavedConnectCount(FakeBaseEnv()), 0);
}

TEST_F(CursorOpsTest, NewStatementTakesTheBackEndsCapabilities) {
    // At allocation the statement's cursor state is filled from the fake back-end's capabilities,
    // with opRowCount at -1 and a static set already allocated.
    SCS *scs = FakeBaseCursor(Stmt(Connect()));
    ASSERT_NE(scs, nullptr);
    EXPECT_EQ(scs->paramArrays, 1u);
    EXPECT_EQ(scs->needParamDescs, 1u);
    EXPECT_EQ(scs->noForUpdate, 0u);
    EXPECT_EQ(scs->maxParams, 255);
    EXPECT_EQ(scs->quoteChar, '"');
    EXPECT_EQ(scs->quotedIdentCase, 3u);
    EXPECT_STREQ(scs->dbmsName, "PostgreSQL");
    EXPECT_EQ(scs->iface, ScsBaseIface());
    EXPECT_EQ(scs->nullCollation, 0);
    EXPECT_EQ(scs->opRowCount, -1);
    EXPECT_NE(scs->staticSet, nullptr);
}

TEST_F(CursorOpsTest, ConnectionThatCachesAllResultsGetsStaticStatements) {
    BeHandle conn = Connect();
    // Set after connecting but before allocating, so the new statement gets a static cursor and
    // that type is the last option passed to the base.
    FakeBase().cacheAllResults = 1;
    SCS *scs = FakeBaseCursor(Stmt(conn));
    EXPECT_EQ(scs->cursorType, kCursorStatic);
    ASSERT_FALSE(FakeBase().setOptions.empty());
    EXPECT_EQ(FakeBase().setOptions.back(), std::make_pair(0x32030006u, kCursorStatic));
}

// 3. Catalog results: keyset-driven and dynamic cursors become static read-only,
//    forward-only and static cursors stay as they are.
TEST_F(CursorOpsTest, CatalogCallsServeScrollableCursorsAsStaticReadOnly) {
    static const struct {
        int32_t type, concurrency, wantType, wantConcurrency;
    } kCases[] = {
        {kCursorKeyset, 2, kCursorStatic, 1},
        {kCursorDynamic, 4, kCursorStatic, 1},
        {kCursorForwardOnly, 1, kCursorForwardOnly, 1},
        {kCursorStatic, 2, kCursorStatic, 2},
    };
    BeHandle s = Stmt(Connect());
    SCS *scs = FakeBaseCursor(s);
    for (const auto &c : kCases) {
        // One statement serves every case; type and concurrency are overwritten before each
        // catalog call, so no case depends on the one before.
        scs->cursorType = c.type;
        scs->concurrency = c.concurrency;
        EXPECT_EQ(iface_.ops->DRV_DDTables(s, nullptr), 0);
        EXPECT_EQ(scs->cursorType, c.wantType);
        EXPECT_EQ(scs->concurrency, c.wantConcurrency);
    }
    // A catalog slot the base leaves empty is refused, never called.
    EXPECT_EQ(iface_.ops->DRV_DDColumns(s, nullptr), kErrNotCapable);
}

}  // namespace
