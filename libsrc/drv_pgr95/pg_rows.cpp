// Data rows of a pending result (see pg_rows.h).
#include "drv_pgr95/pg_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <sql.h>
#include <vector>

#include "drv_pgr95/pg_bytea.h"
#include "drv_pgr95/pg_charset.h"
#include "drv_pgr95/pg_io.h"
#include "drv_pgr95/pg_messages.h"
#include "drv_pgr95/pg_session.h"
#include "util/column_desc.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/text_conv.h"

namespace {

// One value of a row: where its bytes are in the input buffer, or NULL.
struct Cell {
    const char *p;
    size_t len;
    bool null;
};

// The cells of the row being read: in place for rows of up to 32 columns, so that
// reading a row allocates nothing; on the heap for wider ones.
class RowCells {
public:
    RowCells() = default;
    RowCells(const RowCells &) = delete;
    RowCells &operator=(const RowCells &) = delete;

    void assign(size_t n, const Cell &c) {
        if (n > kInPlace) {
            heap_.assign(n, c);
            cells_ = heap_.data();
        } else {
            std::fill_n(inPlace_, n, c);
            cells_ = inPlace_;
        }
        size_ = n;
    }
    Cell &operator[](size_t i) { return cells_[i]; }
    const Cell &operator[](size_t i) const { return cells_[i]; }
    size_t size() const { return size_; }

private:
    static constexpr size_t kInPlace = 32;
    Cell inPlace_[kInPlace];
    std::vector<Cell> heap_;
    Cell *cells_ = inPlace_;
    size_t size_ = 0;
};

// Reads the null bitmap and every value length of a row of `count` columns, binary
// ('B') or text ('D'), restartably.  Entry: in->cursor is at the bitmap (the row's type
// byte was consumed).  Returns 0 with the cells (pointers into the buffer) and the
// cursor after the row, 1 when more bytes are needed, -1 for a malformed row.
int ScanRow(PgInBuf *in, size_t count, bool binary, RowCells *cells) {
    cells->assign(count, Cell{nullptr, 0, true});
    const char *bitmap;
    // The bitmap is sized from the column count: (count + 7) / 8 bytes.
    if (!io_get_bytes(in, (count + 7) / 8, &bitmap)) return 1;
    for (size_t i = 0; i < count; ++i) {
        if ((static_cast<unsigned char>(bitmap[i / 8]) & (0x80u >> (i % 8))) == 0) continue;
        int32_t word;
        if (!io_get_int32(in, &word)) return 1;
        // A text row's length counts itself; computed wide, so no word overflows.
        int64_t len = binary ? int64_t{word} : int64_t{word} - 4;
        if (len < 0) return -1;
        Cell &c = (*cells)[i];
        if (!io_get_bytes(in, static_cast<size_t>(len), &c.p)) return 1;
        c.len = static_cast<size_t>(len);
        c.null = false;
    }
    return 0;
}

// Scans the waiting row, refilling the buffer as needed.  0, or 1 after reporting a
// lost connection or a protocol failure.
int ScanWholeRow(PgSession *s, RowCells *cells) {
    for (;;) {
        io_rewind(&s->in);
        int r = ScanRow(&s->in, s->columnCount > 0 ? static_cast<size_t>(s->columnCount) : 0,
                        s->rowBinary, cells);
        if (r == 0) return 0;
        if (r < 0) return pg_protocol_failure(s, s->rowBinary ? 'B' : 'D');
        if (io_fill(s) != 0) return pg_input_failed(s);
    }
}

void FreeHeapCell(RowBufferColumn *col, uint32_t row) {
    RowBufferHeapCell cell = RowBufferHeapCellGet(col, row);
    free(cell.data);
    RowBufferHeapCellSet(col, row, RowBufferHeapCell{0, 0, nullptr});
}

void SetHeapCell(RowBufferColumn *col, uint32_t row, void *data, uint32_t length) {
    RowBufferHeapCellSet(col, row, RowBufferHeapCell{length, 0, data});
}

// The block of row's heap cell, made ready for `bytes` bytes: the block the cell owns
// already when it holds that many and is not far larger (a buffer reused block after
// block keeps its cells' blocks, so reading a value seldom allocates), else a new
// one, the old one freed.  The cell owns the block from here on (its length is 0
// until the value is set).  Throws std::bad_alloc.
unsigned char *CellBlock(RowBufferColumn *col, uint32_t row, size_t bytes) {
    void *data = RowBufferHeapCellGet(col, row).data;
    if (data != nullptr) {
        const size_t room = malloc_usable_size(data);
        if (room >= bytes && room / 4 <= bytes + 64) {
            SetHeapCell(col, row, data, 0);
            return static_cast<unsigned char *>(data);
        }
        FreeHeapCell(col, row);
    }
    data = malloc(bytes > 0 ? bytes : 1);
    if (data == nullptr) throw std::bad_alloc();
    SetHeapCell(col, row, data, 0);
    return static_cast<unsigned char *>(data);
}

// Stores n bytes and `extraZeroBytes` zero bytes in row's heap cell; its length is n.
void StoreBytes(RowBufferColumn *col, uint32_t row, const char *p, size_t n, size_t extraZeroBytes) {
    unsigned char *d = CellBlock(col, row, n + extraZeroBytes);
    if (n > 0) memcpy(d, p, n);
    memset(d + n, 0, extraZeroBytes);
    SetHeapCell(col, row, d, static_cast<uint32_t>(n));
}

// Converts n bytes in direction `dir` into row's heap cell (plus zero bytes; its
// length is the converted bytes).  False when the conversion failed or its result is
// too long for a cell.
bool ConvertToCell(PgSession *s, PgConvDir dir, const char *p, size_t n, size_t extraZeroBytes,
                   RowBufferColumn *col, uint32_t row, size_t *outLen) {
    const PgConverted converted(s->conv, dir, p, n);
    if (converted.rc() != 0) return false;
    *outLen = converted.text().size();
    if (*outLen > UINT32_MAX) return false;
    StoreBytes(col, row, converted.text().data(), *outLen, extraZeroBytes);
    return true;
}

// Logs a value that could not be stored (its cell then reports the failure where it
// is read: kIndValueError).
void LogValueError(size_t column, const char *what) {
    LOG_AT(kLogError, "column %zu: the value is not %s that can be returned", column + 1, what);
}

// Stores one value of a binary or text row.  Returns false when the value could not
// be converted: the cell then holds kIndValueError (never NULL), so that reading it
// fails for its own row.
bool StoreValue(PgSession *s, bool binary, RowBufferColumn *col, uint32_t row, size_t column,
                const Cell &c) {
    const StorageType type = col->storage_type;
    const bool heap = RowBufferIsHeapType(type);
    if (c.null) {
        if (heap) FreeHeapCell(col, row);
        col->indicators[row] = kIndNull;
        return true;
    }
    unsigned char *cell = RowBufferCell(col, row);
    bool ok = true;
    const char *what = "text";
    switch (type) {
    case kStoreBit:
        *cell = (c.len > 0 && c.p[0] == 't') ? 1 : 0;
        break;
    case kStoreChar1:
        // The server's text of a date or time value, whole in the cell (ASCII in every
        // client encoding).
        what = "a date or time";
        if ((ok = c.len + 1 <= col->cell_width && c.len <= 255)) {
            cell[0] = static_cast<unsigned char>(c.len);
            memcpy(cell + 1, c.p, c.len);
        }
        break;
    case kStoreHeapWChar: {
        size_t units = 0;
        if (CharsetConvHas(s->conv, kConvServerToUcs2)) {
            size_t bytes = 0;
            ok = ConvertToCell(s, kConvServerToUcs2, c.p, c.len, 2, col, row, &bytes) &&
                 bytes % 2 == 0;
            units = bytes / 2;
        } else {
            // One decoding pass straight into the cell's block: UTF-8 never needs more
            // UTF-16 units than it has bytes.
            auto *w = reinterpret_cast<SQLWCHAR *>(CellBlock(col, row, (c.len + 1) * sizeof(SQLWCHAR)));
            SQLLEN used = 0;
            bool replaced = false;
            SQLLEN n = utf8_to_utf16_n(c.p, w, static_cast<SQLLEN>(c.len),
                                       static_cast<SQLLEN>(c.len), &used, &replaced);
            w[n] = 0;
            // A zero byte ends UTF-8 input early: that too is text that cannot be
            // converted whole.
            ok = !replaced && static_cast<size_t>(used) == c.len;
            units = static_cast<size_t>(n);
            if (units < c.len) {
                void *fitted = realloc(w, (units + 1) * sizeof(SQLWCHAR));
                if (fitted != nullptr) w = static_cast<SQLWCHAR *>(fitted);
            }
            SetHeapCell(col, row, w, 0);
        }
        if (ok && units > UINT32_MAX) ok = false;
        if (ok) SetHeapCell(col, row, RowBufferHeapCellGet(col, row).data, static_cast<uint32_t>(units));
        break;
    }
    case kStoreHeapBinary:
        if (!binary) {
            // A text row carries bytea in its text form: decoded into the bytes.
            what = "bytes";
            unsigned char *data = CellBlock(col, row, c.len + 1);
            size_t len = 0;
            ok = pg_decode_bytea(c.p, c.len, data, &len) && len <= UINT32_MAX;
            if (ok) {
                data[len] = 0;
                SetHeapCell(col, row, data, static_cast<uint32_t>(len));
            }
            break;
        }
        [[fallthrough]];
    case kStoreHeapChar: {
        size_t len = c.len;
        if (type == kStoreHeapChar && CharsetConvHas(s->conv, kConvServerToClient))
            ok = ConvertToCell(s, kConvServerToClient, c.p, c.len, 1, col, row, &len);
        else if ((ok = len <= UINT32_MAX))
            StoreBytes(col, row, c.p, c.len, 1);
        break;
    }
    default:
        return false;  // refused before any value is stored (BufferFits)
    }
    if (!ok) {
        if (heap) FreeHeapCell(col, row);
        col->indicators[row] = kIndValueError;
        LogValueError(column, what);
        return false;
    }
    col->indicators[row] = kIndValue;
    return true;
}

bool StorageTypeReadable(uint32_t type) {
    switch (type) {
    case kStoreBit:
    case kStoreChar1:
    case kStoreHeapWChar:
    case kStoreHeapChar:
    case kStoreHeapBinary: return true;
    default: return false;
    }
}

// The buffer must have a column of a readable type for each of the `count` fields,
// and row n.
bool BufferFits(size_t count, const RowBuffer *rows, uint32_t n) {
    if (rows == nullptr || static_cast<size_t>(rows->columns_in_use) != count || rows->row_capacity < 0 ||
        n >= static_cast<uint32_t>(rows->row_capacity))
        return false;
    for (size_t i = 0; i < count; ++i) {
        const RowBufferColumn &c = rows->columns[i];
        if (c.indicators == nullptr || c.cells == nullptr || !StorageTypeReadable(c.storage_type))
            return false;
        if (c.cell_width < RowBufferCellWidth(c.storage_type, 0)) return false;
    }
    return true;
}

// Stores the scanned cells as row n of `rows`, which must fit them (BufferFits).  True
// when every value could be stored.
bool StoreCells(PgSession *s, bool binary, const RowCells &cells, RowBuffer *rows, uint32_t n) {
    bool stored = true;
    for (size_t i = 0; i < cells.size(); ++i)
        if (!StoreValue(s, binary, &rows->columns[i], n, i, cells[i])) stored = false;
    rows->row_count = static_cast<int32_t>(n + 1);
    return stored;
}

// The row scanned last is consumed (the stream stays in step whatever became of its
// values), and the session reads ahead to the next stop.  0, or 1 on failure.
int ReadPastRow(PgSession *s) {
    io_consume(&s->in);
    pg_session_row_taken(s);
    s->flags |= kPgReadingRows;
    int rc = pg_read_messages(s);
    s->flags &= ~kPgReadingRows;
    return rc;
}

}  // namespace

int pg_get_column_descs(PgSession *s, int16_t *count, ColumnDesc **descs) {
    if (s == nullptr) return pg_report_error(s, "invalid handle");
    *count = 0;
    *descs = nullptr;
    if (!(s->flags & kPgOwnsDesc) || s->columnCount <= 0) return 0;
    uint16_t n = static_cast<uint16_t>(s->columnCount);
    ColumnDesc *copy = ColumnDescsAlloc(n);
    if (copy == nullptr) throw std::bad_alloc();
    for (uint16_t i = 0; i < n; ++i) {
        copy[i] = s->columns[i];
        copy[i].catalog_name = copy[i].schema_name = copy[i].table_name = nullptr;
        copy[i].label = nullptr;
        if (s->columns[i].label != nullptr) {
            copy[i].label = strdup(s->columns[i].label);
            if (copy[i].label == nullptr) {
                ColumnDescsFree(copy, n);
                throw std::bad_alloc();
            }
        }
    }
    *count = s->columnCount;
    *descs = copy;
    return 0;
}

int pg_read_row(PgSession *s, RowBuffer *rows, uint32_t n) {
    if (s == nullptr) return pg_report_error(s, "invalid handle");
    if (s->state != PgSessionState::kRowWaiting) return kPgRowNone;
    RowCells cells;
    if (ScanWholeRow(s, &cells) != 0) return kPgRowFailed;

    const bool fits = BufferFits(cells.size(), rows, n);
    bool valueError = false;
    if (fits)
        valueError = !StoreCells(s, s->rowBinary, cells, rows, n);
    else
        pg_report_error(s, "invalid state: the row buffer does not match the result's columns");
    if (ReadPastRow(s) != 0 || !fits) return kPgRowFailed;
    return valueError ? kPgRowValueError : kPgRowRead;
}

int pg_row_bytes(PgSession *s, const char **bytes, size_t *len) {
    if (s->state != PgSessionState::kRowWaiting) return 2;
    RowCells cells;
    if (ScanWholeRow(s, &cells) != 0) return 1;
    *bytes = s->in.data + s->in.start;
    *len = s->in.cursor - s->in.start;
    return 0;
}

int pg_read_past_row(PgSession *s) { return ReadPastRow(s); }

int pg_store_row_bytes(PgSession *s, const char *bytes, size_t avail, size_t columns, bool binary,
                       RowBuffer *rows, uint32_t n, size_t *used) {
    PgInBuf kept{const_cast<char *>(bytes), avail, 0, 0, avail};
    RowCells cells;
    if (ScanRow(&kept, columns, binary, &cells) != 0 || !BufferFits(columns, rows, n)) return kPgRowFailed;
    *used = kept.cursor;
    return StoreCells(s, binary, cells, rows, n) ? kPgRowRead : kPgRowValueError;
}

int pg_skip_row(PgSession *s) {
    if (s->state != PgSessionState::kRowWaiting) return 2;
    RowCells cells;
    if (ScanWholeRow(s, &cells) != 0) return 1;
    io_consume(&s->in);
    pg_session_row_taken(s);
    return 0;
}

int pg_drain_rows(PgSession *s) {
    if (s == nullptr) return pg_report_error(s, "invalid handle");
    if (!pg_session_connected(s)) return 1;
    while (s->state != PgSessionState::kReady) {
        if (pg_skip_row(s) == 1) return 1;
        pg_pass_result_end(s);
        if (pg_read_messages(s) != 0) return 1;
    }
    return 0;
}

int pg_drain_result(PgSession *s) {
    if (s == nullptr) return pg_report_error(s, "invalid handle");
    if (!pg_session_connected(s)) return 1;
    while (s->state == PgSessionState::kRowWaiting && !(s->flags & kPgCommandDone)) {
        if (pg_skip_row(s) != 0) return 1;
        if (pg_read_messages(s) != 0) return 1;
    }
    return 0;
}

int pg_discard_result(PgSession *s) {
    if (s != nullptr && s->state == PgSessionState::kRowWaiting && s->reconnect &&
        s->connHandle != 0 && s->autocommit && !(s->flags & kPgInBlock))
        return pg_reconnect(s);
    return pg_drain_rows(s);
}

int pg_wait_row(PgSession *s) {
    if (s == nullptr) return pg_report_error(s, "invalid handle");
    while (s->state != PgSessionState::kRowWaiting) {
        if (s->state == PgSessionState::kReady) return 2;
        if (s->state == PgSessionState::kResultEnded) return 3;
        if (pg_read_messages(s) != 0) return 1;
    }
    return 0;
}

void pg_pass_result_end(PgSession *s) {
    if (s != nullptr && s->state == PgSessionState::kResultEnded) pg_session_result_passed(s);
}

int pg_row_pending(const PgSession *s) {
    return s != nullptr && s->state == PgSessionState::kRowWaiting ? 1 : 0;
}

bool pg_result_waiting(const PgSession *s) {
    return s != nullptr && (s->state == PgSessionState::kRowWaiting ||
                            s->state == PgSessionState::kResultEnded || s->deferredError != nullptr);
}
