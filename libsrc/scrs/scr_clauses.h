// Finding a statement's own parts in its parse tree: the SELECT blocks of a
// SELECT along its UNION chain, the clauses among a FROM part's direct
// children, the tables of a FROM list without entering derived tables or subqueries,
// the items of a select list, and quote-aware splitting of names.  Shared by the
// statement analysis and the parameter-description analysis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "scrs/scr_node.h"

namespace scr_detail {

using NodeList = std::vector<SCR_NODE *>;

// The first direct child of node of kind, or null (null node: null).
SCR_NODE *ChildOf(SCR_NODE *node, uint32_t kind);
// The n-th direct child (0-based), or null.
SCR_NODE *NthChild(SCR_NODE *node, uint32_t n);

// The first SELECT block of a SELECT root, or null for another root.
SCR_NODE *FirstSpec(SCR_NODE *root);
// The SELECT block after spec in its UNION chain, or null.
SCR_NODE *NextSpec(SCR_NODE *spec);
// The FROM part of a SELECT block, or null.
SCR_NODE *TableExprOf(SCR_NODE *spec);

// The table references of a FROM list at the statement's own level, in tree order:
// named tables (kScrNamedTable, those of joins and outer-join escapes included) and
// derived tables (the kScrNestedTable around a SELECT block, and a table read with
// ONLY, whose rows the layer reaches by no statement of its own).  Neither is
// entered: their own tables, and tables of subqueries in ON conditions, are not
// the statement's.
struct StatementTables {
    NodeList named;
    NodeList derived;
    NodeList all;      // both, in tree order
};
// False when memory runs out.
bool CollectTables(SCR_NODE *refList, StatementTables *out);

// A "*" of a select list that holds other items too: a leaf select list.
bool IsStarList(const SCR_NODE *node);

// The select items of a select list, not those of subqueries inside items; a "*"
// beside other items is one of them (IsStarList).
bool SelectItemNodes(SCR_NODE *selectList, NodeList *out);

// Every node of kind among node's descendants in tree order, not entering
// subqueries (kScrSubquery).  False when memory runs out.
bool CollectBelow(SCR_NODE *node, uint32_t kind, NodeList *out);

// True when a parameter marker is among node's descendants (node itself excluded).
bool HasMarker(SCR_NODE *node);

// Position of the first (or last) sep outside double or back quotes; npos for none.
size_t FindOutside(std::string_view s, char sep, bool last);
// The longest prefix of s of at most max bytes that does not cut a UTF-8 sequence.
std::string_view Utf8Prefix(std::string_view s, size_t max);

}  // namespace scr_detail
