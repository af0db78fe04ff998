// Qt's QODBC (Qt 5.15 through PyQt5, Debian's python3-pyqt5.qtsql and libqt5sql5-odbc)
// as its applications use it, on either deliverable and under several code pages
// (QV_ANSI_CHARSET): Qt reads a value as SQL_C_WCHAR at the connect, takes the driver
// for a Unicode one, and from then on binds every string as SQL_C_WCHAR (SQL type
// SQL_WVARCHAR, the length in bytes).
// 1. A bound string beyond ASCII is stored as its characters, one at a time and through
//    execBatch, and reads back the same; its quotes and backslashes are data, also in
//    a code page whose characters may end in a backslash byte (SJIS's 表 is 95 5C).
// 2. The narrow deliverable sends the string in the code page: a string with a
//    character the code page lacks is refused with 22018, its text naming the
//    character and the parameter, and nothing of it is stored; the wide deliverable's
//    Unicode session stores it.
// Skipped when PyQt5's QtSql or Qt's ODBC driver is missing.
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

constexpr const char kPython[] = "/usr/bin/python3";

bool QtOdbcInstalled() {
    return RunProcess({kPython, "-c",
                       "import sys\nfrom PyQt5.QtSql import QSqlDatabase\n"
                       "sys.exit(0 if 'QODBC' in QSqlDatabase.drivers() else 1)"},
                      {}, "", 60)
               .exitCode == 0;
}

// argv: data source, user, password, the string the code page holds, the string with a
// character it lacks ("" for none).  Prints "<step> ok" or "<step> failed: <error>",
// and "rows=" with each row's key and whether it reads back as bound.
constexpr const char kScript[] = R"py(
import sys
from PyQt5.QtCore import QCoreApplication
from PyQt5.QtSql import QSqlDatabase, QSqlQuery
app = QCoreApplication([])
dsn, user, password, held, lacking = sys.argv[1:6]
db = QSqlDatabase.addDatabase("QODBC")
db.setDatabaseName(dsn)
db.setUserName(user)
db.setPassword(password)
if not db.open():
    print("open failed:", db.lastError().text())
    sys.exit(1)
q = QSqlQuery(db)
if not q.exec_("create temp table qv_qt (k int, v text)"):
    print("create failed:", q.lastError().text())
    sys.exit(1)
expected = {1: held, 2: lacking, 3: held + "'", 4: "\\" + held}
def step(name, ok):
    print(name, "ok" if ok else "failed: " + q.lastError().text())
q.prepare("insert into qv_qt values (?, ?)")
for k in (1, 2):
    if expected[k] == "":
        continue
    q.addBindValue(k)
    q.addBindValue(expected[k])
    step("insert%d" % k, q.exec_())
q.prepare("insert into qv_qt values (?, ?)")
q.addBindValue([3, 4])
q.addBindValue([expected[3], expected[4]])
step("batch", q.execBatch())
q.exec_("select k, v from qv_qt order by k")
rows = []
while q.next():
    rows.append("%d:%s" % (q.value(0), q.value(1) == expected[q.value(0)]))
print("rows=" + " ".join(rows))
)py";

struct QtCodePage {
    const char *name;     // QV_ANSI_CHARSET, or null for the default (UTF-8)
    const char *held;     // UTF-8 of a string the code page holds
    const char *lacking;  // UTF-8 of a string with a character it lacks ("" for none)
    const char *missing;  // that character, as the refusal names it
    const char *label;
};
const QtCodePage kQtCodePages[] = {
    {nullptr, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE8\xA1\xA8", "", "", "utf8"},
    {"ISO-8859-1", "caf\xC3\xA9 \xC3\x86", "caf\xC3\xA9 \xE2\x82\xAC", "U+20AC", "latin1"},
    {"SJIS", "\xE8\xA1\xA8\xE3\x82\xBD \xEF\xBD\x9E", "caf\xC3\xA9", "U+00E9", "sjis"},
};

void PrintTo(const QtCodePage &c, std::ostream *out) { *out << c.label; }

class QtOdbc : public ::testing::TestWithParam<std::tuple<Deliverable, QtCodePage>> {};

TEST_P(QtOdbc, BoundStringsAreStoredAsTheirCharacters) {
    const auto &[d, cp] = GetParam();
    SKIP_WITHOUT_SERVER();
    if (!QtOdbcInstalled()) GTEST_SKIP() << "python3-pyqt5.qtsql or libqt5sql5-odbc is not installed";
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    auto env = PythonHostEnv();
    if (cp.name != nullptr) env.emplace_back("QV_ANSI_CHARSET", cp.name);
    ProcessResult run =
        RunProcess({kPython, "-c", kScript, d.dsn, s.md5User, s.md5Password, cp.held, cp.lacking}, env, "", 100);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find("insert1 ok"), std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find("batch ok"), std::string::npos) << Describe(run);
    const bool refuses = std::string(d.name) == kNarrow.name && *cp.lacking != '\0';
    if (!refuses) {
        EXPECT_EQ(OutputValue(run.output, "rows"),
                  *cp.lacking != '\0' ? "1:True 2:True 3:True 4:True" : "1:True 3:True 4:True")
            << Describe(run);
        return;
    }
    // Qt's error holds the message, not the SQLSTATE.
    EXPECT_NE(run.output.find(std::string("insert2 failed: [Tessaril][ODBC][Driver]Parameter 2 of parameter set 1: "
                                          "its text holds ") + cp.missing),
              std::string::npos)
        << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "rows"), "1:True 3:True 4:True") << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Drivers, QtOdbc,
                         ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::ValuesIn(kQtCodePages)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).label;
                         });

}  // namespace
