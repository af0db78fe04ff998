// The dataset cache: the fill that reads a result in blocks and spills it to the
// cache files (private temporary files, platform/temp_file.h) and the windows read back.
#include "scrs/dsc.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <new>
#include <utility>

#include "drv_pgr95/backend_iface.h"
#include "platform/temp_file.h"
#include "scrs/cache_file.h"
#include "util/error_code.h"
#include "util/file_size_guard.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"

// Rows the files could not take, by row number: one-row buffers shaped as the cache's.
struct DscHeldRows {
    std::map<int32_t, RowBuffer *> rows;
    DscHeldRows() = default;
    DscHeldRows(const DscHeldRows &) = delete;
    DscHeldRows &operator=(const DscHeldRows &) = delete;
    ~DscHeldRows() {
        for (auto &e : rows) RowBufferFree(e.second);
    }
};

namespace {

std::atomic<long> gWritesLeft{-1};
std::atomic<int> gWriteErrno{0};

// The close flushes what the stream still holds: under the guard, as every write.
void CloseFile(FILE *&f) {
    if (f != nullptr) {
        FileSizeGuard guard;
        std::fclose(f);
    }
    f = nullptr;
}

// The file failure's errno, kept for the owner's message; 15 for the caller.
int FileError(DSC *dsc) {
    dsc->lastErrno = errno != 0 ? errno : EIO;
    return kErrGeneral;
}

// Row `row` as the cache holds it in memory instead of in its files: a copy of row
// `srcRow` of `src`.  0 or kErrMemory (nothing changed).
int HoldRow(DSC *dsc, int32_t row, const RowBuffer *src, uint32_t srcRow) {
    RowBuffer *copy = nullptr;
    int rc = RowBufferCreateLike(&copy, src, 1);
    if (rc == kErrNone) rc = RowBufferCopyRow(copy, src, 0, srcRow, false);
    try {
        if (rc == kErrNone && dsc->held == nullptr) dsc->held = new DscHeldRows;
        if (rc == kErrNone) std::swap(dsc->held->rows[row], copy);
    } catch (const std::bad_alloc &) {
        rc = kErrMemory;
    }
    RowBufferFree(copy);
    return rc;
}

// The rows of `rows` (rows first.. of the cache) that the cache holds in memory get those.
int HeldRowsOver(const DSC *dsc, int32_t first, RowBuffer *rows) {
    if (dsc->held == nullptr) return kErrNone;
    const int64_t end = int64_t{first} + rows->row_count;
    int rc = kErrNone;
    for (auto it = dsc->held->rows.lower_bound(first); rc == kErrNone && it != dsc->held->rows.end() &&
                                                       it->first < end;
         ++it)
        rc = RowBufferCopyRow(rows, it->second, static_cast<uint32_t>(it->first - first), 0, false);
    return rc;
}

}  // namespace

bool cache_write_allowed() {
    long left = gWritesLeft.load();
    if (left < 0) return true;
    if (left == 0) {
        errno = gWriteErrno.load();
        return false;
    }
    gWritesLeft.store(left - 1);
    return true;
}

void TEST_DscForceNamedTempFiles(bool on) { TEST_TempFileForceNamed(on); }
void TEST_DscFixNameTick(long tick) { TEST_TempFileFixNameTick(tick); }
void TEST_DscFailWrites(long n, int err) {
    gWriteErrno.store(err);
    gWritesLeft.store(n);
}

FILE *dsc_TempFileOpen(uint32_t *counter) { return TempFileOpen(counter); }

void DSC_Init(DSC *dsc) {
    dsc->state = kDscClosed;
    dsc->dataFile = nullptr;
    dsc->indexFile = nullptr;
    dsc->window = kDscFirstWindow;
    dsc->stored = 0;
    dsc->lastErrno = 0;
    dsc->held = nullptr;
}

void DSC_Close(DSC *dsc) {
    if (dsc == nullptr) return;
    if (dsc->dataFile != nullptr) {
        CloseFile(dsc->dataFile);
        log_debug("DSC_Close: Closed temporary files for pDSC=%p", static_cast<void *>(dsc));
    }
    CloseFile(dsc->indexFile);
    delete dsc->held;
    dsc->held = nullptr;
    dsc->state = kDscClosed;
    dsc->stored = 0;
}

int dsc_Open(DSC *dsc) {
    uint32_t counter = 0;
    errno = 0;
    dsc->dataFile = dsc_TempFileOpen(&counter);
    if (dsc->dataFile == nullptr) return FileError(dsc);
    dsc->indexFile = dsc_TempFileOpen(&counter);
    if (dsc->indexFile == nullptr) {
        int rc = FileError(dsc);
        CloseFile(dsc->dataFile);
        return rc;
    }
    log_debug("dsc_Open: Opened temporary files for pDSC=%p", static_cast<void *>(dsc));
    dsc->state = kDscFiles;
    return kErrNone;
}

int DSC_Fill(DSC *dsc, const BackendIface *iface, uint32_t stmt, RowBuffer *rows, int32_t *total) {
    if (dsc == nullptr || rows == nullptr || iface == nullptr) return kErrGeneral;
    if (iface->ops->DRV_Fetch == nullptr) return kErrNotCapable;
    RowBufferClear(rows);
    dsc->lastErrno = 0;
    int64_t count = 0;
    int rc = kErrNone;
    RowBuffer block{};
    for (;;) {
        // The first block of the buffer is shaped by the fetch itself; later ones go
        // through a block of their own and are appended.
        const bool direct = rows->row_capacity == 0;
        RowBuffer *into = direct ? rows : &block;
        rc = iface->ops->DRV_Fetch(stmt, kDscFetchBlock, into);
        int32_t got = rc == kErrNone ? into->row_count : 0;
        if (rc == kErrNone && !direct && got > 0) rc = RowBufferAppend(rows, &block);
        RowBufferClear(&block);
        if (rc != kErrNone || got <= 0) break;
        if (dsc->state == kDscSpilled || rows->row_count > kDscMemoryRows) {
            if (dsc->state != kDscSpilled) {
                if (dsc->state == kDscClosed && (rc = dsc_Open(dsc)) != kErrNone) break;
                errno = 0;
                if (!cache_transfer_rows(kCacheWrite, dsc->dataFile, dsc->indexFile, rows, 0, 0)) {
                    rc = FileError(dsc);
                    break;
                }
                dsc->state = kDscSpilled;
            } else {
                errno = 0;
                if (!cache_append_rows(dsc->dataFile, dsc->indexFile, rows)) {
                    rc = FileError(dsc);
                    break;
                }
            }
            RowBufferClear(rows);
        }
        count += got;
        if (count > INT32_MAX) {
            rc = kErrGeneral;
            break;
        }
    }
    if (total != nullptr) *total = static_cast<int32_t>(count);
    if (dsc->state == kDscSpilled) dsc->stored = static_cast<int32_t>(count);
    // Files that could not take the rows are of no use: nothing is left behind.
    if (rc != kErrNone && dsc->state != kDscClosed && dsc->lastErrno != 0) DSC_Close(dsc);
    return rc;
}

int dsc_WindowLoad(DSC *dsc, RowBuffer *rows, int32_t first, int32_t count) {
    if (dsc == nullptr || dsc->state != kDscSpilled || rows == nullptr) return kErrGeneral;
    RowBufferClear(rows);
    errno = 0;
    if (!cache_transfer_rows(kCacheRead, dsc->dataFile, dsc->indexFile, rows, first, count)) {
        RowBufferClear(rows);
        return FileError(dsc);
    }
    const int rc = HeldRowsOver(dsc, first, rows);
    if (rc != kErrNone) RowBufferClear(rows);
    return rc;
}

int DSC_PutRow(DSC *dsc, int32_t row, RowBuffer *buf, uint32_t bufRow) {
    if (dsc == nullptr || dsc->state != kDscSpilled || row < 0 || row >= dsc->stored) return kErrGeneral;
    errno = 0;
    if (cache_replace_row(dsc->dataFile, dsc->indexFile, buf, bufRow, row)) {
        if (dsc->held != nullptr) {
            auto it = dsc->held->rows.find(row);
            if (it != dsc->held->rows.end()) {
                RowBufferFree(it->second);
                dsc->held->rows.erase(it);
            }
        }
        return kErrNone;
    }
    // A refusal that no file operation gave (a row of another shape) is no file error.
    if (errno == 0) return kErrGeneral;
    // The files keep the row as it was (or lost its place): the cache holds the new one
    // in memory from now on, so that its owner reads what it wrote.
    FileError(dsc);
    log_error("The cursor's file could not take a changed row (%d); it is kept in memory", dsc->lastErrno);
    return HoldRow(dsc, row, buf, bufRow);
}

int DSC_WindowEnsure(DSC *dsc, int32_t first, int32_t n, int32_t *windowStart, RowBuffer *rows) {
    if (dsc->state < kDscSpilled || first >= dsc->stored) return kErrNone;
    const int64_t start = *windowStart;
    const int64_t end = start + RowBufferRows(rows->row_count);  // past the rows held
    const int64_t last = std::min<int64_t>(int64_t{first} + (n > 0 ? n : 1), dsc->stored);
    if (start >= 0 && first >= start && last <= end) return kErrNone;
    const uint64_t twice = 2 * static_cast<uint64_t>(n > 0 ? n : 0);
    if (dsc->window < twice) dsc->window = twice > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(twice);
    const int64_t window = dsc->window;
    // A walk (rows next to the window held, or partly in it) reads a whole window ahead
    // in its direction; a jump reads the rows asked for alone, so that a rowset anywhere
    // costs about what the next one costs.
    int64_t from = first;
    int64_t count = last - first;
    if (start >= 0 && first >= start && first <= end) {
        count = window;
    } else if (start >= 0 && first < start && last >= start) {
        from = std::max<int64_t>(0, last - window);
        count = window;
    }
    int rc = dsc_WindowLoad(dsc, rows, static_cast<int32_t>(from), static_cast<int32_t>(count));
    // A failed read emptied the buffer: no window is held any more.
    *windowStart = rc == kErrNone ? static_cast<int32_t>(from) : -1;
    return rc;
}
