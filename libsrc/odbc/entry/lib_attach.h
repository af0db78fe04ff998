// Library start-up and shutdown: what the process does when it attaches the driver
// (from the entry module's ELF constructor, or the LibMain export) and when it
// detaches it (destructor, or WEP).  Both are idempotent.  A failed attach cannot
// refuse the load: it leaves the dispatcher not ready, so every call fails cleanly.
#pragma once

#include "drv_pgr95/backend_iface.h"

// The process's back-end interface: filled once at attach, so that the cursor layer
// wraps the back-end's operations table once per process.  Connections fill their own
// copies.
extern BackendIface GlobalBackendIface;

// Attach: the back-end's ready flag (PgBackendSetReady), handle tables and locks (failure: a message box
// "Unable to initialize the ODBC layer." and 0), the back-end's operations table, the
// ODBC call trace when configured and a DEBUG log sink on it.  Returns 1 on success.
// A second attach while attached does nothing and returns 1 (the trace file is not
// truncated again).  Not thread safe: runs where the loader runs it.
int LibAttach();

// Detach: frees the environments, stops the dispatcher, closes the trace log sink and
// the trace.  Nothing when not attached.
void LibDetach();

// True between a successful LibAttach and LibDetach.
bool LibAttached();
