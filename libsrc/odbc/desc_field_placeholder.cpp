// Stand-in for descriptor field writes until the statement layer's descriptor-field
// code exists: SQL_DESC_COUNT grows or cuts the records; other fields are accepted and
// ignored.
#include <sqlext.h>

#include "odbc/desc_obj.h"
#include "odbc/stmt_services.h"

SQLRETURN DescSetField(DescObj *desc, int16_t, int16_t field, SQLPOINTER value, int32_t, char) {
    if (field != SQL_DESC_COUNT) return SQL_SUCCESS;
    const auto count = static_cast<int>(reinterpret_cast<intptr_t>(value));
    if (count > desc->count) {
        const int rc = DescGrowRecs(desc, count);
        if (rc != 0) {
            desc->errorCode = static_cast<uint32_t>(rc);
            return SQL_ERROR;
        }
    } else if (count > 0 && count < desc->count) {
        DescTruncateRecs(desc, count);
    }
    return SQL_SUCCESS;
}
