// Stand-in for the statement attributes until the statement layer's attribute code
// exists: the attributes that mirror descriptor headers update the statement's own
// copies; every other attribute is accepted and ignored.
#include <sqlext.h>

#include "odbc/desc_obj.h"
#include "odbc/stmt_obj.h"
#include "odbc/stmt_services.h"

SQLRETURN StmtSetAttr(StmtObj *stmt, int32_t attribute, SQLPOINTER value, int32_t, char) {
    const auto number = reinterpret_cast<intptr_t>(value);
    switch (attribute) {
        case SQL_ATTR_PARAMSET_SIZE: {
            const int rc = StmtSetParamsetSize(stmt, static_cast<uint64_t>(number),
                                               stmt->ipd != nullptr ? stmt->ipd->rowsProcessed
                                                                    : nullptr);
            if (rc != 0) {
                stmt->errorCode = rc;
                return SQL_ERROR;
            }
            break;
        }
        case SQL_BIND_TYPE:
            stmt->columnBindType = static_cast<int32_t>(number);
            break;
        case SQL_ATTR_ROW_ARRAY_SIZE:
            if (number > 0) stmt->cursor.rowsetSize = static_cast<int32_t>(number);
            break;
        default:
            break;
    }
    return SQL_SUCCESS;
}
