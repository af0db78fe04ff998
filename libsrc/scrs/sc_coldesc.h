// The cursor layer's column and ORDER BY descriptors: one column of a table, of the
// select list or of a key (SCS_COLDESC), and one ORDER BY key (SCS_SORTDESC).  Both
// are fixed-size records kept by value in SCR_ARRAYs; the analyser fills their name
// parts, the cursor layer completes them from the catalog.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest name part and longest ORDER BY key text, in bytes, without the NUL.
inline constexpr size_t kScsNameMax = 508;
inline constexpr size_t kScsExprMax = 2035;

// Select-list item kinds (SCS_COLDESC::item_kind).
enum : int32_t {
    kScsItemAll = 1,         // "*"
    kScsItemTableAll = 2,    // "t.*"
    kScsItemExpression = 3,
    kScsItemColumn = 4,      // a plain column; catalog columns are this kind too
};

struct SCS_COLDESC {
    char name[kScsNameMax + 1];       // column name, or an expression's text
    char table[kScsNameMax + 1];      // table, or the alias as written
    char alias[kScsNameMax + 1];      // correlation name; empty when none
    char owner[kScsNameMax + 1];
    char qualifier[kScsNameMax + 1];
    int16_t sql_type;                 // 0 = not yet known
    int32_t size;
    int16_t digits;
    uint32_t order_pos;               // key columns: 1-based ORDER BY entry naming it; 0 none
    int32_t item_kind;                // kScsItem*
    char label[kScsNameMax + 1];      // select-list items: the output name the application
                                      // wrote (after AS, or without it), as written; empty
                                      // when none
    bool read_only;                   // a column the server computes (generated, identity
                                      // GENERATED ALWAYS): no statement writes it
};

struct SCS_SORTDESC {
    char expr[kScsExprMax + 1];       // the key's column text as written
    char name[kScsNameMax + 1];
    char table[kScsNameMax + 1];      // table or alias part
    char alias[kScsNameMax + 1];
    char owner[kScsNameMax + 1];
    char qualifier[kScsNameMax + 1];
    int32_t descending;               // 1 for DESC
    uint32_t colnum;                  // ORDER BY column number; 0 when the key is a column
    int32_t is_key;
    int16_t sql_type;
    int32_t size;
    int16_t digits;
};
