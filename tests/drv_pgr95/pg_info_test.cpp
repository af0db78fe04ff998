// The back-end's information and option operations on records of its own handle
// tables (no server).
//
// 1. DRV_SetOption: a value the connection does not serve is negotiated down (75 with
//    the stored value readable through DRV_GetInfo); limits cut with 75.
// 2. DRV_GetInfo: answers from the connection (server version, names, settings), in
//    the form the code asks, and refusals by level.
#include "drv_pgr95/pg_info.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "drv_pgr95/conn_records.h"
#include "drv_pgr95/pg_records.h"
#include "util/error_code.h"
#include "util/utalloc.h"

namespace {

// Fixture that registers one environment, one connection and one statement record in the
// back-end's handle tables. The records are fixture members, so the tables point into the fixture,
// and TearDown destroys the tables.
class PgInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tables must exist before any HandleTableAdd, and a failure here stops the test
        // before any record is used.
        ASSERT_EQ(PgHandleTablesInit(), 0);
        ASSERT_EQ(HandleTableAdd(PgEnvTable(), &envH_, &env_), 0);
        ASSERT_EQ(HandleTableAdd(PgConnTable(), &connH_, &conn_), 0);
        // The connection record carries its own handle. 13011000 is the server version most
        // answers are checked against, and tests change it where an answer depends on it.
        conn_.handle = connH_;
        conn_.serverVersion = 13011000;
        // The statement is linked to its connection by pointer before it is registered, so answers
        // through the statement handle see the connection's settings.
        stmt_.conn = &conn_;
        ASSERT_EQ(HandleTableAdd(PgStmtTable(), &stmtH_, &stmt_), 0);
        // The cursor is tied to both the statement and the connection handles. StatementOptions
        // repeats this call for each case.
        SC_InitCursor(&stmt_.cursor, stmtH_, connH_, nullptr, &stmt_);
    }
    void TearDown() override {
        // Tests set user and database with s_strdup, so they are released with s_free; both start
        // null from value-initialisation.
        s_free(conn_.user);
        s_free(conn_.database);
        PgHandleTablesDestroy();
    }

    // Reads an integer answer. The preset -12345 would show through if the call reported success
    // without writing, and the reported length must be 4 bytes.
    int32_t Int(BeHandle h, uint32_t code) {
        int32_t v = -12345;
        uint16_t len = 0;
        EXPECT_EQ(DRV_GetInfo(h, code, &v, sizeof v, &len), 0) << std::hex << code;
        EXPECT_EQ(len, 4);
        return v;
    }
    // Reads a text answer into a 256-byte buffer. The reported length must equal strlen, so the
    // terminator is not counted.
    std::string Text(BeHandle h, uint32_t code) {
        char buf[256];
        uint16_t len = 0;
        EXPECT_EQ(DRV_GetInfo(h, code, buf, sizeof buf, &len), 0) << std::hex << code;
        EXPECT_EQ(len, std::strlen(buf));
        return buf;
    }
    // Passes the value by address, the form DRV_SetOption takes here for integer options.
    int Set(BeHandle h, uint32_t code, int32_t value) { return DRV_SetOption(h, code, &value); }

    PgEnvRec env_{};
    PgConnRec conn_{};
    PgStmtRec stmt_{};
    Handle envH_ = 0, connH_ = 0, stmtH_ = 0;
};

// Bases to which an SQL_... information type is added: kInfoInt asks for the answer as an integer,
// kInfoText asks for it as text.
constexpr uint32_t kInfoInt = 0x22040000;
constexpr uint32_t kInfoText = 0x21040000;

// One statement-option case: the connection settings to apply, the code and value to set, the
// expected return code and the value then read back.
struct OptionCase {
    const char *name;
    int32_t sensitivity;  // data-source dynamic-cursor sensitivity (2 disabled)
    bool dynamicAllowed;
    int32_t noRowsetLimit;
    int32_t rowCap;
    uint32_t code;
    int32_t value;
    int rc;
    int32_t stored;  // read back with the same code; not read when -1
};

// Cases run in order against one statement. Examples: 500 rows are cut to 100 unless noRowsetLimit
// is 1. A max-rows value of 0 is raised to a rowCap of 50, while 20 is kept.
const OptionCase kOptionCases[] = {
    {"rowset size cut", 0, true, 0, 0, 0x32030009, 500, kErrOptionChanged, 100},
    {"rowset size without a limit", 0, true, 1, 0, 0x32030009, 500, 0, 500},
    {"dynamic, sensitivity disabled", 2, true, 0, 0, 0x32030006, SQL_CURSOR_DYNAMIC, kErrOptionChanged, SQL_CURSOR_STATIC},
    {"keyset, sensitivity disabled", 2, true, 0, 0, 0x32030006, SQL_CURSOR_KEYSET_DRIVEN, kErrOptionChanged, SQL_CURSOR_STATIC},
    {"dynamic before it is allowed", 0, false, 0, 0, 0x32030006, SQL_CURSOR_DYNAMIC, kErrOptionChanged, SQL_CURSOR_KEYSET_DRIVEN},
    {"dynamic", 0, true, 0, 0, 0x32030006, SQL_CURSOR_DYNAMIC, 0, SQL_CURSOR_DYNAMIC},
    {"row versions become values", 0, true, 0, 0, 0x32030007, SQL_CONCUR_ROWVER, kErrOptionChanged, SQL_CONCUR_VALUES},
    {"lock kept", 0, true, 0, 0, 0x32030007, SQL_CONCUR_LOCK, 0, SQL_CONCUR_LOCK},
    {"read-only kept", 0, true, 0, 0, 0x32030007, SQL_CONCUR_READ_ONLY, 0, SQL_CONCUR_READ_ONLY},
    {"max rows under MAXROWS", 0, true, 0, 50, 0x32030001, 0, kErrOptionChanged, 50},
    {"max rows below MAXROWS", 0, true, 0, 50, 0x32030001, 20, 0, 20},
    {"keyset size cut", 0, true, 0, 0, 0x32030008, 6000, kErrOptionChanged, 5000},
    {"keyset size before it is allowed", 0, false, 0, 0, 0x32030008, 5, kErrOptionChanged, 0},
    {"values-columns mode out of range", 0, true, 0, 0, 0x3203041A, 3, kErrArgumentValue, 1},
    {"asynchronous", 0, true, 0, 0, 0x32030004, 1, kErrOptionChanged, -1},
    {"an option it does not set", 0, true, 0, 0, 0x32030005, 1, kErrNotCapable, -1},
    {"a text option", 0, true, 0, 0, 0x31030000 + 1226, 1, kErrNotCapable, -1},
};

TEST_F(PgInfoTest, StatementOptions) {
    for (const OptionCase &c : kOptionCases) {
        SCOPED_TRACE(c.name);
        // Re-initialised for each case so that a value stored by an earlier case is not read back
        // by a later one; maxRows is reset separately.
        SC_InitCursor(&stmt_.cursor, stmtH_, connH_, nullptr, &stmt_);
        stmt_.maxRows = 0;
        conn_.settings.dynCursSensitivity = c.sensitivity;
        conn_.settings.noRowsetLimit = c.noRowsetLimit;
        conn_.settings.rowCap = c.rowCap;
        // dynamicAllowed is forced here. CapabilitiesAllowDynamicCursors shows that it is
        // otherwise turned on only by a capability query.
        conn_.dynamicAllowed = c.dynamicAllowed ? 1 : 0;
        EXPECT_EQ(Set(stmtH_, c.code, c.value), c.rc);
        // Reading back with the same code must give the value the option was negotiated to, not
        // the value asked for.
        if (c.stored != -1) {
            EXPECT_EQ(Int(stmtH_, c.code), c.stored);
        }
    }
}

TEST_F(PgInfoTest, RefusalsByLevel) {
    int32_t v = 0;
    uint16_t len = 0;
    // 0x7777 is not a registered handle, so the call fails with an argument error whatever the
    // code.
    EXPECT_EQ(DRV_GetInfo(0x7777, 0x32030006, &v, sizeof v, &len), kErrArgumentValue);
    EXPECT_EQ(DRV_GetInfo(stmtH_, 0x32030004, &v, sizeof v, &len), kErrNotSupported);
    EXPECT_EQ(DRV_GetInfo(connH_, kInfoInt + SQL_DM_VER, &v, sizeof v, &len), kErrNotSupported);
    EXPECT_EQ(DRV_GetInfo(connH_, 0x22019999, &v, sizeof v, &len), kErrNotSupported);
    EXPECT_EQ(DRV_GetInfo(envH_, 0x11019999, &v, sizeof v, &len), kErrNotSupported);
    // The environment handle answers this text question with the back-end's name.
    EXPECT_EQ(Text(envH_, 0x11010000), "postgres");
    // Setting is refused in three ways: kErrNotCapable for these codes, kErrArgumentValue for an
    // unknown handle, and kErrNotSupported for the code given to the statement handle.
    EXPECT_EQ(Set(envH_, 0x12030000, 1), kErrNotCapable);
    EXPECT_EQ(Set(0x7777, 0x32030009, 1), kErrArgumentValue);
    EXPECT_EQ(Set(stmtH_, 0x42030000, 1), kErrNotSupported);
    EXPECT_EQ(Set(connH_, 0x2103006D, 0), kErrNotCapable);
}

TEST_F(PgInfoTest, RowCountOfTheLastExecution) {
    // Only a data-changing request reports its row count. After a select, the same stored count of
    // 3 is answered as -1.
    stmt_.request.kind = kRequestDml;
    stmt_.rowCount = 3;
    EXPECT_EQ(Int(stmtH_, 0x32010000), 3);
    stmt_.request.kind = kRequestSelect;
    EXPECT_EQ(Int(stmtH_, 0x32010000), -1);
}

TEST_F(PgInfoTest, CapabilitiesAllowDynamicCursors) {
    // The capability query itself turns dynamicAllowed on. Dynamic cursors are therefore allowed
    // only after the capabilities have been asked for.
    EXPECT_EQ(conn_.dynamicAllowed, 0);
    EXPECT_EQ(Int(connH_, 0x22010011), 0x159F);
    EXPECT_EQ(conn_.dynamicAllowed, 1);
    // With noAutocommit set, the answer loses one bit: 0x159F minus 0x100 is 0x149F.
    conn_.settings.noAutocommit = 1;
    EXPECT_EQ(Int(connH_, 0x22010011), 0x149F);
}

TEST_F(PgInfoTest, AnswersFromTheConnection) {
    // The test expects two-digit major, two-digit minor and four-digit patch. 13011000 splits into
    // 13, 11 and 0, giving 13.11.0000; 9006024 gives 09.06.0024.
    EXPECT_EQ(Text(connH_, kInfoText + SQL_DBMS_VER), "13.11.0000");
    conn_.serverVersion = 9006024;
    EXPECT_EQ(Text(connH_, kInfoText + SQL_DBMS_VER), "09.06.0024");
    EXPECT_EQ(Text(connH_, kInfoText + SQL_DBMS_NAME), "PostgreSQL");
    EXPECT_EQ(Text(connH_, kInfoText + SQL_IDENTIFIER_QUOTE_CHAR), "\"");
    // With quoted identifiers turned off, the quote character is answered as a single space.
    conn_.settings.noQuotedIds = 1;
    EXPECT_EQ(Text(connH_, kInfoText + SQL_IDENTIFIER_QUOTE_CHAR), " ");
    // The user name is answered in lower case, so Alice comes back as alice.
    conn_.user = s_strdup("Alice");
    EXPECT_EQ(Text(connH_, kInfoText + SQL_USER_NAME), "alice");
    // Without a database the server takes the role's name.
    EXPECT_EQ(Text(connH_, kInfoText + SQL_DATABASE_NAME), "alice");
    conn_.database = s_strdup("shop");
    EXPECT_EQ(Text(connH_, kInfoText + SQL_DATABASE_NAME), "shop");
    // This code also answers with the connection's database name.
    EXPECT_EQ(Text(connH_, 0x2101000D), "shop");
    // Every identifier-length question is answered with 63.
    for (uint16_t t : {SQL_MAX_IDENTIFIER_LEN, SQL_MAX_COLUMN_NAME_LEN, SQL_MAX_TABLE_NAME_LEN,
                       SQL_MAX_SCHEMA_NAME_LEN, SQL_MAX_CURSOR_NAME_LEN})
        EXPECT_EQ(Int(connH_, kInfoInt + t), 63) << t;
    // The answer is 1 by default and becomes 0 once multipleActive is set.
    EXPECT_EQ(Int(connH_, kInfoInt + SQL_MAX_CONCURRENT_ACTIVITIES), 1);
    conn_.multipleActive = 1;
    EXPECT_EQ(Int(connH_, kInfoInt + SQL_MAX_CONCURRENT_ACTIVITIES), 0);
    EXPECT_EQ(Int(connH_, kInfoInt + SQL_SCROLL_OPTIONS), 31);
    // Setting dynCursSensitivity to 2 drops the answer from 31 to 17.
    conn_.settings.dynCursSensitivity = 2;
    EXPECT_EQ(Int(connH_, kInfoInt + SQL_SCROLL_OPTIONS), 17);
    // Asked in the other form: the empty text, or 0.
    EXPECT_EQ(Text(connH_, kInfoText + SQL_MAX_IDENTIFIER_LEN), "");
    EXPECT_EQ(Int(connH_, kInfoInt + SQL_DBMS_NAME), 0);
}

// The driver's name is the file it was loaded from, not a name of another platform.
TEST_F(PgInfoTest, DriverNameIsTheLibraryFile) {
    // readlink does not terminate the path, so the buffer starts zeroed and at most its size minus
    // one bytes are read.
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const char *base = std::strrchr(exe, '/');
    // Here the back-end is linked into the test executable, so the expected name is the
    // executable's base name, or the whole path when it has no slash.
    EXPECT_EQ(Text(connH_, kInfoText + SQL_DRIVER_NAME), base != nullptr ? base + 1 : exe);
}

// The escape answers say what the rewriter does.
TEST_F(PgInfoTest, EscapeAnswers) {
    EXPECT_EQ(Text(connH_, kInfoText + SQL_LIKE_ESCAPE_CLAUSE), "Y");
    EXPECT_EQ(Text(connH_, kInfoText + SQL_OUTER_JOINS), "Y");
    const uint32_t modern = SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_FULL | SQL_OJ_NESTED |
                            SQL_OJ_NOT_ORDERED | SQL_OJ_INNER | SQL_OJ_ALL_COMPARISON_OPS;
    EXPECT_EQ(static_cast<uint32_t>(Int(connH_, kInfoInt + SQL_OJ_CAPABILITIES)), modern);
    // Code 65003 gets the same answer as SQL_OJ_CAPABILITIES.
    EXPECT_EQ(static_cast<uint32_t>(Int(connH_, kInfoInt + 65003)), modern);
    // With a 7.0 version the outer-join answer narrows to left, right and inner. The string,
    // system and time-date checks below also run with this version.
    conn_.serverVersion = 7000000;
    EXPECT_EQ(static_cast<uint32_t>(Int(connH_, kInfoInt + SQL_OJ_CAPABILITIES)),
              static_cast<uint32_t>(SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_INNER));
    const uint32_t strings = static_cast<uint32_t>(Int(connH_, kInfoInt + SQL_STRING_FUNCTIONS));
    EXPECT_TRUE(strings & SQL_FN_STR_LOCATE_2);
    EXPECT_FALSE(strings & SQL_FN_STR_LOCATE);   // no three-argument form
    EXPECT_FALSE(strings & SQL_FN_STR_SOUNDEX);  // not in the server without an extension
    EXPECT_EQ(Int(connH_, kInfoInt + SQL_SYSTEM_FUNCTIONS),
              SQL_FN_SYS_USERNAME | SQL_FN_SYS_DBNAME | SQL_FN_SYS_IFNULL);
    const uint32_t dates = static_cast<uint32_t>(Int(connH_, kInfoInt + SQL_TIMEDATE_FUNCTIONS));
    EXPECT_FALSE(dates & SQL_FN_TD_TIMESTAMPADD);
    EXPECT_TRUE(dates & SQL_FN_TD_YEAR);
}

// Schemas and catalogs are claimed where the catalog calls report them: schemas from
// 7.3, the connection's database as the catalog from 8.2; each claim whole (usage,
// term, separator, location) or not at all.
TEST_F(PgInfoTest, SchemaAndCatalogAnswersFollowTheServer) {
    // All five usage flags together; the table expects either all of them or none.
    constexpr int32_t kEveryUsage = SQL_SU_DML_STATEMENTS | SQL_SU_PROCEDURE_INVOCATION |
                                    SQL_SU_TABLE_DEFINITION | SQL_SU_INDEX_DEFINITION |
                                    SQL_SU_PRIVILEGE_DEFINITION;
    // Neighbouring versions bracket the thresholds: 8002000 and 8001023 for the catalog claims,
    // and 7003021 and 7002008 for the schema claims.
    const struct {
        int32_t version;
        int32_t schemaUsage;
        const char *schemaTerm;
        int32_t catalogUsage;
        const char *catalogName, *separator, *catalogTerm;
        int32_t location;
    } kCases[] = {
        {13011000, kEveryUsage, "schema", kEveryUsage, "Y", ".", "database", SQL_CL_START},
        {8002000, kEveryUsage, "schema", kEveryUsage, "Y", ".", "database", SQL_CL_START},
        {8001023, kEveryUsage, "schema", 0, "N", "", "", 0},
        {7003021, kEveryUsage, "schema", 0, "N", "", "", 0},
        {7002008, 0, "", 0, "N", "", "", 0},
    };
    // serverVersion is changed for each case, and every answer is read again after the change.
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.version);
        conn_.serverVersion = c.version;
        EXPECT_EQ(Int(connH_, kInfoInt + SQL_SCHEMA_USAGE), c.schemaUsage);
        EXPECT_EQ(Text(connH_, kInfoText + SQL_SCHEMA_TERM), c.schemaTerm);
        EXPECT_EQ(Int(connH_, kInfoInt + SQL_CATALOG_USAGE), c.catalogUsage);
        EXPECT_EQ(Text(connH_, kInfoText + SQL_CATALOG_NAME), c.catalogName);
        EXPECT_EQ(Text(connH_, kInfoText + SQL_CATALOG_NAME_SEPARATOR), c.separator);
        EXPECT_EQ(Text(connH_, kInfoText + SQL_CATALOG_TERM), c.catalogTerm);
        EXPECT_EQ(Int(connH_, kInfoInt + SQL_CATALOG_LOCATION), c.location);
    }
}

TEST_F(PgInfoTest, ConversionTable) {
    // A request of type 2 is refused and leaves count at zero and table null.
    OpTableRequest req{};
    req.type = 2;
    EXPECT_EQ(DRV_GetOpTable(connH_, &req), kErrNotCapable);
    EXPECT_EQ(req.count, 0);
    EXPECT_EQ(req.table, nullptr);
    // The SQL-type table has nine entries, the last for SQL_TIMESTAMP with the conversion mask
    // 0x800.
    req.type = kOpTableSqlTypes;
    EXPECT_EQ(DRV_GetOpTable(connH_, &req), 0);
    ASSERT_EQ(req.count, 9);
    EXPECT_EQ(req.table[8].sqlType, SQL_TIMESTAMP);
    EXPECT_EQ(req.table[8].conversions, 0x800u);
    // A null request gives an argument error.
    EXPECT_EQ(DRV_GetOpTable(connH_, nullptr), kErrArgumentValue);
}

// TEST_PgInfoTableSorted is the back-end's own check that its table of fixed answers is in sorted
// order; it needs no fixture.
TEST(PgInfoTable, FixedAnswersAreSorted) { EXPECT_TRUE(TEST_PgInfoTableSorted()); }

}  // namespace
