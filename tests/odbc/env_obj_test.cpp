// The environment object: attributes through SQLSetEnvAttr / SQLGetEnvAttr, the
// process-wide list and its ids, connection ids per environment, messages.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/env_obj.h"
#include "support/connected_handles.h"
#include "util/error_code.h"
#include "util/utalloc.h"

namespace {

SQLPOINTER Value(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

class EnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HandlesInit(), 0);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &henv_), SQL_SUCCESS);
    }
    void TearDown() override {
        if (henv_ != SQL_NULL_HENV) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, henv_), SQL_SUCCESS);
        }
    }

    // The attribute as SQLGetEnvAttr answers it; `sentinel` stays when nothing is written.
    SQLINTEGER Get(SQLINTEGER attribute, SQLINTEGER sentinel = -77) {
        SQLINTEGER value = sentinel;
        EXPECT_EQ(SQLGetEnvAttr(henv_, attribute, &value, sizeof value, nullptr), SQL_SUCCESS);
        return value;
    }

    SQLHENV henv_ = SQL_NULL_HENV;
};

// 1. Defaults, accepted values, and values that are ignored (with SQL_SUCCESS and no
//    diagnostic), among them a valid value with bits above 31 set.
TEST_F(EnvTest, Attributes) {
    EXPECT_EQ(Get(SQL_ATTR_ODBC_VERSION), SQL_OV_ODBC3);
    EXPECT_EQ(Get(SQL_ATTR_CONNECTION_POOLING), SQL_CP_OFF);
    EXPECT_EQ(Get(SQL_ATTR_CP_MATCH), SQL_CP_STRICT_MATCH);
    EXPECT_EQ(Get(SQL_ATTR_OUTPUT_NTS), SQL_TRUE);
    EXPECT_EQ(Get(1056), 2);

    const intptr_t kHigh = intptr_t{1} << 32;
    const struct {
        SQLINTEGER attribute;
        intptr_t value;
        SQLINTEGER expect;  // after the set
    } kCases[] = {
        {SQL_ATTR_ODBC_VERSION, 380, SQL_OV_ODBC3},
        {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC2, SQL_OV_ODBC2},
        {SQL_ATTR_ODBC_VERSION, kHigh | SQL_OV_ODBC3, SQL_OV_ODBC2},
        {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3, SQL_OV_ODBC3},
        {SQL_ATTR_CONNECTION_POOLING, SQL_CP_ONE_PER_HENV, SQL_CP_ONE_PER_HENV},
        {SQL_ATTR_CONNECTION_POOLING, 3, SQL_CP_ONE_PER_HENV},
        {SQL_ATTR_CP_MATCH, SQL_CP_RELAXED_MATCH, SQL_CP_RELAXED_MATCH},
        {SQL_ATTR_CP_MATCH, 2, SQL_CP_RELAXED_MATCH},
        {SQL_ATTR_OUTPUT_NTS, SQL_FALSE, SQL_FALSE},
        {SQL_ATTR_OUTPUT_NTS, 5, SQL_FALSE},
        {1056, 7, 2},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.attribute << " = " << c.value);
        EXPECT_EQ(SQLSetEnvAttr(henv_, c.attribute, Value(c.value), 0), SQL_SUCCESS);
        EXPECT_EQ(EnvOf(henv_)->errorCode, 0u);
        EXPECT_EQ(Get(c.attribute), c.expect);
    }
    EXPECT_EQ(SQLSetEnvAttr(henv_, 4242, Value(1), 0), SQL_SUCCESS);
}

// 2. Reading: nothing is written for an unknown attribute or a null value pointer.
TEST_F(EnvTest, ReadsWriteOnlyWhatTheyKnow) {
    EXPECT_EQ(Get(4242, -5), -5);
    EXPECT_EQ(SQLGetEnvAttr(henv_, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_SUCCESS);
    // A 4-byte answer leaves the rest of a larger buffer alone.
    int64_t wide = -1;
    EXPECT_EQ(SQLGetEnvAttr(henv_, SQL_ATTR_ODBC_VERSION, &wide, sizeof wide, nullptr), SQL_SUCCESS);
    EXPECT_EQ(static_cast<uint64_t>(wide) >> 32, 0xFFFFFFFFu);
    EXPECT_EQ(static_cast<int32_t>(wide), SQL_OV_ODBC3);
}

// 3. Ids: each environment gets the next id of the process; freeing one leaves the
//    others and their ids alone and the list in order.  Connections count per
//    environment from 1.
TEST_F(EnvTest, IdsAndTheEnvironmentList) {
    SQLHENV more[3];
    for (SQLHENV &h : more) ASSERT_EQ(SQLAllocEnv(&h), SQL_SUCCESS);
    const uint32_t first = EnvOf(more[0])->id;
    EXPECT_EQ(EnvOf(more[1])->id, first + 1);
    EXPECT_EQ(EnvOf(more[2])->id, first + 2);
    EXPECT_EQ(EnvListHead, EnvOf(more[2]));

    EnvObj *keep0 = EnvOf(more[0]);
    EnvObj *keep2 = EnvOf(more[2]);
    ASSERT_EQ(SQLFreeEnv(more[1]), SQL_SUCCESS);
    EXPECT_EQ(keep2->next, keep0);
    EXPECT_EQ(keep0->id, first);
    EXPECT_EQ(keep2->id, first + 2);
    SQLHENV next = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocEnv(&next), SQL_SUCCESS);
    EXPECT_EQ(EnvOf(next)->id, first + 3);

    for (SQLHENV env : {more[0], more[2]}) {
        SQLHDBC a = SQL_NULL_HDBC, b = SQL_NULL_HDBC;
        ASSERT_EQ(SQLAllocConnect(env, &a), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocConnect(env, &b), SQL_SUCCESS);
        EXPECT_EQ(ConnOf(a)->id, 1u);
        EXPECT_EQ(ConnOf(b)->id, 2u);
        EXPECT_EQ(EnvOf(env)->firstConn, ConnOf(b));
    }
    for (SQLHENV env : {more[0], more[2], next}) EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
}

// 4. The message list keeps the order of arrival.
TEST_F(EnvTest, Messages) {
    EnvObj *env = EnvOf(henv_);
    EnvPostError(env, "a", 1);
    EnvPostError(env, "b", 2);
    std::vector<std::string> texts;
    int32_t native = 0;
    while (char *text = EnvPopError(env, &native)) {
        texts.emplace_back(text);
        s_free(text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(native, 2);
}

// 5. An environment still holding connections is not released by EnvFree.
TEST_F(EnvTest, EnvFreeRefusesAnEnvironmentWithConnections) {
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocConnect(henv_, &dbc), SQL_SUCCESS);
    std::scoped_lock lock(HandlesLock);
    EXPECT_NE(EnvFree(EnvOf(henv_)), 0);
    EXPECT_NE(EnvOf(henv_), nullptr);
}

}  // namespace
