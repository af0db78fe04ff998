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
        const char *driver = PgCharsetClientEncoding(charset);
        // The server's UTF8 is the driver's UTF-8 under any name.
        EXPECT_STREQ(driver, server->c_str()) << charset;
    }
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
