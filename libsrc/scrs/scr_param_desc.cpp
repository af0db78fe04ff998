// Parameter description by analysis: the walkers by statement kind, the predicate
// walker and the probe writer (see scr_param_desc.h).
#include "scrs/scr_param_desc.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "drv_pgr95/pg_escape_scan.h"
#include "scrs/scr_clauses.h"
#include "scrs/scr_text.h"
#include "util/error_code.h"
#include "util/utalloc.h"

using namespace scr_detail;

namespace {

// One marker's operand: a node whose text goes into the probe, or none (null_text).
using Operands = std::vector<SCR_NODE *>;
using Tables = std::vector<std::string>;

// ---- Names ----

// Names are read per character of the client charset `charset`: a character of
// several bytes is a letter, and none of its bytes is a quote or a capital.
bool PlainIdentifier(std::string_view s, unsigned charset)
{
    if (s.empty())
        return false;
    auto letter = [](unsigned char c) {
        return c == '_' || c >= 0x80 || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    };
    if (!letter(static_cast<unsigned char>(s[0])))
        return false;
    for (size_t i = 0, end; i < s.size(); i = end) {
        end = PgCharEnd(s, i, charset);
        auto c = static_cast<unsigned char>(s[i]);
        if (end == i + 1 && !letter(c) && c != '$' && !(c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

// The identifier as the probe writes it: plain names as written (the server folds
// them itself), quoted ones as written, names in back quotes and every other name
// in double quotes with quotes doubled (unquoted ones folded as the server would).
std::string ProbeIdentifier(std::string_view s, unsigned charset)
{
    if (PlainIdentifier(s, charset))
        return std::string(s);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        return std::string(s);
    bool backQuoted = s.size() >= 2 && s.front() == '`' && s.back() == '`';
    std::string_view inner = backQuoted ? s.substr(1, s.size() - 2) : s;
    std::string out = "\"";
    for (size_t i = 0, end; i < inner.size(); i = end) {
        end = PgCharEnd(inner, i, charset);
        const char ch = inner[i];
        if (end != i + 1) {
            out.append(inner, i, end - i);
            continue;
        }
        if (ch == '"')
            out += '"';
        out += backQuoted || ch < 'A' || ch > 'Z' ? ch : static_cast<char>(ch | 0x20);
    }
    out += '"';
    return out;
}

bool IsNameLeaf(const SCR_NODE *n)
{
    switch (n->kind) {
    case kScrColumnName:
    case kScrTableNamePart:
    case kScrOwnerPart:
    case kScrQualifierPart:
    case kScrLinkPart:
    case kScrCorrelationName:
        return n->child_count == 0;
    default:
        return false;
    }
}

// Rewrites every name leaf of the tree into its probe form and regenerates.
int QuoteNames(SCR_NODE *root, unsigned charset)
{
    std::vector<SCR_NODE *> todo{root};
    while (!todo.empty()) {
        SCR_NODE *n = todo.back();
        todo.pop_back();
        if (IsNameLeaf(n)) {
            std::string q = ProbeIdentifier(n->text, charset);
            if (q != n->text)
                SCR_NodeSetText(n, q.c_str());
        }
        for (SCR_NODE *c = n->first_child; c; c = c->next_sibling)
            todo.push_back(c);
    }
    return SCR_TreeText(root) == 1 ? kErrNone : kErrGeneral;
}

// ---- Probes ----

SCR_NODE *FindBelow(SCR_NODE *node, uint32_t kind)
{
    SCR_NODE *found = nullptr;
    SCR_SubtreeWalk(node, SCR_KindFinder, kind, &found);
    return found;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    }
    return true;
}

// The text one operand contributes; false for a subquery, which contributes nothing.
bool OperandText(const SCR_DESCSTMT *rec, SCR_NODE *op, const Tables &tables, bool several,
                 std::string *out)
{
    if (!op) {
        *out = rec->null_text ? rec->null_text : "NULL";
        return true;
    }
    if (op->kind == kScrSubquery)
        return false;
    std::string prefix;
    bool update = rec->stmt.kind == kScrUpdateSearched || rec->stmt.kind == kScrUpdatePositioned;
    if (update && !tables.empty() && FindBelow(op, kScrColumnName) &&
        !FindBelow(op, kScrTableNamePart))
        prefix = tables.front() + ".";
    SCR_NODE *fn = nullptr;
    if (several)
        SCR_TreeWalk(op->first_child, SCR_KindFinder, kScrSetFunction, &fn);
    if (fn) {
        const std::string written = SCR_NodeText(fn->child_count > 0 ? fn->first_child : fn);
        std::string_view name = written;
        name = name.substr(0, name.find_first_of(" ("));
        SCR_NODE *arg = NthChild(fn, 1);
        if (EqualsNoCase(name, "COUNT")) {
            *out = "1";
            return true;
        }
        for (const char *f : {"SUM", "AVG", "MAX", "MIN"}) {
            if (EqualsNoCase(name, f) && arg) {
                *out = "(" + prefix + SCR_NodeText(arg) + ")";
                return true;
            }
        }
    }
    *out = prefix + SCR_NodeText(op);
    return true;
}

// Appends a copy of probe and adds counted to param_count.  kErrMemory leaves both
// unchanged.
int AppendProbe(SCR_DESCSTMT *rec, const std::string &probe, int32_t counted)
{
    auto **grown = static_cast<char **>(
        std::realloc(rec->probes, sizeof(char *) * (static_cast<size_t>(rec->probe_count) + 1)));
    if (!grown)
        return kErrMemory;
    rec->probes = grown;
    rec->probes[rec->probe_count] = s_strdup(probe.c_str());
    rec->probe_count++;
    rec->param_count += counted;
    return kErrNone;
}

// Writes one probe and counts its operands.  kErrMemory leaves the count unchanged.
int AddProbe(SCR_DESCSTMT *rec, const Tables &tables, const Operands &ops)
{
    std::string sql = "SELECT ";
    int32_t counted = 0;
    bool first = true;
    for (SCR_NODE *op : ops) {
        std::string text;
        if (!OperandText(rec, op, tables, ops.size() > 1, &text))
            continue;
        if (!first)
            sql += ", ";
        sql += text;
        first = false;
        counted++;
    }
    if (counted == 0)
        return kErrNone;
    // A statement without a FROM list gets a probe without one.
    for (size_t i = 0; i < tables.size(); i++)
        sql += (i == 0 ? " FROM " : ", ") + tables[i];
    sql += " WHERE false ";
    return AppendProbe(rec, sql, counted);
}

// ---- Walkers ----

// The FROM entries of a table-reference list.  A derived table that holds a marker
// cannot go into a probe: kErrGeneral.
int AddTables(SCR_NODE *refList, Tables *tables)
{
    if (!refList)
        return kErrNone;
    StatementTables found;
    if (!CollectTables(refList, &found))
        return kErrMemory;
    if (found.all.empty())
        return kErrGeneral;
    for (SCR_NODE *ref : found.all) {
        if (HasMarker(ref))
            return kErrGeneral;
        tables->push_back(SCR_NodeText(ref));
    }
    return kErrNone;
}

// Adds first of sides without a marker once for each side with one.  Nothing when
// every side has one.  A subquery counts as having none.
// Whether a marker below node stands inside a cast: its type is then the cast's
// input, which no other operand tells.
bool MarkerInCast(SCR_NODE *node)
{
    NodeList casts;
    if (!CollectBelow(node, kScrCast, &casts))
        return true;
    for (SCR_NODE *c : casts)
        if (HasMarker(c))
            return true;
    return false;
}

void FirstPlainOperand(std::initializer_list<SCR_NODE *> sides, Operands *ops)
{
    SCR_NODE *plain = nullptr;
    int marked = 0;
    for (SCR_NODE *s : sides) {
        bool has = s->kind != kScrSubquery && HasMarker(s);
        if (has && MarkerInCast(s))
            return;  // undescribed: the count check leaves the statement to the default
        if (has)
            marked++;
        else if (!plain)
            plain = s;
    }
    if (!plain)
        return;
    for (int i = 0; i < marked; i++)
        ops->push_back(plain);
}

int InOperands(SCR_NODE *a, SCR_NODE *right, Operands *ops)
{
    bool aMarked = HasMarker(a);
    bool rightMarked = HasMarker(right);
    if ((!aMarked && !rightMarked) || (aMarked && MarkerInCast(a)))
        return kErrNone;
    NodeList values;
    if (right->kind == kScrValueList) {
        if (!CollectBelow(right, kScrValueSpec, &values))
            return kErrMemory;
        if (values.empty())
            return kErrGeneral;
    }
    if (aMarked) {
        if (right->kind == kScrSubquery) {
            ops->push_back(right);
            return kErrNone;
        }
        if (HasMarker(values.front()))
            return kErrGeneral;
        ops->push_back(values.front());
        return kErrNone;
    }
    if (right->kind == kScrValueList) {
        for (SCR_NODE *v : values) {
            if (HasMarker(v))
                ops->push_back(a);
        }
    }
    return kErrNone;
}

// Operands for the predicates of one search condition, subqueries left out.
int PredicateOperands(SCR_NODE *condition, Operands *ops)
{
    NodeList preds;
    if (!CollectBelow(condition, kScrPredicate, &preds))
        return kErrMemory;
    for (SCR_NODE *pred : preds) {
        SCR_NODE *p = pred->first_child;
        if (!p)
            return kErrGeneral;
        SCR_NODE *c0 = NthChild(p, 0), *c1 = NthChild(p, 1), *c2 = NthChild(p, 2);
        switch (p->kind) {
        case kScrComparison:
            if (!c0 || !c2)
                return kErrGeneral;
            FirstPlainOperand({c0, c2}, ops);
            break;
        case kScrBetween:
            if (!c0 || !c1 || !c2)
                return kErrGeneral;
            FirstPlainOperand({c0, c1, c2}, ops);
            break;
        case kScrLike:
            if (!c0 || !c1)
                return kErrGeneral;
            FirstPlainOperand({c0, c1}, ops);
            break;
        case kScrNullPredicate:
            if (!c0)
                return kErrGeneral;
            if (HasMarker(c0) || c0->kind == kScrParameter)
                ops->push_back(nullptr);
            break;
        case kScrIn: {
            if (!c0 || !c1)
                return kErrGeneral;
            int rc = InOperands(c0, c1, ops);
            if (rc != kErrNone)
                return rc;
            break;
        }
        case kScrQuantifiedComparison: {
            SCR_NODE *d = NthChild(p, 3);
            if (!c0 || !d)
                return kErrGeneral;
            FirstPlainOperand({c0, d}, ops);
            break;
        }
        default:
            break;
        }
    }
    return kErrNone;
}

// Operands of a WHERE option (nothing when the clause is absent).
int WhereOperands(SCR_NODE *whereOption, Operands *ops)
{
    if (!whereOption || !whereOption->tmpl)
        return whereOption ? kErrNone : kErrGeneral;
    SCR_NODE *cond = ChildOf(ChildOf(whereOption, kScrWhereClause), kScrSearchCondition);
    return cond ? PredicateOperands(cond, ops) : kErrGeneral;
}

// Operands of a SET list: the column of every assignment whose value has a marker.
int SetOperands(SCR_NODE *setList, Operands *ops)
{
    if (!setList || setList->kind != kScrAssignmentList)
        return kErrGeneral;
    NodeList assignments;
    if (!CollectBelow(setList, kScrAssignment, &assignments))
        return kErrMemory;
    for (SCR_NODE *a : assignments) {
        SCR_NODE *column = NthChild(a, 0), *value = NthChild(a, 1);
        if (!column)
            return kErrGeneral;
        if (value && value->kind != kScrParameter && HasMarker(value) && MarkerInCast(value))
            continue;  // undescribed, as in a predicate
        if (value && (value->kind == kScrParameter || HasMarker(value)))
            ops->push_back(column);
    }
    return kErrNone;
}

// One probe per SELECT block along the UNION chain, from spec on.
int WalkSelect(SCR_DESCSTMT *rec, SCR_NODE *spec)
{
    for (; spec; spec = NextSpec(spec)) {
        SCR_NODE *te = NthChild(spec, 2);
        if (!te || te->kind != kScrTableExpr)
            return kErrNone;
        Tables tables;
        int rc = AddTables(ChildOf(te, kScrTableRefList), &tables);
        if (rc != kErrNone)
            return rc;
        Operands ops;
        WhereOperands(ChildOf(te, kScrWhereOption), &ops);
        SCR_NODE *having = ChildOf(te, kScrHaving);
        if (having && having->tmpl) {
            if (SCR_NODE *cond = ChildOf(having, kScrSearchCondition))
                PredicateOperands(cond, &ops);
        }
        if (!ops.empty() && AddProbe(rec, tables, ops) == kErrMemory)
            return kErrMemory;
    }
    return kErrNone;
}

int WalkDelete(SCR_DESCSTMT *rec, SCR_NODE *root)
{
    SCR_NODE *table = NthChild(root, 0), *where = NthChild(root, 1);
    if (!table || !where)
        return kErrGeneral;
    Operands ops;
    int rc = WhereOperands(where, &ops);
    if (rc != kErrNone || ops.empty())
        return rc;
    return AddProbe(rec, Tables{SCR_NodeText(table)}, ops);
}

int WalkUpdate(SCR_DESCSTMT *rec, SCR_NODE *root)
{
    SCR_NODE *table = NthChild(root, 0);
    if (!table || !NthChild(root, 1))
        return kErrGeneral;
    Tables tables{SCR_NodeText(table)};
    Operands ops;
    int rc = kErrNone;
    if (root->kind == kScrUpdatePositioned) {
        rc = SetOperands(ChildOf(root, kScrAssignmentList), &ops);
    } else {
        rc = AddTables(ChildOf(root, kScrTableRefList), &tables);
        if (rc == kErrNone)
            rc = SetOperands(ChildOf(root, kScrAssignmentList), &ops);
        if (rc == kErrNone)
            rc = WhereOperands(ChildOf(root, kScrWhereOption), &ops);
    }
    if (rc != kErrNone || ops.empty())
        return rc;
    return AddProbe(rec, tables, ops);
}

int WalkInsert(SCR_DESCSTMT *rec, SCR_NODE *root)
{
    SCR_NODE *table = NthChild(root, 0), *columnOpt = NthChild(root, 1);
    SCR_NODE *source = NthChild(root, 2);
    SCR_NODE *body = source ? source->first_child : nullptr;
    if (!table || !columnOpt || !body)
        return kErrGeneral;
    NodeList columns;
    if (!CollectBelow(columnOpt, kScrColumnRef, &columns))
        return kErrMemory;
    // The marked entries of the source: VALUES items, or the select items of a SELECT
    // block (one per item, however deeply its marker sits).
    NodeList entries;
    if (body->kind == kScrValueList) {
        if (!CollectBelow(body, kScrValueSpec, &entries))
            return kErrMemory;
    } else if (body->kind == kScrQuerySpec) {
        SCR_NODE *sel = ChildOf(body, kScrSelectList);
        if (sel && !SelectItemNodes(sel, &entries))
            return kErrMemory;
    } else {
        return kErrGeneral;
    }
    if (body->kind == kScrValueList && columns.empty()) {
        std::string map;
        for (SCR_NODE *v : entries)
            map += HasMarker(v) ? '?' : 'X';
        s_free(rec->marker_map);
        rec->marker_map = s_strdup(map.c_str());
        return AppendProbe(rec, "SELECT * FROM " + SCR_NodeText(table) + " WHERE false ",
                           static_cast<int32_t>(entries.size()));
    }
    Operands ops;
    for (size_t i = 0; i < entries.size(); i++) {
        if (!HasMarker(entries[i]))
            continue;
        if (i >= columns.size())
            return kErrGeneral;
        ops.push_back(columns[i]);
    }
    if (!ops.empty()) {
        int rc = AddProbe(rec, Tables{SCR_NodeText(table)}, ops);
        if (rc != kErrNone)
            return rc;
    }
    return body->kind == kScrQuerySpec ? WalkSelect(rec, body) : kErrNone;
}

int Walk(SCR_DESCSTMT *rec)
{
    SCR_NODE *root = rec->stmt.tree;
    switch (root->kind) {
    case kScrSelect:
        return WalkSelect(rec, FirstSpec(root));
    case kScrDeleteSearched:
        return WalkDelete(rec, root);
    case kScrUpdateSearched:
    case kScrUpdatePositioned:
        return WalkUpdate(rec, root);
    case kScrInsert:
        return WalkInsert(rec, root);
    default:
        return kErrNone;
    }
}

void FreeProbes(SCR_DESCSTMT *rec)
{
    for (int32_t i = 0; i < rec->probe_count; i++)
        s_free(rec->probes[i]);
    std::free(rec->probes);
    rec->probes = nullptr;
    rec->probe_count = 0;
    rec->param_count = 0;
    s_free(rec->marker_map);
    rec->marker_map = nullptr;
}

}  // namespace

void SCR_DescAnalysisInit(SCR_DESCSTMT *rec, const char *null_text)
{
    if (!rec)
        return;
    *rec = SCR_DESCSTMT{};
    SCR_Init(&rec->stmt);
    rec->null_text = null_text;
}

int SCR_AnalyseParamSQL(SCR_DESCSTMT *rec, const char *sql, unsigned charset)
{
    if (!rec)
        return kErrGeneral;
    FreeProbes(rec);
    int rc = SCR_ParseStmt(&rec->stmt, sql, charset);
    if (rc != kErrNone)
        return rc;
    try {
        if (QuoteNames(rec->stmt.tree, charset) != kErrNone)
            return kErrNone;  // nothing can be described from a tree not rebuilt
        // A walker that stops early leaves what it wrote; the caller's count check
        // decides what to describe.
        return Walk(rec) == kErrMemory ? kErrMemory : kErrNone;
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
}

void SCR_DescAnalysisFree(SCR_DESCSTMT *rec)
{
    if (!rec)
        return;
    FreeProbes(rec);
    SCR_Free(&rec->stmt);
}
