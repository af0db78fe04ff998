// Analysis of one SQL statement on top of the parser: the analysis record, the
// statement kind and the flags of a SELECT, its tables, select-list items and ORDER BY
// keys, and the small rewrites the cursor layer builds its own statements from
// (select list, WHERE, ORDER BY), each ending with the text regenerated from the tree.
#pragma once

#include <cstdint>
#include <string>

#include "scrs/sc_coldesc.h"
#include "scrs/scr_array.h"
#include "scrs/scr_node.h"
#include "util/mem_pool.h"

// Analysis flags (SCR_STMT::flags).  The clauses are those of the statement itself:
// a derived table's or a subquery's clauses never count, but for the set function
// and the outer join, which are looked for everywhere.
inline constexpr uint16_t SCR_F_WHERE = 0x0002;
inline constexpr uint16_t SCR_F_ORDERBY = 0x0004;
inline constexpr uint16_t SCR_F_GROUPBY = 0x0008;
inline constexpr uint16_t SCR_F_UNION = 0x0010;
inline constexpr uint16_t SCR_F_MULTITABLE = 0x0020;   // two or more table references
inline constexpr uint16_t SCR_F_ORDERBYNUM = 0x0040;   // an ORDER BY key is a column number
inline constexpr uint16_t SCR_F_AGGREGATE = 0x0080;
inline constexpr uint16_t SCR_F_OUTERJOIN = 0x0100;

// SCR_STMT::kind before any analysis; 0 while one runs, after a failed one, and for
// a statement that is not analysed; otherwise the root's ScrKind.
inline constexpr int32_t kScrKindNone = -1;

// Where a rewrite leaves room for the caller's text (three 0x01 bytes).
inline constexpr char SCR_MARKER[] = "\x01\x01\x01";

// The analysis record.  Every string is owned (s_alloc family) and may be null for
// an empty one; the tree is owned.  Released by SCR_Free.
struct SCR_STMT {
    char *text;        // the analysed text without its leading white space
    char *rewritten;   // after a failed parse: the text scanned up to the error and "^";
                       // the cursor layer keeps here the text it actually sends
    char *message;     // after a failed parse: the parser's message
    SCR_NODE *tree;    // parse tree, or null (also once SCR_DropTree dropped it)
    int32_t kind;      // kScrKindNone, 0, or the root's kind
    uint16_t flags;    // SCR_F_*
};

// One table reference of a FROM clause; the four strings are owned (s_alloc family,
// never null once listed), released by SCR_TblDescFree.  The analyser lists the
// names as written; the cursor layer replaces them by the catalog's and adds what
// identifies the table the server resolved (0 and empty until then).
struct SCR_TBLDESC {
    char *qualifier;   // empty unless asked to be kept
    char *owner;
    char *name;        // the name as written, quotes included
    char *alias;       // correlation name, empty when none
    uint32_t oid;      // the table's oid
    uint32_t schemaOid;  // its schema's oid
    char shape[33];    // digest of its columns and unique indexes (hexadecimal)
    char *columns;     // its columns when the cursor opened, for the changes to check
                       // (sc_table_ident.cpp); null when not read
};

// Every operation returns a driver error code: 0; kErrGeneral when the tree lacks a
// node the operation needs, a record argument is missing or a name does not fit its
// field; kErrMemory when memory runs out; kErrSyntax when the text does not parse.
// A record belongs to one caller at a time; analyses of different records run on
// several threads at once without a lock.

// Empties a record (strings and tree null, kind kScrKindNone, flags 0).  Null ignored.
void SCR_Init(SCR_STMT *stmt);
// Releases everything the record holds and empties it; it can be analysed again.
void SCR_Free(SCR_STMT *stmt);

// Parses sql into stmt (its earlier content released first) and regenerates the
// root's text (tree->text: the statement as the cursor layer writes it).  Unless
// parse_only, a SELECT also gets its flags (ORDER BY, GROUP BY, UNION, several
// tables, set function, outer join, in that order; a finder that fails returns its
// error and leaves the flags found before).  keep_qualifier goes to the table listing.  kErrSyntax when the text does not parse (rewritten and
// message then say where and why).  The text is read per character of the client
// charset `charset` (SCR_ParseText).
int SCR_AnalyseSQL(SCR_STMT *stmt, const char *sql, int parse_only, int keep_qualifier,
                   unsigned charset = 0);

// Steps 1 to 4 of SCR_AnalyseSQL (skip white space, release, parse, set the kind,
// regenerate), shared with the parameter-description analysis.
int SCR_ParseStmt(SCR_STMT *stmt, const char *sql, unsigned charset = 0);

// Frees the record's tree and keeps its texts, kind and flags: for a caller that
// needs no more than those once the analysis is done, so that a statement does not
// hold its tree while it lives.  Null ignored.
void SCR_DropTree(SCR_STMT *stmt);

// Appends one SCR_TBLDESC per named table of the first SELECT block's FROM
// list to list (elements of sizeof(SCR_TBLDESC)), in tree order: the tables of joins
// and of outer-join escapes count, those inside derived tables and subqueries do not.
// 0 also without a FROM clause or when it holds only derived tables (nothing
// appended); kErrGeneral for a statement that is not an analysed SELECT.
// *derived (may be null) gets the number of derived tables beside them.
int SCR_TablesGet(SCR_STMT *stmt, SCR_ARRAY *list, int keep_qualifier,
                  uint32_t *derived = nullptr);
// Writes names[i] in place of the name of the i-th table SCR_TablesGet lists (its
// correlation name stays), then regenerates.  kErrGeneral when the statement is not
// an analysed SELECT or lists another number of tables.
int SCR_TablesRename(SCR_STMT *stmt, const char *const *names, uint32_t count);
// 1 when the first SELECT block of an analysed SELECT returns DISTINCT rows (a row
// of its result then stands for several rows of its tables), else 0.
int SCR_SelectDistinct(SCR_STMT *stmt);
// 1 when the first SELECT block of an analysed SELECT aggregates its rows: a set
// function in its select list (not one inside a subquery there), or a HAVING clause.
// Without GROUP BY its one row stands for every row of its tables.  Else 0.
int SCR_SelectAggregates(SCR_STMT *stmt);

// The text of the first SELECT block's select list as regenerated from the tree;
// empty when the statement is not an analysed SELECT.  Throws std::bad_alloc.
std::string SCR_SelectListText(SCR_STMT *stmt);

// Releases the strings of one SCR_TBLDESC; the element release of a table list.
void SCR_TblDescFree(void *entry);

// Appends one SCS_COLDESC per select-list item of the first SELECT block
// (kScsItemAll for "*" alone), each with the output name written for it in `label`.
// kErrGeneral without a select list or item.
int SCR_SelectItemsGet(SCR_STMT *stmt, SCR_ARRAY *list);

// Appends one SCS_SORTDESC per key of the statement's ORDER BY and sets
// SCR_F_ORDERBYNUM when a key is a column number (kept whole: ORDER BY 300 gives
// colnum 300; a number beyond 32 bits gives UINT32_MAX, which no column has).
// kErrGeneral without a key or for a key that is neither a number nor a column.
int SCR_OrderByKeysGet(SCR_STMT *stmt, SCR_ARRAY *list);

// Replaces each column number of the ORDER BY by the expr of the first sortlist entry
// (SCS_SORTDESC) with that colnum; when the sortlist has one entry per key, in key
// order, a key written as a column whose entry has a colnum (an output name the
// caller resolved to a select-list item) is replaced by that entry's expr as well.
// Then regenerates.  An empty sortlist changes nothing; a missing one, a number
// without an entry or a leaf that is not a number is kErrGeneral (replacements made
// stay, the text is not regenerated).
int SCR_OrderByNumsReplace(SCR_STMT *stmt, SCR_ARRAY *sortlist);

// Turns every ascending ORDER BY key descending and back, then regenerates.
int SCR_OrderByReverse(SCR_STMT *stmt);

// Replaces the select list by SCR_MARKER and regenerates.
int SCR_SelListMark(SCR_STMT *stmt);

// With a WHERE clause: sets SCR_F_WHERE and makes it read "WHERE " SCR_MARKER
// " AND (" condition ")"; without: clears the flag and puts SCR_MARKER where the
// clause would stand (the caller's text begins with " WHERE ").  Regenerates.
int SCR_WhereMark(SCR_STMT *stmt);

// With an ORDER BY: sets SCR_F_ORDERBY and puts SCR_MARKER after the last key (the
// caller's text begins with ", "); without: clears it and puts SCR_MARKER where the
// clause would stand (the caller's text begins with " ORDER BY ").  Regenerates.
int SCR_OrderByMark(SCR_STMT *stmt);

// Drops the statement's ORDER BY, unless it holds a parameter marker, and
// regenerates: for a statement whose rows come in no order of its own.  A statement
// without one is left as it is.
int SCR_OrderByDrop(SCR_STMT *stmt);

// Splits a column reference (node) into desc's name, table and owner ("c", "t.c",
// "o.t.c"; dots inside quotes are part of a name); alias and qualifier are emptied.
// kErrGeneral for a null argument or a part that does not fit.
int SCR_ColNameSplit(SCR_NODE *node, SCS_COLDESC *desc);

// The caller's side of the marker protocol: appends to the pool's growing object the
// regenerated text with its first SCR_MARKER replaced by arg, and a NUL.  The text is
// escaped before it becomes a template, so that no byte of the application's SQL (a
// 0xFF in a narrow-build literal) is ever read as a template instruction.
// kErrGeneral when text holds no marker (nothing appended).  Throws std::bad_alloc.
int SCR_MarkerFill(mpl_t *pool, const char *text, const char *arg);
