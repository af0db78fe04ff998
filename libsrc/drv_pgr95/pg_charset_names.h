// Charset names inside the back-end: the spelling iconv needs for a charset name, the
// server's client encoding for a charset of the application, and read access to the
// tables for their users and tests.
#pragma once

#include <cstddef>

// The name to give iconv for `charset`: "UCS-2-INTERNAL" (the driver's wide form)
// becomes "UTF-16LE", and older spellings such as "ISO-8859_15" and "KOI8_R" become
// glibc's; any other name is returned as it is.  Never null for a non-null input.
const char *PgIconvName(const char *charset);

// The number of pairs in the encoding table, and the encoding and the charset of pair
// i (null past the end).  Static texts.
size_t PgEncodingAliasCount();
const char *PgEncodingAliasName(size_t i);
const char *PgEncodingAliasCharset(size_t i);

// The client encoding, as the server names it (for instance "WIN1252"), under which
// the server speaks `charset`: any name glibc's iconv accepts for that charset, in any
// case and with or without a "//..." suffix ("windows-1252", "CP1252//TRANSLIT",
// "ISO_8859-1:1987", "L1").  Null when the server has no encoding whose characters
// are the charset's byte for byte: then text in it could only pass as the wrong bytes
// (ASCII among them: the server's SQL_ASCII converts nothing).  UTF-8 under any of its
// names gives "UTF8".  Static text.
const char *PgCharsetClientEncoding(const char *charset);

// The number of client encodings of that lookup, and the encoding and the blank-separated
// charset names of entry i (null past the end).  Static texts.
size_t PgClientEncodingCount();
const char *PgClientEncodingName(size_t i);
const char *PgClientEncodingCharsets(size_t i);
