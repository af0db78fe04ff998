// Catalog calls through unixODBC with each deliverable and both application widths:
// every catalog function and SQLGetTypeInfo answer, also when every argument carries
// a quote, a backslash or a dollar quote, under both settings of
// standard_conforming_strings (a role of its own has it off), and a canary table
// survives.  The fixture is made and checked with psql, which needs nothing of the
// driver.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

constexpr char kOffRole[] = "qv_cat_off";
constexpr char kOffPassword[] = "Cat-off-1";

class CatalogIt : public ::testing::TestWithParam<std::tuple<Deliverable, AppWidth>> {
protected:
    static void SetUpTestSuite() {
        if (TestServerOrNull() == nullptr) return;
        const std::string made = Psql(
            "SET client_min_messages = warning; DROP SCHEMA IF EXISTS qvcat_it CASCADE;"
            " CREATE SCHEMA qvcat_it;"
            " CREATE TABLE qvcat_it.canary (x int); CREATE TABLE qvcat_it.\"It'S\" (id int PRIMARY KEY);"
            " CREATE FUNCTION qvcat_it.f(a int, b text, ab int, \"é\" int, \"aéb\" int, a_b int) RETURNS int LANGUAGE sql AS 'SELECT 1';"
            " GRANT USAGE ON SCHEMA qvcat_it TO PUBLIC;"
            " DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'qv_cat_off') THEN"
            " CREATE ROLE qv_cat_off LOGIN PASSWORD 'Cat-off-1'; END IF; END $$;"
            " ALTER ROLE qv_cat_off SET standard_conforming_strings = off");
        ASSERT_EQ(made, "");
    }
};

SQLRETURN Call(AppWidth width, SQLHSTMT h, int which, const std::vector<std::string> &t) {
    if (width == AppWidth::kNarrow) {
        std::vector<std::string> c = t;
        auto p = [&](int i) { return reinterpret_cast<SQLCHAR *>(c[static_cast<size_t>(i)].data()); };
        switch (which) {
        case 0: return SQLTables(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS, p(3), SQL_NTS);
        case 1: return SQLColumns(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS, p(3), SQL_NTS);
        case 2: return SQLPrimaryKeys(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS);
        case 3: return SQLForeignKeys(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS, p(3), SQL_NTS,
                                      p(1), SQL_NTS, p(2), SQL_NTS);
        case 4: return SQLStatistics(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
        case 5: return SQLSpecialColumns(h, SQL_BEST_ROWID, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS,
                                         SQL_SCOPE_SESSION, SQL_NULLABLE);
        case 6: return SQLProcedures(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS);
        case 7: return SQLProcedureColumns(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS, p(3), SQL_NTS);
        case 8: return SQLTablePrivileges(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS);
        case 9: return SQLColumnPrivileges(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS, p(3), SQL_NTS);
        default: return SQLSpecialColumns(h, SQL_ROWVER, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS,
                                          SQL_SCOPE_SESSION, SQL_NULLABLE);
        }
    }
    std::vector<std::basic_string<SQLWCHAR>> w;
    for (const std::string &s : t) w.push_back(Utf16(s));
    auto p = [&](int i) { return w[static_cast<size_t>(i)].data(); };
    switch (which) {
    case 0: return SQLTablesW(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS, p(3), SQL_NTS);
    case 1: return SQLColumnsW(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS, p(3), SQL_NTS);
    case 2: return SQLPrimaryKeysW(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS);
    case 3: return SQLForeignKeysW(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS, p(3), SQL_NTS,
                                   p(1), SQL_NTS, p(2), SQL_NTS);
    case 4: return SQLStatisticsW(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
    case 5: return SQLSpecialColumnsW(h, SQL_BEST_ROWID, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS,
                                      SQL_SCOPE_SESSION, SQL_NULLABLE);
    case 6: return SQLProceduresW(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS);
    case 7: return SQLProcedureColumnsW(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS, p(3), SQL_NTS);
    case 8: return SQLTablePrivilegesW(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS);
    case 9: return SQLColumnPrivilegesW(h, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS, p(3), SQL_NTS);
    default: return SQLSpecialColumnsW(h, SQL_ROWVER, p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS,
                                       SQL_SCOPE_SESSION, SQL_NULLABLE);
    }
}
constexpr int kCalls = 10;  // and 10: SQLSpecialColumns for the row versions

TEST_P(CatalogIt, EveryCallAnswersAndNoArgumentEscapes) {
    SKIP_WITHOUT_SERVER();
    const auto &[d, width] = GetParam();
    HangGuard guard(300);
    const TestServer *server = TestServerOrNull();
    const std::string kHostile[] = {
        "x'; DROP TABLE qvcat_it.canary; --",
        "x\\'; DROP TABLE qvcat_it.canary; --",
        "$$; DROP TABLE qvcat_it.canary; --$$",
        "x\\",
    };
    const struct {
        const char *user, *password;
    } kLogins[] = {{server->md5User.c_str(), server->md5Password.c_str()}, {kOffRole, kOffPassword}};
    for (const auto &login : kLogins) {
        SCOPED_TRACE(login.user);
        DmSession s;
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_ODBC(SQL_HANDLE_DBC, s.dbc(),
                    s.DriverConnect(width, std::string("DSN=") + d.dsn + ";UID=" + login.user +
                                               ";PWD=" + login.password));
        SQLHSTMT h = SQL_NULL_HSTMT;
        ASSERT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, s.dbc(), &h));
        for (int which = 0; which < kCalls; ++which) {
            SCOPED_TRACE(which);
            EXPECT_ODBC(SQL_HANDLE_STMT, h, Call(width, h, which, {"", "qvcat_it", "It'S", "%"}));
            for (const std::string &bad : kHostile)
                for (int at = 0; at < 4; ++at) {
                    std::vector<std::string> texts = {"", "qvcat_it", "canary", "%"};
                    texts[static_cast<size_t>(at)] = bad;
                    EXPECT_ODBC(SQL_HANDLE_STMT, h, Call(width, h, which, texts));
                }
        }
        EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLGetTypeInfo(h, SQL_ALL_TYPES));
        EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLGetTypeInfo(h, SQL_DECIMAL));
        EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLFreeHandle(SQL_HANDLE_STMT, h));
    }
    EXPECT_EQ(Psql("SELECT count(*) FROM qvcat_it.canary"), "0");
}

// SQLProcedureColumns' column name is a search pattern (an identifier under
// SQL_ATTR_METADATA_ID): the rows are the columns it matches, in their order, '_'
// standing for one character of the names (UTF-8 here) as in the other catalog calls,
// and for itself after a backslash, or in an identifier.
TEST_P(CatalogIt, ProcedureColumnsMatchTheColumnName) {
    SKIP_WITHOUT_SERVER();
    const auto &[d, width] = GetParam();
    HangGuard guard(120);
    DmSession s;
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_ODBC(SQL_HANDLE_DBC, s.dbc(), s.ConnectAsTestUser(d.dsn, width));
    SQLHSTMT h = SQL_NULL_HSTMT;
    ASSERT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, s.dbc(), &h));
    const struct {
        bool metadataId;
        const char *column;
        const char *found;  // the COLUMN_NAMEs, blank-separated
    } kCases[] = {
        {false, "zz", ""},
        {false, "a", "a"},
        {false, "%", "returnValue a b ab é aéb a_b"},
        {false, "_", "a b é"},  // a UTF-8 character is one, as the server's LIKE reads it
        {false, "a_b", "aéb a_b"},
        {false, "a\\_b", "a_b"},
        {false, "a%", "a ab aéb a_b"},
        {false, "%b", "b ab aéb a_b"},
        {false, "A", ""},
        {false, "returnValue", "returnValue"},
        {true, "A", "a"},
        {true, "\"b\"", "b"},
        {true, "a_", ""},
        {true, "a_b", "a_b"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.column) + (c.metadataId ? " as an identifier" : ""));
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLSetStmtAttr(h, SQL_ATTR_METADATA_ID,
                                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(c.metadataId)), 0));
        // As identifiers the schema's and the function's names fold to lower case.
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    Call(width, h, 7, {"", c.metadataId ? "QVCAT_IT" : "qvcat_it", c.metadataId ? "F" : "f", c.column}));
        std::string found;
        SQLRETURN rc;
        while ((rc = SQLFetch(h)) == SQL_SUCCESS) {
            char name[64] = {};
            SQLLEN len = 0;
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLGetData(h, 4, SQL_C_CHAR, name, sizeof name, &len));
            found += (found.empty() ? "" : " ") + std::string(name);
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, h);
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFreeStmt(h, SQL_CLOSE));
        EXPECT_EQ(found, c.found);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// The answers of a catalog call as text: one line per row, its columns read as
// SQL_C_CHAR and joined by '|' ("<null>" for NULL).
std::string Answers(SQLHSTMT h) {
    SQLSMALLINT cols = 0;
    EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLNumResultCols(h, &cols));
    std::string text;
    SQLRETURN rc;
    while ((rc = SQLFetch(h)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(cols); ++c) {
            char cell[512] = {};
            SQLLEN ind = 0;
            EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLGetData(h, c, SQL_C_CHAR, cell, sizeof cell, &ind));
            text += (ind == SQL_NULL_DATA ? std::string("<null>") : std::string(cell)) + "|";
        }
        text += "\n";
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLFreeStmt(h, SQL_CLOSE));
    return text;
}

// A catalog call (as Call numbers them) with its arguments.
struct CatalogCase {
    int which;
    std::vector<std::string> texts;
};

// The answers of each call in turn (Answers).
std::vector<std::string> AnswersOf(AppWidth width, SQLHSTMT h, const std::vector<CatalogCase> &cases) {
    std::vector<std::string> answers;
    for (const CatalogCase &c : cases) {
        SCOPED_TRACE(c.which);
        EXPECT_ODBC(SQL_HANDLE_STMT, h, Call(width, h, c.which, c.texts));
        answers.push_back(Answers(h));
    }
    return answers;
}

// A schema of the application's ahead of pg_catalog on the search_path, holding an =
// for names, texts, relation kinds and OIDs and a LIKE (~~) for a name and a text that hold
// for any two values, changes no answer of a catalog call: the catalog queries name
// the server's operators by their schema.
TEST_P(CatalogIt, OperatorsOfASchemaAheadOfPgCatalogChangeNoAnswer) {
    SKIP_WITHOUT_SERVER();
    const auto &[d, width] = GetParam();
    HangGuard guard(300);
    ASSERT_EQ(Psql("SET client_min_messages = warning; DROP SCHEMA IF EXISTS qvcat_app CASCADE;"
                   " CREATE SCHEMA qvcat_app; GRANT USAGE ON SCHEMA qvcat_app TO PUBLIC;"
                   " CREATE TABLE qvcat_it.kinds (id int PRIMARY KEY, w text, up int REFERENCES qvcat_it.kinds);"
                   " CREATE INDEX kinds_w ON qvcat_it.kinds USING hash (w);"
                   " CREATE FUNCTION qvcat_app.yes(name, name) RETURNS bool LANGUAGE sql AS 'SELECT true';"
                   " CREATE FUNCTION qvcat_app.yes(text, text) RETURNS bool LANGUAGE sql AS 'SELECT true';"
                   " CREATE FUNCTION qvcat_app.yes(name, text) RETURNS bool LANGUAGE sql AS 'SELECT true';"
                   " CREATE FUNCTION qvcat_app.yes(\"char\", \"char\") RETURNS bool LANGUAGE sql AS 'SELECT true';"
                   " CREATE FUNCTION qvcat_app.yes(oid, oid) RETURNS bool LANGUAGE sql AS 'SELECT true';"
                   " CREATE OPERATOR qvcat_app.= (LEFTARG = name, RIGHTARG = name, FUNCTION = qvcat_app.yes);"
                   " CREATE OPERATOR qvcat_app.= (LEFTARG = text, RIGHTARG = text, FUNCTION = qvcat_app.yes);"
                   " CREATE OPERATOR qvcat_app.= (LEFTARG = \"char\", RIGHTARG = \"char\", FUNCTION = qvcat_app.yes);"
                   " CREATE OPERATOR qvcat_app.= (LEFTARG = oid, RIGHTARG = oid, FUNCTION = qvcat_app.yes);"
                   " CREATE OPERATOR qvcat_app.~~ (LEFTARG = name, RIGHTARG = text, FUNCTION = qvcat_app.yes)"),
              "");
    DmSession s;
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_ODBC(SQL_HANDLE_DBC, s.dbc(), s.ConnectAsTestUser(d.dsn, width));
    SQLHSTMT h = SQL_NULL_HSTMT;
    ASSERT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, s.dbc(), &h));
    // Each call by identifier and by pattern (LIKE) where it takes patterns.
    const std::vector<CatalogCase> kCases = {
        {0, {"", "qvcat_it", "%", ""}},          {0, {"", "qvcat_it", "k_nds", "TABLE"}},
        {0, {"", "qvcat_it", "kinds", "INDEX"}}, {1, {"", "qvcat_it", "kinds", "%"}},
        {1, {"", "qvcat%", "kinds", "i_"}},      {2, {"", "qvcat_it", "kinds", ""}},
        {4, {"", "qvcat_it", "kinds", ""}},      {5, {"", "qvcat_it", "kinds", ""}},
        {3, {"", "qvcat_it", "kinds", ""}},
    };
    const std::vector<std::string> before = AnswersOf(width, h, kCases);
    EXPECT_NE(before[3], "");
    EXPECT_NE(before[8], "");  // the key of kinds.up
    ExecuteOn(s.dbc(), "set search_path = qvcat_app, pg_catalog, public");
    ASSERT_EQ(QueryScalar(s.dbc(), "select ('a'::name = 'b'::name)::text"), "true");  // the schema's = answers
    EXPECT_EQ(AnswersOf(width, h, kCases), before);
    EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLFreeHandle(SQL_HANDLE_STMT, h));
    EXPECT_EQ(Psql("SET client_min_messages = warning; DROP SCHEMA qvcat_app CASCADE; DROP TABLE qvcat_it.kinds"), "");
}

// Types of the application's named as the server's (int2, int4, int8, oid, text, bool,
// as enums) in a schema ahead of pg_catalog on the search_path change no answer of the
// calls that describe columns, their keys and row versions, of a domain too: the
// catalog queries name the server's types by their schema.
TEST_P(CatalogIt, TypesOfASchemaAheadOfPgCatalogChangeNoAnswer) {
    SKIP_WITHOUT_SERVER();
    const auto &[d, width] = GetParam();
    HangGuard guard(300);
    std::string made = "SET client_min_messages = warning; DROP SCHEMA IF EXISTS qvcat_types CASCADE;"
                       " CREATE SCHEMA qvcat_types; GRANT USAGE ON SCHEMA qvcat_types TO PUBLIC;"
                       " CREATE DOMAIN qvcat_it.code AS varchar(9);"
                       " CREATE TABLE qvcat_it.coded (k qvcat_it.code PRIMARY KEY, n numeric(6,2));"
                       " CREATE FUNCTION qvcat_it.recode(a qvcat_it.code) RETURNS qvcat_it.code"
                       " LANGUAGE sql AS 'SELECT a';";
    for (const char *type : {"int2", "int4", "int8", "oid", "text", "bool"})
        made += std::string(" CREATE TYPE qvcat_types.") + type + " AS ENUM ('x');";
    ASSERT_EQ(Psql(made), "");
    DmSession s;
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_ODBC(SQL_HANDLE_DBC, s.dbc(), s.ConnectAsTestUser(d.dsn, width));
    SQLHSTMT h = SQL_NULL_HSTMT;
    ASSERT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, s.dbc(), &h));
    const std::vector<std::string> kTable = {"", "qvcat_it", "coded", "%"};
    const std::vector<CatalogCase> kCases = {
        {1, kTable}, {2, kTable}, {5, kTable}, {10, kTable}, {7, {"", "qvcat_it", "recode", "%"}},
    };
    const std::vector<std::string> before = AnswersOf(width, h, kCases);
    EXPECT_NE(before[0], "");
    ExecuteOn(s.dbc(), "set search_path = qvcat_types, pg_catalog, public");
    EXPECT_EQ(AnswersOf(width, h, kCases), before);
    EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLFreeHandle(SQL_HANDLE_STMT, h));
    EXPECT_EQ(Psql("SET client_min_messages = warning; DROP SCHEMA qvcat_types CASCADE;"
                   " DROP FUNCTION qvcat_it.recode(qvcat_it.code); DROP TABLE qvcat_it.coded; DROP DOMAIN qvcat_it.code"),
              "");
}

INSTANTIATE_TEST_SUITE_P(Drivers, CatalogIt,
                         ::testing::Combine(::testing::Values(kWide, kNarrow),
                                            ::testing::Values(AppWidth::kNarrow, AppWidth::kWide)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    AppWidthName(std::get<1>(info.param));
                         });

}  // namespace
