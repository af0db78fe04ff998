// What a fetch wrote into the bound columns of a cursor that may change its rows.
#include "odbc/results/fetched_cells.h"

#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "odbc/convert/conv_helpers.h"
#include "odbc/results/fetch.h"
#include "odbc/results/setpos.h"
#include "odbc/statement/stmt_exec.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"

namespace {

// The cell of column `column` in rowset row `i`, or null when none is kept.
FetchedCell *Find(FetchedCells &record, uint16_t column, uint32_t i) {
    const size_t width = record.columns.size();
    for (size_t k = 0; k < width; ++k)
        if (record.columns[k] == column) {
            const size_t at = size_t{i} * width + k;
            return at < record.cells.size() ? &record.cells[at] : nullptr;
        }
    return nullptr;
}

// The cell of column `column` in rowset row `i`, made room for when there is none: a
// column new to the record takes a slot in every row.
FetchedCell &Place(FetchedCells &record, uint16_t column, uint32_t i) {
    size_t width = record.columns.size();
    const size_t slot = std::find(record.columns.begin(), record.columns.end(), column) - record.columns.begin();
    if (slot == width) {
        const size_t rows = width > 0 ? record.cells.size() / width : 0;
        std::vector<FetchedCell> wider(rows * (width + 1));
        for (size_t r = 0; r < rows; ++r)
            for (size_t k = 0; k < width; ++k) wider[r * (width + 1) + k] = std::move(record.cells[r * width + k]);
        record.cells = std::move(wider);
        record.columns.push_back(column);
        ++width;
    }
    const size_t at = size_t{i} * width + slot;
    if (at >= record.cells.size()) record.cells.resize((size_t{i} + 1) * width);
    return record.cells[at];
}

SQLLEN Word(const SQLLEN *p) { return p != nullptr ? LengthWordGet(p) : 0; }

// The bytes of `row`'s buffer a value of C type `cType` may occupy.
int64_t Room(int16_t cType, const Binding &row) {
    const int16_t fixed = CTypeSize(cType);
    if (fixed > 0) return fixed;
    return row.bufferLength > 0 ? row.bufferLength : 0;
}

// The bytes of `row`'s buffer its value occupies as SetPos reads it: a fixed-size
// type's size; bytes up to their length; text up to its length or, without one or cut
// to fit, up to its terminator, the terminator included; none for NULL.
int64_t ValueExtent(int16_t cType, const Binding &row) {
    const int64_t room = Room(cType, row);
    if (row.data == nullptr || room == 0) return 0;
    if (CTypeSize(cType) > 0) return room;
    if (row.indicatorPtr != nullptr && LengthWordGet(row.indicatorPtr) == SQL_NULL_DATA) return 0;
    SQLLEN length = SQL_NTS;
    if (row.lengthPtr != nullptr) length = LengthWordGet(row.lengthPtr);
    else if (cType == SQL_C_BINARY) length = static_cast<SQLLEN>(room);
    if (length == SQL_NULL_DATA) return 0;
    if (cType != SQL_C_CHAR && cType != SQL_C_WCHAR) return length < 0 ? 0 : std::min<int64_t>(length, room);
    const int64_t unit = cType == SQL_C_WCHAR ? 2 : 1;
    if (length >= 0 && length + unit <= room) return length + unit;
    return std::min<int64_t>(TerminatedValueLength(cType, row.data, room) + unit, room);
}

// The server's type of a time of day with its offset, which no time structure holds.
constexpr uint32_t kTimetzOid = 1266;

// The number a decimal text denotes, in one form per number: "0", "NaN", "Infinity"
// or "-Infinity", else the sign, the significant digits and the power of ten that
// puts the point before the first ("-1234e3" for -123.4); empty for text that is no
// number ("$1.50", a group separator).  Read as the server and to_chars write them:
// white space around, a sign, digits with a point, an exponent.
std::string DecimalKey(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    auto named = [&](std::string_view word) {
        if (t.size() != word.size()) return false;
        for (size_t k = 0; k < t.size(); ++k)
            if ((t[k] | 0x20) != word[k]) return false;
        return true;
    };
    if (named("nan")) return "NaN";
    if (named("inf") || named("infinity")) return negative ? "-Infinity" : "Infinity";
    std::string digits;
    int64_t point = -1;  // digits before the point
    size_t k = 0;
    for (; k < t.size(); ++k) {
        if (t[k] >= '0' && t[k] <= '9') digits += t[k];
        else if (t[k] == '.' && point < 0) point = static_cast<int64_t>(digits.size());
        else break;
    }
    if (digits.empty()) return {};
    if (point < 0) point = static_cast<int64_t>(digits.size());
    int64_t exponent = 0;
    if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
        ++k;
        const auto [end, ec] = std::from_chars(t.data() + k + (k < t.size() && t[k] == '+'), t.data() + t.size(), exponent);
        if (ec != std::errc() || exponent > INT32_MAX || exponent < INT32_MIN) return {};
        k = static_cast<size_t>(end - t.data());
    }
    if (k != t.size()) return {};
    const size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) return "0";
    digits.erase(0, lead);
    digits.erase(digits.find_last_not_of('0') + 1);
    return (negative ? "-" : "") + digits + "e" + std::to_string(point - static_cast<int64_t>(lead) + exponent);
}

// A float or a double as an update writes it back: its shortest text.
template <typename T>
std::string ShortestText(T value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// The text of a text cell, its wide units taken as ASCII; false for a cell of another
// storage, or wide text beyond ASCII (no number).
bool CellText(const RowBufferColumn &c, uint32_t row, std::string *out) {
    RowBufferValue v = RowBufferCellValue(&c, row);
    switch (c.storage_type) {
        case kStoreChar: v.size = RowBufferTextBytes(v.data, v.size); [[fallthrough]];
        case kStoreCharNul: case kStoreHeapChar: case kStoreChar1: case kStoreChar2: case kStoreChar4:
            out->assign(reinterpret_cast<const char *>(v.data), v.size);
            return true;
        case kStoreWChar: v.size = 2 * RowBufferWideUnits(v.data, v.size / 2); [[fallthrough]];
        case kStoreWCharNul: case kStoreHeapWChar: case kStoreWChar4:
            out->clear();
            for (size_t k = 0; k + 1 < v.size; k += 2) {
                uint16_t unit;
                std::memcpy(&unit, v.data + k, 2);
                if (unit > 0x7F) return false;
                out->push_back(static_cast<char>(unit));
            }
            return true;
        default:
            return false;
    }
}

// Whether `written` reads as `x` in x's own type (the nearest float or double to the
// text), its sign included; NaN and the infinities by their names.
template <typename T>
bool ReadsAs(const std::string &written, T x) {
    T y = 0;
    const auto r = std::from_chars(written.data(), written.data() + written.size(), y);
    if (r.ec != std::errc() || r.ptr != written.data() + written.size()) return written == ShortestText(x);
    return y == x && std::signbit(y) == std::signbit(x);
}

// Whether `written`, the text of a float or a double an update writes back, is the
// value of cell `row` of `source` (not NULL) in the column's type.
bool WritesBackAs(const std::string &written, const RowBufferColumn &source, uint32_t row) {
    const unsigned char *cell = RowBufferCell(&source, row);
    int64_t whole = 0;
    switch (source.storage_type) {
        case kStoreDouble: {
            double x;
            std::memcpy(&x, cell, sizeof x);
            return ReadsAs(written, x);
        }
        case kStoreFloat: {
            float x;
            std::memcpy(&x, cell, sizeof x);
            return ReadsAs(written, x);
        }
        case kStoreBit: case kStoreUInt8: whole = cell[0]; break;
        case kStoreInt8: whole = static_cast<int8_t>(cell[0]); break;
        case kStoreInt16: { int16_t x; std::memcpy(&x, cell, 2); whole = x; break; }
        case kStoreUInt16: { uint16_t x; std::memcpy(&x, cell, 2); whole = x; break; }
        case kStoreInt32: { int32_t x; std::memcpy(&x, cell, 4); whole = x; break; }
        case kStoreUInt32: { uint32_t x; std::memcpy(&x, cell, 4); whole = x; break; }
        default: {
            std::string text;
            if (!CellText(source, row, &text)) return false;
            const std::string key = DecimalKey(text);
            return !key.empty() && key == DecimalKey(written);
        }
    }
    return DecimalKey(written) == DecimalKey(std::to_string(whole));
}

}  // namespace

FetchedAs FetchedCellHow(StmtObj *stmt, const Binding &binding, const Binding &row,
                         const RowBuffer *rows, uint32_t sourceRow, SQLRETURN rc, int code) {
    if (rc == SQL_ERROR) return FetchedAs::kNotDelivered;
    if (rc == SQL_SUCCESS_WITH_INFO && (code == kErrTruncated || code == kErrStringTruncated ||
                                        code == kErrFractionalTruncation))
        return FetchedAs::kCut;
    if (binding.column == 0 || binding.column > rows->columns_in_use ||
        row.data == nullptr || sourceRow >= RowBufferRows(rows->row_count))
        return FetchedAs::kWhole;
    const RowBufferColumn &source = rows->columns[binding.column - 1];
    if (source.indicators[sourceRow] == kIndNull) return FetchedAs::kWhole;
    const int16_t cType = BoundCType(stmt, binding);
    switch (cType) {
        case SQL_C_FLOAT: {
            float f;
            std::memcpy(&f, row.data, sizeof f);
            return WritesBackAs(ShortestText(f), source, sourceRow) ? FetchedAs::kWhole : FetchedAs::kCut;
        }
        case SQL_C_DOUBLE: {
            double d;
            std::memcpy(&d, row.data, sizeof d);
            return WritesBackAs(ShortestText(d), source, sourceRow) ? FetchedAs::kWhole : FetchedAs::kCut;
        }
        case SQL_C_TIME: case SQL_C_TYPE_TIME: case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: {
            const ColumnDesc *desc = StmtGetColDesc(stmt, binding.column);
            return desc != nullptr && desc->native_type == kTimetzOid ? FetchedAs::kCut : FetchedAs::kWhole;
        }
        default:
            return FetchedAs::kWhole;
    }
}

bool FetchedCellsKept(const StmtObj *stmt) {
    return stmt->cursor.cursorType != SQL_CURSOR_FORWARD_ONLY &&
           stmt->cursor.concurrency != SQL_CONCUR_READ_ONLY;
}

void FetchedCellKeep(StmtObj *stmt, const Binding &binding, const Binding &row, uint32_t i,
                     FetchedAs how) {
    if (!FetchedCellsKept(stmt) || binding.column == 0) return;
    if (row.data == nullptr) {
        FetchedCellForget(stmt, binding, i);
        return;
    }
    const int16_t cType = BoundCType(stmt, binding);
    FetchedCell &cell = Place(stmt->fetchedCells, binding.column, i);
    cell.held = true;
    cell.bytes.assign(static_cast<const char *>(row.data),
                      static_cast<size_t>(ValueExtent(cType, row)));
    cell.length = Word(row.lengthPtr);
    cell.indicator = Word(row.indicatorPtr);
    cell.cType = cType;
    cell.how = how;
}

void FetchedCellForget(StmtObj *stmt, const Binding &binding, uint32_t i) {
    if (FetchedCell *cell = Find(stmt->fetchedCells, binding.column, i)) cell->held = false;
}

void FetchedCellsForgetRow(StmtObj *stmt, uint32_t i) {
    FetchedCells &record = stmt->fetchedCells;
    const size_t width = record.columns.size();
    for (size_t at = size_t{i} * width; at < (size_t{i} + 1) * width && at < record.cells.size(); ++at)
        record.cells[at].held = false;
}

void FetchedCellsKeepRow(StmtObj *stmt, uint32_t i, const std::vector<uint16_t> &columns) {
    for (const Binding *b = stmt->bindings; b != nullptr; b = b->next) {
        if (std::find(columns.begin(), columns.end(), b->column) == columns.end()) continue;
        const BufferState state = FetchedCellState(stmt, *b, i);
        // A value the update left to the server keeps what the fetch said of it: under
        // values concurrency the update compared it and wrote none left as fetched.
        if (state == BufferState::kNotDelivered ||
            (state == BufferState::kAsFetched && stmt->cursor.concurrency == kConcurValues))
            continue;
        FetchedCellKeep(stmt, *b, RowBinding(stmt, *b, i), i, FetchedAs::kWritten);
    }
}

BufferState FetchedCellState(StmtObj *stmt, const Binding &binding, uint32_t i) {
    const FetchedCell *found = Find(stmt->fetchedCells, binding.column, i);
    if (found == nullptr || !found->held) return BufferState::kApplications;
    const FetchedCell &cell = *found;
    const Binding row = RowBinding(stmt, binding, i);
    const int16_t cType = BoundCType(stmt, binding);
    const SQLLEN length = Word(row.lengthPtr);
    // A value given at execution time comes from SQLPutData, whatever the buffer holds.
    if (row.data == nullptr || cType != cell.cType || IsDataAtExecLength(length) ||
        length != cell.length || Word(row.indicatorPtr) != cell.indicator ||
        static_cast<int64_t>(cell.bytes.size()) > Room(cType, row) ||
        std::memcmp(row.data, cell.bytes.data(), cell.bytes.size()) != 0)
        return BufferState::kApplications;
    switch (cell.how) {
        case FetchedAs::kWhole: return BufferState::kAsFetched;
        case FetchedAs::kWritten: return BufferState::kAsWritten;
        default: return BufferState::kNotDelivered;
    }
}
