// Field widths, text output, and the single-field read of the record calls.  The read
// answers from the descriptor's own records, and for an IRD from the statement's
// result descriptions; it covers the fields the record calls, the copy and the column
// attributes ask for.
#include "odbc/desc_field_read.h"

#include <sqlext.h>

#include <cstring>

#include "odbc/conn_obj.h"
#include "odbc/desc_obj.h"
#include "odbc/error_table.h"
#include "odbc/stmt_obj.h"
#include "odbc/type_info.h"
#include "util/column_desc.h"
#include "util/copy_out.h"
#include "util/text_conv.h"

// Maps a field identifier to how its value is stored. PutValue relies on this map, and
// DescReadField uses it through PutValue. Identifiers not listed give kUnknown, which PutValue
// handles in its default branch like the 64-bit, pointer and text widths, writing 8 bytes.
FieldWidth DescFieldWidth(int16_t field) {
    switch (field) {
        case SQL_DESC_ALLOC_TYPE: case SQL_DESC_COUNT: case SQL_DESC_CONCISE_TYPE:
        case SQL_DESC_TYPE: case SQL_DESC_DATETIME_INTERVAL_CODE: case SQL_DESC_FIXED_PREC_SCALE:
        case SQL_DESC_NULLABLE: case SQL_DESC_PARAMETER_TYPE: case SQL_DESC_PRECISION:
        case SQL_DESC_SCALE: case SQL_DESC_SEARCHABLE: case SQL_DESC_UNNAMED:
        case SQL_DESC_UNSIGNED: case SQL_DESC_UPDATABLE: case SQL_DESC_ROWVER:
            return FieldWidth::kInt16;
        case SQL_DESC_BIND_TYPE: case SQL_DESC_DATETIME_INTERVAL_PRECISION:
        case SQL_DESC_NUM_PREC_RADIX: case SQL_DESC_AUTO_UNIQUE_VALUE:
        case SQL_DESC_CASE_SENSITIVE:
            return FieldWidth::kInt32;
        case SQL_DESC_ARRAY_SIZE: case SQL_DESC_LENGTH: case SQL_DESC_OCTET_LENGTH:
        case SQL_DESC_DISPLAY_SIZE:
            return FieldWidth::kInt64;
        case SQL_DESC_ARRAY_STATUS_PTR: case SQL_DESC_BIND_OFFSET_PTR:
        case SQL_DESC_ROWS_PROCESSED_PTR: case SQL_DESC_DATA_PTR: case SQL_DESC_INDICATOR_PTR:
        case SQL_DESC_OCTET_LENGTH_PTR:
            return FieldWidth::kPointer;
        case SQL_DESC_NAME: case SQL_DESC_TYPE_NAME: case SQL_DESC_BASE_COLUMN_NAME:
        case SQL_DESC_BASE_TABLE_NAME: case SQL_DESC_CATALOG_NAME: case SQL_DESC_LABEL:
        case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX:
        case SQL_DESC_LOCAL_TYPE_NAME: case SQL_DESC_SCHEMA_NAME: case SQL_DESC_TABLE_NAME:
            return FieldWidth::kText;
        default:
            return FieldWidth::kUnknown;
    }
}

// For the narrow form, *length is always the text's full byte length, whether or not anything is
// copied. For example, with "hello" and bytes 4, room is 3, so "hel" plus a terminator is written,
// *length is 5, and the result is true because the text was cut.
bool TextOut(const char *text, SQLPOINTER buffer, int64_t bytes, int64_t *length, char width) {
    if (text == nullptr) text = "";
    // The wide form hands the work to utf8_to_utf16_buflen with a capacity in 16-bit units (bytes
    // / 2, so an odd last byte is never used). *length is the reported unit count times 2. A cut
    // is reported only when a buffer was given and the converter returned nonzero.
    if (width == 'W') {
        SQLLEN units = 0;
        const int rc = utf8_to_utf16_buflen(text, static_cast<SQLWCHAR *>(buffer),
                                            buffer != nullptr ? bytes / 2 : 0, &units);
        if (length != nullptr) *length = int64_t{units} * 2;
        return buffer != nullptr && rc != 0;
    }
    const size_t full = std::strlen(text);
    if (length != nullptr) *length = static_cast<int64_t>(full);
    // A null buffer only measures: *length is already set, and false is returned because nothing
    // was cut.
    if (buffer == nullptr) return false;
    // No terminator fits, so nothing is written. A zero-byte buffer always counts as cut, even for
    // the empty text. A negative size counts as cut only when the text is non-empty.
    if (bytes <= 0) return full > 0 || bytes == 0;
    const size_t room = static_cast<size_t>(bytes) - 1;
    const size_t n = full < room ? full : room;
    std::memcpy(buffer, text, n);
    static_cast<char *>(buffer)[n] = '\0';
    return n < full;
}

namespace {

// Every failure in this file goes through here, so the diagnostic code always lands on the
// descriptor before SQL_ERROR is returned.
SQLRETURN Fail(DescObj *desc, int code) {
    desc->errorCode = code;
    return SQL_ERROR;
}

// Stores an integer or pointer value at the field's width.
SQLRETURN PutValue(int16_t field, SQLPOINTER out, int64_t v, int64_t *length) {
    // The narrowing casts keep only the low bits, so a value outside the field's width is silently
    // wrapped. A null `out` still reports the length, which lets callers measure a field. The
    // function always returns SQL_SUCCESS.
    switch (DescFieldWidth(field)) {
        case FieldWidth::kInt16: {
            const auto x = static_cast<SQLSMALLINT>(v);
            if (out != nullptr) std::memcpy(out, &x, sizeof x);
            if (length != nullptr) *length = sizeof x;
            break;
        }
        case FieldWidth::kInt32: {
            const auto x = static_cast<SQLINTEGER>(v);
            if (out != nullptr) std::memcpy(out, &x, sizeof x);
            if (length != nullptr) *length = sizeof x;
            break;
        }
        // Covers kInt64, kPointer, kText and kUnknown alike: the full 64-bit value is written,
        // with a length of 8.
        default: {
            if (out != nullptr) std::memcpy(out, &v, sizeof v);
            if (length != nullptr) *length = sizeof v;
            break;
        }
    }
    return SQL_SUCCESS;
}

// Turns a pointer into an integer so that pointer fields travel through PutValue's default branch.
int64_t PointerValue(const void *p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

SQLRETURN PutText(DescObj *desc, const char *text, SQLPOINTER out, SQLINTEGER bytes,
                  int64_t *length, char width) {
    // TextOut's cut flag becomes SQL_SUCCESS_WITH_INFO with kErrTruncated left on the descriptor.
    // The text is still written, up to the buffer's room.
    if (TextOut(text, out, bytes, length, width)) {
        desc->errorCode = kErrTruncated;
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// SQL_DESC_TYPE of a concise type, and the interval code of the datetime types.
int16_t VerboseType(int16_t t) {
    // For example, SQL_TYPE_DATE (91) gives SQL_DATETIME (9). The older SQL_DATE numbering passes
    // through unchanged here, although IntervalCode accepts both numberings.
    if (t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP) return SQL_DATETIME;
    if (t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND) return SQL_INTERVAL;
    return t;
}
int16_t IntervalCode(int16_t t) {
    if (t == SQL_TYPE_DATE || t == SQL_DATE) return SQL_CODE_DATE;
    if (t == SQL_TYPE_TIME || t == SQL_TIME) return SQL_CODE_TIME;
    if (t == SQL_TYPE_TIMESTAMP || t == SQL_TIMESTAMP) return SQL_CODE_TIMESTAMP;
    // The interval concise types run from 101 to 113, so subtracting 100 gives interval codes 1 to
    // 13. For example, SQL_INTERVAL_DAY (103) gives 3.
    if (t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND) return t - 100;
    return 0;
}
// Exact numerics report 10 and approximate numerics report 2. Character, binary, datetime and all
// other types report 0.
int32_t Radix(int16_t t) {
    switch (t) {
        case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER: case SQL_SMALLINT:
        case SQL_TINYINT: case SQL_BIGINT:
            return 10;
        case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE:
            return 2;
        default:
            return 0;
    }
}

// A type-information column (1 name, 4 literal prefix, 5 suffix) of an SQL type.
SQLRETURN TypeInfoText(DescObj *desc, StmtObj *stmt, uint16_t column, int16_t type,
                       SQLPOINTER out, SQLINTEGER bytes, int64_t *length, char width) {
    // The buffer starts zeroed, so a lookup that writes nothing still reads as the empty text.
    char text[256] = {};
    int64_t got = 0;
    const SQLRETURN rc = GetTypeInfoValue(stmt->conn, column, type, text, sizeof text, &got);
    // GetTypeInfoValue records its failure on the connection, so that code is moved onto the
    // descriptor.
    if (rc == SQL_ERROR) return Fail(desc, stmt->conn->errorCode);
    // A type with no type-information row, or a NULL value, gives an empty text rather than an
    // error.
    if (rc == SQL_NO_DATA || got == SQL_NULL_DATA) text[0] = '\0';
    return PutText(desc, text, out, bytes, length, width);
}

// The fields of an IRD record: result column n of its statement.
SQLRETURN IrdField(DescObj *desc, int16_t n, int16_t field, SQLPOINTER out, SQLINTEGER bytes,
                   int64_t *length, char width) {
    // DescReadField has already checked ownerStmt for null before calling here.
    StmtObj *stmt = desc->ownerStmt;
    // Column descriptions are read only while the statement is kStmtActive; in any other state the
    // read is a sequence error.
    if (stmt->state != kStmtActive) return Fail(desc, kErrSequence);
    const ColumnDesc *col = StmtGetColDesc(stmt, static_cast<uint16_t>(n));
    if (col == nullptr) {
        // An out-of-range column number is reported as SQL_NO_DATA instead of an error. Any other
        // failure carries the statement's code onto the descriptor.
        if (stmt->errorCode == kErrColumnNumber) return SQL_NO_DATA;
        return Fail(desc, stmt->errorCode);
    }
    const auto t = static_cast<int16_t>(col->sql_type);
    // Wide character types double the octet length. For example, SQL_WVARCHAR with column size 20
    // reports 40.
    const bool wide = t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR;
    switch (field) {
        case SQL_DESC_CONCISE_TYPE: return PutValue(field, out, t, length);
        case SQL_DESC_TYPE: return PutValue(field, out, VerboseType(t), length);
        case SQL_DESC_DATETIME_INTERVAL_CODE: return PutValue(field, out, IntervalCode(t), length);
        case SQL_DESC_LENGTH: return PutValue(field, out, col->column_size, length);
        case SQL_DESC_OCTET_LENGTH:
            return PutValue(field, out, int64_t{col->column_size} * (wide ? 2 : 1), length);
        // Precision reuses the column size, so for character columns it equals SQL_DESC_LENGTH.
        case SQL_DESC_PRECISION: return PutValue(field, out, col->column_size, length);
        case SQL_DESC_SCALE: return PutValue(field, out, col->decimal_digits, length);
        case SQL_DESC_NULLABLE:
            return PutValue(field, out, col->nullable_updatable & kColumnNullableMask, length);
        case SQL_DESC_NUM_PREC_RADIX: return PutValue(field, out, Radix(t), length);
        // No interval precision is kept for result columns, so this is always 0.
        case SQL_DESC_DATETIME_INTERVAL_PRECISION: return PutValue(field, out, 0, length);
        case SQL_DESC_UNNAMED:
            return PutValue(field, out, col->name[0] == '\0' ? SQL_UNNAMED : SQL_NAMED, length);
        case SQL_DESC_NAME: case SQL_DESC_LABEL: case SQL_DESC_BASE_COLUMN_NAME:
            // All three name fields share the column's display name.
            return PutText(desc, ColumnDescDisplayName(col), out, bytes, length, width);
        case SQL_DESC_BASE_TABLE_NAME: case SQL_DESC_TABLE_NAME:
            return PutText(desc, col->table_name, out, bytes, length, width);
        case SQL_DESC_SCHEMA_NAME: return PutText(desc, col->schema_name, out, bytes, length, width);
        case SQL_DESC_CATALOG_NAME:
            return PutText(desc, col->catalog_name, out, bytes, length, width);
        case SQL_DESC_LOCAL_TYPE_NAME: return PutText(desc, "", out, bytes, length, width);
        // Columns 1, 4 and 5 of the type information are TYPE_NAME, LITERAL_PREFIX and
        // LITERAL_SUFFIX.
        case SQL_DESC_TYPE_NAME: return TypeInfoText(desc, stmt, 1, t, out, bytes, length, width);
        case SQL_DESC_LITERAL_PREFIX:
            return TypeInfoText(desc, stmt, 4, t, out, bytes, length, width);
        case SQL_DESC_LITERAL_SUFFIX:
            return TypeInfoText(desc, stmt, 5, t, out, bytes, length, width);
        default:
            return Fail(desc, kErrDescriptorType);
    }
}

// The fields of a record that the descriptor holds itself.
SQLRETURN OwnField(DescObj *desc, const DescRec *rec, int16_t field, SQLPOINTER out,
                   SQLINTEGER bytes, int64_t *length, char width) {
    // Answers only from the stored record. SQL_DESC_NULLABLE is always SQL_NULLABLE_UNKNOWN
    // whatever the record holds, and any field not listed fails with kErrDescriptorType.
    switch (field) {
        case SQL_DESC_CONCISE_TYPE: return PutValue(field, out, rec->conciseType, length);
        case SQL_DESC_TYPE: return PutValue(field, out, rec->type, length);
        case SQL_DESC_DATETIME_INTERVAL_CODE:
            return PutValue(field, out, rec->datetimeIntervalCode, length);
        case SQL_DESC_DATETIME_INTERVAL_PRECISION:
            return PutValue(field, out, rec->datetimeIntervalPrecision, length);
        case SQL_DESC_LENGTH: return PutValue(field, out, rec->length, length);
        case SQL_DESC_OCTET_LENGTH: return PutValue(field, out, rec->octetLength, length);
        case SQL_DESC_PRECISION: return PutValue(field, out, rec->precision, length);
        case SQL_DESC_SCALE: return PutValue(field, out, rec->scale, length);
        case SQL_DESC_NUM_PREC_RADIX: return PutValue(field, out, rec->numPrecRadix, length);
        case SQL_DESC_PARAMETER_TYPE: return PutValue(field, out, rec->parameterType, length);
        case SQL_DESC_UNNAMED: return PutValue(field, out, rec->unnamed, length);
        case SQL_DESC_NULLABLE: return PutValue(field, out, SQL_NULLABLE_UNKNOWN, length);
        case SQL_DESC_DATA_PTR: return PutValue(field, out, PointerValue(rec->dataPtr), length);
        case SQL_DESC_INDICATOR_PTR:
            return PutValue(field, out, PointerValue(rec->indicatorPtr), length);
        case SQL_DESC_OCTET_LENGTH_PTR:
            return PutValue(field, out, PointerValue(rec->octetLengthPtr), length);
        case SQL_DESC_NAME: return PutText(desc, rec->name, out, bytes, length, width);
        default:
            return Fail(desc, kErrDescriptorType);
    }
}

// Returns SQL_NO_DATA as a sentinel meaning "not a header field", so DescReadField moves on to
// records. The record number plays no part in header reads.
SQLRETURN HeaderField(DescObj *desc, int16_t field, SQLPOINTER out, int64_t *length) {
    switch (field) {
        case SQL_DESC_ALLOC_TYPE: return PutValue(field, out, desc->allocType, length);
        case SQL_DESC_ARRAY_SIZE: return PutValue(field, out, desc->arraySize, length);
        case SQL_DESC_ARRAY_STATUS_PTR:
            return PutValue(field, out, PointerValue(desc->arrayStatus), length);
        case SQL_DESC_BIND_OFFSET_PTR:
            return PutValue(field, out, PointerValue(desc->bindOffset), length);
        case SQL_DESC_BIND_TYPE: return PutValue(field, out, desc->bindType, length);
        case SQL_DESC_ROWS_PROCESSED_PTR:
            return PutValue(field, out, PointerValue(desc->rowsProcessed), length);
        case SQL_DESC_COUNT: {
            int64_t count = desc->count;
            // For an IRD with a statement, the count is the statement's result-column count. If
            // StmtNumResultCols returns nonzero, the stored count is reported instead, and no
            // error is raised.
            if (desc->descType == kDescTypeIrd && desc->ownerStmt != nullptr) {
                SQLSMALLINT visible = 0;
                if (StmtNumResultCols(desc->ownerStmt, &visible) == 0) count = visible;
            }
            return PutValue(field, out, count, length);
        }
        default:
            return SQL_NO_DATA;  // not a header field
    }
}

}  // namespace

// Header fields are tried first for any record number. After that, a negative record fails, an IRD
// with a statement answers from the result columns, and every other descriptor answers from its
// own records.
SQLRETURN DescReadField(DescObj *desc, int16_t record, int16_t field, SQLPOINTER value,
                        SQLINTEGER bufferLength, int64_t *length, char width) {
    const SQLRETURN header = HeaderField(desc, field, value, length);
    if (header != SQL_NO_DATA) return header;
    if (record < 0) return Fail(desc, kErrDescriptorIndex);
    if (desc->descType == kDescTypeIrd && desc->ownerStmt != nullptr)
        return IrdField(desc, record, field, value, bufferLength, length, width);
    const DescRec *rec = DescGetRec(desc, record);
    // A missing record, or one numbered above the count, is SQL_NO_DATA rather than an error.
    if (rec == nullptr || record > desc->count) return SQL_NO_DATA;
    return OwnField(desc, rec, field, value, bufferLength, length, width);
}
