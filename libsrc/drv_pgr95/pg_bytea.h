// Reading bytea values: the server sends them as text, in the hex form ("\x" and two
// hexadecimal digits a byte, servers from 9.0 on by default) or in the older escape
// form (printable bytes as themselves, "\\" for a backslash, "\ooo" in octal for the
// rest).  The row reader turns either into the bytes the application asked for.
#pragma once

#include <cstddef>

// Decodes the n bytes of `text` into `out`, which must hold at least n bytes (neither
// form is ever longer decoded than encoded), and sets *outLen.  False for text that is
// in neither form: an odd number or a non-hexadecimal hex digit, a backslash followed
// by anything but a backslash or three octal digits of a byte value.
bool pg_decode_bytea(const char *text, size_t n, unsigned char *out, size_t *outLen);
