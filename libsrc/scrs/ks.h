// Keysets: the keyset record a cursor state carries, the discovery of the key columns
// that identify each row of a SELECT's table (with a per-connection cache), and the
// statements derived from the SELECT to reach rows by key: the key select, the WHERE
// that matches a list of key rows, the ORDER BY made total by the keys, the parameter
// rows that carry key values, and the range predicates of dynamic cursors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scrs/dsc.h"
#include "scrs/scr_analyse.h"
#include "scrs/scs.h"

struct RowBuffer;
struct RowBufferColumn;
struct SCR_ARRAY;

// The keyset record: one per cursor state (SCS::keyset), created and freed with it.
struct KSD {
    int16_t *row_status;   // one rowset status per keyset row (0 present, 1 deleted,
                           // 2 updated, 3 no row, 4 added, 5 error); null until a
                           // keyset is built; owned (s_alloc)
    RowBuffer *keys;       // key dataset: a row per keyset row, a column per key column
                           // (key_cols order); a dynamic cursor's boundary ORDER BY
                           // values follow while it fetches; owned (heap record)
    int32_t window_start;  // first keyset row held in `keys` once `cache` spilled; -1
                           // after a spilling fill before a window is loaded; else 0
    uint8_t table_count;   // tables of the statement (low 8 bits): above 1, key names
                           // in generated SQL are qualified
    SCR_ARRAY *key_cols;   // SCS_COLDESC of the key columns; owned; null before discovery
    DSC cache;             // the whole key dataset of a large keyset
};

// ---- The record (ks.cpp) ----

// A zeroed record with an empty key dataset and a closed cache.  0; kErrGeneral for a
// null out; kErrMemory (nothing allocated, *out null).
int KS_Create(KSD **out);
// Empties the key dataset, frees the statuses, closes the cache.  Null ignored.
void KS_Clear(KSD *ksd);
// KS_Clear and frees the key columns (a new statement is analysed).  Null ignored.
void KS_ClearAll(KSD *ksd);
// Frees everything and the record; *pksd becomes null.  Null ignored.
void KS_Destroy(KSD **pksd);

// ---- Key columns (ks.cpp) ----
// The key of a table is its primary key, else its first unique index whose columns
// are all NOT NULL and which is neither partial nor over an expression (the catalog's
// best row identifier); a pseudo-column (a row version or address) is never a key.
// Catalog calls run on the cursor's first auxiliary statement (ScAuxStmtEnsure).

// Fills scs->keyset->key_cols with the key columns of every table of `tables`
// (SCR_TBLDESC entries confirmed by scs_p_GetTblDescs), complete with their SQL
// types, and sets table_count.  The result is kept per connection, keyed by the
// tables' qualifiers, owners and names in order (length-prefixed: "a.bc" and "ab.c"
// are different lists); a later statement over the same list, while each table has
// the oid and shape (columns and unique indexes) scs_p_GetTblDescs read for it then,
// asks the catalog nothing, and its key columns carry the aliases that statement
// gives its tables.  A table made anew or whose key or columns changed is asked again.
// 0; kErrNoKeyColumns (IM909) when a table has no such key (the cursor cannot be
// keyset-driven); kErrGeneral for a null argument or unreadable rows; the catalog's
// error.
int KS_GetKeyColDescs(SCS *scs, SCR_ARRAY *tables);
// One catalog step for the tables whose flag in `done` (one per table, may be null:
// all) is 0; a table that gives key columns gets its flag set.  0 when every table
// asked gave columns, kErrNoKeyColumns when one gave none, or the catalog's error.
// _SpCols reads the best row identifier; _PKeys the primary key (columns then have
// SQL type 0 until completed).
int KS_GetKeyColDescs_SpCols(SCS *scs, SCR_ARRAY *tables, int32_t *done);
int KS_GetKeyColDescs_PKeys(SCS *scs, SCR_ARRAY *tables, int32_t *done);
// Releases a connection's key-column cache with every entry in it.
void KS_KeyColCacheFree(void *cache);

// ---- Key-list selects and parameter rows (ks_select.cpp) ----
// Each rewrite works on an analysis made with parse_only, leaves its text in
// stmt->rewritten (a previous one freed) and its tree rewritten.  Key names are the
// quoted key column names, qualified when the statement has several tables.

// The select list becomes the key columns: SELECT k1, k2 FROM ...
int KS_KeySelectBuild(SCR_STMT *stmt, const KSD *ksd);
// The select list keeps its items and the key columns follow them, so that each row
// read carries its key: SELECT a, b, k1, k2 FROM ...; a `digest` (ScDigestReadText)
// goes between them: SELECT a, b, <digest>, k1, k2 FROM ...
int KS_KeysAppend(SCR_STMT *stmt, const KSD *ksd, const std::string &digest = std::string());
// The select list keeps its items and `digest` follows them: SELECT a, b, <digest> FROM ...
int KS_DigestAppend(SCR_STMT *stmt, const std::string &digest);
// A WHERE that matches `rows` key rows, before the statement's own condition (AND
// (cond)), each row by the server's own equality: WHERE ( "k" OPERATOR(pg_catalog.=) ?
// OR "k" OPERATOR(pg_catalog.=) ? ) for one key column, WHERE ( ("k1" ... ? AND "k2" ...
// ?) OR (...) ) for several.  The markers stand row after row.
int KS_WhereKeysAdd(SCR_STMT *stmt, const KSD *ksd, uint32_t rows);
// The text KS_WhereKeysAdd puts at the marker (" WHERE ( " ... " )", or "( " ... " )"
// before the statement's own condition) for `rows` key rows.  With `keys`, the rows
// are rows first .. first + rows - 1 of it (past its end, its last row again), matched
// one by one (k1 = ? AND k2 = ? OR ...) so that a NULL key value is matched with IS
// NULL instead of a marker.  Throws std::bad_alloc.
std::string KS_WhereKeysText(const KSD *ksd, bool hasWhere, uint32_t rows, const RowBuffer *keys,
                             uint32_t first);
// Appends to the ORDER BY the key columns it does not name yet, so that the order is
// total.  kErrNotCapable when the server's limit on ORDER BY columns
// (scs->maxOrderByColumns) leaves no room for every key column: an order that is not
// total would lose and repeat rows.
int KS_OrderByKeysAdd(SCR_STMT *stmt, SCS *scs);

// One parameter row from rows start .. start + n - 1 of `source`: `count` groups of
// the source's columns (groups past the n rows repeat the last one), every value
// copied into a column of its own.  Text stays text in the storage the back-end sends
// as a literal of the same characters; addTerminator gives fixed and terminated text
// room for a NUL; trimFixed cuts fixed text at its first NUL; dropNull leaves out
// the columns that are NULL in any of the rows (flags in *nullFlags, one per source
// column, caller frees with s_free; their number in *nullCount).  *out is a new heap
// record (caller frees with RowBufferFree).  0, kErrGeneral, kErrMemory.
int KS_RowsToParams(const RowBuffer *source, uint32_t start, uint32_t count, uint32_t n,
                    RowBuffer **out, int addTerminator, int trimFixed, int dropNull,
                    uint16_t *nullCount, uint16_t **nullFlags);

// One parameter column from the value of row `row` of column src: dst (a zeroed
// column record) gets src's storage type, a width that fits the value (see
// KS_RowsToParams for addTerminator and trimFixed), cells for one row and a copy of
// the value and its indicator.  0 or kErrMemory (dst then owns nothing).
int KS_ParamCellCopy(RowBufferColumn *dst, const RowBufferColumn *src, uint32_t row,
                     int addTerminator, int trimFixed);

// Analyses a copy of `text` into stmt (parse only, the cursor's qualifier rule); a
// failure is logged at DEBUG with the text, the parser's message and the echo up to
// the error.  The analyser's result.
int KS_AnalyseLogged(const SCS *scs, SCR_STMT *stmt, const char *text);

// The marker protocol's last step: the regenerated text of stmt's tree with its first
// SCR_MARKER replaced by `text`, stored in stmt->rewritten.  kErrGeneral without a
// marker.  Throws std::bad_alloc.
int KS_MarkerSubstitute(SCR_STMT *stmt, const std::string &text);

// ---- Dynamic-cursor key ranges (ks_range.cpp) ----
// Fetch orientations served by a range, and range modes.
inline constexpr int kRangeBeyond = 0;     // rows strictly beyond the window
inline constexpr int kRangeAfterFirst = 1; // NEXT: after the window's first row;
                                           // PRIOR: before its last row
inline constexpr int kRangeFromFirst = 3;  // as 1, that row included

// The key select of a dynamic cursor (keys, then the ORDER BY columns that are not
// keys) built into stmt (scs->keyAnalysis, parse_only); for NEXT and PRIOR with the
// range predicate and its parameter row in *params (caller frees with RowBufferFree);
// for FIRST and LAST *params is null.  0 or an error code; no params on error.
int KS_RangeSelectBuild(SCS *scs, SCR_STMT *stmt, uint16_t direction, int mode, RowBuffer **params);
// The range predicate alone: the rows after (NEXT) or before (PRIOR) the boundary row
// of scs->keyRangeRows in the order of the ORDER BY entries then the keys, NULLs
// where the server sorts them (after every value ascending, before every value
// descending).  Every position compares strictly but the last of the last term in
// mode kRangeFromFirst.  kErrGeneral for another direction.
int KS_RangeWhereAdd(SCS *scs, SCR_STMT *stmt, uint16_t direction, int mode, RowBuffer **params);
// The parameter row of the predicate, markers in term order, within a term in
// position order.
int KS_RangeParamsBuild(SCS *scs, uint16_t direction, int mode, RowBuffer **params);

// The small rules of the predicate.  Row of keyRangeRows that bounds the range.
int KS_BoundaryRow(uint16_t direction, int mode);
// The comparison of a position: strict, or with equality (the last position of the
// last term in mode kRangeFromFirst).
const char *KS_RangeOperator(uint16_t direction, bool inclusive, bool descending);
// 1 when NULLs lie beyond every value in the scan direction (an IS NULL alternative).
int KS_NullsFollow(uint16_t direction, bool descending, int16_t collation);
// For a NULL boundary value: 1 nothing lies beyond, 2 every non-NULL value does.
int KS_NullBoundMode(uint16_t direction, bool descending, int16_t collation);

// ---- Running the key queries (ks_fetch.cpp) ----

// A select that reads rows by a list of keys (KS_WhereKeysAdd ran on `stmt`, whose
// tree text keeps the WHERE marker), run page by page on back-end statement h.
struct KsKeyList {
    SCR_STMT *stmt;
    uint32_t h;
    uint32_t pageRows;  // key rows per execution
    bool forUpdate;     // " FOR UPDATE" as lock concurrency asks
    bool *prepared;     // in and out: the text for pageRows rows is prepared on h
};
// Reads the rows of key rows first .. first + count - 1 of `keys` into `out`, one
// execution per page of at most pageRows keys (a short page repeats its last key; a
// page holding a NULL key value gets a text of its own that reads it with IS NULL).
// The statement's own parameters keep their places among the key parameters: those
// written before the key predicate come first.  With lastParams, *lastParams gets a
// copy of the last execution's parameters (caller frees).  0 or the first error.
int KS_KeyListRun(SCS *scs, const KsKeyList &list, const RowBuffer *keys, uint32_t first,
                  uint32_t count, RowBuffer **lastParamsOut, RowBuffer *out);
// Builds the keyset of a keyset-driven cursor (every key of the statement's result,
// in its order made total by the keys; the first SQL_ATTR_MAX_ROWS keys when that is
// set) on auxStmt into keyset->keys and its cache, which spills to its files past
// 5000 keys; rowCount = the keys read; every status 0.
int KS_GetKeySet_KSD(SCS *scs);
// The number of rows of the statement's result, counted by the server, no more than
// `limit` (0: no limit).  0 or an error.
int KS_KeyCount(SCS *scs, int64_t limit, int64_t *count);
// Reads the key window of a dynamic or mixed cursor (keysetSize keys) into
// keyset->keys: direction kFetchNext, kFetchPrior (beyond the current window),
// kFetchFirst, kFetchLast, kFetchAbsolute (offset from the start, or from the end
// when negative) or kFetchRelative (offset from the current window).  Only the window
// is read: the server passes over and cuts the rest (OFFSET, LIMIT), so no offset is
// ever cut to a 16-bit count.  Rebuilds keyRangeRows.  0, 82 for an empty window, or
// an error.
// *expected (may be null) gets the keys the window holds when its first row exists
// (fewer came back: a step back passed the first row; the rows read then end where
// they would have ended, so that a step back of n rows with e expected and g read
// has g + n - e rows before the row it counted from).
// With an anchor of 0 or more, RELATIVE counts from row `anchor` of the current
// window (SCS::windowRows), as the result stands now, instead of from its edges.
int KS_DynamicFetch(SCS *scs, uint16_t direction, int32_t offset, int64_t *expected,
                    int32_t anchor = -1);
// Reads h's result into out in blocks of up to n rows (65535 at most): straight into
// it while it holds no rows, else appended to it.  Stops at a short block (the
// result's end) or, unless toEnd, after n rows.  0 or the fetch's error.
int KS_FetchInto(SCS *scs, uint32_t h, uint32_t n, RowBuffer *out, bool toEnd = false);
// Selects key rows start .. start + count - 1 of `keys` again; *out (a new heap
// buffer, caller frees with RowBufferFree, also on error) gets the keys that still
// find a row, in the keyset's order.  0 or an error.
int KS_RefetchKeys(SCS *scs, const RowBuffer *keys, uint32_t start, uint32_t count,
                   RowBuffer **out);

// ---- Rowsets read by a statement prepared on the server (ks_rows_statement.cpp) ----
// A keyed cursor reads its rowsets with one statement it prepares on the server
// (SQL PREPARE): its own SELECT run once for each key of an array of key values, each
// row it gives followed by the place of the key it matched, found by the server's own
// equality of the key's type.  The first read of an execution sends that SELECT as it
// stands (a cursor read once prepares nothing); the second prepares it, and each read
// is then one EXECUTE with the keys as one array literal per key column: the server neither parses nor plans the
// SELECT again, parses one literal per key column, and no row is ever matched to its
// key by the text the key prints.  The statement is released (DEALLOCATE) when the
// cursor is closed, executed again or freed, and prepared anew after the session
// dropped it (a new link, DISCARD ALL, DEALLOCATE ALL, or an EXECUTE that failed: the
// server's cached plan cannot change its result type, say).  In a transaction block
// each of these statements runs within a savepoint of its own, so that none of their
// failures aborts the application's transaction.

// Reads the rows of key rows first .. first + count - 1 of `keys` into `out` (empty),
// with one EXECUTE read to its end (a key that is no longer unique brings several
// rows): the select list's columns and a last column that the caller drops; (*keyOf)[i]
// gets the key row, counted from `first`, that row i of `out` matched.  No key finding
// a row at all has the cursor's tables checked (ScTablesCheck).  kErrNotCapable, `out`
// to be cleared by the caller, when these keys are to be read by the key list instead
// (KS_KeyListRun): a server before 9.4 (no WITH ORDINALITY), a read-only connection
// (no PREPARE), a NULL key value, a statement executed over several parameter sets, or
// a statement the server refused to prepare for this execution of the cursor.  0 or
// the first error otherwise.
int KS_PreparedRowsRead(SCS *scs, const RowBuffer *keys, uint32_t first, uint32_t count,
                        bool forUpdate, RowBuffer *out, std::vector<uint32_t> *keyOf);
// Releases the statement the cursor prepared on the server, if the session still
// holds it: at once when the session is idle, else after the next statement the layer
// prepares on the connection.  The next read prepares one anew (also after the server
// refused one: the cursor was closed or is executed again).
void KS_RowsStatementRelease(SCS *scs);
// Frees what scs->rowsStatement holds (not the statement on the server).
void KS_RowsStatementFree(SCS *scs);
