// The parameter rows an execution hands to the back-end, built from the application's
// parameter bindings: where each row's value, length and indicator are (row-wise or
// column-wise, with the bind offset), how long each value is, and the cell each value
// becomes.
//
// Every column's storage type follows from its C type (and, for character data sent
// to a binary column or binary data to a character one, its SQL type) alone: a NULL
// or a value given at execution time only sets that row's indicator, so no row can
// make another row's bytes read as a different type.  Variable-length values (character, wide and binary data, and exact
// decimal text for SQL_C_NUMERIC) travel in heap cells sized to each value, so one
// long value in a large array costs its own length only, and a value's bytes are never
// cut at a NUL: the back-end refuses such a value instead of sending part of it.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "odbc/convert/conv_datetime.h"
#include "odbc/convert/conv_helpers.h"
#include "odbc/convert/conv_numeric_text.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/stmt_exec.h"
#include "util/codepage.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

namespace {

const unsigned char *Advance(const void *base, int64_t bytes) {
    return static_cast<const unsigned char *>(base) + bytes;
}

// Row `row` of an array of 8-byte words (lengths and indicators), wherever the rows
// put it.
SQLLEN WordAt(const SQLLEN *base, const ParamLayout &layout, uint64_t row) {
    const int64_t step = layout.bindType != 0 ? layout.bindType : int64_t{sizeof(SQLLEN)};
    return LengthWordGet(reinterpret_cast<const SQLLEN *>(
        Advance(base, layout.offset + static_cast<int64_t>(row) * step)));
}

// Bytes between two rows' values of a column-wise bound parameter.
int64_t ElementStride(const ParamRec &rec) {
    switch (rec.cType) {
        case SQL_C_CHAR:
        case SQL_C_BINARY:
            return rec.bufferLength > 0 ? rec.bufferLength : static_cast<int64_t>(rec.columnSize);
        case SQL_C_WCHAR:
            return rec.bufferLength > 0 ? rec.bufferLength
                                        : 2 * static_cast<int64_t>(rec.columnSize);
        default:
            return rec.elementSize;
    }
}

SQLLEN IndicatorAt(const ParamRec &rec, const ParamLayout &layout, uint64_t row) {
    return rec.indicatorPtr != nullptr ? WordAt(rec.indicatorPtr, layout, row) : 0;
}

bool IsFixedSize(const ParamRec &rec) { return rec.elementSize > 0; }

SQLLEN MeasureTerminated(const ParamRec &rec, const void *data) {
    return TerminatedValueLength(rec.cType, data, rec.bufferLength);
}

// One row's value as the application gave it.
struct ParamValue {
    bool isNull = false;
    const void *data = nullptr;
    SQLLEN length = 0;  // bytes
};

// Reads row `row` of `rec`.  0, or the error code of a length the driver cannot use.
int ReadValue(const ParamRec &rec, const ParamLayout &layout, uint64_t row, ParamValue *v) {
    *v = ParamValue{};
    if (IndicatorAt(rec, layout, row) == SQL_NULL_DATA) {
        v->isNull = true;
        return kErrNone;
    }
    const SQLLEN length = ParamRawLength(rec, layout, row);
    if (rec.lengthPtr != nullptr && IsDataAtExecLength(length)) {
        if (rec.daeValues == nullptr || row >= rec.slotCount) {
            v->isNull = true;
            return kErrNone;
        }
        const uint64_t collected = rec.daeLengths[row];
        if (collected == kDaeDefaultValue) return kErrDefaultParam;
        v->data = rec.daeValues[row];
        v->length = static_cast<SQLLEN>(collected);
        // SQLPutData(SQL_NULL_DATA) as the value's last word, or a fixed-size value
        // that never arrived whole: NULL.
        if (collected == kDaeNullValue ||
            (IsFixedSize(rec) && (v->data == nullptr || v->length < rec.elementSize))) {
            *v = ParamValue{};
            v->isNull = true;
        }
        return kErrNone;
    }
    // A record without a value buffer holds a value only as NULL by its indicator or
    // given at execution time: otherwise it is unbound (a descriptor field written
    // after the binding unbinds it).
    v->data = ParamDataAt(rec, layout, row);
    if (v->data == nullptr) return kErrParamCount;
    // A fixed-size C type is its size whatever the length word says.
    if (IsFixedSize(rec)) {
        v->length = rec.elementSize;
        return kErrNone;
    }
    if (length == SQL_NTS) {
        v->length = MeasureTerminated(rec, v->data);
    } else if (length == SQL_DEFAULT_PARAM) {
        return kErrDefaultParam;
    } else if (length < 0) {
        return kErrBufferLength;
    } else {
        v->length = length;
    }
    return kErrNone;
}

// Text of a date, time or timestamp structure in the one order every DateStyle reads
// alike.
std::string IsoText(StorageType storage, const SQL_TIMESTAMP_STRUCT &ts) {
    char buf[64];
    if (storage == kStoreDate) {
        auto d = reinterpret_cast<const SQL_DATE_STRUCT *>(&ts);
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d->year, unsigned{d->month},
                      unsigned{d->day});
        return buf;
    }
    if (storage == kStoreTime) {
        auto t = reinterpret_cast<const SQL_TIME_STRUCT *>(&ts);
        std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned{t->hour}, unsigned{t->minute},
                      unsigned{t->second});
        return buf;
    }
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", ts.year,
                          unsigned{ts.month}, unsigned{ts.day}, unsigned{ts.hour},
                          unsigned{ts.minute}, unsigned{ts.second});
    std::string out(buf, static_cast<size_t>(n));
    if (ts.fraction != 0) {
        n = std::snprintf(buf, sizeof buf, ".%09u", unsigned{ts.fraction});
        while (n > 1 && buf[n - 1] == '0') --n;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

bool IsDateTimeType(int16_t sqlType) {
    switch (sqlType) {
        case SQL_DATE: case SQL_TYPE_DATE: case SQL_TIME: case SQL_TYPE_TIME:
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP:
            return true;
        default:
            return false;
    }
}

bool IsBinaryType(int16_t sqlType) {
    return sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY;
}

bool IsCharacterType(int16_t sqlType) {
    switch (sqlType) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
        case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
            return true;
        default:
            return false;
    }
}

// Binary data for a character SQL type is its bytes as the connection's narrow text
// (the ANSI code page): bytes the code page cannot read, or a NUL, are no text of it.
bool IsCodePageText(const char *bytes, size_t n) {
    if (std::memchr(bytes, '\0', n) != nullptr) return false;
    const CodePageProgress p = CodePageToUtf16(bytes, n, nullptr, 0);
    return !p.replaced && p.in_used == n;
}

// Stores `bytes` bytes (units for wide text: `length` counts units) as the heap value
// of a cell.  0 or 16.
int PutHeap(RowBufferColumn *col, uint32_t row, const void *bytes, size_t size, uint32_t length) {
    RowBufferHeapCell cell{length, 0, nullptr};
    if (size > 0) {
        cell.data = RowBufferMalloc(size);
        if (cell.data == nullptr) return kErrMemory;
        std::memcpy(cell.data, bytes, size);
    }
    RowBufferHeapCellSet(col, row, cell);
    return kErrNone;
}

int PutText(RowBufferColumn *col, uint32_t row, const std::string &text) {
    if (col->storage_type == kStoreHeapWChar) {
        // Only the ASCII forms of dates and numbers come here.
        std::u16string wide(text.begin(), text.end());
        return PutHeap(col, row, wide.data(), wide.size() * 2, static_cast<uint32_t>(wide.size()));
    }
    return PutHeap(col, row, text.data(), text.size(), static_cast<uint32_t>(text.size()));
}

// Unit `i` of wide text at any address.
char16_t UnitAt(const void *data, size_t i) {
    char16_t u;
    std::memcpy(&u, static_cast<const unsigned char *>(data) + 2 * i, sizeof u);
    return u;
}

bool IsSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Units of the character at unit `i` of `n` units: 2 for a surrogate pair, else 1.
size_t CharUnits(const void *data, size_t n, size_t i) {
    const char16_t u = UnitAt(data, i);
    if (u < 0xD800 || u > 0xDBFF || i + 1 >= n) return 1;
    const char16_t next = UnitAt(data, i + 1);
    return next >= 0xDC00 && next <= 0xDFFF ? 2 : 1;
}

// True when the character at unit `i` (CharUnits `units` long) is a lone surrogate: no
// character, in UTF-8 nor in any charset.
bool IsLoneSurrogate(const void *data, size_t i, size_t units) {
    return units == 1 && IsSurrogate(UnitAt(data, i));
}

bool HasLoneSurrogate(const void *data, size_t n) {
    for (size_t i = 0, units; i < n; i += units) {
        units = CharUnits(data, n, i);
        if (IsLoneSurrogate(data, i, units)) return true;
    }
    return false;
}

// Wide text as narrow text of the ANSI code page, the client charset of a session that
// takes no wide text: a character the code page lacks, or a lone surrogate, has no
// bytes there and is refused (22018), never replaced.
int PutWideAsNarrow(RowBufferColumn *col, uint32_t row, const void *data, uint32_t units) {
    if (units == 0) return PutHeap(col, row, nullptr, 0, 0);
    std::u16string text(units, u'\0');  // aligned for the converter
    std::memcpy(text.data(), data, size_t{units} * 2);
    SQLLEN bytes = 0;
    bool replaced = false;
    const SPtr<char> narrow(wide_to_ansi_dupn(reinterpret_cast<const SQLWCHAR *>(text.data()),
                                              static_cast<SQLLEN>(text.size()), &bytes, &replaced));
    if (replaced || narrow == nullptr) return kErrCastValue;
    return PutHeap(col, row, narrow.get(), static_cast<size_t>(bytes), static_cast<uint32_t>(bytes));
}

// The largest fraction of a second a timestamp holds, in nanoseconds.
constexpr SQLUINTEGER kMaxFraction = 999999999;

// A 64-bit integer as its decimal text in a fixed character cell (wide enough for any).
template <typename T>
int PutDecimal(const void *data, RowBufferColumn *col, uint32_t row) {
    T x;
    std::memcpy(&x, data, sizeof x);
    char *cell = reinterpret_cast<char *>(RowBufferCell(col, row));
    const auto r = std::to_chars(cell, cell + col->cell_width - 1, x);
    *r.ptr = '\0';
    return kErrNone;
}

// Hexadecimal digits for a binary column: their length / 2 bytes into a heap cell.
int PutHexBytes(RowBufferColumn *col, uint32_t row, std::string_view digits) {
    std::string bytes(digits.size() / 2, '\0');
    const int rc = HexToBinary(reinterpret_cast<unsigned char *>(bytes.data()), digits.data(),
                               static_cast<SQLLEN>(digits.size()));
    if (rc != kErrNone) return rc;
    return PutHeap(col, row, bytes.data(), bytes.size(), static_cast<uint32_t>(bytes.size()));
}

// A timestamp's fraction (nanoseconds) as a time or timestamp that keeps `digits`
// digits of it, at most microseconds (the server's precision): the digits beyond are
// cut, never rounded, so that the server never carries the value into the next
// second, minute or day.  Other SQL types take the fraction whole.  A fraction of a
// second or more is no fraction, whatever the SQL type (22008).
int CutFraction(SQLUINTEGER *fraction, int16_t sqlType, int16_t digits) {
    if (*fraction > kMaxFraction) return kErrDateOverflow;
    switch (sqlType) {
        case SQL_TIME: case SQL_TYPE_TIME: case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: break;
        default: return kErrNone;
    }
    SQLUINTEGER unit = 1;
    for (int d = std::clamp<int>(digits, 0, kServerFractionDigits); d < 9; ++d) unit *= 10;
    *fraction -= *fraction % unit;
    return kErrNone;
}

}  // namespace

int ValueCellWrite(int16_t cType, int16_t sqlType, int16_t fractionDigits, const void *data,
                   SQLLEN size, RowBufferColumn *col, uint32_t row) {
    if (size < 0 || static_cast<uint64_t>(size) > UINT32_MAX) return kErrBufferLength;
    const auto length = static_cast<size_t>(size);
    switch (cType) {
        case SQL_C_CHAR: {
            const char *text = static_cast<const char *>(data);
            if (IsBinaryType(sqlType)) return PutHexBytes(col, row, std::string_view(text, length));
            if (length > 0 && text[0] == '{' && IsDateTimeType(sqlType)) {
                SQL_TIMESTAMP_STRUCT ts{};
                const StorageType kind =
                    CharToDateTime(&ts, sizeof ts, text, static_cast<SQLLEN>(length), sqlType);
                if (kind != kStoreNone) return PutText(col, row, IsoText(kind, ts));
            }
            return PutHeap(col, row, text, length, static_cast<uint32_t>(length));
        }
        case SQL_C_WCHAR: {
            // An odd length ends in half a unit: no text to send, and never one cut.
            if (length % 2 != 0) return kErrBufferLength;
            const auto units = static_cast<uint32_t>(length / 2);
            if (IsBinaryType(sqlType)) {
                // The digits as narrow text: a unit beyond ASCII is no digit (22018).
                std::string digits(units, '?');
                for (uint32_t i = 0; i < units; ++i) {
                    SQLWCHAR u;
                    std::memcpy(&u, static_cast<const char *>(data) + 2 * size_t{i}, sizeof u);
                    if (u < 0x80) digits[i] = static_cast<char>(u);
                }
                return PutHexBytes(col, row, digits);
            }
            if (units > 0 && IsDateTimeType(sqlType)) {
                SQLWCHAR first;
                std::memcpy(&first, data, sizeof first);
                if (first == u'{') {
                    // The units may sit at any address: copied out before reading.
                    std::u16string text(units, u'\0');
                    std::memcpy(text.data(), data, size_t{units} * 2);
                    SQL_TIMESTAMP_STRUCT ts{};
                    const StorageType kind =
                        WCharToDateTime(&ts, sizeof ts, reinterpret_cast<const SQLWCHAR *>(text.data()),
                                        units, sqlType);
                    if (kind != kStoreNone) return PutText(col, row, IsoText(kind, ts));
                }
            }
            if (col->storage_type == kStoreHeapChar) return PutWideAsNarrow(col, row, data, units);
            if (HasLoneSurrogate(data, units)) return kErrCastValue;
            return PutHeap(col, row, data, size_t{units} * 2, units);
        }
        case SQL_C_BINARY:
            if (IsCharacterType(sqlType) && length > 0 &&
                !IsCodePageText(static_cast<const char *>(data), length))
                return kErrCastValue;
            return PutHeap(col, row, data, length, static_cast<uint32_t>(length));
        case SQL_C_NUMERIC: {
            SQL_NUMERIC_STRUCT num;
            std::memcpy(&num, data, sizeof num);
            return PutText(col, row, NumericToText(&num));
        }
        case SQL_C_SBIGINT:
            return PutDecimal<int64_t>(data, col, row);
        case SQL_C_UBIGINT:
            return PutDecimal<uint64_t>(data, col, row);
        case SQL_C_GUID: {
            SQLGUID guid;
            std::memcpy(&guid, data, sizeof guid);
            GuidToChar(reinterpret_cast<char *>(RowBufferCell(col, row)), &guid);
            return kErrNone;
        }
        case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_TIMESTAMP: {
            SQL_TIMESTAMP_STRUCT ts;
            std::memcpy(&ts, data, sizeof ts);
            if (int rc = CutFraction(&ts.fraction, sqlType, fractionDigits); rc != kErrNone) return rc;
            std::memcpy(RowBufferCell(col, row), &ts, sizeof ts);
            return kErrNone;
        }
        default:
            // Fixed-size values: the C type's bytes as they are.  A C type without a
            // cell of its own (one the binding calls accept for fetching only) is
            // refused rather than copied over a heap cell.
            if (RowBufferIsHeapType(col->storage_type)) return kErrRestrictedType;
            std::memcpy(RowBufferCell(col, row), data, col->cell_width);
            return kErrNone;
    }
}

const DescRec *NumericRecord(const DescObj *desc, int record) {
    return desc != nullptr ? DescGetRec(desc, record) : nullptr;
}

const void *NumericAsDescribed(const void *data, const DescRec *rec, SQL_NUMERIC_STRUCT *copy) {
    std::memcpy(copy, data, sizeof *copy);
    if (rec != nullptr) {
        copy->precision = static_cast<SQLCHAR>(rec->precision);
        copy->scale = static_cast<SQLSCHAR>(rec->scale);
    }
    return copy;
}

StorageType ValueColumnType(int16_t cType, int16_t sqlType, bool narrowText, uint32_t *width) {
    if ((cType == SQL_C_CHAR || cType == SQL_C_WCHAR) && IsBinaryType(sqlType))
        return CTypeToRowType(SQL_C_BINARY, width);
    if (cType == SQL_C_BINARY && IsCharacterType(sqlType)) return CTypeToRowType(SQL_C_CHAR, width);
    if (cType == SQL_C_WCHAR && narrowText) return CTypeToRowType(SQL_C_CHAR, width);
    return CTypeToRowType(cType, width);
}

std::string ValueRefusalDetail(int code, int16_t cType, const RowBufferColumn *col, const void *data,
                               SQLLEN size) {
    char what[160];
    if (code == kErrDateOverflow && (cType == SQL_C_TIMESTAMP || cType == SQL_C_TYPE_TIMESTAMP) &&
        data != nullptr) {
        SQL_TIMESTAMP_STRUCT ts;
        std::memcpy(&ts, data, sizeof ts);
        std::snprintf(what, sizeof what,
                      "its fraction of a second, %u nanoseconds, is a second or more, which no timestamp holds",
                      unsigned{ts.fraction});
        return what;
    }
    if (code == kErrBufferLength && cType == SQL_C_WCHAR && size > 0 && size % 2 != 0) {
        std::snprintf(what, sizeof what, "its length in bytes (%lld) is odd: it ends in half a wide character",
                      static_cast<long long>(size));
        return what;
    }
    const bool narrow = col->storage_type == kStoreHeapChar;
    if (code != kErrCastValue || cType != SQL_C_WCHAR || (!narrow && col->storage_type != kStoreHeapWChar) ||
        data == nullptr || size < 2)
        return {};
    // The first character without bytes where the text goes: a lone surrogate, or, for
    // a narrow column, one the code page lacks.
    const auto n = static_cast<size_t>(size) / 2;
    for (size_t i = 0, units; i < n; i += units) {
        units = CharUnits(data, n, i);
        const char16_t u = UnitAt(data, i);
        if (IsLoneSurrogate(data, i, units)) {
            std::snprintf(what, sizeof what, "its text holds a lone surrogate (U+%04X), which is no character",
                          unsigned{u});
            return what;
        }
        if (!narrow) continue;
        const SQLWCHAR ch[2] = {u, units == 2 ? UnitAt(data, i + 1) : u'\0'};
        SQLLEN bytes = 0;
        bool replaced = false;
        const SPtr<char> ignored(wide_to_ansi_dupn(ch, static_cast<SQLLEN>(units), &bytes, &replaced));
        if (replaced) {
            const uint32_t point = units == 2 ? 0x10000 + ((ch[0] - 0xD800u) << 10) + (ch[1] - 0xDC00u) : u;
            std::snprintf(what, sizeof what, "its text holds U+%04X, which the client charset %s cannot hold",
                          point, CodePageName());
            return what;
        }
    }
    return {};
}

SQLLEN TerminatedValueLength(int16_t cType, const void *data, int64_t bufferLength) {
    if (cType == SQL_C_WCHAR) {
        const auto *units = static_cast<const unsigned char *>(data);
        const int64_t max = bufferLength > 0 ? bufferLength / 2 : INT64_MAX / 2;
        int64_t n = 0;
        for (; n < max; ++n) {
            SQLWCHAR u;
            std::memcpy(&u, units + 2 * n, sizeof u);
            if (u == 0) break;
        }
        return static_cast<SQLLEN>(2 * n);
    }
    const char *text = static_cast<const char *>(data);
    return static_cast<SQLLEN>(bufferLength > 0
                                   ? strnlen(text, static_cast<size_t>(bufferLength))
                                   : std::strlen(text));
}

ParamLayout ParamLayoutOf(const StmtObj *stmt) {
    ParamLayout layout{};
    const DescObj *apd = stmt->apd;
    if (apd != nullptr) {
        if (apd->bindOffset != nullptr) layout.offset = *apd->bindOffset;
        layout.bindType = apd->bindType;
    }
    return layout;
}

const void *ParamDataAt(const ParamRec &rec, const ParamLayout &layout, uint64_t row) {
    if (rec.data == nullptr) return nullptr;
    const int64_t step = layout.bindType != 0 ? layout.bindType : ElementStride(rec);
    return Advance(rec.data, layout.offset + static_cast<int64_t>(row) * step);
}

SQLLEN ParamRawLength(const ParamRec &rec, const ParamLayout &layout, uint64_t row) {
    if (rec.lengthPtr == nullptr) return static_cast<SQLLEN>(rec.elementSize);
    return WordAt(rec.lengthPtr, layout, row);
}

StorageType CTypeToRowType(int16_t cType, uint32_t *width) {
    StorageType type = kStoreHeapChar;
    uint32_t w = 0;
    switch (cType) {
        case SQL_C_DOUBLE: type = kStoreDouble; w = 8; break;
        case SQL_C_LONG: case SQL_C_SLONG: type = kStoreInt32; w = 4; break;
        case SQL_C_SHORT: case SQL_C_SSHORT: type = kStoreInt16; w = 2; break;
        case SQL_C_FLOAT: type = kStoreFloat; w = 4; break;
        case SQL_C_DATE: case SQL_C_TYPE_DATE: type = kStoreDate; w = 6; break;
        case SQL_C_TIME: case SQL_C_TYPE_TIME: type = kStoreTime; w = 6; break;
        case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: type = kStoreTimestamp; w = 16; break;
        case SQL_C_UTINYINT: type = kStoreUInt8; w = 1; break;
        case SQL_C_SBIGINT: case SQL_C_UBIGINT: type = kStoreChar; w = 32; break;
        case SQL_C_TINYINT: case SQL_C_STINYINT: type = kStoreInt8; w = 1; break;
        case SQL_C_ULONG: type = kStoreUInt32; w = 4; break;
        case SQL_C_USHORT: type = kStoreUInt16; w = 2; break;
        case SQL_C_GUID: type = kStoreChar; w = 37; break;
        case SQL_C_WCHAR: type = kStoreHeapWChar; break;
        case SQL_C_BIT: type = kStoreBit; w = 1; break;
        case SQL_C_BINARY: type = kStoreHeapBinary; break;
        default: break;  // SQL_C_CHAR, and SQL_C_NUMERIC as exact decimal text
    }
    if (type == kStoreHeapChar || type == kStoreHeapWChar || type == kStoreHeapBinary)
        w = sizeof(RowBufferHeapCell);
    if (width != nullptr) *width = w;
    return type;
}

void ParamRowsDeleter::operator()(RowBuffer *rows) const {
    if (rows == nullptr) return;
    RowBufferClear(rows);
    s_free(rows);
}

int BuildParamRows(StmtObj *stmt, uint16_t n, ParamRows *out, uint32_t *rows, ParamRefusal *refusal) {
    *refusal = ParamRefusal{};
    *rows = 0;
    const bool narrowText = stmt->conn->narrowParams != 0;
    const ParamLayout layout = ParamLayoutOf(stmt);
    const uint64_t setSize = stmt->paramsetSize;
    const SQLUSMALLINT *operations = stmt->apd != nullptr ? stmt->apd->arrayStatus : nullptr;
    uint64_t count = 0;
    for (uint64_t l = 0; l < setSize; ++l) {
        if (operations == nullptr || operations[l] != SQL_PARAM_IGNORE) ++count;
    }
    if (count > INT32_MAX) return kErrRowValue;

    const uint16_t columns = static_cast<uint16_t>(stmt->inParamCount + stmt->inOutParamCount);
    ParamRows buffer(static_cast<RowBuffer *>(s_alloc(1, sizeof(RowBuffer))));
    if (RowBufferInit(buffer.get(), columns) != 0) return kErrMemory;
    // Parameter position of each column, in order, and the APD record a numeric
    // structure's precision and scale come from (looked up once, not for each row).
    std::basic_string<uint16_t> positions;
    std::vector<const DescRec *> numericRecs;
    for (uint16_t i = 0; i < n && positions.size() < columns; ++i) {
        if (ParamKindOf(stmt, i) == ParamKind::kOutput) continue;
        RowBufferColumn &col = buffer->columns[positions.size()];
        const ParamRec &rec = stmt->paramRecs[i];
        col.storage_type = ValueColumnType(rec.cType, rec.sqlType, narrowText, &col.cell_width);
        positions.push_back(i);
        numericRecs.push_back(rec.cType == SQL_C_NUMERIC ? NumericRecord(stmt->apd, i + 1) : nullptr);
    }
    buffer->columns_in_use = static_cast<uint16_t>(positions.size());
    if (RowBufferAllocRows(buffer.get(), static_cast<uint32_t>(count)) != 0) return kErrMemory;
    buffer->row_count = static_cast<int32_t>(count);

    uint32_t k = 0;
    for (uint64_t l = 0; l < setSize; ++l) {
        if (operations != nullptr && operations[l] == SQL_PARAM_IGNORE) continue;
        for (size_t j = 0; j < positions.size(); ++j) {
            const ParamRec &rec = stmt->paramRecs[positions[j]];
            RowBufferColumn *col = &buffer->columns[j];
            // A buffer bound as an output holds no value (nor a length set for one):
            // the routine's input/output parameter receives NULL.
            if (rec.paramType == SQL_PARAM_OUTPUT) {
                col->indicators[k] = kIndNull;
                continue;
            }
            ParamValue v;
            int rc = ReadValue(rec, layout, l, &v);
            if (rc == kErrNone && v.isNull) {
                col->indicators[k] = kIndNull;
                continue;
            }
            SQL_NUMERIC_STRUCT numeric;
            if (rc == kErrNone && rec.cType == SQL_C_NUMERIC)
                v.data = NumericAsDescribed(v.data, numericRecs[j], &numeric);
            if (rc == kErrNone)
                rc = ValueCellWrite(rec.cType, rec.sqlType, kServerFractionDigits, v.data, v.length, col, k);
            if (rc != kErrNone) {
                refusal->row = l;
                refusal->number = static_cast<uint16_t>(positions[j] + 1);
                refusal->detail = ValueRefusalDetail(rc, rec.cType, col, v.data, v.length);
                return rc;
            }
            col->indicators[k] = kIndValue;
        }
        ++k;
    }
    *rows = k;
    *out = std::move(buffer);
    return kErrNone;
}
