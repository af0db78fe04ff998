// Memory pools: chunk management and object growth.
#include "util/mem_pool.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/log.h"

static_assert(sizeof(mpl_chunk) <= kMplAlign);
// calloc blocks are aligned for max_align_t; the alignment arithmetic below (and the
// guarantee that rounding the fill point up never passes the limit) relies on it.
static_assert(alignof(std::max_align_t) >= kMplAlign);

// Bytes added to every chunk-size computation: head and alignment slack.
static constexpr size_t kChunkSlack = 100;

static char *align_up(char *p)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return p + ((kMplAlign - v % kMplAlign) % kMplAlign);
}

static char *object_area(mpl_chunk *c)
{
    return align_up(reinterpret_cast<char *>(c) + sizeof(mpl_chunk));
}

[[noreturn]] static void out_of_memory(int line)
{
    log_printf(kLogError, __FILE__, line, "out of memory");
    throw std::bad_alloc();
}

// Chunk size for an object of len bytes that needs n more: len + n + len/8 + 100,
// rounded up to whole pages; checked.
static size_t chunk_size(size_t len, size_t n)
{
    size_t s;
    if (__builtin_add_overflow(len, n, &s) || __builtin_add_overflow(s, len / 8, &s) ||
        __builtin_add_overflow(s, kChunkSlack, &s) ||
        __builtin_add_overflow(s, kMplPage - 1, &s) || s > size_t{PTRDIFF_MAX})
        out_of_memory(__LINE__);
    return s / kMplPage * kMplPage;
}

void mpl_init(mpl_t *pool)
{
    *pool = mpl_t{};
}

void mpl_newchunk(mpl_t *pool, size_t n)
{
    size_t len = static_cast<size_t>(pool->end - pool->begin);
    size_t size = chunk_size(len, n);
    auto *c = static_cast<mpl_chunk *>(std::calloc(1, size));
    if (!c)
        out_of_memory(__LINE__);
    c->end = reinterpret_cast<char *>(c) + size;
    char *area = object_area(c);
    if (len)
        std::memcpy(area, pool->begin, len);

    mpl_chunk *old = pool->chunks;
    if (old && pool->begin == object_area(old)) {
        // The old chunk held nothing but the moved object: replace it so that one
        // growing object never leaves a trail of chunks.
        c->next = old->next;
        std::free(old);
    } else {
        c->next = old;
    }
    pool->chunks = c;
    pool->begin = area;
    pool->end = area + len;
    pool->limit = c->end;
}

// True when n more bytes do not fit before the limit (always for an empty pool).
static bool needs_chunk(const mpl_t *pool, size_t n)
{
    return !pool->chunks || n >= static_cast<size_t>(pool->limit - pool->end);
}

char *mpl_grow(mpl_t *pool, const void *bytes, size_t n)
{
    if (needs_chunk(pool, n)) {
        // The bytes may come from the object itself (repeating part of a text);
        // the move may free their chunk, so follow them to the new place.
        uintptr_t src = reinterpret_cast<uintptr_t>(bytes);
        uintptr_t b = reinterpret_cast<uintptr_t>(pool->begin);
        bool inside = pool->chunks && src >= b && src < reinterpret_cast<uintptr_t>(pool->end);
        mpl_newchunk(pool, n);
        if (inside)
            bytes = pool->begin + (src - b);
    }
    char *at = pool->end;
    if (n)
        std::memmove(at, bytes, n);
    pool->end += n;
    return at;
}

char *mpl_finish_len(mpl_t *pool, size_t *len)
{
    if (!pool->chunks)
        mpl_newchunk(pool, 0);
    char *obj = pool->begin;
    if (len)
        *len = static_cast<size_t>(pool->end - obj);
    // The limit is 16-aligned (aligned chunk start, page-multiple size), so the
    // rounded fill point never passes it.
    pool->end = align_up(pool->end);
    pool->begin = pool->end;
    return obj;
}

char *mpl_finish(mpl_t *pool)
{
    return mpl_finish_len(pool, nullptr);
}

size_t mpl_size(const mpl_t *pool)
{
    return static_cast<size_t>(pool->end - pool->begin);
}

char *mpl_align(mpl_t *pool)
{
    pool->end = align_up(pool->end);
    return pool->end;
}

char *mpl_reserve(mpl_t *pool, size_t n)
{
    if (needs_chunk(pool, n))
        mpl_newchunk(pool, n);
    char *at = pool->end;
    pool->end = align_up(at + n);
    return at;
}

char *mpl_alloc(mpl_t *pool, size_t n)
{
    char *at = mpl_reserve(pool, n);
    mpl_finish(pool);
    return at;
}

void mpl_free_to(mpl_t *pool, void *mark)
{
    if (!mark) {
        pool->end = pool->begin;
        return;
    }
    // Compared as addresses: the mark may lie in any chunk or in none.
    uintptr_t m = reinterpret_cast<uintptr_t>(mark);
    while (mpl_chunk *c = pool->chunks) {
        if (reinterpret_cast<uintptr_t>(object_area(c)) <= m &&
            m <= reinterpret_cast<uintptr_t>(c->end)) {
            pool->begin = pool->end = static_cast<char *>(mark);
            pool->limit = c->end;
            return;
        }
        pool->chunks = c->next;
        std::free(c);
    }
    mpl_init(pool);
}

void mpl_destroy(mpl_t *pool)
{
    mpl_chunk *c = pool->chunks;
    while (c) {
        mpl_chunk *next = c->next;
        std::free(c);
        c = next;
    }
    mpl_init(pool);
}
