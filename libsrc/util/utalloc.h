// Small-record allocators of the foundation library.  They never return a null
// pointer: when memory cannot be had they log the failure and throw std::bad_alloc,
// which the call dispatcher reports as a memory allocation failure.
#pragma once

#include <cstddef>
#include <memory>

// Returns count * size zeroed bytes (one zeroed byte when either is 0).
// The product is checked; an impossible size throws std::bad_alloc.
// Caller releases the block with s_free (the C run-time free).
void *s_alloc(size_t count, size_t size);

// Resizes a block from s_alloc/s_realloc (or null) to size bytes; a size of 0 is
// taken as 1 so that the block is never freed behind the caller's back.
void *s_realloc(void *p, size_t size);

// Releases a block from s_alloc, s_realloc or s_strdup; null is ignored.
void s_free(void *p);

// Heap copy of a NUL-terminated text (null gives null).  Caller frees with s_free.
char *s_strdup(const char *s);

// Heap copy of n bytes of s followed by a NUL.  Caller frees with s_free.
char *s_strndup(const char *s, size_t n);

// Deleter for blocks of this family, for a std::unique_ptr that owns a block until
// the function hands it over (release()) or drops it on every other path.
struct SFree {
    void operator()(void *p) const noexcept { s_free(p); }
};
template <typename T>
using SPtr = std::unique_ptr<T, SFree>;
