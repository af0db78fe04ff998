// Rows kept ahead of the application's fetches (see pg_kept_rows.h).
#include "drv_pgr95/pg_kept_rows.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_session.h"
#include "util/error_code.h"

namespace {

// Rows are kept in blocks that double from the first size up to the largest (a longer
// row in a block of its own): a first block of a few rows takes little, a long result
// few allocations, and memory goes back as the rows are handed out.  A first block of
// the smallest size is kept for the next rows: most results fit in it.
constexpr size_t kFirstBlockBytes = size_t{4} << 10;
constexpr size_t kLargestBlockBytes = size_t{2} << 20;

}  // namespace

void PgKeptRows::BlockRelease::operator()(char *bytes) const {
    if (mappedBytes > 0)
        munmap(bytes, mappedBytes);
    else
        free(bytes);
}

// Blocks of the largest size are mapped on their own and offered to the kernel for
// huge pages: a result kept whole (every parameter set's rows, read at the execution)
// then costs a page fault every 2 MB rather than every 4 kB, which took more time than
// reading the rows did.  Smaller blocks, and a mapping refused, come from the heap.
PgKeptRows::Block PgKeptRows::NewBlock(size_t room) {
    Block block;
    block.room = room;
    if (room == kLargestBlockBytes) {
        void *mapped = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED) {
            madvise(mapped, room, MADV_HUGEPAGE);
            block.bytes = std::unique_ptr<char[], BlockRelease>(static_cast<char *>(mapped), BlockRelease{room});
            return block;
        }
    }
    char *bytes = static_cast<char *>(malloc(room));
    if (bytes == nullptr) throw std::bad_alloc();
    block.bytes = std::unique_ptr<char[], BlockRelease>(bytes, BlockRelease{0});
    return block;
}

int PgKeptRows::Keep(PgSession *s) {
    const char *bytes = nullptr;
    size_t len = 0;
    const int r = pg_row_bytes(s, &bytes, &len);
    if (r == 2) return kPgRowNone;
    if (r != 0) return kPgRowFailed;
    if (kept_ == 0) {
        columns_ = s->columnCount > 0 ? static_cast<size_t>(s->columnCount) : 0;
        binary_ = s->rowBinary;
    }
    if (blocks_.empty() || blocks_.back().room - blocks_.back().size < len) {
        const size_t grown = blocks_.empty() ? kFirstBlockBytes : 2 * blocks_.back().room;
        blocks_.push_back(NewBlock(std::max(std::min(grown, kLargestBlockBytes), len)));
    }
    Block &last = blocks_.back();
    if (len > 0) memcpy(last.bytes.get() + last.size, bytes, len);
    last.size += len;
    ++kept_;
    return pg_read_past_row(s) == 0 ? kPgRowRead : kPgRowFailed;
}

int PgKeptRows::Give(PgSession *s, uint32_t n, RowBuffer *rows, uint32_t at, uint32_t *given) {
    uint32_t done = 0;
    for (; done < n && given_ < kept_; ++done) {
        // A row begins where the one before ended, or in the next block.
        while (front_ + 1 < blocks_.size() && at_ == blocks_[front_].size) {
            blocks_[front_++].bytes.reset();
            at_ = 0;
        }
        const char *row = "";
        size_t avail = 0;
        if (front_ < blocks_.size()) {
            row = blocks_[front_].bytes.get() + at_;
            avail = blocks_[front_].size - at_;
        }
        size_t used = 0;
        if (pg_store_row_bytes(s, row, avail, columns_, binary_, rows, at + done, &used) == kPgRowFailed) {
            *given = done;
            return kErrGeneral;
        }
        at_ += used;
        ++given_;
    }
    *given = done;
    if (given_ == kept_) Clear();
    return kErrNone;
}

void PgKeptRows::Clear() {
    Block first;
    if (!blocks_.empty() && blocks_[0].bytes != nullptr && blocks_[0].room == kFirstBlockBytes)
        first = std::move(blocks_[0]);
    blocks_.clear();
    if (first.bytes != nullptr) {
        first.size = 0;
        blocks_.push_back(std::move(first));
    }
    front_ = at_ = 0;
    kept_ = given_ = 0;
    columns_ = 0;
    binary_ = false;
}
