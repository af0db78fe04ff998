// SQLGetFunctions: which ODBC functions the driver implements, one by one, as the
// ODBC 2 array of 100 flags, or as the ODBC 3 bitmap.
#include <sqlext.h>

#include <array>
#include <cstring>

#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/info/get_info.h"

namespace {

constexpr int kOdbc2Entries = 100;  // SQL_API_ALL_FUNCTIONS: entries 0 to 99
constexpr int kBitmapWords = SQL_API_ODBC3_ALL_FUNCTIONS_SIZE;
constexpr int kBitmapBits = kBitmapWords * 16;

// Ranges of implemented function numbers, inclusive (SQLSetPos and SQLBulkOperations
// then answer by what the cursors serve).
struct Range {
    int first, last;
};
constexpr Range kImplemented[] = {
    {SQL_API_SQLALLOCCONNECT, SQL_API_SQLBULKOPERATIONS},  // 1 to 24
    {SQL_API_SQLCOLUMNS, SQL_API_SQLTABLES},               // 40 to 54
    {SQL_API_SQLCOLUMNPRIVILEGES, SQL_API_SQLCOLUMNPRIVILEGES},
    {SQL_API_SQLDESCRIBEPARAM, SQL_API_SQLSETPOS},         // 58 to 68
    {SQL_API_SQLTABLEPRIVILEGES, SQL_API_SQLTABLEPRIVILEGES},
    {SQL_API_SQLBINDPARAMETER, SQL_API_SQLBINDPARAMETER},
    // Every ODBC 3 function but SQLBindParam (1002).
    // 1013 and 1015 name no function.
    {SQL_API_SQLALLOCHANDLE, SQL_API_SQLALLOCHANDLE},
    {SQL_API_SQLCLOSECURSOR, SQL_API_SQLGETENVATTR},       // 1003 to 1012
    {SQL_API_SQLGETSTMTATTR, SQL_API_SQLGETSTMTATTR},      // 1014
    {SQL_API_SQLSETCONNECTATTR, SQL_API_SQLFETCHSCROLL},   // 1016 to 1021
};

struct FunctionTables {
    std::array<SQLUSMALLINT, kOdbc2Entries> odbc2{};
    std::array<SQLUSMALLINT, kBitmapWords> bitmap{};
};

constexpr FunctionTables MakeTables() {
    FunctionTables t;
    for (const Range &r : kImplemented) {
        for (int f = r.first; f <= r.last; ++f) {
            if (f < kOdbc2Entries) t.odbc2[f] = SQL_TRUE;
            t.bitmap[f / 16] = static_cast<SQLUSMALLINT>(t.bitmap[f / 16] | (1u << (f % 16)));
        }
    }
    return t;
}

constexpr FunctionTables kTables = MakeTables();

void Mark(FunctionTables *t, int f, bool exists) {
    const auto bit = static_cast<SQLUSMALLINT>(1u << (f % 16));
    t->odbc2[f] = exists ? SQL_TRUE : SQL_FALSE;
    t->bitmap[f / 16] = static_cast<SQLUSMALLINT>(exists ? t->bitmap[f / 16] | bit
                                                         : t->bitmap[f / 16] & ~bit);
}

// SQLSetPos and SQLBulkOperations exist when some cursor carries out one of their
// operations, as SQLGetInfo says: the positioned operations (SQL_POS_OPERATIONS) and
// the bulk operations among the attributes of the scrollable cursor types.  The
// driver's entry points are there either way; what the cursors serve decides.
FunctionTables ConnTables(ConnObj *conn) {
    FunctionTables t = kTables;
    uint32_t positioned = 0;
    ConnInfoInt(conn, SQL_POS_OPERATIONS, &positioned);
    constexpr uint32_t kBulk = SQL_CA1_BULK_ADD | SQL_CA1_BULK_UPDATE_BY_BOOKMARK |
                               SQL_CA1_BULK_DELETE_BY_BOOKMARK | SQL_CA1_BULK_FETCH_BY_BOOKMARK;
    uint32_t bulk = 0;
    for (uint16_t type : {SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES1,
                          SQL_DYNAMIC_CURSOR_ATTRIBUTES1}) {
        uint32_t attributes = 0;
        ConnInfoInt(conn, type, &attributes);
        bulk |= attributes & kBulk;
    }
    Mark(&t, SQL_API_SQLSETPOS, positioned != 0);
    Mark(&t, SQL_API_SQLBULKOPERATIONS, bulk != 0);
    return t;
}

}  // namespace

SQLRETURN GetFunctions(ConnObj *conn, SQLUSMALLINT fFunction, SQLUSMALLINT *pfExists) {
    if (pfExists == nullptr) return SQL_SUCCESS;
    const FunctionTables tables = ConnTables(conn);
    if (fFunction == SQL_API_ALL_FUNCTIONS) {
        std::memcpy(pfExists, tables.odbc2.data(), sizeof tables.odbc2);
    } else if (fFunction == SQL_API_ODBC3_ALL_FUNCTIONS) {
        std::memcpy(pfExists, tables.bitmap.data(), sizeof tables.bitmap);
    } else if (fFunction < kOdbc2Entries) {
        *pfExists = tables.odbc2[fFunction];
    } else if (fFunction < kBitmapBits) {
        *pfExists = (tables.bitmap[fFunction / 16] >> (fFunction % 16)) & 1;
    } else {
        // No function number lies beyond the bitmap.
        *pfExists = SQL_FALSE;
    }
    return SQL_SUCCESS;
}
