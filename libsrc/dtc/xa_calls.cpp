// The locked XA calls.
#include "dtc/xa_calls.h"

#include <mutex>

#include "platform/locks.h"

namespace {

// Calls one slot under the connection's XA lock; XAER_RMERR for an empty slot.
template <typename Slot, typename... Args>
int Locked(const XaTarget &t, Slot BackendOps::*slot, Args... args) {
    // A null interface or an empty slot answers XAER_RMERR before the lock is touched, so t.lock
    // is used only when a slot will actually run.
    const BackendOps *ops = t.iface != nullptr ? t.iface->ops : nullptr;
    if (ops == nullptr || ops->*slot == nullptr) return XAER_RMERR;
    // The lock is held across the back-end call and released on return, so two XA calls on one
    // connection run one after the other.
    std::scoped_lock hold(*t.lock);
    // The back-end handle goes first, followed by the caller's arguments in their order, and the
    // slot's code is returned unchanged.
    return (ops->*slot)(t.conn, args...);
}

}  // namespace

int XaCallOpen(const XaTarget &t, int32_t value, const char *info, int32_t rmid, int32_t flags) {
    return Locked(t, &BackendOps::DRV_XaOpen, value, info, rmid, flags);
}

int XaCallClose(const XaTarget &t, const char *info, int32_t rmid, int32_t flags) {
    return Locked(t, &BackendOps::DRV_XaClose, info, rmid, flags);
}

int XaCallStart(const XaTarget &t, XID *xid, int32_t rmid, int32_t flags) {
    return Locked(t, &BackendOps::DRV_XaStart, xid, rmid, flags);
}

int XaCallEnd(const XaTarget &t, XID *xid, int32_t rmid, int32_t flags) {
    return Locked(t, &BackendOps::DRV_XaEnd, xid, rmid, flags);
}

int XaCallRollback(const XaTarget &t, XID *xid, int32_t rmid, int32_t flags) {
    return Locked(t, &BackendOps::DRV_XaRollback, xid, rmid, flags);
}

int XaCallPrepare(const XaTarget &t, XID *xid, int32_t rmid, int32_t flags) {
    return Locked(t, &BackendOps::DRV_XaPrepare, xid, rmid, flags);
}

int XaCallCommit(const XaTarget &t, XID *xid, int32_t rmid, int32_t flags) {
    return Locked(t, &BackendOps::DRV_XaCommit, xid, rmid, flags);
}

int XaCallRecover(const XaTarget &t, XID *xids, int32_t count, int32_t rmid, int32_t flags) {
    return Locked(t, &BackendOps::DRV_XaRecover, xids, count, rmid, flags);
}

int XaCallForget(const XaTarget &t, XID *xid, int32_t rmid, int32_t flags) {
    return Locked(t, &BackendOps::DRV_XaForget, xid, rmid, flags);
}

int XaCallComplete(const XaTarget &t, int32_t *handle, int32_t *result, int32_t rmid,
                   int32_t flags) {
    // Both pointers are read before the call, so neither may be null. The slot's copy of the
    // handle is never written back, so *handle stays as the caller passed it.
    int32_t handleCopy = *handle;
    int32_t slotResult = *result;
    const int rc = Locked(t, &BackendOps::DRV_XaComplete, &handleCopy, &slotResult, rmid, flags);
    *result = slotResult;
    return rc;
}
