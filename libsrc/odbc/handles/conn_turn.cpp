// A call's turn on its connection: the pins, the CALL lock and the waiting calls.
#include "odbc/handles/conn_turn.h"

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/handle_registry.h"

namespace {

// The bit of ConnObj::callPins that says a call freed the connection; the bits below
// count the pins.
constexpr uint32_t kPinsFreed = 0x80000000u;

}  // namespace

void ConnWaitTurn(ConnObj *conn, const CallLock::Turn &turn) { conn->ConnCallLock.Wait(turn); }

// Every touch of the record comes before the pin goes: the last pin of a freed
// connection releases it.
void ConnUnpin(ConnObj *conn) {
    if (conn->callPins.fetch_sub(1, std::memory_order_acq_rel) == (kPinsFreed | 1)) ConnDestroyRecord(conn);
}

void ConnEndFreedCall(ConnObj *conn, bool pinned) {
    conn->ConnCallLock.Leave();
    const uint32_t before = conn->callPins.fetch_or(kPinsFreed, std::memory_order_acq_rel);
    if ((before & ~kPinsFreed) == 0 ||
        (pinned && conn->callPins.fetch_sub(1, std::memory_order_acq_rel) == (kPinsFreed | 1)))
        ConnDestroyRecord(conn);
}

bool ConnInUse(const ConnObj *conn) {
    // A call that waited holds a pin; one that took its turn at once holds the CALL
    // lock.  A transaction coordinator's hold between a branch's phases is no call:
    // freeing the connection takes it back.
    return (conn->callPins.load(std::memory_order_acquire) & ~kPinsFreed) != 0 ||
           (!conn->ConnCallLock.Idle() && !conn->ConnCallLock.HeldAside());
}

void ConnAddWaiter(ConnObj *conn, CallWaiter *waiter) {
    std::scoped_lock hold(conn->waitersLock);
    CallWaiter **link = &conn->waitingCalls;
    while (*link != nullptr) link = &(*link)->next;
    *link = waiter;
}

void ConnRemoveWaiter(ConnObj *conn, CallWaiter *waiter) {
    std::scoped_lock hold(conn->waitersLock);
    for (CallWaiter **link = &conn->waitingCalls; *link != nullptr; link = &(*link)->next) {
        if (*link == waiter) {
            *link = waiter->next;
            waiter->next = nullptr;
            return;
        }
    }
}

int ConnCancelWaiters(ConnObj *conn, const HandleHeader *object) {
    std::scoped_lock hold(conn->waitersLock);
    int count = 0;
    for (CallWaiter *w = conn->waitingCalls; w != nullptr; w = w->next) {
        if (w->object != object || !w->cancellable) continue;
        w->cancelled = true;
        ++count;
    }
    return count;
}
