// The query time limit of back-end statements (see PgStmtCall in pg_stmt.h): each call
// of a statement that waits for the server runs under the statement's query timeout,
// and a failure the limit caused is reported as a time-out (the server answered the
// cancel) or as a lost link (it did not, and the session was closed).
#include <climits>

#include "drv_pgr95/pg_stmt.h"
#include "util/error_code.h"

int PgStmtSetQueryTimeout(PgStmtRec *stmt, int32_t seconds) {
    stmt->queryTimeout = seconds > 0 ? static_cast<uint32_t>(seconds) : 0;
    return kErrNone;
}

PgStmtCall::PgStmtCall(PgStmtRec *stmt, PgCallBound bound) : stmt_(stmt), session_(stmt->session) {
    previous_ = pg_time_limit_begin(session_, int64_t{stmt->queryTimeout} * 1000, kPgLimitQuery);
    Begun(bound);
}

PgStmtCall::PgStmtCall(PgStmtRec *stmt, const PgSession *within, PgCallBound bound)
    : stmt_(stmt), session_(stmt->session) {
    previous_ = pg_time_limit_join(session_, within);
    Begun(bound);
}

void PgStmtCall::Begun(PgCallBound bound) {
    // No query limit runs: the driver's own statements wait no longer than the
    // connection timeout (none begins inside another limit, nor without a timeout).
    if (bound == PgCallBound::kOrConnection) pg_request_limit_begin(session_);
    owns_ = previous_.deadlineMs == 0 && session_->deadlineMs > 0;
}

PgStmtCall::~PgStmtCall() { pg_time_limit_end(session_, previous_); }

bool PgStmtCall::LimitExpired() const {
    // The flag is cleared as a limit begins: set while one runs, it is that limit's.
    return session_->deadlineMs > 0 && session_->limitKind == kPgLimitQuery && (session_->flags & kPgTimedOut) != 0;
}

int PgStmtCall::Finish(int rc) {
    if (!owns_ || rc == kErrNone) return rc;
    // The connection timeout closed the session; its words are the connection's.
    if (session_->limitKind == kPgLimitRequest) return pg_session_connected(session_) ? rc : kErrCommLink;
    if (!(session_->flags & kPgTimedOut)) return rc;
    if (pg_session_connected(session_)) {
        PgPostErrorText(&stmt_->errors,
                        "Timeout expired: the query ran longer than the statement's query "
                        "timeout and the server cancelled it",
                        kErrTimeout);
        return kErrTimeout;
    }
    PgPostErrorText(&stmt_->errors,
                    "Communication link failure: the query's time limit expired and the "
                    "server did not answer the cancel request; the connection was closed",
                    kErrCommLink);
    return kErrCommLink;
}
