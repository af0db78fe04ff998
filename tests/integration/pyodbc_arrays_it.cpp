// pyodbc's executemany with parameter arrays where users meet them: an INSERT ...
// RETURNING (with fast_executemany every row is inserted and cursor.nextset() walks
// the results from the second set on, pyodbc describing no first result; without it
// each row is an execution of its own and the last row's result stays), and
// fast_executemany into a table with a statement-level trigger, which fires once a
// row, from row-wise buffers whose length words follow 19-byte numerics and 3-byte
// values at odd offsets; and fast_executemany of a SELECT of a function with side
// effects, which runs once a row though pyodbc reads no result, and of a text of
// several statements, whose every set's results nextset() walks; fast_executemany of
// bytes holding a NUL into a bytea column named "by".  Skipped when python3
// or pyodbc is missing.
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

constexpr const char kPython[] = "/usr/bin/python3";

// argv: connect string, table name prefix.  Prints one line a step.
constexpr const char kScript[] = R"PY(
import decimal, sys
import pyodbc

c = pyodbc.connect(sys.argv[1], autocommit=True)
t = sys.argv[2]
cur = c.cursor()
for sql in ("drop table if exists %s_ret", "create table %s_ret (id int primary key, n int)",
            "drop table if exists %s_trg", "drop table if exists %s_log",
            "create table %s_trg (id int, d numeric(10,3), b bytea)", "create table %s_log (n int)",
            "create or replace function %s_count() returns trigger language plpgsql as "
            "$$begin insert into %s_log values (1); return null; end$$",
            "create trigger s after insert on %s_trg for each statement execute procedure %s_count()"):
    cur.execute(sql.replace("%s", t))

def scalar(sql):
    return cur.execute(sql.replace("%s", t)).fetchval()

rows = [(i, i * 10) for i in range(1, 6)]
cur.fast_executemany = False
cur.executemany("insert into %s_ret values (?, ?) returning id" % t, rows)
print("returning:", [tuple(r) for r in cur.fetchall()], scalar("select count(*) from %s_ret"))

cur.execute("delete from %s_ret".replace("%s", t))
cur.fast_executemany = True
cur.executemany("insert into %s_ret values (?, ?) returning id" % t, rows)
results = []
while cur.nextset():
    results.append([tuple(r) for r in cur.fetchall()])
print("fast returning:", results, scalar("select count(*) from %s_ret"))

many = [(i, decimal.Decimal("%d.125" % i), bytes([i % 256, 39, 92])) for i in range(40)]
cur.executemany("insert into %s_trg values (?, ?, ?)" % t, many)
print("fast trigger:", scalar("select count(*) from %s_log"), scalar("select count(*) from %s_trg"),
      scalar("select sum(d) || '/' || sum(length(b)) || '/' || sum(get_byte(b, 0)) from %s_trg"))

# A bytea column named by a word the analyser once took for a keyword: described as
# bytea, so bytes holding a NUL go in whole.
cur.execute("create table %s_kw (id int, by bytea)".replace("%s", t))
cur.executemany("insert into %s_kw (id, by) values (?, ?)" % t, [(1, b"a\x00b"), (2, b"\x00")])
print("keyword column:", scalar("select string_agg(encode(by, 'hex'), ',' order by id) from %s_kw"))

for sql in ("drop table %s_ret", "drop table %s_trg", "drop table %s_log", "drop function %s_count()",
            "drop table %s_kw"):
    cur.execute(sql.replace("%s", t))
c.close()
print("closed")
)PY";

// argv: connect string, table name prefix.  A function that logs its calls, run with
// fast_executemany as "SELECT f(?)" over seven rows (pyodbc never asks for a later
// result), then over rows whose second fails.  A second connection reads the log.
constexpr const char kSelectScript[] = R"PY(
import sys
import pyodbc

c = pyodbc.connect(sys.argv[1], autocommit=True)
watch = pyodbc.connect(sys.argv[1], autocommit=True)
t = sys.argv[2]
cur = c.cursor()
for sql in ("drop table if exists %s_log", "create table %s_log (x int)",
            "create or replace function %s_f(x int) returns int language plpgsql as "
            "$$begin insert into %s_log values (x); return 100 / x; end$$"):
    cur.execute(sql.replace("%s", t))

def calls():
    return watch.cursor().execute(
        "select coalesce(string_agg(x::text, ',' order by ctid), '') from %s_log".replace("%s", t)).fetchval()

cur.fast_executemany = True
cur.executemany("select %s_f(?)" % t, [(i,) for i in range(1, 8)])
print("calls:", calls())
results = []
while cur.nextset():
    results.append([tuple(r) for r in cur.fetchall()])
print("later sets:", results)

cur.execute("delete from %s_log".replace("%s", t))
try:
    cur.executemany("select %s_f(?)" % t, [(5,), (0,), (4,)])
    print("no error")
except pyodbc.Error as e:
    print("error:", e.args[0], "division by zero" in e.args[1])
print("calls after error:", calls())

# A text of several statements: with fast_executemany every set's results, set by set;
# without it each row is an execution of its own, whose results the last row's are.
for fast in (False, True):
    cur.execute("delete from %s_log".replace("%s", t))
    cur.fast_executemany = fast
    cur.executemany("insert into %s_log values (?); select count(*), ? from %s_log".replace("%s", t),
                    [(1, "a"), (2, "b"), (3, "c")])
    results = []
    while cur.nextset():
        results.append((cur.rowcount, [tuple(r) for r in cur.fetchall()] if cur.description else None))
    print("fast text:" if fast else "text:", results, calls())
    cur.execute("delete from %s_log".replace("%s", t))
    try:
        cur.executemany("select %s_f(?); select 10 / ?".replace("%s", t), [(5, 1), (4, 0), (2, 1)])
        print("no error")
    except pyodbc.Error as e:
        print("fast text error:" if fast else "text error:", e.args[0], "division by zero" in e.args[1], calls())

for sql in ("drop function %s_f(int)", "drop table %s_log"):
    cur.execute(sql.replace("%s", t))
c.close()
watch.close()
print("closed")
)PY";

class PyodbcArrays : public ::testing::TestWithParam<Deliverable> {
protected:
    // Runs `script` with the connect string and a table name prefix made of `prefix`;
    // it must succeed and print every one of `lines`.
    void ExpectLines(const char *script, const std::string &prefix, std::initializer_list<const char *> lines) {
        const TestServer &s = *TestServerOrNull();
        const std::string table = prefix + GetParam().name + "_" + std::to_string(getpid());
        ProcessResult run = RunProcess(
            {kPython, "-c", script, PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password), table},
            PythonHostEnv(), "", 100);
        ASSERT_EQ(run.exitCode, 0) << Describe(run);
        for (const char *line : lines) {
            EXPECT_NE(run.output.find(line), std::string::npos) << line << Describe(run);
        }
        EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << Describe(run);
    }
};

TEST_P(PyodbcArrays, ReturningAndStatementTriggers) {
    SKIP_WITHOUT_SERVER();
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    ExpectLines(kScript, "qv_pyarr_",
                {"returning: [(5,)] 5\n", "fast returning: [[(2,)], [(3,)], [(4,)], [(5,)]] 5\n",
                 "fast trigger: 40 40 785.000/120/780\n", "keyword column: 610062,00\n", "closed\n"});
}

TEST_P(PyodbcArrays, FastExecuteManySelectRunsEveryRow) {
    SKIP_WITHOUT_SERVER();
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    ExpectLines(kSelectScript, "qv_pysel_",
                {"calls: 1,2,3,4,5,6,7\n", "later sets: [[(50,)], [(33,)], [(25,)], [(20,)], [(16,)], [(14,)]]\n",
                 "error: HY000 True\n", "calls after error: 5\n", "text: [(-1, [(3, 'c')])] 1,2,3\n",
                 "text error: HY000 True 5\n",
                 "fast text: [(-1, [(1, 'a')]), (1, None), (-1, [(2, 'b')]), (1, None), (-1, [(3, 'c')])] 1,2,3\n",
                 "fast text error: HY000 True 5\n", "closed\n"});
}

INSTANTIATE_TEST_SUITE_P(Drivers, PyodbcArrays, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
