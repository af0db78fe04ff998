// Private temporary files (see temp_file.h).
#include "platform/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/process.h"

namespace {

// Test-hook state, atomic because the hooks may be set while other threads open files. A negative
// tick means the real tick count is used.
std::atomic<bool> gForceNamed{false};
std::atomic<long> gFixedTick{-1};

// When fdopen fails, the descriptor is closed so that it is not leaked. fdopen's errno is kept
// across the close.
FILE *StreamOn(int fd) {
    FILE *f = fdopen(fd, "w+b");
    if (f == nullptr) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

}  // namespace

void TEST_TempFileForceNamed(bool on) { gForceNamed.store(on); }
void TEST_TempFileFixNameTick(long tick) { gFixedTick.store(tick); }

FILE *TempFileOpen(uint32_t *counter) {
    char dir[PATH_MAX];
    // The directory not fitting buf is the one failure, reported as ENAMETOOLONG.
    if (proc_temp_dir(dir, sizeof dir) != 0) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
#ifdef O_TMPFILE
    if (!gForceNamed.load()) {
        // An unnamed file in dir. O_EXCL keeps it from ever being linked into the file system
        // later.
        int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC | O_EXCL, 0600);
        if (fd >= 0) return StreamOn(fd);
        // Only a file system without unnamed files falls back to a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return nullptr;
    }
#endif
    // Avoids a "//" in the path when the directory is the root.
    const char *sep = dir[0] == '/' && dir[1] == '\0' ? "" : "/";
    for (int tries = 0; tries < kTempFileNameTries; ++tries) {
        char path[PATH_MAX];
        // The caller's counter moves on for every name tried, so a retry after EEXIST, or a later
        // call, gets a fresh name.
        uint32_t n = (*counter)++;
        int len = std::snprintf(path, sizeof path, "%s%stsltmp%x-%lx-%x", dir, sep,
                                static_cast<unsigned>(gFixedTick.load() >= 0 ? static_cast<uint64_t>(gFixedTick.load())
                                                                      : proc_tick_count()),
                                proc_thread_id(), n);
        // A truncated path would name a different file, so it is refused.
        if (len < 0 || static_cast<size_t>(len) >= sizeof path) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        // O_EXCL never opens an existing file, and O_NOFOLLOW refuses a symbolic link planted at
        // that name.
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        // Unlinked at once: the file lives exactly as long as its descriptor.
        if (unlink(path) != 0) {
            int err = errno;
            close(fd);
            errno = err;
            return nullptr;
        }
        return StreamOn(fd);
    }
    // Every one of the kTempFileNameTries names already existed.
    errno = EEXIST;
    return nullptr;
}
