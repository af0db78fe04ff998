// SQLGetInfo's information types: the ODBC value type of each one asked of the
// back-end, and the slot of its cached answer in the connection's ConnInfoCache.
#pragma once

#include <cstdint>

struct ConnObj;

// How an information type's answer is written.
enum class InfoKind : uint8_t {
    kNone,     // not an information type the driver answers (S1096)
    kShort,    // SQLUSMALLINT
    kInt,      // SQLUINTEGER (bitmasks and counts)
    kPointer,  // SQLULEN: a handle or a library handle
    kText,     // character string
};

// The kind of `type` and its cache slot (an index into the cache table of that kind:
// num16 for kShort, num32 for kInt and kPointer, text for kText).
struct InfoTypeSlot {
    InfoKind kind;
    int slot;
};
InfoTypeSlot InfoTypeLookup(uint16_t type);

// Whether the connection's SQL-type conversion table lists `sqlType` with a
// conversion flag in `mask`.  Date, time and timestamp types match in both their
// ODBC 2 and ODBC 3 codes.  False while the table has not been obtained.
bool ConnHasType(const ConnObj *conn, int16_t sqlType, uint32_t mask);

// The answer of an SQLUINTEGER information type as SQLGetInfo gives it (asked of the
// back-end once per connection).  0, kErrNotConnected, kErrInfoType for a type of
// another kind, or the back-end's code; *out is 0 on failure.
int ConnInfoInt(ConnObj *conn, uint16_t type, uint32_t *out);

// Tests only: true when the type lists are sorted (their order gives the slots).
bool TEST_InfoTypeListsSorted();
