// What the catalog slots share: running a query template with the call's arguments
// quoted for the server, lower-casing arguments, and the cells the row callbacks and
// static catalog results write (see pg_catalog.h).
#include "drv_pgr95/pg_catalog.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "drv_pgr95/catalog_args.h"
#include "drv_pgr95/pg_escape_scan.h"
#include "drv_pgr95/pg_exec.h"
#include "drv_pgr95/pg_param.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_template.h"
#include "drv_pgr95/pg_types.h"
#include "drv_pgr95/pg_variant.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/mem_pool.h"
#include "util/row_buffer.h"
#include "util/text_conv.h"

namespace {

// Owns a pool for the duration of one expansion.
struct PoolGuard {
    mpl_t pool;
    PoolGuard() { mpl_init(&pool); }
    ~PoolGuard() { mpl_destroy(&pool); }
    PoolGuard(const PoolGuard &) = delete;
    PoolGuard &operator=(const PoolGuard &) = delete;
};

}  // namespace

int PgExecTemplate(PgStmtRec *stmt, const char *tmpl, const PgCatalogArgv &argv) {
    // Scratch copies for the conditions (which may unescape them in place) and the
    // literals for insertion; absent arguments stay null in both.
    std::string store[2 * kPgCatArgsMax];
    char *args[2 * kPgCatArgsMax] = {};
    const int32_t version = stmt->conn->serverVersion;
    const unsigned charset = stmt->conn->session.scanCharset;
    for (int i = 0; i < argv.count && i < kPgCatArgsMax; ++i) {
        const char *text = argv.texts[i];
        if (text == nullptr) continue;
        store[i] = text;
        args[i] = store[i].data();
        std::string value = text;
        if (argv.patternMask & (1u << i)) {
            PatternHasWildcard(value.data(), charset);  // unescapes only a text without wildcards
            value.resize(strlen(value.c_str()));
        }
        PgAppendLiteral(store[kPgCatLiteral + i], value, version, charset);
        args[kPgCatLiteral + i] = store[kPgCatLiteral + i].data();
    }

    PoolGuard guard;
    SqlTemplateExpand(&guard.pool, tmpl, args, 2 * kPgCatArgsMax, charset);
    const char *sql = mpl_finish(&guard.pool);
    // Prepared as it stands: no escape rewriting (cleared also when the prepare throws).
    struct NoScan {
        PgStmtRec *stmt;
        explicit NoScan(PgStmtRec *s) : stmt(s) { stmt->noScan = 1; }
        ~NoScan() { stmt->noScan = 0; }
    };
    int rc;
    {
        NoScan hold(stmt);
        rc = DRV_Prepare(stmt->handle, sql);
    }
    if (rc != kErrNone) return rc;
    return PgExecCatalogQuery(stmt, nullptr);
}

int PgExecCatalogQuery(PgStmtRec *stmt, const char *sql) {
    // Reading the catalogs is no work of the application's: in manual-commit mode it
    // opens no block, so that the session stays idle between transactions.
    struct Catalog {
        PgStmtRec *stmt;
        explicit Catalog(PgStmtRec *s) : stmt(s) { stmt->catalogQuery = 1; }
        ~Catalog() { stmt->catalogQuery = 0; }
    } hold(stmt);
    return sql != nullptr ? DRV_ExecDirect(stmt->handle, sql, nullptr, 0, nullptr) : DRV_Execute(stmt->handle);
}

// Each step of a chain replaces the base and its modifier by the inner domain's, as
// the server does; a domain over a domain has no modifier of its own.  A domain NOT NULL
// anywhere on the chain makes the column NOT NULL (the server checks every domain's
// constraints on the way down), whatever the domains nearer the column say.
//
// Every domain of the database, each with the end of its chain (8.4 on): the anchor
// reads the domains, the step the next base while it is a domain.
#define QV_DOMAIN_CHAIN_ALL                                                                                            \
    "WITH RECURSIVE chain(dom_oid, base_oid, base_mod, not_null) AS ("                                                 \
    "SELECT dt.oid, dt.typbasetype, dt.typtypmod, dt.typnotnull FROM pg_catalog.pg_type dt"                           \
    " WHERE dt.typtype OPERATOR(pg_catalog.=) 'd'"                                                                     \
    " UNION ALL SELECT chain.dom_oid, dt.typbasetype, dt.typtypmod, chain.not_null OR dt.typnotnull FROM chain"      \
    " JOIN pg_catalog.pg_type dt ON dt.oid OPERATOR(pg_catalog.=) chain.base_oid WHERE dt.typtype OPERATOR(pg_catalog.=) 'd')" \
    " SELECT chain.dom_oid, chain.base_oid, chain.base_mod, chain.not_null FROM chain"                                \
    " JOIN pg_catalog.pg_type b ON b.oid OPERATOR(pg_catalog.=) chain.base_oid WHERE b.typtype OPERATOR(pg_catalog.<>) 'd'"
// Every domain with its own base (7.3 to 8.3), and `more` items of dt after them.
#define QV_DOMAIN_ONE_STEP_OF(more)                                                       \
    "SELECT dt.oid AS dom_oid, dt.typbasetype AS base_oid, dt.typtypmod AS base_mod" more \
    " FROM pg_catalog.pg_type dt WHERE dt.typtype OPERATOR(pg_catalog.=) 'd'"

const char *PgDomainBasesQuery(int32_t version) {
    return version >= kPgVersionSchemas ? QV_DOMAIN_ONE_STEP_OF("") : nullptr;
}

const char *PgDomainBasesJoin(int32_t version) {
    // The chain of the one column's type (9.3 on): the anchor is the type row t itself
    // when it is a domain, so that a column of another type reads nothing more.  Each
    // step looks the next base up by its OID (QV_DOMAIN_NEXT_BASE); the chain ends at
    // the first base that is no domain, its last row.
    static constexpr char kLateral[] =
        " LEFT JOIN LATERAL (WITH RECURSIVE chain(base_oid, base_mod, depth, not_null) AS ("
        "SELECT t.typbasetype, t.typtypmod, 1, t.typnotnull WHERE t.typtype OPERATOR(pg_catalog.=) 'd'"
        " UNION ALL SELECT s.typbasetype, s.typtypmod, chain.depth OPERATOR(pg_catalog.+) 1,"
        " chain.not_null OR s.typnotnull FROM chain, " QV_DOMAIN_NEXT_BASE ")"
        " SELECT chain.base_oid, chain.base_mod, chain.not_null FROM chain ORDER BY chain.depth DESC LIMIT 1) db ON true";
    static constexpr char kAll[] =
        " LEFT JOIN (" QV_DOMAIN_CHAIN_ALL ") db ON db.dom_oid OPERATOR(pg_catalog.=) t.oid";
    // One step: a domain over a domain NOT NULL is not seen as NOT NULL (nor its type as
    // the last base).
    static constexpr char kOneStep[] =
        " LEFT JOIN (" QV_DOMAIN_ONE_STEP_OF(", dt.typnotnull AS not_null") ") db"
        " ON db.dom_oid OPERATOR(pg_catalog.=) t.oid";
    if (version >= kPgVersionLateral) return kLateral;
    if (version >= kPgVersionRecursive) return kAll;
    return version >= kPgVersionSchemas ? kOneStep : "";
}

int PgCatalogBegin(BeHandle h, CatalogArgs *args, int lower, PgStmtRec **stmt) {
    *stmt = PgStmtFind(h);
    if (*stmt == nullptr || args == nullptr) return kErrArgumentValue;
    PgLowerArgsIfNqi(*stmt, lower, args->texts);
    return kErrNone;
}

void PgDatetimeCodes(int32_t sqlType, int32_t otherSub, int32_t *sqlDataType, int32_t *sub) {
    *sqlDataType = 9;  // SQL_DATETIME
    switch (sqlType) {
    case 9: case 91: *sub = 1; return;
    case 10: case 92: *sub = 2; return;
    case 11: case 93: *sub = 3; return;
    default: *sqlDataType = sqlType; *sub = otherSub; return;
    }
}

int PgStaticRowsBegin(PgStmtRec *stmt, uint16_t n, RowBuffer *rows, bool *ready) {
    RowBufferClear(rows);
    *ready = false;
    if (n == 0) return kErrNone;
    int rc = RowBufferFromColumnDescs(stmt->results, stmt->resultCount, n, rows);
    if (rc != kErrNone) {
        RowBufferClear(rows);
        return rc;
    }
    rows->row_count = 0;
    *ready = true;
    return kErrNone;
}

void PgLowerArgs(int n, char **texts, unsigned charset) {
    for (int i = 0; i < n; ++i) {
        if (texts[i] == nullptr) continue;
        if ((charset & kScanCharsetMask) == 0) {
            utf8_tolower(texts[i], static_cast<SQLLEN>(strlen(texts[i]) + 1));
            continue;
        }
        PgFoldAsciiLetters(texts[i], strlen(texts[i]), charset);
    }
}

void PgLowerArgsIfNqi(const PgStmtRec *stmt, int n, char **texts) {
    if (stmt->conn->settings.noQuotedIds) PgLowerArgs(n, texts, stmt->conn->session.scanCharset);
}

int PgTablesRowFix(PgStmtRec *, uint16_t, RowBuffer *rows) {
    for (uint32_t r = 0; r < RowBufferRows(rows->row_count); ++r)
        for (int c = 0; c < 2 && c < rows->columns_in_use; ++c) rows->columns[c].indicators[r] = kIndNull;
    return kErrNone;
}

void PgSetResultSqlType(PgStmtRec *stmt, int col, int32_t sqlType) {
    if (col >= 0 && col < stmt->resultCount) stmt->results[col].sql_type = sqlType;
}

bool PgCellUtf8(const RowBuffer *rows, uint32_t row, int col, std::string *out) {
    const RowBufferColumn *c = &rows->columns[col];
    if (c->indicators[row] != kIndValue) return false;
    RowBufferHeapCell cell = RowBufferHeapCellGet(c, row);
    if (c->storage_type == kStoreHeapChar) {
        out->assign(static_cast<const char *>(cell.data), cell.data ? cell.length : 0);
        return true;
    }
    if (c->storage_type == kStoreHeapWChar) {
        out->clear();
        if (cell.data == nullptr) return true;
        char *text = utf16_to_utf8_dupn(static_cast<const SQLWCHAR *>(cell.data), cell.length);
        if (text == nullptr) throw std::bad_alloc();
        out->assign(text);
        free(text);
        return true;
    }
    return false;
}

void PgCellSetNumber(RowBuffer *rows, uint32_t row, int col, int32_t value) {
    RowBufferColumn *c = &rows->columns[col];
    char text[16];
    int len = snprintf(text, sizeof text, "%d", value);
    RowBufferHeapCell cell = RowBufferHeapCellGet(c, row);
    if (cell.data == nullptr || cell.length < static_cast<uint32_t>(len)) {
        void *block = realloc(cell.data, static_cast<size_t>(len) + 1);
        if (block == nullptr) throw std::bad_alloc();
        cell.data = block;
    }
    memcpy(cell.data, text, static_cast<size_t>(len) + 1);
    cell.length = static_cast<uint32_t>(len);
    RowBufferHeapCellSet(c, row, cell);
    c->indicators[row] = kIndValue;
}

void PgCellSetString(RowBuffer *rows, uint32_t row, int col, const char *text, bool wide) {
    RowBufferColumn *c = &rows->columns[col];
    if (text == nullptr) {
        c->indicators[row] = kIndNull;
        return;
    }
    c->indicators[row] = kIndValue;
    unsigned char *cell = RowBufferCell(c, row);
    if (wide && kPgVariant.wideText) {
        utf8_to_utf16_buf(text, reinterpret_cast<SQLWCHAR *>(cell),
                          static_cast<SQLLEN>(c->cell_width / 2));
        return;
    }
    size_t len = Utf8CutLength(text, strlen(text), c->cell_width - 1);
    memcpy(cell, text, len);
    cell[len] = '\0';
}

void PgCellSetInt(RowBuffer *rows, uint32_t row, int col, int32_t value) {
    RowBufferColumn *c = &rows->columns[col];
    if (value == -9999) {
        c->indicators[row] = kIndNull;
        return;
    }
    c->indicators[row] = kIndValue;
    unsigned char *cell = RowBufferCell(c, row);
    if (c->storage_type == kStoreInt16) {
        int16_t v = static_cast<int16_t>(value);
        memcpy(cell, &v, sizeof v);
    } else if (c->storage_type == kStoreInt32) {
        memcpy(cell, &value, sizeof value);
    }
}

// The bytes a value of a type takes in the application's buffer of its default C type
// (BUFFER_LENGTH, as the result column's SQL_DESC_OCTET_LENGTH says).
static int32_t TransferOctetLength(const PgSqlDesc &d) {
    return static_cast<int32_t>(ColumnTransferOctetLength(d.sqlType, d.columnSize));
}

// The same of a character or binary SQL type (CHAR_OCTET_LENGTH); -1 for the other types.
static int32_t CharOctetLength(const PgSqlDesc &d) {
    switch (d.sqlType) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
        case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
        case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
            return TransferOctetLength(d);
        default:
            return -1;
    }
}

int PgTypeRowFix(PgStmtRec *stmt, const PgTypeFixColumns &cols, RowBuffer *rows) {
    const int all[] = {cols.dataType, cols.columnSize, cols.bufferLength,
                       cols.decimalDigits, cols.sqlDataType, cols.datetimeSub,
                       cols.charOctetLength};
    for (int c : all) {
        if (c < 0) continue;
        if (c >= rows->columns_in_use || rows->columns[c].storage_type != kStoreHeapChar)
            return kErrColumnType;
    }
    const PgConnRec *conn = stmt->conn;
    std::string text;
    for (uint32_t r = 0; r < RowBufferRows(rows->row_count); ++r) {
        if (!PgCellUtf8(rows, r, cols.dataType, &text)) continue;
        uint32_t oid = static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
        int32_t typmod = -1;
        if (cols.bufferLength >= 0 && PgCellUtf8(rows, r, cols.bufferLength, &text))
            typmod = static_cast<int32_t>(strtol(text.c_str(), nullptr, 10));
        PgSqlDesc d = PgTypeDescribe(oid, typmod, conn->settings.jet != 0,
                                     static_cast<uint32_t>(conn->odbcVersion), conn->wideClient != 0,
                                     conn->serverVersion);
        PgCellSetNumber(rows, r, cols.dataType, d.sqlType);
        if (cols.columnSize >= 0) PgCellSetNumber(rows, r, cols.columnSize, d.columnSize);
        if (cols.bufferLength >= 0) PgCellSetNumber(rows, r, cols.bufferLength, TransferOctetLength(d));
        if (cols.decimalDigits >= 0) PgCellSetNumber(rows, r, cols.decimalDigits, d.decimalDigits);
        int32_t sqlDataType, sub;
        PgDatetimeCodes(d.sqlType, 0, &sqlDataType, &sub);
        if (cols.sqlDataType >= 0) PgCellSetNumber(rows, r, cols.sqlDataType, sqlDataType);
        if (cols.datetimeSub >= 0) PgCellSetNumber(rows, r, cols.datetimeSub, sub);
        if (cols.charOctetLength >= 0 && CharOctetLength(d) >= 0)
            PgCellSetNumber(rows, r, cols.charOctetLength, CharOctetLength(d));
    }
    return kErrNone;
}
