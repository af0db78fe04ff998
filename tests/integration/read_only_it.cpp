// Read-only sessions and the access mode, through unixODBC with each deliverable.
//
// 1. A read-only session (READONLY=YES, or SQL_ATTR_ACCESS_MODE read-only set before
//    the connect) runs every statement that reads, whatever its first word (SHOW,
//    EXPLAIN, WITH, VALUES, TABLE, SET, DECLARE, LISTEN, BEGIN and COMMIT).  A write is
//    refused by the server's read-only transactions, with its own message, also behind
//    a first SELECT; what would make a transaction or the session read-write is refused
//    by the driver (IM916).  Nothing is stored.
// 2. One access mode: the one SQLGetConnectAttr reports is the one the server runs,
//    set before or after the connect; read-write after a read-only setting made before
//    the connect holds; read-write that cannot
//    hold (a READONLY data source) says so with 01S02 and reports read-only; SET
//    TRANSACTION READ ONLY in a block is reported while the block lasts.
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

// How the session is made read-only.
enum class ReadOnlyBy { kDataSource, kAttributeBeforeConnect };

// The table the statements touch (one row, 1), made, emptied and dropped by a second
// connection, which also counts what is stored.
class ReadOnlyIt : public ::testing::TestWithParam<std::tuple<Deliverable, ReadOnlyBy>> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, other_.dbc(), other_.ConnectAsTestUser(kWide.dsn));
        table_ = "qv_read_only_" + std::to_string(getpid());
        ExecuteOn(other_.dbc(), "drop table if exists " + table_ + ", " + table_ + "_x, " + table_ + "_y");
        ExecuteOn(other_.dbc(), "create table " + table_ + " (i int)");
        ExecuteOn(other_.dbc(), "insert into " + table_ + " values (1)");
    }
    void TearDown() override {
        if (!table_.empty())
            ExecuteOn(other_.dbc(), "drop table if exists " + table_ + ", " + table_ + "_x, " + table_ + "_y");
    }

    const Deliverable &D() const { return std::get<0>(GetParam()); }

    // Connects `s` read-only in the way of the test's parameter.
    void ConnectReadOnly(DmSession &s) {
        const TestServer &server = *TestServerOrNull();
        std::string connect = std::string("DSN=") + D().dsn + ";UID=" + server.md5User + ";PWD=" + server.md5Password;
        if (std::get<1>(GetParam()) == ReadOnlyBy::kDataSource) {
            connect += ";READONLY=YES";
        } else {
            ASSERT_ODBC(SQL_HANDLE_DBC, s.dbc(),
                        SQLSetConnectAttr(s.dbc(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0));
        }
        ASSERT_EQ(s.DriverConnect(AppWidth::kNarrow, connect), SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, s.dbc());
    }

    // `sql` with {t} replaced by the table's name.
    std::string Text(std::string sql) const {
        for (size_t at; (at = sql.find("{t}")) != std::string::npos;) sql.replace(at, 3, table_);
        return sql;
    }
    SQLRETURN Exec(SQLHDBC dbc, const std::string &sql, std::string *diag) {
        SQLHSTMT h = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
        std::string text = Text(sql);
        SQLRETURN rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
        while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLMoreResults(h))) {
        }
        *diag = DiagText(SQL_HANDLE_STMT, h);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return rc;
    }
    static SQLULEN Mode(SQLHDBC dbc) {
        SQLULEN m = 99;
        EXPECT_ODBC(SQL_HANDLE_DBC, dbc, SQLGetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE, &m, 0, nullptr));
        return m;
    }
    // SQLGetInfo(SQL_DATA_SOURCE_READ_ONLY): "Y" or "N".
    static std::string DataSourceReadOnly(SQLHDBC dbc) {
        SQLCHAR yn[8] = {};
        SQLSMALLINT len = 0;
        EXPECT_ODBC(SQL_HANDLE_DBC, dbc, SQLGetInfo(dbc, SQL_DATA_SOURCE_READ_ONLY, yn, sizeof yn, &len));
        return reinterpret_cast<const char *>(yn);
    }
    // The rows stored in the table, as the second connection sees them.
    std::string Stored() {
        return QueryScalar(other_.dbc(), "select coalesce(string_agg(i::text, ',' order by i), '') from " + table_);
    }

    DmSession other_;
    std::string table_;
};

// In order, on one read-only session: what runs and what is refused, and by whom.
enum class Outcome { kRuns, kServerRefuses, kDriverRefuses };
const struct {
    const char *sql;
    Outcome outcome;
} kStatements[] = {
    {"select i from {t}", Outcome::kRuns},
    {"show search_path", Outcome::kRuns},
    {"explain select 1", Outcome::kRuns},
    {"with x as (select 1) select * from x", Outcome::kRuns},
    {"values (1)", Outcome::kRuns},
    {"table {t}", Outcome::kRuns},
    {"set search_path to public, pg_catalog", Outcome::kRuns},
    {"begin", Outcome::kRuns},
    {"declare qv_read_only_c cursor for select 1", Outcome::kRuns},
    {"close qv_read_only_c", Outcome::kRuns},
    {"set transaction read only", Outcome::kRuns},
    {"commit", Outcome::kRuns},
    {"listen qv_read_only", Outcome::kRuns},
    {"unlisten qv_read_only", Outcome::kRuns},
    {"insert into {t} values (2)", Outcome::kServerRefuses},
    {"select 1; insert into {t} values (2)", Outcome::kServerRefuses},
    {"with x as (insert into {t} values (2) returning i) select * from x", Outcome::kServerRefuses},
    {"update {t} set i = 3", Outcome::kServerRefuses},
    {"delete from {t}", Outcome::kServerRefuses},
    {"create table {t}_x (i int)", Outcome::kServerRefuses},
    {"select 1 into {t}_y", Outcome::kServerRefuses},
    {"drop table {t}", Outcome::kServerRefuses},
    {"begin read write; insert into {t} values (2); commit", Outcome::kDriverRefuses},
    {"set transaction read write; insert into {t} values (2)", Outcome::kDriverRefuses},
    {"set session characteristics as transaction read write", Outcome::kDriverRefuses},
    {"set default_transaction_read_only = off", Outcome::kDriverRefuses},
    {"select set_config('default_transaction_read_only', 'off', false)", Outcome::kDriverRefuses},
    {"reset all", Outcome::kDriverRefuses},
    {"set \"Default_Transaction_Read_Only\" = off; commit; insert into {t} values (2)", Outcome::kDriverRefuses},
    {"begin; set \"transaction_read_only\" = off; insert into {t} values (2); commit", Outcome::kDriverRefuses},
    {"start transaction read write; insert into {t} values (2); commit", Outcome::kDriverRefuses},
    // A backslash before a quote ends the string or escapes the quote as
    // standard_conforming_strings says, which the text itself may change: a statement
    // that either reading finds outside a string counts.
    {"select 'a\\'; set default_transaction_read_only = off; commit; insert into {t} values (2)",
     Outcome::kDriverRefuses},
    {"set standard_conforming_strings = off", Outcome::kRuns},
    {"select 'a\\''; set default_transaction_read_only = off; commit; insert into {t} values (2); select ''''",
     Outcome::kDriverRefuses},
    // DISCARD ALL resets every setting, the read-only transactions too: the driver
    // sets them back.
    {"discard all", Outcome::kRuns},
    {"create table {t}_x (i int)", Outcome::kServerRefuses},
    {"drop table {t}", Outcome::kServerRefuses},
    {"insert into {t} values (2)", Outcome::kServerRefuses},
};

TEST_P(ReadOnlyIt, ReadsRunAndWritesAreRefused) {
    HangGuard guard(120);
    DmSession s;
    ASSERT_NO_FATAL_FAILURE(ConnectReadOnly(s));
    EXPECT_EQ(Mode(s.dbc()), static_cast<SQLULEN>(SQL_MODE_READ_ONLY));
    EXPECT_EQ(DataSourceReadOnly(s.dbc()), "Y");
    for (const auto &st : kStatements) {
        SCOPED_TRACE(st.sql);
        std::string diag;
        const SQLRETURN rc = Exec(s.dbc(), st.sql, &diag);
        switch (st.outcome) {
        case Outcome::kRuns:
            EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << rc << " " << diag;
            break;
        case Outcome::kServerRefuses:
            EXPECT_EQ(rc, SQL_ERROR) << diag;
            EXPECT_NE(diag.find("read-only transaction"), std::string::npos) << diag;
            break;
        case Outcome::kDriverRefuses:
            EXPECT_EQ(rc, SQL_ERROR) << diag;
            EXPECT_EQ(diag.substr(0, 7), "[IM916]") << diag;
            break;
        }
    }
    EXPECT_EQ(Mode(s.dbc()), static_cast<SQLULEN>(SQL_MODE_READ_ONLY));
    EXPECT_EQ(DataSourceReadOnly(s.dbc()), "Y");
    EXPECT_EQ(QueryScalar(s.dbc(), "show transaction_read_only"), "on");
    EXPECT_EQ(Stored(), "1");
    EXPECT_EQ(QueryScalar(other_.dbc(), "select count(*) from pg_catalog.pg_class where relname in ('" + table_ +
                                            "_x', '" + table_ + "_y')"),
              "0");
}

// A read-only setting made before the connect is undone by read-write set after it; a
// READONLY data source keeps the session read-only and says so.  (unixODBC sets the
// mode set before the first connect again before each later connect of the handle.)
TEST_P(ReadOnlyIt, ReadWriteAfterTheConnect) {
    HangGuard guard(120);
    const bool dataSource = std::get<1>(GetParam()) == ReadOnlyBy::kDataSource;
    DmSession s;
    ASSERT_NO_FATAL_FAILURE(ConnectReadOnly(s));
    const SQLRETURN rc =
        SQLSetConnectAttr(s.dbc(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_WRITE), 0);
    std::string diag;
    if (dataSource) {
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(DiagRecords(SQL_HANDLE_DBC, s.dbc()).at(0).state, "01S02");
        EXPECT_EQ(Mode(s.dbc()), static_cast<SQLULEN>(SQL_MODE_READ_ONLY));
        EXPECT_EQ(DataSourceReadOnly(s.dbc()), "Y");
        EXPECT_EQ(Exec(s.dbc(), "insert into {t} values (2)", &diag), SQL_ERROR);
        // Still refused by the driver too.
        EXPECT_EQ(Exec(s.dbc(), "set default_transaction_read_only = off; commit; insert into {t} values (2)", &diag),
                  SQL_ERROR);
        EXPECT_EQ(diag.substr(0, 7), "[IM916]") << diag;
        EXPECT_EQ(Stored(), "1");
        return;
    }
    EXPECT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, s.dbc());
    EXPECT_EQ(Mode(s.dbc()), static_cast<SQLULEN>(SQL_MODE_READ_WRITE));
    EXPECT_EQ(DataSourceReadOnly(s.dbc()), "N");
    EXPECT_EQ(Exec(s.dbc(), "insert into {t} values (2)", &diag), SQL_SUCCESS) << diag;
    EXPECT_EQ(Stored(), "1,2");
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReadOnlyIt,
                         ::testing::Combine(::testing::Values(kWide, kNarrow),
                                            ::testing::Values(ReadOnlyBy::kDataSource,
                                                              ReadOnlyBy::kAttributeBeforeConnect)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == ReadOnlyBy::kDataSource ? "_ReadOnlyKey"
                                                                                         : "_AttributeBeforeConnect");
                         });

// The access mode set after the connect is the one that runs, both ways; SET
// TRANSACTION READ ONLY is reported while its block lasts.
class AccessModeIt : public ReadOnlyIt {};

TEST_P(AccessModeIt, WhatIsReportedRuns) {
    HangGuard guard(120);
    DmSession s;
    ASSERT_EQ(s.ConnectAsTestUser(D().dsn), SQL_SUCCESS);
    std::string diag;
    EXPECT_EQ(Mode(s.dbc()), static_cast<SQLULEN>(SQL_MODE_READ_WRITE));
    EXPECT_ODBC(SQL_HANDLE_DBC, s.dbc(),
                SQLSetConnectAttr(s.dbc(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0));
    EXPECT_EQ(Mode(s.dbc()), static_cast<SQLULEN>(SQL_MODE_READ_ONLY));
    EXPECT_EQ(DataSourceReadOnly(s.dbc()), "Y");
    EXPECT_EQ(Exec(s.dbc(), "insert into {t} values (2)", &diag), SQL_ERROR);
    EXPECT_EQ(Stored(), "1");
    EXPECT_EQ(SQLSetConnectAttr(s.dbc(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_WRITE), 0),
              SQL_SUCCESS);
    EXPECT_EQ(Mode(s.dbc()), static_cast<SQLULEN>(SQL_MODE_READ_WRITE));
    EXPECT_EQ(DataSourceReadOnly(s.dbc()), "N");
    EXPECT_EQ(Exec(s.dbc(), "insert into {t} values (2)", &diag), SQL_SUCCESS) << diag;
    EXPECT_EQ(Stored(), "1,2");

    EXPECT_EQ(Exec(s.dbc(), "begin", &diag), SQL_SUCCESS) << diag;
    EXPECT_EQ(Exec(s.dbc(), "set transaction read only", &diag), SQL_SUCCESS) << diag;
    EXPECT_EQ(Mode(s.dbc()), static_cast<SQLULEN>(SQL_MODE_READ_ONLY));
    EXPECT_EQ(Exec(s.dbc(), "insert into {t} values (3)", &diag), SQL_ERROR);
    EXPECT_EQ(Exec(s.dbc(), "rollback", &diag), SQL_SUCCESS) << diag;
    EXPECT_EQ(Mode(s.dbc()), static_cast<SQLULEN>(SQL_MODE_READ_WRITE));
    EXPECT_EQ(Exec(s.dbc(), "insert into {t} values (3)", &diag), SQL_SUCCESS) << diag;
    EXPECT_EQ(Stored(), "1,2,3");
}

// An open block keeps the mode it began with, and a switch made in it would be taken
// back by its rollback: the switch is refused (HY011) and nothing of the mode changes,
// neither what is reported nor what runs.  A read-only session in manual-commit mode
// opens no block for its statements (they cannot hold work), so it is idle on the
// server between them and its switch to read-write holds at once.
TEST_P(AccessModeIt, ASwitchInsideABlockIsRefused) {
    HangGuard guard(120);
    static const struct {
        const char *name;
        bool readOnly;     // the mode before the switch (to the other one)
        bool manual;       // manual-commit mode
        const char *opens; // the application's statement before the switch
        bool blockOpen;    // after it
    } kCases[] = {
        {"read-write, the application's BEGIN", false, false, "begin", true},
        {"read-write, manual-commit's block", false, true, "insert into {t} values (5)", true},
        {"read-only, the application's BEGIN", true, false, "begin", true},
        {"read-only, manual commit", true, true, "select i from {t}", false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        DmSession s;
        ASSERT_EQ(s.ConnectAsTestUser(D().dsn), SQL_SUCCESS);
        const std::string pid = QueryScalar(s.dbc(), "select pg_catalog.pg_backend_pid()");
        if (c.readOnly) {
            ASSERT_ODBC(SQL_HANDLE_DBC, s.dbc(),
                        SQLSetConnectAttr(s.dbc(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0));
        }
        if (c.manual) {
            ASSERT_ODBC(SQL_HANDLE_DBC, s.dbc(),
                        SQLSetConnectAttr(s.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
        }
        std::string diag;
        EXPECT_EQ(Exec(s.dbc(), c.opens, &diag), SQL_SUCCESS) << diag;
        EXPECT_EQ(QueryScalar(other_.dbc(), "select state from pg_catalog.pg_stat_activity where pid = " + pid),
                  c.blockOpen ? "idle in transaction" : "idle");

        const SQLULEN wanted = c.readOnly ? SQL_MODE_READ_WRITE : SQL_MODE_READ_ONLY;
        const SQLRETURN rc = SQLSetConnectAttr(s.dbc(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(wanted), 0);
        const bool readOnly = c.blockOpen ? c.readOnly : !c.readOnly;
        if (c.blockOpen) {
            EXPECT_EQ(rc, SQL_ERROR);
            const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_DBC, s.dbc());
            EXPECT_EQ(records.empty() ? "none" : records[0].state, "HY011");
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, s.dbc());
        }
        EXPECT_EQ(Mode(s.dbc()), static_cast<SQLULEN>(readOnly ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE));
        EXPECT_EQ(DataSourceReadOnly(s.dbc()), readOnly ? "Y" : "N");
        EXPECT_EQ(Exec(s.dbc(), "insert into {t} values (2)", &diag), readOnly ? SQL_ERROR : SQL_SUCCESS) << diag;
        // The block ends as its mode ran it: a read-write one commits its rows.
        if (c.manual) {
            EXPECT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLEndTran(SQL_HANDLE_DBC, s.dbc(), readOnly ? SQL_ROLLBACK : SQL_COMMIT));
        } else {
            EXPECT_EQ(Exec(s.dbc(), readOnly ? "rollback" : "commit", &diag), SQL_SUCCESS) << diag;
        }
        EXPECT_EQ(Stored(), readOnly ? "1" : c.manual && !c.readOnly ? "1,2,5" : "1,2");
        ExecuteOn(other_.dbc(), Text("delete from {t} where i <> 1"));
    }
}

// A switch of the access mode (or of the isolation level, which runs the same way) made
// while a cursor's rows still wait on the session keeps them for the cursor: it reads
// on to its last row.  The switch used to drop them, and the cursor's next fetch failed
// with HY010 part-way.
TEST_P(AccessModeIt, AnOpenCursorKeepsItsRows) {
    HangGuard guard(120);
    static const struct {
        SQLINTEGER attribute;
        SQLULEN value;
    } kSwitches[] = {{SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY},
                     {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_WRITE},
                     {SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE}};
    DmSession s;
    ASSERT_EQ(s.ConnectAsTestUser(D().dsn), SQL_SUCCESS);
    for (const auto &sw : kSwitches) {
        SCOPED_TRACE(sw.attribute);
        SQLHSTMT h = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc(), &h), SQL_SUCCESS);
        SQLINTEGER v = 0;
        SQLLEN ind = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, &v, 0, &ind));
        SQLCHAR sql[] = "select g from pg_catalog.generate_series(1, 20000) g";
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, sql, SQL_NTS));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
        EXPECT_ODBC(SQL_HANDLE_DBC, s.dbc(),
                    SQLSetConnectAttr(s.dbc(), sw.attribute, reinterpret_cast<SQLPOINTER>(sw.value), 0));
        SQLINTEGER rows = 1;
        SQLRETURN rc;
        while ((rc = SQLFetch(h)) == SQL_SUCCESS) ++rows;
        EXPECT_EQ(rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, h);
        EXPECT_EQ(rows, 20000);
        EXPECT_EQ(v, 20000);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        SQLULEN now = 99;
        EXPECT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLGetConnectAttr(s.dbc(), sw.attribute, &now, 0, nullptr));
        EXPECT_EQ(now, sw.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, AccessModeIt,
                         ::testing::Combine(::testing::Values(kWide, kNarrow),
                                            ::testing::Values(ReadOnlyBy::kAttributeBeforeConnect)),
                         [](const auto &info) { return std::string(std::get<0>(info.param).name); });

}  // namespace
