#include "util/mem_pool.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

TEST(MemPool, GrowFinishText)
{
    mpl_t pool;
    mpl_init(&pool);
    mpl_grow(&pool, "abc", 3);
    mpl_grow1(&pool, '\0');
    char *s = mpl_finish(&pool);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % kMplAlign, 0u);
    mpl_destroy(&pool);
}
