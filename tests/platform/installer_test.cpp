// Installer access: values read through the installer library, and "no value" (with
// one report) when the library or a function is missing.
#include "platform/installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fstream>
#include <string>

#include "platform/message_box.h"
#include "support/test_files.h"

namespace {

// The inner block closes both streams so that their bytes are flushed before the installer library
// reads the files; ODBCINI and ODBCSYSINI then point the library at them.
TEST(Installer, ReadsThroughTheInstallerLibrary) {
    TempDir dir;
    {
        std::ofstream ini(dir.File("odbc.ini"));
        ini << "[pgdata]\nDriver=x\nUID=alice\n";
        std::ofstream dsn(dir.File("conn.dsn"));
        dsn << "[ODBC]\nHOST=db1\n";
    }
    setenv("ODBCINI", dir.File("odbc.ini").c_str(), 1);
    setenv("ODBCSYSINI", dir.path().c_str(), 1);
    char value[64];
    // 5 is the length of "alice" without its terminator.
    EXPECT_EQ(InstGetPrivateProfileString("pgdata", "UID", "", value, sizeof value, "odbc.ini"), 5);
    EXPECT_STREQ(value, "alice");
    // [pgdata] has no PWD key, so the default "none" is what lands in the buffer.
    InstGetPrivateProfileString("pgdata", "PWD", "none", value, sizeof value, "odbc.ini");
    EXPECT_STREQ(value, "none");
    uint16_t length = 0;
    // A nonzero answer means the key was found in the named file.
    EXPECT_NE(InstReadFileDSN(dir.File("conn.dsn").c_str(), "ODBC", "HOST", value, sizeof value, &length), 0);
    EXPECT_STREQ(value, "db1");
    // The wide variant is asked the same UID lookup; it answers 5 units, and wide[5] must hold the
    // terminator after "alice".
    SQLWCHAR section[] = {'p', 'g', 'd', 'a', 't', 'a', 0}, key[] = {'U', 'I', 'D', 0};
    SQLWCHAR empty[] = {0}, file[] = {'o', 'd', 'b', 'c', '.', 'i', 'n', 'i', 0};
    SQLWCHAR wide[16];
    EXPECT_EQ(InstGetPrivateProfileStringW(section, key, empty, wide, 16, file), 5);
    EXPECT_EQ(wide[0], 'a');
    EXPECT_EQ(wide[5], 0);
    // Unset so that later tests do not read this temporary configuration.
    unsetenv("ODBCINI");
    unsetenv("ODBCSYSINI");
}

TEST(Installer, MissingLibraryMeansNoValue) {
    TEST_InstallerUse("libqv-no-such-installer.so.0");
    testing::internal::CaptureStderr();
    char value[8] = "junk";
    // Three misses, yet only one report is expected below.
    for (int i = 0; i < 3; ++i) {
        // The call answers 0 and overwrites "junk" with an empty string; the default "d" is not
        // copied in when the library is missing.
        EXPECT_EQ(InstGetPrivateProfileString("s", "k", "d", value, sizeof value, "odbc.ini"), 0);
        EXPECT_STREQ(value, "");
    }
    uint16_t length = 7;
    EXPECT_EQ(InstReadFileDSN("f", "ODBC", "k", value, sizeof value, &length), 0);
    // A function lookup also answers nullptr while the library is missing.
    EXPECT_EQ(InstallerProc("SQLGetPrivateProfileString"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // One box for the process; the later misses go to the log only.
    EXPECT_EQ(err.find("ODBC Installer Error: The ODBC installer library (libqv-no-such-installer.so.0)"), 0u)
        << err;
    // Searching from offset 1 demands that the report text appears only at the very start, so
    // nothing the later misses wrote carries it a second time.
    EXPECT_EQ(err.find("ODBC Installer Error", 1), std::string::npos) << err;
    // Without this reset, MissingFunctionIsReportedOnce would find no library at all.
    TEST_InstallerUse(nullptr);
}

// The answer buffers are zeroed whole before the installer is asked: what it leaves
// unwritten (all of it, when it is missing) reads as NUL bytes, never as stale bytes.
TEST(Installer, AnswerBuffersAreZeroedWhole) {
    TEST_InstallerUse("libqv-no-such-installer.so.0");
    testing::internal::CaptureStderr();
    char value[16];
    // Filling with 'x' makes any byte the call did not zero show up in the comparison.
    memset(value, 'x', sizeof value);
    EXPECT_EQ(InstGetPrivateProfileString("s", "k", "d", value, sizeof value, "odbc.ini"), 0);
    // All 16 bytes are compared, not just the text up to the first NUL.
    EXPECT_EQ(std::string(value, sizeof value), std::string(sizeof value, '\0'));
    memset(value, 'x', sizeof value);
    uint16_t length = 0;
    EXPECT_EQ(InstReadFileDSN("f", "ODBC", "k", value, sizeof value, &length), 0);
    EXPECT_EQ(std::string(value, sizeof value), std::string(sizeof value, '\0'));
    SQLWCHAR wide[8];
    SQLWCHAR name[] = {'k', 0};
    // w == 0 covers InstGetPrivateProfileStringW and w == 1 covers InstReadFileDSNW; the
    // one-letter name serves as every string argument.
    for (int w = 0; w < 2; ++w) {
        std::fill(std::begin(wide), std::end(wide), SQLWCHAR{'x'});
        if (w == 0)
            InstGetPrivateProfileStringW(name, name, name, wide, 8, name);
        else
            InstReadFileDSNW(name, name, name, wide, 8, &length);
        for (SQLWCHAR u : wide) EXPECT_EQ(u, 0) << w;
    }
    // The stderr capture here only keeps the report out of the test output.
    testing::internal::GetCapturedStderr();
    TEST_InstallerUse(nullptr);
}

TEST(Installer, MissingFunctionIsReportedOnce) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(InstallerProc("SQLNoSuchInstallerFunction"), nullptr);
    EXPECT_EQ(InstallerProc("SQLNoSuchInstallerFunction"), nullptr);
    // A real function still resolves, so a miss is counted per function and does not mark the
    // library as unusable.
    EXPECT_NE(InstallerProc("SQLGetPrivateProfileString"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // The box once; the second miss is a log line (which goes to stderr while no log
    // sink is open).
    EXPECT_EQ(err.find("ODBC Installer Error: The function SQLNoSuchInstallerFunction is not supported in "
                       "the loaded ODBC installer library (libodbcinst.so.2).\n"),
              0u) << err;
    EXPECT_EQ(err.find("ODBC Installer Error", 1), std::string::npos) << err;
}

// A box appears as one "Caption: text" line on stderr, with newlines turned to spaces, and answers
// kMessageBoxOk; while the owner is 0 nothing is printed and the answer is 0.
TEST(MessageBox, OneLineUnlessQuiet) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(OwnerMessageBox(nullptr, "two\nlines", "Caption", kMessageBoxExclamation), kMessageBoxOk);
    MessageBoxOwnerSet(0);
    EXPECT_EQ(OwnerMessageBox(nullptr, "hidden", "Caption", 0), 0);
    MessageBoxOwnerSet(0x1234);
    EXPECT_EQ(MessageBoxOwnerGet(), 0x1234);
    EXPECT_EQ(OwnerMessageBox(nullptr, "owned", "C", 0), kMessageBoxOk);
    // Restores the no-owner setting so that later boxes print again.
    MessageBoxOwnerSet(kMessageBoxNoOwner);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Caption: two lines\nC: owned\n");
}

}  // namespace
