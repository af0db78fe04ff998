// The cursor state record SCS: the cursor options an application chose, the cursor's
// position, and the cursor layer's working state.  It is embedded by value in every
// connection (the defaults for new statements), statement and back-end statement.
// This header holds the option and position fields the call layer uses; the cursor
// layer adds its working fields after them.
#pragma once

#include <cstdint>

struct BackendIface;
struct Rowset;

struct SCS {
    int32_t rowsetSize;            // rows per rowset; 1
    int32_t keysetSize;            // 0 = keyset covers the whole result; 0
    int32_t rowCount;              // rows in the result when known, -1 unknown
    int32_t cursorType;            // 0 forward-only, 1 keyset-driven, 2 dynamic, 3 static
    int32_t requestedCursorType;   // the type asked for, saved at each prepare
    int32_t concurrency;           // 1 read-only, 2 lock, 3 row versions, 4 values
    int32_t requestedConcurrency;  // the concurrency asked for, saved at each prepare
    int32_t simulateCursor;        // simulate-cursor option; 0
    int32_t useBookmarks;          // 0 off, nonzero on
    int32_t retrieveData;          // 0 = rows are not kept, only statuses; 1
    uint32_t backendConn;          // back-end connection handle
    uint32_t backendStmt;          // back-end statement handle
    int32_t position;              // row within the rowset, 1-based; 0 before the first
    int32_t rowsetStart;           // absolute number of the rowset's first row; 0
    BackendIface *iface;           // interface every call of this record goes through
    void *stmt;                    // owner: StmtObj, PgStmtRec, or null for a connection
    int32_t valuesColumnsMode;     // statement option 1050; 1
    uint16_t flags;                // cursor flags of the cursor layer; 0
    Rowset *rowset;                // the current rowset, or null
    uint16_t *rowStatusArray;      // statement instance: the application's status array
    uint32_t setPosRow;            // row of the positioned operation in progress
    uint16_t setPosOp;             // its operation: 0 position ... 4 add
    uint32_t fetchDirections;      // back-end fetch-direction mask; 0 = not asked yet
    uint32_t rowVersioning;        // rows carry versions in table TSLRVC; 0
    uint32_t describeKeys;         // statement option 1052; 0
    uint32_t addKeyColumns;        // statement option 1054; 0
    uint16_t keysetFlags;          // 0x10, 0x20: keyset statements; cleared by a rowset resize
    int32_t fetchRowsetSize;       // rowset size in force for the current rowset
};

// Bits of SCS::flags that the statement options set.
inline constexpr uint16_t SCS_ROWSET_RESIZED = 0x0001;   // rowset size set since the last scroll
inline constexpr uint16_t SCS_TYPE_SET = 0x0040;         // cursor type set since the last prepare
inline constexpr uint16_t SCS_KEYSET_SIZE_SET = 0x0100;  // keyset size set

// Sets the option defaults (rowset size 1, keyset size 0, row count -1, forward-only,
// read-only concurrency, simulate-cursor 0, bookmarks off, retrieve-data on,
// row versioning 0, options 1050/1052/1054 = 1/0/0, position and rowset start 0) and
// stores the two handles, the interface and the owner.  Touches no other field.
// Returns 0; cannot fail.  A connection's defaults use handles 0 and null iface and
// owner.
int SC_InitCursor(SCS *scs, uint32_t backendStmt, uint32_t backendConn, BackendIface *iface,
                  void *owner);

// A statement's cursor state: SC_InitCursor with the same arguments, then no fetch
// directions known, no rowset and no status array; when `owner` (a StmtObj) has a
// connection, the connection's default rowset size, keyset size, cursor type,
// concurrency, simulate-cursor, retrieve-data and use-bookmarks settings are copied.
// Returns 0; cannot fail.
int SC_InitCursorFromConn(SCS *scs, uint32_t backendStmt, uint32_t backendConn,
                          BackendIface *iface, void *owner);

// Forgets the row count (-1) and positions the cursor before the first row.  Returns
// the result of the positioning, which callers ignore.
int SC_ResetPos(SCS *scs);

// Frees the current rowset and clears the pointer; nothing when there is none.
void SC_FreeRowset(SCS *scs);
