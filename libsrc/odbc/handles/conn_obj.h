// The connection object: one ODBC connection with its connect texts and settings,
// its defaults for new statements, the back-end interface and handles through which
// it reaches the database, the back-end's capabilities, its statements and its locks;
// and the operations that allocate, open, close, free it and end its transactions.
#pragma once

#include <sql.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "drv_pgr95/backend_iface.h"
#include "drv_pgr95/conn_records.h"
#include "odbc/handles/handle_header.h"
#include "platform/locks.h"
#include "scrs/scs.h"

struct CallWaiter;
struct DescObj;
struct DtcDispenser;
struct EnvObj;
struct MessageList;
struct StmtObj;

// States of a connection.
enum ConnState : int32_t {
    kConnFreed = 0,
    kConnAllocated = 1,
    kConnConnected = 2,
};

// Bits of ConnObj::connFlags.
inline constexpr uint16_t kConnNoLoginBox = 0x1;      // NLB
inline constexpr uint16_t kConnReadOnly = 0x2;        // READONLY or SQL_ACCESS_MODE
inline constexpr uint16_t kConnAutocommit = 0x4;      // on after allocation
inline constexpr uint16_t kConnAsync = 0x8;           // ODBC 2 option 4
inline constexpr uint16_t kConnMase = 0x80;           // multiple-active-statements emulation
inline constexpr uint16_t kConnIncludeViews = 0x100;  // IV
inline constexpr uint16_t kConnIncludeAll = 0x200;    // IA

// Bits of the back-end's capability mask (property kPropCapabilities).
inline constexpr uint32_t kCapNeedBind = 0x1;
inline constexpr uint32_t kCapMoreResults = 0x2;
inline constexpr uint32_t kCapParamOp = 0x4;
inline constexpr uint32_t kCapScrollCursors = 0x8;
inline constexpr uint32_t kCapDynMixCursors = 0x10;
inline constexpr uint32_t kCapV2DataAtExec = 0x20;
inline constexpr uint32_t kCapSpOutDeferFetch = 0x40;
inline constexpr uint32_t kCapExecute2 = 0x80;
inline constexpr uint32_t kCapAutocommit = 0x100;
inline constexpr uint32_t kCapInfo200 = 0x200;
inline constexpr uint32_t kCapColAttrs = 0x400;
inline constexpr uint32_t kCapNamedParams = 0x800;
inline constexpr uint32_t kCapStmtOptions = 0x1000;
inline constexpr uint32_t kCapXa = 0x2000;
inline constexpr uint32_t kCapFailover = 0x4000;

// Login timeout of a new connection, in seconds.
inline constexpr uint32_t kDefaultLoginTimeout = 120;

// The SQLGetInfo answer cache.  A numeric slot holding all ones has not been asked
// for yet; a text slot is a heap text (s_alloc family) owned by the cache, or null.
inline constexpr int kInfoCache32Slots = 120;
inline constexpr int kInfoCache16Slots = 40;
inline constexpr int kInfoCacheTextSlots = 40;
struct ConnInfoCache {
    uint32_t num32[kInfoCache32Slots];
    uint16_t num16[kInfoCache16Slots];
    char *text[kInfoCacheTextSlots];
};

// A failover callback (set only through a connection attribute that needs back-end
// capability 0x4000): called with the event (16 completed, 17 aborted), the
// connection's failover context and 0.  Its result is ignored.
using FailoverCallback = int (*)(int event, void *context, int reserved);

// Texts are UTF-8 heap texts (s_alloc family) owned by the connection; null is unset.
// Fields are read and written inside calls on the connection (under its CALL lock);
// BusyMarker, the call pins and the waiting calls follow the turn rules
// (odbc/handles/conn_turn.h).  So are the lists of its statements and application
// descriptors: those are made, found and freed by the connection's own calls only (or
// under HANDLES while no call is in it, when its environment is released), never by
// walking a handle table that other connections' objects share.
//
// REQUIRES: made with `new ConnObj()` (every field starts zero or null, the locks
// ready), and released with ConnDestroyRecord (odbc/handles/handle_registry.h) once freed.
// ConnAlloc does both halves of the set-up.
// The header's magic is kConnMagic while alive.
struct ConnObj : HandleHeader {
    ConnState state = kConnFreed;
    ConnObj *next = nullptr;     // next connection of the same environment
    StmtObj *firstStmt = nullptr;  // newest statement of the connection
    DescObj *firstDesc = nullptr;  // newest descriptor the application allocated on it
    EnvObj *env = nullptr;       // the owning environment

    // Connect texts, stored by the connect-string parser.
    char *dataSource = nullptr;  // DSN
    char *user = nullptr;        // UID
    char *password = nullptr;    // PWD; never traced or logged
    char *cn_dbpath = nullptr;   // DATABASE
    char *cn_dbopts = nullptr;   // DBOPTIONS with -H, -P, -T appended
    char *cn_dbhost = nullptr;   // nothing sets these three; passed on as null
    char *cn_port = nullptr;
    char *cn_svtype = nullptr;
    char *backendOptions = nullptr;  // the wide-client marker for wide connects
    char *extraConnect = nullptr;    // nothing sets it; passed on as null

    uint16_t connFlags = 0;      // kConn* bits
    uint32_t loginTimeout = 0;   // seconds; kDefaultLoginTimeout after allocation
    // SQL_ATTR_CONNECTION_TIMEOUT in seconds (0: none): how long a request that no
    // query timeout bounds (a commit, the driver's own statements) waits for the server.
    uint32_t connectionTimeout = 0;

    // Defaults for new statements (ODBC 2 statement options set on the connection).
    uint32_t bindType = 0;       // option 5
    uint64_t maxLength = 0;      // option 3
    uint64_t maxRows = 0;        // option 1
    uint32_t noScan = 0;         // option 2
    uint32_t queryTimeout = 0;   // option 0
    SCS cursorDefaults{};        // options 6 to 12; statements copy it at allocation
    uint16_t stmtOptionsSet = 0; // bit n: option n was set here; new statements apply it

    char *translateLib = nullptr;  // option 106
    uint32_t translateOption = 0;  // option 107
    uint32_t txnIsolation = 0;     // option 108; 0 = the back-end's default

    // What the application set on the handle, kept for every connect it makes (ODBC
    // keeps a connection's attributes until the handle is freed): each connect applies
    // it, and says so with 01S02 when the session takes another value.  -1 (0 for the
    // level) while never set: the data source's setting holds.
    int8_t appAutocommit = -1;     // option 102: 1 on, 0 off
    int8_t appReadOnly = -1;       // option 101: 1 read-only, 0 read-write
    uint32_t appTxnIsolation = 0;  // option 108
    // Attributes the unconnected handle refused, or took with another value: the next
    // connect says so again, as its warnings, since a driver manager that keeps the
    // settings until the connect (unixODBC) hands them over then and drops the answer.
    static constexpr int kNotAppliedMax = 8;
    int32_t notApplied[kNotAppliedMax] = {};
    uint8_t notAppliedCount = 0;
    uint32_t cn_fetchSize = 0;     // most rows fetched in one block (FBS)

    BackendIface backendIface{};  // filled by ConnOpen
    uint32_t backendServer = 0;   // back-end environment ("server") handle
    uint32_t backendConn = 0;     // back-end connection handle
    uint32_t id = 0;              // number within the environment (1, 2, ...)
    int32_t stmtCounter = 0;      // last statement id handed out
    OpTableRequest opTable{};     // the SQL-type conversion table

    // The object (connection, statement or descriptor, as its HandleHeader) whose call
    // is running on this connection, or null.  Set by the call that got its turn, in
    // its share of HANDLES; cleared with a plain atomic store when the call ends.
    std::atomic<void *> BusyMarker{nullptr};
    // The calls that waited for their turn and have not left the connection yet, and
    // whether a call freed it (conn_turn.h).
    std::atomic<uint32_t> callPins{0};
    std::mutex waitersLock;              // guards waitingCalls (a leaf)
    CallWaiter *waitingCalls = nullptr;  // calls waiting for their turn

    // Capabilities from the back-end's mask, each 0 or 1 (set by ConnOpen).
    int32_t cn_needbind = 0;         // 0x1
    int32_t cn_hasMoreRes = 0;       // 0x2
    int32_t cn_hasParamOp = 0;       // 0x4
    int32_t cn_spOutDeferFetch = 0;  // 0x40
    int32_t cn_hasScrlCurs = 0;      // 0x8
    int32_t cn_hasDynMixCurs = 0;    // 0x10
    int32_t cn_hasV2DAE = 0;         // 0x20
    // Set when the back-end does not confirm wide mode after a connect of either width
    // (always in the narrow deliverable): the session takes no wide text, so wide
    // values sent are narrowed to the ANSI code page first.
    uint32_t narrowParams = 0;
    uint32_t asyncEnable = 0;        // SQL_ATTR_ASYNC_ENABLE, copied into new statements
    bool metadataId = false;         // SQL_ATTR_METADATA_ID, copied into new statements
    int32_t cn_hasExecute2 = 0;      // 0x80
    int32_t capInfo200 = 0;          // 0x200 (read by SQLGetInfo)
    int32_t capColAttrs = 0;         // 0x400 column attributes with descriptions
    int32_t capNamedParams = 0;      // 0x800 execution with named parameters
    int32_t capStmtOptions = 0;      // 0x1000 (read by the statement options)
    int32_t capFailover = 0;         // 0x4000 failover callbacks allowed
    int32_t capXa = 0;               // 0x2000 distributed-transaction enlistment allowed

    DtcDispenser *dtcDispenser = nullptr;  // resource dispenser, or null
    uint32_t enlisted = 0;

    RecursiveMutex ConnXaLock;   // around each back-end XA call
    CallLock ConnCallLock;       // the connection's CALL lock (releasable by any thread)

    ConnInfoCache infoCache{};

    FailoverCallback failoverCallback = nullptr;
    void *failoverContext = nullptr;
};

// A new connection of `env`, in state kConnAllocated, linked at the front of the
// environment's list, with the next connection id of the environment.  Null with
// kErrMemory on the environment when memory runs out.  The caller adds it to the
// connection handle table and stores the handle.  REQUIRES: HANDLES held.
ConnObj *ConnAlloc(EnvObj *env);

// Forgets every cached SQLGetInfo answer (numeric slots all ones, texts freed).
void ConnResetSettings(ConnObj *conn);

// Opens the connection through the back-end with the connect texts already stored and
// the data source's `settings` (null: the defaults; read during the call only).
// `width` is 'W' for a connect through a wide entry point, else 'A'.  The outcome is
// read from the connection: state kConnConnected and error code 0 on success, with
// the back-end's warnings of the connect (if any) posted as messages; else the
// state is unchanged, the error code says why (kErrSequence when already connected,
// kErrConnectRejected or the back-end's own code) and the reasons are posted.  Holds no
// lock across the login that another connection's connect takes.
void ConnOpen(ConnObj *conn, char width, const DataSourceSettings *settings = nullptr);

// Closes the connection: its statements, its back-end session, its user descriptors,
// its conversion table and cached answers.  Returns 0 when closed (also when it was not
// connected), else a driver error code with the connection left connected
// (kErrTransactionState while manual-commit mode's transaction is open or a
// distributed transaction still holds it, or the back-end's code with its messages on
// the connection).  A block the application opened itself in autocommit mode is rolled
// back with the session, and a warning posted on the connection says so.
int ConnClose(ConnObj *conn);
// Closes a connection that is about to be freed whatever the close gives (its
// environment is being freed): as ConnClose, but a distributed transaction that still
// holds the connection or a disconnect the back-end refuses does not stop it; the
// back-end environment is released and the connection ends up not connected in every
// case.  Returns 0, or the first error met (its messages on the connection).
int ConnCloseFinal(ConnObj *conn);

// Frees the connect texts, unlinks the connection from its environment, drops its
// messages, marks it freed (magic kFreedMagic, state kConnFreed) and removes its handle from
// the connection table.  The CALL lock and the record stay for the caller to release
// (ConnDestroyRecord) once nothing holds the CALL lock.  REQUIRES: HANDLES held; the
// connection closed.
void ConnFree(ConnObj *conn);

// Frees every connect text of the connection and nulls it; the password's bytes are
// cleared first, so that it does not outlive the connection in the heap's free list.
void ConnFreeStrings(ConnObj *conn);

// Hands the statement options set on the connection to a new statement of it, as
// SQLSetStmtOption would (so that the back-end applies them too), in option order.
// Their results are not the allocation's: a value the back-end changes stays changed.
// Defined with the connection options (conn_attr.cpp).
void ConnApplyStmtDefaults(ConnObj *conn, StmtObj *stmt);

// Appends a copy of `text` with its native code to the connection's messages; drops it
// silently when memory runs out.
void ConnPostError(ConnObj *conn, const char *text, int32_t nativeCode);
// Removes the first message and returns its text (the caller frees it with s_free),
// with its native code in *nativeCode when given; null when there is none.
char *ConnPopError(ConnObj *conn, int32_t *nativeCode);

// Moves the messages of the back-end connection to `stmt` when given, else to the
// connection.  Returns the number of messages moved (0 also when the back-end refused).
int ConnGetErrors(ConnObj *conn, StmtObj *stmt);
// Moves the messages the back-end holds for one of its handles onto the message list
// of `into`, in order, each with the native code of the back-end's list and the row it
// names, which is then freed.  Returns the number moved (0 also when the interface has no table or the
// back-end refused).
int MoveBackendMessages(const BackendIface *iface, BeHandle handle, HandleHeader *into);
// Posts the messages of `list` on `into` in the same way, and frees the list.  Returns
// the number posted.
int PostMessageList(HandleHeader *into, MessageList *list);

// Whether the connection is connected and its back-end session is lost (the server
// ended it, the link broke): every call that needs the server then fails with 08S01.
bool ConnSessionLost(ConnObj *conn);

// Asks the back-end for the table `req` names; on failure, or without a table, the
// request's type becomes kOpTableNone.  Returns the back-end's result.
int ConnGetOpTable(ConnObj *conn, OpTableRequest *req);

// Tests only: makes ConnOpen fill the back-end interface with `init` instead of
// PgBackendInit (null restores it).  Not thread safe; call while no connect runs.
void TEST_ConnSetBackendInit(int (*init)(BackendIface *));
// Tests only: `seen` is called with the password's bytes (and their count) after they
// are cleared and before they are freed (null removes it).
void TEST_ConnOnPasswordFreed(void (*seen)(const char *bytes, size_t n));
