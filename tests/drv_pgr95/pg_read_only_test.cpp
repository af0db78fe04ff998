// The statements a read-only session refuses before sending: those that would make a
// transaction or the session read-write.  Every other statement, reads of every first
// word and writes alike, is the server's to judge.
#include "drv_pgr95/pg_read_only.h"

#include <gtest/gtest.h>

namespace {

// Each case pairs a text with whether PgLiftsReadOnly must find it lifting read-only. One lifting
// statement anywhere after a separator is enough, as in "select 1;\n  reset all". The same words
// inside a literal or comment count for nothing, as "select 'begin read write'" shows.
TEST(PgReadOnly, OnlyWhatLiftsReadOnlyIsRefused) {
    // An unnamed struct keeps the table local to this test; static const builds it once.
    static const struct {
        // Passed unchanged: it may hold several statements split by ';', comments, line breaks or
        // quoted setting names, and may be empty.
        const char *text;
        // The expected result: true when the text would make a transaction or the session
        // read-write, including RESET ALL and set_config on transaction_read_only.
        bool lifts;
    } kCases[] = {
        {"begin read write", true},
        {"BEGIN TRANSACTION ISOLATION LEVEL SERIALIZABLE, READ WRITE", true},
        {"start transaction /* mode */ read\n write", true},
        {"set transaction read write", true},
        {"SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", true},
        {"set default_transaction_read_only = off", true},
        {"SET SESSION transaction_read_only TO false", true},
        {"set local default_transaction_read_only to default", true},
        {"reset default_transaction_read_only", true},
        {"RESET ALL", true},
        {"select 1; begin read write; insert into t values (1); commit", true},
        {"select set_config('transaction_read_only', 'off', false)", true},
        {"select 1;\n  reset all", true},
        {"set \"default_transaction_read_only\" = off", true},
        {"begin; SET \"Transaction_Read_Only\" = off; insert into t values (1)", true},
        {"reset \"transaction_read_only\"", true},
        // Reads, and writes the server refuses.
        {"begin", false},
        {"begin read only", false},
        {"start transaction isolation level repeatable read", false},
        {"set transaction read only", false},
        {"set search_path to public", false},
        {"show transaction_read_only", false},
        {"select current_setting('transaction_read_only')", false},
        {"select 'begin read write'", false},
        {"select 1 /* ; set default_transaction_read_only = off */", false},
        {"reset search_path", false},
        {"set \"transaction_read_only_x\" = off", false},
        {"select set_config('search_path', 'public', false)", false},
        {"insert into t values (1)", false},
        {"select 1; insert into t values (1)", false},
        {"with x as (select 1) select * from x", false},
        {"explain select 1", false},
        {"values (1)", false},
        {"table t", false},
        {"declare c cursor for select 1", false},
        {"listen x", false},
        {"commit", false},
        {"begin; select already_read_write from t", false},
        {"", false},
    };
    // Every case passes 0 as the second argument. Streaming c.text names the failing statement,
    // and EXPECT_EQ keeps the loop going so one run reports every mismatch.
    for (const auto &c : kCases) EXPECT_EQ(PgLiftsReadOnly(c.text, 0), c.lifts) << c.text;
}

}  // namespace
