// An execution that changes no row, through unixODBC with each deliverable: ODBC has
// SQLExecDirect, SQLExecute and the SQLParamData that ends a data-at-execution call
// return SQL_NO_DATA to an ODBC 3 application when a searched UPDATE or DELETE, or an
// INSERT ... SELECT, affects no row, and SQL_SUCCESS to an ODBC 2 one.
//
// 1. SQL_NO_DATA comes with no diagnostic record, and SQLRowCount answers 0.  It is
//    the tags the server gave that count: an INSERT that a conflict skips, and WITH ...
//    UPDATE, change no row too; a statement that returns rows (... RETURNING, a SELECT)
//    returns SQL_SUCCESS with its result, even an empty one.
// 2. A text of several statements returns SQL_NO_DATA only when every one of them is
//    such a statement and none changed a row; one that changed a row, or a statement
//    of another kind (SET, CREATE), gives SQL_SUCCESS.
// 3. A parameter array returns SQL_NO_DATA only when no set changed a row; its sets
//    are processed and succeed all the same (the processed count and the statuses say
//    so).  This holds for the rows the driver sends together and for those it sends a
//    query a set.
// 4. An ODBC 2 application gets SQL_SUCCESS, and the row count 0.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

class NoRowChanged : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override { Open(SQL_OV_ODBC3); }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) {
            SQLFreeStmt(stmt_, SQL_CLOSE);
            SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
            Exec("drop table if exists " + table_);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
            stmt_ = SQL_NULL_HSTMT;
        }
        delete session_;
        session_ = nullptr;
    }

    // A connection of the given ODBC version with a statement, and a table of two rows
    // (1, 10) and (2, 20).
    void Open(SQLINTEGER version) {
        SKIP_WITHOUT_SERVER();
        session_ = new DmSession(version);
        ASSERT_ODBC(SQL_HANDLE_DBC, session_->dbc(), session_->ConnectAsTestUser(GetParam().dsn));
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_->dbc(), &stmt_), SQL_SUCCESS);
        table_ = std::string("qv_no_row_") + GetParam().name + "_" + std::to_string(getpid());
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("drop table if exists " + table_));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    Exec("create table " + table_ + " (id int primary key, v int, t text)"));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("insert into " + table_ + " values (1, 10), (2, 20)"));
    }

    // `sql` with {t} replaced by the table's name.
    std::string Text(std::string sql) const {
        for (size_t at; (at = sql.find("{t}")) != std::string::npos;) sql.replace(at, 3, table_);
        return sql;
    }
    SQLRETURN Exec(const std::string &sql) {
        SQLFreeStmt(stmt_, SQL_CLOSE);
        std::string text = Text(sql);
        return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
    }
    SQLLEN RowCount() {
        SQLLEN n = -99;
        EXPECT_EQ(SQLRowCount(stmt_, &n), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        return n;
    }
    // The statement has no diagnostic record.
    void ExpectNoRecord() {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR text[256] = {};
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt_, 1, state, &native, text, sizeof text, &length),
                  SQL_NO_DATA)
            << state << " " << text;
    }
    std::string Values() {
        return QueryScalar(session_->dbc(),
                           Text("select string_agg(id || ':' || v, ',' order by id) from {t}"));
    }

    // Binds SQL_C_SLONG arrays to the markers of `sql` and runs it as a parameter array
    // of their length.
    struct ArrayOutcome {
        SQLRETURN rc = SQL_ERROR;
        SQLULEN processed = 0;
        std::vector<SQLUSMALLINT> statuses;
    };
    ArrayOutcome RunArray(const std::string &sql, std::vector<std::vector<SQLINTEGER>> columns) {
        ArrayOutcome out;
        const size_t sets = columns.at(0).size();
        out.statuses.assign(sets, 99);
        SQLFreeStmt(stmt_, SQL_CLOSE);
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0));
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &out.processed, 0));
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, out.statuses.data(), 0));
        for (size_t i = 0; i < columns.size(); ++i)
            EXPECT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_SLONG,
                                         SQL_INTEGER, 0, 0, columns[i].data(), 0, nullptr));
        std::string text = Text(sql);
        out.rc = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        return out;
    }

    DmSession *session_ = nullptr;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    std::string table_;
};

struct TextCase {
    const char *sql;
    SQLRETURN rc;   // for an ODBC 3 application
    SQLLEN rows;    // SQLRowCount after it; -2: not checked
};

TEST_P(NoRowChanged, ATextThatChangesNoRowReturnsNoData) {
    HangGuard guard(60);
    const TextCase cases[] = {
        {"update {t} set v = v + 1 where id = 3", SQL_NO_DATA, 0},
        {"delete from {t} where id = 3", SQL_NO_DATA, 0},
        {"insert into {t} select id + 10, v from {t} where id > 2", SQL_NO_DATA, 0},
        {"insert into {t} values (1, 11) on conflict (id) do nothing", SQL_NO_DATA, 0},
        {"with k as (select 3 as id) update {t} set v = 0 from k where {t}.id = k.id", SQL_NO_DATA, 0},
        {"update {t} set v = v where id = 3; delete from {t} where id = 4", SQL_NO_DATA, 0},
        {"update {t} set v = v where id = 1", SQL_SUCCESS, 1},
        {"insert into {t} select id + 10, v from {t}", SQL_SUCCESS, 2},
        {"update {t} set v = v where id = 3; update {t} set v = v where id = 1", SQL_SUCCESS, -2},
        {"update {t} set v = v where id = 1; update {t} set v = v where id = 3", SQL_SUCCESS, -2},
        {"set datestyle to iso; update {t} set v = v where id = 3", SQL_SUCCESS, -2},
        {"update {t} set v = v where id = 3 returning id", SQL_SUCCESS, -2},
        {"select * from {t} where id = 3", SQL_SUCCESS, -2},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(Exec(c.sql), c.rc) << DiagText(SQL_HANDLE_STMT, stmt_);
        if (c.rc == SQL_NO_DATA) ExpectNoRecord();
        if (c.rows != -2) {
            EXPECT_EQ(RowCount(), c.rows);
        }
    }
    // A result, even an empty one, is fetched as ever.
    ASSERT_EQ(Exec("update {t} set v = v where id = 3 returning id"), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
}

// A prepared optimistic update: the execution that finds no row of the version it
// read returns SQL_NO_DATA, the one that finds it SQL_SUCCESS; and the same through
// data at execution, where the last SQLParamData runs it.
TEST_P(NoRowChanged, AnExecutionAndTheLastParamDataReturnNoData) {
    HangGuard guard(60);
    SQLINTEGER value = 11, id = 1, version = 99;
    std::string sql = Text("update {t} set v = ? where id = ? and v = ?");
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLPrepare(stmt_, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS));
    SQLINTEGER *values[] = {&value, &id, &version};
    for (SQLUSMALLINT i = 0; i < 3; ++i)
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLBindParameter(stmt_, i + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values[i], 0,
                                     nullptr));
    EXPECT_EQ(SQLExecute(stmt_), SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
    ExpectNoRecord();
    EXPECT_EQ(RowCount(), 0);
    version = 10;
    EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(RowCount(), 1);
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);

    for (const bool found : {false, true}) {
        SCOPED_TRACE(found ? "a row found" : "no row found");
        char token = 0;
        SQLLEN length = SQL_DATA_AT_EXEC;
        id = found ? 2 : 3;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, &token, 0,
                                     &length));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr));
        ASSERT_EQ(Exec("update {t} set t = ? where id = ?"), SQL_NEED_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
        SQLPOINTER at = nullptr;
        ASSERT_EQ(SQLParamData(stmt_, &at), SQL_NEED_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLPutData(stmt_, const_cast<char *>("text"), 4));
        EXPECT_EQ(SQLParamData(stmt_, &at), found ? SQL_SUCCESS : SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(RowCount(), found ? 1 : 0);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    }
    EXPECT_EQ(Values(), "1:11,2:20");
    EXPECT_EQ(QueryScalar(session_->dbc(), Text("select string_agg(coalesce(t, '-'), ',' order by id) from {t}")),
              "-,text");
}

// A parameter array returns SQL_NO_DATA only when none of its sets changed a row; every
// set ran and succeeded either way.  The plain UPDATE and DELETE travel together; a
// text with a comment goes a query a set.
TEST_P(NoRowChanged, AnArrayReturnsNoDataWhenNoSetChangedARow) {
    HangGuard guard(60);
    const char *const updates[] = {"update {t} set v = v + ? where id = ?",
                                   "update {t} set v = v + ? /* a query a set */ where id = ?"};
    for (const char *sql : updates) {
        SCOPED_TRACE(sql);
        ArrayOutcome none = RunArray(sql, {{1, 1, 1}, {3, 4, 5}});
        EXPECT_EQ(none.rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
        ExpectNoRecord();
        EXPECT_EQ(none.processed, 3u);
        EXPECT_EQ(ParamStatusLetters(none.statuses), "SSS");
        EXPECT_EQ(RowCount(), 0);

        ArrayOutcome one = RunArray(sql, {{1, 1, 1}, {3, 2, 5}});
        EXPECT_EQ(one.rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(one.processed, 3u);
        EXPECT_EQ(ParamStatusLetters(one.statuses), "SSS");
        EXPECT_EQ(RowCount(), 1);
    }
    EXPECT_EQ(Values(), "1:10,2:22");
    ArrayOutcome deleted = RunArray("delete from {t} where id = ?", {{3, 4}});
    EXPECT_EQ(deleted.rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(ParamStatusLetters(deleted.statuses), "SS");
}

// An ODBC 2 application: SQL_SUCCESS, and the row count 0.
TEST_P(NoRowChanged, AnOdbc2ApplicationGetsSuccess) {
    HangGuard guard(60);
    TearDown();
    Open(SQL_OV_ODBC2);
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char *sql : {"update {t} set v = v + 1 where id = 3", "delete from {t} where id = 3"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(Exec(sql), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(RowCount(), 0);
    }
    ArrayOutcome none = RunArray("update {t} set v = v + ? where id = ?", {{1, 1}, {3, 4}});
    EXPECT_EQ(none.rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
}

INSTANTIATE_TEST_SUITE_P(Drivers, NoRowChanged, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
