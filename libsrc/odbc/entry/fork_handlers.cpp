// The library's fork handlers (see fork_handlers.h).
#include "odbc/entry/fork_handlers.h"

#include <pthread.h>

#include <atomic>

#include "drv_pgr95/pg_connect.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/handle_registry.h"
#include "platform/installer.h"
#include "platform/trace.h"
#include "scrs/sc_layer.h"
#include "util/codepage.h"

namespace {

// Outermost first, in the driver's lock order: HANDLES, taken whole, is held around
// environment calls that reach the cursor layer and the back-end; their locks come
// next; the installer's, the code page's and TRACE are leaves that any of them may
// take.  SERIAL is not taken: it is held across whole calls (no call takes it once the
// back-end said it is thread safe, at attach) and guards nothing of its own.
void Prepare() {
    HandlesForkPrepare();
    ScsForkPrepare();
    PgForkPrepare();
    InstallerForkPrepare();
    CodePageForkPrepare();
    TraceForkPrepare();
}

void Parent() {
    TraceForkParent();
    CodePageForkParent();
    InstallerForkParent();
    PgForkParent();
    ScsForkParent();
    HandlesForkParent();
}

void Child() {
    TraceForkChild();
    CodePageForkChild();
    InstallerForkChild();
    PgForkChild();
    ScsForkChild();
    HandlesForkChild();
    SerialLock.ResetInChild();
}

constinit std::atomic<bool> gInstalled{false};

}  // namespace

void ForkHandlersInstall() {
    if (gInstalled.exchange(true)) return;
    pthread_atfork(Prepare, Parent, Child);
}
