// GetColumn: one cell of a row buffer into the application's C representation, as a
// binding describes it.  The one place where fetched values reach the application:
// SQLGetData, the forward fetches and output parameters go through it.
#pragma once

#include <sql.h>

#include <cstdint>

#include "odbc/handles/stmt_records.h"

struct Binding;
struct RowBuffer;
struct StmtObj;

// Converts the cell of binding.column (1-based) in 0-based row `row` of `rows` into the
// binding's C type and buffers (the binding's addresses already advanced to the row).
// Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO or SQL_ERROR with the error code on the
// statement, or SQL_NO_DATA.  Column 0 is the bookmark column (only
// while bookmarks are on).  It keeps the statement's GetDataState, so that a character,
// wide or binary value cut by a short buffer is continued by the next call on the same
// cell (a cut text piece fills the buffer, and the next piece goes on inside the
// character it cut: odbc/convert/conv_to_c.h) and a call after the last piece answers
// SQL_NO_DATA.  SQL_C_DEFAULT is resolved by the column's SQL type and the
// environment's ODBC version; with a buffer length of 0 the C type's size is used.
// When the statement's error code is kErrOutputParams on entry the call reads an output
// parameter: the APD replaces the ARD for SQL_ARD_TYPE and NUMERIC precision.  The
// driver error code of the outcome (0 for success) is left in the statement's error
// code; nothing is written to the data buffer on SQL_ERROR (the indicator may hold 0).
SQLRETURN GetColumn(StmtObj *stmt, uint32_t row, const Binding &binding, const RowBuffer *rows);

// The C type SQL_C_DEFAULT stands for with result column `column` (1-based), or
// SQL_C_DEFAULT when the column is not described.
int16_t ColumnDefaultCType(StmtObj *stmt, uint16_t column);

// A binding of `column` as SQLBindCol and SQLGetData give it: the length pointer is
// the indicator pointer too; no decimal digits, no data-at-execution slots.
Binding ColumnBinding(uint16_t column, int16_t cType, SQLPOINTER data, int64_t bufferLength,
                      SQLLEN *lengthPtr);

// *bookmark = the bookmark of 0-based `row` of `rows`: for the statement's block of
// fetched rows its absolute 1-based row number in the result, for the cursor's
// current rowset the cursor layer's.  Returns 0 or the cursor layer's error code.
int RowBookmark(StmtObj *stmt, uint32_t row, const RowBuffer *rows, int64_t *bookmark);
