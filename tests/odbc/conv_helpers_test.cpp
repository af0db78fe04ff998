// Default C types, C type sizes, the copy helpers' truncation rules and hexadecimal
// text to bytes.
#include "odbc/convert/conv_helpers.h"

#include <gtest/gtest.h>

#include <sqlucode.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/codepage.h"
#include "util/error_code.h"

namespace {

std::vector<SQLWCHAR> Wide(const char16_t *s)
{
    std::vector<SQLWCHAR> out;
    for (; *s != 0; ++s)
        out.push_back(static_cast<SQLWCHAR>(*s));
    return out;
}

TEST(DefaultCType, ByVersion) {
    static const struct {
        int32_t sql;
        int16_t v2, v3;
    } kCases[] = {
        {SQL_BIGINT, SQL_C_CHAR, SQL_C_SBIGINT},
        {SQL_TIMESTAMP, SQL_C_TIMESTAMP, SQL_C_TYPE_TIMESTAMP},
        {SQL_DATE, SQL_C_DATE, SQL_C_TYPE_DATE},
        {SQL_TIME, SQL_C_TIME, SQL_C_TYPE_TIME},
        {SQL_TYPE_DATE, SQL_C_TYPE_DATE, SQL_C_TYPE_DATE},
        {SQL_WVARCHAR, SQL_C_WCHAR, SQL_C_WCHAR},
        {SQL_NUMERIC, SQL_C_CHAR, SQL_C_CHAR},
        {SQL_GUID, SQL_C_CHAR, SQL_C_CHAR},
        {SQL_INTEGER, SQL_C_LONG, SQL_C_LONG},
        {SQL_REAL, SQL_C_FLOAT, SQL_C_FLOAT},
        {SQL_FLOAT, SQL_C_DOUBLE, SQL_C_DOUBLE},
        {SQL_LONGVARBINARY, SQL_C_BINARY, SQL_C_BINARY},
        {100, 100, 100},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(DefaultCType(c.sql, 2), c.v2);
        EXPECT_EQ(DefaultCType(c.sql, 3), c.v3);
        EXPECT_EQ(DefaultCType(c.sql, 0), c.v2);  // anything but 3 is version 2
    }
}

TEST(CTypeSize, FixedAndVariable) {
    EXPECT_EQ(CTypeSize(SQL_C_GUID), 16);
    EXPECT_EQ(CTypeSize(SQL_C_NUMERIC), 19);
    EXPECT_EQ(CTypeSize(SQL_C_ULONG), 4);
    EXPECT_EQ(CTypeSize(SQL_C_UBIGINT), 8);
    EXPECT_EQ(CTypeSize(SQL_C_TYPE_TIME), 6);
    EXPECT_EQ(CTypeSize(SQL_C_UTINYINT), 1);
    EXPECT_EQ(CTypeSize(SQL_C_CHAR), 0);
    EXPECT_EQ(CTypeSize(SQL_C_DEFAULT), 0);
    EXPECT_STREQ(CTypeName(SQL_C_SLONG), "SQL_C_SLONG");
    EXPECT_STREQ(CTypeName(12345), "(unknown type)");
}

// CopyStrAA: the buffer sizes around "hello" (n 5).
TEST(CopyStr, NarrowToNarrow) {
    static const struct {
        SQLLEN dest_len;
        bool truncate_ok;
        SQLRETURN rc;
        int err;
        const char *out;  // null: nothing written
    } kCases[] = {
        {3, true, SQL_SUCCESS_WITH_INFO, kErrTruncated, "he"},
        {6, true, SQL_SUCCESS, kErrNone, "hello"},
        {0, true, SQL_SUCCESS_WITH_INFO, kErrTruncated, nullptr},
        {3, false, SQL_ERROR, kErrNumericRange, nullptr},
        {6, false, SQL_SUCCESS, kErrNone, "hello"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.dest_len);
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        SQLLEN len = -99;
        int err = kErrNone;
        EXPECT_EQ(CopyStrAA("hello", 5, 5, 0, true, c.truncate_ok, buf, c.dest_len, &len, &err),
                  c.rc);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(len, 5);
        if (c.out != nullptr)
            EXPECT_STREQ(buf, c.out);
        else
            EXPECT_EQ(buf[0], '#');
        EXPECT_EQ(buf[c.dest_len > 0 ? c.dest_len : 0], '#');
    }
}

TEST(CopyStr, PieceOfLongerValueAndStickyTruncation) {
    char buf[100];
    SQLLEN len = 0;
    int err = kErrNone;
    EXPECT_EQ(CopyStrAA("abcd", 4, 4, 10, false, true, buf, sizeof buf, &len, &err),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(err, kErrTruncated);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
    // A truncation already recorded keeps the result at SQL_SUCCESS_WITH_INFO.
    EXPECT_EQ(CopyStrAA("ab", 2, 2, 0, true, true, buf, sizeof buf, &len, &err),
              SQL_SUCCESS_WITH_INFO);
    // SQL_NO_TOTAL is reported as it stands and is no truncation by itself.
    err = kErrNone;
    EXPECT_EQ(CopyStrAA("ab", 2, 2, SQL_NO_TOTAL, true, true, buf, sizeof buf, &len, &err),
              SQL_SUCCESS);
    EXPECT_EQ(len, SQL_NO_TOTAL);
}

TEST(CopyStr, NarrowToWide) {
    SQLWCHAR buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    SQLLEN len = 0;
    int err = kErrNone;
    EXPECT_EQ(CopyStrAW("hello", 5, 5, 0, true, true, buf, 8, &len, &err),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(err, kErrTruncated);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(buf[0], 'h');
    EXPECT_EQ(buf[2], 'l');
    EXPECT_EQ(buf[3], 0);
    EXPECT_EQ(buf[4], 0xEEEE);

    // Length in bytes of the UTF-16 form, not twice the narrow bytes: "é" is two
    // UTF-8 bytes and one unit.
    err = kErrNone;
    EXPECT_EQ(CopyStrAW("\xC3\xA9", 2, 2, 0, true, true, buf, 16, &len, &err), SQL_SUCCESS);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(buf[0], 0xE9);
    EXPECT_EQ(buf[1], 0);

    // An unknown total stays SQL_NO_TOTAL (it was once reported doubled as -8).
    EXPECT_EQ(CopyStrAW("abc", 3, 3, SQL_NO_TOTAL, true, true, buf, 16, &len, &err),
              SQL_SUCCESS);
    EXPECT_EQ(len, SQL_NO_TOTAL);

    // A terminated copy into one byte writes nothing at all.
    unsigned char one[2] = {0xEE, 0xEE};
    err = kErrNone;
    EXPECT_EQ(CopyStrAW("abc", 3, 3, 0, true, true, one, 1, &len, &err), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(one[0], 0xEE);
    EXPECT_EQ(one[1], 0xEE);

    // An odd destination address still gets whole units.
    unsigned char raw[12];
    std::memset(raw, 0xEE, sizeof raw);
    err = kErrNone;
    EXPECT_EQ(CopyStrAW("ab", 2, 2, 0, true, true, raw + 1, 6, &len, &err), SQL_SUCCESS);
    EXPECT_EQ(raw[1], 'a');
    EXPECT_EQ(raw[3], 'b');
    EXPECT_EQ(raw[5], 0);
    EXPECT_EQ(raw[6], 0);
    EXPECT_EQ(raw[7], 0xEE);
}

TEST(CopyStr, WideToWideEvenCut) {
    const auto src = Wide(u"abcde");
    unsigned char buf[12];
    std::memset(buf, 0xEE, sizeof buf);
    SQLLEN len = 0, used = 0;
    int err = kErrNone;
    EXPECT_EQ(CopyStrWW(src.data(), 10, 10, 0, true, true, buf, 7, &len, &err, &used),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(used, 4);
    EXPECT_EQ(buf[0], 'a');
    EXPECT_EQ(buf[2], 'b');
    EXPECT_EQ(buf[4], 0);
    EXPECT_EQ(buf[5], 0);
    EXPECT_EQ(buf[6], 0xEE);
}

// UTF-16 to narrow text is sized by the bytes the conversion produces: "aé€" is
// three units and six UTF-8 bytes.  A cut copy ends on a whole character and never
// writes past the buffer (copying D - 1 characters once overran it).
TEST(CopyStr, WideToNarrowIsByteAccurate) {
    const auto src = Wide(u"a\u00e9\u20ac");
    static const struct {
        SQLLEN dest_len;
        const char *out;
        SQLLEN used;
        SQLRETURN rc;
    } kCases[] = {
        {7, "a\xC3\xA9\xE2\x82\xAC", 3, SQL_SUCCESS},
        {6, "a\xC3\xA9", 2, SQL_SUCCESS_WITH_INFO},
        {5, "a\xC3\xA9", 2, SQL_SUCCESS_WITH_INFO},
        {4, "a\xC3\xA9", 2, SQL_SUCCESS_WITH_INFO},
        {3, "a", 1, SQL_SUCCESS_WITH_INFO},
        {1, "", 0, SQL_SUCCESS_WITH_INFO},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.dest_len);
        std::vector<char> buf(static_cast<size_t>(c.dest_len));  // exact: ASan sees overruns
        SQLLEN len = 0, used = -1;
        int err = kErrNone;
        EXPECT_EQ(CopyStrWA(src.data(), 3, 3, 0, true, true, buf.data(), c.dest_len, &len, &err,
                            &used),
                  c.rc);
        EXPECT_EQ(len, 6);
        EXPECT_EQ(used, c.used);
        EXPECT_STREQ(buf.data(), c.out);
    }
    // Not allowed to cut: 22003 and nothing written.
    char buf[6] = "#####";
    SQLLEN len = 0;
    int err = kErrNone;
    EXPECT_EQ(CopyStrWA(src.data(), 3, 3, 0, true, false, buf, 6, &len, &err), SQL_ERROR);
    EXPECT_EQ(err, kErrNumericRange);
    EXPECT_STREQ(buf, "#####");
    // A piece of a longer value: its converted total is not known.
    err = kErrNone;
    char big[16];
    EXPECT_EQ(CopyStrWA(src.data(), 3, 3, 9, true, true, big, 16, &len, &err),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, SQL_NO_TOTAL);
}

TEST(CopyStr, WideToNarrowSingleByteCodePage) {
    ASSERT_TRUE(TEST_CodePageSet("ISO-8859-1"));
    const auto src = Wide(u"\u00e9t\u00e9");
    char buf[8];
    SQLLEN len = 0;
    int err = kErrNone;
    EXPECT_EQ(CopyStrWA(src.data(), 3, 3, 0, true, true, buf, sizeof buf, &len, &err),
              SQL_SUCCESS);
    EXPECT_EQ(len, 3);
    EXPECT_STREQ(buf, "\xE9t\xE9");
    TEST_CodePageSet(nullptr);
}

// Hexadecimal text: two digits a byte; any other character or an odd count is
// refused with 22018 and nothing written (they once became 0 or were dropped).
TEST(HexToBinary, DigitsAndRefusals) {
    static const struct {
        const char *text;
        int err;
        std::vector<unsigned char> bytes;
    } kCases[] = {
        {"0aFF", kErrNone, {0x0A, 0xFF}},
        {"", kErrNone, {}},
        {"7f00Ab", kErrNone, {0x7F, 0x00, 0xAB}},
        {"0aF", kErrCastValue, {}},
        {"zz", kErrCastValue, {}},
        {"0x1F", kErrCastValue, {}},
        {"1 2 ", kErrCastValue, {}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        unsigned char buf[8];
        std::memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(HexToBinary(buf, c.text, SQL_NTS), c.err);
        if (c.err == kErrNone)
            EXPECT_EQ(std::vector<unsigned char>(buf, buf + c.bytes.size()), c.bytes);
        else
            EXPECT_EQ(buf[0], 0xEE);
    }
    EXPECT_EQ(HexDigitValue('f'), 15);
    EXPECT_EQ(HexDigitValue('G'), 0);
    unsigned char b[1];
    EXPECT_EQ(HexToBinary(b, "0aFF", 2), kErrNone);  // the count bounds the text
    EXPECT_EQ(b[0], 0x0A);
}

}  // namespace
