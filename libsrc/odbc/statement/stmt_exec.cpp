// Execution of a prepared statement (SQLExecute, and the second half of
// SQLExecDirect and of the last SQLParamData): the data-at-execution scan, sending the
// parameter rows through the back-end, completing the execution with exact row
// statuses and processed counter, and returning output parameter values.
#include "odbc/statement/stmt_exec.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "odbc/convert/conv_helpers.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/get_column.h"
#include "odbc/statement/stmt_services.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/error_table.h"
#include "util/row_buffer.h"

namespace {

// The working parameter count: described parameters that have a record slot.
uint16_t WorkingCount(const StmtObj *stmt) {
    return stmt->paramDescCount < stmt->paramRecCount ? stmt->paramDescCount
                                                      : stmt->paramRecCount;
}

// Writes the status of every paramset row: rows before the `failed`-th row sent
// succeeded, that row failed, later rows were not run; ignored rows are unused.  With
// `unknown` above 0 the `unknown` rows sent that end at the `failed`-th are of unknown
// outcome instead (the link was lost after they went out: they may have run), and
// are SQL_PARAM_DIAG_UNAVAILABLE.  With `failed` 0 every row sent succeeded; `status`
// is the one status of every row sent when it is not SQL_PARAM_SUCCESS
// (SQL_PARAM_UNUSED: an execution refused before any row ran;
// SQL_PARAM_DIAG_UNAVAILABLE: a failure the back-end cannot place).
void WriteParamStatuses(StmtObj *stmt, uint64_t failed, SQLUSMALLINT status = SQL_PARAM_SUCCESS,
                        uint64_t unknown = 0) {
    SQLUSMALLINT *statuses = stmt->ipd != nullptr ? stmt->ipd->arrayStatus : nullptr;
    if (statuses == nullptr) return;
    const SQLUSMALLINT *operations = stmt->apd != nullptr ? stmt->apd->arrayStatus : nullptr;
    uint64_t sent = 0;
    for (uint64_t l = 0; l < stmt->paramsetSize; ++l) {
        if (operations != nullptr && operations[l] == SQL_PARAM_IGNORE) {
            statuses[l] = SQL_PARAM_UNUSED;
            continue;
        }
        ++sent;
        if (status != SQL_PARAM_SUCCESS)
            statuses[l] = status;
        else if (failed != 0 && unknown > 0 && sent + unknown > failed && sent <= failed)
            statuses[l] = SQL_PARAM_DIAG_UNAVAILABLE;
        else if (failed == 0 || sent < failed)
            statuses[l] = SQL_PARAM_SUCCESS;
        else
            statuses[l] = sent == failed ? SQL_PARAM_ERROR : SQL_PARAM_UNUSED;
    }
}

// True when an ODBC 3 application's execution ran only statements that change rows
// (INSERT, UPDATE, DELETE returning no rows), every parameter set's, and none changed a
// row: ODBC has such an execution return SQL_NO_DATA (an ODBC 2 application's returns
// SQL_SUCCESS).
bool ChangedNoRow(StmtObj *stmt) {
    if (stmt->conn->env == nullptr || stmt->conn->env->odbcVersion < SQL_OV_ODBC3) return false;
    int32_t none = 0;
    uint16_t length = 0;
    return stmt->backend->ops->DRV_GetInfo(stmt->backendStmt, kPropChangedNone, &none, sizeof none,
                                           &length) == 0 &&
           none == 1;
}

// Completes an execution whose back-end call left its code in errorCode.  An
// execution that completed with a warning (kErrCompletedWithWarning: its records are
// the back-end's) completes as one without, with SQL_SUCCESS_WITH_INFO.  One that
// changed no row (ChangedNoRow) returns SQL_NO_DATA, its row count 0; a warning's
// records stay readable.
SQLRETURN ExecuteFinish(StmtObj *stmt, uint32_t rowsSent) {
    StmtDropColumnDescs(stmt);
    const int rc = stmt->errorCode;
    const bool warned = rc == kErrCompletedWithWarning;
    if (rc != kErrNone && rc != kErrOutputParams && !warned) {
        StmtGetErrors(stmt);
        uint64_t failed = 0;
        if (StmtParamRowsRun(stmt, rowsSent, &failed)) {
            // None ran: the execution was refused before its first row (another
            // statement's result on the connection, a block that could not begin).
            // Rows cut off with the link after they went out may have run.
            WriteParamStatuses(stmt, failed, failed == 0 ? SQL_PARAM_UNUSED : SQL_PARAM_SUCCESS,
                               StmtParamRowsUnknown(stmt, failed));
            if (stmt->paramsProcessed != nullptr) *stmt->paramsProcessed = failed;
        } else {
            // The array ran as one unit as far as anyone can tell.
            WriteParamStatuses(stmt, 0, SQL_PARAM_DIAG_UNAVAILABLE);
            if (stmt->paramsProcessed != nullptr) *stmt->paramsProcessed = rowsSent;
        }
        return SQL_ERROR;
    }
    if (warned) StmtGetErrors(stmt);
    WriteParamStatuses(stmt, 0);
    if (stmt->paramsProcessed != nullptr) {
        // Every row ran (a SELECT's too: each row's result is kept for SQLMoreResults);
        // the back-end says how many when it can.
        uint64_t run = 0;
        if (!StmtParamRowsRun(stmt, rowsSent, &run) || run == 0) run = rowsSent;
        *stmt->paramsProcessed = run;
    }
    stmt->blockRow = 0;
    stmt->state = kStmtActive;
    stmt->flags |= kStmtHasResult;
    const SQLRETURN done = ChangedNoRow(stmt) ? SQL_NO_DATA : warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    if (stmt->conn->cn_spOutDeferFetch && rc != kErrOutputParams) return done;
    // Every parameter set ignored: nothing ran, and no output has a value.
    const bool ranNone = stmt->paramDescCount > 0 && rowsSent == 0;
    if ((stmt->inOutParamCount == 0 && stmt->outParamCount == 0) || ranNone) {
        if (!warned) CallSetError(stmt, kErrNone);
        return done;
    }
    const SQLRETURN output = ReturnOutputParams(stmt);
    return output == SQL_SUCCESS ? done : output;
}

// Posts why a parameter's value was refused (`code`), naming the parameter and its set
// (SQL_DIAG_ROW_NUMBER too) and saying what was wrong with it where that is known.
void PostParamRefused(StmtObj *stmt, int code, const ParamRefusal &refusal) {
    const std::string why = refusal.detail.empty() ? ErrorMessage(code) : refusal.detail;
    const std::string text = "[Driver]Parameter " + std::to_string(refusal.number) + " of parameter set " +
                             std::to_string(refusal.row + 1) + ": " + why +
                             "; it is refused and nothing is sent[SQLSTATE:" + ErrorSqlState(code) + "]";
    StmtPostError(stmt, text.c_str(), 0, static_cast<int64_t>(refusal.row + 1));
}

// The parameter type records as the back-end of a narrow session needs them.
void NarrowParamTypes(ParamTypeDesc *types, uint16_t n) {
    for (uint16_t i = 0; i < n; ++i) {
        switch (static_cast<int32_t>(types[i].sqlType)) {
            case SQL_WLONGVARCHAR: types[i].sqlType = static_cast<uint32_t>(SQL_LONGVARCHAR); break;
            case SQL_WVARCHAR: types[i].sqlType = SQL_VARCHAR; break;
            case SQL_WCHAR: types[i].sqlType = SQL_CHAR; break;
            default: break;
        }
        if (types[i].derivedType == SQL_C_WCHAR) types[i].derivedType = SQL_C_CHAR;
    }
}

// Hands the rows (or none) to the back-end and runs the statement.  Returns the
// back-end's code.  The rows belong to the back-end from the call on unless the
// interface says the caller frees them.  On a session that takes no wide text the rows
// hold no wide value (BuildParamRows narrowed them), and the types say so too.
int Send(StmtObj *stmt, uint16_t n, ParamRows rows) {
    const BackendOps *ops = stmt->backend->ops;
    const bool callerFrees = (stmt->backend->flags & kBackendCallerFrees) != 0;
    const bool typesDue = (stmt->flags & kStmtNeedBind) != 0 &&
                          (stmt->flags & kStmtParamTypesSent) == 0 &&
                          (rows != nullptr || stmt->outParamCount > 0);
    if (typesDue && stmt->conn->narrowParams) NarrowParamTypes(stmt->paramTypes, n);
    int rc;
    if (stmt->conn->cn_hasExecute2) {
        SC_ResetPos(&stmt->cursor);
        RowBuffer *handed = callerFrees ? rows.get() : rows.release();
        if (typesDue) {
            rc = ops->DRV_ExecDirect(stmt->backendStmt, nullptr, handed, n, stmt->paramTypes);
            stmt->flags |= kStmtParamTypesSent;
        } else if (handed != nullptr) {
            rc = ops->DRV_ExecDirect(stmt->backendStmt, nullptr, handed, 0, nullptr);
        } else {
            rc = ops->DRV_Execute(stmt->backendStmt);
        }
        return rc;
    }
    if (rows != nullptr) {
        rc = ops->DRV_SetParams(stmt->backendStmt, callerFrees ? rows.get() : rows.release());
        if (rc != 0) return rc;
    }
    if ((stmt->flags & kStmtNeedBind) != 0 && (rows != nullptr || stmt->outParamCount > 0)) {
        rc = ops->DRV_SetParamDescs(stmt->backendStmt, n, stmt->paramTypes);
        if (rc != 0) return rc;
    }
    SC_ResetPos(&stmt->cursor);
    return ops->DRV_Execute(stmt->backendStmt);
}

}  // namespace

ParamKind ParamKindOf(const StmtObj *stmt, uint16_t i) {
    if (i >= stmt->paramDescCount || stmt->paramDescs == nullptr) return ParamKind::kInput;
    const char *name = stmt->paramDescs[i].name;
    if (name[0] != '*' || name[2] != '\0') return ParamKind::kInput;
    switch (name[1]) {
        case 'O': return ParamKind::kOutput;
        case 'B': return ParamKind::kInOut;
        case 'U': {
            if (stmt->paramTypes == nullptr || i >= stmt->paramRecCount) return ParamKind::kInput;
            const int16_t direction = stmt->paramTypes[i].direction;
            if (direction == SQL_PARAM_OUTPUT) return ParamKind::kOutput;
            if (direction == SQL_PARAM_INPUT_OUTPUT) return ParamKind::kInOut;
            return ParamKind::kInput;
        }
        default: return ParamKind::kInput;
    }
}

void StmtCountParamKinds(StmtObj *stmt, bool stopAtUnknown) {
    stmt->inParamCount = stmt->outParamCount = stmt->inOutParamCount = 0;
    stmt->recountParams = 0;
    for (uint16_t i = 0; i < stmt->paramDescCount; ++i) {
        const char *name = stmt->paramDescs[i].name;
        if (stopAtUnknown && std::strcmp(name, "*U") == 0) {
            stmt->recountParams = 1;
            return;
        }
        switch (ParamKindOf(stmt, i)) {
            case ParamKind::kOutput: ++stmt->outParamCount; break;
            case ParamKind::kInOut: ++stmt->inOutParamCount; break;
            case ParamKind::kInput: ++stmt->inParamCount; break;
        }
    }
}

int FindDataAtExecParam(StmtObj *stmt) {
    const uint16_t n = WorkingCount(stmt);
    if (n > 0) {
        const ParamLayout layout = ParamLayoutOf(stmt);
        for (; stmt->daeRow < stmt->paramsetSize; ++stmt->daeRow) {
            for (; stmt->daeParamIndex < n; ++stmt->daeParamIndex) {
                const auto i = static_cast<uint16_t>(stmt->daeParamIndex);
                const ParamRec &rec = stmt->paramRecs[i];
                // An output's length is none the application set for a value.
                if (rec.number == i + 1 && rec.lengthPtr != nullptr && rec.paramType != SQL_PARAM_OUTPUT &&
                    IsDataAtExecLength(ParamRawLength(rec, layout, stmt->daeRow)))
                    return 1;
            }
            stmt->daeParamIndex = 0;
        }
    }
    stmt->daeParamIndex = 0;
    stmt->daeRow = 0;
    return 0;
}

SQLRETURN CheckDataAtExecParams(StmtObj *stmt) {
    if (stmt->needDataState != kNeedNone) return Fail(stmt, kErrSequence);
    const int rc = StmtAllocParamArrays(stmt);
    if (rc != 0) return Fail(stmt, rc);
    stmt->daeParamIndex = 0;
    stmt->daeRow = 0;
    stmt->daeCurRow = 0;
    if (FindDataAtExecParam(stmt) == 1) {
        // No value is current until the first SQLParamData hands one out.
        stmt->daeMark = -1;
        stmt->needDataState = kNeedParams;
        return SQL_NEED_DATA;
    }
    return SQL_SUCCESS;
}

SQLRETURN ExecuteWithParams(StmtObj *stmt) {
    if ((stmt->flags & kStmtPrepared) == 0) return Fail(stmt, kErrSequence);
    const uint16_t n = WorkingCount(stmt);
    for (uint16_t i = 0; i < n; ++i) {
        const ParamRec &rec = stmt->paramRecs[i];
        const bool bound = rec.number == i + 1 &&
                           (rec.data != nullptr || rec.lengthPtr != nullptr ||
                            rec.indicatorPtr != nullptr || rec.paramType == SQL_PARAM_OUTPUT);
        if (!bound) return Fail(stmt, kErrParamCount);
    }
    stmt->needDataState = kNeedNone;
    if (stmt->recountParams) StmtCountParamKinds(stmt, false);
    // Every parameter marker needs its value: checked before anything is built.
    const bool hasInput = stmt->inParamCount + stmt->inOutParamCount > 0;
    if (hasInput && n < stmt->paramDescCount) return Fail(stmt, kErrParamCount);
    ParamRows rows;
    uint32_t rowsSent = 0;
    // A statement with parameters sends one row per parameter set run, the rows of
    // one whose every parameter is an output (a call's) without columns: the back-end
    // runs it once a set, and not at all when every set is ignored.
    if (stmt->paramDescCount > 0) {
        ParamRefusal refusal;
        const int rc = BuildParamRows(stmt, n, &rows, &rowsSent, &refusal);
        if (rc != kErrNone) {
            SQLUSMALLINT *statuses = stmt->ipd != nullptr ? stmt->ipd->arrayStatus : nullptr;
            if (statuses != nullptr) {
                for (uint64_t l = 0; l < stmt->paramsetSize; ++l)
                    statuses[l] = l == refusal.row ? SQL_PARAM_ERROR : SQL_PARAM_UNUSED;
            }
            if (stmt->paramsProcessed != nullptr) *stmt->paramsProcessed = 0;
            if (refusal.number != 0) PostParamRefused(stmt, rc, refusal);
            return Fail(stmt, rc);
        }
    }
    CallSetError(stmt, Send(stmt, n, std::move(rows)));
    return ExecuteFinish(stmt, rowsSent);
}

SQLRETURN ReturnOutputParams(StmtObj *stmt) {
    const uint16_t n = WorkingCount(stmt);
    const int version = static_cast<int>(stmt->conn->env->odbcVersion);
    StmtFreeResultStorage(stmt);
    const int frc = stmt->backend->ops->DRV_Fetch(stmt->backendStmt, 0, &stmt->fetchBuffer);
    if (frc != 0) {
        CallSetError(stmt, frc);
        StmtGetErrors(stmt);
        return SQL_ERROR;
    }
    stmt->getDataState.column = 0;
    stmt->getDataState.row = 0;
    const ParamLayout layout = ParamLayoutOf(stmt);
    uint16_t column = 0;
    SQLRETURN result = SQL_SUCCESS;
    int warning = kErrNone;  // the code of the last value returned with a warning
    for (uint16_t i = 0; i < n; ++i) {
        if (ParamKindOf(stmt, i) == ParamKind::kInput) continue;
        ++column;
        const ParamRec &rec = stmt->paramRecs[i];
        // A buffer bound as an input is the application's to keep: a value the
        // routine gives back for its marker is dropped.
        if (rec.data == nullptr || rec.paramType == SQL_PARAM_INPUT) continue;
        Binding binding{};
        binding.column = column;
        binding.descRecord = static_cast<uint16_t>(i + 1);
        binding.cType = rec.cType == SQL_C_DEFAULT ? DefaultCType(rec.sqlType, version) : rec.cType;
        binding.decimalDigits = rec.decimalDigits;
        binding.data = static_cast<unsigned char *>(rec.data) + layout.offset;
        const bool variable = binding.cType == SQL_C_CHAR || binding.cType == SQL_C_BINARY ||
                              binding.cType == SQL_C_WCHAR;
        binding.bufferLength = variable ? rec.bufferLength : rec.elementSize;
        auto at = [&](SQLLEN *p) {
            return p == nullptr ? nullptr
                                : reinterpret_cast<SQLLEN *>(reinterpret_cast<unsigned char *>(p) +
                                                             layout.offset);
        };
        binding.lengthPtr = at(rec.lengthPtr);
        binding.indicatorPtr = at(rec.indicatorPtr);
        // Output-parameter mode: the value takes its C type's precision and scale from
        // the APD, as an application sets them there.
        CallSetError(stmt, kErrOutputParams);
        const SQLRETURN rc = GetColumn(stmt, 0, binding, &stmt->fetchBuffer);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
        if (rc == SQL_SUCCESS_WITH_INFO) {
            result = rc;
            warning = stmt->errorCode;
        }
    }
    CallSetError(stmt, warning);
    return result;
}

uint64_t StmtParamRowsUnknown(StmtObj *stmt, uint64_t run) {
    int32_t value = 0;
    uint16_t length = 0;
    if (stmt->backend->ops->DRV_GetInfo(stmt->backendStmt, kPropParamRowsUnknown, &value,
                                        sizeof value, &length) != 0 ||
        value <= 0 || static_cast<uint64_t>(value) > run)
        return 0;
    return static_cast<uint64_t>(value);
}

bool StmtParamRowsRun(StmtObj *stmt, uint64_t limit, uint64_t *run) {
    int32_t value = 0;
    uint16_t length = 0;
    if (stmt->backend->ops->DRV_GetInfo(stmt->backendStmt, kPropParamRowsRun, &value,
                                        sizeof value, &length) != 0 ||
        value < 0 || static_cast<uint64_t>(value) > limit)
        return false;
    *run = static_cast<uint64_t>(value);
    return true;
}

void StmtDropColumnDescs(StmtObj *stmt) {
    StmtFreeColAttrs(stmt);
    ColumnDescsFree(stmt->resultCols, stmt->resultColCount);
    stmt->resultCols = nullptr;
    stmt->resultColCount = 0;
}

SQLRETURN Execute(StmtObj *stmt) {
    // Back-ends that collect data-at-execution values themselves are not served.
    if (stmt->conn->cn_hasV2DAE) return Fail(stmt, kErrNotCapable);
    const SQLRETURN rc = CheckDataAtExecParams(stmt);
    if (rc != SQL_SUCCESS) return rc;
    return ExecuteWithParams(stmt);
}
