// Stand-ins for the handlers that are not built yet: each answers "Driver does not
// support this function" (IM001) on its object.  A module that implements a handler
// removes its stand-in from here.
#include "odbc/handles/call_handlers.h"

#include <mutex>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/dispatch.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "util/error_code.h"

namespace {

template <class O>
SQLRETURN NotBuilt(O *object) {
    return Fail(object, kErrNotSupported);
}

}  // namespace

SQLRETURN SetPos(StmtObj *stmt, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) {
    return NotBuilt(stmt);
}
SQLRETURN BulkOperations(StmtObj *stmt, SQLSMALLINT) { return NotBuilt(stmt); }
