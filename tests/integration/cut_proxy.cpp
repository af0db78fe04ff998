// A loopback proxy that loses a query's answer (see cut_proxy.h).
#include "integration/cut_proxy.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

// Resolves host:port and returns a connected TCP socket from the first address that accepts the
// connect, or -1 if resolution fails or no address connects; the loop stops as soon as fd is
// non-negative.
int ConnectTo(const std::string &host, const std::string &port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

// Keeps sending until all n bytes are out; MSG_NOSIGNAL turns a closed peer into an error return
// instead of SIGPIPE, and any error or zero-byte send returns false.
bool SendAll(int fd, const char *data, size_t n) {
    while (n > 0) {
        const ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// One proxied connection.
struct Pair {
    int client = -1, server = -1;
    std::string tail;                  // the client's last bytes, for a trigger split across reads
    std::function<bool()> serverDone;  // set: the answer is being dropped
};

}  // namespace

CuttingProxy::CuttingProxy(const std::string &host, const std::string &port)
    : host_(host), serverPort_(port) {
    // The zeroed addr asks for port 0, so the kernel picks a free loopback port, which getsockname
    // writes back into addr for port_.
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    const bool listening = listen_ >= 0 && bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
                           listen(listen_, 8) == 0 &&
                           getsockname(listen_, reinterpret_cast<sockaddr *>(&addr), &length) == 0;
    // On failure no thread is started, so port_ stays 0 and the destructor has nothing to join.
    if (!listening) {
        ADD_FAILURE() << "the proxy cannot listen: " << strerror(errno);
        return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
}

CuttingProxy::~CuttingProxy() {
    // Run checks stop_ once per round, and each poll waits at most 20 ms, so the join returns soon
    // after.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) close(listen_);
}

void CuttingProxy::Arm(const std::string &trigger, std::function<bool()> serverDone) {
    std::lock_guard<std::mutex> lock(mutex_);
    trigger_ = trigger;
    serverDone_ = std::move(serverDone);
}

void CuttingProxy::CutNow() {
    cutAll_ = true;
    // Waits in 5 ms steps, up to 5000 ms, for Run to clear cutAll_; Run clears it only after every
    // pair is closed.
    for (int waited = 0; cutAll_ && waited < 5000; waited += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (cutAll_) ADD_FAILURE() << "the proxy did not close its connections";
}

void CuttingProxy::Run() {
    std::vector<Pair> pairs;
    auto closePair = [](Pair &p) {
        close(p.client);
        close(p.server);
        p.client = p.server = -1;
    };
    char buffer[65536];
    while (!stop_) {
        // Rebuilt each round: index 0 is the listener, and pair i's client is at 1 + 2i and its
        // server at 2 + 2i, the layout the loop below indexes by.
        std::vector<pollfd> fds{{listen_, POLLIN, 0}};
        for (const Pair &p : pairs) {
            fds.push_back({p.client, POLLIN, 0});
            fds.push_back({p.server, POLLIN, 0});
        }
        // A failed poll, such as one interrupted by a signal, just starts the next round, which
        // checks stop_ again.
        if (poll(fds.data(), fds.size(), 20) < 0) continue;
        if (cutAll_) {
            for (Pair &p : pairs)
                if (p.client >= 0) closePair(p);
            pairs.clear();
            cut_ = true;
            cutAll_ = false;
            continue;
        }
        const size_t polled = pairs.size();  // a connection accepted now is polled next time
        if (fds[0].revents & POLLIN) {
            Pair p;
            p.client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (p.client >= 0) {
                p.server = ConnectTo(host_, serverPort_);
                if (p.server >= 0)
                    pairs.push_back(p);
                else
                    close(p.client);
            }
        }
        for (size_t i = 0; i < polled; ++i) {
            Pair &p = pairs[i];
            if (p.client < 0) continue;
            // POLLHUP and POLLERR also lead to recv, whose 0 or -1 result closes the pair.
            if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(p.client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    closePair(p);
                    continue;
                }
                if (!p.serverDone) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Only a trigger that ends in these bytes counts: bytes sent
                    // before the proxy was armed do not.
                    const size_t old = p.tail.size();
                    p.tail.append(buffer, static_cast<size_t>(n));
                    // Starts the search just far enough back that a trigger split across the
                    // previous read and this one is found, while a match lying wholly in older
                    // bytes is not: with 10 old bytes and a 5-byte trigger, from is 6, so a match
                    // must reach byte 10, the first new one.
                    const size_t from = old >= trigger_.size() ? old - trigger_.size() + 1 : 0;
                    if (!trigger_.empty() && p.tail.find(trigger_, from) != std::string::npos) {
                        // Moving the callback into this pair gives it to one connection only, and
                        // clearing trigger_ disarms the proxy until Arm is called again.
                        p.serverDone = std::move(serverDone_);
                        trigger_.clear();
                    }
                    // Keeps the tail bounded to its last 4096 bytes.
                    if (p.tail.size() > 4096) p.tail.erase(0, p.tail.size() - 4096);
                }
                // Client bytes are forwarded even after the trigger, so the server still receives
                // and runs the query.
                if (!SendAll(p.server, buffer, static_cast<size_t>(n))) {
                    closePair(p);
                    continue;
                }
            }
            if (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(p.server, buffer, sizeof buffer, 0);
                // Once serverDone is set, the server's bytes are read and discarded instead of
                // being sent to the client.
                if (n <= 0 || (!p.serverDone && !SendAll(p.client, buffer, static_cast<size_t>(n)))) {
                    closePair(p);
                    continue;
                }
            }
            // serverDone is asked once per round, at least every 20 ms or so, until it answers
            // true.
            if (p.serverDone && p.serverDone()) {
                cut_ = true;  // before the client can see the link go
                closePair(p);
            }
        }
        // Closed pairs are removed only after the loop, so that pair i still matches its fds
        // entries during it.
        std::erase_if(pairs, [](const Pair &p) { return p.client < 0; });
    }
    // On stop, every connection still open is closed.
    for (Pair &p : pairs)
        if (p.client >= 0) closePair(p);
}
