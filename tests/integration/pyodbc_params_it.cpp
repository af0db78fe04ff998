// pyodbc as a real client of parameters: cursor.execute with each Python type (int,
// float, Decimal, str, bytes, date, time, datetime with microseconds, bool, None),
// checked on the server against literals and digests, and executemany of 10,000 rows
// with and without fast_executemany (row-wise arrays bound at offsets, with values
// pyodbc sends at execution time).  Skipped when python3 or pyodbc is missing.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

constexpr const char kPython[] = "/usr/bin/python3";

// argv: connect string, table name.  Prints one line per step; a step that fails prints
// its SQLSTATE.  The checks run on the server: a DO block raises on any mismatch.
constexpr const char kScript[] = R"PY(
import datetime, decimal, hashlib, sys
import pyodbc

def step(name, fn):
    try:
        fn()
        print(name, "ok")
    except pyodbc.Error as e:
        print(name, "failed:", e.args[0], e.args[1][:300] if len(e.args) > 1 else "")

# pyodbc's defaults on either driver: str bound as SQL_C_WCHAR, which the narrow driver
# sends in its code page (UTF-8 here).
c = pyodbc.connect(sys.argv[1], autocommit=True)
t = sys.argv[2]
cur = c.cursor()
cur.execute("drop table if exists " + t)
cur.execute("create table " + t + " (i int8, f float8, d numeric(30,10), s text, b bytea, "
            "dt date, tm time, ts timestamp, bo bool, n text)")

text = "it's \\ $$ E'x' caf\u00e9 \U0001F600 ?"
blob = b"\x00\x01'\\\xff$$"
values = [12345678901, 1.25, decimal.Decimal("12345678901234567890.0123456789"), text, blob,
          datetime.date(2001, 2, 3), datetime.time(4, 5, 6),
          datetime.datetime(2001, 2, 3, 4, 5, 6, 789012), True, None]

def insert():
    cur.execute("insert into " + t + " values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", values)

def check(condition):
    cur.execute("do $chk$ begin if (select count(*) from " + t + " where " + condition +
                ") <> 1 then raise exception 'mismatch: %', $cond$" + condition +
                "$cond$; end if; end $chk$")

step("insert", insert)
step("int", lambda: check("i = 12345678901"))
step("float", lambda: check("f = 1.25"))
step("decimal", lambda: check("d = 12345678901234567890.0123456789"))
step("str", lambda: check("md5(s) = '" + hashlib.md5(text.encode()).hexdigest() + "'"))
step("bytes", lambda: check("md5(b) = '" + hashlib.md5(blob).hexdigest() + "'"))
step("date", lambda: check("dt = '2001-02-03'"))
step("time", lambda: check("tm = '04:05:06'"))
step("datetime_seconds", lambda: check("date_trunc('second', ts) = '2001-02-03 04:05:06'"))
step("datetime", lambda: check("ts = '2001-02-03 04:05:06.789012'"))
step("bool", lambda: check("bo"))
step("none", lambda: check("n is null"))

rows = [(i, "r%d'" % i) for i in range(10000)]
def many(fast, table):
    def run():
        cur.execute("drop table if exists " + table)
        cur.execute("create table " + table + " (id int, v text)")
        cur.fast_executemany = fast
        cur.executemany("insert into " + table + " values (?, ?)", rows)
        cur.fast_executemany = False
        cur.execute("do $chk$ begin if (select count(*) || ':' || sum(id) || ':' || "
                    "sum(length(v)) from " + table + ") <> '10000:49995000:58890' then "
                    "raise exception 'executemany mismatch'; end if; end $chk$")
        cur.execute("drop table " + table)
    return run
step("executemany", many(False, t + "_m"))
step("fast_executemany", many(True, t + "_f"))
cur.execute("drop table " + t)
c.close()
print("closed")
)PY";

class PyodbcParams : public ::testing::TestWithParam<Deliverable> {};

TEST_P(PyodbcParams, EveryPythonTypeAndExecutemany) {
    SKIP_WITHOUT_SERVER();
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(300);
    const TestServer &s = *TestServerOrNull();
    const std::string table = std::string("qv_pyparams_") + GetParam().name + "_" +
                              std::to_string(getpid());
    ProcessResult run = RunProcess(
        {kPython, "-c", kScript, PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password), table},
        PythonHostEnv(), "", 280);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    // pyodbc sends as many digits of a fraction of a second as the type information's
    // timestamp size allows, which it reads as rows: "datetime" needs those rows.
    const std::vector<std::string> steps = {"insert", "int",  "float", "decimal", "str",  "bytes",
                                            "date",   "time", "datetime_seconds", "bool", "none",
                                            "executemany", "datetime", "fast_executemany"};
    for (const std::string &step : steps) {
        EXPECT_NE(run.output.find(step + " ok\n"), std::string::npos) << step << "\n" << Describe(run);
    }
    EXPECT_NE(run.output.find("closed\n"), std::string::npos) << Describe(run);
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Drivers, PyodbcParams, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
