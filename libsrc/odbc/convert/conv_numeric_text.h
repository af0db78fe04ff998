// Numbers read from text and written as text, and the SQL_NUMERIC_STRUCT value:
// the parsers behind every text-to-number conversion (fetched character values
// read as numbers, numeric parameters), and the exact decimal forms of doubles and
// NUMERIC structures.  Text is read and printed in the C locale, whatever the
// application set with setlocale.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Common to the parsers below: `len` counts bytes (UTF-16 units for the W forms),
// SQL_NTS for terminated text; the text ends at the count or at a NUL within it,
// whichever comes first, and is never read past either.  Null text is empty.  The
// driver error code goes to *err (0 on success); nothing is stored on SQL_ERROR.

// Integer targets: number text as CharToNumeric reads it (optional white space, an
// optional sign, digits with an optional '.', an optional exponent, optional white
// space), taken toward zero to its integer part.  *value receives that part when it
// lies within [min, max].  Results: SQL_SUCCESS; SQL_SUCCESS_WITH_INFO with
// kErrFractionalTruncation (01S07) when nonzero digits below the point were dropped
// ("12.5" is 12, "1.5e-05" is 0); SQL_ERROR with kErrAssignment (22005) for no digit
// or any other character, kErrNumericRange (22003) for an integer part outside the
// range ("-0.5" passes with a minimum of 0, as 0 with 01S07).
SQLRETURN CharToNumber(const char *text, SQLLEN len, int32_t min, int32_t max, int32_t *value,
                       int *err);
SQLRETURN CharToNumber64(const char *text, SQLLEN len, int64_t min, int64_t max,
                         int64_t *value, int *err);
// The unsigned 64-bit range (SQL_C_UBIGINT): 0 to max.
SQLRETURN CharToNumberU64(const char *text, SQLLEN len, uint64_t max, uint64_t *value, int *err);

// Floating-point text as strtod reads it in the C locale (leading white space,
// sign, digits, fraction, exponent), after dropping one leading '$' and every ','
// ("$1,234.5" is 1234.5).  Empty text is 0.  Errors: text longer than 512 bytes
// or a value beyond the range of a double, kErrNumericRange (22003); anything but
// white space left after the number, kErrAssignment (22005).
SQLRETURN CharToDecimal(const char *text, SQLLEN len, double *value, int *err);

// Decimal text to a NUMERIC structure of the given scale and precision: optional
// white space, an optional sign, digits with an optional '.', an optional exponent
// ("1e+20", "-2.5E-3"), optional white space; at least one digit.  The value is
// rounded half away from zero at the scale.  A precision outside 1 to 38 is taken
// as 38.  The structure receives the precision, the scale, sign 1 (positive, also
// for a value that rounds to 0) or 0, and the mantissa value * 10^scale as a
// little-endian 128-bit integer.
// Results:
//   SQL_SUCCESS;
//   SQL_SUCCESS_WITH_INFO, kErrFractionalTruncation (01S07): digits below the scale
//     were dropped, or the mantissa had more digits than the precision and its
//     lowest digits were rounded to zero;
//   SQL_ERROR, kErrNumericRange (22003): more integer digits than the precision,
//     or a mantissa beyond 128 bits;
//   SQL_ERROR, kErrAssignment (22005): text that is not a number.
SQLRETURN CharToNumeric(const char *text, SQLLEN len, SQL_NUMERIC_STRUCT *out, int scale,
                        int precision, int *err);

// The same with UTF-16 text, its length in 16-bit units (SQL_NTS allowed): the text
// is converted to UTF-8 and parsed whole.  Throws std::bad_alloc.
SQLRETURN WCharToNumber(const SQLWCHAR *text, SQLLEN len, int32_t min, int32_t max,
                        int32_t *value, int *err);
SQLRETURN WCharToNumber64(const SQLWCHAR *text, SQLLEN len, int64_t min, int64_t max,
                          int64_t *value, int *err);
SQLRETURN WCharToNumberU64(const SQLWCHAR *text, SQLLEN len, uint64_t max, uint64_t *value,
                           int *err);
SQLRETURN WCharToDecimal(const SQLWCHAR *text, SQLLEN len, double *value, int *err);
SQLRETURN WCharToNumeric(const SQLWCHAR *text, SQLLEN len, SQL_NUMERIC_STRUCT *out, int scale,
                         int precision, int *err);

// A double to a NUMERIC structure: the value's shortest decimal form that reads
// back as the same double ("0.29", "1e+20") goes through the rules of
// CharToNumeric, rounding at the scale, except that the precision is only stored
// (callers pass the source type's default); the mantissa must stay below 10^38.
// Errors: an infinite or NaN value, or a scaled value of 10^38 or more,
// kErrNumericRange (22003) with nothing stored.  Digits dropped below the scale
// give 01S07 and SQL_SUCCESS_WITH_INFO.
SQLRETURN DoubleToNumeric(double x, SQL_NUMERIC_STRUCT *out, int scale, int precision, int *err);
// The same for a single-precision value, from its own shortest form (0.1f is 0.1).
SQLRETURN FloatToNumeric(float x, SQL_NUMERIC_STRUCT *out, int scale, int precision, int *err);

// The exact decimal text of a NUMERIC structure ("-123.45", "0.001", "1200" for
// mantissa 12 at scale -2); sign byte 0 is negative, any other positive.
std::string NumericToText(const SQL_NUMERIC_STRUCT *num);

// The structure's value as the double nearest to it.  Writes the 8 bytes to dest
// when dest is not null and length is at least 8; returns the value.
double NumericToDouble(void *dest, const SQL_NUMERIC_STRUCT *num, SQLLEN length);

// Prints x as printf's "%.*g" does in the C locale, with `digits` significant
// digits, into buf of size bytes with a NUL.  Returns the length, or -1 (buf
// holding the empty text) when it does not fit.  32 bytes always suffice.
int FormatDouble(char *buf, size_t size, double x, int digits);
