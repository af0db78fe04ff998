// Doubly linked lists of untyped data.
#include "util/list.h"

#include <functional>

#include "util/utalloc.h"

// Orders two pointers without subtracting them: a truncated difference could
// answer 0 for distinct data or change sign.
static int DefaultCompare(const void *a, const void *b)
{
    // std::less yields a total order even for pointers into unrelated objects, where built-in < is
    // unspecified. The result is -1, 0 or 1, and 0 comes only for the same address.
    std::less<const void *> less;
    if (less(a, b))
        return -1;
    return less(b, a) ? 1 : 0;
}

void dlist_init(dlist *list, dlist_cmp_fn compare, dlist_free_fn free)
{
    list->count = 0;
    // A null compare falls back to DefaultCompare, so later compare calls never need a null check.
    list->compare = compare ? compare : DefaultCompare;
    list->free = free;
}

dlist *dlist_create(dlist_cmp_fn compare, dlist_free_fn free)
{
    auto *list = static_cast<dlist *>(s_alloc(1, sizeof(dlist)));
    dlist_init(list, compare, free);
    return list;
}

void dlist_destroy(dlist *list)
{
    if (!list)
        return;
    dlist_clear(list);
    s_free(list);
}

// Each node's next is read before the node is freed. Head, tail and count are reset, so the list
// stays usable afterwards.
void dlist_clear(dlist *list)
{
    dlist_node *node = list->head;
    while (node) {
        dlist_node *next = node->next;
        if (list->free)
            list->free(node->datum);
        s_free(node);
        node = next;
    }
    list->head = list->tail = nullptr;
    list->count = 0;
}

int32_t dlist_count(const dlist *list)
{
    return list->count;
}

dlist_node *dlist_nth_node(const dlist *list, int32_t n)
{
    // With the range check done first, the walk stops at node n. For example, n = 2 in a
    // three-node list advances twice and returns the third node.
    if (n < 0 || n >= list->count)
        return nullptr;
    dlist_node *node = list->head;
    while (node && n-- > 0)
        node = node->next;
    return node;
}

void *dlist_nth(const dlist *list, int32_t n)
{
    dlist_node *node = dlist_nth_node(list, n);
    return node ? node->datum : nullptr;
}

dlist_node *dlist_head_node(const dlist *list)
{
    return list->head;
}

void *dlist_head(const dlist *list)
{
    return list->head ? list->head->datum : nullptr;
}

dlist_node *dlist_tail_node(const dlist *list)
{
    return list->tail;
}

void *dlist_tail(const dlist *list)
{
    return list->tail ? list->tail->datum : nullptr;
}

dlist_node *dlist_node_new(void *datum)
{
    auto *node = static_cast<dlist_node *>(s_alloc(1, sizeof(dlist_node)));
    node->datum = datum;
    return node;
}

// One routine covers head, middle and tail. On an empty list with after null, next is the null
// head, so the node becomes both tail and head and count becomes 1. Inserting after the tail
// leaves next null, so tail moves to the node.
void dlist_insert_after(dlist *list, dlist_node *after, dlist_node *node)
{
    node->prev = after;
    node->next = after ? after->next : list->head;
    if (node->next)
        node->next->prev = node;
    else
        list->tail = node;
    if (after)
        after->next = node;
    else
        list->head = node;
    ++list->count;
}

void dlist_append_node(dlist *list, dlist_node *node)
{
    dlist_insert_after(list, list->tail, node);
}

void dlist_prepend_node(dlist *list, dlist_node *node)
{
    dlist_insert_after(list, nullptr, node);
}

void dlist_append(dlist *list, void *datum)
{
    dlist_append_node(list, dlist_node_new(datum));
}

void dlist_prepend(dlist *list, void *datum)
{
    dlist_prepend_node(list, dlist_node_new(datum));
}

void dlist_append_list(dlist *list, const dlist *other)
{
    // Count first: appending a list to itself must stop at its original end.
    int32_t n = other->count;
    dlist_node *node = other->head;
    // With list == other holding A, B, n is 2. The loop appends A and B, then stops, even though
    // the new copies follow B.
    for (int32_t i = 0; i < n && node; ++i, node = node->next)
        dlist_append(list, node->datum);
}

void dlist_prepend_unique(dlist *list, void *datum)
{
    if (!dlist_find(list, datum))
        dlist_prepend(list, datum);
}

// Maps any compare result to -1, 0 or 1 so it can be matched against direction.
static int Sign(int v)
{
    return (v > 0) - (v < 0);
}

void dlist_insert_sorted(dlist *list, void *datum, int direction)
{
    dlist_node *after = nullptr;
    // The walk continues while the datum lies on the direction side of the node. For example,
    // inserting 3 ascending into 1, 3, 5 gives compare(3,1) → 1, so it continues; compare(3,3) →
    // 0, so it stops. The datum then goes after 1, ahead of the existing 3. A direction other than
    // 1 or -1 stops at once and prepends.
    for (dlist_node *node = list->head; node; node = node->next) {
        if (Sign(list->compare(datum, node->datum)) != direction)
            break;
        after = node;
    }
    dlist_insert_after(list, after, dlist_node_new(datum));
}

void dlist_unlink(dlist *list, dlist_node *node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->tail = node->prev;
    // The node's links are cleared so a detached node never points back into the list.
    node->next = node->prev = nullptr;
    --list->count;
}

dlist_node *dlist_remove_node(dlist *list, dlist_node *node, bool do_free)
{
    // next must be taken before the unlink, because dlist_unlink clears node->next.
    dlist_node *next = node->next;
    dlist_unlink(list, node);
    if (do_free) {
        if (list->free)
            list->free(node->datum);
        s_free(node);
    }
    return next;
}

void dlist_remove_match(dlist *list, const void *key, dlist_cmp_fn compare, bool all, bool do_free)
{
    if (!compare)
        compare = list->compare;
    dlist_node *node = list->head;
    while (node) {
        // Compare is called as (datum, key), the same order dlist_find uses.
        if (compare(node->datum, key) != 0) {
            node = node->next;
            continue;
        }
        // The caller never sees the matched nodes, so they are freed either way;
        // do_free decides only whether the data are released too.
        dlist_node *next = dlist_remove_node(list, node, do_free);
        // Without do_free, dlist_remove_node left the node alive, so it is released here while the
        // datum stays with its owner.
        if (!do_free)
            s_free(node);
        node = next;
        if (!all)
            return;
    }
}

void dlist_remove(dlist *list, const void *key)
{
    dlist_remove_match(list, key, nullptr, false, true);
}

void dlist_remove_with(dlist *list, const void *key, dlist_cmp_fn compare)
{
    dlist_remove_match(list, key, compare, false, true);
}

void dlist_remove_all(dlist *list, const void *key)
{
    dlist_remove_match(list, key, nullptr, true, true);
}

void dlist_remove_all_with(dlist *list, const void *key, dlist_cmp_fn compare)
{
    dlist_remove_match(list, key, compare, true, true);
}

void dlist_remove_head(dlist *list)
{
    if (list->head)
        dlist_remove_node(list, list->head, true);
}

void dlist_remove_tail(dlist *list)
{
    if (list->tail)
        dlist_remove_node(list, list->tail, true);
}

// Unlike dlist_remove_head, this never runs the free callback; the datum passes to the caller.
void *dlist_pop_head(dlist *list)
{
    dlist_node *node = list->head;
    if (!node)
        return nullptr;
    void *datum = node->datum;
    dlist_unlink(list, node);
    s_free(node);
    return datum;
}

void *dlist_find(const dlist *list, const void *key)
{
    for (dlist_node *node = list->head; node; node = node->next) {
        if (list->compare(node->datum, key) == 0)
            return node->datum;
    }
    return nullptr;
}

dlist_node *dlist_next_node(const dlist *list, dlist_node **cursor)
{
    *cursor = *cursor ? (*cursor)->next : list->head;
    return *cursor;
}

void *dlist_next(const dlist *list, dlist_node **cursor)
{
    dlist_node *node = dlist_next_node(list, cursor);
    return node ? node->datum : nullptr;
}

void *dlist_next_removing(dlist *list, dlist_node **cursor)
{
    // The current node and its datum are freed before the move. The datum returned by the previous
    // call is therefore gone once this returns.
    if (*cursor)
        *cursor = dlist_remove_node(list, *cursor, true);
    else
        *cursor = list->head;
    return *cursor ? (*cursor)->datum : nullptr;
}

int dlist_foreach(const dlist *list, dlist_each_fn fn, void *context)
{
    for (dlist_node *node = list->head; node;) {
        dlist_node *next = node->next;  // fn may unlink the node it is given
        // The first nonzero result is returned unchanged, so the caller can tell why the walk
        // stopped.
        if (int rc = fn(node->datum, context))
            return rc;
        node = next;
    }
    return 0;
}

int dlist_foreach_node(const dlist *list, dlist_node_fn fn, void *context)
{
    for (dlist_node *node = list->head; node;) {
        // next is saved first, so fn may unlink the node it receives without breaking the walk.
        dlist_node *next = node->next;
        if (int rc = fn(node, context))
            return rc;
        node = next;
    }
    return 0;
}
