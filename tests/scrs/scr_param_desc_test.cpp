// Parameter description by analysis: the probes written for each kind of statement,
// the count of markers they account for and the marker map.
#include <gtest/gtest.h>

#include <string>

#include "scr_test_util.h"
#include "drv_pgr95/pg_escape_scan.h"
#include "scrs/scr_param_desc.h"
#include "util/error_code.h"

namespace {

using scrtest::Squash;

struct Described {
    int rc;
    std::string probes;  // squashed, joined by " | "
    int32_t params;
    std::string map;     // "-" when there is none
};

Described Describe(const char *sql, unsigned charset = 0)
{
    SCR_DESCSTMT rec;
    SCR_DescAnalysisInit(&rec, "NULL");
    Described d{SCR_AnalyseParamSQL(&rec, sql, charset), "", rec.param_count,
                rec.marker_map ? rec.marker_map : "-"};
    for (int32_t i = 0; i < rec.probe_count; i++) {
        if (i)
            d.probes += " | ";
        d.probes += Squash(rec.probes[i]);
    }
    SCR_DescAnalysisFree(&rec);
    EXPECT_EQ(rec.probe_count, 0);
    EXPECT_EQ(rec.stmt.kind, kScrKindNone);
    return d;
}

struct ProbeCase {
    const char *sql;
    const char *probes;
    int32_t params;
    const char *map;
};

const ProbeCase kCases[] = {
    {"SELECT a FROM t WHERE b = ? AND c > ?", "SELECT b, c FROM t WHERE false", 2, "-"},
    {"SELECT a FROM t WHERE ? = b", "SELECT b FROM t WHERE false", 1, "-"},
    {"SELECT a FROM t WHERE b BETWEEN ? AND ?", "SELECT b, b FROM t WHERE false", 2, "-"},
    {"SELECT a FROM t WHERE ? BETWEEN b AND c", "SELECT b FROM t WHERE false", 1, "-"},
    {"SELECT a FROM t WHERE b IN (?, 2, ?)", "SELECT b, b FROM t WHERE false", 2, "-"},
    {"SELECT a FROM t WHERE ? IN (1, 2)", "SELECT 1 FROM t WHERE false", 1, "-"},
    {"SELECT a FROM t WHERE ? IN (?, 2)", "", 0, "-"},
    {"SELECT a FROM t WHERE b IS NULL OR ? IS NULL", "SELECT NULL FROM t WHERE false", 1, "-"},
    {"SELECT a FROM t WHERE ? = ?", "", 0, "-"},
    {"SELECT a FROM t WHERE b LIKE ?", "SELECT b FROM t WHERE false", 1, "-"},
    {"SELECT a FROM t WHERE b > ANY (SELECT c FROM u) AND ? < ALL (SELECT c FROM u)", "", 0, "-"},
    {"SELECT a FROM t e WHERE e.b = ?", "SELECT e.b FROM t e WHERE false", 1, "-"},
    {"SELECT a FROM t GROUP BY a HAVING SUM(b) > ? AND MAX(c) < ?", "SELECT (b), (c) FROM t WHERE false",
     2, "-"},
    {"SELECT a FROM t GROUP BY a HAVING SUM(b) > ?", "SELECT SUM( b ) FROM t WHERE false", 1, "-"},
    {"SELECT a FROM t GROUP BY a HAVING COUNT(*) > ? AND a = ?", "SELECT 1, a FROM t WHERE false", 2,
     "-"},
    {"SELECT a FROM t WHERE b = ? UNION SELECT a FROM u WHERE c = ?",
     "SELECT b FROM t WHERE false | SELECT c FROM u WHERE false", 2, "-"},
    {"SELECT a FROM t WHERE b = (SELECT c FROM u WHERE d = ?)", "", 0, "-"},
    // Functions over a marker: the column on the other side gives the type; a marker
    // with nothing to compare with is left to the defaults.
    {"SELECT a FROM t WHERE b = upper(?)", "SELECT b FROM t WHERE false", 1, "-"},
    {"SELECT length(?) FROM t", "", 0, "-"},
    // A marker inside a cast is the cast's to type: not described by the other side.
    {"SELECT a FROM t WHERE b = ?::int4", "", 0, "-"},
    {"SELECT a FROM t WHERE CAST(? AS text) IN ('x') AND c = ?", "SELECT c FROM t WHERE false", 1, "-"},
    {"UPDATE t SET a = ?::int8 WHERE c = ?", "SELECT t.c FROM t WHERE false", 1, "-"},
    {"SELECT a FROM t WHERE b::int4 = ?", "SELECT b::int4 FROM t WHERE false", 1, "-"},
    {"SELECT ? WHERE 1 = ?", "SELECT 1 WHERE false", 1, "-"},
    {"UPDATE t SET a = ?, b = 1 WHERE c = ?", "SELECT t.a, t.c FROM t WHERE false", 2, "-"},
    {"UPDATE t SET a = ? WHERE CURRENT OF cur", "SELECT t.a FROM t WHERE false", 1, "-"},
    {"UPDATE t SET a = ? FROM u WHERE u.k = t.k AND u.c = ?", "SELECT t.a, u.c FROM t, u WHERE false",
     2, "-"},
    {"DELETE FROM t WHERE a = ?", "SELECT a FROM t WHERE false", 1, "-"},
    {"INSERT INTO t VALUES (?, 5, ?)", "SELECT * FROM t WHERE false", 3, "?X?"},
    {"INSERT INTO t (a, b, c) VALUES (?, 5, ?)", "SELECT a, c FROM t WHERE false", 2, "-"},
    {"INSERT INTO t (a) VALUES (1, ?)", "", 0, "-"},
    {"INSERT INTO t (a, b) SELECT c, ? FROM u WHERE d = ?",
     "SELECT b FROM t WHERE false | SELECT d FROM u WHERE false", 2, "-"},
    // Only the select items pair with the insert columns: a nested expression with a
    // marker is its item's, not the next column's.
    {"INSERT INTO t (a, b) SELECT upper(c || ?), ? FROM u",
     "SELECT a, b FROM t WHERE false", 2, "-"},
    {"INSERT INTO t (a, b, c) SELECT (d + ?) * 2, e, ? FROM u",
     "SELECT a, c FROM t WHERE false", 2, "-"},
    {"CREATE TABLE x (a int)", "", 0, "-"},
    {"{call p(?)}", "", 0, "-"},
    {"DELETE FROM t WHERE CURRENT OF c", "", 0, "-"},
    // The tables of the statement itself: a derived table is one FROM entry.
    {"SELECT x FROM (SELECT b AS x FROM u) d WHERE d.x = ?",
     "SELECT d.x FROM ( SELECT b AS x FROM u ) d WHERE false", 1, "-"},
    {"SELECT x FROM t INNER JOIN u ON t.k = u.k WHERE u.c = ?", "SELECT u.c FROM t, u WHERE false", 1,
     "-"},
    // Names that are not plain identifiers are quoted, quotes doubled; plain ones are
    // left for the server to fold.
    {"SELECT a FROM Tab WHERE My_Col = ?", "SELECT My_Col FROM Tab WHERE false", 1, "-"},
    {"SELECT a FROM t WHERE a-b = ?", "SELECT \"a-b\" FROM t WHERE false", 1, "-"},
    {"SELECT a FROM `Odd Tab` WHERE x#1 = ?", "SELECT \"x#1\" FROM \"Odd Tab\" WHERE false", 1, "-"},
    {"INSERT INTO \"T\" (\"Col A\", B) VALUES (?, ?)", "SELECT \"Col A\", B FROM \"T\" WHERE false",
     2, "-"},
    // Keywords of the analyser that the server lets name columns and tables are names.
    {"insert into t(id, by) values (?, ?)", "SELECT id, by FROM t WHERE false", 2, "-"},
    {"UPDATE set SET values = ? WHERE current = ?", "SELECT set.values, set.current FROM set WHERE false",
     2, "-"},
    {"SELECT a FROM by WHERE between = ? AND top > ? AND count < ?",
     "SELECT between, top, count FROM by WHERE false", 3, "-"},
};

TEST(ScrParamDesc, ProbeTable)
{
    for (const ProbeCase &c : kCases) {
        SCOPED_TRACE(c.sql);
        Described d = Describe(c.sql);
        EXPECT_EQ(d.rc, kErrNone);
        EXPECT_EQ(d.probes, c.probes);
        EXPECT_EQ(d.params, c.params);
        EXPECT_EQ(d.map, c.map);
    }
}

// In a client charset whose characters may end in an ASCII byte, names are read per
// character: SJIS 0x955C and 0x835C are letters of plain names, and the 0x41 of 0x8341
// in a quoted one is no capital to fold.
TEST(ScrParamDesc, NamesAreReadPerCharacterOfTheClientCharset)
{
    Described d = Describe("SELECT a FROM \x95\x5c WHERE \x83\x5c = ? AND x-\x83\x41 = ?", kScanSjis);
    EXPECT_EQ(d.rc, kErrNone);
    EXPECT_EQ(d.probes, "SELECT \x83\x5c, \"x-\x83\x41\" FROM \x95\x5c WHERE false");
    EXPECT_EQ(d.params, 2);
}

TEST(ScrParamDesc, TextThatDoesNotParseGivesNoProbe)
{
    Described d = Describe("SELECT FROM WHERE ?");
    EXPECT_EQ(d.rc, kErrSyntax);
    EXPECT_EQ(d.probes, "");
    EXPECT_EQ(d.params, 0);
}

TEST(ScrParamDesc, ARecordIsAnalysedAgainAndKeepsItsNullText)
{
    SCR_DESCSTMT rec;
    SCR_DescAnalysisInit(&rec, "CAST(NULL AS text)");
    ASSERT_EQ(SCR_AnalyseParamSQL(&rec, "INSERT INTO t VALUES (?)"), kErrNone);
    ASSERT_EQ(SCR_AnalyseParamSQL(&rec, "SELECT a FROM t WHERE ? IS NOT NULL"), kErrNone);
    EXPECT_EQ(rec.marker_map, nullptr);
    ASSERT_EQ(rec.probe_count, 1);
    EXPECT_EQ(Squash(rec.probes[0]), "SELECT CAST(NULL AS text) FROM t WHERE false");
    SCR_DescAnalysisFree(&rec);
    EXPECT_STREQ(rec.null_text, "CAST(NULL AS text)");
    SCR_DescAnalysisFree(&rec);  // twice is harmless
    SCR_DescAnalysisFree(nullptr);
}

}  // namespace
