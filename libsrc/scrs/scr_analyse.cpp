// SQL statement analysis: the record, the flags of a SELECT, its tables, items and
// ORDER BY keys, the rewrites, and the caller's side of the marker protocol.
//
// The statement's own clauses are reached by walking down the SELECT blocks
// themselves (root, SELECT block, FROM part, then one clause among its
// direct children), never by a search of the whole tree: a derived table in the FROM
// list or a subquery in an ON condition has clauses of its own that a search would
// meet first.
#include "scrs/scr_analyse.h"

#include <cctype>
#include <charconv>
#include <strings.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "drv_pgr95/pg_template.h"
#include "scrs/scr_clauses.h"
#include "scrs/scr_parse.h"
#include "scrs/scr_text.h"
#include "util/error_code.h"
#include "util/utalloc.h"

using namespace scr_detail;

namespace {

char *Dup(std::string_view s)
{
    return s.empty() ? s_strndup("", 0) : s_strndup(s.data(), s.size());
}

// Copies s into a fixed field of size max + 1; false when it does not fit.
template <size_t N>
bool CopyField(char (&field)[N], std::string_view s)
{
    if (s.size() >= N)
        return false;
    if (!s.empty())
        std::memcpy(field, s.data(), s.size());
    field[s.size()] = '\0';
    return true;
}

// Rebuilds the root's text: 0, or kErrGeneral without a tree.
int Regenerate(SCR_STMT *stmt)
{
    return SCR_TreeText(stmt->tree) == 1 ? kErrNone : kErrGeneral;
}

// The text of a node's subtree (see SCR_NodeText).
std::string Text(const SCR_NODE *node, size_t max = SIZE_MAX)
{
    return SCR_NodeText(node, max);
}

// The statement's ORDER BY option: the one after the last SELECT block of the
// UNION chain (where the grammar puts it), or the statement's own when that is the
// one that holds the clause.  Null when the statement is not a SELECT.
SCR_NODE *OrderByOption(SCR_STMT *stmt)
{
    SCR_NODE *root = stmt ? stmt->tree : nullptr;
    SCR_NODE *last = FirstSpec(root);
    if (!last)
        return nullptr;
    for (SCR_NODE *next = NextSpec(last); next; next = NextSpec(next))
        last = next;
    SCR_NODE *own = ChildOf(TableExprOf(last), kScrOrderByOption);
    if (own && own->tmpl)
        return own;
    SCR_NODE *outer = ChildOf(root, kScrOrderByOption);
    if (outer && outer->tmpl)
        return outer;
    return own ? own : outer;
}

// The clause option of kind of the first SELECT block's FROM part.
SCR_NODE *FirstClause(SCR_STMT *stmt, uint32_t kind)
{
    return ChildOf(TableExprOf(FirstSpec(stmt ? stmt->tree : nullptr)), kind);
}

// Finds a node of kind anywhere below the root (subqueries included).
SCR_NODE *FindAnywhere(SCR_NODE *root, uint32_t kind)
{
    SCR_NODE *found = nullptr;
    SCR_SubtreeWalk(root, SCR_KindFinder, kind, &found);
    return found;
}

// Splits a table name as written into qualifier, owner and name.
void SplitTableName(std::string_view t, std::string_view *qualifier, std::string_view *owner,
                    std::string_view *name)
{
    *qualifier = *owner = {};
    size_t at = FindOutside(t, '@', false);
    if (at != std::string_view::npos) {
        t = t.substr(0, at);
        size_t dot = FindOutside(t, '.', false);
        if (dot != std::string_view::npos) {
            *owner = t.substr(0, dot);
            *name = t.substr(dot + 1);
        } else {
            *name = t;
        }
        return;
    }
    size_t last = FindOutside(t, '.', true);
    if (last != std::string_view::npos) {
        *name = t.substr(last + 1);
        std::string_view before = t.substr(0, last);
        size_t dot = FindOutside(before, '.', false);
        size_t colon = FindOutside(before, ':', false);
        if (dot != std::string_view::npos) {
            *qualifier = before.substr(0, dot);
            *owner = before.substr(dot + 1);
        } else if (colon != std::string_view::npos) {
            *qualifier = before.substr(0, colon);
            *owner = before.substr(colon + 1);
        } else {
            *owner = before;
        }
        return;
    }
    size_t colon = FindOutside(t, ':', false);
    if (colon != std::string_view::npos) {
        *qualifier = t.substr(0, colon);
        *name = t.substr(colon + 1);
        return;
    }
    *name = t;
}

// Splits a column reference's text into owner, table and name.
void SplitColumnName(std::string_view t, std::string_view *owner, std::string_view *table,
                     std::string_view *name)
{
    *owner = *table = {};
    size_t first = FindOutside(t, '.', false);
    if (first == std::string_view::npos) {
        *name = t;
        return;
    }
    std::string_view rest = t.substr(first + 1);
    size_t second = FindOutside(rest, '.', false);
    if (second == std::string_view::npos) {
        *table = t.substr(0, first);
        *name = rest;
        return;
    }
    *owner = t.substr(0, first);
    *table = rest.substr(0, second);
    *name = rest.substr(second + 1);
}

int ListTables(SCR_STMT *stmt, SCR_ARRAY *list, int keep_qualifier, uint32_t *derived)
{
    if (derived)
        *derived = 0;
    if (!stmt || !list || !stmt->tree || stmt->tree->kind != kScrSelect)
        return kErrGeneral;
    SCR_NODE *qs = FirstSpec(stmt->tree);
    SCR_NODE *te = TableExprOf(qs);
    if (!qs || !te)
        return kErrGeneral;
    SCR_NODE *refs = ChildOf(te, kScrTableRefList);
    if (!refs)
        return kErrNone;
    StatementTables tables;
    if (!CollectTables(refs, &tables))
        return kErrMemory;
    if (derived)
        *derived = static_cast<uint32_t>(tables.derived.size());
    if (tables.named.empty())
        return tables.derived.empty() ? kErrGeneral : kErrNone;
    for (SCR_NODE *ref : tables.named) {
        SCR_NODE *alias = FindAnywhere(ref, kScrCorrelationName);
        SCR_NODE *tn = FindAnywhere(ref, kScrTableName);
        if (!tn)
            return kErrGeneral;
        std::string_view q, o, n;
        const std::string name = Text(tn);
        SplitTableName(name, &q, &o, &n);
        SCR_TBLDESC d{};
        d.qualifier = Dup(keep_qualifier ? q : std::string_view());
        d.owner = Dup(o);
        d.name = Dup(n);
        d.alias = Dup(alias ? Text(alias) : std::string());
        if (!SCR_ArrayAppend(list, &d)) {
            SCR_TblDescFree(&d);
            return kErrMemory;
        }
    }
    return kErrNone;
}

void MakeLeaf(SCR_NODE *node, const char *text);

// The named tables of the first SELECT block's FROM list (in SCR_TablesGet's order)
// take the names given, written as they stand.
int TablesRename(SCR_STMT *stmt, const char *const *names, uint32_t count)
{
    if (!stmt->tree || stmt->tree->kind != kScrSelect)
        return kErrGeneral;
    SCR_NODE *refs = ChildOf(TableExprOf(FirstSpec(stmt->tree)), kScrTableRefList);
    StatementTables tables;
    if (!refs || !CollectTables(refs, &tables))
        return refs ? kErrMemory : kErrGeneral;
    if (tables.named.size() != count)
        return kErrGeneral;
    for (uint32_t i = 0; i < count; ++i) {
        SCR_NODE *tn = FindAnywhere(tables.named[i], kScrTableName);
        if (!tn || !names[i])
            return kErrGeneral;
        MakeLeaf(tn, names[i]);
    }
    return Regenerate(stmt);
}

// The flag finders of a SELECT, in their order.
int FindFlags(SCR_STMT *stmt, int keep_qualifier)
{
    auto set = [stmt](uint16_t flag, bool on) {
        stmt->flags = static_cast<uint16_t>(on ? stmt->flags | flag : stmt->flags & ~flag);
    };
    SCR_NODE *order = OrderByOption(stmt);
    if (!order)
        return kErrGeneral;
    set(SCR_F_ORDERBY, order->tmpl != nullptr);

    SCR_NODE *group = FirstClause(stmt, kScrGroupBy);
    if (!group)
        return kErrGeneral;
    set(SCR_F_GROUPBY, group->tmpl != nullptr);

    SCR_NODE *unionOpt = FirstClause(stmt, kScrUnionOption);
    if (!unionOpt)
        return kErrGeneral;
    set(SCR_F_UNION, unionOpt->tmpl != nullptr);

    // Several tables: every table reference of the statement's FROM list counts,
    // derived tables included (a join with one is a join all the same).
    SCR_ARRAY *scratch = SCR_ArrayNew(sizeof(SCR_TBLDESC));
    if (!scratch)
        return kErrMemory;
    uint32_t derived = 0;
    int rc;
    try {
        rc = ListTables(stmt, scratch, keep_qualifier, &derived);
    } catch (const std::bad_alloc &) {
        rc = kErrMemory;
    }
    uint32_t count = scratch->count + derived;
    SCR_ArrayFree(&scratch, SCR_TblDescFree);
    if (rc != kErrNone)
        return rc;
    set(SCR_F_MULTITABLE, count >= 2);

    // A set function anywhere (subqueries too) and an outer join anywhere: both only
    // ever refuse something, so looking too widely errs on the safe side.
    SCR_NODE *qs = FirstSpec(stmt->tree);
    if (!qs)
        return kErrGeneral;
    if (FindAnywhere(stmt->tree, kScrSetFunction))
        stmt->flags |= SCR_F_AGGREGATE;
    if (FindAnywhere(stmt->tree, kScrOuterSide))
        stmt->flags |= SCR_F_OUTERJOIN;
    return kErrNone;
}

template <typename Rec>
int SplitInto(SCR_NODE *node, Rec *rec)
{
    if (!node || !rec)
        return kErrGeneral;
    std::string_view o, t, n;
    const std::string text = Text(node);
    SplitColumnName(text, &o, &t, &n);
    rec->alias[0] = rec->qualifier[0] = '\0';
    if (!CopyField(rec->owner, o) || !CopyField(rec->table, t) || !CopyField(rec->name, n))
        return kErrGeneral;
    return kErrNone;
}

// Classifies one select item into d (cleared by the caller).
int ClassifyItem(SCR_NODE *item, SCS_COLDESC *d)
{
    if (IsStarList(item)) {
        d->item_kind = kScsItemAll;
        return kErrNone;
    }
    if (SCR_NODE *label = ChildOf(item, kScrColumnAlias)) {
        if (!CopyField(d->label, label->text))
            return kErrGeneral;
    }
    if (SCR_NODE *star = ChildOf(item, kScrTableName)) {
        d->item_kind = kScsItemTableAll;
        return CopyField(d->table, Text(star)) ? kErrNone : kErrGeneral;
    }
    d->item_kind = kScsItemExpression;
    // The expression without its label: the label is kept apart.  One byte past the
    // field tells whether the cut falls inside a character.
    SCR_NODE *value = item->first_child;
    const std::string text = Text(value != nullptr ? value : item, kScsNameMax + 1);
    CopyField(d->name, Utf8Prefix(text, kScsNameMax));
    SCR_NODE *ve = FindAnywhere(item, kScrValueExpr);
    if (!ve)
        return kErrGeneral;
    while (ve->child_count == 1) {
        SCR_NODE *term = FindAnywhere(ve, kScrTerm);
        if (!term)
            return kErrGeneral;
        if (term->child_count > 1)
            break;
        SCR_NODE *factor = FindAnywhere(term, kScrFactor);
        if (!factor)
            return kErrGeneral;
        if (Text(factor).find_first_of("+-") != std::string::npos)
            break;
        SCR_NODE *primary = FindAnywhere(factor, kScrPrimary);
        if (!primary)
            return kErrGeneral;
        if (Text(primary, 1) == "(")
            break;
        if (FindAnywhere(primary, kScrSetFunction) || FindAnywhere(primary, kScrFunctionCall) ||
            FindAnywhere(primary, kScrScalarFnEscape) || FindAnywhere(primary, kScrCast) ||
            FindAnywhere(primary, kScrCollate))
            break;
        SCR_NODE *inner = nullptr;
        SCR_TreeWalk(primary->first_child, SCR_KindFinder, kScrValueExpr, &inner);
        if (inner) {
            ve = inner;
            continue;
        }
        if (SCR_NODE *col = FindAnywhere(primary, kScrColumnRef)) {
            d->name[0] = '\0';
            d->item_kind = kScsItemColumn;
            return SplitInto(col, d);
        }
        break;
    }
    return kErrNone;
}

int SelectItems(SCR_STMT *stmt, SCR_ARRAY *list)
{
    SCR_NODE *sel = ChildOf(FirstSpec(stmt->tree), kScrSelectList);
    if (!sel)
        return kErrGeneral;
    if (Text(sel, 2) == "*") {
        SCS_COLDESC d{};
        d.item_kind = kScsItemAll;
        return SCR_ArrayAppend(list, &d) ? kErrNone : kErrMemory;
    }
    NodeList items;
    if (!SelectItemNodes(sel, &items))
        return kErrMemory;
    if (items.empty())
        return kErrGeneral;
    for (SCR_NODE *item : items) {
        SCS_COLDESC d{};
        int rc = ClassifyItem(item, &d);
        if (rc != kErrNone)
            return rc;
        if (!SCR_ArrayAppend(list, &d))
            return kErrMemory;
    }
    return kErrNone;
}

// The sort keys of the statement's ORDER BY, or an error.
int SortKeys(SCR_STMT *stmt, NodeList *keys)
{
    SCR_NODE *order = OrderByOption(stmt);
    if (!order)
        return kErrGeneral;
    if (!CollectBelow(order, kScrSortKey, keys))
        return kErrMemory;
    return kErrNone;
}

uint32_t ColumnNumber(std::string_view digits)
{
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || v > UINT32_MAX)
        return UINT32_MAX;
    (void)end;
    return static_cast<uint32_t>(v);
}

int OrderKeys(SCR_STMT *stmt, SCR_ARRAY *list)
{
    NodeList keys;
    int rc = SortKeys(stmt, &keys);
    if (rc != kErrNone)
        return rc;
    if (keys.empty())
        return kErrGeneral;
    for (SCR_NODE *key : keys) {
        SCS_SORTDESC d{};
        SCR_NODE *ordering = FindAnywhere(key, kScrOrdering);
        if (!ordering)
            return kErrGeneral;
        d.descending = Text(ordering).find("DESC") != std::string::npos ? 1 : 0;
        if (SCR_NODE *num = FindAnywhere(key, kScrUnsignedInteger)) {
            stmt->flags |= SCR_F_ORDERBYNUM;
            d.colnum = ColumnNumber(Text(num));
        } else {
            SCR_NODE *col = FindAnywhere(key, kScrColumnRef);
            if (!col || !CopyField(d.expr, Text(col)))
                return kErrGeneral;
            if ((rc = SplitInto(col, &d)) != kErrNone)
                return rc;
        }
        if (!SCR_ArrayAppend(list, &d))
            return kErrMemory;
    }
    return kErrNone;
}

int NumsReplace(SCR_STMT *stmt, SCR_ARRAY *sortlist)
{
    if (!sortlist)
        return kErrGeneral;
    if (sortlist->count == 0)
        return kErrNone;
    SCR_NODE *clause = ChildOf(OrderByOption(stmt), kScrOrderBy);
    if (!clause)
        return kErrGeneral;
    NodeList nums;
    if (!CollectBelow(clause, kScrUnsignedInteger, &nums))
        return kErrMemory;
    for (SCR_NODE *leaf : nums) {
        const std::string digits = Text(leaf);
        if (!std::isdigit(static_cast<unsigned char>(digits.c_str()[0])))
            return kErrGeneral;
        uint32_t n = ColumnNumber(digits);
        const SCS_SORTDESC *match = nullptr;
        for (uint32_t i = 0; i < sortlist->count && !match; i++) {
            auto *e = static_cast<const SCS_SORTDESC *>(SCR_ArrayAt(sortlist, i));
            if (e->colnum == n)
                match = e;
        }
        if (!match)
            return kErrGeneral;
        SCR_NodeSetText(leaf, match->expr);
    }
    // A key that names a select-list item by its output name carries that item's
    // number too (the cursor layer resolved it): it becomes the item's column, so that
    // the statements built from this one, whose select lists differ, keep its order.
    NodeList keys;
    int rc = SortKeys(stmt, &keys);
    if (rc != kErrNone)
        return rc;
    if (keys.size() == sortlist->count) {
        for (uint32_t i = 0; i < sortlist->count; i++) {
            auto *e = static_cast<const SCS_SORTDESC *>(SCR_ArrayAt(sortlist, i));
            SCR_NODE *col = FindAnywhere(keys[i], kScrColumnRef);
            if (e->colnum != 0 && col)
                MakeLeaf(col, e->expr);
        }
    }
    return Regenerate(stmt);
}

int Reverse(SCR_STMT *stmt)
{
    NodeList keys;
    int rc = SortKeys(stmt, &keys);
    if (rc != kErrNone)
        return rc;
    for (SCR_NODE *key : keys) {
        SCR_NODE *ordering = FindAnywhere(key, kScrOrdering);
        if (!ordering)
            return kErrGeneral;
        SCR_NodeSetText(ordering, Text(ordering).find("DESC") != std::string::npos ? "" : "DESC");
    }
    rc = Regenerate(stmt);
    return keys.empty() ? kErrGeneral : rc;
}

// Makes node a leaf whose text is text.
void MakeLeaf(SCR_NODE *node, const char *text)
{
    SCR_NodeMakeLeaf(node, text);
}

void MarkLeaf(SCR_NODE *node)
{
    MakeLeaf(node, SCR_MARKER);
}

int SelListMark(SCR_STMT *stmt)
{
    SCR_NODE *sel = ChildOf(FirstSpec(stmt->tree), kScrSelectList);
    if (!sel)
        return kErrGeneral;
    MarkLeaf(sel);
    return Regenerate(stmt);
}

// Replaces a node's template by a copy of tmpl.
void SetTemplate(SCR_NODE *node, std::string_view tmpl)
{
    SCR_NodeSetTemplate(node, tmpl.data(), tmpl.size());
}

int WhereMark(SCR_STMT *stmt)
{
    SCR_NODE *where = FirstClause(stmt, kScrWhereOption);
    if (!where)
        return kErrGeneral;
    if (where->tmpl) {
        stmt->flags |= SCR_F_WHERE;
        SCR_NODE *clause = ChildOf(where, kScrWhereClause);
        if (!clause)
            return kErrGeneral;
        const char arg1[] = {static_cast<char>(kTplEscape), static_cast<char>(kTplArg), 1, 0};
        SetTemplate(clause, std::string("WHERE ") + SCR_MARKER + " AND (" + arg1 + ")");
    } else {
        stmt->flags &= static_cast<uint16_t>(~SCR_F_WHERE);
        MarkLeaf(where);
    }
    return Regenerate(stmt);
}

int OrderByMark(SCR_STMT *stmt)
{
    SCR_NODE *order = OrderByOption(stmt);
    if (!order)
        return kErrGeneral;
    if (order->tmpl) {
        stmt->flags |= SCR_F_ORDERBY;
        SCR_NODE *clause = ChildOf(order, kScrOrderBy);
        if (!clause || !clause->tmpl)
            return kErrGeneral;
        SetTemplate(clause, std::string(clause->tmpl) + SCR_MARKER);
    } else {
        stmt->flags &= static_cast<uint16_t>(~SCR_F_ORDERBY);
        MarkLeaf(order);
    }
    return Regenerate(stmt);
}

int OrderByDrop(SCR_STMT *stmt)
{
    SCR_NODE *order = OrderByOption(stmt);
    if (!order)
        return kErrGeneral;
    // A marker there is one of the statement's parameters: its place must stay.
    if (!order->tmpl || HasMarker(order))
        return kErrNone;
    MakeLeaf(order, "");
    return Regenerate(stmt);
}

// Runs op on a record, turning an allocation failure into kErrMemory.
template <typename Op>
int Guarded(SCR_STMT *stmt, Op &&op)
{
    if (!stmt || !stmt->tree)
        return kErrGeneral;
    try {
        return op();
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
}

// The aggregate functions a PostgreSQL server has built in, besides the five set
// functions the grammar reads as such (sorted, lower case).  A call of one of these
// names in a select list aggregates the rows; user-defined aggregates are not known
// without asking the server's catalog.
bool IsBuiltInAggregate(const std::string &name)
{
    static constexpr std::string_view kNames[] = {
        "array_agg",   "bit_and",        "bit_or",      "bool_and",     "bool_or",
        "corr",        "covar_pop",      "covar_samp",  "every",        "json_agg",
        "json_object_agg", "jsonb_agg",  "jsonb_object_agg", "regr_avgx", "regr_avgy",
        "regr_count",  "regr_intercept", "regr_r2",     "regr_slope",   "regr_sxx",
        "regr_sxy",    "regr_syy",       "stddev",      "stddev_pop",   "stddev_samp",
        "string_agg",  "var_pop",        "var_samp",    "variance",     "xmlagg",
    };
    std::string lower(name);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("pg_catalog.", 0) == 0)
        lower.erase(0, std::strlen("pg_catalog."));
    for (std::string_view known : kNames)
        if (lower == known)
            return true;
    return false;
}

}  // namespace

void SCR_Init(SCR_STMT *stmt)
{
    if (!stmt)
        return;
    *stmt = SCR_STMT{};
    stmt->kind = kScrKindNone;
}

void SCR_Free(SCR_STMT *stmt)
{
    if (!stmt)
        return;
    s_free(stmt->text);
    s_free(stmt->rewritten);
    s_free(stmt->message);
    SCR_TreeFree(&stmt->tree, SCR_NodeRelease);
    SCR_Init(stmt);
}

void SCR_DropTree(SCR_STMT *stmt)
{
    if (stmt)
        SCR_TreeFree(&stmt->tree, SCR_NodeRelease);
}

int SCR_ParseStmt(SCR_STMT *stmt, const char *sql, unsigned charset)
{
    if (!stmt || !sql)
        return kErrGeneral;
    try {
        while (*sql == ' ' || *sql == '\t' || *sql == '\n' || *sql == '\r' || *sql == '\f' ||
               *sql == '\v')
            ++sql;
        SCR_Free(stmt);
        stmt->text = s_strdup(sql);
        stmt->kind = 0;
        std::string message, position;
        SCR_NODE *root = nullptr;
        int result = SCR_ParseText(stmt->text, &root, &message, &position, charset);
        stmt->tree = root;
        if (result != kScrParseOk) {
            stmt->rewritten = Dup(position);
            stmt->message = Dup(message);
            return kErrSyntax;
        }
        stmt->kind = static_cast<int32_t>(root->kind);
        return Regenerate(stmt);
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
}

int SCR_AnalyseSQL(SCR_STMT *stmt, const char *sql, int parse_only, int keep_qualifier,
                   unsigned charset)
{
    int rc = SCR_ParseStmt(stmt, sql, charset);
    if (rc != kErrNone || parse_only || stmt->kind != kScrSelect)
        return rc;
    return Guarded(stmt, [&] { return FindFlags(stmt, keep_qualifier); });
}

int SCR_TablesGet(SCR_STMT *stmt, SCR_ARRAY *list, int keep_qualifier, uint32_t *derived)
{
    return Guarded(stmt, [&] { return ListTables(stmt, list, keep_qualifier, derived); });
}

int SCR_TablesRename(SCR_STMT *stmt, const char *const *names, uint32_t count)
{
    return Guarded(stmt, [&] { return TablesRename(stmt, names, count); });
}

int SCR_SelectDistinct(SCR_STMT *stmt)
{
    if (!stmt || !stmt->tree || stmt->tree->kind != kScrSelect)
        return 0;
    SCR_NODE *prefix = ChildOf(FirstSpec(stmt->tree), kScrSelectPrefix);
    SCR_NODE *q = ChildOf(prefix, kScrSetQuantifier);
    return q && strcasecmp(SCR_NodeText(q).c_str(), "DISTINCT") == 0 ? 1 : 0;
}

int SCR_SelectAggregates(SCR_STMT *stmt)
{
    if (!stmt || !stmt->tree || stmt->tree->kind != kScrSelect)
        return 0;
    SCR_NODE *having = FirstClause(stmt, kScrHaving);
    if (having && having->tmpl)
        return 1;
    SCR_NODE *list = ChildOf(FirstSpec(stmt->tree), kScrSelectList);
    NodeList found, calls;
    // When memory runs out the answer errs on the side that serves every statement.
    if (!CollectBelow(list, kScrSetFunction, &found) ||
        !CollectBelow(list, kScrFunctionCall, &calls))
        return 1;
    if (!found.empty())
        return 1;
    for (SCR_NODE *call : calls) {
        SCR_NODE *name = ChildOf(call, kScrFunctionName);
        if (name && IsBuiltInAggregate(SCR_NodeText(name)))
            return 1;
    }
    return 0;
}

std::string SCR_SelectListText(SCR_STMT *stmt)
{
    if (!stmt || !stmt->tree || stmt->tree->kind != kScrSelect)
        return std::string();
    SCR_NODE *sel = ChildOf(FirstSpec(stmt->tree), kScrSelectList);
    return sel ? SCR_NodeText(sel) : std::string();
}

void SCR_TblDescFree(void *entry)
{
    auto *d = static_cast<SCR_TBLDESC *>(entry);
    if (!d)
        return;
    s_free(d->qualifier);
    s_free(d->owner);
    s_free(d->name);
    s_free(d->alias);
    s_free(d->columns);
    *d = SCR_TBLDESC{};
}

int SCR_SelectItemsGet(SCR_STMT *stmt, SCR_ARRAY *list)
{
    if (!list)
        return kErrGeneral;
    return Guarded(stmt, [&] { return SelectItems(stmt, list); });
}

int SCR_OrderByKeysGet(SCR_STMT *stmt, SCR_ARRAY *list)
{
    if (!list)
        return kErrGeneral;
    return Guarded(stmt, [&] { return OrderKeys(stmt, list); });
}

int SCR_OrderByNumsReplace(SCR_STMT *stmt, SCR_ARRAY *sortlist)
{
    return Guarded(stmt, [&] { return NumsReplace(stmt, sortlist); });
}

int SCR_OrderByReverse(SCR_STMT *stmt)
{
    return Guarded(stmt, [&] { return Reverse(stmt); });
}

int SCR_SelListMark(SCR_STMT *stmt)
{
    return Guarded(stmt, [&] { return SelListMark(stmt); });
}

int SCR_WhereMark(SCR_STMT *stmt)
{
    return Guarded(stmt, [&] { return WhereMark(stmt); });
}

int SCR_OrderByMark(SCR_STMT *stmt)
{
    return Guarded(stmt, [&] { return OrderByMark(stmt); });
}

int SCR_OrderByDrop(SCR_STMT *stmt)
{
    return Guarded(stmt, [&] { return OrderByDrop(stmt); });
}

int SCR_ColNameSplit(SCR_NODE *node, SCS_COLDESC *desc)
{
    return SplitInto(node, desc);
}

int SCR_MarkerFill(mpl_t *pool, const char *text, const char *arg)
{
    const char *marker = text ? std::strstr(text, SCR_MARKER) : nullptr;
    if (!marker)
        return kErrGeneral;
    mpl_t tmpl;
    mpl_init(&tmpl);
    try {
        SqlTemplateAppendText(&tmpl, text, static_cast<size_t>(marker - text));
        const char insert[] = {static_cast<char>(kTplEscape), static_cast<char>(kTplArg), 1};
        mpl_grow(&tmpl, insert, sizeof insert);
        const char *rest = marker + sizeof SCR_MARKER - 1;
        SqlTemplateAppendText(&tmpl, rest, std::strlen(rest));
        mpl_grow1(&tmpl, '\0');
        char *args[1] = {const_cast<char *>(arg ? arg : "")};
        SqlTemplateExpand(pool, mpl_finish(&tmpl), args, 1);
    } catch (...) {
        mpl_destroy(&tmpl);
        throw;
    }
    mpl_destroy(&tmpl);
    return kErrNone;
}
