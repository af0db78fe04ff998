// SQL text from a parse tree: a node's text is its template expanded with its
// children's texts, bottom-up, so that the root's text is the whole statement as the
// cursor layer sends it.  Texts are built on demand and only the regenerated root
// keeps one, so a tree never holds more than its statement's text once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scrs/scr_node.h"

// The text of node's subtree, built now and kept nowhere: a leaf's text (empty for a
// released one); an inner node's template with every slot [n] replaced by child n's
// text (the four letters NULL for a slot beyond its children, as SqlTemplateExpand
// does); the empty text for an inner node without a template.  At most max bytes:
// the first max bytes of the text when it is longer.  Never recurses, so a tree of
// any depth is written.  Throws std::bad_alloc.
std::string SCR_NodeText(const SCR_NODE *node, size_t max = SIZE_MAX);

// Regenerates the root's text from the current templates and leaf texts (after an
// edit, the edit shows); the root keeps it in its text.  Returns 1, or 0 for a null
// root.  Throws std::bad_alloc (the root keeps its earlier text).  Needs no lock.
int SCR_TreeText(SCR_NODE *root);

// The parameter markers (leaves of kind kScrParameter) of node's subtree in the order
// its text writes them: *total in all, *before those written before the first
// SCR_MARKER (every one when the text holds none).  Throws std::bad_alloc.
void SCR_MarkersCount(const SCR_NODE *node, uint32_t *before, uint32_t *total);
