// Connection options (ODBC 2) and attributes (ODBC 3): what lives in the connection,
// what the back-end must be told, the statement defaults a connection carries, and
// enlistment in a distributed transaction.  The ODBC 3 handlers screen the attribute,
// adapt string lengths and call the ODBC 2 handlers.
#include <sqlext.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "dtc/dtc_services.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/handles/text_out.h"
#include "odbc/statement/stmt_attr.h"
#include "platform/message_box.h"
#include "util/error_code.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

namespace {

// Option and attribute numbers without a name in the ODBC headers.
constexpr int kOptFailoverCallback = 1280;
constexpr int kOptFailoverContext = 1281;
constexpr int kAttrConnectionDead = 1209;

// Texts: the longest an option text may be (ODBC's SQL_MAX_OPTION_STRING_LENGTH,
// terminator included) and the size of the back-end's text answers.
constexpr int kOptionTextMax = SQL_MAX_OPTION_STRING_LENGTH;
constexpr uint16_t kBackendTextSize = 256;

constexpr uint32_t kPacketSize = 4096;

bool Connected(const ConnObj *conn) { return conn->state == kConnConnected; }
uint32_t OdbcVersion(const ConnObj *conn) { return conn->env != nullptr ? conn->env->odbcVersion : 2; }

// The back-end's failure with its messages on the connection.
SQLRETURN BackendFail(ConnObj *conn, int code) {
    CallSetError(conn, code);
    ConnGetErrors(conn, nullptr);
    return SQL_ERROR;
}

int SetInt(ConnObj *conn, uint32_t code, int32_t value) {
    return conn->backendIface.ops->DRV_SetOption(conn->backendConn, code, &value);
}

// Text options reach the back-end through the value pointer of DRV_SetOption.
int SetText(ConnObj *conn, uint32_t code, const char *text) {
    return conn->backendIface.ops->DRV_SetOption(
        conn->backendConn, code, reinterpret_cast<int32_t *>(const_cast<char *>(text)));
}

// The driver attributes the back-end may take, as integers and as texts.
bool DriverIntAttribute(int option) {
    switch (option) {
        case 1201: case 1202: case 1203: case 1204: case 1205: case 1206: case 1208:
        case 1210: case 1211: case 1213: case 1215: case 1216: case 1217: case 1218:
        case 1219: case 1252: case 1253: case 1255: case 1256: case 1257: case 1258:
        case 1259: case 1262:
            return true;
        default:
            return false;
    }
}
bool DriverTextAttribute(int option) { return option == 1212 || option == 1214 || option == 1254; }

// An application text option as UTF-8: the narrow form as it stands, the wide form
// converted.  Null stays null.  Throws std::bad_alloc.
std::string OptionText(SQLULEN value, char width, bool *isNull) {
    *isNull = value == 0;
    if (value == 0) return {};
    if (width == 'W') {
        char *utf8 = utf16_to_utf8_dup(reinterpret_cast<const SQLWCHAR *>(value));
        std::string text = utf8 != nullptr ? utf8 : "";
        s_free(utf8);
        return text;
    }
    return reinterpret_cast<const char *>(value);
}

// Settings refused before the connect, with what to do instead.
constexpr char kChooseDatabase[] =
    "the database is chosen by DATABASE in the connect string, and a session keeps it";
constexpr char kNotBeforeConnect[] = "the driver's own attributes are not taken before the connect";
SQLRETURN Refuse(ConnObj *conn, int code, const char *detail) {
    HandlePostCode(conn, code, detail);
    return SQL_ERROR;
}

// Keeps an attribute the unconnected handle did not take as set, for the connect to
// say again (ConnObj::notApplied).  Those from 113 to 1199 are not kept: the connection
// timeout is answered elsewhere, and the driver manager sets attributes of ODBC's later
// versions there for itself (the application's charset, 115) before every connect.
void NoteNotApplied(ConnObj *conn, int32_t attribute) {
    if (attribute > SQL_ATTR_PACKET_SIZE && attribute < 1200) return;
    for (uint8_t i = 0; i < conn->notAppliedCount; ++i)
        if (conn->notApplied[i] == attribute) return;
    if (conn->notAppliedCount < ConnObj::kNotAppliedMax) conn->notApplied[conn->notAppliedCount++] = attribute;
}

bool HasOpenResult(const ConnObj *conn) {
    for (const StmtObj *s = conn->firstStmt; s != nullptr; s = s->next)
        if ((s->flags & kStmtHasResult) != 0) return true;
    return false;
}

// The statement options a connection carries as defaults for its statements.
constexpr uint16_t kFirstStmtOption = SQL_QUERY_TIMEOUT;
constexpr uint16_t kLastStmtOption = SQL_USE_BOOKMARKS;

// Stores a statement option as the connection's default.
void StoreStmtDefault(ConnObj *conn, uint16_t option, SQLULEN value) {
    const auto v32 = static_cast<int32_t>(value);
    SCS &d = conn->cursorDefaults;
    conn->stmtOptionsSet = static_cast<uint16_t>(conn->stmtOptionsSet | (1u << option));
    switch (option) {
        case SQL_QUERY_TIMEOUT: conn->queryTimeout = static_cast<uint32_t>(value); break;
        case SQL_MAX_ROWS: conn->maxRows = value; break;
        case SQL_NOSCAN: conn->noScan = static_cast<uint32_t>(value); break;
        case SQL_MAX_LENGTH: conn->maxLength = value; break;
        case SQL_BIND_TYPE: conn->bindType = static_cast<uint32_t>(value); break;
        case SQL_CURSOR_TYPE: d.cursorType = v32; break;
        case SQL_CONCURRENCY: d.concurrency = v32; break;
        case SQL_KEYSET_SIZE: d.keysetSize = v32; break;
        case SQL_ROWSET_SIZE: d.rowsetSize = v32; break;
        case SQL_SIMULATE_CURSOR: d.simulateCursor = v32; break;
        case SQL_RETRIEVE_DATA: d.retrieveData = v32; break;
        case SQL_USE_BOOKMARKS: d.useBookmarks = v32; break;
        default: break;
    }
}

// The connection's default of a statement option, as it was set.
SQLULEN StmtDefault(const ConnObj *conn, uint16_t option) {
    const SCS &d = conn->cursorDefaults;
    switch (option) {
        case SQL_QUERY_TIMEOUT: return conn->queryTimeout;
        case SQL_MAX_ROWS: return conn->maxRows;
        case SQL_NOSCAN: return conn->noScan;
        case SQL_MAX_LENGTH: return conn->maxLength;
        case SQL_BIND_TYPE: return conn->bindType;
        case SQL_CURSOR_TYPE: return static_cast<uint32_t>(d.cursorType);
        case SQL_CONCURRENCY: return static_cast<uint32_t>(d.concurrency);
        case SQL_KEYSET_SIZE: return static_cast<uint32_t>(d.keysetSize);
        case SQL_ROWSET_SIZE: return static_cast<uint32_t>(d.rowsetSize);
        case SQL_SIMULATE_CURSOR: return static_cast<uint32_t>(d.simulateCursor);
        case SQL_RETRIEVE_DATA: return static_cast<uint32_t>(d.retrieveData);
        case SQL_USE_BOOKMARKS: return static_cast<uint32_t>(d.useBookmarks);
        default: return 0;
    }
}

// Stores the default and applies it to the connection's statements, in list order,
// stopping at the first result other than SQL_SUCCESS.
SQLRETURN ConnSetStmtDefault(ConnObj *conn, uint16_t option, SQLULEN value) {
    StoreStmtDefault(conn, option, value);
    for (StmtObj *s = conn->firstStmt; s != nullptr; s = s->next) {
        const SQLRETURN rc = StmtSetOption(s, option, value);
        if (rc != SQL_SUCCESS) return rc;
    }
    return SQL_SUCCESS;
}

SQLRETURN Enlist(ConnObj *conn, SQLULEN value) {
    if (OdbcVersion(conn) < 3 || conn->capXa == 0) return Fail(conn, kErrNotSupported);
    if (!Connected(conn)) return Fail(conn, kErrNotConnected);
    if (value == 0) {
        if (conn->enlisted == 0) return Fail(conn, kErrTransactionState);
        DtcDispenserRelease(conn->dtcDispenser);
        conn->dtcDispenser = nullptr;
        conn->enlisted = 0;
        return SQL_SUCCESS;
    }
    if (conn->enlisted != 0) return SQL_SUCCESS;
    if (DtcInit() != 0) return Fail(conn, kErrDtcEnlist);
    if (conn->dtcDispenser != nullptr) {
        DtcDispenserRelease(conn->dtcDispenser);
        conn->dtcDispenser = nullptr;
    }
    std::string text = DtcConnectText(conn->dataSource, conn->user, conn->password);
    conn->dtcDispenser = DtcDispenserCreate(reinterpret_cast<void *>(value), conn->backendServer,
                                            conn->backendConn, &conn->backendIface,
                                            &conn->ConnXaLock, &conn->ConnCallLock, text.c_str());
    // The password stays in no buffer of ours.
    std::fill(text.begin(), text.end(), '\0');
    if (conn->dtcDispenser == nullptr) return Fail(conn, kErrDtcEnlist);
    if (DtcDispenserConnect(conn->dtcDispenser) != 0 ||
        DtcDispenserEnlist(conn->dtcDispenser) != 0) {
        DtcDispenserRelease(conn->dtcDispenser);
        conn->dtcDispenser = nullptr;
        return Fail(conn, kErrDtcEnlist);
    }
    conn->enlisted = 1;
    return SQL_SUCCESS;
}

// Writes a 32-bit answer.
SQLRETURN PutInt(SQLPOINTER value, uint32_t v) {
    if (value != nullptr) std::memcpy(value, &v, sizeof v);
    return SQL_SUCCESS;
}
SQLRETURN PutLen(SQLPOINTER value, SQLULEN v) {
    if (value != nullptr) std::memcpy(value, &v, sizeof v);
    return SQL_SUCCESS;
}

// Writes an option text into the ODBC 2 option buffer, which holds
// SQL_MAX_OPTION_STRING_LENGTH characters (terminator included); a cut gives 01004.
SQLRETURN PutOptionText(ConnObj *conn, const char *text, SQLPOINTER value, char width) {
    if (value == nullptr) return SQL_SUCCESS;
    const int64_t room = width == 'W' ? kOptionTextMax * 2 : kOptionTextMax;
    if (TextOut(text, value, room, width, nullptr) > 0) {
        CallSetError(conn, kErrTruncated);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// Reads a text of the back-end into `out` (kBackendTextSize bytes).  0 or an error
// code (1 becomes 27).
int BackendText(ConnObj *conn, uint32_t code, char *out) {
    uint16_t len = 0;
    out[0] = '\0';
    const int rc = conn->backendIface.ops->DRV_GetInfo(conn->backendConn, code, out,
                                                       kBackendTextSize, &len);
    return rc == kErrNotSupported ? kErrOptionType : rc;
}

}  // namespace

void ConnApplyStmtDefaults(ConnObj *conn, StmtObj *stmt) {
    if (conn->stmtOptionsSet == 0) return;
    for (uint16_t option = kFirstStmtOption; option <= kLastStmtOption; ++option)
        if ((conn->stmtOptionsSet & (1u << option)) != 0)
            StmtSetOption(stmt, option, StmtDefault(conn, option));
    CallSetError(stmt, 0);
}

static SQLRETURN SetOption(ConnObj *dbc, SQLUSMALLINT fOption, SQLULEN vParam, char width) {
    const int option = fOption;
    const bool connected = Connected(dbc);
    int rc = 0;
    switch (option) {
        case SQL_QUERY_TIMEOUT: case SQL_MAX_ROWS: case SQL_NOSCAN: case SQL_MAX_LENGTH:
        case SQL_BIND_TYPE: case SQL_CURSOR_TYPE: case SQL_CONCURRENCY: case SQL_KEYSET_SIZE:
        case SQL_ROWSET_SIZE: case SQL_SIMULATE_CURSOR: case SQL_RETRIEVE_DATA:
        case SQL_USE_BOOKMARKS:
            if (OdbcVersion(dbc) >= 3) return Fail(dbc, kErrNotSupported);
            return ConnSetStmtDefault(dbc, fOption, vParam);
        case SQL_ASYNC_ENABLE:
            if (OdbcVersion(dbc) >= 3) return Fail(dbc, kErrNotSupported);
            if (vParam != 0)
                dbc->connFlags |= kConnAsync;
            else
                dbc->connFlags &= static_cast<uint16_t>(~kConnAsync);
            return SQL_SUCCESS;
        case SQL_ACCESS_MODE:
            // Before the connect the mode is the next session's (ConnOpen).  On a session
            // the back-end sets it there; read-write that cannot hold (a READONLY data
            // source, a server that keeps the session read-only) is said with 01S02, and
            // the mode reported is the one that holds.  Either way it is the mode the
            // application asks of this handle's later connects too.
            if (connected && (rc = SetInt(dbc, kPropAccessMode, vParam != 0 ? 1 : 0)) != 0 &&
                rc != kErrOptionChanged)
                return BackendFail(dbc, rc);
            if (vParam == SQL_MODE_READ_ONLY || vParam == SQL_MODE_READ_WRITE)
                dbc->appReadOnly = vParam == SQL_MODE_READ_ONLY ? 1 : 0;
            if (vParam == SQL_MODE_READ_ONLY) dbc->connFlags |= kConnReadOnly;
            if (vParam == SQL_MODE_READ_WRITE) dbc->connFlags &= static_cast<uint16_t>(~kConnReadOnly);
            if (rc == kErrOptionChanged) {
                ConnGetErrors(dbc, nullptr);
                CallSetError(dbc, rc);
                return SQL_SUCCESS_WITH_INFO;
            }
            return SQL_SUCCESS;
        case SQL_AUTOCOMMIT:
            if (connected && (rc = SetInt(dbc, kPropAutocommit, vParam != 0 ? 1 : 0)) != 0)
                return BackendFail(dbc, rc);
            // Before the connect the mode is the next session's: ConnOpen applies it.
            dbc->appAutocommit = vParam != 0 ? 1 : 0;
            if (vParam != 0)
                dbc->connFlags |= kConnAutocommit;
            else
                dbc->connFlags &= static_cast<uint16_t>(~kConnAutocommit);
            return SQL_SUCCESS;
        case SQL_LOGIN_TIMEOUT:
            dbc->loginTimeout = static_cast<uint32_t>(vParam);
            return SQL_SUCCESS;
        case SQL_OPT_TRACE: case SQL_OPT_TRACEFILE:
            return SQL_SUCCESS;
        case SQL_PACKET_SIZE:
            // The protocol has no packet size to negotiate: the one answered stays.
            if (vParam == kPacketSize) return SQL_SUCCESS;
            if (!connected) NoteNotApplied(dbc, option);
            CallSetError(dbc, kErrOptionChanged);
            return SQL_SUCCESS_WITH_INFO;
        case SQL_TRANSLATE_DLL: {
            bool isNull = false;
            const std::string name = OptionText(vParam, width, &isNull);
            // The name must fit the option buffer it is read back into.
            if (name.size() >= static_cast<size_t>(kOptionTextMax)) return Fail(dbc, kErrBufferLength);
            s_free(dbc->translateLib);
            dbc->translateLib = isNull ? nullptr : s_strdup(name.c_str());
            return SQL_SUCCESS;
        }
        case SQL_TRANSLATE_OPTION:
            dbc->translateOption = static_cast<uint32_t>(vParam);
            return SQL_SUCCESS;
        case SQL_TXN_ISOLATION:
            if (connected &&
                (rc = SetInt(dbc, kPropTxnIsolation, static_cast<int32_t>(vParam))) != 0)
                return BackendFail(dbc, rc);
            dbc->txnIsolation = static_cast<uint32_t>(vParam);
            dbc->appTxnIsolation = dbc->txnIsolation;
            return SQL_SUCCESS;
        case SQL_CURRENT_QUALIFIER: {
            if (!connected) return Refuse(dbc, kErrNotCapable, kChooseDatabase);
            if (HasOpenResult(dbc)) return Fail(dbc, kErrCursorState);
            bool isNull = false;
            const std::string text = OptionText(vParam, width, &isNull);
            if ((rc = SetText(dbc, kPropQualifierSet, text.c_str())) != 0) return BackendFail(dbc, rc);
            s_free(dbc->cn_dbpath);
            dbc->cn_dbpath = s_strdup(text.c_str());
            return SQL_SUCCESS;
        }
        case SQL_QUIET_MODE:
            MessageBoxOwnerSet(static_cast<intptr_t>(vParam));
            return SQL_SUCCESS;
        case SQL_ATTR_ENLIST_IN_DTC:
            return Enlist(dbc, vParam);
        case kOptFailoverCallback:
            if (!connected) return Fail(dbc, kErrSequence);
            if (dbc->capFailover == 0) return Fail(dbc, kErrNotCapable);
            if ((rc = SetInt(dbc, kPropFailover, vParam != 0 ? 1 : 0)) != 0)
                return BackendFail(dbc, rc);
            dbc->failoverCallback = reinterpret_cast<FailoverCallback>(vParam);
            return SQL_SUCCESS;
        case kOptFailoverContext:
            if (!connected) return Fail(dbc, kErrSequence);
            if (dbc->capFailover == 0) return Fail(dbc, kErrNotCapable);
            dbc->failoverContext = reinterpret_cast<void *>(vParam);
            return SQL_SUCCESS;
        default:
            break;
    }
    if (DriverIntAttribute(option)) {
        if (!connected) return Refuse(dbc, kErrOptionType, kNotBeforeConnect);
        rc = SetInt(dbc, kPropConnOption + static_cast<uint32_t>(option),
                    static_cast<int32_t>(vParam));
        if (rc == kErrNotCapable) rc = kErrOptionType;
        return rc != 0 ? Fail(dbc, rc) : SQL_SUCCESS;
    }
    if (DriverTextAttribute(option)) {
        if (!connected) return Refuse(dbc, kErrOptionType, kNotBeforeConnect);
        bool isNull = false;
        const std::string text = OptionText(vParam, width, &isNull);
        rc = SetText(dbc, kPropConnTextOption + static_cast<uint32_t>(option), text.c_str());
        if (rc == kErrNotCapable) rc = kErrOptionType;
        return rc != 0 ? BackendFail(dbc, rc) : SQL_SUCCESS;
    }
    return Fail(dbc, kErrOptionType);
}

SQLRETURN GetConnectOption(ConnObj *dbc, SQLUSMALLINT fOption, SQLPOINTER pvParam, char width) {
    const int option = fOption;
    switch (option) {
        case SQL_ASYNC_ENABLE: return PutInt(pvParam, (dbc->connFlags & kConnAsync) ? 1 : 0);
        case SQL_ACCESS_MODE: {
            // An open connection's mode is the back-end's: read-only as set, or as the
            // session is on the server (a SET, the role's default).
            // Reading the server's setting may find the session lost (08S01).
            int32_t readOnly = (dbc->connFlags & kConnReadOnly) ? 1 : 0;
            uint16_t len = 0;
            const int rc = Connected(dbc) ? dbc->backendIface.ops->DRV_GetInfo(dbc->backendConn, kPropAccessMode,
                                                                               &readOnly, sizeof readOnly, &len)
                                          : 0;
            if (rc == kErrCommLink) return BackendFail(dbc, rc);
            if (rc != 0) readOnly = (dbc->connFlags & kConnReadOnly) ? 1 : 0;
            return PutInt(pvParam, readOnly != 0 ? 1 : 0);
        }
        case SQL_AUTOCOMMIT: {
            // An open connection's mode is the back-end's, the one its statements run
            // in (a switch whose commit failed left it as it was); the flag holds the
            // mode only while there is no connection.
            int32_t on = (dbc->connFlags & kConnAutocommit) ? 1 : 0;
            uint16_t len = 0;
            if (Connected(dbc) &&
                dbc->backendIface.ops->DRV_GetInfo(dbc->backendConn, kPropAutocommit, &on,
                                                   sizeof on, &len) != 0)
                on = (dbc->connFlags & kConnAutocommit) ? 1 : 0;
            return PutInt(pvParam, on != 0 ? 1 : 0);
        }
        case SQL_LOGIN_TIMEOUT: return PutInt(pvParam, dbc->loginTimeout);
        case SQL_OPT_TRACE: return PutInt(pvParam, 0);
        case SQL_OPT_TRACEFILE: return PutOptionText(dbc, "", pvParam, width);
        case SQL_TRANSLATE_DLL:
            if (dbc->translateLib == nullptr) return SQL_NO_DATA;
            return PutOptionText(dbc, dbc->translateLib, pvParam, width);
        case SQL_TRANSLATE_OPTION: return PutInt(pvParam, dbc->translateOption);
        case SQL_TXN_ISOLATION: {
            // The session's statements (SET, RESET ALL) may have changed the level:
            // the back-end answers what the server has.
            int32_t level = 0;
            uint16_t len = 0;
            const int rc = Connected(dbc) ? dbc->backendIface.ops->DRV_GetInfo(dbc->backendConn, kPropTxnIsolation,
                                                                               &level, sizeof level, &len)
                                          : kErrNotSupported;
            if (rc == kErrCommLink) return BackendFail(dbc, rc);
            if (rc == 0 && level != 0) dbc->txnIsolation = static_cast<uint32_t>(level);
            return PutInt(pvParam, dbc->txnIsolation);
        }
        case SQL_CURRENT_QUALIFIER: {
            char text[kBackendTextSize];
            text[0] = '\0';
            if (dbc->backendConn != 0) {
                const int rc = BackendText(dbc, kPropQualifierGet, text);
                if (rc != 0) return Fail(dbc, rc);
            }
            return PutOptionText(dbc, text, pvParam, width);
        }
        case SQL_ODBC_CURSORS: return PutInt(pvParam, SQL_CUR_USE_IF_NEEDED * 0);
        case SQL_QUIET_MODE: {
            const intptr_t owner = MessageBoxOwnerGet();
            return PutLen(pvParam, owner == kMessageBoxNoOwner ? 0 : static_cast<SQLULEN>(owner));
        }
        case SQL_PACKET_SIZE: return PutInt(pvParam, kPacketSize);
        default:
            break;
    }
    if (DriverIntAttribute(option) || option == SQL_ATTR_ENLIST_IN_DTC || option == kAttrConnectionDead) {
        if (!Connected(dbc)) return SQL_SUCCESS;
        int32_t v = 0;
        uint16_t len = 0;
        int rc = dbc->backendIface.ops->DRV_GetInfo(
            dbc->backendConn, kPropConnOption + static_cast<uint32_t>(option), &v, sizeof v, &len);
        if (rc == kErrNotSupported) rc = kErrOptionType;
        if (rc != 0) return Fail(dbc, rc);
        return PutInt(pvParam, static_cast<uint32_t>(v));
    }
    if (DriverTextAttribute(option)) {
        if (!Connected(dbc)) return SQL_SUCCESS;
        char text[kBackendTextSize];
        const int rc = BackendText(dbc, kPropConnTextOption + static_cast<uint32_t>(option), text);
        if (rc != 0) return Fail(dbc, rc);
        return PutOptionText(dbc, text, pvParam, width);
    }
    return Fail(dbc, kErrOptionType);
}

static SQLRETURN SetAttribute(ConnObj *dbc, SQLINTEGER attribute, SQLPOINTER value,
                              SQLINTEGER stringLength, char width) {
    const auto v = reinterpret_cast<SQLULEN>(value);
    switch (attribute) {
        case SQL_ATTR_ASYNC_ENABLE:
            dbc->asyncEnable = static_cast<uint32_t>(v);
            for (StmtObj *s = dbc->firstStmt; s != nullptr; s = s->next)
                s->asyncEnable = static_cast<uint32_t>(v);
            return SQL_SUCCESS;
        case SQL_ATTR_CURRENT_CATALOG:
        case SQL_ATTR_TRANSLATE_LIB:
        case SQL_ATTR_TRACEFILE: {
            if (value == nullptr || stringLength == SQL_NTS)
                return SetOption(dbc, static_cast<SQLUSMALLINT>(attribute), v, width);
            // A counted text (bytes; the wide form's count is in bytes too, of whole
            // units: an odd count is refused, never cut) gets its own terminated copy
            // of that length.
            if (stringLength < 0 || (width == 'W' && stringLength % 2 != 0))
                return Fail(dbc, kErrBufferLength);
            std::string copy(static_cast<const char *>(value), static_cast<size_t>(stringLength));
            copy.append(width == 'W' ? 2 : 1, '\0');
            return SetOption(dbc, static_cast<SQLUSMALLINT>(attribute),
                                    reinterpret_cast<SQLULEN>(copy.data()), width);
        }
        case SQL_QUERY_TIMEOUT: case SQL_MAX_ROWS: case SQL_NOSCAN: case SQL_MAX_LENGTH:
        case SQL_CURSOR_TYPE: case SQL_CONCURRENCY: case SQL_KEYSET_SIZE:
        case SQL_SIMULATE_CURSOR: case SQL_RETRIEVE_DATA: case SQL_USE_BOOKMARKS:
        case SQL_ROW_NUMBER + 0 == 14 ? 14 : 14:
        case SQL_ATTR_ACCESS_MODE: case SQL_ATTR_AUTOCOMMIT: case SQL_ATTR_LOGIN_TIMEOUT:
        case SQL_ATTR_TRACE: case SQL_ATTR_TRANSLATE_OPTION: case SQL_ATTR_TXN_ISOLATION:
        case SQL_ATTR_ODBC_CURSORS: case SQL_ATTR_QUIET_MODE: case SQL_ATTR_PACKET_SIZE:
        case SQL_ATTR_ENLIST_IN_DTC: case kOptFailoverCallback: case kOptFailoverContext:
            return SetOption(dbc, static_cast<SQLUSMALLINT>(attribute), v, width);
        case SQL_ATTR_METADATA_ID:
            // The default of the statements allocated from now on; those there are keep
            // their own.
            if (v != SQL_TRUE && v != SQL_FALSE) return Fail(dbc, kErrAttributeValue);
            dbc->metadataId = v == SQL_TRUE;
            return SQL_SUCCESS;
        case SQL_ATTR_CONNECTION_TIMEOUT: {
            // Kept for the sessions to come, and the open one's from now on.
            const auto seconds = static_cast<uint32_t>(std::min<SQLULEN>(v, UINT32_MAX));
            if (Connected(dbc)) {
                const int rc = SetInt(dbc, kPropConnectionTimeout,
                                      static_cast<int32_t>(std::min<uint32_t>(seconds, INT32_MAX)));
                if (rc != 0) return BackendFail(dbc, rc);
            }
            dbc->connectionTimeout = seconds;
            return SQL_SUCCESS;
        }
        case SQL_ATTR_AUTO_IPD:
            return Fail(dbc, kErrNotSupported);
        default:
            return Fail(dbc, kErrOptionType);
    }
}

// The ODBC 2 and ODBC 3 handlers: what the unconnected handle does not take is kept
// for the connect to say again.
SQLRETURN SetConnectOption(ConnObj *dbc, SQLUSMALLINT fOption, SQLULEN vParam, char width) {
    const SQLRETURN rc = SetOption(dbc, fOption, vParam, width);
    if (rc == SQL_ERROR && !Connected(dbc)) NoteNotApplied(dbc, fOption);
    return rc;
}

SQLRETURN SetConnectAttr(ConnObj *dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength,
                         char width) {
    const SQLRETURN rc = SetAttribute(dbc, attribute, value, stringLength, width);
    if (rc == SQL_ERROR && !Connected(dbc)) NoteNotApplied(dbc, attribute);
    return rc;
}

SQLRETURN GetConnectAttr(ConnObj *dbc, SQLINTEGER attribute, SQLPOINTER value,
                         SQLINTEGER bufferLength, SQLINTEGER *stringLength, char width) {
    switch (attribute) {
        case SQL_QUERY_TIMEOUT:
            if (OdbcVersion(dbc) >= 3) return Fail(dbc, kErrNotSupported);
            return PutInt(value, dbc->queryTimeout);
        case SQL_ATTR_ASYNC_ENABLE:
            return PutLen(value, dbc->asyncEnable);
        case SQL_ATTR_ODBC_CURSORS:
            return PutLen(value, SQL_CUR_USE_DRIVER);
        case SQL_ATTR_QUIET_MODE:
        case SQL_ATTR_ACCESS_MODE: case SQL_ATTR_AUTOCOMMIT: case SQL_ATTR_LOGIN_TIMEOUT:
        case SQL_ATTR_TRACE: case SQL_ATTR_TRANSLATE_OPTION: case SQL_ATTR_TXN_ISOLATION:
        case SQL_ATTR_PACKET_SIZE:
            return GetConnectOption(dbc, static_cast<SQLUSMALLINT>(attribute), value, width);
        case SQL_ATTR_TRACEFILE: case SQL_ATTR_TRANSLATE_LIB: case SQL_ATTR_CURRENT_CATALOG: {
            // Read into an option buffer of our own, then copy out to the caller's size.
            char local[kOptionTextMax * 2] = {};
            const SQLRETURN rc = GetConnectOption(dbc, static_cast<SQLUSMALLINT>(attribute),
                                                  local, 'A');
            if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
            int64_t full = 0;
            const int cut = TextOut(local, value, bufferLength, width, &full);
            if (cut < 0) return Fail(dbc, kErrBufferLength);
            if (stringLength != nullptr) *stringLength = static_cast<SQLINTEGER>(full);
            if (cut > 0 || rc == SQL_SUCCESS_WITH_INFO) {
                CallSetError(dbc, kErrTruncated);
                return SQL_SUCCESS_WITH_INFO;
            }
            return SQL_SUCCESS;
        }
        case kAttrConnectionDead:
            // Asked by connection pools before they hand a connection out: true once
            // the back-end lost the session (the server ended it, the link broke).
            return PutInt(value, ConnSessionLost(dbc) ? SQL_CD_TRUE : SQL_CD_FALSE);
        case SQL_ATTR_AUTO_IPD:
            return PutInt(value, 0);
        case SQL_ATTR_METADATA_ID:
            return PutInt(value, dbc->metadataId ? SQL_TRUE : SQL_FALSE);
        case SQL_ATTR_CONNECTION_TIMEOUT:
            return PutInt(value, dbc->connectionTimeout);
        default:
            return Fail(dbc, kErrOptionType);
    }
}
