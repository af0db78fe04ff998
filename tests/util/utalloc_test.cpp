/*
 * Checks the s_ allocation wrappers: zero-size requests and reallocations still return a block,
 * the string duplicators copy whole or counted text and pass null through, and running out of
 * memory logs one error line per failed call before throwing std::bad_alloc.
 */
#include "util/utalloc.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/log.h"

TEST(Utalloc, ZeroSizeGivesOneZeroedByte)
{
    // Each pair has a zero factor; the block still has a first byte, and it reads as zero.
    for (auto [count, size] : {std::pair<size_t, size_t>{0, 8}, {8, 0}, {0, 0}}) {
        auto *p = static_cast<unsigned char *>(s_alloc(count, size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 0);
        s_free(p);
    }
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

namespace {
std::vector<std::string> g_lines;
void collect(log_sink *, int, const char *line)
{
    // Gathers each line the callback sink receives, in order, so the exact log text can be
    // compared afterwards.
    g_lines.emplace_back(line);
}
} // namespace

// Exhaustion is logged with the allocator's name before std::bad_alloc.
TEST(Utalloc, ExhaustionIsLoggedAndThrown)
{
    TEST_log_reset();
    g_lines.clear();
    log_sink *sink = log_open_callback(collect, nullptr, kLogDebug, ~0u, kLogOptLevel);
    ASSERT_NE(sink, nullptr);
    // SIZE_MAX / 2 × 3 exceeds SIZE_MAX, so the request cannot be met and the call must throw.
    EXPECT_THROW(s_alloc(SIZE_MAX / 2, 3), std::bad_alloc);
    void *p = s_alloc(1, 1);
    EXPECT_THROW(s_realloc(p, SIZE_MAX), std::bad_alloc);
    s_free(p);
    log_close(sink);
    s_free(sink);
    TEST_log_reset();
    // One line per failure, in call order, each naming the function that failed.
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], "ERROR: s_alloc: out of memory\n");
    EXPECT_EQ(g_lines[1], "ERROR: s_realloc: out of memory\n");
}
