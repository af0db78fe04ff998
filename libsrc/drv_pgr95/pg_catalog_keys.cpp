// The catalog slots for keys and indexes: SQLPrimaryKeys, SQLForeignKeys,
// SQLStatistics and SQLSpecialColumns.  Table and schema names are identifiers here,
// not patterns: they are compared with = as given.
#include <cstring>

#include "drv_pgr95/catalog_args.h"
#include "drv_pgr95/pg_catalog.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"

namespace {

// ---- SQLPrimaryKeys ----

// Arguments: 2 schema, 3 table (identifiers; the catalog is not compared), 4 the
// pg_index column counting the key columns (indnkeyatts from 11, whose indexes may
// carry included columns after the key).
constexpr char kPrimaryKeys[] =
    "SELECT current_database()::varchar AS \"TABLE_CAT\", n.nspname::varchar AS \"TABLE_SCHEM\","
    " ct.relname::varchar AS \"TABLE_NAME\", ta.attname::varchar AS \"COLUMN_NAME\","
    " k.n::int2 AS \"KEY_SEQ\", ci.relname::varchar AS \"PK_NAME\""
    " FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class ct ON ct.oid = i.indrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = ct.relnamespace"
    " JOIN pg_catalog.pg_class ci ON ci.oid = i.indexrelid"
    " CROSS JOIN pg_catalog.generate_series(1, i." QV_ARG(QV_A4) ") k(n)"
    " JOIN pg_catalog.pg_attribute ta ON ta.attrelid = ct.oid AND ta.attnum = i.indkey[k.n - 1]"
    " WHERE i.indisprimary"
    QV_EQ("a", QV_A2, QV_LIT2, "n.nspname")
    QV_EQ("b", QV_A3, QV_LIT3, "ct.relname")
    " ORDER BY \"TABLE_CAT\", \"TABLE_SCHEM\", \"TABLE_NAME\", \"PK_NAME\", \"KEY_SEQ\"";

const char *KeyColumnCount(const PgStmtRec *stmt) {
    return stmt->conn->serverVersion >= kPgVersionProkind ? "indnkeyatts" : "indnatts";
}

// ---- SQLForeignKeys ----

#define QV_FK_RULE(col)                                                                     \
    "(CASE " col " WHEN 'c' THEN 0 WHEN 'n' THEN 2 WHEN 'd' THEN 4 WHEN 'r' THEN 1"          \
    " WHEN 'a' THEN 3 END)::int2"

// Arguments: 2 PK schema, 3 PK table, 5 FK schema, 6 FK table (identifiers), 7 the
// connection's max index keys, 8 the clause that drops the server's copies of a key
// for the partitions of the table it references (empty before pg_constraint had
// conparentid).  The referenced key's index is the one the constraint depends on.  Rows of one key stay together: within a table they are ordered by the
// constraint's name before the key position.
constexpr char kForeignKeys[] =
    "SELECT current_database()::varchar AS \"PKTABLE_CAT\", pkn.nspname::varchar AS \"PKTABLE_SCHEM\","
    " pkc.relname::varchar AS \"PKTABLE_NAME\", pka.attname::varchar AS \"PKCOLUMN_NAME\","
    " current_database()::varchar AS \"FKTABLE_CAT\", fkn.nspname::varchar AS \"FKTABLE_SCHEM\","
    " fkc.relname::varchar AS \"FKTABLE_NAME\", fka.attname::varchar AS \"FKCOLUMN_NAME\","
    " pos.n::int2 AS \"KEY_SEQ\", " QV_FK_RULE("con.confupdtype") " AS \"UPDATE_RULE\","
    " " QV_FK_RULE("con.confdeltype") " AS \"DELETE_RULE\", con.conname::varchar AS \"FK_NAME\","
    " pki.relname::varchar AS \"PK_NAME\","
    " (CASE WHEN con.condeferrable AND con.condeferred THEN 5 WHEN con.condeferrable THEN 6"
    " ELSE 7 END)::int2 AS \"DEFERRABILITY\""
    " FROM pg_catalog.pg_constraint con"
    " JOIN pg_catalog.pg_class fkc ON fkc.oid = con.conrelid"
    " JOIN pg_catalog.pg_namespace fkn ON fkn.oid = fkc.relnamespace"
    " JOIN pg_catalog.pg_class pkc ON pkc.oid = con.confrelid"
    " JOIN pg_catalog.pg_namespace pkn ON pkn.oid = pkc.relnamespace"
    " CROSS JOIN pg_catalog.generate_series(1, " QV_LIT7 "::int4) pos(n)"
    " JOIN pg_catalog.pg_attribute fka ON fka.attrelid = con.conrelid AND fka.attnum = con.conkey[pos.n]"
    " JOIN pg_catalog.pg_attribute pka ON pka.attrelid = con.confrelid AND pka.attnum = con.confkey[pos.n]"
    " LEFT JOIN (pg_catalog.pg_depend dep JOIN pg_catalog.pg_class pki"
    " ON pki.oid = dep.refobjid AND pki.relkind IN ('i', 'I'))"
    " ON dep.classid = 'pg_catalog.pg_constraint'::pg_catalog.regclass AND dep.objid = con.oid"
    " AND dep.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass"
    " WHERE con.contype = 'f'" QV_ARG("\x08")
    QV_EQ("a", QV_A2, QV_LIT2, "pkn.nspname")
    QV_EQ("b", QV_A3, QV_LIT3, "pkc.relname")
    QV_EQ("c", QV_A5, QV_LIT5, "fkn.nspname")
    QV_EQ("d", QV_A6, QV_LIT6, "fkc.relname")
    QV_IF_GIVEN("e", QV_A3) " ORDER BY fkn.nspname, fkc.relname, con.conname, pos.n"
    QV_ELSE("e") " ORDER BY pkn.nspname, pkc.relname, con.conname, pos.n" QV_END("e");

// ---- SQLStatistics ----

// Arguments: 2 schema, 3 table (identifiers), 4 "UNIQUE" for unique indexes only.
constexpr char kStatistics[] =
    "SELECT current_database()::varchar AS \"TABLE_CAT\", n.nspname::varchar AS \"TABLE_SCHEM\","
    " ct.relname::varchar AS \"TABLE_NAME\","
    " (CASE WHEN i.indisunique THEN 0 ELSE 1 END)::int2 AS \"NON_UNIQUE\","
    " NULL::varchar AS \"INDEX_QUALIFIER\", ci.relname::varchar AS \"INDEX_NAME\","
    " (CASE i.indisclustered WHEN true THEN 1 ELSE CASE am.amname WHEN 'hash' THEN 2 ELSE 3 END"
    " END)::int2 AS \"TYPE\", a.attnum::int2 AS \"ORDINAL_POSITION\","
    " (CASE WHEN i.indexprs IS NULL THEN a.attname"
    " ELSE pg_catalog.pg_get_indexdef(ci.oid, a.attnum, false) END)::varchar AS \"COLUMN_NAME\","
    " 'A'::char AS \"ASC_OR_DESC\","
    " LEAST(ci.reltuples::float8, 2147483647)::int4 AS \"CARDINALITY\","
    " ci.relpages AS \"PAGES\","
    " NULL::varchar AS \"FILTER_CONDITION\""
    " FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class ct ON ct.oid = i.indrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = ct.relnamespace"
    " JOIN pg_catalog.pg_class ci ON ci.oid = i.indexrelid"
    " JOIN pg_catalog.pg_attribute a ON a.attrelid = ci.oid"
    " JOIN pg_catalog.pg_am am ON am.oid = ci.relam"
    " WHERE true"
    QV_EQ("a", QV_A2, QV_LIT2, "n.nspname")
    QV_EQ("b", QV_A3, QV_LIT3, "ct.relname")
    QV_IF_GIVEN("c", QV_A4) " AND i.indisunique" QV_END("c")
    " ORDER BY \"NON_UNIQUE\", \"TYPE\", \"INDEX_NAME\", \"ORDINAL_POSITION\"";

constexpr int kStatAscOrDesc = 9;

// ---- SQLSpecialColumns ----

// The best row identifier of a table: the columns of its primary key, else of its
// first unique index (in creation order) over plain columns that are all NOT NULL.
// Arguments: 2 schema, 3 table (identifiers; without a schema the table the search
// path finds), 4 the key-column count as for SQLPrimaryKeys.
#define QV_SPECIAL_COLUMNS                                                                  \
    "SELECT 2::int2 AS \"SCOPE\", ta.attname::varchar AS \"COLUMN_NAME\","                   \
    " ta.atttypid AS \"DATA_TYPE\", t.typname::varchar AS \"TYPE_NAME\","                    \
    " ta.attlen::int4 AS \"COLUMN_SIZE\", ta.atttypmod AS \"BUFFER_LENGTH\","                \
    " 0::int2 AS \"DECIMAL_DIGITS\", 1::int2 AS \"PSEUDO_COLUMN\", i.indexrelid AS \"INT_ID\"," \
    " i." QV_ARG(QV_A4) "::int4 AS \"INT_COLS\", k.n::int4 AS \"INT_POS\","                  \
    " n.nspname::varchar AS \"TABLE_SCHEM\", c.relname::varchar AS \"TABLE_NAME\","          \
    " ci.relname::varchar AS \"INDEX_NAME\""                                                 \
    " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"  \
    " JOIN pg_catalog.pg_index i ON i.indexrelid = (SELECT x.indexrelid"                     \
    " FROM pg_catalog.pg_index x WHERE x.indrelid = c.oid AND x.indisunique AND x.indisvalid" \
    " AND x.indpred IS NULL AND x.indexprs IS NULL AND (x.indisprimary OR NOT EXISTS"       \
    " (SELECT 1 FROM pg_catalog.pg_attribute y WHERE y.attrelid = c.oid"                     \
    " AND y.attnum = ANY (x.indkey) AND NOT y.attnotnull))"                                  \
    " ORDER BY x.indisprimary DESC, x.indexrelid LIMIT 1)"                                   \
    " JOIN pg_catalog.pg_class ci ON ci.oid = i.indexrelid"                                  \
    " CROSS JOIN pg_catalog.generate_series(1, i." QV_ARG(QV_A4) ") k(n)"                    \
    " JOIN pg_catalog.pg_attribute ta ON ta.attrelid = c.oid AND ta.attnum = i.indkey[k.n - 1]" \
    " JOIN pg_catalog.pg_type t ON t.oid = ta.atttypid"                                      \
    " WHERE true"                                                                            \
    QV_EQ("a", QV_A2, QV_LIT2, "n.nspname")                                                  \
    QV_EQ("b", QV_A3, QV_LIT3, "c.relname")                                                  \
    QV_IF_EMPTY("c", QV_A2) " AND pg_catalog.pg_table_is_visible(c.oid)" QV_END("c")

constexpr char kSpecialKeys[] = QV_SPECIAL_COLUMNS " ORDER BY k.n";

// Servers before 12: a table created with oids answers its oid column, as before.
constexpr char kSpecialKeysOrOid[] =
    "SELECT * FROM (" QV_SPECIAL_COLUMNS " AND NOT c.relhasoids"
    " UNION ALL SELECT 2::int2, 'oid'::varchar, 26::oid, 'oid'::varchar, 4, -1, 0::int2,"
    " 2::int2, 0::oid, 1, 1, n.nspname::varchar, c.relname::varchar, NULL::varchar"
    " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE c.relhasoids"
    QV_EQ("d", QV_A2, QV_LIT2, "n.nspname")
    QV_EQ("e", QV_A3, QV_LIT3, "c.relname")
    QV_IF_EMPTY("f", QV_A2) " AND pg_catalog.pg_table_is_visible(c.oid)" QV_END("f")
    ") s ORDER BY \"INT_POS\"";

// Row versions: none to offer.
constexpr char kSpecialNone[] =
    "SELECT 2::int2 AS \"SCOPE\", 'oid'::varchar AS \"COLUMN_NAME\", 1::int2 AS \"DATA_TYPE\","
    " 'oid'::varchar AS \"TYPE_NAME\", 20::int4 AS \"COLUMN_SIZE\", 20::int4 AS \"BUFFER_LENGTH\","
    " 0::int2 AS \"DECIMAL_DIGITS\", 2::int2 AS \"PSEUDO_COLUMN\", 1 AS \"INT_ID\", 1 AS \"INT_COLS\","
    " 1 AS \"INT_POS\", NULL::varchar AS \"TABLE_SCHEM\", NULL::varchar AS \"TABLE_NAME\","
    " NULL::varchar AS \"INDEX_NAME\" WHERE 0=1";

enum SpecialCol { kSpDataType = 2, kSpColumnSize = 4, kSpBufferLength = 5, kSpDecimalDigits = 6 };

int PgSpecialColumnsRowFix(PgStmtRec *stmt, uint16_t, RowBuffer *rows) {
    static constexpr PgTypeFixColumns kCols = {kSpDataType, kSpColumnSize, kSpBufferLength,
                                               kSpDecimalDigits, -1, -1};
    return PgTypeRowFix(stmt, kCols, rows);
}

}  // namespace

int DRV_DDPrimaryKeys(BeHandle h, CatalogArgs *args) {
    PgStmtRec *stmt;
    int rc = PgCatalogBegin(h, args, 3, &stmt);
    if (rc != kErrNone) return rc;
    char **t = args->texts;
    const char *argv[] = {t[0], t[1], t[2], KeyColumnCount(stmt)};
    return PgExecTemplate(stmt, kPrimaryKeys, {argv, 4, 0});
}

int DRV_DDForeignKeys(BeHandle h, CatalogArgs *args) {
    PgStmtRec *stmt;
    int rc = PgCatalogBegin(h, args, 6, &stmt);
    if (rc != kErrNone) return rc;
    char **t = args->texts;
    const char *keys = stmt->conn->maxIndexKeys ? stmt->conn->maxIndexKeys : "32";
    const char *partitionCopies =
        stmt->conn->serverVersion >= kPgVersionConParent
            ? " AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint pc"
              " WHERE pc.oid = con.conparentid AND pc.conrelid = con.conrelid)"
            : "";
    const char *argv[] = {t[0], t[1], t[2], t[3], t[4], t[5], keys, partitionCopies};
    return PgExecTemplate(stmt, kForeignKeys, {argv, 8, 0});
}

int DRV_DDStatistics(BeHandle h, CatalogArgs *args) {
    PgStmtRec *stmt;
    int rc = PgCatalogBegin(h, args, 3, &stmt);
    if (rc != kErrNone) return rc;
    char **t = args->texts;
    const char *argv[] = {t[0], t[1], t[2], args->nums[0] == 0 ? "UNIQUE" : ""};
    rc = PgExecTemplate(stmt, kStatistics, {argv, 4, 0});
    if (rc != kErrNone) return rc;
    if (stmt->conn->wideClient && stmt->resultCount > kStatAscOrDesc) {
        // The one-character column would arrive as wide text; it is read as narrow.
        ColumnDesc *d = &stmt->results[kStatAscOrDesc];
        d->sql_type = 12;
        d->decimal_digits = 0;
        d->storage_type = kStoreHeapChar;
    }
    return kErrNone;
}

int DRV_DDSpecialColumns(BeHandle h, CatalogArgs *args) {
    PgStmtRec *stmt;
    int rc = PgCatalogBegin(h, args, 3, &stmt);
    if (rc != kErrNone) return rc;
    char **t = args->texts;
    const char *argv[] = {t[0], t[1], t[2], KeyColumnCount(stmt)};
    const char *tmpl = kSpecialNone;
    if (args->nums[0] == 1)  // SQL_BEST_ROWID
        tmpl = stmt->conn->serverVersion >= kPgVersionNoOids ? kSpecialKeys : kSpecialKeysOrOid;
    rc = PgExecTemplate(stmt, tmpl, {argv, 4, 0});
    if (rc != kErrNone) return rc;
    for (int c : {0, int{kSpDataType}, int{kSpDecimalDigits}, 7}) PgSetResultSqlType(stmt, c, 5);
    for (int c : {int{kSpColumnSize}, int{kSpBufferLength}}) PgSetResultSqlType(stmt, c, 4);
    if (tmpl != kSpecialNone) {
        stmt->rowCallback = PgSpecialColumnsRowFix;
        stmt->staticSelector = 0;
    }
    return kErrNone;
}
