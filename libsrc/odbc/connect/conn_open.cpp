// Opening a connection through the back-end: the back-end interface and environment,
// the connect parameters handed to DRV_Connect, the capability mask, and the first
// settings pushed to the new session.
#include <sqlext.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/handle_registry.h"
#include "platform/trace.h"
#include "util/error_code.h"
#include "util/msg_list.h"
#include "util/utalloc.h"

namespace {

int (*gBackendInit)(BackendIface *) = PgBackendInit;

// Longest "host:port" address handed to the back-end, in bytes.
constexpr size_t kAddressMax = 254;

// Reads a 32-bit connection property.  True when the back-end answered.
bool ReadProperty(const ConnObj *conn, uint32_t code, int32_t *value) {
    const BackendOps *ops = conn->backendIface.ops;
    int32_t v = 0;
    uint16_t len = 0;
    if (ops->DRV_GetInfo(conn->backendConn, code, &v, sizeof v, &len) != 0) return false;
    *value = v;
    return true;
}

// Sets a 32-bit connection property; the result is the back-end's code.
int SetProperty(const ConnObj *conn, uint32_t code, int32_t value) {
    return conn->backendIface.ops->DRV_SetOption(conn->backendConn, code, &value);
}

// Posts a connect failure of the call layer's own and traces it.
void ConnectFailure(ConnObj *conn, const char *text) {
    if (TraceOn()) TraceLog("ConnOpen: %s", text);
    ConnPostError(conn, text, 0);
}

// Releases the back-end environment of a connect that failed part-way.
void DropServer(ConnObj *conn) {
    conn->backendIface.ops->DRV_FreeEnv(conn->backendServer);
    conn->backendServer = 0;
    conn->backendConn = 0;
}

// The "host" or "host:port" address, or empty when no host is set.  A port outside
// 1 to 65535, or an address longer than kAddressMax, leaves the port out.
std::string BuildAddress(const ConnObj *conn) {
    if (conn->cn_dbhost == nullptr) return {};
    std::string address = conn->cn_dbhost;
    if (conn->cn_port != nullptr) {
        char *end = nullptr;
        const long port = std::strtol(conn->cn_port, &end, 10);
        if (end != conn->cn_port && port >= 1 && port <= 65535 &&
            address.size() + 1 + std::strlen(conn->cn_port) <= kAddressMax) {
            address += ':';
            address += conn->cn_port;
        }
    }
    return address;
}

// Puts the wide-client marker in front of the back-end option text (once).
// Throws std::bad_alloc.
void MarkWideClient(ConnObj *conn) {
    const char *old = conn->backendOptions;
    if (old != nullptr && std::strncmp(old, kWideClientMarker, kWideClientMarkerLength) == 0)
        return;
    const size_t oldLen = old != nullptr ? std::strlen(old) : 0;
    char *text = static_cast<char *>(s_alloc(kWideClientMarkerLength + oldLen + 1, 1));
    std::memcpy(text, kWideClientMarker, kWideClientMarkerLength);
    if (oldLen != 0) std::memcpy(text + kWideClientMarkerLength, old, oldLen);
    s_free(conn->backendOptions);
    conn->backendOptions = text;
}

struct CapabilityField {
    uint32_t bit;
    uint32_t property;  // the single property asked when the mask is refused; 0 none
    int32_t ConnObj::*field;
};

// In the order of the connection's fields.
constexpr CapabilityField kCapabilities[] = {
    {kCapNeedBind, kPropNeedBind, &ConnObj::cn_needbind},
    {kCapMoreResults, kPropMoreResults, &ConnObj::cn_hasMoreRes},
    {kCapParamOp, kPropParamOp, &ConnObj::cn_hasParamOp},
    {kCapSpOutDeferFetch, kPropSpOutDeferFetch, &ConnObj::cn_spOutDeferFetch},
    {kCapScrollCursors, kPropScrollCursors, &ConnObj::cn_hasScrlCurs},
    {kCapDynMixCursors, kPropDynMixCursors, &ConnObj::cn_hasDynMixCurs},
    {kCapV2DataAtExec, kPropV2DataAtExec, &ConnObj::cn_hasV2DAE},
    {kCapExecute2, kPropExecute2, &ConnObj::cn_hasExecute2},
    {kCapInfo200, 0, &ConnObj::capInfo200},
    {kCapColAttrs, 0, &ConnObj::capColAttrs},
    {kCapNamedParams, 0, &ConnObj::capNamedParams},
    {kCapStmtOptions, 0, &ConnObj::capStmtOptions},
    {kCapFailover, 0, &ConnObj::capFailover},
    {kCapXa, 0, &ConnObj::capXa},
};

// Takes the back-end's capabilities: the whole mask when the back-end answers it,
// else the single properties of the older interface and the autocommit option.
void ReadCapabilities(ConnObj *conn) {
    for (const CapabilityField &cap : kCapabilities) conn->*cap.field = 0;
    int32_t mask = 0;
    if (ReadProperty(conn, kPropCapabilities, &mask)) {
        const uint32_t bits = static_cast<uint32_t>(mask);
        for (const CapabilityField &cap : kCapabilities)
            conn->*cap.field = (bits & cap.bit) != 0 ? 1 : 0;
        if (bits & kCapAutocommit)
            conn->connFlags |= kConnAutocommit;
        else
            conn->connFlags &= static_cast<uint16_t>(~kConnAutocommit);
        return;
    }
    for (const CapabilityField &cap : kCapabilities) {
        int32_t value = 0;
        if (cap.property != 0 && ReadProperty(conn, cap.property, &value) && value != 0)
            conn->*cap.field = 1;
    }
    conn->connFlags &= static_cast<uint16_t>(~kConnAutocommit);
    int32_t autocommit = 0;
    if (ReadProperty(conn, kPropAutocommit, &autocommit) && autocommit != 0)
        conn->connFlags |= kConnAutocommit;
}

void TraceCapabilities(const ConnObj *conn) {
    TraceLog("cn_needbind=%d", conn->cn_needbind);
    TraceLog("cn_hasMoreRes=%d", conn->cn_hasMoreRes);
    TraceLog("cn_hasParamOp=%d", conn->cn_hasParamOp);
    TraceLog("cn_hasScrlCurs=%d", conn->cn_hasScrlCurs);
    TraceLog("cn_hasDynMixCurs=%d", conn->cn_hasDynMixCurs);
    TraceLog("cn_hasV2DAE=%d", conn->cn_hasV2DAE);
    TraceLog("cn_spOutDeferFetch=%d", conn->cn_spOutDeferFetch);
    TraceLog("cn_hasExecute2=%d", conn->cn_hasExecute2);
    TraceLog("autocommit=%d", (conn->connFlags & kConnAutocommit) != 0 ? 1 : 0);
}

// Drops what the back-end said of a setting the connect does not take: the connect's
// own warning says what holds instead.
void DropBackendMessages(ConnObj *conn) {
    const BackendOps *ops = conn->backendIface.ops;
    MessageList messages{};
    ops->DRV_GetErrors(conn->backendConn, &messages);
    MessageListFree(&messages);
}

// A setting the application made on the handle that the new session does not run
// with: a warning of the connect (01S02), naming what holds.
void SettingChanged(ConnObj *conn, const char *detail) {
    DropBackendMessages(conn);
    if (TraceOn()) TraceLog("ConnOpen: %s", detail);
    HandlePostCode(conn, kErrOptionChanged, detail);
}

// What the handle did not take before the connect, said again as the connect's
// warnings.
void SayNotApplied(ConnObj *conn) {
    for (uint8_t i = 0; i < conn->notAppliedCount; ++i) {
        const int32_t attribute = conn->notApplied[i];
        std::string text;
        if (attribute == SQL_ATTR_CURRENT_CATALOG)
            text = "SQL_ATTR_CURRENT_CATALOG set before the connect: the session's database is the one the "
                   "connect names (DATABASE)";
        else if (attribute == SQL_ATTR_PACKET_SIZE)
            text = "SQL_ATTR_PACKET_SIZE: the driver sets no packet size; 4096 is answered";
        else
            text = "connection attribute " + std::to_string(attribute) + " set before the connect was refused";
        SettingChanged(conn, text.c_str());
    }
    conn->notAppliedCount = 0;
}

// The application's commit mode, set on the handle before the connect (or for an
// earlier connect of it), over the data source's (NOAC).  The mode reported from now on
// is the back-end's.
void ApplyCommitMode(ConnObj *conn) {
    if (conn->appAutocommit < 0) return;
    const int32_t wanted = conn->appAutocommit != 0 ? 1 : 0;
    int32_t on = (conn->connFlags & kConnAutocommit) != 0 ? 1 : 0;
    if (on == wanted) return;
    if (SetProperty(conn, kPropAutocommit, wanted) == 0 && ReadProperty(conn, kPropAutocommit, &on) &&
        (on != 0) == (wanted != 0)) {
        if (on != 0)
            conn->connFlags |= kConnAutocommit;
        else
            conn->connFlags &= static_cast<uint16_t>(~kConnAutocommit);
        return;
    }
    SettingChanged(conn, wanted != 0 ? "SQL_ATTR_AUTOCOMMIT: the session runs with autocommit off"
                                     : "SQL_ATTR_AUTOCOMMIT: the session runs with autocommit on: "
                                       "its data source keeps no transactions (NOTRANSACT)");
}

// The application's access mode, set on the handle before the connect (or for an
// earlier connect of it): read-only over a read-write data source, read-write over the
// server's default (a role's default_transaction_read_only).  Read-write that cannot
// hold (a READONLY data source, a server that keeps the session read-only) is a warning
// of the connect.  The mode reported from now on is the back-end's.
void ApplyAccessMode(ConnObj *conn, bool dataSourceReadOnly) {
    if (conn->appReadOnly < 0 || (dataSourceReadOnly && conn->appReadOnly == 1)) return;
    if (dataSourceReadOnly) {
        SettingChanged(conn, "SQL_ATTR_ACCESS_MODE: the session is read-only: its data source says READONLY");
        return;
    }
    if (SetProperty(conn, kPropAccessMode, conn->appReadOnly) == 0) return;
    SettingChanged(conn, conn->appReadOnly == 0 ? "SQL_ATTR_ACCESS_MODE: the session is read-only: the server "
                                                  "keeps its transactions read-only"
                                                : "SQL_ATTR_ACCESS_MODE: the session could not be made "
                                                  "read-only: it is read-write");
}

// The settings every new session gets.  Those the driver sets for itself are not
// errors of the connect; an isolation level the application set that the session does
// not take is a warning, and the level in force is the one reported.
void PushFirstSettings(ConnObj *conn) {
    if (conn->connFlags & kConnMase) SetProperty(conn, kPropMase, 1);
    if (conn->connectionTimeout > 0)
        SetProperty(conn, kPropConnectionTimeout,
                    static_cast<int32_t>(std::min<uint32_t>(conn->connectionTimeout, INT32_MAX)));
    if (conn->cn_fetchSize > 0 && conn->cn_fetchSize <= INT32_MAX)
        SetProperty(conn, kPropFetchRows, static_cast<int32_t>(conn->cn_fetchSize));
    conn->txnIsolation = 0;
    if (conn->appTxnIsolation != 0) {
        if (SetProperty(conn, kPropTxnIsolation, static_cast<int32_t>(conn->appTxnIsolation)) == 0)
            conn->txnIsolation = conn->appTxnIsolation;
        else
            SettingChanged(conn, "SQL_ATTR_TXN_ISOLATION: the session keeps the server's level "
                                 "(read committed and serializable are the levels it sets)");
    }
    if (conn->txnIsolation == 0) {
        int32_t level = 0;
        if (ReadProperty(conn, kPropTxnIsolation, &level) && level != 0)
            conn->txnIsolation = static_cast<uint32_t>(level);
    }
    ApplyCommitMode(conn);
    const uint32_t version = conn->env != nullptr ? conn->env->odbcVersion : 2;
    SetProperty(conn, kPropOdbcVersion, static_cast<int32_t>(version));
}

}  // namespace

void TEST_ConnSetBackendInit(int (*init)(BackendIface *)) {
    gBackendInit = init != nullptr ? init : PgBackendInit;
}

void ConnOpen(ConnObj *conn, char width, const DataSourceSettings *settings) {
    if (conn->state != kConnAllocated) {
        CallSetError(conn, kErrSequence);
        return;
    }
    conn->backendServer = 0;
    conn->backendConn = 0;
    CallSetError(conn, kErrConnectRejected);

    if (gBackendInit(&conn->backendIface) != 0 || conn->backendIface.ops == nullptr) {
        ConnectFailure(conn, "Unable to initialize driver");
        return;
    }
    SetThreadSafeFlag(&conn->backendIface);
    const BackendOps *ops = conn->backendIface.ops;

    const BackendEnvRequest envRequest = {conn->backendOptions, conn->cn_svtype};
    if (ops->DRV_AllocEnv(&envRequest, &conn->backendServer) != 0) {
        conn->backendServer = 0;
        ConnectFailure(conn, "Unable to allocate server handle");
        return;
    }

    std::string address;
    try {
        address = BuildAddress(conn);
        conn->narrowParams = 0;
        if (width == 'W') MarkWideClient(conn);
    } catch (const std::bad_alloc &) {
        ConnPostError(conn, "Unable to allocate memory", 0);
        DropServer(conn);
        return;
    }

    ConnectInfo info{};
    info.address = address.empty() ? nullptr : address.c_str();
    info.options = conn->backendOptions;
    info.serverType = conn->cn_svtype;
    info.database = conn->cn_dbpath;
    info.dataSource = conn->dataSource != nullptr ? conn->dataSource : "Default";
    info.dbOptions = conn->cn_dbopts;
    // Read-only from the start when the data source says so (READONLY), for the
    // session's life; the application's mode is set once connected (ApplyAccessMode).
    const bool dataSourceReadOnly = (conn->connFlags & kConnReadOnly) != 0;
    info.readOnly = dataSourceReadOnly ? 1 : 0;
    info.user = conn->user != nullptr ? conn->user : "";
    info.password = conn->password != nullptr ? conn->password : "";
    info.loginTimeout = conn->loginTimeout;
    info.extra = conn->extraConnect;
    info.settings = settings;
    MessageList failure{};
    info.failure = &failure;

    const int rc = ops->DRV_Connect(conn->backendServer, &info, &conn->backendConn);
    CallSetError(conn, rc);
    if (rc != 0) {
        if (TraceOn()) TraceLog("ConnOpen: %s", "Unable to allocate connection handle");
        ConnGetErrors(conn, nullptr);
        PostMessageList(conn, &failure);
        DropServer(conn);
        return;
    }
    // What the back-end left on the new connection are warnings of the connect.
    ConnGetErrors(conn, nullptr);

    // A back-end that cannot confirm wide mode (every narrow connect, and every
    // connect of the narrow deliverable) gets narrow parameter values: the wide values
    // an application binds are sent as its narrow text is, in the ANSI code page.
    int32_t wide = 0;
    if (!ReadProperty(conn, kPropWideMode, &wide) || wide != 1) conn->narrowParams = 1;
    conn->state = kConnConnected;
    CallSetError(conn, 0);

    conn->opTable.type = kOpTableSqlTypes;
    ConnGetOpTable(conn, &conn->opTable);

    ReadCapabilities(conn);
    if (TraceOn()) TraceCapabilities(conn);
    PushFirstSettings(conn);
    ApplyAccessMode(conn, dataSourceReadOnly);
    SayNotApplied(conn);
}
