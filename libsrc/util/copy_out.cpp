// Copy-out of texts into sized application buffers.
#include "util/copy_out.h"

#include <cstring>

static uint16_t Clamp16(size_t n)
{
    return n > kCopyOutMaxLength ? kCopyOutMaxLength : static_cast<uint16_t>(n);
}

// Copies what fits of source[0..len) into buffer of size > 0 bytes, always
// terminated.  Returns the number of text bytes written.
static size_t CopyTerminated(const char *source, size_t len, char *buffer, int32_t size)
{
    size_t room = static_cast<size_t>(size) - 1;
    size_t n = len < room ? len : room;
    std::memcpy(buffer, source, n);
    buffer[n] = '\0';
    return n;
}

int StrCopyOut(const char *source, char *buffer, int32_t size, uint16_t *out_len)
{
    if (!source || !buffer || size <= 0)
        return -1;
    size_t len = std::strlen(source);
    size_t n = CopyTerminated(source, len, buffer, size);
    if (out_len)
        *out_len = Clamp16(n);
    return n == len ? 0 : -1;
}

int StrCopyOutLen(const char *source, char *buffer, int32_t size, uint16_t *out_len)
{
    if (!source || size < 0)
        return -1;
    size_t len = std::strlen(source);
    if (out_len)
        *out_len = Clamp16(len);
    if (!buffer)
        return 0;
    if (size == 0)
        return -1;
    return CopyTerminated(source, len, buffer, size) == len ? 0 : -1;
}
