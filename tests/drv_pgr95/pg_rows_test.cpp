// Row descriptions, data rows and the message loop, fed through the scripted server.
#include "drv_pgr95/pg_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <string>
#include <vector>

#include "drv_pgr95/pg_charset.h"
#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_messages.h"
#include "drv_pgr95/pg_session.h"
#include "support/fake_pg_server.h"
#include "support/pg_test_util.h"
#include "util/column_desc.h"
#include "util/row_buffer.h"

using namespace fakepg;

namespace {

std::vector<std::string> g_notices;

int RecordNotice(PgSession *, const char *text) {
    g_notices.push_back(text);
    return 0;
}

std::string CellText(const RowBuffer &rb, int col, uint32_t row) {
    const RowBufferColumn *c = &rb.columns[col];
    RowBufferHeapCell h = RowBufferHeapCellGet(c, row);
    return std::string(static_cast<const char *>(h.data), h.length);
}

std::u16string CellWide(const RowBuffer &rb, int col, uint32_t row) {
    RowBufferHeapCell h = RowBufferHeapCellGet(&rb.columns[col], row);
    return std::u16string(static_cast<const char16_t *>(h.data), h.length);
}

// A connected session on a scripted server.  The test adds the answer to its query
// with Answer(), then calls Run() to log in and send the query.
class PgRowsTest : public pgtest::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        pg_set_notice_hook(RecordNotice);
        g_notices.clear();
        srv_.ReadStartup().Send(LoginOk()).ReadMessage();
    }
    void TearDown() override {
        srv_.Finish();
        RowBufferClear(&rb_);
        pg_set_notice_hook(nullptr);
        CharsetConvFree(conv_);
        SessionTest::TearDown();
    }
    // Logs in and sends the query; returns pg_exec's result.
    int Run(const char *query = "select") {
        srv_.Start();
        EXPECT_EQ(pg_session_connect(&s_, "127.0.0.1", srv_.Port(), "db", "u", "p"), 0);
        return pg_exec_text(&s_, query);
    }
    // Builds rb_ from the session's description for `rows` rows.
    void Shape(uint32_t rows) {
        int16_t n = 0;
        ColumnDesc *d = nullptr;
        ASSERT_EQ(pg_get_column_descs(&s_, &n, &d), 0);
        ASSERT_EQ(RowBufferFromColumnDescs(d, static_cast<uint16_t>(n), rows, &rb_), 0);
        ColumnDescsFree(d, static_cast<uint16_t>(n));
    }

    Server srv_;
    RowBuffer rb_{};
    CharsetConv *conv_ = nullptr;
};

// 1. After a query the loop stops at the first row; each row read reads ahead to the
//    next row or to ready-for-query.  Bytes arrive in pieces of 7.
TEST_F(PgRowsTest, ThreeRowsSplitAcrossRefills) {
    std::string answer = RowDescription({{"a", 23, 4, -1}, {"b", 25, -1, -1}, {"c", 16, 1, -1}});
    answer += DataRow({"1", "one", "t"}) + DataRow({"22", Value::Null(), "f"}) +
              DataRow({Value::Null(), std::string(70000, 'x'), Value::Null()});
    answer += Complete("SELECT 3") + Ready();
    srv_.Send(answer, 7);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(pg_row_pending(&s_), 1);
    Shape(3);
    for (uint32_t r = 0; r < 3; ++r) ASSERT_EQ(pg_read_row(&s_, &rb_, r), kPgRowRead) << r;
    EXPECT_EQ(rb_.row_count, 3);
    EXPECT_EQ(pg_row_pending(&s_), 0);
    EXPECT_EQ(s_.state, PgSessionState::kReady);
    EXPECT_EQ(CellText(rb_, 0, 0), "1");
    EXPECT_EQ(CellText(rb_, 0, 1), "22");
    EXPECT_EQ(rb_.columns[0].indicators[2], kIndNull);
    EXPECT_EQ(CellText(rb_, 1, 0), "one");
    EXPECT_EQ(rb_.columns[1].indicators[1], kIndNull);
    EXPECT_EQ(CellText(rb_, 1, 2), std::string(70000, 'x'));
    EXPECT_EQ(rb_.columns[2].cells[0], 1);
    EXPECT_EQ(rb_.columns[2].cells[1], 0);
    EXPECT_EQ(rb_.columns[2].indicators[2], kIndNull);
    EXPECT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowNone);
    EXPECT_TRUE(Messages().empty());
}

// Rows as wide as the cells kept in place and wider, one query each: every value
//    lands in its column, NULLs included, and a row after a wider one reads right.
TEST_F(PgRowsTest, RowsOfManyColumns) {
    const int kWidths[] = {40, 32, 33};
    for (int k = 0; k < 3; ++k) {
        const int width = kWidths[k];
        std::vector<Field> fields;
        std::vector<Value> first, second;
        for (int i = 0; i < width; ++i) {
            fields.push_back({"c" + std::to_string(i), 25, -1, -1});
            first.push_back(i % 7 == 3 ? Value::Null() : Value("v" + std::to_string(i)));
            second.push_back(Value("n" + std::to_string(i)));
        }
        if (k > 0) srv_.ReadMessage();
        srv_.Send(RowDescription(fields) + DataRow(first) + DataRow(second) +
                  Complete("SELECT 2") + Ready());
    }
    for (int k = 0; k < 3; ++k) {
        const int width = kWidths[k];
        SCOPED_TRACE(width);
        ASSERT_EQ(k == 0 ? Run() : pg_exec_text(&s_, "select"), 0);
        RowBufferClear(&rb_);
        Shape(2);
        ASSERT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowRead);
        ASSERT_EQ(pg_read_row(&s_, &rb_, 1), kPgRowRead);
        for (int i = 0; i < width; ++i) {
            if (i % 7 == 3)
                EXPECT_EQ(rb_.columns[i].indicators[0], kIndNull) << i;
            else
                EXPECT_EQ(CellText(rb_, i, 0), "v" + std::to_string(i));
            EXPECT_EQ(CellText(rb_, i, 1), "n" + std::to_string(i));
        }
        EXPECT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowNone);
    }
}

TEST_F(PgRowsTest, RowDescriptionColumns) {
    srv_.Send(RowDescription({{"?column?", 23, 4, -1},
                              {std::string(45, 'n'), 1043, -1, 34},
                              {"?column?", 1700, -1, 655366},
                              {"big", 20, 8, -1}}) +
              Complete("SELECT 0") + Ready());
    ASSERT_EQ(Run(), 0);
    int16_t n = 0;
    ColumnDesc *d = nullptr;
    ASSERT_EQ(pg_get_column_descs(&s_, &n, &d), 0);
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(d[0].name, "EXPR_1");
    EXPECT_STREQ(d[2].name, "EXPR_2");
    EXPECT_EQ(std::string(d[1].name), std::string(40, 'n'));
    EXPECT_EQ(std::string(d[1].label), std::string(45, 'n'));
    EXPECT_EQ(d[1].sql_type, SQL_VARCHAR);
    EXPECT_EQ(d[1].column_size, 30);
    EXPECT_EQ(d[2].sql_type, SQL_NUMERIC);
    EXPECT_EQ(d[2].decimal_digits, 2);
    EXPECT_EQ(d[3].native_type, 20u);
    EXPECT_EQ(d[3].storage_type, kStoreHeapChar);
    EXPECT_EQ(d[0].nullable_updatable, 0x32u);
    ColumnDescsFree(d, static_cast<uint16_t>(n));
}

// 2. Messages that may come between rows: notices, notifications, an error.
TEST_F(PgRowsTest, MessagesBetweenRows) {
    srv_.Send(RowDescription({{"a", 23, 4, -1}}) + DataRow({"1"}) +
              Notice("NOTICE:  between rows\n") + "A" + Int32(77) + Str("chan") + DataRow({"2"}) +
              Error("ERROR:  division by zero\n") + Ready());
    ASSERT_EQ(Run(), 0);
    Shape(2);
    EXPECT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowRead);
    // The read-ahead meets the error and then ready-for-query.
    EXPECT_EQ(pg_read_row(&s_, &rb_, 1), kPgRowFailed);
    EXPECT_EQ(CellText(rb_, 0, 1), "2");
    EXPECT_EQ(s_.state, PgSessionState::kReady);
    EXPECT_EQ(g_notices, std::vector<std::string>{"between rows"});
    auto m = Messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], "[PostgreSQL Server]division by zero[SQLSTATE:S1000]");
}

TEST_F(PgRowsTest, CommandTagsAndOtherMessages) {
    srv_.Send(Complete("INSERT 17216 1") + EmptyQuery() + "P" + Str("blank") + Ready());
    srv_.ReadMessage().Send(Complete("DELETE 5") + Ready());
    srv_.ReadMessage().Send(Complete("SELECT 7") + Ready());
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(s_.lastOid, 17216u);
    EXPECT_EQ(s_.rowCount, 1);
    EXPECT_EQ(pg_exec_text(&s_, "delete"), 0);
    EXPECT_EQ(s_.lastOid, 0u);
    EXPECT_EQ(s_.rowCount, 5);
    EXPECT_EQ(pg_exec_text(&s_, "select"), 0);
    EXPECT_EQ(s_.rowCount, 0);
}

// The command tags tell the session whether a transaction block is open: a COMMIT or
// ROLLBACK ends it, unless its statement rolled back to a savepoint or ended the block
// AND CHAIN (the server's tags are the same), which leaves one open.  A transaction
// rolled back where a commit was asked for (COMMIT, END, AND CHAIN too, PREPARE
// TRANSACTION completing as ROLLBACK) is marked; a ROLLBACK or ABORT is not.  Queries
// in order, on one session.
TEST_F(PgRowsTest, RollbackToASavepointOrAndChainLeavesTheBlockOpen) {
    const struct {
        const char *query;
        std::string answer;
        bool inBlock, rolledBack;
    } kSteps[] = {
        {"begin", Complete("BEGIN"), true, false},
        {"savepoint s; rollback to savepoint s", Complete("SAVEPOINT") + Complete("ROLLBACK"), true,
         false},
        {"/* undo */ ROLLBACK WORK TO s; rollback", Complete("ROLLBACK") + Complete("ROLLBACK"),
         false, false},
        {"start transaction", Complete("START TRANSACTION"), true, false},
        {"set a = 1; rollback transaction to savepoint s", Complete("SET") + Complete("ROLLBACK"),
         true, false},
        {"commit", Complete("ROLLBACK"), false, true},  // an aborted block's commit
        {"rollback to s", Complete("ROLLBACK"), true, false},  // only a block has savepoints
        {"abort", Complete("ROLLBACK"), false, false},
        {"begin", Complete("BEGIN"), true, false},
        {"commit and chain", Complete("COMMIT"), true, false},
        {"END AND CHAIN", Complete("ROLLBACK"), true, true},  // an aborted block's, chained
        {"select 1; end", Complete("SELECT 1") + Complete("ROLLBACK"), false, true},
        {"begin", Complete("BEGIN"), true, false},
        {"prepare transaction 'x'", Complete("ROLLBACK"), false, true},
        {"begin", Complete("BEGIN"), true, false},
        {"set b = 2; rollback and chain", Complete("SET") + Complete("ROLLBACK"), true, false},
        {"commit and no chain", Complete("COMMIT"), false, false},
    };
    srv_.Send(Complete("SELECT 0") + Ready());
    for (const auto &step : kSteps) srv_.ReadMessage().Send(step.answer + Ready());
    ASSERT_EQ(Run("select"), 0);
    for (const auto &step : kSteps) {
        SCOPED_TRACE(step.query);
        ASSERT_EQ(pg_exec_text(&s_, step.query), 0);
        EXPECT_EQ((s_.flags & kPgInBlock) != 0, step.inBlock);
        EXPECT_EQ((s_.flags & kPgRolledBack) != 0, step.rolledBack);
    }
}

// A statement refused has no tag.  A COMMIT, END or PREPARE TRANSACTION the server
// refuses ends the block all the same (the server rolls it back: a deferred constraint,
// a serialization failure), also AND CHAIN; any other statement refused leaves the
// block as it was (aborted), a rollback to a savepoint and a query that does not
// parse (nothing of it ran) included.  The statement refused is the one after those
// that completed.
TEST_F(PgRowsTest, ARefusedEndOfTheBlockEndsIt) {
    const std::string refused = Error("ERROR:  refused");
    const struct {
        const char *query;
        std::string answer;
        bool inBlock;
    } kSteps[] = {
        {"begin", Complete("BEGIN"), true},
        {"insert into t values (1)", refused, true},
        {"rollback to savepoint s", refused, true},
        {"commit foo", refused, true},
        {"commit", refused, false},
        {"begin; insert into d values (1), (1); commit", Complete("BEGIN") + Complete("INSERT 0 2") + refused, false},
        {"start transaction", Complete("START TRANSACTION"), true},
        {"END WORK", refused, false},
        {"begin", Complete("BEGIN"), true},
        {"commit and chain", refused, false},
        {"begin", Complete("BEGIN"), true},
        {"prepare transaction 'x'", refused, false},
        {"begin; select 1", Complete("BEGIN") + refused, true},
        {"commit; select 1", Complete("COMMIT") + refused, false},
        {"begin", Complete("BEGIN"), true},
        {"select 1; commit", refused, true},
    };
    srv_.Send(Complete("SELECT 0") + Ready());
    for (const auto &step : kSteps) srv_.ReadMessage().Send(step.answer + Ready());
    ASSERT_EQ(Run("select"), 0);
    for (const auto &step : kSteps) {
        SCOPED_TRACE(step.query);
        pg_exec_text(&s_, step.query);
        EXPECT_EQ((s_.flags & kPgInBlock) != 0, step.inBlock);
    }
}

// A query that opens the block (manual-commit mode's first statement) goes out with a
// BEGIN in front of it, in the same message, unless a block is open or the query holds
// nothing to run.  The BEGIN's answer is the session's: it opens the block and is none of
// the query's statements; refused, it finds a block an error aborted.  Queries in order,
// on one session.
TEST_F(PgRowsTest, AQueryThatOpensTheBlockCarriesItsBegin) {
    const std::string refused = Error("ERROR:  refused");
    const struct {
        const char *query;
        bool opensBlock;
        std::string answer;
        const char *sent;
        int rc;
        bool inBlock;
        int32_t commandsDone, rowCount;
    } kSteps[] = {
        {"update t set x = 1", true, Complete("BEGIN") + Complete("UPDATE 2"), "begin;update t set x = 1", 0, true, 1,
         2},
        {"update t set x = 2", true, Complete("UPDATE 3"), "update t set x = 2", 0, true, 1, 3},
        {"commit", false, Complete("COMMIT"), "commit", 0, false, 1, 0},
        {"select 1", false, Complete("SELECT 0"), "select 1", 0, false, 1, 0},
        {" /* nothing */ ", true, EmptyQuery(), " /* nothing */ ", 0, false, 0, 0},
        {"insert into t values (1); insert into t values (2)", true,
         Complete("BEGIN") + Complete("INSERT 0 1") + Complete("INSERT 0 1"),
         "begin;insert into t values (1); insert into t values (2)", 0, true, 2, 1},
        {"rollback", false, Complete("ROLLBACK"), "rollback", 0, false, 1, 0},
        // The statement failed: the block it opened is there, aborted.
        {"select 1/0", true, Complete("BEGIN") + refused, "begin;select 1/0", 1, true, 0, 0},
        {"rollback", false, Complete("ROLLBACK"), "rollback", 0, false, 1, 0},
        // The BEGIN refused: a block an error aborted was there.
        {"select 2", true, refused, "begin;select 2", 1, true, 0, 0},
    };
    srv_.Send(Complete("SELECT 0") + Ready());
    for (const auto &step : kSteps) srv_.ReadMessage().Send(step.answer + Ready());
    ASSERT_EQ(Run("select"), 0);
    for (const auto &step : kSteps) {
        SCOPED_TRACE(step.query);
        pg_session_set_query(&s_, step.query, 0, step.opensBlock);
        EXPECT_EQ(pg_exec(&s_), step.rc);
        EXPECT_EQ((s_.flags & kPgInBlock) != 0, step.inBlock);
        EXPECT_EQ(s_.commandsDone, step.commandsDone);
        EXPECT_EQ(s_.rowCount, step.rowCount);
        EXPECT_EQ(s_.flags & kPgBeginAhead, 0u);
        Messages();
    }
    ASSERT_TRUE(srv_.Finish());
    const auto &got = srv_.Received();
    ASSERT_EQ(got.size(), std::size(kSteps) + 2);  // the start-up and the first query
    for (size_t i = 0; i < std::size(kSteps); ++i) EXPECT_EQ(got[i + 2], std::string("Q") + kSteps[i].sent + '\0');
}

// A notification the server sends while the session is idle may arrive in part with
// the ready-for-query before it; the next query reads it whole, in step.
TEST_F(PgRowsTest, MessageAfterReadyIsReadWithTheNextAnswer) {
    std::string notify = "A" + Int32(77) + Str("channel");
    srv_.Send(Complete("LISTEN") + Ready() + notify.substr(0, 3));
    srv_.ReadMessage().Send(notify.substr(3) + Complete("SELECT 0") + Ready());
    ASSERT_EQ(Run("listen channel"), 0);
    EXPECT_EQ(pg_exec_text(&s_, "select"), 0);
    EXPECT_EQ(s_.state, PgSessionState::kReady);
    EXPECT_TRUE(Messages().empty());
}

// 3. Null bitmaps: bit 7 of the first byte is the first column, across many bytes.
TEST_F(PgRowsTest, NullBitmapsOfManyColumns) {
    for (int columns : {9, 1600}) {
        SCOPED_TRACE(columns);
        std::vector<Field> fields;
        std::vector<Value> values;
        for (int i = 0; i < columns; ++i) {
            fields.push_back({"c" + std::to_string(i), 25, -1, -1});
            values.push_back(i % 3 == 1 ? Value::Null() : Value(std::to_string(i)));
        }
        Server srv;
        srv.ReadStartup().Send(LoginOk()).ReadMessage();
        srv.Send(RowDescription(fields) + DataRow(values) + Complete("SELECT 1") + Ready(), 1000);
        srv.Start();
        PgSession s{};
        pg_session_init(&s);
        ASSERT_EQ(pg_session_connect(&s, "127.0.0.1", srv.Port(), "db", "u", "p"), 0);
        ASSERT_EQ(pg_exec_text(&s, "select"), 0);
        int16_t n = 0;
        ColumnDesc *d = nullptr;
        pg_get_column_descs(&s, &n, &d);
        ASSERT_EQ(n, columns);
        RowBuffer rb{};
        ASSERT_EQ(RowBufferFromColumnDescs(d, static_cast<uint16_t>(n), 1, &rb), 0);
        ColumnDescsFree(d, static_cast<uint16_t>(n));
        EXPECT_EQ(pg_read_row(&s, &rb, 0), kPgRowRead);
        for (int i = 0; i < columns; ++i) {
            if (i % 3 == 1) {
                EXPECT_EQ(rb.columns[i].indicators[0], kIndNull) << i;
            } else {
                ASSERT_EQ(rb.columns[i].indicators[0], kIndValue) << i;
                EXPECT_EQ(CellText(rb, i, 0), std::to_string(i));
            }
        }
        RowBufferClear(&rb);
        pg_session_free(&s);
        srv.Finish();
    }
}

TEST_F(PgRowsTest, BinaryRowLengthsCountOnlyTheValue) {
    srv_.Send(RowDescription({{"b", 17, -1, -1}}) + DataRow({std::string("\x00\x01\x02", 3)}, true) +
              Complete("FETCH 1") + Ready());
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(s_.rowBinary);
    Shape(1);
    ASSERT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowRead);
    EXPECT_EQ(CellText(rb_, 0, 0), std::string("\x00\x01\x02", 3));
}

// 4. Dates and times are kept as the server's text, whatever it says: values no ODBC
//    structure holds ('infinity', BC dates, years of five digits, a time's fraction
//    and zone) are read whole, and a text too long for its cell is an error of that
//    value only, never a NULL.
TEST_F(PgRowsTest, DateValuesAreTheServersText) {
    srv_.Send(RowDescription({{"d", 1082, 4, -1}, {"t", 1114, 8, -1}, {"z", 1266, 12, -1},
                              {"n", 23, 4, -1}}) +
              DataRow({"infinity", "2006-01-02 03:04:05.25", "04:05:06.789+02", "7"}) +
              DataRow({"0044-03-15 BC", std::string(130, '9'), "24:00:00", "8"}) +
              DataRow({"12345-01-01", "-infinity", "00:00:00-15:59:59", "9"}) +
              Complete("SELECT 3") + Ready());
    s_.odbcVersion = 3;
    ASSERT_EQ(Run(), 0);
    Shape(3);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(rb_.columns[c].storage_type, static_cast<uint32_t>(kStoreChar1)) << c;
    const auto text = [this](int col, uint32_t row) {
        const RowBufferValue v = RowBufferCellValue(&rb_.columns[col], row);
        return std::string(reinterpret_cast<const char *>(v.data), v.size);
    };
    EXPECT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowRead);
    EXPECT_EQ(text(0, 0), "infinity");
    EXPECT_EQ(text(1, 0), "2006-01-02 03:04:05.25");
    EXPECT_EQ(text(2, 0), "04:05:06.789+02");
    EXPECT_EQ(pg_read_row(&s_, &rb_, 1), kPgRowValueError);
    EXPECT_EQ(text(0, 1), "0044-03-15 BC");
    EXPECT_EQ(rb_.columns[1].indicators[1], kIndValueError);
    EXPECT_EQ(CellText(rb_, 3, 1), "8");
    EXPECT_EQ(pg_read_row(&s_, &rb_, 2), kPgRowRead);
    EXPECT_EQ(text(0, 2), "12345-01-01");
    EXPECT_EQ(text(1, 2), "-infinity");
    EXPECT_EQ(CellText(rb_, 3, 2), "9");
    EXPECT_EQ(s_.state, PgSessionState::kReady);
    EXPECT_TRUE(Messages().empty());  // nothing to report: the cell holds the error
}

// 5. Character conversion: a value that cannot be converted is an error for that
//    value (kIndValueError), never a cut value with a success indicator, nor a NULL.
TEST_F(PgRowsTest, ValuesThatCannotBeConverted) {
    srv_.Send(RowDescription({{"a", 25, -1, -1}, {"b", 25, -1, -1}, {"c", 25, -1, -1},
                              {"d", 25, -1, -1}, {"e", 25, -1, -1}}) +
              DataRow({"ok \xC3\xA9", "bad \xFF", "\xF0\x9F\x98\x80\xE4\xB8\xAD!",
                       std::string("a\0b", 3), ""}) +
              Complete("SELECT 1") + Ready());
    s_.utf8Client = 1;  // character columns are wide, decoded from UTF-8
    ASSERT_EQ(Run(), 0);
    Shape(1);
    EXPECT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowValueError);
    EXPECT_EQ(CellWide(rb_, 0, 0), u"ok \u00e9");
    EXPECT_EQ(rb_.columns[1].indicators[0], kIndValueError);
    EXPECT_EQ(CellWide(rb_, 2, 0), u"\U0001F600\u4E2D!");  // a surrogate pair counts 2
    EXPECT_EQ(rb_.columns[3].indicators[0], kIndValueError);  // a zero byte is no text
    EXPECT_EQ(rb_.columns[4].indicators[0], kIndValue);
    EXPECT_EQ(CellWide(rb_, 4, 0), u"");
    EXPECT_TRUE(Messages().empty());
}

// bytea values of a text row arrive as their bytes; malformed text is an error for
// that value only, and a binary row's value is the bytes as they came.
TEST_F(PgRowsTest, ByteaValuesAreDecoded) {
    srv_.Send(RowDescription({{"a", 17, -1, -1}, {"b", 17, -1, -1}, {"c", 17, -1, -1}}) +
              DataRow({"\\x00ff41", "\\x0", "a\\\\\\001"}) + Complete("SELECT 1") + Ready());
    ASSERT_EQ(Run(), 0);
    Shape(1);
    EXPECT_EQ(rb_.columns[0].storage_type, static_cast<uint32_t>(kStoreHeapBinary));
    EXPECT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowValueError);
    EXPECT_EQ(CellText(rb_, 0, 0), std::string("\x00\xff" "A", 3));
    EXPECT_EQ(rb_.columns[1].indicators[0], kIndValueError);
    EXPECT_EQ(CellText(rb_, 2, 0), std::string("a\\\x01", 3));
    EXPECT_EQ(s_.state, PgSessionState::kReady);
    EXPECT_TRUE(Messages().empty());
}

// An error that arrives after the current result's command-complete, while its last
// row is read ahead, is a later statement's when the query has one: the rows are
// delivered, the session ends ready, and the error is kept back until reported.  An
// error before it fails the rows, and so does one after the completion of the query's
// last statement (a deferred constraint that fails at the implicit commit): it is
// that statement's own.
TEST_F(PgRowsTest, LaterStatementsErrorIsKeptBackFromTheRows) {
    srv_.Send(RowDescription({{"n", 23, 4, -1}}) + DataRow({"1"}) + DataRow({"2"}) +
              Complete("SELECT 2") + Error("ERROR:  division by zero\n") + Ready());
    srv_.ReadMessage().Send(RowDescription({{"n", 23, 4, -1}}) + DataRow({"1"}) +
                            Error("ERROR:  division by zero\n") + Ready());
    for (int i = 0; i < 2; ++i)
        srv_.ReadMessage().Send(RowDescription({{"n", 23, 4, -1}}) + DataRow({"1"}) +
                                Complete("SELECT 1") + Error("ERROR:  boom\n") + Ready());
    srv_.ReadMessage().Send(RowDescription({{"n", 23, 4, -1}}) + DataRow({"1"}) +
                            Complete("SELECT 1") + Error("ERROR:  boom after complete\n") + Ready());
    srv_.ReadMessage().Send(RowDescription({{"n", 23, 4, -1}}) + DataRow({"1"}) +
                            Complete("SELECT 1") + Error("ERROR:  boom after complete\n") + Ready());
    ASSERT_EQ(Run("select n from t; select 1/0"), 0);
    Shape(2);
    EXPECT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowRead);
    EXPECT_EQ(pg_read_row(&s_, &rb_, 1), kPgRowRead);
    EXPECT_EQ(CellText(rb_, 0, 1), "2");
    EXPECT_EQ(s_.state, PgSessionState::kReady);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(pg_report_deferred_error(&s_), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{"[PostgreSQL Server]division by zero[SQLSTATE:S1000]"});
    EXPECT_EQ(pg_report_deferred_error(&s_), 0);

    // The same error within the result fails its rows.
    ASSERT_EQ(pg_exec_text(&s_, "select"), 0);
    RowBufferClear(&rb_);
    Shape(1);
    EXPECT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowFailed);
    EXPECT_EQ(s_.state, PgSessionState::kReady);
    EXPECT_EQ(Messages().size(), 1u);
    EXPECT_EQ(pg_report_deferred_error(&s_), 0);

    // Two statements, however the text hides its ';' (in a literal, in a comment): the
    // error after the first completion is the second's.
    for (const char *query : {"select n from t; select 1/0", "select 'x;' ; select 1/0 -- ;"}) {
        SCOPED_TRACE(query);
        ASSERT_EQ(pg_exec_text(&s_, query), 0);
        RowBufferClear(&rb_);
        Shape(1);
        EXPECT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowRead);
        EXPECT_EQ(pg_report_deferred_error(&s_), 1);
        EXPECT_EQ(Messages(), std::vector<std::string>{"[PostgreSQL Server]boom[SQLSTATE:S1000]"});
    }

    // One statement (also with a ';' of its own, a literal or a comment holding one):
    // the error after its completion fails its rows, and nothing is kept back.
    for (const char *query : {"select n from t", "select ';' as n; -- ; select 2"}) {
        SCOPED_TRACE(query);
        ASSERT_EQ(pg_exec_text(&s_, query), 0);
        RowBufferClear(&rb_);
        Shape(1);
        EXPECT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowFailed);
        EXPECT_EQ(s_.state, PgSessionState::kReady);
        EXPECT_EQ(Messages(), std::vector<std::string>{"[PostgreSQL Server]boom after complete[SQLSTATE:S1000]"});
        EXPECT_EQ(pg_report_deferred_error(&s_), 0);
    }
}

TEST_F(PgRowsTest, ConvertedValuesThroughTheServerCharset) {
    // A LATIN1 server seen by a wide client: text is converted to UTF-16, messages to
    // UTF-8.
    conv_ = CharsetConvCreate("ISO-8859-1", "UTF-8");
    srv_.Send(RowDescription({{"caf\xE9", 25, -1, -1}}) + DataRow({"\xE9t\xE9"}) +
              Notice("NOTICE:  d\xE9j\xE0 vu\n") + Complete("SELECT 1") + Ready());
    s_.utf8Client = 1;
    s_.conv = conv_;
    ASSERT_EQ(Run(), 0);
    Shape(1);
    EXPECT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowRead);
    EXPECT_EQ(CellWide(rb_, 0, 0), u"\u00e9t\u00e9");
    EXPECT_EQ(g_notices, std::vector<std::string>{"d\xC3\xA9j\xC3\xA0 vu"});
    int16_t n;
    ColumnDesc *d;
    pg_get_column_descs(&s_, &n, &d);
    EXPECT_STREQ(d[0].name, "caf\xC3\xA9");
    ColumnDescsFree(d, static_cast<uint16_t>(n));
}

// A stateful server charset (TCVN holds each character back until it knows no
// combining mark follows): every value and message text is converted by itself, its
// last character flushed into it, and the next starts from the initial state.
TEST_F(PgRowsTest, StatefulCharsetConvertsEachValueByItself) {
    conv_ = CharsetConvCreate("TCVN", "ISO-8859-1");
    ASSERT_TRUE(CharsetConvHas(conv_, kConvServerToClient));
    srv_.Send(RowDescription({{"a", 25, -1, -1}, {"b", 25, -1, -1}}) + DataRow({"abc", "xyz"}) +
              DataRow({"q", ""}) + Notice("NOTICE:  note\n") + Complete("SELECT 2") + Ready());
    s_.conv = conv_;
    ASSERT_EQ(Run(), 0);
    Shape(2);
    EXPECT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowRead);
    EXPECT_EQ(pg_read_row(&s_, &rb_, 1), kPgRowRead);
    EXPECT_EQ(CellText(rb_, 0, 0), "abc");
    EXPECT_EQ(CellText(rb_, 1, 0), "xyz");
    EXPECT_EQ(CellText(rb_, 0, 1), "q");
    EXPECT_EQ(CellText(rb_, 1, 1), "");
    EXPECT_EQ(g_notices, std::vector<std::string>{"note"});
}

TEST_F(PgRowsTest, TruncatedSequenceTowardTheClientCharset) {
    conv_ = CharsetConvCreate("UTF-8", "ISO-8859-1");
    srv_.Send(RowDescription({{"a", 25, -1, -1}}) + DataRow({"ab\xC3"}) + DataRow({"\xE2\x82\xAC!"}) +
              Complete("SELECT 2") + Ready());
    s_.conv = conv_;
    ASSERT_EQ(Run(), 0);
    Shape(2);
    EXPECT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowValueError);
    EXPECT_EQ(rb_.columns[0].indicators[0], kIndValueError);
    // A character the client charset lacks is not an error: it becomes '?'.
    EXPECT_EQ(pg_read_row(&s_, &rb_, 1), kPgRowRead);
    EXPECT_EQ(CellText(rb_, 0, 1), "?!");
}

// 6. COPY: ended with an error; the session stays usable.
TEST_F(PgRowsTest, CopyInAndCopyOutEndWithAnError) {
    srv_.Send("G").ReadBytes(3).Send(Complete("COPY 0") + Ready());
    srv_.ReadMessage().Send("H" + std::string("1\tfoo\n2\tbar\n\\.\n") + Complete("COPY 2") + Ready(), 5);
    srv_.ReadMessage().Send(Complete("SELECT 0") + Ready());
    EXPECT_EQ(Run("copy t from stdin"), 1);
    EXPECT_EQ(s_.state, PgSessionState::kReady);
    EXPECT_EQ(pg_exec_text(&s_, "copy t to stdout"), 1);
    EXPECT_EQ(s_.state, PgSessionState::kReady);
    EXPECT_EQ(pg_exec_text(&s_, "select"), 0);
    ASSERT_TRUE(srv_.Finish());
    EXPECT_EQ(srv_.Received()[2], "\\.\n");
    auto m = Messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_NE(m[0].find("COPY"), std::string::npos);
}

// 7. A row that cannot be read breaks the session; later calls say so.
TEST_F(PgRowsTest, MalformedRowBreaksTheSession) {
    srv_.Send(RowDescription({{"a", 25, -1, -1}}) + "D" + std::string(1, '\x80') + Int32(2));
    ASSERT_EQ(Run(), 0);
    Shape(1);
    EXPECT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowFailed);
    EXPECT_EQ(s_.state, PgSessionState::kBroken);
    EXPECT_EQ(pg_exec_text(&s_, "select"), 1);
    auto m = Messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_NE(m[0].find("protocol failure with postgres"), std::string::npos);
    EXPECT_NE(m[1].find("connection is dead"), std::string::npos);
}

TEST_F(PgRowsTest, BufferThatDoesNotFitTheResult) {
    srv_.Send(RowDescription({{"a", 25, -1, -1}, {"b", 25, -1, -1}}) + DataRow({"1", "2"}) +
              DataRow({"3", "4"}) + Complete("SELECT 2") + Ready());
    ASSERT_EQ(Run(), 0);
    Shape(1);
    EXPECT_EQ(pg_read_row(&s_, &rb_, 5), kPgRowFailed);  // beyond the buffer's rows
    EXPECT_EQ(pg_read_row(&s_, &rb_, 0), kPgRowRead);     // still in step
    EXPECT_EQ(CellText(rb_, 1, 0), "4");
}

TEST_F(PgRowsTest, DrainingTenThousandRows) {
    std::string rows;
    for (int i = 0; i < 10000; ++i) rows += DataRow({std::to_string(i), "some text"});
    srv_.Send(RowDescription({{"a", 23, 4, -1}, {"b", 25, -1, -1}}) + rows + Complete("SELECT 10000") +
              Ready(), 8192);
    srv_.ReadMessage().Send(Complete("SELECT 0") + Ready());
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(pg_wait_row(&s_), 0);
    EXPECT_EQ(pg_drain_rows(&s_), 0);
    EXPECT_EQ(s_.state, PgSessionState::kReady);
    EXPECT_EQ(pg_wait_row(&s_), 2);
    EXPECT_EQ(pg_discard_result(&s_), 0);
    EXPECT_EQ(pg_exec_text(&s_, "select"), 0);
}

}  // namespace
