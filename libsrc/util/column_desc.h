// Column descriptions: the shape of one result column or one parameter, as the
// back-end, the cursor layer and the statement layer describe it.  Arrays of them
// are allocated and freed only through this module.
#pragma once

#include <cstdint>

#include "util/error_code.h"
#include "util/storage_type.h"

// Longest name kept in ColumnDesc::name, in bytes (plus a NUL).
constexpr int kColumnNameMax = 40;

// ColumnDesc::native_type when the server gave no type (PostgreSQL never issues
// type OID 0, InvalidOid).
constexpr uint32_t kNativeTypeNone = 0;

// Masks of ColumnDesc::nullable_updatable.
constexpr uint32_t kColumnNullableMask = 0x0Fu;     // ODBC nullability (0, 1, 2)
constexpr uint32_t kColumnUpdatableMask = 0xF0u;    // ODBC updatability + 1; 0 unknown
constexpr int kColumnUpdatableShift = 4;

struct ColumnDesc {
    char name[kColumnNameMax + 1];  // NUL-terminated; a cut name keeps its full text in label
    char *catalog_name;             // owned heap string or null
    char *schema_name;              // owned heap string or null
    char *table_name;               // owned heap string or null
    char *label;                    // owned heap string or null: full name or label
    uint32_t native_type;           // server type OID; kNativeTypeNone when none
    int32_t sql_type;               // ODBC SQL data type
    uint32_t nullable_updatable;    // see the masks above
    int32_t column_size;            // size or precision, ODBC sense
    int16_t decimal_digits;
    int32_t display_size;
    StorageType storage_type;       // row buffer storage type of the column's values
    int32_t storage_size;           // declared size for RowBufferCellWidth (units for wide types)
};

// Zeroed array of n records (0 is taken as 1); null when memory runs out.
// Caller frees with ColumnDescsFree.
ColumnDesc *ColumnDescsAlloc(uint16_t n);

// Frees the four heap strings of each of the first n records (each once) and the
// array.  Nothing for a null array.  The strings must come from the C heap.
void ColumnDescsFree(ColumnDesc *descs, uint16_t n);

// A new array of copies of the n records src[which[k]] (src[k] without `which`), each
// heap string a copy of its own; null when n is 0 or memory runs out.  Caller frees
// with ColumnDescsFree.
ColumnDesc *ColumnDescsCopy(const ColumnDesc *src, uint16_t n, const uint16_t *which = nullptr);

// Sets the name from a NUL-terminated UTF-8 text.  A text longer than
// kColumnNameMax bytes is cut at a character boundary (never inside a UTF-8
// sequence) and its full text replaces the label.  Returns 0, or kErrMemory when the label
// copy cannot be allocated (the name is then set, the label unchanged).
// A null text gives the empty name.
int ColumnDescSetName(ColumnDesc *desc, const char *text);

// The transfer octet length of a column of ODBC SQL type `sqlType` and column size
// `columnSize` (ODBC 3's rules): the bytes a value takes in the application's buffer of
// the type's default C type, without a terminator.  Character and binary types their
// length in bytes (two a character for the wide types), DECIMAL and NUMERIC their digits
// and two (sign and point), the other types the size of their C value.  The answer of
// SQLColumns' BUFFER_LENGTH and of a result column's SQL_DESC_OCTET_LENGTH.  0 for a
// type without one.
int64_t ColumnTransferOctetLength(int32_t sqlType, int64_t columnSize);

// The text readers show as the column's name: the label when it is set and not
// empty, else name.  Borrowed from the record.
const char *ColumnDescDisplayName(const ColumnDesc *desc);

