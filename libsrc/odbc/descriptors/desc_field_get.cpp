// SQLGetDescField: a descriptor field's value, for the implicit descriptors of a
// statement computed from the statement's own records (bindings, parameter records,
// result and parameter descriptions), for application descriptors from the record.
// Every value is written at its ODBC width.
#include <sqlext.h>

#include <cstring>

#include "odbc/descriptors/desc_field.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/handles/text_out.h"
#include "odbc/info/type_info.h"
#include "platform/trace.h"
#include "util/col_attr.h"
#include "util/column_desc.h"
#include "util/error_code.h"

namespace {

// Driver column attribute: the column is part of the cursor's key (from the cursor
// layer's analysis).
constexpr int16_t kDescKeyColumn = 1053;
// The only place this attribute is looked up is SQL_DESC_BASE_COLUMN_NAME, where a value of 1
// makes the base column name empty.
constexpr int16_t kDescExpressionColumn = 1055;

// Where a read writes and what it reports.
struct Out {
    // The descriptor that receives Fail codes and truncation notices.
    DescObj *desc;
    SQLPOINTER value;
    // Size of `value` in bytes. Text output cuts to it, and Pointer checks it.
    SQLINTEGER bufferLength;
    // May be null. It receives the bytes written, or a text's whole length.
    int64_t *length;
    char width;
};

// T fixes the width: sizeof(T) bytes are copied and reported as the length. A null `value` only
// reports the length, and the result is always SQL_SUCCESS.
template <class T>
SQLRETURN Put(const Out &o, T v) {
    if (o.value != nullptr) std::memcpy(o.value, &v, sizeof v);
    if (o.length != nullptr) *o.length = sizeof v;
    return SQL_SUCCESS;
}
// These narrow to the ODBC width of each field kind, keeping only the low bits. For example, Small
// with 70000 writes 4464.
SQLRETURN Small(const Out &o, int v) { return Put<SQLSMALLINT>(o, static_cast<SQLSMALLINT>(v)); }
SQLRETURN Int(const Out &o, int64_t v) { return Put<SQLINTEGER>(o, static_cast<SQLINTEGER>(v)); }
SQLRETURN Len(const Out &o, int64_t v) { return Put<SQLLEN>(o, static_cast<SQLLEN>(v)); }

// A pointer field: any buffer length but 1 to 7 (too small for a pointer), so that
// SQL_IS_POINTER and 0 are taken.
SQLRETURN Pointer(const Out &o, const void *p) {
    // With 8-byte pointers, a bufferLength of 4 fails with kErrArgumentValue. SQL_IS_POINTER (-4),
    // 0 and any length of at least the pointer size pass.
    if (o.bufferLength > 0 && o.bufferLength < static_cast<SQLINTEGER>(sizeof p))
        return Fail(o.desc, kErrArgumentValue);
    return Put(o, p);
}

SQLRETURN Text(const Out &o, const char *text) {
    // This TextOut returns a negative value for a rejected buffer length, which fails the call. It
    // returns a positive value when the text was cut, which gives SQL_SUCCESS_WITH_INFO with the
    // truncation error recorded through CallSetError.
    const int rc = TextOut(text, o.value, o.bufferLength, o.width, o.length);
    if (rc < 0) return Fail(o.desc, kErrBufferLength);
    if (rc > 0) {
        CallSetError(o.desc, kErrTruncated);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// Column `column` of the type information of `type` (1 TYPE_NAME, 4 LITERAL_PREFIX,
// 5 LITERAL_SUFFIX) as a text field: empty when the type has no row or the value is
// NULL; a failure to read it fails the call with the connection's code.
SQLRETURN TypeInfoText(const Out &o, StmtObj *stmt, uint16_t column, int16_t type) {
    // The type name of any interval type is looked up under SQL_INTERVAL. Literal prefix and
    // suffix lookups keep the specific interval type.
    if (column == 1 && type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND)
        type = SQL_INTERVAL;
    char value[255] = {};
    int64_t length = 0;
    // Without a statement there is no connection to ask, so the field reads as empty.
    const SQLRETURN rc = stmt != nullptr
                             ? GetTypeInfoValue(stmt->conn, column, type, value, sizeof value, &length)
                             : SQL_NO_DATA;
    if (rc == SQL_ERROR) {
        // Uses the connection's own code when it recorded one, and kErrGeneral otherwise.
        return Fail(o.desc, stmt->conn->errorCode != 0 ? static_cast<int>(stmt->conn->errorCode)
                                                       : kErrGeneral);
    }
    // Any result other than SQL_SUCCESS that is not an error, including SQL_NO_DATA and
    // SQL_SUCCESS_WITH_INFO, gives the empty text, as does a NULL value.
    if (rc != SQL_SUCCESS || length == SQL_NULL_DATA) value[0] = '\0';
    return Text(o, value);
}

// The implicit descriptor's statement sources of record n (null when none).
const Binding *BindingOf(const StmtObj *stmt, int n) {
    // The statement's column binding for record n, used only for a current implicit ARD.
    return stmt != nullptr ? StmtFindBinding(static_cast<uint16_t>(n), stmt) : nullptr;
}
const ParamRec *ParamRecOf(const StmtObj *stmt, int n) {
    // Record 0 has no parameter. The number check keeps a record returned for a different
    // parameter number from being used.
    if (stmt == nullptr || n < 1) return nullptr;
    const ParamRec *rec = StmtGetParamRec(static_cast<uint16_t>(n), stmt);
    return rec != nullptr && rec->number == n ? rec : nullptr;
}

// A column attribute from the statement's attribute table.
bool Attribute(const StmtObj *stmt, int16_t attr, int n, int32_t *v, const char **text) {
    // Succeeds only when ColAttrLookup returns exactly 1. Callers pass null for whichever of `v`
    // and `text` they do not need.
    if (stmt == nullptr || stmt->colAttrs == nullptr) return false;
    return ColAttrLookup(stmt->colAttrs, static_cast<uint16_t>(attr), static_cast<uint16_t>(n), v,
                         text, nullptr) == 1;
}

// The record-number tests; SQL_SUCCESS to go on, SQL_NO_DATA, or SQL_ERROR.
SQLRETURN CheckRecord(DescObj *desc, DescCategory cat, StmtObj *stmt, int n) {
    // A negative record always fails. Record 0 (the bookmark record) is refused for the IPD and
    // APD but allowed for the IRD, the ARD and user descriptors.
    if (n < 0 || (n == 0 && (cat == DescCategory::kIpd || cat == DescCategory::kApd)))
        return Fail(desc, kErrDescriptorIndex);
    int count = desc->count;
    if (cat == DescCategory::kIrd) {
        SQLSMALLINT cols = 0;
        // The IRD's count is the statement's result-column count. Without a statement this is a
        // sequence error, and a failing count call passes its code on.
        const int rc = stmt != nullptr ? StmtNumResultCols(stmt, &cols) : kErrSequence;
        if (rc != 0) return Fail(desc, rc);
        count = cols;
    }
    // A record above the count answers SQL_NO_DATA. For example, with 3 result columns, record 4
    // gives SQL_NO_DATA.
    return n > count ? SQL_NO_DATA : SQL_SUCCESS;
}

// Sets *handled to false for identifiers that are not header fields, so that DescGetField goes on
// to the record path. Otherwise the returned code is the call's result.
SQLRETURN Header(DescObj *desc, DescCategory cat, StmtObj *stmt, int16_t field, const Out &o,
                 bool *handled) {
    *handled = true;
    const bool implicitImpl = cat == DescCategory::kIrd || cat == DescCategory::kIpd;
    // The statement keeps the array size and bind type of its current ARD or APD; an
    // implicit one that an allocated descriptor stands in for answers for itself.
    const bool current = DescIsCurrent(desc, cat);
    switch (field) {
        case SQL_DESC_COUNT: {
            // Every category but the IRD reports its stored count. The IRD asks the statement, as
            // CheckRecord does.
            if (cat != DescCategory::kIrd) return Small(o, desc->count);
            SQLSMALLINT cols = 0;
            const int rc = stmt != nullptr ? StmtNumResultCols(stmt, &cols) : kErrSequence;
            return rc != 0 ? Fail(desc, rc) : Small(o, cols);
        }
        case SQL_DESC_ALLOC_TYPE:
            return Small(o, cat == DescCategory::kUser ? SQL_DESC_ALLOC_USER : SQL_DESC_ALLOC_AUTO);
        case SQL_DESC_ARRAY_SIZE:
            // Array size, bind offset and bind type are application-descriptor fields, so the IRD
            // and IPD refuse them.
            if (implicitImpl) return Fail(desc, kErrDescriptorType);
            // A current ARD reports the cursor's rowset size, and a current APD reports the
            // statement's paramset size. Any other descriptor reports its own arraySize.
            if (current && cat == DescCategory::kArd)
                return Put<SQLULEN>(o, static_cast<SQLULEN>(stmt->cursor.rowsetSize));
            if (current && cat == DescCategory::kApd) return Put<SQLULEN>(o, stmt->paramsetSize);
            return Put<SQLULEN>(o, static_cast<SQLULEN>(desc->arraySize));
        case SQL_DESC_ARRAY_STATUS_PTR:
            // The array status pointer is answered for every category without a category check.
            return Pointer(o, desc->arrayStatus);
        case SQL_DESC_BIND_OFFSET_PTR:
            if (implicitImpl) return Fail(desc, kErrDescriptorType);
            return Pointer(o, desc->bindOffset);
        case SQL_DESC_BIND_TYPE:
            if (implicitImpl) return Fail(desc, kErrDescriptorType);
            // Only a current ARD takes the statement's column bind type. A current APD still
            // reports the descriptor's own bindType.
            return Int(o, current && cat == DescCategory::kArd ? stmt->columnBindType : desc->bindType);
        case SQL_DESC_ROWS_PROCESSED_PTR:
            // The IRD reports the statement's rows-fetched pointer and the IPD its
            // params-processed pointer. Application descriptors refuse the field.
            if (cat == DescCategory::kIrd) return Pointer(o, stmt->rowsFetched);
            if (cat == DescCategory::kIpd) return Pointer(o, stmt->paramsProcessed);
            return Fail(desc, kErrDescriptorType);
        default:
            *handled = false;
            return SQL_SUCCESS;
    }
}

// The fields of an application descriptor's record (user, ARD, APD).
SQLRETURN AppRecord(DescObj *desc, DescCategory cat, StmtObj *stmt, int n, int16_t field,
                    const Out &o) {
    // `rec` is null for a record never set. For a current ARD or APD, the statement's binding or
    // parameter record overrides the record's concise type, and the statement-side values are
    // derived from that type.
    const DescRec *rec = DescGetRec(desc, n);
    // The statement's bindings are its current descriptor's.
    const bool current = DescIsCurrent(desc, cat);
    const Binding *b = current && cat == DescCategory::kArd ? BindingOf(stmt, n) : nullptr;
    const ParamRec *p = current && cat == DescCategory::kApd ? ParamRecOf(stmt, n) : nullptr;
    const bool fromStmt = b != nullptr || p != nullptr;
    int16_t cType = rec != nullptr ? rec->conciseType : 0;
    if (b != nullptr) cType = b->cType;
    if (p != nullptr) cType = p->cType;
    switch (field) {
        case SQL_DESC_CONCISE_TYPE: return Small(o, cType);
        case SQL_DESC_TYPE:
            // Values from the statement are computed from the C type. Values from the record are
            // returned as stored, and 0 is returned when there is no record.
            return Small(o, fromStmt ? DescVerboseType(cType) : rec != nullptr ? rec->type : 0);
        case SQL_DESC_LENGTH:
        case SQL_DESC_OCTET_LENGTH: {
            if (!fromStmt) {
                if (rec == nullptr) return Len(o, 0);
                return Len(o, field == SQL_DESC_LENGTH ? rec->length : rec->octetLength);
            }
            // `p` is non-null here whenever `b` is null, because fromStmt is true.
            const int64_t bytes = b != nullptr ? b->bufferLength : p->bufferLength;
            if (field == SQL_DESC_OCTET_LENGTH) return Len(o, DescOctetLengthOf(cType, bytes));
            // The buffer length in characters, less the terminator. For example, a 42-byte
            // SQL_C_WCHAR buffer gives 20. A zero-byte buffer gives -1, which is clamped to 0. The
            // fixed-size candidate is the byte length less 1 for a binding, or the element size
            // for a parameter.
            const int64_t chars = (cType == SQL_C_WCHAR || cType == SQL_WVARCHAR ? bytes / 2 : bytes) - 1;
            const int64_t a = b != nullptr ? bytes - 1 : p->elementSize;
            return Len(o, DescLengthOf(cType, a, chars < 0 ? 0 : chars));
        }
        case SQL_DESC_PRECISION:
            // Without a record, a user descriptor fails with kErrGeneral, while an ARD or APD
            // reports 0.
            if (rec == nullptr) return cat == DescCategory::kUser ? Fail(desc, kErrGeneral) : Small(o, 0);
            return Small(o, rec->precision);
        case SQL_DESC_SCALE: return Small(o, rec != nullptr ? rec->scale : 0);
        case SQL_DESC_DATETIME_INTERVAL_CODE:
            return Small(o, fromStmt ? DescIntervalCode(cType)
                                     : rec != nullptr ? rec->datetimeIntervalCode : 0);
        case SQL_DESC_DATETIME_INTERVAL_PRECISION:
            return Int(o, rec != nullptr ? rec->datetimeIntervalPrecision : 0);
        case SQL_DESC_NUM_PREC_RADIX:
            return Int(o, fromStmt ? DescRadixOf(cType) : rec != nullptr ? rec->numPrecRadix : 0);
        case SQL_DESC_DATA_PTR:
            if (b != nullptr) return Pointer(o, b->data);
            if (p != nullptr) return Pointer(o, p->data);
            // A current descriptor with no statement binding reports a null data pointer even if
            // its record holds one. The length and indicator pointers below fall back to the
            // record in either case.
            return Pointer(o, !current && rec != nullptr ? rec->dataPtr : nullptr);
        case SQL_DESC_OCTET_LENGTH_PTR:
            if (b != nullptr) return Pointer(o, b->lengthPtr);
            if (p != nullptr) return Pointer(o, p->lengthPtr);
            return Pointer(o, rec != nullptr ? rec->octetLengthPtr : nullptr);
        case SQL_DESC_INDICATOR_PTR:
            if (b != nullptr) return Pointer(o, b->indicatorPtr);
            if (p != nullptr) return Pointer(o, p->indicatorPtr);
            return Pointer(o, rec != nullptr ? rec->indicatorPtr : nullptr);
        default:
            return Fail(desc, kErrDescriptorType);
    }
}

// The fields of an IRD record: result column n.
SQLRETURN IrdRecord(DescObj *desc, StmtObj *stmt, int n, int16_t field, const Out &o) {
    // Record 0 is the bookmark column. It needs no column description and answers fixed values:
    // length 8, name "BOOKMARK", and no nullability.
    const bool bookmark = n == 0;
    ColumnDesc *col = StmtGetColDesc(stmt, static_cast<uint16_t>(n));
    if (col == nullptr && !bookmark) return Fail(desc, kErrDescriptorIndex);
    if (!bookmark) {
        // Column attributes are loaded before any non-bookmark field is answered. A load failure
        // passes its code to the descriptor.
        const int rc = StmtLoadColAttrs(stmt);
        if (rc != 0) return Fail(desc, rc);
    }
    // These defaults apply only to the bookmark, whose column description may be null.
    const int16_t t = col != nullptr ? static_cast<int16_t>(col->sql_type) : SQL_BINARY;
    const int32_t size = col != nullptr ? col->column_size : 8;
    const int16_t digits = col != nullptr ? col->decimal_digits : 0;
    int32_t av = 0;
    const char *at = nullptr;
    switch (field) {
        case SQL_DESC_CONCISE_TYPE: return Small(o, bookmark ? 1 : t);
        case SQL_DESC_TYPE: return Small(o, bookmark ? 1 : DescVerboseType(t));
        case SQL_DESC_LENGTH: return Len(o, bookmark ? 8 : DescLengthOf(t, size, size));
        case SQL_DESC_OCTET_LENGTH:
            // The column's transfer octet length, as SQLColumns' BUFFER_LENGTH.
            return Len(o, bookmark ? 8 : ColumnTransferOctetLength(t, size));
        case SQL_DESC_PRECISION: return Small(o, bookmark ? 0 : DescPrecisionOf(t, size, digits));
        case SQL_DESC_SCALE:
            // Scale is reported only for NUMERIC and DECIMAL. Every other type reports 0, even
            // when it has decimal digits.
            return Small(o, !bookmark && (t == SQL_NUMERIC || t == SQL_DECIMAL) ? digits : 0);
        case SQL_DESC_DATETIME_INTERVAL_CODE: return Small(o, bookmark ? 0 : DescIntervalCode(t));
        case SQL_DESC_DATETIME_INTERVAL_PRECISION: {
            // Interval precision comes from the descriptor's own record, not from the column
            // description. It is 0 when there is no record.
            const DescRec *rec = DescGetRec(desc, n);
            return Int(o, rec != nullptr ? rec->datetimeIntervalPrecision : 0);
        }
        case SQL_DESC_NUM_PREC_RADIX: return Int(o, bookmark ? 0 : DescRadixOf(t));
        case SQL_DESC_NULLABLE:
            return Small(o, bookmark ? 0 : static_cast<int>(col->nullable_updatable & kColumnNullableMask));
        case SQL_DESC_NAME: return Text(o, bookmark ? "BOOKMARK" : col->name);
        case SQL_DESC_UNNAMED: return Small(o, !bookmark && col->name[0] == '\0' ? SQL_UNNAMED : SQL_NAMED);
        case SQL_DESC_DISPLAY_SIZE: return Len(o, bookmark ? 8 : DescDisplaySizeOf(t, size, digits));
        case SQL_DESC_FIXED_PREC_SCALE: {
            if (bookmark) return Small(o, 0);
            const bool exact = t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_INTEGER ||
                               t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT;
            // Only an exact numeric with nonzero decimal digits reports 1. For example,
            // DECIMAL(10,2) gives 1, and INTEGER with 0 digits gives 0.
            return Small(o, exact && digits != 0 ? 1 : 0);
        }
        case SQL_DESC_UPDATABLE: {
            if (bookmark) return Small(o, 0);
            // The statement's attribute table wins. Otherwise the stored updatable code k is
            // reported as k - 1, and a stored 0 becomes SQL_ATTR_READWRITE_UNKNOWN.
            if (Attribute(stmt, SQL_DESC_UPDATABLE, n, &av, nullptr)) return Small(o, av);
            const uint32_t code = (col->nullable_updatable & kColumnUpdatableMask) >> kColumnUpdatableShift;
            return Small(o, code != 0 ? static_cast<int>(code) - 1 : SQL_ATTR_READWRITE_UNKNOWN);
        }
        case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_ROWVER: case kDescKeyColumn: {
            // SQL_DESC_AUTO_UNIQUE_VALUE is written at 32 bits, and ROWVER and the key column at
            // 16 bits. Each reports 0 when the attribute table has no entry.
            if (!bookmark && Attribute(stmt, field, n, &av, nullptr))
                return field == SQL_DESC_AUTO_UNIQUE_VALUE ? Int(o, av) : Small(o, av);
            return field == SQL_DESC_AUTO_UNIQUE_VALUE ? Int(o, 0) : Small(o, 0);
        }
        case SQL_DESC_CASE_SENSITIVE: {
            if (bookmark) return Int(o, 1);
            if (Attribute(stmt, SQL_DESC_CASE_SENSITIVE, n, &av, nullptr)) return Int(o, av);
            // Without a table entry, only the narrow and wide character types are case sensitive.
            const bool text = t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR ||
                              t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR;
            return Int(o, text ? SQL_TRUE : SQL_FALSE);
        }
        case SQL_DESC_SEARCHABLE: {
            if (bookmark) return Small(o, SQL_PRED_NONE);
            if (Attribute(stmt, SQL_DESC_SEARCHABLE, n, &av, nullptr)) return Small(o, av);
            // The default is SQL_SEARCHABLE for the short character types, SQL_PRED_NONE for
            // binary types, and SQL_PRED_BASIC for everything else, including the long character
            // types.
            if (t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR)
                return Small(o, SQL_SEARCHABLE);
            if (t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY)
                return Small(o, SQL_PRED_NONE);
            return Small(o, SQL_PRED_BASIC);
        }
        case SQL_DESC_TYPE_NAME:
            // A type name from the attribute table wins. Otherwise the type information is asked,
            // and the bookmark is looked up as SQL_CHAR.
            if (!bookmark && Attribute(stmt, SQL_DESC_TYPE_NAME, n, nullptr, &at) && at != nullptr)
                return Text(o, at);
            return TypeInfoText(o, stmt, 1, bookmark ? SQL_CHAR : t);
        case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX:
            if (bookmark) return Text(o, "");
            if (Attribute(stmt, field, n, nullptr, &at) && at != nullptr) return Text(o, at);
            return TypeInfoText(o, stmt, field == SQL_DESC_LITERAL_PREFIX ? 4 : 5, t);
        case SQL_DESC_LOCAL_TYPE_NAME: return Text(o, "");
        case SQL_DESC_LABEL: return Text(o, bookmark ? "BOOKMARK" : ColumnDescDisplayName(col));
        case SQL_DESC_BASE_COLUMN_NAME:
            if (bookmark) return Text(o, "BOOKMARK");
            // A column that the attribute table marks as an expression has no base column, so the
            // text is empty.
            if (Attribute(stmt, kDescExpressionColumn, n, &av, nullptr) && av == 1) return Text(o, "");
            // The cursor layer's base column, where it analysed the statement: the
            // column an output name stands for.
            if (Attribute(stmt, SQL_DESC_BASE_COLUMN_NAME, n, nullptr, &at) && at != nullptr)
                return Text(o, at);
            // Without any attribute, the column's display name stands in for the base column name.
            return Text(o, ColumnDescDisplayName(col));
        case SQL_DESC_TABLE_NAME: case SQL_DESC_BASE_TABLE_NAME:
            // `col` is null only for the bookmark, so only the bookmark passes a null text.
            return Text(o, col != nullptr ? col->table_name : nullptr);
        case SQL_DESC_SCHEMA_NAME: return Text(o, col != nullptr ? col->schema_name : nullptr);
        case SQL_DESC_CATALOG_NAME: return Text(o, col != nullptr ? col->catalog_name : nullptr);
        case SQL_DESC_UNSIGNED:
            return Small(o, bookmark ? SQL_TRUE
                                     : DescUnsignedOf(t, col != nullptr ? col->storage_type : kStoreNone));
        case SQL_DESC_PARAMETER_TYPE: case SQL_DESC_DATA_PTR: case SQL_DESC_OCTET_LENGTH_PTR:
        case SQL_DESC_INDICATOR_PTR:
            // Parameter type and the three pointer fields belong to other descriptor kinds; the
            // IRD has none of them.
            return Fail(desc, kErrDescriptorType);
        default:
            return Fail(desc, kErrDescriptorType);
    }
}

// The fields of an IPD record: parameter n.  A record the application set
// (SQLBindParameter, SQLSetDescField, SQLSetDescRec) answers with what it set, as the
// IPD holds no description of its own (SQL_ATTR_ENABLE_AUTO_IPD is off); one it left
// unset answers with the server's description of the parameter.
SQLRETURN IpdRecord(DescObj *desc, StmtObj *stmt, int n, int16_t field, const Out &o) {
    // A record counts as set once its concise type is nonzero. Only an unset record asks the
    // statement for the server's parameter description.
    const DescRec *rec = DescGetRec(desc, n);
    const bool set = rec != nullptr && rec->conciseType != 0;
    // Without a description the record answers: that is no error of the statement.
    const ColumnDesc *param = nullptr;
    if (stmt != nullptr && !set) {
        // The statement's error code is saved and restored when the description lookup fails, so
        // that a missing description leaves no diagnostic on the statement.
        const int32_t keep = stmt->errorCode;
        param = StmtGetParamDesc(stmt, static_cast<uint16_t>(n));
        if (param == nullptr) CallSetError(stmt, keep);
    }
    const int16_t t = param != nullptr ? static_cast<int16_t>(param->sql_type)
                                       : rec != nullptr ? rec->conciseType : 0;
    // The record's 64-bit length is narrowed to 32 bits to serve as the size.
    const int32_t size = param != nullptr ? param->column_size : rec != nullptr ? static_cast<int32_t>(rec->length) : 0;
    const int16_t digits = param != nullptr ? param->decimal_digits : rec != nullptr ? rec->scale : 0;
    switch (field) {
        case SQL_DESC_CONCISE_TYPE: return Small(o, t);
        case SQL_DESC_TYPE:
            return Small(o, param == nullptr && rec != nullptr && rec->type != 0 ? rec->type
                                                                                : DescVerboseType(t));
        case SQL_DESC_LENGTH:
            return Len(o, param != nullptr ? DescLengthOf(t, size, size) : rec != nullptr ? rec->length : 0);
        case SQL_DESC_OCTET_LENGTH: {
            if (param == nullptr) return Len(o, rec != nullptr ? rec->octetLength : 0);
            // Wide types double the character size into bytes before the octet length is computed.
            // For example, SQL_WCHAR of size 10 gives 20.
            const int64_t v = t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR
                                  ? int64_t{size} * 2 : size;
            return Len(o, DescOctetLengthOf(t, v));
        }
        case SQL_DESC_PRECISION:
            return Small(o, param != nullptr ? DescPrecisionOf(t, size, digits)
                                             : rec != nullptr ? rec->precision : 0);
        case SQL_DESC_SCALE:
            if (param == nullptr) return Small(o, rec != nullptr ? rec->scale : 0);
            return Small(o, t == SQL_NUMERIC || t == SQL_DECIMAL ? digits : 0);
        // The interval code is always derived from the type, even for a set record.
        case SQL_DESC_DATETIME_INTERVAL_CODE: return Small(o, DescIntervalCode(t));
        case SQL_DESC_DATETIME_INTERVAL_PRECISION:
            return Int(o, rec != nullptr ? rec->datetimeIntervalPrecision : 0);
        case SQL_DESC_NUM_PREC_RADIX: return Int(o, DescRadixOf(t));
        case SQL_DESC_PARAMETER_TYPE: {
            const ParamRec *p = ParamRecOf(stmt, n);
            // The statement's parameter record wins over the IPD record for the input/output type.
            return Small(o, p != nullptr ? p->paramType : rec != nullptr ? rec->parameterType : 0);
        }
        // Parameters always report SQL_NULLABLE.
        case SQL_DESC_NULLABLE: return Small(o, SQL_NULLABLE);
        case SQL_DESC_NAME:
            // A name is read only from a record; a parameter never set fails with kErrGeneral.
            if (rec == nullptr) return Fail(desc, kErrGeneral);
            return Text(o, rec->name);
        case SQL_DESC_UNNAMED: return Small(o, rec != nullptr ? rec->unnamed : SQL_UNNAMED);
        case SQL_DESC_FIXED_PREC_SCALE: {
            // Without a server description, the record's stored value is used. With neither a
            // description nor a record, the field fails.
            if (param == nullptr) return rec != nullptr ? Small(o, rec->fixedPrecScale) : Fail(desc, kErrDescriptorType);
            const bool exact = t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_INTEGER ||
                               t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT;
            return Small(o, exact && digits != 0 ? 1 : 0);
        }
        case SQL_DESC_CASE_SENSITIVE: return Int(o, SQL_TRUE);
        case SQL_DESC_TYPE_NAME: return TypeInfoText(o, stmt, 1, t);
        case SQL_DESC_LOCAL_TYPE_NAME: return Text(o, "");
        case SQL_DESC_UNSIGNED:
            // Server-described parameters always report signed; set records report their stored
            // flag.
            return Small(o, param != nullptr ? SQL_FALSE : rec != nullptr ? rec->isUnsigned : SQL_FALSE);
        case SQL_DESC_DATA_PTR: case SQL_DESC_OCTET_LENGTH_PTR: case SQL_DESC_INDICATOR_PTR:
        case SQL_DESC_DISPLAY_SIZE: case SQL_DESC_UPDATABLE: case SQL_DESC_AUTO_UNIQUE_VALUE:
        case SQL_DESC_SEARCHABLE: case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX:
        case SQL_DESC_LABEL: case SQL_DESC_BASE_COLUMN_NAME: case SQL_DESC_TABLE_NAME:
        case SQL_DESC_BASE_TABLE_NAME: case SQL_DESC_SCHEMA_NAME: case SQL_DESC_CATALOG_NAME:
        case SQL_DESC_ROWVER: case kDescKeyColumn:
            // These fields belong to result columns or application buffers and are refused on the
            // IPD.
            return Fail(desc, kErrDescriptorType);
        default:
            return Fail(desc, kErrDescriptorType);
    }
}

// The identifiers an application descriptor answers as record fields.
bool AppField(int16_t field) {
    // Fields an application descriptor answers. A field that KnownField accepts but that is not
    // listed here still fails for the ARD, the APD and user descriptors.
    switch (field) {
        case SQL_DESC_CONCISE_TYPE: case SQL_DESC_TYPE: case SQL_DESC_LENGTH:
        case SQL_DESC_OCTET_LENGTH: case SQL_DESC_PRECISION: case SQL_DESC_SCALE:
        case SQL_DESC_DATETIME_INTERVAL_CODE: case SQL_DESC_DATETIME_INTERVAL_PRECISION:
        case SQL_DESC_NUM_PREC_RADIX: case SQL_DESC_DATA_PTR: case SQL_DESC_OCTET_LENGTH_PTR:
        case SQL_DESC_INDICATOR_PTR:
            return true;
        default:
            return false;
    }
}

// The identifiers an implementation descriptor answers (others: HY091, an invalid
// field identifier).
bool KnownField(int16_t field) {
    // The union of the implementation-descriptor fields, the key-column attribute and every
    // AppField identifier.
    switch (field) {
        case SQL_DESC_PARAMETER_TYPE: case SQL_DESC_NULLABLE: case SQL_DESC_NAME:
        case SQL_DESC_UNNAMED: case SQL_DESC_DISPLAY_SIZE: case SQL_DESC_FIXED_PREC_SCALE:
        case SQL_DESC_UPDATABLE: case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_CASE_SENSITIVE:
        case SQL_DESC_SEARCHABLE: case SQL_DESC_TYPE_NAME: case SQL_DESC_LITERAL_PREFIX:
        case SQL_DESC_LITERAL_SUFFIX: case SQL_DESC_LOCAL_TYPE_NAME: case SQL_DESC_LABEL:
        case SQL_DESC_BASE_COLUMN_NAME: case SQL_DESC_TABLE_NAME: case SQL_DESC_BASE_TABLE_NAME:
        case SQL_DESC_SCHEMA_NAME: case SQL_DESC_CATALOG_NAME: case SQL_DESC_ROWVER:
        case kDescKeyColumn: case SQL_DESC_UNSIGNED:
            return true;
        default:
            return AppField(field);
    }
}

}  // namespace

SQLRETURN DescGetField(DescObj *desc, int16_t recNumber, int16_t field, SQLPOINTER value,
                       SQLINTEGER bufferLength, int64_t *length, char width) {
    // The category is computed first and traced when tracing is on.
    const DescCategory cat = DescCategoryOf(desc);
    if (TraceOn()) TraceLog("Descriptor Type: %s", DescCategoryName(cat));
    // Only an automatically allocated descriptor is given its statement. An application-allocated
    // descriptor is answered with no statement, even when it is in use.
    StmtObj *stmt = desc->allocType == kDescAllocAuto ? desc->ownerStmt : nullptr;
    const Out o{desc, value, bufferLength, length, width};
    bool handled = false;
    // Header fields are answered for any record number, before the record is checked.
    SQLRETURN rc = Header(desc, cat, stmt, field, o, &handled);
    if (handled) return rc;
    // An unknown identifier fails before the record check, so it reports an error even for a
    // record above the count.
    if (!KnownField(field)) return Fail(desc, kErrDescriptorType);
    rc = CheckRecord(desc, cat, stmt, recNumber);
    if (rc != SQL_SUCCESS) return rc;
    switch (cat) {
        case DescCategory::kIrd: return IrdRecord(desc, stmt, recNumber, field, o);
        case DescCategory::kIpd: return IpdRecord(desc, stmt, recNumber, field, o);
        default:
            // Application descriptors accept only the AppField identifiers; the remaining known
            // fields fail here.
            if (!AppField(field)) return Fail(desc, kErrDescriptorType);
            return AppRecord(desc, cat, stmt, recNumber, field, o);
    }
}

SQLRETURN GetDescField(DescObj *desc, SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier,
                       SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER *stringLength,
                       char width) {
    // A local 64-bit length always receives the value, so `stringLength` may be null.
    int64_t length = 0;
    const SQLRETURN rc =
        DescGetField(desc, recNumber, fieldIdentifier, value, bufferLength, &length, width);
    // The length is narrowed to SQLINTEGER and written only on SQL_SUCCESS or
    // SQL_SUCCESS_WITH_INFO. On an error or SQL_NO_DATA, the caller's variable is left untouched.
    if (stringLength != nullptr && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO))
        *stringLength = static_cast<SQLINTEGER>(length);
    return rc;
}
