// The driver's part in keeping a read-only session read-only.  The server enforces
// read-only transactions (default_transaction_read_only, which the connect and the
// access mode set): every statement that reads runs, whatever its first word, and every
// write is refused there with the server's own message.  What the server would let
// through is a statement that makes a transaction or the session read-write: those the
// driver refuses before anything is sent.
#pragma once

#include <string_view>

// True when a statement of `text` (as the server splits it) would let a transaction of
// the session write: BEGIN, START TRANSACTION, SET TRANSACTION or SET SESSION
// CHARACTERISTICS with READ WRITE among its modes; SET or RESET of
// default_transaction_read_only or transaction_read_only (a word or a quoted name, in
// any case); RESET ALL; or set_config
// named in a text that names one of those settings.  `flags` are the scan's charset
// bits (pg_escape_scan.h); the text is read both with and without backslash escapes in
// strings, and a statement either reading finds counts.
bool PgLiftsReadOnly(std::string_view text, unsigned flags);
