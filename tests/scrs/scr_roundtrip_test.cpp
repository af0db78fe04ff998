// The rebuilt text of an analysed statement means what the statement meant: against
// the live server, a SELECT returns the same rows and an UPDATE, DELETE or INSERT
// leaves the same tables, whether the original or the rebuilt text is run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "scr_test_util.h"
#include "support/pg_backend_util.h"

namespace {

class ScrRoundTrip : public pgtest::BackendTest {
protected:
    // Fills the two temporary tables of the connection afresh.
    void Reset(BeHandle c)
    {
        // Both tables are emptied and refilled, so every comparison starts from the same six rows
        // of ra and three of rb, whatever the previous statement changed.
        ASSERT_EQ(Exec(c, "DELETE FROM ra"), 0);
        ASSERT_EQ(Exec(c, "DELETE FROM rb"), 0);
        // The rows hold what the statements probe: a null in each of a, c and d, an embedded
        // quote, 'x' beside 'X', a literal '%' for the LIKE escape case, and repeated values of a
        // and c for grouping.
        ASSERT_EQ(Exec(c, "INSERT INTO ra VALUES (1, 1, 'x', 1.5, '2000-01-01'), "
                          "(2, 2, 'X', 2.5, '2001-06-01'), (3, 3, 'y', 1.5, '2002-01-01'), "
                          "(4, 4, 'x%', null, '2003-01-01'), (5, null, 'it''s', 3.5, null), "
                          "(6, 2, 'abx', 2.5, '2004-01-01')"),
                  0);
        // rb shares keys 1 and 3 with ra and adds 7, so joins, EXISTS and IN each meet both
        // matching and unmatched keys.
        ASSERT_EQ(Exec(c, "INSERT INTO rb VALUES (1, 10, 'one'), (3, 30, 'three'), (7, 70, 'seven')"),
                  0);
    }

    // The tables are temporary, so they live only on this connection and are created empty; each
    // test calls Open once and must call Reset before it relies on any rows.
    BeHandle Open(const pgtest::LiveServer &live)
    {
        BeHandle c = ConnectSuper(live);
        EXPECT_EQ(Exec(c, "CREATE TEMP TABLE ra (k int, a int, b text, c numeric, d date)"), 0);
        EXPECT_EQ(Exec(c, "CREATE TEMP TABLE rb (k int, x int, y text)"), 0);
        return c;
    }

    // When parsing or regeneration fails, the text is left empty and the expectation reports the
    // parser's message and position.
    static std::string Rebuilt(const std::string &sql)
    {
        auto p = scrtest::Parse(sql);
        EXPECT_EQ(p.result, 0) << sql << ": " << p.message << " at " << p.position;
        return p.text;
    }

    // Without ORDER BY the server may return rows in any order, so such results are compared after
    // sorting.
    static pgtest::Rows Sorted(pgtest::Rows rows)
    {
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Each row is tagged 'a' or 'b', and rb's rows are padded with two nulls to ra's width, so
    // both tables compare as one sorted set without rows of the two tables being confused.
    pgtest::Rows Tables(BeHandle c)
    {
        pgtest::Rows rows;
        EXPECT_EQ(Query(c, "SELECT 'a', k, a, b, c, d FROM ra", &rows), 0);
        EXPECT_EQ(Query(c, "SELECT 'b', k, x, y, null, null FROM rb", &rows), 0);
        return Sorted(rows);
    }
};

TEST_F(ScrRoundTrip, SelectsReturnTheSameRows)
{
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = Open(live);
    Reset(c);
    // The texts cover the ODBC brace escapes, E and dollar quoting, comments that hide quotes and
    // operators, odd white space, subqueries, joins and set functions.
    static const char *const kSelects[] = {
        "select k, a, b from ra",
        "SELECT k, a FROM ra WHERE a != 2",
        "SELECT k FROM ra WHERE a <> 2 AND b LIKE 'x%'",
        "SELECT k FROM ra WHERE a = 1 OR a = 3 AND b = 'y'",
        "SELECT k, b FROM ra WHERE b = 'X' OR b = 'x'",
        "select count(*), sum(a), max(b) from ra group by c having count(*) > 0",
        "SELECT k FROM ra WHERE a IN (1, 3, 5) ORDER BY k DESC",
        "SELECT k FROM ra WHERE a NOT BETWEEN 1 AND 2 AND NOT b IS NULL",
        "SELECT ra.k, rb.y FROM ra LEFT OUTER JOIN rb ON ra.k = rb.k ORDER BY 1, 2",
        "SELECT ra.k, rb.y FROM {oj ra LEFT OUTER JOIN rb ON ra.k = rb.k}",
        "SELECT k FROM ra WHERE EXISTS (SELECT * FROM rb WHERE rb.k = ra.k)",
        "SELECT k FROM ra WHERE a = (SELECT max(x) / 10 FROM rb)",
        "SELECT k FROM ra WHERE a * 10 > ANY (SELECT x FROM rb)",
        "SELECT {fn ucase(b)}, {fn length(b)} FROM ra WHERE d > {d '2001-01-01'}",
        "SELECT k, CASE WHEN a > 2 THEN 'big' ELSE 'small' END FROM ra",
        "SELECT k, CASE a WHEN 1 THEN 'one' WHEN 2 THEN 'two' END FROM ra",
        "SELECT k, a * 2 + 1, - -1.5, a / 2, b || 'z' FROM ra WHERE a=-1 OR a>-1 OR a<-1",
        "SELECT k FROM ra WHERE b = E'it\\'s'",
        "SELECT k FROM ra WHERE b = $$it's$$ -- or b = 'x'\n OR b = 'y' /* or b = 'X' */",
        "SELECT k FROM ra UNION SELECT k FROM rb",
        "SELECT DISTINCT c FROM ra",
        "SELECT q.k FROM (SELECT k FROM ra WHERE a > 1) q",
        "SELECT \"k\", A, B FROM ra",
        "SELECT k FROM ra WHERE b LIKE 'x!%' {escape '!'}",
        "SELECT ra.k FROM ra, rb WHERE ra.k = rb.k",
        "SELECT k FROM ra ORDER BY a DESC, k",
        "SELECT k, extract(year FROM d) FROM ra",
        "SELECT k FROM ra WHERE position('x' IN b) > 0",
        "SELECT k, {t '12:00:00'}, {ts '2001-01-01 12:00:00'} FROM ra",
        "SELECT k FROM ra WHERE a IS NULL OR c = 1.5",
        "SELECT\tk\nFROM\tra\nORDER\tBY\nk",
        "SELECT k--, b\n FROM ra",
    };
    for (const char *sql : kSelects) {
        SCOPED_TRACE(sql);
        std::string rebuilt = Rebuilt(sql);
        SCOPED_TRACE(rebuilt);
        pgtest::Rows original, again;
        // The original runs first on the same data, and the server's messages are printed on
        // failure, so a rejected text shows its own error.
        ASSERT_EQ(Query(c, sql, &original), 0) << ::testing::PrintToString(Messages(c));
        ASSERT_EQ(Query(c, rebuilt, &again), 0) << ::testing::PrintToString(Messages(c));
        // The test matches "ORDER" case-sensitively, and every text here that has it is written in
        // capitals, so for example "SELECT k FROM ra ORDER BY a DESC, k" must keep its sequence
        // while the UNION case is compared sorted.
        if (std::string(sql).find("ORDER") != std::string::npos)
            EXPECT_EQ(again, original);
        else
            EXPECT_EQ(Sorted(again), Sorted(original));
    }
    // The vendor form of an escape means its brace form.
    std::string rebuilt = Rebuilt("SELECT --(* vendor(Microsoft), product(ODBC) fn ucase(b) *)-- "
                                  "FROM ra WHERE d > --(* vendor(Microsoft), product(ODBC) "
                                  "d '2001-01-01' *)--");
    pgtest::Rows braces, again;
    // The vendor form is checked against the brace form run directly, not against a rebuild of
    // that form.
    ASSERT_EQ(Query(c, "SELECT {fn ucase(b)} FROM ra WHERE d > {d '2001-01-01'}", &braces), 0);
    ASSERT_EQ(Query(c, rebuilt, &again), 0) << rebuilt;
    EXPECT_EQ(Sorted(again), Sorted(braces));
    // Rows 2, 3, 4 and 6 have dates after 2001-01-01, so an empty result here would make the
    // equality above prove nothing.
    EXPECT_FALSE(braces.empty());
}

TEST_F(ScrRoundTrip, ChangesLeaveTheSameTables)
{
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = Open(live);
    // For example, the UPDATE ... FROM rb case changes only keys 1 and 3, setting a to 10 and 30,
    // so the rebuilt text must keep the join condition.
    static const char *const kChanges[] = {
        "UPDATE ra SET a = a + 10 WHERE b != 'y'",
        "update ra set b = null, a = 0 where a in (1, 2)",
        "UPDATE ra SET a = x FROM rb WHERE ra.k = rb.k",
        "UPDATE ra SET b = b || '!' WHERE b = 'X'",
        "DELETE FROM ra WHERE a <> 3 AND b LIKE '%x%'",
        "DELETE FROM ra WHERE k IN (SELECT k FROM rb)",
        "delete from ra",
        "INSERT INTO ra (k, c, b) VALUES (100, -1.5, 'it''s')",
        "INSERT INTO ra VALUES (101, 1, 'z', 2.5, {d '2020-02-02'})",
        "INSERT INTO rb (k, x, y) SELECT k, a, b FROM ra WHERE a > 1",
    };
    for (const char *sql : kChanges) {
        SCOPED_TRACE(sql);
        std::string rebuilt = Rebuilt(sql);
        SCOPED_TRACE(rebuilt);
        // Open leaves the tables empty, and the original statement changes them, so Reset runs
        // before both the original and the rebuilt text.
        Reset(c);
        ASSERT_EQ(Exec(c, sql), 0) << ::testing::PrintToString(Messages(c));
        pgtest::Rows original = Tables(c);
        Reset(c);
        ASSERT_EQ(Exec(c, rebuilt), 0) << ::testing::PrintToString(Messages(c));
        // Tables sorts its rows, so where an update or insert moves rows, that alone does not fail
        // the comparison.
        EXPECT_EQ(Tables(c), original);
    }
}

}  // namespace
