// The narrow deliverable's back-end variant: no wide text, and no answer to the
// questions about it (the wide-character mode property and the conversions to the
// three wide SQL types).
#include "drv_pgr95/pg_variant.h"

#include <sqlext.h>
#include <sqlucode.h>

#include "drv_pgr95/backend_iface.h"

namespace {

constexpr uint32_t kRefusedProperties[] = {kPropWideMode};
constexpr uint16_t kRefusedInfoTypes[] = {SQL_CONVERT_WCHAR, SQL_CONVERT_WLONGVARCHAR,
                                          SQL_CONVERT_WVARCHAR};

}  // namespace

const PgVariant kPgVariant = {
    .wideText = false,
    .refusedProperties = kRefusedProperties,
    .refusedPropertyCount = sizeof kRefusedProperties / sizeof kRefusedProperties[0],
    .refusedInfoTypes = kRefusedInfoTypes,
    .refusedInfoTypeCount = sizeof kRefusedInfoTypes / sizeof kRefusedInfoTypes[0],
};
