// Formatting of trace argument lines from typed call arguments.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "odbc/dispatch/dispatch.h"

namespace {

// Appends text to out[*pos ..], keeping room for the terminator.
void Append(char *out, size_t size, size_t *pos, const char *text, size_t n) {
    if (*pos + 1 >= size) return;
    size_t room = size - 1 - *pos;
    if (n > room) n = room;
    memcpy(out + *pos, text, n);
    *pos += n;
    out[*pos] = '\0';
}

// Bits of an argument at its own width, for hexadecimal output.
uint64_t Bits(const CallArg &a) {
    switch (a.type) {
        case ArgType::kI16: return static_cast<uint16_t>(a.i);
        case ArgType::kI32: return static_cast<uint32_t>(a.i);
        case ArgType::kWidth: return static_cast<unsigned char>(a.i);
        case ArgType::kPtr: return reinterpret_cast<uintptr_t>(a.p);
        default: return a.u;
    }
}

// One conversion: `flags` holds the flags and width between '%' and the letter.
void FormatOne(const CallArg &a, char letter, const char *flags, char *text, size_t size) {
    char format[24];
    if (letter == 'p') {
        if (a.type == ArgType::kPtr) snprintf(text, size, "%p", a.p);
        else snprintf(text, size, "0x%" PRIx64, Bits(a));
        return;
    }
    if (letter == 'x' || letter == 'X') {
        snprintf(format, sizeof format, "%%%s%s", flags, letter == 'x' ? PRIx64 : PRIX64);
        snprintf(text, size, format, Bits(a));
        return;
    }
    // 'd' and 'u': decimal at the argument's own signedness.
    const bool isSigned = a.type == ArgType::kI16 || a.type == ArgType::kI32 || a.type == ArgType::kI64;
    if (a.type == ArgType::kPtr) {
        snprintf(format, sizeof format, "%%%s%s", flags, PRIuPTR);
        snprintf(text, size, format, reinterpret_cast<uintptr_t>(a.p));
    } else if (isSigned) {
        snprintf(format, sizeof format, "%%%s%s", flags, PRId64);
        snprintf(text, size, format, a.i);
    } else {
        snprintf(format, sizeof format, "%%%s%s", flags, PRIu64);
        snprintf(text, size, format, Bits(a));
    }
}

}  // namespace

void FormatCallArgs(const char *format, const CallArg *args, size_t count, char *out,
                    size_t size) {
    if (out == nullptr || size == 0) return;
    out[0] = '\0';
    size_t pos = 0;
    size_t next = 0;
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            Append(out, size, &pos, p, 1);
            continue;
        }
        if (p[1] == '%') {
            Append(out, size, &pos, "%", 1);
            ++p;
            continue;
        }
        // Flags and width: '-', '0' and digits; then an optional 'l'; then the letter.
        char flags[8];
        size_t n = 0;
        const char *q = p + 1;
        while ((*q == '-' || *q == '0' || (*q >= '1' && *q <= '9')) && n + 1 < sizeof flags)
            flags[n++] = *q++;
        flags[n] = '\0';
        if (*q == 'l') ++q;
        char letter = *q;
        if (letter != 'd' && letter != 'u' && letter != 'x' && letter != 'X' && letter != 'p') {
            // Not a conversion this formatter knows: copied as it stands.
            Append(out, size, &pos, p, static_cast<size_t>(q - p) + (letter != '\0'));
            if (letter == '\0') break;
            p = q;
            continue;
        }
        char text[48];
        if (next < count) FormatOne(args[next++], letter, flags, text, sizeof text);
        else snprintf(text, sizeof text, "?");
        Append(out, size, &pos, text, strlen(text));
        p = q;
    }
}
