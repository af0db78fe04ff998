// Stand-ins for the handlers that are not built yet: each answers "Driver does not
// support this function" (IM001) on its object.  A module that implements a handler
// removes its stand-in from here.
#include "odbc/call_handlers.h"

#include <mutex>

#include "odbc/conn_obj.h"
#include "odbc/desc_obj.h"
#include "odbc/dispatch.h"
#include "odbc/env_obj.h"
#include "odbc/error_table.h"
#include "odbc/stmt_obj.h"

namespace {

template <class O>
SQLRETURN NotBuilt(O *object) {
    object->errorCode = kErrNotSupported;
    return SQL_ERROR;
}

}  // namespace

SQLRETURN NativeSql(ConnObj *dbc, const char *, SQLINTEGER, char *, SQLINTEGER, SQLINTEGER *) {
    return NotBuilt(dbc);
}
SQLRETURN SetParam(StmtObj *stmt, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                   SQLPOINTER, SQLLEN *) {
    return NotBuilt(stmt);
}
SQLRETURN BindParameter(StmtObj *stmt, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                        SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *) {
    return NotBuilt(stmt);
}
SQLRETURN ParamData(StmtObj *stmt, SQLPOINTER *) { return NotBuilt(stmt); }
SQLRETURN PutData(StmtObj *stmt, SQLPOINTER, SQLLEN) { return NotBuilt(stmt); }
SQLRETURN SetPos(StmtObj *stmt, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) {
    return NotBuilt(stmt);
}
SQLRETURN BulkOperations(StmtObj *stmt, SQLSMALLINT) { return NotBuilt(stmt); }
SQLRETURN Execute(StmtObj *stmt) { return NotBuilt(stmt); }
SQLRETURN DescribeCol(StmtObj *stmt, SQLUSMALLINT, char *, SQLSMALLINT, SQLSMALLINT *,
                      SQLSMALLINT *, SQLULEN *, SQLSMALLINT *, SQLSMALLINT *) {
    return NotBuilt(stmt);
}
SQLRETURN ExecDirect(StmtObj *stmt, const char *, SQLINTEGER) { return NotBuilt(stmt); }
SQLRETURN MoreResults(StmtObj *stmt) { return NotBuilt(stmt); }
SQLRETURN NumParams(StmtObj *stmt, SQLSMALLINT *) { return NotBuilt(stmt); }
SQLRETURN NumResultCols(StmtObj *stmt, SQLSMALLINT *) { return NotBuilt(stmt); }
SQLRETURN ParamOptions(StmtObj *stmt, SQLULEN, SQLULEN *) { return NotBuilt(stmt); }
SQLRETURN Prepare(StmtObj *stmt, const char *, SQLINTEGER) { return NotBuilt(stmt); }
