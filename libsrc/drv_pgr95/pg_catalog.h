// Catalog queries of the back-end: the slots that answer SQLTables, SQLColumns, the
// key, index, privilege and procedure calls and SQLGetTypeInfo, and what they share:
// running a query template with the call's arguments quoted for the server, and the
// row callbacks that turn type OIDs into ODBC type descriptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "drv_pgr95/backend_iface.h"
#include "drv_pgr95/pg_sql_names.h"

struct PgConnRec;
struct PgStmtRec;
struct RowBuffer;

// ---- Slots (pg_catalog_tables.cpp, pg_catalog_keys.cpp, pg_catalog_proc.cpp) ----
// Each takes a back-end statement and the call's CatalogArgs and leaves the result
// pending on the statement.  0; 21 unknown statement; 43 a catalog list, or procedure
// columns, asked of a server older than 8.2; 16; or the error of preparing or running
// the query (the server's message is on the statement's or connection's list).  Under
// the connection's NQI setting the texts are lower-cased in place.  Each query has a
// form per range of server versions (PgTemplateFor), the session's version picks it.
int DRV_DDColumnPrivileges(BeHandle stmt, CatalogArgs *args);
int DRV_DDColumns(BeHandle stmt, CatalogArgs *args);
int DRV_DDForeignKeys(BeHandle stmt, CatalogArgs *args);
int DRV_DDPrimaryKeys(BeHandle stmt, CatalogArgs *args);
int DRV_DDProcedureColumns(BeHandle stmt, CatalogArgs *args);
int DRV_DDProcedures(BeHandle stmt, CatalogArgs *args);
int DRV_DDSpecialColumns(BeHandle stmt, CatalogArgs *args);
int DRV_DDStatistics(BeHandle stmt, CatalogArgs *args);
int DRV_DDTablePrivileges(BeHandle stmt, CatalogArgs *args);
// Replaces args->texts[3] (the quoted type list) with the relation-kind filter built
// from it; the old text is freed, the new one belongs to args.
int DRV_DDTables(BeHandle stmt, CatalogArgs *args);
// 35 (pg_type_info.cpp): the static type-information result; sqlType 0 for all.
// 0, 16 or 21.
int DRV_DDTypeInfo(BeHandle stmt, int16_t sqlType);

// ---- Query templates ----
// The catalog templates (pg_template.h) see each argument twice: its text as given,
// as argument i, for the conditions (given, pattern with a wildcard), and its quoted
// literal, as argument i + kPgCatLiteral, for insertion.  A pattern argument's literal
// is of its text with escaped wildcards unescaped when it holds no unescaped wildcard
// (it is then compared with =), else of the text as given (compared with LIKE, whose
// escape character is the backslash); a plain argument's literal is of the text as
// given.  Literals double quotes (and backslashes in an E'' constant), so that no
// argument can end its literal under either setting of standard_conforming_strings.
// A template must test a pattern argument for a wildcard at most once.
inline constexpr int kPgCatLiteral = 8;
inline constexpr int kPgCatArgsMax = 8;

#define QV_A1 "\x01"
#define QV_A2 "\x02"
#define QV_A3 "\x03"
#define QV_A4 "\x04"
#define QV_A5 "\x05"
#define QV_A6 "\x06"
#define QV_A7 "\x07"
// Inserted text of argument n: QV_ARG inserts it as given (for texts the slot built
// itself), QV_LITn its literal.
#define QV_ARG(n) "\xFF\x01" n
#define QV_LIT1 "\xFF\x01\x09"
#define QV_LIT2 "\xFF\x01\x0A"
#define QV_LIT3 "\xFF\x01\x0B"
#define QV_LIT4 "\xFF\x01\x0C"
#define QV_LIT5 "\xFF\x01\x0D"
#define QV_LIT6 "\xFF\x01\x0E"
#define QV_LIT7 "\xFF\x01\x0F"
#define QV_IF_GIVEN(label, n) "\xFF\x02" label "\x02" n
#define QV_IF_EMPTY(label, n) "\xFF\x02" label "\x01" n
#define QV_IF_WILD(label, n) "\xFF\x02" label "\x03" n
#define QV_ELSE(label) "\xFF\x04" label
#define QV_END(label) "\xFF\x05" label
// The operators and type names of a template in two flavours, chosen by a macro
// argument f: PG for servers from 7.3, whose pg_catalog schema names them, so that no
// operator or type of a schema ahead of pg_catalog on the search path changes what a
// query finds (LIKE is the operator ~~, with the same backslash escape); BARE for older
// servers, which have no schemas.  QV_OP_##f("=") is the operator with blanks around it;
// QV_TYPE_##f "int2" a cast's type after its "::".
// QV_SCHEMA_##f "pg_class" is the schema before the name of a table or function.  The
// PG flavour is pg_sql_names.h's.
#define QV_OP_BARE(op) " " op " "
#define QV_LIKE_BARE " LIKE "
#define QV_TYPE_BARE "::"
#define QV_SCHEMA_BARE ""
// " AND column = literal" when argument n is given.
#define QV_EQ_BY(f, label, n, lit, column) \
    QV_IF_GIVEN(label, n) " AND " column QV_OP_##f("=") lit QV_END(label)
// " AND column LIKE literal" (wildcard) or "= literal" when pattern argument n is given.
#define QV_MATCH_BY(f, label, inner, n, lit, column)                                        \
    QV_IF_GIVEN(label, n) " AND " column QV_IF_WILD(inner, n) QV_LIKE_##f QV_ELSE(inner) \
        QV_OP_##f("=") QV_END(inner) lit QV_END(label)
#define QV_EQ(label, n, lit, column) QV_EQ_BY(BARE, label, n, lit, column)
#define QV_MATCH(label, inner, n, lit, column) QV_MATCH_BY(BARE, label, inner, n, lit, column)
#define QV_EQ_PG(label, n, lit, column) QV_EQ_BY(PG, label, n, lit, column)
#define QV_MATCH_PG(label, inner, n, lit, column) QV_MATCH_BY(PG, label, inner, n, lit, column)

// The texts of a catalog call prepared for a template: `count` texts (at most
// kPgCatArgsMax, any may be null), bit i of `patternMask` set when text i is a pattern.
struct PgCatalogArgv {
    const char *const *texts;
    int count;
    unsigned patternMask;
};

// Expands `tmpl` with the arguments and their literals, prepares the text without
// escape rewriting and runs it on the statement.  0 or the first error of preparing
// and executing.  Throws std::bad_alloc.
int PgExecTemplate(PgStmtRec *stmt, const char *tmpl, const PgCatalogArgv &argv);
// Runs a catalog function's query on the statement: `sql`, or (null) the text it holds
// prepared.  It runs in the open block, and in manual-commit mode opens none.  It waits
// within the bound of the call it serves, which the cursor layer's slot sets: a
// catalog function's, or the prepare's that looks up a call escape's routines.  0 or
// the error of the execution.
int PgExecCatalogQuery(PgStmtRec *stmt, const char *sql);

// The common first steps of a catalog slot: looks the statement up (21 when unknown
// or args is null).  On 0, *stmt is set and the first `lower` texts are lower-cased
// under NQI.
int PgCatalogBegin(BeHandle h, CatalogArgs *args, int lower, PgStmtRec **stmt);

// Lower-cases the present texts among the first n in place (NQI).  Under a client
// charset whose characters may hold ASCII bytes after their first (`charset`,
// kScanCharsetMask bits) only letters A to Z that are characters of their own change,
// as the server folds such text.
void PgLowerArgs(int n, char **texts, unsigned charset = 0);
// Lower-cases the first n texts when the statement's connection has NQI on.
void PgLowerArgsIfNqi(const PgStmtRec *stmt, int n, char **texts);

// The base type of every domain, as a query of three columns: dom_oid (the domain),
// base_oid (its own base) and base_mod (its modifier), for the SQLColumns form of
// servers before 8.2, which cannot follow a chain of domains in one query.  Null before
// 7.3 (no domains).  Static text.
const char *PgDomainBasesQuery(int32_t version);
// The next step of a chain of domains: from a relation `chain` whose base_oid is a
// type, a relation s of that type's own base and modifier (typbasetype, typtypmod) and
// whether it is NOT NULL (typnotnull) while it is a domain, none once it is not (9.3
// on).  It looks the type up by its OID in a subquery of its own: LIMIT keeps the
// planner from joining the chain with all of pg_type by a hash over a scan of it.
#define QV_DOMAIN_NEXT_BASE                                                                       \
    "LATERAL (SELECT dt.typbasetype, dt.typtypmod, dt.typnotnull FROM pg_catalog.pg_type dt"      \
    " WHERE dt.oid OPERATOR(pg_catalog.=) chain.base_oid AND dt.typtype OPERATOR(pg_catalog.=) 'd' LIMIT 1) s"
// The base of a column's type when it is a domain, as a join that gives each row the
// columns base_oid (the type at the end of the chain: a domain over a domain is
// followed to a type that is none), base_mod (the modifier the chain gives it, as
// the server gives a result column of the domain) and not_null (a domain on the chain
// is NOT NULL, so that the column holds no NULL) of a relation db: NULL unless the
// row's type is a domain.  The query names the pg_type row of the column's type t, and
// t must be in scope where the join is placed.  From 9.3 it follows the chain of t
// alone, looking each type up by its OID; from 8.4 it joins every domain's chain on t's
// OID, from 7.3 every domain's own base (no chain).  Empty before 7.3.  The catalog
// queries that describe a few columns (SQLSpecialColumns, SQLProcedureColumns, and
// SQLColumns before 9.3) place it after their join of t, so that a column of a domain
// is described as the SELECT of it describes it.  Static text.
const char *PgDomainBasesJoin(int32_t version);

// ---- Row callbacks and cells ----
// Positions (0-based) of the columns a type row callback rewrites; -1 for absent.
struct PgTypeFixColumns {
    int dataType;       // in: type OID; out: SQL type
    int columnSize;     // out
    int bufferLength;   // in: type modifier; out: octet length
    int decimalDigits;  // out; NULL when the type has none
    int sqlDataType;    // out: SQL type, 9 for date and time types
    int datetimeSub;    // out: 1, 2, 3 for date, time, timestamp, else 0
    int charOctetLength = -1;  // out: bytes of a character or binary value; NULL for others
};
// Rewrites the type columns of every row of the block from the type OID and modifier
// (PgTypeToSql with the connection's JET, ODBC version and wide settings).  0, or 139
// when one of the columns is not counted server text.
int PgTypeRowFix(PgStmtRec *stmt, const PgTypeFixColumns &cols, RowBuffer *rows);
// Rows of SQLTables and SQLStatistics from a server before 8.2: TABLE_CAT and
// TABLE_SCHEM are NULL in every row of the block.  0.
int PgTablesRowFix(PgStmtRec *stmt, uint16_t n, RowBuffer *rows);
// Gives result column `col` (0-based) the SQL type sqlType; nothing when out of range.
void PgSetResultSqlType(PgStmtRec *stmt, int col, int32_t sqlType);

// SQL_DATA_TYPE and SQL_DATETIME_SUB of an SQL type: SQL_DATETIME (9) and 1, 2, 3
// for the date, time and timestamp types (both code sets); else the type itself and
// `otherSub`.
void PgDatetimeCodes(int32_t sqlType, int32_t otherSub, int32_t *sqlDataType, int32_t *sub);

// The first steps of a static result's row source: an empty buffer for n = 0, else
// the buffer shaped from the statement's result columns for n rows with no rows yet.
// 0 (with *ready false for n = 0) or the shaping error (the buffer emptied).
int PgStaticRowsBegin(PgStmtRec *stmt, uint16_t n, RowBuffer *rows, bool *ready);

// Writes `text` (UTF-8; null sets NULL) into a static result's text cell of storage
// type 17, or 25 as UTF-16 (wide; ignored in the narrow deliverable), cut to the cell
// at a character boundary.
void PgCellSetString(RowBuffer *rows, uint32_t row, int col, const char *text, bool wide);
// Writes an integer into a cell of storage type 4 or 5; -9999 sets NULL.
void PgCellSetInt(RowBuffer *rows, uint32_t row, int col, int32_t value);
// Replaces the text of a counted-text cell (storage type 15) by the decimal value.
// Throws std::bad_alloc.
void PgCellSetNumber(RowBuffer *rows, uint32_t row, int col, int32_t value);
// The value of a cell of storage type 15 (bytes) or 26 (UTF-16, converted) as UTF-8;
// false for NULL or another storage type.  Throws std::bad_alloc.
bool PgCellUtf8(const RowBuffer *rows, uint32_t row, int col, std::string *out);

// The forms of one catalog query, newest first: each is read by servers from `since`
// on (the last form's `since` is 0).
struct PgTemplateForm {
    int32_t since;
    const char *text;
};
// The form a server of `version` reads.  REQUIRES: forms ends with a `since` of 0.
template <size_t N>
const char *PgTemplateFor(const PgTemplateForm (&forms)[N], int32_t version) {
    for (const PgTemplateForm &f : forms)
        if (version >= f.since) return f.text;
    return forms[N - 1].text;
}

// Server versions the templates distinguish.
inline constexpr int32_t kPgVersionDescription = 7001000;  // outer joins; pg_description by object
inline constexpr int32_t kPgVersionSubobjects = 7002000;   // pg_description.objsubid
inline constexpr int32_t kPgVersionSchemas = 7003000;      // pg_namespace, pg_constraint, pg_depend
inline constexpr int32_t kPgVersionIndexExprs = 7004000;   // pg_index.indexprs, information_schema
inline constexpr int32_t kPgVersionSeries = 8000000;       // generate_series
inline constexpr int32_t kPgVersionInfoSchema = 8002000;   // the newest forms: catalogs by name
inline constexpr int32_t kPgVersionRecursive = 8004000;    // WITH RECURSIVE
inline constexpr int32_t kPgVersionLateral = 9003000;      // LATERAL
inline constexpr int32_t kPgVersionProkind = 11000000;    // pg_proc.prokind
inline constexpr int32_t kPgVersionConParent = 11000000;  // pg_constraint.conparentid
inline constexpr int32_t kPgVersionNoOids = 12000000;     // tables never have oids
