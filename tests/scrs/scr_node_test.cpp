// Parse-tree containers: growable arrays, node creation and release, the walks and
// their callbacks, and regeneration after an edit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scr_test_util.h"
#include "scrs/scr_array.h"
#include "support/pg_backend_util.h"

namespace {

using scrtest::Child;
using scrtest::Find;
using scrtest::Parse;

// Tests the analyser's growable arrays and its parse-tree nodes. Arrays are created, grown, copied
// and freed with a callback that runs once per element. Nodes are built from leaves and templates,
// rebuilt to text, and released by a tree free that calls a release callback on each node. The
// walk tests parse real SQL and pass finder or collector callbacks, together with a kind and an
// output slot or array, to the walk variants. The last test runs only in an allocation-limited
// child and expects a failed rebuild to throw.
TEST(ScrArray, GrowsByTenAndFreesEachElementOnce)
{
    // A zero element size makes no array.
    EXPECT_EQ(SCR_ArrayNew(0), nullptr);
    SCR_ARRAY *a = SCR_ArrayNew(sizeof(int));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->capacity, 10u);
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 21; i++) {
        ASSERT_EQ(SCR_ArrayAppend(a, &i), 1);
        capacities.push_back(a->capacity);
    }
    // Capacity starts at ten and grows by ten: it is still 10 after the tenth append, 20 after the
    // eleventh and 30 after the twenty-first.
    EXPECT_EQ(capacities[9], 10u);
    EXPECT_EQ(capacities[10], 20u);
    EXPECT_EQ(capacities[20], 30u);
    EXPECT_EQ(*static_cast<int *>(SCR_ArrayAt(a, 20)), 20);
    // Index 21 equals the count, so it lies past the end.
    EXPECT_EQ(SCR_ArrayAt(a, 21), nullptr);
    // A null element or a null array fails with 0 and leaves the array unchanged.
    EXPECT_EQ(SCR_ArrayAppend(a, nullptr), 0);
    EXPECT_EQ(SCR_ArrayAppend(nullptr, capacities.data()), 0);

    SCR_ARRAY *wide = SCR_ArrayNew(sizeof(double));
    // The element sizes differ (double against int), so nothing is copied.
    EXPECT_EQ(SCR_ArrayAppendAll(wide, a), 0);
    EXPECT_EQ(wide->count, 0u);
    SCR_ARRAY *copy = SCR_ArrayNew(sizeof(int));
    EXPECT_EQ(SCR_ArrayAppendAll(copy, a), 1);
    EXPECT_EQ(copy->count, 21u);
    // Appending an array to itself doubles it from 21 to 42, so index 41 holds the last original
    // value, 20.
    EXPECT_EQ(SCR_ArrayAppendAll(copy, copy), 1);
    EXPECT_EQ(copy->count, 42u);
    EXPECT_EQ(*static_cast<int *>(SCR_ArrayAt(copy, 41)), 20);

    // The vector is static because a lambda passed as a plain function pointer cannot capture.
    static std::vector<int> released;
    released.clear();
    SCR_ArrayFree(&a, [](void *e) { released.push_back(*static_cast<int *>(e)); });
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(released.size(), 21u);
    EXPECT_EQ(released.front(), 0);
    EXPECT_EQ(released.back(), 20);
    // The first free nulled a, so this call releases nothing.
    SCR_ArrayFree(&a, [](void *) { released.push_back(-1); });
    EXPECT_EQ(released.size(), 21u);
    SCR_ArrayFree(&wide, nullptr);
    SCR_ArrayFree(&copy, nullptr);
    SCR_ArrayFree(nullptr, nullptr);
}

TEST(ScrNode, BuildReleaseAndTemplates)
{
    SCR_NODE *a = SCR_LeafNew(kScrColumnName, "a");
    SCR_NODE *b = SCR_LeafNew(kScrColumnName, "b");
    SCR_NODE *n = SCR_NodeNew(kScrColumnRefList, "[1], [2] [9]", {a, b});
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->child_count, 2u);
    EXPECT_EQ(n->first_child, a);
    EXPECT_EQ(a->next_sibling, b);
    EXPECT_EQ(n->text, nullptr);
    EXPECT_EQ(std::string(n->tmpl), std::string("\xff\x01\x01, \xff\x01\x02 \xff\x01\x09"));
    // A slot beyond the children expands to NULL.
    EXPECT_EQ(SCR_NodeText(n), "a, b NULL");
    // SCR_NodeText only returns text, while SCR_TreeText stores it on the node, which had none
    // before.
    ASSERT_EQ(SCR_TreeText(n), 1);
    EXPECT_STREQ(n->text, "a, b NULL");
    // More than ten children, or a missing one, make no node.
    SCR_NODE *c = SCR_LeafNew(kScrColumnName, "c");
    EXPECT_EQ(SCR_NodeNew(kScrColumnRefList, "[1]", {c, nullptr}), nullptr);
    EXPECT_EQ(SCR_NodeNew(kScrColumnRefList, "[1]", {c, c, c, c, c, c, c, c, c, c, c}), nullptr);
    // Neither failed call took c, so it is still owned here and must be freed.
    SCR_TreeFree(&c, SCR_NodeRelease);

    static int releases;
    releases = 0;
    SCR_TreeFree(&n, [](SCR_NODE *node) {
        releases++;
        return SCR_NodeRelease(node);
    });
    EXPECT_EQ(n, nullptr);
    // The callback counts three nodes: n, a and b.
    EXPECT_EQ(releases, 3);
    SCR_TreeFree(&n, SCR_NodeRelease);
}

// 1. SCR_KindFinder from a table reference finds its table name; started at a first
//    child it also searches that child's later siblings.
// 2. SCR_KindCollectorOutside stops at a subquery: nothing below it nor after it under
//    the same parent is visited.
TEST(ScrNode, WalksAndCallbacks)
{
    auto p = Parse("SELECT a FROM t, u WHERE a = 1 AND b IN (SELECT c FROM v WHERE d = 2)");
    ASSERT_EQ(p.result, 0);
    SCR_NODE *ref = Find(p.tree.get(), kScrTableRef);
    ASSERT_NE(ref, nullptr);
    SCR_NODE *found = nullptr;
    SCR_TreeWalk(ref, SCR_KindFinder, kScrTableName, &found);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(SCR_NodeText(Child(found, 0)), "t");

    SCR_NODE *spec = Find(p.tree.get(), kScrQuerySpec);
    found = nullptr;
    // A walk started at a first child also visits that child's siblings, so it reaches the WHERE
    // clause; the subtree walk stays below the child and finds nothing.
    SCR_TreeWalk(spec->first_child, SCR_KindFinder, kScrWhereClause, &found);
    EXPECT_NE(found, nullptr);
    found = nullptr;
    SCR_SubtreeWalk(spec->first_child, SCR_KindFinder, kScrWhereClause, &found);
    EXPECT_EQ(found, nullptr);

    SCR_ARRAY *all = SCR_ArrayNew(sizeof(SCR_NODE *));
    SCR_ARRAY *outside = SCR_ArrayNew(sizeof(SCR_NODE *));
    SCR_TreeWalk(p.tree.get(), SCR_KindCollector, kScrPredicate, all);
    SCR_TreeWalk2(p.tree.get(), SCR_KindCollectorOutside, kScrPredicate, kScrSubquery, outside);
    // There are three predicates in all, one of them inside the subquery, so the outside collector
    // gets two.
    EXPECT_EQ(all->count, 3u);
    EXPECT_EQ(outside->count, 2u);

    found = nullptr;
    SCR_TreeWalk2(p.tree.get(), SCR_KindFinderOutside, kScrComparison, kScrSubquery, &found);
    ASSERT_NE(found, nullptr);
    // d = 2 lies inside the subquery, so a = 1 is the first match.
    EXPECT_EQ(SCR_NodeText(found), "a = 1");
    EXPECT_EQ(SCR_KindCollector(nullptr, 0, all), 0);
    EXPECT_EQ(SCR_KindFinder(p.tree.get(), 0, nullptr), 0);
    SCR_ArrayFree(&all, nullptr);
    SCR_ArrayFree(&outside, nullptr);
}

TEST(ScrNode, RegenerationShowsEdits)
{
    auto p = Parse("SELECT a FROM t WHERE b = 1");
    ASSERT_EQ(p.result, 0);
    SCR_NODE *col = Find(Find(p.tree.get(), kScrWhereClause), kScrColumnName);
    // The new leaf text is picked up by the next rebuild.
    SCR_NodeSetText(col, "\"B\"");
    ASSERT_EQ(SCR_TreeText(p.tree.get()), 1);
    // Spacing follows the templates literally, so empty options leave runs of spaces.
    EXPECT_STREQ(p.tree->text, "SELECT  a FROM t WHERE \"B\" = 1     ");
    EXPECT_EQ(SCR_TreeText(nullptr), 0);
}

// A text that cannot be made is a hard error (std::bad_alloc), and the root keeps
// the text it had.
TEST(ScrNode, RegenerationOutOfMemoryThrows)
{
    // Outside an allocation-limited child the test passes at once.
    if (!pgtest::InAllocLimitedChild())
        return;
    std::vector<char> big(700 * 1024, 'x');
    big.back() = '\0';
    SCR_NODE *leaf = SCR_LeafNew(kScrLiteral, big.data());
    ASSERT_NE(leaf, nullptr);
    // The template writes the 700 KiB leaf twice, so the rebuilt text exceeds the cap.
    SCR_NODE *twice = SCR_NodeNew1(kScrValueExpr, "[1] || [1]", leaf);
    SCR_NODE *root = SCR_NodeNew1(kScrSelectItem, "[1]", twice);
    EXPECT_THROW(SCR_TreeText(root), std::bad_alloc);
    EXPECT_EQ(root->text, nullptr);
    // The tree can still be freed after the failed rebuild.
    SCR_TreeFree(&root, SCR_NodeRelease);
}

}  // namespace
