// The native-SQL slot through the operations table, live: the application sees '?'
// where it wrote a marker (never the internal marker byte), escapes rewritten for the
// connected server, truncation reported, and bad handles and escapes refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/pg_backend_util.h"
#include "util/error_code.h"

namespace {

class PgNativeSqlTest : public pgtest::BackendTest {};

TEST_F(PgNativeSqlTest, RewritesForTheConnectedServer) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    ASSERT_NE(c, 0u);

    static const struct {
        const char *in;
        const char *out;
    } kCases[] = {
        {"select ? from t where a = ?", "select ? from t where a = ?"},
        {"select 'what?' , ?", "select 'what?' , ?"},
        {"select {fn ucase(?)}", "select upper(?)"},
        {"select * from {oj a left outer join b on a.x = b.x}",
         "select * from  a left outer join b on a.x = b.x"},
    };
    for (const auto &tc : kCases) {
        char out[256];
        uint16_t len = 7;
        ASSERT_EQ(Ops()->DRV_NativeSql(c, tc.in, out, sizeof out, &len), 0) << tc.in;
        EXPECT_EQ(nullptr, std::strchr(out, '\x01')) << tc.in;
        EXPECT_EQ(len, std::strlen(out)) << tc.in;
        // The rewriting may add blanks; compare without them where the case needs it.
        if (std::strcmp(out, tc.out) != 0) {
            std::string a(out), b(tc.out);
            std::erase(a, ' ');
            std::erase(b, ' ');
            EXPECT_EQ(a, b) << tc.in;
        }
    }
}

TEST_F(PgNativeSqlTest, TruncationAndErrors) {
    PGTEST_REQUIRE_LIVE(live);
    BeHandle c = ConnectSuper(live);
    ASSERT_NE(c, 0u);

    char out[8];
    uint16_t len = 0;
    EXPECT_EQ(Ops()->DRV_NativeSql(c, "select 12345678", out, sizeof out, &len), kErrTruncated);
    EXPECT_EQ(len, 15);
    EXPECT_STREQ(out, "select ");

    len = 9;
    EXPECT_EQ(Ops()->DRV_NativeSql(c, "select {nosuch 1}", out, sizeof out, &len), 68);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(Ops()->DRV_NativeSql(0xdead, "select 1", out, sizeof out, &len), kErrArgumentValue);
    EXPECT_EQ(Ops()->DRV_NativeSql(c, "select \x01", out, sizeof out, &len), 68);
}

}  // namespace
