// The static result set over the dataset cache.
#include "scrs/ss.h"

#include <cstdlib>

#include "util/error_code.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"

int SS_Create(SSD **out) {
    if (out == nullptr) return kErrGeneral;
    *out = nullptr;
    auto *ssd = static_cast<SSD *>(RowBufferCalloc(1, sizeof(SSD)));
    if (ssd == nullptr) return kErrMemory;
    DSC_Init(&ssd->cache);
    ssd->rows = static_cast<RowBuffer *>(RowBufferCalloc(1, sizeof(RowBuffer)));
    if (ssd->rows == nullptr) {
        std::free(ssd);
        return kErrMemory;
    }
    *out = ssd;
    return kErrNone;
}

void SS_Clear(SSD *ssd) {
    if (ssd == nullptr) return;
    RowBufferClear(ssd->rows);
    DSC_Close(&ssd->cache);
    ssd->nextRow = 0;
    ssd->windowStart = 0;
}

void SS_Destroy(SSD **ssd) {
    if (ssd == nullptr || *ssd == nullptr) return;
    SS_Clear(*ssd);
    std::free((*ssd)->rows);
    std::free(*ssd);
    *ssd = nullptr;
}

int SS_GetRsltSet(SSD *ssd, const BackendIface *iface, uint32_t stmt, int32_t *rowCount) {
    if (ssd == nullptr) return kErrGeneral;
    SS_Clear(ssd);
    int rc = DSC_Fill(&ssd->cache, iface, stmt, ssd->rows, rowCount);
    if (rc != kErrNone) {
        log_error("SS_GetRsltSet: Could not fill dataset cache");
        // A part of a result serves no cursor: drop it, and its files with it.
        const int err = ssd->cache.lastErrno;
        SS_Clear(ssd);
        ssd->cache.lastErrno = err;
        return rc;
    }
    if (ssd->cache.state == kDscSpilled) ssd->windowStart = -1;
    return kErrNone;
}

namespace {

// An empty buffer in *out (a new record when there is none).
int EmptyOut(RowBuffer **out) {
    if (*out == nullptr) {
        *out = static_cast<RowBuffer *>(RowBufferCalloc(1, sizeof(RowBuffer)));
        if (*out == nullptr) return kErrMemory;
        return kErrNone;
    }
    RowBufferClear(*out);
    return kErrNone;
}

}  // namespace

int SS_GetRows(SSD *ssd, int32_t start, int32_t n, RowBuffer **out) {
    if (ssd == nullptr || out == nullptr) return kErrGeneral;
    // The end of a sequential read ends only sequential reads: rows asked for by
    // number are still there.
    if ((start == -1 && ssd->nextRow == -2) || n <= 0) return EmptyOut(out);
    const int32_t first = start == -1 ? ssd->nextRow : start;
    if (first < 0) return kErrGeneral;
    int rc = DSC_WindowEnsure(&ssd->cache, first, n, &ssd->windowStart, ssd->rows);
    if (rc != kErrNone) return rc;
    const int32_t base = ssd->cache.state == kDscSpilled ? ssd->windowStart : 0;
    int64_t held = int64_t{ssd->rows->row_count} + base - first;
    if (held <= 0 || ssd->rows->columns_in_use == 0) {
        rc = EmptyOut(out);
        if (rc == kErrNone && start == -1) ssd->nextRow = -2;
        else if (rc == kErrNone) ssd->nextRow = start;
        return rc;
    }
    const int32_t m = held < n ? static_cast<int32_t>(held) : n;
    const bool mine = *out == nullptr;
    rc = RowBufferCreateLike(out, ssd->rows, static_cast<uint32_t>(m));
    if (rc != kErrNone) return rc;
    for (int32_t i = 0; i < m && rc == kErrNone; ++i)
        rc = RowBufferCopyRow(*out, ssd->rows, static_cast<uint32_t>(i),
                              static_cast<uint32_t>(first + i - base), false);
    if (rc != kErrNone) {
        if (mine) {
            RowBufferFree(*out);
            *out = nullptr;
        } else {
            RowBufferClear(*out);
        }
        return rc;
    }
    if (start == -1)
        ssd->nextRow = m == n ? first + n : -2;
    else
        ssd->nextRow = start;
    return kErrNone;
}

int SS_PutRow(SSD *ssd, int32_t row, RowBuffer *src, uint32_t srcRow) {
    if (ssd == nullptr || src == nullptr || row < 0) return kErrGeneral;
    if (ssd->cache.state != kDscSpilled) {
        if (row >= ssd->rows->row_count) return kErrGeneral;
        return RowBufferCopyRow(ssd->rows, src, static_cast<uint32_t>(row), srcRow, false);
    }
    // A row the files cannot take is held in memory by the cache.
    int rc = DSC_PutRow(&ssd->cache, row, src, srcRow);
    if (rc != kErrNone) return rc;
    const int64_t at = int64_t{row} - ssd->windowStart;
    if (ssd->windowStart < 0 || at < 0 || at >= ssd->rows->row_count) return kErrNone;
    rc = RowBufferCopyRow(ssd->rows, src, static_cast<uint32_t>(at), srcRow, false);
    if (rc != kErrNone) {
        // The window no longer matches the files: it is read again when next needed.
        RowBufferClear(ssd->rows);
        ssd->windowStart = -1;
    }
    return rc;
}
