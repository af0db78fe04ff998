// Keeping the file-size limit's signal off the driver's own writes.  A write past the
// process's file-size limit (RLIMIT_FSIZE, `ulimit -f`) raises SIGXFSZ, whose default
// action ends the process; the driver's writes (its temporary files, its traces) must
// instead fail with EFBIG and be reported.
#pragma once

#include <signal.h>

// While it lives, SIGXFSZ is blocked for the calling thread only (the process's
// disposition and the other threads' masks are the application's).  When it ends, a
// SIGXFSZ that the thread's writes raised meanwhile (pending for the thread now, and
// not before) is taken off unseen, and the thread's mask is restored.
class FileSizeGuard {
public:
    FileSizeGuard();
    ~FileSizeGuard();
    FileSizeGuard(const FileSizeGuard &) = delete;
    FileSizeGuard &operator=(const FileSizeGuard &) = delete;

private:
    sigset_t saved_;
    bool held_ = false;
    bool pendingBefore_ = false;
};
