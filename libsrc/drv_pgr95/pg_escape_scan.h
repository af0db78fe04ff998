// Lexical runs of PostgreSQL SQL text: string literals ('...', E'...'), quoted
// identifiers ("..."), dollar-quoted strings ($tag$...$tag$) and comments (-- and
// nested /* */).  The rewriting, classification and describe passes step over a
// run as one piece, so that a '?', '{', ';' or keyword inside one is only text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Kinds of run.
enum class PgRunKind : uint8_t {
    kNone,
    kString,       // '...': '' stays inside; a backslash escapes with kScanBackslashSingle
    kEscapeString, // E'...': a backslash always escapes the next character; '' stays inside;
                   // a '...' continuing it after a line break belongs to it
    kIdentifier,   // "...": "" stays inside; a backslash escapes with kScanBackslashDouble
    kDollar,       // $tag$...$tag$ (tag empty or an identifier not starting with a digit)
    kLineComment,  // -- up to (not including) the next line feed or carriage return
    kBlockComment, // /* ... */, nested as PostgreSQL nests them
};

// Scan flags.
enum : unsigned {
    // A backslash in a '...' string escapes the next character (the server's
    // standard_conforming_strings is off, or HANDLE_ESC_QUOTE is on).
    kScanBackslashSingle = 1,
    // A backslash in a "..." run escapes the next character (HANDLE_ESC_QUOTE is on).
    kScanBackslashDouble = 2,

    // The client charset, when its multibyte characters may hold ASCII bytes after
    // their first byte (a '\\', '{', '}', '?' or ';' that is no such character of its
    // own): the scans then step over each character whole, as the server reads the
    // text.  None for UTF-8 and every other charset, whose later bytes are never ASCII.
    kScanCharsetMask = 0x70,
    kScanSjis = 0x10,         // SJIS: 0xA1-0xDF alone, another high byte leads two
    kScanDoubleByte = 0x20,   // BIG5, GBK, UHC: a high byte leads two
    kScanGb18030 = 0x30,      // a high byte leads two, or four when a digit follows it
    kScanJohab = 0x40,        // a high byte leads two, 0x8F three
    kScanShiftJis2004 = 0x50, // as SJIS; 0x815F is a backslash too, to the server
};

// The charset bits for the server's name of a client encoding ("SJIS", "BIG5"); 0 for
// null and for every encoding whose characters need no such care.
unsigned PgScanCharsetOf(const char *encoding);

// Length of a multibyte character whose first byte is text[pos] (0x80 or above) under
// the charset bits of `flags`; at most what is left of the text.
size_t PgMultibyteLength(std::string_view text, size_t pos, unsigned flags);

// Position after the character at text[pos] (pos < text.size()).
inline size_t PgCharEnd(std::string_view text, size_t pos, unsigned flags)
{
    if ((flags & kScanCharsetMask) == 0 || static_cast<unsigned char>(text[pos]) < 0x80)
        return pos + 1;
    return pos + PgMultibyteLength(text, pos, flags);
}

// Folds the letters of text[0, size) to lower case (or, with `upper`, to upper case) in
// place, as the server folds a plain name: ASCII letters that are characters of their
// own under the charset bits of `flags`; a later byte of a multibyte character is no
// letter, and bytes of 0x80 and above stay.
inline void PgFoldAsciiLetters(char *text, size_t size, unsigned flags, bool upper = false)
{
    const std::string_view t(text, size);
    for (size_t i = 0, end; i < size; i = end) {
        end = PgCharEnd(t, i, flags);
        if (end != i + 1)
            continue;
        char &c = text[i];
        if (!upper && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (upper && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
}

// True when the character text[pos, end) is one the server reads as a backslash: '\\',
// and in SHIFT_JIS_2004 0x815F as well.
inline bool PgIsBackslash(std::string_view text, size_t pos, size_t end, unsigned flags)
{
    if (end == pos + 1)
        return text[pos] == '\\';
    return (flags & kScanCharsetMask) == kScanShiftJis2004 && end == pos + 2 && text[pos] == '\x81' &&
           text[pos + 1] == '\x5f';
}

// One run: text[begin, end).  closed is false when the text ended first (the run
// then reaches the end of the text).  open is the length of the opening delimiter
// (1, 2 for E' / -- / /*, or the whole $tag$).
struct PgRun {
    PgRunKind kind;
    size_t begin;
    size_t end;
    size_t open;
    bool closed;
};

// True for the bytes PostgreSQL lets continue an identifier: ASCII letters and
// digits, '_', '$' and every byte of 0x80 or above.
bool PgIsIdentByte(unsigned char c);

// ASCII white space (blank, tab, line feed, vertical tab, form feed, carriage
// return); never locale-dependent.
inline bool PgIsBlank(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// When a run starts at text[pos], fills *run and returns true; otherwise false
// (*run untouched).  The byte before pos decides whether an E or a $ can open a
// run (it must not continue an identifier).  Pure function of its arguments.
bool PgScanRun(std::string_view text, size_t pos, unsigned flags, PgRun *run);

// Calls visit(pos) for each character from pos on that lies outside runs, until visit
// returns true; returns that position, or text.size() when it never does.
template <typename Visit>
size_t PgWalkOutsideRuns(std::string_view text, size_t pos, unsigned flags, Visit &&visit)
{
    while (pos < text.size()) {
        PgRun run;
        if (PgScanRun(text, pos, flags, &run)) {
            pos = run.end;
            continue;
        }
        if (visit(pos))
            return pos;
        pos = PgCharEnd(text, pos, flags);
    }
    return text.size();
}

// True when the text holds nothing the scans and the rewrite act on: no byte that
// opens a run (a quote, a comment, a dollar quote) or an escape, no ';', no parameter
// marker and no control byte but a line feed.  Most statements an application sends.
bool PgNothingToScan(std::string_view text);

// What a statement does to the transaction block beyond what its command tag says
// (bits).  The tags tell a block begun (BEGIN, START TRANSACTION) and ended (COMMIT,
// ROLLBACK, PREPARE TRANSACTION); a statement the server refuses has no tag.
enum : uint8_t {
    // Completes as COMMIT or ROLLBACK, yet a block stays open: ROLLBACK [WORK |
    // TRANSACTION] TO a savepoint; COMMIT, END, ROLLBACK or ABORT ... AND CHAIN.
    kPgBlockKept = 1,
    // Ends the block when the server refuses it too (a deferred constraint, a
    // serialization failure, a refused PREPARE TRANSACTION: the server rolls the block
    // back): COMMIT or END [WORK | TRANSACTION] [AND [NO] CHAIN], PREPARE TRANSACTION
    // '...', each a whole statement (one with other words after it is refused when
    // parsed, before anything runs).  ROLLBACK and ABORT are refused only so.  These
    // are the statements that ask for a commit: one that completes as ROLLBACK found
    // its block aborted, and the server rolled it back (kPgRolledBack).
    kPgBlockEndsRefused = 2,
};
// One statement of a query with such bits: its 0-based number and the bits.
struct PgBlockStatement {
    int32_t statement;
    uint8_t acts;
    bool operator==(const PgBlockStatement &) const = default;
};

// The statements of a query as the server splits it: the parts between ';' outside
// runs that hold more than blanks and comments.  With `blockStatements`, the
// statements that act on the transaction block beyond their command tags are added to
// it, in order.
int PgCountStatements(std::string_view text, unsigned flags,
                      std::vector<PgBlockStatement> *blockStatements = nullptr);

// Position of the ')' that closes the '(' at text[open], skipping runs and
// counting nested parentheses; text.size() when it is never closed.
size_t PgMatchParen(std::string_view text, size_t open, unsigned flags);

// First position from pos of byte c outside runs; text.size() when there is none.
size_t PgFindOutsideRuns(std::string_view text, size_t pos, char c, unsigned flags);

// First position of pattern in text, ignoring ASCII case, where a character of the
// charset bits of `flags` begins; npos when absent.
size_t PgFindNoCase(std::string_view text, std::string_view pattern, unsigned flags = 0);

// Skips ASCII blanks from pos; returns the first other position (or text.size()).
size_t PgSkipBlanks(std::string_view text, size_t pos);
// Skips blanks and comments from pos; returns the first other position (or text.size()).
size_t PgSkipBlanksAndComments(std::string_view text, size_t pos, unsigned flags);

// True when text at pos holds word (ASCII, case-insensitive) as a whole word: the
// byte before pos and the byte after the word do not continue an identifier.
bool PgWordAt(std::string_view text, size_t pos, std::string_view word);

// ASCII case-insensitive equality and ordering (<0, 0, >0 as for strcmp).
bool PgEqualNoCase(std::string_view a, std::string_view b);
int PgCompareNoCase(std::string_view a, std::string_view b);

// text without its leading and trailing ASCII blanks.
std::string_view PgTrim(std::string_view text);
