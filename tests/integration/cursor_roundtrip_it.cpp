// Values written back through a cursor, through unixODBC with each deliverable: a
// value read and sent back unchanged is the same value, for every type the server
// has.  A table holds three rows of values of each type (extremes, fractions, time
// zones, NULLs); on keyset-driven, mixed, static and dynamic cursors, under values
// and lock concurrency:
//  1. SQLSetPos(0, SQL_UPDATE) of another column writes every bound column back: each
//     keeps its value (compared by its text on the server), and a second update of
//     the same rows goes through (values concurrency compares what it read back);
//  2. an add of the rowset as fetched stores the same values in new rows;
//  3. both with the columns bound as SQL_C_CHAR (and SQL_C_WCHAR in the wide
//     deliverable) and as their natural C types where a C type holds the value
//     (integers, unsigned 32-bit numbers, floats, SQL_C_NUMERIC, GUIDs, dates, times,
//     timestamps, bytes);
//  4. a table keyed by a column of each of several types (an oid above 2^31 - 1, text
//     with quotes and backslashes, bytea, numeric, uuid ...) is read, changed and
//     added to.
// The cursor's session runs in a zone with daylight saving time, where an hour of
// local times is ambiguous: a timestamptz keeps its offset there too.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

constexpr SQLULEN kRows = 3;
constexpr SQLLEN kCell = 128;  // bytes of each bound value

// A column type and its values in rows 1 to 3 (SQL literals); the C type the column is
// bound as in the natural pass (0: SQL_C_CHAR only).
struct TypeCase {
    const char *type;
    const char *values[kRows];
};

// Every value of the server's types, each read as text.  %E and %D stand for the
// enum and the domain the fixture creates.
const TypeCase kTextCases[] = {
    {"numeric", {"12345678901234567890.123456789012345678901234567890", "-0.000000000000000000000001", "'NaN'"}},
    {"numeric(38,10)", {"1234567890123456789012345678.0123456789", "-0.0000000001", "0"}},
    {"float4", {"3.4028235e38", "1.4e-45", "'-Infinity'"}},
    {"float8", {"1.7976931348623157e308", "4.9e-324", "'-0'"}},
    {"int2", {"32767", "-32768", "NULL"}},
    {"int4", {"2147483647", "-2147483648", "0"}},
    {"int8", {"9223372036854775807", "-9223372036854775808", "0"}},
    {"bool", {"true", "false", "NULL"}},
    {"text", {"$$a'b\\c\"d$$", "''", "NULL"}},
    {"varchar(12)", {"'trail  '", "''", "'x'"}},
    {"char(6)", {"'ab'", "'abcdef'", "NULL"}},
    {"\"char\"", {"'x'", "''", "NULL"}},
    {"name", {"'a name'", "''", "NULL"}},
    {"bytea", {"'\\x00ff5c27'", "''", "'\\x0a0d22'"}},
    {"bit(8)", {"B'10100101'", "B'00000000'", "NULL"}},
    {"varbit", {"B'1'", "B''", "B'0101010101010101010101'"}},
    {"money", {"'-92233720368547758.08'", "'1234.56'", "0"}},
    {"interval", {"'1 year 2 mons 3 days 04:05:06.789'", "'-178000000 years'", "'00:00:00.000001'"}},
    {"date", {"'2020-02-29'", "'-infinity'", "'0044-03-15 BC'"}},
    {"time", {"'23:59:59.999999'", "'00:00:00'", "'24:00:00'"}},
    {"timetz", {"'10:00:00+05:30'", "'23:59:59.999999-11:45'", "'00:00:00+00'"}},
    {"timestamp", {"'2020-01-02 03:04:05.123456'", "'infinity'", "'0044-03-15 10:00:00 BC'"}},
    // 05:30 and 06:30 UTC are both 01:30 in New York on that day.
    {"timestamptz", {"'2020-11-01 05:30:00+00'", "'2020-11-01 06:30:00.5+00'", "'-infinity'"}},
    {"inet", {"'192.168.0.1/24'", "'::1'", "'10.1.2.3'"}},
    {"cidr", {"'10.0.0.0/8'", "'2001:db8::/32'", "NULL"}},
    {"macaddr", {"'08:00:2b:01:02:03'", "'ff:ff:ff:ff:ff:ff'", "NULL"}},
    {"macaddr8", {"'08:00:2b:01:02:03:04:05'", "NULL", "NULL"}},
    {"uuid", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "'00000000-0000-0000-0000-000000000000'", "NULL"}},
    {"json", {"'{\"a\" : [1, 2.50, \"x\\\"y\"]}'", "'null'", "'[]'"}},
    {"jsonb", {"'{\"a\": [1, 2.50, \"x\\\"y\"]}'", "'\"s\"'", "NULL"}},
    {"xml", {"'<a b=\"1\">t &amp; u</a>'", "'text only'", "NULL"}},
    {"int4[]", {"'{1,NULL,3}'", "'{}'", "'{{1,2},{3,4}}'"}},
    {"text[]", {"'{\"a b\",\"c\\\\\\\"d\",NULL}'", "'{}'", "NULL"}},
    {"%E", {"'sad'", "'ok'", "NULL"}},
    {"%D", {"1", "2147483647", "NULL"}},
    {"oid", {"4294967295", "0", "2147483648"}},
    {"xid", {"'4294967295'", "'0'", "'2147483648'"}},
    {"cid", {"'4294967295'", "'0'", "'1'"}},
    {"regclass", {"'pg_class'", "'-'", "NULL"}},
    {"regproc", {"'now'", "'-'", "NULL"}},
    {"regtype", {"'integer'", "'-'", "NULL"}},
    {"int2vector", {"'1 2 3'", "''", "NULL"}},
    {"oidvector", {"'1 4294967295'", "''", "NULL"}},
    {"tid", {"'(4294967295,65535)'", "'(0,1)'", "NULL"}},
    {"point", {"'(1.5,-2)'", "NULL", "NULL"}},
    {"box", {"'(1,1),(0,0)'", "NULL", "NULL"}},
    {"circle", {"'<(1,2),3>'", "NULL", "NULL"}},
    {"lseg", {"'[(0,0),(1,1)]'", "NULL", "NULL"}},
    {"path", {"'[(0,0),(1,1)]'", "'((0,0),(1,1))'", "NULL"}},
    {"polygon", {"'((0,0),(1,1),(1,0))'", "NULL", "NULL"}},
    {"line", {"'{1,-1,0}'", "NULL", "NULL"}},
    {"tsvector", {"'a:1 b:2'", "''", "NULL"}},
    {"pg_lsn", {"'16/B374D848'", "'0/0'", "NULL"}},
    {"int4range", {"'[1,5)'", "'empty'", "NULL"}},
};

// A column type, the C type its values are read and written as, and its values.
struct NaturalCase {
    const char *type;
    SQLSMALLINT cType;
    const char *values[kRows];
};

// The natural C types, with values each of them holds.
const NaturalCase kNaturalCases[] = {
    {"int2", SQL_C_SSHORT, {"32767", "-32768", "NULL"}},
    {"int4", SQL_C_SLONG, {"2147483647", "-2147483648", "0"}},
    {"int8", SQL_C_SBIGINT, {"9223372036854775807", "-9223372036854775808", "0"}},
    {"oid", SQL_C_ULONG, {"4294967295", "0", "2147483648"}},
    {"xid", SQL_C_ULONG, {"'4294967295'", "'0'", "'2147483648'"}},
    {"cid", SQL_C_ULONG, {"'4294967295'", "'0'", "'1'"}},
    {"float4", SQL_C_FLOAT, {"3.4028235e38", "1.4e-45", "'-Infinity'"}},
    {"float8", SQL_C_DOUBLE, {"1.7976931348623157e308", "4.9e-324", "'NaN'"}},
    {"numeric(38,10)", SQL_C_NUMERIC, {"1234567890123456789012345678.0123456789", "-0.0000000001", "0"}},
    {"bool", SQL_C_BIT, {"true", "false", "NULL"}},
    {"uuid", SQL_C_GUID, {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "'00000000-0000-0000-0000-000000000000'", "NULL"}},
    {"bytea", SQL_C_BINARY, {"'\\x00ff5c27'", "''", "'\\x0a0d22'"}},
    {"date", SQL_C_TYPE_DATE, {"'2020-02-29'", "'0044-03-15 BC'", "NULL"}},
    {"time", SQL_C_TYPE_TIME, {"'23:59:59'", "'00:00:00'", "NULL"}},
    {"timestamp", SQL_C_TYPE_TIMESTAMP, {"'2020-01-02 03:04:05.123456'", "'0044-03-15 10:00:00 BC'", "NULL"}},
    // A structure holds the session's local time without its offset: not the hour
    // that daylight saving time repeats.
    {"timestamptz", SQL_C_TYPE_TIMESTAMP, {"'2020-11-01 04:30:00+00'", "'2020-07-01 12:00:00.5+00'", "NULL"}},
};

struct CursorCase {
    const char *name;
    SQLULEN type, concurrency, keyset;
    bool bulkAdd;  // SQLBulkOperations(SQL_ADD); SQLSetPos(n, SQL_ADD) otherwise
};
const CursorCase kCursors[] = {
    {"keyset/values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 0, true},
    {"keyset/lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0, true},
    {"mixed/values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, kRows, false},
    {"static/values", SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 0, true},
    {"static/lock", SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, 0, true},
    {"dynamic/values", SQL_CURSOR_DYNAMIC, SQL_CONCUR_VALUES, 0, false},
};

// One column of the table under test.
struct Column {
    std::string type;
    SQLSMALLINT cType;
    const char *const *values;
};

class CursorRoundTripIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        for (DmSession *s : {&session_, &other_})
            ASSERT_ODBC(SQL_HANDLE_DBC, s->dbc(), s->ConnectAsTestUser(GetParam().dsn));
        ExecuteOn(session_.dbc(), "set time zone 'America/New_York'");
        const std::string suffix = GetParam().name;
        table_ = "qv_rt_" + suffix;
        enum_ = "qv_rt_mood_" + suffix;
        domain_ = "qv_rt_pos_" + suffix;
        Other("drop table if exists " + table_ + ", " + table_ + "_ref");
        Other("drop type if exists " + enum_);
        Other("drop domain if exists " + domain_);
        Other("create type " + enum_ + " as enum ('sad', 'ok')");
        Other("create domain " + domain_ + " as int check (value > 0)");
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (TestServerOrNull() == nullptr || other_.dbc() == SQL_NULL_HDBC) return;
        Other("drop table if exists " + table_ + ", " + table_ + "_ref");
        Other("drop type if exists " + enum_);
        Other("drop domain if exists " + domain_);
    }

    void Other(const std::string &sql) { ExecuteOn(other_.dbc(), sql); }

    std::string TypeText(const std::string &type) const {
        if (type == "%E") return enum_;
        if (type == "%D") return domain_;
        return type;
    }

    // The table (id, n, c0 ...) with rows 1 to 3 of the columns' values, and a copy of
    // it that nothing changes, <table>_ref.
    void MakeTable(const std::vector<Column> &columns) {
        columns_ = columns;
        Other("drop table if exists " + table_ + ", " + table_ + "_ref");
        std::string create = "create table " + table_ + " (id int primary key, n text";
        for (size_t i = 0; i < columns.size(); ++i)
            create += ", c" + std::to_string(i) + " " + TypeText(columns[i].type);
        Other(create + ")");
        for (size_t r = 0; r < kRows; ++r) {
            std::string insert = "insert into " + table_ + " values (" + std::to_string(r + 1) + ", 'n'";
            for (const Column &c : columns)
                insert += std::string(", (") + c.values[r] + ")::" + TypeText(c.type);
            Other(insert + ")");
        }
        Other("create table " + table_ + "_ref as select * from " + table_);
    }

    // The columns of rows `ids` whose text differs from their row of the copy (the
    // row id - offset): "type@id: stored != expected", blank-separated; "" when every
    // value is the same.
    std::string Differences(const std::string &ids, const std::string &refId) {
        std::string cols;
        for (size_t i = 0; i < columns_.size(); ++i) {
            const std::string c = "c" + std::to_string(i);
            cols += std::string(i ? ", " : "") + "case when r." + c + "::text is distinct from f." + c +
                    "::text then '" + columns_[i].type + "@' || r.id || ': ' || coalesce(r." + c +
                    "::text, 'NULL') || ' != ' || coalesce(f." + c + "::text, 'NULL') end";
        }
        return QueryScalar(other_.dbc(),
                           "select coalesce(string_agg(nullif(concat_ws(' ', " + cols + "), ''), ' '), '') from " +
                               table_ + " r join " + table_ + "_ref f on f.id = " + refId +
                               " where r.id in (" + ids + ")") +
               MissingRows(ids);
    }
    // " missing N" unless the table holds 3 of rows `ids`.
    std::string MissingRows(const std::string &ids) {
        const std::string n = QueryScalar(other_.dbc(), "select count(*) from " + table_ + " where id in (" + ids + ")");
        return n == "3" ? "" : " rows found: " + n;
    }

    // A cursor over the table in id order, every column bound column-wise (id as
    // SQL_C_SLONG, n as text, each value column as its C type), the first rowset
    // fetched.
    void Open(const CursorCase &c) {
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
            session_.dbc(), {c.type, c.concurrency, c.keyset, kRows, status_, &fetched_}, &stmt_));
        std::string sql = "select id, n";
        for (size_t i = 0; i < columns_.size(); ++i) sql += ", c" + std::to_string(i);
        sql += " from " + table_ + " order by id";
        std::vector<SQLCHAR> text(sql.begin(), sql.end());
        text.push_back(0);
        SQLHSTMT h = stmt_;
        ASSERT_EQ(SQLExecDirect(h, text.data(), SQL_NTS), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ids_, 0, idLens_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, names_, sizeof names_[0], nameLens_));
        values_.assign(columns_.size() * kRows * kCell, 0);
        lens_.assign(columns_.size() * kRows, 0);
        for (size_t i = 0; i < columns_.size(); ++i) {
            const auto col = static_cast<SQLUSMALLINT>(i + 3);
            ASSERT_ODBC(SQL_HANDLE_STMT, h,
                        SQLBindCol(h, col, columns_[i].cType, &values_[i * kRows * kCell], kCell,
                                   &lens_[i * kRows]));
            if (columns_[i].cType == SQL_C_NUMERIC) {
                // SQLBindCol leaves the precision and scale to the application.
                SQLHDESC ard = SQL_NULL_HDESC;
                ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLGetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr));
                ASSERT_ODBC(SQL_HANDLE_DESC, ard,
                            SQLSetDescField(ard, col, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(38), 0));
                ASSERT_ODBC(SQL_HANDLE_DESC, ard,
                            SQLSetDescField(ard, col, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(10), 0));
                ASSERT_ODBC(SQL_HANDLE_DESC, ard,
                            SQLSetDescField(ard, col, SQL_DESC_DATA_PTR, &values_[i * kRows * kCell], 0));
            }
        }
        // Column-wise binding strides by the buffer length for every C type.
        ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
        ASSERT_EQ(fetched_, kRows);
    }

    // 1-2 on each cursor type: the rows written back unchanged (but for n), twice,
    // then added as rows 101 to 103.
    void RoundTrip() {
        for (const CursorCase &c : kCursors) {
            SCOPED_TRACE(c.name);
            Other("delete from " + table_ + " where id > 100");
            Other("update " + table_ + " set n = 'n'");
            ASSERT_NO_FATAL_FAILURE(Open(c));
            for (size_t r = 0; r < kRows; ++r) {
                std::strcpy(reinterpret_cast<char *>(names_[r]), "written");
                nameLens_[r] = SQL_NTS;
            }
            for (int pass = 0; pass < 2; ++pass) {
                EXPECT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                    << "update " << pass << ": " << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_EQ(Differences("1, 2, 3", "r.id"), "") << "update " << pass;
            }
            EXPECT_EQ(QueryScalar(other_.dbc(), "select string_agg(n, ',') from " + table_),
                      "written,written,written");
            for (size_t r = 0; r < kRows; ++r) ids_[r] = static_cast<SQLINTEGER>(101 + r);
            if (c.bulkAdd) {
                EXPECT_EQ(SQLBulkOperations(stmt_, SQL_ADD), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            } else {
                for (SQLSETPOSIROW r = 1; r <= kRows; ++r)
                    EXPECT_EQ(SQLSetPos(stmt_, r, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                        << "row " << r << ": " << DiagText(SQL_HANDLE_STMT, stmt_);
            }
            EXPECT_EQ(Differences("101, 102, 103", "r.id - 100"), "") << "add";
            SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
            stmt_ = SQL_NULL_HSTMT;
        }
    }

    DmSession session_, other_;
    std::string table_, enum_, domain_;
    std::vector<Column> columns_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    SQLUSMALLINT status_[kRows] = {};
    SQLULEN fetched_ = 0;
    SQLINTEGER ids_[kRows] = {};
    SQLCHAR names_[kRows][16] = {};
    SQLLEN idLens_[kRows] = {}, nameLens_[kRows] = {};
    std::vector<unsigned char> values_;
    std::vector<SQLLEN> lens_;
};

// 1-3, every type read and written as text, and as wide text where the deliverable
// has it.
TEST_P(CursorRoundTripIt, EveryTypeAsText) {
    HangGuard guard(120);
    for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
        if (cType == SQL_C_WCHAR && std::string(GetParam().name) != "wide") continue;
        SCOPED_TRACE(cType == SQL_C_CHAR ? "SQL_C_CHAR" : "SQL_C_WCHAR");
        std::vector<Column> columns;
        for (const TypeCase &t : kTextCases) columns.push_back({t.type, cType, t.values});
        ASSERT_NO_FATAL_FAILURE(MakeTable(columns));
        RoundTrip();
    }
}

// 1-3, the types a C type of their own holds, read and written as that type.
TEST_P(CursorRoundTripIt, NaturalCTypes) {
    HangGuard guard(120);
    std::vector<Column> columns;
    for (const NaturalCase &t : kNaturalCases) columns.push_back({t.type, t.cType, t.values});
    ASSERT_NO_FATAL_FAILURE(MakeTable(columns));
    RoundTrip();
}

// 4. Keys the cursor reads rows by, changes them by and adds with: an oid above
//    2^31 - 1, a timetz with its offset, a timestamptz in the hour the session's zone
//    repeats, text with quotes and backslashes, blank-padded text, bytes with a zero
//    byte, quote and backslash, numbers beyond 64 bits, uuids, dates before the era.
TEST_P(CursorRoundTripIt, KeysOfEveryType) {
    HangGuard guard(240);
    const TypeCase keys[] = {
        {"oid", {"4294967295", "2147483648", "1"}},
        {"timetz", {"'10:00:00+05:30'", "'10:00:00+00'", "'23:59:59.999999-11:45'"}},
        {"timestamptz", {"'2020-11-01 05:30:00+00'", "'2020-11-01 06:30:00+00'", "'2020-11-01 07:30:00+00'"}},
        {"text", {"$$a'b\\c\"d$$", "''", "$$\\'$$"}},
        {"varchar(12)", {"'trail  '", "'trail'", "'O''Brien'"}},
        {"char(6)", {"'ab'", "'abcdef'", "'a b'"}},
        {"bytea", {"'\\x00ff5c27'", "''", "'\\x0a0d22'"}},
        {"numeric", {"12345678901234567890.123456789012345678901234567890", "-0.000000000000000000000001", "'NaN'"}},
        {"int8", {"9223372036854775807", "-9223372036854775808", "0"}},
        {"uuid", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "'00000000-0000-0000-0000-000000000000'", "'ffffffff-ffff-ffff-ffff-ffffffffffff'"}},
        {"date", {"'2020-02-29'", "'0044-03-15 BC'", "'infinity'"}},
    };
    for (const TypeCase &k : keys) {
        SCOPED_TRACE(k.type);
        const std::string type = k.type;
        Other("drop table if exists " + table_);
        Other("create table " + table_ + " (k " + type + " primary key, n text)");
        for (const char *v : k.values) Other("insert into " + table_ + " values ((" + std::string(v) + ")::" + type + ", 'n')");
        for (const CursorCase &c : kCursors) {
            SCOPED_TRACE(c.name);
            Other("update " + table_ + " set n = 'n'");
            ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
                session_.dbc(), {c.type, c.concurrency, c.keyset, kRows, status_, &fetched_}, &stmt_));
            SQLHSTMT h = stmt_;
            SQLCHAR keyText[kRows][64] = {};
            SQLLEN keyLens[kRows] = {};
            const std::string sql = "select k, n from " + table_ + " order by k";
            std::vector<SQLCHAR> text(sql.begin(), sql.end());
            text.push_back(0);
            ASSERT_EQ(SQLExecDirect(h, text.data(), SQL_NTS), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_CHAR, keyText, sizeof keyText[0], keyLens));
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, names_, sizeof names_[0], nameLens_));
            ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
            ASSERT_EQ(fetched_, kRows);
            for (size_t r = 0; r < kRows; ++r) {
                EXPECT_EQ(status_[r], SQL_ROW_SUCCESS) << r;
                std::strcpy(reinterpret_cast<char *>(names_[r]), ("w" + std::to_string(r)).c_str());
                nameLens_[r] = SQL_NTS;
            }
            EXPECT_EQ(SQLSetPos(h, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
            EXPECT_EQ(QueryScalar(other_.dbc(), "select string_agg(n, ',' order by k) from " + table_), "w0,w1,w2");
            EXPECT_EQ(SQLSetPos(h, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
            for (size_t r = 0; r < kRows; ++r) EXPECT_EQ(status_[r], SQL_ROW_SUCCESS) << r;
            // The key of the last row added again as a new row of its own.
            ASSERT_EQ(SQLSetPos(h, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
            ASSERT_EQ(SQLSetPos(h, 3, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
            EXPECT_EQ(QueryScalar(other_.dbc(), "select count(*) from " + table_ + " where k = (" +
                                                    std::string(k.values[2]) + ")::" + type),
                      "1");
            SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
            stmt_ = SQL_NULL_HSTMT;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CursorRoundTripIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
