// Copy-out into sized buffers: fit, truncation, measuring, refused arguments.
#include "util/copy_out.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(StrCopyOut, FitTruncationAndRefusals)
{
    // Each case gives the buffer size, the expected return code, the expected buffer text and the
    // expected reported length. Size 5 leaves room for four characters plus the terminator, so
    // "hello" truncates to "hell" with rc -1 and length 4.
    static const struct {
        int32_t size;
        int rc;
        const char *written;  // null: nothing written
        int out_len;          // -1: not written
    } kCases[] = {
        {6, 0, "hello", 5}, {100, 0, "hello", 5}, {5, -1, "hell", 4},
        {1, -1, "", 0},     {0, -1, nullptr, -1}, {-1, -1, nullptr, -1},
    };
    for (const auto &c : kCases) {
        char buf[128];
        // Filling with '#' lets the refused cases show that not even a terminator reached buf[0].
        std::memset(buf, '#', sizeof buf);
        // A sentinel value; the refused cases must leave it untouched, as checked after the call.
        uint16_t len = 0xBEEF;
        EXPECT_EQ(c.rc, StrCopyOut("hello", buf, c.size, &len)) << c.size;
        if (c.written)
            EXPECT_STREQ(c.written, buf);
        else
            EXPECT_EQ('#', buf[0]);
        EXPECT_EQ(c.out_len < 0 ? 0xBEEF : c.out_len, len) << c.size;
    }
    char buf[4];
    // A null source or a null destination is refused, while a null length pointer is accepted on a
    // successful copy.
    EXPECT_EQ(-1, StrCopyOut(nullptr, buf, 4, nullptr));
    EXPECT_EQ(-1, StrCopyOut("x", nullptr, 4, nullptr));
    EXPECT_EQ(0, StrCopyOut("x", buf, 4, nullptr));
}

TEST(StrCopyOutLen, AlwaysReportsTheFullLength)
{
    uint16_t len = 0;
    // A null buffer with size 0 only measures: the call succeeds and reports the full length.
    EXPECT_EQ(0, StrCopyOutLen("hello", nullptr, 0, &len));  // measure only
    EXPECT_EQ(5, len);
    char buf[8] = "#######";
    // Size 3 holds "he" plus the terminator. Unlike StrCopyOut, which reports the written length,
    // this reports 5, the full source length.
    EXPECT_EQ(-1, StrCopyOutLen("hello", buf, 3, &len));
    EXPECT_STREQ("he", buf);
    EXPECT_EQ(5, len);
    EXPECT_EQ(0, StrCopyOutLen("hello", buf, 6, &len));
    EXPECT_STREQ("hello", buf);
    // Size 0 with a real buffer is refused, unlike the measuring call with a null buffer.
    EXPECT_EQ(-1, StrCopyOutLen("hello", buf, 0, &len));
    EXPECT_EQ(-1, StrCopyOutLen(nullptr, buf, 6, &len));
    std::memset(buf, '#', sizeof buf);
    // A negative size is refused before anything is written.
    EXPECT_EQ(-1, StrCopyOutLen("hello", buf, -4, &len));
    EXPECT_EQ('#', buf[0]);
}

// 16-bit lengths clamp at 65535 instead of wrapping (70000 would read as 4464).
TEST(StrCopyOut, LengthsAboveSixteenBitsAreClamped)
{
    // 70000 exceeds the 16-bit range of len, so both calls must report 65535 while still copying
    // every character.
    std::string big(70000, 'q');
    uint16_t len = 0;
    EXPECT_EQ(0, StrCopyOutLen(big.c_str(), nullptr, 0, &len));
    EXPECT_EQ(65535, len);
    std::string out(70001, '\0');
    EXPECT_EQ(0, StrCopyOut(big.c_str(), out.data(), 70001, &len));
    EXPECT_EQ(65535, len);
    EXPECT_EQ(big, out.c_str());
}

}  // namespace
