// Column attributes over described results set on a statement of the fake back-end:
// the ODBC 2 attributes computed from a column's description, the ODBC 3 fields mapped
// onto them or onto the IRD, the result's attribute table, hidden procedure
// parameters, the bookmark column, text in both widths, and the errors.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/descriptors/desc_field.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "support/connected_handles.h"
#include "util/col_attr.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

namespace {

// One column's description as Describe copies it into a ColumnDesc; the fields after storage have
// defaults, so a case can list only name, type, storage and size.
struct Col {
    const char *name;
    int32_t sqlType;
    uint32_t storage;
    int32_t size = 0;
    int16_t digits = 0;
    // Copied to display_size; it is kept apart from size so a test can tell which of the two an
    // attribute reports.
    int32_t display = 0;
    uint32_t nullable = SQL_NULLABLE;
    // Left null, the descriptor gets no table name, and SQL_DESC_TABLE_NAME then reads back as
    // empty text.
    const char *table = nullptr;
};

// The helpers set fields of the statement object directly rather than executing SQL, so each test
// controls exactly what SQLColAttribute sees.
class ColAttributeTest : public ConnectedStmtTest {
protected:
    // Gives the statement an open result described by `cols`.
    void Describe(const std::vector<Col> &cols) {
        // One ColumnDesc per entry; the count is narrowed to 16 bits because resultColCount is a
        // uint16_t.
        ColumnDesc *descs = ColumnDescsAlloc(static_cast<uint16_t>(cols.size()));
        for (size_t i = 0; i < cols.size(); ++i) {
            ColumnDesc &d = descs[i];
            ASSERT_EQ(ColumnDescSetName(&d, cols[i].name), 0);
            d.sql_type = cols[i].sqlType;
            d.storage_type = cols[i].storage;
            d.column_size = cols[i].size;
            d.decimal_digits = cols[i].digits;
            d.display_size = cols[i].display;
            d.nullable_updatable = cols[i].nullable;
            // strdup gives the descriptor its own copy of the table text.
            if (cols[i].table != nullptr) d.table_name = strdup(cols[i].table);
        }
        // Putting the columns, the active state and the prepared and has-result flags together
        // makes the statement count as described; before this, the Errors test gets the sequence
        // error.
        stmt_->resultCols = descs;
        stmt_->resultColCount = static_cast<uint16_t>(cols.size());
        stmt_->state = kStmtActive;
        stmt_->flags |= kStmtPrepared | kStmtHasResult;
    }
    // Adds integer entries to the result's attribute table.
    void Attributes(const std::vector<ColAttr> &entries) {
        // Entries are keyed by column and attribute id; an entry for column 0 acts as the default
        // for every column, as DriverAttributesFromTheTable shows.
        ASSERT_EQ(ColAttrTableBuild(entries.data(), static_cast<uint16_t>(entries.size()),
                                    &stmt_->colAttrs),
                  0);
    }
    // Asks only for the numeric result, with no character buffer; the -999 sentinel shows whether
    // anything was written, and a failure reports the first SQLSTATE.
    SQLLEN Number(SQLUSMALLINT col, SQLUSMALLINT field) {
        SQLLEN v = -999;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLColAttribute(hstmt_, col, field, nullptr, 0, nullptr, &v)))
            << "field " << field << " " << FirstState(SQL_HANDLE_STMT, hstmt_);
        return v;
    }
    // Requires plain SQL_SUCCESS, so the text must fit in 128 bytes, and the reported length must
    // equal strlen, so it excludes the terminator.
    std::string Text(SQLUSMALLINT col, SQLUSMALLINT field) {
        char buf[128] = {};
        SQLSMALLINT len = -1;
        EXPECT_EQ(SQLColAttribute(hstmt_, col, field, buf, sizeof buf, &len, nullptr), SQL_SUCCESS)
            << "field " << field;
        EXPECT_EQ(len, static_cast<SQLSMALLINT>(std::strlen(buf)));
        return buf;
    }
};

// Checks the failures in order: no described result gives the sequence error, column 2 of a
// one-column result gives 07009, column 0 without bookmarks gives the column-number error, a
// negative buffer length gives HY090 and unknown field ids give HY091.
TEST_F(ColAttributeTest, Errors) {
    SQLLEN v = 0;
    EXPECT_EQ(SQLColAttribute(hstmt_, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &v), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrSequence);

    Describe({{"a", SQL_INTEGER, kStoreInt32, 10}});
    EXPECT_EQ(SQLColAttribute(hstmt_, 2, SQL_DESC_TYPE, nullptr, 0, nullptr, &v), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "07009");
    EXPECT_EQ(SQLColAttribute(hstmt_, 0, SQL_DESC_TYPE, nullptr, 0, nullptr, &v), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrColumnNumber);
    char buf[8];
    EXPECT_EQ(SQLColAttribute(hstmt_, 1, SQL_DESC_NAME, buf, -1, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "HY090");
    // Each of these ids is refused even for a valid column.
    for (SQLUSMALLINT field : {19, 30, 1004, 1009, 1099, 2000}) {
        EXPECT_EQ(SQLColAttribute(hstmt_, 1, field, nullptr, 0, nullptr, &v), SQL_ERROR) << field;
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "HY091") << field;
    }
}

// The ODBC 2 attributes of a column computed from its description, and the ODBC 3
// fields that the IRD answers for the same column.
TEST_F(ColAttributeTest, NumericColumnByBothNumberings) {
    // Size 10, 2 digits and display 12, so the numbers tell the attributes apart:
    // SQL_COLUMN_LENGTH answers 12, from the display size, while SQL_DESC_LENGTH answers 10, the
    // column size.
    Describe({{"amount", SQL_NUMERIC, kStoreHeapChar, 10, 2, 12, SQL_NO_NULLS}});
    EXPECT_EQ(Number(1, SQL_COLUMN_LENGTH), 12);
    EXPECT_EQ(Number(1, SQL_DESC_LENGTH), 10);
    EXPECT_EQ(Number(1, SQL_COLUMN_PRECISION), 10);
    EXPECT_EQ(Number(1, SQL_DESC_PRECISION), 10);
    EXPECT_EQ(Number(1, SQL_COLUMN_SCALE), 2);
    EXPECT_EQ(Number(1, SQL_DESC_SCALE), 2);
    EXPECT_EQ(Number(1, SQL_COLUMN_DISPLAY_SIZE), 12);
    EXPECT_EQ(Number(1, SQL_DESC_NULLABLE), SQL_NO_NULLS);
    EXPECT_EQ(Number(1, SQL_COLUMN_TYPE), SQL_NUMERIC);
    EXPECT_EQ(Number(1, SQL_DESC_TYPE), SQL_NUMERIC);
    EXPECT_EQ(Number(1, SQL_DESC_NUM_PREC_RADIX), 10);
    EXPECT_EQ(Number(1, SQL_DESC_UNNAMED), SQL_NAMED);
    EXPECT_EQ(Number(1, SQL_DESC_FIXED_PREC_SCALE), 0);
    EXPECT_EQ(Number(1, SQL_DESC_UPDATABLE), SQL_ATTR_READWRITE_UNKNOWN);
    EXPECT_EQ(Text(1, SQL_DESC_NAME), "amount");
    EXPECT_EQ(Text(1, SQL_DESC_LABEL), "amount");
    EXPECT_EQ(Text(1, SQL_DESC_BASE_COLUMN_NAME), "amount");
    // No table was given, so the text is empty and its length is 0.
    EXPECT_EQ(Text(1, SQL_DESC_TABLE_NAME), "");
    // Integer attributes without a place for the number: nothing is written.
    char buf[4] = {'x'};
    EXPECT_EQ(SQLColAttribute(hstmt_, 1, SQL_COLUMN_SCALE, buf, sizeof buf, nullptr, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(buf[0], 'x');
}

// SQL_COLUMN_LENGTH is derived from the type: characters count one byte each, wide types double
// the size (20 to 40, 8190 to 16380), fixed types give their storage width, and the unknown type
// 9999 gives SQL_NO_TOTAL.
TEST_F(ColAttributeTest, LengthsAndSearchabilityByType) {
    const struct {
        Col col;
        SQLLEN length, searchable;
    } kCases[] = {
        {{"c", SQL_VARCHAR, kStoreHeapChar, 20}, 20, SQL_SEARCHABLE},
        {{"c", SQL_WVARCHAR, kStoreHeapWChar, 20}, 40, SQL_SEARCHABLE},
        {{"c", SQL_LONGVARCHAR, kStoreHeapChar, 8190}, 8190, SQL_LIKE_ONLY},
        {{"c", SQL_WLONGVARCHAR, kStoreHeapWChar, 8190}, 16380, SQL_LIKE_ONLY},
        {{"c", SQL_LONGVARBINARY, kStoreHeapBinary, 8190}, 8190, SQL_UNSEARCHABLE},
        {{"c", SQL_INTEGER, kStoreInt32, 10}, 4, SQL_ALL_EXCEPT_LIKE},
        {{"c", SQL_SMALLINT, kStoreInt16, 5}, 2, SQL_ALL_EXCEPT_LIKE},
        {{"c", SQL_BIGINT, kStoreHeapChar, 19}, 20, SQL_ALL_EXCEPT_LIKE},
        {{"c", SQL_REAL, kStoreFloat, 7}, 4, SQL_ALL_EXCEPT_LIKE},
        {{"c", SQL_DOUBLE, kStoreDouble, 15}, 8, SQL_ALL_EXCEPT_LIKE},
        {{"c", SQL_TYPE_DATE, kStoreDate, 10}, 6, SQL_ALL_EXCEPT_LIKE},
        {{"c", SQL_TYPE_TIMESTAMP, kStoreTimestamp, 26}, 16, SQL_ALL_EXCEPT_LIKE},
        {{"c", SQL_BIT, kStoreBit, 1}, 1, SQL_ALL_EXCEPT_LIKE},
        {{"c", SQL_INTERVAL_DAY, kStoreHeapChar, 10}, 28, SQL_ALL_EXCEPT_LIKE},
        {{"c", 9999, kStoreHeapChar, 10}, SQL_NO_TOTAL, SQL_ALL_EXCEPT_LIKE},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.col.sqlType);
        SetUp();
        Describe({c.col});
        EXPECT_EQ(Number(1, SQL_COLUMN_LENGTH), c.length);
        EXPECT_EQ(Number(1, SQL_DESC_SEARCHABLE), c.searchable);
    }
    // The result's attribute table overrides the computed value.
    SetUp();
    Describe({{"c", SQL_LONGVARCHAR, kStoreHeapChar, 8190}});
    // The entry uses the ODBC 2 id but is read through the ODBC 3 id, so one table entry answers
    // both numberings; without it LONGVARCHAR would give SQL_LIKE_ONLY.
    Attributes({{1, SQL_COLUMN_SEARCHABLE, kColAttrInt, {.integer = SQL_SEARCHABLE}}});
    EXPECT_EQ(Number(1, SQL_DESC_SEARCHABLE), SQL_SEARCHABLE);
}

// SQL_DESC_UNSIGNED is TRUE for unsigned values and for every type that is not
// numeric, FALSE for signed numbers.
TEST_F(ColAttributeTest, UnsignedFollowsTheType) {
    // The storage type decides the answer, not the SQL type alone: SMALLINT stored as kStoreUInt16
    // is TRUE, while INTEGER stored as kStoreInt32 is FALSE.
    const struct {
        int32_t sqlType;
        uint32_t storage;
        SQLLEN unsignedValue;
    } kCases[] = {
        {SQL_INTEGER, kStoreInt32, SQL_FALSE},     {SQL_SMALLINT, kStoreUInt16, SQL_TRUE},
        {SQL_TINYINT, kStoreUInt8, SQL_TRUE},      {SQL_NUMERIC, kStoreHeapChar, SQL_FALSE},
        {SQL_DOUBLE, kStoreDouble, SQL_FALSE},     {SQL_BIGINT, kStoreHeapChar, SQL_FALSE},
        {SQL_BIT, kStoreBit, SQL_TRUE},            {SQL_VARCHAR, kStoreHeapChar, SQL_TRUE},
        {SQL_WVARCHAR, kStoreHeapWChar, SQL_TRUE}, {SQL_TYPE_DATE, kStoreDate, SQL_TRUE},
        {SQL_LONGVARBINARY, kStoreHeapBinary, SQL_TRUE},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.sqlType);
        SetUp();
        Describe({{"c", c.sqlType, c.storage, 10}});
        EXPECT_EQ(Number(1, SQL_DESC_UNSIGNED), c.unsignedValue);
        EXPECT_EQ(Number(1, SQL_COLUMN_UNSIGNED), c.unsignedValue);
    }
}

// Hidden procedure parameters ("*O" and the like) are no columns of the count.
TEST_F(ColAttributeTest, CountLeavesOutHiddenParameters) {
    // Three descriptions with "*O" in the middle; the count must be 2.
    Describe({{"a", SQL_INTEGER, kStoreInt32, 10},
              {"*O", SQL_INTEGER, kStoreInt32, 10},
              {"b", SQL_VARCHAR, kStoreHeapChar, 5}});
    EXPECT_EQ(Number(1, SQL_DESC_COUNT), 2);
    // The column number does not change the count: asking through column 1 or column 2 both give
    // 2.
    EXPECT_EQ(Number(2, SQL_COLUMN_COUNT), 2);
}

// The driver's own attributes: 1053 (key column) and 1055 (expression) come from the
// result's attribute table, else 0.
TEST_F(ColAttributeTest, DriverAttributesFromTheTable) {
    Describe({{"id", SQL_INTEGER, kStoreInt32, 10}, {"total", SQL_NUMERIC, kStoreHeapChar, 10}});
    // With no attribute table yet, both driver attributes read 0.
    EXPECT_EQ(Number(1, 1053), 0);
    EXPECT_EQ(Number(2, 1055), 0);
    Attributes({{1, 1053, kColAttrInt, {.integer = 1}},
                {2, 1055, kColAttrInt, {.integer = 1}},
                {0, SQL_COLUMN_UPDATABLE, kColAttrInt, {.integer = SQL_ATTR_READONLY}},
                {1, SQL_COLUMN_AUTO_INCREMENT, kColAttrInt, {.integer = -1}}});
    EXPECT_EQ(Number(1, 1053), 1);
    // An entry holds only for its own column: 1053 set on column 1 is still 0 on column 2.
    EXPECT_EQ(Number(2, 1053), 0);
    EXPECT_EQ(Number(2, 1055), 1);
    EXPECT_EQ(Number(1, 1055), 0);
    EXPECT_EQ(Number(2, SQL_DESC_UPDATABLE), SQL_ATTR_READONLY);  // the column-0 default
    EXPECT_EQ(Number(1, SQL_DESC_AUTO_UNIQUE_VALUE), -1);          // sign-extended
    // An attribute with no entry and no column-0 default answers 0.
    EXPECT_EQ(Number(1, SQL_DESC_ROWVER), 0);
}

// Column 0 while bookmarks are on: answered for the bookmark itself, with the name
// its description and the IRD give it.
TEST_F(ColAttributeTest, BookmarkColumn) {
    Describe({{"a", SQL_INTEGER, kStoreInt32, 10}});
    // Bookmarks are switched on after Describe; that alone is what makes column 0 a valid column.
    stmt_->cursor.useBookmarks = SQL_UB_VARIABLE;
    EXPECT_EQ(Number(0, SQL_DESC_TYPE), SQL_CHAR);
    // The bookmark answers as SQL_CHAR with an octet length of 8, and it adds nothing to the
    // count.
    EXPECT_EQ(Number(0, SQL_DESC_OCTET_LENGTH), 8);
    EXPECT_EQ(Number(0, SQL_DESC_COUNT), 0);
    EXPECT_EQ(Number(0, SQL_DESC_NULLABLE), 0);
    EXPECT_EQ(Number(0, 1055), 0);
    EXPECT_EQ(Text(0, SQL_DESC_NAME), "BOOKMARK");
    EXPECT_EQ(Text(0, SQL_DESC_BASE_COLUMN_NAME), "BOOKMARK");
    EXPECT_EQ(Text(0, SQL_DESC_LABEL), "BOOKMARK");
    EXPECT_EQ(Text(0, SQL_DESC_TABLE_NAME), "");
    EXPECT_EQ(Text(0, SQL_DESC_TYPE_NAME), "");
    char name[16] = {};
    // The IRD record 0 carries the same name; 'A' selects the narrow form of the text.
    ASSERT_EQ(DescGetField(stmt_->ird, 0, SQL_DESC_NAME, name, sizeof name, nullptr, 'A'),
              SQL_SUCCESS);
    EXPECT_STREQ(name, "BOOKMARK");
    SQLLEN v = 0;
    // An unknown field id is still refused on the bookmark column.
    EXPECT_EQ(SQLColAttribute(hstmt_, 0, 30, nullptr, 0, nullptr, &v), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "HY091");
    // Without bookmarks column 0 is no column.
    stmt_->cursor.useBookmarks = SQL_UB_OFF;
    EXPECT_EQ(SQLColAttribute(hstmt_, 0, SQL_DESC_TYPE, nullptr, 0, nullptr, &v), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "07009");
}

// Texts: the wide form counts bytes; a short buffer cuts the text with 01004 and the
// whole length.
TEST_F(ColAttributeTest, TextsInBothWidths) {
    // The table name is 20 characters, so the 5-unit buffers below must cut it.
    Describe({{"name", SQL_VARCHAR, kStoreHeapChar, 20, 0, 20, SQL_NULLABLE,
               "customer_addresses_x"}});
    SQLWCHAR wide[5] = {};
    SQLSMALLINT len = 0;
    // A buffer length of 10 bytes is 5 SQLWCHARs: 4 characters plus the terminator. The length
    // reports the whole name in bytes, so 20 characters give 40.
    EXPECT_EQ(SQLColAttributeW(hstmt_, 1, SQL_DESC_TABLE_NAME, wide, 10, &len, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, hstmt_), "01004");
    EXPECT_EQ(len, 40);
    EXPECT_EQ(wide[0], 'c');
    EXPECT_EQ(wide[3], 't');
    EXPECT_EQ(wide[4], 0);

    // 5 bytes hold "cust" and the terminator, and the length reports the whole name as 20 bytes.
    char narrow[5] = {};
    EXPECT_EQ(SQLColAttribute(hstmt_, 1, SQL_DESC_TABLE_NAME, narrow, sizeof narrow, &len, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(narrow, "cust");
    EXPECT_EQ(len, 20);

    SQLWCHAR full[32] = {};
    // "name" is 4 wide characters, so 8 bytes; full[3] is its last letter.
    EXPECT_EQ(SQLColAttributeW(hstmt_, 1, SQL_DESC_NAME, full, sizeof full, &len, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(full[3], 'e');
    // The base column name is the column's own name, so it gives the same byte count.
    EXPECT_EQ(SQLColAttributeW(hstmt_, 1, SQL_DESC_BASE_COLUMN_NAME, full, sizeof full, &len,
                               nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(len, 8);
}

}  // namespace
