// The back-end's message lists: every back-end record (environment, connection,
// statement) holds one; the protocol client reports into them through its error hook,
// and DRV_GetErrors hands a list to the call layer as a MessageList.
#pragma once

#include <cstdint>
#include <mutex>

struct PgSession;

// Longest text a node keeps (longer texts are cut to this many bytes).
inline constexpr size_t kPgErrorTextMax = 2047;

struct PgErrorNode {
    PgErrorNode *next;
    int32_t code;                      // native code: 0 driver error, 1 server, else errno
    char text[kPgErrorTextMax + 1];    // NUL-terminated
    char sqlstate[6];                  // five characters or empty
    bool driver;                       // the driver's own text, not the server's
    int32_t row;                       // the row of a rowset operation it is about
                                       // (1-based); 0 none
};

// A list holder, embedded in its record.  Zero-initialised it is an empty list in
// mode 0.  `guard`, when set, is taken around every change and hand-over (the
// environment's list is shared by its connections); otherwise the call layer's
// per-connection lock serialises the users.
struct PgErrorList {
    int32_t mode;               // 0: each post first clears the list; else posts accumulate
    PgErrorNode *head;          // owned nodes
    std::recursive_mutex *guard;
};

// While it lives, the messages of session `s` go to a list of its own, dropped at its
// end, and then to the list they went to before: for statements the driver runs for
// itself, whose refusal (in a block an error aborted, say) is not the application's
// business.  The loss of the session meanwhile is: its message goes to that list.
class PgQuietMessages {
public:
    explicit PgQuietMessages(PgSession *s);
    ~PgQuietMessages();
    PgQuietMessages(const PgQuietMessages &) = delete;
    PgQuietMessages &operator=(const PgQuietMessages &) = delete;

private:
    PgSession *session_;
    PgErrorList *owner_;
    bool connected_;
    PgErrorList scratch_{};
};

// Appends the node (ownership passes to the list).  Nothing when either is null.
void PgErrListAppend(PgErrorList *list, PgErrorNode *node);
// Frees every node and empties the list.  Null is ignored.
void PgErrListClear(PgErrorList *list);
// Number of nodes.
uint32_t PgErrListCount(const PgErrorList *list);
// Moves every node of `from` to the end of `to`, in order, and empties `from`.
void PgErrListMove(PgErrorList *to, PgErrorList *from);
// Appends a copy of every node of `from` to the end of `to`, in order (a node that
// cannot be allocated is dropped).  Either null is ignored.
void PgErrListCopy(PgErrorList *to, const PgErrorList *from);

// Gives the nodes after the first `skip` the SQLSTATE `state(node)` returns, when it
// returns one (null keeps the node's own).  Null list ignored.
void PgErrListRestate(PgErrorList *list, uint32_t skip, const char *(*state)(const PgErrorNode *node));

// The driver's own messages, handed over as the driver's ("[Driver]"), never as the
// server's.  PgPostError posts the message and SQLSTATE of driver error `code` with
// native code 0 (mode 0: the list is cleared first); PgPostErrorText posts `text`, the
// driver's own words, with the SQLSTATE of `code`.  A node that cannot be allocated is
// dropped.  Null list ignored.
void PgPostError(PgErrorList *list, int code);
void PgPostErrorText(PgErrorList *list, const char *text, int code);
// Posts a text of the server's with native code `code` and SQLSTATE S1000 (the
// protocol carries no SQLSTATE) when the low 16 bits of `code` are nonzero, else with
// the SQLSTATE of row 0 (empty).  The server's report of a query interrupted by a
// cancel request ("canceling statement due to user request") gets S1008, "Operation
// cancelled".  Null list ignored.
void PgPostWireError(PgErrorList *list, const char *text, int32_t code);

// Moves the messages of `list` into `out` and clears the list: out->native_code is
// the first node's code, out->count the node count, out->texts heap strings
// "[PostgreSQL Server]<text>[SQLSTATE:<state>]" for a text of the server's, or
// "[Driver]..." for the driver's own (null for a node without text); out->rows the
// nodes' rows when any node names one, else null.
// An empty list gives count 0 and null texts (native code untouched).  Returns 0, or
// kErrMemory with the list kept (out may hold the texts built so far; the caller
// frees them with MessageListFree).
struct MessageList;
int PgErrListTakeMessages(PgErrorList *list, MessageList *out);

// The protocol client's error hook for this back-end (see pg_session.h): a lost or
// dead link (kPgLinkFailure) is posted with 08S01; a server message (serverCode 1) is
// posted as it is, the server's; the protocol client's own words (kPgDriverWords) as
// the driver's, with native code 1 and S1000 as a server message has; a system
// failure is posted as "<words>: <system text>" with the errno as native code; a
// failure with neither posts the words alone.  Everything but the server's messages is
// the driver's.  Posts into the session's owner list.  Returns 0.
int PgWireErrorHandler(PgSession *session, int severity, int serverCode, int sysError,
                       const char *text, const char *sysText);
// Installs PgWireErrorHandler as the protocol client's error hook.  Returns 0.
int PgInstallWireErrorHandler();
