// Handlers of SQLError, SQLGetDiagRec and SQLGetDiagField for the four handle kinds.
// Their call descriptors keep the handle's diagnostics, and they post nothing about
// themselves: a refused argument is only the return code.
#include <cstring>

#include "odbc/call_handlers.h"
#include "odbc/conn_obj.h"
#include "odbc/desc_obj.h"
#include "odbc/diag.h"
#include "odbc/env_obj.h"
#include "odbc/stmt_obj.h"

namespace {

// SQLError on one object: consumes its first record.
SQLRETURN ErrorOn(EnvObj *env, ConnObj *conn, StmtObj *stmt, char *sqlState,
                  SQLINTEGER *nativeError, char *message, SQLSMALLINT bufferLength,
                  SQLSMALLINT *textLength) {
    // Refused before DiagGetRecord, so nothing is consumed by a call that returns SQL_ERROR here.
    if (bufferLength < 0) return SQL_ERROR;
    // The descriptor slot is always null, since SQLError has no descriptor form.
    return DiagGetRecord(env, conn, stmt, nullptr, sqlState, nativeError, message, bufferLength,
                         textLength, kDiagConsume);
}

// SQLGetDiagRec on the object `obj`, which is the one non-null object of the four.
template <class O>
SQLRETURN GetDiagRecOn(O *obj, EnvObj *env, ConnObj *conn, StmtObj *stmt, DescObj *desc,
                       SQLSMALLINT recNumber, char *sqlState, SQLINTEGER *nativeError,
                       char *message, SQLSMALLINT bufferLength, SQLSMALLINT *textLength) {
    // Record numbers start at 1; the driver manager refuses others, but a direct
    // caller gets an error rather than some other record.
    if (recNumber < 1) return SQL_ERROR;
    // obj supplies the error list and code for counting. A count of 0 makes every positive record
    // number return SQL_NO_DATA with the outputs blanked.
    if (recNumber > DiagCount(obj->errorList, static_cast<uint32_t>(obj->errorCode))) {
        if (sqlState != nullptr) std::memcpy(sqlState, kDiagNoState, sizeof kDiagNoState);
        if (nativeError != nullptr) *nativeError = 0;
        // The message buffer is touched only when it has room for the terminator.
        if (message != nullptr && bufferLength > 0) message[0] = '\0';
        if (textLength != nullptr) *textLength = 0;
        return SQL_NO_DATA;
    }
    // Checked after the range, so an out-of-range record reports SQL_NO_DATA regardless of
    // bufferLength.
    if (bufferLength < 0) return SQL_ERROR;
    // The stored position tells DiagGetRecord's read mode which record to format. It stays set
    // after the call.
    obj->diagRecNumber = static_cast<uint16_t>(recNumber);
    // Read mode leaves the record list in place, so a record can be read repeatedly.
    return DiagGetRecord(env, conn, stmt, desc, sqlState, nativeError, message, bufferLength,
                         textLength, kDiagRead);
}

}  // namespace

// Each SQLError wrapper passes its object in its own slot and null in the other two.
SQLRETURN ErrorEnv(EnvObj *env, char *szSqlState, SQLINTEGER *pfNativeError, char *szErrorMsg,
                   SQLSMALLINT cbErrorMsgMax, SQLSMALLINT *pcbErrorMsg) {
    return ErrorOn(env, nullptr, nullptr, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax,
                   pcbErrorMsg);
}

SQLRETURN ErrorDbc(ConnObj *dbc, char *szSqlState, SQLINTEGER *pfNativeError, char *szErrorMsg,
                   SQLSMALLINT cbErrorMsgMax, SQLSMALLINT *pcbErrorMsg) {
    return ErrorOn(nullptr, dbc, nullptr, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax,
                   pcbErrorMsg);
}

SQLRETURN ErrorStmt(StmtObj *stmt, char *szSqlState, SQLINTEGER *pfNativeError, char *szErrorMsg,
                    SQLSMALLINT cbErrorMsgMax, SQLSMALLINT *pcbErrorMsg) {
    return ErrorOn(nullptr, nullptr, stmt, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax,
                   pcbErrorMsg);
}

// obj and its matching slot are the same pointer. obj gives the template access to errorList,
// errorCode and diagRecNumber, while the four slots tell DiagGetRecord which kind it formats.
SQLRETURN GetDiagRecEnv(EnvObj *env, SQLSMALLINT recNumber, char *sqlState, SQLINTEGER *nativeError,
                        char *messageText, SQLSMALLINT bufferLength, SQLSMALLINT *textLength) {
    return GetDiagRecOn(env, env, nullptr, nullptr, nullptr, recNumber, sqlState, nativeError,
                        messageText, bufferLength, textLength);
}

SQLRETURN GetDiagRecDbc(ConnObj *dbc, SQLSMALLINT recNumber, char *sqlState,
                        SQLINTEGER *nativeError, char *messageText, SQLSMALLINT bufferLength,
                        SQLSMALLINT *textLength) {
    return GetDiagRecOn(dbc, nullptr, dbc, nullptr, nullptr, recNumber, sqlState, nativeError,
                        messageText, bufferLength, textLength);
}

SQLRETURN GetDiagRecStmt(StmtObj *stmt, SQLSMALLINT recNumber, char *sqlState,
                         SQLINTEGER *nativeError, char *messageText, SQLSMALLINT bufferLength,
                         SQLSMALLINT *textLength) {
    return GetDiagRecOn(stmt, nullptr, nullptr, stmt, nullptr, recNumber, sqlState, nativeError,
                        messageText, bufferLength, textLength);
}

SQLRETURN GetDiagRecDesc(DescObj *desc, SQLSMALLINT recNumber, char *sqlState,
                         SQLINTEGER *nativeError, char *messageText, SQLSMALLINT bufferLength,
                         SQLSMALLINT *textLength) {
    return GetDiagRecOn(desc, nullptr, nullptr, nullptr, desc, recNumber, sqlState, nativeError,
                        messageText, bufferLength, textLength);
}

// DiagGetField takes a kind tag with an untyped object pointer; width is passed on unchanged.
SQLRETURN GetDiagFieldEnv(EnvObj *env, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                          SQLPOINTER diagInfo, SQLSMALLINT bufferLength, SQLSMALLINT *stringLength,
                          char width) {
    return DiagGetField(kDiagKindEnv, env, recNumber, diagIdentifier, diagInfo, bufferLength,
                        stringLength, width);
}

SQLRETURN GetDiagFieldDbc(ConnObj *dbc, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                          SQLPOINTER diagInfo, SQLSMALLINT bufferLength, SQLSMALLINT *stringLength,
                          char width) {
    return DiagGetField(kDiagKindDbc, dbc, recNumber, diagIdentifier, diagInfo, bufferLength,
                        stringLength, width);
}

SQLRETURN GetDiagFieldStmt(StmtObj *stmt, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                           SQLPOINTER diagInfo, SQLSMALLINT bufferLength, SQLSMALLINT *stringLength,
                           char width) {
    return DiagGetField(kDiagKindStmt, stmt, recNumber, diagIdentifier, diagInfo, bufferLength,
                        stringLength, width);
}

SQLRETURN GetDiagFieldDesc(DescObj *desc, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                           SQLPOINTER diagInfo, SQLSMALLINT bufferLength, SQLSMALLINT *stringLength,
                           char width) {
    return DiagGetField(kDiagKindDesc, desc, recNumber, diagIdentifier, diagInfo, bufferLength,
                        stringLength, width);
}
