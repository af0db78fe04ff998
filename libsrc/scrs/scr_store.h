// The storage of one parse tree: node records, token texts and compiled templates
// are carved out of a few large blocks that are freed together with the tree, so that
// a statement's tree costs a fixed number of bytes per node and per token byte, with
// no allocator overhead per node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

struct SCR_NODE;
struct ScrStore;

// An empty store; null when memory runs out.  Freed by ScrStoreFree or, once a tree
// owns it, with that tree (ScrStoreAdopt).
ScrStore *ScrStoreNew();
// Frees every block of the store (null ignored).  Pointers into it die with it.
void ScrStoreFree(ScrStore *store);
// size bytes aligned for any node or pointer, uninitialised; null when memory runs out.
void *ScrStoreAlloc(ScrStore *store, size_t size);
// A NUL-terminated copy of text[0, len) in the store; null when memory runs out.
const char *ScrStoreText(ScrStore *store, const char *text, size_t len);
// Bytes the store took from the allocator (its blocks), for tests and traces.
size_t ScrStoreBytes(const ScrStore *store);

// Nodes in a store (the parser's).  The record lives in the store and is never freed
// on its own.  A leaf's text must outlive the store: a string literal or a text of the
// store.  A node's template is compiled already (0xFF 0x01 n slots) and must outlive
// the store too.  Null when memory runs out, a child is null or there are more than
// kScrMaxChildren children; the children are then untouched.
SCR_NODE *ScrStoreLeaf(ScrStore *store, uint32_t kind, const char *text);
SCR_NODE *ScrStoreNode(ScrStore *store, uint32_t kind, const char *compiled_template,
                       std::initializer_list<SCR_NODE *> children);

// Makes root, a node of the store, the owner of the store: the returned root (a copy
// of the record outside the store, which replaces it; nothing points to the old one)
// frees the store when the tree is freed (SCR_TreeFree).  Null when memory runs out;
// the store is then still the caller's.
SCR_NODE *ScrStoreAdopt(ScrStore *store, SCR_NODE *root);
// Frees the store that head (a root made by ScrStoreAdopt) owns, and head itself.
// For SCR_TreeFree, once every node of the tree has been released.
void ScrStoreFreeHead(SCR_NODE *head);

// The template of SqlTemplateExpand for a readable one ("[n]" for child n, every
// other byte the template's own), written to out, which holds strlen(readable) + 1
// bytes (the compiled form is never longer).
void ScrCompileTemplate(const char *readable, char *out);
