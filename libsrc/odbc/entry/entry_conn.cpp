// Entry points of connections: connect, disconnect, options and attributes,
// information and native SQL.
#include "odbc/dispatch/call_desc.h"
#include "odbc/entry/entry.h"

QV_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR *szConnStrIn,
                                             SQLSMALLINT cbConnStrIn, SQLCHAR *szConnStrOut,
                                             SQLSMALLINT cbConnStrOutMax,
                                             SQLSMALLINT *pcbConnStrOut,
                                             SQLUSMALLINT fDriverCompletion) {
    // The narrow form forwards every argument unchanged, so a cbConnStrIn of SQL_NTS reaches the
    // call as given. kWidthNarrow is the only thing that marks the buffers as single-byte.
    return CallODBC(kCallDriverConnect, hdbc,
                    {hwnd, AsText(szConnStrIn), cbConnStrIn, AsText(szConnStrOut), cbConnStrOutMax,
                     pcbConnStrOut, fDriverCompletion, kWidthNarrow});
}

QV_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC hdbc, SQLHWND hwnd, SQLWCHAR *szConnStrIn,
                                              SQLSMALLINT cbConnStrIn, SQLWCHAR *szConnStrOut,
                                              SQLSMALLINT cbConnStrOutMax,
                                              SQLSMALLINT *pcbConnStrOut,
                                              SQLUSMALLINT fDriverCompletion) {
    // WideArg takes the application's SQLWCHAR string and its count. The dispatcher never sees
    // that pointer: it gets only WideArg's text() and length(), so the wide count stops here.
    WideArg in(szConnStrIn, cbConnStrIn);
    // The narrow output buffer is sized from cbConnStrOutMax. It is bounded by SHRT_MAX, which
    // matches the SQLSMALLINT slot its length is reported through.
    NarrowOut out(cbConnStrOutMax, SHRT_MAX);
    // finish ties the narrow buffer to the application's wide buffer and its limit. The
    // SQLSMALLINT length pointer fills the fourth field and the SQLINTEGER one is null, the
    // reverse of SQLNativeSqlW.
    WideOutput finish = {&out, szConnStrOut, cbConnStrOutMax, pcbConnStrOut, nullptr, true};
    // Both lengths pass through Clamp16 for the SQLSMALLINT slots. An input error takes
    // precedence, so out.error() reaches WideHooks only when in.error() is 0. pcbConnStrOut is
    // handed both to the call and to finish.
    return CallODBCEx(kCallDriverConnectW, hdbc,
                      {hwnd, in.text(), Clamp16(in.length()), out.buffer(), Clamp16(out.length()),
                       pcbConnStrOut, fDriverCompletion, kWidthWide},
                      WideHooks(in.error() != 0 ? in.error() : out.error(), &finish));
}

QV_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC hdbc, SQLCHAR *ServerName, SQLSMALLINT NameLength1,
                                       SQLCHAR *UserName, SQLSMALLINT NameLength2,
                                       SQLCHAR *Authentication, SQLSMALLINT NameLength3) {
    // Each name keeps its own length, forwarded unchanged with its text.
    return CallODBC(kCallConnect, hdbc,
                    {AsText(ServerName), NameLength1, AsText(UserName), NameLength2,
                     AsText(Authentication), NameLength3, kWidthNarrow});
}

QV_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC hdbc, SQLWCHAR *szDSN, SQLSMALLINT cbDSN,
                                        SQLWCHAR *szUID, SQLSMALLINT cbUID, SQLWCHAR *szAuthStr,
                                        SQLSMALLINT cbAuthStr) {
    // Each of the three strings gets its own WideArg. FirstError receives them in DSN, user,
    // password order and produces the single code that WideHooks gets.
    WideArg dsn(szDSN, cbDSN), uid(szUID, cbUID), pwd(szAuthStr, cbAuthStr);
    return CallODBCEx(kCallConnectW, hdbc,
                      {dsn.text(), Clamp16(dsn.length()), uid.text(), Clamp16(uid.length()),
                       pwd.text(), Clamp16(pwd.length()), kWidthWide},
                      WideHooks(FirstError({&dsn, &uid, &pwd})));
}

// Disconnect carries nothing beyond the handle.
QV_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC hdbc) { return CallODBC(kCallDisconnect, hdbc); }

QV_EXPORT SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT Option, SQLULEN Value) {
    // Value is an SQLULEN that can hold either an integer or a pointer, and it passes through
    // untouched. Nothing here tells which it holds.
    return CallODBC(kCallSetConnectOption, hdbc, {Option, Value, kWidthNarrow});
}

QV_EXPORT SQLRETURN SQL_API SQLSetConnectOptionW(SQLHDBC hdbc, SQLUSMALLINT fOption,
                                                 SQLULEN vParam) {
    // This differs from SQLSetConnectOption only in its descriptor and kWidthWide. No text is
    // converted in this function.
    return CallODBC(kCallSetConnectOptionW, hdbc, {fOption, vParam, kWidthWide});
}

QV_EXPORT SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC hdbc, SQLUSMALLINT Option,
                                                SQLPOINTER Value) {
    // The option decides how large Value must be, so no buffer length accompanies it.
    return CallODBC(kCallGetConnectOption, hdbc, {Option, Value, kWidthNarrow});
}

QV_EXPORT SQLRETURN SQL_API SQLGetConnectOptionW(SQLHDBC hdbc, SQLUSMALLINT fOption,
                                                 SQLPOINTER pvParam) {
    return CallODBC(kCallGetConnectOptionW, hdbc, {fOption, pvParam, kWidthWide});
}

QV_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC hdbc, SQLINTEGER Attribute, SQLPOINTER Value,
                                              SQLINTEGER StringLength) {
    // StringLength is forwarded as given, so a byte count or a special marker reaches the
    // dispatcher unchanged.
    return CallODBC(kCallSetConnectAttr, hdbc, {Attribute, Value, StringLength, kWidthNarrow});
}

QV_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC hdbc, SQLINTEGER fAttribute,
                                               SQLPOINTER rgbValue, SQLINTEGER cbValue) {
    // rgbValue stays wide and cbValue is not rescaled here. The width tag alone sets this apart
    // from SQLSetConnectAttr.
    return CallODBC(kCallSetConnectAttrW, hdbc, {fAttribute, rgbValue, cbValue, kWidthWide});
}

QV_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC hdbc, SQLINTEGER Attribute, SQLPOINTER Value,
                                              SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
    return CallODBC(kCallGetConnectAttr, hdbc,
                    {Attribute, Value, BufferLength, StringLength, kWidthNarrow});
}

QV_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC hdbc, SQLINTEGER fAttribute,
                                               SQLPOINTER rgbValue, SQLINTEGER cbValueMax,
                                               SQLINTEGER *pcbValue) {
    // Like the other attribute and option W forms, this stages no buffer, unlike
    // SQLDriverConnectW. rgbValue is passed as is.
    return CallODBC(kCallGetConnectAttrW, hdbc,
                    {fAttribute, rgbValue, cbValueMax, pcbValue, kWidthWide});
}

QV_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                                       SQLSMALLINT BufferLength, SQLSMALLINT *StringLength) {
    // InfoType decides whether InfoValue receives a string or a number, so the pointer is
    // forwarded untyped rather than through AsText.
    return CallODBC(kCallGetInfo, hdbc,
                    {InfoType, InfoValue, BufferLength, StringLength, kWidthNarrow});
}

QV_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC hdbc, SQLUSMALLINT fInfoType,
                                        SQLPOINTER rgbInfoValue, SQLSMALLINT cbInfoValueMax,
                                        SQLSMALLINT *pcbInfoValue) {
    // No conversion here: the application's buffer goes to the dispatcher unchanged, with
    // kWidthWide.
    return CallODBC(kCallGetInfoW, hdbc,
                    {fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue, kWidthWide});
}

QV_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC hdbc, SQLUSMALLINT FunctionId,
                                            SQLUSMALLINT *Supported) {
    // No width tag is passed, since neither argument is text.
    return CallODBC(kCallGetFunctions, hdbc, {FunctionId, Supported});
}

QV_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC hdbc, SQLCHAR *szSqlStrIn, SQLINTEGER cbSqlStrIn,
                                         SQLCHAR *szSqlStr, SQLINTEGER cbSqlStrMax,
                                         SQLINTEGER *pcbSqlStr) {
    // Unlike SQLGetInfo, the narrow form passes no width tag. Both buffers are wrapped in AsText.
    return CallODBC(kCallNativeSql, hdbc,
                    {AsText(szSqlStrIn), cbSqlStrIn, AsText(szSqlStr), cbSqlStrMax, pcbSqlStr});
}

QV_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC hdbc, SQLWCHAR *szSqlStrIn,
                                          SQLINTEGER cbSqlStrIn, SQLWCHAR *szSqlStr,
                                          SQLINTEGER cbSqlStrMax, SQLINTEGER *pcbSqlStr) {
    // The counts here are SQLINTEGER, so the input length is clamped with Clamp32 and the output
    // buffer is bounded by INT_MAX instead of SHRT_MAX.
    WideArg in(szSqlStrIn, cbSqlStrIn);
    NarrowOut out(cbSqlStrMax, INT_MAX);
    // pcbSqlStr is a SQLINTEGER pointer, so it fills the fifth field of finish and the fourth is
    // null.
    WideOutput finish = {&out, szSqlStr, cbSqlStrMax, nullptr, pcbSqlStr, true};
    // As in SQLDriverConnectW, a failed input conversion hides any error from the output buffer.
    return CallODBCEx(kCallNativeSqlW, hdbc,
                      {in.text(), Clamp32(in.length()), out.buffer(), Clamp32(out.length()),
                       pcbSqlStr},
                      WideHooks(in.error() != 0 ? in.error() : out.error(), &finish));
}
