// The installer library, loaded at run time, and the forwarders to its functions.
#include "platform/installer.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/locks.h"
#include "platform/message_box.h"
#include "util/log.h"

constinit RecursiveMutex InstallerCallLock;

namespace {

using GetProfileFn = int (*)(const char *, const char *, const char *, char *, int, const char *);
using ReadFileDsnFn = int (*)(const char *, const char *, const char *, char *, uint16_t,
                              uint16_t *);

constexpr const char kCaption[] = "ODBC Installer Error";

constinit RecursiveMutex gLoadLock;
constinit std::atomic<void *> gModule{nullptr};
constinit const char *gLibrary = kInstallerLibrary;
// Whether the library-missing box was shown; names whose missing-function box was shown.
constinit bool gMissingShown = false;
std::set<std::string> *gMissingNames = nullptr;

// Shows a box the first time, later only logs.  REQUIRES: gLoadLock held.
void Report(bool first, const char *text) {
    if (first) OwnerMessageBox(nullptr, text, kCaption, kMessageBoxInformation);
    else log_printf(kLogWarning, nullptr, 0, "%s", text);
}

void *LoadModule() {
    void *module = gModule.load(std::memory_order_acquire);
    if (module != nullptr) return module;
    std::scoped_lock hold(gLoadLock);
    module = gModule.load(std::memory_order_relaxed);
    if (module == nullptr) {
        module = InstallerLoad();
        if (module == nullptr) {
            std::string text = "The ODBC installer library (";
            text += gLibrary;
            text += ") is not installed on this system.";
            Report(!gMissingShown, text.c_str());
            gMissingShown = true;
            return nullptr;
        }
        gModule.store(module, std::memory_order_release);
    }
    return module;
}

}  // namespace

void *InstallerLoad() { return dlopen(gLibrary, RTLD_NOW | RTLD_LOCAL); }

void *InstallerProc(const char *name) {
    try {
        void *module = LoadModule();
        if (module == nullptr) return nullptr;
        void *proc = dlsym(module, name);
        if (proc != nullptr) return proc;
        std::scoped_lock hold(gLoadLock);
        if (gMissingNames == nullptr) gMissingNames = new std::set<std::string>;
        bool first = gMissingNames->insert(name).second;
        std::string text = "The function ";
        text += name;
        text += " is not supported in the loaded ODBC installer library (";
        text += gLibrary;
        text += ").";
        Report(first, text.c_str());
    } catch (const std::bad_alloc &) {
        // Reporting is best effort; the function is unavailable either way.
    }
    return nullptr;
}

int InstGetPrivateProfileString(const char *section, const char *key, const char *defaultValue,
                                char *buffer, int size, const char *file) {
    // Zeroed whole: an installer that writes nothing, or leaves its answer without a
    // NUL, leaves no byte of the buffer uninitialised for the caller to read.
    if (buffer != nullptr && size > 0) memset(buffer, 0, static_cast<size_t>(size));
    auto fn = reinterpret_cast<GetProfileFn>(InstallerProc("SQLGetPrivateProfileString"));
    if (fn == nullptr) return 0;
    std::scoped_lock hold(InstallerCallLock);
    return fn(section, key, defaultValue, buffer, size, file);
}

int InstReadFileDSN(const char *fileName, const char *app, const char *key, char *buffer,
                    uint16_t size, uint16_t *length) {
    if (buffer != nullptr && size > 0) memset(buffer, 0, size);
    auto fn = reinterpret_cast<ReadFileDsnFn>(InstallerProc("SQLReadFileDSN"));
    if (fn == nullptr) return 0;
    std::scoped_lock hold(InstallerCallLock);
    return fn(fileName, app, key, buffer, size, length);
}

void InstallerForkPrepare() {
    gLoadLock.lock();
    InstallerCallLock.lock();
}

void InstallerForkParent() {
    InstallerCallLock.unlock();
    gLoadLock.unlock();
}

void InstallerForkChild() {
    InstallerCallLock.ResetInChild();
    gLoadLock.ResetInChild();
}

void TEST_InstallerUse(const char *library) {
    std::scoped_lock hold(gLoadLock);
    // The old module stays loaded: it may hold caches of its own.
    gModule.store(nullptr);
    gLibrary = library != nullptr ? library : kInstallerLibrary;
    gMissingShown = false;
    delete gMissingNames;
    gMissingNames = nullptr;
}
