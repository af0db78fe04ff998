// A connection without transactions (NOTRANSACT=YES), through unixODBC with each
// deliverable, by data source and by DRIVER=: every statement commits as it runs, and
// the driver says so.  SQLGetInfo(SQL_TXN_CAPABLE) answers SQL_TC_NONE, switching
// autocommit off is refused (HYC00) and autocommit stays on, and a rollback with nothing
// it could take back is refused (HYC00) rather than reported done; a commit has nothing
// to end.  A block the application opened itself (BEGIN) is the server's transaction,
// which SQLEndTran ends as it does on any connection.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <string>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

class NoTransactionsIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, other_.dbc(), other_.ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("qv_no_txn_") + GetParam().name + "_" + std::to_string(getpid());
        ExecuteOn(other_.dbc(), "drop table if exists " + table_);
        ExecuteOn(other_.dbc(), "create table " + table_ + " (id int)");
    }
    void TearDown() override {
        if (TestServerOrNull() != nullptr && other_.dbc() != SQL_NULL_HDBC)
            ExecuteOn(other_.dbc(), "drop table if exists " + table_);
    }

    std::string Count() { return QueryScalar(other_.dbc(), "select count(*) from " + table_); }

    DmSession other_;
    std::string table_;
};

TEST_P(NoTransactionsIt, TheDriverSaysWhatItKeeps) {
    HangGuard guard(60);
    const TestServer &server = *TestServerOrNull();
    const std::string login = ";UID=" + server.md5User + ";PWD={" + server.md5Password + "};NOTRANSACT=YES";
    const std::string connects[] = {
        std::string("DSN=") + GetParam().dsn + login,
        std::string("DRIVER={") + GetParam().driver + "};HOST=" + server.host + ";PORT=" + server.port +
            ";DATABASE=" + server.database + login,
    };
    for (const std::string &connect : connects) {
        SCOPED_TRACE(connect.substr(0, connect.find(';')));
        DmSession app;
        ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(), app.DriverConnect(AppWidth::kNarrow, connect));
        SQLHDBC dbc = app.dbc();

        SQLUSMALLINT capable = 99;
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLGetInfo(dbc, SQL_TXN_CAPABLE, &capable, sizeof capable, nullptr));
        EXPECT_EQ(capable, SQL_TC_NONE);

        EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_ERROR);
        std::string diag = DiagText(SQL_HANDLE_DBC, dbc);
        EXPECT_NE(diag.find("[HYC00]"), std::string::npos) << diag;
        EXPECT_NE(diag.find("NOTRANSACT"), std::string::npos) << diag;
        SQLULEN autocommit = 99;
        ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr));
        EXPECT_EQ(autocommit, static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON));

        // Each statement commits as it runs: a rollback has nothing to take back.
        ExecuteOn(dbc, "insert into " + table_ + " values (1)");
        EXPECT_EQ(Count(), "1");
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_ERROR);
        diag = DiagText(SQL_HANDLE_DBC, dbc);
        EXPECT_NE(diag.find("[HYC00]"), std::string::npos) << diag;
        EXPECT_NE(diag.find("Nothing was rolled back"), std::string::npos) << diag;
        EXPECT_EQ(Count(), "1");
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, dbc);

        // The application's own block is the server's: the rollback takes it back.
        ExecuteOn(dbc, "begin");
        ExecuteOn(dbc, "insert into " + table_ + " values (2)");
        EXPECT_EQ(Count(), "1");
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, dbc);
        EXPECT_EQ(Count(), "1");
        ExecuteOn(other_.dbc(), "delete from " + table_);
    }
}

// pyodbc: a connect with autocommit False raises, the driver answers SQL_TC_NONE, and
// `rollback()` raises rather than pretend to take back a row that stays.
// argv: connect string, the table.
constexpr const char kPyodbcScript[] = R"PY(
import sys
import pyodbc
connect, t = sys.argv[1:3]
try:
    pyodbc.connect(connect, autocommit=False)
    print("manual mode taken")
except pyodbc.Error as e:
    print("manual mode refused:", e.args[0])
c = pyodbc.connect(connect, autocommit=True)
print("txn capable:", c.getinfo(pyodbc.SQL_TXN_CAPABLE))
c.cursor().execute("insert into " + t + " values (3)")
try:
    c.rollback()
    print("rollback reported done")
except pyodbc.Error as e:
    print("rollback refused:", e.args[0])
print("rows:", c.cursor().execute("select count(*) from " + t).fetchone()[0])
)PY";

TEST_P(NoTransactionsIt, Pyodbc) {
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    ProcessResult run = RunProcess({"/usr/bin/python3", "-c", kPyodbcScript,
                                    PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password) + ";NOTRANSACT=YES",
                                    table_},
                                   PythonHostEnv(), "", 100);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    for (const char *line : {"manual mode refused: HYC00\n", "txn capable: 0\n", "rollback refused: HYC00\n",
                             "rows: 1\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << Describe(run);
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, NoTransactionsIt, ::testing::Values(kWide, kNarrow),
                         [](const ::testing::TestParamInfo<Deliverable> &info) { return info.param.name; });

}  // namespace
