// What the back-end tells the generic layer about itself and what it lets that layer
// set: driver properties, connection and statement options and every ODBC information
// type (DRV_GetInfo, slot 0), option changes with the cursor type and concurrency
// negotiated down to what the driver serves (DRV_SetOption, slot 1), and the SQL-type
// conversion table (DRV_GetOpTable, slot 23).  Property codes are those of
// backend_iface.h.
#pragma once

#include <cstdint>

#include "drv_pgr95/backend_iface.h"

struct PgConnRec;

// Slot 0.  Answers the property `code` for a handle of the code's level into `buf` of
// `size` bytes: a text (value type 1) copied and cut to the buffer with its length in
// *len, or a 32-bit integer (value type 2) with length 4.  An information type asked
// in the other form than its own answers the empty text or 0.  0; 21 for a handle not
// found at that level; 1 for a code the back-end does not answer.
int DRV_GetInfo(BeHandle h, uint32_t code, void *buf, uint16_t size, uint16_t *len);

// Slot 1.  Sets the property `code` of a handle of the code's level to *value.  0; 75
// when another value was stored (*value is left as asked; read the stored one back
// with DRV_GetInfo); 43 for an option the back-end does not set; 21 for an unknown
// handle or a value out of range; 1 for a level other than 1, 2 or 3; or the error of
// the step (the transaction and isolation operations).
int DRV_SetOption(BeHandle h, uint32_t code, int32_t *value);

// Slot 23.  For request type 1 points the request at the back-end's static SQL-type
// conversion table; 43 for another type (the request unchanged); 21 for an unknown
// handle or no request.
int DRV_GetOpTable(BeHandle conn, OpTableRequest *req);

// The capability mask of a connection (property kPropCapabilities); asking for it allows
// dynamic cursors and keyset sizes on the connection from then on.
uint32_t PgGetCapabilities(PgConnRec *conn);
// SQL_SCROLL_OPTIONS of a connection: forward-only and static only (17) when the
// data source disabled dynamic-cursor sensitivity, else 31.
uint32_t PgScrollOptions(const PgConnRec *conn);
// Walks a value of option 6 (cursor type) or 7 (concurrency) down the option's
// fall-back chain to one the connection supports (another option keeps its value).  0 with *value kept, 75 with
// *value changed, 43 when no value of the chain is supported.
int PgOptionNegotiate(const PgConnRec *conn, int option, int32_t *value);

// The 32-bit answer of ODBC information type `type` on a connection, as DRV_GetInfo
// gives it; false for a type without an integer answer.
bool PgInfoInteger(const PgConnRec *conn, uint16_t type, uint32_t *value);

// ---- The information tables (pg_info_table.cpp) ----

// An information type whose answer is fixed: an integer or a text.
struct PgInfoFixed {
    uint16_t type;
    uint32_t value;    // integer answers
    const char *text;  // text answers; null for integers
};
// Looks a type up among the fixed answers; null when its answer is not fixed.
const PgInfoFixed *PgInfoFixedFind(uint16_t type);
// True for the types answered from the connection or computed (they are not in the
// fixed table); `isText` says the form.
bool PgInfoComputed(uint16_t type, bool *isText);

// The {fn} functions of one information type that the rewriter serves: the bits of
// SQL_NUMERIC_FUNCTIONS (49), SQL_STRING_FUNCTIONS (50), SQL_SYSTEM_FUNCTIONS (51)
// and SQL_TIMEDATE_FUNCTIONS (52) whose function the escape rewriter has in its table
// or hands to the server under a name the server knows.
uint32_t PgScalarFunctionBits(uint16_t type);
// SQL_OJ_CAPABILITIES for a server version: what the {oj} rewriting produces.
uint32_t PgOuterJoinBits(int32_t serverVersion);

// Tests only: true when the fixed answers are sorted by type.
bool TEST_PgInfoTableSorted();
