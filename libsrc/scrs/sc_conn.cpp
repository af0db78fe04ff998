// The cursor layer's wrappers of the information slot, the connection and statement
// lifecycle slots and the catalog slots: the capability text, the saved connect
// information and key-column cache of each connection, the cursor state of each
// back-end statement, and catalog results served as static read-only cursors.
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "drv_pgr95/conn_records.h"
#include "drv_pgr95/pg_records.h"
#include "platform/locks.h"
#include "scrs/ks.h"
#include "scrs/sc_layer.h"
#include "util/copy_out.h"
#include "util/error_code.h"
#include "util/hash_table.h"
#include "util/log.h"
#include "util/utalloc.h"

namespace {

// Connect information kept for a second connection with the same parameters (the
// row-version connections).  One node per open back-end connection of an environment,
// in the environment's `savedConnects` list.
struct SavedConnect {
    ConnectInfo *info;     // owned copy: every text duplicated (absent stays absent)
    BeHandle backendConn;
    SavedConnect *next;
};

constexpr int32_t kKeyColCacheBuckets = 101;
constexpr int32_t kKeyColCacheKeyBytes = 16;  // MD5 digest of the tables' names

std::atomic<long> gFailCopy{-1};
std::atomic<void (*)(const char *, size_t)> gSecretFreed{nullptr};

// A failure the test hook asks for (the next copy after n successful ones).
bool CopyShouldFail() {
    long n = gFailCopy.load();
    if (n < 0) return false;
    gFailCopy.store(n - 1);
    return n == 0;
}

// Frees one owned text; `secret` texts are overwritten first so that no copy of a
// password outlives the connection in freed memory.
void FreeText(const char *text, bool secret) {
    if (text == nullptr) return;
    char *p = const_cast<char *>(text);
    if (secret) {
        const size_t n = std::strlen(p);
        explicit_bzero(p, n);
        if (auto seen = gSecretFreed.load()) seen(p, n);
    }
    s_free(p);
}

void FreeConnectCopy(ConnectInfo *info) {
    if (info == nullptr) return;
    FreeText(info->address, false);
    FreeText(info->options, false);
    FreeText(info->serverType, false);
    FreeText(info->database, false);
    FreeText(info->dataSource, false);
    FreeText(info->dbOptions, false);
    FreeText(info->user, false);
    FreeText(info->password, true);
    FreeText(info->extra, false);
    s_free(info);
}

const char *Dup(const char *text) { return text != nullptr ? s_strdup(text) : nullptr; }

ConnectInfo *CopyConnectInfo(const ConnectInfo *src) {
    auto *copy = static_cast<ConnectInfo *>(s_alloc(1, sizeof(ConnectInfo)));
    std::memset(copy, 0, sizeof *copy);
    try {
        copy->address = Dup(src->address);
        copy->options = Dup(src->options);
        copy->serverType = Dup(src->serverType);
        copy->database = Dup(src->database);
        copy->dataSource = Dup(src->dataSource);
        copy->dbOptions = Dup(src->dbOptions);
        copy->user = Dup(src->user);
        copy->password = Dup(src->password);
        copy->extra = Dup(src->extra);
    } catch (...) {
        FreeConnectCopy(copy);
        throw;
    }
    copy->readOnly = src->readOnly;
    copy->loginTimeout = src->loginTimeout;
    return copy;
}

// Capability text of the connection (flags 1 to 12 after "001.005:").
int CapabilityText(BeHandle conn, void *buf, uint16_t size, uint16_t *len) {
    const BackendOps *base = ScsBase();
    int32_t version = 3;
    base->DRV_SetOption(conn, kPropOdbcVersion, &version);
    auto ask = [&](uint32_t code, int32_t *value) {
        int32_t v = 0;
        uint16_t l = 0;
        if (base->DRV_GetInfo(conn, code, &v, sizeof v, &l) != kErrNone) return false;
        *value = v;
        return true;
    };
    int32_t unused = 0;
    ask(kPropCapabilityProbe, &unused);
    int flag[13] = {};
    int32_t mask = 0;
    if (ask(kPropCapabilities, &mask)) {
        flag[1] = (mask & 0x0008) != 0;
        flag[2] = (mask & 0x0080) != 0;
        flag[3] = (mask & 0x0004) != 0;
        flag[4] = (mask & 0x0010) != 0;
        flag[5] = (mask & 0x0040) != 0;
        flag[10] = (mask & 0x0400) != 0;
        flag[11] = (mask & 0x2000) != 0;
        flag[12] = (mask & 0x4000) != 0;
    } else {
        const uint32_t codes[] = {kPropScrollCursors, kPropExecute2, kPropParamOp,
                                  kPropDynMixCursors, kPropSpOutDeferFetch};
        for (int i = 0; i < 5; ++i) {
            int32_t v = 0;
            flag[i + 1] = ask(codes[i], &v) && v != 0;
        }
    }
    int32_t v = 0;
    flag[6] = 1;
    flag[7] = ask(kPropCursorCommitBehavior, &v) ? static_cast<int>(v) : 0;
    flag[8] = ask(kPropCapabilityFlag8, &v) && v != 0;
    flag[9] = ask(kPropCapabilityFlag9, &v) && v != 0;
    char text[64];
    std::snprintf(text, sizeof text, "%03d.%03d:%d%d%d%d%d%d%d%d%d%d%d%d", 1, 5, flag[1], flag[2],
                  flag[3], flag[4], flag[5], flag[6], flag[7], flag[8], flag[9], flag[10],
                  flag[11], flag[12]);
    StrCopyOut(text, static_cast<char *>(buf), size, len);
    return kErrNone;
}

// Catalog results are served as static read-only cursors when a keyset-driven or
// dynamic cursor was asked for; forward-only and static cursors stay as they are.
int CatalogCursor(BeHandle stmt) {
    SCS *scs = ScsFind(stmt);
    if (scs == nullptr) return kErrArgumentValue;
    // The catalog's rows are a result of their own, the first.
    scs->flags &= static_cast<uint16_t>(~(SCS_LATER_RESULT | SCS_ROWS_COUNTED));
    if (scs->cursorType == kCursorKeyset || scs->cursorType == kCursorDynamic) {
        scs->cursorType = kCursorStatic;
        scs->concurrency = kConcurReadOnly;
    }
    return kErrNone;
}

// The row count of a back-end statement's current result.  What the server said of
// the statement behind it is the back-end's answer: the rows its changes changed (a
// run of them in a text rolled up), a RETURNING's rows, -1 for a SELECT.  The cursor
// answers only what it alone knows: over the result a scrollable cursor opened on a
// SELECT, that result's rows or the rows its last positioned or bulk operation
// changed; and for any other result of a scrollable cursor that it took whole
// (SCS_ROWS_COUNTED) and the server counted nothing of, its rows.  So a result of
// changes or of a RETURNING after a SELECT counts what the server said, whichever the
// cursor.
int RowCount(BeHandle h, const SCS *scs, void *buf, uint16_t size, uint16_t *len) {
    auto answer = [&](int32_t n) {
        if (buf == nullptr || size < sizeof n) return kErrArgumentValue;
        std::memcpy(buf, &n, sizeof n);
        if (len != nullptr) *len = sizeof n;
        return kErrNone;
    };
    const BackendOps *base = ScsBase();
    const bool opened = scs->analysisKind == kAnalysisSelect && !(scs->flags & SCS_LATER_RESULT);
    if (scs->cursorType == kCursorForwardOnly || !(opened || (scs->flags & SCS_ROWS_COUNTED)))
        return base->DRV_GetInfo(h, kPropRowCount, buf, size, len);
    if (opened) return answer(scs->opRowCount != -1 ? scs->opRowCount : scs->rowCount);
    int32_t server = -1;
    uint16_t got = 0;
    const int rc = base->DRV_GetInfo(h, kPropRowCount, &server, sizeof server, &got);
    if (rc != kErrNone) return rc;
    return answer(server < 0 ? scs->rowCount : server);
}

template <typename Slot, typename... Args>
int Catalog(Slot slot, BeHandle stmt, Args... args) {
    int rc = CatalogCursor(stmt);
    if (rc != kErrNone) return rc;
    if (slot == nullptr) return kErrNotCapable;
    return slot(stmt, args...);
}

}  // namespace

void TEST_ScsFailConnectCopy(long n) { gFailCopy.store(n); }
void TEST_ScsOnSecretFreed(void (*seen)(const char *bytes, size_t n)) { gSecretFreed.store(seen); }

int scs_p_GetInfo(BeHandle h, uint32_t code, void *buf, uint16_t size, uint16_t *len) {
    const BackendOps *base = ScsBase();
    switch (PropLevel(code)) {
        case 2:
            if (ScsConnRec(h) == nullptr) return kErrArgumentValue;
            if (code == kPropCapabilityText) return CapabilityText(h, buf, size, len);
            break;
        case 3: {
            SCS *scs = ScsFind(h);
            if (scs == nullptr) return kErrArgumentValue;
            if (code == kPropRowCount) return RowCount(h, scs, buf, size, len);
            break;
        }
        default:
            break;
    }
    return base->DRV_GetInfo(h, code, buf, size, len);
}

int scs_p_Connect(BeHandle env, const ConnectInfo *info, BeHandle *conn) {
    const BackendOps *base = ScsBase();
    PgEnvRec *envRec = ScsEnvRec(env);
    if (envRec == nullptr) return kErrArgumentValue;
    int rc = base->DRV_Connect(env, info, conn);
    if (rc != kErrNone) return rc;
    // A connection whose bookkeeping cannot be made is not handed out: its server
    // session is closed again, so that a failed connect leaves nothing open.
    ConnectInfo *copy = nullptr;
    htab *cache = nullptr;
    SavedConnect *node = nullptr;
    try {
        if (CopyShouldFail()) throw std::bad_alloc();
        copy = CopyConnectInfo(info);
        cache = htab_create(kKeyColCacheBuckets, kKeyColCacheKeyBytes);
        if (cache == nullptr) throw std::bad_alloc();
        node = static_cast<SavedConnect *>(s_alloc(1, sizeof(SavedConnect)));
    } catch (const std::bad_alloc &) {
        FreeConnectCopy(copy);
        htab_free(cache);
        base->DRV_Disconnect(*conn);
        *conn = 0;
        return kErrMemory;
    }
    node->info = copy;
    node->backendConn = *conn;
    node->next = nullptr;
    {
        std::lock_guard<RecursiveMutex> guard(ScsCursorListsLock());
        auto **link = reinterpret_cast<SavedConnect **>(&envRec->savedConnects);
        while (*link != nullptr) link = &(*link)->next;
        *link = node;
    }
    PgConnRec *connRec = ScsConnRec(*conn);
    if (connRec != nullptr) {
        connRec->serverHandle = env;
        connRec->keyColCache = cache;
    } else {
        htab_free(cache);
    }
    return kErrNone;
}

int scs_p_Disconnect(BeHandle conn) {
    PgConnRec *connRec = ScsConnRec(conn);
    if (connRec == nullptr) return kErrArgumentValue;
    PgEnvRec *envRec = ScsEnvRec(connRec->serverHandle);
    if (envRec != nullptr) {
        SavedConnect *found = nullptr;
        {
            std::lock_guard<RecursiveMutex> guard(ScsCursorListsLock());
            auto **link = reinterpret_cast<SavedConnect **>(&envRec->savedConnects);
            while (*link != nullptr && (*link)->backendConn != conn) link = &(*link)->next;
            if (*link != nullptr) {
                found = *link;
                *link = found->next;
            }
        }
        if (found != nullptr) {
            FreeConnectCopy(found->info);
            s_free(found);
        }
    }
    KS_KeyColCacheFree(connRec->keyColCache);
    connRec->keyColCache = nullptr;
    return ScsBase()->DRV_Disconnect(conn);
}

int ScsConnectLike(BeHandle conn, BeHandle *newConn) {
    *newConn = 0;
    PgConnRec *connRec = ScsConnRec(conn);
    PgEnvRec *envRec = connRec != nullptr ? ScsEnvRec(connRec->serverHandle) : nullptr;
    if (envRec == nullptr) return kErrGeneral;
    // A copy of the saved information: the connect runs outside the lists' lock, so
    // that other connections' connects and releases do not wait for this server.
    struct CopyFree {
        void operator()(ConnectInfo *info) const { FreeConnectCopy(info); }
    };
    std::unique_ptr<ConnectInfo, CopyFree> info;
    try {
        std::lock_guard<RecursiveMutex> guard(ScsCursorListsLock());
        for (auto *p = static_cast<SavedConnect *>(envRec->savedConnects); p != nullptr; p = p->next)
            if (p->backendConn == conn) {
                info.reset(CopyConnectInfo(p->info));
                break;
            }
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    if (!info) return kErrGeneral;
    // The second session is read-only while the first is, however it became so.  It
    // gets the default data-source settings (the copy carries none), and why it could
    // not connect is not kept: the caller reports its own failure.
    info->readOnly = connRec->accessMode != 0 ? 1 : 0;
    const int rc = ScsBase()->DRV_Connect(connRec->serverHandle, info.get(), newConn);
    // The connection timeout the application set holds for this session too.
    if (PgConnRec *made = rc == kErrNone ? ScsConnRec(*newConn) : nullptr)
        pg_session_set_request_timeout(&made->session, connRec->session.requestTimeoutSec);
    return rc;
}

int TEST_ScsSavedConnectCount(BeHandle env) {
    PgEnvRec *envRec = ScsEnvRec(env);
    if (envRec == nullptr) return -1;
    std::lock_guard<RecursiveMutex> guard(ScsCursorListsLock());
    int n = 0;
    for (auto *p = static_cast<SavedConnect *>(envRec->savedConnects); p != nullptr; p = p->next)
        ++n;
    return n;
}

int scs_p_AllocStmt(BeHandle conn, BeHandle *stmt) {
    const BackendOps *base = ScsBase();
    int rc = base->DRV_AllocStmt(conn, stmt);
    if (rc != kErrNone) return rc;
    PgStmtRec *rec = ScsStmtRec(*stmt);
    if (rec == nullptr) return kErrArgumentValue;
    SCS *scs = &rec->cursor;
    rc = scs_p_CursorInit(scs, *stmt, conn, ScsBaseIface(), rec);
    if (rc != kErrNone) {
        scs_p_CollectMessages(scs);
        return rc;
    }
    if (scs->cacheAllResults) {
        rc = scs_p_SetCursorOption(scs, kPropCursorType, kCursorStatic);
        if (rc == kErrNone || rc == kErrOptionChanged) scs->cursorType = kCursorStatic;
        return rc;
    }
    return kErrNone;
}

int scs_p_FreeStmt(BeHandle stmt) {
    SCS *scs = ScsFind(stmt);
    if (scs == nullptr) return kErrArgumentValue;
    scs_p_CursorFree(scs);
    return ScsBase()->DRV_FreeStmt(stmt);
}

int scs_p_DDColumnPrivileges(BeHandle s, CatalogArgs *a) {
    return Catalog(ScsBase()->DRV_DDColumnPrivileges, s, a);
}
int scs_p_DDColumns(BeHandle s, CatalogArgs *a) { return Catalog(ScsBase()->DRV_DDColumns, s, a); }
int scs_p_DDForeignKeys(BeHandle s, CatalogArgs *a) {
    return Catalog(ScsBase()->DRV_DDForeignKeys, s, a);
}
int scs_p_DDPrimaryKeys(BeHandle s, CatalogArgs *a) {
    return Catalog(ScsBase()->DRV_DDPrimaryKeys, s, a);
}
int scs_p_DDProcedureColumns(BeHandle s, CatalogArgs *a) {
    return Catalog(ScsBase()->DRV_DDProcedureColumns, s, a);
}
int scs_p_DDProcedures(BeHandle s, CatalogArgs *a) {
    return Catalog(ScsBase()->DRV_DDProcedures, s, a);
}
int scs_p_DDSpecialColumns(BeHandle s, CatalogArgs *a) {
    return Catalog(ScsBase()->DRV_DDSpecialColumns, s, a);
}
int scs_p_DDStatistics(BeHandle s, CatalogArgs *a) {
    return Catalog(ScsBase()->DRV_DDStatistics, s, a);
}
int scs_p_DDTablePrivileges(BeHandle s, CatalogArgs *a) {
    return Catalog(ScsBase()->DRV_DDTablePrivileges, s, a);
}
int scs_p_DDTables(BeHandle s, CatalogArgs *a) { return Catalog(ScsBase()->DRV_DDTables, s, a); }
int scs_p_DDTypeInfo(BeHandle s, int16_t sqlType) {
    return Catalog(ScsBase()->DRV_DDTypeInfo, s, sqlType);
}
