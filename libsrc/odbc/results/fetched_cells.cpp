// What a fetch wrote into the bound columns of a cursor that may change its rows.
#include "odbc/results/fetched_cells.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "odbc/convert/conv_helpers.h"
#include "odbc/results/fetch.h"
#include "odbc/results/setpos.h"
#include "odbc/statement/stmt_exec.h"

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
    if (FetchedCell *cell = Find(record, column, i)) return *cell;
    size_t width = record.columns.size();
    size_t slot = std::find(record.columns.begin(), record.columns.end(), column) - record.columns.begin();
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

}  // namespace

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
        if (FetchedCellState(stmt, *b, i) == BufferState::kNotDelivered) continue;
        FetchedCellKeep(stmt, *b, RowBinding(stmt, *b, i), i, FetchedAs::kWhole);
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
    return cell.how == FetchedAs::kWhole ? BufferState::kAsFetched : BufferState::kNotDelivered;
}
