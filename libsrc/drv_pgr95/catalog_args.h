// The argument block of one catalog call: the texts the application passed, in the
// order of the ODBC call, and the call's 16-bit arguments.  Built by the catalog
// handlers (and by the cursor layer for its own lookups), read by the catalog slots
// of the back-end operations table.
#pragma once

#include <cstdint>

inline constexpr int kCatalogTextMax = 6;
inline constexpr int kCatalogNumMax = 3;

// texts[i]: NUL-terminated UTF-8 text from s_alloc, or null for an absent argument
// (the handlers never leave one null: a defaulted pattern arrives as "%").  Slots
// beyond the call's own texts are null.  The builder owns and frees the texts after
// the slot returns, as they stand then: a slot may lower-case a text in place and may
// replace texts[3] of SQLTables with a text of its own from s_alloc (freeing the one
// it replaces).
// nums[]: the call's 16-bit arguments in ODBC order (SQLSpecialColumns: identifier
// type, scope, nullable; SQLStatistics: unique, accuracy); unused ones 0.  SQLTables
// has none: its nums[0] names the list ODBC's special values ask for (below), decided
// on the application's own arguments, where a null name is not an empty one.
struct CatalogArgs {
    char *texts[kCatalogTextMax];
    uint16_t nums[kCatalogNumMax];
};

// The lists of SQLTables (CatalogArgs::nums[0]): relations (none of the lists), the
// catalogs (SQL_ALL_CATALOGS), the schemas (SQL_ALL_SCHEMAS), the table types
// (SQL_ALL_TABLE_TYPES).
inline constexpr uint16_t kTablesListNone = 0;
inline constexpr uint16_t kTablesListCatalogs = 1;
inline constexpr uint16_t kTablesListSchemas = 2;
inline constexpr uint16_t kTablesListTypes = 8;
