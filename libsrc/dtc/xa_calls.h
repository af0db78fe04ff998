// The locked XA calls: the one way into the ten X/Open XA slots (55 to 64) of a
// connection's back-end, for the resource manager and the XA switch alike.  Each
// takes the connection's ConnXaLock around the slot, so that XA calls on one
// connection never overlap in the back-end, and returns the slot's XA return code
// unchanged.  A back-end that leaves the slot empty answers XAER_RMERR.
#pragma once

#include <cstdint>

#include "drv_pgr95/backend_iface.h"
#include "dtc/xa_types.h"

class RecursiveMutex;

// The back-end connection an XA call goes to: its interface (whose table holds the
// slots), its handle (first argument of every slot) and its ConnXaLock.
struct XaTarget {
    const BackendIface *iface;
    BeHandle conn;
    RecursiveMutex *lock;
};

// Slot 60; `value` is always 1 (its meaning is the back-end's).
int XaCallOpen(const XaTarget &t, int32_t value, const char *info, int32_t rmid, int32_t flags);
int XaCallClose(const XaTarget &t, const char *info, int32_t rmid, int32_t flags);   // 55
int XaCallStart(const XaTarget &t, XID *xid, int32_t rmid, int32_t flags);           // 64
int XaCallEnd(const XaTarget &t, XID *xid, int32_t rmid, int32_t flags);             // 58
int XaCallRollback(const XaTarget &t, XID *xid, int32_t rmid, int32_t flags);        // 63
int XaCallPrepare(const XaTarget &t, XID *xid, int32_t rmid, int32_t flags);         // 61
int XaCallCommit(const XaTarget &t, XID *xid, int32_t rmid, int32_t flags);          // 56
int XaCallRecover(const XaTarget &t, XID *xids, int32_t count, int32_t rmid, int32_t flags);  // 62
int XaCallForget(const XaTarget &t, XID *xid, int32_t rmid, int32_t flags);          // 59
// Slot 57: the slot gets a copy of *handle and its own result, copied back to *result.
int XaCallComplete(const XaTarget &t, int32_t *handle, int32_t *result, int32_t rmid,
                   int32_t flags);
