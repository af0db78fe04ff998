// The process's "ANSI code page": the one charset in which narrow application text
// is taken and given back.  UTF-8 unless the environment variable QV_ANSI_CHARSET
// names another charset, by a name glibc's iconv knows or by the server's name of its
// encoding (util/codepage_server_names.h); conversions to and from UTF-16 go through
// iconv, and, where the server reads or writes some characters of the charset
// otherwise than iconv, through the rows of its readings (util/codepage_readings.h):
// text is read and written as the server reads and writes it.
#pragma once

#include <sqltypes.h>

#include <cstddef>

// Name of the environment variable read once, at the first use of the setting:
// an iconv charset name such as "ISO-8859-1", "CP1252" or "GBK", or the server's name
// of an encoding such as "WIN1252", "EUC_KR" or "ISO_8859_5".  Shifting charsets
// (ISO-2022-*) are not meant for it: output cut for lack of room may end without
// its shift back to ASCII.
inline constexpr const char kAnsiCharsetEnv[] = "QV_ANSI_CHARSET";

// The setting's charset, as iconv names it ("UTF-8" by default; "CP1252" for the
// server's "WIN1252"), valid until the next TEST_CodePageSet.  Thread-safe.
const char *CodePageName();

// True when the code page is UTF-8 (under any of its spellings).  Thread-safe.
bool CodePageIsUtf8();

// The value of QV_ANSI_CHARSET when it was set but refused (neither iconv nor the
// server knows the charset, or it is not ASCII-compatible: NUL-terminated narrow text
// needs that), else null.  A refused value leaves the code page UTF-8, and a narrow
// connect fails on it: the application's text has no charset to be read in.
const char *CodePageRejectedSetting();

// The lock of the setting and its converter pools around a fork (odbc/entry/fork_handlers.h): the
// forking thread takes it before, the parent gives it back after, and the child, whose
// only thread is the forking one, makes it new.
void CodePageForkPrepare();
void CodePageForkParent();
void CodePageForkChild();

// Progress of one bounded conversion.
struct CodePageProgress {
    size_t in_used = 0;      // input units consumed (bytes or 16-bit units)
    size_t out_len = 0;      // output units produced (16-bit units or bytes)
    bool replaced = false;   // something was substituted (see below)
    bool cut = false;        // stopped because the next character did not fit
};

// Decodes n bytes of code-page text (zero bytes included) into at most cap units,
// whole characters only, as the server decodes them.  Bytes the charset cannot decode
// become U+FFFD each.
// A null `out` measures: nothing is written and cap is ignored.
// Throws std::bad_alloc when no converter can be had.
CodePageProgress CodePageToUtf16(const char *in, size_t n, SQLWCHAR *out, size_t cap);

// Encodes n units (zero units included) into at most cap bytes of code-page text,
// whole characters only, as bytes the server reads as those characters.  Characters
// the charset lacks, and lone surrogates, become '?'.  A null `out` measures.  Throws std::bad_alloc when no converter
// can be had.
CodePageProgress CodePageFromUtf16(const SQLWCHAR *in, size_t n, char *out, size_t cap);

struct CodePageReadings;

// Tests only: makes `charset` (any name the setting takes) the code page; null
// forgets the setting, so that the next use reads QV_ANSI_CHARSET again.  Returns
// false, changing nothing, for a charset that would be refused.  Must not run while
// another thread converts text.
bool TEST_CodePageSet(const char *charset);

// Tests only: as TEST_CodePageSet, with `rows` (null: none) as the rows of the server's
// readings of the charset in place of its own.  The rows must outlive their use.
bool TEST_CodePageSetReadings(const char *charset, const CodePageReadings *rows);
