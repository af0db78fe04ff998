// The statements the cursor layer derives from a SELECT to reach rows by key, as
// golden texts: the key select, the WHERE over key rows, the ORDER BY made total, and
// the dynamic cursor's range predicates; and the parameter rows that go with them.
//
// 1. Key names are the catalog's, quoted; over several tables they are qualified by
//    the table's alias, else by owner and table, and so are the keys an ORDER BY gets
//    over one table (there a bare name would be an output column's first).
// 2. A range compares strictly at every position but the last one of the last term,
//    which takes the boundary row itself only in the inclusive mode.
// 3. NULLs of an ORDER BY column sit where the server sorts them: after every value
//    ascending, before every value descending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/error_code.h"
#include "scrs/ks.h"
#include "scrs/sc_desc.h"
#include "scr_test_util.h"
#include "support/row_buffer_fixture.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

namespace {

using scrtest::Squash;

struct Key {
    const char *name, *table, *alias, *owner;
    uint32_t orderPos;
};

struct Entry {
    const char *expr;
    int descending, isKey;
};

// A cursor state with a keyset, ORDER BY entries and boundary rows, owning them.
class Cursor {
public:
    Cursor(std::vector<Key> keys, uint8_t tables, std::vector<Entry> entries = {}) {
        KS_Create(&scs_.keyset);
        scs_.quoteChar = '"';
        scs_.identCase = 2;
        scs_.quotedIdentCase = 3;
        scs_.keyset->table_count = tables;
        scs_.keyset->key_cols = SCR_ArrayNew(sizeof(SCS_COLDESC));
        for (const Key &k : keys) {
            SCS_COLDESC d{};
            ScNameSet(d.name, k.name);
            ScNameSet(d.table, k.table);
            ScNameSet(d.alias, k.alias);
            ScNameSet(d.owner, k.owner);
            d.order_pos = k.orderPos;
            d.sql_type = 4;
            SCR_ArrayAppend(scs_.keyset->key_cols, &d);
        }
        scs_.sortKeys = SCR_ArrayNew(sizeof(SCS_SORTDESC));
        for (const Entry &e : entries) {
            SCS_SORTDESC d{};
            ScNameSet(d.expr, e.expr);
            ScNameSet(d.name, e.expr);
            d.descending = e.descending;
            d.is_key = e.isKey;
            d.sql_type = 12;
            SCR_ArrayAppend(scs_.sortKeys, &d);
        }
        if (!entries.empty()) scs_.analysisFlags = SCR_F_ORDERBY;
        SCR_Init(&stmt_);
    }
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;
    ~Cursor() {
        KS_Destroy(&scs_.keyset);
        SCR_ArrayFree(&scs_.sortKeys, nullptr);
        RowBufferFree(scs_.keyRangeRows);
        s_free(scs_.auxParamDescs);
        SCR_Free(&stmt_);
    }
    // Boundary rows: one column per key, then per non-key entry; "" is NULL.
    void Bounds(const std::vector<std::string> &first, const std::vector<std::string> &last) {
        scs_.keyRangeRows = static_cast<RowBuffer *>(RowBufferCalloc(1, sizeof(RowBuffer)));
        FixtureBuild(scs_.keyRangeRows, std::vector<uint32_t>(first.size(), kStoreHeapChar), 2);
        for (uint16_t c = 0; c < first.size(); ++c) {
            const std::string *v[2] = {&first[c], &last[c]};
            for (uint32_t r = 0; r < 2; ++r) {
                if (v[r]->empty()) {
                    FixturePut(scs_.keyRangeRows, c, r, "x");
                    FixtureNull(scs_.keyRangeRows, c, r);
                } else {
                    FixturePut(scs_.keyRangeRows, c, r, *v[r]);
                }
            }
        }
    }
    SCR_STMT *Analysed(const char *sql) {
        EXPECT_EQ(SCR_AnalyseSQL(&stmt_, sql, 1, 0), kErrNone) << sql;
        return &stmt_;
    }
    std::string Text() const { return Squash(stmt_.rewritten ? stmt_.rewritten : "(none)"); }

    SCS scs_{};
    SCR_STMT stmt_{};
};

// The texts of a parameter row's cells, '|'-joined ("null" for NULL).
std::string ParamTexts(const RowBuffer *p) {
    std::string out;
    for (uint16_t c = 0; p != nullptr && c < p->columns_in_use; ++c) {
        if (c > 0) out += '|';
        if (p->columns[c].indicators[0] != kIndValue) {
            out += "null";
            continue;
        }
        RowBufferValue v = RowBufferCellValue(&p->columns[c], 0);
        out.append(reinterpret_cast<const char *>(v.data), v.size);
    }
    return out;
}

size_t Markers(const std::string &sql) {
    size_t n = 0;
    for (char c : sql) n += c == '?';
    return n;
}

const std::vector<Key> kTwoKeys = {{"\"k1\"", "\"t\"", "", "\"public\"", 0},
                                   {"\"k2\"", "\"t\"", "", "\"public\"", 0}};

TEST(KsSql, KeySelectsAndKeyPredicates) {
    static const struct {
        const char *sql;
        int op;  // 0 key select, 1 where (rows), 2 order by
        uint32_t rows;
        const char *expected;
    } kCases[] = {
        {"SELECT a, b FROM t WHERE c = 1", 0, 0, "SELECT \"k1\", \"k2\" FROM t WHERE c = 1"},
        {"SELECT a FROM t", 1, 1,
         "SELECT a FROM t WHERE ( (\"k1\" OPERATOR(pg_catalog.=) ? AND \"k2\" OPERATOR(pg_catalog.=) ?) )"},
        {"SELECT a FROM t WHERE b = 1", 1, 2,
         "SELECT a FROM t WHERE ( (\"k1\" OPERATOR(pg_catalog.=) ? AND \"k2\" OPERATOR(pg_catalog.=) ?) OR "
         "(\"k1\" OPERATOR(pg_catalog.=) ? AND \"k2\" OPERATOR(pg_catalog.=) ?) ) AND (b = 1)"},
        {"SELECT a FROM t", 2, 0,
         "SELECT a FROM t ORDER BY \"public\".\"t\".\"k1\", \"public\".\"t\".\"k2\""},
        {"SELECT a FROM t ORDER BY a DESC", 2, 0,
         "SELECT a FROM t ORDER BY a DESC, \"public\".\"t\".\"k1\", \"public\".\"t\".\"k2\""},
    };
    for (const auto &c : kCases) {
        const bool ordered = std::string(c.sql).find("ORDER BY") != std::string::npos;
        Cursor cur(kTwoKeys, 1, ordered ? std::vector<Entry>{{"a", 1, 0}} : std::vector<Entry>{});
        SCR_STMT *s = cur.Analysed(c.sql);
        int rc = c.op == 0   ? KS_KeySelectBuild(s, cur.scs_.keyset)
                 : c.op == 1 ? KS_WhereKeysAdd(s, cur.scs_.keyset, c.rows)
                             : KS_OrderByKeysAdd(s, &cur.scs_);
        ASSERT_EQ(rc, kErrNone) << c.sql;
        EXPECT_EQ(cur.Text(), c.expected) << c.sql;
    }
}

// One key column: the rows are a list of matches by the server's own equality (IN
// would take the "=" of the search_path).
TEST(KsSql, OneKeyColumnIsAList) {
    Cursor cur({{"\"id\"", "\"t\"", "", "\"public\"", 0}}, 1);
    ASSERT_EQ(KS_WhereKeysAdd(cur.Analysed("SELECT a FROM t"), cur.scs_.keyset, 3), kErrNone);
    EXPECT_EQ(cur.Text(), "SELECT a FROM t WHERE ( \"id\" OPERATOR(pg_catalog.=) ? OR \"id\" "
                          "OPERATOR(pg_catalog.=) ? OR \"id\" OPERATOR(pg_catalog.=) ? )");
    EXPECT_EQ(Markers(cur.Text()), 3u);
}

// Key rows holding a NULL (a unique key that may be NULL) are written one by one: the
// NULL with IS NULL, every value by the server's own equality.
TEST(KsSql, KeyRowsWithANullMatchItWithIsNull) {
    Cursor cur(kTwoKeys, 1);
    RowBuffer keys{};
    FixtureBuild(&keys, {kStoreInt32, kStoreInt32}, 2);
    FixturePut(&keys, 0, 0, std::string("\x01\0\0\0", 4));
    FixtureNull(&keys, 1, 0);
    FixturePut(&keys, 0, 1, std::string("\x02\0\0\0", 4));
    FixturePut(&keys, 1, 1, std::string("\x03\0\0\0", 4));
    EXPECT_EQ(Squash(KS_WhereKeysText(cur.scs_.keyset, false, 2, &keys, 0)),
              "WHERE ( \"k1\" OPERATOR(pg_catalog.=) ? AND \"k2\" IS NULL OR \"k1\" OPERATOR(pg_catalog.=) ? AND "
              "\"k2\" OPERATOR(pg_catalog.=) ? )");
    RowBufferClear(&keys);
}

TEST(KsSql, KeysOverSeveralTablesAreQualified) {
    Cursor cur({{"\"id\"", "\"t\"", "x", "\"public\"", 0}, {"\"Odd\"\"Col\"", "\"Mixed\"\"Quote\"", "", "\"s\"", 0}},
               2);
    ASSERT_EQ(KS_KeySelectBuild(cur.Analysed("SELECT x.a FROM t x, s.\"Mixed\"\"Quote\""),
                                cur.scs_.keyset),
              kErrNone);
    EXPECT_EQ(cur.Text(), "SELECT x.\"id\", \"s\".\"Mixed\"\"Quote\".\"Odd\"\"Col\" FROM t x, "
                          "s.\"Mixed\"\"Quote\"");
}

TEST(KsSql, OrderByKeepsEveryKeyColumnOrRefuses) {
    // Every key already named: unchanged.
    Cursor named({{"\"k\"", "\"t\"", "", "", 1}}, 1, {{"k", 0, 1}});
    ASSERT_EQ(KS_OrderByKeysAdd(named.Analysed("SELECT a FROM t ORDER BY k"), &named.scs_), kErrNone);
    EXPECT_EQ(named.Text(), "SELECT a FROM t ORDER BY k");
    // A limit of two ORDER BY columns with one entry and two keys: leaving a key out
    // would make the order partial, so the statement is refused.
    Cursor limited(kTwoKeys, 1, {{"a", 0, 0}});
    limited.scs_.maxOrderByColumns = 2;
    EXPECT_EQ(KS_OrderByKeysAdd(limited.Analysed("SELECT a FROM t ORDER BY a"), &limited.scs_),
              kErrNotCapable);
    limited.scs_.maxOrderByColumns = 3;
    EXPECT_EQ(KS_OrderByKeysAdd(limited.Analysed("SELECT a FROM t ORDER BY a"), &limited.scs_),
              kErrNone);
}

// The dynamic cursor's predicates.  Bounds: the window's first and last rows.
TEST(KsSql, RangePredicates) {
    static const struct {
        const char *name;
        std::vector<Key> keys;
        std::vector<Entry> entries;
        uint16_t positions;
        std::vector<std::string> first, last;
        uint16_t direction;
        int mode;
        const char *where;
        const char *params;
    } kCases[] = {
        {"keys, next", kTwoKeys, {}, 2, {"1", "2"}, {"3", "4"}, kFetchNext, kRangeBeyond,
         "WHERE ( \"k1\" OPERATOR(pg_catalog.>) ? OR \"k1\" OPERATOR(pg_catalog.=) ? AND \"k2\" OPERATOR(pg_catalog.>) ? )", "3|3|4"},
        {"keys, prior", kTwoKeys, {}, 2, {"1", "2"}, {"3", "4"}, kFetchPrior, kRangeBeyond,
         "WHERE ( \"k1\" OPERATOR(pg_catalog.<) ? OR \"k1\" OPERATOR(pg_catalog.=) ? AND \"k2\" OPERATOR(pg_catalog.<) ? )", "1|1|2"},
        // Inclusive: only the last position of the last term takes equality, so that
        // the boundary row comes back once and no row beside it does.
        {"keys, next from first", kTwoKeys, {}, 2, {"1", "2"}, {"3", "4"}, kFetchNext,
         kRangeFromFirst, "WHERE ( \"k1\" OPERATOR(pg_catalog.>) ? OR \"k1\" OPERATOR(pg_catalog.=) ? AND \"k2\" OPERATOR(pg_catalog.>=) ? )", "1|1|2"},
        {"keys, prior from last", kTwoKeys, {}, 2, {"1", "2"}, {"3", "4"}, kFetchPrior,
         kRangeFromFirst, "WHERE ( \"k1\" OPERATOR(pg_catalog.<) ? OR \"k1\" OPERATOR(pg_catalog.=) ? AND \"k2\" OPERATOR(pg_catalog.<=) ? )", "3|3|4"},
        {"entry asc, next", {{"\"k\"", "\"t\"", "", "", 0}}, {{"a", 0, 0}}, 2, {"1", "x"},
         {"2", "y"}, kFetchNext, kRangeBeyond,
         "WHERE ( (a OPERATOR(pg_catalog.>) ? OR a IS NULL) OR a OPERATOR(pg_catalog.=) ? AND \"k\" OPERATOR(pg_catalog.>) ? )", "y|y|2"},
        {"entry asc, next, NULL bound", {{"\"k\"", "\"t\"", "", "", 0}}, {{"a", 0, 0}}, 2,
         {"1", "x"}, {"2", ""}, kFetchNext, kRangeBeyond, "WHERE ( a IS NULL AND \"k\" OPERATOR(pg_catalog.>) ? )", "2"},
        {"entry asc, prior, NULL bound", {{"\"k\"", "\"t\"", "", "", 0}}, {{"a", 0, 0}}, 2,
         {"1", ""}, {"2", "y"}, kFetchPrior, kRangeBeyond,
         "WHERE ( a IS NOT NULL OR a IS NULL AND \"k\" OPERATOR(pg_catalog.<) ? )", "1"},
        {"entry desc, next", {{"\"k\"", "\"t\"", "", "", 0}}, {{"a", 1, 0}}, 2, {"1", "x"},
         {"2", "y"}, kFetchNext, kRangeBeyond, "WHERE ( a OPERATOR(pg_catalog.<) ? OR a OPERATOR(pg_catalog.=) ? AND \"k\" OPERATOR(pg_catalog.>) ? )", "y|y|2"},
        {"entry desc, next, NULL bound", {{"\"k\"", "\"t\"", "", "", 0}}, {{"a", 1, 0}}, 2,
         {"1", "x"}, {"2", ""}, kFetchNext, kRangeBeyond,
         "WHERE ( a IS NOT NULL OR a IS NULL AND \"k\" OPERATOR(pg_catalog.>) ? )", "2"},
        {"entry desc, prior", {{"\"k\"", "\"t\"", "", "", 0}}, {{"a", 1, 0}}, 2, {"1", "x"},
         {"2", "y"}, kFetchPrior, kRangeBeyond,
         "WHERE ( (a OPERATOR(pg_catalog.>) ? OR a IS NULL) OR a OPERATOR(pg_catalog.=) ? AND \"k\" OPERATOR(pg_catalog.<) ? )", "x|x|1"},
        {"entry, next from first", {{"\"k\"", "\"t\"", "", "", 0}}, {{"a", 0, 0}}, 2, {"1", "x"},
         {"2", "y"}, kFetchNext, kRangeFromFirst,
         "WHERE ( (a OPERATOR(pg_catalog.>) ? OR a IS NULL) OR a OPERATOR(pg_catalog.=) ? AND \"k\" OPERATOR(pg_catalog.>=) ? )", "x|x|1"},
        {"key named by the ORDER BY", {{"\"k\"", "\"t\"", "", "", 1}}, {{"k", 0, 1}}, 1, {"1"},
         {"2"}, kFetchNext, kRangeBeyond, "WHERE ( k OPERATOR(pg_catalog.>) ? )", "2"},
        {"key descending", {{"\"k\"", "\"t\"", "", "", 1}}, {{"k", 1, 1}}, 1, {"1"}, {"2"},
         kFetchNext, kRangeBeyond, "WHERE ( k OPERATOR(pg_catalog.<) ? )", "2"},
    };
    for (const auto &c : kCases) {
        Cursor cur(c.keys, 1, c.entries);
        cur.scs_.keyRangeCount = c.positions;
        cur.scs_.needParamDescs = 1;
        cur.Bounds(c.first, c.last);
        RowBuffer *params = nullptr;
        ASSERT_EQ(KS_RangeWhereAdd(&cur.scs_, cur.Analysed("SELECT k FROM t"), c.direction, c.mode,
                                   &params),
                  kErrNone)
            << c.name;
        EXPECT_EQ(cur.Text(), std::string("SELECT k FROM t ") + c.where) << c.name;
        EXPECT_EQ(ParamTexts(params), c.params) << c.name;
        ASSERT_NE(params, nullptr);
        EXPECT_EQ(Markers(cur.Text()), params->columns_in_use) << c.name;
        EXPECT_EQ(cur.scs_.auxParamDescCount, params->columns_in_use) << c.name;
        RowBufferFree(params);
    }
}

TEST(KsSql, RangeSelectCarriesTheOrderingColumnsAndKeepsTheStatementsCondition) {
    Cursor cur({{"\"k\"", "\"t\"", "", "", 0}}, 1, {{"a", 0, 0}, {"b", 1, 0}});
    cur.scs_.keyRangeCount = 3;
    cur.Bounds({"1", "p", "q"}, {"2", "r", "s"});
    RowBuffer *params = nullptr;
    SCR_STMT *s = cur.Analysed("SELECT a, b, c FROM t WHERE c > 0 ORDER BY a , b DESC, \"k\"");
    ASSERT_EQ(KS_RangeSelectBuild(&cur.scs_, s, kFetchFirst, kRangeBeyond, &params), kErrNone);
    EXPECT_EQ(params, nullptr);
    EXPECT_EQ(cur.Text(), "SELECT \"k\", a, b FROM t WHERE c > 0 ORDER BY a , b DESC, \"k\"");
    s = cur.Analysed("SELECT a, b, c FROM t WHERE c > 0 ORDER BY a , b DESC, \"k\"");
    ASSERT_EQ(KS_RangeSelectBuild(&cur.scs_, s, kFetchNext, kRangeBeyond, &params), kErrNone);
    EXPECT_EQ(cur.Text(), "SELECT \"k\", a, b FROM t WHERE ( (a OPERATOR(pg_catalog.>) ? OR a IS NULL) OR a OPERATOR(pg_catalog.=) ? AND b OPERATOR(pg_catalog.<) ? "
                          "OR a OPERATOR(pg_catalog.=) ? AND b OPERATOR(pg_catalog.=) ? AND \"k\" OPERATOR(pg_catalog.>) ? ) AND (c > 0) ORDER BY a , b DESC, \"k\"");
    EXPECT_EQ(ParamTexts(params), "r|r|s|r|s|2");
    RowBufferFree(params);
    EXPECT_EQ(KS_RangeWhereAdd(&cur.scs_, s, kFetchFirst, kRangeBeyond, &params), kErrGeneral);
    EXPECT_EQ(params, nullptr);
}

TEST(KsSql, RulesOfTheRangePredicate) {
    EXPECT_EQ(KS_BoundaryRow(kFetchNext, kRangeBeyond), 1);
    EXPECT_EQ(KS_BoundaryRow(kFetchPrior, kRangeBeyond), 0);
    EXPECT_EQ(KS_BoundaryRow(kFetchNext, kRangeFromFirst), 0);
    EXPECT_EQ(KS_BoundaryRow(kFetchPrior, kRangeAfterFirst), 1);
    EXPECT_STREQ(KS_RangeOperator(kFetchPrior, false, true), ">");
    EXPECT_STREQ(KS_RangeOperator(kFetchNext, true, true), "<=");
    // NULLs sort high (the server's order): they follow ascending values.
    EXPECT_EQ(KS_NullsFollow(kFetchNext, false, 0), 1);
    EXPECT_EQ(KS_NullsFollow(kFetchNext, true, 0), 0);
    EXPECT_EQ(KS_NullsFollow(kFetchPrior, true, 0), 1);
    EXPECT_EQ(KS_NullBoundMode(kFetchNext, false, 0), 1);
    EXPECT_EQ(KS_NullBoundMode(kFetchPrior, false, 0), 2);
    EXPECT_EQ(KS_NullBoundMode(kFetchNext, true, 4), 1);
}

// Parameter rows from key rows: groups past the rows repeat the last one, fixed text
// is trimmed and terminated as asked, NULL columns are left out when asked.
TEST(KsSql, RowsToParams) {
    RowBuffer src{};
    FixtureBuild(&src, {kStoreChar, kStoreHeapChar, kStoreHeapWChar, kStoreInt32}, 3, 10);
    FixturePut(&src, 0, 0, "ab");
    FixturePut(&src, 1, 0, "one");
    FixturePut(&src, 2, 0, "wide");
    FixturePut(&src, 3, 0, std::string("\x01\0\0\0", 4));
    FixturePutRow(&src, 1, 7);
    FixtureNull(&src, 1, 1);

    RowBuffer *out = nullptr;
    ASSERT_EQ(KS_RowsToParams(&src, 0, 3, 1, &out, 1, 1, 0, nullptr, nullptr), kErrNone);
    ASSERT_EQ(out->columns_in_use, 12);
    EXPECT_EQ(out->row_count, 1);
    EXPECT_EQ(out->columns[0].cell_width, 3u);  // "ab" and a terminator
    EXPECT_EQ(FixtureCell(out, 0, 0), "0:616200");
    for (uint16_t g = 1; g < 3; ++g)
        for (uint16_t c = 0; c < 4; ++c)
            EXPECT_EQ(FixtureCell(out, static_cast<uint16_t>(4 * g + c), 0), FixtureCell(out, c, 0));
    EXPECT_EQ(out->columns[2].storage_type, kStoreHeapWChar);  // sent as the same characters
    EXPECT_EQ(FixtureCell(out, 2, 0), FixtureCell(&src, 2, 0));
    RowBufferFree(out);

    uint16_t nulls = 0;
    uint16_t *flags = nullptr;
    ASSERT_EQ(KS_RowsToParams(&src, 0, 2, 2, &out, 0, 0, 1, &nulls, &flags), kErrNone);
    EXPECT_EQ(nulls, 1);
    EXPECT_EQ(flags[1], 1);
    EXPECT_EQ(out->columns_in_use, 6);
    EXPECT_EQ(out->columns[0].cell_width, 10u);
    s_free(flags);
    RowBufferFree(out);

    EXPECT_EQ(KS_RowsToParams(&src, 0, 1, 2, &out, 0, 0, 0, nullptr, nullptr), kErrGeneral);
    EXPECT_EQ(KS_RowsToParams(&src, 5, 1, 1, &out, 0, 0, 0, nullptr, nullptr), kErrGeneral);
    EXPECT_EQ(KS_RowsToParams(&src, 0, 1, 1, &out, 0, 0, 1, nullptr, nullptr), kErrGeneral);
    RowBufferClear(&src);
}

}  // namespace
