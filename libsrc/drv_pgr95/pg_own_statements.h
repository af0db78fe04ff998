// Statements the driver sends on a connection for its own bookkeeping (the release of
// a statement it prepared on the server for a cursor, say), outside the application's
// flow: they never open a transaction block, never count as work of the open one, and
// their messages never reach the application.
#pragma once

#include <cstdint>

struct PgConnRec;

// Runs `sql`, statements that return no rows, on the connection's session while it is
// idle: connected and ready, with no rows of a statement waiting on it.  Inside a
// block it runs within a savepoint of its own, so that its failure never aborts the
// application's transaction (a block an error already aborted refuses it).  0;
// kErrConnectionBusy when the session is not idle; kErrGeneral when the server
// refused it.  REQUIRES: the connection's CALL lock.
int PgRunOwn(PgConnRec *conn, const char *sql);

// The savepoint the driver's own statements run within inside a block, as
// "SAVEPOINT <name>;\n", ";\nRELEASE SAVEPOINT <name>" around them, and the undo after
// one of them failed within it ("ROLLBACK TO SAVEPOINT ..." and its release).  Whether
// a block asks for it: PgOwnGuarded.
extern const char kPgOwnSavepointSet[];
extern const char kPgOwnSavepointRelease[];
extern const char kPgOwnSavepointUndo[];
// True when statements of the driver's own that a back-end statement runs must run
// within kPgOwnSavepointSet on this connection now: they run in a block (the
// application's, or manual-commit mode's, open or opened before the statement runs) on
// a server that has savepoints.
bool PgOwnGuarded(const PgConnRec *conn);
// Before a back-end statement sends a query that begins with kPgOwnSavepointSet: no
// statement of it has completed yet, so that a query refused before it went (the
// session busy, a value that cannot be sent) takes nothing back.
void PgOwnGuardedQueryStarts(PgConnRec *conn);
// After a query that began with kPgOwnSavepointSet failed: takes the block back to
// that savepoint and releases it when the savepoint was set (the failure came after
// it), so that the block goes on as it was.  True when the block is as it was; false
// when the query failed before the savepoint was set (a block an error had already
// aborted, or a query that never went) or the undo failed.
bool PgOwnSavepointUndo(PgConnRec *conn);
