// The driver's call trace as users switch it on: TSL_DEBUGFILE set in the environment
// of a host program that loads the driver through unixODBC.  The driver opens its
// trace when it is loaded, so each case runs this binary in its connect child mode
// (see it_main.cpp) as a fresh process.
//
// 1. The trace file appears under the expanded name ($P: the process id), private to
//    the user (mode 0600), with the header naming the program and the footer written
//    when the process ends.
// 2. Every call the driver manager makes into the driver has an entry line and a
//    return line; the ODBC version the application asked for reaches the driver.
// 3. The password given to SQLConnect and in the connect string appears nowhere.
// 4. Without TSL_DEBUGFILE, the DebugFile setting of odbcinst.ini names the file.
// 5. One process that loads both deliverables (a data source of each driver) traces
//    both into the one file TSL_DEBUGFILE names: each library appends its lines, so
//    neither truncates the other's.
// 6. A file that already exists is traced into only when it is private to the user:
//    one that others may read or write, or that another user owns, is left as it is,
//    tracing stays off and the driver says why on standard error.  So is a name that
//    is no single private regular file: a symbolic link or a hard link to one, or a
//    FIFO, which is not even opened.  Saying so on a standard error that is a file past
//    the file-size limit ends neither the process nor its work.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <tuple>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

// One call as the trace shows it: the entry line "[tid] SQLName[ hKind=handle]", the
// argument lines, and the return line "[tid] SQLName: returning SQL_RESULT".
struct TracedCall {
    std::string name;    // "SQLConnectW"
    std::string handle;  // "hDbc=20000", or empty for calls without a handle
    std::vector<std::string> arguments;
    std::string result;  // "SUCCESS", "ERROR" ...
};

// The calls of a trace, in order.  A return line of another call, or a call without
// its return line, is reported in *error.  Lines between calls (header, footer, log
// lines) are skipped.
std::vector<TracedCall> ParseCalls(const std::string &trace, std::string *error) {
    static const std::regex kEntry(R"(\[[0-9A-F]+\] (SQL\w+)(?: (h(?:Env|Dbc|Stmt|Desc)=[0-9A-F]+))?)");
    static const std::regex kReturn(R"(\[[0-9A-F]+\] (SQL\w+): returning SQL_([A-Z_]+))");
    std::vector<TracedCall> calls;
    bool open = false;
    std::istringstream in(trace);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (open && std::regex_match(line, m, kReturn)) {
            if (m[1] != calls.back().name) *error += "return of " + m[1].str() + " in " + calls.back().name + "\n";
            calls.back().result = m[2];
            open = false;
        } else if (open) {
            calls.back().arguments.push_back(line);
        } else if (std::regex_match(line, m, kEntry)) {
            calls.push_back({m[1], m[2], {}, ""});
            open = true;
        }
    }
    if (open) *error += "no return line for " + calls.back().name + "\n";
    return calls;
}

// Finds, from position *at on, the first call with this name whose handle kind and
// argument lines match; moves *at past it.
bool FindCall(const std::vector<TracedCall> &calls, size_t *at, const std::string &name,
              const std::string &handleKind, const std::string &argumentPattern, const std::string &result) {
    const std::regex arguments(argumentPattern);
    for (size_t i = *at; i < calls.size(); ++i) {
        const TracedCall &c = calls[i];
        if (c.name != name || c.handle.rfind(handleKind, 0) != 0) continue;
        if (!result.empty() && c.result != result) continue;
        if (!argumentPattern.empty() &&
            (c.arguments.empty() || !std::regex_match(c.arguments.front(), arguments)))
            continue;
        *at = i + 1;
        return true;
    }
    return false;
}

class TraceDir {
public:
    TraceDir() {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qv-it-trace.XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TraceDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

class DriverTrace : public ::testing::TestWithParam<std::tuple<Deliverable, int>> {
protected:
    // Runs the connect child with the extra environment and reads the trace file it
    // should leave in dir_ under `name` with "<pid>" replaced by the child's process
    // id.  Checks what every trace file must satisfy: mode 0600, header, footer, no
    // password.
    // `login` names the user and password (default: the md5 role's, or made-up ones
    // without a server).
    // `then`, when given, is a second deliverable whose data source the child connects
    // to after the first's.
    void RunChild(const std::vector<std::pair<std::string, std::string>> &env, const std::string &name,
                  const std::pair<std::string, std::string> *login = nullptr,
                  const Deliverable *then = nullptr) {
        const auto &[d, version] = GetParam();
        const TestServer *server = TestServerOrNull();
        std::string dsn = server != nullptr ? d.dsn : d.deadDsn;
        if (then != nullptr) dsn += std::string(",") + (server != nullptr ? then->dsn : then->deadDsn);
        const std::string user = login != nullptr ? login->first : server != nullptr ? server->md5User : "nobody";
        const std::string password = login != nullptr   ? login->second
                                     : server != nullptr ? server->md5Password
                                                         : "Tr4ce-Secret-Never-Written";
        ASSERT_FALSE(dir_.path().empty());

        ProcessResult run = RunProcess(
            {SelfPath(), "--qv-child=connect", std::to_string(version), dsn, user, password}, env, "", 90);
        ASSERT_EQ(run.exitCode, 0) << Describe(run);

        std::string file = name;
        file.replace(file.find("<pid>"), 5, std::to_string(run.pid));
        const std::string path = dir_.path() + "/" + file;
        struct stat info;
        ASSERT_EQ(lstat(path.c_str(), &info), 0) << "no trace file " << path << "\n" << Describe(run);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        trace_ = ReadWhole(path);

        EXPECT_EQ(trace_.rfind(Header(), 0), 0u) << trace_;
        EXPECT_NE(trace_.find("\n** normal end **\n"), std::string::npos) << trace_;
        EXPECT_EQ(trace_.find(password), std::string::npos) << "the password is in the trace:\n" << trace_;
    }

    // The header names the host program, the test program itself, in capitals.
    static std::string Header() {
        std::string program = SelfPath();
        program = program.substr(program.rfind('/') + 1);
        for (char &c : program) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return "** Tessaril ODBC Trace file for " + program + " **\n";
    }

    TraceDir dir_;
    std::string trace_;
};

TEST_P(DriverTrace, FileOfCallsWithoutThePassword) {
    const int version = std::get<1>(GetParam());
    HangGuard guard(120);
    RunChild({{"TSL_DEBUGFILE", dir_.path() + "/odbc-$P.trace"}}, "odbc-<pid>.trace");
    ASSERT_FALSE(HasFatalFailure());
    const std::string &trace = trace_;

    std::string malformed;
    std::vector<TracedCall> calls = ParseCalls(trace, &malformed);
    EXPECT_EQ(malformed, "") << trace;

    // In order: the environment with the application's ODBC version, read back by the
    // driver manager; the connection allocated in the style of that version; the two
    // connects (whatever their result; the application's narrow calls reach the narrow
    // entries, which both deliverables export); the environment freed in the same style.
    const bool odbc3 = version == 3;
    struct Expected {
        std::string name, handleKind, arguments, result;
    };
    const Expected expected[] = {
        {"SQLAllocHandle", "", "handleType=1", "SUCCESS"},
        {"SQLSetEnvAttr", "hEnv", "Attribute=200 ValuePtr=" + std::to_string(version) + " .*", "SUCCESS"},
        {"SQLGetEnvAttr", "hEnv", "Attribute=200 .*", "SUCCESS"},
        {odbc3 ? "SQLAllocHandle" : "SQLAllocConnect", "hEnv", odbc3 ? "handleType=2" : "", "SUCCESS"},
        {"SQLConnect", "hDbc", "", ""},
        {"SQLDriverConnect", "hDbc", "", ""},
        {odbc3 ? "SQLFreeHandle" : "SQLFreeEnv", "hEnv", "", "SUCCESS"},
    };
    size_t at = 0;
    for (const Expected &e : expected)
        EXPECT_TRUE(FindCall(calls, &at, e.name, e.handleKind, e.arguments, e.result))
            << e.name << " " << e.handleKind << " " << e.arguments << " after call " << at << " of\n" << trace;
}

// A password in braces, holding ';', '=' and braces: no piece of it reaches the trace,
// and both connects log in (it was read as one password, not as further keys).
TEST_P(DriverTrace, BracedPasswordNeverWritten) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    const TestServer &server = *TestServerOrNull();
    const std::pair<std::string, std::string> login{server.braceUser, server.bracePassword};
    RunChild({{"TSL_DEBUGFILE", dir_.path() + "/brace-$P.trace"}}, "brace-<pid>.trace", &login);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(trace_.find("elsewhere"), std::string::npos) << trace_;
    const std::string tail = server.bracePassword.substr(server.bracePassword.find('=') + 1);
    EXPECT_EQ(trace_.find(tail.substr(tail.find('=') + 1, 12)), std::string::npos) << trace_;
    EXPECT_NE(trace_.find("returning SQL_SUCCESS"), std::string::npos) << trace_;
    for (const char *failed : {"Connect: returning SQL_ERROR", "ConnectW: returning SQL_ERROR"})
        EXPECT_EQ(trace_.find(failed), std::string::npos) << trace_;
}

// Without TSL_DEBUGFILE the name comes from the DebugFile value of the driver's product
// section in odbcinst.ini (each deliverable has its own product name).
TEST_P(DriverTrace, NamedByTheDebugFileSetting) {
    HangGuard guard(120);
    const char *config = getenv("ODBCSYSINI");
    ASSERT_NE(config, nullptr);
    ASSERT_FALSE(dir_.path().empty());
    {
        std::ofstream out(dir_.path() + "/odbcinst.ini");
        out << ReadWhole(std::string(config) + "/odbcinst.ini") << "\n";
        for (const char *product : {"Quorvan PostgreSQL (Unicode)", "Quorvan PostgreSQL"})
            out << "[" << product << "]\nDebugFile = " << dir_.path() << "/setting-$P.trace\n\n";
        ASSERT_TRUE(out.good());
    }
    RunChild({{"ODBCSYSINI", dir_.path()}}, "setting-<pid>.trace");
    EXPECT_NE(trace_.find(" SQLConnect"), std::string::npos) << trace_;
}

// Both deliverables in one process, one trace file: two whole traces, each with its
// header, its data source's connects and its footer, every call with its return line.
TEST_P(DriverTrace, BothLibrariesOfOneProcessShareTheFile) {
    HangGuard guard(120);
    const Deliverable &other = std::string(std::get<0>(GetParam()).name) == kWide.name ? kNarrow : kWide;
    RunChild({{"TSL_DEBUGFILE", dir_.path() + "/both-$P.trace"}}, "both-<pid>.trace", nullptr, &other);
    ASSERT_FALSE(HasFatalFailure());
    const auto count = [this](const std::string &text) {
        size_t n = 0;
        for (size_t at = trace_.find(text); at != std::string::npos; at = trace_.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(Header()), 2u) << trace_;
    EXPECT_EQ(count("\n** normal end **\n"), 2u) << trace_;
    EXPECT_EQ(trace_.find('\0'), std::string::npos) << "a library wrote over the other's lines";
    const TestServer *server = TestServerOrNull();
    for (const Deliverable *d : {&std::get<0>(GetParam()), &other}) {
        const std::string dsn = std::string("DSN=") + (server != nullptr ? d->dsn : d->deadDsn) + ";";
        EXPECT_NE(trace_.find(dsn), std::string::npos) << dsn << " in\n" << trace_;
    }
    std::string malformed;
    const std::vector<TracedCall> calls = ParseCalls(trace_, &malformed);
    EXPECT_EQ(malformed, "") << trace_;
    size_t connects = 0;
    for (const TracedCall &c : calls) connects += c.name == "SQLConnect" || c.name == "SQLDriverConnect";
    EXPECT_EQ(connects, 4u) << trace_;
}

// A password under any key that names one, and wherever it stands in the connect
// string, is kept out of the trace: PASSWORD as well as PWD, a password written after
// the data source's name without a ';', and a password whose value holds "DSN=".
class TracePasswordKeys : public ::testing::TestWithParam<Deliverable> {};

TEST_P(TracePasswordKeys, NeverWritten) {
    HangGuard guard(120);
    TraceDir dir;
    ASSERT_FALSE(dir.path().empty());
    const TestServer *server = TestServerOrNull();
    const std::string dsn = server != nullptr ? GetParam().dsn : GetParam().deadDsn;
    const std::string user = server != nullptr ? server->md5User : "nobody";
    const std::string secret = "Tr4ce-Secret-Kept-Out";
    const std::vector<std::string> connects = {
        "DSN=" + dsn + ";UID=" + user + ";PASSWORD=" + secret,
        "DSN=" + dsn + ";UID=" + user + "; password = " + secret + ";",
        "DSN=" + dsn + " PWD=" + secret,
        "UID=" + user + ";DSN=" + dsn + " UID=" + user + " Password=" + secret,
        "PWD=" + secret + "DSN=" + dsn + ";UID=" + user,
    };
    std::vector<std::string> argv = {SelfPath(), "--qv-child=driver-connect"};
    argv.insert(argv.end(), connects.begin(), connects.end());
    ProcessResult run = RunProcess(argv, {{"TSL_DEBUGFILE", dir.path() + "/keys.trace"}}, "", 90);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    const std::string trace = ReadWhole(dir.path() + "/keys.trace");
    EXPECT_NE(trace.find("connStr=["), std::string::npos) << trace;
    // Not even a piece of it: its second half is as secret as the whole.
    for (const std::string &piece : {secret, secret.substr(secret.size() / 2)})
        EXPECT_EQ(trace.find(piece), std::string::npos) << "the password is in the trace:\n" << trace;
}

INSTANTIATE_TEST_SUITE_P(Drivers, TracePasswordKeys, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

// A trace file made in advance (a shared directory's file, as another user would leave
// it): the driver loaded by the driver manager leaves it as it was and says why.
class TraceFileMadeInAdvance : public ::testing::TestWithParam<Deliverable> {
protected:
    // Makes dir_/shared.trace holding "keep\n" with `mode`, owned by `owner`, runs the
    // connect child with TSL_DEBUGFILE naming it, and checks that the file is unchanged
    // and that the child's output says tracing is off.
    void ExpectRefused(mode_t mode, uid_t owner) {
        ASSERT_FALSE(dir_.path().empty());
        const std::string path = dir_.path() + "/shared.trace";
        std::filesystem::remove(path);
        std::ofstream(path) << "keep\n";
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
        ExpectTracingOff(path);
        EXPECT_EQ(ReadWhole(path), "keep\n");
    }

    // Runs the connect child with TSL_DEBUGFILE naming `path` and checks that its
    // output says the file cannot be opened and tracing is off.
    void ExpectTracingOff(const std::string &path) {
        const TestServer *server = TestServerOrNull();
        ProcessResult run = RunProcess({SelfPath(), "--qv-child=connect", "3",
                                        server != nullptr ? GetParam().dsn : GetParam().deadDsn,
                                        server != nullptr ? server->md5User : "nobody",
                                        server != nullptr ? server->md5Password : "Tr4ce-Secret"},
                                       {{"TSL_DEBUGFILE", path}}, "", 90);
        ASSERT_EQ(run.exitCode, 0) << Describe(run);
        EXPECT_NE(run.output.find("Trace file " + path + " cannot be opened"), std::string::npos) << Describe(run);
        EXPECT_NE(run.output.find("tracing is off"), std::string::npos) << Describe(run);
    }

    TraceDir dir_;
};

TEST_P(TraceFileMadeInAdvance, OthersMayReadOrWriteIt) {
    HangGuard guard(120);
    for (mode_t mode : {0666, 0644, 0620, 0604}) {
        SCOPED_TRACE(mode);
        ExpectRefused(mode, geteuid());
    }
}

TEST_P(TraceFileMadeInAdvance, AnotherUserOwnsIt) {
    // Only root can give a file away; the test runs as root in CI.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file owned by another user (chown)";
    HangGuard guard(120);
    const struct passwd *nobody = getpwnam("nobody");
    const uid_t other = nobody != nullptr ? nobody->pw_uid : 65534;
    ASSERT_NE(other, geteuid());
    ExpectRefused(0600, other);
    ExpectRefused(0666, other);
}

// A name that is not one private regular file of the user: a symbolic link or a second
// name (hard link) of a private file, and a FIFO whose reader waits.  The file behind
// the name is left as it was, and the FIFO is never opened: its reader sees no writer
// come and go.
TEST_P(TraceFileMadeInAdvance, OnlyOnePrivateRegularFile) {
    HangGuard guard(120);
    ASSERT_FALSE(dir_.path().empty());
    const std::string path = dir_.path() + "/shared.trace";
    const std::string target = dir_.path() + "/private.file";
    const auto makeTarget = [&] {
        std::filesystem::remove(target);
        std::ofstream(target) << "keep\n";
        ASSERT_EQ(chmod(target.c_str(), 0600), 0);  // private: only its name may refuse it
    };
    const struct {
        const char *name;
        std::function<int()> make;
    } kCases[] = {
        {"symbolic link", [&] { return symlink(target.c_str(), path.c_str()); }},
        {"hard link", [&] { return link(target.c_str(), path.c_str()); }},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        makeTarget();
        std::filesystem::remove(path);
        ASSERT_EQ(c.make(), 0) << strerror(errno);
        ExpectTracingOff(path);
        EXPECT_EQ(ReadWhole(target), "keep\n");
    }

    SCOPED_TRACE("FIFO");
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ExpectTracingOff(path);
    // A reader's end reports a hang-up once a writer has opened the FIFO and closed it,
    // and data once one wrote.
    pollfd p{reader, POLLIN, 0};
    ASSERT_GE(poll(&p, 1, 0), 0);
    EXPECT_EQ(p.revents & (POLLHUP | POLLIN), 0) << "the driver opened the FIFO";
    close(reader);
}

// The refusal is said on standard error, which a service started under a file-size
// limit may have in a file already past it: the write fails, and neither ends the
// process (SIGXFSZ at its default action) nor keeps it from connecting and running.
TEST_P(TraceFileMadeInAdvance, TheRefusalOnStandardErrorPastTheFileSizeLimit) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    ASSERT_FALSE(dir_.path().empty());
    const rlim_t limit = 16 << 10;
    const std::string errors = dir_.path() + "/errors.log";
    std::ofstream(errors) << std::string(limit + 4096, 'e');
    const TestServer &server = *TestServerOrNull();
    const std::string connect =
        std::string("DSN=") + GetParam().dsn + ";UID=" + server.md5User + ";PWD={" + server.md5Password + "}";
    // The spill child lowers the limit and sets SIGXFSZ to its default itself.
    ProcessResult run = RunProcess({"/bin/sh", "-c", "exec \"$0\" --qv-child=spill \"$1\" \"$2\" static \"$3\" 2>>\"$4\"",
                                    SelfPath(), connect, std::to_string(limit), "select 1", errors},
                                   {{"TSL_DEBUGFILE", dir_.path()}}, "", 90);
    ASSERT_EQ(run.signal, 0) << Describe(run);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "execute"), "0") << run.output;
    EXPECT_NE(run.output.find("after=0"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Drivers, TraceFileMadeInAdvance, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Drivers, DriverTrace,
                         ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::Values(3, 2)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_odbc" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
