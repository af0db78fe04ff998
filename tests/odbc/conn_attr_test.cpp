// Connection options and attributes over the fake back-end.
//
// 1. An option the server must know goes to DRV_SetOption; the back-end's answer
//    decides the result, and what is stored is read back through the same entry.
// 2. Statement options set on the connection are ODBC 2 only: they become the
//    defaults of the connection and reach its statements.
// 3. Texts: a counted text is taken with its count; a cut copy says 01004; a name
//    that cannot be read back whole is refused; nothing is written past the option
//    buffer of the ODBC 2 calls.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "support/connected_handles.h"
#include "support/fake_backend.h"

namespace {

constexpr uint8_t kCanary = 0xA5;

class ConnAttrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h_.ok());
        SetOdbcVersion(3);
    }
    void SetOdbcVersion(uint32_t v) { h_.env()->odbcVersion = v; }
    std::string State() { return FirstState(SQL_HANDLE_DBC, h_.hdbc); }

    ConnectedHandles h_;
};

struct SetCase {
    const char *name;
    SQLINTEGER attribute;
    SQLULEN value;
    int backendResult;         // what DRV_SetOption answers for the property
    uint32_t property;         // the property expected at the back-end; 0 none
    SQLRETURN rc;
    const char *state;         // "" for none
    bool readBack;             // read the attribute back as a 32-bit value
    SQLUINTEGER stored;
    bool odbc2 = false;        // set with SQLSetConnectOption (the driver attributes)
};

const SetCase kSetCases[] = {
    {"access mode", SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, 0, 0x22030001, SQL_SUCCESS, "", true, 1},
    {"read-write refused", SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_WRITE, 15, 0x22030001, SQL_ERROR, "HY000", true, 1},
    {"autocommit off", SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0, 0x22030000, SQL_SUCCESS, "", true, 0},
    {"isolation", SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, 0, 0x2203006C, SQL_SUCCESS, "", true, 8},
    {"isolation refused", SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_UNCOMMITTED, 43, 0x2203006C, SQL_ERROR, "HYC00", true, 8},
    {"login timeout", SQL_ATTR_LOGIN_TIMEOUT, 30, 0, 0, SQL_SUCCESS, "", true, 30},
    {"packet size", SQL_ATTR_PACKET_SIZE, 512, 0, 0, SQL_SUCCESS_WITH_INFO, "01S02", true, 4096},
    {"packet size answered", SQL_ATTR_PACKET_SIZE, 4096, 0, 0, SQL_SUCCESS, "", true, 4096},
    {"driver attribute taken", 1201, 5, 0, 0x220304B1, SQL_SUCCESS, "", false, 0, true},
    {"driver attribute unknown to the back-end", 1201, 5, 43, 0x220304B1, SQL_ERROR, "HY092", false, 0, true},
    {"driver attribute as an ODBC 3 attribute", 1201, 5, 0, 0, SQL_ERROR, "HY092", false, 0},
    {"unknown attribute", 9999, 1, 0, 0, SQL_ERROR, "HY092", false, 0},
    {"connection timeout", SQL_ATTR_CONNECTION_TIMEOUT, 5, 0, 0x2201001B, SQL_SUCCESS, "", true, 5},
    {"connection timeout refused", SQL_ATTR_CONNECTION_TIMEOUT, 7, 43, 0x2201001B, SQL_ERROR, "HYC00", true, 5},
    {"automatic IPD", SQL_ATTR_AUTO_IPD, 1, 0, 0, SQL_ERROR, "IM001", false, 0},
    {"enlistment without XA", SQL_ATTR_ENLIST_IN_DTC, 1, 0, 0, SQL_ERROR, "IM001", false, 0},
};

TEST_F(ConnAttrTest, SetThroughTheBackEnd) {
    for (const SetCase &c : kSetCases) {
        SCOPED_TRACE(c.name);
        Fake().setOptions.clear();
        Fake().setOptionResults.clear();
        if (c.property != 0) Fake().setOptionResults[c.property] = c.backendResult;
        const SQLRETURN rc =
            c.odbc2 ? SQLSetConnectOption(h_.hdbc, static_cast<SQLUSMALLINT>(c.attribute), c.value)
                    : SQLSetConnectAttr(h_.hdbc, c.attribute, reinterpret_cast<SQLPOINTER>(c.value), 0);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(State(), c.state);
        if (c.property != 0) {
            ASSERT_EQ(Fake().setOptions.size(), 1u);
            EXPECT_EQ(Fake().setOptions[0].first, c.property);
        } else {
            EXPECT_TRUE(Fake().setOptions.empty());
        }
        if (c.readBack) {
            SQLUINTEGER v = 0xDEADBEEF;
            EXPECT_EQ(SQLGetConnectAttr(h_.hdbc, c.attribute, &v, 0, nullptr), SQL_SUCCESS);
            EXPECT_EQ(v, c.stored);
        }
    }
}

// Before the connect the access mode waits for it; the driver's own attributes, which
// nothing could apply at the connect, are refused (HY092) rather than forgotten.
TEST_F(ConnAttrTest, BeforeConnectingNothingReachesTheBackEnd) {
    SQLHDBC other = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, h_.henv, &other), SQL_SUCCESS);
    Fake().setOptions.clear();
    EXPECT_EQ(SQLSetConnectAttr(other, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectOption(other, 1201, 1), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_DBC, other), "HY092");
    EXPECT_EQ(SQLSetConnectAttr(other, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(9), 0), SQL_SUCCESS);
    EXPECT_TRUE(Fake().setOptions.empty());
    SQLUINTEGER v = 0;
    EXPECT_EQ(SQLGetConnectAttr(other, SQL_ATTR_ACCESS_MODE, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 1u);
    // Kept for the session the connect opens.
    EXPECT_EQ(SQLGetConnectAttr(other, SQL_ATTR_CONNECTION_TIMEOUT, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 9u);
    SQLFreeHandle(SQL_HANDLE_DBC, other);
}

// Statement options on a connection: the ODBC 2 form stores the default and applies
// it to the statements; ODBC 3 refuses them.
TEST_F(ConnAttrTest, StatementDefaults) {
    SQLHSTMT stmt = h_.NewStmt();
    ASSERT_NE(stmt, nullptr);
    EXPECT_EQ(SQLSetConnectOption(h_.hdbc, SQL_MAX_ROWS, 10), SQL_ERROR);
    EXPECT_EQ(State(), "IM001");
    SetOdbcVersion(2);
    Fake().setOptions.clear();
    EXPECT_EQ(SQLSetConnectOption(h_.hdbc, SQL_MAX_ROWS, 10), SQL_SUCCESS);
    EXPECT_EQ(h_.conn()->maxRows, 10u);
    ASSERT_EQ(Fake().setOptions.size(), 1u);
    EXPECT_EQ(Fake().setOptions[0], std::make_pair(0x32030001u, 10));
    EXPECT_EQ(StmtOf(stmt)->maxRows, 10u);
    EXPECT_EQ(SQLSetConnectOption(h_.hdbc, SQL_ROWSET_SIZE, 7), SQL_SUCCESS);
    EXPECT_EQ(h_.conn()->cursorDefaults.rowsetSize, 7);
    SQLHSTMT later = h_.NewStmt();
    EXPECT_EQ(StmtOf(later)->cursor.rowsetSize, 7);
}

// A statement allocated after the options were set on the connection gets them as
// SQLSetStmtOption would give them: the back-end is told too, so that a row limit, a
// query timeout or a rowset size holds for it.  An option never set is not sent.
TEST_F(ConnAttrTest, StatementDefaultsReachLaterStatements) {
    SetOdbcVersion(2);
    const struct {
        SQLUSMALLINT option;
        SQLULEN value;
    } kOptions[] = {
        {SQL_QUERY_TIMEOUT, 1}, {SQL_MAX_ROWS, 5},         {SQL_NOSCAN, 1},
        {SQL_CURSOR_TYPE, SQL_CURSOR_STATIC}, {SQL_CONCURRENCY, SQL_CONCUR_VALUES},
        {SQL_KEYSET_SIZE, 9}, {SQL_ROWSET_SIZE, 50},       {SQL_SIMULATE_CURSOR, SQL_SC_UNIQUE},
        {SQL_RETRIEVE_DATA, SQL_RD_OFF},
    };
    for (const auto &o : kOptions) ASSERT_EQ(SQLSetConnectOption(h_.hdbc, o.option, o.value), SQL_SUCCESS) << o.option;
    Fake().setOptions.clear();
    SQLHSTMT stmt = h_.NewStmt();
    ASSERT_NE(stmt, nullptr);
    std::vector<std::pair<uint32_t, int32_t>> want;
    for (const auto &o : kOptions) want.emplace_back(0x32030000u + o.option, static_cast<int32_t>(o.value));
    EXPECT_EQ(Fake().setOptions, want);
    const StmtObj *st = StmtOf(stmt);
    EXPECT_EQ(st->queryTimeout, 1u);
    EXPECT_EQ(st->maxRows, 5u);
    EXPECT_EQ(st->cursor.rowsetSize, 50);
    EXPECT_EQ(st->cursor.cursorType, SQL_CURSOR_STATIC);
    EXPECT_EQ(st->errorCode, 0);

    // A value the back-end changes on the new statement stays changed there; the
    // allocation itself succeeds.
    Fake().setOptionResults[0x32030001u] = 75;
    SQLHSTMT other = h_.NewStmt();
    ASSERT_NE(other, nullptr);
    Fake().setOptionResults.clear();

    // On a connection where no statement option was set, allocation sends none.
    SQLHDBC dbc2 = h_.Connect();
    ASSERT_NE(dbc2, nullptr);
    Fake().setOptions.clear();
    ASSERT_NE(h_.NewStmt(dbc2), nullptr);
    for (const auto &[property, value] : Fake().setOptions) EXPECT_NE(property >> 16, 0x3203u) << property;
}

TEST_F(ConnAttrTest, WidthsOfTheOdbc3Values) {
    const struct {
        SQLINTEGER attribute;
        size_t width;
    } kWidths[] = {
        {SQL_ATTR_ASYNC_ENABLE, sizeof(SQLULEN)},  {SQL_ATTR_ODBC_CURSORS, sizeof(SQLULEN)},
        {SQL_ATTR_QUIET_MODE, sizeof(SQLPOINTER)}, {SQL_ATTR_AUTOCOMMIT, sizeof(SQLUINTEGER)},
        {SQL_ATTR_PACKET_SIZE, sizeof(SQLUINTEGER)}, {SQL_ATTR_CONNECTION_DEAD, sizeof(SQLUINTEGER)},
    };
    for (const auto &w : kWidths) {
        SCOPED_TRACE(w.attribute);
        uint8_t buf[16];
        std::memset(buf, kCanary, sizeof buf);
        EXPECT_EQ(SQLGetConnectAttr(h_.hdbc, w.attribute, buf, 0, nullptr), SQL_SUCCESS);
        size_t written = sizeof buf;
        while (written > 0 && buf[written - 1] == kCanary) --written;
        EXPECT_LE(written, w.width);
        EXPECT_EQ(buf[w.width], kCanary);
        for (size_t i = 0; i < w.width; ++i) EXPECT_NE(buf[i], kCanary) << "byte " << i;
    }
}

TEST_F(ConnAttrTest, TranslateLibrary) {
    char name[300] = {};
    EXPECT_EQ(SQLGetConnectAttr(h_.hdbc, SQL_ATTR_TRANSLATE_LIB, name, sizeof name, nullptr), SQL_NO_DATA);
    // A counted name is taken with its count, narrow (bytes) and wide (bytes too).
    EXPECT_EQ(SQLSetConnectAttr(h_.hdbc, SQL_ATTR_TRANSLATE_LIB, (SQLPOINTER) "libxlate.so-tail", 11), SQL_SUCCESS);
    SQLINTEGER length = 0;
    EXPECT_EQ(SQLGetConnectAttr(h_.hdbc, SQL_ATTR_TRANSLATE_LIB, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_STREQ(name, "libxlate.so");
    EXPECT_EQ(length, 11);
    SQLWCHAR wide[] = {'a', 'b', 'c', 'd', 0};
    EXPECT_EQ(SQLSetConnectAttrW(h_.hdbc, SQL_ATTR_TRANSLATE_LIB, wide, 6), SQL_SUCCESS);
    EXPECT_STREQ(h_.conn()->translateLib, "abc");
    // A wide count of an odd number of bytes is refused, not cut to "ab".
    EXPECT_EQ(SQLSetConnectAttrW(h_.hdbc, SQL_ATTR_TRANSLATE_LIB, wide + 1, 5), SQL_ERROR);
    EXPECT_EQ(State(), "HY090");
    EXPECT_STREQ(h_.conn()->translateLib, "abc");
    // A name longer than the option buffer is refused and the old one stays.
    const std::string longName(256, 'n');
    EXPECT_EQ(SQLSetConnectOption(h_.hdbc, SQL_TRANSLATE_DLL, reinterpret_cast<SQLULEN>(longName.c_str())),
              SQL_ERROR);
    EXPECT_EQ(State(), "HY090");
    EXPECT_STREQ(h_.conn()->translateLib, "abc");
    // A cut copy is a warning.
    char small[3];
    EXPECT_EQ(SQLGetConnectAttr(h_.hdbc, SQL_ATTR_TRANSLATE_LIB, small, sizeof small, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(), "01004");
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(length, 3);
}

TEST_F(ConnAttrTest, CurrentCatalog) {
    Fake().texts[0x2101000D] = "postgres";
    SQLWCHAR four[2] = {0xFFFF, 0xFFFF};
    SQLINTEGER length = 0;
    EXPECT_EQ(SQLGetConnectAttrW(h_.hdbc, SQL_ATTR_CURRENT_CATALOG, four, sizeof four, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(), "01004");
    EXPECT_EQ(four[0], 'p');
    EXPECT_EQ(four[1], 0);
    EXPECT_EQ(length, 16);
    // The ODBC 2 call writes at most the option buffer's 256 bytes.
    Fake().texts[0x2101000D] = std::string(400, 'c');
    std::vector<uint8_t> buf(300, kCanary);
    EXPECT_EQ(SQLGetConnectOption(h_.hdbc, SQL_CURRENT_QUALIFIER, buf.data()), SQL_SUCCESS);
    EXPECT_EQ(buf[SQL_MAX_OPTION_STRING_LENGTH], kCanary);
    EXPECT_EQ(std::strlen(reinterpret_cast<char *>(buf.data())), 255u);
    // Setting it: the back-end cannot switch databases (S1C00), and the counted text
    // reaches it whole.
    Fake().setOptionResults[0x2103006D] = 43;
    EXPECT_EQ(SQLSetConnectAttr(h_.hdbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "x", 1), SQL_ERROR);
    EXPECT_EQ(State(), "HYC00");
}

TEST_F(ConnAttrTest, OptionValuesOfTheOdbc2Calls) {
    SQLUINTEGER v = 0;
    EXPECT_EQ(SQLGetConnectOption(h_.hdbc, SQL_PACKET_SIZE, &v), SQL_SUCCESS);
    EXPECT_EQ(v, 4096u);
    v = 7;
    EXPECT_EQ(SQLGetConnectOption(h_.hdbc, SQL_ODBC_CURSORS, &v), SQL_SUCCESS);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(SQLGetConnectOption(h_.hdbc, 9999, &v), SQL_ERROR);
    EXPECT_EQ(State(), "HY092");
    EXPECT_EQ(SQLSetConnectAttr(h_.hdbc, SQL_ATTR_QUIET_MODE, reinterpret_cast<SQLPOINTER>(0x1234), 0),
              SQL_SUCCESS);
    SQLPOINTER owner = nullptr;
    EXPECT_EQ(SQLGetConnectAttr(h_.hdbc, SQL_ATTR_QUIET_MODE, &owner, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(owner, reinterpret_cast<SQLPOINTER>(0x1234));
    SQLSetConnectAttr(h_.hdbc, SQL_ATTR_QUIET_MODE, reinterpret_cast<SQLPOINTER>(-2), 0);
}

TEST_F(ConnAttrTest, AsyncEnableReachesTheStatements) {
    SQLHSTMT stmt = h_.NewStmt();
    EXPECT_EQ(SQLSetConnectAttr(h_.hdbc, SQL_ATTR_ASYNC_ENABLE,
                                reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_SUCCESS);
    EXPECT_EQ(StmtOf(stmt)->asyncEnable, 1u);
    SQLULEN v = 0;
    EXPECT_EQ(SQLGetConnectAttr(h_.hdbc, SQL_ATTR_ASYNC_ENABLE, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 1u);
}

}  // namespace
