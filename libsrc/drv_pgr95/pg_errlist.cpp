// The back-end's message lists and the protocol client's error hook (see pg_errlist.h).
#include "drv_pgr95/pg_errlist.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "drv_pgr95/pg_session.h"
#include "util/error_table.h"
#include "util/log.h"
#include "util/msg_list.h"
#include "util/text_conv.h"

namespace {

// Holds the list's guard, when it has one, for the life of the object.
class ListLock {
public:
    // Takes the list's guard for the object's life; a null list or a list without a guard locks
    // nothing. The guard is recursive, so a holder can call PgErrListClear or PgErrListAppend,
    // which take it again.
    explicit ListLock(PgErrorList *list) : m_(list ? list->guard : nullptr) {
        if (m_) m_->lock();
    }
    ~ListLock() {
        if (m_) m_->unlock();
    }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;

private:
    std::recursive_mutex *m_;
};

// Copies at most kPgErrorTextMax bytes, never ending inside a UTF-8 sequence.
void CopyText(char *dst, const char *src) {
    // Utf8CutLength picks the cut, so a 3000-byte text keeps at most 2047 bytes, fewer when byte
    // 2047 falls inside a multibyte sequence; text has kPgErrorTextMax + 1 bytes, so the NUL
    // always fits.
    size_t n = Utf8CutLength(src, strlen(src), kPgErrorTextMax);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void Post(PgErrorList *list, const char *text, const char *sqlstate, int32_t code,
          bool driver = false) {
    if (list == nullptr) return;
    // calloc leaves next null and row 0. The node is made before the lock, so the guard is held
    // only for the list work.
    auto *node = static_cast<PgErrorNode *>(calloc(1, sizeof(PgErrorNode)));
    ListLock lock(list);
    // In mode 0 the list is cleared even when the node could not be made, so a failed post still
    // empties it.
    if (list->mode == 0) PgErrListClear(list);
    if (node == nullptr) return;  // posting never fails visibly
    node->code = code;
    node->driver = driver;
    CopyText(node->text, text ? text : "");
    // sqlstate has six bytes, so at most five characters are kept.
    snprintf(node->sqlstate, sizeof node->sqlstate, "%s", sqlstate ? sqlstate : "");
    PgErrListAppend(list, node);
}

}  // namespace

void PgErrListAppend(PgErrorList *list, PgErrorNode *node) {
    if (list == nullptr || node == nullptr) return;
    ListLock lock(list);
    node->next = nullptr;
    // Walks to the tail on each append, which keeps posting order.
    PgErrorNode **tail = &list->head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
}

void PgErrListClear(PgErrorList *list) {
    if (list == nullptr) return;
    ListLock lock(list);
    PgErrorNode *n = list->head;
    while (n != nullptr) {
        PgErrorNode *next = n->next;
        free(n);
        n = next;
    }
    list->head = nullptr;
}

void PgErrListMove(PgErrorList *to, PgErrorList *from) {
    if (to == nullptr || from == nullptr) return;
    PgErrorNode *node = nullptr;
    {
        ListLock lock(from);
        node = from->head;
        from->head = nullptr;
    }
    while (node != nullptr) {
        PgErrorNode *next = node->next;
        PgErrListAppend(to, node);
        node = next;
    }
}

void PgErrListCopy(PgErrorList *to, const PgErrorList *from) {
    if (to == nullptr || from == nullptr || to == from) return;
    // Copies are gathered in a local list with no guard, so from's guard is not held while to's is
    // taken.
    PgErrorList copies{};
    {
        ListLock lock(const_cast<PgErrorList *>(from));
        for (const PgErrorNode *n = from->head; n != nullptr; n = n->next) {
            auto *copy = static_cast<PgErrorNode *>(malloc(sizeof(PgErrorNode)));
            if (copy == nullptr) continue;
            *copy = *n;
            PgErrListAppend(&copies, copy);
        }
    }
    PgErrListMove(to, &copies);
}

void PgErrListRestate(PgErrorList *list, uint32_t skip, const char *(*state)(const PgErrorNode *node)) {
    if (list == nullptr) return;
    ListLock lock(list);
    uint32_t i = 0;
    // i counts from 0, so a skip of 1 leaves the head alone; "%.5s" keeps at most five characters
    // of the returned state.
    for (PgErrorNode *n = list->head; n != nullptr; n = n->next, ++i) {
        if (i < skip) continue;
        const char *s = state(n);
        if (s != nullptr) snprintf(n->sqlstate, sizeof n->sqlstate, "%.5s", s);
    }
}

uint32_t PgErrListCount(const PgErrorList *list) {
    uint32_t n = 0;
    // Walks the chain without taking the guard; PgErrListTakeMessages calls it while holding the
    // guard.
    if (list == nullptr) return 0;
    for (const PgErrorNode *p = list->head; p != nullptr; p = p->next) ++n;
    return n;
}

void PgPostError(PgErrorList *list, int code) {
    const DriverErrorRow *row = ErrorRow(code);
    // The table row's message is used when the code has a row, else ErrorMessage's text; native
    // code 0, marked as the driver's.
    Post(list, row ? row->message : ErrorMessage(code).c_str(), ErrorSqlState(code), 0, true);
}

void PgPostErrorText(PgErrorList *list, const char *text, int code) {
    // kErrNone gives an empty SQLSTATE rather than row 0's.
    Post(list, text, code == kErrNone ? "" : ErrorSqlState(code), 0, true);
}

void PgPostWireError(PgErrorList *list, const char *text, int32_t code) {
    // Protocol 2.0 carries no SQLSTATE: every server message is a general error, but
    // for the one a cancel request causes (the server's English text).
    static constexpr char kCancelled[] = "canceling statement due to user request";
    // Only the prefix is compared, so the server's text may go on after it.
    const bool cancelled = strncmp(text, kCancelled, sizeof kCancelled - 1) == 0;
    const int kind = cancelled ? kErrCancelled : kErrGeneral;
    Post(list, text, (code & 0xFFFF) != 0 ? ErrorSqlState(kind) : "", code);
}

int PgErrListTakeMessages(PgErrorList *list, MessageList *out) {
    // ListLock accepts a null list, so the lock comes before the null check.
    ListLock lock(list);
    out->rows = nullptr;
    if (list == nullptr || list->head == nullptr) {
        out->texts = nullptr;
        out->count = 0;
        return kErrNone;
    }
    uint32_t count = PgErrListCount(list);
    out->native_code = static_cast<uint32_t>(list->head->code);
    out->count = count;
    out->texts = static_cast<char **>(calloc(count, sizeof(char *)));
    if (out->texts == nullptr) {
        out->count = 0;
        return kErrMemory;
    }
    uint32_t i = 0;
    for (const PgErrorNode *n = list->head; n != nullptr; n = n->next, ++i) {
        // The rows array is made at the first node naming a row; earlier entries stay 0 from
        // calloc. Any kErrMemory return leaves the list uncleared.
        if (n->row != 0 && out->rows == nullptr) {
            out->rows = static_cast<int32_t *>(calloc(count, sizeof(int32_t)));
            if (out->rows == nullptr) return kErrMemory;
        }
        if (out->rows != nullptr) out->rows[i] = n->row;
        if (n->text[0] == '\0') continue;
        // 40 extra bytes cover the longest prefix "[PostgreSQL Server]" (19), "[SQLSTATE:" and "]"
        // (11) and the NUL: 31 in all.
        size_t size = strlen(n->text) + strlen(n->sqlstate) + 40;
        char *t = static_cast<char *>(malloc(size));
        if (t == nullptr) return kErrMemory;
        snprintf(t, size, "%s%s[SQLSTATE:%s]", n->driver ? "[Driver]" : "[PostgreSQL Server]",
                 n->text, n->sqlstate);
        out->texts[i] = t;
    }
    // The list is cleared only once every text is built.
    PgErrListClear(list);
    return kErrNone;
}

int PgWireErrorHandler(PgSession *session, int severity, int serverCode, int sysError,
                       const char *text, const char *sysText) {
    // With no session the list is null and Post does nothing.
    PgErrorList *list = session ? session->owner : nullptr;
    if (serverCode == kPgLinkFailure) {
        // A lost or dead link: 08S01, which pools and frameworks know for a
        // connection that is gone; the native code is the system's error, if any.
        std::string msg = text ? text : "";
        if (sysText != nullptr && *sysText != '\0') msg += std::string(": ") + sysText;
        // The native code is the system error when there is one, else kPgLinkFailure itself.
        Post(list, msg.c_str(), ErrorSqlState(kErrCommLink), sysError != 0 ? sysError : kPgLinkFailure,
             true);
        return 0;
    }
    if (serverCode == kPgDriverWords) {
        // Native code 1 as for a server message: a login's failure takes its SQLSTATE
        // from it (08004) whoever made the words.
        Post(list, text ? text : "", ErrorSqlState(kErrGeneral), 1, true);
        return 0;
    }
    if (serverCode != 0) {
        PgPostWireError(list, text ? text : "", serverCode);
        return 0;
    }
    // A system failure: the system's own text says what happened, the protocol
    // client's words say where.
    std::string msg = text ? text : "";
    if (sysText != nullptr && *sysText != '\0') {
        if (!msg.empty()) msg += ": ";
        msg += sysText;
    }
    // With an errno the message is posted and logged; otherwise only nonempty words are posted,
    // and with neither nothing is posted, so a mode-0 list is not cleared.
    if (sysError != 0) {
        Post(list, msg.c_str(), ErrorSqlState(kErrGeneral), sysError, true);
        LOG_AT(kLogError, "**%2u: %s (%d)", unsigned(severity),
               sysText ? sysText : "Unknown error", sysError);
    } else if (!msg.empty()) {
        PgPostErrorText(list, msg.c_str(), kErrGeneral);
    }
    return 0;
}

int PgInstallWireErrorHandler() { return pg_set_error_hook(PgWireErrorHandler); }

// Saves the current owner and whether the session is connected, then sends the session's messages
// to scratch_.
PgQuietMessages::PgQuietMessages(PgSession *s)
    : session_(s), owner_(s->owner), connected_(pg_session_connected(s)) {
    pg_session_set_owner(s, &scratch_);
}

PgQuietMessages::~PgQuietMessages() {
    // The owner is restored first, so messages posted after this go to it. Scratch messages reach
    // the owner only when the session was connected at construction and is not now; otherwise they
    // are dropped.
    pg_session_set_owner(session_, owner_);
    // A session lost meanwhile is everybody's business: why it was lost (the last
    // message) stays.
    if (connected_ && !pg_session_connected(session_)) PgErrListMove(owner_, &scratch_);
    PgErrListClear(&scratch_);
}
