// GetColumn over a statement's block of rows, without a server: column and row
// checks, pieces of long values through SQLGetData's state, NULL with and without an
// indicator, SQL_C_DEFAULT, BINARY of a BIGINT, terminated cells bounded by their
// width, the bookmark column, and the rows of a fetch block.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/get_column.h"
#include "odbc/statement/stmt_services.h"
#include "support/call_objects.h"
#include "support/row_buffer_fixture.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"

namespace {

struct Col {
    StorageType storage;
    int32_t sqlType;
    uint64_t size = 32;
};

class GetColumnTest : public CallObjectsTest {
protected:
    void SetUp() override {
        CallObjectsTest::SetUp();
        stmt_ = o().stmt;
        stmt_->ard = stmt_->apd = o().ard;
        stmt_->state = kStmtActive;
        stmt_->flags |= kStmtHasResult;
    }
    void TearDown() override {
        RowBufferClear(&stmt_->fetchBuffer);
        ColumnDescsFree(stmt_->resultCols, stmt_->resultColCount);
        stmt_->resultCols = nullptr;
        CallObjectsTest::TearDown();
    }

    // A block of `rows` rows with one column per entry (all the same declared size is
    // not needed: each column is built on its own and joined).
    void Shape(const std::vector<Col> &cols, uint32_t rows) {
        RowBuffer &buf = stmt_->fetchBuffer;
        ASSERT_EQ(RowBufferInit(&buf, static_cast<uint16_t>(cols.size())), 0);
        buf.columns_in_use = static_cast<uint16_t>(cols.size());
        stmt_->resultCols = ColumnDescsAlloc(static_cast<uint16_t>(cols.size()));
        stmt_->resultColCount = static_cast<uint16_t>(cols.size());
        for (size_t i = 0; i < cols.size(); ++i) {
            buf.columns[i].storage_type = cols[i].storage;
            buf.columns[i].cell_width =
                static_cast<uint32_t>(RowBufferCellWidth(cols[i].storage, cols[i].size));
            ColumnDesc &d = stmt_->resultCols[i];
            d.sql_type = cols[i].sqlType;
            d.storage_type = cols[i].storage;
            d.storage_size = static_cast<int32_t>(cols[i].size);
        }
        ASSERT_EQ(RowBufferAllocRows(&buf, rows), 0);
        buf.row_count = static_cast<int32_t>(rows);
        stmt_->blockRow = 1;
    }

    SQLRETURN Get(uint16_t column, int16_t cType, void *data, SQLLEN bufferLength, SQLLEN *ind,
                  uint32_t row = 0) {
        Binding b{};
        b.column = column;
        b.cType = cType;
        b.data = data;
        b.bufferLength = bufferLength;
        b.lengthPtr = b.indicatorPtr = ind;
        CallSetError(stmt_, 0);
        return GetColumn(stmt_, row, b, &stmt_->fetchBuffer);
    }

    StmtObj *stmt_ = nullptr;
};

// 1. A text cell in pieces: each piece reports what remained, the last succeeds, a
//    further call answers SQL_NO_DATA; another C type mid-way answers SQL_NO_DATA and
//    SQL_C_DEFAULT continues; another cell starts afresh.
TEST_F(GetColumnTest, TextInPieces) {
    Shape({{kStoreHeapChar, SQL_VARCHAR}, {kStoreInt32, SQL_INTEGER, 4}}, 1);
    FixturePut(&stmt_->fetchBuffer, 0, 0, "abcdefghij");
    const int32_t one = 1;
    std::memcpy(RowBufferCell(&stmt_->fetchBuffer.columns[1], 0), &one, 4);
    stmt_->fetchBuffer.columns[1].indicators[0] = 0;

    char buf[4];
    SQLLEN ind = 0;
    const struct { SQLRETURN rc; const char *text; SQLLEN ind; } pieces[] = {
        {SQL_SUCCESS_WITH_INFO, "abc", 10}, {SQL_SUCCESS_WITH_INFO, "def", 7},
        {SQL_SUCCESS_WITH_INFO, "ghi", 4},  {SQL_SUCCESS, "j", 1}};
    for (const auto &p : pieces) {
        EXPECT_EQ(Get(1, SQL_C_CHAR, buf, sizeof buf, &ind), p.rc);
        EXPECT_STREQ(buf, p.text);
        EXPECT_EQ(ind, p.ind);
        EXPECT_EQ(stmt_->errorCode, p.rc == SQL_SUCCESS ? 0 : kErrTruncated);
    }
    EXPECT_EQ(Get(1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_NO_DATA);

    // Buffer length 0 reports the length and keeps the start.
    EXPECT_EQ(Get(2, SQL_C_SLONG, buf, 0, &ind), SQL_SUCCESS);  // another cell
    EXPECT_EQ(Get(1, SQL_C_CHAR, buf, 0, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(ind, 10);
    EXPECT_EQ(Get(1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(Get(1, SQL_C_WCHAR, buf, sizeof buf, &ind), SQL_NO_DATA);
    EXPECT_EQ(Get(1, SQL_C_DEFAULT, buf, sizeof buf, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buf, "def");

    // A fixed-size value is delivered once.
    int32_t v = 0;
    EXPECT_EQ(Get(2, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(Get(2, SQL_C_SLONG, &v, 0, &ind), SQL_NO_DATA);
}

// 2. Bytes as hexadecimal pieces, and UTF-8 text in pieces that fill the buffer (five
//    bytes, or two UTF-16 units, each but the last), for SQL_C_CHAR and SQL_C_WCHAR.
TEST_F(GetColumnTest, BinaryAndNonAsciiPieces) {
    Shape({{kStoreHeapBinary, SQL_VARBINARY}, {kStoreHeapChar, SQL_VARCHAR}}, 1);
    FixturePut(&stmt_->fetchBuffer, 0, 0, std::string("\x01\xAB\x00\xFF", 4));
    const std::string text = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC";  // "été €"
    FixturePut(&stmt_->fetchBuffer, 1, 0, text);
    char buf[9];
    SQLLEN ind = 0;
    EXPECT_EQ(Get(1, SQL_C_CHAR, buf, 5, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buf, "01AB");
    EXPECT_EQ(ind, 8);
    EXPECT_EQ(Get(1, SQL_C_CHAR, buf, 5, &ind), SQL_SUCCESS);
    EXPECT_STREQ(buf, "00FF");
    EXPECT_EQ(ind, 4);

    for (int16_t cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
        std::string joined;
        SQLRETURN rc;
        std::vector<size_t> sizes;
        stmt_->getDataState = GetDataState{};
        do {
            alignas(char16_t) char piece[6];
            rc = Get(2, cType, piece, sizeof piece, &ind);
            ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc;
            if (cType == SQL_C_CHAR) {
                sizes.push_back(std::strlen(piece));
                joined += piece;
            } else {
                sizes.push_back(std::u16string(reinterpret_cast<char16_t *>(piece)).size());
                for (size_t i = 0; i + 1 < sizeof piece && (piece[i] || piece[i + 1]); i += 2) {
                    const auto u = static_cast<char16_t>(static_cast<unsigned char>(piece[i]) |
                                                         static_cast<unsigned char>(piece[i + 1]) << 8);
                    // back to UTF-8 for comparison (BMP only here)
                    if (u < 0x80) joined += static_cast<char>(u);
                    else if (u < 0x800) { joined += static_cast<char>(0xC0 | u >> 6); joined += static_cast<char>(0x80 | (u & 0x3F)); }
                    else { joined += static_cast<char>(0xE0 | u >> 12); joined += static_cast<char>(0x80 | ((u >> 6) & 0x3F)); joined += static_cast<char>(0x80 | (u & 0x3F)); }
                }
            }
        } while (rc == SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(joined, text) << cType;
        const std::vector<size_t> full = cType == SQL_C_CHAR ? std::vector<size_t>{5, 4}
                                                             : std::vector<size_t>{2, 2, 1};
        EXPECT_EQ(sizes, full);
    }
}

// 2a. Buffers that hold no whole character still move forward through SQLGetData's
//     state: "aéb" read from UTF-16 as SQL_C_CHAR two bytes at a time, and "a😀"
//     read from UTF-8 as SQL_C_WCHAR one unit at a time, join to the value and end.
TEST_F(GetColumnTest, PiecesSmallerThanACharacter) {
    Shape({{kStoreHeapWChar, SQL_WVARCHAR}, {kStoreHeapChar, SQL_VARCHAR}}, 1);
    FixturePutWide(&stmt_->fetchBuffer, 0, 0, u"a\u00e9b");
    FixturePut(&stmt_->fetchBuffer, 1, 0, "a\xF0\x9F\x98\x80");
    std::string narrow;
    std::vector<SQLLEN> lengths;
    SQLRETURN rc;
    SQLLEN ind = 0;
    int calls = 0;
    do {
        char piece[2];
        rc = Get(1, SQL_C_CHAR, piece, sizeof piece, &ind);
        ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc;
        ASSERT_EQ(piece[1], '\0');
        narrow += piece[0];
        lengths.push_back(ind);
    } while (rc == SQL_SUCCESS_WITH_INFO && ++calls < 20);
    EXPECT_EQ(narrow, "a\xC3\xA9" "b");
    EXPECT_EQ(lengths, (std::vector<SQLLEN>{4, 3, 2, 1}));
    char after[2];
    EXPECT_EQ(Get(1, SQL_C_CHAR, after, sizeof after, &ind), SQL_NO_DATA);

    std::u16string wide;
    calls = 0;
    do {
        SQLWCHAR piece[2];
        rc = Get(2, SQL_C_WCHAR, piece, sizeof piece, &ind);
        ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc;
        ASSERT_EQ(piece[1], 0);
        wide += static_cast<char16_t>(piece[0]);
    } while (rc == SQL_SUCCESS_WITH_INFO && ++calls < 20);
    EXPECT_EQ(wide, u"a\U0001F600");
    EXPECT_EQ(Get(2, SQL_C_WCHAR, after, sizeof after, &ind), SQL_NO_DATA);
}

// 2b. Date and time columns hold the server's text: text targets read it as it stands
//     ('infinity', a BC date, a time's fraction), structures parse it (a BC year
//     negative; 'infinity' 22008 for that value; a time's fraction dropped 01S07), a
//     number is 07006, and a value the back-end could not store is 22018 where it
//     stands, never a NULL.
TEST_F(GetColumnTest, DateTimeColumnsKeepTheServersText) {
    Shape({{kStoreChar1, SQL_TYPE_DATE, 63}, {kStoreChar1, SQL_TYPE_TIME, 63},
           {kStoreChar1, SQL_TYPE_TIMESTAMP, 63}},
          2);
    FixturePut(&stmt_->fetchBuffer, 0, 0, "infinity");
    FixturePut(&stmt_->fetchBuffer, 1, 0, "04:05:06.789");
    FixturePut(&stmt_->fetchBuffer, 2, 0, "0044-03-15 10:11:12 BC");
    FixturePut(&stmt_->fetchBuffer, 0, 1, "0044-03-15 BC");
    stmt_->fetchBuffer.columns[1].indicators[1] = kIndValueError;
    FixturePut(&stmt_->fetchBuffer, 2, 1, "2001-02-03 04:05:06");
    char text[32];
    SQLLEN ind = 0;
    EXPECT_EQ(Get(1, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
    EXPECT_STREQ(text, "infinity");
    EXPECT_EQ(ind, 8);
    EXPECT_EQ(Get(1, SQL_C_CHAR, text, sizeof text, &ind), SQL_NO_DATA);
    SQL_DATE_STRUCT d{};
    EXPECT_EQ(Get(1, SQL_C_TYPE_DATE, &d, 0, &ind, 0), SQL_NO_DATA);  // same cell, delivered
    EXPECT_EQ(Get(2, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
    EXPECT_STREQ(text, "04:05:06.789");
    stmt_->getDataState = GetDataState{};
    EXPECT_EQ(Get(1, SQL_C_TYPE_DATE, &d, 0, &ind), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrDateOverflow);
    SQL_TIME_STRUCT t{};
    EXPECT_EQ(Get(2, SQL_C_TYPE_TIME, &t, 0, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(stmt_->errorCode, kErrFractionalTruncation);
    EXPECT_EQ(t.second, 6);
    SQL_TIMESTAMP_STRUCT ts{};
    EXPECT_EQ(Get(3, SQL_C_DEFAULT, &ts, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(ts.year, -44);
    EXPECT_EQ(ts.hour, 10);
    int32_t n = 0;
    EXPECT_EQ(Get(1, SQL_C_SLONG, &n, 0, &ind, 1), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrRestrictedType);
    stmt_->getDataState = GetDataState{};
    EXPECT_EQ(Get(1, SQL_C_TYPE_DATE, &d, 0, &ind, 1), SQL_SUCCESS);
    EXPECT_EQ(d.year, -44);
    EXPECT_EQ(d.day, 15);
    ind = 0;
    EXPECT_EQ(Get(2, SQL_C_CHAR, text, sizeof text, &ind, 1), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrCastValue);
    EXPECT_NE(ind, SQL_NULL_DATA);
    EXPECT_EQ(Get(3, SQL_C_TYPE_DATE, &d, 0, &ind, 1), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(stmt_->errorCode, kErrFractionalTruncation);
    EXPECT_EQ(d.year, 2001);
}

// 3. NULL: the indicator gets SQL_NULL_DATA and a fixed buffer is zeroed; a second
//    call answers SQL_NO_DATA; without an indicator the call fails with 22002.
TEST_F(GetColumnTest, NullValues) {
    Shape({{kStoreHeapChar, SQL_INTEGER}}, 1);
    FixtureNull(&stmt_->fetchBuffer, 0, 0);
    int32_t v = 77;
    SQLLEN ind = 0;
    EXPECT_EQ(Get(1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(ind, SQL_NULL_DATA);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(Get(1, SQL_C_SLONG, &v, 0, &ind), SQL_NO_DATA);
    stmt_->getDataState = GetDataState{};
    EXPECT_EQ(Get(1, SQL_C_SLONG, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrIndicatorRequired);
}

// 4. Column and row checks, a null buffer, and the bookmark column: S1002 for column
//    0 without bookmarks and above the columns, 24000 beyond the rows, S1009 for no
//    buffer; with bookmarks the row's number as 8 bytes (SQL_C_UBIGINT) or as
//    SQL_C_BINARY within the buffer, S1003 for another C type.
TEST_F(GetColumnTest, ChecksAndBookmarks) {
    Shape({{kStoreHeapChar, SQL_VARCHAR}}, 2);
    FixturePut(&stmt_->fetchBuffer, 0, 0, "x");
    FixturePut(&stmt_->fetchBuffer, 0, 1, "y");
    char buf[8];
    SQLLEN ind = 0;
    EXPECT_EQ(Get(0, SQL_C_UBIGINT, buf, 8, &ind), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrColumnNumber);
    EXPECT_EQ(Get(2, SQL_C_CHAR, buf, 8, &ind), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrColumnNumber);
    EXPECT_EQ(Get(1, SQL_C_CHAR, buf, 8, &ind, 2), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrCursorState);
    EXPECT_EQ(Get(1, SQL_C_CHAR, nullptr, 8, &ind), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrArgumentValue);

    stmt_->cursor.useBookmarks = 1;
    stmt_->blockRow = 2;            // the block's second row is current
    stmt_->forwardRowNumber = 42;   // and the 42nd of the result
    uint64_t bookmark = 0;
    EXPECT_EQ(Get(0, SQL_C_UBIGINT, &bookmark, 0, &ind, 1), SQL_SUCCESS);
    EXPECT_EQ(bookmark, 42u);
    EXPECT_EQ(ind, 8);
    unsigned char small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(Get(0, SQL_C_BINARY, small, 3, &ind, 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(stmt_->errorCode, kErrTruncated);
    EXPECT_EQ(small[0], 41);
    EXPECT_EQ(small[3], 0xEE);  // nothing beyond the buffer length
    EXPECT_EQ(Get(0, SQL_C_SLONG, &bookmark, 0, &ind), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrProgramType);
}

// 5. SQL_C_DEFAULT follows the SQL type (and the ODBC version for wide text);
//    SQL_C_BINARY of a BIGINT gives the 8-byte integer, and 22003 when the buffer is
//    shorter than 8 bytes.
TEST_F(GetColumnTest, DefaultAndBinaryOfBigint) {
    Shape({{kStoreHeapChar, SQL_BIGINT}, {kStoreHeapWChar, SQL_WVARCHAR}, {kStoreDate, SQL_TYPE_DATE, 6}},
          1);
    FixturePut(&stmt_->fetchBuffer, 0, 0, "-5000000000");
    FixturePut(&stmt_->fetchBuffer, 1, 0, "hi");
    const SQL_DATE_STRUCT day{2001, 2, 3};
    std::memcpy(RowBufferCell(&stmt_->fetchBuffer.columns[2], 0), &day, sizeof day);
    stmt_->fetchBuffer.columns[2].indicators[0] = 0;

    int64_t big = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(Get(1, SQL_C_DEFAULT, &big, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(big, -5000000000LL);
    EXPECT_EQ(ind, 8);
    stmt_->getDataState = GetDataState{};
    big = 0;
    EXPECT_EQ(Get(1, SQL_C_BINARY, &big, 8, &ind), SQL_SUCCESS);
    EXPECT_EQ(big, -5000000000LL);
    stmt_->getDataState = GetDataState{};
    unsigned char four[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(Get(1, SQL_C_BINARY, four, 4, &ind), SQL_ERROR);
    EXPECT_EQ(stmt_->errorCode, kErrNumericRange);
    EXPECT_EQ(four[4], 0xEE);

    char16_t wide[4] = {};
    EXPECT_EQ(Get(2, SQL_C_DEFAULT, wide, sizeof wide, &ind), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(wide), u"hi");
    SQL_DATE_STRUCT got{};
    EXPECT_EQ(Get(3, SQL_C_DEFAULT, &got, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(got.day, 3);

    o().env->odbcVersion = 2;
    stmt_->getDataState = GetDataState{};
    char narrow[4] = {};
    EXPECT_EQ(Get(2, SQL_C_DEFAULT, narrow, sizeof narrow, &ind), SQL_SUCCESS);
    EXPECT_STREQ(narrow, "hi");
}

// 6. Terminated cells (text and wide text) are read up to their terminator, and
//    never past the cell when the text fills it.
TEST_F(GetColumnTest, TerminatedCellsBoundedByWidth) {
    Shape({{kStoreCharNul, SQL_CHAR, 6}, {kStoreWCharNul, SQL_WCHAR, 6}}, 2);
    RowBufferColumn *text = &stmt_->fetchBuffer.columns[0];
    RowBufferColumn *wide = &stmt_->fetchBuffer.columns[1];
    std::memset(RowBufferCell(text, 0), 'a', text->cell_width);  // no terminator at all
    std::memcpy(RowBufferCell(text, 1), "ab\0cd", 5);
    for (uint32_t i = 0; i < wide->cell_width / 2; ++i) {
        const char16_t z = u'z';
        std::memcpy(RowBufferCell(wide, 0) + 2 * i, &z, 2);
    }
    for (RowBufferColumn *c : {text, wide}) c->indicators[0] = c->indicators[1] = 0;

    char buf[64];
    SQLLEN ind = 0;
    EXPECT_EQ(Get(1, SQL_C_CHAR, buf, sizeof buf, &ind, 0), SQL_SUCCESS);
    EXPECT_EQ(ind, static_cast<SQLLEN>(text->cell_width));
    EXPECT_EQ(std::string(buf), std::string(text->cell_width, 'a'));
    EXPECT_EQ(Get(1, SQL_C_CHAR, buf, sizeof buf, &ind, 1), SQL_SUCCESS);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(Get(2, SQL_C_CHAR, buf, sizeof buf, &ind, 0), SQL_SUCCESS);
    EXPECT_EQ(ind, static_cast<SQLLEN>(wide->cell_width / 2));
}

// 7. Rows per block: the estimate of the row's bytes, and at least one row however
//    wide the row.
TEST(RowsPerBlockTest, EstimateAndAtLeastOne) {
    ColumnDesc cols[2] = {};
    cols[0].storage_type = kStoreInt32;
    cols[1].storage_type = kStoreHeapChar;
    EXPECT_EQ(RowsPerBlock(cols, 2), 65535 / 24);
    cols[1].storage_type = kStoreChar;
    cols[1].storage_size = 101;
    EXPECT_EQ(RowsPerBlock(cols, 2), 601);
    cols[1].storage_size = 1000000;
    EXPECT_EQ(RowsPerBlock(cols, 2), 1);
    std::vector<ColumnDesc> wide(1500);
    for (auto &c : wide) c.storage_type = kStoreHeapChar;
    EXPECT_EQ(RowsPerBlock(wide.data(), 1500), 2);
    EXPECT_EQ(RowsPerBlock(cols, 0), 0);
}

}  // namespace
