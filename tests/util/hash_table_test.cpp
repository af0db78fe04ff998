// Hash tables: string and fixed-length keys, replacement, removal, statistics.
#include "util/hash_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Captures htab_stats output in a POSIX memory stream. fclose must run before text and size are
// read, since it finalises them, and the buffer is then released with free.
std::string Stats(const htab *t)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    htab_stats(t, f);
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

TEST(Htab, StringKeysInsertFindReplaceRemove)
{
    // Seven buckets and key length 0; the test treats these keys as strings compared by content.
    htab *t = htab_create(7, 0);
    ASSERT_NE(nullptr, t);
    int a = 1, b = 2, c = 3;
    char key[] = "alpha";
    ASSERT_NE(nullptr, htab_insert(t, key, &a));
    key[0] = 'X';  // the table keeps its own copy
    EXPECT_EQ(&a, htab_find(t, "alpha"));
    EXPECT_EQ(nullptr, htab_find(t, "Xlpha"));
    ASSERT_NE(nullptr, htab_insert(t, "beta", &b));
    // Inserting an existing key replaces its value instead of adding an entry, so entries stays at
    // 2.
    ASSERT_NE(nullptr, htab_insert(t, "alpha", &c));
    EXPECT_EQ(&c, htab_find(t, "alpha"));
    EXPECT_EQ(2, t->entries);
    EXPECT_EQ(1, htab_remove(t, "alpha"));
    // Removing a key that is already gone reports 0.
    EXPECT_EQ(0, htab_remove(t, "alpha"));
    EXPECT_EQ(nullptr, htab_find(t, "alpha"));
    EXPECT_EQ(1, t->entries);
    htab_free(t);
}

// Keys with high-bit bytes and long keys drive the string hash through negative
// intermediate values; every key must still land in range and be found.
TEST(Htab, StringHashStaysInRangeForAnyBytes)
{
    htab *t = htab_create(13, 0);
    static int v[64];
    std::string keys[64];
    for (int i = 0; i < 64; ++i) {
        // Key i is i+1 copies of byte 0x80+i followed by two more high bytes, so all 64 keys are
        // distinct and non-ASCII.
        keys[i] = std::string(static_cast<size_t>(i + 1), static_cast<char>(0x80 + i)) + "\xff\xfe";
        ASSERT_NE(nullptr, htab_insert(t, keys[i].c_str(), &v[i]));
    }
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(&v[i], htab_find(t, keys[i].c_str()));
    EXPECT_EQ(64, t->entries);
    // Putting 64 keys into 13 buckets forces at least 51 inserts into an occupied bucket, however
    // the hash spreads them.
    EXPECT_GE(t->collisions, 64 - 13);
    htab_free(t);
}

TEST(Htab, FixedKeysAndSingleBucket)
{
    // A requested bucket count of 0 yields one bucket, and key length 4 makes each key four raw
    // bytes.
    htab *t = htab_create(0, 4);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(1, t->bucket_count);
    static int v[3];
    for (uint32_t k = 0; k < 3; ++k) {
        uint32_t key = 0xFFFF0000u + k;
        ASSERT_NE(nullptr, htab_insert(t, &key, &v[k]));
    }
    EXPECT_EQ(3, t->entries);
    // With a single bucket, the second and third inserts each count as one collision.
    EXPECT_EQ(2, t->collisions);
    for (uint32_t k = 0; k < 3; ++k) {
        uint32_t key = 0xFFFF0000u + k;
        EXPECT_EQ(&v[k], htab_find(t, &key));
    }
    uint32_t key = 0xFFFF0001u;
    // Unlink detaches the entry without freeing it and lowers both the entry count and the
    // collision count.
    htab_entry *e = htab_unlink(t, &key);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(&v[1], e->value);
    EXPECT_EQ(2, t->entries);
    EXPECT_EQ(1, t->collisions);
    // Relink the same entry and key copy.
    htab_link(t, e, e->key, &v[1]);
    EXPECT_EQ(&v[1], htab_find(t, &key));
    EXPECT_EQ(2, t->collisions);
    htab_free(t);
}

TEST(Htab, ForeachVisitsEveryEntryOnce)
{
    htab *t = htab_create(101, 16);
    unsigned char keys[20][16] = {};
    static int v[20];
    for (int i = 0; i < 20; ++i) {
        // Each 16-byte key is zero except one byte whose position and value depend on i, giving 20
        // distinct keys.
        keys[i][i % 16] = static_cast<unsigned char>(0xF0 + i);
        ASSERT_NE(nullptr, htab_insert(t, keys[i], &v[i]));
    }
    int visits[20] = {};
    htab_foreach(t, [](void *value, const void *, void *ctx) {
        // The value pointer minus the start of v gives the visited entry's index.
        ++static_cast<int *>(ctx)[static_cast<int *>(value) - v];
        return 1;  // ignored
    }, visits);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(1, visits[i]) << i;
    htab_free(t);
}

TEST(Htab, StatsLine)
{
    htab *t = htab_create(101, 4);
    // An empty table prints zero for every counter and percentage.
    EXPECT_EQ("size=101, entries=0, colls=0, %full=0.000000, %coll=0.000000\n", Stats(t));
    // Find two more keys that land in the first key's bucket.
    static int v;
    uint32_t first = 7;
    ASSERT_NE(nullptr, htab_insert(t, &first, &v));
    uint32_t bucket = 0;
    // After one insert, the only occupied bucket is the one key 7 hashed to.
    for (int32_t b = 0; b < t->bucket_count; ++b)
        if (t->buckets[b])
            bucket = static_cast<uint32_t>(b);
    int added = 0;
    for (uint32_t k = 8; added < 2 && k < 100000; ++k) {
        // Probes each candidate key in a fresh table of the same size and key length, to learn its
        // bucket without disturbing t.
        htab *one = htab_create(101, 4);
        htab_insert(one, &k, &v);
        bool same = one->buckets[bucket] != nullptr;
        htab_free(one);
        if (same) {
            ASSERT_NE(nullptr, htab_insert(t, &k, &v));
            ++added;
        }
    }
    ASSERT_EQ(2, added);
    // The percentages come out whole: 3 entries × 100 / 101 buckets gives 2, and 2 collisions ×
    // 100 / 3 entries gives 66.
    EXPECT_EQ("size=101, entries=3, colls=2, %full=2.000000, %coll=66.000000\n", Stats(t));
    htab_free(t);
}

}  // namespace
