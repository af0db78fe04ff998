// Chained hash tables with string or fixed-length keys.
#include "util/hash_table.h"

#include <cstdlib>
#include <cstring>

// String hash: for each byte c (as a signed 8-bit value),
// h = c + (h >> 28, arithmetic) + 8h, wrapping in 32 bits.  Done in unsigned
// arithmetic so that the wrap is defined; the result is the same bit pattern.
static uint32_t HashString(const char *key)
{
    uint32_t h = 0;
    for (const char *p = key; *p; ++p) {
        auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
        auto high = static_cast<uint32_t>(static_cast<int32_t>(h) >> 28);
        h = c + high + 8u * h;
    }
    // The absolute value of h read as signed, taken as unsigned (0x80000000 stays).
    return static_cast<int32_t>(h) < 0 ? 0u - h : h;
}

// Fixed-length key hash: each byte (as a signed 8-bit value) times 23 is mixed in
// with an exclusive-or, then h rotates left by one bit.  Unsigned throughout, so
// the bucket index is never negative.
static uint32_t HashBytes(const unsigned char *key, int32_t length)
{
    uint32_t h = 0;
    for (int32_t i = 0; i < length; ++i) {
        auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[i])));
        h ^= c * 23u;
        h = (h << 1) | (h >> 31);
    }
    return h;
}

static uint32_t BucketOf(const htab *table, const void *key)
{
    uint32_t h = table->key_length == 0
                     ? HashString(static_cast<const char *>(key))
                     : HashBytes(static_cast<const unsigned char *>(key), table->key_length);
    return h % static_cast<uint32_t>(table->bucket_count);
}

static bool KeysEqual(const htab *table, const void *a, const void *b)
{
    if (table->key_length == 0)
        return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
    return std::memcmp(a, b, static_cast<size_t>(table->key_length)) == 0;
}

htab *htab_create(int32_t bucket_count, int32_t key_length)
{
    if (bucket_count <= 0)
        bucket_count = 1;
    auto *table = static_cast<htab *>(std::calloc(1, sizeof(htab)));
    if (!table)
        return nullptr;
    table->buckets = static_cast<htab_entry **>(
        std::calloc(static_cast<size_t>(bucket_count), sizeof(htab_entry *)));
    if (!table->buckets) {
        std::free(table);
        return nullptr;
    }
    table->bucket_count = bucket_count;
    table->key_length = key_length > 0 ? key_length : 0;
    return table;
}

void htab_free(htab *table)
{
    if (!table)
        return;
    for (int32_t b = 0; b < table->bucket_count; ++b) {
        htab_entry *e = table->buckets[b];
        while (e) {
            htab_entry *next = e->next;
            std::free(e->key);
            std::free(e);
            e = next;
        }
    }
    std::free(table->buckets);
    std::free(table);
}

int htab_foreach(htab *table, htab_fn fn, void *context)
{
    for (int32_t b = 0; b < table->bucket_count; ++b) {
        for (htab_entry *e = table->buckets[b]; e;) {
            htab_entry *next = e->next;
            fn(e->value, e->key, context);
            e = next;
        }
    }
    return 0;
}

htab_entry *htab_find_node(const htab *table, const void *key)
{
    for (htab_entry *e = table->buckets[BucketOf(table, key)]; e; e = e->next) {
        if (KeysEqual(table, e->key, key))
            return e;
    }
    return nullptr;
}

void *htab_find(const htab *table, const void *key)
{
    htab_entry *e = htab_find_node(table, key);
    return e ? e->value : nullptr;
}

htab_entry *htab_link(htab *table, htab_entry *entry, void *key, void *value)
{
    htab_entry **head = &table->buckets[BucketOf(table, key)];
    if (*head)
        ++table->collisions;
    entry->key = key;
    entry->value = value;
    entry->next = *head;
    *head = entry;
    ++table->entries;
    return entry;
}

htab_entry *htab_insert(htab *table, const void *key, void *value)
{
    if (htab_entry *e = htab_find_node(table, key)) {
        e->value = value;
        return e;
    }
    size_t length = table->key_length ? static_cast<size_t>(table->key_length)
                                      : std::strlen(static_cast<const char *>(key)) + 1;
    void *copy = std::malloc(length);
    auto *entry = static_cast<htab_entry *>(std::calloc(1, sizeof(htab_entry)));
    if (!copy || !entry) {
        std::free(copy);
        std::free(entry);
        return nullptr;
    }
    std::memcpy(copy, key, length);
    return htab_link(table, entry, copy, value);
}

htab_entry *htab_unlink(htab *table, const void *key)
{
    htab_entry **link = &table->buckets[BucketOf(table, key)];
    htab_entry **head = link;
    for (; *link; link = &(*link)->next) {
        htab_entry *e = *link;
        if (!KeysEqual(table, e->key, key))
            continue;
        *link = e->next;
        e->next = nullptr;
        --table->entries;
        if (*head)
            --table->collisions;
        return e;
    }
    return nullptr;
}

int htab_remove(htab *table, const void *key)
{
    htab_entry *e = htab_unlink(table, key);
    if (!e)
        return 0;
    std::free(e->key);
    std::free(e);
    return 1;
}

void htab_stats(const htab *table, FILE *stream)
{
    // Ratios in integers (64-bit so that large tables cannot overflow), printed
    // as floating point; both 0 for an empty table.
    int64_t full = 0;
    int64_t coll = 0;
    if (table->entries > 0) {
        full = int64_t{table->entries} * 100 / table->bucket_count;
        coll = int64_t{table->collisions} * 100 / table->entries;
    }
    std::fprintf(stream, "size=%d, entries=%d, colls=%d, %%full=%f, %%coll=%f\n",
                 static_cast<int>(table->bucket_count), static_cast<int>(table->entries),
                 static_cast<int>(table->collisions), static_cast<double>(full),
                 static_cast<double>(coll));
}
