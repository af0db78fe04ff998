// The catalog functions as real applications use them, with each deliverable, on a small
// fixture made with psql: two schemas that each hold a table named item, a primary key
// whose key order differs from the column order, a foreign key across the schemas, a
// unique index, a function and a procedure.
//
// 1. unixODBC's isql: "help" lists the tables (SQLTables) and "help <table>" the columns
//    of a table (SQLColumns), and the program ends cleanly with no sanitizer report.
// 2. pyodbc: tables(), columns(), primaryKeys(), foreignKeys(), statistics(),
//    procedures(), procedureColumns() and getTypeInfo() answer with the fixture's rows,
//    and their result sets carry the ODBC columns in the ODBC order.
// 3. A column, key column or parameter of a domain is described as the domain's base
//    type with the base type's modifier (a domain over a domain too), as a SELECT of
//    the column describes it: SQLColumns, SQLSpecialColumns, SQLProcedureColumns and
//    pyodbc's columns().  TYPE_NAME of a column keeps the domain's name.
#include <sql.h>
#include <sqlext.h>

#include <map>
#include <utility>
#include <string>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

class CatalogClients : public ::testing::TestWithParam<Deliverable> {
protected:
    static void SetUpTestSuite() {
        if (TestServerOrNull() == nullptr) return;
        const std::string made = Psql(
            "SET client_min_messages = warning;"
            " DROP SCHEMA IF EXISTS qvcc_a CASCADE; DROP SCHEMA IF EXISTS qvcc_b CASCADE;"
            " CREATE SCHEMA qvcc_a; CREATE SCHEMA qvcc_b;"
            " CREATE TABLE qvcc_a.item (id int NOT NULL, region int NOT NULL, label varchar(20),"
            "   PRIMARY KEY (region, id));"
            " CREATE TABLE qvcc_b.item (no bigint PRIMARY KEY, a_region int, a_id int, code varchar(10),"
            "   CONSTRAINT item_a_fk FOREIGN KEY (a_region, a_id) REFERENCES qvcc_a.item (region, id));"
            " CREATE UNIQUE INDEX item_code_uq ON qvcc_b.item (code);"
            " CREATE FUNCTION qvcc_a.add_one(x integer) RETURNS integer LANGUAGE sql AS 'SELECT x + 1';"
            " CREATE PROCEDURE qvcc_a.touch(p_id integer, p_label text) LANGUAGE sql AS 'SELECT 1';"
            " GRANT USAGE ON SCHEMA qvcc_a, qvcc_b TO PUBLIC;"
            " GRANT SELECT ON qvcc_a.item, qvcc_b.item TO PUBLIC");
        ASSERT_EQ(made, "");
    }
};

// The rest of every line of `output` that starts with `prefix`, in order.
std::vector<std::string> LinesAfter(const std::string &output, const std::string &prefix) {
    std::vector<std::string> found;
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        if (output.compare(at, prefix.size(), prefix) == 0 && end - at >= prefix.size())
            found.push_back(output.substr(at + prefix.size(), end - at - prefix.size()));
        at = end + 1;
    }
    return found;
}

// Every catalog call of the fixture: for each, "<call> columns: A,B,..." with the result
// set's column names, then "<call> row: v|v|..." per row ("None" for NULL).
constexpr const char kCatalogScript[] = R"py(
import sys
import pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=True)
cur = c.cursor()

def show(name, result):
    print(name, "columns:", ",".join(d[0] for d in result.description))
    for row in result.fetchall():
        print(name, "row:", "|".join(str(v) for v in row))

show("tables", cur.tables(table="item", schema="qvcc_%"))
show("columns", cur.columns(table="item", schema="qvcc_a"))
show("primaryKeys", cur.primaryKeys("item", schema="qvcc_a"))
show("foreignKeys", cur.foreignKeys(table="item", schema="qvcc_a"))
show("foreignKeysOf", cur.foreignKeys(foreignTable="item", foreignSchema="qvcc_b"))
show("statistics", cur.statistics("item", schema="qvcc_b", unique=True))
show("procedures", cur.procedures(schema="qvcc_a"))
show("procedureColumns", cur.procedureColumns(schema="qvcc_a"))
show("getTypeInfo", cur.getTypeInfo(pyodbc.SQL_INTEGER))
c.close()
print("closed")
)py";

TEST_P(CatalogClients, PyodbcCatalogCallsAnswerWithTheFixturesRows) {
    SKIP_WITHOUT_SERVER();
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    ProcessResult run = RunProcess({"/usr/bin/python3", "-c", kCatalogScript,
                                    PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password)},
                                   PythonHostEnv(), "", 90);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find("closed\n"), std::string::npos) << Describe(run);

    // Character types as the deliverable reports them: the wide one in its W types.
    const bool wide = std::string(GetParam().name) == "wide";
    const std::string varchar = wide ? "-9" : "12", longvarchar = wide ? "-10" : "-1";
    // BUFFER_LENGTH and CHAR_OCTET_LENGTH of the varchar(20), BUFFER_LENGTH of a text
    // parameter: bytes as the application reads the value.
    const std::string labelOctets = wide ? "40" : "20", textOctets = wide ? "16000" : "8000";
    const std::string fkColumns =
        "pktable_cat,pktable_schem,pktable_name,pkcolumn_name,fktable_cat,fktable_schem,fktable_name,"
        "fkcolumn_name,key_seq,update_rule,delete_rule,fk_name,pk_name,deferrability";
    // pyodbc lower-cases the column names of catalog results.  The foreign key is
    // reached from either end; update and delete rule 3 is SQL_NO_ACTION, deferrability
    // 7 SQL_NOT_DEFERRABLE.
    const std::vector<std::string> fkRows = {
        "qv_test|qvcc_a|item|region|qv_test|qvcc_b|item|a_region|1|3|3|item_a_fk|item_pkey|7",
        "qv_test|qvcc_a|item|id|qv_test|qvcc_b|item|a_id|2|3|3|item_a_fk|item_pkey|7"};
    const struct {
        const char *call;
        std::string columns;
        std::vector<std::string> rows;
    } kExpected[] = {
        {"tables", "table_cat,table_schem,table_name,table_type,remarks",
         {"qv_test|qvcc_a|item|TABLE|None", "qv_test|qvcc_b|item|TABLE|None"}},
        {"columns",
         "table_cat,table_schem,table_name,column_name,data_type,type_name,column_size,buffer_length,"
         "decimal_digits,num_prec_radix,nullable,remarks,column_def,sql_data_type,sql_datetime_sub,"
         "char_octet_length,ordinal_position,is_nullable",
         {"qv_test|qvcc_a|item|id|4|int4|10|4|0|10|0|None|None|4|0|None|1|NO",
          "qv_test|qvcc_a|item|region|4|int4|10|4|0|10|0|None|None|4|0|None|2|NO",
          "qv_test|qvcc_a|item|label|" + varchar + "|varchar|20|" + labelOctets + "|0|10|1|None|None|" + varchar +
              "|0|" + labelOctets + "|3|YES"}},
        // Key order, not column order: the key is (region, id).
        {"primaryKeys", "table_cat,table_schem,table_name,column_name,key_seq,pk_name",
         {"qv_test|qvcc_a|item|region|1|item_pkey", "qv_test|qvcc_a|item|id|2|item_pkey"}},
        {"foreignKeys", fkColumns, fkRows},
        {"foreignKeysOf", fkColumns, fkRows},
        // Unique indexes only, ordered by name; type 3 is SQL_INDEX_OTHER.
        {"statistics",
         "table_cat,table_schem,table_name,non_unique,index_qualifier,index_name,type,ordinal_position,"
         "column_name,asc_or_desc,cardinality,pages,filter_condition",
         {"qv_test|qvcc_b|item|0|None|item_code_uq|3|1|code|A|0|1|None",
          "qv_test|qvcc_b|item|0|None|item_pkey|3|1|no|A|0|1|None"}},
        // Procedure type 2 is SQL_PT_FUNCTION, 1 SQL_PT_PROCEDURE.
        {"procedures",
         "procedure_cat,procedure_schem,procedure_name,num_input_params,num_output_params,num_result_sets,"
         "remarks,procedure_type",
         {"qv_test|qvcc_a|add_one|-1|-1|-1|None|2", "qv_test|qvcc_a|touch|-1|-1|-1|None|1"}},
        // Column type 5 is SQL_RETURN_VALUE (counted as the first ordinal), 1
        // SQL_PARAM_INPUT; a procedure has no return value.
        {"procedureColumns",
         "procedure_cat,procedure_schem,procedure_name,column_name,column_type,data_type,type_name,"
         "column_size,buffer_length,decimal_digits,num_prec_radix,nullable,remarks,column_def,sql_data_type,"
         "sql_datetime_sub,char_octet_length,ordinal_position,is_nullable",
         {"qv_test|qvcc_a|add_one|returnValue|5|4|int4|10|4|0|10|2|None|None|4|None|None|1|",
          "qv_test|qvcc_a|add_one|x|1|4|int4|10|4|0|10|2|None|None|4|None|None|2|",
          "qv_test|qvcc_a|touch|p_id|1|4|int4|10|4|0|10|2|None|None|4|None|None|1|",
          "qv_test|qvcc_a|touch|p_label|1|" + longvarchar + "|text|8000|" + textOctets + "|0|10|2|None|None|" +
              longvarchar + "|None|None|2|"}},
        {"getTypeInfo",
         "type_name,data_type,column_size,literal_prefix,literal_suffix,create_params,nullable,"
         "case_sensitive,searchable,unsigned_attribute,fixed_prec_scale,auto_unique_value,local_type_name,"
         "minimum_scale,maximum_scale,sql_data_type,sql_datetime_sub,num_prec_radix,interval_precision",
         {"int4|4|10|None|None|None|1|0|2|0|0|0|int4|0|0|4|None|10|None"}},
    };
    for (const auto &e : kExpected) {
        SCOPED_TRACE(e.call);
        const std::string columnsLine = std::string(e.call) + " columns: " + e.columns + "\n";
        EXPECT_NE(run.output.find(columnsLine), std::string::npos) << Describe(run);
        EXPECT_EQ(LinesAfter(run.output, std::string(e.call) + " row: "), e.rows) << Describe(run);
    }
}

TEST_P(CatalogClients, IsqlHelpListsTablesAndColumns) {
    SKIP_WITHOUT_SERVER();
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    ProcessResult run = RunProcess({"isql", "-v", "-b", "-d|", GetParam().dsn, s.md5User, s.md5Password},
                                   UnixOdbcHostEnv(), "help\nhelp item\n", 90);
    ASSERT_TRUE(run.started) << Describe(run);
    EXPECT_FALSE(run.timedOut) << Describe(run);
    EXPECT_EQ(run.signal, 0) << Describe(run);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    for (const char *report : {"Sanitizer", "runtime error:", "Could not SQL", "[ISQL]ERROR"})
        EXPECT_EQ(run.output.find(report), std::string::npos) << Describe(run);

    // Per table named item: its line of "help" (catalog|schema|name|type|remarks), then
    // its columns from "help item" in column order.  isql's calls are narrow: both
    // deliverables serve them with the narrow SQL types.
    const std::string varchar = "12";
    const std::vector<std::string> columns = {
        "TABLE|",
        "id|4|int4|10|4|0|10|0|||4|0||1|NO",
        "region|4|int4|10|4|0|10|0|||4|0||2|NO",
        "label|" + varchar + "|varchar|20|20|0|10|1|||" + varchar + "|0|20|3|YES"};
    EXPECT_EQ(LinesAfter(run.output, "qv_test|qvcc_a|item|"), columns) << Describe(run);
    const std::vector<std::string> columnsB = {
        "TABLE|",
        "no|-5|int8|19|8|0|10|0|||-5|0||1|NO",
        "a_region|4|int4|10|4|0|10|1|||4|0||2|YES",
        "a_id|4|int4|10|4|0|10|1|||4|0||3|YES",
        "code|" + varchar + "|varchar|10|10|0|10|1|||" + varchar + "|0|10|4|YES"};
    EXPECT_EQ(LinesAfter(run.output, "qv_test|qvcc_b|item|"), columnsB) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Drivers, CatalogClients, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

// Domains over numeric(5,2) (and a domain over that one), varchar(12) (and a domain
// over a domain over that one), timestamp(3), text, boolean and int4, in tables keyed by
// them and as a function's parameters and result.
class CatalogDomains : public StatementOnDeliverable {
protected:
    static void SetUpTestSuite() {
        if (TestServerOrNull() == nullptr) return;
        const std::string made = Psql(
            "SET client_min_messages = warning; DROP SCHEMA IF EXISTS qvdom CASCADE; CREATE SCHEMA qvdom;"
            " CREATE DOMAIN qvdom.id AS int4; CREATE DOMAIN qvdom.money52 AS numeric(5,2);"
            " CREATE DOMAIN qvdom.money52_pos AS qvdom.money52 CHECK (VALUE > 0);"
            " CREATE DOMAIN qvdom.code AS varchar(12); CREATE DOMAIN qvdom.stamp3 AS timestamp(3);"
            " CREATE DOMAIN qvdom.note AS text; CREATE DOMAIN qvdom.flag AS boolean;"
            " CREATE DOMAIN qvdom.code_b AS qvdom.code; CREATE DOMAIN qvdom.code_c AS qvdom.code_b;"
            " CREATE TABLE qvdom.t2 (r qvdom.code_c PRIMARY KEY);"
            " CREATE TABLE qvdom.t (k qvdom.id PRIMARY KEY, m qvdom.money52, n qvdom.money52_pos,"
            "   c qvdom.code, s qvdom.stamp3, x qvdom.note, f qvdom.flag, plain numeric(7,3));"
            " CREATE FUNCTION qvdom.f(a qvdom.money52, b qvdom.code) RETURNS qvdom.money52_pos"
            "   LANGUAGE sql AS 'SELECT 1.5::qvdom.money52_pos';"
            " CREATE DOMAIN qvdom.req AS int4 NOT NULL; CREATE DOMAIN qvdom.req_pos AS qvdom.req CHECK (VALUE > 0);"
            " CREATE TABLE qvdom.t4 (r qvdom.req UNIQUE, rp qvdom.req_pos, p int4);"
            " CREATE TABLE qvdom.sizes (i2 int2, i4 int4, i8 int8, nm numeric(5,2), f4 float4, f8 float8, b bool,"
            "   d date, tm time, ts timestamp, tz timestamptz, vc varchar(20), ch char(10), tx text, by bytea,"
            "   nn name, m qvdom.money52);"
            " GRANT USAGE ON SCHEMA qvdom TO PUBLIC;"
            " GRANT SELECT ON qvdom.t, qvdom.t2, qvdom.t4, qvdom.sizes TO PUBLIC");
        ASSERT_EQ(made, "");
    }

    // Every row of the statement's result, each column read as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> Rows() {
        std::vector<std::vector<std::string>> rows;
        SQLSMALLINT columns = 0;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLNumResultCols(stmt_, &columns));
        SQLRETURN rc;
        while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            std::vector<std::string> row;
            for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
                char text[512] = "";
                SQLLEN indicator = 0;
                EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, c, SQL_C_CHAR, text, sizeof text, &indicator));
                row.push_back(indicator == SQL_NULL_DATA ? "NULL" : text);
            }
            rows.push_back(row);
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLCloseCursor(stmt_));
        return rows;
    }
};

SQLCHAR *Text(const char *text) { return reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)); }

// The narrow calls of an application: both deliverables answer them with the narrow
// SQL types.  Each column as SQLColumns gives it and as a SELECT describes it.
TEST_P(CatalogDomains, ColumnsDescribeTheBaseType) {
    HangGuard guard(60);
    const struct {
        const char *column, *typeName;
        const char *dataType, *size, *digits, *bufferLength, *octets;
    } kExpected[] = {
        {"k", "id", "4", "10", "0", "4", "NULL"},
        {"m", "money52", "2", "5", "2", "7", "NULL"},
        {"n", "money52_pos", "2", "5", "2", "7", "NULL"},  // a domain over a domain
        {"c", "code", "12", "12", "0", "12", "12"},
        {"s", "stamp3", "93", "23", "3", "16", "NULL"},
        {"x", "note", "-1", "8000", "0", "8000", "8000"},
        {"f", "flag", "-7", "1", "0", "1", "NULL"},
        {"plain", "numeric", "2", "7", "3", "9", "NULL"},
    };
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLColumns(stmt_, nullptr, 0, Text("qvdom"), SQL_NTS, Text("t"), SQL_NTS, Text("%"), SQL_NTS));
    std::map<std::string, std::vector<std::string>> byName;
    for (const auto &row : Rows()) byName[row.at(3)] = row;
    ASSERT_EQ(byName.size(), std::size(kExpected));
    // A table named by a pattern is read by another query: the same rows.
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLColumns(stmt_, nullptr, 0, Text("qvdom"), SQL_NTS, Text("%"), SQL_NTS, Text("%"), SQL_NTS));
    std::map<std::string, std::vector<std::string>> byPattern;
    for (const auto &row : Rows())
        if (row.at(2) == "t") byPattern[row.at(3)] = row;
    EXPECT_EQ(byPattern, byName);

    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, Text("select * from qvdom.t"), SQL_NTS));
    for (SQLUSMALLINT i = 1; i <= std::size(kExpected); ++i) {
        const auto &e = kExpected[i - 1];
        SCOPED_TRACE(e.column);
        const std::vector<std::string> &row = byName[e.column];
        ASSERT_EQ(row.size(), 18u);
        // TYPE_NAME, DATA_TYPE, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS, SQL_DATA_TYPE,
        // SQL_DATETIME_SUB, CHAR_OCTET_LENGTH
        EXPECT_EQ(row[5], e.typeName);
        EXPECT_EQ(row[4], e.dataType);
        EXPECT_EQ(row[6], e.size);
        EXPECT_EQ(row[7], e.bufferLength);
        EXPECT_EQ(row[8], e.digits);
        EXPECT_EQ(row[13], std::string(e.dataType) == "93" ? "9" : e.dataType);
        EXPECT_EQ(row[14], std::string(e.dataType) == "93" ? "3" : "0");
        EXPECT_EQ(row[15], e.octets);

        SQLCHAR name[64];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLDescribeCol(stmt_, i, name, sizeof name, &nameLength, &type, &size, &digits, &nullable));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(name)), e.column);
        EXPECT_EQ(std::to_string(type), e.dataType);
        EXPECT_EQ(std::to_string(size), e.size);
        EXPECT_EQ(std::to_string(digits), e.digits);
    }
    EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLCloseCursor(stmt_));
}

// The key column of a domain (of a domain over a domain over varchar(12) too), and a
// function's parameters and result of domains.
TEST_P(CatalogDomains, KeyColumnsAndParametersDescribeTheBaseType) {
    HangGuard guard(60);
    const struct {
        const char *table;
        std::vector<std::string> key;  // COLUMN_NAME, DATA_TYPE, TYPE_NAME, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS
    } kKeys[] = {
        {"t", {"k", "4", "id", "10", "4", "0"}},
        {"t2", {"r", "12", "code_c", "12", "12", "0"}},
    };
    for (const auto &k : kKeys) {
        SCOPED_TRACE(k.table);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSpecialColumns(stmt_, SQL_BEST_ROWID, nullptr, 0, Text("qvdom"), SQL_NTS, Text(k.table),
                                      SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE));
        const auto keys = Rows();
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(std::vector<std::string>(keys[0].begin() + 1, keys[0].begin() + 7), k.key);
    }

    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLProcedureColumns(stmt_, nullptr, 0, Text("qvdom"), SQL_NTS, Text("f"), SQL_NTS, Text("%"), SQL_NTS));
    std::vector<std::string> got;
    // COLUMN_NAME, COLUMN_TYPE, DATA_TYPE, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS
    for (const auto &row : Rows())
        got.push_back(row.at(3) + "|" + row.at(4) + "|" + row.at(5) + "|" + row.at(7) + "|" + row.at(8) + "|" +
                      row.at(9));
    EXPECT_EQ(got, (std::vector<std::string>{"returnValue|5|2|5|7|2", "a|1|2|5|7|2", "b|1|12|12|12|0"}));
}

// BUFFER_LENGTH is the column's transfer octet length, ODBC's: the bytes a value takes in
// a buffer of its default C type (the digits, sign and point of a NUMERIC, the size of
// the structure of a date or time, two bytes a character of the wide character types),
// and the SELECT of the column says the same (SQL_DESC_OCTET_LENGTH), from a narrow and
// from a wide application.
TEST_P(CatalogDomains, BufferLengthIsTheTransferOctetLength) {
    HangGuard guard(60);
    const struct {
        const char *column;
        SQLLEN octets;
        bool characters;  // twice as many for the wide character types
    } kColumns[] = {
        {"i2", 2, false}, {"i4", 4, false},  {"i8", 8, false},  {"nm", 7, false},    {"f4", 4, false},
        {"f8", 8, false}, {"b", 1, false},   {"d", 6, false},   {"tm", 6, false},    {"ts", 16, false},
        {"tz", 16, false}, {"vc", 20, true}, {"ch", 10, true},  {"tx", 8000, true},  {"by", 8000, false},
        {"nn", 64, true}, {"m", 7, false},
    };
    const TestServer &server = *TestServerOrNull();
    for (AppWidth width : {AppWidth::kNarrow, AppWidth::kWide}) {
        SCOPED_TRACE(AppWidthName(width));
        const bool wide = width == AppWidth::kWide && std::string(GetParam().name) == "wide";
        DmSession s;
        ASSERT_ODBC(SQL_HANDLE_DBC, s.dbc(),
                    s.DriverConnect(width, std::string("DSN=") + GetParam().dsn + ";UID=" + server.md5User +
                                               ";PWD=" + server.md5Password));
        SQLHSTMT h = SQL_NULL_HSTMT;
        ASSERT_ODBC(SQL_HANDLE_DBC, s.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, s.dbc(), &h));
        std::swap(h, stmt_);
        if (width == AppWidth::kWide) {
            const auto schema = Utf16("qvdom"), table = Utf16("sizes"), all = Utf16("%");
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLColumnsW(stmt_, nullptr, 0, const_cast<SQLWCHAR *>(schema.c_str()), SQL_NTS,
                                    const_cast<SQLWCHAR *>(table.c_str()), SQL_NTS,
                                    const_cast<SQLWCHAR *>(all.c_str()), SQL_NTS));
        } else {
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLColumns(stmt_, nullptr, 0, Text("qvdom"), SQL_NTS, Text("sizes"), SQL_NTS, Text("%"),
                                   SQL_NTS));
        }
        const auto rows = Rows();
        ASSERT_EQ(rows.size(), std::size(kColumns));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, Text("select * from qvdom.sizes"), SQL_NTS));
        for (SQLUSMALLINT i = 1; i <= std::size(kColumns); ++i) {
            const auto &c = kColumns[i - 1];
            SCOPED_TRACE(c.column);
            const SQLLEN octets = c.characters && wide ? 2 * c.octets : c.octets;
            EXPECT_EQ(rows[i - 1].at(3), c.column);
            EXPECT_EQ(rows[i - 1].at(7), std::to_string(octets));  // BUFFER_LENGTH
            SQLLEN described = -1;
            EXPECT_ODBC(SQL_HANDLE_STMT, stmt_,
                        width == AppWidth::kWide
                            ? SQLColAttributeW(stmt_, i, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &described)
                            : SQLColAttribute(stmt_, i, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &described));
            EXPECT_EQ(described, octets);
        }
        SQLCloseCursor(stmt_);
        std::swap(h, stmt_);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
}

// A column of a domain NOT NULL (directly or through a domain over one) holds no NULL,
// as the server enforces: SQLColumns says so (NULLABLE, IS_NULLABLE), and a unique
// column of such a domain is the table's best row identifier.
TEST_P(CatalogDomains, ColumnsOfADomainNotNullAreNotNullable) {
    HangGuard guard(60);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLColumns(stmt_, nullptr, 0, Text("qvdom"), SQL_NTS, Text("t4"), SQL_NTS, Text("%"), SQL_NTS));
    std::vector<std::string> got;
    // COLUMN_NAME, NULLABLE, IS_NULLABLE
    for (const auto &row : Rows()) got.push_back(row.at(3) + "|" + row.at(10) + "|" + row.at(17));
    EXPECT_EQ(got, (std::vector<std::string>{"r|0|NO", "rp|0|NO", "p|1|YES"}));
    // The same by a pattern, which another query reads.
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLColumns(stmt_, nullptr, 0, Text("qvdom"), SQL_NTS, Text("t_"), SQL_NTS, Text("%"), SQL_NTS));
    std::vector<std::string> byPattern;
    for (const auto &row : Rows())
        if (row.at(2) == "t4") byPattern.push_back(row.at(3) + "|" + row.at(10) + "|" + row.at(17));
    EXPECT_EQ(byPattern, got);

    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLSpecialColumns(stmt_, SQL_BEST_ROWID, nullptr, 0, Text("qvdom"), SQL_NTS, Text("t4"), SQL_NTS,
                                  SQL_SCOPE_SESSION, SQL_NO_NULLS));
    const auto keys = Rows();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].at(1), "r");
}

// pyodbc's columns(), as schema readers use it: the domain columns come out as their
// base types (pyodbc's calls are wide: the wide driver gives the wide character types),
// and the same as the SELECT's description.
TEST_P(CatalogDomains, PyodbcColumnsAsTheSelectDescribesThem) {
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    constexpr const char kScript[] = R"py(
import sys
import pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=True)
cur = c.cursor()
for r in cur.columns(table="t", schema="qvdom").fetchall():
    print("column:", "|".join(str(v) for v in (r.column_name, r.data_type, r.column_size, r.decimal_digits)))
cur.execute("select m, n, plain from qvdom.t")
for d in cur.description:
    print("describe:", "|".join(str(v) for v in (d[0], d[1].__name__, d[4], d[5])))
c.close()
print("closed")
)py";
    const TestServer &s = *TestServerOrNull();
    ProcessResult run = RunProcess(
        {"/usr/bin/python3", "-c", kScript, PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password)},
        PythonHostEnv(), "", 90);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_NE(run.output.find("closed\n"), std::string::npos) << Describe(run);
    const bool wide = std::string(GetParam().name) == "wide";
    const std::string varchar = wide ? "-9" : "12", longvarchar = wide ? "-10" : "-1";
    EXPECT_EQ(LinesAfter(run.output, "column: "),
              (std::vector<std::string>{"k|4|10|0", "m|2|5|2", "n|2|5|2", "c|" + varchar + "|12|0", "s|93|23|3",
                                        "x|" + longvarchar + "|8000|0", "f|-7|1|0", "plain|2|7|3"}))
        << Describe(run);
    EXPECT_EQ(LinesAfter(run.output, "describe: "),
              (std::vector<std::string>{"m|Decimal|5|2", "n|Decimal|5|2", "plain|Decimal|7|3"}))
        << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Drivers, CatalogDomains, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
