/*
 * Tests the charset conversion layer. A CharsetConv is built from a server and a client charset
 * name and may hold an iconv converter for each PgConvDir; CharsetConvHas reports which ones
 * exist. tsl_iconv converts into a caller's buffer, while tsl_iconv_put2mpl appends to a memory
 * pool and can double single quotes. PgConverted holds one conversion's result. The last tests
 * cover the table mapping PostgreSQL encoding names to iconv names, and AnsiToUtf8Dup.
 */
#include "drv_pgr95/pg_charset.h"
#include "drv_pgr95/pg_charset_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <sql.h>
#include <strings.h>

#include "util/utalloc.h"
#include <string>

namespace {

// Lets unique_ptr release each converter through CharsetConvFree, so it is freed even when a
// failed assertion leaves the test early.
struct ConvDeleter {
    void operator()(CharsetConv *c) const { CharsetConvFree(c); }
};
using ConvPtr = std::unique_ptr<CharsetConv, ConvDeleter>;

ConvPtr Make(const char *server, const char *client) {
    return ConvPtr(CharsetConvCreate(server, client));
}

// Runs tsl_iconv_put2mpl and returns its result with the appended bytes.
std::pair<int, std::string> Put(CharsetConv *cc, PgConvDir dir, const std::string &in, bool dq = false) {
    // The pool starts zeroed, and Put destroys it after copying, so each call gets a fresh pool.
    mpl_t pool{};
    int rc = tsl_iconv_put2mpl(dq, cc, dir, &pool, in.data(), in.size());
    size_t n = mpl_size(&pool);
    // The check on begin keeps a null pointer out of the std::string constructor when the pool is
    // still empty.
    std::string out(pool.begin ? pool.begin : "", n);
    mpl_destroy(&pool);
    return {rc, out};
}

TEST(PgCharset, ConvertersThatExist) {
    auto latin = Make("ISO-8859-1", "UTF-8");
    EXPECT_FALSE(CharsetConvHas(latin.get(), kConvClientToServer));
    EXPECT_FALSE(CharsetConvHas(latin.get(), kConvServerToClient));
    // With a UTF-8 client, only the four UTF-8 and UCS-2 directions are expected; the
    // client/server pair stays absent.
    for (PgConvDir d : {kConvUtf8ToServer, kConvUcs2ToServer, kConvServerToUcs2, kConvServerToUtf8})
        EXPECT_TRUE(CharsetConvHas(latin.get(), d)) << d;

    // The same charset in different case is expected to give no converter in any direction.
    auto utf = Make("UTF-8", "utf-8");
    for (int d = 0; d < kConvDirections; ++d)
        EXPECT_FALSE(CharsetConvHas(utf.get(), static_cast<PgConvDir>(d))) << d;
    EXPECT_FALSE(CharsetConvHas(utf.get(), static_cast<PgConvDir>(6)));
    EXPECT_FALSE(CharsetConvHas(utf.get(), kConvNone));

    auto both = Make("ISO-8859-1", "ISO-8859-2");
    EXPECT_TRUE(CharsetConvHas(both.get(), kConvClientToServer));
    EXPECT_TRUE(CharsetConvHas(both.get(), kConvServerToClient));

    // A charset iconv does not know leaves its converters absent; the object is made.
    auto bogus = Make("NO-SUCH-CHARSET", "UTF-8");
    EXPECT_FALSE(CharsetConvHas(bogus.get(), kConvServerToUtf8));
}

TEST(PgCharset, WideDirectionIsUtf16InMachineOrder) {
    auto cc = Make("LATIN1", "UTF-8");  // "LATIN1" is a name glibc knows too
    // "a\xE9" in Latin-1 becomes the bytes 61 00 E9 00, which is UTF-16 low byte first, as the
    // test name's machine order gives on a little-endian host.
    auto [rc, out] = Put(cc.get(), kConvServerToUcs2, "a\xE9");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, std::string("a\0\xE9\0", 4));
    auto [rc2, back] = Put(cc.get(), kConvUcs2ToServer, out);
    EXPECT_EQ(rc2, 0);
    EXPECT_EQ(back, "a\xE9");
}

TEST(PgCharset, CharacterTheClientLacksBecomesQuestionMark) {
    auto cc = Make("UTF-8", "ISO-8859-1");
    // The é (C3 A9) maps to E9, and the euro sign (E2 82 AC) has no Latin-1 byte, so it becomes
    // '?'.
    auto [rc, out] = Put(cc.get(), kConvServerToClient, "a\xC3\xA9\xE2\x82\xAC" "b");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "a\xE9?b");
}

TEST(PgCharset, QuestionMarkThatDoesNotFitKeepsTheCharacter) {
    auto cc = Make("UTF-8", "ISO-8859-1");
    std::string in = "a\xE2\x82\xAC" "b";
    const char *p = in.data();
    size_t left = in.size();
    char buf[8];
    char *o = buf;
    // One byte of room takes 'a', but the '?' for the euro sign does not fit. The call fails with
    // E2BIG, leaving 3 euro bytes plus 'b', which is 4 bytes. The second call, with 4 bytes of
    // room, writes "?b".
    size_t room = 1;  // room for 'a' only
    EXPECT_EQ(tsl_iconv(cc.get(), kConvServerToClient, false, &p, &left, &o, &room),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(left, 4u);  // the euro sign is still there
    room = 4;
    EXPECT_NE(tsl_iconv(cc.get(), kConvServerToClient, false, &p, &left, &o, &room),
              static_cast<size_t>(-1));
    EXPECT_EQ(std::string(buf, o), "a?b");
}

TEST(PgCharset, TowardTheServerAMissingCharacterIsAnError) {
    auto cc = Make("ISO-8859-1", "UTF-8");
    std::string in = "ab\xE2\x82\xAC" "cd";
    const char *p = in.data();
    size_t left = in.size();
    char buf[16];
    char *o = buf;
    size_t room = sizeof buf;
    // Toward the server, no '?' stands in: conversion stops with EILSEQ after "ab", and the pool
    // form returns -1.
    EXPECT_EQ(tsl_iconv(cc.get(), kConvUtf8ToServer, false, &p, &left, &o, &room),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(std::string(buf, o), "ab");  // stopped at the character
    EXPECT_EQ(Put(cc.get(), kConvUtf8ToServer, in).first, -1);
}

TEST(PgCharset, InputEndingInsideASequenceIsAnError) {
    auto cc = Make("ISO-8859-1", "UTF-8");
    // The byte C3 opens a two-byte sequence that never ends, so the truncated tail is a failure.
    // Empty input succeeds and appends nothing.
    EXPECT_EQ(Put(cc.get(), kConvUtf8ToServer, "ab\xC3").first, -1);
    EXPECT_EQ(Put(cc.get(), kConvServerToUcs2, "").first, 0);
}

// One conversion held by its owner: the whole text on success, the part before the
// failure otherwise, and the pool released with the object either way (ASan).
TEST(PgCharset, ConvertedTextAndResult) {
    auto cc = Make("ISO-8859-1", "UTF-8");
    const std::string whole = "caf\xC3\xA9";
    // On failure, text() keeps what was converted before the bad character.
    const PgConverted ok(cc.get(), kConvUtf8ToServer, whole.data(), whole.size());
    EXPECT_EQ(ok.rc(), 0);
    EXPECT_EQ(ok.text(), "caf\xE9");
    const std::string bad = "ab\xE2\x82\xAC" "cd";
    const PgConverted cut(cc.get(), kConvUtf8ToServer, bad.data(), bad.size());
    EXPECT_EQ(cut.rc(), -1);
    EXPECT_EQ(cut.text(), "ab");
    const PgConverted empty(cc.get(), kConvUtf8ToServer, "", 0);
    EXPECT_EQ(empty.rc(), 0);
    EXPECT_TRUE(empty.text().empty());
}

TEST(PgCharset, QuotesDoubledAcrossChunkBoundaries) {
    auto cc = Make("ISO-8859-1", "UTF-8");
    EXPECT_EQ(Put(cc.get(), kConvUtf8ToServer, "O'Neil", true).second, "O''Neil");
    // 600 bytes with quotes around the 256-byte chunk edges and multi-byte characters
    // that straddle them.
    std::string in, want;
    for (int i = 0; i < 600; ++i) {
        // Quotes fall at 0, 254, 256, 509 and 512, and é falls at 50, 150 up to 550, so both land
        // near the 256-byte boundaries.
        if (i % 255 == 254 || i % 256 == 0) {
            in += '\'';
            want += "''";
        } else if (i % 100 == 50) {
            in += "\xC3\xA9";
            want += '\xE9';
        } else {
            in += char('a' + i % 26);
            want += char('a' + i % 26);
        }
    }
    auto [rc, out] = Put(cc.get(), kConvUtf8ToServer, in, true);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, want);
}

TEST(PgCharset, EncodingTable) {
    EXPECT_STREQ(PgEncodingToCharset("latin1"), "ISO-8859-1");
    EXPECT_STREQ(PgEncodingToCharset("UNICODE"), "UTF-8");
    EXPECT_STREQ(PgEncodingToCharset("LATIN9"), "ISO-8859-15");
    EXPECT_STREQ(PgEncodingToCharset("KOI8"), "KOI8-R");
    EXPECT_EQ(PgEncodingToCharset("NOT_AN_ENCODING"), nullptr);
    EXPECT_EQ(PgEncodingToCharset(nullptr), nullptr);
    EXPECT_STREQ(CharsetToPgEncoding("ascii"), "SQL_ASCII");
    // PgIconvName maps the internal wide name to UTF-16LE, turns "_" into "-", and passes names
    // iconv already knows unchanged.
    EXPECT_STREQ(PgIconvName("UCS-2-INTERNAL"), "UTF-16LE");
    EXPECT_STREQ(PgIconvName("ISO-8859_15"), "ISO-8859-15");
    EXPECT_STREQ(PgIconvName("CP1250"), "CP1250");
}

TEST(PgCharset, EveryCharsetOfTheTableOpensInIconv) {
    // UTF-8 is skipped because a same-charset pair has no converter, as the check at the top of
    // the file shows.
    ASSERT_EQ(PgEncodingAliasCount(), 33u);
    for (size_t i = 0; i < PgEncodingAliasCount(); ++i) {
        const char *name = PgEncodingAliasCharset(i);
        auto cc = Make(name, "UTF-8");
        if (strcasecmp(name, "UTF-8") == 0) continue;
        EXPECT_TRUE(CharsetConvHas(cc.get(), kConvServerToUtf8)) << name;
        EXPECT_TRUE(CharsetConvHas(cc.get(), kConvServerToUcs2)) << name;
    }
}

}  // namespace

namespace {

// A length of 6 cuts "caf\xC3\xA9 x" before the 'x'. SQL_NTS takes the length from the NUL, and
// null input gives null.
TEST(PgCharset, AnsiToUtf8DupGoesThroughUtf16) {
    // The ANSI code page is UTF-8 unless QV_ANSI_CHARSET names another.
    char *u = AnsiToUtf8Dup("caf\xC3\xA9 x", 6);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u, "caf\xC3\xA9 ");
    s_free(u);
    u = AnsiToUtf8Dup("abc", SQL_NTS);
    EXPECT_STREQ(u, "abc");
    s_free(u);
    EXPECT_EQ(AnsiToUtf8Dup(nullptr, SQL_NTS), nullptr);
}

}  // namespace
