// The catalog slots for keys and indexes: SQLPrimaryKeys, SQLForeignKeys,
// SQLStatistics and SQLSpecialColumns.  Table and schema names are identifiers here,
// not patterns: they are compared with = as given.
#include <cstring>
#include <string>

#include "drv_pgr95/catalog_args.h"
#include "drv_pgr95/pg_catalog.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"

namespace {

// ---- SQLPrimaryKeys ----

// Arguments: 1 catalog, 2 schema, 3 table (identifiers; a catalog other than the
// session's database matches nothing), 4 the pg_index column counting the key columns
// (indnkeyatts from 11, whose indexes may carry included columns after the key).
constexpr char kPrimaryKeys[] =
    "SELECT pg_catalog.current_database()::pg_catalog.varchar AS \"TABLE_CAT\", n.nspname::pg_catalog.varchar AS \"TABLE_SCHEM\","
    " ct.relname::pg_catalog.varchar AS \"TABLE_NAME\", ta.attname::pg_catalog.varchar AS \"COLUMN_NAME\","
    " k.n::pg_catalog.int2 AS \"KEY_SEQ\", ci.relname::pg_catalog.varchar AS \"PK_NAME\""
    " FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class ct ON ct.oid OPERATOR(pg_catalog.=) i.indrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) ct.relnamespace"
    " JOIN pg_catalog.pg_class ci ON ci.oid OPERATOR(pg_catalog.=) i.indexrelid"
    " CROSS JOIN pg_catalog.generate_series(1, i." QV_ARG(QV_A4) ") k(n)"
    " JOIN pg_catalog.pg_attribute ta ON ta.attrelid OPERATOR(pg_catalog.=) ct.oid AND ta.attnum OPERATOR(pg_catalog.=) i.indkey[k.n OPERATOR(pg_catalog.-) 1]"
    " WHERE i.indisprimary"
    QV_EQ_PG("z", QV_A1, QV_LIT1, "pg_catalog.current_database()")
    QV_EQ_PG("a", QV_A2, QV_LIT2, "n.nspname")
    QV_EQ_PG("b", QV_A3, QV_LIT3, "ct.relname")
    " ORDER BY \"TABLE_CAT\", \"TABLE_SCHEM\", \"TABLE_NAME\", \"PK_NAME\", \"KEY_SEQ\"";

// Servers before 8.2: the columns of the primary key's index, in its order; no
// catalog.  From 7.3 arguments 2 schema and 3 table, before only 3.
#define QV_PRIMARY_KEYS_OLD(schema, from, where, order, f)                                      \
    "SELECT NULL" QV_TYPE_##f "varchar AS \"TABLE_CAT\", " schema " AS \"TABLE_SCHEM\","                    \
    " ct.relname" QV_TYPE_##f "varchar AS \"TABLE_NAME\", a.attname" QV_TYPE_##f "varchar AS \"COLUMN_NAME\","           \
    " a.attnum" QV_TYPE_##f "int2 AS \"KEY_SEQ\", ci.relname" QV_TYPE_##f "varchar AS \"PK_NAME\" FROM " from              \
    " WHERE i.indisprimary AND ct.oid" QV_OP_##f("=") "i.indrelid AND ci.oid" QV_OP_##f("=") "i.indexrelid"                \
    " AND a.attrelid" QV_OP_##f("=") "ci.oid" where QV_EQ_BY(f, "b", QV_A3, QV_LIT3, "ct.relname") " ORDER BY " order

// Form for servers from 7.3 to 8.1. The attribute alias joins the index's own attributes (attrelid
// = ci.oid), so KEY_SEQ is the column's number within the index and COLUMN_NAME is the index
// column's name. The schema condition is added only when argument 2 is given, and the rows are
// ordered by schema before table.
constexpr char kPrimaryKeys73[] = QV_PRIMARY_KEYS_OLD(
    "n.nspname::pg_catalog.varchar",
    "pg_catalog.pg_index i, pg_catalog.pg_class ct, pg_catalog.pg_namespace n, pg_catalog.pg_class ci,"
    " pg_catalog.pg_attribute a",
    " AND n.oid" QV_OP_PG("=") "ct.relnamespace" QV_EQ_PG("a", QV_A2, QV_LIT2, "n.nspname"),
    "\"TABLE_SCHEM\", \"TABLE_NAME\", \"PK_NAME\", \"KEY_SEQ\"", PG);

// Form for servers before 7.3, which have no schemas: TABLE_SCHEM is a NULL constant and argument
// 2 is never read, so only the table name (argument 3) filters. Operators are bare because there
// is no pg_catalog schema to name them by.
constexpr char kPrimaryKeys70[] = QV_PRIMARY_KEYS_OLD(
    "NULL::varchar", "pg_index i, pg_class ct, pg_class ci, pg_attribute a", "",
    "\"TABLE_NAME\", \"PK_NAME\", \"KEY_SEQ\"", BARE);

constexpr PgTemplateForm kPrimaryKeysForms[] = {
    {kPgVersionInfoSchema, kPrimaryKeys}, {kPgVersionSchemas, kPrimaryKeys73}, {0, kPrimaryKeys70}};

// Returns the pg_index column that the templates insert after "i." as argument 4. It is inserted
// unquoted, so it must stay one of these two fixed names.
const char *KeyColumnCount(const PgStmtRec *stmt) {
    // kPgVersionProkind holds 11000000, the release that added indnkeyatts. From then on, counting
    // only key attributes keeps included (non-key) columns out of the key; older servers count
    // every index attribute with indnatts.
    return stmt->conn->serverVersion >= kPgVersionProkind ? "indnkeyatts" : "indnatts";
}

// ---- SQLForeignKeys ----

#define QV_FK_RULE(col)                                                                     \
    "(CASE WHEN " col " OPERATOR(pg_catalog.=) 'c' THEN 0 WHEN " col " OPERATOR(pg_catalog.=) 'n' THEN 2" \
    " WHEN " col " OPERATOR(pg_catalog.=) 'd' THEN 4 WHEN " col " OPERATOR(pg_catalog.=) 'r' THEN 1"     \
    " WHEN " col " OPERATOR(pg_catalog.=) 'a' THEN 3 END)::pg_catalog.int2"

// Arguments: 1 PK catalog, 2 PK schema, 3 PK table, 4 FK catalog, 5 FK schema, 6 FK
// table (identifiers; a catalog other than the session's database matches nothing), 7 the
// connection's max index keys, 8 the clause that drops the server's copies of a key
// for the partitions of the table it references (empty before pg_constraint had
// conparentid).  The referenced key's index is the one the constraint depends on.  Rows of one key stay together: within a table they are ordered by the
// constraint's name before the key position.
constexpr char kForeignKeys[] =
    "SELECT pg_catalog.current_database()::pg_catalog.varchar AS \"PKTABLE_CAT\", pkn.nspname::pg_catalog.varchar AS \"PKTABLE_SCHEM\","
    " pkc.relname::pg_catalog.varchar AS \"PKTABLE_NAME\", pka.attname::pg_catalog.varchar AS \"PKCOLUMN_NAME\","
    " pg_catalog.current_database()::pg_catalog.varchar AS \"FKTABLE_CAT\", fkn.nspname::pg_catalog.varchar AS \"FKTABLE_SCHEM\","
    " fkc.relname::pg_catalog.varchar AS \"FKTABLE_NAME\", fka.attname::pg_catalog.varchar AS \"FKCOLUMN_NAME\","
    " pos.n::pg_catalog.int2 AS \"KEY_SEQ\", " QV_FK_RULE("con.confupdtype") " AS \"UPDATE_RULE\","
    " " QV_FK_RULE("con.confdeltype") " AS \"DELETE_RULE\", con.conname::pg_catalog.varchar AS \"FK_NAME\","
    " pki.relname::pg_catalog.varchar AS \"PK_NAME\","
    " (CASE WHEN con.condeferrable AND con.condeferred THEN 5 WHEN con.condeferrable THEN 6"
    " ELSE 7 END)::pg_catalog.int2 AS \"DEFERRABILITY\""
    " FROM pg_catalog.pg_constraint con"
    " JOIN pg_catalog.pg_class fkc ON fkc.oid OPERATOR(pg_catalog.=) con.conrelid"
    " JOIN pg_catalog.pg_namespace fkn ON fkn.oid OPERATOR(pg_catalog.=) fkc.relnamespace"
    " JOIN pg_catalog.pg_class pkc ON pkc.oid OPERATOR(pg_catalog.=) con.confrelid"
    " JOIN pg_catalog.pg_namespace pkn ON pkn.oid OPERATOR(pg_catalog.=) pkc.relnamespace"
    " CROSS JOIN pg_catalog.generate_series(1, " QV_LIT7 "::pg_catalog.int4) pos(n)"
    " JOIN pg_catalog.pg_attribute fka ON fka.attrelid OPERATOR(pg_catalog.=) con.conrelid AND fka.attnum OPERATOR(pg_catalog.=) con.conkey[pos.n]"
    " JOIN pg_catalog.pg_attribute pka ON pka.attrelid OPERATOR(pg_catalog.=) con.confrelid AND pka.attnum OPERATOR(pg_catalog.=) con.confkey[pos.n]"
    " LEFT JOIN (pg_catalog.pg_depend dep JOIN pg_catalog.pg_class pki"
    " ON pki.oid OPERATOR(pg_catalog.=) dep.refobjid AND (pki.relkind OPERATOR(pg_catalog.=) 'i' OR pki.relkind OPERATOR(pg_catalog.=) 'I'))"
    " ON dep.classid OPERATOR(pg_catalog.=) 'pg_catalog.pg_constraint'::pg_catalog.regclass AND dep.objid OPERATOR(pg_catalog.=) con.oid"
    " AND dep.refclassid OPERATOR(pg_catalog.=) 'pg_catalog.pg_class'::pg_catalog.regclass"
    " WHERE con.contype OPERATOR(pg_catalog.=) 'f'" QV_ARG("\x08")
    QV_EQ_PG("y", QV_A1, QV_LIT1, "pg_catalog.current_database()")
    QV_EQ_PG("z", QV_A4, QV_LIT4, "pg_catalog.current_database()")
    QV_EQ_PG("a", QV_A2, QV_LIT2, "pkn.nspname")
    QV_EQ_PG("b", QV_A3, QV_LIT3, "pkc.relname")
    QV_EQ_PG("c", QV_A5, QV_LIT5, "fkn.nspname")
    QV_EQ_PG("d", QV_A6, QV_LIT6, "fkc.relname")
    QV_IF_GIVEN("e", QV_A3) " ORDER BY fkn.nspname, fkc.relname, con.conname, pos.n"
    QV_ELSE("e") " ORDER BY pkn.nspname, pkc.relname, con.conname, pos.n" QV_END("e");

// Servers from 7.4 to 8.1: the constraints' key positions from `positions` (a set of
// the numbers 1 to the most index keys), no catalog; arguments as above but 1 and 4.
#define QV_FOREIGN_KEYS_74(positions)                                                          \
    "SELECT NULL::pg_catalog.varchar AS \"PKTABLE_CAT\", pkn.nspname::pg_catalog.varchar AS \"PKTABLE_SCHEM\","       \
    " pkc.relname::pg_catalog.varchar AS \"PKTABLE_NAME\", pka.attname::pg_catalog.varchar AS \"PKCOLUMN_NAME\","      \
    " NULL::pg_catalog.varchar AS \"FKTABLE_CAT\", fkn.nspname::pg_catalog.varchar AS \"FKTABLE_SCHEM\","              \
    " fkc.relname::pg_catalog.varchar AS \"FKTABLE_NAME\", fka.attname::pg_catalog.varchar AS \"FKCOLUMN_NAME\","      \
    " pos.n::pg_catalog.int2 AS \"KEY_SEQ\", " QV_FK_RULE("con.confupdtype") " AS \"UPDATE_RULE\","         \
    " " QV_FK_RULE("con.confdeltype") " AS \"DELETE_RULE\", con.conname::pg_catalog.varchar AS \"FK_NAME\","  \
    " pki.relname::pg_catalog.varchar AS \"PK_NAME\","                                                   \
    " (CASE WHEN con.condeferrable AND con.condeferred THEN 5 WHEN con.condeferrable THEN 6"  \
    " ELSE 7 END)::pg_catalog.int2 AS \"DEFERRABILITY\""                                                \
    " FROM pg_catalog.pg_constraint con"                                                     \
    " JOIN pg_catalog.pg_class fkc ON fkc.oid OPERATOR(pg_catalog.=) con.conrelid"                                \
    " JOIN pg_catalog.pg_namespace fkn ON fkn.oid OPERATOR(pg_catalog.=) fkc.relnamespace"                        \
    " JOIN pg_catalog.pg_class pkc ON pkc.oid OPERATOR(pg_catalog.=) con.confrelid"                               \
    " JOIN pg_catalog.pg_namespace pkn ON pkn.oid OPERATOR(pg_catalog.=) pkc.relnamespace"                        \
    " CROSS JOIN " positions " pos(n)"                                                       \
    " JOIN pg_catalog.pg_attribute fka ON fka.attrelid OPERATOR(pg_catalog.=) con.conrelid AND fka.attnum OPERATOR(pg_catalog.=) con.conkey[pos.n]" \
    " JOIN pg_catalog.pg_attribute pka ON pka.attrelid OPERATOR(pg_catalog.=) con.confrelid AND pka.attnum OPERATOR(pg_catalog.=) con.confkey[pos.n]" \
    " LEFT JOIN (pg_catalog.pg_depend dep JOIN pg_catalog.pg_class pki"                      \
    " ON pki.oid OPERATOR(pg_catalog.=) dep.refobjid AND pki.relkind OPERATOR(pg_catalog.=) 'i')"                                       \
    " ON dep.classid OPERATOR(pg_catalog.=) 'pg_catalog.pg_constraint'::pg_catalog.regclass AND dep.objid OPERATOR(pg_catalog.=) con.oid" \
    " AND dep.refclassid OPERATOR(pg_catalog.=) 'pg_catalog.pg_class'::pg_catalog.regclass"                       \
    " WHERE con.contype OPERATOR(pg_catalog.=) 'f'"                                                               \
    QV_EQ_PG("a", QV_A2, QV_LIT2, "pkn.nspname")                                                \
    QV_EQ_PG("b", QV_A3, QV_LIT3, "pkc.relname")                                                \
    QV_EQ_PG("c", QV_A5, QV_LIT5, "fkn.nspname")                                                \
    QV_EQ_PG("d", QV_A6, QV_LIT6, "fkc.relname")                                                \
    QV_IF_GIVEN("e", QV_A3) " ORDER BY fkn.nspname, fkc.relname, con.conname, pos.n"         \
    QV_ELSE("e") " ORDER BY pkn.nspname, pkc.relname, con.conname, pos.n" QV_END("e")

// 8.0 and 8.1 form: key positions 1 to the literal of argument 7 (the connection's max index
// keys), cast to int4. A position past a constraint's key length reads NULL from conkey and
// confkey, so the inner joins on attnum drop that row.
constexpr char kForeignKeys80[] = QV_FOREIGN_KEYS_74("pg_catalog.generate_series(1, " QV_LIT7 "::pg_catalog.int4)");
// 7.4 form: it has no generate_series, so the positions come from
// information_schema._pg_keypositions() and argument 7 is not read.
constexpr char kForeignKeys74[] = QV_FOREIGN_KEYS_74("information_schema._pg_keypositions()");

// Servers before 7.4: the pairs of referential triggers on the referenced table (its
// update and delete actions) that name the referencing table, with the columns of the
// referenced table's primary key.  The columns themselves and the rules are not in the
// catalogs: PgForeignKeysRowFix reads the rules and deferrability from the trigger
// columns that follow the fourteen of ODBC.  From 7.3 with schemas.
#define QV_FOREIGN_KEYS_BY_TRIGGERS(pkSchema, fkSchema, from, where, order, f)                    \
    "SELECT DISTINCT NULL" QV_TYPE_##f "varchar AS \"PKTABLE_CAT\", " pkSchema " AS \"PKTABLE_SCHEM\","       \
    " c1.relname" QV_TYPE_##f "varchar AS \"PKTABLE_NAME\", NULL" QV_TYPE_##f "varchar AS \"PKCOLUMN_NAME\","              \
    " NULL" QV_TYPE_##f "varchar AS \"FKTABLE_CAT\", " fkSchema " AS \"FKTABLE_SCHEM\","                      \
    " c2.relname" QV_TYPE_##f "varchar AS \"FKTABLE_NAME\", NULL" QV_TYPE_##f "varchar AS \"FKCOLUMN_NAME\","              \
    " a.attnum" QV_TYPE_##f "int2 AS \"KEY_SEQ\", 0" QV_TYPE_##f "int2 AS \"UPDATE_RULE\", 0" QV_TYPE_##f "int2 AS \"DELETE_RULE\","    \
    " t1.tgconstrname" QV_TYPE_##f "varchar AS \"FK_NAME\", ci.relname" QV_TYPE_##f "varchar AS \"PK_NAME\","              \
    " 0" QV_TYPE_##f "int2 AS \"DEFERRABILITY\", t1.tgdeferrable AS \"tgdeferrable\","                        \
    " t1.tginitdeferred AS \"tginitdeferred\", t1.tgnargs AS \"tgnargs\", t1.tgargs AS \"tgargs\"," \
    " p1.proname" QV_TYPE_##f "varchar AS \"supdaterule\", p2.proname" QV_TYPE_##f "varchar AS \"sdeleterule\""           \
    " FROM " from                                                                            \
    " WHERE t1.tgrelid" QV_OP_##f("=") "c1.oid AND t2.tgrelid" QV_OP_##f("=") "c1.oid"                                     \
    " AND t1.tgconstrrelid" QV_OP_##f("=") "c2.oid AND t2.tgconstrrelid" QV_OP_##f("=") "c2.oid"                           \
    " AND t1.tgconstrname" QV_OP_##f("=") "t2.tgconstrname AND p1.oid" QV_OP_##f("=") "t1.tgfoid AND p2.oid" QV_OP_##f("=") "t2.tgfoid"   \
    " AND p1.proname" QV_OP_##f("~") "'^RI_FKey_.*_upd$' AND p2.proname" QV_OP_##f("~") "'^RI_FKey_.*_del$'"               \
    " AND i.indrelid" QV_OP_##f("=") "c1.oid AND i.indisprimary AND ci.oid" QV_OP_##f("=") "i.indexrelid"                  \
    " AND a.attrelid" QV_OP_##f("=") "ci.oid" where                                                          \
    QV_EQ_BY(f, "b", QV_A3, QV_LIT3, "c1.relname")                                                 \
    QV_EQ_BY(f, "d", QV_A6, QV_LIT6, "c2.relname") order

// Trigger form with schemas (7.3): schema filters on arguments 2 and 5. When the referenced table
// (argument 3) is given, rows are ordered by the referencing side, otherwise by the referenced
// side. Columns 14 to 19 carry the trigger flags and function names that PgForeignKeysRowFix
// reads.
constexpr char kForeignKeys73[] = QV_FOREIGN_KEYS_BY_TRIGGERS(
    "n1.nspname::pg_catalog.varchar", "n2.nspname::pg_catalog.varchar",
    "pg_catalog.pg_trigger t1, pg_catalog.pg_trigger t2, pg_catalog.pg_proc p1, pg_catalog.pg_proc p2,"
    " pg_catalog.pg_class c1, pg_catalog.pg_class c2, pg_catalog.pg_namespace n1,"
    " pg_catalog.pg_namespace n2, pg_catalog.pg_index i, pg_catalog.pg_class ci,"
    " pg_catalog.pg_attribute a",
    " AND n1.oid" QV_OP_PG("=") "c1.relnamespace AND n2.oid" QV_OP_PG("=") "c2.relnamespace"
    QV_EQ_PG("a", QV_A2, QV_LIT2, "n1.nspname") QV_EQ_PG("c", QV_A5, QV_LIT5, "n2.nspname"),
    QV_IF_GIVEN("e", QV_A3) " ORDER BY \"FKTABLE_SCHEM\", \"FKTABLE_NAME\", \"KEY_SEQ\""
    QV_ELSE("e") " ORDER BY \"PKTABLE_SCHEM\", \"PKTABLE_NAME\", \"KEY_SEQ\"" QV_END("e"), PG);

// Trigger form before 7.3: no schemas, so both schema columns are NULL and only the table
// arguments 3 and 6 filter. The ordering switch on argument 3 is the same as in the 7.3 form.
constexpr char kForeignKeys70[] = QV_FOREIGN_KEYS_BY_TRIGGERS(
    "NULL::varchar", "NULL::varchar",
    "pg_trigger t1, pg_trigger t2, pg_proc p1, pg_proc p2, pg_class c1, pg_class c2, pg_index i,"
    " pg_class ci, pg_attribute a",
    "",
    QV_IF_GIVEN("e", QV_A3) " ORDER BY \"FKTABLE_NAME\", \"KEY_SEQ\""
    QV_ELSE("e") " ORDER BY \"PKTABLE_NAME\", \"KEY_SEQ\"" QV_END("e"), BARE);

constexpr PgTemplateForm kForeignKeysForms[] = {
    {kPgVersionInfoSchema, kForeignKeys}, {kPgVersionSeries, kForeignKeys80},
    {kPgVersionIndexExprs, kForeignKeys74}, {kPgVersionSchemas, kForeignKeys73}, {0, kForeignKeys70}};

// The rule a referential trigger's function carries out, from its name after
// "RI_FKey_": SQL_NO_ACTION, SQL_CASCADE, SQL_SET_NULL, SQL_SET_DEFAULT,
// SQL_RESTRICT; SQL_CASCADE for any other name, SQL_SET_NULL without one.
int32_t PgFkRuleCode(const std::string *name) {
    // A NULL function-name cell, or one PgCellUtf8 could not read, yields 2 (SQL_SET_NULL).
    if (name == nullptr) return 2;
    // Drops the first eight characters, the length of "RI_FKey_", without checking them. For
    // example, "RI_FKey_setnull_upd" leaves "setnull_upd". A name of eight characters or fewer
    // leaves an empty action, which matches no prefix.
    const std::string action = name->size() > 8 ? name->substr(8) : std::string();
    // Prefix to ODBC rule code: cascade 0, restrict 1, set null 2, no action 3, set default 4, the
    // same codes QV_FK_RULE gives the newer forms. No prefix begins another, so the order of the
    // table does not decide a match.
    const struct {
        const char *prefix;
        int32_t code;
    } kRules[] = {{"noaction", 3}, {"cascade", 0}, {"setnull", 2}, {"setdefault", 4}, {"restrict", 1}};
    // compare(0, len, prefix) matches when the action starts with the prefix. For "setnull_upd"
    // the "setnull" entry returns 2. An action shorter than a prefix compares unequal.
    for (const auto &r : kRules)
        if (action.compare(0, strlen(r.prefix), r.prefix) == 0) return r.code;
    // Any name no prefix matches falls back to 0 (SQL_CASCADE).
    return 0;
}

// Columns of the trigger form (0-based).
enum ForeignKeyTriggerCol {
    // Positions in the trigger form's select list: 9 and 10 UPDATE_RULE and DELETE_RULE, 13
    // DEFERRABILITY, 14 tgdeferrable, 15 tginitdeferred.
    kFkUpdateRule = 9, kFkDeleteRule = 10, kFkDeferrability = 13, kFkDeferrable = 14,
    // 18 and 19 are supdaterule and sdeleterule, the names of the update and delete triggers'
    // functions. Columns 16 and 17 (tgnargs, tgargs) are not read here.
    kFkInitDeferred = 15, kFkUpdateFunction = 18, kFkDeleteFunction = 19
};

// Rows of the trigger form: the update and delete rules from the trigger functions'
// names, the deferrability from the trigger's flags.  139 when a column is not of
// the storage type the form gives it.
int PgForeignKeysRowFix(PgStmtRec *stmt, uint16_t, RowBuffer *rows) {
    // The function names are varchar, and they arrive as narrow or wide heap text depending on the
    // connection's wide setting; PgCellUtf8 reads either kind.
    const int nameStorage = stmt->conn->wideClient ? kStoreHeapWChar : kStoreHeapChar;
    // Expected storage of every column the loop touches. The rule and deferrability columns must
    // be counted-text cells because PgCellSetNumber rewrites their text; the two flags are bit
    // cells.
    const struct {
        int column;
        int storage;
    } kShape[] = {{kFkUpdateRule, kStoreHeapChar},     {kFkDeleteRule, kStoreHeapChar},
                  {kFkDeferrability, kStoreHeapChar},  {kFkDeferrable, kStoreBit},
                  {kFkInitDeferred, kStoreBit},        {kFkUpdateFunction, nameStorage},
                  {kFkDeleteFunction, nameStorage}};
    // All columns are checked before any row is changed, so a block that does not fit is left
    // untouched and the call returns kErrColumnType. The columns_in_use bound also keeps the
    // indexing below in range.
    for (const auto &c : kShape)
        if (c.column >= rows->columns_in_use ||
            static_cast<int>(rows->columns[c.column].storage_type) != c.storage)
            return kErrColumnType;
    // A flag is true only when its cell holds a value and its first byte is nonzero; a NULL flag
    // reads as false.
    const auto flag = [rows](int col, uint32_t r) {
        const RowBufferColumn *c = &rows->columns[col];
        return c->indicators[r] == kIndValue && *RowBufferCell(c, r) != 0;
    };
    // The two strings are reused for every row and overwritten by each PgCellUtf8 call.
    std::string update, remove;
    for (uint32_t r = 0; r < RowBufferRows(rows->row_count); ++r) {
        // A false return (NULL or another storage type) passes null to PgFkRuleCode, which gives
        // SQL_SET_NULL.
        const bool hasUpdate = PgCellUtf8(rows, r, kFkUpdateFunction, &update);
        const bool hasDelete = PgCellUtf8(rows, r, kFkDeleteFunction, &remove);
        PgCellSetNumber(rows, r, kFkUpdateRule, PgFkRuleCode(hasUpdate ? &update : nullptr));
        PgCellSetNumber(rows, r, kFkDeleteRule, PgFkRuleCode(hasDelete ? &remove : nullptr));
        const bool deferrable = flag(kFkDeferrable, r), initially = flag(kFkInitDeferred, r);
        // The same codes as the newest form's CASE: deferrable and initially deferred gives 5,
        // deferrable only gives 6, otherwise 7. For example, tgdeferrable true and tginitdeferred
        // false gives 6.
        PgCellSetNumber(rows, r, kFkDeferrability, deferrable && initially ? 5 : deferrable ? 6 : 7);
    }
    // The unnamed row-count parameter is unused; the rows come from the buffer's own count.
    return kErrNone;
}

// ---- SQLStatistics ----

// Arguments: 1 catalog, 2 schema, 3 table (identifiers; a catalog other than the
// session's database matches nothing), 4 "UNIQUE" for unique indexes only.
constexpr char kStatistics[] =
    "SELECT pg_catalog.current_database()::pg_catalog.varchar AS \"TABLE_CAT\", n.nspname::pg_catalog.varchar AS \"TABLE_SCHEM\","
    " ct.relname::pg_catalog.varchar AS \"TABLE_NAME\","
    " (CASE WHEN i.indisunique THEN 0 ELSE 1 END)::pg_catalog.int2 AS \"NON_UNIQUE\","
    " NULL::pg_catalog.varchar AS \"INDEX_QUALIFIER\", ci.relname::pg_catalog.varchar AS \"INDEX_NAME\","
    " (CASE WHEN i.indisclustered THEN 1 ELSE CASE WHEN am.amname OPERATOR(pg_catalog.=) 'hash' THEN 2 ELSE 3 END"
    " END)::pg_catalog.int2 AS \"TYPE\", a.attnum::pg_catalog.int2 AS \"ORDINAL_POSITION\","
    " (CASE WHEN i.indexprs IS NULL THEN a.attname"
    " ELSE pg_catalog.pg_get_indexdef(ci.oid, a.attnum, false) END)::pg_catalog.varchar AS \"COLUMN_NAME\","
    " 'A'::pg_catalog.bpchar AS \"ASC_OR_DESC\","
    " LEAST(ci.reltuples::pg_catalog.float8, 2147483647)::pg_catalog.int4 AS \"CARDINALITY\","
    " ci.relpages AS \"PAGES\","
    " NULL::pg_catalog.varchar AS \"FILTER_CONDITION\""
    " FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class ct ON ct.oid OPERATOR(pg_catalog.=) i.indrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) ct.relnamespace"
    " JOIN pg_catalog.pg_class ci ON ci.oid OPERATOR(pg_catalog.=) i.indexrelid"
    " JOIN pg_catalog.pg_attribute a ON a.attrelid OPERATOR(pg_catalog.=) ci.oid"
    " JOIN pg_catalog.pg_am am ON am.oid OPERATOR(pg_catalog.=) ci.relam"
    " WHERE true"
    QV_EQ_PG("z", QV_A1, QV_LIT1, "pg_catalog.current_database()")
    QV_EQ_PG("a", QV_A2, QV_LIT2, "n.nspname")
    QV_EQ_PG("b", QV_A3, QV_LIT3, "ct.relname")
    QV_IF_GIVEN("c", QV_A4) " AND i.indisunique" QV_END("c")
    " ORDER BY \"NON_UNIQUE\", \"TYPE\", \"INDEX_NAME\", \"ORDINAL_POSITION\"";

// Servers before 8.2: no catalog (PgTablesRowFix also drops the schema of each row).
// From 7.4 an expression's column is its index definition; before, a functional
// index's only column is the function applied to the table's first key column.
// ASC_OR_DESC is one character: of the type bpchar from 7.3, as the newest form
// gives it, of the type the keyword char names before.
#define QV_ONE_CHAR_PG "::pg_catalog.bpchar"
// Before 7.3 there is no pg_catalog schema, so the one-character constant is cast with the bare
// keyword type.
#define QV_ONE_CHAR_BARE "::char"
// Shared body of the pre-8.2 forms. Because `a` joins the index's attributes, ORDINAL_POSITION is
// the column's place in the index. CARDINALITY is capped with a CASE before the int4 cast:
// reltuples of 3e9 becomes 2147483647, and 500 passes through unchanged.
#define QV_STATISTICS_OLD(schema, columnName, from, where, f)                                   \
    "SELECT NULL" QV_TYPE_##f "varchar AS \"TABLE_CAT\", " schema " AS \"TABLE_SCHEM\","                    \
    " ct.relname" QV_TYPE_##f "varchar AS \"TABLE_NAME\","                                                 \
    " (CASE WHEN i.indisunique THEN 0 ELSE 1 END)" QV_TYPE_##f "int2 AS \"NON_UNIQUE\","                    \
    " NULL" QV_TYPE_##f "varchar AS \"INDEX_QUALIFIER\", ci.relname" QV_TYPE_##f "varchar AS \"INDEX_NAME\","            \
    " (CASE WHEN i.indisclustered THEN 1 ELSE CASE WHEN am.amname" QV_OP_##f("=") "'hash' THEN 2 ELSE 3 END" \
    " END)" QV_TYPE_##f "int2 AS \"TYPE\", a.attnum" QV_TYPE_##f "int2 AS \"ORDINAL_POSITION\","                         \
    " (" columnName ")" QV_TYPE_##f "varchar AS \"COLUMN_NAME\", 'A'" QV_ONE_CHAR_##f " AS \"ASC_OR_DESC\","             \
    " (CASE WHEN ci.reltuples" QV_OP_##f(">") "2147483647 THEN 2147483647 ELSE ci.reltuples END)" QV_TYPE_##f "int4"     \
    " AS \"CARDINALITY\", ci.relpages AS \"PAGES\", NULL" QV_TYPE_##f "varchar AS \"FILTER_CONDITION\""      \
    " FROM " from                                                                            \
    " WHERE ct.oid" QV_OP_##f("=") "i.indrelid AND ci.oid" QV_OP_##f("=") "i.indexrelid AND a.attrelid" QV_OP_##f("=") "ci.oid"           \
    " AND am.oid" QV_OP_##f("=") "ci.relam" where                                                           \
    QV_EQ_BY(f, "b", QV_A3, QV_LIT3, "ct.relname")                                                 \
    QV_IF_GIVEN("c", QV_A4) " AND i.indisunique" QV_END("c")                                 \
    " ORDER BY \"NON_UNIQUE\", \"TYPE\", \"INDEX_NAME\", \"ORDINAL_POSITION\""

// COLUMN_NAME before 7.4: an index with indproc 0 names its own column; a functional index names
// the function applied to the table's first key column (ai at indkey[0]). For example, an index on
// lower(name) yields "lower(name)".
#define QV_FUNCTION_COLUMN(f)                                                                \
    "CASE WHEN i.indproc" QV_TYPE_##f "oid" QV_OP_##f("=") "0 THEN a.attname ELSE ip.proname" QV_OP_##f("||") "'('" QV_OP_##f("||") "ai.attname" QV_OP_##f("||") "')' END"

// 7.4 to 8.1: schemas, and pg_get_indexdef gives an expression column's definition whenever the
// index has expressions (indexprs not NULL).
constexpr char kStatistics74[] = QV_STATISTICS_OLD(
    "n.nspname::pg_catalog.varchar",
    "CASE WHEN i.indexprs IS NULL THEN a.attname ELSE pg_catalog.pg_get_indexdef(ci.oid, a.attnum, false) END",
    "pg_catalog.pg_index i, pg_catalog.pg_class ct, pg_catalog.pg_namespace n, pg_catalog.pg_class ci,"
    " pg_catalog.pg_attribute a, pg_catalog.pg_am am",
    " AND n.oid" QV_OP_PG("=") "ct.relnamespace" QV_EQ_PG("a", QV_A2, QV_LIT2, "n.nspname"), PG);

// 7.3: the LEFT JOIN to pg_proc keeps plain indexes, whose indproc matches no function. The schema
// filter (argument 2) joins the other conditions.
constexpr char kStatistics73[] = QV_STATISTICS_OLD(
    "n.nspname::pg_catalog.varchar", QV_FUNCTION_COLUMN(PG),
    "pg_catalog.pg_index i LEFT JOIN pg_catalog.pg_proc ip ON ip.oid" QV_OP_PG("=") "i.indproc::pg_catalog.oid,"
    " pg_catalog.pg_class ct, pg_catalog.pg_namespace n, pg_catalog.pg_class ci,"
    " pg_catalog.pg_attribute a, pg_catalog.pg_am am, pg_catalog.pg_attribute ai",
    " AND n.oid" QV_OP_PG("=") "ct.relnamespace AND ai.attnum" QV_OP_PG("=") "i.indkey[0] AND ai.attrelid" QV_OP_PG("=") "ct.oid"
    QV_EQ_PG("a", QV_A2, QV_LIT2, "n.nspname"), PG);

// Before 7.3: no schema; the same function-column rule as 7.3, with the bare operators written out
// in the from and where texts.
constexpr char kStatistics70[] = QV_STATISTICS_OLD(
    "NULL::varchar", QV_FUNCTION_COLUMN(BARE),
    "pg_index i LEFT JOIN pg_proc ip ON ip.oid = i.indproc::oid, pg_class ct, pg_class ci,"
    " pg_attribute a, pg_am am, pg_attribute ai",
    " AND ai.attnum = i.indkey[0] AND ai.attrelid = ct.oid", BARE);

// 8.2 on gets the newest form; 7.4–8.1 kStatistics74; 7.3 kStatistics73; older servers
// kStatistics70. For example, 7.3.x (7003000 to below 7004000) gets kStatistics73.
constexpr PgTemplateForm kStatisticsForms[] = {
    {kPgVersionInfoSchema, kStatistics}, {kPgVersionIndexExprs, kStatistics74},
    {kPgVersionSchemas, kStatistics73}, {0, kStatistics70}};

// 0-based position of ASC_OR_DESC in every form (after TABLE_CAT through COLUMN_NAME), which
// DRV_DDStatistics re-describes for wide clients.
constexpr int kStatAscOrDesc = 9;

// ---- SQLSpecialColumns ----

// The best row identifier of a table: the columns of its primary key, else of its
// first unique index (in creation order) over plain columns that are all NOT NULL
// (declared so, or of a domain NOT NULL).  Arguments: 1 catalog, 2 schema, 3 table
// (identifiers; without a schema the table the search path finds; a catalog other than
// the session's database matches nothing), 4 the key-column count as for
// SQLPrimaryKeys, 5 the join of the domains' base types (PgDomainBasesJoin): a key
// column of a domain is described as its base type.
#define QV_SPECIAL_COLUMNS                                                                  \
    "SELECT 2::pg_catalog.int2 AS \"SCOPE\", ta.attname::pg_catalog.varchar AS \"COLUMN_NAME\","                   \
    " COALESCE(db.base_oid, ta.atttypid) AS \"DATA_TYPE\", t.typname::pg_catalog.varchar AS \"TYPE_NAME\"," \
    " ta.attlen::pg_catalog.int4 AS \"COLUMN_SIZE\","                                                  \
    " COALESCE(db.base_mod, ta.atttypmod) AS \"BUFFER_LENGTH\","                             \
    " 0::pg_catalog.int2 AS \"DECIMAL_DIGITS\", 1::pg_catalog.int2 AS \"PSEUDO_COLUMN\", i.indexrelid AS \"INT_ID\"," \
    " i." QV_ARG(QV_A4) "::pg_catalog.int4 AS \"INT_COLS\", k.n::pg_catalog.int4 AS \"INT_POS\","                  \
    " n.nspname::pg_catalog.varchar AS \"TABLE_SCHEM\", c.relname::pg_catalog.varchar AS \"TABLE_NAME\","          \
    " ci.relname::pg_catalog.varchar AS \"INDEX_NAME\""                                                 \
    " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace"  \
    " JOIN pg_catalog.pg_index i ON i.indexrelid OPERATOR(pg_catalog.=) (SELECT x.indexrelid"                     \
    " FROM pg_catalog.pg_index x WHERE x.indrelid OPERATOR(pg_catalog.=) c.oid AND x.indisunique AND x.indisvalid" \
    " AND x.indpred IS NULL AND x.indexprs IS NULL AND (x.indisprimary OR NOT EXISTS"       \
    " (SELECT 1 FROM pg_catalog.pg_attribute y JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) y.atttypid" \
    QV_ARG(QV_A5) " WHERE y.attrelid OPERATOR(pg_catalog.=) c.oid"                                              \
    " AND y.attnum OPERATOR(pg_catalog.=) ANY (x.indkey) AND NOT y.attnotnull AND db.not_null IS NOT TRUE))"      \
    " ORDER BY x.indisprimary DESC, x.indexrelid LIMIT 1)"                                   \
    " JOIN pg_catalog.pg_class ci ON ci.oid OPERATOR(pg_catalog.=) i.indexrelid"                                  \
    " CROSS JOIN pg_catalog.generate_series(1, i." QV_ARG(QV_A4) ") k(n)"                    \
    " JOIN pg_catalog.pg_attribute ta ON ta.attrelid OPERATOR(pg_catalog.=) c.oid AND ta.attnum OPERATOR(pg_catalog.=) i.indkey[k.n OPERATOR(pg_catalog.-) 1]" \
    " JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) ta.atttypid"                                      \
    QV_ARG(QV_A5)                                                                            \
    " WHERE true"                                                                            \
    QV_EQ_PG("z", QV_A1, QV_LIT1, "pg_catalog.current_database()")                                         \
    QV_EQ_PG("a", QV_A2, QV_LIT2, "n.nspname")                                                  \
    QV_EQ_PG("b", QV_A3, QV_LIT3, "c.relname")                                                  \
    QV_IF_EMPTY("c", QV_A2) " AND pg_catalog.pg_table_is_visible(c.oid)" QV_END("c")

// Form for servers from 12, whose tables have no oid column: the key rows only, in key order.
constexpr char kSpecialKeys[] = QV_SPECIAL_COLUMNS " ORDER BY k.n";

// Servers before 12: a table created with oids answers its oid column, as before.
constexpr char kSpecialKeysOrOid[] =
    "SELECT * FROM (" QV_SPECIAL_COLUMNS " AND NOT c.relhasoids"
    " UNION ALL SELECT 2::pg_catalog.int2, 'oid'::pg_catalog.varchar, 26::pg_catalog.oid, 'oid'::pg_catalog.varchar, 4, -1, 0::pg_catalog.int2,"
    " 2::pg_catalog.int2, 0::pg_catalog.oid, 1, 1, n.nspname::pg_catalog.varchar, c.relname::pg_catalog.varchar, NULL::pg_catalog.varchar"
    " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace"
    " WHERE c.relhasoids"
    QV_EQ_PG("y", QV_A1, QV_LIT1, "pg_catalog.current_database()")
    QV_EQ_PG("d", QV_A2, QV_LIT2, "n.nspname")
    QV_EQ_PG("e", QV_A3, QV_LIT3, "c.relname")
    QV_IF_EMPTY("f", QV_A2) " AND pg_catalog.pg_table_is_visible(c.oid)" QV_END("f")
    ") s ORDER BY \"INT_POS\"";

// The oid pseudo-column as one constant row: `dataType` and `where` say whether it is
// offered; `f` the form of its type names (by their schema from 7.3).
#define QV_SPECIAL_OID(dataType, where, f)                                                   \
    "SELECT 2" QV_TYPE_##f "int2 AS \"SCOPE\", 'oid'" QV_TYPE_##f "varchar AS \"COLUMN_NAME\", " dataType \
    QV_TYPE_##f "int2 AS \"DATA_TYPE\", 'oid'" QV_TYPE_##f "varchar AS \"TYPE_NAME\", 20" QV_TYPE_##f    \
    "int4 AS \"COLUMN_SIZE\", 20" QV_TYPE_##f "int4 AS \"BUFFER_LENGTH\", 0" QV_TYPE_##f                  \
    "int2 AS \"DECIMAL_DIGITS\", 2" QV_TYPE_##f "int2 AS \"PSEUDO_COLUMN\", 1 AS \"INT_ID\", 1 AS \"INT_COLS\"," \
    " 1 AS \"INT_POS\", NULL" QV_TYPE_##f "varchar AS \"TABLE_SCHEM\", NULL" QV_TYPE_##f                 \
    "varchar AS \"TABLE_NAME\", NULL" QV_TYPE_##f "varchar AS \"INDEX_NAME\" WHERE " where

// Row versions: none to offer.
constexpr PgTemplateForm kSpecialNone[] = {{kPgVersionSchemas, QV_SPECIAL_OID("1", "false", PG)},
                                           {0, QV_SPECIAL_OID("1", "false", BARE)}};
// Servers before 8.2: every table's rows are told apart by their oid (tables had them
// then unless made without).
constexpr PgTemplateForm kSpecialOid[] = {{kPgVersionSchemas, QV_SPECIAL_OID("4", "true", PG)},
                                          {0, QV_SPECIAL_OID("4", "true", BARE)}};

// Positions in the special-columns forms. DATA_TYPE arrives as a type OID and BUFFER_LENGTH as a
// type modifier, and the row callback rewrites both.
enum SpecialCol { kSpDataType = 2, kSpColumnSize = 4, kSpBufferLength = 5, kSpDecimalDigits = 6 };

// Row callback for the key forms only. The constant oid forms already carry finished values and
// get no callback.
int PgSpecialColumnsRowFix(PgStmtRec *stmt, uint16_t, RowBuffer *rows) {
    // SQL_DATA_TYPE, SQL_DATETIME_SUB and CHAR_OCTET_LENGTH are absent from this result (-1).
    // DATA_TYPE holds the type OID (a domain's base when the column is of a domain) and
    // BUFFER_LENGTH its modifier. The oid row of kSpecialKeysOrOid carries type 26 and modifier
    // -1, so it is rewritten the same way.
    static constexpr PgTypeFixColumns kCols = {kSpDataType, kSpColumnSize, kSpBufferLength,
                                               kSpDecimalDigits, -1, -1};
    // Returns 0, or 139 when a rewritten column is not counted server text.
    return PgTypeRowFix(stmt, kCols, rows);
}

}  // namespace

// Catalog, schema and table are identifiers (patternMask 0), so each is compared with = against
// its literal as given.
int DRV_DDPrimaryKeys(BeHandle h, CatalogArgs *args) {
    PgStmtRec *stmt;
    // Returns 21 for an unknown statement or null args; otherwise the three texts are lower-cased
    // in place under NQI before they are quoted.
    int rc = PgCatalogBegin(h, args, 3, &stmt);
    if (rc != kErrNone) return rc;
    char **t = args->texts;
    // Argument 4 is the key-count column name, inserted unquoted after "i." in the 8.2 form; the
    // older forms do not read it.
    const char *argv[] = {t[0], t[1], t[2], KeyColumnCount(stmt)};
    // No row callback follows: the pre-8.2 forms produce their NULL catalog and schema columns in
    // SQL themselves.
    return PgExecTemplate(stmt, PgTemplateFor(kPrimaryKeysForms, stmt->conn->serverVersion), {argv, 4, 0});
}

// All six name texts (both sides' catalog, schema and table) are lower-cased under NQI.
int DRV_DDForeignKeys(BeHandle h, CatalogArgs *args) {
    PgStmtRec *stmt;
    int rc = PgCatalogBegin(h, args, 6, &stmt);
    if (rc != kErrNone) return rc;
    char **t = args->texts;
    // The connection's max index keys text, or "32" when it has none, becomes argument 7. It is
    // quoted as a literal and cast to int4 by the forms that read it; "32" gives positions 1 to
    // 32.
    const char *keys = stmt->conn->maxIndexKeys ? stmt->conn->maxIndexKeys : "32";
    // From 11 (kPgVersionConParent), a foreign key whose parent constraint is on the same
    // referencing table is a copy the server made for a partition of the referenced table, and
    // this clause drops it. It is inserted unquoted as argument 8, which only the newest form
    // reads; before 11 it is empty.
    const char *partitionCopies =
        stmt->conn->serverVersion >= kPgVersionConParent
            ? " AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint pc"
              " WHERE pc.oid" QV_OP_PG("=") "con.conparentid AND pc.conrelid" QV_OP_PG("=") "con.conrelid)"
            : "";
    const char *argv[] = {t[0], t[1], t[2], t[3], t[4], t[5], keys, partitionCopies};
    const int32_t version = stmt->conn->serverVersion;
    // Eight arguments, none a pattern. The forms below 8.2 never read arguments 1, 4 and 8.
    rc = PgExecTemplate(stmt, PgTemplateFor(kForeignKeysForms, version), {argv, 8, 0});
    // Only the trigger forms (below 7.4) need their rules and deferrability computed per row, and
    // the callback is installed only after the query has run without error.
    if (rc == kErrNone && version < kPgVersionIndexExprs) {
        stmt->rowCallback = PgForeignKeysRowFix;
        stmt->staticSelector = 0;
    }
    return rc;
}

// nums[0] of 0 asks for unique indexes only; the template tests argument 4 for presence and never
// inserts its text.
int DRV_DDStatistics(BeHandle h, CatalogArgs *args) {
    PgStmtRec *stmt;
    int rc = PgCatalogBegin(h, args, 3, &stmt);
    if (rc != kErrNone) return rc;
    char **t = args->texts;
    const char *argv[] = {t[0], t[1], t[2], args->nums[0] == 0 ? "UNIQUE" : ""};
    const int32_t version = stmt->conn->serverVersion;
    rc = PgExecTemplate(stmt, PgTemplateFor(kStatisticsForms, version), {argv, 4, 0});
    // On failure the statement keeps no callback and no re-described column.
    if (rc != kErrNone) return rc;
    // Pre-8.2 forms have no catalog column of their own; PgTablesRowFix sets TABLE_CAT and
    // TABLE_SCHEM to NULL in every row.
    if (version < kPgVersionInfoSchema) {
        stmt->rowCallback = PgTablesRowFix;
        stmt->staticSelector = 0;
    }
    // The resultCount bound keeps the index of ASC_OR_DESC inside the result columns; with fewer
    // columns nothing is changed.
    if (stmt->conn->wideClient && stmt->resultCount > kStatAscOrDesc) {
        // The one-character column would arrive as wide text; it is read as narrow.
        ColumnDesc *d = &stmt->results[kStatAscOrDesc];
        // 12 is SQL_VARCHAR, set together with narrow heap storage so the cell is read as plain
        // text.
        d->sql_type = 12;
        d->decimal_digits = 0;
        d->storage_type = kStoreHeapChar;
    }
    return kErrNone;
}

// nums[0] is the identifier type. Only 1 (SQL_BEST_ROWID) looks for columns; any other value gets
// a form whose single row is filtered out by WHERE false, which leaves an empty result with the
// full column list.
int DRV_DDSpecialColumns(BeHandle h, CatalogArgs *args) {
    PgStmtRec *stmt;
    int rc = PgCatalogBegin(h, args, 3, &stmt);
    if (rc != kErrNone) return rc;
    char **t = args->texts;
    const int32_t version = stmt->conn->serverVersion;
    // Arguments 4 and 5 are read only by the key forms; the domain join is inserted unquoted
    // twice, in the NOT NULL test and after the join of t.
    const char *argv[] = {t[0], t[1], t[2], KeyColumnCount(stmt), PgDomainBasesJoin(version)};
    const bool keys = args->nums[0] == 1 && version >= kPgVersionInfoSchema;  // SQL_BEST_ROWID
    // 1 on 12 or later gives kSpecialKeys; 1 on 8.2–11 gives the keys or the oid
    // (kSpecialKeysOrOid); 1 before 8.2 gives the constant oid row. For example, 10.0 (10000000)
    // with nums[0] 1 makes `keys` true and picks kSpecialKeysOrOid.
    const char *tmpl = args->nums[0] != 1           ? PgTemplateFor(kSpecialNone, version)
                       : version >= kPgVersionNoOids ? kSpecialKeys
                       : keys                        ? kSpecialKeysOrOid
                                                     : PgTemplateFor(kSpecialOid, version);
    rc = PgExecTemplate(stmt, tmpl, {argv, 5, 0});
    if (rc != kErrNone) return rc;
    // ODBC types for every form: SCOPE, DATA_TYPE, DECIMAL_DIGITS and PSEUDO_COLUMN become 5
    // (SQL_SMALLINT), and COLUMN_SIZE and BUFFER_LENGTH become 4 (SQL_INTEGER). DATA_TYPE arrives
    // as an OID in the key forms, so its SQL type is set here to match the value the callback
    // writes.
    for (int c : {0, int{kSpDataType}, int{kSpDecimalDigits}, 7}) PgSetResultSqlType(stmt, c, 5);
    for (int c : {int{kSpColumnSize}, int{kSpBufferLength}}) PgSetResultSqlType(stmt, c, 4);
    // `keys` is true for both key forms (8.2 on), so both get the callback; the constant oid rows
    // need no rewrite.
    if (keys) {
        stmt->rowCallback = PgSpecialColumnsRowFix;
        stmt->staticSelector = 0;
    }
    // The result stays pending on the statement for the cursor layer to fetch.
    return kErrNone;
}
