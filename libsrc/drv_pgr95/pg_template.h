// SQL templates with embedded instructions: insert an argument, keep or drop a block
// by whether an argument is empty, "%" or a pattern with wildcards.  The catalog
// queries and the cursor layer's texts are expanded by SqlTemplateExpand.
#pragma once

#include <string_view>

#include "util/mem_pool.h"

// A template is a NUL-terminated byte string.  0xFF introduces an instruction;
// the byte after it is the operation, followed by one-byte operands:
//   0xFF 0x01 N        insert argument N (1-based)
//   0xFF 0x02 L K N    if condition K on argument N holds, go on; else skip to the
//                      next else-if, else or end of block L
//   0xFF 0x03 L K N    else-if (in the normal flow: skip to the end of block L)
//   0xFF 0x04 L        else (in the normal flow: skip to the end of block L)
//   0xFF 0x05 L        end of block L
//   0xFF 0xFF          one 0xFF byte of text (SqlTemplateAppendText writes it)
// Any other operation byte: both bytes are dropped.  Blocks of one template use
// distinct labels L, so they may nest.  An operand cannot be 0 (that byte ends the
// template).
inline constexpr unsigned char kTplEscape = 0xFF;
enum : unsigned char {
    kTplArg = 1,
    kTplIf = 2,
    kTplElseIf = 3,
    kTplElse = 4,
    kTplEnd = 5,
    kTplLiteral = 0xFF,
};

// Conditions K; an argument number above the count stands for an empty text.
enum : unsigned char {
    kTplEmpty = 1,      // PatternIsEmpty
    kTplNotEmpty = 2,   // !PatternIsEmpty
    kTplWildcard = 3,   // PatternHasWildcard
    kTplNoWildcard = 4, // !PatternHasWildcard
};

// Appends the expansion of tmpl and a terminating NUL to the pool's growing object;
// the caller closes it with mpl_finish to get the text.  Argument N inserts
// args[N-1] whole (nothing for a null pointer); N above count inserts "NULL".
// Conditions 3 and 4 may remove backslashes from an argument in place (see
// PatternHasWildcard); nothing else is changed.  Never reads past the template's
// NUL, also when a block is never closed (the expansion then ends there).
// args may be null when count is 0.  The arguments are read per character of the
// client charset `charset` (as PatternHasWildcard).  Returns 0.  Throws std::bad_alloc.
int SqlTemplateExpand(mpl_t *pool, const char *tmpl, char *const *args, int count, unsigned charset = 0);

// Appends text[0, len) to a template being built in the pool's growing object with
// every 0xFF byte doubled, so that the expansion writes the text back byte for byte.
// Text from outside (the application's SQL) goes into a template only this way.
// Throws std::bad_alloc.
void SqlTemplateAppendText(mpl_t *pool, const char *text, size_t len);

// 1 for a null text, for "%" exactly, and for a text of ASCII blanks only (the
// empty text included); else 0.
int PatternIsEmpty(const char *text);

// 1 when text holds a '_' or '%' not directly preceded by a backslash; text is
// unchanged.  Otherwise 0, and when text holds escaped wildcards ("\_", "\%") their
// backslashes are removed in place (other backslashes stay).  Null gives 0.  The text
// is read per character of the client charset `charset` (kScanCharsetMask bits,
// pg_escape_scan.h): a later byte of a character is never a backslash.
int PatternHasWildcard(char *text, unsigned charset = 0);

// True when `name` matches the search pattern `pattern` as the catalog queries' LIKE
// reads it: '_' stands for one character, '%' for any run of them, a backslash takes
// the character after it as itself; everything else matches itself, case and all.
// Both are read per character of the client charset `charset`, or of UTF-8 when `utf8`
// (a UTF-8 character is one for '_' as the server's LIKE reads it).
bool PatternMatches(std::string_view pattern, std::string_view name, unsigned charset = 0,
                    bool utf8 = false);
