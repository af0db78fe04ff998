// Operations of the statement layer that the result, descriptor and attribute code
// calls: binding columns and parameters, and the rows of a fetch block.
#pragma once

#include <sql.h>

#include <cstdint>

struct ColumnDesc;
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

// Rows of a fetch block for a result of `count` columns: 65535 bytes divided by the
// bytes of one row (indicators included); 0 for no columns.
uint16_t RowsPerBlock(const ColumnDesc *descs, uint16_t count);

