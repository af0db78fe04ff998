// The catalog slots for relations and their columns: SQLTables (with its catalog,
// schema and table-type lists), SQLColumns and the two privilege calls, which answer
// no rows.  Every query names the relations it wants in its WHERE clause: the server
// filters, the driver only reads what comes back.
#include <cctype>
#include <cstring>
#include <string>

#include "drv_pgr95/catalog_args.h"
#include "drv_pgr95/pg_catalog.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "util/error_code.h"
#include "util/str_util.h"
#include "util/utalloc.h"

namespace {

// ---- SQLTables ----

// The class of a relation: its kind and where it lives.  Partitioned tables and
// foreign tables are tables and materialized views are views to an application;
// partitioned indexes are indexes; toast tables (kind 't') are toast tables wherever
// they live; temporary views and sequences are views and sequences, as the type
// filters find them.  Composite types are no relations to list (the query's WHERE).
#define QV_TABLE_TYPE                                                                        \
    "CASE WHEN (n.nspname OPERATOR(pg_catalog.=) 'pg_catalog' OR n.nspname OPERATOR(pg_catalog.=) 'information_schema') THEN"                       \
    " CASE WHEN c.relkind OPERATOR(pg_catalog.=) 'r' THEN 'SYSTEM TABLE' WHEN c.relkind OPERATOR(pg_catalog.=) 'v' THEN 'SYSTEM VIEW'"               \
    " WHEN c.relkind OPERATOR(pg_catalog.=) 'i' THEN 'SYSTEM INDEX' END"                                                      \
    " WHEN n.nspname OPERATOR(pg_catalog.=) 'pg_toast' THEN"                                                      \
    " CASE WHEN c.relkind OPERATOR(pg_catalog.=) 'r' THEN 'SYSTEM TOAST TABLE' WHEN c.relkind OPERATOR(pg_catalog.=) 't' THEN 'SYSTEM TOAST TABLE'"  \
    " WHEN c.relkind OPERATOR(pg_catalog.=) 'i' THEN 'SYSTEM TOAST INDEX' END"                                                \
    " WHEN n.nspname OPERATOR(pg_catalog.~) '^pg_' THEN"                                                          \
    " CASE WHEN c.relkind OPERATOR(pg_catalog.=) 'r' THEN 'TEMPORARY TABLE' WHEN c.relkind OPERATOR(pg_catalog.=) 'i' THEN 'TEMPORARY INDEX'"        \
    " WHEN c.relkind OPERATOR(pg_catalog.=) 't' THEN 'SYSTEM TOAST TABLE' WHEN c.relkind OPERATOR(pg_catalog.=) 'v' THEN 'VIEW' WHEN c.relkind OPERATOR(pg_catalog.=) 'm' THEN 'VIEW'"          \
    " WHEN c.relkind OPERATOR(pg_catalog.=) 'S' THEN 'SEQUENCE' END"                                                          \
    " ELSE CASE WHEN c.relkind OPERATOR(pg_catalog.=) 'r' THEN 'TABLE' WHEN c.relkind OPERATOR(pg_catalog.=) 'p' THEN 'TABLE' WHEN c.relkind OPERATOR(pg_catalog.=) 'f' THEN 'TABLE'"  \
    " WHEN c.relkind OPERATOR(pg_catalog.=) 'v' THEN 'VIEW' WHEN c.relkind OPERATOR(pg_catalog.=) 'm' THEN 'VIEW' WHEN c.relkind OPERATOR(pg_catalog.=) 'i' THEN 'INDEX' WHEN c.relkind OPERATOR(pg_catalog.=) 'I' THEN 'INDEX'" \
    " WHEN c.relkind OPERATOR(pg_catalog.=) 'S' THEN 'SEQUENCE' END END"

// Arguments: 1 catalog, 2 schema, 3 table (patterns), 4 the relation-kind filter
// (built by the slot, inserted as it stands).  `catalog` is the catalog's column,
// `catalogMatch` its condition, `order` the ORDER BY list.
#define QV_TABLES_WITH_SCHEMAS(catalog, catalogMatch, order)                                 \
    "SELECT " catalog " AS \"TABLE_CAT\", n.nspname::pg_catalog.varchar AS \"TABLE_SCHEM\","               \
    " c.relname::pg_catalog.varchar AS \"TABLE_NAME\", (" QV_TABLE_TYPE ")::pg_catalog.varchar AS \"TABLE_TYPE\","     \
    " d.description::pg_catalog.varchar AS \"REMARKS\""                                                  \
    " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace"  \
    " LEFT JOIN pg_catalog.pg_description d ON d.objoid OPERATOR(pg_catalog.=) c.oid AND d.objsubid OPERATOR(pg_catalog.=) 0"         \
    " AND d.classoid OPERATOR(pg_catalog.=) 'pg_catalog.pg_class'::pg_catalog.regclass"                           \
    " WHERE c.relkind OPERATOR(pg_catalog.<>) 'c'" catalogMatch                                                   \
    QV_MATCH_PG("c", "d", QV_A2, QV_LIT2, "n.nspname")                                          \
    QV_MATCH_PG("e", "f", QV_A3, QV_LIT3, "c.relname")                                          \
    QV_IF_GIVEN("g", QV_A4) " AND ( false " QV_ARG(QV_A4) " )" QV_END("g")                   \
    " ORDER BY " order

constexpr char kTablesQuery[] = QV_TABLES_WITH_SCHEMAS(
    "pg_catalog.current_database()::pg_catalog.varchar", QV_MATCH_PG("a", "b", QV_A1, QV_LIT1, "pg_catalog.current_database()"),
    "\"TABLE_TYPE\", \"TABLE_CAT\", \"TABLE_SCHEM\", \"TABLE_NAME\"");

// Servers before 8.2.  From 7.3 the relations of a schema, without a catalog; below 7.3
// there are no schemas and a relation's class shows in its name.  REMARKS come from
// pg_description by object and sub-object from 7.2, by object alone on 7.1, and not at
// all before (no outer joins).
constexpr char kTablesQuery73[] =
    QV_TABLES_WITH_SCHEMAS("NULL::pg_catalog.varchar", "", "\"TABLE_TYPE\", \"TABLE_SCHEM\", \"TABLE_NAME\"");

#define QV_TABLE_TYPE_BY_NAME                                                                \
    "CASE WHEN c.relname ~ '^pg_toast_' THEN"                                                \
    " CASE c.relkind WHEN 'r' THEN 'SYSTEM TOAST TABLE' WHEN 't' THEN 'SYSTEM TOAST TABLE'"  \
    " WHEN 'i' THEN 'SYSTEM TOAST INDEX' END"                                                \
    " WHEN c.relname ~ '^pg_temp_' THEN"                                                     \
    " CASE c.relkind WHEN 'r' THEN 'TEMPORARY TABLE' WHEN 'i' THEN 'TEMPORARY INDEX' END"    \
    " WHEN c.relname ~ '^pg_' THEN"                                                          \
    " CASE c.relkind WHEN 'r' THEN 'SYSTEM TABLE' WHEN 'v' THEN 'SYSTEM VIEW'"               \
    " WHEN 'i' THEN 'SYSTEM INDEX' END"                                                      \
    " ELSE CASE c.relkind WHEN 'r' THEN 'TABLE' WHEN 'v' THEN 'VIEW' WHEN 'i' THEN 'INDEX'"  \
    " WHEN 'S' THEN 'SEQUENCE' END END"

#define QV_TABLES_WITHOUT_SCHEMAS(remarks, from)                                             \
    "SELECT NULL::varchar AS \"TABLE_CAT\", NULL::varchar AS \"TABLE_SCHEM\","               \
    " c.relname::varchar AS \"TABLE_NAME\", (" QV_TABLE_TYPE_BY_NAME ")::varchar AS \"TABLE_TYPE\"," \
    " " remarks " AS \"REMARKS\" FROM " from " WHERE true"                                   \
    QV_MATCH("e", "f", QV_A3, QV_LIT3, "c.relname")                                          \
    QV_IF_GIVEN("g", QV_A4) " AND ( false " QV_ARG(QV_A4) " )" QV_END("g")

constexpr char kTablesQuery72[] = QV_TABLES_WITHOUT_SCHEMAS(
    "d.description::varchar", "pg_class c LEFT JOIN pg_description d ON d.objoid = c.oid AND d.objsubid = 0");
constexpr char kTablesQuery71[] =
    QV_TABLES_WITHOUT_SCHEMAS("d.description::varchar", "pg_class c LEFT JOIN pg_description d ON d.objoid = c.oid");
constexpr char kTablesQuery70[] = QV_TABLES_WITHOUT_SCHEMAS("NULL::varchar", "pg_class c");

constexpr PgTemplateForm kTablesForms[] = {
    {kPgVersionInfoSchema, kTablesQuery}, {kPgVersionSchemas, kTablesQuery73},
    {kPgVersionSubobjects, kTablesQuery72}, {kPgVersionDescription, kTablesQuery71}, {0, kTablesQuery70}};

constexpr char kCatalogList[] =
    "SELECT catalog_name::pg_catalog.varchar AS \"TABLE_CAT\", NULL::pg_catalog.varchar AS \"TABLE_SCHEM\","
    " NULL::pg_catalog.varchar AS \"TABLE_NAME\", NULL::pg_catalog.varchar AS \"TABLE_TYPE\","
    " NULL::pg_catalog.varchar AS \"REMARKS\" FROM information_schema.information_schema_catalog_name";

constexpr char kSchemaList[] =
    "SELECT NULL::pg_catalog.varchar AS \"TABLE_CAT\", nspname::pg_catalog.varchar AS \"TABLE_SCHEM\","
    " NULL::pg_catalog.varchar AS \"TABLE_NAME\", NULL::pg_catalog.varchar AS \"TABLE_TYPE\","
    " NULL::pg_catalog.varchar AS \"REMARKS\" FROM pg_catalog.pg_namespace"
    " WHERE nspname OPERATOR(pg_catalog.<>) 'pg_toast' AND nspname OPERATOR(pg_catalog.!~) '^pg_temp_' ORDER BY \"TABLE_SCHEM\"";

// Without schemas: no rows, in the list's columns.
constexpr char kSchemaListNone[] =
    "SELECT NULL::varchar AS \"TABLE_CAT\", u.usename::varchar AS \"TABLE_SCHEM\","
    " NULL::varchar AS \"TABLE_NAME\", NULL::varchar AS \"TABLE_TYPE\","
    " NULL::varchar AS \"REMARKS\" FROM pg_user u WHERE 0=1 ORDER BY \"TABLE_SCHEM\"";

constexpr PgTemplateForm kSchemaListForms[] = {{kPgVersionSchemas, kSchemaList}, {0, kSchemaListNone}};

constexpr char kTypeList[] =
    "SELECT NULL::pg_catalog.varchar AS \"TABLE_CAT\", NULL::pg_catalog.varchar AS \"TABLE_SCHEM\","
    " NULL::pg_catalog.varchar AS \"TABLE_NAME\", t::pg_catalog.varchar AS \"TABLE_TYPE\", NULL::pg_catalog.varchar AS \"REMARKS\""
    " FROM (VALUES (1, 'TABLE'), (2, 'VIEW'), (3, 'INDEX'), (4, 'SEQUENCE'), (5, 'SYSTEM TABLE'),"
    " (6, 'SYSTEM TOAST TABLE'), (7, 'SYSTEM TOAST INDEX'), (8, 'SYSTEM VIEW'),"
    " (9, 'SYSTEM INDEX'), (10, 'TEMPORARY TABLE'), (11, 'TEMPORARY INDEX')) v(o, t) ORDER BY o";

// Before 8.2 (no VALUES lists): the same rows, one SELECT each, in the same order.
#define QV_TYPE_ROW(type, f)                                                                 \
    " UNION ALL SELECT NULL" QV_TYPE_##f "varchar, NULL" QV_TYPE_##f "varchar, NULL" QV_TYPE_##f \
    "varchar, '" type "'" QV_TYPE_##f "varchar, NULL" QV_TYPE_##f "varchar"
#define QV_TYPE_LIST_UNION(f)                                                                \
    "SELECT NULL" QV_TYPE_##f "varchar AS \"TABLE_CAT\", NULL" QV_TYPE_##f "varchar AS \"TABLE_SCHEM\"," \
    " NULL" QV_TYPE_##f "varchar AS \"TABLE_NAME\", 'TABLE'" QV_TYPE_##f "varchar AS \"TABLE_TYPE\", NULL" \
    QV_TYPE_##f "varchar AS \"REMARKS\"" QV_TYPE_ROW("VIEW", f) QV_TYPE_ROW("INDEX", f)          \
    QV_TYPE_ROW("SEQUENCE", f) QV_TYPE_ROW("SYSTEM TABLE", f) QV_TYPE_ROW("SYSTEM TOAST TABLE", f) \
    QV_TYPE_ROW("SYSTEM TOAST INDEX", f) QV_TYPE_ROW("SYSTEM VIEW", f) QV_TYPE_ROW("SYSTEM INDEX", f) \
    QV_TYPE_ROW("TEMPORARY TABLE", f) QV_TYPE_ROW("TEMPORARY INDEX", f)

constexpr PgTemplateForm kTypeListForms[] = {{kPgVersionInfoSchema, kTypeList},
                                             {kPgVersionSchemas, QV_TYPE_LIST_UNION(PG)},
                                             {0, QV_TYPE_LIST_UNION(BARE)}};

// The clause each quoted type name of a table-type list adds to the filter: by the
// relation's schema (from 8.2), or by its name (before).
struct TypeClause {
    const char *type;
    const char *clause;
};
// Before 8.2 the class of a relation shows in its name (from 7.3 the operators by
// their schema).
#define QV_TYPE_CLAUSES_BY_NAME(f) \
    { \
    {"'TABLE'", " OR( c.relkind" QV_OP_##f("=") "'r' AND c.relname" QV_OP_##f("!~") "'^pg_' ) "}, \
    {"'VIEW'", " OR( c.relkind" QV_OP_##f("=") "'v' AND c.relname" QV_OP_##f("!~") "'^pg_' ) "}, \
    {"'INDEX'", " OR( c.relkind" QV_OP_##f("=") "'i' AND c.relname" QV_OP_##f("!~") "'^pg_' ) "}, \
    {"'SEQUENCE'", " OR( c.relkind" QV_OP_##f("=") "'S' ) "}, \
    {"'SYSTEM TABLE'", " OR( c.relkind" QV_OP_##f("=") "'r' AND c.relname" QV_OP_##f("~") "'^pg_' AND c.relname" QV_OP_##f("!~") "'^pg_toast_' AND c.relname" QV_OP_##f("!~") "'^pg_temp_' ) "}, \
    {"'SYSTEM TOAST TABLE'", " OR( (c.relkind" QV_OP_##f("=") "'r' OR c.relkind" QV_OP_##f("=") "'t') AND c.relname" QV_OP_##f("~") "'^pg_toast_' ) "}, \
    {"'SYSTEM TOAST INDEX'", " OR( c.relkind" QV_OP_##f("=") "'i' AND c.relname" QV_OP_##f("~") "'^pg_toast_' ) "}, \
    {"'SYSTEM VIEW'", " OR( c.relkind" QV_OP_##f("=") "'v' AND c.relname" QV_OP_##f("~") "'^pg_' ) "}, \
    {"'SYSTEM INDEX'", " OR( c.relkind" QV_OP_##f("=") "'i' AND c.relname" QV_OP_##f("~") "'^pg_' AND c.relname" QV_OP_##f("!~") "'^pg_toast_' AND c.relname" QV_OP_##f("!~") "'^pg_temp_' ) "}, \
    {"'TEMPORARY TABLE'", " OR( c.relkind" QV_OP_##f("=") "'r' AND c.relname" QV_OP_##f("~") "'^pg_temp_'  ) "}, \
    {"'TEMPORARY INDEX'", " OR( c.relkind" QV_OP_##f("=") "'i' AND c.relname" QV_OP_##f("~") "'^pg_temp_'  ) "}, \
    {"'LOCAL TEMPORARY'", " OR( c.relkind" QV_OP_##f("=") "'r' AND c.relname" QV_OP_##f("~") "'^pg_temp_'  ) "}, \
    }
constexpr TypeClause kTypeClausesByName[] = QV_TYPE_CLAUSES_BY_NAME(PG);
constexpr TypeClause kTypeClausesByNameBare[] = QV_TYPE_CLAUSES_BY_NAME(BARE);
constexpr TypeClause kTypeClauses[] = {
    {"'TABLE'", " OR( (c.relkind OPERATOR(pg_catalog.=) 'r' OR c.relkind OPERATOR(pg_catalog.=) 'p' OR c.relkind OPERATOR(pg_catalog.=) 'f') AND n.nspname OPERATOR(pg_catalog.!~) '^pg_' AND n.nspname OPERATOR(pg_catalog.<>) 'information_schema' ) "},
    {"'VIEW'", " OR( (c.relkind OPERATOR(pg_catalog.=) 'v' OR c.relkind OPERATOR(pg_catalog.=) 'm') AND n.nspname OPERATOR(pg_catalog.<>) 'pg_catalog' AND n.nspname OPERATOR(pg_catalog.<>) 'information_schema' ) "},
    {"'INDEX'", " OR( (c.relkind OPERATOR(pg_catalog.=) 'i' OR c.relkind OPERATOR(pg_catalog.=) 'I') AND n.nspname OPERATOR(pg_catalog.!~) '^pg_' AND n.nspname OPERATOR(pg_catalog.<>) 'information_schema' ) "},
    {"'SEQUENCE'", " OR( c.relkind OPERATOR(pg_catalog.=) 'S' ) "},
    {"'SYSTEM TABLE'", " OR( c.relkind OPERATOR(pg_catalog.=) 'r' AND (n.nspname OPERATOR(pg_catalog.=) 'pg_catalog' OR n.nspname OPERATOR(pg_catalog.=) 'information_schema') ) "},
    {"'SYSTEM TOAST TABLE'", " OR( (c.relkind OPERATOR(pg_catalog.=) 'r' OR c.relkind OPERATOR(pg_catalog.=) 't') AND n.nspname OPERATOR(pg_catalog.=) 'pg_toast' ) "},
    {"'SYSTEM TOAST INDEX'", " OR( c.relkind OPERATOR(pg_catalog.=) 'i' AND n.nspname OPERATOR(pg_catalog.=) 'pg_toast' ) "},
    {"'SYSTEM VIEW'", " OR( c.relkind OPERATOR(pg_catalog.=) 'v' AND (n.nspname OPERATOR(pg_catalog.=) 'pg_catalog' OR n.nspname OPERATOR(pg_catalog.=) 'information_schema')  ) "},
    {"'SYSTEM INDEX'", " OR( c.relkind OPERATOR(pg_catalog.=) 'i' AND (n.nspname OPERATOR(pg_catalog.=) 'pg_catalog' OR n.nspname OPERATOR(pg_catalog.=) 'information_schema')  ) "},
    {"'TEMPORARY TABLE'", " OR( c.relkind OPERATOR(pg_catalog.=) 'r' AND n.nspname OPERATOR(pg_catalog.~) '^pg_temp_'  ) "},
    {"'TEMPORARY INDEX'", " OR( c.relkind OPERATOR(pg_catalog.=) 'i' AND n.nspname OPERATOR(pg_catalog.~) '^pg_temp_'  ) "},
    {"'LOCAL TEMPORARY'", " OR( c.relkind OPERATOR(pg_catalog.=) 'r' AND n.nspname OPERATOR(pg_catalog.~) '^pg_temp_'  ) "},
};

// The relation-kind filter of a quoted type list (upper-cased in place first) for a
// server of `version`: one clause per type it names.  ODBC's "LOCAL TEMPORARY" is the
// server's temporary tables; a type the server has no relations of ("GLOBAL
// TEMPORARY", "ALIAS", a misspelt name) adds nothing, so that a list of only such types
// lists no relation.  The empty text (no filter) for no list, one that names nothing
// or "%".
// Heap text (s_alloc).
char *PgTableTypeFilter(char *list, int32_t version) {
    std::string filter;
    const auto names = [](const char *text) { return strspn(text, "', ") < strlen(text); };
    if (list != nullptr && names(list) && strcmp(list, "%") != 0) {
        for (char *p = list; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
        const auto add = [&](const auto &clauses) {
            for (const TypeClause &c : clauses)
                if (strlist_position(list, c.type) > 0) filter += c.clause;
        };
        if (version >= kPgVersionInfoSchema)
            add(kTypeClauses);
        else if (version >= kPgVersionSchemas)
            add(kTypeClausesByName);
        else
            add(kTypeClausesByNameBare);
        if (filter.empty()) filter = " OR false ";  // types the server has none of
    }
    return s_strdup(filter.c_str());
}

// ---- SQLColumns ----

// The columns of the relations a call names, as SQLColumns answers them but for the
// items a domain's base changes: `data_type` is DATA_TYPE's expression and
// `buffer_length` BUFFER_LENGTH's, `not_null` the condition that the column holds no
// NULL (NULLABLE, IS_NULLABLE), `ordinal` ORDINAL_POSITION's, `more` items after the
// answer's and `join` a join after the type t's.  Arguments: 1 catalog, 2 schema,
// 3 table, 4 column (patterns).  The type is joined by its OID; DATA_TYPE and
// BUFFER_LENGTH carry the OID and modifier the row callback describes.
// CHAR_OCTET_LENGTH is the described type's too.  ORDINAL_POSITION counts the columns
// the table has now: a dropped column keeps its number (attnum) but is no column of
// the table, so it is not counted.
#define QV_COLUMNS_OF(data_type, buffer_length, not_null, ordinal, more, join) \
    "SELECT pg_catalog.current_database()::pg_catalog.varchar AS \"TABLE_CAT\", n.nspname::pg_catalog.varchar AS \"TABLE_SCHEM\"," \
    " c.relname::pg_catalog.varchar AS \"TABLE_NAME\", a.attname::pg_catalog.varchar AS \"COLUMN_NAME\"," \
    " " data_type " AS \"DATA_TYPE\", t.typname::pg_catalog.varchar AS \"TYPE_NAME\"," \
    " a.attlen::pg_catalog.int4 AS \"COLUMN_SIZE\", " buffer_length " AS \"BUFFER_LENGTH\"," \
    " 0::pg_catalog.int2 AS \"DECIMAL_DIGITS\", 10::pg_catalog.int2 AS \"NUM_PREC_RADIX\"," \
    " (CASE WHEN " not_null " THEN 0 ELSE 1 END)::pg_catalog.int2 AS \"NULLABLE\", NULL::pg_catalog.varchar AS \"REMARKS\"," \
    " pg_catalog.pg_get_expr(ad.adbin, ad.adrelid)::pg_catalog.varchar AS \"COLUMN_DEF\"," \
    " 0::pg_catalog.int2 AS \"SQL_DATA_TYPE\", 0::pg_catalog.int2 AS \"SQL_DATETIME_SUB\", NULL::pg_catalog.int4 AS \"CHAR_OCTET_LENGTH\"," \
    " (" ordinal ")::pg_catalog.int4 AS \"ORDINAL_POSITION\"," \
    " (CASE WHEN " not_null " THEN 'NO' ELSE 'YES' END)::pg_catalog.varchar AS \"IS_NULLABLE\"" more \
    " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace" \
    " JOIN pg_catalog.pg_attribute a ON a.attrelid OPERATOR(pg_catalog.=) c.oid" \
    " JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) a.atttypid" \
    join \
    " LEFT JOIN pg_catalog.pg_attrdef ad ON ad.adrelid OPERATOR(pg_catalog.=) c.oid AND ad.adnum OPERATOR(pg_catalog.=) a.attnum" \
    " WHERE a.attnum OPERATOR(pg_catalog.>) 0 AND NOT a.attisdropped AND (c.relkind OPERATOR(pg_catalog.=) 'r' OR c.relkind OPERATOR(pg_catalog.=) 'p' OR c.relkind OPERATOR(pg_catalog.=) 'v' OR c.relkind OPERATOR(pg_catalog.=) 'm' OR c.relkind OPERATOR(pg_catalog.=) 'f')" \
    QV_MATCH_PG("a", "b", QV_A1, QV_LIT1, "pg_catalog.current_database()") \
    QV_MATCH_PG("c", "d", QV_A2, QV_LIT2, "n.nspname") \
    QV_MATCH_PG("e", "f", QV_A3, QV_LIT3, "c.relname") \
    QV_MATCH_PG("g", "h", QV_A4, QV_LIT4, "a.attname")
#define QV_COLUMNS_ORDER " ORDER BY \"TABLE_SCHEM\", \"TABLE_NAME\", \"ORDINAL_POSITION\""
// A column's place among the columns its table has now, counted for each column.
#define QV_COLUMN_ORDINAL_COUNT                                                                                     \
    "SELECT pg_catalog.count(*) FROM pg_catalog.pg_attribute o WHERE o.attrelid OPERATOR(pg_catalog.=) c.oid AND o.attnum OPERATOR(pg_catalog.>) 0" \
    " AND o.attnum OPERATOR(pg_catalog.<=) a.attnum AND NOT o.attisdropped"

// 8.2 to 9.2: argument 5 is the join of the domains' base types (PgDomainBasesJoin).  A
// column of a domain NOT NULL (or of a domain over one) holds no NULL either, as the
// server enforces.
constexpr char kColumnsQuery[] =
    QV_COLUMNS_OF("COALESCE(db.base_oid, t.oid)", "COALESCE(db.base_mod, a.atttypmod)", "a.attnotnull OR db.not_null",
                  QV_COLUMN_ORDINAL_COUNT, "", QV_ARG(QV_A5)) QV_COLUMNS_ORDER;

// From 9.3, the answer's columns (cols) come first, and the chain of each domain among
// their types is followed once (chain, each step looking the next base up by its
// OID), so that only the columns of a domain cost more than their row: a chain
// followed for each column costs the planner so much that the server compiles the
// query (jit_above_cost) for a schema or a database at every call.  The chain also
// carries whether a domain on it is NOT NULL, which makes its columns so.  When no
// column pattern narrows a table's columns, their places are numbered in one pass over
// them (row_number), not counted for each one.
constexpr char kColumnsChainQuery[] =
    "WITH RECURSIVE cols AS ("
    QV_COLUMNS_OF("t.oid", "a.atttypmod", "a.attnotnull",
                  QV_IF_EMPTY("i", QV_A4) "pg_catalog.row_number() OVER (PARTITION BY c.oid ORDER BY a.attnum)"
                  QV_ELSE("i") QV_COLUMN_ORDINAL_COUNT QV_END("i"),
                  ", t.typtype AS qv_typtype, t.typbasetype AS qv_base, t.typtypmod AS qv_mod,"
                  " t.typnotnull AS qv_not_null", "")
    "), chain(dom_oid, base_oid, base_mod, depth, not_null) AS ("
    "SELECT DISTINCT cols.\"DATA_TYPE\", cols.qv_base, cols.qv_mod, 1, cols.qv_not_null FROM cols"
    " WHERE cols.qv_typtype OPERATOR(pg_catalog.=) 'd'"
    " UNION ALL SELECT chain.dom_oid, s.typbasetype, s.typtypmod, chain.depth OPERATOR(pg_catalog.+) 1,"
    " chain.not_null OR s.typnotnull FROM chain, " QV_DOMAIN_NEXT_BASE ")"
    " SELECT cols.\"TABLE_CAT\", cols.\"TABLE_SCHEM\", cols.\"TABLE_NAME\", cols.\"COLUMN_NAME\","
    " COALESCE(db.base_oid, cols.\"DATA_TYPE\") AS \"DATA_TYPE\", cols.\"TYPE_NAME\", cols.\"COLUMN_SIZE\","
    " COALESCE(db.base_mod, cols.\"BUFFER_LENGTH\") AS \"BUFFER_LENGTH\", cols.\"DECIMAL_DIGITS\", cols.\"NUM_PREC_RADIX\","
    " (CASE WHEN db.not_null THEN 0::pg_catalog.int2 ELSE cols.\"NULLABLE\" END) AS \"NULLABLE\","
    " cols.\"REMARKS\", cols.\"COLUMN_DEF\", cols.\"SQL_DATA_TYPE\", cols.\"SQL_DATETIME_SUB\","
    " cols.\"CHAR_OCTET_LENGTH\", cols.\"ORDINAL_POSITION\","
    " (CASE WHEN db.not_null THEN 'NO'::pg_catalog.varchar ELSE cols.\"IS_NULLABLE\" END) AS \"IS_NULLABLE\""
    " FROM cols LEFT JOIN (SELECT DISTINCT ON (chain.dom_oid) chain.dom_oid, chain.base_oid, chain.base_mod,"
    " chain.not_null FROM chain ORDER BY chain.dom_oid, chain.depth DESC) db"
    " ON db.dom_oid OPERATOR(pg_catalog.=) cols.\"DATA_TYPE\""
    QV_COLUMNS_ORDER;

// Servers before 8.2: no catalog or schema; the schema argument names the owner of
// the relation.  Arguments as above, 5 the clause that leaves dropped columns out, 6
// the column's ordinal among the others (from 7.3, which can drop columns; before, the
// column number) and 7 the domains' base types (none before 7.3).
#define QV_COLUMNS_OLD(f) \
    "SELECT NULL" QV_TYPE_##f "varchar AS \"TABLE_CAT\", NULL" QV_TYPE_##f "varchar AS \"TABLE_SCHEM\"," \
    " t.relname" QV_TYPE_##f "varchar AS \"TABLE_NAME\", c.attname" QV_TYPE_##f "varchar AS \"COLUMN_NAME\"," \
    " " QV_IF_GIVEN("i", QV_A7) "COALESCE(db.base_oid, pt.oid)" QV_ELSE("i") "pt.oid" QV_END("i") \
    " AS \"DATA_TYPE\", pt.typname" QV_TYPE_##f "varchar AS \"TYPE_NAME\", c.attlen" QV_TYPE_##f "int4 AS \"COLUMN_SIZE\"," \
    " " QV_IF_GIVEN("j", QV_A7) "COALESCE(db.base_mod, c.atttypmod)" QV_ELSE("j") "c.atttypmod" QV_END("j") \
    " AS \"BUFFER_LENGTH\", 0" QV_TYPE_##f "int2 AS \"DECIMAL_DIGITS\", 10" QV_TYPE_##f "int2 AS \"NUM_PREC_RADIX\"," \
    " (CASE WHEN c.attnotnull THEN 0 ELSE 1 END)" QV_TYPE_##f "int2 AS \"NULLABLE\", NULL" QV_TYPE_##f "varchar AS \"REMARKS\"," \
    " (CASE WHEN c.atthasdef THEN d.adsrc END)" QV_TYPE_##f "varchar AS \"COLUMN_DEF\"," \
    " 0" QV_TYPE_##f "int2 AS \"SQL_DATA_TYPE\", 0" QV_TYPE_##f "int2 AS \"SQL_DATETIME_SUB\", NULL" QV_TYPE_##f "int4 AS \"CHAR_OCTET_LENGTH\"," \
    " " QV_ARG(QV_A6) " AS \"ORDINAL_POSITION\", 'YES'" QV_TYPE_##f "varchar AS \"IS_NULLABLE\"" \
    " FROM " QV_SCHEMA_##f "pg_class t JOIN " QV_SCHEMA_##f "pg_attribute c ON c.attrelid" QV_OP_##f("=") "t.oid" \
    " LEFT JOIN " QV_SCHEMA_##f "pg_attrdef d ON d.adrelid" QV_OP_##f("=") "t.oid AND d.adnum" QV_OP_##f("=") "c.attnum" \
    QV_IF_GIVEN("k", QV_A7) " LEFT JOIN (" QV_ARG(QV_A7) ") db ON db.dom_oid" QV_OP_##f("=") "c.atttypid" QV_END("k") \
    ", " QV_SCHEMA_##f "pg_user u, " QV_SCHEMA_##f "pg_type pt" \
    " WHERE t.relowner" QV_OP_##f("=") "u.usesysid AND pt.oid" QV_OP_##f("=") "c.atttypid AND c.attnum" QV_OP_##f(">") "0" \
    " AND (t.relkind" QV_OP_##f("=") "'r' OR t.relkind" QV_OP_##f("=") "'v')" QV_ARG(QV_A5) \
    QV_MATCH_BY(f, "c", "d", QV_A2, QV_LIT2, "u.usename") \
    QV_MATCH_BY(f, "e", "f", QV_A3, QV_LIT3, "t.relname") \
    QV_MATCH_BY(f, "g", "h", QV_A4, QV_LIT4, "c.attname") \
    " ORDER BY \"TABLE_NAME\", \"ORDINAL_POSITION\""

constexpr char kColumnsQuery73[] = QV_COLUMNS_OLD(PG);
constexpr char kColumnsQuery70[] = QV_COLUMNS_OLD(BARE);

enum ColumnsCol { kColDataType = 4, kColColumnSize = 6, kColBufferLength = 7,
                  kColDecimalDigits = 8, kColSqlDataType = 13, kColDatetimeSub = 14,
                  kColCharOctetLength = 15 };

int PgColumnsRowFix(PgStmtRec *stmt, uint16_t, RowBuffer *rows) {
    static constexpr PgTypeFixColumns kCols = {kColDataType, kColColumnSize, kColBufferLength,
                                               kColDecimalDigits, kColSqlDataType, kColDatetimeSub,
                                               kColCharOctetLength};
    return PgTypeRowFix(stmt, kCols, rows);
}

// ---- Privileges: no rows ----

#define QV_NULL_AS(name, f) " NULL" QV_TYPE_##f "varchar as " name
#define QV_COLUMN_PRIVILEGES(f)                                                              \
    " SELECT" QV_NULL_AS("TABLE_CAT", f) "," QV_NULL_AS("TABLE_SCHEM", f) "," QV_NULL_AS("TABLE_NAME", f) \
    "," QV_NULL_AS("COLUMN_NAME", f) "," QV_NULL_AS("GRANTOR", f) "," QV_NULL_AS("GRANTEE", f) "," \
    QV_NULL_AS("PRIVILEGE", f) "," QV_NULL_AS("IS_GRANTABLE", f) " WHERE false "
#define QV_TABLE_PRIVILEGES(f)                                                               \
    " SELECT" QV_NULL_AS("TABLE_CAT", f) "," QV_NULL_AS("TABLE_SCHEM", f) "," QV_NULL_AS("TABLE_NAME", f) \
    "," QV_NULL_AS("GRANTOR", f) "," QV_NULL_AS("GRANTEE", f) "," QV_NULL_AS("PRIVILEGE", f) "," \
    QV_NULL_AS("IS_GRANTABLE", f) " WHERE false "
constexpr PgTemplateForm kColumnPrivileges[] = {{kPgVersionSchemas, QV_COLUMN_PRIVILEGES(PG)},
                                                {0, QV_COLUMN_PRIVILEGES(BARE)}};
constexpr PgTemplateForm kTablePrivileges[] = {{kPgVersionSchemas, QV_TABLE_PRIVILEGES(PG)},
                                               {0, QV_TABLE_PRIVILEGES(BARE)}};

}  // namespace

int DRV_DDTables(BeHandle h, CatalogArgs *args) {
    PgStmtRec *stmt;
    int rc = PgCatalogBegin(h, args, 0, &stmt);
    if (rc != kErrNone) return rc;
    char **t = args->texts;
    const int32_t version = stmt->conn->serverVersion;
    switch (args->nums[0]) {
    case kTablesListCatalogs:
        if (version < kPgVersionInfoSchema) return kErrNotCapable;
        return PgExecTemplate(stmt, kCatalogList, {});
    case kTablesListSchemas: return PgExecTemplate(stmt, PgTemplateFor(kSchemaListForms, version), {});
    case kTablesListTypes: return PgExecTemplate(stmt, PgTemplateFor(kTypeListForms, version), {});
    default: break;
    }
    char *filter = PgTableTypeFilter(t[3], version);
    s_free(t[3]);
    t[3] = filter;
    PgLowerArgsIfNqi(stmt, 3, t);
    rc = PgExecTemplate(stmt, PgTemplateFor(kTablesForms, version), {t, 4, 0x7});
    if (rc == kErrNone && version < kPgVersionInfoSchema) {
        stmt->rowCallback = PgTablesRowFix;
        stmt->staticSelector = 0;
    }
    return rc;
}

int DRV_DDColumns(BeHandle h, CatalogArgs *args) {
    PgStmtRec *stmt;
    int rc = PgCatalogBegin(h, args, 4, &stmt);
    if (rc != kErrNone) return rc;
    const int32_t version = stmt->conn->serverVersion;
    if (version >= kPgVersionInfoSchema) {
        char **t = args->texts;
        const char *argv[] = {t[0], t[1], t[2], t[3], PgDomainBasesJoin(version)};
        rc = PgExecTemplate(stmt, version >= kPgVersionLateral ? kColumnsChainQuery : kColumnsQuery,
                            {argv, 5, 0xF});
    } else {
        char **t = args->texts;
        const bool drops = version >= kPgVersionSchemas;
        const char *dropped = drops ? " AND NOT c.attisdropped" : "";
        const char *ordinal =
            drops ? "(SELECT pg_catalog.count(*) FROM pg_catalog.pg_attribute o"
                    " WHERE o.attrelid OPERATOR(pg_catalog.=) t.oid AND o.attnum OPERATOR(pg_catalog.>) 0"
                    " AND o.attnum OPERATOR(pg_catalog.<=) c.attnum AND NOT o.attisdropped)::pg_catalog.int4"
                  : "c.attnum::int4";
        const char *argv[] = {t[0], t[1], t[2], t[3], dropped, ordinal, PgDomainBasesQuery(version)};
        rc = PgExecTemplate(stmt, drops ? kColumnsQuery73 : kColumnsQuery70, {argv, 7, 0xF});
    }
    if (rc != kErrNone) return rc;
    PgSetResultSqlType(stmt, kColDataType, 5);
    PgSetResultSqlType(stmt, kColColumnSize, 4);
    stmt->rowCallback = PgColumnsRowFix;
    stmt->staticSelector = 0;
    return kErrNone;
}

int DRV_DDColumnPrivileges(BeHandle h, CatalogArgs *args) {
    PgStmtRec *stmt;
    int rc = PgCatalogBegin(h, args, 4, &stmt);
    if (rc != kErrNone) return rc;
    return PgExecTemplate(stmt, PgTemplateFor(kColumnPrivileges, stmt->conn->serverVersion), {});
}

int DRV_DDTablePrivileges(BeHandle h, CatalogArgs *args) {
    PgStmtRec *stmt;
    int rc = PgCatalogBegin(h, args, 0, &stmt);
    if (rc != kErrNone) return rc;
    return PgExecTemplate(stmt, PgTemplateFor(kTablePrivileges, stmt->conn->serverVersion), {});
}
