// The width of each descriptor field's value.
#include "odbc/descriptors/desc_field_width.h"

#include <sql.h>
#include <sqlext.h>

// Maps a descriptor field identifier to the width its value is held at. CopyField reads every
// field into a zeroed 8-byte buffer and uses this width to take only the right bytes, so a wrong
// entry here copies too few bytes or stray ones.
FieldWidth DescFieldWidth(int16_t field) {
    switch (field) {
        case SQL_DESC_ALLOC_TYPE: case SQL_DESC_COUNT: case SQL_DESC_CONCISE_TYPE:
        case SQL_DESC_TYPE: case SQL_DESC_DATETIME_INTERVAL_CODE: case SQL_DESC_FIXED_PREC_SCALE:
        case SQL_DESC_NULLABLE: case SQL_DESC_PARAMETER_TYPE: case SQL_DESC_PRECISION:
        case SQL_DESC_SCALE: case SQL_DESC_SEARCHABLE: case SQL_DESC_UNNAMED:
        case SQL_DESC_UNSIGNED: case SQL_DESC_UPDATABLE: case SQL_DESC_ROWVER:
            // Two bytes: an SQL_DESC_COUNT of 3 fills the low two bytes of the 8-byte buffer and
            // is widened to the pointer-sized value 3 before DescSetField.
            return FieldWidth::kInt16;
        case SQL_DESC_BIND_TYPE: case SQL_DESC_DATETIME_INTERVAL_PRECISION:
        case SQL_DESC_NUM_PREC_RADIX: case SQL_DESC_AUTO_UNIQUE_VALUE:
        case SQL_DESC_CASE_SENSITIVE:
            return FieldWidth::kInt32;
        case SQL_DESC_ARRAY_SIZE: case SQL_DESC_LENGTH: case SQL_DESC_OCTET_LENGTH:
        case SQL_DESC_DISPLAY_SIZE:
            // Like kPointer, these fall into CopyField's default case, which takes all eight
            // bytes.
            return FieldWidth::kInt64;
        case SQL_DESC_ARRAY_STATUS_PTR: case SQL_DESC_BIND_OFFSET_PTR:
        case SQL_DESC_ROWS_PROCESSED_PTR: case SQL_DESC_DATA_PTR: case SQL_DESC_INDICATOR_PTR:
        case SQL_DESC_OCTET_LENGTH_PTR:
            return FieldWidth::kPointer;
        case SQL_DESC_NAME: case SQL_DESC_TYPE_NAME: case SQL_DESC_BASE_COLUMN_NAME:
        case SQL_DESC_BASE_TABLE_NAME: case SQL_DESC_CATALOG_NAME: case SQL_DESC_LABEL:
        case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX:
        case SQL_DESC_LOCAL_TYPE_NAME: case SQL_DESC_SCHEMA_NAME: case SQL_DESC_TABLE_NAME:
            // Read into a 256-byte buffer and written back as a null-terminated string (SQL_NTS).
            return FieldWidth::kText;
        default:
            // Any identifier not listed here.
            return FieldWidth::kUnknown;
    }
}
