// Parse-tree nodes: creation, release, and the walks with their standard callbacks.
#include "scrs/scr_node.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "drv_pgr95/pg_template.h"
#include "scrs/scr_array.h"

static std::atomic<long> gFailNodesAfter{-1};

void TEST_ScrFailNodesAfter(long n)
{
    gFailNodesAfter.store(n);
}

// A node record, or null when memory runs out (or a test says so).
static SCR_NODE *NewRecord()
{
    long left = gFailNodesAfter.load(std::memory_order_relaxed);
    if (left >= 0) {
        gFailNodesAfter.store(left - 1 < 0 ? 0 : left - 1);
        if (left == 0)
            return nullptr;
    }
    return static_cast<SCR_NODE *>(std::calloc(1, sizeof(SCR_NODE)));
}

static char *CopyText(const char *text, size_t len)
{
    auto *p = static_cast<char *>(std::malloc(len + 1));
    if (!p)
        return nullptr;
    if (len)
        std::memcpy(p, text, len);
    p[len] = '\0';
    return p;
}

SCR_NODE *SCR_LeafNew(uint32_t kind, const char *text, size_t len)
{
    SCR_NODE *n = NewRecord();
    if (!n)
        return nullptr;
    n->kind = kind;
    n->text = CopyText(text ? text : "", text ? len : 0);
    if (!n->text) {
        std::free(n);
        return nullptr;
    }
    return n;
}

SCR_NODE *SCR_LeafNew(uint32_t kind, const char *text)
{
    return SCR_LeafNew(kind, text, text ? std::strlen(text) : 0);
}

// The template of SqlTemplateExpand for a readable one: "[n]" becomes 0xFF 0x01 n.
static char *CompileTemplate(const char *readable)
{
    size_t len = std::strlen(readable);
    auto *out = static_cast<char *>(std::malloc(len + 1));
    if (!out)
        return nullptr;
    size_t o = 0;
    for (size_t i = 0; i < len;) {
        if (readable[i] == '[') {
            size_t j = i + 1;
            unsigned n = 0;
            while (j < len && readable[j] >= '0' && readable[j] <= '9' && n <= kScrMaxChildren)
                n = n * 10 + static_cast<unsigned>(readable[j++] - '0');
            if (j < len && readable[j] == ']' && j > i + 1 && n >= 1 && n <= kScrMaxChildren) {
                out[o++] = static_cast<char>(kTplEscape);
                out[o++] = static_cast<char>(kTplArg);
                out[o++] = static_cast<char>(n);
                i = j + 1;
                continue;
            }
        }
        out[o++] = readable[i++];
    }
    out[o] = '\0';
    return out;
}

SCR_NODE *SCR_NodeNew(uint32_t kind, const char *readable_template,
                      std::initializer_list<SCR_NODE *> children)
{
    if (children.size() > kScrMaxChildren || !readable_template)
        return nullptr;
    for (SCR_NODE *c : children) {
        if (!c)
            return nullptr;
    }
    SCR_NODE *n = NewRecord();
    if (!n)
        return nullptr;
    n->kind = kind;
    n->text = CopyText("", 0);
    n->tmpl = CompileTemplate(readable_template);
    if (!n->text || !n->tmpl) {
        std::free(n->text);
        std::free(n->tmpl);
        std::free(n);
        return nullptr;
    }
    SCR_NODE *prev = nullptr;
    for (SCR_NODE *c : children) {
        if (prev)
            prev->next_sibling = c;
        else
            n->first_child = c;
        prev = c;
    }
    n->child_count = static_cast<uint32_t>(children.size());
    return n;
}

SCR_NODE *SCR_NodeRelease(SCR_NODE *node)
{
    if (node) {
        std::free(node->text);
        std::free(node->tmpl);
        node->text = nullptr;
        node->tmpl = nullptr;
    }
    return node;
}

void SCR_NodeSetText(SCR_NODE *node, const char *text)
{
    char *copy = CopyText(text, std::strlen(text));
    if (!copy)
        throw std::bad_alloc();
    std::free(node->text);
    node->text = copy;
}

void SCR_TreeFree(SCR_NODE **node_ref, SCR_NODE *(*node_release)(SCR_NODE *))
{
    if (!node_ref)
        return;
    // Seen as a binary tree (first_child left, next_sibling right): while the current
    // node has a left subtree, rotate it up so that the node becomes its right
    // neighbour; a node without one is freed and its right subtree goes on.  Every
    // node is reached once, with no stack.
    SCR_NODE *n = *node_ref;
    while (n) {
        if (SCR_NODE *left = n->first_child) {
            n->first_child = left->next_sibling;
            left->next_sibling = n;
            n = left;
            continue;
        }
        SCR_NODE *next = n->next_sibling;
        if (node_release)
            node_release(n);
        std::free(n);
        n = next;
    }
    *node_ref = nullptr;
}

// The walk of SCR_TreeWalk with the callback as a function object.
template <typename Visit>
static void Walk(SCR_NODE *node, Visit &&visit)
{
    std::vector<SCR_NODE *> todo;
    todo.push_back(node);
    while (!todo.empty()) {
        SCR_NODE *n = todo.back();
        todo.pop_back();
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
    if (node && callback(node, kind, data))
        SCR_TreeWalk(node->first_child, callback, kind, data);
}

int SCR_KindCollector(SCR_NODE *node, uint32_t kind, void *list)
{
    if (!node || !list)
        return 0;
    if (node->kind == kind)
        return SCR_ArrayAppend(static_cast<SCR_ARRAY *>(list), &node);
    return 1;
}

int SCR_KindCollectorOutside(SCR_NODE *node, uint32_t kind1, uint32_t kind2, void *list)
{
    if (!node || !list || node->kind == kind2)
        return 0;
    return SCR_KindCollector(node, kind1, list);
}

int SCR_KindFinder(SCR_NODE *node, uint32_t kind, void *found)
{
    auto **out = static_cast<SCR_NODE **>(found);
    if (!node || !out || *out)
        return 0;
    if (node->kind == kind) {
        *out = node;
        return 0;
    }
    return 1;
}

int SCR_KindFinderOutside(SCR_NODE *node, uint32_t kind1, uint32_t kind2, void *found)
{
    if (!node || !found || node->kind == kind2)
        return 0;
    return SCR_KindFinder(node, kind1, found);
}
