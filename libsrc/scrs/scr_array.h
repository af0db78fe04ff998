// Growable arrays of fixed-size records, the cursor layer's lists of nodes, tables,
// column and sort descriptors.  Elements are copied in and out by value.
#pragma once

#include <cstddef>
#include <cstdint>

// Room grows by this many elements at a time.
inline constexpr uint32_t kScrArrayStep = 10;

// The array owns its element storage (zero-filled when allocated), never what the
// elements point to.
struct SCR_ARRAY {
    uint32_t count;     // elements in use
    uint32_t capacity;  // elements allocated
    unsigned char *items;
    uint64_t elem_size; // bytes per element, fixed at creation
};

// An empty array with room for kScrArrayStep elements.  Null when elem_size is 0 or
// memory runs out (nothing is left allocated).  Caller frees with SCR_ArrayFree.
SCR_ARRAY *SCR_ArrayNew(uint64_t elem_size);

// Copies elem_size bytes from element to the end, growing the array first when it
// is full.  1, or 0 (array unchanged) when an argument is null or growth fails.
int SCR_ArrayAppend(SCR_ARRAY *array, const void *element);

// Room for capacity + kScrArrayStep elements.  1, or 0 (array unchanged) when the
// array or its storage is null, the size cannot be represented or memory runs out.
int SCR_ArrayGrow(SCR_ARRAY *array);

// Appends every element of source in order.  0 when an argument is null, the element
// sizes differ (nothing appended) or an append fails (the elements appended before
// stay).
int SCR_ArrayAppendAll(SCR_ARRAY *target, const SCR_ARRAY *source);

// Address of element i (null when i is out of range or the array is null).
void *SCR_ArrayAt(SCR_ARRAY *array, uint32_t i);

// When *array_ref is an array: calls element_release (when given) with the address of
// each element in index order, frees the storage and the record, and sets *array_ref
// to null.  A null ref or pointer is ignored.
void SCR_ArrayFree(SCR_ARRAY **array_ref, void (*element_release)(void *element));
