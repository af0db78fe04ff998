// What tools read about parameters and tables, through unixODBC with each deliverable
// and both application widths:
//  1. The IPD holds what SQLBindParameter set: its type (TYPE and CONCISE_TYPE, the
//     datetime code), LENGTH, PRECISION and SCALE, whatever the server would describe
//     the marker as (a bare "?" in a select list is text to it).  Rebinding a
//     parameter with another type leaves nothing of the first.
//  2. A descriptor field identifier that does not exist is HY091 on every descriptor,
//     read or written.
//  3. SQLColumns counts the columns a table has now: ORDINAL_POSITION runs 1, 2, 3
//     over a dropped column.  CHAR_OCTET_LENGTH is the bytes of a character or binary
//     value as the application reads it (twice the characters for the wide types), and
//     NULL for other types.
//  4. With SQL_ATTR_METADATA_ID on, the names of a catalog call are identifiers: "_"
//     and "%" match only themselves, an unquoted name matches in any case (the server
//     folds it), a quoted one exactly as written.
//  5. SQL_ATTR_METADATA_ID set on the connection is read back there and is the
//     default of the statements allocated after it; a statement allocated before
//     keeps its own.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <tuple>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

SQLPOINTER Value(SQLLEN v) { return reinterpret_cast<SQLPOINTER>(v); }

class ToolMetadataIt : public ::testing::TestWithParam<std::tuple<Deliverable, AppWidth>> {
protected:
    static void SetUpTestSuite() {
        if (TestServerOrNull() == nullptr) return;
        ASSERT_EQ(Psql("SET client_min_messages = warning; DROP SCHEMA IF EXISTS qv_tool_meta CASCADE;"
                       " CREATE SCHEMA qv_tool_meta;"
                       " CREATE TABLE qv_tool_meta.cols (a int, b int, c varchar(20), d text, e bytea,"
                       " f numeric(10,3), c_ix int, cxix int, \"C_I%\" int);"
                       " ALTER TABLE qv_tool_meta.cols DROP COLUMN b;"
                       " GRANT USAGE ON SCHEMA qv_tool_meta TO PUBLIC;"
                       " GRANT SELECT ON ALL TABLES IN SCHEMA qv_tool_meta TO PUBLIC"),
                  "");
    }
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), session_.ConnectAsTestUser(Dsn(), Width()));
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &stmt_));
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
    const char *Dsn() const { return std::get<0>(GetParam()).dsn; }
    AppWidth Width() const { return std::get<1>(GetParam()); }

    // One row of SQLColumns as the test reads it.
    struct Column {
        std::string name;
        SQLSMALLINT dataType = 0;
        SQLINTEGER size = 0;
        SQLINTEGER octets = 0;  // -1 for NULL
        SQLINTEGER ordinal = 0;
    };
    // SQLColumns in the application's width; the rows, or none when the call failed.
    std::vector<Column> Columns(const char *schema, const char *table, const char *column) {
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLRETURN rc;
        if (Width() == AppWidth::kWide) {
            auto s = Utf16(schema), t = Utf16(table), c = Utf16(column);
            rc = SQLColumnsW(stmt_, nullptr, 0, s.data(), SQL_NTS, t.data(), SQL_NTS, c.data(), SQL_NTS);
        } else {
            std::string s = schema, t = table, c = column;
            rc = SQLColumns(stmt_, nullptr, 0, reinterpret_cast<SQLCHAR *>(s.data()), SQL_NTS,
                            reinterpret_cast<SQLCHAR *>(t.data()), SQL_NTS,
                            reinterpret_cast<SQLCHAR *>(c.data()), SQL_NTS);
        }
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, rc);
        std::vector<Column> rows;
        while (SQL_SUCCEEDED(rc) && SQLFetch(stmt_) == SQL_SUCCESS) {
            Column col;
            char name[128] = {};
            SQLLEN indicator = 0;
            EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 4, SQL_C_CHAR, name, sizeof name, nullptr));
            EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 5, SQL_C_SSHORT, &col.dataType, 0, nullptr));
            EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 7, SQL_C_SLONG, &col.size, 0, nullptr));
            EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 16, SQL_C_SLONG, &col.octets, 0, &indicator));
            if (indicator == SQL_NULL_DATA) col.octets = -1;
            EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 17, SQL_C_SLONG, &col.ordinal, 0, nullptr));
            col.name = name;
            rows.push_back(col);
        }
        SQLFreeStmt(stmt_, SQL_CLOSE);
        return rows;
    }
    static std::string Names(const std::vector<Column> &rows) {
        std::string out;
        for (const Column &c : rows) out += (out.empty() ? "" : ",") + c.name;
        return out;
    }

    DmSession session_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

TEST_P(ToolMetadataIt, TheIpdHoldsWhatTheBindingSet) {
    SQLCHAR sql[] = "select ?, ?, ?, ?";
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLPrepare(stmt_, sql, SQL_NTS));
    SQLHDESC ipd = SQL_NULL_HDESC;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr));
    char text[32] = "x";
    SQLLEN indicator = SQL_NTS;
    const struct {
        SQLSMALLINT sqlType;
        SQLULEN size;
        SQLSMALLINT digits;
        SQLSMALLINT type, code;  // SQL_DESC_TYPE, SQL_DESC_DATETIME_INTERVAL_CODE
        SQLLEN length;
        SQLSMALLINT precision, scale;
    } kCases[] = {
        {SQL_INTEGER, 0, 0, SQL_INTEGER, 0, 0, 0, 0},
        {SQL_VARCHAR, 30, 0, SQL_VARCHAR, 0, 30, 0, 0},
        {SQL_TYPE_TIMESTAMP, 23, 3, SQL_DATETIME, SQL_CODE_TIMESTAMP, 23, 3, 0},
        {SQL_NUMERIC, 10, 3, SQL_NUMERIC, 0, 0, 10, 3},
    };
    // Bound in turn as parameter 1, which each binding takes over, and each as a
    // parameter of its own.
    for (SQLUSMALLINT shift : {0, 1}) {
        for (size_t i = 0; i < std::size(kCases); ++i) {
            const auto &c = kCases[i];
            const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(shift == 0 ? 1 : i + 1);
            SCOPED_TRACE(::testing::Message() << "parameter " << n << ", SQL type " << c.sqlType);
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, c.size, c.digits,
                                         text, sizeof text, &indicator));
            SQLSMALLINT concise = 0, type = 0, code = -1, precision = -1, scale = -1;
            SQLLEN length = -1;
            EXPECT_ODBC(SQL_HANDLE_DESC, ipd, SQLGetDescField(ipd, n, SQL_DESC_CONCISE_TYPE, &concise, 0, nullptr));
            EXPECT_ODBC(SQL_HANDLE_DESC, ipd, SQLGetDescField(ipd, n, SQL_DESC_TYPE, &type, 0, nullptr));
            EXPECT_ODBC(SQL_HANDLE_DESC, ipd,
                        SQLGetDescField(ipd, n, SQL_DESC_DATETIME_INTERVAL_CODE, &code, 0, nullptr));
            EXPECT_ODBC(SQL_HANDLE_DESC, ipd, SQLGetDescField(ipd, n, SQL_DESC_LENGTH, &length, 0, nullptr));
            EXPECT_ODBC(SQL_HANDLE_DESC, ipd, SQLGetDescField(ipd, n, SQL_DESC_PRECISION, &precision, 0, nullptr));
            EXPECT_ODBC(SQL_HANDLE_DESC, ipd, SQLGetDescField(ipd, n, SQL_DESC_SCALE, &scale, 0, nullptr));
            EXPECT_EQ(concise, c.sqlType);
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(precision, c.precision);
            EXPECT_EQ(scale, c.scale);
        }
    }
}

TEST_P(ToolMetadataIt, AnUnknownDescriptorFieldIsHY091) {
    SQLHDESC allocated = SQL_NULL_HDESC, ard = SQL_NULL_HDESC, ipd = SQL_NULL_HDESC;
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_DESC, session_.dbc(), &allocated));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr));
    constexpr SQLSMALLINT kNoSuchField = 9999;
    for (SQLHDESC desc : {allocated, ard, ipd}) {
        SQLINTEGER value = 0;
        EXPECT_EQ(SQLGetDescField(desc, 1, kNoSuchField, &value, sizeof value, nullptr), SQL_ERROR);
        EXPECT_EQ(DiagRecords(SQL_HANDLE_DESC, desc).at(0).state, "HY091") << DiagText(SQL_HANDLE_DESC, desc);
        EXPECT_EQ(SQLSetDescField(desc, 1, kNoSuchField, Value(1), 0), SQL_ERROR);
        EXPECT_EQ(DiagRecords(SQL_HANDLE_DESC, desc).at(0).state, "HY091") << DiagText(SQL_HANDLE_DESC, desc);
    }
    SQLFreeHandle(SQL_HANDLE_DESC, allocated);
}

TEST_P(ToolMetadataIt, ColumnsCountTheColumnsTheTableHasAndTheirOctets) {
    const std::vector<Column> rows = Columns("qv_tool_meta", "cols", "%");
    ASSERT_EQ(Names(rows), "a,c,d,e,f,c_ix,cxix,C_I%");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Column &c = rows[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ordinal, static_cast<SQLINTEGER>(i + 1));
        switch (c.dataType) {
            case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
            case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
                EXPECT_EQ(c.octets, c.size);
                break;
            case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
                EXPECT_EQ(c.octets, 2 * c.size);
                break;
            default:
                EXPECT_EQ(c.octets, -1) << "a column of type " << c.dataType << " has no octet length";
        }
    }
    // A column pattern leaves the places as they are among all of the table's columns.
    const std::vector<Column> some = Columns("qv_tool_meta", "cols", "c_i%");
    ASSERT_EQ(Names(some), "c_ix,cxix");
    EXPECT_EQ(some[0].ordinal, 6);
    EXPECT_EQ(some[1].ordinal, 7);
    // Character and binary columns are among them: c, d and e; wide ones for a wide
    // application of the wide library.
    const bool wide = std::string(std::get<0>(GetParam()).name) == "wide" && Width() == AppWidth::kWide;
    EXPECT_EQ(rows[1].dataType, wide ? SQL_WVARCHAR : SQL_VARCHAR);
    EXPECT_GT(rows[1].octets, 0);
    EXPECT_GT(rows[2].octets, 0);
    EXPECT_GT(rows[3].octets, 0);
}

TEST_P(ToolMetadataIt, MetadataIdTakesNamesAsIdentifiers) {
    EXPECT_EQ(Names(Columns("qv_tool_meta", "cols", "c_i%")), "c_ix,cxix");  // a pattern
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_METADATA_ID, Value(SQL_TRUE), 0));
    SQLULEN on = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_METADATA_ID, &on, 0, nullptr));
    EXPECT_EQ(on, static_cast<SQLULEN>(SQL_TRUE));
    const struct {
        const char *schema, *table, *column, *names;
    } kCases[] = {
        {"qv_tool_meta", "cols", "c_i%", ""},             // "%" and "_" are no wildcards
        {"qv_tool_meta", "cols", "c_ix", "c_ix"},
        {"qv_tool_meta", "cols", "C_IX", "c_ix"},         // unquoted: any case
        {"QV_TOOL_META", "Cols", "\"C_I%\"", "C_I%"},     // quoted: as written
        {"qv_tool_meta", "\"COLS\"", "a", ""},
        {"qv_tool_meta", "cols", "\"c_IX\"", ""},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.schema << "." << c.table << "." << c.column);
        EXPECT_EQ(Names(Columns(c.schema, c.table, c.column)), c.names);
    }
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_METADATA_ID, Value(SQL_FALSE), 0));
    EXPECT_EQ(Names(Columns("qv_tool_meta", "cols", "c_i%")), "c_ix,cxix");
}

TEST_P(ToolMetadataIt, MetadataIdOnTheConnectionIsTheDefaultOfLaterStatements) {
    const SQLHDBC dbc = session_.dbc();
    SQLUINTEGER on = 99;
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLGetConnectAttr(dbc, SQL_ATTR_METADATA_ID, &on, 0, nullptr));
    EXPECT_EQ(on, static_cast<SQLUINTEGER>(SQL_FALSE));
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_METADATA_ID, Value(2), 0), SQL_ERROR);
    EXPECT_EQ(DiagRecords(SQL_HANDLE_DBC, dbc).at(0).state, "HY024");
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLSetConnectAttr(dbc, SQL_ATTR_METADATA_ID, Value(SQL_TRUE), 0));
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLGetConnectAttr(dbc, SQL_ATTR_METADATA_ID, &on, 0, nullptr));
    EXPECT_EQ(on, static_cast<SQLUINTEGER>(SQL_TRUE));

    // The fixture's statement came before: its names are still patterns.
    EXPECT_EQ(Names(Columns("qv_tool_meta", "cols", "c_i%")), "c_ix,cxix");
    const SQLHSTMT before = stmt_;
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_));
    SQLULEN stmtOn = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_METADATA_ID, &stmtOn, 0, nullptr));
    EXPECT_EQ(stmtOn, static_cast<SQLULEN>(SQL_TRUE));
    EXPECT_EQ(Names(Columns("qv_tool_meta", "cols", "c_i%")), "");  // "%" is no wildcard
    EXPECT_EQ(Names(Columns("qv_tool_meta", "cols", "\"C_I%\"")), "C_I%");
    EXPECT_EQ(Names(Columns("QV_TOOL_META", "COLS", "C_IX")), "c_ix");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);

    // Off again: statements allocated from then on take names as patterns.
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLSetConnectAttr(dbc, SQL_ATTR_METADATA_ID, Value(SQL_FALSE), 0));
    ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_));
    EXPECT_EQ(Names(Columns("qv_tool_meta", "cols", "c_i%")), "c_ix,cxix");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = before;
}

INSTANTIATE_TEST_SUITE_P(
    Deliverables, ToolMetadataIt,
    ::testing::Values(std::make_tuple(kWide, AppWidth::kWide), std::make_tuple(kWide, AppWidth::kNarrow),
                      std::make_tuple(kNarrow, AppWidth::kNarrow)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + AppWidthName(std::get<1>(info.param));
    });

}  // namespace
