// Stand-in for the cursor open at prepare until the keyset-driven and dynamic cursors
// exist: a scrollable cursor's statement is analysed into the cursor state (its
// analysis record and flags), its kind comes from the back-end's own parse of the
// request (which also knows statements the analyser does not read), and every cursor
// that would need a keyset (a keyset-driven, mixed or dynamic cursor, or an updatable
// static one) falls back to a static read-only cursor, which the statement layer
// reports as 01S02 "Option value changed".  Forward-only cursors pass through
// untouched and are not analysed.
#include <cstring>

#include "drv_pgr95/pg_records.h"
#include "scrs/sc_layer.h"
#include "scrs/ss.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/utalloc.h"

namespace {

// The statement kind as the analysis would give it.
int32_t KindOf(const PgStmtRec *rec, const char *sql) {
    const char *p = sql;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    if (*p == '{') return kAnalysisEscape;
    return rec->request.kind == kRequestSelect ? kAnalysisSelect : 0;
}

// Puts back the cursor type and concurrency the application asked for before the
// previous prepare changed them.
void RestoreRequested(SCS *scs) {
    if (!(scs->flags & SCS_TYPE_CHANGED)) return;
    if (scs_p_SetCursorOption(scs, kPropCursorType, scs->requestedCursorType) == kErrNone)
        scs->cursorType = scs->requestedCursorType;
    if (scs_p_SetCursorOption(scs, kPropConcurrency, scs->requestedConcurrency) == kErrNone)
        scs->concurrency = scs->requestedConcurrency;
    scs->flags &= static_cast<uint16_t>(~SCS_TYPE_CHANGED);
}

// Analyses the statement into the cursor state; a text the analyser cannot read
// keeps no flags, and the cursor runs as the back-end's classification says.  A
// static cursor needs the flags only: the tree goes at once rather than live as long
// as the statement.
void Analyse(SCS *scs, const char *sql) {
    int rc = SCR_AnalyseSQL(&scs->analysis, sql, 0, scs->noQualifiers != 0);
    SCR_DropTree(&scs->analysis);
    if (rc != kErrNone) {
        log_debug("SCR_AnalyseSQL failed: %s", sql);
        log_debug("%s", scs->analysis.message ? scs->analysis.message : "");
        log_debug("%s", scs->analysis.rewritten ? scs->analysis.rewritten : "");
        return;
    }
    if (scs->analysis.kind == kAnalysisSelect && scs->analysisKind == kAnalysisSelect)
        scs->analysisFlags = scs->analysis.flags;
}

bool SetOption(SCS *scs, uint32_t code, int32_t value) {
    int rc = scs_p_SetCursorOption(scs, code, value);
    return rc == kErrNone || rc == kErrOptionChanged;
}

}  // namespace

int scs_p_ChangeCursorType(SCS *scs) {
    if (scs->cursorType == kCursorKeyset || scs->cursorType == kCursorDynamic) {
        if (!SetOption(scs, kPropCursorType, kCursorStatic)) {
            log_debug("scs_p_ChangeCursorType: Couldn't switch to static cursor");
            return kErrNotCapable;
        }
        log_debug("scs_p_ChangeCursorType: Switched to static cursor");
        scs->cursorType = kCursorStatic;
        scs->flags |= SCS_TYPE_CHANGED;
    }
    if (scs->concurrency != kConcurReadOnly) {
        if (!SetOption(scs, kPropConcurrency, kConcurReadOnly)) {
            log_debug("scs_p_ChangeCursorType: Couldn't switch to read-only concurrency");
            return kErrNotCapable;
        }
        log_debug("scs_p_ChangeCursorType: Switched to read-only concurrency");
        scs->concurrency = kConcurReadOnly;
        scs->flags |= SCS_TYPE_CHANGED;
    }
    return kErrNone;
}

int scs_p_CursorPrepare(SCS *scs, PgStmtRec *rec, const char *sql) {
    scs->flags &= static_cast<uint16_t>(~(SCS_ANALYSED | SCS_STATIC_FILLED | SCS_REPREPARE |
                                          SCS_COLATTRS_READY | SCS_PARAMS_KEPT));
    RestoreRequested(scs);
    scs->requestedCursorType = scs->cursorType;
    scs->requestedConcurrency = scs->concurrency;
    SS_Clear(scs->staticSet);
    ColumnDescsFree(scs->colDescs, scs->colDescCount);
    scs->colDescs = nullptr;
    scs->colDescCount = 0;
    s_free(scs->sqlText);
    scs->sqlText = nullptr;
    SCR_Free(&scs->analysis);
    SCR_Free(&scs->keyAnalysis);
    SCR_Free(&scs->auxAnalysis);
    scs->sqlText = s_strdup(sql);
    scs->analysisKind = KindOf(rec, sql);
    scs->analysisFlags = scs->analysisKind == kAnalysisSelect ? 0 : 0x200;
    scs->flags |= SCS_ANALYSED;
    if (scs->cursorType == kCursorForwardOnly) return kErrNone;
    Analyse(scs, sql);
    if (scs->cursorType != kCursorStatic || scs->concurrency != kConcurReadOnly)
        log_debug("scs_p_CursorPrepare: no keyset for this cursor, falling back to static");
    return scs_p_ChangeCursorType(scs);
}

int scs_p_DescribeResult(SCS *scs) {
    if (scs->colDescs != nullptr) return kErrNone;
    uint16_t n = 0;
    ColumnDesc *descs = nullptr;
    int rc = ScsBase()->DRV_DescribeCols(scs->backendStmt, &n, &descs);
    if (rc != kErrNone) return rc;
    scs->colDescs = descs;
    scs->colDescCount = n;
    return kErrNone;
}
