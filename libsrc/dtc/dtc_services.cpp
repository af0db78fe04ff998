// The set-up of distributed transactions and the connect text of an enlistment.
#include "dtc/dtc_services.h"

#include <atomic>
#include <mutex>

#include "dtc/dtc_dispenser.h"
#include "dtc/dtc_trace.h"
#include "dtc/xa_switch.h"
#include "platform/locks.h"
#include "util/connect_string.h"

namespace {

constinit RecursiveMutex gInitLock;
constinit bool gInitDone = false;
constinit std::atomic<bool> gFailAllocator{false};

// The task allocator of the original platform; plain malloc serves here, so it is
// always there (tests can make it fail).
bool TaskAllocatorAvailable() { return !gFailAllocator.load(); }

}  // namespace

int16_t DtcInit() {
    std::scoped_lock hold(gInitLock);
    if (gInitDone) return 0;
    if (!TaskAllocatorAvailable()) return -1;
    DtcTraceOpen();
    if (XaSwitchInit() != 1) return -1;
    gInitDone = true;
    return 0;
}

void DtcTerm() {
    std::scoped_lock hold(gInitLock);
    if (!gInitDone) return;
    DtcDispenserReleaseAll();
    DtcTraceClose();
    gInitDone = false;
}

std::string DtcConnectText(const char *dsn, const char *user, const char *password) {
    std::string text = "DSN=";
    ConnectValueAppend(&text, dsn != nullptr ? dsn : "");
    text += ";UID=";
    ConnectValueAppend(&text, user != nullptr ? user : "");
    text += ";PWD=";
    ConnectValueAppend(&text, password != nullptr ? password : "");
    text += ';';
    return text;
}

void TEST_DtcFailAllocator(bool fail) { gFailAllocator.store(fail); }

void TEST_DtcResetInit() {
    std::scoped_lock hold(gInitLock);
    gInitDone = false;
}
