// Statement analysis: text -> kind, flags, tables, select items and ORDER BY keys, the
// rewrites with their markers, and the marker protocol on the caller's side.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scr_test_util.h"
#include "scrs/scr_analyse.h"
#include "scrs/scr_param_desc.h"
#include "scrs/scr_text.h"
#include "util/error_code.h"
#include "util/mem_pool.h"

namespace {

// An analysis record that frees itself.
struct Analysis {
    SCR_STMT s;
    Analysis() { SCR_Init(&s); }
    ~Analysis() { SCR_Free(&s); }
    int Run(const char *sql, int parseOnly = 0, int keepQualifier = 1)
    {
        return SCR_AnalyseSQL(&s, sql, parseOnly, keepQualifier);
    }
    std::string Text() const { return s.tree && s.tree->text ? s.tree->text : ""; }
};

// A list of records of one type that frees itself (tables with SCR_TblDescFree).
template <typename T>
struct List {
    SCR_ARRAY *a = SCR_ArrayNew(sizeof(T));
    ~List() { SCR_ArrayFree(&a, std::is_same_v<T, SCR_TBLDESC> ? SCR_TblDescFree : nullptr); }
    T &operator[](uint32_t i) { return *static_cast<T *>(SCR_ArrayAt(a, i)); }
    uint32_t size() const { return a->count; }
};

// Lists what get(list) appends, one entry per format(entry), joined by "; "; "error N"
// when it fails.
template <typename T, typename Get, typename Format>
std::string Listed(Get &&get, Format &&format)
{
    List<T> l;
    int rc = get(l.a);
    if (rc != kErrNone)
        return "error " + std::to_string(rc);
    std::string out;
    for (uint32_t i = 0; i < l.size(); i++)
        out += (i ? "; " : "") + format(l[i]);
    return out;
}

std::string Tables(SCR_STMT *s, int keepQualifier = 1)
{
    return Listed<SCR_TBLDESC>([&](SCR_ARRAY *a) { return SCR_TablesGet(s, a, keepQualifier); },
                               [](const SCR_TBLDESC &t) {
                                   return std::string(t.qualifier) + "|" + t.owner + "|" + t.name +
                                          "|" + t.alias;
                               });
}

std::string Items(SCR_STMT *s)
{
    return Listed<SCS_COLDESC>([&](SCR_ARRAY *a) { return SCR_SelectItemsGet(s, a); },
                               [](const SCS_COLDESC &c) {
                                   return std::to_string(c.item_kind) + ":" + c.owner + "|" +
                                          c.table + "|" + c.name +
                                          (c.label[0] ? std::string(" (") + c.label + ")" : "");
                               });
}

std::string Keys(SCR_STMT *s)
{
    return Listed<SCS_SORTDESC>([&](SCR_ARRAY *a) { return SCR_OrderByKeysGet(s, a); },
                                [](const SCS_SORTDESC &k) {
                                    return (k.colnum ? "#" + std::to_string(k.colnum)
                                                     : std::string(k.expr)) +
                                           (k.descending ? " desc" : "");
                                });
}

// The statement's analysis in one line per aspect.
struct AnalysisCase {
    const char *sql;
    int32_t kind;
    uint16_t flags;
    const char *tables;  // qualifier|owner|name|alias; ...  (null: not a SELECT)
    const char *items;   // kind:owner|table|name; ...
    const char *keys;    // expr or #colnum, " desc"
};

const AnalysisCase kCases[] = {
    {" \t\n SELECT a FROM t", 74, 0, "||t|", "4:||a", "error 15"},
    {"SELECT a FROM t ORDER BY a", 74, SCR_F_ORDERBY, "||t|", "4:||a", "a"},
    {"SELECT a, COUNT(*) FROM t GROUP BY a", 74, SCR_F_GROUPBY | SCR_F_AGGREGATE, "||t|",
     "4:||a; 3:||COUNT (*)", "error 15"},
    {"SELECT a FROM t UNION SELECT b FROM u", 74, SCR_F_UNION, "||t|", "4:||a", "error 15"},
    {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 DESC", 74,
     SCR_F_UNION | SCR_F_ORDERBY, "||t|", "4:||a", "#1 desc"},
    {"SELECT * FROM t1, t2 x", 74, SCR_F_MULTITABLE, "||t1|; ||t2|x", "1:||", "error 15"},
    {"SELECT * FROM t1 INNER JOIN t2 ON t1.a = t2.a", 74, SCR_F_MULTITABLE, "||t1|; ||t2|",
     "1:||", "error 15"},
    // A JOIN without its type is an inner join, written back as it was written.
    {"SELECT * FROM t1 JOIN t2 x ON t1.a = x.a JOIN t3 ON t3.b = x.b", 74, SCR_F_MULTITABLE,
     "||t1|; ||t2|x; ||t3|", "1:||", "error 15"},
    {"SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}", 74,
     SCR_F_MULTITABLE | SCR_F_OUTERJOIN, "||t1|; ||t2|", "1:||", "error 15"},
    {"SELECT * FROM t1, t2 WHERE t1.a *= t2.a", 74, SCR_F_MULTITABLE | SCR_F_OUTERJOIN,
     "||t1|; ||t2|", "1:||", "error 15"},
    {"SELECT a FROM t WHERE b > (SELECT MAX(c) FROM u)", 74, SCR_F_AGGREGATE, "||t|", "4:||a",
     "error 15"},
    {"SELECT t.*, e.a, o.t.a, a+1, -a, (a), COUNT(a), UPPER(a) FROM t e", 74, SCR_F_AGGREGATE,
     "||t|e",
     "2:|t|; 4:|e|a; 4:o|t|a; 3:||a + 1; 3:||- a; 3:||( a ); 3:||COUNT( a ); 3:||UPPER( a )",
     "error 15"},
    // An item's label is kept apart from its expression or column.
    {"SELECT a + 1 AS x, b y, t.c AS \"Z\" FROM t", 74, 0, "||t|", "3:||a + 1 (x); 4:||b (y); 4:|t|c (\"Z\")",
     "error 15"},
    // Only a select item written as t.* is one: a literal holding ".*" is an expression.
    {"SELECT 'x.*', t.* FROM t", 74, 0, "||t|", "3:||'x.*'; 2:|t|", "error 15"},
    {"SELECT a FROM t ORDER BY 2 DESC, b", 74, SCR_F_ORDERBY, "||t|", "4:||a",
     "#2 desc; b"},
    // Column numbers are kept whole: 256 and 257 do not wrap to 0 and 1.
    {"SELECT a FROM t ORDER BY 256, 257, 99999999999", 74, SCR_F_ORDERBY,
     "||t|", "4:||a", "#256; #257; #4294967295"},
    // The clauses are the statement's own: a derived table's or an ON subquery's
    // ORDER BY, GROUP BY, UNION, WHERE and tables are not.
    {"SELECT x FROM (SELECT b FROM u GROUP BY b UNION SELECT c FROM v ORDER BY 1) d", 74, 0,
     "", "4:||x", "error 15"},
    {"SELECT x FROM t, (SELECT b FROM u) d", 74, SCR_F_MULTITABLE, "||t|", "4:||x", "error 15"},
    {"SELECT x FROM t INNER JOIN u ON t.a IN (SELECT b FROM w GROUP BY b)", 74, SCR_F_MULTITABLE,
     "||t|; ||u|", "4:||x", "error 15"},
    {"SELECT (SELECT b FROM u), x FROM t", 74, 0, "||t|", "3:||( SELECT  b FROM u    ); 4:||x",
     "error 15"},
    // Not analysed further.
    {"{call p(?)}", 61, 0, nullptr, nullptr, nullptr},
    {"CREATE TABLE x (a int)", 0, 0, nullptr, nullptr, nullptr},
    {"DELETE FROM t WHERE CURRENT OF c", 18, 0, nullptr, nullptr, nullptr},
    {"INSERT INTO t VALUES (1)", 28, 0, nullptr, nullptr, nullptr},
};

TEST(ScrAnalyse, AnalysisTable)
{
    for (const AnalysisCase &c : kCases) {
        SCOPED_TRACE(c.sql);
        Analysis a;
        ASSERT_EQ(a.Run(c.sql), kErrNone) << (a.s.message ? a.s.message : "");
        EXPECT_EQ(a.s.kind, c.kind);
        EXPECT_EQ(a.s.flags, c.flags);
        EXPECT_EQ(a.s.text[0], c.sql[std::strspn(c.sql, " \t\n")]);
        if (c.kind != 74) {
            EXPECT_EQ(Tables(&a.s), "error 15");
            continue;
        }
        if (c.tables) {
            EXPECT_EQ(Tables(&a.s), c.tables);
        }
        if (c.items) {
            EXPECT_EQ(Items(&a.s), c.items);
        }
        if (c.keys) {
            EXPECT_EQ(Keys(&a.s), c.keys);
            // Column-number keys are flagged by the key listing.
            EXPECT_EQ((a.s.flags & SCR_F_ORDERBYNUM) != 0, std::strchr(c.keys, '#') != nullptr);
        }
    }
}

TEST(ScrAnalyse, TableNamesSplitAndQualifiersKeptOnRequest)
{
    Analysis a;
    ASSERT_EQ(a.Run("SELECT a FROM t, o.t, q.o.t, q..t, q:t, q:o.t, o.t@1"), kErrNone);
    EXPECT_EQ(Tables(&a.s, 1), "||t|; |o|t|; q|o|t|; q||t|; q||t|; q|o|t|; |o|t|");
    EXPECT_EQ(Tables(&a.s, 0), "||t|; |o|t|; |o|t|; ||t|; ||t|; |o|t|; |o|t|");
}

TEST(ScrAnalyse, FailedParseKeepsPositionAndMessage)
{
    Analysis a;
    EXPECT_EQ(a.Run("SELECT a FROM WHERE"), kErrSyntax);
    EXPECT_EQ(a.s.kind, 0);
    ASSERT_NE(a.s.rewritten, nullptr);
    EXPECT_EQ(std::string(a.s.rewritten).back(), '^');
    ASSERT_NE(a.s.message, nullptr);
    EXPECT_STRNE(a.s.message, "");
    // The record can be analysed again.
    EXPECT_EQ(a.Run("SELECT a FROM t"), kErrNone);
    EXPECT_EQ(a.s.kind, 74);
    SCR_Free(&a.s);
    EXPECT_EQ(a.s.kind, kScrKindNone);
    EXPECT_EQ(a.s.tree, nullptr);
}

// The caller's substitution of the marker, as the cursor layer does it.
std::string Fill(const std::string &text, const char *arg)
{
    mpl_t pool;
    mpl_init(&pool);
    std::string out = "(no marker)";
    if (SCR_MarkerFill(&pool, text.c_str(), arg) == kErrNone)
        out = scrtest::Squash(mpl_finish(&pool));
    mpl_destroy(&pool);
    return out;
}

TEST(ScrAnalyse, RewritesLeaveTheMarkerWhereTheCallersTextGoes)
{
    struct {
        const char *sql;
        int (*rewrite)(SCR_STMT *);
        const char *arg;
        const char *want;  // the regenerated text with the marker filled
        uint16_t flagsAfter;
    } cases[] = {
        {"SELECT a FROM t WHERE b = 1", SCR_WhereMark, "k = 5",
         "SELECT a FROM t WHERE k = 5 AND (b = 1)", SCR_F_WHERE},
        {"SELECT a FROM t", SCR_WhereMark, " WHERE k = 5", "SELECT a FROM t WHERE k = 5", 0},
        {"SELECT a FROM t ORDER BY a", SCR_OrderByMark, ", k", "SELECT a FROM t ORDER BY a , k",
         SCR_F_ORDERBY},
        {"SELECT a FROM t", SCR_OrderByMark, " ORDER BY k", "SELECT a FROM t ORDER BY k", 0},
        {"SELECT a FROM t UNION SELECT b FROM u", SCR_OrderByMark, " ORDER BY 1",
         "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", 0},
        {"SELECT a, b FROM t WHERE c = 1", SCR_SelListMark, "k", "SELECT k FROM t WHERE c = 1", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        Analysis a;
        ASSERT_EQ(a.Run(c.sql, 1), kErrNone);
        ASSERT_EQ(c.rewrite(&a.s), kErrNone);
        EXPECT_EQ(a.s.flags, c.flagsAfter);
        EXPECT_NE(a.Text().find(SCR_MARKER), std::string::npos);
        EXPECT_EQ(Fill(a.Text(), c.arg), c.want);
    }
}

TEST(ScrAnalyse, WhereMarkTakesTheStatementsWhereNotADerivedTables)
{
    Analysis a;
    ASSERT_EQ(a.Run("SELECT x FROM (SELECT b FROM u WHERE b = 2) d", 1), kErrNone);
    ASSERT_EQ(SCR_WhereMark(&a.s), kErrNone);
    EXPECT_EQ(a.s.flags & SCR_F_WHERE, 0);
    EXPECT_EQ(Fill(a.Text(), " WHERE k = 1"),
              "SELECT x FROM ( SELECT b FROM u WHERE b = 2 ) d WHERE k = 1");

    Analysis j;
    ASSERT_EQ(j.Run("SELECT x FROM t INNER JOIN u ON t.a IN (SELECT b FROM w WHERE c = 1)", 1), kErrNone);
    ASSERT_EQ(SCR_WhereMark(&j.s), kErrNone);
    EXPECT_EQ(j.s.flags & SCR_F_WHERE, 0);
    EXPECT_NE(Fill(j.Text(), " WHERE k = 1").find(") WHERE k = 1"), std::string::npos);
}

TEST(ScrAnalyse, OrderByReverseAndNumberReplacement)
{
    Analysis a;
    ASSERT_EQ(a.Run("SELECT a, b FROM t ORDER BY a, b DESC", 1), kErrNone);
    ASSERT_EQ(SCR_OrderByReverse(&a.s), kErrNone);
    EXPECT_NE(a.Text().find("ORDER BY a DESC, b"), std::string::npos) << a.Text();

    // ORDER BY 256 matches the entry of column 256 only, never the 0 an 8-bit
    // number would have wrapped to.
    Analysis n;
    ASSERT_EQ(n.Run("SELECT a FROM t ORDER BY 256, 2"), kErrNone);
    List<SCS_SORTDESC> sorts;
    SCS_SORTDESC e{};
    std::strcpy(e.expr, "wrapped");
    e.colnum = 0;
    ASSERT_TRUE(SCR_ArrayAppend(sorts.a, &e));
    std::strcpy(e.expr, "t.c256");
    e.colnum = 256;
    ASSERT_TRUE(SCR_ArrayAppend(sorts.a, &e));
    std::strcpy(e.expr, "t.b");
    e.colnum = 2;
    ASSERT_TRUE(SCR_ArrayAppend(sorts.a, &e));
    ASSERT_EQ(SCR_OrderByNumsReplace(&n.s, sorts.a), kErrNone);
    EXPECT_NE(n.Text().find("ORDER BY t.c256 , t.b"), std::string::npos) << n.Text();

    Analysis m;
    ASSERT_EQ(m.Run("SELECT a FROM t ORDER BY 3"), kErrNone);
    EXPECT_EQ(SCR_OrderByNumsReplace(&m.s, sorts.a), kErrGeneral);  // no entry for 3
    EXPECT_EQ(SCR_OrderByNumsReplace(&m.s, nullptr), kErrGeneral);
    List<SCS_SORTDESC> empty;
    EXPECT_EQ(SCR_OrderByNumsReplace(&m.s, empty.a), kErrNone);
}

// The ORDER BY goes, of columns or column numbers; a statement without one stays as
// it is, its parameter markers in their places.
TEST(ScrAnalyse, OrderByDropLeavesTheRest)
{
    struct {
        const char *sql;
        const char *want;
    } cases[] = {
        {"SELECT a, b FROM t WHERE c = 1 ORDER BY a, b DESC", "SELECT a, b FROM t WHERE c = 1"},
        {"SELECT a FROM t ORDER BY 1", "SELECT a FROM t"},
        {"SELECT a FROM t", "SELECT a FROM t"},
        {"SELECT a, ? FROM t WHERE b = ? ORDER BY a", "SELECT a, ? FROM t WHERE b = ?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        Analysis a;
        ASSERT_EQ(a.Run(c.sql, 1), kErrNone);
        ASSERT_EQ(SCR_OrderByDrop(&a.s), kErrNone);
        EXPECT_EQ(scrtest::Squash(a.Text()), c.want);
    }
}

// The application's text becomes a template only escaped: a 0xFF byte in a literal
// (a narrow build's 'ÿ') is never read as an instruction, whatever follows it.
TEST(ScrAnalyse, MarkerFillKeepsEveryByteOfTheApplicationsText)
{
    const std::string literal = "'\xFF\x01\x01\xFF\x05\x01\xFF\xFF x'";
    Analysis a;
    ASSERT_EQ(a.Run(("SELECT a FROM t WHERE b = " + literal).c_str(), 1), kErrNone);
    ASSERT_EQ(SCR_WhereMark(&a.s), kErrNone);
    std::string filled = Fill(a.Text(), "k = 1");
    EXPECT_EQ(filled, "SELECT a FROM t WHERE k = 1 AND (b = " + literal + ")");
    EXPECT_EQ(Fill("no marker here", "x"), "(no marker)");
}

// The markers of a rewritten statement, counted around the place of the caller's
// text in the order the text writes them: select list, JOIN ... ON, WHERE.
TEST(ScrAnalyse, MarkersCountedAroundTheCallersText)
{
    struct {
        const char *sql;
        int (*rewrite)(SCR_STMT *);
        uint32_t before, total;
    } cases[] = {
        {"SELECT a, ? FROM t WHERE b > ?", nullptr, 2, 2},
        {"SELECT a, ? FROM t WHERE b > ?", SCR_WhereMark, 1, 2},
        {"SELECT a, ? FROM t WHERE b > ?", SCR_SelListMark, 0, 1},
        {"SELECT a, ? FROM t", SCR_WhereMark, 1, 1},
        {"SELECT a FROM t INNER JOIN u ON u.k = t.k AND u.c = ? WHERE b = ? OR b = ?", SCR_WhereMark, 1, 3},
        {"SELECT a FROM t WHERE b = ? ORDER BY a", SCR_OrderByMark, 1, 1},
        {"SELECT (SELECT c FROM u WHERE u.d = ?), ? FROM t WHERE b IN (SELECT e FROM w WHERE f = ?)",
         SCR_WhereMark, 2, 3},
        {"SELECT a, '?', 'b ?' FROM t WHERE b = ?", SCR_WhereMark, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        Analysis a;
        ASSERT_EQ(a.Run(c.sql, 1), kErrNone);
        if (c.rewrite != nullptr) {
            ASSERT_EQ(c.rewrite(&a.s), kErrNone);
        }
        uint32_t before = 99, total = 99;
        SCR_MarkersCount(a.s.tree, &before, &total);
        EXPECT_EQ(before, c.before);
        EXPECT_EQ(total, c.total);
    }
}

// A SELECT aggregates its rows by a set function of its own select list or by HAVING;
// one in a subquery, or in the WHERE, does not.
TEST(ScrAnalyse, SelectAggregatesByItsOwnSelectList)
{
    const struct {
        const char *sql;
        int aggregates;
    } cases[] = {
        {"SELECT COUNT(*) FROM t", 1},
        {"SELECT a + MAX(b) FROM t", 1},
        {"SELECT CASE WHEN SUM(a) > 1 THEN 1 END FROM t", 1},
        {"SELECT a, COUNT(*) FROM t GROUP BY a", 1},
        {"SELECT 1 FROM t HAVING COUNT(*) > 1", 1},
        {"SELECT a FROM t", 0},
        {"SELECT a, (SELECT MAX(b) FROM u) FROM t", 0},
        {"SELECT a FROM t WHERE b > (SELECT AVG(b) FROM t)", 0},
        {"SELECT a FROM t UNION SELECT COUNT(*) FROM u", 0},
        {"SELECT array_agg(a) FROM t", 1},
        {"SELECT STRING_AGG(a, ',') FROM t", 1},
        {"SELECT 1 + stddev(a) FROM t", 1},
        {"SELECT lower(a), length(b) FROM t", 0},
        {"SELECT a FROM t WHERE b IN (SELECT bool_and(c) FROM u)", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        Analysis a;
        ASSERT_EQ(a.Run(c.sql), kErrNone);
        EXPECT_EQ(SCR_SelectAggregates(&a.s), c.aggregates);
    }
    EXPECT_EQ(SCR_SelectAggregates(nullptr), 0);
}

TEST(ScrAnalyse, ColumnNamesSplitOutsideQuotes)
{
    SCR_NODE *leaf = SCR_LeafNew(kScrColumnRef, "\"a.b\".\"c\"");
    SCS_COLDESC d{};
    ASSERT_EQ(SCR_ColNameSplit(leaf, &d), kErrNone);
    EXPECT_STREQ(d.table, "\"a.b\"");
    EXPECT_STREQ(d.name, "\"c\"");
    EXPECT_STREQ(d.owner, "");
    std::string longName(600, 'n');
    SCR_NodeSetText(leaf, longName.c_str());
    EXPECT_EQ(SCR_ColNameSplit(leaf, &d), kErrGeneral);  // a cut name would be another
    SCR_TreeFree(&leaf, SCR_NodeRelease);
    EXPECT_EQ(SCR_ColNameSplit(nullptr, &d), kErrGeneral);
}

}  // namespace

namespace {

// A parse that runs out of memory part-way is a failed analysis: the record holds no
// tree, the parameter analysis writes no probe, and nothing leaks.
TEST(ScrAnalyse, NodesFailedInTurnLeaveEmptyAnalyses)
{
    const char *sql = "SELECT a, b FROM t x INNER JOIN u ON x.k = u.k WHERE a = ? ORDER BY 1";
    for (long n = 0; n < 60; n++) {
        SCOPED_TRACE(n);
        TEST_ScrFailNodesAfter(n);
        Analysis a;
        int rc = a.Run(sql);
        SCR_DESCSTMT d;
        SCR_DescAnalysisInit(&d, "NULL");
        TEST_ScrFailNodesAfter(n);
        int prc = SCR_AnalyseParamSQL(&d, sql);
        TEST_ScrFailNodesAfter(-1);
        EXPECT_TRUE(rc == kErrNone || (rc == kErrSyntax && a.s.tree == nullptr)) << rc;
        EXPECT_TRUE(prc == kErrNone || (prc == kErrSyntax && d.probe_count == 0)) << prc;
        SCR_DescAnalysisFree(&d);
    }
}

}  // namespace
