// Parsing one SQL statement into a parse tree: the entry of the SQL analyser.  Each
// call has its own scanner, symbol table and parser stack, so threads analyse side
// by side without a lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scrs/scr_node.h"

// Results of SCR_ParseText.
enum : int {
    kScrParseOk = 0,        // accepted
    kScrParseRefused = 1,   // syntax error, or a text the scanner will not analyse
    kScrParseExhausted = 2, // memory, the parser's stack (10000 entries) or the scanner failed
};

// Deepest the parser's stack may grow (pending symbols).
inline constexpr int kScrParseStackMax = 10000;

// Parses sql (up to its end or its first NUL byte).  On kScrParseOk *root is the
// statement's tree, which the caller owns (SCR_TreeFree(root, SCR_NodeRelease)); its
// inner nodes keep no text (SCR_NodeText builds one; SCR_TreeText gives the root its).  On failure every node made is
// freed once, *root is null, *message holds the reason ("syntax error", "memory
// exhausted", "Unterminated string literal.", ...) and *position the statement text as
// scanned (from the last SELECT, UPDATE, DELETE or INSERT, blanks shortened to one
// space) up to the error, followed by "^".  message and position may be null.  The
// text is read per character of the client charset `charset` (kScanCharsetMask bits,
// drv_pgr95/pg_escape_scan.h): a later byte of a character is never a quote, a
// backslash or an operator of its own.  Never throws.
int SCR_ParseText(std::string_view sql, SCR_NODE **root, std::string *message,
                  std::string *position, unsigned charset = 0);

// One token of the scanner, for tests and traces: its code (the parser's token
// number, or a character's own code; 0 ends) and the text that carries it (empty for
// a token without a value).
struct ScrToken {
    int code;
    std::string text;
};

// Scans sql without parsing, as the parser would see it, until the end, a refusal
// or a failure.  Returns kScrParseOk, or kScrParseRefused / kScrParseExhausted with
// *message set (the tokens before stay in *tokens).  Throws std::bad_alloc.
// The text is read per character of `charset` as SCR_ParseText reads it.
int SCR_ScanText(std::string_view sql, std::vector<ScrToken> *tokens, std::string *message,
                 unsigned charset = 0);
