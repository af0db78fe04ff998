// Rows kept ahead of the application's fetches (see pg_kept_rows.h).
#include "drv_pgr95/pg_kept_rows.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_session.h"
#include "platform/temp_file.h"
#include "util/error_code.h"
#include "util/file_size_guard.h"

namespace {

// Rows are kept in blocks that double from the first size up to the largest (a longer
// row in a block of its own): a first block of a few rows takes little, a long result
// few allocations, and memory goes back as the rows are handed out.  A first block of
// the smallest size is kept for the next rows: most results fit in it.
constexpr size_t kFirstBlockBytes = size_t{4} << 10;
constexpr size_t kLargestBlockBytes = size_t{2} << 20;

// Reports a failure of the rows' file on the session, with the system's reason.
bool FileFailed(PgSession *s, const char *what) {
    const int err = errno != 0 ? errno : EIO;
    char text[256];
    std::snprintf(text, sizeof text, "%s: %s", what, std::strerror(err));
    pg_report_error(s, text);
    return false;
}

// pwrite and pread of the whole `n` bytes at `at`.  False with errno set.
bool WriteAll(int fd, const char *bytes, size_t n, int64_t at) {
    // A write past the process's file-size limit fails with EFBIG instead of ending it.
    FileSizeGuard guard;
    while (n > 0) {
        const ssize_t w = pwrite(fd, bytes, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        bytes += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

bool ReadAll(int fd, char *bytes, size_t n, int64_t at) {
    while (n > 0) {
        const ssize_t r = pread(fd, bytes, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;  // shorter than written
            return false;
        }
        bytes += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return true;
}

constexpr const char *kWriteFailed = "Could not keep the result's rows in a temporary file";
constexpr const char *kReadFailed = "Could not read the result's rows back from their temporary file";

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
        const size_t room = std::max(std::min(grown, kLargestBlockBytes), len);
        // Past the memory's bound the block just filled goes to the file (unless rows
        // are being handed out of it), and its memory takes the next rows.
        Block spare;
        if (blocks_.size() > front_ + 1 && inMemory_ + room > kPgKeptRowsMemory &&
            !WriteLastBlock(s, room, &spare))
            return kPgRowFailed;
        blocks_.push_back(spare.bytes != nullptr ? std::move(spare) : NewBlock(room));
        inMemory_ += blocks_.back().room;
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
        // A row begins where the one before ended, or in the next block, which may be
        // in the file (read back into the memory of the block before when it fits).
        Block spare;
        while (front_ + 1 < blocks_.size() && at_ == blocks_[front_].size) {
            spare = std::move(blocks_[front_++]);
            if (spare.bytes != nullptr) inMemory_ -= spare.room;
            at_ = 0;
        }
        if (front_ < blocks_.size() && blocks_[front_].bytes == nullptr && !ReadFrontBlock(s, &spare)) {
            *given = done;
            return kErrGeneral;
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
    inMemory_ = blocks_.empty() ? 0 : blocks_[0].room;
    file_.reset();
    fileEnd_ = 0;
    front_ = at_ = 0;
    kept_ = given_ = 0;
    columns_ = 0;
    binary_ = false;
}

bool PgKeptRows::WriteLastBlock(PgSession *s, size_t room, Block *spare) {
    errno = 0;
    if (file_ == nullptr) {
        uint32_t counter = 0;
        file_.reset(TempFileOpen(&counter));
        if (file_ == nullptr) return FileFailed(s, kWriteFailed);
    }
    Block &last = blocks_.back();
    if (!WriteAll(fileno(file_.get()), last.bytes.get(), last.size, fileEnd_)) return FileFailed(s, kWriteFailed);
    last.fileAt = fileEnd_;
    fileEnd_ += static_cast<int64_t>(last.size);
    inMemory_ -= last.room;
    if (last.room >= room) {
        spare->bytes = std::move(last.bytes);
        spare->room = last.room;
    } else {
        last.bytes.reset();
    }
    return true;
}

bool PgKeptRows::ReadFrontBlock(PgSession *s, Block *spare) {
    Block &front = blocks_[front_];
    if (spare->bytes != nullptr && spare->room >= front.size) {
        front.bytes = std::move(spare->bytes);
        front.room = spare->room;
    } else {
        Block fresh = NewBlock(front.room);
        front.bytes = std::move(fresh.bytes);
        front.room = fresh.room;
    }
    inMemory_ += front.room;
    errno = 0;
    if (ReadAll(fileno(file_.get()), front.bytes.get(), front.size, front.fileAt)) return true;
    front.bytes.reset();
    inMemory_ -= front.room;
    return FileFailed(s, kReadFailed);
}
