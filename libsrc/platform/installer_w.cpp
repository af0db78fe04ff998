// Wide forwarders to the installer library: only the wide deliverable has them, so
// the narrow one works with an installer that offers only the narrow functions.
#include "platform/installer.h"

#include <cstring>
#include <mutex>

namespace {

using GetProfileWFn = int (*)(const SQLWCHAR *, const SQLWCHAR *, const SQLWCHAR *, SQLWCHAR *, int,
                              const SQLWCHAR *);
using ReadFileDsnWFn = int (*)(const SQLWCHAR *, const SQLWCHAR *, const SQLWCHAR *, SQLWCHAR *,
                               uint16_t, uint16_t *);

}  // namespace

int InstGetPrivateProfileStringW(const SQLWCHAR *section, const SQLWCHAR *key,
                                 const SQLWCHAR *defaultValue, SQLWCHAR *buffer, int size,
                                 const SQLWCHAR *file) {
    // The size counts SQLWCHAR units, so the bytes cleared are size times the unit size. For
    // example, 100 units clear 200 bytes with 2-byte units.
    if (buffer != nullptr && size > 0) memset(buffer, 0, static_cast<size_t>(size) * sizeof *buffer);
    // Looked up on every call. InstallerProc keeps the module, and an installer without the wide
    // function reports it once and then only logs.
    auto fn = reinterpret_cast<GetProfileWFn>(InstallerProc("SQLGetPrivateProfileStringW"));
    // Returns 0 and leaves the zeroed buffer, so the caller reads an empty value.
    if (fn == nullptr) return 0;
    // Only the installer call runs under the lock; the lookup runs before the lock is taken.
    std::scoped_lock hold(InstallerCallLock);
    return fn(section, key, defaultValue, buffer, size, file);
}

int InstReadFileDSNW(const SQLWCHAR *fileName, const SQLWCHAR *app, const SQLWCHAR *key,
                     SQLWCHAR *buffer, uint16_t size, uint16_t *length) {
    // The uint16_t size is promoted to int before the multiply, so 65535 units still clear the
    // whole buffer.
    if (buffer != nullptr && size > 0) memset(buffer, 0, size * sizeof *buffer);
    auto fn = reinterpret_cast<ReadFileDsnWFn>(InstallerProc("SQLReadFileDSNW"));
    if (fn == nullptr) return 0;
    std::scoped_lock hold(InstallerCallLock);
    return fn(fileName, app, key, buffer, size, length);
}
