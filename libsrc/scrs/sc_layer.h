// The cursor layer's internal interface: its copy of the back-end's operations table,
// the lookups from back-end handles to the records that hold its state, the cursor
// state's set-up and release, and the wrappers that fill the replaced slots.  Every
// wrapper keeps the BackendOps convention: a back-end handle first, a driver error
// code back (0 success).
#pragma once

#include <cstddef>
#include <cstdint>

#include "drv_pgr95/backend_iface.h"
#include "scrs/scs.h"

struct PgEnvRec;
struct PgConnRec;
struct PgStmtRec;
struct PgErrorList;
struct ColAttr;
struct ColumnDesc;
struct Rowset;
struct SCS_COLDESC;
struct SCR_ARRAY;
class RecursiveMutex;

// ---- Installation (sc_install.cpp) ----

// The saved copy of the back-end interface as it was at installation: every call the
// layer makes through it reaches the back-end's own operations.  Null until
// SC_InstallOps ran.
BackendIface *ScsBaseIface();
// The base table (the back-end's own operations); null until installed.
const BackendOps *ScsBase();
// Around the lists of saved connect information of every back-end environment.
RecursiveMutex &ScsCursorListsLock();
// The layer's process-wide locks around a fork (odbc/entry/fork_handlers.h): the
// forking thread takes them before, the parent gives them back after, and the child,
// whose only thread is the forking one, makes them new.
void ScsForkPrepare();
void ScsForkParent();
void ScsForkChild();
// Around one SQL analysis at a time, and around parse-tree-to-text regeneration.
RecursiveMutex &ScsParserMutex();
RecursiveMutex &ScsTreeTextLock();
// Test hook: installs the layer anew over the table `iface` points to (a fake base).
void TEST_ScsReinstall(BackendIface *iface);

// ---- Lookups (sc_state.cpp) ----

// The back-end statement record of a handle and the cursor state inside it; null for
// an unknown handle.
PgStmtRec *ScsStmtRec(BeHandle stmt);
SCS *ScsFind(BeHandle stmt);
PgConnRec *ScsConnRec(BeHandle conn);
// The client charset's kScanCharsetMask bits of the cursor's connection (0 without
// one): how the analyser and the literals read narrow text.
unsigned ScsScanCharset(const SCS *scs);
PgEnvRec *ScsEnvRec(BeHandle env);

// ---- Cursor state (sc_state.cpp) ----

// Full initialisation of a back-end statement's cursor state: defaults, the
// back-end's capabilities and identifier rules, the static result set.  0 or 16; on
// failure the record is still released normally by scs_p_CursorFree.
int scs_p_CursorInit(SCS *scs, uint32_t backendStmt, uint32_t backendConn, BackendIface *iface,
                     void *owner);
// Releases everything the record owns (idempotent: every pointer is nulled).  The
// current rowset is not released here.
void scs_p_CursorFree(SCS *scs);
// Moves the pending messages of the two auxiliary statements onto the owning back-end
// statement's error list.  Nothing for a null record or owner.
void scs_p_CollectMessages(SCS *scs);
// After a failed fill of `cache` (the static set's or the keyset's): when its files
// were the cause (cache->lastErrno), posts "Could not keep the cursor's rows in a
// temporary file: " and the system's reason on the cursor's own statement.
void scs_p_PostCacheFailure(SCS *scs, const DSC *cache);
// Sets the mode of a back-end statement's error list (0 replace, else accumulate);
// the record, or null for an unknown handle.
PgStmtRec *scs_p_SetErrListMode(BeHandle stmt, int32_t mode);
// How a rowset is split into key-list selects of at most maxParams parameters, with
// `keyColumns` key values per row: *pages, the rows of the last page and of the others.
// 15 when there is no key column or the statement's own parameters leave no room for
// one row's keys (a page of 0 rows).
int scs_p_PageCounts(const SCS *scs, int32_t keyColumns, int32_t *pages, int32_t *lastPageRows,
                     int32_t *pageRows);

// Sets a statement's cursor type (kPropCursorType) or concurrency (kPropConcurrency) through base
// slot 1, which writes it into the statement's cursor state.  A back-end without that
// slot (kErrNotSupported) leaves the record to the layer, which writes the field
// itself.  0, 75 when the back-end took another value, or the back-end's refusal.
int scs_p_SetCursorOption(SCS *scs, uint32_t code, int32_t value);

// ---- Wrappers of connection, statement life and catalog slots (sc_conn.cpp) ----

int scs_p_GetInfo(BeHandle h, uint32_t code, void *buf, uint16_t size, uint16_t *len);
int scs_p_Connect(BeHandle env, const ConnectInfo *info, BeHandle *conn);
int scs_p_Disconnect(BeHandle conn);
int scs_p_AllocStmt(BeHandle conn, BeHandle *stmt);
int scs_p_FreeStmt(BeHandle stmt);
int scs_p_DDColumnPrivileges(BeHandle stmt, CatalogArgs *args);
int scs_p_DDColumns(BeHandle stmt, CatalogArgs *args);
int scs_p_DDForeignKeys(BeHandle stmt, CatalogArgs *args);
int scs_p_DDPrimaryKeys(BeHandle stmt, CatalogArgs *args);
int scs_p_DDProcedureColumns(BeHandle stmt, CatalogArgs *args);
int scs_p_DDProcedures(BeHandle stmt, CatalogArgs *args);
int scs_p_DDSpecialColumns(BeHandle stmt, CatalogArgs *args);
int scs_p_DDStatistics(BeHandle stmt, CatalogArgs *args);
int scs_p_DDTablePrivileges(BeHandle stmt, CatalogArgs *args);
int scs_p_DDTables(BeHandle stmt, CatalogArgs *args);
int scs_p_DDTypeInfo(BeHandle stmt, int16_t sqlType);
// Opens a second back-end connection with the connect information saved for `conn`
// (the row-version connections), through the base table, with default data-source
// settings; it is not registered with the layer.  0; kErrGeneral when `conn` has no
// saved information; the connect's error.
int ScsConnectLike(BeHandle conn, BeHandle *newConn);
// Number of connect-information copies the layer holds for an environment (tests).
int TEST_ScsSavedConnectCount(BeHandle env);
// Test hook: the next n connect-information copies succeed, then one fails (negative: off).
void TEST_ScsFailConnectCopy(long n);
// Test hook: sees the bytes of a saved password just before they are freed (null: off).
void TEST_ScsOnSecretFreed(void (*seen)(const char *bytes, size_t n));

// ---- Statement wrappers (sc_stmt.cpp) ----

int scs_p_Prepare(BeHandle stmt, const char *sql);
int scs_p_SetParams(BeHandle stmt, RowBuffer *params);
int scs_p_Execute(BeHandle stmt);
int scs_p_SetParamDescs(BeHandle stmt, uint16_t count, const ParamTypeDesc *descs);
int scs_p_Fetch(BeHandle stmt, uint16_t n, RowBuffer *rows);
int scs_p_CloseCursor(BeHandle stmt);
int scs_p_MoreResults(BeHandle stmt);
int scs_p_ExtendedFetch(BeHandle stmt, Rowset **rowset, int32_t target, uint32_t *fetched,
                        int32_t *rowCount);
int scs_p_SetPos(BeHandle stmt, int32_t row, uint16_t op, uint16_t lock, int16_t **statuses,
                 int32_t *statusCount, RowBuffer *values, uint16_t *columns, uint16_t columnCount);
// The cursor's rowset at `target` (or, for dynamic and mixed cursors, by orientation
// and offset); kErrFetchBeforeFirst with the rowset when a step back landed on the
// first rowset.
int scs_p_FetchScroll(BeHandle stmt, Rowset **rowset, int32_t target, uint32_t *fetched,
                      int32_t *rowCount, uint16_t orientation);
// ---- Positioned and bookmark operations (sc_positioned.cpp) ----

// SetPos's row changes: operation 2 update, 3 delete (rowset row `row`, 1-based, or
// every row for kPosAllRows), 4 add (one row, or rowset-size rows for kPosAllRows),
// with the application's values (one row per rowset row named; for a delete a
// one-column buffer whose -4 cells mark the rows left out) standing for the result
// columns `columns`.  Consumes values and columns.  *statuses gets a C-heap array (one
// entry for one row, else the rowset size; rows past the rowset's are "no row"),
// *statusCount its length.  Operation 1 (refresh) is 43: a refresh reads its rows
// through slot 42; others are 0.  Results as ScChangeRowsRun / ScAddRowsRun.
int scs_p_PositionedOp(SCS *scs, int32_t row, uint16_t op, int16_t **statuses,
                       int32_t *statusCount, RowBuffer *values, uint16_t *columns,
                       uint16_t columnCount);
// Slot 42: update (5), delete (6) or fetch (7) the rows of `count` bookmarks of the
// current rowset of a keyset-driven or static cursor.  15 for operation 4, missing
// arguments, or a bookmark the cursor holds no row for; otherwise as slot 37 for
// update and delete; a fetch hands over a rowset of the rows in bookmark order, each
// row's status deleted, updated (changed since the cursor last read it) or success.
// After any of them the cursor's rowset has no place in the result until the next
// scroll fetch.  Operation 1 is SetPos's refresh, on every cursor type: `bookmarks`
// are 1-based rows of the current rowset, read again and handed over as a fetch's
// (24000 when the rowset has no place in the result); the rowset keeps its place.
int SC_BulkOperations(BeHandle stmt, uint16_t op, const uint32_t *bookmarks, uint16_t count,
                      RowBuffer *values, uint16_t *columns, uint16_t columnCount,
                      int16_t **statuses, int16_t *processed, Rowset **rowset);

// `text` with " FOR UPDATE" appended when lock concurrency asks for it: concurrency 2,
// the back-end takes it (noForUpdate 0) and the text is not a SELECT DISTINCT (which
// the server refuses to lock).  A new s_alloc text; the caller frees it.
char *scs_p_LockingText(const char *text, int32_t concurrency, uint32_t noForUpdate);

// ---- Execute-family, batch and long-data wrappers (sc_exec.cpp) ----

int scs_p_ExecDirect(BeHandle stmt, const char *sql, RowBuffer *params, uint16_t count,
                     const ParamTypeDesc *descs);
int scs_p_ExecDirectNamed(BeHandle stmt, const char *sql, RowBuffer *params, uint16_t count,
                          const ParamNameDesc *names);
int scs_p_SetParamNames(BeHandle stmt, uint16_t count, const ParamNameDesc *names);
int scs_p_OpenCursor(BeHandle conn, const char *sql, int32_t concurrency, int32_t cursorType,
                     BeHandle *stmt);
int scs_p_ExecDirectDescribe(BeHandle stmt, const char *sql, RowBuffer *params, uint16_t count,
                             const ParamTypeDesc *descs, int32_t *rowsetSize, uint16_t *colCount,
                             ColumnDesc **cols, uint16_t *paramCount, ColumnDesc **paramDescs,
                             int32_t *rowCount);
int scs_p_ExecDirectDescribeEx(BeHandle stmt, const char *sql, RowBuffer *params, uint16_t count,
                               const ParamTypeDesc *descs, int32_t *rowsetSize,
                               uint16_t *colCount, ColumnDesc **cols, uint16_t *paramCount,
                               ColumnDesc **paramDescs, uint16_t nameCount,
                               const ParamNameDesc *names, int32_t *rowCount);
int scs_p_DescribeRowLayout(BeHandle stmt, uint16_t *count, ColumnDesc **descs, RowBuffer *rows);
int scs_p_FetchToBuffer(BeHandle stmt, Rowset **rowset, int32_t target, uint32_t *fetched,
                        int32_t *rowCount, uint16_t orientation);
int scs_p_GetCachedData(BeHandle stmt, uint16_t column, uint32_t row, uint32_t pieceSize,
                        void **piece, uint32_t *pieceLen, uint32_t *storageType,
                        int32_t *bytesLeft);
int scs_p_ExecBatch(BeHandle stmt, uint16_t count, const BatchEntry *entries, uint16_t *processed,
                    int32_t **rowCounts);
// Values longer than this many bytes are set aside by slot 47.
inline constexpr uint32_t kLongValueAside = 60000;

// ---- Cursor open at prepare (sc_open.cpp) ----

// Decides, once per prepared statement, how the cursor the statement asks for is
// served: analyses `sql`, collects tables, ORDER BY entries and key columns, and
// falls back to a static read-only cursor (SCS_TYPE_CHANGED; the statement layer
// reports 01S02) where the statement cannot be served otherwise: a text the analyser
// does not read, a statement that is not a SELECT, INSERT, UPDATE or DELETE, a table
// without a key, a view, DISTINCT, a derived table, a scalar aggregate, an ORDER BY
// on an expression.  0, or an error the statement cannot run with (IM928 outer join,
// IM913 GROUP BY, IM914 UNION, IM934 no table, 42S02 ...).
int scs_p_CursorPrepare(SCS *scs, PgStmtRec *rec, const char *sql);
// Before an execute opens the cursor of a statement prepared and executed before: when
// a table of it changed since (renamed, made anew, its key or columns altered), the
// cursor is opened again on the text as at a prepare.  0 (also when nothing changed);
// when it could then not be served as the application asked (a table left without a
// key), kErrGeneral with a record that asks for a new prepare, the statement left
// unprepared; an error of the catalog.
int scs_p_CursorReopen(SCS *scs, PgStmtRec *rec);
// Switches the statement to a static read-only cursor through base slot 1; 43 when
// the back-end refuses.  Sets SCS_TYPE_CHANGED when anything changed.
int scs_p_ChangeCursorType(SCS *scs);
// Whether the cursor's last SELECT may be updated through it: 0, or IM912 (a join),
// IM913 (GROUP BY), IM914 (UNION), IM923 (a scalar aggregate), first match.
int scs_p_CheckUpdatable(const SCS *scs);
// Releases what the previous analysis left (texts, analyses, descriptors, copies).
void scs_p_AnalysisReset(SCS *scs);
// Makes sure the result descriptions are held in colDescs (base slot 15, which
// describes a statement that has not run without reading its rows).
int scs_p_DescribeResult(SCS *scs);

// ---- Select-list completion and column attributes (sc_select_list.cpp) ----

// Ties each plain select column to the table column it names (name normalised, the
// table by name, alias or as the only one); it then carries that column's table,
// alias, owner, qualifier and name.  0.
int scs_p_SelectCol_ColDescComplete(SCS *scs);
// Rewrites the select list of scs->analysis (rewritten) with every "*" spelt out and,
// with addKeyColumns, the missing key columns appended (also to selectColumns); every
// output name the application wrote stays.  *changed = 1 when the text changed.
// 0, kErrMemory, kErrGeneral, or the analyser's error.
int scs_p_SelListAddKeysnXpandWC(SCS *scs, SCR_ARRAY *items, int *changed);
// Completes the attributes of result column `column` (from 1) from select column
// `column`, when SCS_COLATTRS_READY: mask 0x2 table, 0x4 owner, 0x8 qualifier into
// desc's names; 0x1 the base column name into the matrix entry of
// SQL_DESC_BASE_COLUMN_NAME (the label stays the application's); the pending entries
// 1053 (key column) and 1055 (expression).  A column the server computes (generated,
// identity GENERATED ALWAYS) is read-only in desc and in the SQL_DESC_UPDATABLE
// entry.  Visits `count` entries from index `column`, `step` apart.  Always 0.
int scs_p_ColAttribsGet(SCS *scs, uint32_t column, ColumnDesc *desc, uint16_t mask, uint16_t step,
                        uint16_t count, ColAttr *matrix);
int scs_p_IsKeyColumn(const SCS *scs, const SCS_COLDESC *col);
int scs_p_IsExpressionColumn(const SCS_COLDESC *col);

// ---- SQL_ATTR_MAX_ROWS on scrollable cursors (sc_max_rows.cpp) ----

// The statement's SQL_ATTR_MAX_ROWS: the most rows its result holds, 0 for no limit.
int32_t ScMaxRows(const SCS *scs);
// A mixed or dynamic cursor's rowset under SQL_ATTR_MAX_ROWS: its result is the first
// rows of the statement's, as many as allowed, counted as the result stands at each
// fetch.  Each orientation becomes a rowset at an absolute row, placed by ODBC's rules
// (a step from the end counts the rows first), and a rowset is cut at the last row
// allowed.  Results as scs_p_DynamicFetch.
int ScCappedFetch(SCS *scs, Rowset *rowset, int32_t offset, uint16_t orientation);

// ---- Fetch paths (sc_stmt.cpp, sc_fetch.cpp) ----

// The rowset of a static cursor from its static result set, rows [target, target +
// rowsetSize) (1-based target; 0 and below count from the end).
int scs_p_StaticFetch(SCS *scs, Rowset *rowset, int32_t target);
// A keyset-driven cursor's rowset at `position` (pure: the absolute row, 0 the last
// rowset, negative from the end; mixed: the 0-based row within the key window).
// Rows are read by key and placed at their keyset rows; a key that finds no row gives
// an all-NULL row with status deleted.  85 before the first row, 86 past the last.
int scs_p_KeysetFetch(SCS *scs, Rowset *rowset, int32_t position);
// A mixed cursor's rowset for an orientation (NEXT, FIRST, LAST, PRIOR, RELATIVE,
// ABSOLUTE) and offset: the key window moves when the rowset leaves it.  A step back
// past the first row lands by ODBC's rules: kErrFetchBeforeFirst with the first
// rowset, or 85 before the start.
int scs_p_MixedFetch(SCS *scs, Rowset *rowset, int32_t offset, uint16_t orientation);
// A dynamic cursor's rowset for an orientation and offset: a new key window in the
// statement's order, then its rows; 101 when the rows keep changing meanwhile.  A
// step back past the first row lands as for a mixed cursor.
int scs_p_DynamicFetch(SCS *scs, Rowset *rowset, int32_t offset, uint16_t orientation);
// Reads the rows of key rows first .. first + count - 1 of `keys` (shaped as the
// keyset's keys) into the rowset, each placed at its key row, the server matching
// each row to its key (KS_PreparedRowsRead; else the rowset select's key list), and
// reads the result to its end.  A key that finds no row leaves an all-NULL row,
// counted in *missing, and makes keyStatuses[j] (may be null) deleted; a key that
// matches several rows (it is no longer unique) leaves an all-NULL row too and makes
// keyStatuses[j] an error, with a message on the cursor's statement naming row
// rowNumbers[j] (null: j + 1) and saying how many rows it matches.  held (may be
// null) has the status the cursor holds for each key row: a row it holds deleted stays
// deleted and NULL, whatever row holds its key now (another connection inserted one,
// or the cursor gave another row that key), so that nothing reaches that row through it.
int scs_p_RowsByKeys(SCS *scs, Rowset *rowset, const RowBuffer *keys, uint32_t first,
                     uint32_t count, int16_t *keyStatuses, uint32_t *missing,
                     const uint32_t *rowNumbers = nullptr, const int16_t *held = nullptr);
// A two-row buffer with the first and last key rows of the window (their ORDER BY
// values too); the window's key rows keep their key columns only.  *out owned by
// the caller.  0, 82 without key rows, or kErrMemory.
int scs_p_KeyRangeBounds(SCS *scs, RowBuffer **out);
