// Text results of the attribute, information and descriptor calls: a UTF-8 text
// written into the application's buffer in the narrow form (bytes) or the wide form
// (UTF-16, buffer length in bytes), cut to fit and always terminated.
#pragma once

#include <sql.h>

#include <cstdint>

// Writes `text` (null as the empty text) into `value` of `bufferBytes` bytes.  A cut
// falls on a whole character; a buffer of at least one character's room gets a
// terminator.  *fullBytes (when given) receives the whole text's length in bytes of
// the form written (UTF-16 units x 2 for 'W'), also when cut and when `value` is null.
// Returns 0 when everything fits (or `value` is null), 1 when cut, -1 (nothing
// written) for a negative `bufferBytes`.
int TextOut(const char *text, SQLPOINTER value, int64_t bufferBytes, char width,
            int64_t *fullBytes);
