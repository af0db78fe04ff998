// Entry points of environment attributes and transactions.
#include "odbc/dispatch/call_desc.h"
#include "odbc/entry/entry.h"

QV_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV henv, SQLINTEGER Attribute, SQLPOINTER Value,
                                          SQLINTEGER StringLength) {
    return CallODBC(kCallSetEnvAttr, henv, {Attribute, Value, StringLength});
}

QV_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV henv, SQLINTEGER Attribute, SQLPOINTER Value,
                                          SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
    return CallODBC(kCallGetEnvAttr, henv, {Attribute, Value, BufferLength, StringLength});
}

// The connection handle is used when it names a live connection, else the environment.
QV_EXPORT SQLRETURN SQL_API SQLTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT fType) {
    if (LiveConnection(hdbc)) return CallODBC(kCallTransactDbc, hdbc, {fType});
    return CallODBC(kCallTransactEnv, henv, {fType});
}

// Only environments and connections have transactions: any other handle type ends
// nothing, so it is refused rather than reported as a successful commit.
QV_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                       SQLSMALLINT CompletionType) {
    const auto type = static_cast<SQLUSMALLINT>(CompletionType);
    switch (HandleType) {
        case SQL_HANDLE_ENV:
            if (!LiveEnvironment(Handle)) return SQL_INVALID_HANDLE;
            return CallODBC(kCallTransactEnv, Handle, {type});
        case SQL_HANDLE_DBC:
            if (!LiveConnection(Handle)) return SQL_INVALID_HANDLE;
            return CallODBC(kCallTransactDbc, Handle, {type});
        default:
            return SQL_ERROR;
    }
}
