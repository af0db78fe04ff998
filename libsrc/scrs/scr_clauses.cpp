// Finding a statement's own parts in its parse tree (see scr_clauses.h).
#include "scrs/scr_clauses.h"

#include <algorithm>
#include <new>

namespace scr_detail {

namespace {

// Pre-order over node's descendants (node itself excluded): visit(n) is called for
// each node reached and returns whether to go on below it.  Iterative: any depth.
template <typename Visit>
void Descendants(SCR_NODE *node, Visit &&visit)
{
    if (!node)
        return;
    // Children are pushed in reverse so that the first is taken first.
    std::vector<SCR_NODE *> stack;
    for (SCR_NODE *c = node->first_child; c; c = c->next_sibling)
        stack.push_back(c);
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        SCR_NODE *n = stack.back();
        stack.pop_back();
        if (!visit(n))
            continue;
        size_t mark = stack.size();
        for (SCR_NODE *c = n->first_child; c; c = c->next_sibling)
            stack.push_back(c);
        std::reverse(stack.begin() + static_cast<long>(mark), stack.end());
    }
}

}  // namespace

SCR_NODE *ChildOf(SCR_NODE *node, uint32_t kind)
{
    for (SCR_NODE *c = node ? node->first_child : nullptr; c; c = c->next_sibling) {
        if (c->kind == kind)
            return c;
    }
    return nullptr;
}

SCR_NODE *NthChild(SCR_NODE *node, uint32_t n)
{
    SCR_NODE *c = node ? node->first_child : nullptr;
    while (c && n-- > 0)
        c = c->next_sibling;
    return c;
}

SCR_NODE *FirstSpec(SCR_NODE *root)
{
    return root && root->kind == kScrSelect ? ChildOf(root, kScrQuerySpec) : nullptr;
}

SCR_NODE *TableExprOf(SCR_NODE *spec)
{
    return spec && spec->kind == kScrQuerySpec ? ChildOf(spec, kScrTableExpr) : nullptr;
}

SCR_NODE *NextSpec(SCR_NODE *spec)
{
    SCR_NODE *option = ChildOf(TableExprOf(spec), kScrUnionOption);
    if (!option || !option->tmpl)
        return nullptr;
    return ChildOf(ChildOf(option, kScrUnion), kScrQuerySpec);
}

bool CollectTables(SCR_NODE *refList, StatementTables *out)
{
    try {
        Descendants(refList, [out](SCR_NODE *n) {
            switch (n->kind) {
            case kScrNamedTable:
                out->named.push_back(n);
                out->all.push_back(n);
                return false;
            case kScrNestedTable:
                if (ChildOf(n, kScrQuerySpec)) {
                    out->derived.push_back(n);
                    out->all.push_back(n);
                    return false;
                }
                return true;
            case kScrOnlyTable:
                out->derived.push_back(n);
                out->all.push_back(n);
                return false;
            case kScrSubquery:
                return false;
            default:
                return true;
            }
        });
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool IsStarList(const SCR_NODE *node)
{
    return node != nullptr && node->kind == kScrSelectList && node->child_count == 0;
}

bool SelectItemNodes(SCR_NODE *selectList, NodeList *out)
{
    try {
        // Items hang off the left-recursive chain of select lists; nothing below an
        // item is an item of this list.  A "*" beside other items is a leaf list of
        // its own, an item here.
        Descendants(selectList, [out, selectList](SCR_NODE *n) {
            if (n->kind == kScrSelectItem || (n != selectList && IsStarList(n))) {
                out->push_back(n);
                return false;
            }
            return n->kind == kScrSelectList;
        });
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool CollectBelow(SCR_NODE *node, uint32_t kind, NodeList *out)
{
    try {
        Descendants(node, [out, kind](SCR_NODE *n) {
            if (n->kind == kScrSubquery)
                return false;
            if (n->kind == kind)
                out->push_back(n);
            return true;
        });
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool HasMarker(SCR_NODE *node)
{
    bool found = false;
    Descendants(node, [&found](SCR_NODE *n) {
        if (n->kind == kScrParameter)
            found = true;
        return !found;
    });
    return found;
}

size_t FindOutside(std::string_view s, char sep, bool last)
{
    size_t pos = std::string_view::npos;
    char quote = 0;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (quote) {
            if (c == quote)
                quote = 0;  // a doubled quote closes and reopens: same result
            continue;
        }
        if (c == '"' || c == '`') {
            quote = c;
        } else if (c == sep) {
            pos = i;
            if (!last)
                break;
        }
    }
    return pos;
}

std::string_view Utf8Prefix(std::string_view s, size_t max)
{
    if (s.size() <= max)
        return s;
    size_t n = max;
    // Step back over continuation bytes to the start of the cut sequence.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        n--;
    return s.substr(0, n);
}

}  // namespace scr_detail
