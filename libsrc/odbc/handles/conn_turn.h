// A call's turn on its connection.  The calls on a connection and on its statements
// and descriptors run one at a time, in the order they arrive: each finds its object
// and draws its turn on the connection's CALL lock inside a share of HANDLES (no
// object can be freed meanwhile); when another call runs, it waits outside HANDLES for
// its turn and then finds its object again, which the calls before it may have freed.
// A call that waits pins the connection, so that the record, and the CALL lock in it,
// outlives every thread that still waits for it or leaves it, even when the call
// before frees the connection.  A call that got its turn at once needs no pin: while
// it holds the CALL lock the connection is in use, and nothing frees it but the call
// itself.
#pragma once

#include <mutex>

#include "odbc/handles/conn_obj.h"
#include "platform/locks.h"

struct HandleHeader;

// A call waiting for its turn (kept on the waiting thread's stack), in its
// connection's list from its arrival until its turn comes (ConnObj::waitersLock).
struct CallWaiter {
    HandleHeader *object = nullptr;  // the handle's object when the call arrived
    bool cancelled = false;          // SQLCancel ended the call before it ran
    // SQLCancel ends the call before it runs.  A call that does not talk to the
    // server (binding, attributes, descriptors, diagnostics, a free) is no work to
    // cancel: it runs in its turn whatever a cancel says.
    bool cancellable = true;
    CallWaiter *next = nullptr;
};

// REQUIRES: a share of HANDLES (or HANDLES) held.  Draws the turn of the calling
// thread (`me`, its ThisLockThread record): `held` when the CALL lock became the
// caller's at once (nobody held or waited for it, or the caller holds it already: one
// compare-and-swap), else the connection is pinned and the caller waits for its turn
// with ConnWaitTurn.  The pin is taken inside the share: a thread that frees the
// connection takes HANDLES to take it out of its table, after which nobody pins it,
// and sees every pin taken before.
inline CallLock::Turn ConnQueueCall(ConnObj *conn, const LockThread &me = ThisLockThread()) {
    const CallLock::Turn turn = conn->ConnCallLock.Queue(me);
    if (!turn.held) conn->callPins.fetch_add(1, std::memory_order_relaxed);
    return turn;
}
// Waits, outside HANDLES, until a turn drawn by ConnQueueCall comes up.
void ConnWaitTurn(ConnObj *conn, const CallLock::Turn &turn);
// REQUIRES: a share of HANDLES held.  Takes the CALL lock when that needs no wait;
// false, with nothing taken, otherwise.  No pin.
inline bool ConnTryCall(ConnObj *conn, const LockThread &me = ThisLockThread()) {
    return conn->ConnCallLock.TryEnter(me);
}
// Gives up the pin of a call that waited for its turn (ConnEndCall).
void ConnUnpin(ConnObj *conn);
// Leaves the CALL lock, and the pin of a call that waited (`pinned`: its turn was
// not held at once).  Nothing touches the record after: once the lock is left, an
// environment's release may free a connection that nobody pins.
inline void ConnEndCall(ConnObj *conn, bool pinned) {
    conn->ConnCallLock.Leave();
    if (pinned) ConnUnpin(conn);
}
// The same for the call that freed the connection (ConnFree): the record goes with
// the last pin, this call's or that of a call still waiting for its turn.
void ConnEndFreedCall(ConnObj *conn, bool pinned);
// True while a call runs on the connection, waits for its turn on it, or holds its
// CALL lock.  REQUIRES: HANDLES held (no call can find the connection meanwhile).
bool ConnInUse(const ConnObj *conn);

// The list of waiting calls (under the connection's waitersLock).
void ConnAddWaiter(ConnObj *conn, CallWaiter *waiter);
void ConnRemoveWaiter(ConnObj *conn, CallWaiter *waiter);
// REQUIRES: HANDLES held.  Marks every cancellable call waiting on `object`
// cancelled; returns how many there are.
int ConnCancelWaiters(ConnObj *conn, const HandleHeader *object);
