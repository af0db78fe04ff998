// The ODBC 2 to ODBC 3 SQLSTATE mapping of the diagnostics: a table of exact codes,
// then the two class rules (S1xxx to HYxxx, S00xx to 42Sxx).
#include <cstring>

#include "odbc/diag/diag.h"

namespace {

struct StateMapping {
    const char *odbc2;
    const char *odbc3;
};

// Exact codes, tried in order before the class rules.  07001 (wrong number of
// parameters) is ODBC 3's 07002 (COUNT field incorrect).  22003 (numeric value out of
// range), 22008 (datetime field overflow) and 24000 (invalid cursor state) are ODBC 3
// states as they stand: a value that does not fit, a date no structure holds, or a
// read before the first fetch, is reported under them.  ODBC 3 names a bad scale
// HY104 (invalid precision or scale value); HY094 is no ODBC 3 state.
constexpr StateMapping kStateMap[] = {
    {"07001", "07002"}, {"S1002", "07009"}, {"S1093", "07009"}, {"01S03", "01001"}, {"01S04", "01001"},
    {"22005", "22018"}, {"37000", "42000"}, {"70100", "HY018"}, {"S1094", "HY104"},
};

}  // namespace

void MapSqlStateV3(char *sqlState) {
    for (const StateMapping &m : kStateMap) {
        if (std::strncmp(sqlState, m.odbc2, 5) == 0) {
            std::memcpy(sqlState, m.odbc3, 5);
            return;
        }
    }
    if (sqlState[0] == 'S' && sqlState[1] == '1') {
        sqlState[0] = 'H';
        sqlState[1] = 'Y';
    } else if (sqlState[0] == 'S' && sqlState[1] == '0' && sqlState[2] == '0') {
        sqlState[0] = '4';
        sqlState[1] = '2';
        sqlState[2] = 'S';
    }
}
