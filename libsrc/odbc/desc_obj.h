// The descriptor object: an ODBC descriptor (ARD, APD, IRD, IPD, or one the
// application allocated) with its header fields and records.  This header holds the
// fields the dispatcher relies on; the descriptor's own module adds the rest.
#pragma once

#include <cstdint>

#include "odbc/error_node.h"

struct ConnObj;
struct StmtObj;

inline constexpr uint32_t kDescMagic = 0x3444;

struct DescObj {
    uint32_t magic;            // kDescMagic while alive, kFreedMagic once freed
    ErrorNode *errorList;      // nothing posts here; diagnostics come from errorCode
    uint32_t errorCode;        // driver error code, 0 none
    uintptr_t handle;          // the descriptor's 32-bit handle
    ConnObj *ownerConn;        // set for a descriptor the application allocated
    StmtObj *ownerStmt;        // set for an implicit descriptor
    int16_t descType;          // 1 IRD, 2 ARD, 3 IPD, 4 APD, 0 application-allocated
    int16_t allocType;         // 1 implicit (SQL_DESC_ALLOC_AUTO), 2 user
    uint16_t diagRecNumber;
};
