// Handle tables: fixed slot arrays with a tag check, handed out five slots at a time.
#include "util/handle_table.h"

#include <cstdlib>
#include <cstring>
#include <new>

static std::recursive_mutex *TableMutex(HandleTable *table)
{
    return std::launder(reinterpret_cast<std::recursive_mutex *>(table->lock));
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

void HandleTableResetLockInChild(HandleTable *table)
{
    // The lock held in the parent is not destroyed: its owner is a thread of the parent.
    if (table && table->locking)
        new (table->lock) std::recursive_mutex();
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
    // Zeroed memory is a free slot (the atomics are lock-free, their zero is all bits
    // zero).
    auto *slots = static_cast<HandleSlot *>(std::calloc(kHandleTableMaxSlots, sizeof(HandleSlot)));
    if (!slots)
        return kErrMemory;
    uint16_t low = static_cast<uint16_t>(tag);
    table->tag = low ? low : -1;
    table->slot_count = kHandleTableGrowth;
    table->free_slots = kHandleTableGrowth;
    table->slots = slots;
    table->free_hint = 0;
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

// Hands out kHandleTableGrowth more of the allocated slots.  Returns 0 or
// kErrHandleLimit; the table is unchanged on failure.
static int GrowSlots(HandleTable *table)
{
    uint32_t count = table->slot_count + uint32_t{kHandleTableGrowth};
    if (count > kHandleTableMaxSlots)
        return kErrHandleLimit;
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
    while (index < table->slot_count && table->slots[index].tag.load(std::memory_order_relaxed) != 0)
        ++index;
    if (index >= table->slot_count) {
        // free_slots said there was room: the count and the tags disagree, which
        // only a caller writing into the record could cause.  Rescan from 0.
        for (index = 0;
             index < table->slot_count && table->slots[index].tag.load(std::memory_order_relaxed) != 0;
             ++index) {
        }
        if (index >= table->slot_count)
            return kErrMemory;
    }
    uint16_t tag = static_cast<uint16_t>(table->tag);
    // The object before the tag: a lookup that sees the tag sees the object.
    table->slots[index].object.store(object, std::memory_order_release);
    table->slots[index].tag.store(static_cast<int16_t>(tag), std::memory_order_release);
    --table->free_slots;
    table->free_hint = static_cast<uint16_t>(index + 1);  // index < 65535
    *out = (Handle{tag} << 16) | index;
    return 0;
}

void HandleTableRemove(HandleTable *table, Handle handle)
{
    if (!table)
        return;
    uint32_t index = handle & 0xFFFFu;
    HandleTableGuard guard(table);
    if (index >= table->slot_count || !HandleSlotMatches(table->slots[index], handle))
        return;
    table->slots[index].tag.store(0);
    table->slots[index].object.store(nullptr, std::memory_order_release);
    ++table->free_slots;
    if (index < table->free_hint)
        table->free_hint = static_cast<uint16_t>(index);
}
