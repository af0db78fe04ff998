// Call-layer objects for unit tests.
#include "call_objects.h"

#include <gtest/gtest.h>

#include "odbc/dispatch/dispatch.h"

namespace {

// Registration is expected to return 0, but a failure only records a gtest failure and
// construction carries on; the returned application handle is made from the handle value that
// registration stored in the object's header.
SQLHANDLE Register(HandleTable *table, HandleHeader *object) {
    EXPECT_EQ(HandleRegister(table, object), 0);
    return HandleToApp(static_cast<Handle>(object->handle));
}

void Unregister(HandleTable *table, HandleHeader *object) {
    if (object != nullptr) HandleTableRemove(table, static_cast<Handle>(object->handle));
}

}  // namespace

// Links the objects before any registration: conn points back at env and is its first connection,
// both statements belong to conn, ard is owned by stmt and userDesc by conn.
CallObjects::CallObjects() {
    env = new EnvObj{};
    env->magic = kEnvMagic;
    env->state = kEnvActive;
    env->odbcVersion = 3;
    conn = new ConnObj();
    conn->magic = kConnMagic;
    conn->state = kConnAllocated;
    conn->env = env;
    env->firstConn = conn;
    stmt = new StmtObj{};
    stmt2 = new StmtObj{};
    for (StmtObj *s : {stmt, stmt2}) {
        s->magic = kStmtMagic;
        s->state = kStmtIdle;
        s->conn = conn;
    }
    ard = new DescObj{};
    ard->magic = kDescMagic;
    ard->ownerStmt = stmt;
    ard->descType = 2;
    ard->allocType = 1;
    userDesc = new DescObj{};
    userDesc->magic = kDescMagic;
    userDesc->ownerConn = conn;
    userDesc->allocType = 2;
    henv = Register(&EnvHandles, env);
    hdbc = Register(&ConnHandles, conn);
    hstmt = Register(&StmtHandles, stmt);
    hstmt2 = Register(&StmtHandles, stmt2);
    hard = Register(&DescHandles, ard);
    huserDesc = Register(&DescHandles, userDesc);
}

// Handles leave the tables in reverse order of registration before anything is freed; error lists
// go next, then the objects, the connection through ConnDestroyRecord.
CallObjects::~CallObjects() {
    Unregister(&DescHandles, userDesc);
    Unregister(&DescHandles, ard);
    Unregister(&StmtHandles, stmt2);
    Unregister(&StmtHandles, stmt);
    Unregister(&ConnHandles, conn);
    Unregister(&EnvHandles, env);
    for (ErrorNode **list : {&env->errorList, &conn->errorList, &stmt->errorList,
                             &stmt2->errorList, &ard->errorList, &userDesc->errorList})
        ErrorListFree(list);
    delete userDesc;
    delete ard;
    delete stmt2;
    delete stmt;
    if (conn != nullptr) ConnDestroyRecord(conn);
    delete env;
}

// The objects' constructor registers them in the tables, so a failed HandlesInit ends the test
// before any object is built.
void CallObjectsTest::SetUp() {
    ASSERT_EQ(HandlesInit(), 0);
    objects_ = std::make_unique<CallObjects>();
}
