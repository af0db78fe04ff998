// The tables of an analysed SELECT as the catalog knows them, their columns, and the
// select list as column descriptors.  A table is resolved exactly as the server would
// read the statement: its name compared with = (never as a pattern), an unqualified
// name taken from the session's search path, unquoted names folded to lower case.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_sql_names.h"
#include "drv_pgr95/catalog_args.h"
#include "util/error_code.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

namespace {

// Rows asked of each DRV_Fetch in ScFetchAll. A block with fewer rows ends the loop, so a result
// of exactly 20 rows costs a third fetch that returns none.
constexpr uint16_t kCatalogBlock = 10;

// The name the server reads for a part of a table name as written: quoted names as
// they stand inside their quotes, others folded as the identifier case says.
std::string ServerName(const SCS *scs, const char *written) {
    // A null part reads as an empty name.
    std::string_view w = written != nullptr ? written : "";
    // A part counts as quoted only when quoteChar is set, the part has at least two characters,
    // and it both starts and ends with that character; a lone quote character takes the unquoted
    // branch.
    if (scs->quoteChar != 0 && w.size() >= 2 && w.front() == scs->quoteChar &&
        w.back() == scs->quoteChar) {
        std::string name = ScIdentUnquote(w, scs->quoteChar);
        // Even quoted names are folded, by quotedIdentCase, so that setting decides whether quoted
        // names keep their case.
        ScIdentFold(&name, scs->quotedIdentCase, ScsScanCharset(scs));
        return name;
    }
    std::string name(w);
    // Unquoted names follow identCase instead.
    ScIdentFold(&name, scs->identCase, ScsScanCharset(scs));
    return name;
}

// Servers from 8.3 on concatenate any value with text.
constexpr int32_t kServerConcatAny = 8003000;
// Servers from 10 on have identity columns, from 12 on stored generated columns.
constexpr int32_t kServerIdentity = 10000000;
// These thresholds are compared with >= against conn->serverVersion.
constexpr int32_t kServerGenerated = 12000000;

}  // namespace

// Builds SQL text for a select-list expression that fingerprints table c, which must be the
// pg_class alias in the enclosing query. The md5 covers its live columns and its unique indexes,
// so adding, dropping, retyping or re-indexing a column changes the value. Without a connection
// record, or on servers below kServerConcatAny, it yields the literal '' so the query keeps a
// column in that place and the shape reads as empty.
const char *ScTableShapeSql(const SCS *scs) {
    // Each column's place, name, type and NOT NULL, and on servers that have them
    // whether the server computes its values (identity, generated): what the cursor
    // writes to a column is decided by them too.
#define QV_CAT QV_OP_PG("||")
// For each live column, ordered by attnum, this gives "attnum attname atttypid atttypmod
// attnotnull" plus whatever computed adds, joined by ','. Then comes ';', then one "indexrelid
// indkey primary no-predicate no-expressions" entry per unique index, joined by ','. The md5 is
// taken over that whole text.
#define QV_TABLE_SHAPE(computed)                                                              \
    "pg_catalog.md5(pg_catalog.array_to_string(ARRAY("                                       \
    "SELECT a.attnum" QV_CAT "' '" QV_CAT "a.attname" QV_CAT "' '" QV_CAT "a.atttypid" QV_CAT  \
    "' '" QV_CAT "a.atttypmod" QV_CAT "' '" QV_CAT "a.attnotnull" computed                     \
    " FROM pg_catalog.pg_attribute a WHERE a.attrelid OPERATOR(pg_catalog.=) c.oid"            \
    " AND a.attnum OPERATOR(pg_catalog.>) 0 AND NOT a.attisdropped ORDER BY a.attnum), ',')"    \
    QV_CAT "';'" QV_CAT "pg_catalog.array_to_string(ARRAY(SELECT i.indexrelid" QV_CAT "' '"     \
    QV_CAT "i.indkey::pg_catalog.text" QV_CAT "' '" QV_CAT "i.indisprimary" QV_CAT "' '"       \
    QV_CAT "(i.indpred IS NULL)" QV_CAT "' '" QV_CAT "(i.indexprs IS NULL)"                     \
    " FROM pg_catalog.pg_index i WHERE i.indrelid OPERATOR(pg_catalog.=) c.oid AND"            \
    " i.indisunique ORDER BY i.indexrelid), ','))"
    // The three variants are fixed at compile time as static arrays, so the pointer returned stays
    // valid after the call.
    static constexpr char kShape[] = QV_TABLE_SHAPE("");
    static constexpr char kShapeIdentity[] = QV_TABLE_SHAPE(QV_CAT "' '" QV_CAT "a.attidentity");
    static constexpr char kShapeGenerated[] =
        QV_TABLE_SHAPE(QV_CAT "' '" QV_CAT "a.attidentity" QV_CAT "' '" QV_CAT "a.attgenerated");
#undef QV_TABLE_SHAPE
#undef QV_CAT
    const PgConnRec *conn = ScsConnRec(scs->backendConn);
    if (conn == nullptr || conn->serverVersion < kServerConcatAny) return "''";
    if (conn->serverVersion >= kServerGenerated) return kShapeGenerated;
    return conn->serverVersion >= kServerIdentity ? kShapeIdentity : kShape;
}

namespace {

// The query that finds one table or view: by schema when the entry names one, else
// the relation of that name the search path makes visible (temporary tables and
// pg_catalog included, in the server's own order).  Its names, oids and shape.
std::string TableQuery(const SCS *scs, const SCR_TBLDESC &t) {
    // Column order is 0 catalog, 1 schema, 2 relname, 3 oid, 4 relnamespace, 5 shape;
    // scs_p_GetTblDescs reads the cells by these indexes.
    std::string sql =
        "SELECT pg_catalog.current_database()::pg_catalog.varchar, n.nspname::pg_catalog.varchar,"
        " c.relname::pg_catalog.varchar, c.oid, c.relnamespace, ";
    sql += ScTableShapeSql(scs);
    // Only ordinary, partitioned and foreign tables, views and materialized views qualify. Each
    // comparison names pg_catalog's operator, so an operator found on the search path cannot take
    // its place.
    sql += " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=)"
           " c.relnamespace WHERE (c.relkind OPERATOR(pg_catalog.=) 'r' OR c.relkind"
           " OPERATOR(pg_catalog.=) 'p' OR c.relkind OPERATOR(pg_catalog.=) 'v' OR c.relkind"
           " OPERATOR(pg_catalog.=) 'm' OR c.relkind OPERATOR(pg_catalog.=) 'f') AND c.relname"
           " OPERATOR(pg_catalog.=) ";
    // The server form of the name goes in as a literal compared with =, so characters such as _ or
    // % match only themselves.
    ScSqlLiteral(scs, &sql, ServerName(scs, t.name));
    // With a schema, the row must be in that schema. Without one, pg_table_is_visible keeps only
    // the relation the search path reaches first, so a same-named table further down the path
    // yields no second row.
    if (t.owner != nullptr && t.owner[0] != '\0') {
        sql += " AND n.nspname OPERATOR(pg_catalog.=) ";
        ScSqlLiteral(scs, &sql, ServerName(scs, t.owner));
    } else {
        sql += " AND pg_catalog.pg_table_is_visible(c.oid)";
    }
    // The qualifier only filters: naming any database other than the current one leaves no row,
    // which scs_p_GetTblDescs reports as table not found.
    if (t.qualifier != nullptr && t.qualifier[0] != '\0') {
        sql += " AND pg_catalog.current_database() OPERATOR(pg_catalog.=) ";
        ScSqlLiteral(scs, &sql, ServerName(scs, t.qualifier));
    }
    return sql;
}

// The copy is made before the old string is freed; the field then owns the new copy.
void Replace(char **field, const std::string &text) {
    char *copy = s_strdup(text.c_str());
    s_free(*field);
    *field = copy;
}

// The names of the columns of table t that take no value from a statement: the
// server computes them (a stored generated column, an identity column GENERATED
// ALWAYS) and refuses an UPDATE or INSERT that names them.  None before the server
// has such columns, or for a table the catalog has not confirmed.
int ComputedColumns(SCS *scs, const SCR_TBLDESC &t, std::vector<std::string> *names) {
    // The list is cleared first, so every early return leaves it empty.
    names->clear();
    const PgConnRec *conn = ScsConnRec(scs->backendConn);
    // A zero oid means scs_p_GetTblDescs has not filled this entry.
    if (conn == nullptr || conn->serverVersion < kServerIdentity || t.oid == 0) return kErrNone;
    // Only identity 'a' (GENERATED ALWAYS) is listed; identity BY DEFAULT columns still accept
    // statement values.
    std::string sql = "SELECT a.attname::pg_catalog.varchar FROM pg_catalog.pg_attribute a WHERE a.attrelid OPERATOR(pg_catalog.=) '" +
                      std::to_string(t.oid) +
                      "' AND a.attnum OPERATOR(pg_catalog.>) 0 AND NOT a.attisdropped"
                      " AND (a.attidentity OPERATOR(pg_catalog.=) 'a'";
    // A non-empty attgenerated marks a stored generated column, which exists only from
    // kServerGenerated on.
    if (conn->serverVersion >= kServerGenerated) sql += " OR a.attgenerated OPERATOR(pg_catalog.<>) ''";
    sql += ")";
    ScRows rows;
    int rc = ScAuxCatalogRead(scs, sql, &rows);
    // The loop stops at the first cell that cannot be read; names already pushed stay in the list.
    for (uint32_t r = 0; rc == kErrNone && r < RowBufferRows(rows.buf.row_count); ++r) {
        std::string name;
        if ((rc = scs_p_CellTextGet(&rows.buf, r, 0, &name)) == kErrNone) names->push_back(name);
    }
    if (rc != kErrNone) log_error("scs_p_GetTblColDescs: computed columns of %s not read.", t.name);
    return rc;
}

// Appends the columns of one confirmed table entry.
int TableColumnsAppend(SCS *scs, const SCR_TBLDESC &t, int skipLong, SCR_ARRAY *out) {
    const char q = scs->quoteChar;
    std::vector<std::string> computed;
    // The computed names are read first. Both reads use the auxiliary statement, and ScAuxReadAll
    // closes its cursor after each, so they run one after the other.
    int rc = ComputedColumns(scs, t, &computed);
    if (rc != kErrNone) return rc;
    ScRows rows;
    // The entry's names, quoted by scs_p_GetTblDescs, are turned into catalog patterns; an empty
    // column asks for every column.
    rc = ScColumnsRead(scs, t.qualifier, t.owner, t.name, "", "scs_p_GetTblColDescs", &rows);
    if (rc != kErrNone) return rc;
    // A table with no column rows is treated as an error.
    if (rows.buf.row_count <= 0) return kErrGeneral;
    for (uint32_t r = 0; r < RowBufferRows(rows.buf.row_count); ++r) {
        int64_t type = 0, size = 0, digits = 0;
        // The result is ignored: type stays 0 when the cell is null or unreadable, and size and
        // digits behave the same way.
        ScCellInt(&rows.buf, r, kScColType, &type);
        // With skipLong set, rows with these type codes are dropped before their names are read.
        if (skipLong && (type == -10 || type == -4 || type == -1)) continue;
        std::string name;
        if ((rc = scs_p_CellTextGet(&rows.buf, r, kScColName, &name)) != kErrNone) return rc;
        SCS_COLDESC d{};
        // The column name is stored quoted. Any field ScNameSet refuses ends the whole call with
        // kErrGeneral; columns already appended stay in out.
        if (!ScNameSet(d.name, ScIdentQuoted(name, q)) || !ScNameSet(d.table, t.name) ||
            !ScNameSet(d.alias, t.alias) || !ScNameSet(d.owner, t.owner) ||
            !ScNameSet(d.qualifier, t.qualifier))
            return kErrGeneral;
        ScCellInt(&rows.buf, r, kScColSize, &size);
        ScCellInt(&rows.buf, r, kScColDigits, &digits);
        d.sql_type = static_cast<int16_t>(type);
        d.size = static_cast<int32_t>(size);
        // Digits are kept only for type codes 2 and 3, and are zero for all others.
        d.digits = type == 2 || type == 3 ? static_cast<int16_t>(digits) : 0;
        d.item_kind = kScsItemColumn;
        // This compares the catalog's unquoted spelling, the same form ComputedColumns returns,
        // before quoting could make the two differ.
        d.read_only = std::find(computed.begin(), computed.end(), name) != computed.end();
        if (!SCR_ArrayAppend(out, &d)) return kErrMemory;
    }
    return kErrNone;
}

const SCR_TBLDESC *TableAt(SCR_ARRAY *tables, uint32_t i) {
    return static_cast<const SCR_TBLDESC *>(SCR_ArrayAt(tables, i));
}

// The table entry a "t.*" item names: by its alias, else by its name (and owner).
const SCR_TBLDESC *TableOfItem(SCS *scs, const SCS_COLDESC &item) {
    // There are two passes. First, an item without an owner matches any entry's alias, so an alias
    // anywhere in the list wins over a table name. With entries {name x, alias y} and {name y,
    // alias z}, "y.*" picks the first entry.
    const char q = scs->quoteChar;
    for (uint32_t i = 0; scs->tables != nullptr && i < scs->tables->count; ++i) {
        const SCR_TBLDESC *t = TableAt(scs->tables, i);
        if (item.owner[0] == '\0' &&
            scs_p_IdentEqual(t->alias, item.table, q, scs->quotedIdentCase, scs->identCase,
                             ScsScanCharset(scs)))
            return t;
    }
    // The second pass matches by table name and, when the item has an owner, by owner too; the
    // first entry that fits is returned.
    for (uint32_t i = 0; scs->tables != nullptr && i < scs->tables->count; ++i) {
        const SCR_TBLDESC *t = TableAt(scs->tables, i);
        if (!scs_p_IdentEqual(t->name, item.table, q, scs->quotedIdentCase, scs->identCase,
                              ScsScanCharset(scs)))
            continue;
        if (item.owner[0] != '\0' &&
            !scs_p_IdentEqual(t->owner, item.owner, q, scs->quotedIdentCase, scs->identCase,
                              ScsScanCharset(scs)))
            continue;
        return t;
    }
    return nullptr;
}

}  // namespace

// Fills the catalog-columns arguments and reads every row into rows. Slot 0 (catalog) is set only
// when given. Schema and column default to "%", while the table is always a pattern. The who text
// labels log lines. The auxiliary statement must already be allocated.
int ScColumnsRead(SCS *scs, const char *qualifier, const char *owner, const char *table,
                  const char *column, const char *who, ScRows *rows) {
    const char q = scs->quoteChar;
    const unsigned charset = ScsScanCharset(scs);
    ScCatalogArgs args;
    if (qualifier != nullptr && qualifier[0] != '\0')
        args.Set(0, ScCatalogPattern(qualifier, q, charset));
    args.Set(1, owner != nullptr && owner[0] != '\0' ? ScCatalogPattern(owner, q, charset) : "%");
    args.Set(2, ScCatalogPattern(table != nullptr ? table : "", q, charset));
    args.Set(3, column != nullptr && column[0] != '\0' ? ScCatalogPattern(column, q, charset)
                                                             : "%");
    // A failed call is logged and returned before any fetch.
    int rc = scs->iface->ops->DRV_DDColumns(scs->auxStmt, &args.a);
    if (rc != kErrNone) {
        log_error("%s: DRV_DDColumns failed.", who);
        return rc;
    }
    if ((rc = ScAuxReadAll(scs, rows)) != kErrNone)
        log_error("%s: Couldn't fetch column descriptors.", who);
    return rc;
}

// Reads a whole result in blocks of kCatalogBlock rows. For 23 rows: 10 are fetched straight into
// rows, 10 are appended, and 3 are appended, after which 3 < 10 stops the loop.
int ScFetchAll(const BackendOps *ops, BeHandle stmt, RowBuffer *rows) {
    RowBufferClear(rows);
    RowBuffer block{};
    int rc;
    for (;;) {
        // The first block shapes the buffer; later ones are appended to it.
        const bool direct = rows->row_capacity == 0;
        RowBuffer *into = direct ? rows : &block;
        rc = ops->DRV_Fetch(stmt, kCatalogBlock, into);
        // A failed fetch counts as zero rows, so it also ends the loop.
        const int32_t got = rc == kErrNone ? into->row_count : 0;
        if (rc == kErrNone && !direct && got > 0) rc = RowBufferAppend(rows, &block);
        // The block is emptied on each pass, so the next fetch starts clean and nothing is left in
        // it after the loop.
        RowBufferClear(&block);
        if (rc != kErrNone || got < kCatalogBlock) break;
    }
    return rc;
}

ScCatalogArgs::~ScCatalogArgs() {
    // Every slot is freed, including those Set never touched.
    for (char *&t : a.texts) s_free(t);
}

// The old text of a slot is freed only after its copy exists, so a repeated Set replaces the
// earlier value.
void ScCatalogArgs::Set(int i, const std::string &text) {
    char *copy = s_strdup(text.c_str());
    s_free(a.texts[i]);
    a.texts[i] = copy;
}

int ScAuxReadAll(SCS *scs, ScRows *rows) {
    const BackendOps *ops = scs->iface->ops;
    int rc = ScFetchAll(ops, scs->auxStmt, &rows->buf);
    // The cursor is closed even after a failed fetch, so the auxiliary statement is ready for its
    // next query.
    ops->DRV_CloseCursor(scs->auxStmt);
    return rc;
}

// The catalog-reads option is on only around prepare and execute, and is switched off again even
// when they fail; SetOption's results are not checked.
int ScAuxCatalogRead(SCS *scs, const std::string &sql, ScRows *rows) {
    int rc = ScAuxStmtEnsure(scs);
    if (rc != kErrNone) return rc;
    const BackendOps *ops = scs->iface->ops;
    int32_t reads = 1;
    ops->DRV_SetOption(scs->auxStmt, kPropCatalogReads, &reads);
    rc = ops->DRV_Prepare(scs->auxStmt, sql.c_str());
    if (rc == kErrNone) rc = ops->DRV_Execute(scs->auxStmt);
    reads = 0;
    ops->DRV_SetOption(scs->auxStmt, kPropCatalogReads, &reads);
    if (rc == kErrNone) rc = ScAuxReadAll(scs, rows);
    return rc;
}

// Reads an integer cell. Integer storage types are copied with memcpy, whatever the cell's
// alignment. Other types are read as text and must parse fully as decimal: "12" gives 12, while
// "12a", "" or a null cell gives false and leaves out untouched.
bool ScCellInt(const RowBuffer *rows, uint32_t row, uint16_t col, int64_t *out) {
    if (rows == nullptr || col >= rows->columns_in_use || row >= RowBufferRows(rows->row_count))
        return false;
    const RowBufferColumn *c = &rows->columns[col];
    if (c->indicators[row] != kIndValue) return false;
    const unsigned char *cell = RowBufferCell(c, row);
    switch (c->storage_type) {
    case kStoreInt8: *out = static_cast<int8_t>(cell[0]); return true;
    case kStoreUInt8: *out = cell[0]; return true;
    case kStoreInt16: { int16_t v; std::memcpy(&v, cell, 2); *out = v; return true; }
    case kStoreUInt16: { uint16_t v; std::memcpy(&v, cell, 2); *out = v; return true; }
    case kStoreInt32: { int32_t v; std::memcpy(&v, cell, 4); *out = v; return true; }
    case kStoreUInt32: { uint32_t v; std::memcpy(&v, cell, 4); *out = v; return true; }
    default: break;
    }
    std::string text;
    bool isNull = false;
    if (scs_p_CellTextGet(rows, row, col, &text, &isNull) != kErrNone || isNull || text.empty())
        return false;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == nullptr || *end != '\0') return false;
    *out = v;
    return true;
}

// Without a slot, the statement's own auxStmt is used. A non-zero slot is reused as is, and a new
// handle is stored only when allocation succeeds.
int ScAuxStmtEnsure(SCS *scs, uint32_t *slot) {
    if (slot == nullptr) slot = &scs->auxStmt;
    if (*slot != 0) return kErrNone;
    BeHandle h = 0;
    if (scs->iface->ops->DRV_AllocStmt(scs->backendConn, &h) != kErrNone) return kErrGeneral;
    *slot = h;
    return kErrNone;
}

// Only character storage is accepted; any other type returns kErrGeneral, even for a null cell,
// since the type is checked before the indicator. A null cell returns kErrNone with isNull set and
// out empty.
int scs_p_CellTextGet(const RowBuffer *rows, uint32_t row, uint16_t col, std::string *out,
                      bool *isNull) {
    out->clear();
    if (isNull != nullptr) *isNull = false;
    if (rows == nullptr || col >= rows->columns_in_use || row >= RowBufferRows(rows->row_count))
        return kErrGeneral;
    const RowBufferColumn *c = &rows->columns[col];
    bool wide = false;
    switch (c->storage_type) {
    case kStoreChar: case kStoreHeapChar: case kStoreCharNul:
    case kStoreChar1: case kStoreChar2: case kStoreChar4:
        break;
    case kStoreWChar: case kStoreWCharNul: case kStoreHeapWChar: case kStoreWChar4:
        wide = true;
        break;
    default:
        return kErrGeneral;
    }
    if (c->indicators[row] != kIndValue) {
        if (isNull != nullptr) *isNull = true;
        return kErrNone;
    }
    RowBufferValue v = RowBufferCellValue(c, row);
    // Fixed-width narrow and wide cells are trimmed to their text; kStoreWChar counts size/2 units
    // and converts back to bytes.
    if (c->storage_type == kStoreChar) v.size = RowBufferTextBytes(v.data, v.size);
    if (c->storage_type == kStoreWChar) v.size = 2 * RowBufferWideUnits(v.data, v.size / 2);
    if (!wide) {
        const char *p = reinterpret_cast<const char *>(v.data);
        // Narrow text is cut to at most kScsNameMax bytes without splitting a UTF-8 sequence.
        out->assign(p, Utf8CutLength(p, v.size, kScsNameMax));
        return kErrNone;
    }
    // The units are copied into their own buffer before conversion, and the UTF-8 result is capped
    // at kScsNameMax bytes.
    std::u16string units(v.size / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), v.data, units.size() * 2);
    char buf[kScsNameMax + 1];
    SQLLEN n = utf16_to_utf8_n(reinterpret_cast<const SQLWCHAR *>(units.data()), buf,
                               static_cast<SQLLEN>(units.size()), kScsNameMax);
    out->assign(buf, static_cast<size_t>(n));
    return kErrNone;
}

// For each entry, in order, the lookup must return exactly one row. On success the oids and shape
// are stored, and the names are replaced with the catalog's spellings, quoted. The walk stops at
// the first failure; entries already done keep their new values.
int scs_p_GetTblDescs(SCS *scs, SCR_ARRAY *tables) {
    if (scs == nullptr || tables == nullptr) return kErrGeneral;
    try {
        for (uint32_t i = 0; i < tables->count; ++i) {
            auto *t = static_cast<SCR_TBLDESC *>(SCR_ArrayAt(tables, i));
            if (t->name == nullptr || t->name[0] == '\0') return kErrGeneral;
            ScRows rows;
            if (int rc = ScAuxCatalogRead(scs, TableQuery(scs, *t), &rows); rc != kErrNone) {
                log_error("scs_p_GetTblDescs: table lookup failed (%s).", t->name);
                return rc;
            }
            if (rows.buf.row_count <= 0) {
                // When the analysis belongs to a statement, the not-found error is also posted on
                // that statement's error list.
                if (auto *owner = static_cast<PgStmtRec *>(scs->stmt))
                    PgPostError(&owner->errors, kErrTableNotFound);
                log_error("scs_p_GetTblDescs: Table %s does not exist.", t->name);
                return kErrTableNotFound;
            }
            if (rows.buf.row_count > 1) {  // cannot happen with = on a unique key; kept safe
                log_error("scs_p_GetTblDescs: Duplicate table name (%s).", t->name);
                return kErrDuplicateTable;
            }
            std::string cat, schema, name, shape;
            int64_t oid = 0, schemaOid = 0;
            if (scs_p_CellTextGet(&rows.buf, 0, 0, &cat) != kErrNone ||
                scs_p_CellTextGet(&rows.buf, 0, 1, &schema) != kErrNone ||
                scs_p_CellTextGet(&rows.buf, 0, 2, &name) != kErrNone ||
                scs_p_CellTextGet(&rows.buf, 0, 5, &shape) != kErrNone ||
                !ScCellInt(&rows.buf, 0, 3, &oid) || !ScCellInt(&rows.buf, 0, 4, &schemaOid) ||
                !ScNameSet(t->shape, shape))
                return kErrGeneral;
            // Oids read as int64 are stored narrowed to 32 bits.
            t->oid = static_cast<uint32_t>(oid);
            t->schemaOid = static_cast<uint32_t>(schemaOid);
            const char q = scs->quoteChar;
            // An empty catalog or schema keeps the entry's own text; the name is always replaced.
            if (!cat.empty()) Replace(&t->qualifier, ScIdentQuoted(cat, q));
            if (!schema.empty()) Replace(&t->owner, ScIdentQuoted(schema, q));
            Replace(&t->name, ScIdentQuoted(name, q));
        }
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    return kErrNone;
}

int scs_p_GetTblColDescs(SCS *scs, SCR_ARRAY *tables, int skipLong, SCR_ARRAY *out) {
    if (scs == nullptr || tables == nullptr || out == nullptr) return kErrGeneral;
    // Allocated here because ScColumnsRead needs the statement even when ComputedColumns returns
    // before reading.
    int rc = ScAuxStmtEnsure(scs);
    if (rc != kErrNone) return rc;
    try {
        for (uint32_t i = 0; i < tables->count; ++i)
            if ((rc = TableColumnsAppend(scs, *TableAt(tables, i), skipLong, out)) != kErrNone)
                return rc;
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    return kErrNone;
}

// Walks the analysed select items in order, so out follows the select list. "*" becomes all
// tables' columns, "t.*" becomes that table's columns, and columns and expressions are copied as
// they stand. An unknown table in "t.*" does not stop the walk; it is reported only when nothing
// else failed. The items go to the caller only on full success and are freed otherwise.
int scs_p_SelectColsGet(SCS *scs, SCR_ARRAY *out, SCR_ARRAY **itemsOut) {
    if (scs == nullptr || out == nullptr) return kErrGeneral;
    SCR_ARRAY *items = SCR_ArrayNew(sizeof(SCS_COLDESC));
    if (items == nullptr) return kErrMemory;
    int rc = SCR_SelectItemsGet(&scs->analysis, items);
    int missing = kErrNone;
    for (uint32_t i = 0; rc == kErrNone && i < items->count; ++i) {
        auto *item = static_cast<SCS_COLDESC *>(SCR_ArrayAt(items, i));
        switch (item->item_kind) {
        case kScsItemAll:
            // A skipLong of 0 keeps every column.
            rc = scs_p_GetTblColDescs(scs, scs->tables, 0, out);
            if (rc != kErrNone) log_debug("scs_p_SelectColsGet failed");
            break;
        case kScsItemTableAll: {
            const SCR_TBLDESC *t = TableOfItem(scs, *item);
            if (t == nullptr) {
                log_debug("scs_p_SelectColsGet: Unable to find descriptor for table/alias %s",
                          item->table);
                missing = kErrGeneral;
                break;
            }
            rc = ScAuxStmtEnsure(scs);
            if (rc == kErrNone) {
                try {
                    rc = TableColumnsAppend(scs, *t, 0, out);
                } catch (const std::bad_alloc &) {
                    rc = kErrMemory;
                }
            }
            if (rc != kErrNone) log_debug("scs_p_SelectColsGet failed");
            break;
        }
        case kScsItemExpression:
        case kScsItemColumn:
            // The item is appended as it came from the analysis, not looked up in the catalog.
            if (!SCR_ArrayAppend(out, item)) rc = kErrMemory;
            break;
        default:
            rc = kErrGeneral;
            break;
        }
    }
    // A table-not-found from an earlier "t.*" surfaces here as kErrGeneral.
    if (rc == kErrNone) rc = missing;
    if (rc == kErrNone && itemsOut != nullptr)
        *itemsOut = items;
    else
        SCR_ArrayFree(&items, nullptr);
    return rc;
}
