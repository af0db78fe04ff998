// The back-end's records for environments, connections and statements, and the three
// handle tables through which every other layer reaches them.  The heads below are
// what the protocol client, the error lists and the cursor layer rely on; the
// connect, transaction and statement code adds its fields behind them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "drv_pgr95/backend_iface.h"
#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_kept_rows.h"
#include "drv_pgr95/pg_request.h"
#include "drv_pgr95/pg_session.h"
#include "scrs/scs.h"
#include "util/handle_table.h"

struct CharsetConv;
struct ColumnDesc;
struct RowBuffer;
struct PgParamSets;
struct PgTextResults;
struct PgStmtRec;
struct PgCallShape;

// Where the value of one marker of a text comes from: the column of the parameter rows
// that holds it and the parameter (0-based) whose type casts it.
struct PgMarkerSource {
    uint16_t column;
    uint16_t param;
};

// Transaction flags of a connection.
inline constexpr uint16_t kPgTxnResultPending = 0x04;  // a statement's rows wait on the session
// The pending result was there when the connection was last asked whether it is dead,
// as a pool asks before it hands the connection to its next user: the statement may
// belong to a user gone, whose handles unixODBC freed without a call to the driver, so
// its rows no longer keep the session from other statements (PgSessionBusy).
inline constexpr uint16_t kPgTxnResultLeft = 0x08;

// Statement flags.
inline constexpr uint16_t kPgStmtPrepared = 0x01;
inline constexpr uint16_t kPgStmtResult = 0x02;      // executed and not closed
// No row of the current result is left on the session (its rows kept ahead of the
// fetches, PgStmtRec::kept, may still be handed out).
inline constexpr uint16_t kPgStmtNoMoreRows = 0x04;
inline constexpr uint16_t kPgStmtRowsOnWire = 0x10;  // its rows may still wait on the session
// The session was lost before the current result ended: every fetch of it fails, so
// that a cut result is never taken for a whole one.
inline constexpr uint16_t kPgStmtResultCut = 0x20;

// Rows of one fetch block when the application set none (FBS).
inline constexpr int32_t kPgDefaultFetchRows = 60;

// Statement modes.
inline constexpr int32_t kPgStmtModeNone = 0;
inline constexpr int32_t kPgStmtModePrepared = 1;
inline constexpr int32_t kPgStmtModeStatic = 3;

// Produces (static results) or post-processes (catalog results) each fetched block.
using PgRowCallback = int (*)(PgStmtRec *stmt, uint16_t n, RowBuffer *rows);

struct PgConnRec;

// Where and how to send a cancel request for a connection's running query: the server
// and the key data of the current session.  Written at connect and after a reconnect,
// read by DRV_Cancel from another thread, always under `lock`.
struct PgCancelTarget {
    std::mutex lock;
    char host[256];
    uint16_t port;
    int32_t pid;
    int32_t key;
    uint32_t requests;  // cancel requests sent so far: a call that sees it move was cancelled
    // Another connection whose query a call of this one waits on meanwhile (a cursor's
    // row versions): a cancel goes to its session too.  Null: none (PgCancelJoin).
    PgConnRec *joined = nullptr;
};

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

    // ---- Connect, session set-up and transaction state (pg_connect, pg_txn) ----
    PgEnvRec *env;
    uint32_t handle;               // this record's connection handle
    int32_t readOnly;              // from the connect: the data source is read-only (READONLY)
    // The access mode the driver keeps the session in (1 read-only: its transactions are
    // read-only on the server, and no block is begun): starts as readOnly, changed by the
    // access-mode option (PgSetAccessMode).  The one place of the mode.
    int32_t accessMode;
    // Read-only on the server as read back: default_transaction_read_only, or the open
    // transaction's transaction_read_only.
    int32_t sessionReadOnly;
    int32_t sessionReadOnlyRead;   // 1 once read back from this session
    int32_t autocommit;            // 1 on
    int32_t noTransactions;        // connect option -T: transaction operations do nothing
    uint16_t txnFlags;             // kPgTxnResultPending, kPgTxnResultLeft
    PgStmtRec *pendingStmt;        // whose rows are pending (with kPgTxnResultPending)
    int32_t isolation;             // 2 read committed, 8 serializable
    char *host;                    // owned texts or null
    int32_t port;
    char *database;
    char *user;
    int32_t stmtFlag;              // property kPropStmtFlag, copied into new statements
    int32_t capsQueried;
    int32_t odbcVersion;           // 2 at connect
    int32_t multipleActive;        // property kPropMase (emulated several active statements)
    int32_t fetchRows;             // property kPropFetchRows: rows of one fetch block; 0 the
                                   // default (kPgDefaultFetchRows)
    DataSourceSettings settings;   // copy; its two texts are owned from the copy on
    int32_t serverVersion;         // major * 1000000 + minor * 1000 + patch; 0 unknown
    char *serverEncoding;          // owned; "UNKNOWN" for SQL_ASCII
    char *maxIndexKeys;            // owned
    int32_t standardStrings;       // standard_conforming_strings was on at the last check
    PgCancelTarget cancel;         // where a cancel request goes (pg_cancel)
    int32_t dynamicAllowed;        // dynamic cursors and keyset sizes may be set (pg_info)
    // Statements the cursor layer prepared on the server whose release could not go
    // when their cursors closed (the session was busy, or its block aborted), as of the
    // session's preparedEpoch `preparedLeftEpoch`: released after the layer's next
    // prepare on the connection.
    std::vector<std::string> preparedLeft;
    uint32_t preparedLeftEpoch = 0;
};

// The back-end statement: a parsed request, its result and parameter descriptions,
// its parameter rows and its position in the current result.  Created by
// DRV_AllocStmt, freed by DRV_FreeStmt; used under its connection's CALL lock.
struct PgStmtRec {
    PgConnRec *conn;
    PgErrorList errors;            // right after the connection pointer

    // ---- Statement state (pg_stmt, pg_exec) ----
    uint32_t handle;               // this record's statement handle
    uint16_t flags;                // kPgStmt* bits
    Request request;
    int32_t maxLength;             // maximum value length option (stored and answered)
    SCS cursor;                    // the cursor layer's working state; DRV_AllocStmt sets
                                   // connFlag and cacheAllResults, the option slot writes
                                   // the option fields, describe reads flags 0x1000
    PgSession *session;            // the connection's
    char *cursorName;              // owned
    // The text as last sent (empty before the first since the prepare).  Queries are
    // built in it, and it keeps its room for the next up to a block's (PgStmtClearText):
    // a parameter array's queries, one execution after another, take no new memory.
    std::string sqlText;
    RowBuffer *params;             // owned (s_alloc record): parameter rows
    uint16_t resultCount;
    ColumnDesc *results;           // owned
    uint16_t paramCount;
    ColumnDesc *paramDescs;        // owned
    int32_t paramRowsRun;          // parameter rows the last execution ran, a failed one
                                   // included
    int32_t paramRowsUnknown;      // the last of those whose outcome is not known: the
                                   // link was lost after they went out
    int32_t mode;                  // kPgStmtMode*
    PgRowCallback rowCallback;
    int16_t resultKind;            // 0 SQL result, 2 type information rows
    int16_t staticSelector;
    int32_t staticRowCounter;
    int32_t noScan;                // prepare without rewriting
    int32_t catalogQuery;          // a catalog function's query runs: it reads the catalogs
                                   // in the open block, and opens none in manual-commit mode
    int32_t rowCount;              // rows affected, or rows of the last fetched block
    // 1 when the last execution ran only statements that change rows and return none
    // (INSERT, UPDATE, DELETE), every parameter set's, and they changed no row.
    int32_t changedNone;
    uint32_t rowsFetched;          // rows read from the current result
    int32_t maxRows;               // 0: no limit
    ParamTypeDesc *paramTypes;     // owned copy
    uint16_t paramTypeCount;
    int32_t paramsDescribed;
    int32_t columnsDescribed;
    char *procQualifier;           // owned, from the CALL of a procedure-call escape
    char *procOwner;
    char *procName;
    void *staticData;              // source of a static result, freed by staticRelease
    void (*staticRelease)(PgStmtRec *stmt, void *data);
    RowBuffer *outputRow;          // owned (s_alloc record): a call's output values
    // A procedure-call escape (pg_stmt_call.h): what the prepare learnt for its
    // executions (owned, freed by PgCallForget), and what the last one runs: its text
    // (markers as 0x01), for each marker of it the parameter row column that holds its
    // value and the parameter whose type casts it, and the column of the call's result
    // row that holds each output parameter, in the order of the output parameters.
    PgCallShape *callShape;
    std::string callText;
    std::vector<PgMarkerSource> callMarkers;
    std::vector<uint16_t> callOutputColumns;
    PgParamSets *paramSets;        // owned: the kept results of its parameter sets not
                                   // current yet (pg_param_sets.h), or null
    PgTextResults *textResults;    // owned: the results of a text of several statements
                                   // not current yet (pg_text_results.h), or null
    // The current result's own count (a result of a text of several statements): 1
    // rowCount is its count, -1 it has none; 0 the execution's count (rowCount as its
    // statement's kind gives it).
    int32_t resultCounted;
    PgKeptRows kept;               // rows of the current result read ahead of the fetches:
                                   // its first block, a parameter set's rows, or the rest
                                   // of a result left at a pool's hand-over
    PgErrorList keptFailure;       // why reading the rest of the current result into
                                   // `kept` failed: the fetch after its rows reports it
    uint32_t queryTimeout;         // seconds each call may wait for the server; 0 no limit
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
