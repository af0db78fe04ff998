// Library entry module of both deliverables: attach from an ELF constructor, detach
// from a destructor, and the four old-style exports (LibMain, WEP, GetSetupRegistry,
// GetSetupDatabase) as plain C functions.
#include <cstdint>

#include "odbc/entry/lib_attach.h"
#include "platform/lib_setup.h"

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The loader runs these once per load, on one thread, before any ODBC call can arrive
// and after the last one has returned.  A failed attach cannot refuse the load: the
// dispatcher then stays not ready and every call returns SQL_ERROR.
__attribute__((constructor)) void QvAttach() { LibAttach(); }
__attribute__((destructor)) void QvDetach() { LibDetach(); }

}  // namespace

// Runs the attach sequence for hosts that call it; 1 on success (also when the
// library is already attached), else 0.  The other arguments are not used.
QV_EXPORT int LibMain(void *instance, uint16_t dataSegment, uint16_t heapSize, char *commandLine) {
    (void)instance;
    (void)dataSegment;
    (void)heapSize;
    (void)commandLine;
    return LibAttach();
}

// Runs the detach sequence; returns 1.
QV_EXPORT int WEP(int32_t code) {
    (void)code;
    LibDetach();
    return 1;
}

// The setup key "SOFTWARE\Tessaril Software\<product name>", cut to the buffer and
// terminated; returns 1.
QV_EXPORT int GetSetupRegistry(char *buffer, int size) { return SetupRegistryPath(buffer, size); }

// The product name, cut to the buffer and terminated; returns 1.
QV_EXPORT int GetSetupDatabase(char *buffer, int size) { return SetupDatabaseName(buffer, size); }
