// SQLSetPos and SQLBulkOperations: positioning on, refreshing, updating, deleting and
// adding rows of a scrollable cursor's current rowset, and updating, deleting and
// fetching rows by bookmark.  The call layer checks the request against the cursor,
// builds the rows of values from the application's bound columns, runs the column
// side of the data-at-execution exchange, and hands the operation to the cursor layer
// (operations slots 37 and 42), whose per-row statuses it writes back.  Grouped by the
// file that defines them.
#pragma once

#include <sql.h>

#include <cstdint>
#include <vector>

struct Binding;
struct RowBuffer;
struct StmtObj;

// ---- setpos.cpp ----

// The rows of the current rowset an operation may name: the rows the cursor layer
// fetched it with (a rowset size set since takes effect at the next fetch, as ODBC
// has it; the bulk operations' arrays are of the size set now), none of the entries
// without a row (SQL_ROW_NOROW) that end a short rowset; the rows a forward-only
// cursor's fetch delivered; the rowset size without a current rowset.
uint32_t SetPosRowsetRows(const StmtObj *stmt);


// Starts an operation that may change rows (SetPos's update, delete and add, the bulk
// operations but the fetch by bookmark): until the cursor layer runs its rows it has
// changed none, so that SQLRowCount answers 0 after one refused before any row ran,
// never what an operation or fetch before it left.
void SetPosRowCountStart(StmtObj *stmt);

// The SetPos core behind SQLSetPos and the bulk add: a lock type other than
// SQL_LOCK_NO_CHANGE is S1C00; a back-end that runs its own data-at-execution
// exchange (cn_hasV2DAE) is not served (S1C00).  Otherwise SetPosCursor.
SQLRETURN SetPosDispatch(StmtObj *stmt, uint64_t row, uint16_t op, uint16_t lock);

// Operation `op` (SQL_POSITION ... SQL_ADD) on 1-based rowset row `row`, or on every
// row of the rowset for 0 (the row-operation array then names rows to pass over); a
// forward-only cursor takes SQL_POSITION only.  Returns the ODBC result with the
// driver error code on the statement: SQL_NEED_DATA when a bound column's value is
// given at execution time (need-data state 2); called again by SQLParamData in
// state 8 to send the values.  An add writes "no bookmark" (SQL_NULL_DATA) into the
// bound bookmark column of its rows.
SQLRETURN SetPosCursor(StmtObj *stmt, uint64_t row, uint16_t op);

// A change of rows (SQLSetPos, SQLBulkOperations) on a read-only cursor: HY009, whose
// words say the cursor is read-only and whether the driver made it so (a cursor type
// the statement cannot have, 01S02 at its execution).
SQLRETURN SetPosReadOnlyRefusal(StmtObj *stmt);

// Turns the result of a row change by the cursor layer into the call's result:
// 0 success; 92 (01S04, not every row named changed) and 91 (01S03, none: under ODBC
// 3 both read 01001), and 81 (01S01, a row of several failed) SQL_SUCCESS_WITH_INFO,
// the rows' statuses telling which rows changed, its record first, then the
// back-end's messages; any other code SQL_ERROR, with the back-end's messages, or
// as the statement's error code when none came.
SQLRETURN SetPosChangeResult(StmtObj *stmt, int code);

// Writes the statuses of rows first .. first + n - 1 (1-based) of an operation into
// the current rowset and into the application's row-status array (after
// SQLExtendedFetch the array that call was given, within its size; otherwise the one
// SQL_ATTR_ROW_STATUS_PTR names at this call); `statuses` null writes SQL_ROW_ERROR.
// `rowOps` leaves the application's entry of a row the row-operation array marks
// SQL_ROW_IGNORE alone.
void SetPosStoreStatuses(StmtObj *stmt, uint32_t first, uint32_t n, const int16_t *statuses,
                         bool rowOps);

// ---- bulk_operations.cpp ----

// The SQLBulkOperations core: SQL_ADD through SetPos with row 0, and
// SQL_UPDATE_BY_BOOKMARK, SQL_DELETE_BY_BOOKMARK and SQL_FETCH_BY_BOOKMARK for the
// bookmarks bound in column 0.  Called again by SQLParamData in need-data state 9.
SQLRETURN PerformBulkOperation(StmtObj *stmt, uint16_t op);

// Reads the bookmark of each of the n rows from the bookmark column as it is bound
// (SQL_C_BOOKMARK: 8 bytes; SQL_C_VARBOOKMARK: 8 bytes with their length, bind offset
// and stride as a fetch writes them) and checks that each lies in the current rowset.
// 0; 15 without a bookmark binding; 94 (S1111) for a variable bookmark that is not
// 8 bytes long; 150 (IM925) for one outside the current rowset (also when the rowset
// position is unknown).
int CollectBookmarks(StmtObj *stmt, uint32_t n, std::vector<uint32_t> *bookmarks);

// ---- setpos_rows.cpp ----

// The C type the values of a bound column are read as: SQL_C_DEFAULT the column's
// default type, SQL_ARD_TYPE the ARD record's type, and SQL_C_BINARY bound to a BIGINT
// column the 8-byte integer (as a fetch writes it) when the buffer holds one.
int16_t BoundCType(StmtObj *stmt, const Binding &binding);

// The columns an operation sends, ascending: every bound column but the
// bookmark whose length in 0-based rowset row `firstRow` is not SQL_COLUMN_IGNORE and
// whose description does not say it is read-only; a column bound past the result's
// last one (for a wider result of the same text) is no column of the result and is
// left out.  0; 15 when the result has no description (or a descriptor without
// records, when `needRecords`); 16.
int UpdatableBoundColumns(StmtObj *stmt, uint32_t firstRow, bool needRecords,
                          std::vector<uint16_t> *columns);

// Builds the values of `columns` for `rows` rowset rows from 0-based row `firstRow`
// into `out` (initialised empty): one column per entry, one buffer row per rowset
// row, cells as ValueCellWrite makes them.  A row the ARD's row-operation array marks
// SQL_ROW_IGNORE (when `rowOps`) gets indicator -4 in every cell.  Values given at
// execution time come from the binding's collected slots.  With `fetchedToo` (an
// update) each cell says how its buffer stands against what a fetch wrote there
// (fetched_cells.h): one left as a fetch wrote it whole is kIndAsFetched (or
// kIndNullAsFetched) with its value, one left as the row's own last update wrote it
// kIndAsWritten (kIndNullAsWritten), one still as a fetch that could not deliver it
// whole left it is kIndUnchanged without a value.  With `bookmarks` (the bulk update,
// one per row from `firstRow`), what a fetch wrote into a row counts only where the
// row's bookmark names the rowset row fetched there.  Sets the need-data state to 0.
// 0, or a driver error code (with a message naming the row and column when a value is
// refused); `out` is then for the caller to release.
int BuildRowFromBindings(StmtObj *stmt, const std::vector<uint16_t> &columns, uint32_t firstRow,
                         uint32_t rows, bool rowOps, RowBuffer *out, bool fetchedToo = false,
                         const std::vector<uint32_t> *bookmarks = nullptr);

// The one-column row-status buffer a delete sends: a BIT column of `rows` rows, every
// cell NULL except -4 for the rows the row-operation array marks SQL_ROW_IGNORE (when
// `rowOps`).  0 or 16.
int BuildRowStatusBuffer(StmtObj *stmt, uint32_t firstRow, uint32_t rows, bool rowOps,
                         RowBuffer *out);

// Whether the ARD's row-operation array (SQL_ATTR_ROW_OPERATION_PTR) marks 0-based
// rowset row `row` SQL_ROW_IGNORE.  The array holds an entry for every row of the
// operation.
bool SetPosRowIgnored(const StmtObj *stmt, uint32_t row);

// Whether the row-operation array applies to the column exchange of need-data state
// `state`: a SetPos of every row (row 0) only, as ODBC has it; a row SetPos names is
// worked on whatever its entry says, and the bulk update reads no such array.
bool SetPosRowOpsApply(const StmtObj *stmt, int16_t state);

// Searches on from the statement's scan row and scan position (an index into the
// binding list) for a column of the operation's list (stmt->opColumns) whose length
// in that row is SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC(n) and whose indicator is
// not SQL_NULL_DATA, rows up to the operation's end row (daeScanEnd); with `rowOps`
// the rows the row-operation array marks SQL_ROW_IGNORE are passed over.  1 with scan
// row and position on it; 0 with both reset to 0.
int FindDataAtExecColumn(StmtObj *stmt, bool rowOps);

// Starts the column exchange of an operation on `rows` rowset rows from 0-based row
// `firstRow` with the statement's column list: SQL_SUCCESS when no value is given at
// execution time, SQL_NEED_DATA with need-data state `state` (2 SetPos, 3 bulk
// update), or SQL_ERROR (22 when an exchange is pending, 16).
SQLRETURN SetPosNeedData(StmtObj *stmt, uint32_t firstRow, uint32_t rows, int16_t state);
