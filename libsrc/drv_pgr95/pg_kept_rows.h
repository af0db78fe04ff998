// Rows of one result read off the session before the application fetches them: the
// first block of a result, read at its execution, and the rows of each parameter set
// of a statement that returns rows, and every result of a text of several statements,
// read whole at its execution.  They are kept as the server sent them (each row's null
// bitmap and values) in blocks of memory, up to kPgKeptRowsMemory bytes; past that,
// each block filled goes to a private temporary file (created at the first such block,
// deleted with the rows), so that a result of any size takes bounded memory.  The rows
// are handed out in order, each stored as a row read from the session is, a block read
// back from the file when its turn comes; a block is released once handed out.  The
// results one statement keeps at once (every result of a text, every parameter set's)
// share that bound and one file: a result set aside while the memory they hold is
// past the bound goes to the file whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

struct PgSession;
struct RowBuffer;

// Bytes of rows kept in memory before the blocks filled go to the file.
inline constexpr size_t kPgKeptRowsMemory = size_t{4} << 20;

class PgKeptRows {
public:
    PgKeptRows() = default;
    PgKeptRows(const PgKeptRows &) = delete;
    PgKeptRows &operator=(const PgKeptRows &) = delete;
    PgKeptRows(PgKeptRows &&o) noexcept;
    PgKeptRows &operator=(PgKeptRows &&o) noexcept;
    ~PgKeptRows();

    // From now on these rows share the memory's bound and the file of `other`'s (and
    // of every result that shares them).  REQUIRES: no row kept yet.
    void ShareWith(PgKeptRows &other);
    // The rows are complete and wait their turn: when the rows that share the bound
    // hold more memory than it, this result's blocks go to the file and their memory
    // is released.  False with the failure reported on the session (the rows stay
    // whole in memory).  REQUIRES: no row handed out yet.
    bool SetAside(PgSession *s);

    // Keeps the row waiting on the session and reads ahead: kPgRowRead, kPgRowNone
    // (no row waited), or kPgRowFailed (reported on the session; the row may be kept,
    // or is still waiting when the file could not take the rows before it).  Throws
    // std::bad_alloc (the row is then still waiting).
    int Keep(PgSession *s);
    // Rows kept and not handed out yet.
    uint32_t Left() const { return kept_ - given_; }
    // Stores up to n of the rows left into rows at, at + 1, ... of `rows`, whose columns
    // were built from the result's description, through the session's converter; a
    // value that cannot be stored is that value's error (kIndValueError).  *given is
    // how many.  0, or kErrGeneral for a buffer that does not fit the rows, or rows
    // that could not be read back from the file (reported on the session).  Throws
    // std::bad_alloc.
    int Give(PgSession *s, uint32_t n, RowBuffer *rows, uint32_t at, uint32_t *given);
    // Drops every row (a first block of the smallest size stays for the next rows); the
    // rows share nothing any more.  The file goes once no result has rows there.
    void Clear();

private:
    // Releases a block's memory as it was allocated (see pg_kept_rows.cpp).
    struct BlockRelease {
        size_t mappedBytes;  // mapped on its own: its length; 0 from the heap
        void operator()(char *bytes) const;
    };
    struct Block {
        std::unique_ptr<char[], BlockRelease> bytes;  // null while in the file
        size_t size = 0;     // bytes in use
        size_t room = 0;     // bytes allocated
        int64_t fileAt = -1; // where the file holds the block; -1 never written
    };
    struct FileClose {
        void operator()(FILE *f) const { fclose(f); }
    };
    // The bound and the file of the results that share them; lives while one does.
    struct Share {
        size_t inMemory = 0;  // bytes their blocks hold in memory
        std::unique_ptr<FILE, FileClose> file;
        int64_t fileEnd = 0;
        size_t fileBlocks = 0;  // blocks written to the file and not dropped yet
    };
    static Block NewBlock(size_t room);
    // Adds `bytes` (negative: takes them) to the memory held, here and in the share.
    void Held(ptrdiff_t bytes);
    // A block leaves the rows: the file is closed once it holds no block kept.
    void Dropped(const Block &block);
    // Drops the blocks not handed out yet and the memory held.
    void DropBlocks();
    Share &Shared();
    // Writes block `i` to the file and releases its memory, or hands it to `spare`
    // when `spare` is given and the block has `room` bytes.  False with the failure
    // reported.
    bool WriteBlock(PgSession *s, size_t i, size_t room, Block *spare);
    // Reads the front block back from the file, into `spare` when it has room enough.
    // False with the failure reported.
    bool ReadFrontBlock(PgSession *s, Block *spare);

    std::vector<Block> blocks_;  // the rows left begin in blocks_[front_] at at_; the
    size_t front_ = 0;           // blocks before it are released
    size_t at_ = 0;
    uint32_t kept_ = 0;
    uint32_t given_ = 0;
    size_t columns_ = 0;        // of the rows' description
    bool binary_ = false;       // binary rows ('B') rather than text
    size_t inMemory_ = 0;       // bytes allocated to the blocks in memory
    std::shared_ptr<Share> share_;  // null until a block is kept or ShareWith
};
