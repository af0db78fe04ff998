// Entry points of diagnostics: SQLError, SQLGetDiagRec and SQLGetDiagField in both
// forms.  Their calls keep the handle's diagnostics.
#include <cstring>

#include "odbc/dispatch/call_desc.h"
#include "odbc/entry/entry.h"

namespace {

// Picks the descriptor of a handle type among four (environment, connection,
// statement, descriptor); null for another type.
const CallDescriptor *ByHandleType(SQLSMALLINT type, const CallDescriptor &env,
                                   const CallDescriptor &dbc, const CallDescriptor &stmt,
                                   const CallDescriptor &desc) {
    // Each case returns the address of one of the caller's four descriptors, so callers must pass
    // them in env, dbc, stmt, desc order.
    switch (type) {
        case SQL_HANDLE_ENV: return &env;
        case SQL_HANDLE_DBC: return &dbc;
        case SQL_HANDLE_STMT: return &stmt;
        case SQL_HANDLE_DESC: return &desc;
        // A null result lets each diagnostic entry point answer SQL_INVALID_HANDLE without
        // dispatching.
        default: return nullptr;
    }
}

// The SQLError descriptor and handle: the statement when given, else the connection,
// else the environment; null when none is given.
const CallDescriptor *ErrorTarget(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, bool wide,
                                  SQLHANDLE *handle) {
    // The checks run statement, then connection, then environment, so the most specific non-null
    // handle wins. For example, with henv and hstmt both set, the call goes to the statement and
    // henv is ignored.
    if (hstmt != nullptr) {
        *handle = hstmt;
        // wide picks the W descriptor of the family, while the handle stays the application's own.
        return wide ? &kCallErrorWStmt : &kCallErrorStmt;
    }
    if (hdbc != nullptr) {
        *handle = hdbc;
        return wide ? &kCallErrorWDbc : &kCallErrorDbc;
    }
    if (henv != nullptr) {
        *handle = henv;
        return wide ? &kCallErrorWEnv : &kCallErrorEnv;
    }
    // This is reached only when all three handles are null. *handle is then left as the caller set
    // it.
    return nullptr;
}

// Finishes a wide diagnostic record: the message into the application's buffer of
// `units` characters (when given), the SQLSTATE into six units.  The text length
// receives the message's length in UTF-16 units.  A message cut to fit, or a message
// buffer of 0 characters, makes the result SQL_SUCCESS_WITH_INFO.  Diagnostics post
// nothing about themselves.
SQLRETURN FinishWideRecord(SQLRETURN rc, const char *state, SQLWCHAR *wideState,
                           const NarrowOut &narrow, SQLWCHAR *message, SQLSMALLINT units,
                           SQLSMALLINT *textLength) {
    // The SQLSTATE is copied before rc is examined, so a failed or empty call still returns
    // whatever the dispatcher left in state. Six units hold five characters and a terminator.
    if (wideState != nullptr) WideOutCopy(state, wideState, 6, nullptr);
    // On SQL_NO_DATA the message is made empty, but only when the buffer has room for the
    // terminator.
    if (rc == SQL_NO_DATA && message != nullptr && units > 0) message[0] = 0;
    // Errors, SQL_NO_DATA and invalid handles leave here, with the message and length untouched
    // beyond the lines above.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
    SQLLEN full = 0;
    // With no message buffer the limit becomes 0, so the text is only measured into full. For
    // example, a 10-unit message with units 4 leaves full at 10, which becomes *textLength, and
    // cut is true.
    const bool cut = WideOutCopy(narrow.buffer(), message, message != nullptr ? units : 0, &full);
    if (textLength != nullptr) *textLength = Clamp16(full);
    // A null message buffer never turns the result into SQL_SUCCESS_WITH_INFO, however long the
    // message.
    return message != nullptr && cut ? SQL_SUCCESS_WITH_INFO : rc;
}

}  // namespace

QV_EXPORT SQLRETURN SQL_API SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR *Sqlstate,
                                     SQLINTEGER *NativeError, SQLCHAR *MessageText,
                                     SQLSMALLINT BufferLength, SQLSMALLINT *TextLength) {
    SQLHANDLE handle = nullptr;
    const CallDescriptor *desc = ErrorTarget(henv, hdbc, hstmt, false, &handle);
    // With no handle given at all, the call is refused before dispatch.
    if (desc == nullptr) return SQL_INVALID_HANDLE;
    // The narrow form forwards the application's buffers directly and passes no width tag.
    return CallODBC(*desc, handle,
                    {AsText(Sqlstate), NativeError, AsText(MessageText), BufferLength, TextLength});
}

QV_EXPORT SQLRETURN SQL_API SQLErrorW(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt,
                                      SQLWCHAR *szSqlState, SQLINTEGER *pfNativeError,
                                      SQLWCHAR *szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                                      SQLSMALLINT *pcbErrorMsg) {
    SQLHANDLE handle = nullptr;
    const CallDescriptor *desc = ErrorTarget(henv, hdbc, hstmt, true, &handle);
    if (desc == nullptr) return SQL_INVALID_HANDLE;
    // The message is staged in a narrow buffer sized from cbErrorMsgMax and bounded by SHRT_MAX
    // for the SQLSMALLINT length.
    NarrowOut narrow(cbErrorMsgMax, SHRT_MAX);
    // If staging fails, the function returns before dispatch and writes to none of the outputs.
    if (narrow.error() != 0) return SQL_ERROR;
    // state is zeroed so it is a terminated empty string even if the call writes nothing into it.
    char state[6] = {};
    // pcbErrorMsg goes to the call first. On success, FinishWideRecord then overwrites it with the
    // length in UTF-16 units.
    SQLRETURN rc = CallODBC(*desc, handle,
                            {state, pfNativeError, narrow.buffer(),
                             Clamp16(narrow.length()), pcbErrorMsg});
    return FinishWideRecord(rc, state, szSqlState, narrow, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);
}

QV_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                          SQLSMALLINT RecNumber, SQLCHAR *Sqlstate,
                                          SQLINTEGER *NativeError, SQLCHAR *MessageText,
                                          SQLSMALLINT BufferLength, SQLSMALLINT *TextLength) {
    // An unknown HandleType yields no descriptor. The handle itself is not examined here.
    const CallDescriptor *desc = ByHandleType(HandleType, kCallGetDiagRecEnv, kCallGetDiagRecDbc,
                                              kCallGetDiagRecStmt, kCallGetDiagRecDesc);
    if (desc == nullptr) return SQL_INVALID_HANDLE;
    // RecNumber is forwarded as given, ahead of the same five arguments SQLError takes.
    return CallODBC(*desc, Handle,
                    {RecNumber, AsText(Sqlstate), NativeError, AsText(MessageText), BufferLength,
                     TextLength});
}

QV_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT fHandleType, SQLHANDLE handle,
                                           SQLSMALLINT iRecord, SQLWCHAR *szSqlState,
                                           SQLINTEGER *pfNativeError, SQLWCHAR *szErrorMsg,
                                           SQLSMALLINT cbErrorMsgMax, SQLSMALLINT *pcbErrorMsg) {
    const CallDescriptor *desc = ByHandleType(fHandleType, kCallGetDiagRecWEnv, kCallGetDiagRecWDbc,
                                              kCallGetDiagRecWStmt, kCallGetDiagRecWDesc);
    if (desc == nullptr) return SQL_INVALID_HANDLE;
    // This uses the same narrow staging and finishing as SQLErrorW, with iRecord added before the
    // state buffer.
    NarrowOut narrow(cbErrorMsgMax, SHRT_MAX);
    if (narrow.error() != 0) return SQL_ERROR;
    char state[6] = {};
    SQLRETURN rc = CallODBC(*desc, handle,
                            {iRecord, state, pfNativeError, narrow.buffer(),
                             Clamp16(narrow.length()), pcbErrorMsg});
    return FinishWideRecord(rc, state, szSqlState, narrow, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);
}

QV_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                            SQLSMALLINT RecNumber, SQLSMALLINT DiagIdentifier,
                                            SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                                            SQLSMALLINT *StringLength) {
    const CallDescriptor *desc = ByHandleType(HandleType, kCallGetDiagFieldEnv,
                                              kCallGetDiagFieldDbc, kCallGetDiagFieldStmt,
                                              kCallGetDiagFieldDesc);
    if (desc == nullptr) return SQL_INVALID_HANDLE;
    // DiagIdentifier decides whether DiagInfo gets text or a number, so the pointer is forwarded
    // untouched with kWidthNarrow rather than through AsText.
    return CallODBC(*desc, Handle,
                    {RecNumber, DiagIdentifier, DiagInfo, BufferLength, StringLength,
                     kWidthNarrow});
}

QV_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT fHandleType, SQLHANDLE handle,
                                             SQLSMALLINT iRecord, SQLSMALLINT fDiagField,
                                             SQLPOINTER rgbDiagInfo, SQLSMALLINT cbDiagInfoMax,
                                             SQLSMALLINT *pcbDiagInfo) {
    const CallDescriptor *desc = ByHandleType(fHandleType, kCallGetDiagFieldWEnv,
                                              kCallGetDiagFieldWDbc, kCallGetDiagFieldWStmt,
                                              kCallGetDiagFieldWDesc);
    if (desc == nullptr) return SQL_INVALID_HANDLE;
    // Unlike SQLGetDiagRecW, nothing is staged: rgbDiagInfo goes to the dispatcher as is, and
    // kWidthWide alone marks the form.
    return CallODBC(*desc, handle,
                    {iRecord, fDiagField, rgbDiagInfo, cbDiagInfoMax, pcbDiagInfo, kWidthWide});
}
