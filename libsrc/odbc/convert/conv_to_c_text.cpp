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
#include "odbc/handles/stmt_records.h"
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

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A parser's "not a number" is the cast error an application expects from a fetch.
SQLRETURN ParseFailed(SQLRETURN rc, int *err) {
    if (*err == kErrAssignment) *err = kErrCastValue;
    return rc;
}

// An integer parsed from text into its target: written whole; a fraction the parse
// dropped stays reported as 01S07.
template <typename T>
SQLRETURN StoreParsed(SQLRETURN parsed, T value, void *dest, SQLLEN *len_out, int *err) {
    if (parsed == SQL_ERROR) return ParseFailed(parsed, err);
    const int code = *err;
    StoreFixedResult(value, dest, len_out, err);
    *err = code;
    return parsed;
}

// True for text whose sign is minus and which holds a digit other than 0 before any
// exponent ("-0.5"; not "-0" or "-0.0").
bool IsNegativeNonZero(const char *text, SQLLEN len) {
    const char *p = text;
    const char *end = text + len;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p == end || *p != '-') return false;
    for (++p; p < end && *p != 'e' && *p != 'E'; ++p)
        if (*p >= '1' && *p <= '9') return true;
    return false;
}

// Integer text into a target of the given size and range.
template <typename T>
SQLRETURN TextToInt(const char *text, SQLLEN len, int32_t min, int32_t max, void *dest,
                    SQLLEN *len_out, int *err) {
    int32_t v = 0;
    const SQLRETURN rc = CharToNumber(text, len, min, max, &v, err);
    return StoreParsed(rc, static_cast<T>(v), dest, len_out, err);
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
        case SQL_C_BIT:
            // A bit takes 0 up to (not including) 2: any value below 0, even one whose
            // whole part is 0, is out of range.
            if (IsNegativeNonZero(text, len)) return RefuseResult(kErrNumericRange, err);
            return TextToInt<uint8_t>(text, len, 0, 1, dest, len_out, err);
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
            return StoreParsed(rc, static_cast<uint32_t>(v), dest, len_out, err);
        }
        case SQL_C_SBIGINT: {
            int64_t v = 0;
            const SQLRETURN rc = CharToNumber64(text, len, std::numeric_limits<int64_t>::min(),
                                                std::numeric_limits<int64_t>::max(), &v, err);
            return StoreParsed(rc, v, dest, len_out, err);
        }
        case SQL_C_UBIGINT: {
            uint64_t v = 0;
            const SQLRETURN rc =
                CharToNumberU64(text, len, std::numeric_limits<uint64_t>::max(), &v, err);
            return StoreParsed(rc, v, dest, len_out, err);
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
// without cutting a character: the end of the last whole sequence.  When not even the
// first character fits, the bytes that fit: a piece always moves forward, and the
// next one starts inside the character.
SQLLEN WholeCharsPrefix(const char *text, SQLLEN len, SQLLEN room) {
    if (room >= len) return len;
    if (room <= 0 || !CodePageIsUtf8()) return room < 0 ? 0 : room;
    SQLLEN k = room;
    while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    return k > 0 ? k : room;
}

// Bytes of UTF-16 text that fit `room` bytes without cutting a surrogate pair; when
// the first pair does not fit whole, its first unit (if that fits).
SQLLEN WholeUnitsPrefix(const void *text, SQLLEN len, SQLLEN room) {
    if (room >= len) return len;
    SQLLEN k = room < 0 ? 0 : room & ~SQLLEN{1};
    if (k >= 2) {
        SQLWCHAR last;
        std::memcpy(&last, static_cast<const char *>(text) + k - 2, sizeof last);
        if (last >= 0xD800 && last <= 0xDBFF && k > 2) k -= 2;
    }
    return k;
}

// ---------------------------------------------------------------------------
// Pieces that split one character
//
// A converting copy (text through the code page, bytes as hexadecimal digits)
// delivers whole characters of its output.  When a buffer cannot hold even the
// first of them, the piece hands over the bytes of that character's form that fit
// and reports them in *split; the next piece hands over the rest of the form before
// it goes on.  So every piece moves forward and the pieces join to the whole value.

// The target form of the first character of a source: its bytes, and the source
// bytes it stands for.
struct Form {
    unsigned char bytes[16];
    SQLLEN size = 0;
    SQLLEN source = 0;
};

// UTF-16 source to the code page: one unit, or a surrogate pair.
Form FirstOfWide(const SQLWCHAR *units, SQLLEN n) {
    Form f;
    const SQLLEN count =
        n >= 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 && units[1] <= 0xDFFF
            ? 2 : 1;
    SQLLEN consumed = 0;
    f.size = wide_to_ansi_n(units, count, reinterpret_cast<char *>(f.bytes), sizeof f.bytes,
                            &consumed);
    f.source = consumed * 2;
    return f;
}

// Code-page source to UTF-16: the units of its first character.
Form FirstOfNarrow(const char *text, SQLLEN n) {
    Form f;
    SQLWCHAR w[2];
    SQLLEN consumed = 0;
    SQLLEN k = ansi_to_wide_n(text, n, w, 1, &consumed);
    if (k == 0) k = ansi_to_wide_n(text, n, w, 2, &consumed);
    std::memcpy(f.bytes, w, static_cast<size_t>(k) * sizeof(SQLWCHAR));
    f.size = k * 2;
    f.source = consumed;
    return f;
}

// A byte as two hexadecimal digits, each `unit` bytes wide.
Form FirstOfBytes(const unsigned char *bytes, SQLLEN unit) {
    Form f;
    const char digits[2] = {kHexDigits[bytes[0] >> 4], kHexDigits[bytes[0] & 0x0F]};
    for (int i = 0; i < 2; ++i) {
        const SQLWCHAR u = static_cast<unsigned char>(digits[i]);
        if (unit == 1) f.bytes[i] = static_cast<unsigned char>(digits[i]);
        else std::memcpy(f.bytes + 2 * i, &u, sizeof u);
    }
    f.size = 2 * unit;
    f.source = 1;
    return f;
}

// Room for whole `unit`-byte units before a terminator of one unit.
SQLLEN RoomBeforeTerminator(void *dest, SQLLEN buffer_length, SQLLEN unit) {
    if (dest == nullptr || buffer_length < 2 * unit) return 0;
    return (buffer_length - unit) / unit * unit;
}

// A piece that starts a character whose form does not fit whole: as many of its bytes
// as fit, then a terminator.  Nothing when not even one unit fits.
SQLRETURN SplitFirst(const Form &f, SQLLEN unit, void *dest, SQLLEN buffer_length, SQLLEN *used,
                     SQLLEN *split, int *err) {
    const SQLLEN room = RoomBeforeTerminator(dest, buffer_length, unit);
    if (room > 0 && room < f.size) {
        auto *out = static_cast<unsigned char *>(dest);
        std::memcpy(out, f.bytes, static_cast<size_t>(room));
        std::memset(out + room, 0, static_cast<size_t>(unit));
        *split = room;
        if (used != nullptr) *used = 0;
    }
    *err = kErrTruncated;
    return SQL_SUCCESS_WITH_INFO;
}

// A piece that starts `done` bytes into a character's form: the rest of the form, as
// much as fits, then `rest(dest, length, &used)` fills what room is left with what
// follows the character.  *used receives the source bytes behind the piece.
template <typename Rest>
SQLRETURN ResumeSplit(const Form &f, SQLLEN done, SQLLEN unit, void *dest, SQLLEN buffer_length,
                      SQLLEN reported, SQLLEN *len_out, SQLLEN *used, SQLLEN *split, int *err,
                      Rest rest) {
    if (len_out != nullptr) *len_out = reported;
    const SQLLEN room = RoomBeforeTerminator(dest, buffer_length, unit);
    const SQLLEN give = room < f.size - done ? room : f.size - done;
    auto *out = static_cast<unsigned char *>(dest);
    if (give <= 0 || done + give < f.size) {
        if (give > 0) {
            std::memcpy(out, f.bytes + done, static_cast<size_t>(give));
            std::memset(out + give, 0, static_cast<size_t>(unit));
        }
        *split = done + (give > 0 ? give : 0);
        if (used != nullptr) *used = 0;
        *err = kErrTruncated;
        return SQL_SUCCESS_WITH_INFO;
    }
    std::memcpy(out, f.bytes + done, static_cast<size_t>(give));
    SQLLEN rest_used = 0;
    const SQLRETURN rc = rest(out + give, buffer_length - give, &rest_used);
    if (used != nullptr) *used = f.source + rest_used;
    return rc;
}

}  // namespace

namespace {

// Bytes as hexadecimal text: two digits a byte, each one byte (`unit` 1, CHAR) or one
// UTF-16 unit (2, WCHAR), then a terminator of the same width; only whole bytes go
// into a short buffer.  Sizes in 64 bits: a huge value never wraps.
SQLRETURN HexPiece(const unsigned char *in, SQLLEN len, SQLLEN total, int64_t unit, void *dest,
                   SQLLEN buffer_length, SQLLEN *len_out, int *err, SQLLEN *used) {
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

// The split position a piece starts from, cleared for the piece to report its own.
SQLLEN TakeSplit(SQLLEN *split) {
    if (split == nullptr) return 0;
    const SQLLEN done = *split;
    *split = 0;
    return done;
}

}  // namespace

SQLRETURN ConvertCHAR(const char *text, SQLLEN len, SQLLEN total, int16_t c_type, void *dest,
                      SQLLEN buffer_length, SQLLEN *len_out, int *err, int scale, int precision,
                      SQLLEN *used, SQLLEN *split) {
    if (TraceOn())
        TraceLog("ConvertCHAR: retBufferLength(%" PRId64 ") to %s",
                 static_cast<int64_t>(buffer_length), CTypeName(c_type));
    if (used != nullptr) *used = 0;
    const SQLLEN done = TakeSplit(split);
    switch (c_type) {
        case SQL_C_CHAR: {
            const SQLLEN piece = WholeCharsPrefix(text, len, buffer_length - 1);
            const SQLLEN whole = total != 0 ? total : len;
            return CopyStrAA(text, piece, piece, whole, true, true, dest, buffer_length,
                             len_out, err, used);
        }
        case SQL_C_WCHAR: {
            const SQLLEN whole = total == len ? 0 : total;
            if (done > 0 && len > 0) {
                const SQLLEN reported =
                    whole != 0 ? SQL_NO_TOTAL : ansi_wide_length(text, len) * 2 - done;
                const Form f = FirstOfNarrow(text, len);
                return ResumeSplit(f, done, 2, dest, buffer_length, reported, len_out, used, split,
                                   err, [&](void *at, SQLLEN room, SQLLEN *restUsed) {
                                       const SQLLEN n = len - f.source;
                                       return CopyStrAW(text + f.source, n, n, 0, true, true, at,
                                                        room, nullptr, err, restUsed);
                                   });
            }
            SQLLEN consumed = 0;
            const SQLRETURN rc = CopyStrAW(text, len, len, whole, true, true, dest, buffer_length,
                                           len_out, err, &consumed);
            if (used != nullptr) *used = consumed;
            if (rc == SQL_SUCCESS_WITH_INFO && consumed == 0 && len > 0 && split != nullptr)
                return SplitFirst(FirstOfNarrow(text, len), 2, dest, buffer_length, used, split,
                                  err);
            return rc;
        }
        case SQL_C_BINARY:
            return CopyStrAA(text, len, len, total, false, true, dest, buffer_length, len_out,
                             err, used);
        default:
            return TextToNumber(text, len, c_type, dest, len_out, err, scale, precision, false);
    }
}

SQLRETURN ConvertWCHAR(const void *text, SQLLEN len, SQLLEN total, int16_t c_type, void *dest,
                       SQLLEN buffer_length, SQLLEN *len_out, int *err, int scale, int precision,
                       SQLLEN *used, SQLLEN *split) {
    if (TraceOn())
        TraceLog("ConvertWCHAR: retBufferLength(%" PRId64 ") to %s",
                 static_cast<int64_t>(buffer_length), CTypeName(c_type));
    if (used != nullptr) *used = 0;
    const SQLLEN done = TakeSplit(split);
    const auto *units = static_cast<const SQLWCHAR *>(text);
    switch (c_type) {
        case SQL_C_CHAR: {
            const SQLLEN count = len / 2;
            const SQLLEN totalUnits =
                total == len ? 0 : (total == SQL_NO_TOTAL ? SQL_NO_TOTAL : total / 2);
            if (done > 0 && count > 0) {
                const SQLLEN reported =
                    totalUnits != 0 ? SQL_NO_TOTAL : wide_ansi_length(units, count) - done;
                const Form f = FirstOfWide(units, count);
                return ResumeSplit(f, done, 1, dest, buffer_length, reported, len_out, used, split,
                                   err, [&](void *at, SQLLEN room, SQLLEN *restUsed) {
                                       const SQLLEN n = count - f.source / 2;
                                       SQLLEN restUnits = 0;
                                       const SQLRETURN rc =
                                           CopyStrWA(units + f.source / 2, n, n, 0, true, true,
                                                     at, room, nullptr, err, &restUnits);
                                       *restUsed = restUnits * 2;
                                       return rc;
                                   });
            }
            SQLLEN usedUnits = 0;
            const SQLRETURN rc = CopyStrWA(units, count, count, totalUnits, true, true, dest,
                                           buffer_length, len_out, err, &usedUnits);
            if (used != nullptr) *used = usedUnits * 2;
            if (rc == SQL_SUCCESS_WITH_INFO && usedUnits == 0 && count > 0 && split != nullptr)
                return SplitFirst(FirstOfWide(units, count), 1, dest, buffer_length, used, split,
                                  err);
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
                        SQLLEN buffer_length, SQLLEN *len_out, int *err, SQLLEN *used,
                        SQLLEN *split) {
    if (TraceOn())
        TraceLog("ConvertBINARY: retBufferLength(%" PRId64 ") to %s",
                 static_cast<int64_t>(buffer_length), CTypeName(c_type));
    if (used != nullptr) *used = 0;
    const SQLLEN done = TakeSplit(split);
    if (c_type == SQL_C_BINARY)
        return CopyStrAA(static_cast<const char *>(bytes), len, len, total, false, true, dest,
                         buffer_length, len_out, err, used);
    if (c_type != SQL_C_CHAR && c_type != SQL_C_WCHAR) return RefuseResult(kErrRestrictedType, err);
    const int64_t unit = c_type == SQL_C_CHAR ? 1 : 2;
    const auto *in = static_cast<const unsigned char *>(bytes);
    if (done > 0 && len > 0) {
        const SQLLEN reported =
            total == SQL_NO_TOTAL ? SQL_NO_TOTAL : static_cast<SQLLEN>(2 * unit * total) - done;
        return ResumeSplit(FirstOfBytes(in, unit), done, unit, dest, buffer_length, reported,
                           len_out, used, split, err,
                           [&](void *at, SQLLEN room, SQLLEN *restUsed) {
                               return HexPiece(in + 1, len - 1, total == SQL_NO_TOTAL ? total : total - 1,
                                               unit, at, room, nullptr, err, restUsed);
                           });
    }
    SQLLEN consumed = 0;
    const SQLRETURN rc =
        HexPiece(in, len, total, unit, dest, buffer_length, len_out, err, &consumed);
    if (used != nullptr) *used = consumed;
    if (rc == SQL_SUCCESS_WITH_INFO && consumed == 0 && len > 0 && split != nullptr)
        return SplitFirst(FirstOfBytes(in, unit), unit, dest, buffer_length, used, split, err);
    return rc;
}

void ClearBoundValue(const Binding *binding, int16_t c_type) {
    if (binding->data == nullptr) return;
    int64_t size = CTypeSize(c_type);
    if (c_type == SQL_C_GUID || size == 0) size = binding->bufferLength;
    if (size > 0) std::memset(binding->data, 0, static_cast<size_t>(size));
}
