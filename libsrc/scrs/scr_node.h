// The SQL analyser's parse tree: nodes with a kind and a text template, their
// creation and release, and the walks over a tree with the standard callbacks that
// collect or find nodes of a kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// Node kinds.  The root's kind is the statement kind (kScrSelect ... kScrInsert,
// kScrBraceStatement, kScrOtherStatement).  An option whose clause is absent is a
// leaf of the option's kind with the empty text.
enum ScrKind : uint32_t {
    kScrOtherStatement = 0,      // leaf: a statement that is not analysed
    kScrSetFunctionName = 1,     // leaf
    kScrQuantifier = 2,          // leaf: ANY or ALL
    kScrFunctionArgs = 3,
    kScrAssignment = 4,
    kScrAssignmentList = 5,
    kScrBetween = 6,
    kScrHexLiteral = 7,          // leaf
    kScrColumnAlias = 9,         // leaf
    kScrColumnName = 10,         // leaf
    kScrColumnRef = 11,
    kScrColumnRefList = 12,
    kScrComparisonOp = 13,       // leaf
    kScrComparison = 14,
    kScrCorrelationName = 15,    // leaf
    kScrCursorName = 16,         // leaf
    kScrDateLiteral = 17,        // leaf
    kScrDeletePositioned = 18,
    kScrDeleteSearched = 19,
    kScrParameter = 20,          // leaf
    kScrEscapeChar = 21,         // leaf
    kScrExists = 22,
    kScrValueExpr = 23,
    kScrFactor = 24,
    kScrFunctionName = 25,       // leaf
    kScrIn = 26,
    kScrInnerWord = 27,          // leaf
    kScrInsert = 28,
    kScrNestedTable = 29,
    kScrJoinType = 30,
    kScrLike = 31,
    kScrLiteral = 32,
    kScrNullPredicate = 33,
    kScrDateEscape = 34,
    kScrDatetimeEscape = 35,
    kScrEscapeOpen = 36,         // leaf
    kScrEscapeClose = 37,        // leaf
    kScrOuterJoinEscape = 38,
    kScrScalarFnEscape = 39,
    kScrTimeEscape = 40,
    kScrTimestampEscape = 41,
    kScrSetQuantifier = 42,      // leaf
    kScrAsWord = 43,             // leaf
    kScrOrdering = 44,           // leaf: ASC or DESC
    kScrInsertColumns = 45,
    kScrNamedTable = 46,
    kScrGroupBy = 47,
    kScrHaving = 48,
    kScrLikeEscape = 49,
    kScrOrderByOption = 50,
    kScrOuterWord = 51,          // leaf
    kScrUnionOption = 52,
    kScrSelectPrefix = 53,       // also the PERCENT and WITH TIES words
    kScrWhereOption = 54,
    kScrOrderBy = 55,
    kScrOuterSide = 56,          // leaf: LEFT, RIGHT, FULL, or an outer-join operator
    kScrOwnerPart = 57,          // leaf
    kScrLikePattern = 58,
    kScrPredicate = 59,
    kScrPrimary = 60,
    kScrBraceStatement = 61,     // leaf: a statement that begins with "{"
    kScrJoinedTable = 62,
    kScrQualifierPart = 63,
    kScrLinkPart = 64,           // leaf
    kScrQuantifiedComparison = 66,
    kScrFunctionCall = 67,
    kScrSearchCondition = 68,
    kScrSearchedCase = 69,
    kScrSearchedWhenList = 70,
    kScrSearchedWhen = 71,
    kScrQuerySpec = 72,
    kScrSelectList = 73,
    kScrSelect = 74,
    kScrSelectItem = 75,
    kScrSetFunction = 76,
    kScrSimpleCase = 77,
    kScrSimpleWhenList = 78,
    kScrSimpleWhen = 79,
    kScrSortKey = 80,
    kScrSortKeyList = 81,
    kScrOuterJoinComparison = 84,
    kScrSubquery = 85,
    kScrTableExpr = 86,
    kScrTableNamePart = 87,      // leaf
    kScrTableName = 88,
    kScrTableRef = 89,
    kScrTableRefList = 90,
    kScrTerm = 91,
    kScrTimeLiteral = 92,        // leaf
    kScrTimestampLiteral = 93,   // leaf
    kScrUnion = 94,
    kScrUnsignedInteger = 95,    // leaf
    kScrUpdatePositioned = 96,
    kScrUpdateSearched = 97,
    kScrValueSpec = 98,
    kScrValueList = 99,
    kScrInsertSource = 100,
    kScrWhereClause = 101,
    kScrOnlyTable = 102,         // a table read with ONLY, without its descendants
    kScrCast = 103,              // a value cast to a type: v::t or CAST(v AS t)
    kScrCollate = 104,           // a value with a collation: v COLLATE c
    kScrTypeName = 105,          // a type (or collation) name, with its modifiers
    kScrTypeNamePart = 106,      // leaf: a part of a type or collation name
    kScrTypeModifier = 107,      // the modifiers of a type name: (n) or (n, m)
};

// Most children one node can have (what one template expansion takes).
inline constexpr uint32_t kScrMaxChildren = 10;

// One node.  A parent owns its children (first_child, then along next_sibling).
//   text  a leaf's SQL text (never null while the leaf is alive).  An inner node keeps
//         no text of its own, so that a tree costs memory in proportion to its
//         statement: its text is built on demand from the template by SCR_NodeText.
//         The one exception is a root that SCR_TreeText regenerated, whose text is the
//         whole statement as the cursor layer sends it.  Null otherwise.
//   tmpl  null for a leaf; for an inner node a template of SqlTemplateExpand where
//         0xFF 0x01 n stands for child n's text.  A present clause is a node with a
//         template, an absent one a leaf of the option's kind with the empty text.
// Change text and tmpl only through SCR_NodeSetText, SCR_NodeSetTemplate and
// SCR_NodeMakeLeaf: `storage` says which of them the node owns.
struct SCR_NODE {
    SCR_NODE *first_child;
    SCR_NODE *next_sibling;
    uint32_t kind;
    uint16_t child_count;
    uint16_t storage;  // kScrOwns* bits; internal to scr_node.cpp and scr_store.cpp
    const char *text;
    const char *tmpl;
};

// SCR_NODE::storage bits.
inline constexpr uint16_t kScrOwnsText = 0x1;    // text is a heap block (malloc) of the node
inline constexpr uint16_t kScrOwnsTmpl = 0x2;    // tmpl is a heap block of the node
inline constexpr uint16_t kScrOwnsRecord = 0x4;  // the record is a heap block of its own
inline constexpr uint16_t kScrOwnsStore = 0x8;   // the record heads the tree's ScrStore

// A leaf of `kind` whose text is a copy of text[0, len).  Null when memory runs out.
// Caller owns the leaf (SCR_TreeFree).
SCR_NODE *SCR_LeafNew(uint32_t kind, const char *text, size_t len);
SCR_NODE *SCR_LeafNew(uint32_t kind, const char *text);

// An inner node of `kind`, the given children (linked through next_sibling in order;
// each must be a root of its own, whose next_sibling is null) and a template written
// readably: "[n]" (n from 1 to kScrMaxChildren) stands for child n, every other byte
// is the template's own.  Null, and the children untouched, when memory runs out, a
// child is null, or there are more than kScrMaxChildren.  On success the node owns
// the children.
SCR_NODE *SCR_NodeNew(uint32_t kind, const char *readable_template,
                      std::initializer_list<SCR_NODE *> children);
inline SCR_NODE *SCR_NodeNew1(uint32_t kind, const char *readable_template, SCR_NODE *child)
{
    return SCR_NodeNew(kind, readable_template, {child});
}

// For the node builders: whether the children can be one node's (at most
// kScrMaxChildren, none null), and how they hang under it (first_child, then along
// next_sibling; child_count set).
bool ScrChildrenFit(std::initializer_list<SCR_NODE *> children);
void ScrLinkChildren(SCR_NODE *node, std::initializer_list<SCR_NODE *> children);

// Tests only: the n-th node made from now on (0 the next) and every later one fail as
// if memory had run out; -1 turns this off.
void TEST_ScrFailNodesAfter(long n);
// Whether the next node may be made (counts it for TEST_ScrFailNodesAfter).
bool ScrNodeMayBeMade();

// Releases what the node owns of its text and template and sets both to null (not
// the record).  Returns the node.
SCR_NODE *SCR_NodeRelease(SCR_NODE *node);

// Replaces a node's text by a copy of text.  Throws std::bad_alloc (the node keeps
// its old text).
void SCR_NodeSetText(SCR_NODE *node, const char *text);
// Replaces a node's text by text, a malloc block the node takes over.
void SCR_NodeTakeText(SCR_NODE *node, char *text);
// Replaces an inner node's template by a copy of tmpl[0, len) (a compiled template).
// Throws std::bad_alloc (the node keeps its old one).
void SCR_NodeSetTemplate(SCR_NODE *node, const char *tmpl, size_t len);
// Turns node into a leaf with a copy of text: its children are freed and its template
// dropped.  Throws std::bad_alloc (the node is then unchanged).
void SCR_NodeMakeLeaf(SCR_NODE *node, const char *text);

// Releases *node_ref, everything below it and every node after it along
// next_sibling; node_release (may be null) is called with each node before its
// record is freed, in an order left unspecified, and whatever the node still owns
// is released after it.  Sets *node_ref to null.  Uses no memory and no recursion,
// so a tree of any depth is released.  A null ref or pointer is ignored.
void SCR_TreeFree(SCR_NODE **node_ref, SCR_NODE *(*node_release)(SCR_NODE *));

// Walk callbacks: return nonzero to go on below the node and to its later siblings,
// 0 to cut off both.
typedef int (*ScrWalkFn)(SCR_NODE *node, uint32_t kind, void *data);
typedef int (*ScrWalk2Fn)(SCR_NODE *node, uint32_t kind1, uint32_t kind2, void *data);

// Pre-order walk from node: callback(node); when nonzero, the walk from its
// first_child, then the walk from its next_sibling.  Started at a node it covers the
// node, its subtree, and the nodes after it under its parent with their subtrees.
// Iterative: any depth.  Throws std::bad_alloc (its work stack).
void SCR_TreeWalk(SCR_NODE *node, ScrWalkFn callback, uint32_t kind, void *data);
void SCR_TreeWalk2(SCR_NODE *node, ScrWalk2Fn callback, uint32_t kind1, uint32_t kind2,
                   void *data);
// The node and its own subtree, never its siblings.
void SCR_SubtreeWalk(SCR_NODE *node, ScrWalkFn callback, uint32_t kind, void *data);

// Standard callbacks.  For the collectors data is an SCR_ARRAY of SCR_NODE pointers
// (nodes stay owned by the tree); for the finders the address of an SCR_NODE pointer,
// null at the start.
//   SCR_KindCollector: a node of kind is appended (1 when appended); others give 1.
//   SCR_KindCollectorOutside: kind2 stops (0); kind1 appended; others 1.
//   SCR_KindFinder: the first node of kind is stored and the walk stops there; once
//     something is stored every node gives 0.
//   SCR_KindFinderOutside: as the finder for kind1; kind2 gives 0 unstored.
// A null node or data gives 0.
int SCR_KindCollector(SCR_NODE *node, uint32_t kind, void *list);
int SCR_KindCollectorOutside(SCR_NODE *node, uint32_t kind1, uint32_t kind2, void *list);
int SCR_KindFinder(SCR_NODE *node, uint32_t kind, void *found);
int SCR_KindFinderOutside(SCR_NODE *node, uint32_t kind1, uint32_t kind2, void *found);
