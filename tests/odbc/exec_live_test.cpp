// Execution through the call layer over the real back-end, against the live server:
// parameter arrays with ignored and failing rows, data at execution in pieces, output
// and return values of calls, more results, row counts, native SQL, cut column names,
// hostile parameter values, SELECT ... INTO described without running, and read-only
// sessions.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "support/live_conn.h"
#include "util/error_code.h"

namespace livetest {
namespace {

SQLCHAR *Sql(const std::string &text) {
    return reinterpret_cast<SQLCHAR *>(const_cast<char *>(text.c_str()));
}

class ExecLive : public LiveConnTest {
protected:
    SQLHDBC Connect(bool autocommit = true, bool readOnly = false, char width = 'W') {
        ConnectKeys keys = SuperKeys(live_);
        keys.noAutocommit = !autocommit;
        keys.readOnly = readOnly;
        return OpenOk(keys, width);
    }

    SQLHSTMT NewStmt(SQLHDBC hdbc) {
        SQLHSTMT hstmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &hstmt), SQL_SUCCESS);
        return hstmt;
    }

    // Runs `sql` on a fresh statement; fails the test with the diagnostics otherwise.
    void Run(SQLHDBC hdbc, const std::string &sql) {
        SQLHSTMT hstmt = NewStmt(hdbc);
        const SQLRETURN rc = SQLExecDirect(hstmt, Sql(sql), SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << ::testing::PrintToString(
                                               DiagRecs(SQL_HANDLE_STMT, hstmt));
        SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
    }

    static std::string State(SQLHSTMT hstmt) {
        const auto recs = DiagRecs(SQL_HANDLE_STMT, hstmt);
        return recs.empty() ? "" : recs[0].state;
    }

    std::string Diags(SQLHSTMT hstmt) {
        return ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
    }
};

// 1. A 1000-row INSERT array, row-wise and column-wise, with row 500 ignored and row
//    700 failing on a duplicate key: in autocommit the rows sent before it stay, the
//    statuses say success before it, error on it and unused after it, and the
//    processed counter counts the rows sent up to it.  In manual-commit mode the
//    rows before it belong to the open transaction, which the application ends.
struct ArrayRow {
    int32_t id;
    SQLLEN idLen;
    char text[16];
    SQLLEN textLen;
};

TEST_F(ExecLive, ParameterArraysWithAnIgnoredAndAFailingRow) {
    LIVETEST_REQUIRE_SERVER();
    constexpr int kRows = 1000;
    constexpr int kIgnored = 500;
    constexpr int kFailing = 700;
    for (const bool autocommit : {true, false}) {
        for (const bool rowWise : {true, false}) {
            SCOPED_TRACE(std::string(autocommit ? "autocommit " : "manual commit ") +
                         (rowWise ? "row-wise" : "column-wise"));
            SQLHDBC hdbc = Connect(autocommit);
            const std::string table = TableName("arr");
            Run(hdbc, "drop table if exists " + table);
            Run(hdbc, "create table " + table + " (id int primary key, txt varchar(16))");
            Run(hdbc, "insert into " + table + " values (" + std::to_string(kFailing + 1000) + ", 'x')");
            if (!autocommit) {
                ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, hdbc, SQL_COMMIT), SQL_SUCCESS);
            }

            std::vector<ArrayRow> rows(kRows);
            std::vector<int32_t> ids(kRows);
            std::vector<char> texts(kRows * 16);
            std::vector<SQLLEN> textLens(kRows);
            for (int i = 0; i < kRows; ++i) {
                const int id = i == kFailing ? kFailing + 1000 : i;
                const std::string text = "row'" + std::to_string(i);
                rows[i] = {id, 0, {}, SQL_NTS};
                std::strcpy(rows[i].text, text.c_str());
                ids[i] = id;
                std::strcpy(&texts[i * 16], text.c_str());
                textLens[i] = static_cast<SQLLEN>(text.size());
            }
            std::vector<SQLUSMALLINT> statuses(kRows, 99);
            std::vector<SQLUSMALLINT> operations(kRows, SQL_PARAM_PROCEED);
            operations[kIgnored] = SQL_PARAM_IGNORE;
            SQLULEN processed = 0;

            SQLHSTMT hstmt = NewStmt(hdbc);
            ASSERT_EQ(SQLPrepare(hstmt, Sql("insert into " + table + " values (?, ?)"), SQL_NTS),
                      SQL_SUCCESS) << Diags(hstmt);
            auto attr = [&](SQLINTEGER attribute, SQLPOINTER value) {
                ASSERT_EQ(SQLSetStmtAttr(hstmt, attribute, value, 0), SQL_SUCCESS) << Diags(hstmt);
            };
            attr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kRows));
            attr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed);
            attr(SQL_ATTR_PARAM_OPERATION_PTR, operations.data());
            attr(SQL_ATTR_PARAM_STATUS_PTR, statuses.data());
            if (rowWise) {
                attr(SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(ArrayRow)));
                ASSERT_EQ(SQLBindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                           &rows[0].id, 0, &rows[0].idLen), SQL_SUCCESS);
                ASSERT_EQ(SQLBindParameter(hstmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 16, 0,
                                           rows[0].text, 16, &rows[0].textLen), SQL_SUCCESS);
            } else {
                ASSERT_EQ(SQLBindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                           ids.data(), 0, nullptr), SQL_SUCCESS);
                ASSERT_EQ(SQLBindParameter(hstmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 16, 0,
                                           texts.data(), 16, textLens.data()), SQL_SUCCESS);
            }
            EXPECT_EQ(SQLExecute(hstmt), SQL_ERROR);
            const auto diags = DiagRecs(SQL_HANDLE_STMT, hstmt);
            ASSERT_FALSE(diags.empty());
            EXPECT_NE(diags[0].text.find("duplicate key"), std::string::npos) << Diags(hstmt);
            EXPECT_EQ(processed, static_cast<SQLULEN>(kFailing));  // rows sent, the ignored one not
            for (int i = 0; i < kRows; ++i) {
                const SQLUSMALLINT want = i == kIgnored  ? SQL_PARAM_UNUSED
                                          : i < kFailing ? SQL_PARAM_SUCCESS
                                          : i == kFailing ? SQL_PARAM_ERROR
                                                          : SQL_PARAM_UNUSED;
                ASSERT_EQ(statuses[i], want) << "row " << i;
            }
            SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
            if (!autocommit) {
                ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, hdbc, SQL_ROLLBACK), SQL_SUCCESS);
            }
            const std::string kept = autocommit ? std::to_string(kFailing - 1 + 1) : "1";
            EXPECT_EQ(Value(hdbc, "select count(*) from " + table), kept);
            if (autocommit) {
                EXPECT_EQ(Value(hdbc, "select txt from " + table + " where id = 699"), "row'699");
                EXPECT_EQ(Value(hdbc, "select count(*) from " + table + " where id = 500"), "0");
            }
            Run(hdbc, "drop table " + table);
            if (!autocommit) SQLEndTran(SQL_HANDLE_DBC, hdbc, SQL_COMMIT);
            SQLDisconnect(hdbc);
            SQLFreeHandle(SQL_HANDLE_DBC, hdbc);
        }
    }
}

// 1b. The failing row of an array is the row that failed, however many rows the rows
//     before it changed; texts that cannot be joined (a comment, a separator in a
//     literal) run row by row with the same outcome; the row count adds up every row.
TEST_F(ExecLive, FailingRowIsCountedByParameterRows) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = Connect();
    const std::string table = TableName("upd");
    Run(hdbc, "drop table if exists " + table);
    Run(hdbc, "create table " + table + " (k int, v int)");
    Run(hdbc, "insert into " + table + " select k, 12 from generate_series(1, 3) k, generate_series(1, 3)");
    for (const std::string &tail : {std::string(""), std::string(" -- note ';'")}) {
        SCOPED_TRACE(tail);
        SQLHSTMT hstmt = NewStmt(hdbc);
        int32_t divisors[4] = {2, 5, 0, 3};
        int32_t keys[4] = {1, 99, 2, 3};
        SQLUSMALLINT statuses[4] = {};
        SQLULEN processed = 0;
        ASSERT_EQ(SQLParamOptions(hstmt, 4, &processed), SQL_SUCCESS);
        Stmt(hstmt)->ipd->arrayStatus = statuses;
        ASSERT_EQ(SQLBindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                   divisors, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(hstmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0,
                                   nullptr), SQL_SUCCESS);
        // Row 1 changes three rows, row 2 none, row 3 divides by zero.
        EXPECT_EQ(SQLExecDirect(hstmt, Sql("update " + table + " set v = v / ? where k = ?" + tail),
                                SQL_NTS), SQL_ERROR);
        EXPECT_EQ(processed, 3u);
        EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
        EXPECT_EQ(statuses[1], SQL_PARAM_SUCCESS);
        EXPECT_EQ(statuses[2], SQL_PARAM_ERROR);
        EXPECT_EQ(statuses[3], SQL_PARAM_UNUSED);
        divisors[2] = 1;
        ASSERT_EQ(SQLExecute(hstmt), SQL_SUCCESS) << Diags(hstmt);
        SQLLEN count = 0;
        ASSERT_EQ(SQLRowCount(hstmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, 9);
        SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
    }
    EXPECT_EQ(Value(hdbc, "select string_agg(distinct k || ':' || v, ',') from " + table), "1:0,2:12,3:1");
    Run(hdbc, "drop table " + table);
}

// 1b'. In autocommit mode inside a block the application opened with BEGIN, an array's
//      rows join that block as they would one by one: a ROLLBACK takes them all back.
TEST_F(ExecLive, ArraysJoinABlockTheApplicationOpened) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = Connect();
    const std::string table = TableName("blk");
    Run(hdbc, "drop table if exists " + table);
    Run(hdbc, "create table " + table + " (id int primary key)");
    SQLHSTMT hstmt = NewStmt(hdbc);
    ASSERT_EQ(SQLExecDirect(hstmt, Sql("begin"), SQL_NTS), SQL_SUCCESS) << Diags(hstmt);
    int32_t ids[4] = {1, 2, 2, 3};
    ASSERT_EQ(SQLParamOptions(hstmt, 4, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0,
                               nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(hstmt, Sql("insert into " + table + " values (?)"), SQL_NTS), SQL_ERROR);
    ASSERT_EQ(SQLParamOptions(hstmt, 1, nullptr), SQL_SUCCESS);
    SQLFreeStmt(hstmt, SQL_RESET_PARAMS);
    ASSERT_EQ(SQLExecDirect(hstmt, Sql("rollback"), SQL_NTS), SQL_SUCCESS) << Diags(hstmt);
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
    EXPECT_EQ(Value(hdbc, "select count(*) from " + table), "0");
    Run(hdbc, "drop table " + table);
}

// 1b''. Outside a transaction block the rows of an array travel joined, each query
//       one transaction of the server's: its rows commit together.  A row that fails
//       takes the query back, and the query's rows run again one transaction a row, so
//       the outcome is the one of rows run one by one: the rows before the failing row
//       stay (those of earlier queries too), the failing row reports its own error
//       once, nothing after it runs.  A row that fails only at commit (a deferred
//       constraint) is found the same way.  A query cancelled by its time limit is not
//       run again: none of its rows stays, and its first row is the failing one.
TEST_F(ExecLive, ArrayRowsOutsideABlockCommitTogetherAndFailAlone) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = Connect();
    const std::string table = TableName("join");
    Run(hdbc, "drop table if exists " + table);
    Run(hdbc, "create table " + table + " (id int primary key, d int unique deferrable initially deferred)");
    // Executes the insert over `ids` (and `ds`, the deferred column); the statuses and
    // the processed count come back.
    struct Outcome {
        SQLRETURN rc;
        std::vector<SQLUSMALLINT> statuses;
        SQLULEN processed;
        std::vector<Diag> diags;
    };
    auto insert = [&](const std::string &sql, std::vector<int32_t> ids, std::vector<int32_t> ds,
                      SQLULEN timeout) {
        SQLHSTMT hstmt = NewStmt(hdbc);
        Outcome out{SQL_SUCCESS, std::vector<SQLUSMALLINT>(ids.size(), 99), 0, {}};
        EXPECT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(ids.size()), 0),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &out.processed, 0), SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_PARAM_STATUS_PTR, out.statuses.data(), 0), SQL_SUCCESS);
        EXPECT_EQ(SQLBindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0,
                                   nullptr), SQL_SUCCESS);
        EXPECT_EQ(SQLBindParameter(hstmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ds.data(), 0,
                                   nullptr), SQL_SUCCESS);
        out.rc = SQLExecDirect(hstmt, Sql(sql), SQL_NTS);
        out.diags = DiagRecs(SQL_HANDLE_STMT, hstmt);
        SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
        return out;
    };
    auto expectStatuses = [](const Outcome &o, size_t failing) {
        for (size_t i = 0; i < o.statuses.size(); ++i) {
            const SQLUSMALLINT want = i < failing    ? SQL_PARAM_SUCCESS
                                      : i == failing ? SQL_PARAM_ERROR
                                                     : SQL_PARAM_UNUSED;
            ASSERT_EQ(o.statuses[i], want) << "row " << i;
        }
        EXPECT_EQ(o.processed, failing + 1);
    };
    const std::string insertSql = "insert into " + table + " values (?, ?)";

    // Ten rows in one query: one transaction (one xmin) for them all.
    std::vector<int32_t> ids, ds;
    for (int32_t i = 0; i < 10; ++i) ids.push_back(100000 + i), ds.push_back(100000 + i);
    Outcome ok = insert(insertSql, ids, ds, 0);
    EXPECT_EQ(ok.rc, SQL_SUCCESS) << ::testing::PrintToString(ok.diags);
    EXPECT_EQ(Value(hdbc, "select count(distinct xmin::text) from " + table), "1");
    Run(hdbc, "delete from " + table);

    // 2500 rows in three queries; row 1700 (in the second) repeats row 5's key.
    ids.clear(), ds.clear();
    for (int32_t i = 0; i < 2500; ++i) ids.push_back(i == 1700 ? 5 : i), ds.push_back(i);
    Outcome dup = insert(insertSql, ids, ds, 0);
    EXPECT_EQ(dup.rc, SQL_ERROR);
    ASSERT_EQ(dup.diags.size(), 1u) << ::testing::PrintToString(dup.diags);
    EXPECT_NE(dup.diags[0].text.find("duplicate key"), std::string::npos);
    expectStatuses(dup, 1700);
    EXPECT_EQ(Value(hdbc, "select count(*) from " + table), "1700");
    EXPECT_EQ(Value(hdbc, "select max(id) from " + table), "1699");
    Run(hdbc, "delete from " + table);

    // Row 3 repeats row 1's deferred value: the query fails only at its commit.
    Outcome deferred = insert(insertSql, {1, 2, 3, 4, 5}, {1, 2, 3, 2, 5}, 0);
    EXPECT_EQ(deferred.rc, SQL_ERROR);
    ASSERT_EQ(deferred.diags.size(), 1u) << ::testing::PrintToString(deferred.diags);
    expectStatuses(deferred, 3);
    EXPECT_EQ(Value(hdbc, "select string_agg(id::text, ',' order by id) from " + table), "1,2,3");
    Run(hdbc, "delete from " + table);

    // Rows of 0.4 seconds each under a limit of one second.
    Outcome late = insert("insert into " + table + " select ?, ? from pg_sleep(0.4)",
                          {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 1);
    EXPECT_EQ(late.rc, SQL_ERROR);
    ASSERT_FALSE(late.diags.empty());
    EXPECT_EQ(late.diags[0].state, "HYT00") << ::testing::PrintToString(late.diags);
    expectStatuses(late, 0);
    EXPECT_EQ(Value(hdbc, "select count(*) from " + table), "0");
    Run(hdbc, "drop table " + table);
    SQLDisconnect(hdbc);
    SQLFreeHandle(SQL_HANDLE_DBC, hdbc);
}

// 1c. A query run over a parameter set: a SELECT runs every row at execution, as a
//     query the back-end runs row by row (WITH ... SELECT) does, and the processed
//     counter counts them all at once; SQLMoreResults walks the rows' results.
TEST_F(ExecLive, ProcessedCountOfQueriesOverParameterSets) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = Connect();
    SQLHSTMT hstmt = NewStmt(hdbc);
    int32_t values[3] = {1, 2, 3};
    SQLULEN processed = 0;
    ASSERT_EQ(SQLParamOptions(hstmt, 3, &processed), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0,
                               nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(hstmt, Sql("select ? as v"), SQL_NTS), SQL_SUCCESS) << Diags(hstmt);
    EXPECT_EQ(processed, 3u);
    EXPECT_EQ(SQLMoreResults(hstmt), SQL_SUCCESS) << Diags(hstmt);
    EXPECT_EQ(SQLMoreResults(hstmt), SQL_SUCCESS) << Diags(hstmt);
    EXPECT_EQ(processed, 3u);
    EXPECT_EQ(SQLMoreResults(hstmt), SQL_NO_DATA);
    SQLFreeStmt(hstmt, SQL_CLOSE);
    ASSERT_EQ(SQLExecDirect(hstmt, Sql("with x as (select ? as v) select v from x"), SQL_NTS),
              SQL_SUCCESS) << Diags(hstmt);
    EXPECT_EQ(processed, 3u);
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
}

// 2. Data at execution: 3 rows of 2 parameters, 1 MB of text and 1 MB of binary data
//    each, sent in pieces of 64 KiB.
TEST_F(ExecLive, DataAtExecutionInPieces) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = Connect();
    const std::string table = TableName("dae");
    Run(hdbc, "drop table if exists " + table);
    Run(hdbc, "create table " + table + " (id serial, t text, b bytea)");
    constexpr size_t kSize = size_t{1} << 20;
    constexpr size_t kPiece = 65536;
    SQLHSTMT hstmt = NewStmt(hdbc);
    ASSERT_EQ(SQLParamOptions(hstmt, 3, nullptr), SQL_SUCCESS);
    SQLLEN lengths[3] = {SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(kSize)), SQL_DATA_AT_EXEC,
                         SQL_DATA_AT_EXEC};
    char textToken = 0, binaryToken = 0;
    ASSERT_EQ(SQLBindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, kSize, 0,
                               &textToken, 0, lengths), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(hstmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, kSize, 0,
                               &binaryToken, 0, lengths), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(hstmt, Sql("insert into " + table + " (t, b) values (?, ?)"), SQL_NTS),
              SQL_NEED_DATA) << Diags(hstmt);
    std::string piece(kPiece, '\0');
    SQLPOINTER token = nullptr;
    int handed = 0;
    SQLRETURN rc;
    while ((rc = SQLParamData(hstmt, &token)) == SQL_NEED_DATA) {
        // Values are asked for row by row, the text before the binary data; the token
        // is each row's place in the (column-wise) arrays bound.
        const int row = handed / 2;
        const bool text = handed % 2 == 0;
        EXPECT_EQ(token, (text ? &textToken : &binaryToken) + static_cast<size_t>(row) * kSize);
        for (size_t at = 0; at < kSize; at += kPiece) {
            for (size_t i = 0; i < kPiece; ++i)
                piece[i] = text ? static_cast<char>('a' + row) : static_cast<char>((at + i + row) % 256);
            ASSERT_EQ(SQLPutData(hstmt, piece.data(), kPiece), SQL_SUCCESS) << Diags(hstmt);
        }
        ++handed;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << Diags(hstmt);
    EXPECT_EQ(handed, 6);
    EXPECT_EQ(Value(hdbc, "select count(*) from " + table + " where length(t) = 1048576 and "
                          "length(b) = 1048576 and t = repeat(chr(96 + id), 1048576)"),
              "3");
    EXPECT_EQ(Value(hdbc, "select string_agg(get_byte(b, 0) || ':' || get_byte(b, 65536) || ':' || "
                          "get_byte(b, 1048575), ',' order by id) from " + table),
              "0:0:255,1:1:0,2:2:1");
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
    Run(hdbc, "drop table " + table);
}

// 3. Return and output values of a procedure call come back into the first row's
//    buffers.
TEST_F(ExecLive, ReturnValueOfACall) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = Connect();
    const std::string fn = TableName("twice");
    Run(hdbc, "create or replace function " + fn + "(x int) returns int as 'select $1 * 2' language sql");
    SQLHSTMT hstmt = NewStmt(hdbc);
    int32_t result = -1, in = 21;
    SQLLEN resultInd = 0, inLen = 0;
    ASSERT_EQ(SQLBindParameter(hstmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &result,
                               0, &resultInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(hstmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0,
                               &inLen), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(hstmt, Sql("{? = call " + fn + "(?)}"), SQL_NTS), SQL_SUCCESS)
        << Diags(hstmt);
    EXPECT_EQ(result, 42);
    in = 50;
    ASSERT_EQ(SQLExecute(hstmt), SQL_SUCCESS) << Diags(hstmt);
    EXPECT_EQ(result, 100);
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
    Run(hdbc, "drop function " + fn + "(int)");

    // An OUT numeric bound as SQL_C_NUMERIC takes the APD's precision and scale.
    const std::string third = TableName("third");
    Run(hdbc, "create or replace function " + third +
                  "(x int, out y numeric) as 'select round(-5.0 / $1, 4)' language sql");
    hstmt = NewStmt(hdbc);
    in = 3;
    SQL_NUMERIC_STRUCT y{};
    SQLLEN yInd = 0;
    ASSERT_EQ(SQLBindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0,
                               &inLen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(hstmt, 2, SQL_PARAM_OUTPUT, SQL_C_NUMERIC, SQL_NUMERIC, 10, 4, &y,
                               sizeof y, &yInd), SQL_SUCCESS);
    SQLHDESC apd = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(hstmt, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(apd, 2, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(10), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(apd, 2, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(4), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(apd, 2, SQL_DESC_DATA_PTR, &y, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(hstmt, Sql("{call " + third + "(?, ?)}"), SQL_NTS), SQL_SUCCESS)
        << Diags(hstmt);
    EXPECT_EQ(y.scale, 4);
    EXPECT_EQ(y.precision, 10);
    EXPECT_EQ(y.sign, 0);
    EXPECT_EQ(y.val[0] | y.val[1] << 8, 16667);
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
    Run(hdbc, "drop function " + third + "(int)");
}

// 4. More results over results of different shapes, row counts of each kind of
//    statement, native SQL and cut column names.
TEST_F(ExecLive, ResultsCountsNativeSqlAndNames) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = Connect();
    SQLHSTMT hstmt = NewStmt(hdbc);
    ASSERT_EQ(SQLExecDirect(hstmt, Sql("select 1 as one; select 'x' as a, 2 as b, 3 as c"), SQL_NTS),
              SQL_SUCCESS) << Diags(hstmt);
    SQLSMALLINT cols = 0;
    ASSERT_EQ(SQLNumResultCols(hstmt, &cols), SQL_SUCCESS) << Diags(hstmt);
    EXPECT_EQ(cols, 1);
    int32_t got = 0;
    ASSERT_EQ(SQLFetch(hstmt), SQL_SUCCESS) << Diags(hstmt);
    ASSERT_EQ(SQLGetData(hstmt, 1, SQL_C_SLONG, &got, 0, nullptr), SQL_SUCCESS) << Diags(hstmt);
    EXPECT_EQ(got, 1);
    ASSERT_EQ(SQLMoreResults(hstmt), SQL_SUCCESS) << Diags(hstmt);
    ASSERT_EQ(SQLNumResultCols(hstmt, &cols), SQL_SUCCESS);
    EXPECT_EQ(cols, 3);
    ASSERT_EQ(SQLFetch(hstmt), SQL_SUCCESS) << Diags(hstmt);
    ASSERT_EQ(SQLGetData(hstmt, 3, SQL_C_SLONG, &got, 0, nullptr), SQL_SUCCESS) << Diags(hstmt);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(SQLFetch(hstmt), SQL_NO_DATA);
    SQLCHAR name[8];
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    EXPECT_EQ(SQLDescribeCol(hstmt, 3, name, sizeof name, &nameLen, &type, &size, &digits, &nullable),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(name), "c");
    EXPECT_EQ(type, SQL_INTEGER);
    EXPECT_EQ(SQLMoreResults(hstmt), SQL_NO_DATA);

    ASSERT_EQ(SQLExecDirect(hstmt, Sql("select 1 as a_rather_long_name"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLDescribeCol(hstmt, 1, name, 5, &nameLen, &type, &size, &digits, &nullable),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(hstmt), "01004");
    EXPECT_STREQ(reinterpret_cast<char *>(name), "a_ra");
    EXPECT_EQ(nameLen, 18);
    SQLWCHAR wname[5];
    EXPECT_EQ(SQLDescribeColW(hstmt, 1, wname, 5, &nameLen, &type, &size, &digits, &nullable),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(nameLen, 18);

    SQLFreeStmt(hstmt, SQL_CLOSE);
    const std::string table = TableName("cnt");
    Run(hdbc, "drop table if exists " + table);
    Run(hdbc, "create table " + table + " (a int)");
    static const struct {
        const char *sql;
        SQLLEN count;
    } kCounts[] = {
        {"insert into %t select generate_series(1, 5)", 5},
        {"update %t set a = a + 1 where a > 2", 3},
        {"delete from %t where a < 3", 2},
        {"select * from %t", -1},
    };
    for (const auto &c : kCounts) {
        std::string sql = c.sql;
        sql.replace(sql.find("%t"), 2, table);
        ASSERT_EQ(SQLExecDirect(hstmt, Sql(sql), SQL_NTS), SQL_SUCCESS) << sql << Diags(hstmt);
        SQLLEN count = 0;
        ASSERT_EQ(SQLRowCount(hstmt, &count), SQL_SUCCESS) << Diags(hstmt);
        EXPECT_EQ(count, c.count) << sql;
        SQLFreeStmt(hstmt, SQL_CLOSE);
    }
    SQLFreeStmt(hstmt, SQL_CLOSE);
    Run(hdbc, "drop table " + table);

    SQLCHAR in[] = "select {fn ucase('a')}, {d '2001-02-03'}, ?";
    SQLCHAR out[256];
    SQLINTEGER outLen = 0;
    ASSERT_EQ(SQLNativeSql(hdbc, in, SQL_NTS, out, sizeof out, &outLen), SQL_SUCCESS);
    const std::string native(reinterpret_cast<char *>(out));
    EXPECT_EQ(native.find('{'), std::string::npos) << native;
    EXPECT_NE(native.find('?'), std::string::npos) << native;
    EXPECT_EQ(outLen, static_cast<SQLINTEGER>(native.size()));
    SQLCHAR bad[] = "select {fn ucase('a')";  // the escape is never closed
    EXPECT_EQ(SQLNativeSql(hdbc, bad, SQL_NTS, out, sizeof out, &outLen), SQL_ERROR);
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
}

// 5. Hostile values in every parameter type never change the statement, whatever
//    standard_conforming_strings says: each comes back as it went in, or is refused
//    (NUL, ill-formed UTF-16), and the canary table survives.
TEST_F(ExecLive, HostileValuesStayValues) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = Connect();
    const std::string table = TableName("host");
    const std::string canary = TableName("canary");
    Run(hdbc, "drop table if exists " + canary);
    Run(hdbc, "create table " + canary + " (x int)");
    Run(hdbc, "drop table if exists " + table);
    Run(hdbc, "create table " + table + " (id int, t text, b bytea)");
    std::vector<std::string> texts = {
        "'", "''", "\\", "\\'", "'); drop table " + canary + "; --", "$$", "$$'; drop table " + canary + "; $$",
        "E'\\x27", "\\'; drop table " + canary + "; --", "? ?", "\x01", std::string(1 << 20, '\''),
    };
    int id = 0;
    for (const char *setting : {"on", "off"}) {
        Run(hdbc, std::string("set standard_conforming_strings = ") + setting);
        for (const std::string &text : texts) {
            SCOPED_TRACE(std::string(setting) + " " + text.substr(0, 40));
            ++id;
            SQLHSTMT hstmt = NewStmt(hdbc);
            std::u16string wide(text.begin(), text.end());
            SQLLEN idLen = 0, textLen = static_cast<SQLLEN>(text.size()),
                   wideLen = static_cast<SQLLEN>(wide.size() * 2), binLen = textLen;
            int32_t idValue = id;
            ASSERT_EQ(SQLBindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                       &idValue, 0, &idLen), SQL_SUCCESS);
            ASSERT_EQ(SQLBindParameter(hstmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0,
                                       const_cast<char *>(text.data()), 0, &textLen), SQL_SUCCESS);
            ASSERT_EQ(SQLBindParameter(hstmt, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 0, 0,
                                       const_cast<char *>(text.data()), 0, &binLen), SQL_SUCCESS);
            ASSERT_EQ(SQLBindParameter(hstmt, 4, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 0, 0,
                                       wide.data(), 0, &wideLen), SQL_SUCCESS);
            ASSERT_EQ(SQLExecDirect(hstmt, Sql("insert into " + table +
                                                " select ?, ?, ? where ? is not null"),
                                    SQL_NTS), SQL_SUCCESS) << Diags(hstmt);
            SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
            const std::string where = " from " + table + " where id = " + std::to_string(id);
            EXPECT_EQ(Value(hdbc, "select length(t) || ',' || length(b)" + where),
                      std::to_string(text.size()) + "," + std::to_string(text.size()));
            if (text.size() < 100) {
                EXPECT_EQ(Value(hdbc, "select t" + where), text);
            }
            // The same text as a number or a timestamp is a refused value, not SQL.
            hstmt = NewStmt(hdbc);
            ASSERT_EQ(SQLBindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0,
                                       const_cast<char *>(text.data()), 0, &textLen), SQL_SUCCESS);
            ASSERT_EQ(SQLBindParameter(hstmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TIMESTAMP, 0, 0,
                                       const_cast<char *>(text.data()), 0, &textLen), SQL_SUCCESS);
            EXPECT_EQ(SQLExecDirect(hstmt, Sql("select ?, ?"), SQL_NTS), SQL_ERROR);
            SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
        }
    }
    // Values the server could never receive whole are refused before anything runs.
    SQLHSTMT hstmt = NewStmt(hdbc);
    char withNul[] = {'a', '\0', 'b'};
    SQLLEN nulLen = 3;
    ASSERT_EQ(SQLBindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, withNul, 0,
                               &nulLen), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(hstmt, Sql("insert into " + table + " (id, t) values (-1, ?)"), SQL_NTS),
              SQL_ERROR);
    SQLWCHAR lone[] = {'a', 0xD800, 'b'};
    SQLLEN loneLen = sizeof lone;
    ASSERT_EQ(SQLBindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 0, 0, lone, 0,
                               &loneLen), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(hstmt, Sql("insert into " + table + " (id, t) values (-2, ?)"), SQL_NTS),
              SQL_ERROR);
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
    EXPECT_EQ(Value(hdbc, "select count(*) from " + table + " where id < 0"), "0");
    EXPECT_EQ(Value(hdbc, "select count(*) from " + canary), "0");
    Run(hdbc, "drop table " + table);
    Run(hdbc, "drop table " + canary);
}

// 6. A prepared SELECT ... INTO is described without running it (no columns, no
//    table), and runs once when executed; a catalog call leaves nothing to execute.
TEST_F(ExecLive, SelectIntoIsDescribedWithoutRunning) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = Connect();
    const std::string table = TableName("into");
    Run(hdbc, "drop table if exists " + table);
    SQLHSTMT hstmt = NewStmt(hdbc);
    ASSERT_EQ(SQLPrepare(hstmt, Sql("select 1 as x into " + table), SQL_NTS), SQL_SUCCESS);
    SQLSMALLINT cols = -1;
    ASSERT_EQ(SQLNumResultCols(hstmt, &cols), SQL_SUCCESS) << Diags(hstmt);
    EXPECT_EQ(cols, 0);
    EXPECT_EQ(Value(hdbc, "select count(*) from pg_class where relname = '" + table + "'"), "0");
    ASSERT_EQ(SQLExecute(hstmt), SQL_SUCCESS) << Diags(hstmt);
    EXPECT_EQ(Value(hdbc, "select x from " + table), "1");

    ASSERT_EQ(SQLPrepare(hstmt, Sql("select 1"), SQL_NTS), SQL_SUCCESS);
    SQLCHAR pattern[] = "%";
    ASSERT_EQ(SQLTables(hstmt, nullptr, 0, nullptr, 0, pattern, SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << Diags(hstmt);
    EXPECT_EQ(SQLExecute(hstmt), SQL_ERROR);
    EXPECT_EQ(State(hstmt), "HY010");
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
    Run(hdbc, "drop table " + table);
}

// 7. A read-only connection is read-only on the server: a write hidden behind a
//    SELECT, or after one in the same text, is refused there.
TEST_F(ExecLive, ReadOnlySessions) {
    LIVETEST_REQUIRE_SERVER();
    const std::string table = TableName("ro");
    SQLHDBC writer = Connect();
    Run(writer, "drop table if exists " + table);
    SQLHDBC hdbc = Connect(true, true);
    SQLHSTMT hstmt = NewStmt(hdbc);
    // The write after the SELECT is refused by the server, which fails the text.
    EXPECT_EQ(SQLExecDirect(hstmt, Sql("select 1; create table " + table + " (x int)"), SQL_NTS),
              SQL_ERROR);
    EXPECT_NE(Diags(hstmt).find("read-only"), std::string::npos) << Diags(hstmt);
    SQLFreeStmt(hstmt, SQL_CLOSE);
    EXPECT_EQ(SQLExecDirect(hstmt, Sql("select 1 as x into " + table), SQL_NTS), SQL_ERROR);
    EXPECT_NE(Diags(hstmt).find("read-only"), std::string::npos) << Diags(hstmt);
    SQLFreeStmt(hstmt, SQL_CLOSE);
    EXPECT_EQ(SQLExecDirect(hstmt, Sql("create table " + table + " (x int)"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(SQLExecDirect(hstmt, Sql("select 1"), SQL_NTS), SQL_SUCCESS) << Diags(hstmt);
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
    EXPECT_EQ(Value(writer, "select count(*) from pg_class where relname = '" + table + "'"), "0");
}

}  // namespace
}  // namespace livetest
