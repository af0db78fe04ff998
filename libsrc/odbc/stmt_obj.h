// The statement object: one ODBC statement with its back-end statement, its settings,
// cursor state, parameter records, bindings, result descriptions and four implicit
// descriptors.  This header holds the fields the dispatcher relies on; the statement's
// own module adds the rest.
#pragma once

#include <cstdint>

#include "odbc/error_node.h"

struct ConnObj;
struct BackendIface;

inline constexpr uint32_t kStmtMagic = 0x3344;

struct StmtObj {
    uint32_t magic;            // kStmtMagic while alive, kFreedMagic once freed
    uintptr_t handle;          // the statement's 32-bit handle
    int32_t errorCode;         // driver error code, 0 none
    int32_t state;             // 1 idle, 2 prepared or holding a result, 0 freed
    ErrorNode *errorList;
    StmtObj *next;             // next statement of the same connection
    ConnObj *conn;             // the owning connection (always set)
    uint32_t id;               // number within the connection (1, 2, ...)
    BackendIface *backend;     // the connection's back-end interface
    uint32_t backendStmt;      // back-end statement handle
    uint16_t diagRecNumber;
};
