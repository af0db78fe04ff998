// Diagnostic records of the call layer's handles.  A handle's records are its
// ErrorNode messages when it has any, else its driver error code as one record.
// This module formats them for SQLError (which consumes them) and SQLGetDiagRec /
// SQLGetDiagField (which only read them): the driver's prefixes, the SQLSTATE taken
// from a server text, the ODBC 2 to ODBC 3 SQLSTATE mapping, and truncation.
//
// Thread safety: every function runs inside a dispatched call on the object (or its
// connection), which serialises access to the object's list and error code.
#pragma once

#include <sql.h>

#include <cstdint>
#include <string>

struct EnvObj;
struct ConnObj;
struct StmtObj;
struct DescObj;
struct ErrorNode;
struct HandleHeader;

// The prefix of every record's message, and the one of records made from a driver
// error code.
inline constexpr char kDiagPrefix[] = "[Tessaril][ODBC]";
inline constexpr char kDiagDriverPrefix[] = "[Tessaril][ODBC][Driver]";
// SQLSTATE of a server text without a valid marker, and of "no record".
inline constexpr char kDiagDefaultState[] = "S1000";
inline constexpr char kDiagNoState[] = "00000";

// Modes of DiagGetRecord.
inline constexpr int kDiagConsume = 1;  // SQLError: take the first record away
inline constexpr int kDiagRead = 2;     // the record numbered by the object's diagRecNumber

// What the diagnostics need of one object: its header (messages, error code, record
// number), the ODBC version that decides the form of its SQLSTATEs, whether SQLError
// may consume its records (not a descriptor's), the connection whose data-source name
// names its records, and for a statement the statement itself (its header fields).
// Made by DiagSourceOf; a null object makes a source without an object.
struct DiagSource {
    HandleHeader *object = nullptr;
    uint32_t odbcVersion = 3;
    bool consumable = true;
    const ConnObj *connection = nullptr;
    StmtObj *stmt = nullptr;
};
DiagSource DiagSourceOf(EnvObj *env);
DiagSource DiagSourceOf(ConnObj *conn);
DiagSource DiagSourceOf(StmtObj *stmt);
DiagSource DiagSourceOf(DescObj *desc);

// One formatted record.
struct DiagRecord {
    bool found = false;         // false: the handle has no record
    char sqlState[6] = {};      // five characters and a NUL, mapped for ODBC 3
    int32_t nativeCode = 0;
    std::string message;        // the whole message with its prefix
    bool driverError = false;   // made from the driver error code, not a message
    int64_t rowNumber = 0;      // the row the message names, 0 none
};

// Number of records of a handle: the messages of its list, else 1 when it has a
// driver error code, else 0.
int DiagCount(const ErrorNode *list, int32_t errorCode);

// The n-th message of a list (1-based; below 1 gives the first) with its native code
// in *nativeCode and the row it names in *rowNumber when given; null when the list
// has fewer messages.  The text stays owned by the list.
const char *DiagGetNth(const ErrorNode *list, int n, int32_t *nativeCode,
                       int64_t *rowNumber = nullptr);

// Rewrites a five-character ODBC 2 SQLSTATE in place to its ODBC 3 form.
void MapSqlStateV3(char *sqlState);

// Splits a server text into the part shown to the application and its SQLSTATE: the
// last "[SQLSTATE:" marker (any case) followed by five SQLSTATE characters (digits and
// capital letters) gives the SQLSTATE, and the text ends before it.  Without such a
// marker the whole text is kept and the SQLSTATE is kDiagDefaultState.  Returns the
// length of the part to show; writes five characters and a NUL to sqlState.
size_t DiagSplitServerText(const char *text, char *sqlState);

// Formats the record that `mode` selects of the source's object (no record without
// one).  kDiagConsume (ignored for sources that are not consumable) removes the
// record: the first message, or the error code once the list is empty; the error code
// is cleared in either case.  Throws std::bad_alloc before anything is removed.
DiagRecord DiagFormat(const DiagSource &source, int mode);

// The record as SQLError and SQLGetDiagRec return it.  The message buffer receives the
// message cut to bufferLength - 1 bytes (never inside a UTF-8 sequence) and a NUL;
// nothing when the buffer is null or bufferLength is 0 or less.  *textLength receives
// the message's full length in bytes (capped at 32767).  Returns SQL_SUCCESS,
// SQL_SUCCESS_WITH_INFO (the message did not fit) or SQL_NO_DATA (no record: SQLSTATE
// "00000", native code 0, empty message); SQL_ERROR, with nothing removed, when memory
// runs out.  Each output is written only when its pointer is given.
SQLRETURN DiagGetRecord(const DiagSource &source, char *sqlState, SQLINTEGER *nativeCode,
                        char *message, SQLSMALLINT bufferLength, SQLSMALLINT *textLength,
                        int mode);

// Copies `length` bytes of text into buf of `size` bytes, terminated; a text that
// does not fit is cut to size - 1 bytes, never inside a UTF-8 sequence.  Nothing is
// written when buf is null or size is 0 or less.  True when the whole text fit.
bool DiagCopyText(const char *text, size_t length, char *buf, SQLLEN size);

// Writes a string field of SQLGetDiagField: width 'A' copies bytes, width 'W' UTF-16
// (bufferLength is in bytes either way, odd byte counts rounded down to whole units).
// *length receives the full length in bytes (capped at 32767).  Nothing is written to
// a null value or a bufferLength of 0.  Returns 0, 1 when the text was cut, -1 for a
// negative bufferLength.
int DiagSetString(const char *text, SQLPOINTER value, SQLSMALLINT bufferLength,
                  SQLSMALLINT *length, char width);

// The SQLGetDiagField core for the source's object; SQL_INVALID_HANDLE without one.
SQLRETURN DiagGetField(const DiagSource &source, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                       SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT *stringLength,
                       char width);
