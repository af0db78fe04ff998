// SQLGetFunctions: which ODBC functions the driver implements, one by one, as the
// ODBC 2 array of 100 flags, or as the ODBC 3 bitmap.
#include <sqlext.h>

#include <array>
#include <cstring>

#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"

namespace {

constexpr int kOdbc2Entries = 100;  // SQL_API_ALL_FUNCTIONS: entries 0 to 99
constexpr int kBitmapWords = SQL_API_ODBC3_ALL_FUNCTIONS_SIZE;
constexpr int kBitmapBits = kBitmapWords * 16;

// Ranges of implemented function numbers, inclusive.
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

struct Tables {
    std::array<SQLUSMALLINT, kOdbc2Entries> odbc2{};
    std::array<SQLUSMALLINT, kBitmapWords> bitmap{};
};

constexpr Tables MakeTables() {
    Tables t;
    for (const Range &r : kImplemented) {
        for (int f = r.first; f <= r.last; ++f) {
            if (f < kOdbc2Entries) t.odbc2[f] = SQL_TRUE;
            t.bitmap[f / 16] = static_cast<SQLUSMALLINT>(t.bitmap[f / 16] | (1u << (f % 16)));
        }
    }
    return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

SQLRETURN GetFunctions(ConnObj *, SQLUSMALLINT fFunction, SQLUSMALLINT *pfExists) {
    if (pfExists == nullptr) return SQL_SUCCESS;
    if (fFunction == SQL_API_ALL_FUNCTIONS) {
        std::memcpy(pfExists, kTables.odbc2.data(), sizeof kTables.odbc2);
    } else if (fFunction == SQL_API_ODBC3_ALL_FUNCTIONS) {
        std::memcpy(pfExists, kTables.bitmap.data(), sizeof kTables.bitmap);
    } else if (fFunction < kOdbc2Entries) {
        *pfExists = kTables.odbc2[fFunction];
    } else if (fFunction < kBitmapBits) {
        *pfExists = (kTables.bitmap[fFunction / 16] >> (fFunction % 16)) & 1;
    } else {
        // No function number lies beyond the bitmap.
        *pfExists = SQL_FALSE;
    }
    return SQL_SUCCESS;
}
