// A call's turn on its connection: the pins, the CALL lock and the waiting calls.
#include "odbc/handles/conn_turn.h"

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/handle_registry.h"

namespace {

// The bit of ConnObj::callPins that says a call freed the connection; the bits below
// count the pins.
constexpr uint32_t kPinsFreed = 0x80000000u;

}  // namespace

CallLock::Turn ConnQueueCall(ConnObj *conn) {
    conn->callPins.fetch_add(1);
    return conn->ConnCallLock.Queue();
}

void ConnWaitTurn(ConnObj *conn, const CallLock::Turn &turn) { conn->ConnCallLock.Wait(turn); }

bool ConnTryCall(ConnObj *conn) {
    if (!conn->ConnCallLock.TryEnter()) return false;
    conn->callPins.fetch_add(1);
    return true;
}

// Every touch of the record comes before the pin goes: the last pin of a freed
// connection releases it, and an environment's release frees a connection without
// pins under HANDLES.
void ConnEndCall(ConnObj *conn) {
    conn->ConnCallLock.Leave();
    if (conn->callPins.fetch_sub(1) == (kPinsFreed | 1)) ConnDestroyRecord(conn);
}

void ConnReleaseWithLastPin(ConnObj *conn) { conn->callPins.fetch_or(kPinsFreed); }

bool ConnInUse(const ConnObj *conn) { return (conn->callPins.load() & ~kPinsFreed) != 0; }

void ConnAddWaiter(ConnObj *conn, CallWaiter *waiter) {
    CallWaiter **link = &conn->waitingCalls;
    while (*link != nullptr) link = &(*link)->next;
    *link = waiter;
}

void ConnRemoveWaiter(ConnObj *conn, CallWaiter *waiter) {
    for (CallWaiter **link = &conn->waitingCalls; *link != nullptr; link = &(*link)->next) {
        if (*link == waiter) {
            *link = waiter->next;
            waiter->next = nullptr;
            return;
        }
    }
}

int ConnCancelWaiters(ConnObj *conn, const HandleHeader *object) {
    int count = 0;
    for (CallWaiter *w = conn->waitingCalls; w != nullptr; w = w->next) {
        if (w->object != object || !w->cancellable) continue;
        w->cancelled = true;
        ++count;
    }
    return count;
}
