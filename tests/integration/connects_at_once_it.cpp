// Threads that each work on a connection of their own, all at once, through the driver
// manager with both deliverables loaded into the one process (threads take turns with
// the wide and the narrow library):
//
// 1. Each connect carries options of its own: the server's port with NOTRANSACT, the
//    server's port with DBOPTIONS -D, a loopback port where nothing listens with
//    DBOPTIONS -T -D, or the server's port with a wrong password; and a user of its own.
//    Every connect gets its own outcome: on the server's port it is logged in as its own
//    user and has transactions or not as its options say; on the closed port it fails
//    with 08001, never connected elsewhere; with the wrong password with 28000; and a
//    failed connect reports its own reason and only it ("Connection refused", "password
//    authentication failed"), never the other's of a connect beside it.
// 2. Connected, a thread allocates statements and application descriptors, makes two of
//    the descriptors the last statement's ARD and APD and runs queries; then it frees
//    the other statements, makes and frees a run of statements, frees the ARD and APD in
//    every other round (the statement goes back to its implicit ones), and disconnects
//    with the rest still allocated.  So statements and descriptors are freed on some
//    connections while others disconnect.
// 3. A connect to a server that takes the connection and never answers (as a stopped
//    postmaster does) ends at its login timeout with 08001, within a margin a loaded
//    machine needs; meanwhile connects of other connections to the live server, on
//    both libraries, complete while it still waits: no connect waits for another's
//    network.
// 4. Calls made with the driver's own handles (SQL_DRIVER_HSTMT, SQL_DRIVER_HDBC) of
//    statements and connections that other threads free meanwhile find each object
//    whole or not at all: the call's answer, or SQL_INVALID_HANDLE, never a freed
//    object (the sanitizers see any touch of one).  So the handle lock keeps an object
//    that a call found until the call is done with it, whether a statement goes (which
//    stops no other connection's calls) or a connection.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

constexpr int kThreads = 12;
// ThreadSanitizer reports a race only when both accesses happen in the run: the thread
// check (scripts/tsan) runs enough rounds for that, the other builds fewer.
#if defined(__SANITIZE_THREAD__)
constexpr int kRounds = 40;
#else
constexpr int kRounds = 12;
#endif
constexpr int kStatements = 4;
constexpr int kDescriptors = 3;
constexpr int kChurn = 100;

// A loopback port held bound for the life of the object.  Not listening, a connect to it
// is refused; listening, it takes connections and never answers them, as a stopped
// postmaster does (its kernel completes the connections; nothing reads them).
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            (!listening || listen(fd_, 16) == 0) &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~LoopbackPort() {
        for (int fd : taken_) close(fd);
        if (fd_ >= 0) close(fd_);
    }
    LoopbackPort(const LoopbackPort &) = delete;
    LoopbackPort &operator=(const LoopbackPort &) = delete;
    int port() const { return port_; }
    // Listening: takes connections (keeping them open, unread) until `count` were taken
    // or `ms` passed; true when they were.
    bool Take(size_t count, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (taken_.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) taken_.push_back(fd);
            }
        }
        return taken_.size() >= count;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> taken_;
};

enum class Target { kServerNoTransact, kServerReconnect, kClosed, kWrongPassword };

struct Attempt {
    const Deliverable *deliverable;
    Target target;
    std::string user, password;
};

// Collects what went wrong on the threads, reported on the test's thread at the end.
class Findings {
public:
    void Add(const std::string &what) {
        std::scoped_lock hold(lock_);
        lines_.push_back(what);
    }
    std::vector<std::string> Take() {
        std::scoped_lock hold(lock_);
        return std::move(lines_);
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// A connect string by DRIVER for a deliverable, on the test server's host and database
// (the port is the caller's).
std::string DriverString(const Deliverable &d, const TestServer &server, const std::string &port,
                         const std::string &user, const std::string &password) {
    return std::string("DRIVER={") + d.driver + "};HOST=" + server.host + ";PORT=" + port +
           ";DATABASE=" + server.database + ";UID=" + user + ";PWD={" + password + "}";
}

std::string FirstState(SQLSMALLINT type, SQLHANDLE handle) {
    const std::vector<DiagRecord> records = DiagRecords(type, handle);
    return records.empty() ? "" : records[0].state;
}

// The first column of the first row of `sql` as text; "<failed: ...>" when it fails.
std::string Scalar(SQLHSTMT stmt, const char *sql) {
    SQLCHAR value[256] = {};
    SQLLEN length = 0;
    SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(stmt);
    if (SQL_SUCCEEDED(rc)) rc = SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length);
    const std::string out = SQL_SUCCEEDED(rc) ? reinterpret_cast<char *>(value)
                                              : "<failed: " + DiagText(SQL_HANDLE_STMT, stmt) + ">";
    SQLFreeStmt(stmt, SQL_CLOSE);
    return out;
}

// The work of one connected connection; what differs from the connect's options goes
// to `findings`.  `freeDescriptors`: the ARD and APD are freed before the disconnect.
void WorkAndDisconnect(SQLHDBC dbc, const Attempt &a, const TestServer &server, bool freeDescriptors,
                       const std::string &tag, Findings *findings) {
    SQLHSTMT stmts[kStatements] = {};
    SQLHDESC descs[kDescriptors] = {};  // the last statement's ARD, its APD, one unused
    bool made = true;
    for (SQLHSTMT &stmt : stmts) made = made && SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    for (SQLHDESC &desc : descs) made = made && SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc));
    if (!made) {
        findings->Add(tag + ": allocation failed: " + DiagText(SQL_HANDLE_DBC, dbc));
        SQLDisconnect(dbc);
        return;
    }
    SQLHSTMT first = stmts[0], last = stmts[kStatements - 1];
    if (!SQL_SUCCEEDED(SQLSetStmtAttr(last, SQL_ATTR_APP_ROW_DESC, descs[0], 0)) ||
        !SQL_SUCCEEDED(SQLSetStmtAttr(last, SQL_ATTR_APP_PARAM_DESC, descs[1], 0)))
        findings->Add(tag + ": ARD or APD refused: " + DiagText(SQL_HANDLE_STMT, last));
    const std::string who = Scalar(first, "select current_user || ' ' || inet_server_port()");
    if (who != a.user + " " + server.port) findings->Add(tag + ": logged in as [" + who + "]");
    // In manual-commit mode two statements share one transaction, unless the connection
    // has none (NOTRANSACT): then each commits by itself.
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    const std::string one = Scalar(first, "select txid_current()");
    const std::string two = Scalar(last, "select txid_current()");
    const bool ownTransactions = a.target == Target::kServerNoTransact;
    if ((one != two) != ownTransactions) findings->Add(tag + ": transaction ids " + one + " and " + two);
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    for (int i = 0; i + 1 < kStatements; ++i) {
        if (!SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_STMT, stmts[i]))) findings->Add(tag + ": statement not freed");
    }
    // Statements made and freed in a row, while other threads' connections go.
    for (int i = 0; i < kChurn; ++i) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)) ||
            !SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_STMT, stmt))) {
            findings->Add(tag + ": statement " + std::to_string(i) + " not made or freed");
            break;
        }
    }
    if (freeDescriptors) {
        // The statement goes back to its implicit ARD and APD.
        const SQLINTEGER attributes[] = {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC};
        for (int i = 0; i < 2; ++i) {
            if (!SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_DESC, descs[i]))) findings->Add(tag + ": descriptor not freed");
            SQLHDESC now = SQL_NULL_HDESC;
            SQLGetStmtAttr(last, attributes[i], &now, 0, nullptr);
            if (now == descs[i] || now == SQL_NULL_HDESC) findings->Add(tag + ": the statement kept a freed descriptor");
        }
    }
    // The last statement and the descriptors still there go with the connection.
    if (!SQL_SUCCEEDED(SQLDisconnect(dbc))) findings->Add(tag + ": disconnect: " + DiagText(SQL_HANDLE_DBC, dbc));
}

void Connect(SQLHENV env, const Attempt &a, const TestServer &server, int closedPort, bool freeDescriptors,
             const std::string &tag, Findings *findings) {
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        findings->Add(tag + ": no connection handle");
        return;
    }
    const std::string port = a.target == Target::kClosed ? std::to_string(closedPort) : server.port;
    std::string connect = DriverString(*a.deliverable, server, port, a.user,
                                       a.target == Target::kWrongPassword ? "wrong-" + a.password : a.password);
    switch (a.target) {
        case Target::kServerNoTransact: connect += ";NOTRANSACT=YES"; break;
        case Target::kServerReconnect: connect += ";DBOPTIONS=-D"; break;
        case Target::kClosed: connect += ";DBOPTIONS=-T -D"; break;
        case Target::kWrongPassword: break;
    }
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(connect.data()), SQL_NTS, out,
                                          sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    if (a.target == Target::kClosed || a.target == Target::kWrongPassword) {
        // Each failed connect reports its own reason, and only it.
        const bool closed = a.target == Target::kClosed;
        const std::string text = DiagText(SQL_HANDLE_DBC, dbc);
        const char *own = closed ? "Connection refused" : "password authentication failed";
        const char *other = closed ? "password authentication failed" : "Connection refused";
        if (SQL_SUCCEEDED(rc)) {
            findings->Add(tag + ": connected through a closed port or with a wrong password");
            SQLDisconnect(dbc);
        } else if (FirstState(SQL_HANDLE_DBC, dbc) != (closed ? "08001" : "28000") ||
                   text.find(own) == std::string::npos || text.find(other) != std::string::npos) {
            findings->Add(tag + (closed ? ": closed port: " : ": wrong password: ") + text);
        }
    } else if (!SQL_SUCCEEDED(rc)) {
        findings->Add(tag + ": connect failed: " + DiagText(SQL_HANDLE_DBC, dbc));
    } else {
        WorkAndDisconnect(dbc, a, server, freeDescriptors, tag, findings);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

TEST(ConnectsAtOnce, EachConnectionGetsItsOwnOptionsAndItsOwnHandles) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(240);
    const TestServer &server = *TestServerOrNull();
    const LoopbackPort closed(false);
    ASSERT_NE(closed.port(), 0);
    DmSession session;
    ASSERT_FALSE(HasFatalFailure());

    Findings findings;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                Attempt a;
                a.deliverable = (t + round) % 2 == 0 ? &kWide : &kNarrow;
                a.target = static_cast<Target>((t + round) % 4);
                a.user = t % 2 == 0 ? server.md5User : server.clearUser;
                a.password = t % 2 == 0 ? server.md5Password : server.clearPassword;
                const std::string tag = "thread " + std::to_string(t) + " round " + std::to_string(round) + " (" +
                                        a.deliverable->name + ")";
                Connect(session.env(), a, server, closed.port(), round % 2 == 1, tag, &findings);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (const std::string &line : findings.Take()) ADD_FAILURE() << line;
}

// A connect to the silent port with a login timeout, timed, on a thread of its own.
struct SilentConnect {
    const Deliverable *deliverable;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLRETURN rc = SQL_SUCCESS;
    double seconds = 0;
    std::atomic<bool> done{false};
};

TEST(ConnectsAtOnce, ConnectsToTheLiveServerCompleteWhileAnotherWaitsForASilentOne) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(60);
    constexpr SQLULEN kLoginTimeout = 4;
    const TestServer &server = *TestServerOrNull();
    LoopbackPort silent(true);
    ASSERT_NE(silent.port(), 0);
    DmSession session;
    ASSERT_FALSE(HasFatalFailure());

    SilentConnect waits[] = {{&kWide}, {&kNarrow}};
    std::vector<std::thread> threads;
    for (SilentConnect &w : waits) {
        ASSERT_ODBC(SQL_HANDLE_ENV, session.env(), SQLAllocHandle(SQL_HANDLE_DBC, session.env(), &w.dbc));
        ASSERT_ODBC(SQL_HANDLE_DBC, w.dbc,
                    SQLSetConnectAttr(w.dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeout), 0));
        threads.emplace_back([&w, &server, &silent] {
            std::string connect = DriverString(*w.deliverable, server, std::to_string(silent.port()),
                                               server.md5User, server.md5Password);
            const auto start = std::chrono::steady_clock::now();
            w.rc = SQLDriverConnect(w.dbc, nullptr, reinterpret_cast<SQLCHAR *>(connect.data()), SQL_NTS, nullptr,
                                    0, nullptr, SQL_DRIVER_NOPROMPT);
            w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            w.done = true;
        });
    }
    // Both have reached the silent server: they wait for its answer inside the driver.
    ASSERT_TRUE(silent.Take(2, 30000));
    for (const Deliverable *d : {&kWide, &kNarrow}) {
        SCOPED_TRACE(d->name);
        DmSession live;
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_ODBC(SQL_HANDLE_DBC, live.dbc(), live.ConnectAsTestUser(d->dsn));
        for (const SilentConnect &w : waits)
            EXPECT_FALSE(w.done.load()) << "the live connect ended after the silent one of the "
                                        << w.deliverable->name << " library ended";
    }
    for (std::thread &thread : threads) thread.join();
    for (SilentConnect &w : waits) {
        SCOPED_TRACE(w.deliverable->name);
        EXPECT_EQ(w.rc, SQL_ERROR);
        EXPECT_EQ(FirstState(SQL_HANDLE_DBC, w.dbc), "08001") << DiagText(SQL_HANDLE_DBC, w.dbc);
        // The login timeout ends it: not before, and not much after (a loaded machine
        // takes its time; a connect that waited twice over would not).
        EXPECT_GE(w.seconds, kLoginTimeout - 0.5);
        EXPECT_LT(w.seconds, kLoginTimeout + 3.0);
        SQLFreeHandle(SQL_HANDLE_DBC, w.dbc);
    }
}

// The driver's own entry points of one library, which the driver manager loaded.
struct DriverEntries {
    decltype(&SQLGetDiagRec) getDiagRec = nullptr;
    decltype(&SQLGetStmtAttr) getStmtAttr = nullptr;
    decltype(&SQLGetConnectAttr) getConnectAttr = nullptr;

    bool Load(const Deliverable &d) {
        const char *path = getenv(d.pathVariable);
        void *library = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_NOLOAD) : nullptr;
        if (library == nullptr) return false;
        getDiagRec = reinterpret_cast<decltype(getDiagRec)>(dlsym(library, "SQLGetDiagRec"));
        getStmtAttr = reinterpret_cast<decltype(getStmtAttr)>(dlsym(library, "SQLGetStmtAttr"));
        getConnectAttr = reinterpret_cast<decltype(getConnectAttr)>(dlsym(library, "SQLGetConnectAttr"));
        return getDiagRec != nullptr && getStmtAttr != nullptr && getConnectAttr != nullptr;
    }
};

// A driver handle a working thread published: of which library, a statement or a
// connection, and the handle (0: none yet).
struct Published {
    std::atomic<int> library{0};
    std::atomic<bool> statement{true};
    std::atomic<uintptr_t> handle{0};
};

TEST(ConnectsAtOnce, CallsOnHandlesOtherThreadsFreeFindThemWholeOrNotAtAll) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    constexpr int kWorkers = 4;
    constexpr int kProwlers = 3;
    constexpr int kConnections = 6;  // each worker's, one after the other
    constexpr int kStatementsEach = 40;
    const TestServer &server = *TestServerOrNull();
    const Deliverable *const libraries[] = {&kWide, &kNarrow};
    DriverEntries entries[2];
    // The driver manager loads a library at its first connect; these keep both loaded.
    DmSession holdWide, holdNarrow;
    ASSERT_ODBC(SQL_HANDLE_DBC, holdWide.dbc(), holdWide.ConnectAsTestUser(kWide.dsn));
    ASSERT_ODBC(SQL_HANDLE_DBC, holdNarrow.dbc(), holdNarrow.ConnectAsTestUser(kNarrow.dsn));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(entries[i].Load(*libraries[i])) << libraries[i]->name;
    DmSession session;
    ASSERT_FALSE(HasFatalFailure());

    Published published[kWorkers];
    std::atomic<int> working{kWorkers};
    Findings findings;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&, w] {
            Published &mine = published[w];
            for (int c = 0; c < kConnections; ++c) {
                const int library = (w + c) % 2;
                SQLHDBC dbc = SQL_NULL_HDBC;
                std::string connect = std::string("DSN=") + libraries[library]->dsn + ";UID=" + server.md5User +
                                      ";PWD={" + server.md5Password + "}";
                if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, session.env(), &dbc)) ||
                    !SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(connect.data()),
                                                    SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
                    findings.Add("worker " + std::to_string(w) + ": no connection");
                    break;
                }
                SQLHDBC driverDbc = SQL_NULL_HDBC;
                if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HDBC, &driverDbc, sizeof driverDbc, nullptr)))
                    findings.Add("worker " + std::to_string(w) + ": no SQL_DRIVER_HDBC");
                for (int s = 0; s < kStatementsEach; ++s) {
                    SQLHSTMT stmt = SQL_NULL_HSTMT;
                    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
                        findings.Add("worker " + std::to_string(w) + ": no statement");
                        break;
                    }
                    SQLCHAR sql[] = "select 1";
                    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, sql, SQL_NTS)) || !SQL_SUCCEEDED(SQLFetch(stmt)))
                        findings.Add("worker " + std::to_string(w) + ": select 1: " + DiagText(SQL_HANDLE_STMT, stmt));
                    // Published just before it goes, so that the other threads' calls
                    // meet its free.
                    SQLHSTMT driverStmt = stmt;  // SQL_DRIVER_HSTMT reads the manager's handle here
                    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HSTMT, &driverStmt, sizeof driverStmt, nullptr)))
                        findings.Add("worker " + std::to_string(w) + ": no SQL_DRIVER_HSTMT");
                    mine.library = library;
                    mine.statement = true;
                    mine.handle = reinterpret_cast<uintptr_t>(driverStmt);
                    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                }
                mine.statement = false;
                mine.handle = reinterpret_cast<uintptr_t>(driverDbc);
                SQLDisconnect(dbc);
                SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            }
            --working;
        });
    }
    std::atomic<long> calls{0}, found{0};
    for (int p = 0; p < kProwlers; ++p) {
        threads.emplace_back([&, p] {
            for (unsigned n = p; working.load() > 0; ++n) {
                const Published &seen = published[n % kWorkers];
                const auto handle = reinterpret_cast<SQLHANDLE>(seen.handle.load());
                if (handle == nullptr) continue;
                const DriverEntries &driver = entries[seen.library.load()];
                const bool statement = seen.statement.load();
                SQLCHAR state[6], text[256];
                SQLINTEGER native = 0;
                SQLULEN rows = 0;
                SQLUINTEGER autocommit = 0;
                SQLSMALLINT length = 0;
                const SQLRETURN diag = driver.getDiagRec(statement ? SQL_HANDLE_STMT : SQL_HANDLE_DBC, handle, 1,
                                                         state, &native, text, sizeof text, &length);
                const SQLRETURN attr =
                    statement ? driver.getStmtAttr(handle, SQL_ATTR_ROW_ARRAY_SIZE, &rows, sizeof rows, nullptr)
                              : driver.getConnectAttr(handle, SQL_ATTR_AUTOCOMMIT, &autocommit, sizeof autocommit,
                                                      nullptr);
                if (attr != SQL_INVALID_HANDLE) found.fetch_add(1, std::memory_order_relaxed);
                for (SQLRETURN rc : {diag, attr}) {
                    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA &&
                        rc != SQL_INVALID_HANDLE && rc != SQL_ERROR)
                        findings.Add("a call answered " + std::to_string(rc));
                }
                calls.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_GT(found.load(), 0) << "of " << calls.load() << " calls none found its object";
    for (const std::string &line : findings.Take()) ADD_FAILURE() << line;
}

}  // namespace
