// Narrow text in the multibyte code pages whose characters may end in an ASCII byte
// (SJIS and its other names, SHIFT_JIS_2004, BIG5, GBK, GB18030, UHC, JOHAB): every
// two-byte sequence ending in '\', '{', '}', '?' or '_' (SHIFT_JIS_2004's 0x815F is a
// backslash to the server) that the server reads is stored as the
// server reads the bytes sent, as a parameter (alone, and before "n", "x41", a quote or
// a backslash) and, for a character, in the statement's text (in '...' and E'...'
// literals and an escape before markers, under either setting of
// standard_conforming_strings, and as an identifier), and a character ending in a
// backslash byte followed by a wildcard in a search pattern of SQLColumns finds the
// column named so; a sequence the server does not read
// is refused, never stored as something else.  The values are read back as the server
// writes them.  A keyset cursor changes rows of a table whose name and keys hold such a
// character, opened with it in its literals, and the catalog calls find that table by
// a pattern that holds it.  A call escape runs the function whose unquoted name holds
// characters ending in '}' and '{'.
// 1. A plain C application (narrow_trail_app.c), on each deliverable.
// 2. pyodbc with the code page set by setencoding and setdecoding, on the narrow one.
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

struct TrailCharset {
    const char *name;      // QV_ANSI_CHARSET
    const char *encoding;  // the server's name of it
    const char *python;    // Python's codec of it
    bool readsAny;         // the server reads some such sequence (JOHAB: none of them)
};
const TrailCharset kTrailCharsets[] = {
    {"SJIS", "SJIS", "cp932", true},
    {"SHIFT_JIS", "SJIS", "cp932", true},
    {"MSKANJI", "SJIS", "cp932", true},
    {"WIN932", "SJIS", "cp932", true},
    {"CP932", "SJIS", "cp932", true},
    {"SHIFT_JIS_2004", "SHIFT_JIS_2004", "shift_jis_2004", true},
    {"BIG5", "BIG5", "cp950", true},
    {"GBK", "GBK", "gbk", true},
    {"GB18030", "GB18030", "gb18030", true},
    {"UHC", "UHC", "cp949", false},
    {"JOHAB", "JOHAB", "johab", false},
};

std::string Label(const TrailCharset &c) { return c.name; }
void PrintTo(const TrailCharset &c, std::ostream *out) { *out << c.name; }

class NarrowTrail : public ::testing::TestWithParam<std::tuple<Deliverable, TrailCharset>> {};

TEST_P(NarrowTrail, EveryCharacterEndingInAnAsciiByteIsStoredAsTheServerReadsIt) {
    const auto &[d, cs] = GetParam();
    SKIP_WITHOUT_SERVER();
    HangGuard guard(240);
    const char *program = getenv("QV_NARROW_TRAIL_APP");
    ASSERT_NE(program, nullptr) << "QV_NARROW_TRAIL_APP names the test program: run through ctest";
    const TestServer &s = *TestServerOrNull();
    const std::string connect = std::string("DSN=") + d.dsn + ";UID=" + s.md5User + ";PWD=" + s.md5Password;
    ProcessResult run = RunProcess({program, connect, cs.encoding}, {{"QV_ANSI_CHARSET", cs.name}}, "", 200);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.output.find("bad="), std::string::npos) << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "sequences"), "630") << Describe(run);
    if (cs.readsAny) {
        EXPECT_NE(OutputValue(run.output, "readable"), "0") << Describe(run);
    }
    EXPECT_EQ(OutputValue(run.output, "rows"), OutputValue(run.output, "expected")) << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "mismatches"), "0") << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "readback"), "0") << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "patternsfound"), OutputValue(run.output, "patterns")) << Describe(run);
    // A keyset cursor changed both rows it read; SQLTables and SQLColumns found the table
    // (one row) and its two columns.
    if (OutputValue(run.output, "cursor") != "none") {
        EXPECT_EQ(OutputValue(run.output, "changed"), "2") << Describe(run);
        EXPECT_EQ(OutputValue(run.output, "found"), "3") << Describe(run);
    }
    // The call ran the function its name names, once, with its argument.
    if (OutputValue(run.output, "called") != "none") {
        EXPECT_EQ(OutputValue(run.output, "callreturned"), "42") << Describe(run);
        EXPECT_EQ(OutputValue(run.output, "callreceived"), "21") << Describe(run);
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, NarrowTrail,
                         ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::ValuesIn(kTrailCharsets)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + Label(std::get<1>(info.param));
                         });

// 3. Under SQL_ATTR_METADATA_ID every catalog call finds the object a name of such
// characters (a later byte reading as a letter, '_', '%' or '\\'), unquoted or quoted,
// names, and no other (narrow_metadata_id_app.c).
class NarrowMetadataId : public ::testing::TestWithParam<std::tuple<Deliverable, TrailCharset>> {};

TEST_P(NarrowMetadataId, EveryCatalogCallFindsTheObjectTheNameNames) {
    const auto &[d, cs] = GetParam();
    SKIP_WITHOUT_SERVER();
    HangGuard guard(240);
    const char *program = getenv("QV_NARROW_METADATA_ID_APP");
    ASSERT_NE(program, nullptr) << "QV_NARROW_METADATA_ID_APP names the test program: run through ctest";
    const TestServer &s = *TestServerOrNull();
    const std::string connect = std::string("DSN=") + d.dsn + ";UID=" + s.md5User + ";PWD=" + s.md5Password;
    ProcessResult run = RunProcess({program, connect, cs.encoding}, {{"QV_ANSI_CHARSET", cs.name}}, "", 200);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.output.find("bad="), std::string::npos) << Describe(run);
    if (cs.readsAny) {
        EXPECT_NE(OutputValue(run.output, "names"), "0") << Describe(run);
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, NarrowMetadataId,
                         ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::ValuesIn(kTrailCharsets)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + Label(std::get<1>(info.param));
                         });

// argv: connect string, the server's encoding, Python's codec.  Prints "bad=..." per
// fault and the counts.
constexpr const char kScript[] = R"py(
import sys
import pyodbc
conn, encoding, codec = sys.argv[1:4]
c = pyodbc.connect(conn, autocommit=True)
c.setencoding(encoding=codec)
c.setdecoding(pyodbc.SQL_CHAR, encoding=codec)
cur = c.cursor()
cur.execute("create temp table qv_trail (id int, hex text, v text)")
cur.execute("create function pg_temp.qv_reads(b bytea, e text) returns int language plpgsql as "
            "$$declare t text; begin t := convert_from(b, e); "
            "return case when t ~ '[^\\x01-\\x7f]' then length(t) else -length(t) end; "
            "exception when others then return 0; end$$")
cur.execute("select encode(b, 'hex'), pg_temp.qv_reads(b, ?) from (select decode(lpad(to_hex(l), 2, '0') || "
            "lpad(to_hex(t), 2, '0'), 'hex') b from generate_series(129, 254) l, "
            "unnest(array[92, 123, 125, 63, 95]) t) s order by 1", encoding)
seqs = [(bytes.fromhex(h), n) for h, n in cur.fetchall()]
sent = 0
ident = 0
for b, n in seqs:
    if n == 0:
        continue
    try:
        text = b.decode(codec)
    except UnicodeDecodeError:
        continue
    if text.encode(codec) != b:
        continue
    for suffix in ["", "n", "x41", "'", "\\"]:
        value = text + suffix
        ident += 1
        try:
            cur.execute("insert into qv_trail values (?, ?, ?)", ident, value.encode(codec).hex(), value)
            sent += 1
        except pyodbc.Error as e:
            print("bad=parameter", ascii(value), "refused:", e)
bad = cur.execute("select hex from qv_trail where v is distinct from convert_from(decode(hex, 'hex'), ?)",
                  encoding).fetchall()
for (h,) in bad:
    print("bad=stored otherwise:", h)
readback = 0
for h, v in cur.execute("select encode(convert_to(v, ?), 'hex'), v from qv_trail order by id", encoding).fetchall():
    if v != bytes.fromhex(h).decode(codec):
        readback += 1
        print("bad=read back", h, ascii(v))
print("sent=%d" % sent)
print("mismatches=%d" % len(bad))
print("readback=%d" % readback)
c.close()
)py";

class NarrowTrailPyodbc : public ::testing::TestWithParam<TrailCharset> {};

TEST_P(NarrowTrailPyodbc, EveryCharacterEndingInAnAsciiByteIsStoredAsTheServerReadsIt) {
    SKIP_WITHOUT_SERVER();
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(240);
    const TrailCharset &cs = GetParam();
    const TestServer &s = *TestServerOrNull();
    auto env = PythonHostEnv();
    env.emplace_back("QV_ANSI_CHARSET", cs.name);
    ProcessResult run = RunProcess({"/usr/bin/python3", "-c", kScript, PyodbcConnect(kNarrow.dsn, s.md5User, s.md5Password),
                                    cs.encoding, cs.python},
                                   env, "", 200);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.output.find("bad="), std::string::npos) << Describe(run);
    if (cs.readsAny) {
        EXPECT_NE(OutputValue(run.output, "sent"), "0") << Describe(run);
    }
    EXPECT_EQ(OutputValue(run.output, "mismatches"), "0") << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "readback"), "0") << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(CodePages, NarrowTrailPyodbc, ::testing::ValuesIn(kTrailCharsets),
                         [](const auto &info) { return Label(info.param); });

}  // namespace
