// The state of one SQL analysis, shared by the scanner (scr_scan.l), the grammar
// (scr_gram.y) and the driver of both (scr_parse.cpp).  Everything lives here and in
// the scanner's own reentrant record, nothing in globals, so analyses on several
// threads run side by side.  Token texts and nodes go into the tree's store, which a
// failed parse frees whole.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "scrs/scr_node.h"
#include "scrs/scr_store.h"

// Longest echo kept for the error position text (bytes, the "^" not counted).
inline constexpr size_t kScrEchoMax = 19999;
// Most bytes the scanner reads from the input at a time.
inline constexpr size_t kScrReadMax = 8192;

struct ScrParseCtx {
    ScrParseCtx() = default;
    ScrParseCtx(const ScrParseCtx &) = delete;
    ScrParseCtx &operator=(const ScrParseCtx &) = delete;
    ~ScrParseCtx();  // destroys the scanner if one is left

    // Input: the statement text up to its end or its first NUL.
    const char *pos = nullptr;
    const char *end = nullptr;
    // In a client charset whose characters may hold ASCII bytes after their first
    // (kScanCharsetMask bits), the scanner reads a copy of the text in which each such
    // later byte stands as 0x80, a letter to every rule (and SHIFT_JIS_2004's backslash
    // 0x815F as 0x80 and a backslash), so that no rule takes part of a character for a
    // quote, a backslash or an operator.  Each token's text is given its bytes as
    // written back before its action runs (ScrTokenRestore).  original is null when
    // nothing was changed.
    std::string masked;
    const char *original = nullptr;
    size_t consumed = 0;    // bytes of the text the scanner's matches have taken
    size_t tokenStart = 0;  // offset of the current match in the text

    void *scanner = nullptr;  // the reentrant scanner (yyscan_t)
    // Value of the last token that carries one: its text as scanned, in the store.
    const char *value = nullptr;

    // Holds every node and token text of this analysis; handed over with the root on
    // success, freed whole otherwise (whatever the parser still held).
    ScrStore *store = nullptr;
    SCR_NODE *root = nullptr;
    // The compiled form of each readable template met, by the grammar's literal.
    std::unordered_map<const char *, const char *> templates;

    // Scanner state beyond the start condition.
    int escapeDepth = 0;       // open "{" and vendor escapes
    int commentDepth = 0;      // nesting of /* */ comments
    int resume = 0;            // start condition to go back to after a comment or a
                               // dollar-quoted string
    std::string dollarTag;     // opening $tag$ of the dollar-quoted string being read
    std::string literal;       // text of that string so far

    // The text scanned since the last statement keyword, for error positions.
    std::string echo;
    std::string errorPosition;  // echo at the error followed by "^"
    std::string errorMessage;
    bool lexError = false;  // the scanner refused the text (result 1)
    bool fatal = false;     // memory or the scanner's buffers failed (result 2)

    void Echo(const char *text, size_t len);
    void EchoReset() { echo.clear(); }
    // Records an error; a later one replaces an earlier one.
    void Error(std::string_view message) noexcept;
    // Keeps text as the current token's value; false (and fatal set) when memory runs
    // out.
    bool Intern(const char *text, size_t len);

    // Node builders for the grammar's actions.  Each returns null when memory runs out
    // or a child is null.  A leaf's text is a string literal or a token's (the suffix,
    // when given, is appended in a copy).  A readable template is a string literal.
    SCR_NODE *Leaf(uint32_t kind, const char *text, const char *suffix = "");
    SCR_NODE *Node(uint32_t kind, const char *readable_template,
                   std::initializer_list<SCR_NODE *> children);
    // Unlinks a node made in this analysis that no tree will hold (not its children);
    // its storage goes with the store.
    void DiscardOne(SCR_NODE *node);
    // For a value expression that is nothing but a subquery (each level between them
    // the identity), the subquery, with the levels dropped; otherwise expr itself.
    SCR_NODE *BareSubquery(SCR_NODE *expr);
};

// Called before each rule's action on the matched text: records where it begins and
// gives masked bytes back the bytes written.
void ScrTokenRestore(ScrParseCtx *ctx, char *text, size_t len);
// Before yyless(n) on the current match of length len: its last len - n bytes go back
// to the input, masked again, and are taken no more.
void ScrTokenGiveBack(ScrParseCtx *ctx, char *text, size_t n, size_t len);

// The scanner's input hook: copies up to min(max, kScrReadMax) bytes of what is left
// into buffer and returns the count (0 at the end).
size_t ScrReadInput(ScrParseCtx *ctx, char *buffer, size_t max);

// The scanner's fatal-error routine: throws ScrScanFatal, which the token reader
// turns into a failed analysis, so that nothing ever leaves the host process.
[[noreturn]] void ScrScanFatalError(const char *message);

struct ScrScanFatal {
    const char *message;
};

// Creates ctx->scanner over ctx's input; false when memory runs out.
bool ScrScanBegin(ScrParseCtx *ctx);
// Destroys ctx->scanner (null is ignored).
void ScrScanEnd(ScrParseCtx *ctx);

// Runs the parser over ctx's scanner: 0 accepted (ctx->root is the statement), 1 a
// syntax error or a text the scanner refused, 2 memory, the parser's stack or the
// scanner failed.  Never throws.
int ScrParseTokens(ScrParseCtx *ctx);

// Reads the next token for the parser: its code, with ctx->value set for tokens that
// carry a symbol.  Never throws: a failure of the scanner gives the code of a token
// no rule accepts, with ctx->fatal set.
int ScrNextToken(ScrParseCtx *ctx);
