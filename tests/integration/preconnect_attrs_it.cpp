// Connection attributes an application sets before it connects, through unixODBC (which
// keeps them until the connect and hands them to the driver then, dropping its answer)
// with each deliverable and each way of connecting: SQLConnect, SQLDriverConnect with a
// data source, and with DRIVER=.  Each setting is the one the session runs with and the
// one SQLGetConnectAttr reports, or the connect returns SQL_SUCCESS_WITH_INFO with 01S02
// saying what holds instead; none is taken and forgotten.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

enum class Via { kConnect, kDriverConnectDsn, kDriverConnectDriver };

const char *ViaName(Via via) {
    switch (via) {
        case Via::kConnect: return "SQLConnect";
        case Via::kDriverConnectDsn: return "SQLDriverConnect DSN";
        case Via::kDriverConnectDriver: return "SQLDriverConnect DRIVER";
    }
    return "?";
}

// How the session's statements commit, as the server shows it.
enum class Commit { kUnchecked, kAutocommit, kManual };

struct Setting {
    SQLINTEGER attribute;
    SQLULEN value;             // an integer attribute's value
    const char *text = nullptr;  // a text attribute's value (then `value` is unused)
};

struct PresetCase {
    const char *name;
    std::vector<Setting> settings;  // set in this order before the connect
    const char *keys;               // further connect keys ("" none; then SQLConnect too)
    const char *warning;            // a text of the connect's 01S02 warning; "" none
    std::vector<std::pair<SQLINTEGER, SQLULEN>> reads;  // SQLGetConnectAttr after the connect
    std::vector<std::pair<const char *, const char *>> server;  // query and its answer
    Commit commit = Commit::kUnchecked;
};

const PresetCase kCases[] = {
    {"autocommit off", {{SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF}}, "", "",
     {{SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF}}, {}, Commit::kManual},
    {"autocommit on over NOAC", {{SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON}}, ";NOAC=YES", "",
     {{SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON}}, {}, Commit::kAutocommit},
    {"NOAC alone", {}, ";NOAC=YES", "", {{SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF}}, {}, Commit::kManual},
    {"autocommit off without transactions", {{SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF}}, ";NOTRANSACT=YES",
     "autocommit on", {{SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON}}, {}, Commit::kAutocommit},
    {"read-only", {{SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY}}, "", "",
     {{SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY}}, {{"select current_setting('default_transaction_read_only')", "on"}}},
    {"read-write over READONLY", {{SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_WRITE}}, ";READONLY=YES", "read-only",
     {{SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY}}, {{"select current_setting('default_transaction_read_only')", "on"}}},
    {"serializable", {{SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE}}, "", "",
     {{SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE}},
     {{"select current_setting('transaction_isolation')", "serializable"}}},
    {"a level the driver does not set", {{SQL_ATTR_TXN_ISOLATION, SQL_TXN_REPEATABLE_READ}}, "",
     "server's level", {{SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED}},
     {{"select current_setting('transaction_isolation')", "read committed"}}},
    {"autocommit off, serializable and read-only together",
     {{SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE},
      {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF},
      {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY}},
     "", "",
     {{SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF}, {SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE},
      {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY}},
     {{"select current_setting('transaction_isolation')", "serializable"},
      {"select current_setting('default_transaction_read_only')", "on"}}},
    {"login timeout", {{SQL_ATTR_LOGIN_TIMEOUT, 17}}, "", "", {{SQL_ATTR_LOGIN_TIMEOUT, 17}}, {}},
    {"packet size", {{SQL_ATTR_PACKET_SIZE, 8192}}, "", "4096 is answered", {{SQL_ATTR_PACKET_SIZE, 4096}}, {}},
    {"current catalog", {{SQL_ATTR_CURRENT_CATALOG, 0, "template1"}}, "", "SQL_ATTR_CURRENT_CATALOG", {},
     {{"select case current_database() when 'template1' then 'template1' else 'the connect''s' end",
       "the connect's"}}},
    {"a driver attribute", {{1201, 5}}, "", "1201", {}, {}},
};

class PreconnectAttrsIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, other_.dbc(), other_.ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("qv_preconnect_") + GetParam().name + "_" + std::to_string(getpid());
        ExecuteOn(other_.dbc(), "drop table if exists " + table_);
        ExecuteOn(other_.dbc(), "create table " + table_ + " (id int primary key, name varchar(10))");
    }
    void TearDown() override {
        if (TestServerOrNull() != nullptr && other_.dbc() != SQL_NULL_HDBC)
            ExecuteOn(other_.dbc(), "drop table if exists " + table_);
    }

    // Connects `s` as `via` says with the test server's md5 user and further keys, with
    // the narrow or the wide calls.
    SQLRETURN ConnectVia(DmSession &s, Via via, const std::string &keys, AppWidth width = AppWidth::kNarrow) {
        const TestServer &server = *TestServerOrNull();
        const std::string login = ";UID=" + server.md5User + ";PWD={" + server.md5Password + "}";
        switch (via) {
            case Via::kConnect:
                return s.Connect(width, GetParam().dsn, server.md5User, server.md5Password);
            case Via::kDriverConnectDsn:
                return s.DriverConnect(width, std::string("DSN=") + GetParam().dsn + login + keys);
            case Via::kDriverConnectDriver:
                return s.DriverConnect(width, std::string("DRIVER={") + GetParam().driver + "};HOST=" +
                                                  server.host + ";PORT=" + server.port +
                                                  ";DATABASE=" + server.database + login + keys);
        }
        return SQL_ERROR;
    }

    std::string Count() { return QueryScalar(other_.dbc(), "select count(*) from " + table_); }

    // An insert of the application's, seen from the other session, and the rollback
    // after it.
    void ExpectCommitMode(SQLHDBC dbc, Commit commit) {
        ExecuteOn(dbc, "insert into " + table_ + " values (1, 'a')");
        const std::string pid = QueryScalar(dbc, "select pg_backend_pid()");
        const std::string state = QueryScalar(other_.dbc(), "select state from pg_stat_activity where pid = " + pid);
        const SQLRETURN rolledBack = SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        if (commit == Commit::kManual) {
            EXPECT_EQ(state, "idle in transaction");
            EXPECT_EQ(rolledBack, SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, dbc);
            EXPECT_EQ(Count(), "0");  // the rollback took the row back
        } else {
            EXPECT_EQ(state, "idle");
            EXPECT_EQ(Count(), "1");  // committed as it ran
        }
        ExecuteOn(other_.dbc(), "delete from " + table_);
    }

    DmSession other_;
    std::string table_;
};

// Each case, set before each way of connecting, by a narrow and a wide application (for
// which unixODBC sets an attribute of its own before the connect): the connect warns
// (01S02) exactly when a setting does not hold, and the session runs with what
// SQLGetConnectAttr reports.
TEST_P(PreconnectAttrsIt, EachSettingHoldsOrTheConnectSaysSo) {
    HangGuard guard(120);
    std::vector<std::pair<Via, AppWidth>> ways;
    for (Via via : {Via::kConnect, Via::kDriverConnectDsn, Via::kDriverConnectDriver})
        for (AppWidth width : {AppWidth::kNarrow, AppWidth::kWide}) ways.emplace_back(via, width);
    for (const PresetCase &c : kCases) {
        for (const auto &[via, width] : ways) {
            if (via == Via::kConnect && c.keys[0] != '\0') continue;  // keys need a connect string
            SCOPED_TRACE(std::string(c.name) + " / " + ViaName(via) + " / " + AppWidthName(width));
            DmSession app;
            for (const Setting &setting : c.settings) {
                SQLPOINTER value = setting.text != nullptr ? const_cast<char *>(setting.text)
                                                           : reinterpret_cast<SQLPOINTER>(setting.value);
                ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(),
                            SQLSetConnectAttr(app.dbc(), setting.attribute, value,
                                              setting.text != nullptr ? SQL_NTS : 0));
            }
            const SQLRETURN rc = ConnectVia(app, via, c.keys, width);
            ASSERT_TRUE(OdbcSucceeded("connect", rc, SQL_HANDLE_DBC, app.dbc()));
            const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_DBC, app.dbc());
            if (c.warning[0] == '\0') {
                EXPECT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, app.dbc());
            } else {
                EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
                ASSERT_FALSE(records.empty());
                EXPECT_EQ(records[0].state, "01S02");
                EXPECT_NE(records[0].text.find(c.warning), std::string::npos) << records[0].text;
            }
            for (const auto &[attribute, expected] : c.reads) {
                SQLULEN value = 0xDEAD;
                EXPECT_ODBC(SQL_HANDLE_DBC, app.dbc(), SQLGetConnectAttr(app.dbc(), attribute, &value, 0, nullptr));
                EXPECT_EQ(value, expected) << "attribute " << attribute;
            }
            for (const auto &[query, answer] : c.server) EXPECT_EQ(QueryScalar(app.dbc(), query), answer) << query;
            if (c.commit != Commit::kUnchecked) ExpectCommitMode(app.dbc(), c.commit);
            SQLEndTran(SQL_HANDLE_DBC, app.dbc(), SQL_ROLLBACK);
        }
    }
}

// A keyset cursor's delete in the manual-commit mode set before the connect waits for
// the application's rollback, which takes it back.
TEST_P(PreconnectAttrsIt, AKeysetDeleteWaitsForTheRollback) {
    HangGuard guard(60);
    ExecuteOn(other_.dbc(), "insert into " + table_ + " values (1, 'a'), (2, 'b'), (3, 'c')");
    for (Via via : {Via::kConnect, Via::kDriverConnectDsn, Via::kDriverConnectDriver}) {
        SCOPED_TRACE(ViaName(via));
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        OwnSession app([&stmt] {
            if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        });
        ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(),
                    SQLSetConnectAttr(app.dbc(), SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
        ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(), ConnectVia(app, via, ""));
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
            app.dbc(), CursorAttrs{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES}, &stmt));
        std::string sql = "select id, name from " + table_ + " order by id";
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE));
        EXPECT_EQ(QueryScalar(other_.dbc(), "select count(*) from " + table_), "3");
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt, SQLCloseCursor(stmt));
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, app.dbc(), SQL_ROLLBACK), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_DBC, app.dbc());
        EXPECT_EQ(QueryScalar(other_.dbc(), "select string_agg(id::text, ',' order by id) from " + table_),
                  "1,2,3");
    }
}

INSTANTIATE_TEST_SUITE_P(Deliverables, PreconnectAttrsIt, ::testing::Values(kWide, kNarrow),
                         [](const ::testing::TestParamInfo<Deliverable> &info) { return info.param.name; });

}  // namespace
