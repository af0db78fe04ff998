// Protocol session life: hooks, connect with the start-up packet, close, reconnect,
// free, and the frontend messages (see pg_session.h).  The start-up exchange itself
// (authentication requests, key data, ready-for-query) runs in the message loop.
#include "drv_pgr95/pg_session.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "drv_pgr95/pg_escape_scan.h"
#include "drv_pgr95/pg_messages.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "util/column_desc.h"
#include "util/log.h"
#include "util/utalloc.h"

namespace {

int SilentErrorHook(PgSession *, int, int, int, const char *, const char *) { return 0; }
int SilentNoticeHook(PgSession *, const char *) { return 0; }

PgErrorHook g_errorHook = SilentErrorHook;
PgNoticeHook g_noticeHook = SilentNoticeHook;
PgRestoreHook g_restoreHook = nullptr;
PgSettingsHook g_settingsHook = nullptr;

constexpr uint32_t kProtocol20 = 0x00020000;

void FreeSecret(char *&p) {
    if (p != nullptr) {
        explicit_bzero(p, strlen(p));
        s_free(p);
        p = nullptr;
    }
}

void ReleaseTexts(PgSession *s) {
    s_free(s->host);
    s_free(s->user);
    s_free(s->database);
    FreeSecret(s->password);
    s->host = s->user = s->database = nullptr;
}

// Keeps the statements of the query being sent that act on the transaction block
// beyond their command tags, in place of the last query's.
void KeepBlockStatements(PgSession *s, const std::vector<PgBlockStatement> &statements) {
    s_free(s->blockStatements);
    s->blockStatements = nullptr;
    s->blockStatementCount = 0;
    if (statements.empty()) return;
    s->blockStatements = static_cast<PgBlockStatement *>(s_alloc(statements.size(), sizeof(PgBlockStatement)));
    if (s->blockStatements == nullptr) return;
    std::copy(statements.begin(), statements.end(), s->blockStatements);
    s->blockStatementCount = static_cast<int32_t>(statements.size());
}

constexpr int32_t kCancelRequestCode = 80877102;  // 1234 << 16 | 5678

int64_t NowMs() { return static_cast<int64_t>(proc_tick_count()); }

// The connect time limit in milliseconds.  The application may set any 32-bit login
// timeout: a limit longer than an int of milliseconds holds (about 24 days) is cut to
// that.
int TimeoutMs(const PgSession *s) {
    int sec = s->connectTimeoutSec > 0 ? s->connectTimeoutSec : kPgDefaultConnectTimeoutSec;
    return sec > INT_MAX / 1000 ? INT_MAX : sec * 1000;
}

// Milliseconds left of the running limit, at least 1 (0 without a limit).
int LimitLeftMs(const PgSession *s) {
    if (s->deadlineMs <= 0) return 0;
    int64_t left = s->deadlineMs - NowMs();
    return left < 1 ? 1 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace

// ---- Hooks ----

int pg_set_error_hook(PgErrorHook hook) {
    g_errorHook = hook ? hook : SilentErrorHook;
    return 0;
}

int pg_set_notice_hook(PgNoticeHook hook) {
    g_noticeHook = hook ? hook : SilentNoticeHook;
    return 0;
}

int pg_set_restore_hook(PgRestoreHook hook) {
    g_restoreHook = hook;
    return 0;
}

int pg_set_settings_hook(PgSettingsHook hook) {
    g_settingsHook = hook;
    return 0;
}

int pg_notice(PgSession *s, const char *text) { return g_noticeHook(s, text); }

// ---- Error reporting ----

int pg_report_error(PgSession *s, const char *text) {
    g_errorHook(s, 3, kPgDriverWords, 0, text, nullptr);
    return 1;
}

int pg_report_server_error(PgSession *s, const char *text) {
    g_errorHook(s, 3, 1, 0, text, nullptr);
    return 1;
}

int pg_report_sys_error_code(PgSession *s, const char *text, int sysError, const char *sysText) {
    g_errorHook(s, 3, 0, sysError, text, sysText);
    return 1;
}

int pg_report_sys_error(PgSession *s, const char *text) {
    int err = errno;
    char buf[256];
    const char *sysText = err != 0 ? strerror_r(err, buf, sizeof buf) : nullptr;
    return pg_report_sys_error_code(s, text, err, sysText);
}

namespace {

// What became of the transaction block of a session whose link was lost (or is lost
// now), as the words that report the loss go on: "" outside a block.
std::string LostBlockWords(const PgSession *s) {
    if (s == nullptr) return "";
    if (s->flags & kPgLostInCommit)
        return "; it was lost during a COMMIT, and whether the transaction was committed is not known";
    if (s->flags & kPgInBlock)
        return "; it was lost inside a transaction, whose work is not committed: the server rolls back the "
               "transaction of a session it loses";
    return "";
}

// The words of a link failure met on `s` now.  A link found lost while the session was
// idle (at ready-for-query, or before a query went out whole) ends the transaction
// block that waited on it: the words say so, whichever call found it, since the
// outcome of no statement of that call says it.  One lost while a query was out is
// that query's, whose caller says what of it may have run (a commit among it included).
std::string LinkFailureWords(const PgSession *s, const char *text) {
    std::string words = std::string("Communication link failure: ") + text;
    if (s != nullptr && pg_session_connected(s) &&
        (s->state == PgSessionState::kReady || !(s->flags & kPgQueryOut)))
        words += LostBlockWords(s);
    return words;
}

}  // namespace

int pg_report_link_failure(PgSession *s, const char *text) {
    g_errorHook(s, 3, kPgLinkFailure, 0, LinkFailureWords(s, text).c_str(), nullptr);
    return 1;
}

int pg_report_dead(PgSession *s) {
    const std::string text = "Communication link failure: connection is dead" + LostBlockWords(s);
    g_errorHook(s, 3, kPgLinkFailure, 0, text.c_str(), nullptr);
    return 1;
}

int pg_connection_lost(PgSession *s) {
    const int err = errno;
    char buf[256];
    const char *sysText = err != 0 ? strerror_r(err, buf, sizeof buf) : nullptr;
    // The system's words go with the loss, before what it did to the transaction.
    std::string what = "connection terminated or invalid response from backend";
    if (sysText != nullptr && *sysText != '\0') what += std::string(": ") + sysText;
    g_errorHook(s, 3, kPgLinkFailure, err, LinkFailureWords(s, what.c_str()).c_str(), nullptr);
    pg_session_break(s);
    return 1;
}

int pg_protocol_failure(PgSession *s, int type) {
    LOG_AT(kLogError, "protocol failure (%d)", type);
    pg_report_error(s, "protocol failure with postgres");
    pg_session_break(s);
    return 1;
}

int pg_input_failed(PgSession *s) {
    if (errno == EMSGSIZE) return pg_protocol_failure(s, 0);
    if (errno == ETIMEDOUT && s->limitKind == kPgLimitRequest) {
        pg_report_link_failure(s, "the connection timeout expired while waiting for the server; "
                                  "the connection was closed");
        pg_session_break(s);
        return 1;
    }
    if (errno == ETIMEDOUT) {
        pg_report_sys_error(s, s->limitKind == kPgLimitQuery
                                   ? "the server did not answer the cancel of a query whose "
                                     "time limit expired"
                                   : "timeout expired while waiting for the server");
        pg_session_break(s);
        return 1;
    }
    return pg_connection_lost(s);
}

// ---- Time limits ----

PgTimeLimit pg_time_limit_begin(PgSession *s, int64_t ms, int32_t kind) {
    PgTimeLimit previous{s->deadlineMs, s->limitKind, s->limitMs};
    if (s->deadlineMs > 0 || ms <= 0) return previous;
    s->deadlineMs = NowMs() + ms;
    s->limitKind = kind;
    s->limitMs = ms;
    s->flags &= ~kPgTimedOut;
    return previous;
}

void pg_time_limit_end(PgSession *s, PgTimeLimit previous) {
    s->deadlineMs = previous.deadlineMs;
    s->limitKind = previous.kind;
    s->limitMs = previous.ms;
}

PgTimeLimit pg_time_limit_join(PgSession *s, const PgSession *within) {
    if (within == nullptr || within->deadlineMs <= 0 || within->limitKind != kPgLimitQuery)
        return PgTimeLimit{s->deadlineMs, s->limitKind, s->limitMs};
    // A limit that ran out already still limits: the call is over at once.
    const int64_t left = within->deadlineMs - NowMs();
    return pg_time_limit_begin(s, left > 0 ? left : 1, kPgLimitQuery);
}

PgTimeLimit pg_request_limit_begin(PgSession *s) {
    return pg_time_limit_begin(s, int64_t{s->requestTimeoutSec} * 1000, kPgLimitRequest);
}

PgTimeLimit pg_login_limit_begin(PgSession *s) {
    return pg_time_limit_begin(s, TimeoutMs(s), kPgLimitLogin);
}

int pg_time_limit_expired(PgSession *s) {
    if (s->limitKind != kPgLimitQuery) return -1;
    if (s->flags & kPgTimedOut) return -1;  // the grace period passed in silence too
    // The answer fails whatever comes now; the server is asked to stop working on it
    // and given the grace period to say so.
    s->flags |= kPgTimedOut | kPgErrorSeen;
    // One grace period in all: delivering the cancel (to a server that may not take
    // it) counts within it, so the call ends at the limit plus the grace at the latest.
    const int grace = s->cancelGraceMs > 0 ? s->cancelGraceMs : kPgDefaultCancelGraceMs;
    s->deadlineMs = NowMs() + grace;
    LOG_AT(kLogWarning, "query time limit expired: asking the server to cancel");
    pg_cancel_request(s->host, s->port, s->backendPid, s->backendKey, grace);
    return 0;
}

void pg_time_limit_arrived(PgSession *s) {
    if (!s->readingOff || s->deadlineMs <= 0) return;
    const bool renews = s->limitKind == kPgLimitRequest || (s->limitKind == kPgLimitQuery && !(s->flags & kPgTimedOut));
    if (!renews) return;
    const int64_t renewed = NowMs() + s->limitMs;
    if (renewed > s->deadlineMs) s->deadlineMs = renewed;
}

int pg_cancel_request(const char *host, uint16_t port, int32_t pid, int32_t key, int timeoutMs) {
    if (host == nullptr || *host == '\0') return -1;
    // Each step waits for what is left of the one limit.
    const int64_t deadline = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    auto left = [deadline] {
        const int64_t ms = deadline - NowMs();
        return ms > 0 ? static_cast<int>(ms < INT_MAX ? ms : INT_MAX) : 1;
    };
    int fd = -1;
    SockFailure why{};
    if (SockConnect(host, port, left(), &fd, &why) != kSockConnected) {
        LOG_AT(kLogError, "cancel request: cannot reach %s port %u: %s", host, unsigned(port),
               why.sysText);
        return -1;
    }
    uint32_t packet[4] = {htonl(16), htonl(static_cast<uint32_t>(kCancelRequestCode)),
                          htonl(static_cast<uint32_t>(pid)), htonl(static_cast<uint32_t>(key))};
    int rc = 0;
    if (SockSendAllWithin(fd, packet, sizeof packet, left()) != 0) {
        LOG_AT(kLogError, "cancel request: send failed (%m)");
        rc = -1;
    } else {
        // The server closes the connection once it has handled the request.
        char byte;
        SockRecv(fd, &byte, 1, left());
    }
    SockClose(fd);
    return rc;
}

void pg_hex_encode(const unsigned char *bytes, size_t n, char *out) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    out[2 * n] = '\0';
}

// ---- Session life ----

PgSession *pg_session_init(PgSession *s) {
    bool allocated = false;
    if (s == nullptr) {
        s = static_cast<PgSession *>(s_alloc(1, sizeof(PgSession)));
        allocated = true;
    }
    *s = PgSession{};
    s->sock = -1;
    s->allocated = allocated ? 1 : 0;
    return s;
}

void pg_release_desc(PgSession *s) {
    if (s->flags & kPgOwnsDesc) ColumnDescsFree(s->columns, static_cast<uint16_t>(s->columnCount));
    s->columns = nullptr;
    s->columnCount = 0;
    s->flags &= ~kPgOwnsDesc;
}

void pg_session_free(PgSession *s) {
    if (s == nullptr) return;
    pg_release_desc(s);
    ReleaseTexts(s);
    pg_forget_deferred_error(s);
    KeepBlockStatements(s, {});
    free(s->completions);
    s->completions = nullptr;
    pg_session_close(s);
    io_buf_free(s);
    if (s->allocated) {
        s_free(s);
        return;
    }
    // A caller's record is reset for reuse; it keeps its owner and stays the caller's,
    // and its count of prepared statements goes on (none made before is ever held).
    PgErrorList *owner = s->owner;
    const uint32_t epoch = s->preparedEpoch;
    *s = PgSession{};
    s->sock = -1;
    s->owner = owner;
    s->preparedEpoch = epoch;
}

void pg_session_set_handle(PgSession *s, uint32_t connHandle) {
    if (s) s->connHandle = connHandle;
}
void pg_session_set_reconnect(PgSession *s, int32_t on) {
    if (s) s->reconnect = on;
}
void pg_session_set_owner(PgSession *s, PgErrorList *owner) {
    if (s) s->owner = owner;
}
void pg_session_set_autocommit(PgSession *s, uint32_t on) {
    if (s) s->autocommit = on ? 1 : 0;
}
void pg_session_set_connect_timeout(PgSession *s, int seconds) {
    if (s) s->connectTimeoutSec = seconds > 0 ? seconds : 0;
}
void pg_session_set_cancel_grace(PgSession *s, int ms) {
    if (s) s->cancelGraceMs = ms > 0 ? ms : 0;
}
void pg_session_set_request_timeout(PgSession *s, int seconds) {
    if (s) s->requestTimeoutSec = seconds > 0 ? seconds : 0;
}
int pg_session_set_jet(PgSession *s) {
    if (s == nullptr) return 1;
    s->jet = 1;
    return 0;
}
int pg_session_set_odbc_version(PgSession *s, uint32_t v) {
    if (s == nullptr) return 1;
    s->odbcVersion = v;
    return 0;
}
int pg_session_set_query(PgSession *s, const char *query, int32_t statements, bool opensBlock) {
    if (s) {
        s->query = query;
        s->queryStatements = statements;
        s->queryOpensBlock = opensBlock;
    }
    return 0;
}

void pg_build_startup_packet(const char *database, const char *user,
                             unsigned char packet[kPgStartupPacketSize]) {
    memset(packet, 0, kPgStartupPacketSize);
    uint32_t len = htonl(kPgStartupPacketSize);
    uint32_t version = htonl(kProtocol20);
    memcpy(packet, &len, 4);
    memcpy(packet + 4, &version, 4);
    // Fixed fields, NUL-padded; a value that fills its field has no NUL inside it.
    strncpy(reinterpret_cast<char *>(packet + 8), database ? database : "", kPgStartupDatabaseSize);
    strncpy(reinterpret_cast<char *>(packet + 72), user ? user : "", kPgStartupUserSize);
    strncpy(reinterpret_cast<char *>(packet + 232), "/dev/null", 64);
}

int pg_session_connect(PgSession *s, const char *host, uint16_t port, const char *database,
                       const char *user, const char *password) {
    if (s == nullptr) return pg_report_error(s, "invalid handle");
    // Start from a clean record but keep what the owner configured.
    PgSession keep = *s;
    s->allocated = 0;
    pg_session_free(s);
    s->allocated = keep.allocated;
    s->connHandle = keep.connHandle;
    s->reconnect = keep.reconnect;
    s->connectTimeoutSec = keep.connectTimeoutSec;
    s->scanCharset = keep.scanCharset;
    s->requestTimeoutSec = keep.requestTimeoutSec;
    s->cancelGraceMs = keep.cancelGraceMs;
    s->deadlineMs = keep.deadlineMs;
    s->limitKind = keep.limitKind;
    s->limitMs = keep.limitMs;
    s->jet = keep.jet;
    s->odbcVersion = keep.odbcVersion;
    s->serverVersion = keep.serverVersion;
    s->autocommit = keep.autocommit;
    s->conv = keep.conv;
    s->utf8Client = keep.utf8Client;

    if (user == nullptr || *user == '\0') user = getenv("USER");
    if (user == nullptr || *user == '\0') user = "guest";
    if (database == nullptr || *database == '\0') database = user;
    // The start-up packet's fixed fields hold at most this much; the server would
    // read a longer name cut short, which names another role or database.
    if (strlen(user) > kPgStartupUserSize)
        return pg_report_error(s, "user name too long for protocol 2.0 (at most 32 bytes)");
    if (strlen(database) > kPgStartupDatabaseSize)
        return pg_report_error(s, "database name too long for protocol 2.0 (at most 64 bytes)");
    s->host = s_strdup(host && *host ? host : "localhost");
    s->port = port ? port : 5432;
    s->user = s_strdup(user);
    s->password = s_strdup(password ? password : "");
    s->database = s_strdup(database);
    return pg_session_open(s);
}

namespace {

// pg_session_open within the running time limit.
int OpenWithinLimit(PgSession *s) {
    int fd = -1;
    SockFailure why{};
    int status = SockConnect(s->host, s->port, LimitLeftMs(s), &fd, &why);
    if (status != kSockConnected) {
        char words[320];
        switch (status) {
        case kSockLookupFailed:
            snprintf(words, sizeof words, "server name lookup failure (%s)", s->host);
            break;
        case kSockCreateFailed:
            snprintf(words, sizeof words, "unable to create a socket");
            break;
        default:
            snprintf(words, sizeof words, "unable to contact postmaster at %s port %u", s->host,
                     unsigned(s->port));
            break;
        }
        return pg_report_sys_error_code(s, words, why.sysError, why.sysText);
    }
    s->sock = fd;
    io_buf_init(s, kIoBufSize);
    pg_session_starting_up(s);

    unsigned char packet[kPgStartupPacketSize];
    pg_build_startup_packet(s->database, s->user, packet);
    if (io_write(s, packet, sizeof packet) != 0 || io_flush(s) != 0) return pg_connection_lost(s);

    int rc = pg_read_messages(s);
    if (rc != 0 || s->state != PgSessionState::kReady) {
        // A login the server refused (or answered out of order) is closed; a link that
        // failed on the way stays broken.
        if (pg_session_connected(s)) pg_session_close(s);
        return 1;
    }
    return 0;
}

}  // namespace

// The login runs under the caller's limit (a connect bounds its set-up queries with the
// same one), else under a limit of its own.
int pg_session_open(PgSession *s) {
    PgTimeLimit previous = pg_login_limit_begin(s);
    int rc = OpenWithinLimit(s);
    pg_time_limit_end(s, previous);
    return rc;
}

namespace {

// Ends the link: the socket is closed and unread input dropped.
void CloseLink(PgSession *s, PgSessionState to) {
    s->state = to;
    s->rowBinary = false;
    if (s->sock >= 0) SockClose(s->sock);
    s->sock = -1;
    io_discard(&s->in);
    s->out.pos = 0;
}

}  // namespace

int pg_session_close(PgSession *s) {
    if (s != nullptr) CloseLink(s, PgSessionState::kDisconnected);
    return 1;
}

void pg_session_break(PgSession *s) {
    if (s == nullptr) return;
    if (s->flags & kPgQueryOut) {
        // The BEGIN in front of the query went out: the server may have opened the
        // block, and the link's loss rolled it back.
        if (s->flags & kPgBeginAhead) s->flags |= kPgInBlock;
        for (int32_t i = 0; i < s->blockStatementCount; ++i) {
            const PgBlockStatement &b = s->blockStatements[i];
            if (b.statement >= s->commandsDone && (b.acts & kPgBlockEndsRefused)) s->flags |= kPgLostInCommit;
        }
    }
    CloseLink(s, PgSessionState::kBroken);
}

void pg_session_terminate(PgSession *s) {
    if (s == nullptr) return;
    if (s->state == PgSessionState::kReady) pg_send_message(s, 'X', nullptr);
    int32_t allocated = s->allocated;
    s->allocated = 0;
    pg_session_free(s);
    s->allocated = allocated;
}

int pg_reconnect(PgSession *s) {
    if (s == nullptr) return 1;
    if (s->flags & kPgReconnecting) return 1;
    pg_session_close(s);
    pg_release_desc(s);
    io_buf_free(s);
    s->flags |= kPgReconnecting;
    // A reconnect is a connect: the login and the restore of the session's settings
    // run under a login limit of their own, whatever limit the caller runs under.
    PgTimeLimit outer{s->deadlineMs, s->limitKind, s->limitMs};
    s->deadlineMs = 0;
    pg_login_limit_begin(s);
    int rc = OpenWithinLimit(s);
    if (rc == 0 && s->connHandle != 0 && g_restoreHook != nullptr &&
        g_restoreHook(s, s->connHandle) != 0)
        rc = 1;
    pg_time_limit_end(s, outer);
    s->flags &= ~kPgReconnecting;
    return rc;
}

// ---- Sending ----

namespace {

// What goes in front of a query that opens the block itself.
constexpr char kBeginAhead[] = "begin;";

// A message of `type` whose text is `lead` and `text` together, with one NUL.  0 or -1.
int SendMessage(PgSession *s, char type, std::string_view lead, const char *text) {
    // Unread input stays: on a ready session it can only be the start of a message
    // the server sent while idle (a notification, a notice, a fatal error), whose rest
    // may still be on its way.  The next answer's loop reads it whole.
    s->out.pos = 0;
    if (io_putc(s, type) != 0) return -1;
    if (!lead.empty() && io_write(s, lead.data(), lead.size()) != 0) return -1;
    if (io_puts(s, text ? text : "", 0) != 0) return -1;
    return io_flush(s);
}

}  // namespace

int pg_send_message(PgSession *s, char type, const char *text) { return SendMessage(s, type, "", text); }

int pg_send_query(PgSession *s) {
    if (s == nullptr) return pg_report_error(s, "invalid handle");
    s->flags &= ~kPgQueryOut;
    if (!pg_session_connected(s)) return pg_report_dead(s);
    if (s->state != PgSessionState::kReady) return pg_report_error(s, "invalid state");
    // A call whose query time limit ran out sends nothing more: the rest of its limit
    // is the grace the server has to answer the cancel, and a query that waited past
    // it would cost the connection.  The call fails as timed out.
    if ((s->flags & kPgTimedOut) && s->limitKind == kPgLimitQuery && s->deadlineMs > 0)
        return pg_report_error(s, "the query time limit of the call expired");
    // A statement may have changed a setting the driver relies on: the settings are
    // followed first, so that the query is read as the driver wrote it.
    if ((s->flags & kPgSettingsDue) && !(s->flags & kPgSettingsHeld) && g_settingsHook != nullptr) {
        const char *query = s->query;
        const int32_t counted = s->queryStatements;
        const bool opensBlock = s->queryOpensBlock;
        g_settingsHook(s);
        pg_session_set_query(s, query, counted, opensBlock);
        if (!pg_session_connected(s)) return pg_report_dead(s);
    }
    // A query its sender counted is not scanned.  Otherwise its statements as the
    // server splits them, whether or not a backslash escapes in a string: the larger
    // count, and the statements that act on the block of the split it came from.
    const std::string_view query = s->query ? s->query : "";
    std::vector<PgBlockStatement> acting, escapedActing;
    int32_t statements = s->queryStatements;
    if (statements <= 0) {
        const int plain = PgCountStatements(query, s->scanCharset, &acting);
        const int escaped = PgCountStatements(query, s->scanCharset | kScanBackslashSingle, &escapedActing);
        if (escaped > plain) acting.swap(escapedActing);
        statements = std::max(plain, escaped);
    }
    KeepBlockStatements(s, acting);
    // A query with nothing in it for the server to run takes no BEGIN: its answer would
    // be the BEGIN's alone.
    const bool begin = s->queryOpensBlock && !(s->flags & kPgInBlock) && statements > 0;
    s->statementsSent = statements;
    s->rowCount = 0;
    s->commandsDone = 0;
    s->changeCommands = 0;
    s->dmlRows = 0;
    s->completionCount = 0;
    s->lastOid = 0;
    pg_release_desc(s);
    s->flags &= ~(kPgErrorSeen | kPgResultSeen | kPgCommandDone | kPgRolledBack | kPgReadingRows |
                  kPgResultOpen | kPgBeginAhead | kPgDescribed | kPgQueryOut);
    pg_forget_deferred_error(s);
    // What came while idle is no part of the answer (an error read there still fails it).
    if (pg_read_idle(s) != 0) return 1;
    pg_session_query_sent(s);
    if (begin) s->flags |= kPgBeginAhead;
    if (SendMessage(s, 'Q', begin ? kBeginAhead : "", s->query) != 0) return pg_connection_lost(s);
    s->flags |= kPgQueryOut;
    return 0;
}

int pg_exec(PgSession *s) {
    if (pg_send_query(s) != 0) return 1;
    return pg_read_messages(s);
}

int pg_exec_text(PgSession *s, const char *query) {
    pg_session_set_query(s, query);
    return pg_exec(s);
}
