// The cursor open at prepare: once per prepared statement, the cursor layer decides
// how it serves the cursor the statement asks for.  It analyses the text, collects
// the tables, ORDER BY entries and key columns a keyset-driven, mixed or dynamic
// cursor (or an updatable static one) needs, and falls back to a static read-only
// cursor (the application then sees 01S02) where the statement cannot be served
// that way: a text the analyser does not read, a table without a key, a view, a
// DISTINCT, GROUP BY, UNION, derived-table, scalar-aggregate or table-less SELECT
// whose rows no key identifies, an ORDER BY on an expression, and any statement that
// is not a SELECT, INSERT, UPDATE or DELETE.
#include <cstring>

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_records.h"
#include "scrs/ks.h"
#include "scrs/rvc.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "scrs/ss.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/str_util.h"
#include "util/utalloc.h"

namespace {

constexpr int32_t kKindDeletePositioned = 18;
constexpr int32_t kKindDeleteSearched = 19;
constexpr int32_t kKindInsert = 28;
constexpr int32_t kKindUpdatePositioned = 96;
constexpr int32_t kKindUpdateSearched = 97;

bool Scrollable(const SCS *scs) { return scs->cursorType != kCursorForwardOnly; }

bool KeyedType(const SCS *scs) {
    return scs->cursorType == kCursorKeyset || scs->cursorType == kCursorDynamic;
}

// The cursors that reach rows by key: keyset-driven, mixed, dynamic, and a static
// cursor that may update its rows.
bool NeedsKeys(const SCS *scs) {
    return KeyedType(scs) ||
           (scs->cursorType == kCursorStatic && scs->concurrency != kConcurReadOnly);
}

void LogAnalysisFailure(const SCS *scs, const char *sql) {
    log_debug("SCR_AnalyseSQL failed: %s", sql);
    log_debug("%s", scs->analysis.message != nullptr ? scs->analysis.message : "");
    log_debug("%s", scs->analysis.rewritten != nullptr ? scs->analysis.rewritten : "");
}

// The statement kind when the analyser could not read the text: the back-end's own
// classification, which knows every statement the server runs.
int32_t BackendKind(const PgStmtRec *rec, const char *sql) {
    const char *p = sql;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    if (*p == '{') return kAnalysisEscape;
    return rec != nullptr && rec->request.kind == kRequestSelect ? kAnalysisSelect : 0;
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

bool SetOption(SCS *scs, uint32_t code, int32_t value) {
    int rc = scs_p_SetCursorOption(scs, code, value);
    return rc == kErrNone || rc == kErrOptionChanged;
}

// A dynamic cursor with row versioning keeps its row-version connection across
// prepares (RVC_Open leaves an open record as it is); any other cursor gives it up.
int RowVersionsFollow(SCS *scs) {
    if (scs->cursorType == kCursorDynamic && scs->rowVersioning)
        return RVC_Open(&scs->rowVersions, scs);
    RVC_Release(&scs->rowVersions);
    return kErrNone;
}

// The previous result is forgotten: keyset, static rows, position, caches.
void ForgetResult(SCS *scs) {
    scs->analysisFlags = 0x200;
    scs->mixedWindowState = -6;
    KS_ClearAll(scs->keyset);
    SS_Clear(scs->staticSet);
    SC_ResetPos(scs);
    DSC_Close(&scs->cache);
    if (scs->concValues != nullptr) RowBufferClear(scs->concValues);
    RowBufferFree(scs->keyRangeRows);
    scs->keyRangeRows = nullptr;
    RowBufferFree(scs->windowRows);
    scs->windowRows = nullptr;
    scs->keyRangeCount = 0;
}

// The table columns of every table (long ones skipped when asked), once.
int TableColumnsEnsure(SCS *scs, int skipLong) {
    if (scs->tableColumns != nullptr) return kErrNone;
    scs->tableColumns = SCR_ArrayNew(sizeof(SCS_COLDESC));
    if (scs->tableColumns == nullptr) return kErrMemory;
    int rc = scs_p_GetTblColDescs(scs, scs->tables, skipLong, scs->tableColumns);
    if (rc != kErrNone) log_debug("scs_p_GetTblColDescs failed");
    return rc;
}

// Every select column whose SQL type is not known takes its table column's.
int SelectColumnTypes(SCS *scs) {
    for (uint32_t i = 0; i < scs->selectColumns->count; ++i) {
        auto *c = static_cast<SCS_COLDESC *>(SCR_ArrayAt(scs->selectColumns, i));
        if (c->sql_type != 0) continue;
        const SCS_COLDESC *t = scs_p_ColDescFind(scs->tableColumns, c, nullptr);
        if (t == nullptr) return kErrGeneral;
        c->sql_type = t->sql_type;
        c->size = t->size;
        c->digits = t->digits;
    }
    return kErrNone;
}

// The select columns, tied to their table columns, for the column attributes of a
// scrollable cursor's result (base table and column, key column, expression).
int ColumnAttributesPrepare(SCS *scs) {
    int rc = TableColumnsEnsure(scs, 0);
    if (rc != kErrNone) return rc;
    if (scs->selectColumns == nullptr) {
        scs->selectColumns = SCR_ArrayNew(sizeof(SCS_COLDESC));
        if (scs->selectColumns == nullptr) return kErrMemory;
        if ((rc = scs_p_SelectColsGet(scs, scs->selectColumns)) != kErrNone) {
            log_debug("scs_p_SelectColsGet failed");
            return rc;
        }
    }
    scs_p_SelectCol_ColDescComplete(scs);
    scs->flags |= SCS_COLATTRS_READY;
    return kErrNone;
}

// Steps of a scrollable cursor over a SELECT whose tables are known.
int ScrollableSetUp(SCS *scs) {
    int rc;
    const bool updatable = scs_p_CheckUpdatable(scs) == kErrNone;
    if (scs->cursorType == kCursorDynamic || (scs->concurrency == kConcurValues && updatable)) {
        // Values concurrency compares every column the rows carry, long text too.
        const int skipLong = scs->concurrency == kConcurValues ? 0 : 1;
        if ((rc = TableColumnsEnsure(scs, skipLong)) != kErrNone) return rc;
        if (scs->valuesColumnsMode == 2) {
            scs->selectColumns = SCR_ArrayNew(sizeof(SCS_COLDESC));
            if (scs->selectColumns == nullptr) return kErrMemory;
            if ((rc = scs_p_SelectColsGet(scs, scs->selectColumns)) != kErrNone) {
                log_debug("scs_p_SelectColsGet failed");
                return rc;
            }
            if (scs->needParamDescs && (rc = SelectColumnTypes(scs)) != kErrNone) return rc;
        }
    }
    if (KeyedType(scs) || updatable) {
        rc = KS_GetKeyColDescs(scs, scs->tables);
        if (rc == kErrNoKeyColumns) return scs_p_ChangeCursorType(scs);
        if (rc != kErrNone) {
            log_debug("KS_GetKeyColDescs failed");
            return rc;
        }
        // The statements reaching rows by key read the tables found now, whatever the
        // session's search path finds later.
        if ((rc = ScTablesNameAsOpened(scs)) != kErrNone) return rc;
    }
    const bool mixed = scs->cursorType == kCursorKeyset && scs->keysetSize > 0;
    if (scs->cursorType == kCursorDynamic || mixed) {
        if ((rc = scs_p_OrderKeysMatch(scs)) != kErrNone) return rc;
    }
    if (scs->analysisFlags & SCR_F_ORDERBY) scs_p_KeyOrderPositions(scs);
    return ColumnAttributesPrepare(scs);
}

// Forward-only cursors that describe their base columns or complete their keys.
int ForwardOnlySetUp(SCS *scs) {
    KSD *ksd = scs->keyset;
    ksd->table_count = static_cast<uint8_t>(scs->tables->count & 0xFF);
    SCR_ArrayFree(&ksd->key_cols, nullptr);
    ksd->key_cols = SCR_ArrayNew(sizeof(SCS_COLDESC));
    if (ksd->key_cols == nullptr) return kErrMemory;
    int rc = scs->tables->count > 0 ? KS_GetKeyColDescs_PKeys(scs, scs->tables, nullptr)
                                    : kErrNoKeyColumns;
    if (rc != kErrNone && scs->tables->count > 0) {
        rc = KS_GetKeyColDescs(scs, scs->tables);
        if (rc != kErrNone && rc != kErrNoKeyColumns) {
            log_debug("ks_GetKeyColDescs_PKeys failed");
            return rc;
        }
    }
    if (ksd->key_cols == nullptr && (ksd->key_cols = SCR_ArrayNew(sizeof(SCS_COLDESC))) == nullptr)
        return kErrMemory;
    if ((rc = TableColumnsEnsure(scs, 0)) != kErrNone) return rc;
    SCR_ARRAY *items = nullptr;
    scs->selectColumns = SCR_ArrayNew(sizeof(SCS_COLDESC));
    if (scs->selectColumns == nullptr) return kErrMemory;
    if ((rc = scs_p_SelectColsGet(scs, scs->selectColumns, &items)) != kErrNone) {
        log_debug("scs_p_SelectColsGet failed");
        return rc;
    }
    scs_p_SelectCol_ColDescComplete(scs);
    int changed = 0;
    rc = scs_p_SelListAddKeysnXpandWC(scs, items, &changed);
    if (rc != kErrNone) {
        log_debug("scs_p_SelListAddKeysnXpandWC failed");
    } else if (changed) {
        rc = ScsBase()->DRV_Prepare(scs->backendStmt, scs->analysis.rewritten);
    }
    SCR_ArrayFree(&items, nullptr);
    if (rc != kErrNone) return rc;
    scs->flags |= SCS_COLATTRS_READY;
    return kErrNone;
}

// A SELECT: steps from its flags on.
int SelectSetUp(SCS *scs) {
    scs->analysisFlags = scs->analysis.flags;
    if ((scs->analysisFlags & SCR_F_OUTERJOIN) && KeyedType(scs)) return kErrOuterJoinCursor;
    // A grouped row, or a row of a UNION, stands for no one row of a table: no key
    // reaches it, and the statement is served as it stands, read once.
    if (KeyedType(scs) && (scs->analysisFlags & (SCR_F_GROUPBY | SCR_F_UNION))) {
        log_debug("scs_p_CursorPrepare: grouped or united rows have no key");
        return scs_p_ChangeCursorType(scs);
    }
    // A static read-only cursor reads the statement's own result once: nothing of the
    // statement's tables or keys is of use to it, and its flags outlive the tree.
    if (scs->cursorType == kCursorStatic && scs->concurrency == kConcurReadOnly) {
        SCR_DropTree(&scs->analysis);
        return kErrNone;
    }
    // A DISTINCT row stands for several rows of its table: no key reaches it.
    if (NeedsKeys(scs) && SCR_SelectDistinct(&scs->analysis)) {
        log_debug("scs_p_CursorPrepare: DISTINCT rows have no key");
        return scs_p_ChangeCursorType(scs);
    }
    // Nor the one row of a scalar aggregate, which stands for every row.
    if (KeyedType(scs) && !(scs->analysisFlags & (SCR_F_GROUPBY | SCR_F_UNION)) &&
        SCR_SelectAggregates(&scs->analysis)) {
        log_debug("scs_p_CursorPrepare: an aggregate's row has no key");
        return scs_p_ChangeCursorType(scs);
    }
    scs->tables = SCR_ArrayNew(sizeof(SCR_TBLDESC));
    if (scs->tables == nullptr) return kErrMemory;
    uint32_t derived = 0;
    int rc = SCR_TablesGet(&scs->analysis, scs->tables, scs->noQualifiers != 0, &derived);
    if (rc != kErrNone) {
        log_debug("SCR_TablesGet failed");
        return rc;
    }
    // The rows of a derived table have no key the layer could read.
    if (derived > 0 && NeedsKeys(scs)) {
        log_debug("scs_p_CursorPrepare: a derived table has no key");
        return scs_p_ChangeCursorType(scs);
    }
    // Nor do the rows of a SELECT without a table (constants, a function's rows).
    if (scs->tables->count == 0 && KeyedType(scs)) {
        log_debug("scs_p_CursorPrepare: rows without a table have no key");
        return scs_p_ChangeCursorType(scs);
    }
    if ((rc = scs_p_GetTblDescs(scs, scs->tables)) != kErrNone) return rc;
    if (Scrollable(scs) && (scs->analysisFlags & SCR_F_ORDERBY)) {
        rc = scs_p_SortDescsGet(scs);
        // An ORDER BY on an expression cannot bound a key range: the statement is
        // served as it stands, read once.
        if (rc == kErrOrderExpression) return scs_p_ChangeCursorType(scs);
        if (rc != kErrNone) return rc;
        if (scs->analysisFlags & SCR_F_ORDERBYNUM) {
            if ((rc = SCR_OrderByNumsReplace(&scs->analysis, scs->sortKeys)) != kErrNone) return rc;
            const char *text = scs->analysis.tree != nullptr ? scs->analysis.tree->text : nullptr;
            char *copy = text != nullptr ? s_strdup(text) : nullptr;
            if (copy == nullptr) return kErrMemory;
            s_free(scs->sqlText);
            scs->sqlText = copy;
        }
    }
    return Scrollable(scs) ? ScrollableSetUp(scs) : ForwardOnlySetUp(scs);
}

}  // namespace

int scs_p_CheckUpdatable(const SCS *scs) {
    const uint16_t f = scs->analysisFlags;
    if (f & SCR_F_MULTITABLE) return kErrJoinResult;
    if (f & SCR_F_GROUPBY) return kErrGroupBy;
    if (f & SCR_F_UNION) return kErrUnion;
    if (f & SCR_F_AGGREGATE) return kErrScalarAggregate;
    return kErrNone;
}

int scs_p_ChangeCursorType(SCS *scs) {
    scs->requestedCursorType = scs->cursorType;
    scs->requestedConcurrency = scs->concurrency;
    if (KeyedType(scs)) {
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
            log_debug("scs_p_ChangeCursorType: Couldn't switch toread-only concurrency");
            return kErrNotCapable;
        }
        log_debug("scs_p_ChangeCursorType: Switched to read-only concurrency");
        scs->concurrency = kConcurReadOnly;
        scs->flags |= SCS_TYPE_CHANGED;
    }
    // A static read-only cursor keeps no key and no row version.
    RVC_Release(&scs->rowVersions);
    return kErrNone;
}

void scs_p_AnalysisReset(SCS *scs) {
    s_free(scs->sqlText);
    scs->sqlText = nullptr;
    SCR_Free(&scs->analysis);
    SCR_Free(&scs->keyAnalysis);
    SCR_Free(&scs->auxAnalysis);
    SC_FreeRowset(scs);
    scs->analysisFlags = 0;
    scs->keysetFlags = 0;
    ColumnDescsFree(scs->colDescs, scs->colDescCount);
    scs->colDescs = nullptr;
    scs->colDescCount = 0;
    s_free(scs->auxParamDescs);
    scs->auxParamDescs = nullptr;
    scs->auxParamDescCount = 0;
    s_free(scs->paramDescs);
    scs->paramDescs = nullptr;
    scs->paramDescCount = 0;
    SCR_ArrayFree(&scs->tables, SCR_TblDescFree);
    SCR_ArrayFree(&scs->tableColumns, nullptr);
    SCR_ArrayFree(&scs->sortKeys, nullptr);
    SCR_ArrayFree(&scs->selectColumns, nullptr);
    scs->flags &= static_cast<uint16_t>(~(SCS_ANALYSED | SCS_COLATTRS_READY | SCS_KEYPRED_READY |
                                          SCS_KEYSEL_PREPARED | SCS_STATIC_FILLED |
                                          SCS_REPREPARE | SCS_PARAMS_KEPT | SCS_EXECUTED |
                                          SCS_LATER_RESULT | SCS_ROWS_COUNTED));
}

int scs_p_CursorPrepare(SCS *scs, PgStmtRec *rec, const char *sql) {
    scs_p_AnalysisReset(scs);
    scs->hiddenKeyColumns = 0;
    RestoreRequested(scs);
    scs->flags &= static_cast<uint16_t>(~SCS_TYPE_SET);
    scs->requestedCursorType = scs->cursorType;
    scs->requestedConcurrency = scs->concurrency;
    scs->analysisKind = BackendKind(rec, sql);
    scs->analysisFlags = scs->analysisKind == kAnalysisSelect ? 0 : 0x200;
    int rc;
    if (!Scrollable(scs)) {
        RVC_Release(&scs->rowVersions);
        if (scs->describeKeys == 0 && scs->addKeyColumns == 0) return kErrNone;
        if (match_word("SELECT", sql) == nullptr) return kErrNone;
    }
    scs->flags |= SCS_ANALYSED;
    if ((rc = ScAuxStmtEnsure(scs)) != kErrNone ||
        (rc = ScAuxStmtEnsure(scs, &scs->auxStmt2)) != kErrNone)
        return rc;
    if ((rc = RowVersionsFollow(scs)) != kErrNone) return rc;
    if (scs->cursorType == kCursorDynamic && scs->rowVersioning &&
        (rc = RVC_DeleteCursorRows(&scs->rowVersions)) != kErrNone)
        return rc;
    scs->sqlText = s_strdup(sql);
    rc = SCR_AnalyseSQL(&scs->analysis, sql, 0, scs->noQualifiers != 0, ScsScanCharset(scs));
    if (rc == kErrMemory) return rc;
    if (rc != kErrNone) {
        // The statement runs as the server reads it: a scrollable cursor over it is
        // static and read-only, and every row it returns is read once.
        LogAnalysisFailure(scs, sql);
        ForgetResult(scs);
        scs->analysisFlags = scs->analysisKind == kAnalysisSelect ? 0 : 0x200;
        SCR_Free(&scs->analysis);
        return Scrollable(scs) ? scs_p_ChangeCursorType(scs) : kErrNone;
    }
    const int32_t kind = scs->analysis.kind;
    if (kind != kKindDeletePositioned && kind != kKindUpdatePositioned) ForgetResult(scs);
    switch (kind) {
    case kKindDeletePositioned:
    case kKindUpdatePositioned:
        return scs_p_CheckUpdatable(scs);
    case kKindDeleteSearched:
    case kKindInsert:
    case kKindUpdateSearched:
        scs->analysisKind = kind;
        return kErrNone;
    case kAnalysisSelect:
        scs->analysisKind = kAnalysisSelect;
        return SelectSetUp(scs);
    default:
        scs->analysisKind = kind == kAnalysisEscape ? kAnalysisEscape : scs->analysisKind;
        return Scrollable(scs) ? scs_p_ChangeCursorType(scs) : kErrNone;
    }
}

int scs_p_CursorReopen(SCS *scs, PgStmtRec *rec) {
    bool same = true;
    int rc = ScTablesSame(scs, &same);
    if (rc != kErrNone || same) return rc;
    // Its tables changed since the prepare: the cursor opens on them as they are now.
    const int32_t type = scs->cursorType;
    const int32_t concurrency = scs->concurrency;
    const char *source = rec->request.source != nullptr ? rec->request.source : rec->request.rewritten;
    char *text = s_strdup(source != nullptr ? source : "");
    // The application's parameters, set for this execute, stay.
    ParamTypeDesc *descs = scs->paramDescs;
    const uint16_t descCount = scs->paramDescCount;
    const uint16_t kept = scs->flags & SCS_PARAMS_KEPT;
    scs->paramDescs = nullptr;
    scs->paramDescCount = 0;
    rc = scs_p_CursorPrepare(scs, rec, text);
    s_free(text);
    s_free(scs->paramDescs);
    scs->paramDescs = descs;
    scs->paramDescCount = descCount;
    scs->flags |= kept;
    if (rc == kErrNone && scs->cursorType == type && scs->concurrency == concurrency) return kErrNone;
    // Served otherwise now (a table left without a key), which only a prepare can
    // tell the application: the statement must be prepared again.
    RestoreRequested(scs);
    rec->flags &= static_cast<uint16_t>(~kPgStmtPrepared);
    if (rc == kErrNone) {
        PgPostErrorText(&rec->errors,
                        "The tables of the statement changed since it was prepared, so that its "
                        "cursor cannot be served as asked: prepare the statement again",
                        kErrGeneral);
        rc = kErrGeneral;
    }
    return rc;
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
