// The contract between the generic ODBC layer and a database back-end: the interface
// record, the 66-slot operations table in its fixed slot order, the records that cross
// it, and the back-end's initialisation.  Every slot returns a driver error code
// (util/error_code.h; 0 is success) and takes a back-end handle first.
#pragma once

#include <cstdint>

// The records the slots pass pointers to: the foundation's, and those of the table
// itself, which live beside this header.
struct RowBuffer;       // util/row_buffer.h
struct ColumnDesc;      // util/column_desc.h
struct ColAttr;         // util/col_attr.h
struct MessageList;     // util/msg_list.h
struct ConnectInfo;     // drv_pgr95/conn_records.h: connect texts handed to DRV_Connect
struct OpTableRequest;  // drv_pgr95/conn_records.h: the SQL-type conversion table request
struct CatalogArgs;     // drv_pgr95/catalog_args.h: argument block of a catalog call
struct Rowset;          // drv_pgr95/rowset.h: a rowset with its row statuses
struct xid_t;           // X/Open XA transaction identifier

// A back-end handle: a value from one of the back-end's own handle tables.
using BeHandle = uint32_t;

// Flag bits of BackendIface::flags.
inline constexpr int32_t kBackendCallerFrees = 0x1;  // caller frees row buffers after SetPos etc.
inline constexpr int32_t kBackendThreadSafe = 0x2;   // the call layer may drop its SERIAL lock

// Property codes of slots 0 and 1, written 0xTVCCNNNN: T level (1 environment,
// 2 connection, 3 statement), V value type (1 text, 2 integer), CC class (01 driver
// property, 03 option or attribute, 04 ODBC information type), NNNN number.
inline constexpr uint32_t PropLevel(uint32_t code) { return code >> 28; }
inline constexpr uint32_t PropValueType(uint32_t code) { return (code >> 24) & 0xF; }
inline constexpr uint32_t PropClass(uint32_t code) { return (code >> 16) & 0xFF; }
inline constexpr uint32_t PropNumber(uint32_t code) { return code & 0xFFFF; }

// The named property codes (kPropAutocommit, kPropCursorType, ...): one list that the
// askers and the back-end's answers both expand.
#define BACKEND_PROP(name, code) inline constexpr uint32_t kProp##name = code;
#include "drv_pgr95/backend_props.def"
#undef BACKEND_PROP

// Families of codes, the base plus a number: ODBC information types (SQLGetInfo's
// numbers), statement options (the ODBC statement option or attribute number) and a
// connection's driver attributes (the attribute number).
inline constexpr uint32_t kPropInfoInt = 0x22040000;
inline constexpr uint32_t kPropInfoText = 0x21040000;
inline constexpr uint32_t kPropStmtOption = 0x32030000;
inline constexpr uint32_t kPropStmtTextOption = 0x31030000;
inline constexpr uint32_t kPropConnOption = 0x22030000;
inline constexpr uint32_t kPropConnTextOption = 0x21030000;

// Request of DRV_AllocEnv: the back-end option text and the server type (both may be
// null).  Read during the call only.
struct BackendEnvRequest {
    const char *options;
    const char *serverType;
};

// The data-source settings of a connect (ConnectInfo::settings): the call layer fills a
// record for each connect from the connect's keys, and DRV_Connect copies it, its two
// texts included.  The texts come from the s_alloc family; the filler frees its own.
struct DataSourceSettings {
    int32_t rowCap;             // MAXROWS; 0 none
    int32_t jet;                // JET: int8 described as NUMERIC
    int32_t dynCursSensitivity; // 0 low, 1 high, 2 disabled
    char *initSqlFile;          // INITSQL path, or null
    int32_t noAutocommit;       // NOAC
    int32_t noRowsetLimit;      // NRSSL
    char *dbmsName;             // SQLDBMSNAME, or null
    int32_t noQuotedIds;        // NQI
    int32_t hsfix;              // HSFIX
};

// The parameter type record used for casts when substituting parameters.
struct ParamTypeDesc {
    uint32_t sqlType;
    int32_t derivedType;  // a C type code; -8 wide character
    uint32_t columnSize;
    int16_t decimalDigits;
    int16_t direction;    // 1 input, 2 input/output, 4 output
};

// A named parameter record: a ParamTypeDesc and the parameter's name (may be null).
struct ParamNameDesc {
    ParamTypeDesc type;
    const char *name;
};

// One statement of a batch (slot 49).
struct BatchEntry {
    const char *sql;             // may be null
    uint16_t descCount;
    const ParamTypeDesc *descs;  // descCount records
    RowBuffer *params;           // may be null
};

// The operations table.  Slot numbers are fixed: members appear in slot order and the
// static_assert below checks the count.  A null member is an empty slot; callers must
// test a slot before calling it.
struct BackendOps {
    // 0: answer a property or ODBC information value by property code.
    int (*DRV_GetInfo)(BeHandle h, uint32_t code, void *buf, uint16_t size, uint16_t *len);
    // 1: set a property; kErrOptionChanged when another value was taken.
    int (*DRV_SetOption)(BeHandle h, uint32_t code, int32_t *value);
    // 2: hand over and clear the messages of a back-end handle.
    int (*DRV_GetErrors)(BeHandle h, MessageList *out);
    // 3, 4: create (or share) and release the back-end environment.
    int (*DRV_AllocEnv)(const BackendEnvRequest *req, BeHandle *env);
    int (*DRV_FreeEnv)(BeHandle env);
    // 5, 6: open and close a server session for a connection.
    int (*DRV_Connect)(BeHandle env, const ConnectInfo *info, BeHandle *conn);
    int (*DRV_Disconnect)(BeHandle conn);
    // 7, 8: create and free a back-end statement.
    int (*DRV_AllocStmt)(BeHandle conn, BeHandle *stmt);
    int (*DRV_FreeStmt)(BeHandle stmt);
    // 9, 10: cursor name out and in.
    int (*DRV_GetCursorName)(BeHandle stmt, char *buf, uint16_t size, uint16_t *len);
    int (*DRV_SetCursorName)(BeHandle stmt, const char *name);
    // 11: parse and rewrite a UTF-8 request for a statement.
    int (*DRV_Prepare)(BeHandle stmt, const char *sql);
    // 12: attach the parameter rows; ownership passes to the back-end unless the
    // interface has kBackendCallerFrees.
    int (*DRV_SetParams)(BeHandle stmt, RowBuffer *params);
    // 13: execute the prepared statement once per parameter row.
    int (*DRV_Execute)(BeHandle stmt);
    // 14: empty.
    int (*reserved14)();
    // 15, 16: result and parameter descriptions; the caller frees the array with
    // ColumnDescsFree.  Either pointer may be null.
    int (*DRV_DescribeCols)(BeHandle stmt, uint16_t *count, ColumnDesc **descs);
    int (*DRV_DescribeParams)(BeHandle stmt, uint16_t *count, ColumnDesc **descs);
    // 17: rewritten text of an SQL text.
    int (*DRV_NativeSql)(BeHandle conn, const char *sql, char *out, uint16_t size, uint16_t *len);
    // 18: keep a copy of the parameter type records.
    int (*DRV_SetParamDescs)(BeHandle stmt, uint16_t count, const ParamTypeDesc *descs);
    // 19: fetch at most n rows of the open result into the caller's buffer.  The
    // buffer may still hold the block before (the call layer hands the same one back
    // block after block): the back-end reuses or clears it.
    int (*DRV_Fetch)(BeHandle stmt, uint16_t n, RowBuffer *rows);
    // 20: drop the rest of the open result.
    int (*DRV_CloseCursor)(BeHandle stmt);
    // 21, 22: end the connection's transaction.
    int (*DRV_Commit)(BeHandle conn);
    int (*DRV_Rollback)(BeHandle conn);
    // 23: the SQL-type conversion table (static data of the back-end).
    int (*DRV_GetOpTable)(BeHandle conn, OpTableRequest *req);
    // 24: move to the next result.
    int (*DRV_MoreResults)(BeHandle stmt);
    // 25 to 34: catalog queries; the result stays pending for fetching.
    int (*DRV_DDColumnPrivileges)(BeHandle stmt, CatalogArgs *args);
    int (*DRV_DDColumns)(BeHandle stmt, CatalogArgs *args);
    int (*DRV_DDForeignKeys)(BeHandle stmt, CatalogArgs *args);
    int (*DRV_DDPrimaryKeys)(BeHandle stmt, CatalogArgs *args);
    int (*DRV_DDProcedureColumns)(BeHandle stmt, CatalogArgs *args);
    int (*DRV_DDProcedures)(BeHandle stmt, CatalogArgs *args);
    int (*DRV_DDSpecialColumns)(BeHandle stmt, CatalogArgs *args);
    int (*DRV_DDStatistics)(BeHandle stmt, CatalogArgs *args);
    int (*DRV_DDTablePrivileges)(BeHandle stmt, CatalogArgs *args);
    int (*DRV_DDTables)(BeHandle stmt, CatalogArgs *args);
    // 35: the type-information result (sqlType 0 for all types).
    int (*DRV_DDTypeInfo)(BeHandle stmt, int16_t sqlType);
    // 36: extended fetch (empty in the back-end; the cursor layer fills it).
    int (*DRV_ExtendedFetch)(BeHandle stmt, Rowset **rowset, int32_t target, uint32_t *fetched,
                             int32_t *rowCount);
    // 37: positioned row operation (empty in the back-end; the cursor layer serves it).
    // `row` is the 1-based rowset row or -2 for every row of the rowset; `op` is
    // SQL_POSITION (0) ... SQL_ADD (4); `lock` is always SQL_LOCK_NO_CHANGE.  For
    // SQL_UPDATE and SQL_ADD, `values` holds one buffer row per rowset row concerned
    // (the row, or rows 1 .. n for -2) and one column per entry of `columns` (result
    // column numbers, ascending), cells as the
    // parameter rows carry them (odbc/statement/stmt_exec.h: ValueColumnType); a row
    // whose cells hold indicator -4 is not to be changed.  For SQL_DELETE, `values` is
    // one BIT column, NULL in each row to delete and -4 in a row to leave.  Both
    // belong to the callee from the call on (s_alloc/RowBufferFree family) unless the
    // interface has kBackendCallerFrees.  When `statuses` is given, the callee stores
    // a C-heap array of one SQL_ROW_* status per row concerned (or null), which the
    // caller frees; `statusCount` may be null.  Returns 0; 91 (01S03) when no row
    // changed and 92 (01S04) when more rows changed than were named (a conflict: the
    // statuses say which rows did not change); or another driver error code.
    int (*DRV_SetPos)(BeHandle stmt, int32_t row, uint16_t op, uint16_t lock, int16_t **statuses,
                      int32_t *statusCount, RowBuffer *values, uint16_t *columns,
                      uint16_t columnCount);
    // 38 to 40: data-at-execution and long-data exchanges (empty in both tables).
    int (*DRV_ParamData)(BeHandle stmt, int32_t *index, int32_t *row, int16_t **rowStatus);
    int (*DRV_PutData)(BeHandle stmt, uint32_t storageType, int16_t indicator, const void *buf,
                       uint32_t width);
    int (*DRV_GetLongData)(BeHandle stmt, uint16_t column, uint32_t row, uint32_t pieceSize,
                           void **piece, uint32_t *pieceLen, uint32_t *storageType,
                           int32_t *bytesLeft);
    // 41: scrolling fetch (empty in the back-end).
    int (*DRV_FetchScroll)(BeHandle stmt, Rowset **rowset, int32_t target, uint32_t *fetched,
                           int32_t *rowCount, uint16_t orientation);
    // 42: bulk operations by bookmark (empty in the back-end; the cursor layer serves
    // it).  `op` is SQL_UPDATE_BY_BOOKMARK (5), SQL_DELETE_BY_BOOKMARK (6) or
    // SQL_FETCH_BY_BOOKMARK (7); `bookmarks` holds `count` absolute 1-based row numbers
    // of the current rowset (the caller's; read during the call only).  For an update,
    // `values` (row i for bookmark i) and `columns` are as for slot 37 and belong to
    // the callee from the call on unless the interface has kBackendCallerFrees; the
    // other operations pass null and 0.  The callee stores in *statuses a C-heap array
    // of `count` SQL_ROW_* statuses (or null), which the caller frees, and in
    // *processed the rows changed or fetched; for a fetch, *rowset receives a new
    // rowset of the fetched rows in bookmark order (the caller owns it).  Returns 0,
    // 91 or 92 as slot 37 does, or another driver error code.  `op` SQL_REFRESH (1) is
    // SetPos's refresh on any scrollable cursor: `bookmarks` are then 1-based rows of
    // the current rowset, read again from the data source and handed over as a fetch
    // hands them (the statuses: deleted, updated when changed since last read, or
    // success); the rowset keeps its place.
    int (*DRV_BulkOperations)(BeHandle stmt, uint16_t op, const uint32_t *bookmarks, uint16_t count,
                              RowBuffer *values, uint16_t *columns, uint16_t columnCount,
                              int16_t **statuses, int16_t *processed, Rowset **rowset);
    // 43: prepare (text given), set parameters and types (given), execute.
    int (*DRV_ExecDirect)(BeHandle stmt, const char *sql, RowBuffer *params, uint16_t count,
                          const ParamTypeDesc *descs);
    // 44: execute and describe in one call (empty in the back-end).
    int (*DRV_ExecDirectDescribe)(BeHandle stmt, const char *sql, RowBuffer *params,
                                  uint16_t count, const ParamTypeDesc *descs, int32_t *rowsetSize,
                                  uint16_t *colCount, ColumnDesc **cols, uint16_t *paramCount,
                                  ColumnDesc **paramDescs, int32_t *rowCount);
    // 45: allocate a statement with cursor options and prepare (empty in the back-end).
    int (*DRV_OpenCursor)(BeHandle conn, const char *sql, int32_t concurrency, int32_t cursorType,
                          BeHandle *stmt);
    // 46: storage type and width of each result column (empty in the back-end).
    int (*DRV_DescribeRowLayout)(BeHandle stmt, uint16_t *count, ColumnDesc **descs,
                                 RowBuffer *rows);
    // 47: scrolling fetch that sets long values aside (empty in the back-end).
    int (*DRV_FetchToBuffer)(BeHandle stmt, Rowset **rowset, int32_t target, uint32_t *fetched,
                             int32_t *rowCount, uint16_t orientation);
    // 48: next piece of a value set aside (empty in the back-end).
    int (*DRV_GetCachedData)(BeHandle stmt, uint16_t column, uint32_t row, uint32_t pieceSize,
                             void **piece, uint32_t *pieceLen, uint32_t *storageType,
                             int32_t *bytesLeft);
    // 49: batch execution (empty in the back-end).
    int (*DRV_ExecBatch)(BeHandle stmt, uint16_t count, const BatchEntry *entries,
                         uint16_t *processed, int32_t **rowCounts);
    // 50: empty.
    int (*reserved50)();
    // 51: result descriptions with the column attribute matrix.
    int (*DRV_DescribeColAttrs)(BeHandle stmt, uint16_t *colCount, uint16_t *attrCount,
                                ColumnDesc **descs, ColAttr **attrs);
    // 52: as 44 with named parameter records (empty in the back-end).
    int (*DRV_ExecDirectDescribeEx)(BeHandle stmt, const char *sql, RowBuffer *params,
                                    uint16_t count, const ParamTypeDesc *descs,
                                    int32_t *rowsetSize, uint16_t *colCount, ColumnDesc **cols,
                                    uint16_t *paramCount, ColumnDesc **paramDescs,
                                    uint16_t nameCount, const ParamNameDesc *names,
                                    int32_t *rowCount);
    // 53: cancel: asks the server to interrupt the query running on the statement.
    int (*DRV_Cancel)(BeHandle stmt);
    // 54: as 43 with named parameter records (empty in the back-end).
    int (*DRV_ExecDirectNamed)(BeHandle stmt, const char *sql, RowBuffer *params, uint16_t count,
                               const ParamNameDesc *names);
    // 55 to 64: X/Open XA operations, in alphabetical order (empty in both tables).
    int (*DRV_XaClose)(BeHandle conn, const char *info, int32_t rmid, int32_t flags);
    int (*DRV_XaCommit)(BeHandle conn, xid_t *xid, int32_t rmid, int32_t flags);
    int (*DRV_XaComplete)(BeHandle conn, int32_t *handle, int32_t *result, int32_t rmid,
                          int32_t flags);
    int (*DRV_XaEnd)(BeHandle conn, xid_t *xid, int32_t rmid, int32_t flags);
    int (*DRV_XaForget)(BeHandle conn, xid_t *xid, int32_t rmid, int32_t flags);
    int (*DRV_XaOpen)(BeHandle conn, int32_t value, const char *info, int32_t rmid, int32_t flags);
    int (*DRV_XaPrepare)(BeHandle conn, xid_t *xid, int32_t rmid, int32_t flags);
    int (*DRV_XaRecover)(BeHandle conn, xid_t *xids, int32_t count, int32_t rmid, int32_t flags);
    int (*DRV_XaRollback)(BeHandle conn, xid_t *xid, int32_t rmid, int32_t flags);
    int (*DRV_XaStart)(BeHandle conn, xid_t *xid, int32_t rmid, int32_t flags);
    // 65: named parameter records (empty in the back-end).
    int (*DRV_SetParamNames)(BeHandle stmt, uint16_t count, const ParamNameDesc *names);
};

inline constexpr int kBackendOpsSlots = 66;
static_assert(sizeof(BackendOps) == kBackendOpsSlots * sizeof(void (*)()),
              "BackendOps must hold exactly 66 slots");

// A back-end interface record: one per process (library attach) and one per connection.
struct BackendIface {
    int32_t flags;           // kBackendThreadSafe for this back-end
    const BackendOps *ops;   // after PgBackendInit: the cursor layer's copy
};

// Fills `iface` with this back-end's table and flags (kBackendThreadSafe), then lets
// the cursor layer wrap it (SC_InstallOps), which leaves `iface->ops` pointing at the
// one process-wide copy.  Returns 0.  Safe to call for any number of records.
int PgBackendInit(BackendIface *iface);

// The back-end's ready flag: statements are allocated only while it is set (else
// DRV_AllocStmt answers kErrNewerBroker).  The library's attach sets it before the
// handle tables are made and its detach clears it; the environment property
// 0x11010000 may set it too.  Thread safe.
void PgBackendSetReady(bool ready);
bool PgBackendIsReady();

// The PostgreSQL back-end's own table (the base table the cursor layer forwards to).
// Static data, valid for the life of the process.
const BackendOps *PgBackendOps();

// Defined by the cursor layer: copies the table `iface->ops` points to (on the first
// call in the process), replaces the slots it serves itself, and points `iface->ops`
// at that copy.  Returns `iface`; cannot fail.
BackendIface *SC_InstallOps(BackendIface *iface);
