// Date, time and timestamp values held as the server's text, to C types (see
// conv_datetime.h): the text itself for text and binary targets, the structures by
// parsing it.
#include "odbc/convert/conv_datetime.h"

#include <sqlext.h>

#include <cinttypes>
#include <cstring>

#include "odbc/convert/conv_helpers.h"
#include "platform/trace.h"
#include "util/error_code.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The min to max digits at text[*i] as a number, *i moved past them; false when
// there are fewer, or more follow.
bool Digits(const char *text, size_t n, size_t *i, size_t min, size_t max, uint64_t *value) {
    uint64_t v = 0;
    size_t k = 0;
    while (*i + k < n && IsDigit(text[*i + k]) && k < max) {
        v = v * 10 + static_cast<unsigned>(text[*i + k] - '0');
        ++k;
    }
    if (k < min || (*i + k < n && IsDigit(text[*i + k]))) return false;
    *i += k;
    *value = v;
    return true;
}

bool Expect(const char *text, size_t n, size_t *i, char c) {
    if (*i >= n || text[*i] != c) return false;
    ++*i;
    return true;
}

enum class Parsed { kValue, kOverflow, kBad };

// "hh:mm:ss", an optional fraction of up to nine digits and an optional zone offset
// ("+05", "-03:30", "+05:30:21", dropped).
bool ParseClock(const char *text, size_t n, size_t *i, SQL_TIMESTAMP_STRUCT *ts) {
    uint64_t h, m, s;
    if (!Digits(text, n, i, 2, 2, &h) || !Expect(text, n, i, ':') ||
        !Digits(text, n, i, 2, 2, &m) || !Expect(text, n, i, ':') ||
        !Digits(text, n, i, 2, 2, &s) || h > 24 || m > 59 || s > 60)
        return false;
    ts->hour = static_cast<SQLUSMALLINT>(h);
    ts->minute = static_cast<SQLUSMALLINT>(m);
    ts->second = static_cast<SQLUSMALLINT>(s);
    if (*i < n && text[*i] == '.') {
        ++*i;
        const size_t from = *i;
        uint64_t f;
        if (!Digits(text, n, i, 1, 9, &f)) return false;
        for (size_t d = *i - from; d < 9; ++d) f *= 10;
        ts->fraction = static_cast<SQLUINTEGER>(f);
    }
    if (*i < n && (text[*i] == '+' || text[*i] == '-')) {
        ++*i;
        uint64_t part;
        if (!Digits(text, n, i, 2, 2, &part)) return false;
        for (int more = 0; more < 2 && *i < n && text[*i] == ':'; ++more) {
            ++*i;
            if (!Digits(text, n, i, 2, 2, &part)) return false;
        }
    }
    return true;
}

// The server's ISO text of a value of `kind` (SQL_TYPE_DATE, SQL_TYPE_TIME or
// SQL_TYPE_TIMESTAMP) into *ts: "infinity" and "-infinity", and years that
// SQLSMALLINT cannot hold, overflow; a BC year becomes negative (" BC" suffix).
Parsed ParseText(const char *text, size_t n, int kind, SQL_TIMESTAMP_STRUCT *ts) {
    *ts = SQL_TIMESTAMP_STRUCT{};
    if ((n == 8 && std::memcmp(text, "infinity", 8) == 0) ||
        (n == 9 && std::memcmp(text, "-infinity", 9) == 0))
        return Parsed::kOverflow;
    size_t i = 0;
    uint64_t year = 0;
    if (kind != SQL_TYPE_TIME) {
        uint64_t month, day;
        if (!Digits(text, n, &i, 4, 9, &year) || !Expect(text, n, &i, '-') ||
            !Digits(text, n, &i, 2, 2, &month) || !Expect(text, n, &i, '-') ||
            !Digits(text, n, &i, 2, 2, &day) || month < 1 || month > 12 || day < 1 || day > 31)
            return Parsed::kBad;
        ts->month = static_cast<SQLUSMALLINT>(month);
        ts->day = static_cast<SQLUSMALLINT>(day);
    }
    if (kind == SQL_TYPE_TIMESTAMP && !Expect(text, n, &i, ' ')) return Parsed::kBad;
    if (kind != SQL_TYPE_DATE && !ParseClock(text, n, &i, ts)) return Parsed::kBad;
    const bool bc = kind != SQL_TYPE_TIME && n - i == 3 && std::memcmp(text + i, " BC", 3) == 0;
    if (bc) i += 3;
    if (i != n) return Parsed::kBad;
    if (year > 32767) return Parsed::kOverflow;
    ts->year = static_cast<SQLSMALLINT>(bc ? -static_cast<int>(year) : static_cast<int>(year));
    return Parsed::kValue;
}

bool IsStructType(int16_t c) {
    switch (c) {
        case SQL_C_DATE: case SQL_C_TYPE_DATE: case SQL_C_TIME: case SQL_C_TYPE_TIME:
        case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
            return true;
        default:
            return false;
    }
}

}  // namespace

size_t DateTimeTextUncut(const char *text, size_t n, int kind) {
    if (kind == SQL_TYPE_DATE) return n;
    const void *colon = std::memchr(text, ':', n);
    if (colon == nullptr) return n;
    const size_t seconds = static_cast<size_t>(static_cast<const char *>(colon) - text) + 6;  // "hh:mm:ss"
    return seconds < n ? seconds : n;
}

bool DateTimeTextInPieces(const char *text, SQLLEN len, int kind, int16_t c_type, SQLLEN buffer_length) {
    if (c_type == SQL_C_BINARY) return true;
    if (c_type != SQL_C_CHAR && c_type != SQL_C_WCHAR) return false;
    const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    const SQLLEN unit = c_type == SQL_C_WCHAR ? 2 : 1;
    return buffer_length >= (static_cast<SQLLEN>(DateTimeTextUncut(text, n, kind)) + 1) * unit;
}

int DateTimeKindOf(int32_t sql_type) {
    switch (sql_type) {
        case SQL_DATE: case SQL_TYPE_DATE: return SQL_TYPE_DATE;
        case SQL_TIME: case SQL_TYPE_TIME: return SQL_TYPE_TIME;
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
        default: return 0;
    }
}

SQLRETURN ConvertDateTimeText(const char *text, SQLLEN len, int kind, int16_t c_type, void *dest,
                              SQLLEN buffer_length, SQLLEN *len_out, int *err) {
    if (TraceOn())
        TraceLog("ConvertDateTimeText: retBufferLength(%" PRId64 ") to %s",
                 static_cast<int64_t>(buffer_length), CTypeName(c_type));
    const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    if (c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR) {
        // A date is whole or refused; a time or a timestamp may lose what follows its
        // seconds (fraction, zone, era), never more.
        const bool cut_ok = DateTimeTextInPieces(text, static_cast<SQLLEN>(n), kind, c_type, buffer_length);
        return StoreTextResult(text, static_cast<SQLLEN>(n), cut_ok, c_type, dest, buffer_length,
                               len_out, err);
    }
    if (c_type == SQL_C_BINARY)
        return CopyStrAA(text, static_cast<SQLLEN>(n), static_cast<SQLLEN>(n), 0, false, true,
                         dest, buffer_length, len_out, err);
    if (!IsStructType(c_type)) return RefuseResult(kErrRestrictedType, err);
    SQL_TIMESTAMP_STRUCT ts;
    switch (ParseText(text, n, kind, &ts)) {
        case Parsed::kOverflow: return RefuseResult(kErrDateOverflow, err);
        case Parsed::kBad: return RefuseResult(kErrDatetimeFormat, err);
        case Parsed::kValue: break;
    }
    if (kind == SQL_TYPE_TIMESTAMP)
        return ConvertTIMESTAMP(&ts, c_type, dest, buffer_length, len_out, 0, err);
    if (kind == SQL_TYPE_DATE) {
        const SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
        return ConvertDATE(&d, c_type, dest, buffer_length, len_out, err);
    }
    const SQL_TIME_STRUCT t{ts.hour, ts.minute, ts.second};
    if (c_type == SQL_C_TIME || c_type == SQL_C_TYPE_TIME) {
        // The structure has no fraction: dropping one is 01S07.
        StoreFixedResult(t, dest, len_out, err);
        if (ts.fraction == 0) return SQL_SUCCESS;
        *err = kErrFractionalTruncation;
        return SQL_SUCCESS_WITH_INFO;
    }
    if (c_type == SQL_C_TIMESTAMP || c_type == SQL_C_TYPE_TIMESTAMP) {
        // Today's date with the time and its fraction.
        SQL_TIMESTAMP_STRUCT today{};
        ConvertTIME(&t, SQL_C_TYPE_TIMESTAMP, &today, sizeof today, nullptr, err);
        today.fraction = ts.fraction;
        return StoreFixedResult(today, dest, len_out, err);
    }
    return ConvertTIME(&t, c_type, dest, buffer_length, len_out, err);
}
