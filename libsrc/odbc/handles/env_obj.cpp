// The environment object: its life in the process-wide list, its messages, and the
// SQLSetEnvAttr / SQLGetEnvAttr handlers.  Everything here runs under HANDLES
// (environment calls and calls without a handle hold it; so does library shutdown).
#include "odbc/handles/env_obj.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <mutex>
#include <new>

#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/handle_registry.h"
#include "util/error_code.h"

// Attribute 1056, answered with a constant (what it asks for is not settable).
static constexpr SQLINTEGER kAttrConstant1056 = 1056;
static constexpr int32_t kAttr1056Value = 2;

EnvObj *EnvrOpen() {
    EnvObj *env = new (std::nothrow) EnvObj();
    if (env == nullptr) return nullptr;
    env->magic = kEnvMagic;
    env->next = EnvListHead;
    EnvListHead = env;
    env->state = kEnvAllocated;
    env->id = ++EnvCounter;
    env->connectionPooling = SQL_CP_OFF;
    env->cpMatch = SQL_CP_STRICT_MATCH;
    env->odbcVersion = SQL_OV_ODBC2;
    env->outputNts = SQL_TRUE;
    return env;
}

void EnvActivate(EnvObj *env) {
    if (env->state == kEnvAllocated) env->state = kEnvActive;
}

void EnvCloseAll(EnvObj *env) {
    if (env->state != kEnvActive) return;
    while (ConnObj *conn = env->firstConn) {
        // Whatever the close meets, the connection goes, and with it everything it
        // holds: statements, descriptors and its back-end session.
        ConnCloseFinal(conn);
        ConnFree(conn);
        ConnDestroyRecord(conn);
    }
    env->state = kEnvAllocated;
}

int EnvFree(EnvObj *env) {
    // Connections point at their environment: it cannot go while it still has some.
    if (env->firstConn != nullptr) return kErrSequence;
    for (EnvObj **link = &EnvListHead; *link != nullptr; link = &(*link)->next) {
        if (*link == env) {
            *link = env->next;
            break;
        }
    }
    env->next = nullptr;
    HandleClearErrors(env);
    env->magic = kFreedMagic;
    env->state = kEnvFreed;
    if (env->handle != 0) {
        std::scoped_lock hold(HandlesLock);  // the tables change only under HANDLES
        HandleTableRemove(&EnvHandles, static_cast<Handle>(env->handle));
    }
    delete env;
    return 0;
}

void EnvPostError(EnvObj *env, const char *text, int32_t nativeCode) {
    HandlePostError(env, text, nativeCode);
}

char *EnvPopError(EnvObj *env, int32_t *nativeCode) {
    return HandlePopError(env, nativeCode);
}

// Attribute values arrive in the pointer argument.  They are compared at the
// pointer's full width, so a value with high bits set never passes for a small one.
static bool ValueIs(SQLPOINTER value, intptr_t a, intptr_t b, intptr_t c = -1) {
    const intptr_t v = reinterpret_cast<intptr_t>(value);
    return v == a || v == b || v == c;
}

SQLRETURN SetEnvAttr(EnvObj *env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    const auto v = static_cast<uint32_t>(reinterpret_cast<intptr_t>(value));
    switch (attribute) {
        case SQL_ATTR_ODBC_VERSION:
            if (ValueIs(value, SQL_OV_ODBC2, SQL_OV_ODBC3)) env->odbcVersion = v;
            break;
        case SQL_ATTR_CONNECTION_POOLING:
            if (ValueIs(value, SQL_CP_OFF, SQL_CP_ONE_PER_DRIVER, SQL_CP_ONE_PER_HENV))
                env->connectionPooling = v;
            break;
        case SQL_ATTR_CP_MATCH:
            if (ValueIs(value, SQL_CP_STRICT_MATCH, SQL_CP_RELAXED_MATCH)) env->cpMatch = v;
            break;
        case SQL_ATTR_OUTPUT_NTS:
            if (ValueIs(value, SQL_FALSE, SQL_TRUE)) env->outputNts = static_cast<int32_t>(v);
            break;
        default:
            break;  // ignored without a diagnostic
    }
    return SQL_SUCCESS;
}

SQLRETURN GetEnvAttr(EnvObj *env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                     SQLINTEGER *) {
    if (value == nullptr) return SQL_SUCCESS;
    int32_t answer;
    switch (attribute) {
        case SQL_ATTR_ODBC_VERSION: answer = static_cast<int32_t>(env->odbcVersion); break;
        case SQL_ATTR_CONNECTION_POOLING: answer = static_cast<int32_t>(env->connectionPooling); break;
        case SQL_ATTR_CP_MATCH: answer = static_cast<int32_t>(env->cpMatch); break;
        case SQL_ATTR_OUTPUT_NTS: answer = env->outputNts != 0 ? SQL_TRUE : SQL_FALSE; break;
        case kAttrConstant1056: answer = kAttr1056Value; break;
        default: return SQL_SUCCESS;  // nothing written
    }
    std::memcpy(value, &answer, sizeof answer);
    return SQL_SUCCESS;
}
