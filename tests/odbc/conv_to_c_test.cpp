// Stored character, wide and binary values to C types: text copies and their pieces
// (each cut piece fills the buffer), hexadecimal text of bytes, numbers and GUIDs parsed from
// text with their errors, and the zeroing of a bound buffer for NULL.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/convert/conv_to_c.h"
#include "odbc/handles/stmt_records.h"
#include "util/codepage.h"
#include "util/error_code.h"

namespace {

std::u16string U16(const std::string &utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) { cp = c; n = 1; }
        else if (c < 0xE0) { cp = c & 0x1F; n = 2; }
        else if (c < 0xF0) { cp = c & 0x0F; n = 3; }
        else { cp = c & 0x07; n = 4; }
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// "a", "é", "€", "😀" and "z": characters of 1, 2, 3 and 4 UTF-8 bytes.
const std::string kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";

// Reads a narrow value in pieces of buffer length B as GetColumn does: each piece
// continues after the source bytes the one before used, with the split it left.
struct Pieces {
    std::vector<std::string> texts;  // what each piece delivered (bytes of the target)
    std::vector<SQLLEN> lengths;
    bool stuck = false;
};

Pieces ReadNarrowPieces(const std::string &value, int16_t cType, SQLLEN B) {
    Pieces p;
    SQLLEN at = 0, split = 0;
    for (int guard = 0; guard < 100; ++guard) {
        std::vector<char> buf(static_cast<size_t>(B) + 4, '\x7F');
        SQLLEN len = 0, used = 0;
        int err = 0;
        const SQLLEN rest = static_cast<SQLLEN>(value.size()) - at;
        const SQLRETURN rc = ConvertCHAR(value.data() + at, rest, rest, cType, buf.data(), B,
                                         &len, &err, 0, 0, &used, &split);
        p.lengths.push_back(len);
        if (cType == SQL_C_CHAR)
            p.texts.emplace_back(buf.data(), std::strlen(buf.data()));
        else
            p.texts.emplace_back(buf.data(), static_cast<size_t>(std::u16string(
                                                 reinterpret_cast<char16_t *>(buf.data())).size() * 2));
        at += used;
        if (rc == SQL_SUCCESS) break;
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(err, kErrTruncated);
        if (p.texts.back().empty()) {
            p.stuck = true;
            break;
        }
    }
    return p;
}

// Checks pieces against the whole value in the target's form: every piece but the
// last holds `full` bytes, each reports what remained before it, and they join to
// the value.
void ExpectFullPieces(const Pieces &p, const std::string &whole, size_t full) {
    ASSERT_FALSE(p.stuck);
    std::string joined;
    for (size_t i = 0; i < p.texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.lengths[i], static_cast<SQLLEN>(whole.size() - joined.size()));
        if (i + 1 < p.texts.size()) {
            EXPECT_EQ(p.texts[i].size(), full);
        }
        joined += p.texts[i];
    }
    EXPECT_EQ(joined, whole);
}

// 1. Text read in pieces: a cut piece fills the buffer (SQL_C_CHAR: the buffer length
//    less one bytes, cutting a UTF-8 sequence where it falls; SQL_C_WCHAR: every whole
//    UTF-16 unit that fits, a surrogate pair cut the same way), each piece reports
//    what remained before it, and the pieces join to the whole value.
TEST(ConvertCharTest, CutPiecesFillTheBuffer) {
    for (SQLLEN B = 2; B <= 13; ++B) {
        SCOPED_TRACE(B);
        ExpectFullPieces(ReadNarrowPieces(kMixed, SQL_C_CHAR, B), kMixed,
                         static_cast<size_t>(B - 1));
    }
    // Four bytes over "éééé": «é» and the first byte of the second «é».
    Pieces p = ReadNarrowPieces("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", SQL_C_CHAR, 4);
    EXPECT_EQ(p.texts.front(), "\xC3\xA9\xC3");
    // The same value widened.
    const std::u16string wide = U16(kMixed);
    const std::string wideBytes(reinterpret_cast<const char *>(wide.data()), wide.size() * 2);
    for (SQLLEN B = 4; B <= 20; ++B) {
        SCOPED_TRACE(B);
        ExpectFullPieces(ReadNarrowPieces(kMixed, SQL_C_WCHAR, B), wideBytes,
                         static_cast<size_t>((B - 2) / 2 * 2));
    }
}

// 2. The ten-character example: «abc», «def», «ghi», «j» with lengths 10, 7, 4, 1;
//    buffer lengths 0 and 1 deliver nothing and consume nothing.
TEST(ConvertCharTest, ShortBuffers) {
    Pieces p = ReadNarrowPieces("abcdefghij", SQL_C_CHAR, 4);
    EXPECT_EQ(p.texts, (std::vector<std::string>{"abc", "def", "ghi", "j"}));
    EXPECT_EQ(p.lengths, (std::vector<SQLLEN>{10, 7, 4, 1}));
    for (SQLLEN B : {0, 1}) {
        char buf[4] = {'x', 'x', 'x', 'x'};
        SQLLEN len = 0, used = 7;
        int err = 0;
        EXPECT_EQ(ConvertCHAR("abc", 3, 3, SQL_C_CHAR, buf, B, &len, &err, 0, 0, &used),
                  SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(err, kErrTruncated);
        EXPECT_EQ(len, 3);
        EXPECT_EQ(used, 0);
        EXPECT_EQ(buf[1], 'x');
        // A UTF-16 target with room for less than its terminator receives nothing.
        err = 0;
        EXPECT_EQ(ConvertCHAR("abc", 3, 3, SQL_C_WCHAR, buf, B, &len, &err, 0, 0, &used),
                  SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(used, 0);
        EXPECT_EQ(buf[0], B == 0 ? 'x' : buf[0]);
        EXPECT_EQ(buf[1], 'x');
    }
}

// Reads a UTF-16 value in pieces of buffer length B as GetColumn does.
Pieces ReadWidePieces(const std::u16string &value, int16_t cType, SQLLEN B) {
    Pieces p;
    const auto bytes = static_cast<SQLLEN>(value.size() * 2);
    SQLLEN at = 0, split = 0;
    SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
    for (int guard = 0; guard < 50 && rc == SQL_SUCCESS_WITH_INFO; ++guard) {
        std::vector<char> buf(static_cast<size_t>(B), '\x7F');
        SQLLEN len = 0, used = 0;
        int err = 0;
        rc = ConvertWCHAR(reinterpret_cast<const char *>(value.data()) + at, bytes - at,
                          bytes - at, cType, buf.data(), B, &len, &err, 0, 0, &used, &split);
        EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc;
        EXPECT_EQ(used % 2, 0);
        p.lengths.push_back(len);
        if (cType == SQL_C_WCHAR) {
            const std::u16string piece(reinterpret_cast<char16_t *>(buf.data()));
            p.texts.emplace_back(reinterpret_cast<const char *>(piece.data()), piece.size() * 2);
        } else {
            p.texts.emplace_back(buf.data());
        }
        at += used;
    }
    p.stuck = rc != SQL_SUCCESS || split != 0;
    return p;
}

// 3. UTF-16 values in pieces fill the buffer the same way, into SQL_C_WCHAR (a
//    surrogate pair cut between its units) and through the code page into SQL_C_CHAR
//    (a UTF-8 sequence cut between its bytes, the rest carried by the split), and
//    through a multi-byte code page other than UTF-8 (EUC-JP, two bytes a character).
TEST(ConvertWcharTest, CutPiecesFillTheBuffer) {
    const std::u16string value = U16(kMixed);
    const std::string wideBytes(reinterpret_cast<const char *>(value.data()), value.size() * 2);
    for (SQLLEN B = 4; B <= 16; ++B) {
        SCOPED_TRACE(B);
        ExpectFullPieces(ReadWidePieces(value, SQL_C_WCHAR, B), wideBytes,
                         static_cast<size_t>((B - 2) / 2 * 2));
    }
    for (SQLLEN B = 2; B <= 16; ++B) {
        SCOPED_TRACE(B);
        ExpectFullPieces(ReadWidePieces(value, SQL_C_CHAR, B), kMixed, static_cast<size_t>(B - 1));
    }
    ASSERT_TRUE(TEST_CodePageSet("EUC-JP"));
    const std::string euc = "\xC5\xEC\xB5\xFE\xC5\xEC\xB5\xFE";  // 東京東京
    for (SQLLEN B = 2; B <= 9; ++B) {
        SCOPED_TRACE(testing::Message() << "EUC-JP " << B);
        ExpectFullPieces(ReadWidePieces(u"\u6771\u4eac\u6771\u4eac", SQL_C_CHAR, B), euc,
                         static_cast<size_t>(B - 1));
    }
    TEST_CodePageSet(nullptr);
}

// 4. Bytes as hexadecimal text: a short buffer is filled, its last digit the first of
//    a byte whose bytes are not yet used, the length twice (four times for UTF-16) the
//    value's, and sizes computed in 64 bits: a value of 2^31 bytes with a
//    small buffer converts only what the buffer holds.
TEST(ConvertBinaryTest, HexadecimalText) {
    const unsigned char value[] = {0x01, 0xAB, 0x00, 0xFF};
    struct Case {
        int16_t cType;
        SQLLEN B;
        const char *text;  // ASCII of what was written
        SQLRETURN rc;
        SQLLEN used;
    } cases[] = {
        {SQL_C_CHAR, 9, "01AB00FF", SQL_SUCCESS, 4},
        {SQL_C_CHAR, 8, "01AB00F", SQL_SUCCESS_WITH_INFO, 3},
        {SQL_C_CHAR, 6, "01AB0", SQL_SUCCESS_WITH_INFO, 2},
        {SQL_C_CHAR, 5, "01AB", SQL_SUCCESS_WITH_INFO, 2},
        {SQL_C_CHAR, 1, "", SQL_SUCCESS_WITH_INFO, 0},
        {SQL_C_CHAR, 0, nullptr, SQL_SUCCESS_WITH_INFO, 0},
        {SQL_C_WCHAR, 18, "01AB00FF", SQL_SUCCESS, 4},
        {SQL_C_WCHAR, 10, "01AB", SQL_SUCCESS_WITH_INFO, 2},
        {SQL_C_WCHAR, 13, "01AB0", SQL_SUCCESS_WITH_INFO, 2},
        {SQL_C_WCHAR, 2, "", SQL_SUCCESS_WITH_INFO, 0},
        {SQL_C_WCHAR, 1, nullptr, SQL_SUCCESS_WITH_INFO, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cType << " " << c.B);
        unsigned char buf[40];
        std::memset(buf, 0x7F, sizeof buf);
        SQLLEN len = 0, used = -1;
        int err = 0;
        EXPECT_EQ(ConvertBINARY(value, 4, 4, c.cType, buf, c.B, &len, &err, &used), c.rc);
        EXPECT_EQ(len, c.cType == SQL_C_CHAR ? 8 : 16);
        EXPECT_EQ(used, c.used);
        if (c.text == nullptr) {
            EXPECT_EQ(buf[0], 0x7F);
            continue;
        }
        std::string got;
        if (c.cType == SQL_C_CHAR) {
            got = reinterpret_cast<char *>(buf);
        } else {
            for (size_t i = 0; buf[i] != 0 || buf[i + 1] != 0; i += 2) got += static_cast<char>(buf[i]);
        }
        EXPECT_EQ(got, std::string(c.text));
    }
    // Huge length, small buffer: 2L + 1 must not wrap.
    const SQLLEN huge = SQLLEN{1} << 31;
    char buf[9];
    SQLLEN len = 0, used = 0;
    int err = 0;
    EXPECT_EQ(ConvertBINARY(value, huge, huge, SQL_C_CHAR, buf, sizeof buf, &len, &err, &used),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(used, 4);
    EXPECT_EQ(len, 2 * huge);
    EXPECT_STREQ(buf, "01AB00FF");
    err = 0;
    char16_t wbuf[9];
    EXPECT_EQ(ConvertBINARY(value, huge, huge, SQL_C_WCHAR, wbuf, sizeof wbuf, &len, &err, &used),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(used, 4);
    EXPECT_EQ(len, 4 * huge);
    // Bytes to a number or a date: 07006.
    err = 0;
    EXPECT_EQ(ConvertBINARY(value, 4, 4, SQL_C_SLONG, buf, 4, &len, &err), SQL_ERROR);
    EXPECT_EQ(err, kErrRestrictedType);
}

// 5. Text to numbers: a value out of the target's range is 22003, text that is not
//    a number 22018, never a wrapped or zero value; nothing is written then.  A
//    fraction into an integer type gives the integer part with 01S07; blanks around
//    the number are allowed for every numeric type.
TEST(ConvertCharTest, NumbersFromText) {
    struct Case {
        const char *text;
        int16_t cType;
        SQLRETURN rc;
        int err;
        int64_t value;  // read back at the target's width when rc succeeds
    } cases[] = {
        {"12", SQL_C_TINYINT, SQL_SUCCESS, 0, 12},
        {"300", SQL_C_TINYINT, SQL_ERROR, kErrNumericRange, 0},
        {"12x", SQL_C_TINYINT, SQL_ERROR, kErrCastValue, 0},
        {"x", SQL_C_SLONG, SQL_ERROR, kErrCastValue, 0},
        {"", SQL_C_SLONG, SQL_ERROR, kErrCastValue, 0},
        {" -2147483648 ", SQL_C_SLONG, SQL_SUCCESS, 0, -2147483648LL},
        {"2147483648", SQL_C_SLONG, SQL_ERROR, kErrNumericRange, 0},
        {"4294967295", SQL_C_ULONG, SQL_SUCCESS, 0, 4294967295LL},
        {"-1", SQL_C_ULONG, SQL_ERROR, kErrNumericRange, 0},
        {"65535", SQL_C_USHORT, SQL_SUCCESS, 0, 65535},
        {"-32769", SQL_C_SSHORT, SQL_ERROR, kErrNumericRange, 0},
        {"255", SQL_C_UTINYINT, SQL_SUCCESS, 0, 255},
        {"1", SQL_C_BIT, SQL_SUCCESS, 0, 1},
        {"2", SQL_C_BIT, SQL_ERROR, kErrNumericRange, 0},
        {"9223372036854775807", SQL_C_SBIGINT, SQL_SUCCESS, 0, INT64_MAX},
        {"9223372036854775808", SQL_C_SBIGINT, SQL_ERROR, kErrNumericRange, 0},
        {"-1", SQL_C_UBIGINT, SQL_ERROR, kErrNumericRange, 0},
        {"1.5x", SQL_C_DOUBLE, SQL_ERROR, kErrCastValue, 0},
        {"12.5", SQL_C_SLONG, SQL_SUCCESS_WITH_INFO, kErrFractionalTruncation, 12},
        {"1.75", SQL_C_SLONG, SQL_SUCCESS_WITH_INFO, kErrFractionalTruncation, 1},
        {"12.50", SQL_C_SLONG, SQL_SUCCESS_WITH_INFO, kErrFractionalTruncation, 12},
        {"-12.5", SQL_C_SSHORT, SQL_SUCCESS_WITH_INFO, kErrFractionalTruncation, -12},
        {"1e+20", SQL_C_SBIGINT, SQL_ERROR, kErrNumericRange, 0},
        {"300.5", SQL_C_UTINYINT, SQL_ERROR, kErrNumericRange, 0},
        {"0.5", SQL_C_BIT, SQL_SUCCESS_WITH_INFO, kErrFractionalTruncation, 0},
        {"-0.5", SQL_C_BIT, SQL_ERROR, kErrNumericRange, 0},  // below 0: out of range
        {"-0", SQL_C_BIT, SQL_SUCCESS, 0, 0},
        {"9.99", SQL_C_UBIGINT, SQL_SUCCESS_WITH_INFO, kErrFractionalTruncation, 9},
        {"4294967295.5", SQL_C_ULONG, SQL_SUCCESS_WITH_INFO, kErrFractionalTruncation, 4294967295LL},
        {"1e39", SQL_C_FLOAT, SQL_ERROR, kErrNumericRange, 0},
        {"3.4028236e+38", SQL_C_FLOAT, SQL_ERROR, kErrNumericRange, 0},
        {"2001-02-03", SQL_C_TYPE_DATE, SQL_ERROR, kErrNotCapable, 0},
        {"1", SQL_C_INTERVAL_DAY, SQL_ERROR, kErrRestrictedType, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " as " << c.cType);
        unsigned char buf[32];
        std::memset(buf, 0x5A, sizeof buf);
        SQLLEN len = -7;
        int err = 0;
        EXPECT_EQ(ConvertCHAR(c.text, static_cast<SQLLEN>(std::strlen(c.text)),
                              static_cast<SQLLEN>(std::strlen(c.text)), c.cType, buf, 0, &len,
                              &err, 0, 0),
                  c.rc);
        EXPECT_EQ(err, c.err);
        if (c.rc == SQL_ERROR) {
            EXPECT_EQ(buf[0], 0x5A);
            continue;
        }
        int64_t got = 0;
        switch (len) {
            case 1: got = c.cType == SQL_C_TINYINT ? static_cast<int8_t>(buf[0]) : buf[0]; break;
            case 2: { uint16_t v; std::memcpy(&v, buf, 2); got = c.cType == SQL_C_USHORT ? v : static_cast<int16_t>(v); break; }
            case 4: { uint32_t v; std::memcpy(&v, buf, 4); got = c.cType == SQL_C_ULONG ? int64_t{v} : static_cast<int32_t>(v); break; }
            case 8: std::memcpy(&got, buf, 8); break;
            default: ADD_FAILURE() << len;
        }
        EXPECT_EQ(got, c.value);
    }
    // Floating-point targets take blanks around the number too.
    SQLLEN len = 0;
    int err = 0;
    double d = 0;
    EXPECT_EQ(ConvertCHAR("1.5 ", 4, 4, SQL_C_DOUBLE, &d, 0, &len, &err, 0, 0), SQL_SUCCESS);
    EXPECT_EQ(d, 1.5);
    float f = 0;
    EXPECT_EQ(ConvertCHAR(" 7\t", 3, 3, SQL_C_FLOAT, &f, 0, &len, &err, 0, 0), SQL_SUCCESS);
    EXPECT_EQ(f, 7.0f);
    // The largest float as the server writes it.
    EXPECT_EQ(ConvertCHAR("3.4028235e+38", 13, 13, SQL_C_FLOAT, &f, 0, &len, &err, 0, 0), SQL_SUCCESS);
    EXPECT_EQ(f, FLT_MAX);
    // NUMERIC: digits cut at the scale are 01S07 with the structure written.
    SQL_NUMERIC_STRUCT num{};
    EXPECT_EQ(ConvertCHAR("123.456", 7, 7, SQL_C_NUMERIC, &num, 0, &len, &err, 2, 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(err, kErrFractionalTruncation);
    EXPECT_EQ(len, 19);
    EXPECT_EQ(num.val[0] | (num.val[1] << 8), 12346);
    // GUID text.
    SQLGUID guid{};
    err = 0;
    EXPECT_EQ(ConvertCHAR("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", 36, 36, SQL_C_GUID, &guid, 0,
                          &len, &err, 0, 0),
              SQL_SUCCESS);
    EXPECT_EQ(guid.Data1, 0x0A1B2C3Du);
    EXPECT_EQ(len, 16);
}

// 6. Wide text is parsed as the same narrow text; a GUID from it is 07006.
TEST(ConvertWcharTest, NumbersFromWideText) {
    const std::u16string n = u" 42 ", bad = u"4\u00e92";
    int32_t v = 0;
    SQLLEN len = 0;
    int err = 0;
    EXPECT_EQ(ConvertWCHAR(n.data(), 8, 8, SQL_C_SLONG, &v, 0, &len, &err, 0, 0), SQL_SUCCESS);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(ConvertWCHAR(bad.data(), 6, 6, SQL_C_SLONG, &v, 0, &len, &err, 0, 0), SQL_ERROR);
    EXPECT_EQ(err, kErrCastValue);
    err = 0;
    EXPECT_EQ(ConvertWCHAR(n.data(), 8, 8, SQL_C_GUID, &v, 0, &len, &err, 0, 0), SQL_ERROR);
    EXPECT_EQ(err, kErrRestrictedType);
    err = 0;
    EXPECT_EQ(ConvertWCHAR(n.data(), 8, 8, SQL_C_TYPE_TIMESTAMP, &v, 0, &len, &err, 0, 0),
              SQL_ERROR);
    EXPECT_EQ(err, kErrNotCapable);
}

// 7. A buffer too small for even one character still moves forward: each piece
//    hands over the bytes (UTF-16 units) of the character that fit, carries the rest
//    to the next piece through the split, reports what remained before it, and the
//    pieces join to exactly the value, from every source family into SQL_C_CHAR and
//    SQL_C_WCHAR (the four-byte character needs two UTF-16 units).
TEST(ConvertPiecesTest, TinyBuffersAlwaysMoveForward) {
    const std::u16string wide = U16(kMixed);
    const std::string wideBytes(reinterpret_cast<const char *>(wide.data()), wide.size() * 2);
    const std::string binary("\x01\xAB\xFF", 3);
    enum class Source { kNarrow, kWide, kBinary };
    struct Case {
        Source source;
        int16_t cType;
        SQLLEN B;
    } cases[] = {
        {Source::kNarrow, SQL_C_CHAR, 2},  {Source::kNarrow, SQL_C_CHAR, 3},
        {Source::kNarrow, SQL_C_WCHAR, 4}, {Source::kNarrow, SQL_C_WCHAR, 5},
        {Source::kWide, SQL_C_CHAR, 2},    {Source::kWide, SQL_C_CHAR, 3},
        {Source::kWide, SQL_C_CHAR, 4},    {Source::kWide, SQL_C_WCHAR, 4},
        {Source::kBinary, SQL_C_CHAR, 2},  {Source::kBinary, SQL_C_WCHAR, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.source) << " to " << c.cType
                                        << " in " << c.B);
        const std::string &value = c.source == Source::kNarrow ? kMixed
                                   : c.source == Source::kWide ? wideBytes
                                                               : binary;
        // What the pieces must join to, in bytes of the target's form.
        std::string whole;
        if (c.source == Source::kBinary) {
            const std::string hex = "01ABFF";
            for (char h : hex) {
                whole += h;
                if (c.cType == SQL_C_WCHAR) whole += '\0';
            }
        } else {
            whole = c.cType == SQL_C_CHAR ? kMixed : wideBytes;
        }
        const size_t unit = c.cType == SQL_C_WCHAR ? 2 : 1;
        std::string joined;
        SQLLEN at = 0, split = 0;
        SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
        for (int guard = 0; guard < 64 && rc == SQL_SUCCESS_WITH_INFO; ++guard) {
            std::vector<char> buf(static_cast<size_t>(c.B) + 8, '\x7F');
            SQLLEN len = 0, used = 0;
            int err = 0;
            const SQLLEN rest = static_cast<SQLLEN>(value.size()) - at;
            const char *from = value.data() + at;
            switch (c.source) {
                case Source::kNarrow:
                    rc = ConvertCHAR(from, rest, rest, c.cType, buf.data(), c.B, &len, &err, 0, 0,
                                     &used, &split);
                    break;
                case Source::kWide:
                    rc = ConvertWCHAR(from, rest, rest, c.cType, buf.data(), c.B, &len, &err, 0, 0,
                                      &used, &split);
                    break;
                case Source::kBinary:
                    rc = ConvertBINARY(from, rest, rest, c.cType, buf.data(), c.B, &len, &err,
                                       &used, &split);
                    break;
            }
            ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc;
            EXPECT_EQ(len, static_cast<SQLLEN>(whole.size() - joined.size()));
            size_t n = 0;  // bytes before the terminator
            while (n + unit <= buf.size() && (buf[n] != 0 || (unit == 2 && buf[n + 1] != 0)))
                n += unit;
            ASSERT_LE(n + unit, static_cast<size_t>(c.B));
            ASSERT_GT(n, 0u) << "a piece that delivers nothing never ends";
            joined.append(buf.data(), n);
            at += used;
        }
        EXPECT_EQ(rc, SQL_SUCCESS);
        EXPECT_EQ(split, 0);
        EXPECT_EQ(joined, whole);
    }
}

// 8. NULL zeroes the bound buffer by C type: fixed sizes whatever the buffer length,
//    the buffer length for text and binary targets.
TEST(ClearBoundValueTest, ZeroesByType) {
    struct Case {
        int16_t cType;
        int64_t bufferLength;
        size_t zeroed;
    } cases[] = {
        {SQL_C_SLONG, 0, 4},     {SQL_C_DOUBLE, 2, 8},      {SQL_C_UBIGINT, 0, 8},
        {SQL_C_NUMERIC, 0, 19},  {SQL_C_TYPE_DATE, 0, 6},   {SQL_C_TYPE_TIMESTAMP, 0, 16},
        {SQL_C_BIT, 0, 1},       {SQL_C_CHAR, 12, 12},      {SQL_C_BINARY, 0, 0},
        {SQL_C_GUID, 16, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cType);
        unsigned char buf[32];
        std::memset(buf, 0xEE, sizeof buf);
        Binding b{};
        b.data = buf;
        b.bufferLength = c.bufferLength;
        ClearBoundValue(&b, c.cType);
        for (size_t i = 0; i < sizeof buf; ++i) EXPECT_EQ(buf[i], i < c.zeroed ? 0 : 0xEE) << i;
    }
    Binding none{};
    ClearBoundValue(&none, SQL_C_SLONG);  // a null buffer is left alone
}

}  // namespace
