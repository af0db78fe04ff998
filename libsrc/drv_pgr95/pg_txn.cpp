// Transactions and isolation of a back-end connection (see pg_txn.h).
#include "drv_pgr95/pg_txn.h"

#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_stmt.h"
#include "util/error_code.h"

namespace {

constexpr const char kCommit[] = "commit work";
constexpr const char kRollback[] = "rollback work";

// Sends one transaction statement and reads its answer up to ready-for-query.
// 0, or 1 when it could not be sent or the server answered with an error.
int Send(PgConnRec *conn, const char *sql) {
    PgRequestLimit limit(&conn->session);
    PgDiscardPendingResult(conn);
    return PgSessionRun(&conn->session, sql);
}

// A COMMIT or ROLLBACK that found the session lost, or lost it: kErrCommLink.  One
// that went out says what became of the transaction; one that never did leaves the
// dead session's message, which says it (pg_report_dead).
int EndLost(PgConnRec *conn, bool commit) {
    if (!(conn->session.flags & kPgQueryOut)) return kErrCommLink;
    PgPostErrorText(&conn->errors,
                    commit ? "The connection was lost during the COMMIT: whether the transaction "
                             "was committed is not known"
                           : "The connection was lost during the ROLLBACK: the server rolls back "
                             "the transaction of a session it loses",
                    kErrCommLink);
    return kErrCommLink;
}

}  // namespace

void PgMarkPendingResult(PgConnRec *conn, PgStmtRec *stmt) {
    conn->txnFlags = static_cast<uint16_t>((conn->txnFlags | kPgTxnResultPending) & ~kPgTxnResultLeft);
    conn->pendingStmt = stmt;
}

void PgEndPendingResult(PgConnRec *conn) {
    conn->txnFlags &= static_cast<uint16_t>(~(kPgTxnResultPending | kPgTxnResultLeft));
    conn->pendingStmt = nullptr;
}

void PgLeavePendingResult(PgConnRec *conn) {
    if (conn->txnFlags & kPgTxnResultPending) conn->txnFlags |= kPgTxnResultLeft;
}

bool PgKeepPendingResult(PgConnRec *conn) {
    PgStmtRec *stmt = conn->pendingStmt;
    if (!(conn->txnFlags & kPgTxnResultPending) || stmt == nullptr) return true;
    const bool connected = pg_session_connected(&conn->session);
    PgStmtKeepRestOfResult(stmt);
    if (!connected || pg_session_connected(&conn->session)) return true;
    PgErrListCopy(&conn->errors, &stmt->keptFailure);
    return false;
}

bool PgSessionBusy(PgConnRec *conn, const PgStmtRec *stmt) {
    if (!(conn->txnFlags & kPgTxnResultPending)) return false;
    if (stmt != nullptr && conn->pendingStmt == stmt) return false;
    if (!(conn->txnFlags & kPgTxnResultLeft) || conn->pendingStmt == nullptr) return true;
    PgKeepPendingResult(conn);
    return (conn->txnFlags & kPgTxnResultPending) != 0;
}

bool PgPendingResultOf(const PgConnRec *conn, const PgStmtRec *stmt) {
    return (conn->txnFlags & kPgTxnResultPending) && conn->pendingStmt == stmt;
}

void PgForgetPendingResult(PgConnRec *conn) {
    // Only the statement whose rows were on the session loses its result: another
    // statement's result is whole in memory (or its file) and stays readable.
    if (conn->txnFlags & kPgTxnResultPending) {
        if (PgStmtRec *stmt = conn->pendingStmt) stmt->flags &= static_cast<uint16_t>(~kPgStmtResult);
    }
    PgEndPendingResult(conn);
}

void PgCloseCursorsOf(PgConnRec *conn) {
    for (PgStmtRec *stmt : PgStmtsOf(conn)) PgStmtDropResult(stmt);
}

int PgDiscardPendingResult(PgConnRec *conn) {
    PgReadOff readOff(&conn->session);
    const int rc = pg_discard_result(&conn->session);
    PgForgetPendingResult(conn);
    return rc;
}

bool PgBlockOpen(const PgConnRec *conn) { return (conn->session.flags & kPgInBlock) != 0; }

bool PgStatementOpensBlock(const PgConnRec *conn) {
    return !conn->autocommit && !conn->accessMode && !conn->noTransactions && !PgBlockOpen(conn);
}

bool PgStatementInBlock(const PgConnRec *conn) { return PgBlockOpen(conn) || PgStatementOpensBlock(conn); }

bool PgBlockHoldsWork(const PgConnRec *conn) {
    return !conn->autocommit && PgBlockOpen(conn) && pg_session_connected(&conn->session);
}

bool PgOwnBlockOpen(const PgConnRec *conn) {
    return conn->autocommit && PgBlockOpen(conn) && pg_session_connected(&conn->session);
}

int PgTransact(PgConnRec *conn, int op) {
    const bool open = PgBlockOpen(conn);
    if (conn->noTransactions) {
        // Every statement commits as it runs: there is no manual-commit mode to switch
        // to, and outside a block the application opened itself (BEGIN) no work a
        // rollback could take back.
        if (op == kPgTxnAutocommitOff) {
            PgPostErrorText(&conn->errors,
                            "Autocommit stays on: the connection keeps no transactions (NOTRANSACT)",
                            kErrNotCapable);
            return kErrNotCapable;
        }
        if (op == kPgTxnRollback && !open) {
            PgPostErrorText(&conn->errors,
                            "Nothing was rolled back: the connection keeps no transactions (NOTRANSACT), "
                            "and each statement committed as it ran",
                            kErrNotCapable);
            return kErrNotCapable;
        }
    }
    const char *sql = nullptr;
    switch (op) {
    case kPgTxnAutocommitOn:
        if (conn->autocommit) break;
        // The mode changes once the open block is committed, and only then: a COMMIT
        // that fails (the server rolled the block back) leaves manual-commit mode, in
        // which the next statement opens a block of its own, as the application that
        // sees the switch fail expects.  Until the block is ended a pending result must
        // be read off, not dropped by a reconnect (-D) that would roll its work back.
        if (open)
            sql = kCommit;
        else
            conn->autocommit = 1;
        break;
    case kPgTxnAutocommitOff:
        // Nothing goes to the server: the next statement opens the block, and one the
        // application opened goes on as manual-commit mode's.
        conn->autocommit = 0;
        break;
    case kPgTxnCommit:
        if (open) sql = kCommit;
        break;
    case kPgTxnRollback:
        if (open) sql = kRollback;
        break;
    default:
        return kErrGeneral;
    }
    // Whether it succeeds or fails, the statement sent leaves the session's view of the
    // block true (a COMMIT the server refuses or completes as ROLLBACK ends the block).
    // A COMMIT that the server completes as ROLLBACK (an error had aborted the block)
    // failed, with the code of its message: a caller that reports only the code (a
    // commit of a whole environment) says the same as the message.
    int rc = kErrNone;
    if (sql != nullptr) {
        if (Send(conn, sql) != 0)
            rc = !pg_session_connected(&conn->session) ? EndLost(conn, sql == kCommit) : kErrGeneral;
        else if (PgCommitRolledBack(&conn->session, &conn->errors))
            rc = kErrTxnRolledBack;
        // The block ended, and with it every cursor of the connection (the driver
        // reports SQL_CB_CLOSE for commit and rollback): what their results kept is
        // released now, not at the statements' next execution or free.
        PgCloseCursorsOf(conn);
    }
    if (op == kPgTxnAutocommitOn && rc == kErrNone) conn->autocommit = 1;
    pg_session_set_autocommit(&conn->session, static_cast<uint32_t>(conn->autocommit));
    return rc;
}

bool PgCommitRolledBack(const PgSession *s, PgErrorList *errors, const std::string &more) {
    if (!(s->flags & kPgRolledBack)) return false;
    const std::string text = "The transaction was rolled back: a statement in it had failed" + more;
    PgPostErrorText(errors, text.c_str(), kErrTxnRolledBack);
    return true;
}

bool PgBlockWasGone(PgConnRec *conn) {
    // Inside a block an error aborted, the server refuses every statement but those
    // that end it; outside a block this one runs.  Its refusal is not the
    // application's business: the refusal of the savepoint says why.
    PgSession *s = &conn->session;
    bool gone;
    {
        PgQuietMessages quiet(s);
        gone = PgSessionRun(s, "select 1") == 0;
    }
    if (gone) s->flags &= ~kPgInBlock;
    return gone;
}

int DRV_Commit(BeHandle h) {
    PgConnRec *conn = PgConnFind(h);
    if (conn == nullptr) return kErrArgumentValue;
    return PgTransact(conn, kPgTxnCommit);
}

int DRV_Rollback(BeHandle h) {
    PgConnRec *conn = PgConnFind(h);
    if (conn == nullptr) return kErrArgumentValue;
    return PgTransact(conn, kPgTxnRollback);
}
