// Stored integer and floating-point values (storage types kStoreBit to kStoreDouble) to
// any C type: the converters GetColumn calls for numeric cells.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

// Common to the converters below.
//
// Arguments: the stored value (and for integers whether the storage type is
// signed), the target C type, the application's buffer and its length in bytes,
// an optional length out, the driver error code out, and the scale and precision
// for SQL_C_NUMERIC (a precision of 0 becomes the source's default: 2, 4 and 9
// digits for 8-, 16- and 32-bit integers, 7 for FLOAT, 15 for DOUBLE; it is only
// stored in the structure).
//
// Targets:
//   SQL_C_CHAR / SQL_C_WCHAR  the number as text in the C locale: integers in
//       decimal, FLOAT with 8 and DOUBLE with 17 significant digits as "%g" prints
//       them; terminated, cut with 01004 when the buffer is short (CopyStrAA /
//       CopyStrAW of conv_helpers.h).
//   integer C types  the value when the target holds it, else 22003: integers by
//       their true value (a negative value never becomes a large unsigned one);
//       floating-point values truncated toward zero, their range checked before
//       truncation (2147483647.5 is out of range for SQL_C_LONG; NaN is out of
//       every range), a dropped fraction reported as 01S07 (1.5 is 1 with 01S07).
//       SQL_C_BIT takes integers 0 and 1, and floating-point values from 0 to below
//       2.  Written whole whatever the buffer length; the length out is the
//       target's size.
//   SQL_C_FLOAT / SQL_C_DOUBLE  the value; a finite double beyond the single-
//       precision range gives 22003 for SQL_C_FLOAT.
//   SQL_C_BINARY  the stored bytes (1, 2, 4, or 4 / 8 for FLOAT / DOUBLE), not
//       terminated; a shorter buffer gives 22003.
//   SQL_C_NUMERIC  DoubleToNumeric (conv_numeric_text.h); 19 bytes, or 22003.
//   any other  07006 (kErrRestrictedType).
// Nothing is written to dest on SQL_ERROR.
// Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (01004, or 01S07) or SQL_ERROR.
SQLRETURN ConvertBYTE(uint8_t value, bool is_signed, int16_t c_type, void *dest,
                      SQLLEN buffer_length, SQLLEN *len_out, int *err, int scale, int precision);
SQLRETURN ConvertSHORT(uint16_t value, bool is_signed, int16_t c_type, void *dest,
                       SQLLEN buffer_length, SQLLEN *len_out, int *err, int scale, int precision);
SQLRETURN ConvertLONG(uint32_t value, bool is_signed, int16_t c_type, void *dest,
                      SQLLEN buffer_length, SQLLEN *len_out, int *err, int scale, int precision);
SQLRETURN ConvertFLOAT(float value, int16_t c_type, void *dest, SQLLEN buffer_length,
                       SQLLEN *len_out, int *err, int scale, int precision);
SQLRETURN ConvertDOUBLE(double value, int16_t c_type, void *dest, SQLLEN buffer_length,
                        SQLLEN *len_out, int *err, int scale, int precision);
