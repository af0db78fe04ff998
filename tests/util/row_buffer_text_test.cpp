// Row buffer text operations: wide columns to ANSI code-page text, and cutting
// long values to a maximum length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/row_buffer_fixture.h"
#include "util/codepage.h"
#include "util/row_buffer_ops.h"

namespace {

// The text of a cell of a converted (narrow) column.
std::string Text(const RowBuffer &buf, uint16_t col, uint32_t row)
{
    RowBufferValue v = RowBufferCellValue(&buf.columns[col], row);
    return std::string(reinterpret_cast<const char *>(v.data), v.size);
}

class WideToAnsiTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override { ASSERT_TRUE(TEST_CodePageSet("UTF-8")); }
    void TearDown() override
    {
        TEST_RowBufferFailAlloc(-1);
        TEST_CodePageSet(nullptr);
        RowBufferClear(&buf_);
    }
    uint32_t Type() const { return GetParam(); }
    uint32_t AnsiType() const
    {
        return Type() == kStoreHeapWChar ? kStoreHeapChar : Type() == kStoreWChar4 ? kStoreChar4 : kStoreCharNul;
    }

    RowBuffer buf_{};
};

INSTANTIATE_TEST_SUITE_P(WideTypes, WideToAnsiTest,
                         ::testing::Values(kStoreWChar, kStoreWCharNul, kStoreHeapWChar, kStoreWChar4),
                         [](const auto &info) { return "type" + std::to_string(info.param); });

// Row 0 NULL: row 1 must be converted in its own cell.  ASCII text fits in place.
TEST_P(WideToAnsiTest, AsciiTextConvertsRowByRow)
{
    FixtureBuild(&buf_, {kStoreInt32, Type()}, 3, 3);
    FixturePut(&buf_, 1, 1, "abc");
    FixturePut(&buf_, 1, 2, "z");
    FixturePut(&buf_, 0, 0, "keep");
    FixtureNull(&buf_, 1, 0);
    uint32_t width = buf_.columns[1].cell_width;
    ASSERT_EQ(0, RowBufferWideToAnsi(&buf_));
    EXPECT_EQ(AnsiType(), buf_.columns[1].storage_type);
    EXPECT_EQ(width, buf_.columns[1].cell_width);
    EXPECT_EQ(kIndNull, buf_.columns[1].indicators[0]);
    EXPECT_EQ("abc", Text(buf_, 1, 1));
    EXPECT_EQ("z", Text(buf_, 1, 2));
    EXPECT_EQ(kStoreInt32, buf_.columns[0].storage_type);
    if (Type() == kStoreHeapWChar) {
        EXPECT_EQ(3u, RowBufferHeapCellGet(&buf_.columns[1], 1).length);  // now bytes
    }
}

// Three units of "é€x" need six UTF-8 bytes: the text is kept whole, in wider
// cells or a new block, never cut to three bytes in place.
TEST_P(WideToAnsiTest, MultiByteTextIsNotCut)
{
    FixtureBuild(&buf_, {Type()}, 2, 3);
    FixturePutWide(&buf_, 0, 0, u"\u00e9\u20acx");
    FixturePutWide(&buf_, 0, 1, u"\U0001F600");  // a surrogate pair: 4 bytes
    uint64_t width = buf_.columns[0].cell_width;
    ASSERT_EQ(0, RowBufferWideToAnsi(&buf_));
    EXPECT_EQ(AnsiType(), buf_.columns[0].storage_type);
    EXPECT_EQ("\xC3\xA9\xE2\x82\xAC" "x", Text(buf_, 0, 0));
    EXPECT_EQ("\xF0\x9F\x98\x80", Text(buf_, 0, 1));
    if (Type() != kStoreHeapWChar) {
        // Cells only grow, and only as far as the longest text needs.
        EXPECT_EQ(std::max(width, RowBufferCellWidth(AnsiType(), 6)), buf_.columns[0].cell_width);
    }
}

TEST_P(WideToAnsiTest, OtherCodePages)
{
    ASSERT_TRUE(TEST_CodePageSet("ISO-8859-1"));
    FixtureBuild(&buf_, {Type()}, 1, 3);
    FixturePutWide(&buf_, 0, 0, u"\u00e9\u20acx");  // the euro sign is not in Latin-1
    uint32_t width = buf_.columns[0].cell_width;
    ASSERT_EQ(0, RowBufferWideToAnsi(&buf_));
    EXPECT_EQ("\xE9?x", Text(buf_, 0, 0));
    EXPECT_EQ(width, buf_.columns[0].cell_width);
}

TEST_P(WideToAnsiTest, AllocationFailureKeepsTheColumnWide)
{
    FixtureBuild(&buf_, {Type()}, 2, 3);
    FixturePutWide(&buf_, 0, 0, u"\u00e9\u00e9\u00e9");
    FixturePut(&buf_, 0, 1, "ab");
    std::string before0 = FixtureCell(&buf_, 0, 0);
    std::string before1 = FixtureCell(&buf_, 0, 1);
    for (long n = 0; n < 4; ++n) {
        TEST_RowBufferFailAlloc(n);
        int rc = RowBufferWideToAnsi(&buf_);
        TEST_RowBufferFailAlloc(-1);
        if (rc == 0)
            break;
        EXPECT_EQ(kErrMemory, rc);
        EXPECT_EQ(Type(), buf_.columns[0].storage_type);
        EXPECT_EQ(before0, FixtureCell(&buf_, 0, 0));
        EXPECT_EQ(before1, FixtureCell(&buf_, 0, 1));
    }
}

TEST(RowBufferTruncate, CutsEveryTextAndBinaryType)
{
    static const struct {
        uint32_t type;
        uint64_t size;
        uint32_t n;
        const char *value;
        uint32_t type_after;
        const char *expect;  // bytes (wide types: one unit per letter)
    } kCases[] = {
        {kStoreCharNul, 10, 2, "hello", kStoreCharNul, "he"},
        {kStoreCharNul, 2, 2, "hi", kStoreCharNul, "hi"},  // width 3: left alone
        {kStoreChar, 10, 5, "0123456789", kStoreChar4, "01234"},
        {kStoreChar, 4, 5, "abcd", kStoreChar, "abcd"},
        {kStoreBinary, 6, 2, "bytes!", kStoreBinary4, "by"},
        {kStoreWChar, 4, 2, "wxyz", kStoreWChar4, "wx"},
        {kStoreWChar, 2, 2, "wx", kStoreWChar, "wx"},
        {kStoreWCharNul, 6, 3, "abcdef", kStoreWCharNul, "abc"},
        {kStoreChar1, 6, 3, "abcdef", kStoreChar1, "abc"},
        {kStoreChar2, 6, 3, "abcdef", kStoreChar2, "abc"},
        {kStoreChar4, 6, 3, "abcdef", kStoreChar4, "abc"},
        {kStoreBinary1, 6, 1, "abcdef", kStoreBinary1, "a"},
        {kStoreBinary2, 6, 7, "abcdef", kStoreBinary2, "abcdef"},
        {kStoreBinary4, 6, 0, "abcdef", kStoreBinary4, ""},
        {kStoreWChar4, 6, 4, "abcdef", kStoreWChar4, "abcd"},
        {kStoreHeapChar, 0, 4, "abcdef", kStoreHeapChar, "abcd"},
        {kStoreHeapBinary, 0, 2, "abcdef", kStoreHeapBinary, "ab"},
        {kStoreHeapWChar, 0, 5, "abcdef", kStoreHeapWChar, "abcde"},
        {kStoreInt32, 0, 1, "abcd", kStoreInt32, "abcd"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + c.value);
        RowBuffer buf{};
        FixtureBuild(&buf, {c.type}, 2, c.size);
        FixturePut(&buf, 0, 1, c.value);
        ASSERT_EQ(0, RowBufferTruncateStrings(&buf, c.n));
        EXPECT_EQ(c.type_after, buf.columns[0].storage_type);
        RowBuffer expect{};
        FixtureBuild(&expect, {c.type_after}, 1, c.type_after == c.type ? c.size : 64);
        FixturePut(&expect, 0, 0, c.expect);
        EXPECT_EQ(Text(expect, 0, 0), Text(buf, 0, 1));
        EXPECT_EQ(kIndNull, buf.columns[0].indicators[0]);
        RowBufferClear(&expect);
        RowBufferClear(&buf);
    }
}

// A wide value is cut between whole characters: a surrogate pair that would
// straddle the limit goes whole, so no value ends in half a character.
TEST(RowBufferTruncate, NeverSplitsASurrogatePair)
{
    static const std::u16string kValue = u"a\U0001F600b";  // units a, D83D, DE00, b
    static const struct {
        uint32_t n;
        std::u16string expect;
    } kLimits[] = {
        {1, u"a"},
        {2, u"a"},                 // the pair would be cut: it goes whole
        {3, u"a\U0001F600"},
    };
    for (uint32_t type : {kStoreWChar, kStoreWCharNul, kStoreHeapWChar, kStoreWChar4}) {
        for (const auto &c : kLimits) {
            SCOPED_TRACE("type " + std::to_string(type) + " n " + std::to_string(c.n));
            RowBuffer buf{};
            FixtureBuild(&buf, {type}, 1, 8);
            FixturePutWide(&buf, 0, 0, kValue);
            ASSERT_EQ(0, RowBufferTruncateStrings(&buf, c.n));
            RowBufferValue v = RowBufferCellValue(&buf.columns[0], 0);
            std::u16string got(v.size / 2, u'\0');
            std::memcpy(got.data(), v.data, got.size() * 2);
            EXPECT_EQ(c.expect, got);
            RowBufferClear(&buf);
        }
    }
}

}  // namespace
