// Small-record allocators: zeroed, checked, never null.
#include "util/utalloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/log.h"

// No block can be larger than PTRDIFF_MAX (the C run-time refuses such sizes);
// they are refused here without asking it.
static constexpr size_t kMaxBlock = PTRDIFF_MAX;

// Logs the failure with the caller's position and throws; never returns.
[[noreturn]] static void out_of_memory(const char *what, int line)
{
    log_printf(kLogError, __FILE__, line, "%s: out of memory", what);
    throw std::bad_alloc();
}

void *s_alloc(size_t count, size_t size)
{
    if (count == 0 || size == 0)
        count = size = 1;
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes) || bytes > kMaxBlock)
        out_of_memory("s_alloc", __LINE__);
    void *p = std::calloc(1, bytes);
    if (!p)
        out_of_memory("s_alloc", __LINE__);
    return p;
}

void *s_realloc(void *p, size_t size)
{
    if (size == 0)
        size = 1;
    if (size > kMaxBlock)
        out_of_memory("s_realloc", __LINE__);
    void *q = std::realloc(p, size);
    if (!q)
        out_of_memory("s_realloc", __LINE__);
    return q;
}

void s_free(void *p)
{
    std::free(p);
}

char *s_strndup(const char *s, size_t n)
{
    if (n == SIZE_MAX)
        out_of_memory("s_alloc", __LINE__);
    char *d = static_cast<char *>(s_alloc(n + 1, 1));
    std::memcpy(d, s, n);
    return d;
}

char *s_strdup(const char *s)
{
    return s ? s_strndup(s, std::strlen(s)) : nullptr;
}
