// Back-end statements: creating and freeing them, cursor names, preparing a request,
// describing its result and parameters, fetching rows, moving between results, static
// results, the column attribute matrix and cancelling a running query.  Statements of
// one connection share its one session: at most one result can wait on it, and the
// connection's pending-result mark and the statements' flags keep that rule.
// Execution and parameter substitution are pg_exec.h.
#pragma once

#include <cstdint>
#include <vector>

#include "drv_pgr95/backend_iface.h"
#include "drv_pgr95/pg_records.h"

// ---- Slots (every one answers kErrArgumentValue for a handle that is not a back-end
// statement) ----
// 7: 0; kErrMemory; kErrArgumentValue; kErrNewerBroker while the back-end is not ready.
int DRV_AllocStmt(BeHandle conn, BeHandle *stmt);
// 8: resets the statement (its result is read off, within the query timeout or
// without one until the server sends nothing for the connection timeout) and frees it.
int DRV_FreeStmt(BeHandle stmt);
// 9, 10: the cursor name out (StrCopyOutLen; kErrTruncated when cut) and in.
int DRV_GetCursorName(BeHandle stmt, char *buf, uint16_t size, uint16_t *len);
int DRV_SetCursorName(BeHandle stmt, const char *name);
// 11: converts, parses and rewrites `sql`; 0, kErrGeneral (conversion), kErrReadOnly
// (not a SELECT on a read-only connection), kErrConnectionBusy (a text whose literals
// read differently under the two settings of standard_conforming_strings, while
// another statement's rows keep the session from asking which holds), or the
// request's error (kErrSyntax for a malformed escape or a stray 0x01 byte, which only
// a marker may be).
int DRV_Prepare(BeHandle stmt, const char *sql);
// 15, 16: copies of the result / parameter descriptions (either pointer may be null;
// the caller frees the array with ColumnDescsFree).
int DRV_DescribeCols(BeHandle stmt, uint16_t *count, ColumnDesc **descs);
int DRV_DescribeParams(BeHandle stmt, uint16_t *count, ColumnDesc **descs);
// 19: up to n rows of the open result into the caller's (empty) buffer.  Fewer rows
// than asked mean the end.  A server error or a lost connection part-way gives
// kErrSyntax (the server's text is in the connection's list) and an emptied buffer; a
// value the driver cannot represent gives kErrGeneral with the rows up to it.
// kErrSequence before an execution.
int DRV_Fetch(BeHandle stmt, uint16_t n, RowBuffer *rows);
// 20: drops the rest of the open result: its rows still on the session are read off
// within the query timeout, or without one until the server sends nothing for the
// connection timeout (PgReadOff).  The result is
// closed whatever happens; 0, or kErrCommLink when the session was lost on the way
// (the connection's list, or with a query timeout the statement's, says why).
int DRV_CloseCursor(BeHandle stmt);
// 24: next result of a multi-statement text (every statement whose answer describes
// rows, with rows or without), or the next parameter set's (kept at the execution,
// pg_param_sets.h).  The rows of the current result still on the session are read off
// first, as DRV_CloseCursor reads them.
// 0; kErrSyntax; kErrNoMoreResults none; kErrConnectionBusy another statement's
// result is pending; kErrCommLink when the session was lost on the way.
int DRV_MoreResults(BeHandle stmt);
// 51: descriptions and the column attribute list; kErrArgumentValue when a pointer is
// null.
int DRV_DescribeColAttrs(BeHandle stmt, uint16_t *colCount, uint16_t *attrCount,
                         ColumnDesc **descs, ColAttr **attrs);
// 53: asks the server to cancel the query running on the statement's session: a
// CancelRequest with the session's key data on a connection of its own (the shared
// session is never touched, so this may run on any thread while the statement's call
// runs).  0; kErrArgumentValue; kErrTimeout when the server cannot be reached in time.
int DRV_Cancel(BeHandle stmt);
// The cancel requests sent for the connection's statements so far: a call whose
// statement failed after the count moved was cancelled (the server's message says so
// in its own words only).  Safe on any thread.
uint32_t PgCancelRequests(PgConnRec *conn);
// While a call of `conn` waits on a query that runs on `other`'s session (null: no
// longer), a cancel of conn's statements goes to that session too.  Returns the
// connection joined before, for the caller to restore.  REQUIRES: `other` outlives the
// join.
PgConnRec *PgCancelJoin(PgConnRec *conn, PgConnRec *other);

// ---- Query time limit ----
// Sets the statement's query timeout in seconds (0, or a negative value: no limit).
// Each later call of the statement that waits for the server (prepare, execute,
// fetch, moving to the next result, describing, closing) may wait that long; then the
// server is asked to cancel and the call fails (see PgStmtCall).  0.  The generic
// layer sets and reads it as property kPropQueryTimeout (DRV_SetOption and
// DRV_GetInfo, pg_info.h).
int PgStmtSetQueryTimeout(PgStmtRec *stmt, int32_t seconds);

// What limits a call of a statement that has no query timeout.
enum class PgCallBound {
    // Nothing: the application's statement runs as long as it runs (execute, fetch).
    kQueryOnly,
    // The connection timeout (a request limit): the call sends only statements of the
    // driver's own for it (a describe, a catalog query, a cursor's look-ups), and the
    // server that does not answer them in time loses the connection (08S01).
    kOrConnection,
};

// One call of a statement that may wait for the server, under the statement's query
// time limit from construction to destruction (the statement's session must outlive
// it; a call inside another call of the same connection keeps the outer limit).
class PgStmtCall {
public:
    explicit PgStmtCall(PgStmtRec *stmt, PgCallBound bound = PgCallBound::kQueryOnly);
    // A call made for another call that runs on `within` (another session): under that
    // call's limit instead of the statement's own timeout (pg_time_limit_join).
    PgStmtCall(PgStmtRec *stmt, const PgSession *within, PgCallBound bound = PgCallBound::kQueryOnly);
    ~PgStmtCall();
    PgStmtCall(const PgStmtCall &) = delete;
    PgStmtCall &operator=(const PgStmtCall &) = delete;
    // The call's result: `rc`, unless the call failed because its limit expired: then
    // 45 (S1T00 timeout expired) when the server answered the cancel and the session
    // is in step, or 54 (08S01 communication link failure) when the server stayed
    // silent through the grace period too and the session was closed; either is
    // posted on the statement.  A connection timeout that expired gives 54 too (the
    // session posted why on the connection).
    int Finish(int rc);
    // True once the query limit the call runs under (its own, or the one of the call
    // around it) expired: the server was asked to cancel.
    bool LimitExpired() const;

private:
    void Begun(PgCallBound bound);
    PgStmtRec *stmt_;
    PgSession *session_;
    PgTimeLimit previous_;
    bool owns_;
};

// ---- Back-end services ----
// Releases a row-buffer record from s_alloc (its columns, then the record) and nulls
// the pointer.  Null is ignored.
void PgRowBufferRecordFree(RowBuffer *&rows);
// The statement record of a handle, or null.
PgStmtRec *PgStmtFind(BeHandle stmt);
// The statements of the connection, found under the statement table's lock and used
// after it: only calls on the connection, one at a time, free them.
std::vector<PgStmtRec *> PgStmtsOf(const PgConnRec *conn);
// Frees every statement of the connection (a disconnect leaves none behind).
void PgStmtFreeAllOf(PgConnRec *conn);
// Closes the statement's result and releases the rows, results and parameter sets it
// kept (memory and file).  REQUIRES: its rows are not pending on the session.
void PgStmtDropResult(PgStmtRec *stmt);
// Reads off the statement's own pending result and forgets it.
void PgStmtCloseResult(PgStmtRec *stmt);
// PgStmtCloseResult, then drops everything the last prepare made.
void PgStmtReset(PgStmtRec *stmt);
// Empties the statement's text for the next one to be built in it.  The text keeps its
// room up to what a block of a parameter array's rows takes, so that the blocks of one
// execution after another take no new memory; a text grown past that (a large value)
// gives its memory back here, so that the statement holds no more between executions.
void PgStmtClearText(PgStmtRec *stmt);
// True when a further result of the statement waits: rows of a later statement of its
// query on the session (its current result was read to the end), or a later
// parameter set's.  DRV_MoreResults moves on to it, and closing the result would drop
// it.
bool PgStmtMoreResultsWait(const PgStmtRec *stmt);
// Takes the session's row description as the statement's result columns (upper-cased
// names under HSFIX).  0 or kErrGeneral.
int PgTakeResultDescs(PgStmtRec *stmt);
// Takes the result where the answer stopped as the statement's current one: its
// description (PgTakeResultDescs), and when it ended without rows, the session reads on
// to the next result or to the answer's end, so that an answer with nothing more frees
// the session; an error of a later statement met on the way waits for that statement's
// result (pg_report_deferred_error).  0, kErrGeneral, or kErrSyntax when the answer
// failed (reported).
int PgTakeResult(PgStmtRec *stmt);
// Reads the first rows of the statement's current result that are still on the
// session, up to one fetch block (the connection's fetchRows, within the row limit),
// into its kept rows: a result within one block leaves the session at once.  0, or
// kErrSyntax when the answer failed there (the rest of it is read off, the result
// ends).
int PgReadFirstBlock(PgStmtRec *stmt);
// Reads the whole answer of a text of several statements, the statement's current
// result the first of it, into the text's results (pg_text_results.h), ordered after
// those of the parameter sets read before; none is made current.  0; kErrSyntax when
// a statement of the text failed, kErrMemory when a result could not be kept: the rest
// of the answer is read off then, the server's messages reported, and nothing of the
// execution's texts is kept.
int PgStmtReadTextResults(PgStmtRec *stmt);
// PgStmtReadTextResults, then the first result made current.
int PgStmtReadWholeText(PgStmtRec *stmt);
// Reads the rest of the statement's current result off the session into its kept rows
// (rows past its row limit are dropped), as a read-off (PgReadOff), so that the session is free for other
// statements once the answer holds nothing after that result; the fetches hand the
// rows out as they would have from the session.  The messages of a failure on the way
// are the statement's, kept for the fetch after the rows read before it
// (PgStmtRec::keptFailure), which then fails with them, as the fetch that met the
// failure would have.  REQUIRES: the statement's result is the one pending on the
// session.  Throws std::bad_alloc.
void PgStmtKeepRestOfResult(PgStmtRec *stmt);
// Turns the statement into a static result: columns from `columns` (name and SQL
// type pairs ending with a null name), rows from `callback`.  0, kErrMemory or
// kErrConnectionBusy.
struct PgStaticColumn {
    const char *name;
    int16_t sqlType;
};
int PgStaticResultInit(PgStmtRec *stmt, const PgStaticColumn *columns, PgRowCallback callback);
// Describes the parameters from probe queries built by the cursor layer's analysis.
int PgDescribeParamsByAnalysis(PgStmtRec *stmt);
// The cursor layer's pre-step of a positioned operation: nothing to do.  0.
int PgSetPosPrepare(BeHandle stmt);

// The cancel target of the connection from its session (after a login or reconnect).
void PgCancelTargetUpdate(PgConnRec *conn);
