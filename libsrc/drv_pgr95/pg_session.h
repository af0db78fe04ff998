// One protocol 2.0 connection to a PostgreSQL server: the session record, its life
// (init, connect with start-up packet and authentication, close, reconnect, free),
// sending queries and other frontend messages, and the process-wide hooks through
// which the client reports errors and notices.  The session has no lock: it belongs
// to one back-end connection, whose calls the call layer serialises.  Functions that
// allocate (connect, reading messages and rows) throw std::bad_alloc when memory runs
// out; the session then stays consistent (an unread message is read again later).
#pragma once

#include <cstdint>

#include "drv_pgr95/pg_io.h"

struct ColumnDesc;
struct CharsetConv;
struct PgBlockStatement;
struct PgErrorList;

// ---- Lifecycle ----
// The state of the session's link and of the exchange on it (libpq keeps the two as
// status and asyncStatus; protocol 2.0 has too few states to need two).  Exactly one
// holds at a time, and only the transitions below write it:
//
//  1. kDisconnected: no socket.  A new record, or one closed on purpose
//     (pg_session_close: free, terminate, the first step of a reconnect, a login that
//     did not complete).
//  2. kStartingUp: the socket is open and the start-up packet is on its way; the
//     message loop answers the authentication requests and keeps the key data
//     (pg_session_starting_up, from pg_session_open).
//  3. kReady: idle, ready for a query: at every ready-for-query (pg_session_ready).
//  4. kBusy: a query went out and its answer is read up to the next data row or
//     ready-for-query (pg_session_query_sent; also after a row or a COPY's data).
//  5. kRowWaiting: the answer stopped at a data row that stays on the socket for the
//     row reader (pg_session_row_arrived).  Reading or skipping the row returns to
//     kBusy (pg_session_row_taken), and the reader reads ahead.
//  6. kResultEnded: the answer stopped at the command-complete of a result that had a
//     row description and no row (a SELECT that found nothing), so that the result is
//     seen as one of its own: its description stays the session's for the statement
//     to take (pg_session_result_ended).  Passing it returns to kBusy, to read on
//     (pg_session_result_passed).
//  7. kCopyOut: inside an answer, the unframed data lines of a COPY TO STDOUT are read
//     and dropped (pg_session_copy_out) up to the end-of-data line, which returns to
//     kBusy (pg_session_copy_done).
//  8. kBroken: the link failed under the session: the connection was lost, a message
//     could not be read (the stream is out of step), or a time limit expired without
//     an answer (pg_session_break).  The socket is closed.
//
// Connected (pg_session_connected) is every state but kDisconnected and kBroken;
// queries on an unconnected session get "connection is dead" (pg_report_dead), and only
// pg_session_open (a connect or a reconnect) leaves those two states.  The flags
// below are independent of the state: each may hold in several of them.
enum class PgSessionState : uint8_t {
    kDisconnected = 0,
    kStartingUp,
    kReady,
    kBusy,
    kRowWaiting,
    kResultEnded,
    kCopyOut,
    kBroken,
};

// Session flags, kept across answers.
inline constexpr uint32_t kPgOwnsDesc = 0x04;  // the session owns a row description
// pg_reconnect is running: it reopens the session and then runs the restore hook,
// whose queries take the session through every state, so it is a guard rather than a
// state.  A reconnect asked for meanwhile fails at once.
inline constexpr uint32_t kPgReconnecting = 0x40;
// The time limit of the current call expired and the server was asked to cancel: the
// answer fails, and is read off up to ready-for-query within the grace period
// (PgSession::cancelGraceMs) or the session is broken.  Cleared by pg_time_limit_begin.
inline constexpr uint32_t kPgTimedOut = 0x1000;
// A transaction block is open on the server as far as the session can follow it (the
// protocol carries no transaction status): BEGIN or START TRANSACTION completed (the
// application's, or the one the session put in front of a query: kPgBeginAhead), and no
// COMMIT, ROLLBACK or PREPARE TRANSACTION since (whoever sent them), a rollback to a
// savepoint and a COMMIT or ROLLBACK AND CHAIN excepted: they leave a block open.  A
// COMMIT, END or PREPARE TRANSACTION that the server refuses ends the block as well (the
// server rolls it back).  PgSession::blockStatements tells those statements apart.  A
// fresh session starts without it.
inline constexpr uint32_t kPgInBlock = 0x4000;
// Following the session settings the driver relies on (pg_settings.h): a statement of
// an answer may have changed one (its tag SET, RESET or DISCARD ALL, or set_config in
// its text: kPgSettingsChanged), or a transaction block ended in which one was changed
// (kPgSettingsInBlock when it ended: a COMMIT, ROLLBACK or PREPARE TRANSACTION tag, or
// an error), which may have reverted it (kPgSettingsReverted).  Either has the
// settings read back before the next query goes out.  kPgSettingsHeld: the driver is
// setting the session up itself (connect, reconnect, the read-back), and the settings
// its statements change are its own.
inline constexpr uint32_t kPgSettingsChanged = 0x100000;
inline constexpr uint32_t kPgSettingsReverted = 0x200000;
inline constexpr uint32_t kPgSettingsInBlock = 0x400000;
inline constexpr uint32_t kPgSettingsHeld = 0x800000;
inline constexpr uint32_t kPgSettingsDue = kPgSettingsChanged | kPgSettingsReverted;

// Flags of the current exchange, cleared when a query is sent.
inline constexpr uint32_t kPgErrorSeen = 0x01;  // an error message arrived in it
// A command-complete message arrived since a query was sent or the flag was last
// cleared: rows waiting after it belong to the next result of a multi-statement query.
inline constexpr uint32_t kPgCommandDone = 0x200;
// A command of the query that asked for a commit (COMMIT or END, AND CHAIN too,
// PREPARE TRANSACTION) completed as ROLLBACK: the answer a server gives to a commit of
// a transaction that an error aborted (PgCommitRolledBack).
inline constexpr uint32_t kPgRolledBack = 0x400;
// A command-complete, error or empty-query message of the current answer arrived: only
// then may a ready-for-query end it (one without is out of step).  Also cleared at
// ready-for-query.
inline constexpr uint32_t kPgResultSeen = 0x800;
// The row reader is reading ahead past a row of the current result: an error that
// arrives after that result's command-complete is a later statement's, when the query
// has one (PgSession::statementsSent), and is kept back (PgSession::deferredError)
// rather than failing these rows.
inline constexpr uint32_t kPgReadingRows = 0x2000;
// The query went out with a BEGIN in front of it (PgSession::queryOpensBlock) whose
// answer has not come yet.  That answer is the session's own: its command-complete
// opens the block and counts as none of the query's statements (commandsDone,
// kPgCommandDone); its refusal means a block is open already, one an error aborted,
// which only its end ends (the server refuses BEGIN nowhere else), and fails the query.
inline constexpr uint32_t kPgBeginAhead = 0x8000;
// A row description arrived and neither a row nor the command-complete of its result
// since: a command-complete now ends a result without rows (kResultEnded).
inline constexpr uint32_t kPgResultOpen = 0x10000;
// A row description arrived since the last command-complete: the statement completing
// next returned rows (PgCompletion::kRows).
inline constexpr uint32_t kPgDescribed = 0x20000;
// The query went out whole: a link lost from then on leaves its outcome unknown (the
// server may have run it, and committed it, before its answer was lost).  Cleared as
// pg_send_query begins, whether or not it sends.
inline constexpr uint32_t kPgQueryOut = 0x40000;
// The link was lost (pg_session_break) while a statement of the query out that asks
// for a commit (kPgBlockEndsRefused: COMMIT, END, PREPARE TRANSACTION) had not
// completed: whether the block was committed is not known.  A link lost inside a block
// takes the block with it otherwise (the server rolls it back), and the view keeps it
// open (kPgInBlock, also for a block the query out opened itself: kPgBeginAhead), so
// that nothing commits it now.  Cleared with the other flags by a new link.
inline constexpr uint32_t kPgLostInCommit = 0x80000;

// How one statement of the last query completed, in order (PgSession::completions).
struct PgCompletion {
    static constexpr uint8_t kRows = 1;    // its answer described rows: a result of rows
    static constexpr uint8_t kChange = 2;  // an INSERT, UPDATE or DELETE; `rows` its count
    // A statement that asked for a commit completed as ROLLBACK (kPgRolledBack).
    static constexpr uint8_t kCommitRolledBack = 4;
    // What it did to the work of the block (or of the query's own transaction) before
    // it, by its tag: committed it (COMMIT, AND CHAIN too), prepared it (PREPARE
    // TRANSACTION), rolled it back (ROLLBACK, ABORT, AND CHAIN too, a commit completed as
    // ROLLBACK), or rolled part of it back, or all of it with the block kept (a ROLLBACK
    // that leaves a block open: TO SAVEPOINT, or AND CHAIN).
    static constexpr uint8_t kCommitted = 8;
    static constexpr uint8_t kPrepared = 16;
    static constexpr uint8_t kRolledBack = 32;
    static constexpr uint8_t kRolledBackKept = 64;
    uint8_t kind;
    int64_t rows;
};

// What an expired deadline means (PgSession::limitKind).
enum PgLimitKind : int32_t {
    kPgLimitNone = 0,
    kPgLimitLogin = 1,  // a connect or reconnect: the session is broken
    kPgLimitQuery = 2,  // a statement's query timeout: cancel, then grace, then broken
    // The connection timeout of a request no query limit bounds (a COMMIT, the
    // driver's own statements): the session is broken, since what the server did with
    // the request cannot be known.
    kPgLimitRequest = 3,
};

// Time limit of a connect (and of the start-up exchange) when the caller sets none.
inline constexpr int kPgDefaultConnectTimeoutSec = 30;
// How long a server has to answer the cancel of a query whose time limit expired.
inline constexpr int kPgDefaultCancelGraceMs = 5000;

struct PgSession {
    uint32_t connHandle;      // owner's back-end connection handle (for the restore hook)
    int32_t reconnect;        // nonzero: drop a pending result by reconnecting
    PgSessionState state;     // written only by the lifecycle transitions
    bool rowBinary;           // kRowWaiting: the waiting row is binary ('B')
    uint32_t flags;           // kPg* flags above
    int sock;                 // -1 when none
    PgInBuf in;
    PgOutBuf out;
    int64_t deadlineMs;       // monotonic ms at which every wait for the server ends; 0 none
    int32_t limitKind;        // PgLimitKind: what the deadline's expiry means
    int64_t limitMs;          // the running limit's length (a read-off's wait for each bytes)
    bool readingOff;          // the rest of a result is being read off (PgReadOff)
    int cancelGraceMs;        // 0: kPgDefaultCancelGraceMs
    int connectTimeoutSec;    // limit of connect + set-up; 0: kPgDefaultConnectTimeoutSec
    int requestTimeoutSec;    // limit of a request outside any query limit; 0: none
    int16_t columnCount;      // fields of the current row description
    ColumnDesc *columns;      // current row description (owned while kPgOwnsDesc)
    PgErrorList *owner;       // where the error hook posts; not owned
    int32_t allocated;        // 1: pg_session_init allocated the record
    const char *query;        // next query text; not owned
    int32_t queryStatements;  // its statements when its sender knows them; 0: counted
    // The query runs in a transaction block: unless one is open when it goes out,
    // "begin;" goes in front of it, in the same message (kPgBeginAhead).  So a block
    // opens with the first statement that needs it, and never sits open before that.
    bool queryOpensBlock;
    char *host;               // owned texts
    char *user;
    char *password;
    char *database;
    uint16_t port;
    int32_t backendPid;       // key data (kept, not used)
    int32_t backendKey;
    uint32_t lastOid;         // OID of the last INSERT
    int32_t rowCount;         // rows of the last INSERT, DELETE or UPDATE
    int32_t commandsDone;     // statements of the last query that completed
    int32_t changeCommands;   // those of them that completed as INSERT, DELETE or UPDATE
    // Statements in the last query sent, as its text splits (counted so that a
    // backslash may or may not escape in a string: the larger count).  An error after
    // the last one's command-complete is that statement's (a commit that failed), not
    // a later statement's.
    int32_t statementsSent;
    // Which of those statements act on the block beyond their command tags
    // (kPgBlockKept, kPgBlockEndsRefused; ascending by number; null when none does): a
    // rollback to a savepoint and a COMMIT or ROLLBACK AND CHAIN complete as COMMIT or
    // ROLLBACK yet leave a block open; a COMMIT, END or PREPARE TRANSACTION that fails
    // has no tag yet ends the block.  None is known of a query its sender counted
    // (queryStatements): that sender keeps the block's flag across a rollback to a
    // savepoint of its own.  Owned (s_alloc); replaced when a query is sent.
    PgBlockStatement *blockStatements;
    int32_t blockStatementCount;
    int64_t dmlRows;          // rows its INSERTs, DELETEs and UPDATEs changed together
    uint32_t jet;             // 1: int8 described as NUMERIC
    uint32_t odbcVersion;     // 2 or 3
    int32_t serverVersion;    // as PgConnRec's, once known (0 before); sizes names
    uint32_t autocommit;      // 1 while the connection is in autocommit mode
    CharsetConv *conv;        // not owned
    uint32_t utf8Client;      // 1: server text handed over as UTF-8 / wide
    // The client charset's kScanCharsetMask bits (pg_escape_scan.h): how the text of a
    // query is read per character.  Set by the owner; kept across a reconnect.
    uint32_t scanCharset;
    // The message of an error that a later statement of the query met while the rows
    // of an earlier result were read ahead: reported when the application moves on to
    // that result (pg_report_deferred_error).  Owned (malloc); freed when a query is sent.
    char *deferredError;
    // The statements prepared on the server (SQL PREPARE) that the session holds as of
    // this count: a new link holds none, and DISCARD ALL and DEALLOCATE ALL drop every
    // one; each moves the count on.  A statement prepared at another count is gone.
    uint32_t preparedEpoch;
    // The statements of the last query that completed, in order; emptied when a query
    // is sent.  Owned (malloc).
    PgCompletion *completions;
    int32_t completionCount;
    int32_t completionRoom;
};

// The error hook's server code for a lost or dead link: the message is posted as a
// communication link failure (08S01).
inline constexpr int kPgLinkFailure = 2;
// The error hook's server code for the protocol client's own words (a protocol
// failure, a request it cannot make, a state it refuses): the driver's message, not
// the server's.
inline constexpr int kPgDriverWords = 3;

// ---- Hooks (process-wide; set before any session exists) ----
// Error hook: severity (always 3), server code (1 for the server's messages,
// kPgDriverWords for the protocol client's own, kPgLinkFailure for a lost link, 0 for
// system failures), system error number, text, system text (may be null).
using PgErrorHook = int (*)(PgSession *s, int severity, int serverCode, int sysError,
                            const char *text, const char *sysText);
using PgNoticeHook = int (*)(PgSession *s, const char *text);
// Restores a reconnected session's settings (client encoding, autocommit, isolation,
// initial SQL) for its connection; 0 on success.  Installed by the connect code.
using PgRestoreHook = int (*)(PgSession *s, uint32_t connHandle);
// Follows the session's settings (pg_settings.h) before a query goes out while
// kPgSettingsDue holds and kPgSettingsHeld does not; runs queries of its own on the
// ready session.  Installed by the connect code.
using PgSettingsHook = void (*)(PgSession *s);
int pg_set_error_hook(PgErrorHook hook);     // null restores the silent default
int pg_set_notice_hook(PgNoticeHook hook);
int pg_set_restore_hook(PgRestoreHook hook);
int pg_set_settings_hook(PgSettingsHook hook);

// ---- Lifecycle transitions (the only writers of PgSession::state) ----
// Any state but kDisconnected and kBroken: the socket is open.
inline bool pg_session_connected(const PgSession *s) {
    return s->state != PgSessionState::kDisconnected && s->state != PgSessionState::kBroken;
}
// The socket was just opened (kDisconnected or kBroken): kStartingUp.  What an earlier
// link left says nothing of this one: every flag but kPgReconnecting is cleared (the
// caller released the row description first), and no statement prepared before is held.
inline void pg_session_starting_up(PgSession *s) {
    s->state = PgSessionState::kStartingUp;
    s->rowBinary = false;
    s->flags &= kPgReconnecting;
    ++s->preparedEpoch;
}
// A query is about to go out (kReady): kBusy.  The caller cleared the exchange flags
// before it read what came while the session was idle; kPgResultSeen is cleared again
// here, since an error read there is no outcome of this answer (kPgErrorSeen stays: it
// fails the answer).
inline void pg_session_query_sent(PgSession *s) {
    s->state = PgSessionState::kBusy;
    s->rowBinary = false;
    s->flags &= ~kPgResultSeen;
}
// A data row ('D', or 'B' when `binary`) begins at the input buffer's start (kBusy,
// or kStartingUp on a server out of step): kRowWaiting.
inline void pg_session_row_arrived(PgSession *s, bool binary) {
    s->state = PgSessionState::kRowWaiting;
    s->rowBinary = binary;
}
// The waiting row was read or skipped (kRowWaiting): kBusy, to read on.
inline void pg_session_row_taken(PgSession *s) {
    s->state = PgSessionState::kBusy;
    s->rowBinary = false;
}
// The command-complete of a result without rows was read (kBusy): kResultEnded.
inline void pg_session_result_ended(PgSession *s) { s->state = PgSessionState::kResultEnded; }
// The end of a result without rows is left behind (kResultEnded): kBusy, to read on.
inline void pg_session_result_passed(PgSession *s) { s->state = PgSessionState::kBusy; }
// A COPY TO STDOUT began (kBusy): kCopyOut until its end-of-data line.
inline void pg_session_copy_out(PgSession *s) { s->state = PgSessionState::kCopyOut; }
// The end-of-data line of the COPY was read (kCopyOut): kBusy.
inline void pg_session_copy_done(PgSession *s) { s->state = PgSessionState::kBusy; }
// Ready-for-query (kStartingUp or kBusy): kReady; the answer is over.
inline void pg_session_ready(PgSession *s) {
    s->state = PgSessionState::kReady;
    s->rowBinary = false;
    s->flags &= ~kPgResultSeen;
}
// The link failed (any state): closes the socket and drops unread input; kBroken.
// The failure was reported by the caller.  A block the query out opened itself may be
// open on the server: the view takes it as open (kPgInBlock); and kPgLostInCommit
// says whether a commit of the block was out.
void pg_session_break(PgSession *s);
// pg_session_close (below) is the deliberate close: kDisconnected.

// ---- Session life ----
// Zeroes `s` (or a new record when null; throws std::bad_alloc), sockets -1.
PgSession *pg_session_init(PgSession *s);
// Releases the row description, texts and buffers and closes the socket.  Frees an
// allocated record; a caller's record is reset for reuse keeping its owner.  Null ok.
void pg_session_free(PgSession *s);
void pg_session_set_handle(PgSession *s, uint32_t connHandle);
void pg_session_set_reconnect(PgSession *s, int32_t on);
void pg_session_set_owner(PgSession *s, PgErrorList *owner);
void pg_session_set_autocommit(PgSession *s, uint32_t on);
void pg_session_set_connect_timeout(PgSession *s, int seconds);
void pg_session_set_cancel_grace(PgSession *s, int ms);  // <= 0: the default
void pg_session_set_request_timeout(PgSession *s, int seconds);  // <= 0: none
int pg_session_set_jet(PgSession *s);                       // 1 for no session
int pg_session_set_odbc_version(PgSession *s, uint32_t v);  // 1 for no session
// The next query; `statements`, when above 0, is how many statements it holds, which
// its sender knows (a query it built itself): its text is then not scanned for them.
// With `opensBlock` it runs in a transaction block, which it opens itself when none is
// open as it goes out (PgSession::queryOpensBlock).
int pg_session_set_query(PgSession *s, const char *query, int32_t statements = 0,
                         bool opensBlock = false);

// Connects and authenticates: user defaults to $USER, else "guest"; database to the
// user; host to "localhost"; port 0 to 5432; password to "".  Returns 0 when the
// session is ready for queries, 1 otherwise (the reason went to the error hook).
int pg_session_connect(PgSession *s, const char *host, uint16_t port, const char *database,
                       const char *user, const char *password);
// Resolves, connects and authenticates an already filled session; 0 or 1.
int pg_session_open(PgSession *s);
// Closes the socket and drops unread input: kDisconnected (from any state).  The
// record can be opened again (pg_session_open).  Null ok.  Returns 1.
int pg_session_close(PgSession *s);
// Sends Terminate when ready, then releases as pg_session_free but
// keeps the record.
void pg_session_terminate(PgSession *s);
// Drops the connection and opens a new one with the stored login, then runs the
// restore hook.  1 at once when already reconnecting.  0 or 1.
int pg_reconnect(PgSession *s);

// ---- Time limits ----
// Every wait for the server inside a limit ends at the session's deadline (absolute:
// a server that sends a byte now and then cannot stretch it), with one exception: a
// read-off (PgReadOff) under a request or a query limit waits the limit's length for
// each next bytes, not for the whole result.  A login limit then breaks the session.
// A query limit first asks the server to cancel (a CancelRequest with the session's key
// data, on a connection of its own), marks the answer failed (kPgTimedOut), and gives
// the server the grace period to answer; a server silent through that too has its
// session broken.
struct PgTimeLimit {
    int64_t deadlineMs;
    int32_t kind;
    int64_t ms;
};
// Starts a limit of `ms` (<= 0: none) of `kind`, unless a limit runs already: work
// inside a limit never extends it.  A new limit clears kPgTimedOut.  Returns what
// pg_time_limit_end restores.
PgTimeLimit pg_time_limit_begin(PgSession *s, int64_t ms, int32_t kind);
void pg_time_limit_end(PgSession *s, PgTimeLimit previous);
// pg_time_limit_begin of a query limit on `s` that ends when the query limit running on
// `within` ends (none when none runs there): work that one call sends over a second
// session waits no longer than the call's own.
PgTimeLimit pg_time_limit_join(PgSession *s, const PgSession *within);
// pg_time_limit_begin with the session's connect timeout (the default when none was
// set) as a login limit.
PgTimeLimit pg_login_limit_begin(PgSession *s);
// pg_time_limit_begin with the session's request timeout as a request limit (none
// when no timeout is set, or inside a limit that runs already).
PgTimeLimit pg_request_limit_begin(PgSession *s);
// A request limit for the life of the object.
class PgRequestLimit {
public:
    explicit PgRequestLimit(PgSession *s) : s_(s), previous_(pg_request_limit_begin(s)) {}
    ~PgRequestLimit() { pg_time_limit_end(s_, previous_); }
    PgRequestLimit(const PgRequestLimit &) = delete;
    PgRequestLimit &operator=(const PgRequestLimit &) = delete;

private:
    PgSession *s_;
    PgTimeLimit previous_;
};
// A read-off of the rest of a result (rows that go nowhere, or that are kept for their
// statement to free the session) for the life of the object.  Under a request limit
// (the connection timeout) or a query limit (the statement's query timeout) each
// arrival of bytes renews the wait: the deadline moves to the limit's length from then
// on (never back).  So a frozen server ends the read-off at the timeout, as for any
// request (a query limit asks for the cancel first), while one that keeps sending is
// read off whole however long its result takes, its statement run to its end and never
// cancelled for the time the rows took to come.  Once a query limit's cancel went out
// its grace period stays absolute.  The statements of the driver's own are requests
// whose answers are short: their deadline stays absolute.  A login limit is not touched.
class PgReadOff {
public:
    explicit PgReadOff(PgSession *s) : s_(s), outer_(s->readingOff) { s->readingOff = true; }
    ~PgReadOff() { s_->readingOff = outer_; }
    PgReadOff(const PgReadOff &) = delete;
    PgReadOff &operator=(const PgReadOff &) = delete;

private:
    PgSession *s_;
    bool outer_;
};
// Called by the input side when the deadline passed: 0 when the wait goes on (a query
// limit's cancel was sent and the grace period began), -1 when it ends.
int pg_time_limit_expired(PgSession *s);
// Called by the input side when bytes arrived: a read-off's request or query limit
// renews (a query limit not once its cancel went out).
void pg_time_limit_arrived(PgSession *s);
// Sends a CancelRequest for backend `pid` with `key` to host:port and waits for the
// server to take it: at most timeoutMs in all (connect, send and wait together).  0, or -1 when it could not be delivered
// (logged).  Touches no session, so it may run on any thread.
int pg_cancel_request(const char *host, uint16_t port, int32_t pid, int32_t key, int timeoutMs);

// ---- Sending ----
// Writes the type byte and the text with its NUL (a single NUL without text) and
// flushes; unread input is kept for the next read.  0 or -1.
int pg_send_message(PgSession *s, char type, const char *text);
// Sends the stored query ('Q'); refuses "invalid handle", "connection is dead" (pg_report_dead),
// "invalid state" (not ready), and any query of a call whose query time limit expired
// (kPgTimedOut under a running query limit).  What the server sent while the session
// was idle is read first (pg_read_idle); a failed send is a lost connection.  0 or 1.
int pg_send_query(PgSession *s);
// pg_send_query, then the message loop up to a data row or ready-for-query.  0 when
// the server answered without error, else 1.
int pg_exec(PgSession *s);
int pg_exec_text(PgSession *s, const char *query);

// ---- Error reporting (each returns 1) ----
// Hook with server code kPgDriverWords and `text`: the protocol client's own words.
int pg_report_error(PgSession *s, const char *text);
// Hook with server code 1 and `text`: a message the server sent.
int pg_report_server_error(PgSession *s, const char *text);
// Hook with server code 0, errno and its text.
int pg_report_sys_error(PgSession *s, const char *text);
int pg_report_sys_error_code(PgSession *s, const char *text, int sysError, const char *sysText);
// Reports a lost or dead link (kPgLinkFailure): "Communication link failure: " and
// text.  A link lost while the session is idle (ready, or before its query went out
// whole) inside a transaction block takes the block with it, and the words go on to
// say so, as pg_report_dead's do; the outcome of a query that was out is its caller's
// to say.  Returns 1.
int pg_report_link_failure(PgSession *s, const char *text);
// Reports a request on a session that is not connected as a link failure: "connection
// is dead", and, when its link was lost inside a transaction block, what became of the
// block: its work is not committed (the server rolls back the block of a session it
// loses), or whether it was committed is not known (kPgLostInCommit).  Returns 1.
int pg_report_dead(PgSession *s);
// Reports "connection terminated or invalid response from backend" as a lost link
// (a FATAL or PANIC message of the server is reported as one, with its words, where it
// is read; what became of a block found lost while idle follows, as for
// pg_report_link_failure) and breaks the session.
int pg_connection_lost(PgSession *s);
// Reports "protocol failure with postgres" and breaks the session: after a message it
// cannot read, the stream is out of step and nothing later on it can be trusted.
int pg_protocol_failure(PgSession *s, int type);
// Reports why io_fill failed (by errno: a message too large is a protocol failure, a
// time limit that expired says so, anything else is a lost connection) and breaks the
// session.
int pg_input_failed(PgSession *s);
// Two lower-case hexadecimal digits per byte and a NUL (out holds 2n + 1 bytes).
void pg_hex_encode(const unsigned char *bytes, size_t n, char *out);

// ---- Start-up packet (exposed for tests) ----
inline constexpr size_t kPgStartupPacketSize = 296;
// Widths of the packet's database and user fields: the longest names protocol 2.0
// can carry (pg_session_connect refuses longer ones).
inline constexpr size_t kPgStartupDatabaseSize = 64;
inline constexpr size_t kPgStartupUserSize = 32;
void pg_build_startup_packet(const char *database, const char *user,
                             unsigned char packet[kPgStartupPacketSize]);
