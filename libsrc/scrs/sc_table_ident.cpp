// The tables of a cursor as the server resolved them when the cursor opened.  Every
// statement the cursor derives from its SELECT (key selects, key-list and range
// selects, row reads and refreshes) is built from the cursor's text, so that text names
// each table by its schema and name as the catalog gave them at open: no search_path
// set later, and no temporary table of the same name, redirects it.  A name can still
// pass to another table (the table renamed, or dropped, and a new one made under its
// name): the text also holds, for each table, a condition the server evaluates once per
// statement, true only while that name belongs to the table the cursor opened, so that
// such a statement reads no row of another table.  A read that finds no row then asks
// whether the tables are still the cursor's (ScTablesCheck): the cursor fails with a
// record that says its table was replaced, never reading the new table.
//
// The changes (sc_change.cpp) carry the same condition for their table, and one more
// for the columns they name: each name still belongs to the column of that number
// that it named when the cursor opened (columns renamed, or their names swapped,
// redirect no change to another column).  A change that finds its table or columns
// no longer the cursor's changes nothing and says so.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_param.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_sql_names.h"
#include "scrs/ks.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/utalloc.h"

namespace {

const SCR_TBLDESC *TableAt(const SCR_ARRAY *tables, uint32_t i) {
    return static_cast<const SCR_TBLDESC *>(SCR_ArrayAt(const_cast<SCR_ARRAY *>(tables), i));
}

// Whether every table of the cursor was resolved by the catalog at open.
bool Resolved(const SCS *scs) {
    const SCR_ARRAY *tables = scs->tables;
    if (tables == nullptr || tables->count == 0) return false;
    for (uint32_t i = 0; i < tables->count; ++i)
        if (TableAt(tables, i)->oid == 0) return false;
    return true;
}

// The catalog's row of table t as it was at open: its oid, schema and name together.
// oid values travel as quoted literals, which the server reads as oid whatever their
// size.
std::string SameTable(const SCS *scs, const SCR_TBLDESC &t, const char *alias) {
    const std::string a(alias);
    const std::string eq = " " + PgCatalogOp("=") + " ";
    std::string sql = a + ".oid" + eq + "'" + std::to_string(t.oid) + "' AND " + a +
                      ".relnamespace" + eq + "'" + std::to_string(t.schemaOid) + "' AND " + a +
                      ".relname" + eq;
    ScSqlLiteral(scs, &sql, ScIdentUnquote(t.name != nullptr ? t.name : "", scs->quoteChar));
    // Its schema still has its name: a schema renamed and another made under the name
    // leaves the table's own row as it was, and the name then reaches another table.
    if (t.owner != nullptr && t.owner[0] != '\0') {
        sql += " AND EXISTS (SELECT 1 FROM pg_catalog.pg_namespace n WHERE n.oid" + eq + "'" +
               std::to_string(t.schemaOid) + "' AND n.nspname" + eq;
        ScSqlLiteral(scs, &sql, ScIdentUnquote(t.owner, scs->quoteChar));
        sql += ")";
    }
    return sql;
}

// "schema"."name" of table t, as the catalog gave them (kept quoted).
std::string QualifiedTable(const SCR_TBLDESC &t) {
    std::string out;
    if (t.owner != nullptr && t.owner[0] != '\0') {
        out += t.owner;
        out += '.';
    }
    out += t.name != nullptr ? t.name : "";
    return out;
}

// Servers from 9.4 on have to_regclass(), which gives the oid a table name stands for
// (or NULL).
constexpr int32_t kServerToRegclass = 9004000;

// The condition that holds while the name of table t belongs to the table the cursor
// opened.  Without a correlation to the statement's rows, the server evaluates it once
// per statement.  Every statement a cursor derives carries it (dynamic cursors
// analyse and send theirs at each fetch): kept short.
std::string OpenedTableCondition(const SCS *scs, const SCR_TBLDESC &t) {
    const PgConnRec *conn = ScsConnRec(scs->backendConn);
    if (conn == nullptr || conn->serverVersion < kServerToRegclass)
        return "EXISTS (SELECT 1 FROM pg_catalog.pg_class c WHERE " + SameTable(scs, t, "c") + ")";
    std::string out = "'" + std::to_string(t.oid) + "' " + PgCatalogOp("=") + " " +
                      PgCatalogName("to_regclass") + "(";
    ScSqlLiteral(scs, &out, QualifiedTable(t));
    return out + ")";
}

// The same for every table of the cursor.
std::string OpenedTablesCondition(const SCS *scs) {
    std::string out;
    for (uint32_t i = 0; i < scs->tables->count; ++i)
        out += (i > 0 ? " AND " : "") + OpenedTableCondition(scs, *TableAt(scs->tables, i));
    return out;
}

// Servers from 8.0 on send any value in its binary form within a row
// (record_send), and their catalogs say which types have one (pg_type.typsend).
constexpr int32_t kServerBinaryForms = 8000000;
// From 9.3 on the catalogs are walked (LATERAL) through the types a value holds.
constexpr int32_t kServerLateral = 9003000;

// Whether the type of column a has a binary form: a send function of its own and of
// every type its values hold, as the send functions call them: an array's elements, a
// domain's base type, a composite's fields, a range's subtype (aclitem[] has array_send,
// yet no aclitem has a binary form).
std::string BinaryFormCondition(int32_t version) {
    if (version < kServerLateral)
        return "CASE WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_type t WHERE t.oid OPERATOR(pg_catalog.=) a.atttypid "
               "AND t.typsend OPERATOR(pg_catalog.<>) 0) THEN 1 ELSE 0 END";
    return "CASE WHEN NOT EXISTS (WITH RECURSIVE held(oid) AS (SELECT a.atttypid UNION "
           "SELECT n.oid FROM held JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) held.oid CROSS JOIN LATERAL "
           "(SELECT t.typelem WHERE t.typelem OPERATOR(pg_catalog.<>) 0 UNION ALL SELECT t.typbasetype WHERE t.typbasetype OPERATOR(pg_catalog.<>) 0 "
           "UNION ALL SELECT f.atttypid FROM pg_catalog.pg_attribute f WHERE t.typrelid OPERATOR(pg_catalog.<>) 0 AND "
           "f.attrelid OPERATOR(pg_catalog.=) t.typrelid AND f.attnum OPERATOR(pg_catalog.>) 0 AND NOT f.attisdropped UNION ALL "
           "SELECT g.rngsubtype FROM pg_catalog.pg_range g WHERE g.rngtypid OPERATOR(pg_catalog.=) t.oid) n(oid)) "
           "SELECT 1 FROM held JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) held.oid WHERE t.typsend OPERATOR(pg_catalog.=) 0) "
           "THEN 1 ELSE 0 END";
}

// The columns of table 0 (the one the cursor's changes reach) as they are now, into
// its entry: for each, its number, a blank, 1 or 0 whether its type has a binary form
// (BinaryFormCondition), a blank, the length of its name in bytes, a blank and the name,
// so that any name reads back whole.  One query on the first auxiliary statement.
int ColumnsRead(SCS *scs) {
    auto *t = static_cast<SCR_TBLDESC *>(SCR_ArrayAt(scs->tables, 0));
    const PgConnRec *conn = ScsConnRec(scs->backendConn);
    const bool forms = conn != nullptr && conn->serverVersion >= kServerBinaryForms;
    const std::string sql =
        std::string("SELECT a.attnum, a.attname, ") +
        (forms ? BinaryFormCondition(conn->serverVersion) : std::string("0")) +
        " FROM pg_catalog.pg_attribute a WHERE a.attrelid OPERATOR(pg_catalog.=) '" + std::to_string(t->oid) +
        "' AND a.attnum OPERATOR(pg_catalog.>) 0 AND NOT a.attisdropped";
    ScRows rows;
    int rc = ScAuxCatalogRead(scs, sql, &rows);
    std::string columns;
    for (uint32_t r = 0; rc == kErrNone && r < RowBufferRows(rows.buf.row_count); ++r) {
        int64_t number = 0, binary = 0;
        std::string name;
        if (!ScCellInt(&rows.buf, r, 0, &number) ||
            scs_p_CellTextGet(&rows.buf, r, 1, &name) != kErrNone ||
            !ScCellInt(&rows.buf, r, 2, &binary))
            return kErrGeneral;
        columns += std::to_string(number) + (binary == 1 ? " 1 " : " 0 ") +
                   std::to_string(name.size()) + ' ' + name;
    }
    if (rc != kErrNone) return rc;
    char *copy = s_strdup(columns.c_str());
    s_free(t->columns);
    t->columns = copy;
    return kErrNone;
}

// What table t held of column `name` when the cursor opened.
struct ColumnAtOpen {
    int64_t number = 0;   // 0: no such column, or the columns were not read
    bool binary = false;  // its type has a binary form
};

ColumnAtOpen ColumnOf(const SCR_TBLDESC &t, std::string_view name) {
    std::string_view rest = t.columns != nullptr ? t.columns : "";
    while (!rest.empty()) {
        char *end = nullptr;
        const std::string head(rest.substr(0, std::min<size_t>(rest.size(), 48)));
        const long long number = std::strtoll(head.c_str(), &end, 10);
        const long long binary = std::strtoll(end, &end, 10);
        const long long length = std::strtoll(end, &end, 10);
        const size_t at = static_cast<size_t>(end - head.c_str()) + 1;
        if (*end != ' ' || length < 0 || at + static_cast<size_t>(length) > rest.size()) return {};
        if (rest.substr(at, static_cast<size_t>(length)) == name) return {number, binary == 1};
        rest.remove_prefix(at + static_cast<size_t>(length));
    }
    return {};
}

// The number column `name` had in table t when the cursor opened; 0 when the table
// had no such column or its columns were not read.
int64_t NumberAtOpen(const SCR_TBLDESC &t, std::string_view name) { return ColumnOf(t, name).number; }

int Rewrite(SCS *scs, SCR_STMT *a) {
    int rc = KS_AnalyseLogged(scs, a, scs->sqlText);
    if (rc != kErrNone) return rc;
    const uint32_t n = scs->tables->count;
    std::vector<std::string> names(n);
    std::vector<const char *> texts(n);
    for (uint32_t i = 0; i < n; ++i) {
        names[i] = QualifiedTable(*TableAt(scs->tables, i));
        texts[i] = names[i].c_str();
    }
    if ((rc = SCR_TablesRename(a, texts.data(), n)) != kErrNone) return rc;
    if ((rc = SCR_WhereMark(a)) != kErrNone) return rc;
    const bool hasWhere = (a->flags & SCR_F_WHERE) != 0;
    rc = KS_MarkerSubstitute(a, (hasWhere ? "" : " WHERE ") + OpenedTablesCondition(scs));
    if (rc != kErrNone) return rc;
    char *copy = s_strdup(a->rewritten);
    s_free(scs->sqlText);
    scs->sqlText = copy;
    return kErrNone;
}

}  // namespace

void ScSqlLiteral(const SCS *scs, std::string *sql, std::string_view text) {
    const PgConnRec *conn = ScsConnRec(scs->backendConn);
    PgAppendLiteral(*sql, text, conn != nullptr ? conn->serverVersion : kPgVersionEStrings, ScsScanCharset(scs));
}

int ScTablesNameAsOpened(SCS *scs) {
    if (!Resolved(scs) || scs->sqlText == nullptr) return kErrNone;
    SCR_STMT a{};
    SCR_Init(&a);
    int rc;
    try {
        rc = Rewrite(scs, &a);
        // A cursor that changes rows changes one table's: its columns as they are now.
        if (rc == kErrNone && scs->concurrency != kConcurReadOnly && scs->tables->count == 1)
            rc = ColumnsRead(scs);
    } catch (const std::bad_alloc &) {
        rc = kErrMemory;
    }
    SCR_Free(&a);
    if (rc != kErrNone) log_debug("ScTablesNameAsOpened failed: %d", rc);
    return rc;
}

namespace {

// The catalog's rows of the tables as they were at open (oid, schema and name
// together): each row's oid and shape.  One query on the first auxiliary statement.
int OpenedTablesRead(SCS *scs, ScRows *rows) {
    std::string sql = std::string("SELECT c.oid, ") + ScTableShapeSql(scs) +
                      " FROM pg_catalog.pg_class c WHERE";
    for (uint32_t i = 0; i < scs->tables->count; ++i)
        sql += (i > 0 ? " OR (" : " (") + SameTable(scs, *TableAt(scs->tables, i), "c") + ")";
    return ScAuxCatalogRead(scs, sql, rows);
}

// Whether table t is among those rows; with `shape`, with the shape it had at open.
bool Found(const ScRows &rows, const SCR_TBLDESC &t, bool shape) {
    for (uint32_t r = 0; r < RowBufferRows(rows.buf.row_count); ++r) {
        int64_t oid = 0;
        std::string now;
        if (!ScCellInt(&rows.buf, r, 0, &oid) || oid != t.oid) continue;
        return !shape || (scs_p_CellTextGet(&rows.buf, r, 1, &now) == kErrNone && now == t.shape);
    }
    return false;
}

// Posts the record that says table t is no longer as the cursor opened it: its name
// reaches another table (or none), or with `columns`, columns the cursor changes were
// renamed or dropped.  The record's code.
int TableChangedPost(const SCR_TBLDESC &t, PgErrorList *errors, bool columns) {
    const std::string text =
        columns ? "The cursor's table " + QualifiedTable(t) +
                      " changed since the cursor opened: columns it reads were renamed or "
                      "dropped; open the cursor again"
                : "The cursor's table " + QualifiedTable(t) +
                      " was renamed, dropped or made anew since the cursor opened: open the "
                      "cursor again";
    const int code = columns ? kErrColumnNotFound : kErrTableNotFound;
    PgPostErrorText(errors, text.c_str(), code);
    log_error("%s", text.c_str());
    return code;
}

}  // namespace

std::string ScChangedTableCondition(const SCS *scs) {
    return Resolved(scs) ? OpenedTableCondition(scs, *TableAt(scs->tables, 0)) : std::string();
}

std::string ScChangedColumnsCondition(const SCS *scs, const std::vector<std::string> &names) {
    if (!Resolved(scs)) return std::string();
    const SCR_TBLDESC &t = *TableAt(scs->tables, 0);
    std::vector<int64_t> numbers;
    std::string each;
    for (const std::string &name : names) {
        const int64_t number = NumberAtOpen(t, name);
        if (number == 0 || std::find(numbers.begin(), numbers.end(), number) != numbers.end())
            continue;
        numbers.push_back(number);
        each += std::string(each.empty() ? "" : " OR ") + "a.attnum " + PgCatalogOp("=") + " " +
                std::to_string(number) + " AND a.attname " + PgCatalogOp("=") + " ";
        ScSqlLiteral(scs, &each, name);
    }
    if (numbers.empty()) return std::string();
    const std::string eq = " " + PgCatalogOp("=") + " ";
    return "(SELECT " + PgCatalogName("count") + "(*) FROM pg_catalog.pg_attribute a WHERE a.attrelid" +
           eq + "'" + std::to_string(t.oid) + "' AND NOT a.attisdropped AND (" + each + "))" + eq +
           std::to_string(numbers.size());
}

ScValueForm ScColumnForm(const SCS *scs, std::string_view name) {
    if (!Resolved(scs)) return ScValueForm::kUnknown;
    const ColumnAtOpen c = ColumnOf(*TableAt(scs->tables, 0), name);
    if (c.number == 0) return ScValueForm::kUnknown;
    if (c.binary) return ScValueForm::kBinary;
    const PgConnRec *conn = ScsConnRec(scs->backendConn);
    return conn != nullptr && conn->serverVersion >= kServerBinaryForms ? ScValueForm::kTextOnly
                                                                        : ScValueForm::kUnknown;
}

int ScChangedTablePost(const SCS *scs, PgErrorList *errors, bool columns) {
    if (!Resolved(scs)) return columns ? kErrColumnNotFound : kErrTableNotFound;
    return TableChangedPost(*TableAt(scs->tables, 0), errors, columns);
}

int ScTablesCheck(SCS *scs) {
    if (!Resolved(scs)) return kErrNone;
    try {
        ScRows rows;
        const int rc = OpenedTablesRead(scs, &rows);
        if (rc != kErrNone) return rc;
        for (uint32_t i = 0; i < scs->tables->count; ++i) {
            const SCR_TBLDESC &t = *TableAt(scs->tables, i);
            if (Found(rows, t, false)) continue;
            if (auto *owner = static_cast<PgStmtRec *>(scs->stmt))
                return TableChangedPost(t, &owner->errors, false);
            return kErrTableNotFound;
        }
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    return kErrNone;
}

int ScTableGoneOr(SCS *scs, int rc) {
    if (scs->cursorType == kCursorStatic || scs->cursorType == kCursorForwardOnly) return rc;
    // The server's words for a statement it could not run (the key list names a table
    // that is gone): S1000, or 37000 where it read them as a syntax or access error.
    if ((rc == kErrGeneral || rc == kErrSyntax) && ScTablesCheck(scs) == kErrTableNotFound)
        rc = kErrTableNotFound;
    if (rc != kErrTableNotFound) return rc;
    for (uint32_t aux : {scs->auxStmt, scs->auxStmt2})
        if (PgStmtRec *rec = ScsStmtRec(aux); rec != nullptr && rec != scs->stmt) PgErrListClear(&rec->errors);
    return rc;
}

int ScTablesSame(SCS *scs, bool *same) {
    *same = true;
    if (!Resolved(scs)) return kErrNone;
    try {
        ScRows rows;
        const int rc = OpenedTablesRead(scs, &rows);
        if (rc != kErrNone) return rc;
        for (uint32_t i = 0; i < scs->tables->count && *same; ++i)
            *same = Found(rows, *TableAt(scs->tables, i), true);
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    return kErrNone;
}
