/*
 * Checks the process helpers against the system calls they stand beside: the process and thread
 * ids against getpid and gettid (also in a forked child), the tick count against a real sleep, and
 * the user name against the password database. It also covers argv[0], the temporary directory
 * taken from TMPDIR, and the upper-cased program name derived from argv[0]. Buffers that are too
 * small answer -1 with an empty string, except for argv[0], which is cut short and still answers
 * 0. The TMPDIR test changes the environment and restores it at its end.
 */
#include "platform/process.h"

#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

TEST(Process, Ids)
{
    EXPECT_EQ(proc_process_id(), static_cast<unsigned long>(getpid()));
    unsigned long main_tid = proc_thread_id();
    EXPECT_EQ(main_tid, static_cast<unsigned long>(gettid()));
    unsigned long other = 0;
    // A second thread must get its own nonzero id.
    std::thread([&] { other = proc_thread_id(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, main_tid);
}

// The id is asked once per thread; a forked child's thread, which has a new id, is
// not given its parent's.
TEST(Process, ThreadIdOfAForkedChild)
{
    const unsigned long parent = proc_thread_id();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit status and leaves with _exit, so none of the parent's
    // test machinery runs again in the copy.
    if (pid == 0) {
        const bool ok = proc_thread_id() == static_cast<unsigned long>(gettid()) &&
                        proc_thread_id() != parent;
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The fork leaves the parent's own thread id unchanged.
    EXPECT_EQ(proc_thread_id(), parent);
}

TEST(Process, TickCountIsMonotonicMilliseconds)
{
    uint64_t a = proc_tick_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t b = proc_tick_count();
    // 19 leaves room for a millisecond of rounding; the upper bound of 5000 would catch a count in
    // microseconds, which would be about 20000.
    EXPECT_GE(b - a, 19u);
    EXPECT_LT(b - a, 5000u);
}

TEST(Process, UserName)
{
    char name[256];
    ASSERT_EQ(proc_user_name(name, sizeof name), 0);
    struct passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(name, pw->pw_name);
    // A one-byte buffer holds only a terminator: the call fails, yet it still leaves an empty
    // string.
    char tiny[1] = {'x'};
    EXPECT_EQ(proc_user_name(tiny, sizeof tiny), -1);
    EXPECT_EQ(tiny[0], '\0');
}

TEST(Process, Argv0)
{
    char buf[4096];
    ASSERT_EQ(proc_argv0(buf, sizeof buf), 0);
    std::string s(buf);
    EXPECT_EQ(s.substr(s.rfind('/') + 1), "platform_tests");
    char small[5];
    // A 5-byte buffer receives the first 4 characters and still answers 0, because cutting argv[0]
    // short is not a failure.
    ASSERT_EQ(proc_argv0(small, sizeof small), 0);
    EXPECT_EQ(std::string(small), s.substr(0, 4));
    EXPECT_EQ(proc_argv0(nullptr, 0), -1);
}

TEST(Process, TempDir)
{
    // The value is copied into keep, since a later setenv may invalidate the pointer getenv
    // returned.
    const char *saved = getenv("TMPDIR");
    std::string keep = saved ? saved : "";
    static const struct {
        const char *env;
        const char *dir;
    } kCases[] = {
        {nullptr, "/tmp"},        {"/var/tmp", "/var/tmp"}, {"/var/tmp//", "/var/tmp"},
        {"/", "/"},               {"relative", "/tmp"},     {"", "/tmp"},
    };
    // Trailing slashes are dropped, but "/" stays "/"; a relative or empty TMPDIR falls back to
    // /tmp.
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        if (c.env)
            setenv("TMPDIR", c.env, 1);
        else
            unsetenv("TMPDIR");
        char buf[64];
        ASSERT_EQ(proc_temp_dir(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.dir);
    }
    // "/a/long/directory" needs 18 bytes and only 8 are given.
    setenv("TMPDIR", "/a/long/directory", 1);
    char small[8] = "x";
    EXPECT_EQ(proc_temp_dir(small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    unsetenv("TMPDIR");
    // The /tmp fallback needs 5 bytes, and only 4 are given.
    char tiny[4] = "x";
    EXPECT_EQ(proc_temp_dir(tiny, sizeof tiny), -1);
    EXPECT_STREQ(tiny, "");
    if (saved)
        setenv("TMPDIR", keep.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// The name is the base name cut at its first dot and upper-cased, so "python3.11" gives "PYTHON3";
// KRNL386 maps to WOW, and an empty base name, a missing one or one starting with a dot gives
// "Unknown".
TEST(Process, ProgramName)
{
    static const struct {
        const char *argv0;
        const char *name;
    } kCases[] = {
        {"/opt/App Dir/tool.exe", "TOOL"},
        {"./bin/psql", "PSQL"},
        {"python3.11", "PYTHON3"},
        {"KRNL386", "WOW"},
        {"/usr/bin/", "Unknown"},
        {"", "Unknown"},
        {nullptr, "Unknown"},
        {"/x/.hidden", "Unknown"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.argv0 ? c.argv0 : "(null)");
        char out[255];
        program_name_from_argv0(c.argv0, out, sizeof out);
        EXPECT_STREQ(out, c.name);
    }
    std::string longname(300, 'a');
    char out[255];
    // 300 characters in a 255-byte buffer come out as 254 'A's plus the terminator.
    program_name_from_argv0(longname.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(254, 'A'));
    char small[4];
    program_name_from_argv0("abcdef", small, sizeof small);
    EXPECT_STREQ(small, "ABC");

    EXPECT_STREQ(get_program_name(), "PLATFORM_TESTS");
    // Each call returns the same pointer, so the name is worked out once and kept.
    EXPECT_EQ(get_program_name(), get_program_name());
}
