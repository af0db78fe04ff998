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

}  // namespace

FILE *PrivateFileAppend(const char *path, std::string *why) {
    if (path == nullptr || path[0] == '\0') return Refuse(-1, why, "no file name");
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return Refuse(-1, why, errno_text(errno));
    struct stat info;
    if (fstat(fd, &info) != 0) return Refuse(fd, why, errno_text(errno));
    if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        char text[160];
        snprintf(text, sizeof text,
                 "owned by uid %u with mode %04o; only a file of uid %u that no one else can read or "
                 "write (mode 0600 or stricter) is written",
                 static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_mode & 07777),
                 static_cast<unsigned>(geteuid()));
        return Refuse(fd, why, text);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *stream = fdopen(fd, "a");
    if (stream == nullptr) return Refuse(fd, why, errno_text(errno));
    return stream;
}
