// Handle tables: turn the 32-bit handle values that the application and the other
// layers hold into object pointers, and refuse handles that a table did not issue.
// The table never owns, creates or frees the objects it maps.  Lookups take no lock:
// the slots never move (the array is allocated at its full size once, its pages
// touched only as slots are used) and each slot is read with atomic loads, so a lookup
// on one thread never waits for an add or a remove on another.  Keeping a found
// object alive is the caller's affair: a remove stores the slot's tag and a lookup
// loads it sequentially consistent, so that an owner that counts its readers in before
// they look (ReadMostlyLock) either sees a reader in or has it miss the removed entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "util/error_code.h"

// A handle: bits 16..31 are the low 16 bits of the issuing table's tag, bits 0..15
// the slot index.  A handle is only meaningful to the table that issued it.
using Handle = uint32_t;

// Most slots a table can hold; the slot index is 16 bits wide.
constexpr uint32_t kHandleTableMaxSlots = 65535;
// Slots a table starts with and grows by.
constexpr uint16_t kHandleTableGrowth = 5;

// Written under the table's lock (when locking is on); read by lookups without it.
struct HandleSlot {
    std::atomic<int16_t> tag;   // 0: free; else the low 16 bits of the table's tag
    std::atomic<void *> object; // not owned
};

// Storage is the owner's (usually a process-wide record).  A zero-initialised
// record is a valid "empty" table: constant-initialise it and call HandleTableInit.
struct HandleTable {
    int32_t tag;            // low 16 bits of the given tag; -1 when those are 0
    uint16_t slot_count;    // slots in use or handed out so far (never above 65535)
    uint16_t free_slots;    // of those, slots whose tag is 0
    HandleSlot *slots;      // owned by the table; all 65535 of them, zeroed, never moved
    int32_t locking;        // nonzero once HandleTableInitLock ran
    // The table's recursive lock, constructed by HandleTableInitLock and destroyed
    // by HandleTableDestroy; raw storage so that the record stays trivially
    // zero-initialisable.
    alignas(std::recursive_mutex) unsigned char lock[sizeof(std::recursive_mutex)];
    // Lowest index that may be free (no free slot lies below it); keeps adds from
    // rescanning the occupied front of a large table.
    uint16_t free_hint;
};

// Releases what the table held (as HandleTableDestroy), then allocates the zeroed
// slots (5 of them counted) and stores the tag.  Returns 0, or kErrMemory when the slots cannot be allocated
// (the record is then left zeroed).  REQUIRES: the record is zeroed or a live
// table.  Not thread safe: the owner initialises before sharing the table.
int HandleTableInit(HandleTable *table, int32_t tag);

// Turns locking on: constructs the recursive lock.  Call after HandleTableInit
// (which clears the flag).  Returns 0.
int HandleTableInitLock(HandleTable *table);

// Frees the slot array, destroys the lock when locking is on, zeroes the record.
// Registered objects are not touched.
void HandleTableDestroy(HandleTable *table);

// Registers object and writes its handle to *out (0 first, 0 on failure).
// Returns 0, kErrMemory when the slot array cannot grow, kErrHandleLimit
// when 65535 slots are in use.
// Freed slots are reused lowest index first.  Atomic when locking is on.
int HandleTableAdd(HandleTable *table, Handle *out, void *object);

// Whether `slot` is in use under `handle`.  Slot tags and the handle's high half are
// compared as unsigned 16-bit values (a tag from 0x8000 up is negative in the slot's
// field); the tag is read sequentially consistent, as a remove writes it.
inline bool HandleSlotMatches(const HandleSlot &slot, Handle handle)
{
    const uint16_t tag = static_cast<uint16_t>(slot.tag.load());
    return tag != 0 && tag == static_cast<uint16_t>(handle >> 16);
}

// The object registered under handle, or null for a null table, an index beyond
// the slots, or a slot whose tag differs from the handle's high 16 bits.  Takes no
// lock; a lookup that runs beside a remove of the same handle finds the object or
// null.  Inline: it is on the way of every call.
inline void *HandleTableLookup(const HandleTable *table, Handle handle)
{
    if (!table || !table->slots)
        return nullptr;
    const uint32_t index = handle & 0xFFFFu;
    if (index >= kHandleTableMaxSlots)
        return nullptr;
    const HandleSlot &slot = table->slots[index];
    if (!HandleSlotMatches(slot, handle))
        return nullptr;
    return slot.object.load(std::memory_order_acquire);
}

// Frees the handle's slot when it is in use under that very handle; anything else
// (null table, foreign, stale or malformed handle) leaves the table unchanged.
void HandleTableRemove(HandleTable *table, Handle handle);

// Enter / leave the table's lock when locking is on (else nothing), to hold the
// table across several operations.  The lock is recursive.
void HandleTableLock(HandleTable *table);
void HandleTableUnlock(HandleTable *table);
// A fresh lock in place of the table's, when locking is on: for the only thread of a
// forked child, whose parent's forking thread held the lock (the table is whole), in a
// fork handler.
void HandleTableResetLockInChild(HandleTable *table);

// RAII holder of a table's lock.
class HandleTableGuard {
public:
    explicit HandleTableGuard(HandleTable *table) : table_(table) { HandleTableLock(table_); }
    ~HandleTableGuard() { HandleTableUnlock(table_); }
    HandleTableGuard(const HandleTableGuard &) = delete;
    HandleTableGuard &operator=(const HandleTableGuard &) = delete;

private:
    HandleTable *table_;
};
