// Wide entry points: input text converted to UTF-8 (ill-formed text refused with a
// diagnostic), output written by the handler in UTF-8 and converted into the
// application's UTF-16 buffer inside the call, truncation reported as 01004.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlucode.h>

#include <cstring>
#include <string>

#include "odbc/call_desc.h"
#include "odbc/entry.h"
#include "odbc/error_table.h"
#include "support/call_objects.h"

namespace {

using WideEntryTest = CallObjectsTest;

TEST_F(WideEntryTest, IllFormedInputIsRefused) {
    SQLWCHAR lone[] = {'S', 0xD800, 'X', 0};
    EXPECT_EQ(SQLPrepareW(o().hstmt, lone, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(o().stmt->errorCode, kErrCastValue);
    SQLWCHAR good[] = {'S', 0xD83D, 0xDE00, 0};
    EXPECT_EQ(SQLPrepareW(o().hstmt, good, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(o().stmt->errorCode, kErrNotSupported);  // reached the handler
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

// The byte length handed to a handler is four per character, capped at the largest
// value of the handler's length type.
TEST(NarrowOut, Sizes) {
    const struct {
        SQLLEN units, limit, bytes;
        bool buffer;
    } kCases[] = {
        {0, SHRT_MAX, 0, false},
        {-4, SHRT_MAX, 0, false},
        {10, SHRT_MAX, 40, true},
        {8191, SHRT_MAX, 32764, true},
        {8192, SHRT_MAX, SHRT_MAX, true},
        {30000, SHRT_MAX, SHRT_MAX, true},
        {30000, INT_MAX, 120000, true},
    };
    for (const auto &c : kCases) {
        NarrowOut out(c.units, c.limit);
        EXPECT_EQ(out.error(), 0);
        EXPECT_EQ(out.bytes(), c.bytes) << c.units;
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

TEST_F(WideEntryTest, OutputIsConvertedInsideTheCall) {
    const struct {
        SQLSMALLINT units;
        SQLRETURN rc;
        int error;
        std::u16string written;
    } kCases[] = {
        {32, SQL_SUCCESS, 0, u"h\u00e9llo \U0001F600"},
        {9, SQL_SUCCESS, 0, u"h\u00e9llo \U0001F600"},
        {8, SQL_SUCCESS_WITH_INFO, kErrTruncated, u"h\u00e9llo "},  // the pair is not split
        {3, SQL_SUCCESS_WITH_INFO, kErrTruncated, u"h\u00e9"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.units);
        SQLWCHAR app[32];
        SQLSMALLINT length = -1;
        NarrowOut out(c.units, SHRT_MAX);
        WideOutput finish = {&out, app, c.units, &length, nullptr, true};
        EXPECT_EQ(CallODBCEx(kWriteText, o().hstmt, {out.buffer(), Clamp16(out.bytes()), &length},
                             WideHooks(0, &finish)),
                  c.rc);
        EXPECT_EQ(o().stmt->errorCode, c.error);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(app)), c.written);
        EXPECT_EQ(length, 8);  // the whole text in UTF-16 units
    }
}

}  // namespace
