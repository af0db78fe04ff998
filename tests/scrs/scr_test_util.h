// Helpers of the SQL analyser's tests: parse a text and rebuild it, owning the tree.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "scrs/scr_node.h"
#include "scrs/scr_parse.h"
#include "scrs/scr_text.h"

namespace scrtest {

struct TreeDeleter {
    void operator()(SCR_NODE *n) const { SCR_TreeFree(&n, SCR_NodeRelease); }
};
using Tree = std::unique_ptr<SCR_NODE, TreeDeleter>;

struct Parsed {
    int result = -1;
    Tree tree;
    std::string message, position;
    std::string text;  // the rebuilt text when parsed and regenerated
    uint32_t Kind() const { return tree ? tree->kind : 0xFFFFFFFFu; }
};

inline Parsed Parse(std::string_view sql)
{
    Parsed p;
    SCR_NODE *root = nullptr;
    p.result = SCR_ParseText(sql, &root, &p.message, &p.position);
    p.tree.reset(root);
    if (root && SCR_TreeText(root) == 1)
        p.text = root->text;
    return p;
}

// Runs of blanks as one and none at the ends: the regenerated spacing is the
// grammar's, which tests of the analysis do not pin.
inline std::string Squash(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == ' ' && (out.empty() || out.back() == ' '))
            continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The n-th child (0-based) of a node, or null.
inline SCR_NODE *Child(SCR_NODE *n, int i)
{
    SCR_NODE *c = n ? n->first_child : nullptr;
    while (c && i-- > 0)
        c = c->next_sibling;
    return c;
}

// The first node of kind in the tree (pre-order), or null.
inline SCR_NODE *Find(SCR_NODE *root, uint32_t kind)
{
    SCR_NODE *found = nullptr;
    SCR_TreeWalk(root, SCR_KindFinder, kind, &found);
    return found;
}

}  // namespace scrtest
