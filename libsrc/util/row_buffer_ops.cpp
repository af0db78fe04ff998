// Row buffer operations on filled buffers: rows, whole buffers, columns, cells.
// The wide-to-ANSI conversion and the cutting of long values live in
// row_buffer_text.cpp.
#include "util/row_buffer_ops.h"

#include <cstdlib>
#include <cstring>

#include "util/row_buffer.h"

namespace {

constexpr int kErrGeneral = kRowBufferErrGeneral;
constexpr int kErrMemory = kRowBufferErrMemory;

uint32_t Rows(int32_t count)
{
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

size_t Span(uint32_t rows, uint32_t width)
{
    return static_cast<size_t>(rows) * width;  // allocated sizes: cannot overflow
}

bool SameShape(const RowBuffer *a, const RowBuffer *b)
{
    if (a->columns_in_use != b->columns_in_use)
        return false;
    for (uint16_t c = 0; c < a->columns_in_use; ++c) {
        if (a->columns[c].storage_type != b->columns[c].storage_type ||
            a->columns[c].cell_width != b->columns[c].cell_width)
            return false;
    }
    return true;
}

// Frees the heap blocks of rows [from, to) of a heap column and nulls them.
void FreeHeapRows(RowBufferColumn *col, uint32_t from, uint32_t to)
{
    if (!col->cells || !RowBufferIsHeapType(col->storage_type))
        return;
    for (uint32_t r = from; r < to; ++r) {
        RowBufferHeapCell h = RowBufferHeapCellGet(col, r);
        if (!h.data)
            continue;
        std::free(h.data);
        h.data = nullptr;
        RowBufferHeapCellSet(col, r, h);
    }
}

// Sets the pointers of rows [0, rows) of a heap column to null without freeing:
// used on a byte copy of another column's cells, whose blocks it does not own.
void DisownHeapRows(RowBufferColumn *col, uint32_t rows)
{
    for (uint32_t r = 0; r < rows; ++r) {
        RowBufferHeapCell h = RowBufferHeapCellGet(col, r);
        h.data = nullptr;
        RowBufferHeapCellSet(col, r, h);
    }
}

// Copies rows [0, rows) of src into the freshly allocated dst (same type and
// width): cells, indicators, and for heap types a copy of each block (all rows
// when all_rows, else only non-NULL rows; the others get null pointers).  On
// false (memory) dst owns exactly the blocks copied so far.
bool CopyColumnRows(RowBufferColumn *dst, const RowBufferColumn *src, uint32_t rows, bool all_rows)
{
    if (rows == 0)
        return true;
    std::memcpy(dst->cells, src->cells, Span(rows, src->cell_width));
    std::memcpy(dst->indicators, src->indicators, rows * sizeof(int16_t));
    if (!RowBufferIsHeapType(src->storage_type))
        return true;
    DisownHeapRows(dst, rows);
    for (uint32_t r = 0; r < rows; ++r) {
        if (!all_rows && src->indicators[r] == kIndNull)
            continue;
        RowBufferHeapCell copy;
        if (!RowBufferHeapCellDup(src->storage_type, RowBufferHeapCellGet(src, r), &copy))
            return false;
        RowBufferHeapCellSet(dst, r, copy);
    }
    return true;
}

}  // namespace

void RowBufferFree(RowBuffer *buf)
{
    if (!buf)
        return;
    RowBufferClear(buf);
    std::free(buf);
}

int RowBufferInsertRow(RowBuffer *buf, uint32_t row)
{
    if (!buf || buf->row_count >= buf->row_capacity || buf->columns_in_use == 0 ||
        row > Rows(buf->row_count))
        return kErrGeneral;
    uint32_t count = Rows(buf->row_count);
    for (uint16_t c = 0; c < buf->columns_in_use; ++c) {
        RowBufferColumn *col = &buf->columns[c];
        // Row `count` lies beyond the data and is about to be overwritten: release
        // any block it still names.
        FreeHeapRows(col, count, count + 1);
        std::memmove(RowBufferCell(col, row + 1), RowBufferCell(col, row),
                     Span(count - row, col->cell_width));
        std::memmove(col->indicators + row + 1, col->indicators + row,
                     (count - row) * sizeof(int16_t));
        std::memset(RowBufferCell(col, row), 0, col->cell_width);
        col->indicators[row] = kIndNull;
    }
    ++buf->row_count;
    return 0;
}

int RowBufferCompareRows(const RowBuffer *a, uint32_t ra, const RowBuffer *b, uint32_t rb, int *equal)
{
    if (!equal || !a || !b || a->row_count <= 0 || b->row_count <= 0 || ra >= Rows(a->row_count) ||
        rb >= Rows(b->row_count) || a->columns_in_use != b->columns_in_use)
        return kErrGeneral;
    int same = 1;
    for (uint16_t c = 0; c < a->columns_in_use && same; ++c) {
        const RowBufferColumn *ca = &a->columns[c];
        const RowBufferColumn *cb = &b->columns[c];
        if (ca->storage_type != cb->storage_type || ca->cell_width != cb->cell_width)
            return kErrGeneral;
        int16_t ia = ca->indicators[ra];
        int16_t ib = cb->indicators[rb];
        if (ia != ib) {
            same = 0;  // a NULL (or a value held aside) never equals a value
            continue;
        }
        if (ia < 0)
            continue;  // no value in either cell
        RowBufferValue va = RowBufferCellValue(ca, ra);
        RowBufferValue vb = RowBufferCellValue(cb, rb);
        same = va.size == vb.size && (va.size == 0 || std::memcmp(va.data, vb.data, va.size) == 0);
    }
    *equal = same;
    return 0;
}

int RowBufferClone(RowBuffer **out, const RowBuffer *src)
{
    if (!out || !src || src->columns_in_use > src->columns_allocated)
        return kErrGeneral;
    auto *copy = static_cast<RowBuffer *>(RowBufferCalloc(1, sizeof(RowBuffer)));
    if (!copy)
        return kErrMemory;
    if (int rc = RowBufferInit(copy, src->columns_allocated)) {
        std::free(copy);
        return rc;
    }
    uint32_t rows = Rows(src->row_count);
    if (rows == 0) {
        *out = copy;
        return 0;
    }
    copy->columns_in_use = src->columns_in_use;
    copy->row_count = static_cast<int32_t>(rows);
    copy->row_capacity = static_cast<int32_t>(rows);
    for (uint16_t c = 0; c < src->columns_in_use; ++c) {
        RowBufferColumn *col = &copy->columns[c];
        col->storage_type = src->columns[c].storage_type;
        col->cell_width = src->columns[c].cell_width;
        if (RowBufferColumnAlloc(col, rows) != 0 || !CopyColumnRows(col, &src->columns[c], rows, true)) {
            RowBufferFree(copy);
            return kErrMemory;
        }
    }
    *out = copy;
    return 0;
}

int RowBufferCopyRow(RowBuffer *dst, const RowBuffer *src, uint32_t drow, uint32_t srow, bool move)
{
    if (!dst || !src || dst->columns_in_use != src->columns_in_use || src->row_count <= 0 ||
        srow >= Rows(src->row_count))
        return kErrGeneral;
    bool append = drow >= Rows(dst->row_count);
    if (append) {
        if (dst->row_capacity <= 0 || drow >= Rows(dst->row_capacity))
            return kErrGeneral;
        drow = Rows(dst->row_count);
    }
    // Every column is checked before anything changes.
    if (!SameShape(dst, src))
        return kErrGeneral;
    if (dst == src && drow == srow)
        return 0;
    for (uint16_t c = 0; c < dst->columns_in_use; ++c) {
        RowBufferColumn *d = &dst->columns[c];
        // A moved block is taken out of the source cell: the source is only
        // changed with move set, which hands over its heap values.
        auto *s = const_cast<RowBufferColumn *>(&src->columns[c]);
        int16_t ind = s->indicators[srow];
        if (!RowBufferIsHeapType(d->storage_type)) {
            std::memcpy(RowBufferCell(d, drow), RowBufferCell(s, srow), d->cell_width);
            d->indicators[drow] = ind;
            continue;
        }
        RowBufferHeapCell from = RowBufferHeapCellGet(s, srow);
        RowBufferHeapCell value{};
        if (move) {
            value = from;
        } else if (ind != kIndNull) {
            if (!RowBufferHeapCellDup(d->storage_type, from, &value))
                return kErrMemory;
        }
        std::free(RowBufferHeapCellGet(d, drow).data);
        RowBufferHeapCellSet(d, drow, value);
        d->indicators[drow] = ind;
        if (move) {
            from.data = nullptr;
            RowBufferHeapCellSet(s, srow, from);
        }
    }
    if (append)
        ++dst->row_count;
    return 0;
}

int RowBufferAppend(RowBuffer *dst, RowBuffer *src)
{
    if (!dst || !src || dst == src)
        return kErrGeneral;
    if (src->row_count <= 0)
        return 0;
    if (!SameShape(dst, src))
        return kErrGeneral;
    uint32_t have = Rows(dst->row_count);
    uint32_t add = Rows(src->row_count);
    uint32_t cap = Rows(dst->row_capacity);
    uint64_t total = uint64_t{have} + add;
    if (total > INT32_MAX)
        return kErrMemory;
    uint16_t n = dst->columns_in_use;
    // Allocate every new column first, so that a failure changes nothing.
    auto *grown = static_cast<RowBufferColumn *>(RowBufferCalloc(n, sizeof(RowBufferColumn)));
    if (!grown)
        return kErrMemory;
    for (uint16_t c = 0; c < n; ++c) {
        grown[c].storage_type = dst->columns[c].storage_type;
        grown[c].cell_width = dst->columns[c].cell_width;
        if (RowBufferColumnAlloc(&grown[c], static_cast<uint32_t>(total)) != 0) {
            for (uint16_t k = 0; k < c; ++k)
                RowBufferColumnFree(&grown[k], 0);
            std::free(grown);
            return kErrMemory;
        }
    }
    for (uint16_t c = 0; c < n; ++c) {
        RowBufferColumn *d = &dst->columns[c];
        RowBufferColumn *s = &src->columns[c];
        RowBufferColumn *g = &grown[c];
        size_t w = d->cell_width;
        if (have) {
            std::memcpy(g->cells, d->cells, Span(have, d->cell_width));
            std::memcpy(g->indicators, d->indicators, have * sizeof(int16_t));
        }
        std::memcpy(g->cells + have * w, s->cells, Span(add, s->cell_width));
        std::memcpy(g->indicators + have, s->indicators, add * sizeof(int16_t));
        if (RowBufferIsHeapType(s->storage_type))
            DisownHeapRows(s, add);  // the blocks now belong to dst
        FreeHeapRows(d, have, cap);  // rows past the data are dropped
        std::free(d->cells);
        std::free(d->indicators);
        d->cells = g->cells;
        d->indicators = g->indicators;
    }
    std::free(grown);
    dst->row_count = static_cast<int32_t>(total);
    dst->row_capacity = static_cast<int32_t>(total);
    return 0;
}

int RowBufferJoinColumns(RowBuffer *dst, RowBuffer *other)
{
    if (!dst || !other || dst == other || !dst->columns || !other->columns ||
        dst->row_count != other->row_count || dst->row_capacity != other->row_capacity)
        return kErrGeneral;
    uint32_t total = uint32_t{dst->columns_in_use} + other->columns_in_use;
    if (total > UINT16_MAX)
        return kErrGeneral;
    auto *joined = static_cast<RowBufferColumn *>(RowBufferCalloc(total, sizeof(RowBufferColumn)));
    if (!joined)
        return kErrMemory;
    std::memcpy(joined, other->columns, other->columns_in_use * sizeof(RowBufferColumn));
    std::memcpy(joined + other->columns_in_use, dst->columns,
                dst->columns_in_use * sizeof(RowBufferColumn));
    for (uint16_t c = 0; c < other->columns_in_use; ++c) {
        other->columns[c].cells = nullptr;
        other->columns[c].indicators = nullptr;
    }
    for (uint16_t c = dst->columns_in_use; c < dst->columns_allocated; ++c)
        RowBufferColumnFree(&dst->columns[c], Rows(dst->row_capacity));
    std::free(dst->columns);
    dst->columns = joined;
    dst->columns_allocated = static_cast<uint16_t>(total);
    dst->columns_in_use = static_cast<uint16_t>(total);
    return 0;
}

int RowBufferCreateLike(RowBuffer **inout, const RowBuffer *model, uint32_t rows)
{
    if (!inout || !model || *inout == model || model->columns_in_use > model->columns_allocated)
        return kErrGeneral;
    RowBuffer *buf = *inout;
    bool fresh = buf == nullptr;
    if (fresh) {
        buf = static_cast<RowBuffer *>(RowBufferCalloc(1, sizeof(RowBuffer)));
        if (!buf)
            return kErrMemory;
    } else {
        RowBufferClear(buf);
    }
    int rc = RowBufferInit(buf, model->columns_allocated);
    if (rc == 0) {
        for (uint16_t c = 0; c < model->columns_in_use; ++c) {
            buf->columns[c].storage_type = model->columns[c].storage_type;
            buf->columns[c].cell_width = model->columns[c].cell_width;
        }
        buf->columns_in_use = model->columns_in_use;
        rc = RowBufferAllocRows(buf, rows);
    }
    if (rc != 0) {
        if (fresh)
            RowBufferFree(buf);
        return rc;
    }
    *inout = buf;
    return 0;
}

int RowBufferReverse(RowBuffer **inout)
{
    if (!inout || !*inout)
        return kErrGeneral;
    RowBuffer *old = *inout;
    RowBuffer *reversed = nullptr;
    if (int rc = RowBufferCreateLike(&reversed, old, Rows(old->row_capacity)))
        return rc;
    uint32_t n = Rows(old->row_count);
    for (uint32_t i = 0; i < n; ++i) {
        if (int rc = RowBufferCopyRow(reversed, old, i, n - 1 - i, false)) {
            RowBufferFree(reversed);
            return rc;
        }
    }
    RowBufferFree(old);
    *inout = reversed;
    return 0;
}

int RowBufferRemoveColumn(RowBuffer *buf, uint16_t col)
{
    if (!buf || col >= buf->columns_in_use)
        return kErrGeneral;
    RowBufferColumnFree(&buf->columns[col], Rows(buf->row_capacity));
    uint16_t last = static_cast<uint16_t>(buf->columns_in_use - 1);
    std::memmove(&buf->columns[col], &buf->columns[col + 1],
                 (last - col) * sizeof(RowBufferColumn));
    // The vacated record must not keep the pointers that now live one place
    // lower, or a later clear would free them twice.
    buf->columns[last] = RowBufferColumn{};
    buf->columns_in_use = last;
    return 0;
}

int RowBufferColumnType(const RowBuffer *buf, uint16_t col, uint32_t *type, uint32_t *width)
{
    if (!buf || !type || !width || col >= buf->columns_in_use)
        return kErrGeneral;
    *type = buf->columns[col].storage_type;
    *width = buf->columns[col].cell_width;
    return 0;
}

int RowBufferInsertColumn(RowBuffer *buf, uint16_t col, uint32_t type, uint32_t width)
{
    if (!buf || col > buf->columns_in_use || buf->columns_in_use == UINT16_MAX)
        return kErrGeneral;
    uint16_t n = static_cast<uint16_t>(buf->columns_in_use + 1);
    uint32_t cap = Rows(buf->row_capacity);
    RowBufferColumn added{type, width, nullptr, nullptr};
    // Allocated for the capacity, like every other column, so that a clear or a
    // later row operation never walks past its cells.
    if (RowBufferColumnAlloc(&added, cap) != 0)
        return kErrMemory;
    auto *columns = static_cast<RowBufferColumn *>(RowBufferCalloc(n, sizeof(RowBufferColumn)));
    if (!columns) {
        RowBufferColumnFree(&added, 0);
        return kErrMemory;
    }
    if (col)
        std::memcpy(columns, buf->columns, col * sizeof(RowBufferColumn));
    columns[col] = added;
    if (buf->columns_in_use > col)
        std::memcpy(columns + col + 1, buf->columns + col,
                    (buf->columns_in_use - col) * sizeof(RowBufferColumn));
    for (uint16_t c = buf->columns_in_use; c < buf->columns_allocated; ++c)
        RowBufferColumnFree(&buf->columns[c], cap);
    std::free(buf->columns);
    buf->columns = columns;
    buf->columns_allocated = n;
    buf->columns_in_use = n;
    return 0;
}

int RowBufferCopyColumn(RowBuffer *dst, const RowBuffer *src, uint16_t dcol, uint16_t scol)
{
    if (!dst || !src || (dst == src && dcol == scol) || dcol >= dst->columns_in_use ||
        scol >= src->columns_in_use || (dst->row_count > 0 && dst->row_count != src->row_count))
        return kErrGeneral;
    RowBufferColumn *d = &dst->columns[dcol];
    const RowBufferColumn *s = &src->columns[scol];
    if (d->storage_type != s->storage_type || d->cell_width != s->cell_width)
        return kErrGeneral;
    uint32_t rows = Rows(src->row_count);
    if (rows == 0)
        return 0;
    uint32_t cap = Rows(dst->row_capacity);
    if (cap < rows) {
        // dst takes src's rows: its other columns must not hold cells sized for
        // fewer rows.
        for (uint16_t c = 0; c < dst->columns_in_use; ++c) {
            if (c != dcol && dst->columns[c].cells)
                return kErrGeneral;
        }
    }
    uint32_t alloc = cap > rows ? cap : rows;
    RowBufferColumn copy{s->storage_type, s->cell_width, nullptr, nullptr};
    if (RowBufferColumnAlloc(&copy, alloc) != 0)
        return kErrMemory;
    if (!CopyColumnRows(&copy, s, rows, false)) {
        RowBufferColumnFree(&copy, rows);
        return kErrMemory;
    }
    RowBufferColumnFree(d, cap);
    d->cells = copy.cells;
    d->indicators = copy.indicators;
    dst->row_count = static_cast<int32_t>(rows);
    dst->row_capacity = static_cast<int32_t>(alloc);
    return 0;
}

int RowBufferGetCell(const RowBuffer *buf, uint32_t row, uint16_t col, void *dst, uint32_t *len)
{
    if (!buf || !dst || !len || col >= buf->columns_in_use || row >= Rows(buf->row_count))
        return kErrGeneral;
    if (*len == 0)
        return 0;
    const RowBufferColumn *c = &buf->columns[col];
    if (c->indicators[row] == kIndNull) {
        *len = 0;
        return 0;
    }
    RowBufferValue v = RowBufferCellValue(c, row);
    size_t n = v.size < *len ? v.size : *len;
    if (n)
        std::memcpy(dst, v.data, n);
    *len = static_cast<uint32_t>(n);
    return 0;
}

// Widens the heap blocks of rows [0, rows) to at least size bytes (units for 26).
static int WidenHeapBlocks(RowBufferColumn *col, uint32_t rows, uint64_t size)
{
    uint32_t type = col->storage_type;
    uint64_t bytes = size;
    // Wide text counts UTF-16 units: its block needs two bytes per unit.
    if (type == kStoreHeapWChar && __builtin_mul_overflow(size, uint64_t{2}, &bytes))
        return kErrMemory;
    if (bytes > kRowBufferMaxBlock)
        return kErrMemory;
    for (uint32_t r = 0; r < rows; ++r) {
        RowBufferHeapCell h = RowBufferHeapCellGet(col, r);
        if (h.length >= size)
            continue;
        void *block = RowBufferCalloc(static_cast<size_t>(bytes), 1);
        if (!block)
            return kErrMemory;
        if (col->indicators[r] != kIndNull && h.length && h.data)
            std::memcpy(block, h.data, RowBufferHeapBytes(type, h.length));
        std::free(h.data);
        h.data = block;
        RowBufferHeapCellSet(col, r, h);
    }
    return 0;
}

// Prefix that a fixed cell gets when it becomes a counted one: its whole width,
// or with by_text the text before the first zero byte (type 1) or unit (24).
static uint32_t FixedValueLength(uint32_t type, const unsigned char *cell, uint32_t width, bool by_text)
{
    if (type == kStoreWChar) {
        if (!by_text)
            return width / 2;
        uint32_t units = 0;
        while (units < width / 2 && (cell[2 * units] || cell[2 * units + 1]))
            ++units;
        return units;
    }
    if (type == kStoreChar && by_text) {
        const void *nul = std::memchr(cell, 0, width);
        return nul ? static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - cell) : width;
    }
    return width;
}

int RowBufferWidenColumn(RowBuffer *buf, uint16_t col, uint64_t size, bool by_text)
{
    if (!buf || col >= buf->columns_in_use)
        return kErrGeneral;
    RowBufferColumn *c = &buf->columns[col];
    uint32_t type = c->storage_type;
    uint32_t width = c->cell_width;
    uint32_t rows = Rows(buf->row_count);
    uint32_t cap = Rows(buf->row_capacity);
    if (RowBufferIsHeapType(type))
        return WidenHeapBlocks(c, rows, size);

    uint32_t new_type = type;
    uint64_t new_width = 0;
    switch (type) {
    case kStoreChar:
    case kStoreBinary:
        if (size <= width)
            return 0;
        new_type = type == kStoreChar ? kStoreChar4 : kStoreBinary4;
        new_width = RowBufferCellWidth(new_type, size);
        break;
    case kStoreWChar:
        // Compared in units: the counted cell needs 4 prefix bytes beyond the old
        // width, which a size at most the old unit count could not give.
        if (size <= width / 2)
            return 0;
        new_type = kStoreWChar4;
        new_width = RowBufferCellWidth(new_type, size);
        break;
    case kStoreCharNul:
    case kStoreChar1:
    case kStoreChar2:
    case kStoreChar4:
    case kStoreBinary1:
    case kStoreBinary2:
    case kStoreBinary4:
    case kStoreWCharNul:
    case kStoreWChar4:
        new_width = RowBufferCellWidth(type, size);
        if (new_width <= width)
            return 0;
        break;
    default:
        return 0;
    }
    if (new_width > UINT32_MAX)
        return kErrMemory;
    RowBufferColumn wide{new_type, static_cast<uint32_t>(new_width), nullptr, nullptr};
    if (RowBufferColumnAlloc(&wide, cap) != 0)
        return kErrMemory;
    if (cap)
        std::memcpy(wide.indicators, c->indicators, cap * sizeof(int16_t));
    bool gains_prefix = new_type != type;
    for (uint32_t r = 0; r < rows; ++r) {
        const unsigned char *from = RowBufferCell(c, r);
        unsigned char *to = RowBufferCell(&wide, r);
        bool null = c->indicators[r] == kIndNull;
        if (gains_prefix) {
            uint32_t length = null ? 0 : FixedValueLength(type, from, width, by_text);
            RowBufferPrefixSet(to, 4, length);
            to += 4;
        }
        if (!null)
            std::memcpy(to, from, width);
    }
    RowBufferColumnFree(c, cap);
    *c = wide;
    return 0;
}
