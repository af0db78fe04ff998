// Reading results through unixODBC with each deliverable: bound rowsets of 100 rows,
// row-wise and column-wise, over a million rows; SQLGetData in pieces of non-ASCII
// text and of bytes, each cut piece (of text or of hexadecimal digits) filling the
// buffer; every mapped server type as its default C type and as text; a row of 1500
// columns; a value of a million characters; the conversion errors an application
// meets.  pyodbc reads every type back as the Python type it expects and fetches
// 100,000 rows with fetchall and fetchmany.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

class FetchIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    session_.ConnectAsTestUser(GetParam().dsn));
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }

    SQLHSTMT Exec(const std::string &sql) {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &stmt_), SQL_SUCCESS);
        std::vector<SQLCHAR> text(sql.begin(), sql.end());
        text.push_back(0);
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, text.data(), SQL_NTS));
        return stmt_;
    }
    std::vector<std::string> States() {
        std::vector<std::string> out;
        for (const DiagRecord &r : DiagRecords(SQL_HANDLE_STMT, stmt_)) out.push_back(r.state);
        return out;
    }

    DmSession session_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// 1. Rowsets of 100 over a million rows, row-wise then column-wise: every row in
//    order with its status, the rows fetched each time, SQL_NO_DATA at the end.
TEST_P(FetchIt, RowsetsOverAMillionRows) {
    HangGuard guard(600);
    for (bool rowWise : {true, false}) {
        SCOPED_TRACE(rowWise ? "row-wise" : "column-wise");
        SQLHSTMT h = Exec("select g, 'r' || g from generate_series(1, 1000000) g");
        struct Row {
            SQLINTEGER n;
            SQLLEN nInd;
            SQLCHAR text[16];
            SQLLEN textInd;
        };
        std::vector<Row> rows(100);
        std::vector<SQLINTEGER> ns(100);
        std::vector<SQLLEN> nInds(100), textInds(100);
        std::vector<SQLCHAR> texts(100 * 16);
        SQLUSMALLINT status[100];
        SQLULEN fetched = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, h,
                    SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE,
                                   reinterpret_cast<SQLPOINTER>(rowWise ? sizeof(Row) : SQL_BIND_BY_COLUMN), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(100), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        if (rowWise) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, &rows[0].n, 0, &rows[0].nInd));
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, rows[0].text, 16, &rows[0].textInd));
        } else {
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ns.data(), 0, nInds.data()));
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, texts.data(), 16, textInds.data()));
        }
        int expected = 1, bad = 0;
        SQLRETURN rc;
        while ((rc = SQLFetch(h)) == SQL_SUCCESS) {
            ASSERT_EQ(fetched, 100u);
            for (int i = 0; i < 100; ++i, ++expected) {
                const SQLINTEGER n = rowWise ? rows[i].n : ns[i];
                const char *text = reinterpret_cast<const char *>(rowWise ? rows[i].text : &texts[i * 16]);
                if (n != expected || status[i] != SQL_ROW_SUCCESS ||
                    std::string(text) != "r" + std::to_string(expected))
                    ++bad;
            }
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, h);
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(expected, 1000001);
    }
}

// 2. SQLGetData in pieces: non-ASCII text as SQL_C_CHAR and SQL_C_WCHAR joined to the
//    value; bytes as SQL_C_BINARY; SQL_NO_DATA after the last.
TEST_P(FetchIt, GetDataInPieces) {
    HangGuard guard(120);
    // The statement stays ASCII: the driver manager widens narrow statement text byte by
    // byte.
    const std::string text = "Grüße, 東京 — ÿ";
    const std::string literal = "U&'Gr\\00FC\\00DFe, \\6771\\4EAC \\2014 \\00FF'";
    SQLHSTMT h = Exec("select " + literal + ", " + literal + ", 'abcdefghij'::text");
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
    std::string joined;
    SQLRETURN rc;
    SQLLEN ind = 0;
    do {
        char piece[5];
        rc = SQLGetData(h, 1, SQL_C_CHAR, piece, sizeof piece, &ind);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << DiagText(SQL_HANDLE_STMT, h);
        joined += piece;
    } while (rc == SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(joined, text);
    char after[4];
    EXPECT_EQ(SQLGetData(h, 1, SQL_C_CHAR, after, sizeof after, &ind), SQL_NO_DATA);
    std::u16string wide;
    do {
        SQLWCHAR piece[3];
        rc = SQLGetData(h, 2, SQL_C_WCHAR, piece, sizeof piece, &ind);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << DiagText(SQL_HANDLE_STMT, h);
        for (SQLWCHAR *p = piece; *p; ++p) wide += static_cast<char16_t>(*p);
    } while (rc == SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(wide, u"Grüße, 東京 — ÿ");
    std::string bytes;
    std::vector<SQLLEN> lengths;
    do {
        char piece[4];
        rc = SQLGetData(h, 3, SQL_C_BINARY, piece, sizeof piece, &ind);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << DiagText(SQL_HANDLE_STMT, h);
        lengths.push_back(ind);
        bytes.append(piece, static_cast<size_t>(ind < 4 ? ind : 4));
    } while (rc == SQL_SUCCESS_WITH_INFO);
    // A wide driver holds the text as UTF-16, a narrow one as bytes.
    if (lengths.front() == 10) {
        EXPECT_EQ(bytes, "abcdefghij");
    } else {
        EXPECT_EQ(lengths.front(), 20);
        EXPECT_EQ(bytes.size(), 20u);
    }

    // Buffers too small for one whole character move forward: "aéb" two bytes
    // at a time as SQL_C_CHAR, and a character beyond the BMP one UTF-16 unit at a
    // time as SQL_C_WCHAR; the pieces join to the value.
    h = Exec("select 'a' || chr(233) || 'b', 'x' || chr(128512)");
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
    joined.clear();
    int calls = 0;
    do {
        char piece[2];
        rc = SQLGetData(h, 1, SQL_C_CHAR, piece, sizeof piece, &ind);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << DiagText(SQL_HANDLE_STMT, h);
        joined += piece;
    } while (rc == SQL_SUCCESS_WITH_INFO && ++calls < 10);
    EXPECT_EQ(joined, "a\xC3\xA9" "b");
    wide.clear();
    calls = 0;
    do {
        SQLWCHAR piece[2];
        rc = SQLGetData(h, 2, SQL_C_WCHAR, piece, sizeof piece, &ind);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << DiagText(SQL_HANDLE_STMT, h);
        if (piece[0] != 0) wide += static_cast<char16_t>(piece[0]);
    } while (rc == SQL_SUCCESS_WITH_INFO && ++calls < 10);
    EXPECT_EQ(wide, u"x\U0001F600");
}

// 2a. A cut piece of text fills the buffer, as applications that join BufferLength - 1
//     bytes (or every whole UTF-16 unit) per cut piece expect: characters of 1, 2, 3
//     and 4 UTF-8 bytes (the last a surrogate pair in UTF-16) read with buffers of 2,
//     3, 4 and 4096 bytes as SQL_C_CHAR and SQL_C_WCHAR, a character cut where the
//     buffer ends.  Each piece reports what remained, in bytes of the C type; the
//     pieces join to the server's value.  A buffer with room for the terminator alone
//     moves nowhere and loses nothing.  A bound column cut short is as full.
TEST_P(FetchIt, TextPiecesFillTheBuffer) {
    HangGuard guard(300);
    const struct {
        int code;
        const char *utf8;
        std::u16string utf16;
    } kChars[] = {{0x61, "a", u"a"},
                  {0xE9, "\xC3\xA9", u"\u00e9"},
                  {0x20AC, "\xE2\x82\xAC", u"\u20ac"},
                  {0x1F600, "\xF0\x9F\x98\x80", u"\U0001F600"}};
    for (const auto &ch : kChars) {
        for (SQLLEN B : {2, 3, 4, 4096}) {
            for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
                SCOPED_TRACE(::testing::Message() << "U+" << std::hex << ch.code << std::dec
                                                  << " in " << B << " bytes as "
                                                  << (cType == SQL_C_CHAR ? "CHAR" : "WCHAR"));
                // Long enough for the 4096-byte buffer to cut it in either form.
                const int n = B < 4096 ? 300 : 5000;
                std::string whole;
                for (int i = 0; i < n; ++i) {
                    if (cType == SQL_C_CHAR)
                        whole += ch.utf8;
                    else
                        whole.append(reinterpret_cast<const char *>(ch.utf16.data()),
                                     ch.utf16.size() * 2);
                }
                const SQLLEN unit = cType == SQL_C_WCHAR ? 2 : 1;
                const auto full = static_cast<size_t>((B - unit) / unit * unit);
                SQLHSTMT h = Exec("select repeat(chr(" + std::to_string(ch.code) + "), " +
                                  std::to_string(n) + ")");
                ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
                std::vector<char> buf(static_cast<size_t>(B), '\x7F');
                SQLLEN ind = 0;
                if (full == 0) {
                    for (int call = 0; call < 2; ++call) {
                        EXPECT_EQ(SQLGetData(h, 1, cType, buf.data(), B, &ind), SQL_SUCCESS_WITH_INFO);
                        EXPECT_EQ(States(), std::vector<std::string>{"01004"});
                        EXPECT_EQ(ind, static_cast<SQLLEN>(whole.size()));
                        EXPECT_EQ(buf[0] | buf[1], 0);
                    }
                    buf.resize(whole.size() + 2);
                    EXPECT_EQ(SQLGetData(h, 1, cType, buf.data(), static_cast<SQLLEN>(buf.size()), &ind),
                              SQL_SUCCESS);
                    EXPECT_EQ(std::string(buf.data(), whole.size()), whole);
                    continue;
                }
                std::string joined;
                SQLRETURN rc;
                size_t calls = 0, bad = 0;
                do {
                    std::fill(buf.begin(), buf.end(), '\x7F');
                    rc = SQLGetData(h, 1, cType, buf.data(), B, &ind);
                    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << DiagText(SQL_HANDLE_STMT, h);
                    const size_t piece = rc == SQL_SUCCESS_WITH_INFO ? full : static_cast<size_t>(ind);
                    if (ind != static_cast<SQLLEN>(whole.size() - joined.size()) ||
                        piece > full || buf[piece] != 0 || buf[piece + unit - 1] != 0)
                        ++bad;
                    joined.append(buf.data(), std::min(piece, full));
                } while (rc == SQL_SUCCESS_WITH_INFO && ++calls <= whole.size());
                EXPECT_EQ(bad, 0u) << "pieces of the wrong size or length, of " << calls;
                EXPECT_EQ(rc, SQL_SUCCESS);
                EXPECT_EQ(joined.size(), whole.size());
                EXPECT_TRUE(joined == whole);
                EXPECT_EQ(SQLGetData(h, 1, cType, buf.data(), B, &ind), SQL_NO_DATA);
            }
        }
    }

    // Bound columns: four bytes over "éééé" hold «é», the first byte of the next «é»
    // and the terminator; four bytes of UTF-16 over two surrogate pairs one unit.
    SQLHSTMT h = Exec("select repeat(chr(233), 4), repeat(chr(128512), 2)");
    char narrow[4];
    SQLWCHAR wide[2];
    SQLLEN narrowInd = 0, wideInd = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_CHAR, narrow, sizeof narrow, &narrowInd));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_WCHAR, wide, sizeof wide, &wideInd));
    EXPECT_EQ(SQLFetch(h), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(States(), (std::vector<std::string>{"01004", "01004"}));
    EXPECT_EQ(std::string(narrow, sizeof narrow), std::string("\xC3\xA9\xC3\0", 4));
    EXPECT_EQ(narrowInd, 8);
    EXPECT_EQ(wide[0], 0xD83D);
    EXPECT_EQ(wide[1], 0);
    EXPECT_EQ(wideInd, 8);
}

// 2b. Bytes as hexadecimal digits in pieces: 300 bytes read as SQL_C_CHAR and
//     SQL_C_WCHAR with buffers of 2 to 64 bytes.  Each cut piece fills the buffer, as
//     a piece of text does (a byte's two digits may fall into two pieces), and reports
//     the digits that remained, in bytes of the C type; an application that appends
//     the buffer length less the terminator for each cut piece gets the whole text.
//     '\x0001ff' in four bytes: "000", then "1FF".
TEST_P(FetchIt, HexPiecesFillTheBuffer) {
    HangGuard guard(120);
    std::string hex;
    for (int i = 0; i < 300; ++i) {
        static const char kDigits[] = "0123456789ABCDEF";
        hex += kDigits[(i % 256) >> 4];
        hex += kDigits[i % 16];
    }
    for (SQLLEN B : {2, 3, 4, 5, 7, 64}) {
        for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
            const SQLLEN unit = cType == SQL_C_WCHAR ? 2 : 1;
            if (B < 2 * unit) continue;  // no room for one digit and the terminator
            SCOPED_TRACE(::testing::Message() << B << " bytes as "
                                              << (cType == SQL_C_CHAR ? "CHAR" : "WCHAR"));
            const auto full = static_cast<size_t>((B - unit) / unit * unit);
            SQLHSTMT h = Exec("select decode(string_agg(lpad(to_hex(i % 256), 2, '0'), ''), 'hex') "
                              "from generate_series(0, 299) i");
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
            std::string joined;  // the digits, one byte each
            std::vector<char> buf(static_cast<size_t>(B));
            SQLLEN ind = 0;
            SQLRETURN rc;
            size_t calls = 0, bad = 0;
            do {
                std::fill(buf.begin(), buf.end(), '\x7F');
                rc = SQLGetData(h, 1, cType, buf.data(), B, &ind);
                ASSERT_TRUE(SQL_SUCCEEDED(rc)) << DiagText(SQL_HANDLE_STMT, h);
                if (ind != static_cast<SQLLEN>((hex.size() - joined.size()) * unit)) ++bad;
                const size_t piece = rc == SQL_SUCCESS_WITH_INFO ? full : static_cast<size_t>(ind);
                if (piece > full || buf[piece] != 0 || buf[piece + unit - 1] != 0) ++bad;
                for (size_t at = 0; at < std::min(piece, full); at += unit) joined += buf[at];
            } while (rc == SQL_SUCCESS_WITH_INFO && ++calls <= hex.size());
            EXPECT_EQ(bad, 0u) << "pieces of the wrong size or length, of " << calls;
            EXPECT_EQ(rc, SQL_SUCCESS);
            EXPECT_EQ(joined, hex);
            EXPECT_EQ(SQLGetData(h, 1, cType, buf.data(), B, &ind), SQL_NO_DATA);
        }
    }

    SQLHSTMT h = Exec("select '\\x0001ff'::bytea");
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
    std::vector<std::pair<std::string, SQLLEN>> pieces;
    SQLRETURN rc;
    do {
        char buf[4];
        SQLLEN ind = 0;
        rc = SQLGetData(h, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << DiagText(SQL_HANDLE_STMT, h);
        pieces.emplace_back(buf, ind);
    } while (rc == SQL_SUCCESS_WITH_INFO && pieces.size() < 5);
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(pieces, (std::vector<std::pair<std::string, SQLLEN>>{{"000", 6}, {"1FF", 3}}));
}

// 3. Every mapped type as its default C type and as SQL_C_CHAR, and the conversion
//    errors: 22003, 22018, 22002, 01004 with the whole length, 01S07.
TEST_P(FetchIt, TypesAndConversionErrors) {
    HangGuard guard(120);
    const struct { const char *expr; const char *text; } cases[] = {
        {"7::int2", "7"}, {"(-2147483648)::int4", "-2147483648"},
        {"9223372036854775807::int8", "9223372036854775807"}, {"12.345::numeric(10,3)", "12.345"},
        {"1.5::float4", "1.5"}, {"-2.25::float8", "-2.25"}, {"true", "1"},
        {"U&'t\\00EBxt'", "tëxt"}, {"'vc'::varchar(10)", "vc"}, {"'ab'::char(4)", "ab  "},
        {"'2001-02-03'::date", "2001-02-03"}, {"'04:05:06'::time", "04:05:06"},
        {"'2001-02-03 04:05:06'::timestamp", "2001-02-03 04:05:06"},
    };
    std::string sql = "select ";
    for (size_t i = 0; i < std::size(cases); ++i) sql += (i ? ", " : "") + std::string(cases[i].expr);
    SQLHSTMT h = Exec(sql);
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].expr);
        const auto col = static_cast<SQLUSMALLINT>(i + 1);
        unsigned char buf[64];
        char text[64];
        SQLLEN ind = 0, skip = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_DEFAULT, buf, sizeof buf, &ind)))
            << DiagText(SQL_HANDLE_STMT, h);
        SQLGetData(h, col == 1 ? 2 : 1, SQL_C_CHAR, text, 0, &skip);  // start col afresh
        EXPECT_EQ(SQLGetData(h, col, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, h);
        EXPECT_STREQ(text, cases[i].text);
    }

    h = Exec("select 300, 'abc'::text, null::int, 'abcdef'::text, '2001-02-03 04:05:06.5'::timestamp");
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
    signed char tiny = 0;
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(h, 1, SQL_C_STINYINT, &tiny, 0, &ind), SQL_ERROR);
    EXPECT_EQ(States(), std::vector<std::string>{"22003"});
    EXPECT_EQ(SQLGetData(h, 2, SQL_C_SLONG, &n, 0, &ind), SQL_ERROR);
    EXPECT_EQ(States(), std::vector<std::string>{"22018"});
    EXPECT_EQ(SQLGetData(h, 3, SQL_C_SLONG, &n, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(States(), std::vector<std::string>{"22002"});
    char cut[4];
    EXPECT_EQ(SQLGetData(h, 4, SQL_C_CHAR, cut, sizeof cut, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(States(), std::vector<std::string>{"01004"});
    EXPECT_EQ(ind, 6);
    SQL_DATE_STRUCT day{};
    EXPECT_EQ(SQLGetData(h, 5, SQL_C_TYPE_DATE, &day, 0, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(States(), std::vector<std::string>{"01S07"});

    // A fraction into an integer type: the integer part with 01S07; blanks around a
    // number for a floating-point type.
    h = Exec("select 12.5::numeric, 1.75::float8, ' 1.5 '::text");
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
    EXPECT_EQ(SQLGetData(h, 1, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(States(), std::vector<std::string>{"01S07"});
    EXPECT_EQ(n, 12);
    EXPECT_EQ(SQLGetData(h, 2, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(n, 1);
    double real = 0;
    EXPECT_EQ(SQLGetData(h, 3, SQL_C_DOUBLE, &real, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(real, 1.5);
}

// 3a. Dates and times no C structure holds: as text they are the server's text
//     ('infinity', BC dates, five-digit years, a time's fraction and zone); into a
//     structure a BC year is negative and an infinite value is 22008 for that value
//     alone; a time's fraction dropped into SQL_C_TYPE_TIME is 01S07.  In a bound
//     rowset of 100 dates the row holding 'infinity' is SQL_ROW_ERROR with 01S01 for
//     the call, every other row is delivered once, and nothing reads as NULL.
TEST_P(FetchIt, DatesNoStructureHolds) {
    HangGuard guard(120);
    SQLHSTMT h = Exec("select 'infinity'::date, '0044-03-15 BC'::date, '12345-06-07'::date, "
                      "'-infinity'::timestamp, '04:05:06.789'::time, '04:05:06.789+02'::timetz");
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
    const char *texts[] = {"infinity", "0044-03-15 BC", "12345-06-07", "-infinity", "04:05:06.789",
                           "04:05:06.789+02"};
    for (SQLUSMALLINT col = 1; col <= 6; ++col) {
        char text[32];
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(h, col, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, h);
        EXPECT_STREQ(text, texts[col - 1]);
    }
    h = Exec("select 'infinity'::date, '0044-03-15 BC'::date, '04:05:06.789'::time");
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
    SQL_DATE_STRUCT d{};
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(h, 1, SQL_C_TYPE_DATE, &d, 0, &ind), SQL_ERROR);
    EXPECT_EQ(States(), std::vector<std::string>{"22008"});
    EXPECT_EQ(SQLGetData(h, 2, SQL_C_TYPE_DATE, &d, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(d.year, -44);
    SQL_TIME_STRUCT t{};
    EXPECT_EQ(SQLGetData(h, 3, SQL_C_TYPE_TIME, &t, 0, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(States(), std::vector<std::string>{"01S07"});
    EXPECT_EQ(t.second, 6);

    h = Exec("select g, case when g = 50 then 'infinity'::date else date '2001-01-01' + g end "
             "from generate_series(1, 100) g order by g");
    SQLINTEGER n[100] = {};
    SQL_DATE_STRUCT dates[100] = {};
    SQLLEN nInd[100] = {}, dInd[100] = {};
    SQLUSMALLINT status[100];
    SQLULEN fetched = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(100), 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status, 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, n, 0, nInd));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_TYPE_DATE, dates, 0, dInd));
    EXPECT_EQ(SQLFetch(h), SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(States(), (std::vector<std::string>{"22008", "01S01"}));
    EXPECT_EQ(fetched, 100u);
    int bad = 0;
    for (int i = 0; i < 100; ++i) {
        if (n[i] != i + 1 || dInd[i] == SQL_NULL_DATA) ++bad;
        if (status[i] != (i == 49 ? SQL_ROW_ERROR : SQL_ROW_SUCCESS)) ++bad;
        if (i != 49 && dates[i].year != 2001) ++bad;
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);
}

// 4. A row of 1500 bound columns; a text of a million characters bound whole.
TEST_P(FetchIt, WideRowsAndLongValues) {
    HangGuard guard(120);
    std::string sql = "select ";
    for (int i = 1; i <= 1500; ++i) sql += (i > 1 ? ", " : "") + std::to_string(i);
    SQLHSTMT h = Exec(sql + " from generate_series(1, 2)");
    std::vector<SQLINTEGER> values(1500);
    std::vector<SQLLEN> inds(1500);
    for (int i = 0; i < 1500; ++i)
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, static_cast<SQLUSMALLINT>(i + 1), SQL_C_SLONG, &values[i], 0, &inds[i]));
    int rows = 0;
    while (SQLFetch(h) == SQL_SUCCESS) {
        ++rows;
        EXPECT_EQ(values[1499], 1500);
    }
    EXPECT_EQ(rows, 2);

    h = Exec("select repeat('x', 1000000)");
    std::vector<char> whole(1000001);
    SQLLEN ind = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_CHAR, whole.data(), 1000001, &ind));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
    EXPECT_EQ(ind, 1000000);
    EXPECT_EQ(std::strlen(whole.data()), 1000000u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, FetchIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

// pyodbc: each type as its Python type, and 100,000 rows with fetchall and fetchmany.
constexpr const char kPython[] = "/usr/bin/python3";
constexpr const char kScript[] = R"(
import sys, datetime, decimal
import pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=True)
cur = c.cursor()
cur.execute("select 7::int4, 9000000000::int8, 12.345::numeric(10,3), 2.5::float8, "
            "U&'t\\00EBxt', true, '2001-02-03'::date, '04:05:06'::time, "
            "'2001-02-03 04:05:06.123456'::timestamp")
row = cur.fetchone()
want = [7, 9000000000, decimal.Decimal("12.345"), 2.5, "tëxt", True,
        datetime.date(2001, 2, 3), datetime.time(4, 5, 6),
        datetime.datetime(2001, 2, 3, 4, 5, 6, 123456)]
for got, exp in zip(row, want):
    if type(got) is not type(exp) or got != exp:
        print("type mismatch:", repr(got), repr(exp))
# Dates and times no Python type holds, read as the server's text: an output
# converter asks for the value's bytes.
for sqltype in (pyodbc.SQL_TYPE_DATE, pyodbc.SQL_TYPE_TIMESTAMP):
    c.add_output_converter(sqltype, lambda b: None if b is None else b.decode())
cur.execute("select d, t from (values (1, 'infinity'::date, '-infinity'::timestamp), "
            "(2, '0044-03-15 BC', '0045-03-15 10:11:12 BC'), (3, '12345-06-07', 'infinity'), "
            "(4, '2001-02-03', '2001-02-03 04:05:06.5')) v(n, d, t) order by n")
got = [tuple(r) for r in cur.fetchall()]
want = [("infinity", "-infinity"), ("0044-03-15 BC", "0045-03-15 10:11:12 BC"),
        ("12345-06-07", "infinity"), ("2001-02-03", "2001-02-03 04:05:06.5")]
print("as text", got == want, "" if got == want else repr(got))
c.clear_output_converters()
cur.execute("select g from generate_series(1, 100000) g")
rows = cur.fetchall()
print("fetchall", len(rows), all(r[0] == i + 1 for i, r in enumerate(rows)))
cur.execute("select g from generate_series(1, 100000) g")
seen = 0
ok = True
while True:
    part = cur.fetchmany(977)
    if not part:
        break
    for r in part:
        seen += 1
        ok = ok and r[0] == seen
print("fetchmany", seen, ok)
c.close()
print("done")
)";

class PyodbcFetch : public ::testing::TestWithParam<Deliverable> {};

TEST_P(PyodbcFetch, TypesAndManyRows) {
    SKIP_WITHOUT_SERVER();
    if (access(kPython, X_OK) != 0 || RunProcess({kPython, "-c", "import pyodbc"}, {}, "", 60).exitCode != 0)
        GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(300);
    const TestServer &s = *TestServerOrNull();
    std::vector<std::pair<std::string, std::string>> env;
    if (const char *runtime = getenv("QV_ASAN_RUNTIME"); runtime != nullptr && *runtime != '\0') {
        env.emplace_back("LD_PRELOAD", runtime);
        const char *asan = getenv("ASAN_OPTIONS");
        env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
    }
    ProcessResult run = RunProcess({kPython, "-c", kScript, std::string("DSN=") + GetParam().dsn +
                                                                ";UID=" + s.md5User + ";PWD=" + s.md5Password},
                                   env, "", 240);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.output.find("mismatch"), std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find("as text True \n"), std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find("fetchall 100000 True\n"), std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find("fetchmany 100000 True\n"), std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find("done\n"), std::string::npos) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Drivers, PyodbcFetch, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
