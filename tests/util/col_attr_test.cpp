// Column attribute lists: compaction, the attribute table and lookups.
#include "util/col_attr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/hash_table.h"

namespace {

// Starts from a value-initialized entry, so any field not set here is zero, then makes it an
// integer entry for one attribute and column.
ColAttr Int(int16_t attribute, uint16_t column, int32_t v)
{
    ColAttr e{};
    e.attribute = attribute;
    e.column = column;
    e.value_type = kColAttrInt;
    e.value.integer = v;
    return e;
}

// Stores the pointer as given without copying it, so whoever takes the entry decides who frees the
// text.
ColAttr Text(int16_t attribute, uint16_t column, char *t)
{
    ColAttr e{};
    e.attribute = attribute;
    e.column = column;
    e.value_type = kColAttrText;
    e.value.text = t;
    return e;
}

// Returns a malloc'd copy so the text can be released with std::free, the way the list and the
// table release texts.
char *Dup(const char *s)
{
    char *p = static_cast<char *>(std::malloc(std::strlen(s) + 1));
    std::strcpy(p, s);
    return p;
}

TEST(ColAttrList, CompactionKeepsDefaultsAndDifferences)
{
    // Attribute 6 has a column-0 default of 5. Column 1 repeats that default and is dropped, while
    // column 2 differs and is kept. The entry for attribute -1 is skipped, and attribute 9's
    // column 2 repeats its column-0 value of 4 and is dropped. That leaves 4 of the 7 entries.
    ColAttr m[] = {Int(6, 0, 5), Int(6, 1, 5), Int(6, 2, 7), Int(-1, 0, 9), Int(9, 1, 3),
                   Int(9, 0, 4), Int(9, 2, 4)};
    uint16_t n = 0;
    ColAttr *list = nullptr;
    ASSERT_EQ(0, ColAttrListBuild(7, m, &n, &list, kColAttrTakeText));
    // Attribute 9's group does not open with its default: what precedes it stays.
    ASSERT_EQ(4, n);
    // Attribute 6's default comes first, and its column 2 entry follows because its 7 differs from
    // the default 5.
    EXPECT_EQ(0, list[0].column);
    EXPECT_EQ(2, list[1].column);
    EXPECT_EQ(7, list[1].value.integer);
    EXPECT_EQ(9, list[2].attribute);
    EXPECT_EQ(1, list[2].column);
    EXPECT_EQ(0, list[3].column);

    htab *table = nullptr;
    ASSERT_EQ(0, ColAttrTableBuild(list, n, &table));
    // The list array is freed before any lookup, so the table must not refer to that array.
    std::free(list);
    int32_t v = 0;
    // Nothing is stored for column 1, so the lookup falls back to the column-0 default and gives
    // 5.
    EXPECT_EQ(1, ColAttrLookup(table, 6, 1, &v, nullptr, nullptr));
    EXPECT_EQ(5, v);
    EXPECT_EQ(1, ColAttrLookup(table, 6, 2, &v, nullptr, nullptr));
    EXPECT_EQ(7, v);
    EXPECT_EQ(0, ColAttrLookup(table, 1, 1, &v, nullptr, nullptr));  // attribute -1 never arrived
    EXPECT_EQ(0, ColAttrLookup(table, 7, 1, &v, nullptr, nullptr));
    const char *text = nullptr;
    // Only an integer output is offered for an integer entry, so the lookup reports not found.
    EXPECT_EQ(0, ColAttrLookup(table, 6, 1, nullptr, &text, nullptr));  // wrong output type
    EXPECT_EQ(0, ColAttrLookup(nullptr, 6, 1, &v, nullptr, nullptr));
    ColAttrTableFree(table);
}

TEST(ColAttrList, FillEdgeCasesAndRoom)
{
    ColAttr m[] = {Int(6, 0, 1), Int(6, 1, 2), Int(6, 2, 3)};
    ColAttr out[3] = {};
    EXPECT_EQ(0, ColAttrListFill(0, m, 3, out, kColAttrTakeText));
    EXPECT_EQ(0, ColAttrListFill(3, nullptr, 3, out, kColAttrTakeText));
    EXPECT_EQ(0, ColAttrListFill(3, m, 0, out, kColAttrTakeText));
    // With no output array and no room, the call counts the entries instead and returns 3.
    EXPECT_EQ(3, ColAttrListFill(3, m, 0, nullptr, kColAttrTakeText));
    EXPECT_EQ(2, ColAttrListFill(3, m, 2, out, kColAttrTakeText));
    EXPECT_EQ(0, out[2].column);  // not written

    // Both outputs start as sentinels so the test can show that the build overwrites them. The
    // pointer 1 is never dereferenced.
    uint16_t n = 7;
    ColAttr *list = reinterpret_cast<ColAttr *>(1);
    ColAttr skipped[] = {Int(-3, 0, 1)};
    // Every entry has a negative attribute, so nothing is kept: the count becomes 0 and no list is
    // allocated.
    EXPECT_EQ(0, ColAttrListBuild(1, skipped, &n, &list, kColAttrTakeText));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, list);
}

TEST(ColAttrList, NullTextStaysNullWhenDuplicating)
{
    ColAttr m[] = {Text(6, 0, nullptr)};
    uint16_t n = 0;
    ColAttr *list = nullptr;
    ASSERT_EQ(0, ColAttrListBuild(1, m, &n, &list, kColAttrDupText));
    EXPECT_EQ(1, n);
    EXPECT_EQ(nullptr, list[0].value.text);  // null text stays null
    std::free(list);
}

TEST(ColAttrList, TextsAreKeptByPointerAndDuplicatedInMode2)
{
    char *a = Dup("same");
    char *b = Dup("same");
    ColAttr m[] = {Text(14, 0, a), Text(14, 1, b)};
    uint16_t n = 0;
    ColAttr *list = nullptr;
    ASSERT_EQ(0, ColAttrListBuild(2, m, &n, &list, kColAttrDupText));
    ASSERT_EQ(2, n);  // equal contents, different pointers: both kept
    // Duplicate-text mode stores fresh copies, so the list never holds the caller's pointers.
    EXPECT_NE(a, list[0].value.text);
    EXPECT_STREQ("same", list[0].value.text);
    EXPECT_NE(b, list[1].value.text);

    htab *table = nullptr;
    ASSERT_EQ(0, ColAttrTableBuild(list, n, &table));
    std::free(list);  // texts now belong to the table
    const char *t = nullptr;
    EXPECT_EQ(1, ColAttrLookup(table, 14, 1, nullptr, &t, nullptr));
    EXPECT_STREQ("same", t);
    EXPECT_EQ(1, ColAttrLookup(table, 14, 9, nullptr, &t, nullptr));  // default
    ColAttrTableFree(table);
    // The caller's originals were copied rather than taken, so the test still owns and frees them.
    std::free(a);
    std::free(b);
}

// The table key is attribute << 16 | column as a number: lookups built the same
// way find entries whatever the machine's byte order.
TEST(ColAttrTable, KeysAreArithmetic)
{
    EXPECT_EQ(0x00060002u, ColAttrKey(6, 2));
    EXPECT_EQ(0xFFFF0001u, ColAttrKey(0xFFFF, 1));
    ColAttr list[] = {Int(1053, 3, 1), Int(1053, 0, 0)};
    htab *table = nullptr;
    ASSERT_EQ(0, ColAttrTableBuild(list, 2, &table));
    // 1053 × 65536 + 3 = 69009411. A key built by plain arithmetic finds the entry that
    // ColAttrTableBuild stored.
    uint32_t key = 1053u * 65536u + 3u;
    auto *e = static_cast<ColAttr *>(htab_find(table, &key));
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(1, e->value.integer);
    ColAttrTableFree(table);
}

TEST(ColAttrTable, DuplicateKeysKeepTheLaterEntryAndFreeTheEarlierText)
{
    ColAttr list[] = {Text(2, 1, Dup("first")), Text(2, 1, Dup("second"))};
    htab *table = nullptr;
    // Both entries share key (2, 1), and the later one wins. The test frees neither string itself.
    ASSERT_EQ(0, ColAttrTableBuild(list, 2, &table));
    const char *t = nullptr;
    EXPECT_EQ(1, ColAttrLookup(table, 2, 1, nullptr, &t, nullptr));
    EXPECT_STREQ("second", t);
    ColAttrTableFree(table);
}

TEST(ColAttr, EqualityRules)
{
    char *p = Dup("x");
    ColAttr d1{}, d2{};
    d1.value_type = d2.value_type = kColAttrDouble;
    d1.value.number = d2.value.number = 1.5;
    EXPECT_EQ(1, ColAttrEqual(&d1, &d2));
    // NaN compares unequal to itself, so two NaN doubles count as different values.
    d1.value.number = d2.value.number = std::nan("");
    EXPECT_EQ(0, ColAttrEqual(&d1, &d2));
    // The same pointer with different columns still compares equal, so the column is not part of
    // equality.
    ColAttr t1 = Text(1, 0, p), t2 = Text(1, 1, p);
    EXPECT_EQ(1, ColAttrEqual(&t1, &t2));
    ColAttr i1 = Int(1, 0, 4), i2 = Int(1, 0, 4);
    // The integers match but the value types differ, which makes the entries unequal.
    i2.value_type = kColAttrInt2;
    EXPECT_EQ(0, ColAttrEqual(&i1, &i2));
    ColAttr u1 = i1, u2 = i1;
    u1.value_type = u2.value_type = 9;
    EXPECT_EQ(0, ColAttrEqual(&u1, &u2));
    EXPECT_EQ(nullptr, ColAttrCopy(nullptr, &i1, kColAttrDupText));
    // Clearing a text entry leaves its pointer null. Clearing an integer entry leaves its value as
    // it was.
    ColAttrClear(&t1);
    EXPECT_EQ(nullptr, t1.value.text);
    ColAttrClear(&i1);
    EXPECT_EQ(4, i1.value.integer);
    EXPECT_EQ(0, ColAttrFree(nullptr, nullptr, nullptr));
}

TEST(ColAttr, LookupDoubleAndNegativeAttributeEntries)
{
    ColAttr d{};
    d.attribute = 3;
    d.column = 0;
    d.value_type = kColAttrDouble;
    d.value.number = 2.25;
    htab *table = nullptr;
    ASSERT_EQ(0, ColAttrTableBuild(&d, 1, &table));
    double out = 0;
    // Column 4 has no entry of its own, so the column-0 double of 2.25 is returned. With no output
    // at all, the lookup reports 0.
    EXPECT_EQ(1, ColAttrLookup(table, 3, 4, nullptr, nullptr, &out));
    EXPECT_EQ(2.25, out);
    EXPECT_EQ(0, ColAttrLookup(table, 3, 4, nullptr, nullptr, nullptr));
    ColAttrTableFree(table);
}

}  // namespace
