// A fixture of the cursor-change tests: two connections of the parameter's
// deliverable (the application's, session_, and another one, other_) that both search
// first a schema of the test's own, dropped at the end; and the cursor kinds such a
// test runs its changes under.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <string>

#include "integration/odbc_fixture.h"

struct ChangeCursor {
    const char *name;
    SQLULEN type, concurrency;
};

class OwnSchemaIt : public ::testing::TestWithParam<Deliverable> {
protected:
    // `prefix`: the schema's name before the deliverable's and the process id.
    explicit OwnSchemaIt(const char *prefix) : prefix_(prefix) {}
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        for (DmSession *s : {&session_, &other_})
            ASSERT_ODBC(SQL_HANDLE_DBC, s->dbc(), s->ConnectAsTestUser(GetParam().dsn));
        schema_ = prefix_ + GetParam().name + "_" + std::to_string(getpid());
        Other("drop schema if exists " + schema_ + " cascade");
        Other("create schema " + schema_);
        for (DmSession *s : {&session_, &other_}) ExecuteOn(s->dbc(), "set search_path = " + schema_ + ", public");
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (TestServerOrNull() != nullptr && other_.dbc() != SQL_NULL_HDBC)
            Other("drop schema if exists " + schema_ + " cascade");
    }
    void Other(const std::string &sql) { ExecuteOn(other_.dbc(), sql); }

    DmSession session_, other_;
    std::string schema_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;

private:
    std::string prefix_;
};
