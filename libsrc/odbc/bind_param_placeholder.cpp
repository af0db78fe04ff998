// Stand-in for parameter binding until the statement layer's parameters exist:
// stores the parameter record and keeps the current APD and the IPD in step.  It does
// not yet resolve SQL_C_DEFAULT or check C types and scales.
#include <sqlext.h>

#include "odbc/desc_obj.h"
#include "odbc/error_table.h"
#include "odbc/stmt_obj.h"
#include "odbc/stmt_services.h"

// Returns SQL_ERROR with stmt->errorCode set, or SQL_SUCCESS. The parameter record is stored first
// through StmtSetParamRec, and only then are the current APD and the IPD filled. If a later step
// fails, the stored record stays.
SQLRETURN StmtBindParameter(StmtObj *stmt, uint16_t number, int16_t paramType, int16_t cType,
                            int16_t sqlType, uint64_t columnSize, int16_t decimalDigits,
                            SQLPOINTER data, int64_t bufferLength, SQLLEN *lengthPtr,
                            SQLLEN *indicatorPtr) {
    stmt->errorCode = 0;
    // Only a parameter bound as SQL_PARAM_OUTPUT may come with neither a data buffer nor an
    // indicator.
    if (data == nullptr && indicatorPtr == nullptr && paramType != SQL_PARAM_OUTPUT) {
        stmt->errorCode = kErrArgumentValue;
        return SQL_ERROR;
    }
    ParamRec rec{};
    rec.number = number;
    rec.cType = cType;
    rec.elementSize = SQL_NTS;
    rec.sqlType = sqlType;
    rec.columnSize = columnSize;
    rec.decimalDigits = decimalDigits;
    rec.data = data;
    rec.lengthPtr = lengthPtr;
    rec.indicatorPtr = indicatorPtr;
    rec.bufferLength = bufferLength;
    // A buffer length of SQL_SETPARAM_VALUE_MAX stores the record as input whatever paramType
    // says. The IPD below still gets paramType as passed.
    rec.paramType = bufferLength == SQL_SETPARAM_VALUE_MAX ? SQL_PARAM_INPUT : paramType;
    if (StmtSetParamRec(stmt, &rec) != SQL_SUCCESS) return SQL_ERROR;
    // Growth is judged by the APD count alone, and the IPD is grown to the same number. For
    // example, with count 2 and number 5, both grow to 5. If the IPD growth fails, the APD keeps
    // its new size.
    if (stmt->apd->count < number) {
        int rc = DescGrowRecs(stmt->apd, number);
        if (rc == 0) rc = DescGrowRecs(stmt->ipd, number);
        if (rc != 0) {
            stmt->errorCode = rc;
            return SQL_ERROR;
        }
    }
    DescRec *apd = DescGetRec(stmt->apd, number);
    DescRec *ipd = DescGetRec(stmt->ipd, number);
    if (apd != nullptr) {
        apd->conciseType = cType;
        apd->dataPtr = data;
        apd->octetLengthPtr = lengthPtr;
        apd->indicatorPtr = lengthPtr;
    }
    if (ipd != nullptr) {
        ipd->conciseType = sqlType;
        ipd->parameterType = paramType;
        ipd->length = static_cast<int64_t>(columnSize);
    }
    return SQL_SUCCESS;
}
