// Small-record allocators: zeroed, checked, never null.
#include "util/utalloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

void *s_alloc(size_t count, size_t size)
{
    if (count == 0 || size == 0)
        count = size = 1;
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes))
        throw std::bad_alloc();
    void *p = std::calloc(1, bytes);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void *s_realloc(void *p, size_t size)
{
    if (size == 0)
        size = 1;
    void *q = std::realloc(p, size);
    if (!q)
        throw std::bad_alloc();
    return q;
}

void s_free(void *p)
{
    std::free(p);
}

char *s_strndup(const char *s, size_t n)
{
    if (n == SIZE_MAX)
        throw std::bad_alloc();
    char *d = static_cast<char *>(s_alloc(n + 1, 1));
    std::memcpy(d, s, n);
    return d;
}

char *s_strdup(const char *s)
{
    return s ? s_strndup(s, std::strlen(s)) : nullptr;
}
