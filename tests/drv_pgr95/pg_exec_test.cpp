// Statements and execution through the operations table, live against the test
// server: fetching in blocks, parameter values of every storage type, hostile strings
// under both settings of standard_conforming_strings, parameter arrays, errors in the
// middle of a result, the one-pending-result rule and cancel.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "drv_pgr95/pg_escape_scan.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_session.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_txn.h"
#include "support/fake_pg_server.h"
#include "support/pg_backend_util.h"
#include "util/col_attr.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

namespace {

using pgtest::Rows;

// A parameter buffer under construction: columns of given storage types and widths,
// `rows` rows, handed to the back-end (which takes it over) with Take().
class Params {
public:
    explicit Params(int32_t rows) : rows_(rows) {}
    ~Params() {
        if (rb_) {
            RowBufferClear(rb_);
            s_free(rb_);
        }
    }
    // Adds a column; returns its index.
    int Add(uint32_t type, uint32_t width, int32_t sqlType) {
        cols_.push_back({type, width});
        types_.push_back(ParamTypeDesc{static_cast<uint32_t>(sqlType), 0, 0, 0, 1});
        return static_cast<int>(cols_.size()) - 1;
    }
    RowBuffer *Build() {
        rb_ = static_cast<RowBuffer *>(s_alloc(1, sizeof(RowBuffer)));
        EXPECT_EQ(RowBufferInit(rb_, static_cast<uint16_t>(cols_.size())), 0);
        rb_->columns_in_use = static_cast<uint16_t>(cols_.size());
        for (size_t i = 0; i < cols_.size(); ++i) {
            rb_->columns[i].storage_type = static_cast<StorageType>(cols_[i].first);
            rb_->columns[i].cell_width = cols_[i].second;
        }
        EXPECT_EQ(RowBufferAllocRows(rb_, static_cast<uint32_t>(rows_)), 0);
        rb_->row_count = rows_;
        for (size_t i = 0; i < cols_.size(); ++i)
            for (int32_t r = 0; r < rows_; ++r) rb_->columns[i].indicators[r] = kIndValue;
        return rb_;
    }
    unsigned char *Cell(int col, int32_t row) { return RowBufferCell(&rb_->columns[col], row); }
    template <typename T>
    void Set(int col, int32_t row, const T &v) { memcpy(Cell(col, row), &v, sizeof v); }
    void SetNull(int col, int32_t row) { rb_->columns[col].indicators[row] = kIndNull; }
    void SetHeap(int col, int32_t row, const void *bytes, uint32_t length, uint32_t unit = 1) {
        void *p = malloc(length * unit + 1);
        memcpy(p, bytes, length * unit);
        RowBufferHeapCellSet(&rb_->columns[col], row, {length, 0, p});
    }
    RowBuffer *Take() {
        RowBuffer *r = rb_;
        rb_ = nullptr;
        return r;
    }
    const std::vector<ParamTypeDesc> &Types() const { return types_; }

private:
    int32_t rows_;
    std::vector<std::pair<uint32_t, uint32_t>> cols_;
    std::vector<ParamTypeDesc> types_;
    RowBuffer *rb_ = nullptr;
};

class PgLiveExec : public pgtest::BackendTest {
protected:
    void TearDown() override {
        for (BeHandle st : stmts_) Ops()->DRV_FreeStmt(st);
        BackendTest::TearDown();
    }
    BeHandle Stmt(BeHandle conn) {
        BeHandle st = 0;
        EXPECT_EQ(Ops()->DRV_AllocStmt(conn, &st), 0);
        stmts_.push_back(st);
        return st;
    }
    // Executes sql with the parameters (taken over) and fetches every row.
    int Run(BeHandle conn, const std::string &sql, Params *p, Rows *rows) {
        BeHandle st = Stmt(conn);
        const auto &types = p->Types();
        int rc = Ops()->DRV_ExecDirect(st, sql.c_str(), p->Take(), static_cast<uint16_t>(types.size()),
                                       types.data());
        for (int32_t got = 1; rc == 0 && rows != nullptr && got > 0;)
            rc = FetchBlock(st, 100, rows, &got);
        return rc;
    }
    // A new statement that has run sql (without parameters) successfully.
    BeHandle Started(BeHandle conn, const std::string &sql) {
        BeHandle st = Stmt(conn);
        EXPECT_EQ(Ops()->DRV_ExecDirect(st, sql.c_str(), nullptr, 0, nullptr), 0)
            << ::testing::PrintToString(Messages(conn));
        return st;
    }
    // A narrow or wide text parameter: "select ?" must give the text back unchanged.
    std::string EchoNarrow(BeHandle conn, const std::string &text) {
        Params p(1);
        p.Add(kStoreHeapChar, sizeof(RowBufferHeapCell), SQL_VARCHAR);
        p.Build();
        p.SetHeap(0, 0, text.data(), static_cast<uint32_t>(text.size()));
        return Echo(conn, &p);
    }
    std::string EchoWide(BeHandle conn, const std::u16string &text) {
        Params p(1);
        p.Add(kStoreWCharNul, static_cast<uint32_t>(text.size() * 2 + 2), SQL_WVARCHAR);
        p.Build();
        memcpy(p.Cell(0, 0), text.data(), text.size() * 2);
        return Echo(conn, &p);
    }
    // A new statement with the procedure-call escape `sql` prepared and one SQL_INTEGER
    // parameter `value` set.
    BeHandle PreparedCall(BeHandle conn, const char *sql, int32_t value) {
        BeHandle st = Stmt(conn);
        EXPECT_EQ(Ops()->DRV_Prepare(st, sql), 0);
        Params in(1);
        in.Add(kStoreInt32, 4, SQL_INTEGER);
        in.Build();
        in.Set<int32_t>(0, 0, value);
        EXPECT_EQ(Ops()->DRV_SetParams(st, in.Take()), 0);
        return st;
    }
    std::string Echo(BeHandle conn, Params *p) {
        Rows rows;
        int rc = Run(conn, "select ?::text", p, &rows);
        if (rc != 0) return "<error " + std::to_string(rc) + ">";
        return rows.size() == 1 && rows[0][0] ? *rows[0][0] : "<bad result>";
    }

    std::vector<BeHandle> stmts_;
};

TEST_F(PgLiveExec, TenThousandRowsInBlocks) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    BeHandle st = Stmt(c);
    ASSERT_EQ(Ops()->DRV_Prepare(st, "select g, 'row ' || g from generate_series(1, 10000) g"), 0);
    ASSERT_EQ(Ops()->DRV_Execute(st), 0);
    Rows rows;
    int blocks = 0;
    for (;;) {
        int32_t got = 0;
        ASSERT_EQ(FetchBlock(st, 999, &rows, &got), 0);
        if (got == 0) break;
        ++blocks;
        EXPECT_EQ(PgStmtFind(st)->rowCount, 0);  // the command's count, not the block's
    }
    EXPECT_EQ(blocks, 11);
    ASSERT_EQ(rows.size(), 10000u);
    for (size_t i = 0; i < rows.size(); i += 1111) {
        EXPECT_EQ(*rows[i][0], std::to_string(i + 1));
        EXPECT_EQ(*rows[i][1], "row " + std::to_string(i + 1));
    }
    EXPECT_EQ(PgStmtFind(st)->rowsFetched, 10000u);
    EXPECT_FALSE(Rec(c)->txnFlags & kPgTxnResultPending);

    // Max rows 10: after 8 rows, at most 2 more, then an empty block.
    ASSERT_EQ(Ops()->DRV_Execute(st), 0);
    PgStmtFind(st)->maxRows = 10;
    for (int32_t expect : {8, 2, 0}) {
        int32_t got = -1;
        ASSERT_EQ(FetchBlock(st, 8, nullptr, &got), 0);
        EXPECT_EQ(got, expect);
    }
    EXPECT_EQ(FetchBlock(Stmt(c), 1, nullptr), kErrSequence);
}

// One buffer taken again block after block (as the call layer hands it back): each
// cell's value replaces the one before, shorter or longer, text or NULL, narrow or
// wide, and the buffer holds only the block's rows.
TEST_F(PgLiveExec, OneBufferServesEveryBlock) {
    PGTEST_REQUIRE_LIVE(live);
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    pgtest::Login l = pgtest::SuperLogin(live);
    l.wide = wide;
    BeHandle c = 0;
    ASSERT_EQ(Connect(l, &c), 0);
    BeHandle st = Stmt(c);
    ASSERT_EQ(Ops()->DRV_Prepare(st, "select g, case when g % 3 = 0 then null "
                                     "else repeat('x', (g * 37) % 300) end, "
                                     "repeat('\xc3\xa9', (g * 7) % 11) "
                                     "from generate_series(1, 500) g"), 0);
    ASSERT_EQ(Ops()->DRV_Execute(st), 0);
    RowBuffer rb{};
    Rows rows;
    for (;;) {
        ASSERT_EQ(Ops()->DRV_Fetch(st, 7, &rb), 0);
        if (rb.row_count == 0) break;
        EXPECT_LE(rb.row_count, 7);
        pgtest::AppendBlock(rb, &rows);
    }
    RowBufferClear(&rb);
    ASSERT_EQ(rows.size(), 500u);
    for (int g = 1; g <= 500; ++g) {
        const auto &row = rows[g - 1];
        ASSERT_TRUE(row[0].has_value());
        EXPECT_EQ(*row[0], std::to_string(g));
        if (g % 3 == 0) {
            EXPECT_FALSE(row[1]) << g;
        } else {
            ASSERT_TRUE(row[1].has_value()) << g;
            EXPECT_EQ(*row[1], std::string((g * 37) % 300, 'x')) << g;
        }
        std::string accents;
        for (int k = 0; k < (g * 7) % 11; ++k) accents += "\xc3\xa9";
        ASSERT_TRUE(row[2].has_value()) << g;
        EXPECT_EQ(*row[2], accents) << g;
    }
  }
}

// Every storage type a parameter can have arrives at the server with its value.
TEST_F(PgLiveExec, ParameterValuesOfEveryStorageType) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    ASSERT_EQ(Exec(c, "set timezone to 'UTC'"), 0);
    const unsigned char bin[] = {0x00, 0x01, '\'', '\\', 0xFF};
    const char16_t wide[] = u"w\u00fc'\\\U0001F600";
    const size_t wideUnits = 6;
    struct Case {
        uint32_t type, width;
        int32_t sqlType;
        std::function<void(Params &, int)> set;
        const char *expect;
    };
    const std::vector<Case> cases = {
        {kStoreBit, 1, SQL_BIT, [](Params &p, int c) { p.Set<int8_t>(c, 0, 1); }, "true"},
        {kStoreInt8, 1, SQL_TINYINT, [](Params &p, int c) { p.Set<int8_t>(c, 0, -128); }, "-128"},
        {kStoreInt16, 2, SQL_SMALLINT, [](Params &p, int c) { p.Set<int16_t>(c, 0, -32768); }, "-32768"},
        {kStoreInt32, 4, SQL_INTEGER, [](Params &p, int c) { p.Set<int32_t>(c, 0, -2147483647 - 1); }, "-2147483648"},
        {kStoreUInt8, 1, SQL_SMALLINT, [](Params &p, int c) { p.Set<uint8_t>(c, 0, 255); }, "255"},
        {kStoreUInt16, 2, SQL_INTEGER, [](Params &p, int c) { p.Set<uint16_t>(c, 0, 65535); }, "65535"},
        {kStoreUInt32, 4, SQL_BIGINT, [](Params &p, int c) { p.Set<uint32_t>(c, 0, 4294967295u); }, "4294967295"},
        {kStoreFloat, 4, SQL_REAL, [](Params &p, int c) { p.Set<float>(c, 0, 0.1f); }, "0.1"},
        {kStoreDouble, 8, SQL_DOUBLE, [](Params &p, int c) { p.Set<double>(c, 0, 1.0 / 3); }, "0.3333333333333333"},
        {kStoreDouble, 8, SQL_DOUBLE, [](Params &p, int c) { p.Set<double>(c, 0, 1e-7); }, "1e-07"},
        {kStoreDate, 6, SQL_TYPE_DATE, [](Params &p, int c) { p.Set(c, 0, SQL_DATE_STRUCT{2001, 2, 3}); }, "2001-02-03"},
        {kStoreTime, 6, SQL_TYPE_TIME, [](Params &p, int c) { p.Set(c, 0, SQL_TIME_STRUCT{23, 5, 9}); }, "23:05:09"},
        {kStoreTimestamp, 16, SQL_TYPE_TIMESTAMP,
         [](Params &p, int c) { p.Set(c, 0, SQL_TIMESTAMP_STRUCT{2006, 1, 2, 3, 4, 5, 123456000}); },
         "2006-01-02 03:04:05.123456"},
        {kStoreBinary, 5, SQL_VARBINARY, [&](Params &p, int c) { memcpy(p.Cell(c, 0), bin, 5); }, "\\x0001275cff"},
        {kStoreHeapBinary, 16, SQL_LONGVARBINARY, [&](Params &p, int c) { p.SetHeap(c, 0, bin, 5); }, "\\x0001275cff"},
        {kStoreBinary1, 6, SQL_BINARY,
         [&](Params &p, int c) { p.Cell(c, 0)[0] = 5; memcpy(p.Cell(c, 0) + 1, bin, 5); }, "\\x0001275cff"},
        {kStoreBinary2, 8, SQL_BINARY,
         [&](Params &p, int c) { p.Set<uint16_t>(c, 0, 5); memcpy(p.Cell(c, 0) + 2, bin, 5); }, "\\x0001275cff"},
        {kStoreBinary4, 12, SQL_BINARY,
         [&](Params &p, int c) { p.Set<uint32_t>(c, 0, 5); memcpy(p.Cell(c, 0) + 4, bin, 5); }, "\\x0001275cff"},
        {kStoreChar, 4, SQL_CHAR, [](Params &p, int c) { memcpy(p.Cell(c, 0), "a'\\b", 4); }, "a'\\b"},
        {kStoreHeapChar, 16, SQL_VARCHAR, [](Params &p, int c) { p.SetHeap(c, 0, "x\\'y", 4); }, "x\\'y"},
        {kStoreCharNul, 8, SQL_LONGVARCHAR, [](Params &p, int c) { memcpy(p.Cell(c, 0), "nul\\", 5); }, "nul\\"},
        {kStoreChar1, 5, SQL_VARCHAR, [](Params &p, int c) { p.Cell(c, 0)[0] = 3; memcpy(p.Cell(c, 0) + 1, "c1'", 3); }, "c1'"},
        {kStoreChar2, 6, SQL_VARCHAR, [](Params &p, int c) { p.Set<uint16_t>(c, 0, 3); memcpy(p.Cell(c, 0) + 2, "c2\\", 3); }, "c2\\"},
        {kStoreChar4, 8, SQL_VARCHAR, [](Params &p, int c) { p.Set<uint32_t>(c, 0, 2); memcpy(p.Cell(c, 0) + 4, "c4", 2); }, "c4"},
        {kStoreWChar, 12, SQL_WCHAR, [&](Params &p, int c) { memcpy(p.Cell(c, 0), wide, 12); }, "w\xc3\xbc'\\\xf0\x9f\x98\x80"},
        {kStoreWCharNul, 14, SQL_WVARCHAR, [&](Params &p, int c) { memcpy(p.Cell(c, 0), wide, 14); }, "w\xc3\xbc'\\\xf0\x9f\x98\x80"},
        {kStoreHeapWChar, 16, SQL_WLONGVARCHAR, [&](Params &p, int c) { p.SetHeap(c, 0, wide, wideUnits, 2); }, "w\xc3\xbc'\\\xf0\x9f\x98\x80"},
        {kStoreWChar4, 16, SQL_WVARCHAR,
         [&](Params &p, int c) { p.Set<uint32_t>(c, 0, wideUnits); memcpy(p.Cell(c, 0) + 4, wide, 12); }, "w\xc3\xbc'\\\xf0\x9f\x98\x80"},
    };
    Params p(1);
    std::string sql = "select ";
    for (size_t i = 0; i < cases.size(); ++i) {
        p.Add(cases[i].type, cases[i].width, cases[i].sqlType);
        sql += (i ? ", " : "") + std::string("(?)::text");
    }
    p.Add(kStoreInt32, 4, SQL_INTEGER);  // a NULL keeps its cast
    sql += ", pg_typeof(?)::text";
    p.Build();
    for (size_t i = 0; i < cases.size(); ++i) cases[i].set(p, static_cast<int>(i));
    p.SetNull(static_cast<int>(cases.size()), 0);
    Rows rows;
    ASSERT_EQ(Run(c, sql, &p, &rows), 0) << ::testing::PrintToString(Messages(c));
    ASSERT_EQ(rows.size(), 1u);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("storage type " + std::to_string(cases[i].type));
        ASSERT_TRUE(rows[0][i].has_value());
        EXPECT_EQ(*rows[0][i], cases[i].expect);
    }
    EXPECT_EQ(*rows[0][cases.size()], "integer");
}

// Texts that try to end their literal come back as they went in, under either setting
// of standard_conforming_strings: as read at connect (on, or off from the initial SQL
// file), and after the application changed it behind the driver's back.
TEST_F(PgLiveExec, HostileStringsRoundTripUnderBothQuotingRules) {
    PGTEST_REQUIRE_LIVE(live);
    const std::string hostile[] = {
        "O'Neil", "'", "''", "\\", "\\\\", "\\'", "end\\", "a\\b'c",
        "'; select 'injected", "\\'; select 'injected'; --", "E'x'", "$$dollar$$",
        "-- comment", "/* open", "a\x01" "b", "\x01", "line\nbreak\r\n", "tab\there",
        "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80", "?", "'?'",
    };
    char initPath[] = "/tmp/qv-scs.XXXXXX";
    int fd = mkstemp(initPath);
    ASSERT_GE(fd, 0);
    const char kOff[] = "set standard_conforming_strings = off";
    ASSERT_EQ(write(fd, kOff, sizeof kOff - 1), static_cast<ssize_t>(sizeof kOff - 1));
    close(fd);
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode == 0 ? "on" : mode == 1 ? "off at connect" : "off behind the driver");
        initSql_ = mode == 1 ? initPath : "";
        pgtest::Login l = pgtest::SuperLogin(live);
        l.wide = true;
        BeHandle c = 0;
        ASSERT_EQ(Connect(l, &c), 0);
        EXPECT_EQ(Rec(c)->standardStrings, mode == 1 ? 0 : 1);
        if (mode == 2) {
            ASSERT_EQ(Exec(c, kOff), 0);
        }
        EXPECT_EQ(Value(c, "show standard_conforming_strings"), mode == 0 ? "on" : "off");
        for (const std::string &s : hostile) {
            SCOPED_TRACE(s);
            EXPECT_EQ(EchoNarrow(c, s), s);
            std::u16string w;
            SQLWCHAR *units = utf8_to_utf16_dup(s.c_str());
            for (SQLWCHAR *u = units; *u; ++u) w += static_cast<char16_t>(*u);
            s_free(units);
            EXPECT_EQ(EchoWide(c, w), s);
        }
        EXPECT_EQ(Value(c, "select count(*) from pg_class where relname = 'injected'"), "0");
        Disconnect(c);
    }
    unlink(initPath);
}

// A text whose literals read differently under the two settings is parsed by the
// setting the server has now, also when the application changed it behind the driver:
// a '?' inside what the server reads as a literal is never replaced by a value.
TEST_F(PgLiveExec, AmbiguousLiteralsFollowTheServersSetting) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    static const struct {
        const char *setting, *sql, *literal;
    } kCases[] = {
        // Read with backslash escapes: one literal holding a '?', then one marker.
        {"off", "select 'it\\'s ?', ?::text", "it's ?"},
        // Read as the standard says: the backslash ends nothing, the next ? is a marker.
        {"on", "select 'a\\', ?::text", "a\\"},
    };
    for (const auto &k : kCases) {
        SCOPED_TRACE(k.setting);
        ASSERT_EQ(Exec(c, std::string("set standard_conforming_strings = ") + k.setting), 0);
        Params p(1);
        p.Add(kStoreCharNul, 32, SQL_VARCHAR);
        p.Build();
        strcpy(reinterpret_cast<char *>(p.Cell(0, 0)), "x'; select 'injected");
        Rows rows;
        ASSERT_EQ(Run(c, k.sql, &p, &rows), 0) << ::testing::PrintToString(Messages(c));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(*rows[0][0], k.literal);
        EXPECT_EQ(*rows[0][1], "x'; select 'injected");
        EXPECT_EQ(Rec(c)->standardStrings, std::string(k.setting) == "on" ? 1 : 0);
    }
}

// The setting cannot be asked while another statement's rows wait on the session: a
// text that the two settings read differently is then not prepared on a guess (a
// marker the server reads inside a literal would let a value out of its quotes); once
// the session is free it is prepared by the setting the server has.
TEST_F(PgLiveExec, AmbiguousLiteralsAreNotGuessedWhileTheSessionIsBusy) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    // Behind the driver: a function's set_config is not seen (the statement that
    // names set_config is, and changes nothing).
    ASSERT_EQ(Exec(c, "create function pg_temp.qv_scs_off() returns text language sql as "
                      "$$ select set_config('standard_conforming_strings', 'off', false) $$"),
              0);
    ASSERT_EQ(Exec(c, "select pg_temp.qv_scs_off()"), 0);
    ASSERT_EQ(Rec(c)->standardStrings, 1);
    BeHandle busy = Started(c, "select * from generate_series(1, 5000)");
    BeHandle st = Stmt(c);
    // On: 'a\' ends at its second quote and a marker follows.  Off: the literal runs on
    // to the quote before b, and a value put at the marker would stand outside quotes.
    const char *sql = "select 'a\\', ?, 'b'";
    EXPECT_EQ(Ops()->DRV_Prepare(st, sql), kErrConnectionBusy);
    EXPECT_EQ(Ops()->DRV_Execute(st), kErrSequence);
    ASSERT_EQ(Ops()->DRV_CloseCursor(busy), 0);
    // Free now: read by the server's setting, the '?' stands inside the literal.
    ASSERT_EQ(Ops()->DRV_Prepare(st, sql), 0);
    EXPECT_EQ(Rec(c)->standardStrings, 0);
    uint16_t n = 99;
    ASSERT_EQ(Ops()->DRV_DescribeParams(st, &n, nullptr), 0);
    EXPECT_EQ(n, 0);
}

// A value stays a token of its own: a marker written against a word ("?and", "?as")
// does not glue the value or its cast to that word.
TEST_F(PgLiveExec, ValuesDoNotMergeWithTheWordAfterTheirMarker) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    Params p(1);
    p.Add(kStoreInt32, 4, SQL_INTEGER);
    p.Add(kStoreCharNul, 8, SQL_VARCHAR);
    p.Build();
    p.Set<int32_t>(0, 0, 7);
    p.SetNull(1, 0);
    Rows rows;
    ASSERT_EQ(Run(c, "select ?as n, ?as s where 1=1and 2=2", &p, &rows), 0)
        << ::testing::PrintToString(Messages(c));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0][0], "7");
    EXPECT_FALSE(rows[0][1].has_value());

    // A literal right after a marker stays a literal of its own: the server refuses
    // the text instead of reading the value and the literal as one ("abc'x").
    Params t(1);
    t.Add(kStoreCharNul, 8, SQL_VARCHAR);
    t.Build();
    memcpy(t.Cell(0, 0), "abc", 4);
    rows.clear();
    EXPECT_NE(Run(c, "select ?'x'", &t, &rows), 0);
    EXPECT_TRUE(rows.empty());
}

TEST_F(PgLiveExec, MarkersAreCheckedAgainstTheParameterColumns) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    BeHandle st = Stmt(c);
    // A 0x01 byte in the application's SQL is not a marker: the text is refused.
    EXPECT_EQ(Ops()->DRV_Prepare(st, "select '\x01'"), kErrSyntax);
    EXPECT_EQ(Ops()->DRV_Execute(st), kErrSequence);

    ASSERT_EQ(Ops()->DRV_Prepare(st, "select ?, ?"), 0);
    // Markers in a select list have no column to take a type from: the analysis
    // describes none of them and the defaults stay.
    EXPECT_EQ(PgDescribeParamsByAnalysis(PgStmtFind(st)), kErrNone);
    EXPECT_EQ(Ops()->DRV_Execute(st), kErrParamCount);  // no parameter rows at all
    Params one(1);
    one.Add(kStoreInt32, 4, SQL_INTEGER);
    one.Build();
    one.Set<int32_t>(0, 0, 5);
    ASSERT_EQ(Ops()->DRV_SetParams(st, one.Take()), 0);
    EXPECT_EQ(Ops()->DRV_Execute(st), kErrParamCount);  // two markers, one column
    uint16_t n = 0;
    ColumnDesc *d = nullptr;
    ASSERT_EQ(Ops()->DRV_DescribeParams(st, &n, &d), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(d[0].sql_type, SQL_VARCHAR);
    ColumnDescsFree(d, n);
    EXPECT_EQ(Value(c, "select 1"), "1");  // nothing was left pending
}

// Parameter arrays: every row of an UPDATE runs and the counts add up; every row of a
// SELECT runs at the execution, and each DRV_MoreResults moves to the next row's rows.
TEST_F(PgLiveExec, ParameterArrays) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    ASSERT_EQ(Exec(c, "create temp table arr (x int)"), 0);
    Params ins(3);
    ins.Add(kStoreInt32, 4, SQL_INTEGER);
    ins.Build();
    for (int r = 0; r < 3; ++r) ins.Set<int32_t>(0, r, r + 1);
    BeHandle st = Stmt(c);
    ASSERT_EQ(Ops()->DRV_ExecDirect(st, "insert into arr values (?)", ins.Take(), 1, ins.Types().data()), 0);
    EXPECT_EQ(PgStmtFind(st)->rowCount, 3);
    Params upd(3);
    upd.Add(kStoreInt32, 4, SQL_INTEGER);
    upd.Build();
    upd.Set<int32_t>(0, 0, 1);
    upd.Set<int32_t>(0, 1, 2);
    upd.Set<int32_t>(0, 2, 99);
    ASSERT_EQ(Ops()->DRV_ExecDirect(st, "update arr set x = x * 10 where x = ? or x = 3", upd.Take(),
                                    1, upd.Types().data()),
              0);
    EXPECT_EQ(PgStmtFind(st)->rowCount, 2 + 1 + 0);  // 1 and 3, then 2, then none
    EXPECT_EQ(Value(c, "select string_agg(x::text, ',' order by x) from arr"), "10,20,30");

    Params sel(3);
    sel.Add(kStoreInt32, 4, SQL_INTEGER);
    sel.Build();
    for (int r = 0; r < 3; ++r) sel.Set<int32_t>(0, r, r + 1);
    BeHandle q = Stmt(c);
    ASSERT_EQ(Ops()->DRV_ExecDirect(q, "select ? * 10", sel.Take(), 1, sel.Types().data()), 0);
    for (int r = 0; r < 3; ++r) {
        if (r > 0) {
            ASSERT_EQ(Ops()->DRV_MoreResults(q), 0);
        }
        Rows rows;
        ASSERT_EQ(FetchBlock(q, 5, &rows), 0);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(*rows[0][0], std::to_string((r + 1) * 10));
    }
    EXPECT_EQ(Ops()->DRV_MoreResults(q), kErrNoMoreResults);

    // A statement other than a SELECT may return rows too: every parameter row runs at
    // the execution, and each row's rows are a result of their own, in row order.
    Params ret(3);
    ret.Add(kStoreInt32, 4, SQL_INTEGER);
    ret.Build();
    for (int r = 0; r < 3; ++r) ret.Set<int32_t>(0, r, 100 + r);
    BeHandle ins2 = Stmt(c);
    ASSERT_EQ(Ops()->DRV_ExecDirect(ins2, "insert into arr values (?) returning x + 1", ret.Take(), 1,
                                    ret.Types().data()),
              0)
        << ::testing::PrintToString(Messages(c));
    EXPECT_EQ(Value(c, "select count(*) from arr where x >= 100"), "3");
    EXPECT_EQ(PgStmtFind(ins2)->rowCount, 3);
    for (int r = 0; r < 3; ++r) {
        if (r > 0) {
            ASSERT_EQ(Ops()->DRV_MoreResults(ins2), 0);
        }
        Rows returned;
        ASSERT_EQ(FetchBlock(ins2, 5, &returned), 0);
        ASSERT_EQ(returned.size(), 1u);
        EXPECT_EQ(*returned[0][0], std::to_string(101 + r));
    }
    EXPECT_EQ(Ops()->DRV_MoreResults(ins2), kErrNoMoreResults);
    ASSERT_EQ(Exec(c, "delete from arr where x >= 100"), 0);

    // A statement without markers runs the same text again.
    BeHandle again = Stmt(c);
    ASSERT_EQ(Ops()->DRV_Prepare(again, "select count(*) from arr"), 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Ops()->DRV_Execute(again), 0);
        int32_t got = 0;
        ASSERT_EQ(FetchBlock(again, 5, nullptr, &got), 0);
        EXPECT_EQ(got, 1);
    }
}

// The rows of a plain INSERT that travel as one multi-row INSERT leave out a value's
// cast where its column has the very type the cast names (each row is assigned to the
// columns on its own: a literal reads into the column as that type all the same), and
// keep it everywhere else: for a column of another type (an int into int8 or text, a
// double into numeric, a text naming a zone into timestamp), of a domain or a type
// with a modifier, and inside a larger item.  The table keeps the same values as when
// the rows run one at a time, with every cast; a NULL too.  A column the INSERT names
// by a quoted name or in another order is found as the server finds it.
TEST_F(PgLiveExec, ArrayRowsCastOnlyWhatTheirColumnsDoNotType) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    ASSERT_EQ(Exec(c, "set timezone to 'UTC'"), 0);
    ASSERT_EQ(Exec(c, "drop domain if exists qv_exec_dom cascade"), 0);
    ASSERT_EQ(Exec(c, "create domain qv_exec_dom as int4"), 0);
    struct Case {
        const char *column;  // its name and type in the table
        uint32_t type, width;
        int32_t sqlType;
        std::function<void(Params &, int)> set;
        const char *sent;  // the first row's value as sent
    };
    const std::vector<Case> cases = {
        {"i int4", kStoreInt32, 4, SQL_INTEGER, [](Params &p, int k) { p.Set<int32_t>(k, 0, 7); }, "'7'"},
        {"\"Big\" int8", kStoreInt32, 4, SQL_INTEGER, [](Params &p, int k) { p.Set<int32_t>(k, 0, 7); },
         "'7'::pg_catalog.int4"},
        {"t text", kStoreChar, 4, SQL_INTEGER, [](Params &p, int k) { memcpy(p.Cell(k, 0), "007", 4); },
         "'007'::pg_catalog.int4"},
        {"n numeric", kStoreDouble, 8, SQL_DOUBLE,
         [](Params &p, int k) { p.Set<double>(k, 0, 0.12345678901234567); }, "'0.12345678901234566'::pg_catalog.float8"},
        {"f float8", kStoreDouble, 8, SQL_DOUBLE, [](Params &p, int k) { p.Set<double>(k, 0, 0.1); }, "'0.1'"},
        {"ts timestamp", kStoreTimestamp, 16, SQL_TYPE_TIMESTAMP,
         [](Params &p, int k) { p.Set(k, 0, SQL_TIMESTAMP_STRUCT{2001, 2, 3, 4, 5, 6, 0}); }, "'2001-02-03 04:05:06'"},
        {"tsz timestamp", kStoreChar, 24, SQL_TYPE_TIMESTAMP,
         [](Params &p, int k) { memcpy(p.Cell(k, 0), "2001-02-03 04:05:06+02", 23); },
         "'2001-02-03 04:05:06+02'::pg_catalog.timestamptz"},
        {"tz timestamptz", kStoreChar, 24, SQL_TYPE_TIMESTAMP,
         [](Params &p, int k) { memcpy(p.Cell(k, 0), "2001-02-03 04:05:06+02", 23); }, "'2001-02-03 04:05:06+02'"},
        {"t3 timestamp(3)", kStoreTimestamp, 16, SQL_TYPE_TIMESTAMP,
         [](Params &p, int k) { p.Set(k, 0, SQL_TIMESTAMP_STRUCT{2001, 2, 3, 4, 5, 6, 123456789}); },
         "'2001-02-03 04:05:06.123456789'::pg_catalog.timestamp"},
        {"bo bool", kStoreBit, 1, SQL_BIT, [](Params &p, int k) { p.Set<int8_t>(k, 0, 1); }, "'1'"},
        {"by bytea", kStoreBinary, 2, SQL_VARBINARY, [](Params &p, int k) { memcpy(p.Cell(k, 0), "\x01'", 2); },
         "E'\\\\x0127'"},
        {"d qv_exec_dom", kStoreInt32, 4, SQL_INTEGER, [](Params &p, int k) { p.Set<int32_t>(k, 0, 7); },
         "'7'::pg_catalog.int4"},
        {"x int8", kStoreInt32, 4, SQL_BIGINT, [](Params &p, int k) { p.Set<int32_t>(k, 0, 7); }, "-"},
    };
    std::string columns, names, items, firstRow;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string column = cases[i].column;
        const std::string name = column.substr(0, column.rfind(' '));
        columns += (i ? ", " : "") + column;
        // The INSERT lists the columns backwards.
        names = name + (i ? ", " : "") + names;
        items = std::string(i + 1 == cases.size() ? "-?::pg_catalog.int8" : "?") + (i ? ", " : "") + items;
    }
    for (size_t i = cases.size(); i-- > 0;)
        firstRow += std::string(cases[i].sent[0] == '-' ? "-'7'::pg_catalog.int8::pg_catalog.int8" : cases[i].sent) +
                    (i ? ", " : "");
    for (const char *table : {"qv_exec_multi", "qv_exec_single"}) {
        ASSERT_EQ(Exec(c, std::string("drop table if exists ") + table), 0);
        ASSERT_EQ(Exec(c, std::string("create table ") + table + " (" + columns + ")"), 0);
    }
    // Two rows: the values, then NULLs.  As one array, then one row at a time.
    auto build = [&](Params &p, int32_t from, int32_t rows) {
        for (size_t i = cases.size(); i-- > 0;) p.Add(cases[i].type, cases[i].width, cases[i].sqlType);
        p.Build();
        for (int32_t r = 0; r < rows; ++r)
            for (size_t i = 0; i < cases.size(); ++i) {
                const int k = static_cast<int>(cases.size() - 1 - i);
                if (from + r == 0) {
                    cases[i].set(p, k);
                } else {
                    p.SetNull(k, r);
                }
            }
    };
    BeHandle st = Stmt(c);
    Params array(2);
    build(array, 0, 2);
    const std::string insert = " (" + names + ") values (" + items + ")";
    ASSERT_EQ(Ops()->DRV_ExecDirect(st, ("insert into qv_exec_multi" + insert).c_str(), array.Take(),
                                    static_cast<uint16_t>(cases.size()), array.Types().data()),
              0)
        << ::testing::PrintToString(Messages(c));
    EXPECT_NE(PgStmtFind(st)->sqlText.find("values (" + firstRow + "),\n("), std::string::npos)
        << PgStmtFind(st)->sqlText;
    for (int32_t r = 0; r < 2; ++r) {
        Params one(1);
        build(one, r, 1);
        ASSERT_EQ(Ops()->DRV_ExecDirect(st, ("insert into qv_exec_single" + insert).c_str(), one.Take(),
                                        static_cast<uint16_t>(cases.size()), one.Types().data()),
                  0)
            << ::testing::PrintToString(Messages(c));
    }
    const std::string rows = "select string_agg(x::text, ' | ' order by x::text) from ";
    EXPECT_EQ(Value(c, rows + "qv_exec_multi x"), Value(c, rows + "qv_exec_single x"));
    EXPECT_EQ(Value(c, "select t || ' ' || n || ' ' || tsz from qv_exec_multi where t is not null"),
              "7 0.123456789012346 2001-02-03 02:05:06");
    ASSERT_EQ(Exec(c, "drop table qv_exec_multi, qv_exec_single"), 0);
    ASSERT_EQ(Exec(c, "drop domain qv_exec_dom"), 0);
}

// The statement's text is built in one buffer that keeps its room: the queries of a
// parameter array, execution after execution, are written where the first one was,
// with no memory taken and given back for each.
TEST_F(PgLiveExec, OneTextServesEveryExecution) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    ASSERT_EQ(Exec(c, "create temp table texts (id int, t text)"), 0);
    BeHandle st = Stmt(c);
    ASSERT_EQ(Ops()->DRV_Prepare(st, "insert into texts values (?, ?)"), 0);
    const char *first = nullptr;
    for (int run = 0; run < 3; ++run) {
        Params p(1000);
        p.Add(kStoreInt32, 4, SQL_INTEGER);
        p.Add(kStoreChar, 40, SQL_VARCHAR);
        p.Build();
        for (int32_t r = 0; r < 1000; ++r) {
            p.Set<int32_t>(0, r, run * 1000 + r);
            snprintf(reinterpret_cast<char *>(p.Cell(1, r)), 40, "row text %07d abcd", run * 1000 + r);
        }
        ASSERT_EQ(Ops()->DRV_SetParams(st, p.Take()), 0);
        ASSERT_EQ(Ops()->DRV_SetParamDescs(st, 2, p.Types().data()), 0);
        ASSERT_EQ(Ops()->DRV_Execute(st), 0) << ::testing::PrintToString(Messages(c));
        const std::string &text = PgStmtFind(st)->sqlText;
        EXPECT_GT(text.size(), 30000u);
        if (run == 0) first = text.data();
        EXPECT_EQ(text.data(), first) << run;
    }
    EXPECT_EQ(Value(c, "select count(distinct id) from texts"), "3000");
}

// A text grown far past a block's room for one large value gives that room back
// before the statement's next text is built: by its next execution (of an array or of
// one row) or by a new prepare.  The statement keeps the room a block takes, not the
// largest text it ever sent.
TEST_F(PgLiveExec, LargeTextGivesItsRoomBack) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    ASSERT_EQ(Exec(c, "create temp table big_texts (id int, t text)"), 0);
    constexpr size_t kLarge = size_t{12} << 20;
    const std::string large(kLarge, 'x');
    const char *insert = "insert into big_texts values (?, ?)";
    // Runs the INSERT over `rows` rows, the first one's text `first`.
    auto execute = [&](BeHandle st, int32_t rows, const std::string &first) {
        Params p(rows);
        p.Add(kStoreInt32, 4, SQL_INTEGER);
        p.Add(kStoreHeapChar, sizeof(RowBufferHeapCell), SQL_VARCHAR);
        p.Build();
        for (int32_t r = 0; r < rows; ++r) {
            p.Set<int32_t>(0, r, r);
            const std::string text = r == 0 ? first : "small";
            p.SetHeap(1, r, text.data(), static_cast<uint32_t>(text.size()));
        }
        ASSERT_EQ(Ops()->DRV_SetParams(st, p.Take()), 0);
        ASSERT_EQ(Ops()->DRV_SetParamDescs(st, 2, p.Types().data()), 0);
        ASSERT_EQ(Ops()->DRV_Execute(st), 0) << ::testing::PrintToString(Messages(c));
    };
    struct Case {
        const char *next;  // what follows the large text
        std::function<void(BeHandle)> run;
    };
    const std::vector<Case> cases = {
        {"an array", [&](BeHandle st) { execute(st, 3, "small"); }},
        {"one row", [&](BeHandle st) { execute(st, 1, "small"); }},
        {"a new prepare", [&](BeHandle st) { ASSERT_EQ(Ops()->DRV_Prepare(st, "select 1"), 0); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.next);
        BeHandle st = Stmt(c);
        ASSERT_EQ(Ops()->DRV_Prepare(st, insert), 0);
        execute(st, 2, large);
        ASSERT_GE(PgStmtFind(st)->sqlText.capacity(), kLarge);
        k.run(st);
        EXPECT_LT(PgStmtFind(st)->sqlText.capacity(), kLarge / 2);
    }
    EXPECT_EQ(Value(c, "select count(*) filter (where length(t) = " + std::to_string(kLarge) + ") from big_texts"), "3");
}

// A SELECT runs every one of its parameter rows, however many: nothing counting the
// rows wraps past 32767, and each row's result is there in order.
TEST_F(PgLiveExec, SelectWithMoreThan32767ParameterRows) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    const int32_t total = 32770;
    Params sel(total);
    sel.Add(kStoreInt32, 4, SQL_INTEGER);
    sel.Build();
    for (int32_t r = 0; r < total; ++r) sel.Set<int32_t>(0, r, r);
    BeHandle q = Stmt(c);
    ASSERT_EQ(Ops()->DRV_ExecDirect(q, "select ?", sel.Take(), 1, sel.Types().data()), 0);
    EXPECT_EQ(PgStmtFind(q)->paramRowsRun, total);
    int32_t results = 0;
    std::vector<std::string> last;
    do {
        Rows rows;
        ASSERT_EQ(FetchBlock(q, 5, &rows), 0);
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(*rows[0][0], std::to_string(results));
        if (results >= total - 4) last.push_back(*rows[0][0]);
        ++results;
    } while (Ops()->DRV_MoreResults(q) == 0);
    EXPECT_EQ(results, total);
    EXPECT_EQ(last, (std::vector<std::string>{"32766", "32767", "32768", "32769"}));
}

TEST_F(PgLiveExec, MoreResultsOfAMultiStatementText) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    BeHandle st = Started(c, "select 1; select 'two', 2");
    uint16_t n = 0;
    ASSERT_EQ(Ops()->DRV_DescribeCols(st, &n, nullptr), 0);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(Ops()->DRV_MoreResults(st), 0);
    ASSERT_EQ(Ops()->DRV_DescribeCols(st, &n, nullptr), 0);
    EXPECT_EQ(n, 2);
    Rows rows;
    ASSERT_EQ(FetchBlock(st, 5, &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0][0], "two");
    // Run again while on the second result: the first has its own shape again.
    ASSERT_EQ(Ops()->DRV_Execute(st), 0);
    rows.clear();
    ASSERT_EQ(FetchBlock(st, 5, &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size(), 1u);
    EXPECT_EQ(*rows[0][0], "1");
    ASSERT_EQ(Ops()->DRV_MoreResults(st), 0);
    EXPECT_EQ(Ops()->DRV_MoreResults(st), kErrNoMoreResults);
}

// A server error part-way through a result is an error of the fetch that meets it,
// never a short result that looks complete; the connection stays usable.
TEST_F(PgLiveExec, ErrorInTheMiddleOfAResult) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    BeHandle st = Started(c, "select case when g = 5000 then 1 / (g - g) else g end, "
                             "repeat('x', 100) from generate_series(1, 10000) g");
    size_t fetched = 0;
    int rc = 0;
    for (int i = 0; i < 200 && rc == 0; ++i) {
        int32_t got = -1;
        rc = FetchBlock(st, 100, nullptr, &got);
        if (rc == 0) {
            ASSERT_GT(got, 0) << "the result looked complete after " << fetched << " rows";
            fetched += static_cast<size_t>(got);
        } else {
            EXPECT_EQ(got, 0);
        }
    }
    EXPECT_EQ(rc, kErrSyntax);
    EXPECT_LT(fetched, 4999u);
    auto m = Messages(c);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("division by zero"), std::string::npos) << m[0];
    int32_t got = -1;
    EXPECT_EQ(FetchBlock(st, 100, nullptr, &got), 0);  // the result has ended
    EXPECT_EQ(got, 0);
    EXPECT_EQ(Value(c, "select 1"), "1");
}

TEST_F(PgLiveExec, DroppedConnectionPartWayIsAnError) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle admin = ConnectSuper(live);
    BeHandle c = ConnectSuper(live);
    BeHandle st = Started(c, "select g, repeat('y', 1000) from generate_series(1, 200000) g");
    ASSERT_EQ(FetchBlock(st, 10, nullptr), 0);
    std::string pid = std::to_string(Rec(c)->session.backendPid);
    ASSERT_EQ(Value(admin, "select pg_terminate_backend(" + pid + ")::text"), "true");
    int rc = 0;
    auto start = std::chrono::steady_clock::now();
    while (rc == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        int32_t got = 0;
        rc = FetchBlock(st, 1000, nullptr, &got);
        if (rc == 0) {
            ASSERT_GT(got, 0) << "a dropped connection looked like the end";
        }
    }
    EXPECT_EQ(rc, kErrSyntax);
    EXPECT_FALSE(Messages(c).empty());
    EXPECT_NE(Exec(c, "select 1"), 0);  // the session is gone, and says so
}

// One pending result per connection (IM921): another statement waits until the
// result is closed or read to the end; a statement re-executing reads its own off.
TEST_F(PgLiveExec, OnePendingResultPerConnection) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    BeHandle a = Stmt(c), b = Stmt(c);
    const char *big = "select * from generate_series(1, 5000)";
    ASSERT_EQ(Ops()->DRV_ExecDirect(a, big, nullptr, 0, nullptr), 0);
    ASSERT_EQ(FetchBlock(a, 10, nullptr), 0);
    EXPECT_EQ(Ops()->DRV_ExecDirect(b, "select 2", nullptr, 0, nullptr), kErrConnectionBusy);
    EXPECT_EQ(Ops()->DRV_MoreResults(b), kErrConnectionBusy);
    ASSERT_EQ(Ops()->DRV_Prepare(b, "select 3 as three where false"), 0);
    EXPECT_EQ(Ops()->DRV_DescribeCols(b, nullptr, nullptr), kErrConnectionBusy);
    ASSERT_EQ(Ops()->DRV_CloseCursor(a), 0);
    EXPECT_EQ(Ops()->DRV_Execute(b), 0);  // b's result ended at once: nothing pending
    EXPECT_FALSE(Rec(c)->txnFlags & kPgTxnResultPending);
    ASSERT_EQ(Ops()->DRV_ExecDirect(a, big, nullptr, 0, nullptr), 0);
    ASSERT_EQ(Ops()->DRV_ExecDirect(a, big, nullptr, 0, nullptr), 0);  // its own rows read off
    for (int32_t got = 1; got > 0;) ASSERT_EQ(FetchBlock(a, 1000, nullptr, &got), 0);
    EXPECT_EQ(Ops()->DRV_ExecDirect(b, "select 4", nullptr, 0, nullptr), 0);
}

// Closing a statement whose result has ended leaves another statement's pending rows
// alone: only the statement whose rows are on the session reads them off.  Moving on
// from the ended result finds no further one (its answer was read whole before the
// other statement ran) and leaves the other's rows alone too.
TEST_F(PgLiveExec, ClosingAnEndedResultKeepsAnotherStatementsRows) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    BeHandle a = Stmt(c), b = Stmt(c);
    ASSERT_EQ(Ops()->DRV_ExecDirect(a, "select 1", nullptr, 0, nullptr), 0);
    ASSERT_EQ(FetchBlock(a, 10, nullptr), 0);  // read to its end; a still holds it
    ASSERT_EQ(Ops()->DRV_ExecDirect(b, "select * from generate_series(1, 3000)", nullptr, 0, nullptr), 0);
    EXPECT_EQ(Ops()->DRV_MoreResults(a), kErrNoMoreResults);
    ASSERT_EQ(Ops()->DRV_CloseCursor(a), 0);
    Rows rows;
    for (int32_t got = 1; got > 0;) ASSERT_EQ(FetchBlock(b, 1000, &rows, &got), 0);
    EXPECT_EQ(rows.size(), 3000u);
}

// A value no ODBC structure holds (an infinite date) is the server's text in its
// cell: the block holds every row, with nothing to report.
TEST_F(PgLiveExec, ValuesNoStructureHoldsStayInTheirBlock) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    BeHandle st = Started(c, "select g, case when g = 3 then 'infinity'::date "
                             "else '2001-01-01'::date end from generate_series(1, 5) g");
    int32_t got = 0;
    Rows rows;
    EXPECT_EQ(FetchBlock(st, 10, &rows, &got), 0);
    EXPECT_EQ(got, 5);
    EXPECT_TRUE(Messages(c).empty());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(*rows[2][1], "infinity");
    EXPECT_EQ(*rows[3][1], "2001-01-01");
}

// Cancel interrupts the running query from another thread, in seconds: well before
// the query's minute is up (the bound is generous, for a loaded machine).
TEST_F(PgLiveExec, CancelStopsARunningQuery) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle admin = ConnectSuper(live);
    BeHandle c = ConnectSuper(live);
    BeHandle st = Stmt(c);
    std::string pid = std::to_string(Rec(c)->session.backendPid);
    auto start = std::chrono::steady_clock::now();
    auto running = std::async(std::launch::async, [&] {
        return Ops()->DRV_ExecDirect(st, "select pg_sleep(60)", nullptr, 0, nullptr);
    });
    // Cancel once the server runs the query (a cancel that arrives earlier cancels nothing).
    for (int i = 0; i < 100; ++i) {
        if (Value(admin, "select count(*) from pg_stat_activity where pid = " + pid +
                             " and query like 'select pg_sleep%' and state = 'active'") == "1")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(Ops()->DRV_Cancel(st), 0);
    if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        Value(admin, "select pg_cancel_backend(" + pid + ")");  // unblock, then fail
        running.wait();
        FAIL() << "the query was not cancelled";
    }
    EXPECT_EQ(running.get(), kErrSyntax);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    auto m = Messages(c);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("canceling statement due to user request"), std::string::npos) << m[0];
    EXPECT_EQ(Value(c, "select 1"), "1");
    EXPECT_EQ(Ops()->DRV_Cancel(12345), kErrArgumentValue);
}

// The statement's query timeout against the real server: the query is cancelled when
// its time is up, the call says "Timeout expired", and the session goes on.
TEST_F(PgLiveExec, QueryTimeoutCancelsASlowQuery) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    BeHandle st = Stmt(c);
    int32_t seconds = 1;
    ASSERT_EQ(Ops()->DRV_SetOption(st, kPropQueryTimeout, &seconds), 0);
    EXPECT_EQ(Ops()->DRV_ExecDirect(st, "select pg_sleep(30)", nullptr, 0, nullptr), kErrTimeout);
    auto m = Messages(st);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("[SQLSTATE:S1T00]"), std::string::npos) << m[0];
    EXPECT_TRUE(pg_session_connected(&Rec(c)->session));
    // The same statement runs a quick query within its limit.
    EXPECT_EQ(Ops()->DRV_ExecDirect(st, "select 7", nullptr, 0, nullptr), 0);
    Rows rows;
    ASSERT_EQ(FetchBlock(st, 5, &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0][0], "7");
}

TEST_F(PgLiveExec, DescriptionsAndColumnAttributesBeforeExecution) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    BeHandle st = Stmt(c);
    ASSERT_EQ(Ops()->DRV_Prepare(st, "select ?::int4 as p, relname::text as t from pg_class where relname = ?"), 0);
    uint16_t n = 0, attrs = 0;
    ColumnDesc *d = nullptr;
    ColAttr *list = nullptr;
    ASSERT_EQ(Ops()->DRV_DescribeColAttrs(st, &n, &attrs, &d, &list), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(d[0].name, "p");
    EXPECT_EQ(d[0].sql_type, SQL_INTEGER);
    EXPECT_EQ(d[1].sql_type, SQL_LONGVARCHAR);
    auto find = [&](int16_t attribute, uint16_t column) -> const ColAttr * {
        for (uint16_t i = 0; i < attrs; ++i)
            if (list[i].attribute == attribute && list[i].column == column) return &list[i];
        return nullptr;
    };
    ASSERT_NE(find(14, 1), nullptr);
    EXPECT_STREQ(find(14, 1)->value.text, "int4");
    EXPECT_STREQ(find(14, 2)->value.text, "text");
    ASSERT_NE(find(12, 2), nullptr);
    EXPECT_EQ(find(12, 2)->value.integer, 1);  // text compares case-sensitively
    EXPECT_STREQ(find(27, 2)->value.text, "'");
    for (uint16_t i = 0; i < attrs; ++i) {
        EXPECT_NE(list[i].attribute, 13);  // searchable is never reported
        EXPECT_NE(list[i].attribute, -13);
    }
    for (uint16_t i = 0; i < attrs; ++i) ColAttrClear(&list[i]);
    free(list);
    ColumnDescsFree(d, n);
    EXPECT_FALSE(Rec(c)->txnFlags & kPgTxnResultPending);

    char name[8];
    uint16_t len = 0;
    EXPECT_EQ(Ops()->DRV_GetCursorName(st, name, 3, &len), kErrTruncated);
    EXPECT_STREQ(name, "CN");
    EXPECT_GT(len, 2);
    ASSERT_EQ(Ops()->DRV_SetCursorName(st, "mine"), 0);
    EXPECT_EQ(Ops()->DRV_GetCursorName(st, name, sizeof name, &len), 0);
    EXPECT_STREQ(name, "mine");
}

// {?=call f(?)}: the return value is an output parameter (its marker leaves the text)
// and comes back as the one row DRV_Fetch hands over when asked for 0 rows.
TEST_F(PgLiveExec, ProcedureCallWithReturnValue) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    ASSERT_EQ(Exec(c, "create or replace function pg_temp.qv_twice(int) returns int "
                      "language sql as 'select $1 * 2'"),
              0);
    BeHandle st = PreparedCall(c, "{?=call pg_temp.qv_twice(?)}", 21);
    uint16_t n = 0;
    ColumnDesc *d = nullptr;
    ASSERT_EQ(Ops()->DRV_DescribeParams(st, &n, &d), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(d[0].name, "*O");
    EXPECT_STREQ(d[1].name, "*I");
    ColumnDescsFree(d, n);
    ASSERT_EQ(Ops()->DRV_Execute(st), 0) << ::testing::PrintToString(Messages(c));
    Rows rows;
    ASSERT_EQ(FetchBlock(st, 0, &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0][0], "42");
}

// Running out of memory while a call's output row is read leaks nothing: the value is
// more than the allocator hands out.
TEST_F(PgLiveExec, ProcedureCallOutputOutOfMemoryLeaksNothing) {
    PGTEST_REQUIRE_LIVE(live);
    if (!pgtest::InAllocLimitedChild()) return;
    BeHandle c = ConnectSuper(live);
    ASSERT_EQ(Exec(c, "create or replace function pg_temp.qv_big(int) returns text "
                      "language sql as 'select repeat(''x'', $1)'"),
              0);
    BeHandle st = PreparedCall(c, "{?=call pg_temp.qv_big(?)}", 3 << 20);
    EXPECT_THROW(Ops()->DRV_Execute(st), std::bad_alloc);
}

int StaticRows(PgStmtRec *stmt, uint16_t n, RowBuffer *rows) {
    if (n == 0 || stmt->staticRowCounter > 0) return RowBufferClear(rows), 0;
    int rc = RowBufferFromColumnDescs(stmt->results, stmt->resultCount, n, rows);
    if (rc != 0) return rc;
    strcpy(reinterpret_cast<char *>(RowBufferCell(&rows->columns[0], 0)), "static");
    rows->columns[0].indicators[0] = 0;
    int32_t v = 7;
    memcpy(RowBufferCell(&rows->columns[1], 0), &v, 4);
    rows->columns[1].indicators[0] = 0;
    rows->row_count = 1;
    stmt->staticRowCounter = 1;
    return 0;
}

TEST_F(PgLiveExec, StaticResults) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    BeHandle st = Stmt(c), other = Stmt(c);
    static const PgStaticColumn kCols[] = {{"NAME", SQL_VARCHAR}, {"NUM", SQL_INTEGER}, {nullptr, 0}};
    ASSERT_EQ(Ops()->DRV_ExecDirect(other, "select * from generate_series(1, 5000)", nullptr, 0, nullptr), 0);
    EXPECT_EQ(PgStaticResultInit(PgStmtFind(st), kCols, StaticRows), kErrConnectionBusy);
    ASSERT_EQ(Ops()->DRV_CloseCursor(other), 0);
    ASSERT_EQ(PgStaticResultInit(PgStmtFind(st), kCols, StaticRows), 0);
    uint16_t n = 0;
    ASSERT_EQ(Ops()->DRV_DescribeCols(st, &n, nullptr), 0);
    EXPECT_EQ(n, 2);
    Rows rows;
    ASSERT_EQ(FetchBlock(st, 10, &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0][0], "static");
    EXPECT_EQ(Ops()->DRV_MoreResults(st), kErrNoMoreResults);
}

// What a parameter array sends, against the scripted server.  The rows of a plain
// INSERT go as one multi-row INSERT once the server said the table fires nothing once
// per statement (asked at each execution): alone outside a block; inside one (here the
// application's BEGIN) under a savepoint released in the same query, as statements of
// 100 rows.  When it fails,
// the rows run again as one statement a row (outside a block with a COMMIT after
// each, inside it after going back to the savepoint), whose outcome places the failing
// row, and the block the application opened stays open.  Other statements, and every
// statement on a server before 8.2, keep the joined form.  Each query goes with the
// count of its statements, which the session then need not scan its text for.
TEST_F(PgLiveExec, ArrayRowsAsTheServerReceivesThem) {
    using namespace fakepg;
    const std::string dup = Error("ERROR:  duplicate key value violates unique constraint \"t_pkey\"\n");
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "8.1" : "13");
        Server srv;
        if (old) {
            srv.ReadStartup().Send(LoginOk());
            srv.ReadMessage().Send(SetUpAnswer("PostgreSQL 8.1.23 on x86_64-unknown-linux-gnu", "off"));
            srv.ReadMessage().Send(OneRow("count", "0", "SELECT 1"));
        } else {
            PlayConnect(srv);
        }
        const size_t connectMessages = old ? 3 : kConnectMessages;
        // 1: three rows, ok; 2: three rows, the second fails; 3: BEGIN; 4: three rows
        // in the block, ok; 5: three rows in the block, the second fails; 6: an UPDATE.
        if (old) {
            srv.ReadMessage().Send(Complete("INSERT 0 1") + Complete("INSERT 0 1") + Complete("INSERT 0 1") + Ready());
            srv.ReadMessage().Send(dup + Ready());
            srv.ReadMessage().Send(Complete("INSERT 0 1") + Complete("COMMIT") + dup + Ready());
            srv.ReadMessage().Send(Complete("BEGIN") + Ready());
            srv.ReadMessage().Send(Complete("INSERT 0 1") + Complete("INSERT 0 1") + Complete("INSERT 0 1") + Ready());
            srv.ReadMessage().Send(Complete("INSERT 0 1") + dup + Ready());
        } else {
            const std::string together = OneRow("coalesce", "true", "SELECT 1");
            srv.ReadMessage().Send(together);
            srv.ReadMessage().Send(Complete("INSERT 0 3") + Ready());
            srv.ReadMessage().Send(together);
            srv.ReadMessage().Send(dup + Ready());
            srv.ReadMessage().Send(Complete("INSERT 0 1") + Complete("COMMIT") + dup + Ready());
            srv.ReadMessage().Send(Complete("BEGIN") + Ready());
            srv.ReadMessage().Send(together);
            srv.ReadMessage().Send(Complete("SAVEPOINT") + Complete("INSERT 0 3") + Complete("RELEASE") + Ready());
            srv.ReadMessage().Send(together);
            srv.ReadMessage().Send(Complete("SAVEPOINT") + dup + Ready());
            srv.ReadMessage().Send(Complete("ROLLBACK") + Complete("RELEASE") + Complete("INSERT 0 1") + dup + Ready());
            srv.ReadMessage().Send(together);
        }
        // 6: 250 rows in the block.
        std::string answer = old ? "" : Complete("SAVEPOINT");
        for (int i = 0; i < (old ? 250 : 3); ++i)
            answer += Complete(old ? "INSERT 0 1" : i < 2 ? "INSERT 0 100" : "INSERT 0 50");
        srv.ReadMessage().Send(answer + (old ? "" : Complete("RELEASE")) + Ready());
        srv.ReadMessage().Send(Complete("UPDATE 1") + Complete("UPDATE 1") + Complete("UPDATE 1") + Ready());
        srv.ReadMessage();  // Terminate
        srv.Start();
        pgtest::Login l;
        l.user = "u";
        l.dbOptions = "-H 127.0.0.1 -P " + std::to_string(srv.Port());
        BeHandle c = 0;
        ASSERT_EQ(Connect(l, &c), 0) << ::testing::PrintToString(ConnectFailure());
        BeHandle st = Stmt(c);
        // Rows of an int and a text, the second text NULL.
        auto run = [&](const char *sql, int32_t rows = 3) {
            Params p(rows);
            p.Add(kStoreInt32, 4, SQL_INTEGER);
            p.Add(kStoreChar, 8, SQL_VARCHAR);
            p.Build();
            for (int32_t r = 0; r < rows; ++r) {
                p.Set<int32_t>(0, r, r + 1);
                memcpy(p.Cell(1, r), "it's", 5);
            }
            p.SetNull(1, 1);
            const int rc = Ops()->DRV_ExecDirect(st, sql, p.Take(), 2, p.Types().data());
            const PgStmtRec *rec = PgStmtFind(st);
            // The statements the query was sent with are those its text splits into.
            EXPECT_EQ(Rec(c)->session.statementsSent, PgCountStatements(rec->sqlText, 0)) << rec->sqlText;
            return std::to_string(rc) + " rows " + std::to_string(rec->rowCount) + " run " +
                   std::to_string(rec->paramRowsRun);
        };
        const char *insert = "insert into t (id, txt) values (?, ?)";
        EXPECT_EQ(run(insert), "0 rows 3 run 3");
        EXPECT_EQ(run(insert), std::to_string(kErrSyntax) + " rows 1 run 2");
        EXPECT_EQ(Exec(c, "begin"), 0);
        EXPECT_EQ(run(insert), "0 rows 3 run 3");
        EXPECT_EQ(run(insert), std::to_string(kErrSyntax) + " rows 1 run 2");
        EXPECT_TRUE(Rec(c)->session.flags & kPgInBlock);
        EXPECT_EQ(run(insert, 250), "0 rows 250 run 250");
        EXPECT_EQ(run("update t set id = ? where txt = ?"), "0 rows 3 run 3");
        Ops()->DRV_FreeStmt(st);
        stmts_.clear();
        Disconnect(c);
        ASSERT_TRUE(srv.Finish());

        const std::string rows = "('1'::pg_catalog.int4, 'it''s'),\n('2'::pg_catalog.int4, NULL),\n('3'::pg_catalog.int4, 'it''s')";
        const std::string joined =
            "insert into t (id, txt) values ('1'::pg_catalog.int4, 'it''s')\n;\n"
            "insert into t (id, txt) values ('2'::pg_catalog.int4, NULL)\n;\n"
            "insert into t (id, txt) values ('3'::pg_catalog.int4, 'it''s')\n;\n";
        const std::string committing =
            "insert into t (id, txt) values ('1'::pg_catalog.int4, 'it''s')\n;COMMIT;\n"
            "insert into t (id, txt) values ('2'::pg_catalog.int4, NULL)\n;COMMIT;\n"
            "insert into t (id, txt) values ('3'::pg_catalog.int4, 'it''s')\n;COMMIT;\n";
        std::vector<std::string> want;
        // The question about the table's triggers and rules (checked for what it names).
        const std::string question = "(question)";
        if (old) {
            want = {joined, joined, committing, "begin", joined, joined};
        } else {
            const std::string multi = "insert into t (id, txt) values " + rows;
            const std::string saved = "savepoint qv_param_rows;\n" + multi + ";\nrelease savepoint qv_param_rows";
            want = {question, multi, question, multi, committing, "begin", question, saved, question, saved,
                    "rollback to savepoint qv_param_rows;release savepoint qv_param_rows;\n" + joined, question};
        }
        // The 250 rows: statements of 100, 100 and 50 rows.
        std::string many = old ? "" : "savepoint qv_param_rows;\n";
        for (int i = 1; i <= 250; ++i) {
            const std::string value = "('" + std::to_string(i) + "'::pg_catalog.int4, " + (i == 2 ? "NULL" : "'it''s'") + ")";
            if (old)
                many += "insert into t (id, txt) values " + value + "\n;\n";
            else
                many += (i == 1 ? "" : i % 100 == 1 ? ";\n" : ",\n") +
                        std::string(i % 100 == 1 ? "insert into t (id, txt) values " : "") + value;
        }
        want.push_back(old ? many : many + ";\nrelease savepoint qv_param_rows");
        want.push_back("update t set id = '1'::pg_catalog.int4 where txt = 'it''s'\n;\n"
                       "update t set id = '2'::pg_catalog.int4 where txt = NULL\n;\n"
                       "update t set id = '3'::pg_catalog.int4 where txt = 'it''s'\n;\n");
        const auto &got = srv.Received();
        ASSERT_EQ(got.size(), connectMessages + want.size() + 1);
        for (size_t i = 0; i < want.size(); ++i) {
            const std::string &m = got[connectMessages + i];
            if (want[i] == question) {
                EXPECT_NE(m.find("pg_catalog.pg_trigger"), std::string::npos) << m;
                EXPECT_NE(m.find("pg_catalog.to_regclass('t')"), std::string::npos) << m;
            } else {
                EXPECT_EQ(m.substr(1, m.size() - 2), want[i]) << "query " << i;
            }
        }
    }
}

}  // namespace
