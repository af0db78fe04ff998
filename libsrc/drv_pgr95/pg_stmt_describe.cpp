// Describing a statement's result and parameters, and the column attribute matrix
// (see pg_stmt.h).
#include <cstring>
#include <string>
#include <vector>

#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_stmt_cursor.h"
#include "drv_pgr95/pg_txn.h"
#include "drv_pgr95/pg_types.h"
#include "scrs/scr_param_desc.h"
#include "util/col_attr.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/str_util.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

namespace {

// The attribute rows of the matrix, in order, with their defaults.  SEARCHABLE is
// carried negative (never reported); 1053, 1055 and the base column name are left to
// the cursor layer, which answers them for the statements it analysed.
struct AttrRow {
    int16_t attribute;
    int16_t valueType;
    int32_t defaultValue;
};
constexpr AttrRow kAttrRows[] = {
    {11, kColAttrInt, 0},    // SQL_DESC_AUTO_UNIQUE_VALUE
    {12, kColAttrInt, 0},    // SQL_DESC_CASE_SENSITIVE
    {-13, kColAttrInt, 0},   // SQL_DESC_SEARCHABLE
    {10, kColAttrInt, 2},    // SQL_DESC_UPDATABLE
    {14, kColAttrText, 0},   // SQL_DESC_TYPE_NAME
    {27, kColAttrText, 0},   // SQL_DESC_LITERAL_PREFIX
    {28, kColAttrText, 0},   // SQL_DESC_LITERAL_SUFFIX
    {1053, kColAttrInt, 0},  // key column
    {35, kColAttrInt, 0},    // SQL_DESC_ROWVER
    {1055, kColAttrInt, 0},  // expression
    {-22, kColAttrText, 0},  // SQL_DESC_BASE_COLUMN_NAME, from the cursor layer only
};
constexpr uint16_t kAttrRowCount = sizeof kAttrRows / sizeof kAttrRows[0];

// Native types whose values compare case-sensitively.
bool CaseSensitive(uint32_t native) {
    for (uint32_t t : {18u, 19u, 25u, 409u, 410u, 411u, 1042u, 1043u})
        if (native == t) return true;
    return false;
}

void FillAttr(ColAttr *e, const ColumnDesc &d) {
    switch (e->attribute < 0 ? -e->attribute : e->attribute) {
    case 10: e->value.integer = 2; break;
    case 11:
    case 35: e->value.integer = 0; break;
    case 12: e->value.integer = CaseSensitive(d.native_type) ? 1 : 0; break;
    case 14: {
        char name[64];
        PgTypeName(d.native_type, name, sizeof name);
        e->value.text = s_strdup(name);
        break;
    }
    case 27:
    case 28: e->value.text = s_strdup(PgTypeLiteralQuote(d.native_type)); break;
    case 1053:
    case 1055:
    case 22: e->attribute = static_cast<int16_t>(-(e->attribute < 0 ? -e->attribute : e->attribute)); break;
    default: break;
    }
}

void FreeMatrixTexts(ColAttr *matrix, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (matrix[i].value_type == kColAttrText) {
            s_free(matrix[i].value.text);
            matrix[i].value.text = nullptr;
        }
}

// Builds the attribute list of `n` columns.  0 or kErrMemory.
int ColAttrMatrix(PgStmtRec *stmt, uint16_t n, ColumnDesc *descs, uint16_t *count, ColAttr **list) {
    const size_t stride = size_t{n} + 1;
    const size_t total = stride * kAttrRowCount;
    ColAttr *matrix = static_cast<ColAttr *>(s_alloc(total, sizeof(ColAttr)));
    for (uint16_t a = 0; a < kAttrRowCount; ++a) {
        for (size_t c = 0; c <= n; ++c) {
            ColAttr *e = &matrix[a * stride + c];
            e->attribute = kAttrRows[a].attribute;
            e->value_type = kAttrRows[a].valueType;
            e->value.integer = kAttrRows[a].defaultValue;
            if (c == 0) continue;
            e->column = static_cast<uint16_t>(c);
            FillAttr(e, descs[c - 1]);
        }
    }
    if (stmt->cursor.flags & SCS_COLATTRS_READY)
        for (uint16_t c = 1; c <= n; ++c)
            PgCursorColAttribs(stmt, c, nullptr, static_cast<uint16_t>(stride), kAttrRowCount,
                               matrix);
    int rc = ColAttrListBuild(static_cast<uint16_t>(total), matrix, count, list, kColAttrDupText);
    FreeMatrixTexts(matrix, total);
    s_free(matrix);
    return rc == 0 ? kErrNone : kErrMemory;
}

// The describing query keeps no parameter marker: a marker that PgSqlNoRows left (in
// the select list) stands as NULL, so that the text the server sees is valid.
std::string WithoutMarkers(const char *text) {
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (*p == kPgMarker)
            out += "NULL";
        else
            out += *p;
    }
    return out;
}

// Learns the result columns of a SELECT by running its variant that returns no rows.
int DescribeByNoRows(PgStmtRec *stmt) {
    const char *text = stmt->request.rewritten;
    if (text == nullptr || match_word("SELECT", text) == nullptr) return kErrNone;
    PgConnRec *conn = stmt->conn;
    unsigned options = PgConnSqlOptions(conn);
    // SELECT ... INTO returns no rows: it is described as having no columns, never run.
    if (PgSelectInto(text, options)) return kErrNone;
    if (PgSessionBusy(conn, nullptr)) return kErrConnectionBusy;
    char *noRows = PgSqlNoRows(text, options);
    std::string sql = WithoutMarkers(noRows);
    s_free(noRows);
    // The query runs in the open block, and opens none: describing is not running, and
    // in manual-commit mode the session stays idle (a serializable transaction takes
    // its snapshot at its first statement, not here).  Refused in the open block, it
    // aborts that block, which only a rollback (or commit) ends.
    PgSession *s = stmt->session;
    pg_session_set_query(s, sql.c_str());
    if (pg_exec(s) != 0 || pg_wait_row(s) == 1) {
        pg_session_set_query(s, nullptr);
        // A link lost on the way is the reason, not the statement.
        if (!pg_session_connected(s)) return kErrCommLink;
        PgPostError(&stmt->errors, kErrNotPrepared);
        return kErrSyntax;
    }
    pg_session_set_query(s, nullptr);
    int rc = PgTakeResultDescs(stmt);
    if (pg_discard_result(s) != 0) return kErrSyntax;
    return rc;
}

// Keeps the probes of a parameter description from harming the application's open
// transaction block: a probe the server refuses would abort it, so inside a block
// they run under a savepoint that is rolled back to (and released) afterwards.
// Outside a block (also in manual-commit mode between transactions) they open none.
class ProbeSavepoint {
public:
    explicit ProbeSavepoint(PgConnRec *conn) : conn_(conn) {
        active_ = PgBlockOpen(conn) && !(conn->txnFlags & kPgTxnResultPending) &&
                  !conn->noTransactions && PgSessionRun(&conn->session, kSet) == 0;
    }
    ~ProbeSavepoint() {
        if (!active_) return;
        if (PgSessionRun(&conn_->session, kRollbackTo) == 0) PgSessionRun(&conn_->session, kRelease);
    }
    ProbeSavepoint(const ProbeSavepoint &) = delete;
    ProbeSavepoint &operator=(const ProbeSavepoint &) = delete;

private:
    static constexpr const char kSet[] = "savepoint qv_describe_probe";
    static constexpr const char kRollbackTo[] = "rollback to savepoint qv_describe_probe";
    static constexpr const char kRelease[] = "release savepoint qv_describe_probe";
    PgConnRec *conn_;
    bool active_ = false;
};

// Describes the statement's parameters from the probes' result columns, in order
// (with a marker map, only the columns it marks '?').  A probe the server refuses
// ends the walk with its error; the statement keeps its default descriptions then.
int DescribeFromProbes(PgStmtRec *stmt, const SCR_DESCSTMT &analysis) {
    ProbeSavepoint savepoint(stmt->conn);
    BeHandle tmp = 0;
    int rc = DRV_AllocStmt(stmt->conn->handle, &tmp);
    const size_t mapLength = analysis.marker_map ? strlen(analysis.marker_map) : 0;
    std::vector<ColumnDesc> found;
    for (int32_t p = 0; rc == kErrNone && p < analysis.probe_count; ++p) {
        uint16_t n = 0;
        ColumnDesc *cols = nullptr;
        rc = DRV_Prepare(tmp, analysis.probes[p]);
        if (rc == kErrNone) rc = DRV_DescribeCols(tmp, &n, &cols);
        for (uint16_t c = 0; rc == kErrNone && c < n; ++c) {
            if (analysis.marker_map != nullptr && (c >= mapLength || analysis.marker_map[c] != '?'))
                continue;
            found.push_back(cols[c]);
        }
        // Only the plain fields are copied below; the column's own strings go here.
        ColumnDescsFree(cols, n);
    }
    if (tmp != 0) DRV_FreeStmt(tmp);
    if (rc != kErrNone) return rc;
    for (size_t i = 0; i < found.size() && i < stmt->paramCount; ++i) {
        ColumnDesc &d = stmt->paramDescs[i];
        const ColumnDesc &col = found[i];
        d.native_type = col.native_type;
        d.sql_type = col.sql_type;
        d.display_size = col.display_size;
        d.storage_type = col.storage_type;
        d.storage_size = col.storage_size;
        d.column_size = col.column_size;
        d.decimal_digits = col.decimal_digits;
        d.nullable_updatable = col.nullable_updatable & kColumnNullableMask;
    }
    return kErrNone;
}

}  // namespace

int PgTakeResultDescs(PgStmtRec *stmt) {
    int16_t count = 0;
    ColumnDesc *descs = nullptr;
    if (pg_get_column_descs(stmt->session, &count, &descs) != 0) return kErrGeneral;
    ColumnDescsFree(stmt->results, stmt->resultCount);
    stmt->results = descs;
    stmt->resultCount = static_cast<uint16_t>(count);
    stmt->columnsDescribed = 1;
    if (stmt->conn->settings.hsfix) {
        for (uint16_t i = 0; i < stmt->resultCount; ++i) {
            utf8_toupper(descs[i].name, sizeof descs[i].name);
            if (descs[i].label) utf8_toupper(descs[i].label, static_cast<SQLLEN>(strlen(descs[i].label) + 1));
        }
    }
    return kErrNone;
}

int DRV_DescribeCols(BeHandle h, uint16_t *count, ColumnDesc **descs) {
    if (count) *count = 0;
    if (descs) *descs = nullptr;
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) return kErrArgumentValue;
    bool call = (stmt->request.flags & kRequestCall) != 0;
    if (!stmt->columnsDescribed && !call) {
        PgStmtCall limited(stmt, PgCallBound::kOrConnection);
        int rc = limited.Finish(DescribeByNoRows(stmt));
        if (rc != kErrNone) return rc;
    }
    if (descs == nullptr) {
        if (count) *count = (stmt->paramCount > 0 && call) ? stmt->paramCount : stmt->resultCount;
        return kErrNone;
    }
    if (stmt->resultCount > 0) {
        *descs = ColumnDescsCopy(stmt->results, stmt->resultCount);
        if (*descs == nullptr) return kErrMemory;
        // A keyset or dynamic cursor knows each column's base table and schema; the
        // call layer keeps these descriptions, and may never ask for the attribute list.
        if (stmt->cursor.flags & SCS_COLATTRS_READY)
            for (uint16_t c = 1; c <= stmt->resultCount; ++c)
                PgCursorColAttribs(stmt, c, &(*descs)[c - 1], 0, 0, nullptr);
    }
    if (count) *count = stmt->resultCount;
    return kErrNone;
}

int DRV_DescribeParams(BeHandle h, uint16_t *count, ColumnDesc **descs) {
    if (count) *count = 0;
    if (descs) *descs = nullptr;
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) return kErrArgumentValue;
    if (count) *count = stmt->paramCount;
    if (descs != nullptr && stmt->paramCount > 0) {
        *descs = ColumnDescsCopy(stmt->paramDescs, stmt->paramCount);
        if (*descs == nullptr) return kErrMemory;
    }
    return kErrNone;
}

int DRV_DescribeColAttrs(BeHandle h, uint16_t *colCount, uint16_t *attrCount, ColumnDesc **descs,
                         ColAttr **attrs) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr || colCount == nullptr || attrCount == nullptr || descs == nullptr ||
        attrs == nullptr)
        return kErrArgumentValue;
    *colCount = *attrCount = 0;
    *descs = nullptr;
    *attrs = nullptr;
    int rc = DRV_DescribeCols(h, colCount, descs);
    if (rc != kErrNone) return rc;
    return ColAttrMatrix(stmt, *colCount, *descs, attrCount, attrs);
}

int PgDescribeParamsByAnalysis(PgStmtRec *stmt) {
    if (!(stmt->flags & kPgStmtPrepared)) {
        LOG_AT(kLogWarning, "execute without prior prepare");
        return kErrSequence;
    }
    if (stmt->flags & kPgStmtResult) {
        LOG_AT(kLogWarning, "Describe params work only before Execute");
        return kErrNone;
    }
    if (!(stmt->request.flags & kRequestMarkers)) return kErrNone;
    SCR_DESCSTMT analysis;
    SCR_DescAnalysisInit(&analysis, "NULL");
    int rc = SCR_AnalyseParamSQL(&analysis, stmt->request.source, stmt->conn->session.scanCharset);
    if (rc == kErrSyntax) {
        // A text the analyser cannot read keeps its default descriptions; it still
        // counts as described.
        log_debug("PgDescribeParamsByAnalysis: %s", analysis.stmt.message ? analysis.stmt.message : "");
        rc = kErrNone;
    } else if (rc == kErrNone &&
        (analysis.marker_map != nullptr || analysis.param_count == stmt->request.markerCount)) {
        PgStmtCall limited(stmt, PgCallBound::kOrConnection);
        rc = limited.Finish(DescribeFromProbes(stmt, analysis));
    }
    SCR_DescAnalysisFree(&analysis);
    if (rc == kErrNone) stmt->paramsDescribed = 1;
    return rc;
}
