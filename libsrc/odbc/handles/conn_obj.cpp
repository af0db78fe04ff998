// The connection object's life: allocation, the SQLGetInfo answer cache, freeing,
// its message list, and the hand-over of back-end messages into diagnostics.
#include "odbc/handles/conn_obj.h"

#include <cstring>
#include <mutex>
#include <new>

#include "odbc/handles/env_obj.h"
#include "odbc/handles/handle_registry.h"
#include "odbc/handles/stmt_obj.h"
#include "platform/trace.h"
#include "util/error_code.h"
#include "util/msg_list.h"
#include "util/utalloc.h"

ConnObj *ConnAlloc(EnvObj *env) {
    ConnObj *conn = new (std::nothrow) ConnObj();
    if (conn == nullptr) {
        CallSetError(env, kErrMemory);
        return nullptr;
    }
    conn->magic = kConnMagic;
    conn->env = env;
    conn->next = env->firstConn;
    env->firstConn = conn;
    conn->state = kConnAllocated;
    conn->loginTimeout = kDefaultLoginTimeout;
    conn->connFlags = kConnAutocommit;
    // Pre-incremented, so the first connection of an environment gets id 1; the counter never goes
    // down, so a freed connection's id is not handed out again.
    conn->id = static_cast<uint32_t>(++env->connCounter);
    SC_InitCursor(&conn->cursorDefaults, 0, 0, nullptr, nullptr);
    // The XA and CALL locks are members, ready once the record is constructed.
    ConnResetSettings(conn);
    return conn;
}

// All ones in a numeric slot means "not asked yet". Each text is nulled after its free, so a
// second reset (ConnFree after a close) frees nothing twice.
void ConnResetSettings(ConnObj *conn) {
    ConnInfoCache &cache = conn->infoCache;
    for (uint32_t &slot : cache.num32) slot = UINT32_MAX;
    for (uint16_t &slot : cache.num16) slot = UINT16_MAX;
    for (char *&text : cache.text) {
        s_free(text);
        text = nullptr;
    }
}

namespace {
void (*gOnPasswordFreed)(const char *, size_t) = nullptr;
}  // namespace

void TEST_ConnOnPasswordFreed(void (*seen)(const char *bytes, size_t n)) { gOnPasswordFreed = seen; }

void ConnFreeStrings(ConnObj *conn) {
    if (conn->password != nullptr) {
        // The length is taken before the clearing: after explicit_bzero, strlen would read 0.
        const size_t n = strlen(conn->password);
        explicit_bzero(conn->password, n);
        if (gOnPasswordFreed != nullptr) gOnPasswordFreed(conn->password, n);
    }
    // Pointers to the fields, so that each text is freed and nulled in one loop; the password is
    // freed here only after its bytes were cleared above.
    char **const texts[] = {&conn->dataSource, &conn->user,      &conn->password,
                            &conn->cn_dbpath,  &conn->cn_dbopts, &conn->cn_dbhost,
                            &conn->cn_port,    &conn->cn_svtype, &conn->backendOptions,
                            &conn->extraConnect};
    for (char **text : texts) {
        s_free(*text);
        *text = nullptr;
    }
}

void ConnFree(ConnObj *conn) {
    ConnFreeStrings(conn);
    s_free(conn->translateLib);
    conn->translateLib = nullptr;
    ConnResetSettings(conn);
    if (EnvObj *env = conn->env) {
        // Walking by the address of each link unlinks the head and a middle entry with the same
        // code; a connection not on the list leaves it as it was.
        for (ConnObj **link = &env->firstConn; *link != nullptr; link = &(*link)->next) {
            if (*link == conn) {
                *link = conn->next;
                break;
            }
        }
    }
    conn->next = nullptr;
    HandleClearErrors(conn);
    conn->magic = kFreedMagic;
    conn->state = kConnFreed;
    // Handle 0 means the caller never stored a table handle for this connection, so there is
    // nothing to remove.
    if (conn->handle != 0) {
        std::scoped_lock hold(HandlesLock);  // the tables change only under HANDLES
        HandleTableRemove(&ConnHandles, static_cast<Handle>(conn->handle));
    }
}

void ConnPostError(ConnObj *conn, const char *text, int32_t nativeCode) {
    HandlePostError(conn, text, nativeCode);
}

char *ConnPopError(ConnObj *conn, int32_t *nativeCode) {
    return HandlePopError(conn, nativeCode);
}

int PostMessageList(HandleHeader *into, MessageList *list) {
    int posted = 0;
    // Null texts are skipped and not counted: with count 3 and texts[1] null, two messages are
    // posted and 2 is returned. Every message carries the list's one native code; rows are
    // optional.
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->texts == nullptr || list->texts[i] == nullptr) continue;
        HandlePostError(into, list->texts[i], static_cast<int32_t>(list->native_code),
                        list->rows != nullptr ? list->rows[i] : 0);
        ++posted;
    }
    MessageListFree(list);
    return posted;
}

int MoveBackendMessages(const BackendIface *iface, BeHandle handle, HandleHeader *into) {
    const BackendOps *ops = iface != nullptr ? iface->ops : nullptr;
    if (ops == nullptr || ops->DRV_GetErrors == nullptr) return 0;
    MessageList messages{};
    // A refused request may still have filled part of the list, so it is freed before returning 0.
    if (ops->DRV_GetErrors(handle, &messages) != 0) {
        MessageListFree(&messages);
        return 0;
    }
    return PostMessageList(into, &messages);
}

int ConnGetErrors(ConnObj *conn, StmtObj *stmt) {
    HandleHeader *into = conn;
    // Even for a statement, the messages are read from the connection's back-end handle.
    if (stmt != nullptr) into = stmt;
    return MoveBackendMessages(&conn->backendIface, conn->backendConn, into);
}

bool ConnSessionLost(ConnObj *conn) {
    if (conn->state != kConnConnected || conn->backendIface.ops == nullptr) return false;
    int32_t lost = 0;
    uint16_t len = 0;
    // A back-end that does not answer the property counts as not lost.
    return conn->backendIface.ops->DRV_GetInfo(conn->backendConn, kPropSessionLost, &lost,
                                               sizeof lost, &len) == kErrNone &&
           lost != 0;
}

int ConnGetOpTable(ConnObj *conn, OpTableRequest *req) {
    // Kept for the trace, because the back-end may rewrite req->type.
    const uint16_t asked = req->type;
    const BackendOps *ops = conn->backendIface.ops;
    int rc = kErrNotSupported;
    if (ops != nullptr && ops->DRV_GetOpTable != nullptr)
        rc = ops->DRV_GetOpTable(conn->backendConn, req);
    // A call that succeeds without a table still resets the type, yet its 0 is returned.
    if (rc != 0 || req->table == nullptr) {
        req->type = kOpTableNone;
        if (TraceOn()) TraceLog("GetOpTable failed for type %d", static_cast<int>(asked));
    }
    return rc;
}
