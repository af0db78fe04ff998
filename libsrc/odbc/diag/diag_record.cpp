// Formatting of one diagnostic record: the record a handle's messages and error code
// give, its SQLSTATE, its prefixed message, and the copy into SQLError / SQLGetDiagRec
// outputs.
#include <climits>
#include <cstring>
#include <new>

#include <strings.h>

#include "odbc/diag/diag.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "platform/trace.h"
#include "util/error_table.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

namespace {

// The marker is matched case-insensitively by DiagSplitServerText. The five characters after it
// are taken as the record's SQLSTATE.
constexpr char kStateMarker[] = "[SQLSTATE:";
// The terminating NUL is not counted.
constexpr size_t kStateMarkerLength = sizeof kStateMarker - 1;

// The ODBC version that decides the SQLSTATE form of an object's records.
uint32_t OdbcVersionOf(const EnvObj *env) { return env != nullptr ? env->odbcVersion : 3; }
// A missing environment or connection counts as version 3, so such records get ODBC 3 states.
uint32_t OdbcVersionOf(const ConnObj *conn) {
    return conn != nullptr ? OdbcVersionOf(conn->env) : 3;
}

// Only digits and upper-case letters are accepted, so a lower-case state after a marker is
// rejected.
bool IsStateChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// The record of a message text.
void FromText(const char *text, int32_t nativeCode, DiagRecord *rec) {
    while (*text == ' ' || *text == '\t') ++text;
    // shown is the number of characters before the marker. For "abc[SQLSTATE:42000]" it is 3, and
    // sqlState becomes "42000".
    const size_t shown = DiagSplitServerText(text, rec->sqlState);
    // A bad_alloc from here reaches DiagGetRecord's catch before any message has been popped.
    rec->message.reserve(sizeof kDiagPrefix + shown);
    rec->message.assign(kDiagPrefix);
    rec->message.append(text, shown);
    rec->nativeCode = nativeCode;
    rec->driverError = false;
    rec->found = true;
}

// The record of a driver error code (not 0).
void FromCode(int code, DiagRecord *rec) {
    // Exactly five characters are copied from the table entry, then terminated.
    std::memcpy(rec->sqlState, ErrorSqlState(code), 5);
    rec->sqlState[5] = '\0';
    rec->message.assign(kDiagDriverPrefix);
    rec->message.append(ErrorMessage(code));
    // A driver error code has no server native code. driverError only selects the trace wording in
    // DiagGetRecord.
    rec->nativeCode = 0;
    rec->driverError = true;
    rec->found = true;
}

}  // namespace

DiagSource DiagSourceOf(EnvObj *env) {
    DiagSource s;
    s.object = env;
    s.odbcVersion = OdbcVersionOf(env);
    return s;
}

DiagSource DiagSourceOf(ConnObj *conn) {
    DiagSource s;
    s.object = conn;
    s.odbcVersion = OdbcVersionOf(conn);
    s.connection = conn;
    return s;
}

DiagSource DiagSourceOf(StmtObj *stmt) {
    DiagSource s;
    s.object = stmt;
    s.stmt = stmt;
    s.connection = stmt != nullptr ? stmt->conn : nullptr;
    s.odbcVersion = OdbcVersionOf(s.connection);
    return s;
}

// Descriptor records are never popped or cleared, even in consume mode.
DiagSource DiagSourceOf(DescObj *desc) {
    DiagSource s;
    s.object = desc;
    s.consumable = false;
    s.connection = desc != nullptr ? DescConnection(desc) : nullptr;
    s.odbcVersion = OdbcVersionOf(s.connection);
    return s;
}

// Returns whether the whole text fits. For example, with length 10 and size 8, at most 7 bytes
// plus a NUL are written and the result is false.
bool DiagCopyText(const char *text, size_t length, char *buf, SQLLEN size) {
    const bool fits = size > 0 && length < static_cast<size_t>(size);
    // With no buffer or no room nothing is written, but the fit result is still reported; it is
    // false whenever size is 0 or less.
    if (buf == nullptr || size <= 0) return fits;
    // Never leave half a UTF-8 sequence at the end of a cut text.
    size_t n = fits ? length : Utf8CutLength(text, length, static_cast<size_t>(size) - 1);
    std::memcpy(buf, text, n);
    buf[n] = '\0';
    return fits;
}

int DiagCount(const ErrorNode *list, int32_t errorCode) {
    const int messages = ErrorListCount(list);
    // Messages take precedence, and an error code without messages counts as one record.
    if (messages > 0) return messages;
    return errorCode != 0 ? 1 : 0;
}

// The list is 1-based, and any n of 1 or less yields the first node. Past the end it returns null
// and leaves the outputs untouched.
const char *DiagGetNth(const ErrorNode *list, int n, int32_t *nativeCode, int64_t *rowNumber) {
    for (int i = 1; list != nullptr; list = list->next, ++i) {
        if (i >= n) {
            if (nativeCode != nullptr) *nativeCode = list->nativeCode;
            if (rowNumber != nullptr) *rowNumber = list->rowNumber;
            return list->text;
        }
    }
    return nullptr;
}

size_t DiagSplitServerText(const char *text, char *sqlState) {
    const size_t length = std::strlen(text);
    // The last marker wins: a server message may quote text that looks like one, but
    // the marker the back-end appends always comes last.
    for (size_t at = length; at >= kStateMarkerLength; --at) {
        const size_t start = at - kStateMarkerLength;
        if (strncasecmp(text + start, kStateMarker, kStateMarkerLength) != 0) continue;
        const char *state = text + at;
        bool valid = length - at >= 5;
        for (size_t i = 0; valid && i < 5; ++i) valid = IsStateChar(state[i]);
        // A marker that is not followed by five valid characters ends the search. Earlier markers
        // are not tried, and the default state is used.
        if (!valid) break;
        std::memcpy(sqlState, state, 5);
        sqlState[5] = '\0';
        return start;
    }
    std::memcpy(sqlState, kDiagDefaultState, sizeof kDiagDefaultState);
    return length;
}

DiagRecord DiagFormat(const DiagSource &source, int mode) {
    DiagRecord rec;
    HandleHeader *obj = source.object;
    // A null object yields a record with found false, which DiagGetRecord reports as SQL_NO_DATA.
    if (obj == nullptr) return rec;
    const bool consume = source.consumable && mode == kDiagConsume;
    int32_t native = 0;
    int64_t row = 0;
    // Consume mode always reads the first message; read mode reads the position GetDiagRecOn
    // stored.
    const char *text = consume ? DiagGetNth(obj->errorList, 1, &native, &row)
                               : DiagGetNth(obj->errorList, obj->diagRecNumber, &native, &row);
    if (text != nullptr) {
        FromText(text, native, &rec);
        rec.rowNumber = row;
    } else if (obj->errorCode != 0) {
        FromCode(obj->errorCode, &rec);
    }
    // The mapping is applied only for ODBC 3 sources, so ODBC 2 applications keep ODBC 2 states.
    if (rec.found && source.odbcVersion >= 3) MapSqlStateV3(rec.sqlState);
    if (consume) {
        // Only now that nothing can fail: a message is never lost to a failed format.
        if (text != nullptr) s_free(ErrorListPop(&obj->errorList, nullptr));
        // The error code is cleared even when a message was popped. Later calls then count only
        // the remaining messages.
        CallSetError(obj, 0);
    }
    return rec;
}

SQLRETURN DiagGetRecord(const DiagSource &source, char *sqlState, SQLINTEGER *nativeCode,
                        char *message, SQLSMALLINT bufferLength, SQLSMALLINT *textLength,
                        int mode) {
    // textLength is zeroed first, so the error and no-data paths leave it 0.
    if (textLength != nullptr) *textLength = 0;
    DiagRecord rec;
    try {
        rec = DiagFormat(source, mode);
    } catch (const std::bad_alloc &) {
        return SQL_ERROR;
    }
    const bool tracing = TraceOn();
    if (!rec.found) {
        if (message != nullptr && bufferLength > 0) message[0] = '\0';
        if (sqlState != nullptr) std::memcpy(sqlState, kDiagNoState, sizeof kDiagNoState);
        if (nativeCode != nullptr) *nativeCode = 0;
        if (tracing) TraceLog("returning NO_DATA_FOUND");
        return SQL_NO_DATA;
    }

    const size_t length = rec.message.size();
    // This is the same test DiagCopyText uses, and it decides between SQL_SUCCESS and
    // SQL_SUCCESS_WITH_INFO.
    const bool fits = length < static_cast<size_t>(bufferLength > 0 ? bufferLength : 0);
    DiagCopyText(rec.message.data(), length, message, bufferLength);
    if (nativeCode != nullptr) *nativeCode = rec.nativeCode;
    // The caller's state buffer must hold sizeof rec.sqlState bytes.
    if (sqlState != nullptr) std::memcpy(sqlState, rec.sqlState, sizeof rec.sqlState);
    if (textLength != nullptr)
        *textLength = static_cast<SQLSMALLINT>(length > SHRT_MAX ? SHRT_MAX : length);
    if (tracing) {
        if (!fits) TraceLog("returning SUCCESS_WITH_INFO");
        // The capital letter in the trace marks server messages apart from driver-code messages.
        if (rec.driverError)
            TraceLog("returning %s", rec.message.c_str());
        else
            TraceLog("Returning %s", rec.message.c_str());
    }
    return fits ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}
