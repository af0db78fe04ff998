// The catalog and type-information handlers over a recording back-end table: the
// argument block each call builds (defaults, quotes, the table-type list and the
// IncludeViews and IncludeAll settings), required names and lengths, the statement's
// state after success and failure, and the block's texts freed as they stand after
// the slot (which may replace the type list).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "drv_pgr95/catalog_args.h"
#include "odbc/handles/call_handlers.h"
#include "support/call_objects.h"
#include "util/error_code.h"
#include "util/msg_list.h"
#include "util/utalloc.h"

namespace {

using Texts = std::vector<std::optional<std::string>>;

// What the recording slots saw, and what they answer.
struct Seen {
    std::string slot;
    Texts texts;
    std::vector<uint16_t> nums;
    int16_t typeInfo = -1;
    int result = 0;
    bool replaceTypeList = false;
};
Seen g_seen;

int Record(const char *slot, CatalogArgs *args) {
    g_seen.slot = slot;
    g_seen.texts.clear();
    for (char *t : args->texts) g_seen.texts.push_back(t ? std::optional<std::string>(t) : std::nullopt);
    g_seen.nums.assign(args->nums, args->nums + kCatalogNumMax);
    if (g_seen.replaceTypeList && args->texts[3] != nullptr) {
        // As the back-end does: its own text in place of the list.
        s_free(args->texts[3]);
        args->texts[3] = s_strdup(" OR( c.relkind = 'r' ) ");
    }
    return g_seen.result;
}

#define QV_RECORDING_SLOT(name) \
    [](BeHandle, CatalogArgs *a) { return Record(#name, a); }

int GetErrors(BeHandle, MessageList *out) {
    if (g_seen.result == 0) return 0;
    out->count = 1;
    out->texts = static_cast<char **>(s_alloc(1, sizeof(char *)));
    out->texts[0] = s_strdup("[PostgreSQL Server]no catalog[SQLSTATE:S1000]");
    return 0;
}

BackendOps MakeOps() {
    BackendOps ops{};
    ops.DRV_GetErrors = GetErrors;
    ops.DRV_CloseCursor = [](BeHandle) { return 0; };
    ops.DRV_DDColumnPrivileges = QV_RECORDING_SLOT(ColumnPrivileges);
    ops.DRV_DDColumns = QV_RECORDING_SLOT(Columns);
    ops.DRV_DDForeignKeys = QV_RECORDING_SLOT(ForeignKeys);
    ops.DRV_DDPrimaryKeys = QV_RECORDING_SLOT(PrimaryKeys);
    ops.DRV_DDProcedureColumns = QV_RECORDING_SLOT(ProcedureColumns);
    ops.DRV_DDProcedures = QV_RECORDING_SLOT(Procedures);
    ops.DRV_DDSpecialColumns = QV_RECORDING_SLOT(SpecialColumns);
    ops.DRV_DDStatistics = QV_RECORDING_SLOT(Statistics);
    ops.DRV_DDTablePrivileges = QV_RECORDING_SLOT(TablePrivileges);
    ops.DRV_DDTables = QV_RECORDING_SLOT(Tables);
    ops.DRV_DDTypeInfo = [](BeHandle, int16_t type) {
        g_seen.slot = "TypeInfo";
        g_seen.typeInfo = type;
        return g_seen.result;
    };
    return ops;
}
const BackendOps kOps = MakeOps();

class CatalogHandlers : public CallObjectsTest {
protected:
    void SetUp() override {
        CallObjectsTest::SetUp();
        g_seen = Seen{};
        iface_.ops = &kOps;
        o().stmt->backend = &iface_;
        o().conn->backendIface = iface_;
    }
    BackendIface iface_{};
};

SQLCHAR *T(const char *text) { return reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)); }

// 1. Defaults and quotes: a null pattern becomes "%", a null plain text "", and one
//    pair of surrounding quotes (single or double) is dropped from a name.
TEST_F(CatalogHandlers, ArgumentBlocks) {
    const SQLHSTMT h = o().hstmt;
    ASSERT_EQ(SQLColumns(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(g_seen.slot, "Columns");
    EXPECT_EQ(g_seen.texts, (Texts{"", "%", "%", "%", std::nullopt, std::nullopt}));
    EXPECT_EQ(o().stmt->state, kStmtActive);
    EXPECT_TRUE(o().stmt->flags & kStmtHasResult);

    ASSERT_EQ(SQLPrimaryKeys(h, T("c"), SQL_NTS, T("'s'"), SQL_NTS, T("\"Tab\""), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(g_seen.texts, (Texts{"c", "s", "Tab", std::nullopt, std::nullopt, std::nullopt}));
    ASSERT_EQ(SQLPrimaryKeys(h, nullptr, 0, T("\""), SQL_NTS, T("'x\""), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(g_seen.texts[1], "\"");
    EXPECT_EQ(g_seen.texts[2], "'x\"");
    ASSERT_EQ(SQLPrimaryKeys(h, nullptr, 0, nullptr, 0, T("orders_x"), 6), SQL_SUCCESS);
    EXPECT_EQ(g_seen.texts[2], "orders");

    ASSERT_EQ(SQLSpecialColumns(h, SQL_ROWVER, nullptr, 0, nullptr, 0, T("t"), SQL_NTS,
                                SQL_SCOPE_TRANSACTION, SQL_NO_NULLS),
              SQL_SUCCESS);
    EXPECT_EQ(g_seen.nums, (std::vector<uint16_t>{SQL_ROWVER, SQL_SCOPE_TRANSACTION, SQL_NO_NULLS}));
    ASSERT_EQ(SQLStatistics(h, nullptr, 0, nullptr, 0, T("t"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK),
              SQL_SUCCESS);
    EXPECT_EQ(g_seen.nums, (std::vector<uint16_t>{SQL_INDEX_UNIQUE, SQL_QUICK, 0}));
    ASSERT_EQ(SQLForeignKeys(h, nullptr, 0, nullptr, 0, T("p"), SQL_NTS, nullptr, 0, nullptr, 0,
                             nullptr, 0),
              SQL_SUCCESS);
    EXPECT_EQ(g_seen.texts, (Texts{"", "", "p", "", "", ""}));
    ASSERT_EQ(SQLProcedureColumns(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(g_seen.texts, (Texts{"", "%", "%", "%", std::nullopt, std::nullopt}));
    ASSERT_EQ(SQLProcedures(h, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLTablePrivileges(h, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(g_seen.texts, (Texts{"", "%", "%", std::nullopt, std::nullopt, std::nullopt}));
    ASSERT_EQ(SQLColumnPrivileges(h, nullptr, 0, nullptr, 0, T("t"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(g_seen.texts, (Texts{"", "", "t", "%", std::nullopt, std::nullopt}));
}

// 2. A required name that is null, or a negative length other than SQL_NTS, is S1009
//    before anything is called; SQLTables takes such a length as SQL_NTS.
TEST_F(CatalogHandlers, RefusedArguments) {
    const SQLHSTMT h = o().hstmt;
    const struct {
        const char *what;
        SQLRETURN (*call)(SQLHSTMT);
    } kCases[] = {
        {"PrimaryKeys null table",
         [](SQLHSTMT s) { return SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"SpecialColumns null table",
         [](SQLHSTMT s) { return SQLSpecialColumns(s, 1, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0); }},
        {"Statistics null table",
         [](SQLHSTMT s) { return SQLStatistics(s, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0); }},
        {"ColumnPrivileges null table",
         [](SQLHSTMT s) { return SQLColumnPrivileges(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"Columns length -5",
         [](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, nullptr, 0, T("t"), -5, nullptr, 0); }},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        g_seen.slot.clear();
        EXPECT_EQ(c.call(h), SQL_ERROR);
        EXPECT_EQ(o().stmt->errorCode, kErrArgumentValue);
        EXPECT_TRUE(g_seen.slot.empty());
        EXPECT_EQ(o().stmt->state, kStmtIdle);
    }
    ASSERT_EQ(SQLTables(h, nullptr, 0, nullptr, 0, T("t"), -5, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(g_seen.texts[2], "t");
}

// 2a. With SQL_ATTR_METADATA_ID on, the names are identifiers: unquoted ones folded to
//     lower case (A to Z only) without trailing blanks, quoted ones as written with a
//     doubled quote made one; a pattern argument's "_" and "%" escaped so that they
//     match themselves; a pattern argument left out is S1009 (it cannot stand for
//     every name); the table-type list stays a list.
TEST_F(CatalogHandlers, IdentifierArguments) {
    const SQLHSTMT h = o().hstmt;
    o().stmt->metadataId = true;
    const struct {
        const char *given;
        const char *asPattern;  // the column of SQLColumns
        const char *asPlain;    // the catalog
    } kCases[] = {
        {"Orders", "orders", "orders"},
        {"ORDERS  ", "orders", "orders"},
        {"\"Orders\"", "Orders", "Orders"},
        {"\"a\"\"b\"", "a\"b", "a\"b"},
        {"c_i%", "c\\_i\\%", "c_i%"},
        {"\"C_I%\"", "C\\_I\\%", "C_I%"},
        {"%", "\\%", "%"},
        {"Été", "Été", "Été"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.given);
        ASSERT_EQ(SQLColumns(h, T(c.given), SQL_NTS, T("s"), SQL_NTS, T("t"), SQL_NTS, T(c.given), SQL_NTS),
                  SQL_SUCCESS);
        EXPECT_EQ(g_seen.texts[0], c.asPlain);
        EXPECT_EQ(g_seen.texts[3], c.asPattern);
    }
    EXPECT_EQ(SQLColumns(h, nullptr, 0, T("s"), SQL_NTS, T("t"), SQL_NTS, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(o().stmt->errorCode, kErrArgumentValue);
    ASSERT_EQ(SQLTables(h, nullptr, 0, T("S"), SQL_NTS, T("T"), SQL_NTS, T("TABLE"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(g_seen.texts, (Texts{"", "s", "t", "'TABLE'", std::nullopt, std::nullopt}));
    o().stmt->metadataId = false;
}

// 3. The table-type list: quoted item by item, VIEW added under IncludeViews when
//    TABLE is asked for, the empty text (never a missing one) under IncludeAll; the
//    block's texts are freed as the slot left them (the leak check sees the list the
//    slot replaced and the one it put in).
TEST_F(CatalogHandlers, TableTypeLists) {
    const struct {
        uint16_t flags;
        const char *list;
        std::optional<std::string> seen;
    } kCases[] = {
        {0, "TABLE, VIEW", "'TABLE','VIEW'"},
        {0, "'TABLE'", "'TABLE'"},
        {0, "%", "%"},
        {0, nullptr, ""},
        {kConnIncludeViews, "TABLE", "'TABLE','VIEW'"},
        {kConnIncludeViews, "table", "'table'"},
        {kConnIncludeViews, "TABLE,VIEW", "'TABLE','VIEW'"},
        {kConnIncludeAll, "TABLE", ""},
        {kConnIncludeAll | kConnIncludeViews, nullptr, ""},
    };
    for (bool replace : {false, true}) {
        g_seen.replaceTypeList = replace;
        for (const auto &c : kCases) {
            SCOPED_TRACE(c.list ? c.list : "(null)");
            o().conn->connFlags = c.flags;
            ASSERT_EQ(SQLTables(o().hstmt, nullptr, 0, nullptr, 0, nullptr, 0, T(c.list ? c.list : ""),
                                c.list ? SQL_NTS : 0),
                      SQL_SUCCESS);
            EXPECT_EQ(g_seen.texts[3], c.seen);
        }
    }
}

// 3a. The list ODBC's special values ask for is decided on the application's own
//     arguments: an empty string is not a null one, which stands for every name.
TEST_F(CatalogHandlers, TablesNamesTheListItsSpecialValuesAskFor) {
    const struct {
        const char *catalog, *schema, *table, *types;
        uint16_t list;
    } kCases[] = {
        {"%", "", "", nullptr, kTablesListCatalogs},
        {"%", "", "", "TABLE", kTablesListCatalogs},
        {"", "%", "", nullptr, kTablesListSchemas},
        {"", "", "", "%", kTablesListTypes},
        {"%", nullptr, "", nullptr, kTablesListNone},
        {"%", "", nullptr, nullptr, kTablesListNone},
        {nullptr, "%", "", nullptr, kTablesListNone},
        {"", nullptr, "", "%", kTablesListNone},
        {"", "", nullptr, "%", kTablesListNone},
        {"%", "s", "", nullptr, kTablesListNone},
        {"", "%", "t", nullptr, kTablesListNone},
        {"", "", "", "%,TABLE", kTablesListNone},
        {"%%", "", "", nullptr, kTablesListNone},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(::testing::Message() << (c.catalog ? c.catalog : "(null)") << " / "
                                          << (c.schema ? c.schema : "(null)") << " / "
                                          << (c.table ? c.table : "(null)") << " / "
                                          << (c.types ? c.types : "(null)"));
        const auto arg = [](const char *text) { return text != nullptr ? T(text) : nullptr; };
        ASSERT_EQ(SQLTables(o().hstmt, arg(c.catalog), SQL_NTS, arg(c.schema), SQL_NTS, arg(c.table), SQL_NTS,
                            arg(c.types), SQL_NTS),
                  SQL_SUCCESS);
        EXPECT_EQ(g_seen.nums[0], c.list);
    }
    // A length counts as well as a terminator does.
    ASSERT_EQ(SQLTables(o().hstmt, T("%x"), 1, T("x"), 0, T("y"), 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(g_seen.nums[0], kTablesListCatalogs);
}

// 4. A failing slot: SQL_ERROR with its code and the back-end's message, the statement
//    idle without a result.  A catalog call on a statement with a result closes it.
TEST_F(CatalogHandlers, FailureLeavesTheStatementIdle) {
    ASSERT_EQ(SQLTables(o().hstmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(o().stmt->state, kStmtActive);
    g_seen.result = kErrSyntax;
    EXPECT_EQ(SQLColumns(o().hstmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(o().stmt->errorCode, kErrSyntax);
    EXPECT_EQ(o().stmt->state, kStmtIdle);
    EXPECT_FALSE(o().stmt->flags & kStmtHasResult);
    SQLCHAR state[6] = {}, text[256] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, o().hstmt, 1, state, &native, text, sizeof text, &len),
              SQL_SUCCESS);
    EXPECT_NE(std::string(reinterpret_cast<char *>(text)).find("no catalog"), std::string::npos);
}

// 5. SQLGetTypeInfo hands the asked type to the back-end and opens its result.
TEST_F(CatalogHandlers, TypeInfo) {
    ASSERT_EQ(SQLGetTypeInfo(o().hstmt, SQL_ALL_TYPES), SQL_SUCCESS);
    EXPECT_EQ(g_seen.typeInfo, 0);
    EXPECT_EQ(o().stmt->state, kStmtActive);
    ASSERT_EQ(SQLGetTypeInfoW(o().hstmt, SQL_DECIMAL), SQL_SUCCESS);
    EXPECT_EQ(g_seen.typeInfo, SQL_DECIMAL);
    g_seen.result = kErrMemory;
    EXPECT_EQ(SQLGetTypeInfo(o().hstmt, SQL_CHAR), SQL_ERROR);
    EXPECT_EQ(o().stmt->errorCode, kErrMemory);
}

TEST(TableTypeListQuote, Lists) {
    const struct {
        const char *in, *out;
    } kCases[] = {
        {"TABLE, VIEW", "'TABLE','VIEW'"},
        {"'TABLE'", "'TABLE'"},
        {"%", "%"},
        {"%,TABLE", "%"},
        {"", ""},
        {"TABLE,,VIEW", "'TABLE','','VIEW'"},
        {"  SYSTEM TABLE  ,  VIEW ", "'SYSTEM TABLE','VIEW'"},
        {"   ", "''"},
        {"\"T\"", "'\"T\"'"},
        {"a'b", "'ab'"},
    };
    for (const auto &c : kCases) {
        char *q = TableTypeListQuote(c.in);
        EXPECT_STREQ(q, c.out) << c.in;
        s_free(q);
    }
    EXPECT_EQ(TableTypeListQuote(nullptr), nullptr);
}

}  // namespace
