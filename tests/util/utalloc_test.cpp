#include "util/utalloc.h"

#include <cstdint>
#include <cstring>
#include <new>

#include <gtest/gtest.h>

TEST(Utalloc, ZeroSizeGivesOneZeroedByte)
{
    for (auto [count, size] : {std::pair<size_t, size_t>{0, 8}, {8, 0}, {0, 0}}) {
        auto *p = static_cast<unsigned char *>(s_alloc(count, size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 0);
        s_free(p);
    }
}

TEST(Utalloc, OverflowingProductThrows)
{
    EXPECT_THROW(s_alloc(SIZE_MAX / 2, 3), std::bad_alloc);
}

TEST(Utalloc, ReallocToZeroKeepsABlock)
{
    void *p = s_alloc(4, 4);
    p = s_realloc(p, 0);
    EXPECT_NE(p, nullptr);
    s_free(p);
}

TEST(Utalloc, Strdup)
{
    char *s = s_strdup("abc");
    EXPECT_STREQ(s, "abc");
    s_free(s);
    EXPECT_EQ(s_strdup(nullptr), nullptr);
    char *t = s_strndup("abcdef", 3);
    EXPECT_STREQ(t, "abc");
    s_free(t);
}
