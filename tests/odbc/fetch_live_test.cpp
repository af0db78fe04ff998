// Fetching through the call layer over the real back-end, against the live server:
// bound rowsets row-wise and column-wise over a million rows, the row-status array
// and rows-fetched pointer, bind offsets, ignored columns and SQL_RETRIEVE_DATA off,
// SQLGetData in pieces of non-ASCII text and bytes, every mapped type as its default
// C type and as text, a row of 1500 columns, a value of a million characters, the
// conversion errors an application meets, and diagnostics of several columns of one
// row.  Statements are run on the statement's back-end (ExecOnStmt).
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "support/live_conn.h"
#include "util/error_code.h"

namespace livetest {
namespace {

class FetchLive : public LiveConnTest {
protected:
    SQLHSTMT Run(const std::string &sql) {
        if (hdbc_ == SQL_NULL_HDBC) hdbc_ = OpenOk(Md5Keys(live_));
        SQLHSTMT hstmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &hstmt), SQL_SUCCESS);
        EXPECT_EQ(ExecOnStmt(hstmt, sql), 0) << ::testing::PrintToString(
            DiagRecs(SQL_HANDLE_STMT, hstmt));
        return hstmt;
    }
    static std::vector<std::string> States(SQLHSTMT hstmt) {
        std::vector<std::string> out;
        for (const auto &d : DiagRecs(SQL_HANDLE_STMT, hstmt)) out.push_back(d.state);
        return out;
    }
    // Rowset settings as the statement attributes store them.
    static void Rowset(SQLHSTMT hstmt, int32_t size, int32_t rowSize, SQLUSMALLINT *status,
                       SQLULEN *fetched) {
        StmtObj *stmt = Stmt(hstmt);
        stmt->cursor.rowsetSize = size;
        stmt->columnBindType = rowSize;
        stmt->ird->arrayStatus = status;
        stmt->rowsFetched = fetched;
    }

    SQLHDBC hdbc_ = SQL_NULL_HDBC;
};

constexpr int kMillion = 1000000;

// 1. A million rows in rowsets of 100, bound row-wise and column-wise: every row in
//    order, status 0 for each, 100 rows fetched each time; the end reports no row and
//    SQL_NO_DATA.  The block never grows beyond its rows per block.
TEST_F(FetchLive, RowsetsOfAMillionRows) {
    LIVETEST_REQUIRE_SERVER();
    for (bool rowWise : {true, false}) {
        SCOPED_TRACE(rowWise ? "row-wise" : "column-wise");
        SQLHSTMT hstmt = Run("select g, 'r' || g from generate_series(1, 1000000) g");
        struct Row {
            SQLINTEGER n;
            SQLLEN nInd;
            char text[16];
            SQLLEN textInd;
        };
        std::vector<Row> rows(100);
        std::vector<SQLINTEGER> ns(100);
        std::vector<SQLLEN> nInds(100), textInds(100);
        std::vector<char> texts(100 * 16);
        SQLUSMALLINT status[100];
        SQLULEN fetched = 0;
        if (rowWise) {
            ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_SLONG, &rows[0].n, 0, &rows[0].nInd), SQL_SUCCESS);
            ASSERT_EQ(SQLBindCol(hstmt, 2, SQL_C_CHAR, rows[0].text, 16, &rows[0].textInd),
                      SQL_SUCCESS);
        } else {
            ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_SLONG, ns.data(), 0, nInds.data()), SQL_SUCCESS);
            ASSERT_EQ(SQLBindCol(hstmt, 2, SQL_C_CHAR, texts.data(), 16, textInds.data()),
                      SQL_SUCCESS);
        }
        Rowset(hstmt, 100, rowWise ? sizeof(Row) : 0, status, &fetched);
        int expected = 1;
        int bad = 0;
        SQLRETURN rc;
        while ((rc = SQLFetch(hstmt)) == SQL_SUCCESS) {
            ASSERT_EQ(fetched, 100u);
            for (int i = 0; i < 100; ++i, ++expected) {
                const SQLINTEGER n = rowWise ? rows[i].n : ns[i];
                const char *text = rowWise ? rows[i].text : &texts[i * 16];
                const SQLLEN ind = rowWise ? rows[i].textInd : textInds[i];
                if (n != expected || status[i] != SQL_ROW_SUCCESS ||
                    std::string(text) != "r" + std::to_string(expected) ||
                    ind != static_cast<SQLLEN>(std::strlen(text)))
                    ++bad;
            }
            ASSERT_LE(Stmt(hstmt)->fetchBuffer.row_capacity, Stmt(hstmt)->rowsPerBlock);
        }
        EXPECT_EQ(rc, SQL_NO_DATA);
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(expected, kMillion + 1);
        EXPECT_EQ(fetched, 0u);
        EXPECT_EQ(status[0], SQL_ROW_NOROW);
        EXPECT_EQ(Stmt(hstmt)->forwardRowNumber, static_cast<uint64_t>(kMillion));
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);
    }
}

// 2. A last rowset that is not full: the rows there are, the others reported as no
//    row; a bind offset moves every buffer; a column whose length says
//    SQL_COLUMN_IGNORE (left from an update) is written as any other: that length is
//    an input of the row operations only; with SQL_RETRIEVE_DATA off the fetch moves on
//    and writes nothing.
TEST_F(FetchLive, PartialRowsetOffsetsIgnoreAndRetrieveOff) {
    LIVETEST_REQUIRE_SERVER();
    SQLHSTMT hstmt = Run("select g, g * 10 from generate_series(1, 7) g");
    SQLINTEGER a[8] = {}, b[8] = {};
    SQLLEN aInd[8] = {}, bInd[8] = {};
    SQLUSMALLINT status[4];
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_SLONG, a, 0, aInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 2, SQL_C_SLONG, b, 0, bInd), SQL_SUCCESS);
    Rowset(hstmt, 4, 0, status, &fetched);
    ASSERT_EQ(SQLFetch(hstmt), SQL_SUCCESS);
    EXPECT_EQ(fetched, 4u);
    EXPECT_EQ(a[3], 4);
    EXPECT_EQ(b[3], 40);

    // The next rowset: the first row's second column still says SQL_COLUMN_IGNORE.
    bInd[0] = SQL_COLUMN_IGNORE;
    b[0] = -1;
    ASSERT_EQ(SQLFetch(hstmt), SQL_SUCCESS);
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(a[0], 5);
    EXPECT_EQ(b[0], 50);
    EXPECT_EQ(bInd[0], static_cast<SQLLEN>(sizeof(SQLINTEGER)));
    EXPECT_EQ(b[1], 60);
    EXPECT_EQ(a[2], 7);
    EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[3], SQL_ROW_NOROW);
    EXPECT_EQ(SQLFetch(hstmt), SQL_NO_DATA);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);

    // Column-wise SQL_C_DEFAULT without a length: each value the default type's size on.
    hstmt = Run("select g from generate_series(1, 3) g");
    SQLINTEGER defaults[3] = {};
    SQLLEN defaultInds[3] = {};
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_DEFAULT, defaults, 0, defaultInds), SQL_SUCCESS);
    Rowset(hstmt, 3, 0, status, &fetched);
    ASSERT_EQ(SQLFetch(hstmt), SQL_SUCCESS);
    EXPECT_EQ(defaults[0], 1);
    EXPECT_EQ(defaults[1], 2);
    EXPECT_EQ(defaults[2], 3);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);

    // Bind offset over single rows: each fetch writes where the offset points.
    hstmt = Run("select g from generate_series(1, 3) g");
    SQLINTEGER slots[6] = {};
    SQLLEN inds[3] = {};
    SQLLEN offset = 0;
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_SLONG, slots, 0, inds), SQL_SUCCESS);
    Stmt(hstmt)->ard->bindOffset = &offset;
    for (int i = 0; i < 3; ++i) {
        offset = i * static_cast<SQLLEN>(sizeof(SQLLEN));  // the data two SQLINTEGERs on
        ASSERT_EQ(SQLFetch(hstmt), SQL_SUCCESS);
    }
    EXPECT_EQ(slots[0], 1);
    EXPECT_EQ(slots[2], 2);
    EXPECT_EQ(slots[4], 3);
    EXPECT_EQ(slots[1], 0);  // never written
    EXPECT_EQ(inds[2], 4);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);

    hstmt = Run("select g from generate_series(1, 2) g");
    SQLINTEGER v = -5;
    SQLLEN vInd = -5;
    SQLULEN one = 9;
    SQLUSMALLINT st[1] = {9};
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_SLONG, &v, 0, &vInd), SQL_SUCCESS);
    Rowset(hstmt, 1, 0, st, &one);
    Stmt(hstmt)->cursor.retrieveData = 0;
    ASSERT_EQ(SQLFetch(hstmt), SQL_SUCCESS);
    EXPECT_EQ(v, -5);
    EXPECT_EQ(vInd, -5);
    EXPECT_EQ(one, 1u);
    EXPECT_EQ(st[0], SQL_ROW_SUCCESS);
    // SQLGetData still reads the current row.
    SQLINTEGER got = 0;
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_SLONG, &got, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);
}

// 3. SQLGetData in pieces: non-ASCII text as SQL_C_CHAR and SQL_C_WCHAR (every piece
//    but the last fills the buffer, cutting a character where it falls; the pieces
//    join to the whole value) and bytes as SQL_C_BINARY; a further call answers
//    SQL_NO_DATA.
TEST_F(FetchLive, GetDataInPieces) {
    LIVETEST_REQUIRE_SERVER();
    const std::string text = "Grüße, 東京 😀 — ÿ";
    SQLHSTMT hstmt = Run("select '" + text + "'::text, '\\x00ff10a0b1'::bytea");
    ASSERT_EQ(SQLFetch(hstmt), SQL_SUCCESS);

    std::string joined;
    SQLRETURN rc;
    std::vector<SQLLEN> lengths;
    do {
        char piece[5];
        SQLLEN ind = 0;
        rc = SQLGetData(hstmt, 1, SQL_C_CHAR, piece, sizeof piece, &ind);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
        lengths.push_back(ind);
        if (rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(std::strlen(piece), sizeof piece - 1);
        }
        joined += piece;
    } while (rc == SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(joined, text);
    EXPECT_EQ(lengths.front(), static_cast<SQLLEN>(text.size()));
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, nullptr, 0, nullptr), SQL_NO_DATA);

    // Bytes in pieces (the driver decodes the server's bytea text into the bytes);
    // reading another column drops the rest of column 1, which then starts over.
    std::string bytes;
    SQLLEN ind = 0;
    std::vector<SQLLEN> byteLengths;
    do {
        char raw[2];
        rc = SQLGetData(hstmt, 2, SQL_C_BINARY, raw, sizeof raw, &ind);
        ASSERT_TRUE(SQL_SUCCEEDED(rc));
        byteLengths.push_back(ind);
        bytes.append(raw, static_cast<size_t>(ind < 2 ? ind : 2));
    } while (rc == SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(bytes, std::string("\x00\xff\x10\xa0\xb1", 5));
    EXPECT_EQ(byteLengths, (std::vector<SQLLEN>{5, 3, 1}));
    std::u16string wide;
    do {
        char16_t piece[4];
        rc = SQLGetData(hstmt, 1, SQL_C_WCHAR, piece, sizeof piece, &ind);
        ASSERT_TRUE(SQL_SUCCEEDED(rc));
        if (rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(std::u16string(piece).size(), std::size(piece) - 1);
        }
        wide += piece;
    } while (rc == SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(wide, u"Grüße, 東京 😀 — ÿ");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);
}

// 4. Every mapped type of the server as its default C type, as SQL_C_CHAR and as
//    SQL_C_WCHAR.
TEST_F(FetchLive, EveryTypeAsDefaultAndAsText) {
    LIVETEST_REQUIRE_SERVER();
    struct Case {
        const char *expr;
        const char *text;  // as SQL_C_CHAR
    } cases[] = {
        {"1::int2", "1"},
        {"(-2147483648)::int4", "-2147483648"},
        {"9223372036854775807::int8", "9223372036854775807"},
        {"12.345::numeric(10,3)", "12.345"},
        {"1.5::float4", "1.5"},
        {"-2.25::float8", "-2.25"},
        {"true", "1"},
        {"'tëxt'::text", "tëxt"},
        {"'vc'::varchar(10)", "vc"},
        {"'ab'::char(4)", "ab  "},
        {"'\\x0aff'::bytea", "0AFF"},
        {"'2001-02-03'::date", "2001-02-03"},
        {"'04:05:06'::time", "04:05:06"},
        {"'2001-02-03 04:05:06'::timestamp", "2001-02-03 04:05:06"},
        // Dates and times read as text are the server's text, whatever no structure
        // holds.
        {"'infinity'::date", "infinity"},
        {"'0044-03-15 BC'::date", "0044-03-15 BC"},
        {"'12345-06-07'::date", "12345-06-07"},
        {"'-infinity'::timestamp", "-infinity"},
        {"'04:05:06.789'::time", "04:05:06.789"},
        {"'04:05:06.789+02'::timetz", "04:05:06.789+02"},
        {"'0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9'::uuid", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"},
        {"'x'::name", "x"},
        {"123::oid", "123"},
    };
    std::string sql = "select ";
    for (size_t i = 0; i < std::size(cases); ++i) sql += (i ? ", " : "") + std::string(cases[i].expr);
    SQLHSTMT hstmt = Run(sql);
    ASSERT_EQ(SQLFetch(hstmt), SQL_SUCCESS);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto col = static_cast<SQLUSMALLINT>(i + 1);
        SCOPED_TRACE(cases[i].expr);
        // Reading another column first starts each read of this one afresh.
        auto fresh = [&] {
            SQLLEN skip = 0;
            char none[1];
            SQLGetData(hstmt, col == 1 ? 2 : 1, SQL_C_CHAR, none, 0, &skip);
        };
        unsigned char buf[128];
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(hstmt, col, SQL_C_DEFAULT, buf, sizeof buf, &ind);
        if (std::strstr(cases[i].text, "infinity") != nullptr) {
            // No structure holds an infinite date: 22008 for this value alone.
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(States(hstmt), std::vector<std::string>{"22008"});
        } else {
            EXPECT_TRUE(SQL_SUCCEEDED(rc))
                << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
            EXPECT_GT(ind, 0);
        }
        fresh();
        char text[128];
        rc = SQLGetData(hstmt, col, SQL_C_CHAR, text, sizeof text, &ind);
        ASSERT_EQ(rc, SQL_SUCCESS) << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
        EXPECT_STREQ(text, cases[i].text);
        fresh();
        char16_t wide[128];
        ASSERT_EQ(SQLGetData(hstmt, col, SQL_C_WCHAR, wide, sizeof wide, &ind), SQL_SUCCESS);
        std::string narrowed;
        for (const char16_t *p = wide; *p; ++p) narrowed += *p < 0x80 ? static_cast<char>(*p) : '?';
        std::string expect;
        for (const char *p = cases[i].text; *p; ++p) {
            if ((static_cast<unsigned char>(*p) & 0xC0) == 0x80) continue;
            expect += static_cast<unsigned char>(*p) < 0x80 ? *p : '?';
        }
        EXPECT_EQ(narrowed, expect);
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);
}

// 5. A row of 1500 columns, each bound; a text of a million characters read whole
//    and in pieces.
TEST_F(FetchLive, WideRowsAndLongValues) {
    LIVETEST_REQUIRE_SERVER();
    std::string sql = "select ";
    for (int i = 1; i <= 1500; ++i) sql += (i > 1 ? ", " : "") + std::to_string(i) + " as c" + std::to_string(i);
    sql += " from generate_series(1, 3)";
    SQLHSTMT hstmt = Run(sql);
    std::vector<SQLINTEGER> values(1500);
    std::vector<SQLLEN> inds(1500);
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(SQLBindCol(hstmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_SLONG, &values[i], 0,
                             &inds[i]),
                  SQL_SUCCESS);
    int rows = 0;
    while (SQLFetch(hstmt) == SQL_SUCCESS) {
        ++rows;
        EXPECT_EQ(values[0], 1);
        EXPECT_EQ(values[1499], 1500);
    }
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);

    hstmt = Run("select repeat('ab', 500000), 1 from generate_series(1, 2)");
    std::vector<char> whole(kMillion + 1);
    SQLLEN ind = 0;
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_CHAR, whole.data(), kMillion + 1, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(hstmt), SQL_SUCCESS);
    EXPECT_EQ(ind, kMillion);
    EXPECT_EQ(std::strlen(whole.data()), static_cast<size_t>(kMillion));
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(hstmt), SQL_SUCCESS);
    size_t total = 0;
    SQLRETURN rc;
    do {
        char piece[65536];
        rc = SQLGetData(hstmt, 1, SQL_C_CHAR, piece, sizeof piece, &ind);
        ASSERT_TRUE(SQL_SUCCEEDED(rc));
        total += std::strlen(piece);
    } while (rc == SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(total, static_cast<size_t>(kMillion));
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);
}

// 6. The conversion errors: a value out of range 22003, text not a number 22018, NULL
//    without an indicator 22002, a cut text 01004 with the whole length, a timestamp
//    read as a date 01S07.  A row with several reporting columns returns its worst
//    result and a record for each column.
TEST_F(FetchLive, ConversionErrorsAndRowDiagnostics) {
    LIVETEST_REQUIRE_SERVER();
    SQLHSTMT hstmt = Run(
        "select 300, 'abc'::text, null::int, 'abcdef'::text, '2001-02-03 04:05:06.5'::timestamp");
    ASSERT_EQ(SQLFetch(hstmt), SQL_SUCCESS);
    signed char tiny = 0;
    SQLINTEGER n = 7;
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_STINYINT, &tiny, 0, &ind), SQL_ERROR);
    EXPECT_EQ(States(hstmt), std::vector<std::string>{"22003"});
    EXPECT_EQ(SQLGetData(hstmt, 2, SQL_C_SLONG, &n, 0, &ind), SQL_ERROR);
    EXPECT_EQ(States(hstmt), std::vector<std::string>{"22018"});
    EXPECT_EQ(n, 7);
    EXPECT_EQ(SQLGetData(hstmt, 3, SQL_C_SLONG, &n, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(States(hstmt), std::vector<std::string>{"22002"});
    char cut[4];
    EXPECT_EQ(SQLGetData(hstmt, 4, SQL_C_CHAR, cut, sizeof cut, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(States(hstmt), std::vector<std::string>{"01004"});
    EXPECT_EQ(ind, 6);
    SQL_DATE_STRUCT day{};
    EXPECT_EQ(SQLGetData(hstmt, 5, SQL_C_TYPE_DATE, &day, 0, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(States(hstmt), std::vector<std::string>{"01S07"});
    EXPECT_EQ(day.day, 3);
    // Negative buffer length: HY090; no result: HY010.
    EXPECT_EQ(SQLGetData(hstmt, 4, SQL_C_CHAR, cut, -1, &ind), SQL_ERROR);
    EXPECT_EQ(States(hstmt), std::vector<std::string>{"HY090"});
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);

    // Numbers with a fraction into integer types: the integer part with 01S07; one
    // beyond the type 22003; blanks around a number are no error for any number type.
    hstmt = Run("select 12.5::numeric, 1.75::float8, 1e20::float8, ' 1.5 '::text");
    ASSERT_EQ(SQLFetch(hstmt), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(States(hstmt), std::vector<std::string>{"01S07"});
    EXPECT_EQ(n, 12);
    EXPECT_EQ(SQLGetData(hstmt, 2, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(SQLGetData(hstmt, 3, SQL_C_SLONG, &n, 0, &ind), SQL_ERROR);
    EXPECT_EQ(States(hstmt), std::vector<std::string>{"22003"});
    double real = 0;
    EXPECT_EQ(SQLGetData(hstmt, 4, SQL_C_DOUBLE, &real, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(real, 1.5);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);

    // Bound: two cut texts and a date of a timestamp: one warning, three records.
    hstmt = Run("select 'abcdef'::text, 'ghijkl'::text, '2001-02-03 04:05:06'::timestamp, 5");
    char a[3], b[3];
    SQL_DATE_STRUCT d{};
    SQLLEN ai = 0, bi = 0, di = 0, ni = 0;
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_CHAR, a, sizeof a, &ai), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 2, SQL_C_CHAR, b, sizeof b, &bi), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 3, SQL_C_TYPE_DATE, &d, 0, &di), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 4, SQL_C_SLONG, &n, 0, &ni), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(hstmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(States(hstmt), (std::vector<std::string>{"01004", "01004", "01S07"}));
    EXPECT_EQ(ai, 6);
    EXPECT_EQ(n, 5);  // a later column's success keeps the row's warning
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);

    // A warning and then an error: the row fails, both records are kept.
    hstmt = Run("select 'abcdef'::text, 'x'::text");
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_CHAR, a, sizeof a, &ai), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 2, SQL_C_SLONG, &n, 0, &ni), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(hstmt), SQL_ERROR);
    EXPECT_EQ(States(hstmt), (std::vector<std::string>{"01004", "22018"}));
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);
}

// 7. Sequence and binding checks: fetching and reading without a result (HY010),
//    reading before the first fetch (24000), a negative bound length (HY090), the
//    bookmark column: SQL_C_SLONG HY003, a SQL_C_BINARY buffer shorter than a
//    bookmark HY090, SQL_C_BOOKMARK accepted.  A
//    bigint bound as SQL_C_UBIGINT is filled.
TEST_F(FetchLive, SequenceAndBindingChecks) {
    LIVETEST_REQUIRE_SERVER();
    hdbc_ = OpenOk(Md5Keys(live_));
    SQLHSTMT idle = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &idle), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(idle), SQL_ERROR);
    EXPECT_EQ(States(idle), std::vector<std::string>{"HY010"});
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(idle, 1, SQL_C_SLONG, &n, 0, &ind), SQL_ERROR);
    EXPECT_EQ(States(idle), std::vector<std::string>{"HY010"});
    EXPECT_EQ(SQLBindCol(idle, 1, SQL_C_CHAR, &n, -1, &ind), SQL_ERROR);
    EXPECT_EQ(States(idle), std::vector<std::string>{"HY090"});
    // The server's data source keeps bookmarks: the bookmark column binds as
    // SQL_C_BOOKMARK (SQL_C_UBIGINT) or as SQL_C_BINARY of at least 8 bytes.
    uint64_t bookmark = 0;
    EXPECT_EQ(SQLBindCol(idle, 0, SQL_C_SLONG, &bookmark, 0, &ind), SQL_ERROR);
    EXPECT_EQ(States(idle), std::vector<std::string>{"HY003"});
    EXPECT_EQ(SQLBindCol(idle, 0, SQL_C_BINARY, &bookmark, 4, &ind), SQL_ERROR);
    EXPECT_EQ(States(idle), std::vector<std::string>{"HY090"});
    EXPECT_EQ(SQLBindCol(idle, 0, SQL_C_BOOKMARK, &bookmark, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(SQLBindCol(idle, 0, SQL_C_BINARY, &bookmark, 8, &ind), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, idle), SQL_SUCCESS);

    SQLHSTMT hstmt = Run("select 9000000000::int8, 2");
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_SLONG, &n, 0, &ind), SQL_ERROR);
    EXPECT_EQ(States(hstmt), std::vector<std::string>{"24000"});
    SQLUBIGINT big = 0;
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_UBIGINT, &big, 0, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(hstmt), SQL_SUCCESS);
    EXPECT_EQ(big, 9000000000u);
    EXPECT_EQ(SQLGetData(hstmt, 3, SQL_C_SLONG, &n, 0, &ind), SQL_ERROR);
    EXPECT_EQ(States(hstmt), std::vector<std::string>{"07009"});
    EXPECT_EQ(SQLFetch(hstmt), SQL_NO_DATA);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);

    // A forward-only cursor scrolls only forward: HY106; SQL_FETCH_NEXT fetches.
    hstmt = Run("select 1");
    EXPECT_EQ(SQLFetchScroll(hstmt, SQL_FETCH_PRIOR, 0), SQL_ERROR);
    EXPECT_EQ(States(hstmt), std::vector<std::string>{"HY106"});
    EXPECT_EQ(SQLFetchScroll(hstmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLFetchScroll(hstmt, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);
}

// 8. A row that fails among the rows of a rowset: its status is SQL_ROW_ERROR, the
//    other rows are delivered, and the fetch warns (01S01) with the row's diagnostic
//    kept.
TEST_F(FetchLive, RowInErrorWithinARowset) {
    LIVETEST_REQUIRE_SERVER();
    SQLHSTMT hstmt = Run("select v from (values ('1'), ('x'), ('3')) t(v)");
    SQLINTEGER n[3] = {};
    SQLLEN ind[3] = {};
    SQLUSMALLINT status[3];
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_SLONG, n, 0, ind), SQL_SUCCESS);
    Rowset(hstmt, 3, 0, status, &fetched);
    EXPECT_EQ(SQLFetch(hstmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[1], SQL_ROW_ERROR);
    EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
    EXPECT_EQ(n[2], 3);
    EXPECT_EQ(Stmt(hstmt)->errorCode, kErrErrorInRow);
    EXPECT_EQ(States(hstmt), (std::vector<std::string>{"22018", "01S01"}));
    const auto recs = DiagRecs(SQL_HANDLE_STMT, hstmt);
    ASSERT_FALSE(recs.empty());
    EXPECT_NE(recs[0].text.find("(row 2, column 1)"), std::string::npos) << recs[0].text;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);
}

// 8a. A value the C type cannot take belongs to its row: 100 dates with 'infinity' at
//     row 50, bound as SQL_C_TYPE_DATE in a rowset of 100, give row 50 SQL_ROW_ERROR
//     (22008, then 01S01 for the call), every other row once with its value, and row
//     50's buffer never reads as NULL.  Fetched one row at a time, row 50's SQLFetch
//     fails with 22008 and the next fetch delivers row 51.
TEST_F(FetchLive, ValueThatNoStructureHoldsBelongsToItsRow) {
    LIVETEST_REQUIRE_SERVER();
    const std::string sql =
        "select g, case when g = 50 then 'infinity'::date else date '2001-01-01' + g end "
        "from generate_series(1, 100) g order by g";
    SQLHSTMT hstmt = Run(sql);
    SQLINTEGER n[100] = {};
    SQL_DATE_STRUCT dates[100] = {};
    SQLLEN nInd[100] = {}, dInd[100] = {};
    SQLUSMALLINT status[100];
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_SLONG, n, 0, nInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 2, SQL_C_TYPE_DATE, dates, 0, dInd), SQL_SUCCESS);
    Rowset(hstmt, 100, 0, status, &fetched);
    EXPECT_EQ(SQLFetch(hstmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(fetched, 100u);
    EXPECT_EQ(States(hstmt), (std::vector<std::string>{"22008", "01S01"}));
    int bad = 0;
    for (int i = 0; i < 100; ++i) {
        if (n[i] != i + 1) ++bad;
        if (i == 49) {
            EXPECT_EQ(status[i], SQL_ROW_ERROR);
            EXPECT_NE(dInd[i], SQL_NULL_DATA);
        } else if (status[i] != SQL_ROW_SUCCESS || dInd[i] != 6 || dates[i].year != 2001) {
            ++bad;
        }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(dates[99].month, 4);
    EXPECT_EQ(dates[99].day, 11);
    EXPECT_EQ(SQLFetch(hstmt), SQL_NO_DATA);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);

    hstmt = Run(sql);
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_SLONG, n, 0, nInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 2, SQL_C_TYPE_DATE, dates, 0, dInd), SQL_SUCCESS);
    std::vector<int> delivered;
    SQLRETURN rc;
    int calls = 0;
    while ((rc = SQLFetch(hstmt)) != SQL_NO_DATA && ++calls <= 101) {
        if (rc == SQL_ERROR) {
            EXPECT_EQ(States(hstmt), std::vector<std::string>{"22008"});
            delivered.push_back(-n[0]);
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS);
            delivered.push_back(n[0]);
        }
    }
    ASSERT_EQ(delivered.size(), 100u);
    EXPECT_EQ(delivered[49], -50);
    EXPECT_EQ(delivered[50], 51);
    EXPECT_EQ(delivered[99], 100);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);
}

// 9. A static cursor scrolls through the cursor layer: rowsets of 3 by every
//    orientation, statuses and rows fetched, a short last rowset, ABSOLUTE 0 before the
//    first row, bookmarks in the bound bookmark column and a fetch by bookmark, and
//    SQLGetData on the rowset's current row.
TEST_F(FetchLive, StaticCursorScrolls) {
    LIVETEST_REQUIRE_SERVER();
    hdbc_ = OpenOk(Md5Keys(live_));
    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &hstmt), SQL_SUCCESS);
    const SQLRETURN typed = SQLSetStmtAttr(hstmt, SQL_ATTR_CURSOR_TYPE,
                                           reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(typed)) << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
    ASSERT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0),
              SQL_SUCCESS);
    ASSERT_EQ(ExecOnStmt(hstmt, "select g from generate_series(1, 10) g"), 0)
        << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
    SQLINTEGER n[3] = {};
    SQLLEN ind[3] = {}, bmInd[3] = {};
    uint64_t bookmarks[3] = {};
    SQLUSMALLINT status[3];
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_SLONG, n, 0, ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 0, SQL_C_BOOKMARK, bookmarks, 0, bmInd), SQL_SUCCESS)
        << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
    ASSERT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);

    const struct {
        SQLSMALLINT orientation;
        SQLLEN offset;
        int first;    // value of the rowset's first row
        SQLULEN rows;
    } steps[] = {
        {SQL_FETCH_FIRST, 0, 1, 3}, {SQL_FETCH_NEXT, 0, 4, 3},      {SQL_FETCH_LAST, 0, 8, 3},
        {SQL_FETCH_PRIOR, 0, 5, 3}, {SQL_FETCH_ABSOLUTE, 9, 9, 2}, {SQL_FETCH_RELATIVE, -4, 5, 3},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(testing::Message() << st.orientation << " " << st.offset);
        const SQLRETURN rc = SQLFetchScroll(hstmt, st.orientation, st.offset);
        ASSERT_EQ(rc, SQL_SUCCESS) << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
        EXPECT_EQ(fetched, st.rows);
        EXPECT_EQ(n[0], st.first);
        EXPECT_EQ(bookmarks[0], static_cast<uint64_t>(st.first));
        EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
        if (st.rows == 2) {
            EXPECT_EQ(status[2], SQL_ROW_NOROW);
        } else {
            EXPECT_EQ(n[2], st.first + 2);
        }
    }
    // SQLGetData reads the rowset's current row.
    SQLINTEGER got = 0;
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_SLONG, &got, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, 5);
    // By bookmark: the 8-byte bookmark plus the offset.
    SQLLEN target = 6;
    ASSERT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &target, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(hstmt, SQL_FETCH_BOOKMARK, 1), SQL_SUCCESS)
        << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
    EXPECT_EQ(n[0], 7);
    // The bookmark is read whole: one beyond 32 bits is refused, not cut to its low half.
    target = (SQLLEN{1} << 32) + 6;
    EXPECT_EQ(SQLFetchScroll(hstmt, SQL_FETCH_BOOKMARK, 1), SQL_ERROR);
    EXPECT_EQ(States(hstmt), std::vector<std::string>{"HY107"});
    EXPECT_EQ(SQLFetchScroll(hstmt, SQL_FETCH_ABSOLUTE, 0), SQL_NO_DATA);
    EXPECT_EQ(SQLFetchScroll(hstmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    EXPECT_EQ(n[0], 1);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);
}

// 10. In an ODBC 2 environment SQLFetch delivers one row at a time from the block and
//    SQL_C_DEFAULT reads wide text as SQL_C_CHAR.
// A static cursor's first fetch may count from the end: LAST and ABSOLUTE -n find
// their rows (the statement learns the row count only from that fetch), a result
// shorter than the rowset gives it whole for LAST, and NEXT goes on from there.
TEST_F(FetchLive, StaticCursorFirstFetchFromTheEnd) {
    LIVETEST_REQUIRE_SERVER();
    hdbc_ = OpenOk(Md5Keys(live_));
    const struct {
        int rows;
        SQLSMALLINT orientation;
        SQLLEN offset;
        int first;
        SQLULEN fetched;
        SQLRETURN next;  // of the NEXT that follows
    } kCases[] = {
        {10, SQL_FETCH_LAST, 0, 8, 3, SQL_NO_DATA},
        {2, SQL_FETCH_LAST, 0, 1, 2, SQL_NO_DATA},
        {10, SQL_FETCH_ABSOLUTE, -5, 6, 3, SQL_SUCCESS},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, " << c.orientation << " " << c.offset);
        SQLHSTMT hstmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &hstmt), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(hstmt, SQL_ATTR_CURSOR_TYPE,
                                                 reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
        const std::string sql = "select g from generate_series(1, " + std::to_string(c.rows) + ") g";
        ASSERT_EQ(ExecOnStmt(hstmt, sql.c_str()), 0);
        SQLINTEGER n[3] = {};
        SQLLEN ind[3] = {};
        SQLULEN fetched = 0;
        ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_SLONG, n, 0, ind), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLFetchScroll(hstmt, c.orientation, c.offset), SQL_SUCCESS)
            << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
        EXPECT_EQ(fetched, c.fetched);
        EXPECT_EQ(n[0], c.first);
        EXPECT_EQ(SQLFetchScroll(hstmt, SQL_FETCH_NEXT, 0), c.next);
        if (c.next == SQL_SUCCESS) {
            EXPECT_EQ(n[0], c.first + 3);
        }
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);
    }
}

class FetchLiveOdbc2 : public FetchLive {
protected:
    void SetUp() override {
        odbc2_ = true;
        FetchLive::SetUp();
    }
};

TEST_F(FetchLiveOdbc2, OneRowAtATime) {
    LIVETEST_REQUIRE_SERVER();
    SQLHSTMT hstmt = Run("select g, 'w' || g from generate_series(1, 3) g");
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(SQLFetch(hstmt), SQL_SUCCESS);
        EXPECT_EQ(n, i);
        char text[8];
        ASSERT_EQ(SQLGetData(hstmt, 2, SQL_C_DEFAULT, text, sizeof text, &ind), SQL_SUCCESS);
        EXPECT_EQ(std::string(text), "w" + std::to_string(i));
    }
    EXPECT_EQ(SQLFetch(hstmt), SQL_NO_DATA);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt), SQL_SUCCESS);
}

}  // namespace
}  // namespace livetest
