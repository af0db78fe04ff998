// Trace streams: naming, opening with header and footer, and the line writers.
#include "platform/trace.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>

#include "platform/lib_setup.h"
#include "platform/locks.h"
#include "platform/process.h"
#include "util/connect_string.h"
#include "util/file_size_guard.h"
#include "util/log.h"
#include "util/private_file.h"
#include "util/str_util.h"

// The trace mode (see TraceMode); changed under gTraceLock, read without it so that a
// writer returns at once while tracing is off.
constinit std::atomic<int> trace_detail::gTraceMode{0};

namespace {

struct TraceStreams {
    FILE *streams[3];  // the ODBC, XA and third stream, or null
    bool owned[3];     // the driver opened this file itself (closed at TraceClose)
};

// TRACE: guards the record and every write.  Constant-initialised and never
// destroyed, so writers on late threads never meet a dead lock.
constinit RecursiveMutex gTraceLock;
constinit TraceStreams gTrace = {};

// Largest setting read for the trace file name.
constexpr size_t kTraceNameMax = 1024;

bool ValidStream(int stream) { return stream >= 0 && stream <= 2; }

void LocalTime(const char *format, char *out, size_t size) {
    time_t now = time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    if (strftime(out, size, format, &parts) == 0 && size > 0) out[0] = '\0';
}

void HomeDirectory(std::string &out) {
    if (const char *home = secure_getenv("HOME"); home != nullptr && *home != '\0') {
        out += home;
        return;
    }
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        out += found->pw_dir;
    }
}

// Writes one line (prefix, text, newline) to a stream and flushes it.
// REQUIRES: gTraceLock held.
void WriteLine(FILE *stream, bool prefix, const char *format, va_list ap) {
    FileSizeGuard guard;
    if (prefix) fprintf(stream, "[%lu] ", proc_thread_id());
    vfprintf(stream, format, ap);
    fputc('\n', stream);
    fflush(stream);
}

void WriteTo(int stream, bool prefix, const char *format, va_list ap) {
    std::scoped_lock hold(gTraceLock);
    if (gTrace.streams[stream] != nullptr) WriteLine(gTrace.streams[stream], prefix, format, ap);
}

void WriteHeader(int stream) {
    char started[200];
    LocalTime("** started on %a %b %d %H:%M:%S %Y **", started, sizeof started);
    if (stream == kTraceXa) {
        TraceLogXA(0, "** Tessaril XA Trace File **");
        TraceLogXA(0, "%s", started);
        TraceLogXA(0, "\n");
        return;
    }
    std::scoped_lock hold(gTraceLock);
    FILE *out = gTrace.streams[stream];
    if (out == nullptr) return;
    FileSizeGuard guard;
    fprintf(out, "** Tessaril ODBC Trace file for %s **\n%s\n", get_program_name(), started);
    fflush(out);
}

// REQUIRES: a valid stream and a non-empty name.  May throw std::bad_alloc.
void OpenNamed(int stream, std::string_view name) {
    {
        std::scoped_lock hold(gTraceLock);
        if (gTrace.streams[stream] != nullptr) return;  // never reopened
        if (name == "stderr") {
            for (int s = 0; s < 3; ++s) {
                if (gTrace.streams[s] == nullptr) {
                    gTrace.streams[s] = stderr;
                    gTrace.owned[s] = false;
                }
            }
            trace_detail::gTraceMode.store(1, std::memory_order_release);
        } else {
            std::string path = TraceExpandName(name, stream);
            // Added at the end: the other deliverable loaded by the same process may be
            // tracing into the same file, and every line lands whole after the last.
            std::string why;
            FILE *file = PrivateFileAppend(path.c_str(), &why);
            if (file == nullptr) {
                log_printf(kLogWarning, nullptr, 0, "Trace file %s cannot be opened (%s); tracing is off",
                           path.c_str(), why.c_str());
                return;
            }
            gTrace.streams[stream] = file;
            gTrace.owned[stream] = true;
            trace_detail::gTraceMode.store(2, std::memory_order_release);
        }
    }
    WriteHeader(stream);
}

}  // namespace

std::string TraceExpandName(std::string_view name, int stream) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c != '$') {
            out += c;
            continue;
        }
        if (++i == name.size()) break;  // a final '$' has no meaning: dropped
        switch (name[i]) {
            case '$':
                out += '$';
                break;
            case 'H':
            case 'h':
                HomeDirectory(out);
                break;
            case 'P':
            case 'p':
                out += std::to_string(proc_process_id());
                break;
            case 'T':
            case 't': {
                char stamp[32];
                LocalTime("%Y%m%d-%H%M%S", stamp, sizeof stamp);
                out += stamp;
                break;
            }
            case 'U':
            case 'u': {
                char user[256];
                if (proc_user_name(user, sizeof user) == 0) out += user;
                break;
            }
            default:
                break;  // '$' and the character after it both vanish
        }
    }
    if (stream == kTraceXa) out += "-xa";
    if (stream == kTraceAux) out += "-tp";
    return out;
}

void TraceOpenNamed(int stream, std::string_view name) {
    if (!ValidStream(stream) || name.empty()) return;
    try {
        OpenNamed(stream, name);
    } catch (const std::bad_alloc &) {
        // Tracing simply stays off; nothing here may fail the caller (library attach).
    }
}

void TraceOpen(int stream) {
    if (!ValidStream(stream)) return;
    const char *variable = secure_getenv("TSL_DEBUGFILE");
    if (variable != nullptr) {
        TraceOpenNamed(stream, variable);
        return;
    }
    char setting[kTraceNameMax];
    GetSetupString("DebugFile", "", setting, sizeof setting);
    TraceOpenNamed(stream, setting);
}

void TraceClose(int stream) {
    if (!ValidStream(stream)) return;
    char finished[200];
    LocalTime("\n** finished on %a %b %d %H:%M:%S %Y **", finished, sizeof finished);
    std::scoped_lock hold(gTraceLock);
    FILE *out = gTrace.streams[stream];
    if (out == nullptr) return;
    FileSizeGuard guard;
    fprintf(out, "%s\n** normal end **\n", finished);
    fflush(out);
    if (gTrace.owned[stream]) fclose(out);
    gTrace.streams[stream] = nullptr;
    gTrace.owned[stream] = false;
    if (gTrace.streams[0] == nullptr && gTrace.streams[1] == nullptr && gTrace.streams[2] == nullptr)
        trace_detail::gTraceMode.store(0, std::memory_order_release);
}

void TraceLog(const char *format, ...) {
    if (!TraceOn()) return;
    va_list ap;
    va_start(ap, format);
    WriteTo(kTraceOdbc, false, format, ap);
    va_end(ap);
}

void TraceLogXA(int prefix, const char *format, ...) {
    if (!TraceOn()) return;
    va_list ap;
    va_start(ap, format);
    WriteTo(kTraceXa, prefix != 0, format, ap);
    va_end(ap);
}

void TraceLogAux(const char *format, ...) {
    if (!TraceOn()) return;
    va_list ap;
    va_start(ap, format);
    WriteTo(kTraceAux, true, format, ap);
    va_end(ap);
}

bool TraceStreamOpen(int stream) {
    if (!ValidStream(stream)) return false;
    std::scoped_lock hold(gTraceLock);
    return gTrace.streams[stream] != nullptr;
}

void TraceWriteRaw(int stream, std::string_view text) {
    if (!ValidStream(stream)) return;
    std::scoped_lock hold(gTraceLock);
    FILE *out = gTrace.streams[stream];
    if (out == nullptr) return;
    FileSizeGuard guard;
    fwrite(text.data(), 1, text.size(), out);
    fflush(out);
}

namespace {

bool KeyChar(char c) { return isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Whether `key` (blanks around it ignored) is a password key, in any case.
bool PasswordKey(std::string_view key) {
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    for (std::string_view name : {std::string_view("PWD"), std::string_view("PASSWORD")}) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return true;
    }
    return false;
}

}  // namespace

std::string TraceMaskPasswords(std::string_view text) {
    for (size_t at = 0; at < text.size(); ++at) {
        if (at > 0 && KeyChar(text[at - 1])) continue;
        size_t end = at;
        while (end < text.size() && KeyChar(text[end])) ++end;
        if (end == at || !PasswordKey(text.substr(at, end - at))) continue;
        size_t eq = end;
        while (eq < text.size() && (text[eq] == ' ' || text[eq] == '\t')) ++eq;
        if (eq < text.size() && text[eq] == '=') return std::string(text.substr(0, eq + 1)) + "***";
    }
    return std::string(text);
}

std::string TraceMaskConnectString(std::string_view connect) {
    std::string out;
    std::string_view rest = connect;
    ConnectPair pair;
    while (ConnectStringNextPair(&rest, &pair)) {
        // A value never closed ran to the end of the text: whatever its key, it may
        // hold a password's pair.
        if ((PasswordKey(pair.key) && pair.hasValue) || pair.unclosed) {
            out.append(pair.key);
            out += "=***";
        } else {
            out += TraceMaskPasswords(pair.pair);
        }
        // Every pair but one that ends the text was cut off at its ';'.
        if (pair.pair.data() + pair.pair.size() < connect.data() + connect.size()) out += ';';
    }
    return out;
}

void TraceForkPrepare() { gTraceLock.lock(); }
void TraceForkParent() { gTraceLock.unlock(); }
void TraceForkChild() { gTraceLock.ResetInChild(); }
