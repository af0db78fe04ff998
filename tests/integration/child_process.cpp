// Child processes for the integration tests.
#include "integration/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// The process's own environment, which MergedEnvironment copies as the base for the child's.
extern char **environ;

namespace {

// An unnamed temporary file, close-on-exec; -1 on failure.
int AnonymousFile() {
    const char *base = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qv-it-io.XXXXXX";
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    // The name is removed at once, so the file lives only as long as some descriptor holds it, the
    // child's copies included.
    if (fd >= 0) unlink(pattern.c_str());
    return fd;
}

std::string ReadAll(int fd) {
    std::string out;
    char buffer[4096];
    // The child's writes moved the offset it shares with this descriptor, so reading starts again
    // from the beginning.
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A zero from read is end of file; any error other than EINTR also ends the read with what
        // was collected.
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

bool WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, which keeps the loop from spinning.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // Rewound so the child, whose stdin shares this offset, reads the input from its start.
    return lseek(fd, 0, SEEK_SET) == 0;
}

std::vector<std::string> MergedEnvironment(const std::vector<std::pair<std::string, std::string>> &extra) {
    std::vector<std::string> out;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto &[name, value] : extra)
            if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
        if (!replaced) out.push_back(entry);
    }
    // The replacements go after the inherited entries, in the order given.
    for (const auto &[name, value] : extra) out.push_back(name + "=" + value);
    return out;
}

// The pointers point into `texts`, which must outlive them and not be resized; the trailing null
// ends the array as posix_spawn needs.
std::vector<char *> Pointers(std::vector<std::string> &texts) {
    std::vector<char *> out;
    for (std::string &t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string> &argv,
                         const std::vector<std::pair<std::string, std::string>> &env,
                         const std::string &input, unsigned timeoutSeconds) {
    ProcessResult result;
    int in = AnonymousFile();
    int out = AnonymousFile();
    if (in < 0 || out < 0 || !WriteAll(in, input)) {
        result.output = std::string("cannot make temporary files: ") + strerror(errno);
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        return result;
    }
    // A copy, because Pointers needs writable strings.
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = MergedEnvironment(env);
    std::vector<char *> argp = Pointers(args);
    std::vector<char *> envp = Pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    // stdout and stderr share one file and one offset, so the output stays in the order it was
    // written.
    posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno, hence strerror(rc) below.
    int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in);
    if (rc != 0) {
        result.output = "cannot start " + argv[0] + ": " + strerror(rc);
        close(out);
        return result;
    }
    result.started = true;
    result.pid = pid;

    // With a timeout of 0 the deadline is already past, so the child gets one poll before it is
    // killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            // The blocking wait reaps the killed child, so its status reports SIGKILL.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // Read only after the child has ended, so every write it made is in the file.
    result.output = ReadAll(out);
    close(out);
    return result;
}

std::string SelfPath() {
    char buffer[4096];
    // readlink writes no terminating NUL, so only its n bytes are kept; a failure gives "".
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string OutputValue(const std::string &output, const std::string &name) {
    const std::string key = "\n" + name + "=";
    // The leading "\n" lets a line at the very start match. For output "a=1\nb=2" and name b, at
    // is 4, start is 4+3-1=6, and the result is "2", running to the end because no newline
    // follows.
    const size_t at = ("\n" + output).find(key);
    if (at == std::string::npos) return "<none>";
    const size_t start = at + key.size() - 1;
    return output.substr(start, output.find('\n', start) - start);
}

std::string Describe(const ProcessResult &result) {
    std::string text;
    if (!result.started) text = "not started";
    else if (result.timedOut) text = "killed after the time limit";
    else if (result.signal != 0) text = "ended by signal " + std::to_string(result.signal);
    else text = "exit code " + std::to_string(result.exitCode);
    return text + "; output:\n" + result.output;
}

std::string ReadWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // An unreadable file inserts nothing, so the result is "".
    out << in.rdbuf();
    return out.str();
}
