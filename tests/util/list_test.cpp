// Doubly linked lists: order, removal with and without freeing, cursors.
#include "util/list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Three-way comparison of the pointed-to ints. It returns -1, 0 or 1 without the overflow that a
// plain subtraction could produce.
int IntCompare(const void *a, const void *b)
{
    int x = *static_cast<const int *>(a);
    int y = *static_cast<const int *>(b);
    return (x > y) - (x < y);
}

// RecordFree has no context argument, so it reaches the fixture's vector through this pointer,
// which SetUp assigns.
std::vector<int> *g_freed;
void RecordFree(void *datum)
{
    g_freed->push_back(*static_cast<int *>(datum));
}

// Collects the data from head to tail, then checks that the reverse walk and the count agree, so
// every test also verifies the prev links.
std::vector<int> Values(const dlist *list)
{
    std::vector<int> v;
    for (dlist_node *n = list->head; n; n = n->next)
        v.push_back(*static_cast<int *>(n->datum));
    // The back links must agree with the forward ones.
    std::vector<int> back;
    for (dlist_node *n = list->tail; n; n = n->prev)
        back.insert(back.begin(), *static_cast<int *>(n->datum));
    EXPECT_EQ(v, back);
    EXPECT_EQ(static_cast<int32_t>(v.size()), list->count);
    return v;
}

class DlistTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_freed = &freed_;
        // RecordFree is the list's free function, so each test can see which data the list
        // released and in what order.
        list_ = dlist_create(IntCompare, RecordFree);
    }
    void TearDown() override { dlist_destroy(list_); }

    int v_[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<int> freed_;
    dlist *list_ = nullptr;
};

TEST(Dlist, DefaultCompareIsIdentityAndOrdersPointers)
{
    dlist *list = dlist_create(nullptr, nullptr);
    int a = 5, b = 5;
    dlist_append(list, &a);
    // With no compare given, find matches by pointer identity: a second int with the same value is
    // not found.
    EXPECT_EQ(&a, dlist_find(list, &a));
    EXPECT_EQ(nullptr, dlist_find(list, &b));
    // Pointers that differ only above bit 31 must not compare equal.
    auto *p = reinterpret_cast<void *>(uintptr_t{0x100000000});
    auto *q = reinterpret_cast<void *>(uintptr_t{0x200000000});
    EXPECT_NE(0, list->compare(p, q));
    EXPECT_LT(list->compare(p, q), 0);
    EXPECT_GT(list->compare(q, p), 0);
    dlist_destroy(list);
}

TEST_F(DlistTest, EmptyListAccessors)
{
    EXPECT_EQ(nullptr, dlist_nth(list_, 0));
    EXPECT_EQ(nullptr, dlist_nth(list_, -1));
    EXPECT_EQ(nullptr, dlist_head(list_));
    EXPECT_EQ(nullptr, dlist_tail(list_));
    EXPECT_EQ(nullptr, dlist_pop_head(list_));
    dlist_remove_tail(list_);
    dlist_remove_head(list_);
    EXPECT_EQ(0, dlist_count(list_));
}

TEST_F(DlistTest, AppendPrependNthAndInsertAfter)
{
    dlist_append(list_, &v_[2]);
    dlist_prepend(list_, &v_[1]);
    dlist_append(list_, &v_[4]);
    // Node 1 holds 2, so 3 goes between 2 and 4. Inserting after a null node puts 0 at the head.
    dlist_insert_after(list_, dlist_nth_node(list_, 1), dlist_node_new(&v_[3]));
    dlist_insert_after(list_, nullptr, dlist_node_new(&v_[0]));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), Values(list_));
    EXPECT_EQ(&v_[3], dlist_nth(list_, 3));
    // Index 5 is one past the last of five elements and yields null.
    EXPECT_EQ(nullptr, dlist_nth(list_, 5));
    EXPECT_EQ(&v_[0], dlist_head(list_));
    EXPECT_EQ(&v_[4], dlist_tail(list_));
}

TEST_F(DlistTest, InsertSortedBothDirections)
{
    int three = 3, one = 1, two = 2, two_again = 2;
    // Direction 1 keeps ascending order. An equal value inserted later lands before the existing
    // one, at index 1.
    for (int *p : {&three, &one, &two})
        dlist_insert_sorted(list_, p, 1);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), Values(list_));
    dlist_insert_sorted(list_, &two_again, 1);
    EXPECT_EQ(&two_again, dlist_nth(list_, 1));  // before the existing 2

    dlist *desc = dlist_create(IntCompare, nullptr);
    // Direction -1 keeps the list in descending order whatever the insertion order.
    for (int *p : {&one, &three, &two})
        dlist_insert_sorted(desc, p, -1);
    EXPECT_EQ((std::vector<int>{3, 2, 1}), Values(desc));
    dlist_destroy(desc);
}

TEST_F(DlistTest, RemovalFreesOnlyWhenAsked)
{
    for (int i = 0; i < 6; ++i)
        dlist_append(list_, &v_[i % 3]);  // 0 1 2 0 1 2
    dlist_remove(list_, &v_[1]);           // first 1, freed
    EXPECT_EQ((std::vector<int>{0, 2, 0, 1, 2}), Values(list_));
    // remove_all drops both 2s and frees each, so freed_ now holds 1, 2, 2.
    dlist_remove_all(list_, &v_[2]);
    EXPECT_EQ((std::vector<int>{0, 0, 1}), Values(list_));
    dlist_remove_match(list_, &v_[0], nullptr, true, false);  // data kept, nodes freed
    EXPECT_EQ((std::vector<int>{1}), Values(list_));
    // Only the removals that free data show up here: the 1 and both 2s, not the two 0s.
    EXPECT_EQ((std::vector<int>{1, 2, 2}), freed_);

    dlist_append(list_, &v_[5]);
    EXPECT_EQ(&v_[1], dlist_pop_head(list_));  // not freed
    dlist_remove_tail(list_);                  // freed
    // Only the tail 5 was added; the popped 1 went back to the caller.
    EXPECT_EQ((std::vector<int>{1, 2, 2, 5}), freed_);
    EXPECT_EQ(0, dlist_count(list_));
}

TEST_F(DlistTest, RemoveWithOtherCompareAndPrependUnique)
{
    // Under parity, two values compare equal when they share oddness, so the key only selects even
    // or odd.
    auto parity = [](const void *a, const void *b) {
        return (*static_cast<const int *>(a) % 2) - (*static_cast<const int *>(b) % 2);
    };
    for (int i = 1; i <= 4; ++i)
        dlist_append(list_, &v_[i]);
    dlist_remove_with(list_, &v_[6], parity);  // first even: 2
    EXPECT_EQ((std::vector<int>{1, 3, 4}), Values(list_));
    dlist_remove_all_with(list_, &v_[5], parity);  // all odd
    EXPECT_EQ((std::vector<int>{4}), Values(list_));
    int four = 4;
    dlist_prepend_unique(list_, &four);  // equal by the list's compare
    dlist_prepend_unique(list_, &v_[7]);
    // 7 was not yet present, so it was prepended; the local four equalled the stored 4 and was
    // skipped.
    EXPECT_EQ((std::vector<int>{7, 4}), Values(list_));
}

TEST_F(DlistTest, AppendListSharesDataAndLeavesOtherUnchanged)
{
    dlist *other = dlist_create(IntCompare, nullptr);
    dlist_append(other, &v_[1]);
    dlist_append(other, &v_[2]);
    dlist_append(list_, &v_[0]);
    // Appending adds other's data pointers to list_, while other keeps its own nodes and count.
    dlist_append_list(list_, other);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), Values(list_));
    EXPECT_EQ((std::vector<int>{1, 2}), Values(other));
    // Appending a list to itself copies only the three elements present at the start, so the
    // result has six elements.
    dlist_append_list(list_, list_);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 0, 1, 2}), Values(list_));
    dlist_destroy(other);
}

TEST_F(DlistTest, CursorWalksAndRemovingWalk)
{
    dlist_append(list_, &v_[1]);
    dlist_append(list_, &v_[2]);
    // A null cursor starts the walk at the head. Each call advances it and returns the datum, and
    // null after the tail.
    dlist_node *cursor = nullptr;
    EXPECT_EQ(&v_[1], dlist_next(list_, &cursor));
    EXPECT_EQ(&v_[2], dlist_next(list_, &cursor));
    EXPECT_EQ(nullptr, dlist_next(list_, &cursor));

    cursor = nullptr;
    // The removing walk frees the node it left on the following call: after 2 is returned only 1
    // is freed, and the final null call frees 2 and empties the list.
    EXPECT_EQ(&v_[1], dlist_next_removing(list_, &cursor));
    EXPECT_EQ(&v_[2], dlist_next_removing(list_, &cursor));
    EXPECT_EQ((std::vector<int>{1}), freed_);
    EXPECT_EQ(nullptr, dlist_next_removing(list_, &cursor));
    EXPECT_EQ((std::vector<int>{1, 2}), freed_);
    EXPECT_EQ(0, dlist_count(list_));
    EXPECT_EQ(nullptr, list_->head);
    EXPECT_EQ(nullptr, list_->tail);
}

TEST_F(DlistTest, ForeachStopsAtFirstNonzero)
{
    for (int i = 1; i <= 4; ++i)
        dlist_append(list_, &v_[i]);
    int sum = 0;
    // Returns 42 on the value 3 to stop the walk. By then 1 + 2 + 3 = 6 has been added, and 4 is
    // never visited.
    auto add_until_3 = [](void *d, void *ctx) {
        int v = *static_cast<int *>(d);
        *static_cast<int *>(ctx) += v;
        return v == 3 ? 42 : 0;
    };
    EXPECT_EQ(42, dlist_foreach(list_, add_until_3, &sum));
    EXPECT_EQ(6, sum);
    int nodes = 0;
    auto count = [](dlist_node *, void *ctx) {
        ++*static_cast<int *>(ctx);
        return 0;
    };
    // The node walk visits all four nodes because the callback always returns 0.
    EXPECT_EQ(0, dlist_foreach_node(list_, count, &nodes));
    EXPECT_EQ(4, nodes);
    // clear frees every datum in list order.
    dlist_clear(list_);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), freed_);
    EXPECT_EQ(0, dlist_count(list_));
}

}  // namespace
