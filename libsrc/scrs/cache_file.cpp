// The cache file codec: one family of codecs that each write or read a value
// according to the stream's direction, composed into cells, column descriptions and
// rows.  See cache_file.h for the byte layout.
#include "scrs/cache_file.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "util/file_size_guard.h"
#include "util/row_buffer.h"

namespace {

constexpr uint32_t kMaxStorageType = 27;
// In-memory width of the heap types' cells (length and pointer).
constexpr uint32_t kHeapCellWidth = sizeof(RowBufferHeapCell);

// Most bytes of the data file a read of rows takes into memory at a time.
constexpr size_t kReadBlockMax = size_t{64} << 10;

// Bytes of one index entry: the row's offset and the bytes of its place (i64 each).
constexpr int64_t kIndexEntryBytes = 16;

// A stream of the codec.  Reading rows, it may serve the data file's bytes from a
// block read ahead (`block`, which the reader owns): bytes [blockAt, blockAt + have)
// of the file, the next one at `pos`, so that a cell costs a copy, not a read of the
// file.  Without a block every value is read from the file as it comes.  A write
// stream counts the bytes it writes in `written`; one without a file (f null) only
// counts them: it measures what a write would take.
struct cache_stream {
    CacheDirection dir;
    FILE *f;
    unsigned char *block = nullptr;
    size_t blockSize = 0;
    int64_t blockAt = 0;
    size_t have = 0;
    size_t pos = 0;
    int64_t written = 0;
};

int SeekTo(FILE *f, int64_t offset) {
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 ? 1 : 0;
}

// Reads n bytes through the block: what it holds, then the next block of the file
// (a value larger than a block goes straight to its place).
int ReadThroughBlock(cache_stream *cs, unsigned char *p, size_t n) {
    while (n > 0) {
        if (cs->pos == cs->have) {
            const int64_t at = cs->blockAt + static_cast<int64_t>(cs->have);
            if (!SeekTo(cs->f, at)) return 0;
            if (n >= cs->blockSize) {
                if (std::fread(p, 1, n, cs->f) != n) return 0;
                cs->blockAt = at + static_cast<int64_t>(n);
                cs->have = cs->pos = 0;
                return 1;
            }
            const size_t got = std::fread(cs->block, 1, cs->blockSize, cs->f);
            if (got == 0) return 0;
            cs->blockAt = at;
            cs->have = got;
            cs->pos = 0;
        }
        const size_t take = n < cs->have - cs->pos ? n : cs->have - cs->pos;
        std::memcpy(p, cs->block + cs->pos, take);
        cs->pos += take;
        p += take;
        n -= take;
    }
    return 1;
}

// Moves a stream that reads through a block to file offset `at`: within the block
// when it holds it, else the next read fills the block from there.
void MoveTo(cache_stream *cs, int64_t at) {
    if (at >= cs->blockAt && at <= cs->blockAt + static_cast<int64_t>(cs->have)) {
        cs->pos = static_cast<size_t>(at - cs->blockAt);
        return;
    }
    cs->blockAt = at;
    cs->have = cs->pos = 0;
}

// ---- The base codecs ----

int io_bytes(cache_stream *cs, void *p, size_t n) {
    if (n == 0) return 1;
    if (cs->dir == kCacheWrite) {
        cs->written += static_cast<int64_t>(n);
        if (cs->f == nullptr) return 1;
        if (!cache_write_allowed()) return 0;
        return std::fwrite(p, 1, n, cs->f) == n ? 1 : 0;
    }
    if (cs->block != nullptr) return ReadThroughBlock(cs, static_cast<unsigned char *>(p), n);
    return std::fread(p, 1, n, cs->f) == n ? 1 : 0;
}

uint32_t LoadU32(const unsigned char *b) {
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// A 4-byte little-endian value.
int io_u32(cache_stream *cs, uint32_t *v) {
    unsigned char b[4];
    if (cs->dir == kCacheWrite)
        for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(*v >> (8 * i));
    if (!io_bytes(cs, b, 4)) return 0;
    if (cs->dir == kCacheRead) *v = LoadU32(b);
    return 1;
}

int io_i32(cache_stream *cs, int32_t *v) {
    uint32_t u = static_cast<uint32_t>(*v);
    if (!io_u32(cs, &u)) return 0;
    *v = static_cast<int32_t>(u);
    return 1;
}

int io_i64(cache_stream *cs, int64_t *v) {
    uint32_t lo = static_cast<uint32_t>(static_cast<uint64_t>(*v));
    uint32_t hi = static_cast<uint32_t>(static_cast<uint64_t>(*v) >> 32);
    if (!io_u32(cs, &lo) || !io_u32(cs, &hi)) return 0;
    *v = static_cast<int64_t>(uint64_t{hi} << 32 | lo);
    return 1;
}

// Widening codecs: an 8- or 16-bit value at p stored in 4 bytes.
template <typename T>
int io_widen(cache_stream *cs, unsigned char *p) {
    T narrow;
    std::memcpy(&narrow, p, sizeof narrow);
    using Wide = std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>;
    Wide wide = static_cast<Wide>(narrow);
    uint32_t u = static_cast<uint32_t>(wide);
    if (!io_u32(cs, &u)) return 0;
    narrow = static_cast<T>(static_cast<Wide>(u));
    std::memcpy(p, &narrow, sizeof narrow);
    return 1;
}

int io_u32_at(cache_stream *cs, unsigned char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if (!io_u32(cs, &v)) return 0;
    std::memcpy(p, &v, 4);
    return 1;
}

int io_double_at(cache_stream *cs, unsigned char *p) {
    int64_t v;
    std::memcpy(&v, p, 8);
    if (!io_i64(cs, &v)) return 0;
    std::memcpy(p, &v, 8);
    return 1;
}

// Bytes a fixed-encoding type needs in its cell (the date and time structures and
// the numbers); 0 for the types stored as their whole cell or counted.
uint32_t FixedCellBytes(uint32_t type) {
    switch (type) {
        case kStoreBit: case kStoreInt8: case kStoreUInt8: return 1;
        case kStoreInt16: case kStoreUInt16: return 2;
        case kStoreInt32: case kStoreUInt32: case kStoreFloat: return 4;
        case kStoreDouble: return 8;
        case kStoreDate: case kStoreTime: return 6;
        case kStoreTimestamp: return 16;
        default: return 0;
    }
}

// A heap value (15, 16, 26): length, then the bytes.  Reading into an empty cell
// allocates its block: length + 1 with a zero for 15, length for 16 (none for 0),
// length + 1 units with a zero unit for 26.
int io_heap(cache_stream *cs, RowBufferColumn *col, uint32_t row) {
    const StorageType type = col->storage_type;
    RowBufferHeapCell cell = RowBufferHeapCellGet(col, row);
    if (!io_u32(cs, &cell.length)) return 0;
    const size_t bytes = RowBufferHeapBytes(type, cell.length);
    if (cs->dir == kCacheWrite) return io_bytes(cs, cell.data, bytes);
    if (cell.data != nullptr) return 0;  // cells read into are empty
    size_t block = type == kStoreHeapChar ? bytes + 1 : type == kStoreHeapWChar ? bytes + 2 : bytes;
    cell.reserved = 0;
    if (block > 0) {
        cell.data = RowBufferCalloc(1, block);
        if (cell.data == nullptr) return 0;
    }
    RowBufferHeapCellSet(col, row, cell);  // the column owns the block from here on
    return io_bytes(cs, cell.data, bytes);
}

// A counted value (18 to 23, 27): the prefix in 4 bytes, then the value's bytes,
// which must fit the cell.
int io_counted(cache_stream *cs, RowBufferColumn *col, uint32_t row) {
    const StorageType type = col->storage_type;
    const uint32_t prefix = RowBufferPrefixBytes(type);
    unsigned char *cell = RowBufferCell(col, row);
    if (col->cell_width < prefix) return 0;
    uint32_t count = RowBufferPrefixGet(cell, prefix);
    if (!io_u32(cs, &count)) return 0;
    uint64_t bytes = type == kStoreWChar4 ? uint64_t{count} * 2 : count;
    if (bytes > col->cell_width - prefix) return 0;
    if (cs->dir == kCacheRead) RowBufferPrefixSet(cell, prefix, count);
    return io_bytes(cs, cell + prefix, static_cast<size_t>(bytes));
}

// One cell: its indicator, then (when 0) the value by the column's storage type.
int cache_cell_io(cache_stream *cs, RowBufferColumn *col, uint32_t row) {
    int16_t ind = col->indicators[row];
    int32_t wide = ind;
    if (!io_i32(cs, &wide)) return 0;
    ind = static_cast<int16_t>(wide);
    col->indicators[row] = ind;
    if (ind != kIndValue) return 1;
    unsigned char *p = RowBufferCell(col, row);
    switch (col->storage_type) {
        case kStoreNone: return 1;
        case kStoreBit: case kStoreUInt8: return io_widen<uint8_t>(cs, p);
        case kStoreInt8: return io_widen<int8_t>(cs, p);
        case kStoreInt16: return io_widen<int16_t>(cs, p);
        case kStoreUInt16: return io_widen<uint16_t>(cs, p);
        case kStoreInt32: case kStoreUInt32: case kStoreFloat: return io_u32_at(cs, p);
        case kStoreDouble: return io_double_at(cs, p);
        case kStoreDate:  // year, month, day
            return io_widen<int16_t>(cs, p) && io_widen<uint16_t>(cs, p + 2) &&
                   io_widen<uint16_t>(cs, p + 4);
        case kStoreTime:  // hour, minute, second
            return io_widen<uint16_t>(cs, p) && io_widen<uint16_t>(cs, p + 2) &&
                   io_widen<uint16_t>(cs, p + 4);
        case kStoreTimestamp:  // year, month, day, hour, minute, second, fraction
            if (!io_widen<int16_t>(cs, p)) return 0;
            for (int i = 1; i < 6; ++i)
                if (!io_widen<uint16_t>(cs, p + 2 * i)) return 0;
            return io_u32_at(cs, p + 12);
        case kStoreHeapChar: case kStoreHeapBinary: case kStoreHeapWChar:
            return io_heap(cs, col, row);
        case kStoreChar1: case kStoreChar2: case kStoreChar4:
        case kStoreBinary1: case kStoreBinary2: case kStoreBinary4: case kStoreWChar4:
            return io_counted(cs, col, row);
        default:
            if (col->storage_type > kMaxStorageType) return 0;
            return io_bytes(cs, p, col->cell_width);  // the whole cell as held
    }
}

// One column description: storage type and cell width.  Reading checks the type and
// that the width holds the type's value, and fixes the heap types' width.
int cache_column_io(cache_stream *cs, RowBufferColumn *col) {
    uint32_t type = col->storage_type;
    if (!io_u32(cs, &type) || !io_u32(cs, &col->cell_width)) return 0;
    if (type > kMaxStorageType) return 0;
    col->storage_type = static_cast<StorageType>(type);
    if (cs->dir == kCacheRead) {
        if (RowBufferIsHeapType(col->storage_type)) col->cell_width = kHeapCellWidth;
        if (col->cell_width < FixedCellBytes(col->storage_type)) return 0;
    }
    return 1;
}

// The index entry at `entry`: a row's offset in the data file.
int64_t EntryOffset(const unsigned char *entry) {
    return static_cast<int64_t>(uint64_t{LoadU32(entry + 4)} << 32 | LoadU32(entry));
}

// A row's place in the data file, as its index entry holds it.
struct RowPlace {
    int64_t offset;
    int64_t room;  // bytes from offset on that the row may take
};

int io_place(cache_stream *ix, RowPlace *place) {
    return io_i64(ix, &place->offset) && io_i64(ix, &place->room);
}

// Writes the cells of row `row` of `buf`.
int WriteCells(cache_stream *cs, RowBuffer *buf, uint32_t row) {
    for (uint16_t c = 0; c < buf->columns_in_use; ++c)
        if (!cache_cell_io(cs, &buf->columns[c], row)) return 0;
    return 1;
}

// Writes n zero bytes: the unused end of a place.
int WriteZeros(cache_stream *cs, int64_t n) {
    static unsigned char zeros[4096];
    for (; n > 0; n -= static_cast<int64_t>(sizeof zeros))
        if (!io_bytes(cs, zeros, n < int64_t{sizeof zeros} ? static_cast<size_t>(n) : sizeof zeros))
            return 0;
    return 1;
}

// Reads `count` rows from stored row `first` on into buffer rows 0.., each row where
// its index entry points (a row that outgrew its place stands further on in the data
// file; the others follow each other).  The rows' index entries are read in one piece, and their
// cells through a block of the data file about as large as the rows span: a rowset
// takes one read of the file, a window a read per kReadBlockMax bytes.
int ReadRows(FILE *data, RowBuffer *buf, int32_t first, int32_t count, FILE *index) {
    const size_t entryBytes = static_cast<size_t>(count) * kIndexEntryBytes;
    std::unique_ptr<unsigned char[]> entries(new (std::nothrow) unsigned char[entryBytes]);
    cache_stream ix{kCacheRead, index};
    if (entries == nullptr || !SeekTo(index, int64_t{first} * kIndexEntryBytes) ||
        !io_bytes(&ix, entries.get(), entryBytes))
        return 0;
    const int64_t span = EntryOffset(&entries[entryBytes - kIndexEntryBytes]) - EntryOffset(&entries[0]);
    const size_t blockSize = span >= 0 && span < int64_t{kReadBlockMax} - 4096
                                 ? static_cast<size_t>(span) + 4096
                                 : kReadBlockMax;
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[blockSize]);
    if (block == nullptr) return 0;
    cache_stream cs{kCacheRead, data, block.get(), blockSize};
    for (int32_t r = 0; r < count; ++r) {
        const int64_t offset = EntryOffset(&entries[static_cast<size_t>(r) * kIndexEntryBytes]);
        if (offset < 0) return 0;
        MoveTo(&cs, offset);
        for (uint16_t c = 0; c < buf->columns_in_use; ++c)
            if (!cache_cell_io(&cs, &buf->columns[c], static_cast<uint32_t>(r))) return 0;
    }
    return 1;
}

// Writes or reads `count` rows.  Reading: ReadRows.  Writing: buffer rows from `first`
// on, appended to both files (each row's place exactly its bytes), then the header's
// counts rewritten as count + stored.
int cache_rows_io(cache_stream *cs, RowBuffer *buf, int32_t first, int32_t count, FILE *index,
                  int32_t stored) {
    if (cs->dir == kCacheRead) return ReadRows(cs->f, buf, first, count, index);
    cache_stream ix{kCacheWrite, index};
    if (fseeko(cs->f, 0, SEEK_END) != 0 || fseeko(index, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(cs->f);
    if (end < 0) return 0;
    // Where the stream's next byte goes: the end, and as much further as it wrote since.
    const int64_t base = end - cs->written;
    for (int32_t r = 0; r < count; ++r) {
        RowPlace place{base + cs->written, 0};
        if (!WriteCells(cs, buf, static_cast<uint32_t>(first + r))) return 0;
        place.room = base + cs->written - place.offset;
        if (!io_place(&ix, &place)) return 0;
    }
    if (int64_t{count} + stored > INT32_MAX) return 0;
    uint32_t cols = buf->columns_in_use;
    int32_t rows = count + stored;
    return SeekTo(cs->f, 0) && io_u32(cs, &cols) && io_i32(cs, &rows) && std::fflush(cs->f) == 0 &&
           std::fflush(index) == 0;
}

}  // namespace

int cache_transfer_rows(CacheDirection dir, FILE *data, FILE *index, RowBuffer *buf,
                        int32_t first, int32_t n) {
    if (data == nullptr || index == nullptr || buf == nullptr || first < 0) return 0;
    // A read may flush bytes a failed write left in the stream's buffer.
    FileSizeGuard guard;
    cache_stream cs{dir, data};
    uint32_t cols = buf->columns_in_use;
    int32_t rows = buf->row_count;
    if (!SeekTo(data, 0) || !io_u32(&cs, &cols) || !io_i32(&cs, &rows)) return 0;
    if (cols == 0 || cols > UINT16_MAX || rows < 0 || first >= rows) return 0;
    int32_t move = rows - first;
    if (n > 0 && n < move) move = n;
    if (dir == kCacheRead) {
        if (buf->columns != nullptr) return 0;
        if (RowBufferInit(buf, static_cast<uint16_t>(cols)) != 0) return 0;
        buf->columns_in_use = static_cast<uint16_t>(cols);
    }
    for (uint16_t c = 0; c < cols; ++c) {
        RowBufferColumn *col = &buf->columns[c];
        if (!cache_column_io(&cs, col)) return 0;
        if (dir == kCacheRead && RowBufferColumnAlloc(col, static_cast<uint32_t>(move)) != 0)
            return 0;
    }
    if (dir == kCacheRead) {
        buf->row_count = move;
        buf->row_capacity = move;
    }
    if (move == 0) return 1;
    return cache_rows_io(&cs, buf, first, move, index, 0);
}

int cache_append_rows(FILE *data, FILE *index, RowBuffer *buf) {
    if (data == nullptr || index == nullptr || buf == nullptr) return 0;
    if (buf->row_count <= 0) return 1;
    FileSizeGuard guard;
    cache_stream rd{kCacheRead, data};
    uint32_t cols = 0;
    int32_t stored = 0;
    if (!SeekTo(data, 0) || !io_u32(&rd, &cols) || !io_i32(&rd, &stored)) return 0;
    if (cols != buf->columns_in_use || stored < 0) return 0;
    cache_stream wr{kCacheWrite, data};
    return cache_rows_io(&wr, buf, 0, buf->row_count, index, stored);
}

int cache_replace_row(FILE *data, FILE *index, RowBuffer *buf, uint32_t bufRow, int32_t row) {
    if (data == nullptr || index == nullptr || buf == nullptr || row < 0 ||
        bufRow >= RowBufferRows(buf->row_count))
        return 0;
    FileSizeGuard guard;
    cache_stream rd{kCacheRead, data};
    uint32_t cols = 0;
    int32_t stored = 0;
    if (!SeekTo(data, 0) || !io_u32(&rd, &cols) || !io_i32(&rd, &stored)) return 0;
    if (cols != buf->columns_in_use || row >= stored) return 0;
    for (uint16_t c = 0; c < cols; ++c) {
        RowBufferColumn held{};
        const RowBufferColumn &mine = buf->columns[c];
        if (!cache_column_io(&rd, &held)) return 0;
        const uint32_t width = RowBufferIsHeapType(mine.storage_type) ? kHeapCellWidth : mine.cell_width;
        if (held.storage_type != mine.storage_type || held.cell_width != width) return 0;
    }
    const int64_t entryAt = int64_t{row} * kIndexEntryBytes;
    cache_stream ir{kCacheRead, index};
    RowPlace old{};
    if (!SeekTo(index, entryAt) || !io_place(&ir, &old) || old.room < 0) return 0;
    if (old.offset < 0) old.room = 0;  // a row without a place (a rewrite failed) gets one
    cache_stream measure{kCacheWrite, nullptr};
    if (!WriteCells(&measure, buf, bufRow)) return 0;
    // The row takes its place again when it fits there.  Else it gets a place twice as
    // large (or its own size): where it was when its place ends the file, at the end of
    // the file otherwise (the old place stays unused).  The new place's unused end is
    // written too, so that nothing placed after it later overlaps it.
    const bool fits = measure.written <= old.room;
    RowPlace place = old;
    if (!fits) {
        if (fseeko(data, 0, SEEK_END) != 0) return 0;
        const off_t end = ftello(data);
        if (end < 0) return 0;
        place.offset = old.offset + old.room == end ? old.offset : end;
        place.room = std::max(measure.written, 2 * old.room);
    }
    // A place that grows where it stands takes its new room at the file's end first: a
    // file that cannot grow (a full disk, a size limit) refuses the row while its old
    // bytes and place still stand.
    if (!fits && place.offset == old.offset) {
        cache_stream grow{kCacheWrite, data};
        if (!SeekTo(data, old.offset + old.room) || !WriteZeros(&grow, place.room - old.room) ||
            std::fflush(data) != 0)
            return 0;
    }
    // Bytes of the row are written over: the row has no place while they are, so that a
    // write that fails half way leaves a row that reads back as a failure (until it is
    // written again), never as a mix of two rows.
    cache_stream ix{kCacheWrite, index};
    RowPlace none{-1, 0};
    if (place.offset == old.offset && (!SeekTo(index, entryAt) || !io_place(&ix, &none))) return 0;
    cache_stream wr{kCacheWrite, data};
    if (!SeekTo(data, place.offset) || !WriteCells(&wr, buf, bufRow) ||
        (!fits && !WriteZeros(&wr, place.room - wr.written)) || std::fflush(data) != 0)
        return 0;
    return SeekTo(index, entryAt) && io_place(&ix, &place) && std::fflush(index) == 0 ? 1 : 0;
}
