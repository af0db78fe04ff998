// The form of a plain INSERT's rows (see pg_insert_form.h).
#include "drv_pgr95/pg_insert_form.h"

#include <cstring>
#include <string>

#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_param.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_sql_names.h"
#include "util/utalloc.h"

namespace {

// First server versions with to_regclass (a name that finds nothing gives NULL, never
// an error) and with partitioned tables and transition tables.
constexpr int32_t kPgVersionToRegclass = 9004000;
constexpr int32_t kPgVersionPartitions = 10000000;

// The question: one row of two texts.  The first is "true" when the rows may go
// together, else "false" (also when the table is not there).  tgtype bits: 1 row
// level, 4 INSERT.  The second is the type of each of `columns` (of the table's
// columns in order when there are none) as PgInsertFormOf gives it, "," between them
// (the names it gives hold none), NULL when the table is not there.  Every operator
// and type is the server's own (pg_catalog), whatever the session's search_path.
std::string Question(int32_t serverVersion, std::string_view table, const std::vector<std::string> &columns,
                     unsigned charset) {
    const bool partitions = serverVersion >= kPgVersionPartitions;
    const std::string eq = " " + PgCatalogOp("=") + " ";
    std::string relation;
    if (serverVersion >= kPgVersionToRegclass) {
        relation = "pg_catalog.to_regclass(";
        PgAppendLiteral(relation, table, serverVersion, charset);
        relation += ")";
    } else {
        PgAppendLiteral(relation, table, serverVersion, charset);
        relation += "::pg_catalog.regclass";
    }
    const std::string bits = "(t.tgtype::pg_catalog.int4 " + PgCatalogOp("&");
    std::string sql = "select coalesce((select (c.relkind" + eq + "'r'";
    if (partitions) sql += " or c.relkind" + eq + "'p'";
    sql += ") and not exists (select 1 from pg_catalog.pg_trigger t where t.tgrelid" + eq +
           "c.oid and " + bits + " 4) " + PgCatalogOp("<>") + " 0 and (" + bits + " 1)" + eq + "0";
    if (partitions) sql += " or t.tgnewtable is not null";
    sql += ")) and not exists (select 1 from pg_catalog.pg_rewrite r where r.ev_class" + eq +
           "c.oid and r.ev_type" + eq + "'3') from pg_catalog.pg_class c where c.oid" + eq + relation +
           "), false)::pg_catalog.text, ";
    // The type of a column a: a name of letters, digits and '_' alone.
    const std::string type =
        "coalesce((select t.typname::pg_catalog.text from pg_catalog.pg_type t join pg_catalog.pg_namespace tn on tn.oid" +
        eq + "t.typnamespace where t.oid" + eq + "a.atttypid and a.atttypmod " + PgCatalogOp("<") +
        " 0 and tn.nspname" + eq + "'pg_catalog' and t.typname " + PgCatalogOp("~") + " '^[a-z0-9_]+$'), '')";
    sql += "(select pg_catalog.array_to_string(ARRAY(";
    if (columns.empty()) {
        sql += "select " + type + " from pg_catalog.pg_attribute a where a.attrelid" + eq + "c.oid and a.attnum " +
               PgCatalogOp(">") + " 0 and not a.attisdropped order by a.attnum";
    } else {
        sql += "select coalesce((select " + type + " from pg_catalog.pg_attribute a where a.attrelid" + eq +
               "c.oid and a.attname" + eq + "k.name and a.attnum " + PgCatalogOp(">") +
               " 0 and not a.attisdropped), '') from (values ";
        for (size_t i = 0; i < columns.size(); ++i) {
            sql += (i ? ", (" : "(") + std::to_string(i + 1) + ", ";
            PgAppendLiteral(sql, columns[i], serverVersion, charset);
            sql += "::pg_catalog.name)";
        }
        sql += ") k(n, name) order by k.n";
    }
    sql += "), ',') from pg_catalog.pg_class c where c.oid" + eq + relation + ")";
    return sql;
}

}  // namespace

PgInsertForm PgInsertFormOf(PgConnRec *conn, std::string_view table, const std::vector<std::string> &columns,
                            std::vector<std::string> *types) {
    // The question runs in the open block, as the INSERT after it does (a block it
    // finds aborted takes a rollback to end); it opens none, the INSERT does.
    types->clear();
    struct Answer {
        char *cells[2] = {};
        ~Answer() {
            s_free(cells[0]);
            s_free(cells[1]);
        }
    } answer;
    const std::string sql = Question(conn->serverVersion, table, columns, conn->session.scanCharset);
    if (!PgQueryFirstRow(conn, sql.c_str(), 2, answer.cells)) return PgInsertForm::kFailed;
    for (const char *p = answer.cells[1]; p != nullptr;) {
        const char *comma = strchr(p, ',');
        types->emplace_back(p, comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p));
        p = comma != nullptr ? comma + 1 : nullptr;
    }
    return answer.cells[0] != nullptr && answer.cells[0][0] == 't' ? PgInsertForm::kRowsTogether
                                                                   : PgInsertForm::kOneByOne;
}
