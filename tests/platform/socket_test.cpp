// POSIX socket helpers: whole sends, end of file, time limits, no SIGPIPE.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~Pair() {
        SockClose(fd[0]);
        SockClose(fd[1]);
    }
};

TEST(Socket, SendAllDeliversEveryByteInOrder) {
    Pair p;
    std::string data(4 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131);
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        for (;;) {
            ssize_t n = SockRecv(p.fd[1], buf, sizeof buf, 5000);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    });
    EXPECT_EQ(SockSendAll(p.fd[0], data.data(), data.size()), 0);
    shutdown(p.fd[0], SHUT_WR);
    reader.join();
    EXPECT_EQ(got, data);
}

TEST(Socket, ReceiveReportsEndOfFileAndTimeOut) {
    Pair p;
    char c;
    errno = 0;
    EXPECT_EQ(SockRecv(p.fd[1], &c, 1, 50), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    shutdown(p.fd[0], SHUT_WR);
    EXPECT_EQ(SockRecv(p.fd[1], &c, 1, 1000), 0);
    EXPECT_EQ(SockRecv(p.fd[1], &c, 1, 0), 0);  // again, at once: never waits on EOF
}

TEST(Socket, SendToAClosedPeerFailsWithoutSignal) {
    Pair p;
    SockClose(p.fd[1]);
    p.fd[1] = -1;
    std::string data(1 << 20, 'x');
    EXPECT_EQ(SockSendAll(p.fd[0], data.data(), data.size()), -1);
    EXPECT_EQ(errno, EPIPE);
}

}  // namespace

// A peer that takes no more bytes: a send with a limit gives up with ETIMEDOUT once
// the socket's buffers are full, instead of waiting for ever.
TEST(Socket, SendWithinALimitToAPeerThatDoesNotRead) {
    Pair p;
    std::string data(16 << 20, 'x');
    errno = 0;
    EXPECT_EQ(SockSendAllWithin(p.fd[0], data.data(), data.size(), 100), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(Socket, WaitReadableSeesBytesAndEndOfFile) {
    Pair p;
    EXPECT_EQ(SockWaitReadable(p.fd[1], 0), 0);   // nothing yet: no wait
    EXPECT_EQ(SockWaitReadable(p.fd[1], 20), 0);  // nothing within the limit
    ASSERT_EQ(SockSendAll(p.fd[0], "x", 1), 0);
    EXPECT_EQ(SockWaitReadable(p.fd[1], 0), 1);
    char c;
    ASSERT_EQ(SockRecv(p.fd[1], &c, 1, 0), 1);
    shutdown(p.fd[0], SHUT_WR);
    EXPECT_EQ(SockWaitReadable(p.fd[1], -1), 1);  // end of file is there to read
}
