// Setup values and texts of the driver.
#include "platform/lib_setup.h"

#include <cstdio>
#include <cstring>

#include "platform/installer.h"
#include "platform/message_box.h"

namespace {

// Longest setting read from odbcinst.ini, terminator included.
constexpr size_t kSetupValueMax = 4096;

void CopyCut(const char *text, char *dest, size_t size) {
    if (dest == nullptr || size == 0) return;
    size_t n = strlen(text);
    if (n >= size) n = size - 1;
    memcpy(dest, text, n);
    dest[n] = '\0';
}

}  // namespace

int SetupDatabaseName(char *buffer, int size) {
    if (size > 0) CopyCut(ProductName(), buffer, static_cast<size_t>(size));
    return 1;
}

int SetupRegistryPath(char *buffer, int size) {
    if (buffer != nullptr && size > 0)
        snprintf(buffer, static_cast<size_t>(size), "SOFTWARE\\Tessaril Software\\%s", ProductName());
    return 1;
}

size_t GetSetupString(const char *valueName, const char *defaultValue, char *dest, size_t size) {
    if (dest == nullptr || size == 0) return 0;
    const char *fallback = defaultValue != nullptr ? defaultValue : "";
    // The installer's own cutting of a long value is not reliable: the value is read
    // whole into a buffer of our own and cut here.
    char value[kSetupValueMax];
    int n = InstGetPrivateProfileString(ProductName(), valueName, fallback, value,
                                        static_cast<int>(sizeof value), "odbcinst.ini");
    CopyCut(n > 0 ? value : fallback, dest, size);
    return strlen(dest);
}

int ShowDriverMessage(const char *text, unsigned style) {
    return OwnerMessageBox(nullptr, text, kDriverCaption, style);
}
