// The back-end as the narrow deliverable links it: no wide text anywhere.
//
// 1. Character types are described with the narrow SQL types whatever wide flag a
//    caller passes; names are 64 bytes from 7.3 on.
// 2. No cell helper reads or writes wide text: PgCellToString gives null for a wide
//    cell, PgCellSetString writes narrow bytes cut to the cell.
// 3. Parameters: a wide cell (a SQL_C_WCHAR binding) is refused with error 43, NULL or
//    not; narrow text keeps its bytes and is quoted as in the wide deliverable (no
//    backslash can end the literal); binary values go as bytea.
// 4. DRV_GetInfo refuses the wide-character mode property and the three wide
//    conversion types and still answers the narrow conversions.
// 5. DRV_Connect ignores the wide-client marker and asks the server for the ANSI code
//    page's client encoding, so that the application's bytes reach the server as what
//    they are; live, such bytes round-trip and a character the code page lacks is an
//    error, never a '?'.
// 6. The type information has no wide rows, and asked for a wide type it is empty.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <string>
#include <vector>

#include "drv_pgr95/catalog_args.h"
#include "drv_pgr95/pg_catalog.h"
#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_info.h"
#include "drv_pgr95/pg_param.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_types.h"
#include "drv_pgr95/pg_variant.h"
#include "support/fake_pg_server.h"
#include "support/pg_backend_util.h"
#include "util/codepage.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

namespace {

using pgtest::BackendTest;
using pgtest::Login;
using pgtest::Rows;

constexpr int32_t kV13 = 13011000;

TEST(NarrowVariant, HasNoWideText) { EXPECT_FALSE(kPgVariant.wideText); }

// ---- 1. Type descriptions ----

TEST(NarrowTypes, CharacterTypesAreAlwaysNarrow) {
    static const struct {
        uint32_t oid;
        int32_t typmod;
        int32_t sqlType;
        int32_t size;
    } kCases[] = {
        {18, -1, SQL_CHAR, 255},      {1042, -1, SQL_CHAR, 255},     {1042, 14, SQL_CHAR, 10},
        {409, -1, SQL_CHAR, 2},       {410, -1, SQL_CHAR, 4},        {411, -1, SQL_CHAR, 8},
        {19, -1, SQL_VARCHAR, 64},    {24, -1, SQL_VARCHAR, 16},     {27, -1, SQL_VARCHAR, 19},
        {1043, -1, SQL_VARCHAR, 255}, {1043, 14, SQL_VARCHAR, 10},   {25, -1, SQL_LONGVARCHAR, 8000},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.oid);
        int32_t sql = 0, octet = 0, size = 0, display = 0;
        int16_t digits = -1;
        PgTypeToSql(c.oid, c.typmod, &sql, &octet, &size, &digits, &display, 0, 3, /*wide=*/1, kV13);
        EXPECT_EQ(sql, c.sqlType);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(octet, c.size);
        EXPECT_EQ(display, c.size);
        EXPECT_EQ(PgStorageTypeForSql(sql), static_cast<uint32_t>(kStoreHeapChar));
    }
    EXPECT_EQ(PgTypeDescribe(19, -1, false, 3, true, 7002000).columnSize, 32);
    // bytea is bytes in both deliverables, never text.
    EXPECT_EQ(PgTypeDescribe(17, -1, false, 3, true, kV13).sqlType, SQL_LONGVARBINARY);
}

// ---- 2. Cells ----

class NarrowCells : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RowBufferInit(&rb_, 2), 0);
        rb_.columns_in_use = 2;
        rb_.columns[0] = {kStoreCharNul, 6, nullptr, nullptr};
        rb_.columns[1] = {kStoreWCharNul, 8, nullptr, nullptr};
        ASSERT_EQ(RowBufferAllocRows(&rb_, 1), 0);
    }
    void TearDown() override { RowBufferClear(&rb_); }
    RowBuffer rb_{};
};

TEST_F(NarrowCells, WideCellsAreNotText) {
    const char16_t wide[] = u"wid";
    memcpy(RowBufferCell(&rb_.columns[1], 0), wide, 8);
    EXPECT_EQ(PgCellToString(0, &rb_.columns[1]), nullptr);
}

TEST_F(NarrowCells, SetStringWritesBytesCutToTheCell) {
    static const struct {
        const char *text;
        const char *stored;
    } kCases[] = {{"ab", "ab"}, {"abcde", "abcde"}, {"abcdef", "abcde"}, {"abcdefgh", "abcde"}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        PgCellSetString(&rb_, 0, 0, c.text, /*wide=*/true);
        EXPECT_EQ(rb_.columns[0].indicators[0], kIndValue);
        const char *cell = reinterpret_cast<const char *>(RowBufferCell(&rb_.columns[0], 0));
        EXPECT_STREQ(cell, c.stored);
    }
    PgCellSetString(&rb_, 0, 0, nullptr, false);
    EXPECT_EQ(rb_.columns[0].indicators[0], kIndNull);
}

// ---- 3. Parameters ----

class NarrowParams : public ::testing::Test {
protected:
    void TearDown() override {
        RowBufferClear(&rb_);
        PgErrListClear(&errors_);
    }
    // One parameter cell of `type` and `width` bytes holding `bytes`.
    const RowBufferColumn *Cell(uint32_t type, uint32_t width, const void *bytes, size_t n,
                                bool null = false) {
        RowBufferClear(&rb_);
        EXPECT_EQ(RowBufferInit(&rb_, 1), 0);
        rb_.columns_in_use = 1;
        rb_.columns[0] = {static_cast<StorageType>(type), width, nullptr, nullptr};
        EXPECT_EQ(RowBufferAllocRows(&rb_, 1), 0);
        memcpy(RowBufferCell(&rb_.columns[0], 0), bytes, n);
        rb_.columns[0].indicators[0] = null ? kIndNull : kIndValue;
        return &rb_.columns[0];
    }
    int Append(const RowBufferColumn *col, std::string *out) {
        PgParamContext ctx;
        ctx.serverVersion = kV13;
        return PgAppendParamValue(*out, col, 0, ctx, &errors_);
    }
    RowBuffer rb_{};
    PgErrorList errors_{};
};

TEST_F(NarrowParams, WideCellsAreRefusedNullOrNot) {
    const char16_t units[] = u"ab";
    unsigned char counted[12] = {2, 0, 0, 0};
    memcpy(counted + 4, units, 4);
    static const uint32_t kWideTypes[] = {kStoreWChar, kStoreWCharNul, kStoreWChar4};
    for (uint32_t type : kWideTypes) {
        for (bool null : {false, true}) {
            SCOPED_TRACE(::testing::Message() << type << (null ? " NULL" : ""));
            std::string out = "x";
            const RowBufferColumn *col = type == kStoreWChar4 ? Cell(type, 12, counted, 12, null)
                                                              : Cell(type, 6, units, 6, null);
            EXPECT_EQ(Append(col, &out), kErrNotCapable);
            EXPECT_EQ(out, "x");
        }
    }
}

TEST_F(NarrowParams, TextKeepsItsBytesAndItsLiteral) {
    static const struct {
        const char *text;
        const char *literal;
    } kCases[] = {
        {"it's", "'it''s'"},
        {"caf\xe9", "'caf\xe9'"},  // bytes above 0x7F unchanged
        // A backslash before the closing quote cannot end the literal under either
        // setting of standard_conforming_strings.
        {"x\\", "E'x\\\\'"},
        {"\\'; DROP TABLE t; --", "E'\\\\''; DROP TABLE t; --'"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        std::string out;
        const size_t n = strlen(c.text);
        ASSERT_EQ(Append(Cell(kStoreCharNul, static_cast<uint32_t>(n + 1), c.text, n + 1), &out), 0);
        EXPECT_EQ(out, c.literal);
    }
}

TEST_F(NarrowParams, BinaryValuesAreBytea) {
    const unsigned char bytes[] = {0x00, 0x27, 0x5C, 0xFF};
    std::string out;
    ASSERT_EQ(Append(Cell(kStoreBinary, 4, bytes, 4), &out), 0);
    EXPECT_EQ(out, "E'\\\\x00275cff'::pg_catalog.bytea");
}

// ---- 4. Information ----

class NarrowInfo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(PgHandleTablesInit(), 0);
        ASSERT_EQ(HandleTableAdd(PgConnTable(), &connH_, &conn_), 0);
        conn_.handle = connH_;
        conn_.serverVersion = kV13;
    }
    void TearDown() override { PgHandleTablesDestroy(); }
    PgConnRec conn_{};
    Handle connH_ = 0;
};

TEST_F(NarrowInfo, WideQuestionsAreRefusedAndTheOutputLeftAlone) {
    static const uint32_t kRefused[] = {
        0x22010013,
        0x22040000 + SQL_CONVERT_WCHAR, 0x22040000 + SQL_CONVERT_WLONGVARCHAR,
        0x22040000 + SQL_CONVERT_WVARCHAR, 0x21040000 + SQL_CONVERT_WVARCHAR,
        0x22040000 + SQL_CONVERT_GUID,
    };
    for (uint32_t code : kRefused) {
        SCOPED_TRACE(::testing::Message() << std::hex << code);
        int32_t v = -12345;
        uint16_t len = 77;
        EXPECT_EQ(DRV_GetInfo(connH_, code, &v, sizeof v, &len), kErrNotSupported);
        EXPECT_EQ(v, -12345);
        EXPECT_EQ(len, 77);
    }
    static const uint16_t kAnswered[] = {SQL_CONVERT_CHAR, SQL_CONVERT_VARCHAR, SQL_CONVERT_LONGVARCHAR,
                                         SQL_CONVERT_INTEGER, SQL_CONVERT_SMALLINT, SQL_CONVERT_REAL,
                                         SQL_CONVERT_FLOAT, SQL_CONVERT_DOUBLE};
    for (uint16_t type : kAnswered) {
        SCOPED_TRACE(type);
        uint32_t v = 0;
        uint16_t len = 0;
        ASSERT_EQ(DRV_GetInfo(connH_, 0x22040000u + type, &v, sizeof v, &len), 0);
        EXPECT_EQ(v, 0xE003F9u);
    }
}

// ---- 5. Connect ----

std::string OneRow(const std::string &column, const std::string &value, const std::string &tag) {
    return fakepg::RowDescription({{column, 25, -1, -1}}) + fakepg::DataRow({value.c_str()}) +
           fakepg::Complete(tag) + fakepg::Ready();
}

std::string SentQuery(const std::string &raw) { return raw.substr(1, raw.size() - 2); }

class NarrowConnect : public BackendTest {
protected:
    void TearDown() override {
        BackendTest::TearDown();
        TEST_CodePageSet(nullptr);
    }
};

// The marker a wide connect puts before the options changes nothing; the session
// is asked for the code page's encoding.
TEST_F(NarrowConnect, MarkerIgnoredAndTheCodePageAsked) {
    static const struct {
        const char *codePage;
        const char *encoding;
    } kCases[] = {{"UTF-8", "UNICODE"}, {"ISO-8859-1", "LATIN1"}, {"CP1252", "WIN1252"}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.codePage);
        ASSERT_TRUE(TEST_CodePageSet(c.codePage));
        fakepg::Server srv;
        fakepg::PlayConnect(srv);
        srv.ReadMessage();  // Terminate
        srv.Start();
        Login l;
        l.user = "u";
        l.wide = true;
        l.dbOptions = "-H 127.0.0.1 -P " + std::to_string(srv.Port());
        BeHandle conn = 0;
        ASSERT_EQ(Connect(l, &conn), 0) << ::testing::PrintToString(ConnectFailure());
        EXPECT_EQ(Rec(conn)->wideClient, 0u);
        EXPECT_EQ(Rec(conn)->utf8Client, 0u);
        EXPECT_EQ(Rec(conn)->session.utf8Client, 0u);
        EXPECT_EQ(Rec(conn)->charsetConv, nullptr);
        Disconnect(conn);
        ASSERT_TRUE(srv.Finish());
        const auto &got = srv.Received();
        ASSERT_EQ(got.size(), fakepg::kConnectMessages + 1);
        EXPECT_NE(SentQuery(got[1]).find(std::string(";\nset client_encoding = '") + c.encoding + "';\n"),
                  std::string::npos)
            << SentQuery(got[1]);
    }
}

// A server before 7.3 whose encoding has no charset name connects (the wide deliverable
// refuses it): the narrow session never looks the encoding up, and asks for none.
TEST_F(NarrowConnect, OldServerWithAnUnknownEncoding) {
    fakepg::Server srv;
    srv.ReadStartup().Send(fakepg::LoginOk());
    // The set-up in one query is refused (the server has no standard_conforming_strings).
    srv.ReadMessage().Send(fakepg::Error("ERROR:  unrecognized configuration parameter\n") +
                           fakepg::Ready());
    srv.ReadMessage().Send(fakepg::RowDescription({{"version", 25, -1, -1},
                                                   {"getdatabaseencoding", 25, -1, -1}}) +
                           fakepg::DataRow({"PostgreSQL 7.2.1 on i686", "MULE_INTERNAL"}) +
                           fakepg::Complete("SELECT") + fakepg::Ready());
    srv.ReadMessage().Send(OneRow("?column?", "16", "SELECT"));
    srv.ReadMessage();  // Terminate
    srv.Start();
    Login l;
    l.user = "u";
    l.dbOptions = "-H 127.0.0.1 -P " + std::to_string(srv.Port());
    BeHandle conn = 0;
    ASSERT_EQ(Connect(l, &conn), 0) << ::testing::PrintToString(ConnectFailure());
    EXPECT_EQ(Rec(conn)->charsetConv, nullptr);
    Disconnect(conn);
    ASSERT_TRUE(srv.Finish());
    EXPECT_EQ(srv.Received().size(), 5u);
}

class NarrowLive : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        if (!live_.ok) GTEST_SKIP() << live_.why;
    }
    void TearDown() override {
        BackendTest::TearDown();
        TEST_CodePageSet(nullptr);
    }
    pgtest::LiveServer live_ = pgtest::Live();
};

// ISO-8859-1 bytes reach a UTF-8 database as their characters and come back as the
// same bytes; a character ISO-8859-1 lacks is an error with the server's words.
TEST_F(NarrowLive, CodePageTextRoundTrips) {
    for (const char *codePage : {"UTF-8", "ISO-8859-1"}) {
        SCOPED_TRACE(codePage);
        ASSERT_TRUE(TEST_CodePageSet(codePage));
        BeHandle conn = ConnectSuper(live_);
        const bool latin1 = std::string(codePage) == "ISO-8859-1";
        const std::string cafe = latin1 ? "caf\xe9" : "caf\xc3\xa9";
        EXPECT_EQ(Value(conn, "select length('" + cafe + "')"), "4");
        EXPECT_EQ(Value(conn, "select '" + cafe + "'::varchar(10)"), cafe);
        EXPECT_EQ(Value(conn, "select chr(233)"), latin1 ? "\xe9" : "\xc3\xa9");
        const std::string euro = Value(conn, "select chr(8364)");
        if (latin1) {
            EXPECT_EQ(euro.rfind("<error", 0), 0u) << euro;
        } else {
            EXPECT_EQ(euro, "\xe2\x82\xac");
        }
        Disconnect(conn);
    }
}

TEST_F(NarrowLive, ColumnsAreNarrowAndNamesLong) {
    BeHandle conn = ConnectSuper(live_);
    BeHandle st = 0;
    ASSERT_EQ(Ops()->DRV_AllocStmt(conn, &st), 0);
    ASSERT_EQ(Ops()->DRV_ExecDirect(st, "select 'a'::varchar(10), 'b'::text, 'c'::\"char\", 'd'::name",
                                    nullptr, 0, nullptr),
              0);
    PgStmtRec *rec = PgStmtFind(st);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->resultCount, 4);
    static const struct {
        int32_t sqlType;
        int32_t size;
    } kExpect[] = {{SQL_VARCHAR, 10}, {SQL_LONGVARCHAR, 8000}, {SQL_CHAR, 255}, {SQL_VARCHAR, 64}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rec->results[i].sql_type, kExpect[i].sqlType);
        EXPECT_EQ(static_cast<int32_t>(rec->results[i].column_size), kExpect[i].size);
        EXPECT_EQ(rec->results[i].storage_type, static_cast<uint32_t>(kStoreHeapChar));
    }
    Ops()->DRV_FreeStmt(st);
    Disconnect(conn);
}

// The statistics result keeps the server's description of ASC_OR_DESC (a "char"):
// SQL_CHAR, where the wide deliverable's wide connections make it SQL_VARCHAR.
TEST_F(NarrowLive, StatisticsKeepTheSortOrderDescription) {
    BeHandle conn = ConnectSuper(live_);
    ASSERT_EQ(Exec(conn, "SET client_min_messages = warning; DROP SCHEMA IF EXISTS qvnarrow_a CASCADE;"
                         " CREATE SCHEMA qvnarrow_a; CREATE TABLE qvnarrow_a.t (id int PRIMARY KEY)"),
              0);
    BeHandle st = 0;
    ASSERT_EQ(Ops()->DRV_AllocStmt(conn, &st), 0);
    CatalogArgs args{};
    args.texts[0] = s_strdup("");
    args.texts[1] = s_strdup("qvnarrow_a");
    args.texts[2] = s_strdup("t");
    args.nums[0] = SQL_INDEX_ALL;
    ASSERT_EQ(Ops()->DRV_DDStatistics(st, &args), 0);
    for (char *t : args.texts) s_free(t);
    PgStmtRec *rec = PgStmtFind(st);
    ASSERT_NE(rec, nullptr);
    ASSERT_GT(rec->resultCount, 9);
    EXPECT_STREQ(rec->results[9].name, "ASC_OR_DESC");
    EXPECT_EQ(rec->results[9].sql_type, SQL_CHAR);
    Rows rows;
    for (int32_t n = 1; n > 0;) ASSERT_EQ(FetchBlock(st, 4, &rows, &n), 0);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back()[9], pgtest::Cell("A"));
    Ops()->DRV_FreeStmt(st);
    EXPECT_EQ(Exec(conn, "DROP SCHEMA qvnarrow_a CASCADE"), 0);
    Disconnect(conn);
}

// ---- 6. Type information ----

TEST_F(NarrowLive, TypeInformationHasNoWideRows) {
    Login login = pgtest::SuperLogin(live_);
    login.wide = true;  // ignored
    BeHandle conn = 0;
    ASSERT_EQ(Connect(login, &conn), 0);
    Rec(conn)->odbcVersion = 3;
    Rows rows;
    ASSERT_EQ(TypeInfo(conn, SQL_ALL_TYPES, &rows), 0);
    ASSERT_EQ(rows.size(), 16u);
    for (const auto &r : rows) {
        const int type = std::stoi(*r[1]);
        EXPECT_TRUE(type != SQL_WCHAR && type != SQL_WVARCHAR && type != SQL_WLONGVARCHAR) << type;
    }
    for (int16_t wide : {SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR}) {
        SCOPED_TRACE(wide);
        ASSERT_EQ(TypeInfo(conn, wide, &rows), 0);
        EXPECT_TRUE(rows.empty());
    }
    ASSERT_EQ(TypeInfo(conn, SQL_CHAR, &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0][0], "char");
    Disconnect(conn);
}

}  // namespace
