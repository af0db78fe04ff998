// One cell of a row buffer into the application's buffer (see get_column.h): the
// column and row checks, the bookmark column, NULL values, SQL_C_DEFAULT and
// SQL_ARD_TYPE, the partial-retrieval state, and the dispatch by storage type to the
// converter of the value's family.
#include "odbc/statement/get_column.h"

#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>

#include "drv_pgr95/rowset.h"
#include "odbc/convert/conv_datetime.h"
#include "odbc/convert/conv_helpers.h"
#include "odbc/convert/conv_numeric.h"
#include "odbc/convert/conv_to_c.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/stmt_services.h"
#include "platform/trace.h"
#include "scrs/scs.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"

namespace {

enum class Family { kChar, kWide, kBinary, kOther };

Family FamilyOf(StorageType storage) {
    switch (storage) {
        case kStoreChar: case kStoreHeapChar: case kStoreCharNul:
        case kStoreChar1: case kStoreChar2: case kStoreChar4:
            return Family::kChar;
        case kStoreWChar: case kStoreWCharNul: case kStoreHeapWChar: case kStoreWChar4:
            return Family::kWide;
        case kStoreBinary: case kStoreHeapBinary:
        case kStoreBinary1: case kStoreBinary2: case kStoreBinary4:
            return Family::kBinary;
        default:
            return Family::kOther;
    }
}

bool IsPieceType(int c_type) {
    return c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_BINARY;
}

// The C type a family's values are held as, for ConvertedTextLength.
int16_t HeldAs(Family family) {
    return family == Family::kChar ? SQL_C_CHAR
           : family == Family::kWide ? SQL_C_WCHAR
                                     : SQL_C_BINARY;
}

// Whether a piece of the family's value as `c_type` converts (its length in the C type
// is not its length held): text between the code page and UTF-16, bytes as digits.
bool Converts(Family family, int16_t c_type) {
    switch (family) {
        case Family::kChar: return c_type == SQL_C_WCHAR;
        case Family::kWide: return c_type == SQL_C_CHAR;
        case Family::kBinary: return c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR;
        default: return false;
    }
}

// A converting copy measures the whole value it is given, for the length it reports.
// Given all that remains of a long value, every piece would cost the rest of the
// value, and reading it in small pieces would cost its length squared.  A piece after
// the first is given a window instead: enough of the value to overflow the buffer whatever the
// characters (a byte or unit held gives at least a quarter of a byte converted; the
// margin holds the character cut at the window's end), with the length still to
// deliver measured once and counted down (GetDataState::targetLeft).
constexpr SQLLEN kWindowMargin = 32;

bool WindowFits(SQLLEN len, SQLLEN bufferLength) {
    return bufferLength >= 0 && (len - kWindowMargin) / 4 > bufferLength;
}

// A character, wide or binary value of `len` bytes through its family's converter;
// `used` receives the source bytes that went into the buffer, and the state's split
// carries a character cut between pieces (conv_to_c.h).
SQLRETURN ConvertPiece(Family family, const unsigned char *value, SQLLEN len, int16_t c_type,
                       const Binding *b, int *err, int scale, int precision, SQLLEN *used,
                       GetDataState *st) {
    SQLLEN split = st->split;
    SQLRETURN rc;
    switch (family) {
        case Family::kChar:
            rc = ConvertCHAR(reinterpret_cast<const char *>(value), len, len, c_type, b->data,
                             b->bufferLength, b->lengthPtr, err, scale, precision, used, &split);
            break;
        case Family::kWide:
            rc = ConvertWCHAR(value, len, len, c_type, b->data, b->bufferLength, b->lengthPtr,
                              err, scale, precision, used, &split);
            break;
        default:
            rc = ConvertBINARY(value, len, len, c_type, b->data, b->bufferLength, b->lengthPtr,
                               err, used, &split);
            break;
    }
    st->split = static_cast<uint32_t>(split);
    return rc;
}

// A later piece of a cut value: as ConvertPiece, through a window of the rest when
// that is long and converts (see kWindowMargin), with the length still to deliver
// measured at the first such piece and counted down (GetDataState::targetLeft).
SQLRETURN ConvertNextPiece(Family family, const unsigned char *value, SQLLEN len, int16_t c_type,
                           const Binding *b, int *err, SQLLEN *used, GetDataState *st) {
    if (!WindowFits(len, b->bufferLength) || !Converts(family, c_type)) {
        st->targetLeft = -1;
        return ConvertPiece(family, value, len, c_type, b, err, 0, 0, used, st);
    }
    const SQLLEN splitBefore = st->split;
    const int16_t held = HeldAs(family);
    const SQLLEN left = st->targetLeft >= 0
                            ? st->targetLeft
                            : ConvertedTextLength(held, value, len, c_type) - splitBefore;
    const SQLLEN window = 4 * b->bufferLength + kWindowMargin;
    const SQLRETURN rc = ConvertPiece(family, value, window, c_type, b, err, 0, 0, used, st);
    if (rc == SQL_SUCCESS_WITH_INFO && *err == kErrTruncated) {
        if (b->lengthPtr != nullptr) LengthWordSet(b->lengthPtr, left);
        st->targetLeft =
            left + splitBefore - ConvertedTextLength(held, value, *used, c_type) - st->split;
        return rc;
    }
    // A window the piece did not fill (never for the characters there are): the whole
    // rest then.
    *err = 0;
    st->split = static_cast<uint32_t>(splitBefore);
    st->targetLeft = -1;
    return ConvertPiece(family, value, len, c_type, b, err, 0, 0, used, st);
}

// A fixed-width cell (integer, floating point, date/time) through its converter.
SQLRETURN ConvertFixed(StorageType storage, const unsigned char *cell, int16_t c_type,
                       const Binding *b, int *err, int scale, int precision, int digits) {
    void *dest = b->data;
    const SQLLEN len = b->bufferLength;
    SQLLEN *out = b->lengthPtr;
    switch (storage) {
        case kStoreBit: case kStoreUInt8: case kStoreInt8:
            return ConvertBYTE(cell[0], storage == kStoreInt8, c_type, dest, len, out, err, scale,
                               precision);
        case kStoreInt16: case kStoreUInt16: {
            uint16_t v;
            std::memcpy(&v, cell, sizeof v);
            return ConvertSHORT(v, storage == kStoreInt16, c_type, dest, len, out, err, scale,
                                precision);
        }
        case kStoreInt32: case kStoreUInt32: {
            uint32_t v;
            std::memcpy(&v, cell, sizeof v);
            return ConvertLONG(v, storage == kStoreInt32, c_type, dest, len, out, err, scale,
                               precision);
        }
        case kStoreFloat: {
            float v;
            std::memcpy(&v, cell, sizeof v);
            return ConvertFLOAT(v, c_type, dest, len, out, err, scale, precision);
        }
        case kStoreDouble: {
            double v;
            std::memcpy(&v, cell, sizeof v);
            return ConvertDOUBLE(v, c_type, dest, len, out, err, scale, precision);
        }
        case kStoreDate: {
            SQL_DATE_STRUCT v;
            std::memcpy(&v, cell, sizeof v);
            return ConvertDATE(&v, c_type, dest, len, out, err);
        }
        case kStoreTime: {
            SQL_TIME_STRUCT v;
            std::memcpy(&v, cell, sizeof v);
            return ConvertTIME(&v, c_type, dest, len, out, err);
        }
        case kStoreTimestamp: {
            SQL_TIMESTAMP_STRUCT v;
            std::memcpy(&v, cell, sizeof v);
            return ConvertTIMESTAMP(&v, c_type, dest, len, out, digits, err);
        }
        default:
            return RefuseResult(kErrRestrictedType, err);
    }
}

// The bookmark column: the row's number as an 8-byte integer.  SQL_C_UBIGINT (the
// 64-bit SQL_C_BOOKMARK) is written whole; SQL_C_BINARY respects the buffer length.
SQLRETURN GetBookmark(StmtObj *stmt, uint32_t row, const Binding *b, const RowBuffer *rows) {
    if (b->cType != SQL_C_BINARY && b->cType != SQL_C_UBIGINT) return Fail(stmt, kErrProgramType);
    if (b->data == nullptr) return Fail(stmt, kErrArgumentValue);
    if (row >= RowBufferRows(rows->row_count)) return Fail(stmt, kErrCursorState);
    int64_t bookmark = 0;
    const int code = RowBookmark(stmt, row, rows, &bookmark);
    if (code != 0) return Fail(stmt, code);
    if (b->indicatorPtr != nullptr) LengthWordSet(b->indicatorPtr, 0);
    int err = 0;
    const SQLRETURN rc = b->cType == SQL_C_UBIGINT
                             ? StoreFixedResult(bookmark, b->data, b->lengthPtr, &err)
                             : StoreBinaryResult(&bookmark, sizeof bookmark, true, b->data,
                                                 b->bufferLength, b->lengthPtr, &err);
    CallSetError(stmt, err);
    return rc;
}

// The effective C type of SQL_C_DEFAULT for a column.
int16_t DefaultFor(const StmtObj *stmt, const ColumnDesc *desc) {
    const EnvObj *env = stmt->conn->env;
    const int version = env != nullptr && env->odbcVersion == 2 ? 2 : 3;
    const int32_t sqlType = desc->sql_type;
    if (version == 2 &&
        (sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR || sqlType == SQL_WLONGVARCHAR))
        return SQL_C_CHAR;
    return DefaultCType(sqlType, version);
}

// Continues a cut value of the cell the state holds.
SQLRETURN Continue(StmtObj *stmt, Binding *b) {
    GetDataState &st = stmt->getDataState;
    if (st.remaining == 0) return SQL_NO_DATA;
    if (b->cType != st.cType && b->cType != SQL_C_DEFAULT) return SQL_NO_DATA;
    const auto cType = static_cast<int16_t>(st.cType);
    if (b->data == nullptr) return Fail(stmt, kErrArgumentValue);
    int err = 0;
    SQLLEN used = 0;
    const auto *value = static_cast<const unsigned char *>(st.value);
    const SQLRETURN rc =
        ConvertNextPiece(FamilyOf(st.storageType), value, st.remaining, cType, b, &err, &used, &st);
    if (rc == SQL_SUCCESS_WITH_INFO && err == kErrTruncated) {
        st.value = const_cast<unsigned char *>(value) + used;
        st.remaining -= static_cast<uint32_t>(used);
    } else {
        st.remaining = 0;
    }
    CallSetError(stmt, err);
    return rc;
}

}  // namespace

int16_t ColumnDefaultCType(StmtObj *stmt, uint16_t column) {
    const ColumnDesc *descs = StmtDescribeCols(stmt);
    if (descs == nullptr || column == 0 || column > stmt->resultColCount) return SQL_C_DEFAULT;
    return DefaultFor(stmt, &descs[column - 1]);
}

Binding ColumnBinding(uint16_t column, int16_t cType, SQLPOINTER data, int64_t bufferLength,
                      SQLLEN *lengthPtr) {
    Binding b{};
    b.column = column;
    b.cType = cType;
    b.data = data;
    b.bufferLength = bufferLength;
    b.lengthPtr = lengthPtr;
    b.indicatorPtr = lengthPtr;
    return b;
}

int RowBookmark(StmtObj *stmt, uint32_t row, const RowBuffer *rows, int64_t *bookmark) {
    if (rows == &stmt->fetchBuffer) {
        // The block's current row (blockRow - 1) is the forward count's last row.
        *bookmark = static_cast<int64_t>(stmt->forwardRowNumber) - (int64_t{stmt->blockRow} - 1) +
                    row;
        return 0;
    }
    if (rows == &stmt->forwardHead) {
        // The rows a forward-only rowset left in an earlier block: its first ones.
        *bookmark = static_cast<int64_t>(stmt->forwardRowNumber) - stmt->forwardRowsetRows + 1 +
                    (int64_t{row} - stmt->forwardHeadFirst);
        return 0;
    }
    int32_t fromCursor = 0;
    const int code = SC_GetBookmark(&stmt->cursor, row, &fromCursor);
    *bookmark = fromCursor;  // sign-extended
    return code;
}

SQLRETURN GetColumn(StmtObj *stmt, uint32_t row, const Binding &bound, const RowBuffer *rows) {
    Binding local = bound;  // SQL_C_DEFAULT may size the buffer length
    Binding *binding = &local;
    // 1. Output-parameter mode.
    const bool outMode = stmt->errorCode == kErrOutputParams;
    CallSetError(stmt, 0);

    // 2. Column check.
    const uint16_t col = binding->column;
    if ((col == 0 && stmt->cursor.useBookmarks == 0) || col > rows->columns_in_use) {
        if (TraceOn()) TraceLog("GetColumn: col out of range (%d,%d)", col, rows->columns_in_use);
        return Fail(stmt, kErrColumnNumber);
    }
    // 3. Bookmark column.
    if (col == 0) return GetBookmark(stmt, row, binding, rows);

    // 4. Continuation of the cell the state holds.
    GetDataState &st = stmt->getDataState;
    if (st.column == col && st.row == row + 1) return Continue(stmt, binding);

    // 5. A new cell.
    if (binding->indicatorPtr != nullptr) LengthWordSet(binding->indicatorPtr, 0);
    if (row >= RowBufferRows(rows->row_count)) {
        if (TraceOn()) TraceLog("GetColumn: row out of range (%d,%d)", row, rows->row_count);
        return Fail(stmt, kErrCursorState);
    }
    const RowBufferColumn &cells = rows->columns[col - 1];

    // 6, 7. Decimal digits and the effective C type from the column's description.
    const bool ownDigits = outMode && stmt->recountParams != 0;
    int digits = binding->decimalDigits;
    int16_t cType = binding->cType;
    bool binaryOfBigint = false;
    // Without a description of the cell's column (the rows of a procedure call's
    // output parameters may have none) the binding's own values stand.
    const ColumnDesc *descs = ownDigits ? nullptr : StmtDescribeCols(stmt);
    if (!ownDigits && descs == nullptr && stmt->errorCode != 0) return SQL_ERROR;
    int dateKind = 0;  // a date/time column: its values are the server's text
    if (descs != nullptr && col <= stmt->resultColCount) {
        const ColumnDesc &desc = descs[col - 1];
        digits = desc.decimal_digits;
        dateKind = DateTimeKindOf(desc.sql_type);
        if (cType == SQL_C_DEFAULT) {
            cType = DefaultFor(stmt, &desc);
            if (binding->bufferLength == 0) binding->bufferLength = CTypeSize(cType);
        } else if (cType == SQL_C_BINARY && desc.sql_type == SQL_BIGINT) {
            // The 8-byte integer, not its digits.
            cType = SQL_C_SBIGINT;
            binaryOfBigint = true;
        }
    }

    // 8. Precision and scale from the descriptor record: an output parameter's own APD
    //    record (its number, not the place of its value in the row), else the
    //    column's ARD record.
    int scale = 0, precision = 0;
    if (binding->cType == SQL_ARD_TYPE || cType == SQL_C_NUMERIC) {
        const DescRec *rec =
            outMode ? DescGetRec(stmt->apd, binding->descRecord != 0 ? binding->descRecord : col)
                    : DescGetRec(stmt->ard, col);
        if (binding->cType == SQL_ARD_TYPE) {
            // The ARD has no record for the column: there is no type to convert to.
            if (rec == nullptr) return Fail(stmt, kErrRestrictedType);
            cType = rec->conciseType;
        }
        if (cType == SQL_C_NUMERIC && rec != nullptr) {
            precision = rec->precision;
            scale = rec->scale;
        }
    }

    // 9. Start the state on this cell (a call refused above leaves the cell unread).
    st.column = col;
    st.row = static_cast<uint16_t>(row + 1);
    ColumnValueFree(&st);
    st.remaining = 0;
    st.split = 0;
    st.targetLeft = -1;

    // 10. NULL.
    const int16_t indicator = cells.indicators[row];
    if (indicator == kIndNull) {
        if (binding->indicatorPtr == nullptr) return Fail(stmt, kErrIndicatorRequired);
        LengthWordSet(binding->indicatorPtr, SQL_NULL_DATA);
        ClearBoundValue(binding, cType);
        return SQL_SUCCESS;
    }
    // A value the back-end could not store fails where it stands (its row, its column).
    if (indicator == kIndValueError) return Fail(stmt, kErrCastValue);
    // 11. A value left on the server: no back-end of this driver leaves one.
    if (indicator == kIndLongAside) return Fail(stmt, kErrNotCapable);

    // 12. The value in the cell.
    st.storageType = cells.storage_type;
    if (binding->data == nullptr) return Fail(stmt, kErrArgumentValue);
    if (binaryOfBigint && binding->bufferLength < static_cast<int64_t>(sizeof(int64_t)))
        return Fail(stmt, kErrNumericRange);
    int err = 0;
    const Family family = FamilyOf(cells.storage_type);
    if (family == Family::kChar && dateKind != 0) {
        // A date, time or timestamp the back-end keeps as the server's text: in pieces
        // as any text when the buffer takes what may not be cut, else through the
        // date/time converter (a structure, or a refusal).
        const RowBufferValue text = RowBufferCellValue(&cells, row);
        const auto *chars = reinterpret_cast<const char *>(text.data);
        const auto size = static_cast<SQLLEN>(text.size);
        if (!DateTimeTextInPieces(chars, size, dateKind, cType, binding->bufferLength)) {
            const SQLRETURN rc = ConvertDateTimeText(chars, size, dateKind, cType, binding->data,
                                                     binding->bufferLength, binding->lengthPtr, &err);
            CallSetError(stmt, err);
            return rc;
        }
    }
    if (family == Family::kOther) {
        // 13. Fixed-width values are delivered whole in one call.
        const SQLRETURN rc = ConvertFixed(cells.storage_type, RowBufferCell(&cells, row), cType,
                                          binding, &err, scale, precision, digits);
        CallSetError(stmt, err);
        return rc;
    }
    const RowBufferValue value = RowBufferCellValue(&cells, row);
    SQLLEN used = 0;
    const auto len = static_cast<SQLLEN>(value.size);
    const SQLRETURN rc =
        ConvertPiece(family, value.data, len, cType, binding, &err, scale, precision, &used, &st);
    // 14. A cut piece leaves the rest for the next call on this cell.
    if (rc == SQL_SUCCESS_WITH_INFO && err == kErrTruncated && IsPieceType(cType)) {
        st.cType = cType;
        st.value = const_cast<unsigned char *>(value.data) + used;
        st.remaining = static_cast<uint32_t>(len - used);
    }
    CallSetError(stmt, err);
    return rc;
}
