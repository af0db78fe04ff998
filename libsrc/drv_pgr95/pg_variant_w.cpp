// The wide deliverable's back-end variant: wide text, every property answered.
#include "drv_pgr95/pg_variant.h"

const PgVariant kPgVariant = {
    .wideText = true,
    .refusedProperties = nullptr,
    .refusedPropertyCount = 0,
    .refusedInfoTypes = nullptr,
    .refusedInfoTypeCount = 0,
};
