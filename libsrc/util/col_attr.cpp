// Column attribute lists: compaction, the attribute table and its lookups.
#include "util/col_attr.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "util/error_code.h"
#include "util/hash_table.h"

// The struct copy shares the text pointer first. Only kColAttrDupText with a non-null text swaps
// in a private malloc'd duplicate. With kColAttrTakeText, source and copy hold the same block, and
// only one of them may free it.
ColAttr *ColAttrCopy(ColAttr *dst, const ColAttr *src, int mode)
{
    if (!dst || !src)
        return nullptr;
    *dst = *src;
    if (mode == kColAttrDupText && src->value_type == kColAttrText && src->value.text) {
        // The +1 carries the NUL into the duplicate, so memcpy copies a complete C string.
        size_t len = std::strlen(src->value.text) + 1;
        dst->value.text = static_cast<char *>(std::malloc(len));
        if (dst->value.text)
            std::memcpy(dst->value.text, src->value.text, len);
    }
    return dst;
}

int ColAttrEqual(const ColAttr *a, const ColAttr *b)
{
    if (a->value_type != b->value_type)
        return 0;
    switch (a->value_type) {
    case kColAttrText:
        // Texts compare by pointer, not content. Two equal strings in separate blocks count as
        // different, so ColAttrListFill keeps such a column entry instead of dropping it as a
        // repeat of the default.
        return a->value.text == b->value.text;
    case kColAttrInt:
    case kColAttrInt2:
        return a->value.integer == b->value.integer;
    case kColAttrDouble:
        return a->value.number == b->value.number;  // NaN is never equal
    default:
        return 0;
    }
}

// Walks the matrix in order, tracking runs of one attribute. Within a run, a column-0 entry
// becomes the fallback, and later column entries equal to it are dropped. A column entry that
// comes before its run's column-0 entry finds no fallback and is kept.
uint16_t ColAttrListFill(uint16_t n, const ColAttr *matrix, uint16_t room, ColAttr *out, int mode)
{
    if (n == 0 || !matrix || (out && room == 0))
        return 0;
    int current = matrix[0].attribute < 0 ? -matrix[0].attribute : matrix[0].attribute;
    const ColAttr *fallback = nullptr;  // the current attribute's column-0 entry
    uint16_t kept = 0;
    for (uint16_t i = 0; i < n; ++i) {
        // In counting mode (out null), room is ignored. The count pass and the fill pass with room
        // equal to the count therefore walk the same entries and keep the same ones.
        if (out && kept >= room)
            break;
        const ColAttr &e = matrix[i];
        if (e.attribute < 0)
            continue;
        if (e.attribute != current) {
            current = e.attribute;
            fallback = nullptr;
        }
        // Example: (attr 5, col 0, int 3), (5, 2, int 3), (5, 4, int 7) keeps the first and third
        // entries. Column 2 equals the default and is skipped, so the result is 2.
        if (e.column == 0)
            fallback = &e;
        else if (fallback && ColAttrEqual(&e, fallback))
            continue;
        if (out)
            ColAttrCopy(&out[kept], &e, mode);
        ++kept;
    }
    return kept;
}

// Counts first, allocates exactly that many zeroed records, then fills them. The copy mode applies
// only in the fill pass.
int ColAttrListBuild(uint16_t n, const ColAttr *matrix, uint16_t *out_count, ColAttr **out_list,
                     int mode)
{
    *out_count = 0;
    *out_list = nullptr;
    if (n == 0 || !matrix)
        return 0;
    // With a null out array nothing is copied, so no text is duplicated before the allocation
    // succeeds.
    uint16_t count = ColAttrListFill(n, matrix, 0, nullptr, mode);
    if (count == 0)
        return 0;
    auto *list = static_cast<ColAttr *>(std::calloc(count, sizeof(ColAttr)));
    if (!list)
        return kErrMemory;
    *out_count = ColAttrListFill(n, matrix, count, list, mode);
    *out_list = list;
    return 0;
}

// The column's own key is tried first, then the column-0 default. A 0 result also comes back when
// the entry exists but the caller passed no output for its value type.
int ColAttrLookup(const htab *table, uint16_t attribute, uint16_t column, int32_t *out_int,
                  const char **out_text, double *out_double)
{
    if (!table)
        return 0;
    uint32_t key = ColAttrKey(attribute, column);
    auto *e = static_cast<const ColAttr *>(htab_find(table, &key));
    if (!e) {
        key = ColAttrKey(attribute, 0);
        e = static_cast<const ColAttr *>(htab_find(table, &key));
    }
    // The found entry's own fields must match the request. A negative attribute, or an entry for
    // another column, is not returned.
    if (!e || e->attribute < 0 || static_cast<uint16_t>(e->attribute) != attribute ||
        (e->column != column && e->column != 0))
        return 0;
    // Both integer kinds are read from value.integer and returned as int32_t.
    switch (e->value_type) {
    case kColAttrInt:
    case kColAttrInt2:
        if (!out_int)
            return 0;
        *out_int = e->value.integer;
        return 1;
    case kColAttrText:
        if (!out_text)
            return 0;
        *out_text = e->value.text;
        return 1;
    case kColAttrDouble:
        if (!out_double)
            return 0;
        *out_double = e->value.number;
        return 1;
    default:
        return 0;
    }
}

// Only text entries own heap memory. Nulling the pointer makes a second call on the same entry do
// nothing.
void ColAttrClear(ColAttr *entry)
{
    if (entry && entry->value_type == kColAttrText && entry->value.text) {
        std::free(entry->value.text);
        entry->value.text = nullptr;
    }
}

// Has the htab_foreach callback shape; the key and the context are unused.
int ColAttrFree(void *entry, const void *, void *)
{
    if (entry) {
        ColAttrClear(static_cast<ColAttr *>(entry));
        std::free(entry);
    }
    return 0;
}

// On a failed build, frees a table copy but not its text, which the list still owns.
static int FreeCopyOnly(void *entry, const void *, void *)
{
    std::free(entry);
    return 0;
}

int ColAttrTableBuild(const ColAttr *list, uint16_t n, htab **out)
{
    *out = nullptr;
    htab *table = htab_create(kColAttrTableBuckets, sizeof(uint32_t));
    if (!table)
        return kErrMemory;
    // Copies displaced by a later entry of the same key; their texts are released
    // only once the table stands, so that a failure returns every text to the list.
    std::vector<ColAttr *> displaced;
    bool failed = false;
    try {
        // A reserve failure sets failed, so the loop never runs and no copy is made.
        displaced.reserve(n);
    } catch (const std::bad_alloc &) {
        failed = true;
    }
    for (uint16_t i = 0; i < n && !failed; ++i) {
        if (list[i].attribute < 0)
            continue;
        uint32_t key = ColAttrKey(static_cast<uint16_t>(list[i].attribute), list[i].column);
        auto *copy = static_cast<ColAttr *>(std::malloc(sizeof(ColAttr)));
        if (!copy) {
            failed = true;
            break;
        }
        *copy = list[i];
        // Fetched before the insert because the insert replaces the stored copy for this key; old
        // is that earlier copy.
        void *old = htab_find(table, &key);
        // A copy the table refused is not in it, so it is freed here.
        if (!htab_insert(table, &key, copy)) {
            std::free(copy);
            failed = true;
            break;
        }
        if (old)
            displaced.push_back(static_cast<ColAttr *>(old));  // capacity reserved: no throw
    }
    // Frees only the copies, in the table and displaced, so every text remains the list's.
    if (failed) {
        htab_foreach(table, FreeCopyOnly, nullptr);
        htab_free(table);
        for (ColAttr *c : displaced)
            std::free(c);
        return kErrMemory;
    }
    for (ColAttr *c : displaced) {
        // The list handed its texts over; a displaced entry's text is freed unless
        // the entry that replaced it holds the same block.
        uint32_t key = ColAttrKey(static_cast<uint16_t>(c->attribute), c->column);
        auto *now = static_cast<ColAttr *>(htab_find(table, &key));
        // Example: two list entries for (5, 2) carry the same text pointer p. The first copy is
        // displaced, and freeing p would leave the table's entry dangling, so shared skips the
        // free.
        bool shared = now && now->value_type == kColAttrText && c->value_type == kColAttrText &&
                      now->value.text == c->value.text;
        if (!shared)
            ColAttrClear(c);
        std::free(c);
    }
    *out = table;
    return 0;
}

// Each entry's text is freed, then the entry, then the table itself.
void ColAttrTableFree(htab *table)
{
    if (!table)
        return;
    htab_foreach(table, ColAttrFree, nullptr);
    htab_free(table);
}
