// The catalog slots for procedures: SQLProcedures runs one query; SQLProcedureColumns
// reads the matching functions' argument arrays on a temporary statement, builds the
// list of their columns in memory, sorts it and serves it as a static result.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "drv_pgr95/catalog_args.h"
#include "drv_pgr95/pg_catalog.h"
#include "drv_pgr95/pg_exec.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_stmt_call.h"
#include "drv_pgr95/pg_template.h"
#include "drv_pgr95/pg_types.h"
#include "util/codepage.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

namespace {

// ---- SQLProcedures ----

// Arguments: 1 catalog, 2 schema, 3 name (patterns), 4 the procedure-type expression
// chosen by the server version (prokind tells procedures from 11 on).
constexpr char kProcedures[] =
    "SELECT pg_catalog.current_database()::pg_catalog.varchar AS \"PROCEDURE_CAT\", n.nspname::pg_catalog.varchar AS \"PROCEDURE_SCHEM\","
    " p.proname::pg_catalog.varchar AS \"PROCEDURE_NAME\", (-1)::pg_catalog.int2 AS \"NUM_INPUT_PARAMS\","
    " (-1)::pg_catalog.int2 AS \"NUM_OUTPUT_PARAMS\", (-1)::pg_catalog.int2 AS \"NUM_RESULT_SETS\","
    " d.description::pg_catalog.varchar AS \"REMARKS\", (" QV_ARG(QV_A4) ")::pg_catalog.int2 AS \"PROCEDURE_TYPE\""
    " FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) p.pronamespace"
    " LEFT JOIN pg_catalog.pg_description d ON d.objoid OPERATOR(pg_catalog.=) p.oid AND d.objsubid OPERATOR(pg_catalog.=) 0"
    " AND d.classoid OPERATOR(pg_catalog.=) 'pg_catalog.pg_proc'::pg_catalog.regclass"
    " WHERE true"
    QV_MATCH_PG("a", "b", QV_A1, QV_LIT1, "pg_catalog.current_database()")
    QV_MATCH_PG("c", "d", QV_A2, QV_LIT2, "n.nspname")
    QV_MATCH_PG("e", "f", QV_A3, QV_LIT3, "p.proname")
    " ORDER BY \"PROCEDURE_CAT\", \"PROCEDURE_SCHEM\", \"PROCEDURE_NAME\"";

// Servers before 8.2: no catalog; from 7.3 the schema, before it only the name.
// REMARKS as for SQLTables: by object and class from 7.2, by object on 7.1, none
// before.  Arguments as above.
#define QV_PROCEDURES_OLD(schema, remarks, fromWhere, order, f)                                 \
    "SELECT NULL" QV_TYPE_##f "varchar AS \"PROCEDURE_CAT\", " schema " AS \"PROCEDURE_SCHEM\","            \
    " p.proname" QV_TYPE_##f "varchar AS \"PROCEDURE_NAME\", (-1)" QV_TYPE_##f "int2 AS \"NUM_INPUT_PARAMS\","              \
    " (-1)" QV_TYPE_##f "int2 AS \"NUM_OUTPUT_PARAMS\", (-1)" QV_TYPE_##f "int2 AS \"NUM_RESULT_SETS\","                      \
    " " remarks " AS \"REMARKS\", (" QV_ARG(QV_A4) ")" QV_TYPE_##f "int2 AS \"PROCEDURE_TYPE\""              \
    fromWhere QV_MATCH_BY(f, "e", "f", QV_A3, QV_LIT3, "p.proname") " ORDER BY " order

constexpr char kProcedures73[] = QV_PROCEDURES_OLD(
    "n.nspname::pg_catalog.varchar", "d.description::pg_catalog.varchar",
    " FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid" QV_OP_PG("=") "p.pronamespace"
    " LEFT JOIN pg_catalog.pg_description d ON d.objoid" QV_OP_PG("=") "p.oid AND d.objsubid" QV_OP_PG("=") "0"
    " AND d.classoid" QV_OP_PG("=") "'pg_catalog.pg_proc'::pg_catalog.regclass"
    " WHERE true" QV_MATCH_PG("c", "d", QV_A2, QV_LIT2, "n.nspname"),
    "\"PROCEDURE_SCHEM\", \"PROCEDURE_NAME\"", PG);
constexpr char kProcedures72[] = QV_PROCEDURES_OLD(
    "NULL::varchar", "d.description::varchar",
    " FROM pg_proc p LEFT JOIN pg_description d ON d.objoid = p.oid"
    " AND d.classoid = (SELECT oid FROM pg_class WHERE relname = 'pg_proc') WHERE true",
    "\"PROCEDURE_NAME\"", BARE);
constexpr char kProcedures71[] = QV_PROCEDURES_OLD(
    "NULL::varchar", "d.description::varchar",
    " FROM pg_proc p LEFT JOIN pg_description d ON d.objoid = p.oid WHERE true", "\"PROCEDURE_NAME\"", BARE);
constexpr char kProcedures70[] =
    QV_PROCEDURES_OLD("NULL::varchar", "NULL::varchar", " FROM pg_proc p WHERE true", "\"PROCEDURE_NAME\"", BARE);

constexpr PgTemplateForm kProceduresForms[] = {
    {kPgVersionInfoSchema, kProcedures}, {kPgVersionSchemas, kProcedures73},
    {kPgVersionSubobjects, kProcedures72}, {kPgVersionDescription, kProcedures71}, {0, kProcedures70}};

constexpr const char *kProcTypeByKind = "CASE WHEN p.prokind OPERATOR(pg_catalog.=) 'p' THEN 1 ELSE 2 END";
constexpr const char *kProcTypeByRetType = "CASE WHEN p.prorettype OPERATOR(pg_catalog.=) 0 THEN 1 ELSE 2 END";
// Before 7.3 (no pg_catalog schema to name).
constexpr const char *kProcTypeByRetTypeBare = "CASE WHEN p.prorettype = 0 THEN 1 ELSE 2 END";

// ---- SQLProcedureColumns ----

// One row per function: catalog, schema, name, return type, argument types, the
// return type's typtype, argument names, modes and all types, the OID and whether it
// is a procedure.  Arguments: 1 catalog, 2 schema, 3 name (patterns), 5 the
// procedure test by server version.
constexpr char kProcColumns[] =
    "SELECT pg_catalog.current_database()::pg_catalog.varchar, n.nspname::pg_catalog.varchar, p.proname::pg_catalog.varchar,"
    " p.prorettype::pg_catalog.int8::pg_catalog.varchar, p.proargtypes::pg_catalog.varchar, t.typtype::pg_catalog.varchar,"
    " p.proargnames::pg_catalog.varchar, p.proargmodes::pg_catalog.varchar, p.proallargtypes::pg_catalog.varchar,"
    " p.oid::pg_catalog.int8::pg_catalog.varchar, (" QV_ARG(QV_A5) ")::pg_catalog.varchar"
    " FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) p.pronamespace"
    " LEFT JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) p.prorettype"
    " WHERE true"
    QV_MATCH_PG("a", "b", QV_A1, QV_LIT1, "pg_catalog.current_database()")
    QV_MATCH_PG("c", "d", QV_A2, QV_LIT2, "n.nspname")
    QV_MATCH_PG("e", "f", QV_A3, QV_LIT3, "p.proname")
    " ORDER BY n.nspname, p.proname, p.oid";

constexpr const char *kIsProcByKind = "p.prokind OPERATOR(pg_catalog.=) 'p'";
constexpr const char *kIsProcByRetType = "p.prorettype OPERATOR(pg_catalog.=) 0";

enum ProcRowCol { kPrCat, kPrSchema, kPrName, kPrRetType, kPrArgTypes, kPrTypType, kPrArgNames,
                  kPrArgModes, kPrAllArgTypes, kPrOid, kPrIsProc, kPrCols };

struct ProcEntry {
    std::string catalog, schema, name;
    uint32_t oid;
};

struct ProcColumn {
    const ProcEntry *proc;
    std::string name;
    int16_t columnType;  // SQL_PARAM_INPUT ... SQL_RETURN_VALUE, SQL_RESULT_COL
    uint32_t typeOid;    // of the base type for a domain (DescribeDomains)
    int32_t ordinal;
    int32_t typmod = -1;  // the modifier a domain gives its base type
};

// The list a static procedure-columns result serves, owned by the statement.
struct ProcList {
    std::vector<std::unique_ptr<ProcEntry>> procs;
    std::vector<ProcColumn> columns;
    size_t next = 0;  // the next column to deliver
};

// Catalog, schema and name (each compared as bytes), then the function's OID, so the
// columns of two overloads never interleave, then the ordinal.
bool PgProcColumnLess(const ProcColumn &a, const ProcColumn &b) {
    const ProcEntry &p = *a.proc, &q = *b.proc;
    if (int c = p.catalog.compare(q.catalog)) return c < 0;
    if (int c = p.schema.compare(q.schema)) return c < 0;
    if (int c = p.name.compare(q.name)) return c < 0;
    if (p.oid != q.oid) return p.oid < q.oid;
    return a.ordinal < b.ordinal;
}

// The elements of a server array text ("{a,b}", with double-quoted elements where
// the server quotes them); none when the text is not an array.
std::vector<std::string> PgArraySplit(const std::string &text) {
    std::vector<std::string> items;
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return items;
    const size_t end = text.size() - 1;
    size_t i = 1;
    while (i < end) {
        std::string item;
        if (text[i] == '"') {
            for (++i; i < end && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < end) ++i;
                item += text[i];
            }
            ++i;  // closing quote
        } else {
            for (; i < end && text[i] != ','; ++i) item += text[i];
        }
        items.push_back(std::move(item));
        if (i < end && text[i] == ',') ++i;
    }
    return items;
}

// The blank-separated items of an oidvector text.
std::vector<std::string> SplitBlanks(const std::string &text) {
    std::vector<std::string> items;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && strchr(" \t\r\n\f", text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !strchr(" \t\r\n\f", text[i])) ++i;
        if (i > start) items.push_back(text.substr(start, i - start));
    }
    return items;
}

uint32_t ToOid(const std::string &text) {
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
}

// The column type of an argument mode: 'o' output, 'b' input/output, 't' a column of
// the function's result table, anything else (with 'i' and 'v', a variadic input)
// input.
int16_t ModeColumnType(const std::string &mode) {
    switch (mode.empty() ? 'i' : mode[0]) {
    case 'o': return SQL_PARAM_OUTPUT;
    case 'b': return SQL_PARAM_INPUT_OUTPUT;
    case 't': return SQL_RESULT_COL;
    default: return SQL_PARAM_INPUT;
    }
}

void AddColumn(ProcList *list, const ProcEntry *proc, std::string name, int16_t type, uint32_t oid,
               int32_t *ordinal) {
    list->columns.push_back({proc, std::move(name), type, oid, ++*ordinal});
}

// Adds one function row of the query to the list.  False when the block does not have
// the expected shape.
bool AddFunction(ProcList *list, const RowBuffer &rows, uint32_t r) {
    std::string cell[kPrCols];
    bool present[kPrCols];
    for (int c = 0; c < kPrCols; ++c) {
        const StorageType type = rows.columns[c].storage_type;
        if (type != kStoreHeapChar && type != kStoreHeapWChar) return false;
        present[c] = PgCellUtf8(&rows, r, c, &cell[c]);
    }
    auto proc = std::make_unique<ProcEntry>();
    proc->catalog = cell[kPrCat];
    proc->schema = cell[kPrSchema];
    proc->name = cell[kPrName];
    proc->oid = ToOid(cell[kPrOid]);

    std::vector<std::string> types = SplitBlanks(cell[kPrArgTypes]);
    std::vector<std::string> all = PgArraySplit(cell[kPrAllArgTypes]);
    std::vector<std::string> names = PgArraySplit(cell[kPrArgNames]);
    std::vector<std::string> modes = PgArraySplit(cell[kPrArgModes]);
    const bool hasAll = present[kPrAllArgTypes] && !all.empty();
    const bool hasNames = present[kPrArgNames] && !names.empty();
    const bool hasModes = present[kPrArgModes] && !modes.empty();
    const size_t count = hasAll ? all.size() : types.size();

    int32_t ordinal = 0;
    const char typtype = cell[kPrTypType].empty() ? '\0' : cell[kPrTypType][0];
    const bool isProc = cell[kPrIsProc] == "true";
    if (!isProc && (typtype == 'b' || typtype == 'd' || (typtype == 'p' && !hasModes)))
        AddColumn(list, proc.get(), "returnValue", SQL_RETURN_VALUE, ToOid(cell[kPrRetType]), &ordinal);
    for (size_t j = 0; j < count; ++j) {
        std::string name = hasNames && j < names.size() ? names[j] : "$" + std::to_string(j + 1);
        int16_t type = ModeColumnType(hasModes && j < modes.size() ? modes[j] : std::string());
        uint32_t oid = ToOid(hasAll ? all[j] : j < types.size() ? types[j] : "0");
        AddColumn(list, proc.get(), std::move(name), type, oid, &ordinal);
    }
    list->procs.push_back(std::move(proc));
    return true;
}

// The base type and modifier of each of the types that is a domain (PgDomainBasesJoin)
// as text, NULL for the others: arguments 1 the join, 2 the types' OIDs as the text of
// an array ("{16384,16390}").
constexpr char kDomainBases[] =
    "SELECT t.oid::pg_catalog.int8::pg_catalog.varchar, db.base_oid::pg_catalog.int8::pg_catalog.varchar, db.base_mod::pg_catalog.varchar"
    " FROM pg_catalog.pg_type t" QV_ARG(QV_A1) " WHERE t.oid OPERATOR(pg_catalog.=) ANY (" QV_LIT2 "::pg_catalog.oid[])";

// Gives the columns whose type is a domain its base type and modifier, read on `tmp`
// (a statement with no pending result).  Asked only about the types the driver does not
// know, which a domain always is.  0 or the error of the query.
int DescribeDomains(PgStmtRec *tmp, ProcList *list) {
    std::set<uint32_t> unknown;
    for (const ProcColumn &c : list->columns)
        if (!PgTypeKnown(c.typeOid)) unknown.insert(c.typeOid);
    if (unknown.empty()) return kErrNone;
    std::string oids;
    for (uint32_t oid : unknown) oids += (oids.empty() ? "{" : ",") + std::to_string(oid);
    oids += "}";
    const char *argv[] = {PgDomainBasesJoin(tmp->conn->serverVersion), oids.c_str()};
    int rc = PgExecTemplate(tmp, kDomainBases, {argv, 2, 0});
    std::map<uint32_t, std::pair<uint32_t, int32_t>> bases;
    while (rc == kErrNone) {
        RowBuffer rows{};
        rc = DRV_Fetch(tmp->handle, 60, &rows);
        const bool more = rc == kErrNone && rows.row_count > 0 && rows.columns_in_use == 3;
        std::string oid, base, mod;
        for (uint32_t r = 0; more && r < RowBufferRows(rows.row_count); ++r) {
            if (PgCellUtf8(&rows, r, 0, &oid) && PgCellUtf8(&rows, r, 1, &base) && PgCellUtf8(&rows, r, 2, &mod))
                bases[ToOid(oid)] = {ToOid(base), static_cast<int32_t>(strtol(mod.c_str(), nullptr, 10))};
        }
        RowBufferClear(&rows);
        if (!more) break;
    }
    for (ProcColumn &c : list->columns) {
        auto found = bases.find(c.typeOid);
        if (found == bases.end()) continue;
        c.typeOid = found->second.first;
        c.typmod = found->second.second;
    }
    return rc;
}

// Runs the query on a temporary statement of the same connection and reads every
// function into the list, then describes its domains.  0 or the error of a step.
int ReadFunctions(PgStmtRec *stmt, char *const *texts, ProcList *list) {
    BeHandle tmp = 0;
    int rc = DRV_AllocStmt(stmt->conn->handle, &tmp);
    if (rc != kErrNone) return rc;
    const bool byKind = stmt->conn->serverVersion >= kPgVersionProkind;
    const char *argv[] = {texts[0], texts[1], texts[2], nullptr,
                          byKind ? kIsProcByKind : kIsProcByRetType};
    rc = PgExecTemplate(PgStmtFind(tmp), kProcColumns, {argv, 5, 0x7});
    while (rc == kErrNone) {
        RowBuffer rows{};
        rc = DRV_Fetch(tmp, 60, &rows);
        bool more = rc == kErrNone && rows.row_count > 0 &&
                    rows.columns_in_use >= kPrCols;
        for (uint32_t r = 0; more && r < RowBufferRows(rows.row_count); ++r)
            more = AddFunction(list, rows, r);
        RowBufferClear(&rows);
        if (!more) break;
    }
    if (rc == kErrNone) rc = DescribeDomains(PgStmtFind(tmp), list);
    DRV_FreeStmt(tmp);
    return rc;
}

enum ResultCol { kRcCat, kRcSchema, kRcName, kRcColumn, kRcColumnType, kRcDataType, kRcTypeName,
                 kRcColumnSize, kRcBufferLength, kRcDecimalDigits, kRcRadix, kRcNullable,
                 kRcRemarks, kRcDefault, kRcSqlDataType, kRcDatetimeSub, kRcOctetLength,
                 kRcOrdinal, kRcIsNullable };

// The static result's rows: the next n entries of the sorted list.
int PgProcColumnsRows(PgStmtRec *stmt, uint16_t n, RowBuffer *rows) {
    bool ready;
    int rc = PgStaticRowsBegin(stmt, n, rows, &ready);
    if (!ready) return rc;
    auto *list = static_cast<ProcList *>(stmt->staticData);
    if (list == nullptr) return kErrNone;
    const PgConnRec *conn = stmt->conn;
    const bool wide = conn->wideClient != 0;
    uint32_t r = 0;
    for (; r < n && list->next < list->columns.size(); ++r) {
        const ProcColumn &col = list->columns[list->next++];
        PgCellSetString(rows, r, kRcCat, col.proc->catalog.c_str(), wide);
        PgCellSetString(rows, r, kRcSchema, col.proc->schema.c_str(), wide);
        PgCellSetString(rows, r, kRcName, col.proc->name.c_str(), wide);
        PgCellSetString(rows, r, kRcColumn, col.name.c_str(), wide);
        PgCellSetInt(rows, r, kRcColumnType, col.columnType);
        PgSqlDesc d = PgTypeDescribe(col.typeOid, col.typmod, conn->settings.jet != 0,
                                     static_cast<uint32_t>(conn->odbcVersion), wide,
                                     conn->serverVersion);
        char typeName[64];
        PgTypeName(col.typeOid, typeName, sizeof typeName);
        PgCellSetInt(rows, r, kRcDataType, d.sqlType);
        PgCellSetString(rows, r, kRcTypeName, typeName, wide);
        PgCellSetInt(rows, r, kRcColumnSize, d.columnSize);
        PgCellSetInt(rows, r, kRcBufferLength,
                     static_cast<int32_t>(ColumnTransferOctetLength(d.sqlType, d.columnSize)));
        PgCellSetInt(rows, r, kRcDecimalDigits, d.decimalDigits);
        PgCellSetInt(rows, r, kRcRadix, 10);
        PgCellSetInt(rows, r, kRcNullable, SQL_NULLABLE_UNKNOWN);
        PgCellSetString(rows, r, kRcDefault, nullptr, wide);
        PgCellSetString(rows, r, kRcIsNullable, "", wide);
        PgCellSetInt(rows, r, kRcOrdinal, col.ordinal);
        int32_t sqlDataType, sub;
        PgDatetimeCodes(d.sqlType, -9999, &sqlDataType, &sub);
        PgCellSetInt(rows, r, kRcSqlDataType, sqlDataType);
        PgCellSetInt(rows, r, kRcDatetimeSub, sub);
    }
    rows->row_count = static_cast<int32_t>(r);
    stmt->rowCount = static_cast<int32_t>(r);
    return kErrNone;
}

void PgProcListFree(PgStmtRec *, void *data) { delete static_cast<ProcList *>(data); }

}  // namespace

int DRV_DDProcedures(BeHandle h, CatalogArgs *args) {
    PgStmtRec *stmt;
    int rc = PgCatalogBegin(h, args, 3, &stmt);
    if (rc != kErrNone) return rc;
    char **t = args->texts;
    const bool byKind = stmt->conn->serverVersion >= kPgVersionProkind;
    const char *type = byKind                                                   ? kProcTypeByKind
                       : stmt->conn->serverVersion >= kPgVersionSchemas ? kProcTypeByRetType
                                                                        : kProcTypeByRetTypeBare;
    const char *argv[] = {t[0], t[1], t[2], type};
    return PgExecTemplate(stmt, PgTemplateFor(kProceduresForms, stmt->conn->serverVersion), {argv, 4, 0x7});
}

int DRV_DDProcedureColumns(BeHandle h, CatalogArgs *args) {
    PgStmtRec *stmt;
    int rc = PgCatalogBegin(h, args, 4, &stmt);
    if (rc != kErrNone) return rc;
    // Older servers cannot hand the argument arrays over as text.
    if (stmt->conn->serverVersion < kPgVersionInfoSchema) return kErrNotCapable;
    auto list = std::make_unique<ProcList>();
    rc = ReadFunctions(stmt, args->texts, list.get());
    if (rc != kErrNone) return rc;
    // The column name is a search pattern too, matched against the names the list
    // gives (a return value's, a nameless argument's "$n" included).
    const char *column = args->texts[3];
    if (!PatternIsEmpty(column)) {
        const unsigned charset = stmt->conn->session.scanCharset;
        const bool utf8 = stmt->conn->session.utf8Client != 0 || CodePageIsUtf8();
        std::erase_if(list->columns,
                      [&](const ProcColumn &c) { return !PatternMatches(column, c.name, charset, utf8); });
    }

    const int16_t text = stmt->conn->wideClient ? SQL_WVARCHAR : SQL_VARCHAR;
    const PgStaticColumn columns[] = {
        {"PROCEDURE_CAT", text}, {"PROCEDURE_SCHEM", text}, {"PROCEDURE_NAME", text},
        {"COLUMN_NAME", text}, {"COLUMN_TYPE", SQL_SMALLINT}, {"DATA_TYPE", SQL_SMALLINT},
        {"TYPE_NAME", text}, {"COLUMN_SIZE", SQL_INTEGER}, {"BUFFER_LENGTH", SQL_INTEGER},
        {"DECIMAL_DIGITS", SQL_SMALLINT}, {"NUM_PREC_RADIX", SQL_SMALLINT},
        {"NULLABLE", SQL_SMALLINT}, {"REMARKS", text}, {"COLUMN_DEF", text},
        {"SQL_DATA_TYPE", SQL_SMALLINT}, {"SQL_DATETIME_SUB", SQL_SMALLINT},
        {"CHAR_OCTET_LENGTH", SQL_INTEGER}, {"ORDINAL_POSITION", SQL_INTEGER},
        {"IS_NULLABLE", text}, {nullptr, 0}};
    rc = PgStaticResultInit(stmt, columns, PgProcColumnsRows);
    if (rc != kErrNone) return rc;
    std::stable_sort(list->columns.begin(), list->columns.end(), PgProcColumnLess);
    stmt->staticData = list.release();
    stmt->staticRelease = PgProcListFree;
    return kErrNone;
}
