// Message boxes as single lines on standard error.
#include "platform/message_box.h"

#include <atomic>
#include <cstdio>

#include "util/file_size_guard.h"

namespace {

constinit std::atomic<intptr_t> gOwner{kMessageBoxNoOwner};

}  // namespace

intptr_t MessageBoxOwnerGet() { return gOwner.load(std::memory_order_relaxed); }

void MessageBoxOwnerSet(intptr_t owner) { gOwner.store(owner, std::memory_order_relaxed); }

int OwnerMessageBox(const void *, const char *text, const char *caption, unsigned) {
    if (MessageBoxOwnerGet() == 0) return 0;
    // Written under the stream's own lock, so that the line stays whole; standard error
    // may be a file past the file-size limit.
    FileSizeGuard guard;
    flockfile(stderr);
    fputs(caption != nullptr ? caption : "", stderr);
    fputs(": ", stderr);
    for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p)
        putc_unlocked((*p == '\n' || *p == '\r') ? ' ' : *p, stderr);
    putc_unlocked('\n', stderr);
    fflush(stderr);
    funlockfile(stderr);
    return kMessageBoxOk;
}
