// Parameter values as ODBC hands them over, through unixODBC with each deliverable:
//  1. SQLPutData with a null pointer and SQL_NULL_DATA (or 0, or SQL_DEFAULT_PARAM):
//     NULL (an empty value; 07S01 at the execution) for character and binary data,
//     and the exchange goes on to the next value; NULL or the default is a value's
//     only piece: a piece after it is refused with HY020 and nothing is stored.
//  2. A record that a descriptor write unbinds (its data pointer null) is refused at
//     the execution with 07002 and nothing is stored; NULL by its indicator, or its
//     data pointer set again, makes it a value again.
//  3. SQL_C_BINARY for a character SQL type: the bytes themselves as text (UTF-8, the
//     code page here), refused with 22018 when they are no such text or hold a NUL;
//     a binary SQL type keeps them as bytes.
//  4. SQL_C_NUMERIC reads with the APD record's scale, never the structure's: the one
//     SQLBindParameter gives, or one SQLSetDescField sets before SQL_DESC_DATA_PTR; a
//     bound column written back through a cursor with its ARD record's.
//  5. A timestamp structure sent as a timestamp or time parameter keeps its fraction
//     whole to the microsecond, whatever its DecimalDigits (or, bound through the
//     descriptors, the IPD record's SQL_DESC_PRECISION) says: POCO binds every DateTime
//     with DecimalDigits 0 and its milliseconds in the fraction.  Digits past the
//     microsecond are cut, never rounded into the next second, minute or day; a date,
//     or a date column, takes the date part, and a time the time of day alone (the
//     fields it ignores may be zero, as applications leave them).  A parameter array of such values runs
//     every set.  Only a fraction of a second or more is refused (22008), and the whole
//     execution with it.  Through a cursor, a bound column keeps as many digits as the
//     column's own, cut the same way.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

class ParamValuesIt : public StatementOnDeliverable {
protected:
    SQLRETURN Exec(const std::string &sql) {
        SQLFreeStmt(stmt_, SQL_CLOSE);
        return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())),
                             SQL_NTS);
    }
    std::string Scalar(const std::string &sql) { return QueryScalar(session_.dbc(), sql); }
    SQLHDESC Apd() {
        SQLHDESC apd = SQL_NULL_HDESC;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLGetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr));
        return apd;
    }
    // The first record's SQLSTATE of the statement, or "" without one.
    std::string State() {
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
        return records.empty() ? "" : records[0].state;
    }
};

TEST_P(ParamValuesIt, NullPointerPiecesAtExecution) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(), "create temporary table qv_pv_dae (k int, c text, b bytea, t text)");
    struct Case {
        SQLSMALLINT cType, sqlType;
        const char *column;
        SQLLEN length;
        const char *stored;  // condition on the stored row; null: refused
    };
    const Case cases[] = {
        {SQL_C_CHAR, SQL_LONGVARCHAR, "c", SQL_NULL_DATA, "c is null"},
        {SQL_C_BINARY, SQL_LONGVARBINARY, "b", SQL_NULL_DATA, "b is null"},
        {SQL_C_CHAR, SQL_LONGVARCHAR, "c", 0, "c = ''"},
        {SQL_C_BINARY, SQL_LONGVARBINARY, "b", 0, "b = ''::bytea"},
        {SQL_C_CHAR, SQL_LONGVARCHAR, "c", SQL_DEFAULT_PARAM, nullptr},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.column) + " length " + std::to_string(c.length));
        ++k;
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        char token1 = 0, token2 = 0;
        SQLLEN atExec1 = SQL_DATA_AT_EXEC, atExec2 = SQL_DATA_AT_EXEC;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, c.cType, c.sqlType, 100, 0, &token1, 0,
                                     &atExec1));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0,
                                     &token2, 0, &atExec2));
        ASSERT_EQ(Exec("insert into qv_pv_dae (k, " + std::string(c.column) + ", t) values (" +
                       std::to_string(k) + ", ?, ?)"),
                  SQL_NEED_DATA)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(token, &token1);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLPutData(stmt_, nullptr, c.length));
        ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(token, &token2);
        char after[] = "after";
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLPutData(stmt_, after, SQL_NTS));
        const SQLRETURN rc = SQLParamData(stmt_, &token);
        const std::string row = "select count(*) from qv_pv_dae where k = " + std::to_string(k);
        if (c.stored == nullptr) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(State(), "07S01") << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(Scalar(row), "0");
            continue;
        }
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, rc);
        EXPECT_EQ(Scalar(row + " and " + c.stored + " and t = 'after'"), "1");
    }
}

TEST_P(ParamValuesIt, NullOrDefaultPieceIsAValuesOnlyPiece) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(), "create temporary table qv_pv_concat (k int, c text)");
    // The first piece a marker, the second data: the driver manager lets it through.
    const SQLLEN markers[] = {SQL_NULL_DATA, SQL_DEFAULT_PARAM};
    int k = 0;
    for (SQLLEN marker : markers) {
        SCOPED_TRACE("marker " + std::to_string(marker));
        ++k;
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        char token1 = 0;
        SQLLEN atExec = SQL_DATA_AT_EXEC;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0,
                                     &token1, 0, &atExec));
        ASSERT_EQ(Exec("insert into qv_pv_concat (k, c) values (" + std::to_string(k) + ", ?)"),
                  SQL_NEED_DATA)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLPutData(stmt_, nullptr, marker));
        char data[] = "abc";
        EXPECT_EQ(SQLPutData(stmt_, data, SQL_NTS), SQL_ERROR);
        EXPECT_EQ(State(), "HY020") << DiagText(SQL_HANDLE_STMT, stmt_);
        SQLCancel(stmt_);
        EXPECT_EQ(Scalar("select count(*) from qv_pv_concat where k = " + std::to_string(k)), "0");
    }
}

TEST_P(ParamValuesIt, RecordUnboundByADescriptorWriteIsRefused) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(), "create temporary table qv_pv_unbound (k int, s text)");
    SQLHDESC apd = Apd();
    struct Case {
        SQLSMALLINT field;
        SQLLEN value;
    };
    const Case cases[] = {
        {SQL_DESC_OCTET_LENGTH, 20},
        {SQL_DESC_CONCISE_TYPE, SQL_C_CHAR},
        {SQL_DESC_PRECISION, 5},
    };
    int k = 0;
    char hello[] = "hello";
    for (const Case &c : cases) {
        SCOPED_TRACE("field " + std::to_string(c.field));
        ++k;
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        SQLINTEGER key = k;
        SQLLEN keyLength = 0, length = 3;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG,
                                                             SQL_INTEGER, 0, 0, &key, 0, &keyLength));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR,
                                                             SQL_VARCHAR, 10, 0, hello, 6, &length));
        ASSERT_ODBC(SQL_HANDLE_DESC, apd,
                    SQLSetDescField(apd, 2, c.field, reinterpret_cast<SQLPOINTER>(c.value), 0));
        SQLPOINTER data = &key;
        ASSERT_ODBC(SQL_HANDLE_DESC, apd, SQLGetDescField(apd, 2, SQL_DESC_DATA_PTR, &data, 0, nullptr));
        EXPECT_EQ(data, nullptr);
        const std::string insert = "insert into qv_pv_unbound values (?, ?)";
        EXPECT_EQ(Exec(insert), SQL_ERROR);
        EXPECT_EQ(State(), "07002") << DiagText(SQL_HANDLE_STMT, stmt_);
        const std::string row = "select count(*) from qv_pv_unbound where k = " + std::to_string(k);
        EXPECT_EQ(Scalar(row), "0");

        // NULL by the indicator needs no value buffer.
        length = SQL_NULL_DATA;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, Exec(insert));
        EXPECT_EQ(Scalar(row + " and s is null"), "1");

        // The data pointer set again binds the record again.
        length = 3;
        key += 100;
        ASSERT_ODBC(SQL_HANDLE_DESC, apd, SQLSetDescField(apd, 2, SQL_DESC_DATA_PTR, hello, 0));
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, Exec(insert));
        EXPECT_EQ(Scalar("select count(*) from qv_pv_unbound where k = " + std::to_string(key) +
                         " and s = 'hel'"),
                  "1");
    }
}

TEST_P(ParamValuesIt, BinaryForACharacterTypeIsItsBytesAsText) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(), "create temporary table qv_pv_bytes (k int, t text, b bytea)");
    struct Case {
        std::string bytes;
        SQLSMALLINT sqlType;
        const char *column;
        const char *stored;  // condition on the stored row; null: refused with 22018
    };
    const Case cases[] = {
        {"ab\xc3\xa9z", SQL_VARCHAR, "t", "t = 'ab' || chr(233) || 'z'"},
        {"ab\xc3\xa9z", SQL_LONGVARCHAR, "t", "t = 'ab' || chr(233) || 'z'"},
        {"ab\xc3\xa9z", SQL_WVARCHAR, "t", "t = 'ab' || chr(233) || 'z'"},
        {"it's \\x41", SQL_CHAR, "t", "t = E'it''s \\\\x41'"},
        {std::string("a\0b", 3), SQL_VARCHAR, "t", nullptr},
        {"a\xff\xfe", SQL_VARCHAR, "t", nullptr},
        {"ab\xc3", SQL_LONGVARCHAR, "t", nullptr},
        {"ab\xc3\xa9z", SQL_VARBINARY, "b", "b = '\\x6162c3a97a'::bytea"},
        {std::string("a\0b", 3), SQL_LONGVARBINARY, "b", "b = '\\x610062'::bytea"},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("case " + std::to_string(k + 1));
        ++k;
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        std::string bytes = c.bytes;
        SQLLEN length = static_cast<SQLLEN>(bytes.size());
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_BINARY, c.sqlType, 20, 0,
                                     bytes.data(), length, &length));
        const SQLRETURN rc = Exec("insert into qv_pv_bytes (k, " + std::string(c.column) + ") values (" +
                                  std::to_string(k) + ", ?)");
        const std::string row = "select count(*) from qv_pv_bytes where k = " + std::to_string(k);
        if (c.stored == nullptr) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(State(), "22018") << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(Scalar(row), "0");
            continue;
        }
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, rc);
        EXPECT_EQ(Scalar(row + " and " + c.stored), "1");
    }
}

TEST_P(ParamValuesIt, NumericTakesTheScaleOfTheApd) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(), "create temporary table qv_pv_numeric (k int, n numeric(14,4))");
    SQL_NUMERIC_STRUCT number{};
    number.precision = 10;
    number.scale = 4;  // never read: the APD's scale decides
    number.sign = 1;
    number.val[0] = 0x40;  // 123456 = 0x01E240
    number.val[1] = 0xE2;
    number.val[2] = 0x01;
    SQLINTEGER key = 0;
    SQLLEN keyLength = 0, numberLength = sizeof number;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG,
                                                         SQL_INTEGER, 0, 0, &key, 0, &keyLength));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC, 10, 2,
                                 &number, sizeof number, &numberLength));
    SQLHDESC apd = Apd();
    SQLSMALLINT scale = -1;
    ASSERT_ODBC(SQL_HANDLE_DESC, apd, SQLGetDescField(apd, 2, SQL_DESC_SCALE, &scale, 0, nullptr));
    EXPECT_EQ(scale, 2);
    const std::string insert = "insert into qv_pv_numeric values (?, ?)";
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec(insert));
    struct Case {
        SQLSMALLINT scale;
        const char *stored;
    };
    // Changed with SQLSetDescField, then SQL_DESC_DATA_PTR, as ODBC asks.
    for (const Case &c : {Case{3, "123.456"}, Case{0, "123456"}}) {
        ++key;
        ASSERT_ODBC(SQL_HANDLE_DESC, apd, SQLSetDescField(apd, 2, SQL_DESC_SCALE,
                                                          reinterpret_cast<SQLPOINTER>(
                                                              static_cast<SQLLEN>(c.scale)),
                                                          0));
        ASSERT_ODBC(SQL_HANDLE_DESC, apd, SQLSetDescField(apd, 2, SQL_DESC_DATA_PTR, &number, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec(insert));
    }
    EXPECT_EQ(Scalar("select string_agg(k || '=' || n, ' ' order by k) from qv_pv_numeric"),
              "0=1234.5600 1=123.4560 2=123456.0000");
}

// A numeric column written back through a cursor reads the ARD record's scale too.
TEST_P(ParamValuesIt, NumericColumnTakesTheScaleOfTheArd) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(), "create temporary table qv_pv_cursor (k int primary key, n numeric(14,4))");
    ExecuteOn(session_.dbc(), "insert into qv_pv_cursor values (1, 1234.5600)");
    ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
        session_.dbc(), {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0, 1, nullptr, nullptr}, &stmt_));
    SQLCHAR select[] = "select k, n from qv_pv_cursor";
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, select, SQL_NTS));
    SQL_NUMERIC_STRUCT number{};
    SQLLEN numberLength = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLBindCol(stmt_, 2, SQL_C_NUMERIC, &number, sizeof number, &numberLength));
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr));
    ASSERT_ODBC(SQL_HANDLE_DESC, ard,
                SQLSetDescField(ard, 2, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(10), 0));
    ASSERT_ODBC(SQL_HANDLE_DESC, ard, SQLSetDescField(ard, 2, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(2), 0));
    ASSERT_ODBC(SQL_HANDLE_DESC, ard, SQLSetDescField(ard, 2, SQL_DESC_DATA_PTR, &number, 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0));
    EXPECT_EQ(number.scale, 2);
    EXPECT_EQ(number.val[0] | number.val[1] << 8 | number.val[2] << 16, 123456);
    number.val[0] = 0xF1;  // 654321 = 0x09FBF1
    number.val[1] = 0xFB;
    number.val[2] = 0x09;
    number.scale = 4;  // never read: the ARD's scale decides
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    SQLFreeStmt(stmt_, SQL_CLOSE);
    EXPECT_EQ(Scalar("select n from qv_pv_cursor where k = 1"), "6543.2100");
}

TEST_P(ParamValuesIt, TimestampFractionIsKeptWholeToTheMicrosecond) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(),
              "create temporary table qv_pv_fraction (k int, ts timestamp, tz timestamptz, d date, t time)");
    struct Case {
        SQLUINTEGER fraction;
        SQLSMALLINT sqlType, digits;
        const char *column;
        const char *stored;  // the column's text; null: refused with 22008
        // The other fields: a time takes the time of day alone and a date the date, so
        // the fields that the type ignores may hold anything (applications leave a
        // time's date zero).
        SQLSMALLINT year = 2024;
        SQLUSMALLINT month = 1, day = 1, hour = 23;
    };
    constexpr SQLSMALLINT kTs = SQL_TYPE_TIMESTAMP, kTime = SQL_TYPE_TIME, kDate = SQL_TYPE_DATE;
    const Case cases[] = {
        // POCO's DateTime: DecimalDigits 0, milliseconds, into each kind of column.
        {997000000, kTs, 0, "ts", "2024-01-01 23:59:59.997"},
        {997000000, kTs, 0, "tz", "2024-01-01 23:59:59.997"},
        {997000000, kTs, 0, "d", "2024-01-01"},
        {997000000, kTs, 0, "t", "23:59:59.997"},
        {997000000, kTs, 3, "ts", "2024-01-01 23:59:59.997"},
        // Nanoseconds: cut to the microsecond, never carried into the next day.
        {123456789, kTs, 0, "ts", "2024-01-01 23:59:59.123456"},
        {123456789, kTs, 3, "tz", "2024-01-01 23:59:59.123456"},
        {999999999, kTs, 0, "ts", "2024-01-01 23:59:59.999999"},
        {999999999, kTs, 3, "d", "2024-01-01"},
        {999999999, kTs, 9, "t", "23:59:59.999999"},
        {120000000, kTs, 2, "ts", "2024-01-01 23:59:59.12"},
        {0, kTs, 0, "ts", "2024-01-01 23:59:59"},
        {999999999, kTime, 0, "t", "23:59:59.999999"},
        {500000000, kTime, 3, "t", "23:59:59.5"},
        {999999999, kDate, 0, "d", "2024-01-01"},
        // Fields the type ignores, in the ODBC 3 and ODBC 2 codes.
        {250000000, kTime, 2, "t", "23:59:59.25", 0, 0, 0},
        {500000, SQL_TIME, 0, "t", "23:59:59.0005", 0, 0, 0},
        {0, kTime, 0, "t", "23:59:59", 2023, 2, 29},
        {0, kDate, 0, "d", "2024-02-03", 2024, 2, 3, 25},
        {999999999, SQL_DATE, 0, "d", "0044-03-15 BC", -44, 3, 15, 99},
        // A second or more is no fraction.
        {1000000000, kTs, 9, "ts", nullptr},
        {1000000000, kTime, 0, "t", nullptr},
        {1000000000, kDate, 0, "d", nullptr},
    };
    SQLINTEGER key = 0;
    SQL_TIMESTAMP_STRUCT ts{};
    SQLLEN keyLength = 0, tsLength = sizeof ts;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fraction << " as " << c.sqlType << " of " << c.digits
                                        << " digits into " << c.column << " on " << c.year << "-" << c.month
                                        << "-" << c.day << " at " << c.hour);
        ++key;
        ts = SQL_TIMESTAMP_STRUCT{c.year, c.month, c.day, c.hour, 59, 59, c.fraction};
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG,
                                                             SQL_INTEGER, 0, 0, &key, 0, &keyLength));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, c.sqlType,
                                     (c.sqlType == kTime || c.sqlType == SQL_TIME ? 9 : 20) + c.digits, c.digits,
                                     &ts, sizeof ts,
                                     &tsLength));
        const std::string column = c.column;
        const SQLRETURN rc = Exec("insert into qv_pv_fraction (k, " + column + ") values (?, ?)");
        // A timestamptz as the session's local time, the time the text named.
        const std::string text =
            column == "tz" ? "(tz at time zone current_setting('TimeZone'))::text" : column + "::text";
        const std::string stored = Scalar("select coalesce((select " + text + " from qv_pv_fraction where k = " +
                                          std::to_string(key) + "), 'none')");
        if (c.stored == nullptr) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(State(), "22008");
            // The record says which value was refused and why, not "Date overflow".
            const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
            ASSERT_FALSE(records.empty());
            EXPECT_NE(records[0].text.find("Parameter 2 of parameter set 1: its fraction of a second"),
                      std::string::npos)
                << records[0].text;
            EXPECT_NE(records[0].text.find(std::to_string(c.fraction) + " nanoseconds, is a second or more"),
                      std::string::npos)
                << records[0].text;
            EXPECT_EQ(stored, "none");
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(stored, c.stored);
        }
    }
}

// POCO's vector of DateTime: a column-wise array of timestamps with DecimalDigits 0,
// each set with its milliseconds (or nanoseconds), into every kind of column: every
// set runs.  One set whose fraction is a second or more refuses the whole array before
// anything is sent, naming the parameter and its set.
TEST_P(ParamValuesIt, TimestampArrayRunsEverySet) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(),
              "create temporary table qv_pv_fraction_array (k int, ts timestamp, tz timestamptz, d date, t time)");
    constexpr SQLULEN kSets = 4;
    SQLINTEGER keys[kSets] = {1, 2, 3, 4};
    SQL_TIMESTAMP_STRUCT values[kSets] = {{2024, 1, 1, 0, 0, 0, 0},
                                          {2024, 1, 2, 10, 11, 12, 997000000},
                                          {2024, 1, 3, 23, 59, 59, 123456789},
                                          {2024, 1, 4, 23, 59, 59, 999999999}};
    SQLLEN keyLengths[kSets] = {}, lengths[kSets] = {26, 26, 26, 26};  // POCO's: the column size
    SQLUSMALLINT statuses[kSets] = {};
    SQLULEN processed = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                                         keys, 0, keyLengths));
    for (SQLUSMALLINT p = 2; p <= 5; ++p) {
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, p, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                                             SQL_TYPE_TIMESTAMP, 26, 0, values, 0, lengths));
    }
    const std::string insert = "insert into qv_pv_fraction_array values (?, ?, ?, ?, ?)";
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec(insert));
    EXPECT_EQ(processed, kSets);
    for (SQLULEN i = 0; i < kSets; ++i) EXPECT_EQ(statuses[i], SQL_PARAM_SUCCESS) << i;
    EXPECT_EQ(Scalar("select string_agg(ts::text, ' | ' order by k) from qv_pv_fraction_array"),
              "2024-01-01 00:00:00 | 2024-01-02 10:11:12.997 | 2024-01-03 23:59:59.123456 | "
              "2024-01-04 23:59:59.999999");
    // The other columns hold the same instant, its date and its time of day.
    EXPECT_EQ(Scalar("select count(*) from qv_pv_fraction_array where tz at time zone "
                     "current_setting('TimeZone') = ts and d = ts::date and t = ts::time"),
              "4");
    ExecuteOn(session_.dbc(), "delete from qv_pv_fraction_array");
    values[2].fraction = 1000000000;
    EXPECT_EQ(Exec(insert), SQL_ERROR);
    const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
    ASSERT_EQ(records.size(), 1u) << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(records[0].state, "22008");
    EXPECT_NE(records[0].text.find("Parameter 2 of parameter set 3: its fraction of a second"), std::string::npos)
        << records[0].text;
    EXPECT_EQ(processed, 0u);
    for (SQLULEN i = 0; i < kSets; ++i) EXPECT_EQ(statuses[i], i == 2 ? SQL_PARAM_ERROR : SQL_PARAM_UNUSED) << i;
    EXPECT_EQ(Scalar("select count(*) from qv_pv_fraction_array"), "0");
}

// A timestamp parameter bound through the descriptors keeps its fraction whatever the
// IPD record's SQL_DESC_PRECISION (6 when the type alone is set) and in whichever order
// the records are written, as one bound by SQLBindParameter whatever its DecimalDigits:
// the IPD record held another type before, and changes to a timestamp before or after
// the APD's data pointer; an APD of the application's own becomes the statement's last.
TEST_P(ParamValuesIt, TimestampBoundThroughTheDescriptorsKeepsItsFraction) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(), "create temporary table qv_pv_ipd_fraction (k int, ts timestamp(6))");
    enum class Order { kIpdFirst, kApdFirst, kOwnApdLast };
    struct Case {
        Order order;
        SQLSMALLINT digits;  // SQL_DESC_PRECISION written, or -1: the type's own
        SQLUINTEGER fraction;
        const char *stored;  // the column's text; null: refused with 22008
    };
    const Case cases[] = {
        {Order::kIpdFirst, 6, 123456000, "2024-01-01 23:59:59.123456"},
        {Order::kApdFirst, 6, 123456000, "2024-01-01 23:59:59.123456"},
        {Order::kIpdFirst, -1, 123456000, "2024-01-01 23:59:59.123456"},
        {Order::kApdFirst, -1, 123456000, "2024-01-01 23:59:59.123456"},
        {Order::kApdFirst, 9, 999999999, "2024-01-01 23:59:59.999999"},
        {Order::kIpdFirst, 3, 123456000, "2024-01-01 23:59:59.123456"},
        {Order::kApdFirst, 0, 997000000, "2024-01-01 23:59:59.997"},
        {Order::kOwnApdLast, -1, 123456000, "2024-01-01 23:59:59.123456"},
        {Order::kOwnApdLast, 3, 123456000, "2024-01-01 23:59:59.123456"},
        {Order::kOwnApdLast, 0, 1000000000, nullptr},
    };
    SQLINTEGER key = 0;
    SQLLEN keyLength = 0, tsLength = sizeof(SQL_TIMESTAMP_STRUCT);
    SQL_TIMESTAMP_STRUCT ts{2024, 1, 1, 23, 59, 59, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.order) << " (0 IPD first, 1 APD first, 2 own APD last)"
                                        << ", precision " << c.digits << ", fraction " << c.fraction);
        ++key;
        ts.fraction = c.fraction;
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG,
                                                             SQL_INTEGER, 0, 0, &key, 0, &keyLength));
        SQLHDESC ipd = SQL_NULL_HDESC;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr));
        ASSERT_ODBC(SQL_HANDLE_DESC, ipd, SQLSetDescField(ipd, 2, SQL_DESC_CONCISE_TYPE,
                                                          reinterpret_cast<SQLPOINTER>(SQL_INTEGER), 0));
        const auto writeIpd = [&] {
            ASSERT_ODBC(SQL_HANDLE_DESC, ipd, SQLSetDescField(ipd, 2, SQL_DESC_CONCISE_TYPE,
                                                              reinterpret_cast<SQLPOINTER>(SQL_TYPE_TIMESTAMP), 0));
            if (c.digits >= 0) {
                ASSERT_ODBC(SQL_HANDLE_DESC, ipd, SQLSetDescField(ipd, 2, SQL_DESC_PRECISION,
                                                                  reinterpret_cast<SQLPOINTER>(c.digits), 0));
            }
        };
        const auto writeApd = [&](SQLHDESC apd, SQLSMALLINT record, SQLSMALLINT type, SQLPOINTER data,
                                  SQLLEN *length) {
            ASSERT_ODBC(SQL_HANDLE_DESC, apd,
                        SQLSetDescField(apd, record, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(type), 0));
            ASSERT_ODBC(SQL_HANDLE_DESC, apd, SQLSetDescField(apd, record, SQL_DESC_OCTET_LENGTH_PTR, length, 0));
            ASSERT_ODBC(SQL_HANDLE_DESC, apd, SQLSetDescField(apd, record, SQL_DESC_INDICATOR_PTR, length, 0));
            ASSERT_ODBC(SQL_HANDLE_DESC, apd, SQLSetDescField(apd, record, SQL_DESC_DATA_PTR, data, 0));
        };
        SQLHDESC own = SQL_NULL_HDESC;
        if (c.order != Order::kApdFirst) {
            ASSERT_NO_FATAL_FAILURE(writeIpd());
        }
        if (c.order == Order::kOwnApdLast) {
            ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_DESC, session_.dbc(), &own));
            ASSERT_NO_FATAL_FAILURE(writeApd(own, 1, SQL_C_SLONG, &key, &keyLength));
            ASSERT_NO_FATAL_FAILURE(writeApd(own, 2, SQL_C_TYPE_TIMESTAMP, &ts, &tsLength));
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, own, 0));
        } else {
            ASSERT_NO_FATAL_FAILURE(writeApd(Apd(), 2, SQL_C_TYPE_TIMESTAMP, &ts, &tsLength));
        }
        if (c.order == Order::kApdFirst) {
            ASSERT_NO_FATAL_FAILURE(writeIpd());
        }
        const SQLRETURN rc = Exec("insert into qv_pv_ipd_fraction values (?, ?)");
        const std::string stored = Scalar("select coalesce((select ts::text from qv_pv_ipd_fraction where k = " +
                                          std::to_string(key) + "), 'none')");
        if (c.stored == nullptr) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(State(), "22008");
            EXPECT_EQ(stored, "none");
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(stored, c.stored);
        }
        if (own != SQL_NULL_HDESC) {
            EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, SQL_NULL_HDESC, 0));
            SQLFreeHandle(SQL_HANDLE_DESC, own);
        }
    }
}

// A bound timestamp written back through a cursor keeps as many digits of its fraction
// as the column keeps, cut, never rounded into the next second (nor day).
TEST_P(ParamValuesIt, TimestampColumnFractionIsCutToTheColumnDigits) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(), "create temporary table qv_pv_ts_cursor (k int primary key, ts timestamp(3))");
    ExecuteOn(session_.dbc(), "insert into qv_pv_ts_cursor values (1, '2024-01-01 00:00:00')");
    ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
        session_.dbc(), {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0, 1, nullptr, nullptr}, &stmt_));
    SQL_TIMESTAMP_STRUCT ts{};
    SQLLEN tsLength = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 2, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &tsLength));
    const struct {
        SQLUINTEGER fraction;
        const char *stored;  // null: refused with 22008
    } kCases[] = {
        {999999999, "2024-01-01 23:59:59.999"},
        {123456789, "2024-01-01 23:59:59.123"},
        {997000000, "2024-01-01 23:59:59.997"},
        {1000000000, nullptr},
    };
    const char *before = "2024-01-01 00:00:00";
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.fraction);
        SQLCHAR select[] = "select k, ts from qv_pv_ts_cursor";
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, select, SQL_NTS));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0));
        ts = SQL_TIMESTAMP_STRUCT{2024, 1, 1, 23, 59, 59, c.fraction};
        const SQLRETURN rc = SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        if (c.stored == nullptr) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(State(), "22008");
        } else {
            EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, rc);
        }
        SQLFreeStmt(stmt_, SQL_CLOSE);
        const char *stored = c.stored != nullptr ? c.stored : before;
        EXPECT_EQ(Scalar("select ts from qv_pv_ts_cursor where k = 1"), stored);
        before = stored;
    }
}

INSTANTIATE_TEST_SUITE_P(Deliverables, ParamValuesIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
