// Fetching rows of a statement's result into the application's bound columns, and
// reading one column of the current row: the cores behind SQLFetch, SQLFetchScroll
// and SQLGetData.  Each returns an ODBC return code; the driver error code of a
// failure is left in the statement's error code.
#pragma once

#include <sql.h>

#include <cstdint>

struct StmtObj;

// Refills the statement's block from the back-end: describes the result when that
// has not been done, drops the previous block and reads up to the rows per block.
// SQL_SUCCESS (the block may hold no row at the end of the result) or SQL_ERROR.
SQLRETURN StmtBindFetchBuffers(StmtObj *stmt);

// The ODBC 2 fetch: the next row of the block into every bound column.  S1010
// without a pending result; SQL_NO_DATA after the last row.
SQLRETURN StmtFetchV2(StmtObj *stmt);

// The ODBC 3 fetch core of SQLFetch and SQLFetchScroll.  S1010 without a pending
// result; S1106 for an orientation other than SQL_FETCH_NEXT on a forward-only
// cursor.  A forward-only cursor fetches the next rowset (rowset size rows) straight
// from the block into the bound columns, row-wise or column-wise, honouring the bind
// offset, the row-status array, the rows-fetched pointer, SQL_RETRIEVE_DATA and
// SQL_COLUMN_IGNORE; the forward row count grows by the rows fetched.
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

// One column of the current row into the application's buffer, in pieces for long
// character and binary values.  S1010 without a pending result; HY090 (S1090) for a
// negative buffer length; 24000 before the first fetch.
SQLRETURN StmtGetData(StmtObj *stmt, uint16_t column, int16_t cType, SQLPOINTER data,
                      int64_t bufferLength, SQLLEN *lengthPtr);
