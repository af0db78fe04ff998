// The descriptor object: an ODBC descriptor (ARD, APD, IRD, IPD, or one the
// application allocated) with its header fields and its list of records, and the
// operations that make, free and grow it.  Single fields are read and written by the
// descriptor-field code; for implicit descriptors most values come from the
// statement's own records.
#pragma once

#include <sql.h>

#include <cstdint>

#include "odbc/handles/handle_header.h"

struct ConnObj;
struct StmtObj;

// DescObj::descType.
inline constexpr int16_t kDescTypeUser = 0;  // allocated by the application
inline constexpr int16_t kDescTypeIrd = 1;
inline constexpr int16_t kDescTypeArd = 2;
inline constexpr int16_t kDescTypeIpd = 3;
inline constexpr int16_t kDescTypeApd = 4;

// DescObj::allocType (SQL_DESC_ALLOC_AUTO, SQL_DESC_ALLOC_USER).
inline constexpr int16_t kDescAllocAuto = 1;
inline constexpr int16_t kDescAllocUser = 2;

// One descriptor record, a node of the descriptor's list.  Fields hold the SQL_DESC_*
// field they are named after.  `name` is a UTF-8 heap text (s_alloc family) owned by
// the record; the pointers are the application's.
struct DescRec {
    DescRec *next;
    int16_t conciseType;
    SQLPOINTER dataPtr;
    int16_t datetimeIntervalCode;
    int32_t datetimeIntervalPrecision;
    int16_t fixedPrecScale;
    SQLLEN *indicatorPtr;
    int64_t length;
    char *name;
    int32_t numPrecRadix;
    int64_t octetLength;
    SQLLEN *octetLengthPtr;
    int16_t parameterType;
    int16_t precision;
    int16_t scale;
    int16_t type;
    int16_t unnamed;
    int16_t isUnsigned;
};

// Made by DescAlloc (every field starts zero or null); released by DescFree.  Used only
// inside calls on its connection, which run one at a time, so it has no lock of its
// own.  The header's magic is kDescMagic while alive; nothing posts to its message list
// (the diagnostics come from its error code).
struct DescObj : HandleHeader {
    ConnObj *ownerConn = nullptr;        // set for a descriptor the application allocated
    DescObj *nextOfConn = nullptr;       // the owner's next such descriptor (ConnObj::firstDesc)
    StmtObj *ownerStmt = nullptr;        // set for an implicit descriptor
    int16_t descType = 0;                // kDescType*; kDescTypeUser whatever a user one is used as
    int16_t allocType = 0;               // kDescAllocAuto or kDescAllocUser
    int64_t arraySize = 0;               // SQL_DESC_ARRAY_SIZE; 1
    SQLUSMALLINT *arrayStatus = nullptr; // SQL_DESC_ARRAY_STATUS_PTR
    SQLLEN *bindOffset = nullptr;        // SQL_DESC_BIND_OFFSET_PTR
    int32_t bindType = 0;                // SQL_DESC_BIND_TYPE; 0 column-wise
    int16_t count = 0;                   // SQL_DESC_COUNT: records above record 0
    SQLULEN *rowsProcessed = nullptr;    // SQL_DESC_ROWS_PROCESSED_PTR
    DescRec *records = nullptr;          // record 0 (the bookmark record), always present
};

// A new descriptor of `type` (kDescType*).  `allocType` kDescAllocAuto makes an
// implicit descriptor of `stmt`, which becomes the statement's IRD, IPD, or implicit
// and current ARD or APD by type; kDescAllocUser makes an application descriptor of
// `conn`, put at the front of the connection's descriptor list.  Null with kErrMemory
// on the statement (implicit) or the connection (user) when memory runs out.  The
// caller adds it to the descriptor table and stores the handle in it.
// REQUIRES (kDescAllocUser): inside a call on `conn`.
DescObj *DescAlloc(int16_t type, int16_t allocType, StmtObj *stmt, ConnObj *conn);

// A statement of the descriptor's owning connection that uses it as its current ARD or
// APD, or null (always for an implicit descriptor: an application descriptor is the
// only kind a statement takes as its ARD or APD, and only from its own connection).
// Reads only the owning connection's statements.  REQUIRES: as DescFree.
StmtObj *DescFirstUser(const DescObj *desc);

// Releases the descriptor: its records, its messages, its place in its connection's
// descriptor list, its handle and its memory.  Takes HANDLES around the removal from
// the descriptor table.  The statements that used an application descriptor have gone
// back to their implicit ones first (DescDetachStatements).
// REQUIRES: inside a call on the descriptor's connection (or the statement's), or under
// HANDLES; no handle-table lock held.
void DescFree(DescObj *desc);
// The release of a descriptor already out of its handle table and its connection's
// list (HandlesRetire): its records, its messages and its memory.  For a statement's
// release, which takes its descriptors out with itself.
void DescRelease(DescObj *desc);

// The connection a descriptor's calls run on: its owner for one the application
// allocated, else its statement's connection; null when it has neither.
ConnObj *DescConnection(const DescObj *desc);

// Frees every application descriptor of `conn`, from the connection's own list: no
// other connection's descriptor is looked at.  Used when the connection is closed.
// REQUIRES: as DescFree.
void DescFreeConnDescs(ConnObj *conn);

// Appends a copy of `text` to the descriptor's messages; nothing when memory runs out.
void DescPostError(DescObj *desc, const char *text, int32_t nativeCode);
// Removes the first message and returns its text (the caller frees it with s_free),
// its native code in *nativeCode when given; null when there is none.
char *DescPopError(DescObj *desc, int32_t *nativeCode);

// Number of records after record 0 in the list.
int DescRecCount(const DescObj *desc);
// Record n (0 the bookmark record), or null when the list is shorter.
DescRec *DescGetRec(const DescObj *desc, int n);
// Appends records (each set up by DescRecInit) until SQL_DESC_COUNT reaches n.
// Returns 0, or kErrMemory with the records made so far kept and counted.
int DescGrowRecs(DescObj *desc, int n);
// Frees the records above record n (their names too) and lowers SQL_DESC_COUNT to n
// when it was higher.  n below 0 is taken as 0: record 0 always stays.
void DescTruncateRecs(DescObj *desc, int n);
// Clears the record's data, indicator and octet-length pointers and frees its name.
void DescRecUnbind(DescRec *rec);
// Gives a new record the defaults of the descriptor's type: application descriptors
// (ARD, APD and user ones) SQL_C_DEFAULT as concise type and type, an IPD
// SQL_PARAM_INPUT; an IRD's records stay zeroed.
void DescRecInit(const DescObj *desc, DescRec *rec);
