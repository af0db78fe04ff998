// Transactions of a back-end connection.  The server runs each statement in its own
// transaction unless a block is open.  In manual-commit mode a statement runs in a
// block, which the first statement that needs one opens itself (its query goes out with
// a BEGIN in front of it), and SQLEndTran ends; between transactions no block is open
// and the session is idle.  Whether a block is open is one fact, the session's
// (kPgInBlock): it follows every statement that begins or ends a block, the driver's
// and the application's, whether the server completes or refuses it, so that every
// change made here (PgTransact) acts on what the server has.
#pragma once

#include <cstdint>
#include <string>

#include "drv_pgr95/backend_iface.h"

struct PgConnRec;
struct PgErrorList;
struct PgSession;
struct PgStmtRec;

// Operations of PgTransact.
enum PgTxnOp : int {
    kPgTxnAutocommitOn = 1,
    kPgTxnAutocommitOff = 2,
    kPgTxnCommit = 4,
    kPgTxnRollback = 5,
};

// Isolation levels (ODBC's SQL_TXN_* values) the back-end offers.
inline constexpr int32_t kPgIsolationReadCommitted = 2;
inline constexpr int32_t kPgIsolationSerializable = 8;

// True while a transaction block is open on the server, as far as the session follows
// it: manual-commit mode's, or one the application opened itself (BEGIN).
bool PgBlockOpen(const PgConnRec *conn);
// True when a statement of the application's (or one the cursors send for it) must
// open a block as it runs: manual-commit mode (not on a read-only connection, nor with
// the -T option) while none is open.  Its query does so itself (pg_session_set_query).
bool PgStatementOpensBlock(const PgConnRec *conn);
// True when a statement sent now runs in a block: the open one, or the one it opens.
bool PgStatementInBlock(const PgConnRec *conn);
// True while manual-commit mode has a transaction open on a live session: its work is
// the application's to end (SQLEndTran), and a disconnect now would drop it.
bool PgBlockHoldsWork(const PgConnRec *conn);
// True while a block the application opened itself (BEGIN) in autocommit mode is open
// on a live session: a disconnect rolls it back.
bool PgOwnBlockOpen(const PgConnRec *conn);

// Applies `op`.  With the -T option (no transactions) autocommit stays on: turning it
// off is refused, and so is a rollback while no block the application opened (BEGIN)
// is open (kErrNotCapable, posted); a commit then has nothing to end.  Commit and
// rollback end the open block, whoever opened it (nothing is sent when none is open);
// turning autocommit on commits the open block, and the mode is autocommit only once
// that commit succeeded: one that fails leaves manual-commit mode, with the block ended
// as the server ended it (rolled back), so that the next statement opens a new one;
// turning autocommit off sends nothing.  0; kErrGeneral when a statement could not be sent or the server
// refused it (its message is in the connection's list), or for an unknown operation;
// kErrTxnRolledBack (posted) when a commit (also the one of turning autocommit on)
// found the block aborted by an earlier error, so that the server rolled it back.
// REQUIRES: the caller holds the connection's CALL lock.
int PgTransact(PgConnRec *conn, int op);

// Slots 21 and 22: commit / roll back the connection's transaction.  0, kErrGeneral,
// kErrArgumentValue, or kErrTxnRolledBack for a commit that the server turned into a
// rollback.
int DRV_Commit(BeHandle conn);
int DRV_Rollback(BeHandle conn);

// True when a statement of the query the session answered last that asks for a commit
// (COMMIT or END, AND CHAIN too, PREPARE TRANSACTION; the driver's or the
// application's) completed as ROLLBACK: an error had aborted its block, and the server
// rolled the block back instead.  The commit failed: kErrTxnRolledBack (25S03) is then
// posted on `errors`, as a caller that checks every return code must hear, its words
// followed by `more` (what else the caller has to say with it).
bool PgCommitRolledBack(const PgSession *s, PgErrorList *errors, const std::string &more = "");

// A savepoint was refused at the start of a query while a block was believed open:
// asks the server whether one is (an earlier error aborted it, and only a rollback ends
// it) or not (the view outlived the block).  When none is, the view is put right and
// true returned: what the savepoint guarded may run again, in the block it then opens
// in manual-commit mode, as it runs outside a block in autocommit mode.  The
// connection's messages are those of the refusal whatever the answer.
bool PgBlockWasGone(PgConnRec *conn);

// Drops the result still pending on the session (reads its rows off, as a read-off:
// PgReadOff; or reconnects when the session allows it), then clears the pending marks of the connection and
// the pending statement's result (PgForgetPendingResult).  0, or 1 when the session failed (the marks are cleared all the
// same: nothing of that result can be read any more).
int PgDiscardPendingResult(PgConnRec *conn);
// Clears the pending-result marks of the connection and the result of the statement
// whose rows were pending; other statements keep theirs.
void PgForgetPendingResult(PgConnRec *conn);
// The end of a transaction block closes every cursor of the connection: each
// statement's result is closed and what it kept released (PgStmtDropResult).
// REQUIRES: no result pending on the session.
void PgCloseCursorsOf(PgConnRec *conn);
// The pending result was read to its end: the session is free again (the statement
// keeps its ended result).
void PgEndPendingResult(PgConnRec *conn);
// Marks the session busy with the rows of `stmt`'s result.
void PgMarkPendingResult(PgConnRec *conn, PgStmtRec *stmt);
// The connection is asked whether it is dead, as a pool asks before it hands it to its
// next user: a result pending now is marked left (kPgTxnResultLeft).
void PgLeavePendingResult(PgConnRec *conn);
// Reads the rest of the result pending on the session into its statement's kept rows
// (PgStmtKeepRestOfResult), for a call of the connection or of another statement, within
// the limit that call runs under.  False when the session was lost on the way (a server
// that did not send the rows in time): why is then on the connection's list too, for
// that call to report, and the statement's fetch after the rows it kept fails with it.
// True otherwise, also when no result is pending.
bool PgKeepPendingResult(PgConnRec *conn);
// True when the rows of a result keep the session from a query of `stmt` (null: of a
// statement that has no result pending): a result of another statement is pending, and
// it was not left at a hand-over.  The rest of a left result is read into its
// statement's kept rows first (PgKeepPendingResult), where the application that
// still holds the statement fetches them as it would have from the session; the session
// is then free unless a further result of that statement's query waits on it (or it was
// lost on the way).
bool PgSessionBusy(PgConnRec *conn, const PgStmtRec *stmt);
// True when rows of `stmt`'s result are pending on the session.
bool PgPendingResultOf(const PgConnRec *conn, const PgStmtRec *stmt);
