// Text functions beside the installer access: multibyte to UTF-16, hexadecimal pairs and
// the password scrambler.
#include "platform/installer_text.h"

#include <sqlext.h>

#include <new>
#include <string>

#include "util/text_conv.h"
#include "util/utalloc.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Byte i of a scrambled text: shifted by its position, then rotated, so that equal
// characters do not show as equal pairs.
unsigned char Scramble(unsigned char b, size_t i) {
    // Adds 0x2D plus 31 times the position, then rotates the byte left by 3. Example: 'A' (0x41)
    // at position 0 gives 0x6E, which rotates to 0x73; Unscramble rotates 0x73 right back to 0x6E
    // and subtracts to 0x41.
    const unsigned v = (b + 0x2Du + 31u * static_cast<unsigned>(i % 256)) & 0xFFu;
    return static_cast<unsigned char>(((v << 3) | (v >> 5)) & 0xFFu);
}

unsigned char Unscramble(unsigned char s, size_t i) {
    // The exact inverse of Scramble, with the same position term. The position is reduced mod 256
    // on both sides, so their arithmetic mod 256 matches.
    const unsigned v = ((s >> 3) | (s << 5)) & 0xFFu;
    return static_cast<unsigned char>((v - 0x2Du - 31u * static_cast<unsigned>(i % 256)) & 0xFFu);
}

// The UTF-8 password behind a scrambled narrow text ("1" and hexadecimal pairs); false
// when the text is not one.
bool Unscrambled(const char *text, size_t length, std::string *password) {
    // The text "1" alone fails here. This means the "1" that PasswordScramble makes for an empty
    // password unscrambles to null, not to an empty text.
    if (text == nullptr || length < 2 || text[0] != '1') return false;
    // A stray last digit is dropped: "1" plus five digits gives 2 bytes.
    const size_t bytes = (length - 1) / 2;
    password->resize(bytes);
    // Digits that are not hexadecimal decode as 0, so a damaged text still yields a password
    // rather than an error.
    hex_pairs_decode(reinterpret_cast<unsigned char *>(password->data()), text + 1, bytes * 2);
    for (size_t i = 0; i < bytes; ++i)
        (*password)[i] = static_cast<char>(Unscramble(static_cast<unsigned char>((*password)[i]), i));
    return true;
}

}  // namespace

SQLWCHAR *mb_to_wide_dup(const char *text, long length, unsigned codePage) {
    if (text == nullptr) return nullptr;
    // Every negative length, not only -1, becomes SQL_NTS and reads up to the terminator.
    const SQLLEN count = length < 0 ? SQL_NTS : static_cast<SQLLEN>(length);
    try {
        return codePage == kCodePageUtf8 ? utf8_to_utf16_dupn(text, count) : ansi_to_wide_dupn(text, count);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

int hex_char_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

void hex_pairs_decode(unsigned char *out, const char *text, size_t length) {
    // Counts whole pairs only: a length of 5 decodes 2 bytes and ignores the fifth character.
    for (size_t i = 0; i / 2 < length / 2; i += 2)
        out[i / 2] = static_cast<unsigned char>(hex_char_value(text[i]) * 16 + hex_char_value(text[i + 1]));
}

SQLWCHAR *PasswordScramble(const SQLWCHAR *password) {
    if (password == nullptr) return nullptr;
    try {
        char *utf8 = utf16_to_utf8_dup(password);
        // A failed UTF-8 conversion is treated as an empty password, so the result is then just
        // "1".
        const std::string bytes = utf8 != nullptr ? utf8 : "";
        s_free(utf8);
        // Room for the "1", two digits per byte and the terminator.
        auto *out = static_cast<SQLWCHAR *>(s_alloc(bytes.size() * 2 + 2, sizeof(SQLWCHAR)));
        out[0] = '1';
        for (size_t i = 0; i < bytes.size(); ++i) {
            const unsigned char s = Scramble(static_cast<unsigned char>(bytes[i]), i);
            out[1 + 2 * i] = static_cast<SQLWCHAR>(kHexDigits[s >> 4]);
            out[2 + 2 * i] = static_cast<SQLWCHAR>(kHexDigits[s & 0xF]);
        }
        return out;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

char *PasswordUnscramble(const char *text) {
    try {
        std::string password;
        if (text == nullptr || !Unscrambled(text, std::char_traits<char>::length(text), &password)) return nullptr;
        // Converts back through UTF-16 because the narrow result is in the ANSI code page, not
        // UTF-8.
        SQLWCHAR *wide = utf8_to_utf16_dupn(password.data(), static_cast<SQLLEN>(password.size()));
        char *out = wide_to_ansi_dup(wide);
        s_free(wide);
        return out;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

SQLWCHAR *PasswordUnscrambleW(const SQLWCHAR *text) {
    if (text == nullptr) return nullptr;
    try {
        // Once converted to UTF-8, the ASCII digits can be checked and decoded by the same
        // Unscrambled as the narrow form.
        char *narrow = utf16_to_utf8_dup(text);  // the digits and "1" are ASCII
        std::string password;
        const bool ok = Unscrambled(narrow, std::char_traits<char>::length(narrow), &password);
        s_free(narrow);
        if (!ok) return nullptr;
        return utf8_to_utf16_dupn(password.data(), static_cast<SQLLEN>(password.size()));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
