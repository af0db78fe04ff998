// Type mapping: how a PostgreSQL type OID and type modifier become the ODBC
// description of a column, and the name and literal-quote tables keyed by the same
// OIDs.  OIDs are full 32-bit values: a user type is never mistaken for a built-in
// one whose OID equals its low 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/storage_type.h"

// The ODBC description of a type.
struct PgSqlDesc {
    int32_t sqlType;
    int32_t octetLength;    // the size its row-buffer cells take (PgStorageSizeForSql); ODBC's
                            // transfer octet length is ColumnTransferOctetLength's
    int32_t columnSize;
    int16_t decimalDigits;
    int32_t displaySize;
};

// First server version whose names (type "name": identifiers, catalog names) hold 63
// bytes; before it they hold 31.  Described sizes are 64 and 32.
inline constexpr int32_t kPgVersionLongNames = 7003000;

// Describes type `oid` with modifier `typmod` (-1 for none) from a server of
// `serverVersion` (0 unknown, taken as the oldest).  `jet`: int8 becomes NUMERIC;
// `odbcVersion` 3: date and time types get the ODBC 3 codes 91 to 93; `wide`:
// character types become the wide SQL types (in the wide deliverable only; the narrow
// one ignores it, pg_variant.h).  Types not in the table are VARCHAR of 255.  Times and
// timestamps have their fractional precision as decimal digits (the modifier, 6
// without one).
PgSqlDesc PgTypeDescribe(uint32_t oid, int32_t typmod, bool jet, uint32_t odbcVersion, bool wide,
                         int32_t serverVersion);

// The same with the out-argument shape the catalog code uses; any out pointer may be
// null.
void PgTypeToSql(uint32_t oid, int32_t typmod, int32_t *sqlType, int32_t *octetLength,
                 int32_t *columnSize, int16_t *decimalDigits, int32_t *displaySize,
                 uint32_t jet, uint32_t odbcVersion, uint32_t wide, int32_t serverVersion);

// True when the type is one of the built-in types the driver describes (a type it
// does not know, such as a domain, is described as VARCHAR of 255).
bool PgTypeKnown(uint32_t oid);
// The lower-case type name into out (size bytes, always NUL-terminated when size >
// 0); the empty text for a type not in the table.
void PgTypeName(uint32_t oid, char *out, size_t size);
// The upper-case type name; "VARCHAR" for a type not in the table.  Static text.
const char *PgTypeNameUpper(uint32_t oid);
// "'" when values of the type are written as quoted literals, else "".  Static text.
const char *PgTypeLiteralQuote(uint32_t oid);

// The row-buffer storage type that carries values of an ODBC SQL type read from the
// server: BIT values are parsed, DATE, TIME and TIMESTAMP values kept as the server's
// text in the cell (kStoreChar1: values no ODBC structure holds, such as 'infinity',
// BC dates or a time's fraction, stay readable; the call layer parses the text when
// a structure is asked for), wide character types held as wide text, binary types as
// their bytes, everything else as its server text.
StorageType PgStorageTypeForSql(int32_t sqlType);
// The declared size of that storage for a column whose octet length is
// `octetLength`: kPgDateTimeTextMax bytes for the date and time types, else the
// octet length.
int32_t PgStorageSizeForSql(int32_t sqlType, int32_t octetLength);
// Longest server text of a date or time value a row keeps (ISO needs at most 38).
constexpr int32_t kPgDateTimeTextMax = 63;
