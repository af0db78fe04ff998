// Converters of stored character, wide-character and binary values into the
// application's C types, and the zeroing of a bound buffer for a NULL value.
// GetColumn (odbc/statement/get_column.h) calls them for every cell of those families; the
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
// the text), optionally `used`: the source bytes that went into the buffer (of a
// converting copy, the characters it delivered whole), so that the next piece of a
// cut value starts exactly after them, and optionally `split`
// (in and out): the bytes of the target's form of the value's first character that
// the piece before already delivered (0 for a first piece).
//
// Text targets are terminated and cut with 01004 when the buffer is short; the
// length out is what remained of the value before this piece, in bytes of the
// target's form.  A cut piece fills the buffer: SQL_C_CHAR with the buffer length
// less one bytes, SQL_C_WCHAR with every whole UTF-16 unit that fits, so a cut may
// fall inside a character (a UTF-8 sequence, a character of a multi-byte code page,
// a surrogate pair) and the next piece goes on from the next byte.  A same-width
// copy simply ends there (`used` counts the bytes); a converting copy (text through
// the code page, or widened) reports in *split how much of the cut character's form
// it delivered, with `used` at the start of that character, and the next piece
// (given that split) delivers the rest first.  Hexadecimal digits fill the buffer the
// same way: a byte's two digits may fall into two pieces.  The pieces join to exactly
// the value.  Binary targets are not terminated
// and cut with 01004.
//
// Numeric targets from text: text that is not a number is 22018 (kErrCastValue), a
// number outside the target's range 22003 (kErrNumericRange), written whole whatever
// the buffer length; blanks around the number are allowed, and an integer target
// takes the integer part of a number with a fraction or an exponent with 01S07
// ("12.5" is 12) when digits below the point were dropped.  DATE, TIME and TIMESTAMP from text: S1C00 (kErrNotCapable).
// Other targets: 07006 (kErrRestrictedType).  Nothing is written on SQL_ERROR.
//
// Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (01004, or 01S07) or SQL_ERROR.
SQLRETURN ConvertCHAR(const char *text, SQLLEN len, SQLLEN total, int16_t c_type, void *dest,
                      SQLLEN buffer_length, SQLLEN *len_out, int *err, int scale, int precision,
                      SQLLEN *used = nullptr, SQLLEN *split = nullptr);
// UTF-16 text; SQL_C_GUID from it is 07006.
SQLRETURN ConvertWCHAR(const void *text, SQLLEN len, SQLLEN total, int16_t c_type, void *dest,
                       SQLLEN buffer_length, SQLLEN *len_out, int *err, int scale, int precision,
                       SQLLEN *used = nullptr, SQLLEN *split = nullptr);
// Bytes: SQL_C_BINARY a copy; SQL_C_CHAR / SQL_C_WCHAR upper-case hexadecimal, two
// digits a byte (a short buffer is filled, its last digit perhaps the first of a
// byte: *split 1 or 2, `used` before that byte), length out 2 x total (4 x for WCHAR;
// SQL_NO_TOTAL stays); any other target 07006.
SQLRETURN ConvertBINARY(const void *bytes, SQLLEN len, SQLLEN total, int16_t c_type, void *dest,
                        SQLLEN buffer_length, SQLLEN *len_out, int *err,
                        SQLLEN *used = nullptr, SQLLEN *split = nullptr);

// Bytes of the `to` form (SQL_C_CHAR or SQL_C_WCHAR, no terminator) of `len` bytes held
// as narrow text (`from` SQL_C_CHAR), UTF-16 text (SQL_C_WCHAR) or bytes (SQL_C_BINARY,
// as hexadecimal digits): the length the converters above report for them.
SQLLEN ConvertedTextLength(int16_t from, const void *value, SQLLEN len, int16_t to);

// Writes zeros to the binding's buffer for a NULL value of C type `c_type`: the
// type's size for a fixed-size type, the binding's buffer length (when above 0) for
// character, wide, binary and GUID targets.  Nothing when the data pointer is null.
void ClearBoundValue(const Binding *binding, int16_t c_type);
