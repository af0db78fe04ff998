// Operations of the statement layer (binding, statement attributes, descriptor
// fields, fetch blocks) that the statement and descriptor objects call.  Each belongs
// to the statement layer's own modules.
#pragma once

#include <sql.h>

#include <cstdint>

struct Binding;
struct ColumnDesc;
struct DescObj;
struct GetDataState;
struct RowBuffer;
struct StmtObj;

// Binds (non-null data) or unbinds (null data) result column `column` of the
// statement: its bound-column node and its record in the current ARD.  The length
// pointer serves as the indicator pointer too.  Returns 0 or a driver error code,
// which is also left on the statement.
int StmtBindCol(StmtObj *stmt, uint16_t column, int16_t cType, SQLPOINTER data,
                int64_t bufferLength, SQLLEN *lengthPtr);

// Binds parameter `number`: its parameter record and its records in the current APD
// and the IPD.  Returns SQL_SUCCESS or SQL_ERROR with the error code on the statement.
SQLRETURN StmtBindParameter(StmtObj *stmt, uint16_t number, int16_t paramType, int16_t cType,
                            int16_t sqlType, uint64_t columnSize, int16_t decimalDigits,
                            SQLPOINTER data, int64_t bufferLength, SQLLEN *lengthPtr,
                            SQLLEN *indicatorPtr);

// Sets a statement attribute (ODBC 3 numbering); `width` is 'A' or 'W' for the
// descriptor writes it causes.  Returns an ODBC return code with the error code on the
// statement.
SQLRETURN StmtSetAttr(StmtObj *stmt, int32_t attribute, SQLPOINTER value, int32_t length,
                      char width);

// Writes one descriptor field (record 0 for header fields).  Returns an ODBC return
// code with the error code on the descriptor, or on the statement for errors raised
// while applying the write to a statement.
SQLRETURN DescSetField(DescObj *desc, int16_t record, int16_t field, SQLPOINTER value,
                       int32_t length, char width);

// Rows of a fetch block for a result of `count` columns: 65535 bytes divided by the
// bytes of one row (indicators included); 0 for no columns.
uint16_t RowsPerBlock(const ColumnDesc *descs, uint16_t count);

// Converts the cell of binding.column (1-based) in 0-based row `row` of `rows` into the
// binding's C type and buffers (the binding's addresses already advanced to the row).
// Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO or SQL_ERROR with the error code on the
// statement, or SQL_NO_DATA.
SQLRETURN GetColumn(StmtObj *stmt, uint32_t row, const Binding &binding, const RowBuffer *rows);

// Frees the value a GetData state owns and clears its owned flag.
void ColumnValueFree(GetDataState *state);

