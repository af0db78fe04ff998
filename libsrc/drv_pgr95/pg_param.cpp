// Parameter values as SQL text (see pg_param.h).
#include "drv_pgr95/pg_param.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "drv_pgr95/pg_catalog.h"
#include "drv_pgr95/pg_charset.h"
#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_escape_scan.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_session.h"
#include "drv_pgr95/pg_sql_names.h"
#include "drv_pgr95/pg_variant.h"
#include "drv_pgr95/pg_zone_text.h"
#include "util/codepage.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/mem_pool.h"
#include "util/row_buffer.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

namespace {

constexpr const char kCantConvert[] = "Can't convert string data to DBMS codepage";
constexpr const char kNulInText[] =
    "Parameter value holds a NUL character, which cannot be sent to the server";
constexpr const char kBadLength[] = "Parameter value is longer than its buffer";

struct CastEntry {
    int32_t sqlType;
    const char *cast;
};

// Casts by SQL type (ODBC 2 and 3 date and time codes alike).  Character types get no
// cast, so the server takes the literal as the type its context needs; binary values
// carry their own "::bytea".
constexpr CastEntry kCasts[] = {
    {SQL_BIT, "::bool"},          {SQL_TINYINT, "::int2"},      {SQL_SMALLINT, "::int2"},
    {SQL_BIGINT, "::int8"},       {SQL_INTEGER, "::int4"},      {SQL_FLOAT, "::float8"},
    {SQL_DOUBLE, "::float8"},     {SQL_REAL, "::float4"},       {SQL_DATE, "::date"},
    {SQL_TYPE_DATE, "::date"},    {SQL_TIME, "::time"},         {SQL_TYPE_TIME, "::time"},
    {SQL_TIMESTAMP, "::timestamp"}, {SQL_TYPE_TIMESTAMP, "::timestamp"},
    {SQL_LONGVARCHAR, ""},        {SQL_CHAR, ""},               {SQL_VARCHAR, ""},
    {SQL_WLONGVARCHAR, ""},       {SQL_WCHAR, ""},              {SQL_WVARCHAR, ""},
    {SQL_BINARY, ""},             {SQL_VARBINARY, ""},          {SQL_LONGVARBINARY, ""},
};

// Posts the conversion error; false.
bool CantConvert(PgErrorList *errors) {
    PgPostErrorText(errors, kCantConvert, kErrGeneral);
    return false;
}

// Converts `text` in direction `dir` of the connection's converter.  False (posted)
// when any of it cannot be converted.
bool Convert(const PgParamContext &ctx, PgConvDir dir, std::string_view text, std::string *out,
             PgErrorList *errors) {
    return PgConvertText(ctx.conv, dir, text, out) == 0 ? true : CantConvert(errors);
}

// UTF-16 units as UTF-8, every unit kept (a zero unit too, for the caller to refuse).
// False (posted) for a lone surrogate: it has no UTF-8 form.
bool Utf16ToUtf8(const SQLWCHAR *units, size_t n, std::string *out, PgErrorList *errors) {
    const SQLLEN count = static_cast<SQLLEN>(n);
    out->resize(static_cast<size_t>(utf16_utf8_length(units, count)));
    bool replaced = false;
    out->resize(static_cast<size_t>(
        utf16_to_utf8_n(units, out->data(), count, static_cast<SQLLEN>(out->size()), nullptr, &replaced)));
    return replaced ? CantConvert(errors) : true;
}

// Narrow application text (ANSI code page on a wide connection) to what the server
// reads: *send is `text` itself when it needs no conversion (no copy is made), else
// the converted text in *scratch.  Bytes the code page cannot decode are refused
// (posted), never replaced.
bool NarrowForServer(const PgParamContext &ctx, std::string_view text, std::string *scratch,
                     std::string_view *send, PgErrorList *errors) {
    *send = text;
    if (CharsetConvHas(ctx.conv, kConvClientToServer)) {
        if (!Convert(ctx, kConvClientToServer, text, scratch, errors)) return false;
        *send = *scratch;
        return true;
    }
    if (!ctx.wideClient) return true;
    std::string_view utf8 = text;
    std::string decoded;
    if (!CodePageIsUtf8()) {
        SQLLEN units = 0;
        bool replaced = false;
        SPtr<SQLWCHAR> wide(ansi_to_wide_dupn(text.data(), static_cast<SQLLEN>(text.size()), &units,
                                              &replaced));
        if (replaced) return CantConvert(errors);
        if (!Utf16ToUtf8(wide.get(), static_cast<size_t>(units), &decoded, errors)) return false;
        utf8 = decoded;
    }
    if (CharsetConvHas(ctx.conv, kConvUtf8ToServer)) {
        if (!Convert(ctx, kConvUtf8ToServer, utf8, scratch, errors)) return false;
    } else if (utf8.data() == text.data()) {
        return true;
    } else {
        *scratch = std::move(decoded);
    }
    *send = *scratch;
    return true;
}

// Wide application text (UTF-16 units) to what the server reads: UTF-8 on a wide
// connection (through the converter when the server needs another charset), the ANSI
// code page otherwise.  A character that has no place there is refused (posted).
bool WideForServer(const PgParamContext &ctx, const SQLWCHAR *units, size_t n,
                   std::string *out, PgErrorList *errors) {
    if (!ctx.wideClient) {
        SQLLEN bytes = 0;
        bool replaced = false;
        SPtr<char> a(wide_to_ansi_dupn(units, static_cast<SQLLEN>(n), &bytes, &replaced));
        if (replaced) return CantConvert(errors);
        out->assign(a ? a.get() : "", a ? static_cast<size_t>(bytes) : 0);
        return true;
    }
    if (!CharsetConvHas(ctx.conv, kConvUtf8ToServer)) return Utf16ToUtf8(units, n, out, errors);
    std::string utf8;
    return Utf16ToUtf8(units, n, &utf8, errors) && Convert(ctx, kConvUtf8ToServer, utf8, out, errors);
}

// A converted text as the server reads it; a NUL inside it is refused (the query text
// is NUL-terminated on the wire, so the server could never receive it).
int CheckedText(std::string_view text, PgErrorList *errors) {
    if (text.find('\0') == std::string_view::npos) return kErrNone;
    PgPostErrorText(errors, kNulInText, kErrGeneral);
    return kErrGeneral;
}

bool IsWideStorage(uint32_t type) { return type >= kStoreWChar && type <= kStoreWChar4; }

// Length prefix of the counted storage types (kStoreChar1 to kStoreBinary4 and
// kStoreWChar4), in bytes.
size_t PrefixSize(uint32_t type) {
    switch (type) {
    case kStoreChar1: case kStoreBinary1: return 1;
    case kStoreChar2: case kStoreBinary2: return 2;
    default: return 4;
    }
}

// The counted bytes of a prefixed cell, checked against the cell's width.
bool PrefixedBytes(const RowBufferColumn *col, uint32_t row, std::string_view *bytes) {
    const unsigned char *cell = RowBufferCell(col, row);
    size_t prefix = PrefixSize(col->storage_type);
    if (col->cell_width < prefix) return false;
    uint32_t count = 0;
    if (prefix == 1) {
        count = cell[0];
    } else if (prefix == 2) {
        uint16_t c;
        memcpy(&c, cell, 2);
        count = c;
    } else {
        memcpy(&count, cell, 4);
    }
    size_t room = col->cell_width - prefix;
    size_t unit = col->storage_type == kStoreWChar4 ? 2 : 1;
    if (count > room / unit) return false;
    *bytes = std::string_view(reinterpret_cast<const char *>(cell + prefix), count * unit);
    return true;
}

// The bytes of a fixed or NUL-terminated narrow cell, up to its first NUL.
std::string_view FixedText(const RowBufferColumn *col, uint32_t row) {
    const char *cell = reinterpret_cast<const char *>(RowBufferCell(col, row));
    return std::string_view(cell, strnlen(cell, col->cell_width));
}

// Units of a fixed or zero-terminated wide cell, up to its first zero unit.
size_t FixedUnits(const RowBufferColumn *col, uint32_t row, std::u16string *units) {
    const unsigned char *cell = RowBufferCell(col, row);
    size_t max = col->cell_width / 2;
    units->resize(max);
    memcpy(units->data(), cell, max * 2);
    size_t n = 0;
    while (n < max && (*units)[n] != 0) ++n;
    units->resize(n);
    return n;
}

int WideText(const SQLWCHAR *units, size_t n, const PgParamContext &ctx, PgErrorList *errors,
             std::string *scratch, std::string_view *text) {
    if (!WideForServer(ctx, units, n, scratch, errors)) return kErrGeneral;
    *text = *scratch;
    return CheckedText(*text, errors);
}

int NarrowText(std::string_view bytes, const PgParamContext &ctx, PgErrorList *errors,
               std::string *scratch, std::string_view *text) {
    if (!NarrowForServer(ctx, bytes, scratch, text, errors)) return kErrGeneral;
    return CheckedText(*text, errors);
}

// A binary value as bytea text: "\x" and hexadecimal digits from 9.0 on, the escape
// format ("\ooo" for every byte outside printable ASCII, and for backslash) before.
// Its literal doubles the backslashes as the server needs and is cast to bytea.
void ByteaText(std::string_view bytes, int32_t serverVersion, std::string *text) {
    text->clear();
    if (serverVersion >= kPgVersionByteaHex) {
        text->resize(bytes.size() * 2 + 3);
        (*text)[0] = '\\';
        (*text)[1] = 'x';
        pg_hex_encode(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &(*text)[2]);
        text->pop_back();  // the encoder's NUL
        return;
    }
    for (unsigned char b : bytes) {
        if (b < 0x20 || b > 0x7E || b == '\\') {
            char oct[5];
            snprintf(oct, sizeof oct, "\\%03o", b);
            *text += oct;
        } else {
            *text += static_cast<char>(b);
        }
    }
}

// A number in the C locale.
template <typename T>
void IntegerText(T value, std::string *text) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    text->assign(buf, r.ptr);
}

// Shortest text that reads back as the same value (std::to_chars never uses the
// locale); the server's own words for the non-finite values.
template <typename T>
void FloatText(T value, std::string *text) {
    if (std::isnan(value)) {
        *text = "NaN";
    } else if (std::isinf(value)) {
        *text = value < 0 ? "-Infinity" : "Infinity";
    } else {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, value);
        text->assign(buf, r.ptr);
    }
}

template <typename T>
T CellAs(const RowBufferColumn *col, uint32_t row) {
    T v;
    memcpy(&v, RowBufferCell(col, row), sizeof v);
    return v;
}

// ISO dates and times: the one order that no DateStyle reads differently.  A
// negative year is a BC year of the same magnitude ("0044-03-15 BC" for year -44),
// the rule by which such dates are read into the structures.
void AppendYearMonthDay(std::string &out, int year, unsigned month, unsigned day) {
    char buf[48];
    const int n = snprintf(buf, sizeof buf, "%04d-%02u-%02u", year < 0 ? -year : year, month, day);
    out.append(buf, static_cast<size_t>(n));
}

void AppendEra(std::string &out, int year) {
    if (year < 0) out += " BC";
}

void DateText(const SQL_DATE_STRUCT &d, std::string *text) {
    text->clear();
    AppendYearMonthDay(*text, d.year, d.month, d.day);
    AppendEra(*text, d.year);
}

// What a timestamp structure sends for the SQL type it is bound as: a date its date
// alone, a time of day its time alone (the fields the type ignores may hold anything:
// an application leaves a time's date zero), anything else the whole timestamp.
enum class TimestampPart { kWhole, kDate, kTimeOfDay };

TimestampPart TimestampPartOf(std::optional<int32_t> sqlType) {
    if (!sqlType.has_value()) return TimestampPart::kWhole;
    switch (*sqlType) {
    case SQL_DATE: case SQL_TYPE_DATE: return TimestampPart::kDate;
    case SQL_TIME: case SQL_TYPE_TIME: return TimestampPart::kTimeOfDay;
    default: return TimestampPart::kWhole;
    }
}

int TimestampText(const SQL_TIMESTAMP_STRUCT &ts, TimestampPart part, std::string *text) {
    if (ts.fraction > 999999999u) return kErrDateOverflow;
    text->clear();
    if (part != TimestampPart::kTimeOfDay) AppendYearMonthDay(*text, ts.year, ts.month, ts.day);
    if (part != TimestampPart::kDate) {
        char buf[96];
        int n = snprintf(buf, sizeof buf, "%s%02u:%02u:%02u", text->empty() ? "" : " ", unsigned(ts.hour),
                         unsigned(ts.minute), unsigned(ts.second));
        text->append(buf, static_cast<size_t>(n));
        if (ts.fraction != 0) {
            // The fraction counts nanoseconds: nine digits, trailing zeros dropped.
            n = snprintf(buf, sizeof buf, ".%09u", unsigned(ts.fraction));
            while (n > 1 && buf[n - 1] == '0') --n;
            text->append(buf, static_cast<size_t>(n));
        }
    }
    if (part != TimestampPart::kTimeOfDay) AppendEra(*text, ts.year);
    return kErrNone;
}

// A parameter value as the server reads it: its text, in the cell itself or in
// *scratch, and whether it is bytea text (see PgAppendParamValue).
struct ValueText {
    std::string_view text;
    bool null = false;
    bool bytea = false;
};

// The value of `row` of the parameter column `col` as the server reads it, a timestamp
// structure as the part that its SQL type `sqlType` (none: unknown) takes.  Codes as
// PgAppendParamValue.
int ValueTextOf(const RowBufferColumn *col, uint32_t row, const PgParamContext &ctx,
                PgErrorList *errors, std::string *scratch, ValueText *out,
                std::optional<int32_t> sqlType = std::nullopt) {
    *out = ValueText{};
    // Without wide text (the narrow deliverable) a wide cell has no form to send, even
    // as NULL: the binding itself is what is refused.
    if (!kPgVariant.wideText && IsWideStorage(col->storage_type)) {
        LOG_AT(kLogNotice, "Unhandled parameter type %u", col->storage_type);
        return kErrNotCapable;
    }
    if (col->indicators[row] != kIndValue) {
        out->null = true;
        return kErrNone;
    }
    // A value written into *scratch is the text.
    auto written = [&]() {
        out->text = *scratch;
        return kErrNone;
    };
    std::string_view bytes;
    switch (col->storage_type) {
    case kStoreChar:
    case kStoreCharNul:
        return NarrowText(FixedText(col, row), ctx, errors, scratch, &out->text);
    case kStoreHeapChar: {
        RowBufferHeapCell cell = RowBufferHeapCellGet(col, row);
        if (cell.data == nullptr && cell.length != 0) break;
        return NarrowText(std::string_view(static_cast<const char *>(cell.data), cell.length), ctx,
                          errors, scratch, &out->text);
    }
    case kStoreChar1:
    case kStoreChar2:
    case kStoreChar4:
        if (!PrefixedBytes(col, row, &bytes)) break;
        return NarrowText(bytes, ctx, errors, scratch, &out->text);
    case kStoreWChar:
    case kStoreWCharNul: {
        std::u16string units;
        size_t n = FixedUnits(col, row, &units);
        return WideText(reinterpret_cast<const SQLWCHAR *>(units.data()), n, ctx, errors, scratch,
                        &out->text);
    }
    case kStoreHeapWChar: {
        RowBufferHeapCell cell = RowBufferHeapCellGet(col, row);
        if (cell.data == nullptr && cell.length != 0) break;
        return WideText(static_cast<const SQLWCHAR *>(cell.data), cell.length, ctx, errors, scratch,
                        &out->text);
    }
    case kStoreWChar4: {
        if (!PrefixedBytes(col, row, &bytes)) break;
        std::u16string units(bytes.size() / 2, u'\0');
        memcpy(units.data(), bytes.data(), units.size() * 2);
        return WideText(reinterpret_cast<const SQLWCHAR *>(units.data()), units.size(), ctx, errors,
                        scratch, &out->text);
    }
    case kStoreBinary:
        out->bytea = true;
        ByteaText(std::string_view(reinterpret_cast<const char *>(RowBufferCell(col, row)), col->cell_width),
                  ctx.serverVersion, scratch);
        return written();
    case kStoreHeapBinary: {
        RowBufferHeapCell cell = RowBufferHeapCellGet(col, row);
        if (cell.data == nullptr && cell.length != 0) break;
        out->bytea = true;
        ByteaText(std::string_view(static_cast<const char *>(cell.data), cell.length), ctx.serverVersion,
                  scratch);
        return written();
    }
    case kStoreBinary1:
    case kStoreBinary2:
    case kStoreBinary4:
        if (!PrefixedBytes(col, row, &bytes)) break;
        out->bytea = true;
        ByteaText(bytes, ctx.serverVersion, scratch);
        return written();
    case kStoreBit:
    case kStoreInt8: IntegerText(int{CellAs<int8_t>(col, row)}, scratch); return written();
    case kStoreInt16: IntegerText(CellAs<int16_t>(col, row), scratch); return written();
    case kStoreInt32: IntegerText(CellAs<int32_t>(col, row), scratch); return written();
    case kStoreUInt8: IntegerText(unsigned{CellAs<uint8_t>(col, row)}, scratch); return written();
    case kStoreUInt16: IntegerText(CellAs<uint16_t>(col, row), scratch); return written();
    case kStoreUInt32: IntegerText(CellAs<uint32_t>(col, row), scratch); return written();
    case kStoreFloat: FloatText(CellAs<float>(col, row), scratch); return written();
    case kStoreDouble: FloatText(CellAs<double>(col, row), scratch); return written();
    case kStoreDate: DateText(CellAs<SQL_DATE_STRUCT>(col, row), scratch); return written();
    case kStoreTime: {
        auto t = CellAs<SQL_TIME_STRUCT>(col, row);
        char buf[32];
        snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned(t.hour), unsigned(t.minute),
                 unsigned(t.second));
        *scratch = buf;
        return written();
    }
    case kStoreTimestamp:
        if (int rc = TimestampText(CellAs<SQL_TIMESTAMP_STRUCT>(col, row), TimestampPartOf(sqlType), scratch);
            rc != kErrNone)
            return rc;
        return written();
    default:
        LOG_AT(kLogNotice, "Unhandled parameter type %u", col->storage_type);
        return kErrNotCapable;
    }
    PgPostErrorText(errors, kBadLength, kErrGeneral);
    return kErrGeneral;
}

}  // namespace

void PgAppendLiteral(std::string &out, std::string_view text, int32_t serverVersion, unsigned charset) {
    if ((charset & kScanCharsetMask) == 0) {
        // Every byte of a quote or a backslash is one: the runs between them go whole.
        const bool backslash = text.find('\\') != std::string_view::npos;
        if (backslash && serverVersion >= kPgVersionEStrings) out += 'E';
        out += '\'';
        size_t from = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c != '\'' && (c != '\\' || !backslash)) continue;
            out.append(text, from, i + 1 - from);
            out += c;
            from = i + 1;
        }
        out.append(text, from);
        out += '\'';
        return;
    }
    // A backslash or a quote is one only where a character begins: in some client
    // charsets the later bytes of a character may read as either.
    bool backslash = false;
    for (size_t i = 0, end; i < text.size() && !backslash; i = end) {
        end = PgCharEnd(text, i, charset);
        backslash = PgIsBackslash(text, i, end, charset);
    }
    if (backslash && serverVersion >= kPgVersionEStrings) out += 'E';
    out.reserve(out.size() + text.size() + 3);
    out += '\'';
    for (size_t i = 0; i < text.size();) {
        const size_t end = PgCharEnd(text, i, charset);
        if ((end == i + 1 && text[i] == '\'') || (backslash && PgIsBackslash(text, i, end, charset)))
            out.append(text, i, end - i);
        out.append(text, i, end - i);
        i = end;
    }
    out += '\'';
}

namespace {

// The date/time SQL types, with the cast that keeps the time zone a value's text names
// where the cast of the type would drop it: a timestamp or a time of day keeps it in
// the type with a zone; a date has no such type (null: the text is refused).
struct ZonedCast {
    int32_t sqlType;
    const char *cast;
};
constexpr ZonedCast kZonedCasts[] = {
    {SQL_TIMESTAMP, "::timestamptz"}, {SQL_TYPE_TIMESTAMP, "::timestamptz"},
    {SQL_TIME, "::timetz"},           {SQL_TYPE_TIME, "::timetz"},
    {SQL_DATE, nullptr},              {SQL_TYPE_DATE, nullptr},
};

const ZonedCast *ZonedCastOf(int32_t sqlType) {
    for (const ZonedCast &z : kZonedCasts)
        if (z.sqlType == sqlType) return &z;
    return nullptr;
}

// Appends a cast ("::int4", or nothing for ""): on a server with schemas, to the type
// of that name in pg_catalog, so that no type of the same name in a schema of the
// application's search_path takes the value.
void AppendCast(std::string &out, std::string_view cast, int32_t serverVersion) {
    if (cast.empty()) return;
    out += "::";
    if (serverVersion >= kPgVersionSchemas) out += QV_SCHEMA_PG;
    out += cast.substr(2);
}

// Posts why a date text with a zone is refused, for parameter `number`.
int ZoneRefused(int number, PgErrorList *errors) {
    char message[200];
    snprintf(message, sizeof message,
             "Parameter %d: its text names a time zone, which a date cannot keep; bind a "
             "timestamp as SQL_TYPE_TIMESTAMP, or the text as SQL_VARCHAR",
             number);
    PgPostErrorText(errors, message, kErrDatetimeFormat);
    return kErrDatetimeFormat;
}

}  // namespace

int PgAppendParamValue(std::string &out, const RowBufferColumn *col, uint32_t row,
                       const PgParamContext &ctx, PgErrorList *errors) {
    return PgAppendCastParamValue(out, col, row, std::nullopt, 0, ctx, errors);
}

int PgAppendCastParamValue(std::string &out, const RowBufferColumn *col, uint32_t row,
                           std::optional<int32_t> sqlType, int number, const PgParamContext &ctx,
                           PgErrorList *errors, std::string_view assignedType) {
    std::string scratch;
    ValueText value;
    const int rc = ValueTextOf(col, row, ctx, errors, &scratch, &value, sqlType);
    if (rc != kErrNone) return rc;
    const char *cast = nullptr;
    if (sqlType.has_value()) {
        cast = PgParamCast(*sqlType);
        if (cast == nullptr) LOG_AT(kLogNotice, "Unhandled sqltype %d", *sqlType);
        const ZonedCast *zoned = ZonedCastOf(*sqlType);
        if (zoned != nullptr && !value.null && !value.bytea && PgTextNamesZone(value.text)) {
            if (zoned->cast == nullptr) return ZoneRefused(number, errors);
            cast = zoned->cast;
        }
    }
    // The one cast the value would carry, left out when it names the column's type.
    const std::string_view only = value.bytea ? (cast == nullptr || *cast == '\0' ? "::bytea" : "")
                                              : (cast != nullptr ? cast : "");
    const bool leftOut = !assignedType.empty() && only.size() > 2 && only.substr(2) == assignedType;
    if (value.null) {
        out += "NULL";
    } else {
        PgAppendLiteral(out, value.text, ctx.serverVersion, ctx.scanCharset);
        if (value.bytea && !leftOut) AppendCast(out, "::bytea", ctx.serverVersion);
    }
    if (cast != nullptr && !leftOut) AppendCast(out, cast, ctx.serverVersion);
    return kErrNone;
}

int PgAppendArrayLiteral(std::string &out, const RowBufferColumn *col, uint32_t first, uint32_t n,
                         const PgParamContext &ctx, PgErrorList *errors) {
    std::string array = "{", scratch;
    for (uint32_t r = first; r < first + n; ++r) {
        ValueText value;
        const int rc = ValueTextOf(col, r, ctx, errors, &scratch, &value);
        if (rc != kErrNone) return rc;
        if (r > first) array += ',';
        if (value.null) {
            array += "NULL";
            continue;
        }
        // Every element quoted, its quotes and backslashes escaped: no element text is
        // read as NULL, a separator or a nested array.
        const std::string_view t = value.text;
        // An integer needs no quotes (the server reads it a little faster).
        const std::string_view digits = t.substr(!t.empty() && t[0] == '-' ? 1 : 0);
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
            array.append(t);
            continue;
        }
        // Per character of the client charset: a later byte of a character that reads
        // as a quote or a backslash is none.
        array += '"';
        for (size_t i = 0, end; i < t.size(); i = end) {
            end = PgCharEnd(t, i, ctx.scanCharset);
            if ((end == i + 1 && t[i] == '"') || PgIsBackslash(t, i, end, ctx.scanCharset)) array += '\\';
            array.append(t, i, end - i);
        }
        array += '"';
    }
    array += '}';
    PgAppendLiteral(out, array, ctx.serverVersion, ctx.scanCharset);
    return kErrNone;
}

PgParamContext PgParamContextOf(const PgConnRec *conn) {
    PgParamContext ctx;
    ctx.conv = conn->charsetConv;
    ctx.wideClient = conn->wideClient != 0;
    ctx.serverVersion = conn->serverVersion;
    ctx.scanCharset = conn->session.scanCharset;
    return ctx;
}

int PgConvertText(CharsetConv *conv, PgConvDir dir, std::string_view text, std::string *out) {
    const PgConverted converted(conv, dir, text.data(), text.size());
    if (converted.rc() == 0) out->assign(converted.text());
    return converted.rc();
}

const char *PgParamCast(int32_t sqlType) {
    for (const CastEntry &e : kCasts)
        if (e.sqlType == sqlType) return e.cast;
    return nullptr;
}
