// Descriptor fields: the category of a descriptor, and the mappings from a C or SQL
// type (with its sizes) to the values the descriptor fields report.  Used by the
// descriptor-field reader and writer.
#pragma once

#include <sql.h>

#include <cstdint>

#include "util/storage_type.h"

struct DescObj;

// What a descriptor is, from its allocation and type.
enum class DescCategory : uint8_t { kUser, kArd, kApd, kIrd, kIpd };
DescCategory DescCategoryOf(const DescObj *desc);
// "USER", "ARD", "APD", "IRD" or "IPD" (the trace's names).
const char *DescCategoryName(DescCategory category);
inline bool DescIsApplication(DescCategory c) {
    return c == DescCategory::kUser || c == DescCategory::kArd || c == DescCategory::kApd;
}
// True for an implicit descriptor that its statement uses: the IRD and IPD always, the
// implicit ARD or APD while no allocated descriptor stands in for it.  Such a
// descriptor's header and records are the statement's own attributes and bindings.
bool DescIsCurrent(const DescObj *desc, DescCategory category);

// SQL_DESC_TYPE of a concise type: 9 (SQL_DATETIME) for the date and time types, 10
// (SQL_INTERVAL) for the interval types, else the type itself.
int16_t DescVerboseType(int16_t type);
// SQL_DESC_DATETIME_INTERVAL_CODE of a concise type: 1 to 3 for date, time and
// timestamp (both numberings), the interval code for intervals, else 0.
int16_t DescIntervalCode(int16_t type);
// SQL_DESC_LENGTH from two candidates: `a` (an element or column size) for the fixed
// and numeric types, `b` (characters of a buffer) for character types; 0 otherwise.
int64_t DescLengthOf(int16_t type, int64_t a, int64_t b);
// SQL_DESC_OCTET_LENGTH of a type given `v`, the bytes of a variable-length value.
int64_t DescOctetLengthOf(int16_t type, int64_t v);
// SQL_DESC_PRECISION of an SQL type from its column size and decimal digits.
int16_t DescPrecisionOf(int16_t type, int32_t columnSize, int16_t decimalDigits);
// True when an IPD record's SQL_DESC_PRECISION is the decimal digits of the parameter
// it binds: for types 9 and 10, and for the time and timestamp types, whose precision
// is the digits of the seconds' fraction.
bool DescPrecisionIsDigits(int16_t type);
// SQL_DESC_NUM_PREC_RADIX of a type: 10, 2 or 0.
int32_t DescRadixOf(int16_t type);
// SQL_DESC_UNSIGNED of a column: SQL_TRUE for values stored unsigned (bit, unsigned
// integers) and for every type that is not numeric, SQL_FALSE for signed numbers.
int16_t DescUnsignedOf(int16_t type, StorageType storageType);
// SQL_DESC_DISPLAY_SIZE of an SQL type by ODBC's display-size rules: the characters
// needed to show any value of a column of that type, size and scale.
int64_t DescDisplaySizeOf(int16_t type, int32_t columnSize, int16_t decimalDigits);
// The fields the concise-type and verbose-type tables set when SQL_DESC_CONCISE_TYPE
// or SQL_DESC_TYPE is written.  False for a type outside the tables (S1092).
struct DescTypeFields {
    int16_t conciseType;       // -1: leave the concise type
    int16_t type;
    int16_t intervalCode;      // -1: leave
    int32_t intervalPrecision; // -1: leave
    int16_t precision;         // -1: leave
    int16_t scale;             // -1: leave
    int64_t length;            // -1: leave
};
bool DescConciseTypeFields(int16_t concise, DescTypeFields *out);
// `intervalCode` is the record's current SQL_DESC_DATETIME_INTERVAL_CODE.
bool DescVerboseTypeFields(int16_t type, int16_t intervalCode, DescTypeFields *out);

// Reads one descriptor field (record 0 for header fields) into `value` at the field's
// ODBC width (texts in the narrow or wide form by `width`, `bufferLength` in bytes).
// *length (when given) receives the bytes of the value (a text's whole length).
// Returns an ODBC return code with the error code on the descriptor: SQL_NO_DATA for
// a record above the count.
SQLRETURN DescGetField(DescObj *desc, int16_t recNumber, int16_t field, SQLPOINTER value,
                       SQLINTEGER bufferLength, int64_t *length, char width);
