// The ANSI code page: the setting from QV_ANSI_CHARSET and the iconv conversions.
#include "util/codepage.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Units = std::vector<SQLWCHAR>;

// Saves QV_ANSI_CHARSET and puts it and the setting back afterwards.
class CodePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *v = std::getenv(kAnsiCharsetEnv);
        had_ = v != nullptr;
        if (v)
            saved_ = v;
    }
    void TearDown() override
    {
        if (had_)
            setenv(kAnsiCharsetEnv, saved_.c_str(), 1);
        else
            unsetenv(kAnsiCharsetEnv);
        TEST_CodePageSet(nullptr);
    }
    // Makes the next use read QV_ANSI_CHARSET = value (null: unset).
    static void FromEnvironment(const char *value)
    {
        if (value)
            setenv(kAnsiCharsetEnv, value, 1);
        else
            unsetenv(kAnsiCharsetEnv);
        TEST_CodePageSet(nullptr);
    }

private:
    bool had_ = false;
    std::string saved_;
};

TEST_F(CodePage, SettingFromEnvironment)
{
    const struct {
        const char *value;
        const char *name;
        bool utf8;
        bool rejected;
    } kCases[] = {
        {nullptr, "UTF-8", true, false},
        {"", "UTF-8", true, false},
        {"utf8", "UTF-8", true, false},
        {"ISO-8859-1", "ISO-8859-1", false, false},
        {"CP1252", "CP1252", false, false},
        {"NO-SUCH-CHARSET", "UTF-8", true, true},
        {"UTF-16", "UTF-8", true, true},   // not ASCII-compatible
        // The server's names of its encodings, which iconv does not know, as the
        // server reads them: case and punctuation aside.
        {"WIN1252", "CP1252", false, false},
        {"win_1252", "CP1252", false, false},
        {"WIN1251", "CP1251", false, false},
        {"EUC_KR", "EUC-KR", false, false},
        {"ISO_8859_5", "ISO-8859-5", false, false},
        {"WIN866", "CP866", false, false},
        {"ALT", "CP866", false, false},
        {"UNICODE", "UTF-8", true, false},
        {"EUC_JIS_2004", "EUC-JISX0213", false, false},
        // Where glibc reads a name otherwise than the server, the server's reading
        // (0x5C a backslash, the wave dash U+FF5E); glibc's other names are its own.
        {"SJIS", "CP932", false, false},
        {"Shift_JIS", "CP932", false, false},
        {"MS_KANJI", "CP932", false, false},
        {"EUC_JP", "EUC-JP-MS", false, false},
        {"EUC-JP", "EUC-JP-MS", false, false},
        {"UJIS", "UJIS", false, false},
        {"latin1", "ISO-8859-1", false, false},
        // Names the server has, but of no charset to read text in, and a misspelling.
        {"SQL_ASCII", "UTF-8", true, true},
        {"MULE_INTERNAL", "UTF-8", true, true},
        {"VSCII", "UTF-8", true, true},
        {"WIN1525", "UTF-8", true, true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        FromEnvironment(c.value);
        EXPECT_STREQ(CodePageName(), c.name);
        EXPECT_EQ(CodePageIsUtf8(), c.utf8);
        if (c.rejected)
            EXPECT_STREQ(CodePageRejectedSetting(), c.value);
        else
            EXPECT_EQ(CodePageRejectedSetting(), nullptr);
    }
}

TEST_F(CodePage, RefusedTestSettingChangesNothing)
{
    ASSERT_TRUE(TEST_CodePageSet("ISO-8859-1"));
    EXPECT_FALSE(TEST_CodePageSet("NO-SUCH-CHARSET"));
    EXPECT_FALSE(TEST_CodePageSet("SQL_ASCII"));
    EXPECT_STREQ(CodePageName(), "ISO-8859-1");
}

// Text under a server's name converts as the charset it names.
TEST_F(CodePage, ServerNameConvertsAsItsCharset)
{
    ASSERT_TRUE(TEST_CodePageSet("WIN1252"));
    const Units units = {'a', 0xE9, 0x20AC};
    std::string narrow(8, '#');
    const CodePageProgress p = CodePageFromUtf16(units.data(), units.size(), narrow.data(), narrow.size());
    EXPECT_FALSE(p.replaced);
    EXPECT_EQ(narrow.substr(0, p.out_len), "a\xe9\x80");
}

// A charset whose iconv decoder joins a letter and the combining mark after it into one
// character (CP1258, CP1255) is decoded a byte at a time, each byte a character, as the
// server decodes it; the last letter is not held back, and a cut falls between bytes.
TEST_F(CodePage, CombiningMarksStayCharactersOfTheirOwn)
{
    const struct {
        const char *charset;
        std::string in;
        Units want;
    } kCases[] = {
        {"WIN1258", "A\xEC", {'A', 0x0301}},
        {"CP1258", "Vi\xEA\xF2t", {'V', 'i', 0x00EA, 0x0323, 't'}},
        {"WIN1258", "a", {'a'}},
        {"WIN1255", "\xE0\xC8", {0x05D0, 0x05B8}},
        {"WIN1258", "a\xFF", {'a', 0x00FF}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.charset + (": " + c.in));
        ASSERT_TRUE(TEST_CodePageSet(c.charset));
        Units out(8, 0xBEEF);
        CodePageProgress p = CodePageToUtf16(c.in.data(), c.in.size(), out.data(), out.size());
        out.resize(p.out_len);
        EXPECT_EQ(out, c.want);
        EXPECT_EQ(p.in_used, c.in.size());
        EXPECT_FALSE(p.cut);
        EXPECT_EQ(CodePageToUtf16(c.in.data(), c.in.size(), nullptr, 0).out_len, c.want.size());
    }
    ASSERT_TRUE(TEST_CodePageSet("WIN1258"));
    SQLWCHAR one[1];
    CodePageProgress p = CodePageToUtf16("A\xEC", 2, one, 1);
    EXPECT_EQ(p.out_len, 1u);
    EXPECT_EQ(p.in_used, 1u);
    EXPECT_TRUE(p.cut);
    EXPECT_EQ(one[0], 'A');
}

// ISO-8859-1: every byte is one character, both ways.
TEST_F(CodePage, SingleByteCharsetIsOneToOne)
{
    ASSERT_TRUE(TEST_CodePageSet("ISO-8859-1"));
    std::string bytes;
    Units units;
    for (int b = 0; b < 256; ++b) {
        bytes.push_back(static_cast<char>(b));
        units.push_back(static_cast<SQLWCHAR>(b));
    }
    Units wide(256);
    CodePageProgress p = CodePageToUtf16(bytes.data(), bytes.size(), wide.data(), wide.size());
    EXPECT_EQ(p.in_used, 256u);
    EXPECT_EQ(p.out_len, 256u);
    EXPECT_FALSE(p.replaced);
    EXPECT_FALSE(p.cut);
    EXPECT_EQ(wide, units);

    std::string narrow(256, '#');
    p = CodePageFromUtf16(units.data(), units.size(), narrow.data(), narrow.size());
    EXPECT_EQ(p.out_len, 256u);
    EXPECT_FALSE(p.replaced);
    EXPECT_EQ(narrow, bytes);
}

// Characters the charset lacks and lone surrogates become '?'; a surrogate pair
// is one character and one '?'.
TEST_F(CodePage, UnencodableBecomesQuestionMark)
{
    ASSERT_TRUE(TEST_CodePageSet("ISO-8859-1"));
    const struct {
        const char *name;
        Units in;
        std::string want;
    } kCases[] = {
        {"euro", {'a', 0x20AC, 'b'}, "a?b"},
        {"pair", {0xD83D, 0xDE00, 'x'}, "?x"},
        {"lone high", {'x', 0xD800, 'y'}, "x?y"},
        {"lone low", {0xDC00}, "?"},
        {"high at the end", {'x', 0xD83D}, "x?"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        char out[16];
        CodePageProgress p = CodePageFromUtf16(c.in.data(), c.in.size(), out, sizeof out);
        EXPECT_EQ(std::string(out, p.out_len), c.want);
        EXPECT_EQ(p.in_used, c.in.size());
        EXPECT_TRUE(p.replaced);
        EXPECT_FALSE(p.cut);
        EXPECT_EQ(CodePageFromUtf16(c.in.data(), c.in.size(), nullptr, 0).out_len, c.want.size());
    }
}

// A multibyte charset: output sized by what iconv produced, never split inside a
// character, never past the room given.  (glibc's EUC-JP, by a name of its that the
// server does not have: its EUC-JP-MS, which the server's EUC-JP is, may leave the first
// byte of a character that did not fit in the room after the output.)
TEST_F(CodePage, MultibyteCharsetCutsAtWholeCharacters)
{
    ASSERT_TRUE(TEST_CodePageSet("UJIS"));
    const Units units = {0x3042, 0x3044, 'A'};   // A4 A2, A4 A4, 41
    const std::string encoded = "\xA4\xA2\xA4\xA4" "A";
    const struct {
        size_t cap;
        size_t out;
        size_t used;
    } kCases[] = {{0, 0, 0}, {1, 0, 0}, {2, 2, 1}, {3, 2, 1}, {4, 4, 2}, {5, 5, 3}, {8, 5, 3}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.cap);
        char out[8];
        std::memset(out, '#', sizeof out);
        CodePageProgress p = CodePageFromUtf16(units.data(), units.size(), out, c.cap);
        EXPECT_EQ(p.out_len, c.out);
        EXPECT_EQ(p.in_used, c.used);
        EXPECT_EQ(p.cut, c.used < units.size());
        EXPECT_EQ(std::string(out, p.out_len), encoded.substr(0, c.out));
        EXPECT_EQ(out[c.out], '#');
    }

    SQLWCHAR wide[2];
    CodePageProgress p = CodePageToUtf16(encoded.data(), encoded.size(), wide, 2);
    EXPECT_EQ(p.out_len, 2u);
    EXPECT_EQ(p.in_used, 4u);
    EXPECT_TRUE(p.cut);
}

// Bytes the charset cannot decode, and a sequence cut by the end of the input,
// become U+FFFD; the conversion goes on after them.
TEST_F(CodePage, UndecodableBecomesReplacement)
{
    ASSERT_TRUE(TEST_CodePageSet("EUC-JP"));
    const struct {
        const char *name;
        std::string in;
        Units want;
    } kCases[] = {
        {"invalid byte", "a\xFF" "b", {'a', 0xFFFD, 'b'}},
        {"cut at the end", "a\xA4", {'a', 0xFFFD}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        Units out(8);
        CodePageProgress p = CodePageToUtf16(c.in.data(), c.in.size(), out.data(), out.size());
        out.resize(p.out_len);
        EXPECT_EQ(out, c.want);
        EXPECT_TRUE(p.replaced);
        EXPECT_EQ(p.in_used, c.in.size());
    }
}

// A sequence that iconv takes in whole before it refuses it (glibc's UHC does so with
// A2E8) becomes one U+FFFD, and the conversion goes on after it.
TEST_F(CodePage, SequenceTakenInWholeAndRefusedBecomesOneReplacement)
{
    ASSERT_TRUE(TEST_CodePageSet("UHC"));
    const std::string in = "a\xA2\xE8" "b";
    Units out(8);
    CodePageProgress p = CodePageToUtf16(in.data(), in.size(), out.data(), out.size());
    out.resize(p.out_len);
    EXPECT_EQ(out, (Units{'a', 0xFFFD, 'b'}));
    EXPECT_EQ(p.in_used, in.size());
    EXPECT_TRUE(p.replaced);
    EXPECT_EQ(CodePageToUtf16(in.data(), 3, nullptr, 0).out_len, 2u);
}

// Measuring runs over inputs longer than the internal scratch blocks.
TEST_F(CodePage, MeasuresLongInput)
{
    ASSERT_TRUE(TEST_CodePageSet("EUC-JP"));
    Units units;
    for (int i = 0; i < 1000; ++i) {
        units.push_back(0x3042);
        units.push_back(0x20AC);   // not in EUC-JP: one '?'
    }
    CodePageProgress p = CodePageFromUtf16(units.data(), units.size(), nullptr, 0);
    EXPECT_EQ(p.out_len, 3000u);
    EXPECT_EQ(p.in_used, units.size());
    EXPECT_TRUE(p.replaced);

    std::string encoded;
    for (int i = 0; i < 1000; ++i)
        encoded += "\xA4\xA2";
    p = CodePageToUtf16(encoded.data(), encoded.size(), nullptr, 0);
    EXPECT_EQ(p.out_len, 1000u);
    EXPECT_FALSE(p.replaced);
}

// Converters are pooled; threads converting at once each get their own.
TEST_F(CodePage, ConcurrentConversions)
{
    ASSERT_TRUE(TEST_CodePageSet("ISO-8859-1"));
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                const char in[] = "caf\xE9";
                SQLWCHAR out[4];
                CodePageProgress p = CodePageToUtf16(in, 4, out, 4);
                if (p.out_len != 4 || out[3] != 0xE9)
                    ++failures[t];
            }
        });
    }
    for (auto &th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}

}  // namespace
