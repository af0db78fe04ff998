// The SQL analyser's grammar and tree-to-text: what parses, the statement kind, the
// rebuilt text, the shape of the tree where the analysis relies on it, and failures
// that free everything once.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "scr_test_util.h"
#include "scrs/scr_array.h"
#include "support/pg_backend_util.h"

namespace {

using scrtest::Child;
using scrtest::Find;
using scrtest::Parse;

// Writes each space of the rebuilt text that is part of a run, or trailing, as "_",
// so that the tables below show the exact spacing.
std::string ShowSpaces(const std::string &s)
{
    std::string out = s;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != ' ')
            continue;
        bool run = (i > 0 && s[i - 1] == ' ') || (i + 1 < s.size() && s[i + 1] == ' ');
        if (run || i + 1 == s.size())
            out[i] = '_';
    }
    return out;
}

struct ParseCase {
    const char *sql;
    int result;
    uint32_t kind;      // root kind when accepted
    const char *text;   // rebuilt text, with ShowSpaces; null: not checked
};

void RunCases(const ParseCase *cases, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const ParseCase &c = cases[i];
        SCOPED_TRACE(c.sql);
        auto p = Parse(c.sql);
        EXPECT_EQ(p.result, c.result) << p.message << " at " << p.position;
        if (c.result != kScrParseOk) {
            EXPECT_EQ(p.tree, nullptr);
            continue;
        }
        ASSERT_NE(p.tree, nullptr);
        EXPECT_EQ(p.Kind(), c.kind);
        if (c.text) {
            EXPECT_EQ(ShowSpaces(p.text), c.text);
        }
    }
}

// 1. Regeneration follows the templates literally: keywords in capitals, one space
//    wherever a template has one, also next to an empty option.
TEST(ScrParse, RegenerationSpacing)
{
    static const ParseCase kCases[] = {
        {"select a from t", 0, kScrSelect, "SELECT__a FROM t______"},
        {"SELECT DISTINCT a, b AS x FROM t WHERE a = 1 ORDER BY b DESC", 0, kScrSelect,
         "SELECT DISTINCT a, b AS x FROM t WHERE a = 1____ORDER BY b DESC_"},
        {"select count(*) from t group by a having count(*) > 1", 0, kScrSelect,
         "SELECT__count (*) FROM t__GROUP BY a HAVING count (*) > 1___"},
        {"delete from t where a = ?", 0, kScrDeleteSearched, "DELETE FROM t WHERE a = ?"},
        {"update t set a = ?, b = null", 0, kScrUpdateSearched, "UPDATE t SET a = ?, b = NULL_"},
        {"insert into t (a, b) values (?, 'x')", 0, kScrInsert,
         "INSERT INTO t ( a, b ) VALUES ( ?, 'x' )"},
        {"select a from t where a in (1, 2) and b like 'x%'", 0, kScrSelect,
         "SELECT__a FROM t WHERE a IN ( 1, 2 ) AND b LIKE 'x%'______"},
        {"select {fn ucase(a)} from t where d = {d '2001-01-01'}", 0, kScrSelect,
         "SELECT__{ fn ucase( a ) } FROM t WHERE d = { d '2001-01-01' }_____"},
        {"select a from t1 left outer join t2 on t1.k = t2.k", 0, kScrSelect,
         "SELECT__a FROM t1 LEFT OUTER JOIN t2 ON t1.k = t2.k______"},
        {"SELECT a FROM t ORDER BY t.a, 2 ASC", 0, kScrSelect,
         "SELECT__a FROM t_____ORDER BY t.a , 2 ASC_"},
        {"UPDATE t SET a = 1 WHERE CURRENT OF c1", 0, kScrUpdatePositioned,
         "UPDATE t SET a = 1 WHERE CURRENT OF c1"},
        {"DELETE FROM s.t WHERE CURRENT OF c1", 0, kScrDeletePositioned,
         "DELETE FROM s.t WHERE CURRENT OF c1"},
        {"SELECT 1", 0, kScrSelect, "SELECT__1______"},
        {"SELECT t.*, s.u.* FROM s.u, t", 0, kScrSelect, "SELECT__t.*, s.u.* FROM s.u, t______"},
        {"SELECT a FROM t UNION ALL SELECT b FROM u ORDER BY 1", 0, kScrSelect,
         "SELECT__a FROM t____UNION ALL SELECT__b FROM u_____ORDER BY 1___"},
        {"SELECT CASE WHEN a = 1 THEN 'x' ELSE 'y' END FROM t", 0, kScrSelect,
         "SELECT__CASE WHEN a = 1 THEN 'x' ELSE 'y' END FROM t______"},
        {"SELECT TOP 5 PERCENT WITH TIES a FROM t", 0, kScrSelect,
         "SELECT__TOP 5 PERCENT WITH TIES a FROM t______"},
        {"UPDATE t SET a = b FROM u WHERE t.k = u.k", 0, kScrUpdateSearched,
         "UPDATE t SET a = b FROM u WHERE t.k = u.k"},
        {"INSERT INTO t SELECT c, d FROM u", 0, kScrInsert, "INSERT INTO t__SELECT__c, d FROM u_____"},
        {"SELECT a FROM (SELECT b FROM u) q", 0, kScrSelect,
         "SELECT__a FROM ( SELECT__b FROM u______)__q_______"},
        {"SELECT a FROM t WHERE EXISTS (SELECT * FROM u WHERE u.k = t.k) AND NOT a IS NULL", 0,
         kScrSelect,
         "SELECT__a FROM t WHERE EXISTS ( SELECT__* FROM u WHERE u.k = t.k___) AND NOT a IS NULL_____"},
    };
    RunCases(kCases, std::size(kCases));
}

// 2. What the grammar accepts and refuses.
TEST(ScrParse, AcceptedAndRefused)
{
    static const ParseCase kCases[] = {
        {"COMMIT", 0, kScrOtherStatement, ""},
        {"CREATE TABLE x (a int)", 0, kScrOtherStatement, ""},
        {"{call p(?)}", 0, kScrBraceStatement, ""},
        {"{SELECT a FROM t}", 1, 0, nullptr},
        {"", 1, 0, nullptr},
        {"SELECT a FROM t;", 1, 0, nullptr},
        {"(SELECT a FROM t)", 1, 0, nullptr},
        // A JOIN without its type is an inner join, written back without one.
        {"SELECT a FROM t JOIN u ON a = b", 0, kScrSelect, "SELECT__a FROM t JOIN u ON a = b______"},
        {"SELECT a FROM (t)", 1, 0, nullptr},
        {"SELECT a FROM (SELECT b FROM u)", 1, 0, nullptr},
        {"SELECT a FROM t GROUP BY 1", 1, 0, nullptr},
        {"SELECT a FROM t GROUP BY a ORDER BY 1", 0, kScrSelect, nullptr},
        {"INSERT INTO t VALUES (-1)", 1, 0, nullptr},
        {"INSERT INTO t VALUES (a)", 1, 0, nullptr},
        {"INSERT INTO t VALUES (1+2)", 1, 0, nullptr},
        {"INSERT INTO t VALUES (-1.5)", 0, kScrInsert, "INSERT INTO t__VALUES ( -1.5 )"},
        {"UPDATE t SET t.a = 1", 1, 0, nullptr},
        {"SELECT a FROM t WHERE", 0, kScrSelect, nullptr},
        {"SELECT a FROM t WHERE AND a = 1", 0, kScrSelect, nullptr},
        {"SELECT a FROM t WHERE ()", 0, kScrSelect, nullptr},
        {"SELECT a FROM t1 INNER JOIN t2 ON t1.a = t2.a LEFT JOIN t3 ON t2.b = t3.b", 0, kScrSelect,
         "SELECT__a FROM t1 INNER JOIN t2 ON t1.a = t2.a LEFT__JOIN t3 ON t2.b = t3.b______"},
        {"SELECT a FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}", 0, kScrSelect, nullptr},
        {"SELECT a FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a AND t1.b = t2.b}", 1, 0, nullptr},
        {"SELECT a FROM t WHERE a LIKE 'x!%' {escape '!'}", 0, kScrSelect,
         "SELECT__a FROM t WHERE a LIKE 'x!%' { escape '!' }_____"},
    };
    RunCases(kCases, std::size(kCases));
}

// 3. Mended faults: the rebuilt text is what the server runs, so nothing may change
//    a statement's meaning.
TEST(ScrParse, RebuiltTextKeepsTheMeaning)
{
    static const ParseCase kCases[] = {
        // Operators and unknown bytes never vanish ("a != b" was "a = b").
        {"SELECT a FROM t WHERE a != b", 0, kScrSelect, "SELECT__a FROM t WHERE a != b_____"},
        {"SELECT a FROM t WHERE a ~~ 'x'", 1, 0, nullptr},
        {"SELECT a FROM t WHERE a <@b", 1, 0, nullptr},
        {"SELECT a FROM t WHERE a % 2 = 1", 1, 0, nullptr},
        // Quoted names with dots and doubled quotes are whole names.
        {"SELECT \"a.b\", \"x\"\"y\" FROM \"s.t\"", 0, kScrSelect,
         "SELECT__\"a.b\", \"x\"\"y\" FROM \"s.t\"______"},
        {"SELECT a FROM t WHERE b = 'x", 1, 0, nullptr},
        {"SELECT a 'x\n FROM t", 1, 0, nullptr},
        {"123 SELECT a FROM t", 1, 0, nullptr},
        // Literals and identifiers keep their case: 'X' and 'x' stay two literals.
        {"SELECT a, A, \"Foo\", \"foo\" FROM t WHERE a = 'X' OR a = 'x'", 0, kScrSelect,
         "SELECT__a, A, \"Foo\", \"foo\" FROM t WHERE a = 'X' OR a = 'x'_____"},
        // The vendor escape comes back in brace form, not as a server comment.
        {"SELECT --(* vendor(Microsoft), product(ODBC) fn ucase(a) *)-- FROM t", 0, kScrSelect,
         "SELECT__{ fn ucase( a ) } FROM t______"},
        {"SELECT a FROM t WHERE d = --(* vendor(Microsoft), product(ODBC) d '2001-01-01' *)--",
         0, kScrSelect, "SELECT__a FROM t WHERE d = { d '2001-01-01' }_____"},
        // Only "=" assigns (UPDATE t SET a <> 1 was rebuilt as a = 1).
        {"UPDATE t SET a <> 1", 1, 0, nullptr},
        {"UPDATE t SET a != 1 WHERE CURRENT OF c", 1, 0, nullptr},
        // A set function keeps its name with "(*)".
        {"SELECT SUM(*) FROM t", 0, kScrSelect, "SELECT__SUM (*) FROM t______"},
        // A minus sign before a signed number must not make "--".
        {"SELECT a FROM t WHERE b = - -1.5", 0, kScrSelect, "SELECT__a FROM t WHERE b = - -1.5_____"},
        // An INSERT with VALUES is a statement the server can run.
        {"INSERT INTO t VALUES (?, 'x')", 0, kScrInsert, "INSERT INTO t__VALUES ( ?, 'x' )"},
        // Server literals and comments.
        {"SELECT a FROM t WHERE b = E'it\\'s' -- note\n AND c = $$x'y$$ /* c */", 0, kScrSelect,
         "SELECT__a FROM t WHERE b = E'it\\'s' AND c = $$x'y$$_____"},
    };
    RunCases(kCases, std::size(kCases));
}

// 3b. Casts (both forms) and collations are read and written back as written, types
//     of one word or of a schema and one word with their modifiers; a type of
//     several words, an array type or an operator after "::" is not read.
TEST(ScrParse, CastsAndCollations)
{
    static const ParseCase kCases[] = {
        {"SELECT a::text FROM t", 0, kScrSelect, "SELECT__a::text FROM t______"},
        {"SELECT id, n::int AS ni, CAST(n AS numeric(10,2)), v COLLATE \"C\" FROM t", 0, kScrSelect,
         "SELECT__id, n::int AS ni, CAST( n AS numeric(10, 2) ), v COLLATE \"C\" FROM t______"},
        {"SELECT (a + 1)::pg_catalog.int8, - b::varchar(3) AS c FROM t WHERE d::date = ?", 0, kScrSelect,
         "SELECT__( a + 1 )::pg_catalog.int8, - b::varchar(3) AS c FROM t WHERE d::date = ?_____"},
        {"SELECT v COLLATE pg_catalog.\"default\" w FROM t ORDER BY v", 0, kScrSelect,
         "SELECT__v COLLATE pg_catalog.\"default\"__w FROM t_____ORDER BY v__"},
        // A label without AS after a cast may be the type's second word.
        {"SELECT a::double precision FROM t", 1, 0, nullptr},
        {"SELECT a::int b FROM t", 1, 0, nullptr},
        {"SELECT CAST(a AS timestamp with time zone) FROM t", 1, 0, nullptr},
        {"SELECT a::int[] FROM t", 1, 0, nullptr},
        {"SELECT a:: FROM t", 1, 0, nullptr},
        {"SELECT CAST(a) FROM t", 1, 0, nullptr},
        {"SELECT a COLLATE FROM t", 1, 0, nullptr},
    };
    RunCases(kCases, std::size(kCases));
}

// 3c. The server's functions and comparisons named by their schema, as the cursor
//     layer writes its own: read and written back as written.
TEST(ScrParse, SchemaNamedFunctionsAndComparisons)
{
    static const ParseCase kCases[] = {
        {"SELECT a, pg_catalog.md5(pg_catalog.record_send(ROW(t.a, t.b))) FROM t", 0, kScrSelect,
         "SELECT__a, pg_catalog.md5( pg_catalog.record_send( ROW( t.a, t.b ) ) ) FROM t______"},
        {"SELECT a FROM t WHERE a OPERATOR(pg_catalog.=) ? AND b OPERATOR( pg_catalog . < ) ?", 0,
         kScrSelect,
         "SELECT__a FROM t WHERE a OPERATOR(pg_catalog.=) ? AND b OPERATOR( pg_catalog . < ) ?_____"},
        {"SELECT a FROM t WHERE '1' OPERATOR(pg_catalog.=) pg_catalog.to_regclass('s.t')", 0, kScrSelect,
         "SELECT__a FROM t WHERE '1' OPERATOR(pg_catalog.=) pg_catalog.to_regclass( 's.t' )_____"},
        // Only the server's comparisons are read in that form.
        {"SELECT a FROM t WHERE a OPERATOR(pg_catalog.+) ?", 1, 0, nullptr},
        {"SELECT a FROM t WHERE a OPERATOR(app.=) ?", 1, 0, nullptr},
    };
    RunCases(kCases, std::size(kCases));
}

// 3d. Words that are keywords of the grammar but that the server lets name a column
//     or a table name one here too, kept as written; where a keyword may also end an
//     empty option it is read as the name ("ON set = 1"), except PERCENT after TOP n.
TEST(ScrParse, KeywordsTheServerLetsNameColumnsAndTables)
{
    static const ParseCase kCases[] = {
        {"insert into t(id, by) values (?, ?)", 0, kScrInsert, "INSERT INTO t ( id, by ) VALUES ( ?, ? )"},
        {"INSERT INTO values (values, Between, exists, update, delete, insert) VALUES (?, ?, ?, ?, ?, ?)",
         0, kScrInsert,
         "INSERT INTO values ( values, Between, exists, update, delete, insert ) VALUES ( ?, ?, ?, ?, ?, ? )"},
        {"SELECT by, current, of, set, ties, fn, oj, percent, top, count FROM by WHERE by = ? AND of > 1",
         0, kScrSelect,
         "SELECT__by, current, of, set, ties, fn, oj, percent, top, count FROM by WHERE by = ? AND of > 1_____"},
        {"SELECT s.by, by.set FROM s.by, current.set ORDER BY by.set, 2", 0, kScrSelect,
         "SELECT__s.by, by.set FROM s.by, current.set_____ORDER BY by.set , 2__"},
        {"SELECT a FROM t WHERE exists = 1 AND EXISTS (SELECT b FROM u) AND between BETWEEN 1 AND 2",
         0, kScrSelect,
         "SELECT__a FROM t WHERE exists = 1 AND EXISTS ( SELECT__b FROM u____) AND between BETWEEN 1 AND 2_____"},
        {"UPDATE set SET set = ?, by = 1 WHERE current = ?", 0, kScrUpdateSearched,
         "UPDATE set SET set = ?, by = 1 WHERE current = ?"},
        {"UPDATE t SET of = ? WHERE CURRENT OF by", 0, kScrUpdatePositioned,
         "UPDATE t SET of = ? WHERE CURRENT OF by"},
        {"DELETE FROM update WHERE delete = ? OR insert IS NULL", 0, kScrDeleteSearched,
         "DELETE FROM update WHERE delete = ? OR insert IS NULL"},
        {"DELETE FROM t WHERE CURRENT OF current", 0, kScrDeletePositioned,
         "DELETE FROM t WHERE CURRENT OF current"},
        {"SELECT a AS by, count(*), sum(count) AS values FROM t GROUP BY by", 0, kScrSelect,
         "SELECT__a AS by, count (*), sum( count ) AS values FROM t__GROUP BY by____"},
        {"SELECT {fn ucase(by)}, TOP 1 FROM t", 1, 0, nullptr},
        {"SELECT {fn ucase(by)} FROM t", 0, kScrSelect, "SELECT__{ fn ucase( by ) } FROM t______"},
        {"UPDATE t FROM u JOIN v ON set = 1 SET a = 1", 0, kScrUpdateSearched,
         "UPDATE t FROM u JOIN v ON set = 1 SET a = 1_"},
        {"SELECT TOP 5 PERCENT percent FROM t", 0, kScrSelect,
         "SELECT__TOP 5 PERCENT__percent FROM t______"},
        {"SELECT TOP 5 percent FROM t", 1, 0, nullptr},
        {"INSERT INTO top (top, percent) SELECT TOP (2) top, percent FROM top", 0, kScrInsert,
         "INSERT INTO top ( top, percent ) SELECT__TOP (2)___top, percent FROM top_____"},
        // Reserved words stay keywords.
        {"INSERT INTO t (id, from) VALUES (?, ?)", 1, 0, nullptr},
        {"INSERT INTO t (id, user) VALUES (?, ?)", 1, 0, nullptr},
        {"SELECT a FROM t WHERE null = ?", 1, 0, nullptr},
    };
    RunCases(kCases, std::size(kCases));
}

// 4. The shape of the tree where the analysis relies on it.
TEST(ScrParse, TreeShape)
{
    // a = 1 OR b = 2 AND c = 3 is OR(a = 1, AND(b = 2, c = 3)).
    auto p = Parse("SELECT a FROM t WHERE a = 1 OR b = 2 AND c = 3");
    ASSERT_EQ(p.result, 0);
    SCR_NODE *where = Find(p.tree.get(), kScrWhereClause);
    ASSERT_NE(where, nullptr);
    SCR_NODE *cond = Child(where, 0);
    ASSERT_EQ(cond->kind, kScrSearchCondition);
    EXPECT_EQ(SCR_NodeText(cond), "a = 1 OR b = 2 AND c = 3");
    EXPECT_EQ(SCR_NodeText(Child(cond, 0)), "a = 1");
    EXPECT_EQ(SCR_NodeText(Child(cond, 1)), "b = 2 AND c = 3");
    EXPECT_EQ(SCR_NodeText(cond, 5), "a = 1");
    EXPECT_EQ(cond->text, nullptr);  // an inner node keeps no text of its own

    // A subquery alone after a comparison operator is the comparison's third child.
    p = Parse("SELECT a FROM t WHERE a = (SELECT b FROM u)");
    ASSERT_EQ(p.result, 0);
    SCR_NODE *cmp = Find(p.tree.get(), kScrComparison);
    ASSERT_NE(cmp, nullptr);
    EXPECT_EQ(Child(cmp, 2)->kind, kScrSubquery);
    p = Parse("SELECT a FROM t WHERE a = (SELECT b FROM u) + 1");
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(Child(Find(p.tree.get(), kScrComparison), 2)->kind, kScrValueExpr);

    // A plain column in a select list is a chain of seven nodes.
    p = Parse("SELECT a FROM t");
    SCR_NODE *n = Find(p.tree.get(), kScrSelectItem);
    std::vector<uint32_t> chain;
    for (; n; n = n->first_child)
        chain.push_back(n->kind);
    EXPECT_EQ(chain, (std::vector<uint32_t>{kScrSelectItem, kScrValueExpr, kScrTerm, kScrFactor,
                                            kScrPrimary, kScrColumnRef, kScrColumnName}));

    // INSERT ... VALUES: the source's first child is the value list; an INSERT from a
    // query has a column list and a SELECT block.
    p = Parse("INSERT INTO t VALUES (1, 'x')");
    SCR_NODE *src = Child(p.tree.get(), 2);
    ASSERT_EQ(src->kind, kScrInsertSource);
    EXPECT_EQ(Child(src, 0)->kind, kScrValueList);
    p = Parse("INSERT INTO t (a, b) SELECT c, d FROM u");
    EXPECT_EQ(SCR_NodeText(Child(p.tree.get(), 1)), "( a, b )");
    EXPECT_EQ(Child(Child(p.tree.get(), 2), 0)->kind, kScrQuerySpec);

    // The positioned UPDATE has three children, the last the cursor name.
    p = Parse("UPDATE t SET a = 1 WHERE CURRENT OF c1");
    EXPECT_EQ(p.tree->child_count, 3u);
    EXPECT_EQ(Child(p.tree.get(), 2)->kind, kScrCursorName);

    // Name forms: x@y:b.t has a qualifier node over two link parts.
    // (x@y written together scans as x and the name @y.)
    p = Parse("SELECT a FROM x @ y:b.t");
    ASSERT_EQ(p.result, 0);
    SCR_NODE *name = Find(p.tree.get(), kScrTableName);
    EXPECT_EQ(SCR_NodeText(name), "x@y:b.t");
    EXPECT_EQ(Child(name, 0)->kind, kScrQualifierPart);
    EXPECT_EQ(Child(Child(name, 0), 0)->kind, kScrLinkPart);
    EXPECT_EQ(Child(name, 1)->kind, kScrOwnerPart);
    EXPECT_EQ(Child(name, 2)->kind, kScrTableNamePart);
    // The two-part star item takes an owner part.
    p = Parse("SELECT s.t.* FROM s.t");
    EXPECT_EQ(Child(Find(p.tree.get(), kScrTableName), 0)->kind, kScrOwnerPart);

    // COUNT(*) and SUM(*) are leaves of kind 76.
    p = Parse("SELECT COUNT(*), SUM(*) FROM t");
    SCR_ARRAY *list = SCR_ArrayNew(sizeof(SCR_NODE *));
    SCR_TreeWalk(p.tree.get(), SCR_KindCollector, kScrSetFunction, list);
    ASSERT_EQ(list->count, 2u);
    for (uint32_t i = 0; i < 2; i++)
        EXPECT_EQ((*static_cast<SCR_NODE **>(SCR_ArrayAt(list, i)))->child_count, 0u);
    SCR_ArrayFree(&list, nullptr);
}

// 5. Error texts: the message and the statement as scanned up to the error.
TEST(ScrParse, ErrorPosition)
{
    static const struct {
        const char *sql, *message, *position;
    } kCases[] = {
        {"SELECT a FROM t WHERE b = = 1", "syntax error", "SELECT a FROM t WHERE b = =^"},
        {"select  a\n\tfrom t;", "syntax error", "select a from t;^"},
        {"INSERT INTO t SELECT a FROM WHERE", "syntax error", "SELECT a FROM WHERE^"},
        {"SELECT a FROM t WHERE a ~~ 'x'", "Unsupported operator.", "SELECT a FROM t WHERE a ~~^"},
        {"SELECT a FROM t WHERE b = 'x", "Unterminated string literal.", "SELECT a FROM t WHERE b = '^"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.sql);
        auto p = Parse(c.sql);
        EXPECT_EQ(p.result, kScrParseRefused);
        EXPECT_EQ(p.message, c.message);
        EXPECT_EQ(p.position, c.position);
    }
}

// 6. Limits.  The parser's stack stops at 10000 entries ("memory exhausted", result
//    2, nothing left allocated); lists nest to the left, so a long IN list parses,
//    and its walks and release take no C stack, while the rebuild's work stacks stop
//    with a clear failure instead of overrunning.
TEST(ScrParse, DeepNestingAndLongLists)
{
    std::string deep = "SELECT a FROM t WHERE " + std::string(12000, '(') + "a = 1" +
                       std::string(12000, ')');
    auto p = Parse(deep);
    EXPECT_EQ(p.result, kScrParseExhausted);
    EXPECT_EQ(p.message, "memory exhausted");
    EXPECT_EQ(p.tree, nullptr);

    for (int items : {1000, 100000}) {
        std::string sql = "SELECT a FROM t WHERE a IN (0";
        for (int i = 1; i < items; i++)
            sql += "," + std::to_string(i);
        sql += ")";
        SCR_NODE *root = nullptr;
        ASSERT_EQ(SCR_ParseText(sql, &root, nullptr, nullptr), kScrParseOk) << items;
        // (Counted without an SCR_ARRAY, whose growth by ten is meant for short lists.)
        int count = 0;
        SCR_TreeWalk(
            root,
            [](SCR_NODE *n, uint32_t kind, void *data) {
                *static_cast<int *>(data) += n->kind == kind;
                return 1;
            },
            kScrValueSpec, &count);
        EXPECT_EQ(count, items);
        // However deep the list nests, the text is rebuilt whole.
        ASSERT_EQ(SCR_TreeText(root), 1);
        std::string text = root->text;
        EXPECT_NE(text.find("IN ( 0, 1, 2, "), std::string::npos);
        EXPECT_NE(text.find(", " + std::to_string(items - 1) + " )"), std::string::npos);
        SCR_TreeFree(&root, SCR_NodeRelease);
        EXPECT_EQ(root, nullptr);
    }
}

// A node that cannot be made, whichever it is, ends the parse with result 2 and frees
// every node made so far exactly once (the sanitizer checks both).
TEST(ScrParse, EveryNodeFailedInTurn)
{
    static const char *const kTexts[] = {
        "SELECT a, COUNT(*) FROM s.t x LEFT JOIN u ON x.k = u.k WHERE a IN (1, 2) OR b = "
        "(SELECT c FROM v) ORDER BY 1",
        "UPDATE t SET a = {fn ucase('x')}, b = NULL WHERE c LIKE 'x%' ESCAPE '!'",
        "INSERT INTO t (a, b) VALUES (?, 'x')",
    };
    for (const char *sql : kTexts) {
        SCOPED_TRACE(sql);
        for (long n = 0;; n++) {
            TEST_ScrFailNodesAfter(n);
            auto p = Parse(sql);
            TEST_ScrFailNodesAfter(-1);
            if (p.result == kScrParseOk)
                break;
            ASSERT_EQ(p.result, kScrParseExhausted) << n;
            EXPECT_EQ(p.message, "memory exhausted");
            EXPECT_EQ(p.tree, nullptr);
        }
    }
}

// A scanner buffer that cannot grow ends the analysis with result 2, in the process
// and without a leak: the text holds a literal longer than the allocator hands out.
TEST(ScrParse, ScannerOutOfMemoryFailsTheAnalysis)
{
    if (!pgtest::InAllocLimitedChild())
        return;
    // The text itself is mapped, not allocated, so that only the scanner meets the limit.
    const size_t size = 3u << 20;
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char *text = static_cast<char *>(map);
    const char head[] = "SELECT a FROM t WHERE b = '";
    std::memset(text, 'x', size);
    std::memcpy(text, head, sizeof head - 1);
    text[size - 1] = '\'';
    SCR_NODE *root = nullptr;
    std::string message;
    EXPECT_EQ(SCR_ParseText(std::string_view(text, size), &root, &message, nullptr),
              kScrParseExhausted);
    EXPECT_EQ(root, nullptr);
    EXPECT_FALSE(message.empty());
    munmap(map, size);
}

// 7. The tree of every accepted statement holds every node made, once (a failed parse
//    frees what it made, which the sanitizer's leak check confirms), and a rebuilt
//    text parses again to itself.
TEST(ScrParse, RebuildIsStable)
{
    static const char *const kTexts[] = {
        "select a, b as x from t where a = 1 or b like 'x%' order by 2 desc",
        "SELECT a FROM t1 LEFT OUTER JOIN t2 ON t1.k = t2.k WHERE t1.a IN (SELECT b FROM u)",
        "UPDATE t SET a = a + 1, b = NULL WHERE c BETWEEN 1 AND 5",
        "SELECT COUNT(DISTINCT a), MAX(b) FROM t GROUP BY c HAVING SUM(d) > 1",
        "SELECT CASE a WHEN 1 THEN 'one' ELSE 'many' END FROM t",
        "SELECT {fn concat(a, 'x')} FROM t WHERE d > {ts '2001-01-01 00:00:00'}",
        "SELECT a FROM t WHERE b = - -1.5 AND c = -a",
    };
    for (const char *sql : kTexts) {
        SCOPED_TRACE(sql);
        auto first = Parse(sql);
        ASSERT_EQ(first.result, 0) << first.message;
        auto second = Parse(first.text);
        ASSERT_EQ(second.result, 0) << first.text;
        EXPECT_EQ(second.text, first.text);
        // Regenerating the same tree again gives the same text.
        ASSERT_EQ(SCR_TreeText(first.tree.get()), 1);
        EXPECT_EQ(first.tree->text, first.text);
    }
}

// 8. No global state: analyses on several threads at once give each its own result.
TEST(ScrParse, ThreadsAnalyseAtOnce)
{
    static const char *const kTexts[] = {
        "SELECT a FROM t WHERE a != 'X'",
        "UPDATE u SET b = 'y' WHERE c = ?",
        "SELECT a FROM t WHERE a ~~ 'x'",
        "COMMIT",
    };
    std::vector<std::string> expected;
    for (const char *sql : kTexts) {
        auto p = Parse(sql);
        expected.push_back(std::to_string(p.result) + "|" + p.text + "|" + p.message);
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; i++) {
                size_t k = static_cast<size_t>(i + t) % std::size(kTexts);
                auto p = Parse(kTexts[k]);
                if (std::to_string(p.result) + "|" + p.text + "|" + p.message != expected[k])
                    mismatches[t]++;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
