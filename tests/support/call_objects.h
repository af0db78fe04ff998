// Call-layer objects for unit tests: an environment, a connection with two statements,
// an implicit descriptor and an application descriptor, registered in the dispatcher's
// handle tables as the allocation handlers will register them.  The dispatcher must be
// ready (HandlesInit) while they exist.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>

#include <memory>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"

struct CallObjects {
    EnvObj *env = nullptr;
    ConnObj *conn = nullptr;
    StmtObj *stmt = nullptr;
    StmtObj *stmt2 = nullptr;
    DescObj *ard = nullptr;       // implicit, owned by stmt
    DescObj *userDesc = nullptr;  // allocated by the application on conn
    SQLHANDLE henv = nullptr, hdbc = nullptr, hstmt = nullptr, hstmt2 = nullptr;
    SQLHANDLE hard = nullptr, huserDesc = nullptr;

    CallObjects();
    ~CallObjects();
    CallObjects(const CallObjects &) = delete;
    CallObjects &operator=(const CallObjects &) = delete;
};

// A fixture with the dispatcher ready and a fresh set of objects for each test.
class CallObjectsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { objects_.reset(); }
    CallObjects &o() { return *objects_; }

    std::unique_ptr<CallObjects> objects_;
};
