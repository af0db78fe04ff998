// Statements the driver sends on a connection for its own bookkeeping (see
// pg_own_statements.h).
#include "drv_pgr95/pg_own_statements.h"

#include <string>

#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_session.h"
#include "drv_pgr95/pg_txn.h"
#include "util/error_code.h"

namespace {

constexpr int32_t kPgVersionSavepoints = 8000000;

bool Idle(const PgConnRec *conn) {
    const PgSession &s = conn->session;
    return pg_session_connected(&s) && s.state == PgSessionState::kReady &&
           !(conn->txnFlags & kPgTxnResultPending);
}

// Runs `sql` with the session's messages dropped.
int RunQuietly(PgConnRec *conn, const char *sql) {
    PgQuietMessages quiet(&conn->session);
    return PgSessionRun(&conn->session, sql);
}

}  // namespace

const char kPgOwnSavepointSet[] = "SAVEPOINT quorvan_own;\n";
const char kPgOwnSavepointRelease[] = ";\nRELEASE SAVEPOINT quorvan_own";
const char kPgOwnSavepointUndo[] = "ROLLBACK TO SAVEPOINT quorvan_own;\nRELEASE SAVEPOINT quorvan_own";

bool PgOwnGuarded(const PgConnRec *conn) {
    if (conn->noTransactions || conn->serverVersion < kPgVersionSavepoints) return false;
    // Manual-commit mode's block is opened by the query of the statement when none is.
    return PgStatementInBlock(conn);
}

void PgOwnGuardedQueryStarts(PgConnRec *conn) { conn->session.commandsDone = 0; }

bool PgOwnSavepointUndo(PgConnRec *conn) {
    PgSession *s = &conn->session;
    if (s->commandsDone < 1 || !Idle(conn)) return false;
    return RunQuietly(conn, kPgOwnSavepointUndo) == 0;
}

int PgRunOwn(PgConnRec *conn, const char *sql) {
    if (!Idle(conn)) return kErrConnectionBusy;
    // Sent on the session itself, it runs in the block open now, or in none.
    const bool guarded = PgBlockOpen(conn) && conn->serverVersion >= kPgVersionSavepoints;
    std::string text = sql;
    if (guarded) text = kPgOwnSavepointSet + text + kPgOwnSavepointRelease;
    if (RunQuietly(conn, text.c_str()) == 0) return kErrNone;
    if (guarded) PgOwnSavepointUndo(conn);
    return kErrGeneral;
}
