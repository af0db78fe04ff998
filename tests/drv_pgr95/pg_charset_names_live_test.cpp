// The driver's charset tables against what the test server itself calls each name:
// every name the server knows must stand for the encoding the table gives it (a row
// moved to the wrong encoding fails here), and every client encoding must convert
// its charset's characters to the same bytes as iconv does.
#include <gtest/gtest.h>
#include <iconv.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drv_pgr95/pg_charset_names.h"
#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_session.h"
#include "support/pg_test_util.h"
#include "util/codepage.h"
#include "util/codepage_readings.h"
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
        // The server's UTF8 is the driver's UTF-8 under any name.
        EXPECT_STREQ(PgCharsetClientEncoding(charset), server->c_str()) << charset;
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

// A sample of the sequences of more than a byte of an encoding whose characters may
// take more (in hex): two bytes from every lead byte above ASCII, and the three- and
// four-byte forms of the encodings that have them, GB18030's over its four-byte area
// (which the server converts by ranges, the supplementary planes from 0x90308130).
std::vector<std::string> MultibyteSample(const std::string &encoding) {
    std::vector<std::string> hex;
    auto add = [&hex](std::initializer_list<int> bytes) {
        std::string sequence;
        for (int b : bytes) sequence += static_cast<char>(b);
        hex.push_back(Hex(sequence));
    };
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x30 + lead % 3; trail <= 0xFE; trail += 3) add({lead, trail});
    if (encoding == "EUC_JP" || encoding == "EUC_JIS_2004")
        for (int b1 = 0xA1; b1 <= 0xFE; b1 += 2)
            for (int b2 = 0xA1 + b1 % 5; b2 <= 0xFE; b2 += 5) add({0x8F, b1, b2});
    if (encoding == "EUC_TW")
        for (int plane = 0xA1; plane <= 0xB0; ++plane)
            for (int b1 = 0xA1 + plane % 7; b1 <= 0xFE; b1 += 7)
                for (int b2 = 0xA1 + b1 % 7; b2 <= 0xFE; b2 += 7) add({0x8E, plane, b1, b2});
    if (encoding == "GB18030")
        for (int b1 : {0x81, 0x82, 0x83, 0x84, 0x85, 0x8F, 0x90, 0x95, 0xA0, 0xC0, 0xE3, 0xE4, 0xFE})
            for (int b2 = 0x30; b2 <= 0x39; ++b2)
                for (int b3 = 0x81 + (b1 + b2) % 9; b3 <= 0xFE; b3 += 9)
                    for (int b4 = 0x30 + b3 % 2; b4 <= 0x39; b4 += 2) add({b1, b2, b3, b4});
    return hex;
}

// The hex of a row's bytes, and its text as UTF-8 in hex.
std::string RowBytes(const CodePageReading &row) {
    std::string bytes;
    for (int i = row.length - 1; i >= 0; --i) bytes += static_cast<char>(row.bytes >> (8 * i));
    return Hex(bytes);
}

std::string RowText(const CodePageReading &row) {
    std::vector<SQLWCHAR> units;
    for (char32_t c : row.text) {
        if (c == 0) break;
        if (c >= 0x10000) {
            units.push_back(static_cast<SQLWCHAR>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<SQLWCHAR>(0xDC00 + (c & 0x3FF)));
        } else {
            units.push_back(static_cast<SQLWCHAR>(c));
        }
    }
    return Utf8Hex(units);
}

// Text of the code page (in hex) decoded by the driver, as UTF-8 in hex.
std::string DriverReads(const std::string &hex) {
    const std::string bytes = Bytes(hex);
    std::vector<SQLWCHAR> units(8);
    const CodePageProgress p = CodePageToUtf16(bytes.data(), bytes.size(), units.data(), units.size());
    units.resize(p.out_len);
    return Utf8Hex(units);
}

// UTF-8 text (in hex) encoded by the driver into the code page, in hex; "?" when it
// writes a substitute.
std::string DriverWrites(const std::string &utf8Hex) {
    const std::string utf8 = Bytes(utf8Hex);
    std::vector<SQLWCHAR> units;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t c = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (c >= 0x10000) {
            units.push_back(static_cast<SQLWCHAR>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<SQLWCHAR>(0xDC00 + (c & 0x3FF)));
        } else {
            units.push_back(static_cast<SQLWCHAR>(c));
        }
        i += n;
    }
    std::string out(16, '\0');
    const CodePageProgress p = CodePageFromUtf16(units.data(), units.size(), out.data(), out.size());
    out.resize(p.out_len);
    return p.replaced ? "?" : Hex(out);
}

// Every name of the server's that the code page setting takes reads and writes text as
// the server does, where the driver asks the server to speak it (narrow connections),
// against the server's own convert_from: every single byte, the sequences where
// glibc's charsets are known to differ, the bytes of every row of the server's readings
// of the charset, and, once for each encoding of more than a byte a character, a
// sample of its other sequences.  Each text the server reads the driver writes as bytes
// the server reads as that text again; each text of a row of writing as its bytes, or,
// where it has none, as '?': the server's charset lacks the text.  (Some characters
// the server writes as bytes it refuses to read back, its EUC_TW's plane 14 and its
// JOHAB's symbols and hanja among them: those bytes are read, and the characters
// written, as the server writes them.)
TEST_F(PgCharsetNamesLive, EveryServerNameDecodesAsTheServerDoes) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Login(live)) << ::testing::PrintToString(Messages());
    // The server's reading of one sequence, or "-" where it reads none; and whether it
    // holds a text, written and read back.
    ASSERT_TRUE(Scalar("create function pg_temp.qv_decode(b bytea, e name) returns text language plpgsql as "
                       "$$ begin return encode(convert_to(convert_from(b, e), 'UTF8'), 'hex'); exception "
                       "when others then return '-'; end $$; "
                       "create function pg_temp.qv_holds(t bytea, e name) returns text language plpgsql as "
                       "$$ begin return (convert_from(convert_to(convert_from(t, 'UTF8'), e), e) = "
                       "convert_from(t, 'UTF8'))::text; exception when others then return 'false'; end $$; "
                       "create function pg_temp.qv_encode(t bytea, e name) returns text language plpgsql as "
                       "$$ begin return encode(convert_to(convert_from(t, 'UTF8'), e), 'hex'); exception "
                       "when others then return '-'; end $$; "
                       "select 1")
                    .has_value())
        << ::testing::PrintToString(Messages());
    // The server's answers of `function` for each hex text under the encoding `name`.
    auto ask = [this](const char *function, const std::vector<std::string> &hex, const std::string &name) {
        std::string list;
        for (const std::string &h : hex) list += (list.empty() ? "'" : ",'") + h + "'";
        const std::optional<std::string> got =
            Scalar("select string_agg(pg_temp." + std::string(function) + "(decode(h, 'hex'), '" + name +
                   "'), ' ' order by n) from unnest(array[" + list + "]::text[]) with ordinality as t(h, n)");
        std::vector<std::string> answers = got.has_value() ? Names(got->c_str()) : std::vector<std::string>{};
        EXPECT_EQ(answers.size(), hex.size()) << ::testing::PrintToString(Messages());
        answers.resize(hex.size(), "-");
        return answers;
    };
    std::vector<std::string> singles;
    for (int b = 1; b <= 0xFF; ++b) singles.push_back(Hex(std::string(1, static_cast<char>(b))));
    std::set<std::string> sampled;
    int checked = 0, rows = 0;
    for (size_t i = 0; i < ServerEncodingNameCount(); ++i) {
        const std::string name = ServerEncodingName(i);
        if (ServerEncodingNameCharset(i) == nullptr || !TEST_CodePageSet(name.c_str())) continue;
        SCOPED_TRACE(name + " as " + CodePageName());
        const std::optional<std::string> encoding = ServerEncoding(name);
        ASSERT_TRUE(encoding.has_value());
        EXPECT_STREQ(PgCharsetClientEncoding(CodePageName()), CodePageIsUtf8() ? "UTF8" : encoding->c_str());
        std::vector<std::string> hex = singles;
        for (const KnownPoints &k : kKnownPoints)
            if (*encoding == k.encoding) hex.insert(hex.end(), k.hex.begin(), k.hex.end());
        const CodePageReadings *table = CodePageReadingsOf(CodePageName());
        std::vector<std::string> written, lacked;  // texts of the rows of writing
        std::map<std::string, std::string> rowText;  // bytes of the rows of reading
        if (table != nullptr) {
            EXPECT_EQ(table->encoding, *encoding);
            for (size_t k = 0; k < table->readCount; ++k) {
                hex.push_back(RowBytes(table->reads[k]));
                rowText[hex.back()] = RowText(table->reads[k]);
            }
            for (size_t k = 0; k < table->writeCount; ++k) {
                const CodePageReading &row = table->writes[k];
                const std::string want = row.length > 0 ? RowBytes(row) : "?";
                EXPECT_EQ(DriverWrites(RowText(row)), want) << RowText(row);
                (row.length > 0 ? written : lacked).push_back(RowText(row));
            }
            rows += static_cast<int>(table->readCount + table->writeCount);
        }
        if (Scalar("select pg_encoding_max_length(pg_char_to_encoding('" + name + "'))") != "1" &&
            sampled.insert(*encoding).second) {
            const std::vector<std::string> sample = MultibyteSample(*encoding);
            hex.insert(hex.end(), sample.begin(), sample.end());
        }
        std::vector<std::string> readings = ask("qv_decode", hex, name);
        // Rows of reading of bytes the server refuses to read: it writes their text so.
        std::vector<std::string> unread;
        for (size_t k = 0; k < hex.size(); ++k)
            if (readings[k] == "-" && rowText.count(hex[k]) > 0) unread.push_back(rowText[hex[k]]);
        const std::vector<std::string> unreadBytes = ask("qv_encode", unread, name);
        for (size_t k = 0, u = 0; k < hex.size(); ++k) {
            if (readings[k] != "-" || rowText.count(hex[k]) == 0) continue;
            EXPECT_EQ(unreadBytes[u], hex[k]) << "the server neither reads nor writes " << hex[k];
            readings[k] = unread[u++];
        }
        std::vector<std::string> texts = written;  // what the server reads, to write back
        for (size_t k = 0; k < hex.size(); ++k) {
            if (readings[k] == "-") continue;  // the server takes no such text
            ++checked;
            const std::string driver = DriverReads(hex[k]);
            EXPECT_EQ(driver, readings[k]) << hex[k] << ": the server reads " << readings[k] << ", the driver "
                                           << driver;
            texts.push_back(readings[k]);
        }
        // Each text written by the driver, and read back by the server, or, where it
        // refuses those bytes, written by the server as the same bytes.
        std::vector<std::string> bytes;
        for (const std::string &t : texts) {
            bytes.push_back(DriverWrites(t));
            EXPECT_NE(bytes.back(), "?") << t << ": the driver cannot write it";
        }
        const std::vector<std::string> back = ask("qv_decode", bytes, name);
        std::vector<std::string> refused;
        for (size_t k = 0; k < texts.size(); ++k)
            if (back[k] == "-") refused.push_back(texts[k]);
        const std::vector<std::string> serverBytes = ask("qv_encode", refused, name);
        for (size_t k = 0, r = 0; k < texts.size(); ++k) {
            if (back[k] == "-")
                EXPECT_EQ(bytes[k], serverBytes[r++]) << texts[k] << ", which the server writes otherwise";
            else
                EXPECT_EQ(back[k], texts[k]) << texts[k] << " is written as " << bytes[k];
        }
        for (const std::string &held : ask("qv_holds", lacked, name)) EXPECT_EQ(held, "false");
    }
    TEST_CodePageSet(nullptr);
    EXPECT_GT(checked, 10000);
    EXPECT_GT(rows, 0);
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
        EXPECT_STREQ(PgCharsetClientEncoding(charset.c_str()), server->c_str());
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
