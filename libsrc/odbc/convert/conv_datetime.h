// Date, time and timestamp structures to C types, GUID text to and from the GUID
// structure, and ODBC date/time escapes ("{d '2001-02-03'}") to structures.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "util/storage_type.h"

// The ODBC structures as row buffers and applications hold them.
static_assert(sizeof(SQL_DATE_STRUCT) == 6, "date structure layout");
static_assert(sizeof(SQL_TIME_STRUCT) == 6, "time structure layout");
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16, "timestamp structure layout");
static_assert(sizeof(SQLGUID) == 16, "GUID structure layout");

// Common to the three converters: the target C type, the application's buffer and
// its length in bytes, an optional length out and the driver error code out.
// Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (01004) or SQL_ERROR; nothing is
// written on SQL_ERROR.
//
// Text targets (SQL_C_CHAR, SQL_C_WCHAR) print "YYYY-MM-DD", "hh:mm:ss" and
// "YYYY-MM-DD hh:mm:ss[.f]"; month, day, hour, minute and second are capped at 99,
// years above 9999 print with all their digits, and a negative year (BC) gives
// 22008 (kErrDateOverflow): the ODBC text forms have no sign.  Date and time text
// must fit whole with its terminator, else 22003 (11 bytes for a date, 9 for a
// time, twice that for SQL_C_WCHAR); timestamp text must fit up to its seconds (20
// bytes, 40 for SQL_C_WCHAR), else 22003, and is cut after them with 01004.
// Structure targets are written whole whatever the buffer length (6 or 16 bytes,
// reported as the length).  SQL_C_BINARY gets the stored structure's bytes, not
// terminated, cut with 01004.  Other targets: 07006 (kErrRestrictedType).

// DATE to text, DATE, TIMESTAMP (time 00:00:00, fraction 0) or binary.
SQLRETURN ConvertDATE(const SQL_DATE_STRUCT *value, int16_t c_type, void *dest,
                      SQLLEN buffer_length, SQLLEN *len_out, int *err);

// TIME to text, TIME, TIMESTAMP (on the current local date, fraction 0) or binary.
SQLRETURN ConvertTIME(const SQL_TIME_STRUCT *value, int16_t c_type, void *dest,
                      SQLLEN buffer_length, SQLLEN *len_out, int *err);

// TIMESTAMP to text, DATE, TIME, TIMESTAMP or binary.  A DATE from a timestamp with a
// time of day other than midnight, or a TIME from one with a fraction, is written and
// reported as 01S07 (kErrFractionalTruncation, SQL_SUCCESS_WITH_INFO).  Text carries the fraction
// when decimal_digits is above 0: its nine digits with trailing zeros removed, but
// never fewer than decimal_digits (fraction 120000000 with 3 digits is ".120", with
// 6 ".120000"; nonzero digits beyond decimal_digits are kept).
SQLRETURN ConvertTIMESTAMP(const SQL_TIMESTAMP_STRUCT *value, int16_t c_type, void *dest,
                           SQLLEN buffer_length, SQLLEN *len_out, int decimal_digits, int *err);

// Date, time and timestamp values held as the server's ISO text (the back-end keeps
// the text, so that values no structure holds -- 'infinity', BC dates, years beyond
// 9999, fractional seconds of a time, a zone offset -- stay readable).

// SQL_TYPE_DATE, SQL_TYPE_TIME or SQL_TYPE_TIMESTAMP for an SQL type of that kind
// (ODBC 2 or 3 code); 0 for any other SQL type.
int DateTimeKindOf(int32_t sql_type);

// Bytes at the start of the server's text of a value of `kind` that a text target
// takes whole or not at all: a date's whole text; a time's or a timestamp's up to
// its seconds ("hh:mm:ss"; what follows, the fraction, a zone and the era, may be
// cut); the whole of a text without a clock ("infinity").
size_t DateTimeTextUncut(const char *text, size_t n, int kind);

// True when the text (`len` bytes) as `c_type` goes to the application as any text
// does, in pieces across calls: SQL_C_BINARY, and SQL_C_CHAR or SQL_C_WCHAR when the
// buffer holds DateTimeTextUncut's part and a terminator.
bool DateTimeTextInPieces(const char *text, SQLLEN len, int kind, int16_t c_type, SQLLEN buffer_length);

// The server's text of a value of `kind` (as DateTimeKindOf gives it), `len` bytes,
// to a C type:
//   SQL_C_CHAR / SQL_C_WCHAR  the text as it stands, terminated, when the buffer
//       holds DateTimeTextUncut's part and a terminator (a date whole, a time or a
//       timestamp up to its seconds: 20 bytes for a timestamp, twice that for
//       SQL_C_WCHAR), cut after it with 01004; else 22003.
//   SQL_C_BINARY  the text's bytes, not terminated, cut with 01004.
//   DATE, TIME, TIMESTAMP structures  the parsed value, converted as ConvertDATE,
//       ConvertTIME and ConvertTIMESTAMP convert structures, with one rule for the
//       era: the year of a BC date is negative, its magnitude the BC year (PostgreSQL's
//       "0044-03-15 BC" is year -44, as its EXTRACT(YEAR) says).  A time's fraction
//       dropped into SQL_C_TYPE_TIME is 01S07; into a timestamp it is kept (on
//       today's date).  'infinity', '-infinity' and years beyond 32767 are 22008
//       (kErrDateOverflow); text in another form than ISO 22007 (kErrDatetimeFormat).
//   any other  07006 (kErrRestrictedType).
// Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO or SQL_ERROR (nothing written).
SQLRETURN ConvertDateTimeText(const char *text, SQLLEN len, int kind, int16_t c_type, void *dest,
                              SQLLEN buffer_length, SQLLEN *len_out, int *err);

// GUID text ("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", either case) to the structure.
// `len` in bytes or SQL_NTS.  Errors: not 36 characters, kErrLengthMismatch
// (22026); a '-' missing at 8, 13, 18 or 23, kErrAssignment (22005); any other
// character not a hexadecimal digit, kErrCastValue (22018).  Returns SQL_SUCCESS
// or SQL_ERROR (nothing stored).
SQLRETURN CharToGuid(const char *text, SQLLEN len, SQLGUID *out, int *err);

// Writes the 36 characters of the GUID in upper case to dest, no terminator.
void GuidToChar(char *dest, const SQLGUID *guid);

// Reads an ODBC date, time or timestamp escape ("{d '2001-02-03'}",
// "{t '04:05:06'}", "{ts '2001-02-03 04:05:06.5'}"; the first character is not
// examined) into the structure of the SQL type `target`: 0 for the escape's own
// kind, SQL_DATE/SQL_TYPE_DATE, SQL_TIME/SQL_TYPE_TIME or
// SQL_TIMESTAMP/SQL_TYPE_TIMESTAMP.  Fields the escape lacks are 0; a fraction is
// read as a decimal fraction of a second (".5" is 500000000 ns); a time written
// into a timestamp takes the current local date.
// When the structure is written (dest_size must hold it) returns its storage
// type: kStoreDate, kStoreTime or kStoreTimestamp (util/row_buffer.h).  Otherwise
// (any other target, text that is not such an escape, a signed year, a field too
// large for the structure, dest too small) copies the text unchanged into dest,
// as much of it as dest_size bytes hold, and returns kStoreNone.  The caller owns
// the storage type of whatever holds dest: nothing here changes it.  `len` in
// bytes or SQL_NTS.
StorageType CharToDateTime(void *dest, SQLLEN dest_size, const char *text, SQLLEN len, int target);

// The same for UTF-16 text, `len` in 16-bit units (or SQL_NTS): text that is not
// converted is copied as its UTF-16 units (at most dest_size / 2 of them).
// Throws std::bad_alloc.
StorageType WCharToDateTime(void *dest, SQLLEN dest_size, const SQLWCHAR *text, SQLLEN len,
                            int target);
