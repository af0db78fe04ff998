// Connect strings and the key table: scanning pairs with brace quoting, quoting values
// so they read back unchanged, matching keys, and completing missing keys from a
// configuration source (here a fake that records what it was asked).
#include "odbc/connect/connect_keys.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "odbc/connect/connect_config.h"
#include "support/test_files.h"
#include "util/connect_string.h"

namespace {

TEST(ConnectString, PairsAndBraces) {
    const struct {
        const char *in;
        std::vector<std::pair<std::string, std::string>> pairs;  // key, value ("-" no '=')
    } kCases[] = {
        {"DSN=pg;uid=joe", {{"DSN", "pg"}, {"uid", "joe"}}},
        {"DSN=a=b", {{"DSN", "a=b"}}},
        {"A= x ;junk;;B=", {{"A", " x "}, {"junk", "-"}, {"", "-"}, {"B", ""}}},
        {"PWD={a;b};UID=u", {{"PWD", "a;b"}, {"UID", "u"}}},
        // "}}" is one brace and does not close the value.
        {"PWD={a}};HOST=x}", {{"PWD", "a};HOST=x"}}},
        {"PWD={}}}", {{"PWD", "}"}}},
        // Text after the closing brace up to ';' is ignored.
        {"PWD={x}junk;UID=u", {{"PWD", "x"}, {"UID", "u"}}},
        // A brace never closed takes the rest of the text: no further pair.
        {"PWD={x;HOST=h", {{"PWD", "{x;HOST=h"}}},
        {"A=1;B={;C=3", {{"A", "1"}, {"B", "{;C=3"}}},
        // A brace inside a plain value is a character.
        {"DRIVER=a{b}", {{"DRIVER", "a{b}"}}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.in);
        std::string_view rest = c.in;
        ConnectPair pair;
        std::vector<std::pair<std::string, std::string>> got;
        bool unclosed = false;
        while (ConnectStringNextPair(&rest, &pair)) {
            EXPECT_FALSE(unclosed) << "a pair after an unclosed value";
            unclosed = pair.unclosed;
            got.emplace_back(std::string(pair.key), pair.hasValue ? ConnectPairValue(pair) : "-");
        }
        EXPECT_EQ(got, c.pairs);
    }
}

// A value opened with '{' and never closed ends the scan where it opens: keys before
// it keep their values, it and everything after it give none, and the table says where
// (and which of the driver's keys, -1 for another).
TEST(ConnectKeys, UnclosedBraceEndsTheScan) {
    const struct {
        const char *in;
        size_t at;
        int row;
    } kCases[] = {
        {"UID=md5user;PWD={abc;UID=postgres", 16, static_cast<int>(ConnectKey::kPwd)},
        {"DSN=pg;X={a;PWD=p", 9, -1},
        {"DRIVER={Quorvan", 7, static_cast<int>(ConnectKey::kDriver)},
        {"PWD={a}};UID=u", 4, static_cast<int>(ConnectKey::kPwd)},  // "}}" closes nothing
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.in);
        ConnectKeyTable t;
        ConnectKeysScan(&t, c.in);
        EXPECT_EQ(t.unclosedAt, c.at);
        EXPECT_EQ(t.unclosedRow, c.row);
        EXPECT_EQ(t.Value(ConnectKey::kPwd), nullptr);
        EXPECT_EQ(t.Value(ConnectKey::kDriver), nullptr);
    }
    ConnectKeyTable t;
    ConnectKeysScan(&t, "UID=md5user;PWD={abc;UID=postgres");
    EXPECT_STREQ(t.Value(ConnectKey::kUid), "md5user");
    ConnectKeysScan(&t, "UID=u;PWD={a;b}");
    EXPECT_EQ(t.unclosedAt, std::string_view::npos);
    EXPECT_STREQ(t.Value(ConnectKey::kPwd), "a;b");
}

TEST(ConnectString, QuotedValuesReadBackUnchanged) {
    for (const char *value : {"plain", "", "a;b", "{x", "a}b", "}", "x;HOST=elsewhere;}}{y}", "{}", " b l "}) {
        SCOPED_TRACE(value);
        std::string text = "PWD=";
        ConnectValueAppend(&text, value);
        text += ";HOST=h";
        std::string_view rest = text;
        ConnectPair pair;
        ASSERT_TRUE(ConnectStringNextPair(&rest, &pair));
        EXPECT_EQ(ConnectPairValue(pair), value);
        ASSERT_TRUE(ConnectStringNextPair(&rest, &pair));
        EXPECT_EQ(pair.key, "HOST");
        EXPECT_FALSE(ConnectStringNextPair(&rest, &pair));
    }
    std::string plain;
    ConnectValueAppend(&plain, "a}b=c");
    EXPECT_EQ(plain, "a}b=c");  // needs no braces
}

TEST(ConnectKeys, ScanMatchesKeysInAnyCaseAndIgnoresTheRest) {
    ConnectKeyTable t;
    ConnectKeysScan(&t, "DSN=pg;uid=joe;Pwd=x;EXTRA=1;junk;FBS=1;fbs=2");
    EXPECT_STREQ(t.Value(ConnectKey::kDsn), "pg");
    EXPECT_STREQ(t.Value(ConnectKey::kUid), "joe");
    EXPECT_STREQ(t.Value(ConnectKey::kPwd), "x");
    EXPECT_STREQ(t.Value(ConnectKey::kFbs), "2");  // the last one given
    int supplied = 0;
    for (const auto &row : t.rows) supplied += row.supplied ? 1 : 0;
    EXPECT_EQ(supplied, 4);
    EXPECT_EQ(t.Value(ConnectKey::kHost), nullptr);
    ConnectKeysScan(&t, "");
    EXPECT_EQ(t.Value(ConnectKey::kDsn), nullptr);
}

// A configuration source that answers "<section>/<name>" and records each question.
std::vector<std::string> gAsked;
std::string FakeProfile(const std::string &section, const char *name, uint32_t) {
    gAsked.push_back("profile " + section + " " + name);
    if (std::string(name) == "UID") return "";
    return section + "/" + name;
}
bool FakeFileDsn(const std::string &file, const char *key, uint32_t, std::string *value) {
    gAsked.push_back("file " + file + " " + key);
    *value = std::string("F:") + key;
    return true;
}
const ConfigSource kFake = {FakeProfile, FakeFileDsn};

TEST(ConnectKeys, CompletionFromTheDsnTheFileOrDefault) {
    ConnectKeyTable t;
    gAsked.clear();
    ConnectKeysScan(&t, "DSN=pg;PWD=given;FILEDSN=f.dsn");
    ConnectKeysComplete(&t, kFake);
    EXPECT_EQ(t.Text(ConnectKey::kHost), "pg/PgrSQLHost");
    EXPECT_EQ(t.Text(ConnectKey::kDatabase), "pg/PgrSQLDatabase");
    EXPECT_EQ(t.Text(ConnectKey::kUid), "pg/LastUser");  // UID empty in the section
    EXPECT_EQ(t.Text(ConnectKey::kPwd), "given");
    EXPECT_EQ(t.Value(ConnectKey::kDriver), nullptr);  // never read from configuration
    for (const std::string &q : gAsked) EXPECT_EQ(q.find("PWD"), std::string::npos) << q;

    gAsked.clear();
    ConnectKeysScan(&t, "FILEDSN=f.dsn");
    ConnectKeysComplete(&t, kFake);
    EXPECT_EQ(t.Text(ConnectKey::kHost), "F:HOST");  // under the key, not the odbc.ini name
    EXPECT_EQ(t.Text(ConnectKey::kNoTransact), "F:NOTRANSACT");
    EXPECT_EQ(gAsked.front(), "file f.dsn UID");

    ConnectKeysScan(&t, "HOST=h");
    ConnectKeysComplete(&t, kFake);
    EXPECT_EQ(t.Text(ConnectKey::kHost), "h");
    EXPECT_EQ(t.Text(ConnectKey::kPort), "Default/PgrSQLPort");
    EXPECT_EQ(t.Text(ConnectKey::kUid), "");  // Default has no LastUser fallback
    EXPECT_TRUE(t[ConnectKey::kUid].has);
}

TEST(ConnectKeys, ValueReadings) {
    for (const char *yes : {"TRUE", "true", "Yes", "yES", "1", "Y", "y", "on", "On", " TRUE ", "\tyes"})
        EXPECT_EQ(ConnectTruth(yes), std::optional<bool>(true)) << yes;
    for (const char *no : {"FALSE", "false", "No", "n", "0", "off", "OFF ", "N"})
        EXPECT_EQ(ConnectTruth(no), std::optional<bool>(false)) << no;
    for (const char *neither : {"", "  ", "yess", "2", "01", "T", "F", "onn", "enabled", "TRUE;"}) {
        EXPECT_EQ(ConnectTruth(neither), std::nullopt) << neither;
        EXPECT_FALSE(ConnectBool(neither)) << neither;
    }
    // Only the keys that take a truth value are judged, and an empty value is none.
    ConnectKeyTable t;
    ConnectKeysScan(&t, "NOAC=maybe;READONLY=1;JET=;IV= ;FBS=abc;HSFIX=tru;MASE=off");
    EXPECT_EQ(ConnectKeysNotTruth(t), (std::vector<ConnectKey>{ConnectKey::kNoac, ConnectKey::kHsfix}));
    EXPECT_TRUE(t.Bool(ConnectKey::kReadOnly));
    EXPECT_FALSE(t.Bool(ConnectKey::kNoac));
    EXPECT_EQ(DynCursSensitivityParse("disabled"), 2);
    EXPECT_EQ(DynCursSensitivityParse("Hi"), 1);
    EXPECT_EQ(DynCursSensitivityParse("x"), 0);
    EXPECT_EQ(DynCursSensitivityParse(nullptr), 0);
    EXPECT_STREQ(DynCursSensitivityName(2), "DISABLED");
    EXPECT_STREQ(DynCursSensitivityName(1), "HIGH");
    EXPECT_STREQ(DynCursSensitivityName(7), "LOW");
    EXPECT_EQ(LeadingNumber("100", 1000), 100u);
    EXPECT_EQ(LeadingNumber("12ab", 1000), 12u);
    EXPECT_EQ(LeadingNumber("-5", 1000), 0u);
    EXPECT_EQ(LeadingNumber("99999999999999999999999", 1000), 1000u);
}

TEST(ConnectKeys, ConfigurationValuesAreCutAtWholeCharacters) {
    std::string v = "ab\xC3\xA9";  // "abé": 4 bytes
    ConfigValueCut(&v, 4);          // at most 3 bytes: the é does not fit whole
    EXPECT_EQ(v, "ab");
    v = "abc";
    ConfigValueCut(&v, 4);
    EXPECT_EQ(v, "abc");
    ConfigValueCut(&v, 0);
    EXPECT_EQ(v, "");
}

// Reads odbc.ini and a file data source written to a temporary directory through the
// installer library, as a connect reads them, in a child process: the installer
// resolves its configuration paths once per process, so pointing them at this test's
// files must not outlast the test.  `check` returns what it found wrong ("" for
// nothing).
void WithConfigFiles(const std::function<std::string(const TempDir &)> &check) {
    TempDir dir;
    {
        std::ofstream ini(dir.File("odbc.ini"));
        ini << "[caf\xC3\xA9]\nUID=b\xC3\xB6" "b\n"
            << "[pg]\nPgrSQLDatabase=caf\xC3\xA9\nPWD=p\xC3\xA4\xE2\x82\xAC\n"
            << "[big]\nMaxRows=25000\nFetchBufferSize=4294967294\n";
        std::ofstream dsn(dir.File("conn.dsn"));
        dsn << "[ODBC]\nHOST=h\xC3\xA9\n";
    }
    EXPECT_EXIT(
        {
            setenv("ODBCINI", dir.File("odbc.ini").c_str(), 1);
            setenv("ODBCSYSINI", dir.path().c_str(), 1);
            const std::string wrong = check(dir);
            fputs(wrong.c_str(), stderr);
            _exit(wrong.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

std::string Differs(const char *what, const std::string &got, const std::string &want) {
    return got == want ? std::string() : std::string(what) + ": got [" + got + "], want [" + want + "]\n";
}

// Both widths read odbc.ini and file data sources through the installer library as the
// UTF-8 text they hold: a section name, value or file data source key with characters
// beyond ASCII comes back unchanged (the installer's wide functions widen each byte on
// its own, which would turn "café" into other characters and miss the section "café").
TEST(ConfigFiles, TextBeyondAsciiReadsBackUnchanged) {
    WithConfigFiles([](const TempDir &dir) {
        std::string wrong;
        for (char width : {'W', 'A'}) {
            const ConfigSource &source = ConnectConfig(width);
            const std::string w(1, width);
            wrong += Differs((w + " database").c_str(), source.profile("pg", "PgrSQLDatabase", 81), "caf\xC3\xA9");
            wrong += Differs((w + " password").c_str(), source.profile("pg", "PWD", 129), "p\xC3\xA4\xE2\x82\xAC");
            wrong += Differs((w + " section").c_str(), source.profile("caf\xC3\xA9", "UID", 129), "b\xC3\xB6" "b");
            std::string host;
            if (!source.fileDsn(dir.File("conn.dsn"), "HOST", 81, &host)) wrong += w + " file data source unread\n";
            wrong += Differs((w + " file data source").c_str(), host, "h\xC3\xA9");
        }
        return wrong;
    });
}

// A number read from configuration is never cut to fewer digits (MaxRows=25000 is not
// a cap of 2500): every 32-bit number fits its key.
TEST(ConfigFiles, NumbersAreReadWhole) {
    WithConfigFiles([](const TempDir &) {
        ConnectKeyTable t;
        ConnectKeysParse(&t, "DSN=big", 'A');
        return Differs("MaxRows", t.Text(ConnectKey::kMaxRows), "25000") +
               Differs("FetchBufferSize", t.Text(ConnectKey::kFbs), "4294967294");
    });
}
}  // namespace
