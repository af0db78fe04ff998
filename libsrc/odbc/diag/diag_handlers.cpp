// Handlers of SQLError, SQLGetDiagRec and SQLGetDiagField for the four handle kinds.
// Their call descriptors keep the handle's diagnostics, and they post nothing about
// themselves: a refused argument is only the return code.
#include <cstring>

#include "odbc/diag/diag.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/handle_header.h"

namespace {

// SQLError on one object: consumes its first record.
SQLRETURN ErrorOn(const DiagSource &source, char *sqlState, SQLINTEGER *nativeError,
                  char *message, SQLSMALLINT bufferLength, SQLSMALLINT *textLength) {
    // A negative length is refused before DiagGetRecord runs, so the first record is not consumed
    // and a later call can still read it.
    if (bufferLength < 0) return SQL_ERROR;
    // In consume mode DiagFormat reads the first message, then pops it and clears the error code.
    // It does this only when the source is consumable.
    return DiagGetRecord(source, sqlState, nativeError, message, bufferLength, textLength,
                         kDiagConsume);
}

// SQLGetDiagRec on one object.
SQLRETURN GetDiagRecOn(const DiagSource &source, SQLSMALLINT recNumber, char *sqlState,
                       SQLINTEGER *nativeError, char *message, SQLSMALLINT bufferLength,
                       SQLSMALLINT *textLength) {
    HandleHeader *obj = source.object;
    // Record numbers start at 1; the driver manager refuses others, but a direct
    // caller gets an error rather than some other record.
    if (recNumber < 1) return SQL_ERROR;
    // DiagCount gives the number of messages, or 1 when there are none but an error code is set.
    // For example, with two messages a request for record 3 blanks every output and returns
    // SQL_NO_DATA.
    if (recNumber > DiagCount(obj->errorList, obj->errorCode)) {
        if (sqlState != nullptr) std::memcpy(sqlState, kDiagNoState, sizeof kDiagNoState);
        if (nativeError != nullptr) *nativeError = 0;
        // The message buffer is written only when it has room for at least the terminator.
        if (message != nullptr && bufferLength > 0) message[0] = '\0';
        if (textLength != nullptr) *textLength = 0;
        return SQL_NO_DATA;
    }
    // The length is checked after the range, so an out-of-range record reports SQL_NO_DATA even
    // with a negative buffer length.
    if (bufferLength < 0) return SQL_ERROR;
    // DiagFormat uses diagRecNumber as the position to read in kDiagRead mode. It stays set after
    // this call returns. The cast is lossless because recNumber is at least 1 here.
    obj->diagRecNumber = static_cast<uint16_t>(recNumber);
    // Read mode leaves the record list and error code unchanged, so the same record can be read
    // again.
    return DiagGetRecord(source, sqlState, nativeError, message, bufferLength, textLength,
                         kDiagRead);
}

}  // namespace

// SQLError has no descriptor form. Each of the three wrappers only builds the DiagSource for its
// handle kind.
SQLRETURN ErrorEnv(EnvObj *env, char *szSqlState, SQLINTEGER *pfNativeError, char *szErrorMsg,
                   SQLSMALLINT cbErrorMsgMax, SQLSMALLINT *pcbErrorMsg) {
    return ErrorOn(DiagSourceOf(env), szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax,
                   pcbErrorMsg);
}

SQLRETURN ErrorDbc(ConnObj *dbc, char *szSqlState, SQLINTEGER *pfNativeError, char *szErrorMsg,
                   SQLSMALLINT cbErrorMsgMax, SQLSMALLINT *pcbErrorMsg) {
    return ErrorOn(DiagSourceOf(dbc), szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax,
                   pcbErrorMsg);
}

SQLRETURN ErrorStmt(StmtObj *stmt, char *szSqlState, SQLINTEGER *pfNativeError, char *szErrorMsg,
                    SQLSMALLINT cbErrorMsgMax, SQLSMALLINT *pcbErrorMsg) {
    return ErrorOn(DiagSourceOf(stmt), szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax,
                   pcbErrorMsg);
}

// The descriptor wrapper below works the same way. Its source is not consumable, which only
// matters for consume mode.
SQLRETURN GetDiagRecEnv(EnvObj *env, SQLSMALLINT recNumber, char *sqlState, SQLINTEGER *nativeError,
                        char *messageText, SQLSMALLINT bufferLength, SQLSMALLINT *textLength) {
    return GetDiagRecOn(DiagSourceOf(env), recNumber, sqlState, nativeError, messageText,
                        bufferLength, textLength);
}

SQLRETURN GetDiagRecDbc(ConnObj *dbc, SQLSMALLINT recNumber, char *sqlState,
                        SQLINTEGER *nativeError, char *messageText, SQLSMALLINT bufferLength,
                        SQLSMALLINT *textLength) {
    return GetDiagRecOn(DiagSourceOf(dbc), recNumber, sqlState, nativeError, messageText,
                        bufferLength, textLength);
}

SQLRETURN GetDiagRecStmt(StmtObj *stmt, SQLSMALLINT recNumber, char *sqlState,
                         SQLINTEGER *nativeError, char *messageText, SQLSMALLINT bufferLength,
                         SQLSMALLINT *textLength) {
    return GetDiagRecOn(DiagSourceOf(stmt), recNumber, sqlState, nativeError, messageText,
                        bufferLength, textLength);
}

SQLRETURN GetDiagRecDesc(DescObj *desc, SQLSMALLINT recNumber, char *sqlState,
                         SQLINTEGER *nativeError, char *messageText, SQLSMALLINT bufferLength,
                         SQLSMALLINT *textLength) {
    return GetDiagRecOn(DiagSourceOf(desc), recNumber, sqlState, nativeError, messageText,
                        bufferLength, textLength);
}

// Field lookup is left wholly to DiagGetField; width is passed on unchanged.
SQLRETURN GetDiagFieldEnv(EnvObj *env, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                          SQLPOINTER diagInfo, SQLSMALLINT bufferLength, SQLSMALLINT *stringLength,
                          char width) {
    return DiagGetField(DiagSourceOf(env), recNumber, diagIdentifier, diagInfo, bufferLength,
                        stringLength, width);
}

SQLRETURN GetDiagFieldDbc(ConnObj *dbc, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                          SQLPOINTER diagInfo, SQLSMALLINT bufferLength, SQLSMALLINT *stringLength,
                          char width) {
    return DiagGetField(DiagSourceOf(dbc), recNumber, diagIdentifier, diagInfo, bufferLength,
                        stringLength, width);
}

SQLRETURN GetDiagFieldStmt(StmtObj *stmt, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                           SQLPOINTER diagInfo, SQLSMALLINT bufferLength, SQLSMALLINT *stringLength,
                           char width) {
    return DiagGetField(DiagSourceOf(stmt), recNumber, diagIdentifier, diagInfo, bufferLength,
                        stringLength, width);
}

SQLRETURN GetDiagFieldDesc(DescObj *desc, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                           SQLPOINTER diagInfo, SQLSMALLINT bufferLength, SQLSMALLINT *stringLength,
                           char width) {
    return DiagGetField(DiagSourceOf(desc), recNumber, diagIdentifier, diagInfo, bufferLength,
                        stringLength, width);
}
