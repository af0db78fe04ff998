// Planning a procedure-call escape (see pg_call_plan.h).
#include "drv_pgr95/pg_call_plan.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <utility>

#include "drv_pgr95/pg_escape_scan.h"
#include "drv_pgr95/pg_request.h"

namespace {

constexpr uint32_t kOidVoid = 2278;
constexpr uint32_t kOidRecord = 2249;
constexpr std::string_view kSelect = "select * from ";

bool IsOutputMode(char mode) { return mode == 'o' || mode == 'b'; }

// The routine's single value for a return-value marker: the function's own value,
// which is its one output parameter's when it has one.  None for a procedure, a set, a
// row, several outputs, void or a record.
bool HasReturnValue(const PgCallFunction &f) {
    size_t outputs = 0;
    for (char m : f.modes) outputs += IsOutputMode(m);
    if (f.isProc || f.retSet || outputs > 1) return false;
    return outputs == 1 || (f.typtype != 'c' && f.retType != kOidVoid && f.retType != kOidRecord);
}

// The type of that value.
uint32_t ReturnType(const PgCallFunction &f) {
    const size_t one = f.modes.find_first_of("ob");
    return one == std::string::npos ? f.retType : f.types[one];
}

// The result column of each output parameter: its place among the routine's output
// parameters, in order (the columns of its result row).
std::vector<int> OutputColumns(const PgCallFunction &f) {
    std::vector<int> column(f.modes.size(), -1);
    int next = 0;
    for (size_t j = 0; j < f.modes.size(); ++j)
        if (IsOutputMode(f.modes[j])) column[j] = next++;
    return column;
}

// How the call's arguments are a routine's parameters: `param[a]` is argument a's.
struct Reading {
    const PgCallFunction *f = nullptr;
    std::vector<size_t> param;
};

// Reads the arguments as all the routine's parameters but its result table's, outputs
// included, as ODBC programs write calls.
bool ReadAll(const PgCallFunction &f, const std::vector<PgCallArg> &args, Reading *r) {
    std::vector<size_t> all;
    for (size_t j = 0; j < f.modes.size(); ++j)
        if (f.modes[j] != 't') all.push_back(j);
    if (all.size() != args.size()) return false;
    for (size_t a = 0; a < args.size(); ++a)
        if (args[a].variadic && f.modes[all[a]] != 'v') return false;
    r->f = &f;
    r->param = std::move(all);
    return true;
}

// Reads the arguments as the inputs the server takes for them: trailing inputs left
// out take their defaults; a VARIADIC parameter takes the arguments from its place on,
// each of its element type, or one array written "VARIADIC x".
bool ReadInputs(const PgCallFunction &f, const std::vector<PgCallArg> &args, Reading *r) {
    std::vector<size_t> inputs;
    for (size_t j = 0; j < f.modes.size(); ++j)
        if (f.modes[j] == 'i' || f.modes[j] == 'b' || f.modes[j] == 'v') inputs.push_back(j);
    const size_t n = args.size(), m = inputs.size();
    const bool variadic = m > 0 && f.modes[inputs.back()] == 'v';
    for (size_t a = 0; a + 1 < n; ++a)
        if (args[a].variadic) return false;
    const bool keyword = n > 0 && args.back().variadic;
    if (variadic && !keyword && n >= m) {
        // Expanded: every argument from the variadic one's place on is an element.
        r->param.clear();
        for (size_t a = 0; a < n; ++a) r->param.push_back(inputs[std::min(a, m - 1)]);
    } else if (n <= m && n + f.inputDefaults >= m && (!keyword || (variadic && n == m))) {
        r->param.assign(inputs.begin(), inputs.begin() + static_cast<ptrdiff_t>(n));
    } else {
        return false;
    }
    r->f = &f;
    return true;
}

bool ReadingOf(const PgCallFunction &f, const std::vector<PgCallArg> &args, Reading *r) {
    return ReadAll(f, args, r) || ReadInputs(f, args, r);
}

// The type of argument `arg` read as parameter j: a VARIADIC parameter's element type
// unless the argument is written "VARIADIC x".
uint32_t ArgType(const PgCallFunction &f, size_t j, const PgCallArg &arg) {
    return f.modes[j] == 'v' && !arg.variadic && f.variadicType != 0 ? f.variadicType : f.types[j];
}

// The direction of parameter p as the call runs it.
PgCallDir DirectionOf(const PgCallShape &shape, const std::vector<PgCallParam> &bound, size_t p) {
    if (shape.hasReturn && p == 0) return PgCallDir::kOut;
    return p < bound.size() ? bound[p].direction : PgCallDir::kIn;
}

size_t ParamOf(const PgCallShape &shape, int marker) {
    return static_cast<size_t>(marker) + (shape.hasReturn ? 1 : 0);
}

// True when the reading takes every marker in its bound direction.
bool Consistent(const PgCallShape &shape, const Reading &r, const std::vector<PgCallParam> &bound) {
    for (size_t a = 0; a < shape.args.size(); ++a) {
        if (shape.args[a].marker < 0) continue;
        const char mode = r.f->modes[r.param[a]];
        const PgCallDir dir = DirectionOf(shape, bound, ParamOf(shape, shape.args[a].marker));
        const bool ok = mode == 'o' ? dir == PgCallDir::kOut
                        : mode == 'b' ? dir != PgCallDir::kOut
                                      : dir == PgCallDir::kIn;
        if (!ok) return false;
    }
    return true;
}

// What a reading runs: each argument sent as written ('s'), left out ('x': a function's
// output) or sent as NULL ('n': a procedure's output marker, which has no value), CALL
// or SELECT, and the result column of each output parameter; or why it cannot run.
struct Outcome {
    std::string refusal;
    bool call = false;
    std::string act;
    std::vector<std::pair<uint16_t, uint16_t>> outputs;  // (parameter, column)

    bool operator==(const Outcome &o) const {
        return refusal == o.refusal && call == o.call && act == o.act && outputs == o.outputs;
    }
};

Outcome OutcomeOf(const PgCallShape &shape, const Reading &r, const std::vector<PgCallParam> &bound) {
    const PgCallFunction &f = *r.f;
    Outcome o;
    o.call = f.isProc;
    const std::vector<int> columns = OutputColumns(f);
    if (shape.hasReturn) o.outputs.emplace_back(0, 0);
    for (size_t a = 0; a < shape.args.size(); ++a) {
        const size_t j = r.param[a];
        const int marker = shape.args[a].marker;
        o.act += f.modes[j] != 'o' ? 's' : !f.isProc ? 'x' : marker >= 0 ? 'n' : 's';
        if (marker < 0 || !IsOutputMode(f.modes[j])) continue;
        const size_t p = ParamOf(shape, marker);
        if (DirectionOf(shape, bound, p) == PgCallDir::kIn) continue;
        o.outputs.emplace_back(static_cast<uint16_t>(p), static_cast<uint16_t>(columns[j]));
        if (f.retSet && !f.isProc)
            o.refusal = "The call of " + shape.name + " has output parameters, but the function returns a set";
    }
    if (shape.hasReturn && !HasReturnValue(f))
        o.refusal = "The call asks a return value of " + shape.name +
                    ", which returns none a parameter can hold (a procedure, a set, a row, several output "
                    "parameters or no value)";
    if (f.isProc && !shape.whole)
        o.refusal = "The procedure " + shape.name + " can be called only by a call escape of its own";
    return o;
}

// The arguments a text sends, in order.
std::vector<PgCallArg> SentArgs(const PgCallShape &shape, const std::string &act) {
    std::vector<PgCallArg> sent;
    for (size_t a = 0; a < shape.args.size(); ++a)
        if (act[a] != 'x') sent.push_back(shape.args[a]);
    return sent;
}

// True when the server may run routine g for a text that sends `sent` (as a function's
// inputs, or as all a procedure's arguments), and then, in `types`, the types g takes
// them as.
bool ServerMayRun(const PgCallFunction &g, const std::vector<PgCallArg> &sent, std::vector<uint32_t> *types) {
    Reading r;
    if (!ReadInputs(g, sent, &r) && !(g.isProc && ReadAll(g, sent, &r))) return false;
    types->clear();
    for (size_t a = 0; a < sent.size(); ++a) types->push_back(ArgType(g, r.param[a], sent[a]));
    return true;
}

// The text that runs a reading's outcome (the template's argument list with each
// argument as `act` says), with the parameter of each marker left.
void BuildRun(const PgCallShape &shape, const std::vector<PgCallParam> &bound, const Outcome &o, PgCallRun *run) {
    const std::string_view t = shape.text;
    *run = PgCallRun{};
    auto append = [&](size_t from, size_t to) {
        int marker = static_cast<int>(std::count(t.begin(), t.begin() + static_cast<ptrdiff_t>(from), kPgMarker));
        for (size_t i = from; i < to; ++i) {
            if (t[i] == kPgMarker) run->markerParams.push_back(static_cast<uint16_t>(ParamOf(shape, marker++)));
            run->text += t[i];
        }
    };
    append(0, shape.open + 1);
    bool first = true;
    for (size_t a = 0; a < shape.args.size(); ++a) {
        if (o.act[a] == 'x') continue;
        if (!first) run->text += ", ";
        first = false;
        if (o.act[a] == 'n')
            run->text += "NULL";
        else
            append(shape.args[a].begin, shape.args[a].end);
    }
    if (o.call) {
        // "select * from p(...) as result" runs as "call p(...)".
        run->text = "call " + run->text.substr(kSelect.size()) + ")";
    } else {
        append(shape.close, t.size());
    }
    for (const auto &[p, column] : o.outputs) {
        run->outputColumns.push_back(column);
        ++(p > 0 && DirectionOf(shape, bound, p) == PgCallDir::kInOut ? run->inouts : run->outputs);
    }
}

// The call as written: every marker an input but the return value, the result's first
// column.
void AsWritten(const PgCallShape &shape, PgCallRun *run) {
    *run = PgCallRun{};
    run->text = shape.text;
    uint16_t p = shape.hasReturn ? 1 : 0;
    for (char c : shape.text)
        if (c == kPgMarker) run->markerParams.push_back(p++);
    if (shape.hasReturn) {
        run->outputColumns.push_back(0);
        run->outputs = 1;
    }
}

PgCallPlanned Ran(const PgCallShape &shape, const std::vector<PgCallParam> &bound, const Outcome &o,
                  PgCallRun *run, std::string *why) {
    if (!o.refusal.empty()) {
        *why = o.refusal;
        return PgCallPlanned::kRefused;
    }
    BuildRun(shape, bound, o, run);
    return PgCallPlanned::kRun;
}

}  // namespace

bool PgCallReadArgs(PgCallShape *shape, unsigned flags) {
    const std::string_view text = shape->text;
    shape->args.clear();
    const size_t o = PgFindOutsideRuns(text, 0, '(', flags);
    if (o >= text.size()) return false;
    const size_t c = PgMatchParen(text, o, flags);
    if (c >= text.size()) return false;
    shape->open = o;
    shape->close = c;
    int markers = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(o), kPgMarker));
    size_t depth = 0, start = o + 1;
    auto finish = [&](size_t end) {
        size_t b = PgSkipBlanks(text, start), e = end;
        while (e > b && PgIsBlank(static_cast<unsigned char>(text[e - 1]))) --e;
        PgCallArg arg{b, e, -1, false};
        // "VARIADIC x": the word, then the array; a marker is the argument when only
        // blanks and comments stand beside it.
        const std::string_view within = text.substr(0, e);
        size_t v = PgSkipBlanksAndComments(within, b, flags);
        const bool empty = v >= e;
        if (PgWordAt(text, v, "variadic")) {
            arg.variadic = true;
            v = PgSkipBlanksAndComments(within, v + 8, flags);
        }
        if (v < e && text[v] == kPgMarker && PgSkipBlanksAndComments(within, v + 1, flags) >= e) arg.marker = markers;
        markers += static_cast<int>(std::count(text.begin() + static_cast<ptrdiff_t>(b),
                                               text.begin() + static_cast<ptrdiff_t>(e), kPgMarker));
        if (!empty || !shape->args.empty() || end != c) shape->args.push_back(arg);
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

std::vector<PgCallDesc> PgCallDescribe(const PgCallShape &shape) {
    std::vector<PgCallDesc> descs(shape.params);
    if (shape.hasReturn && !descs.empty()) descs[0].direction = PgCallDescDir::kOut;
    std::vector<bool> seen(shape.params, false);
    auto take = [&](size_t p, PgCallDescDir dir, uint32_t type) {
        if (p >= descs.size()) return;
        if (!seen[p]) {
            seen[p] = true;
            descs[p] = PgCallDesc{dir, type};
            return;
        }
        if (descs[p].direction != dir) descs[p].direction = PgCallDescDir::kUndecided;
        if (descs[p].type != type) descs[p].type = 0;
    };
    for (const PgCallFunction &f : shape.functions) {
        Reading r;
        if (!ReadingOf(f, shape.args, &r)) continue;
        if (shape.hasReturn && HasReturnValue(f)) take(0, PgCallDescDir::kOut, ReturnType(f));
        for (size_t a = 0; a < shape.args.size(); ++a) {
            if (shape.args[a].marker < 0) continue;
            const size_t j = r.param[a];
            const char mode = f.modes[j];
            take(ParamOf(shape, shape.args[a].marker),
                 mode == 'o' ? PgCallDescDir::kOut : mode == 'b' ? PgCallDescDir::kInOut : PgCallDescDir::kIn,
                 ArgType(f, j, shape.args[a]));
        }
    }
    return descs;
}

PgCallPlanned PgCallPlan(const PgCallShape &shape, const std::vector<PgCallParam> &bound, PgCallRun *run,
                         std::string *why) {
    why->clear();
    std::vector<Reading> fits;
    bool anyReading = false;
    for (const PgCallFunction &f : shape.functions) {
        Reading r;
        if (!ReadingOf(f, shape.args, &r)) continue;
        anyReading = true;
        if (Consistent(shape, r, bound)) fits.push_back(std::move(r));
    }
    if (!shape.listed || !anyReading) {
        AsWritten(shape, run);
        return PgCallPlanned::kRun;
    }
    if (fits.empty()) {
        *why = "No routine " + shape.name + " takes the call's " + std::to_string(shape.args.size()) +
               " arguments in the directions its parameters are bound with";
        return PgCallPlanned::kRefused;
    }
    std::vector<Outcome> outcomes;
    for (const Reading &r : fits) outcomes.push_back(OutcomeOf(shape, r, bound));
    const bool alike = std::all_of(outcomes.begin(), outcomes.end(), [&](const Outcome &o) { return o == outcomes[0]; });
    if (alike && !outcomes[0].refusal.empty()) return Ran(shape, bound, outcomes[0], run, why);
    const bool sameArgs = std::all_of(outcomes.begin(), outcomes.end(),
                                      [&](const Outcome &o) { return o.act == outcomes[0].act; });
    if (sameArgs) {
        // The routines the server may run for the text: by the arguments it sends.
        const std::vector<PgCallArg> sent = SentArgs(shape, outcomes[0].act);
        std::vector<const PgCallFunction *> mayRun, exact;
        std::vector<uint32_t> sentTypes, types;
        bool typed = true;
        for (size_t a = 0, k = 0; a < shape.args.size(); ++a) {
            if (outcomes[0].act[a] == 'x') continue;
            const int marker = shape.args[a].marker;
            const size_t p = marker < 0 ? 0 : ParamOf(shape, marker);
            const uint32_t type = marker >= 0 && outcomes[0].act[a] == 's' && p < bound.size() ? bound[p].type : 0;
            typed = typed && type != 0 && !sent[k].variadic;
            sentTypes.push_back(type);
            ++k;
        }
        for (const PgCallFunction &g : shape.functions) {
            if (!ServerMayRun(g, sent, &types)) continue;
            mayRun.push_back(&g);
            if (typed && types == sentTypes) exact.push_back(&g);
        }
        auto fitOf = [&](const PgCallFunction *g) -> const Outcome * {
            for (size_t i = 0; i < fits.size(); ++i)
                if (fits[i].f == g) return &outcomes[i];
            return nullptr;
        };
        // Whichever of them the server runs, the call runs the same.
        if (alike && std::all_of(mayRun.begin(), mayRun.end(), [&](const PgCallFunction *g) { return fitOf(g); }))
            return Ran(shape, bound, outcomes[0], run, why);
        // The server runs the one whose parameters are exactly the types sent.
        if (exact.size() == 1) {
            if (const Outcome *o = fitOf(exact[0])) return Ran(shape, bound, *o, run, why);
            *why = "The server runs the routine " + shape.name +
                   " whose parameters are the types the call's inputs are bound as, and it does not take the "
                   "call's markers in the directions they are bound with";
            return PgCallPlanned::kRefused;
        }
    }
    *why = "The routines " + shape.name + " the server may run for the call take its markers in different ways, "
           "and the types its inputs are bound as do not tell which one it runs: bind each input as the SQL "
           "type of the parameter it is for";
    return PgCallPlanned::kUndecided;
}

uint32_t PgCallSentType(int32_t sqlType) {
    static constexpr struct {
        int32_t sqlType;
        uint32_t oid;
    } kTypes[] = {
        {SQL_BIT, 16},       {SQL_TINYINT, 21},  {SQL_SMALLINT, 21},  {SQL_BIGINT, 20},
        {SQL_INTEGER, 23},   {SQL_FLOAT, 701},   {SQL_DOUBLE, 701},   {SQL_REAL, 700},
        {SQL_NUMERIC, 1700}, {SQL_DECIMAL, 1700}, {SQL_DATE, 1082},   {SQL_TYPE_DATE, 1082},
        {SQL_BINARY, 17},    {SQL_VARBINARY, 17}, {SQL_LONGVARBINARY, 17},
    };
    for (const auto &t : kTypes)
        if (t.sqlType == sqlType) return t.oid;
    return 0;
}
