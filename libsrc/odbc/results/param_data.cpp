// The data-at-execution exchange: SQLParamData hands out the next value the
// application gives at execution time, for parameters (and runs the statement after
// the last one) or for the bound columns of SetPos and the bulk update (and runs the
// operation after the last one); SQLPutData collects a value in pieces.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <cstring>

#include "odbc/convert/conv_helpers.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/results/fetch.h"
#include "odbc/results/setpos.h"
#include "odbc/statement/stmt_exec.h"
#include "util/error_code.h"

namespace {

// Where the pieces of one value go: a record's per-row slots, the value's C type, and
// its fixed size (0 for character, wide and binary data).
struct PieceSlots {
    void **values;
    uint64_t *lengths;
    uint64_t count;
    int16_t cType;
    int64_t fixedSize;
};

// Bytes before the terminator: zero 16-bit units for wide text, counted in units.
uint64_t TerminatedLength(int16_t cType, const void *data) {
    if (cType != SQL_C_WCHAR) return std::strlen(static_cast<const char *>(data));
    const auto *bytes = static_cast<const unsigned char *>(data);
    uint64_t n = 0;
    for (;; ++n) {
        SQLWCHAR unit;
        std::memcpy(&unit, bytes + 2 * n, sizeof unit);
        if (unit == 0) break;
    }
    return 2 * n;
}

void DropValue(const PieceSlots &slots, uint64_t row, uint64_t length) {
    std::free(slots.values[row]);
    slots.values[row] = nullptr;
    slots.lengths[row] = length;
}

PieceSlots SlotsOf(ParamRec &rec) {
    return {rec.daeValues, rec.daeLengths, rec.slotCount, rec.cType,
            rec.elementSize > 0 ? rec.elementSize : 0};
}

PieceSlots SlotsOf(StmtObj *stmt, Binding &binding) {
    const int16_t cType = BoundCType(stmt, binding);
    return {binding.daeValues, binding.daeLengths, binding.slotCount, cType,
            cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY
                ? 0
                : CTypeSize(cType)};
}

// Appends one piece to row `row` (see ParamRecPutPiece).  A null pointer comes with
// SQL_NULL_DATA, SQL_DEFAULT_PARAM or an empty piece only: it holds no bytes.  NULL or
// the default is a value's only piece: one that follows data, or data or another
// marker after it, is refused (HY020) and the value stays as it was.
int PutPiece(const PieceSlots &slots, const void *data, SQLLEN length, uint64_t row) {
    const bool marker = length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM;
    if (length < 0 && length != SQL_NTS && !marker) return kErrArgumentValue;
    if (data == nullptr && length != 0 && !marker) return kErrArgumentValue;
    if (slots.values == nullptr || row >= slots.count) return kErrSequence;
    const uint64_t held = slots.lengths[row];
    if (held == kDaeNullValue || held == kDaeDefaultValue || (marker && held > 0))
        return kErrConcatNull;
    if (marker) {
        DropValue(slots, row, length == SQL_NULL_DATA ? kDaeNullValue : kDaeDefaultValue);
        return kErrNone;
    }
    if (data == nullptr) return kErrNone;
    uint64_t size =
        length == SQL_NTS ? TerminatedLength(slots.cType, data) : static_cast<uint64_t>(length);
    uint64_t old = slots.lengths[row];
    if (old == kDaeNullValue || old == kDaeDefaultValue) old = 0;
    if (slots.fixedSize > 0) {
        // A fixed-size value comes whole, whatever length is given with it.
        size = static_cast<uint64_t>(slots.fixedSize);
        old = 0;
    }
    if (size == 0) return kErrNone;
    if (size > SIZE_MAX - old) return kErrMemory;
    void *grown = std::realloc(old == 0 ? nullptr : slots.values[row], old + size);
    if (grown == nullptr) return kErrMemory;
    if (old == 0 && slots.values[row] != nullptr) std::free(slots.values[row]);
    std::memcpy(static_cast<unsigned char *>(grown) + old, data, size);
    slots.values[row] = grown;
    slots.lengths[row] = old + size;
    return kErrNone;
}

// The binding at 0-based position `index` of the statement's list, or null.
Binding *BindingAt(StmtObj *stmt, int16_t index) {
    Binding *b = stmt->bindings;
    for (int16_t i = 0; b != nullptr && i < index; ++i) b = b->next;
    return index < 0 ? nullptr : b;
}

SQLRETURN ParamDataForExecute(StmtObj *stmt, SQLPOINTER *token) {
    stmt->daeCurRow = stmt->daeRow;
    if (stmt->paramsProcessed != nullptr) *stmt->paramsProcessed = stmt->daeCurRow + 1;
    if (stmt->needDataState == kNeedParamsDone) return ExecuteWithParams(stmt);
    stmt->daeMark = stmt->daeParamIndex;
    ++stmt->daeParamIndex;
    ParamRec &rec = stmt->paramRecs[stmt->daeMark];
    if (rec.daeValues != nullptr && stmt->daeCurRow < rec.slotCount)
        DropValue(SlotsOf(rec), stmt->daeCurRow, 0);
    // The token is where the value would be bound for this row: the bound address with
    // the bind offset and the row added, so an application binding arrays (or offsets
    // from a base, as pyodbc does) finds its own cell.
    if (token != nullptr)
        *token = const_cast<void *>(ParamDataAt(rec, ParamLayoutOf(stmt), stmt->daeCurRow));
    if (FindDataAtExecParam(stmt) == 0) stmt->needDataState = kNeedParamsDone;
    return SQL_NEED_DATA;
}

// States 2, 3, 8 and 9: the bound columns of a SetPos or a bulk update.  The token is
// where the column's value is bound for the row (bind offset and row added, as for
// parameters), so an application that keeps its own mark there finds it.
SQLRETURN ParamDataForSetPos(StmtObj *stmt, SQLPOINTER *token) {
    stmt->daeCurRow = stmt->daeRow;
    const int16_t state = stmt->needDataState;
    if (state == kNeedSetPosDone)
        return SetPosCursor(stmt, stmt->cursor.setPosRow, stmt->cursor.setPosOp);
    if (state == kNeedBulkDone) return PerformBulkOperation(stmt, stmt->savedBulkOp);
    Binding *binding = BindingAt(stmt, stmt->daeParamIndex);
    if (binding == nullptr) return Fail(stmt, kErrSequence);
    stmt->daeMark = stmt->daeParamIndex;
    ++stmt->daeParamIndex;
    if (binding->daeValues != nullptr && stmt->daeCurRow < binding->slotCount)
        DropValue(SlotsOf(stmt, *binding), stmt->daeCurRow, 0);
    if (token != nullptr) *token = RowBinding(stmt, *binding, stmt->daeCurRow).data;
    if (FindDataAtExecColumn(stmt, SetPosRowOpsApply(stmt, state)) == 0)
        stmt->needDataState = state == kNeedSetPos ? kNeedSetPosDone : kNeedBulkDone;
    return SQL_NEED_DATA;
}

}  // namespace

int ParamRecPutPiece(ParamRec *rec, const void *data, SQLLEN length, uint64_t row) {
    return PutPiece(SlotsOf(*rec), data, length, row);
}

SQLRETURN ParamData(StmtObj *stmt, SQLPOINTER *prgbValue) {
    if (stmt->conn->cn_hasV2DAE) return Fail(stmt, kErrNotCapable);
    switch (stmt->needDataState) {
        case kNeedNone: return Fail(stmt, kErrSequence);
        case kNeedParams:
        case kNeedParamsDone: return ParamDataForExecute(stmt, prgbValue);
        case kNeedSetPos:
        case kNeedBulk:
        case kNeedSetPosDone:
        case kNeedBulkDone: return ParamDataForSetPos(stmt, prgbValue);
        default: return SQL_ERROR;
    }
}

SQLRETURN PutData(StmtObj *stmt, SQLPOINTER rgbValue, SQLLEN cbValue) {
    if (stmt->conn->cn_hasV2DAE) return Fail(stmt, kErrNotCapable);
    int rc;
    switch (stmt->needDataState) {
        case kNeedParams:
        case kNeedParamsDone:
            // Before the first SQLParamData of the exchange no value is current.
            if (stmt->daeMark < 0 || stmt->daeMark >= stmt->paramRecCount)
                return Fail(stmt, kErrSequence);
            rc = ParamRecPutPiece(&stmt->paramRecs[stmt->daeMark], rgbValue, cbValue,
                                  stmt->daeCurRow);
            break;
        case kNeedSetPos:
        case kNeedBulk:
        case kNeedSetPosDone:
        case kNeedBulkDone: {
            Binding *binding = BindingAt(stmt, stmt->daeMark);
            if (binding == nullptr) return Fail(stmt, kErrSequence);
            rc = PutPiece(SlotsOf(stmt, *binding), rgbValue, cbValue, stmt->daeCurRow);
            break;
        }
        default:
            return Fail(stmt, kErrSequence);
    }
    return rc != kErrNone ? Fail(stmt, rc) : SQL_SUCCESS;
}
