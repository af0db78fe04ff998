// Rows kept ahead of the application's fetches (see pg_kept_rows.h).
#include "drv_pgr95/pg_kept_rows.h"

#include <algorithm>
#include <cstring>

#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_session.h"
#include "util/error_code.h"

namespace {

// Rows are kept in blocks of this many bytes (a longer row in a block of its own): few
// allocations, and memory goes back as the rows are handed out.
constexpr size_t kBlockBytes = size_t{64} << 10;

}  // namespace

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
        Block block;
        block.room = std::max(kBlockBytes, len);
        block.bytes = std::make_unique_for_overwrite<char[]>(block.room);
        blocks_.push_back(std::move(block));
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
        while (blocks_.size() > 1 && at_ == blocks_.front().size) {
            blocks_.pop_front();
            at_ = 0;
        }
        const char *row = "";
        size_t avail = 0;
        if (!blocks_.empty()) {
            row = blocks_.front().bytes.get() + at_;
            avail = blocks_.front().size - at_;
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
    blocks_.clear();
    at_ = 0;
    kept_ = given_ = 0;
    columns_ = 0;
    binary_ = false;
}
