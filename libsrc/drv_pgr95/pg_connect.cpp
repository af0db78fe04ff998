// The back-end environment and DRV_Connect / DRV_Disconnect (see pg_connect.h).
#include "drv_pgr95/pg_connect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "drv_pgr95/conn_records.h"
#include "drv_pgr95/pg_charset.h"
#include "drv_pgr95/pg_escape_scan.h"
#include "drv_pgr95/pg_connect_options.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_settings.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_txn.h"
#include "drv_pgr95/pg_variant.h"
#include "platform/locks.h"
#include "util/codepage.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/utalloc.h"

namespace {

// The environment is shared by every connection of the process.  Its reference count
// and handle change only under g_envMutex (constant-initialised, never destroyed).
std::mutex g_envMutex;
int g_envUsers = 0;
BeHandle g_envHandle = 0;

int RestoreHook(PgSession *, uint32_t connHandle) {
    return PgSessionRestore(connHandle) ? 0 : 1;
}

void LowerAscii(char *text) {
    for (; text && *text; ++text)
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

void FreeSecret(char *text) {
    if (text == nullptr) return;
    explicit_bzero(text, strlen(text));
    s_free(text);
}

// The SQLSTATE of a message of a failed login, which the protocol does not carry: a
// system failure (native code an errno) could not reach the server (08001); the server
// refused the login for its password (28000) or for another reason, such as an unknown
// database or role (08004).  Null for messages of the driver's own.
const char *LoginFailureState(const PgErrorNode *node) {
    if (node->code == 0) return nullptr;
    if (node->code != 1) return "08001";
    return strstr(node->text, "authentication failed") != nullptr ? "28000" : "08004";
}

// The SQLSTATE of a message of a set-up that lost its session: a system failure is
// 08001, as in the login; the server's own messages keep theirs.
const char *SetUpFailureState(const PgErrorNode *node) {
    return node->code > 1 ? "08001" : nullptr;
}

// Ends and frees a connection that is in the connection table.
void DropConnection(PgConnRec *conn) {
    HandleTableRemove(PgConnTable(), conn->handle);
    PgErrListClear(&conn->errors);
    pg_session_terminate(&conn->session);
    PgConnFree(conn);
}

// A connect that fails after the login: the reason goes to the connect's failure list
// (the caller reads it there, the connection handle being gone).
int FailAfterLogin(PgConnRec *conn, PgErrorList *failures, const char *text) {
    LOG_AT(kLogError, "%s", text);
    // Posted first: when that runs out of memory, the caller still drops the record.
    PgPostErrorText(failures, text, kErrGeneral);
    DropConnection(conn);
    return kErrGeneral;
}

// The session set-up lost the session (the login timeout expired during it, or the
// server went away or broke the protocol): the connect fails as a failed login does,
// with the protocol client's words, which move to the connect's failure list.
int FailSetUpLost(PgConnRec *conn, PgErrorList *failures) {
    LOG_AT(kLogError, "the session was lost during its set-up");
    PgErrListClear(failures);
    PgErrListMove(failures, &conn->errors);
    // A system failure here (the login timeout expired, the link broke) says what it
    // says in the login itself: 08001, whichever phase of the connect it ended.
    PgErrListRestate(failures, 0, SetUpFailureState);
    DropConnection(conn);
    return kErrConnectRejected;
}

// A narrow connect under a QV_ANSI_CHARSET that names no charset: the application's
// text could only be read in another one.  kErrGeneral, posted on the failure list.
int RefuseCodePageSetting(PgErrorList *failures) {
    char msg[256];
    snprintf(msg, sizeof msg,
             "%s names %.64s, which is neither a charset iconv knows as ASCII-compatible nor an "
             "encoding of the server: narrow text has no charset to be read in",
             kAnsiCharsetEnv, CodePageRejectedSetting());
    LOG_AT(kLogError, "%s", msg);
    PgPostErrorText(failures, msg, kErrGeneral);
    return kErrGeneral;
}

// A narrow session whose ANSI code page the server cannot speak: `rc` kErrNotCapable
// when it has no client encoding for it, else the server refused the encoding (its
// message, in the connection's list, follows the driver's).
int FailCodePage(PgConnRec *conn, PgErrorList *failures, int rc) {
    char msg[256];
    if (rc == kErrNotCapable)
        snprintf(msg, sizeof msg,
                 "The server has no client encoding for the ANSI code page %.64s (%s): text in "
                 "it cannot reach the server as its characters",
                 CodePageName(), kAnsiCharsetEnv);
    else
        snprintf(msg, sizeof msg,
                 "The server refused the client encoding %.64s for the ANSI code page %.64s (%s)",
                 PgSessionClientEncoding(conn), CodePageName(), kAnsiCharsetEnv);
    LOG_AT(kLogError, "%s", msg);
    PgPostErrorText(failures, msg, kErrGeneral);
    PgErrListMove(failures, &conn->errors);
    DropConnection(conn);
    return kErrGeneral;
}

// Wide connects: the server speaks UTF-8 (UNICODE) from 7.3 on; older servers get a
// converter between their charset and UTF-8.  0 or kErrGeneral (posted).
int SetUpWideClient(PgConnRec *conn, PgErrorList *failures) {
    if (conn->serverVersion >= 7003000) {
        PgSetClientEncoding(conn, "UNICODE");
        conn->utf8Client = 1;
    } else {
        const char *charset = PgEncodingToCharset(conn->serverEncoding);
        if (charset == nullptr) {
            char msg[160];
            snprintf(msg, sizeof msg, "Unsupported DBMS encoding [%.64s].", conn->serverEncoding);
            return FailAfterLogin(conn, failures, msg);
        }
        conn->utf8Client = 0;
        conn->charsetConv = CharsetConvCreate(charset, "UTF-8");
        conn->session.conv = conn->charsetConv;
    }
    conn->session.utf8Client = 1;
    return kErrNone;
}

}  // namespace

namespace {

// The environment record the forking thread locked (null: there was none).
PgEnvRec *gForkEnv = nullptr;

HandleTable *const kPgTables[] = {PgEnvTable(), PgConnTable(), PgStmtTable()};

}  // namespace

void PgForkPrepare() {
    g_envMutex.lock();
    gForkEnv = g_envUsers > 0 ? static_cast<PgEnvRec *>(HandleTableLookup(PgEnvTable(), g_envHandle)) : nullptr;
    if (gForkEnv != nullptr) gForkEnv->lock.lock();
    for (HandleTable *table : kPgTables) HandleTableLock(table);
}

void PgForkParent() {
    for (HandleTable *table : kPgTables) HandleTableUnlock(table);
    if (gForkEnv != nullptr) gForkEnv->lock.unlock();
    g_envMutex.unlock();
}

void PgForkChild() {
    // The locks the parent's forking thread held are not destroyed: a std::mutex has
    // nothing to destroy, and the others' owner is a thread of the parent.
    for (HandleTable *table : kPgTables) HandleTableResetLockInChild(table);
    if (gForkEnv != nullptr) new (&gForkEnv->lock) std::recursive_mutex();
    new (&g_envMutex) std::mutex();
}

int PgEnvUsers() {
    std::lock_guard<std::mutex> lock(g_envMutex);
    return g_envUsers;
}

PgConnRec *PgConnFind(BeHandle h) {
    return static_cast<PgConnRec *>(HandleTableLookup(PgConnTable(), h));
}

unsigned PgConnSqlOptions(const PgConnRec *conn) {
    return (conn->standardStrings ? 0u : static_cast<unsigned>(kPgSqlBackslashQuotes)) |
           conn->session.scanCharset;
}

int PgConnIsAutocommit(BeHandle h) {
    PgConnRec *conn = PgConnFind(h);
    return conn != nullptr && conn->autocommit ? 1 : 0;
}

int DRV_AllocEnv(const BackendEnvRequest *, BeHandle *out) {
    std::lock_guard<std::mutex> lock(g_envMutex);
    if (g_envUsers > 0) {
        ++g_envUsers;
        if (out) *out = g_envHandle;
        return kErrNone;
    }
    PgInstallWireErrorHandler();
    pg_set_restore_hook(RestoreHook);
    PgInstallSettingsHook();
    if (PgHandleTablesInit() != kErrNone) return kErrGeneral;
    if (out) *out = 0;
    PgEnvRec *env = new (std::nothrow) PgEnvRec();
    if (env == nullptr) {
        PgHandleTablesDestroy();
        return kErrMemory;
    }
    env->errors.guard = &env->lock;
    Handle h = 0;
    if (HandleTableAdd(PgEnvTable(), &h, env) != 0) {
        delete env;
        PgHandleTablesDestroy();
        return kErrGeneral;
    }
    g_envHandle = h;
    g_envUsers = 1;
    if (out) *out = h;
    return kErrNone;
}

int DRV_FreeEnv(BeHandle h) {
    std::lock_guard<std::mutex> lock(g_envMutex);
    auto *env = static_cast<PgEnvRec *>(HandleTableLookup(PgEnvTable(), h));
    if (env == nullptr || g_envUsers <= 0) return kErrArgumentValue;
    if (--g_envUsers == 0) {
        HandleTableRemove(PgEnvTable(), h);
        PgHandleTablesDestroy();
        PgErrListClear(&env->errors);
        delete env;
        g_envHandle = 0;
    }
    return kErrNone;
}

void PgConnFree(PgConnRec *conn) {
    if (conn == nullptr) return;
    s_free(conn->host);
    s_free(conn->database);
    s_free(conn->user);
    s_free(conn->serverEncoding);
    s_free(conn->maxIndexKeys);
    CharsetConvFree(conn->charsetConv);
    s_free(conn->settings.initSqlFile);
    s_free(conn->settings.dbmsName);
    PgErrListClear(&conn->errors);
    delete conn;
}

namespace {

struct SecretFree {
    void operator()(char *p) const { FreeSecret(p); }
};

// Messages that accumulate during the connect (its warnings, or why it failed), freed
// with it when the connect does not hand them over.
struct WarningList {
    PgErrorList list{1, nullptr, nullptr};
    WarningList() = default;
    WarningList(const WarningList &) = delete;
    WarningList &operator=(const WarningList &) = delete;
    ~WarningList() { PgErrListClear(&list); }
};

// DRV_Connect after the record was made.  Failures free what they made and return,
// why in `failures`, a list of this connect's own (connects of other threads run beside
// it); only an allocation failure throws, with the record still to be released.
int ConnectRecord(PgEnvRec *env, const ConnectInfo *info, PgConnRec *conn, PgErrorList *failures,
                  BeHandle *out) {
    // The connection's own copy of the data source's settings, texts included.
    if (info->settings != nullptr) {
        conn->settings = *info->settings;
        conn->settings.initSqlFile = s_strdup(info->settings->initSqlFile);
        conn->settings.dbmsName = s_strdup(info->settings->dbmsName);
    }

    if (kPgVariant.wideText && info->options != nullptr &&
        strlen(info->options) >= kWideClientMarkerLength &&
        memcmp(info->options, kWideClientMarker, kWideClientMarkerLength) == 0)
        conn->wideClient = 1;
    conn->odbcVersion = 2;
    conn->user = s_strdup(info->user);
    conn->database = s_strdup(info->database);
    std::unique_ptr<char, SecretFree> password(s_strdup(info->password));
    conn->readOnly = conn->accessMode = info->readOnly ? 1 : 0;

    int rc = kErrNone;
    if (const char *host = getenv("PGHOST"); host != nullptr && *host != '\0')
        conn->host = s_strdup(host);
    if (const char *port = getenv("PGPORT"); port != nullptr && *port != '\0' &&
                                                !PgParsePort(port, &conn->port)) {
        PgPostErrorText(failures, "Invalid port number in PGPORT", kErrConnectRejected);
        rc = kErrConnectRejected;
    }
    PgConnectOptions opts;
    if (rc == kErrNone && !conn->wideClient && CodePageRejectedSetting() != nullptr)
        rc = RefuseCodePageSetting(failures);
    if (rc == kErrNone && info->dbOptions != nullptr && *info->dbOptions != '\0')
        rc = PgParseConnectOptions(info->dbOptions, &opts, failures);
    if (rc != kErrNone) {
        PgConnFree(conn);
        return rc;
    }
    // The options replace what PGHOST and PGPORT said.
    if (opts.noTransactions) conn->noTransactions = 1;
    if (opts.hasHost) {
        char *host = s_strdup(opts.host.c_str());
        s_free(conn->host);
        conn->host = host;
    }
    if (opts.hasPort) conn->port = opts.port;
    if (opts.hsfix) conn->settings.hsfix = 1;
    if (conn->settings.hsfix) {
        conn->settings.noQuotedIds = 1;
        conn->settings.jet = 1;
        LowerAscii(conn->user);
        LowerAscii(password.get());
        LowerAscii(conn->database);
    }

    PgSession *s = pg_session_init(&conn->session);
    pg_session_set_owner(s, failures);
    if (info->loginTimeout > 0)
        pg_session_set_connect_timeout(s, info->loginTimeout > INT32_MAX ? INT32_MAX
                                                                          : static_cast<int>(info->loginTimeout));
    pg_session_set_autocommit(s, 1);
    const uint32_t earlier = PgErrListCount(failures);
    // The login timeout bounds the whole connect: the login, the set-up queries and the
    // initial SQL file.
    pg_login_limit_begin(s);
    int login = pg_session_connect(s, conn->host, static_cast<uint16_t>(conn->port),
                                   conn->database, conn->user, password.get());
    password.reset();
    if (login != 0) {
        PgErrListRestate(failures, earlier, LoginFailureState);
        pg_session_free(s);
        PgConnFree(conn);
        return kErrConnectRejected;
    }
    pg_session_set_owner(s, &conn->errors);
    if (conn->settings.jet) pg_session_set_jet(s);
    pg_session_set_odbc_version(s, 2);
    // The session starts in autocommit mode; a no-autocommit data source opens its
    // first block only after the set-up below, whose statements must not end it.
    conn->autocommit = 1;
    conn->stmtFlag = 0;
    conn->env = env;
    conn->isolation = kPgIsolationReadCommitted;

    Handle h = 0;
    if (HandleTableAdd(PgConnTable(), &h, conn) != 0) {
        pg_session_terminate(s);
        PgConnFree(conn);
        return kErrMemory;
    }
    conn->handle = h;
    pg_session_set_handle(s, h);
    pg_session_set_reconnect(s, opts.reconnect ? 1 : 0);

    // A current server takes the whole set-up in one round trip; any other runs it
    // statement by statement.  The settings it sets are the driver's own.
    s->flags |= kPgSettingsHeld;
    const bool oneQuery = PgSetUpInOneQuery(conn);
    if (!pg_session_connected(s)) return FailSetUpLost(conn, failures);
    if (!oneQuery) PgQueryServerInfo(conn);
    s->serverVersion = conn->serverVersion;
    s->scanCharset = PgScanCharsetOf(PgSessionClientEncoding(conn));
    if (!pg_session_connected(s)) return FailSetUpLost(conn, failures);
    if (conn->serverEncoding == nullptr) return FailAfterLogin(conn, failures, "Can't load DBMS encoding.");
    // A narrow session (every one of the narrow deliverable, and one the wide
    // deliverable opens through a narrow connect) speaks the ANSI code page, or none.
    const bool narrow = !conn->wideClient && conn->serverVersion >= 7003000;
    if (oneQuery) {
        if (narrow && PgSessionClientEncoding(conn) == nullptr) return FailCodePage(conn, failures, kErrNotCapable);
        PgSetAutocommitOn(conn);
    } else {
        PgSetSessionDefaults(conn);
        if (conn->wideClient && SetUpWideClient(conn, failures) != kErrNone) return kErrGeneral;
        if (const int rc = narrow ? PgSetCodePageEncoding(conn) : kErrNone; rc != kErrNone) {
            if (!pg_session_connected(s)) return FailSetUpLost(conn, failures);
            return FailCodePage(conn, failures, rc);
        }
    }
    PgSettingsSetUpDone(conn);
    // Why the initial SQL file did not run, and what of the driver's settings it
    // changed and the driver set back, are warnings of the connect.  It may change
    // standard_conforming_strings too: a server from 8.1 on reads that back with the
    // other settings, an older one below.
    WarningList warnings;
    if (conn->settings.initSqlFile != nullptr) {
        PgExecInitSql(conn, conn->settings.initSqlFile, &warnings.list);
        s->flags |= kPgSettingsChanged;
        std::string setBack;
        if (PgFollowSettings(conn, &setBack) && !setBack.empty())
            PgPostErrorText(&warnings.list, setBack.c_str(), kErrGeneralWarning);
    }
    if (!oneQuery) PgQueryStandardStrings(conn);
    // Without transactions (-T) there is no manual-commit mode for NOAC to start in.
    if (conn->settings.noAutocommit && !conn->noTransactions) PgTransact(conn, kPgTxnAutocommitOff);
    if (!pg_session_connected(s)) return FailSetUpLost(conn, failures);
    pg_time_limit_end(s, PgTimeLimit{});  // queries from now on take as long as they take
    PgCancelTargetUpdate(conn);
    // Failures of the set-up were logged; their server messages must not surface as
    // diagnostics of the connection's first statement.  The warnings are the connect's.
    PgErrListClear(&conn->errors);
    PgErrListMove(&conn->errors, &warnings.list);
    if (out) *out = h;
    return kErrNone;
}

}  // namespace

int DRV_Connect(BeHandle envHandle, const ConnectInfo *info, BeHandle *out) {
    auto *env = static_cast<PgEnvRec *>(HandleTableLookup(PgEnvTable(), envHandle));
    if (env == nullptr || info == nullptr) return kErrArgumentValue;
    if (out) *out = 0;
    PgConnRec *conn = new (std::nothrow) PgConnRec();
    if (conn == nullptr) return kErrMemory;
    // No socket until the login: a failure before it closes nothing (a zeroed session
    // would name descriptor 0, the application's).
    pg_session_init(&conn->session);
    WarningList failures;
    int rc;
    try {
        rc = ConnectRecord(env, info, conn, &failures.list, out);
    } catch (const std::bad_alloc &) {
        DropConnection(conn);  // nothing of it stays registered or connected
        rc = kErrMemory;
    }
    if (rc != kErrNone && info->failure != nullptr) PgErrListTakeMessages(&failures.list, info->failure);
    return rc;
}

int DRV_Disconnect(BeHandle h) {
    PgConnRec *conn = PgConnFind(h);
    if (conn == nullptr) return kErrArgumentValue;
    if (conn->txnFlags & kPgTxnResultPending) {
        // Rows still on the session are not read off only to be dropped: the session
        // is closed in the middle of them, and the server, seeing it end, rolls back
        // the transaction it has open.
        PgForgetPendingResult(conn);
    } else {
        PgTransact(conn, kPgTxnRollback);
    }
    PgStmtFreeAllOf(conn);
    DropConnection(conn);
    return kErrNone;
}
