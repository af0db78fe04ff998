// Fetching rows, moving between results and static results (see pg_stmt.h).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "drv_pgr95/pg_messages.h"
#include "drv_pgr95/pg_param_sets.h"
#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_stmt_info.h"
#include "drv_pgr95/pg_text_results.h"
#include "drv_pgr95/pg_txn.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

namespace {

// No row of the statement's current result is left on the session.  The connection
// stays busy while a further result of the same query waits there (DRV_MoreResults
// reads it).
void EndOfResult(PgStmtRec *stmt) {
    stmt->flags |= kPgStmtNoMoreRows;
    // A statement that changes rows and returns them (... RETURNING) has its command's
    // count after its rows: it is known now.
    if (stmt->request.kind == kRequestDml && stmt->resultCount > 0 && !PgParamSetsKept(stmt) &&
        !PgTextResultsKept(stmt))
        stmt->rowCount = static_cast<int32_t>(stmt->session->dmlRows);
    if (!pg_result_waiting(stmt->session) && PgPendingResultOf(stmt->conn, stmt))
        PgEndPendingResult(stmt->conn);
}

// The answer failed part-way through the current result: what is left of it is read
// off, and the result ends (never a short result that looks whole).  The rows kept
// before the failure are dropped, unless they were read for the statement by another
// call (`keepRows`): the fetch after them reports the failure (keptFailure).
void ResultFailed(PgStmtRec *stmt, bool keepRows = false) {
    PgSession *s = stmt->session;
    if (!pg_session_connected(s)) stmt->flags |= kPgStmtResultCut;
    pg_discard_result(s);
    if (!keepRows) stmt->kept.Clear();
    EndOfResult(stmt);
}

// Reads rows of the statement's current result into its kept rows while fewer than
// `upTo` are kept and the result has rows on the session.  0, or kErrSyntax when the
// answer failed (ResultFailed, keeping the rows when `keepRows`).
int KeepRows(PgStmtRec *stmt, uint64_t upTo, bool keepRows) {
    PgSession *s = stmt->session;
    while (!(stmt->flags & kPgStmtNoMoreRows) && stmt->kept.Left() < upTo) {
        const int r = stmt->kept.Keep(s);
        if (r == kPgRowFailed) {
            ResultFailed(stmt, keepRows);
            return kErrSyntax;
        }
        // The read-ahead passed the end of the result (a row waiting now is the next
        // result's), or no row was left.
        if (r == kPgRowNone || (s->flags & kPgCommandDone)) EndOfResult(stmt);
    }
    return kErrNone;
}

// The failure met while another call read the rest of the result (keptFailure), once
// the rows read before it are handed out: kErrSyntax with its messages on the
// statement, or 0 when there was none.
int KeptFailure(PgStmtRec *stmt) {
    if (PgErrListCount(&stmt->keptFailure) == 0) return kErrNone;
    PgErrListMove(&stmt->errors, &stmt->keptFailure);
    return kErrSyntax;
}

// Reads rows `from` to n - 1 of a block into `rows` (the rows before are there
// already).  0; kErrSyntax when the session failed part-way (the server's text is in
// the connection's list).  A value that could not be stored does not fail the block:
// its cell holds kIndValueError, and reading it fails for its own row.
int ReadBlock(PgStmtRec *stmt, uint32_t from, uint16_t n, RowBuffer *rows) {
    PgSession *s = stmt->session;
    uint32_t read = from;
    while (read < n) {
        int r = pg_read_row(s, rows, read);
        if (r == kPgRowNone) {
            EndOfResult(stmt);
            break;
        }
        if (r == kPgRowFailed) {
            ResultFailed(stmt);
            RowBufferClear(rows);
            return kErrSyntax;
        }
        ++read;
        if (s->flags & kPgCommandDone) {
            // The read-ahead passed the end of this result; a row waiting now is the
            // next result's.
            EndOfResult(stmt);
            break;
        }
    }
    if (read == n && !pg_row_pending(s)) EndOfResult(stmt);
    rows->row_count = static_cast<int32_t>(read);
    stmt->rowsFetched += read - from;
    return kErrNone;
}

// How a static result column of each SQL type is stored and described.
struct StaticShape {
    int16_t sqlType;
    StorageType storageType;
    int32_t storageSize;
    int32_t columnSize;
    int32_t displaySize;
};
constexpr StaticShape kStaticShapes[] = {
    {-9, kStoreWCharNul, 256, 255, 255},  // SQL_WVARCHAR
    {4, kStoreInt32, 4, 10, 11},          // SQL_INTEGER
    {5, kStoreInt16, 2, 5, 6},            // SQL_SMALLINT
    {12, kStoreCharNul, 256, 255, 255},   // SQL_VARCHAR
};

}  // namespace

namespace {

int Fetch(PgStmtRec *stmt, uint16_t n, RowBuffer *rows) {
    if (stmt->mode == kPgStmtModeStatic) return stmt->rowCallback(stmt, n, rows);
    if (stmt->resultKind == 2) return PgTypeInfoFetch(stmt, n, rows);
    if (!(stmt->flags & kPgStmtResult)) return kErrSequence;
    if (n == 0 && stmt->outputRow != nullptr) {
        RowBufferClear(rows);
        *rows = *stmt->outputRow;
        s_free(stmt->outputRow);
        stmt->outputRow = nullptr;
        stmt->flags |= kPgStmtNoMoreRows;
        return kErrNone;
    }
    if (stmt->maxRows > 0) {
        uint32_t left = stmt->rowsFetched >= static_cast<uint32_t>(stmt->maxRows)
                            ? 0
                            : static_cast<uint32_t>(stmt->maxRows) - stmt->rowsFetched;
        if (left < n) n = static_cast<uint16_t>(left);
    }
    // The rows read ahead come first, then those still on the session.
    const bool onSession = n > stmt->kept.Left() && !(stmt->flags & kPgStmtNoMoreRows);
    if (n > stmt->kept.Left() &&
        ((stmt->flags & kPgStmtResultCut) || (onSession && !pg_session_connected(stmt->session)))) {
        // The link went before the result ended (in this statement's read or in
        // another call on the connection): what is left of it will never come, and
        // every fetch after the one that failed says so, never that the result ended.
        RowBufferClear(rows);
        stmt->kept.Clear();
        stmt->flags |= kPgStmtResultCut;
        PgPostErrorText(&stmt->errors,
                        "Communication link failure: the connection was lost before "
                        "the result was read whole",
                        kErrCommLink);
        return kErrCommLink;
    }
    if (n == 0 || (stmt->kept.Left() == 0 && (stmt->flags & kPgStmtNoMoreRows))) {
        RowBufferClear(rows);
        return n == 0 ? kErrNone : KeptFailure(stmt);
    }
    // The buffer of the block before is taken again when the result's shape fits it.
    int rc = RowBufferReshape(rows, stmt->results, stmt->resultCount, n);
    uint32_t given = 0;
    if (rc == kErrNone) rc = stmt->kept.Give(stmt->session, n, rows, 0, &given);
    if (rc != kErrNone) {
        RowBufferClear(rows);
        return rc;
    }
    rows->row_count = static_cast<int32_t>(given);
    stmt->rowsFetched += given;
    if (onSession) rc = ReadBlock(stmt, given, n, rows);
    if (rc == kErrNone && stmt->rowCallback != nullptr) return stmt->rowCallback(stmt, n, rows);
    return rc;
}

// The result where the answer stopped is read on as the statement's current result,
// moved to by DRV_MoreResults: its description, its first block, and the connection
// freed when nothing of the answer is left.
int MoveToResult(PgStmtRec *stmt) {
    int rc = PgTakeResult(stmt);
    if (rc == kErrNone) rc = PgReadFirstBlock(stmt);
    if (!pg_result_waiting(stmt->session) && PgPendingResultOf(stmt->conn, stmt))
        PgEndPendingResult(stmt->conn);
    return rc;
}

int MoreResults(PgStmtRec *stmt) {
    if (stmt->resultKind != 0) return kErrNoMoreResults;
    PgConnRec *conn = stmt->conn;
    const bool pending = (conn->txnFlags & kPgTxnResultPending) != 0;
    if (!(stmt->flags & kPgStmtResult)) return pending ? kErrConnectionBusy : kErrNoMoreResults;
    // The next parameter set's result: every set ran at the execution and its rows
    // were kept (the session is not needed for them).
    if (PgParamSetsKept(stmt)) {
        const int rc = PgParamSetNext(stmt);
        if (rc != kErrNone) EndOfResult(stmt);
        return rc;
    }
    // The next result of a text of several statements, read at the execution.
    if (PgTextResultsKept(stmt)) {
        const int rc = PgTextResultNext(stmt);
        if (rc != kErrNone) EndOfResult(stmt);
        return rc;
    }
    // Another statement's result on the session: this statement's answer was read to
    // its end before that one ran, and holds no further result.
    if (pending && !PgPendingResultOf(conn, stmt)) {
        EndOfResult(stmt);
        return kErrNoMoreResults;
    }
    PgSession *s = stmt->session;
    stmt->kept.Clear();
    stmt->flags &= static_cast<uint16_t>(~kPgStmtNoMoreRows);
    // The next result of a multi-statement query: the rest of this one goes first.
    // Reading it off is the driver's own work, as closing the cursor is: it ends at the
    // query timeout, or without one when the server sends nothing for the connection
    // timeout, which gives the session up.  The next result is the statement's running, and waits as its fetches do.
    int drained;
    {
        PgRequestLimit limit(s);
        PgReadOff readOff(s);
        drained = pg_drain_result(s);
    }
    if (drained != 0) {
        PgForgetPendingResult(conn);
        return pg_session_connected(s) ? kErrSyntax : kErrCommLink;
    }
    // The next statement failed while this result's rows were read ahead: its error
    // is the outcome of the result moved to.
    if (pg_report_deferred_error(s)) {
        EndOfResult(stmt);
        return kErrSyntax;
    }
    ColumnDescsFree(stmt->results, stmt->resultCount);
    stmt->results = nullptr;
    stmt->resultCount = 0;
    stmt->columnsDescribed = 0;
    int w = pg_wait_row(s);
    s->flags &= ~kPgCommandDone;  // the rows waiting now are this result's
    if (w == 1) {
        PgForgetPendingResult(conn);
        return pg_session_connected(s) ? kErrSyntax : kErrCommLink;
    }
    stmt->rowsFetched = 0;
    stmt->rowCount = s->rowCount;
    if (w == 2) {  // ready: statements after the last result that returned no rows
        EndOfResult(stmt);
        return kErrNoMoreResults;
    }
    return MoveToResult(stmt);
}

}  // namespace

bool PgStmtMoreResultsWait(const PgStmtRec *stmt) {
    if (stmt == nullptr || stmt->conn == nullptr || !(stmt->flags & kPgStmtResult)) return false;
    if (PgParamSetsLeft(stmt) || PgTextResultsLeft(stmt)) return true;
    return (stmt->flags & kPgStmtNoMoreRows) && PgPendingResultOf(stmt->conn, stmt) &&
           pg_result_waiting(stmt->session);
}

int PgTakeResult(PgStmtRec *stmt) {
    if (PgTakeResultDescs(stmt) != kErrNone) return kErrGeneral;
    PgSession *s = stmt->session;
    if (s->state != PgSessionState::kResultEnded) return kErrNone;
    // A result without rows is over at once: the session reads on to the next
    // result, or to the end of the answer.  An error of a later statement met on the
    // way is kept for the result it belongs to (pg_report_deferred_error).
    stmt->flags |= kPgStmtNoMoreRows;
    pg_pass_result_end(s);
    s->flags |= kPgCommandDone | kPgReadingRows;
    const int w = pg_wait_row(s);
    s->flags &= ~kPgReadingRows;
    return w == 1 ? kErrSyntax : kErrNone;
}

int PgReadFirstBlock(PgStmtRec *stmt) {
    uint32_t block = static_cast<uint32_t>(stmt->conn->fetchRows > 0 ? stmt->conn->fetchRows
                                                                     : kPgDefaultFetchRows);
    if (stmt->maxRows > 0) block = std::min(block, static_cast<uint32_t>(stmt->maxRows));
    return KeepRows(stmt, block, false);
}

namespace {

// How many more rows of the current result are handed out: past the row limit rows
// are read off and dropped.
uint64_t RowsLeftToKeep(const PgStmtRec *stmt) {
    if (stmt->maxRows <= 0) return UINT64_MAX;
    const uint32_t limit = static_cast<uint32_t>(stmt->maxRows);
    return stmt->rowsFetched >= limit ? 0 : limit - stmt->rowsFetched;
}

// A text whose answer failed (or could not be kept): the rest of it is read off, so
// that the session is ready, and nothing of the text is handed out.  Returns `rc`.
//
// Rows the driver could not keep (`rowsLost`: no memory, no temporary file) are no
// failure of the server's: it ran the whole text whatever became of its rows.  When
// the rest of the answer came without an error and every statement completed, the
// text's statements ran (and, outside a transaction block, committed), and the failure
// says so, that an application can tell it from a text that did not run.
//
// A COMMIT of the text that the server completed as ROLLBACK is said whatever else
// failed (25S03, first: PgCommitRolledBack), unless the caller said it already
// (kErrTxnRolledBack).
int TextFailed(PgStmtRec *stmt, int rc, bool rowsLost = false) {
    PgSession *s = stmt->session;
    const bool answered = pg_drain_rows(s) == 0 && s->state == PgSessionState::kReady;
    std::string lost;
    if (rowsLost && answered && s->commandsDone >= s->statementsSent && !(s->flags & kPgErrorSeen) &&
        s->deferredError == nullptr)
        lost = PgBlockOpen(stmt->conn) ? "The text's statements ran in the open transaction: only their rows "
                                         "could not be kept"
                                       : "The text's statements ran and what they changed is committed: only "
                                         "their rows could not be kept";
    if (rc == kErrTxnRolledBack || !PgCommitRolledBack(s, &stmt->errors, lost.empty() ? "" : ". " + lost)) {
        if (!lost.empty()) PgPostErrorText(&stmt->errors, lost.c_str(), kErrGeneral);
    }
    PgTextResultsFree(stmt);
    stmt->kept.Clear();
    stmt->flags |= kPgStmtNoMoreRows;
    return rc;
}

// "N row(s)".
std::string Rows(int64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

// What the server did after the text's COMMIT that it completed as ROLLBACK, when the
// text's answer came whole without an error: it went on with the statements after it,
// outside the block it ended, and what they changed stands as they and the server left
// it: committed with the query's own transaction or by a later COMMIT of the text,
// prepared by its PREPARE TRANSACTION, rolled back by its ROLLBACK, or in a block they
// opened.  Their results are not handed out: the text failed.  "" when no statement came
// after it.
std::string RanAfterRolledBackCommit(const PgStmtRec *stmt) {
    const PgSession *s = stmt->session;
    int32_t after = -1;
    for (int32_t i = 0; i < s->completionCount; ++i)
        if (s->completions[i].kind & PgCompletion::kCommitRolledBack) after = i;
    if (after < 0 || after + 1 >= s->completionCount) return "";
    const int32_t statements = s->completionCount - after - 1;
    // Rows by what became of them; `pending` since the last statement that ended work.
    int64_t rows = 0, pending = 0, committed = 0, prepared = 0, rolledBack = 0;
    bool results = false, partly = false;
    for (int32_t i = after + 1; i < s->completionCount; ++i) {
        const PgCompletion &c = s->completions[i];
        rows += c.rows;
        pending += c.rows;
        results = results || (c.kind & PgCompletion::kRows);
        // A rollback that keeps a block (to a savepoint) takes back a part no tag tells.
        if (c.kind & PgCompletion::kRolledBackKept) partly = true;
        int64_t *to = (c.kind & PgCompletion::kCommitted)    ? &committed
                      : (c.kind & PgCompletion::kPrepared)   ? &prepared
                      : (c.kind & PgCompletion::kRolledBack) ? &rolledBack
                                                             : nullptr;
        if (to == nullptr) continue;
        *to += pending;
        pending = 0;
    }
    // The rest stands in the block open now, or was committed with the query.
    const bool open = PgBlockOpen(stmt->conn);
    const int64_t openRows = open ? pending : 0;
    if (!open) committed += pending;
    const struct {
        int64_t n;
        const char *all;   // what became of all of them
        const char *one;   // of one of them
        const char *some;  // of more
    } kFates[] = {
        {committed, "what they changed is committed", "is committed", "are committed"},
        {prepared, "what they changed is prepared (PREPARE TRANSACTION)", "is prepared (PREPARE TRANSACTION)",
         "are prepared (PREPARE TRANSACTION)"},
        {rolledBack, "what they changed was rolled back by the text's ROLLBACK", "was rolled back by the text's ROLLBACK",
         "were rolled back by the text's ROLLBACK"},
        {openRows, "what they changed is in the transaction open now", "is in the transaction open now",
         "are in the transaction open now"},
    };
    std::string fate;
    int fates = 0;
    for (const auto &f : kFates) {
        if (f.n == 0) continue;
        fate = fates == 0 ? f.all : "";
        ++fates;
    }
    if (partly) {
        fate = "what they changed stands as the text's ROLLBACK (TO SAVEPOINT, AND CHAIN) left it";
    } else if (fates == 0) {
        fate = open ? kFates[3].all : kFates[0].all;  // where it would stand
    } else if (fates > 1) {
        for (const auto &f : kFates) {
            if (f.n == 0) continue;
            fate += (fate.empty() ? "" : ", ") + std::to_string(f.n) + (fate.empty() ? " of them " : " ") +
                    (f.n == 1 ? f.one : f.some);
        }
    }
    std::string text = "; after the COMMIT the text ran " + std::to_string(statements) + " more statement" +
                       (statements == 1 ? "" : "s") + ", which changed " + Rows(rows) + ": " + fate;
    if (results) text += "; their results are not handed out";
    return text;
}

int ReadWholeText(PgStmtRec *stmt) {
    PgSession *s = stmt->session;
    for (;;) {
        // The rest of the current result.
        if (KeepRows(stmt, RowsLeftToKeep(stmt), false) != kErrNone) return TextFailed(stmt, kErrSyntax, true);
        if (!(stmt->flags & kPgStmtNoMoreRows)) {
            if (pg_drain_result(s) != 0) return TextFailed(stmt, kErrSyntax);
            EndOfResult(stmt);
        }
        if (!PgTextResultKeep(stmt)) return TextFailed(stmt, kErrSyntax);
        // A later statement failed while this result's rows were read ahead.
        if (pg_report_deferred_error(s)) return TextFailed(stmt, kErrSyntax);
        const int w = pg_wait_row(s);
        s->flags &= ~kPgCommandDone;  // the rows waiting now are the next result's
        if (w == 1) return TextFailed(stmt, kErrSyntax);
        if (w == 2) break;
        stmt->flags &= static_cast<uint16_t>(~kPgStmtNoMoreRows);
        stmt->rowsFetched = 0;
        if (PgTakeResult(stmt) != kErrNone) return TextFailed(stmt, kErrSyntax);
    }
    // A COMMIT of the text that the server turned into a rollback fails it as an error
    // would: what the text did before it was taken back.  What ran after it is said too.
    if (PgCommitRolledBack(s, &stmt->errors, RanAfterRolledBackCommit(stmt)))
        return TextFailed(stmt, kErrTxnRolledBack);
    PgTextResultsOrder(stmt);
    return kErrNone;
}

}  // namespace

int PgStmtReadTextResults(PgStmtRec *stmt) {
    try {
        return ReadWholeText(stmt);
    } catch (const std::bad_alloc &) {
        // A result that cannot be kept fails the execution: the application never
        // takes a text for done whose results it could not all have.
        return TextFailed(stmt, kErrMemory, true);
    }
}

int PgStmtReadWholeText(PgStmtRec *stmt) {
    const int rc = PgStmtReadTextResults(stmt);
    if (rc == kErrNone) PgTextResultsStart(stmt);
    return rc;
}

void PgStmtKeepRestOfResult(PgStmtRec *stmt) {
    PgSession *s = stmt->session;
    // What the session reports on the way is this statement's, not the call's.
    struct OwnerBack {
        PgSession *s;
        PgErrorList *owner;
        ~OwnerBack() { pg_session_set_owner(s, owner); }
    } back{s, s->owner};
    PgErrListClear(&stmt->keptFailure);
    pg_session_set_owner(s, &stmt->keptFailure);
    PgReadOff readOff(s);
    // Rows past the row limit are never handed out: they are read off and dropped.
    uint64_t upTo = UINT64_MAX;
    if (stmt->maxRows > 0)
        upTo = stmt->rowsFetched >= static_cast<uint32_t>(stmt->maxRows)
                   ? 0
                   : static_cast<uint32_t>(stmt->maxRows) - stmt->rowsFetched;
    if (KeepRows(stmt, upTo, true) != kErrNone) return;
    if (!(stmt->flags & kPgStmtNoMoreRows)) {
        if (pg_drain_result(s) != 0) {
            ResultFailed(stmt, true);
            return;
        }
        EndOfResult(stmt);
    }
    PgErrListClear(&stmt->keptFailure);  // nothing failed: no message is the result's
    if (!PgPendingResultOf(stmt->conn, stmt)) stmt->flags &= static_cast<uint16_t>(~kPgStmtRowsOnWire);
}

int DRV_Fetch(BeHandle h, uint16_t n, RowBuffer *rows) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr || rows == nullptr) return kErrArgumentValue;
    PgStmtCall call(stmt);
    return call.Finish(Fetch(stmt, n, rows));
}

int DRV_MoreResults(BeHandle h) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) return kErrArgumentValue;
    PgStmtCall call(stmt);
    return call.Finish(MoreResults(stmt));
}

int PgStaticResultInit(PgStmtRec *stmt, const PgStaticColumn *columns, PgRowCallback callback) {
    PgConnRec *conn = stmt->conn;
    if (PgSessionBusy(conn, stmt)) return kErrConnectionBusy;
    if (PgPendingResultOf(conn, stmt)) PgDiscardPendingResult(conn);
    stmt->flags &= static_cast<uint16_t>(~(kPgStmtNoMoreRows | kPgStmtRowsOnWire));
    PgStmtReset(stmt);
    stmt->mode = kPgStmtModeStatic;
    stmt->rowCallback = callback;
    stmt->staticSelector = 0;
    stmt->flags |= kPgStmtPrepared | kPgStmtResult;
    uint16_t n = 0;
    while (columns[n].name != nullptr) ++n;
    ColumnDesc *d = ColumnDescsAlloc(n);
    if (d == nullptr) return kErrMemory;
    stmt->results = d;
    stmt->resultCount = n;
    stmt->columnsDescribed = 1;
    stmt->flags |= kPgStmtRowsOnWire;
    for (uint16_t i = 0; i < n; ++i) {
        snprintf(d[i].name, sizeof d[i].name, "%.40s", columns[i].name);
        d[i].native_type = static_cast<uint32_t>(-9999);
        d[i].sql_type = columns[i].sqlType;
        d[i].nullable_updatable = 2;
        d[i].storage_type = kStoreCharNul;
        for (const StaticShape &shape : kStaticShapes) {
            if (shape.sqlType != columns[i].sqlType) continue;
            d[i].storage_type = shape.storageType;
            d[i].storage_size = shape.storageSize;
            d[i].column_size = shape.columnSize;
            d[i].display_size = shape.displaySize;
        }
    }
    return kErrNone;
}
