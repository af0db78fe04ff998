// SQLGetDescRec, SQLSetDescRec and SQLCopyDesc: fixed sequences of single-field reads
// and writes, each with the checks and side effects of the descriptor-field code
// (statement attributes kept in step, bindings re-applied).
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "odbc/descriptors/desc_field.h"
#include "odbc/descriptors/desc_field_width.h"
#include "odbc/descriptors/desc_write.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/conn_turn.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/handle_registry.h"
#include "odbc/handles/stmt_obj.h"
#include "platform/trace.h"
#include "scrs/scs.h"
#include "util/error_code.h"

namespace {

bool IsImplicit(const DescObj *d) { return d->allocType == kDescAllocAuto; }
bool IsImplicitIrd(const DescObj *d) { return IsImplicit(d) && d->descType == kDescTypeIrd; }
// A descriptor the application binds through: one it allocated, or an implicit ARD or
// APD.
bool IsApplication(const DescObj *d) {
    return !IsImplicit(d) || d->descType == kDescTypeArd || d->descType == kDescTypeApd;
}
// An implicit ARD or IRD: its records are result columns.
bool IsRow(const DescObj *d) {
    return IsImplicit(d) && (d->descType == kDescTypeArd || d->descType == kDescTypeIrd);
}
bool UsesBookmarks(const DescObj *d) {
    return d->ownerStmt != nullptr && d->ownerStmt->cursor.useBookmarks != 0;
}

const char *KindName(const DescObj *d) {
    if (!IsImplicit(d)) return "USER";
    switch (d->descType) {
        case kDescTypeIrd: return "IRD";
        case kDescTypeArd: return "ARD";
        case kDescTypeIpd: return "IPD";
        case kDescTypeApd: return "APD";
        default: return "UNKNOWN_DESC";
    }
}

SQLPOINTER AsValue(int64_t v) { return reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(v)); }

// Reads a 16-bit field.  *out receives the value on success.
SQLRETURN Read16(DescObj *desc, int16_t rec, int16_t field, int16_t *out, char width) {
    SQLSMALLINT v = 0;
    const SQLRETURN rc = DescGetField(desc, rec, field, &v, sizeof v, nullptr, width);
    if (SQL_SUCCEEDED(rc)) *out = v;
    return rc;
}

// One field of a copy: read into a zeroed 8-byte value (or a text buffer), widened by
// the field's width, and written unless `write` is false.  A read error goes to the
// target.
SQLRETURN CopyField(DescObj *src, DescObj *dst, int16_t rec, int16_t field, bool read,
                    bool write) {
    if (!read) return SQL_SUCCESS;
    const FieldWidth width = DescFieldWidth(field);
    char text[256] = {};
    unsigned char raw[8] = {};
    int64_t length = 0;
    const bool isText = width == FieldWidth::kText;
    const SQLRETURN rrc = isText ? DescGetField(src, rec, field, text, sizeof text, &length, 'A')
                                 : DescGetField(src, rec, field, raw, sizeof raw, &length, 'A');
    if (rrc == SQL_ERROR) {
        CallSetError(dst, src->errorCode);
        return rrc;
    }
    if (!write || rrc == SQL_NO_DATA) return SQL_SUCCESS;
    SQLPOINTER value;
    int32_t valueLength = 0;
    switch (width) {
        case FieldWidth::kInt16: {
            int16_t v;
            std::memcpy(&v, raw, sizeof v);
            value = AsValue(v);
            break;
        }
        case FieldWidth::kInt32: {
            int32_t v;
            std::memcpy(&v, raw, sizeof v);
            value = AsValue(v);
            break;
        }
        case FieldWidth::kText:
            value = text;
            valueLength = SQL_NTS;
            break;
        default: {
            int64_t v;
            std::memcpy(&v, raw, sizeof v);
            value = AsValue(v);
            break;
        }
    }
    return DescSetField(dst, rec, field, value, valueLength, 'A');
}

// Claims the target's connection for the copy when it is not the source's (whose call
// this is): the copy takes that connection's turn as a call would, so every other call
// on it waits meanwhile.  A copy that would have to wait for it is refused instead:
// two copies between the same two connections in opposite directions would each
// hold one connection and wait for the other.
class TargetClaim {
public:
    // Looks the target up; ok() false for an unknown handle, busy() when its
    // connection has a call running or waiting.
    TargetClaim(SQLHDESC handle, ConnObj *callConn) {
        std::scoped_lock hold(HandlesLock);
        target_ = DescFromHandle(handle);
        if (target_ == nullptr) return;
        ConnObj *conn = DescConnection(target_);
        if (conn == nullptr || conn == callConn) return;
        if (conn->BusyMarker.load(std::memory_order_acquire) == nullptr && ConnTryCall(conn)) {
            conn->BusyMarker.store(target_, std::memory_order_release);
            claimed_ = conn;
        } else {
            busy_ = true;
        }
    }
    ~TargetClaim() {
        if (claimed_ != nullptr) {
            claimed_->BusyMarker.store(nullptr, std::memory_order_release);
            ConnEndCall(claimed_, false);
        }
    }
    TargetClaim(const TargetClaim &) = delete;
    TargetClaim &operator=(const TargetClaim &) = delete;

    DescObj *target() const { return target_; }
    bool busy() const { return busy_; }

private:
    DescObj *target_ = nullptr;
    ConnObj *claimed_ = nullptr;
    bool busy_ = false;
};

SQLRETURN CopyInto(DescObj *src, DescObj *dst) {
    if (TraceOn()) TraceLog("Source Descriptor Type: %s", KindName(src));
    if (IsImplicitIrd(dst)) return Fail(dst, kErrModifyIrd);
    if (IsImplicitIrd(src) && (src->ownerStmt->flags & kStmtPrepared) == 0) {
        return Fail(dst, kErrStmtNotPrepared);
    }
    const bool srcApp = IsApplication(src);
    const bool dstApp = IsApplication(dst);
    const bool appToApp = srcApp && dstApp;
    const bool implToImpl = !srcApp && !dstApp;

    // Header.
    struct HeaderStep {
        int16_t field;
        bool read, write;
    };
    const HeaderStep header[] = {
        {SQL_DESC_ARRAY_SIZE, srcApp, dstApp},
        {SQL_DESC_ARRAY_STATUS_PTR, true, true},
        {SQL_DESC_BIND_OFFSET_PTR, srcApp, dstApp},
        {SQL_DESC_BIND_TYPE, srcApp, dstApp},
        {SQL_DESC_COUNT, true, true},
        {SQL_DESC_ROWS_PROCESSED_PTR, !srcApp, !dstApp},
    };
    for (const HeaderStep &step : header) {
        const SQLRETURN rc = CopyField(src, dst, 0, step.field, step.read, step.write);
        if (rc == SQL_ERROR) return rc;
    }

    // Records: a field is read when the source holds it and written when the target
    // may receive it (a field read and not written is dropped).
    const bool srcIpd = !srcApp && !IsRow(src);
    const bool ipdToIpd = srcIpd && !dstApp && !IsRow(dst);
    struct RecordStep {
        int16_t field;
        bool read, write;
    };
    const RecordStep record[] = {
        {SQL_DESC_TYPE, true, true},
        {SQL_DESC_CONCISE_TYPE, true, true},
        {SQL_DESC_DATETIME_INTERVAL_CODE, true, true},
        {SQL_DESC_DATETIME_INTERVAL_PRECISION, true, true},
        {SQL_DESC_INDICATOR_PTR, srcApp, appToApp},
        {SQL_DESC_LENGTH, true, true},
        {SQL_DESC_NAME, !srcApp, implToImpl},
        {SQL_DESC_NUM_PREC_RADIX, true, true},
        {SQL_DESC_OCTET_LENGTH, true, true},
        {SQL_DESC_OCTET_LENGTH_PTR, srcApp, appToApp},
        {SQL_DESC_PARAMETER_TYPE, srcIpd, ipdToIpd},
        {SQL_DESC_PRECISION, true, true},
        {SQL_DESC_SCALE, true, true},
        {SQL_DESC_UNNAMED, srcIpd, ipdToIpd},
        {SQL_DESC_DATA_PTR, srcApp, appToApp},
    };
    const bool withBookmark =
        IsRow(src) && IsRow(dst) && UsesBookmarks(src) && UsesBookmarks(dst);
    const int last = dst->count;
    for (int n = withBookmark ? 0 : 1; n <= last; ++n) {
        for (const RecordStep &step : record) {
            const SQLRETURN rc =
                CopyField(src, dst, static_cast<int16_t>(n), step.field, step.read, step.write);
            if (rc == SQL_ERROR) return rc;
        }
    }
    return SQL_SUCCESS;
}

}  // namespace

SQLRETURN CopyDesc(DescObj *desc, SQLHDESC TargetDescHandle) {
    TargetClaim claim(TargetDescHandle, DescConnection(desc));
    DescObj *target = claim.target();
    if (target == nullptr) return SQL_INVALID_HANDLE;
    if (claim.busy()) return Fail(desc, kErrSequence);
    if (target != desc) {
        HandleClearErrors(target);
    }
    return CopyInto(desc, target);
}

SQLRETURN GetDescRec(DescObj *desc, SQLSMALLINT RecNumber, SQLPOINTER Name,
                     SQLSMALLINT BufferLength, SQLSMALLINT *StringLengthPtr, SQLSMALLINT *TypePtr,
                     SQLSMALLINT *SubTypePtr, SQLLEN *LengthPtr, SQLSMALLINT *PrecisionPtr,
                     SQLSMALLINT *ScalePtr, SQLSMALLINT *NullablePtr, char width) {
    SQLRETURN rc;
    if (TypePtr != nullptr || SubTypePtr != nullptr) {
        int16_t type = 0;
        rc = Read16(desc, RecNumber, SQL_DESC_TYPE, &type, width);
        if (!SQL_SUCCEEDED(rc)) return rc;
        if (TypePtr != nullptr) *TypePtr = type;
        int16_t subType = 0;
        if (type == SQL_DATETIME || type == SQL_INTERVAL) {
            rc = Read16(desc, RecNumber, SQL_DESC_DATETIME_INTERVAL_CODE, &subType, width);
            if (!SQL_SUCCEEDED(rc)) return rc;
        }
        if (SubTypePtr != nullptr) *SubTypePtr = subType;
    }
    // The length is an SQLLEN: read and stored at its full width.
    int64_t length = 0;
    rc = DescGetField(desc, RecNumber, SQL_DESC_OCTET_LENGTH, &length, sizeof length, nullptr,
                       width);
    if (!SQL_SUCCEEDED(rc)) return rc;
    if (LengthPtr != nullptr) *LengthPtr = static_cast<SQLLEN>(length);
    int16_t small = 0;
    rc = Read16(desc, RecNumber, SQL_DESC_PRECISION, &small, width);
    if (!SQL_SUCCEEDED(rc)) return rc;
    if (PrecisionPtr != nullptr) *PrecisionPtr = small;
    rc = Read16(desc, RecNumber, SQL_DESC_SCALE, &small, width);
    if (!SQL_SUCCEEDED(rc)) return rc;
    if (ScalePtr != nullptr) *ScalePtr = small;

    // An application descriptor (one the application allocated included) has no
    // nullability or name to report.
    if (IsApplication(desc)) return SQL_SUCCESS;

    rc = Read16(desc, RecNumber, SQL_DESC_NULLABLE, &small, width);
    if (!SQL_SUCCEEDED(rc)) return rc;
    if (NullablePtr != nullptr) *NullablePtr = small;
    // The name's buffer and length count characters: UTF-16 units for the wide call.
    const int64_t unit = width == 'W' ? 2 : 1;
    if (BufferLength < 0) return Fail(desc, kErrBufferLength);
    int64_t nameLength = 0;
    rc = DescGetField(desc, RecNumber, SQL_DESC_NAME, Name,
                       static_cast<SQLINTEGER>(BufferLength * unit), &nameLength, width);
    if (StringLengthPtr != nullptr && SQL_SUCCEEDED(rc))
        *StringLengthPtr = static_cast<SQLSMALLINT>(nameLength / unit);
    return rc;
}

SQLRETURN SetDescRec(DescObj *desc, SQLSMALLINT RecNumber, SQLSMALLINT Type, SQLSMALLINT SubType,
                     SQLLEN Length, SQLSMALLINT Precision, SQLSMALLINT Scale, SQLPOINTER DataPtr,
                     SQLLEN *StringLengthPtr, SQLLEN *IndicatorPtr) {
    if (IsImplicitIrd(desc)) return Fail(desc, kErrModifyIrd);
    struct Step {
        int16_t field;
        SQLPOINTER value;
        bool apply;
    };
    const bool datetime = Type == SQL_DATETIME || Type == SQL_INTERVAL;
    const bool app = IsApplication(desc);
    const Step steps[] = {
        {SQL_DESC_TYPE, AsValue(Type), true},
        {SQL_DESC_DATETIME_INTERVAL_CODE, AsValue(SubType), datetime},
        {SQL_DESC_OCTET_LENGTH, AsValue(Length), true},
        {SQL_DESC_PRECISION, AsValue(Precision), true},
        {SQL_DESC_SCALE, AsValue(Scale), true},
        {SQL_DESC_DATA_PTR, DataPtr, true},
        {SQL_DESC_OCTET_LENGTH_PTR, StringLengthPtr, app},
        {SQL_DESC_INDICATOR_PTR, IndicatorPtr, app},
    };
    for (const Step &step : steps) {
        if (!step.apply) continue;
        const SQLRETURN rc = DescSetField(desc, RecNumber, step.field, step.value, 0, 'A');
        if (!SQL_SUCCEEDED(rc)) return rc;
    }
    return SQL_SUCCESS;
}
