// Cancelling the query that runs on a statement's session (see DRV_Cancel in
// pg_stmt.h).  The protocol's CancelRequest goes to the server on a connection of its
// own, carrying the process id and secret key that the session received at start-up;
// the server then interrupts that backend's query, and the running call sees the
// server's "canceling statement" error.  The shared session is never touched, so this
// runs safely on another thread while the statement's own call reads from it.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "drv_pgr95/pg_stmt.h"
#include "util/error_code.h"

namespace {

constexpr int kCancelTimeoutMs = 5000;

struct Target {
    char host[sizeof(PgCancelTarget::host)];
    uint16_t port;
    int32_t pid;
    int32_t key;
};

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

namespace {

// The target of `c` (REQUIRES: its lock held), counting the request.
Target Copy(PgCancelTarget &c) {
    Target t{};
    memcpy(t.host, c.host, sizeof t.host);
    t.port = c.port;
    t.pid = c.pid;
    t.key = c.key;
    ++c.requests;
    return t;
}

// 0 when the request reached the server, or there is no session to interrupt.
int Send(const Target &t) {
    if (t.host[0] == '\0' || t.pid == 0) return 0;
    return pg_cancel_request(t.host, t.port, t.pid, t.key, kCancelTimeoutMs);
}

}  // namespace

int DRV_Cancel(BeHandle h) {
    Target t{}, joined{};
    {
        // The statement table's lock keeps the record (and its connection, which
        // outlives its statements) in place while the target is copied.
        HandleTableGuard guard(PgStmtTable());
        PgStmtRec *stmt = PgStmtFind(h);
        if (stmt == nullptr) return kErrArgumentValue;
        PgCancelTarget &c = stmt->conn->cancel;
        std::lock_guard<std::mutex> lock(c.lock);
        t = Copy(c);
        if (c.joined != nullptr) {
            std::lock_guard<std::mutex> other(c.joined->cancel.lock);
            joined = Copy(c.joined->cancel);
        }
    }
    const int rc = Send(t);
    return Send(joined) == 0 && rc == 0 ? kErrNone : kErrCancelDeclined;
}

PgConnRec *PgCancelJoin(PgConnRec *conn, PgConnRec *other) {
    std::lock_guard<std::mutex> lock(conn->cancel.lock);
    PgConnRec *before = conn->cancel.joined;
    conn->cancel.joined = other;
    return before;
}

uint32_t PgCancelRequests(PgConnRec *conn) {
    std::lock_guard<std::mutex> lock(conn->cancel.lock);
    return conn->cancel.requests;
}
