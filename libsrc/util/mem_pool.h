// Memory pools: build texts and byte strings piece by piece in chunked storage,
// finish them, and free the whole pool at once.  Used for SQL rewriting, protocol
// reading, character-set conversion and template expansion.
#pragma once

#include <cstddef>

// Head of one zeroed heap chunk (a multiple of kMplPage bytes).  Objects are placed
// from the object area on: the first 16-byte boundary past the head.
struct mpl_chunk {
    mpl_chunk *next; // next older chunk
    char *end;       // one past the chunk's last byte
};

// A pool.  Usually a local or embedded record; all fields zero means empty.
// Invariants: begin <= end; while the pool has a chunk, end <= limit; every finished
// object starts on a 16-byte boundary and never moves until the pool is destroyed
// (or freed back past it).  Only the object being grown can move.
// A pool belongs to one thread at a time; it has no lock.
struct mpl_t {
    mpl_chunk *chunks; // newest chunk
    char *begin;       // start of the object being grown
    char *end;         // fill point: one past its last byte
    char *limit;       // end of the newest chunk
};

// Alignment of finished objects; chunk sizes are multiples of kMplPage.
inline constexpr size_t kMplAlign = 16;
inline constexpr size_t kMplPage = 4096;

// Makes the pool empty (no allocation, cannot fail).
void mpl_init(mpl_t *pool);

// Moves the object being grown into a new chunk with room for at least n more bytes.
// Throws std::bad_alloc (after logging "out of memory") when memory runs out or the
// size cannot be represented.
void mpl_newchunk(mpl_t *pool, size_t n);

// Appends n bytes (bytes may be null when n is 0; they may lie inside the object
// being grown) to the object being grown and returns where they were put.  Addresses inside the object being grown are invalid
// after the next grow.  Never returns null; throws std::bad_alloc.
char *mpl_grow(mpl_t *pool, const void *bytes, size_t n);

// Appends one byte; may use the last byte of a chunk.  Throws std::bad_alloc.
inline void mpl_grow1(mpl_t *pool, char byte)
{
    if (pool->end >= pool->limit)
        mpl_newchunk(pool, 1);
    *pool->end++ = byte;
}

// Closes the object being grown and returns its start (never null: an empty pool
// gets its first chunk).  The next object begins at the next 16-byte boundary.
// A text must be NUL-terminated by the caller (mpl_grow1(pool, '\0')).
// The object stays valid until mpl_destroy or mpl_free_to past it.
char *mpl_finish(mpl_t *pool);
// As mpl_finish, also storing the object's length in *len.
char *mpl_finish_len(mpl_t *pool, size_t *len);

// Size of the object being grown.
size_t mpl_size(const mpl_t *pool);
// Rounds the fill point up to 16 and returns it (pads the object being grown).
char *mpl_align(mpl_t *pool);
// Reserves n bytes at the fill point and returns them; the fill point moves to the
// next 16-byte boundary after them.  Throws std::bad_alloc.
char *mpl_reserve(mpl_t *pool, size_t n);
// Reserves n bytes and finishes: a 16-byte-aligned n-byte object when nothing was
// being grown.  Throws std::bad_alloc.
char *mpl_alloc(mpl_t *pool, size_t n);
// Frees back to mark (an address returned by this pool): everything after mark is
// discarded and growing resumes there.  A null mark only discards the object being
// grown; a mark in no chunk frees the whole pool.
void mpl_free_to(mpl_t *pool, void *mark);

// Frees every chunk and zeroes the record; all objects of the pool are gone.
void mpl_destroy(mpl_t *pool);
