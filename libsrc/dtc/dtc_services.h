// Services of distributed transactions that the connection reaches: set-up, and a
// resource dispenser per enlisted connection.  No transaction manager is available
// to this driver, so creating a dispenser fails and enlistment is refused; tests can
// install a fake manager.  Only back-ends that declare the XA capability get here.
#pragma once

#include <cstdint>

struct BackendIface;
class CallLock;
class RecursiveMutex;

// A connection's resource dispenser (opaque); reference counted.
struct DtcDispenser;

// One-time set-up: opens the XA trace stream with its header.  Returns 0 at once on
// later calls.  0 on success, else a nonzero 16-bit result.
int16_t DtcInit();

// Creates a dispenser for a connection and returns it with one reference, or null
// when no transaction manager is available (always, outside tests) or memory runs out.
// connectText is "DSN=...;UID=...;PWD=...;": copied when kept, never traced; the
// caller frees it afterwards.
DtcDispenser *DtcDispenserCreate(void *transaction, uint32_t backendServer, uint32_t backendConn,
                                 BackendIface *iface, RecursiveMutex *xaLock, CallLock *callLock,
                                 const char *connectText);
// Drops the caller's reference; -1 for no dispenser, else the references that remain
// (a result above 0 means the dispenser is still in a transaction).
int DtcDispenserRelease(DtcDispenser *dispenser);
// Connects the resource manager; 0 on success, -1 on failure or without a dispenser.
int DtcDispenserConnect(DtcDispenser *dispenser);
// Enlists the connection in the application's transaction; 0 or -1 as above.
int DtcDispenserEnlist(DtcDispenser *dispenser);

// A transaction manager for tests: the operations behind a dispenser.  Each gets the
// manager's state.  Install with TEST_DtcInstallManager (null restores "none").
struct DtcManager {
    void *state;
    int (*connect)(void *state);
    int (*enlist)(void *state);
    // References a dispenser keeps besides the caller's (models an open transaction).
    int extraReferences;
};
void TEST_DtcInstallManager(const DtcManager *manager);
