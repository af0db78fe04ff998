// The text functions beside the installer access: hexadecimal digits and pairs,
// multibyte text to UTF-16, and the password scrambler's round trips.
#include "platform/installer_text.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/installer.h"
#include "util/utalloc.h"

namespace {

// Copies units up to the first 0; a null pointer gives an empty string.
std::basic_string<SQLWCHAR> Units(const SQLWCHAR *text) {
    std::basic_string<SQLWCHAR> out;
    for (; text != nullptr && *text != 0; ++text) out += *text;
    return out;
}

// A length of -1 converts up to the terminator; the result is released with s_free.
std::basic_string<SQLWCHAR> FromUtf8(const char *utf8) {
    SQLWCHAR *w = mb_to_wide_dup(utf8, -1, kCodePageUtf8);
    auto out = Units(w);
    s_free(w);
    return out;
}

TEST(InstallerText, HexDigitsAndPairs) {
    EXPECT_EQ(hex_char_value('7'), 7);
    EXPECT_EQ(hex_char_value('a'), 10);
    EXPECT_EQ(hex_char_value('F'), 15);
    // A character that is not a hex digit counts as 0, the same as '0'.
    EXPECT_EQ(hex_char_value('g'), 0);
    unsigned char out[3] = {0, 0, 0xEE};
    // Both cases of hex digit are accepted, and out[2] keeps 0xEE because the lone '9' is never
    // written.
    hex_pairs_decode(out, "4a7F9", 5);  // two pairs; the odd digit is left
    EXPECT_EQ(out[0], 0x4A);
    EXPECT_EQ(out[1], 0x7F);
    EXPECT_EQ(out[2], 0xEE);
}

TEST(InstallerText, MultibyteToWide) {
    // A two-byte UTF-8 sequence becomes the single unit 0xE9, and a four-byte sequence becomes the
    // surrogate pair 0xD83D 0xDE00.
    EXPECT_EQ(FromUtf8("a\xC3\xA9\xF0\x9F\x98\x80"), (std::basic_string<SQLWCHAR>{'a', 0xE9, 0xD83D, 0xDE00}));
    // With a length of 2, only "ab" is converted, although the text goes on.
    SQLWCHAR *w = mb_to_wide_dup("abc", 2, kCodePageAnsi);
    EXPECT_EQ(Units(w), (std::basic_string<SQLWCHAR>{'a', 'b'}));
    s_free(w);
    EXPECT_EQ(mb_to_wide_dup(nullptr, -1, kCodePageUtf8), nullptr);
}

TEST(InstallerText, ScrambledPasswordsComeBack) {
    for (const char *password : {"", "x", "s3cret;}{", "pässwörd \xF0\x9F\x98\x80", "aaaaaaaa"}) {
        SCOPED_TRACE(password);
        const auto wide = FromUtf8(password);
        SQLWCHAR *scrambled = PasswordScramble(wide.c_str());
        ASSERT_NE(scrambled, nullptr);
        const auto text = Units(scrambled);
        // Two units per byte of the UTF-8 password, not per UTF-16 unit, so "x" gives 3 units and
        // "" gives "1" alone.
        EXPECT_EQ(text.size(), 1 + 2 * std::string(password).size());
        EXPECT_EQ(text[0], '1');
        if (std::string(password) == "aaaaaaaa") {
            EXPECT_NE(text.substr(1, 2), text.substr(3, 2));  // equal characters do not show
        }
        if (!wide.empty()) {
            SQLWCHAR *back = PasswordUnscrambleW(scrambled);
            EXPECT_EQ(Units(back), wide);
            s_free(back);
            std::string narrowText;
            // Each unit is narrowed to one char so that the same text can be fed to the narrow
            // PasswordUnscramble.
            for (SQLWCHAR u : text) narrowText += static_cast<char>(u);
            char *narrow = PasswordUnscramble(narrowText.c_str());
            ASSERT_NE(narrow, nullptr);
            EXPECT_STREQ(narrow, password);  // the ANSI code page is UTF-8 here
            s_free(narrow);
        }
        s_free(scrambled);
    }
    EXPECT_EQ(PasswordScramble(nullptr), nullptr);
    EXPECT_EQ(PasswordUnscramble("1"), nullptr);
    // Both a "1" with nothing after it and a text starting with '2' give nullptr.
    EXPECT_EQ(PasswordUnscramble("2AB"), nullptr);
    EXPECT_EQ(PasswordUnscramble(nullptr), nullptr);
}

TEST(InstallerText, LoadGivesAModule) {
    void *module = InstallerLoad();
    ASSERT_NE(module, nullptr);
    // Closing this handle leaves the installer access's own load in place, so the lookup on the
    // next line still resolves.
    dlclose(module);  // the load took a reference of its own
    EXPECT_NE(InstallerProc("SQLGetPrivateProfileString"), nullptr);
}

}  // namespace
