// The case tables behind utf8_toupper/utf8_tolower: the simple upper- and
// lower-case mappings of Unicode 3.2 as sorted (code point, mapping) rows,
// generated into casemap_table.cpp by scripts/gen_casemap.py.
#pragma once

#include "util/text_conv.h"

#include <cstddef>

// Upper-case mappings (759 rows) and lower-case mappings (749 rows), sorted by
// code point, constant and shared by all threads.  No mapping needs more UTF-8
// bytes than its source character (the generator checks it).
extern const CaseMapEntry kUpperCaseTable[];
extern const size_t kUpperCaseEntries;
extern const CaseMapEntry kLowerCaseTable[];
extern const size_t kLowerCaseEntries;
