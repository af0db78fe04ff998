// The connect options' reader: a table of option texts, each read by PgParseConnectOptions
// and, for comparison, by GNU getopt with the options "TH:P:DF" as the connect once read
// them (reinitialised, silent); both must agree, and agree with the table.
#include <gtest/gtest.h>
#include <getopt.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "drv_pgr95/pg_connect_options.h"
#include "drv_pgr95/pg_errlist.h"
#include "support/scoped_env.h"
#include "util/error_code.h"
#include "util/str_util.h"

namespace {

// What one reading gives: the options, the result and the message posted.
struct Reading {
    PgConnectOptions options;
    int rc = 0;
    std::string message;
};

std::string FirstText(PgErrorList *list) {
    std::string text = list->head != nullptr ? list->head->text : "";
    PgErrListClear(list);
    return text;
}

Reading ReadWithParser(const char *text) {
    Reading r;
    PgErrorList errors{};
    r.rc = PgParseConnectOptions(text, &r.options, &errors);
    r.message = FirstText(&errors);
    return r;
}

// The same text read by glibc's getopt, as the options were read before they had a
// reader of their own.  Test code only: getopt's state is the process's.
Reading ReadWithGetopt(const char *text) {
    Reading r;
    int count = 0;
    char **words = nullptr;
    build_argv(text, &count, &words);
    std::vector<char *> argv;
    char program[] = "quorvan";
    argv.push_back(program);
    for (int i = 0; i < count; ++i) argv.push_back(words[i]);
    argv.push_back(nullptr);
    optind = 0;
    opterr = 0;
    int opt;
    while (r.rc == 0 && (opt = getopt(count + 1, argv.data(), "TH:P:DF")) != -1) {
        switch (opt) {
        case 'T': r.options.noTransactions = true; break;
        case 'D': r.options.reconnect = true; break;
        case 'F': r.options.hsfix = true; break;
        case 'H':
            r.options.host = optarg;
            r.options.hasHost = true;
            break;
        case 'P':
            if (!PgParsePort(optarg, &r.options.port)) {
                r.rc = kErrConnectRejected;
                r.message = std::string("Invalid port number in the connect options: ") + optarg;
            } else {
                r.options.hasPort = true;
            }
            break;
        default: ++r.options.unknown; break;
        }
    }
    argv_free(words);
    return r;
}

struct Case {
    const char *text;
    bool t, d, f;
    const char *host;  // null: no -H
    int32_t port;      // 0: no -P
    int unknown;
    int rc;
};

constexpr int kRejected = kErrConnectRejected;

// One row a rule of the reader (pg_connect_options.h).
const Case kCases[] = {
    // text                               T      D      F      host        port   unk rc
    {"",                                  false, false, false, nullptr,    0,     0, 0},
    {"   \t ",                            false, false, false, nullptr,    0,     0, 0},
    {"-T",                                true,  false, false, nullptr,    0,     0, 0},
    {" -T\t-D  -F ",                      true,  true,  true,  nullptr,    0,     0, 0},
    {"-TDF",                              true,  true,  true,  nullptr,    0,     0, 0},
    // Values: the rest of the group, else the next word, whatever it is.
    {"-H db.example.com -P 5433",         false, false, false, "db.example.com", 5433, 0, 0},
    {"-Hdb -P5433",                       false, false, false, "db",       5433,  0, 0},
    {"-TH10.0.0.1",                       true,  false, false, "10.0.0.1", 0,     0, 0},
    {"-TP 5433 -D",                       true,  true,  false, nullptr,    5433,  0, 0},
    {"-H -T",                             false, false, false, "-T",       0,     0, 0},
    {"-H --",                             false, false, false, "--",       0,     0, 0},
    {"-H -",                              false, false, false, "-",        0,     0, 0},
    {"-H ''",                             false, false, false, "",         0,     0, 0},
    {"-H 'a b' -P \"5433\"",              false, false, false, "a b",      5433,  0, 0},
    {"-H \"x\\\"y\\\\z\"",                false, false, false, "x\"y\\z",  0,     0, 0},
    {"-HT",                               false, false, false, "T",        0,     0, 0},
    // The last -H and -P count.
    {"-H first -H second",                false, false, false, "second",   0,     0, 0},
    {"-P 1 -P 65535",                     false, false, false, nullptr,    65535, 0, 0},
    // Words that are no options are passed over, options after them still count.
    {"dbname -T more -H h trailing",      true,  false, false, "h",        0,     0, 0},
    {"- -T",                              true,  false, false, nullptr,    0,     0, 0},
    // "--" ends the options.
    {"-T -- -D -H h",                     true,  false, false, nullptr,    0,     0, 0},
    {"-- -T",                             false, false, false, nullptr,    0,     0, 0},
    // Letters of no option are warnings; the rest of their group is read on.
    {"-Z -T",                             true,  false, false, nullptr,    0,     1, 0},
    {"-xTy",                              true,  false, false, nullptr,    0,     2, 0},
    {"-t -h x -p 1",                      false, false, false, nullptr,    0,     3, 0},
    {"--T",                               true,  false, false, nullptr,    0,     1, 0},
    {"---",                               false, false, false, nullptr,    0,     2, 0},
    {"-: -; -W",                          false, false, false, nullptr,    0,     3, 0},
    {"--host=h",                          false, false, false, nullptr,    0,     7, 0},
    {"-\xc3\xa9",                         false, false, false, nullptr,    0,     2, 0},
    // H or P with no word left for its value.
    {"-T -P",                             true,  false, false, nullptr,    0,     1, 0},
    {"-H",                                false, false, false, nullptr,    0,     1, 0},
    {"-D -TH",                            true,  true,  false, nullptr,    0,     1, 0},
    // A port that is no port number ends the reading.
    {"-P 0",                              false, false, false, nullptr,    0,     0, kRejected},
    {"-P 65536",                          false, false, false, nullptr,    0,     0, kRejected},
    {"-P 54x",                            false, false, false, nullptr,    0,     0, kRejected},
    {"-P +5432",                          false, false, false, nullptr,    0,     0, kRejected},
    {"-P ''",                             false, false, false, nullptr,    0,     0, kRejected},
    {"-P -T",                             false, false, false, nullptr,    0,     0, kRejected},
    {"-T -P 70000 -D",                    true,  false, false, nullptr,    0,     0, kRejected},
    {"-P 5433 -P x -H late",              false, false, false, nullptr,    5433,  0, kRejected},
};

TEST(PgConnectOptions, EveryTextReadsAsGetoptReadsIt) {
    ScopedEnv posix("POSIXLY_CORRECT", nullptr);
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string("options [") + c.text + "]");
        const Reading mine = ReadWithParser(c.text);
        const Reading theirs = ReadWithGetopt(c.text);
        for (const Reading *r : {&mine, &theirs}) {
            SCOPED_TRACE(r == &mine ? "PgParseConnectOptions" : "getopt");
            EXPECT_EQ(r->rc, c.rc);
            EXPECT_EQ(r->options.noTransactions, c.t);
            EXPECT_EQ(r->options.reconnect, c.d);
            EXPECT_EQ(r->options.hsfix, c.f);
            EXPECT_EQ(r->options.hasHost, c.host != nullptr);
            EXPECT_EQ(r->options.host, c.host != nullptr ? c.host : "");
            EXPECT_EQ(r->options.hasPort, c.port != 0);
            EXPECT_EQ(r->options.port, c.port);
            EXPECT_EQ(r->options.unknown, c.unknown);
        }
        EXPECT_EQ(mine.message, theirs.message);
        if (c.rc != 0) {
            EXPECT_EQ(mine.message.rfind("Invalid port number in the connect options: ", 0), 0u);
        }
    }
}

// The message quotes at most 64 bytes of the value.
TEST(PgConnectOptions, ALongBadPortIsQuotedInPart) {
    const std::string port(200, '9');
    const Reading r = ReadWithParser(("-P " + port).c_str());
    EXPECT_EQ(r.rc, kErrConnectRejected);
    EXPECT_EQ(r.message, "Invalid port number in the connect options: " + port.substr(0, 64));
}

// POSIXLY_CORRECT makes getopt stop at the first word that is no option; the connect
// options are read whole whatever the environment says, so that a word in DBOPTIONS
// cannot make the HOST and PORT appended after it count for nothing (the connect would
// go to localhost:5432 with the user's password).
TEST(PgConnectOptions, TheEnvironmentDoesNotEndTheReading) {
    ScopedEnv posix("POSIXLY_CORRECT", "1");
    const char *text = "word -H db.example.com -P 5433";
    const Reading theirs = ReadWithGetopt(text);
    EXPECT_FALSE(theirs.options.hasHost);
    const Reading mine = ReadWithParser(text);
    EXPECT_EQ(mine.options.host, "db.example.com");
    EXPECT_EQ(mine.options.port, 5433);
}

// Readings on many threads at once each get their own values.
TEST(PgConnectOptions, ThreadsReadTheirOwnTexts) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &wrong] {
            const std::string host = "host" + std::to_string(t);
            const int32_t port = 6000 + t;
            const std::string text = "-T -H " + host + " x -P" + std::to_string(port) + (t % 2 ? " -D" : "");
            for (int i = 0; i < 2000; ++i) {
                const Reading r = ReadWithParser(text.c_str());
                if (r.rc != 0 || r.options.host != host || r.options.port != port ||
                    r.options.reconnect != (t % 2 == 1) || !r.options.noTransactions)
                    ++wrong[t];
            }
        });
    for (auto &th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
