// Binding statement parameters: SQLBindParameter and SQLSetParam store one parameter
// record per parameter and keep the current APD and the IPD in step.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "odbc/convert/conv_helpers.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/stmt_services.h"
#include "platform/trace.h"
#include "util/error_code.h"

namespace {

int OdbcVersion(const StmtObj *stmt) {
    return stmt->conn != nullptr && stmt->conn->env != nullptr
               ? static_cast<int>(stmt->conn->env->odbcVersion)
               : 3;
}

bool IsVariableCType(int16_t cType) {
    return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

// SQL types whose seconds carry a precision: a negative scale is refused for them.
bool HasSecondsPrecision(int16_t sqlType) {
    switch (sqlType) {
        case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: case SQL_INTERVAL_SECOND:
        case SQL_INTERVAL_DAY_TO_SECOND: case SQL_INTERVAL_HOUR_TO_SECOND:
        case SQL_INTERVAL_MINUTE_TO_SECOND:
            return true;
        default:
            return false;
    }
}

// The IPD fields a binding sets besides the concise type and the parameter type.  The
// sizes an earlier binding of another type left go first: each type sets its own.
void SetIpdSizes(DescRec *ipd, int16_t sqlType, uint64_t columnSize, int16_t decimalDigits) {
    ipd->type = 0;  // the verbose type follows the concise one
    ipd->length = 0;
    ipd->precision = 0;
    ipd->scale = 0;
    switch (sqlType) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR: case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
        case SQL_GUID: case SQL_TYPE_DATE:
        case SQL_INTERVAL_YEAR: case SQL_INTERVAL_MONTH: case SQL_INTERVAL_DAY:
        case SQL_INTERVAL_HOUR: case SQL_INTERVAL_MINUTE: case SQL_INTERVAL_YEAR_TO_MONTH:
        case SQL_INTERVAL_DAY_TO_HOUR: case SQL_INTERVAL_DAY_TO_MINUTE:
        case SQL_INTERVAL_HOUR_TO_MINUTE:
            ipd->length = static_cast<int64_t>(columnSize);
            break;
        case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: case SQL_INTERVAL_SECOND:
        case SQL_INTERVAL_DAY_TO_SECOND: case SQL_INTERVAL_HOUR_TO_SECOND:
        case SQL_INTERVAL_MINUTE_TO_SECOND:
            ipd->length = static_cast<int64_t>(columnSize);
            ipd->precision = decimalDigits;
            break;
        case SQL_NUMERIC: case SQL_DECIMAL:
            ipd->precision = static_cast<int16_t>(columnSize & 0xFFFF);
            ipd->scale = decimalDigits;
            break;
        case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE:
            ipd->precision = static_cast<int16_t>(columnSize & 0xFFFF);
            break;
        default:
            break;
    }
}

// The element size of a C type: SQL_NTS for the variable-length ones, else its fixed
// size.  False for a C type that cannot be bound (07006); SQL_C_NUMERIC only when
// `numeric` allows it.
bool ElementSize(int16_t cType, bool numeric, int64_t *size) {
    if (IsVariableCType(cType)) {
        *size = SQL_NTS;
        return true;
    }
    *size = cType == SQL_C_NUMERIC && !numeric ? 0 : CTypeSize(cType);
    return *size > 0;
}

// A parameter record of the binding's values.
ParamRec MakeParamRec(uint16_t number, int16_t cType, int64_t elementSize, int16_t sqlType,
                      uint64_t columnSize, int16_t decimalDigits, SQLPOINTER data,
                      SQLLEN *lengthPtr, SQLLEN *indicatorPtr, int16_t paramType) {
    ParamRec rec{};
    rec.number = number;
    rec.cType = cType;
    rec.elementSize = elementSize;
    rec.sqlType = sqlType;
    rec.columnSize = columnSize;
    rec.decimalDigits = decimalDigits;
    rec.data = data;
    rec.lengthPtr = lengthPtr;
    rec.indicatorPtr = indicatorPtr;
    rec.paramType = paramType;
    return rec;
}

// Keeps the statement's current APD and its IPD in step with parameter `number` just
// stored (as record `rec` holds it, `paramType` for the IPD): both grow to hold it, and
// its records take the binding.  SQL_SUCCESS, or SQL_ERROR with the code set.
SQLRETURN KeepDescriptorsInStep(StmtObj *stmt, const ParamRec &rec, int16_t paramType) {
    const uint16_t number = rec.number;
    if (DescRecCount(stmt->apd) < number || DescRecCount(stmt->ipd) < number) {
        int rc = DescGrowRecs(stmt->apd, number);
        if (rc == 0) rc = DescGrowRecs(stmt->ipd, number);
        if (rc != 0) return Fail(stmt, rc);
    }
    DescRec *apd = DescGetRec(stmt->apd, number);
    DescRec *ipd = DescGetRec(stmt->ipd, number);
    if (apd != nullptr) {
        apd->conciseType = rec.cType;
        apd->dataPtr = rec.data;
        apd->octetLength = rec.bufferLength;
        apd->octetLengthPtr = rec.lengthPtr;
        apd->indicatorPtr = rec.lengthPtr;
    }
    if (ipd != nullptr) {
        ipd->conciseType = rec.sqlType;
        ipd->parameterType = paramType;
        SetIpdSizes(ipd, rec.sqlType, rec.columnSize, rec.decimalDigits);
    }
    return SQL_SUCCESS;
}

}  // namespace

SQLRETURN StmtBindParameter(StmtObj *stmt, uint16_t number, int16_t paramType, int16_t cType,
                            int16_t sqlType, uint64_t columnSize, int16_t decimalDigits,
                            SQLPOINTER data, int64_t bufferLength, SQLLEN *lengthPtr,
                            SQLLEN *indicatorPtr) {
    CallSetError(stmt, 0);
    if (data == nullptr && indicatorPtr == nullptr && paramType != SQL_PARAM_OUTPUT) {
        return Fail(stmt, kErrArgumentValue);
    }
    if (decimalDigits < 0 && HasSecondsPrecision(sqlType)) return Fail(stmt, kErrScale);
    if (cType == SQL_C_DEFAULT) {
        const int version = OdbcVersion(stmt);
        const bool wide = sqlType == SQL_WLONGVARCHAR || sqlType == SQL_WVARCHAR || sqlType == SQL_WCHAR;
        cType = version != 3 && wide ? SQL_C_CHAR : DefaultCType(sqlType, version == 3 ? 3 : 2);
    }
    int64_t elementSize = 0;
    if (!ElementSize(cType, true, &elementSize)) return Fail(stmt, kErrRestrictedType);
    ParamRec rec = MakeParamRec(
        number, cType, elementSize, sqlType, columnSize, decimalDigits, data, lengthPtr,
        indicatorPtr, bufferLength == SQL_SETPARAM_VALUE_MAX ? SQL_PARAM_INPUT : paramType);
    rec.bufferLength = bufferLength;
    if (TraceOn())
        TraceLog("Par#%d c_type=%d sql_type=%d prec=%lu scale=%d size=%d cbValueMax=%ld", number,
                 cType, sqlType, static_cast<unsigned long>(columnSize), decimalDigits,
                 static_cast<int>(elementSize), static_cast<long>(bufferLength));
    if (StmtSetParamRec(stmt, &rec) != SQL_SUCCESS) return SQL_ERROR;
    return KeepDescriptorsInStep(stmt, rec, paramType);
}

SQLRETURN BindParameter(StmtObj *stmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType,
                        SQLSMALLINT fCType, SQLSMALLINT fSqlType, SQLULEN cbColDef,
                        SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN cbValueMax,
                        SQLLEN *pcbValue) {
    const SQLRETURN rc = StmtBindParameter(stmt, ipar, fParamType, fCType, fSqlType, cbColDef,
                                           ibScale, rgbValue, cbValueMax, pcbValue, pcbValue);
    // A numeric structure is read with the precision and scale of its APD record,
    // never its own: the binding's column size and decimal digits set them, and
    // SQLSetDescField may change them afterwards.
    DescRec *apd = SQL_SUCCEEDED(rc) && fCType == SQL_C_NUMERIC ? DescGetRec(stmt->apd, ipar) : nullptr;
    if (apd != nullptr) {
        apd->precision = static_cast<int16_t>(cbColDef);
        apd->scale = ibScale;
    }
    return rc;
}

SQLRETURN SetParam(StmtObj *stmt, SQLUSMALLINT ipar, SQLSMALLINT fCType, SQLSMALLINT fSqlType,
                   SQLULEN cbColDef, SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN *pcbValue) {
    CallSetError(stmt, 0);
    if (rgbValue == nullptr && pcbValue == nullptr) return Fail(stmt, kErrArgumentValue);
    if (ibScale < 0) return Fail(stmt, kErrScale);
    if (fCType == SQL_C_DEFAULT) fCType = DefaultCType(fSqlType, OdbcVersion(stmt));
    int64_t elementSize = 0;
    if (!ElementSize(fCType, false, &elementSize)) return Fail(stmt, kErrRestrictedType);
    const ParamRec rec = MakeParamRec(ipar, fCType, elementSize, fSqlType, cbColDef, ibScale,
                                      rgbValue, pcbValue, pcbValue, SQL_PARAM_INPUT);
    if (TraceOn())
        TraceLog("Par#%d c_type=%d sql_type=%d prec=%lu scale=%d size=%d", ipar, fCType, fSqlType,
                 static_cast<unsigned long>(cbColDef), ibScale, static_cast<int>(elementSize));
    if (StmtSetParamRec(stmt, &rec) != SQL_SUCCESS) return SQL_ERROR;
    // The parameter is a record of the current APD and of the IPD, as SQLBindParameter's
    // is: counted there, copied with them, and kept when another APD stands in for a while.
    return KeepDescriptorsInStep(stmt, rec, rec.paramType);
}
