// Integer and floating-point sources to C types.  One body serves each family:
// the integer converters pass the true value with the stored bytes, the floating-
// point converters the value widened to double with its stored bytes.
#include "odbc/conv_numeric.h"

#include <cfloat>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "odbc/conv_helpers.h"
#include "odbc/conv_numeric_text.h"
#include "odbc/error_table.h"
#include "odbc/trace.h"

namespace {

// A fixed-size result: written whole whatever the buffer length.
template <typename T>
SQLRETURN Store(T v, void *dest, SQLLEN *len_out, int *err)
{
    // The destination must hold sizeof v bytes because buffer_length is not consulted, so a 4-byte
    // result writes 4 bytes even into a smaller buffer.
    std::memcpy(dest, &v, sizeof v);
    if (len_out != nullptr)
        *len_out = sizeof v;
    *err = kErrNone;
    return SQL_SUCCESS;
}

// Sets the error code and returns SQL_ERROR without touching dest or len_out.
SQLRETURN Refuse(int code, int *err)
{
    *err = code;
    return SQL_ERROR;
}

// Printed number into a text target, terminated, cut with 01004 when short.
SQLRETURN StoreText(const char *text, size_t n, int16_t c_type, void *dest,
                    SQLLEN buffer_length, SQLLEN *len_out, int *err)
{
    const auto len = static_cast<SQLLEN>(n);
    if (c_type == SQL_C_WCHAR)
        return CopyStrAW(text, len, len, 0, true, true, dest, buffer_length, len_out, err);
    return CopyStrAA(text, len, len, 0, true, true, dest, buffer_length, len_out, err);
}

// Stored bytes into a binary target: not terminated, a short buffer is 22003.
SQLRETURN StoreBinary(const void *raw, size_t n, void *dest, SQLLEN buffer_length,
                      SQLLEN *len_out, int *err)
{
    const auto len = static_cast<SQLLEN>(n);
    return CopyStrAA(static_cast<const char *>(raw), len, len, 0, false, false, dest,
                     buffer_length, len_out, err);
}

SQLRETURN StoreNumeric(const SQL_NUMERIC_STRUCT &num, SQLRETURN rc, void *dest,
                       SQLLEN *len_out)
{
    // On SQL_ERROR nothing is written. Otherwise the struct is copied whole and the converter's
    // result, which may be a warning, is passed on.
    if (rc == SQL_ERROR)
        return rc;
    std::memcpy(dest, &num, sizeof num);
    if (len_out != nullptr)
        *len_out = sizeof num;
    return rc;
}

// v: the source's true value; raw/size: its stored bytes; default_precision for
// SQL_C_NUMERIC.
SQLRETURN ConvertInteger(int64_t v, const void *raw, size_t size, int default_precision,
                         int16_t c_type, void *dest, SQLLEN buffer_length, SQLLEN *len_out,
                         int *err, int scale, int precision)
{
    // This is a closed-range check on the true value, whose signedness the caller already settled:
    // byte 0xFF read as signed is -1 and fails UTINYINT, while read as unsigned it is 255 and
    // passes.
    const auto in = [v](int64_t lo, int64_t hi) { return v >= lo && v <= hi; };
    switch (c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: {
        // 24 chars hold the longest int64, "-9223372036854775808" (20 chars). to_chars writes no
        // terminator, so the length comes from res.ptr.
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, v);
        return StoreText(buf, static_cast<size_t>(res.ptr - buf), c_type, dest, buffer_length,
                         len_out, err);
    }
    case SQL_C_BIT:
        // Only 0 and 1 convert; 2 or -1 is a range error rather than being mapped to true.
        return in(0, 1) ? Store(static_cast<uint8_t>(v), dest, len_out, err)
                        : Refuse(kErrNumericRange, err);
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
        return in(INT8_MIN, INT8_MAX) ? Store(static_cast<int8_t>(v), dest, len_out, err)
                                      : Refuse(kErrNumericRange, err);
    case SQL_C_UTINYINT:
        return in(0, UINT8_MAX) ? Store(static_cast<uint8_t>(v), dest, len_out, err)
                                : Refuse(kErrNumericRange, err);
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
        return in(INT16_MIN, INT16_MAX) ? Store(static_cast<int16_t>(v), dest, len_out, err)
                                        : Refuse(kErrNumericRange, err);
    case SQL_C_USHORT:
        return in(0, UINT16_MAX) ? Store(static_cast<uint16_t>(v), dest, len_out, err)
                                 : Refuse(kErrNumericRange, err);
    case SQL_C_LONG:
    case SQL_C_SLONG:
        return in(INT32_MIN, INT32_MAX) ? Store(static_cast<int32_t>(v), dest, len_out, err)
                                        : Refuse(kErrNumericRange, err);
    case SQL_C_ULONG:
        return in(0, UINT32_MAX) ? Store(static_cast<uint32_t>(v), dest, len_out, err)
                                 : Refuse(kErrNumericRange, err);
    case SQL_C_SBIGINT:
        // Every int64 fits, so there is no check.
        return Store(v, dest, len_out, err);
    case SQL_C_UBIGINT:
        // Negative values are refused rather than wrapped, so -1 never becomes
        // 18446744073709551615.
        return v >= 0 ? Store(static_cast<uint64_t>(v), dest, len_out, err)
                      : Refuse(kErrNumericRange, err);
    case SQL_C_FLOAT:
        // No range check is needed, but values beyond 2^24 for float or 2^53 for double may round:
        // 16777217 stored as float reads back as 16777216.
        return Store(static_cast<float>(v), dest, len_out, err);
    case SQL_C_DOUBLE:
        return Store(static_cast<double>(v), dest, len_out, err);
    case SQL_C_BINARY:
        // Copies the source's own stored bytes in native order, so the byte count is the source's
        // size (a 1-byte source gives 1 byte) whatever the signedness.
        return StoreBinary(raw, size, dest, buffer_length, len_out, err);
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT num;
        // A precision of 0 means the caller's per-size default. The value passes through double,
        // which is exact for magnitudes up to 2^53.
        const SQLRETURN rc = DoubleToNumeric(static_cast<double>(v), &num, scale,
                                             precision != 0 ? precision : default_precision, err);
        return StoreNumeric(num, rc, dest, len_out);
    }
    default:
        // Any C type not listed above is refused as a restricted type.
        return Refuse(kErrRestrictedType, err);
    }
}

// x within [lo, hi]; NaN never is.
bool InRange(double x, double lo, double hi)
{
    return x >= lo && x <= hi;
}

SQLRETURN ConvertReal(double x, bool single, const void *raw, int16_t c_type, void *dest,
                      SQLLEN buffer_length, SQLLEN *len_out, int *err, int scale, int precision)
{
    // 2^63 and 2^64 as doubles: the first values beyond the 64-bit targets.
    constexpr double kTwo63 = 9223372036854775808.0;
    constexpr double kTwo64 = 18446744073709551616.0;
    switch (c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: {
        char buf[40];
        // 8 significant digits round-trip a float and 17 a double. A negative FormatDouble result
        // is treated as empty text.
        const int n = FormatDouble(buf, sizeof buf, x, single ? 8 : 17);
        return StoreText(buf, static_cast<size_t>(n < 0 ? 0 : n), c_type, dest, buffer_length,
                         len_out, err);
    }
    case SQL_C_BIT:
        // Only exact 0.0 and 1.0 convert, so 0.5 is a range error.
        return (x == 0.0 || x == 1.0) ? Store(static_cast<uint8_t>(x), dest, len_out, err)
                                      : Refuse(kErrNumericRange, err);
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
        // The range tests the unrounded value, so 127.4 is refused, while 3.7 passes and the cast
        // truncates it to 3 without a warning; the same holds for each integer target below.
        return InRange(x, -128, 127) ? Store(static_cast<int8_t>(x), dest, len_out, err)
                                     : Refuse(kErrNumericRange, err);
    case SQL_C_UTINYINT:
        return InRange(x, 0, 255) ? Store(static_cast<uint8_t>(x), dest, len_out, err)
                                  : Refuse(kErrNumericRange, err);
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
        return InRange(x, -32768, 32767) ? Store(static_cast<int16_t>(x), dest, len_out, err)
                                         : Refuse(kErrNumericRange, err);
    case SQL_C_USHORT:
        return InRange(x, 0, 65535) ? Store(static_cast<uint16_t>(x), dest, len_out, err)
                                    : Refuse(kErrNumericRange, err);
    case SQL_C_LONG:
    case SQL_C_SLONG:
        return InRange(x, -2147483648.0, 2147483647.0)
                   ? Store(static_cast<int32_t>(x), dest, len_out, err)
                   : Refuse(kErrNumericRange, err);
    case SQL_C_ULONG:
        return InRange(x, 0, 4294967295.0) ? Store(static_cast<uint32_t>(x), dest, len_out, err)
                                           : Refuse(kErrNumericRange, err);
    case SQL_C_SBIGINT:
        // The range is half-open because 2^63-1 has no double: written as a closed bound it would
        // round up to 2^63 and admit a value the int64 cast cannot hold. -2^63 itself is exact and
        // allowed.
        return (x >= -kTwo63 && x < kTwo63) ? Store(static_cast<int64_t>(x), dest, len_out, err)
                                            : Refuse(kErrNumericRange, err);
    case SQL_C_UBIGINT:
        // Uses the same half-open reasoning with 2^64, and any value below zero is refused.
        return (x >= 0 && x < kTwo64) ? Store(static_cast<uint64_t>(x), dest, len_out, err)
                                      : Refuse(kErrNumericRange, err);
    case SQL_C_FLOAT:
        // Only finite values beyond FLT_MAX are refused, so 1e39 fails while infinities and NaN
        // pass to the cast and keep their kind.
        if (std::isfinite(x) && std::fabs(x) > FLT_MAX)
            return Refuse(kErrNumericRange, err);
        return Store(static_cast<float>(x), dest, len_out, err);
    case SQL_C_DOUBLE:
        return Store(x, dest, len_out, err);
    case SQL_C_BINARY:
        // The width comes from single, so a float source gives 4 bytes even though it arrives
        // widened to double.
        return StoreBinary(raw, single ? sizeof(float) : sizeof(double), dest, buffer_length,
                           len_out, err);
    case SQL_C_NUMERIC: {
        // A precision of 0 selects 7 digits for a float source and 15 for a double.
        SQL_NUMERIC_STRUCT num;
        // A single-precision x was widened from a float: narrowing it back is exact.
        const SQLRETURN rc =
            single ? FloatToNumeric(static_cast<float>(x), &num, scale,
                                    precision != 0 ? precision : 7, err)
                   : DoubleToNumeric(x, &num, scale, precision != 0 ? precision : 15, err);
        return StoreNumeric(num, rc, dest, len_out);
    }
    default:
        return Refuse(kErrRestrictedType, err);
    }
}

}  // namespace

SQLRETURN ConvertBYTE(uint8_t value, bool is_signed, int16_t c_type, void *dest,
                      SQLLEN buffer_length, SQLLEN *len_out, int *err, int scale, int precision)
{
    if (TraceOn())
        TraceLog("ConvertBYTE: retBufferLength(%" PRId64 ") to %s",
                 static_cast<int64_t>(buffer_length), CTypeName(c_type));
    // The byte is reinterpreted per is_signed and widened, so 0x80 gives -128 signed and 128
    // unsigned. &value supplies the parameter's own byte for BINARY, and 2 is the default numeric
    // precision.
    const int64_t v = is_signed ? int64_t{static_cast<int8_t>(value)} : int64_t{value};
    return ConvertInteger(v, &value, sizeof value, 2, c_type, dest, buffer_length, len_out, err,
                          scale, precision);
}

SQLRETURN ConvertSHORT(uint16_t value, bool is_signed, int16_t c_type, void *dest,
                       SQLLEN buffer_length, SQLLEN *len_out, int *err, int scale, int precision)
{
    if (TraceOn())
        TraceLog("ConvertSHORT: value(%" PRId64 ") to %s", static_cast<int64_t>(buffer_length),
                 CTypeName(c_type));
    // Uses the same widening for 16 bits with default numeric precision 4, so 0xFFFF becomes -1 or
    // 65535.
    const int64_t v = is_signed ? int64_t{static_cast<int16_t>(value)} : int64_t{value};
    return ConvertInteger(v, &value, sizeof value, 4, c_type, dest, buffer_length, len_out, err,
                          scale, precision);
}

SQLRETURN ConvertLONG(uint32_t value, bool is_signed, int16_t c_type, void *dest,
                      SQLLEN buffer_length, SQLLEN *len_out, int *err, int scale, int precision)
{
    // Uses 32-bit widening with default precision 9; unlike the smaller converters it writes no
    // trace line.
    const int64_t v = is_signed ? int64_t{static_cast<int32_t>(value)} : int64_t{value};
    return ConvertInteger(v, &value, sizeof value, 9, c_type, dest, buffer_length, len_out, err,
                          scale, precision);
}

SQLRETURN ConvertFLOAT(float value, int16_t c_type, void *dest, SQLLEN buffer_length,
                       SQLLEN *len_out, int *err, int scale, int precision)
{
    if (TraceOn()) {
        char buf[40];
        // The trace prints the float with 8 significant digits, matching its text conversion.
        FormatDouble(buf, sizeof buf, value, 8);
        TraceLog("ConvertFLOAT: value (%s) to %s", buf, CTypeName(c_type));
    }
    // Widening to double is exact, and single=true keeps float width for text digits, binary size
    // and numeric precision.
    return ConvertReal(value, true, &value, c_type, dest, buffer_length, len_out, err, scale,
                       precision);
}

SQLRETURN ConvertDOUBLE(double value, int16_t c_type, void *dest, SQLLEN buffer_length,
                        SQLLEN *len_out, int *err, int scale, int precision)
{
    if (TraceOn()) {
        char buf[40];
        FormatDouble(buf, sizeof buf, value, 17);
        TraceLog("ConvertDOUBLE: value (%s) to %s", buf, CTypeName(c_type));
    }
    // With single=false the conversion uses 17 text digits, 8 binary bytes and default numeric
    // precision 15.
    return ConvertReal(value, false, &value, c_type, dest, buffer_length, len_out, err, scale,
                       precision);
}
