// The data-at-execution exchange of parameters: SQLParamData hands out the next value
// the application gives at execution time (and runs the statement after the last one),
// SQLPutData collects a value in pieces.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <cstring>

#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/stmt_exec.h"
#include "util/error_code.h"

namespace {

// Need-data states of the parameter exchange.
constexpr int16_t kNeedNone = 0;
constexpr int16_t kNeedParams = 1;      // values pending
constexpr int16_t kNeedParamsDone = 7;  // every value in: the next SQLParamData executes

// Bytes before the terminator: zero 16-bit units for wide text, counted in units.
uint64_t TerminatedLength(const ParamRec &rec, const void *data) {
    if (rec.cType != SQL_C_WCHAR) return std::strlen(static_cast<const char *>(data));
    const auto *bytes = static_cast<const unsigned char *>(data);
    uint64_t n = 0;
    for (;; ++n) {
        SQLWCHAR unit;
        std::memcpy(&unit, bytes + 2 * n, sizeof unit);
        if (unit == 0) break;
    }
    return 2 * n;
}

void DropValue(ParamRec &rec, uint64_t row, uint64_t length) {
    std::free(rec.daeValues[row]);
    rec.daeValues[row] = nullptr;
    rec.daeLengths[row] = length;
}

SQLRETURN ParamDataForExecute(StmtObj *stmt, SQLPOINTER *token) {
    stmt->daeCurRow = stmt->daeRow;
    if (stmt->paramsProcessed != nullptr) *stmt->paramsProcessed = stmt->daeCurRow + 1;
    if (stmt->needDataState == kNeedParamsDone) return ExecuteWithParams(stmt);
    stmt->daeMark = stmt->daeParamIndex;
    ++stmt->daeParamIndex;
    ParamRec &rec = stmt->paramRecs[stmt->daeMark];
    if (rec.daeValues != nullptr && stmt->daeCurRow < rec.slotCount)
        DropValue(rec, stmt->daeCurRow, 0);
    // The token is where the value would be bound for this row: the bound address with
    // the bind offset and the row added, so an application binding arrays (or offsets
    // from a base, as pyodbc does) finds its own cell.
    if (token != nullptr)
        *token = const_cast<void *>(ParamDataAt(rec, ParamLayoutOf(stmt), stmt->daeCurRow));
    if (FindDataAtExecParam(stmt) == 0) stmt->needDataState = kNeedParamsDone;
    return SQL_NEED_DATA;
}

}  // namespace

int ParamRecPutPiece(ParamRec *rec, const void *data, SQLLEN length, uint64_t row) {
    if (data == nullptr || (length < 0 && length != SQL_NTS && length != SQL_NULL_DATA))
        return kErrArgumentValue;
    if (rec->daeValues == nullptr || row >= rec->slotCount) return kErrSequence;
    if (length == SQL_NULL_DATA) {
        DropValue(*rec, row, kDaeNullValue);
        return kErrNone;
    }
    uint64_t size = length == SQL_NTS ? TerminatedLength(*rec, data) : static_cast<uint64_t>(length);
    uint64_t old = rec->daeLengths[row];
    if (old == kDaeNullValue) old = 0;
    if (rec->elementSize > 0) {
        // A fixed-size value comes whole, whatever length is given with it.
        size = static_cast<uint64_t>(rec->elementSize);
        old = 0;
    }
    if (size == 0) return kErrNone;
    if (size > SIZE_MAX - old) return kErrMemory;
    void *grown = std::realloc(old == 0 ? nullptr : rec->daeValues[row], old + size);
    if (grown == nullptr) return kErrMemory;
    if (old == 0 && rec->daeValues[row] != nullptr) std::free(rec->daeValues[row]);
    std::memcpy(static_cast<unsigned char *>(grown) + old, data, size);
    rec->daeValues[row] = grown;
    rec->daeLengths[row] = old + size;
    return kErrNone;
}

SQLRETURN ParamData(StmtObj *stmt, SQLPOINTER *prgbValue) {
    if (stmt->conn->cn_hasV2DAE) return Fail(stmt, kErrNotCapable);
    switch (stmt->needDataState) {
        case kNeedNone: return Fail(stmt, kErrSequence);
        case kNeedParams:
        case kNeedParamsDone: return ParamDataForExecute(stmt, prgbValue);
        default: return SQL_ERROR;
    }
}

SQLRETURN PutData(StmtObj *stmt, SQLPOINTER rgbValue, SQLLEN cbValue) {
    if (stmt->conn->cn_hasV2DAE) return Fail(stmt, kErrNotCapable);
    if (stmt->needDataState != kNeedParams && stmt->needDataState != kNeedParamsDone)
        return Fail(stmt, stmt->needDataState == kNeedNone ? kErrSequence : kErrNotCapable);
    // Before the first SQLParamData of the exchange no value is current.
    if (stmt->daeMark < 0 || stmt->daeMark >= stmt->paramRecCount)
        return Fail(stmt, kErrSequence);
    const int rc =
        ParamRecPutPiece(&stmt->paramRecs[stmt->daeMark], rgbValue, cbValue, stmt->daeCurRow);
    return rc != kErrNone ? Fail(stmt, rc) : SQL_SUCCESS;
}
