// Call descriptors: the static record of each ODBC function for each handle kind,
// which the exported entry passes to the dispatcher.  The rows are constant data in
// odbc/call_desc_table.cpp; this header names every row.
#pragma once

#include <cstdint>

#include "odbc/call_args.h"
#include "odbc/handle_header.h"

struct CallDescriptor {
    const char *name;         // without the "SQL" prefix; traced as "SQL" + name
    const char *traceFormat;  // the argument line; "" for none.  Conversions take the
                              // call's arguments after the handle, in order
    int32_t async;            // 1 on the functions ODBC may run asynchronously; unused
    int32_t clearDiag;        // 1: the handle's diagnostics are cleared before the call
    HandleKind kind;          // the table the call's handle is looked up in
    CallHandler handler;      // HandlerOf<F>::kHandler
};

// Number of descriptors, and all of them (for checks over the whole table).
inline constexpr int kCallDescriptorCount = 127;
extern const CallDescriptor *const kCallDescriptors[kCallDescriptorCount];

// The rows.  Where one function serves several handle kinds the row name ends in the
// kind (Env, Dbc, Stmt, Desc); a W after the function name marks the wide entry's row.

// No handle.
extern const CallDescriptor kCallAllocEnv;
extern const CallDescriptor kCallAllocHandleEnv;

// Environment handle.
extern const CallDescriptor kCallErrorEnv;
extern const CallDescriptor kCallErrorWEnv;
extern const CallDescriptor kCallAllocConnect;
extern const CallDescriptor kCallAllocHandleDbc;
extern const CallDescriptor kCallTransactEnv;
extern const CallDescriptor kCallFreeEnv;
extern const CallDescriptor kCallFreeHandleEnv;
extern const CallDescriptor kCallGetDiagFieldEnv;
extern const CallDescriptor kCallGetDiagFieldWEnv;
extern const CallDescriptor kCallGetDiagRecEnv;
extern const CallDescriptor kCallGetDiagRecWEnv;
extern const CallDescriptor kCallSetEnvAttr;
extern const CallDescriptor kCallGetEnvAttr;

// Connection handle.
extern const CallDescriptor kCallDriverConnect;
extern const CallDescriptor kCallDriverConnectW;
extern const CallDescriptor kCallErrorDbc;
extern const CallDescriptor kCallErrorWDbc;
extern const CallDescriptor kCallAllocHandleStmt;
extern const CallDescriptor kCallAllocHandleDesc;
extern const CallDescriptor kCallAllocStmt;
extern const CallDescriptor kCallConnect;
extern const CallDescriptor kCallConnectW;
extern const CallDescriptor kCallDisconnect;
extern const CallDescriptor kCallTransactDbc;
extern const CallDescriptor kCallFreeConnect;
extern const CallDescriptor kCallFreeHandleDbc;
extern const CallDescriptor kCallSetConnectOption;
extern const CallDescriptor kCallGetConnectOption;
extern const CallDescriptor kCallSetConnectOptionW;
extern const CallDescriptor kCallGetConnectOptionW;
extern const CallDescriptor kCallSetConnectAttr;
extern const CallDescriptor kCallGetConnectAttr;
extern const CallDescriptor kCallSetConnectAttrW;
extern const CallDescriptor kCallGetConnectAttrW;
extern const CallDescriptor kCallGetDiagFieldDbc;
extern const CallDescriptor kCallGetDiagFieldWDbc;
extern const CallDescriptor kCallGetDiagRecDbc;
extern const CallDescriptor kCallGetDiagRecWDbc;
extern const CallDescriptor kCallGetFunctions;
extern const CallDescriptor kCallGetInfo;
extern const CallDescriptor kCallGetInfoW;
extern const CallDescriptor kCallNativeSql;
extern const CallDescriptor kCallNativeSqlW;

// Statement handle.
extern const CallDescriptor kCallFetch;
extern const CallDescriptor kCallGetData;
extern const CallDescriptor kCallSetParam;
extern const CallDescriptor kCallBindParameter;
extern const CallDescriptor kCallParamData;
extern const CallDescriptor kCallPutData;
extern const CallDescriptor kCallDescribeParam;
extern const CallDescriptor kCallSetStmtOption;
extern const CallDescriptor kCallGetStmtOption;
extern const CallDescriptor kCallGetStmtAttr;
extern const CallDescriptor kCallSetStmtAttr;
extern const CallDescriptor kCallGetStmtAttrW;
extern const CallDescriptor kCallSetStmtAttrW;
extern const CallDescriptor kCallBindCol;
extern const CallDescriptor kCallErrorStmt;
extern const CallDescriptor kCallErrorWStmt;
extern const CallDescriptor kCallFetchScroll;
extern const CallDescriptor kCallSetPos;
extern const CallDescriptor kCallBulkOperations;
extern const CallDescriptor kCallExecute;
extern const CallDescriptor kCallGetTypeInfo;
extern const CallDescriptor kCallGetTypeInfoW;
extern const CallDescriptor kCallExtendedFetch;
extern const CallDescriptor kCallCloseCursor;
extern const CallDescriptor kCallColAttributes;
extern const CallDescriptor kCallColAttributesW;
extern const CallDescriptor kCallColAttribute;
extern const CallDescriptor kCallColAttributeW;
extern const CallDescriptor kCallColumnPrivileges;
extern const CallDescriptor kCallColumnPrivilegesW;
extern const CallDescriptor kCallColumns;
extern const CallDescriptor kCallColumnsW;
extern const CallDescriptor kCallDescribeCol;
extern const CallDescriptor kCallDescribeColW;
extern const CallDescriptor kCallExecDirect;
extern const CallDescriptor kCallExecDirectW;
extern const CallDescriptor kCallForeignKeys;
extern const CallDescriptor kCallForeignKeysW;
extern const CallDescriptor kCallFreeHandleStmt;
extern const CallDescriptor kCallFreeStmt;
extern const CallDescriptor kCallGetCursorName;
extern const CallDescriptor kCallGetCursorNameW;
extern const CallDescriptor kCallGetDiagFieldStmt;
extern const CallDescriptor kCallGetDiagFieldWStmt;
extern const CallDescriptor kCallGetDiagRecStmt;
extern const CallDescriptor kCallGetDiagRecWStmt;
extern const CallDescriptor kCallMoreResults;
extern const CallDescriptor kCallNumParams;
extern const CallDescriptor kCallNumResultCols;
extern const CallDescriptor kCallParamOptions;
extern const CallDescriptor kCallPrepare;
extern const CallDescriptor kCallPrepareW;
extern const CallDescriptor kCallPrimaryKeys;
extern const CallDescriptor kCallPrimaryKeysW;
extern const CallDescriptor kCallProcedureColumns;
extern const CallDescriptor kCallProcedureColumnsW;
extern const CallDescriptor kCallProcedures;
extern const CallDescriptor kCallProceduresW;
extern const CallDescriptor kCallRowCount;
extern const CallDescriptor kCallSetCursorName;
extern const CallDescriptor kCallSetCursorNameW;
extern const CallDescriptor kCallSpecialColumns;
extern const CallDescriptor kCallSpecialColumnsW;
extern const CallDescriptor kCallStatistics;
extern const CallDescriptor kCallStatisticsW;
extern const CallDescriptor kCallTablePrivileges;
extern const CallDescriptor kCallTablePrivilegesW;
extern const CallDescriptor kCallTables;
extern const CallDescriptor kCallTablesW;

// Descriptor handle.
extern const CallDescriptor kCallGetDescField;
extern const CallDescriptor kCallSetDescField;
extern const CallDescriptor kCallGetDescFieldW;
extern const CallDescriptor kCallSetDescFieldW;
extern const CallDescriptor kCallCopyDesc;
extern const CallDescriptor kCallFreeHandleDesc;
extern const CallDescriptor kCallSetDescRec;
extern const CallDescriptor kCallGetDescRec;
extern const CallDescriptor kCallGetDescRecW;
extern const CallDescriptor kCallGetDiagFieldDesc;
extern const CallDescriptor kCallGetDiagFieldWDesc;
extern const CallDescriptor kCallGetDiagRecDesc;
extern const CallDescriptor kCallGetDiagRecWDesc;
