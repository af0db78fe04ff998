// Values of every mapped built-in type that PostgreSQL 13 returns, read through the
// protocol client from the test server.
#include <gtest/gtest.h>

#include <cstring>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <string>

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_session.h"
#include "support/pg_test_util.h"
#include "util/column_desc.h"
#include "util/row_buffer.h"

namespace {

// Session fixture that runs one-row queries, keeping the row in rb_ and copies of the column
// descriptions in descs_.
class PgLiveTypes : public pgtest::SessionTest {
protected:
    // The row buffer is released before the base fixture's TearDown runs.
    void TearDown() override {
        RowBufferClear(&rb_);
        SessionTest::TearDown();
    }
    bool Login(const pgtest::LiveServer &live) {
        // The ODBC version is set before connecting. The expected types below include
        // SQL_TYPE_DATE, SQL_TYPE_TIME and SQL_TYPE_TIMESTAMP.
        s_.odbcVersion = 3;
        // UTC and ISO year-month-day fix the server's date and time text, so the expected strings
        // do not depend on server defaults. Any failing step makes Login false.
        return pg_session_connect(&s_, live.host.c_str(), static_cast<uint16_t>(live.port),
                                  live.database.c_str(), live.superuser.c_str(), "") == 0 &&
               pg_exec_text(&s_, "set timezone to 'UTC'") == 0 &&
               pg_exec_text(&s_, "set datestyle to 'ISO, YMD'") == 0;
    }
    // Runs a one-row query and reads its row into rb_.
    int Row(const char *sql) {
        if (pg_exec_text(&s_, sql) != 0) return -1;
        int16_t n = 0;
        ColumnDesc *d = nullptr;
        // The descriptions returned here are copied into descs_ and then released with
        // ColumnDescsFree.
        pg_get_column_descs(&s_, &n, &d);
        descs_.assign(d, d + n);
        RowBufferClear(&rb_);
        // The buffer gets one row, shaped by the descriptions.
        int rc = RowBufferFromColumnDescs(d, static_cast<uint16_t>(n), 1, &rb_);
        for (auto &c : descs_) c.label = nullptr;  // the copies below keep only plain fields
        ColumnDescsFree(d, static_cast<uint16_t>(n));
        if (rc != 0) return -1;
        // The read result is returned unless draining the rest of the result fails. That failure
        // gives -1, like the earlier ones.
        rc = pg_read_row(&s_, &rb_, 0);
        if (pg_drain_rows(&s_) != 0) return -1;
        return rc;
    }
    std::string Text(int col) {
        // Copies exactly size bytes, so text with zero bytes, such as the bytea value, survives.
        const RowBufferValue v = RowBufferCellValue(&rb_.columns[col], 0);
        return std::string(reinterpret_cast<const char *>(v.data), v.size);
    }

    RowBuffer rb_{};
    std::vector<ColumnDesc> descs_;
};

// One case: the cast expression selected, the type oid the server should report, and the SQL type
// it should map to.
struct TypeCase {
    const char *expr;
    uint32_t oid;
    int32_t sqlType;
    const char *text;  // the server's text for heap-text columns, else null
};

// Each expression is selected alone. oid checks the server's type, sqlType the back-end's mapping,
// and text the bytes read.
const TypeCase kTypeCases[] = {
    {"true::bool", 16, SQL_BIT, nullptr},
    {"'\\x0102'::bytea", 17, SQL_LONGVARBINARY, "\x01\x02"},
    {"'a'::\"char\"", 18, SQL_CHAR, "a"},
    {"'nm'::name", 19, SQL_VARCHAR, "nm"},
    {"9223372036854775807::int8", 20, SQL_BIGINT, "9223372036854775807"},
    {"32767::int2", 21, SQL_SMALLINT, "32767"},
    {"'1 2'::int2vector", 22, SQL_LONGVARCHAR, "1 2"},
    {"2147483647::int4", 23, SQL_INTEGER, "2147483647"},
    {"'int4in'::regproc", 24, SQL_VARCHAR, "int4in"},
    {"'txt'::text", 25, SQL_LONGVARCHAR, "txt"},
    {"26::oid", 26, SQL_INTEGER, "26"},
    {"'(0,1)'::tid", 27, SQL_VARCHAR, "(0,1)"},
    {"'5'::xid", 28, SQL_INTEGER, "5"},
    {"'3'::cid", 29, SQL_INTEGER, "3"},
    {"'1 2'::oidvector", 30, SQL_VARCHAR, "1 2"},
    {"'(1,2)'::point", 600, SQL_VARCHAR, "(1,2)"},
    {"'[(0,0),(1,1)]'::lseg", 601, SQL_VARCHAR, "[(0,0),(1,1)]"},
    {"'[(0,0),(1,1)]'::path", 602, SQL_LONGVARCHAR, "[(0,0),(1,1)]"},
    {"'(1,1),(0,0)'::box", 603, SQL_VARCHAR, "(1,1),(0,0)"},
    {"'((0,0),(1,1),(1,0))'::polygon", 604, SQL_LONGVARCHAR, "((0,0),(1,1),(1,0))"},
    {"'{1,2,3}'::line", 628, SQL_VARCHAR, "{1,2,3}"},
    {"'10.0.0.0/8'::cidr", 650, SQL_VARCHAR, "10.0.0.0/8"},
    {"1.5::float4", 700, SQL_REAL, "1.5"},
    {"2.25::float8", 701, SQL_DOUBLE, "2.25"},
    {"'<(0,0),1>'::circle", 718, SQL_VARCHAR, "<(0,0),1>"},
    {"12.34::money", 790, SQL_VARCHAR, "$12.34"},
    {"'08:00:2b:01:02:03'::macaddr", 829, SQL_VARCHAR, "08:00:2b:01:02:03"},
    {"'10.1.2.3'::inet", 869, SQL_VARCHAR, "10.1.2.3"},
    {"'=r/qv_super'::aclitem", 1033, SQL_LONGVARCHAR, "=r/qv_super"},
    {"'ab'::char(5)", 1042, SQL_CHAR, "ab   "},
    {"'v'::varchar(10)", 1043, SQL_VARCHAR, "v"},
    {"'2006-01-02'::date", 1082, SQL_TYPE_DATE, "2006-01-02"},
    {"'03:04:05.25'::time", 1083, SQL_TYPE_TIME, "03:04:05.25"},
    {"'2006-01-02 03:04:05.25'::timestamp", 1114, SQL_TYPE_TIMESTAMP, "2006-01-02 03:04:05.25"},
    {"'2006-01-02 03:04:05.000123+00'::timestamptz", 1184, SQL_TYPE_TIMESTAMP,
     "2006-01-02 03:04:05.000123+00"},
    {"'1 day 02:00'::interval", 1186, SQL_VARCHAR, "1 day 02:00:00"},
    {"'03:04:05+02'::timetz", 1266, SQL_TYPE_TIME, "03:04:05+02"},
    {"B'101'::bit(3)", 1560, SQL_CHAR, "101"},
    {"B'1'::varbit", 1562, SQL_LONGVARCHAR, "1"},
    {"123.45::numeric(10,2)", 1700, SQL_NUMERIC, "123.45"},
};

TEST_F(PgLiveTypes, EveryMappedBuiltInType) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Login(live)) << ::testing::PrintToString(pgtest::TakeMessages(&errors_));
    for (const TypeCase &c : kTypeCases) {
        SCOPED_TRACE(c.expr);
        std::string sql = std::string("select ") + c.expr;
        // Each case must read as kPgRowRead, with exactly one column holding a value rather than
        // null.
        ASSERT_EQ(Row(sql.c_str()), kPgRowRead) << ::testing::PrintToString(pgtest::TakeMessages(&errors_));
        ASSERT_EQ(descs_.size(), 1u);
        EXPECT_EQ(descs_[0].native_type, c.oid);
        EXPECT_EQ(descs_[0].sql_type, c.sqlType);
        ASSERT_EQ(rb_.columns[0].indicators[0], kIndValue);
        if (c.text) {
            EXPECT_EQ(Text(0), c.text);
        }
    }
}

// Dates and times arrive as the server's text, values no ODBC structure holds
// included; booleans as 0 and 1.
TEST_F(PgLiveTypes, DateAndTimeValues) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Login(live));
    ASSERT_EQ(Row("select true, false, '0044-03-15 BC'::date, 'infinity'::date, "
                  "'-infinity'::timestamp, '10000-01-01'::date, "
                  "'0001-01-01 00:00:00 BC'::timestamptz, '23:59:58.5+05:30'::timetz, null::date"),
              kPgRowRead)
        << ::testing::PrintToString(pgtest::TakeMessages(&errors_));
    // Booleans arrive in the cell as 1 and 0 rather than as text.
    EXPECT_EQ(rb_.columns[0].cells[0], 1);
    EXPECT_EQ(rb_.columns[1].cells[0], 0);
    EXPECT_EQ(Text(2), "0044-03-15 BC");
    EXPECT_EQ(Text(3), "infinity");
    EXPECT_EQ(Text(4), "-infinity");
    EXPECT_EQ(Text(5), "10000-01-01");
    // The BC timestamptz comes as the server's text, with +00 before BC.
    EXPECT_EQ(Text(6), "0001-01-01 00:00:00+00 BC");
    EXPECT_EQ(Text(7), "23:59:58.5+05:30");
    // A typed null gives the null indicator, and none of these values leaves an error message.
    EXPECT_EQ(rb_.columns[8].indicators[0], kIndNull);
    EXPECT_TRUE(pgtest::TakeMessages(&errors_).empty());
}

TEST_F(PgLiveTypes, WideClientReadsUtf16) {
    PGTEST_REQUIRE_LIVE(live);
    ASSERT_TRUE(Login(live));
    // With the client encoding UNICODE and utf8Client set, text columns are described as wide
    // types and their heap cells hold UTF-16.
    ASSERT_EQ(pg_exec_text(&s_, "set client_encoding to 'UNICODE'"), 0);
    s_.utf8Client = 1;
    ASSERT_EQ(Row("select 'd\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80'::text, 'x'::varchar(3)"), kPgRowRead);
    EXPECT_EQ(descs_[0].sql_type, SQL_WLONGVARCHAR);
    EXPECT_EQ(descs_[1].sql_type, SQL_WVARCHAR);
    RowBufferHeapCell h = RowBufferHeapCellGet(&rb_.columns[0], 0);
    // The length passed is a count of UTF-16 units. "déjà " is five units and the emoji is a
    // surrogate pair of two, so the expected string is seven units.
    EXPECT_EQ(std::u16string(static_cast<const char16_t *>(h.data), h.length), u"d\u00e9j\u00e0 \U0001F600");
}

}  // namespace
