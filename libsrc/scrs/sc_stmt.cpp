// The cursor layer's statement wrappers: prepare, parameters, execute, fetch, close,
// more results, the scroll fetches and the positioned operation.  A forward-only
// read-only statement passes straight through to the back-end: rows go from the
// socket to the caller block by block and nothing is kept.  Scrollable cursors keep
// what re-preparation needs and are served from the static result set.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/rowset.h"
#include "scrs/sc_layer.h"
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
// back-end.
int FillStatic(SCS *scs) {
    int rc = SS_GetRsltSet(scs->staticSet, scs->iface, scs->backendStmt, &scs->rowCount);
    if (rc != kErrNone) {
        const int err = scs->staticSet->cache.lastErrno;
        if (err != 0) {
            char text[256];
            std::snprintf(text, sizeof text, "Could not keep the cursor's rows in a temporary file: %s",
                          strerror(err));
            PgPostErrorText(&static_cast<PgStmtRec *>(scs->stmt)->errors, text, kErrGeneral);
        }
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
    if (!(rec->flags & kPgStmtPrepared)) {
        log_warning("execute without prior prepare");
        return kErrSequence;
    }
    scs->opRowCount = -1;
    scs->flags |= SCS_OPEN;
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
        // A keyset-driven or updatable static cursor builds its keyset first; the
        // cursor open at prepare turns both into static read-only cursors until that
        // exists, so only the locking text of the static re-prepare is kept here.
        if (scs->analysisKind == kAnalysisSelect && scs->cursorType == kCursorStatic &&
            scs->concurrency == kConcurLock && scs->sqlText != nullptr) {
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
    const bool staticSelect = scs->analysisKind == kAnalysisSelect &&
                              scs->cursorType == kCursorStatic &&
                              scs->concurrency == kConcurReadOnly;
    if ((staticSelect || scs->cacheAllResults) && !(scs->flags & SCS_STATIC_FILLED)) {
        int frc = FillStatic(scs);
        if (frc != kErrNone) return Collected(scs, frc);
    }
    return executed;
}

int scs_p_Fetch(BeHandle stmt, uint16_t n, RowBuffer *rows) {
    PgStmtRec *rec = ScsStmtRec(stmt);
    if (rec == nullptr) return kErrArgumentValue;
    SCS *scs = &rec->cursor;
    int rc;
    if (scs->cursorType == kCursorStatic && n != 0) {
        if (rows == nullptr) return kErrArgumentValue;
        rc = kErrNone;
        if (!(scs->flags & SCS_STATIC_FILLED)) rc = FillStatic(scs);
        if (rc == kErrNone) rc = SS_GetRows(scs->staticSet, -1, n, &rows);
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
    scs->flags &= static_cast<uint16_t>(~(SCS_OPEN | SCS_STATIC_FILLED));
    // The rows of the closed result are of no further use: drop them (and the files).
    SS_Clear(scs->staticSet);
    int rc = Base()->DRV_CloseCursor(stmt);
    if (rc != kErrNone) scs_p_CollectMessages(scs);
    return rc;
}

// A static read-only cursor forwards too, also once its set was filled: the fill
// leaves the further results of a batch on the back-end (and closes a result that
// has none), so every result of the batch is delivered, each read into the static set
// at its first fetch.
int scs_p_MoreResults(BeHandle stmt) {
    SCS *scs = ScsFind(stmt);
    if (scs == nullptr) return kErrArgumentValue;
    const bool forward =
        (scs->cursorType == kCursorForwardOnly || scs->cursorType == kCursorStatic) &&
        scs->concurrency == kConcurReadOnly;
    SC_ResetPos(scs);
    SS_Clear(scs->staticSet);
    scs->flags &= static_cast<uint16_t>(~SCS_STATIC_FILLED);
    // The next result has columns of its own.
    ColumnDescsFree(scs->colDescs, scs->colDescCount);
    scs->colDescs = nullptr;
    scs->colDescCount = 0;
    return forward ? Base()->DRV_MoreResults(stmt) : kErrNoMoreResults;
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
    int rc = SS_GetRows(scs->staticSet, first, scs->rowsetSize, &rowset->rows);
    if (rc != kErrNone) return rc;
    for (int32_t i = 0; i < rowset->rows->row_count && i < rowset->size; ++i)
        rowset->statuses[i] = kRowSuccess;
    return kErrNone;
}

int scs_p_FetchScroll(BeHandle stmt, Rowset **rowsetOut, int32_t target, uint32_t *fetched,
                      int32_t *rowCount, uint16_t /*orientation: dynamic and mixed fetches*/) {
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
            default:
                // Keyset-driven, mixed and dynamic cursors are turned static at prepare;
                // their own fetch paths are not part of this layer yet.
                rc = kErrNotCapable;
                break;
        }
    }
    if (rc != kErrNone) {
        RowsetFree(&rowset);
        return Collected(scs, rc);
    }
    *rowCount = scs->rowCount;
    *fetched = static_cast<uint32_t>(rowset->rows->row_count > 0 ? rowset->rows->row_count : 0);
    if (scs->retrieveData == 0) RowBufferClear(rowset->rows);
    *rowsetOut = rowset;
    if (*fetched == 0) return kErrNoDataFound;
    SC_SetCurRow(scs, 1);
    return kErrNone;
}

int scs_p_ExtendedFetch(BeHandle stmt, Rowset **rowset, int32_t target, uint32_t *fetched,
                        int32_t *rowCount) {
    return scs_p_FetchScroll(stmt, rowset, target, fetched, rowCount, 0);
}

int scs_p_SetPos(BeHandle stmt, int32_t row, uint16_t op, uint16_t, int16_t **statuses,
                 int32_t *statusCount, RowBuffer *values, uint16_t *columns, uint16_t) {
    SCS *scs = ScsFind(stmt);
    if (scs == nullptr) return kErrArgumentValue;
    if (!(scs->flags & SCS_OPEN)) return kErrCursorState;
    scs->setPosRow = static_cast<uint32_t>(row);
    scs->setPosOp = op;
    scs->setPosRows = values;
    scs->setPosColumns = columns;
    scs->opRowCount = 0;
    if (statuses != nullptr) *statuses = nullptr;
    if (statusCount != nullptr) *statusCount = 0;
    int rc = PgSetPosPrepare(stmt);
    if (rc != kErrNone) return Collected(scs, rc);
    if (op != 4) {
        rc = SC_SetCurRow(scs, row);
        if (rc != kErrNone) return Collected(scs, rc);
    }
    if (scs->cursorType < kCursorKeyset || scs->cursorType > kCursorStatic)
        return Collected(scs, kErrNotCapable);
    // Positioning needs nothing more; refresh, update, delete and add are positioned
    // statements that this layer does not run yet.
    return op == 0 ? kErrNone : Collected(scs, kErrNotCapable);
}

int SC_BulkOperations(BeHandle stmt, uint16_t, const uint32_t *, uint16_t, RowBuffer *,
                      const uint16_t *, uint16_t, int16_t **statuses, int16_t *, Rowset **rowset) {
    if (statuses != nullptr) *statuses = nullptr;
    if (rowset != nullptr) *rowset = nullptr;
    if (ScsFind(stmt) == nullptr) return kErrArgumentValue;
    return kErrNotCapable;
}
