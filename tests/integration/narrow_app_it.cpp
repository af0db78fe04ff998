// A plain C application that calls the driver manager's narrow functions and never
// calls setlocale (tests/integration/narrow_app.c), with each deliverable and under
// each code page: the wide deliverable exports the narrow string functions too, so the
// driver manager hands the application's text to the driver as it is, and the driver
// takes it in the ANSI code page as the narrow deliverable does.
//
// 1. Text in the statement and in an SQL_C_CHAR parameter reaches the server as the
//    characters it means (checked on the server's own bytes with convert_to), and
//    comes back in the code page; read as SQL_C_WCHAR it is the characters the server
//    stored, decoded as the server decodes the code page (its SJIS reads 0x5C as a
//    backslash and 8160 as U+FF5E, its WIN1258 a mark after a letter as a character of
//    its own, its BIG5 A145 as U+2022, its UHC C9A1 as U+E000, which glibc's charsets
//    read otherwise or not at all).
//    The code page goes by any name glibc's iconv gives it (WINDOWS-1252 as CP1252).
//    On a wide connection (SQLDriverConnectW) the driver converts that text between the
//    code page and the server's UTF-8 itself: it stores the same characters, and gives
//    back the very bytes it was given.
//    Bound as Qt's QODBC binds it (the text read back as SQL_C_WCHAR, bound as
//    SQL_C_WCHAR and SQL_WVARCHAR), it is stored as the same characters, on either
//    deliverable.  A parameter array whose second value holds a character the code
//    page lacks (U+1F600: only UTF-8 and GB18030 have it) is refused whole with 22018
//    naming the parameter and the set, and nothing of it is stored; where the code
//    page has it, both sets are stored.
// 2. SQLGetInfo into a short buffer cuts the text to whole characters, terminates it
//    and reports the whole length with SQL_SUCCESS_WITH_INFO.
//    The server's own names of its encodings (WIN1252, EUC_KR) name their charsets.
// 3. A code page the server has no client encoding for is refused at the connect: its
//    text would reach the server as other characters.  So is a setting that names no
//    charset at all (a misspelling, or SQL_ASCII): the text has no charset to be read in.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

struct CodePage {
    const char *name;  // QV_ANSI_CHARSET, or null for the default (UTF-8)
    const char *text;  // "a" and a letter of the charset, in this code page
    const char *hex;   // the same, in hex
    const char *utf8;  // the same in UTF-8, in hex: what the server stores
    const char *test;  // suffix of the test's name
    bool holdsAll = false;  // the charset has every character (U+1F600 too)
};
const CodePage kCodePages[] = {
    {nullptr, "a\xc3\xa9", "61c3a9", "61c3a9", "utf8", true},
    {"ISO-8859-1", "a\xe9", "61e9", "61c3a9", "latin1"},
    {"WINDOWS-1252", "a\xe9", "61e9", "61c3a9", "windows1252"},
    {"GBK", "a\xa8\xa6", "61a8a6", "61c3a9", "gbk"},
    // The server's own names of its encodings, which iconv does not know.
    {"WIN1252", "a\xe9", "61e9", "61c3a9", "server_win1252"},
    {"WIN1251", "a\xc6", "61c6", "61d096", "server_win1251"},
    {"WIN1250", "a\xb9", "61b9", "61c485", "server_win1250"},
    {"EUC_KR", "a\xb0\xa1", "61b0a1", "61eab080", "server_euc_kr"},
    {"EUC_JP", "a\xa4\xa2", "61a4a2", "61e38182", "server_euc_jp"},
    {"EUC_CN", "a\xd2\xbb", "61d2bb", "61e4b880", "server_euc_cn"},
    {"ISO_8859_5", "a\xb6", "61b6", "61d096", "server_iso_8859_5"},
    {"ISO_8859_7", "a\xd9", "61d9", "61cea9", "server_iso_8859_7"},
    {"WIN866", "a\x86", "6186", "61d096", "server_win866"},
    {"win-1252", "a\xe9", "61e9", "61c3a9", "server_win1252_spelt"},
    // Where glibc reads the name otherwise, the text is the server's characters.
    {"SJIS", "C\\~\x81\x60", "435c7e8160", "435c7eefbd9e", "server_sjis"},
    {"SHIFT_JIS", "C\\~\x81\x60", "435c7e8160", "435c7eefbd9e", "server_shift_jis"},
    {"MSKANJI", "C\\~\x81\x60", "435c7e8160", "435c7eefbd9e", "server_mskanji"},
    {"EUC_JP", "a\xa1\xc1", "61a1c1", "61efbd9e", "server_euc_jp_wave_dash"},
    {"WIN1258", "A\xec", "41ec", "41cc81", "server_win1258_mark"},
    {"WIN1255", "\xe0\xc8", "e0c8", "d790d6b8", "server_win1255_point"},
    {"UJIS", "a\xa1\xc1", "61a1c1", "61efbd9e", "ujis_wave_dash"},
    // Where the server reads some characters otherwise than any charset of glibc's,
    // under its names and glibc's.
    {"BIG5", "a\xa1\x45", "61a145", "61e280a2", "server_big5"},
    {"CP950", "a\xa1\x45", "61a145", "61e280a2", "big5_cp950"},
    {"UHC", "a\xc9\xa1", "61c9a1", "61ee8080", "server_uhc"},
    {"GB18030", "a\xa6\xd9", "61a6d9", "61ee9e8d", "server_gb18030", true},
    {"JOHAB", "C:\\x", "433a5c78", "433a5c78", "server_johab"},  // its hangul it refuses
    {"SHIFT_JIS_2004", "C\\~", "435c7e", "435c7e", "server_shift_jis_2004"},
    {"EUC_JIS_2004", "a\xa1\xef", "61a1ef", "61c2a5", "server_euc_jis_2004"},
};

// Runs the program on the data source `dsn` under the code page (with "wide": on a wide
// connection); it must store the page's text as its characters, read back its bytes,
// and read it as SQL_C_WCHAR as the same characters.
ProcessResult ExpectTextKept(const char *dsn, const CodePage &page, bool wide) {
    const char *program = getenv("QV_NARROW_APP");
    EXPECT_NE(program, nullptr) << "QV_NARROW_APP names the test program: run through ctest";
    if (program == nullptr) return {};
    const TestServer &s = *TestServerOrNull();
    std::vector<std::pair<std::string, std::string>> env;
    if (page.name != nullptr) env.emplace_back("QV_ANSI_CHARSET", page.name);
    std::vector<std::string> args = {program, dsn, s.md5User, s.md5Password, page.text};
    if (wide) args.push_back("wide");
    ProcessResult run = RunProcess(args, env, "", 90);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    for (const char *stored : {"stored1", "stored2", "stored3"})
        EXPECT_EQ(OutputValue(run.output, stored), page.utf8) << Describe(run);
    for (const char *read : {"read1", "read2", "read3"}) EXPECT_EQ(OutputValue(run.output, read), page.hex) << Describe(run);
    for (const char *w : {"wide1", "wide2", "wide3"}) EXPECT_EQ(OutputValue(run.output, w), page.utf8) << Describe(run);
    // A wide connection speaks UTF-8 with the server, which has every character.
    if (wide || page.holdsAll) {
        EXPECT_EQ(OutputValue(run.output, "array"), "stored 0 0") << Describe(run);
        EXPECT_EQ(OutputValue(run.output, "array_rows"), "2") << Describe(run);
    } else {
        EXPECT_EQ(OutputValue(run.output, "array"), "refused 7 5 22018") << Describe(run);  // UNUSED, ERROR
        const std::string diag = OutputValue(run.output, "array_diag");
        EXPECT_NE(diag.find("U+1F600"), std::string::npos) << Describe(run);
        EXPECT_NE(diag.find("Parameter 1 of parameter set 2: "), std::string::npos) << Describe(run);
        EXPECT_EQ(OutputValue(run.output, "array_rows"), "0") << Describe(run);
    }
    return run;
}

class NarrowApp : public ::testing::TestWithParam<std::tuple<Deliverable, CodePage>> {};

TEST_P(NarrowApp, TextInTheCodePageReachesTheServerAsItsCharacters) {
    const auto &[d, page] = GetParam();
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    const ProcessResult run = ExpectTextKept(d.dsn, page, false);
    EXPECT_EQ(OutputValue(run.output, "info_rc"), "1") << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "info"), "30332e0078") << Describe(run);  // "03.", NUL, untouched
    EXPECT_EQ(OutputValue(run.output, "info_length"), "5") << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Drivers, NarrowApp,
                         ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::ValuesIn(kCodePages)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).test;
                         });

// The same application on a wide connection of the wide deliverable: its SQL_C_CHAR
// data goes through the driver's own conversions of the code page.
class NarrowAppOnAWideConnection : public ::testing::TestWithParam<CodePage> {};

TEST_P(NarrowAppOnAWideConnection, TextInTheCodePageRoundTripsThroughTheDriver) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    ExpectTextKept(kWide.dsn, GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Wide, NarrowAppOnAWideConnection, ::testing::ValuesIn(kCodePages),
                         [](const auto &info) { return std::string(info.param.test); });

class NarrowAppRefused : public ::testing::TestWithParam<Deliverable> {
protected:
    // Runs the program under `charset` on the data source, or on `database` of the
    // test server; it must fail to connect with the driver's `words`, and the server's
    // `reason` when given.
    void ExpectRefused(const char *charset, const std::string &database, const char *words, const char *reason) {
        const char *program = getenv("QV_NARROW_APP");
        ASSERT_NE(program, nullptr) << "QV_NARROW_APP names the test program: run through ctest";
        const TestServer &s = *TestServerOrNull();
        const std::string dsn =
            database.empty() ? GetParam().dsn : std::string("DSN=") + GetParam().dsn + ";DATABASE=" + database;
        ProcessResult run =
            RunProcess({program, dsn, s.md5User, s.md5Password, "a\x82"}, {{"QV_ANSI_CHARSET", charset}}, "", 90);
        EXPECT_EQ(run.exitCode, 1) << Describe(run);
        EXPECT_NE(run.output.find("failed=Connect("), std::string::npos) << Describe(run);
        EXPECT_NE(run.output.find(words), std::string::npos) << Describe(run);
        if (reason != nullptr) {
            EXPECT_NE(run.output.find(reason), std::string::npos) << Describe(run);
        }
    }
};

TEST_P(NarrowAppRefused, ACodePageTheServerCannotSpeakIsRefusedAtTheConnect) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    ExpectRefused("CP437", "", "no client encoding for the ANSI code page CP437 (QV_ANSI_CHARSET)", nullptr);
    // A name neither iconv nor the server knows, and names of the server's that give no
    // charset to read text in: the application's text could only be taken for UTF-8.
    for (const char *name : {"WIN1525", "NO-SUCH-CHARSET", "SQL_ASCII", "MULE_INTERNAL"}) {
        SCOPED_TRACE(name);
        const std::string words = std::string("QV_ANSI_CHARSET names ") + name +
                                  ", which is neither a charset iconv knows as ASCII-compatible nor an "
                                  "encoding of the server";
        ExpectRefused(name, "", words.c_str(), nullptr);
    }
    // The server has WIN1251, but no conversion between it and a LATIN1 database.
    const std::string database = "qv_latin1_" + std::to_string(getpid());
    ASSERT_EQ(Psql("CREATE DATABASE " + database + " ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"),
              "");
    ExpectRefused("CP1251", database,
                  "The server refused the client encoding WIN1251 for the ANSI code page CP1251 (QV_ANSI_CHARSET)",
                  "invalid value for parameter \"client_encoding\": \"WIN1251\"");
    Psql("DROP DATABASE IF EXISTS " + database);
}

INSTANTIATE_TEST_SUITE_P(Drivers, NarrowAppRefused, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
