// Parameters of procedure-call escapes (see pg_stmt_call.h).
#include "drv_pgr95/pg_stmt_call.h"

#include <sql.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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
// (pg_proc.pronargdefaults): the lookup below needs it.
constexpr int32_t kPgVersionArgDefaults = 8004000;
constexpr uint32_t kOidVoid = 2278;
constexpr uint32_t kOidRecord = 2249;

void CallParamDesc(ColumnDesc *d) {
    strcpy(d->name, "*I");
    d->native_type = static_cast<uint32_t>(-9999);
    d->sql_type = 12;
    d->nullable_updatable = 1;
    d->column_size = 255;
    d->display_size = 255;
    d->storage_type = kStoreCharNul;
}

// One argument of the call's list in the rewritten text: text[begin, end) without
// its blanks, and the 0-based number of the marker it is (-1: an argument that is no
// lone marker).
struct CallArg {
    size_t begin, end;
    int marker;
};

// The argument list of the rewritten call: its '(' and ')' (npos for a call without
// a list) and its arguments.  False when the list is never closed.
bool CallArgs(std::string_view text, unsigned flags, size_t *open, size_t *close,
              std::vector<CallArg> *args) {
    *open = *close = std::string_view::npos;
    const size_t o = PgFindOutsideRuns(text, 0, '(', flags);
    if (o >= text.size()) return true;
    const size_t c = PgMatchParen(text, o, flags);
    if (c >= text.size()) return false;
    *open = o;
    *close = c;
    int markers = 0;
    for (size_t i = 0; i < o; ++i) markers += text[i] == kPgMarker;
    size_t depth = 0, start = o + 1;
    auto finish = [&](size_t end) {
        size_t b = PgSkipBlanks(text, start), e = end;
        while (e > b && PgIsBlank(static_cast<unsigned char>(text[e - 1]))) --e;
        int lone = -1, inside = 0;
        for (size_t i = b; i < e; ++i) inside += text[i] == kPgMarker;
        if (e == b + 1 && text[b] == kPgMarker) lone = markers;
        markers += inside;
        if (e > b || !args->empty() || end != c) args->push_back({b, e, lone});
        start = end + 1;
    };
    PgWalkOutsideRuns(text.substr(0, c), o + 1, flags, [&](size_t p) {
        if (text[p] == '(') ++depth;
        else if (text[p] == ')' && depth > 0) --depth;
        else if (text[p] == ',' && depth == 0) finish(p);
        return false;
    });
    finish(c);
    return true;
}

// A function of the called name as the catalog gives it.
struct CallFunction {
    bool isProc = false;
    bool retSet = false;
    char typtype = 0;              // of the return type
    uint32_t retType = 0;
    size_t inputDefaults = 0;      // trailing inputs that have defaults
    std::string modes;             // one letter a parameter: i, o, b, v or t
    std::vector<uint32_t> types;   // a parameter's type
};

// The parameter of each of n arguments: all parameters but the result table's when
// the call writes them all (outputs too, as ODBC programs do), else the inputs the
// server takes for n arguments.  False when the function takes no n arguments.
bool ArgParams(const CallFunction &f, size_t n, std::vector<size_t> *out) {
    std::vector<size_t> all, inputs;
    for (size_t j = 0; j < f.modes.size(); ++j) {
        if (f.modes[j] == 't') continue;
        all.push_back(j);
        if (f.modes[j] != 'o') inputs.push_back(j);
    }
    if (all.size() == n) {
        *out = all;
        return true;
    }
    if (n <= inputs.size() && n + f.inputDefaults >= inputs.size()) {
        inputs.resize(n);
        *out = inputs;
        return true;
    }
    return false;
}

bool IsOutputMode(char mode) { return mode == 'o' || mode == 'b'; }

// The function's single value for a return-value marker: the function's own
// value, which is its one output parameter's when it has one.  None for a procedure,
// a set, a row, several outputs, void or a record.
bool HasReturnValue(const CallFunction &f) {
    size_t outputs = 0;
    for (char m : f.modes) outputs += IsOutputMode(m);
    if (f.isProc || f.retSet || outputs > 1) return false;
    return outputs == 1 || (f.typtype != 'c' && f.retType != kOidVoid && f.retType != kOidRecord);
}

// The result column of each output parameter: its place among the function's
// output parameters, in order (the columns of its result row).
std::vector<int> OutputColumns(const CallFunction &f) {
    std::vector<int> column(f.modes.size(), -1);
    int next = 0;
    for (size_t j = 0; j < f.modes.size(); ++j)
        if (IsOutputMode(f.modes[j])) column[j] = next++;
    return column;
}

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

// Reads the functions of the called name (of its schema, or visible on the search
// path) on a temporary statement.  0 or the error of the lookup.
int ReadCallFunctions(PgStmtRec *stmt, const PgCallName &name, std::vector<CallFunction> *out) {
    PgConnRec *conn = stmt->conn;
    const unsigned charset = PgConnSqlOptions(conn) & kScanCharsetMask;
    std::string sql =
        "SELECT p.proretset::pg_catalog.text, t.typtype::pg_catalog.text,"
        " p.prorettype::pg_catalog.int8::pg_catalog.text, p.pronargdefaults::pg_catalog.text,"
        " pg_catalog.array_to_string(p.proargmodes, ','),"
        " pg_catalog.array_to_string(COALESCE(p.proallargtypes, p.proargtypes::pg_catalog.oid[]), ','), (";
    sql += conn->serverVersion >= kPgVersionProkind ? "p.prokind OPERATOR(pg_catalog.=) 'p'" : "false";
    sql += ")::pg_catalog.text FROM pg_catalog.pg_proc p"
           " JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) p.pronamespace"
           " LEFT JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) p.prorettype"
           " WHERE p.proname OPERATOR(pg_catalog.=) ";
    PgAppendLiteral(sql, name.name, conn->serverVersion, charset);
    if (name.owner == nullptr) {
        sql += " AND pg_catalog.pg_function_is_visible(p.oid)";
    } else if (strcmp(name.owner, "pg_temp") == 0) {
        sql += " AND n.oid OPERATOR(pg_catalog.=) pg_catalog.pg_my_temp_schema()";
    } else {
        sql += " AND n.nspname OPERATOR(pg_catalog.=) ";
        PgAppendLiteral(sql, name.owner, conn->serverVersion, charset);
    }
    sql += " ORDER BY p.oid";

    BeHandle tmp = 0;
    int rc = DRV_AllocStmt(conn->handle, &tmp);
    if (rc != kErrNone) return rc;
    rc = PgExecCatalogQuery(PgStmtFind(tmp), sql.c_str());
    while (rc == kErrNone) {
        RowBuffer rows{};
        rc = DRV_Fetch(tmp, 50, &rows);
        const bool more = rc == kErrNone && rows.row_count > 0 && rows.columns_in_use == 7;
        for (uint32_t r = 0; more && r < RowBufferRows(rows.row_count); ++r) {
            std::string cell[7];
            for (int c = 0; c < 7; ++c) PgCellUtf8(&rows, r, c, &cell[c]);
            CallFunction f;
            f.retSet = cell[0] == "true";
            f.typtype = cell[1].empty() ? '\0' : cell[1][0];
            f.retType = static_cast<uint32_t>(strtoul(cell[2].c_str(), nullptr, 10));
            f.inputDefaults = strtoul(cell[3].c_str(), nullptr, 10);
            for (const std::string &t : SplitCommas(cell[5]))
                f.types.push_back(static_cast<uint32_t>(strtoul(t.c_str(), nullptr, 10)));
            for (const std::string &m : SplitCommas(cell[4])) f.modes += m.empty() ? 'i' : m[0];
            f.modes.resize(f.types.size(), 'i');
            f.isProc = cell[6] == "true";
            out->push_back(std::move(f));
        }
        RowBufferClear(&rows);
        if (!more) break;
    }
    DRV_FreeStmt(tmp);
    return rc;
}

// What a call of n arguments runs: the parameter of each argument, or null when the
// function takes no n arguments.
struct CallPlan {
    const CallFunction *function = nullptr;
    std::vector<size_t> params;
};

// The same call as far as its parameters go: the same directions of its arguments,
// the same result columns and, when the call asks one, the same return value.
bool SameShape(const CallPlan &a, const CallPlan &b, bool hasReturn) {
    if (a.params.size() != b.params.size() || a.function->isProc != b.function->isProc ||
        (hasReturn && HasReturnValue(*a.function) != HasReturnValue(*b.function)))
        return false;
    const std::vector<int> ca = OutputColumns(*a.function), cb = OutputColumns(*b.function);
    for (size_t k = 0; k < a.params.size(); ++k) {
        const char ma = a.function->modes[a.params[k]], mb = b.function->modes[b.params[k]];
        if (ma != mb || ca[a.params[k]] != cb[b.params[k]])
            return false;
    }
    return true;
}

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

// Refuses the call before it runs: `why` in the driver's words, with 07001.
int Refuse(PgStmtRec *stmt, const std::string &why) {
    PgPostErrorText(&stmt->errors, why.c_str(), kErrParamCount);
    return kErrParamCount;
}

// Describes the markers of the call from the plan, rewrites its text (outputs leave a
// function's argument list; a procedure is called with CALL) and keeps the result
// column of each output marker.  0 or a refusal.
int ApplyPlan(PgStmtRec *stmt, const CallPlan &plan, const std::vector<CallArg> &args, size_t open,
              size_t close) {
    Request &req = stmt->request;
    const CallFunction &f = *plan.function;
    const bool hasReturn = (req.flags & kRequestCallReturn) != 0;
    const std::string name = stmt->procName ? stmt->procName : "";
    if (hasReturn && !HasReturnValue(f))
        return Refuse(stmt, "The call asks a return value of " + name +
                                ", which returns none a parameter can hold (a procedure, a set, a row, "
                                "several output parameters or no value)");
    const std::vector<int> columns = OutputColumns(f);
    std::vector<uint16_t> outputColumns;
    ColumnDesc *d = stmt->paramDescs;
    if (hasReturn) {
        size_t one = f.modes.find_first_of("ob");
        DescribeType(stmt->conn, one == std::string::npos ? f.retType : f.types[one], &d[0]);
        strcpy(d[0].name, "*O");
        outputColumns.push_back(0);
    }
    const int shift = hasReturn ? 1 : 0;
    int outputs = hasReturn ? 1 : 0, inouts = 0;
    for (size_t a = 0; a < args.size(); ++a) {
        const size_t j = plan.params[a];
        if (args[a].marker < 0) continue;
        if (f.retSet && IsOutputMode(f.modes[j]))
            return Refuse(stmt, "The call of " + name + " has output parameters, but the function returns a set");
        const size_t k = static_cast<size_t>(args[a].marker + shift);
        if (k >= stmt->paramCount) continue;
        DescribeType(stmt->conn, f.types[j], &d[k]);
        if (!IsOutputMode(f.modes[j])) continue;
        strcpy(d[k].name, f.modes[j] == 'b' ? "*B" : "*O");
        ++(f.modes[j] == 'b' ? inouts : outputs);
        outputColumns.push_back(static_cast<uint16_t>(columns[j]));
    }

    // The text the server runs: a function's output parameters are no arguments of it
    // (the server returns them in its result row); a procedure takes every argument,
    // an output one as NULL.
    std::string_view text = req.rewritten ? req.rewritten : "";
    constexpr std::string_view kSelect = "select * from ", kTail = ") as result";
    if (f.isProc && (text.substr(0, kSelect.size()) != kSelect || text.substr(close) != kTail))
        return Refuse(stmt, "The procedure " + name + " can be called only by a call escape of its own");
    std::string out(text.substr(0, open + 1));
    bool first = true;
    for (size_t a = 0; a < args.size(); ++a) {
        const char mode = f.modes[plan.params[a]];
        std::string_view arg = text.substr(args[a].begin, args[a].end - args[a].begin);
        if (mode == 'o' && !f.isProc) continue;
        if (!first) out += ", ";
        first = false;
        out += mode == 'o' && args[a].marker >= 0 ? std::string_view("NULL") : arg;
    }
    if (f.isProc)
        out = "call " + out.substr(kSelect.size()) + ")";
    else
        out += text.substr(close);
    char *rewritten = s_strndup(out.data(), out.size());
    s_free(req.rewritten);
    req.rewritten = rewritten;
    req.selectCount = static_cast<int16_t>(outputs);
    req.ioCount = static_cast<int16_t>(inouts);
    req.markerCount = static_cast<int16_t>(stmt->paramCount - outputs - inouts);
    stmt->callOutputColumns = std::move(outputColumns);
    return kErrNone;
}

// Chooses the function the server runs for the call's arguments and applies it.
// Without one (no such function, or the lookup failed) only the text tells
// directions: a "?=" marker is the return value, every other marker stays an input.
int DescribeFromCatalog(PgStmtRec *stmt, const PgCallName &name) {
    Request &req = stmt->request;
    const std::string_view text = req.rewritten ? req.rewritten : "";
    const unsigned flags = PgServerScanFlags(PgConnSqlOptions(stmt->conn));
    size_t open = 0, close = 0;
    std::vector<CallArg> args;
    std::vector<CallFunction> functions;
    int rc = kErrGeneral;
    if (stmt->conn->serverVersion >= kPgVersionArgDefaults && name.name != nullptr &&
        CallArgs(text, flags, &open, &close, &args) && open != std::string_view::npos)
        rc = ReadCallFunctions(stmt, name, &functions);
    CallPlan plan;
    if (rc == kErrNone) {
        for (const CallFunction &f : functions) {
            CallPlan candidate{&f, {}};
            if (!ArgParams(f, args.size(), &candidate.params)) continue;
            if (plan.function == nullptr) {
                plan = std::move(candidate);
            } else if (!SameShape(plan, candidate, (req.flags & kRequestCallReturn) != 0)) {
                return Refuse(stmt, "The call of " + std::string(name.name) + " with " +
                                        std::to_string(args.size()) +
                                        " arguments names overloaded functions whose parameters differ");
            }
        }
    }
    if (plan.function != nullptr) {
        rc = ApplyPlan(stmt, plan, args, open, close);
        if (rc == kErrNone) stmt->paramsDescribed = 1;
        return rc;
    }
    LOG_AT(kLogDebug, "no function %s of %zu arguments (%d)", name.name ? name.name : "", args.size(), rc);
    if ((req.flags & kRequestCallReturn) && stmt->paramCount > 0) {
        strcpy(stmt->paramDescs[0].name, "*O");
        ++req.selectCount;
        --req.markerCount;
    }
    return kErrNone;
}

}  // namespace

int PgDescribeCallParams(PgStmtRec *stmt) {
    Request &req = stmt->request;
    uint16_t n = static_cast<uint16_t>(req.markerCount);
    req.selectCount = 0;
    stmt->callOutputColumns.clear();
    ColumnDesc *d = ColumnDescsAlloc(n);
    if (d == nullptr) return kErrMemory;
    for (uint16_t i = 0; i < n; ++i) CallParamDesc(&d[i]);
    stmt->paramDescs = d;
    stmt->paramCount = n;

    PgCallName name{};
    int rc = PgCallNameParse(req.source, stmt->conn->session.scanCharset, &name);
    if (rc == kErrNoDataFound) return kErrNone;
    if (rc != kErrNone) return rc;
    stmt->procQualifier = name.qualifier;
    stmt->procOwner = name.owner;
    stmt->procName = name.name;
    return DescribeFromCatalog(stmt, name);
}
