// Parameter substitution and execution (see pg_exec.h).
#include "drv_pgr95/pg_exec.h"

#include <cstring>
#include <string>
#include <utility>

#include "drv_pgr95/pg_escape_scan.h"
#include "drv_pgr95/pg_param.h"
#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_txn.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/error_table.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/str_util.h"
#include "util/utalloc.h"

namespace {

PgParamContext ContextOf(const PgStmtRec *stmt) {
    PgParamContext ctx;
    ctx.conv = stmt->conn->charsetConv;
    ctx.wideClient = stmt->conn->wideClient != 0;
    ctx.serverVersion = stmt->conn->serverVersion;
    return ctx;
}

// Sends the statement's text and reads up to its first row or its end.  0 or kErrSyntax.
int SendText(PgStmtRec *stmt) {
    PgSession *s = stmt->session;
    if ((stmt->flags & kPgStmtRowsOnWire) && pg_drain_rows(s) != 0) return kErrSyntax;
    // Whatever the server answers, the query belongs to the open block: one it refuses
    // aborts the block, which then takes a rollback (or a commit) to end.
    stmt->conn->transactionUsed = 1;
    pg_session_set_query(s, stmt->sqlText);
    int rc = pg_exec(s) != 0 || pg_wait_row(s) == 1 ? kErrSyntax : kErrNone;
    pg_session_set_query(s, nullptr);
    // Results that ended before the first row (statements without rows, or SELECTs
    // that found none) are behind us: the rows now waiting are the current result's.
    s->flags &= ~kPgCommandDone;
    // Rows now waiting (a SELECT, or an INSERT ... RETURNING of one parameter row) are
    // read off before this statement sends its next query.
    if (rc == kErrNone && pg_row_pending(s)) stmt->flags |= kPgStmtRowsOnWire;
    return rc;
}

// Sends the text already built and takes in its outcome (steps shared by every row).
int RunBuiltText(PgStmtRec *stmt) {
    int rc = SendText(stmt);
    if (rc != kErrNone) return rc;
    if (stmt->request.kind != kRequestSelect) stmt->rowCount += stmt->session->rowCount;
    // The answer's own row description is the result's shape: the one kept from an
    // earlier describe or execution may be another result's (a multi-statement text
    // that was moved on with DRV_MoreResults).
    return PgTakeResultDescs(stmt);
}

// Appends the statement's text for parameter row `row` to `out`.  Codes as
// PgSubstituteParams; on failure `out` may end in part of the row's text.
int AppendSubstituted(PgStmtRec *stmt, int32_t row, std::string &out) {
    const Request &req = stmt->request;
    const char *text = req.rewritten ? req.rewritten : "";
    const RowBuffer *params = stmt->params;
    const int p = req.markerCount + req.ioCount;
    if (!(req.flags & kRequestMarkers) ||
        ((req.flags & kRequestCall) && (req.flags & kRequestCallReturn) && p == 0 && params == nullptr)) {
        out += text;
        return kErrNone;
    }
    const int columns = params ? params->columns_in_use : 0;
    if (p != 0 && columns < p) return kErrParamCount;
    if (params != nullptr && (row < 0 || row >= params->row_count)) return kErrParamCount;

    const PgParamContext ctx = ContextOf(stmt);
    if (out.empty()) out.reserve(strlen(text) + 64);
    int k = 0;
    for (const char *c = text; *c; ++c) {
        if (*c != kPgMarker) {
            out += *c;
            continue;
        }
        // Each marker takes the next column: a marker beyond the buffer's columns has
        // no value, and nothing is written for it.
        if (k >= columns) return kErrParamCount;
        int rc = PgAppendParamValue(out, &params->columns[k], static_cast<uint32_t>(row), ctx,
                                    &stmt->errors);
        if (rc != kErrNone) return rc;
        if (k < stmt->paramTypeCount) {
            int32_t sqlType = static_cast<int32_t>(stmt->paramTypes[k].sqlType);
            if (const char *cast = PgParamCast(sqlType))
                out += cast;
            else
                LOG_AT(kLogNotice, "Unhandled sqltype %d", sqlType);
        }
        // A word right after the marker ("?and") must not continue the value's last
        // token (NULL, or the cast's type name), nor a literal right after it ("?'x'")
        // join the value's own literal into one.
        if (PgIsIdentByte(static_cast<unsigned char>(c[1])) || c[1] == '\'') out += ' ';
        ++k;
    }
    return kErrNone;
}

// Parameter rows of a data-changing statement travel joined into queries of at most
// these many rows and (about) bytes: one round trip for a block of rows, where running
// them one by one would wait for each answer in turn.
constexpr int32_t kJoinRowsMax = 1000;
constexpr size_t kJoinBytesMax = size_t{1} << 20;

// True when the rows of the statement can be joined into one query without changing
// what runs: a single INSERT, UPDATE or DELETE that returns no rows, with nothing in
// its text that could swallow or split the text joined after it (a comment, a
// separator).  Judged on the whole text, literals included, so it errs towards
// running rows one by one.
bool JoinableRows(const PgStmtRec *stmt) {
    const Request &req = stmt->request;
    if (req.kind != kRequestDml || (req.flags & kRequestCall) || req.rewritten == nullptr)
        return false;
    const char *text = req.rewritten;
    return strstr(text, "--") == nullptr && strstr(text, "/*") == nullptr &&
           strchr(text, ';') == nullptr && stristr(text, "RETURNING") == nullptr;
}

// Builds parameter rows from `first` on into `joined` (emptied first), each followed
// by `separator`, up to the limits.  Returns the index after the last row built; a
// row whose text cannot be built ends the query before it, with its code in *buildRc.
int32_t BuildJoined(PgStmtRec *stmt, int32_t first, int32_t rows, const char *separator,
                    std::string &joined, int *buildRc) {
    *buildRc = kErrNone;
    joined.clear();
    int32_t r = first;
    for (; r < rows && r - first < kJoinRowsMax && joined.size() < kJoinBytesMax; ++r) {
        // Each row's text is built straight into the joined query.
        const size_t rowStart = joined.size();
        *buildRc = AppendSubstituted(stmt, r, joined);
        if (*buildRc != kErrNone) {
            joined.resize(rowStart);
            break;
        }
        joined += separator;
    }
    return r;
}

// Sends a joined query as the statement's text; 0 or kErrSyntax as SendText.
int SendJoined(PgStmtRec *stmt, const std::string &joined) {
    s_free(stmt->sqlText);
    stmt->sqlText = s_strndup(joined.data(), joined.size());
    return SendText(stmt);
}

// True when a joined query that failed can be run again: the server refused one of
// its statements and the session is still in step, the query was not cancelled (by
// the application or by its time limit) and the connection was not lost.
bool RerunnableFailure(PgStmtRec *stmt) {
    const PgSession *s = stmt->session;
    if ((s->flags & kPgTimedOut) || s->state != PgSessionState::kReady) return false;
    const PgErrorNode *last = stmt->conn->errors.head;
    while (last != nullptr && last->next != nullptr) last = last->next;
    return last == nullptr || strcmp(last->sqlstate, ErrorSqlState(kErrCancelled)) != 0;
}

// Runs the parameter rows joined into as few queries as the limits allow.
//
// Outside a transaction block (autocommit, and no block the application opened with
// BEGIN) each query runs as the server's one implicit transaction: every row of it
// commits at its end, at the cost of one commit rather than one per row.  When one of
// its rows fails, the server takes the whole query back; the same rows then run again
// with a COMMIT after each row, so that, as when rows run one by one, the rows before
// the failing one stay, the failing row reports its own error, and the server runs
// nothing after it (it abandons the rest of a query at its first error).  Only the
// rerun's outcome is reported.  A query that was cancelled (by the application or its
// time limit) or lost with its connection is not run again: none of its rows stayed,
// and its first row is reported as the failing one.
//
// Inside a block (the driver's, or one the application opened with BEGIN in
// autocommit mode) the rows join it as they would one by one.  paramRowsRun counts
// the rows run, the failing one included; the row count adds up the rows each one
// changed.
int RunJoinedRows(PgStmtRec *stmt, int32_t rows) {
    PgConnRec *conn = stmt->conn;
    PgSession *s = stmt->session;
    const bool ownTransactions = conn->autocommit && !(conn->txnFlags & kPgTxnBlockOpen) &&
                                 !(s->flags & kPgInBlock);
    static constexpr char kJoin[] = "\n;\n";
    static constexpr char kJoinCommitting[] = "\n;COMMIT;\n";
    std::string joined;
    int32_t r = 0;
    while (r < rows) {
        const int32_t first = r;
        int buildRc = kErrNone;
        r = BuildJoined(stmt, first, rows, kJoin, joined, &buildRc);
        if (!joined.empty()) {
            int rc = SendJoined(stmt, joined);
            int32_t perRow = 1;  // commands completed per row
            if (rc != kErrNone && ownTransactions) {
                if (!RerunnableFailure(stmt)) {
                    // Cancelled, out of time or cut off: the server took the whole
                    // query back, so no row of it stays; its first row is the one
                    // that failed.
                    stmt->paramRowsRun = first + 1;
                    return rc;
                }
                // The same rows built again: no row among them can fail to build.
                PgErrListClear(&conn->errors);
                int rerunBuildRc = kErrNone;
                BuildJoined(stmt, first, r, kJoinCommitting, joined, &rerunBuildRc);
                rc = SendJoined(stmt, joined);
                perRow = 2;
            }
            stmt->rowCount += static_cast<int32_t>(s->dmlRows);
            if (rc != kErrNone) {
                // The rows before the failing one are the whole rows completed.
                stmt->paramRowsRun = first + s->commandsDone / perRow + 1;
                return rc;
            }
            stmt->paramRowsRun = r;
            if (PgTakeResultDescs(stmt) != kErrNone) return kErrGeneral;
        }
        if (buildRc != kErrNone) {
            if (joined.empty()) {
                s_free(stmt->sqlText);
                stmt->sqlText = nullptr;
            }
            stmt->paramRowsRun = r + 1;
            return buildRc;
        }
    }
    return kErrNone;
}

}  // namespace

int DRV_SetParams(BeHandle h, RowBuffer *params) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) {
        PgRowBufferRecordFree(params);
        return kErrArgumentValue;
    }
    PgRowBufferRecordFree(stmt->params);
    stmt->params = params;
    return kErrNone;
}

int DRV_SetParamDescs(BeHandle h, uint16_t count, const ParamTypeDesc *descs) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) return kErrArgumentValue;
    s_free(stmt->paramTypes);
    stmt->paramTypes = nullptr;
    stmt->paramTypeCount = 0;
    if (count > 0 && descs != nullptr) {
        stmt->paramTypes = static_cast<ParamTypeDesc *>(s_alloc(count, sizeof(ParamTypeDesc)));
        memcpy(stmt->paramTypes, descs, sizeof(ParamTypeDesc) * count);
        stmt->paramTypeCount = count;
    }
    return kErrNone;
}

int PgSubstituteParams(PgStmtRec *stmt, int32_t row) {
    s_free(stmt->sqlText);
    stmt->sqlText = nullptr;
    std::string out;
    const int rc = AppendSubstituted(stmt, row, out);
    if (rc != kErrNone) return rc;
    stmt->sqlText = s_strndup(out.data(), out.size());
    return kErrNone;
}

int PgRunParamRow(PgStmtRec *stmt, int32_t row) {
    int rc = PgSubstituteParams(stmt, row);
    if (rc != kErrNone) return rc;
    return RunBuiltText(stmt);
}

int PgRunCallWithOutput(PgStmtRec *stmt, int32_t row) {
    const int q = stmt->request.selectCount + stmt->request.ioCount;
    PgRowBufferRecordFree(stmt->outputRow);
    int rc = PgSubstituteParams(stmt, row);
    if (rc == kErrNone) rc = SendText(stmt);
    if (rc != kErrNone) return rc;
    PgSession *s = stmt->session;
    if (PgTakeResultDescs(stmt) != kErrNone) return kErrGeneral;
    stmt->rowCount += s->rowCount;
    if (stmt->resultCount == 0 || q == 0) return kErrNone;  // rows, if any, are fetched

    // The call's first row holds the output values; the rest of the result is dropped.
    // The row is released on every way out but the one that keeps it (reading it may
    // throw std::bad_alloc).
    struct Holder {
        RowBuffer *rows = nullptr;
        ~Holder() { PgRowBufferRecordFree(rows); }
    } out;
    out.rows = static_cast<RowBuffer *>(s_alloc(1, sizeof(RowBuffer)));
    rc = RowBufferFromColumnDescs(stmt->results, stmt->resultCount, 1, out.rows);
    int r = rc == kErrNone ? pg_read_row(s, out.rows, 0) : kPgRowNone;
    if (rc == kErrNone && r == kPgRowFailed) rc = kErrSyntax;
    // A value that could not be stored stays in its cell as an error of that value.
    if (rc == kErrNone && (r == kPgRowRead || r == kPgRowValueError))
        std::swap(stmt->outputRow, out.rows);
    if (pg_drain_rows(s) != 0 && rc == kErrNone) rc = kErrSyntax;
    return rc;
}

namespace {

int Execute(PgStmtRec *stmt) {
    if (!(stmt->flags & kPgStmtPrepared)) {
        LOG_AT(kLogWarning, "execute without prior prepare");
        return kErrSequence;
    }
    PgConnRec *conn = stmt->conn;
    if (conn->txnFlags & kPgTxnResultPending) {
        if (!PgPendingResultOf(conn, stmt)) return kErrConnectionBusy;
        PgDiscardPendingResult(conn);
    }
    const Request &req = stmt->request;
    int32_t rows = 1;
    if (stmt->paramCount > 0 && stmt->params != nullptr && stmt->params->row_count > 0)
        rows = stmt->params->row_count;
    stmt->flags &= static_cast<uint16_t>(~(kPgStmtNoMoreRows | kPgStmtRowsOnWire | kPgStmtResult));
    stmt->paramRowIndex = 0;
    stmt->paramRowsRun = 0;
    stmt->rowCount = 0;
    stmt->rowsFetched = 0;
    // A statement must never run outside the block that manual-commit mode promises.
    int rc = PgTransact(conn, kPgTxnEnsureBlock);
    if (rc != kErrNone) return rc;

    if ((req.flags & kRequestCall) && (req.flags & kRequestMarkers)) {
        for (int32_t r = 0; r < rows; ++r) {
            stmt->paramRowsRun = r + 1;
            rc = PgRunCallWithOutput(stmt, r);
            if (rc != kErrNone) return rc;
            conn->transactionUsed = 1;
            stmt->flags |= kPgStmtResult;
        }
    } else if (!(req.flags & kRequestMarkers)) {
        rc = stmt->sqlText == nullptr ? PgRunParamRow(stmt, 0) : RunBuiltText(stmt);
        if (rc != kErrNone) return rc;
    } else if (stmt->params == nullptr) {
        LOG_AT(kLogWarning, "execute without prior parameters set");
        return kErrParamCount;
    } else if (req.kind == kRequestSelect) {
        stmt->paramRowsRun = 1;
        rc = PgRunParamRow(stmt, 0);
        if (rc != kErrNone) return rc;
        stmt->paramRowIndex = 1;
    } else if (rows > 1 && JoinableRows(stmt)) {
        rc = RunJoinedRows(stmt, rows);
        if (rc != kErrNone) return rc;
    } else {
        // Rows already run stay run, and their counts stay in the row count.
        for (int32_t r = 0; r < rows; ++r) {
            stmt->paramRowsRun = r + 1;
            rc = PgRunParamRow(stmt, r);
            if (rc != kErrNone) return rc;
        }
    }
    PgStmtResultOpened(stmt);
    return kErrNone;
}

}  // namespace

int DRV_Execute(BeHandle h) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) return kErrArgumentValue;
    PgStmtCall call(stmt);
    return call.Finish(Execute(stmt));
}

void PgStmtResultOpened(PgStmtRec *stmt) {
    PgConnRec *conn = stmt->conn;
    // Rows still on the session keep it busy, whatever their shape: a result of no
    // columns ("SELECT FROM t") has rows too, and they must be read off before the
    // session takes another query.  A result that already ended leaves the connection
    // free for other statements.
    if (pg_row_pending(stmt->session)) {
        stmt->flags |= kPgStmtRowsOnWire;
        PgMarkPendingResult(conn, stmt);
    } else if (stmt->resultCount > 0) {
        stmt->flags |= kPgStmtRowsOnWire | kPgStmtNoMoreRows;
    }
    conn->transactionUsed = 1;
    stmt->flags |= kPgStmtResult;
}

int DRV_ExecDirect(BeHandle h, const char *sql, RowBuffer *params, uint16_t count,
                   const ParamTypeDesc *descs) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) {
        PgRowBufferRecordFree(params);
        return kErrArgumentValue;
    }
    PgStmtCall call(stmt);  // one time limit for the prepare and the execution
    int rc = kErrNone;
    if (params != nullptr) DRV_SetParams(h, params);
    if (sql != nullptr) rc = DRV_Prepare(h, sql);
    if (rc == kErrNone && count > 0) rc = DRV_SetParamDescs(h, count, descs);
    if (rc == kErrNone) rc = DRV_Execute(h);
    return call.Finish(rc);
}
