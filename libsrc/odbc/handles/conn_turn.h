// A call's turn on its connection.  The calls on a connection and on its statements
// and descriptors run one at a time, in the order they arrive: each finds its object
// under HANDLES and draws its turn on the connection's CALL lock there; when another
// call runs, it waits outside HANDLES for its turn and then finds its object again,
// which the calls before it may have freed.  A call that found a connection pins it,
// so that the record, and the CALL lock in it, outlives every thread that still waits
// for it or leaves it, even when the call before frees the connection.
#pragma once

#include "platform/locks.h"

struct ConnObj;
struct HandleHeader;

// A call waiting for its turn (kept on the waiting thread's stack), in its
// connection's list from its arrival until its turn comes; under HANDLES.
struct CallWaiter {
    HandleHeader *object = nullptr;  // the handle's object when the call arrived
    bool cancelled = false;          // SQLCancel ended the call before it ran
    // SQLCancel ends the call before it runs (a free is no work to cancel: it
    // runs in its turn whatever a cancel says).
    bool cancellable = true;
    CallWaiter *next = nullptr;
};

// REQUIRES: HANDLES held.  Pins `conn` and draws the caller's turn: `turn.held` when
// the CALL lock became the caller's at once (nobody held or waited for it, or the
// caller holds it already), else the caller waits for it with ConnWaitTurn.  The
// ticket lock behind it (CallLock::Queue and CallLock::Leave, platform/locks.cpp) is
// correct only with sequentially consistent atomics: see the note there before
// relaxing any memory order in it or in the pins here.
CallLock::Turn ConnQueueCall(ConnObj *conn);
// Waits, outside HANDLES, until a turn drawn by ConnQueueCall comes up.
void ConnWaitTurn(ConnObj *conn, const CallLock::Turn &turn);
// REQUIRES: HANDLES held.  Takes the CALL lock and pins `conn` when that needs no
// wait; false, with nothing taken, otherwise.
bool ConnTryCall(ConnObj *conn);
// Leaves the CALL lock and the pin of a call.  The last pin of a connection that a
// call freed (ConnReleaseWithLastPin) releases the record; nothing touches it after.
void ConnEndCall(ConnObj *conn);
// A call freed the connection (ConnFree): its record goes with the last pin.
// REQUIRES: the caller holds a pin.
void ConnReleaseWithLastPin(ConnObj *conn);
// True while a call runs on the connection, waits for its turn on it, or has found
// it.  REQUIRES: HANDLES held (no call can find the connection meanwhile).
bool ConnInUse(const ConnObj *conn);

// The list of waiting calls.  REQUIRES: HANDLES held.
void ConnAddWaiter(ConnObj *conn, CallWaiter *waiter);
void ConnRemoveWaiter(ConnObj *conn, CallWaiter *waiter);
// Marks every cancellable call waiting on `object` cancelled; returns how many there
// are.
int ConnCancelWaiters(ConnObj *conn, const HandleHeader *object);
