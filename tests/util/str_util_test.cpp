/*
 * Tests string helpers: splitting command text into a null-terminated word vector with quotes and
 * backslash escapes, case-insensitive search, word matching, trimming, list lookup, bounded
 * formatting, file extensions, errno text, and copying, quoting and unquoting text. Most tests are
 * tables walked with SCOPED_TRACE, so a failure names its case. Each vector is built and freed
 * through the split helper, so every splitting case also checks the terminating null and the
 * release.
 */
#include "util/str_util.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/utalloc.h"

namespace {

// Splits text and returns the words; checks the vector's terminating null.
std::vector<std::string> split(const char *text)
{
    // Both outputs start at values build_argv has to overwrite; if it leaves vec null, the early
    // return yields no words instead of indexing a null vector.
    int count = -1;
    char **vec = nullptr;
    EXPECT_EQ(build_argv(text, &count, &vec), 0);
    std::vector<std::string> words;
    if (!vec)
        return words;
    for (int i = 0; i < count; ++i)
        words.emplace_back(vec[i]);
    // The vector holds count words plus one null entry, so index count must be readable and null.
    EXPECT_EQ(vec[count], nullptr);
    argv_free(vec);
    return words;
}

using Words = std::vector<std::string>;

} // namespace

// Quotes inside a word continue it, so "a\"b c\"d" stays one word, "ab cd", with its quoted space
// kept. A backslash only escapes a quote, a backslash or the start of a word; before other
// characters or at the end of the text it stays as written.
TEST(BuildArgv, Splitting)
{
    static const struct {
        const char *text;
        Words words;
    } kCases[] = {
        {"-T -H 'my host' -P 5432", {"-T", "-H", "my host", "-P", "5432"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\\\"x", {"\"x"}},
        {"a\\b", {"a\\b"}},
        {"", {}},
        {" \t ", {}},
        {"  lead\ttab  trail  ", {"lead", "tab", "trail"}},
        {"'' x \"\"", {"", "x", ""}},
        {"'it\"s' \"it's\"", {"it\"s", "it's"}},
        {"'a\\'b'", {"a'b"}},          // escaped closing quote stays inside
        {"a\\\\b c", {"a\\b", "c"}},    // escaped backslash
        {"\\'start", {"'start"}},       // an escape starts a word
        {"'unterminated word", {"unterminated word"}},
        {"x'y z'", {"xy z"}},           // quotes inside a word continue it
        {"end\\", {"end\\"}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split(c.text), c.words);
    }
}

// vec starts non-null and count at 7, so the test sees that null text resets both before -1 is
// returned; argv_free must also accept null.
TEST(BuildArgv, NullText)
{
    int count = 7;
    char **vec = reinterpret_cast<char **>(&count);
    EXPECT_EQ(build_argv(nullptr, &count, &vec), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(vec, nullptr);
    argv_free(nullptr);
}

TEST(BuildArgv, EmptyTextGivesATerminatedVector)
{
    int count = -1;
    char **vec = nullptr;
    ASSERT_EQ(build_argv("", &count, &vec), 0);
    EXPECT_EQ(count, 0);
    ASSERT_NE(vec, nullptr);
    EXPECT_EQ(vec[0], nullptr);
    argv_free(vec);
}

// A 5000-character word and a 3000-character quoted word show that word length has no fixed limit.
TEST(BuildArgv, LongWordsAndManyWords)
{
    std::string longword(5000, 'w');
    std::string quoted = "'" + std::string(3000, 'q') + " q'";
    std::string text = "a " + longword + " " + quoted;
    EXPECT_EQ(split(text.c_str()), (Words{"a", longword, std::string(3000, 'q') + " q"}));

    // The vector grows past its first ten entries, always null-terminated.
    for (int n : {8, 9, 10, 14, 15, 40}) {
        SCOPED_TRACE(n);
        std::string t;
        Words expect;
        // For n = 3 the text is "w0 w1 w2 "; the trailing blank adds no empty word.
        for (int i = 0; i < n; ++i) {
            std::string w = std::to_string(i);
            w.insert(w.begin(), 'w');
            t.append(w).append(" ");
            expect.push_back(w);
        }
        EXPECT_EQ(split(t.c_str()), expect);
    }
}

// The result points into the searched text at the first case-insensitive match. An empty needle
// matches at the terminating NUL, and a needle longer than the text gives null.
TEST(StrUtil, Stristr)
{
    const char *t = "Select * FROM tab";
    EXPECT_EQ(stristr(t, "from"), t + 9);
    EXPECT_EQ(stristr(t, "TAB"), t + 14);
    EXPECT_EQ(stristr(t, "tabs"), nullptr);
    EXPECT_EQ(stristr("ab", "abc"), nullptr);
    EXPECT_EQ(stristr(t, ""), t + std::strlen(t));
    EXPECT_EQ(stristr(static_cast<const char *>(nullptr), "a"), nullptr);
    EXPECT_EQ(stristr(t, nullptr), nullptr);
}

// Leading blanks are skipped and the match is case-insensitive. The word must not run on into
// letters or a parenthesis. In "  select  * from t" the word spans offsets 2 to 7, and the result,
// t + 10, lies past the blanks after it, at '*'. match_word_exact compares case by case.
TEST(StrUtil, MatchWord)
{
    const char *t = "  select  * from t";
    EXPECT_EQ(match_word("SELECT", t), t + 10);
    EXPECT_EQ(match_word("SELECT", "selected"), nullptr);
    EXPECT_EQ(match_word("SELECT", "select(1)"), nullptr);
    EXPECT_EQ(match_word("SELECT", "sel"), nullptr);
    const char *end = " select";
    EXPECT_EQ(match_word("select", end), end + 7);
    EXPECT_EQ(match_word_exact("SELECT", t), nullptr);
    EXPECT_EQ(match_word_exact("select", t), t + 10);
    EXPECT_EQ(match_word(nullptr, t), nullptr);
    EXPECT_EQ(match_word("x", nullptr), nullptr);
}

// trim_right cuts trailing blanks in place and returns the last kept character, here 'c' at offset
// 4. It returns null when nothing is left. trim_left returns the first non-blank character.
TEST(StrUtil, Trim)
{
    char blanks[] = "   ";
    EXPECT_EQ(trim_right(blanks), nullptr);
    EXPECT_STREQ(blanks, "");
    char text[] = " ab c \t\n";
    EXPECT_EQ(trim_right(text), text + 4);
    EXPECT_STREQ(text, " ab c");
    char empty[] = "";
    EXPECT_EQ(trim_right(empty), nullptr);
    EXPECT_EQ(trim_right(nullptr), nullptr);
    const char *l = " \t x ";
    EXPECT_EQ(trim_left(l), l + 3);
}

// Positions count from 1 and 0 means absent. A blank after a comma is skipped, but "b " before a
// comma does not match "b". In "a,bc,b" only whole items count, so the answer is 3.
TEST(StrUtil, StrlistPosition)
{
    static const struct {
        const char *list;
        const char *word;
        int pos;
    } kCases[] = {
        {"a,b,c", "b", 2}, {"a, b,c", "b", 2}, {"a,b ,c", "b", 0}, {"a,b,c", "c", 3},
        {"a,bc,b", "b", 3}, {"a,b,c", "d", 0}, {"", "a", 0},      {"a", "a", 1},
        {nullptr, "a", 0}, {"a", nullptr, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.list ? c.list : "(null)");
        EXPECT_EQ(strlist_position(c.list, c.word), c.pos);
    }
}

// The result is the length written, or -1 when the text did not fit; a cut text still ends in NUL
// within the buffer.
TEST(StrUtil, BoundedPrintf)
{
    char buf[8];
    EXPECT_EQ(bounded_printf(buf, sizeof buf, "%d", 1234), 4);
    EXPECT_STREQ(buf, "1234");
    EXPECT_EQ(bounded_printf(buf, sizeof buf, "%s", "abcdefgh"), -1);
    EXPECT_STREQ(buf, "abcdefg"); // cut, but terminated
    EXPECT_EQ(bounded_printf(buf, 0, "%s", ""), -1);
}

// Only the last path component is examined, and a leading dot does not start an extension. The
// default mode adds one only when none is there, replace swaps only the last one, and an unknown
// mode gives null.
TEST(StrUtil, FilenameSetExt)
{
    static const struct {
        const char *path;
        int mode;
        const char *result;
    } kCases[] = {
        {"/etc/dir.x/init", kExtDefault, "/etc/dir.x/init.sql"},
        {"/etc/dir/init.txt", kExtDefault, "/etc/dir/init.txt"},
        {"/etc/dir/init.txt", kExtReplace, "/etc/dir/init.sql"},
        {"/etc/dir/init.txt", kExtRemove, "/etc/dir/init"},
        {"/etc/dir/.profile", kExtDefault, "/etc/dir/.profile.sql"},
        {"/etc/dir/.profile", kExtRemove, "/etc/dir/.profile"},
        {".profile", kExtReplace, ".profile.sql"},
        {"init.a.b", kExtReplace, "init.a.sql"},
        {"init", kExtRemove, "init"},
        {"dir\\x.y", kExtRemove, "dir\\x"}, // a backslash is part of the name
        {nullptr, kExtDefault, nullptr},
        {"a.b", 3, nullptr},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        const char *r = filename_set_ext(c.path, "sql", c.mode);
        if (c.result)
            EXPECT_STREQ(r, c.result);
        else
            EXPECT_EQ(r, nullptr);
    }
    EXPECT_EQ(filename_set_ext("a", nullptr, kExtReplace), nullptr);
    EXPECT_STREQ(filename_set_ext("a.b", nullptr, kExtRemove), "a");
    // The path is 4092 characters; adding ".sq" makes 4095 plus NUL, which fits, while ".sql"
    // needs one byte more.
    std::string longpath = "/" + std::string(4091, 'p');
    EXPECT_NE(filename_set_ext(longpath.c_str(), "sq", kExtDefault), nullptr); // 4095 + NUL
    EXPECT_EQ(filename_set_ext(longpath.c_str(), "sql", kExtDefault), nullptr); // too long
}

// Unknown codes print as unsigned, so -1 shows 4294967295. The text for EACCES is read after
// another thread's call, so a shared buffer would have been overwritten.
TEST(StrUtil, ErrnoText)
{
    EXPECT_STREQ(errno_text(ENOENT), "No such file or directory");
    EXPECT_STREQ(errno_text(123456), "Unknown error 123456");
    EXPECT_STREQ(errno_text(-1), "Unknown error 4294967295");
    // Each thread has its own buffer.
    const char *mine = errno_text(EACCES);
    std::string other;
    std::thread([&] { other = errno_text(ENOENT); }).join();
    EXPECT_STREQ(mine, "Permission denied");
    EXPECT_EQ(other, "No such file or directory");
}

// kStrNts means the text runs to its NUL. Null text or another negative length gives an empty copy
// and still returns 0. Unquoting strips one matching pair of ' or ", so "'a\"" and a lone quote
// are kept. "'ab'cd" with length 4 copies "'ab'", then unquotes it to "ab".
TEST(StrUtil, Duplicates)
{
    char *out = nullptr;
    static const struct {
        const char *text;
        ptrdiff_t len;
        const char *dup;
        const char *unquoted;
    } kCases[] = {
        {"abc", kStrNts, "abc", "abc"},
        {"abcdef", 3, "abc", "abc"},
        {"\"a\"", kStrNts, "\"a\"", "a"},
        {"'a'", kStrNts, "'a'", "a"},
        {"'a\"", kStrNts, "'a\"", "'a\""},
        {"\"", kStrNts, "\"", "\""},
        {"''", kStrNts, "''", ""},
        {"'ab'cd", 4, "'ab'", "ab"},
        {"ab\0cd", 5, "ab", "ab"},     // a counted text ends at its first NUL
        {nullptr, 5, "", ""},
        {"abc", -1, "", ""},            // a negative length other than SQL_NTS
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.dup);
        EXPECT_EQ(strdup_len(&out, c.text, c.len), 0);
        EXPECT_STREQ(out, c.dup);
        s_free(out);
        EXPECT_EQ(strdup_unquoted(&out, c.text, c.len), 0);
        EXPECT_STREQ(out, c.unquoted);
        s_free(out);
    }
}

// quote_text wraps the text in the quote without doubling quotes inside it; a blank or NUL quote
// leaves it unchanged. Null text quotes to an empty pair.
TEST(StrUtil, QuoteUnquote)
{
    static const struct {
        const char *text;
        ptrdiff_t len;
        char quote;
        const char *quoted;
        const char *unquoted;
    } kCases[] = {
        {"'abc'", kStrNts, '\'', "''abc''", "abc"},
        {"'abc'", kStrNts, '"', "\"'abc'\"", "'abc'"},
        {"'abc'", kStrNts, ' ', "'abc'", "'abc'"},
        {"'abc'", kStrNts, '\0', "'abc'", "'abc'"},
        {"abcdef", 3, '"', "\"abc\"", "abc"},
        {"ab\0cd", 5, '"', "\"ab\"", "ab"},
        {"'", kStrNts, '\'', "'''", "'"},
        {nullptr, 4, '"', "\"\"", ""},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.quoted);
        char *q = quote_text(c.text, c.len, c.quote);
        EXPECT_STREQ(q, c.quoted);
        s_free(q);
        char *u = unquote_text(c.text, c.len, c.quote);
        EXPECT_STREQ(u, c.unquoted);
        s_free(u);
    }
    // Texts longer than 16 bits keep their full length.
    std::string big = "\"" + std::string(70000, 'b') + "\"";
    // 70000 characters is more than a 16-bit length can hold.
    char *u = unquote_text(big.c_str(), kStrNts, '"');
    EXPECT_EQ(std::strlen(u), 70000u);
    s_free(u);
}
