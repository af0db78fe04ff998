// The call descriptor table: one row per ODBC function and handle kind, with the
// function's name, its trace format, its flags and its handler.
#include "odbc/call_desc.h"

#include "odbc/call_handlers.h"
#include "odbc/conn_obj.h"
#include "odbc/desc_obj.h"
#include "odbc/env_obj.h"
#include "odbc/stmt_obj.h"

#define HANDLER(f) HandlerOf<&f>::kHandler


// No handle.
constinit const CallDescriptor kCallAllocEnv = {
    "AllocEnv",
    "phenv=%lX",
    0, 1, kKindNone, HANDLER(AllocEnv)};
constinit const CallDescriptor kCallAllocHandleEnv = {
    "AllocHandle",
    "handleType=1",
    0, 0, kKindNone, HANDLER(AllocHandleEnv)};

// Environment handle.
constinit const CallDescriptor kCallErrorEnv = {
    "Error",
    "szSqlState=%lX pfNativeError=%lX\nszErrorMsg=%lX cbErrorMsgMax=%d pcbErrorMsg=%lX",
    1, 0, kKindEnv, HANDLER(ErrorEnv)};
constinit const CallDescriptor kCallErrorWEnv = {
    "ErrorW",
    "szSqlState=%lX pfNativeError=%lX\nszErrorMsg=%lX cbErrorMsgMax=%d pcbErrorMsg=%lX",
    1, 0, kKindEnv, HANDLER(ErrorEnv)};
constinit const CallDescriptor kCallAllocConnect = {
    "AllocConnect",
    "phdbc=%08lX",
    0, 1, kKindEnv, HANDLER(AllocConnect)};
constinit const CallDescriptor kCallAllocHandleDbc = {
    "AllocHandle",
    "handleType=2",
    0, 1, kKindEnv, HANDLER(AllocHandleDbc)};
constinit const CallDescriptor kCallTransactEnv = {
    "Transact",
    "fType=%u",
    0, 1, kKindEnv, HANDLER(TransactEnv)};
constinit const CallDescriptor kCallFreeEnv = {"FreeEnv", "", 0, 1, kKindEnv, HANDLER(FreeEnv)};
constinit const CallDescriptor kCallFreeHandleEnv = {
    "FreeHandle",
    "handleType=1",
    0, 1, kKindEnv, HANDLER(FreeHandleEnv)};
constinit const CallDescriptor kCallGetDiagFieldEnv = {
    "GetDiagField",
    "RecNumber=%d DiagIdentifier=%d\nDiagInfoPtr=%lX BufferLength=%d StringLengthPtr=%lX",
    0, 0, kKindEnv, HANDLER(GetDiagFieldEnv)};
constinit const CallDescriptor kCallGetDiagFieldWEnv = {
    "GetDiagFieldW",
    "RecNumber=%d DiagIdentifier=%d\nDiagInfoPtr=%lX BufferLength=%d StringLengthPtr=%lX",
    0, 0, kKindEnv, HANDLER(GetDiagFieldEnv)};
constinit const CallDescriptor kCallGetDiagRecEnv = {
    "GetDiagRec",
    "RecNumber=%d, SqlState=%lX, NativeErrorPtr=%lX, MessageText=%lX, BufferLength=%d, "
    "TextLengthPtr=%lX",
    0, 0, kKindEnv, HANDLER(GetDiagRecEnv)};
constinit const CallDescriptor kCallGetDiagRecWEnv = {
    "GetDiagRecW",
    "RecNumber=%d, SqlState=%lX, NativeErrorPtr=%lX, MessageText=%lX, BufferLength=%d, "
    "TextLengthPtr=%lX",
    0, 0, kKindEnv, HANDLER(GetDiagRecEnv)};
constinit const CallDescriptor kCallSetEnvAttr = {
    "SetEnvAttr",
    "Attribute=%ld ValuePtr=%lX StringLength=%ld",
    0, 1, kKindEnv, HANDLER(SetEnvAttr)};
constinit const CallDescriptor kCallGetEnvAttr = {
    "GetEnvAttr",
    "Attribute=%ld ValuePtr=%lX BufferLength=%ld, StringLengthPtr=%lX",
    0, 1, kKindEnv, HANDLER(GetEnvAttr)};

// Connection handle.
constinit const CallDescriptor kCallDriverConnect = {
    "DriverConnect",
    "HWND=%p szConnStrIn=%lX cbConnStrIn=%d szConnStrOut=%lX cbConnStrOutMax=%d "
    "pcbConnStrOutMax=%lX fDriverCompletion=%u",
    1, 1, kKindDbc, HANDLER(DsnConnectLocked)};
constinit const CallDescriptor kCallDriverConnectW = {
    "DriverConnectW",
    "HWND=%x szConnStrIn=%lX cbConnStrIn=%d szConnStrOut=%lX cbConnStrOutMax=%d "
    "pcbConnStrOutMax=%lX fDriverCompletion=%u",
    1, 1, kKindDbc, HANDLER(DsnConnectLocked)};
constinit const CallDescriptor kCallErrorDbc = {
    "Error",
    "szSqlState=%lX pfNativeError=%lX\nszErrorMsg=%lX cbErrorMsgMax=%d pcbErrorMsg=%lX",
    1, 0, kKindDbc, HANDLER(ErrorDbc)};
constinit const CallDescriptor kCallErrorWDbc = {
    "ErrorW",
    "szSqlState=%lX pfNativeError=%lX\nszErrorMsg=%lX cbErrorMsgMax=%d pcbErrorMsg=%lX",
    1, 0, kKindDbc, HANDLER(ErrorDbc)};
constinit const CallDescriptor kCallAllocHandleStmt = {
    "AllocHandle",
    "handleType=3",
    0, 1, kKindDbc, HANDLER(AllocHandleStmt)};
constinit const CallDescriptor kCallAllocHandleDesc = {
    "AllocHandle",
    "handleType=4",
    0, 1, kKindDbc, HANDLER(AllocHandleDesc)};
constinit const CallDescriptor kCallAllocStmt = {
    "AllocStmt",
    "phstmt=%lX",
    0, 1, kKindDbc, HANDLER(AllocStmt)};
constinit const CallDescriptor kCallConnect = {
    "Connect",
    "szDSN=%lX cbDSN=%d szUID=%lX cbUID=%d szPWD=%lX cbPWD=%d",
    1, 1, kKindDbc, HANDLER(Connect)};
constinit const CallDescriptor kCallConnectW = {
    "ConnectW",
    "szDSN=%lX cbDSN=%d szUID=%lX cbUID=%d szPWD=%lX cbPWD=%d",
    1, 1, kKindDbc, HANDLER(Connect)};
constinit const CallDescriptor kCallDisconnect = {
    "Disconnect",
    "",
    0, 1, kKindDbc, HANDLER(Disconnect)};
constinit const CallDescriptor kCallTransactDbc = {
    "Transact",
    "fType=%u",
    0, 1, kKindDbc, HANDLER(TransactDbc)};
constinit const CallDescriptor kCallFreeConnect = {
    "FreeConnect",
    "",
    0, 1, kKindDbc, HANDLER(FreeConnect)};
constinit const CallDescriptor kCallFreeHandleDbc = {
    "FreeHandle",
    "handleType=2",
    0, 1, kKindDbc, HANDLER(FreeHandleDbc)};
constinit const CallDescriptor kCallSetConnectOption = {
    "SetConnectOption",
    "fOption=%u vParam=%08lX",
    0, 1, kKindDbc, HANDLER(SetConnectOption)};
constinit const CallDescriptor kCallGetConnectOption = {
    "GetConnectOption",
    "fOption=%u pvParam=%08lX",
    0, 1, kKindDbc, HANDLER(GetConnectOption)};
constinit const CallDescriptor kCallSetConnectOptionW = {
    "SetConnectOptionW",
    "fOption=%u vParam=%08lX",
    0, 1, kKindDbc, HANDLER(SetConnectOption)};
constinit const CallDescriptor kCallGetConnectOptionW = {
    "GetConnectOptionW",
    "fOption=%u pvParam=%08lX",
    0, 1, kKindDbc, HANDLER(GetConnectOption)};
constinit const CallDescriptor kCallSetConnectAttr = {
    "SetConnectAttr",
    "Attribute=%ld ValuePtr=%08lX StringLength=%ld",
    0, 1, kKindDbc, HANDLER(SetConnectAttr)};
constinit const CallDescriptor kCallGetConnectAttr = {
    "GetConnectAttr",
    "Attribute=%ld ValuePtr=%08lX BufferLength=%ld StringLengthPtr=%08lX",
    0, 1, kKindDbc, HANDLER(GetConnectAttr)};
constinit const CallDescriptor kCallSetConnectAttrW = {
    "SetConnectAttrW",
    "Attribute=%ld ValuePtr=%08lX StringLength=%ld",
    0, 1, kKindDbc, HANDLER(SetConnectAttr)};
constinit const CallDescriptor kCallGetConnectAttrW = {
    "GetConnectAttrW",
    "Attribute=%ld ValuePtr=%08lX BufferLength=%ld StringLengthPtr=%08lX",
    0, 1, kKindDbc, HANDLER(GetConnectAttr)};
constinit const CallDescriptor kCallGetDiagFieldDbc = {
    "GetDiagField",
    "RecNumber=%d DiagIdentifier=%d\nDiagInfoPtr=%lX BufferLength=%d StringLengthPtr=%lX",
    0, 0, kKindDbc, HANDLER(GetDiagFieldDbc)};
constinit const CallDescriptor kCallGetDiagFieldWDbc = {
    "GetDiagFieldW",
    "RecNumber=%d DiagIdentifier=%d\nDiagInfoPtr=%lX BufferLength=%d StringLengthPtr=%lX",
    0, 0, kKindDbc, HANDLER(GetDiagFieldDbc)};
constinit const CallDescriptor kCallGetDiagRecDbc = {
    "GetDiagRec",
    "RecNumber=%d, SqlState=%lX, NativeErrorPtr=%lX, MessageText=%lX, BufferLength=%d, "
    "TextLengthPtr=%lX",
    0, 0, kKindDbc, HANDLER(GetDiagRecDbc)};
constinit const CallDescriptor kCallGetDiagRecWDbc = {
    "GetDiagRecW",
    "RecNumber=%d, SqlState=%lX, NativeErrorPtr=%lX, MessageText=%lX, BufferLength=%d, "
    "TextLengthPtr=%lX",
    0, 0, kKindDbc, HANDLER(GetDiagRecDbc)};
constinit const CallDescriptor kCallGetFunctions = {
    "GetFunctions",
    "fFunction=%u pfExists=%lX",
    0, 1, kKindDbc, HANDLER(GetFunctions)};
constinit const CallDescriptor kCallGetInfo = {
    "GetInfo",
    "fInfoType=%u rgbInfoValue=%lX cbInfoValueMax=%d pcbInfoValue=%lX",
    0, 1, kKindDbc, HANDLER(GetInfo)};
constinit const CallDescriptor kCallGetInfoW = {
    "GetInfoW",
    "fInfoType=%u rgbInfoValue=%lX cbInfoValueMax=%d pcbInfoValue=%lX",
    0, 1, kKindDbc, HANDLER(GetInfo)};
constinit const CallDescriptor kCallNativeSql = {
    "NativeSql",
    "szSqlStrIn=%lX cbSqlStrIn=%ld szSqlStr=%lX cbSqlStrMax=%ld pcbSqlStr=%lX",
    0, 1, kKindDbc, HANDLER(NativeSql)};
constinit const CallDescriptor kCallNativeSqlW = {
    "NativeSqlW",
    "szSqlStrIn=%lX cbSqlStrIn=%ld szSqlStr=%lX cbSqlStrMax=%ld pcbSqlStr=%lX",
    0, 1, kKindDbc, HANDLER(NativeSql)};

// Statement handle.
constinit const CallDescriptor kCallFetch = {"Fetch", "", 1, 1, kKindStmt, HANDLER(Fetch)};
constinit const CallDescriptor kCallGetData = {
    "GetData",
    "icol=%u fCType=%d rgbValue=%lX cbValueMax=%ld pcbValue=%lX",
    1, 1, kKindStmt, HANDLER(GetData)};
constinit const CallDescriptor kCallSetParam = {
    "SetParam",
    "ipar=%u fCType=%d fSqlType=%d cbColDef=%lu ibScale=%d rgbValue=%lX pcbValue=%lX",
    0, 1, kKindStmt, HANDLER(SetParam)};
constinit const CallDescriptor kCallBindParameter = {
    "BindParameter",
    "ipar=%u fParamType=%d fCType=%d fSqlType=%d cbColDef=%lu ibScale=%d rgbValue=%lX "
    "cbValueMax=%lu pcbValue=%lX",
    0, 1, kKindStmt, HANDLER(BindParameter)};
constinit const CallDescriptor kCallParamData = {
    "ParamData",
    "prgbValue=%lX",
    1, 1, kKindStmt, HANDLER(ParamData)};
constinit const CallDescriptor kCallPutData = {
    "PutData",
    "rgbValue=%lX cbValue=%ld",
    1, 1, kKindStmt, HANDLER(PutData)};
constinit const CallDescriptor kCallDescribeParam = {
    "DescribeParam",
    "ipar=%u pfSqlType=%lX pcbColDef=%lX pibScale=%lX pfNullable=%lX",
    1, 1, kKindStmt, HANDLER(DescribeParam)};
constinit const CallDescriptor kCallSetStmtOption = {
    "SetStmtOption",
    "fOption=%u vParam=%08lX",
    0, 1, kKindStmt, HANDLER(SetStmtOption)};
constinit const CallDescriptor kCallGetStmtOption = {
    "GetStmtOption",
    "fOption=%u pvParam=%08lX",
    0, 1, kKindStmt, HANDLER(GetStmtOption)};
constinit const CallDescriptor kCallGetStmtAttr = {
    "GetStmtAttr",
    "Attribute=%ld ValuePtr=%08lX BufferLength=%ld StringLengthPtr=%08lX",
    0, 1, kKindStmt, HANDLER(GetStmtAttr)};
constinit const CallDescriptor kCallSetStmtAttr = {
    "SetStmtAttr",
    "Attribute=%ld ValuePtr=%08lX StringLength=%ld",
    0, 1, kKindStmt, HANDLER(SetStmtAttr)};
constinit const CallDescriptor kCallGetStmtAttrW = {
    "GetStmtAttrW",
    "Attribute=%ld ValuePtr=%08lX BufferLength=%ld StringLengthPtr=%08lX",
    0, 1, kKindStmt, HANDLER(GetStmtAttr)};
constinit const CallDescriptor kCallSetStmtAttrW = {
    "SetStmtAttrW",
    "Attribute=%ld ValuePtr=%08lX StringLength=%ld",
    0, 1, kKindStmt, HANDLER(SetStmtAttr)};
constinit const CallDescriptor kCallBindCol = {
    "BindCol",
    "icol=%u fCType=%d rgbValue=%lX cbValueMax=%ld pcbValue=%lX",
    0, 1, kKindStmt, HANDLER(BindCol)};
constinit const CallDescriptor kCallErrorStmt = {
    "Error",
    "szSqlState=%lX pfNativeError=%lX\nszErrorMsg=%lX cbErrorMsgMax=%d pcbErrorMsg=%lX",
    1, 0, kKindStmt, HANDLER(ErrorStmt)};
constinit const CallDescriptor kCallErrorWStmt = {
    "ErrorW",
    "szSqlState=%lX pfNativeError=%lX\nszErrorMsg=%lX cbErrorMsgMax=%d pcbErrorMsg=%lX",
    1, 0, kKindStmt, HANDLER(ErrorStmt)};
constinit const CallDescriptor kCallFetchScroll = {
    "FetchScroll",
    "fOrient=%d, fOffset=%ld",
    1, 1, kKindStmt, HANDLER(FetchScroll)};
constinit const CallDescriptor kCallSetPos = {
    "SetPos",
    "irow=%u fOption=%u fLock=%u",
    1, 1, kKindStmt, HANDLER(SetPos)};
constinit const CallDescriptor kCallBulkOperations = {
    "BulkOperations",
    "op=%u",
    1, 1, kKindStmt, HANDLER(BulkOperations)};
constinit const CallDescriptor kCallExecute = {"Execute", "", 1, 1, kKindStmt, HANDLER(Execute)};
constinit const CallDescriptor kCallGetTypeInfo = {
    "GetTypeInfo",
    "fSqlType=%d",
    1, 1, kKindStmt, HANDLER(GetTypeInfo)};
constinit const CallDescriptor kCallGetTypeInfoW = {
    "GetTypeInfoW",
    "fSqlType=%d",
    1, 1, kKindStmt, HANDLER(GetTypeInfo)};
constinit const CallDescriptor kCallExtendedFetch = {
    "ExtendedFetch",
    "fFetchType=%u irow=%ld pcrow=%lX rgfRowStatus=%lX",
    1, 1, kKindStmt, HANDLER(ExtendedFetch)};
constinit const CallDescriptor kCallCloseCursor = {
    "CloseCursor",
    "",
    0, 1, kKindStmt, HANDLER(CloseCursor)};
constinit const CallDescriptor kCallColAttributes = {
    "ColAttributes",
    "icol=%u fDescType=%u rgbDesc=%lX cbDescMax=%d pcbDesc=%lX pfDesc=%lX",
    1, 1, kKindStmt, HANDLER(ColAttributes)};
constinit const CallDescriptor kCallColAttributesW = {
    "ColAttributesW",
    "icol=%u fDescType=%u rgbDesc=%lX cbDescMax=%d pcbDesc=%lX pfDesc=%lX",
    1, 1, kKindStmt, HANDLER(ColAttributes)};
constinit const CallDescriptor kCallColAttribute = {
    "ColAttribute",
    "icol=%u fDescType=%u rgbDesc=%lX cbDescMax=%d pcbDesc=%lX pfDesc=%lX",
    1, 1, kKindStmt, HANDLER(ColAttribute)};
constinit const CallDescriptor kCallColAttributeW = {
    "ColAttributeW",
    "icol=%u fDescType=%u rgbDesc=%lX cbDescMax=%d pcbDesc=%lX pfDesc=%lX",
    1, 1, kKindStmt, HANDLER(ColAttribute)};
constinit const CallDescriptor kCallColumnPrivileges = {
    "ColumnPrivileges",
    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d szColumnName=%lX cbColumnName=%d",
    1, 1, kKindStmt, HANDLER(ColumnPrivileges)};
constinit const CallDescriptor kCallColumnPrivilegesW = {
    "ColumnPrivilegesW",
    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d szColumnName=%lX cbColumnName=%d",
    1, 1, kKindStmt, HANDLER(ColumnPrivileges)};
constinit const CallDescriptor kCallColumns = {
    "Columns",
    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d szColumnName=%lX cbColumnName=%d",
    1, 1, kKindStmt, HANDLER(Columns)};
constinit const CallDescriptor kCallColumnsW = {
    "ColumnsW",
    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d szColumnName=%lX cbColumnName=%d",
    1, 1, kKindStmt, HANDLER(Columns)};
constinit const CallDescriptor kCallDescribeCol = {
    "DescribeCol",
    "icol=%u szColName=%lX cbColNameMax=%d pcbColName=%lX pfSqlType=%lX pcbColDef=%lX "
    "pibScale=%lX pfNullable=%lX",
    1, 1, kKindStmt, HANDLER(DescribeCol)};
constinit const CallDescriptor kCallDescribeColW = {
    "DescribeColW",
    "icol=%u szColName=%lX cbColNameMax=%d pcbColName=%lX pfSqlType=%lX pcbColDef=%lX "
    "pibScale=%lX pfNullable=%lX",
    1, 1, kKindStmt, HANDLER(DescribeCol)};
constinit const CallDescriptor kCallExecDirect = {
    "ExecDirect",
    "szSqlStr=%lX cbSqlStr=%ld",
    1, 1, kKindStmt, HANDLER(ExecDirect)};
constinit const CallDescriptor kCallExecDirectW = {
    "ExecDirectW",
    "szSqlStr=%lX cbSqlStr=%ld",
    1, 1, kKindStmt, HANDLER(ExecDirect)};
constinit const CallDescriptor kCallForeignKeys = {
    "ForeignKeys",
    "szPkTQual=%lX cbPkTQual=%d szPkTOwn=%lX cbPkTOwn=%d szPkTName=%lX cbPkTName=%d "
    "szFkTQual=%lX cbFkTQual=%d szFkTOwn=%lX cbFkTOwn=%d szFkTName=%lX cbFkTName=%d",
    1, 1, kKindStmt, HANDLER(ForeignKeys)};
constinit const CallDescriptor kCallForeignKeysW = {
    "ForeignKeysW",
    "szPkTQual=%lX cbPkTQual=%d szPkTOwn=%lX cbPkTOwn=%d szPkTName=%lX cbPkTName=%d "
    "szFkTQual=%lX cbFkTQual=%d szFkTOwn=%lX cbFkTOwn=%d szFkTName=%lX cbFkTName=%d",
    1, 1, kKindStmt, HANDLER(ForeignKeys)};
constinit const CallDescriptor kCallFreeHandleStmt = {
    "FreeHandle",
    "handleType=3",
    0, 1, kKindStmt, HANDLER(FreeHandleStmt)};
constinit const CallDescriptor kCallFreeStmt = {
    "FreeStmt",
    "fOption=%u",
    0, 1, kKindStmt, HANDLER(FreeStmt)};
constinit const CallDescriptor kCallGetCursorName = {
    "GetCursorName",
    "szCursor=%lX cbCursorMax=%d pcbCursor=%lX",
    0, 1, kKindStmt, HANDLER(GetCursorName)};
constinit const CallDescriptor kCallGetCursorNameW = {
    "GetCursorNameW",
    "szCursor=%lX cbCursorMax=%d pcbCursor=%lX",
    0, 1, kKindStmt, HANDLER(GetCursorName)};
constinit const CallDescriptor kCallGetDiagFieldStmt = {
    "GetDiagField",
    "RecNumber=%d DiagIdentifier=%d\nDiagInfoPtr=%lX BufferLength=%d StringLengthPtr=%lX",
    0, 0, kKindStmt, HANDLER(GetDiagFieldStmt)};
constinit const CallDescriptor kCallGetDiagFieldWStmt = {
    "GetDiagFieldW",
    "RecNumber=%d DiagIdentifier=%d\nDiagInfoPtr=%lX BufferLength=%d StringLengthPtr=%lX",
    0, 0, kKindStmt, HANDLER(GetDiagFieldStmt)};
constinit const CallDescriptor kCallGetDiagRecStmt = {
    "GetDiagRec",
    "RecNumber=%d, SqlState=%lX, NativeErrorPtr=%lX, MessageText=%lX, BufferLength=%d, "
    "TextLengthPtr=%lX",
    0, 0, kKindStmt, HANDLER(GetDiagRecStmt)};
constinit const CallDescriptor kCallGetDiagRecWStmt = {
    "GetDiagRecW",
    "RecNumber=%d, SqlState=%lX, NativeErrorPtr=%lX, MessageText=%lX, BufferLength=%d, "
    "TextLengthPtr=%lX",
    0, 0, kKindStmt, HANDLER(GetDiagRecStmt)};
constinit const CallDescriptor kCallMoreResults = {
    "MoreResults",
    "",
    1, 1, kKindStmt, HANDLER(MoreResults)};
constinit const CallDescriptor kCallNumParams = {
    "NumParams",
    "pcpar=%lX",
    1, 1, kKindStmt, HANDLER(NumParams)};
constinit const CallDescriptor kCallNumResultCols = {
    "NumResultCols",
    "pccol=%lX",
    1, 1, kKindStmt, HANDLER(NumResultCols)};
constinit const CallDescriptor kCallParamOptions = {
    "ParamOptions",
    "crow=%lu pirow=%lX",
    0, 1, kKindStmt, HANDLER(ParamOptions)};
constinit const CallDescriptor kCallPrepare = {
    "Prepare",
    "szSqlStr=%lX cbSqlStr=%ld",
    1, 1, kKindStmt, HANDLER(Prepare)};
constinit const CallDescriptor kCallPrepareW = {
    "PrepareW",
    "szSqlStr=%lX cbSqlStr=%ld",
    1, 1, kKindStmt, HANDLER(Prepare)};
constinit const CallDescriptor kCallPrimaryKeys = {
    "PrimaryKeys",
    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d",
    1, 1, kKindStmt, HANDLER(PrimaryKeys)};
constinit const CallDescriptor kCallPrimaryKeysW = {
    "PrimaryKeysW",
    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d",
    1, 1, kKindStmt, HANDLER(PrimaryKeys)};
constinit const CallDescriptor kCallProcedureColumns = {
    "ProcedureColumns",
    "szProcQualifier=%lX cbProcQualifier=%d szProcOwner=%lX cbProcOwner=%d szProcName=%lX "
    "cbProcName=%d szColumnName=%lX cbColumnName=%d",
    1, 1, kKindStmt, HANDLER(ProcedureColumns)};
constinit const CallDescriptor kCallProcedureColumnsW = {
    "ProcedureColumnsW",
    "szProcQualifier=%lX cbProcQualifier=%d szProcOwner=%lX cbProcOwner=%d szProcName=%lX "
    "cbProcName=%d szColumnName=%lX cbColumnName=%d",
    1, 1, kKindStmt, HANDLER(ProcedureColumns)};
constinit const CallDescriptor kCallProcedures = {
    "Procedures",
    "szProcQualifier=%lX cbProcQualifier=%d szProcOwner=%lX cbProcOwner=%d szProcName=%lX "
    "cbProcName=%d",
    1, 1, kKindStmt, HANDLER(Procedures)};
constinit const CallDescriptor kCallProceduresW = {
    "ProceduresW",
    "szProcQualifier=%lX cbProcQualifier=%d szProcOwner=%lX cbProcOwner=%d szProcName=%lX "
    "cbProcName=%d",
    1, 1, kKindStmt, HANDLER(Procedures)};
constinit const CallDescriptor kCallRowCount = {
    "RowCount",
    "pcrow=%lX",
    0, 1, kKindStmt, HANDLER(RowCount)};
constinit const CallDescriptor kCallSetCursorName = {
    "SetCursorName",
    "szCursor=%lX cbCursor=%d",
    0, 1, kKindStmt, HANDLER(SetCursorName)};
constinit const CallDescriptor kCallSetCursorNameW = {
    "SetCursorNameW",
    "szCursor=%lX cbCursor=%d",
    0, 1, kKindStmt, HANDLER(SetCursorName)};
constinit const CallDescriptor kCallSpecialColumns = {
    "SpecialColumns",
    "fColType=%u szTableQual=%lX cbTableQual=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d fScope=%u fNullable==%u",
    1, 1, kKindStmt, HANDLER(SpecialColumns)};
constinit const CallDescriptor kCallSpecialColumnsW = {
    "SpecialColumnsW",
    "fColType=%u szTableQual=%lX cbTableQual=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d fScope=%u fNullable==%u",
    1, 1, kKindStmt, HANDLER(SpecialColumns)};
constinit const CallDescriptor kCallStatistics = {
    "Statistics",
    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d fUnique=%u fAccuracy=%u",
    1, 1, kKindStmt, HANDLER(Statistics)};
constinit const CallDescriptor kCallStatisticsW = {
    "StatisticsW",
    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d fUnique=%u fAccuracy=%u",
    1, 1, kKindStmt, HANDLER(Statistics)};
constinit const CallDescriptor kCallTablePrivileges = {
    "TablePrivileges",
    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d",
    1, 1, kKindStmt, HANDLER(TablePrivileges)};
constinit const CallDescriptor kCallTablePrivilegesW = {
    "TablePrivilegesW",
    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d",
    1, 1, kKindStmt, HANDLER(TablePrivileges)};
constinit const CallDescriptor kCallTables = {
    "Tables",
    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d szTableType=%lX cbTableType=%d",
    1, 1, kKindStmt, HANDLER(Tables)};
constinit const CallDescriptor kCallTablesW = {
    "TablesW",
    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d szTableType=%lX cbTableType=%d",
    1, 1, kKindStmt, HANDLER(Tables)};

// Descriptor handle.
constinit const CallDescriptor kCallGetDescField = {
    "GetDescField",
    "RecNumber=%d FieldIdentifier=%d\nValuePtr=%lX BufferLength=%d StringLengthPtr=%lX",
    0, 1, kKindDesc, HANDLER(GetDescField)};
constinit const CallDescriptor kCallSetDescField = {
    "SetDescField",
    "RecNumber=%d FieldIdentifier=%d\nValuePtr=%lX StringLength=%d",
    0, 1, kKindDesc, HANDLER(SetDescField)};
constinit const CallDescriptor kCallGetDescFieldW = {
    "GetDescFieldW",
    "RecNumber=%d FieldIdentifier=%d\nValuePtr=%lX BufferLength=%d StringLengthPtr=%lX",
    0, 1, kKindDesc, HANDLER(GetDescField)};
constinit const CallDescriptor kCallSetDescFieldW = {
    "SetDescFieldW",
    "RecNumber=%d FieldIdentifier=%d\nValuePtr=%lX StringLength=%d",
    0, 1, kKindDesc, HANDLER(SetDescField)};
constinit const CallDescriptor kCallCopyDesc = {
    "CopyDesc",
    "TargetDescHandle=%lX",
    0, 1, kKindDesc, HANDLER(CopyDesc)};
constinit const CallDescriptor kCallFreeHandleDesc = {
    "FreeHandle",
    "handleType=4",
    0, 1, kKindDesc, HANDLER(FreeHandleDesc)};
constinit const CallDescriptor kCallSetDescRec = {
    "SetDescRec",
    "RecNumber=%d\nType=%d SubType=%d Length=%d Precision=%d Scale=%d\nDataPtr=%lX "
    "StringLengthPtr=%lX IndicatorPtr=%lX",
    0, 1, kKindDesc, HANDLER(SetDescRec)};
constinit const CallDescriptor kCallGetDescRec = {
    "GetDescRec",
    "RecNumber=%d\nName=%lX BufferLength=%d StringLengthPtr=%lX\nTypePtr=%lX SubTypePtr=%lX "
    "LengthPtr=%lX\nPrecisionPtr=%lX ScalePtr=%lX NullablePtr=%lX",
    0, 1, kKindDesc, HANDLER(GetDescRec)};
constinit const CallDescriptor kCallGetDescRecW = {
    "GetDescRecW",
    "RecNumber=%d\nName=%lX BufferLength=%d StringLengthPtr=%lX\nTypePtr=%lX SubTypePtr=%lX "
    "LengthPtr=%lX\nPrecisionPtr=%lX ScalePtr=%lX NullablePtr=%lX",
    0, 1, kKindDesc, HANDLER(GetDescRec)};
constinit const CallDescriptor kCallGetDiagFieldDesc = {
    "GetDiagField",
    "RecNumber=%d DiagIdentifier=%d\nDiagInfoPtr=%lX BufferLength=%d StringLengthPtr=%lX",
    0, 0, kKindDesc, HANDLER(GetDiagFieldDesc)};
constinit const CallDescriptor kCallGetDiagFieldWDesc = {
    "GetDiagFieldW",
    "RecNumber=%d DiagIdentifier=%d\nDiagInfoPtr=%lX BufferLength=%d StringLengthPtr=%lX",
    0, 0, kKindDesc, HANDLER(GetDiagFieldDesc)};
constinit const CallDescriptor kCallGetDiagRecDesc = {
    "GetDiagRec",
    "RecNumber=%d, SqlState=%lX, NativeErrorPtr=%lX, MessageText=%lX, BufferLength=%d, "
    "TextLengthPtr=%lX",
    0, 0, kKindDesc, HANDLER(GetDiagRecDesc)};
constinit const CallDescriptor kCallGetDiagRecWDesc = {
    "GetDiagRecW",
    "RecNumber=%d, SqlState=%lX, NativeErrorPtr=%lX, MessageText=%lX, BufferLength=%d, "
    "TextLengthPtr=%lX",
    0, 0, kKindDesc, HANDLER(GetDiagRecDesc)};

#undef HANDLER

const CallDescriptor *const kCallDescriptors[kCallDescriptorCount] = {
    &kCallAllocEnv,
    &kCallAllocHandleEnv,
    &kCallErrorEnv,
    &kCallErrorWEnv,
    &kCallAllocConnect,
    &kCallAllocHandleDbc,
    &kCallTransactEnv,
    &kCallFreeEnv,
    &kCallFreeHandleEnv,
    &kCallGetDiagFieldEnv,
    &kCallGetDiagFieldWEnv,
    &kCallGetDiagRecEnv,
    &kCallGetDiagRecWEnv,
    &kCallSetEnvAttr,
    &kCallGetEnvAttr,
    &kCallDriverConnect,
    &kCallDriverConnectW,
    &kCallErrorDbc,
    &kCallErrorWDbc,
    &kCallAllocHandleStmt,
    &kCallAllocHandleDesc,
    &kCallAllocStmt,
    &kCallConnect,
    &kCallConnectW,
    &kCallDisconnect,
    &kCallTransactDbc,
    &kCallFreeConnect,
    &kCallFreeHandleDbc,
    &kCallSetConnectOption,
    &kCallGetConnectOption,
    &kCallSetConnectOptionW,
    &kCallGetConnectOptionW,
    &kCallSetConnectAttr,
    &kCallGetConnectAttr,
    &kCallSetConnectAttrW,
    &kCallGetConnectAttrW,
    &kCallGetDiagFieldDbc,
    &kCallGetDiagFieldWDbc,
    &kCallGetDiagRecDbc,
    &kCallGetDiagRecWDbc,
    &kCallGetFunctions,
    &kCallGetInfo,
    &kCallGetInfoW,
    &kCallNativeSql,
    &kCallNativeSqlW,
    &kCallFetch,
    &kCallGetData,
    &kCallSetParam,
    &kCallBindParameter,
    &kCallParamData,
    &kCallPutData,
    &kCallDescribeParam,
    &kCallSetStmtOption,
    &kCallGetStmtOption,
    &kCallGetStmtAttr,
    &kCallSetStmtAttr,
    &kCallGetStmtAttrW,
    &kCallSetStmtAttrW,
    &kCallBindCol,
    &kCallErrorStmt,
    &kCallErrorWStmt,
    &kCallFetchScroll,
    &kCallSetPos,
    &kCallBulkOperations,
    &kCallExecute,
    &kCallGetTypeInfo,
    &kCallGetTypeInfoW,
    &kCallExtendedFetch,
    &kCallCloseCursor,
    &kCallColAttributes,
    &kCallColAttributesW,
    &kCallColAttribute,
    &kCallColAttributeW,
    &kCallColumnPrivileges,
    &kCallColumnPrivilegesW,
    &kCallColumns,
    &kCallColumnsW,
    &kCallDescribeCol,
    &kCallDescribeColW,
    &kCallExecDirect,
    &kCallExecDirectW,
    &kCallForeignKeys,
    &kCallForeignKeysW,
    &kCallFreeHandleStmt,
    &kCallFreeStmt,
    &kCallGetCursorName,
    &kCallGetCursorNameW,
    &kCallGetDiagFieldStmt,
    &kCallGetDiagFieldWStmt,
    &kCallGetDiagRecStmt,
    &kCallGetDiagRecWStmt,
    &kCallMoreResults,
    &kCallNumParams,
    &kCallNumResultCols,
    &kCallParamOptions,
    &kCallPrepare,
    &kCallPrepareW,
    &kCallPrimaryKeys,
    &kCallPrimaryKeysW,
    &kCallProcedureColumns,
    &kCallProcedureColumnsW,
    &kCallProcedures,
    &kCallProceduresW,
    &kCallRowCount,
    &kCallSetCursorName,
    &kCallSetCursorNameW,
    &kCallSpecialColumns,
    &kCallSpecialColumnsW,
    &kCallStatistics,
    &kCallStatisticsW,
    &kCallTablePrivileges,
    &kCallTablePrivilegesW,
    &kCallTables,
    &kCallTablesW,
    &kCallGetDescField,
    &kCallSetDescField,
    &kCallGetDescFieldW,
    &kCallSetDescFieldW,
    &kCallCopyDesc,
    &kCallFreeHandleDesc,
    &kCallSetDescRec,
    &kCallGetDescRec,
    &kCallGetDescRecW,
    &kCallGetDiagFieldDesc,
    &kCallGetDiagFieldWDesc,
    &kCallGetDiagRecDesc,
    &kCallGetDiagRecWDesc,
};
