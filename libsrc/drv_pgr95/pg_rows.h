// Data rows of a pending result: reading one row into a RowBuffer with typed values
// (converting characters on the way), and moving past rows without storing them.
// Rows stay on the socket until they are read: after a query the message loop stops
// at the first row, and each row read reads ahead to the next row or to the end.
#pragma once

#include <cstddef>
#include <cstdint>

struct ColumnDesc;
struct PgSession;
struct RowBuffer;

// Results of pg_read_row.
inline constexpr int kPgRowRead = 0;        // row stored; read ahead without error
inline constexpr int kPgRowFailed = 1;      // reported failure (the row may be stored)
inline constexpr int kPgRowNone = 2;        // no row was waiting
inline constexpr int kPgRowValueError = 3;  // row stored, but some values could not be
                                            // converted: their cells hold kIndValueError;
                                            // the session is in step

// A copy of the session's current row description: *count columns and a new array
// (labels duplicated) that the caller frees with ColumnDescsFree; 0 and null when the
// session has none.  0, or 1 with "invalid handle" for no session.  Throws
// std::bad_alloc.
int pg_get_column_descs(PgSession *s, int16_t *count, ColumnDesc **descs);

// Reads the waiting row into row `n` of `rows`, whose columns must have been built
// from the session's description (RowBufferFromColumnDescs); sets the row count to
// n + 1; then reads ahead (pg_read_messages).  Values by the column's storage type:
// BIT parsed from the server's text; counted text (kStoreChar1, the date and time
// types) as the server's text in the cell; heap text as the server's bytes (through
// the session's converter when it has one); heap wide text as UTF-16; heap binary as
// the bytes that the server's bytea text (hex or escape form) stands for.  A value
// that cannot be stored (text the character set rejects, malformed bytea text, a date
// text longer than its cell) gets the indicator kIndValueError, is logged, and the
// result is kPgRowValueError; the other values of the row are stored.  Returns one of the kPgRow*
// codes.  A buffer that does not fit the description fails (kPgRowFailed) after the
// row was consumed.  Throws std::bad_alloc (the row is then still waiting and can be
// read again).
int pg_read_row(PgSession *s, RowBuffer *rows, uint32_t n);

// The waiting row as the server sent it: its null bitmap and values (after the type
// byte), framed by the session's row description, in the input buffer (valid until
// the next read).  The row stays waiting: pg_read_past_row goes on.  0; 1 after
// reporting a lost connection or a protocol failure; 2 when no row was waiting.
int pg_row_bytes(PgSession *s, const char **bytes, size_t *len);
// Right after pg_row_bytes: consumes the row and reads ahead as pg_read_row does.  0, or
// 1 on failure (reported).
int pg_read_past_row(PgSession *s);
// Stores a row kept as pg_row_bytes gave it (`avail` bytes from its start; more may
// follow it), of `columns` columns, binary or text, as row `n` of `rows`, exactly as
// pg_read_row stores a waiting row (through the session's converter); *used is its
// length.  kPgRowRead, kPgRowValueError, or kPgRowFailed for bytes that are no such
// row or a buffer that does not fit them.  Throws std::bad_alloc.
int pg_store_row_bytes(PgSession *s, const char *bytes, size_t avail, size_t columns, bool binary,
                       RowBuffer *rows, uint32_t n, size_t *used);
// Reads the waiting row and drops it, without reading ahead.  0; 1 after reporting a
// lost connection or a protocol failure; 2 when no row was waiting.
int pg_skip_row(PgSession *s);
// Reads and drops every waiting row (and passes every result's end) up to
// ready-for-query.  0, or 1 on failure (not
// connected: 1 without a report).
int pg_drain_rows(PgSession *s);
// Reads and drops the waiting rows of the current result only: up to its command-complete
// message (kPgCommandDone), so that a further result of the query stays to be read.
// 0, or 1 on failure.
int pg_drain_result(PgSession *s);
// Drops a pending result: by reconnecting when a row is waiting, the session has the
// reconnect option and a connection handle, autocommit is on and no transaction block is
// open (the new session would not have it); else pg_drain_rows.
int pg_discard_result(PgSession *s);
// Reads messages until a row is waiting (0), the session is ready (2), the answer
// stops at the end of a result without rows (3; already there: 3 at once) or a failure
// (1).
int pg_wait_row(PgSession *s);
// Leaves the end of a result without rows where the answer stopped, so that the next
// read goes on past it; nothing elsewhere.
void pg_pass_result_end(PgSession *s);
// 1 when a row is waiting, else 0.
int pg_row_pending(const PgSession *s);
// True when something of the answer is left for the statement whose answer it is: a
// row, the end of a result without rows, or the error of a later statement kept back
// while rows were read ahead (pg_report_deferred_error).
bool pg_result_waiting(const PgSession *s);

