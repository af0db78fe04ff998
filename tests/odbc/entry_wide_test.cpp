// Wide entry points: input text converted to UTF-8 (ill-formed text refused with a
// diagnostic), output written by the handler in UTF-8 and converted into the
// application's UTF-16 buffer inside the call, truncation reported as 01004.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlucode.h>

#include <cstring>
#include <string>

#include "odbc/dispatch/call_desc.h"
#include "odbc/entry/entry.h"
#include "platform/trace.h"
#include "support/call_objects.h"
#include "support/test_files.h"
#include "util/error_code.h"

namespace {

using WideEntryTest = CallObjectsTest;

TEST_F(WideEntryTest, IllFormedInputIsRefused) {
    SQLWCHAR lone[] = {'S', 0xD800, 'X', 0};
    SQLWCHAR out[16];
    SQLINTEGER length = 0;
    EXPECT_EQ(SQLNativeSqlW(o().hdbc, lone, SQL_NTS, out, 16, &length), SQL_ERROR);
    EXPECT_EQ(o().conn->errorCode, static_cast<uint32_t>(kErrCastValue));
    SQLWCHAR good[] = {'S', 0xD83D, 0xDE00, 0};
    EXPECT_EQ(SQLNativeSqlW(o().hdbc, good, SQL_NTS, out, 16, &length), SQL_ERROR);
    // Reached the handler, which finds the connection not open.
    EXPECT_EQ(o().conn->errorCode, static_cast<uint32_t>(kErrNotConnected));
    SQLWCHAR dsn[] = {'d', 0}, bad[] = {0xDC00, 0};
    EXPECT_EQ(SQLConnectW(o().hdbc, dsn, SQL_NTS, bad, SQL_NTS, dsn, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(o().conn->errorCode, static_cast<uint32_t>(kErrCastValue));
}

TEST(WideArg, Lengths) {
    SQLWCHAR text[] = {'a', 0xE9, 'z', 0};
    const struct {
        const SQLWCHAR *units;
        SQLLEN count;
        const char *utf8;
        SQLLEN length;
    } kCases[] = {
        {text, SQL_NTS, "a\xC3\xA9z", SQL_NTS},
        {text, 2, "a\xC3\xA9", SQL_NTS},
        {text, -7, "", -7},  // an invalid length reaches the handler as it was given
        {nullptr, 5, nullptr, SQL_NTS},
    };
    for (const auto &c : kCases) {
        WideArg arg(c.units, c.count);
        EXPECT_EQ(arg.error(), 0);
        if (c.utf8 == nullptr) EXPECT_EQ(arg.text(), nullptr);
        else EXPECT_STREQ(arg.text(), c.utf8);
        EXPECT_EQ(arg.length(), c.length);
    }
}

// A catalog argument's invalid length reaches the handler as the application gave
// it, as for every other wide entry and for the narrow form, so that it is refused
// there rather than searched for as an empty name.  The trace shows what the handler
// was given.
TEST_F(WideEntryTest, CatalogLengthsReachTheHandler) {
    TempDir dir;
    TraceOpenNamed(kTraceOdbc, dir.File("catalog.log"));
    SQLWCHAR x[] = {'x', 0};
    // (SQLTables takes such a length as SQL_NTS; SQLColumns refuses it.)
    EXPECT_EQ(SQLColumnsW(o().hstmt, x, -7, x, SQL_NTS, x, 1, x, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(o().stmt->errorCode, kErrArgumentValue);
    EXPECT_EQ(SQLSpecialColumnsW(o().hstmt, SQL_BEST_ROWID, x, SQL_NTS, x, -9, x, SQL_NTS,
                                 SQL_SCOPE_SESSION, SQL_NULLABLE),
              SQL_ERROR);
    EXPECT_EQ(SQLForeignKeysW(o().hstmt, x, 1, x, 1, x, 1, x, 1, x, 1, x, -100), SQL_ERROR);
    TraceClose(kTraceOdbc);
    const std::string trace = ReadFile(dir.File("catalog.log"));
    for (const char *line : {"cbTableQualifier=-7 ", "cbTableOwner=-3 ", "cbTableName=-3 ",
                             "cbTableOwner=-9 ", "cbFkTName=-100\n"}) {
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    }
}

// The scratch a handler writes into holds what the handler's length type allows, and
// at least four bytes per character of the application's buffer, so that the whole
// text is known whatever that buffer is.  The length handed to the handler is the
// scratch's, or the application's own negative length, which the handler refuses as it
// does for the narrow form.
TEST(NarrowOut, Sizes) {
    const struct {
        SQLLEN units, limit, bytes, length;
        bool buffer;
    } kCases[] = {
        {0, SHRT_MAX, SHRT_MAX, SHRT_MAX, true},
        {-4, SHRT_MAX, 0, -4, false},
        {10, SHRT_MAX, SHRT_MAX, SHRT_MAX, true},
        {30000, SHRT_MAX, SHRT_MAX, SHRT_MAX, true},
        {10, INT_MAX, SHRT_MAX, SHRT_MAX, true},
        {30000, INT_MAX, 120000, 120000, true},
    };
    for (const auto &c : kCases) {
        NarrowOut out(c.units, c.limit);
        EXPECT_EQ(out.error(), 0);
        EXPECT_EQ(out.bytes(), c.bytes) << c.units;
        EXPECT_EQ(out.length(), c.length) << c.units;
        EXPECT_EQ(out.buffer() != nullptr, c.buffer);
    }
}

// A handler writing "h\u00e9llo \U0001F600": 12 UTF-8 bytes, 8 UTF-16 units.
const char kText[] = "h\xC3\xA9llo \xF0\x9F\x98\x80";
SQLRETURN WriteText(StmtObj *, char *buffer, SQLSMALLINT size, SQLSMALLINT *length) {
    if (buffer != nullptr && size > 0) {
        strncpy(buffer, kText, static_cast<size_t>(size));
        buffer[size - 1] = '\0';
    }
    if (length != nullptr) *length = static_cast<SQLSMALLINT>(strlen(kText));
    return SQL_SUCCESS;
}
const CallDescriptor kWriteText = {"WriteText", "", 0, 1, kKindStmt, HandlerOf<&WriteText>::kHandler};

// The length reported is the whole text's in UTF-16 units, however small the
// application's buffer, and also without one.
TEST_F(WideEntryTest, OutputIsConvertedInsideTheCall) {
    const struct {
        SQLSMALLINT units;
        bool buffer;
        SQLRETURN rc;
        int error;
        std::u16string written;
    } kCases[] = {
        {32, true, SQL_SUCCESS, 0, u"h\u00e9llo \U0001F600"},
        {9, true, SQL_SUCCESS, 0, u"h\u00e9llo \U0001F600"},
        {8, true, SQL_SUCCESS_WITH_INFO, kErrTruncated, u"h\u00e9llo "},  // the pair is not split
        {3, true, SQL_SUCCESS_WITH_INFO, kErrTruncated, u"h\u00e9"},
        {2, true, SQL_SUCCESS_WITH_INFO, kErrTruncated, u"h"},
        {0, true, SQL_SUCCESS_WITH_INFO, kErrTruncated, u""},
        {0, false, SQL_SUCCESS, 0, u""},
        {4, false, SQL_SUCCESS, 0, u""},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.units << (c.buffer ? "" : " without a buffer"));
        SQLWCHAR app[32] = {};
        SQLSMALLINT length = -1;
        NarrowOut out(c.units, SHRT_MAX);
        WideOutput finish = {&out, c.buffer ? app : nullptr, c.units, &length, nullptr, true};
        EXPECT_EQ(CallODBCEx(kWriteText, o().hstmt, {out.buffer(), Clamp16(out.length()), &length},
                             WideHooks(0, &finish)),
                  c.rc);
        EXPECT_EQ(o().stmt->errorCode, c.error);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(app)), c.written);
        EXPECT_EQ(length, 8);  // the whole text in UTF-16 units
    }
}

}  // namespace
