// The back-end's records for environments, connections and statements, and the three
// handle tables through which every other layer reaches them.  The heads below are
// what the protocol client, the error lists and the cursor layer rely on; the
// connect, transaction and statement code adds its fields behind them.
#pragma once

#include <cstdint>
#include <mutex>

#include "drv_pgr95/backend_iface.h"
#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_session.h"
#include "util/handle_table.h"

struct CharsetConv;

// Tags of the three tables (their handles carry the low 16 bits).
inline constexpr int32_t kPgEnvTag = 0x0DBCAAAA;
inline constexpr int32_t kPgConnTag = 0x0DBCBBBB;
inline constexpr int32_t kPgStmtTag = 0x0DBCCCCC;

struct PgEnvRec {
    void *savedConnects;           // the cursor layer's list; zero at creation
    std::recursive_mutex lock;     // the environment's critical section
    PgErrorList errors;            // guard = &lock
};

struct PgConnRec {
    PgErrorList errors;            // first field
    uint32_t serverHandle;         // reserved for the cursor layer; zero at creation
    void *keyColCache;             // reserved for the cursor layer; zero at creation
    uint32_t wideClient;           // written only by DRV_Connect
    uint32_t utf8Client;
    CharsetConv *charsetConv;      // owned
    PgSession session;
};

struct PgStmtRec {
    PgConnRec *conn;
    PgErrorList errors;            // right after the connection pointer
};

// The back-end's handle tables (each locked).  Live between PgHandleTablesInit and
// PgHandleTablesDestroy, which the first and the last back-end environment call.
HandleTable *PgEnvTable();
HandleTable *PgConnTable();
HandleTable *PgStmtTable();
// Creates the three tables with their tags and locks.  0 or kErrMemory.
int PgHandleTablesInit();
void PgHandleTablesDestroy();

// Slot 2: hands over and clears the messages of a back-end handle (statement,
// connection or environment, looked up in that order).  0, kErrMemory (the list keeps
// its messages), or kErrArgumentValue for a handle in none of the tables (out
// untouched).
int DRV_GetErrors(BeHandle h, MessageList *out);
