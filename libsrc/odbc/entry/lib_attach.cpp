// Library start-up and shutdown.
#include "odbc/entry/lib_attach.h"

#include <cstring>
#include <string>

#include "drv_pgr95/backend_iface.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/entry/fork_handlers.h"
#include "platform/lib_setup.h"
#include "platform/message_box.h"
#include "platform/trace.h"
#include "util/log.h"
#include "util/utalloc.h"

constinit BackendIface GlobalBackendIface = {};

namespace {

constinit bool gAttached = false;
// The foundation log's sink into the ODBC trace, or null.
constinit log_sink *gTraceSink = nullptr;

// The log's lines go through TraceLog, so that they are written under the TRACE lock
// and never interleave with call lines.
void EmitToTrace(log_sink *, int, const char *line) {
    size_t n = strlen(line);
    while (n > 0 && line[n - 1] == '\n') --n;
    TraceLog("%.*s", static_cast<int>(n), line);
}

// With the trace on, the foundation log lands in it.  Without it the log gets a sink
// that takes nothing: a log that never had a sink prints on the standard error stream,
// and a driver must not write the application's SQL or its own debugging lines into
// the host program's output.
void LogSinksOpen() {
    constexpr int kLevelDebug = 7;
    constexpr uint32_t kAllChannels = 0xFFFFFFFFu;
    constexpr uint32_t kOptions = kLogOptBanner | kLogOptTime;
    if (TraceOn())
        gTraceSink = log_open_callback(EmitToTrace, nullptr, kLevelDebug, kAllChannels, kOptions);
    else
        gTraceSink = log_open_null(nullptr, nullptr, nullptr, 0, 0, 0);
}

void LogSinksClose() {
    if (gTraceSink == nullptr) return;
    log_close(gTraceSink);
    s_free(gTraceSink);
    gTraceSink = nullptr;
}

}  // namespace

int LibAttach() {
    if (gAttached) return 1;
    // Sockets need no start-up here; the process check of other platforms has no
    // counterpart.
    PgBackendSetReady(true);
    bool ready = false;
    try {
        ready = HandlesInit() == 0;
        if (ready) {
            PgBackendInit(&GlobalBackendIface);  // its result is not needed here
            // The process's back-end is known now: it decides the thread-safe flag at
            // once, so that no call takes SERIAL for it (a first connect would hold
            // SERIAL across its login while every other thread's calls waited).
            SetThreadSafeFlag(&GlobalBackendIface);
            ForkHandlersInstall();
            TraceOpen(kTraceOdbc);
            LogSinksOpen();
        }
    } catch (...) {
        // Runs from the loader: nothing may escape.  What was set up is undone below.
        ready = false;
    }
    if (!ready) {
        ShowDriverMessage(kMsgInitFailed, kMessageBoxExclamation);
        LogSinksClose();
        TraceClose(kTraceOdbc);
        HandlesTerm();
        PgBackendSetReady(false);
        return 0;
    }
    gAttached = true;
    return 1;
}

void LibDetach() {
    if (!gAttached) return;
    try {
        HandlesTerm();
    } catch (...) {
        // Freeing what is left must not stop the rest of the detach.
    }
    LogSinksClose();
    TraceClose(kTraceOdbc);
    PgBackendSetReady(false);
    gAttached = false;
}

bool LibAttached() { return gAttached; }
