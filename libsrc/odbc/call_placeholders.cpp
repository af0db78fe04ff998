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

SQLRETURN SetPos(StmtObj *stmt, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) {
    return NotBuilt(stmt);
}
SQLRETURN BulkOperations(StmtObj *stmt, SQLSMALLINT) { return NotBuilt(stmt); }
SQLRETURN ExtendedFetch(StmtObj *stmt, SQLUSMALLINT, SQLLEN, SQLULEN *, SQLUSMALLINT *) {
    return NotBuilt(stmt);
}
SQLRETURN CloseCursor(StmtObj *stmt) { return NotBuilt(stmt); }
SQLRETURN ColAttributes(StmtObj *stmt, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                        SQLSMALLINT *, SQLLEN *, char) {
    return NotBuilt(stmt);
}
SQLRETURN ColAttribute(StmtObj *stmt, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                       SQLSMALLINT *, SQLLEN *, char) {
    return NotBuilt(stmt);
}
SQLRETURN GetCursorName(StmtObj *stmt, char *, SQLSMALLINT, SQLSMALLINT *) {
    return NotBuilt(stmt);
}
SQLRETURN SetCursorName(StmtObj *stmt, const char *, SQLSMALLINT) { return NotBuilt(stmt); }
SQLRETURN CopyDesc(DescObj *desc, SQLHDESC) { return NotBuilt(desc); }
SQLRETURN SetDescRec(DescObj *desc, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLLEN, SQLSMALLINT,
                     SQLSMALLINT, SQLPOINTER, SQLLEN *, SQLLEN *) {
    return NotBuilt(desc);
}
SQLRETURN GetDescRec(DescObj *desc, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *,
                     SQLSMALLINT *, SQLSMALLINT *, SQLLEN *, SQLSMALLINT *, SQLSMALLINT *,
                     SQLSMALLINT *, char) {
    return NotBuilt(desc);
}

SQLRETURN Cancel(SQLHSTMT hstmt) {
    if (!DispatcherReady()) return SQL_ERROR;
    std::scoped_lock hold(HandlesLock);
    StmtObj *stmt = StmtFromHandle(hstmt);
    if (stmt == nullptr) return SQL_INVALID_HANDLE;
    // The statement's own call may be running: its error field is left alone then.
    if (stmt->conn->BusyMarker.load() != nullptr) return SQL_ERROR;
    return NotBuilt(stmt);
}
