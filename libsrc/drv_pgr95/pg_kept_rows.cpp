// Rows kept ahead of the application's fetches (see pg_kept_rows.h).
#include "drv_pgr95/pg_kept_rows.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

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

PgKeptRows::PgKeptRows(PgKeptRows &&o) noexcept
    : blocks_(std::exchange(o.blocks_, {})),
      front_(std::exchange(o.front_, 0)),
      at_(std::exchange(o.at_, 0)),
      kept_(std::exchange(o.kept_, 0)),
      given_(std::exchange(o.given_, 0)),
      columns_(std::exchange(o.columns_, 0)),
      binary_(std::exchange(o.binary_, false)),
      inMemory_(std::exchange(o.inMemory_, 0)),
      share_(std::move(o.share_)) {}

PgKeptRows &PgKeptRows::operator=(PgKeptRows &&o) noexcept {
    if (this == &o) return *this;
    DropBlocks();
    blocks_ = std::exchange(o.blocks_, {});
    front_ = std::exchange(o.front_, 0);
    at_ = std::exchange(o.at_, 0);
    kept_ = std::exchange(o.kept_, 0);
    given_ = std::exchange(o.given_, 0);
    columns_ = std::exchange(o.columns_, 0);
    binary_ = std::exchange(o.binary_, false);
    inMemory_ = std::exchange(o.inMemory_, 0);
    share_ = std::move(o.share_);
    return *this;
}

PgKeptRows::~PgKeptRows() { DropBlocks(); }

void PgKeptRows::Held(ptrdiff_t bytes) {
    inMemory_ += bytes;
    if (share_ != nullptr) share_->inMemory += bytes;
}

void PgKeptRows::Dropped(const Block &block) {
    if (block.fileAt < 0 || share_ == nullptr || share_->fileBlocks == 0) return;
    if (--share_->fileBlocks > 0) return;
    share_->file.reset();
    share_->fileEnd = 0;
}

void PgKeptRows::DropBlocks() {
    for (size_t i = front_; i < blocks_.size(); ++i) Dropped(blocks_[i]);
    Held(-static_cast<ptrdiff_t>(inMemory_));
    blocks_.clear();
    front_ = 0;
}

PgKeptRows::Share &PgKeptRows::Shared() {
    if (share_ == nullptr) {
        share_ = std::make_shared<Share>();
        share_->inMemory = inMemory_;
    }
    return *share_;
}

void PgKeptRows::ShareWith(PgKeptRows &other) {
    Share &with = other.Shared();
    if (share_.get() == &with) return;
    Held(-static_cast<ptrdiff_t>(inMemory_));
    const size_t held = std::exchange(inMemory_, 0);
    share_ = other.share_;
    Held(static_cast<ptrdiff_t>(held));
}

bool PgKeptRows::SetAside(PgSession *s) {
    if (share_ == nullptr || share_->inMemory <= kPgKeptRowsMemory) return true;
    for (size_t i = front_; i < blocks_.size(); ++i) {
        Block &b = blocks_[i];
        if (b.bytes == nullptr) continue;
        if (b.size == 0) {
            // Nothing to keep: a result without rows holds no memory either.
            Held(-static_cast<ptrdiff_t>(b.room));
            b.bytes.reset();
        } else if (!WriteBlock(s, i, 0, nullptr)) {
            return false;
        }
    }
    return true;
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
        // Past the memory's bound (of every result sharing it) the block just filled
        // goes to the file (unless rows are being handed out of it), and its memory
        // takes the next rows.
        Share &share = Shared();
        Block spare;
        if (blocks_.size() > front_ + 1 && share.inMemory + room > kPgKeptRowsMemory &&
            !WriteBlock(s, blocks_.size() - 1, room, &spare))
            return kPgRowFailed;
        blocks_.push_back(spare.bytes != nullptr ? std::move(spare) : NewBlock(room));
        Held(static_cast<ptrdiff_t>(blocks_.back().room));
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
            Dropped(spare);
            if (spare.bytes != nullptr) Held(-static_cast<ptrdiff_t>(spare.room));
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
    if (front_ == 0 && !blocks_.empty() && blocks_[0].bytes != nullptr && blocks_[0].room == kFirstBlockBytes) {
        first.bytes = std::move(blocks_[0].bytes);
        first.room = blocks_[0].room;
    }
    DropBlocks();
    share_.reset();
    if (first.bytes != nullptr) {
        first.size = 0;
        blocks_.push_back(std::move(first));
    }
    inMemory_ = blocks_.empty() ? 0 : blocks_[0].room;
    front_ = at_ = 0;
    kept_ = given_ = 0;
    columns_ = 0;
    binary_ = false;
}

bool PgKeptRows::WriteBlock(PgSession *s, size_t i, size_t room, Block *spare) {
    Share &share = Shared();
    errno = 0;
    if (share.file == nullptr) {
        uint32_t counter = 0;
        share.file.reset(TempFileOpen(&counter));
        if (share.file == nullptr) return FileFailed(s, kWriteFailed);
    }
    Block &block = blocks_[i];
    if (!WriteAll(fileno(share.file.get()), block.bytes.get(), block.size, share.fileEnd))
        return FileFailed(s, kWriteFailed);
    block.fileAt = share.fileEnd;
    share.fileEnd += static_cast<int64_t>(block.size);
    ++share.fileBlocks;
    Held(-static_cast<ptrdiff_t>(block.room));
    if (spare != nullptr && block.room >= room) {
        spare->bytes = std::move(block.bytes);
        spare->room = block.room;
    } else {
        block.bytes.reset();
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
    Held(static_cast<ptrdiff_t>(front.room));
    if (front.size == 0) return true;
    errno = 0;
    if (ReadAll(fileno(share_->file.get()), front.bytes.get(), front.size, front.fileAt)) return true;
    front.bytes.reset();
    Held(-static_cast<ptrdiff_t>(front.room));
    return FileFailed(s, kReadFailed);
}
