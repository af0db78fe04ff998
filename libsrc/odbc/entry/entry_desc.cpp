// Entry points of descriptors.
#include "odbc/dispatch/call_desc.h"
#include "odbc/entry/entry.h"

QV_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC hdesc, SQLSMALLINT RecNumber,
                                            SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                            SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
    // RecNumber and FieldIdentifier together choose what Value receives. BufferLength and
    // StringLength are forwarded as given.
    return CallODBC(kCallGetDescField, hdesc,
                    {RecNumber, FieldIdentifier, Value, BufferLength, StringLength, kWidthNarrow});
}

QV_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC hdesc, SQLSMALLINT iRecord,
                                             SQLSMALLINT iField, SQLPOINTER rgbValue,
                                             SQLINTEGER cbValueMax, SQLINTEGER *pcbValue) {
    // The same six arguments go to the W descriptor with kWidthWide. rgbValue is the application's
    // buffer, unconverted.
    return CallODBC(kCallGetDescFieldW, hdesc,
                    {iRecord, iField, rgbValue, cbValueMax, pcbValue, kWidthWide});
}

QV_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC hdesc, SQLSMALLINT RecNumber,
                                            SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                            SQLINTEGER BufferLength) {
    // Setting a field carries no length pointer, only BufferLength to describe Value.
    return CallODBC(kCallSetDescField, hdesc,
                    {RecNumber, FieldIdentifier, Value, BufferLength, kWidthNarrow});
}

QV_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC hdesc, SQLSMALLINT RecNumber,
                                             SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                             SQLINTEGER BufferLength) {
    // This is identical to SQLSetDescField apart from the descriptor and the width tag.
    return CallODBC(kCallSetDescFieldW, hdesc,
                    {RecNumber, FieldIdentifier, Value, BufferLength, kWidthWide});
}

QV_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC hdesc, SQLSMALLINT RecNumber, SQLCHAR *Name,
                                          SQLSMALLINT BufferLength, SQLSMALLINT *StringLength,
                                          SQLSMALLINT *Type, SQLSMALLINT *SubType, SQLLEN *Length,
                                          SQLSMALLINT *Precision, SQLSMALLINT *Scale,
                                          SQLSMALLINT *Nullable) {
    // Name is cast to SQLPOINTER rather than wrapped in AsText, the same slot type the W form
    // uses. The two forms reach the call as untyped buffers told apart only by the width tag.
    return CallODBC(kCallGetDescRec, hdesc,
                    {RecNumber, static_cast<SQLPOINTER>(Name), BufferLength, StringLength, Type,
                     SubType, Length, Precision, Scale, Nullable, kWidthNarrow});
}

QV_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC hdesc, SQLSMALLINT iRecord, SQLWCHAR *szName,
                                           SQLSMALLINT cbNameMax, SQLSMALLINT *pcbName,
                                           SQLSMALLINT *pfType, SQLSMALLINT *pfSubType,
                                           SQLLEN *pLength, SQLSMALLINT *pPrecision,
                                           SQLSMALLINT *pScale, SQLSMALLINT *pNullable) {
    // szName is forwarded without staging. The nine output pointers after it go through as given,
    // including any that are null.
    return CallODBC(kCallGetDescRecW, hdesc,
                    {iRecord, static_cast<SQLPOINTER>(szName), cbNameMax, pcbName, pfType,
                     pfSubType, pLength, pPrecision, pScale, pNullable, kWidthWide});
}

QV_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC hdesc, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                                          SQLSMALLINT SubType, SQLLEN Length,
                                          SQLSMALLINT Precision, SQLSMALLINT Scale,
                                          SQLPOINTER Data, SQLLEN *StringLength,
                                          SQLLEN *Indicator) {
    // No width tag is passed, as no argument is text. Data, StringLength and Indicator are
    // forwarded as pointers.
    return CallODBC(kCallSetDescRec, hdesc,
                    {RecNumber, Type, SubType, Length, Precision, Scale, Data, StringLength,
                     Indicator});
}

QV_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
    // The source descriptor is the handle the call is dispatched on. The target rides along as the
    // only argument, so this function does not check it.
    return CallODBC(kCallCopyDesc, SourceDescHandle, {TargetDescHandle});
}
