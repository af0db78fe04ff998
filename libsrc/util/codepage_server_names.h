// The database server's names of its encodings, which the ANSI code page setting
// takes beside glibc's names of charsets, each with the charset iconv converts it as.
// They live here, below the back-end, because the code page is settled before any
// connection is made.
#pragma once

#include <cstddef>
#include <string_view>

// The iconv charset that decodes the server's encoding `name` ("WIN1252", "euc_kr",
// "ISO_8859_5", "Unicode", "SJIS") as the server does, the name compared as the server
// compares encoding names: ASCII case and every character but letters and digits
// ignored.  Null for a name the
// server does not have, and for those of its names that give no charset to convert
// text in: SQL_ASCII (the server converts nothing), MULE_INTERNAL, and the names whose
// charset the server and glibc disagree on (KOI8, which glibc reads as GOST's KOI-8;
// TCVN, TCVN5712, VSCII and ABC, which the server takes for WIN1258).  Static text.
const char *ServerEncodingCharset(const char *name);

// The charset that reads as the server does the charset glibc's iconv gives `name`,
// where the server speaks that charset as one of its encodings but reads or writes
// some of its characters otherwise (any of glibc's names, ASCII case aside, with or
// without a "//..." suffix): "CP932" for glibc's SJIS ("CSSHIFTJIS", "Shift_JIS"),
// "EUC-JP-MS" for its EUC-JP ("UJIS"), "BIG5" for "CP950" and "BigFive", "UHC" for
// "CP949", and so on; each is read through the rows of util/codepage_readings.h.  Null
// for any other name.  Static text.
const char *ServerReadingCharset(const char *name);

// True when `charset`, taken as glibc takes a charset name (ASCII case aside, without
// a "//..." suffix or a closing '/'), is one of the blank-separated `names`.
bool CharsetNamed(std::string_view names, const char *charset);

// The rows of the table, for its tests: the name as the server compares it (lower
// case, letters and digits) and its charset (null: none); null past the end.
size_t ServerEncodingNameCount();
const char *ServerEncodingName(size_t i);
const char *ServerEncodingNameCharset(size_t i);
