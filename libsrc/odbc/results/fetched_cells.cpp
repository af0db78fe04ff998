// What a fetch wrote into the bound columns of a cursor that may change its rows.
#include "odbc/results/fetched_cells.h"

#include <sqlext.h>

#include <cstring>

#include "odbc/convert/conv_helpers.h"
#include "odbc/results/fetch.h"
#include "odbc/results/setpos.h"
#include "odbc/statement/stmt_exec.h"

namespace {

uint64_t Key(uint16_t column, uint32_t i) { return (uint64_t{column} << 32) | i; }

// The bytes of the buffer a value of `binding` occupies: the buffer length for the
// types that carry their own length, the type's size for the others.
int64_t ValueBytes(StmtObj *stmt, const Binding &binding) {
    const int16_t cType = BoundCType(stmt, binding);
    if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY)
        return binding.bufferLength > 0 ? binding.bufferLength : 0;
    return CTypeSize(cType);
}

SQLLEN Word(const SQLLEN *p) { return p != nullptr ? LengthWordGet(p) : 0; }

}  // namespace

bool FetchedCellsKept(const StmtObj *stmt) {
    return stmt->cursor.cursorType != SQL_CURSOR_FORWARD_ONLY &&
           stmt->cursor.concurrency != SQL_CONCUR_READ_ONLY;
}

void FetchedCellKeep(StmtObj *stmt, const Binding &binding, const Binding &row, uint32_t i, bool written) {
    if (!FetchedCellsKept(stmt) || binding.column == 0) return;
    const uint64_t key = Key(binding.column, i);
    const int64_t bytes = ValueBytes(stmt, binding);
    if (!written || row.data == nullptr || bytes <= 0) {
        stmt->fetchedCells.erase(key);
        return;
    }
    FetchedCell &cell = stmt->fetchedCells[key];
    const auto *data = static_cast<const unsigned char *>(row.data);
    cell.bytes.assign(data, data + bytes);
    cell.length = Word(row.lengthPtr);
    cell.indicator = Word(row.indicatorPtr);
}

void FetchedCellsKeepRow(StmtObj *stmt, uint32_t i) {
    for (const Binding *b = stmt->bindings; b != nullptr; b = b->next)
        FetchedCellKeep(stmt, *b, RowBinding(stmt, *b, i), i, true);
}

bool FetchedCellUnchanged(StmtObj *stmt, const Binding &binding, uint32_t i) {
    const auto found = stmt->fetchedCells.find(Key(binding.column, i));
    if (found == stmt->fetchedCells.end()) return false;
    const FetchedCell &cell = found->second;
    const Binding row = RowBinding(stmt, binding, i);
    if (row.data == nullptr || ValueBytes(stmt, binding) != static_cast<int64_t>(cell.bytes.size()))
        return false;
    // A value given at execution time comes from SQLPutData, whatever the buffer holds.
    if (IsDataAtExecLength(Word(row.lengthPtr))) return false;
    return Word(row.lengthPtr) == cell.length && Word(row.indicatorPtr) == cell.indicator &&
           std::memcmp(row.data, cell.bytes.data(), cell.bytes.size()) == 0;
}
