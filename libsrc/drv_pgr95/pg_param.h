// Parameter values written into SQL text.  The protocol has no parameters, so each
// value becomes a literal in the query: quoted so that no value can end its literal
// whatever the server's standard_conforming_strings says, printed so that it keeps
// its meaning (round-trip floats in the C locale, ISO dates, nanosecond fractions,
// bytea for binary values), and followed by a cast chosen from its SQL type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "drv_pgr95/pg_charset.h"

struct PgConnRec;
struct PgErrorList;
struct RowBufferColumn;

// First server versions (major * 1000000 + minor * 1000 + patch) with E'...' string
// constants and with the hexadecimal bytea input format.
inline constexpr int32_t kPgVersionEStrings = 8001000;
inline constexpr int32_t kPgVersionByteaHex = 9000000;

// What the value writer needs to know of the connection.
struct PgParamContext {
    CharsetConv *conv = nullptr;  // the connection's converter, or null
    bool wideClient = false;      // narrow values are in the ANSI code page, sent as UTF-8
    int32_t serverVersion = 0;    // 0: unknown, taken as the oldest server
    unsigned scanCharset = 0;     // the client charset's kScanCharsetMask bits (pg_escape_scan.h)
};

// Appends `text` as a string literal that the server reads back as exactly `text`
// under either setting of standard_conforming_strings: single quotes are always
// doubled; a text with a backslash has its backslashes doubled too and, on servers
// that know them (kPgVersionEStrings), is written as an E'...' constant, whose
// backslashes are escapes under both settings.  The text is read per character of
// the client charset `charset` (kScanCharsetMask bits): a later byte of a character
// is never doubled.  REQUIRES: text holds no NUL byte.
void PgAppendLiteral(std::string &out, std::string_view text, int32_t serverVersion, unsigned charset = 0);

// Appends the value of `row` of the parameter column `col` as SQL text: a literal
// (numbers quoted too, as the server takes them), or "NULL" when the row's indicator
// is not 0.  Binary values become bytea literals with their own "::bytea".
// Returns 0; kErrGeneral (posted on `errors`) for text that cannot be converted for
// the server, holds a NUL byte or claims more bytes than its cell; kErrDateOverflow
// for a timestamp fraction beyond 999999999 ns; kErrNotCapable (logged "Unhandled
// parameter type %d") for a storage type that carries no value the server could read,
// and in the narrow deliverable for every wide storage type, NULL or not
// (pg_variant.h).  Throws std::bad_alloc.
int PgAppendParamValue(std::string &out, const RowBufferColumn *col, uint32_t row,
                       const PgParamContext &ctx, PgErrorList *errors);

// Appends the value of `row` of `col` as PgAppendParamValue does, then the cast of SQL
// type `sqlType` (PgParamCast; none without a type, and none, with "Unhandled sqltype
// %d" logged, for a type that has no cast).  A timestamp structure sent as a date is
// its date alone, and as a time its time of day alone: the fields that type ignores
// may hold anything (an application leaves a time's date zero).  A date, time or
// timestamp text that names a time zone (PgTextNamesZone) does not lose it to its
// type's cast: a timestamp is cast to timestamptz and a time of day to timetz, which
// keep what the text names (a timestamp column then takes the session's local time of
// that instant, and a time column the time of day as written, as the server assigns
// those types); a date cannot keep it, and such a text is refused with
// kErrDatetimeFormat (22007, posted on `errors` for parameter `number`), nothing
// appended.  `assignedType`, when not empty, names the type (of pg_catalog, taken
// without a modifier) of the column the value alone goes into, as an item of an
// INSERT's row: the value's one cast to that very type is left out, since the server
// reads the literal (or NULL) into the column as that type all the same.  Codes
// otherwise as PgAppendParamValue.  Throws std::bad_alloc.
int PgAppendCastParamValue(std::string &out, const RowBufferColumn *col, uint32_t row,
                           std::optional<int32_t> sqlType, int number, const PgParamContext &ctx,
                           PgErrorList *errors, std::string_view assignedType = {});

// Appends the values of rows first .. first + n - 1 of the parameter column `col` as
// one literal of an array, '{"a","b",NULL,12}', that the server reads into an array of
// any type whose elements read those texts: each value converted as
// PgAppendParamValue converts it (a binary one as its bytea text), quoted and escaped
// as an array element unless it is an integer's digits, the whole written as
// PgAppendLiteral writes a text.  Codes as
// PgAppendParamValue.  Throws std::bad_alloc.
int PgAppendArrayLiteral(std::string &out, const RowBufferColumn *col, uint32_t first, uint32_t n,
                         const PgParamContext &ctx, PgErrorList *errors);

// What the value writer needs to know of a connection.
PgParamContext PgParamContextOf(const PgConnRec *conn);

// Converts `text` in direction `dir` of the converter set into *out.  0, or -1 when
// any of it could not be converted (*out then holds nothing useful).  Throws
// std::bad_alloc.
int PgConvertText(CharsetConv *conv, PgConvDir dir, std::string_view text, std::string *out);

// The cast written after a value of SQL type `sqlType` ("::int4" ...), the empty text
// for the character and binary types, or null for a type without a cast (the caller
// logs "Unhandled sqltype %d" and writes none).  Static text.
const char *PgParamCast(int32_t sqlType);
