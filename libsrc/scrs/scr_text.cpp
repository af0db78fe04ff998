// Tree-to-text: template expansion bottom-up over one pre-order walk.
#include "scrs/scr_text.h"

#include <algorithm>
#include <vector>

#include "drv_pgr95/pg_template.h"
#include "util/log.h"
#include "util/mem_pool.h"

namespace {

// A work stack with a fixed limit: a push beyond it fails rather than grow.
class NodeStack {
public:
    bool Push(SCR_NODE *n)
    {
        if (items_.size() >= kScrTextStackMax)
            return false;
        items_.push_back(n);
        return true;
    }
    SCR_NODE *Top() const { return items_.empty() ? nullptr : items_.back(); }
    SCR_NODE *Pop()
    {
        SCR_NODE *n = items_.back();
        items_.pop_back();
        return n;
    }
    size_t Size() const { return items_.size(); }
    SCR_NODE *At(size_t i) const { return items_[i]; }

private:
    std::vector<SCR_NODE *> items_;
};

// Owns the pool of one expansion.
struct PoolGuard {
    mpl_t pool;
    PoolGuard() { mpl_init(&pool); }
    ~PoolGuard() { mpl_destroy(&pool); }
};

// Expands parent's template with the texts of its children, which are the top
// child_count entries of pending (the first child deepest), and replaces its text.
void Complete(SCR_NODE *parent, NodeStack &pending)
{
    char *args[kScrMaxChildren] = {};
    uint32_t count = parent->child_count;
    size_t base = pending.Size() - count;
    for (uint32_t i = 0; i < count && i < kScrMaxChildren; i++)
        args[i] = pending.At(base + i)->text;
    PoolGuard g;
    if (parent->tmpl)
        SqlTemplateExpand(&g.pool, parent->tmpl, args, static_cast<int>(std::min(count, kScrMaxChildren)));
    else
        mpl_grow1(&g.pool, '\0');
    SCR_NodeSetText(parent, mpl_finish(&g.pool));
    for (uint32_t i = 0; i < count; i++)
        pending.Pop();
}

}  // namespace

int SCR_TreeText(SCR_NODE *root)
{
    if (!root)
        return 0;
    NodeStack pending;  // visited nodes not yet consumed by their parent
    NodeStack open;     // inner nodes whose children are not all regenerated yet
    std::vector<SCR_NODE *> todo{root};  // the walk: pre-order, as SCR_TreeWalk
    while (!todo.empty()) {
        SCR_NODE *node = todo.back();
        todo.pop_back();
        if (!node)
            continue;
        if (node != root)
            todo.push_back(node->next_sibling);
        todo.push_back(node->first_child);

        SCR_NODE *parent = open.Top();
        if (!pending.Push(node)) {
            log_debug("SCR_TreeText: the statement is nested too deeply to be rebuilt");
            return 0;
        }
        if (node->child_count > 0) {
            node->done_children = 0;
            if (!open.Push(node)) {
                log_debug("SCR_TreeText: the statement is nested too deeply to be rebuilt");
                return 0;
            }
            continue;
        }
        if (parent)
            parent->done_children++;
        // Complete every parent whose last child this was, upwards.  Each completed
        // child is one entry on pending above its parent.
        while (parent && parent->done_children >= parent->child_count) {
            Complete(parent, pending);
            open.Pop();
            parent = open.Top();
            if (parent)
                parent->done_children++;
        }
    }
    return 1;
}
