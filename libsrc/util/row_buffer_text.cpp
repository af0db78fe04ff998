// Row buffer operations on text values: conversion of wide columns to ANSI
// code-page text, and cutting of long values to a maximum length.
#include <sqltypes.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "util/row_buffer_ops.h"
#include "util/text_conv.h"

namespace {

bool IsWideType(uint32_t type)
{
    return type >= kStoreWChar && type <= kStoreWChar4;
}

// The UTF-16 units of a wide cell's value.  A fixed cell (24) holds its text up
// to the first zero unit, which is what the NUL-terminated column it becomes reads.
RowBufferValue WideUnits(const RowBufferColumn *col, uint32_t row)
{
    RowBufferValue v = RowBufferCellValue(col, row);
    if (col->storage_type == kStoreWChar)
        v.size = 2 * RowBufferWideUnits(v.data, v.size / 2);
    return v;
}

// Converts one value to code-page bytes in `out` (replaced wholesale).
void ToAnsi(const RowBufferValue &v, std::vector<SQLWCHAR> *units, std::vector<char> *out)
{
    size_t count = v.size / 2;
    units->resize(count);
    if (count)
        std::memcpy(units->data(), v.data, 2 * count);
    SQLLEN need = wide_ansi_length(units->data(), static_cast<SQLLEN>(count));
    out->resize(static_cast<size_t>(need));
    SQLLEN wrote = wide_to_ansi_n(units->data(), static_cast<SQLLEN>(count), out->data(), need);
    out->resize(static_cast<size_t>(wrote));
}

uint32_t AnsiType(uint32_t wide_type)
{
    switch (wide_type) {
    case kStoreWChar:
    case kStoreWCharNul:
        return kStoreCharNul;
    case kStoreHeapWChar:
        return kStoreHeapChar;
    default:
        return kStoreChar4;
    }
}

// Builds the converted column in `ansi` (allocated for cap rows).  Throws
// std::bad_alloc; returns false when the row buffer allocator fails.  On either,
// `ansi` owns exactly the blocks stored in it so far.
bool FillAnsiColumn(const RowBufferColumn *wide, uint32_t rows, const std::vector<std::vector<char>> &texts,
                    RowBufferColumn *ansi)
{
    for (uint32_t r = 0; r < rows; ++r) {
        if (wide->indicators[r] == kIndNull)
            continue;
        const std::vector<char> &text = texts[r];
        unsigned char *cell = RowBufferCell(ansi, r);
        if (ansi->storage_type == kStoreHeapChar) {
            void *block = RowBufferMalloc(text.size());
            if (!block)
                return false;
            if (!text.empty())
                std::memcpy(block, text.data(), text.size());
            RowBufferHeapCellSet(ansi, r, RowBufferHeapCell{static_cast<uint32_t>(text.size()), 0, block});
        } else if (ansi->storage_type == kStoreChar4) {
            RowBufferPrefixSet(cell, 4, static_cast<uint32_t>(text.size()));
            if (!text.empty())
                std::memcpy(cell + 4, text.data(), text.size());
        } else if (!text.empty()) {
            std::memcpy(cell, text.data(), text.size());  // the zeroed cell ends it
        }
    }
    return true;
}

// Converts one wide column whole: the new column is built beside the old one and
// replaces it only when complete.
int ConvertWideColumn(RowBuffer *buf, uint16_t c)
{
    RowBufferColumn *wide = &buf->columns[c];
    uint32_t rows = RowBufferRows(buf->row_count);
    uint32_t cap = RowBufferRows(buf->row_capacity);
    uint32_t type = AnsiType(wide->storage_type);
    RowBufferColumn ansi{type, wide->cell_width, nullptr, nullptr};
    try {
        // The code page may need more bytes than the text has characters (UTF-8
        // takes up to three per unit), so each text is converted in full first and
        // the cells are widened when the longest does not fit.
        std::vector<std::vector<char>> texts(rows);
        std::vector<SQLWCHAR> units;
        size_t longest = 0;
        for (uint32_t r = 0; r < rows; ++r) {
            if (wide->indicators[r] == kIndNull)
                continue;
            ToAnsi(WideUnits(wide, r), &units, &texts[r]);
            longest = texts[r].size() > longest ? texts[r].size() : longest;
        }
        if (longest > UINT32_MAX)
            return kErrMemory;
        if (type != kStoreHeapChar) {
            uint64_t need = RowBufferCellWidth(type, longest);
            if (need > UINT32_MAX)
                return kErrMemory;
            if (need > ansi.cell_width)
                ansi.cell_width = static_cast<uint32_t>(need);
        }
        if (RowBufferColumnAlloc(&ansi, cap) != 0)
            return kErrMemory;
        if (cap)
            std::memcpy(ansi.indicators, wide->indicators, cap * sizeof(int16_t));
        if (!FillAnsiColumn(wide, rows, texts, &ansi)) {
            RowBufferColumnFree(&ansi, cap);
            return kErrMemory;
        }
    } catch (const std::bad_alloc &) {
        RowBufferColumnFree(&ansi, cap);
        return kErrMemory;
    }
    RowBufferColumnFree(wide, cap);
    *wide = ansi;
    return 0;
}

// Units of a wide value kept when it is cut to at most n units: n, or n - 1 when
// units n - 1 and n are a surrogate pair, which goes whole rather than split.
// REQUIRES: the value holds more than n units.
uint32_t WideCutUnits(const void *units, uint32_t n)
{
    if (n == 0)
        return 0;
    uint16_t pair[2];
    std::memcpy(pair, static_cast<const unsigned char *>(units) + 2 * (size_t{n} - 1), sizeof pair);
    bool split = pair[0] >= 0xD800 && pair[0] <= 0xDBFF && pair[1] >= 0xDC00 && pair[1] <= 0xDFFF;
    return split ? n - 1 : n;
}

}  // namespace

int RowBufferWideToAnsi(RowBuffer *buf)
{
    if (!buf)
        return 0;
    for (uint16_t c = 0; c < buf->columns_in_use; ++c) {
        if (!IsWideType(buf->columns[c].storage_type))
            continue;
        if (int rc = ConvertWideColumn(buf, c))
            return rc;
    }
    return 0;
}

int RowBufferTruncateStrings(RowBuffer *buf, uint32_t n)
{
    if (!buf)
        return 0;
    uint32_t rows = RowBufferRows(buf->row_count);
    for (uint16_t c = 0; c < buf->columns_in_use; ++c) {
        RowBufferColumn *col = &buf->columns[c];
        uint32_t type = col->storage_type;
        uint64_t width = col->cell_width;
        // Fixed columns cannot hold a shorter value: they become counted first.
        int rc = 0;
        if ((type == kStoreChar || type == kStoreBinary) && width > n)
            rc = RowBufferWidenColumn(buf, c, width + 1, false);
        else if (type == kStoreWChar && width / 2 > n)
            rc = RowBufferWidenColumn(buf, c, width / 2 + 1, false);
        if (rc)
            return rc;
        type = col->storage_type;
        width = col->cell_width;
        uint32_t prefix = RowBufferPrefixBytes(type);
        bool heap = RowBufferIsHeapType(type);
        if ((type == kStoreCharNul && width > uint64_t{n} + 1) ||
            (type == kStoreWCharNul && width / 2 > uint64_t{n} + 1)) {
            for (uint32_t r = 0; r < rows; ++r) {
                if (col->indicators[r] == kIndNull)
                    continue;
                unsigned char *cell = RowBufferCell(col, r);
                if (type == kStoreCharNul) {
                    cell[n] = 0;
                } else {
                    size_t keep = WideCutUnits(cell, n);
                    cell[2 * keep] = cell[2 * keep + 1] = 0;
                }
            }
        } else if (prefix || heap) {
            for (uint32_t r = 0; r < rows; ++r) {
                if (col->indicators[r] == kIndNull)
                    continue;
                if (heap) {
                    RowBufferHeapCell h = RowBufferHeapCellGet(col, r);
                    if (h.length > n) {
                        // The block keeps its size.
                        bool units = type == kStoreHeapWChar && h.data;
                        h.length = units ? WideCutUnits(h.data, n) : n;
                        RowBufferHeapCellSet(col, r, h);
                    }
                    continue;
                }
                unsigned char *cell = RowBufferCell(col, r);
                if (width < prefix || RowBufferPrefixGet(cell, prefix) <= n)
                    continue;
                // A count may claim more than its cell holds: only units inside the
                // cell are looked at.
                bool units = type == kStoreWChar4 && n < (width - prefix) / 2;
                RowBufferPrefixSet(cell, prefix, units ? WideCutUnits(cell + prefix, n) : n);
            }
        }
    }
    return 0;
}
