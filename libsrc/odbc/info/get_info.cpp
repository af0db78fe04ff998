// SQLGetInfo: the answers made in the call layer, and those asked of the back-end once
// per connection and kept in the connection's cache.
#include "odbc/info/get_info.h"

#include <sqlext.h>
#include <sqlucode.h>

#include <climits>
#include <cstring>

#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/text_out.h"
#include "util/error_code.h"
#include "util/utalloc.h"

namespace {

constexpr uint16_t kDtcTransitionCost = 1750;
constexpr uint32_t kCvtNumeric = 0x73FF;         // CHAR ... BIGINT of the numeric types
constexpr uint32_t kCvtDate = 0x28301;           // CHAR, VARCHAR, LONGVARCHAR, DATE, TIMESTAMP
constexpr uint32_t kCvtTime = 0x30301;           // ... TIME, TIMESTAMP
constexpr uint32_t kCvtTimestamp = 0x38301;      // ... DATE, TIME, TIMESTAMP
constexpr uint32_t kCvtBinary = 0x40F01;         // CHAR ... LONGVARBINARY
constexpr uint32_t kCvtWide = 0xE00000;          // WCHAR, WLONGVARCHAR, WVARCHAR
constexpr size_t kTextAnswerMax = 4096;

// Copies with memcpy, so `value` need not be aligned for uint16_t. A null `value` still reports
// the size through `length`, so a caller can learn the size without a buffer. `bufferLength` plays
// no part for fixed-size answers.
SQLRETURN InfoSetShort(uint16_t v, SQLPOINTER value, SQLSMALLINT *length) {
    if (value != nullptr) std::memcpy(value, &v, sizeof v);
    if (length != nullptr) *length = sizeof v;
    return SQL_SUCCESS;
}

SQLRETURN InfoSetInt(uint32_t v, SQLPOINTER value, SQLSMALLINT *length) {
    if (value != nullptr) std::memcpy(value, &v, sizeof v);
    if (length != nullptr) *length = sizeof v;
    return SQL_SUCCESS;
}

// Widens to SQLULEN. Both a real handle and a 32-bit cached back-end answer come out
// pointer-sized.
SQLRETURN InfoSetPointer(SQLULEN v, SQLPOINTER value, SQLSMALLINT *length) {
    if (value != nullptr) std::memcpy(value, &v, sizeof v);
    if (length != nullptr) *length = sizeof v;
    return SQL_SUCCESS;
}

// Writes a text answer in the narrow or the wide form; a cut copy gives 01004.
SQLRETURN InfoSetText(ConnObj *conn, const char *text, SQLPOINTER value,
                      SQLSMALLINT bufferLength, SQLSMALLINT *length, char width) {
    // `full` receives the answer's whole length in the chosen width. TextOut's return code says
    // whether the copy failed (negative), was cut (positive) or fit (zero).
    int64_t full = 0;
    const int rc = TextOut(text, value, bufferLength, width, &full);
    if (rc < 0) return Fail(conn, kErrBufferLength);
    // The length is clamped because it goes out as SQLSMALLINT. For example, a full length of
    // 40000 reports 32767.
    if (length != nullptr) *length = static_cast<SQLSMALLINT>(full > SHRT_MAX ? SHRT_MAX : full);
    // A cut copy records the truncation error on the connection, but the call still succeeds with
    // info. `length` already holds the full length, so the caller can retry with a big enough
    // buffer.
    if (rc > 0) {
        CallSetError(conn, kErrTruncated);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// The ODBC 2 code of the date, time and timestamp types; any other type unchanged.
int16_t Odbc2Code(int16_t type) {
    // Mapping both codes to one lets ConnHasType match a table entry listed under either code. For
    // example, SQL_TYPE_DATE and SQL_DATE both become SQL_DATE.
    switch (type) {
        case SQL_TYPE_DATE: return SQL_DATE;
        case SQL_TYPE_TIME: return SQL_TIME;
        case SQL_TYPE_TIMESTAMP: return SQL_TIMESTAMP;
        default: return type;
    }
}

// The SQL_CONVERT_* answers the call layer makes; false for other types.
bool ConversionAnswer(const ConnObj *conn, uint16_t type, uint32_t *answer) {
    // Every character and numeric target gets the same fixed mask. Date, time, timestamp and
    // binary get theirs only when the connection's type table lists the source type with a
    // matching conversion flag; otherwise they get 0.
    switch (type) {
        case SQL_CONVERT_BIGINT: case SQL_CONVERT_BIT: case SQL_CONVERT_CHAR:
        case SQL_CONVERT_DECIMAL: case SQL_CONVERT_DOUBLE: case SQL_CONVERT_FLOAT:
        case SQL_CONVERT_INTEGER: case SQL_CONVERT_LONGVARCHAR: case SQL_CONVERT_NUMERIC:
        case SQL_CONVERT_REAL: case SQL_CONVERT_SMALLINT: case SQL_CONVERT_TINYINT:
        case SQL_CONVERT_VARCHAR: case SQL_CONVERT_WCHAR: case SQL_CONVERT_WLONGVARCHAR:
        case SQL_CONVERT_WVARCHAR:
            *answer = kCvtNumeric;
            return true;
        case SQL_CONVERT_DATE:
            *answer = ConnHasType(conn, SQL_DATE, 0x200) ? kCvtDate : 0;
            return true;
        case SQL_CONVERT_TIME:
            *answer = ConnHasType(conn, SQL_TIME, 0x400) ? kCvtTime : 0;
            return true;
        case SQL_CONVERT_TIMESTAMP:
            *answer = ConnHasType(conn, SQL_TIMESTAMP, 0x800) ? kCvtTimestamp : 0;
            return true;
        case SQL_CONVERT_BINARY: case SQL_CONVERT_VARBINARY: case SQL_CONVERT_LONGVARBINARY:
            *answer = ConnHasType(conn, SQL_BINARY, 0xFFFFFFFFu) ? kCvtBinary : 0;
            return true;
        default:
            // Returning false sends GetInfo on to the back-end lookup.
            return false;
    }
}

// Asks the back-end for a 32-bit answer (cached).  0 or the back-end's code.
int CachedInt(ConnObj *conn, uint16_t type, int slot, uint32_t *out) {
    // UINT32_MAX marks an unasked slot. A back-end answer of exactly UINT32_MAX is stored but
    // still reads as unasked, so it is asked again on every call.
    uint32_t &cached = conn->infoCache.num32[slot];
    if (cached != UINT32_MAX) {
        *out = cached;
        return 0;
    }
    uint32_t v = 0;
    uint16_t len = 0;
    // Integer types are asked under kPropInfoInt plus the type number; text types use
    // kPropInfoText plus it.
    const int rc = conn->backendIface.ops->DRV_GetInfo(conn->backendConn, kPropInfoInt + type, &v,
                                                      sizeof v, &len);
    // On failure the slot stays unasked, so the next call asks the back-end again.
    if (rc != 0) return rc;
    cached = v;
    *out = v;
    return 0;
}

// The answer of a type asked of the back-end, written in its kind.
SQLRETURN BackendAnswer(ConnObj *conn, uint16_t type, InfoTypeSlot where, SQLPOINTER value,
                        SQLSMALLINT bufferLength, SQLSMALLINT *length, char width) {
    ConnInfoCache &cache = conn->infoCache;
    const BackendOps *ops = conn->backendIface.ops;
    int rc = 0;
    // Each kind keeps its own cache table indexed by `where.slot`. A failing back-end call breaks
    // out of the switch and ends in Fail with the back-end's code.
    switch (where.kind) {
        case InfoKind::kShort: {
            uint16_t &cached = cache.num16[where.slot];
            // UINT16_MAX marks an unasked slot. The back-end answers in 32 bits and only the low
            // 16 bits are kept.
            if (cached == UINT16_MAX) {
                uint32_t v = 0;
                uint16_t len = 0;
                rc = ops->DRV_GetInfo(conn->backendConn, kPropInfoInt + type, &v, sizeof v, &len);
                if (rc != 0) break;
                cached = static_cast<uint16_t>(v);
            }
            return InfoSetShort(cached, value, length);
        }
        case InfoKind::kInt: {
            uint32_t v = 0;
            rc = CachedInt(conn, type, where.slot, &v);
            if (rc != 0) break;
            return InfoSetInt(v, value, length);
        }
        case InfoKind::kPointer: {
            // The driver's own handles; the back-end's answer for the others.
            if (type == SQL_DRIVER_HDBC) return InfoSetPointer(conn->handle, value, length);
            if (type == SQL_DRIVER_HENV)
                return InfoSetPointer(conn->env != nullptr ? conn->env->handle : 0, value, length);
            // Pointer types share the kIntTypes slots, so their 32-bit cached value is widened to
            // SQLULEN.
            uint32_t v = 0;
            rc = CachedInt(conn, type, where.slot, &v);
            if (rc != 0) break;
            return InfoSetPointer(v, value, length);
        }
        case InfoKind::kText: {
            // The database and the access mode may change on the session: asked anew.
            const bool changes = type == SQL_DATABASE_NAME || type == SQL_DATA_SOURCE_READ_ONLY;
            char *&cached = cache.text[where.slot];
            // The cached text is written through InfoSetText with each call's width, so one cached
            // copy serves both narrow and wide callers.
            if (cached != nullptr && !changes)
                return InfoSetText(conn, cached, value, bufferLength, length, width);
            // Zero-filling keeps the text terminated when the back-end writes fewer bytes than the
            // buffer holds.
            char answer[kTextAnswerMax] = {};
            uint16_t len = 0;
            rc = ops->DRV_GetInfo(conn->backendConn, kPropInfoText + type, answer, sizeof answer,
                                  &len);
            if (rc != 0) break;
            // Changing answers are written from the stack copy and never stored.
            if (changes) return InfoSetText(conn, answer, value, bufferLength, length, width);
            s_free(cached);
            // Reached only when the slot was empty. The duplicate belongs to the cache and the
            // answer is written from it.
            cached = s_strdup(answer);
            return InfoSetText(conn, cached, value, bufferLength, length, width);
        }
        case InfoKind::kNone:
            break;
    }
    return Fail(conn, rc);
}

}  // namespace

bool ConnHasType(const ConnObj *conn, int16_t sqlType, uint32_t mask) {
    // Scans the table in order, and the first entry whose type matches after Odbc2Code decides. A
    // later duplicate entry for the same type is never looked at.
    const OpTableRequest &table = conn->opTable;
    if (table.type != kOpTableSqlTypes || table.table == nullptr) return false;
    const int16_t wanted = Odbc2Code(sqlType);
    for (int32_t i = 0; i < table.count; ++i) {
        const OpTableEntry &e = table.table[i];
        if (Odbc2Code(static_cast<int16_t>(e.sqlType)) == wanted) return (e.conversions & mask) != 0;
    }
    return false;
}

int ConnInfoInt(ConnObj *conn, uint16_t type, uint32_t *out) {
    *out = 0;
    const InfoTypeSlot where = InfoTypeLookup(type);
    // Pointer-kind types share the kInt slots but are refused here.
    if (where.kind != InfoKind::kInt) return kErrInfoType;
    if (conn->state != kConnConnected) return kErrNotConnected;
    return CachedInt(conn, type, where.slot, out);
}

SQLRETURN GetInfo(ConnObj *dbc, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue,
                  SQLSMALLINT cbInfoValueMax, SQLSMALLINT *pcbInfoValue, char width) {
    const uint16_t type = fInfoType;
    // Answered as a constant before anything else, even on an unconnected handle.
    if (type == kDtcTransitionCost)
        return InfoSetInt(SQL_DTC_ENLIST_EXPENSIVE | SQL_DTC_UNENLIST_EXPENSIVE, rgbInfoValue,
                          pcbInfoValue);
    switch (type) {
        // These three need neither the back-end nor a connection.
        case SQL_DATA_SOURCE_NAME:
            return InfoSetText(dbc, dbc->dataSource, rgbInfoValue, cbInfoValueMax, pcbInfoValue,
                               width);
        case SQL_ODBC_API_CONFORMANCE:
            return InfoSetShort(SQL_OAC_LEVEL1, rgbInfoValue, pcbInfoValue);
        case SQL_DRIVER_ODBC_VER:
            return InfoSetText(dbc, "03.50", rgbInfoValue, cbInfoValueMax, pcbInfoValue, width);
        default:
            break;
    }
    uint32_t conversions = 0;
    // The call layer's conversion mask is the default. When capInfo200 is set on a connected
    // handle, the back-end's own answer replaces it.
    if (ConversionAnswer(dbc, type, &conversions)) {
        if (dbc->capInfo200 != 0 && dbc->state == kConnConnected) {
            const SQLRETURN rc = BackendAnswer(dbc, type, InfoTypeLookup(type), rgbInfoValue,
                                               cbInfoValueMax, pcbInfoValue, width);
            // Any back-end result other than plain success, a narrow call, or a null buffer
            // returns as the back-end wrote it. Only a wide call reads the written mask back to
            // add the wide types.
            if (rc != SQL_SUCCESS || width != 'W' || rgbInfoValue == nullptr) return rc;
            std::memcpy(&conversions, rgbInfoValue, sizeof conversions);
        }
        // For example, a wide call whose answer is kCvtDate gets kCvtDate | kCvtWide. A 0 answer
        // stays 0, since no conversion exists to widen.
        if (width == 'W' && conversions != 0) conversions |= kCvtWide;
        return InfoSetInt(conversions, rgbInfoValue, pcbInfoValue);
    }
    // Checked before the lookup, so an unconnected call reports not connected even for an unknown
    // type.
    if (dbc->state != kConnConnected) return Fail(dbc, kErrNotConnected);
    const InfoTypeSlot where = InfoTypeLookup(type);
    // kNone means the type is in none of the cached type lists.
    if (where.kind == InfoKind::kNone) return Fail(dbc, kErrInfoType);
    return BackendAnswer(dbc, type, where, rgbInfoValue, cbInfoValueMax, pcbInfoValue, width);
}
