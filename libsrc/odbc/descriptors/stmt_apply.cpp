// Making a descriptor a statement's current APD or ARD: its header becomes the
// statement's attributes and its records become the statement's bindings, in place of
// those of the descriptor before it.  Each descriptor keeps its own fields: the
// implicit one takes back what the statement kept for it when it stops being current.
#include <sql.h>
#include <sqlext.h>

#include "odbc/descriptors/desc_field.h"
#include "odbc/descriptors/desc_write.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/stmt_services.h"
#include "util/error_code.h"

// Sets the statement attributes from a descriptor header.  Returns 0 or kErrGeneral.
static int ApplyHeader(StmtObj *stmt, const int32_t attrs[4], const DescObj *desc) {
    SQLPOINTER const values[4] = {
        desc->bindOffset,
        reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(desc->bindType)),
        desc->arrayStatus,
        reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(desc->arraySize)),
    };
    for (int i = 0; i < 4; ++i) {
        if (!SQL_SUCCEEDED(StmtSetAttr(stmt, attrs[i], values[i], 0, 'A'))) return kErrGeneral;
    }
    return 0;
}

// The column size and decimal digits a parameter binding takes from its IPD record.
static bool SizedByLength(int16_t sqlType) {
    switch (sqlType) {
        case SQL_CHAR: case SQL_DATE: case SQL_TIME: case SQL_VARCHAR:
        case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
        case SQL_LONGVARBINARY: case SQL_VARBINARY: case SQL_BINARY: case SQL_LONGVARCHAR:
            return true;
        default:
            return false;
    }
}

static uint64_t ParamColumnSize(const DescRec &ipd) {
    return SizedByLength(ipd.conciseType) ? static_cast<uint64_t>(ipd.length)
                                          : static_cast<uint64_t>(ipd.precision);
}

static int16_t ParamDigits(const DescRec &ipd) {
    switch (ipd.conciseType) {
        case SQL_NUMERIC: case SQL_DECIMAL: return ipd.scale;
        default: return DescPrecisionIsDigits(ipd.conciseType) ? ipd.precision : 0;
    }
}

// True when record n of `desc` binds a buffer.
static bool Binds(const DescObj *desc, int n) {
    const DescRec *rec = DescGetRec(desc, n);
    return rec != nullptr && rec->dataPtr != nullptr;
}

// Drops the statement's column bindings and parameter records that `desc` does not
// bind: they belong to the descriptor before it, whose buffers the statement must no
// longer write or read.
static void DropBindingsNotIn(StmtObj *stmt, const DescObj *desc, bool row) {
    if (row) {
        for (Binding *b = stmt->bindings; b != nullptr;) {
            Binding *next = b->next;
            if (!Binds(desc, b->column)) {
                Binding key{};
                key.column = b->column;
                StmtDropBinding(stmt, &key);
            }
            b = next;
        }
        return;
    }
    for (uint16_t n = 1; n <= stmt->paramRecCount; ++n)
        if (!Binds(desc, n)) StmtUnbindParam(stmt, n);
}

void StmtKeepImplicitHeader(StmtObj *stmt, bool row) {
    if (row) {
        stmt->implicitArd->arraySize = static_cast<int64_t>(stmt->cursor.rowsetSize);
        stmt->implicitArd->bindType = stmt->columnBindType;
    } else {
        stmt->implicitApd->arraySize = static_cast<int64_t>(stmt->paramsetSize);
    }
}

int StmtApplyAPD(StmtObj *stmt, DescObj *desc) {
    static constexpr int32_t kAttrs[4] = {SQL_ATTR_PARAM_BIND_OFFSET_PTR,
                                          SQL_ATTR_PARAM_BIND_TYPE,
                                          SQL_ATTR_PARAM_OPERATION_PTR, SQL_ATTR_PARAMSET_SIZE};
    if (ApplyHeader(stmt, kAttrs, desc) != 0) return kErrGeneral;
    DropBindingsNotIn(stmt, desc, false);
    const int count = desc->count;
    if (DescRecCount(stmt->ipd) < count &&
        !SQL_SUCCEEDED(DescSetField(stmt->ipd, 0, SQL_DESC_COUNT,
                                   reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(count)), 0, 'A')))
        return kErrGeneral;

    static const DescRec kNoIpdRecord{};
    for (int i = 0; i <= count; ++i) {
        const DescRec *rec = DescGetRec(desc, i);
        if (rec == nullptr) break;
        if (rec->dataPtr == nullptr) continue;
        const DescRec *ipd = DescGetRec(stmt->ipd, i);
        if (ipd == nullptr) ipd = &kNoIpdRecord;
        const SQLRETURN rc = StmtBindParameter(
            stmt, static_cast<uint16_t>(i), ipd->parameterType, rec->conciseType,
            ipd->conciseType, ParamColumnSize(*ipd), ParamDigits(*ipd), rec->dataPtr,
            rec->octetLength, rec->octetLengthPtr, rec->indicatorPtr);
        if (!SQL_SUCCEEDED(rc)) return stmt->errorCode;
    }
    return 0;
}

int StmtApplyARD(StmtObj *stmt, DescObj *desc) {
    static constexpr int32_t kAttrs[4] = {SQL_ATTR_ROW_BIND_OFFSET_PTR, SQL_BIND_TYPE,
                                          SQL_ATTR_ROW_OPERATION_PTR, SQL_ATTR_ROW_ARRAY_SIZE};
    if (ApplyHeader(stmt, kAttrs, desc) != 0) return kErrGeneral;
    DropBindingsNotIn(stmt, desc, true);
    const int count = desc->count;
    for (int i = 0; i <= count; ++i) {
        const DescRec *rec = DescGetRec(desc, i);
        if (rec == nullptr) break;
        if (rec->dataPtr == nullptr) continue;
        const int rc = StmtBindCol(stmt, static_cast<uint16_t>(i), rec->conciseType, rec->dataPtr,
                                   rec->octetLength, rec->indicatorPtr);
        if (rc != 0) return rc;
    }
    return 0;
}

void DescDetachStatements(DescObj *desc) {
    if (desc->allocType != kDescAllocUser) return;
    // Each pass switches one statement away from the descriptor, so the loop ends.
    while (StmtObj *stmt = DescFirstUser(desc)) {
        if (stmt->ard == desc) {
            stmt->ard = stmt->implicitArd;
            StmtApplyARD(stmt, stmt->ard);
        }
        if (stmt->apd == desc) {
            stmt->apd = stmt->implicitApd;
            StmtApplyAPD(stmt, stmt->apd);
        }
    }
}
