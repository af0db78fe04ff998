// Parameter arrays of INSERT statements through unixODBC with each deliverable, in
// autocommit and manual-commit mode.  The rows of a plain INSERT reach the server as
// INSERTs of 100 rows, which the command ids of the rows count; statements of other
// shapes (RETURNING, a sub-select) run one statement a row, as the sub-select's view
// of the rows before shows.  A failing row in the
// middle, ignored rows, values given at execution time, NULLs and values of other
// types than their columns' keep what rows run one by one give: the statuses, the
// processed count, the row count, the one diagnostic and the rows the table keeps.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

constexpr SQLULEN kUnset = 99;

class ParamArraysIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    session_.ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("qv_arr_it_") + GetParam().name + "_" + std::to_string(getpid());
        for (const std::string &sql :
             {"drop table if exists " + table_,
              "create table " + table_ + " (id int primary key, n int, txt text, b bytea, m text)"})
            ExecuteOn(session_.dbc(), sql);
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (table_.empty() || session_.dbc() == SQL_NULL_HDBC) return;
        SQLEndTran(SQL_HANDLE_DBC, session_.dbc(), SQL_ROLLBACK);
        SQLSetConnectAttr(session_.dbc(), SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        ExecuteOn(session_.dbc(), "drop table if exists " + table_);
    }

    void Manual() {
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    SQLSetConnectAttr(session_.dbc(), SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    }
    void EndTran(SQLSMALLINT completion) {
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLEndTran(SQL_HANDLE_DBC, session_.dbc(), completion));
    }
    std::string Scalar(const std::string &sql) { return QueryScalar(session_.dbc(), sql); }
    // The INSERT statements that wrote the table's rows: the rows of one statement share
    // its transaction and command id.
    std::string Statements() {
        return Scalar("select count(distinct xmin::text || '/' || cmin::text) from " + table_);
    }
    void Reset() { ExecuteOn(session_.dbc(), "delete from " + table_); }

    // A new statement with the array attributes set for `rows` rows.
    SQLHSTMT NewArray(size_t rows) {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &stmt_), SQL_SUCCESS);
        statuses_.assign(rows, kUnset);
        processed_ = kUnset;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0));
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed_, 0));
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, statuses_.data(), 0));
        return stmt_;
    }
    SQLRETURN ExecDirect(const std::string &sql) {
        std::vector<SQLCHAR> text(sql.begin(), sql.end());
        text.push_back(0);
        return SQLExecDirect(stmt_, text.data(), SQL_NTS);
    }
    SQLLEN RowCount() {
        SQLLEN count = -2;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLRowCount(stmt_, &count));
        return count;
    }
    std::string Statuses() const { return ParamStatusLetters(statuses_); }

    DmSession session_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    std::string table_;
    std::vector<SQLUSMALLINT> statuses_;
    SQLULEN processed_ = kUnset;
};

// Ids and texts of `rows` rows bound column-wise to the first and third columns.
struct IdRows {
    std::vector<SQLINTEGER> ids;
    std::vector<char> texts;
    std::vector<SQLLEN> textLens;
    explicit IdRows(size_t rows) : ids(rows), texts(rows * 16), textLens(rows, SQL_NTS) {
        for (size_t i = 0; i < rows; ++i) {
            ids[i] = static_cast<SQLINTEGER>(i);
            const std::string text = "it's " + std::to_string(i % 100000);
            std::memcpy(&texts[i * 16], text.c_str(), text.size() + 1);
        }
    }
    bool Bind(SQLHSTMT h) const {
        return SQL_SUCCEEDED(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                              const_cast<SQLINTEGER *>(ids.data()), 0, nullptr)) &&
               SQL_SUCCEEDED(SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0,
                                              const_cast<char *>(texts.data()), 16,
                                              const_cast<SQLLEN *>(textLens.data())));
    }
};

// 1. A plain INSERT of 2500 rows is 25 statements of 100 rows on the server, in
//    either commit mode; the row count and the processed count are 2500, every
//    status is success.  With RETURNING, or a sub-select that reads the table, each
//    row is a statement of its own, and the sub-select of each row sees the rows
//    before it.
TEST_P(ParamArraysIt, PlainInsertIsOneStatementPerBlock) {
    HangGuard guard(300);
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual commit" : "autocommit");
        if (manual) Manual();
        const struct {
            const char *sql;
            size_t rows;
            const char *statements;
        } kCases[] = {
            {"insert into %T (id, txt) values (?, ?)", 2500, "25"},
            {"INSERT INTO %T VALUES (?, 7, ?, NULL, 'x')", 2500, "25"},
            {"insert into %T (id, txt) values (?, ?) returning id", 10, "10"},
            {"insert into %T (id, n, txt) values (?, (select count(*) from %T), ?)", 10, "10"},
        };
        for (const auto &c : kCases) {
            std::string sql = c.sql;
            for (size_t at; (at = sql.find("%T")) != std::string::npos;) sql.replace(at, 2, table_);
            SCOPED_TRACE(sql);
            IdRows rows(c.rows);
            SQLHSTMT h = NewArray(c.rows);
            ASSERT_TRUE(rows.Bind(h));
            ASSERT_ODBC(SQL_HANDLE_STMT, h, ExecDirect(sql));
            EXPECT_EQ(Statuses(), std::string(c.rows, 'S'));
            EXPECT_EQ(processed_, c.rows);
            if (sql.find("returning") == std::string::npos) {
                EXPECT_EQ(RowCount(), static_cast<SQLLEN>(c.rows));
            }
            SQLFreeStmt(h, SQL_CLOSE);  // the RETURNING results
            if (manual) EndTran(SQL_COMMIT);
            EXPECT_EQ(Statements(), c.statements);
            EXPECT_EQ(Scalar("select count(*) from " + table_), std::to_string(c.rows));
            EXPECT_EQ(Scalar("select txt from " + table_ + " where id = " + std::to_string(c.rows - 1)),
                      "it's " + std::to_string(c.rows - 1));
            if (sql.find("select count") != std::string::npos) {
                EXPECT_EQ(Scalar("select count(*) from " + table_ + " where n = id"), "10");
            }
            Reset();
            if (manual) EndTran(SQL_COMMIT);
        }
    }
}

// 2. Row 1700 of 2500 repeats a key the table holds: the execution fails with the
//    server's one diagnostic, the rows before it are success, it is error, the rest
//    unused, and the processed count names it (the driver manager takes no
//    SQLRowCount after a failed execution).  In autocommit mode the 1700 rows
//    before it stay (those of the first block too); in manual-commit mode the
//    transaction cannot commit, and a rollback leaves the table as it was.
TEST_P(ParamArraysIt, FailingRowInTheMiddle) {
    HangGuard guard(300);
    constexpr size_t kRows = 2500, kFailing = 1700;
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual commit" : "autocommit");
        ExecuteOn(session_.dbc(), "insert into " + table_ + " (id) values (-1)");
        if (manual) Manual();
        IdRows rows(kRows);
        rows.ids[kFailing] = -1;
        SQLHSTMT h = NewArray(kRows);
        ASSERT_TRUE(rows.Bind(h));
        EXPECT_EQ(ExecDirect("insert into " + table_ + " (id, txt) values (?, ?)"), SQL_ERROR);
        const auto diags = DiagRecords(SQL_HANDLE_STMT, h);
        ASSERT_EQ(diags.size(), 1u) << DiagText(SQL_HANDLE_STMT, h);
        EXPECT_NE(diags[0].text.find("duplicate key"), std::string::npos) << diags[0].text;
        EXPECT_EQ(Statuses(), std::string(kFailing, 'S') + "E" + std::string(kRows - kFailing - 1, 'U'));
        EXPECT_EQ(processed_, kFailing + 1);
        if (manual) {
            EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, session_.dbc(), SQL_COMMIT), SQL_ERROR);
            EndTran(SQL_ROLLBACK);
            EXPECT_EQ(Scalar("select count(*) from " + table_), "1");
        } else {
            EXPECT_EQ(Scalar("select count(*) from " + table_), std::to_string(kFailing + 1));
            EXPECT_EQ(Scalar("select max(id) from " + table_), std::to_string(kFailing - 1));
        }
        Reset();
        if (manual) {
            EndTran(SQL_COMMIT);
            ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                        SQLSetConnectAttr(session_.dbc(), SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
        }
    }
}

// 2a. In manual-commit mode after a statement failed (the transaction is aborted),
//     an array fails at its first row with the server's reason, and after the
//     rollback the same array runs.
TEST_P(ParamArraysIt, ArrayInAnAbortedTransactionSaysWhy) {
    HangGuard guard(120);
    Manual();
    IdRows rows(5);
    SQLHSTMT h = NewArray(1);
    EXPECT_EQ(ExecDirect("select 1/0"), SQL_ERROR);
    h = NewArray(5);
    ASSERT_TRUE(rows.Bind(h));
    EXPECT_EQ(ExecDirect("insert into " + table_ + " (id, txt) values (?, ?)"), SQL_ERROR);
    const auto diags = DiagRecords(SQL_HANDLE_STMT, h);
    ASSERT_EQ(diags.size(), 1u) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_NE(diags[0].text.find("current transaction is aborted"), std::string::npos) << diags[0].text;
    EXPECT_EQ(Statuses(), "EUUUU");
    EXPECT_EQ(processed_, 1u);
    EndTran(SQL_ROLLBACK);
    h = NewArray(5);
    ASSERT_TRUE(rows.Bind(h));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, ExecDirect("insert into " + table_ + " (id, txt) values (?, ?)"));
    EXPECT_EQ(Statuses(), "SSSSS");
    EndTran(SQL_COMMIT);
    EXPECT_EQ(Scalar("select count(*) from " + table_), "5");
}

// 2b. An array refused because another statement's result is on the connection (IM921)
//     ran no row: every status is unused and the processed count is 0, whether the
//     statement is new or ran the same array before; its record says why, and nothing
//     reached the table.  Once that result is closed the array runs.
TEST_P(ParamArraysIt, ArrayRefusedAsBusyRanNoRow) {
    HangGuard guard(120);
    SQLHSTMT busy = SQL_NULL_HSTMT;
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &busy));
    SQLCHAR big[] = "select g from generate_series(1, 5000) g";
    IdRows rows(5);
    const std::string insert = "insert into " + table_ + " (id, txt) values (?, ?)";
    for (const bool ranBefore : {false, true}) {
        SCOPED_TRACE(ranBefore ? "the statement ran the array before" : "a new statement");
        SQLHSTMT h = NewArray(5);
        ASSERT_TRUE(rows.Bind(h));
        if (ranBefore) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h, ExecDirect(insert));
            EXPECT_EQ(Statuses(), "SSSSS");
            Reset();
        }
        ASSERT_ODBC(SQL_HANDLE_STMT, busy, SQLExecDirect(busy, big, SQL_NTS));
        ASSERT_ODBC(SQL_HANDLE_STMT, busy, SQLFetch(busy));
        EXPECT_EQ(ExecDirect(insert), SQL_ERROR);
        const auto diags = DiagRecords(SQL_HANDLE_STMT, h);
        ASSERT_FALSE(diags.empty());
        EXPECT_EQ(diags[0].state, "IM921") << DiagText(SQL_HANDLE_STMT, h);
        EXPECT_EQ(Statuses(), "UUUUU");
        EXPECT_EQ(processed_, 0u);
        ASSERT_ODBC(SQL_HANDLE_STMT, busy, SQLFreeStmt(busy, SQL_CLOSE));
        EXPECT_EQ(Scalar("select count(*) from " + table_), "0");
        ASSERT_ODBC(SQL_HANDLE_STMT, h, ExecDirect(insert));
        EXPECT_EQ(Statuses(), "SSSSS");
        EXPECT_EQ(processed_, 5u);
        Reset();
    }
    SQLFreeHandle(SQL_HANDLE_STMT, busy);
}

// 3. Six rows in one statement: row 1 ignored, row 4's text given at execution time in
//    two pieces, NULLs in the first row, a number sent as text into an int column and
//    as an int into a text column, bytes into bytea.  Five rows arrive with their
//    values; the ignored row is unused; the row count and the processed count are 5.
TEST_P(ParamArraysIt, IgnoredRowsDataAtExecutionNullsAndOtherTypes) {
    HangGuard guard(120);
    constexpr size_t kRows = 6;
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual commit" : "autocommit");
        if (manual) Manual();
        SQLINTEGER ids[kRows] = {10, 11, 12, 13, 14, 15};
        char ns[kRows][8] = {"", "1", "2", "-3", "4", "5"};
        SQLLEN nLens[kRows] = {SQL_NULL_DATA, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
        char texts[kRows][16] = {"a", "b", "c", "d", "(given later)", "f"};
        SQLLEN textLens[kRows] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS, SQL_LEN_DATA_AT_EXEC(0), SQL_NTS};
        unsigned char bytes[kRows][2] = {{0, 0}, {1, '\''}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
        SQLLEN byteLens[kRows] = {SQL_NULL_DATA, 2, 2, 2, 2, 2};
        SQLINTEGER ms[kRows] = {0, 100, 200, 300, 400, 500};
        SQLLEN mLens[kRows] = {SQL_NULL_DATA, 0, 0, 0, 0, 0};
        SQLUSMALLINT operations[kRows] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED,
                                          SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED};
        SQLHSTMT h = NewArray(kRows);
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                                         0, 0, ids, 0, nullptr));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                                         7, 0, ns, 8, nLens));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindParameter(h, 3, SQL_PARAM_INPUT, SQL_C_CHAR,
                                                         SQL_LONGVARCHAR, 100, 0, texts, 16, textLens));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindParameter(h, 4, SQL_PARAM_INPUT, SQL_C_BINARY,
                                                         SQL_VARBINARY, 2, 0, bytes, 2, byteLens));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindParameter(h, 5, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                                         0, 0, ms, 0, mLens));
        ASSERT_EQ(ExecDirect("insert into " + table_ + " (id, n, txt, b, m) values (?, ?, ?, ?, ?)"),
                  SQL_NEED_DATA)
            << DiagText(SQL_HANDLE_STMT, h);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(h, &token), SQL_NEED_DATA) << DiagText(SQL_HANDLE_STMT, h);
        EXPECT_EQ(token, texts[4]);
        char first[] = "given ", second[] = "later";
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLPutData(h, first, SQL_NTS));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLPutData(h, second, SQL_NTS));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLParamData(h, &token));
        EXPECT_EQ(Statuses(), "SUSSSS");
        EXPECT_EQ(processed_, 5u);
        EXPECT_EQ(RowCount(), 5);
        if (manual) EndTran(SQL_COMMIT);
        EXPECT_EQ(Statements(), "1");
        EXPECT_EQ(Scalar("select string_agg(concat_ws('/', id, coalesce(n::text, 'null'), txt, "
                         "coalesce(encode(b, 'hex'), 'null'), coalesce(m, 'null')), ' ' order by id) from " +
                         table_),
                  "10/null/a/null/null 12/2/c/0200/200 13/-3/d/0300/300 14/4/given later/0400/400 "
                  "15/5/f/0500/500");
        Reset();
        if (manual) EndTran(SQL_COMMIT);
    }
}

// 6. An array whose every set is ignored runs nothing: SQL_NO_DATA (an ODBC 3
//    application's execution that changed no row), the processed count 0, every status
//    unused, the row count 0; the statement runs again with sets to run.
TEST_P(ParamArraysIt, EverySetIgnoredRunsNothing) {
    HangGuard guard(60);
    constexpr size_t kRows = 3;
    IdRows rows(kRows);
    SQLUSMALLINT operations[kRows] = {SQL_PARAM_IGNORE, SQL_PARAM_IGNORE, SQL_PARAM_IGNORE};
    SQLHSTMT h = NewArray(kRows);
    ASSERT_TRUE(rows.Bind(h)) << DiagText(SQL_HANDLE_STMT, h);
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0));
    const std::string text = "insert into " + table_ + " (id, txt) values (?, ?)";
    std::vector<SQLCHAR> sql(text.begin(), text.end());
    sql.push_back(0);
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLPrepare(h, sql.data(), SQL_NTS));
    EXPECT_EQ(SQLExecute(h), SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(processed_, 0u);
    EXPECT_EQ(Statuses(), "UUU");
    EXPECT_EQ(RowCount(), 0);
    EXPECT_EQ(Scalar("select count(*) from " + table_), "0");
    operations[1] = SQL_PARAM_PROCEED;
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecute(h));
    EXPECT_EQ(processed_, 1u);
    EXPECT_EQ(Statuses(), "USU");
    EXPECT_EQ(Scalar("select string_agg(id::text, ' ') from " + table_), "1");
    // A query whose every set is ignored has no rows to fetch either.
    operations[1] = SQL_PARAM_IGNORE;
    const std::string query = "select id from " + table_ + " where id = ? and txt <> ?";
    std::vector<SQLCHAR> select(query.begin(), query.end());
    select.push_back(0);
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFreeStmt(h, SQL_CLOSE));
    EXPECT_EQ(SQLExecDirect(h, select.data(), SQL_NTS), SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(processed_, 0u);
    EXPECT_EQ(Statuses(), "UUU");
}

// 7. Values bound as another type than their column's arrive as when the rows run one
//    at a time, each with its cast: the text 007 bound as SQL_INTEGER into a text
//    column is 7, a timestamp text naming its zone into a text column is the server's
//    text of that instant; an integer into an int column (whose cast the rows together
//    leave out) and NULLs are the same too.
TEST_P(ParamArraysIt, ValuesOfOtherTypesArriveAsOneByOne) {
    HangGuard guard(60);
    struct Row {
        SQLINTEGER id, n;
        SQLLEN nLen;
        char text[8];
        SQLLEN textLen;
        char stamp[32];
        SQLLEN stampLen;
    } rows[] = {
        {0, 5, 0, "007", SQL_NTS, "2001-02-03 04:05:06+02", SQL_NTS},
        {0, 0, SQL_NULL_DATA, "", SQL_NULL_DATA, "", SQL_NULL_DATA},
        {0, -6, 0, "-08", SQL_NTS, "2001-02-03 04:05:06", SQL_NTS},
    };
    constexpr size_t kRows = sizeof rows / sizeof rows[0];
    const std::string text = "insert into " + table_ + " (id, n, txt, m) values (?, ?, ?, ?)";
    // The rows together (ids 1 to 3), then one at a time (ids 11 to 13), bound row-wise
    // with an offset to the row that runs.
    for (const size_t together : {kRows, size_t{1}}) {
        SCOPED_TRACE(together == 1 ? "one at a time" : "together");
        for (size_t i = 0; i < kRows; ++i) rows[i].id = static_cast<SQLINTEGER>(i + 1 + (together == 1 ? 10 : 0));
        SQLHSTMT h = NewArray(together);
        SQLLEN offset = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_TYPE,
                                                       reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                                         0, 0, &rows[0].id, 0, nullptr));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                                         0, 0, &rows[0].n, 0, &rows[0].nLen));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindParameter(h, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER,
                                                         0, 0, rows[0].text, 8, &rows[0].textLen));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindParameter(h, 4, SQL_PARAM_INPUT, SQL_C_CHAR,
                                                         SQL_TYPE_TIMESTAMP, 26, 0, rows[0].stamp, 32,
                                                         &rows[0].stampLen));
        for (size_t first = 0; first < kRows; first += together) {
            offset = static_cast<SQLLEN>(first * sizeof(Row));
            ASSERT_ODBC(SQL_HANDLE_STMT, h, ExecDirect(text));
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFreeStmt(h, SQL_CLOSE));
        }
    }
    const std::string each = "select string_agg(concat_ws('/', id % 10, coalesce(n::text, 'null'), "
                             "coalesce(txt, 'null'), coalesce(m, 'null')), ' ' order by id) from " + table_;
    const std::string together = Scalar(each + " where id < 10");
    EXPECT_EQ(together, Scalar(each + " where id > 10"));
    EXPECT_EQ(together.substr(0, 8), "1/5/7/20") << together;
    EXPECT_EQ(Scalar("select count(*) from " + table_ + " where m like '%+02'"), "0");
}

INSTANTIATE_TEST_SUITE_P(Drivers, ParamArraysIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
