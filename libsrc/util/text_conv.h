// Text conversion between the driver's inner UTF-8, the UTF-16 of wide ODBC text
// (SQLWCHAR, surrogate pairs included) and the process's ANSI code page, plus
// Unicode upper- and lower-casing of UTF-8 text.
#pragma once

#include <sql.h>
#include <sqltypes.h>

#include <cstddef>
#include <cstdint>

// Rules common to every function below.
//
// Lengths.  A count is a number of input units (bytes for UTF-8 and ANSI text,
// 16-bit units for UTF-16) or SQL_NTS for text that ends at its terminator; any
// other negative count takes no input.  Sizes of caller buffers are in the output's
// units (bytes, or 16-bit units where the name says so); a size of 0 or less
// writes nothing.  All lengths are full 64-bit SQLLEN values.
//
// Characters.  A character outside the Basic Multilingual Plane is one surrogate
// pair in UTF-16 and four bytes in UTF-8.  Lengths of UTF-16 text are counted in
// 16-bit units, as ODBC counts wide characters.  Output is cut only between whole
// characters: a UTF-8 sequence or a surrogate pair is never split.
//
// Zero units and bytes.  Zero-terminated input (SQL_NTS, or functions without a
// count) ends at its terminator.  Counted UTF-16 input converts a zero unit as a
// 0x00 byte; UTF-8 input always ends at a zero byte, also within a count (so a
// count larger than the text is safe).
//
// Invalid input never ends a conversion early.  Each ill-formed UTF-8 sequence
// (bad lead byte, missing continuation, overlong form, encoded surrogate, value
// above U+10FFFF, a sequence cut by the count) and each lone surrogate becomes
// U+FFFD, and conversion goes on after it.  ANSI conversions likewise put U+FFFD
// for bytes the code page cannot decode and '?' for characters it cannot encode
// (U+FFFD when the code page is UTF-8).  Every converting function takes an
// optional `replaced` result that is set to true when anything was substituted
// and to false otherwise; callers that can fail (entry points converting the
// application's arguments) turn true into a diagnostic, the others keep the
// substituted text.
//
// Memory.  Allocating forms (*_dup, *_dupn) return a block from s_alloc that the
// caller releases with s_free; they return null only for null input and throw
// std::bad_alloc when memory runs out.
//
// Thread safety: every function may be called from any thread at any time.

// ---------------------------------------------------------------------------
// UTF-16 to UTF-8

// Number of 16-bit units before the zero unit; 0 for null units.
SQLLEN utf16_strlen(const SQLWCHAR *units);

// Bytes the UTF-8 form of the units needs, without a terminator; 0 for null units.
SQLLEN utf16_utf8_length(const SQLWCHAR *units, SQLLEN count);

// Encodes zero-terminated units into buf, whole characters only, until the zero
// unit or until the next character would not fit in size bytes.  Writes no
// terminator.  Returns the bytes written (0 for null arguments).
SQLLEN utf16_to_utf8(const SQLWCHAR *units, char *buf, SQLLEN size);

// Encodes at most `count` units (zero units included, as 0x00 bytes; SQL_NTS
// allowed) into at most `size` bytes of buf, whole characters only, with no
// terminator.  Returns the bytes written; *units_used receives the units consumed.
SQLLEN utf16_to_utf8_n(const SQLWCHAR *units, char *buf, SQLLEN count, SQLLEN size,
                       SQLLEN *units_used = nullptr, bool *replaced = nullptr);

// New NUL-terminated UTF-8 text of the zero-terminated units; null for null units.
char *utf16_to_utf8_dup(const SQLWCHAR *units, bool *replaced = nullptr);

// New NUL-terminated UTF-8 text of `count` units (zero units included) or of the
// zero-terminated units for SQL_NTS; the empty text for another negative count;
// null for null units.
char *utf16_to_utf8_dupn(const SQLWCHAR *units, SQLLEN count, bool *replaced = nullptr);

// Converts zero-terminated units into buf of size bytes and terminates it.
// Returns 0 when the whole text and its NUL fit; -1 when units or buf is null,
// when size is 0 or less (nothing written), or when the text was cut (whole
// characters into size - 1 bytes, then the NUL).  *out_len receives the bytes
// written before the NUL.
int utf16_to_utf8_buf(const SQLWCHAR *units, char *buf, SQLLEN size,
                      SQLLEN *out_len = nullptr, bool *replaced = nullptr);

// ---------------------------------------------------------------------------
// UTF-8 to UTF-16 (sizes and lengths in 16-bit units)

// Length of the UTF-16 form of the text, in 16-bit units (characters for text
// within the BMP; a character beyond it counts 2).  0 for null text.
SQLLEN utf8_strlen(const char *text, SQLLEN count);

// Decodes the NUL-terminated text into at most max_units units, whole characters
// only.  Writes no terminator.  Returns the units written (0 for null arguments).
SQLLEN utf8_to_utf16(const char *text, SQLWCHAR *units, SQLLEN max_units);

// As utf8_to_utf16 for at most `count` bytes (or SQL_NTS); *bytes_used receives
// the bytes consumed.
SQLLEN utf8_to_utf16_n(const char *text, SQLWCHAR *units, SQLLEN count, SQLLEN max_units,
                       SQLLEN *bytes_used = nullptr, bool *replaced = nullptr);

// New zero-terminated UTF-16 text of the NUL-terminated text; null for null text.
SQLWCHAR *utf8_to_utf16_dup(const char *text, bool *replaced = nullptr);

// As utf8_to_utf16_dup for `count` bytes (or SQL_NTS); the empty text for another
// negative count.
SQLWCHAR *utf8_to_utf16_dupn(const char *text, SQLLEN count, bool *replaced = nullptr);

// Converts the text into `size` units and a zero unit.  Returns 0 when all of it
// and the zero unit fit; -1 when text or units is null, when size is 0 or less
// (nothing written), or when the text was cut (whole characters into size - 1
// units, then the zero unit).  *out_len receives the units written before the zero.
int utf8_to_utf16_buf(const char *text, SQLWCHAR *units, SQLLEN size,
                      SQLLEN *out_len = nullptr, bool *replaced = nullptr);

// The form for ODBC output arguments.  *out_len always receives the full length of
// the UTF-16 form in units (also when cut, and when units is null).  Returns -1 for
// null text; 0 when units is null (measuring only) or when everything and a zero
// unit fit; -1 when cut: whole characters into size - 1 units and a zero unit when
// size is 1 or more, nothing at all when size is 0 or less.
int utf8_to_utf16_buflen(const char *text, SQLWCHAR *units, SQLLEN size,
                         SQLLEN *out_len = nullptr, bool *replaced = nullptr);

// Converts the text into units of `size` units: at most size - 1 units, whole
// characters only, and a zero unit.  Null text leaves units untouched, as does a
// size of 0 or less.  Returns units.
SQLWCHAR *utf8_to_utf16_copy(SQLWCHAR *units, const char *text, SQLLEN size);

// ---------------------------------------------------------------------------
// The ANSI code page (see util/codepage.h for the setting)

// Units of the UTF-16 form of `count` bytes of ANSI text; 0 for null text.
SQLLEN ansi_wide_length(const char *text, SQLLEN count);

// Bytes of the ANSI form of `count` units, no terminator; 0 for null units.
SQLLEN wide_ansi_length(const SQLWCHAR *units, SQLLEN count);

// Converts at most `count` bytes of ANSI text (SQL_NTS allowed; a zero byte within
// the count is converted as a zero unit) into at most max_units units, whole
// characters only, no terminator.  Returns the units written; *bytes_used
// receives the bytes consumed.
SQLLEN ansi_to_wide_n(const char *text, SQLLEN count, SQLWCHAR *units, SQLLEN max_units,
                      SQLLEN *bytes_used = nullptr, bool *replaced = nullptr);

// Converts at most `count` units (SQL_NTS allowed; zero units converted) into at
// most `size` bytes of ANSI text, whole characters only, no terminator.  Returns
// the bytes written; *units_used receives the units consumed.
SQLLEN wide_to_ansi_n(const SQLWCHAR *units, SQLLEN count, char *buf, SQLLEN size,
                      SQLLEN *units_used = nullptr, bool *replaced = nullptr);

// New zero-terminated UTF-16 text of `count` bytes of ANSI text (or SQL_NTS), as
// long as the conversion produced plus the zero unit; *out_units receives the
// units before the terminator.  Null for null text.
SQLWCHAR *ansi_to_wide_dupn(const char *text, SQLLEN count, SQLLEN *out_units = nullptr,
                            bool *replaced = nullptr);

// New NUL-terminated ANSI text of `count` units (or SQL_NTS), as long as the
// conversion produced plus the NUL; *out_bytes receives the bytes before the NUL.
// Null for null units.
char *wide_to_ansi_dupn(const SQLWCHAR *units, SQLLEN count, SQLLEN *out_bytes = nullptr,
                        bool *replaced = nullptr);

// wide_to_ansi_dupn with SQL_NTS.
char *wide_to_ansi_dup(const SQLWCHAR *units, bool *replaced = nullptr);

// Converts NUL-terminated ANSI text into a UTF-16 buffer of `size` BYTES.
// *out_len receives the byte length of the whole UTF-16 form (twice its units).
// Returns -1 for null text; 0 when units is null (measuring only) or when it all
// fits with a zero unit; otherwise -1: with room for at least one unit, whole
// characters into size / 2 - 1 units and a zero unit, else nothing written.
int ansi_to_wide_buf(const char *text, SQLWCHAR *units, SQLLEN size,
                     SQLLEN *out_len = nullptr, bool *replaced = nullptr);

// Converts NUL-terminated ANSI text into units of `size` units: at most size - 1
// units, whole characters only, and a zero unit.  Null arguments, or a size of 0
// or less, leave units untouched.  Returns units.
SQLWCHAR *ansi_to_wide_copy(SQLWCHAR *units, const char *text, SQLLEN size);

// Converts NUL-terminated ANSI text to UTF-8 in buf of `size` bytes: whole when it
// fits with its NUL, else whole characters into size - 1 bytes and a NUL.  Null
// arguments, or a size of 0 or less, leave buf untouched.  Returns buf.
char *ansi_to_utf8_buf(char *buf, const char *text, SQLLEN size, bool *replaced = nullptr);

// ---------------------------------------------------------------------------
// Case mapping (simple one-to-one mappings of Unicode 3.2)

// One row of a case table: a code point and the code point it maps to.  Tables are
// sorted by code_point.
struct CaseMapEntry {
    uint32_t code_point;
    uint32_t mapping;
};

// mapping - code_point of the table's row for code_point, by binary search over
// `entries` sorted rows; 0 when the code point has no row.
int32_t case_table_delta(const CaseMapEntry *table, size_t entries, uint32_t code_point);

// Upper- and lower-case mapping of one code point (itself when it has none).
uint32_t unicode_toupper(uint32_t code_point);
uint32_t unicode_tolower(uint32_t code_point);

// Mapping of one 16-bit unit; surrogate units are returned unchanged.
SQLWCHAR ucs2_toupper(SQLWCHAR unit);
SQLWCHAR ucs2_tolower(SQLWCHAR unit);

// Maps the NUL-terminated UTF-8 text in place, in a buffer of `size` bytes: the
// result, which may be shorter than the text (U+0131 becomes "I"), is written as
// whole characters into at most size - 1 bytes and a NUL.  Bytes that are not
// valid UTF-8 are kept as they are.  Null text or a size of 0 or less leaves the
// text untouched.  Returns text.
char *utf8_toupper(char *text, SQLLEN size);
char *utf8_tolower(char *text, SQLLEN size);

// Longest prefix of text[0..len) of at most max bytes that does not end inside a
// UTF-8 sequence: where a text must be cut to a byte limit, the cut falls before
// the lead byte of the character it would split.  A run of more than three
// continuation bytes is not UTF-8 and is cut at max.
size_t Utf8CutLength(const char *text, size_t len, size_t max);
