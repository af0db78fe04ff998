/*
 * Exercises the logging core through callback sinks, which append each line with a tag, level and
 * text to a global vector, and through stream, file and null sinks. The fixture resets the core
 * and clears the ident before and after each test, then frees every sink it opened, so each test
 * starts with no sinks. Messages enter through log_printf, log_write, the level helpers or
 * log_raw, which hands a va_list to log_vmessage. The tests cover level and channel masks,
 * clamping, prefix options, the day banner, format escapes, line limits, sink order, closing and
 * file permissions.
 */
#include "util/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "util/str_util.h"
#include "util/utalloc.h"

namespace {

// Lines a callback sink received, with the sink's tag and the level.
struct Line {
    int tag;
    int level;
    std::string text;
};
// Filled by collect in arrival order and emptied by SetUp, so each test sees only its own lines.
std::vector<Line> g_lines;

void collect(log_sink *s, int level, const char *line)
{
    // open stores an integer tag in the sink's stream field, and this casts it back so lines from
    // different sinks can be told apart.
    g_lines.push_back({static_cast<int>(reinterpret_cast<intptr_t>(s->stream)), level, line});
}

// Calls the core without the compiler's format check, for the %F and %L
// substitutions that printf itself does not know.
int log_raw(int level, const char *file, int line, uint32_t channels, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = log_vmessage(level, file, line, channels, format, ap);
    va_end(ap);
    return rc;
}

struct Log : ::testing::Test {
    std::vector<log_sink *> sinks;

    // Resetting the core and clearing the ident keeps sinks and prefixes from leaking in from an
    // earlier test.
    void SetUp() override
    {
        TEST_log_reset();
        g_lines.clear();
        log_set_ident(nullptr);
    }
    void TearDown() override
    {
        TEST_log_reset();
        // Every sink opened through open, or pushed by a test, is released here after the core is
        // reset.
        for (log_sink *s : sinks)
            s_free(s);
        log_set_ident(nullptr);
    }
    // A collecting sink; tag tells sinks apart in g_lines.
    log_sink *open(int level, uint32_t options, int tag = 0, uint32_t bits = ~0u)
    {
        // No close callback; bits is the channel mask the sink accepts, and options selects the
        // prefixes.
        log_sink *s = log_open_callback(collect, nullptr, level, bits, options);
        EXPECT_NE(s, nullptr);
        s->stream = reinterpret_cast<FILE *>(static_cast<intptr_t>(tag));
        sinks.push_back(s);
        return s;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> r;
        for (const auto &l : g_lines)
            r.push_back(l.text);
        return r;
    }
};

} // namespace

TEST_F(Log, WithoutSinksMessagesGoToStderr)
{
    testing::internal::CaptureStderr();
    log_printf(kLogError, __FILE__, __LINE__, "%d", 5);
    log_error("two\nthree");
    // With no sink, output goes to stderr, and log_error keeps only the first line of a multi-line
    // message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "5\ntwo\n");
}

TEST_F(Log, ClosingTheOnlySinkSilencesTheLog)
{
    log_sink *s = open(kLogDebug, 0);
    log_close(s);
    log_close(s); // idempotent
    testing::internal::CaptureStderr();
    log_error("gone");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(g_lines.empty());
}

// 1. A sink takes level L when the channel set is 0 or meets its mask for L.
// 2. log_set_level(sink, L, bits) sets bits for levels 0..L, clears them above.
TEST_F(Log, LevelMasks)
{
    log_sink *s = open(kLogError, 0);
    // A sink opened at kLogError takes only the levels up to it, so just four messages arrive.
    for (int level = 0; level < kLogLevels; ++level)
        log_printf(level, nullptr, 0, "%d", level);
    EXPECT_EQ(texts(), (std::vector<std::string>{"0\n", "1\n", "2\n", "3\n"}));

    g_lines.clear();
    // Mask 1 at every level up to debug: channel 2 is dropped, channel 1 passes, and channel set 0
    // always passes.
    log_set_level(s, kLogDebug, 1);
    log_write(kLogNotice, nullptr, 0, 2, "channel 2");
    log_write(kLogNotice, nullptr, 0, 1, "channel 1");
    log_write(kLogDebug, nullptr, 0, 0, "any channel");
    EXPECT_EQ(texts(), (std::vector<std::string>{"channel 1\n", "any channel\n"}));

    g_lines.clear();
    log_set_level(s, kLogCrit, 1); // clears bit 1 from ERROR upwards
    log_write(kLogError, nullptr, 0, 1, "dropped");
    // Channel 2 still passes at ERROR, because clearing bit 1 left the other bits of the initial
    // all-ones mask.
    log_write(kLogError, nullptr, 0, 2, "kept");
    log_write(kLogCrit, nullptr, 0, 1, "crit");
    EXPECT_EQ(texts(), (std::vector<std::string>{"kept\n", "crit\n"}));
}

TEST_F(Log, LevelsAreClamped)
{
    open(kLogDebug, kLogOptLevel);
    // Level 9 clamps down to debug and -1 up to the most severe level, and the recorded level is
    // the clamped one.
    log_printf(9, nullptr, 0, "nine");
    log_printf(-1, nullptr, 0, "minus");
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].text, "DEBUG: nine\n");
    EXPECT_EQ(g_lines[0].level, kLogDebug);
    EXPECT_EQ(g_lines[1].text, "EMERG: minus\n");
    EXPECT_STREQ(log_level_name(4), "WARNING");
}

TEST_F(Log, Prefixes)
{
    // The ident prints only when it is set and the ident option is on. Combined with the level it
    // reads "ERROR app:", and with the source it reads "ERROR (file:line):".
    static const struct {
        uint32_t options;
        const char *ident;
        const char *pattern;
    } kCases[] = {
        {0, nullptr, "msg\n"},
        {kLogOptLevel, nullptr, "ERROR: msg\n"},
        {kLogOptTime, nullptr, R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d msg\n)"},
        {kLogOptTime | kLogOptLevel, nullptr, R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d ERROR: msg\n)"},
        {kLogOptIdent, nullptr, "msg\n"},
        {kLogOptIdent, "app", "app: msg\n"},
        {kLogOptLevel | kLogOptIdent, "app", "ERROR app: msg\n"},
        {kLogOptSource, nullptr, R"(\(src/a\.cpp:42\): msg\n)"},
        {kLogOptLevel | kLogOptSource, nullptr, R"(ERROR \(src/a\.cpp:42\): msg\n)"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pattern);
        // Each case starts from an empty logger so that only the sink opened for it receives the
        // line.
        TEST_log_reset();
        g_lines.clear();
        log_set_ident(c.ident);
        open(kLogDebug, c.options);
        log_printf(kLogError, "src/a.cpp", 42, "msg");
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_TRUE(std::regex_match(g_lines[0].text, std::regex(c.pattern))) << g_lines[0].text;
    }
}

TEST_F(Log, DayBannerOncePerDay)
{
    // The first message of a day is preceded by a banner line with the date, and later lines carry
    // only the clock time.
    log_sink *s = open(kLogDebug, kLogOptBanner | kLogOptTime);
    log_error("one");
    log_error("two");
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(g_lines[0].text,
                                 std::regex(R"(\n\t\t[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d{4}\n)")))
        << g_lines[0].text;
    EXPECT_TRUE(std::regex_match(g_lines[1].text, std::regex(R"(\d\d:\d\d:\d\d one\n)")));
    EXPECT_TRUE(std::regex_match(g_lines[2].text, std::regex(R"(\d\d:\d\d:\d\d two\n)")));
    EXPECT_NE(s->banner_year, 0u);

    s->banner_day = 0; // as if the last banner was on another day
    g_lines.clear();
    log_error("three");
    // A changed day yields a fresh banner before the line, hence two lines.
    EXPECT_EQ(g_lines.size(), 2u);
}

TEST_F(Log, FormatExpansion)
{
    open(kLogDebug, 0);
    errno = ENOENT;
    // %F and %L expand to the given file and line, and the file's own %s stays literal. %m gives
    // errno's text and %% a single percent sign.
    log_raw(kLogError, "dir/%s.c", 7, 1, "%F:%L %m %d%% %s", 3, "x");
    errno = 99999;
    // An errno with no known text is expected to read as Unknown error followed by the number.
    log_error("%m");
    log_error("first\nsecond");
    // A lone % at the end is copied as is.
    log_raw(kLogError, nullptr, 0, 1, "trailing %");
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "dir/%s.c:7 No such file or directory 3% x\n",
                           "Unknown error 99999\n",
                           "first\n",
                           "trailing %\n",
                       }));
}

TEST_F(Log, ErrnoIsKept)
{
    open(kLogDebug, 0);
    errno = EACCES;
    log_error("x");
    EXPECT_EQ(errno, EACCES);
}

// Lines are cut at 2047 characters, still end in a newline, and the expansion
// limit never leaves half a conversion behind.
TEST_F(Log, LongLines)
{
    open(kLogDebug, kLogOptLevel);
    // The 5000 characters are cut so that the whole line, prefix included, is kLogLineMax - 1
    // characters and still ends in a newline.
    std::string big(5000, 'x');
    log_error("%s", big.c_str());
    std::string fmt(2045, 'a');
    fmt += "%d tail";
    log_raw(kLogError, nullptr, 0, 1, fmt.c_str(), 12345);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].text.size(), kLogLineMax - 1);
    EXPECT_EQ(g_lines[0].text.substr(0, 7), "ERROR: ");
    EXPECT_EQ(g_lines[0].text.back(), '\n');
    // The expanded format holds at most 2046 characters before its newline: "%d"
    // would straddle the limit and is dropped whole.
    std::string expect = "ERROR: " + std::string(2045, 'a');
    // "ERROR: " plus 2045 a's is 2052 characters, resized to kLogLineMax - 2, so the a's are cut
    // too and neither %d nor its value appears.
    expect.resize(kLogLineMax - 2);
    EXPECT_EQ(g_lines[1].text, expect + "\n");
}

// Every sink formats from its own copy of the arguments; newest sink first; the
// format is expanded only when a sink takes the message.
TEST_F(Log, SeveralSinks)
{
    // Sink 1 takes everything without prefixes; sink 2 takes only errors and adds the level.
    open(kLogDebug, 0, 1);
    open(kLogError, kLogOptLevel, 2);
    log_error("%s=%d", "n", 42);
    log_debug("%s", "only one");
    ASSERT_EQ(g_lines.size(), 3u);
    // The sink opened last receives the message first.
    EXPECT_EQ(g_lines[0].tag, 2);
    EXPECT_EQ(g_lines[0].text, "ERROR: n=42\n");
    EXPECT_EQ(g_lines[1].tag, 1);
    EXPECT_EQ(g_lines[1].text, "n=42\n");
    // The debug message reaches only sink 1, because sink 2's level stops at errors.
    EXPECT_EQ(g_lines[2].text, "only one\n");
}

TEST_F(Log, CloseUnlinksAndCallsClose)
{
    static int closes;
    closes = 0;
    log_sink *a = log_open_callback(collect, [](log_sink *) { ++closes; }, kLogDebug, ~0u, 0);
    log_sink *b = open(kLogDebug, 0, 7);
    sinks.push_back(a);
    // Closing runs the close callback once and leaves the sink linked only to itself.
    log_close(a);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(a->next, a);
    log_error("b only");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].tag, 7);
    // close_all unlinks every remaining sink, so later messages record no line.
    log_close_all();
    EXPECT_EQ(b->next, b);
    log_error("nobody");
    EXPECT_EQ(g_lines.size(), 1u);
}

TEST_F(Log, NullSinkWritesNothing)
{
    // A null sink takes messages but writes them nowhere; because a sink exists, nothing falls
    // back to stderr.
    log_sink *s = log_open_null(nullptr, nullptr, nullptr, kLogDebug, ~0u, 0);
    ASSERT_NE(s, nullptr);
    sinks.push_back(s);
    testing::internal::CaptureStderr();
    log_error("x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Log, StreamSinks)
{
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    log_sink *s = log_open_stream(f, kLogDebug, ~0u, kLogOptLevel);
    sinks.push_back(s);
    log_warning("w %d", 1);
    log_close(s);
    // Not owned: the stream is still open and holds the line.
    std::rewind(f);
    char buf[64] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "WARNING: w 1\n");
    std::fclose(f);
    // A null stream is refused.
    EXPECT_EQ(log_open_stream(nullptr, 0, 0, 0), nullptr);
}

TEST_F(Log, FileSink)
{
    char dir[] = "/tmp/qvlogXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/trace.log";
    {
        // The temporary ofstream writes and closes the file before chmod and before the sink opens
        // it.
        std::ofstream(path) << "old\n";
    }
    chmod(path.c_str(), 0600);
    // The existing file is appended to, not truncated, as the final contents check shows.
    log_sink *s = log_open_file(path.c_str(), kLogDebug, ~0u, 0);
    ASSERT_NE(s, nullptr);
    sinks.push_back(s);
    log_info("appended");
    log_close(s); // closes the file
    // Closing a file sink clears its stream pointer.
    EXPECT_EQ(s->stream, nullptr);
    std::stringstream ss;
    ss << std::ifstream(path).rdbuf();
    EXPECT_EQ(ss.str(), "old\nappended\n");

    // A new file is private to the user; a symbolic link is not followed.
    std::string fresh = std::string(dir) + "/new.log";
    log_sink *n = log_open_file(fresh.c_str(), kLogDebug, ~0u, 0);
    ASSERT_NE(n, nullptr);
    sinks.push_back(n);
    struct stat st{};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // A newly created log file gets mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    log_close(n);

    std::string link = std::string(dir) + "/link.log";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_EQ(log_open_file(link.c_str(), kLogDebug, ~0u, 0), nullptr);
    // A file that others may read is not written to.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(log_open_file(path.c_str(), kLogDebug, ~0u, 0), nullptr);
    // A missing directory and a null path both yield null.
    EXPECT_EQ(log_open_file((std::string(dir) + "/no/such/dir.log").c_str(), kLogDebug, ~0u, 0),
              nullptr);
    EXPECT_EQ(log_open_file(nullptr, kLogDebug, ~0u, 0), nullptr);

    unlink(link.c_str());
    unlink(fresh.c_str());
    unlink(path.c_str());
    rmdir(dir);
}

TEST(LogOptions, Parse)
{
    // Names map to bits. A successful parse replaces the old value of bits instead of adding to
    // it, so 99 and then time|level are overwritten.
    static const log_option_name kTable[] = {{"time", kLogOptTime}, {"level", kLogOptLevel}};
    uint32_t bits = 99;
    EXPECT_EQ(log_parse_options("time,level", kTable, 2, &bits), 0);
    EXPECT_EQ(bits, kLogOptTime | kLogOptLevel);
    EXPECT_EQ(log_parse_options("level", kTable, 2, &bits), 0);
    EXPECT_EQ(bits, kLogOptLevel);
    // A prefix of a name and a name in different case both fail, so matching is exact and
    // case-sensitive.
    EXPECT_EQ(log_parse_options("level,tim", kTable, 2, &bits), -1);
    EXPECT_EQ(log_parse_options("Level", kTable, 2, &bits), -1);
}
