// Doubly linked lists of untyped data with a compare and a free callback.  Nodes
// come from s_alloc, so the allocating operations never return failure (they
// throw std::bad_alloc).  No lock: each list belongs to one owner.
#pragma once

#include <cstdint>

// Compare callback: 0 means equal.  The default orders the two pointers
// (three-way), so equality is identity.
using dlist_cmp_fn = int (*)(const void *a, const void *b);
// Free callback for a datum removed with freeing.
using dlist_free_fn = void (*)(void *datum);
// Per-datum / per-node callbacks of the for-each operations: nonzero stops the walk.
using dlist_each_fn = int (*)(void *datum, void *context);

struct dlist_node {
    dlist_node *next;
    dlist_node *prev;
    void *datum;  // not owned by the node; the list's free callback decides
};
using dlist_node_fn = int (*)(dlist_node *node, void *context);

struct dlist {
    int32_t count;
    dlist_cmp_fn compare;   // never null after init
    dlist_free_fn free;     // may be null
    dlist_node *head;
    dlist_node *tail;
};

// Count 0 and callbacks set; head and tail are not touched (zero the record first).
void dlist_init(dlist *list, dlist_cmp_fn compare, dlist_free_fn free);
// New zeroed, initialised list; free it with dlist_destroy.
dlist *dlist_create(dlist_cmp_fn compare, dlist_free_fn free);
// dlist_clear, then frees a list from dlist_create.  Null is ignored.
void dlist_destroy(dlist *list);
// Frees every datum (with the free callback, when set) and every node.
void dlist_clear(dlist *list);

int32_t dlist_count(const dlist *list);
// Node / datum n from the head (0-based); null when n < 0 or n >= count.
dlist_node *dlist_nth_node(const dlist *list, int32_t n);
void *dlist_nth(const dlist *list, int32_t n);
dlist_node *dlist_head_node(const dlist *list);
void *dlist_head(const dlist *list);
dlist_node *dlist_tail_node(const dlist *list);
void *dlist_tail(const dlist *list);

// A new unlinked node holding datum.
dlist_node *dlist_node_new(void *datum);
// Links node after `after`, or at the head when after is null; count + 1.
void dlist_insert_after(dlist *list, dlist_node *after, dlist_node *node);
void dlist_append_node(dlist *list, dlist_node *node);
void dlist_prepend_node(dlist *list, dlist_node *node);
void dlist_append(dlist *list, void *datum);
void dlist_prepend(dlist *list, void *datum);
// Appends every datum of other in order; other is unchanged, the data are shared.
void dlist_append_list(dlist *list, const dlist *other);
// Prepends datum unless a node's datum compares equal to it.
void dlist_prepend_unique(dlist *list, void *datum);
// Inserts keeping order: direction 1 ascending (before the first equal datum),
// -1 descending.
void dlist_insert_sorted(dlist *list, void *datum, int direction);

// Unlinks node without freeing anything; count - 1.  The node is then the
// caller's (release it with s_free).  REQUIRES: node is linked in list.
void dlist_unlink(dlist *list, dlist_node *node);
// Unlinks node; with do_free frees its datum (free callback) and the node, else
// the node is the caller's as after dlist_unlink.  Returns the node that followed
// it.  REQUIRES: node is linked in list.
dlist_node *dlist_remove_node(dlist *list, dlist_node *node, bool do_free);
// Removes the first (or, with all, every) node whose datum compares equal to key
// under compare (the list's when null).  The matched nodes are always freed; with
// do_free their data are released through the free callback too.
void dlist_remove_match(dlist *list, const void *key, dlist_cmp_fn compare, bool all, bool do_free);
void dlist_remove(dlist *list, const void *key);
void dlist_remove_with(dlist *list, const void *key, dlist_cmp_fn compare);
void dlist_remove_all(dlist *list, const void *key);
void dlist_remove_all_with(dlist *list, const void *key, dlist_cmp_fn compare);
// Remove the first / last node with freeing; nothing when empty.
void dlist_remove_head(dlist *list);
void dlist_remove_tail(dlist *list);
// Unlinks the head and returns its datum without freeing it; null when empty.
void *dlist_pop_head(dlist *list);
// First datum d with compare(d, key) == 0, or null.
void *dlist_find(const dlist *list, const void *key);

// Cursor walks: *cursor null means before the head.  Return the new node / datum,
// null at the end.
dlist_node *dlist_next_node(const dlist *list, dlist_node **cursor);
void *dlist_next(const dlist *list, dlist_node **cursor);
// When *cursor is a node, removes it with freeing and moves to the node that
// followed; otherwise moves to the head.  Returns the new cursor's datum.
void *dlist_next_removing(dlist *list, dlist_node **cursor);

// Call fn on each datum / node from the head; stop at and return the first nonzero.
int dlist_foreach(const dlist *list, dlist_each_fn fn, void *context);
int dlist_foreach_node(const dlist *list, dlist_node_fn fn, void *context);
