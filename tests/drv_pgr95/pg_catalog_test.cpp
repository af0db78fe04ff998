// The back-end's catalog slots through its operations table, against the live server
// on a fixture of two schemas: names with quotes, wildcards and mixed case, the same
// table name in both schemas, keys across schemas, unique indexes, a partitioned
// table, a materialized view, overloaded functions with every argument mode and a
// procedure; and arguments that try to leave their literals.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drv_pgr95/catalog_args.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "support/pg_backend_util.h"
#include "util/column_desc.h"
#include "util/utalloc.h"

namespace {

using pgtest::Cell;
using pgtest::Rows;
using Slot = int (*BackendOps::*)(BeHandle, CatalogArgs *);

constexpr const char *kFixture[] = {
    "DROP FOREIGN DATA WRAPPER IF EXISTS qvcat_fdw CASCADE",
    "DROP SCHEMA IF EXISTS qvcat_a CASCADE",
    "DROP SCHEMA IF EXISTS \"QvCat_B\" CASCADE",
    "DROP SCHEMA IF EXISTS qvcat_p CASCADE",
    "CREATE SCHEMA qvcat_a",
    // A foreign key that references a partitioned table: the server keeps a copy of the
    // constraint for each partition of the referenced table.
    "CREATE SCHEMA qvcat_p",
    "CREATE TABLE qvcat_p.parent (id int PRIMARY KEY) PARTITION BY RANGE (id)",
    "CREATE TABLE qvcat_p.part_1 PARTITION OF qvcat_p.parent FOR VALUES FROM (0) TO (10)",
    "CREATE TABLE qvcat_p.part_2 PARTITION OF qvcat_p.parent FOR VALUES FROM (10) TO (20)",
    "CREATE TABLE qvcat_p.child (p int CONSTRAINT child_fk REFERENCES qvcat_p.parent)",
    "CREATE SCHEMA \"QvCat_B\"",
    // A type named like a built-in one, in another schema.
    "CREATE TYPE qvcat_a.int4 AS (x int)",
    "CREATE TABLE qvcat_a.orders (id int PRIMARY KEY, code text NOT NULL UNIQUE, note varchar(20))",
    "COMMENT ON TABLE qvcat_a.orders IS 'the orders'",
    "CREATE TABLE \"QvCat_B\".orders (k1 int, k2 int, PRIMARY KEY (k1, k2))",
    "CREATE TABLE \"QvCat_B\".\"Lines\" (id serial PRIMARY KEY,"
    " o_id int CONSTRAINT fk_a REFERENCES qvcat_a.orders(id) ON DELETE CASCADE,"
    " ok1 int, ok2 int, CONSTRAINT fk_b FOREIGN KEY (ok1, ok2) REFERENCES \"QvCat_B\".orders"
    " ON UPDATE SET NULL DEFERRABLE INITIALLY DEFERRED)",
    "CREATE TABLE qvcat_a.\"Mixed\"\"Q'uote\" (\"Col\"\"1\" int, d date, ts timestamp)",
    "CREATE TABLE qvcat_a.under_score (a int)",
    "CREATE TABLE qvcat_a.underxscore (a int)",
    "CREATE TABLE qvcat_a.\"pct%t\" (a int)",
    "CREATE TABLE qvcat_a.\"back\\slash\" (a int)",
    "CREATE TABLE qvcat_a.uniq (a int NOT NULL, b int NOT NULL, c int, UNIQUE (c), UNIQUE (a, b))",
    "CREATE TABLE qvcat_a.nokey (a int, b int, UNIQUE (a))",
    "CREATE TABLE qvcat_a.parted (id int, d date) PARTITION BY RANGE (d)",
    "CREATE TABLE qvcat_a.parted_1 PARTITION OF qvcat_a.parted FOR VALUES FROM ('2000-01-01') TO ('2100-01-01')",
    "CREATE MATERIALIZED VIEW qvcat_a.mv AS SELECT id FROM qvcat_a.orders",
    "CREATE VIEW qvcat_a.v AS SELECT 1 AS one",
    "CREATE FOREIGN DATA WRAPPER qvcat_fdw",
    "CREATE SERVER qvcat_srv FOREIGN DATA WRAPPER qvcat_fdw",
    "CREATE FOREIGN TABLE qvcat_a.ft (a int) SERVER qvcat_srv",
    "CREATE INDEX orders_note ON qvcat_a.orders (note)",
    "CREATE FUNCTION qvcat_a.f(a int, b text) RETURNS int LANGUAGE sql AS 'select 1'",
    "CREATE FUNCTION qvcat_a.f(x int) RETURNS int LANGUAGE sql AS 'select 2'",
    "CREATE FUNCTION qvcat_a.g(IN a int, OUT b int, INOUT c int) LANGUAGE sql AS 'select 1, 2'",
    "CREATE FUNCTION qvcat_a.h(VARIADIC v int[]) RETURNS int LANGUAGE sql AS 'select 1'",
    "CREATE FUNCTION qvcat_a.t(p int) RETURNS TABLE(r1 int, r2 text) LANGUAGE sql AS 'select 1, ''x'''",
    "CREATE PROCEDURE qvcat_a.p(INOUT a int) LANGUAGE plpgsql AS $$ BEGIN a := a + 1; END $$",
    "CREATE TABLE qvcat_a.canary (x int)",
    // Domains NOT NULL, directly and under another domain, and columns of them.
    "CREATE DOMAIN qvcat_a.req AS int NOT NULL",
    "CREATE DOMAIN qvcat_a.req_pos AS qvcat_a.req CHECK (VALUE > 0)",
    "CREATE DOMAIN qvcat_a.opt AS int",
    "CREATE TABLE qvcat_a.dom_nn (r qvcat_a.req UNIQUE, rp qvcat_a.req_pos, o qvcat_a.opt, n int NOT NULL, p int)",
};

class PgCatalog : public pgtest::BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        if (!live_.ok) GTEST_SKIP() << live_.why;
        conn_ = ConnectSuper(live_);
        static bool made = false;
        if (!made) {
            for (const char *sql : kFixture) ASSERT_EQ(Exec(conn_, sql), 0) << sql << ::testing::PrintToString(Messages(conn_));
            made = true;
        }
    }

    // Runs a catalog slot with the given texts and numbers on a new statement and reads
    // every row.  Returns the slot's or the fetch's error code.
    int Cat(Slot slot, std::vector<const char *> texts, Rows *rows = nullptr,
            std::vector<uint16_t> nums = {}, std::vector<std::string> *columns = nullptr) {
        BeHandle st = 0;
        int rc = Ops()->DRV_AllocStmt(conn_, &st);
        if (rc != 0) return rc;
        CatalogArgs args{};
        for (size_t i = 0; i < texts.size(); ++i) args.texts[i] = texts[i] ? s_strdup(texts[i]) : nullptr;
        for (size_t i = 0; i < nums.size(); ++i) args.nums[i] = nums[i];
        rc = (Ops()->*slot)(st, &args);
        for (char *t : args.texts) s_free(t);
        if (rc == 0 && columns != nullptr) {
            PgStmtRec *rec = PgStmtFind(st);
            for (uint16_t c = 0; c < rec->resultCount; ++c) columns->push_back(rec->results[c].name);
        }
        Rows got;
        for (int32_t n = 1; rc == 0 && n > 0;) rc = FetchBlock(st, 7, &got, &n);
        if (rows) *rows = got;
        Ops()->DRV_FreeStmt(st);
        return rc;
    }

    // Column c of every row.
    static std::vector<std::string> Col(const Rows &rows, size_t c) {
        std::vector<std::string> out;
        for (const auto &r : rows) out.push_back(r[c] ? *r[c] : "<null>");
        return out;
    }

    pgtest::LiveServer live_ = pgtest::Live();
    BeHandle conn_ = 0;
};

using Strings = std::vector<std::string>;

// 1. SQLTables: ODBC's five columns; pattern arguments compare with LIKE only when they
//    hold an unescaped wildcard, and an escaped one matches itself; names with quotes,
//    backslashes and mixed case are found as they are; partitioned tables and foreign
//    tables list as TABLE, materialized views as VIEW, also under a type filter.
TEST_F(PgCatalog, TablesMatchPatternsAndKinds) {
    Rows rows;
    Strings cols;
    ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "qvcat_a", "under_score", ""}, &rows, {}, &cols), 0);
    EXPECT_EQ(cols, (Strings{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}));
    EXPECT_EQ(Col(rows, 2), (Strings{"under_score", "underxscore"}));
    // Escaped wildcards, alone (compared with =) and beside a wildcard (LIKE keeps the
    // escape), read the same under both settings of standard_conforming_strings.
    for (const char *setting : {"on", "off"}) {
        SCOPED_TRACE(setting);
        ASSERT_EQ(Exec(conn_, std::string("SET standard_conforming_strings = ") + setting), 0);
        ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "qvcat_a", "under\\_score", ""}, &rows), 0);
        EXPECT_EQ(Col(rows, 2), (Strings{"under_score"}));
        ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "qvcat_a", "under\\_sc%", ""}, &rows), 0);
        EXPECT_EQ(Col(rows, 2), (Strings{"under_score"}));
        ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "qvcat\\_a", "pct\\%t", ""}, &rows), 0);
        EXPECT_EQ(Col(rows, 2), (Strings{"pct%t"}));
        ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "qvcat_a", "back\\slash", ""}, &rows), 0);
        EXPECT_EQ(Col(rows, 2), (Strings{"back\\slash"}));
    }
    ASSERT_EQ(Exec(conn_, "SET standard_conforming_strings = on"), 0);

    const struct {
        const char *schema, *table, *found;
    } kNames[] = {
        {"qvcat_a", "Mixed\"Q'uote", "Mixed\"Q'uote"},
        {"qvcat_a", "back\\slash", "back\\slash"},
        {"QvCat_B", "Lines", "Lines"},
        {"qvcat%", "Mixed%", "Mixed\"Q'uote"},
    };
    for (const auto &k : kNames) {
        SCOPED_TRACE(k.table);
        ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", k.schema, k.table, ""}, &rows), 0);
        EXPECT_EQ(Col(rows, 2), (Strings{k.found}));
    }
    ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "QvCat_B", "lines", ""}, &rows), 0);
    EXPECT_TRUE(rows.empty());

    ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "qvcat_a", "orders", ""}, &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], Value(conn_, "select current_database()"));
    EXPECT_EQ(rows[0][3], "TABLE");
    EXPECT_EQ(rows[0][4], "the orders");

    const struct {
        const char *types;
        Strings names;
    } kKinds[] = {
        {"'TABLE'", {"ft", "parted", "parted_1"}},
        {"'VIEW'", {"mv", "v"}},
        {"'TABLE','VIEW'", {"ft", "parted", "parted_1", "mv", "v"}},
        {"", {"ft", "mv", "parted", "parted_1", "v"}},
    };
    for (const auto &k : kKinds) {
        SCOPED_TRACE(k.types);
        ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "qvcat_a", "%", k.types}, &rows), 0);
        Strings names;
        for (const auto &r : rows) {
            const std::string n = *r[2];
            if (n == "ft" || n == "parted" || n == "parted_1" || n == "mv" || n == "v") names.push_back(n);
        }
        if (std::string(k.types).empty()) std::sort(names.begin(), names.end());
        EXPECT_EQ(names, k.names);
    }
    ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "qvcat_a", "mv", ""}, &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][3], "VIEW");
    ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "qvcat_a", "orders_note", "'INDEX'"}, &rows), 0);
    EXPECT_EQ(Col(rows, 3), (Strings{"INDEX"}));
}

// 2. The three lists of SQLTables: catalogs, schemas and table types.
// Every relation SQLTables lists has a table type: a composite type is no table and
// is not listed, and the server's toast tables are SYSTEM TOAST TABLEs, also under
// that filter.
TEST_F(PgCatalog, TablesListOnlyRelationsWithATableType) {
    Rows rows;
    ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "qvcat_a", "%", ""}, &rows), 0);
    ASSERT_FALSE(rows.empty());
    for (const auto &r : rows) {
        EXPECT_TRUE(r[3].has_value()) << *r[2];
        EXPECT_NE(*r[2], "int4");  // the composite type
    }
    ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "pg_toast", "%", ""}, &rows), 0);
    ASSERT_FALSE(rows.empty());
    for (const auto &r : rows) EXPECT_TRUE(r[3].has_value()) << *r[2];
    ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "pg_toast", "%", "'SYSTEM TOAST TABLE'"}, &rows), 0);
    EXPECT_FALSE(rows.empty());
    for (const auto &r : rows) EXPECT_EQ(r[3], "SYSTEM TOAST TABLE");
    // A temporary view and sequence are a view and a sequence, as their filters say.
    ASSERT_EQ(Exec(conn_, "CREATE TEMP VIEW qvcat_tv AS SELECT 1 AS one"), 0);
    ASSERT_EQ(Exec(conn_, "CREATE TEMP SEQUENCE qvcat_ts"), 0);
    ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "pg\\_temp%", "qvcat\\_t_", ""}, &rows), 0);
    EXPECT_EQ(Col(rows, 3), (Strings{"SEQUENCE", "VIEW"}));
    ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "pg\\_temp%", "qvcat\\_t_", "'VIEW'"}, &rows), 0);
    EXPECT_EQ(Col(rows, 2), (Strings{"qvcat_tv"}));
    ASSERT_EQ(Exec(conn_, "DROP VIEW qvcat_tv; DROP SEQUENCE qvcat_ts"), 0);
}

TEST_F(PgCatalog, TablesListsCatalogsSchemasAndTypes) {
    Rows rows;
    ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"%", "", "", ""}, &rows, {kTablesListCatalogs}), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], Value(conn_, "select current_database()"));
    ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "%", "", ""}, &rows, {kTablesListSchemas}), 0);
    Strings schemas = Col(rows, 1);
    EXPECT_NE(std::find(schemas.begin(), schemas.end(), "QvCat_B"), schemas.end());
    EXPECT_EQ(std::find(schemas.begin(), schemas.end(), "pg_toast"), schemas.end());
    ASSERT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "", "", "%"}, &rows, {kTablesListTypes}), 0);
    EXPECT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[0][3], "TABLE");
}

// 3. SQLColumns: ODBC's eighteen columns, one row per column even when a type of the
//    same name lives in another schema (the type is joined by its OID), types
//    described as ODBC types, and only the named table read from the server.
TEST_F(PgCatalog, ColumnsDescribeEachColumnOnce) {
    Rows rows;
    Strings cols;
    ASSERT_EQ(Cat(&BackendOps::DRV_DDColumns, {"", "qvcat_a", "orders", "%"}, &rows, {}, &cols), 0);
    EXPECT_EQ(cols, (Strings{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE",
                             "TYPE_NAME", "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS",
                             "NUM_PREC_RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE",
                             "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION",
                             "IS_NULLABLE"}));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(Col(rows, 3), (Strings{"id", "code", "note"}));
    EXPECT_EQ(Col(rows, 4), (Strings{"4", "-1", "12"}));
    EXPECT_EQ(Col(rows, 5), (Strings{"int4", "text", "varchar"}));
    EXPECT_EQ(*rows[2][6], "20");
    EXPECT_EQ(Col(rows, 10), (Strings{"0", "0", "1"}));
    EXPECT_EQ(Col(rows, 17), (Strings{"NO", "NO", "YES"}));

    // Date and timestamp columns of an ODBC 2 connection: SQL_DATETIME with their codes.
    ASSERT_EQ(Cat(&BackendOps::DRV_DDColumns, {"", "qvcat_a", "Mixed\"Q'uote", "%"}, &rows), 0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][3], "Col\"1");
    EXPECT_EQ(Col(rows, 4), (Strings{"4", "9", "11"}));
    EXPECT_EQ(Col(rows, 13), (Strings{"4", "9", "9"}));
    EXPECT_EQ(Col(rows, 14), (Strings{"0", "1", "3"}));

    // Same table name in two schemas: a schema pattern picks, a match-all lists both.
    ASSERT_EQ(Cat(&BackendOps::DRV_DDColumns, {"", "%", "orders", "k%"}, &rows), 0);
    EXPECT_EQ(Col(rows, 1), (Strings{"QvCat_B", "QvCat_B"}));
    ASSERT_EQ(Cat(&BackendOps::DRV_DDColumns, {"", nullptr, "orders", nullptr}, &rows), 0);
    EXPECT_EQ(rows.size(), 5u);
}

// 3b. A column of a domain NOT NULL holds no NULL, as the server enforces: NULLABLE 0 and
//     IS_NULLABLE "NO", also through a domain over such a domain, in the form of each
//     server range that runs on this one (8.2 and 8.3 follow one domain only).
TEST_F(PgCatalog, ColumnsOfADomainNotNullAreNotNullable) {
    PgConnRec *conn = Rec(conn_);
    const int32_t version = conn->serverVersion;
    const struct {
        int32_t version;
        Strings nullable, isNullable;  // r (req), rp (req_pos), o (opt), n (NOT NULL), p
    } kForms[] = {
        {version, {"0", "0", "1", "0", "1"}, {"NO", "NO", "YES", "NO", "YES"}},
        {9002000, {"0", "0", "1", "0", "1"}, {"NO", "NO", "YES", "NO", "YES"}},
        {8004000, {"0", "0", "1", "0", "1"}, {"NO", "NO", "YES", "NO", "YES"}},
        {8003000, {"0", "1", "1", "0", "1"}, {"NO", "YES", "YES", "NO", "YES"}},
    };
    for (const auto &f : kForms) {
        SCOPED_TRACE(f.version);
        conn->serverVersion = f.version;
        Rows rows;
        const int rc = Cat(&BackendOps::DRV_DDColumns, {"", "qvcat_a", "dom_nn", "%"}, &rows);
        conn->serverVersion = version;
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(Col(rows, 3), (Strings{"r", "rp", "o", "n", "p"}));
        EXPECT_EQ(Col(rows, 10), f.nullable);
        EXPECT_EQ(Col(rows, 17), f.isNullable);
    }
}

// 4. One table of a schema of 200: the server gets one query that names the table, and
//    reads the types of its columns (their domains' bases too) by their OIDs, never by a
//    scan of pg_type, which grows with the database: SQLColumns and SQLSpecialColumns.
//    The columns of the whole schema: a query the planner costs below the server's
//    jit_above_cost, so that the server does not compile it at every call (the domains'
//    chains are followed once for the columns' types, not once for each column).
TEST_F(PgCatalog, ColumnsOfOneTableAmongManyIsOneQuery) {
    ASSERT_EQ(Exec(conn_, "DROP SCHEMA IF EXISTS qvcat_many CASCADE"), 0);
    ASSERT_EQ(Exec(conn_, "CREATE SCHEMA qvcat_many"), 0);
    ASSERT_EQ(Exec(conn_, "DO $$ BEGIN FOR i IN 1..200 LOOP EXECUTE format("
                          "'CREATE TABLE qvcat_many.t%s (a int PRIMARY KEY, b text)', i); END LOOP; END $$"),
              0);
    const struct {
        Slot slot;
        std::vector<uint16_t> nums;
        size_t rows;
    } kCalls[] = {
        {&BackendOps::DRV_DDColumns, {}, 2},
        {&BackendOps::DRV_DDSpecialColumns, {SQL_BEST_ROWID, SQL_SCOPE_SESSION, SQL_NULLABLE}, 1},
    };
    for (const auto &call : kCalls) {
        BeHandle st = 0;
        ASSERT_EQ(Ops()->DRV_AllocStmt(conn_, &st), 0);
        CatalogArgs args{};
        const char *texts[] = {"", "qvcat_many", "t150", "%"};
        for (int i = 0; i < 4; ++i) args.texts[i] = s_strdup(texts[i]);
        for (size_t i = 0; i < call.nums.size(); ++i) args.nums[i] = call.nums[i];
        ASSERT_EQ((Ops()->*call.slot)(st, &args), 0);
        for (char *t : args.texts) s_free(t);
        const std::string sent = PgStmtFind(st)->sqlText;
        EXPECT_NE(sent.find("c.relname OPERATOR(pg_catalog.=) 't150'"), std::string::npos) << sent;
        Rows rows;
        for (int32_t n = 1; n > 0;) ASSERT_EQ(FetchBlock(st, 50, &rows, &n), 0);
        EXPECT_EQ(rows.size(), call.rows);
        Ops()->DRV_FreeStmt(st);

        Rows plan;
        ASSERT_EQ(Query(conn_, "EXPLAIN (COSTS OFF) " + sent, &plan), 0);
        for (const auto &line : Col(plan, 0)) EXPECT_EQ(line.find("Scan on pg_type"), std::string::npos) << line;
    }

    BeHandle st = 0;
    ASSERT_EQ(Ops()->DRV_AllocStmt(conn_, &st), 0);
    CatalogArgs args{};
    const char *texts[] = {"", "qvcat_many", "%", "%"};
    for (int i = 0; i < 4; ++i) args.texts[i] = s_strdup(texts[i]);
    ASSERT_EQ(Ops()->DRV_DDColumns(st, &args), 0);
    for (char *t : args.texts) s_free(t);
    const std::string sent = PgStmtFind(st)->sqlText;
    Rows rows;
    for (int32_t n = 1; n > 0;) ASSERT_EQ(FetchBlock(st, 100, &rows, &n), 0);
    ASSERT_EQ(rows.size(), 400u);
    // Each table's places, a and b, in the order of the tables' names.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][16].value_or(""), i % 2 ? "2" : "1") << i;
    Ops()->DRV_FreeStmt(st);
    Rows plan, jit;
    ASSERT_EQ(Query(conn_, "EXPLAIN " + sent, &plan), 0);
    ASSERT_EQ(Query(conn_, "SHOW jit_above_cost", &jit), 0);
    ASSERT_FALSE(plan.empty());
    // The top node's "(cost=startup..total rows=...)".
    const std::string top = plan[0][0].value_or("");
    const size_t total = top.find("..");
    ASSERT_NE(total, std::string::npos) << top;
    EXPECT_LT(std::stod(top.substr(total + 2)), std::stod(jit.at(0).at(0).value_or("0"))) << top;
    EXPECT_EQ(Exec(conn_, "DROP SCHEMA qvcat_many CASCADE"), 0);
}

// 5. Keys: primary keys of one table by exact name (a wildcard in the name matches
//    nothing else), foreign keys across schemas in both directions with their rules
//    and deferrability, the rows of one key together.
TEST_F(PgCatalog, PrimaryAndForeignKeys) {
    Rows rows;
    Strings cols;
    ASSERT_EQ(Cat(&BackendOps::DRV_DDPrimaryKeys, {"", "QvCat_B", "orders"}, &rows, {}, &cols), 0);
    EXPECT_EQ(cols, (Strings{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"}));
    EXPECT_EQ(Col(rows, 3), (Strings{"k1", "k2"}));
    EXPECT_EQ(Col(rows, 4), (Strings{"1", "2"}));
    ASSERT_EQ(Cat(&BackendOps::DRV_DDPrimaryKeys, {"", "qvcat_a", "order_"}, &rows), 0);
    EXPECT_TRUE(rows.empty());
    ASSERT_EQ(Cat(&BackendOps::DRV_DDPrimaryKeys, {"", "qvcat\\_a", "orders"}, &rows), 0);
    EXPECT_TRUE(rows.empty());

    cols.clear();
    ASSERT_EQ(Cat(&BackendOps::DRV_DDForeignKeys, {"", "", "", "", "QvCat_B", "Lines"}, &rows, {}, &cols), 0);
    EXPECT_EQ(cols.size(), 14u);
    ASSERT_EQ(rows.size(), 3u);
    // Ordered by the referenced schema and table: "QvCat_B" sorts before "qvcat_a".
    EXPECT_EQ(Col(rows, 1), (Strings{"QvCat_B", "QvCat_B", "qvcat_a"}));
    EXPECT_EQ(Col(rows, 3), (Strings{"k1", "k2", "id"}));
    EXPECT_EQ(Col(rows, 7), (Strings{"ok1", "ok2", "o_id"}));
    EXPECT_EQ(Col(rows, 8), (Strings{"1", "2", "1"}));
    EXPECT_EQ(Col(rows, 9), (Strings{"2", "2", "3"}));    // UPDATE_RULE
    EXPECT_EQ(Col(rows, 10), (Strings{"3", "3", "0"}));   // DELETE_RULE
    EXPECT_EQ(Col(rows, 11), (Strings{"fk_b", "fk_b", "fk_a"}));
    EXPECT_EQ(Col(rows, 12), (Strings{"orders_pkey", "orders_pkey", "orders_pkey"}));
    EXPECT_EQ(Col(rows, 13), (Strings{"5", "5", "7"}));

    ASSERT_EQ(Cat(&BackendOps::DRV_DDForeignKeys, {"", "qvcat_a", "orders", "", "", ""}, &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][5], "QvCat_B");
    EXPECT_EQ(rows[0][6], "Lines");
}

// A foreign key to a partitioned table is one key, to the table the application named
// in it: the server's copies of the constraint for each partition are not listed.
TEST_F(PgCatalog, ForeignKeyToAPartitionedTableIsListedOnce) {
    Rows rows;
    ASSERT_EQ(Cat(&BackendOps::DRV_DDForeignKeys, {"", "", "", "", "qvcat_p", "child"}, &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "parent");
    EXPECT_EQ(rows[0][7], "p");
    EXPECT_EQ(rows[0][11], "child_fk");
    ASSERT_EQ(Cat(&BackendOps::DRV_DDForeignKeys, {"", "qvcat_p", "part_1", "", "", ""}, &rows), 0);
    EXPECT_TRUE(rows.empty());
    ASSERT_EQ(Cat(&BackendOps::DRV_DDForeignKeys, {"", "qvcat_p", "parent", "", "", ""}, &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][6], "child");
}

// 6. SQLStatistics: every index column, unique ones only on request.
TEST_F(PgCatalog, StatisticsListIndexColumns) {
    Rows rows;
    ASSERT_EQ(Cat(&BackendOps::DRV_DDStatistics, {"", "qvcat_a", "orders"}, &rows, {SQL_INDEX_ALL}), 0);
    EXPECT_EQ(Col(rows, 5), (Strings{"orders_code_key", "orders_pkey", "orders_note"}));
    EXPECT_EQ(Col(rows, 3), (Strings{"0", "0", "1"}));
    EXPECT_EQ(Col(rows, 8), (Strings{"code", "id", "note"}));
    ASSERT_EQ(Cat(&BackendOps::DRV_DDStatistics, {"", "qvcat_a", "orders"}, &rows, {SQL_INDEX_UNIQUE}), 0);
    EXPECT_EQ(rows.size(), 2u);
}

// SQLStatistics' numeric columns have ODBC's types: SMALLINT for NON_UNIQUE, TYPE and
// ORDINAL_POSITION, INTEGER for CARDINALITY and PAGES.
TEST_F(PgCatalog, StatisticsNumbersHaveOdbcTypes) {
    BeHandle st = 0;
    ASSERT_EQ(Ops()->DRV_AllocStmt(conn_, &st), 0);
    CatalogArgs args{};
    const char *texts[] = {"", "qvcat_a", "orders"};
    for (int i = 0; i < 3; ++i) args.texts[i] = s_strdup(texts[i]);
    args.nums[0] = SQL_INDEX_ALL;
    ASSERT_EQ(Ops()->DRV_DDStatistics(st, &args), 0);
    for (char *t : args.texts) s_free(t);
    const PgStmtRec *rec = PgStmtFind(st);
    ASSERT_EQ(rec->resultCount, 13);
    const struct {
        int column;
        int32_t sqlType;
    } kTypes[] = {{3, SQL_SMALLINT}, {6, SQL_SMALLINT}, {7, SQL_SMALLINT},
                  {10, SQL_INTEGER}, {11, SQL_INTEGER}};
    for (const auto &t : kTypes)
        EXPECT_EQ(rec->results[t.column].sql_type, t.sqlType) << rec->results[t.column].name;
    Ops()->DRV_FreeStmt(st);
}

// 7. SQLSpecialColumns: the best row identifier is the primary key, else the first
//    unique index whose columns are all NOT NULL, else nothing (a server without oids
//    has no oid column to offer); row versions: none.
TEST_F(PgCatalog, SpecialColumnsAnswerKeyColumns) {
    const struct {
        const char *schema, *table;
        Strings columns;
        const char *typeName = "int4";
    } kCases[] = {
        {"qvcat_a", "orders", {"id"}},
        {"QvCat_B", "orders", {"k1", "k2"}},
        {"qvcat_a", "uniq", {"a", "b"}},
        {"qvcat_a", "nokey", {}},
        {"qvcat_a", "parted", {}},
        // A unique column of a domain NOT NULL identifies its rows.
        {"qvcat_a", "dom_nn", {"r"}, "req"},
    };
    for (const auto &k : kCases) {
        SCOPED_TRACE(k.table);
        Rows rows;
        ASSERT_EQ(Cat(&BackendOps::DRV_DDSpecialColumns, {"", k.schema, k.table}, &rows,
                      {SQL_BEST_ROWID, SQL_SCOPE_SESSION, SQL_NULLABLE}),
                  0);
        EXPECT_EQ(Col(rows, 1), k.columns);
        for (const auto &r : rows) {
            EXPECT_EQ(r[0], "2");
            EXPECT_EQ(r[2], "4");  // int4 as SQL_INTEGER
            EXPECT_EQ(r[3], k.typeName);
            EXPECT_EQ(r[7], "1");  // SQL_PC_NOT_PSEUDO
        }
    }
    Rows rows;
    ASSERT_EQ(Cat(&BackendOps::DRV_DDSpecialColumns, {"", "qvcat_a", "orders"}, &rows,
                  {SQL_ROWVER, SQL_SCOPE_SESSION, SQL_NULLABLE}),
              0);
    EXPECT_TRUE(rows.empty());
}

// 7b. A catalog argument names the database: the session's own lists its objects,
//     another database's lists nothing, in every slot that takes one.
TEST_F(PgCatalog, ACatalogOfAnotherDatabaseHasNoRows) {
    const std::string here = Value(conn_, "select current_database()");
    const struct {
        const char *name;
        Slot slot;
        std::vector<const char *> texts;  // the catalog arguments are filled in below
        std::vector<uint16_t> nums;
        std::vector<size_t> catalogs;     // positions of the catalog arguments
    } kSlots[] = {
        {"tables", &BackendOps::DRV_DDTables, {"", "qvcat_a", "orders", ""}, {}, {0}},
        {"columns", &BackendOps::DRV_DDColumns, {"", "qvcat_a", "orders", "%"}, {}, {0}},
        {"primary keys", &BackendOps::DRV_DDPrimaryKeys, {"", "qvcat_a", "orders"}, {}, {0}},
        {"statistics", &BackendOps::DRV_DDStatistics, {"", "qvcat_a", "orders"}, {SQL_INDEX_ALL}, {0}},
        {"foreign keys by PK", &BackendOps::DRV_DDForeignKeys, {"", "qvcat_a", "orders", "", "", ""}, {}, {0}},
        {"foreign keys by FK", &BackendOps::DRV_DDForeignKeys, {"", "", "", "", "QvCat_B", "Lines"}, {}, {3}},
        {"special columns", &BackendOps::DRV_DDSpecialColumns, {"", "qvcat_a", "orders"},
         {SQL_BEST_ROWID, SQL_SCOPE_SESSION, SQL_NULLABLE}, {0}},
        {"procedures", &BackendOps::DRV_DDProcedures, {"", "qvcat_a", "f"}, {}, {0}},
    };
    for (const auto &k : kSlots) {
        SCOPED_TRACE(k.name);
        for (const std::string &catalog : {here, std::string("qv_no_such_db")}) {
            SCOPED_TRACE(catalog);
            std::vector<const char *> texts = k.texts;
            for (size_t c : k.catalogs) texts[c] = catalog.c_str();
            Rows rows;
            ASSERT_EQ(Cat(k.slot, texts, &rows, k.nums), 0);
            EXPECT_EQ(rows.empty(), catalog != here) << rows.size();
        }
    }
}

// 8. Procedures: functions and procedures told apart by their kind; procedure columns
//    with every argument mode, overloads kept apart by their OID.
TEST_F(PgCatalog, ProceduresAndTheirColumns) {
    Rows rows;
    ASSERT_EQ(Cat(&BackendOps::DRV_DDProcedures, {"", "qvcat_a", "%"}, &rows), 0);
    EXPECT_EQ(Col(rows, 2), (Strings{"f", "f", "g", "h", "p", "t"}));
    EXPECT_EQ(Col(rows, 7), (Strings{"2", "2", "2", "2", "1", "2"}));

    ASSERT_EQ(Cat(&BackendOps::DRV_DDProcedureColumns, {"", "qvcat_a", "f", "%"}, &rows), 0);
    // f(a int, b text) was created first: its columns all come before f(x int)'s.
    EXPECT_EQ(Col(rows, 3), (Strings{"returnValue", "a", "b", "returnValue", "x"}));
    EXPECT_EQ(Col(rows, 4), (Strings{"5", "1", "1", "5", "1"}));
    EXPECT_EQ(Col(rows, 17), (Strings{"1", "2", "3", "1", "2"}));

    const struct {
        const char *name;
        Strings columns, types;
    } kCases[] = {
        {"g", {"a", "b", "c"}, {"1", "4", "2"}},
        {"h", {"returnValue", "v"}, {"5", "1"}},  // a variadic argument is an input
        {"t", {"p", "r1", "r2"}, {"1", "3", "3"}},
        {"p", {"a"}, {"2"}},
    };
    for (const auto &k : kCases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(Cat(&BackendOps::DRV_DDProcedureColumns, {"", "qvcat_a", k.name, "%"}, &rows), 0);
        EXPECT_EQ(Col(rows, 3), k.columns);
        EXPECT_EQ(Col(rows, 4), k.types);
    }
    ASSERT_EQ(Cat(&BackendOps::DRV_DDProcedureColumns, {"", "qvcat_a", "f", "%"}, &rows), 0);
    EXPECT_EQ(Col(rows, 6), (Strings{"int4", "int4", "text", "int4", "int4"}));
}

// 9. Arguments that try to end their literal, under both settings of
//    standard_conforming_strings, in every text of every slot: no call fails with a
//    syntax error and the canary table survives.
TEST_F(PgCatalog, HostileArgumentsStayInTheirLiterals) {
    const char *kHostile[] = {
        "x'; DROP TABLE qvcat_a.canary; --",
        "x\\'; DROP TABLE qvcat_a.canary; --",
        "x\\\\'; DROP TABLE qvcat_a.canary; --",
        "$$; DROP TABLE qvcat_a.canary; --$$",
        "x\\",
        "'",
        "%'%",
        "?",
    };
    const struct {
        Slot slot;
        int texts;
        uint16_t num;
    } kSlots[] = {
        {&BackendOps::DRV_DDTables, 4, 0},          {&BackendOps::DRV_DDColumns, 4, 0},
        {&BackendOps::DRV_DDPrimaryKeys, 3, 0},     {&BackendOps::DRV_DDForeignKeys, 6, 0},
        {&BackendOps::DRV_DDStatistics, 3, 0},      {&BackendOps::DRV_DDSpecialColumns, 3, 1},
        {&BackendOps::DRV_DDProcedures, 3, 0},      {&BackendOps::DRV_DDProcedureColumns, 4, 0},
        {&BackendOps::DRV_DDColumnPrivileges, 4, 0}, {&BackendOps::DRV_DDTablePrivileges, 3, 0},
    };
    for (const char *setting : {"on", "off"}) {
        ASSERT_EQ(Exec(conn_, std::string("SET standard_conforming_strings = ") + setting), 0);
        for (const auto &s : kSlots) {
            for (int at = 0; at < s.texts; ++at) {
                for (const char *h : kHostile) {
                    SCOPED_TRACE(std::string(setting) + " text " + std::to_string(at) + ": " + h);
                    std::vector<const char *> texts(static_cast<size_t>(s.texts), "x");
                    texts[static_cast<size_t>(at)] = h;
                    EXPECT_EQ(Cat(s.slot, texts, nullptr, {s.num}), 0)
                        << ::testing::PrintToString(Messages(conn_));
                }
            }
        }
        EXPECT_EQ(Value(conn_, "select count(*) from qvcat_a.canary"), "0");
    }
    ASSERT_EQ(Exec(conn_, "SET standard_conforming_strings = on"), 0);
}

// Bytes that the template expander reads as instructions, inside an argument, are the
// argument's own bytes: they neither open a block nor insert another argument.  The
// server refuses them as text (they are not UTF-8), or the call finds nothing; no call
// succeeds with rows, and the canary survives.
TEST_F(PgCatalog, TemplateInstructionBytesInArgumentsStayText) {
    const std::string kHostile[] = {
        std::string("x\xFF\x01\x0A'; DROP TABLE qvcat_a.canary; --"),
        std::string("\xFF\x02" "a\x02\x01" "x"),
        std::string("\xFF\x05" "a') OR true OR ('"),
        std::string(40000, '\''),
    };
    for (const std::string &h : kHostile) {
        for (int at = 0; at < 4; ++at) {
            std::vector<const char *> texts(4, "%");
            texts[static_cast<size_t>(at)] = h.c_str();
            Rows rows;
            const int rc = Cat(&BackendOps::DRV_DDColumns, texts, &rows);
            if (rc == 0) {
                EXPECT_TRUE(rows.empty()) << at;
            }
        }
    }
    EXPECT_EQ(Value(conn_, "select count(*) from qvcat_a.canary"), "0");
}

}  // namespace

namespace {

// 11. SQLGetTypeInfo's rows: ordered by DATA_TYPE, the closest type first; the date
//     and time rows of the connection's ODBC version and the wide rows of a wide
//     connection only; one row for one asked type (DECIMAL the numeric type, never
//     varchar), then none.
TEST_F(PgCatalog, TypeInfoRows) {
    Rows rows;
    ASSERT_EQ(TypeInfo(conn_, SQL_ALL_TYPES, &rows), 0);
    EXPECT_EQ(Col(rows, 0), (Strings{"bool", "int8", "bytea", "text", "char", "numeric", "numeric",
                                     "int4", "serial", "int2", "float4", "float8", "date", "time",
                                     "timestamp", "varchar"}));
    EXPECT_EQ(Col(rows, 1), (Strings{"-7", "-5", "-4", "-1", "1", "2", "3", "4", "4", "5", "7", "8",
                                     "9", "10", "11", "12"}));
    // SQL_DATA_TYPE follows DATA_TYPE, SQL_DATETIME for the date and time types.
    EXPECT_EQ(Col(rows, 15), (Strings{"-7", "-5", "-4", "-1", "1", "2", "3", "4", "4", "5", "7", "8",
                                      "9", "9", "9", "12"}));
    EXPECT_EQ(rows[14][2], "26");   // timestamp: COLUMN_SIZE with six fraction digits
    EXPECT_EQ(rows[14][14], "6");   // MAXIMUM_SCALE

    const struct {
        int16_t asked;
        const char *name, *dataType;
    } kAsked[] = {
        {SQL_DECIMAL, "numeric", "3"}, {SQL_NUMERIC, "numeric", "2"}, {SQL_VARCHAR, "varchar", "12"},
        {SQL_TINYINT, "int2", "5"},    {SQL_FLOAT, "float8", "8"},    {SQL_WCHAR, "char", "-8"},
    };
    for (const auto &a : kAsked) {
        SCOPED_TRACE(a.asked);
        ASSERT_EQ(TypeInfo(conn_, a.asked, &rows), 0);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], a.name);
        EXPECT_EQ(rows[0][1], a.dataType);
    }
    ASSERT_EQ(TypeInfo(conn_, SQL_GUID, &rows), 0);
    EXPECT_TRUE(rows.empty());

    pgtest::Login login = pgtest::SuperLogin(live_);
    login.wide = true;
    BeHandle wide = 0;
    ASSERT_EQ(Connect(login, &wide), 0);
    Rec(wide)->odbcVersion = 3;
    ASSERT_EQ(TypeInfo(wide, SQL_ALL_TYPES, &rows), 0);
    ASSERT_EQ(rows.size(), 19u);
    EXPECT_EQ(Col(rows, 1)[0], "-10");
    EXPECT_EQ(Col(rows, 1)[2], "-8");
    EXPECT_EQ(Col(rows, 1)[18], "93");
}

// 12. On a wide connection the texts of the procedure columns come as wide text and the
//     index column's sort order as narrow text.
TEST_F(PgCatalog, WideConnection) {
    pgtest::Login login = pgtest::SuperLogin(live_);
    login.wide = true;
    BeHandle wide = 0;
    ASSERT_EQ(Connect(login, &wide), 0);
    conn_ = wide;
    Rows rows;
    ASSERT_EQ(Cat(&BackendOps::DRV_DDProcedureColumns, {"", "qvcat_a", "g", "%"}, &rows), 0);
    EXPECT_EQ(Col(rows, 3), (Strings{"a", "b", "c"}));
    EXPECT_EQ(Col(rows, 1), (Strings{"qvcat_a", "qvcat_a", "qvcat_a"}));
    ASSERT_EQ(Cat(&BackendOps::DRV_DDStatistics, {"", "qvcat_a", "orders"}, &rows, {SQL_INDEX_ALL}), 0);
    EXPECT_EQ(Col(rows, 9), (Strings{"A", "A", "A"}));
    ASSERT_EQ(Cat(&BackendOps::DRV_DDColumns, {"", "qvcat_a", "orders", "%"}, &rows), 0);
    EXPECT_EQ(Col(rows, 4), (Strings{"4", "-10", "-9"}));
}

// 13. Under the NQI setting names are looked up in lower case.
TEST_F(PgCatalog, NoQuotedIdentifiersLowerTheNames) {
    Rec(conn_)->settings.noQuotedIds = 1;
    Rows rows;
    EXPECT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "QVCAT_A", "ORDERS", ""}, &rows), 0);
    EXPECT_EQ(Col(rows, 2), (Strings{"orders"}));
    Rec(conn_)->settings.noQuotedIds = 0;
    EXPECT_EQ(Cat(&BackendOps::DRV_DDTables, {"", "QVCAT_A", "ORDERS", ""}, &rows), 0);
    EXPECT_TRUE(rows.empty());
}

}  // namespace
