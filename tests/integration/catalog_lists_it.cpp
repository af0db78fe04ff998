// SQLTables' lists and the qualifier answers, through unixODBC with each deliverable, on a
// schema of the test's own (made with psql, owned by the md5 user) with a table and a
// function.
//
// 1. ODBC's special values ask for the lists: SQL_ALL_CATALOGS as the catalog with the
//    schema and the table empty strings, SQL_ALL_SCHEMAS as the schema with the
//    catalog and the table empty, SQL_ALL_TABLE_TYPES as the type list with the three
//    names empty.  A null name is no empty string: it stands for every name, and the
//    call lists relations.
// 2. SQLGetInfo claims schemas and the catalog (the connection's database) in every kind
//    of statement, and a name qualified as the answers say (catalog first, the
//    separator, the schema) from what SQLTables reports works in each of them.
// 3. Perl's DBI over DBD::ODBC: table_info('%', '', ''), table_info('', '%', '') and
//    table_info('', '', '', '%') return the catalogs, the schemas and the table types
//    (DBD::ODBC passes a null schema unless SQL_SCHEMA_USAGE says schemas exist).
// 4. A table-type list lists relations of those types only; a type the server has no
//    relations of lists none; LOCAL TEMPORARY lists the temporary tables.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

std::string Schema() { return "qvcl_s" + std::to_string(getpid()); }

class CatalogLists : public StatementOnDeliverable {
protected:
    static void SetUpTestSuite() {
        if (TestServerOrNull() == nullptr) return;
        const std::string s = Schema();
        ASSERT_EQ(Psql("SET client_min_messages = warning; DROP SCHEMA IF EXISTS " + s + " CASCADE;"
                       " CREATE SCHEMA " + s + " AUTHORIZATION " + TestServerOrNull()->md5User + ";"
                       " CREATE TABLE " + s + ".qvcl_t (a int); ALTER TABLE " + s + ".qvcl_t OWNER TO " +
                       TestServerOrNull()->md5User + ";"
                       " CREATE FUNCTION " + s + ".add_one(x integer) RETURNS integer LANGUAGE sql"
                       " AS 'SELECT x + 1'"),
                  "");
    }
    static void TearDownTestSuite() {
        if (TestServerOrNull() != nullptr) Psql("DROP SCHEMA IF EXISTS " + Schema() + " CASCADE");
    }
    // The four name columns of every row of the open result (nullopt for NULL).
    using Row = std::vector<std::optional<std::string>>;
    std::vector<Row> Rows() {
        std::vector<Row> rows;
        for (SQLRETURN rc = SQLFetch(stmt_); rc != SQL_NO_DATA; rc = SQLFetch(stmt_)) {
            EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, rc);
            if (!SQL_SUCCEEDED(rc)) break;
            Row row;
            for (SQLUSMALLINT c = 1; c <= 4; ++c) {
                char text[256] = {};
                SQLLEN length = 0;
                EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, c, SQL_C_CHAR, text, sizeof text, &length));
                row.push_back(length == SQL_NULL_DATA ? std::nullopt : std::optional<std::string>(text));
            }
            rows.push_back(row);
        }
        SQLFreeStmt(stmt_, SQL_CLOSE);
        return rows;
    }
    SQLUINTEGER InfoInt(SQLUSMALLINT type) {
        SQLUINTEGER value = 0;
        EXPECT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLGetInfo(session_.dbc(), type, &value, 0, nullptr));
        return value;
    }
    std::string InfoText(SQLUSMALLINT type) {
        char text[64] = {};
        SQLSMALLINT length = 0;
        EXPECT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLGetInfo(session_.dbc(), type, text, sizeof text, &length));
        return text;
    }
    SQLRETURN Run(const std::string &sql) {
        SQLFreeStmt(stmt_, SQL_CLOSE);
        return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS);
    }

};

enum class List { kCatalogs, kSchemas, kTypes, kRelations };

// One argument of SQLTables: null, or a text with its length (SQL_NTS or a count).
struct Arg {
    const char *text;
    SQLSMALLINT length = SQL_NTS;
};
constexpr Arg kNull{nullptr};

TEST_P(CatalogLists, SpecialValuesAskForTheirLists) {
    const std::string schema = Schema();
    const std::string schemaPattern = "qvcl\\_s" + std::to_string(getpid());
    const struct {
        const char *what;
        Arg catalog, schema, table, types;
        List list;
    } kCases[] = {
        {"all catalogs", {"%"}, {""}, {""}, kNull, List::kCatalogs},
        {"all catalogs, a type list aside", {"%"}, {""}, {""}, {"TABLE"}, List::kCatalogs},
        {"all catalogs by length", {"%x", 1}, {"x", 0}, {"", 0}, kNull, List::kCatalogs},
        {"all schemas", {""}, {"%"}, {""}, kNull, List::kSchemas},
        {"all schemas, a type list aside", {""}, {"%"}, {""}, {"'VIEW'"}, List::kSchemas},
        {"all table types", {""}, {""}, {""}, {"%"}, List::kTypes},
        // A null name stands for every name: relations.
        {"every schema of every catalog", {"%"}, kNull, {""}, kNull, List::kRelations},
        {"every type of every schema", {""}, kNull, {""}, {"%"}, List::kRelations},
        {"every schema named by a null catalog", kNull, {"%"}, {""}, kNull, List::kRelations},
        {"every type of one schema", {""}, {schemaPattern.c_str()}, {""}, {"%"}, List::kRelations},
    };
    const std::string database = TestServerOrNull()->database;
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        const auto arg = [](const Arg &a) { return reinterpret_cast<SQLCHAR *>(const_cast<char *>(a.text)); };
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLTables(stmt_, arg(c.catalog), c.catalog.length, arg(c.schema), c.schema.length,
                              arg(c.table), c.table.length, arg(c.types), c.types.length));
        const std::vector<Row> rows = Rows();
        ASSERT_FALSE(rows.empty());
        std::vector<std::string> names;
        for (const Row &row : rows) {
            switch (c.list) {
                case List::kCatalogs:
                    EXPECT_EQ(row, (Row{database, std::nullopt, std::nullopt, std::nullopt}));
                    break;
                case List::kSchemas:
                    EXPECT_TRUE(!row[0] && row[1] && !row[2] && !row[3]) << row[1].value_or("<null>");
                    if (row[1]) names.push_back(*row[1]);
                    break;
                case List::kTypes:
                    EXPECT_TRUE(!row[0] && !row[1] && !row[2] && row[3]);
                    if (row[3]) names.push_back(*row[3]);
                    break;
                case List::kRelations:
                    EXPECT_TRUE(row[1] && row[2] && row[3]);
                    if (row[1] && row[2]) names.push_back(*row[1] + "." + *row[2]);
                    break;
            }
        }
        const auto holds = [&names](const std::string &name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        switch (c.list) {
            case List::kCatalogs: EXPECT_EQ(rows.size(), 1u); break;
            case List::kSchemas: EXPECT_TRUE(holds(schema)); break;
            case List::kTypes: EXPECT_TRUE(holds("TABLE") && holds("VIEW")); break;
            case List::kRelations: EXPECT_TRUE(holds(schema + ".qvcl_t")); break;
        }
    }
}

// A table-type list asks for relations of those types only: a type the server has no
// relations of (GLOBAL TEMPORARY, a misspelt name) lists none, alone or beside one it
// has; LOCAL TEMPORARY lists the session's temporary tables, and nothing else does.
TEST_P(CatalogLists, TableTypesListOnlyTheirRelations) {
    const std::string schema = Schema();
    ASSERT_EQ(Psql("SET client_min_messages = warning;"
                   " CREATE OR REPLACE VIEW " + schema + ".qvcl_v AS SELECT a FROM " + schema + ".qvcl_t;"
                   " CREATE INDEX IF NOT EXISTS qvcl_ti ON " + schema + ".qvcl_t (a);"
                   " CREATE SEQUENCE IF NOT EXISTS " + schema + ".qvcl_q;"
                   " ALTER VIEW " + schema + ".qvcl_v OWNER TO " + TestServerOrNull()->md5User + ";"
                   " ALTER SEQUENCE " + schema + ".qvcl_q OWNER TO " + TestServerOrNull()->md5User),
              "");
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Run("CREATE TEMPORARY TABLE qvcl_tmp (a int)"));
    const std::string inSchema = "qvcl\\_s" + std::to_string(getpid());
    const struct {
        const char *types;
        std::string schema;  // a pattern; empty: null (every schema)
        std::vector<std::string> names;
    } kCases[] = {
        {"GLOBAL TEMPORARY", inSchema, {}},
        {"BOGUS", inSchema, {}},
        {"'GLOBAL TEMPORARY','BOGUS'", inSchema, {}},
        {"TABLE", inSchema, {"qvcl_t"}},
        {"VIEW, BOGUS", inSchema, {"qvcl_v"}},
        {"'INDEX','SEQUENCE'", inSchema, {"qvcl_q", "qvcl_ti"}},
        {"%", inSchema, {"qvcl_q", "qvcl_t", "qvcl_ti", "qvcl_v"}},
        {"LOCAL TEMPORARY", inSchema, {}},
        {"LOCAL TEMPORARY", "", {"qvcl_tmp"}},
        {"GLOBAL TEMPORARY", "", {}},
        {"TABLE,VIEW", "", {}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.types) + " in " + (c.schema.empty() ? "every schema" : c.schema));
        SQLFreeStmt(stmt_, SQL_CLOSE);
        // Every schema: only the names of this test, which its other relations and the
        // temporary table share.
        const char *table = c.schema.empty() ? "qvcl\\_tmp%" : "%";
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLTables(stmt_, nullptr, 0,
                              c.schema.empty() ? nullptr : reinterpret_cast<SQLCHAR *>(const_cast<char *>(c.schema.c_str())),
                              SQL_NTS, reinterpret_cast<SQLCHAR *>(const_cast<char *>(table)), SQL_NTS,
                              reinterpret_cast<SQLCHAR *>(const_cast<char *>(c.types)), SQL_NTS));
        std::vector<std::string> names;
        for (const Row &row : Rows()) names.push_back(row[2].value_or("<null>"));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
    }
    Run("DROP TABLE qvcl_tmp");
}

// The answers claim schemas and the catalog everywhere, and a name built as they say
// from SQLTables' row of the table works in each kind of statement.
TEST_P(CatalogLists, QualifiedNamesWorkWhereTheAnswersSay) {
    constexpr SQLUINTEGER kEvery = SQL_SU_DML_STATEMENTS | SQL_SU_PROCEDURE_INVOCATION | SQL_SU_TABLE_DEFINITION |
                                   SQL_SU_INDEX_DEFINITION | SQL_SU_PRIVILEGE_DEFINITION;
    EXPECT_EQ(InfoInt(SQL_SCHEMA_USAGE), kEvery);
    EXPECT_EQ(InfoInt(SQL_CATALOG_USAGE), kEvery);
    EXPECT_EQ(InfoText(SQL_SCHEMA_TERM), "schema");
    EXPECT_EQ(InfoText(SQL_CATALOG_NAME), "Y");
    EXPECT_EQ(InfoText(SQL_CATALOG_TERM), "database");
    SQLUSMALLINT location = 0;
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLGetInfo(session_.dbc(), SQL_CATALOG_LOCATION, &location, 0, nullptr));
    ASSERT_EQ(location, SQL_CL_START);
    const std::string separator = InfoText(SQL_CATALOG_NAME_SEPARATOR);
    const std::string quote = InfoText(SQL_IDENTIFIER_QUOTE_CHAR);

    const std::string schema = Schema();
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLTables(stmt_, nullptr, 0, reinterpret_cast<SQLCHAR *>(const_cast<char *>(schema.c_str())), SQL_NTS,
                          reinterpret_cast<SQLCHAR *>(const_cast<char *>("qvcl_t")), SQL_NTS, nullptr, 0));
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0][0] && rows[0][1]);
    const auto quoted = [&quote](const std::string &name) { return quote + name + quote; };
    const std::string prefix = quoted(*rows[0][0]) + separator + quoted(*rows[0][1]) + ".";
    const std::string table = prefix + quoted("qvcl_t");
    const std::string made = prefix + quoted("qvcl_made");
    const char *const kStatements[] = {
        "insert into TABLE values (41)",
        "select a from TABLE",
        "{call FUNC(1)}",
        "create table MADE (b int)",
        "drop table MADE",
        "create index qvcl_i on TABLE (a)",
        "drop index INDEX",
        "grant select on TABLE to public",
        "revoke select on TABLE from public",
    };
    for (std::string sql : kStatements) {
        for (const auto &[word, name] : {std::pair<std::string, std::string>{"TABLE", table},
                                         {"MADE", made},
                                         {"FUNC", prefix + quoted("add_one")},
                                         {"INDEX", prefix + quoted("qvcl_i")}}) {
            for (size_t at = sql.find(word); at != std::string::npos; at = sql.find(word, at + name.size()))
                sql.replace(at, word.size(), name);
        }
        SCOPED_TRACE(sql);
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, Run(sql));
    }
}

// DBD::ODBC's own table_info test, in a child perl: each call answers its list.
TEST_P(CatalogLists, PerlTableInfoAnswersTheListsItAsksFor) {
    if (!PerlDbdOdbcInstalled()) GTEST_SKIP() << "perl's DBD::ODBC is not installed";
    HangGuard guard(120);
    static const char kScript[] = R"pl(
use strict;
use DBI;
my $dbh = DBI->connect('dbi:ODBC:' . $ARGV[0], undef, undef, {RaiseError => 1, PrintError => 0});
print 'schema_usage=', ($dbh->get_info(91) ? 'some' : 'none'), "\n";
for my $case (['catalogs', '%', '', ''], ['schemas', '', '%', ''], ['types', '', '', '', '%']) {
    my ($name, @args) = @$case;
    my $rows = $dbh->table_info(@args)->fetchall_arrayref;
    for my $row (@$rows) {
        print "$name: ", join('|', map { defined $_ ? $_ : 'undef' } @$row[0 .. 3]), "\n";
    }
}
$dbh->disconnect;
print "done\n";
)pl";
    const TestServer &s = *TestServerOrNull();
    const ProcessResult run =
        RunProcess({"/usr/bin/perl", "-e", kScript, PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password)},
                   PythonHostEnv(), "", 90);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_NE(run.output.find("schema_usage=some\n"), std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find("done\n"), std::string::npos) << Describe(run);
    // Each call gives its list and nothing else: every row in the list's shape.
    std::vector<std::string> catalogs, schemas, types;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> *list = line.rfind("catalogs: ", 0) == 0  ? &catalogs
                                         : line.rfind("schemas: ", 0) == 0 ? &schemas
                                         : line.rfind("types: ", 0) == 0   ? &types
                                                                           : nullptr;
        if (list != nullptr) list->push_back(line.substr(line.find(": ") + 2));
    }
    EXPECT_EQ(catalogs, std::vector<std::string>{s.database + "|undef|undef|undef"}) << Describe(run);
    EXPECT_NE(std::find(schemas.begin(), schemas.end(), "undef|" + Schema() + "|undef|undef"), schemas.end())
        << Describe(run);
    for (const std::string &row : schemas) {
        const bool shaped = row.rfind("undef|", 0) == 0 && row.size() > 12 &&
                            row.compare(row.size() - 12, 12, "|undef|undef") == 0;
        EXPECT_TRUE(shaped) << row;
    }
    EXPECT_NE(std::find(types.begin(), types.end(), "undef|undef|undef|TABLE"), types.end()) << Describe(run);
    for (const std::string &row : types) EXPECT_EQ(row.rfind("undef|undef|undef|", 0), 0u) << row;
}

INSTANTIATE_TEST_SUITE_P(Drivers, CatalogLists, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
