// The file-size limit's signal held back from the driver's own writes.
#include "util/file_size_guard.h"

#include <pthread.h>

#include <ctime>

namespace {

sigset_t FileSizeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    return set;
}

bool FileSizeSignalPending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

}  // namespace

FileSizeGuard::FileSizeGuard() {
    const sigset_t set = FileSizeSignal();
    held_ = pthread_sigmask(SIG_BLOCK, &set, &saved_) == 0;
    if (held_) pendingBefore_ = FileSizeSignalPending();
}

FileSizeGuard::~FileSizeGuard() {
    if (!held_) return;
    if (!pendingBefore_ && FileSizeSignalPending()) {
        const sigset_t set = FileSizeSignal();
        const timespec now{0, 0};
        // A zero timeout makes sigtimedwait take the pending SIGXFSZ without waiting; a signal
        // already pending before the guard is left alone.
        sigtimedwait(&set, nullptr, &now);
    }
    // Restored only after the drain, because unblocking while SIGXFSZ is still pending would
    // deliver it, and its default action ends the process.
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}
