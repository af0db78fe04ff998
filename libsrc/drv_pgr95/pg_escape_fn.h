// The {fn ...} escape: ODBC scalar functions and CONVERT written as PostgreSQL
// expressions, through two data tables (pg_escape_fn_table.cpp) searched by name.
#pragma once

#include <span>
#include <string>
#include <string_view>

// One scalar function.  In tmpl, '%' stands for the text after the function name
// (its parenthesised arguments and anything after them).  A template that begins
// with '!' takes two arguments: the first '%' stands for the first, the second '%'
// for the second ("\%" in between is a plain '%').  A template without '%' replaces
// the name and its argument list.
struct PgScalarFunction {
    const char *name;
    const char *tmpl;
};

// One CONVERT target: the ODBC SQL type name and the server type it casts to.
struct PgConvertType {
    const char *name;
    const char *serverType;
};

// The tables, sorted by name (ASCII, case-insensitive) for binary search.
std::span<const PgScalarFunction> PgScalarFunctionTable();
std::span<const PgConvertType> PgConvertTypeTable();

// Case-insensitive look-ups; null when the name is not in the table.
const PgScalarFunction *PgScalarFunctionFind(std::string_view name);
const PgConvertType *PgConvertTypeFind(std::string_view name);

// Appends the replacement of the function text of one {fn ...} escape (the text
// after "fn" and its blanks, already rewritten: markers are 0x01) to out.
// scanFlags are the kScan* flags for literals in the text.  Returns 0, or
// kErrSyntax for a malformed call (two-argument function without its ',' or ')',
// CONVERT of another shape or to an unknown type, unbalanced argument list).
int PgFunctionEscape(std::string &out, std::string_view fnText, unsigned scanFlags);
