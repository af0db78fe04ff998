// The shape every call-layer object shares.  Environment, connection, statement and
// descriptor objects each derive from HandleHeader (as their first and only base), so
// the dispatcher and the diagnostics reach an object's magic, handle, error code and
// messages without knowing its kind.
#pragma once

#include <sql.h>

#include <cstdint>

#include "odbc/diag/error_node.h"
#include "odbc/handles/obj_magic.h"
#include "util/error_code.h"

// Handle kinds: which handle table a call's handle is looked up in.  The values are
// those the call descriptors carry; kKindNone is a call without a handle (environment
// allocation).
enum HandleKind : int32_t {
    kKindNone = 1,
    kKindEnv = 2,
    kKindDbc = 3,
    kKindStmt = 4,
    kKindDesc = 5,
};

// The leading fields of every call-layer object.  The handle tables hold objects as
// HandleHeader pointers (HandleRegister, odbc/handles/dispatch.h), so a lookup reads
// the magic before the kind is trusted and a downcast to the kind's object type is then
// valid.  Read and written inside calls on the object (or under HANDLES for the magic
// and the handle).
struct HandleHeader {
    uint32_t magic = 0;             // the kind's magic while alive, kFreedMagic once freed
    uintptr_t handle = 0;           // the object's 32-bit handle; 0 before it has one
    int32_t errorCode = 0;          // driver error code (util/error_code.h), 0 none
    ErrorNode *errorList = nullptr; // messages, oldest first
    uint16_t diagRecNumber = 0;     // record asked for by the diagnostics handlers
};

// Leaves a driver error code on an object (kErrNone clears it); nothing for a null
// object.  The dispatcher and the handlers set an object's error code only this way.
inline void CallSetError(HandleHeader *object, int code) {
    if (object != nullptr) object->errorCode = code;
}

// A handler's failure with a driver error of its own: the code stays on the object
// for the diagnostics, and the call answers SQL_ERROR.
inline SQLRETURN Fail(HandleHeader *object, int code) {
    CallSetError(object, code);
    return SQL_ERROR;
}
