// One value of the type-information result, for the descriptor code that reports a
// record's type name and literal quotes.
#pragma once

#include <sql.h>

#include <cstdint>

struct ConnObj;

// Opens the type-information result of `sqlType` on a temporary statement of the
// connection and reads column `column` (1 TYPE_NAME, 4 LITERAL_PREFIX, 5
// LITERAL_SUFFIX, ...) of its first row as text into buffer (size bytes, terminated
// and cut to fit when size > 0); *length (when given) gets the value's full length
// or SQL_NULL_DATA.  SQL_SUCCESS; SQL_SUCCESS_WITH_INFO when the text was cut;
// SQL_NO_DATA for a type without a row; SQL_ERROR with 52 (08003) on the connection
// when it is not open, or when the statement or the result cannot be made (the
// back-end's code is not kept).  The temporary statement is freed in every case.
SQLRETURN GetTypeInfoValue(ConnObj *conn, uint16_t column, int16_t sqlType, char *buffer,
                           int64_t size, int64_t *length);
