// Parameter values as SQL text, without a server: literals, every storage type, casts.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_escape_scan.h"
#include "drv_pgr95/pg_param.h"
#include "drv_pgr95/pg_zone_text.h"
#include "support/pg_test_util.h"
#include "util/codepage.h"
#include "util/error_code.h"
#include "util/row_buffer.h"

namespace {

constexpr int32_t kV13 = 13000000;
constexpr int32_t kV80 = 8000000;
constexpr int32_t kV84 = 8004000;

// 1. Single quotes are always doubled.  2. A text with a backslash doubles its
// backslashes and, where E'' exists (8.1 on), is an E'' constant, so that the server
// reads the same value whatever standard_conforming_strings says; before 8.1
// backslashes always escape, so doubling them is enough.
TEST(PgAppendLiteral, NoValueCanEndItsLiteral) {
    static const struct {
        const char *text;
        int32_t version;
        const char *sql;
    } kCases[] = {
        {"plain", kV13, "'plain'"},
        {"O'Neil", kV13, "'O''Neil'"},
        {"'", kV13, "''''"},
        {"a\\b", kV13, "E'a\\\\b'"},
        {"end\\", kV13, "E'end\\\\'"},
        {"\\'; drop table t; --", kV13, "E'\\\\''; drop table t; --'"},
        {"a\\b", kV80, "'a\\\\b'"},
        {"x'\\", kV80, "'x''\\\\'"},
        {"", kV13, "''"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        std::string out;
        PgAppendLiteral(out, c.text, c.version);
        EXPECT_EQ(out, c.sql);
    }
    // In SJIS 0x955C is one character, its 0x5C no backslash; 0xB1 is one of its own.
    std::string out;
    PgAppendLiteral(out, "\x95\x5cn", kV13, kScanSjis);
    EXPECT_EQ(out, "'\x95\x5cn'");
    out.clear();
    PgAppendLiteral(out, "\x95\x5c\\\xb1\x5c'", kV13, kScanSjis);
    EXPECT_EQ(out, "E'\x95\x5c\\\\\xb1\\\\'''");
    // SHIFT_JIS_2004's 0x815F is a backslash to the server.
    out.clear();
    PgAppendLiteral(out, "\x81\x5f", kV13, kScanShiftJis2004);
    EXPECT_EQ(out, "E'\x81\x5f\x81\x5f'");
}

TEST(PgParamCast, CastsBySqlType) {
    static const struct {
        int32_t type;
        const char *cast;
    } kCases[] = {
        {SQL_BIT, "::bool"},           {SQL_TINYINT, "::int2"},    {SQL_SMALLINT, "::int2"},
        {SQL_BIGINT, "::int8"},        {SQL_INTEGER, "::int4"},    {SQL_FLOAT, "::float8"},
        {SQL_DOUBLE, "::float8"},      {SQL_REAL, "::float4"},     {SQL_DATE, "::date"},
        {SQL_TYPE_DATE, "::date"},     {SQL_TIME, "::time"},       {SQL_TYPE_TIME, "::time"},
        {SQL_TIMESTAMP, "::timestamp"}, {SQL_TYPE_TIMESTAMP, "::timestamp"},
        {SQL_VARCHAR, ""},             {SQL_LONGVARBINARY, ""},
    };
    for (const auto &c : kCases) EXPECT_STREQ(PgParamCast(c.type), c.cast) << c.type;
    EXPECT_EQ(PgParamCast(SQL_NUMERIC), nullptr);
}

// One parameter column of one row.
class ParamCell : public ::testing::Test {
protected:
    void TearDown() override {
        RowBufferClear(&rb_);
        PgErrListClear(&errors_);
    }
    RowBufferColumn *Column(uint32_t type, uint32_t width) {
        RowBufferClear(&rb_);
        EXPECT_EQ(RowBufferInit(&rb_, 1), 0);
        rb_.columns_in_use = 1;
        rb_.columns[0].storage_type = static_cast<StorageType>(type);
        rb_.columns[0].cell_width = width;
        EXPECT_EQ(RowBufferAllocRows(&rb_, 1), 0);
        rb_.row_count = 1;
        rb_.columns[0].indicators[0] = kIndValue;
        return &rb_.columns[0];
    }
    template <typename T>
    std::string Of(uint32_t type, const T &value, int32_t version = kV13) {
        RowBufferColumn *col = Column(type, sizeof value);
        memcpy(RowBufferCell(col, 0), &value, sizeof value);
        return Text(version);
    }
    std::string Text(int32_t version = kV13, int *rc = nullptr, bool wideClient = true) {
        PgParamContext ctx;
        ctx.serverVersion = version;
        ctx.wideClient = wideClient;
        std::string out;
        int r = PgAppendParamValue(out, &rb_.columns[0], 0, ctx, &errors_);
        if (rc) *rc = r;
        return r == 0 ? out : "<" + std::to_string(r) + ">";
    }

    RowBuffer rb_{};
    PgErrorList errors_{};
};

TEST_F(ParamCell, IntegersAndNull) {
    EXPECT_EQ(Of<int8_t>(kStoreInt8, -5), "'-5'");
    EXPECT_EQ(Of<int8_t>(kStoreBit, 1), "'1'");
    EXPECT_EQ(Of<int16_t>(kStoreInt16, -32768), "'-32768'");
    EXPECT_EQ(Of<int32_t>(kStoreInt32, 2147483647), "'2147483647'");
    EXPECT_EQ(Of<uint8_t>(kStoreUInt8, 255), "'255'");
    EXPECT_EQ(Of<uint16_t>(kStoreUInt16, 65535), "'65535'");
    EXPECT_EQ(Of<uint32_t>(kStoreUInt32, 4294967295u), "'4294967295'");
    rb_.columns[0].indicators[0] = kIndNull;
    EXPECT_EQ(Text(), "NULL");
}

// Floats keep their value: the shortest text that reads back the same, in the C
// locale whatever the process's locale says, never "%f" (which writes 1e-7 as 0).
TEST_F(ParamCell, FloatsRoundTrip) {
    setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a decimal comma, when the system has it
    EXPECT_EQ(Of<double>(kStoreDouble, 1.5), "'1.5'");
    EXPECT_EQ(Of<double>(kStoreDouble, 0.1), "'0.1'");
    EXPECT_EQ(Of<double>(kStoreDouble, 1e-7), "'1e-07'");
    EXPECT_EQ(Of<double>(kStoreDouble, 1.0 / 3), "'0.3333333333333333'");
    EXPECT_EQ(Of<double>(kStoreDouble, -1e300), "'-1e+300'");
    EXPECT_EQ(Of<float>(kStoreFloat, 0.1f), "'0.1'");
    EXPECT_EQ(Of<float>(kStoreFloat, 16777217.0f), "'16777216'");
    EXPECT_EQ(Of<double>(kStoreDouble, std::numeric_limits<double>::quiet_NaN()), "'NaN'");
    EXPECT_EQ(Of<double>(kStoreDouble, -std::numeric_limits<double>::infinity()), "'-Infinity'");
    EXPECT_EQ(Of<float>(kStoreFloat, std::numeric_limits<float>::infinity()), "'Infinity'");
    setlocale(LC_NUMERIC, "C");
    double back = std::strtod("0.3333333333333333", nullptr);
    EXPECT_EQ(back, 1.0 / 3);
}

// Dates in ISO order, which every DateStyle reads the same; timestamp fractions are
// nanoseconds; a negative year is the BC year of its magnitude, in PostgreSQL's form
// (never "-044-03-15", which the server refuses or reads as another date).
TEST_F(ParamCell, DatesTimesAndTimestamps) {
    EXPECT_EQ(Of(kStoreDate, SQL_DATE_STRUCT{2001, 2, 3}), "'2001-02-03'");
    EXPECT_EQ(Of(kStoreDate, SQL_DATE_STRUCT{-44, 3, 15}), "'0044-03-15 BC'");
    EXPECT_EQ(Of(kStoreDate, SQL_DATE_STRUCT{12345, 6, 7}), "'12345-06-07'");
    EXPECT_EQ(Of(kStoreTimestamp, SQL_TIMESTAMP_STRUCT{-4713, 11, 24, 1, 2, 3, 500000000}),
              "'4713-11-24 01:02:03.5 BC'");
    EXPECT_EQ(Of(kStoreTime, SQL_TIME_STRUCT{23, 5, 9}), "'23:05:09'");
    EXPECT_EQ(Of(kStoreTimestamp, SQL_TIMESTAMP_STRUCT{2006, 1, 2, 3, 4, 5, 0}),
              "'2006-01-02 03:04:05'");
    EXPECT_EQ(Of(kStoreTimestamp, SQL_TIMESTAMP_STRUCT{2006, 1, 2, 3, 4, 5, 250000000}),
              "'2006-01-02 03:04:05.25'");
    EXPECT_EQ(Of(kStoreTimestamp, SQL_TIMESTAMP_STRUCT{2006, 1, 2, 3, 4, 5, 1000}),
              "'2006-01-02 03:04:05.000001'");
    EXPECT_EQ(Of(kStoreTimestamp, SQL_TIMESTAMP_STRUCT{2006, 1, 2, 3, 4, 5, 7}),
              "'2006-01-02 03:04:05.000000007'");
    EXPECT_EQ(Of(kStoreTimestamp, SQL_TIMESTAMP_STRUCT{2006, 1, 2, 3, 4, 5, 1000000000}),
              "<" + std::to_string(kErrDateOverflow) + ">");
}

TEST_F(ParamCell, TextTypes) {
    RowBufferColumn *col = Column(kStoreCharNul, 8);
    memcpy(RowBufferCell(col, 0), "it's\0zzz", 8);
    EXPECT_EQ(Text(), "'it''s'");
    col = Column(kStoreChar, 4);  // fixed: the whole cell when it holds no NUL
    memcpy(RowBufferCell(col, 0), "abcd", 4);
    EXPECT_EQ(Text(), "'abcd'");
    col = Column(kStoreChar4, 12);
    uint32_t n = 3;
    memcpy(RowBufferCell(col, 0), &n, 4);
    memcpy(RowBufferCell(col, 0) + 4, "a\\b", 3);
    EXPECT_EQ(Text(), "E'a\\\\b'");
    col = Column(kStoreChar1, 4);
    RowBufferCell(col, 0)[0] = 2;
    memcpy(RowBufferCell(col, 0) + 1, "xy", 2);
    EXPECT_EQ(Text(), "'xy'");
    col = Column(kStoreWCharNul, 12);
    const char16_t w[] = u"\u00fc'\U0001F600";
    memcpy(RowBufferCell(col, 0), w, sizeof w);
    EXPECT_EQ(Text(), "'\xc3\xbc''\xf0\x9f\x98\x80'");
    col = Column(kStoreHeapChar, 16);
    char *heap = static_cast<char *>(malloc(4));
    memcpy(heap, "q\x01q'", 4);  // a 0x01 byte in a value is only a byte
    RowBufferHeapCellSet(col, 0, {4, 0, heap});
    EXPECT_EQ(Text(), "'q\x01q'''");
}

// A date/time text keeps the time zone it names: a timestamp is cast to timestamptz,
// a time of day to timetz; a date is refused with 22007 (nothing written, the
// parameter named); a text without a zone, a NULL and a value without a type take
// their casts as before.  Each cast names the server's type by its schema.
TEST_F(ParamCell, ZonedDateTimeTextsKeepOrRefuseTheirZone) {
    static const struct {
        int32_t sqlType;  // 0: no type
        const char *text;  // null: NULL
        const char *sql;   // null: refused
    } kCases[] = {
        {SQL_TYPE_TIMESTAMP, "2026-07-01 12:00:00+00", "'2026-07-01 12:00:00+00'::pg_catalog.timestamptz"},
        {SQL_TIMESTAMP, "2026-07-01T12:00:00Z", "'2026-07-01T12:00:00Z'::pg_catalog.timestamptz"},
        {SQL_TYPE_TIMESTAMP, "2026-07-01 12:00:00", "'2026-07-01 12:00:00'::pg_catalog.timestamp"},
        {SQL_TYPE_TIMESTAMP, nullptr, "NULL::pg_catalog.timestamp"},
        {SQL_TYPE_DATE, "2026-07-01 12:00:00+00", nullptr},
        {SQL_DATE, "2026-07-01 UTC", nullptr},
        {SQL_TYPE_DATE, "2026-07-01", "'2026-07-01'::pg_catalog.date"},
        {SQL_TYPE_TIME, "12:00:00-05:30", "'12:00:00-05:30'::pg_catalog.timetz"},
        {SQL_TIME, "12:00:00 EST", "'12:00:00 EST'::pg_catalog.timetz"},
        {SQL_TYPE_TIME, "12:00:00", "'12:00:00'::pg_catalog.time"},
        {SQL_VARCHAR, "2026-07-01 12:00:00+00", "'2026-07-01 12:00:00+00'"},
        {0, "12:00:00+05", "'12:00:00+05'"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.sqlType << " " << (c.text ? c.text : "NULL"));
        RowBufferColumn *col = Column(kStoreHeapChar, 16);
        if (c.text == nullptr) {
            col->indicators[0] = kIndNull;
        } else {
            const size_t n = strlen(c.text);
            char *heap = static_cast<char *>(malloc(n));
            memcpy(heap, c.text, n);
            RowBufferHeapCellSet(col, 0, {static_cast<uint32_t>(n), 0, heap});
        }
        PgParamContext ctx;
        ctx.serverVersion = kV13;
        std::string out = "x";
        const std::optional<int32_t> type =
            c.sqlType != 0 ? std::optional<int32_t>(c.sqlType) : std::nullopt;
        const int rc = PgAppendCastParamValue(out, col, 0, type, 3, ctx, &errors_);
        if (c.sql != nullptr) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(out, std::string("x") + c.sql);
            EXPECT_EQ(PgErrListCount(&errors_), 0u);
            continue;
        }
        EXPECT_EQ(rc, kErrDatetimeFormat);
        EXPECT_EQ(out, "x");
        const auto m = pgtest::TakeMessages(&errors_);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_NE(m[0].find("Parameter 3: its text names a time zone"), std::string::npos) << m[0];
        EXPECT_NE(m[0].find("22007"), std::string::npos) << m[0];
    }
}

// The words of a date/time text that name a zone, as the server reads them.
TEST(PgTextNamesZone, ZonesAndOtherWords) {
    static const struct {
        const char *text;
        bool zone;
    } kCases[] = {
        {"2026-07-01 12:00:00+00", true},
        {"2026-07-01 12:00:00.123456-05:30", true},
        {"2026-07-01T12:00:00Z", true},
        {"20260701T120000z", true},
        {"2026-07-01 12:00:00 -0800", true},
        {"2026-07-01 12:00 UTC", true},
        {"2026-07-01 08:00 America/New_York", true},
        {"2026-07-01 08:00 Etc/GMT+3", true},
        {"Wed Jul 01 12:00:00 2026 EST5EDT", true},
        {"2026-07-01 +05", true},
        {"12:00:00 zulu", true},
        {"12:00:00+05", true},
        {"2026-07-01 UTC", true},
        // A zone written against the date, and a sign apart from its digits.
        {"2024-01-01Z", true},
        {"2024-01-01z", true},
        {"2024-01-01UTC", true},
        {"2024/01/01Z", true},
        {"2024.01.01Z", true},
        {"2024-01-01America/Chicago", true},
        {"2026-07-01 12:00:00 - 05", true},
        {"Jul-01-2026 10:00 +05", true},
        {"Jul-01-2026", false},
        {"2024.01.01 10:00", false},
        {"2026-07-01", false},
        {"2026-07-01 12:00:00", false},
        {"2026-07-01T12:00:00.5", false},
        {"01-Jul-2026", false},
        {"Jul 1, 2026 12:00 PM", false},
        {"Wednesday, July 1 2026 at 12:00 am", false},
        {"0044-03-15 BC", false},
        {"4713-11-24 10:11:12.5 BC", false},
        {"07/01/2026", false},
        {"01.07.2026", false},
        {"J2461223", false},
        {"infinity", false},
        {"-infinity", false},
        {"epoch", false},
        {"now", false},
        {"today", false},
        {"allballs", false},
        {"y2026m07d01", false},
        {"", false},
    };
    for (const auto &c : kCases) EXPECT_EQ(PgTextNamesZone(c.text), c.zone) << c.text;
}

TEST_F(ParamCell, RefusedValuesAreReported) {
    int rc = 0;
    RowBufferColumn *col = Column(kStoreHeapChar, 16);
    char *heap = static_cast<char *>(malloc(3));
    memcpy(heap, "a\0b", 3);
    RowBufferHeapCellSet(col, 0, {3, 0, heap});
    Text(kV13, &rc);
    EXPECT_EQ(rc, kErrGeneral);
    EXPECT_EQ(PgErrListCount(&errors_), 1u);
    col = Column(kStoreChar2, 6);
    uint16_t n = 5;  // more than the cell holds
    memcpy(RowBufferCell(col, 0), &n, 2);
    Text(kV13, &rc);
    EXPECT_EQ(rc, kErrGeneral);
    Column(40, 4);  // not a storage type that carries a value
    Text(kV13, &rc);
    EXPECT_EQ(rc, kErrNotCapable);
}

// Text the conversion for the server cannot carry whole (a lone surrogate, a
// character the ANSI code page lacks, bytes it cannot decode) is refused with the
// conversion error, and a zero character inside a counted value as one the server
// cannot receive: never sent altered or cut.
TEST_F(ParamCell, TextThatCannotBeConvertedWholeIsRefused) {
    struct Case {
        const char *what;
        const char *codePage;
        bool wideClient;
        std::function<void()> set;
        const char *message;
    };
    const char *conv = "Can't convert string data to DBMS codepage";
    const char *nul = "holds a NUL character";
    auto heapWide = [this](std::u16string units) {
        return [this, units] {
            RowBufferColumn *col = Column(kStoreHeapWChar, 16);
            void *p = malloc(units.size() * 2 + 2);
            memcpy(p, units.data(), units.size() * 2);
            RowBufferHeapCellSet(col, 0, {static_cast<uint32_t>(units.size()), 0, p});
        };
    };
    auto heapNarrow = [this](std::string bytes) {
        return [this, bytes] {
            RowBufferColumn *col = Column(kStoreHeapChar, 16);
            void *p = malloc(bytes.size() + 1);
            memcpy(p, bytes.data(), bytes.size());
            RowBufferHeapCellSet(col, 0, {static_cast<uint32_t>(bytes.size()), 0, p});
        };
    };
    const Case cases[] = {
        {"lone surrogate, wide client", "UTF-8", true, heapWide(u"a\xD800" u"b"), conv},
        {"lone surrogate, narrow client", "UTF-8", false, heapWide(u"a\xDC00"), conv},
        {"not in the code page", "ISO-8859-1", false, heapWide(u"\u20AC"), conv},
        {"zero unit inside, wide client", "UTF-8", true, heapWide(std::u16string(u"ab\0cd", 5)), nul},
        {"zero unit inside, code page", "ISO-8859-1", false, heapWide(std::u16string(u"ab\0cd", 5)), nul},
        {"zero byte inside, from the code page", "ISO-8859-1", true, heapNarrow(std::string("ab\0cd", 5)), nul},
        {"undecodable byte", "CP1252", true, heapNarrow("a\x81"), conv},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(TEST_CodePageSet(c.codePage));
        c.set();
        int rc = 0;
        std::string sql = Text(kV13, &rc, c.wideClient);
        EXPECT_EQ(rc, kErrGeneral) << sql;
        auto m = pgtest::TakeMessages(&errors_);
        EXPECT_EQ(m.size(), 1u);
        if (!m.empty()) {
            EXPECT_NE(m[0].find(c.message), std::string::npos) << m[0];
        }
    }
    ASSERT_TRUE(TEST_CodePageSet(nullptr));
    // What converts whole still goes through.
    heapWide(u"\u00fc\U0001F600")();
    EXPECT_EQ(Text(), "'\xc3\xbc\xf0\x9f\x98\x80'");
}

TEST_F(ParamCell, BinaryValuesBecomeByteaLiterals) {
    const unsigned char bytes[] = {0x00, 0x01, '\'', '\\', 0xFF, 'A'};
    RowBufferColumn *col = Column(kStoreBinary4, 4 + sizeof bytes);
    uint32_t n = sizeof bytes;
    memcpy(RowBufferCell(col, 0), &n, 4);
    memcpy(RowBufferCell(col, 0) + 4, bytes, sizeof bytes);
    EXPECT_EQ(Text(kV13), "E'\\\\x0001275cff41'::pg_catalog.bytea");
    EXPECT_EQ(Text(kV84), "E'\\\\000\\\\001''\\\\134\\\\377A'::pg_catalog.bytea");
    EXPECT_EQ(Text(kV80), "'\\\\000\\\\001''\\\\134\\\\377A'::pg_catalog.bytea");
    // Servers before 7.3 have no schemas: the type by its name alone.
    EXPECT_EQ(Text(7002000), "'\\\\000\\\\001''\\\\134\\\\377A'::bytea");
    col = Column(kStoreBinary, 2);
    memcpy(RowBufferCell(col, 0), "\x10\x20", 2);
    EXPECT_EQ(Text(kV13), "E'\\\\x1020'::pg_catalog.bytea");
}

// Values as one array literal: every element quoted with its quotes and backslashes
// escaped (so that no text reads as NULL, a separator or a nested array), a NULL
// unquoted, and the whole written as any text is (its quotes doubled, an E'' constant
// with its backslashes doubled once it holds one), read per character of the client
// charset.
TEST(PgAppendArrayLiteral, ElementsQuotedAndEscapedIntegersBare) {
    static const struct {
        const char *name;
        std::vector<const char *> values;  // null: NULL
        const char *sql;
        unsigned charset = 0;  // the client charset's scan bits
    } kCases[] = {
        {"integers bare", {"1", "-22", "333"}, "'{1,-22,333}'"},
        {"numbers that are not integers", {"1.5", "+1", "-", "", "1e3", "--1"},
         "'{\"1.5\",\"+1\",\"-\",\"\",\"1e3\",\"--1\"}'"},
        {"one", {"x"}, "'{\"x\"}'"},
        {"separators and braces", {"a,b", "{c}", " d "}, "'{\"a,b\",\"{c}\",\" d \"}'"},
        {"the word NULL and a NULL", {"NULL", nullptr}, "'{\"NULL\",NULL}'"},
        {"quotes", {"it's", "say \"hi\""}, "E'{\"it''s\",\"say \\\\\"hi\\\\\"\"}'"},
        {"backslash", {"a\\b"}, "E'{\"a\\\\\\\\b\"}'"},
        // SJIS: the second byte of 0x955C is no backslash; a quote after it still is one.
        {"a character ending in a backslash byte", {"\x95\x5c", "\x95\x5c\""},
         "E'{\"\x95\x5c\",\"\x95\x5c\\\\\"\"}'", kScanSjis},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        RowBuffer rb{};
        ASSERT_EQ(RowBufferInit(&rb, 1), 0);
        rb.columns_in_use = 1;
        rb.columns[0].storage_type = kStoreHeapChar;
        rb.columns[0].cell_width = RowBufferCellWidth(kStoreHeapChar, 0);
        const auto n = static_cast<uint32_t>(c.values.size());
        ASSERT_EQ(RowBufferAllocRows(&rb, n + 1), 0);
        rb.row_count = static_cast<int32_t>(n + 1);
        rb.columns[0].indicators[0] = kIndNull;  // a row before the ones written
        for (uint32_t i = 0; i < n; ++i) {
            if (c.values[i] == nullptr) {
                rb.columns[0].indicators[i + 1] = kIndNull;
                continue;
            }
            const size_t len = std::strlen(c.values[i]);
            char *heap = static_cast<char *>(malloc(len + 1));
            memcpy(heap, c.values[i], len + 1);
            RowBufferHeapCellSet(&rb.columns[0], i + 1, {static_cast<uint32_t>(len), 0, heap});
            rb.columns[0].indicators[i + 1] = kIndValue;
        }
        PgParamContext ctx;
        ctx.serverVersion = kV13;
        ctx.scanCharset = c.charset;
        PgErrorList errors{};
        std::string out;
        EXPECT_EQ(PgAppendArrayLiteral(out, &rb.columns[0], 1, n, ctx, &errors), 0);
        EXPECT_EQ(out, c.sql);
        RowBufferClear(&rb);
        PgErrListClear(&errors);
    }
}

}  // namespace
