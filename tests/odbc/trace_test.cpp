// Trace streams: file names, how files are opened, header and footer, the call lines
// the dispatcher writes, typed argument lines and password masking.
#include "platform/trace.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "odbc/dispatch/call_desc.h"
#include "odbc/dispatch/dispatch.h"
#include "platform/process.h"
#include "support/call_objects.h"
#include "support/test_files.h"
#include "util/log.h"
#include "util/str_util.h"
#include "util/utalloc.h"

namespace {

std::string Hex(uint64_t v) {
    char text[32];
    snprintf(text, sizeof text, "%" PRIX64, v);
    return text;
}

// Collects the foundation log's lines while it lives.
class LogCapture {
public:
    LogCapture() { sink_ = log_open_callback(Emit, nullptr, kLogDebug, 0xFFFFFFFFu, 0); }
    ~LogCapture() {
        log_close(sink_);
        s_free(sink_);
        Lines().clear();
    }
    static std::vector<std::string> &Lines() {
        static std::vector<std::string> lines;
        return lines;
    }

private:
    static void Emit(log_sink *, int, const char *line) { Lines().push_back(line); }
    log_sink *sink_;
};

TEST(TraceName, Expansion) {
    const char *home = getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    setenv("HOME", "/home/tester", 1);
    char user[256] = "";
    proc_user_name(user, sizeof user);
    const std::string pid = std::to_string(proc_process_id());
    const struct {
        const char *name;
        int stream;
        std::string expected;
    } kCases[] = {
        {"plain.log", kTraceOdbc, "plain.log"},
        {"a$$b", kTraceOdbc, "a$b"},
        {"x$xy", kTraceOdbc, "xy"},
        {"end$", kTraceOdbc, "end"},
        {"$H/odbc.log", kTraceOdbc, "/home/tester/odbc.log"},
        {"$h", kTraceOdbc, "/home/tester"},
        {"t-$P", kTraceOdbc, "t-" + pid},
        {"t-$p", kTraceXa, "t-" + pid + "-xa"},
        {"$u.$U", kTraceAux, std::string(user) + "." + user + "-tp"},
    };
    for (const auto &c : kCases) EXPECT_EQ(TraceExpandName(c.name, c.stream), c.expected) << c.name;
    std::string stamped = TraceExpandName("/d/odbc-$P-$T.txt", kTraceOdbc);
    EXPECT_TRUE(std::regex_match(stamped, std::regex("/d/odbc-" + pid + "-[0-9]{8}-[0-9]{6}\\.txt")))
        << stamped;
    if (home != nullptr) setenv("HOME", savedHome.c_str(), 1);
    else unsetenv("HOME");
}

TEST(TraceFile, CreatedPrivateWithHeaderAndFooter) {
    TempDir dir;
    const std::string path = dir.File("odbc.log");
    TraceOpenNamed(kTraceOdbc, path);
    ASSERT_EQ(TraceMode(), 2);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    TraceLog("marker %d", 7);
    // Opening again does nothing: no second header.
    TraceOpenNamed(kTraceOdbc, path);
    TraceClose(kTraceOdbc);
    EXPECT_EQ(TraceMode(), 0);
    std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind(std::string("** Tessaril ODBC Trace file for ") + get_program_name() + " **\n** started on ", 0), 0u) << text;
    EXPECT_NE(text.find("\nmarker 7\n"), std::string::npos);
    EXPECT_NE(text.find("\n** finished on "), std::string::npos);
    EXPECT_EQ(text.size() - text.rfind("** normal end **\n"), 17u);
    EXPECT_EQ(text.find("** started on "), text.rfind("** started on "));  // one header only
}

// A file that exists (an earlier run's, or the other library's in the same process)
// keeps what it holds; this run's trace follows it, header first.
TEST(TraceFile, ExistingFileIsAppendedTo) {
    TempDir dir;
    const std::string path = dir.File("odbc.log");
    { std::ofstream(path) << "old content\n"; }
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);  // as the driver made it
    TraceOpenNamed(kTraceOdbc, path);
    TraceClose(kTraceOdbc);
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind("old content\n** Tessaril ODBC Trace file for ", 0), 0u) << text;
    EXPECT_EQ(text.size() - text.rfind("** normal end **\n"), 17u) << text;
}

// A name that cannot be opened leaves tracing off and says why in the log; a symbolic
// link is never followed.
TEST(TraceFile, UnusableNamesDisableTracing) {
    TempDir dir;
    const std::string target = dir.File("target");
    { std::ofstream(target) << "keep\n"; }
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);  // private: only the link may refuse it
    ASSERT_EQ(symlink(target.c_str(), dir.File("link").c_str()), 0);
    for (const std::string &name : {dir.File("link"), dir.File("missing/odbc.log")}) {
        SCOPED_TRACE(name);
        LogCapture log;
        TraceOpenNamed(kTraceOdbc, name);
        EXPECT_EQ(TraceMode(), 0);
        ASSERT_EQ(LogCapture::Lines().size(), 1u);
        EXPECT_NE(LogCapture::Lines()[0].find(name), std::string::npos);
        EXPECT_NE(LogCapture::Lines()[0].find("tracing is off"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(target), "keep\n");
}

// A file that exists is written only when it is private to the effective user: owned
// by it, and neither readable nor writable by anyone else.  Otherwise it is left as it
// is, and the log says why (its owner and mode).
TEST(TraceFile, ExistingFileNotPrivateIsLeftAlone) {
    TempDir dir;
    const std::string path = dir.File("shared.log");
    const struct {
        mode_t mode;
        bool otherOwner;  // given to another user (needs root)
        bool written;
    } kCases[] = {
        {0600, false, true}, {0400, false, true}, {0700, false, true},
        {0666, false, false}, {0640, false, false}, {0604, false, false}, {0620, false, false},
        {0600, true, false}, {0666, true, false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.otherOwner ? " other owner" : ""));
        if (c.otherOwner && geteuid() != 0) continue;  // only root can give a file away
        unlink(path.c_str());
        { std::ofstream(path) << "keep\n"; }
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(chown(path.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        }
        LogCapture log;
        TraceOpenNamed(kTraceOdbc, path);
        if (geteuid() != 0 && (c.mode & 0200) == 0) {
            EXPECT_EQ(TraceMode(), 0);  // not even opened
            continue;
        }
        EXPECT_EQ(TraceMode(), c.written ? 2 : 0);
        TraceClose(kTraceOdbc);
        const std::string text = ReadFile(path);
        if (c.written) {
            EXPECT_EQ(text.rfind("keep\n** Tessaril ODBC Trace file for ", 0), 0u) << text;
            EXPECT_TRUE(LogCapture::Lines().empty());
            continue;
        }
        EXPECT_EQ(text, "keep\n");
        ASSERT_EQ(LogCapture::Lines().size(), 1u);
        const std::string &line = LogCapture::Lines()[0];
        EXPECT_NE(line.find(path), std::string::npos) << line;
        EXPECT_NE(line.find(c.otherOwner ? "owned by uid 65534" : "owned by uid " + std::to_string(geteuid())),
                  std::string::npos) << line;
        char mode[24];
        snprintf(mode, sizeof mode, "mode %04o", static_cast<unsigned>(c.mode));
        EXPECT_NE(line.find(mode), std::string::npos) << line;
        EXPECT_NE(line.find("tracing is off"), std::string::npos) << line;
    }
}

TEST(TraceFile, NameFromEnvironment) {
    TempDir dir;
    setenv("TSL_DEBUGFILE", dir.File("env-$P.log").c_str(), 1);
    TraceOpen(kTraceOdbc);
    TraceClose(kTraceOdbc);
    EXPECT_NE(ReadFile(dir.File("env-" + std::to_string(proc_process_id()) + ".log")).find("** normal end **"),
              std::string::npos);
    // Set but empty: a name of its own, which opens nothing.
    setenv("TSL_DEBUGFILE", "", 1);
    TraceOpen(kTraceOdbc);
    EXPECT_EQ(TraceMode(), 0);
    unsetenv("TSL_DEBUGFILE");
}

TEST(TraceFile, XaStreamHasItsOwnFileAndHeader) {
    TempDir dir;
    TraceOpenNamed(kTraceXa, dir.File("odbc.log"));
    TraceLogXA(1, "line %s", "one");
    TraceLogXA(0, "line two");
    TraceLog("not in the xa stream");
    TraceClose(kTraceXa);
    std::string text = ReadFile(dir.File("odbc.log-xa"));
    EXPECT_EQ(text.rfind("** Tessaril XA Trace File **\n** started on ", 0), 0u);
    EXPECT_NE(text.find("\n\n\n"), std::string::npos);  // the blank line after the header
    EXPECT_NE(text.find("[" + std::to_string(proc_thread_id()) + "] line one\n"), std::string::npos);
    EXPECT_NE(text.find("\nline two\n"), std::string::npos);
    EXPECT_EQ(text.find("not in"), std::string::npos);
}

TEST(TraceFile, StderrServesAllStreams) {
    testing::internal::CaptureStderr();
    TraceOpenNamed(kTraceOdbc, "stderr");
    EXPECT_EQ(TraceMode(), 1);
    TraceLogXA(0, "xa line");
    TraceLogAux("aux line");
    TraceClose(kTraceOdbc);
    EXPECT_EQ(TraceMode(), 1);  // the XA and third streams still write
    TraceLogXA(0, "after close");
    TraceClose(kTraceXa);
    TraceClose(kTraceAux);
    EXPECT_EQ(TraceMode(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\nxa line\n"), std::string::npos);
    EXPECT_NE(err.find("] aux line\n"), std::string::npos);
    EXPECT_NE(err.find("after close"), std::string::npos);
    EXPECT_NE(fputs("", stderr), EOF);  // standard error stays open
}

// The dispatcher's lines: entry with thread id and handle, the argument line from the
// typed arguments at full width, and the result.
SQLRETURN Unknown(StmtObj *) { return 42; }
const CallDescriptor kUnknown = {"Odd", "", 0, 1, kKindStmt, HandlerOf<&Unknown>::kHandler};

TEST(TraceCalls, EntryArgumentsAndReturnLines) {
    ASSERT_EQ(HandlesInit(), 0);
    CallObjects o;
    TempDir dir;
    TraceOpenNamed(kTraceOdbc, dir.File("calls.log"));
    char buffer[8];
    SQLLEN indicator = 0;
    const SQLLEN kLarge = SQLLEN{1} << 40;
    SQLGetData(o.hstmt, 3, SQL_C_BINARY, buffer, kLarge, &indicator);
    SQLSMALLINT count;
    SQLNumResultCols(nullptr, &count);
    CallODBC(kUnknown, o.hstmt2);
    SQLAllocEnv(nullptr);
    TraceClose(kTraceOdbc);

    const std::string tid = Hex(proc_thread_id());
    const std::string text = ReadFile(dir.File("calls.log"));
    const std::string getData =
        "\n\n[" + tid + "] SQLGetData hStmt=" + Hex(reinterpret_cast<uintptr_t>(o.hstmt)) + "\n" +
        "icol=3 fCType=-2 rgbValue=" + Hex(reinterpret_cast<uintptr_t>(buffer)) +
        " cbValueMax=1099511627776 pcbValue=" + Hex(reinterpret_cast<uintptr_t>(&indicator)) + "\n" +
        "[" + tid + "] SQLGetData: returning SQL_ERROR\n";
    EXPECT_NE(text.find(getData), std::string::npos) << text;
    EXPECT_NE(text.find("] SQLNumResultCols hStmt=0\npccol="), std::string::npos);
    EXPECT_NE(text.find("] SQLNumResultCols: returning SQL_INVALID_HANDLE\n"), std::string::npos);
    EXPECT_NE(text.find("] SQLOdd: returning SQL_UNKNOWN_ERROR\n"), std::string::npos);
    EXPECT_NE(text.find("\n\n[" + tid + "] SQLAllocEnv\nphenv=0\n"), std::string::npos);
}

TEST(TraceArgs, TypedFormatting) {
    int object = 0;
    const uintptr_t address = reinterpret_cast<uintptr_t>(&object);
    const struct {
        const char *format;
        std::vector<CallArg> args;
        std::string expected;
    } kCases[] = {
        {"n=%d", {SQLSMALLINT{-5}}, "n=-5"},
        {"n=%u", {SQLUSMALLINT{65535}}, "n=65535"},
        {"v=%ld", {SQLLEN{-(SQLLEN{1} << 40)}}, "v=-1099511627776"},
        {"v=%lu", {SQLULEN{1} << 63}, "v=9223372036854775808"},
        {"p=%lX", {&object}, "p=" + Hex(address)},
        {"p=%08lX", {static_cast<void *>(nullptr)}, "p=00000000"},
        {"x=%x", {SQLSMALLINT{-1}}, "x=ffff"},
        {"a=%d b=%d", {SQLINTEGER{1}}, "a=1 b=?"},
        {"100%% of %d", {SQLINTEGER{3}}, "100% of 3"},
        {"handleType=1", {&object}, "handleType=1"},
        {"line\nnext=%u", {SQLUINTEGER{4000000000u}}, "line\nnext=4000000000"},
    };
    for (const auto &c : kCases) {
        char out[128];
        FormatCallArgs(c.format, c.args.data(), c.args.size(), out, sizeof out);
        EXPECT_EQ(out, c.expected) << c.format;
    }
    char small[6];
    FormatCallArgs("value=%d", std::vector<CallArg>{SQLINTEGER{123456}}.data(), 1, small, sizeof small);
    EXPECT_STREQ(small, "value");
}

TEST(TraceMask, PasswordsNeverAppear) {
    const struct {
        const char *in;
        const char *out;
    } kCases[] = {
        {"DSN=a;UID=u;PWD=secret;", "DSN=a;UID=u;PWD=***;"},
        {"pwd=secret", "pwd=***"},
        {"DSN=x; Pwd =s;DATABASE=d", "DSN=x; Pwd =***;DATABASE=d"},
        {"PWD={se;cret};UID=u", "PWD=***;UID=u"},
        // A doubled brace does not end the braced value.
        {"PWD={a}};HOST=b};UID=u", "PWD=***;UID=u"},
        {"UID=u;PWD={x}}}", "UID=u;PWD=***"},
        {"PWDX=visible;UID=u", "PWDX=visible;UID=u"},
        // A brace never closed takes the rest of the text, under any key.
        {"UID=u;PWD={abc;UID=postgres", "UID=u;PWD=***"},
        {"UID={u;PWD=secret", "UID=***"},
        {"DSN=a", "DSN=a"},
        {"", ""},
        // PASSWORD names a password too, and a password key inside another pair's value
        // (written without a ';') is masked there.
        {"DSN=a;UID=u;PASSWORD=secret", "DSN=a;UID=u;PASSWORD=***"},
        {" Password = secret ;UID=u", " Password =***;UID=u"},
        {"DSN=qw PWD=secret", "DSN=qw PWD=***"},
        {"DSN=qw UID=u password = secret;UID=v", "DSN=qw UID=u password =***;UID=v"},
        {"PWD=secretDSN=x;UID=u", "PWD=***;UID=u"},
        {"DSN=mypwd;UID=pwd_user;PASSWORDS=visible", "DSN=mypwd;UID=pwd_user;PASSWORDS=visible"},
    };
    for (const auto &c : kCases) EXPECT_EQ(TraceMaskConnectString(c.in), c.out) << c.in;
    EXPECT_EQ(TraceMaskPasswords("qw PWD=secret"), "qw PWD=***");
    EXPECT_EQ(TraceMaskPasswords("qw_PWD=visible"), "qw_PWD=visible");
    EXPECT_EQ(TraceMaskPasswords("qw"), "qw");
}

}  // namespace
