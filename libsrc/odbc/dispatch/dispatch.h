// The call dispatcher: every exported ODBC function (SQLCancel aside) hands its call
// to CallODBC with its call descriptor.  CallODBC traces the call, finds the object
// behind the handle, waits for the call's turn on its connection (calls on one
// connection run one at a time, in the order they arrive: odbc/handles/conn_turn.h),
// clears diagnostics, runs the handler and traces the result.  The handle tables,
// HANDLES and the flags it reads are the registry's (odbc/handles/handle_registry.h);
// SERIAL is the dispatcher's own.
//
// Lock order, outermost first: a connection's CALL lock, SERIAL, what the handler
// takes (back-end and cursor-layer locks, HANDLES when it frees an object, handle-table
// locks, the installer's), TRACE.  HANDLES is never held, whole or in a share, while CALL
// is awaited: a call finds its object and draws its turn in a share of HANDLES and
// waits for it outside.  A connection's waitersLock and an object's diagnostics lock
// (HandleHeader::diagLock) are leaves, taken inside HANDLES or a share of it.
// Diagnostics calls that read only records take no turn and never wait.
#pragma once

#include <sql.h>

#include <cstdint>
#include <initializer_list>

#include "odbc/dispatch/call_args.h"
#include "odbc/dispatch/call_desc.h"
#include "odbc/handles/handle_registry.h"
#include "platform/locks.h"

struct BackendIface;
struct ConnObj;
struct EnvObj;
struct ErrorNode;
struct HandleHeader;




// SERIAL: around calls on connections, statements and descriptors while the
// thread-safe flag is clear (the library's attach decides it for its back-end).
// Constant-initialised, never destroyed.
extern RecursiveMutex SerialLock;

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
    // (after the handle checks, the call's turn and the clearing of diagnostics) and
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
    // True: the call runs only when its connection is free at once; when another call
    // runs or waits on it, nothing is done and the result is SQL_STILL_EXECUTING
    // (SQLCancel's own path, which never waits).
    bool neverWaits = false;
};
SQLRETURN CallODBCEx(const CallDescriptor &desc, SQLHANDLE handle,
                     std::initializer_list<CallArg> args, const CallHooks &hooks) noexcept;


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

