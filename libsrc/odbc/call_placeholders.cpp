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

SQLRETURN SetConnectOption(ConnObj *dbc, SQLUSMALLINT, SQLULEN, char) { return NotBuilt(dbc); }
SQLRETURN GetConnectOption(ConnObj *dbc, SQLUSMALLINT, SQLPOINTER, char) { return NotBuilt(dbc); }
SQLRETURN SetConnectAttr(ConnObj *dbc, SQLINTEGER, SQLPOINTER, SQLINTEGER, char) {
    return NotBuilt(dbc);
}
SQLRETURN GetConnectAttr(ConnObj *dbc, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *, char) {
    return NotBuilt(dbc);
}
// Until the function table is built, every function is reported present.  unixODBC
// asks this after each connect about the functions it found exported, and on a failed
// answer drops the function (SQLGetFunctions itself included, which it then calls
// through a null pointer): no connect through the driver manager could succeed.
SQLRETURN GetFunctions(ConnObj *, SQLUSMALLINT fFunction, SQLUSMALLINT *supported) {
    if (supported == nullptr) return SQL_SUCCESS;
    const int count = fFunction == SQL_API_ODBC3_ALL_FUNCTIONS ? SQL_API_ODBC3_ALL_FUNCTIONS_SIZE
                      : fFunction == SQL_API_ALL_FUNCTIONS     ? 100
                                                               : 1;
    const SQLUSMALLINT yes = fFunction == SQL_API_ODBC3_ALL_FUNCTIONS ? 0xFFFF : SQL_TRUE;
    for (int i = 0; i < count; ++i) supported[i] = yes;
    return SQL_SUCCESS;
}
SQLRETURN GetInfo(ConnObj *dbc, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *, char) {
    return NotBuilt(dbc);
}
SQLRETURN Fetch(StmtObj *stmt) { return NotBuilt(stmt); }
SQLRETURN GetData(StmtObj *stmt, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *) {
    return NotBuilt(stmt);
}
SQLRETURN SetStmtOption(StmtObj *stmt, SQLUSMALLINT, SQLULEN) { return NotBuilt(stmt); }
SQLRETURN GetStmtOption(StmtObj *stmt, SQLUSMALLINT, SQLPOINTER) { return NotBuilt(stmt); }
SQLRETURN GetStmtAttr(StmtObj *stmt, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *, char) {
    return NotBuilt(stmt);
}
SQLRETURN SetStmtAttr(StmtObj *stmt, SQLINTEGER, SQLPOINTER, SQLINTEGER, char) {
    return NotBuilt(stmt);
}
SQLRETURN BindCol(StmtObj *stmt, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *) {
    return NotBuilt(stmt);
}
SQLRETURN FetchScroll(StmtObj *stmt, SQLSMALLINT, SQLLEN) { return NotBuilt(stmt); }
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
SQLRETURN GetDescField(DescObj *desc, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER,
                       SQLINTEGER *, char) {
    return NotBuilt(desc);
}
SQLRETURN SetDescField(DescObj *desc, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, char) {
    return NotBuilt(desc);
}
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
