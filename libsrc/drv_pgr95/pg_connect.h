// The back-end environment and connections: creating and releasing the one shared
// environment, opening a PostgreSQL session for a connection with its options, and
// the session set-up that follows the login (server version and encoding, session
// defaults, client encoding, the data source's initial SQL file) and that is applied
// again after a reconnect.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drv_pgr95/backend_iface.h"

struct PgConnRec;
struct PgErrorList;
struct PgSession;
struct RowBufferColumn;

// ---- Slots ----
// 3: creates the environment, or shares it and counts one more user.  `req` is not
// used.  0; kErrGeneral when the handle tables cannot be made; kErrMemory.
int DRV_AllocEnv(const BackendEnvRequest *req, BeHandle *env);
// 4: releases one user; the last destroys the environment and the handle tables.
// 0, or kErrArgumentValue for an unknown handle.
int DRV_FreeEnv(BeHandle env);
// 5: logs in and sets the session up; *conn is 0 on failure.  0; kErrArgumentValue
// unknown environment; kErrMemory; kErrConnectRejected login failed (the protocol
// client's messages are in info->failure); kErrGeneral the server's encoding is unknown
// or cannot be served, or the server cannot speak the ANSI code page of a narrow
// session (the reason is in info->failure).  A connection opened with warnings (its
// initial SQL file could not be run) holds them, and only them, in its error list.
// Takes no lock that another connection's connect holds across its login: connects of
// different connections run side by side.
int DRV_Connect(BeHandle env, const ConnectInfo *info, BeHandle *conn);
// 6: rolls back an open transaction, ends the session (Terminate) and frees the
// connection with any statement of it that is still allocated.  Rows still pending
// are not read: the session is closed under them (the server then rolls back).
// 0 or kErrArgumentValue.
int DRV_Disconnect(BeHandle conn);

// ---- Helpers of the connect code ----
// The connection record of a handle, or null.
PgConnRec *PgConnFind(BeHandle conn);
// Frees what the record owns and the record (the session must be freed already).
void PgConnFree(PgConnRec *conn);
// 1 when the connection is in autocommit mode; 0, also for an unknown handle.
int PgConnIsAutocommit(BeHandle conn);
// Options for reading the application's SQL on this connection (RequestPrepare):
// kPgSqlBackslashQuotes unless standard_conforming_strings was on at the last check.
unsigned PgConnSqlOptions(const PgConnRec *conn);
// Users of the environment (0 when there is none).
int PgEnvUsers();
// The back-end's process-wide locks (the environment's, its record's and the three
// handle tables') around a fork (odbc/entry/fork_handlers.h): the
// forking thread takes them before, the parent gives them back after, and the child,
// whose only thread is the forking one, makes them new.
void PgForkPrepare();
void PgForkParent();
void PgForkChild();

// Server version number of a version() text: the first blank-separated word that
// begins with a digit, read up to a blank, a letter or the end as major.minor.patch
// (at most two digits count per part).  0 when no word begins with a digit.
int32_t PgParseServerVersion(const char *text);

// Fills serverVersion and serverEncoding, then maxIndexKeys.  Failures leave them as
// they were.
void PgQueryServerInfo(PgConnRec *conn);
void PgQueryMaxIndexKeys(PgConnRec *conn);
// Session defaults: extra_float_digits and ISO dates (7.4 on), and autocommit on for
// the servers that still have that parameter.  Each statement runs by itself in
// autocommit mode, so none can abort another or leave a block open.  Returns the
// first failing driver error code, else 0.
int PgSetSessionDefaults(PgConnRec *conn);
// "set autocommit to on" for the servers that still have that parameter (7.3 to 9.6
// are asked; see PgSetSessionDefaults).  0 or the statement's error.
int PgSetAutocommitOn(PgConnRec *conn);
// The set-up of a server from 8.1 on in one query, one round trip: the session
// defaults and the client encoding that the statement by statement set-up (the
// functions above and SetUpWideClient) would send, then the server's version,
// encoding, index keys, standard_conforming_strings and the isolation level new
// transactions get (default_transaction_isolation), which it stores.  A server
// before 8.1 refuses the query (it has no standard_conforming_strings), and the
// server takes back whatever the query set when it refuses any of it; false then, or
// when the answer did not come whole: the caller runs the set-up statement by
// statement, each with its own failure rule.  The autocommit question of servers
// before 10 is not part of it (PgSetAutocommitOn).
bool PgSetUpInOneQuery(PgConnRec *conn);
// Sets the client encoding (name quoted as a literal).  0 or the error.
int PgSetClientEncoding(PgConnRec *conn, const char *encoding);
// Narrow sessions (every session of the narrow deliverable, and the wide
// deliverable's sessions opened by a narrow connect): asks a server from 7.3 on to speak the ANSI code
// page, so that the application's bytes travel unconverted through the driver and the
// server converts them from and to its own charset (refusing what it cannot convert).
// 0 (also for an older server, which is not asked); kErrNotCapable when the server has
// no client encoding for the code page (PgSessionClientEncoding); or the error of the
// statement the server refused.  The connect fails on either: text in the code page
// would reach the server as the wrong characters.
int PgSetCodePageEncoding(PgConnRec *conn);
// The client encoding the session speaks for the driver: UNICODE for a wide client,
// the ANSI code page's (PgCharsetClientEncoding) for a narrow one; null for a server
// before 7.3 (which is not asked) and for a code page the server has no encoding for.
// Static text.
const char *PgSessionClientEncoding(const PgConnRec *conn);
// Reads standard_conforming_strings (servers from 8.1; off before) into the record.
// False, the record unchanged, when the server did not answer (a refusal is not
// reported).  REQUIRES: no result pending on the session.
bool PgQueryStandardStrings(PgConnRec *conn);
// Runs the initial SQL file: the name from the settings, with ".sql" added when its
// file name has no extension.  The file is opened read-only and must be a regular
// file of at most kPgInitSqlMax bytes without NUL bytes or parameter markers; its text
// is rewritten and sent as one query, rows it returns are dropped.  0, or -1 after
// logging why at ERROR level and, when `warnings` is given (a list in accumulating
// mode), posting why there with SQLSTATE 01000: "The initial SQL file <name> cannot
// be read: <the system's reason>", or "... was not run: <why>", or "... failed: the
// server's message follows" followed by the server's messages (restated 01000, moved
// from the connection's list).  Failures never close the session.
inline constexpr size_t kPgInitSqlMax = 1 << 20;
int PgExecInitSql(PgConnRec *conn, const char *fileName, PgErrorList *warnings);
// A new NUL-terminated narrow copy of a cell's text (storage types kStoreChar,
// kStoreHeapChar, kStoreCharNul to kStoreChar4, and the wide types kStoreWChar to
// kStoreWChar4 through the ANSI code page, in the wide deliverable only), or null.
// Caller frees with s_free.
char *PgCellToString(uint32_t row, const RowBufferColumn *col);
// Re-applies the session set-up on a reconnected session: client encoding, session
// defaults, isolation level, initial SQL file, autocommit mode.  1 when restored,
// 0 for an unknown handle or a failed step.
int PgSessionRestore(BeHandle conn);

// Reads the row waiting on the session and returns the texts of its first `n` columns
// (null for a NULL or a column that is not text; the caller frees each with s_free).
// True when the row was read.  The session reads ahead to the next row or the end.
bool PgReadRowCells(PgSession *s, int n, char **cells);
// Sends `sql` as one query and reads its answer up to ready-for-query, dropping any
// rows.  0, or 1 when it could not be sent or the server answered with an error.
int PgSessionRun(PgSession *s, const char *sql);
// Runs `sql`, one statement, on the connection's session and gives the texts of the
// first `n` columns of its first row (null for a NULL); the rest of the answer is read
// off.  The caller frees each with s_free.  False, every cell null, when the query
// failed (the server's message is in the connection's list) or gave no row.
bool PgQueryFirstRow(PgConnRec *conn, const char *sql, int n, char **cells);
// Runs one set-up statement on the session and reads off any rows.  0, or kErrSyntax
// when the server refused it (logged).  Set-up statements bypass the statement layer, so
// a read-only connection gets its defaults too.
int PgRunSetupStatement(PgConnRec *conn, const char *sql);
