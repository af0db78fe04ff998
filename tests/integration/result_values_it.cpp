// What an ODBC 3 application reads through unixODBC for values whose form the server
// and ODBC see apart: bytea as bytes (and as hexadecimal text), timestamps and times
// with their fractional seconds, the ODBC 3 date and time type codes in column and
// parameter descriptions, and the rows of a result that a later statement of the same
// query fails after.
#include <cstring>
#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

class ResultValuesIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    session_.ConnectAsTestUser(GetParam().dsn));
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }

    SQLHSTMT NewStmt() {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &stmt_), SQL_SUCCESS);
        return stmt_;
    }
    static SQLCHAR *Text(const std::string &sql) {
        return reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str()));
    }
    SQLHSTMT Exec(const std::string &sql) {
        SQLHSTMT h = NewStmt();
        EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, Text(sql), SQL_NTS));
        return h;
    }
    std::string Chars(SQLHSTMT h, SQLUSMALLINT col) {
        char buf[256] = {};
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(h, col, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, h);
        return ind == SQL_NULL_DATA ? "<null>" : std::string(buf);
    }

    DmSession session_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// bytea arrives as its bytes by default (SQL_C_BINARY) and as two hexadecimal digits a
// byte as SQL_C_CHAR, whichever form the server writes; text in neither form is an
// error for that value only.
TEST_P(ResultValuesIt, ByteaIsDeliveredAsBytes) {
    HangGuard guard(120);
    const std::string bytes("\x00\x01\\'\xfe\xff" "ab", 8);
    for (const char *output : {"hex", "escape"}) {
        SCOPED_TRACE(output);
        Exec(std::string("set bytea_output = ") + output);
        SQLHSTMT h = Exec("select decode('00015c27feff6162', 'hex'), ''::bytea, null::bytea");
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0, nullable = 0, len = 0;
        SQLCHAR name[32];
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLDescribeCol(h, 1, name, sizeof name, &len, &type, &size,
                                                       &digits, &nullable));
        EXPECT_EQ(type, SQL_LONGVARBINARY);
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
        unsigned char buf[32] = {};
        SQLLEN ind = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLGetData(h, 1, SQL_C_DEFAULT, buf, sizeof buf, &ind));
        ASSERT_EQ(ind, 8);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 8), bytes);
        EXPECT_EQ(SQLGetData(h, 2, SQL_C_BINARY, buf, sizeof buf, &ind), SQL_SUCCESS);
        EXPECT_EQ(ind, 0);
        EXPECT_EQ(SQLGetData(h, 3, SQL_C_BINARY, buf, sizeof buf, &ind), SQL_SUCCESS);
        EXPECT_EQ(ind, SQL_NULL_DATA);

        h = Exec("select decode('00015c27feff6162', 'hex')");
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
        EXPECT_EQ(Chars(h, 1), "00015C27FEFF6162");
    }
    Exec("set bytea_output = hex");
}

// Timestamps and times are described with their fractional digits (6 without a
// modifier, the modifier when given) and read as text are the server's text, a
// time's fraction included.
TEST_P(ResultValuesIt, FractionalSecondsAreDescribedAndKept) {
    HangGuard guard(120);
    SQLHSTMT h = Exec("select '2001-02-03 04:05:06.123456'::timestamp, "
                      "'2001-02-03 04:05:06.5'::timestamp(2), '2001-02-03 04:05:06'::timestamp(0), "
                      "'04:05:06.25'::time");
    const struct { SQLSMALLINT digits; const char *text; } cases[] = {
        {6, "2001-02-03 04:05:06.123456"},
        {2, "2001-02-03 04:05:06.5"},
        {0, "2001-02-03 04:05:06"},
        {6, "04:05:06.25"},
    };
    for (SQLUSMALLINT c = 1; c <= 4; ++c) {
        SCOPED_TRACE(c);
        SQLSMALLINT type = 0, digits = -1, nullable = 0, len = 0;
        SQLULEN size = 0;
        SQLCHAR name[32];
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLDescribeCol(h, c, name, sizeof name, &len, &type, &size,
                                                       &digits, &nullable));
        EXPECT_EQ(digits, cases[c - 1].digits);
    }
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
    for (SQLUSMALLINT c = 1; c <= 4; ++c) EXPECT_EQ(Chars(h, c), cases[c - 1].text);
}

// Timestamps and times read as text in pieces: a buffer too small for the text up to
// the seconds is 22003 and delivers nothing; a larger one takes the text in pieces, each
// 01004 but the last, with the whole length reported, and the pieces join to the
// server's text (a fraction, a zone, infinity and the era included), as SQL_C_CHAR and
// as SQL_C_WCHAR.  A bound column cut in its fraction is 01004.
TEST_P(ResultValuesIt, DateTimeTextComesWholeInPieces) {
    HangGuard guard(120);
    Exec("set TimeZone to 'UTC'");
    const char *const kValues[] = {
        "2024-01-01 10:00:00.123456", "2024-01-01 10:00:00.123456+00", "infinity", "0044-03-15 10:00:00.5 BC",
        "10:00:00.123456", "-infinity",
    };
    const std::string select = "select '2024-01-01 10:00:00.123456'::timestamp, '2024-01-01 10:00:00.123456'::timestamptz, "
                               "'infinity'::timestamp, '0044-03-15 10:00:00.5 BC'::timestamp, "
                               "'10:00:00.123456'::time, '-infinity'::timestamptz";
    for (const SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
        const SQLLEN unit = cType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 1;
        for (const SQLLEN chars : {5, 9, 19, 20, 21, 24}) {
            SQLHSTMT h = Exec(select);
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
            for (SQLUSMALLINT c = 1; c <= 6; ++c) {
                const std::string whole = kValues[c - 1];
                SCOPED_TRACE(testing::Message() << whole << " as " << cType << " in " << chars << " characters");
                const size_t colon = whole.find(':');
                const size_t uncut = colon == std::string::npos ? whole.size() : colon + 6;
                std::string joined;
                for (int call = 0;; ++call) {
                    ASSERT_LT(call, 40);
                    SQLWCHAR buf[32];
                    std::memset(buf, 0x7f, sizeof buf);
                    SQLLEN ind = 0;
                    const SQLRETURN rc = SQLGetData(h, c, cType, buf, chars * unit, &ind);
                    if (call == 0 && static_cast<size_t>(chars) < uncut + 1) {
                        ASSERT_EQ(rc, SQL_ERROR);
                        EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, h).at(0).state, "22003");
                        break;
                    }
                    if (rc == SQL_NO_DATA) {
                        EXPECT_GT(call, 0);
                        break;
                    }
                    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << DiagText(SQL_HANDLE_STMT, h);
                    if (call == 0) {
                        EXPECT_EQ(ind, static_cast<SQLLEN>(whole.size()) * unit);
                    }
                    std::string piece;
                    for (SQLLEN i = 0;; ++i) {
                        const unsigned v = cType == SQL_C_WCHAR ? buf[i] : reinterpret_cast<unsigned char *>(buf)[i];
                        if (v == 0) break;
                        piece += static_cast<char>(v);
                    }
                    if (rc == SQL_SUCCESS_WITH_INFO) {
                        EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, h).at(0).state, "01004");
                        EXPECT_EQ(piece.size(), static_cast<size_t>(chars - 1));
                    }
                    joined += piece;
                }
                if (static_cast<size_t>(chars) >= uncut + 1) {
                    EXPECT_EQ(joined, whole);
                }
            }
        }
    }
    // A bound column cut in the fraction.
    SQLHSTMT h = Exec("select '2024-01-01 10:00:00.123456'::timestamp");
    char bound[21];
    SQLLEN ind = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_CHAR, bound, sizeof bound, &ind));
    EXPECT_EQ(SQLFetch(h), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, h).at(0).state, "01004");
    EXPECT_STREQ(bound, "2024-01-01 10:00:00.");
    EXPECT_EQ(ind, 26);
}

// An ODBC 3 application sees the ODBC 3 codes of dates, times and timestamps in
// SQLDescribeCol, SQLColAttribute and SQLDescribeParam.
TEST_P(ResultValuesIt, Odbc3DateTimeTypeCodes) {
    HangGuard guard(120);
    SQLHSTMT h = Exec("select current_date, localtime, localtimestamp, now(), current_time");
    const SQLSMALLINT expected[] = {SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP,
                                    SQL_TYPE_TIMESTAMP, SQL_TYPE_TIME};
    for (SQLUSMALLINT c = 1; c <= 5; ++c) {
        SCOPED_TRACE(c);
        SQLSMALLINT type = 0, digits = 0, nullable = 0, len = 0;
        SQLULEN size = 0;
        SQLCHAR name[32];
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLDescribeCol(h, c, name, sizeof name, &len, &type, &size,
                                                       &digits, &nullable));
        EXPECT_EQ(type, expected[c - 1]);
        SQLLEN concise = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLColAttribute(h, c, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &concise));
        EXPECT_EQ(concise, expected[c - 1]);
    }

    Exec("drop table if exists qv_rv_it");
    Exec("create table qv_rv_it (d date, ts timestamp)");
    h = NewStmt();
    ASSERT_ODBC(SQL_HANDLE_STMT, h,
                SQLPrepare(h, Text("select 1 from qv_rv_it where d = ? and ts = ?"), SQL_NTS));
    for (SQLUSMALLINT p = 1; p <= 2; ++p) {
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLDescribeParam(h, p, &type, &size, &digits, &nullable));
        EXPECT_EQ(type, p == 1 ? SQL_TYPE_DATE : SQL_TYPE_TIMESTAMP);
    }
    Exec("drop table qv_rv_it");
}

// A later statement's error is the text's: the execution fails with it before any of
// the text's rows are handed out, whatever results come before it; the connection then
// runs the next query.
TEST_P(ResultValuesIt, LaterStatementsErrorFailsTheExecution) {
    HangGuard guard(120);
    for (const char *sql : {"select 1 union select 2 order by 1; select 1/0",
                            "select 1 union select 2 order by 1; select 3; select 1/0"}) {
        SCOPED_TRACE(sql);
        SQLHSTMT h = NewStmt();
        ASSERT_EQ(SQLExecDirect(h, Text(sql), SQL_NTS), SQL_ERROR);
        std::vector<DiagRecord> recs = DiagRecords(SQL_HANDLE_STMT, h);
        ASSERT_FALSE(recs.empty());
        EXPECT_NE(recs[0].text.find("division by zero"), std::string::npos) << recs[0].text;
        EXPECT_EQ(SQLFetch(h), SQL_ERROR);
        h = Exec("select 5");
        ASSERT_EQ(SQLFetch(h), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
        EXPECT_EQ(Chars(h, 1), "5");
    }
}

// Only the server's name of an unnamed expression ("?column?") becomes EXPR_n; an
// alias or a column name beginning with "?" is returned as the server sent it.
TEST_P(ResultValuesIt, OnlyTheServersPlaceholderNameBecomesExpr) {
    HangGuard guard(60);
    Exec("create temporary table qv_rv_names (\"?q\" int)");
    Exec("insert into qv_rv_names values (7)");
    SQLHSTMT h = Exec("select 1 + 1, 2 as \"?x\", \"?q\", 3 + 3, \"?q\" as \"?\" from qv_rv_names");
    const char *const expected[] = {"EXPR_1", "?x", "?q", "EXPR_2", "?"};
    for (SQLUSMALLINT c = 1; c <= 5; ++c) {
        SCOPED_TRACE(c);
        SQLCHAR name[32] = {};
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLDescribeCol(h, c, name, sizeof name, &len, &type, &size, &digits,
                                                       &nullable));
        EXPECT_STREQ(reinterpret_cast<char *>(name), expected[c - 1]);
        char label[32] = {};
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLColAttribute(h, c, SQL_DESC_LABEL, label, sizeof label, nullptr, nullptr));
        EXPECT_STREQ(label, expected[c - 1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, ResultValuesIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
