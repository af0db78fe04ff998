// Stored character, wide-character and binary values to C types (see conv_to_c.h).
#include "odbc/convert/conv_to_c.h"

#include <sqlucode.h>

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "odbc/convert/conv_datetime.h"
#include "odbc/convert/conv_helpers.h"
#include "odbc/convert/conv_numeric_text.h"
#include "odbc/statement/stmt_records.h"
#include "platform/trace.h"
#include "util/codepage.h"
#include "util/error_code.h"
#include "util/text_conv.h"

namespace {

bool IsDateTimeType(int16_t c_type) {
    switch (c_type) {
        case SQL_C_DATE: case SQL_C_TIME: case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_DATE: case SQL_C_TYPE_TIME: case SQL_C_TYPE_TIMESTAMP:
            return true;
        default:
            return false;
    }
}

// A parser's "not a number" is the cast error an application expects from a fetch.
SQLRETURN ParseFailed(SQLRETURN rc, int *err) {
    if (*err == kErrAssignment) *err = kErrCastValue;
    return rc;
}

// Integer text into a target of the given size and range.
template <typename T>
SQLRETURN TextToInt(const char *text, SQLLEN len, int32_t min, int32_t max, void *dest,
                    SQLLEN *len_out, int *err) {
    int32_t v = 0;
    const SQLRETURN rc = CharToNumber(text, len, min, max, &v, err);
    if (rc != SQL_SUCCESS) return ParseFailed(rc, err);
    return StoreFixedResult(static_cast<T>(v), dest, len_out, err);
}

// Digits of the value before any exponent: the precision a NUMERIC target takes when
// the binding gives none.
int DigitCount(const char *text, SQLLEN len) {
    const char *end = text + len;
    const char *e = static_cast<const char *>(std::memchr(text, 'e', static_cast<size_t>(len)));
    if (e == nullptr) e = static_cast<const char *>(std::memchr(text, 'E', static_cast<size_t>(len)));
    if (e != nullptr) end = e;
    int digits = 0;
    for (const char *p = text; p < end; ++p)
        if (*p >= '0' && *p <= '9') ++digits;
    return digits;
}

// Narrow text (UTF-8 or the code page, ASCII-compatible) to a numeric or GUID target.
SQLRETURN TextToNumber(const char *text, SQLLEN len, int16_t c_type, void *dest,
                       SQLLEN *len_out, int *err, int scale, int precision, bool wide_source) {
    switch (c_type) {
        case SQL_C_BIT: return TextToInt<uint8_t>(text, len, 0, 1, dest, len_out, err);
        case SQL_C_TINYINT: case SQL_C_STINYINT:
            return TextToInt<int8_t>(text, len, -128, 127, dest, len_out, err);
        case SQL_C_UTINYINT: return TextToInt<uint8_t>(text, len, 0, 255, dest, len_out, err);
        case SQL_C_SHORT: case SQL_C_SSHORT:
            return TextToInt<int16_t>(text, len, -32768, 32767, dest, len_out, err);
        case SQL_C_USHORT: return TextToInt<uint16_t>(text, len, 0, 65535, dest, len_out, err);
        case SQL_C_LONG: case SQL_C_SLONG:
            return TextToInt<int32_t>(text, len, std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max(), dest, len_out, err);
        case SQL_C_ULONG: {
            int64_t v = 0;
            const SQLRETURN rc = CharToNumber64(text, len, 0, 4294967295LL, &v, err);
            if (rc != SQL_SUCCESS) return ParseFailed(rc, err);
            return StoreFixedResult(static_cast<uint32_t>(v), dest, len_out, err);
        }
        case SQL_C_SBIGINT: {
            int64_t v = 0;
            const SQLRETURN rc = CharToNumber64(text, len, std::numeric_limits<int64_t>::min(),
                                                std::numeric_limits<int64_t>::max(), &v, err);
            if (rc != SQL_SUCCESS) return ParseFailed(rc, err);
            return StoreFixedResult(v, dest, len_out, err);
        }
        case SQL_C_UBIGINT: {
            uint64_t v = 0;
            const SQLRETURN rc =
                CharToNumberU64(text, len, std::numeric_limits<uint64_t>::max(), &v, err);
            if (rc != SQL_SUCCESS) return ParseFailed(rc, err);
            return StoreFixedResult(v, dest, len_out, err);
        }
        case SQL_C_FLOAT: case SQL_C_DOUBLE: {
            double v = 0;
            const SQLRETURN rc = CharToDecimal(text, len, &v, err);
            if (rc != SQL_SUCCESS) return ParseFailed(rc, err);
            if (c_type == SQL_C_DOUBLE) return StoreFixedResult(v, dest, len_out, err);
            if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
                return RefuseResult(kErrNumericRange, err);
            return StoreFixedResult(static_cast<float>(v), dest, len_out, err);
        }
        case SQL_C_NUMERIC: {
            if (precision == 0) precision = DigitCount(text, len);
            SQL_NUMERIC_STRUCT num{};
            const SQLRETURN rc = CharToNumeric(text, len, &num, scale, precision, err);
            if (rc == SQL_ERROR) return ParseFailed(rc, err);
            std::memcpy(dest, &num, sizeof num);
            if (len_out != nullptr) *len_out = sizeof num;
            return rc;
        }
        case SQL_C_GUID: {
            if (wide_source) return RefuseResult(kErrRestrictedType, err);
            SQLGUID guid{};
            const SQLRETURN rc = CharToGuid(text, len, &guid, err);
            if (rc != SQL_SUCCESS) return rc;
            return StoreFixedResult(guid, dest, len_out, err);
        }
        default:
            if (IsDateTimeType(c_type)) return RefuseResult(kErrNotCapable, err);
            return RefuseResult(kErrRestrictedType, err);
    }
}

// Bytes of UTF-8 text (the code page's, when that is UTF-8) that fit `room` bytes
// without cutting a character: the end of the last whole sequence.  A room too small
// for the first character gives 0.
SQLLEN WholeCharsPrefix(const char *text, SQLLEN len, SQLLEN room) {
    if (room >= len) return len;
    if (room <= 0 || !CodePageIsUtf8()) return room < 0 ? 0 : room;
    SQLLEN k = room;
    while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    return k;
}

// Bytes of UTF-16 text that fit `room` bytes without cutting a surrogate pair.
SQLLEN WholeUnitsPrefix(const void *text, SQLLEN len, SQLLEN room) {
    if (room >= len) return len;
    SQLLEN k = room < 0 ? 0 : room & ~SQLLEN{1};
    if (k >= 2) {
        SQLWCHAR last;
        std::memcpy(&last, static_cast<const char *>(text) + k - 2, sizeof last);
        if (last >= 0xD800 && last <= 0xDBFF) k -= 2;
    }
    return k;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

SQLRETURN ConvertCHAR(const char *text, SQLLEN len, SQLLEN total, int16_t c_type, void *dest,
                      SQLLEN buffer_length, SQLLEN *len_out, int *err, int scale, int precision,
                      SQLLEN *used) {
    if (TraceOn())
        TraceLog("ConvertCHAR: retBufferLength(%" PRId64 ") to %s",
                 static_cast<int64_t>(buffer_length), CTypeName(c_type));
    if (used != nullptr) *used = 0;
    switch (c_type) {
        case SQL_C_CHAR: {
            const SQLLEN piece = WholeCharsPrefix(text, len, buffer_length - 1);
            const SQLLEN whole = total != 0 ? total : len;
            return CopyStrAA(text, piece, piece, whole, true, true, dest, buffer_length,
                             len_out, err, used);
        }
        case SQL_C_WCHAR:
            return CopyStrAW(text, len, len, total == len ? 0 : total, true, true, dest,
                             buffer_length, len_out, err, used);
        case SQL_C_BINARY:
            return CopyStrAA(text, len, len, total, false, true, dest, buffer_length, len_out,
                             err, used);
        default:
            return TextToNumber(text, len, c_type, dest, len_out, err, scale, precision, false);
    }
}

SQLRETURN ConvertWCHAR(const void *text, SQLLEN len, SQLLEN total, int16_t c_type, void *dest,
                       SQLLEN buffer_length, SQLLEN *len_out, int *err, int scale, int precision,
                       SQLLEN *used) {
    if (TraceOn())
        TraceLog("ConvertWCHAR: retBufferLength(%" PRId64 ") to %s",
                 static_cast<int64_t>(buffer_length), CTypeName(c_type));
    if (used != nullptr) *used = 0;
    const auto *units = static_cast<const SQLWCHAR *>(text);
    switch (c_type) {
        case SQL_C_CHAR: {
            SQLLEN usedUnits = 0;
            const SQLLEN totalUnits =
                total == len ? 0 : (total == SQL_NO_TOTAL ? SQL_NO_TOTAL : total / 2);
            const SQLRETURN rc = CopyStrWA(units, len / 2, len / 2, totalUnits, true, true, dest,
                                           buffer_length, len_out, err, &usedUnits);
            if (used != nullptr) *used = usedUnits * 2;
            return rc;
        }
        case SQL_C_WCHAR: {
            const SQLLEN piece = WholeUnitsPrefix(text, len, buffer_length - 2);
            const SQLLEN whole = total != 0 ? total : len;
            return CopyStrWW(text, piece, piece, whole, true, true, dest, buffer_length, len_out,
                             err, used);
        }
        case SQL_C_BINARY:
            return CopyStrAA(static_cast<const char *>(text), len, len, total, false, true, dest,
                             buffer_length, len_out, err, used);
        default: {
            if (c_type == SQL_C_GUID) return RefuseResult(kErrRestrictedType, err);
            std::unique_ptr<char, decltype(&std::free)> utf8(
                utf16_to_utf8_dupn(units, len / 2), &std::free);
            if (utf8 == nullptr) throw std::bad_alloc();
            return TextToNumber(utf8.get(), static_cast<SQLLEN>(std::strlen(utf8.get())), c_type,
                                dest, len_out, err, scale, precision, true);
        }
    }
}

SQLRETURN ConvertBINARY(const void *bytes, SQLLEN len, SQLLEN total, int16_t c_type, void *dest,
                        SQLLEN buffer_length, SQLLEN *len_out, int *err, SQLLEN *used) {
    if (TraceOn())
        TraceLog("ConvertBINARY: retBufferLength(%" PRId64 ") to %s",
                 static_cast<int64_t>(buffer_length), CTypeName(c_type));
    if (used != nullptr) *used = 0;
    if (c_type == SQL_C_BINARY)
        return CopyStrAA(static_cast<const char *>(bytes), len, len, total, false, true, dest,
                         buffer_length, len_out, err, used);
    if (c_type != SQL_C_CHAR && c_type != SQL_C_WCHAR) return RefuseResult(kErrRestrictedType, err);

    // Two digits a byte, each one byte (CHAR) or one UTF-16 unit (WCHAR), then a
    // terminator of the same width.  Sizes in 64 bits: a huge value never wraps.
    const int64_t unit = c_type == SQL_C_CHAR ? 1 : 2;
    const int64_t perByte = 2 * unit;
    int64_t n = len;
    if (dest == nullptr || buffer_length < unit) {
        n = -1;  // not even room for the terminator
    } else if (buffer_length < perByte * len + unit) {
        n = (buffer_length - unit) / perByte;
    }
    if (len_out != nullptr)
        *len_out = total == SQL_NO_TOTAL ? SQL_NO_TOTAL : static_cast<SQLLEN>(perByte * total);
    if (n < len || (total != SQL_NO_TOTAL && total > len)) *err = kErrTruncated;
    if (n >= 0) {
        const auto *in = static_cast<const unsigned char *>(bytes);
        auto *out = static_cast<unsigned char *>(dest);
        for (int64_t i = 0; i < n; ++i) {
            const char hi = kHexDigits[in[i] >> 4], lo = kHexDigits[in[i] & 0x0F];
            if (unit == 1) {
                out[2 * i] = static_cast<unsigned char>(hi);
                out[2 * i + 1] = static_cast<unsigned char>(lo);
            } else {
                const SQLWCHAR pair[2] = {static_cast<SQLWCHAR>(hi), static_cast<SQLWCHAR>(lo)};
                std::memcpy(out + 4 * i, pair, sizeof pair);
            }
        }
        std::memset(out + perByte * n, 0, static_cast<size_t>(unit));
        if (used != nullptr) *used = static_cast<SQLLEN>(n);
    }
    return *err == kErrTruncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

void ClearBoundValue(const Binding *binding, int16_t c_type) {
    if (binding->data == nullptr) return;
    int64_t size = CTypeSize(c_type);
    if (c_type == SQL_C_GUID || size == 0) size = binding->bufferLength;
    if (size > 0) std::memset(binding->data, 0, static_cast<size_t>(size));
}
