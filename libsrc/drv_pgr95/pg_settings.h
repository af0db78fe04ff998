// Following the session settings the driver relies on.  Protocol 2.0 reports no
// parameter changes, so the session marks the statements that may change one (their
// tags SET, RESET, DISCARD ALL; set_config in their text; the end of a block in which
// one was changed: kPgSettingsDue in pg_session.h), and the settings are then read
// back in one query: client_encoding, DateStyle's output style, extra_float_digits
// and, on a read-only connection, default_transaction_read_only are set back to what
// the driver converts text, dates and numbers with, and a warning (01000) says so;
// the isolation level and standard_conforming_strings are taken as the server has
// them.  Every other statement pays only a test of the session's flags.
#pragma once

#include <cstdint>
#include <string>

#include "drv_pgr95/pg_records.h"

// Reads the settings back and mends them.  True when they were read: the marks are
// cleared, kPgSettingsInBlock says whether a block's end may revert them, and
// *warning holds the text of what was set back ("" when nothing was).  False, the
// marks kept for a later query, when the session is not ready for a query (rows wait
// on it) or the server refused the read-back (a block an error aborted refuses
// everything).  Servers before 8.1 are not followed: true, the marks cleared.
// Messages of the read-back never reach the application.  The read-back and the
// setting back wait within the query limit that runs, else together within the
// connection timeout: a server silent past it loses the session.
// REQUIRES: the connection's CALL lock.
bool PgFollowSettings(PgConnRec *conn, std::string *warning);

// Follows the settings when they are due (a warning is logged: no statement of the
// application is at hand to take it), within the connection timeout.  The hook of the
// session before a query goes out, and the step before the isolation level is set or
// answered.  0, or kErrCommLink when the session was lost on the way (the connection's
// list says why).
int PgFollowSettingsDue(PgConnRec *conn);

// After a statement of the application ran with result `rc`; `changedBefore`: the
// settings were marked changed before it ran (a read-back that failed).  A statement
// that names set_config is marked; when it succeeded, changed a setting itself and
// left the session ready, the settings are followed at once and what was set back is
// the statement's warning.  Returns rc, or kErrCompletedWithWarning in place of 0
// with the warning posted on the statement.  Every other statement pays two tests.
int PgFollowStatementSettings(PgStmtRec *stmt, int rc, bool changedBefore);
inline int PgSettingsAfterStatement(PgStmtRec *stmt, int rc, bool changedBefore) {
    if (!(stmt->request.flags & kRequestSetConfig) && !(stmt->session->flags & kPgSettingsChanged)) return rc;
    return PgFollowStatementSettings(stmt, rc, changedBefore);
}

// The end of a set-up that set the session's settings itself (connect, reconnect):
// nothing is due and no block can revert them.
void PgSettingsSetUpDone(PgConnRec *conn);

// Installs PgFollowSettingsDue as the session's settings hook.
void PgInstallSettingsHook();

// ODBC's isolation level (SQL_TXN_*) of a value of default_transaction_isolation,
// or 0 for a text that names none.
int32_t PgIsolationOfSetting(const char *value);

// Sets the isolation level of the session's transactions from now on ("SET SESSION
// CHARACTERISTICS", sent outside any block so that no rollback can undo it), every
// time it is asked: the server's level may have changed behind the driver.  The rows
// of a result still on the session are kept for their statement (until the server
// sends nothing for the connection timeout: PgReadOff), then the settings are followed
// and the level set, within the connection timeout.  0; kErrConnectionBusy when a
// further result of that statement's text still waits; kErrGeneral when the server
// refused (the level stays); kErrCommLink when the session was lost on the way (the
// connection's list says why); kErrNotCapable for a level other than 2 and 8; kErrInvalidNow while a block
// is open (one the application opened with BEGIN, or manual-commit mode's, which a
// statement opened).
int PgSetIsolation(PgConnRec *conn, int32_t level);
// Sets the access mode of the session's transactions from now on (SET SESSION
// CHARACTERISTICS, outside any block), the one mode the driver keeps
// (PgConnRec::accessMode): read-only sessions are enforced by the server, and a
// read-write session is one the server takes writes from.  A pending result's rows are
// kept and the settings followed first, as for the level, and within the same
// bounds.  0; kErrConnectionBusy and kErrCommLink as for the level; kErrOptionChanged (posted) when read-write cannot hold: the data source is
// read-only (READONLY), or the server keeps the session's transactions read-only after
// the switch (the mode reported stays read-only); kErrInvalidNow while a block is open
// that runs with the other mode; kErrGeneral when the server refused the statement.
int PgSetAccessMode(PgConnRec *conn, int32_t readOnly);
// Whether the session is read-only, the one answer of SQL_ATTR_ACCESS_MODE and
// SQL_DATA_SOURCE_READ_ONLY: read-only as the data source or the application set it
// (PgConnRec::accessMode), or as it is on the server (a SET of the application's, the
// role's or the database's default, a read-only transaction open now), whose settings
// are read back when first asked for on a session and after a statement changed one.
// 0 with *readOnly set; kErrCommLink when the read-back found the session lost.
int PgSessionReadOnly(PgConnRec *conn, bool *readOnly);
// Sends the statement that puts the session at the stored level (after a reconnect).
// 0, kErrGeneral, or kErrCommLink when the session was lost.
int PgApplyIsolation(PgConnRec *conn);
