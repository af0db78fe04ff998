// The driver's charset tables against what the test server itself calls each name:
// every name the server knows must stand for the encoding the table gives it (a row
// moved to the wrong encoding fails here), and every client encoding must convert
// its charset's characters to the same bytes as iconv does.
#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "drv_pgr95/pg_charset_names.h"
#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_session.h"
#include "support/pg_test_util.h"
#include "util/codepage.h"
#include "util/codepage_server_names.h"
#include "util/column_desc.h"
#include "util/row_buffer.h"

namespace {

std::string Hex(const std::string &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
    }
    return out;
}

class PgCharsetNamesLive : public pgtest::SessionTest {
protected:
    void TearDown() override {
        RowBufferClear(&rb_);
        SessionTest::TearDown();
    }
    bool Login(const pgtest::LiveServer &live) {
        return pg_session_connect(&s_, live.host.c_str(), static_cast<uint16_t>(live.port),
                                  live.database.c_str(), live.superuser.c_str(), "") == 0;
    }
    // The text of a one-row, one-column query; nullopt when the server refuses it or the
    // value is NULL.
    std::optional<std::string> Scalar(const std::string &sql) {
        Messages();
        if (pg_exec_text(&s_, sql.c_str()) != 0) return std::nullopt;
        int16_t n = 0;
        ColumnDesc *d = nullptr;
        pg_get_column_descs(&s_, &n, &d);
        RowBufferClear(&rb_);
        const int made = RowBufferFromColumnDescs(d, static_cast<uint16_t>(n), 1, &rb_);
        ColumnDescsFree(d, static_cast<uint16_t>(n));
        if (made != 0) return std::nullopt;
        const int rc = pg_read_row(&s_, &rb_, 0);
        if (pg_drain_rows(&s_) != 0 || rc != 0 || n != 1) return std::nullopt;
        const RowBufferValue v = RowBufferCellValue(&rb_.columns[0], 0);
        if (v.data == nullptr) return std::nullopt;
        return std::string(reinterpret_cast<const char *>(v.data), v.size);
    }
    // The server's own name of the encoding it knows as `name`; nullopt for a name it
    // does not know.
    std::optional<std::string> ServerEncoding(const std::string &name) {
        std::optional<std::string> got =
            Scalar("select case when pg_char_to_encoding('" + name + "') >= 0 then "
                   "pg_encoding_to_char(pg_char_to_encoding('" + name + "'))::text end");
        return got;
    }

    RowBuffer rb_{};
};

std::vector<std::string> Names(const char *blankSeparated) {
    std::istringstream in(blankSeparated);
    std::vector<std::string> names;
    for (std::string name; in >> name;) names.push_back(name);
    return names;
}

// The server's names that the code page setting takes: each is a name of the server's
// encoding whose client encoding the driver asks for under that charset.
TEST_F(PgCharsetNamesLive, ServerNamesOfTheCodePageAreTheServers) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Login(live)) << ::testing::PrintToString(Messages());
    ASSERT_GT(ServerEncodingNameCount(), 0u);
    for (size_t i = 0; i < ServerEncodingNameCount(); ++i) {
        const std::string name = ServerEncodingName(i);
        SCOPED_TRACE(name);
        const std::optional<std::string> server = ServerEncoding(name);
        ASSERT_TRUE(server.has_value()) << "the server has no encoding of this name";
        const char *charset = ServerEncodingNameCharset(i);
        if (charset == nullptr) continue;
        // The server's UTF8 is the driver's UTF-8 under any name.  A charset the server
        // reads otherwise is refused under the name of that encoding.
        const char *driver = PgCharsetClientEncoding(charset);
        if (driver == nullptr) driver = PgCharsetReadOtherwise(charset);
        EXPECT_STREQ(driver, server->c_str()) << charset;
    }
}

// Byte sequences where iconv's charsets of a name are known to read the server's
// encoding otherwise, by the server's name of the encoding: beside every single byte,
// these are checked too.  Two bytes of WIN1255 and WIN1258 are a letter and a mark
// that iconv would join into one character.
struct KnownPoints {
    const char *encoding;
    std::vector<std::string> hex;
};
const KnownPoints kKnownPoints[] = {
    {"SJIS", {"815f", "8160", "8161", "817c", "8191", "8192", "81ca", "8740", "8754", "8782", "878a", "ed40",
              "fa40", "fa55", "fa5c", "5c5c", "7e7e"}},
    {"EUC_JP", {"a1c0", "a1c1", "a1c2", "a1dd", "a1f1", "a1f2", "a2cc", "ada1", "adb5", "8fa2b7", "8fa2c3",
                "8ff3f3", "f5a1"}},
    {"EUC_JIS_2004", {"a1b1", "a1ef"}},
    {"SHIFT_JIS_2004", {"815f", "81b0"}},
    {"BIG5", {"a145", "a14e", "a1c2", "a1e3", "a244", "c6a1", "f9f9"}},
    {"GB18030", {"a6d9", "a8bc", "fe51", "8135f437"}},
    {"GBK", {"a1a4", "a1aa", "a2e3", "a6d9", "a8bc", "fe50"}},
    {"EUC_CN", {"a1a4", "a1aa"}},
    {"EUC_KR", {"a2e6", "a2e7", "a2e8"}},
    {"UHC", {"a2e8", "c9a1", "fea1"}},
    {"EUC_TW", {"a1c3", "a2cc", "8ea2a1a1"}},
    {"WIN1255", {"e0c8", "f9d1"}},
    {"WIN1258", {"41ec", "61de"}},
};

// UTF-16 units as UTF-8 in hex (surrogate pairs joined).
std::string Utf8Hex(const std::vector<SQLWCHAR> &units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return Hex(out);
}

std::string Bytes(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Every name of the server's that the code page setting takes decodes text as the
// server does, where the driver asks the server to speak it (narrow connections): every
// single byte the server decodes, and the sequences where iconv's charsets are known
// to differ, against the server's own convert_from.  A name whose charset the server
// reads otherwise is refused there; each such encoding still differs somewhere.
TEST_F(PgCharsetNamesLive, EveryServerNameDecodesAsTheServerDoes) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Login(live)) << ::testing::PrintToString(Messages());
    // The server's reading of one sequence, or "-" where it reads none.
    ASSERT_TRUE(Scalar("create function pg_temp.qv_decode(b bytea, e name) returns text language plpgsql as "
                       "$$ begin return encode(convert_to(convert_from(b, e), 'UTF8'), 'hex'); exception "
                       "when others then return '-'; end $$; select 1")
                    .has_value())
        << ::testing::PrintToString(Messages());
    std::vector<std::string> singles;
    for (int b = 1; b <= 0xFF; ++b) singles.push_back(Hex(std::string(1, static_cast<char>(b))));
    int checked = 0;
    for (size_t i = 0; i < ServerEncodingNameCount(); ++i) {
        const std::string name = ServerEncodingName(i);
        if (ServerEncodingNameCharset(i) == nullptr || !TEST_CodePageSet(name.c_str())) continue;
        SCOPED_TRACE(name + " as " + CodePageName());
        const std::optional<std::string> encoding = ServerEncoding(name);
        ASSERT_TRUE(encoding.has_value());
        std::vector<std::string> hex = singles;
        for (const KnownPoints &k : kKnownPoints)
            if (*encoding == k.encoding) hex.insert(hex.end(), k.hex.begin(), k.hex.end());
        std::string list;
        for (const std::string &h : hex) list += (list.empty() ? "'" : ",'") + h + "'";
        const std::optional<std::string> server =
            Scalar("select string_agg(pg_temp.qv_decode(decode(h, 'hex'), '" + name +
                   "'), ' ' order by n) from unnest(array[" + list + "]) with ordinality as t(h, n)");
        ASSERT_TRUE(server.has_value()) << ::testing::PrintToString(Messages());
        const std::vector<std::string> readings = Names(server->c_str());
        ASSERT_EQ(readings.size(), hex.size());
        const bool refused = PgCharsetClientEncoding(CodePageName()) == nullptr;
        if (!CodePageIsUtf8()) {
            EXPECT_EQ(refused, PgCharsetReadOtherwise(CodePageName()) != nullptr);
        }
        int differ = 0;
        for (size_t k = 0; k < hex.size(); ++k) {
            if (readings[k] == "-") continue;  // the server takes no such text
            const std::string bytes = Bytes(hex[k]);
            std::vector<SQLWCHAR> units(8);
            const CodePageProgress p = CodePageToUtf16(bytes.data(), bytes.size(), units.data(), units.size());
            units.resize(p.out_len);
            const std::string driver = Utf8Hex(units);
            ++checked;
            if (driver == readings[k]) continue;
            ++differ;
            if (!refused) ADD_FAILURE() << hex[k] << ": the server reads " << readings[k] << ", the driver " << driver;
        }
        if (refused) {
            EXPECT_GT(differ, 0) << "refused, yet the driver reads every sequence as the server";
        }
    }
    TEST_CodePageSet(nullptr);
    EXPECT_GT(checked, 10000);
}

// Every client encoding is the server's own name of it, and each charset name of its
// entry that the server knows too names that encoding there.
TEST_F(PgCharsetNamesLive, ClientEncodingNamesAreTheServers) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Login(live)) << ::testing::PrintToString(Messages());
    for (size_t i = 0; i < PgClientEncodingCount(); ++i) {
        const std::string encoding = PgClientEncodingName(i);
        SCOPED_TRACE(encoding);
        EXPECT_EQ(ServerEncoding(encoding), encoding);
        for (const std::string &name : Names(PgClientEncodingCharsets(i))) {
            const std::optional<std::string> server = ServerEncoding(name);
            if (server.has_value()) {
                EXPECT_EQ(*server, encoding) << name;
            }
        }
    }
}

// The encodings of older servers that a wide connection converts itself: each one the
// test server still knows is the charset the table gives it.  (SQL_ASCII converts
// nothing; the driver reads it as ASCII.)
TEST_F(PgCharsetNamesLive, OlderEncodingNamesAreTheServers) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Login(live)) << ::testing::PrintToString(Messages());
    for (size_t i = 0; i < PgEncodingAliasCount(); ++i) {
        const std::string name = PgEncodingAliasName(i);
        const std::string charset = PgEncodingAliasCharset(i);
        SCOPED_TRACE(name + " as " + charset);
        const std::optional<std::string> server = ServerEncoding(name);
        if (!server.has_value()) continue;  // a name of older servers only
        if (*server == "SQL_ASCII") {
            EXPECT_EQ(charset, "ASCII");
            continue;
        }
        const char *driver = PgCharsetClientEncoding(charset.c_str());
        if (driver == nullptr) driver = PgCharsetReadOtherwise(charset.c_str());
        EXPECT_STREQ(driver, server->c_str());
    }
}

// One conversion with iconv from UTF-8 into `charset`; nullopt when it lacks the text.
std::optional<std::string> IconvEncode(const char *charset, const std::string &utf8) {
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(32, '\0');
    char *ip = const_cast<char *>(utf8.data());
    char *op = out.data();
    size_t il = utf8.size(), ol = out.size();
    const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0 &&
                    iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - ol);
    return out;
}

// The server converts the characters of each client encoding's charset (iconv's name
// first in its entry) that both know to the bytes iconv gives them: the encoding and
// the charset never read one byte sequence as two characters.  (Where one of them lacks
// a character the other has, no text can pass as another: BIG5's extension rows differ,
// glibc's holding Cyrillic and kana, the server's the euro sign.)
TEST_F(PgCharsetNamesLive, EachClientEncodingSpeaksItsCharset) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Login(live)) << ::testing::PrintToString(Messages());
    // Latin letters and signs, Cyrillic, Greek, Hebrew, Arabic, Thai, Vietnamese, kana,
    // hangul and ideographs.  (ASCII is ASCII in every one of them.)
    static const char *const kProbe[] = {
        "\xC2\xA0", "\xC2\xA4", "\xC3\xA9", "\xC3\xBF", "\xC4\x85", "\xC4\xA7", "\xC4\xB8",
        "\xC5\x91", "\xC5\x93", "\xC5\xA1", "\xC5\xB3", "\xC6\x92", "\xC8\x9B", "\xCB\x86",
        "\xCE\x91", "\xCF\x89", "\xD0\x96", "\xD1\x8F", "\xD1\x97", "\xD2\x91", "\xD7\x90",
        "\xD8\xA7", "\xE0\xB8\x81", "\xE1\xB8\x82", "\xE2\x80\x93", "\xE2\x80\x9C",
        "\xE2\x82\xAC", "\xE2\x84\xA2", "\xE3\x81\x82", "\xE3\x82\xA2", "\xE4\xB8\x80",
        "\xE5\x9C\x8B", "\xEA\xB0\x80"};
    for (size_t i = 0; i < PgClientEncodingCount(); ++i) {
        const std::string encoding = PgClientEncodingName(i);
        const std::string charset = Names(PgClientEncodingCharsets(i)).front();
        SCOPED_TRACE(encoding + " as " + charset);
        int shared = 0;
        for (const char *probe : kProbe) {
            const std::optional<std::string> want = IconvEncode(charset.c_str(), probe);
            const std::optional<std::string> got =
                Scalar("select encode(convert_to(convert_from('\\x" + Hex(probe) +
                       "'::bytea, 'UTF8'), '" + encoding + "'), 'hex')");
            if (!want || !got) continue;
            ++shared;
            EXPECT_EQ(*got, Hex(*want)) << Hex(probe);
        }
        EXPECT_GT(shared, 0) << "no character of the probe in both";
    }
}

}  // namespace
