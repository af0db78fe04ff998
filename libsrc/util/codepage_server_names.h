// The database server's names of its encodings, which the ANSI code page setting
// takes beside glibc's names of charsets, each with the charset iconv converts it as.
// They live here, below the back-end, because the code page is settled before any
// connection is made.
#pragma once

#include <cstddef>

// The iconv charset that decodes the server's encoding `name` ("WIN1252", "euc_kr",
// "ISO_8859_5", "Unicode", "SJIS") as the server does, the name compared as the server
// compares encoding names: ASCII case and every character but letters and digits
// ignored.  Null for a name the
// server does not have, and for those of its names that give no charset to convert
// text in: SQL_ASCII (the server converts nothing), MULE_INTERNAL, and the names whose
// charset the server and glibc disagree on (KOI8, which glibc reads as GOST's KOI-8;
// TCVN, TCVN5712, VSCII and ABC, which the server takes for WIN1258).  Static text.
const char *ServerEncodingCharset(const char *name);

// The rows of the table, for its tests: the name as the server compares it (lower
// case, letters and digits) and its charset (null: none); null past the end.
size_t ServerEncodingNameCount();
const char *ServerEncodingName(size_t i);
const char *ServerEncodingNameCharset(size_t i);
