// The catalog entry points through the call layer over the real back-end, against the
// live server: each call, narrow and wide, answers with its result open on the
// statement; arguments carrying quotes, backslashes and dollar quotes in every
// position, under both settings of standard_conforming_strings, neither fail nor
// reach outside their literals (a canary table survives).
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <vector>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/info/type_info.h"
#include "support/live_conn.h"
#include "util/error_code.h"
#include "util/row_buffer.h"

namespace livetest {
namespace {

// Adds to LiveConnTest a helper that drains the result a catalog call left open, reading it
// through the back-end's own fetch slot rather than through SQLFetch.
class CatalogLive : public LiveConnTest {
protected:
    // The rows of the result open on a statement, read through its back-end statement.
    pgtest::Rows ResultRows(SQLHSTMT hstmt) {
        StmtObj *stmt = Stmt(hstmt);
        pgtest::Rows rows;
        // got starts at 1 so the first fetch always runs, and the loop ends on the first fetch
        // that returns zero rows; each fetch asks for at most 20 rows.
        for (int32_t got = 1; got > 0;) {
            // The block is value-initialized on every pass, so a failing fetch that fills nothing
            // leaves row_count at 0 and ends the loop rather than repeating it.
            RowBuffer block{};
            EXPECT_EQ(stmt->backend->ops->DRV_Fetch(stmt->backendStmt, 20, &block), 0);
            got = block.row_count;
            pgtest::AppendBlock(block, &rows);
            // The block is cleared only after AppendBlock has read it, within the same pass that
            // filled it.
            RowBufferClear(&block);
        }
        return rows;
    }
};

// Widens one byte to one code unit, taking each byte as unsigned; "It'S" becomes four units. Only
// single-byte texts map faithfully, and every text this file passes is ASCII.
std::basic_string<SQLWCHAR> W(const std::string &s) {
    std::basic_string<SQLWCHAR> out;
    for (unsigned char c : s) out += static_cast<SQLWCHAR>(c);
    return out;
}

// Calls catalog function `which` with four texts, narrow or wide.
SQLRETURN Call(bool wide, SQLHSTMT h, int which, std::vector<std::string> t) {
    // Both the narrow and the wide forms are built from the same four texts. t is taken by value
    // so that a() can hand out writable data() pointers; every caller must supply at least four
    // entries, because cases index up to 3.
    std::vector<std::basic_string<SQLWCHAR>> w;
    for (const std::string &s : t) w.push_back(W(s));
    auto a = [&](int i) { return reinterpret_cast<SQLCHAR *>(t[static_cast<size_t>(i)].data()); };
    auto u = [&](int i) { return w[static_cast<size_t>(i)].data(); };
    const SQLSMALLINT n = SQL_NTS;
    switch (which) {
    case 0: return wide ? SQLTablesW(h, u(0), n, u(1), n, u(2), n, u(3), n) : SQLTables(h, a(0), n, a(1), n, a(2), n, a(3), n);
    case 1: return wide ? SQLColumnsW(h, u(0), n, u(1), n, u(2), n, u(3), n) : SQLColumns(h, a(0), n, a(1), n, a(2), n, a(3), n);
    case 2: return wide ? SQLPrimaryKeysW(h, u(0), n, u(1), n, u(2), n) : SQLPrimaryKeys(h, a(0), n, a(1), n, a(2), n);
    // Texts 1 and 2 serve as both the primary and the foreign schema and table, and text 3 is the
    // foreign catalog.
    case 3: return wide ? SQLForeignKeysW(h, u(0), n, u(1), n, u(2), n, u(3), n, u(1), n, u(2), n)
                        : SQLForeignKeys(h, a(0), n, a(1), n, a(2), n, a(3), n, a(1), n, a(2), n);
    // Statistics, SpecialColumns, PrimaryKeys, Procedures and TablePrivileges read only texts 0 to
    // 2, so a hostile text in position 3 never reaches them.
    case 4: return wide ? SQLStatisticsW(h, u(0), n, u(1), n, u(2), n, SQL_INDEX_ALL, SQL_QUICK)
                        : SQLStatistics(h, a(0), n, a(1), n, a(2), n, SQL_INDEX_ALL, SQL_QUICK);
    case 5: return wide ? SQLSpecialColumnsW(h, SQL_BEST_ROWID, u(0), n, u(1), n, u(2), n, SQL_SCOPE_SESSION, SQL_NULLABLE)
                        : SQLSpecialColumns(h, SQL_BEST_ROWID, a(0), n, a(1), n, a(2), n, SQL_SCOPE_SESSION, SQL_NULLABLE);
    case 6: return wide ? SQLProceduresW(h, u(0), n, u(1), n, u(2), n) : SQLProcedures(h, a(0), n, a(1), n, a(2), n);
    case 7: return wide ? SQLProcedureColumnsW(h, u(0), n, u(1), n, u(2), n, u(3), n)
                        : SQLProcedureColumns(h, a(0), n, a(1), n, a(2), n, a(3), n);
    case 8: return wide ? SQLTablePrivilegesW(h, u(0), n, u(1), n, u(2), n) : SQLTablePrivileges(h, a(0), n, a(1), n, a(2), n);
    // The default case serves which = 9 and any value outside 0 to 8.
    default: return wide ? SQLColumnPrivilegesW(h, u(0), n, u(1), n, u(2), n, u(3), n)
                         : SQLColumnPrivileges(h, a(0), n, a(1), n, a(2), n, a(3), n);
    }
}
// Must match the ten cases in Call, numbered 0 to 9.
constexpr int kCalls = 10;

TEST_F(CatalogLive, HostileArgumentsThroughTheEntryPoints) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = OpenOk(Md5Keys(live_));
    ASSERT_EQ(Query(hdbc, "SET client_min_messages = warning"), 0);
    // Dropping first means a schema left behind by an earlier run cannot make the CREATE fail; the
    // warning level set above hides the notice that DROP IF EXISTS raises when the schema is
    // absent.
    ASSERT_EQ(Query(hdbc, "DROP SCHEMA IF EXISTS qvcat_live CASCADE"), 0);
    ASSERT_EQ(Query(hdbc, "CREATE SCHEMA qvcat_live"), 0);
    ASSERT_EQ(Query(hdbc, "CREATE TABLE qvcat_live.canary (x int)"), 0);
    // The quoted identifier keeps both the quote and the mixed case, and the checks after the loop
    // look the table up by this exact name.
    ASSERT_EQ(Query(hdbc, "CREATE TABLE qvcat_live.\"It'S\" (id int PRIMARY KEY, v text)"), 0);
    SQLHSTMT h = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &h), SQL_SUCCESS);

    // The texts cover a plain quote break-out, a backslash before a quote, a dollar-quoted body
    // and a trailing backslash next to the closing quote; the backslash cases act differently once
    // standard_conforming_strings is off.
    const std::string kHostile[] = {
        "x'; DROP TABLE qvcat_live.canary; --",
        "x\\'; DROP TABLE qvcat_live.canary; --",
        "$$; DROP TABLE qvcat_live.canary; --$$",
        "x\\",
    };
    for (const char *setting : {"on", "off"}) {
        ASSERT_EQ(Query(hdbc, std::string("SET standard_conforming_strings = ") + setting), 0);
        for (bool wide : {false, true}) {
            for (int which = 0; which < kCalls; ++which) {
                for (const std::string &bad : kHostile) {
                    for (size_t at = 0; at < 4; ++at) {
                        SCOPED_TRACE(std::string(setting) + (wide ? " wide " : " narrow ") +
                                     std::to_string(which) + " at " + std::to_string(at) + ": " + bad);
                        // Exactly one position is replaced per call: 4 texts × 4 positions × 10
                        // calls × 2 widths gives 320 calls under each setting.
                        std::vector<std::string> texts = {"", "qvcat_live", "canary", "%"};
                        texts[at] = bad;
                        EXPECT_EQ(Call(wide, h, which, texts), SQL_SUCCESS)
                            << ::testing::PrintToString(DiagRecs(SQL_HANDLE_STMT, h));
                    }
                }
            }
        }
        // The canary holds no rows, so the answer "0" shows the table still exists after every
        // hostile call.
        EXPECT_EQ(Value(hdbc, "SELECT count(*) FROM qvcat_live.canary"), "0");
    }
    ASSERT_EQ(Query(hdbc, "SET standard_conforming_strings = on"), 0);

    // A name with a quote finds its table, its columns and its key.
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide" : "narrow");
        // Column 2 of the SQLTables result is TABLE_NAME; SQLColumns should then return the two
        // columns id and v, and column 3 of the SQLPrimaryKeys result is COLUMN_NAME.
        ASSERT_EQ(Call(wide, h, 0, {"", "qvcat_live", "It'S", ""}), SQL_SUCCESS);
        pgtest::Rows rows = ResultRows(h);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][2], "It'S");
        ASSERT_EQ(Call(wide, h, 1, {"", "qvcat_live", "It'S", "%"}), SQL_SUCCESS);
        EXPECT_EQ(ResultRows(h).size(), 2u);
        ASSERT_EQ(Call(wide, h, 2, {"", "qvcat_live", "It'S", ""}), SQL_SUCCESS);
        rows = ResultRows(h);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][3], "id");
    }
    ASSERT_EQ(SQLGetTypeInfo(h, SQL_ALL_TYPES), SQL_SUCCESS);
    EXPECT_GE(ResultRows(h).size(), 16u);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_SUCCESS);
    EXPECT_EQ(Query(hdbc, "DROP SCHEMA qvcat_live CASCADE"), 0);
}

// One value of the type-information result for the descriptor code: the text of a
// column of the asked type's row, NULL, no row, a cut text, a closed connection.
TEST_F(CatalogLive, TypeInfoValue) {
    LIVETEST_REQUIRE_SERVER();
    SQLHDBC hdbc = OpenOk(Md5Keys(live_));
    ConnObj *conn = Conn(hdbc);
    char buf[255];
    int64_t len = 0;
    // Column 1 is TYPE_NAME and column 4 is LITERAL_PREFIX; integer has no prefix, so it answers
    // SQL_NULL_DATA, and SQL_GUID has no row at all.
    EXPECT_EQ(GetTypeInfoValue(conn, 1, SQL_VARCHAR, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_STREQ(buf, "varchar");
    EXPECT_EQ(len, 7);
    EXPECT_EQ(GetTypeInfoValue(conn, 4, SQL_CHAR, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_STREQ(buf, "'");
    EXPECT_EQ(GetTypeInfoValue(conn, 4, SQL_INTEGER, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_EQ(len, SQL_NULL_DATA);
    EXPECT_EQ(GetTypeInfoValue(conn, 1, SQL_GUID, buf, sizeof buf, &len), SQL_NO_DATA);
    // With a 5-byte buffer, 4 characters and the terminator fit; len still reports the full length
    // 9, and the call answers SQL_SUCCESS_WITH_INFO.
    EXPECT_EQ(GetTypeInfoValue(conn, 1, SQL_TYPE_TIMESTAMP, buf, 5, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buf, "time");
    EXPECT_EQ(len, 9);
    EXPECT_EQ(conn->firstStmt, nullptr);  // no statement left behind
    ASSERT_EQ(SQLDisconnect(hdbc), SQL_SUCCESS);
    // After the disconnect the error is recorded on the connection, since no statement is
    // involved.
    EXPECT_EQ(GetTypeInfoValue(conn, 1, SQL_VARCHAR, buf, sizeof buf, &len), SQL_ERROR);
    EXPECT_EQ(conn->errorCode, kErrNotConnected);
}

}  // namespace
}  // namespace livetest
