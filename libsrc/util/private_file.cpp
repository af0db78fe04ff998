// Private diagnostic files opened for appending.
#include "util/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/str_util.h"

namespace {

FILE *Refuse(int fd, std::string *why, const std::string &reason) {
    if (fd >= 0) close(fd);
    if (why != nullptr) *why = reason;
    return nullptr;
}

// Why a file of this description may not be written, or "" when it may: only a
// regular file with one name, of the effective user, that no one else can read or
// write.
std::string Unfit(const struct stat &info) {
    if (S_ISLNK(info.st_mode)) return "a symbolic link; only a regular file is written";
    if (!S_ISREG(info.st_mode)) return "not a regular file; only a regular file is written";
    if (info.st_nlink != 1) {
        return "a file of " + std::to_string(static_cast<unsigned long>(info.st_nlink)) +
               " names (hard links); only a file of one name is written";
    }
    if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        char text[160];
        snprintf(text, sizeof text,
                 "owned by uid %u with mode %04o; only a file of uid %u that no one else can read or "
                 "write (mode 0600 or stricter) is written",
                 static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_mode & 07777),
                 static_cast<unsigned>(geteuid()));
        return text;
    }
    return "";
}

}  // namespace

FILE *PrivateFileAppend(const char *path, std::string *why) {
    if (path == nullptr || path[0] == '\0') return Refuse(-1, why, "no file name");
    // Judged before it is opened: opening a FIFO or a device is itself seen by whoever
    // holds its other end.  A file that is not there is made afresh (O_EXCL), so that
    // nothing put in its place meanwhile is opened; what the name holds by the time of
    // the open is judged again on the descriptor before anything is written.
    struct stat info;
    int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (lstat(path, &info) == 0) {
        if (const std::string unfit = Unfit(info); !unfit.empty()) return Refuse(-1, why, unfit);
    } else if (errno == ENOENT) {
        flags |= O_CREAT | O_EXCL;
    } else {
        return Refuse(-1, why, errno_text(errno));
    }
    int fd = open(path, flags, 0600);
    if (fd < 0) return Refuse(-1, why, errno_text(errno));
    if (fstat(fd, &info) != 0) return Refuse(fd, why, errno_text(errno));
    if (const std::string unfit = Unfit(info); !unfit.empty()) return Refuse(fd, why, unfit);
    const int now = fcntl(fd, F_GETFL);
    if (now >= 0) fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    FILE *stream = fdopen(fd, "a");
    if (stream == nullptr) return Refuse(fd, why, errno_text(errno));
    return stream;
}
