// Handle tables: issue, growth, reuse, tag checks and the 65535-slot limit.
#include "util/handle_table.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class HandleTableTest : public ::testing::Test {
protected:
    // Every fixture table uses tag 1, so each handle it issues has 1 in its upper 16 bits.
    void SetUp() override { ASSERT_EQ(0, HandleTableInit(&table_, 1)); }
    void TearDown() override { HandleTableDestroy(&table_); }

    Handle Add(void *object)
    {
        // A sentinel that the assertions on the returned value would expose if HandleTableAdd
        // returned without storing a handle.
        Handle h = 0xDEADBEEF;
        EXPECT_EQ(0, HandleTableAdd(&table_, &h, object));
        return h;
    }

    HandleTable table_{};
    int objects_[16] = {};
};

TEST_F(HandleTableTest, FirstFiveAddsThenGrowth)
{
    // A new table holds five slots. A handle is tag << 16 | slot index, so the first five are
    // (1<<16)|0 through (1<<16)|4, and no free slot remains afterwards.
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ((1u << 16) | i, Add(&objects_[i]));
    EXPECT_EQ(5, table_.slot_count);
    EXPECT_EQ(0, table_.free_slots);
    // The sixth add grows the table to ten slots and takes one of the new ones at once, leaving
    // four free.
    EXPECT_EQ((1u << 16) | 5u, Add(&objects_[5]));
    EXPECT_EQ(10, table_.slot_count);
    EXPECT_EQ(4, table_.free_slots);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(&objects_[i], HandleTableLookup(&table_, (1u << 16) | i));
}

TEST_F(HandleTableTest, RemovedSlotIsReusedLowestFirstWithTheSameHandle)
{
    Handle h[5];
    for (int i = 0; i < 5; ++i)
        h[i] = Add(&objects_[i]);
    // Slots 3 and then 2 are freed. The next add takes the lowest free slot, 2, not the most
    // recently freed one, and gets back the same handle value, because a handle encodes only the
    // tag and the index.
    HandleTableRemove(&table_, h[3]);
    HandleTableRemove(&table_, h[2]);
    EXPECT_EQ(nullptr, HandleTableLookup(&table_, h[2]));
    EXPECT_EQ(2, table_.free_slots);
    EXPECT_EQ(h[2], Add(&objects_[9]));
    EXPECT_EQ(&objects_[9], HandleTableLookup(&table_, h[2]));
    EXPECT_EQ(h[3], Add(&objects_[10]));
    // The freed slots are refilled without growing the table.
    EXPECT_EQ(5, table_.slot_count);
}

TEST_F(HandleTableTest, RemovingTwiceChangesNothingTheSecondTime)
{
    Handle h = Add(&objects_[0]);
    HandleTableRemove(&table_, h);
    // With its only handle removed, all five slots are free. A second removal of the same handle
    // must not count the slot twice.
    EXPECT_EQ(5, table_.free_slots);
    HandleTableRemove(&table_, h);
    EXPECT_EQ(5, table_.free_slots);
}

TEST_F(HandleTableTest, ForeignTagAndOutOfRangeIndexAreRefused)
{
    Add(&objects_[0]);
    Handle h1 = Add(&objects_[1]);
    // Same index 1 but tag 2, which this table does not own: lookup yields null and removal leaves
    // slot 1 registered.
    Handle foreign = (2u << 16) | 1u;
    EXPECT_EQ(nullptr, HandleTableLookup(&table_, foreign));
    HandleTableRemove(&table_, foreign);
    EXPECT_EQ(&objects_[1], HandleTableLookup(&table_, h1));
    EXPECT_EQ(3, table_.free_slots);

    // Index 5 lies beyond the five-slot table and 0xFFFF beyond any slot. Both are ignored without
    // changing the free count.
    for (Handle beyond : {(1u << 16) | 5u, (1u << 16) | 0xFFFFu}) {
        EXPECT_EQ(nullptr, HandleTableLookup(&table_, beyond));
        HandleTableRemove(&table_, beyond);
    }
    EXPECT_EQ(3, table_.free_slots);
    // A null table is tolerated by both lookup and remove.
    EXPECT_EQ(nullptr, HandleTableLookup(nullptr, h1));
    HandleTableRemove(nullptr, h1);
}

// Tags are compared as unsigned 16-bit values: tags from 0x8000 up are stored
// negative in the slot and must still match, on lookup and on removal.
TEST(HandleTableTags, HighHalfComesFromTheTagsLow16Bits)
{
    // Tags 0 and 0x10000 have zero low 16 bits and give a high half of 0xFFFF. -2 gives 0xFFFE,
    // and 0x12340005 keeps only 0x0005.
    static const struct {
        int32_t tag;
        uint32_t high;
    } kCases[] = {
        {1, 0x0001}, {0xAAAA, 0xAAAA}, {0x7FFF, 0x7FFF}, {0x8000, 0x8000},
        {0xFFFF, 0xFFFF}, {0x12340005, 0x0005}, {0, 0xFFFF}, {0x10000, 0xFFFF}, {-2, 0xFFFE},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.tag);
        HandleTable t{};
        ASSERT_EQ(0, HandleTableInit(&t, c.tag));
        int object = 0;
        Handle h = 0;
        ASSERT_EQ(0, HandleTableAdd(&t, &h, &object));
        EXPECT_EQ(c.high, h >> 16);
        EXPECT_EQ(0u, h & 0xFFFFu);
        EXPECT_EQ(&object, HandleTableLookup(&t, h));
        HandleTableRemove(&t, h);
        EXPECT_EQ(nullptr, HandleTableLookup(&t, h));
        // With the single slot removed, all five initial slots are free again.
        EXPECT_EQ(5, t.free_slots);
        HandleTableDestroy(&t);
    }
}

TEST(HandleTableLimit, FullTableRefusesWith131AndZeroHandle)
{
    HandleTable t{};
    ASSERT_EQ(0, HandleTableInit(&t, 7));
    static int object;
    Handle h = 0;
    // Fills all kHandleTableMaxSlots slots. Each add's index equals its position, which shows that
    // growth keeps handing out slots in order.
    for (uint32_t i = 0; i < kHandleTableMaxSlots; ++i) {
        ASSERT_EQ(0, HandleTableAdd(&t, &h, &object));
        ASSERT_EQ((7u << 16) | i, h);
    }
    EXPECT_EQ(65535, t.slot_count);
    EXPECT_EQ(0, t.free_slots);
    h = 0x1234;
    // With no free slot and no room to grow, the add fails with kErrHandleLimit and zeroes the
    // caller's handle instead of leaving 0x1234.
    EXPECT_EQ(kErrHandleLimit, HandleTableAdd(&t, &h, &object));
    EXPECT_EQ(0u, h);
    // A freed slot of a full table is found again.
    HandleTableRemove(&t, (7u << 16) | 40000u);
    EXPECT_EQ(0, HandleTableAdd(&t, &h, &object));
    EXPECT_EQ((7u << 16) | 40000u, h);
    HandleTableDestroy(&t);
}

TEST(HandleTableLifecycle, DestroyZeroesAndInitDiscardsRegistrations)
{
    HandleTable t{};
    ASSERT_EQ(0, HandleTableInit(&t, 3));
    ASSERT_EQ(0, HandleTableInitLock(&t));
    int object = 0;
    Handle h = 0;
    ASSERT_EQ(0, HandleTableAdd(&t, &h, &object));
    // Calling Init on a live table drops its lock and its registrations, so the earlier handle no
    // longer resolves.
    ASSERT_EQ(0, HandleTableInit(&t, 3));  // releases the lock and the slots
    EXPECT_EQ(0, t.locking);
    EXPECT_EQ(nullptr, HandleTableLookup(&t, h));
    HandleTableDestroy(&t);
    // Destroy leaves the slot pointer, slot count and tag zeroed.
    EXPECT_EQ(nullptr, t.slots);
    EXPECT_EQ(0, t.slot_count);
    EXPECT_EQ(0, t.tag);
}

TEST(HandleTableLocking, ConcurrentAddsAndRemovesKeepTheCounts)
{
    HandleTable t{};
    ASSERT_EQ(0, HandleTableInit(&t, 9));
    ASSERT_EQ(0, HandleTableInitLock(&t));
    static int objects[4];
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        // Four threads each add 500 handles and remove the odd-numbered ones, so 4 × 250 = 1000
        // stay registered.
        threads.emplace_back([&t, k] {
            for (int i = 0; i < 500; ++i) {
                Handle h = 0;
                ASSERT_EQ(0, HandleTableAdd(&t, &h, &objects[k]));
                ASSERT_EQ(&objects[k], HandleTableLookup(&t, h));
                if (i % 2)
                    HandleTableRemove(&t, h);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    {
        HandleTableGuard guard(&t);  // recursive: the operations lock again inside
        // Registered handles equal slot_count minus free_slots, however often the table grew.
        EXPECT_EQ(1000, t.slot_count - t.free_slots);
        Handle h = 0;
        EXPECT_EQ(0, HandleTableAdd(&t, &h, &objects[0]));
    }
    HandleTableDestroy(&t);
}

}  // namespace
