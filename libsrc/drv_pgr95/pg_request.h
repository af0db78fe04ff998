// SQL requests of the PostgreSQL back-end: the application's text, its rewritten
// form in the server's dialect (markers as the byte 0x01), and the classification
// the statement code relies on; plus the texts derived from a request (the
// describing variant that returns no rows, the native SQL, a CALL's procedure name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/msg_list.h"

// Request kinds.
enum : int16_t {
    kRequestSelect = 1, // SELECT
    kRequestDml = 2,    // INSERT, DELETE or UPDATE
    kRequestOther = 3,  // anything else
};

// Request flags.
enum : uint16_t {
    kRequestStar = 1,       // the select list holds a '*' outside quotes
    kRequestMarkers = 2,    // the text has parameter markers
    kRequestCall = 4,       // a procedure-call escape was rewritten
    kRequestCallReturn = 8, // the call has a return-value marker ("?=")
    kRequestSetConfig = 16, // the text names set_config (any case): it may change a setting
};

// Options of a request: how the server reads the text.
enum : unsigned {
    // The server's standard_conforming_strings is off: a backslash in a '...'
    // literal escapes the next character.
    kPgSqlBackslashQuotes = 1,
    // Further bits: those of kScanCharsetMask (pg_escape_scan.h), the client charset
    // whose characters the text is read in.
};

// A parsed request.  Begins with its two texts (RequestTexts: source and
// rewritten, C-heap strings or null), released with RequestFree; the record itself
// belongs to its holder (a back-end statement, or the stack).
struct Request : RequestTexts {
    int16_t selectCount; // items of the select list of a SELECT with a FROM; 0 otherwise
                         // (the statement code reuses it as a call's output count)
    int16_t markerCount; // '?' markers outside literals and comments, escapes included
    int16_t ioCount;     // 0 here; the statement code counts a call's in/out parameters
    int16_t kind;        // kRequest{Select,Dml,Other}
    uint16_t flags;      // kRequest* flags
};

// The byte that stands for a parameter marker in a rewritten text.
inline constexpr char kPgMarker = '\x01';

// Builds a request with rewriting: the source is the text without its leading
// blanks, the rewritten text is its rewriting for the server version
// (major * 1000000 + minor * 1000 + patch); then the request is classified.
// REQUIRES: req holds no texts (zeroed or after RequestFree); every field is
// overwritten.  Returns 0; kErrArgumentValue for a null text; kErrSyntax when the
// text holds the byte 0x01 (reserved for markers), has an unknown or malformed
// escape, or leaves an escape open; on failure req holds no texts and, for kErrSyntax,
// *why (when given) says what was refused and why.  Throws std::bad_alloc.  Reads
// HANDLE_ESC_QUOTE (PgHandleEscQuote).
int RequestPrepare(Request *req, const char *text, uint32_t serverVersion, unsigned options = 0,
                   std::string *why = nullptr);

// Builds a request without rewriting (text already in the server's dialect, such as
// catalog queries): source and rewritten are both the text without its leading
// blanks, counts and flags 0, then classified.  Same preconditions and results as
// RequestPrepare (a 0x01 byte is refused here too, since execution would take it
// for a marker).
int RequestNoScanPrepare(Request *req, const char *text, unsigned options = 0);

// Sets kind, select-list count, kRequestStar and kRequestSetConfig from the rewritten
// text.  Leading
// blanks and comments are skipped, and for SELECT also '(' characters.  The select
// list ends at the first FROM outside literals, comments and parentheses.
// Returns 0.
int RequestClassify(Request *req, unsigned options = 0);

// First server version (major * 1000000 + minor * 1000 + patch) whose INSERT takes
// several rows in its VALUES list.
inline constexpr int32_t kPgVersionMultiRowValues = 8002000;

// Where the table and the one row of a plain INSERT stand in its rewritten text:
// [tableBegin, tableEnd) the table's name as written (qualified or not),
// [columnsBegin, columnsEnd) its list of columns from '(' to ')' (empty when it names
// none), [begin, end) from the row's '(' to its ')'.
struct PgValuesRow {
    size_t tableBegin;
    size_t tableEnd;
    size_t columnsBegin;
    size_t columnsEnd;
    size_t begin;
    size_t end;
};

// True when a rewritten text is a plain INSERT, whose rows of parameter values can
// travel as the rows of one multi-row VALUES list without changing what each row
// inserts: INSERT INTO table [(columns)] VALUES (items), with nothing after the row
// (no RETURNING, ON CONFLICT or second statement), a table and columns named by plain
// or quoted identifiers (no subscripts or fields), and items made only of markers and
// constants: literals, words (NULL, DEFAULT, TRUE, type names of casts), signs, "::"
// casts and brackets, with no parenthesis, so that no item can hold a sub-select or
// a function call.  Fills *row then.
bool PgPlainInsertRow(const char *rewritten, unsigned options, PgValuesRow *row);

// The names of the columns a plain INSERT lists (PgPlainInsertRow), in its order, as
// the server knows them: a quoted name without its quotes, a plain one in lower case.
// A name that is not known here is an empty text: a plain name with a byte outside
// ASCII, which the server folds by its own charset, or a name longer than the server
// keeps.  Empty when the INSERT lists no columns.  Throws std::bad_alloc.
std::vector<std::string> PgInsertColumnNames(std::string_view rewritten, const PgValuesRow &row,
                                             unsigned options);

// For each marker of a plain INSERT's row (PgPlainInsertRow), in order, the place
// (from 0) among the row's items of the item that is that marker alone; -1 for a
// marker inside a larger item ("-?", "?::int8", "ARRAY[?]").  Throws std::bad_alloc.
std::vector<int> PgValuesMarkerItems(std::string_view rewritten, const PgValuesRow &row, unsigned options);

// The describing variant of a rewritten SELECT: its first statement with
// " WHERE false " (keeping a WHERE condition that holds no marker, in parentheses,
// and a GROUP BY clause) so that running it returns the result's columns without
// rows and runs nothing else.  A text that does not begin with the word SELECT
// comes back as a copy.  Returns a C-heap text the
// caller frees with s_free; null for a null text.  Throws std::bad_alloc.
char *PgSqlNoRows(const char *rewritten, unsigned options = 0);

// True when a rewritten SELECT's first statement writes its rows into a new table
// (an INTO at its top level): such a statement has no result to describe, and
// running any variant of it would create the table.
bool PgSelectInto(const char *rewritten, unsigned options = 0);
// The text DRV_NativeSql returns: the rewriting of text (RequestPrepare) with '?'
// where the application wrote a marker.  On success *out is a C-heap text the
// caller frees with s_free; on failure *out is null and RequestPrepare's error is
// returned (*why as there).  Throws std::bad_alloc.
int PgNativeSql(const char *text, uint32_t serverVersion, unsigned options, char **out,
                std::string *why = nullptr);

// Scan flags (pg_escape_scan.h) for a rewritten text, from the connection's SQL
// options.
unsigned PgServerScanFlags(unsigned options);

// The procedure named by a CALL: each part a C-heap text or null.
struct PgCallName {
    char *qualifier;
    char *owner;
    char *name;
};

// Reads the procedure of a CALL escape from a source text ({call p(...)},
// {?=call o.p}, "call q.o.p" ...): one part is the name, two owner and name, three
// qualifier, owner and name; "..." and [...] parts lose their quotes and stay as
// written, plain parts are folded to lower case as the server folds them, per
// character of the client charset (`charset`: kScanCharsetMask bits).  REQUIRES:
// *out holds no texts.  Returns kErrNoDataFound when the text is not a CALL, else
// 0 (an unterminated quoted or bracketed part stores nothing).  Throws
// std::bad_alloc (nothing stored).
int PgCallNameParse(const char *source, unsigned charset, PgCallName *out);

// Frees the three texts and nulls them.
void PgCallNameFree(PgCallName *name);
