// Handlers of the call descriptors: one function per ODBC call (and handle kind),
// called by the dispatcher inside its locks with the call's object and arguments.
// A handler never sees a handle, never throws past the dispatcher's catch, and returns
// the ODBC return code with the driver error code left on the object.
//
// Text arguments are UTF-8 ("const char *"); the wide entries convert before the call.
// A trailing `width` ('A' or 'W') tells a handler that writes text itself whether the
// application's buffer is narrow or UTF-16.
#pragma once

#include <sql.h>
#include <sqlext.h>

struct EnvObj;
struct ConnObj;
struct StmtObj;
struct DescObj;

// Calls without a handle.
SQLRETURN AllocEnv(SQLHENV *phenv);
SQLRETURN AllocHandleEnv(SQLHANDLE *output);

// Environment handles.
SQLRETURN ErrorEnv(EnvObj *env, char *szSqlState, SQLINTEGER *pfNativeError, char *szErrorMsg,
                   SQLSMALLINT cbErrorMsgMax, SQLSMALLINT *pcbErrorMsg);
SQLRETURN AllocConnect(EnvObj *env, SQLHDBC *phdbc);
SQLRETURN AllocHandleDbc(EnvObj *env, SQLHANDLE *output);
SQLRETURN TransactEnv(EnvObj *env, SQLUSMALLINT fType);
SQLRETURN FreeEnv(EnvObj *env);
SQLRETURN FreeHandleEnv(EnvObj *env);
SQLRETURN GetDiagFieldEnv(EnvObj *env, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                          SQLPOINTER diagInfo, SQLSMALLINT bufferLength, SQLSMALLINT *stringLength,
                          char width);
SQLRETURN GetDiagRecEnv(EnvObj *env, SQLSMALLINT recNumber, char *sqlState, SQLINTEGER *nativeError,
                        char *messageText, SQLSMALLINT bufferLength, SQLSMALLINT *textLength);
SQLRETURN SetEnvAttr(EnvObj *env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
SQLRETURN GetEnvAttr(EnvObj *env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                     SQLINTEGER *stringLength);

// Connection handles.
// SQLDriverConnect(W).  Holds no lock across the login that another connection's
// connect takes (odbc/connect/dsn_connect.cpp).
SQLRETURN DsnConnect(ConnObj *dbc, SQLHWND hwnd, const char *szConnStrIn,
                     SQLSMALLINT cbConnStrIn, char *szConnStrOut, SQLSMALLINT cbConnStrOutMax,
                     SQLSMALLINT *pcbConnStrOut, SQLUSMALLINT fDriverCompletion, char width);
SQLRETURN ErrorDbc(ConnObj *dbc, char *szSqlState, SQLINTEGER *pfNativeError, char *szErrorMsg,
                   SQLSMALLINT cbErrorMsgMax, SQLSMALLINT *pcbErrorMsg);
SQLRETURN AllocHandleStmt(ConnObj *dbc, SQLHANDLE *output);
SQLRETURN AllocHandleDesc(ConnObj *dbc, SQLHANDLE *output);
SQLRETURN AllocStmt(ConnObj *dbc, SQLHSTMT *phstmt);
SQLRETURN Connect(ConnObj *dbc, const char *szDSN, SQLSMALLINT cbDSN, const char *szUID,
                  SQLSMALLINT cbUID, const char *szPWD, SQLSMALLINT cbPWD, char width);
SQLRETURN Disconnect(ConnObj *dbc);
SQLRETURN TransactDbc(ConnObj *dbc, SQLUSMALLINT fType);
SQLRETURN FreeConnect(ConnObj *dbc);
SQLRETURN FreeHandleDbc(ConnObj *dbc);
SQLRETURN SetConnectOption(ConnObj *dbc, SQLUSMALLINT fOption, SQLULEN vParam, char width);
SQLRETURN GetConnectOption(ConnObj *dbc, SQLUSMALLINT fOption, SQLPOINTER pvParam, char width);
SQLRETURN SetConnectAttr(ConnObj *dbc, SQLINTEGER attribute, SQLPOINTER value,
                         SQLINTEGER stringLength, char width);
SQLRETURN GetConnectAttr(ConnObj *dbc, SQLINTEGER attribute, SQLPOINTER value,
                         SQLINTEGER bufferLength, SQLINTEGER *stringLength, char width);
SQLRETURN GetDiagFieldDbc(ConnObj *dbc, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                          SQLPOINTER diagInfo, SQLSMALLINT bufferLength, SQLSMALLINT *stringLength,
                          char width);
SQLRETURN GetDiagRecDbc(ConnObj *dbc, SQLSMALLINT recNumber, char *sqlState,
                        SQLINTEGER *nativeError, char *messageText, SQLSMALLINT bufferLength,
                        SQLSMALLINT *textLength);
SQLRETURN GetFunctions(ConnObj *dbc, SQLUSMALLINT fFunction, SQLUSMALLINT *pfExists);
SQLRETURN GetInfo(ConnObj *dbc, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue,
                  SQLSMALLINT cbInfoValueMax, SQLSMALLINT *pcbInfoValue, char width);
SQLRETURN NativeSql(ConnObj *dbc, const char *szSqlStrIn, SQLINTEGER cbSqlStrIn, char *szSqlStr,
                    SQLINTEGER cbSqlStrMax, SQLINTEGER *pcbSqlStr);

// Statement handles.
SQLRETURN Fetch(StmtObj *stmt);
SQLRETURN GetData(StmtObj *stmt, SQLUSMALLINT icol, SQLSMALLINT fCType, SQLPOINTER rgbValue,
                  SQLLEN cbValueMax, SQLLEN *pcbValue);
SQLRETURN SetParam(StmtObj *stmt, SQLUSMALLINT ipar, SQLSMALLINT fCType, SQLSMALLINT fSqlType,
                   SQLULEN cbColDef, SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN *pcbValue);
SQLRETURN BindParameter(StmtObj *stmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType,
                        SQLSMALLINT fCType, SQLSMALLINT fSqlType, SQLULEN cbColDef,
                        SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN cbValueMax,
                        SQLLEN *pcbValue);
SQLRETURN ParamData(StmtObj *stmt, SQLPOINTER *prgbValue);
SQLRETURN PutData(StmtObj *stmt, SQLPOINTER rgbValue, SQLLEN cbValue);
SQLRETURN DescribeParam(StmtObj *stmt, SQLUSMALLINT ipar, SQLSMALLINT *pfSqlType,
                        SQLULEN *pcbColDef, SQLSMALLINT *pibScale, SQLSMALLINT *pfNullable);
SQLRETURN SetStmtOption(StmtObj *stmt, SQLUSMALLINT fOption, SQLULEN vParam);
SQLRETURN GetStmtOption(StmtObj *stmt, SQLUSMALLINT fOption, SQLPOINTER pvParam);
SQLRETURN GetStmtAttr(StmtObj *stmt, SQLINTEGER attribute, SQLPOINTER value,
                      SQLINTEGER bufferLength, SQLINTEGER *stringLength, char width);
SQLRETURN SetStmtAttr(StmtObj *stmt, SQLINTEGER attribute, SQLPOINTER value,
                      SQLINTEGER stringLength, char width);
SQLRETURN BindCol(StmtObj *stmt, SQLUSMALLINT icol, SQLSMALLINT fCType, SQLPOINTER rgbValue,
                  SQLLEN cbValueMax, SQLLEN *pcbValue);
SQLRETURN ErrorStmt(StmtObj *stmt, char *szSqlState, SQLINTEGER *pfNativeError, char *szErrorMsg,
                    SQLSMALLINT cbErrorMsgMax, SQLSMALLINT *pcbErrorMsg);
SQLRETURN FetchScroll(StmtObj *stmt, SQLSMALLINT fOrient, SQLLEN fOffset);
SQLRETURN SetPos(StmtObj *stmt, SQLSETPOSIROW irow, SQLUSMALLINT fOption, SQLUSMALLINT fLock);
SQLRETURN BulkOperations(StmtObj *stmt, SQLSMALLINT operation);
SQLRETURN Execute(StmtObj *stmt);
SQLRETURN GetTypeInfo(StmtObj *stmt, SQLSMALLINT fSqlType);
SQLRETURN ExtendedFetch(StmtObj *stmt, SQLUSMALLINT fFetchType, SQLLEN irow, SQLULEN *pcrow,
                        SQLUSMALLINT *rgfRowStatus);
SQLRETURN CloseCursor(StmtObj *stmt);
SQLRETURN ColAttributes(StmtObj *stmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType,
                        SQLPOINTER rgbDesc, SQLSMALLINT cbDescMax, SQLSMALLINT *pcbDesc,
                        SQLLEN *pfDesc, char width);
SQLRETURN ColAttribute(StmtObj *stmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                       SQLSMALLINT cbDescMax, SQLSMALLINT *pcbDesc, SQLLEN *pfDesc, char width);
SQLRETURN ColumnPrivileges(StmtObj *stmt, const char *szTableQualifier,
                           SQLSMALLINT cbTableQualifier, const char *szTableOwner,
                           SQLSMALLINT cbTableOwner, const char *szTableName,
                           SQLSMALLINT cbTableName, const char *szColumnName,
                           SQLSMALLINT cbColumnName);
SQLRETURN Columns(StmtObj *stmt, const char *szTableQualifier, SQLSMALLINT cbTableQualifier,
                  const char *szTableOwner, SQLSMALLINT cbTableOwner, const char *szTableName,
                  SQLSMALLINT cbTableName, const char *szColumnName, SQLSMALLINT cbColumnName);
SQLRETURN DescribeCol(StmtObj *stmt, SQLUSMALLINT icol, char *szColName, SQLSMALLINT cbColNameMax,
                      SQLSMALLINT *pcbColName, SQLSMALLINT *pfSqlType, SQLULEN *pcbColDef,
                      SQLSMALLINT *pibScale, SQLSMALLINT *pfNullable);
SQLRETURN ExecDirect(StmtObj *stmt, const char *szSqlStr, SQLINTEGER cbSqlStr);
SQLRETURN ForeignKeys(StmtObj *stmt, const char *szPkTQual, SQLSMALLINT cbPkTQual,
                      const char *szPkTOwn, SQLSMALLINT cbPkTOwn, const char *szPkTName,
                      SQLSMALLINT cbPkTName, const char *szFkTQual, SQLSMALLINT cbFkTQual,
                      const char *szFkTOwn, SQLSMALLINT cbFkTOwn, const char *szFkTName,
                      SQLSMALLINT cbFkTName);
SQLRETURN FreeHandleStmt(StmtObj *stmt);
SQLRETURN FreeStmt(StmtObj *stmt, SQLUSMALLINT fOption);
SQLRETURN GetCursorName(StmtObj *stmt, char *szCursor, SQLSMALLINT cbCursorMax,
                        SQLSMALLINT *pcbCursor);
SQLRETURN GetDiagFieldStmt(StmtObj *stmt, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                           SQLPOINTER diagInfo, SQLSMALLINT bufferLength, SQLSMALLINT *stringLength,
                           char width);
SQLRETURN GetDiagRecStmt(StmtObj *stmt, SQLSMALLINT recNumber, char *sqlState,
                         SQLINTEGER *nativeError, char *messageText, SQLSMALLINT bufferLength,
                         SQLSMALLINT *textLength);
SQLRETURN MoreResults(StmtObj *stmt);
SQLRETURN NumParams(StmtObj *stmt, SQLSMALLINT *pcpar);
SQLRETURN NumResultCols(StmtObj *stmt, SQLSMALLINT *pccol);
SQLRETURN ParamOptions(StmtObj *stmt, SQLULEN crow, SQLULEN *pirow);
SQLRETURN Prepare(StmtObj *stmt, const char *szSqlStr, SQLINTEGER cbSqlStr);
SQLRETURN PrimaryKeys(StmtObj *stmt, const char *szTableQualifier, SQLSMALLINT cbTableQualifier,
                      const char *szTableOwner, SQLSMALLINT cbTableOwner, const char *szTableName,
                      SQLSMALLINT cbTableName);
SQLRETURN ProcedureColumns(StmtObj *stmt, const char *szProcQualifier, SQLSMALLINT cbProcQualifier,
                           const char *szProcOwner, SQLSMALLINT cbProcOwner, const char *szProcName,
                           SQLSMALLINT cbProcName, const char *szColumnName,
                           SQLSMALLINT cbColumnName);
SQLRETURN Procedures(StmtObj *stmt, const char *szProcQualifier, SQLSMALLINT cbProcQualifier,
                     const char *szProcOwner, SQLSMALLINT cbProcOwner, const char *szProcName,
                     SQLSMALLINT cbProcName);
SQLRETURN RowCount(StmtObj *stmt, SQLLEN *pcrow);
SQLRETURN SetCursorName(StmtObj *stmt, const char *szCursor, SQLSMALLINT cbCursor);
SQLRETURN SpecialColumns(StmtObj *stmt, SQLUSMALLINT fColType, const char *szTableQual,
                         SQLSMALLINT cbTableQual, const char *szTableOwner,
                         SQLSMALLINT cbTableOwner, const char *szTableName, SQLSMALLINT cbTableName,
                         SQLUSMALLINT fScope, SQLUSMALLINT fNullable);
SQLRETURN Statistics(StmtObj *stmt, const char *szTableQualifier, SQLSMALLINT cbTableQualifier,
                     const char *szTableOwner, SQLSMALLINT cbTableOwner, const char *szTableName,
                     SQLSMALLINT cbTableName, SQLUSMALLINT fUnique, SQLUSMALLINT fAccuracy);
SQLRETURN TablePrivileges(StmtObj *stmt, const char *szTableQualifier, SQLSMALLINT cbTableQualifier,
                          const char *szTableOwner, SQLSMALLINT cbTableOwner,
                          const char *szTableName, SQLSMALLINT cbTableName);
SQLRETURN Tables(StmtObj *stmt, const char *szTableQualifier, SQLSMALLINT cbTableQualifier,
                 const char *szTableOwner, SQLSMALLINT cbTableOwner, const char *szTableName,
                 SQLSMALLINT cbTableName, const char *szTableType, SQLSMALLINT cbTableType);
// The table-type list of SQLTables as the back-end reads it: every comma-separated
// item between single quotes, with white space around items and single quotes in
// them dropped ("TABLE, VIEW" gives "'TABLE','VIEW'"); an empty text stays empty and
// a text beginning with '%' gives "%".  New text from s_alloc (caller frees with
// s_free), or null for a null text.  Throws std::bad_alloc.
char *TableTypeListQuote(const char *text);

// Descriptor handles.
SQLRETURN GetDescField(DescObj *desc, SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier,
                       SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER *stringLength,
                       char width);
SQLRETURN SetDescField(DescObj *desc, SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier,
                       SQLPOINTER value, SQLINTEGER bufferLength, char width);
SQLRETURN CopyDesc(DescObj *desc, SQLHDESC targetDescHandle);
SQLRETURN FreeHandleDesc(DescObj *desc);
SQLRETURN SetDescRec(DescObj *desc, SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType,
                     SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                     SQLLEN *stringLength, SQLLEN *indicator);
SQLRETURN GetDescRec(DescObj *desc, SQLSMALLINT recNumber, SQLPOINTER name,
                     SQLSMALLINT bufferLength, SQLSMALLINT *stringLength, SQLSMALLINT *type,
                     SQLSMALLINT *subType, SQLLEN *length, SQLSMALLINT *precision,
                     SQLSMALLINT *scale, SQLSMALLINT *nullable, char width);
SQLRETURN GetDiagFieldDesc(DescObj *desc, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                           SQLPOINTER diagInfo, SQLSMALLINT bufferLength, SQLSMALLINT *stringLength,
                           char width);
SQLRETURN GetDiagRecDesc(DescObj *desc, SQLSMALLINT recNumber, char *sqlState,
                         SQLINTEGER *nativeError, char *messageText, SQLSMALLINT bufferLength,
                         SQLSMALLINT *textLength);

// SQLCancel does not take a turn on the connection as calls do: it holds only HANDLES
// (never across I/O) and never waits for a call.  Called by the
// entry with the application's handle; returns the ODBC return code.
SQLRETURN Cancel(SQLHSTMT hstmt);
// The part of SQLCancel on a statement whose connection is idle, dispatched as a call
// of its own: abandons the data-at-execution exchange of a row operation (SQLSetPos,
// SQLBulkOperations), leaving the cursor as it was; otherwise abandons an exchange of
// parameters and closes the cursor, 01S05.
SQLRETURN CancelIdle(StmtObj *stmt);
