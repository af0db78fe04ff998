// Minimal distributed-transaction services: enlistment is refused unless a test
// installed a transaction manager.
#include "dtc/dtc_services.h"

#include <mutex>
#include <new>

#include "odbc/trace.h"
#include "platform/locks.h"

struct DtcDispenser {
    int references;
    const DtcManager *manager;
};

namespace {

constinit RecursiveMutex gDtcLock;
constinit bool gInitDone = false;
constinit const DtcManager *gManager = nullptr;

}  // namespace

int16_t DtcInit() {
    std::scoped_lock hold(gDtcLock);
    if (gInitDone) return 0;
    TraceOpen(kTraceXa);
    gInitDone = true;
    return 0;
}

DtcDispenser *DtcDispenserCreate(void *, uint32_t, uint32_t, BackendIface *, RecursiveMutex *,
                                 CallLock *, const char *) {
    std::scoped_lock hold(gDtcLock);
    if (gManager == nullptr) {
        TraceLogXA(1, "DtcDispenserCreate: no transaction manager is available");
        return nullptr;
    }
    auto *dispenser = new (std::nothrow) DtcDispenser;
    if (dispenser == nullptr) return nullptr;
    dispenser->references = 1 + gManager->extraReferences;
    dispenser->manager = gManager;
    return dispenser;
}

int DtcDispenserRelease(DtcDispenser *dispenser) {
    if (dispenser == nullptr) return -1;
    int left = --dispenser->references;
    if (left <= 0) {
        delete dispenser;
        return 0;
    }
    return left;
}

int DtcDispenserConnect(DtcDispenser *dispenser) {
    if (dispenser == nullptr || dispenser->manager->connect == nullptr) return -1;
    return dispenser->manager->connect(dispenser->manager->state) == 0 ? 0 : -1;
}

int DtcDispenserEnlist(DtcDispenser *dispenser) {
    if (dispenser == nullptr || dispenser->manager->enlist == nullptr) return -1;
    return dispenser->manager->enlist(dispenser->manager->state) == 0 ? 0 : -1;
}

void TEST_DtcInstallManager(const DtcManager *manager) {
    std::scoped_lock hold(gDtcLock);
    gManager = manager;
}
