// What an update or add through a cursor writes of the application's values (see
// sc_values_written.h).
#include "scrs/sc_values_written.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/text_conv.h"

namespace {

bool HoldsValue(int16_t indicator) {
    return indicator == kIndValue || indicator == kIndAsFetched || indicator == kIndAsWritten;
}
bool HoldsNull(int16_t indicator) {
    return indicator == kIndNull || indicator == kIndNullAsFetched || indicator == kIndNullAsWritten;
}

// Whether cells a and b of row `row` hold the same value: both NULL, the same text
// (or number), or the same bytes.
bool SameValue(const RowBuffer *values, uint32_t row, uint16_t a, uint16_t b) {
    const RowBufferColumn &ca = values->columns[a], &cb = values->columns[b];
    const int16_t ia = ca.indicators[row], ib = cb.indicators[row];
    // When either cell lacks a value they match only if both are some kind of NULL, so a NULL
    // never matches a value, and a kIndUnchanged or kIndIgnoreRow cell matches nothing.
    if (!HoldsValue(ia) || !HoldsValue(ib)) return HoldsNull(ia) && HoldsNull(ib);
    std::string x, y;
    // Integers and text compare by their text, so an int16 cell holding 5 and a text cell holding
    // "5" count as equal.
    if (ScCellText(&ca, row, &x) && ScCellText(&cb, row, &y)) return x == y;
    // Any other storage matches only between columns of one storage type, byte for byte.
    if (ca.storage_type != cb.storage_type) return false;
    const RowBufferValue p = RowBufferCellValue(&ca, row), q = RowBufferCellValue(&cb, row);
    return p.size == q.size && (p.size == 0 || std::memcmp(p.data, q.data, p.size) == 0);
}

// One INTEGER column per flag, `rows` rows, every cell 0.  Null when memory runs out.
RowBuffer *FlagColumns(size_t n, uint32_t rows) {
    // RowBufferInit takes a uint16_t count, so more flags than that cannot be made.
    if (n > UINT16_MAX) return nullptr;
    auto *buf = static_cast<RowBuffer *>(RowBufferCalloc(1, sizeof(RowBuffer)));
    if (buf == nullptr) return nullptr;
    const auto count = static_cast<uint16_t>(n);
    // Until RowBufferInit succeeds only the raw block is released, with std::free; after it,
    // RowBufferFree is used.
    if (RowBufferInit(buf, count) != kErrNone) {
        std::free(buf);
        return nullptr;
    }
    for (uint16_t j = 0; j < count; ++j) {
        buf->columns[j].storage_type = kStoreInt32;
        buf->columns[j].cell_width = 4;
    }
    buf->columns_in_use = count;
    if (RowBufferAllocRows(buf, rows) != kErrNone) {
        RowBufferFree(buf);
        return nullptr;
    }
    buf->row_count = static_cast<int32_t>(rows);
    for (uint16_t j = 0; j < count; ++j)
        for (uint32_t r = 0; r < rows; ++r) {
            // Every flag starts at 0 ("this item is not taken"); ScValuesToWrite later writes 1
            // into the row of the item each row takes.
            std::memset(RowBufferCell(&buf->columns[j], r), 0, 4);
            buf->columns[j].indicators[r] = kIndValue;
        }
    return buf;
}

// How one cell counts for its row: kGiven is written and must agree with the column's other given
// items, kAsFetched is a fallback used only when no item is given, and kLeft is ignored.
enum class Cell : uint8_t { kGiven, kAsFetched, kLeft };

}  // namespace

bool ScTextStorage(StorageType t) {
    switch (t) {
        case kStoreChar: case kStoreCharNul: case kStoreHeapChar: case kStoreChar1:
        case kStoreChar2: case kStoreChar4: case kStoreWChar: case kStoreWCharNul:
        case kStoreHeapWChar: case kStoreWChar4:
            return true;
        default:
            return false;
    }
}

// Only the two owned buffers are released; `values` either is the caller's buffer or aliases
// `copy`.
ScValuesWritten::~ScValuesWritten() {
    RowBufferFree(copy);
    RowBufferFree(flags);
}

bool ScCellText(const RowBufferColumn *c, uint32_t row, std::string *out) {
    // Cells without a value (NULL, unchanged, ignore-row) give false, and SameValue then decides
    // by its NULL check.
    if (!HoldsValue(c->indicators[row])) return false;
    int64_t n = 0;
    const unsigned char *cell = RowBufferCell(c, row);
    switch (c->storage_type) {
        // Each integer width is copied out with memcpy (the cell may be unaligned) and widened to
        // int64_t; the number is printed in decimal at the end.
        case kStoreInt8: n = static_cast<int8_t>(cell[0]); break;
        case kStoreUInt8: n = cell[0]; break;
        case kStoreInt16: { int16_t v; std::memcpy(&v, cell, 2); n = v; break; }
        case kStoreUInt16: { uint16_t v; std::memcpy(&v, cell, 2); n = v; break; }
        case kStoreInt32: { int32_t v; std::memcpy(&v, cell, 4); n = v; break; }
        case kStoreUInt32: { uint32_t v; std::memcpy(&v, cell, 4); n = v; break; }
        default: {
            if (!ScTextStorage(c->storage_type)) return false;
            RowBufferValue v = RowBufferCellValue(c, row);
            if (c->storage_type == kStoreChar) v.size = RowBufferTextBytes(v.data, v.size);
            if (c->storage_type == kStoreWChar) v.size = 2 * RowBufferWideUnits(v.data, v.size / 2);
            // This relies on the enum order: text storages below kStoreWChar are taken as narrow
            // bytes, and kStoreWChar and those after as UTF-16 units.
            if (c->storage_type < kStoreWChar) {
                out->assign(reinterpret_cast<const char *>(v.data), v.size);
                return true;
            }
            // The units may sit at any address: copied out before reading.
            std::vector<SQLWCHAR> units(v.size / 2);
            if (!units.empty()) std::memcpy(units.data(), v.data, units.size() * 2);
            const auto count = static_cast<SQLLEN>(units.size());
            // Two passes: the string is sized to the UTF-8 length, then converted and cut to the
            // bytes actually written; for example, the units 'é' and 'a' give 3 bytes.
            out->resize(static_cast<size_t>(utf16_utf8_length(units.data(), count)));
            out->resize(static_cast<size_t>(utf16_to_utf8_n(
                units.data(), out->data(), count, static_cast<SQLLEN>(out->size()))));
            return true;
        }
    }
    *out = std::to_string(n);
    return true;
}

int ScValuesToWrite(const RowBuffer *values, const std::vector<std::string> &names,
                    const std::vector<bool> &compared, ScValuesWritten *out, uint16_t *conflictA,
                    uint16_t *conflictB) {
    try {
        out->values = values;
        const auto count = static_cast<uint16_t>(names.size());
        const uint32_t rows = RowBufferRows(values->row_count);
        // A row is skipped by its first item's indicator alone; with no items, no row is skipped.
        auto ignored = [&](uint32_t r) {
            return count > 0 && values->columns[0].indicators[r] == kIndIgnoreRow;
        };
        auto cell = [&](uint16_t c, uint32_t r) {
            const int16_t ind = values->columns[c].indicators[r];
            if (ind == kIndUnchanged) return Cell::kLeft;
            if (ind == kIndAsFetched || ind == kIndNullAsFetched)
                return compared[c] ? Cell::kLeft : Cell::kAsFetched;
            if (ind == kIndAsWritten || ind == kIndNullAsWritten) return Cell::kAsFetched;
            return Cell::kGiven;
        };
        // The items of each table column, in select-list order.
        std::vector<std::vector<uint16_t>> items;
        std::vector<bool> placed(count, false);
        // Item indices are grouped by exact name, in order of first appearance; for example, names
        // {a, b, a} give items {{0, 2}, {1}}.
        for (uint16_t c = 0; c < count; ++c) {
            if (placed[c]) continue;
            items.emplace_back();
            for (uint16_t d = c; d < count; ++d)
                if (names[d] == names[c]) {
                    items.back().push_back(d);
                    placed[d] = true;
                }
        }
        // Each row's choice, column by column.
        const size_t width = items.size();
        // `taken` is rows × width, row by row; -1 means the row keeps the server's value for that
        // column.
        std::vector<int32_t> taken(rows * width, -1);
        bool normalise = false;
        for (uint32_t r = 0; r < rows; ++r) {
            // This scan runs before the ignored-row skip, so an as-fetched, as-written or
            // unchanged indicator in any row, ignored rows included, forces the rewritten copy;
            // once true, it stays true.
            for (uint16_t c = 0; c < count && !normalise; ++c)
                normalise = values->columns[c].indicators[r] != kIndValue &&
                            values->columns[c].indicators[r] != kIndNull &&
                            values->columns[c].indicators[r] != kIndIgnoreRow;
            if (ignored(r)) continue;
            for (size_t w = 0; w < width; ++w) {
                int32_t given = -1, fetched = -1;
                bool fetchedAgree = true;
                for (uint16_t d : items[w]) {
                    const Cell k = cell(d, r);
                    if (k == Cell::kGiven) {
                        if (given < 0) {
                            given = d;
                        } else if (!SameValue(values, r, static_cast<uint16_t>(given), d)) {
                            *conflictA = static_cast<uint16_t>(given);
                            *conflictB = d;
                            // On a conflict, out->values is already set but no columns are filled.
                            return kErrGeneral;
                        }
                    } else if (k == Cell::kAsFetched) {
                        if (fetched < 0) fetched = d;
                        else fetchedAgree = fetchedAgree && SameValue(values, r, static_cast<uint16_t>(fetched), d);
                    }
                }
                // Items left as they were that disagree (one of them written by an
                // earlier update through another item) say no one value: the row keeps
                // the server's.
                taken[r * width + w] = given >= 0 ? given : fetchedAgree ? fetched : -1;
            }
        }
        // The columns written, and how; then the values as they are sent.
        size_t flagCount = 0;
        std::vector<size_t> kept;  // the table columns written, by their place in `items`
        for (size_t w = 0; w < width; ++w) {
            std::vector<bool> used(count, false);
            uint32_t rowsUsed = 0, rowsLeft = 0;
            for (uint32_t r = 0; r < rows; ++r) {
                if (ignored(r)) continue;
                ++rowsUsed;
                const int32_t t = taken[r * width + w];
                if (t < 0) ++rowsLeft;
                else used[static_cast<size_t>(t)] = true;
            }
            // A column that every non-ignored row keeps is dropped. With no non-ignored rows,
            // rowsUsed is 0 and the column is still written.
            if (rowsUsed > 0 && rowsLeft == rowsUsed) continue;
            ScWrittenColumn column;
            column.name = names[items[w][0]];
            for (uint16_t d : items[w])
                if (used[d]) column.from.push_back(d);
            // No row took any item (every row ignored), so the first item stands alone.
            if (column.from.empty()) column.from.push_back(items[w][0]);
            // Flags are needed when some row keeps the column or rows take different items. Each
            // item of `from` gets its own flag column, numbered across all the written columns.
            if (rowsLeft > 0 || column.from.size() > 1) {
                for (size_t j = 0; j < column.from.size(); ++j)
                    column.flags.push_back(static_cast<uint16_t>(flagCount++));
                normalise = true;
            }
            out->columns.push_back(std::move(column));
            kept.push_back(w);
        }
        // `taken` is repacked to the kept columns only, so that Taken(r, w) indexes out->columns.
        out->taken.assign(rows * kept.size(), -1);
        for (uint32_t r = 0; r < rows; ++r)
            for (size_t k = 0; k < kept.size(); ++k) out->taken[r * kept.size() + k] = taken[r * width + kept[k]];
        // With nothing to rewrite and no flags, the caller's buffer is sent as it is.
        if (!normalise) return kErrNone;

        int rc = RowBufferCreateLike(&out->copy, values, rows);
        // rc is chained so that the first failure skips the remaining steps.
        for (uint32_t r = 0; rc == kErrNone && r < rows; ++r) rc = RowBufferCopyRow(out->copy, values, r, r, false);
        if (rc == kErrNone && flagCount > 0 && (out->flags = FlagColumns(flagCount, rows)) == nullptr) rc = kErrMemory;
        if (rc != kErrNone) return rc;
        // From here on, what is sent is the copy, not the caller's values.
        out->values = out->copy;
        for (size_t w = 0; w < out->columns.size(); ++w) {
            const ScWrittenColumn &column = out->columns[w];
            for (size_t j = 0; j < column.from.size(); ++j) {
                int16_t *indicators = out->copy->columns[column.from[j]].indicators;
                for (uint32_t r = 0; r < rows; ++r) {
                    if (ignored(r)) continue;
                    // Cells of an item this row does not take become NULL, so each row holds at
                    // most one non-NULL item per column; a row that keeps the column has all of
                    // its items NULL and all flags 0.
                    if (out->Taken(r, w) != column.from[j]) {
                        // A value no statement takes is sent as NULL beside a flag of 0.
                        indicators[r] = kIndNull;
                        continue;
                    }
                    if (!column.flags.empty()) {
                        const int32_t one = 1;
                        std::memcpy(RowBufferCell(&out->flags->columns[column.flags[j]], r), &one, 4);
                    }
                    // Left-as-fetched and left-as-written indicators become plain kIndValue or
                    // kIndNull. The second test sees the first test's result, which is no longer a
                    // NULL kind.
                    if (HoldsValue(indicators[r])) indicators[r] = kIndValue;
                    if (HoldsNull(indicators[r])) indicators[r] = kIndNull;
                }
            }
        }
        return kErrNone;
    } catch (const std::bad_alloc &) {
        // Allocation failures in the vectors and strings above become kErrMemory.
        return kErrMemory;
    }
}
