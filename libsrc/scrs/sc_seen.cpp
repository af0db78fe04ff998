// What a cursor has read of its rows: the digests keyset-driven and mixed cursors keep
// in memory, and the row versions of a dynamic cursor in TSLRVC.  A digest covers
// every value of the row as the cursor holds it (rvc.h: RVC_RowDigest), so that a
// change of any value, NULLs and text of any length included, changes it.
#include "scrs/sc_seen.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "drv_pgr95/rowset.h"
#include "scrs/rvc.h"
#include "scrs/scs.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"

namespace {

using Digest = std::array<uint8_t, kRvcDigestBytes>;

struct DigestHash {
    size_t operator()(const Digest &d) const {
        size_t h;
        std::memcpy(&h, d.data(), sizeof h);
        return h;
    }
};

Digest DigestOf(const RowBuffer *rows, uint32_t k) {
    Digest d;
    RVC_RowDigest(rows, k, d.data());
    return d;
}

bool VersionsInTable(const SCS *scs) {
    return scs->cursorType == kCursorDynamic && scs->rowVersioning != 0 &&
           scs->rowVersions.state == kRvcOn;
}

// Whether a row's status says a row was read for its key: not for a deleted row, nor
// for a key that matched several rows.
bool Read(int16_t status) { return status != kRowDeleted && status != kRowError; }

// The rows read, with their keys, as buffers of their own.
int Present(const RowBuffer *keys, uint32_t keyStart, const RowBuffer *rows, const int16_t *statuses,
            RowBuffer **presentKeys, RowBuffer **presentRows, std::vector<uint32_t> *which) {
    const uint32_t n = RowBufferRows(rows->row_count);
    for (uint32_t j = 0; j < n; ++j)
        if (Read(statuses[j])) which->push_back(j);
    const uint32_t m = static_cast<uint32_t>(which->size());
    int rc = RowBufferCreateLike(presentKeys, keys, m > 0 ? m : 1);
    if (rc == kErrNone) rc = RowBufferCreateLike(presentRows, rows, m > 0 ? m : 1);
    for (uint32_t i = 0; rc == kErrNone && i < m; ++i) {
        rc = RowBufferCopyRow(*presentKeys, keys, i, keyStart + (*which)[i], false);
        if (rc == kErrNone) rc = RowBufferCopyRow(*presentRows, rows, i, (*which)[i], false);
    }
    return rc;
}

// A dynamic cursor's rows against its row versions.
int TableVersions(SCS *scs, const RowBuffer *keys, uint32_t keyStart, const RowBuffer *rows,
                  int16_t *statuses, bool check) {
    // A fetched rowset has no deleted row: checked where it stands.
    const uint32_t n = RowBufferRows(rows->row_count);
    if (check && std::all_of(statuses, statuses + n, Read))
        return RVC_CheckVersions(&scs->rowVersions, keys, keyStart, rows, statuses);
    RowBuffer *presentKeys = nullptr, *presentRows = nullptr;
    std::vector<uint32_t> which;
    int rc = Present(keys, keyStart, rows, statuses, &presentKeys, &presentRows, &which);
    const uint32_t m = static_cast<uint32_t>(which.size());
    if (rc == kErrNone && m > 0) {
        std::vector<int16_t> found(m, kRowUpdated);
        if (check) {
            rc = RVC_CheckVersions(&scs->rowVersions, presentKeys, 0, presentRows, found.data());
        } else {
            std::vector<Digest> keyD(m), rowD(m);
            for (uint32_t i = 0; i < m; ++i) {
                keyD[i] = DigestOf(presentKeys, i);
                rowD[i] = DigestOf(presentRows, i);
            }
            rc = RVC_UpdateVersions(&scs->rowVersions,
                                    reinterpret_cast<const uint8_t(*)[kRvcDigestBytes]>(keyD.data()),
                                    reinterpret_cast<const uint8_t(*)[kRvcDigestBytes]>(rowD.data()),
                                    found.data(), m);
            if (rc != kErrNone) log_error("ScRowsSeen: the cursor's own change kept no row version");
        }
        if (check)
            for (uint32_t i = 0; i < m; ++i) statuses[which[i]] = found[i];
    }
    RowBufferFree(presentKeys);
    RowBufferFree(presentRows);
    return rc;
}

}  // namespace

// The digests of a keyset-driven or mixed cursor's rows, by the digests of their keys.
struct ScSeenRows {
    std::unordered_map<Digest, Digest, DigestHash> rows;
};

int ScRowsSeen(SCS *scs, const RowBuffer *keys, uint32_t keyStart, const RowBuffer *rows,
               int16_t *statuses, bool check) {
    if (scs == nullptr || rows == nullptr || statuses == nullptr) return kErrGeneral;
    const uint32_t n = RowBufferRows(rows->row_count);
    if (n == 0) return kErrNone;
    if (keys == nullptr || uint64_t{keyStart} + n > RowBufferRows(keys->row_count)) return kErrGeneral;
    try {
        if (VersionsInTable(scs)) return TableVersions(scs, keys, keyStart, rows, statuses, check);
        if (scs->cursorType != kCursorKeyset) {
            for (uint32_t j = 0; check && j < n; ++j)
                if (Read(statuses[j])) statuses[j] = kRowSuccess;
            return kErrNone;
        }
        if (scs->seenRows == nullptr) scs->seenRows = new ScSeenRows;
        for (uint32_t j = 0; j < n; ++j) {
            if (!Read(statuses[j])) continue;
            const Digest row = DigestOf(rows, j);
            auto [at, added] = scs->seenRows->rows.try_emplace(DigestOf(keys, keyStart + j), row);
            const bool changed = !added && at->second != row;
            at->second = row;
            if (check) statuses[j] = changed ? kRowUpdated : kRowSuccess;
        }
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    return kErrNone;
}

void ScSeenClear(SCS *scs) {
    if (scs == nullptr) return;
    delete scs->seenRows;
    scs->seenRows = nullptr;
}
