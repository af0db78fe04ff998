// The call layer's handle registry: the four handle tables that turn the
// application's handles into objects, the HANDLES lock around them, the process-wide
// environment list, the ready flag (the tables are up) and the thread-safe flag a
// back-end decides.  The dispatcher and SQLCancel look objects up here; the objects
// register themselves here.
#pragma once

#include <sql.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "odbc/handles/handle_header.h"
#include "odbc/handles/obj_magic.h"
#include "platform/locks.h"
#include "util/handle_table.h"

struct BackendIface;
struct ConnObj;
struct DescObj;
struct EnvObj;
struct StmtObj;

// HANDLES: the lock over the four handle tables and the objects in them.  A call on
// a connection, statement or descriptor takes a share of it (ReadShare) to find its
// object and draw its turn on the connection (odbc/handles/conn_turn.h), and a
// diagnostics call that reads only records to read them: shares of different threads
// never meet, so calls on different connections share nothing.  An object is added to
// its table without it (HandleRegister: nobody can find the object before its handle is
// out); a statement or descriptor is taken out under its change lock (ChangeHold) and
// released only once the shares that may have found it are over (HandlesRetire), so
// that calls on other connections go on meanwhile.  Taken whole (as a lock) around the
// release of connections and environments, calls on environments, calls without a
// handle, the environment list and SQLCancel's look at a connection: nothing found in
// the tables changes or goes while it is held.
extern ReadMostlyLock HandlesLock;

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
namespace handles_detail {
extern constinit std::atomic<int> gThreadSafe;
}  // namespace handles_detail
inline int ThreadSafeFlag() { return handles_detail::gThreadSafe.load(std::memory_order_acquire); }

// Adds an object to one of the four handle tables (under the table's own lock) and
// stores the new handle in it.  Returns 0, or the table's error code (the object's
// handle is then 0).
int HandleRegister(HandleTable *table, HandleHeader *object);

// An object on its way out of its handle table (HandlesRetire).
struct RetiredHandle {
    HandleTable *table;
    HandleHeader *object;  // null: nothing to retire
};
// Takes objects out of their handle tables: each handle is removed under HANDLES' change
// lock, then the call waits until every share of HANDLES that may have found one of them
// is over, and marks each freed.  After it no call finds them and none still looks at
// them: the caller releases them.  Calls on other connections neither stop nor wait.
// REQUIRES: no share of HANDLES held; no call on the objects can run meanwhile (the
// CALL lock of their connection held, or HANDLES whole).
void HandlesRetire(std::initializer_list<RetiredHandle> retiring);

// Handles cross the ODBC boundary as the tables' 32-bit values widened into
// SQLHANDLE.  HandleFromApp fails (false) for a value that does not fit 32 bits.
inline bool HandleFromApp(SQLHANDLE appHandle, Handle *out) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(appHandle);
    if (value > UINT32_MAX) return false;
    *out = static_cast<Handle>(value);
    return true;
}
inline SQLHANDLE HandleToApp(Handle handle) {
    return reinterpret_cast<SQLHANDLE>(static_cast<uintptr_t>(handle));
}

// The live object of a handle of a kind, or null (unknown, of another kind, freed,
// or not 32 bits; always null for kKindNone).  REQUIRES: HANDLES or a share of it held
// (the object is read, and used beyond the lookup only while it is held).  Inline: one
// index into the kind's table and two compares, on the way of every call.
inline HandleHeader *HandleLookup(HandleKind kind, SQLHANDLE appHandle) {
    HandleTable *table = nullptr;
    uint32_t magic = 0;
    switch (kind) {
        case kKindNone: return nullptr;
        case kKindEnv: table = &EnvHandles, magic = kEnvMagic; break;
        case kKindDbc: table = &ConnHandles, magic = kConnMagic; break;
        case kKindStmt: table = &StmtHandles, magic = kStmtMagic; break;
        case kKindDesc: table = &DescHandles, magic = kDescMagic; break;
    }
    Handle handle;
    if (table == nullptr || !HandleFromApp(appHandle, &handle)) return nullptr;
    auto *object = static_cast<HandleHeader *>(HandleTableLookup(table, handle));
    return object != nullptr && object->magic == magic ? object : nullptr;
}

// The live object of a handle in one table, or null when the handle is unknown, of
// another kind, freed, or does not fit 32 bits.  REQUIRES: HANDLES or a share of it
// held by the caller.
EnvObj *EnvFromHandle(SQLHANDLE appHandle);
ConnObj *ConnFromHandle(SQLHANDLE appHandle);
StmtObj *StmtFromHandle(SQLHANDLE appHandle);
DescObj *DescFromHandle(SQLHANDLE appHandle);

// HANDLES and the four tables' locks around a fork (odbc/entry/fork_handlers.h): the
// forking thread takes HANDLES whole (no share is inside, no table changes) and the
// tables' locks before the fork, and the parent gives them back after.  The child,
// whose only thread is the forking one, makes them new and leaves the parent's
// connections, statements and descriptors behind: each becomes kInheritedMagic (its
// handle then answers SQL_INVALID_HANDLE, and its slot is never given to another
// object), and each environment keeps none of them in its list, so that nothing the
// child does, its end included, reaches the parent's sessions.  The environments
// themselves stay the child's.
void HandlesForkPrepare();
void HandlesForkParent();
void HandlesForkChild();

// Releases a freed connection record: its CALL lock and its memory.  REQUIRES: the
// record came from `new ConnObj()`, its call lock is free, nothing refers to it.
void ConnDestroyRecord(ConnObj *conn);

// For tests: forget the thread-safe decision (the next SetThreadSafeFlag decides
// again), and make the next HandlesInit calls fail while `fail` is set.
void TEST_ResetThreadSafeFlag();
void TEST_FailHandlesInit(bool fail);
