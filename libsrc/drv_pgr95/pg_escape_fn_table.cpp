// Data tables of the {fn ...} escape: ODBC scalar functions and CONVERT targets as
// PostgreSQL writes them.  Both are sorted by name for a binary search; a unit test
// checks the order.
#include "drv_pgr95/pg_escape_fn.h"

// Templates: '%' is the text after the name; '!' marks a two-argument template;
// no '%' replaces the name and its argument list.
static const PgScalarFunction kScalarFunctions[] = {
    {"abs", "abs%"},
    {"acos", "acos%"},
    {"ascii", "ascii%"},
    {"asin", "asin%"},
    {"atan", "atan%"},
    {"atan2", "atan2%"},
    {"bit_length", "bit_length(%)"},
    {"ceiling", "ceil%"},
    {"char", "chr%"},
    {"char_length", "char_length%"},
    {"character_length", "character_length%"},
    {"concat", "!% || %"},
    {"cos", "cos%"},
    {"cot", "cot%"},
    {"curdate", "current_date"},
    {"current_date", "current_date"},
    {"current_time", "current_time"},
    {"current_timestamp", "current_timestamp"},
    {"curtime", "current_time"},
    {"database", "current_database()"},
    {"dayname", "to_char(%, 'day')"},
    {"dayofmonth", "extract(day from %)::int4"},
    // ODBC counts Sunday as 1 and Saturday as 7; extract(dow) gives 0 to 6.
    {"dayofweek", "(extract(dow from %)::int4 + 1)"},
    {"dayofyear", "extract(doy from %)::int4"},
    {"exp", "exp(%)::float8"},
    {"extract", "extract%::int4"},
    {"floor", "floor%"},
    {"hour", "extract(hour from %)::int4"},
    {"ifnull", "coalesce%"},
    {"lcase", "lower%"},
    {"left", "!substr(%, 1, %)"},
    // ODBC LENGTH leaves out trailing blanks only.
    {"length", "char_length(rtrim%)"},
    {"locate", "!position(% in %)"},
    {"log", "ln%"},
    {"log10", "log%"},
    {"ltrim", "ltrim%"},
    {"minute", "extract(minute from %)::int4"},
    {"mod", "mod%"},
    {"month", "extract (month from %)::int4"},
    {"monthname", "to_char(%, 'month')"},
    {"now", "now()"},
    {"octet_length", "octet_length%"},
    {"pi", "pi()"},
    {"position", "position%"},
    {"power", "pow%"},
    {"quarter", "extract (quarter from %)::int4"},
    // The server has no rand(); its generator is random() (a seed is not used).
    {"rand", "random()"},
    {"repeat", "repeat%"},
    {"replace", "replace%"},
    {"right", "right%"},
    {"rtrim", "rtrim%"},
    // Whole seconds: a cast alone would round 12.7 up to 13 (and 59.7 to 60).
    {"second", "floor(extract(second from %))::int4"},
    {"sign", "sign%"},
    {"sin", "sin%"},
    {"space", "repeat(' ', %)"},
    {"sqrt", "sqrt%"},
    {"substring", "substr%"},
    {"tan", "tan%"},
    {"truncate", "trunc%"},
    {"ucase", "upper%"},
    {"user", "current_user"},
    {"week", "extract(week from %)::int4"},
    {"year", "extract(year from %)::int4"},
};

// CONVERT(expr, type) is written (expr)::serverType.
static const PgConvertType kConvertTypes[] = {
    {"SQL_BIGINT", "int8"},
    {"SQL_BINARY", "bytea"},
    {"SQL_BIT", "bool"},
    {"SQL_CHAR", "varchar"},
    {"SQL_DATE", "date"},
    {"SQL_DECIMAL", "numeric"},
    {"SQL_DOUBLE", "float8"},
    {"SQL_FLOAT", "float8"},
    {"SQL_INTEGER", "int4"},
    {"SQL_LONGVARBINARY", "bytea"},
    {"SQL_LONGVARCHAR", "text"},
    {"SQL_NUMERIC", "numeric"},
    {"SQL_REAL", "float8"},
    {"SQL_SMALLINT", "int2"},
    {"SQL_TIME", "time"},
    {"SQL_TIMESTAMP", "timestamp"},
    {"SQL_TINYINT", "int2"},
    {"SQL_VARBINARY", "bytea"},
    {"SQL_VARCHAR", "varchar"},
    {"SQL_WCHAR", "varchar"},
    {"SQL_WLONGVARCHAR", "text"},
    {"SQL_WVARCHAR", "varchar"},
};

std::span<const PgScalarFunction> PgScalarFunctionTable()
{
    return kScalarFunctions;
}

std::span<const PgConvertType> PgConvertTypeTable()
{
    return kConvertTypes;
}
