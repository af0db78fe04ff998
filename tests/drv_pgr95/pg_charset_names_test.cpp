// The client encoding the server speaks for an application's charset, under every
// name glibc's iconv gives that charset; and the table behind it holds only names
// glibc accepts, each for the charset of its entry.
#include "drv_pgr95/pg_charset_names.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A charset name and the encoding a lookup gives it (null: none).
struct LookupCase {
    const char *charset;
    const char *encoding;
};

template <size_t N>
void ExpectLookups(const char *(*lookup)(const char *), const LookupCase (&cases)[N]) {
    for (const LookupCase &c : cases) {
        const char *got = lookup(c.charset);
        if (c.encoding == nullptr)
            EXPECT_EQ(got, nullptr) << c.charset << " gave " << got;
        else
            EXPECT_STREQ(got, c.encoding) << c.charset;
    }
    EXPECT_EQ(lookup(nullptr), nullptr);
}

TEST(PgCharsetNames, ClientEncodingOfACharset) {
    static const LookupCase kCases[] = {
        {"WINDOWS-1252", "WIN1252"},
        {"windows-1252", "WIN1252"},
        {"CP1252", "WIN1252"},
        {"MS-ANSI", "WIN1252"},
        {"CP1252//TRANSLIT", "WIN1252"},
        {"WINDOWS-1250", "WIN1250"},
        {"CP1258", "WIN1258"},
        {"ISO-8859-1", "LATIN1"},
        {"ISO_8859-1:1987", "LATIN1"},
        {"latin1", "LATIN1"},
        {"L1", "LATIN1"},
        {"8859_1", "LATIN1"},
        {"ISO-8859-15", "LATIN9"},
        {"LATIN-9", "LATIN9"},
        {"ISO8859-16", "LATIN10"},
        {"ISO-8859-5", "ISO_8859_5"},
        {"GREEK", "ISO_8859_7"},
        {"KOI8-R", "KOI8R"},
        {"koi8-u", "KOI8U"},
        {"CP866", "WIN866"},
        {"WINDOWS-874", "WIN874"},
        {"GBK", "GBK"},
        {"CP936", "GBK"},
        {"GB2312", "EUC_CN"},
        {"EUC-JP-MS", "EUC_JP"},
        {"CP932", "SJIS"},
        {"WINDOWS-31J", "SJIS"},
        {"EUC-KR", "EUC_KR"},
        {"EUC-TW", "EUC_TW"},
        {"BIG5", "BIG5"},
        {"CP950", "BIG5"},
        {"CP949", "UHC"},
        {"GB18030", "GB18030"},
        {"JOHAB", "JOHAB"},
        {"EUC-JISX0213", "EUC_JIS_2004"},
        {"SHIFT_JISX0213", "SHIFT_JIS_2004"},
        {"UTF-8", "UTF8"},
        {"utf8", "UTF8"},
        {"ISO-10646/UTF8/", "UTF8"},
        // Charsets the server has no encoding for, or only one of other characters:
        // refused, never passed as the wrong bytes.
        {"CP437", nullptr},
        {"TCVN5712-1", nullptr},  // the server's TCVN is WIN1258
        {"KOI8", nullptr},        // glibc's KOI8 is GOST's KOI-8
        {"ISO-8859-11", nullptr},
        {"BIG5-HKSCS", nullptr},
        {"ASCII", nullptr},  // SQL_ASCII converts nothing
        {"ANSI_X3.4-1968", nullptr},
        {"MACINTOSH", nullptr},
        {"CP1252X", nullptr},
        {"", nullptr},
        {"//TRANSLIT", nullptr},
        // glibc's own SJIS and EUC-JP, which read some bytes otherwise than the server's
        // SJIS and EUC_JP: the code page is never one of them (it reads their names as
        // CP932 and EUC-JP-MS).
        {"SHIFT_JIS", nullptr},
        {"UJIS", nullptr},
    };
    ExpectLookups(PgCharsetClientEncoding, kCases);
}

std::vector<std::string> Names(const char *blankSeparated) {
    std::istringstream in(blankSeparated);
    std::vector<std::string> names;
    for (std::string name; in >> name;) names.push_back(name);
    return names;
}

// What a charset makes of a probe: each probe character encoded (or nullopt where the
// charset lacks it), and each byte from 0x80 up decoded by itself as UTF-8 (or
// nullopt).  Two names of one charset give the same.
struct Fingerprint {
    std::vector<std::optional<std::string>> encoded, decoded;
    bool operator==(const Fingerprint &) const = default;
};

// One conversion with `cd` from its initial state; nullopt when it fails.
std::optional<std::string> Convert(iconv_t cd, const std::string &in) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out(32, '\0');
    char *ip = const_cast<char *>(in.data());
    char *op = out.data();
    size_t il = in.size(), ol = out.size();
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 ||
        iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - ol);
    return out;
}

// REQUIRES: glibc's iconv knows `charset`.
Fingerprint FingerprintOf(const char *charset) {
    // Latin letters and signs, Cyrillic, Greek, Hebrew, Arabic, Thai, kana, hangul,
    // ideographs, and the characters Japanese charsets read in 0x5C and 0x7E.
    static const char *const kProbe[] = {
        "\\", "~", "\xC2\xA0", "\xC2\xA5", "\xC3\xA9", "\xC3\xBF", "\xC4\x85", "\xC5\x93",
        "\xC5\xA1", "\xC6\x92", "\xCB\x86", "\xCE\x91", "\xCF\x89", "\xD0\x96", "\xD1\x8F",
        "\xD2\x91", "\xD7\x90", "\xD8\xA7", "\xE0\xB8\x81", "\xE2\x80\x93", "\xE2\x80\x9C",
        "\xE2\x82\xAC", "\xE2\x84\xA2", "\xE3\x81\x82", "\xE3\x82\xA2", "\xE4\xB8\x80",
        "\xE5\x9C\x8B", "\xEA\xB0\x80", "\xEF\xBC\xBC", "\xEF\xBD\x9E"};
    Fingerprint f;
    iconv_t encode = iconv_open(charset, "UTF-8");
    iconv_t decode = iconv_open("UTF-8", charset);
    for (const char *c : kProbe) f.encoded.push_back(Convert(encode, c));
    for (int b = 0x80; b <= 0xFF; ++b) f.decoded.push_back(Convert(decode, std::string(1, static_cast<char>(b))));
    iconv_close(encode);
    iconv_close(decode);
    return f;
}

// An entry lists its charset's names after the charset's own.
TEST(PgCharsetNames, EveryNameIsGlibcsForItsEntrysCharset) {
    ASSERT_GT(PgClientEncodingCount(), 0u);
    for (size_t i = 0; i < PgClientEncodingCount(); ++i) {
        const std::vector<std::string> names = Names(PgClientEncodingCharsets(i));
        ASSERT_FALSE(names.empty()) << PgClientEncodingName(i);
        std::string charset;
        Fingerprint expected;
        for (const std::string &name : names) {
            SCOPED_TRACE(name);
            EXPECT_STREQ(PgCharsetClientEncoding(name.c_str()), PgClientEncodingName(i));
            iconv_t cd = iconv_open("UTF-8", name.c_str());
            ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "glibc's iconv does not know it";
            iconv_close(cd);
            const Fingerprint f = FingerprintOf(name.c_str());
            if (charset.empty()) {
                charset = name;
                expected = f;
            }
            EXPECT_TRUE(f == expected) << "not a name of " << charset;
        }
    }
}

}  // namespace
