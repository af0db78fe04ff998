// Names of the server's own catalog objects as the driver's statements write them:
// each with its schema, so that no function, operator or type an application keeps in
// a schema ahead of pg_catalog on its search_path changes what the driver's SQL does.
#pragma once

#include <string>
#include <string_view>

// The same as literal text, for statements built at compile time: QV_OP_PG("=") is
// the operator with blanks around it, QV_TYPE_PG "int2" a cast's type after its "::",
// QV_SCHEMA_PG "pg_class" a table or function.
#define QV_OP_PG(op) " OPERATOR(pg_catalog." op ") "
#define QV_LIKE_PG " OPERATOR(pg_catalog.~~) "
#define QV_TYPE_PG "::pg_catalog."
#define QV_SCHEMA_PG "pg_catalog."

// "pg_catalog.<name>": a function or type of the server's catalog.
inline std::string PgCatalogName(std::string_view name) {
    return "pg_catalog." + std::string(name);
}

// "OPERATOR(pg_catalog.<op>)": an operator of the server's catalog, written between its
// operands (with blanks around it, as the caller writes them).
inline std::string PgCatalogOp(std::string_view op) {
    return "OPERATOR(pg_catalog." + std::string(op) + ")";
}
