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
            return StoreFloatResult(v, dest, len_out, err);
        }
        case SQL_C_NUMERIC: {
            if (precision == 0) precision = DigitCount(text, len);
            SQL_NUMERIC_STRUCT num{};
            const SQLRETURN rc = CharToNumeric(text, len, &num, scale, precision, err);
            if (rc == SQL_ERROR) return ParseFailed(rc, err);
            std::memcpy(dest, &num, sizeof num);
            if (len_out != nullptr) LengthWordSet(len_out, sizeof num);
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

// ---------------------------------------------------------------------------
// Pieces of a converting copy
//
// A converting copy (text through the code page or widened, bytes as hexadecimal
// digits) writes whole characters of its output.  A piece fills the buffer: when the
// room before the terminator ends inside the next character's form (a character of
// text, a byte's two digits), the piece hands over the bytes of that form that fit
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

// One piece of a converting copy of `len` source bytes into `unit`-byte units: the rest
// of the character a piece before cut (`done` bytes of its form delivered; `reported`
// is then the length out), whole characters as `copy(at, out, out_length, len_out,
// &consumed)` converts them from source byte `at` (terminated, cut with 01004 when
// short), then the leading bytes of the next character's form, `form(at)`, that fill
// the room left; `size(at, n)` is the bytes of the target form of n source bytes from
// `at`, asked only of a cut copy.  *used receives the source bytes of the characters
// delivered whole, *split (when given) the bytes of the form of the character cut at
// the end (0 for none).
template <typename FormAt, typename Copy, typename Size>
SQLRETURN ConvertingPiece(SQLLEN len, SQLLEN done, SQLLEN unit, void *dest,
                          SQLLEN buffer_length, SQLLEN reported, SQLLEN *len_out, SQLLEN *used,
                          SQLLEN *split, int *err, FormAt form, Copy copy, Size size) {
    auto *out = static_cast<unsigned char *>(dest);
    const SQLLEN room = RoomBeforeTerminator(dest, buffer_length, unit);
    SQLLEN at = 0, filled = 0, consumed = 0;
    SQLRETURN rc;
    if (done > 0 && len > 0) {
        if (len_out != nullptr) LengthWordSet(len_out, reported);
        const Form f = form(0);
        const SQLLEN rest = f.size - done;
        filled = rest < room ? rest : room;
        if (filled < 0) filled = 0;
        if (filled > 0) std::memcpy(out, f.bytes + done, static_cast<size_t>(filled));
        if (filled < rest) {
            // Still inside the character: nothing of the source is behind the piece.
            if (dest != nullptr && buffer_length >= unit)
                std::memset(out + filled, 0, static_cast<size_t>(unit));
            if (split != nullptr) *split = done + filled;
            *err = kErrTruncated;
            return SQL_SUCCESS_WITH_INFO;
        }
        at = f.source;
        rc = copy(at, out + filled, buffer_length - filled, nullptr, &consumed);
    } else {
        rc = copy(0, dest, buffer_length, len_out, &consumed);
    }
    if (rc == SQL_SUCCESS_WITH_INFO && *err == kErrTruncated && at + consumed < len) {
        filled += size(at, consumed);
        at += consumed;
        if (filled < room) {
            const Form f = form(at);
            const SQLLEN give = room - filled;
            if (give < f.size) {
                std::memcpy(out + filled, f.bytes, static_cast<size_t>(give));
                std::memset(out + filled + give, 0, static_cast<size_t>(unit));
                if (split != nullptr) *split = give;
            }
        }
    } else {
        at += consumed;
    }
    if (used != nullptr) *used = at;
    return rc;
}

}  // namespace

namespace {

// Bytes as hexadecimal text: two digits a byte, each one byte (`unit` 1, CHAR) or one
// UTF-16 unit (2, WCHAR), then a terminator of the same width; only whole bytes go
// into a short buffer (ConvertingPiece adds the first digit of the next byte).  Sizes
// in 64 bits: a huge value never wraps.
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
        LengthWordSet(len_out, total == SQL_NO_TOTAL ? SQL_NO_TOTAL
                                                     : static_cast<SQLLEN>(perByte * total));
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
        case SQL_C_CHAR:
            return CopyStrAA(text, len, len, total, true, true, dest, buffer_length, len_out, err,
                             used);
        case SQL_C_WCHAR: {
            const SQLLEN whole = total == len ? 0 : total;
            const SQLLEN reported =
                done == 0        ? 0
                : whole != 0     ? SQL_NO_TOTAL
                                 : ConvertedTextLength(SQL_C_CHAR, text, len, SQL_C_WCHAR) - done;
            return ConvertingPiece(
                len, done, 2, dest, buffer_length, reported, len_out, used, split,
                err, [&](SQLLEN at) { return FirstOfNarrow(text + at, len - at); },
                [&](SQLLEN at, void *out, SQLLEN outLength, SQLLEN *lenOut, SQLLEN *consumed) {
                    const SQLLEN n = len - at;
                    return CopyStrAW(text + at, n, n, at == 0 ? whole : 0, true, true, out,
                                     outLength, lenOut, err, consumed);
                },
                [&](SQLLEN at, SQLLEN n) {
                    return ConvertedTextLength(SQL_C_CHAR, text + at, n, SQL_C_WCHAR);
                });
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
            const SQLLEN reported =
                done == 0 ? 0
                : totalUnits != 0 ? SQL_NO_TOTAL
                                  : ConvertedTextLength(SQL_C_WCHAR, units, count * 2, SQL_C_CHAR) - done;
            return ConvertingPiece(
                count * 2, done, 1, dest, buffer_length, reported, len_out, used,
                split, err, [&](SQLLEN at) { return FirstOfWide(units + at / 2, count - at / 2); },
                [&](SQLLEN at, void *out, SQLLEN outLength, SQLLEN *lenOut, SQLLEN *consumed) {
                    const SQLLEN n = count - at / 2;
                    SQLLEN usedUnits = 0;
                    const SQLRETURN rc =
                        CopyStrWA(units + at / 2, n, n, at == 0 ? totalUnits : 0, true, true, out,
                                  outLength, lenOut, err, &usedUnits);
                    *consumed = usedUnits * 2;
                    return rc;
                },
                [&](SQLLEN at, SQLLEN n) {
                    return ConvertedTextLength(SQL_C_WCHAR, units + at / 2, n, SQL_C_CHAR);
                });
        }
        case SQL_C_WCHAR:
            return CopyStrWW(text, len, len, total, true, true, dest, buffer_length, len_out, err,
                             used);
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
    const SQLLEN reported =
        done == 0 || total == SQL_NO_TOTAL
            ? SQL_NO_TOTAL
            : ConvertedTextLength(SQL_C_BINARY, nullptr, total, c_type) - done;
    return ConvertingPiece(
        len, done, unit, dest, buffer_length, reported, len_out, used, split,
        err, [&](SQLLEN at) { return FirstOfBytes(in + at, unit); },
        [&](SQLLEN at, void *out, SQLLEN outLength, SQLLEN *lenOut, SQLLEN *consumed) {
            const SQLLEN rest = total == SQL_NO_TOTAL ? total : total - at;
            return HexPiece(in + at, len - at, rest, unit, out, outLength, lenOut, err, consumed);
        },
        [&](SQLLEN, SQLLEN n) { return ConvertedTextLength(SQL_C_BINARY, nullptr, n, c_type); });
}

SQLLEN ConvertedTextLength(int16_t from, const void *value, SQLLEN len, int16_t to) {
    switch (from) {
        case SQL_C_CHAR:
            return to == SQL_C_WCHAR ? ansi_wide_length(static_cast<const char *>(value), len) * 2
                                     : len;
        case SQL_C_WCHAR:
            return to == SQL_C_CHAR
                       ? wide_ansi_length(static_cast<const SQLWCHAR *>(value), len / 2)
                       : len;
        default:
            return len * (to == SQL_C_WCHAR ? 4 : 2);
    }
}

void ClearBoundValue(const Binding *binding, int16_t c_type) {
    if (binding->data == nullptr) return;
    int64_t size = CTypeSize(c_type);
    if (c_type == SQL_C_GUID || size == 0) size = binding->bufferLength;
    if (size > 0) std::memset(binding->data, 0, static_cast<size_t>(size));
}
