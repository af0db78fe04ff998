// Growable arrays of fixed-size records.
#include "scrs/scr_array.h"

#include <cstdlib>
#include <cstring>

SCR_ARRAY *SCR_ArrayNew(uint64_t elem_size)
{
    // Rejects sizes for which the first block of kScrArrayStep elements could not be sized in a
    // size_t.
    if (elem_size == 0 || elem_size > SIZE_MAX / kScrArrayStep)
        return nullptr;
    auto *a = static_cast<SCR_ARRAY *>(std::calloc(1, sizeof(SCR_ARRAY)));
    if (!a)
        return nullptr;
    a->items = static_cast<unsigned char *>(std::calloc(kScrArrayStep, elem_size));
    if (!a->items) {
        std::free(a);
        return nullptr;
    }
    a->capacity = kScrArrayStep;
    a->elem_size = elem_size;
    return a;
}

int SCR_ArrayGrow(SCR_ARRAY *array)
{
    // The capacity check keeps capacity + kScrArrayStep within uint32_t; an array whose storage is
    // null cannot grow.
    if (!array || !array->items || array->capacity > UINT32_MAX - kScrArrayStep)
        return 0;
    uint32_t capacity = array->capacity + kScrArrayStep;
    if (array->elem_size > SIZE_MAX / capacity)
        return 0;
    // The new block is allocated before the old one is freed, so a failure leaves the array as it
    // was.
    auto *items = static_cast<unsigned char *>(std::calloc(capacity, array->elem_size));
    if (!items)
        return 0;
    // Only the count elements in use are copied; the rest of the new block stays zero-filled from
    // calloc.
    std::memcpy(items, array->items, array->count * array->elem_size);
    std::free(array->items);
    array->items = items;
    array->capacity = capacity;
    return 1;
}

int SCR_ArrayAppend(SCR_ARRAY *array, const void *element)
{
    if (!array || !element)
        return 0;
    if (array->count >= array->capacity) {
        // An element of the array itself moves with the storage.
        auto e = reinterpret_cast<uintptr_t>(element);
        auto base = reinterpret_cast<uintptr_t>(array->items);
        // For an element inside the used part, its offset is kept so it can be found again after
        // growth. For example, element 3 with elem_size 8 gives offset 24, read again at the new
        // items + 24.
        bool inside = e >= base && e < base + array->count * array->elem_size;
        size_t offset = inside ? e - base : 0;
        if (!SCR_ArrayGrow(array))
            return 0;
        if (inside)
            element = array->items + offset;
    }
    std::memcpy(array->items + array->count * array->elem_size, element, array->elem_size);
    array->count++;
    return 1;
}

int SCR_ArrayAppendAll(SCR_ARRAY *target, const SCR_ARRAY *source)
{
    if (!target || !source || target->elem_size != source->elem_size)
        return 0;
    // A copy of the count: appending an array to itself doubles it once.
    uint32_t n = source->count;
    for (uint32_t i = 0; i < n; i++) {
        if (!SCR_ArrayAppend(target, source->items + i * source->elem_size))
            return 0;
    }
    return 1;
}

void *SCR_ArrayAt(SCR_ARRAY *array, uint32_t i)
{
    // Indices between count and capacity are allocated but not in use, so they give null too.
    if (!array || i >= array->count)
        return nullptr;
    return array->items + i * array->elem_size;
}

void SCR_ArrayFree(SCR_ARRAY **array_ref, void (*element_release)(void *element))
{
    if (!array_ref || !*array_ref)
        return;
    SCR_ARRAY *a = *array_ref;
    // Each element is released while its storage is still allocated, before the block is freed.
    if (element_release) {
        for (uint32_t i = 0; i < a->count; i++)
            element_release(a->items + i * a->elem_size);
    }
    std::free(a->items);
    std::free(a);
    *array_ref = nullptr;
}
