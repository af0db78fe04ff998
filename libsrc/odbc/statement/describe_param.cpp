// SQLDescribeParam: one parameter's description as the statement holds it.  The
// descriptions are loaded from the back-end on first use after a prepare (there the
// PostgreSQL back-end learns them by analysing the statement's text); a marker the
// analysis could not match keeps the default description.
#include <sql.h>

#include "odbc/handles/call_handlers.h"
#include "odbc/handles/stmt_obj.h"
#include "util/column_desc.h"
#include "util/error_code.h"

SQLRETURN DescribeParam(StmtObj *stmt, SQLUSMALLINT ipar, SQLSMALLINT *pfSqlType,
                        SQLULEN *pcbColDef, SQLSMALLINT *pibScale, SQLSMALLINT *pfNullable) {
    ColumnDesc *d = StmtGetParamDesc(stmt, ipar);
    if (d == nullptr) {
        if (stmt->errorCode == kErrNone) CallSetError(stmt, kErrParamNumber);
        return SQL_ERROR;
    }
    if (pfSqlType) *pfSqlType = static_cast<SQLSMALLINT>(d->sql_type);
    if (pcbColDef) *pcbColDef = static_cast<SQLULEN>(d->column_size < 0 ? 0 : d->column_size);
    if (pibScale) *pibScale = d->decimal_digits;
    if (pfNullable) *pfNullable = static_cast<SQLSMALLINT>(d->nullable_updatable & kColumnNullableMask);
    return SQL_SUCCESS;
}
