// Chained hash tables keyed by NUL-terminated strings or by fixed-length byte
// keys.  The table owns its key copies, never its values.  No lock: each table
// belongs to one owner.
#pragma once

#include <cstdint>
#include <cstdio>

struct htab_entry {
    void *key;          // the table's own copy (C heap)
    void *value;        // not owned
    htab_entry *next;   // chain
};

struct htab {
    htab_entry **buckets;   // owned
    int32_t bucket_count;   // at least 1
    int32_t key_length;     // 0: NUL-terminated string keys; else bytes per key
    int32_t entries;
    int32_t collisions;     // entries sharing a bucket with an earlier one
};

// Per-entry callback of htab_foreach.
using htab_fn = int (*)(void *value, const void *key, void *context);

// New table; bucket_count <= 0 is taken as 1, key_length < 0 as 0.  Null when
// memory runs out.  Free with htab_free.
htab *htab_create(int32_t bucket_count, int32_t key_length);
// Frees every entry and key copy, the buckets and the record (values untouched:
// release them first with htab_foreach).  Null is ignored.
void htab_free(htab *table);
// Calls fn(value, key, context) on every entry, bucket 0 first, each chain from
// its front; results ignored.  Returns 0.
int htab_foreach(htab *table, htab_fn fn, void *context);

htab_entry *htab_find_node(const htab *table, const void *key);
void *htab_find(const htab *table, const void *key);
// Stores value under a copy of key; an existing key gets its value replaced (the
// old value is not freed).  Returns the entry, or null when memory runs out
// (table unchanged).
htab_entry *htab_insert(htab *table, const void *key, void *value);
// Links a prepared entry (from the C heap) at the front of key's bucket: the
// entry takes key (a C-heap copy it will own) and value.  Returns the entry.
htab_entry *htab_link(htab *table, htab_entry *entry, void *key, void *value);
// Takes key's entry out of its chain; the caller frees entry->key and the entry
// with free().  Null when absent.
htab_entry *htab_unlink(htab *table, const void *key);
// Unlinks and frees key's entry and key copy (not the value): 1, or 0 when absent.
int htab_remove(htab *table, const void *key);
// Prints one line of occupancy figures to stream.
void htab_stats(const htab *table, FILE *stream);
