// The rows of values SetPos and the bulk operations hand to the cursor layer, built
// from the application's bound columns (read where a fetch writes them, within each
// buffer's length), and the search of those columns for values given at execution
// time.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <string>

#include "odbc/convert/conv_helpers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/results/fetch.h"
#include "odbc/results/fetched_cells.h"
#include "odbc/results/setpos.h"
#include "odbc/statement/get_column.h"
#include "odbc/statement/stmt_exec.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"

namespace {

// The C types whose values have their own length; every other type is its fixed size.
bool HasOwnLength(int16_t cType) {
    return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

bool IsReadOnly(const ColumnDesc &desc) {
    const uint32_t code = (desc.nullable_updatable & kColumnUpdatableMask) >> kColumnUpdatableShift;
    return code != 0 && code - 1 == SQL_ATTR_READONLY;
}

// One bound column's value in one rowset row.
struct BoundValue {
    bool isNull = false;
    const void *data = nullptr;
    SQLLEN length = 0;  // bytes
};

// Reads the value of `b` (read as `cType`) in 0-based rowset row `row`: NULL from the
// indicator (or the length); a value given at execution time from the collected slot
// (no piece at all is an empty value, SQLPutData(SQL_NULL_DATA) NULL, a fixed-size value
// that never came whole 22026); otherwise the application's buffer, SQL_NTS measured
// within the buffer length and a longer length cut to it.  0 or a driver error code.
int ReadBoundValue(StmtObj *stmt, const Binding &b, int16_t cType, uint32_t row, BoundValue *v) {
    *v = BoundValue{};
    const Binding r = RowBinding(stmt, b, row);
    SQLLEN length = SQL_NTS;
    if (r.lengthPtr != nullptr)
        length = LengthWordGet(r.lengthPtr);
    else if (cType == SQL_C_BINARY)
        length = static_cast<SQLLEN>(r.bufferLength);
    if ((r.indicatorPtr != nullptr && LengthWordGet(r.indicatorPtr) == SQL_NULL_DATA) ||
        length == SQL_NULL_DATA) {
        v->isNull = true;
        return kErrNone;
    }
    // An ignored column is left out of the whole operation, never sent for some rows.
    if (length == SQL_COLUMN_IGNORE) return kErrArgumentValue;
    const SQLLEN fixedSize = HasOwnLength(cType) ? 0 : CTypeSize(cType);
    if (IsDataAtExecLength(length)) {
        if (b.daeValues == nullptr || row >= b.slotCount) return fixedSize > 0 ? kErrLengthMismatch : 0;
        const uint64_t collected = b.daeLengths[row];
        if (collected == kDaeDefaultValue) return kErrDefaultParam;
        if (collected == kDaeNullValue) {
            v->isNull = true;
            return kErrNone;
        }
        v->data = b.daeValues[row];
        v->length = static_cast<SQLLEN>(collected);
        if (fixedSize > 0) {
            if (v->data == nullptr || v->length < fixedSize) return kErrLengthMismatch;
            v->length = fixedSize;
        }
        return kErrNone;
    }
    v->data = r.data;
    if (fixedSize > 0) {
        // A fixed-size C type is its size whatever the length word says.
        v->length = fixedSize;
        return kErrNone;
    }
    const int64_t room = r.bufferLength > 0 ? r.bufferLength : 0;
    if (length == SQL_NTS || (length > room && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR)))
        // A text length past the buffer is a fetch's, of a value cut to fit (01004): the
        // text ends where the fetch put its terminator, or the application its own.
        v->length = room > 0 ? TerminatedValueLength(cType, r.data, room) : 0;
    else if (length < 0)
        return kErrBufferLength;
    else
        v->length = std::min<SQLLEN>(length, static_cast<SQLLEN>(room));
    return kErrNone;
}

// Why a value was refused, for its message.
const char *RefusalDetail(int code) {
    switch (code) {
        case kErrArgumentValue: return "SQL_COLUMN_IGNORE in some rows of the operation only";
        case kErrLengthMismatch: return "a value given at execution time did not arrive whole";
        case kErrBufferLength: return "the length of a value is negative";
        case kErrRestrictedType: return "the C type cannot be sent";
        default: return nullptr;
    }
}

}  // namespace

bool SetPosRowIgnored(const StmtObj *stmt, uint32_t row) {
    const SQLUSMALLINT *operations = stmt->ard != nullptr ? stmt->ard->arrayStatus : nullptr;
    return operations != nullptr && operations[row] == SQL_ROW_IGNORE;
}

bool SetPosRowOpsApply(const StmtObj *stmt, int16_t state) {
    return state == kNeedSetPos && stmt->cursor.setPosRow == 0;
}

int16_t BoundCType(StmtObj *stmt, const Binding &binding) {
    int16_t cType = binding.cType;
    if (cType == SQL_ARD_TYPE) {
        const DescRec *rec = DescGetRec(stmt->ard, binding.column);
        cType = rec != nullptr ? rec->conciseType : SQL_C_DEFAULT;
    }
    if (cType == SQL_C_DEFAULT || cType == SQL_ARD_TYPE) {
        cType = ColumnDefaultCType(stmt, binding.column);
        if (cType == SQL_C_DEFAULT) cType = SQL_C_CHAR;
    } else if (cType == SQL_C_BINARY && binding.bufferLength >= int64_t{sizeof(int64_t)}) {
        const ColumnDesc *desc = StmtGetColDesc(stmt, binding.column);
        if (desc != nullptr && desc->sql_type == SQL_BIGINT) cType = SQL_C_SBIGINT;
    }
    return cType;
}

int UpdatableBoundColumns(StmtObj *stmt, uint32_t firstRow, bool needRecords,
                          std::vector<uint16_t> *columns) {
    columns->clear();
    if (needRecords && (stmt->ard == nullptr || stmt->ard->count == 0)) return kErrGeneral;
    if (StmtDescribeCols(stmt) == nullptr) return kErrGeneral;
    for (const Binding *b = stmt->bindings; b != nullptr; b = b->next) {
        if (b->column == 0 || b->column > stmt->resultColCount) continue;
        const Binding r = RowBinding(stmt, *b, firstRow);
        if (r.lengthPtr != nullptr && LengthWordGet(r.lengthPtr) == SQL_COLUMN_IGNORE) continue;
        const ColumnDesc *desc = StmtGetColDesc(stmt, b->column);
        if (desc == nullptr) return kErrGeneral;
        if (!IsReadOnly(*desc)) columns->push_back(b->column);
    }
    std::sort(columns->begin(), columns->end());
    return kErrNone;
}

int BuildRowFromBindings(StmtObj *stmt, const std::vector<uint16_t> &columns, uint32_t firstRow,
                         uint32_t rows, bool rowOps, RowBuffer *out, bool fetchedToo,
                         const std::vector<uint32_t> *bookmarks) {
    stmt->needDataState = kNeedNone;
    if (columns.size() > UINT16_MAX || rows > INT32_MAX) return kErrGeneral;
    struct Source {
        const Binding *binding;
        int16_t cType;
        int16_t sqlType;
        int16_t decimalDigits;
        const DescRec *numeric;  // the ARD record a numeric structure is sent with
    };
    std::vector<Source> sources;
    sources.reserve(columns.size());
    for (uint16_t column : columns) {
        const Binding *b = StmtFindBinding(column, stmt);
        const ColumnDesc *desc = StmtGetColDesc(stmt, column);
        if (b == nullptr || desc == nullptr) return kErrGeneral;
        const int16_t cType = BoundCType(stmt, *b);
        sources.push_back({b, cType, static_cast<int16_t>(desc->sql_type), desc->decimal_digits,
                           cType == SQL_C_NUMERIC ? NumericRecord(stmt->ard, b->column) : nullptr});
    }
    const auto n = static_cast<uint16_t>(sources.size());
    if (RowBufferInit(out, n) != kErrNone) return kErrMemory;
    for (uint16_t j = 0; j < n; ++j) {
        RowBufferColumn &col = out->columns[j];
        col.storage_type =
            ValueColumnType(sources[j].cType, sources[j].sqlType, stmt->conn->narrowParams != 0, &col.cell_width);
    }
    out->columns_in_use = n;
    if (RowBufferAllocRows(out, rows) != kErrNone) return kErrMemory;
    out->row_count = static_cast<int32_t>(rows);

    // What a fetch wrote into a buffer row is of the row it fetched there: by bookmark,
    // a row whose bookmark names another row is the application's alone.
    const int64_t rowsetStart = stmt->cursor.rowsetStart;
    auto recorded = [&](uint32_t row) {
        return fetchedToo && (bookmarks == nullptr ||
                              (rowsetStart >= 1 && (*bookmarks)[row - firstRow] == rowsetStart + row));
    };
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t row = firstRow + i;
        if (rowOps && SetPosRowIgnored(stmt, row)) {
            for (uint16_t j = 0; j < n; ++j) out->columns[j].indicators[i] = kIndIgnoreRow;
            continue;
        }
        const bool fetched = recorded(row);
        for (uint16_t j = 0; j < n; ++j) {
            const Source &s = sources[j];
            RowBufferColumn *col = &out->columns[j];
            const BufferState state =
                fetched ? FetchedCellState(stmt, *s.binding, row) : BufferState::kApplications;
            if (state == BufferState::kNotDelivered) {
                col->indicators[i] = kIndUnchanged;
                continue;
            }
            BoundValue v;
            int rc = ReadBoundValue(stmt, *s.binding, s.cType, row, &v);
            if (rc == kErrNone && v.isNull) {
                col->indicators[i] = state == BufferState::kAsFetched   ? kIndNullAsFetched
                                     : state == BufferState::kAsWritten ? kIndNullAsWritten
                                                                         : kIndNull;
                continue;
            }
            SQL_NUMERIC_STRUCT numeric;
            if (rc == kErrNone && s.cType == SQL_C_NUMERIC)
                v.data = NumericAsDescribed(v.data, s.numeric, &numeric);
            if (rc == kErrNone)
                rc = ValueCellWrite(s.cType, s.sqlType, s.decimalDigits, v.data, v.length, col, i);
            if (rc != kErrNone) {
                const std::string detail = ValueRefusalDetail(rc, s.cType, col, v.data, v.length);
                StmtPostDiagnostic(stmt, rc, row + 1, s.binding->column,
                                   detail.empty() ? RefusalDetail(rc) : detail.c_str());
                return rc;
            }
            col->indicators[i] = state == BufferState::kAsFetched   ? kIndAsFetched
                                 : state == BufferState::kAsWritten ? kIndAsWritten
                                                                     : kIndValue;
        }
    }
    return kErrNone;
}

int BuildRowStatusBuffer(StmtObj *stmt, uint32_t firstRow, uint32_t rows, bool rowOps,
                         RowBuffer *out) {
    if (rows > INT32_MAX || RowBufferInit(out, 1) != kErrNone) return kErrMemory;
    out->columns[0].storage_type = kStoreBit;
    out->columns[0].cell_width = 1;
    out->columns_in_use = 1;
    // Rows are allocated NULL.
    if (RowBufferAllocRows(out, rows) != kErrNone) return kErrMemory;
    out->row_count = static_cast<int32_t>(rows);
    for (uint32_t i = 0; i < rows; ++i) {
        if (rowOps && SetPosRowIgnored(stmt, firstRow + i))
            out->columns[0].indicators[i] = kIndIgnoreRow;
    }
    return kErrNone;
}

int FindDataAtExecColumn(StmtObj *stmt, bool rowOps) {
    const std::vector<uint16_t> &list = stmt->opColumns;
    for (uint32_t row = stmt->daeRow; row < stmt->daeScanEnd; ++row) {
        if (rowOps && SetPosRowIgnored(stmt, row)) continue;
        int16_t index = 0;
        for (const Binding *b = stmt->bindings; b != nullptr; b = b->next, ++index) {
            if (row == stmt->daeRow && index < stmt->daeParamIndex) continue;
            if (std::find(list.begin(), list.end(), b->column) == list.end()) continue;
            const Binding r = RowBinding(stmt, *b, row);
            if (r.indicatorPtr != nullptr && LengthWordGet(r.indicatorPtr) == SQL_NULL_DATA) continue;
            if (r.lengthPtr != nullptr && IsDataAtExecLength(LengthWordGet(r.lengthPtr))) {
                stmt->daeRow = row;
                stmt->daeParamIndex = index;
                return 1;
            }
        }
    }
    stmt->daeRow = 0;
    stmt->daeParamIndex = 0;
    return 0;
}

SQLRETURN SetPosNeedData(StmtObj *stmt, uint32_t firstRow, uint32_t rows, int16_t state) {
    if (stmt->needDataState != kNeedNone) return Fail(stmt, kErrSequence);
    if (AllocRowsetArrays(stmt, uint64_t{firstRow} + rows) != kErrNone)
        return Fail(stmt, kErrMemory);
    stmt->daeParamIndex = 0;
    stmt->daeRow = firstRow;
    stmt->daeCurRow = 0;
    stmt->daeScanEnd = firstRow + rows;
    if (FindDataAtExecColumn(stmt, SetPosRowOpsApply(stmt, state)) == 0) return SQL_SUCCESS;
    // No column is current until the first SQLParamData hands one out.
    stmt->daeMark = -1;
    stmt->needDataState = state;
    return SQL_NEED_DATA;
}
