// What the cursor layer knows of a SELECT's tables, columns and ordering: the table
// entries confirmed by the catalog, the columns of those tables, the select list as
// column descriptors, the ORDER BY entries and how they meet the key columns, the
// parameter descriptions built from column descriptors, and the identifier rules
// every statement the layer writes follows (names quoted, embedded quotes doubled).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drv_pgr95/backend_iface.h"
#include "drv_pgr95/catalog_args.h"
#include "scrs/sc_coldesc.h"
#include "scrs/scs.h"
#include "util/row_buffer.h"

struct ParamTypeDesc;
struct PgErrorList;
struct SCR_ARRAY;
struct SCR_TBLDESC;

// ---- Identifier rules (sc_ident.cpp) ----

// Appends name to *out wrapped in quote, every quote character inside doubled, so
// that no name can end its quotes early.  A quote of 0 appends the name as it is.
void ScIdentQuote(std::string *out, std::string_view name, char quote);
std::string ScIdentQuoted(std::string_view name, char quote);

// A name as the server knows it: without its surrounding quote characters (doubled
// ones inside made single) when it is wrapped in quote, else the text as it stands.
std::string ScIdentUnquote(std::string_view text, char quote);

// A name as a catalog search pattern that matches that name only: unquoted as above
// and with the pattern wildcards "_" and "%" escaped by a backslash (the catalog
// compares a text without unescaped wildcards with =).  An empty text stays empty.
// Read per character of the client charset `charset` (kScanCharsetMask bits), as the
// catalog reads the pattern.
std::string ScCatalogPattern(std::string_view text, char quote, unsigned charset = 0);

// Folds text by an identifier case (ODBC: 1 upper, 2 lower, 3 sensitive, 4 mixed):
// 1 upper-cases, 2 lower-cases, the others leave it.  Only ASCII letters change: the
// server folds an unquoted name the same way, leaving other characters as written
// (read per character of the client charset `charset`: a later byte of a multibyte
// character is none of them).
void ScIdentFold(std::string *text, uint32_t identCase, unsigned charset = 0);

// Normalises a name in place (a NUL-terminated text in a buffer of `size` bytes):
// a quoted name loses its quotes and is folded by the quoted-identifier case, any
// other by the identifier case; with `requote` and a quote character the result is
// quoted again (embedded quotes doubled) when it was quoted or when its folding does
// not already give the server's own reading of an unquoted name.  0, or kErrGeneral
// when the result does not fit (the text is left as it was).  An empty text is left.
// Folded per character of `charset` (ScIdentFold).
int scs_p_IdentNormalize(char *text, size_t size, char quote, uint32_t quotedCase,
                         uint32_t identCase, int requote, unsigned charset = 0);
// 1 when the two names designate the same identifier (each unquoted and folded by
// the case rules), else 0; 0 when either is null or empty.
// Folded per character of `charset` (ScIdentFold).
int scs_p_IdentEqual(const char *a, const char *b, char quote, uint32_t quotedCase,
                     uint32_t identCase, unsigned charset = 0);
// 0 for a name that must stay unquoted (Oracle's rowid and rownum pseudo-columns,
// in any letter case, under a DBMS name containing "oracle"), else 1.
int scs_p_MayQuoteName(const char *name, const char *dbmsName);

// A column as the layer's statements name it: with two or more tables, prefixed by
// its table's alias, else by owner and table, else by table (each as stored, that is
// quoted); with one table the bare name.  scs_p_QualifiedColName returns a new
// s_alloc text (caller frees with s_free).  Throws std::bad_alloc.
std::string ScQualifiedName(uint32_t tableCount, const SCS_COLDESC &col);
char *scs_p_QualifiedColName(uint32_t tableCount, const SCS_COLDESC *col);
// A column always qualified as above (alias, else owner and table, else table; the
// bare name only when it has no table), whatever the table count: an ORDER BY names
// the columns it adds so, since there an unqualified name is an output column first,
// and a label of the application's may be the name of another column.
std::string ScQualifiedColumn(const SCS_COLDESC &col);

// Copies text into a fixed name field of N bytes; false (field emptied) when it does
// not fit.
bool ScNameSet(char *field, size_t n, std::string_view text);
template <size_t N>
bool ScNameSet(char (&field)[N], std::string_view text) {
    return ScNameSet(field, N, text);
}

// ---- Tables, their columns, the select list (sc_tables.cpp) ----
// The catalog calls run on the cursor's first auxiliary statement (auxStmt, which
// must be allocated: ScAuxStmtEnsure) through the cursor state's interface.

// Reads every row of the statement's open result into rows (emptied first), ten at a
// time: the first block shapes the buffer, later ones are appended.  0 or the first
// error of the fetch.
int ScFetchAll(const BackendOps *ops, BeHandle stmt, RowBuffer *rows);

// A row buffer owned for the length of one read.
struct ScRows {
    RowBuffer buf{};
    ScRows() = default;
    ScRows(const ScRows &) = delete;
    ScRows &operator=(const ScRows &) = delete;
    ~ScRows() { RowBufferClear(&buf); }
};

// The argument block of one catalog call the layer makes: its texts are the
// record's own (s_alloc), freed with it.
struct ScCatalogArgs {
    CatalogArgs a{};
    ScCatalogArgs() = default;
    ScCatalogArgs(const ScCatalogArgs &) = delete;
    ScCatalogArgs &operator=(const ScCatalogArgs &) = delete;
    ~ScCatalogArgs();
    void Set(int i, const std::string &text);  // throws std::bad_alloc
};

// Reads the whole result of the cursor's first auxiliary statement into *rows and
// closes it: every catalog call and query of the layer ends this way.  0 or the
// fetch's error.
int ScAuxReadAll(SCS *scs, ScRows *rows);

// Runs `sql`, a query that only reads the catalogs, on the cursor's first auxiliary
// statement (allocated when missing) and reads its whole result into *rows, as
// ScAuxReadAll.  In manual-commit mode the query opens no transaction block: the
// cursor's lookups at prepare leave the session as idle as the application left it.
// 0 or the first error.
int ScAuxCatalogRead(SCS *scs, const std::string &sql, ScRows *rows);

// The catalog's columns of one table (`column` empty: every column; else that one),
// named exactly (ScCatalogPattern of each stored part), read whole into *rows.
// Failures are logged under `who`.  0 or the catalog's error.
int ScColumnsRead(SCS *scs, const char *qualifier, const char *owner, const char *table,
                  const char *column, const char *who, ScRows *rows);
// Result columns (0-based) of those rows.
enum : uint16_t { kScColName = 3, kScColType = 4, kScColSize = 6, kScColDigits = 8 };

// An integer cell of a catalog row (integer storage, or decimal text as the catalog
// results carry their numbers).  False for NULL, a cell out of range or other text.
bool ScCellInt(const RowBuffer *rows, uint32_t row, uint16_t col, int64_t *out);

// Allocates one of the cursor's auxiliary statements (`slot`: &scs->auxStmt or
// &scs->auxStmt2; null for the first) when it has none.  0, or kErrGeneral when the
// back-end refuses one.
int ScAuxStmtEnsure(SCS *scs, uint32_t *slot = nullptr);

// The digest of what a table's keys are found from, as a column of a query over
// pg_catalog.pg_class c: its columns (number, name, type, NOT NULL, identity and
// generated where the server has them) and its unique indexes (each index, its
// columns, primary or not, partial or over an expression), so that keys and columns
// found before the table's key or columns changed are told from current ones.
// Servers before 8.3: '' (the oid alone tells).
const char *ScTableShapeSql(const SCS *scs);

// Confirms each table entry (SCR_TBLDESC) by the catalog and replaces its qualifier,
// owner and name by the catalog's own names, quoted.  The name is matched exactly (no
// pattern); an entry without owner is the table the session's search path finds, as
// the server itself would read the statement.  An entry with an owner is looked up
// in that schema only.  Names are folded as the server folds them (unquoted: lower
// case).  0; kErrTableNotFound (42S02, posted on the cursor's statement) when there is
// no such table or view; kErrGeneral for an entry that cannot be read; the error of
// the catalog query otherwise.
int scs_p_GetTblDescs(SCS *scs, SCR_ARRAY *tables);

// The text of cell (row, col) of a catalog result, in UTF-8 (wide cells converted),
// cut to kScsNameMax bytes at a character boundary.  *isNull (may be null) tells a
// NULL cell, which gives the empty text.  0, or kErrGeneral for a storage type that
// is not text or a cell out of range.
int scs_p_CellTextGet(const RowBuffer *rows, uint32_t row, uint16_t col, std::string *out,
                      bool *isNull = nullptr);

// Appends one SCS_COLDESC per column of each table entry (confirmed by
// scs_p_GetTblDescs), in table order and the catalog's column order: the column's
// name (quoted), the entry's table, alias, owner and qualifier, its SQL type, size and
// decimal digits (these only for NUMERIC and DECIMAL), item kind column.  With
// skipLong, long text and binary columns are left out.  0; kErrGeneral for a table
// the catalog gives no column; the catalog's error otherwise; kErrMemory.
int scs_p_GetTblColDescs(SCS *scs, SCR_ARRAY *tables, int skipLong, SCR_ARRAY *out);

// The select list of the cursor's analysed SELECT as column descriptors: "*" and
// "t.*" expanded to the tables' columns, expressions and columns as the analyser
// gives them (labels kept).  With `items`, the analyser's own item list is handed
// back on success (caller frees it with SCR_ArrayFree).  0; kErrGeneral for a "t.*"
// whose table is not in the FROM list (the other items are still appended); the
// catalog's error; kErrMemory.
int scs_p_SelectColsGet(SCS *scs, SCR_ARRAY *out, SCR_ARRAY **items = nullptr);

// ---- The tables as the cursor opened them (sc_table_ident.cpp) ----

// Appends text as a string literal the server reads the same whatever
// standard_conforming_strings says, read per character of the session's client
// charset (PgAppendLiteral).  Throws std::bad_alloc.
void ScSqlLiteral(const SCS *scs, std::string *sql, std::string_view text);

// Rewrites the cursor's text (sqlText), from which it derives every statement, so that
// it reads the tables (confirmed by scs_p_GetTblDescs) as the server resolved them:
// each by its schema and name, and only while that name belongs to the table opened
// (a condition the server evaluates once per statement: a table renamed, dropped or
// made anew under the name yields no row).  Nothing for tables not resolved.  0, or
// the analyser's error.
int ScTablesNameAsOpened(SCS *scs);
// Whether every table of the cursor is still the one it opened under its name: 0, or
// kErrTableNotFound (42S02), posted on the cursor's statement with a text that says
// which table was renamed, dropped or made anew; a query's error.  One query on the
// first auxiliary statement.
int ScTablesCheck(SCS *scs);
// After a keyed cursor's read (a fetch, a refresh) failed with `rc`: when the server
// could not run it and a table of the cursor is gone (ScTablesCheck), kErrTableNotFound
// with its 42S02 message, the auxiliary statements' messages dropped; else `rc`.  Static
// and forward-only cursors read no table: `rc`.
int ScTableGoneOr(SCS *scs, int rc);
// *same: every table of the cursor still has the name, schema, columns and unique
// indexes it had when the cursor was opened.  One query on the first auxiliary
// statement; 0 or its error.
int ScTablesSame(SCS *scs, bool *same);

// The conditions a change through the cursor carries (sc_change.cpp), which the server
// evaluates once per statement; empty when there is nothing to check (tables not
// resolved, columns not read).  True while the cursor's table (its first, the one
// its changes reach) still has the name the statements give it:
std::string ScChangedTableCondition(const SCS *scs);
// True while each of the columns `names` (as the statements name them, unquoted) of
// that table is the column of that number it named when the cursor opened; names
// the table did not have then are left to the server.
std::string ScChangedColumnsCondition(const SCS *scs, const std::vector<std::string> &names);
// What column `name` (unquoted) of that table had, when the cursor opened, for a type:
// one whose values the server can send in their binary form (a send function, also of
// every type its values hold), one without (its values have only their text), or
// unknown (the table or its columns were not read, or the server is older than 8.0).
enum class ScValueForm : uint8_t { kUnknown, kBinary, kTextOnly };
ScValueForm ScColumnForm(const SCS *scs, std::string_view name);
// Posts on `errors` the record that says the cursor's table is no longer the one it
// opened (42S02), or with `columns` that columns it reads were renamed or dropped
// (42S22).  The record's code.
int ScChangedTablePost(const SCS *scs, PgErrorList *errors, bool columns);

// ---- ORDER BY entries and parameter descriptions (sc_sort.cpp) ----

// Builds scs->sortKeys from the cursor's analysis (a SELECT with ORDER BY): the
// analyser's entries, then every entry that names a select-list item (by number, or
// by an output name written for that item) takes that item's column, then the names
// are normalised.  Adds the analysis's flags to scs->analysisFlags.  0; kErrSyntax
// for a column number beyond the select list; kErrOrderExpression (IM919) for an
// entry that names an expression; the errors of the catalog and the analyser.
int scs_p_SortDescsGet(SCS *scs);
// The select-list step of scs_p_SortDescsGet.  An entry so resolved gets the item's
// number in colnum and, as expr, the item's column qualified by its table (an
// unqualified name in an ORDER BY may be read as an output name, never a qualified
// one); SCR_OrderByNumsReplace then writes that text into the statement.
int scs_p_SortColNumsResolve(SCS *scs);
void scs_p_SortDescsNormalize(SCS *scs);

// The ordering analysis of a dynamic or mixed cursor: for each ORDER BY entry,
// whether it names a key column (is_key; the key column's order_pos becomes the
// entry's number) and its type (from the key column, else from the table columns);
// keyRangeCount = the number of ordering positions.  The table columns are read when
// the cursor has none yet; an entry whose column is not among them (a long column)
// keeps SQL type 0.  0; kErrGroupBy, kErrUnion; the catalog's error.
int scs_p_OrderKeysMatch(SCS *scs);
// Sets the ORDER BY position of every key column an entry names (first match).
void scs_p_KeyOrderPositions(SCS *scs);

// The first entry of `entries` (SCS_COLDESC) whose name equals key's and, where key
// has them, whose table and owner equal key's (exact comparisons); *index (may be
// null) its position.  Null when none matches or an argument is null.
SCS_COLDESC *scs_p_ColDescFind(SCR_ARRAY *entries, const SCS_COLDESC *key, uint32_t *index);

// The parameter description of a value compared with a column: its SQL type, size
// and digits, input, and the C type the value is read as.
void scs_p_ParamDescFromCol(const SCS_COLDESC *col, ParamTypeDesc *out);
// Appends one description per column to scs->auxParamDescs.  0, or kErrMemory
// (descriptions unchanged), or kErrGeneral when the count would pass 65535.
int scs_p_ParamDescsAdd(SCS *scs, const SCS_COLDESC *cols, uint32_t n);
// Replaces scs->auxParamDescs by the runs of descriptions, one after the other (a run
// may lie in the present descriptions).  0, kErrMemory (descriptions unchanged), or
// kErrGeneral when the count would pass 65535.
int ScParamDescsJoin(SCS *scs, std::initializer_list<std::span<const ParamTypeDesc>> runs);
