// Text conversion: UTF-16 <-> UTF-8, the ANSI code page and case mapping.
#include "util/text_conv.h"

#include "util/casemap.h"
#include "util/codepage.h"
#include "util/utalloc.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Units = std::vector<SQLWCHAR>;

// UTF-16 text of a char16_t literal, zero-terminated.
Units W(std::u16string_view s)
{
    // Copies the literal's units and appends one zero unit, so the vector has the same form that
    // Take builds from a converted result, terminator included.
    Units u(s.begin(), s.end());
    u.push_back(0);
    return u;
}

// The units of a UTF-16 text up to its zero unit.
Units Take(const SQLWCHAR *p)
{
    Units u;
    // Stops at the first zero unit, so fill values left after the terminator, such as 0x2323,
    // never take part in a comparison; the zero is then appended again to match W.
    while (*p)
        u.push_back(*p++);
    u.push_back(0);
    return u;
}

// Releases s_alloc results at the end of a test.
template <typename T>
struct Owned {
    // Owned frees the converted block with s_free when the test scope ends, even after a failed
    // EXPECT; copying is deleted so each block is freed once.
    T *p;
    explicit Owned(T *q) : p(q) {}
    ~Owned() { s_free(p); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
};

// Every case here runs under the UTF-8 code page unless it sets another.
class TextConv : public ::testing::Test {
protected:
    // A failed ASSERT here aborts the case before any conversion runs; TearDown calls
    // TEST_CodePageSet with nullptr after every case, including the ones that switch to
    // ISO-8859-1.
    void SetUp() override { ASSERT_TRUE(TEST_CodePageSet("UTF-8")); }
    void TearDown() override { TEST_CodePageSet(nullptr); }
};

// Texts in both forms: ASCII, two-, three- and four-byte characters, mixed.
const struct {
    // utf8 and utf16 hold the same text, so their sizes give the byte and unit counts; for
    // example, "BMP edges" is 1+2+2+3+3 = 11 bytes and 5 units.
    const char *name;
    std::string_view utf8;
    std::u16string_view utf16;
} kRoundTrips[] = {
    {"empty", "", u""},
    {"ascii", "Hello, world", u"Hello, world"},
    {"two-byte", "\xC3\xA9", u"\u00E9"},
    {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
    {"four-byte", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"BMP edges", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", u"\u007F\u0080\u07FF\u0800\uFFFF"},
    {"plane edges", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\U00010000\U0010FFFF"},
    {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", u"a\u00E9\u20AC\U0001F600z"},
};

// Each row is checked both ways and with both count styles, so the SQL_NTS and counted paths must
// give the same lengths.
TEST_F(TextConv, RoundTripsEveryWidth)
{
    for (const auto &c : kRoundTrips) {
        SCOPED_TRACE(c.name);
        Units units = W(c.utf16);
        // utf8_strlen counts UTF-16 units, not characters: the four-byte row has 4 bytes and 2
        // units.
        const SQLLEN n_units = static_cast<SQLLEN>(c.utf16.size());
        const SQLLEN n_bytes = static_cast<SQLLEN>(c.utf8.size());
        EXPECT_EQ(utf16_utf8_length(units.data(), SQL_NTS), n_bytes);
        EXPECT_EQ(utf16_utf8_length(units.data(), n_units), n_bytes);
        EXPECT_EQ(utf8_strlen(std::string(c.utf8).c_str(), SQL_NTS), n_units);
        EXPECT_EQ(utf8_strlen(c.utf8.data(), n_bytes), n_units);

        // replaced starts true so that only the function clearing it makes the EXPECT_FALSE pass.
        bool replaced = true;
        Owned<char> narrow(utf16_to_utf8_dupn(units.data(), SQL_NTS, &replaced));
        EXPECT_EQ(std::string(narrow.p), c.utf8);
        EXPECT_FALSE(replaced);

        replaced = true;
        Owned<SQLWCHAR> wide(utf8_to_utf16_dupn(c.utf8.data(), n_bytes, &replaced));
        EXPECT_EQ(Take(wide.p), units);
        EXPECT_FALSE(replaced);

        // The uncounted form reads the narrow result up to its zero byte, so the round trip goes
        // through a text the library produced itself.
        Owned<SQLWCHAR> wide2(utf8_to_utf16_dup(narrow.p));
        EXPECT_EQ(Take(wide2.p), units);
    }
}

// The surrogate pair of U+1F600 becomes one four-byte sequence, not two
// three-byte ones, and decoding F0 9F 98 80 gives the pair back.
TEST_F(TextConv, SurrogatePairIsOneCharacter)
{
    Units pair = W(u"\U0001F600");
    char out[8] = {};
    // The size is in bytes, and the return value counts the 4 bytes written without the
    // terminator.
    EXPECT_EQ(utf16_to_utf8(pair.data(), out, sizeof out), 4);
    EXPECT_EQ(std::string(out), "\xF0\x9F\x98\x80");

    SQLWCHAR units[4] = {};
    // 0x1F600 - 0x10000 = 0xF600; high = 0xD800 + (0xF600 >> 10) = 0xD83D, low = 0xDC00 + (0xF600
    // & 0x3FF) = 0xDE00, giving two units.
    EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80", units, 4), 2);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
}

// Ill-formed UTF-8 never ends the conversion: each maximal ill-formed sequence becomes
// one U+FFFD and the rest converts.  The count agrees with the conversion.
TEST_F(TextConv, InvalidUtf8BecomesReplacement)
{
    // A prefix that could still become a valid character counts as one sequence: F0 9F 98 gives
    // one U+FFFD. Bytes that cannot continue a lead each give their own: C0, ED A0 and F4 90 start
    // no valid sequence, so every byte is replaced.
    const struct {
        const char *name;
        std::string_view bytes;
        std::u16string_view want;
    } kCases[] = {
        {"missing continuation", "\xC3" "A", u"\uFFFDA"},
        {"stray continuation", "\x80" "A", u"\uFFFDA"},
        {"bad lead byte", "\xFF\xFE" "A", u"\uFFFD\uFFFDA"},
        {"overlong two-byte", "\xC0\x80", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80",
         u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated four-byte then ASCII", "\xF0\x9F\x98" "A", u"\uFFFDA"},
        {"truncated at the end", "A\xE2\x82", u"A\uFFFD"},
        {"valid around invalid", "\xC3\xA9\x80\xC3\xA9", u"\u00E9\uFFFD\u00E9"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        const SQLLEN n = static_cast<SQLLEN>(c.bytes.size());
        bool replaced = false;
        Owned<SQLWCHAR> wide(utf8_to_utf16_dupn(c.bytes.data(), n, &replaced));
        EXPECT_EQ(Take(wide.p), W(c.want));
        EXPECT_TRUE(replaced);
        // The measuring function must count the same replacements as the conversion, so it returns
        // the units of want and not a byte count.
        EXPECT_EQ(utf8_strlen(c.bytes.data(), n), static_cast<SQLLEN>(c.want.size()));

        SQLWCHAR buf[16];
        SQLLEN len = -1;
        replaced = false;
        // Every want is at most 6 units, so the 16-unit buffer fits and the return value is 0; len
        // counts the units written before the terminator.
        EXPECT_EQ(utf8_to_utf16_buflen(std::string(c.bytes).c_str(), buf, 16, &len, &replaced), 0);
        EXPECT_EQ(len, static_cast<SQLLEN>(c.want.size()));
        EXPECT_TRUE(replaced);
    }
}

// A lone surrogate becomes U+FFFD (EF BF BD); the neighbours convert.
TEST_F(TextConv, LoneSurrogateBecomesReplacement)
{
    // In "high before a pair", D800 is followed by D83D, which is not a low half, so only D800 is
    // replaced and the pair still forms. A count of 1 leaves D83D without its low half.
    const struct {
        const char *name;
        Units units;
        SQLLEN count;
        std::string_view want;
    } kCases[] = {
        {"lone high", {0xD800, 0}, SQL_NTS, "\xEF\xBF\xBD"},
        {"lone low then A", {0xDC00, 'A', 0}, SQL_NTS, "\xEF\xBF\xBD" "A"},
        {"high before a pair", {0xD800, 0xD83D, 0xDE00, 0}, SQL_NTS, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"pair cut by the count", {0xD83D, 0xDE00, 0}, 1, "\xEF\xBF\xBD"},
        {"reversed pair", {0xDE00, 0xD83D, 0}, SQL_NTS, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        bool replaced = false;
        Owned<char> narrow(utf16_to_utf8_dupn(c.units.data(), c.count, &replaced));
        EXPECT_EQ(std::string(narrow.p), c.want);
        EXPECT_TRUE(replaced);
        // Each replacement is measured as 3 bytes, the length of EF BF BD.
        EXPECT_EQ(utf16_utf8_length(c.units.data(), c.count), static_cast<SQLLEN>(c.want.size()));
    }
}

// Counts: SQL_NTS, explicit counts with zero units, and other negative counts.
TEST_F(TextConv, Utf16CountsAndNullInput)
{
    Units units = {'A', 0, 'B', 0};
    // A count of 3 also converts the zero unit, so the result is A, 0, B plus a terminator; memcmp
    // over 4 bytes checks all four.
    Owned<char> counted(utf16_to_utf8_dupn(units.data(), 3));
    EXPECT_EQ(std::memcmp(counted.p, "A\0B", 4), 0);

    // A negative count other than SQL_NTS gives an allocated empty string, not a null.
    Owned<char> negative(utf16_to_utf8_dupn(units.data(), -7));
    EXPECT_STREQ(negative.p, "");

    Owned<char> nts(utf16_to_utf8_dupn(units.data(), SQL_NTS));
    EXPECT_STREQ(nts.p, "A");

    // Null input gives null from both dup forms and a length of 0.
    EXPECT_EQ(utf16_to_utf8_dupn(nullptr, SQL_NTS), nullptr);
    EXPECT_EQ(utf16_to_utf8_dup(nullptr), nullptr);
    EXPECT_EQ(utf16_utf8_length(nullptr, 5), 0);
    // utf16_strlen stops at the first zero unit, so it returns 1 for A, 0, B.
    EXPECT_EQ(utf16_strlen(units.data()), 1);
}

// UTF-8 input ends at a zero byte, also inside a count, so a count that runs past
// the text reads nothing beyond it.
TEST_F(TextConv, Utf8CountsStopAtNul)
{
    EXPECT_EQ(utf8_strlen("\xC3\xA9" "A", SQL_NTS), 2);
    // A count of 5 over an empty text still stops at its zero byte, so nothing past the literal is
    // read.
    EXPECT_EQ(utf8_strlen("", 5), 0);
    EXPECT_EQ(utf8_strlen("A\0B", 3), 1);
    EXPECT_EQ(utf8_strlen("ABC", 2), 2);
    EXPECT_EQ(utf8_strlen("ABC", 0), 0);
    EXPECT_EQ(utf8_strlen("ABC", -9), 0);
    EXPECT_EQ(utf8_strlen(nullptr, SQL_NTS), 0);

    // Even with a count past the text or a negative count, the dup form returns a block whose
    // first unit is the terminator.
    Owned<SQLWCHAR> empty(utf8_to_utf16_dupn("", 5));
    EXPECT_EQ(empty.p[0], 0);
    Owned<SQLWCHAR> negative(utf8_to_utf16_dupn("abc", -1));
    EXPECT_EQ(negative.p[0], 0);
    EXPECT_EQ(utf8_to_utf16_dup(nullptr), nullptr);
}

// Whole characters only, whatever the buffer size: for each size the output is a
// prefix of the full form ending on a character boundary, terminated inside the
// buffer, and the bytes after the terminator are untouched.
const std::string_view kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";   // 1+2+3+4+1 bytes
// Byte offsets where each character of kMixed ends: a at 1, é at 3, € at 6, the emoji at 10 and z
// at 11.
const size_t kMixedBoundaries8[] = {0, 1, 3, 6, 10, 11};
// The same boundaries in UTF-16 units; the emoji takes two units, 3 to 5.
const size_t kMixedBoundaries16[] = {0, 1, 2, 3, 5, 6};

// Returns the last entry that is at most limit, so the array must be ascending; each array starts
// with 0, so the result is never below it. Example: kMixedBoundaries8 with limit 8 gives 6.
size_t LargestBoundary(const size_t *b, size_t n, size_t limit)
{
    size_t best = 0;
    for (size_t i = 0; i < n; ++i)
        if (b[i] <= limit)
            best = b[i];
    return best;
}

TEST_F(TextConv, Utf16ToUtf8BufCutsAtWholeCharacters)
{
    Units units = W(u"a\u00E9\u20AC\U0001F600z");
    for (SQLLEN size = 0; size <= 14; ++size) {
        SCOPED_TRACE(size);
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        SQLLEN len = -1;
        // size counts bytes including the terminator.
        int rc = utf16_to_utf8_buf(units.data(), buf, size, &len);
        // With no room even for a terminator, nothing is written and the call fails.
        if (size == 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(buf[0], '#');
            continue;
        }
        // One byte is kept for the zero. Size 9 leaves 8 bytes, the emoji would end at 10, so 6
        // bytes are written.
        size_t want = LargestBoundary(kMixedBoundaries8, 6, static_cast<size_t>(size) - 1);
        // The full text needs 11 bytes plus the terminator, so only sizes of 12 and above succeed.
        EXPECT_EQ(rc, size > 11 ? 0 : -1);
        EXPECT_EQ(len, static_cast<SQLLEN>(want));
        EXPECT_EQ(std::string_view(buf, want), kMixed.substr(0, want));
        EXPECT_EQ(buf[want], '\0');
        // The fill byte just past the given size shows that nothing was written beyond the buffer.
        EXPECT_EQ(buf[size], '#');
    }
}

TEST_F(TextConv, Utf8ToUtf16BuflenCutsAtWholeCharacters)
{
    const std::string text(kMixed);
    Units full = W(u"a\u00E9\u20AC\U0001F600z");
    for (SQLLEN size = 0; size <= 8; ++size) {
        SCOPED_TRACE(size);
        SQLWCHAR buf[10];
        std::fill(std::begin(buf), std::end(buf), SQLWCHAR{0x2323});
        SQLLEN len = -1;
        int rc = utf8_to_utf16_buflen(text.c_str(), buf, size, &len);
        // The buflen form reports the units of the whole conversion whatever the size, so a caller
        // can size a second call from it.
        EXPECT_EQ(len, 6);   // always the full length
        // Six units plus the terminator need 7.
        EXPECT_EQ(rc, size > 6 ? 0 : -1);
        if (size == 0) {
            EXPECT_EQ(buf[0], 0x2323);
            continue;
        }
        // Size 5 leaves 4 units; the pair would end at unit 5, so 3 units are written.
        size_t want = LargestBoundary(kMixedBoundaries16, 6, static_cast<size_t>(size) - 1);
        EXPECT_TRUE(std::equal(buf, buf + want, full.begin()));
        EXPECT_EQ(buf[want], 0);
        EXPECT_EQ(buf[size], 0x2323);

        // The buf form reports the units written instead.
        EXPECT_EQ(utf8_to_utf16_buf(text.c_str(), buf, size, &len), rc);
        // Unlike buflen, utf8_to_utf16_buf sets len to the units actually written, with the same
        // return code.
        EXPECT_EQ(len, static_cast<SQLLEN>(want));
    }
}

// Runs of ASCII between other characters, cut at every size, both ways: the output
// ends at a whole character and the input used matches it.  A zero byte inside a
// UTF-8 text ends it even within the count; a zero unit of UTF-16 is converted.
TEST_F(TextConv, AsciiRunsCutAtEverySize)
{
    const std::string_view utf8 = "abc\xC3\xA9" "defg\xE2\x82\xAC" "hi\xF0\x9F\x98\x80" "jk";
    const Units utf16 = W(u"abc\u00E9defg\u20AChi\U0001F600jk");
    // Byte ends of each character: é ends at 5, € at 12 and the emoji at 18; bounds16 holds the
    // same boundaries in units at the same indexes.
    const size_t bounds8[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 12, 13, 14, 18, 19, 20};
    const size_t bounds16[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15};
    // The terminator is dropped so that the count covers exactly the 15 units of text.
    const Units units(utf16.begin(), utf16.end() - 1);
    // Here size is the exact output room with no terminator. For example, size 17: the emoji would
    // end at byte 18, so 14 bytes are written and 11 units are used.
    for (size_t size = 0; size <= utf8.size(); ++size) {
        SCOPED_TRACE(size);
        char buf[32];
        SQLLEN used = -1;
        SQLLEN n = utf16_to_utf8_n(units.data(), buf, static_cast<SQLLEN>(units.size()),
                                   static_cast<SQLLEN>(size), &used);
        size_t want = LargestBoundary(bounds8, 15, size);
        ASSERT_EQ(static_cast<size_t>(n), want);
        EXPECT_EQ(std::string_view(buf, want), utf8.substr(0, want));
        size_t i = 0;
        // The output boundary's index gives the matching boundary in the input, which must equal
        // the count of input consumed.
        while (bounds8[i] != want)
            ++i;
        EXPECT_EQ(static_cast<size_t>(used), bounds16[i]);
    }
    // In units: size 12 gives 11, since the pair would end at 13; 14 bytes of input are used.
    for (size_t size = 0; size <= units.size(); ++size) {
        SCOPED_TRACE(size);
        SQLWCHAR buf[32];
        SQLLEN used = -1;
        SQLLEN n = utf8_to_utf16_n(utf8.data(), buf, static_cast<SQLLEN>(utf8.size()),
                                   static_cast<SQLLEN>(size), &used);
        size_t want = LargestBoundary(bounds16, 15, size);
        ASSERT_EQ(static_cast<size_t>(n), want);
        EXPECT_TRUE(std::equal(buf, buf + want, units.begin()));
        size_t i = 0;
        while (bounds16[i] != want)
            ++i;
        EXPECT_EQ(static_cast<size_t>(used), bounds8[i]);
    }

    // Long runs, read several units at a time: a character that is not ASCII, or a
    // zero byte, at every position.
    for (size_t at = 0; at < 24; ++at) {
        SCOPED_TRACE(at);
        std::string text(24, 'x');
        std::u16string wide(24, u'x');
        text.replace(at, 1, "\xC3\xA9");
        wide[at] = u'\u00E9';
        char back[32];
        SQLWCHAR units16[32];
        SQLLEN used = -1;
        ASSERT_EQ(utf8_to_utf16_n(text.data(), units16, static_cast<SQLLEN>(text.size()), 32, &used), 24);
        EXPECT_EQ(std::u16string_view(reinterpret_cast<const char16_t *>(units16), 24), wide);
        ASSERT_EQ(utf16_to_utf8_n(units16, back, 24, 32, &used), 25);
        EXPECT_EQ(std::string_view(back, 25), text);
        std::string nul(24, 'y');
        nul[at] = '\0';
        // A zero byte at position at ends the UTF-8 input there, so exactly at units come out.
        EXPECT_EQ(utf8_to_utf16_n(nul.data(), units16, 24, 32, &used), static_cast<SQLLEN>(at));
    }

    const char withNul[] = "ab\0cd";
    SQLWCHAR buf[8];
    SQLLEN used = -1;
    // The count of 5 covers the zero byte at index 2, but conversion stops there: 2 units written
    // and 2 bytes used.
    EXPECT_EQ(utf8_to_utf16_n(withNul, buf, 5, 8, &used), 2);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(buf[1], u'b');
    const SQLWCHAR wideNul[] = {u'a', 0, u'b'};
    char out[8];
    // A zero unit inside the count converts to a zero byte, so all 3 units give 3 bytes.
    EXPECT_EQ(utf16_to_utf8_n(wideNul, out, 3, 8, &used), 3);
    EXPECT_EQ(std::string_view(out, 3), std::string_view("a\0b", 3));
}

TEST_F(TextConv, Utf16ToUtf8BufExamples)
{
    Units units = W(u"\u00E9\u00E9");
    char buf[8];
    SQLLEN len = 0;
    // Two é need 4 bytes plus the terminator. Size 4 fits one é and the zero, so it returns -1
    // with len 2; size 5 fits both.
    EXPECT_EQ(utf16_to_utf8_buf(units.data(), buf, 4, &len), -1);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(std::string(buf), "\xC3\xA9");
    EXPECT_EQ(utf16_to_utf8_buf(units.data(), buf, 5, &len), 0);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::string(buf), "\xC3\xA9\xC3\xA9");
    // A null source or a null buffer both fail.
    EXPECT_EQ(utf16_to_utf8_buf(nullptr, buf, 5, &len), -1);
    EXPECT_EQ(utf16_to_utf8_buf(units.data(), nullptr, 5, &len), -1);
}

TEST_F(TextConv, BuflenMeasuresWithoutBuffer)
{
    SQLLEN len = 0;
    // A null buffer with size 0 only measures: é is 1 unit and the emoji 2, so len is 3 and the
    // call succeeds.
    EXPECT_EQ(utf8_to_utf16_buflen("\xC3\xA9\xF0\x9F\x98\x80", nullptr, 0, &len), 0);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(utf8_to_utf16_buflen(nullptr, nullptr, 0, &len), -1);
}

// The counted forms report how much input they consumed when the output is full.
TEST_F(TextConv, PartialConversionReportsInputUsed)
{
    Units units = W(u"a\u00E9\U0001F600");
    char bytes[8];
    SQLLEN used = 0;
    // a (1) plus é (2) is 3 bytes; the pair needs 4 more, which is 7 > 6, so it stops after 2
    // units.
    EXPECT_EQ(utf16_to_utf8_n(units.data(), bytes, 4, 6, &used), 3);   // pair needs 4 more
    EXPECT_EQ(used, 2);
    EXPECT_EQ(utf16_to_utf8_n(units.data(), bytes, 4, 7, &used), 7);
    EXPECT_EQ(used, 4);

    SQLWCHAR wide[4];
    // a takes 1 unit and the pair needs 2, which is 3 > 2, so 1 unit is written and 1 byte is
    // used; room for 3 takes all 5 bytes.
    EXPECT_EQ(utf8_to_utf16_n("a\xF0\x9F\x98\x80", wide, 5, 2, &used), 1);   // pair needs 2
    EXPECT_EQ(used, 1);
    EXPECT_EQ(utf8_to_utf16_n("a\xF0\x9F\x98\x80", wide, 5, 3, &used), 3);
    EXPECT_EQ(used, 5);
}

TEST_F(TextConv, CopyTerminatesInsideBuffer)
{
    SQLWCHAR units[4] = {0x2323, 0x2323, 0x2323, 0x2323};
    // Size 3 is in units and includes the terminator, so "ab" and a zero are written and units[3]
    // keeps its fill; the return value is the destination.
    EXPECT_EQ(utf8_to_utf16_copy(units, "abc", 3), units);
    EXPECT_EQ(Take(units), W(u"ab"));
    EXPECT_EQ(units[3], 0x2323);
    // A null source leaves the earlier contents in place, and size 0 writes nothing at all.
    utf8_to_utf16_copy(units, nullptr, 3);
    EXPECT_EQ(Take(units), W(u"ab"));
    units[0] = 0x2323;
    utf8_to_utf16_copy(units, "abc", 0);
    EXPECT_EQ(units[0], 0x2323);
}

// Lengths are not cut to 16 bits: a value past 65535 units converts whole.
TEST_F(TextConv, LongValuesConvertWhole)
{
    // 70000 units exceeds 65535; each é is 2 bytes, so 140000 bytes are expected.
    const size_t n = 70000;
    Units units(n, 0x00E9);
    units.push_back(0);
    SQLLEN bytes = utf16_utf8_length(units.data(), SQL_NTS);
    EXPECT_EQ(bytes, static_cast<SQLLEN>(2 * n));
    Owned<char> narrow(utf16_to_utf8_dupn(units.data(), static_cast<SQLLEN>(n)));
    EXPECT_EQ(std::strlen(narrow.p), 2 * n);

    std::vector<SQLWCHAR> back(n + 1);
    SQLLEN len = 0;
    // The buffer holds n units plus the terminator, so back must equal units, including its final
    // zero.
    EXPECT_EQ(utf8_to_utf16_buflen(narrow.p, back.data(), static_cast<SQLLEN>(n + 1), &len), 0);
    EXPECT_EQ(len, static_cast<SQLLEN>(n));
    EXPECT_EQ(back, units);

    SQLLEN used = 0;
    // The output is exactly 2n bytes with no room for a terminator; the counted form does not
    // write one.
    std::vector<char> out(2 * n);
    EXPECT_EQ(utf16_to_utf8_n(units.data(), out.data(), static_cast<SQLLEN>(n),
                              static_cast<SQLLEN>(out.size()), &used),
              static_cast<SQLLEN>(2 * n));
    EXPECT_EQ(used, static_cast<SQLLEN>(n));
}

// ---------------------------------------------------------------------------
// ANSI code page

// Under the UTF-8 default the ANSI forms are UTF-8, sized by what the conversion
// produced rather than one unit per input byte.
TEST_F(TextConv, AnsiUnderUtf8Default)
{
    // 1+2+3+4 bytes give 1+1+1+2 units.
    const char *text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";   // 10 bytes, 5 units
    SQLLEN units = -1;
    Owned<SQLWCHAR> wide(ansi_to_wide_dupn(text, SQL_NTS, &units));
    EXPECT_EQ(units, 5);
    EXPECT_EQ(Take(wide.p), W(u"a\u00E9\u20AC\U0001F600"));
    EXPECT_EQ(ansi_wide_length(text, SQL_NTS), 5);

    SQLLEN bytes = -1;
    Owned<char> back(wide_to_ansi_dupn(wide.p, SQL_NTS, &bytes));
    EXPECT_EQ(bytes, 10);
    EXPECT_STREQ(back.p, text);
    EXPECT_EQ(wide_ansi_length(wide.p, 5), 10);

    char utf8[8];
    // With 8 bytes, a, é and € take 6 bytes; the emoji would need 4 more plus the zero, so the
    // output ends after €.
    EXPECT_STREQ(ansi_to_utf8_buf(utf8, text, sizeof utf8), "a\xC3\xA9\xE2\x82\xAC");
    bool replaced = false;
    // The invalid byte FF becomes EF BF BD and sets replaced; the output is 5 bytes plus the zero,
    // within 8.
    ansi_to_utf8_buf(utf8, "x\xFFy", sizeof utf8, &replaced);
    EXPECT_STREQ(utf8, "x\xEF\xBF\xBDy");
    EXPECT_TRUE(replaced);

    // Counted ANSI input keeps zero bytes.
    Owned<SQLWCHAR> counted(ansi_to_wide_dupn("A\0B", 3, &units));
    EXPECT_EQ(units, 3);
    EXPECT_EQ(counted.p[1], 0);
    EXPECT_EQ(counted.p[2], 'B');
}

// wide_to_ansi_n never splits a character, whatever the room.
TEST_F(TextConv, WideToAnsiCutsAtWholeCharacters)
{
    Units units = W(u"a\u00E9\u20AC\U0001F600z");
    // size is room in bytes with no terminator, so up to size bytes may be used; the fill byte at
    // want shows that no zero is appended.
    for (SQLLEN size = 0; size <= 12; ++size) {
        SCOPED_TRACE(size);
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        SQLLEN used = -1;
        SQLLEN n = wide_to_ansi_n(units.data(), SQL_NTS, buf, size, &used);
        size_t want = LargestBoundary(kMixedBoundaries8, 6, static_cast<size_t>(size));
        EXPECT_EQ(n, static_cast<SQLLEN>(want));
        EXPECT_EQ(std::string_view(buf, want), kMixed.substr(0, want));
        EXPECT_EQ(buf[want], '#');
    }
    SQLWCHAR wide[4];
    SQLLEN used = 0;
    // The first 6 bytes are a, é and €, which give 3 units of the 4 available; all 6 bytes are
    // used.
    EXPECT_EQ(ansi_to_wide_n(kMixed.data(), 6, wide, 4, &used), 3);
    EXPECT_EQ(used, 6);
}

// ansi_to_wide_buf: sizes in bytes, the out length twice the units of the whole
// conversion; a size of 1 writes nothing, a size of 2 only the zero unit.
TEST_F(TextConv, AnsiToWideBuf)
{
    const char *text = "\xC3\xA9\xC3\xA9";   // 4 bytes, 2 units
    const struct {
        SQLLEN size;
        int rc;
        // Room in units is size / 2, and one unit goes to the terminator: size 3 gives 1 unit, so
        // only the zero is written; sizes 4 and 5 fit one é; size 6 fits both.
        size_t units_written;   // before the zero unit; SIZE_MAX: nothing written
    } kCases[] = {
        {0, -1, SIZE_MAX}, {1, -1, SIZE_MAX}, {2, -1, 0}, {3, -1, 0},
        {4, -1, 1},        {5, -1, 1},        {6, 0, 2},  {20, 0, 2},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.size);
        SQLWCHAR buf[10];
        std::fill(std::begin(buf), std::end(buf), SQLWCHAR{0x2323});
        SQLLEN len = -1;
        EXPECT_EQ(ansi_to_wide_buf(text, buf, c.size, &len), c.rc);
        // len is in bytes: 2 units × 2 = 4, for every size.
        EXPECT_EQ(len, 4);
        if (c.units_written == SIZE_MAX) {
            EXPECT_EQ(buf[0], 0x2323);
        } else {
            EXPECT_EQ(buf[c.units_written], 0);
            EXPECT_EQ(buf[c.units_written + 1], 0x2323);
        }
    }
    SQLLEN len = -1;
    // A null buffer only measures; a null source fails.
    EXPECT_EQ(ansi_to_wide_buf(text, nullptr, 0, &len), 0);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(ansi_to_wide_buf(nullptr, nullptr, 0, &len), -1);

    SQLWCHAR copy[3] = {0x2323, 0x2323, 0x2323};
    // Here the size is 2 units: one é and the terminator, with copy[2] untouched.
    ansi_to_wide_copy(copy, text, 2);
    EXPECT_EQ(copy[0], 0x00E9);
    EXPECT_EQ(copy[1], 0);
    EXPECT_EQ(copy[2], 0x2323);
}

// Under a single-byte charset every byte is one character and one unit, as the
// one-to-one examples of the Windows code pages have it.
TEST_F(TextConv, AnsiUnderSingleByteCharset)
{
    ASSERT_TRUE(TEST_CodePageSet("ISO-8859-1"));
    const char *text = "caf\xE9 \xFF";
    SQLLEN units = -1;
    Owned<SQLWCHAR> wide(ansi_to_wide_dupn(text, SQL_NTS, &units));
    // Under ISO-8859-1, E9 maps to U+00E9 and FF to U+00FF, one unit per byte, so 6 bytes give 6
    // units.
    EXPECT_EQ(units, 6);
    EXPECT_EQ(Take(wide.p), W(u"caf\u00E9 \u00FF"));

    Owned<char> back(wide_to_ansi_dup(wide.p));
    EXPECT_STREQ(back.p, text);

    char utf8[16];
    EXPECT_STREQ(ansi_to_utf8_buf(utf8, "\xE9t\xE9", sizeof utf8), "\xC3\xA9t\xC3\xA9");
    // Size 4 bytes fits é (2) and t (1) plus the zero; the second é would need 2 more.
    EXPECT_STREQ(ansi_to_utf8_buf(utf8, "\xE9t\xE9", 4), "\xC3\xA9t");

    SQLWCHAR buf[4];
    SQLLEN len = -1;
    // len is 3 units × 2 = 6 bytes; size 1 holds no whole unit, size 2 holds only the zero unit,
    // and size 8 holds abc plus the zero.
    EXPECT_EQ(ansi_to_wide_buf("abc", buf, 1, &len), -1);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(ansi_to_wide_buf("abc", buf, 2, &len), -1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(ansi_to_wide_buf("abc", buf, 8, &len), 0);
    EXPECT_EQ(Take(buf), W(u"abc"));

    // Characters the charset lacks become '?': a pair is one character.
    Units foreign = W(u"\u20AC\U0001F600\xD800x");
    bool replaced = false;
    SQLLEN bytes = -1;
    Owned<char> narrow(wide_to_ansi_dupn(foreign.data(), SQL_NTS, &bytes, &replaced));
    EXPECT_STREQ(narrow.p, "???x");
    EXPECT_EQ(bytes, 4);
    EXPECT_TRUE(replaced);
}

// ---------------------------------------------------------------------------
// Case mapping

int Utf8Size(uint32_t cp)
{
    // Byte length of cp in UTF-8; for example, 0x212A needs 3 bytes and its lower form 0x6B needs
    // 1.
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

TEST(CaseMap, TablesHoldTheUnicode32Rows)
{
    EXPECT_EQ(kUpperCaseEntries, 759u);
    EXPECT_EQ(kLowerCaseEntries, 749u);
    const struct {
        const CaseMapEntry *table;
        size_t n;
    } kTables[] = {{kUpperCaseTable, kUpperCaseEntries}, {kLowerCaseTable, kLowerCaseEntries}};
    for (const auto &t : kTables) {
        size_t deseret = 0;
        for (size_t i = 0; i < t.n; ++i) {
            if (i > 0) {
                // Code points must rise strictly through each table, which also rules out
                // duplicate rows.
                EXPECT_LT(t.table[i - 1].code_point, t.table[i].code_point);
            }
            // In-place mapping relies on no row needing more UTF-8 bytes.
            EXPECT_LE(Utf8Size(t.table[i].mapping), Utf8Size(t.table[i].code_point));
            // Rows for the Deseret block 0x10400 to 0x1044D must be present in each table, 38
            // apiece.
            if (t.table[i].code_point >= 0x10400 && t.table[i].code_point <= 0x1044D)
                ++deseret;
        }
        EXPECT_EQ(deseret, 38u);
    }
}

TEST(CaseMap, TellingRows)
{
    const struct {
        uint32_t from;
        uint32_t upper;
        uint32_t lower;
    } kRows[] = {
        {0x0061, 0x0041, 0x0061}, {0x00B5, 0x039C, 0x00B5}, {0x00FF, 0x0178, 0x00FF},
        {0x0131, 0x0049, 0x0131}, {0x017F, 0x0053, 0x017F}, {0x03C2, 0x03A3, 0x03C2},
        {0x03F2, 0x03A3, 0x03F2}, {0x1FBE, 0x0399, 0x1FBE}, {0x0130, 0x0130, 0x0069},
        {0x2126, 0x2126, 0x03C9}, {0x212A, 0x212A, 0x006B}, {0x212B, 0x212B, 0x00E5},
        {0x1F80, 0x1F88, 0x1F80}, {0x10428, 0x10400, 0x10428}, {0x10400, 0x10400, 0x10428},
        {0x0041, 0x0041, 0x0061}, {0x00DF, 0x00DF, 0x00DF}, {0x4E2D, 0x4E2D, 0x4E2D},
    };
    for (const auto &r : kRows) {
        SCOPED_TRACE(r.from);
        // Mappings go one way only: 0x0130 lowers to 0x69 but keeps itself when uppercased, and
        // 0x00DF, 0x4E2D and the already-cased letters map to themselves.
        EXPECT_EQ(unicode_toupper(r.from), r.upper);
        EXPECT_EQ(unicode_tolower(r.from), r.lower);
    }
    // Deltas beyond 13 bits are held in full.
    EXPECT_EQ(case_table_delta(kUpperCaseTable, kUpperCaseEntries, 0x1FBE), -7205);
    EXPECT_EQ(case_table_delta(kLowerCaseTable, kLowerCaseEntries, 0x212A), -8383);
    EXPECT_EQ(case_table_delta(kLowerCaseTable, kLowerCaseEntries, 0x212B), -8262);
    // A code point with no row, or an empty table, gives a delta of 0.
    EXPECT_EQ(case_table_delta(kLowerCaseTable, kLowerCaseEntries, 0x10FFFF), 0);
    EXPECT_EQ(case_table_delta(kLowerCaseTable, 0, 0x41), 0);

    EXPECT_EQ(ucs2_toupper('a'), 'A');
    EXPECT_EQ(ucs2_tolower(0x212A), 'k');
    // The 16-bit form leaves a surrogate unit such as 0xD801 unchanged.
    EXPECT_EQ(ucs2_toupper(0xD801), 0xD801);
}

TEST(CaseMap, Utf8InPlace)
{
    const struct {
        const char *name;
        bool upper;
        const char *in;
        SQLLEN size;
        const char *want;
    } kCases[] = {
        {"dotless i shrinks", true, "\xC4\xB1" "a", 16, "IA"},
        {"kelvin sign", false, "\xE2\x84\xAA", 16, "k"},
        {"angstrom sign", false, "\xE2\x84\xAB", 16, "\xC3\xA5"},
        {"deseret beyond the BMP", true, "\xF0\x90\x90\xA8x", 16, "\xF0\x90\x90\x80X"},
        {"invalid bytes kept", true, "a\xFF\xC3" "b", 16, "A\xFF\xC3" "B"},
        {"emoji unchanged", false, "\xF0\x9F\x98\x80Q", 16, "\xF0\x9F\x98\x80q"},
        {"cut at size - 1", true, "abcd", 3, "AB"},
        {"cut before a whole character", true, "a\xC3\xA9", 3, "A"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        char buf[16] = {};
        std::strcpy(buf, c.in);
        // size counts bytes including the zero, so at most size - 1 bytes are mapped. "abcd" with
        // size 3 gives "AB"; é would end at byte 3, past the 2 bytes of room, so only "A" is kept.
        // Mappings may shrink the text (0x131 to I), and invalid bytes are copied as they are.
        char *r = c.upper ? utf8_toupper(buf, c.size) : utf8_tolower(buf, c.size);
        EXPECT_EQ(r, buf);
        EXPECT_STREQ(buf, c.want);
    }
    // Null input returns null, and size 0 leaves the buffer as it was.
    EXPECT_EQ(utf8_toupper(nullptr, 10), nullptr);
    char keep[] = "ab";
    utf8_toupper(keep, 0);
    EXPECT_STREQ(keep, "ab");
}

}  // namespace
