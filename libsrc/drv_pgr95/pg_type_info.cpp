// The type-information result of SQLGetTypeInfo: a static list of the PostgreSQL
// types an application can create columns of, served without asking the server.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdio>
#include <cstring>

#include "drv_pgr95/pg_catalog.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_stmt_info.h"
#include "drv_pgr95/pg_variant.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"

namespace {

constexpr int kNull = -9999;

// One row of the result as stored in the table; LITERAL_PREFIX and LITERAL_SUFFIX are both filled
// from `literal`, and the fields marked kNull hold that value for "none".
struct TypeInfoRow {
    const char *name;
    int16_t dataType;
    int32_t columnSize;
    const char *literal;        // prefix and suffix; null for none
    const char *createParams;
    int16_t caseSensitive;
    int16_t searchable;
    int16_t autoUnique;
    int16_t minScale, maxScale;  // kNull for none
    int16_t sqlDataType;
    int16_t datetimeSub;        // kNull for none
    int32_t radix;              // kNull for none
};

// Which rows a connection lists for all types.
enum RowSet : uint8_t { kAlways, kWideOnly, kOdbc2Only, kOdbc3Only };

// The row set is consulted in full only when all types are listed (Listed); a request for one type
// checks only kWideOnly, against the deliverable and not the connection.
struct TypeInfoEntry {
    TypeInfoRow row;
    RowSet set;
};

// Ordered by DATA_TYPE, and within one DATA_TYPE the closest type first, as
// SQLGetTypeInfo lists them.
constexpr TypeInfoEntry kTypeRows[] = {
    {{"text", SQL_WLONGVARCHAR, 63000, "'", nullptr, 1, 2, 0, kNull, kNull, SQL_WLONGVARCHAR, kNull, kNull}, kWideOnly},
    {{"varchar", SQL_WVARCHAR, 255, "'", "maxlength", 1, 3, 0, kNull, kNull, SQL_WVARCHAR, kNull, kNull}, kWideOnly},
    {{"char", SQL_WCHAR, 255, "'", "maxlength", 1, 3, 0, kNull, kNull, SQL_WCHAR, kNull, kNull}, kWideOnly},
    {{"bool", SQL_BIT, 1, nullptr, nullptr, 0, 2, 0, kNull, kNull, SQL_BIT, kNull, kNull}, kAlways},
    {{"int8", SQL_BIGINT, 19, nullptr, nullptr, 0, 2, 0, 0, 0, SQL_BIGINT, kNull, 10}, kAlways},
    {{"bytea", SQL_LONGVARBINARY, 63000, "'", nullptr, 1, 2, 0, kNull, kNull, SQL_LONGVARBINARY, kNull, kNull}, kAlways},
    {{"text", SQL_LONGVARCHAR, 63000, "'", nullptr, 1, 2, 0, kNull, kNull, SQL_LONGVARCHAR, kNull, kNull}, kAlways},
    {{"char", SQL_CHAR, 255, "'", "maxlength", 1, 3, 0, kNull, kNull, SQL_CHAR, kNull, kNull}, kAlways},
    {{"numeric", SQL_NUMERIC, 38, nullptr, "precision,scale", 0, 2, 0, -84, 127, SQL_NUMERIC, kNull, 10}, kAlways},
    {{"numeric", SQL_DECIMAL, 38, nullptr, "precision,scale", 0, 2, 0, -84, 127, SQL_DECIMAL, kNull, 10}, kAlways},
    {{"int4", SQL_INTEGER, 10, nullptr, nullptr, 0, 2, 0, 0, 0, SQL_INTEGER, kNull, 10}, kAlways},
    {{"serial", SQL_INTEGER, 10, nullptr, nullptr, 0, 2, 1, 0, 0, SQL_INTEGER, kNull, 10}, kAlways},
    {{"int2", SQL_SMALLINT, 5, nullptr, nullptr, 0, 2, 0, 0, 0, SQL_SMALLINT, kNull, 10}, kAlways},
    {{"float4", SQL_REAL, 7, nullptr, nullptr, 0, 2, 0, kNull, kNull, SQL_REAL, kNull, 2}, kAlways},
    {{"float8", SQL_DOUBLE, 15, nullptr, nullptr, 0, 2, 0, kNull, kNull, SQL_DOUBLE, kNull, 2}, kAlways},
    {{"date", SQL_DATE, 10, "'", nullptr, 0, 2, 0, 0, 0, SQL_DATETIME, 1, kNull}, kOdbc2Only},
    {{"time", SQL_TIME, 10, "'", nullptr, 0, 2, 0, 0, 0, SQL_DATETIME, 2, kNull}, kOdbc2Only},
    {{"timestamp", SQL_TIMESTAMP, 26, "'", nullptr, 0, 2, 0, 0, 6, SQL_DATETIME, 3, kNull}, kOdbc2Only},
    {{"varchar", SQL_VARCHAR, 255, "'", "maxlength", 1, 3, 0, kNull, kNull, SQL_VARCHAR, kNull, kNull}, kAlways},
    {{"date", SQL_TYPE_DATE, 10, "'", nullptr, 0, 2, 0, 0, 0, SQL_DATETIME, 1, kNull}, kOdbc3Only},
    {{"time", SQL_TYPE_TIME, 10, "'", nullptr, 0, 2, 0, 0, 0, SQL_DATETIME, 2, kNull}, kOdbc3Only},
    {{"timestamp", SQL_TYPE_TIMESTAMP, 26, "'", nullptr, 0, 2, 0, 0, 6, SQL_DATETIME, 3, kNull}, kOdbc3Only},
};
constexpr int kTypeRowCount = sizeof kTypeRows / sizeof kTypeRows[0];

// The row that answers a request for one SQL type: the row of that DATA_TYPE, or for a
// type PostgreSQL stores in another the row that holds it.
struct TypeRequest {
    int16_t asked;
    int16_t dataType;
};
// Only the asked types listed here are redirected: asking for SQL_TINYINT answers with the int2
// row, SQL_FLOAT with the float8 row; any other type is looked up as itself.
constexpr TypeRequest kRequestMap[] = {
    {SQL_TINYINT, SQL_SMALLINT},
    {SQL_FLOAT, SQL_DOUBLE},
};

// The 19 result columns.
struct InfoColumn {
    const char *name;
    int16_t sqlType;
    int32_t size;
};
// The order of this array is the column order of the result; PgTypeInfoFetch fills cells by these
// indexes (0, 3, 4, 5 and 12 as text, the rest as integers).
constexpr InfoColumn kColumns[] = {
    {"TYPE_NAME", SQL_VARCHAR, 32},       {"DATA_TYPE", SQL_SMALLINT, 5},
    {"COLUMN_SIZE", SQL_INTEGER, 10},     {"LITERAL_PREFIX", SQL_VARCHAR, 4},
    {"LITERAL_SUFFIX", SQL_VARCHAR, 4},   {"CREATE_PARAMS", SQL_VARCHAR, 32},
    {"NULLABLE", SQL_SMALLINT, 5},        {"CASE_SENSITIVE", SQL_SMALLINT, 5},
    {"SEARCHABLE", SQL_SMALLINT, 5},      {"UNSIGNED_ATTRIBUTE", SQL_SMALLINT, 5},
    {"FIXED_PREC_SCALE", SQL_SMALLINT, 5}, {"AUTO_UNIQUE_VALUE", SQL_SMALLINT, 5},
    {"LOCAL_TYPE_NAME", SQL_VARCHAR, 32}, {"MINIMUM_SCALE", SQL_SMALLINT, 5},
    {"MAXIMUM_SCALE", SQL_SMALLINT, 5},   {"SQL_DATA_TYPE", SQL_SMALLINT, 5},
    {"SQL_DATETIME_SUB", SQL_SMALLINT, 5}, {"NUM_PREC_RADIX", SQL_INTEGER, 10},
    {"INTERVAL_PRECISION", SQL_SMALLINT, 5},
};
constexpr uint16_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

// kWideOnly rows need both a wide client and the wide deliverable; any ODBC version other than 3
// (2, or one not set) gets the ODBC 2 date and time codes.
bool Listed(RowSet set, const PgConnRec *conn) {
    switch (set) {
    case kWideOnly: return conn->wideClient != 0 && kPgVariant.wideText;
    case kOdbc2Only: return conn->odbcVersion != 3;
    case kOdbc3Only: return conn->odbcVersion == 3;
    default: return true;
    }
}

// The next row of the result, or null at its end.  The static selector holds the
// SQL type asked for (0 all), the row counter the rows delivered.
const TypeInfoRow *PgTypeInfoNextRow(PgStmtRec *stmt) {
    const int16_t asked = stmt->staticSelector;
    if (asked != 0) {
        // A single-type request yields at most one row: the counter is 0 only on the first call,
        // so every later call ends the result.
        if (stmt->staticRowCounter++ != 0) return nullptr;
        int16_t dataType = asked;
        for (const TypeRequest &m : kRequestMap)
            if (m.asked == asked) dataType = m.dataType;
        // The first matching row wins, which is why the table puts the closest type first:
        // SQL_INTEGER gives int4, never serial; in the narrow deliverable a wide type matches
        // nothing.
        for (const TypeInfoEntry &e : kTypeRows)
            if (e.row.dataType == dataType && (e.set != kWideOnly || kPgVariant.wideText))
                return &e.row;
        // A type with no row (or a wide one in the narrow deliverable) gives an empty result
        // rather than an error.
        return nullptr;
    }
    // The counter indexes the table and advances over skipped rows too, so a later fetch resumes
    // just after the last row examined.
    while (stmt->staticRowCounter < kTypeRowCount) {
        const TypeInfoEntry &e = kTypeRows[stmt->staticRowCounter++];
        if (Listed(e.set, stmt->conn)) return &e.row;
    }
    return nullptr;
}

}  // namespace

// Describes the 19-column result and arms the row source; nothing is sent to the server, and rows
// are produced later by PgTypeInfoFetch.
int DRV_DDTypeInfo(BeHandle h, int16_t sqlType) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) return kErrArgumentValue;
    // Reset comes first so any earlier result of the statement is gone; an allocation failure
    // below then leaves the statement with no result at all.
    PgStmtReset(stmt);
    ColumnDesc *d = ColumnDescsAlloc(kColumnCount);
    if (d == nullptr) return kErrMemory;
    for (uint16_t i = 0; i < kColumnCount; ++i) {
        const InfoColumn &c = kColumns[i];
        snprintf(d[i].name, sizeof d[i].name, "%s", c.name);
        // The columns have no server type, so the native type is set to -9999.
        d[i].native_type = static_cast<uint32_t>(-9999);
        d[i].sql_type = c.sqlType;
        d[i].nullable_updatable = 0;
        d[i].column_size = c.size;
        // Integer columns get one more position than their digits, room for a sign: SMALLINT 5
        // gives 6, INTEGER 10 gives 11.
        d[i].display_size = c.sqlType == SQL_VARCHAR ? c.size : c.size + 1;
        switch (c.sqlType) {
        // Only SMALLINT and VARCHAR are named; every other column type here (INTEGER) falls to the
        // 4-byte integer storage.
        case SQL_VARCHAR: d[i].storage_type = kStoreCharNul; d[i].storage_size = c.size; break;
        case SQL_SMALLINT: d[i].storage_type = kStoreInt16; d[i].storage_size = 2; break;
        default: d[i].storage_type = kStoreInt32; d[i].storage_size = 4; break;
        }
    }
    stmt->results = d;
    stmt->resultCount = kColumnCount;
    stmt->columnsDescribed = 1;
    stmt->resultKind = 2;
    // PgTypeInfoNextRow reads these two: sqlType 0 (SQL_ALL_TYPES) lists every row for the
    // connection, any other value answers that one type.
    stmt->staticSelector = sqlType;
    stmt->staticRowCounter = 0;
    stmt->flags |= kPgStmtResult;
    return kErrNone;
}

int PgTypeInfoFetch(PgStmtRec *stmt, uint16_t n, RowBuffer *rows) {
    bool ready;
    // Until the static-row setup reports ready, its return code is passed back unchanged and no
    // row is produced.
    int rc = PgStaticRowsBegin(stmt, n, rows, &ready);
    if (!ready) return rc;
    uint32_t r = 0;
    // Stops after n rows or at the end of the rows, whichever comes first; r is then the number
    // delivered.
    for (; r < n; ++r) {
        const TypeInfoRow *t = PgTypeInfoNextRow(stmt);
        if (t == nullptr) break;
        // By column; the text columns' places are not read.
        const int32_t ints[kColumnCount] = {
            0, t->dataType, t->columnSize, 0, 0, 0, SQL_NULLABLE, t->caseSensitive, t->searchable,
            0, 0, t->autoUnique, 0, t->minScale, t->maxScale, t->sqlDataType, t->datetimeSub,
            t->radix, kNull};
        // LOCAL_TYPE_NAME repeats TYPE_NAME, and prefix and suffix are the same text; a null
        // literal or create-params pointer is handed on as is.
        PgCellSetString(rows, r, 0, t->name, false);
        PgCellSetString(rows, r, 3, t->literal, false);
        PgCellSetString(rows, r, 4, t->literal, false);
        PgCellSetString(rows, r, 5, t->createParams, false);
        PgCellSetString(rows, r, 12, t->name, false);
        // Every non-text column takes its value from `ints` at the same index, so that array must
        // follow kColumns; NULLABLE is always SQL_NULLABLE and INTERVAL_PRECISION always kNull.
        for (int c = 0; c < kColumnCount; ++c)
            if (kColumns[c].sqlType != SQL_VARCHAR) PgCellSetInt(rows, r, c, ints[c]);
    }
    // Fewer than n rows, down to 0, marks the end of the result; the statement keeps the same
    // count.
    rows->row_count = static_cast<int32_t>(r);
    stmt->rowCount = static_cast<int32_t>(r);
    return kErrNone;
}
