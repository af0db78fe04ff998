// Cancelling the query that runs on a statement's session (see DRV_Cancel in
// pg_stmt.h).  The protocol's CancelRequest goes to the server on a connection of its
// own, carrying the process id and secret key that the session received at start-up;
// the server then interrupts that backend's query, and the running call sees the
// server's "canceling statement" error.  The shared session is never touched, so this
// runs safely on another thread while the statement's own call reads from it.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "drv_pgr95/pg_stmt.h"
#include "odbc/error_table.h"
#include "platform/socket.h"
#include "util/log.h"

namespace {

constexpr int32_t kCancelRequestCode = 80877102;  // 1234 << 16 | 5678
constexpr int kCancelTimeoutMs = 5000;

struct Target {
    char host[sizeof(PgCancelTarget::host)];
    uint16_t port;
    int32_t pid;
    int32_t key;
};

// Sends the 16-byte CancelRequest packet and waits (bounded) for the server to close
// the connection, which it does once it has handled the request.
int SendCancel(const Target &t) {
    int fd = -1;
    SockFailure why{};
    if (SockConnect(t.host, t.port, kCancelTimeoutMs, &fd, &why) != kSockConnected) {
        LOG_AT(kLogError, "cancel request: cannot reach %s port %u: %s", t.host, unsigned(t.port),
               why.sysText);
        return kErrCancelDeclined;
    }
    uint32_t packet[4] = {htonl(16), htonl(static_cast<uint32_t>(kCancelRequestCode)),
                          htonl(static_cast<uint32_t>(t.pid)), htonl(static_cast<uint32_t>(t.key))};
    int rc = kErrNone;
    if (SockSendAll(fd, packet, sizeof packet) != 0) {
        LOG_AT(kLogError, "cancel request: send failed (%m)");
        rc = kErrCancelDeclined;
    } else {
        char byte;
        SockRecv(fd, &byte, 1, kCancelTimeoutMs);  // end of file: handled
    }
    SockClose(fd);
    return rc;
}

}  // namespace

void PgCancelTargetUpdate(PgConnRec *conn) {
    PgCancelTarget &c = conn->cancel;
    std::lock_guard<std::mutex> lock(c.lock);
    const PgSession &s = conn->session;
    snprintf(c.host, sizeof c.host, "%s", s.host ? s.host : "");
    c.port = s.port;
    c.pid = s.backendPid;
    c.key = s.backendKey;
}

int DRV_Cancel(BeHandle h) {
    Target t{};
    {
        // The statement table's lock keeps the record (and its connection, which
        // outlives its statements) in place while the target is copied.
        HandleTableGuard guard(PgStmtTable());
        PgStmtRec *stmt = PgStmtFind(h);
        if (stmt == nullptr) return kErrArgumentValue;
        PgCancelTarget &c = stmt->conn->cancel;
        std::lock_guard<std::mutex> lock(c.lock);
        memcpy(t.host, c.host, sizeof t.host);
        t.port = c.port;
        t.pid = c.pid;
        t.key = c.key;
    }
    if (t.host[0] == '\0' || t.pid == 0) return kErrNone;  // no session to interrupt
    return SendCancel(t);
}
