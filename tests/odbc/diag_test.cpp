// Diagnostics: the records a handle's messages and error code give, read through
// SQLError (consuming), SQLGetDiagRec and SQLGetDiagField (reading), their SQLSTATEs
// (taken from server texts, mapped for ODBC 3) and their truncation; the wide entries.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "odbc/diag/diag.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "support/call_objects.h"
#include "support/fake_backend.h"
#include "util/utalloc.h"

namespace {

// The message as the back-end posts it, with its SQLSTATE carried in a trailing "[SQLSTATE:xxxxx]"
// marker that the record reader takes the state from.
const std::string kServerText =
    "[PostgreSQL Server]relation x does not exist[SQLSTATE:42P01]";
// What a reader gets back for kServerText: the "[Tessaril][ODBC]" prefix of 16 bytes, then the
// server text with its trailing marker removed.
const std::string kServerShown = "[Tessaril][ODBC][PostgreSQL Server]relation x does not exist";

// An environment with one connection, one statement and one application descriptor,
// not registered anywhere: the handlers are called directly.
class DiagTest : public ::testing::Test {
protected:
    // The magic values are set because the handlers are called directly on these objects and are
    // given no registered handle.
    void SetUp() override {
        env_.magic = kEnvMagic;
        env_.odbcVersion = 3;
        // The statement and the descriptor both lead back to env_ through conn_, so
        // env_.odbcVersion decides which SQLSTATEs their records show.
        conn_ = std::make_unique<ConnObj>();
        conn_->magic = kConnMagic;
        conn_->env = &env_;
        stmt_ = std::make_unique<StmtObj>();
        stmt_->magic = kStmtMagic;
        stmt_->conn = conn_.get();
        desc_ = std::make_unique<DescObj>();
        desc_->magic = kDescMagic;
        desc_->ownerConn = conn_.get();
    }
    void TearDown() override {
        // Each test may post records on any of the four objects, so every list is freed here and
        // not only the connection's.
        for (ErrorNode **list : {&env_.errorList, &conn_->errorList, &stmt_->errorList,
                                 &desc_->errorList})
            ErrorListFree(list);
        s_free(conn_->dataSource);
    }

    // Replaces the connection's records with one message per text, each with native code 42, and
    // then sets the handle's error code after them.
    void Post(const std::vector<std::string> &texts, uint32_t code) {
        ErrorListFree(&conn_->errorList);
        for (const std::string &t : texts) ConnPostError(conn_.get(), t.c_str(), 42);
        CallSetError(conn_.get(), code);
    }

    EnvObj env_{};
    std::unique_ptr<ConnObj> conn_;
    std::unique_ptr<StmtObj> stmt_;
    std::unique_ptr<DescObj> desc_;
};

// 1. One record, read three ways.  The expected text is what the buffer holds; "#"
// stands for a buffer left untouched.  The length is always the full message's.
struct RecordCase {
    // Also the test's name suffix, once the instantiation lambda has turned each non-alphanumeric
    // character into '_'.
    const char *name;
    std::vector<std::string> messages;
    uint32_t code;
    uint32_t odbcVersion;
    // The buffer length handed to the reader; the case's length is the full message's whatever
    // this is, e.g. 56 for kForty (16 + 40) read into 20 bytes.
    SQLSMALLINT bufferSize;
    const char *state;
    std::string text;
    SQLRETURN rc;
    size_t length;
};

// With the 16-byte prefix this gives 3016 bytes, more than a buffer of 256 and well inside the
// 4000 the case gives.
const std::string kLong(3000, 'x');
const std::string kForty = "0123456789012345678901234567890123456789";

// Worked lengths: "no marker" is 16 + 11 = 27; "exactly fits" is 16 + 3 = 19, which leaves the
// terminator the last of 20 bytes; "one byte short" needs 21 bytes for its 20, so it keeps 19 and
// returns SUCCESS_WITH_INFO; "cut to the buffer" keeps the prefix and "012" in the same 19. In
// "never half a character" the 4-byte text does not fit into the 17 bytes that remain, and the cut
// stops at the prefix rather than splitting a character. For a connection record the native code
// is 42, or 0 when only an error code was set.
const RecordCase kRecordCases[] = {
    {"server text", {kServerText}, 0, 3, 256, "42P01", kServerShown, SQL_SUCCESS,
     kServerShown.size()},
    {"server text, ODBC 2", {kServerText}, 0, 2, 256, "42P01", kServerShown, SQL_SUCCESS,
     kServerShown.size()},
    {"no marker", {"plain words"}, 0, 3, 256, "HY000", "[Tessaril][ODBC]plain words",
     SQL_SUCCESS, 27},
    {"no marker, ODBC 2", {"plain words"}, 0, 2, 256, "S1000", "[Tessaril][ODBC]plain words",
     SQL_SUCCESS, 27},
    {"leading blanks", {"  \tx[SQLSTATE:23505]"}, 0, 3, 256, "23505", "[Tessaril][ODBC]x",
     SQL_SUCCESS, 17},
    {"lower-case marker", {"x[sqlstate:22012]"}, 0, 3, 256, "22012", "[Tessaril][ODBC]x",
     SQL_SUCCESS, 17},
    // The server may echo a value that looks like a marker; the last marker is the one
    // the back-end appended.
    {"echoed marker", {"bad value '[SQLSTATE:00000]'[SQLSTATE:22P02]"}, 0, 3, 256, "22P02",
     "[Tessaril][ODBC]bad value '[SQLSTATE:00000]'", SQL_SUCCESS, 44},
    {"last marker too short", {"a[SQLSTATE:4200"}, 0, 3, 256, "HY000",
     "[Tessaril][ODBC]a[SQLSTATE:4200", SQL_SUCCESS, 31},
    {"last marker not a SQLSTATE", {"a[SQLSTATE:42P01]b[SQLSTATE:4x 01]"}, 0, 3, 256, "HY000",
     "[Tessaril][ODBC]a[SQLSTATE:42P01]b[SQLSTATE:4x 01]", SQL_SUCCESS, 50},
    {"marker at the very end", {"a[SQLSTATE:"}, 0, 3, 256, "HY000",
     "[Tessaril][ODBC]a[SQLSTATE:", SQL_SUCCESS, 27},
    {"code 22", {}, 22, 3, 256, "HY010", "[Tessaril][ODBC][Driver]Function sequence error",
     SQL_SUCCESS, 47},
    {"code 22, ODBC 2", {}, 22, 2, 256, "S1010", "[Tessaril][ODBC][Driver]Function sequence error",
     SQL_SUCCESS, 47},
    {"code 170 keeps its blank", {}, 170, 2, 256, "IM932",
     "[Tessaril][ODBC][Driver]Enlistment in DTC transaction failed ", SQL_SUCCESS, 61},
    {"undefined code", {}, 500, 2, 256, "S1000",
     "[Tessaril][ODBC][Driver]Undefined errorcode (500).\nPlease install a newer client.",
     SQL_SUCCESS, 81},
    {"one above the table", {}, 185, 3, 256, "HY000",
     "[Tessaril][ODBC][Driver]Undefined errorcode (185).\nPlease install a newer client.",
     SQL_SUCCESS, 81},
    {"messages before the code", {"first"}, 43, 3, 256, "HY000", "[Tessaril][ODBC]first",
     SQL_SUCCESS, 21},
    {"cut to the buffer", {kForty}, 0, 3, 20, "HY000", "[Tessaril][ODBC]012",
     SQL_SUCCESS_WITH_INFO, 56},
    {"exactly fits", {"abc"}, 0, 3, 20, "HY000", "[Tessaril][ODBC]abc", SQL_SUCCESS, 19},
    {"one byte short", {"abcd"}, 0, 3, 20, "HY000", "[Tessaril][ODBC]abc",
     SQL_SUCCESS_WITH_INFO, 20},
    {"never half a character", {"\xC3\xA9\xC3\xA9"}, 0, 3, 18, "HY000", "[Tessaril][ODBC]",
     SQL_SUCCESS_WITH_INFO, 20},
    {"buffer length 0", {"abc"}, 0, 3, 0, "HY000", "#", SQL_SUCCESS_WITH_INFO, 19},
    {"long message", {kLong}, 0, 3, 4000, "HY000", "[Tessaril][ODBC]" + kLong, SQL_SUCCESS,
     3016},
};

// Puts the case's records on the connection and gives a buffer of its size.
class DiagRecordTest : public DiagTest, public ::testing::WithParamInterface<RecordCase> {
protected:
    // The version is set before Post because the records' SQLSTATEs are read in the version the
    // environment has at read time.
    void SetUp() override {
        DiagTest::SetUp();
        env_.odbcVersion = GetParam().odbcVersion;
        Post(GetParam().messages, GetParam().code);
        // One byte more than the length the reader is given, all '#': an untouched buffer still
        // starts with '#', whereas a written one starts with the '[' of the prefix.
        buf_.assign(GetParam().bufferSize + 1, '#');
    }

    // Checks what a call gave (its result, state_, buf_ and length_) against the case.
    void Expect(SQLRETURN rc) {
        const RecordCase &c = GetParam();
        EXPECT_EQ(rc, c.rc);
        EXPECT_STREQ(state_, c.state);
        // A written buffer is read as a C string, which relies on the reader terminating what it
        // wrote.
        EXPECT_EQ(buf_[0] == '#' ? std::string("#") : std::string(buf_.data()), c.text);
        EXPECT_EQ(static_cast<size_t>(length_), c.length);
    }

    std::vector<char> buf_;
    char state_[6] = {};
    SQLINTEGER native_ = -1;
    SQLSMALLINT length_ = -1;
};

TEST_P(DiagRecordTest, GetDiagRecReads) {
    const RecordCase &c = GetParam();
    // The native code is 0 for a record made only from the error code and 42 for one that Post
    // made from a message.
    Expect(GetDiagRecDbc(conn_.get(), 1, state_, &native_, buf_.data(), c.bufferSize, &length_));
    EXPECT_EQ(native_, c.messages.empty() ? 0 : 42);
    // Reading leaves the record in place.
    EXPECT_EQ(GetDiagRecDbc(conn_.get(), 1, state_, nullptr, nullptr, 0, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(conn_->errorCode, c.code);
}

TEST_P(DiagRecordTest, GetDiagFieldReads) {
    const RecordCase &c = GetParam();
    SQLSMALLINT stateLength = -1;
    // The SQLSTATE field counts 5 characters, the terminator excluded, and takes the six-byte
    // buffer without truncation.
    EXPECT_EQ(GetDiagFieldDbc(conn_.get(), 1, SQL_DIAG_SQLSTATE, state_, sizeof state_,
                              &stateLength, 'A'),
              SQL_SUCCESS);
    EXPECT_EQ(stateLength, 5);
    Expect(GetDiagFieldDbc(conn_.get(), 1, SQL_DIAG_MESSAGE_TEXT, buf_.data(), c.bufferSize,
                           &length_, 'A'));
}

TEST_P(DiagRecordTest, SQLErrorConsumes) {
    const RecordCase &c = GetParam();
    // SQLError reads the same first record, but it also clears the error code and leaves one
    // message fewer on the list.
    Expect(ErrorDbc(conn_.get(), state_, &native_, buf_.data(), c.bufferSize, &length_));
    EXPECT_EQ(conn_->errorCode, 0u);
    EXPECT_EQ(ErrorListCount(conn_->errorList),
              c.messages.empty() ? 0 : static_cast<int>(c.messages.size()) - 1);
}

// Test names may hold only letters, digits and '_', so the lambda turns the case names' blanks and
// commas into '_'.
INSTANTIATE_TEST_SUITE_P(Records, DiagRecordTest, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(DiagStateMap, Odbc2ToOdbc3) {
    static const struct {
        const char *from;
        const char *to;
    } kCases[] = {
        {"S1002", "07009"}, {"S1093", "07009"}, {"01S03", "01001"}, {"01S04", "01001"},
        {"22003", "22003"}, {"22008", "22008"}, {"22005", "22018"}, {"24000", "24000"},
        {"37000", "42000"}, {"70100", "HY018"}, {"S1010", "HY010"}, {"S1C00", "HYC00"},
        {"S1T00", "HYT00"}, {"S0002", "42S02"}, {"S0022", "42S22"}, {"S0102", "S0102"},
        {"01004", "01004"}, {"IM001", "IM001"}, {"42P01", "42P01"}, {"08S01", "08S01"},
        {"S1094", "HY104"}, {"S1104", "HY104"},
    };
    for (const auto &c : kCases) {
        char state[6];
        // Six bytes are copied, the terminator included, because MapSqlStateV3 rewrites the state
        // in place.
        std::memcpy(state, c.from, 6);
        // States with no ODBC 3 counterpart in the map, such as 42P01, 08S01 and S0102, come back
        // unchanged.
        MapSqlStateV3(state);
        EXPECT_STREQ(state, c.to) << c.from;
    }
}

// 2. Counting and consuming: messages come before the error code, SQLError takes
// them one by one and clears the code with the first.
TEST_F(DiagTest, SQLErrorTakesMessagesThenNothing) {
    // With messages present, the count below is the two messages and the code 43 adds no record of
    // its own.
    Post({"one", "two"}, 43);
    SQLINTEGER number = -1;
    EXPECT_EQ(GetDiagFieldDbc(conn_.get(), 0, SQL_DIAG_NUMBER, &number, 0, nullptr, 'A'),
              SQL_SUCCESS);
    EXPECT_EQ(number, 2);
    char text[64];
    EXPECT_EQ(GetDiagRecDbc(conn_.get(), 2, nullptr, nullptr, text, sizeof text, nullptr),
              SQL_SUCCESS);
    EXPECT_STREQ(text, "[Tessaril][ODBC]two");
    EXPECT_EQ(GetDiagRecDbc(conn_.get(), 3, nullptr, nullptr, text, sizeof text, nullptr),
              SQL_NO_DATA);

    char state[6];
    EXPECT_EQ(ErrorDbc(conn_.get(), state, nullptr, text, sizeof text, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(text, "[Tessaril][ODBC]one");
    EXPECT_EQ(ErrorDbc(conn_.get(), state, nullptr, text, sizeof text, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(text, "[Tessaril][ODBC]two");
    // Once the list is empty SQLError returns SQL_NO_DATA, with state "00000" and an empty text.
    EXPECT_EQ(ErrorDbc(conn_.get(), state, nullptr, text, sizeof text, nullptr), SQL_NO_DATA);
    EXPECT_STREQ(state, "00000");
    EXPECT_STREQ(text, "");
}

TEST_F(DiagTest, SQLErrorReportsTheCodeOnce) {
    // With no messages the error code alone gives a record: code 22 reads as HY010 under ODBC 3.
    Post({}, 22);
    SQLINTEGER number = -1;
    GetDiagFieldDbc(conn_.get(), 0, SQL_DIAG_NUMBER, &number, 0, nullptr, 'A');
    EXPECT_EQ(number, 1);
    char state[6];
    // There is no text buffer, so SUCCESS_WITH_INFO; the record is still consumed, as the
    // SQL_NO_DATA that follows shows.
    EXPECT_EQ(ErrorDbc(conn_.get(), state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(state, "HY010");
    EXPECT_EQ(ErrorDbc(conn_.get(), state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
}

// A handle with nothing to report has no records: the count is 0.
TEST_F(DiagTest, NoRecords) {
    SQLINTEGER number = -1;
    EXPECT_EQ(GetDiagFieldDbc(conn_.get(), 0, SQL_DIAG_NUMBER, &number, 0, nullptr, 'A'),
              SQL_SUCCESS);
    EXPECT_EQ(number, 0);
    char state[6] = "xxxxx";
    SQLINTEGER native = -1;
    char text[8] = "#";
    SQLSMALLINT length = -1;
    // Even on SQL_NO_DATA the outputs are written: state "00000", native code 0, an empty text and
    // length 0.
    EXPECT_EQ(GetDiagRecDbc(conn_.get(), 1, state, &native, text, sizeof text, &length),
              SQL_NO_DATA);
    EXPECT_STREQ(state, "00000");
    EXPECT_EQ(native, 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(GetDiagFieldDbc(conn_.get(), 1, SQL_DIAG_SQLSTATE, state, 6, nullptr, 'A'),
              SQL_NO_DATA);
}

TEST_F(DiagTest, RefusedArgumentsConsumeNothing) {
    Post({"kept"}, 0);
    char text[16];
    // A negative buffer length, record 0 for a record read and a negative record number are each
    // refused with SQL_ERROR, before anything is consumed, so the one record stays.
    EXPECT_EQ(GetDiagRecDbc(conn_.get(), 1, nullptr, nullptr, text, -1, nullptr), SQL_ERROR);
    EXPECT_EQ(GetDiagRecDbc(conn_.get(), 0, nullptr, nullptr, text, 16, nullptr), SQL_ERROR);
    EXPECT_EQ(ErrorDbc(conn_.get(), nullptr, nullptr, text, -5, nullptr), SQL_ERROR);
    EXPECT_EQ(GetDiagFieldDbc(conn_.get(), 1, SQL_DIAG_MESSAGE_TEXT, text, -2, nullptr, 'A'),
              SQL_ERROR);
    EXPECT_EQ(GetDiagFieldDbc(conn_.get(), -1, SQL_DIAG_MESSAGE_TEXT, text, 16, nullptr, 'A'),
              SQL_ERROR);
    EXPECT_EQ(ErrorListCount(conn_->errorList), 1);
    ConnObj *none = nullptr;
    // With no object to read from, the call returns SQL_INVALID_HANDLE instead of SQL_ERROR.
    EXPECT_EQ(DiagGetField(DiagSourceOf(none), 1, SQL_DIAG_NATIVE, text, 0, nullptr, 'A'),
              SQL_INVALID_HANDLE);
}

// 3. Fields other than the text and SQLSTATE.
TEST_F(DiagTest, HeaderFields) {
    Post({"m"}, 0);
    SQLINTEGER value = -1;
    // On a connection the return-code header field reads -1, the value of SQL_ERROR.
    EXPECT_EQ(GetDiagFieldDbc(conn_.get(), 0, SQL_DIAG_RETURNCODE, &value, 0, nullptr, 'A'),
              SQL_SUCCESS);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(GetDiagFieldDbc(conn_.get(), 0, SQL_DIAG_NUMBER, nullptr, 0, nullptr, 'A'),
              SQL_SUCCESS);
    // These are refused on a connection: the first four are statement header fields, and
    // SQL_DIAG_NATIVE is a record field asked for with record 0.
    for (SQLSMALLINT id : {SQLSMALLINT{SQL_DIAG_ROW_COUNT}, SQLSMALLINT{SQL_DIAG_CURSOR_ROW_COUNT},
                           SQLSMALLINT{SQL_DIAG_DYNAMIC_FUNCTION},
                           SQLSMALLINT{SQL_DIAG_DYNAMIC_FUNCTION_CODE}, SQLSMALLINT{SQL_DIAG_NATIVE}}) {
        EXPECT_EQ(GetDiagFieldDbc(conn_.get(), 0, id, &value, 4, nullptr, 'A'), SQL_ERROR) << id;
    }
}

TEST_F(DiagTest, StatementHeaderFields) {
    FakeBackendReset();
    BackendIface iface{};
    FakeBackendInit(&iface);
    stmt_->backend = &iface;
    // The row count is read from the back-end's kPropRowCount property, so it follows whatever
    // value the fake holds.
    Fake().properties[kPropRowCount] = 17;
    SQLLEN rows = 0;
    EXPECT_EQ(GetDiagFieldStmt(stmt_.get(), 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr, 'A'),
              SQL_SUCCESS);
    EXPECT_EQ(rows, 17);
    Fake().properties.erase(kPropRowCount);
    // With the property gone the field is refused, and an error code is set on the statement.
    EXPECT_EQ(GetDiagFieldStmt(stmt_.get(), 0, SQL_DIAG_CURSOR_ROW_COUNT, &rows, 0, nullptr, 'A'),
              SQL_ERROR);
    EXPECT_NE(stmt_->errorCode, 0);

    char text[32];
    SQLSMALLINT length = -1;
    SQLINTEGER code = -1;
    EXPECT_EQ(GetDiagFieldStmt(stmt_.get(), 0, SQL_DIAG_DYNAMIC_FUNCTION, text, sizeof text,
                               &length, 'A'),
              SQL_SUCCESS);
    EXPECT_STREQ(text, "");
    GetDiagFieldStmt(stmt_.get(), 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, nullptr, 'A');
    EXPECT_EQ(code, 0);
    // The dynamic function stays empty with code 0 until isSelect is set; then it is "SELECT
    // CURSOR", 13 characters.
    stmt_->isSelect = 1;
    EXPECT_EQ(GetDiagFieldStmt(stmt_.get(), 0, SQL_DIAG_DYNAMIC_FUNCTION, text, sizeof text,
                               &length, 'A'),
              SQL_SUCCESS);
    EXPECT_STREQ(text, "SELECT CURSOR");
    EXPECT_EQ(length, 13);
    GetDiagFieldStmt(stmt_.get(), 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, nullptr, 'A');
    EXPECT_EQ(code, SQL_DIAG_SELECT_CURSOR);
}

TEST_F(DiagTest, RecordFields) {
    Post({"x[SQLSTATE:IM002]"}, 0);
    // A connection's record reports its data source as both the connection name and the server
    // name.
    conn_->dataSource = s_strdup("pg");
    SQLINTEGER native = 0;
    EXPECT_EQ(GetDiagFieldDbc(conn_.get(), 1, SQL_DIAG_NATIVE, &native, 0, nullptr, 'A'),
              SQL_SUCCESS);
    EXPECT_EQ(native, 42);
    char text[32];
    SQLSMALLINT length = 0;
    // A state of class IM gives "ODBC 3.0" as class origin.
    GetDiagFieldDbc(conn_.get(), 1, SQL_DIAG_CLASS_ORIGIN, text, sizeof text, &length, 'A');
    EXPECT_STREQ(text, "ODBC 3.0");
    GetDiagFieldDbc(conn_.get(), 1, SQL_DIAG_CONNECTION_NAME, text, sizeof text, &length, 'A');
    EXPECT_STREQ(text, "pg");
    GetDiagFieldDbc(conn_.get(), 1, SQL_DIAG_SERVER_NAME, text, sizeof text, &length, 'A');
    EXPECT_STREQ(text, "pg");
    SQLLEN row = 0;
    // Row and column numbers are refused on a connection's record, while an unknown field number
    // such as 999 still succeeds.
    EXPECT_EQ(GetDiagFieldDbc(conn_.get(), 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr, 'A'),
              SQL_ERROR);
    EXPECT_EQ(GetDiagFieldDbc(conn_.get(), 1, SQL_DIAG_COLUMN_NUMBER, &native, 0, nullptr, 'A'),
              SQL_ERROR);
    EXPECT_EQ(GetDiagFieldDbc(conn_.get(), 1, 999, &native, 0, nullptr, 'A'), SQL_SUCCESS);

    ErrorListPost(&stmt_->errorList, "y", 3);
    // A statement's record with no row given reports SQL_ROW_NUMBER_UNKNOWN and
    // SQL_COLUMN_NUMBER_UNKNOWN.
    EXPECT_EQ(GetDiagFieldStmt(stmt_.get(), 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr, 'A'),
              SQL_SUCCESS);
    EXPECT_EQ(row, SQL_ROW_NUMBER_UNKNOWN);
    EXPECT_EQ(GetDiagFieldStmt(stmt_.get(), 1, SQL_DIAG_COLUMN_NUMBER, &native, 0, nullptr, 'A'),
              SQL_SUCCESS);
    EXPECT_EQ(native, SQL_COLUMN_NUMBER_UNKNOWN);
    // A message about one row of a rowset names it.
    ErrorListPost(&stmt_->errorList, "row", 3, 4);
    EXPECT_EQ(GetDiagFieldStmt(stmt_.get(), 2, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr, 'A'),
              SQL_SUCCESS);
    EXPECT_EQ(row, 4);
    GetDiagFieldStmt(stmt_.get(), 1, SQL_DIAG_SUBCLASS_ORIGIN, text, sizeof text, &length, 'A');
    EXPECT_STREQ(text, "ISO 9075");
    // A statement's record takes its connection name from the statement's connection, "pg" here.
    GetDiagFieldStmt(stmt_.get(), 1, SQL_DIAG_CONNECTION_NAME, text, sizeof text, &length, 'A');
    EXPECT_STREQ(text, "pg");

    ErrorListPost(&env_.errorList, "z", 0);
    // An environment's record has no connection, so the name is empty with length 0.
    GetDiagFieldEnv(&env_, 1, SQL_DIAG_CONNECTION_NAME, text, sizeof text, &length, 'A');
    EXPECT_STREQ(text, "");
    EXPECT_EQ(length, 0);
}

TEST_F(DiagTest, WideStringFields) {
    Post({"x[SQLSTATE:IM002]"}, 0);
    SQLWCHAR wide[8];
    std::fill(std::begin(wide), std::end(wide), SQLWCHAR{'#'});
    SQLSMALLINT length = 0;
    // For GetDiagField the wide lengths are in bytes: "ODBC 3.0" is 8 units, 16 bytes, and a
    // 10-byte buffer holds 4 units and the terminator and leaves wide[5] as '#'.
    EXPECT_EQ(GetDiagFieldDbc(conn_.get(), 1, SQL_DIAG_CLASS_ORIGIN, wide, 10, &length, 'W'),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 16);
    const SQLWCHAR expected[] = {'O', 'D', 'B', 'C', 0, '#'};
    EXPECT_EQ(std::memcmp(wide, expected, sizeof expected), 0);

    SQLWCHAR state[6];
    EXPECT_EQ(GetDiagFieldDbc(conn_.get(), 1, SQL_DIAG_SQLSTATE, state, sizeof state, &length, 'W'),
              SQL_SUCCESS);
    // Five units of state, 10 bytes; the 12-byte buffer holds them and the terminator, so the call
    // returns SQL_SUCCESS.
    EXPECT_EQ(length, 10);
    EXPECT_EQ(state[0], 'I');
    EXPECT_EQ(state[4], '2');
    EXPECT_EQ(state[5], 0);
    wide[0] = '#';
    EXPECT_EQ(GetDiagFieldDbc(conn_.get(), 1, SQL_DIAG_MESSAGE_TEXT, wide, 0, &length, 'W'),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(wide[0], '#');
    // The prefix and "x" make 17 units, reported as 34 bytes; a length of 0 writes nothing.
    EXPECT_EQ(length, 34);
}

// The ODBC version of a descriptor's records is its owner's environment's.
TEST_F(DiagTest, DescriptorRecordsFollowTheOwnersVersion) {
    // Descriptor records are not consumed, so each read below gives the same code-22 record in the
    // version of the environment its owner leads to.
    CallSetError(desc_.get(), 22);
    env_.odbcVersion = 2;
    char state[6];
    EXPECT_EQ(GetDiagRecDesc(desc_.get(), 1, state, nullptr, nullptr, 0, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(state, "S1010");
    // Owned by the statement, the version comes through the statement's connection, still 2.
    desc_->ownerConn = nullptr;
    desc_->ownerStmt = stmt_.get();
    GetDiagRecDesc(desc_.get(), 1, state, nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ(state, "S1010");
    desc_->ownerStmt = nullptr;
    // With no owner there is no environment to ask, and the record reads in ODBC 3 states.
    GetDiagRecDesc(desc_.get(), 1, state, nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ(state, "HY010");
    EXPECT_EQ(desc_->errorCode, 22u);  // descriptors are never consumed
}

// 4. The wide entries, through the dispatcher.  Lengths count UTF-16 units whatever
// the buffer given; a buffer of 0 characters or none writes nothing.
class DiagWideTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HandlesInit(), 0);
        objects_ = std::make_unique<CallObjects>();
        // 16 bytes of prefix, then a two-byte and a four-byte character: 19 units.
        ConnPostError(o().conn, "\xC3\xA9\xF0\x9F\x98\x80[SQLSTATE:42P01]", 9);
    }
    CallObjects &o() { return *objects_; }
    std::unique_ptr<CallObjects> objects_;
};

// Here lengths are in UTF-16 units: 19 means 16 prefix units, one unit, then a surrogate pair.
TEST_F(DiagWideTest, GetDiagRecW) {
    static const struct {
        bool buffer;
        SQLSMALLINT units;
        SQLRETURN rc;
        // The terminator's index: 19 when everything fits, 17 when the pair would not fit into the
        // 18 units before the terminator of 19.
        size_t written;  // units written before the terminator; -1 none
    } kCases[] = {
        {true, 64, SQL_SUCCESS, 19},
        {true, 20, SQL_SUCCESS, 19},
        {true, 19, SQL_SUCCESS_WITH_INFO, 17},  // the surrogate pair is not split
        {true, 4, SQL_SUCCESS_WITH_INFO, 3},
        {true, 0, SQL_SUCCESS_WITH_INFO, size_t(-1)},
        {false, 0, SQL_SUCCESS, size_t(-1)},
        {false, 16, SQL_SUCCESS, size_t(-1)},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.buffer << "/" << c.units);
        std::vector<SQLWCHAR> buf(80, SQLWCHAR{'#'});
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = -1;
        EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, o().hdbc, 1, state, &native,
                                 c.buffer ? buf.data() : nullptr, c.units, &length),
                  c.rc);
        // The full length, native code and state are reported whether or not a buffer is given or
        // the text fits.
        EXPECT_EQ(length, 19);
        EXPECT_EQ(native, 9);
        EXPECT_EQ(state[0], '4');
        EXPECT_EQ(state[4], '1');
        if (c.written == size_t(-1)) {
            EXPECT_EQ(buf[0], '#');
        } else {
            EXPECT_EQ(buf[c.written], 0);
            EXPECT_EQ(buf[0], '[');
        }
    }
    // A negative buffer length is refused even when no buffer is given.
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, o().hdbc, 1, nullptr, nullptr, nullptr, -1, nullptr),
              SQL_ERROR);
}

TEST_F(DiagWideTest, ErrorWConsumesAndCountsUnits) {
    ConnPostError(o().conn, "second", 0);
    SQLWCHAR buf[4] = {'#', '#', '#', '#'};
    SQLSMALLINT length = -1;
    // A length of 0 writes nothing into buf and returns SUCCESS_WITH_INFO, but the first record is
    // still consumed.
    EXPECT_EQ(SQLErrorW(nullptr, o().hdbc, nullptr, nullptr, nullptr, buf, 0, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 19);
    EXPECT_EQ(buf[0], '#');
    // The second record is "second", 16 + 6 = 22 units; with no buffer there is nothing to
    // truncate, hence SQL_SUCCESS.
    EXPECT_EQ(SQLErrorW(nullptr, o().hdbc, nullptr, nullptr, nullptr, nullptr, 0, &length),
              SQL_SUCCESS);
    EXPECT_EQ(length, 22);
    SQLWCHAR state[6] = {};
    // Both records are gone: SQL_NO_DATA, with the state "00000" and an empty text written into
    // the given buffers.
    EXPECT_EQ(SQLErrorW(nullptr, o().hdbc, nullptr, state, nullptr, buf, 4, &length), SQL_NO_DATA);
    EXPECT_EQ(state[0], '0');
    EXPECT_EQ(buf[0], 0);
}

}  // namespace
