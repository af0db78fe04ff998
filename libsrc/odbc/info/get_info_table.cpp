// The information types SQLGetInfo asks of the back-end, by the value type ODBC
// gives each.  A type's position in its list is its slot in the connection's cache.
#include <sqlext.h>

#include <algorithm>
#include <iterator>

#include "odbc/handles/conn_obj.h"
#include "odbc/info/get_info.h"

namespace {

// Each list sorted (a unit test checks the order and the cache sizes).
constexpr uint16_t kShortTypes[] = {
    0, 1, 12, 15, 22, 23, 24, 28, 30, 31, 32, 33, 34, 35, 46, 74,
    75, 84, 85, 88, 93, 97, 98, 99, 100, 101, 106, 107, 114, 116, 10005,
};

constexpr uint16_t kIntTypes[] = {
    // SQL_DRIVER_HDBC, _HENV, _HSTMT, _HLIB and _HDESC are pointer-sized; they share
    // this list's slots (see kPointerTypes).
    3, 4, 5, 8, 26, 43, 44, 48, 49, 50, 51, 52,
    // The SQL_CONVERT_* types: asked of the back-end only when it answers them itself.
    53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71,
    72, 76, 78, 79, 80, 81, 82, 83, 86,
    91, 92, 95, 96, 102, 104, 105, 108, 109, 110, 112, 115, 117, 118, 119, 120, 121,
    122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140,
    141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156,
    157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 172, 10001,
    10021, 10022, 65003,
};

constexpr uint16_t kPointerTypes[] = {
    SQL_DRIVER_HDBC, SQL_DRIVER_HENV, SQL_DRIVER_HSTMT, SQL_DRIVER_HLIB, SQL_DRIVER_HDESC,
};

constexpr uint16_t kTextTypes[] = {
    6, 7, 10, 11, 13, 14, 16, 17, 18, 19, 20, 21, 25, 27, 29, 36, 37, 38,
    39, 40, 41, 42, 45, 47, 73, 87, 89, 90, 94, 103, 111, 113, 10000, 10002, 10003, 10004,
};

static_assert(std::size(kShortTypes) <= kInfoCache16Slots);
static_assert(std::size(kIntTypes) <= kInfoCache32Slots);
static_assert(std::size(kTextTypes) <= kInfoCacheTextSlots);

template <size_t N>
int Position(const uint16_t (&list)[N], uint16_t type) {
    const uint16_t *it = std::lower_bound(std::begin(list), std::end(list), type);
    return it != std::end(list) && *it == type ? static_cast<int>(it - std::begin(list)) : -1;
}

}  // namespace

InfoTypeSlot InfoTypeLookup(uint16_t type) {
    int slot = Position(kShortTypes, type);
    if (slot >= 0) return {InfoKind::kShort, slot};
    slot = Position(kIntTypes, type);
    if (slot >= 0) {
        const bool pointer = std::find(std::begin(kPointerTypes), std::end(kPointerTypes), type) !=
                             std::end(kPointerTypes);
        return {pointer ? InfoKind::kPointer : InfoKind::kInt, slot};
    }
    slot = Position(kTextTypes, type);
    if (slot >= 0) return {InfoKind::kText, slot};
    return {InfoKind::kNone, -1};
}

bool TEST_InfoTypeListsSorted() {
    return std::is_sorted(std::begin(kShortTypes), std::end(kShortTypes)) &&
           std::is_sorted(std::begin(kIntTypes), std::end(kIntTypes)) &&
           std::is_sorted(std::begin(kTextTypes), std::end(kTextTypes));
}
