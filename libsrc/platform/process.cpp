// Process and thread information from Linux.
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Longest program name kept by get_program_name, and the longest argv[0] read for it.
constexpr size_t kProgramNameMax = 254;
constexpr size_t kPathMax = 4096;

// The calling thread's kernel id, asked of the kernel once per thread: every ODBC call
// takes its connection's CALL lock, which compares ids, and a system call each time
// cost more than the rest of a short call.  0 until asked; a forked child's only
// thread has a new id and asks again.
thread_local unsigned long tThreadId = 0;

void ForgetThreadId()
{
    tThreadId = 0;
}

}  // namespace

unsigned long proc_thread_id()
{
    if (tThreadId == 0) {
        static const int atFork = pthread_atfork(nullptr, nullptr, ForgetThreadId);
        (void)atFork;
        tThreadId = static_cast<unsigned long>(::gettid());
    }
    return tThreadId;
}

unsigned long proc_process_id()
{
    return static_cast<unsigned long>(::getpid());
}

uint64_t proc_tick_count()
{
    struct timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Copies n bytes of text and a NUL into buf when they fit; 0, or -1 (buf emptied)
// when they do not.
static int copy_out(char *buf, size_t size, const char *text, size_t n)
{
    if (!buf || n >= size) {
        if (buf && size)
            buf[0] = '\0';
        return -1;
    }
    std::memcpy(buf, text, n);
    buf[n] = '\0';
    return 0;
}

int proc_user_name(char *buf, size_t size)
{
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> scratch(hint > 0 ? static_cast<size_t>(hint) : 1024);
    struct passwd pw{};
    struct passwd *found = nullptr;
    for (;;) {
        int rc = ::getpwuid_r(::geteuid(), &pw, scratch.data(), scratch.size(), &found);
        if (rc == ERANGE && scratch.size() < (1u << 20)) {
            scratch.resize(scratch.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !pw.pw_name || !*pw.pw_name) {
            if (buf && size)
                buf[0] = '\0';
            return -1;
        }
        return copy_out(buf, size, pw.pw_name, std::strlen(pw.pw_name));
    }
}

int proc_argv0(char *buf, size_t size)
{
    if (buf && size)
        buf[0] = '\0';
    if (!buf || size == 0)
        return -1;
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // argv[0] ends at the first NUL; read until it is found or buf is full.
    size_t len = 0;
    bool done = false;
    while (!done && len < size - 1) {
        ssize_t n = ::read(fd, buf + len, size - 1 - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        void *nul = std::memchr(buf + len, '\0', static_cast<size_t>(n));
        if (nul) {
            len = static_cast<size_t>(static_cast<char *>(nul) - buf);
            done = true;
        } else {
            len += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    buf[len] = '\0';
    return len ? 0 : -1;
}

int proc_temp_dir(char *buf, size_t size)
{
    // secure_getenv: a set-user-id host must not take its temporary directory from
    // the invoking user's environment.
    const char *dir = ::secure_getenv("TMPDIR");
    if (dir && dir[0] == '/') {
        size_t n = std::strlen(dir);
        while (n > 1 && dir[n - 1] == '/')
            --n;
        return copy_out(buf, size, dir, n);
    }
    return copy_out(buf, size, "/tmp", 4);
}

void program_name_from_argv0(const char *argv0, char *out, size_t size)
{
    std::string_view s = argv0 ? argv0 : "";
    size_t slash = s.rfind('/');
    if (slash != std::string_view::npos)
        s.remove_prefix(slash + 1);
    size_t end = s.rfind('.');
    if (end == std::string_view::npos)
        end = s.find(' ');
    if (end != std::string_view::npos)
        s = s.substr(0, end);
    if (s.size() > kProgramNameMax)
        s = s.substr(0, kProgramNameMax);
    if (s.size() >= size)
        s = s.substr(0, size - 1);
    std::string name(s);
    for (char &c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (name == "KRNL386")
        name = "WOW";
    if (name.empty())
        name = "Unknown";
    std::snprintf(out, size, "%s", name.c_str());
}

const char *get_program_name()
{
    // Initialised once, on first use, by whichever thread gets there first.
    static const struct Name {
        char text[kProgramNameMax + 1];
        Name()
        {
            char argv0[kPathMax];
            proc_argv0(argv0, sizeof argv0);
            program_name_from_argv0(argv0, text, sizeof text);
        }
    } name;
    return name.text;
}
