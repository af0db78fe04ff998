// Library start-up and shutdown: attach and detach are idempotent, a failed attach
// leaves every call failing cleanly, and the setup exports' texts.
#include "odbc/entry/lib_attach.h"

#include <gtest/gtest.h>
#include <sql.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "odbc/dispatch/dispatch.h"
#include "platform/installer.h"
#include "platform/lib_setup.h"
#include "platform/message_box.h"
#include "platform/trace.h"
#include "support/test_files.h"
#include "util/log.h"

namespace {

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class LibAttachTest : public ::testing::Test {
protected:
    void SetUp() override {
        LibDetach();
        HandlesTerm();
    }
    void TearDown() override {
        LibDetach();
        TEST_FailHandlesInit(false);
        MessageBoxOwnerSet(kMessageBoxNoOwner);
        unsetenv("TSL_DEBUGFILE");
    }
};

TEST_F(LibAttachTest, AttachAndDetachTwice) {
    TempDir dir;
    const std::string path = dir.File("attach.log");
    setenv("TSL_DEBUGFILE", path.c_str(), 1);

    ASSERT_EQ(LibAttach(), 1);
    EXPECT_TRUE(LibAttached());
    EXPECT_TRUE(DispatcherReady());
    EXPECT_TRUE(PgBackendIsReady());
    EXPECT_NE(GlobalBackendIface.ops, nullptr);
    TraceLog("marker");
    log_printf(kLogDebug, nullptr, 0, "through the log");
    // A second attach changes nothing: the trace is not opened again (one header).
    ASSERT_EQ(LibAttach(), 1);
    EXPECT_EQ(SQLFetch(nullptr), SQL_INVALID_HANDLE);

    LibDetach();
    EXPECT_FALSE(LibAttached());
    EXPECT_FALSE(DispatcherReady());
    EXPECT_FALSE(PgBackendIsReady());
    EXPECT_EQ(SQLFetch(nullptr), SQL_ERROR);
    LibDetach();

    std::string text = ReadFile(path);
    EXPECT_EQ(Count(text, "** started on "), 1u);
    EXPECT_EQ(Count(text, "\nmarker\n"), 1u);
    EXPECT_EQ(Count(text, "through the log"), 1u);
    EXPECT_EQ(Count(text, "** normal end **"), 1u);
    EXPECT_NE(text.find("SQLFetch hStmt=0"), std::string::npos);
    // The call after detach left no line.
    EXPECT_EQ(Count(text, "SQLFetch hStmt=0"), 1u);

    // The library can be attached again.
    ASSERT_EQ(LibAttach(), 1);
    EXPECT_EQ(SQLFetch(nullptr), SQL_INVALID_HANDLE);
    LibDetach();
}

// The attach decides the thread-safe flag from the process's back-end, before any
// connect: no call takes SERIAL, and so no first connect holds it across its login
// while other threads' calls wait.
TEST_F(LibAttachTest, AttachDecidesTheThreadSafeFlag) {
    TEST_InstallerUse("libqv-no-such-installer.so.0");  // no trace setting is read
    TEST_ResetThreadSafeFlag();
    ASSERT_EQ(ThreadSafeFlag(), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(LibAttach(), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(ThreadSafeFlag(), 0);
    LibDetach();
    TEST_InstallerUse(nullptr);
}

TEST_F(LibAttachTest, WithoutTraceNothingIsWritten) {
    TEST_InstallerUse("libqv-no-such-installer.so.0");
    testing::internal::CaptureStderr();
    ASSERT_EQ(LibAttach(), 1);
    EXPECT_EQ(TraceMode(), 0);
    LibDetach();
    TEST_InstallerUse(nullptr);
    // Only the missing installer is reported (once).
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(err, "ODBC Installer Error: "), 1u) << err;
}

// Without a trace the driver's own log lines (which may quote the application's SQL)
// never reach the host program's standard error stream.
TEST_F(LibAttachTest, WithoutTraceTheLogStaysQuiet) {
    TEST_InstallerUse("libqv-no-such-installer.so.0");
    ASSERT_EQ(LibAttach(), 1);
    ASSERT_EQ(TraceMode(), 0);
    testing::internal::CaptureStderr();
    log_debug("analysis failed: select secret from t");
    log_error("an error line");
    std::string err = testing::internal::GetCapturedStderr();
    LibDetach();
    TEST_InstallerUse(nullptr);
    EXPECT_EQ(err, "");
}

// A failed attach cannot refuse the load: it reports itself (unless quiet) and every
// call then fails without touching anything.
TEST_F(LibAttachTest, FailedAttachLeavesDispatcherNotReady) {
    TEST_FailHandlesInit(true);
    for (intptr_t owner : {kMessageBoxNoOwner, intptr_t{0}}) {
        MessageBoxOwnerSet(owner);
        testing::internal::CaptureStderr();
        EXPECT_EQ(LibAttach(), 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(LibAttached());
        EXPECT_FALSE(DispatcherReady());
        SQLHANDLE env = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_ERROR);
        EXPECT_EQ(SQLFetch(nullptr), SQL_ERROR);
        if (owner == 0)
            EXPECT_EQ(err, "");
        else
            EXPECT_EQ(err, "Tessaril ODBC: Unable to initialize the ODBC layer.\n");
    }
}

TEST(SetupTexts, RegistryPathAndDatabaseName) {
    char buffer[128];
    EXPECT_EQ(SetupRegistryPath(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), std::string("SOFTWARE\\Tessaril Software\\") + ProductName());
    EXPECT_EQ(SetupRegistryPath(buffer, 12), 1);
    EXPECT_STREQ(buffer, "SOFTWARE\\Te");
    EXPECT_EQ(SetupDatabaseName(buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "Quorvan PostgreSQL (Unicode)");
    EXPECT_EQ(SetupDatabaseName(buffer, 8), 1);
    EXPECT_STREQ(buffer, "Quorvan");
    EXPECT_EQ(SetupDatabaseName(nullptr, 0), 1);
}

// The DebugFile setting comes from the driver's section of odbcinst.ini.
TEST(SetupTexts, SettingFromOdbcinst) {
    TempDir dir;
    {
        std::ofstream ini(dir.File("odbcinst.ini"));
        ini << "[" << ProductName() << "]\nDriver=/nowhere.so\nDebugFile=/tmp/from-ini.log\n";
    }
    setenv("ODBCSYSINI", dir.path().c_str(), 1);
    char value[64];
    EXPECT_EQ(GetSetupString("DebugFile", "", value, sizeof value), 17u);
    EXPECT_STREQ(value, "/tmp/from-ini.log");
    EXPECT_EQ(GetSetupString("Missing", "fallback", value, sizeof value), 8u);
    EXPECT_STREQ(value, "fallback");
    EXPECT_EQ(GetSetupString("DebugFile", "", value, 5), 4u);
    EXPECT_STREQ(value, "/tmp");
    unsetenv("ODBCSYSINI");
}

}  // namespace
