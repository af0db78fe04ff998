// The scripted protocol 2.0 test server (see fake_pg_server.h).
#include "support/fake_pg_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace fakepg {

namespace {

// Every poll in the script uses it, so a silent peer costs at most this long per step before the
// step fails.
constexpr int kWaitMs = 10000;  // longest wait for the client at any step

}  // namespace

// Big-endian, high byte first: Int16(-2) gives 0xFF 0xFE and Int16(300) gives 0x01 0x2C.
std::string Int16(int16_t v) {
    uint16_t u = static_cast<uint16_t>(v);
    return {static_cast<char>(u >> 8), static_cast<char>(u)};
}

// Big-endian four bytes, high byte first: Int32(296) gives 00 00 01 28.
std::string Int32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
            static_cast<char>(u)};
}

std::string Str(const std::string &text) { return text + std::string(1, '\0'); }

// The salt is appended raw, with no length and no NUL.
std::string AuthRequest(int32_t code, const std::string &salt) { return "R" + Int32(code) + salt; }
std::string AuthOk() { return AuthRequest(0); }
std::string KeyData(int32_t pid, int32_t key) { return "K" + Int32(pid) + Int32(key); }
std::string Ready() { return "Z"; }
std::string Error(const std::string &text) { return "E" + Str(text); }
std::string Notice(const std::string &text) { return "N" + Str(text); }
std::string Complete(const std::string &tag) { return "C" + Str(tag); }
std::string EmptyQuery() { return "I" + Str(""); }
std::string LoginOk() { return AuthOk() + KeyData(kLoginPid, kLoginKey) + Ready(); }
// Four int32s, the first being the packet length 16, which counts itself.
std::string CancelRequest(int32_t pid, int32_t key) {
    return Int32(16) + Int32(80877102) + Int32(pid) + Int32(key);
}

// An int16 field count, then for each field its name with NUL, the oid as int32, the size as int16
// and the modifier as int32.
std::string RowDescription(const std::vector<Field> &fields) {
    std::string m = "T" + Int16(static_cast<int16_t>(fields.size()));
    for (const Field &f : fields)
        m += Str(f.name) + Int32(static_cast<int32_t>(f.oid)) + Int16(f.size) + Int32(f.mod);
    return m;
}

// Each non-null value sets its bit in the bitmap, most significant bit first, and adds a length
// and its bytes; nulls add nothing to the body. For {"abc", Null} the bitmap is the single byte
// 0x80 and the body is Int32(7)+"abc" as text or Int32(3)+"abc" as binary.
std::string DataRow(const std::vector<Value> &values, bool binary) {
    std::string bitmap((values.size() + 7) / 8, '\0');
    std::string body;
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].null) continue;
        bitmap[i / 8] = static_cast<char>(bitmap[i / 8] | (0x80 >> (i % 8)));
        size_t len = values[i].bytes.size() + (binary ? 0 : 4);
        body += Int32(static_cast<int32_t>(len)) + values[i].bytes;
    }
    return std::string(binary ? "B" : "D") + bitmap + body;
}

std::string OneRow(const std::string &column, const std::string &value, const std::string &tag) {
    return RowDescription({{column, 25, -1, -1}}) + DataRow({value}) + Complete(tag) + Ready();
}

// Completions for the `sets` SETs come first, then a four-column description, its one row, one
// completion and a single ready for the whole query.
std::string SetUpAnswer(const std::string &version, const std::string &standardStrings, int sets) {
    std::string answer;
    for (int i = 0; i < sets; ++i) answer += Complete("SET");
    return answer +
           RowDescription({{"version", 25, -1, -1}, {"getdatabaseencoding", 25, -1, -1},
                           {"current_setting", 25, -1, -1}, {"current_setting", 25, -1, -1}}) +
           DataRow({version, "UTF8", "32", standardStrings}) + Complete("SELECT 1") + Ready();
}

// Reads the start-up packet, then one query message, which is the kConnectMessages count.
void PlayConnect(Server &srv) {
    srv.ReadStartup().Send(LoginOk());
    srv.ReadMessage().Send(SetUpAnswer("PostgreSQL 13.3 on x86_64"));
}

Server::Server() {
    // Port 0 lets the kernel choose a free port, which getsockname reads back; a backlog of 4
    // leaves room for cancel connections beside the main one.
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) throw std::runtime_error("fake server: socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_, 4) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        throw std::runtime_error("fake server: bind");
    port_ = ntohs(a.sin_port);
}

// Shutting the sockets down wakes the script thread out of a poll or recv so the join returns;
// conn_ is touched under the lock because a Close step may be closing it at the same time.
// Descriptors are closed only after the join.
Server::~Server() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(connMutex_);
            if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
        }
        shutdown(listen_, SHUT_RDWR);  // a script still waiting to accept
        thread_.join();
    }
    if (conn_ >= 0) close(conn_);
    if (held_ >= 0) close(held_);
    if (listen_ >= 0) close(listen_);
}

Server &Server::ReadBytes(size_t n) {
    // The n field is reused per kind: bytes to read here, chunk size for a send, 16 for a cancel.
    steps_.push_back({Step::kRead, n, 0, {}, {}});
    return *this;
}
Server &Server::ReadPacket() {
    steps_.push_back({Step::kPacket, 0, 0, {}, {}});
    return *this;
}
Server &Server::ReadMessage() {
    steps_.push_back({Step::kMessage, 0, 0, {}, {}});
    return *this;
}
Server &Server::ReadLine() {
    steps_.push_back({Step::kLine, 0, 0, {}, {}});
    return *this;
}
Server &Server::Send(const std::string &bytes, size_t chunk, int pauseMs) {
    steps_.push_back({Step::kSend, chunk, pauseMs, bytes, {}});
    return *this;
}
Server &Server::AcceptCancel(bool hold) {
    steps_.push_back({Step::kCancel, 16, 0, {}, {}, hold});
    return *this;
}
Server &Server::AwaitCancelGivenUp() {
    steps_.push_back({Step::kCancelGivenUp, 0, 0, {}, {}});
    return *this;
}
Server &Server::Close() {
    steps_.push_back({Step::kClose, 0, 0, {}, {}});
    return *this;
}
Server &Server::Do(std::function<void()> fn) {
    steps_.push_back({Step::kDo, 0, 0, {}, std::move(fn)});
    return *this;
}

void Server::Start() { thread_ = std::thread([this] { Run(); }); }

// Joins without a time limit; the bounded wait in each step is what keeps this short.
bool Server::Finish() {
    if (thread_.joinable()) thread_.join();
    return completed_;
}

// Reads until out holds n bytes in all, counting what it held before, not n more; callers pass
// got.size() + 1 to read one more byte. A timeout, an error or end of file returns false with
// whatever arrived kept in out.
bool Server::RecvExact(int fd, size_t n, std::string *out) {
    while (out->size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kWaitMs) <= 0) return false;
        char buf[4096];
        size_t want = n - out->size();
        ssize_t got = recv(fd, buf, want < sizeof buf ? want : sizeof buf, 0);
        if (got <= 0) return false;
        out->append(buf, static_cast<size_t>(got));
    }
    return true;
}

void Server::Run() {
    completed_ = PlaySteps();
    // The script is over: the client reads end of file from here on (its writes are
    // still taken, so nothing it sends comes back as a reset).
    std::lock_guard<std::mutex> hold(connMutex_);
    if (conn_ >= 0) shutdown(conn_, SHUT_WR);
}

bool Server::PlaySteps() {
    // A client that never connects fails the script after kWaitMs.
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0 || (p.revents & POLLIN) == 0) return false;
    {
        std::lock_guard<std::mutex> hold(connMutex_);
        conn_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (conn_ < 0) return false;
    int one = 1;
    // With Nagle's algorithm off, each chunk of a split Send goes out on its own instead of being
    // merged with the next.
    setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (const Step &step : steps_) {
        std::string got;
        bool ok = true;
        switch (step.kind) {
        case Step::kRead:
            ok = RecvExact(conn_, step.n, &got);
            received_.push_back(got);
            break;
        case Step::kPacket: {
            ok = RecvExact(conn_, 4, &got);
            if (ok) {
                auto *b = reinterpret_cast<const unsigned char *>(got.data());
                // The length counts its own 4 bytes, so passing len reads len - 4 more: a length
                // of 8 reads 4 more bytes. Lengths under 4, or of 1 MiB and more, fail the step.
                uint32_t len = (uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
                ok = len >= 4 && len < (1u << 20) && RecvExact(conn_, len, &got);
            }
            received_.push_back(got);
            break;
        }
        case Step::kMessage:
        case Step::kLine: {
            // Reads one byte at a time until the last byte is the terminator; for a message the
            // type byte is never taken as the end, so 'Q', "x" and a NUL stop after 3 bytes.
            char end = step.kind == Step::kMessage ? '\0' : '\n';
            // The type byte of a message may itself be anything; the text ends at NUL.
            size_t from = step.kind == Step::kMessage ? 1 : 0;
            while (ok && (got.size() <= from || got.back() != end)) ok = RecvExact(conn_, got.size() + 1, &got);
            received_.push_back(got);
            break;
        }
        case Step::kSend: {
            // Chunk 0 sends everything at once; 10 bytes with chunk 4 go out as 4, 4 and 2 with a
            // pause after each. MSG_NOSIGNAL turns a closed client into a failed step rather than
            // a SIGPIPE.
            size_t chunk = step.n > 0 ? step.n : step.bytes.size();
            for (size_t off = 0; ok && off < step.bytes.size(); off += chunk) {
                size_t n = std::min(chunk, step.bytes.size() - off);
                ok = send(conn_, step.bytes.data() + off, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
                if (step.pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
                else if (step.n > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            break;
        }
        case Step::kClose: {
            // Done under the lock so the destructor never shuts down a descriptor already closed;
            // later reads on -1 fail.
            std::lock_guard<std::mutex> hold(connMutex_);
            close(conn_);
            conn_ = -1;
            break;
        }
        case Step::kDo:
            step.fn();
            break;
        case Step::kCancel: {
            // The cancel arrives as a second connection on the same listener. Only the first held
            // connection is kept; any later one is closed like an ordinary cancel.
            pollfd lp{listen_, POLLIN, 0};
            int c = poll(&lp, 1, kWaitMs) > 0 ? accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
            ok = c >= 0;
            if (ok) {
                ok = RecvExact(c, step.n, &got);
                if (step.hold && held_ < 0)
                    held_ = c;
                else
                    close(c);
            }
            received_.push_back(got);
            break;
        }
        case Step::kCancelGivenUp: {
            pollfd p{held_, POLLIN, 0};
            char byte;
            // Succeeds only on end of file: data from the client, an error or the timeout fail the
            // step, as does having no held connection.
            ok = held_ >= 0 && poll(&p, 1, kWaitMs) > 0 && recv(held_, &byte, 1, 0) == 0;
            break;
        }
        }
        // A failing step ends the script at once; received_ keeps what that step got, and Run then
        // ends the server's side of the connection.
        if (!ok) return false;
    }
    return true;
}

}  // namespace fakepg
