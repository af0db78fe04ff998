// Reading bytea values (see pg_bytea.h).
#include "drv_pgr95/pg_bytea.h"

namespace {

// Accepts hex digits in either case, so 'b' and 'B' both give 11. Any other character gives -1.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Decodes pairs of hex digits, so "4a" becomes 0x4A. `out` needs n/2 bytes. An odd count or a bad
// digit returns false and leaves *outLen unset.
bool DecodeHex(const char *p, size_t n, unsigned char *out, size_t *outLen) {
    if (n % 2 != 0) return false;
    for (size_t i = 0; i < n; i += 2) {
        int hi = HexValue(p[i]);
        int lo = HexValue(p[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
    }
    *outLen = n / 2;
    return true;
}

// Decodes the escape format: ordinary bytes are copied, a doubled backslash gives one backslash,
// and a backslash followed by three octal digits gives one byte. The output is never longer than
// the input.
bool DecodeEscape(const char *p, size_t n, unsigned char *out, size_t *outLen) {
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        if (p[i] != '\\') {
            out[o++] = static_cast<unsigned char>(p[i++]);
            continue;
        }
        if (i + 1 < n && p[i + 1] == '\\') {
            out[o++] = '\\';
            i += 2;
            continue;
        }
        // Three octal digits of a byte value: the first is 0 to 3.
        if (n - i < 4 || p[i + 1] < '0' || p[i + 1] > '3' || !IsOctal(p[i + 2]) ||
            !IsOctal(p[i + 3]))
            return false;
        out[o++] = static_cast<unsigned char>((p[i + 1] - '0') << 6 | (p[i + 2] - '0') << 3 |
                                              (p[i + 3] - '0'));
        i += 4;
    }
    *outLen = o;
    return true;
}

}  // namespace

bool pg_decode_bytea(const char *text, size_t n, unsigned char *out, size_t *outLen) {
    // A leading backslash followed by 'x' selects hex decoding of the rest of the text. Any other
    // text, including text shorter than two bytes, is decoded as escape format.
    if (n >= 2 && text[0] == '\\' && text[1] == 'x') return DecodeHex(text + 2, n - 2, out, outLen);
    return DecodeEscape(text, n, out, outLen);
}
