// Converters of stored character, wide-character and binary values into the
// application's C types, and the zeroing of a bound buffer for a NULL value.
// GetColumn (odbc/convert/get_column.h) calls them for every cell of those families; the
// integer, floating-point and date/time families have their own converters
// (odbc/convert/conv_numeric.h, odbc/convert/conv_datetime.h).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

struct Binding;

// Common to the three converters.
//
// Arguments: the value and its length in bytes (UTF-16 text counts bytes too), the
// whole value's length in the same unit (`total`; it differs from `len` only for a
// value read in pieces from the server, SQL_NO_TOTAL when unknown), the target C type
// (already resolved: never SQL_C_DEFAULT), the application's buffer and its length
// in bytes, an optional length out, the driver error code out (callers clear it
// first), scale and precision for SQL_C_NUMERIC (0 precision: the count of digits in
// the text), and optionally `used`: the source bytes that went into the buffer, so
// that the next piece of a cut value starts exactly after them.
//
// Text targets are terminated and cut with 01004 when the buffer is short; the
// length out is what remained of the value before this piece, in bytes of the
// target's form.  A cut never splits a character: a UTF-8 sequence (when the code
// page is UTF-8) or a UTF-16 surrogate pair stays whole in one piece.  Binary
// targets are not terminated and cut with 01004.
//
// Numeric targets from text: text that is not a number is 22018 (kErrCastValue), a
// number outside the target's range 22003 (kErrNumericRange), written whole whatever
// the buffer length.  DATE, TIME and TIMESTAMP from text: S1C00 (kErrNotCapable).
// Other targets: 07006 (kErrRestrictedType).  Nothing is written on SQL_ERROR.
//
// Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (01004, or 01S07 for NUMERIC) or
// SQL_ERROR.
SQLRETURN ConvertCHAR(const char *text, SQLLEN len, SQLLEN total, int16_t c_type, void *dest,
                      SQLLEN buffer_length, SQLLEN *len_out, int *err, int scale, int precision,
                      SQLLEN *used = nullptr);
// UTF-16 text; SQL_C_GUID from it is 07006.
SQLRETURN ConvertWCHAR(const void *text, SQLLEN len, SQLLEN total, int16_t c_type, void *dest,
                       SQLLEN buffer_length, SQLLEN *len_out, int *err, int scale, int precision,
                       SQLLEN *used = nullptr);
// Bytes: SQL_C_BINARY a copy; SQL_C_CHAR / SQL_C_WCHAR upper-case hexadecimal, two
// digits a byte (only whole bytes go into a short buffer), length out 2 x total (4 x
// for WCHAR; SQL_NO_TOTAL stays); any other target 07006.
SQLRETURN ConvertBINARY(const void *bytes, SQLLEN len, SQLLEN total, int16_t c_type, void *dest,
                        SQLLEN buffer_length, SQLLEN *len_out, int *err,
                        SQLLEN *used = nullptr);

// Writes zeros to the binding's buffer for a NULL value of C type `c_type`: the
// type's size for a fixed-size type, the binding's buffer length (when above 0) for
// character, wide, binary and GUID targets.  Nothing when the data pointer is null.
void ClearBoundValue(const Binding *binding, int16_t c_type);
