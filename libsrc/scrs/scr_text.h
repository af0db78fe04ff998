// Regeneration of SQL text from a parse tree: every inner node gets the text of its
// subtree by expanding its template with its children's texts, bottom-up, so that
// the root's text is the whole statement as the cursor layer sends it.
#pragma once

#include "scrs/scr_node.h"

// Most entries either work stack of one regeneration may hold: about the deepest
// nesting a tree may have (a list of roughly 20000 elements nests as deep).
inline constexpr size_t kScrTextStackMax = 20000;

// Regenerates the text of every inner node of the tree under root; leaves keep
// theirs.  Returns 1, or 0 when root is null or the tree is nested too deep for the
// work stacks (logged at DEBUG; texts are then partly regenerated and must not be
// used).  Throws std::bad_alloc when memory runs out (a hard error: the caller must
// not use the texts either).  May be called again after a template or a leaf's text
// changed.  Needs no lock: the work stacks belong to the call.
int SCR_TreeText(SCR_NODE *root);
