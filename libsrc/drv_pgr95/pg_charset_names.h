// Charset names inside the back-end: the spelling iconv needs for a charset name, and
// read access to the encoding table for its users and tests.
#pragma once

#include <cstddef>

// The name to give iconv for `charset`: "UCS-2-INTERNAL" (the driver's wide form)
// becomes "UTF-16LE", and older spellings such as "ISO-8859_15" and "KOI8_R" become
// glibc's; any other name is returned as it is.  Never null for a non-null input.
const char *PgIconvName(const char *charset);

// The number of pairs in the encoding table, and the charset of pair i (null past
// the end).  Static texts.
size_t PgEncodingAliasCount();
const char *PgEncodingAliasCharset(size_t i);
