// The form of a plain INSERT's rows (see pg_insert_form.h).
#include "drv_pgr95/pg_insert_form.h"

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

// The question: one row, "true" when the rows may go together, else "false" (also
// when the table is not there).  tgtype bits: 1 row level, 4 INSERT.  Every operator
// and type is the server's own (pg_catalog), whatever the session's search_path.
std::string Question(int32_t serverVersion, std::string_view table, unsigned charset) {
    const bool partitions = serverVersion >= kPgVersionPartitions;
    const std::string eq = " " + PgCatalogOp("=") + " ";
    const std::string bits = "(t.tgtype::pg_catalog.int4 " + PgCatalogOp("&");
    std::string sql = "select coalesce((select (c.relkind" + eq + "'r'";
    if (partitions) sql += " or c.relkind" + eq + "'p'";
    sql += ") and not exists (select 1 from pg_catalog.pg_trigger t where t.tgrelid" + eq +
           "c.oid and " + bits + " 4) " + PgCatalogOp("<>") + " 0 and (" + bits + " 1)" + eq + "0";
    if (partitions) sql += " or t.tgnewtable is not null";
    sql += ")) and not exists (select 1 from pg_catalog.pg_rewrite r where r.ev_class" + eq +
           "c.oid and r.ev_type" + eq + "'3') from pg_catalog.pg_class c where c.oid" + eq;
    if (serverVersion >= kPgVersionToRegclass) {
        sql += "pg_catalog.to_regclass(";
        PgAppendLiteral(sql, table, serverVersion, charset);
        sql += ")";
    } else {
        PgAppendLiteral(sql, table, serverVersion, charset);
        sql += "::pg_catalog.regclass";
    }
    sql += "), false)::pg_catalog.text";
    return sql;
}

}  // namespace

PgInsertForm PgInsertFormOf(PgConnRec *conn, std::string_view table) {
    // The question runs in the open block, as the INSERT after it does (a block it
    // finds aborted takes a rollback to end); it opens none, the INSERT does.
    char *answer = nullptr;
    if (!PgQueryFirstRow(conn, Question(conn->serverVersion, table, conn->session.scanCharset).c_str(), 1, &answer))
        return PgInsertForm::kFailed;
    const bool together = answer != nullptr && answer[0] == 't';
    s_free(answer);
    return together ? PgInsertForm::kRowsTogether : PgInsertForm::kOneByOne;
}
