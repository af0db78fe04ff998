// The cursor state record: defaults, the full set-up of a back-end statement's
// instance and its release, the move of the auxiliary statements' messages, and the
// lookups from back-end handles to the records that hold the layer's state.
#include <cstdio>
#include <cstring>

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/rowset.h"
#include "scrs/ks.h"
#include "scrs/rvc.h"
#include "scrs/sc_layer.h"
#include "scrs/sc_seen.h"
#include "scrs/ss.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

// Looks the handle up in the driver's statement table; ScsFind and scs_p_CollectMessages treat a
// null result as a handle with no record.
PgStmtRec *ScsStmtRec(BeHandle stmt) {
    return static_cast<PgStmtRec *>(HandleTableLookup(PgStmtTable(), stmt));
}

// The cursor state lives inside the statement record as its cursor member, so a back-end statement
// handle reaches the layer's state through this lookup.
SCS *ScsFind(BeHandle stmt) {
    PgStmtRec *rec = ScsStmtRec(stmt);
    return rec != nullptr ? &rec->cursor : nullptr;
}

PgConnRec *ScsConnRec(BeHandle conn) {
    return static_cast<PgConnRec *>(HandleTableLookup(PgConnTable(), conn));
}

// The charset used to scan identifiers when they are compared and normalised; 0 when the cursor's
// connection has no record.
unsigned ScsScanCharset(const SCS *scs) {
    const PgConnRec *conn = ScsConnRec(scs->backendConn);
    return conn != nullptr ? conn->session.scanCharset : 0;
}

PgEnvRec *ScsEnvRec(BeHandle env) {
    return static_cast<PgEnvRec *>(HandleTableLookup(PgEnvTable(), env));
}

// Sets only the scalar defaults: a one-row rowset, a forward-only read-only cursor, row count -1
// (unknown), positioned before the first row. It leaves lists and buffers alone, which
// scs_p_CursorInit and SC_InitCursorFromConn set themselves.
int SC_InitCursor(SCS *scs, uint32_t backendStmt, uint32_t backendConn, BackendIface *iface,
                  void *owner) {
    scs->rowsetSize = 1;
    scs->keysetSize = 0;
    scs->rowCount = -1;
    scs->cursorType = kCursorForwardOnly;
    scs->concurrency = kConcurReadOnly;
    scs->simulateCursor = 0;
    scs->useBookmarks = 0;
    scs->retrieveData = 1;
    scs->rowVersioning = 0;
    scs->describeKeys = 0;
    scs->addKeyColumns = 0;
    scs->valuesColumnsMode = 1;
    scs->position = kPosBeforeFirst;
    scs->rowsetStart = kPosBeforeFirst;
    scs->backendStmt = backendStmt;
    scs->backendConn = backendConn;
    scs->iface = iface;
    scs->stmt = owner;
    return kErrNone;
}

// Only these seven attributes are taken from the connection's defaults; with connDefaults null the
// values SC_InitCursor wrote stay.
int SC_InitCursorFromConn(SCS *scs, uint32_t backendStmt, uint32_t backendConn,
                          BackendIface *iface, void *owner, const SCS *connDefaults) {
    SC_InitCursor(scs, backendStmt, backendConn, iface, owner);
    scs->fetchDirections = 0;
    scs->rowset = nullptr;
    scs->rowStatusArray = nullptr;
    scs->rowStatusRows = 0;
    if (connDefaults != nullptr) {
        scs->concurrency = connDefaults->concurrency;
        scs->cursorType = connDefaults->cursorType;
        scs->keysetSize = connDefaults->keysetSize;
        scs->retrieveData = connDefaults->retrieveData;
        scs->rowsetSize = connDefaults->rowsetSize;
        scs->simulateCursor = connDefaults->simulateCursor;
        scs->useBookmarks = connDefaults->useBookmarks;
    }
    return kErrNone;
}

namespace {

// A 4-byte property of the back-end connection; false when refused.
bool AskProperty(const SCS *scs, uint32_t code, int32_t *value) {
    // Asks the back-end's DRV_GetInfo directly by property code, while AskInfoInt goes through
    // SC_GetInfo by information type; on refusal *value is left as it was.
    int32_t v = 0;
    uint16_t len = 0;
    if (scs->iface->ops->DRV_GetInfo(scs->backendConn, code, &v, sizeof v, &len) != kErrNone)
        return false;
    *value = v;
    return true;
}

bool AskInfoInt(const SCS *scs, uint16_t type, int32_t *value) {
    int32_t v = 0;
    if (SC_GetInfo(scs->iface, scs->backendConn, type, &v, sizeof v, nullptr) != kErrNone)
        return false;
    *value = v;
    return true;
}

// An owned copy of a text information item; null when refused.
char *AskInfoText(const SCS *scs, uint16_t type) {
    // The answer is copied with s_strdup so the stack buffer can go; the copy is released by
    // scs_p_CursorFree through FreeBlock.
    char buf[509];
    if (SC_GetInfo(scs->iface, scs->backendConn, type, buf, sizeof buf, nullptr) != kErrNone)
        return nullptr;
    return s_strdup(buf);
}

// The field is cleared after the free so the record keeps no pointer to released rows.
void FreeRows(RowBuffer *&rows) {
    RowBufferFree(rows);
    rows = nullptr;
}

template <typename T>
void FreeBlock(T *&p) {
    s_free(p);
    p = nullptr;
}

}  // namespace

// Every field is given a value before the first step that can fail, so a failure at any later step
// still leaves a fully set record for scs_p_CursorFree.
int scs_p_CursorInit(SCS *scs, uint32_t backendStmt, uint32_t backendConn, BackendIface *iface,
                     void *owner) {
    SC_InitCursor(scs, backendStmt, backendConn, iface, owner);
    scs->paramArrays = 0;
    scs->needParamDescs = 0;
    scs->noForUpdate = 0;
    scs->mixedWindowState = -6;
    scs->keyset = nullptr;
    scs->staticSet = nullptr;
    scs->flags = 0;
    scs->tables = scs->tableColumns = scs->sortKeys = scs->selectColumns = nullptr;
    scs->paramRows = scs->concValues = scs->keyRangeRows = scs->setPosRows = nullptr;
    scs->windowRows = nullptr;
    scs->sqlText = scs->userName = scs->dbmsName = nullptr;
    scs->colDescs = nullptr;
    scs->auxParamDescs = scs->paramDescs = nullptr;
    scs->colDescCount = scs->auxParamDescCount = scs->paramDescCount = 0;
    scs->setPosColumns = nullptr;
    scs->auxStmt = scs->auxStmt2 = 0;
    scs->quoteChar = 0;
    scs->identCase = 1;
    scs->quotedIdentCase = 4;
    scs->maxParams = 255;
    scs->keyRangeCount = 0;
    scs->cacheWindowStart = 0;
    scs->opRowCount = -1;
    scs->cachedRow = scs->cachedColumn = 0;
    scs->cachedOffset = 0;
    scs->cachedLeft = 0;
    scs->wideChars = 0;
    scs->maxOrderByColumns = 0;
    scs->nullCollation = 0;
    scs->noQualifiers = 0;
    scs->analysisKind = kAnalysisNone;
    scs->analysisFlags = 0;
    scs->rowVersions = RVC{};
    scs->rowsetSelectPage = 0;
    scs->rowsetSelectPrepared = false;
    scs->hiddenKeyColumns = 0;
    scs->seenRows = nullptr;
    scs->rowsStatement = nullptr;
    SCR_Init(&scs->analysis);
    SCR_Init(&scs->keyAnalysis);
    SCR_Init(&scs->auxAnalysis);
    DSC_Init(&scs->cache);
    // The one early return: a failure here comes before the back-end is asked anything.
    scs->cachedRows = static_cast<RowBuffer *>(RowBufferCalloc(1, sizeof(RowBuffer)));
    if (scs->cachedRows == nullptr) return kErrMemory;

    int32_t v = 0;
    // A flag is raised only on a non-zero answer; a refused property keeps the default set above,
    // so maxParams stays 255 and wideChars 0.
    if (AskProperty(scs, kPropParamOp, &v) && v != 0) scs->paramArrays = 1;
    if (AskProperty(scs, kPropNeedBind, &v) && v != 0) scs->needParamDescs = 1;
    if (AskProperty(scs, kPropNoForUpdate, &v) && v != 0) scs->noForUpdate = 1;
    if (AskProperty(scs, kPropRowVersioning, &v) && v != 0) scs->rowVersioning = 1;
    if (AskProperty(scs, kPropMaxParams, &v)) scs->maxParams = v;
    if (AskProperty(scs, kPropWideMode, &v)) scs->wideChars = static_cast<uint32_t>(v);

    char quote[2] = {0, 0};
    // A reported space means no quoting and gives 0, which the next step replaces with a double
    // quote.
    if (SC_GetInfo(scs->iface, scs->backendConn, 29, quote, sizeof quote, nullptr) == kErrNone ||
        quote[0] != 0)
        scs->quoteChar = quote[0] == ' ' ? 0 : quote[0];
    // A data source that reports no quoting (NQI) still has the server's: every name
    // the layer writes into SQL is quoted, so that no catalog name can change a
    // statement.
    if (scs->quoteChar == 0) scs->quoteChar = '"';
    if (AskInfoInt(scs, 28, &v)) scs->identCase = static_cast<uint32_t>(v);
    if (AskInfoInt(scs, 93, &v)) scs->quotedIdentCase = static_cast<uint32_t>(v);
    scs->userName = AskInfoText(scs, 47);
    scs->dbmsName = AskInfoText(scs, 17);
    // Only the low 16 bits are kept: an answer of 0x10005 gives 5, and 0xFFFF gives -1.
    if (AskInfoInt(scs, 99, &v)) scs->maxOrderByColumns = static_cast<int16_t>(v & 0xFFFF);

    // The static set is created only when the keyset was; whatever was created stays for
    // scs_p_CursorFree to release.
    int rc = KS_Create(&scs->keyset);
    if (rc == kErrNone) rc = SS_Create(&scs->staticSet);
    if (rc != kErrNone) scs_p_CollectMessages(scs);
    return rc;
}

// Null is ignored; afterwards every handle, count and buffer field read below is zero or null.
void scs_p_CursorFree(SCS *scs) {
    if (scs == nullptr) return;
    KS_Destroy(&scs->keyset);
    SS_Destroy(&scs->staticSet);
    SCR_ArrayFree(&scs->tables, SCR_TblDescFree);
    SCR_ArrayFree(&scs->tableColumns, nullptr);
    SCR_ArrayFree(&scs->sortKeys, nullptr);
    SCR_ArrayFree(&scs->selectColumns, nullptr);
    FreeRows(scs->paramRows);
    DSC_Close(&scs->cache);
    FreeRows(scs->concValues);
    FreeBlock(scs->sqlText);
    SCR_Free(&scs->analysis);
    SCR_Free(&scs->keyAnalysis);
    SCR_Free(&scs->auxAnalysis);
    RVC_Release(&scs->rowVersions);
    ScSeenClear(scs);
    // A statement freed on its own releases its statement on the server; one freed
    // with its connection (SC_ReleaseCursor) leaves it to the session's end.
    if (scs->auxStmt2 != 0) KS_RowsStatementRelease(scs);
    // KS_RowsStatementFree runs in both cases; only the server-side release depends on auxStmt2
    // still being set.
    KS_RowsStatementFree(scs);
    // The auxiliary statements are freed through the back-end only when the cursor has an
    // interface; either way their handles are zeroed.
    const BackendOps *base = scs->iface != nullptr ? scs->iface->ops : nullptr;
    if (scs->auxStmt != 0 && base != nullptr) base->DRV_FreeStmt(scs->auxStmt);
    if (scs->auxStmt2 != 0 && base != nullptr) base->DRV_FreeStmt(scs->auxStmt2);
    scs->auxStmt = scs->auxStmt2 = 0;
    ColumnDescsFree(scs->colDescs, scs->colDescCount);
    scs->colDescs = nullptr;
    scs->colDescCount = 0;
    FreeBlock(scs->auxParamDescs);
    scs->auxParamDescCount = 0;
    FreeBlock(scs->paramDescs);
    scs->paramDescCount = 0;
    FreeBlock(scs->userName);
    FreeBlock(scs->dbmsName);
    FreeRows(scs->keyRangeRows);
    FreeRows(scs->windowRows);
    FreeRows(scs->cachedRows);
    scs->cachedColumn = scs->cachedRow = 0;
}

// The back-end is asked first, and any answer other than kErrNotSupported is returned as it
// stands. Only on kErrNotSupported does the layer record the value itself, and only for cursor
// type and concurrency; other codes then return kErrNone with nothing stored.
int scs_p_SetCursorOption(SCS *scs, uint32_t code, int32_t value) {
    int32_t v = value;
    int rc = ScsBase()->DRV_SetOption(scs->backendStmt, code, &v);
    if (rc != kErrNotSupported) return rc;
    if (code == kPropCursorType) scs->cursorType = value;
    if (code == kPropConcurrency) scs->concurrency = value;
    return kErrNone;
}

// Zeroing both auxiliary handles first makes scs_p_CursorFree skip the server-side release of the
// rows statement and the DRV_FreeStmt calls.
void SC_ReleaseCursor(SCS *scs) {
    if (scs == nullptr) return;
    scs->auxStmt = scs->auxStmt2 = 0;
    scs_p_CursorFree(scs);
}

// Moves each auxiliary statement's messages into the owning statement's list, so the application
// reads them on its own statement. A handle of 0, one with no record, and one whose record is the
// owner itself are skipped.
void scs_p_CollectMessages(SCS *scs) {
    if (scs == nullptr || scs->stmt == nullptr) return;
    auto *owner = static_cast<PgStmtRec *>(scs->stmt);
    for (uint32_t aux : {scs->auxStmt, scs->auxStmt2}) {
        if (aux == 0) continue;
        PgStmtRec *rec = ScsStmtRec(aux);
        if (rec != nullptr && rec != owner) PgErrListMove(&owner->errors, &rec->errors);
    }
}

// Posts a message only when the cache recorded an errno; the text, with the system's description
// of that errno, is cut to fit 256 bytes.
void scs_p_PostCacheFailure(SCS *scs, const DSC *cache) {
    if (scs == nullptr || scs->stmt == nullptr || cache == nullptr || cache->lastErrno == 0) return;
    char text[256];
    std::snprintf(text, sizeof text, "Could not keep the cursor's rows in a temporary file: %s",
                  std::strerror(cache->lastErrno));
    PgPostErrorText(&static_cast<PgStmtRec *>(scs->stmt)->errors, text, kErrGeneral);
}

// Returns the record after setting its error-list mode; for an unknown handle it returns null and
// sets nothing.
PgStmtRec *scs_p_SetErrListMode(BeHandle stmt, int32_t mode) {
    PgStmtRec *rec = ScsStmtRec(stmt);
    if (rec != nullptr) rec->errors.mode = mode;
    return rec;
}

// Splits the rowset into pages whose key parameters fit beside the statement's own. Example:
// maxParams 255, paramDescCount 5, keyColumns 3 gives room 250 and p 83; rowsetSize 200 gives n 2,
// r 34, so 3 pages of 83 with 34 in the last. rowsetSize 166 gives r 0: 2 pages, the last full at
// 83. rowsetSize 50 gives 1 page of 50.
int scs_p_PageCounts(const SCS *scs, int32_t keyColumns, int32_t *pages, int32_t *lastPageRows,
                     int32_t *pageRows) {
    if (keyColumns <= 0) return kErrGeneral;
    const int32_t room = scs->maxParams - scs->paramDescCount;
    const int32_t p = room > 0 ? room / keyColumns : 0;
    // A non-positive room, or room smaller than keyColumns, makes p zero and fails here.
    if (p <= 0) return kErrGeneral;  // not one row's keys fit beside the own parameters
    const int32_t size = scs->rowsetSize;
    int32_t n = size / p;
    const int32_t r = size - n * p;
    if (r > 0) ++n;
    *pages = n;
    *pageRows = p < size ? p : size;
    *lastPageRows = r > 0 ? r : *pageRows;
    return kErrNone;
}
