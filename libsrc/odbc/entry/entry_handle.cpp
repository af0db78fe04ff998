// Entry points that allocate and free handles.
#include "odbc/dispatch/call_desc.h"
#include "odbc/entry/entry.h"

QV_EXPORT SQLRETURN SQL_API SQLAllocEnv(SQLHENV *phenv) {
    // An environment has no parent, so the dispatch handle is null and phenv is the only argument.
    return CallODBC(kCallAllocEnv, nullptr, {phenv});
}

QV_EXPORT SQLRETURN SQL_API SQLAllocConnect(SQLHENV henv, SQLHDBC *phdbc) {
    // The environment is the dispatch handle, and phdbc is where the new connection is written.
    return CallODBC(kCallAllocConnect, henv, {phdbc});
}

QV_EXPORT SQLRETURN SQL_API SQLAllocStmt(SQLHDBC hdbc, SQLHSTMT *phstmt) {
    return CallODBC(kCallAllocStmt, hdbc, {phstmt});
}

QV_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle,
                                           SQLHANDLE *OutputHandle) {
    // HandleType picks the descriptor. For an environment, InputHandle is ignored and null is
    // dispatched in its place.
    switch (HandleType) {
        case SQL_HANDLE_ENV: return CallODBC(kCallAllocHandleEnv, nullptr, {OutputHandle});
        case SQL_HANDLE_DBC: return CallODBC(kCallAllocHandleDbc, InputHandle, {OutputHandle});
        case SQL_HANDLE_STMT: return CallODBC(kCallAllocHandleStmt, InputHandle, {OutputHandle});
        case SQL_HANDLE_DESC: return CallODBC(kCallAllocHandleDesc, InputHandle, {OutputHandle});
        // Any other type returns SQL_INVALID_HANDLE with nothing dispatched and OutputHandle left
        // unwritten.
        default: return SQL_INVALID_HANDLE;
    }
}

QV_EXPORT SQLRETURN SQL_API SQLFreeEnv(SQLHENV henv) { return CallODBC(kCallFreeEnv, henv); }

QV_EXPORT SQLRETURN SQL_API SQLFreeConnect(SQLHDBC hdbc) { return CallODBC(kCallFreeConnect, hdbc); }

QV_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT fOption) {
    // fOption is forwarded unchanged, and the call decides what it frees or resets.
    return CallODBC(kCallFreeStmt, hstmt, {fOption});
}

QV_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
    // Each type frees through its own descriptor. An unknown type is refused without dispatching
    // on Handle.
    switch (HandleType) {
        case SQL_HANDLE_ENV: return CallODBC(kCallFreeHandleEnv, Handle);
        case SQL_HANDLE_DBC: return CallODBC(kCallFreeHandleDbc, Handle);
        case SQL_HANDLE_STMT: return CallODBC(kCallFreeHandleStmt, Handle);
        case SQL_HANDLE_DESC: return CallODBC(kCallFreeHandleDesc, Handle);
        default: return SQL_INVALID_HANDLE;
    }
}
