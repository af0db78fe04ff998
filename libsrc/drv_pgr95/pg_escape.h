// Rewriting of an SQL text into the server's dialect: ODBC escapes ({fn}, {d}, {t},
// {ts}, {oj}, {call}, {escape}, in braces or in the comment form "--*(" ... "--*)"),
// '?' parameter markers (to the byte 0x01) and statement separators.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Request;

// Server versions (major * 1000000 + minor * 1000 + patch) that change the output.
inline constexpr uint32_t kPgVersionJoinSyntax = 7001000; // LEFT/RIGHT/FULL OUTER JOIN
inline constexpr uint32_t kPgVersionCallFrom = 8000000;   // select * from f(...)

// Deepest nesting of escapes inside one another.
inline constexpr int kPgEscapeDepthMax = 32;

// Outer-join state bits (servers before 7.1 only, where an {oj} becomes a WHERE
// condition): kJoinWhere right after such an escape; kJoinOpenAnd while a following
// user WHERE was opened as " AND ( " and its " ) " is pending.
enum : uint32_t {
    kJoinWhere = 1,
    kJoinOpenAnd = 2,
};

// State of one rewriting run, shared by the nested passes over escape bodies.
struct PgRewriteCtx {
    Request *req;           // receives marker count and flags
    uint32_t joinState;     // kJoin* bits; 0 at the start
    uint32_t serverVersion;
    unsigned scanFlags;     // kScan* flags for literals of the input
    bool escQuote;          // HANDLE_ESC_QUOTE: \' in a literal is written ''
    int level;              // 0 for the pass over the whole text
    std::string why;        // set with kErrSyntax: what the rewriting refused and why
};

// Appends the rewriting of text to out, adding the markers it finds to the
// request's marker count and setting its flags.  Returns 0, or kErrSyntax for an
// unknown or malformed escape, an escape left open at the end of the text, escapes
// nested deeper than kPgEscapeDepthMax, or more than 32767 markers (out then holds
// a partial text).  Throws std::bad_alloc.
int PgSqlRewrite(std::string &out, std::string_view text, PgRewriteCtx *ctx);

// Appends the replacement of one escape whose body (the text between its opener
// and closer) is given.  Returns 0 or kErrSyntax: an unknown or malformed escape
// (logged at WARNING as "unknown escape sequence %s"), or a replacement that would
// drop a parameter marker of the escape ({d ?}, {fn rand(?)}; the "?=" of a call is
// the one marker meant to go).
int PgEscapeRewrite(std::string &out, std::string_view body, PgRewriteCtx *ctx);

// HANDLE_ESC_QUOTE: on when the environment variable begins with 'Y' or 'y'.  Read
// from the environment once per process (thread-safe); later calls only read.
bool PgHandleEscQuote();

// Tests only: 0 or 1 overrides the environment, -1 goes back to it.
void TEST_PgSetHandleEscQuote(int value);
