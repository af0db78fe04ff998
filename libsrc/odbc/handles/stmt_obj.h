// The statement object: one ODBC statement with its back-end statement, the settings
// it inherits from its connection, its cursor state, parameter records, column
// bindings, cached result and parameter descriptions, the block of fetched rows and
// its four implicit descriptors; and the operations on them.  Executing, fetching and
// the statement entry points build on these.
#pragma once

#include <sql.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "drv_pgr95/backend_iface.h"
#include "odbc/handles/handle_header.h"
#include "odbc/handles/stmt_records.h"
#include "scrs/scs.h"
#include "util/row_buffer.h"

struct ColumnDesc;
struct ConnObj;
struct DescObj;
struct htab;

// States of a statement.
enum StmtState : int32_t {
    kStmtFreed = 0,
    kStmtIdle = 1,
    kStmtActive = 2,  // prepared, or holding a result
};

// Bits of StmtObj::flags.
inline constexpr uint16_t kStmtPrepared = 0x1;
inline constexpr uint16_t kStmtHasResult = 0x2;     // cleared by preparing and closing
inline constexpr uint16_t kStmtNeedBind = 0x4;      // the connection has cn_needbind
inline constexpr uint16_t kStmtParamTypesSent = 0x8;  // paramTypes unchanged since sent

// Need-data states of the data-at-execution exchange (StmtObj::needDataState): what
// is pending, and what the next SQLParamData does.
inline constexpr int16_t kNeedNone = 0;
inline constexpr int16_t kNeedParams = 1;       // parameter values pending
inline constexpr int16_t kNeedSetPos = 2;       // SetPos column values pending
inline constexpr int16_t kNeedBulk = 3;         // bulk update column values pending
inline constexpr int16_t kNeedParamsDone = 7;   // every parameter value in: execute
inline constexpr int16_t kNeedSetPosDone = 8;   // every column value in: run the SetPos
inline constexpr int16_t kNeedBulkDone = 9;     // every column value in: run the bulk update

// Made by StmtAlloc (every field starts zero or null) and released by StmtFree.  Pointers are
// owned by the statement unless said otherwise.  A statement is used only inside
// calls on its connection, which run one at a time, so it has no lock of its own.
// The header's magic is kStmtMagic while alive.
struct StmtObj : HandleHeader {
    StmtState state = kStmtFreed;
    StmtObj *next = nullptr;            // next statement of the same connection (newest first)
    ConnObj *conn = nullptr;            // the owning connection (always set); not owned
    uint32_t id = 0;                    // number within the connection (1, 2, ...)
    BackendIface *backend = nullptr;    // the connection's back-end interface; not owned
    uint32_t backendStmt = 0;           // back-end statement handle

    // Copied from the connection's defaults; the statement options change them.
    uint32_t queryTimeout = 0;
    uint64_t maxLength = 0;
    uint64_t maxRows = 0;
    int32_t columnBindType = 0;         // 0 column-wise, else the row size of row-wise binding
    int32_t noScan = 0;
    uint32_t asyncEnable = 0;
    // SQL_ATTR_METADATA_ID: the catalog calls take their names as identifiers, not
    // patterns.
    bool metadataId = false;

    uint16_t flags = 0;                 // kStmt* bits

    // The back-end's parameter descriptions, loaded once per preparation.
    int32_t paramDescsLoaded = 0;
    uint16_t paramDescCount = 0;
    ColumnDesc *paramDescs = nullptr;
    // Parameter kinds counted by preparing ("*I", "*O", "*B" names); recountParams is
    // the unknown-direction flag ("*U").
    uint16_t inParamCount = 0;
    uint16_t outParamCount = 0;
    uint16_t inOutParamCount = 0;
    int32_t recountParams = 0;
    int32_t isSelect = 0;               // the prepared text begins with "SELECT"

    // The current result's descriptions; null until described.
    uint16_t resultColCount = 0;
    ColumnDesc *resultCols = nullptr;

    RowBuffer fetchBuffer{};            // the last fetched block of rows
    uint16_t rowsPerBlock = 0;          // rows asked for per block
    uint16_t blockRow = 0;              // rows delivered from the block (current row + 1)
    // The rowset a forward-only cursor's SQLFetch or SQLFetchScroll delivered last, for
    // SQLSetPos(SQL_POSITION) and SQLGetData: its rows (0: none), which end at the
    // block's current row, except its first forwardHeadRows rows, which a block fetched
    // in the middle of the rowset left behind: those stand in forwardHead from row
    // forwardHeadFirst on.
    uint32_t forwardRowsetRows = 0;
    uint32_t forwardHeadRows = 0;
    uint32_t forwardHeadFirst = 0;
    RowBuffer forwardHead{};

    Binding *bindings = nullptr;        // bound columns, first-bound first

    // Bound parameters: paramRecCount records (capacity, grown ten at a time up to
    // kMaxParamNumber) and the parallel parameter type records.
    ParamRec *paramRecs = nullptr;
    uint16_t paramRecCount = 0;
    ParamTypeDesc *paramTypes = nullptr;

    // Data-at-execution exchange.
    // 0 nothing pending.  Atomic: SQLCancel clears it from another thread while the
    // statement's own call may be running.
    std::atomic<int16_t> needDataState{kNeedNone};
    uint32_t daeRow = 0;                // scan row
    int16_t daeParamIndex = 0;          // scan position
    uint32_t daeCurRow = 0;             // row whose value SQLPutData fills
    int16_t daeMark = 0;                // parameter (or binding) whose value SQLPutData fills
    uint16_t savedBulkOp = 0;           // SQLBulkOperations operation saved across the exchange
    // The row after the last one the column search of SetPos and the bulk operations
    // covers; kept apart from paramsetSize, which the next parameter-array execution
    // reads.
    uint32_t daeScanEnd = 0;

    // Parameter rows handed to the back-end; owned by the back-end unless the
    // interface's flags have kBackendCallerFrees.
    RowBuffer *pendingParams = nullptr;
    uint64_t paramsetSize = 0;          // 1 at allocation
    SQLULEN *paramsProcessed = nullptr; // the application's counter, or null; not owned

    GetDataState getDataState{};
    SCS cursor{};                       // the application's view of the cursor

    // SetPos and the bulk operations, from the call that starts an operation to its end
    // (also across its data-at-execution exchange): the result columns it sends,
    // ascending, and the bookmarks it names.
    std::vector<uint16_t> opColumns;
    std::vector<uint32_t> opBookmarks;
    // What the last fetch wrote into each bound column of each rowset row of a cursor
    // that may change its rows (fetched_cells.h); forgotten with the rowset
    // (StmtFreeResultStorage).
    FetchedCells fetchedCells;

    // Descriptors: the implicit ones are owned; ard and apd are the current ones (the
    // implicit ones unless the application set its own, which its connection owns).
    DescObj *implicitArd = nullptr;
    DescObj *implicitApd = nullptr;
    DescObj *ard = nullptr;
    DescObj *apd = nullptr;
    DescObj *ird = nullptr;
    DescObj *ipd = nullptr;

    SQLULEN *rowsFetched = nullptr;     // SQL_ATTR_ROWS_FETCHED_PTR; not owned
    SQLLEN *fetchBookmark = nullptr;    // SQL_ATTR_FETCH_BOOKMARK_PTR; not owned
    uint64_t forwardRowNumber = 0;      // rows a forward-only cursor has delivered
    htab *colAttrs = nullptr;           // ColAttr table of the current result (StmtColAttrs)
    ColumnDesc *bookmarkCol = nullptr;  // the synthetic "BOOKMARK" column, made on first use
};

// Life of a statement.
//
// StmtAlloc: a new statement of `conn` with its back-end statement, cursor state and
// four implicit descriptors (in the descriptor table), linked at the front of the
// connection's list.  The caller adds it to the statement table and stores the
// handle, and hands it the connection's statement options (ConnApplyStmtDefaults).
// Null with the error code on the connection when anything fails (nothing is left
// behind).  REQUIRES: the connection is connected.
StmtObj *StmtAlloc(ConnObj *conn);
// Closes the open result: no pending data-at-execution exchange, cursor position
// reset, fetched rows and the back-end cursor dropped, column attributes freed.
// Descriptions, bindings and parameters stay.  The result is closed whatever happens;
// 0, or the back-end's code when the session was lost reading off the rest of its rows
// (a server that did not send them within the connection timeout): the call that
// closes reports it (StmtFailFromBackend), one that frees the statement need not.
int StmtClose(StmtObj *stmt);
// Releases the statement completely: descriptions, bindings, parameters, implicit
// descriptors, back-end statement, rowset, messages, handle and memory.  An
// application descriptor in use as its ARD or APD stays with its connection.
// Callers close the statement first where a result may be open.  Takes HANDLES
// around the removal from the statement table.  REQUIRES: inside a call on the
// connection (or under HANDLES); no handle-table lock held.
void StmtFree(StmtObj *stmt);

// Messages.  Post appends a copy, naming the row it is about (0 none; dropped silently
// when memory runs out); Pop removes the first message and returns its text (the
// caller frees it with s_free).
void StmtPostError(StmtObj *stmt, const char *text, int32_t nativeCode, int64_t rowNumber = 0);
char *StmtPopError(StmtObj *stmt, int32_t *nativeCode);
// Moves the back-end statement's messages, then the back-end connection's, onto the
// statement.  Returns 1 when any message was moved, else 0.
int StmtGetErrors(StmtObj *stmt);
// A handler's failure with back-end code `code`: the back-end's messages move onto the
// statement (StmtGetErrors), the code stays, and the call answers SQL_ERROR.
SQLRETURN StmtFailFromBackend(StmtObj *stmt, int code);

// The statement of a handle with its error code cleared, or null for an unknown
// handle or an object that is not a live statement.
StmtObj *StmtLookup(SQLHANDLE handle);

// Column bindings.
//
// StmtSetBinding: stores a copy of `binding` as the node of its column (replacing the
// node's fields in place, or appended at the end).  Returns SQL_SUCCESS, or SQL_ERROR
// with kErrMemory on the statement.
SQLRETURN StmtSetBinding(StmtObj *stmt, const Binding *binding);
// Removes the node of binding->column, if any (with its data-at-execution slots).
// Returns 0.
int StmtDropBinding(StmtObj *stmt, const Binding *binding);
// The node of `column`, or null.  Valid until the column is bound again or unbound.
Binding *StmtFindBinding(uint16_t column, const StmtObj *stmt);
// Unbinds every column and frees the current ARD's records above record 0.
void StmtFreeBindings(StmtObj *stmt);

// Parameter records.
//
// StmtSetParamRec: stores a copy of `rec` at its number (1 to kMaxParamNumber),
// growing the arrays in steps of ten.  Returns SQL_SUCCESS, or SQL_ERROR with
// kErrParamNumber for a number out of range or kErrMemory on the statement.
SQLRETURN StmtSetParamRec(StmtObj *stmt, const ParamRec *rec);
// The record at position n - 1 for 1 <= n <= capacity (test its number: 0 means never
// bound), else null.
ParamRec *StmtGetParamRec(uint16_t n, const StmtObj *stmt);
// Forgets parameter n's buffers when it is bound: the record is no longer bound
// (number 0), and nothing of the application's is read for it.
void StmtUnbindParam(StmtObj *stmt, uint16_t n);
// Drops every parameter record, the type records and the parameter rows.
void StmtFreeParams(StmtObj *stmt);
// Gives every parameter record paramsetSize empty data-at-execution slots.  Returns 0
// or kErrMemory.
int StmtAllocParamArrays(StmtObj *stmt);
// Gives every binding `rows` empty data-at-execution slots (the rows of the SetPos or
// bulk operation starting its exchange).  Returns 0 or kErrMemory.
int AllocRowsetArrays(StmtObj *stmt, uint64_t rows);
// Frees the `count` slot buffers of *slots, the slot array and *lengths; both become
// null.
void FreeValueArray(void ***slots, uint64_t count, uint64_t **lengths);
// True when the connection's back-end runs its own data-at-execution exchange (the
// slots are then not the statement's to free).
bool StmtHasV2DataAtExec(const StmtObj *stmt);
// Frees the value a GetData state owns and clears its owned flag.
void ColumnValueFree(GetDataState *state);

// Descriptions.
//
// StmtDescribeCols: the result descriptions (resultColCount of them), from the cache
// or the back-end; null for a result without columns or on failure (error code and
// back-end messages on the statement).  Valid until StmtFreeResultDescs.
ColumnDesc *StmtDescribeCols(StmtObj *stmt);
// Column n of the result (1 to resultColCount), or for 0 while bookmarks are on the
// statement's "BOOKMARK" column; else null with kErrColumnNumber.  Borrowed from the
// statement: valid until its result descriptions are freed.
ColumnDesc *StmtGetColDesc(StmtObj *stmt, uint16_t n);
// Parameter n's description, loading the back-end's descriptions once per
// preparation.  Null with kErrParamNumber for n out of range; null without error when
// there are none.  Borrowed from the statement.
ColumnDesc *StmtGetParamDesc(StmtObj *stmt, uint16_t n);
void StmtFreeResultDescs(StmtObj *stmt);
void StmtFreeParamDescs(StmtObj *stmt);
// StmtLoadColAttrs: builds the column-attribute table of the current result
// (colAttrs) unless it stands, for back-ends with capability 0x400; without one, or
// for a result whose list is empty, colAttrs stays null.  Returns 0 or a driver
// error code (the describe's, or kErrMemory).  The table belongs to the statement
// until StmtFreeColAttrs, which closing, re-executing and re-preparing call.
int StmtLoadColAttrs(StmtObj *stmt);
void StmtFreeColAttrs(StmtObj *stmt);
// Drops the fetched rows (their values; the row buffer's arrays stay for the next
// result), the current rowset and (with cn_hasV2DAE) the GetData value.
void StmtFreeResultStorage(StmtObj *stmt);
// As StmtFreeResultStorage, but the row buffer stays as it is, for the back-end to
// fill again (or clear) with the next block.
void StmtReleaseBlock(StmtObj *stmt);

// Counts; each returns a driver error code.
//
// StmtNumResultCols: the result columns not hidden as procedure-call parameters
// (kErrSequence without a result).  StmtNumParams: the parameter descriptions
// (kErrSequence without a prepared statement).  StmtGetRowCount: the back-end's row
// count (its error code on failure).  StmtSetParamsetSize: the rows of parameters per
// execution and the application's processed counter (kErrNotSupported without
// cn_hasParamOp for a size other than 1, kErrRowValue for 0).
int StmtNumResultCols(StmtObj *stmt, SQLSMALLINT *count);
int StmtNumParams(StmtObj *stmt, SQLSMALLINT *count);
int StmtGetRowCount(StmtObj *stmt, int64_t *count);
int StmtSetParamsetSize(StmtObj *stmt, uint64_t size, SQLULEN *processed);
