// Column descriptions: allocation, ownership of the heap strings, name cutting, transfer
// octet lengths.
#include "util/column_desc.h"
#include "util/text_conv.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char *Dup(const char *s)
{
    char *p = static_cast<char *>(std::malloc(std::strlen(s) + 1));
    std::strcpy(p, s);
    return p;
}

TEST(ColumnDescs, AllocZeroGivesOneZeroedRecord)
{
    ColumnDesc *d = ColumnDescsAlloc(0);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ('\0', d[0].name[0]);
    EXPECT_EQ(nullptr, d[0].label);
    EXPECT_EQ(kNativeTypeNone, d[0].native_type);
    ColumnDescsFree(d, 0);
    ColumnDescsFree(nullptr, 5);
}

// Each string is freed exactly once (the sanitizers report a double free or a
// leak), also when a builder stored one block in two fields.
TEST(ColumnDescs, FreeReleasesEveryStringOnce)
{
    ColumnDesc *d = ColumnDescsAlloc(2);
    d[0].catalog_name = Dup("db");
    d[0].schema_name = Dup("public");
    d[0].table_name = Dup("t");
    d[0].label = Dup("a very long label");
    d[1].table_name = Dup("shared");
    d[1].label = d[1].table_name;
    ColumnDescsFree(d, 2);
}

// A copy owns strings of its own (the sanitizers report a double free), also of a
// block one record stored in two fields; `which` picks and orders the records.
TEST(ColumnDescs, CopyPicksRecordsWithStringsOfTheirOwn)
{
    ColumnDesc *d = ColumnDescsAlloc(2);
    std::strcpy(d[0].name, "a");
    d[0].schema_name = Dup("public");
    std::strcpy(d[1].name, "b");
    d[1].table_name = Dup("shared");
    d[1].label = d[1].table_name;
    d[1].sql_type = 4;
    const uint16_t which[] = {1, 1, 0};
    ColumnDesc *c = ColumnDescsCopy(d, 3, which);
    ASSERT_NE(nullptr, c);
    ColumnDescsFree(d, 2);
    EXPECT_STREQ("b", c[0].name);
    EXPECT_EQ(4, c[1].sql_type);
    EXPECT_STREQ("shared", c[1].label);
    EXPECT_STREQ("public", c[2].schema_name);
    ColumnDescsFree(c, 3);
    EXPECT_EQ(nullptr, ColumnDescsCopy(nullptr, 0));
}

TEST(ColumnDescs, NativeTypeHoldsAFull32BitOid)
{
    ColumnDesc d{};
    d.native_type = 4000000000u;
    EXPECT_EQ(4000000000u, d.native_type);
}

// A cut name never ends inside a UTF-8 sequence; the full text goes to label.
TEST(ColumnDescs, SetNameCutsAtCharacterBoundaries)
{
    const std::string a39(39, 'a');
    static const struct {
        std::string text;
        std::string name;
        bool labelled;
    } kCases[] = {
        {"short", "short", false},
        {std::string(40, 'x'), std::string(40, 'x'), false},
        {std::string(41, 'x'), std::string(40, 'x'), true},
        {a39 + "\xC3\xA9", a39, true},                 // 2-byte char at 39..40
        {a39 + "b\xC3\xA9", a39 + "b", true},          // cut right before a char
        {a39 + "\xE2\x82\xAC", a39, true},             // 3-byte char
        {std::string(37, 'a') + "\xF0\x9F\x98\x80" + "z", std::string(37, 'a'), true},
        {std::string(38, 'a') + "\xF0\x9F\x98\x80", std::string(38, 'a'), true},
        {"", "", false},
    };
    for (const auto &c : kCases) {
        ColumnDesc d{};
        ASSERT_EQ(0, ColumnDescSetName(&d, c.text.c_str()));
        EXPECT_EQ(c.name, d.name) << c.text;
        if (c.labelled) {
            ASSERT_NE(nullptr, d.label);
            EXPECT_EQ(c.text, d.label);
            EXPECT_STREQ(d.label, ColumnDescDisplayName(&d));
        } else {
            EXPECT_EQ(nullptr, d.label);
            EXPECT_STREQ(d.name, ColumnDescDisplayName(&d));
        }
        std::free(d.label);
    }
}

TEST(ColumnDescs, Utf8CutOfInvalidContinuationRunsStaysAtTheLimit)
{
    std::string text(10, '\x80');
    EXPECT_EQ(4u, Utf8CutLength(text.c_str(), 10, 4));
    EXPECT_EQ(3u, Utf8CutLength("abc", 3, 4));
}

TEST(ColumnDescs, SetNameReplacesAnEarlierLabel)
{
    ColumnDesc d{};
    d.label = Dup("old");
    std::string long_name(50, 'n');
    ASSERT_EQ(0, ColumnDescSetName(&d, long_name.c_str()));
    EXPECT_EQ(long_name, d.label);
    std::free(d.label);
}

// The transfer octet length by ODBC's table: text and binary their bytes (two a
// character for the wide types), exact numbers their digits with sign and point, the
// other types the size of their C value; none for a type ODBC does not define.
TEST(ColumnDescs, TransferOctetLengthByType)
{
    static const struct {
        int32_t sqlType;
        int64_t columnSize, octets;
    } kCases[] = {
        {SQL_CHAR, 10, 10},           {SQL_VARCHAR, 20, 20},          {SQL_LONGVARCHAR, 8000, 8000},
        {SQL_WCHAR, 10, 20},          {SQL_WVARCHAR, 20, 40},         {SQL_WLONGVARCHAR, 8000, 16000},
        {SQL_BINARY, 4, 4},           {SQL_VARBINARY, 9, 9},          {SQL_LONGVARBINARY, 8000, 8000},
        {SQL_NUMERIC, 5, 7},          {SQL_DECIMAL, 10, 12},          {SQL_BIT, 1, 1},
        {SQL_TINYINT, 3, 1},          {SQL_SMALLINT, 5, 2},           {SQL_INTEGER, 10, 4},
        {SQL_BIGINT, 19, 8},          {SQL_REAL, 7, 4},               {SQL_FLOAT, 15, 8},
        {SQL_DOUBLE, 15, 8},          {SQL_TYPE_DATE, 10, 6},         {SQL_TYPE_TIME, 8, 6},
        {SQL_TYPE_TIMESTAMP, 26, 16}, {SQL_DATE, 10, 6},              {SQL_TIMESTAMP, 19, 16},
        {SQL_GUID, 36, 16},           {SQL_INTERVAL_DAY, 5, 34},      {SQL_INTERVAL_MINUTE_TO_SECOND, 12, 34},
        {9999, 10, 0},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(ColumnTransferOctetLength(c.sqlType, c.columnSize), c.octets) << c.sqlType;
}

}  // namespace
