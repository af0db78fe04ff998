// Stand-in for the back-end's information and option slots until they exist: the one
// statement option they serve is the query timeout (property kPgPropQueryTimeout),
// which the statement-attribute handler sets with DRV_SetOption and reads back with
// DRV_GetInfo; every other property is "not supported".  The information code
// replaces this file, keeping that property's answers (PgStmtSetQueryTimeout, and the
// statement's queryTimeout for DRV_GetInfo).
#include <cstring>

#include "drv_pgr95/pg_stmt.h"
#include "odbc/error_table.h"

int DRV_SetOption(BeHandle h, uint32_t code, int32_t *value) {
    if (code != kPgPropQueryTimeout) return kErrNotSupported;
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr || value == nullptr) return kErrArgumentValue;
    return PgStmtSetQueryTimeout(stmt, *value);
}

int DRV_GetInfo(BeHandle h, uint32_t code, void *buf, uint16_t size, uint16_t *len) {
    if (code != kPgPropQueryTimeout) return kErrNotSupported;
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) return kErrArgumentValue;
    const int32_t v = static_cast<int32_t>(stmt->queryTimeout);
    if (buf != nullptr && size >= sizeof v) memcpy(buf, &v, sizeof v);
    if (len != nullptr) *len = sizeof v;
    return kErrNone;
}
