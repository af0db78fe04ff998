// pyodbc (Debian's python3-pyodbc under /usr/bin/python3) with the driver: a Python
// application connects with a connect string, runs a query and closes; a wrong
// password is refused with its SQLSTATE; long text read in pieces joins to the value.  Skipped when python3 or pyodbc is not
// installed.  Python is not sanitized: the sanitizer runtime is preloaded for the
// driver, and leak checking is off because the interpreter keeps memory to its end
// (the driver's leaks are checked by the other tests).
#include <unistd.h>

#include <cstdlib>
#include <tuple>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

constexpr const char kPython[] = "/usr/bin/python3";

// Connects with argv[1], prints what happened at each step, exits 3 on a refused connect.
constexpr const char kScript[] = R"(
import sys
import pyodbc
try:
    c = pyodbc.connect(sys.argv[1], autocommit=True)
except pyodbc.Error as e:
    print("connect failed:", e.args[0], e.args[1])
    sys.exit(3)
print("connected")
cur = c.cursor()
cur.execute("select 1")
print("value", cur.fetchone()[0])
c.close()
print("closed")
)";

// Inserts None into a column of every type (pyodbc asks SQLDescribeParam for the type
// of a None parameter) and counts the NULLs.
constexpr const char kNoneScript[] = R"py(
import sys
import pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=True)
if c.getinfo(pyodbc.SQL_DRIVER_NAME) == "quorvana.so":
    # The narrow driver takes text in its code page (UTF-8 here) and refuses
    # SQL_C_WCHAR parameters, pyodbc's default for str.
    c.setencoding(encoding="utf-8")
cur = c.cursor()
cur.execute("drop table if exists qv_none_it")
types = ["smallint", "integer", "bigint", "numeric(10,2)", "real", "double precision",
         "boolean", "char(5)", "varchar(20)", "text", "date", "time", "timestamp", "bytea"]
cur.execute("create table qv_none_it (k int, tag varchar(5), %s)" %
            ", ".join("c%d %s" % (i, t) for i, t in enumerate(types)))
for i, t in enumerate(types):
    try:
        cur.execute("insert into qv_none_it (k, c%d) values (%d, ?)" % (i, i), None)
        cur.execute("insert into qv_none_it (k, c%d, tag) values (?, ?, ?)" % i, i, None, "x")
    except pyodbc.Error as e:
        print("insert failed:", t, e.args)
for i, t in enumerate(types):
    n = cur.execute("select count(*) from qv_none_it where k = ? and c%d is null" % i, i).fetchone()[0]
    print("nulls", t, n)
cur.execute("drop table qv_none_it")
c.close()
)py";

// Reads characters of 1 to 4 UTF-8 bytes repeated 4095 and 100,000 times, as
// SQL_C_CHAR in UTF-8 and as SQL_C_WCHAR: pyodbc joins BufferLength - 1 bytes (or the
// buffer's whole UTF-16 units) of every cut piece, so each piece must be full.  The
// value must equal the server's, by its MD5.
constexpr const char kPiecesScript[] = R"py(
import sys, hashlib
import pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=True)
cur = c.cursor()
for name, ctype, encoding in (("char", pyodbc.SQL_CHAR, "utf-8"),
                              ("wchar", pyodbc.SQL_WCHAR, "utf-16le")):
    for sqltype in (pyodbc.SQL_CHAR, pyodbc.SQL_WCHAR):
        c.setdecoding(sqltype, encoding=encoding, ctype=ctype)
    for code in (0x61, 0xE9, 0x20AC, 0x1F600):
        for n in (4095, 100000):
            cur.execute("select repeat(chr(%d), %d), md5(repeat(chr(%d), %d))" % (code, n, code, n))
            got, md5 = cur.fetchone()
            same = got == chr(code) * n and hashlib.md5(got.encode("utf-8")).hexdigest() == md5
            nuls = [i for i, x in enumerate(got) if x == "\0"][:3]
            print(name, hex(code), n, "same" if same else "differs: %d characters, NUL at %s" % (len(got), nuls))
c.close()
print("done")
)py";

ProcessResult RunPython(const std::string &connect, const char *script = kScript) {
    return RunProcess({kPython, "-c", script, connect}, PythonHostEnv(), "", 90);
}

class Pyodbc : public ::testing::TestWithParam<Deliverable> {
protected:
    // Runs `script` connected to the deliverable's data source as the MD5 user.
    ProcessResult RunAsMd5User(const char *script) {
        const TestServer &s = *TestServerOrNull();
        return RunPython(std::string("DSN=") + GetParam().dsn + ";UID=" + s.md5User +
                             ";PWD=" + s.md5Password,
                         script);
    }
};

TEST_P(Pyodbc, ConnectsQueriesAndCloses) {
    SKIP_WITHOUT_SERVER();
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    for (const auto &[user, password] : {std::pair{s.md5User, s.md5Password}, std::pair{s.braceUser, s.bracePassword}}) {
        std::string braced = "{";
        for (char c : password) braced += c == '}' ? std::string("}}") : std::string(1, c);
        braced += "}";
        ProcessResult run = RunPython(std::string("DSN=") + GetParam().dsn + ";UID=" + user + ";PWD=" + braced);
        ASSERT_EQ(run.exitCode, 0) << Describe(run);
        EXPECT_NE(run.output.find("connected\n"), std::string::npos) << Describe(run);
        EXPECT_NE(run.output.find("value 1\n"), std::string::npos) << Describe(run);
        EXPECT_NE(run.output.find("closed\n"), std::string::npos) << Describe(run);
        EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
    }
}

TEST_P(Pyodbc, WrongPasswordIsRefused) {
    SKIP_WITHOUT_SERVER();
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    ProcessResult run =
        RunPython(std::string("DSN=") + GetParam().dsn + ";UID=" + s.md5User + ";PWD=" + s.md5Password + "x");
    EXPECT_EQ(run.exitCode, 3) << Describe(run);
    EXPECT_NE(run.output.find("connect failed: 28000"), std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find("password authentication failed"), std::string::npos) << Describe(run);
}

TEST_P(Pyodbc, NoneInsertsNullIntoEveryColumnType) {
    SKIP_WITHOUT_SERVER();
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    ProcessResult run = RunAsMd5User(kNoneScript);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.output.find("insert failed"), std::string::npos) << Describe(run);
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
    for (const char *type : {"smallint", "integer", "bigint", "numeric(10,2)", "real", "double precision",
                             "boolean", "char(5)", "varchar(20)", "text", "date", "time", "timestamp",
                             "bytea"}) {
        EXPECT_NE(run.output.find(std::string("nulls ") + type + " 2\n"), std::string::npos)
            << type << "\n" << Describe(run);
    }
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
}

TEST_P(Pyodbc, TextInPiecesJoinsToTheValue) {
    SKIP_WITHOUT_SERVER();
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    ProcessResult run = RunAsMd5User(kPiecesScript);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    for (const char *ctype : {"char", "wchar"}) {
        for (const char *code : {"0x61", "0xe9", "0x20ac", "0x1f600"}) {
            for (const char *n : {"4095", "100000"}) {
                const std::string line = std::string(ctype) + " " + code + " " + n + " same\n";
                EXPECT_NE(run.output.find(line), std::string::npos) << line << Describe(run);
            }
        }
    }
    EXPECT_NE(run.output.find("done\n"), std::string::npos) << Describe(run);
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Pyodbc, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
