// The table of PostgreSQL built-in types: names, literal quoting and the ODBC
// description of each, with the lookups of pg_types.h.
#include "drv_pgr95/pg_types.h"

#include <cstdio>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "drv_pgr95/pg_variant.h"
#include "util/row_buffer.h"

namespace {

// The name size described for servers at or after kPgVersionLongNames; older ones keep the 32 of
// the table's name row.
constexpr int32_t kLongNameSize = 64;

// How the SQL type and sizes of a row are chosen.
enum Kind : uint8_t {
    kFixed,     // sqlType and sizes as given
    kVarchar,   // VARCHAR, WVARCHAR when wide
    kName,      // kVarchar of 32, or of 64 from kPgVersionLongNames
    kChar,      // CHAR, WCHAR when wide
    kLong,      // LONGVARCHAR, WLONGVARCHAR when wide
    kCharMod,   // kChar sized by the modifier (length + 4); 255 without one
    kVarMod,    // kVarchar sized by the modifier
    kBitMod,    // CHAR sized by the modifier itself; 1 without one
    kNumeric,   // NUMERIC(precision, scale) from the modifier; VARCHAR 255 without one
    kInt8,      // BIGINT, NUMERIC under JET
    kDate,      // DATE, TYPE_DATE under ODBC 3
    kTime,      // TIME, TYPE_TIME under ODBC 3
    kTimestamp, // TIMESTAMP, TYPE_TIMESTAMP under ODBC 3
    kTimeTz,    // TIME, TYPE_TIME under ODBC 3
};

// sqlType is read only by kFixed rows (every other kind sets it or returns a Sized description),
// and the three sizes are used only by kinds that break out of the switch rather than return.
struct TypeRow {
    uint32_t oid;
    const char *name;
    const char *upper;
    bool quoted;
    Kind kind;
    int32_t sqlType;  // for kFixed
    int32_t columnSize;
    int32_t displaySize;
    int32_t octetLength;
};

// Looked up by full OID with a linear scan, so the order here does not matter to Find; an OID
// missing from the table is treated as unknown by every lookup.
constexpr TypeRow kTypes[] = {
    {16, "bool", "BOOLEAN", false, kFixed, SQL_BIT, 1, 1, 1},
    // Bytes, as the bytes: the row reader decodes the server's text form.
    {17, "bytea", "BYTEA", true, kFixed, SQL_LONGVARBINARY, 8000, 16000, 8000},
    {18, "char", "CHAR", true, kCharMod, 0, 0, 0, 0},
    {19, "name", "NAME", true, kName, 0, 32, 32, 32},
    {20, "int8", "BIGINT", false, kInt8, 0, 19, 20, 8},
    {21, "int2", "SMALLINT", false, kFixed, SQL_SMALLINT, 5, 6, 2},
    {22, "int2vector", "INT2VECTOR", true, kFixed, SQL_LONGVARCHAR, 8000, 8000, 8000},
    {23, "int4", "INTEGER", false, kFixed, SQL_INTEGER, 10, 11, 4},
    {24, "regproc", "REGPROC", true, kVarchar, 0, 16, 16, 16},
    {25, "text", "TEXT", true, kLong, 0, 8000, 8000, 8000},
    {26, "oid", "OID", false, kFixed, SQL_INTEGER, 10, 11, 4},
    {27, "tid", "TID", true, kVarchar, 0, 19, 19, 19},
    {28, "xid", "XID", false, kFixed, SQL_INTEGER, 12, 13, 4},
    {29, "cid", "CID", false, kFixed, SQL_INTEGER, 10, 11, 4},
    {30, "oidvector", "OIDVECTOR", true, kFixed, SQL_VARCHAR, 89, 89, 89},
    {32, "set", "SET", true, kFixed, SQL_LONGVARCHAR, 8000, 8000, 8000},
    {210, "smgr", "SMGR", true, kFixed, SQL_VARCHAR, 12, 12, 12},
    {409, "char2", "CHAR2", true, kChar, 0, 2, 2, 2},
    {410, "char4", "CHAR4", true, kChar, 0, 4, 4, 4},
    {411, "char8", "CHAR8", true, kChar, 0, 8, 8, 8},
    {600, "point", "POINT", true, kFixed, SQL_VARCHAR, 24, 24, 24},
    {601, "lseg", "LSEG", true, kFixed, SQL_VARCHAR, 48, 48, 48},
    {602, "path", "PATH", true, kFixed, SQL_LONGVARCHAR, 8000, 8000, 8000},
    {603, "box", "BOX", true, kFixed, SQL_VARCHAR, 100, 100, 100},
    {604, "polygon", "POLYGON", true, kFixed, SQL_LONGVARCHAR, 8000, 8000, 8000},
    {605, "filename", "FILENAME", true, kFixed, SQL_VARCHAR, 255, 255, 255},
    {628, "line", "LINE", true, kFixed, SQL_VARCHAR, 48, 48, 48},
    {650, "cidr", "CIDR", true, kFixed, SQL_VARCHAR, 64, 64, 64},
    {700, "float4", "FLOAT4", false, kFixed, SQL_REAL, 7, 13, 4},
    {701, "float8", "FLOAT8", false, kFixed, SQL_DOUBLE, 15, 24, 8},
    {702, "abstime", "ABSTIME", true, kFixed, SQL_VARCHAR, 20, 20, 20},
    {703, "reltime", "RELTIME", true, kFixed, SQL_VARCHAR, 20, 20, 20},
    {704, "tinterval", "TINTERVAL", true, kFixed, SQL_VARCHAR, 47, 47, 47},
    {705, "unknown", "UNKNOWN", true, kFixed, SQL_VARCHAR, 255, 255, 255},
    {718, "circle", "CIRCLE", true, kFixed, SQL_VARCHAR, 47, 47, 47},
    {790, "money", "MONEY", false, kFixed, SQL_VARCHAR, 24, 24, 24},
    {829, "macaddr", "MACADDR", true, kFixed, SQL_VARCHAR, 64, 64, 64},
    {869, "inet", "INET", true, kFixed, SQL_VARCHAR, 64, 64, 64},
    {1033, "aclitem", "ACLITEM", true, kFixed, SQL_LONGVARCHAR, 8000, 8000, 8000},
    {1042, "bpchar", "BPCHAR", true, kCharMod, 0, 0, 0, 0},
    {1043, "varchar", "VARCHAR", true, kVarMod, 0, 0, 0, 0},
    {1082, "date", "DATE", true, kDate, 0, 10, 10, 10},
    {1083, "time", "TIME", true, kTime, 0, 16, 16, 16},
    {1114, "timestamp", "TIMESTAMP", true, kTimestamp, 0, 19, 19, 16},
    {1184, "timestamptz", "TIMESTAMPTZ", true, kTimestamp, 0, 30, 30, 30},
    {1186, "interval", "INTERVAL", true, kFixed, SQL_VARCHAR, 47, 47, 47},
    {1266, "timetz", "TIMETZ", true, kTimeTz, 0, 22, 22, 22},
    {1296, "timedate", "TIMEDATE", true, kFixed, SQL_VARCHAR, 47, 47, 47},
    {1560, "bit", "BIT", false, kBitMod, 0, 0, 0, 0},
    {1562, "varbit", "VARBIT", true, kFixed, SQL_LONGVARCHAR, 8000, 8000, 8000},
    {1700, "numeric", "NUMERIC", false, kNumeric, 0, 0, 0, 0},
};

const TypeRow *Find(uint32_t oid) {
    for (const TypeRow &r : kTypes)
        if (r.oid == oid) return &r;
    return nullptr;
}

// Column size, octet length and display size all take the one size, with 0 decimal digits; note
// the PgSqlDesc field order.
PgSqlDesc Sized(int32_t sqlType, int32_t size) { return {sqlType, size, size, 0, size}; }

}  // namespace

PgSqlDesc PgTypeDescribe(uint32_t oid, int32_t typmod, bool jet, uint32_t odbcVersion, bool wide,
                         int32_t serverVersion) {
    // The wide flag counts only in the wide deliverable; in the narrow one every character type
    // keeps its narrow code.
    wide = wide && kPgVariant.wideText;
    const int32_t varchar = wide ? SQL_WVARCHAR : SQL_VARCHAR;
    const int32_t fixedChar = wide ? SQL_WCHAR : SQL_CHAR;
    const int32_t longChar = wide ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
    const bool odbc3 = odbcVersion >= 3;
    // Character lengths travel as length + 4; "no modifier" is -1 (anything below 4).
    const int32_t charLen = typmod >= 4 ? typmod - 4 : 255;

    const TypeRow *r = Find(oid);
    // An unknown type is narrow VARCHAR 255 even for a wide client.
    if (r == nullptr) return Sized(SQL_VARCHAR, 255);
    // Base description from the table row; the kinds that break below only change its SQL type or
    // decimal digits.
    PgSqlDesc d{r->sqlType, r->octetLength, r->columnSize, 0, r->displaySize};
    switch (r->kind) {
    case kFixed: break;
    case kName:
        d.sqlType = varchar;
        // From that version on a name is 64 whether wide or narrow; before it the table's 32
        // stays.
        if (serverVersion >= kPgVersionLongNames) return Sized(varchar, kLongNameSize);
        break;
    case kVarchar: d.sqlType = varchar; break;
    case kChar: d.sqlType = fixedChar; break;
    case kLong: d.sqlType = longChar; break;
    case kCharMod: return Sized(fixedChar, charLen);
    case kVarMod: return Sized(varchar, charLen);
    // A bit modifier is the length itself, not length + 4: bit(5) gives CHAR 5, no modifier gives
    // 1; always narrow CHAR.
    case kBitMod: return Sized(SQL_CHAR, typmod >= 0 ? typmod : 1);
    case kNumeric: {
        if (typmod < 4) return Sized(SQL_VARCHAR, 255);
        // The modifier packs precision and scale above 4: numeric(10,2) arrives as ((10 << 16) |
        // 2) + 4 = 655366, so m = 655362, precision 10, scale 2.
        uint32_t m = static_cast<uint32_t>(typmod - 4);
        PgSqlDesc n = Sized(SQL_NUMERIC, static_cast<int32_t>(m >> 16));
        n.decimalDigits = static_cast<int16_t>(m & 0xFFFF);
        return n;
    }
    case kInt8: d.sqlType = jet ? SQL_NUMERIC : SQL_BIGINT; break;
    case kDate: d.sqlType = odbc3 ? SQL_TYPE_DATE : SQL_DATE; break;
    case kTime: d.sqlType = odbc3 ? SQL_TYPE_TIME : SQL_TIME; break;
    case kTimestamp: d.sqlType = odbc3 ? SQL_TYPE_TIMESTAMP : SQL_TIMESTAMP; break;
    case kTimeTz: d.sqlType = odbc3 ? SQL_TYPE_TIME : SQL_TIME; break;
    }
    // Modifiers 0 to 5 are kept as the precision; -1 or 6 and above give 6. Sizes are recomputed
    // for timestamp (1114) only: timestamp(3) gives 23, timestamp(0) 19, no modifier 26;
    // timestamptz and timetz keep the table's sizes.
    if (r->kind == kTime || r->kind == kTimestamp || r->kind == kTimeTz) {
        // Fractional seconds: the modifier is their precision, 6 without one.
        d.decimalDigits = static_cast<int16_t>(typmod >= 0 && typmod < 6 ? typmod : 6);
        // "yyyy-mm-dd hh:mm:ss" and, with a fraction, its point and digits.
        if (oid == 1114) d.columnSize = d.displaySize = d.decimalDigits > 0 ? 20 + d.decimalDigits : 19;
    }
    return d;
}

void PgTypeToSql(uint32_t oid, int32_t typmod, int32_t *sqlType, int32_t *octetLength,
                 int32_t *columnSize, int16_t *decimalDigits, int32_t *displaySize,
                 uint32_t jet, uint32_t odbcVersion, uint32_t wide, int32_t serverVersion) {
    // The integer flags become booleans here (any non-zero is true); each result is written only
    // through a non-null pointer.
    PgSqlDesc d = PgTypeDescribe(oid, typmod, jet != 0, odbcVersion, wide != 0, serverVersion);
    if (sqlType) *sqlType = d.sqlType;
    if (octetLength) *octetLength = d.octetLength;
    if (columnSize) *columnSize = d.columnSize;
    if (decimalDigits) *decimalDigits = d.decimalDigits;
    if (displaySize) *displaySize = d.displaySize;
}

bool PgTypeKnown(uint32_t oid) { return Find(oid) != nullptr; }

void PgTypeName(uint32_t oid, char *out, size_t size) {
    // A null or zero-sized buffer is left untouched.
    if (out == nullptr || size == 0) return;
    const TypeRow *r = Find(oid);
    snprintf(out, size, "%s", r ? r->name : "");
}

const char *PgTypeNameUpper(uint32_t oid) {
    const TypeRow *r = Find(oid);
    return r ? r->upper : "VARCHAR";
}

const char *PgTypeLiteralQuote(uint32_t oid) {
    const TypeRow *r = Find(oid);
    return r && r->quoted ? "'" : "";
}

namespace {

// Both the ODBC 2 and the ODBC 3 date and time codes count, so either mapping of PgTypeDescribe
// reaches the text storage.
bool IsDateTimeSql(int32_t sqlType) {
    switch (sqlType) {
    case SQL_DATE: case SQL_TYPE_DATE: case SQL_TIME: case SQL_TYPE_TIME:
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return true;
    default: return false;
    }
}

}  // namespace

int32_t PgStorageSizeForSql(int32_t sqlType, int32_t octetLength) {
    // A DATE column described with octet length 10 is still stored in kPgDateTimeTextMax bytes, so
    // longer server texts fit.
    return IsDateTimeSql(sqlType) ? kPgDateTimeTextMax : octetLength;
}

// Date and time types are checked first, before the switch's default; the binary and wide cases
// cover codes PgTypeDescribe itself may never return.
StorageType PgStorageTypeForSql(int32_t sqlType) {
    if (IsDateTimeSql(sqlType)) return kStoreChar1;
    switch (sqlType) {
    case SQL_BIT: return kStoreBit;
    case SQL_WLONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_WCHAR: return kStoreHeapWChar;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY: return kStoreHeapBinary;
    default: return kStoreHeapChar;
    }
}
