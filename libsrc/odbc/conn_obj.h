// The connection object: one ODBC connection with its connect texts and settings,
// its statements, the back-end interface and handles through which it reaches the
// database, and its locks.  This header holds the fields the dispatcher relies on;
// the connection's own module adds the rest.
#pragma once

#include <atomic>
#include <cstdint>

#include "drv_pgr95/backend_iface.h"
#include "odbc/error_node.h"
#include "platform/locks.h"

struct EnvObj;
struct StmtObj;

inline constexpr uint32_t kConnMagic = 0x3244;

// A failover callback (set only through a connection attribute that needs back-end
// capability 0x4000): called with the event (16 completed, 17 aborted), the
// connection's failover context and 0.  Its result is ignored.
using FailoverCallback = int (*)(int event, void *context, int reserved);

// REQUIRES: made with `new ConnObj()` (value-initialised: every plain field zero, the
// locks ready), and released with ConnDestroyRecord (odbc/dispatch.h) once freed.
struct ConnObj {
    uint32_t magic = 0;          // kConnMagic while alive, kFreedMagic once freed
    uintptr_t handle = 0;        // the connection's 32-bit handle
    uint32_t errorCode = 0;      // driver error code, 0 none
    int32_t state = 0;           // 1 allocated, 2 connected, 0 freed
    ConnObj *next = nullptr;     // next connection of the same environment
    StmtObj *firstStmt = nullptr;  // newest statement of the connection
    ErrorNode *errorList = nullptr;
    EnvObj *env = nullptr;       // the owning environment

    BackendIface backendIface{};  // filled by ConnOpen
    uint32_t backendServer = 0;   // back-end environment ("server") handle
    uint32_t backendConn = 0;     // back-end connection handle
    uint32_t id = 0;              // number within the environment (1, 2, ...)
    int32_t stmtCounter = 0;      // last statement id handed out
    uint16_t diagRecNumber = 0;

    // The object (connection, statement or descriptor) whose call is running on
    // this connection, or null.  Read and set under HANDLES; cleared with a plain
    // atomic store when the call ends.
    std::atomic<void *> BusyMarker{nullptr};

    FailoverCallback failoverCallback = nullptr;
    void *failoverContext = nullptr;

    RecursiveMutex ConnXaLock;   // around each back-end XA call
    CallLock ConnCallLock;       // the connection's CALL lock (releasable by any thread)
};
