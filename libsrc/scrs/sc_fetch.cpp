// The fetch paths of the cursors that reach rows by key: keyset-driven (the keyset
// built at execute), mixed (a keyset window of SQL_ATTR_KEYSET_SIZE keys that moves
// with the rowset) and dynamic (a window read anew at every fetch).  A rowset's rows
// are read by the keys of its keyset rows with the statement's own SELECT, its select
// list followed by the key columns: each row read is placed at the keyset row of its
// key, so that a row whose ORDER BY values changed keeps its place, and a key that
// finds no row (deleted, or no longer matching the statement) leaves an all-NULL row
// with status deleted in place.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/rowset.h"
#include "scrs/ks.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "scrs/sc_row_digest.h"
#include "scrs/sc_seen.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

namespace {

constexpr int32_t kMixedNoWindow = -6;
constexpr int32_t kMixedPastEnd = -5;
constexpr int32_t kMixedAround = -1;
constexpr int32_t kMixedAtStart = -2;
constexpr int32_t kMixedAtEnd = -3;
constexpr int32_t kShortRowset = -4;  // rowsetStart: the last dynamic rowset came back short
constexpr int kDynamicAttempts = 3;

const BackendOps *Base() { return ScsBase(); }

uint32_t KeyCount(const SCS *scs) {
    return scs->keyset != nullptr && scs->keyset->key_cols != nullptr
               ? scs->keyset->key_cols->count
               : 0;
}

uint32_t KeysHeld(const SCS *scs) { return RowBufferRows(scs->keyset->keys->row_count); }

// The cursor stands before the first row (`before`) or after the last: 85 or 86.
int OffTheEnd(SCS *scs, bool before) {
    SC_SetCurRow(scs, before ? kPosBeforeFirst : kPosAfterLast);
    return before ? kErrBeforeStart : kErrBeyondEnd;
}

// The rowset select for pages of `pageRows` keys, in scs->analysis: the statement
// with the key columns (under values concurrency, the row's digest first) after its
// select list, its ORDER BY made total by the keys
// and the key WHERE (SCS_KEYSEL_PREPARED).
int RowsetSelectBuild(SCS *scs, uint32_t pageRows) {
    if ((scs->flags & SCS_KEYSEL_PREPARED) && !(scs->flags & SCS_ROWSET_RESIZED) &&
        scs->rowsetSelectPage == pageRows)
        return kErrNone;
    scs->flags &= static_cast<uint16_t>(~(SCS_KEYPRED_READY | SCS_KEYSEL_PREPARED));
    SCR_STMT *a = &scs->analysis;
    int rc = KS_AnalyseLogged(scs, a, scs->sqlText);
    if (rc == kErrNone) rc = KS_OrderByKeysAdd(a, scs);
    if (rc == kErrNone) rc = KS_AnalyseLogged(scs, a, a->rewritten);
    if (rc == kErrNone) rc = KS_KeysAppend(a, scs->keyset, ScDigestReadText(scs));
    if (rc == kErrNone) rc = KS_AnalyseLogged(scs, a, a->rewritten);
    if (rc == kErrNone) rc = KS_WhereKeysAdd(a, scs->keyset, pageRows);
    if (rc != kErrNone) return rc;
    scs->flags |= SCS_KEYSEL_PREPARED;
    scs->flags &= static_cast<uint16_t>(~SCS_ROWSET_RESIZED);
    scs->rowsetSelectPage = pageRows;
    scs->rowsetSelectPrepared = false;
    return kErrNone;
}

bool CellsEqual(const RowBufferColumn *a, uint32_t ra, const RowBufferColumn *b, uint32_t rb) {
    if (a->indicators[ra] != b->indicators[rb]) return false;
    if (a->indicators[ra] != kIndValue) return true;
    if (a->storage_type != b->storage_type) return false;
    const RowBufferValue va = RowBufferCellValue(a, ra);
    const RowBufferValue vb = RowBufferCellValue(b, rb);
    return va.size == vb.size && (va.size == 0 || std::memcmp(va.data, vb.data, va.size) == 0);
}

// The key in columns at .. at + k - 1 of row `r` of `rows` equals key row `kr` of keys.
bool KeyOfRow(const RowBuffer *keys, uint32_t kr, const RowBuffer *rows, uint32_t r, uint16_t at,
              uint32_t k) {
    for (uint32_t c = 0; c < k; ++c)
        if (!CellsEqual(&keys->columns[c], kr, &rows->columns[at + c], r)) return false;
    return true;
}

// A hash of the key in columns at .. at + k - 1 of row `row` (FNV-1a over what
// CellsEqual compares): equal keys hash alike.
uint64_t KeyHash(const RowBuffer *rows, uint32_t row, uint16_t at, uint32_t k) {
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](const unsigned char *p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    for (uint32_t c = 0; c < k; ++c) {
        const RowBufferColumn *col = &rows->columns[at + c];
        const int16_t indicator = col->indicators[row];
        mix(reinterpret_cast<const unsigned char *>(&indicator), sizeof indicator);
        if (indicator != kIndValue) continue;
        const RowBufferValue v = RowBufferCellValue(col, row);
        mix(v.data, v.size);
    }
    return h;
}

// The key columns at .. at + k - 1 dropped from `rows`, which then take the place of
// the rowset's rows (the rowset's old rows end in `rows`, for the caller to clear).
int TakeRows(Rowset *rowset, RowBuffer *rows, uint16_t at, uint32_t k) {
    int rc = kErrNone;
    for (uint32_t c = 0; rc == kErrNone && c < k; ++c) rc = RowBufferRemoveColumn(rows, at);
    if (rc != kErrNone) return rc;
    if (rowset->rows == nullptr) {
        rowset->rows = static_cast<RowBuffer *>(RowBufferCalloc(1, sizeof(RowBuffer)));
        if (rowset->rows == nullptr) return kErrMemory;
    }
    std::swap(*rowset->rows, *rows);
    return kErrNone;
}

// Where each key row's row is among the rows read: source[j] the row read for key row
// j (-1 when none or several hold its key), holding[j] how many rows read hold it,
// takers[i] how many key rows take row i (the same key may be asked twice: the last one
// takes it over), and inPlace when the rows read are the key rows' own, in order.
struct Placement {
    std::vector<int64_t> source;
    std::vector<uint32_t> takers;
    bool inPlace = false;
};

// The placement of rows read that end with the key columns at .. at + k - 1, matched
// to key rows first .. first + count - 1 of `keys` by their values as the server wrote
// them.  Throws std::bad_alloc.
void PlaceByKeyValues(const RowBuffer *read, uint16_t at, const RowBuffer *keys, uint32_t first,
                      uint32_t count, uint32_t k, std::vector<uint32_t> *holding, Placement *p) {
    const uint32_t m = RowBufferRows(read->row_count);
    p->source.assign(count, -1);
    p->takers.assign(m, 0);
    p->inPlace = m == count;
    // The rows read by the hash of their key, to find each key's rows at once.
    std::vector<std::pair<uint64_t, uint32_t>> byHash(m);
    for (uint32_t i = 0; i < m; ++i) byHash[i] = {KeyHash(read, i, at, k), i};
    std::sort(byHash.begin(), byHash.end());
    holding->assign(count, 0);
    for (uint32_t j = 0; j < count; ++j) {
        const uint64_t h = KeyHash(keys, first + j, 0, k);
        auto it = std::lower_bound(byHash.begin(), byHash.end(), std::make_pair(h, uint32_t{0}));
        uint32_t found = 0, row = 0;
        for (; it != byHash.end() && it->first == h; ++it)
            if (KeyOfRow(keys, first + j, read, it->second, at, k) && found++ == 0) row = it->second;
        (*holding)[j] = found;
        p->inPlace = p->inPlace && found == 1 && row == j;
        if (found != 1) continue;
        p->source[j] = row;
        ++p->takers[row];
    }
}

// The placement of rows read each of which names the key row it matched (keyOf[i],
// counted from the first key row; past `count`: none).  Throws std::bad_alloc.
void PlaceByKeyRows(const std::vector<uint32_t> &keyOf, uint32_t count,
                    std::vector<uint32_t> *holding, Placement *p) {
    const auto m = static_cast<uint32_t>(keyOf.size());
    p->source.assign(count, -1);
    p->takers.assign(m, 0);
    holding->assign(count, 0);
    for (uint32_t i = 0; i < m; ++i) {
        if (keyOf[i] >= count) continue;
        if (++(*holding)[keyOf[i]] == 1) p->source[keyOf[i]] = i;
    }
    p->inPlace = m == count;
    for (uint32_t j = 0; j < count; ++j) {
        if ((*holding)[j] != 1) {
            p->source[j] = -1;
            p->inPlace = false;
            continue;
        }
        p->inPlace = p->inPlace && p->source[j] == j;
        ++p->takers[static_cast<uint32_t>(p->source[j])];
    }
}

// Builds the rowset's rows from the rows read as `p` places them: row j is key row j's
// row, or an all-NULL row for a key row that has none.  The last `drop` columns of the
// rows read (what placed them) are dropped.  `read` may be left holding anything: the
// caller clears it.
int BuildRowset(Rowset *rowset, RowBuffer *read, const Placement &p, uint32_t drop) {
    if (read->columns_in_use < drop) return kErrGeneral;
    const uint16_t at = static_cast<uint16_t>(read->columns_in_use - drop);
    // Each key found its own row, in order: the rows read are the rowset's as they are.
    if (p.inPlace) return TakeRows(rowset, read, at, drop);
    const auto count = static_cast<uint32_t>(p.source.size());
    std::vector<uint32_t> takers = p.takers;
    RowBuffer *out = nullptr;
    int rc = RowBufferCreateLike(&out, read, count > 0 ? count : 1);
    if (rc != kErrNone) return rc;
    for (uint32_t j = 0; j < count && rc == kErrNone; ++j) {
        const uint32_t to = RowBufferRows(out->row_count);
        if (p.source[j] < 0) {
            rc = RowBufferInsertRow(out, to);
            continue;
        }
        const auto from = static_cast<uint32_t>(p.source[j]);
        rc = RowBufferCopyRow(out, read, to, from, --takers[from] == 0);
    }
    for (uint32_t c = 0; rc == kErrNone && c < drop; ++c) rc = RowBufferRemoveColumn(out, at);
    if (rc != kErrNone) {
        RowBufferFree(out);
        return rc;
    }
    RowBufferFree(rowset->rows);
    rowset->rows = out;
    return kErrNone;
}

// Posts on the cursor's statement the message of row `row` (1-based, as the
// application numbers the rows of the operation), whose key matches `holding` rows.
void PostKeyNotUnique(SCS *scs, uint32_t row, uint32_t holding) {
    PgStmtRec *own = ScsStmtRec(scs->backendStmt);
    if (own == nullptr) return;
    const std::string text = "The row cannot be read: its key matches " + std::to_string(holding) +
                             " rows of the table, and the cursor reads a row by its key alone";
    PgErrorList one{};
    one.mode = 1;
    PgPostErrorText(&one, text.c_str(), kErrGeneral);
    for (PgErrorNode *node = one.head; node != nullptr; node = node->next)
        node->row = static_cast<int32_t>(row);
    PgErrListMove(&own->errors, &one);
}

// Shapes `read` as the rows of the select that ran on `stmt`, from its description:
// when no key found a row the fetch leaves the buffer without columns, and each key
// still needs its all-NULL row.
int ShapeAsSelect(BeHandle stmt, RowBuffer *read) {
    uint16_t n = 0;
    ColumnDesc *descs = nullptr;
    int rc = Base()->DRV_DescribeCols(stmt, &n, &descs);
    if (rc == kErrNone) rc = RowBufferFromColumnDescs(descs, n, 0, read);
    ColumnDescsFree(descs, n);
    return rc;
}

}  // namespace

namespace {

// Reads the rows of key rows first .. first + count - 1 of `keys` into `read` with the
// rowset select, the key list (KS_KeyListRun): its rows end with their key columns,
// which match them to their key rows.  The select's result is read to its end,
// whatever the rows it holds.
int ReadByKeyList(SCS *scs, const RowBuffer *keys, uint32_t first, uint32_t count, bool forUpdate,
                  RowBuffer *read) {
    int32_t pages = 0, last = 0, pageRows = 0;
    int rc = scs_p_PageCounts(scs, static_cast<int32_t>(KeyCount(scs)), &pages, &last, &pageRows);
    if (rc == kErrNone) rc = RowsetSelectBuild(scs, static_cast<uint32_t>(pageRows));
    if (rc != kErrNone) return rc;
    // The rowset select runs on the second auxiliary statement: the cursor's own keeps
    // the application's text, which describes the result.
    KsKeyList list{&scs->analysis, scs->auxStmt2, static_cast<uint32_t>(pageRows), forUpdate,
                   &scs->rowsetSelectPrepared};
    return KS_KeyListRun(scs, list, keys, first, count, nullptr, read);
}

// Reads the rows of key rows first .. first + count - 1 of `keys` and places them in the
// rowset: row j is key row first + j's row when exactly one row holds its key, else an
// all-NULL row.  (*holding)[j] gets the number of rows read that hold key row first +
// j: 0 when it finds no row, above 1 when the key is no longer unique (no row is then
// the key row's own).  The rows are read by the statement the cursor prepared on the
// server, which tells each row's key row itself, or else by the key list, whose rows
// are matched to their keys by the keys' values.
int ReadByKeys(SCS *scs, Rowset *rowset, const RowBuffer *keys, uint32_t first, uint32_t count,
               std::vector<uint32_t> *holding) {
    const bool forUpdate = scs->concurrency == kConcurLock && scs->noForUpdate == 0;
    const uint32_t k = KeyCount(scs);
    RowBuffer read{};
    std::vector<uint32_t> keyOf;
    int rc = KS_PreparedRowsRead(scs, keys, first, count, forUpdate, &read, &keyOf);
    const bool byKeyList = rc == kErrNotCapable;
    if (byKeyList) {
        RowBufferClear(&read);
        rc = ReadByKeyList(scs, keys, first, count, forUpdate, &read);
    }
    if (rc == kErrNone && read.columns_in_use == 0) rc = ShapeAsSelect(scs->auxStmt2, &read);
    Placement placement;
    if (rc == kErrNone && byKeyList &&
        (read.columns_in_use < k || keys->columns_in_use < k))
        rc = kErrGeneral;
    if (rc == kErrNone) {
        if (byKeyList)
            PlaceByKeyValues(&read, static_cast<uint16_t>(read.columns_in_use - k), keys, first,
                             count, k, holding, &placement);
        else
            PlaceByKeyRows(keyOf, count, holding, &placement);
        rc = BuildRowset(rowset, &read, placement, byKeyList ? k : 1);
    }
    RowBufferClear(&read);
    if (scs->concurrency != kConcurLock) Base()->DRV_CloseCursor(scs->auxStmt2);
    return rc;
}

uint32_t Missing(const std::vector<uint32_t> &holding) {
    return static_cast<uint32_t>(std::count(holding.begin(), holding.end(), 0u));
}

// The statuses of key rows that did not find their row alone: deleted for no row, an
// error for several, with a message naming the row (rowNumbers[j], may be null: j +
// 1).  statuses (may be null) has an entry per key row.  0 or kErrMemory.
int MarkRows(SCS *scs, const std::vector<uint32_t> &holding, int16_t *statuses,
             const uint32_t *rowNumbers) {
    try {
        for (uint32_t j = 0; j < holding.size(); ++j) {
            if (holding[j] == 1) continue;
            if (statuses != nullptr) statuses[j] = holding[j] == 0 ? kRowDeleted : kRowError;
            if (holding[j] > 1)
                PostKeyNotUnique(scs, rowNumbers != nullptr ? rowNumbers[j] : j + 1, holding[j]);
        }
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    return kErrNone;
}

}  // namespace

int scs_p_RowsByKeys(SCS *scs, Rowset *rowset, const RowBuffer *keys, uint32_t first,
                     uint32_t count, int16_t *keyStatuses, uint32_t *missing,
                     const uint32_t *rowNumbers, const int16_t *held) {
    *missing = 0;
    std::vector<uint32_t> holding;
    int rc;
    try {
        rc = ReadByKeys(scs, rowset, keys, first, count, &holding);
    } catch (const std::bad_alloc &) {
        rc = kErrMemory;
    }
    if (rc != kErrNone) return rc;
    // A row the cursor holds deleted stays deleted, whatever row holds its key now.
    for (uint32_t j = 0; held != nullptr && j < count; ++j) {
        if (held[j] != kRowDeleted || holding[j] == 0) continue;
        holding[j] = 0;
        RowBufferSetRowNull(rowset->rows, j);
    }
    *missing = Missing(holding);
    return MarkRows(scs, holding, keyStatuses, rowNumbers);
}

int scs_p_KeysetFetch(SCS *scs, Rowset *rowset, int32_t position) {
    KSD *ksd = scs->keyset;
    const int32_t r = scs->rowsetSize;
    const bool mixed = scs->keysetSize > 0;
    int64_t a = position;
    if (!mixed) {
        if (position >= 1)
            a = int64_t{position} - 1;
        else if (position < 0)
            a = int64_t{scs->rowCount} + position;
        else
            a = scs->rowCount > r ? scs->rowCount - r : 0;
        if (a < 0) return OffTheEnd(scs, true);
        if (a > int64_t{scs->rowCount} - 1) return OffTheEnd(scs, false);
    }
    scs->rowsetStart = static_cast<int32_t>(a + 1);
    int rc = kErrNone;
    if (!mixed) {
        rc = DSC_WindowEnsure(&ksd->cache, static_cast<int32_t>(a), r, &ksd->window_start, ksd->keys);
        if (rc != kErrNone) return rc;
    }
    const int64_t ws = mixed || ksd->cache.state != kDscSpilled ? 0 : ksd->window_start;
    const int64_t s = a - ws;
    const int64_t held = KeysHeld(scs);
    if (s < 0 || s >= held) return kErrNoDataFound;
    const uint32_t count = static_cast<uint32_t>(held - s < r ? held - s : r);
    uint32_t missing = 0;
    std::vector<int16_t> placed(count, kRowSuccess);
    rc = scs_p_RowsByKeys(scs, rowset, ksd->keys, static_cast<uint32_t>(s), count, placed.data(),
                          &missing, nullptr, &ksd->row_status[a]);
    // Each row found is updated when its values changed since the cursor last read it
    // (a keyset cursor's rows where they stand in its keyset; a mixed cursor's keyset
    // moves).
    if (rc == kErrNone) {
        std::vector<uint32_t> places;
        try {
            for (uint32_t j = 0; !mixed && j < count; ++j) places.push_back(static_cast<uint32_t>(a + j));
        } catch (const std::bad_alloc &) {
            return kErrMemory;
        }
        rc = ScRowsSeen(scs, ksd->keys, static_cast<uint32_t>(s), rowset->rows, placed.data(), true,
                        mixed ? nullptr : places.data());
    }
    if (rc != kErrNone) return rc;
    for (uint32_t j = 0; j < count; ++j) {
        ksd->row_status[a + j] = placed[j];
        if (static_cast<int32_t>(j) < rowset->size) rowset->statuses[j] = placed[j];
    }
    return kErrNone;
}

int scs_p_KeyRangeBounds(SCS *scs, RowBuffer **out) {
    *out = nullptr;
    RowBuffer *keys = scs->keyset->keys;
    const uint32_t n = RowBufferRows(keys->row_count);
    if (n == 0) return kErrNoDataFound;
    RowBuffer *bounds = nullptr;
    int rc = RowBufferCreateLike(&bounds, keys, 2);
    if (rc == kErrNone) rc = RowBufferCopyRow(bounds, keys, 0, 0, false);
    if (rc == kErrNone) rc = RowBufferCopyRow(bounds, keys, 1, n - 1, false);
    // The key rows keep the key columns only; the bounds keep the ORDER BY values too.
    const uint32_t k = KeyCount(scs);
    while (rc == kErrNone && keys->columns_in_use > k)
        rc = RowBufferRemoveColumn(keys, static_cast<uint16_t>(keys->columns_in_use - 1));
    if (rc != kErrNone) {
        RowBufferFree(bounds);
        return rc;
    }
    *out = bounds;
    return kErrNone;
}

namespace {

// The dynamic fetch's core: loads the key window and reads its rows; a window whose
// rows changed meanwhile (a key that finds no row) is read again, twice at most.
// *expected gets the rows the window should have held for its start row to exist.
int DynamicRows(SCS *scs, Rowset *rowset, uint16_t orientation, int32_t offset, int64_t *expected) {
    int rc = kErrNone;
    std::vector<uint32_t> holding;
    for (int attempt = 0; attempt < kDynamicAttempts; ++attempt) {
        Base()->DRV_CloseCursor(scs->auxStmt2);
        if (attempt == 0)
            rc = KS_DynamicFetch(scs, orientation, offset, expected);
        else
            rc = KS_DynamicFetch(scs, kFetchRelative, 0, nullptr);
        if (rc != kErrNone) return rc;
        try {
            rc = ReadByKeys(scs, rowset, scs->keyset->keys, 0, KeysHeld(scs), &holding);
        } catch (const std::bad_alloc &) {
            rc = kErrMemory;
        }
        if (rc != kErrNone) return rc;
        if (Missing(holding) == 0) break;
        RowBufferClear(rowset->rows);
        if (attempt + 1 == kDynamicAttempts) return kErrKeysetUpdates;
    }
    const uint32_t n = RowBufferRows(rowset->rows->row_count);
    for (uint32_t i = 0; i < n && static_cast<int32_t>(i) < rowset->size; ++i)
        rowset->statuses[i] = kRowSuccess;
    // A key of the window that matches several rows: that row is in error.
    if (holding.size() > static_cast<size_t>(std::max(rowset->size, 0))) holding.resize(rowset->size);
    rc = MarkRows(scs, holding, rowset->statuses, nullptr);
    // With row versions a row is updated when its values changed since the cursor last
    // read it.
    if (rc == kErrNone) rc = ScRowsSeen(scs, scs->keyset->keys, 0, rowset->rows, rowset->statuses, true);
    return rc;
}

uint32_t RowsIn(const Rowset *rowset) { return RowBufferRows(rowset->rows->row_count); }

// ODBC's landing of a step back that passes the first row: the first rowset (with
// 01S06) when rows lie before the rowset it steps from (`before`; any number above 0
// for ABSOLUTE, which steps from the end) and the step is no longer than a rowset;
// before the start otherwise.
bool LandsOnFirstRowset(int64_t step, int64_t before, int64_t rowset) {
    return before > 0 && step <= rowset;
}

// Empties the rowset before it is filled again.
void Reset(Rowset *rowset) {
    RowBufferClear(rowset->rows);
    for (int32_t i = 0; i < rowset->size; ++i) rowset->statuses[i] = kRowNoRow;
}

}  // namespace

int scs_p_DynamicFetch(SCS *scs, Rowset *rowset, int32_t offset, uint16_t orientation) {
    const int32_t r = scs->rowsetSize;
    scs->keysetSize = r;
    const bool window = scs->keyRangeRows != nullptr;
    // Without a window (the last fetch found none) a step forward finds nothing and a
    // step back counts from the end.
    if (!window) {
        if (orientation == kFetchNext || (orientation == kFetchRelative && offset >= 0))
            return OffTheEnd(scs, false);
        if (orientation == kFetchPrior) orientation = kFetchLast;
        if (orientation == kFetchRelative) orientation = kFetchAbsolute;
    }
    int64_t expected = 0;
    int rc = DynamicRows(scs, rowset, orientation, offset, &expected);
    const bool none = rc == kErrNoDataFound || (rc == kErrNone && RowsIn(rowset) == 0);
    if (rc != kErrNone && rc != kErrNoDataFound) return rc;
    const uint32_t got = none ? 0 : RowsIn(rowset);
    const bool backward = orientation == kFetchPrior ||
                          ((orientation == kFetchRelative || orientation == kFetchAbsolute) && offset < 0);
    if (none) return OffTheEnd(scs, backward);
    if (backward && static_cast<int64_t>(got) < expected) {
        // The step back passed the first row: the first rowset, or before the start.
        const int64_t step = orientation == kFetchPrior ? r : -int64_t{offset};
        const int64_t before = orientation == kFetchAbsolute ? 1 : got + step - expected;
        Reset(rowset);
        scs->rowsetStart = kPosUnknown;
        if (!LandsOnFirstRowset(step, before, r)) return OffTheEnd(scs, true);
        rc = DynamicRows(scs, rowset, kFetchFirst, 0, nullptr);
        if (rc == kErrNoDataFound) return kErrBeyondEnd;
        if (rc != kErrNone) return rc;
        if (static_cast<int32_t>(RowsIn(rowset)) < r) scs->rowCount = static_cast<int32_t>(RowsIn(rowset));
        return kErrFetchBeforeFirst;
    }
    switch (orientation) {
    case kFetchFirst:
    case kFetchLast:
        scs->rowsetStart = kPosUnknown;
        if (static_cast<int32_t>(got) < r) scs->rowCount = static_cast<int32_t>(got);
        break;
    case kFetchPrior:
        scs->rowsetStart = kPosUnknown;
        break;
    default:
        // NEXT, RELATIVE and ABSOLUTE: a short rowset is the last.
        scs->rowsetStart = static_cast<int32_t>(got) < r ? kShortRowset : kPosUnknown;
        break;
    }
    return kErrNone;
}

namespace {

// A mixed cursor's move to its next rowset: the step of each orientation finds the
// rowset's first row within the key window (Start()), loads another window when the
// rowset leaves the one held, and keeps the window's state (SCS::mixedWindowState).
// A step answers 0 to go on with the rowset there; any other result ends the fetch,
// as it is when Final(), else with 82 taken as the end of the result.
class MixedMove {
public:
    MixedMove(SCS *scs, int32_t offset)
        : scs_(scs),
          offset_(offset),
          r_(scs->rowsetSize),
          k_(scs->keysetSize),
          state_(scs->mixedWindowState),
          p_(scs->rowsetStart > 0 ? scs->rowsetStart : 1),
          held_(scs->fetchRowsetSize > 0 ? scs->fetchRowsetSize : r_),
          haveWindow_(scs->keyRangeRows != nullptr) {}
    MixedMove(const MixedMove &) = delete;
    MixedMove &operator=(const MixedMove &) = delete;

    int Next();
    int First();
    int Last();
    int Prior();
    int Relative();
    int Absolute();

    int64_t Start() const { return s_; }
    bool Final() const { return final_; }
    // The step back passed the first row and landed on the first rowset.
    bool Clamped() const { return clamped_; }

private:
    int64_t W() const { return static_cast<int64_t>(KeysHeld(scs_)); }
    int64_t LastRowsetStart() const { return W() - r_ > 0 ? W() - r_ : 0; }
    int Load(uint16_t orientation, int64_t offset, int64_t *expected = nullptr);
    int PassedFirstRow(int64_t step, int64_t before);
    int Done(int rc) {
        final_ = true;
        return rc;
    }

    SCS *scs_;
    const int32_t offset_;
    const int64_t r_;      // rowset size
    const int64_t k_;      // keyset (window) size
    int32_t &state_;
    const int64_t p_;      // the current rowset's first row in the window, 1-based
    const int64_t held_;   // the current rowset's rows as it was fetched: NEXT steps
                           // over them, though the rowset size changed since
    const bool haveWindow_;
    int64_t s_ = 0;
    bool clamped_ = false;
    bool final_ = false;
};

// Windows are read counting from the current rowset's first row, as the result stands
// now: rows deleted meanwhile shift nothing.  *expected (may be null): as
// KS_DynamicFetch gives it.
int MixedMove::Load(uint16_t orientation, int64_t offset, int64_t *expected) {
    if (offset > INT32_MAX || offset < INT32_MIN + 1) return kErrRowValue;
    int64_t anchor = orientation == kFetchRelative ? p_ - 1 : -1;
    // The next window starts after the rowset's last row, whatever became of the rows
    // between.
    if (orientation == kFetchNext) anchor = std::min(p_ - 1 + held_ - 1, W() - 1);
    if (anchor >= W()) anchor = W() - 1;
    return KS_DynamicFetch(scs_, orientation, static_cast<int32_t>(offset), expected,
                           static_cast<int32_t>(anchor));
}

// A step back of `step` rows that passed the first row with `before` rows before the
// rowset it stepped from: the first rowset (a window from the first row), or before
// the start.
int MixedMove::PassedFirstRow(int64_t step, int64_t before) {
    if (!LandsOnFirstRowset(step, before, r_)) return OffTheEnd(scs_, true);
    clamped_ = true;
    s_ = 0;
    if (state_ == kMixedAtStart) return kErrNone;
    state_ = kMixedAtStart;
    return Load(kFetchFirst, 0);
}

int MixedMove::Next() {
    if (state_ == kMixedPastEnd || !haveWindow_) return Done(OffTheEnd(scs_, false));
    if (state_ != kMixedNoWindow && W() >= p_ - 1 + held_ + r_) {
        s_ = p_ - 1 + held_;
        return kErrNone;
    }
    const int rc = Load(kFetchNext, 0);
    if (rc == kErrNoDataFound) {
        state_ = kMixedPastEnd;
        return Done(OffTheEnd(scs_, false));
    }
    state_ = kMixedAround;
    s_ = 0;
    return rc;
}

int MixedMove::First() {
    s_ = 0;
    if (state_ == kMixedAtStart || (state_ == kMixedAtEnd && W() < k_)) return kErrNone;
    const int rc = Load(kFetchFirst, 0);
    state_ = kMixedAtStart;
    return rc;
}

int MixedMove::Last() {
    int rc = kErrNone;
    if (state_ != kMixedAtEnd) {
        rc = Load(kFetchLast, 0);
        state_ = kMixedAtEnd;
    }
    s_ = LastRowsetStart();
    return rc;
}

int MixedMove::Prior() {
    if (state_ == kMixedPastEnd || !haveWindow_) {
        const int rc = Load(kFetchLast, 0);
        state_ = kMixedAtEnd;
        s_ = LastRowsetStart();
        return rc;
    }
    s_ = p_ - 1 - r_;
    if (s_ >= 0 && state_ != kMixedNoWindow) return kErrNone;
    if (state_ == kMixedAtStart) {
        // The window starts at the first row: p - 1 rows lie before the rowset.
        const int rc = PassedFirstRow(r_, p_ - 1);
        return rc != kErrNone ? Done(rc) : kErrNone;
    }
    // A keyset back from the rowset; fewer came back: they are every row before it.
    int64_t expected = 0;
    int rc = Load(kFetchRelative, -k_, &expected);
    state_ = kMixedAround;
    if (rc == kErrNone && W() < expected && W() < r_) {
        rc = PassedFirstRow(r_, W());
        if (rc == kErrBeforeStart) return Done(rc);
    } else {
        s_ = LastRowsetStart();
    }
    return rc;
}

int MixedMove::Relative() {
    if (state_ != kMixedNoWindow && haveWindow_) {
        s_ = p_ - 1 + offset_;
        if (s_ >= 0 && W() >= s_ + r_) return kErrNone;
        if (s_ < 0 && state_ == kMixedAtStart) {
            // The window starts at the first row: p - 1 rows lie before the rowset.
            const int rc = PassedFirstRow(-int64_t{offset_}, p_ - 1);
            return rc != kErrNone ? Done(rc) : kErrNone;
        }
    }
    if (!haveWindow_) return Done(OffTheEnd(scs_, offset_ < 0));
    int64_t expected = 0;
    int rc = Load(kFetchRelative, offset_, &expected);
    s_ = 0;
    state_ = kMixedAround;
    if (rc == kErrNone && offset_ < 0 && W() < expected) {
        const int64_t step = -int64_t{offset_};
        rc = PassedFirstRow(step, W() + step - expected);
        if (rc == kErrBeforeStart) return Done(rc);
    }
    return rc;
}

int MixedMove::Absolute() {
    int64_t expected = 0;
    int rc = KS_DynamicFetch(scs_, kFetchAbsolute, offset_, &expected);
    s_ = 0;
    state_ = kMixedAround;
    // Counted from the end past the first row.
    if (rc == kErrNone && offset_ < 0 && W() < expected) {
        rc = PassedFirstRow(-int64_t{offset_}, 1);
        if (rc == kErrBeforeStart) return Done(rc);
    }
    return rc;
}

// The step of `orientation`; kErrFetchType for one a mixed cursor does not take.
int MixedStep(MixedMove &move, uint16_t orientation) {
    switch (orientation) {
    case kFetchNext: return move.Next();
    case kFetchFirst: return move.First();
    case kFetchLast: return move.Last();
    case kFetchPrior: return move.Prior();
    case kFetchRelative: return move.Relative();
    case kFetchAbsolute: return move.Absolute();
    default: return kErrFetchType;
    }
}

// The rowset where the move landed.  The row count is known once a window read from
// either end holds the whole result; a short rowset elsewhere tells nothing of the
// rows before it.
int MixedRowset(SCS *scs, Rowset *rowset, const MixedMove &move) {
    const int rc = scs_p_KeysetFetch(scs, rowset, static_cast<int32_t>(move.Start()));
    if (rc == kErrNoDataFound) return OffTheEnd(scs, false);
    if (rc != kErrNone) return rc;
    scs->fetchRowsetSize = scs->rowsetSize;
    const int64_t w = KeysHeld(scs);
    const int32_t state = scs->mixedWindowState;
    if (scs->rowCount == -1 && w < scs->keysetSize && (state == kMixedAtStart || state == kMixedAtEnd))
        scs->rowCount = static_cast<int32_t>(w);
    return move.Clamped() ? kErrFetchBeforeFirst : kErrNone;
}

}  // namespace

int scs_p_MixedFetch(SCS *scs, Rowset *rowset, int32_t offset, uint16_t orientation) {
    int32_t &state = scs->mixedWindowState;
    if (scs->flags & SCS_KEYSET_SIZE_SET) {
        state = kMixedNoWindow;
        scs->flags &= static_cast<uint16_t>(~SCS_KEYSET_SIZE_SET);
    }
    if (scs->keyRangeRows == nullptr && state != kMixedNoWindow && state != kMixedPastEnd)
        state = kMixedNoWindow;
    MixedMove move(scs, offset);
    const int rc = MixedStep(move, orientation);
    if (move.Final()) return rc;
    if (rc == kErrNoDataFound) return OffTheEnd(scs, orientation == kFetchPrior || offset < 0);
    if (rc != kErrNone) return rc;
    return MixedRowset(scs, rowset, move);
}
