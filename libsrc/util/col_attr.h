// Column attribute lists: compaction of the back-end's attribute matrix into a
// list of column-0 defaults and the entries that differ from them, the attribute
// table built from that list, and lookups in it (column entry, then default).
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/error_code.h"

struct htab;

// ColAttr::value_type values.
constexpr int16_t kColAttrText = 0;     // value.text: NUL-terminated heap text or null
constexpr int16_t kColAttrInt = 1;      // value.integer
constexpr int16_t kColAttrInt2 = 2;     // value.integer
constexpr int16_t kColAttrDouble = 3;   // value.number

// Copy modes of ColAttrCopy / ColAttrListFill / ColAttrListBuild.
constexpr int kColAttrTakeText = 1;     // texts pass to the copy as they are
constexpr int kColAttrDupText = 2;      // texts are duplicated

// Buckets of the attribute table.
constexpr int32_t kColAttrTableBuckets = 101;

struct ColAttr {
    uint16_t column;      // 0: the default for every column
    int16_t attribute;    // negative: pending / to be ignored
    int16_t value_type;   // kColAttr*
    union {
        char *text;
        int32_t integer;  // the low 32 bits of the 8-byte value
        double number;
    } value;
};
static_assert(sizeof(ColAttr) == 16 && offsetof(ColAttr, value) == 8, "ColAttr layout");

// Key of an entry in the attribute table: attribute << 16 | column, as a number
// (its 4 bytes in the machine's order are the table key).
inline uint32_t ColAttrKey(uint16_t attribute, uint16_t column)
{
    return (uint32_t{attribute} << 16) | column;
}

// Compacts n matrix entries into a new array (C heap, caller frees with free()
// after releasing its texts).  *out_count 0 and *out_list null first; 0 for an
// empty result.  Returns 0, or kErrMemory when the array cannot be allocated.
int ColAttrListBuild(uint16_t n, const ColAttr *matrix, uint16_t *out_count, ColAttr **out_list,
                     int mode);

// The compaction pass: returns the number of entries kept; with a null out array
// it only counts, else it writes at most room entries.  0 when n is 0, the matrix
// is null, or an out array is given with room 0.
uint16_t ColAttrListFill(uint16_t n, const ColAttr *matrix, uint16_t room, ColAttr *out, int mode);

// Copies the whole entry; with kColAttrDupText a text value is duplicated (a text
// that cannot be duplicated leaves the copy's value null).  Returns dst, or null
// when either argument is null.
ColAttr *ColAttrCopy(ColAttr *dst, const ColAttr *src, int mode);

// 1 when value types and values are equal (texts by pointer, doubles by value, a
// NaN never equal), else 0.
int ColAttrEqual(const ColAttr *a, const ColAttr *b);

// Looks up (attribute, column), then (attribute, 0).  Writes the value into the
// output of its type when that output is given and returns 1; else 0.  A text is
// borrowed from the table.
int ColAttrLookup(const htab *table, uint16_t attribute, uint16_t column, int32_t *out_int,
                  const char **out_text, double *out_double);

// Frees a text value and nulls it; other entries untouched.
void ColAttrClear(ColAttr *entry);
// htab_foreach callback: ColAttrClear, then free the entry (C heap).  Returns 0.
int ColAttrFree(void *entry, const void *key, void *context);

// Builds the attribute table from a compacted list: each entry copied (texts taken
// over from the list, whose entries then hold the same pointers: free only the
// list array afterwards) and stored under its key.  Entries with a negative
// attribute are skipped.  Returns 0 and the table, or kErrMemory with *out null and the
// list's texts still owned by the list.
int ColAttrTableBuild(const ColAttr *list, uint16_t n, htab **out);

// Frees every entry (ColAttrFree) and the table.  Null is ignored.
void ColAttrTableFree(htab *table);
