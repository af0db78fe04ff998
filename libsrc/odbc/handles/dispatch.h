// The call dispatcher: every exported ODBC function (SQLCancel aside) hands its call
// to CallODBC with its call descriptor.  CallODBC traces the call, finds the object
// behind the handle, applies the busy rule and the locks, clears diagnostics, runs the
// handler and traces the result.  This module also owns the dispatcher's process-wide
// state: the ready flag, the HANDLES, CONNECT and SERIAL locks, the four handle
// tables, the thread-safe flag and the environment list.
//
// Lock order, outermost first: a connection's CALL lock, SERIAL, what the handler
// takes (CONNECT, back-end and cursor-layer locks, handle-table locks), TRACE.
// HANDLES is never held while CALL is awaited.  An object's diagnostics lock
// (HandleHeader::diagLock) is a leaf, taken inside HANDLES by the diagnostics calls.
// Diagnostics calls that read only records skip the busy rule and CALL altogether.
#pragma once

#include <sql.h>

#include <cstdint>
#include <initializer_list>

#include "odbc/handles/call_args.h"
#include "odbc/handles/call_desc.h"
#include "platform/locks.h"
#include "util/handle_table.h"

struct BackendIface;
struct ConnObj;
struct EnvObj;
struct ErrorNode;
struct HandleHeader;

// HANDLES: handle lookups, the connections' busy markers, every change of the four
// handle tables (HandleRegister takes it; the removal of freed objects runs under it,
// so that an object found under HANDLES stays alive until HANDLES is left, and a
// lookup under HANDLES needs no table lock), and the whole of calls on environments,
// calls without a handle and diagnostics calls that read only records.
// SERIAL: around calls on connections, statements and descriptors while the
// thread-safe flag is clear.  Constant-initialised, never destroyed.  CONNECT, around
// a whole connect, is declared with the record it guards (drv_pgr95/backend_iface.h).
extern RecursiveMutex HandlesLock;
extern RecursiveMutex SerialLock;

// Tags of the four handle tables; their handles carry 1, 2, 3 and 4 in the high half.
inline constexpr int32_t kEnvTableTag = 0x0DBC0001;
inline constexpr int32_t kConnTableTag = 0x0DBC0002;
inline constexpr int32_t kStmtTableTag = 0x0DBC0003;
inline constexpr int32_t kDescTableTag = 0x0DBC0004;

// The call layer's handle tables (valid while the dispatcher is ready; each has its
// own lock).  They hold every object as its HandleHeader pointer (HandleRegister).
extern HandleTable EnvHandles;
extern HandleTable ConnHandles;
extern HandleTable StmtHandles;
extern HandleTable DescHandles;

// The process-wide environment list (newest first) and the last environment id
// handed out.  Read and changed only under HANDLES.
extern EnvObj *EnvListHead;
extern uint32_t EnvCounter;

// Makes the locks usable and the four tables (with their locks on).  0 on success
// (also when already ready), -1 on failure with the dispatcher not ready.
int HandlesInit();
// Frees the environments (with their connections and statements) up to the first one
// with a connection inside a call, stops accepting calls and destroys the tables.
// Returns 0.
int HandlesTerm();
// True between a successful HandlesInit and HandlesTerm.
bool DispatcherReady();

// Decides the thread-safe flag from the first back-end interface it is given (flags
// & 2); later calls do nothing.  Called by every connection open.
void SetThreadSafeFlag(const BackendIface *iface);
// The flag: nonzero once decided by a thread-safe back-end (SERIAL is then skipped).
int ThreadSafeFlag();

// Runs one call.  `handle` is the application's handle (unused for kKindNone);
// `args` are the call's remaining arguments in ODBC order, at the types of the
// descriptor's handler.  Returns the ODBC return code; never throws: an exception in
// the handler (out of memory included) is reported as kErrMemory on the handle's
// object and SQL_ERROR.
SQLRETURN CallODBC(const CallDescriptor &desc, SQLHANDLE handle,
                   std::initializer_list<CallArg> args = {}) noexcept;

// What an entry adds to a call of CallODBCEx.
struct CallHooks {
    // Nonzero: the call fails with this driver error code on the handle's object
    // (after the handle checks, the busy rule and the clearing of diagnostics) and
    // the handler does not run.  For failures an entry meets before the call, such
    // as text it cannot convert.
    int preError = 0;
    // Runs after the handler, still inside the call's locks, with the object (null
    // for a call without a handle) and the handler's result; returns the call's
    // result.  May set an error with CallSetError.  Skipped when a connection call
    // freed its connection; REQUIRES: not given for calls whose handler frees any
    // other object.
    SQLRETURN (*after)(void *context, HandleHeader *object, SQLRETURN rc) = nullptr;
    void *context = nullptr;
};
SQLRETURN CallODBCEx(const CallDescriptor &desc, SQLHANDLE handle,
                     std::initializer_list<CallArg> args, const CallHooks &hooks) noexcept;

// Adds an object to one of the four handle tables and stores the new handle in it,
// under HANDLES.  Returns 0, or the table's error code (the object's handle is then 0).
int HandleRegister(HandleTable *table, HandleHeader *object);

// Handles cross the ODBC boundary as the tables' 32-bit values widened into
// SQLHANDLE.  HandleFromApp fails (false) for a value that does not fit 32 bits.
bool HandleFromApp(SQLHANDLE appHandle, Handle *out);
SQLHANDLE HandleToApp(Handle handle);

// The live object of a handle in one table, or null when the handle is unknown, of
// another kind, freed, or does not fit 32 bits.  REQUIRES: HANDLES held by the caller
// when the result is used beyond the lookup.
EnvObj *EnvFromHandle(SQLHANDLE appHandle);
ConnObj *ConnFromHandle(SQLHANDLE appHandle);
StmtObj *StmtFromHandle(SQLHANDLE appHandle);
DescObj *DescFromHandle(SQLHANDLE appHandle);

// Releases a freed connection record: its CALL lock and its memory.  REQUIRES: the
// record came from `new ConnObj()`, its call lock is free, nothing refers to it.
void ConnDestroyRecord(ConnObj *conn);

// The post-call failover hook: for a connection with a failover callback, turns the
// messages "Failover completed." / "Failover aborted." of the object that just ran
// (for a connection call the connection, for statement and descriptor calls the
// object in the busy marker) into events 16 / 17 and their return codes.  Returns
// the code to give the application.
SQLRETURN FailoverNotify(ConnObj *conn, HandleKind kind, SQLRETURN rc);
// kErrFailoverDone when a message contains "Failover completed.", else
// kErrFailoverAborted when one contains "Failover aborted.", else 0 (first matching
// message wins).
int FailoverMessageCode(const ErrorNode *list);

// Formats a trace argument line: the conversions of `format` (%d %u %x %X %p with
// optional flags, width and 'l') take the arguments in order, each printed at its own
// type and full width (pointers in full); a conversion without an argument prints
// "?".  The result is cut to fit and always terminated.
void FormatCallArgs(const char *format, const CallArg *args, size_t count, char *out,
                    size_t size);

// For tests: forget the thread-safe decision (the next SetThreadSafeFlag decides
// again), and make the next HandlesInit calls fail while `fail` is set.
void TEST_ResetThreadSafeFlag();
void TEST_FailHandlesInit(bool fail);
