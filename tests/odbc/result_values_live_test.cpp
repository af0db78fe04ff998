// Results through the call layer over the real back-end, against the live server, where
// the server's form and ODBC's differ: the fractional seconds of times and timestamps
// in their descriptions and text, the ODBC 3 date and time type codes, and the rows of
// a result that a later statement of the same query fails after.  Statements are run
// on the statement's back-end (ExecOnStmt).
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "odbc/error_table.h"
#include "odbc/stmt_obj.h"
#include "support/live_conn.h"
#include "util/column_desc.h"

namespace livetest {
namespace {

class ResultValuesLive : public LiveConnTest {
protected:
    SQLHSTMT Run(const std::string &sql) {
        if (hdbc_ == SQL_NULL_HDBC) hdbc_ = OpenOk(Md5Keys(live_));
        SQLHSTMT hstmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &hstmt), SQL_SUCCESS);
        EXPECT_EQ(ExecOnStmt(hstmt, sql), 0) << ::testing::PrintToString(
            DiagRecs(SQL_HANDLE_STMT, hstmt));
        return hstmt;
    }
    // The back-end's descriptions of the statement's result columns.
    static std::vector<ColumnDesc> Columns(SQLHSTMT hstmt) {
        StmtObj *st = Stmt(hstmt);
        uint16_t n = 0;
        ColumnDesc *descs = nullptr;
        EXPECT_EQ(st->backend->ops->DRV_DescribeCols(st->backendStmt, &n, &descs), 0);
        std::vector<ColumnDesc> out(descs, descs + n);
        for (ColumnDesc &d : out) d.label = d.catalog_name = d.schema_name = d.table_name = nullptr;
        ColumnDescsFree(descs, n);
        return out;
    }
    static std::string Chars(SQLHSTMT hstmt, SQLUSMALLINT col) {
        char buf[128] = {};
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(hstmt, col, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS)
            << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, hstmt));
        return ind == SQL_NULL_DATA ? "<null>" : std::string(buf);
    }

    SQLHDBC hdbc_ = SQL_NULL_HDBC;
};

// Timestamps and times are described with their fractional digits (6 without a
// modifier, the modifier when given), and a timestamp keeps its fraction as text.
TEST_F(ResultValuesLive, FractionalSecondsAreDescribedAndKept) {
    LIVETEST_REQUIRE_SERVER();
    SQLHSTMT h = Run("select '2001-02-03 04:05:06.123456'::timestamp, "
                     "'2001-02-03 04:05:06.5'::timestamp(2), '2001-02-03 04:05:06.7'::timestamp(0), "
                     "'2001-02-03 04:05:06.25+00'::timestamptz, '04:05:06'::time(3)");
    const struct {
        int16_t digits;
        int32_t size;
        const char *text;  // as SQL_C_CHAR; null: not read
    } cases[] = {
        {6, 26, "2001-02-03 04:05:06.123456"},
        {2, 22, "2001-02-03 04:05:06.50"},
        {0, 19, "2001-02-03 04:05:07"},
        {6, 30, nullptr},  // its text depends on the session's time zone
        {3, 16, nullptr},
    };
    std::vector<ColumnDesc> cols = Columns(h);
    ASSERT_EQ(cols.size(), std::size(cases));
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS) << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, h));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(cols[i].decimal_digits, cases[i].digits);
        EXPECT_EQ(cols[i].column_size, cases[i].size);
        if (cases[i].text) {
            EXPECT_EQ(Chars(h, static_cast<SQLUSMALLINT>(i + 1)), cases[i].text);
        }
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_SUCCESS);
}

}  // namespace
}  // namespace livetest
