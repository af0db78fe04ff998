// Handle tables: slot arrays with a tag check, grown by five slots at a time.
#include "util/handle_table.h"

#include <cstdlib>
#include <cstring>
#include <new>

static std::recursive_mutex *TableMutex(HandleTable *table)
{
    return std::launder(reinterpret_cast<std::recursive_mutex *>(table->lock));
}

// Slot tags and the handle's high half are compared as unsigned 16-bit values: a
// tag from 0x8000 up is negative in the slot's signed field.
static bool SlotMatches(const HandleSlot &slot, Handle handle)
{
    uint16_t tag = static_cast<uint16_t>(slot.tag);
    return tag != 0 && tag == static_cast<uint16_t>(handle >> 16);
}

void HandleTableLock(HandleTable *table)
{
    if (table && table->locking)
        TableMutex(table)->lock();
}

void HandleTableUnlock(HandleTable *table)
{
    if (table && table->locking)
        TableMutex(table)->unlock();
}

void HandleTableDestroy(HandleTable *table)
{
    if (!table)
        return;
    std::free(table->slots);
    if (table->locking)
        TableMutex(table)->~recursive_mutex();
    std::memset(static_cast<void *>(table), 0, sizeof *table);
}

int HandleTableInit(HandleTable *table, int32_t tag)
{
    HandleTableDestroy(table);
    auto *slots = static_cast<HandleSlot *>(std::calloc(kHandleTableGrowth, sizeof(HandleSlot)));
    if (!slots)
        return kErrMemory;
    uint16_t low = static_cast<uint16_t>(tag);
    table->tag = low ? low : -1;
    table->slot_count = kHandleTableGrowth;
    table->free_slots = kHandleTableGrowth;
    table->slots = slots;
    table->free_hint = 0;
    table->slot_capacity = kHandleTableGrowth;
    return 0;
}

int HandleTableInitLock(HandleTable *table)
{
    if (!table->locking) {
        new (table->lock) std::recursive_mutex();
        table->locking = 1;
    }
    return 0;
}

// Appends kHandleTableGrowth zeroed slots, doubling the storage when they do not
// fit in it.  Returns 0, kErrMemory or kErrHandleLimit; the table is unchanged on
// failure.
static int GrowSlots(HandleTable *table)
{
    uint32_t count = table->slot_count + uint32_t{kHandleTableGrowth};
    if (count > kHandleTableMaxSlots)
        return kErrHandleLimit;
    if (count > table->slot_capacity) {
        uint32_t capacity = table->slot_capacity * 2;
        if (capacity < count)
            capacity = count;
        if (capacity > kHandleTableMaxSlots)
            capacity = kHandleTableMaxSlots;
        void *grown = std::realloc(table->slots, capacity * sizeof(HandleSlot));
        if (!grown)
            return kErrMemory;
        auto *slots = static_cast<HandleSlot *>(grown);
        std::memset(static_cast<void *>(slots + table->slot_capacity), 0,
                    (capacity - table->slot_capacity) * sizeof(HandleSlot));
        table->slots = slots;
        table->slot_capacity = capacity;
    }
    table->free_hint = table->slot_count;
    table->slot_count = static_cast<uint16_t>(count);
    table->free_slots = kHandleTableGrowth;
    return 0;
}

int HandleTableAdd(HandleTable *table, Handle *out, void *object)
{
    *out = 0;
    HandleTableGuard guard(table);
    if (table->free_slots == 0) {
        int rc = GrowSlots(table);
        if (rc)
            return rc;
    }
    uint32_t index = table->free_hint;
    while (index < table->slot_count && table->slots[index].tag != 0)
        ++index;
    if (index >= table->slot_count) {
        // free_slots said there was room: the count and the tags disagree, which
        // only a caller writing into the record could cause.  Rescan from 0.
        for (index = 0; index < table->slot_count && table->slots[index].tag != 0; ++index) {
        }
        if (index >= table->slot_count)
            return kErrMemory;
    }
    uint16_t tag = static_cast<uint16_t>(table->tag);
    table->slots[index].tag = static_cast<int16_t>(tag);
    table->slots[index].object = object;
    --table->free_slots;
    table->free_hint = static_cast<uint16_t>(index + 1);  // index < 65535
    *out = (Handle{tag} << 16) | index;
    return 0;
}

void *HandleTableLookup(HandleTable *table, Handle handle)
{
    if (!table)
        return nullptr;
    HandleTableGuard guard(table);
    return HandleTableLookupHeld(table, handle);
}

void *HandleTableLookupHeld(const HandleTable *table, Handle handle)
{
    if (!table)
        return nullptr;
    uint32_t index = handle & 0xFFFFu;
    if (index >= table->slot_count || !SlotMatches(table->slots[index], handle))
        return nullptr;
    return table->slots[index].object;
}

void HandleTableRemove(HandleTable *table, Handle handle)
{
    if (!table)
        return;
    uint32_t index = handle & 0xFFFFu;
    HandleTableGuard guard(table);
    if (index >= table->slot_count || !SlotMatches(table->slots[index], handle))
        return;
    table->slots[index].tag = 0;
    table->slots[index].object = nullptr;
    ++table->free_slots;
    if (index < table->free_hint)
        table->free_hint = static_cast<uint16_t>(index);
}
