// SQLGetInfo and SQLGetFunctions over the fake back-end.
//
// 1. Every information type is written at the width ODBC gives it: SQLUSMALLINT,
//    SQLUINTEGER, SQLULEN (handles) or a string; nothing past it.
// 2. The back-end is asked once per connection (SQL_DATABASE_NAME every time).
// 3. SQLGetFunctions answers from its tables without reading or writing past them;
//    SQLSetPos and SQLBulkOperations by what the cursors claim.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <set>
#include <vector>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/info/get_info.h"
#include "support/connected_handles.h"
#include "support/fake_backend.h"

namespace {

// Filler byte written over each buffer before a call; finding it still in the byte just past the
// expected width shows nothing was written beyond the value.
constexpr uint8_t kCanary = 0xA5;

// Each test gets a connected environment, connection pair from ConnectedHandles; SetUp stops the
// test if connecting failed and sets the environment to ODBC 3, so SQLSTATEs come back in their
// ODBC 3 form, such as HY096 rather than S1096.
class GetInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h_.ok());
        h_.env()->odbcVersion = 3;
    }
    // SQLSTATE of the connection's first diagnostic record, read after a call that failed or
    // returned info.
    std::string State() { return FirstState(SQL_HANDLE_DBC, h_.hdbc); }
    ConnectedHandles h_;
};

// The information types by the type ODBC declares for them.
const std::set<uint16_t> kSmallTypes = {
    0, 1, 9, 12, 15, 22, 23, 24, 28, 30, 31, 32, 33, 34, 35, 46, 74, 75, 84, 85, 88, 93,
    97, 98, 99, 100, 101, 106, 107, 114, 116, 10005};
// Handle answers are pointer-sized, so they are expected at the width of SQLULEN, not SQLUINTEGER.
const std::set<uint16_t> kHandleTypes = {SQL_DRIVER_HDBC, SQL_DRIVER_HENV, SQL_DRIVER_HSTMT,
                                         SQL_DRIVER_HLIB, SQL_DRIVER_HDESC};
// For these the width is not fixed: the check uses the length the call returns plus one terminator
// unit.
const std::set<uint16_t> kTextTypes = {
    2, 6, 7, 10, 11, 13, 14, 16, 17, 18, 19, 20, 21, 25, 27, 29, 36, 37, 38, 39, 40, 41, 42,
    45, 47, 73, 77, 87, 89, 90, 94, 103, 111, 113, 10000, 10002, 10003, 10004};
// Everything else the driver answers is an SQLUINTEGER.
std::vector<uint16_t> AllTypes() {
    // Every number from 0 to 172 except SQL_DM_VER, which the test expects to be refused, followed
    // by the larger numbers added below.
    std::vector<uint16_t> types;
    for (uint16_t t = 0; t <= 172; ++t)
        if (t != SQL_DM_VER) types.push_back(t);
    for (uint16_t t : {10000, 10001, 10002, 10003, 10004, 10005, 10021, 10022, 1750, 65003})
        types.push_back(t);
    return types;
}

// Writes every type through both the narrow and the wide entry point and checks both the reported
// length and the canary just past the value.
TEST_F(GetInfoTest, EveryAnswerAtItsWidth) {
    for (uint16_t t : AllTypes()) {
        // Every type gets both a numeric and a text answer in the fake, so each call succeeds
        // whichever kind the driver asks for; 0x0102 fits even a 2-byte answer.
        Fake().properties[kPropInfoInt + t] = 0x0102;
        Fake().texts[kPropInfoText + t] = "xy";
    }
    for (char width : {'A', 'W'}) {
        for (uint16_t t : AllTypes()) {
            SCOPED_TRACE(testing::Message() << "type " << t << " width " << width);
            // 64 bytes with 32 passed as the length, so the canary check at buf[expected] stays
            // inside the array for the widest answer.
            uint8_t buf[64];
            std::memset(buf, kCanary, sizeof buf);
            SQLSMALLINT length = -1;
            const SQLRETURN rc = width == 'W' ? SQLGetInfoW(h_.hdbc, t, buf, 32, &length)
                                              : SQLGetInfo(h_.hdbc, t, buf, 32, &length);
            ASSERT_EQ(rc, SQL_SUCCESS) << State();
            // The checks run in order, so a type in a later list wins: type 0 is in kSmallTypes
            // and is expected at 2 bytes, and anything in none of the lists stays at 4.
            size_t expected = sizeof(SQLUINTEGER);
            if (kSmallTypes.count(t)) expected = sizeof(SQLUSMALLINT);
            if (kHandleTypes.count(t)) expected = sizeof(SQLULEN);
            // The length is in bytes: the wide "xy" reports 4, so expected is 6, buf[5] is the
            // last byte of the 2-byte terminator, and the canary must sit at buf[6].
            if (kTextTypes.count(t)) {
                const size_t unit = width == 'W' ? 2 : 1;
                EXPECT_EQ(length % unit, 0);
                expected = static_cast<size_t>(length) + unit;  // the terminator
                EXPECT_EQ(buf[expected - 1], 0);
            } else {
                // Numeric answers must also report their own width through the length pointer.
                EXPECT_EQ(length, static_cast<SQLSMALLINT>(expected));
            }
            EXPECT_EQ(buf[expected], kCanary);
        }
    }
    // Outside the lists: S1096.
    SQLUINTEGER v = 0;
    // SQL_DM_VER is left out of AllTypes and 3000 is outside every range, so both must fail.
    for (uint16_t t : {static_cast<uint16_t>(SQL_DM_VER), static_cast<uint16_t>(3000)}) {
        EXPECT_EQ(SQLGetInfo(h_.hdbc, t, &v, 0, nullptr), SQL_ERROR);
        EXPECT_EQ(State(), "HY096");
    }
}

// The handle types return the values of the handles the application holds.
TEST_F(GetInfoTest, HandlesAreTheDriversOwn) {
    SQLULEN v = 0;
    EXPECT_EQ(SQLGetInfo(h_.hdbc, SQL_DRIVER_HDBC, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, reinterpret_cast<SQLULEN>(h_.hdbc));
    EXPECT_EQ(SQLGetInfo(h_.hdbc, SQL_DRIVER_HENV, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, reinterpret_cast<SQLULEN>(h_.henv));
}

// The fake counts its calls: the two integer answers are fetched once per connection and then
// cached, while SQL_DATABASE_NAME is fetched on each call, so its count is 2.
TEST_F(GetInfoTest, AnswersAreCached) {
    Fake().properties[kPropInfoInt + SQL_MAX_COLUMN_NAME_LEN] = 63;
    Fake().properties[kPropInfoInt + SQL_MAX_ROW_SIZE] = 0x12345;
    Fake().texts[kPropInfoText + SQL_DATABASE_NAME] = "db";
    // The second pass must be served from the cache with the same values.
    for (int i = 0; i < 2; ++i) {
        SQLUSMALLINT s = 0;
        EXPECT_EQ(SQLGetInfo(h_.hdbc, SQL_MAX_COLUMN_NAME_LEN, &s, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(s, 63);
        SQLUINTEGER u = 0;
        EXPECT_EQ(SQLGetInfo(h_.hdbc, SQL_MAX_ROW_SIZE, &u, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(u, 0x12345u);
        char db[8];
        EXPECT_EQ(SQLGetInfo(h_.hdbc, SQL_DATABASE_NAME, db, sizeof db, nullptr), SQL_SUCCESS);
    }
    EXPECT_EQ(Fake().getInfoCalls[kPropInfoInt + SQL_MAX_COLUMN_NAME_LEN], 1);
    EXPECT_EQ(Fake().getInfoCalls[kPropInfoInt + SQL_MAX_ROW_SIZE], 1);
    EXPECT_EQ(Fake().getInfoCalls[kPropInfoText + SQL_DATABASE_NAME], 2);
}

// SQL_DRIVER_ODBC_VER is "03.50": wide it takes 5 units, reported as 10 bytes, and fits in 6 units
// with its terminator; in 3 narrow bytes it is cut to "03" with 01004, and the length still
// reports all 5 characters.
TEST_F(GetInfoTest, TextsNarrowAndWide) {
    SQLWCHAR wide[6];
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetInfoW(h_.hdbc, SQL_DRIVER_ODBC_VER, wide, sizeof wide, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(wide[0], '0');
    EXPECT_EQ(wide[4], '0');
    EXPECT_EQ(wide[5], 0);
    char narrow[3];
    EXPECT_EQ(SQLGetInfo(h_.hdbc, SQL_DRIVER_ODBC_VER, narrow, sizeof narrow, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(), "01004");
    EXPECT_STREQ(narrow, "03");
    EXPECT_EQ(length, 5);
}

// A connection that is allocated but not connected: SQL_TABLE_TERM needs a connection and fails
// with 08003, while the driver's ODBC version and an empty data source name are still answered.
TEST_F(GetInfoTest, NotConnected) {
    SQLHDBC other = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, h_.henv, &other), SQL_SUCCESS);
    char text[16];
    EXPECT_EQ(SQLGetInfo(other, SQL_TABLE_TERM, text, sizeof text, nullptr), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_DBC, other), "08003");
    EXPECT_EQ(SQLGetInfo(other, SQL_DRIVER_ODBC_VER, text, sizeof text, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(text, "03.50");
    // No data source yet: the empty name.
    EXPECT_EQ(SQLGetInfo(other, SQL_DATA_SOURCE_NAME, text, sizeof text, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(text, "");
    SQLFreeHandle(SQL_HANDLE_DBC, other);
}

// SQL_CONVERT_CHAR answers differ by entry point: the wide call returns the narrow answer with the
// bits 0xE00000 added.
TEST_F(GetInfoTest, Conversions) {
    SQLUINTEGER v = 0;
    EXPECT_EQ(SQLGetInfo(h_.hdbc, SQL_CONVERT_CHAR, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 0x73FFu);
    EXPECT_EQ(SQLGetInfoW(h_.hdbc, SQL_CONVERT_CHAR, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 0xE073FFu);
    // Installing this table on the connection changes the VARBINARY and TIMESTAMP answers below
    // compared with the fake's own table.
    static const OpTableEntry kTable[] = {{SQL_BINARY, 0, 0x1}, {SQL_TIMESTAMP, 0, 0x800}};
    ConnObj *conn = h_.conn();
    EXPECT_EQ(SQLGetInfo(h_.hdbc, SQL_CONVERT_VARBINARY, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 0u);  // the fake's table has no binary type
    conn->opTable = {kOpTableSqlTypes, 2, kTable};
    EXPECT_EQ(SQLGetInfo(h_.hdbc, SQL_CONVERT_VARBINARY, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 0x40F01u);
    // The timestamp entry counts under both ODBC versions.
    for (uint32_t version : {2u, 3u}) {
        h_.env()->odbcVersion = version;
        EXPECT_EQ(SQLGetInfo(h_.hdbc, SQL_CONVERT_TIMESTAMP, &v, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(v, 0x38301u) << "ODBC " << version;
        EXPECT_EQ(SQLGetInfo(h_.hdbc, SQL_CONVERT_DATE, &v, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(v, 0u);
    }
    // Clears the table so the connection no longer refers to kTable after the test.
    conn->opTable = {};
}

// SQLGetFunctions: both forms, and numbers at and beyond the ends of the tables.
TEST_F(GetInfoTest, Functions) {
    // 104 entries filled with 0xA5A5: SQL_API_ALL_FUNCTIONS may write only the first 100, so entry
    // 100 must keep the fill.
    std::vector<SQLUSMALLINT> all(100 + 4, 0xA5A5);
    EXPECT_EQ(SQLGetFunctions(h_.hdbc, SQL_API_ALL_FUNCTIONS, all.data()), SQL_SUCCESS);
    EXPECT_EQ(all[SQL_API_SQLFETCH], SQL_TRUE);
    EXPECT_EQ(all[SQL_API_SQLBROWSECONNECT], SQL_FALSE);
    EXPECT_EQ(all[SQL_API_SQLBINDPARAMETER], SQL_TRUE);
    EXPECT_EQ(all[99], SQL_FALSE);
    EXPECT_EQ(all[100], 0xA5A5);
    // The four extra words after the bitmap's size must stay untouched.
    std::vector<SQLUSMALLINT> bitmap(SQL_API_ODBC3_ALL_FUNCTIONS_SIZE + 4, 0xA5A5);
    EXPECT_EQ(SQLGetFunctions(h_.hdbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap.data()), SQL_SUCCESS);
    EXPECT_TRUE(SQL_FUNC_EXISTS(bitmap.data(), SQL_API_SQLFETCHSCROLL));
    EXPECT_FALSE(SQL_FUNC_EXISTS(bitmap.data(), SQL_API_SQLBINDPARAM));
    EXPECT_TRUE(SQL_FUNC_EXISTS(bitmap.data(), SQL_API_SQLFETCH));
    EXPECT_EQ(bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE], 0xA5A5);
    // Every bit of the bitmap: the ODBC 2 functions, and of the ODBC 3 numbers 1001,
    // 1003 to 1012 (SQLGetDiagField and SQLGetDiagRec among them), 1014 and 1016 to
    // 1021; 1013 and 1015 name no function.
    std::set<int> want;
    // The expected bitmap is every ODBC 2 function the array form reported, plus the ODBC 3
    // numbers listed above.
    for (int f = 0; f < 100; ++f)
        if (all[f] == SQL_TRUE) want.insert(f);
    for (int f : {1001, 1014}) want.insert(f);
    for (int f = 1003; f <= 1012; ++f) want.insert(f);
    for (int f = 1016; f <= 1021; ++f) want.insert(f);
    // Each SQLUSMALLINT holds 16 bits, so this checks every bit of the bitmap, not only the named
    // functions.
    for (int f = 0; f < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++f)
        EXPECT_EQ(SQL_FUNC_EXISTS(bitmap.data(), f) == SQL_TRUE, want.count(f) == 1) << f;
    // Single-function queries, including numbers past both tables (3999, 4000, 65535), must
    // succeed and answer SQL_FALSE, not fail.
    const struct {
        SQLUSMALLINT function;
        SQLUSMALLINT exists;
    } kOne[] = {
        {SQL_API_SQLBROWSECONNECT, SQL_FALSE}, {SQL_API_SQLFETCHSCROLL, SQL_TRUE},
        {SQL_API_SQLBINDPARAM, SQL_FALSE},     {SQL_API_SQLGETINFO, SQL_TRUE},
        {SQL_API_SQLGETDIAGFIELD, SQL_TRUE},   {SQL_API_SQLGETDIAGREC, SQL_TRUE},
        {1013, SQL_FALSE},                     {1015, SQL_FALSE},
        {99, SQL_FALSE},  {100, SQL_FALSE},    {3999, SQL_FALSE},
        {4000, SQL_FALSE}, {65535, SQL_FALSE},
    };
    for (const auto &c : kOne) {
        SQLUSMALLINT v = 0xA5A5;
        EXPECT_EQ(SQLGetFunctions(h_.hdbc, c.function, &v), SQL_SUCCESS);
        EXPECT_EQ(v, c.exists) << c.function;
    }
    // A null output pointer still returns SQL_SUCCESS.
    EXPECT_EQ(SQLGetFunctions(h_.hdbc, SQL_API_SQLFETCH, nullptr), SQL_SUCCESS);
}

// SQLSetPos exists when the cursors claim a positioned operation, SQLBulkOperations
// when some scrollable cursor type claims a bulk operation; the three forms agree.
// A back-end that answers neither claims nothing.
TEST_F(GetInfoTest, SetPosAndBulkOperationsFollowTheCursorClaims) {
    // Each row seeds SQL_POS_OPERATIONS and the three cursor types' attribute sets; in these rows
    // SQLSetPos follows whether the positioned set is nonzero, and SQLBulkOperations is true when
    // the keyset set holds SQL_CA1_BULK_FETCH_BY_BOOKMARK or the dynamic set holds
    // SQL_CA1_BULK_ADD.
    const struct {
        uint32_t positioned, staticAttrs, keysetAttrs, dynamicAttrs;
        bool answered, setPos, bulk;
    } kCases[] = {
        {SQL_POS_POSITION | SQL_POS_REFRESH, SQL_CA1_POS_POSITION, SQL_CA1_POS_POSITION,
         SQL_CA1_NEXT, true, true, false},
        {SQL_POS_POSITION, SQL_CA1_NEXT, SQL_CA1_BULK_FETCH_BY_BOOKMARK, 0, true, true, true},
        {0, 0, 0, SQL_CA1_BULK_ADD, true, false, true},
        {0, 0, 0, 0, false, false, false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.positioned << " " << c.keysetAttrs);
        if (c.answered) {
            Fake().properties[kPropInfoInt + SQL_POS_OPERATIONS] = c.positioned;
            Fake().properties[kPropInfoInt + SQL_STATIC_CURSOR_ATTRIBUTES1] = c.staticAttrs;
            Fake().properties[kPropInfoInt + SQL_KEYSET_CURSOR_ATTRIBUTES1] = c.keysetAttrs;
            Fake().properties[kPropInfoInt + SQL_DYNAMIC_CURSOR_ATTRIBUTES1] = c.dynamicAttrs;
        } else {
            // Erasing the properties leaves the fake with no answer for them, the case where
            // nothing is claimed.
            for (uint16_t t : {SQL_POS_OPERATIONS, SQL_STATIC_CURSOR_ATTRIBUTES1,
                               SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_DYNAMIC_CURSOR_ATTRIBUTES1})
                Fake().properties.erase(kPropInfoInt + t);
        }
        // A new connection asks the back-end afresh.
        const SQLHDBC dbc = h_.Connect();
        // The fresh connection matters because the answers are cached per connection, as
        // AnswersAreCached shows.
        ASSERT_NE(dbc, nullptr);
        SQLUSMALLINT setPos = 0xA5A5, bulk = 0xA5A5;
        EXPECT_EQ(SQLGetFunctions(dbc, SQL_API_SQLSETPOS, &setPos), SQL_SUCCESS);
        EXPECT_EQ(SQLGetFunctions(dbc, SQL_API_SQLBULKOPERATIONS, &bulk), SQL_SUCCESS);
        EXPECT_EQ(setPos, c.setPos ? SQL_TRUE : SQL_FALSE);
        EXPECT_EQ(bulk, c.bulk ? SQL_TRUE : SQL_FALSE);
        // The array form must agree with the single-function answers for the same connection.
        std::vector<SQLUSMALLINT> all(100, 0xA5A5);
        EXPECT_EQ(SQLGetFunctions(dbc, SQL_API_ALL_FUNCTIONS, all.data()), SQL_SUCCESS);
        EXPECT_EQ(all[SQL_API_SQLSETPOS], setPos);
        EXPECT_EQ(all[SQL_API_SQLBULKOPERATIONS], bulk);
        EXPECT_EQ(all[SQL_API_SQLFETCH], SQL_TRUE);
        // A bitmap of exactly the ODBC 3 size; the calls must agree here as well.
        std::vector<SQLUSMALLINT> bitmap(SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, 0xA5A5);
        EXPECT_EQ(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap.data()), SQL_SUCCESS);
        EXPECT_EQ(SQL_FUNC_EXISTS(bitmap.data(), SQL_API_SQLSETPOS), c.setPos ? SQL_TRUE : SQL_FALSE);
        EXPECT_EQ(SQL_FUNC_EXISTS(bitmap.data(), SQL_API_SQLBULKOPERATIONS),
                  c.bulk ? SQL_TRUE : SQL_FALSE);
        // SQLExtendedFetch is reported whatever the cursors claim.
        EXPECT_TRUE(SQL_FUNC_EXISTS(bitmap.data(), SQL_API_SQLEXTENDEDFETCH));
    }
}

// Asks the driver's test hook to confirm that its information-type lists are sorted.
TEST(GetInfoTable, ListsAreSorted) { EXPECT_TRUE(TEST_InfoTypeListsSorted()); }

}  // namespace
