// Date, time, timestamp and GUID conversions.
#include "odbc/convert/conv_datetime.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "odbc/convert/conv_helpers.h"
#include "platform/trace.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

namespace {

// Narrow and wide character targets both receive the same printed text, through StoreTextResult.
bool IsTextType(int16_t c_type)
{
    return c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR;
}

bool IsDate(int c)
{
    return c == SQL_C_DATE || c == SQL_C_TYPE_DATE;
}

bool IsTime(int c)
{
    return c == SQL_C_TIME || c == SQL_C_TYPE_TIME;
}

bool IsTimestamp(int c)
{
    return c == SQL_C_TIMESTAMP || c == SQL_C_TYPE_TIMESTAMP;
}

// Clamps a field to two digits so no %02u field prints wider, which keeps the fixed buffers
// sufficient; 123 minutes prints as 99.
unsigned Cap99(unsigned v)
{
    return v > 99 ? 99 : v;
}

void TraceTarget(const char *what, SQLLEN buffer_length, int16_t c_type)
{
    if (TraceOn())
        TraceLog("%s: retBufferLength(%" PRId64 ") to %s", what,
                 static_cast<int64_t>(buffer_length), CTypeName(c_type));
}

// Fills only year, month and day from the local clock, and leaves the other fields as the caller
// set them.
void CurrentDate(SQL_TIMESTAMP_STRUCT *ts)
{
    const time_t now = time(nullptr);
    struct tm local;
    // localtime_r writes into the local struct instead of shared static storage.
    localtime_r(&now, &local);
    ts->year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
    ts->month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
    ts->day = static_cast<SQLUSMALLINT>(local.tm_mday);
}

// "YYYY-MM-DD" of a non-negative year into buf; returns the length.
int PrintDate(char *buf, size_t size, int year, unsigned month, unsigned day)
{
    // %04d pads to four digits but does not cut, so year 32767 prints as five digits; the 32- and
    // 64-char buffers leave room for this.
    return std::snprintf(buf, size, "%04d-%02u-%02u", year, Cap99(month), Cap99(day));
}

}  // namespace

SQLRETURN ConvertDATE(const SQL_DATE_STRUCT *value, int16_t c_type, void *dest,
                      SQLLEN buffer_length, SQLLEN *len_out, int *err)
{
    TraceTarget("ConvertDATE", buffer_length, c_type);
    if (IsTextType(c_type)) {
        // A negative year has no printed form here and is refused as an overflow.
        if (value->year < 0)
            return RefuseResult(kErrDateOverflow, err);
        char buf[32];
        const int n = PrintDate(buf, sizeof buf, value->year, value->month, value->day);
        return StoreTextResult(buf, n, false, c_type, dest, buffer_length, len_out, err);
    }
    if (IsDate(c_type))
        return StoreFixedResult(*value, dest, len_out, err);
    if (IsTimestamp(c_type)) {
        // Value-initialisation zeroes the time of day and fraction of the timestamp.
        SQL_TIMESTAMP_STRUCT ts{};
        ts.year = value->year;
        ts.month = value->month;
        ts.day = value->day;
        return StoreFixedResult(ts, dest, len_out, err);
    }
    // BINARY receives the struct's raw bytes, sizeof(SQL_DATE_STRUCT) of them.
    if (c_type == SQL_C_BINARY)
        return StoreBinaryResult(value, sizeof *value, true, dest, buffer_length, len_out, err);
    return RefuseResult(kErrRestrictedType, err);
}

SQLRETURN ConvertTIME(const SQL_TIME_STRUCT *value, int16_t c_type, void *dest,
                      SQLLEN buffer_length, SQLLEN *len_out, int *err)
{
    TraceTarget("ConvertTIME", buffer_length, c_type);
    if (IsTextType(c_type)) {
        char buf[32];
        // A time struct carries no fraction, so the text is always hh:mm:ss, eight characters with
        // capped fields.
        const int n = std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", Cap99(value->hour),
                                    Cap99(value->minute), Cap99(value->second));
        return StoreTextResult(buf, n, false, c_type, dest, buffer_length, len_out, err);
    }
    if (IsTime(c_type))
        return StoreFixedResult(*value, dest, len_out, err);
    if (IsTimestamp(c_type)) {
        SQL_TIMESTAMP_STRUCT ts{};
        // The date part comes from today's local date because a time carries none, and the
        // fraction stays 0.
        CurrentDate(&ts);
        ts.hour = value->hour;
        ts.minute = value->minute;
        ts.second = value->second;
        return StoreFixedResult(ts, dest, len_out, err);
    }
    if (c_type == SQL_C_BINARY)
        return StoreBinaryResult(value, sizeof *value, true, dest, buffer_length, len_out, err);
    return RefuseResult(kErrRestrictedType, err);
}

// The result of a structure written without part of its source.
static SQLRETURN FractionCut(int *err)
{
    *err = kErrFractionalTruncation;
    return SQL_SUCCESS_WITH_INFO;
}

SQLRETURN ConvertTIMESTAMP(const SQL_TIMESTAMP_STRUCT *value, int16_t c_type, void *dest,
                           SQLLEN buffer_length, SQLLEN *len_out, int decimal_digits, int *err)
{
    if (TraceOn())
        TraceLog("ConvertTIMESTAMP: precision,scale (%" PRId64 ",%d) to %s",
                 static_cast<int64_t>(buffer_length), decimal_digits, CTypeName(c_type));
    if (IsTextType(c_type)) {
        if (value->year < 0)
            return RefuseResult(kErrDateOverflow, err);
        char buf[64];
        int n = PrintDate(buf, sizeof buf, value->year, value->month, value->day);
        // Appends after the date at offset n; with capped fields the whole text stays well under
        // 64 chars.
        n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " %02u:%02u:%02u",
                           Cap99(value->hour), Cap99(value->minute), Cap99(value->second));
        if (decimal_digits > 0) {
            // Nine digits, trailing zeros dropped down to the column's digits.
            char frac[16];
            // Fractions above nine digits are capped to 999999999 so %09u prints exactly nine.
            const unsigned f = value->fraction > 999999999 ? 999999999 : value->fraction;
            int len = std::snprintf(frac, sizeof frac, "%09u", f);
            // Trailing zeros are trimmed but never below decimal_digits, and significant digits
            // beyond it are kept: fraction 120000000 gives .120 with 3 digits and .12 with 1
            // digit.
            while (len > decimal_digits && frac[len - 1] == '0')
                --len;
            n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%.*s", len, frac);
        }
        if (TraceOn())
            TraceLog("ConvertTIMESTAMP temBuf string = %s", buf);
        // Cut after the seconds at the earliest, as the server's text of a timestamp.
        const bool cut_ok = DateTimeTextInPieces(buf, n, SQL_TYPE_TIMESTAMP, c_type, buffer_length);
        return StoreTextResult(buf, n, cut_ok, c_type, dest, buffer_length, len_out, err);
    }
    // A date drops the time of day, a time the fraction: 01S07 when they were not 0.
    if (IsDate(c_type)) {
        // The date is built field by field and the time of day is dropped.
        const SQL_DATE_STRUCT d{value->year, value->month, value->day};
        // The store's own result is discarded, and whether any time field was non-zero alone
        // decides the return.
        StoreFixedResult(d, dest, len_out, err);
        const bool cut = value->hour != 0 || value->minute != 0 || value->second != 0 ||
                         value->fraction != 0;
        return cut ? FractionCut(err) : SQL_SUCCESS;
    }
    if (IsTime(c_type)) {
        const SQL_TIME_STRUCT t{value->hour, value->minute, value->second};
        StoreFixedResult(t, dest, len_out, err);
        // Only a non-zero fraction counts here, since hour, minute and second all fit in the time
        // struct.
        return value->fraction != 0 ? FractionCut(err) : SQL_SUCCESS;
    }
    if (IsTimestamp(c_type))
        return StoreFixedResult(*value, dest, len_out, err);
    if (c_type == SQL_C_BINARY)
        return StoreBinaryResult(value, sizeof *value, true, dest, buffer_length, len_out, err);
    return RefuseResult(kErrRestrictedType, err);
}

// ---------------------------------------------------------------------------
// GUID

SQLRETURN CharToGuid(const char *text, SQLLEN len, SQLGUID *out, int *err)
{
    // SQL_NTS means a terminated string. A null text counts as length 0 and is then refused.
    if (len == SQL_NTS)
        len = text != nullptr ? static_cast<SQLLEN>(std::strlen(text)) : 0;
    // Only the 36-character form is accepted: 32 hex digits with dashes at 8, 13, 18 and 23.
    if (text == nullptr || len != 36)
        return RefuseResult(kErrLengthMismatch, err);
    // Dash positions are checked first, so a misplaced dash is an assignment error rather than a
    // cast error.
    for (int dash : {8, 13, 18, 23}) {
        if (text[dash] != '-')
            return RefuseResult(kErrAssignment, err);
    }
    // Every non-dash position must be a hex digit, or the result is a cast-value error.
    for (int i = 0; i < 36; ++i) {
        if (i != 8 && i != 13 && i != 18 && i != 23 &&
            !IsHexDigit(static_cast<unsigned char>(text[i])))
            return RefuseResult(kErrCastValue, err);
    }
    // Reads `digits` hex digits starting at `from`, most significant first; at most 8 are read, so
    // uint32 never overflows.
    const auto hex = [text](int from, int digits) {
        uint32_t v = 0;
        for (int i = from; i < from + digits; ++i)
            v = v * 16 + static_cast<uint32_t>(HexDigitValue(static_cast<unsigned char>(text[i])));
        return v;
    };
    SQLGUID g;
    g.Data1 = hex(0, 8);
    g.Data2 = static_cast<uint16_t>(hex(9, 4));
    g.Data3 = static_cast<uint16_t>(hex(14, 4));
    // Data4's eight bytes are the two pairs after the third dash (19, 21) and the six after the
    // fourth (24 to 34).
    static const int kData4[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<unsigned char>(hex(kData4[i], 2));
    *out = g;
    *err = kErrNone;
    return SQL_SUCCESS;
}

void GuidToChar(char *dest, const SQLGUID *guid)
{
    char buf[40];
    const unsigned char *d4 = guid->Data4;
    // Prints uppercase hex as 8-4-4-4-12 digits, 36 characters.
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(guid->Data1), static_cast<unsigned>(guid->Data2),
                  static_cast<unsigned>(guid->Data3), d4[0], d4[1], d4[2], d4[3], d4[4], d4[5],
                  d4[6], d4[7]);
    // Exactly 36 bytes are copied with no terminator, so dest must hold 36 and any terminator is
    // the caller's.
    std::memcpy(dest, buf, 36);
}

// ---------------------------------------------------------------------------
// Date and time escapes

namespace {

// Reads the escape's fields the way strtok would split them: each field is the
// next run of characters that are not delimiters (leading delimiters skipped),
// read as its leading decimal digits.
class EscapeReader {
public:
    EscapeReader(const char *p, const char *end) : p_(p), end_(end) {}

    // Next field into *value (false when there is none, or when it is too large:
    // the caller stops at a missing field and gives up on a large one).
    bool Next(const char *delims, uint32_t limit, uint32_t *value, bool *too_large)
    {
        // The NUL check is needed because strchr finds the terminator when asked for '\0', so a
        // NUL would otherwise be skipped as a delimiter.
        while (p_ < end_ && std::strchr(delims, *p_) != nullptr && *p_ != '\0')
            ++p_;
        if (p_ >= end_)
            return false;
        uint64_t v = 0;
        const char *q = p_;
        // Digits stop accumulating once v exceeds limit, so v stays small and cannot overflow:
        // with limit 32767, "40000" stops at 40000 and is reported as too large.
        for (; q < end_ && *q >= '0' && *q <= '9'; ++q) {
            if (v <= limit)
                v = v * 10 + static_cast<uint64_t>(*q - '0');
        }
        // Characters after the digits up to the next delimiter are ignored, so "12ab-" reads 12.
        while (q < end_ && std::strchr(delims, *q) == nullptr)
            ++q;
        // Steps past the delimiter that ended the field, as strtok would.
        p_ = q < end_ ? q + 1 : q;
        // An oversized field sets the flag and returns false, which also ends the caller's loop.
        if (v > limit) {
            *too_large = true;
            return false;
        }
        *value = static_cast<uint32_t>(v);
        return true;
    }

    // A fraction of a second: its first nine digits as nanoseconds.
    bool NextFraction(const char *delims, uint32_t *ns)
    {
        while (p_ < end_ && std::strchr(delims, *p_) != nullptr && *p_ != '\0')
            ++p_;
        if (p_ >= end_)
            return false;
        uint32_t v = 0;
        int digits = 0;
        // Reads at most nine digits and ignores the rest, and pads shorter fractions: "5" gives
        // 500000000 ns and "123" gives 123000000.
        for (const char *q = p_; q < end_ && *q >= '0' && *q <= '9' && digits < 9; ++q, ++digits)
            v = v * 10 + static_cast<uint32_t>(*q - '0');
        for (; digits < 9; ++digits)
            v *= 10;
        *ns = v;
        return true;
    }

    const char *Pos() const { return p_; }

private:
    const char *p_;
    const char *end_;
};

enum class EscapeKind { kNone, kDate, kTime, kTimestamp };

// Parses the escape into ts; returns its kind, kNone when the text is not one that
// can be read (the caller then keeps the text).
EscapeKind ParseEscape(const char *text, size_t n, SQL_TIMESTAMP_STRUCT *ts)
{
    // Fewer than two characters cannot hold the opening character and a prefix.
    if (n < 2)
        return EscapeKind::kNone;
    // Only the first 49 characters after the opening one are examined.
    const char *p = text + 1;
    const char *end = p + (n - 1 > 49 ? 49 : n - 1);
    const auto starts = [&](const char *prefix) {
        const size_t k = std::strlen(prefix);
        return static_cast<size_t>(end - p) >= k && std::memcmp(p, prefix, k) == 0;
    };
    EscapeKind kind;
    if (starts("d ")) {
        kind = EscapeKind::kDate;
        // Skips the prefix and one character after it; the "ts " branch likewise skips one past
        // its prefix.
        p += 3;
    } else if (starts("t ")) {
        kind = EscapeKind::kTime;
        p += 3;
    } else if (starts("ts ")) {
        kind = EscapeKind::kTimestamp;
        p += 4;
    } else {
        return EscapeKind::kNone;
    }
    // The extra skipped character can put p past end when the text stops right after the prefix,
    // and clamping leaves the reader an empty range instead.
    if (p > end)
        p = end;
    *ts = SQL_TIMESTAMP_STRUCT{};
    EscapeReader r(p, end);
    bool too_large = false;
    uint32_t v[6] = {};
    int got = 0;
    if (kind != EscapeKind::kTime) {
        // A sign before the year (BC) cannot be carried: keep the text.
        const char *q = p;
        while (q < end && (*q == '-' || *q == '/'))
            ++q;
        if (q != p)
            return EscapeKind::kNone;
        // Year and month end at '-' or '/', and the day also ends at a space, where the time
        // begins.
        static const char *const kDelims[3] = {"-/", "-/", "-/ "};
        // The year limit 32767 keeps it within SQLSMALLINT, while month and day are only kept
        // within 16 bits.
        static const uint32_t kLimits[3] = {32767, 65535, 65535};
        // Stops at the first missing field, and fields not read stay 0.
        while (got < 3 && r.Next(kDelims[got], kLimits[got], &v[got], &too_large))
            ++got;
    }
    // Time fields are read for a time escape, or for a timestamp only when all three date fields
    // were found.
    if (kind != EscapeKind::kDate && (kind == EscapeKind::kTime || got == 3)) {
        // Seconds also end at '.', where the fraction begins.
        static const char *const kDelims[3] = {":", ":", ":."};
        int t = 0;
        while (t < 3 && r.Next(kDelims[t], 65535, &v[3 + t], &too_large))
            ++t;
        // A fraction is read only after all three time fields of a timestamp.
        if (kind == EscapeKind::kTimestamp && t == 3)
            r.NextFraction(":.", &ts->fraction);
    }
    // One oversized field rejects the whole escape, and the caller then keeps the text.
    if (too_large)
        return EscapeKind::kNone;
    ts->year = static_cast<SQLSMALLINT>(v[0]);
    ts->month = static_cast<SQLUSMALLINT>(v[1]);
    ts->day = static_cast<SQLUSMALLINT>(v[2]);
    ts->hour = static_cast<SQLUSMALLINT>(v[3]);
    ts->minute = static_cast<SQLUSMALLINT>(v[4]);
    ts->second = static_cast<SQLUSMALLINT>(v[5]);
    return kind;
}

// Writes the structure the target asks for; kStoreNone when it cannot.
StorageType WriteDateTime(void *dest, SQLLEN dest_size, const char *text, size_t n, int target)
{
    // Target 0 accepts any kind; otherwise the target must be one of the date, time or timestamp C
    // types.
    const bool known = target == 0 || IsDate(target) || IsTime(target) || IsTimestamp(target);
    if (!known || dest == nullptr)
        return kStoreNone;
    SQL_TIMESTAMP_STRUCT ts;
    const EscapeKind kind = ParseEscape(text, n, &ts);
    if (kind == EscapeKind::kNone)
        return kStoreNone;
    // With target 0 the escape's own kind picks the struct: a date escape gives a date, a time
    // escape a time, anything else a timestamp.
    if (target == 0)
        target = kind == EscapeKind::kDate ? SQL_DATE : kind == EscapeKind::kTime ? SQL_TIME
                                                                                  : SQL_TIMESTAMP;
    if (IsDate(target)) {
        // Each structure is written only when dest_size holds it whole; a short buffer gives
        // kStoreNone and the caller keeps the text.
        if (dest_size < static_cast<SQLLEN>(sizeof(SQL_DATE_STRUCT)))
            return kStoreNone;
        const SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
        std::memcpy(dest, &d, sizeof d);
        return kStoreDate;
    }
    if (IsTime(target)) {
        if (dest_size < static_cast<SQLLEN>(sizeof(SQL_TIME_STRUCT)))
            return kStoreNone;
        const SQL_TIME_STRUCT t{ts.hour, ts.minute, ts.second};
        std::memcpy(dest, &t, sizeof t);
        return kStoreTime;
    }
    if (dest_size < static_cast<SQLLEN>(sizeof ts))
        return kStoreNone;
    // A time escape stored as a timestamp takes today's local date, while a date escape keeps a
    // zero time.
    if (kind == EscapeKind::kTime)
        CurrentDate(&ts);
    std::memcpy(dest, &ts, sizeof ts);
    return kStoreTimestamp;
}

}  // namespace

StorageType CharToDateTime(void *dest, SQLLEN dest_size, const char *text, SQLLEN len, int target)
{
    // A null text or negative length is treated as empty, which ParseEscape rejects.
    if (len == SQL_NTS)
        len = text != nullptr ? static_cast<SQLLEN>(std::strlen(text)) : 0;
    if (text == nullptr || len < 0)
        len = 0;
    const StorageType stored = WriteDateTime(dest, dest_size, text, static_cast<size_t>(len), target);
    // When no structure was written, the raw text is copied instead, cut to dest_size and not
    // terminated.
    if (stored == kStoreNone && dest != nullptr && dest_size > 0 && len > 0)
        std::memcpy(dest, text, static_cast<size_t>(len < dest_size ? len : dest_size));
    return stored;
}

StorageType WCharToDateTime(void *dest, SQLLEN dest_size, const SQLWCHAR *text, SQLLEN len,
                            int target)
{
    if (len == SQL_NTS)
        len = text != nullptr ? utf16_strlen(text) : 0;
    if (text == nullptr || len < 0)
        len = 0;
    // The text is converted to UTF-8 only for parsing; the fallback copy below uses the original
    // UTF-16 units.
    char *utf8 = utf16_to_utf8_dupn(text, len);
    const size_t n = utf8 != nullptr ? std::strlen(utf8) : 0;
    const StorageType stored = WriteDateTime(dest, dest_size, utf8, n, target);
    s_free(utf8);
    if (stored == kStoreNone && dest != nullptr && dest_size > 0 && len > 0) {
        // Copies two bytes per unit, and a cut is rounded down to an even byte count so no half
        // unit is copied: dest_size 7 copies 6 bytes.
        const SQLLEN bytes = len * 2 < dest_size ? len * 2 : dest_size & ~SQLLEN{1};
        std::memcpy(dest, text, static_cast<size_t>(bytes));
    }
    return stored;
}
