// Loading the driver manager's functions for the XA switch.
#include "dtc/xa_driver_manager.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "platform/locks.h"
#include "util/log.h"

namespace {

// gLoadLock guards gLoaded, gTried and gAvailable. The override is atomic so that a test can
// switch it without taking the lock.
constinit RecursiveMutex gLoadLock;
constinit XaDriverManager gLoaded{};
// Loading is tried once: after a failure, later calls return null without trying again or logging
// again.
constinit bool gTried = false;
constinit bool gAvailable = false;
constinit std::atomic<const XaDriverManager *> gOverride{nullptr};

// Stores dlsym's result, cast to the function type, in *out; true when the name was found.
template <typename F>
bool Resolve(void *library, const char *name, F *out) {
    *out = reinterpret_cast<F>(dlsym(library, name));
    return *out != nullptr;
}

}  // namespace

const XaDriverManager *XaDriverManagerGet() {
    // A test table takes precedence and is returned without the library being loaded.
    if (const XaDriverManager *table = gOverride.load()) return table;
    std::scoped_lock hold(gLoadLock);
    if (gTried) return gAvailable ? &gLoaded : nullptr;
    gTried = true;
    // Never closed: the switch's connections may live until the process ends.
    void *library = dlopen(kDriverManagerLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        log_printf(kLogError, nullptr, 0, "XA switch: %s cannot be loaded", kDriverManagerLibrary);
        return nullptr;
    }
    XaDriverManager t{};
    // The && chain stops at the first missing name and leaves gAvailable false; the partly filled
    // t is then dropped and gLoaded stays empty.
    gAvailable = Resolve(library, "SQLAllocHandle", &t.allocHandle) &&
                 Resolve(library, "SQLSetEnvAttr", &t.setEnvAttr) &&
                 Resolve(library, "SQLDriverConnect", &t.driverConnect) &&
                 Resolve(library, "SQLGetInfo", &t.getInfo) &&
                 Resolve(library, "SQLDisconnect", &t.disconnect) &&
                 Resolve(library, "SQLFreeHandle", &t.freeHandle);
    if (!gAvailable) {
        log_printf(kLogError, nullptr, 0, "XA switch: %s lacks a function it needs",
                   kDriverManagerLibrary);
        return nullptr;
    }
    // The table is copied into the static only once it is complete, so &gLoaded never points at a
    // partial table.
    gLoaded = t;
    return &gLoaded;
}

void TEST_XaUseDriverManager(const XaDriverManager *table) { gOverride.store(table); }
