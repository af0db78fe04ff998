// Rows of one result read off the session before the application fetches them: the
// first block of a result, read at its execution, and the rows of each parameter set
// of a statement that returns rows, and every result of a text of several statements,
// read whole at its execution.  They are kept as the server sent them (each row's null
// bitmap and values) in blocks of memory, up to kPgKeptRowsMemory bytes; past that,
// each block filled goes to a private temporary file (created at the first such block,
// deleted with the rows), so that a result of any size takes bounded memory.  The rows
// are handed out in order, each stored as a row read from the session is, a block read
// back from the file when its turn comes; a block is released once handed out.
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
    PgKeptRows(PgKeptRows &&) = default;
    PgKeptRows &operator=(PgKeptRows &&) = default;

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
    // Drops every row and the file (a first block of the smallest size stays for the
    // next rows).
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
    static Block NewBlock(size_t room);
    // Writes the last block to the file and takes its memory back for a block of
    // `room` bytes, when it has that much.  False with the failure reported.
    bool WriteLastBlock(PgSession *s, size_t room, Block *spare);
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
    std::unique_ptr<FILE, FileClose> file_;  // the blocks past the memory's bound
    int64_t fileEnd_ = 0;
};
