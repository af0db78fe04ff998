// bytea text from the server, in both of its forms, decoded into bytes.
#include "drv_pgr95/pg_bytea.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PgBytea, DecodesBothFormsAndRefusesMalformedText) {
    const struct {
        std::string text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"\\x", true, ""},
        {"", true, ""},
        {"\\x00ff7F5c", true, std::string("\x00\xff\x7f\x5c", 4)},
        {"\\xABcd", true, "\xab\xcd"},
        {"abc", true, "abc"},
        {"a\\\\b", true, "a\\b"},
        {"\\000\\377\\047x", true, std::string("\x00\xff'x", 4)},
        {"\\x0", false, ""},      // odd digit count
        {"\\x0g", false, ""},     // not hexadecimal
        {"\\x00 11", false, ""},  // the server writes no blanks
        {"\\", false, ""},        // a lone backslash
        {"\\400", false, ""},     // beyond a byte
        {"\\08", false, ""},      // not octal
        {"ab\\01", false, ""},    // cut short
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string out(c.text.size() + 1, '?');
        size_t len = 12345;
        ASSERT_EQ(pg_decode_bytea(c.text.data(), c.text.size(),
                                  reinterpret_cast<unsigned char *>(out.data()), &len),
                  c.ok);
        if (c.ok) {
            EXPECT_EQ(out.substr(0, len), c.bytes);
        }
    }
}

}  // namespace
