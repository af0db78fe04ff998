// Stand-in for the fetch module's helpers until the statement layer's fetch exists:
// the rows of a fetch block and the release of a GetData value.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "odbc/stmt_records.h"
#include "odbc/stmt_services.h"
#include "util/column_desc.h"
#include "util/row_buffer.h"

// Bytes one cell of a column counts toward a block.
static uint32_t CellBytes(const ColumnDesc &col) {
    // Negative storage sizes count as zero width.
    const auto width = static_cast<uint32_t>(col.storage_size > 0 ? col.storage_size : 0);
    switch (col.storage_type) {
        case kStoreNone: case kStoreBit: case kStoreInt8: case kStoreUInt8: return 1;
        case kStoreInt16: case kStoreUInt16: return 2;
        case kStoreInt32: case kStoreUInt32: case kStoreFloat: return 4;
        case kStoreDouble: return 8;
        case kStoreDate: case kStoreTime: return 6;
        case kStoreTimestamp: return 16;
        // Wide text counts two bytes per character of the declared width, so a width of 10 counts
        // 20 bytes.
        case kStoreWChar: return 2 * width;
        default:
            // Storage types in the heap range count a fixed 16 bytes whatever their width. Any
            // other type falls back to its declared width.
            if (col.storage_type >= kStoreHeapChar && col.storage_type <= kStoreWChar4)
                return 16;
            return width;
    }
}

// Gives how many rows fit in 65535 bytes, with each cell counting two bytes more than CellBytes.
// For example, an Int32 and a Double column give (2+4)+(2+8)=16 bytes a row, so 65535/16 = 4095
// rows. A null or empty column list gives 0, and so does a row wider than 65535 bytes.
uint16_t RowsPerBlock(const ColumnDesc *descs, uint16_t count) {
    if (descs == nullptr || count == 0) return 0;
    uint64_t rowBytes = 0;
    for (uint16_t i = 0; i < count; ++i) rowBytes += 2 + CellBytes(descs[i]);
    return static_cast<uint16_t>(65535 / rowBytes);
}

// Frees a GetData value only when the state owns it. The owned flag is cleared in every case.
void ColumnValueFree(GetDataState *state) {
    if (state->owned && state->value != nullptr) {
        // For heap types, the value keeps a pointer in its RowBufferHeapCell data field. It is
        // copied out with memcpy and freed before the outer block, because the outer block cannot
        // be read once it is freed.
        if (RowBufferIsHeapType(state->storageType)) {
            void *inner = nullptr;
            std::memcpy(&inner, static_cast<unsigned char *>(state->value) +
                                    offsetof(RowBufferHeapCell, data), sizeof inner);
            std::free(inner);
        }
        std::free(state->value);
        // Nulling the pointer keeps a later call from freeing it again.
        state->value = nullptr;
    }
    state->owned = 0;
}

// Stand-in for the conversion of one stored value, until the fetch module's own
// exists: NULL, and text cells (narrow or wide) read as character, wide, binary,
// integer or double values.  Anything else is "not supported".
#include <sqlext.h>
#include <sqlucode.h>

#include <string>

#include "odbc/conv_helpers.h"
#include "odbc/conv_numeric_text.h"
#include "odbc/error_table.h"
#include "odbc/stmt_obj.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

// Converts one buffered cell into the application's binding and returns the ODBC code, leaving any
// driver error on the statement.
SQLRETURN GetColumn(StmtObj *stmt, uint32_t row, const Binding &binding, const RowBuffer *rows) {
    // Column numbers start at 1. Column 0, a column past columns_in_use, or a row past the
    // buffered rows gives kErrColumnNumber.
    if (binding.column == 0 || binding.column > rows->columns_in_use ||
        row >= RowBufferRows(rows->row_count)) {
        stmt->errorCode = kErrColumnNumber;
        return SQL_ERROR;
    }
    const RowBufferColumn *col = &rows->columns[binding.column - 1];
    // With no indicator pointer, the length pointer receives the NULL report.
    SQLLEN *ind = binding.indicatorPtr != nullptr ? binding.indicatorPtr : binding.lengthPtr;
    // A NULL cell needs somewhere to write SQL_NULL_DATA; without one, the call fails with
    // kErrIndicatorRequired.
    if (col->indicators[row] != kIndValue) {
        if (ind == nullptr) {
            stmt->errorCode = kErrIndicatorRequired;
            return SQL_ERROR;
        }
        *ind = SQL_NULL_DATA;
        return SQL_SUCCESS;
    }
    const RowBufferValue value = RowBufferCellValue(col, row);
    std::string text;
    // Wide heap text is turned into UTF-8, so every conversion below works on narrow text.
    // value.size is in bytes and is halved to count UTF-16 units. A failed conversion gives empty
    // text.
    if (col->storage_type == kStoreHeapWChar) {
        bool replaced = false;
        char *utf8 = utf16_to_utf8_dupn(reinterpret_cast<const SQLWCHAR *>(value.data),
                                        static_cast<SQLLEN>(value.size / 2), &replaced);
        text = utf8 != nullptr ? utf8 : "";
        s_free(utf8);
    } else {
        text.assign(reinterpret_cast<const char *>(value.data), value.size);
    }
    int err = 0;
    SQLRETURN rc;
    SQLLEN *len = binding.lengthPtr;
    switch (binding.cType) {
        case SQL_C_CHAR: case SQL_C_WCHAR:
            rc = StoreTextResult(text.data(), static_cast<SQLLEN>(text.size()), true,
                                 binding.cType, binding.data, binding.bufferLength, len, &err);
            break;
        case SQL_C_BINARY:
            rc = StoreBinaryResult(text.data(), static_cast<SQLLEN>(text.size()), true,
                                   binding.data, binding.bufferLength, len, &err);
            break;
        case SQL_C_LONG: case SQL_C_SLONG: {
            int32_t v = 0;
            // The parsers read c_str() with SQL_NTS, so parsing stops at the first embedded zero
            // byte. The value is stored only after a successful parse.
            rc = CharToNumber(text.c_str(), SQL_NTS, INT32_MIN, INT32_MAX, &v, &err);
            if (rc == SQL_SUCCESS) rc = StoreFixedResult(v, binding.data, len, &err);
            break;
        }
        case SQL_C_SBIGINT: {
            int64_t v = 0;
            rc = CharToNumber64(text.c_str(), SQL_NTS, INT64_MIN, INT64_MAX, &v, &err);
            if (rc == SQL_SUCCESS) rc = StoreFixedResult(v, binding.data, len, &err);
            break;
        }
        case SQL_C_DOUBLE: {
            double v = 0;
            rc = CharToDecimal(text.c_str(), SQL_NTS, &v, &err);
            if (rc == SQL_SUCCESS) rc = StoreFixedResult(v, binding.data, len, &err);
            break;
        }
        default:
            rc = RefuseResult(kErrNotSupported, &err);
            break;
    }
    // The helpers' error code replaces the statement's code only when it is set.
    if (err != 0) stmt->errorCode = err;
    return rc;
}
