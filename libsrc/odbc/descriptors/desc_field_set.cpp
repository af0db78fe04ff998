// SQLSetDescField: a descriptor field write, carried into the records of the
// statements that use the descriptor (its own statement for an implicit descriptor,
// every statement of its connection that has it as ARD or APD for an application
// descriptor), so that bindings and descriptor always agree.  Clearing works: a null
// pointer or a count of 0 releases what the statement held, so the driver never
// writes into a buffer the application has let go.
#include <sqlext.h>

#include <string>

#include "odbc/descriptors/desc_field.h"
#include "odbc/descriptors/desc_write.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/stmt_attr.h"
#include "odbc/statement/stmt_services.h"
#include "platform/trace.h"
#include "util/error_code.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

namespace {

// One write as one statement sees it.
struct View {
    StmtObj *stmt;     // null for an application descriptor no statement uses
    DescCategory cat;
    bool app;          // an application descriptor (user, ARD, APD)
    bool row;          // a row descriptor (ARD, IRD, or a user one in use as ARD)
    bool applied;      // the statement's records follow the write
    bool AsArd() const { return applied && app && row; }
    bool AsApd() const { return applied && app && !row; }
    bool AsIpd() const { return cat == DescCategory::kIpd; }
    bool AsIrd() const { return cat == DescCategory::kIrd; }
};

bool ReadOnly(int16_t field) {
    switch (field) {
        case SQL_DESC_DISPLAY_SIZE: case SQL_DESC_UNSIGNED: case SQL_DESC_FIXED_PREC_SCALE:
        case SQL_DESC_UPDATABLE: case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_CASE_SENSITIVE:
        case SQL_DESC_SEARCHABLE: case SQL_DESC_TYPE_NAME: case SQL_DESC_TABLE_NAME:
        case SQL_DESC_SCHEMA_NAME: case SQL_DESC_CATALOG_NAME: case SQL_DESC_LABEL:
        case SQL_DESC_BASE_COLUMN_NAME: case SQL_DESC_BASE_TABLE_NAME:
        case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX: case SQL_DESC_LOCAL_TYPE_NAME:
        case SQL_DESC_NULLABLE: case SQL_DESC_ALLOC_TYPE:
            return true;
        default:
            return false;
    }
}

// The fields whose write unbinds the record's data pointer.
bool Unbinds(int16_t field) {
    switch (field) {
        case SQL_DESC_CONCISE_TYPE: case SQL_DESC_TYPE: case SQL_DESC_LENGTH:
        case SQL_DESC_PRECISION: case SQL_DESC_SCALE: case SQL_DESC_OCTET_LENGTH:
        case SQL_DESC_PARAMETER_TYPE: case SQL_DESC_DATETIME_INTERVAL_CODE:
        case SQL_DESC_DATETIME_INTERVAL_PRECISION: case SQL_DESC_NUM_PREC_RADIX:
        case SQL_DESC_NAME: case SQL_DESC_UNNAMED:
            return true;
        default:
            return false;
    }
}

// The identifiers a write knows (others: HY091, an invalid field identifier, before
// any record is touched).
bool Writable(int16_t field) {
    switch (field) {
        case SQL_DESC_ARRAY_SIZE: case SQL_DESC_ARRAY_STATUS_PTR: case SQL_DESC_BIND_OFFSET_PTR:
        case SQL_DESC_BIND_TYPE: case SQL_DESC_ROWS_PROCESSED_PTR: case SQL_DESC_COUNT:
        case SQL_DESC_OCTET_LENGTH_PTR: case SQL_DESC_INDICATOR_PTR: case SQL_DESC_DATA_PTR:
            return true;
        default:
            return Unbinds(field);
    }
}

ParamRec *BoundParam(StmtObj *stmt, int n) {
    if (stmt == nullptr || n < 1) return nullptr;
    ParamRec *p = StmtGetParamRec(static_cast<uint16_t>(n), stmt);
    return p != nullptr && p->number == n ? p : nullptr;
}

// Drops column n's binding node (nothing is left behind for the fetch to meet).
void DropColumn(StmtObj *stmt, int n) {
    Binding key{};
    key.column = static_cast<uint16_t>(n);
    StmtDropBinding(stmt, &key);
}

void DropParam(StmtObj *stmt, int n) {
    if (n >= 1 && n <= UINT16_MAX) StmtUnbindParam(stmt, static_cast<uint16_t>(n));
}

// Stores the IPD's view of parameter n into its parameter record (with the type
// record kept in step), when the parameter is bound.
SQLRETURN MirrorParam(StmtObj *stmt, int n, void (*edit)(ParamRec *, const DescRec *),
                      const DescRec *rec) {
    ParamRec *p = BoundParam(stmt, n);
    if (p == nullptr) return SQL_SUCCESS;
    ParamRec copy = *p;
    edit(&copy, rec);
    return StmtSetParamRec(stmt, &copy);
}

// An IPD record's new type, mirrored into its parameter: the type, and for a type whose
// precision is its decimal digits the precision the type set.
void TakeType(ParamRec *p, const DescRec *r) {
    p->sqlType = r->conciseType;
    if (DescPrecisionIsDigits(p->sqlType)) p->decimalDigits = r->precision;
}

bool SizedByLength(int16_t t) {
    switch (t) {
        case SQL_CHAR: case SQL_DATE: case SQL_TIME: case SQL_VARCHAR: case SQL_WCHAR:
        case SQL_WVARCHAR: case SQL_WLONGVARCHAR: case SQL_LONGVARBINARY: case SQL_VARBINARY:
        case SQL_BINARY: case SQL_LONGVARCHAR:
            return true;
        default:
            return false;
    }
}

void ApplyTypeFields(DescRec *rec, const DescTypeFields &f) {
    if (f.conciseType != -1) rec->conciseType = f.conciseType;
    rec->type = f.type;
    if (f.intervalCode != -1) rec->datetimeIntervalCode = f.intervalCode;
    if (f.intervalPrecision != -1) rec->datetimeIntervalPrecision = f.intervalPrecision;
    if (f.precision != -1) rec->precision = f.precision;
    if (f.scale != -1) rec->scale = f.scale;
    if (f.length != -1) rec->length = f.length;
}

// Grows the descriptor to n records (applied as APD, the IPD too).
SQLRETURN Grow(const View &v, DescObj *desc, int n) {
    int rc = desc->count < n ? DescGrowRecs(desc, n) : 0;
    if (rc == 0 && v.AsApd() && v.stmt->ipd->count < n) rc = DescGrowRecs(v.stmt->ipd, n);
    return rc != 0 ? Fail(desc, rc) : SQL_SUCCESS;
}

SQLRETURN SetCount(const View &v, DescObj *desc, SQLPOINTER value) {
    if (v.AsIrd()) return Fail(desc, kErrDescriptorType);
    const auto n = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(value));
    if (n < 0 || n > INT16_MAX) return Fail(desc, kErrDescriptorIndex);
    // Grown as an APD, the IPD follows, also when the descriptor already has the
    // records (its other role grew it first).
    if (n >= desc->count) return Grow(v, desc, static_cast<int>(n));
    // Records cut away take their bindings with them.
    if (v.AsArd()) {
        for (Binding *b = v.stmt->bindings; b != nullptr;) {
            Binding *next = b->next;
            if (b->column > n) DropColumn(v.stmt, b->column);
            b = next;
        }
    } else if (v.AsApd()) {
        for (int k = static_cast<int>(n) + 1; k <= desc->count; ++k) DropParam(v.stmt, k);
    }
    DescTruncateRecs(desc, static_cast<int>(n));
    return SQL_SUCCESS;
}

SQLRETURN Header(const View &v, DescObj *desc, int16_t field, SQLPOINTER value, bool *handled) {
    *handled = true;
    StmtObj *stmt = v.stmt;
    switch (field) {
        case SQL_DESC_ARRAY_SIZE: {
            if (!v.app) return Fail(desc, kErrDescriptorType);
            const auto size = reinterpret_cast<SQLULEN>(value);
            if (size != 0) desc->arraySize = static_cast<int64_t>(size);
            if (v.AsArd()) return StmtSetOption(stmt, SQL_ROWSET_SIZE, static_cast<SQLULEN>(desc->arraySize));
            if (v.AsApd()) {
                const int rc = StmtSetParamsetSize(stmt, static_cast<uint64_t>(desc->arraySize),
                                                   stmt->ipd->rowsProcessed);
                if (rc != 0) return Fail(stmt, rc);
            }
            return SQL_SUCCESS;
        }
        case SQL_DESC_ARRAY_STATUS_PTR:
            desc->arrayStatus = static_cast<SQLUSMALLINT *>(value);
            return SQL_SUCCESS;
        case SQL_DESC_BIND_OFFSET_PTR:
            if (!v.app) return Fail(desc, kErrDescriptorType);
            desc->bindOffset = static_cast<SQLLEN *>(value);
            return SQL_SUCCESS;
        case SQL_DESC_BIND_TYPE:
            // Stored also when 0: that is column-wise binding.
            if (!v.app) return Fail(desc, kErrDescriptorType);
            desc->bindType = static_cast<int32_t>(reinterpret_cast<intptr_t>(value));
            if (v.AsArd()) stmt->columnBindType = desc->bindType;
            return SQL_SUCCESS;
        case SQL_DESC_ROWS_PROCESSED_PTR: {
            if (v.app) return Fail(desc, kErrDescriptorType);
            // Null clears: nothing is written into a released counter.
            desc->rowsProcessed = static_cast<SQLULEN *>(value);
            if (v.AsIrd() && stmt != nullptr) stmt->rowsFetched = desc->rowsProcessed;
            if (v.AsIpd() && stmt != nullptr) {
                const int rc = StmtSetParamsetSize(stmt, static_cast<uint64_t>(stmt->apd->arraySize),
                                                   desc->rowsProcessed);
                if (rc != 0) return Fail(stmt, rc);
            }
            return SQL_SUCCESS;
        }
        case SQL_DESC_COUNT:
            return SetCount(v, desc, value);
        default:
            *handled = false;
            return SQL_SUCCESS;
    }
}

// SQL_DESC_NAME's value as UTF-8.  Throws std::bad_alloc.
std::string NameText(SQLPOINTER value, SQLINTEGER length, char width) {
    if (width == 'W') {
        const SQLLEN units = length == SQL_NTS ? SQL_NTS : length / 2;
        char *utf8 = utf16_to_utf8_dupn(static_cast<const SQLWCHAR *>(value), units);
        std::string text = utf8 != nullptr ? utf8 : "";
        s_free(utf8);
        return text;
    }
    const char *text = static_cast<const char *>(value);
    return length == SQL_NTS ? std::string(text) : std::string(text, static_cast<size_t>(length));
}

// Binds the record through the statement after SQL_DESC_DATA_PTR was written.
SQLRETURN BindData(const View &v, DescObj *desc, int n, DescRec *rec) {
    StmtObj *stmt = v.stmt;
    if (v.AsArd()) {
        const int rc = StmtBindCol(stmt, static_cast<uint16_t>(n), rec->conciseType, rec->dataPtr,
                                   rec->octetLength, rec->indicatorPtr);
        if (rc != 0) return SQL_ERROR;
        if (Binding *b = StmtFindBinding(static_cast<uint16_t>(n), stmt))
            b->lengthPtr = rec->octetLengthPtr;
        return SQL_SUCCESS;
    }
    if (v.AsApd()) {
        if (rec->dataPtr == nullptr) {
            DropParam(stmt, n);
            return SQL_SUCCESS;
        }
        static const DescRec kNoIpd{};
        const DescRec *ipd = DescGetRec(stmt->ipd, n);
        if (ipd == nullptr) ipd = &kNoIpd;
        const uint64_t size = SizedByLength(ipd->conciseType) ? static_cast<uint64_t>(ipd->length)
                                                              : static_cast<uint64_t>(ipd->precision);
        int16_t digits = 0;
        if (ipd->conciseType == SQL_NUMERIC || ipd->conciseType == SQL_DECIMAL) digits = ipd->scale;
        if (DescPrecisionIsDigits(ipd->conciseType)) digits = ipd->precision;
        return StmtBindParameter(stmt, static_cast<uint16_t>(n), ipd->parameterType,
                                 rec->conciseType, ipd->conciseType, size, digits, rec->dataPtr,
                                 rec->octetLength, rec->octetLengthPtr, rec->indicatorPtr);
    }
    (void)desc;
    return SQL_SUCCESS;
}

SQLRETURN Record(const View &v, DescObj *desc, int n, int16_t field, SQLPOINTER value,
                 SQLINTEGER length, char width) {
    if (v.AsIrd()) return Fail(desc, kErrModifyIrd);
    if (n < 0 || (n == 0 && !v.row)) return Fail(desc, kErrDescriptorIndex);
    if ((n > desc->count || v.AsApd()) && Grow(v, desc, n) != SQL_SUCCESS) return SQL_ERROR;
    DescRec *rec = DescGetRec(desc, n);
    if (rec == nullptr) return Fail(desc, kErrGeneral);
    StmtObj *stmt = v.stmt;
    if (Unbinds(field)) {
        if (v.AsArd()) {
            DropColumn(stmt, n);
            rec->dataPtr = nullptr;
        } else if (v.AsApd()) {
            if (ParamRec *p = BoundParam(stmt, n)) p->data = nullptr;
            rec->dataPtr = nullptr;
        }
    }
    const auto num = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(value));
    const auto n16 = static_cast<int16_t>(num);
    switch (field) {
        case SQL_DESC_CONCISE_TYPE: {
            if (n16 == 0) return SQL_SUCCESS;
            DescTypeFields f{};
            if (!DescConciseTypeFields(n16, &f)) return Fail(desc, kErrOptionType);
            ApplyTypeFields(rec, f);
            if (v.AsIpd()) {
                rec->parameterType = SQL_PARAM_INPUT;
                return MirrorParam(stmt, n, TakeType, rec);
            }
            return SQL_SUCCESS;
        }
        case SQL_DESC_TYPE: {
            if (n16 == 0) return SQL_SUCCESS;
            DescTypeFields f{};
            if (!DescVerboseTypeFields(n16, rec->datetimeIntervalCode, &f))
                return Fail(desc, kErrOptionType);
            ApplyTypeFields(rec, f);
            if (v.AsIpd()) return MirrorParam(stmt, n, TakeType, rec);
            return SQL_SUCCESS;
        }
        case SQL_DESC_LENGTH:
            if (num != 0) rec->length = static_cast<int64_t>(static_cast<SQLULEN>(num));
            if (v.AsIpd())
                return MirrorParam(stmt, n, [](ParamRec *p, const DescRec *r) {
                    if (SizedByLength(p->sqlType)) p->columnSize = static_cast<uint64_t>(r->length);
                }, rec);
            return SQL_SUCCESS;
        case SQL_DESC_PRECISION:
            if (n16 != 0) rec->precision = n16;
            if (v.AsIpd())
                return MirrorParam(stmt, n, [](ParamRec *p, const DescRec *r) {
                    if (p->sqlType == SQL_NUMERIC || p->sqlType == SQL_DECIMAL)
                        p->columnSize = static_cast<uint64_t>(r->precision);
                    if (DescPrecisionIsDigits(p->sqlType)) p->decimalDigits = r->precision;
                }, rec);
            return SQL_SUCCESS;
        case SQL_DESC_SCALE:
            // 0 is a scale like any other (a whole number's).
            rec->scale = n16;
            if (v.AsIpd())
                return MirrorParam(stmt, n, [](ParamRec *p, const DescRec *r) {
                    p->decimalDigits = r->scale;
                }, rec);
            return SQL_SUCCESS;
        case SQL_DESC_OCTET_LENGTH:
            if (num != 0) rec->octetLength = static_cast<int64_t>(num);
            return SQL_SUCCESS;
        case SQL_DESC_DATETIME_INTERVAL_CODE:
            if (n16 == 0) return SQL_SUCCESS;
            rec->datetimeIntervalCode = n16;
            if (rec->type == SQL_DATETIME) rec->conciseType = static_cast<int16_t>(n16 + 90);
            if (rec->type == SQL_INTERVAL) rec->conciseType = static_cast<int16_t>(n16 + 100);
            return SQL_SUCCESS;
        case SQL_DESC_DATETIME_INTERVAL_PRECISION:
            if (num != 0) rec->datetimeIntervalPrecision = static_cast<int32_t>(num);
            return SQL_SUCCESS;
        case SQL_DESC_NUM_PREC_RADIX:
            if (num != 0) rec->numPrecRadix = static_cast<int32_t>(num);
            return SQL_SUCCESS;
        case SQL_DESC_PARAMETER_TYPE:
            if (!v.AsIpd()) return Fail(desc, kErrDescriptorType);
            if (n16 == 0) return SQL_SUCCESS;
            rec->parameterType = n16;
            return MirrorParam(stmt, n, [](ParamRec *p, const DescRec *r) {
                p->paramType = r->parameterType;
            }, rec);
        case SQL_DESC_OCTET_LENGTH_PTR:
            if (!v.app) return Fail(desc, kErrDescriptorType);
            rec->octetLengthPtr = static_cast<SQLLEN *>(value);
            if (v.AsArd()) {
                if (Binding *b = StmtFindBinding(static_cast<uint16_t>(n), stmt)) b->lengthPtr = rec->octetLengthPtr;
            } else if (v.AsApd()) {
                if (ParamRec *p = BoundParam(stmt, n)) p->lengthPtr = rec->octetLengthPtr;
            }
            return SQL_SUCCESS;
        case SQL_DESC_INDICATOR_PTR:
            // Null clears, as for the other pointers.
            if (!v.app) return Fail(desc, kErrDescriptorType);
            rec->indicatorPtr = static_cast<SQLLEN *>(value);
            if (v.AsArd()) {
                if (Binding *b = StmtFindBinding(static_cast<uint16_t>(n), stmt)) b->indicatorPtr = rec->indicatorPtr;
            } else if (v.AsApd()) {
                if (ParamRec *p = BoundParam(stmt, n)) p->indicatorPtr = rec->indicatorPtr;
            }
            return SQL_SUCCESS;
        case SQL_DESC_DATA_PTR:
            if (!v.app) return SQL_SUCCESS;
            // Null unbinds the record (the Part's writer ignored it).
            rec->dataPtr = value;
            return BindData(v, desc, n, rec);
        case SQL_DESC_NAME: {
            if (!v.AsIpd()) return Fail(desc, kErrDescriptorType);
            if (value == nullptr) return SQL_SUCCESS;
            // A wide name's count is in bytes, of whole units: an odd one is refused,
            // never cut.
            if ((length < 0 && length != SQL_NTS) || (width == 'W' && length > 0 && length % 2 != 0))
                return Fail(desc, kErrBufferLength);
            const std::string name = NameText(value, length, width);
            s_free(rec->name);
            rec->name = s_strdup(name.c_str());
            if (!name.empty()) rec->unnamed = SQL_NAMED;
            return SQL_SUCCESS;
        }
        case SQL_DESC_UNNAMED:
            if (!v.AsIpd() || (num != SQL_NAMED && num != SQL_UNNAMED)) return Fail(desc, kErrDescriptorType);
            if (num == SQL_UNNAMED) rec->unnamed = SQL_UNNAMED;
            return SQL_SUCCESS;
        default:
            return Fail(desc, kErrDescriptorType);
    }
}

// A write the statement refused (a binding, a parameter record, an option) fails the
// descriptor call with the statement's code: the failure is the call's, whose handle is
// the descriptor, and not the statement's own.
SQLRETURN SetRec(const View &v, DescObj *desc, int16_t n, int16_t field, SQLPOINTER value,
                 SQLINTEGER length, char width) {
    bool handled = false;
    SQLRETURN rc = Header(v, desc, field, value, &handled);
    if (!handled) rc = Record(v, desc, n, field, value, length, width);
    if (rc == SQL_ERROR && desc->errorCode == kErrNone && v.stmt != nullptr &&
        v.stmt->errorCode != kErrNone) {
        CallSetError(desc, v.stmt->errorCode);
        CallSetError(v.stmt, kErrNone);
    }
    return rc;
}

}  // namespace

SQLRETURN DescSetField(DescObj *desc, int16_t record, int16_t field, SQLPOINTER value,
                       int32_t length, char width) {
    const DescCategory cat = DescCategoryOf(desc);
    if (TraceOn()) TraceLog("Descriptor Type: %s", DescCategoryName(cat));
    if (ReadOnly(field)) return Fail(desc, kErrDescriptorType);
    if (!Writable(field)) return Fail(desc, kErrDescriptorType);
    if (cat != DescCategory::kUser) {
        const bool row = cat == DescCategory::kArd || cat == DescCategory::kIrd;
        // An implicit ARD or APD that an allocated descriptor stands in for keeps the
        // write to itself: the statement follows the current one.
        return SetRec(View{desc->ownerStmt, cat, DescIsApplication(cat), row,
                           DescIsCurrent(desc, cat)},
                      desc, record, field, value, length, width);
    }
    // The statements that use it are statements of its own connection.
    bool used = false;
    ConnObj *conn = desc->ownerConn;
    for (StmtObj *s = conn != nullptr ? conn->firstStmt : nullptr; s != nullptr; s = s->next) {
        for (const bool row : {true, false}) {
            if ((row ? s->ard : s->apd) != desc) continue;
            used = true;
            const SQLRETURN rc =
                SetRec(View{s, cat, true, row, true}, desc, record, field, value, length, width);
            if (rc != SQL_SUCCESS) return rc;
        }
    }
    if (used) return SQL_SUCCESS;
    return SetRec(View{nullptr, cat, true, false, false}, desc, record, field, value, length, width);
}

SQLRETURN SetDescField(DescObj *desc, SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier,
                       SQLPOINTER value, SQLINTEGER bufferLength, char width) {
    return DescSetField(desc, recNumber, fieldIdentifier, value, bufferLength, width);
}
