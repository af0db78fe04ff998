// Calls waiting for their turn on a connection, as tests see them: a test that starts a
// call on another thread while a call runs waits until that call is known to wait.
#pragma once

#include <mutex>
#include <thread>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/conn_turn.h"
#include "odbc/handles/handle_registry.h"

// The number of calls waiting for their turn on `conn`.
inline int WaitingCalls(ConnObj *conn) {
    std::scoped_lock hold(HandlesLock);
    int count = 0;
    for (const CallWaiter *w = conn->waitingCalls; w != nullptr; w = w->next) ++count;
    return count;
}

// Returns once `count` calls wait for their turn on `conn` (the test's time limit ends a
// test whose call never comes).
inline void AwaitWaitingCalls(ConnObj *conn, int count) {
    while (WaitingCalls(conn) < count) std::this_thread::yield();
}
