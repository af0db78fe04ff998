// Parameters of procedure-call escapes (see pg_stmt_call.h).
#include "drv_pgr95/pg_stmt_call.h"

#include <cstring>

#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

namespace {

// Columns of the procedure-columns result (0-based) that describe a parameter.
constexpr int kColColumnType = 4;
constexpr int kColDataType = 5;
constexpr int kColColumnSize = 7;
constexpr int kColDecimalDigits = 9;
constexpr int kColNullable = 11;

// COLUMN_TYPE values.
constexpr int16_t kParamInOut = 2;
constexpr int16_t kParamOutput = 4;
constexpr int16_t kParamReturn = 5;

void CallParamDesc(ColumnDesc *d) {
    strcpy(d->name, "*I");
    d->native_type = static_cast<uint32_t>(-9999);
    d->sql_type = 12;
    d->nullable_updatable = 1;
    d->column_size = 255;
    d->display_size = 255;
    d->storage_type = kStoreCharNul;
}

int16_t Int16At(const RowBuffer &rows, int col, int row) {
    int16_t v;
    memcpy(&v, RowBufferCell(&rows.columns[col], static_cast<uint32_t>(row)), 2);
    return v;
}

int32_t Int32At(const RowBuffer &rows, int col, int row) {
    int32_t v;
    memcpy(&v, RowBufferCell(&rows.columns[col], static_cast<uint32_t>(row)), 4);
    return v;
}

// The block has the shape of a procedure-columns result.
bool ShapeFits(const RowBuffer &rows) {
    if (rows.columns_in_use <= kColNullable) return false;
    for (int c : {kColColumnType, kColDataType, kColDecimalDigits, kColNullable})
        if (rows.columns[c].storage_type != kStoreInt16) return false;
    return rows.columns[kColColumnSize].storage_type == kStoreInt32;
}

// Reads the catalog rows of the procedure into the descriptions.  0 or kErrParamCount.
int FillFromCatalog(PgStmtRec *stmt, BeHandle tmp, uint16_t n) {
    Request &req = stmt->request;
    const bool hasReturn = (req.flags & kRequestCallReturn) != 0;
    uint16_t filled = 0;
    while (filled < n) {
        RowBuffer rows{};
        if (DRV_Fetch(tmp, static_cast<uint16_t>(n + 1), &rows) != kErrNone || rows.row_count == 0 ||
            !ShapeFits(rows)) {
            RowBufferClear(&rows);
            break;
        }
        for (int r = 0; r < rows.row_count && filled < n; ++r) {
            int16_t type = Int16At(rows, kColColumnType, r);
            if (r == 0 && type == kParamReturn && !hasReturn) continue;
            if (r == 0 && type != kParamReturn && hasReturn) {
                RowBufferClear(&rows);
                return kErrParamCount;
            }
            ColumnDesc *d = &stmt->paramDescs[filled++];
            d->sql_type = Int16At(rows, kColDataType, r);
            d->native_type = static_cast<uint32_t>(d->sql_type);
            d->column_size = d->display_size = Int32At(rows, kColColumnSize, r);
            d->decimal_digits = Int16At(rows, kColDecimalDigits, r);
            d->nullable_updatable = static_cast<uint32_t>(Int16At(rows, kColNullable, r)) & 0xF;
            if (type == kParamInOut) {
                strcpy(d->name, "*B");
                ++req.ioCount;
                --req.markerCount;
            } else if (type == kParamOutput || type == kParamReturn) {
                strcpy(d->name, "*O");
                ++req.selectCount;
                --req.markerCount;
            }
        }
        RowBufferClear(&rows);
    }
    return kErrNone;
}

}  // namespace

void PgCallTrimOutputMarkers(char *text, int keep) {
    char *lastComma = nullptr;
    int seen = 0;
    for (char *p = text; p && *p; ++p) {
        if (*p == ',') {
            lastComma = p;
        } else if (*p == kPgMarker && ++seen > keep && lastComma != nullptr) {
            *p = ' ';
            *lastComma = ' ';
            lastComma = nullptr;
        }
    }
}

int PgDescribeCallParams(PgStmtRec *stmt) {
    Request &req = stmt->request;
    uint16_t n = static_cast<uint16_t>(req.markerCount);
    req.selectCount = 0;
    ColumnDesc *d = ColumnDescsAlloc(n);
    if (d == nullptr) return kErrMemory;
    for (uint16_t i = 0; i < n; ++i) CallParamDesc(&d[i]);
    stmt->paramDescs = d;
    stmt->paramCount = n;

    PgCallName name{};
    int rc = PgCallNameParse(req.source, &name);
    if (rc == kErrNoDataFound) return kErrNone;
    if (rc != kErrNone) return rc;
    stmt->procQualifier = name.qualifier;
    stmt->procOwner = name.owner;
    stmt->procName = name.name;

    BeHandle tmp = 0;
    rc = DRV_AllocStmt(stmt->conn->handle, &tmp);
    if (rc != kErrNone) return rc;
    int query = PgProcedureColumnsQuery(tmp, name.qualifier ? name.qualifier : "",
                                        name.owner ? name.owner : "", name.name ? name.name : "", "%");
    if (query == kErrNone) {
        rc = FillFromCatalog(stmt, tmp, n);
    } else {
        // Without the catalog only the text tells directions: a "?=" marker is the
        // return value, every other marker stays an input.
        LOG_AT(kLogDebug, "procedure columns of %s not available (%d)", name.name ? name.name : "",
               query);
        if ((req.flags & kRequestCallReturn) && n > 0) {
            strcpy(d[0].name, "*O");
            ++req.selectCount;
            --req.markerCount;
        }
    }
    DRV_FreeStmt(tmp);
    if (rc != kErrNone) return rc;
    PgCallTrimOutputMarkers(req.rewritten, req.ioCount + req.markerCount);
    if (query == kErrNone) stmt->paramsDescribed = 1;
    return kErrNone;
}
