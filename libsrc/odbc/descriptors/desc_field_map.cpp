// Mappings of the descriptor fields (see desc_field.h).
#include "odbc/descriptors/desc_field.h"
#include "util/row_buffer.h"

#include <sqlext.h>
#include <sqlucode.h>

#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"

namespace {

bool IsInterval(int16_t t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND; }
bool In(int16_t t, int16_t lo, int16_t hi) { return t >= lo && t <= hi; }

// The interval codes whose types carry seconds (a precision of 6).
bool IntervalWithSeconds(int code) { return code == 6 || code == 10 || code == 12 || code == 13; }

}  // namespace

// A descriptor allocated by the user is kUser whatever its descType. An automatic one maps its
// descType, and an unknown descType also falls back to kUser.
DescCategory DescCategoryOf(const DescObj *desc) {
    if (desc->allocType == kDescAllocUser) return DescCategory::kUser;
    switch (desc->descType) {
        case kDescTypeArd: return DescCategory::kArd;
        case kDescTypeApd: return DescCategory::kApd;
        case kDescTypeIrd: return DescCategory::kIrd;
        case kDescTypeIpd: return DescCategory::kIpd;
        default: return DescCategory::kUser;
    }
}

// Only an automatically allocated descriptor that has an owner statement can be current. ARD and
// APD count only while the statement still points at them, since an allocated descriptor may have
// taken their place. IRD and IPD always count, and user descriptors never do.
bool DescIsCurrent(const DescObj *desc, DescCategory category) {
    const StmtObj *stmt = desc->allocType == kDescAllocAuto ? desc->ownerStmt : nullptr;
    if (stmt == nullptr) return false;
    switch (category) {
        case DescCategory::kArd: return stmt->ard == desc;
        case DescCategory::kApd: return stmt->apd == desc;
        case DescCategory::kIrd: case DescCategory::kIpd: return true;
        case DescCategory::kUser: return false;
    }
    return false;
}

// The final return covers a value outside the enum, which the switch leaves unmatched.
const char *DescCategoryName(DescCategory category) {
    switch (category) {
        case DescCategory::kUser: return "USER";
        case DescCategory::kArd: return "ARD";
        case DescCategory::kApd: return "APD";
        case DescCategory::kIrd: return "IRD";
        case DescCategory::kIpd: return "IPD";
    }
    return "UNKNOWN_DESC";
}

// Both the older and the typed date/time codes become SQL_DATETIME, and interval codes become
// SQL_INTERVAL. Every other type comes back unchanged, so a plain type's verbose and concise types
// are equal.
int16_t DescVerboseType(int16_t t) {
    switch (t) {
        case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP:
        case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP:
            return SQL_DATETIME;
        default:
            return IsInterval(t) ? SQL_INTERVAL : t;
    }
}

// The interval subcode is the concise type minus 100, the same offset DescConciseTypeFields and
// DescVerboseTypeFields use. A type that is neither datetime nor interval gets 0.
int16_t DescIntervalCode(int16_t t) {
    switch (t) {
        case SQL_DATE: case SQL_TYPE_DATE: return SQL_CODE_DATE;
        case SQL_TIME: case SQL_TYPE_TIME: return SQL_CODE_TIME;
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return SQL_CODE_TIMESTAMP;
        default: return IsInterval(t) ? static_cast<int16_t>(t - 100) : 0;
    }
}

// Character types take b, and the listed numeric, binary, datetime and interval types take a.
// Anything else gets 0. For example, SQL_VARCHAR with a=10 and b=40 gives 40, while SQL_BIT with
// the same values gives 10.
int64_t DescLengthOf(int16_t t, int64_t a, int64_t b) {
    switch (t) {
        case SQL_WVARCHAR: case SQL_WCHAR: case SQL_CHAR: case SQL_VARCHAR:
            return b;
        default:
            break;
    }
    if (In(t, -28, -25) || In(t, -18, -15) || t == SQL_BIT || t == SQL_TINYINT ||
        t == SQL_BIGINT || t == SQL_VARBINARY || t == SQL_BINARY || In(t, 2, 11) ||
        In(t, SQL_TYPE_DATE, SQL_TYPE_TIMESTAMP) || IsInterval(t))
        return a;
    return 0;
}

// C and SQL codes of the same width share a case. NUMERIC and DECIMAL add two to v, so v=10 gives
// 12.
int64_t DescOctetLengthOf(int16_t t, int64_t v) {
    switch (t) {
        case SQL_C_UTINYINT: case SQL_C_STINYINT: case SQL_TINYINT: return 1;
        case SQL_C_UBIGINT: case SQL_C_SBIGINT: case SQL_BIGINT: return 20;
        case SQL_C_ULONG: case SQL_C_SLONG: case SQL_INTEGER: case SQL_REAL: return 4;
        case SQL_C_USHORT: case SQL_C_SSHORT: case SQL_SMALLINT: return 2;
        case SQL_NUMERIC: case SQL_DECIMAL: return v + 2;
        case SQL_FLOAT: case SQL_DOUBLE: return 8;
        case SQL_DATE: case SQL_TIME: case SQL_TYPE_DATE: case SQL_TYPE_TIME: return 6;
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return 16;
        case SQL_CHAR: case SQL_VARCHAR: return v;
        default: break;
    }
    // Each In range also takes in the type codes lying between its two endpoints. An unknown type
    // falls through to 0.
    if (In(t, SQL_WLONGVARCHAR, SQL_WCHAR) || In(t, SQL_LONGVARBINARY, SQL_LONGVARCHAR)) return v;
    if (IsInterval(t)) return 34;
    return 0;
}

// The result is cast from columnSize to int16_t, so a larger size does not keep its value.
int16_t DescPrecisionOf(int16_t t, int32_t columnSize, int16_t decimalDigits) {
    if (In(t, -28, -25) || In(t, -18, -15) || t == SQL_TINYINT || t == SQL_BIGINT || In(t, 2, 8))
        return static_cast<int16_t>(columnSize);
    switch (t) {
        case SQL_TIME: case SQL_TIMESTAMP: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP:
        case SQL_INTERVAL_SECOND:
            return decimalDigits;
        default:
            return 0;
    }
}

// Some callers copy precision into a parameter's decimalDigits for exactly these types.
// SQL_TYPE_DATE is not among them.
bool DescPrecisionIsDigits(int16_t t) {
    switch (t) {
        case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP:
            return true;
        default:
            return false;
    }
}

// DescUnsignedOf reads a nonzero result as meaning the type is numeric.
int32_t DescRadixOf(int16_t t) {
    if (In(t, -28, -25) || In(t, -18, -15) || t == SQL_TINYINT || t == SQL_BIGINT || In(t, 2, 5))
        return 10;
    if (In(t, 6, 8)) return 2;
    return 0;
}

// Gives SQL_TRUE when the storage holds only unsigned values, or when the type has no radix and is
// not an interval. With any other storage type, a type that has a radix gives SQL_FALSE.
int16_t DescUnsignedOf(int16_t t, StorageType storageType) {
    const bool unsignedValues = storageType == kStoreBit || storageType == kStoreUInt8 ||
                                storageType == kStoreUInt16 || storageType == kStoreUInt32;
    const bool numeric = DescRadixOf(t) != 0 || In(t, SQL_INTERVAL_YEAR, SQL_INTERVAL_MINUTE_TO_SECOND);
    return unsignedValues || !numeric ? SQL_TRUE : SQL_FALSE;
}

// Time with digits=3 gives 9+3=12 (eight characters, a point, then the digits), and timestamp with
// digits=6 gives 26. A binary columnSize of 5 gives 10. The default returns columnSize unchanged.
int64_t DescDisplaySizeOf(int16_t t, int32_t columnSize, int16_t digits) {
    switch (t) {
        case SQL_BIT: return 1;
        case SQL_TINYINT: return 4;
        case SQL_SMALLINT: return 6;
        case SQL_INTEGER: return 11;
        case SQL_BIGINT: return 20;
        case SQL_REAL: return 14;
        case SQL_FLOAT: case SQL_DOUBLE: return 24;
        // Sign and decimal point besides the digits.
        case SQL_NUMERIC: case SQL_DECIMAL: return static_cast<int64_t>(columnSize) + 2;
        case SQL_DATE: case SQL_TYPE_DATE: return 10;
        case SQL_TIME: case SQL_TYPE_TIME: return digits > 0 ? 9 + digits : 8;
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return digits > 0 ? 20 + digits : 19;
        case SQL_GUID: return 36;
        // Two hexadecimal characters per byte.
        case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
            return static_cast<int64_t>(columnSize) * 2;
        default: return columnSize;
    }
}

// A member left at -1 tells ApplyTypeFields to keep that record field as it is. The maps below set
// only the members that their type fixes.
static DescTypeFields Keep() { return DescTypeFields{-1, 0, -1, -1, -1, -1, -1}; }

// Returns false for an unknown code without touching *out. The concise and verbose types start out
// equal, and date/time cases then switch the verbose type to SQL_DATETIME with a subcode.
// SQL_C_DEFAULT is accepted with nothing else set.
bool DescConciseTypeFields(int16_t c, DescTypeFields *out) {
    DescTypeFields f = Keep();
    f.conciseType = c;
    f.type = c;
    switch (c) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
            f.intervalCode = 0;
            f.length = 1;
            f.precision = 0;
            break;
        case SQL_NUMERIC: case SQL_DECIMAL:
            f.intervalCode = 0;
            f.scale = 0;
            f.precision = 38;
            break;
        case SQL_FLOAT: f.intervalCode = 0; f.precision = 53; break;
        case SQL_REAL: f.intervalCode = 0; f.precision = 24; break;
        case SQL_DATE: case SQL_TYPE_DATE:
            f.type = SQL_DATETIME; f.intervalCode = SQL_CODE_DATE; f.precision = 0; break;
        case SQL_TIME: case SQL_TYPE_TIME:
            f.type = SQL_DATETIME; f.intervalCode = SQL_CODE_TIME; f.precision = 0; break;
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP:
            f.type = SQL_DATETIME; f.intervalCode = SQL_CODE_TIMESTAMP; f.precision = 6; break;
        case SQL_C_DEFAULT:
            break;
        default:
            // Other known non-interval types only clear the interval code.
            if (c == SQL_INTEGER || c == SQL_SMALLINT || c == SQL_DOUBLE || In(c, -7, -2) ||
                In(c, -18, -15) || In(c, -28, -25)) {
                f.intervalCode = 0;
                break;
            }
            // An interval code c gets verbose SQL_INTERVAL, subcode c-100 and interval precision
            // 2. Precision becomes 6 only when that subcode carries seconds.
            if (!IsInterval(c)) return false;
            f.type = SQL_INTERVAL;
            f.intervalCode = static_cast<int16_t>(c - 100);
            f.intervalPrecision = 2;
            if (IntervalWithSeconds(c - 100)) f.precision = 6;
            break;
    }
    *out = f;
    return true;
}

// Maps a SQL_DESC_TYPE write back to fields, using the interval code the record already holds.
// DATETIME and INTERVAL always succeed. With an unknown code, conciseType stays -1, so the record
// keeps its concise type.
bool DescVerboseTypeFields(int16_t t, int16_t code, DescTypeFields *out) {
    DescTypeFields f = Keep();
    f.type = t;
    if (t == SQL_DATETIME) {
        switch (code) {
            case SQL_CODE_DATE: f.conciseType = SQL_TYPE_DATE; f.precision = 0; break;
            case SQL_CODE_TIME: f.conciseType = SQL_TYPE_TIME; f.precision = 0; break;
            case SQL_CODE_TIMESTAMP: f.conciseType = SQL_TYPE_TIMESTAMP; f.precision = 6; break;
            default: break;
        }
        *out = f;
        return true;
    }
    if (t == SQL_INTERVAL) {
        if (code >= 1 && code <= 13) {
            // For example, code 13 gives concise code 113 and precision 6, because 13 is one of
            // the codes with seconds.
            f.conciseType = static_cast<int16_t>(code + 100);
            f.intervalPrecision = 2;
            if (IntervalWithSeconds(code)) f.precision = 6;
        }
        *out = f;
        return true;
    }
    if (t == SQL_C_DEFAULT) {
        f.conciseType = t;
        *out = f;
        return true;
    }
    // Every other verbose type is its own concise type, with the same fields.
    if (!DescConciseTypeFields(t, &f) || f.type != t) return false;
    f.intervalCode = -1;  // the verbose table sets no interval code
    *out = f;
    return true;
}
