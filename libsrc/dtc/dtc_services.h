// Services of distributed transactions that the connection layer reaches: the
// one-time set-up, the connect text of an enlistment, and the resource dispenser of
// an enlisted connection.  Only connections whose back-end declares the XA
// capability get here; no transaction manager is available on this platform, so
// connecting a dispenser fails outside tests.
#pragma once

#include <cstdint>
#include <string>

struct BackendIface;
class CallLock;
class RecursiveMutex;

// A connection's resource dispenser (opaque to the connection layer); reference
// counted.
struct DtcDispenser;

// One-time set-up: opens the XA trace stream with the transaction trace's header.
// 0 on success, also at once on every later call; -1 on failure (the set-up is tried
// again on the next call).  Safe against concurrent first calls.
int16_t DtcInit();
// Undoes DtcInit: releases the dispensers nobody holds and closes the transaction
// trace.  Not called when the library unloads.
void DtcTerm();

// The connect text of an enlistment: "DSN=<dsn>;UID=<user>;PWD=<password>;" with
// each value brace-quoted when it needs it, so that it reads back unchanged.  It
// carries the password: never trace or log it.  Null texts count as empty.
std::string DtcConnectText(const char *dsn, const char *user, const char *password);

// Entry functions.  A null dispenser gives -1 and touches nothing.
//
// A new dispenser with one reference (the caller's), or null when memory runs out.
// `transaction` is the application's transaction object; connectText (from
// DtcConnectText) is copied.  The locks belong to the connection and must outlive
// the dispenser.
DtcDispenser *DtcDispenserCreate(void *transaction, uint32_t backendServer, uint32_t backendConn,
                                 BackendIface *iface, RecursiveMutex *xaLock, CallLock *callLock,
                                 const char *connectText);
// 0 when connecting to the transaction manager and opening the back-end's XA
// resource succeeded, else -1.
int DtcDispenserConnect(DtcDispenser *dispenser);
// 0 when the connection was enlisted in the transaction (xa_start), else -1.
int DtcDispenserEnlist(DtcDispenser *dispenser);
// Drops the caller's reference: the references left (0 when destroyed; above 0 while
// the transaction manager still holds the dispenser, that is while a transaction is
// in progress).
int DtcDispenserRelease(DtcDispenser *dispenser);

// Tests only: make the task-allocator step of DtcInit fail (true) or succeed.
void TEST_DtcFailAllocator(bool fail);
// Tests only: forget that DtcInit ran (the trace stays as it is).
void TEST_DtcResetInit();
