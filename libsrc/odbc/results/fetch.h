// Fetching rows of a statement's result into the application's bound columns, and
// reading one column of the current row: the cores behind SQLFetch, SQLFetchScroll
// and SQLGetData.  Each returns an ODBC return code; the driver error code of a
// failure is left in the statement's error code.
#pragma once

#include <sql.h>

#include <cstdint>

struct Binding;
struct RowBuffer;
struct StmtObj;

// Refills the statement's block from the back-end: describes the result when that
// has not been done, drops the previous block and reads up to the rows per block,
// while `left` rows of a rowset of `rowset` rows are still to come (0 and 1 between
// single rows).  SQL_SUCCESS (the block may hold no row at the end of the result) or
// SQL_ERROR.
SQLRETURN StmtBindFetchBuffers(StmtObj *stmt, uint32_t left, uint32_t rowset);

// The ODBC 2 fetch: the next row of the block into every bound column.  S1010
// without a pending result; SQL_NO_DATA after the last row.
SQLRETURN StmtFetchV2(StmtObj *stmt);

// The ODBC 3 fetch core of SQLFetch and SQLFetchScroll.  S1010 without a pending
// result; S1106 for an orientation other than SQL_FETCH_NEXT on a forward-only
// cursor.  A forward-only cursor fetches the next rowset (rowset size rows) straight
// from the block into the bound columns, row-wise or column-wise, honouring the bind
// offset, the row-status array, the rows-fetched pointer and SQL_RETRIEVE_DATA (a
// column whose length holds SQL_COLUMN_IGNORE is written as any other); the forward
// row count grows by the rows fetched.  The rows
// fetched are the cursor's rowset, positioned on its first row, until the next fetch:
// SQLSetPos(SQL_POSITION) chooses the row SQLGetData reads (ForwardRowsetRow).
SQLRETURN FetchRows(StmtObj *stmt, uint16_t orientation, int64_t offset);

// The scroll fetch of a scrollable cursor, behind FetchRows and SQLExtendedFetch: checks
// the orientation against the cursor (IM001 without scrollable cursors, IM917 for
// parameter arrays, S1106 for a bookmark or absolute fetch on a dynamic or mixed
// cursor, S1107 for a mixed cursor's keyset smaller than its rowset and for an offset
// beyond 32 bits), lets the cursor layer fetch the rowset the orientation and offset
// name, stores the rows fetched in *fetched (0 with SQL_NO_DATA) and fills the bound
// columns and `status` (when given).  SQL_FETCH_ABSOLUTE 0 puts the cursor before its
// first row with SQL_NO_DATA.  REQUIRES: the statement holds a result; fetched is not null.
SQLRETURN ScrollFetch(StmtObj *stmt, uint16_t orientation, int64_t offset, SQLULEN *fetched,
                      SQLUSMALLINT *status);

// The next row of the block into the bound columns: FetchRows of one row.
SQLRETURN FetchNextRow(StmtObj *stmt);

// Where 1-based row `row` of a forward-only cursor's rowset lies: the buffer, and
// the row's index in it at *index; null for a row outside the rowset.
const RowBuffer *ForwardRowsetRow(StmtObj *stmt, int64_t row, uint32_t *index);

// One column of the current row into the application's buffer, in pieces for long
// character and binary values.  S1010 without a pending result; HY090 (S1090) for a
// negative buffer length; 24000 before the first fetch; HY109 on a row deleted or in
// error, or while no single row of the rowset is current.
// A refusal of a call for the state its cursor is in (no result, no rowset, no
// current row, a position or bookmark outside the rowset): on a connection whose
// session is lost the lost link is the reason (a fetch that failed with it left the
// cursor so), 08S01 as for every other call there; otherwise `code`.
int CursorStateRefusal(StmtObj *stmt, int code);
SQLRETURN StmtGetData(StmtObj *stmt, uint16_t column, int16_t cType, SQLPOINTER data,
                      int64_t bufferLength, SQLLEN *lengthPtr);

// Binding `b` as it applies to 0-based rowset row `i`: its addresses moved by the ARD's
// bind offset (read at its full 64 bits) and by the row's place (row-wise: the row
// size apart; column-wise: the buffer length apart for values, 8 bytes for lengths
// and indicators).  Fetches write, and SetPos and the bulk operations read, here.
Binding RowBinding(StmtObj *stmt, const Binding &b, uint32_t i);

// The operation FillBindingsFromRowset is converting for: a fetch, a fetch by
// bookmark (the bookmark column keeps the bookmarks the application gave), or a
// SetPos operation (SQL_REFRESH ...).
inline constexpr int16_t kOperationFetch = -1;
inline constexpr int16_t kOperationFetchByBookmark = -2;

// Converts rows of the cursor's current rowset into the bound columns: 1-based row
// `row`, or every row the rowset was fetched with for 0 (a rowset size set since takes
// effect at the next fetch).  Each row's status goes into `status` (when given, within
// its `statusRows` entries); a row with no data is passed over, a row in error is
// posted and passed over, any row with SQL_RETRIEVE_DATA off gets only its bookmark
// column, a deleted row its bookmark and NULL in the columns bound with an indicator,
// and every other row every bound column (one whose length holds SQL_COLUMN_IGNORE
// included: that value is an input of the row operations only).  For a SetPos
// operation on every row, a row the row-operation array marks
// SQL_ROW_IGNORE is passed over.
// SQL_SUCCESS, or SQL_SUCCESS_WITH_INFO with the diagnostics posted.
SQLRETURN FillBindingsFromRowset(StmtObj *stmt, SQLUSMALLINT *status, uint32_t statusRows,
                                 uint32_t row, int16_t operation);

// Posts the diagnostic of `code` as a message of its own, with `detail` (may be null)
// after its text, naming where it arose (`row` and `column` 0: not named); the row is
// the record's SQL_DIAG_ROW_NUMBER.
void StmtPostDiagnostic(StmtObj *stmt, int code, uint32_t row, uint16_t column,
                        const char *detail);
