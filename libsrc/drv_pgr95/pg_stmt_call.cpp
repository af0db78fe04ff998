// Parameters of procedure-call escapes (see pg_stmt_call.h).
#include "drv_pgr95/pg_stmt_call.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "drv_pgr95/pg_call_plan.h"
#include "drv_pgr95/pg_catalog.h"
#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_escape_scan.h"
#include "drv_pgr95/pg_param.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_types.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

namespace {

// First server version whose functions list their argument defaults
// (pg_proc.pronargdefaults) and their variadic element type (provariadic): the lookup
// below needs both.
constexpr int32_t kPgVersionArgDefaults = 8004000;

// Default description each marker starts with: an input ("*I") with a character type and size 255.
// DescribeCall later overwrites the type where the catalog gives one, and the name where it gives
// a direction.
void CallParamDesc(ColumnDesc *d) {
    strcpy(d->name, "*I");
    d->native_type = static_cast<uint32_t>(-9999);
    d->sql_type = 12;
    d->nullable_updatable = 1;
    d->column_size = 255;
    d->display_size = 255;
    d->storage_type = kStoreCharNul;
}

// Takes the description of server type `oid` as this connection's settings, ODBC version,
// wide-client flag and server version shape it. The native type is set to the SQL type, not to the
// oid, and nullability is marked unknown.
void DescribeType(const PgConnRec *conn, uint32_t oid, ColumnDesc *d) {
    const PgSqlDesc s = PgTypeDescribe(oid, -1, conn->settings.jet != 0,
                                       static_cast<uint32_t>(conn->odbcVersion), conn->wideClient != 0,
                                       conn->serverVersion);
    d->sql_type = s.sqlType;
    d->native_type = static_cast<uint32_t>(s.sqlType);
    d->column_size = s.columnSize;
    d->display_size = s.displaySize;
    d->decimal_digits = s.decimalDigits;
    d->nullable_updatable = SQL_NULLABLE_UNKNOWN;
}

// Empty text gives no items. Otherwise there is one item per comma plus one, and empty items are
// kept: "a,,b" gives {"a","","b"}. For "a," the `<=` bound lets a final pass at start 2 add "",
// giving {"a",""}.
std::vector<std::string> SplitCommas(const std::string &text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (!text.empty() && start <= text.size()) {
        size_t e = text.find(',', start);
        if (e == std::string::npos) e = text.size();
        items.push_back(text.substr(start, e - start));
        start = e + 1;
    }
    return items;
}

// Reads the routines of the called name (of its schema, or visible on the search path,
// which hides a routine behind one of the same parameters in a schema the path names
// first) on a temporary statement, as the server lists them.  0 or the error of the
// lookup.
int ReadCallFunctions(PgConnRec *conn, const PgCallName &name, std::vector<PgCallFunction> *out) {
    // The scan charset decides how PgAppendLiteral quotes the name and schema below.
    const unsigned charset = PgConnSqlOptions(conn) & kScanCharsetMask;
    std::string sql =
        "SELECT p.proretset::pg_catalog.text, t.typtype::pg_catalog.text,"
        " p.prorettype::pg_catalog.int8::pg_catalog.text, p.pronargdefaults::pg_catalog.text,"
        " pg_catalog.array_to_string(p.proargmodes, ','),"
        " pg_catalog.array_to_string(COALESCE(p.proallargtypes, p.proargtypes::pg_catalog.oid[]), ','), (";
    // Servers older than kPgVersionProkind have no prokind, so every routine there reads as not a
    // procedure.
    sql += conn->serverVersion >= kPgVersionProkind ? "p.prokind OPERATOR(pg_catalog.=) 'p'" : "false";
    sql += ")::pg_catalog.text, p.provariadic::pg_catalog.int8::pg_catalog.text FROM pg_catalog.pg_proc p"
           " JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) p.pronamespace"
           " LEFT JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) p.prorettype"
           " WHERE p.proname OPERATOR(pg_catalog.=) ";
    PgAppendLiteral(sql, name.name, conn->serverVersion, charset);
    // There are three scopes: with no schema, routines visible on the search path; with "pg_temp",
    // the session's own temporary schema; otherwise the named schema.
    if (name.owner == nullptr) {
        sql += " AND pg_catalog.pg_function_is_visible(p.oid)";
    } else if (strcmp(name.owner, "pg_temp") == 0) {
        sql += " AND n.oid OPERATOR(pg_catalog.=) pg_catalog.pg_my_temp_schema()";
    } else {
        sql += " AND n.nspname OPERATOR(pg_catalog.=) ";
        PgAppendLiteral(sql, name.owner, conn->serverVersion, charset);
    }
    // Ordering by oid keeps the routines in the same order on every lookup.
    sql += " ORDER BY p.oid";

    constexpr int kColumns = 8;
    BeHandle tmp = 0;
    // The lookup runs on a statement of its own, which is freed on every path after it is
    // allocated.
    int rc = DRV_AllocStmt(conn->handle, &tmp);
    if (rc != kErrNone) return rc;
    rc = PgExecCatalogQuery(PgStmtFind(tmp), sql.c_str());
    while (rc == kErrNone) {
        RowBuffer rows{};
        // Rows come in batches of 50. The loop ends on an error, an empty batch, or a batch
        // without exactly the eight selected columns; only an error leaves rc non-zero.
        rc = DRV_Fetch(tmp, 50, &rows);
        const bool more = rc == kErrNone && rows.row_count > 0 && rows.columns_in_use == kColumns;
        for (uint32_t r = 0; more && r < RowBufferRows(rows.row_count); ++r) {
            std::string cell[kColumns];
            for (int c = 0; c < kColumns; ++c) PgCellUtf8(&rows, r, c, &cell[c]);
            PgCallFunction f;
            f.retSet = cell[0] == "true";
            f.typtype = cell[1].empty() ? '\0' : cell[1][0];
            f.retType = static_cast<uint32_t>(strtoul(cell[2].c_str(), nullptr, 10));
            f.inputDefaults = strtoul(cell[3].c_str(), nullptr, 10);
            // proallargtypes lists every argument, outputs included, when it is set; otherwise the
            // input types are used.
            for (const std::string &t : SplitCommas(cell[5]))
                f.types.push_back(static_cast<uint32_t>(strtoul(t.c_str(), nullptr, 10)));
            // proargmodes is null when all arguments are inputs, so the cell is empty and no mode
            // is read. The resize then pads with 'i': types "23,25" with modes "" give "ii".
            for (const std::string &m : SplitCommas(cell[4])) f.modes += m.empty() ? 'i' : m[0];
            f.modes.resize(f.types.size(), 'i');
            f.isProc = cell[6] == "true";
            f.variadicType = static_cast<uint32_t>(strtoul(cell[7].c_str(), nullptr, 10));
            out->push_back(std::move(f));
        }
        RowBufferClear(&rows);
        if (!more) break;
    }
    DRV_FreeStmt(tmp);
    return rc;
}

// Refuses the call before it runs: `why` in the driver's words.
int Refuse(PgErrorList *errors, const std::string &why) {
    // The reason is posted on the statement, and the same code is returned so callers can pass it
    // straight on.
    PgPostErrorText(errors, why.c_str(), kErrParamCount);
    return kErrParamCount;
}

// The call of the prepared request: its text, argument list and the routines of its
// name.  0, or the error of the lookup.
int ShapeOf(PgConnRec *conn, const Request &req, const PgCallName &name, PgCallShape *shape) {
    // `whole` is true only when the text begins with kSelect and what follows shape->close is
    // exactly kTail.
    constexpr std::string_view kSelect = "select * from ", kTail = ") as result";
    shape->text = req.rewritten ? req.rewritten : "";
    shape->hasReturn = (req.flags & kRequestCallReturn) != 0;
    shape->params = static_cast<uint16_t>(req.markerCount);
    shape->name = name.name != nullptr ? name.name : "";
    const unsigned flags = PgServerScanFlags(PgConnSqlOptions(conn));
    // Arguments that cannot be read leave a shape with no routines and no lookup, and still return
    // 0.
    if (!PgCallReadArgs(shape, flags)) return kErrNone;
    const std::string_view text = shape->text;
    shape->whole = text.substr(0, kSelect.size()) == kSelect && text.substr(shape->close) == kTail;
    // On older servers, or without a name, no lookup runs and `listed` is not set.
    if (conn->serverVersion < kPgVersionArgDefaults || name.name == nullptr) return kErrNone;
    const int rc = ReadCallFunctions(conn, name, &shape->functions);
    if (rc != kErrNone) return rc;
    // `listed` records that the catalog was read, even when no routine matched.
    shape->listed = true;
    return kErrNone;
}

// The directions of the parameters as the descriptions give them (those the routines
// disagree on as bound, `types` given, else inputs), and with `types` the types their
// values reach the server as.
std::vector<PgCallParam> BoundParams(const ColumnDesc *descs, uint16_t count, const ParamTypeDesc *types,
                                     uint16_t typeCount) {
    std::vector<PgCallParam> bound(count);
    for (uint16_t p = 0; p < count; ++p) {
        const char *name = descs[p].name;
        const ParamTypeDesc *t = types != nullptr && p < typeCount ? &types[p] : nullptr;
        // A "*U" marker takes its direction from the bound types only. Without them, and for "*I",
        // the direction keeps its default.
        if (strcmp(name, "*O") == 0) bound[p].direction = PgCallDir::kOut;
        else if (strcmp(name, "*B") == 0) bound[p].direction = PgCallDir::kInOut;
        else if (strcmp(name, "*U") == 0 && t != nullptr && t->direction == SQL_PARAM_OUTPUT)
            bound[p].direction = PgCallDir::kOut;
        else if (strcmp(name, "*U") == 0 && t != nullptr && t->direction == SQL_PARAM_INPUT_OUTPUT)
            bound[p].direction = PgCallDir::kInOut;
        // The sent type is set only when bound types are given, so the prepare's plan sees none.
        if (t != nullptr) bound[p].type = PgCallSentType(static_cast<int32_t>(t->sqlType));
    }
    return bound;
}

// The prepare's part of a call: describes its markers from the routines and plans what
// it can plan before anything is bound.
int DescribeCall(PgStmtRec *stmt, const PgCallShape &shape) {
    Request &req = stmt->request;
    const std::vector<PgCallDesc> descs = PgCallDescribe(shape);
    bool undecided = false;
    // The loop is bounded by both counts, so markers beyond the routines' descriptions keep their
    // defaults.
    for (uint16_t p = 0; p < stmt->paramCount && p < descs.size(); ++p) {
        ColumnDesc *d = &stmt->paramDescs[p];
        // A type of 0 leaves the default character description in place.
        if (descs[p].type != 0) DescribeType(stmt->conn, descs[p].type, d);
        switch (descs[p].direction) {
            case PgCallDescDir::kIn: break;
            case PgCallDescDir::kInOut: strcpy(d->name, "*B"); break;
            case PgCallDescDir::kOut: strcpy(d->name, "*O"); break;
            case PgCallDescDir::kUndecided:
                strcpy(d->name, "*U");
                undecided = true;
                break;
        }
    }
    // Parameters count as described only when the catalog was actually read.
    if (shape.listed) stmt->paramsDescribed = 1;
    // A "*U" marker defers all planning to execution, when its bound direction is known.
    if (undecided) return kErrNone;
    PgCallRun run;
    std::string why;
    const PgCallPlanned planned =
        PgCallPlan(shape, BoundParams(stmt->paramDescs, stmt->paramCount, nullptr, 0), &run, &why);
    const bool markers = (req.flags & kRequestMarkers) != 0;
    // A refusal always fails. An undecided plan fails only for a call without markers, since
    // nothing bound later could decide it.
    if (planned == PgCallPlanned::kRefused || (planned == PgCallPlanned::kUndecided && !markers))
        return Refuse(&stmt->errors, why);
    // A call without markers runs as planned now; one with markers is planned at each
    // execution, for the types its inputs are bound as.
    if (planned == PgCallPlanned::kRun && !markers) {
        // The planned text replaces the rewritten one, so executions of a call without markers
        // send it as it is.
        char *rewritten = s_strndup(run.text.data(), run.text.size());
        s_free(req.rewritten);
        req.rewritten = rewritten;
    }
    return kErrNone;
}

}  // namespace

int PgDescribeCallParams(PgStmtRec *stmt) {
    Request &req = stmt->request;
    const uint16_t n = static_cast<uint16_t>(req.markerCount);
    // The shape and plan of any previous prepare are dropped before the new descriptions are
    // built.
    PgCallForget(stmt);
    ColumnDesc *d = ColumnDescsAlloc(n);
    // With no markers a null array is accepted.
    if (d == nullptr && n > 0) return kErrMemory;
    for (uint16_t i = 0; i < n; ++i) CallParamDesc(&d[i]);
    stmt->paramDescs = d;
    stmt->paramCount = n;
    // A "?=" call's first marker is the return value, so it starts as an output.
    if ((req.flags & kRequestCallReturn) && n > 0) strcpy(d[0].name, "*O");

    PgCallName name{};
    int rc = PgCallNameParse(req.source, stmt->conn->session.scanCharset, &name);
    // kErrNoDataFound leaves callShape null and the markers as inputs. PgCallPlanExecution then
    // plans the text as written.
    if (rc == kErrNoDataFound) return kErrNone;
    if (rc != kErrNone) return rc;
    stmt->procQualifier = name.qualifier;
    stmt->procOwner = name.owner;
    stmt->procName = name.name;
    // The shape is stored in the statement before ShapeOf runs, so PgCallForget frees it even when
    // the lookup fails.
    auto *shape = new PgCallShape;
    stmt->callShape = shape;
    rc = ShapeOf(stmt->conn, req, name, shape);
    if (rc != kErrNone) return rc;
    return DescribeCall(stmt, *shape);
}

int PgCallPlanExecution(PgStmtRec *stmt) {
    // The previous execution's plan is cleared first, so a refusal leaves nothing stale behind.
    stmt->callText.clear();
    stmt->callMarkers.clear();
    stmt->callOutputColumns.clear();
    const std::vector<PgCallParam> bound =
        BoundParams(stmt->paramDescs, stmt->paramCount, stmt->paramTypes, stmt->paramTypeCount);
    PgCallRun run;
    std::string why;
    if (stmt->callShape == nullptr) {
        // A call escape that does not begin the text: its markers are inputs.
        PgCallShape asWritten;
        asWritten.text = stmt->request.rewritten ? stmt->request.rewritten : "";
        asWritten.hasReturn = (stmt->request.flags & kRequestCallReturn) != 0;
        // Without a shape the plan's verdict is ignored, and the call runs with whatever
        // PgCallPlan produced.
        PgCallPlan(asWritten, bound, &run, &why);
    } else if (PgCallPlan(*stmt->callShape, bound, &run, &why) != PgCallPlanned::kRun) {
        return Refuse(&stmt->errors, why);
    }
    // The parameter rows hold the inputs and input/outputs in parameter order.
    std::vector<uint16_t> column(bound.size(), 0);
    // Outputs take no column in the parameter rows. For directions in, out, in/out, parameter 0
    // maps to column 0, and parameters 1 and 2 both map to column 1, because the output does not
    // advance `next`.
    for (uint16_t p = 0, next = 0; p < bound.size(); ++p) {
        column[p] = next;
        if (bound[p].direction != PgCallDir::kOut) ++next;
    }
    for (uint16_t p : run.markerParams)
        stmt->callMarkers.push_back(PgMarkerSource{p < column.size() ? column[p] : p, p});
    stmt->callText = std::move(run.text);
    stmt->callOutputColumns = std::move(run.outputColumns);
    // The counts of outputs and input/outputs the plan yields replace the request's, so fetching
    // sees this execution's result shape.
    stmt->request.selectCount = run.outputs;
    stmt->request.ioCount = run.inouts;
    return kErrNone;
}

void PgCallForget(PgStmtRec *stmt) {
    // `callShape` may be null here, since deleting a null pointer does nothing.
    delete stmt->callShape;
    stmt->callShape = nullptr;
    stmt->callText.clear();
    stmt->callMarkers.clear();
    stmt->callOutputColumns.clear();
}

int PgCallNativeText(PgConnRec *conn, const char *sql, std::string *out) {
    BeHandle tmp = 0;
    int rc = DRV_AllocStmt(conn->handle, &tmp);
    if (rc != kErrNone) return rc;
    PgStmtRec *stmt = PgStmtFind(tmp);
    // Nothing is bound on the fresh statement, so the plan sees every parameter as an input of
    // unknown type, except those the catalog marks as outputs.
    rc = DRV_Prepare(tmp, sql);
    if (rc == kErrNone) rc = PgCallPlanExecution(stmt);
    if (rc == kErrNone) *out = stmt->callText;
    else PgErrListMove(&conn->errors, &stmt->errors);
    DRV_FreeStmt(tmp);
    return rc;
}
