// Row descriptions ('T'): the server's field list turned into the session's
// ColumnDesc array, with ODBC types from the type mapping.
#pragma once

struct PgSession;

// Reads a row description whose type byte was consumed.  Returns 0 when it was read
// whole (the caller consumes it), 1 when more bytes are needed (nothing changed),
// -1 when it is malformed.  Throws std::bad_alloc.
int pg_read_row_description(PgSession *s);
