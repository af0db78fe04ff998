// The analysis' symbol table.
#include "scrs/scr_symtab.h"

#include <new>

SCR_SYMBOL *scsql_symtab_intern(ScrSymtab *table, std::string_view text)
{
    if (!table)
        return nullptr;
    try {
        auto [it, added] = table->symbols.try_emplace(std::string(text));
        if (added) {
            try {
                it->second = std::make_unique<SCR_SYMBOL>();
            } catch (const std::bad_alloc &) {
                table->symbols.erase(it);
                throw;
            }
            // Keys of an unordered_map never move, so the symbol can point into its own.
            it->second->text = it->first.c_str();
            it->second->length = it->first.size();
        }
        return it->second.get();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
