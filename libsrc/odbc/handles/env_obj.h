// The environment object: root of the call layer's object tree.  It records the ODBC
// behaviour version and the environment attributes and owns a list of connections.
// All environments hang in one process-wide list, read and changed only under the
// HANDLES lock (odbc/handles/handle_registry.h).
#pragma once

#include <cstdint>

#include "odbc/handles/handle_header.h"

struct ConnObj;

// States of an environment.
enum EnvState : int32_t {
    kEnvFreed = 0,
    kEnvAllocated = 1,
    kEnvActive = 2,
};

// The header's magic is kEnvMagic while alive.
struct EnvObj : HandleHeader {
    EnvState state = kEnvFreed;
    EnvObj *next = nullptr;         // next environment of the process-wide list
    ConnObj *firstConn = nullptr;   // newest connection of this environment
    uint32_t id = 0;                // 1 for the first environment of the process
    int32_t connCounter = 0;        // last connection id handed out
    uint32_t connectionPooling = 0; // SQL_ATTR_CONNECTION_POOLING
    uint32_t cpMatch = 0;           // SQL_ATTR_CP_MATCH
    uint32_t odbcVersion = 0;       // SQL_ATTR_ODBC_VERSION: 2 or 3
    int32_t outputNts = 0;          // SQL_ATTR_OUTPUT_NTS: 1 or 0
};

// A new environment linked at the front of the process-wide list, in state
// kEnvAllocated with the next environment id, ODBC version 2, pooling and match rule
// 0 and output NTS on.  Null when memory runs out.  The caller adds it to the
// environment table and stores the handle.  REQUIRES: HANDLES held.
EnvObj *EnvrOpen();
// kEnvAllocated becomes kEnvActive; any other state is left alone.
void EnvActivate(EnvObj *env);

// Closes and frees every connection of an active environment (kEnvActive), which then
// becomes allocated (kEnvAllocated).  A connection goes even when its close fails, with its
// statements, descriptors and back-end session (ConnCloseFinal).  REQUIRES: HANDLES
// held; no connection is in a call.
void EnvCloseAll(EnvObj *env);
// Unlinks the environment from the process-wide list, frees its messages, removes
// its handle and releases it.  Returns 0; nonzero when it could not be freed (it then
// stays in the list).  REQUIRES: HANDLES held.
int EnvFree(EnvObj *env);

// Appends a copy of `text` with its native code to the environment's messages; the
// message is dropped silently when memory runs out.
void EnvPostError(EnvObj *env, const char *text, int32_t nativeCode);
// Removes the first message and returns its text (the caller frees it with s_free),
// with its native code in *nativeCode when given; null when there is none.
char *EnvPopError(EnvObj *env, int32_t *nativeCode);
