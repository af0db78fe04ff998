// Positioned and bookmark operations of the cursor layer: SetPos's update, delete and
// add of rows of the current rowset (slot 37), and the bulk operations by bookmark
// (slot 42): update, delete and fetch of the rows the bookmarks name.  The rows are
// found by the keys the cursor holds for them; the statements are sc_change.cpp's.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/rowset.h"
#include "scrs/ks.h"
#include "scrs/sc_change.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "scrs/sc_row_digest.h"
#include "scrs/sc_row_run.h"
#include "scrs/sc_seen.h"
#include "scrs/ss.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

namespace {

constexpr uint16_t kOpRefresh = 1;
constexpr uint16_t kOpAdd = 4;
constexpr uint16_t kOpUpdateByBookmark = 5;
constexpr uint16_t kOpDeleteByBookmark = 6;
constexpr uint16_t kOpFetchByBookmark = 7;

uint32_t KeysHeld(const SCS *scs) {
    return scs->keyset != nullptr && scs->keyset->keys != nullptr
               ? RowBufferRows(scs->keyset->keys->row_count)
               : 0;
}

bool PureKeyset(const SCS *scs) {
    return scs->cursorType == kCursorKeyset && scs->keysetSize == 0;
}

bool KeyedStatic(const SCS *scs) {
    return scs->cursorType == kCursorStatic && scs->hiddenKeyColumns > 0;
}

// The cursor's rows are counted (and their statuses kept) over the whole result:
// keyset-driven and static cursors.  Mixed cursors count within the key window,
// dynamic ones within the rowset.
bool WholeResult(const SCS *scs) { return PureKeyset(scs) || KeyedStatic(scs); }

// Entries of the keyset's status array.
int64_t StatusRows(const SCS *scs) {
    return WholeResult(scs) ? std::max<int32_t>(scs->rowCount, 0) : KeysHeld(scs);
}

// The row of keyset->keys that holds the key of cursor row r (absolute 0-based for
// keyset-driven and static cursors, in the window for mixed ones, in the rowset for
// dynamic ones); false when the cursor holds none for it.
bool KeyRowOf(const SCS *scs, int64_t r, uint32_t *keyRow) {
    const KSD *ksd = scs->keyset;
    if (ksd == nullptr || ksd->row_status == nullptr || r < 0 || r >= StatusRows(scs)) return false;
    int64_t base = 0;
    if (KeyedStatic(scs) || (PureKeyset(scs) && ksd->cache.state == kDscSpilled))
        base = ksd->window_start;
    const int64_t k = r - base;
    if (k < 0 || k >= KeysHeld(scs)) return false;
    *keyRow = static_cast<uint32_t>(k);
    return true;
}

// Entries of the current rowset: the rowset size it was fetched with (a size set
// since takes effect at the next fetch).
uint32_t FetchedRows(const SCS *scs) {
    return static_cast<uint32_t>(std::max(scs->fetchRowsetSize > 0 ? scs->fetchRowsetSize
                                                                   : scs->rowsetSize,
                                          1));
}

// Cursor row of rowset row k (0-based), or -1 when the rowset has no known place.
int64_t CursorRowOf(const SCS *scs, uint32_t k) {
    if (scs->cursorType == kCursorDynamic) return k;
    if (scs->rowsetStart < 1) return -1;
    return int64_t{scs->rowsetStart} - 1 + k;
}

// Rows of the current rowset the cursor holds keys for.
uint32_t RowsetRows(const SCS *scs) {
    const int64_t first = CursorRowOf(scs, 0);
    if (first < 0) return 0;
    const int64_t left = StatusRows(scs) - first;
    const int64_t r = std::min<int64_t>(FetchedRows(scs), left);
    return r > 0 ? static_cast<uint32_t>(r) : 0;
}

// A C-heap status array of n entries (at least one), every entry `fill`.
int16_t *NewStatuses(uint32_t n, int16_t fill) {
    auto *out = static_cast<int16_t *>(s_alloc(n > 0 ? n : 1, sizeof(int16_t)));
    for (uint32_t i = 0; i < n; ++i) out[i] = fill;
    return out;
}

// Whether the application left row `row` of the values out (-4 in its first cell).
bool Ignored(const RowBuffer *values, uint32_t row) {
    return values != nullptr && values->columns_in_use > 0 &&
           row < RowBufferRows(values->row_count) &&
           values->columns[0].indicators[row] == kIndIgnoreRow;
}

// The change of cursor row r, named by the application's row `valueRow`, compared
// with rowset row `compareRow`, and numbered `number` in the operation's messages;
// with `passGone` a row the cursor holds deleted or in error is passed over.  False
// when the cursor holds no key for it.
bool ChangeOf(const SCS *scs, int64_t r, int32_t valueRow, int32_t compareRow, int32_t number,
              bool passGone, const RowBuffer *values, ScRowChange *out) {
    uint32_t keyRow = 0;
    if (!KeyRowOf(scs, r, &keyRow)) return false;
    const bool held = scs->concValues != nullptr && compareRow >= 0 &&
                      static_cast<uint32_t>(compareRow) < RowBufferRows(scs->concValues->row_count);
    const int16_t status = scs->keyset->row_status[r];
    *out = {keyRow,
            static_cast<int32_t>(r),
            valueRow,
            held ? compareRow : -1,
            Ignored(values, static_cast<uint32_t>(valueRow)),
            passGone && (status == kRowDeleted || status == kRowError),
            number};
    return true;
}

}  // namespace

int scs_p_PositionedOp(SCS *scs, int32_t row, uint16_t op, int16_t **statusesOut,
                       int32_t *statusCount, RowBuffer *values, uint16_t *columns,
                       uint16_t columnCount) {
    if (op == 1) return kErrNotCapable;  // refresh: the rowset the call layer holds
    if (op < kScChangeUpdate || op > kOpAdd) return kErrNone;
    if (statusesOut == nullptr) return kErrArgumentValue;
    int16_t *statuses = nullptr;
    int rc = kErrNone;
    uint32_t n = 0;
    try {
        if (op == kOpAdd) {
            n = row == kPosAllRows ? static_cast<uint32_t>(std::max(scs->rowsetSize, 1)) : 1;
            statuses = NewStatuses(n, kRowError);
            int32_t added = 0;
            rc = ScAddRowsRun(scs, values, columns, columnCount, statuses, n,
                              row == kPosAllRows ? 1 : row, &added);
        } else {
            const uint32_t rowsetSize = FetchedRows(scs);
            const uint32_t held = RowsetRows(scs);
            uint32_t from = 0, to = 0;  // rowset rows [from, to)
            if (row == kPosAllRows) {
                to = held;
                n = rowsetSize;
            } else {
                from = static_cast<uint32_t>(row - 1);
                to = from + 1;
                n = 1;
            }
            if (row != kPosAllRows && (row < 1 || from >= held)) {
                rc = kErrRowValue;
            } else if (values == nullptr || RowBufferRows(values->row_count) < 1) {
                rc = kErrArgumentValue;
            } else {
                // The application's arrays may cover fewer rows than the rowset.
                to = std::min(to, from + RowBufferRows(values->row_count));
            }
            std::vector<ScRowChange> rows;
            for (uint32_t k = from; rc == kErrNone && k < to; ++k) {
                ScRowChange change{};
                // Over the whole rowset a row already deleted, or in error, fails
                // alone and the others change.
                if (!ChangeOf(scs, CursorRowOf(scs, k), static_cast<int32_t>(k - from),
                              static_cast<int32_t>(k), static_cast<int32_t>(k + 1),
                              row == kPosAllRows, values, &change))
                    rc = kErrCursorState;
                rows.push_back(change);
            }
            statuses = NewStatuses(n, kRowNoRow);
            if (rc == kErrNone) {
                int32_t changed = 0;
                rc = ScChangeRowsRun(scs, op, rows, values, columns, columnCount, statuses,
                                     &changed);
            }
        }
    } catch (const std::bad_alloc &) {
        rc = kErrMemory;
    }
    RowBufferFree(values);
    s_free(columns);
    scs->setPosRows = nullptr;
    scs->setPosColumns = nullptr;
    *statusesOut = statuses;
    if (statusCount != nullptr) *statusCount = statuses != nullptr ? static_cast<int32_t>(n) : 0;
    return rc;
}

namespace {

// Fetch by bookmark: the rows the bookmarks name, in their order, with their statuses
// (success, deleted for a row its key no longer finds, an error for a key that matches
// several rows, its message naming row rowNumbers[i], null: i + 1).  A static cursor
// gives its own rows; the others read each row again by its key.
int FetchByBookmarks(SCS *scs, const uint32_t *bookmarks, uint16_t count, int16_t *statuses,
                     int16_t *processed, Rowset **out, const uint32_t *rowNumbers = nullptr) {
    Rowset *rowset = nullptr;
    int rc = RowsetCreate(&rowset, count);
    if (rc != kErrNone) return rc;
    uint32_t found = 0;
    if (scs->cursorType == kCursorStatic) {
        RowBuffer *rows = nullptr;
        // An updatable static cursor's rows carry their keys after the result's own
        // (and the row's digest).
        const bool digest = count > 0 && ScDigestAt(scs) >= 0;
        for (uint16_t i = 0; rc == kErrNone && i < count; ++i) {
            RowBuffer *one = nullptr;
            rc = SS_GetRows(scs->staticSet, static_cast<int32_t>(bookmarks[i]) - 1, 1, &one);
            if (rc == kErrNone && RowBufferRows(one->row_count) != 1) rc = kErrGeneral;
            const uint32_t own = scs->colDescCount + (digest ? 1u : 0u);
            while (rc == kErrNone && scs->hiddenKeyColumns > 0 && one->columns_in_use > own)
                rc = RowBufferRemoveColumn(one, static_cast<uint16_t>(one->columns_in_use - 1));
            if (rc == kErrNone) {
                if (rows == nullptr) {
                    rows = one;
                    one = nullptr;
                } else {
                    rc = RowBufferAppend(rows, one);
                }
            }
            RowBufferFree(one);
            int16_t st = kRowSuccess;
            KSD *ksd = scs->keyset;
            if (KeyedStatic(scs) && ksd->row_status != nullptr && bookmarks[i] >= 1 &&
                bookmarks[i] <= static_cast<uint32_t>(std::max(scs->rowCount, 0))) {
                // As a scroll fetch gives it, and so for the next operation too.
                int16_t &held = ksd->row_status[bookmarks[i] - 1];
                if (held != kRowDeleted) held = kRowSuccess;
                st = held;
            }
            statuses[i] = st;
            if (st == kRowSuccess) ++found;
        }
        if (rc == kErrNone && rows != nullptr) {
            RowBufferFree(rowset->rows);
            rowset->rows = rows;
        } else {
            RowBufferFree(rows);
        }
    } else {
        // The keys of the bookmarks' rows, in bookmark order: each row read is matched
        // to its bookmark by its key, whatever order the server returns them in.
        RowBuffer *keys = nullptr;
        rc = RowBufferCreateLike(&keys, scs->keyset->keys, count);
        for (uint16_t i = 0; rc == kErrNone && i < count; ++i) {
            uint32_t keyRow = 0;
            if (!KeyRowOf(scs, int64_t{bookmarks[i]} - 1, &keyRow)) rc = kErrGeneral;
            else rc = RowBufferCopyRow(keys, scs->keyset->keys, i, keyRow, false);
        }
        std::vector<int16_t> placed(count, kRowSuccess), held(count, kRowSuccess);
        for (uint16_t i = 0; rc == kErrNone && i < count; ++i)
            held[i] = scs->keyset->row_status[bookmarks[i] - 1];
        uint32_t missing = 0;
        if (rc == kErrNone)
            rc = scs_p_RowsByKeys(scs, rowset, keys, 0, count, placed.data(), &missing, rowNumbers,
                                  held.data());
        // A row found is updated when its values changed since the cursor last read it
        // (a keyset cursor's where it stands in the keyset).
        std::vector<uint32_t> places;
        for (uint16_t i = 0; rc == kErrNone && PureKeyset(scs) && i < count; ++i)
            places.push_back(bookmarks[i] - 1);
        if (rc == kErrNone)
            rc = ScRowsSeen(scs, keys, 0, rowset->rows, placed.data(), true,
                            PureKeyset(scs) ? places.data() : nullptr);
        RowBufferFree(keys);
        for (uint16_t i = 0; rc == kErrNone && i < count; ++i) {
            statuses[i] = placed[i];
            scs->keyset->row_status[bookmarks[i] - 1] = placed[i];
            if (placed[i] == kRowSuccess || placed[i] == kRowUpdated) ++found;
        }
    }
    if (rc != kErrNone) {
        RowsetFree(&rowset);
        return rc;
    }
    for (uint16_t i = 0; i < count; ++i) rowset->statuses[i] = statuses[i];
    if (processed != nullptr) *processed = static_cast<int16_t>(found);
    *out = rowset;
    return kErrNone;
}

// SetPos's refresh: rows `rows` (1-based rows of the current rowset) read again, in
// the order given, as a fetch by bookmark reads them: a static cursor's from its own
// copy (which holds its own updates), the others' by their keys from the server.  The
// values a values-concurrency change compares become the ones read.
int RefreshRows(SCS *scs, const uint32_t *rows, uint16_t count, int16_t *statuses,
                int16_t *processed, Rowset **out) {
    std::vector<uint32_t> cursorRows(count);
    for (uint16_t i = 0; i < count; ++i) {
        const bool inRowset = rows[i] >= 1 && rows[i] <= FetchedRows(scs);
        const int64_t r = inRowset ? CursorRowOf(scs, rows[i] - 1) : -1;
        if (r < 0 || r >= INT32_MAX) return kErrCursorState;
        cursorRows[i] = static_cast<uint32_t>(r + 1);
    }
    int rc = FetchByBookmarks(scs, cursorRows.data(), count, statuses, processed, out, rows);
    RowBuffer *compared = scs->concValues;
    for (uint16_t i = 0; rc == kErrNone && compared != nullptr && i < count; ++i) {
        if (statuses[i] == kRowDeleted || statuses[i] == kRowError ||
            rows[i] > RowBufferRows(compared->row_count))
            continue;
        rc = RowBufferCopyRow(compared, (*out)->rows, rows[i] - 1, i, false);
    }
    if (rc == kErrNone) rc = ScDigestDrop(scs, (*out)->rows);
    if (rc != kErrNone) RowsetFree(out);
    return rc;
}

}  // namespace

int SC_BulkOperations(BeHandle stmt, uint16_t op, const uint32_t *bookmarks, uint16_t count,
                      RowBuffer *values, uint16_t *columns, uint16_t columnCount,
                      int16_t **statusesOut, int16_t *processed, Rowset **rowsetOut) {
    // The values and the column list are this layer's from the call on.
    std::unique_ptr<RowBuffer, void (*)(RowBuffer *)> ownedValues(values, RowBufferFree);
    SPtr<uint16_t> ownedColumns(columns);
    SCS *scs = ScsFind(stmt);
    if (scs == nullptr) return kErrArgumentValue;
    ScRowsCallBegins(scs);
    // An update or delete refused before its rows ran changed none.
    if (op == kOpUpdateByBookmark || op == kOpDeleteByBookmark) scs->opRowCount = 0;
    // On a session known lost (a fetch found the link gone, and left the cursor without
    // its rowset) the lost link is the answer.
    const PgConnRec *conn = ScsConnRec(scs->backendConn);
    if (conn != nullptr && !pg_session_connected(&conn->session)) return kErrCommLink;
    if (op == kOpAdd || bookmarks == nullptr || count == 0 || statusesOut == nullptr)
        return kErrGeneral;
    if (op == kOpRefresh) {
        if (rowsetOut == nullptr) return kErrGeneral;
        *rowsetOut = nullptr;
        if (processed != nullptr) *processed = 0;
        int rc = kErrNone;
        try {
            *statusesOut = NewStatuses(count, kRowError);
            rc = RefreshRows(scs, bookmarks, count, *statusesOut, processed, rowsetOut);
        } catch (const std::bad_alloc &) {
            rc = kErrMemory;
        }
        if (rc != kErrNone) {
            rc = ScTableGoneOr(scs, rc);
            scs_p_CollectMessages(scs);
        }
        return rc;
    }
    if (op == kOpUpdateByBookmark && (values == nullptr || columns == nullptr))
        return kErrGeneral;
    if (op == kOpFetchByBookmark && rowsetOut == nullptr) return kErrGeneral;
    if (rowsetOut != nullptr) *rowsetOut = nullptr;
    if (processed != nullptr) *processed = 0;
    int16_t *statuses = nullptr;
    int rc = kErrNone;
    try {
        statuses = NewStatuses(count, kRowError);
        *statusesOut = statuses;
        // Read-only concurrency changes nothing, before anything is looked at.
        if (op != kOpFetchByBookmark && scs->concurrency == kConcurReadOnly)
            rc = kErrArgumentValue;
        // Bookmarks are the absolute numbers of the rows of the current rowset.
        const bool known = (PureKeyset(scs) || scs->cursorType == kCursorStatic) &&
                           scs->rowsetStart >= 1;
        const int64_t end = int64_t{scs->rowsetStart} + FetchedRows(scs);
        for (uint16_t i = 0; i < count && rc == kErrNone; ++i) {
            const int64_t b = bookmarks[i];
            uint32_t keyRow = 0;
            if (!known || b < scs->rowsetStart || b >= end ||
                (scs->cursorType != kCursorStatic && !KeyRowOf(scs, b - 1, &keyRow)))
                rc = kErrGeneral;
        }
        if (rc == kErrNone) {
            if (op == kOpFetchByBookmark) {
                rc = FetchByBookmarks(scs, bookmarks, count, statuses, processed, rowsetOut);
                if (rc == kErrNone && (rc = ScDigestDrop(scs, (*rowsetOut)->rows)) != kErrNone)
                    RowsetFree(rowsetOut);
            } else if (op == kOpUpdateByBookmark || op == kOpDeleteByBookmark) {
                std::vector<ScRowChange> rows;
                for (uint16_t i = 0; i < count && rc == kErrNone; ++i) {
                    const int64_t b = bookmarks[i];
                    ScRowChange change{};
                    if (!ChangeOf(scs, b - 1, i, static_cast<int32_t>(b - scs->rowsetStart), i + 1,
                                  false, op == kOpUpdateByBookmark ? values : nullptr, &change))
                        rc = kErrGeneral;
                    rows.push_back(change);
                }
                int32_t changed = 0;
                if (rc == kErrNone)
                    rc = ScChangeRowsRun(scs,
                                         op == kOpUpdateByBookmark ? kScChangeUpdate : kScChangeDelete,
                                         rows, values, columns, columnCount, statuses, &changed);
                if (processed != nullptr) *processed = static_cast<int16_t>(changed);
            }
        }
    } catch (const std::bad_alloc &) {
        rc = kErrMemory;
    }
    // The rows changed or fetched no longer stand for a run of rows of the cursor.
    scs->rowsetStart = kPosUnknown;
    if (rc != kErrNone && rc != kErrNoRowsChanged && rc != kErrManyRowsChanged &&
        rc != kErrErrorInRow)
        scs_p_CollectMessages(scs);
    return rc;
}
