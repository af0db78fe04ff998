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
// Moves every message of `from` to the end of `to`, in order, and empties `from`.
void ScErrorsMove(PgErrorList *to, PgErrorList *from);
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
// saved information; the connect's error.  Takes the call layer's CONNECT lock.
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
int scs_p_FetchScroll(BeHandle stmt, Rowset **rowset, int32_t target, uint32_t *fetched,
                      int32_t *rowCount, uint16_t orientation);
int SC_BulkOperations(BeHandle stmt, uint16_t op, const uint32_t *bookmarks, uint16_t count,
                      RowBuffer *values, const uint16_t *columns, uint16_t columnCount,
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

// ---- Cursor open at prepare and fetch paths of the cursor types ----

// The cursor analysis at prepare (sc_open_placeholder.cpp).
int scs_p_CursorPrepare(SCS *scs, PgStmtRec *rec, const char *sql);
// Switches the statement to a static read-only cursor through base slot 1; 43 when
// the back-end refuses.  Sets SCS_TYPE_CHANGED when anything changed.
int scs_p_ChangeCursorType(SCS *scs);
// Makes sure the result descriptions are held in colDescs (base slot 15, which
// describes a statement that has not run without reading its rows).
int scs_p_DescribeResult(SCS *scs);
// The rowset of a static cursor from its static result set, rows [target, target +
// rowsetSize) (1-based target).
int scs_p_StaticFetch(SCS *scs, Rowset *rowset, int32_t target);
