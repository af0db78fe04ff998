// What only the narrow deliverable does, through the driver manager:
//
// 1. SQLGetInfo answers the conversion masks in their narrow form: no conversion to a
//    wide type, which only the wide deliverable has.
// 2. SQLGetTypeInfo lists no wide type, and asked for one it has no row.
// 3. Result columns are described with the narrow SQL types.
// 4. A parameter bound as SQL_C_WCHAR arrives as its characters, sent in the code page
//    (wide_params_it.cpp has the ways of binding one); narrow text parameters arrive as
//    they were given, quotes and backslashes included; bytes that are no text of the
//    code page are an error.
// 5. isql and pyodbc, with the narrow driver under UTF-8 and under ISO-8859-1
//    (QV_ANSI_CHARSET), store and read back non-ASCII text as the characters they
//    mean; under ISO-8859-1 a character that code page lacks is an error, never a '?'.
//    pyodbc binding str as SQL_C_WCHAR (its default, and setencoding with SQL_WCHAR)
//    stores it likewise, one value or an array (fast_executemany); a value with a
//    character the code page lacks is refused with 22018 naming the parameter, and an
//    array holding one stores none of its sets.
#include <unistd.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

class NarrowOnly : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        const TestServer &server = *TestServerOrNull();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_ODBC(SQL_HANDLE_DBC, s_.dbc(),
                    s_.Connect(AppWidth::kNarrow, kNarrow.dsn, server.md5User, server.md5Password));
        ASSERT_ODBC(SQL_HANDLE_DBC, s_.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, s_.dbc(), &stmt_));
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
    // DATA_TYPE of every row of the current result (SQLFetch and SQLGetData).
    std::vector<int> DataTypes() {
        std::vector<int> types;
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt_);
            if (rc == SQL_NO_DATA) return types;
            EXPECT_TRUE(OdbcSucceeded("SQLFetch", rc, SQL_HANDLE_STMT, stmt_));
            if (!SQL_SUCCEEDED(rc)) return types;
            SQLSMALLINT type = 0;
            SQLLEN ind = 0;
            EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 2, SQL_C_SSHORT, &type, 0, &ind));
            types.push_back(type);
        }
    }

    DmSession s_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

class ConversionMasks : public ::testing::TestWithParam<std::tuple<Deliverable, AppWidth>> {};

// The wide conversions are answered to a wide application of the wide deliverable; a
// narrow application (which the wide deliverable serves through its narrow functions)
// gets the narrow masks, as from the narrow deliverable.
TEST_P(ConversionMasks, WideBitsOnlyForWideCallsOfTheWideDeliverable) {
    SKIP_WITHOUT_SERVER();
    const auto &[d, width] = GetParam();
    const TestServer &server = *TestServerOrNull();
    DmSession s;
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_ODBC(SQL_HANDLE_DBC, s.dbc(), s.Connect(width, d.dsn, server.md5User, server.md5Password));
    constexpr SQLUINTEGER kWideBits = SQL_CVT_WCHAR | SQL_CVT_WVARCHAR | SQL_CVT_WLONGVARCHAR;
    const bool wide = std::string(d.name) == kWide.name && width == AppWidth::kWide;
    for (SQLUSMALLINT type : {SQL_CONVERT_CHAR, SQL_CONVERT_VARCHAR, SQL_CONVERT_LONGVARCHAR, SQL_CONVERT_INTEGER,
                              SQL_CONVERT_SMALLINT, SQL_CONVERT_REAL, SQL_CONVERT_FLOAT, SQL_CONVERT_DOUBLE,
                              SQL_CONVERT_WCHAR, SQL_CONVERT_WVARCHAR, SQL_CONVERT_WLONGVARCHAR}) {
        SCOPED_TRACE(type);
        SQLUINTEGER mask = 0;
        EXPECT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLGetInfo(s.dbc(), type, &mask, sizeof mask, nullptr));
        EXPECT_NE(mask & SQL_CVT_CHAR, 0u) << std::hex << mask;
        EXPECT_EQ(mask & kWideBits, wide ? kWideBits : 0u) << std::hex << mask;
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, ConversionMasks,
                         ::testing::Combine(::testing::Values(kWide, kNarrow),
                                            ::testing::Values(AppWidth::kNarrow, AppWidth::kWide)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    AppWidthName(std::get<1>(info.param));
                         });

TEST_F(NarrowOnly, TypeInformationHasNoWideType) {
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetTypeInfo(stmt_, SQL_ALL_TYPES));
    SQLSMALLINT columns = 0;
    EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLNumResultCols(stmt_, &columns));
    EXPECT_EQ(columns, 19);
    std::vector<int> types = DataTypes();
    EXPECT_FALSE(types.empty());
    for (int t : types) EXPECT_TRUE(t != SQL_WCHAR && t != SQL_WVARCHAR && t != SQL_WLONGVARCHAR) << t;
    EXPECT_NE(std::find(types.begin(), types.end(), SQL_VARCHAR), types.end());
    for (SQLSMALLINT wide : {SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR}) {
        SCOPED_TRACE(wide);
        SQLFreeStmt(stmt_, SQL_CLOSE);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetTypeInfo(stmt_, wide));
        EXPECT_TRUE(DataTypes().empty());
    }
}

TEST_F(NarrowOnly, ColumnsAreDescribedNarrow) {
    SQLCHAR sql[] = "select 'a'::varchar(10), 'b'::text, 'c'::char(3)";
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, sql, SQL_NTS));
    const struct {
        SQLSMALLINT type;
        SQLULEN size;
    } kExpect[] = {{SQL_VARCHAR, 10}, {SQL_LONGVARCHAR, 8000}, {SQL_CHAR, 3}};
    for (SQLUSMALLINT c = 1; c <= 3; ++c) {
        SCOPED_TRACE(c);
        SQLCHAR name[64];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLDescribeCol(stmt_, c, name, sizeof name, &nameLength, &type, &size, &digits, &nullable));
        EXPECT_EQ(type, kExpect[c - 1].type);
        EXPECT_EQ(size, kExpect[c - 1].size);
    }
}

TEST_F(NarrowOnly, WideAndNarrowParametersArriveWhole) {
    const struct {
        const char *text;        // what the server reads back, in the code page (UTF-8)
        std::u16string wide;     // bound as SQL_C_WCHAR when not empty, else text as SQL_C_CHAR
    } kCases[] = {
        {"it's", u""}, {"x\\", u""}, {"\\'; select 1; --", u""}, {"caf\xc3\xa9", u""},
        {"a\xc3\xa9'", u"a\u00e9'"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        std::string value = c.text;
        std::u16string wide = c.wide;
        SQLLEN length = SQL_NTS;
        if (wide.empty()) {
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, value.data(),
                                         static_cast<SQLLEN>(value.size() + 1), &length));
        } else {
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 40, 0, wide.data(),
                                         static_cast<SQLLEN>(wide.size() * 2 + 2), &length));
        }
        SQLCHAR echo[] = "select ?::text";
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, echo, SQL_NTS));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetch(stmt_));
        char out[64] = {};
        SQLLEN ind = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 1, SQL_C_CHAR, out, sizeof out, &ind));
        EXPECT_EQ(std::string(out), value);
    }

    // Bytes that are no text of the code page (UTF-8 here) are refused, not replaced.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    char invalid[] = "caf\xe9";
    SQLLEN length = SQL_NTS;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, invalid, sizeof invalid,
                                 &length));
    SQLCHAR echo[] = "select ?::text";
    EXPECT_TRUE(DriverReportedError(SQLExecDirect(stmt_, echo, SQL_NTS), SQL_HANDLE_STMT, stmt_));
}

// ---- Host programs under each code page ----

struct CodePage {
    const char *name;     // QV_ANSI_CHARSET, or null for the default (UTF-8)
    const char *cafe;     // "café" in this code page
    const char *python;   // Python's name of the code page
};
const CodePage kCodePages[] = {
    {nullptr, "caf\xc3\xa9", "utf-8"},
    {"ISO-8859-1", "caf\xe9", "latin-1"},
};
void PrintTo(const CodePage &c, std::ostream *out) { *out << (c.name ? c.name : "UTF-8"); }
std::string CodePageLabel(const CodePage &c) { return c.name ? "latin1" : "utf8"; }

// The environment of a host program that is not sanitized (see isql_it.cpp), with the
// code page set.
std::vector<std::pair<std::string, std::string>> HostEnv(const CodePage &cp, bool leaks) {
    std::vector<std::pair<std::string, std::string>> env;
    if (const char *runtime = getenv("QV_ASAN_RUNTIME"); runtime != nullptr && *runtime != '\0') {
        env.emplace_back("LD_PRELOAD", runtime);
        const char *asan = getenv("ASAN_OPTIONS");
        const char *source = getenv("QV_SOURCE_DIR");
        const std::string dir = source != nullptr ? source : ".";
        env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                             (leaks ? ":detect_leaks=1" : ":detect_leaks=0") +
                                             ":suppressions=" + dir + "/tests/asan_host.supp");
        if (access((dir + "/tests/lsan_host.supp").c_str(), R_OK) == 0)
            env.emplace_back("LSAN_OPTIONS", "suppressions=" + dir + "/tests/lsan_host.supp");
    }
    if (cp.name != nullptr) env.emplace_back("QV_ANSI_CHARSET", cp.name);
    return env;
}

class NarrowHost : public ::testing::TestWithParam<CodePage> {};

TEST_P(NarrowHost, IsqlStoresAndReadsNonAsciiText) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    const CodePage &cp = GetParam();
    const TestServer &server = *TestServerOrNull();
    const std::string input = std::string("create temp table qv_narrow (v varchar(20))\n") +
                              "insert into qv_narrow values ('" + cp.cafe + "')\n" +
                              "select v, length(v), v = 'caf' || chr(233) from qv_narrow\n" +
                              "select chr(8364)\n";
    ProcessResult run = RunProcess({"isql", "-v", "-b", "-d|", kNarrow.dsn, server.md5User, server.md5Password},
                                   HostEnv(cp, true), input, 90);
    ASSERT_TRUE(run.started) << Describe(run);
    EXPECT_EQ(run.signal, 0) << Describe(run);
    for (const char *report : {"Sanitizer", "runtime error:"})
        EXPECT_EQ(run.output.find(report), std::string::npos) << Describe(run);
    EXPECT_EQ(run.output.find("Could not SQLConnect"), std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find(std::string(cp.cafe) + "|4|1"), std::string::npos) << Describe(run);
    // The euro sign: its UTF-8 bytes, or under ISO-8859-1 the server's refusal.
    if (cp.name != nullptr)
        EXPECT_NE(run.output.find("has no equivalent in encoding"), std::string::npos) << Describe(run);
    else
        EXPECT_NE(run.output.find("\n\xe2\x82\xac\n"), std::string::npos) << Describe(run);
}

constexpr const char kPython[] = "/usr/bin/python3";

// argv: connect string, code page; prints what it read back.
constexpr const char kScript[] = R"py(
import sys
import pyodbc
enc = sys.argv[2]
c = pyodbc.connect(sys.argv[1], autocommit=True)
c.setencoding(encoding=enc)
c.setdecoding(pyodbc.SQL_CHAR, encoding=enc)
print("connected", c.getinfo(pyodbc.SQL_DRIVER_NAME))
cur = c.cursor()
cur.execute("create temp table qv_narrow (v varchar(20))")
cur.execute("insert into qv_narrow values (?)", "caf\u00e9")
cur.execute("select v, length(v) from qv_narrow where v = ?", "caf\u00e9")
row = cur.fetchone()
print("read", ascii(row[0]), row[1])
try:
    cur.execute("select chr(8364)")
    print("euro", ascii(cur.fetchone()[0]))
except pyodbc.Error as e:
    print("euro failed:", "no equivalent" in str(e))
c.close()
)py";

TEST_P(NarrowHost, PyodbcStoresAndReadsNonAsciiText) {
    SKIP_WITHOUT_SERVER();
    if (access(kPython, X_OK) != 0 || RunProcess({kPython, "-c", "import pyodbc"}, {}, "", 60).exitCode != 0)
        GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    const CodePage &cp = GetParam();
    const TestServer &s = *TestServerOrNull();
    ProcessResult run = RunProcess(
        {kPython, "-c", kScript, std::string("DSN=") + kNarrow.dsn + ";UID=" + s.md5User + ";PWD=" + s.md5Password,
         cp.python},
        HostEnv(cp, false), "", 90);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_NE(run.output.find("connected quorvana.so"), std::string::npos) << Describe(run);
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find("read 'caf\\xe9' 4"), std::string::npos) << Describe(run);
    if (cp.name != nullptr)
        EXPECT_NE(run.output.find("euro failed: True"), std::string::npos) << Describe(run);
    else
        EXPECT_NE(run.output.find("euro '\\u20ac'"), std::string::npos) << Describe(run);
}

// argv: connect string, "default" (str bound as SQL_C_WCHAR, pyodbc's default) or
// "explicit" (setencoding with SQL_WCHAR), the code page's Python codec.
constexpr const char kWideScript[] = R"py(
import sys
import pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=True)
if sys.argv[2] == "explicit":
    c.setencoding(encoding="utf-16le", ctype=pyodbc.SQL_WCHAR)
c.setdecoding(pyodbc.SQL_CHAR, encoding=sys.argv[3])
cur = c.cursor()
cur.execute("create temp table qv_wide (k int, v text)")
def run(name, fn):
    try:
        fn()
        print(name, "ok")
    except pyodbc.Error as e:
        print(name, "failed:", e.args[0], e.args[1])
cafe = "caf\u00e9 it's \\"
expected = {1: cafe, 2: "\u00e9t\u00e9 " * 1000, 3: cafe, 4: "\u00e9t\u00e9", 5: "\u20ac", 6: cafe, 7: "\u20ac"}
run("one", lambda: cur.execute("insert into qv_wide values (1, ?)", expected[1]))
run("long", lambda: cur.execute("insert into qv_wide values (2, ?)", expected[2]))
cur.fast_executemany = True
run("many", lambda: cur.executemany("insert into qv_wide values (?, ?)", [(3, expected[3]), (4, expected[4])]))
cur.fast_executemany = False
run("euro", lambda: cur.execute("insert into qv_wide values (5, ?)", expected[5]))
cur.fast_executemany = True
run("many_euro", lambda: cur.executemany("insert into qv_wide values (?, ?)", [(6, expected[6]), (7, expected[7])]))
cur.fast_executemany = False
rows = cur.execute("select k, v from qv_wide order by k").fetchall()
print("rows=" + " ".join("%d:%s" % (k, v == expected[k]) for k, v in rows))
c.close()
)py";

TEST_P(NarrowHost, PyodbcSendsStrAsWideText) {
    SKIP_WITHOUT_SERVER();
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    const CodePage &cp = GetParam();
    const TestServer &s = *TestServerOrNull();
    for (const char *mode : {"default", "explicit"}) {
        SCOPED_TRACE(mode);
        ProcessResult run = RunProcess(
            {kPython, "-c", kWideScript, PyodbcConnect(kNarrow.dsn, s.md5User, s.md5Password), mode, cp.python},
            HostEnv(cp, false), "", 90);
        ASSERT_EQ(run.exitCode, 0) << Describe(run);
        EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
        for (const char *step : {"one ok", "long ok", "many ok"})
            EXPECT_NE(run.output.find(step), std::string::npos) << step << "\n" << Describe(run);
        if (cp.name == nullptr) {
            EXPECT_NE(run.output.find("euro ok"), std::string::npos) << Describe(run);
            EXPECT_NE(run.output.find("many_euro ok"), std::string::npos) << Describe(run);
            EXPECT_EQ(OutputValue(run.output, "rows"), "1:True 2:True 3:True 4:True 5:True 6:True 7:True")
                << Describe(run);
            continue;
        }
        EXPECT_NE(run.output.find("euro failed: 22018 [22018] [Tessaril][ODBC][Driver]Parameter 1 of parameter set 1: "
                                  "its text holds U+20AC, which the client charset ISO-8859-1 cannot hold; it is "
                                  "refused and nothing is sent"),
                  std::string::npos)
            << Describe(run);
        EXPECT_NE(run.output.find("many_euro failed: 22018"), std::string::npos) << Describe(run);
        EXPECT_NE(run.output.find("Parameter 2 of parameter set 2: its text holds U+20AC"), std::string::npos)
            << Describe(run);
        EXPECT_EQ(OutputValue(run.output, "rows"), "1:True 2:True 3:True 4:True") << Describe(run);
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, NarrowHost, ::testing::ValuesIn(kCodePages),
                         [](const auto &info) { return CodePageLabel(info.param); });

}  // namespace
