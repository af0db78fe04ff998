// Entry points of statements: preparation and execution, parameters, results,
// fetching, cursor names, options and attributes.
#include "odbc/dispatch/call_desc.h"
#include "odbc/entry/entry.h"
#include "odbc/handles/call_handlers.h"

QV_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT hstmt, SQLCHAR *StatementText,
                                       SQLINTEGER TextLength) {
    // StatementText and TextLength pass through unchanged, so SQL_NTS reaches the call as given.
    return CallODBC(kCallPrepare, hstmt, {AsText(StatementText), TextLength});
}

QV_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT hstmt, SQLWCHAR *szSqlStr, SQLINTEGER cbSqlStr) {
    // The wide text is held by WideArg. The call receives its text() and a length fitted by
    // Clamp32 to the SQLINTEGER slot.
    WideArg text(szSqlStr, cbSqlStr);
    // A conversion error is not returned here; it is handed to WideHooks together with the call.
    return CallODBCEx(kCallPrepareW, hstmt, {text.text(), Clamp32(text.length())},
                      WideHooks(text.error()));
}

QV_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT hstmt, SQLCHAR *StatementText,
                                          SQLINTEGER TextLength) {
    // This forwards its arguments exactly as SQLPrepare does, but under the execute-direct
    // descriptor.
    return CallODBC(kCallExecDirect, hstmt, {AsText(StatementText), TextLength});
}

QV_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT hstmt, SQLWCHAR *szSqlStr,
                                           SQLINTEGER cbSqlStr) {
    // This uses the same WideArg conversion and Clamp32 length as SQLPrepareW.
    WideArg text(szSqlStr, cbSqlStr);
    return CallODBCEx(kCallExecDirectW, hstmt, {text.text(), Clamp32(text.length())},
                      WideHooks(text.error()));
}

// Execute takes nothing beyond the statement handle.
QV_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT hstmt) { return CallODBC(kCallExecute, hstmt); }

// Fetch takes nothing beyond the statement handle.
QV_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT hstmt) { return CallODBC(kCallFetch, hstmt); }

QV_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT hstmt, SQLSMALLINT FetchOrientation,
                                           SQLLEN FetchOffset) {
    // FetchOffset is a signed SQLLEN, so negative offsets are forwarded unchanged.
    return CallODBC(kCallFetchScroll, hstmt, {FetchOrientation, FetchOffset});
}

QV_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT fFetchType, SQLLEN irow,
                                             SQLULEN *pcrow, SQLUSMALLINT *rgfRowStatus) {
    // pcrow and rgfRowStatus are forwarded as given, null included.
    return CallODBC(kCallExtendedFetch, hstmt, {fFetchType, irow, pcrow, rgfRowStatus});
}

QV_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT ColumnNumber,
                                       SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                                       SQLLEN BufferLength, SQLLEN *StrLen_or_Ind) {
    // No width tag is passed; TargetType travels with the buffer and its length.
    return CallODBC(kCallGetData, hstmt,
                    {ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind});
}

QV_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT ColumnNumber,
                                       SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                                       SQLLEN BufferLength, SQLLEN *StrLen_or_Ind) {
    // These are the same five arguments as SQLGetData. Under ODBC, the bound buffer and indicator
    // must stay valid for later fetches.
    return CallODBC(kCallBindCol, hstmt,
                    {ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind});
}

QV_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar,
                                             SQLSMALLINT fParamType, SQLSMALLINT fCType,
                                             SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                             SQLSMALLINT ibScale, SQLPOINTER rgbValue,
                                             SQLLEN cbValueMax, SQLLEN *pcbValue) {
    // All nine binding arguments are forwarded in order, with no width tag.
    return CallODBC(kCallBindParameter, hstmt,
                    {ipar, fParamType, fCType, fSqlType, cbColDef, ibScale, rgbValue, cbValueMax,
                     pcbValue});
}

QV_EXPORT SQLRETURN SQL_API SQLSetParam(SQLHSTMT hstmt, SQLUSMALLINT ParameterNumber,
                                       SQLSMALLINT ValueType, SQLSMALLINT ParameterType,
                                       SQLULEN LengthPrecision, SQLSMALLINT ParameterScale,
                                       SQLPOINTER ParameterValue, SQLLEN *StrLen_or_Ind) {
    // SQLSetParam has no buffer-length argument, so it sends seven values, where SQLBindParameter
    // sends nine.
    return CallODBC(kCallSetParam, hstmt,
                    {ParameterNumber, ValueType, ParameterType, LengthPrecision, ParameterScale,
                     ParameterValue, StrLen_or_Ind});
}

QV_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT hstmt, SQLPOINTER *Value) {
    // Value is the slot where the call reports the parameter that needs data.
    return CallODBC(kCallParamData, hstmt, {Value});
}

QV_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT hstmt, SQLPOINTER Data, SQLLEN StrLen_or_Ind) {
    // StrLen_or_Ind carries the length of Data or an indicator, forwarded unchanged.
    return CallODBC(kCallPutData, hstmt, {Data, StrLen_or_Ind});
}

QV_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT ipar,
                                             SQLSMALLINT *pfSqlType, SQLULEN *pcbParamDef,
                                             SQLSMALLINT *pibScale, SQLSMALLINT *pfNullable) {
    // ipar and the four output pointers are forwarded as given.
    return CallODBC(kCallDescribeParam, hstmt, {ipar, pfSqlType, pcbParamDef, pibScale, pfNullable});
}

QV_EXPORT SQLRETURN SQL_API SQLParamOptions(SQLHSTMT hstmt, SQLULEN crow, SQLULEN *pirow) {
    // crow and pirow go through unchanged.
    return CallODBC(kCallParamOptions, hstmt, {crow, pirow});
}

QV_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT *pcpar) {
    // Each of these counting calls forwards a single output pointer.
    return CallODBC(kCallNumParams, hstmt, {pcpar});
}

QV_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT *ColumnCount) {
    return CallODBC(kCallNumResultCols, hstmt, {ColumnCount});
}

QV_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT hstmt, SQLLEN *RowCount) {
    return CallODBC(kCallRowCount, hstmt, {RowCount});
}

QV_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt) {
    // MoreResults takes no argument beyond the statement.
    return CallODBC(kCallMoreResults, hstmt);
}

QV_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT hstmt) {
    // CloseCursor takes no argument beyond the statement.
    return CallODBC(kCallCloseCursor, hstmt);
}

// SQLCancel bypasses the dispatcher (see Cancel); it still lets no exception out.
QV_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT hstmt) {
    try {
        return Cancel(hstmt);
    } catch (...) {
        // Any exception becomes SQL_ERROR here, and this function records no diagnostic for it.
        return SQL_ERROR;
    }
}

QV_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT hstmt, SQLSETPOSIROW irow, SQLUSMALLINT fOption,
                                      SQLUSMALLINT fLock) {
    // irow is a SQLSETPOSIROW and is forwarded unchanged with fOption and fLock.
    return CallODBC(kCallSetPos, hstmt, {irow, fOption, fLock});
}

QV_EXPORT SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT hstmt, SQLSMALLINT Operation) {
    // Operation is forwarded alone.
    return CallODBC(kCallBulkOperations, hstmt, {Operation});
}

QV_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT hstmt, SQLCHAR *CursorName,
                                             SQLSMALLINT BufferLength, SQLSMALLINT *NameLength) {
    // The narrow form hands the application's buffer straight to the call.
    return CallODBC(kCallGetCursorName, hstmt, {AsText(CursorName), BufferLength, NameLength});
}

QV_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT hstmt, SQLWCHAR *szCursor,
                                              SQLSMALLINT cbCursorMax, SQLSMALLINT *pcbCursor) {
    // Only output text is involved, so there is no WideArg, and out.error() alone reaches
    // WideHooks.
    NarrowOut out(cbCursorMax, SHRT_MAX);
    // pcbCursor is a SQLSMALLINT pointer, so it fills the fourth field of finish and the fifth is
    // null.
    WideOutput finish = {&out, szCursor, cbCursorMax, pcbCursor, nullptr, true};
    return CallODBCEx(kCallGetCursorNameW, hstmt,
                      {out.buffer(), Clamp16(out.length()), pcbCursor},
                      WideHooks(out.error(), &finish));
}

QV_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT hstmt, SQLCHAR *CursorName,
                                             SQLSMALLINT NameLength) {
    // CursorName and NameLength pass through unchanged.
    return CallODBC(kCallSetCursorName, hstmt, {AsText(CursorName), NameLength});
}

QV_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT hstmt, SQLWCHAR *szCursor,
                                              SQLSMALLINT cbCursor) {
    WideArg name(szCursor, cbCursor);
    // The name's length slot is SQLSMALLINT, so Clamp16 is used rather than Clamp32.
    return CallODBCEx(kCallSetCursorNameW, hstmt, {name.text(), Clamp16(name.length())},
                      WideHooks(name.error()));
}

QV_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT ColumnNumber,
                                           SQLCHAR *ColumnName, SQLSMALLINT BufferLength,
                                           SQLSMALLINT *NameLength, SQLSMALLINT *DataType,
                                           SQLULEN *ColumnSize, SQLSMALLINT *DecimalDigits,
                                           SQLSMALLINT *Nullable) {
    // ColumnName goes through AsText, and the other outputs are forwarded pointers.
    return CallODBC(kCallDescribeCol, hstmt,
                    {ColumnNumber, AsText(ColumnName), BufferLength, NameLength, DataType,
                     ColumnSize, DecimalDigits, Nullable});
}

// A cut column name is reported as 01004, as for every other wide output.
QV_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLWCHAR *szColName,
                                            SQLSMALLINT cbColNameMax, SQLSMALLINT *pcbColName,
                                            SQLSMALLINT *pfSqlType, SQLULEN *pcbColDef,
                                            SQLSMALLINT *pibScale, SQLSMALLINT *pfNullable) {
    // Only the name is staged, bounded by SHRT_MAX. The type, size, scale and nullability pointers
    // go straight to the call.
    NarrowOut out(cbColNameMax, SHRT_MAX);
    WideOutput finish = {&out, szColName, cbColNameMax, pcbColName, nullptr, true};
    // pcbColName is handed both to the call and to finish.
    return CallODBCEx(kCallDescribeColW, hstmt,
                      {icol, out.buffer(), Clamp16(out.length()), pcbColName, pfSqlType, pcbColDef,
                       pibScale, pfNullable},
                      WideHooks(out.error(), &finish));
}

QV_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT hstmt, SQLUSMALLINT ColumnNumber,
                                            SQLUSMALLINT FieldIdentifier,
                                            SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength,
                                            SQLSMALLINT *StringLength, SQLLEN *NumericAttribute) {
    // FieldIdentifier decides whether CharacterAttribute or NumericAttribute is filled, so the
    // character buffer is forwarded untyped rather than through AsText.
    return CallODBC(kCallColAttribute, hstmt,
                    {ColumnNumber, FieldIdentifier, CharacterAttribute, BufferLength, StringLength,
                     NumericAttribute, kWidthNarrow});
}

QV_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT hstmt, SQLUSMALLINT iCol, SQLUSMALLINT iField,
                                             SQLPOINTER pCharAttr, SQLSMALLINT cbCharAttrMax,
                                             SQLSMALLINT *pcbCharAttr, SQLLEN *pNumAttr) {
    // Nothing is staged here. pCharAttr reaches the call as given, and kWidthWide marks the form.
    return CallODBC(kCallColAttributeW, hstmt,
                    {iCol, iField, pCharAttr, cbCharAttrMax, pcbCharAttr, pNumAttr, kWidthWide});
}

QV_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT hstmt, SQLSMALLINT DataType) {
    return CallODBC(kCallGetTypeInfo, hstmt, {DataType});
}

QV_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT hstmt, SQLSMALLINT DataType) {
    // This sends the same single argument as SQLGetTypeInfo with no width tag, so only the
    // descriptor differs.
    return CallODBC(kCallGetTypeInfoW, hstmt, {DataType});
}

QV_EXPORT SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT Option, SQLULEN Value) {
    // Statement options carry no width tag, unlike statement attributes.
    return CallODBC(kCallSetStmtOption, hstmt, {Option, Value});
}

QV_EXPORT SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT Option,
                                             SQLPOINTER Value) {
    // The option decides the size of Value, so no length travels with it.
    return CallODBC(kCallGetStmtOption, hstmt, {Option, Value});
}

QV_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER Attribute, SQLPOINTER Value,
                                           SQLINTEGER StringLength) {
    // StringLength is forwarded as given, special values included.
    return CallODBC(kCallSetStmtAttr, hstmt, {Attribute, Value, StringLength, kWidthNarrow});
}

QV_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER fAttribute,
                                            SQLPOINTER rgbValue, SQLINTEGER cbValueMax) {
    // The width tag is the only difference from SQLSetStmtAttr. rgbValue is not converted in this
    // function.
    return CallODBC(kCallSetStmtAttrW, hstmt, {fAttribute, rgbValue, cbValueMax, kWidthWide});
}

QV_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT hstmt, SQLINTEGER Attribute, SQLPOINTER Value,
                                           SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
    // Attribute chooses what Value receives. The length pointer is forwarded unchanged.
    return CallODBC(kCallGetStmtAttr, hstmt,
                    {Attribute, Value, BufferLength, StringLength, kWidthNarrow});
}

QV_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER fAttribute,
                                            SQLPOINTER rgbValue, SQLINTEGER cbValueMax,
                                            SQLINTEGER *pcbValue) {
    // This mirrors SQLGetStmtAttr with kWidthWide, and no buffer is staged.
    return CallODBC(kCallGetStmtAttrW, hstmt,
                    {fAttribute, rgbValue, cbValueMax, pcbValue, kWidthWide});
}
