// Connection object: allocation, opening through a fake back-end (connect parameters,
// capabilities with and without the mask, first settings), closing, freeing,
// transactions on a connection and on an environment.
#include <gtest/gtest.h>

#include <sql.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dtc/dtc_dispenser.h"
#include "odbc/descriptors/desc_write.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "platform/trace.h"
#include "support/fake_backend.h"
#include "support/test_files.h"
#include "util/error_code.h"
#include "util/utalloc.h"

namespace {

// Tests the connection object on its own, with the back-end replaced by the fake, which records
// the calls made to it and answers from settings each test can change. The fixture builds an
// active ODBC 3 environment by hand and allocates one connection in it, and TearDown closes, frees
// and destroys every connection still linked to that environment. Tests that loop over cases reset
// the fake at the start of each case and close the connection at the end, so that every Open
// starts from an allocated connection. Messages drains a connection's error list so that each case
// begins with an empty one.
class ConnTest : public ::testing::Test {
protected:
    // The fake is reset before its init is installed, so no answers or call counts carry over from
    // an earlier test. env_ never goes through handle allocation, so its magic, state and version
    // are set here; odbcVersion 3 is the value FirstSettingsPushed sees pushed as
    // kPropOdbcVersion.
    void SetUp() override {
        FakeBackendReset();
        TEST_ConnSetBackendInit(FakeBackendInit);
        env_.magic = kEnvMagic;
        env_.state = kEnvActive;
        env_.odbcVersion = 3;
        conn_ = ConnAlloc(&env_);
        ASSERT_NE(conn_, nullptr);
    }

    void TearDown() override {
        // Each pass takes the current head of the list, and ConnFree unlinks it, so the loop ends
        // once the list is empty. The dispenser and the disconnect result are cleared first
        // because either one can make a close fail, as the dispenser and failing-disconnect tests
        // show.
        while (ConnObj *conn = env_.firstConn) {
            conn->dtcDispenser = nullptr;
            Fake().disconnectResult = 0;
            ConnClose(conn);
            ConnFree(conn);
            // ConnFree leaves the record readable (FreeUnlinksFromAnywhereInTheList reads its
            // magic afterwards), so the record is released only here.
            ConnDestroyRecord(conn);
        }
        // env_ is a plain member, so its error list is released by hand.
        ErrorListFree(&env_.errorList);
        // Removes the fake init hook so that it does not stay installed after this test.
        TEST_ConnSetBackendInit(nullptr);
    }

    // Opens conn_ and expects success.
    void Open(char width = 'A') {
        ConnOpen(conn_, width);
        // These are ASSERTs inside a helper, so a failure ends only this helper; the test body
        // goes on after it.
        ASSERT_EQ(conn_->state, kConnConnected);
        ASSERT_EQ(conn_->errorCode, 0u);
    }

    // The connection's messages, oldest first, consumed.
    std::vector<std::string> Messages(ConnObj *conn) {
        std::vector<std::string> out;
        // ConnPopError hands over allocated text and returns null once the list is empty, so each
        // text is freed after it is copied.
        while (char *text = ConnPopError(conn, nullptr)) {
            out.emplace_back(text);
            s_free(text);
        }
        return out;
    }

    EnvObj env_{};
    ConnObj *conn_ = nullptr;
};

TEST_F(ConnTest, AllocationDefaultsAndIds) {
    EXPECT_EQ(conn_->magic, kConnMagic);
    EXPECT_EQ(conn_->state, kConnAllocated);
    EXPECT_EQ(conn_->env, &env_);
    // Ids are counted per environment and start at 1; the second allocation below gets 2.
    EXPECT_EQ(conn_->id, 1u);
    EXPECT_EQ(conn_->loginTimeout, 120u);
    EXPECT_EQ(conn_->connFlags, kConnAutocommit);
    EXPECT_EQ(conn_->cursorDefaults.rowsetSize, 1);
    EXPECT_EQ(conn_->cursorDefaults.rowCount, -1);
    EXPECT_EQ(conn_->cursorDefaults.concurrency, 1);
    EXPECT_EQ(conn_->cursorDefaults.retrieveData, 1);
    // The info cache starts at all-ones in every slot, which is the same value a close puts back
    // (see CloseEndsTheSessionAndAllowsReopening).
    EXPECT_EQ(conn_->infoCache.num32[0], UINT32_MAX);
    EXPECT_EQ(conn_->infoCache.num16[kInfoCache16Slots - 1], UINT16_MAX);

    ConnObj *second = ConnAlloc(&env_);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->id, 2u);
    // New connections go to the head of the list, so the order is second, then conn_.
    EXPECT_EQ(env_.firstConn, second);
    EXPECT_EQ(second->next, conn_);
}

TEST_F(ConnTest, FreeUnlinksFromAnywhereInTheList) {
    ConnObj *second = ConnAlloc(&env_);
    ConnObj *third = ConnAlloc(&env_);
    // The list is now third, second, conn_; freeing the middle one must link third straight to
    // conn_.
    ConnPostError(second, "gone", 7);
    second->user = s_strdup("joe");
    ConnFree(second);
    // A freed record keeps a freed magic and state, and its error list and user text are released,
    // until ConnDestroyRecord.
    EXPECT_EQ(second->magic, kFreedMagic);
    EXPECT_EQ(second->state, kConnFreed);
    EXPECT_EQ(second->errorList, nullptr);
    EXPECT_EQ(second->user, nullptr);
    EXPECT_EQ(env_.firstConn, third);
    EXPECT_EQ(third->next, conn_);
    ConnDestroyRecord(second);
}

// ConnOpen hands the back-end the connection's texts, in the form the back-end
// expects: "Default" for a missing data source, empty user and password, the wide
// marker for wide connects, and the login timeout itself.
TEST_F(ConnTest, NarrowOpenPassesConnectParameters) {
    conn_->cn_dbpath = s_strdup("sales");
    conn_->cn_dbopts = s_strdup(" -H db1 -P 5433");
    conn_->connFlags |= kConnReadOnly;
    conn_->loginTimeout = 15;
    Open('A');

    ASSERT_TRUE(Fake().connected.has_value());
    const FakeConnectCopy &c = *Fake().connected;
    EXPECT_FALSE(c.options.has_value());
    EXPECT_FALSE(c.address.has_value());
    EXPECT_EQ(c.database, "sales");
    EXPECT_EQ(c.dbOptions, " -H db1 -P 5433");
    EXPECT_EQ(c.dataSource, "Default");
    EXPECT_EQ(c.user, "");
    EXPECT_EQ(c.password, "");
    // Setting kConnReadOnly on the connection reaches the back-end as readOnly 1.
    EXPECT_EQ(c.readOnly, 1);
    EXPECT_EQ(c.loginTimeout, 15u);
    EXPECT_EQ(conn_->backendServer, kFakeServerHandle);
    EXPECT_EQ(conn_->backendConn, kFakeConnHandle);
    EXPECT_EQ(conn_->narrowParams, 0u);
    EXPECT_EQ(conn_->opTable.type, kOpTableSqlTypes);
    EXPECT_EQ(conn_->opTable.count, 2);
    // The thread-safety flag is taken from the back-end's answer during the open.
    EXPECT_EQ(ThreadSafeFlag(), kBackendThreadSafe);
}

TEST_F(ConnTest, WideOpenMarksTheOptionText) {
    static const struct {
        const char *options;
        std::string expected;
    } kCases[] = {
        {nullptr, std::string("W\x7F\x01\x01")},
        {"-x", std::string("W\x7F\x01\x01-x")},
    };
    // The wide marker is prefixed to the option text, and it is sent on its own when there is no
    // option text.
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.options != nullptr ? c.options : "(none)");
        FakeBackendReset();
        s_free(conn_->backendOptions);
        conn_->backendOptions = c.options != nullptr ? s_strdup(c.options) : nullptr;
        Open('W');
        ASSERT_TRUE(Fake().connected->options.has_value());
        EXPECT_EQ(*Fake().connected->options, c.expected);
        EXPECT_EQ(conn_->narrowParams, 0u);
        // A close between cases lets the next Open start from allocated instead of failing with a
        // sequence error.
        ASSERT_EQ(ConnClose(conn_), 0);
    }
}

// A connect of either width whose back-end does not confirm wide mode (no answer, or
// 0, as the narrow deliverable's and a narrow connect's) sends narrow parameter values.
TEST_F(ConnTest, OpenWithoutWideConfirmationSendsNarrowParameters) {
    static const struct {
        char width;
        int wideMode;  // the back-end's answer; -1: none
        uint32_t narrow;
    } kCases[] = {
        {'W', -1, 1}, {'W', 0, 1}, {'W', 1, 0}, {'A', -1, 1}, {'A', 0, 1}, {'A', 1, 0},
    };
    // Only an answer of 1 clears narrowParams; width plays no part. For example, {'W', 0, 1}: a
    // wide connect whose back-end answers 0 still sends narrow values.
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.wideMode);
        FakeBackendReset();
        if (c.wideMode < 0)
            Fake().properties.erase(kPropWideMode);
        else
            Fake().properties[kPropWideMode] = c.wideMode;
        Open(c.width);
        EXPECT_EQ(conn_->narrowParams, c.narrow);
        ASSERT_EQ(ConnClose(conn_), 0);
    }
}

TEST_F(ConnTest, CapabilitiesFromTheMask) {
    // The fake's default mask sets the capabilities checked as 1 and leaves the others clear,
    // autocommit included among the set ones.
    Open();
    EXPECT_EQ(conn_->cn_needbind, 1);
    EXPECT_EQ(conn_->cn_hasMoreRes, 1);
    EXPECT_EQ(conn_->cn_hasParamOp, 1);
    EXPECT_EQ(conn_->cn_hasScrlCurs, 1);
    EXPECT_EQ(conn_->cn_hasDynMixCurs, 1);
    EXPECT_EQ(conn_->cn_hasExecute2, 1);
    EXPECT_EQ(conn_->capColAttrs, 1);
    EXPECT_EQ(conn_->capStmtOptions, 1);
    EXPECT_EQ(conn_->cn_hasV2DAE, 0);
    EXPECT_EQ(conn_->cn_spOutDeferFetch, 0);
    EXPECT_EQ(conn_->capInfo200, 0);
    EXPECT_EQ(conn_->capNamedParams, 0);
    EXPECT_EQ(conn_->capXa, 0);
    EXPECT_EQ(conn_->capFailover, 0);
    EXPECT_NE(conn_->connFlags & kConnAutocommit, 0);
}

TEST_F(ConnTest, MaskWithoutAutocommitBitClearsAutocommit) {
    // A mask without the autocommit bit clears the autocommit flag that ConnAlloc set, while the
    // other bits are still read from the same mask.
    Fake().properties[kPropCapabilities] = 0x149F;
    Open();
    EXPECT_EQ(conn_->connFlags & kConnAutocommit, 0);
    EXPECT_EQ(conn_->cn_needbind, 1);
}

// A back-end that cannot answer the mask is asked property by property; the bits
// without a property of their own stay clear, and autocommit comes from the option.
TEST_F(ConnTest, CapabilitiesFallBackToSingleProperties) {
    static const struct {
        bool autocommitAnswered;
        int32_t autocommit;
        bool expectAutocommit;
    } kCases[] = {{true, 1, true}, {true, 0, false}, {false, 0, false}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.autocommitAnswered << "/" << c.autocommit);
        FakeBackendReset();
        // Removing the mask answer forces the property-by-property path.
        Fake().properties.erase(kPropCapabilities);
        Fake().properties[kPropNeedBind] = 1;
        // Any nonzero answer counts as present: 5 gives cn_hasScrlCurs 1.
        Fake().properties[kPropScrollCursors] = 5;
        Fake().properties[kPropMoreResults] = 0;
        Fake().properties[kPropSpOutDeferFetch] = 1;
        if (c.autocommitAnswered) Fake().properties[kPropAutocommit] = c.autocommit;
        Open();
        EXPECT_EQ(conn_->cn_needbind, 1);
        EXPECT_EQ(conn_->cn_hasScrlCurs, 1);
        EXPECT_EQ(conn_->cn_spOutDeferFetch, 1);
        EXPECT_EQ(conn_->cn_hasMoreRes, 0);
        EXPECT_EQ(conn_->cn_hasParamOp, 0);
        EXPECT_EQ(conn_->capColAttrs, 0);
        // With no autocommit answer, as in the {false, 0, false} case, the flag ends up clear.
        EXPECT_EQ((conn_->connFlags & kConnAutocommit) != 0, c.expectAutocommit);
        ASSERT_EQ(ConnClose(conn_), 0);
    }
}

TEST_F(ConnTest, FirstSettingsPushed) {
    conn_->connFlags |= kConnMase;
    Open();
    // Pushes are recorded in order. With kConnMase set and no isolation asked for, only the two
    // values below are pushed, and the ODBC version comes from env_.
    const std::vector<std::pair<uint32_t, int32_t>> expected = {{kPropMase, 1},
                                                                {kPropOdbcVersion, 3}};
    EXPECT_EQ(Fake().setOptions, expected);
    // With nothing asked for, txnIsolation holds the level the back-end reports (2 in the fake).
    EXPECT_EQ(conn_->txnIsolation, 2u);  // the back-end's default, read back
}

TEST_F(ConnTest, IsolationAskedForIsSetAndKept) {
    conn_->appTxnIsolation = 8;
    Open();
    ASSERT_FALSE(Fake().setOptions.empty());
    // The isolation push comes before the others.
    EXPECT_EQ(Fake().setOptions.front(), std::make_pair(kPropTxnIsolation, int32_t{8}));
    EXPECT_EQ(conn_->txnIsolation, 8u);
}

// A level the back-end refuses leaves the one in force, and the connect says so.
TEST_F(ConnTest, RefusedIsolationTakesTheBackendLevel) {
    conn_->appTxnIsolation = 8;
    // A nonzero result refuses this one push. Open still asserts success and errorCode 0, so the
    // refusal shows up only as a posted record.
    Fake().setOptionResults[kPropTxnIsolation] = 43;
    Open();
    EXPECT_EQ(conn_->txnIsolation, 2u);
    EXPECT_EQ(HandleErrorCount(conn_), 1);
}

TEST_F(ConnTest, FailingConversionTableRequestIsDropped) {
    // A failed conversion-table request is not a connect failure: the open succeeds with no table.
    Fake().getOpTableResult = 43;
    Open();
    EXPECT_EQ(conn_->opTable.type, kOpTableNone);
}

TEST_F(ConnTest, ConnectFailuresLeaveTheConnectionAllocated) {
    // A lambda without captures converts to the function pointer the hook takes.
    static int (*const kFailingInit)(BackendIface *) = [](BackendIface *) { return -1; };
    static const struct {
        const char *name;
        int initFails;
        int allocEnvResult;
        int connectResult;
        uint32_t expectCode;
        std::vector<std::string> expectMessages;
        bool expectFreeEnv;
    } kCases[] = {
        {"init", 1, 0, 0, kErrConnectRejected, {"Unable to initialize driver"}, false},
        {"server handle", 0, 15, 0, kErrConnectRejected, {"Unable to allocate server handle"},
         false},
        {"connect", 0, 0, kErrUnableToConnect, kErrUnableToConnect,
         {"conn says no[SQLSTATE:08001]", "server says no"}, true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        FakeBackendReset();
        TEST_ConnSetBackendInit(c.initFails ? kFailingInit : FakeBackendInit);
        Fake().allocEnvResult = c.allocEnvResult;
        Fake().connectResult = c.connectResult;
        Fake().connectFailure = {"server says no"};
        Fake().messages[0] = {"conn says no[SQLSTATE:08001]"};
        ConnOpen(conn_, 'A');
        EXPECT_EQ(conn_->state, kConnAllocated);
        EXPECT_EQ(conn_->errorCode, c.expectCode);
        EXPECT_EQ(conn_->backendServer, 0u);
        EXPECT_EQ(conn_->backendConn, 0u);
        // Only a failure at the back-end's connect posts the connection's message ahead of the
        // connect failure text, and only that case frees the back-end environment. The earlier
        // failures post a single driver message. In every case both back-end handles end up 0.
        EXPECT_EQ(Messages(conn_), c.expectMessages);
        const auto &calls = Fake().calls;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "FreeEnv"), c.expectFreeEnv ? 1 : 0);
    }
    // The normal init is restored so that the retry below can succeed on the same connection.
    TEST_ConnSetBackendInit(FakeBackendInit);
    FakeBackendReset();
    Open();  // a failed connect can be retried
}

TEST_F(ConnTest, OpenOnConnectedConnectionIsSequenceError) {
    Open();
    ConnOpen(conn_, 'A');
    EXPECT_EQ(conn_->errorCode, static_cast<uint32_t>(kErrSequence));
    // A second open reports a sequence error but keeps the session that is already open.
    EXPECT_EQ(conn_->state, kConnConnected);
}

TEST_F(ConnTest, CloseEndsTheSessionAndAllowsReopening) {
    conn_->translateLib = s_strdup("libtr.so");
    Open();
    conn_->infoCache.num32[3] = 7;
    conn_->infoCache.text[1] = s_strdup("cached");
    ASSERT_EQ(ConnClose(conn_), 0);
    EXPECT_EQ(conn_->state, kConnAllocated);
    EXPECT_EQ(conn_->backendServer, 0u);
    EXPECT_EQ(conn_->backendConn, 0u);
    // A close releases the translation library text, the conversion table and the cached info,
    // besides the two back-end handles.
    EXPECT_EQ(conn_->translateLib, nullptr);
    EXPECT_EQ(conn_->opTable.type, kOpTableNone);
    EXPECT_EQ(conn_->infoCache.num32[3], UINT32_MAX);
    EXPECT_EQ(conn_->infoCache.text[1], nullptr);
    const auto &calls = Fake().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Disconnect"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "FreeEnv"), 1);
    EXPECT_EQ(ConnClose(conn_), 0);  // closing an unconnected connection is no error
    Open();
}

// Closing frees the statements, newest first, and the application's descriptors of
// this connection (a statement using one as its ARD is gone before it); another
// connection's descriptors stay.
TEST_F(ConnTest, CloseFreesStatementsAndUserDescriptors) {
    // The descriptor registry is set up so that HandleRegister and DescFromHandle work here.
    ASSERT_EQ(HandlesInit(), 0);
    Open();
    ConnObj *other = ConnAlloc(&env_);
    auto addDesc = [](ConnObj *owner) {
        DescObj *desc = DescAlloc(kDescTypeUser, kDescAllocUser, nullptr, owner);
        EXPECT_EQ(HandleRegister(&DescHandles, desc), 0);
        // Registers the descriptor and returns the handle an application would see, so that
        // DescFromHandle can show whether it was freed.
        return HandleToApp(static_cast<Handle>(desc->handle));
    };
    const SQLHANDLE mine = addDesc(conn_);
    const SQLHANDLE theirs = addDesc(other);
    StmtObj *first = StmtAlloc(conn_);
    StmtObj *second = StmtAlloc(conn_);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // second uses this connection's descriptor as its ARD, so the close has to free second before
    // it frees the descriptor.
    EXPECT_EQ(StmtApplyARD(second, DescFromHandle(mine)), 0);

    EXPECT_EQ(ConnClose(conn_), 0);
    EXPECT_EQ(conn_->firstStmt, nullptr);
    EXPECT_EQ(DescFromHandle(mine), nullptr);
    EXPECT_NE(DescFromHandle(theirs), nullptr);
    const auto &calls = Fake().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "FreeStmt"), 2);
    // The statements went before the session.
    const auto lastFree = std::find(calls.rbegin(), calls.rend(), "FreeStmt");
    const auto disconnect = std::find(calls.rbegin(), calls.rend(), "Disconnect");
    EXPECT_GT(lastFree - calls.rbegin(), disconnect - calls.rbegin());
    // other's descriptors are released here, since this test leaves them alive on purpose.
    DescFreeConnDescs(other);
}

TEST_F(ConnTest, OpenIsTraced) {
    TempDir dir;
    TraceOpenNamed(kTraceOdbc, dir.File("open.log"));
    Fake().getOpTableResult = 43;
    Fake().properties[kPropCapabilities] = 0x0009;
    Open();
    TraceClose(kTraceOdbc);
    const std::string trace = ReadFile(dir.File("open.log"));
    EXPECT_NE(trace.find("GetOpTable failed for type 1\n"), std::string::npos);
    EXPECT_NE(trace.find("cn_needbind=1\ncn_hasMoreRes=0\ncn_hasParamOp=0\ncn_hasScrlCurs=1\n"
                         "cn_hasDynMixCurs=0\ncn_hasV2DAE=0\ncn_spOutDeferFetch=0\n"
                         "cn_hasExecute2=0\nautocommit=0\n"),
              std::string::npos);
}

TEST_F(ConnTest, FailingCloseKeepsTheConnection) {
    Open();
    Fake().disconnectResult = kErrCommLink;
    Fake().messages[kFakeConnHandle] = {"socket gone"};
    // A failing disconnect keeps the connection connected, with its back-end handle, and moves the
    // back-end's message onto the connection.
    EXPECT_EQ(Disconnect(conn_), SQL_ERROR);
    EXPECT_EQ(conn_->errorCode, static_cast<uint32_t>(kErrCommLink));
    EXPECT_EQ(conn_->state, kConnConnected);
    EXPECT_EQ(conn_->backendConn, kFakeConnHandle);
    EXPECT_EQ(Messages(conn_), std::vector<std::string>{"socket gone"});
    Fake().disconnectResult = 0;
    // The same connection then disconnects once the back-end lets it.
    EXPECT_EQ(Disconnect(conn_), SQL_SUCCESS);
    EXPECT_EQ(conn_->state, kConnAllocated);
}

TEST_F(ConnTest, DistributedTransactionInProgressBlocksClose) {
    Open();
    conn_->dtcDispenser = DtcDispenserCreate(nullptr, conn_->backendServer, conn_->backendConn,
                                             &conn_->backendIface, &conn_->ConnXaLock,
                                             &conn_->ConnCallLock, "DSN=x;UID=;PWD=;");
    DtcDispenser *dispenser = conn_->dtcDispenser;
    ASSERT_NE(dispenser, nullptr);
    void *sink = nullptr;  // the transaction manager's hold, as it has during a transaction
    // QueryInterface adds a reference, standing in for the hold a transaction manager keeps while
    // a transaction is open.
    ASSERT_EQ(dispenser->QueryInterface(IID_ITransactionResourceAsync, &sink), S_OK);
    EXPECT_EQ(ConnClose(conn_), kErrTransactionState);
    EXPECT_EQ(conn_->state, kConnConnected);
    // The close fails and keeps the session, but it still drops the connection's pointer to the
    // dispenser.
    EXPECT_EQ(conn_->dtcDispenser, nullptr);
    // Release returns the count that is left, so 0 shows that the close released the connection's
    // own reference and sink held the last one.
    EXPECT_EQ(static_cast<ITransactionResourceAsync *>(sink)->Release(), 0u);  // the last one
}

TEST_F(ConnTest, DisconnectWhenNotConnected) {
    EXPECT_EQ(Disconnect(conn_), SQL_ERROR);
    EXPECT_EQ(conn_->errorCode, static_cast<uint32_t>(kErrNotConnected));
}

TEST_F(ConnTest, CommitAndRollback) {
    static const struct {
        bool connect;
        uint16_t type;
        int backendResult;
        SQLRETURN expectRc;
        uint32_t expectCode;
        int expectCommits;
        int expectRollbacks;
    } kCases[] = {
        {true, SQL_COMMIT, 0, SQL_SUCCESS, 0, 1, 0},
        {true, SQL_ROLLBACK, 0, SQL_SUCCESS, 0, 0, 1},
        {true, SQL_COMMIT, kErrCommLink, SQL_ERROR, kErrCommLink, 1, 0},
        {true, SQL_ROLLBACK, kErrCommLink, SQL_ERROR, kErrCommLink, 0, 1},
        {true, 2, 0, SQL_ERROR, kErrTransactionOp, 0, 0},
        {false, SQL_COMMIT, 0, SQL_ERROR, kErrNotConnected, 0, 0},
    };
    // In the type-2 case nothing reaches the back-end and kErrTransactionOp is set. When not
    // connected, kErrNotConnected is set. When the back-end fails, the call still counts, and both
    // its code and its one message land on the connection.
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.connect << "/" << c.type << "/" << c.backendResult);
        FakeBackendReset();
        if (c.connect) Open();
        Fake().commitResult = c.backendResult;
        Fake().rollbackResult = c.backendResult;
        if (c.backendResult != 0) Fake().messages[kFakeConnHandle] = {"no transaction"};
        // Clears the code left by the previous case, so the check below sees only this call's
        // result.
        CallSetError(conn_, 0);
        EXPECT_EQ(TransactDbc(conn_, c.type), c.expectRc);
        EXPECT_EQ(conn_->errorCode, c.expectCode);
        EXPECT_EQ(Fake().commits, c.expectCommits);
        EXPECT_EQ(Fake().rollbacks, c.expectRollbacks);
        EXPECT_EQ(Messages(conn_).size(), c.backendResult != 0 ? 1u : 0u);
        ASSERT_EQ(ConnClose(conn_), 0);
    }
}

// An environment-wide transaction ends the transactions of its connected connections;
// connections that are not connected have none and are left alone.
TEST_F(ConnTest, EnvironmentTransactionCoversConnectedConnections) {
    Open();
    ConnObj *idle = ConnAlloc(&env_);
    ASSERT_NE(idle, nullptr);
    CallSetError(idle, 17);
    // Only the connected conn_ commits; idle keeps its code 17, which shows it was skipped, and
    // the environment's code is cleared.
    EXPECT_EQ(TransactEnv(&env_, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(Fake().commits, 1);
    EXPECT_EQ(env_.errorCode, 0u);
    EXPECT_EQ(idle->errorCode, 17u);  // untouched

    // An unknown type on the environment sets kErrTransactionOp on the environment.
    EXPECT_EQ(TransactEnv(&env_, 7), SQL_ERROR);
    EXPECT_EQ(env_.errorCode, static_cast<uint32_t>(kErrTransactionOp));
}

TEST_F(ConnTest, EnvironmentTransactionReportsTheFailure) {
    Open();
    CallSetError(conn_, 5);
    Fake().rollbackResult = kErrCommLink;
    Fake().messages[kFakeConnHandle] = {"lost"};
    // The back-end's failure code goes to the environment, the connection's own code 5 is put back
    // afterwards, and the back-end's message stays on the connection.
    EXPECT_EQ(TransactEnv(&env_, SQL_ROLLBACK), SQL_ERROR);
    EXPECT_EQ(env_.errorCode, static_cast<uint32_t>(kErrCommLink));
    EXPECT_EQ(conn_->errorCode, 5u);  // restored
    EXPECT_EQ(Messages(conn_), std::vector<std::string>{"lost"});
}

TEST_F(ConnTest, EnvironmentTransactionWithBusyConnection) {
    Open();
    int marker = 0;
    // A non-null BusyMarker makes the environment transaction fail with a sequence error before
    // any commit reaches the back-end.
    conn_->BusyMarker.store(&marker);
    EXPECT_EQ(TransactEnv(&env_, SQL_COMMIT), SQL_ERROR);
    EXPECT_EQ(env_.errorCode, static_cast<uint32_t>(kErrSequence));
    EXPECT_EQ(Fake().commits, 0);
    // Cleared so the connection is no longer marked busy when TearDown closes it.
    conn_->BusyMarker.store(nullptr);
}

}  // namespace
