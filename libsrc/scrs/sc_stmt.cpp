// The cursor layer's statement wrappers: prepare, parameters, execute, fetch, close,
// more results, the scroll fetches and the positioned operation.  A forward-only
// read-only statement passes straight through to the back-end: rows go from the
// socket to the caller block by block and nothing is kept.  Scrollable cursors keep
// what re-preparation needs and are served from the static result set.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/rowset.h"
#include "scrs/ks.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "scrs/sc_row_digest.h"
#include "scrs/sc_row_run.h"
#include "scrs/sc_seen.h"
#include "scrs/ss.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

namespace {

const BackendOps *Base() { return ScsBase(); }


// Failure of the layer's own work: the auxiliary statements' messages go to the
// statement's list before the code is returned.
int Collected(SCS *scs, int rc) {
    scs_p_CollectMessages(scs);
    return rc;
}

// Re-sends the kept parameter rows (a fresh copy: the back-end keeps what it is
// given) and descriptions after a new prepare.
int ResendParams(SCS *scs) {
    if ((scs->flags & SCS_PARAMS_KEPT) && scs->paramRows != nullptr) {
        RowBuffer *copy = nullptr;
        int rc = RowBufferClone(&copy, scs->paramRows);
        if (rc != kErrNone) return rc;
        rc = Base()->DRV_SetParams(scs->backendStmt, copy);
        if (rc != kErrNone) return rc;
    }
    if (scs->needParamDescs && scs->paramDescCount > 0)
        return Base()->DRV_SetParamDescs(scs->backendStmt, scs->paramDescCount, scs->paramDescs);
    return kErrNone;
}

// Reads the whole result into the static set and, unless the result must stay open
// (an escaped call, lock concurrency) or further results of a batch wait behind it
// (SQLMoreResults moves on to them: closing would drop them), closes it on the
// back-end.  A fill that fails closes the result in every case: the rows it left
// unread would keep the connection busy for every other statement.
int FillStatic(SCS *scs) {
    int rc = SS_GetRsltSet(scs->staticSet, scs->iface, scs->backendStmt, &scs->rowCount);
    if (rc != kErrNone) {
        scs_p_PostCacheFailure(scs, &scs->staticSet->cache);
        Base()->DRV_CloseCursor(scs->backendStmt);
        return rc;
    }
    const auto *rec = static_cast<const PgStmtRec *>(scs->stmt);
    if (scs->analysisKind != kAnalysisEscape && scs->concurrency != kConcurLock &&
        !PgStmtMoreResultsWait(rec)) {
        rc = Base()->DRV_CloseCursor(scs->backendStmt);
        if (rc != kErrNone) return rc;
    }
    scs->flags |= SCS_STATIC_FILLED;
    return kErrNone;
}

// Reads the result that just became current (at its execution or at SQLMoreResults)
// whole into the static set where the cursor serves it from there (with MASE, and on a
// static read-only cursor): a result with columns, and with `anyResult` any result (a
// SELECT's without columns; with MASE every result of an execution, which so leaves
// the connection free).  A scrollable cursor's result with columns read so counts its
// rows (SCS_ROWS_COUNTED), from the moment it is current, fetched or not.
int TakeWhole(SCS *scs, bool anyResult) {
    const bool columns = static_cast<const PgStmtRec *>(scs->stmt)->resultCount > 0;
    const bool fromSet = scs->cacheAllResults ||
                         (scs->cursorType == kCursorStatic && scs->concurrency == kConcurReadOnly);
    if (!fromSet || !(columns || anyResult)) return kErrNone;
    if (!(scs->flags & SCS_STATIC_FILLED)) {
        const int rc = FillStatic(scs);
        if (rc != kErrNone) return rc;
    }
    if (columns && scs->cursorType != kCursorForwardOnly) scs->flags |= SCS_ROWS_COUNTED;
    return kErrNone;
}

// The word at *p (letters only), lower-cased into `out`; *p moves past it and the
// blanks after it.
void NextWord(const char **p, char *out, size_t size) {
    size_t n = 0;
    while (std::isalpha(static_cast<unsigned char>(**p))) {
        if (n + 1 < size) out[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(**p)));
        ++*p;
    }
    out[n] = '\0';
    while (std::isspace(static_cast<unsigned char>(**p))) ++*p;
}

bool IsSelectDistinct(const char *text) {
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p)) || *p == '(') ++p;
    char word[16];
    NextWord(&p, word, sizeof word);
    if (std::strcmp(word, "select") != 0) return false;
    NextWord(&p, word, sizeof word);
    return std::strcmp(word, "distinct") == 0;
}

// Keyset-driven, mixed and dynamic cursors over a SELECT whose keys are known.
bool KeyedCursor(const SCS *scs) {
    return (scs->cursorType == kCursorKeyset || scs->cursorType == kCursorDynamic) &&
           scs->keyset != nullptr && scs->keyset->key_cols != nullptr &&
           scs->keyset->key_cols->count > 0;
}

// A static cursor that may change its rows: its rows carry their keys.
bool UpdatableStatic(const SCS *scs) {
    return scs->cursorType == kCursorStatic && scs->concurrency != kConcurReadOnly &&
           scs_p_CheckUpdatable(scs) == kErrNone && scs->keyset != nullptr &&
           scs->keyset->key_cols != nullptr && scs->keyset->key_cols->count > 0;
}

// What an execute of a keyed cursor starts from: a pure keyset-driven cursor builds
// its keyset; a mixed or dynamic one has no window until its first fetch.
int KeyedOpen(SCS *scs) {
    SS_Clear(scs->staticSet);
    scs->flags &= static_cast<uint16_t>(~SCS_STATIC_FILLED);
    scs->rowsetSelectPrepared = false;
    scs->mixedWindowState = -6;
    RowBufferFree(scs->keyRangeRows);
    scs->keyRangeRows = nullptr;
    RowBufferFree(scs->windowRows);
    scs->windowRows = nullptr;
    ScSeenClear(scs);  // a new result: no row has been read yet
    // Its rows are read with the statement and parameters of this execution.
    KS_RowsStatementRelease(scs);
    SC_ResetPos(scs);
    scs->maxRowsStart = 0;
    if (scs->cursorType == kCursorKeyset && scs->keysetSize == 0) return KS_GetKeySet_KSD(scs);
    KS_Clear(scs->keyset);
    return kErrNone;
}

// An updatable static cursor reads its rows and their keys with one statement, so
// that each row's key is the key of that very row (never a key read at another
// moment): the statement with the key columns after its select list, run on the
// first auxiliary statement and read whole into the static set.  The cursor's own
// statement keeps the application's text, which describes the result.
int StaticWithKeys(SCS *scs) {
    SS_Clear(scs->staticSet);
    scs->flags &= static_cast<uint16_t>(~SCS_STATIC_FILLED);
    KS_Clear(scs->keyset);
    SCR_STMT *a = &scs->keyAnalysis;
    int rc = SCR_AnalyseSQL(a, scs->sqlText, 1, scs->noQualifiers != 0, ScsScanCharset(scs));
    if (rc == kErrNone) rc = KS_OrderByKeysAdd(a, scs);
    if (rc == kErrNone) {
        std::string text = a->rewritten;
        rc = SCR_AnalyseSQL(a, text.c_str(), 1, scs->noQualifiers != 0, ScsScanCharset(scs));
    }
    if (rc == kErrNone) rc = KS_KeysAppend(a, scs->keyset, ScDigestReadText(scs));
    if (rc != kErrNone) return rc;
    // SQL_ATTR_MAX_ROWS: the first rows of the result, no more.
    std::string limited = a->rewritten;
    if (ScMaxRows(scs) > 0) limited += " LIMIT " + std::to_string(ScMaxRows(scs));
    char *text = scs_p_LockingText(limited.c_str(), scs->concurrency, scs->noForUpdate);
    rc = Base()->DRV_Prepare(scs->auxStmt, text);
    s_free(text);
    if (rc == kErrNone && (scs->flags & SCS_PARAMS_KEPT) && scs->paramRows != nullptr) {
        RowBuffer *copy = nullptr;
        rc = RowBufferClone(&copy, scs->paramRows);
        if (rc == kErrNone) rc = Base()->DRV_SetParams(scs->auxStmt, copy);
    }
    if (rc == kErrNone && scs->needParamDescs && scs->paramDescCount > 0)
        rc = Base()->DRV_SetParamDescs(scs->auxStmt, scs->paramDescCount, scs->paramDescs);
    if (rc == kErrNone) rc = Base()->DRV_Execute(scs->auxStmt);
    if (rc == kErrNone) {
        rc = SS_GetRsltSet(scs->staticSet, scs->iface, scs->auxStmt, &scs->rowCount);
        if (rc != kErrNone) scs_p_PostCacheFailure(scs, &scs->staticSet->cache);
    }
    Base()->DRV_CloseCursor(scs->auxStmt);
    if (rc == kErrNone && scs->rowCount == 0) rc = ScTablesCheck(scs);
    if (rc != kErrNone) return rc;
    KSD *ksd = scs->keyset;
    ksd->row_status = static_cast<int16_t *>(
        RowBufferCalloc(scs->rowCount > 0 ? static_cast<size_t>(scs->rowCount) : 1, sizeof(int16_t)));
    if (ksd->row_status == nullptr) return kErrMemory;
    scs->hiddenKeyColumns = static_cast<uint16_t>(ksd->key_cols->count);
    scs->flags |= SCS_STATIC_FILLED;
    return kErrNone;
}

// Splits the hidden key columns off rows read from an updatable static cursor's set:
// with `keys`, they become its rows (the keys of those rows).
int SplitKeys(SCS *scs, RowBuffer *rows, RowBuffer *keys) {
    const uint16_t k = scs->hiddenKeyColumns;
    if (k == 0 || rows == nullptr || rows->columns_in_use < k) return kErrNone;
    const uint16_t own = static_cast<uint16_t>(rows->columns_in_use - k);
    int rc = kErrNone;
    if (keys != nullptr) {
        RowBuffer *copy = nullptr;
        rc = RowBufferClone(&copy, rows);
        for (uint16_t c = 0; rc == kErrNone && c < own; ++c) rc = RowBufferRemoveColumn(copy, 0);
        if (rc == kErrNone) {
            RowBufferClear(keys);
            *keys = *copy;
            std::free(copy);
        } else {
            RowBufferFree(copy);
        }
    }
    for (uint16_t c = 0; rc == kErrNone && c < k; ++c) rc = RowBufferRemoveColumn(rows, own);
    return rc;
}

}  // namespace

char *scs_p_LockingText(const char *text, int32_t concurrency, uint32_t noForUpdate) {
    const bool lock = concurrency == kConcurLock && noForUpdate == 0 && !IsSelectDistinct(text);
    static const char kForUpdate[] = " FOR UPDATE";
    const size_t n = std::strlen(text);
    auto *out = static_cast<char *>(s_alloc(1, n + sizeof kForUpdate));
    std::memcpy(out, text, n + 1);
    if (lock) std::memcpy(out + n, kForUpdate, sizeof kForUpdate);
    return out;
}

int scs_p_Prepare(BeHandle stmt, const char *sql) {
    PgStmtRec *rec = ScsStmtRec(stmt);
    if (rec == nullptr) return kErrArgumentValue;
    SCS *scs = &rec->cursor;
    scs->opRowCount = -1;
    int rc = Base()->DRV_Prepare(stmt, sql);
    if (rc != kErrNone) return rc;
    rc = scs_p_CursorPrepare(scs, rec, sql);
    if (rc != kErrNone) return Collected(scs, rc);
    if ((rec->request.flags & kRequestMarkers) && scs->cursorType == kCursorKeyset)
        scs->flags |= SCS_PARAMS_KEPT;
    scs->flags |= SCS_OPEN;
    return kErrNone;
}

int scs_p_SetParams(BeHandle stmt, RowBuffer *params) {
    SCS *scs = ScsFind(stmt);
    if (scs == nullptr) return kErrArgumentValue;
    if (scs->cursorType != kCursorForwardOnly && params != nullptr) {
        RowBufferFree(scs->paramRows);
        scs->paramRows = nullptr;
        int rc = RowBufferClone(&scs->paramRows, params);
        if (rc != kErrNone) return rc;
        scs->flags |= SCS_PARAMS_KEPT;
    }
    return Base()->DRV_SetParams(stmt, params);
}

int scs_p_SetParamDescs(BeHandle stmt, uint16_t count, const ParamTypeDesc *descs) {
    SCS *scs = ScsFind(stmt);
    if (scs == nullptr) return kErrArgumentValue;
    s_free(scs->paramDescs);
    scs->paramDescs = nullptr;
    scs->paramDescCount = 0;
    if (count != 0 && descs != nullptr) {
        scs->paramDescs = static_cast<ParamTypeDesc *>(s_alloc(count, sizeof(ParamTypeDesc)));
        std::memcpy(scs->paramDescs, descs, count * sizeof(ParamTypeDesc));
        scs->paramDescCount = count;
    }
    return Base()->DRV_SetParamDescs(stmt, count, descs);
}

int scs_p_Execute(BeHandle stmt) {
    PgStmtRec *rec = ScsStmtRec(stmt);
    if (rec == nullptr) return kErrArgumentValue;
    SCS *scs = &rec->cursor;
    rec->paramRowsRun = 0;  // what fails here before the back-end's execution ran nothing
    if (!(rec->flags & kPgStmtPrepared)) {
        log_warning("execute without prior prepare");
        return kErrSequence;
    }
    scs->opRowCount = -1;
    scs->flags |= SCS_OPEN;
    scs->flags &= static_cast<uint16_t>(~(SCS_LATER_RESULT | SCS_ROWS_COUNTED));
    int rc;
    if (scs->cursorType != kCursorForwardOnly) {
        if (scs->flags & SCS_REPREPARE) {
            scs->flags &= static_cast<uint16_t>(~SCS_REPREPARE);
            if (scs->sqlText != nullptr) {
                if ((rc = Base()->DRV_Prepare(stmt, scs->sqlText)) != kErrNone) return rc;
                if ((rc = ResendParams(scs)) != kErrNone) return rc;
            }
        }
        if (scs->analysisKind == kAnalysisNone) {
            const char *text = rec->request.source ? rec->request.source : rec->request.rewritten;
            rc = scs_p_CursorPrepare(scs, rec, text != nullptr ? text : "");
            if (rc != kErrNone) return Collected(scs, rc);
        }
        const bool select = scs->analysisKind == kAnalysisSelect;
        if (select && (KeyedCursor(scs) || UpdatableStatic(scs))) {
            // Executed again: the tables as they are now.
            if ((scs->flags & SCS_EXECUTED) && (rc = scs_p_CursorReopen(scs, rec)) != kErrNone)
                return Collected(scs, rc);
            scs->flags |= SCS_EXECUTED;
        }
        if (select && KeyedCursor(scs)) {
            // Rows are read by key at each fetch; the statement itself is not run (it
            // would send its whole result only to have it drained).
            rc = KeyedOpen(scs);
            if (rc != kErrNone) return Collected(scs, rc);
            rc = scs_p_DescribeResult(scs);
            return rc != kErrNone ? Collected(scs, rc) : kErrNone;
        }
        if (select && UpdatableStatic(scs)) {
            rc = StaticWithKeys(scs);
            if (rc != kErrNone) return Collected(scs, rc);
            rc = scs_p_DescribeResult(scs);
            return rc != kErrNone ? Collected(scs, rc) : kErrNone;
        }
        if (select && scs->cursorType == kCursorStatic && scs->concurrency == kConcurLock &&
            scs->sqlText != nullptr) {
            char *text = scs_p_LockingText(scs->sqlText, scs->concurrency, scs->noForUpdate);
            rc = Base()->DRV_Prepare(stmt, text);
            s_free(text);
            if (rc != kErrNone) return rc;
            if ((rc = ResendParams(scs)) != kErrNone) return rc;
        }
    }
    rc = Base()->DRV_Execute(stmt);
    if (rc != kErrNone && rc != kErrCompletedWithWarning && rc != kErrOutputParams) return rc;
    const int executed = rc;
    if (scs->cursorType != kCursorForwardOnly && scs->analysisKind == kAnalysisSelect) {
        int drc = scs_p_DescribeResult(scs);
        if (drc != kErrNone) return Collected(scs, drc);
    }
    const int frc = TakeWhole(scs, scs->analysisKind == kAnalysisSelect || scs->cacheAllResults);
    if (frc != kErrNone) return Collected(scs, frc);
    return executed;
}

int scs_p_Fetch(BeHandle stmt, uint16_t n, RowBuffer *rows) {
    PgStmtRec *rec = ScsStmtRec(stmt);
    if (rec == nullptr) return kErrArgumentValue;
    SCS *scs = &rec->cursor;
    int rc;
    // A result read whole at execution (a static cursor's; with MASE every result, also
    // on a cursor the application made forward-only) is served from the static set.
    const bool whole = scs->cursorType == kCursorStatic ||
                       (scs->cacheAllResults && scs->cursorType == kCursorForwardOnly);
    if (whole && n != 0) {
        if (rows == nullptr) return kErrArgumentValue;
        rc = kErrNone;
        if (!(scs->flags & SCS_STATIC_FILLED)) rc = FillStatic(scs);
        if (rc == kErrNone) rc = SS_GetRows(scs->staticSet, -1, n, &rows);
        if (rc == kErrNone) rc = SplitKeys(scs, rows, nullptr);
    } else {
        rc = Base()->DRV_Fetch(stmt, n, rows);
    }
    if (rc != kErrNone) return Collected(scs, rc);
    if (rec->maxLength > 0)
        return RowBufferTruncateStrings(rows, static_cast<uint32_t>(rec->maxLength));
    return kErrNone;
}

int scs_p_CloseCursor(BeHandle stmt) {
    SCS *scs = ScsFind(stmt);
    if (scs == nullptr) return kErrArgumentValue;
    scs->flags |= SCS_REPREPARE;
    scs->flags &= static_cast<uint16_t>(~(SCS_OPEN | SCS_STATIC_FILLED | SCS_ROWS_COUNTED));
    // The rows and keys of the closed result are of no further use: drop them (and
    // their files), what the cursor read of them, and the statement it read them with.
    SS_Clear(scs->staticSet);
    KS_Clear(scs->keyset);
    ScSeenClear(scs);
    KS_RowsStatementRelease(scs);
    int rc = Base()->DRV_CloseCursor(stmt);
    if (rc != kErrNone) scs_p_CollectMessages(scs);
    return rc;
}

// A static read-only cursor forwards too, also once its set was filled: the fill
// leaves the further results of a batch on the back-end (and closes a result that
// has none), so every result of the batch is delivered, each with columns read into
// the static set as it becomes current (so a static cursor counts its rows).
int scs_p_MoreResults(BeHandle stmt) {
    SCS *scs = ScsFind(stmt);
    if (scs == nullptr) return kErrArgumentValue;
    const bool forward =
        (scs->cursorType == kCursorForwardOnly || scs->cursorType == kCursorStatic) &&
        scs->concurrency == kConcurReadOnly;
    SC_ResetPos(scs);
    SS_Clear(scs->staticSet);
    scs->flags &= static_cast<uint16_t>(~(SCS_STATIC_FILLED | SCS_ROWS_COUNTED));
    scs->flags |= SCS_LATER_RESULT;
    // The next result has columns of its own.
    ColumnDescsFree(scs->colDescs, scs->colDescCount);
    scs->colDescs = nullptr;
    scs->colDescCount = 0;
    if (!forward) return kErrNoMoreResults;
    int rc = Base()->DRV_MoreResults(stmt);
    if (rc != kErrNone) return rc;
    rc = TakeWhole(scs, false);
    return rc != kErrNone ? Collected(scs, rc) : kErrNone;
}

int scs_p_StaticFetch(SCS *scs, Rowset *rowset, int32_t target) {
    if (!(scs->flags & SCS_STATIC_FILLED)) {
        int rc = FillStatic(scs);
        if (rc != kErrNone) return rc;
    }
    // 0 and below count from the end (LAST, ABSOLUTE from the end).
    const int32_t first = SC_FirstRowFromEnd(target, scs->rowCount, scs->rowsetSize);
    if (first < 0) return kErrBeforeStart;
    if (scs->rowCount >= 0 && first >= scs->rowCount) return kErrBeyondEnd;
    scs->rowsetStart = first + 1;
    int rc = SS_GetRows(scs->staticSet, first, scs->rowsetSize, &rowset->rows);
    if (rc != kErrNone) return rc;
    KSD *ksd = scs->keyset;
    const bool keyed = scs->hiddenKeyColumns > 0 && ksd != nullptr && ksd->row_status != nullptr;
    if (keyed) {
        // The keys of the rowset's rows: the keyset window is the rowset.
        if ((rc = SplitKeys(scs, rowset->rows, ksd->keys)) != kErrNone) return rc;
        ksd->window_start = first;
    }
    for (int32_t i = 0; i < rowset->rows->row_count && i < rowset->size; ++i) {
        int16_t st = kRowSuccess;
        if (keyed) {
            // The row as the cursor holds it now, and so for the next operation too: a
            // row its own change updated, or one an operation failed, is a row like any
            // other again; one it deleted stays deleted.
            int16_t &held = ksd->row_status[first + i];
            if (held == kRowUpdated || held == kRowError) held = kRowSuccess;
            st = held;
        }
        rowset->statuses[i] = st;
    }
    return kErrNone;
}

int scs_p_FetchScroll(BeHandle stmt, Rowset **rowsetOut, int32_t target, uint32_t *fetched,
                      int32_t *rowCount, uint16_t orientation) {
    SCS *scs = ScsFind(stmt);
    if (scs == nullptr || rowsetOut == nullptr || fetched == nullptr || rowCount == nullptr)
        return kErrArgumentValue;
    const bool readOnlyStatic =
        scs->cursorType == kCursorStatic && scs->concurrency == kConcurReadOnly;
    if (!(scs->flags & SCS_OPEN) && scs->cursorType != kCursorForwardOnly && !readOnlyStatic)
        return kErrCursorState;
    scs->opRowCount = -1;
    *fetched = 0;
    *rowsetOut = nullptr;
    Rowset *rowset = nullptr;
    int rc = RowsetCreate(&rowset, scs->rowsetSize);
    if (rc == kErrNone) {
        const bool mixed = scs->cursorType == kCursorKeyset && scs->keysetSize > 0;
        switch (scs->cursorType) {
            case kCursorForwardOnly: {
                const uint16_t n =
                    scs->rowsetSize > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(scs->rowsetSize);
                rc = Base()->DRV_Fetch(stmt, n, rowset->rows);
                for (int32_t i = 0; rc == kErrNone && i < rowset->rows->row_count; ++i)
                    rowset->statuses[i] = kRowSuccess;
                break;
            }
            case kCursorStatic:
                rc = scs_p_StaticFetch(scs, rowset, target);
                break;
            case kCursorKeyset:
                if (mixed && orientation == 0)
                    rc = kErrNotCapable;
                else if (mixed)
                    rc = ScMaxRows(scs) > 0 ? ScCappedFetch(scs, rowset, target, orientation)
                                            : scs_p_MixedFetch(scs, rowset, target, orientation);
                else
                    rc = scs_p_KeysetFetch(scs, rowset, target);
                break;
            case kCursorDynamic:
                if (orientation == 0)
                    rc = kErrNotCapable;
                else
                    rc = ScMaxRows(scs) > 0 ? ScCappedFetch(scs, rowset, target, orientation)
                                            : scs_p_DynamicFetch(scs, rowset, target, orientation);
                break;
            default:
                rc = kErrNotCapable;
                break;
        }
    }
    // A dynamic or mixed step back that ran past the first row brought the first
    // rowset: delivered, with the warning.
    const bool clamped = rc == kErrFetchBeforeFirst;
    if (clamped) rc = kErrNone;
    if (rc != kErrNone) {
        RowsetFree(&rowset);
        return Collected(scs, ScTableGoneOr(scs, rc));
    }
    if (scs->concurrency == kConcurValues) {
        // The values the rowset's rows were fetched with (and the digest the server
        // gave of them): an update or delete under values concurrency requires each
        // row to hold them still.
        RowBufferFree(scs->concValues);
        scs->concValues = nullptr;
        rc = RowBufferClone(&scs->concValues, rowset->rows);
        // The rows' digests stay with the values compared, never reach the application.
        if (rc == kErrNone) rc = ScDigestDrop(scs, rowset->rows);
        if (rc != kErrNone) {
            RowsetFree(&rowset);
            return rc;
        }
    }
    *rowCount = scs->rowCount;
    *fetched = static_cast<uint32_t>(rowset->rows->row_count > 0 ? rowset->rows->row_count : 0);
    if (scs->retrieveData == 0) RowBufferClear(rowset->rows);
    *rowsetOut = rowset;
    if (*fetched == 0) return kErrNoDataFound;
    // Positioned operations work on this rowset as it was fetched until the next fetch.
    scs->fetchRowsetSize = rowset->size;
    SC_SetCurRow(scs, 1);
    return clamped ? kErrFetchBeforeFirst : kErrNone;
}

int scs_p_ExtendedFetch(BeHandle stmt, Rowset **rowset, int32_t target, uint32_t *fetched,
                        int32_t *rowCount) {
    return scs_p_FetchScroll(stmt, rowset, target, fetched, rowCount, 0);
}

int scs_p_SetPos(BeHandle stmt, int32_t row, uint16_t op, uint16_t, int16_t **statuses,
                 int32_t *statusCount, RowBuffer *values, uint16_t *columns, uint16_t columnCount) {
    if (statuses != nullptr) *statuses = nullptr;
    if (statusCount != nullptr) *statusCount = 0;
    SCS *scs = ScsFind(stmt);
    int rc = kErrNone;
    if (scs == nullptr) {
        rc = kErrArgumentValue;
    } else if (!(scs->flags & SCS_OPEN)) {
        rc = kErrCursorState;
    } else {
        ScRowsCallBegins(scs);
        scs->setPosRow = static_cast<uint32_t>(row);
        scs->setPosOp = op;
        scs->opRowCount = 0;
        rc = PgSetPosPrepare(stmt);
        if (rc == kErrNone && op != 4) rc = SC_SetCurRow(scs, row);
        if (rc == kErrNone && (scs->cursorType < kCursorKeyset || scs->cursorType > kCursorStatic))
            rc = kErrNotCapable;
    }
    if (rc != kErrNone || op == 0) {
        // The values and the column list are this layer's from the call on.
        RowBufferFree(values);
        s_free(columns);
        return rc != kErrNone && scs != nullptr ? Collected(scs, rc) : rc;
    }
    return scs_p_PositionedOp(scs, row, op, statuses, statusCount, values, columns, columnCount);
}
