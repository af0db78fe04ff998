// SQLColAttribute and SQLColAttributes: the attributes of a result column.  The core
// answers the ODBC 2 column attributes (and the driver's own 1053 and 1055) from the
// column's description, the result's column-attribute table or the SQL type; the
// ODBC 3 handler maps the descriptor field identifiers onto the core or onto the
// statement's IRD, and answers the bookmark column itself.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>

#include "odbc/descriptors/desc_field.h"
#include "odbc/descriptors/desc_field_width.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/handles/text_out.h"
#include "platform/trace.h"
#include "util/col_attr.h"
#include "util/column_desc.h"
#include "util/error_code.h"

namespace {

// The driver's own column attributes: 1 for a key column of its table, 1 for a column
// that is an expression.
constexpr uint16_t kColAttrKeyColumn = 1053;
constexpr uint16_t kColAttrExpression = 1055;

// The result-table entry of an attribute, sign-extended; `fallback` without one.
int64_t TableValue(const StmtObj *stmt, uint16_t attribute, uint16_t column, int64_t fallback) {
    int32_t v = 0;
    // ColAttrLookup answers 1 only when the result carries a column-attribute table with an entry
    // for this attribute and column; anything else leaves the fallback. The 32-bit entry widens
    // with its sign, so an entry of -1 comes back as -1.
    if (stmt->colAttrs != nullptr &&
        ColAttrLookup(stmt->colAttrs, attribute, column, &v, nullptr, nullptr) == 1)
        return v;
    return fallback;
}

// SQL_COLUMN_LENGTH, ODBC 2's transfer octet length: ODBC 3's (SQL_DESC_OCTET_LENGTH)
// but for BIGINT, whose default C type was text then (20 characters), and the
// interval types; SQL_NO_TOTAL for a type without one.
int64_t ColumnLength(const ColumnDesc *col) {
    const int32_t t = col->sql_type;
    if (t == SQL_BIGINT) return 20;
    // This test covers the whole run of interval codes from SQL_INTERVAL_YEAR to
    // SQL_INTERVAL_MINUTE_TO_SECOND, which sqlext.h numbers contiguously.
    if (t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND) return 28;
    const int64_t length = ColumnTransferOctetLength(t, col->column_size);
    // A zero from ColumnTransferOctetLength is taken as "no fixed length" and reported as
    // SQL_NO_TOTAL, never as 0.
    return length != 0 ? length : SQL_NO_TOTAL;
}

// The SQL_COLUMN_SEARCHABLE answer a column gets from its type alone, used only when the result's
// attribute table has no entry for it. Fixed and variable text is fully searchable, long text only
// through LIKE, binaries not at all, and every other type, numbers and dates included, answers
// SQL_ALL_EXCEPT_LIKE.
int64_t Searchable(int32_t t) {
    switch (t) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: return SQL_SEARCHABLE;
        case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: return SQL_LIKE_ONLY;
        case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return SQL_UNSEARCHABLE;
        default: return SQL_ALL_EXCEPT_LIKE;
    }
}

// Text result of the core: into the buffer at the call's width; 01004 when cut.
SQLRETURN PutText(StmtObj *stmt, const char *text, SQLPOINTER buffer, SQLSMALLINT bytes,
                  SQLSMALLINT *length, char width) {
    int64_t full = 0;
    const bool cut = TextOut(text, buffer, bytes, width, &full) > 0;
    // The full length is clamped because the out-length is a SQLSMALLINT: a 40000-byte text
    // reports 32767.
    if (length != nullptr) *length = static_cast<SQLSMALLINT>(full > INT16_MAX ? INT16_MAX : full);
    if (cut) {
        CallSetError(stmt, kErrTruncated);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// An IRD field of column `icol` into the caller's buffers: integers at the field's
// width, sign-extended into *number; texts into the buffer.
SQLRETURN IrdValue(StmtObj *stmt, uint16_t icol, int16_t field, SQLPOINTER buffer,
                   SQLSMALLINT bytes, SQLSMALLINT *length, SQLLEN *number, char width) {
    DescObj *ird = stmt->ird;
    const FieldWidth w = DescFieldWidth(field);
    int64_t got = 0;
    SQLRETURN rc;
    if (w == FieldWidth::kText) {
        rc = DescGetField(ird, static_cast<int16_t>(icol), field, buffer, bytes, &got, width);
    } else {
        // Zeroed 8 bytes hold the field whatever its width. Copying only the first 2 or 4 bytes
        // back into a signed variable sign-extends it, so an Int16 field of -1 reaches *number as
        // -1.
        unsigned char value[8] = {};
        rc = DescGetField(ird, static_cast<int16_t>(icol), field, value, sizeof value, &got,
                           width);
        if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && number != nullptr) {
            if (w == FieldWidth::kInt16) {
                int16_t v;
                std::memcpy(&v, value, sizeof v);
                *number = v;
            } else if (w == FieldWidth::kInt32) {
                int32_t v;
                std::memcpy(&v, value, sizeof v);
                *number = v;
            } else {
                int64_t v;
                std::memcpy(&v, value, sizeof v);
                *number = static_cast<SQLLEN>(v);
            }
        }
    }
    // The descriptor keeps its own error code. Copying it to the statement puts the error or
    // warning where the application looks for the call's diagnostics.
    if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) CallSetError(stmt, ird->errorCode);
    // The length is still written on a warning, so a cut text reports its full length, but it is
    // left untouched on an error.
    if (length != nullptr && rc != SQL_ERROR)
        *length = static_cast<SQLSMALLINT>(got > INT16_MAX ? INT16_MAX : got);
    return rc;
}

// The bookmark column (column 0 while bookmarks are on), answered without the core.
// Its names agree with the column's description and the IRD: "BOOKMARK".
SQLRETURN BookmarkAttribute(StmtObj *stmt, uint16_t field, SQLPOINTER buffer, SQLSMALLINT bytes,
                            SQLSMALLINT *length, SQLLEN *number, char width) {
    // Every numeric case returns through this lambda, which writes only when the caller gave a
    // number pointer and always succeeds.
    auto put = [number](int64_t v) {
        if (number != nullptr) *number = static_cast<SQLLEN>(v);
        return SQL_SUCCESS;
    };
    switch (field) {
        // The bookmark column is described as an 8-byte character column, not by the SQL type of
        // its values.
        case SQL_DESC_TYPE: case SQL_DESC_CONCISE_TYPE: return put(SQL_CHAR);
        case SQL_DESC_OCTET_LENGTH: case SQL_DESC_LENGTH: case SQL_DESC_DISPLAY_SIZE:
            return put(8);
        case SQL_DESC_UNSIGNED: return put(SQL_TRUE);  // not a numeric type
        case SQL_DESC_COUNT: case SQL_DESC_PRECISION: case SQL_DESC_SCALE:
        case SQL_DESC_NULLABLE: case SQL_DESC_UNNAMED: case kColAttrKeyColumn:
        case kColAttrExpression: case SQL_DESC_FIXED_PREC_SCALE: case SQL_DESC_UPDATABLE:
        case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_CASE_SENSITIVE: case SQL_DESC_SEARCHABLE:
        case SQL_DESC_NUM_PREC_RADIX: case SQL_DESC_ROWVER:
            // These fields all read 0 for the bookmark column. SQL_DESC_COUNT is among them,
            // because this switch answers before ColAttribute reaches its own count case.
            return put(0);
        case SQL_DESC_NAME: case SQL_DESC_LABEL: case SQL_DESC_BASE_COLUMN_NAME:
            return PutText(stmt, "BOOKMARK", buffer, bytes, length, width);
        case SQL_DESC_TYPE_NAME: case SQL_DESC_TABLE_NAME: case SQL_DESC_SCHEMA_NAME:
        case SQL_DESC_CATALOG_NAME: case SQL_DESC_BASE_TABLE_NAME: case SQL_DESC_LITERAL_PREFIX:
        case SQL_DESC_LITERAL_SUFFIX: case SQL_DESC_LOCAL_TYPE_NAME:
            return PutText(stmt, "", buffer, bytes, length, width);
        default:
            if (TraceOn()) TraceLog("SQLColAttribute - unknown field identifier\n");
            return Fail(stmt, kErrDescriptorType);
    }
}

}  // namespace

static SQLRETURN ColAttributesCore(StmtObj *stmt, uint16_t icol, uint16_t attribute, SQLPOINTER buffer,
                            SQLSMALLINT bytes, SQLSMALLINT *length, SQLLEN *number, char width) {
    if (stmt->state != kStmtActive) return Fail(stmt, kErrSequence);
    if (bytes < 0) return Fail(stmt, kErrBufferLength);
    // The count is answered before the column is looked up, so it works for any icol, including an
    // out-of-range one.
    if (attribute == SQL_COLUMN_COUNT) {
        // The columns the application sees: hidden procedure parameters do not count.
        SQLSMALLINT visible = 0;
        const int rc = StmtNumResultCols(stmt, &visible);
        if (rc != 0) return Fail(stmt, rc);
        if (number != nullptr) *number = visible;
        return SQL_SUCCESS;
    }
    const ColumnDesc *col = StmtGetColDesc(stmt, icol);
    // A column that cannot be described ends the call with SQL_ERROR; no error code is set here.
    if (col == nullptr) return SQL_ERROR;
    // The attribute table must be loaded before TableValue reads it in the switch below.
    if (const int rc = StmtLoadColAttrs(stmt); rc != 0) return Fail(stmt, rc);
    // Attributes numbered below SQL_COLUMN_TYPE_NAME, other than SQL_COLUMN_NAME, are numeric
    // ones. With no number pointer there is nowhere to put them, so they succeed without being
    // computed. The text attributes, numbered 14 to 18, go on even then.
    if (number == nullptr && attribute < SQL_COLUMN_TYPE_NAME && attribute != SQL_COLUMN_NAME)
        return SQL_SUCCESS;

    const int32_t t = col->sql_type;
    int64_t v = 0;
    switch (attribute) {
        case SQL_COLUMN_NAME: case SQL_COLUMN_LABEL:
            return PutText(stmt, ColumnDescDisplayName(col), buffer, bytes, length, width);
        case SQL_COLUMN_TYPE: v = t; break;
        case SQL_COLUMN_LENGTH: v = ColumnLength(col); break;
        case SQL_COLUMN_PRECISION: v = col->column_size; break;
        case SQL_COLUMN_SCALE: v = col->decimal_digits; break;
        case SQL_COLUMN_DISPLAY_SIZE: v = col->display_size; break;
        case SQL_COLUMN_NULLABLE: v = col->nullable_updatable & kColumnNullableMask; break;
        case SQL_COLUMN_UNSIGNED: v = DescUnsignedOf(static_cast<int16_t>(t), col->storage_type); break;
        case SQL_COLUMN_MONEY: v = 0; break;
        case SQL_COLUMN_UPDATABLE: {
            // The column keeps its updatability as a code one above the ODBC value, with 0 for
            // unknown. So code 1 gives 0 (SQL_ATTR_READONLY), code 2 gives 1 (SQL_ATTR_WRITE), and
            // 0 gives SQL_ATTR_READWRITE_UNKNOWN; an entry in the result's table overrides any of
            // these.
            const uint32_t code =
                (col->nullable_updatable & kColumnUpdatableMask) >> kColumnUpdatableShift;
            v = TableValue(stmt, attribute, icol,
                           code != 0 ? int64_t{code} - 1 : SQL_ATTR_READWRITE_UNKNOWN);
            break;
        }
        // These come only from the result's attribute table and read 0 when it has no entry.
        case SQL_COLUMN_AUTO_INCREMENT: case SQL_COLUMN_CASE_SENSITIVE: case SQL_DESC_ROWVER:
        case kColAttrKeyColumn: case kColAttrExpression:
            v = TableValue(stmt, attribute, icol, 0);
            break;
        case SQL_COLUMN_SEARCHABLE: v = TableValue(stmt, attribute, icol, Searchable(t)); break;
        case SQL_COLUMN_TYPE_NAME:
            // The type name is kept in the IRD, not in the column description; it is text, so no
            // number pointer is passed.
            return IrdValue(stmt, icol, SQL_DESC_TYPE_NAME, buffer, bytes, length, nullptr, width);
        case SQL_COLUMN_TABLE_NAME:
            return PutText(stmt, col->table_name, buffer, bytes, length, width);
        case SQL_COLUMN_OWNER_NAME:
            return PutText(stmt, col->schema_name, buffer, bytes, length, width);
        case SQL_COLUMN_QUALIFIER_NAME:
            return PutText(stmt, col->catalog_name, buffer, bytes, length, width);
        // Any other attribute answers 0 with success. Only ColAttributes hands the core
        // identifiers outside the ones listed here.
        default: v = 0; break;
    }
    if (number != nullptr) *number = static_cast<SQLLEN>(v);
    return SQL_SUCCESS;
}

SQLRETURN ColAttribute(StmtObj *stmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                       SQLSMALLINT cbDescMax, SQLSMALLINT *pcbDesc, SQLLEN *pfDesc, char width) {
    // The bookmark column is answered before any mapping, with the same state and buffer checks
    // the core would apply.
    if (icol == 0 && stmt->cursor.useBookmarks != 0) {
        if (stmt->state != kStmtActive) return Fail(stmt, kErrSequence);
        if (cbDescMax < 0) return Fail(stmt, kErrBufferLength);
        return BookmarkAttribute(stmt, fDescType, rgbDesc, cbDescMax, pcbDesc, pfDesc, width);
    }
    // The ODBC 3 count, name and nullable identifiers are turned into their ODBC 2 codes, so the
    // core answers them, count and name included.
    switch (fDescType) {
        case SQL_COLUMN_COUNT: case SQL_DESC_COUNT:
            return ColAttributesCore(stmt, icol, SQL_COLUMN_COUNT, rgbDesc, cbDescMax, pcbDesc,
                                     pfDesc, width);
        case SQL_COLUMN_NAME: case SQL_DESC_NAME:
            return ColAttributesCore(stmt, icol, SQL_COLUMN_NAME, rgbDesc, cbDescMax, pcbDesc,
                                     pfDesc, width);
        case SQL_COLUMN_NULLABLE: case SQL_DESC_NULLABLE:
            return ColAttributesCore(stmt, icol, SQL_COLUMN_NULLABLE, rgbDesc, cbDescMax, pcbDesc,
                                     pfDesc, width);
        // These fields have no ODBC 2 code the core answers the same way, so they are read from
        // the IRD. The checks repeat the core's, because IrdValue makes none of them.
        case SQL_DESC_TYPE: case SQL_DESC_PRECISION: case SQL_DESC_SCALE: case SQL_DESC_UNNAMED:
        case SQL_DESC_LENGTH: case SQL_DESC_OCTET_LENGTH: case SQL_DESC_NUM_PREC_RADIX:
        case SQL_DESC_BASE_COLUMN_NAME: case SQL_DESC_BASE_TABLE_NAME:
        case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX:
        case SQL_DESC_LOCAL_TYPE_NAME: {
            if (stmt->state != kStmtActive) return Fail(stmt, kErrSequence);
            if (cbDescMax < 0) return Fail(stmt, kErrBufferLength);
            if (StmtGetColDesc(stmt, icol) == nullptr) return SQL_ERROR;
            return IrdValue(stmt, icol, static_cast<int16_t>(fDescType), rgbDesc, cbDescMax,
                            pcbDesc, pfDesc, width);
        }
        default:
            break;
    }
    // ODBC 2 codes from SQL_COLUMN_TYPE to SQL_COLUMN_LABEL pass through unchanged. ODBC 3
    // identifiers that share those values, such as SQL_DESC_TYPE_NAME and SQL_COLUMN_TYPE_NAME,
    // reach the core the same way.
    if ((fDescType >= SQL_COLUMN_TYPE && fDescType <= SQL_COLUMN_LABEL) ||
        fDescType == SQL_DESC_ROWVER || fDescType == kColAttrKeyColumn ||
        fDescType == kColAttrExpression)
        return ColAttributesCore(stmt, icol, fDescType, rgbDesc, cbDescMax, pcbDesc, pfDesc, width);
    if (TraceOn()) TraceLog("SQLColAttribute - unknown field identifier\n");
    return Fail(stmt, kErrDescriptorType);
}

SQLRETURN ColAttributes(StmtObj *stmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType,
                        SQLPOINTER rgbDesc, SQLSMALLINT cbDescMax, SQLSMALLINT *pcbDesc,
                        SQLLEN *pfDesc, char width) {
    // Unlike ColAttribute, there is neither a bookmark branch nor a filter: any attribute code
    // goes straight to the core.
    return ColAttributesCore(stmt, icol, fDescType, rgbDesc, cbDescMax, pcbDesc, pfDesc, width);
}
