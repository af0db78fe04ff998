// Wide forwarders to the installer library: only the wide deliverable has them, so
// the narrow one works with an installer that offers only the narrow functions.
#include "platform/installer.h"

#include <cstring>

namespace {

using GetProfileWFn = int (*)(const SQLWCHAR *, const SQLWCHAR *, const SQLWCHAR *, SQLWCHAR *, int,
                              const SQLWCHAR *);
using ReadFileDsnWFn = int (*)(const SQLWCHAR *, const SQLWCHAR *, const SQLWCHAR *, SQLWCHAR *,
                               uint16_t, uint16_t *);

}  // namespace

int InstGetPrivateProfileStringW(const SQLWCHAR *section, const SQLWCHAR *key,
                                 const SQLWCHAR *defaultValue, SQLWCHAR *buffer, int size,
                                 const SQLWCHAR *file) {
    if (buffer != nullptr && size > 0) memset(buffer, 0, static_cast<size_t>(size) * sizeof *buffer);
    auto fn = reinterpret_cast<GetProfileWFn>(InstallerProc("SQLGetPrivateProfileStringW"));
    return fn != nullptr ? fn(section, key, defaultValue, buffer, size, file) : 0;
}

int InstReadFileDSNW(const SQLWCHAR *fileName, const SQLWCHAR *app, const SQLWCHAR *key,
                     SQLWCHAR *buffer, uint16_t size, uint16_t *length) {
    if (buffer != nullptr && size > 0) memset(buffer, 0, size * sizeof *buffer);
    auto fn = reinterpret_cast<ReadFileDsnWFn>(InstallerProc("SQLReadFileDSNW"));
    return fn != nullptr ? fn(fileName, app, key, buffer, size, length) : 0;
}
