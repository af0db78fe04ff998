// Small text functions that sit beside the installer library access: multibyte text to
// UTF-16, hexadecimal pairs, and a password scrambler with its inverses.  Nothing in
// the driver calls the scrambler; it makes a password unreadable at a glance only and
// is no protection against anyone who has the driver.
#pragma once

#include <sqltypes.h>

#include <cstddef>

// Code pages mb_to_wide_dup knows: UTF-8, and the process's ANSI code page (any other
// value is taken as the ANSI code page too).
inline constexpr unsigned kCodePageAnsi = 0;
inline constexpr unsigned kCodePageUtf8 = 65001;

// A new UTF-16 copy (s_alloc, zero-terminated) of `length` bytes of text in `codePage`,
// or of the NUL-terminated text for a length of -1.  Null for null text or when memory
// runs out.
SQLWCHAR *mb_to_wide_dup(const char *text, long length, unsigned codePage);

// The value of one hexadecimal digit, either case; 0 for any other character.
int hex_char_value(char c);
// Decodes length / 2 pairs of hexadecimal digits (high digit first) into out, which
// holds at least length / 2 bytes.
void hex_pairs_decode(unsigned char *out, const char *text, size_t length);

// "1" and two hexadecimal digits (upper case) for each byte of the scrambled UTF-8 form
// of the password: 1 + 2n units for n UTF-8 bytes.  A new zero-terminated text
// (s_alloc); null for no password or when memory runs out.
SQLWCHAR *PasswordScramble(const SQLWCHAR *password);
// The inverse, for a text that begins with "1" and is longer than one character (else
// null): a new text (s_alloc) in the ANSI code page, or in UTF-16 for the W form; null
// when memory runs out.
char *PasswordUnscramble(const char *text);
SQLWCHAR *PasswordUnscrambleW(const SQLWCHAR *text);
