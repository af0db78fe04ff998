// Parse-tree nodes: creation, release, and the walks with their standard callbacks.
#include "scrs/scr_node.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "scrs/scr_array.h"
#include "scrs/scr_store.h"

static std::atomic<long> gFailNodesAfter{-1};

void TEST_ScrFailNodesAfter(long n)
{
    gFailNodesAfter.store(n);
}

bool ScrNodeMayBeMade()
{
    // A negative count leaves the test hook off. Otherwise the count falls by one per call and
    // stays at 0, and only a call that reads 0 fails. With n = 2 the calls read 2, 1 and then 0,
    // so the first two nodes are made and the third and every later one fail.
    long left = gFailNodesAfter.load(std::memory_order_relaxed);
    if (left < 0)
        return true;
    gFailNodesAfter.store(left - 1 < 0 ? 0 : left - 1);
    return left != 0;
}

static char *CopyText(const char *text, size_t len)
{
    // One byte more than len for the terminator. With len 0 this is a one-byte empty string, and
    // memcpy is skipped, so text may point at an empty literal.
    auto *p = static_cast<char *>(std::malloc(len + 1));
    if (!p)
        return nullptr;
    if (len)
        std::memcpy(p, text, len);
    p[len] = '\0';
    return p;
}

// A record of its own (freed by SCR_TreeFree), or null when memory runs out.
static SCR_NODE *NewRecord()
{
    if (!ScrNodeMayBeMade())
        return nullptr;
    // calloc zeroes the record, so the links, child_count, text and tmpl all start null or 0.
    auto *n = static_cast<SCR_NODE *>(std::calloc(1, sizeof(SCR_NODE)));
    if (n)
        n->storage = kScrOwnsRecord;
    return n;
}

SCR_NODE *SCR_LeafNew(uint32_t kind, const char *text, size_t len)
{
    // A null text becomes an empty leaf, which keeps a leaf's text non-null.
    char *copy = CopyText(text ? text : "", text ? len : 0);
    // The record is only tried once the copy exists; if the record fails, the copy is freed (free
    // of null does nothing).
    SCR_NODE *n = copy ? NewRecord() : nullptr;
    if (!n) {
        std::free(copy);
        return nullptr;
    }
    n->kind = kind;
    n->text = copy;
    n->storage |= kScrOwnsText;
    return n;
}

SCR_NODE *SCR_LeafNew(uint32_t kind, const char *text)
{
    return SCR_LeafNew(kind, text, text ? std::strlen(text) : 0);
}

SCR_NODE *SCR_NodeNew(uint32_t kind, const char *readable_template,
                      std::initializer_list<SCR_NODE *> children)
{
    // Every check and allocation comes before ScrLinkChildren, so any failure returns with the
    // children still separate roots.
    if (!ScrChildrenFit(children) || !readable_template)
        return nullptr;
    auto *tmpl = static_cast<char *>(std::malloc(std::strlen(readable_template) + 1));
    SCR_NODE *n = tmpl ? NewRecord() : nullptr;
    if (!n) {
        std::free(tmpl);
        return nullptr;
    }
    ScrCompileTemplate(readable_template, tmpl);
    n->kind = kind;
    n->tmpl = tmpl;
    n->storage |= kScrOwnsTmpl;
    ScrLinkChildren(n, children);
    return n;
}

bool ScrChildrenFit(std::initializer_list<SCR_NODE *> children)
{
    if (children.size() > kScrMaxChildren)
        return false;
    for (SCR_NODE *c : children) {
        if (!c)
            return false;
    }
    return true;
}

void ScrLinkChildren(SCR_NODE *node, std::initializer_list<SCR_NODE *> children)
{
    SCR_NODE *prev = nullptr;
    // Children are chained in list order. The last child's next_sibling is left as it was, which
    // is why each child must arrive with a null next_sibling.
    for (SCR_NODE *c : children) {
        if (prev)
            prev->next_sibling = c;
        else
            node->first_child = c;
        prev = c;
    }
    node->child_count = static_cast<uint16_t>(children.size());
}

SCR_NODE *SCR_NodeRelease(SCR_NODE *node)
{
    if (node) {
        if (node->storage & kScrOwnsText)
            std::free(const_cast<char *>(node->text));
        if (node->storage & kScrOwnsTmpl)
            std::free(const_cast<char *>(node->tmpl));
        // Both pointers are cleared even when the node only borrowed them. storage keeps its
        // record and store bits for SCR_TreeFree.
        node->text = nullptr;
        node->tmpl = nullptr;
        node->storage &= static_cast<uint16_t>(~(kScrOwnsText | kScrOwnsTmpl));
    }
    return node;
}

void SCR_NodeSetText(SCR_NODE *node, const char *text)
{
    // The copy is made before the old text is freed, so a bad_alloc leaves the node as it was.
    char *copy = CopyText(text, std::strlen(text));
    if (!copy)
        throw std::bad_alloc();
    SCR_NodeTakeText(node, copy);
}

void SCR_NodeTakeText(SCR_NODE *node, char *text)
{
    if (node->storage & kScrOwnsText)
        std::free(const_cast<char *>(node->text));
    node->text = text;
    node->storage |= kScrOwnsText;
}

void SCR_NodeSetTemplate(SCR_NODE *node, const char *tmpl, size_t len)
{
    char *copy = CopyText(tmpl, len);
    if (!copy)
        throw std::bad_alloc();
    if (node->storage & kScrOwnsTmpl)
        std::free(const_cast<char *>(node->tmpl));
    node->tmpl = copy;
    node->storage |= kScrOwnsTmpl;
}

void SCR_NodeMakeLeaf(SCR_NODE *node, const char *text)
{
    // Setting the text is the only step that can throw, and it runs first; freeing the children
    // and dropping the template cannot fail.
    SCR_NodeSetText(node, text);
    // SCR_TreeFree also nulls first_child.
    SCR_TreeFree(&node->first_child, SCR_NodeRelease);
    if (node->storage & kScrOwnsTmpl)
        std::free(const_cast<char *>(node->tmpl));
    node->tmpl = nullptr;
    node->storage &= static_cast<uint16_t>(~kScrOwnsTmpl);
    node->child_count = 0;
}

void SCR_TreeFree(SCR_NODE **node_ref, SCR_NODE *(*node_release)(SCR_NODE *))
{
    if (!node_ref)
        return;
    // Seen as a binary tree (first_child left, next_sibling right): while the current
    // node has a left subtree, rotate it up so that the node becomes its right
    // neighbour; a node without one is freed and its right subtree goes on.  Every
    // node is reached once, with no stack.
    SCR_NODE *head = nullptr;  // the head of the tree's store, freed last
    SCR_NODE *n = *node_ref;
    // For example, A with children B and C: A's first_child becomes C and B's next_sibling becomes
    // A, then n = B. B has no children, so it is freed and n returns to A. Next C is rotated up
    // the same way and freed, then A is freed and the walk moves on to A's original next sibling.
    while (n) {
        if (SCR_NODE *left = n->first_child) {
            n->first_child = left->next_sibling;
            left->next_sibling = n;
            n = left;
            continue;
        }
        // Read before the record may be freed below.
        SCR_NODE *next = n->next_sibling;
        if (node_release)
            node_release(n);
        SCR_NodeRelease(n);
        // The store's head is kept until the loop ends, since other nodes of the store are still
        // visited after it. A record with neither bit is not freed here.
        if (n->storage & kScrOwnsStore)
            head = n;
        else if (n->storage & kScrOwnsRecord)
            std::free(n);
        n = next;
    }
    // Every node of the store has been visited: the store and its head go now.
    if (head)
        ScrStoreFreeHead(head);
    *node_ref = nullptr;
}

// The walk of SCR_TreeWalk with the callback as a function object.
template <typename Visit>
static void Walk(SCR_NODE *node, Visit &&visit)
{
    // Growing this stack may throw std::bad_alloc.
    std::vector<SCR_NODE *> todo;
    todo.push_back(node);
    while (!todo.empty()) {
        SCR_NODE *n = todo.back();
        todo.pop_back();
        // Null entries (a missing child or sibling) are skipped. A callback returning 0 pushes
        // neither, which cuts off the node's subtree and its later siblings.
        if (!n || !visit(n))
            continue;
        // The subtree below n is walked before n's later siblings.
        todo.push_back(n->next_sibling);
        todo.push_back(n->first_child);
    }
}

void SCR_TreeWalk(SCR_NODE *node, ScrWalkFn callback, uint32_t kind, void *data)
{
    Walk(node, [&](SCR_NODE *n) { return callback(n, kind, data) != 0; });
}

void SCR_TreeWalk2(SCR_NODE *node, ScrWalk2Fn callback, uint32_t kind1, uint32_t kind2,
                   void *data)
{
    Walk(node, [&](SCR_NODE *n) { return callback(n, kind1, kind2, data) != 0; });
}

void SCR_SubtreeWalk(SCR_NODE *node, ScrWalkFn callback, uint32_t kind, void *data)
{
    // The node itself is visited alone, and its siblings are never pushed. The walk from
    // first_child then covers all of its children.
    if (node && callback(node, kind, data))
        SCR_TreeWalk(node->first_child, callback, kind, data);
}

int SCR_KindCollector(SCR_NODE *node, uint32_t kind, void *list)
{
    if (!node || !list)
        return 0;
    // The node pointer's address is passed, so the array gets the pointer value. The append's
    // result becomes the walk's go-on flag.
    if (node->kind == kind)
        return SCR_ArrayAppend(static_cast<SCR_ARRAY *>(list), &node);
    return 1;
}

int SCR_KindCollectorOutside(SCR_NODE *node, uint32_t kind1, uint32_t kind2, void *list)
{
    // Returning 0 at a kind2 node keeps the collector out of that node's subtree and its later
    // siblings.
    if (!node || !list || node->kind == kind2)
        return 0;
    return SCR_KindCollector(node, kind1, list);
}

int SCR_KindFinder(SCR_NODE *node, uint32_t kind, void *found)
{
    auto **out = static_cast<SCR_NODE **>(found);
    // Once a node is stored, every callback still pending on the walk's stack returns 0, so the
    // walk drains without visiting further.
    if (!node || !out || *out)
        return 0;
    if (node->kind == kind) {
        *out = node;
        // Returning 0 also leaves the match's own subtree unsearched.
        return 0;
    }
    return 1;
}

int SCR_KindFinderOutside(SCR_NODE *node, uint32_t kind1, uint32_t kind2, void *found)
{
    // The kind2 check comes before the finder, so a kind2 node is never stored even when kind1
    // equals kind2.
    if (!node || !found || node->kind == kind2)
        return 0;
    return SCR_KindFinder(node, kind1, found);
}
