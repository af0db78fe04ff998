// Data of the back-end's ODBC information answers: the fixed answers by information
// type, the types answered from the connection, and the scalar functions and outer
// joins as the escape rewriter really serves them.
#include <sqlext.h>

#include <algorithm>
#include <iterator>

#include "drv_pgr95/pg_escape.h"
#include "drv_pgr95/pg_escape_fn.h"
#include "drv_pgr95/pg_info.h"

namespace {

// PostgreSQL's identifiers (and so its table, column, schema, cursor and role names)
// hold at most NAMEDATALEN - 1 = 63 bytes.
constexpr uint32_t kPgIdentifierMax = 63;
// SQL_CVT_CHAR ... SQL_CVT_WVARCHAR of the character and numeric types.
constexpr uint32_t kCvtCharLike = 0xE003F9;

// What SQLSetPos does on a scrollable cursor: position on a row, refresh rows from the
// data source (a static cursor: from its own copy), and update, delete and add rows of
// the cursor's table.  A forward-only cursor only positions on a row of the rowset it
// fetched, for SQLGetData (SQL_GD_BLOCK).  No UPDATE or DELETE WHERE CURRENT OF is
// claimed: the server's cursors are not the driver's.
constexpr uint32_t kPosOperations =
    SQL_POS_POSITION | SQL_POS_REFRESH | SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD;
constexpr uint32_t kSetPosAttributes1 = SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_POSITION |
                                        SQL_CA1_POS_REFRESH | SQL_CA1_POS_UPDATE |
                                        SQL_CA1_POS_DELETE;
// The bulk operations serve static and keyset-driven cursors (a mixed one answers
// IM924, as a dynamic one does).
constexpr uint32_t kBulkAttributes1 = SQL_CA1_BULK_ADD | SQL_CA1_BULK_UPDATE_BY_BOOKMARK |
                                      SQL_CA1_BULK_DELETE_BY_BOOKMARK |
                                      SQL_CA1_BULK_FETCH_BY_BOOKMARK;
// Static and keyset-driven cursors scroll every way, bookmarks included; a dynamic
// cursor (and a mixed one) reads NEXT, PRIOR, FIRST, LAST, ABSOLUTE and RELATIVE
// windows but has no bookmarks.
constexpr uint32_t kScrollAttributes1 = SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE |
                                        SQL_CA1_BOOKMARK | kSetPosAttributes1 | kBulkAttributes1;
constexpr uint32_t kDynamicAttributes1 =
    SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | kSetPosAttributes1;
// What each cursor shows of the changes it made itself (and a keyset-driven or dynamic
// one of others' too): every type shows its own updates when it reads the row again.
// A keyset-driven cursor leaves a deleted row in place, marked deleted (a hole: no
// SQL_CA2_SENSITIVITY_DELETIONS), and never shows an added one; a static cursor the
// same; a dynamic one reads its rows anew and shows all three.  Besides: the
// concurrencies, SQL_ATTR_MAX_ROWS on a SELECT, the row count (exact for static and
// keyset-driven cursors) and SQL_CA2_SIMULATE_NON_UNIQUE.
constexpr uint32_t kScrollAttributes2 = SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY |
                                        SQL_CA2_OPT_VALUES_CONCURRENCY | SQL_CA2_SENSITIVITY_UPDATES |
                                        SQL_CA2_MAX_ROWS_SELECT | SQL_CA2_CRC_EXACT |
                                        SQL_CA2_SIMULATE_NON_UNIQUE;
constexpr uint32_t kDynamicAttributes2 =
    (kScrollAttributes2 & ~SQL_CA2_CRC_EXACT) | SQL_CA2_SENSITIVITY_ADDITIONS |
    SQL_CA2_SENSITIVITY_DELETIONS | SQL_CA2_CRC_APPROXIMATE;

// Sorted by type for a binary search (a unit test checks the order).
constexpr PgInfoFixed kFixed[] = {
    {SQL_MAX_DRIVER_CONNECTIONS, 0, nullptr},
    {SQL_DATA_SOURCE_NAME, 0, " "},
    {SQL_DRIVER_HDBC, 0, nullptr},
    {SQL_DRIVER_HENV, 0, nullptr},
    {SQL_DRIVER_HSTMT, 0, nullptr},
    {SQL_DRIVER_VER, 0, "07.02.0000"},
    {SQL_FETCH_DIRECTION, 0xBF, nullptr},
    {SQL_ODBC_API_CONFORMANCE, 1, nullptr},
    {SQL_ODBC_VER, 0, "03.50.0000"},
    // Keyset-driven and mixed cursors keep a digest of every row they read, and report
    // a row whose values changed since as SQL_ROW_UPDATED.
    {SQL_ROW_UPDATES, 0, "Y"},
    {SQL_ODBC_SAG_CLI_CONFORMANCE, 1, nullptr},
    {SQL_SERVER_NAME, 0, "PostgreSQL"},
    {SQL_SEARCH_PATTERN_ESCAPE, 0, "\\"},
    {SQL_ODBC_SQL_CONFORMANCE, 1, nullptr},
    {SQL_ACCESSIBLE_TABLES, 0, "N"},
    {SQL_ACCESSIBLE_PROCEDURES, 0, "N"},
    {SQL_PROCEDURES, 0, "Y"},
    {SQL_CONCAT_NULL_BEHAVIOR, 1, nullptr},
    {SQL_CURSOR_COMMIT_BEHAVIOR, 1, nullptr},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, 1, nullptr},
    {SQL_DEFAULT_TXN_ISOLATION, 2, nullptr},
    {SQL_EXPRESSIONS_IN_ORDERBY, 0, "Y"},
    {SQL_IDENTIFIER_CASE, 2, nullptr},
    {SQL_MAX_COLUMN_NAME_LEN, kPgIdentifierMax, nullptr},
    {SQL_MAX_CURSOR_NAME_LEN, kPgIdentifierMax, nullptr},
    {SQL_MAX_SCHEMA_NAME_LEN, kPgIdentifierMax, nullptr},
    {SQL_MAX_PROCEDURE_NAME_LEN, kPgIdentifierMax, nullptr},
    {SQL_MAX_CATALOG_NAME_LEN, kPgIdentifierMax, nullptr},
    {SQL_MAX_TABLE_NAME_LEN, kPgIdentifierMax, nullptr},
    {SQL_MULT_RESULT_SETS, 0, "Y"},
    {SQL_MULTIPLE_ACTIVE_TXN, 0, "Y"},
    {SQL_OUTER_JOINS, 0, "Y"},
    {SQL_PROCEDURE_TERM, 0, "Stored Procedure"},
    {SQL_SCROLL_CONCURRENCY, 0xB, nullptr},
    {SQL_TABLE_TERM, 0, "Table"},
    {SQL_CONVERT_FUNCTIONS, 1, nullptr},
    {SQL_CONVERT_BIGINT, 0, nullptr},
    {SQL_CONVERT_BINARY, 0, nullptr},
    {SQL_CONVERT_BIT, 0, nullptr},
    {SQL_CONVERT_CHAR, kCvtCharLike, nullptr},
    {SQL_CONVERT_DATE, 0, nullptr},
    {SQL_CONVERT_DECIMAL, 0, nullptr},
    {SQL_CONVERT_DOUBLE, kCvtCharLike, nullptr},
    {SQL_CONVERT_FLOAT, kCvtCharLike, nullptr},
    {SQL_CONVERT_INTEGER, kCvtCharLike, nullptr},
    {SQL_CONVERT_LONGVARCHAR, kCvtCharLike, nullptr},
    {SQL_CONVERT_NUMERIC, 0, nullptr},
    {SQL_CONVERT_REAL, kCvtCharLike, nullptr},
    {SQL_CONVERT_SMALLINT, kCvtCharLike, nullptr},
    {SQL_CONVERT_TIME, 0, nullptr},
    {SQL_CONVERT_TIMESTAMP, 0, nullptr},
    {SQL_CONVERT_TINYINT, 0, nullptr},
    {SQL_CONVERT_VARBINARY, 0, nullptr},
    {SQL_CONVERT_VARCHAR, kCvtCharLike, nullptr},
    {SQL_CONVERT_LONGVARBINARY, 0, nullptr},
    {SQL_TXN_ISOLATION_OPTION, 10, nullptr},
    {SQL_INTEGRITY, 0, "N"},
    {SQL_CORRELATION_NAME, 2, nullptr},
    {SQL_NON_NULLABLE_COLUMNS, 0, nullptr},
    {SQL_DRIVER_HLIB, 0, nullptr},
    {SQL_DRIVER_ODBC_VER, 0, "03.50"},
    {SQL_LOCK_TYPES, SQL_LCK_NO_CHANGE, nullptr},
    {SQL_POS_OPERATIONS, kPosOperations, nullptr},
    {SQL_POSITIONED_STATEMENTS, 0, nullptr},
    {SQL_GETDATA_EXTENSIONS, 0xF, nullptr},
    {SQL_BOOKMARK_PERSISTENCE, 0x4A, nullptr},
    // Static and keyset-driven cursors show their own updates when they read the row
    // again; deleted rows stay in place as holes, added rows are not shown.
    {SQL_STATIC_SENSITIVITY, SQL_SS_UPDATES, nullptr},
    {SQL_FILE_USAGE, 0, nullptr},
    // PostgreSQL sorts NULL above every value: last ascending, first descending.
    {SQL_NULL_COLLATION, SQL_NC_HIGH, nullptr},
    {SQL_ALTER_TABLE, 1, nullptr},
    {SQL_COLUMN_ALIAS, 0, "N"},
    {SQL_GROUP_BY, 1, nullptr},
    {SQL_KEYWORDS, 0, ""},
    {SQL_ORDER_BY_COLUMNS_IN_SELECT, 0, "Y"},
    {SQL_QUOTED_IDENTIFIER_CASE, 3, nullptr},
    {SQL_SPECIAL_CHARACTERS, 0, "_"},
    {SQL_SUBQUERIES, 0x1F, nullptr},
    {SQL_UNION, 3, nullptr},
    {SQL_MAX_COLUMNS_IN_GROUP_BY, 0, nullptr},
    {SQL_MAX_COLUMNS_IN_INDEX, 0, nullptr},
    {SQL_MAX_COLUMNS_IN_ORDER_BY, 0, nullptr},
    {SQL_MAX_COLUMNS_IN_SELECT, 0, nullptr},
    {SQL_MAX_COLUMNS_IN_TABLE, 255, nullptr},
    {SQL_MAX_INDEX_SIZE, 0, nullptr},
    {SQL_MAX_ROW_SIZE_INCLUDES_LONG, 0, "Y"},
    {SQL_MAX_ROW_SIZE, 8192, nullptr},
    {SQL_MAX_STATEMENT_LEN, 0, nullptr},
    {SQL_MAX_TABLES_IN_SELECT, 0, nullptr},
    {SQL_MAX_USER_NAME_LEN, kPgIdentifierMax, nullptr},
    {SQL_MAX_CHAR_LITERAL_LEN, 0, nullptr},
    {SQL_TIMEDATE_ADD_INTERVALS, 0, nullptr},
    {SQL_TIMEDATE_DIFF_INTERVALS, 0, nullptr},
    {SQL_NEED_LONG_DATA_LEN, 0, "N"},
    {SQL_MAX_BINARY_LITERAL_LEN, 0, nullptr},
    // The rewriter turns {escape 'c'} into ESCAPE 'c'.
    {SQL_LIKE_ESCAPE_CLAUSE, 0, "Y"},
    {SQL_ACTIVE_ENVIRONMENTS, 1, nullptr},
    {SQL_ALTER_DOMAIN, 0, nullptr},
    {SQL_SQL_CONFORMANCE, 1, nullptr},
    {SQL_DATETIME_LITERALS, 0, nullptr},
    // A text of several statements gives the count of each run of INSERTs, UPDATEs and
    // DELETEs between its results of rows as a result of its own (pg_text_results.h).
    {SQL_BATCH_ROW_COUNT, SQL_BRC_EXPLICIT | SQL_BRC_ROLLED_UP, nullptr},
    {SQL_BATCH_SUPPORT, SQL_BS_SELECT_EXPLICIT | SQL_BS_ROW_COUNT_EXPLICIT, nullptr},
    {SQL_CONVERT_WCHAR, kCvtCharLike, nullptr},
    {SQL_CONVERT_INTERVAL_DAY_TIME, 0, nullptr},
    {SQL_CONVERT_INTERVAL_YEAR_MONTH, 0, nullptr},
    {SQL_CONVERT_WLONGVARCHAR, kCvtCharLike, nullptr},
    {SQL_CONVERT_WVARCHAR, kCvtCharLike, nullptr},
    {SQL_CREATE_ASSERTION, 0, nullptr},
    {SQL_CREATE_CHARACTER_SET, 0, nullptr},
    {SQL_CREATE_COLLATION, 0, nullptr},
    {SQL_CREATE_DOMAIN, 0, nullptr},
    {SQL_CREATE_SCHEMA, 3, nullptr},
    {SQL_CREATE_TABLE, 0x37FF, nullptr},
    {SQL_CREATE_TRANSLATION, 0, nullptr},
    {SQL_CREATE_VIEW, 3, nullptr},
    {SQL_DRIVER_HDESC, 0, nullptr},
    {SQL_DROP_ASSERTION, 0, nullptr},
    {SQL_DROP_CHARACTER_SET, 0, nullptr},
    {SQL_DROP_COLLATION, 0, nullptr},
    {SQL_DROP_DOMAIN, 0, nullptr},
    {SQL_DROP_SCHEMA, 0, nullptr},
    {SQL_DROP_TABLE, 5, nullptr},
    {SQL_DROP_TRANSLATION, 0, nullptr},
    {SQL_DROP_VIEW, 1, nullptr},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, kDynamicAttributes1, nullptr},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, kDynamicAttributes2, nullptr},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1,
     SQL_CA1_NEXT | SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_POSITION, nullptr},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, 0x5083, nullptr},
    {SQL_INDEX_KEYWORDS, 3, nullptr},
    {SQL_INFO_SCHEMA_VIEWS, 0, nullptr},
    {SQL_KEYSET_CURSOR_ATTRIBUTES1, kScrollAttributes1, nullptr},
    {SQL_KEYSET_CURSOR_ATTRIBUTES2, kScrollAttributes2, nullptr},
    {SQL_ODBC_INTERFACE_CONFORMANCE, 1, nullptr},
    {SQL_PARAM_ARRAY_ROW_COUNTS, 2, nullptr},
    {SQL_PARAM_ARRAY_SELECTS, 1, nullptr},
    {SQL_SQL92_DATETIME_FUNCTIONS, 7, nullptr},
    {SQL_SQL92_FOREIGN_KEY_DELETE_RULE, 0xF, nullptr},
    {SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, 0xF, nullptr},
    {SQL_SQL92_GRANT, 0xD60, nullptr},
    {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, 0x3F, nullptr},
    {SQL_SQL92_PREDICATES, 0x3E87, nullptr},
    {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, 0x3FE, nullptr},
    {SQL_SQL92_REVOKE, 0x3580, nullptr},
    {SQL_SQL92_ROW_VALUE_CONSTRUCTOR, 3, nullptr},
    {SQL_SQL92_STRING_FUNCTIONS, 255, nullptr},
    {SQL_SQL92_VALUE_EXPRESSIONS, 0xF, nullptr},
    {SQL_STANDARD_CLI_CONFORMANCE, 0, nullptr},
    {SQL_STATIC_CURSOR_ATTRIBUTES1, kScrollAttributes1, nullptr},
    {SQL_STATIC_CURSOR_ATTRIBUTES2, kScrollAttributes2, nullptr},
    {SQL_AGGREGATE_FUNCTIONS, 0x40, nullptr},
    {SQL_DDL_INDEX, 3, nullptr},
    {SQL_INSERT_STATEMENT, 3, nullptr},
    {SQL_XOPEN_CLI_YEAR, 0, ""},
    {SQL_CURSOR_SENSITIVITY, 0, nullptr},
    {SQL_DESCRIBE_PARAMETER, 0, "Y"},
    {SQL_COLLATION_SEQ, 0, ""},
    {SQL_MAX_IDENTIFIER_LEN, kPgIdentifierMax, nullptr},
    {SQL_ASYNC_MODE, 2, nullptr},
    {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 0, nullptr},
};

// Types whose answer comes from the connection or is computed; sorted.
struct Computed {
    uint16_t type;
    bool text;
};
constexpr Computed kComputed[] = {
    {SQL_MAX_CONCURRENT_ACTIVITIES, false},
    {SQL_DRIVER_NAME, true},
    {SQL_DATABASE_NAME, true},
    {SQL_DBMS_NAME, true},
    {SQL_DBMS_VER, true},
    {SQL_DATA_SOURCE_READ_ONLY, true},
    {SQL_IDENTIFIER_QUOTE_CHAR, true},
    {SQL_SCHEMA_TERM, true},
    {SQL_CATALOG_NAME_SEPARATOR, true},
    {SQL_CATALOG_TERM, true},
    {SQL_SCROLL_OPTIONS, false},
    {SQL_USER_NAME, true},
    {SQL_NUMERIC_FUNCTIONS, false},
    {SQL_STRING_FUNCTIONS, false},
    {SQL_SYSTEM_FUNCTIONS, false},
    {SQL_TIMEDATE_FUNCTIONS, false},
    {SQL_SCHEMA_USAGE, false},
    {SQL_CATALOG_USAGE, false},
    {SQL_CATALOG_LOCATION, false},
    {SQL_OJ_CAPABILITIES, false},  // 115
    {SQL_CATALOG_NAME, true},
    {SQL_TXN_CAPABLE, false},
    {65003, false},                // the same under its ODBC 2 number
};

// An ODBC scalar function, the information type that lists it and its bit.
// `serverNative` marks a function the rewriter does not list but hands to the server
// unchanged, where PostgreSQL has it under the same name and meaning.
struct ScalarFunction {
    const char *name;
    uint16_t type;
    uint32_t bit;
    bool serverNative;
};
constexpr ScalarFunction kScalarFunctions[] = {
    {"abs", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ABS, false},
    {"acos", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ACOS, false},
    {"asin", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ASIN, false},
    {"atan", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN, false},
    {"atan2", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN2, false},
    {"ceiling", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_CEILING, false},
    {"cos", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COS, false},
    {"cot", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COT, false},
    {"exp", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_EXP, false},
    {"floor", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_FLOOR, false},
    {"log", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG, false},
    {"mod", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_MOD, false},
    {"sign", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIGN, false},
    {"sin", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIN, false},
    {"sqrt", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SQRT, false},
    {"tan", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TAN, false},
    {"pi", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_PI, false},
    {"rand", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RAND, false},
    {"degrees", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_DEGREES, true},
    {"log10", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG10, false},
    {"power", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_POWER, false},
    {"radians", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RADIANS, true},
    {"round", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ROUND, true},
    {"truncate", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TRUNCATE, false},
    {"concat", SQL_STRING_FUNCTIONS, SQL_FN_STR_CONCAT, false},
    {"insert", SQL_STRING_FUNCTIONS, SQL_FN_STR_INSERT, false},
    {"left", SQL_STRING_FUNCTIONS, SQL_FN_STR_LEFT, false},
    {"ltrim", SQL_STRING_FUNCTIONS, SQL_FN_STR_LTRIM, false},
    {"length", SQL_STRING_FUNCTIONS, SQL_FN_STR_LENGTH, false},
    // The rewriter's locate takes two arguments (LOCATE_2); the three-argument form
    // (LOCATE) has no template.
    {"locate", SQL_STRING_FUNCTIONS, SQL_FN_STR_LOCATE_2, false},
    {"lcase", SQL_STRING_FUNCTIONS, SQL_FN_STR_LCASE, false},
    {"repeat", SQL_STRING_FUNCTIONS, SQL_FN_STR_REPEAT, false},
    {"replace", SQL_STRING_FUNCTIONS, SQL_FN_STR_REPLACE, false},
    {"right", SQL_STRING_FUNCTIONS, SQL_FN_STR_RIGHT, false},
    {"rtrim", SQL_STRING_FUNCTIONS, SQL_FN_STR_RTRIM, false},
    {"substring", SQL_STRING_FUNCTIONS, SQL_FN_STR_SUBSTRING, false},
    {"ucase", SQL_STRING_FUNCTIONS, SQL_FN_STR_UCASE, false},
    {"ascii", SQL_STRING_FUNCTIONS, SQL_FN_STR_ASCII, false},
    {"char", SQL_STRING_FUNCTIONS, SQL_FN_STR_CHAR, false},
    {"difference", SQL_STRING_FUNCTIONS, SQL_FN_STR_DIFFERENCE, false},
    {"soundex", SQL_STRING_FUNCTIONS, SQL_FN_STR_SOUNDEX, false},
    {"space", SQL_STRING_FUNCTIONS, SQL_FN_STR_SPACE, false},
    {"bit_length", SQL_STRING_FUNCTIONS, SQL_FN_STR_BIT_LENGTH, false},
    {"char_length", SQL_STRING_FUNCTIONS, SQL_FN_STR_CHAR_LENGTH, false},
    {"character_length", SQL_STRING_FUNCTIONS, SQL_FN_STR_CHARACTER_LENGTH, false},
    {"octet_length", SQL_STRING_FUNCTIONS, SQL_FN_STR_OCTET_LENGTH, false},
    {"position", SQL_STRING_FUNCTIONS, SQL_FN_STR_POSITION, false},
    {"user", SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_USERNAME, false},
    {"database", SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_DBNAME, false},
    {"ifnull", SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_IFNULL, false},
    {"now", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_NOW, false},
    {"curdate", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURDATE, false},
    {"dayofmonth", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFMONTH, false},
    {"dayofweek", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFWEEK, false},
    {"dayofyear", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFYEAR, false},
    {"month", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTH, false},
    {"quarter", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_QUARTER, false},
    {"week", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_WEEK, false},
    {"year", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_YEAR, false},
    {"curtime", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURTIME, false},
    {"hour", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_HOUR, false},
    {"minute", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MINUTE, false},
    {"second", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_SECOND, false},
    {"timestampadd", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_TIMESTAMPADD, false},
    {"timestampdiff", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_TIMESTAMPDIFF, false},
    {"dayname", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYNAME, false},
    {"monthname", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTHNAME, false},
    {"current_date", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_DATE, false},
    {"current_time", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_TIME, false},
    {"current_timestamp", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_TIMESTAMP, false},
    {"extract", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_EXTRACT, false},
};

}  // namespace

const PgInfoFixed *PgInfoFixedFind(uint16_t type) {
    const auto *end = std::end(kFixed);
    const auto *it = std::lower_bound(std::begin(kFixed), end, type,
                                      [](const PgInfoFixed &e, uint16_t t) { return e.type < t; });
    return it != end && it->type == type ? it : nullptr;
}

bool PgInfoComputed(uint16_t type, bool *isText) {
    for (const Computed &c : kComputed) {
        if (c.type != type) continue;
        if (isText != nullptr) *isText = c.text;
        return true;
    }
    return false;
}

uint32_t PgScalarFunctionBits(uint16_t type) {
    uint32_t bits = 0;
    for (const ScalarFunction &fn : kScalarFunctions) {
        if (fn.type == type && (fn.serverNative || PgScalarFunctionFind(fn.name) != nullptr))
            bits |= fn.bit;
    }
    return bits;
}

uint32_t PgOuterJoinBits(int32_t serverVersion) {
    // From 7.1 on the join is passed to the server as written: every form it knows.
    if (serverVersion >= static_cast<int32_t>(kPgVersionJoinSyntax))
        return SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_FULL | SQL_OJ_NESTED | SQL_OJ_NOT_ORDERED |
               SQL_OJ_INNER | SQL_OJ_ALL_COMPARISON_OPS;
    // Before, one LEFT, RIGHT or INNER join with an equality becomes a *= / =* WHERE.
    return SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_INNER;
}

// For the order test.
bool TEST_PgInfoTableSorted() {
    return std::is_sorted(std::begin(kFixed), std::end(kFixed),
                          [](const PgInfoFixed &a, const PgInfoFixed &b) { return a.type < b.type; });
}
