// SQLDescribeParam through the driver manager: after SQLPrepare each marker reports
// the SQL type, size, digits and nullability of the column it is compared with,
// assigned to or inserted into; a marker the analysis cannot place, and a statement
// the analyser cannot read, report the default description, and such a statement
// still runs.
#include <memory>
#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

struct Desc {
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    bool operator==(const Desc &) const = default;
};

void PrintTo(const Desc &d, std::ostream *os)
{
    *os << "{type " << d.type << " size " << d.size << " digits " << d.digits << " nullable "
        << d.nullable << "}";
}

class DescribeParamIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_SERVER();
        session_ = std::make_unique<DmSession>();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_ODBC(SQL_HANDLE_DBC, session_->dbc(),
                    session_->ConnectAsTestUser(GetParam().dsn));
        Run("drop table if exists qv_dp_it");
        Run("create table qv_dp_it (i int4 not null, n numeric(10,2), v varchar(20), d date, "
            "ts timestamp, b bool, t text, f float8, s int2, big int8, bin bytea)");
    }
    void TearDown() override
    {
        if (session_ && !IsSkipped())
            Run("drop table if exists qv_dp_it");
    }
    SQLHSTMT NewStmt()
    {
        SQLHSTMT h = SQL_NULL_HSTMT;
        EXPECT_ODBC(SQL_HANDLE_DBC, session_->dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session_->dbc(), &h));
        return h;
    }
    void Run(const std::string &sql)
    {
        SQLHSTMT h = NewStmt();
        EXPECT_ODBC(SQL_HANDLE_STMT, h,
                    SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS));
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    // The descriptions of every marker of sql after SQLPrepare.
    std::vector<Desc> Params(const std::string &sql)
    {
        std::vector<Desc> out;
        SQLHSTMT h = NewStmt();
        EXPECT_ODBC(SQL_HANDLE_STMT, h,
                    SQLPrepare(h, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS));
        SQLSMALLINT n = 0;
        EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLNumParams(h, &n));
        for (SQLUSMALLINT i = 1; i <= n; i++) {
            Desc d;
            EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLDescribeParam(h, i, &d.type, &d.size, &d.digits, &d.nullable));
            out.push_back(d);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return out;
    }
    // The descriptions of the result columns of a SELECT.
    std::vector<Desc> Columns(const std::string &sql)
    {
        std::vector<Desc> out;
        SQLHSTMT h = NewStmt();
        EXPECT_ODBC(SQL_HANDLE_STMT, h,
                    SQLPrepare(h, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS));
        SQLSMALLINT n = 0;
        EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLNumResultCols(h, &n));
        for (SQLUSMALLINT i = 1; i <= n; i++) {
            Desc d;
            SQLCHAR name[128];
            SQLSMALLINT len = 0;
            EXPECT_ODBC(SQL_HANDLE_STMT, h,
                        SQLDescribeCol(h, i, name, sizeof name, &len, &d.type, &d.size, &d.digits, &d.nullable));
            out.push_back(d);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return out;
    }
    std::unique_ptr<DmSession> session_;
};

TEST_P(DescribeParamIt, MarkersReportTheirColumns)
{
    const struct {
        const char *sql;
        const char *columns;  // whose descriptions the markers report, in order
    } cases[] = {
        {"SELECT i FROM qv_dp_it WHERE n = ? AND v > ?", "n, v"},
        {"SELECT i FROM qv_dp_it WHERE ? < d", "d"},
        {"UPDATE qv_dp_it SET ts = ?, b = true WHERE big = ?", "ts, big"},
        {"INSERT INTO qv_dp_it (f, s, bin) VALUES (?, ?, ?)", "f, s, bin"},
        {"INSERT INTO qv_dp_it VALUES (?, 1.5, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
         "i, v, d, ts, b, t, f, s, big, bin"},
        {"INSERT INTO qv_dp_it (i, s) SELECT big, ? FROM qv_dp_it WHERE t = ?", "s, t"},
        {"SELECT i FROM qv_dp_it WHERE v = upper(?)", "v"},
        {"SELECT i FROM qv_dp_it WHERE ? IS NULL", "NULL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(Params(c.sql), Columns(std::string("SELECT ") + c.columns + " FROM qv_dp_it"));
    }
    std::vector<Desc> p = Params("UPDATE qv_dp_it SET n = ?, v = ? WHERE i = ?");
    ASSERT_EQ(p.size(), 3u);
    // The server's row descriptions do not say whether a column takes NULL.
    EXPECT_EQ(p[0], (Desc{SQL_NUMERIC, 10, 2, SQL_NULLABLE_UNKNOWN}));
    // The connect is narrow, and a narrow connection is narrow throughout with either
    // library: text is described as narrow text.
    EXPECT_EQ(p[1].type, SQL_VARCHAR);
    EXPECT_EQ(p[1].size, 20u);
    EXPECT_EQ(p[2].type, SQL_INTEGER);
}

TEST_P(DescribeParamIt, WithoutAColumnTheDefaultIsReportedAndTheStatementRuns)
{
    const Desc fallback{SQL_VARCHAR, 0, 0, SQL_NULLABLE_UNKNOWN};
    for (const char *sql : {"SELECT length(?) FROM qv_dp_it", "SELECT i FROM qv_dp_it WHERE i = ?::int4"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(Params(sql), std::vector<Desc>{fallback});
    }
    // The text the analyser cannot read prepares, describes and runs.
    Run("insert into qv_dp_it (i) values (7)");
    SQLHSTMT h = NewStmt();
    SQLCHAR sql[] = "SELECT i FROM qv_dp_it WHERE i = ?::int4";
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLPrepare(h, sql, SQL_NTS));
    Desc d;
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLDescribeParam(h, 1, &d.type, &d.size, &d.digits, &d.nullable));
    char value[] = "7";
    SQLLEN ind = SQL_NTS;
    ASSERT_ODBC(SQL_HANDLE_STMT, h,
                SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, d.type, 10, 0, value, 0, &ind));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecute(h));
    SQLINTEGER got = 0;
    SQLLEN gotInd = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, &got, 0, &gotInd));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
    EXPECT_EQ(got, 7);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// In manual-commit mode a probe the server refuses (a marker compared with a column
// that does not exist) leaves the application's open transaction as it was: its work
// stays visible to the next statement and is committed or rolled back as a whole.
TEST_P(DescribeParamIt, RefusedProbeLeavesTheOpenTransactionUsable)
{
    SQLHDBC dbc = session_->dbc();
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc,
                SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    Run("insert into qv_dp_it (i) values (42)");
    SQLHSTMT h = NewStmt();
    SQLCHAR sql[] = "SELECT i FROM qv_dp_it WHERE no_such_column = ?";
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLPrepare(h, sql, SQL_NTS));
    Desc d;
    SQLDescribeParam(h, 1, &d.type, &d.size, &d.digits, &d.nullable);  // refused or default
    SQLFreeHandle(SQL_HANDLE_STMT, h);

    h = NewStmt();
    SQLCHAR count[] = "select count(*) from qv_dp_it where i = 42";
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, count, SQL_NTS));
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLGetData(h, 1, SQL_C_SLONG, &n, 0, &ind));
    EXPECT_EQ(n, 1);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc,
                SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
    h = NewStmt();
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, count, SQL_NTS));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLGetData(h, 1, SQL_C_SLONG, &n, 0, &ind));
    EXPECT_EQ(n, 1);  // committed
    SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// Words the analyser reads as keywords but the server lets name a column or a table
// are names: a marker inserted into, compared with or assigned to such a column, or
// inserted into a table of such a name, reports the column ("insert into t(id, by)"
// described no bytea, and bytes holding a NUL were refused).
TEST_P(DescribeParamIt, ColumnsAndTablesNamedByKeywordsReportTheirColumns)
{
    static const struct {
        const char *word;
        const char *type;
    } kWords[] = {
        {"between", "numeric(6,2)"}, {"by", "bytea"}, {"count", "int8"}, {"current", "int2"},
        {"delete", "date"}, {"exists", "bool"}, {"fn", "float8"}, {"insert", "varchar(9)"},
        {"of", "timestamp"}, {"oj", "int4"}, {"percent", "numeric(5,1)"}, {"set", "text"},
        {"ties", "int8"}, {"top", "int2"}, {"update", "varchar(3)"}, {"values", "float4"},
    };
    std::string columns = "i int4";
    for (const auto &w : kWords)
        columns += std::string(", ") + w.word + " " + w.type;
    Run("drop table if exists qv_dp_kw");
    Run("create table qv_dp_kw (" + columns + ")");
    for (const auto &w : kWords) {
        SCOPED_TRACE(w.word);
        const std::string c = w.word;
        const std::vector<Desc> both = Columns("SELECT i, " + c + " FROM qv_dp_kw");
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(Params("INSERT INTO qv_dp_kw (i, " + c + ") VALUES (?, ?)"), both);
        EXPECT_EQ(Params("SELECT i FROM qv_dp_kw WHERE " + c + " = ? AND i = ?"),
                  (std::vector<Desc>{both[1], both[0]}));
        EXPECT_EQ(Params("UPDATE qv_dp_kw SET " + c + " = ? WHERE i = ?"),
                  (std::vector<Desc>{both[1], both[0]}));
        EXPECT_EQ(Params("DELETE FROM qv_dp_kw WHERE " + c + " > ?"), std::vector<Desc>{both[1]});
        // A table of that name, the column's name a keyword too.
        Run("drop table if exists " + c);
        Run("create table " + c + " (" + c + " " + w.type + ")");
        EXPECT_EQ(Params("INSERT INTO " + c + " (" + c + ") VALUES (?)"), std::vector<Desc>{both[1]});
        Run("drop table " + c);
    }
    Run("drop table qv_dp_kw");
}

INSTANTIATE_TEST_SUITE_P(Drivers, DescribeParamIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
