// TCP client sockets over POSIX (see socket.h).
#include "platform/socket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/process.h"

// Nothing to set up or tear down for POSIX sockets. Both report success so that callers can pair
// them as they would with a library that does need start-up work.
int SockStartup() { return 0; }
int SockCleanup() { return 0; }

// Signed milliseconds so that a deadline minus now can go negative once the deadline has passed.
static int64_t TickMs() { return static_cast<int64_t>(proc_tick_count()); }

// A null why is ignored. snprintf cuts the text to sysText and always NUL-terminates it.
static void SetFailure(SockFailure *why, int err, const char *text) {
    if (why == nullptr) return;
    why->sysError = err;
    snprintf(why->sysText, sizeof why->sysText, "%s", text);
}

static void SetErrnoFailure(SockFailure *why, int err) {
    char buf[200];
    // GNU strerror_r returns the text (possibly a static one), not an int.
    const char *text = strerror_r(err, buf, sizeof buf);
    SetFailure(why, err, text);
}

// Connects fd to one address, waiting at most until deadlineMs (0 = no deadline).
// Returns 0, or the errno of the failure (ETIMEDOUT when the deadline passed).
static int ConnectOne(int fd, const addrinfo *ai, int64_t deadlineMs) {
    // The socket is non-blocking only for the connect, so that poll can bound the wait. The saved
    // flags restore blocking mode afterwards.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    // A connect interrupted by a signal keeps going in the background, so EINTR is waited out like
    // EINPROGRESS.
    if (rc < 0 && errno != EINPROGRESS && errno != EINTR) return errno;
    if (rc < 0) {
        for (;;) {
            int wait = -1;
            if (deadlineMs > 0) {
                int64_t left = deadlineMs - TickMs();
                if (left <= 0) return ETIMEDOUT;
                // poll takes an int number of milliseconds, so a longer remaining time is capped
                // to INT_MAX.
                wait = int(left > 0x7fffffff ? 0x7fffffff : left);
            }
            pollfd p{fd, POLLOUT, 0};
            int n = poll(&p, 1, wait);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) return ETIMEDOUT;
            break;
        }
        // A writable socket does not by itself mean success. SO_ERROR holds the connect's outcome,
        // and 0 means it connected.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
        if (err != 0) return err;
    }
    // Puts the blocking mode back, so later sends and receives block unless they ask otherwise.
    if (fcntl(fd, F_SETFL, flags) < 0) return errno;
    return 0;
}

int SockConnect(const char *host, uint16_t port, int timeoutMs, int *fd, SockFailure *why) {
    *fd = -1;
    SetFailure(why, 0, "");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    char service[8];
    // A uint16_t has at most five digits, so "65535" plus its NUL fits the 8 bytes.
    snprintf(service, sizeof service, "%u", unsigned(port));
    addrinfo *list = nullptr;
    int rc = getaddrinfo(host, service, &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM leaves the real cause in errno. Other codes get their text from gai_strerror,
        // and sysError holds the EAI code.
        if (rc == EAI_SYSTEM)
            SetErrnoFailure(why, errno);
        else
            SetFailure(why, rc, gai_strerror(rc));
        return kSockLookupFailed;
    }

    // The deadline is taken after resolution and is shared by all addresses. A timeout on one
    // address therefore ends the whole attempt.
    int64_t deadline = timeoutMs > 0 ? TickMs() + timeoutMs : 0;
    int status = kSockConnectFailed;
    // This is what gets reported when the list yields no address to try.
    int lastErr = ECONNREFUSED;
    for (addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        // SOCK_CLOEXEC is set at creation, so the descriptor never leaks into a program that
        // another thread execs.
        int s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0) {
            lastErr = errno;
            // Each later address overwrites status and lastErr, so the last attempt decides what
            // is returned.
            status = kSockCreateFailed;
            continue;
        }
        int err = ConnectOne(s, ai, deadline);
        if (err == 0) {
            int one = 1;
            // A failure to disable Nagle is ignored, since the connection works either way.
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            *fd = s;
            freeaddrinfo(list);
            return kSockConnected;
        }
        close(s);
        lastErr = err;
        status = err == ETIMEDOUT ? kSockTimedOut : kSockConnectFailed;
        if (status == kSockTimedOut) break;  // the time limit covers all addresses
    }
    freeaddrinfo(list);
    SetErrnoFailure(why, lastErr);
    return status;
}

// Waits for `events` on fd until deadlineMs (0: no deadline).  1 ready, 0 time passed,
// -1 error.
static int WaitFor(int fd, short events, int64_t deadlineMs) {
    for (;;) {
        int wait = -1;
        if (deadlineMs > 0) {
            int64_t left = deadlineMs - TickMs();
            // A deadline already passed still polls once with no wait, so a socket that is ready
            // reports 1, not 0.
            wait = left <= 0 ? 0 : int(left > 0x7fffffff ? 0x7fffffff : left);
        }
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
}

int SockWaitReadable(int fd, int timeoutMs) {
    // Handled apart because WaitFor reads a deadline of 0 as "no limit". Passing 0 through would
    // block forever instead of just checking.
    if (timeoutMs == 0) {
        pollfd p{fd, POLLIN, 0};
        int r;
        do r = poll(&p, 1, 0);
        while (r < 0 && errno == EINTR);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    // A negative timeout gives deadline 0, which waits without limit.
    return WaitFor(fd, POLLIN, timeoutMs > 0 ? TickMs() + timeoutMs : 0);
}

int SockSendAll(int fd, const void *data, size_t n) { return SockSendAllWithin(fd, data, n, 0); }

int SockSendAllWithin(int fd, const void *data, size_t n, int timeoutMs) {
    // Without a deadline the sends below block inside send() as the socket normally does.
    const int64_t deadline = timeoutMs > 0 ? TickMs() + timeoutMs : 0;
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        // With a limit the socket is never waited on inside send(): a peer that takes
        // no more bytes is waited for here, up to the deadline.
        int flags = MSG_NOSIGNAL | (deadline > 0 ? MSG_DONTWAIT : 0);
        ssize_t sent = send(fd, p, n, flags);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (deadline > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                int r = WaitFor(fd, POLLOUT, deadline);
                if (r < 0) return -1;
                if (r == 0) {
                    errno = ETIMEDOUT;
                    return -1;
                }
                continue;
            }
            return -1;
        }
        if (sent == 0) {  // not expected from a stream socket; never loop on it
            errno = EPIPE;
            return -1;
        }
        // A partial send advances past the bytes taken and loops for the rest.
        p += sent;
        n -= size_t(sent);
    }
    return 0;
}

ssize_t SockRecv(int fd, void *data, size_t n, int timeoutMs) {
    // With timeoutMs <= 0 there is no poll, and recv blocks until data, end of file or an error.
    if (timeoutMs > 0) {
        int64_t deadline = TickMs() + timeoutMs;
        for (;;) {
            int64_t left = deadline - TickMs();
            if (left <= 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            pollfd p{fd, POLLIN, 0};
            // left never exceeds timeoutMs, itself an int, so the cast cannot overflow.
            int r = poll(&p, 1, int(left));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return -1;
            if (r == 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            break;
        }
    }
    for (;;) {
        ssize_t got = recv(fd, data, n, 0);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

int SockClose(int fd) {
    // A negative fd is skipped, and the result of close is not reported.
    if (fd >= 0) close(fd);
    return 0;
}
