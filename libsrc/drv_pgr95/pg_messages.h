// The reading side of the protocol client: the message loop that acts on server
// messages until a data row, ready-for-query or a failure, and the helpers it shares
// with the row reader.  Every reader is restartable (see pg_io.h): a message is
// consumed only when it was read whole.  A message that cannot be read marks the
// session broken (closed); notices are accepted in any state.
#pragma once

#include <cstddef>
#include <string>

struct PgSession;

// Reads and acts on messages: 0 when it stopped at a data row, at the end of a result
// without rows (kResultEnded) or at ready-for-query with no error message on the way, 1 otherwise ("invalid handle", "connection is
// dead", a lost connection, a protocol failure, or a server error message, which is
// reported through the error hook when it arrives and makes the loop give 1 at the
// next stop).  Already ready: 0 at once.  During start-up an error message ends the
// exchange at once (the server closes the connection after it).  A row that is still
// waiting (not read by pg_read_row), or the end of a result without rows not passed
// yet (pg_pass_result_end), makes it give 0 at once.
// A failed answer is never left half-read: when the stop after an error (or after the
// query's time limit expired) is a row or a result's end, the rest of the answer is read
// off and dropped up to ready-for-query, so that 1 always leaves the session ready
// or closed.  Out of step, and so a protocol failure that closes the session: a
// ready-for-query that no command-complete, error or empty-query message of its
// answer came before, a data row without a row description, and a COPY in start-up.
int pg_read_messages(PgSession *s);

// Reports the error kept back while rows were read ahead (kPgReadingRows) through the
// error hook, as it would have been when it arrived, and forgets it.  1 when there
// was one, else 0.
int pg_report_deferred_error(PgSession *s);
// Forgets the error kept back, if any.
void pg_forget_deferred_error(PgSession *s);

// Reads what the server sent while the session was idle (between answers), without
// waiting: notices and notifications as always, an error (the server says why it is
// about to close) reported and marking the next answer failed.  Anything else is out
// of step: a protocol failure that closes the session.  A message that has only begun
// to arrive is left for the next answer's loop.  0, or 1 when the session was closed.
int pg_read_idle(PgSession *s);

// Passes a notice text to the process-wide notice hook.  Returns the hook's result.
int pg_notice(PgSession *s, const char *text);

// Removes trailing newlines in place and returns the text after the severity prefix
// ("ERROR:  text" gives "text": the word, the colon and every blank after it), or
// the whole text when its first colon is not followed by a blank.
char *pg_strip_severity(char *text);

// A server text converted for the driver: through the session's converter to UTF-8
// (UTF-8 client) or to the client charset, else as the bytes came.  At most `max`
// bytes, never cut inside a UTF-8 sequence when the result is UTF-8.  Throws
// std::bad_alloc.
std::string pg_server_text(PgSession *s, const char *text, size_t len, size_t max);

// Releases the row description the session owns (clears kPgOwnsDesc).
void pg_release_desc(PgSession *s);
