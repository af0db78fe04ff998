// TCP client sockets over POSIX: name resolution with getaddrinfo, a connect with a
// time limit, sends that survive partial writes and interrupted calls, and receives
// that report end of file.  The protocol client is the only user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Start-up and clean-up of the socket library: nothing to do on POSIX; both return 0.
int SockStartup();
int SockCleanup();

// Why a connect failed.
enum SockConnectStatus : int {
    kSockConnected = 0,
    kSockLookupFailed = 1,  // the host name could not be resolved
    kSockCreateFailed = 2,  // no socket could be created
    kSockConnectFailed = 3, // every address refused or was unreachable
    kSockTimedOut = 4,      // no address answered within the time limit
};

// Details of a failed connect.  `sysError` is the errno of the last attempt (for a
// lookup failure: the getaddrinfo result, a negative EAI_* value); `sysText` is the
// system's text for it, NUL-terminated.
struct SockFailure {
    int sysError;
    char sysText[256];
};

// Resolves host (a name or a numeric IPv4/IPv6 address) and connects a TCP stream
// socket to the first address that accepts, trying each in turn.  timeoutMs > 0 bounds
// the whole connect (resolution excluded); <= 0 means no limit.  On success stores the
// socket (close-on-exec, blocking, TCP_NODELAY) in *fd and returns kSockConnected;
// otherwise *fd is -1, `why` (when given) is filled, and the status says what failed.
int SockConnect(const char *host, uint16_t port, int timeoutMs, int *fd, SockFailure *why);

// Sends all n bytes, looping over partial sends and EINTR, never raising SIGPIPE.
// Returns 0, or -1 with errno set (the connection is then unusable).
int SockSendAll(int fd, const void *data, size_t n);
// The same, giving up when the peer has not taken every byte within timeoutMs (> 0;
// <= 0 waits without limit): -1 with errno ETIMEDOUT.
int SockSendAllWithin(int fd, const void *data, size_t n, int timeoutMs);

// Waits until the socket has bytes to read (or end of file or an error to report):
// 1; 0 when timeoutMs passed first (0 checks without waiting, < 0 waits without
// limit); -1 with errno set.  EINTR is retried.
int SockWaitReadable(int fd, int timeoutMs);

// Receives at most n bytes.  Returns the count (> 0), 0 at end of file, or -1 with
// errno set; EINTR is retried.  timeoutMs > 0 waits at most that long for data and
// fails with errno ETIMEDOUT; <= 0 waits without limit.
ssize_t SockRecv(int fd, void *data, size_t n, int timeoutMs);

// Closes the socket when fd >= 0.  Returns 0.
int SockClose(int fd);
