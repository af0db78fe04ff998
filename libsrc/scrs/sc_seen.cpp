// What a cursor has read of its rows: the digests keyset-driven and mixed cursors keep
// in memory, and the row versions of a dynamic cursor in TSLRVC.  A digest covers
// every value of the row as the cursor holds it (rvc.h: RVC_RowDigest), so that a
// change of any value, NULLs and text of any length included, changes it.
#include "scrs/sc_seen.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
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

Digest DigestOf(const RowBuffer *rows, uint32_t k) {
    Digest d;
    RVC_RowDigest(rows, k, d.data());
    return d;
}

// The digest a keyset-driven cursor keeps in memory: the values framed as
// RVC_RowDigest frames them (presence, length, bytes), mixed eight bytes at a time
// into two 64-bit lanes.  It never leaves the process, so it need not be MD5; a
// cursor digests every row it reads, and MD5 would cost it more than the row does.
Digest MemoryDigestOf(const RowBuffer *rows, uint32_t k) {
    uint64_t a = 0x9E3779B97F4A7C15ull, b = 0xC2B2AE3D27D4EB4Full;
    auto word = [&](uint64_t w) {
        a = (a ^ w) * 0xFF51AFD7ED558CCDull;
        a ^= a >> 32;
        b = (b + w) * 0xC4CEB9FE1A85EC53ull;
        b ^= b >> 29;
    };
    for (uint16_t c = 0; rows != nullptr && c < rows->columns_in_use; ++c) {
        const RowBufferColumn *col = &rows->columns[c];
        const bool present = k < RowBufferRows(rows->row_count) && col->indicators[k] == kIndValue;
        const RowBufferValue v = present ? RowBufferCellValue(col, k) : RowBufferValue{nullptr, 0};
        word(present ? 1 : 0);
        word(v.size);
        size_t i = 0;
        for (; i + 8 <= v.size; i += 8) {
            uint64_t w;
            std::memcpy(&w, v.data + i, 8);
            word(w);
        }
        if (i < v.size) {
            uint64_t w = 0;
            std::memcpy(&w, v.data + i, v.size - i);
            word(w);
        }
    }
    // Spread the last words over every bit.
    a ^= b >> 31;
    a *= 0x94D049BB133111EBull;
    b ^= a >> 30;
    b *= 0xBF58476D1CE4E5B9ull;
    Digest d;
    std::memcpy(d.data(), &a, 8);
    std::memcpy(d.data() + 8, &b, 8);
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

// The digests of a keyset-driven or mixed cursor's rows, each folded to 64 bits.  A
// keyset row read where it stands in the keyset keeps its key's and its row's digest
// at its place (`placed`: pages of places made as the cursor first reaches them), so
// that a cursor walking its rows touches memory in order, with no hashing.  A row read
// by its key alone (a mixed cursor's, the cursor's own change read back) keeps them in
// one flat table of 16-byte slots (`keyed`) probed in order from the slot the key's
// digest names, never more than three quarters full, grown four times over while small
// (every new block of memory costs its pages' first touch, which a virtual machine
// makes dear).  A key in the table was read last as the table says: a row read at its
// place looks there first while the table holds any key, and keeps the table's slot of
// its key up to date.
struct ScSeenRows {
    struct Slot {
        uint64_t key;  // 0: free (never read)
        uint64_t row;
    };
    static constexpr size_t kPageShift = 8;  // 256 places (4 KiB) a page
    std::vector<std::unique_ptr<Slot[]>> placed;
    std::vector<Slot> keyed;  // a power of two of them, or none
    size_t used = 0;          // keys in `keyed`

    static uint64_t Fold(const Digest &d) {
        uint64_t a, b;
        std::memcpy(&a, d.data(), 8);
        std::memcpy(&b, d.data() + 8, 8);
        return a ^ (b * 0x9E3779B97F4A7C15ull);
    }
    static uint64_t KeyOf(const Digest &d) {
        const uint64_t k = Fold(d);
        return k != 0 ? k : 1;
    }
    // The slot of keyset row `place`.  Throws std::bad_alloc.
    Slot &At(uint32_t place) {
        const size_t page = place >> kPageShift;
        if (page >= placed.size()) placed.resize(page + 1);
        if (!placed[page]) placed[page].reset(new Slot[size_t{1} << kPageShift]());
        return placed[page][place & ((size_t{1} << kPageShift) - 1)];
    }
    // The slot of `key` in `keyed`, or the free one where it goes.  REQUIRES: a free slot.
    Slot &Find(uint64_t key) {
        const size_t mask = keyed.size() - 1;
        for (size_t i = key & mask;; i = (i + 1) & mask)
            if (keyed[i].key == 0 || keyed[i].key == key) return keyed[i];
    }
    // The slot of `key` in `keyed`; null when it holds none.
    Slot *Held(uint64_t key) {
        if (used == 0) return nullptr;
        Slot &slot = Find(key);
        return slot.key == key ? &slot : nullptr;
    }
    // Room for one more key in `keyed`.  Throws std::bad_alloc.
    void Reserve() {
        if (4 * (used + 1) <= 3 * keyed.size()) return;
        const size_t n = keyed.empty() ? 1024 : keyed.size() * (keyed.size() < (size_t{1} << 18) ? 4 : 2);
        std::vector<Slot> old(n, Slot{0, 0});
        old.swap(keyed);
        for (const Slot &s : old)
            if (s.key != 0) Find(s.key) = s;
    }
    // Takes `row` as what the cursor read last of `key` (at keyset row *place when there
    // is one); true when it read other values of it before.  Throws std::bad_alloc.
    bool Changed(uint64_t key, uint64_t row, const uint32_t *place) {
        Slot *slot = Held(key);
        if (place != nullptr) {
            Slot &at = At(*place);
            const bool changed = slot != nullptr ? slot->row != row : at.key == key && at.row != row;
            at = Slot{key, row};
            if (slot != nullptr) slot->row = row;
            return changed;
        }
        if (slot == nullptr) {
            Reserve();
            slot = &Find(key);
            slot->key = key;
            ++used;
            slot->row = row;
            return false;
        }
        const bool changed = slot->row != row;
        slot->row = row;
        return changed;
    }
};

int ScRowsSeen(SCS *scs, const RowBuffer *keys, uint32_t keyStart, const RowBuffer *rows,
               int16_t *statuses, bool check, const uint32_t *places) {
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
        ScSeenRows &seen = *scs->seenRows;
        for (uint32_t j = 0; j < n; ++j) {
            if (!Read(statuses[j])) continue;
            const uint64_t row = ScSeenRows::Fold(MemoryDigestOf(rows, j));
            const uint64_t key = ScSeenRows::KeyOf(MemoryDigestOf(keys, keyStart + j));
            const bool changed = seen.Changed(key, row, places != nullptr ? &places[j] : nullptr);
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
