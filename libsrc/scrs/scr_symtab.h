// The symbol table of one SQL analysis: each distinct text of an identifier, literal
// or operator token is stored once, and the scanner hands the parser a pointer to it
// as the token's value.  Texts are matched exactly, case included: 'X' and 'x' are
// two literals, "Foo" and "foo" two identifiers.  (Keywords are matched without
// regard to case by the scanner itself and are never interned.)
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

// One interned text, owned by its table; valid until the table is destroyed.
struct SCR_SYMBOL {
    const char *text;  // NUL-terminated, as first scanned
    size_t length;
};

// A table for one analysis.  A hash table rather than a search tree, so that a long
// run of texts in sorted order (an IN list of numbers) costs no more than any other.
// No lock: a table belongs to one analysis on one thread.
struct ScrSymtab {
    std::unordered_map<std::string, std::unique_ptr<SCR_SYMBOL>> symbols;
};

// The symbol for text (found, or added).  Null when the table is null or memory runs
// out (the table is then unchanged).  Never throws.
SCR_SYMBOL *scsql_symtab_intern(ScrSymtab *table, std::string_view text);
