// The ANSI code page: the setting from QV_ANSI_CHARSET and the iconv conversions.
#include "util/codepage.h"
#include "util/codepage_readings.h"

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

// Decodes `bytes` under the code page into room for `cap` units, and measures them:
// they are `want`, from all of the input, nothing cut or replaced.
void ExpectDecodes(const std::string &bytes, const Units &want, size_t cap = 8)
{
    Units out(cap, 0xBEEF);
    CodePageProgress p = CodePageToUtf16(bytes.data(), bytes.size(), out.data(), out.size());
    out.resize(p.out_len);
    EXPECT_EQ(out, want);
    EXPECT_EQ(p.in_used, bytes.size());
    EXPECT_FALSE(p.cut);
    EXPECT_FALSE(p.replaced);
    EXPECT_EQ(CodePageToUtf16(bytes.data(), bytes.size(), nullptr, 0).out_len, want.size());
}

// Encodes `units` under the code page, and measures them: they are `want`, from all of
// the input, replaced or not as said.
void ExpectEncodes(const Units &units, const std::string &want, bool replaced = false)
{
    std::string out(16, '#');
    CodePageProgress p = CodePageFromUtf16(units.data(), units.size(), out.data(), out.size());
    EXPECT_EQ(out.substr(0, p.out_len), want);
    EXPECT_EQ(p.in_used, units.size());
    EXPECT_EQ(p.replaced, replaced);
    EXPECT_EQ(CodePageFromUtf16(units.data(), units.size(), nullptr, 0).out_len, want.size());
}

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
        // (0x5C a backslash, the wave dash U+FF5E), by its names and by glibc's.
        {"SJIS", "CP932", false, false},
        {"Shift_JIS", "CP932", false, false},
        {"MS_KANJI", "CP932", false, false},
        {"CSSHIFTJIS", "CP932", false, false},
        {"EUC_JP", "EUC-JP-MS", false, false},
        {"EUC-JP", "EUC-JP-MS", false, false},
        {"UJIS", "EUC-JP-MS", false, false},
        {"latin1", "ISO-8859-1", false, false},
        // Where the server reads some characters otherwise than any charset of glibc's,
        // glibc's charset of the name, read through the rows of the server's readings,
        // by any of the names of either.
        {"BIG5", "BIG5", false, false},
        {"WIN950", "BIG5", false, false},
        {"CP950", "BIG5", false, false},
        {"BigFive", "BIG5", false, false},
        {"BIG5//TRANSLIT", "BIG5", false, false},
        {"UHC", "UHC", false, false},
        {"WIN949", "UHC", false, false},
        {"CP949", "UHC", false, false},
        {"JOHAB", "JOHAB", false, false},
        {"CP1361", "JOHAB", false, false},
        {"gb18030", "GB18030", false, false},
        {"SHIFT_JIS_2004", "SHIFT_JISX0213", false, false},
        {"SHIFTJISX0213", "SHIFT_JISX0213", false, false},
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
        ExpectDecodes(c.in, c.want);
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
// character, never past the room given.  (glibc's EUC-CN, which holds the kana as
// EUC-JP does.  Its EUC-JP-MS, which the server's EUC_JP is, may leave the first byte of
// a character that did not fit in the room after the output.)
TEST_F(CodePage, MultibyteCharsetCutsAtWholeCharacters)
{
    ASSERT_TRUE(TEST_CodePageSet("EUC-CN"));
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

// Where the server reads a sequence as another character than glibc's charset of the
// code page, or reads one glibc's refuses, the sequence is read as the server reads it,
// and the character written back as those bytes; among them A2E8 of UHC, which glibc
// takes in whole before it refuses it.  Text around them is glibc's.
TEST_F(CodePage, SequencesTheServerReadsOtherwiseReadAsItReadsThem)
{
    const struct {
        const char *charset;
        std::string bytes;
        Units units;
    } kCases[] = {
        {"BIG5", "a\xA1\x45" "b", {'a', 0x2022, 'b'}},            // glibc: U+2027
        {"BIG5", "\xC6\xA1\xA4\x40", {0x30FE, 0x4E00}},           // glibc: none
        {"UHC", "a\xA2\xE8" "b", {'a', 0x327E, 'b'}},             // glibc: none
        {"UHC", "\xB0\xA1\xC9\xA1\xFE\xFE", {0xAC00, 0xE000, 0xE0BB}},
        {"JOHAB", "C:\\x", {'C', ':', '\\', 'x'}},                 // glibc: U+20A9
        {"GB18030", "\xA6\xD9\x84\x31\x82\x36", {0xE78D, 0xFE10}},
        {"GB18030", "\x95\x32\x90\x31", {0xD840, 0xDC87}},         // U+20087
        {"EUC_TW", "\x8E\xAE\xA1\xA1", {0x4E28}},
        {"SHIFT_JIS_2004", "\\~", {'\\', '~'}},                    // glibc: U+00A5 U+203E
        {"EUC_JIS_2004", "\xA1\xEF", {0x00A5}},                     // glibc: U+FFE5
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.charset) + ": " + c.bytes);
        ASSERT_TRUE(TEST_CodePageSet(c.charset));
        ExpectDecodes(c.bytes, c.units);
        ExpectEncodes(c.units, c.bytes);
    }
}

// The bytes of a row that begin inside a character of glibc's are no row: BIG5's A145
// after A4 (A4A1 is one character), UHC's C9A1 after B0.
TEST_F(CodePage, BytesOfARowInsideACharacterAreNoRow)
{
    const struct {
        const char *charset;
        std::string bytes;
        Units units;
    } kCases[] = {
        {"BIG5", "\xA4\xA1\x45", {0x4E11, 'E'}},
        {"BIG5", "\xA4\xA1\x45\xA1\x45", {0x4E11, 'E', 0x2022}},
        {"UHC", "\xB0\xC9\xA1\xA1", {0xAC78, 0x3000}},
        {"UHC", "\xB0\xC9\xC9\xA1", {0xAC78, 0xE000}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.charset) + ": " + c.bytes);
        ASSERT_TRUE(TEST_CodePageSet(c.charset));
        for (size_t cap : {c.units.size(), size_t{8}})
            ExpectDecodes(c.bytes, c.units, cap);
    }
    // No room for that character: the output stops before it.
    ASSERT_TRUE(TEST_CodePageSet("BIG5"));
    const std::string in = "a\xA4\xA1\x45";
    SQLWCHAR one[1];
    CodePageProgress p = CodePageToUtf16(in.data(), in.size(), one, 1);
    EXPECT_EQ(p.out_len, 1u);
    EXPECT_EQ(p.in_used, 1u);
    EXPECT_TRUE(p.cut);
    EXPECT_FALSE(p.replaced);
}

// A character the server's charset lacks, which glibc's would write as bytes the
// server reads as another character, is written as '?'; what glibc holds back before
// it (its SHIFT_JISX0213 holds a kana that a combining mark may follow) comes first.
TEST_F(CodePage, CharactersTheServerLacksBecomeQuestionMarks)
{
    const struct {
        const char *charset;
        Units units;
        std::string bytes;
    } kCases[] = {
        {"BIG5", {'a', 0x00AF}, "a?"},       // glibc: A1C2, the server's U+203E
        {"JOHAB", {'a', 0x20A9}, "a?"},      // glibc: 5C, the server's backslash
        {"SJIS", {'a', 0x00A5}, "a?"},       // glibc's CP932: 5C
        {"EUC_KR", {'a', 0x20A9}, "a?"},     // glibc: A3DC, the server's U+FFE6
        {"WIN1258", {'a', 0x1E4C}, "a?"},    // glibc: D3 DE, the server's U+00D3 U+0303
        {"SHIFT_JIS_2004", {0x304B, 0x00A5, 0x304B}, "\x82\xA9?\x82\xA9"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.charset);
        ASSERT_TRUE(TEST_CodePageSet(c.charset));
        ExpectEncodes(c.units, c.bytes, true);
    }
}

// Output that has no room for a row's text or bytes stops before it.
TEST_F(CodePage, RowsCutAtWholeCharacters)
{
    ASSERT_TRUE(TEST_CodePageSet("GB18030"));
    const std::string bytes = "a\x95\x32\x90\x31";
    const Units units = {'a', 0xD840, 0xDC87};
    Units wide(2, 0xBEEF);
    CodePageProgress p = CodePageToUtf16(bytes.data(), bytes.size(), wide.data(), wide.size());
    EXPECT_EQ(p.out_len, 1u);
    EXPECT_EQ(p.in_used, 1u);
    EXPECT_TRUE(p.cut);
    EXPECT_EQ(wide[1], 0xBEEF);
    std::string narrow(4, '#');
    p = CodePageFromUtf16(units.data(), units.size(), narrow.data(), 4);
    EXPECT_EQ(p.out_len, 1u);
    EXPECT_EQ(p.in_used, 1u);
    EXPECT_TRUE(p.cut);
    EXPECT_EQ(narrow, "a###");
}

// A row may read a sequence as two code points, and write a text of two code points (a
// letter and a combining mark) as one sequence, before a row of the letter alone.
TEST_F(CodePage, RowsOfTwoCodePoints)
{
    // GB2312's A4A2 (U+3042) read as U+304B U+309A, which is written back so; U+304B
    // alone (GB2312's A4AB) written as '?'.
    static const CodePageReading kReads[] = {{0xA4A2, 2, {0x304B, 0x309A}}};
    static const CodePageReading kWrites[] = {{0, 0, {0x304B}}, {0xA4A2, 2, {0x304B, 0x309A}}};
    static const CodePageReadings kRows = {"EUC_CN", "EUC-CN", kReads, 1, kWrites, 2};
    ASSERT_TRUE(TEST_CodePageSetReadings("EUC-CN", &kRows));
    const Units units = {0x304B, 0x309A, 'a'};
    ExpectDecodes("\xA4\xA2" "a", units);
    SQLWCHAR one[1];
    CodePageProgress p = CodePageToUtf16("\xA4\xA2", 2, one, 1);
    EXPECT_EQ(p.out_len, 0u);
    EXPECT_TRUE(p.cut);

    ExpectEncodes(units, "\xA4\xA2" "a");
    ExpectEncodes({0x304B, 'a', 0x304B}, "?a?", true);
    ExpectEncodes({0x304B, 0x3042, 0x309A}, "?\xA4\xA2?", true);
}

// Every row of the server's readings of every charset: its bytes read as its text, and
// its text written as its bytes (or '?').
TEST_F(CodePage, EveryRowReadsAndWritesAsItSays)
{
    ASSERT_GT(kCodePageReadingsCount, 0u);
    for (size_t i = 0; i < kCodePageReadingsCount; ++i) {
        const CodePageReadings &table = kCodePageReadings[i];
        SCOPED_TRACE(table.encoding);
        ASSERT_TRUE(TEST_CodePageSet(table.encoding));
        EXPECT_STREQ(CodePageName(), table.charset);
        EXPECT_EQ(CodePageReadingsOf(CodePageName()), &table);
        auto bytesOf = [](const CodePageReading &row) {
            std::string bytes;
            for (int k = row.length - 1; k >= 0; --k)
                bytes += static_cast<char>(row.bytes >> (8 * k));
            return row.length > 0 ? bytes : std::string("?");
        };
        auto unitsOf = [](const CodePageReading &row) {
            Units units;
            for (char32_t c : row.text) {
                if (c >= 0x10000) {
                    units.push_back(static_cast<SQLWCHAR>(0xD800 + ((c - 0x10000) >> 10)));
                    units.push_back(static_cast<SQLWCHAR>(0xDC00 + (c & 0x3FF)));
                } else if (c != 0) {
                    units.push_back(static_cast<SQLWCHAR>(c));
                }
            }
            return units;
        };
        for (size_t k = 0; k < table.readCount; ++k) {
            SCOPED_TRACE(k);
            ExpectDecodes(bytesOf(table.reads[k]), unitsOf(table.reads[k]));
        }
        for (size_t k = 0; k < table.writeCount; ++k) {
            SCOPED_TRACE(k);
            ExpectEncodes(unitsOf(table.writes[k]), bytesOf(table.writes[k]), table.writes[k].length == 0);
        }
    }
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
