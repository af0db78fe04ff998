// The cursor state record SCS and the scroll core: the cursor options an application
// chose, the cursor's position, and the cursor layer's working state.  One record is
// embedded by value in every connection (the defaults for new statements), every
// statement (the application's view) and every back-end statement (the cursor
// layer's working state, whose option fields the back-end's option slot writes).
#pragma once

#include <cstdint>

#include "scrs/dsc.h"
#include "scrs/rvc.h"
#include "scrs/scr_analyse.h"

struct BackendIface;
struct Rowset;
struct ColumnDesc;
struct RowBuffer;
struct ParamTypeDesc;
struct SSD;
struct KSD;        // keyset record (keyset-driven cursors)
struct SCR_ARRAY;  // growable array of the analyser's records
struct ScSeenRows; // what a keyset-driven or mixed cursor has read (scrs/sc_seen.h)
struct KsRowsStatement;  // the statement its rowsets are read with on the server (scrs/ks.h)

// SCS::flags.
inline constexpr uint16_t SCS_ROWSET_RESIZED = 0x0001;   // rowset size set since the last scroll
inline constexpr uint16_t SCS_KEYPRED_READY = 0x0002;
inline constexpr uint16_t SCS_KEYSEL_PREPARED = 0x0004;
inline constexpr uint16_t SCS_PARAMS_KEPT = 0x0008;      // paramRows holds the parameter rows
inline constexpr uint16_t SCS_TYPE_SET = 0x0040;         // cursor type set since the last prepare
inline constexpr uint16_t SCS_STATIC_FILLED = 0x0080;    // the static set holds the whole result
inline constexpr uint16_t SCS_KEYSET_SIZE_SET = 0x0100;
inline constexpr uint16_t SCS_ANALYSED = 0x0200;
inline constexpr uint16_t SCS_REPREPARE = 0x0400;        // prepare sqlText again before executing
inline constexpr uint16_t SCS_TYPE_CHANGED = 0x0800;     // the layer changed type or concurrency
inline constexpr uint16_t SCS_COLATTRS_READY = 0x1000;   // column attributes completed
inline constexpr uint16_t SCS_EXECUTED = 0x2000;         // a keyed cursor was opened by an
                                                         // execute since the last prepare
inline constexpr uint16_t SCS_LATER_RESULT = 0x4000;     // the current result is a later one
                                                         // of the text or parameter array
                                                         // (SQLMoreResults), not the one
                                                         // the cursor opened
inline constexpr uint16_t SCS_ROWS_COUNTED = 0x0010;     // a scrollable cursor's static set
                                                         // took the current result of rows
                                                         // whole when it became current:
                                                         // its rows are its count
inline constexpr uint16_t SCS_OPEN = 0x8000;             // prepared or executed: may be fetched

// Cursor types (SCS::cursorType) and concurrencies (SCS::concurrency).
inline constexpr int32_t kCursorForwardOnly = 0;
inline constexpr int32_t kCursorKeyset = 1;   // mixed when keysetSize > 0
inline constexpr int32_t kCursorDynamic = 2;
inline constexpr int32_t kCursorStatic = 3;
inline constexpr int32_t kConcurReadOnly = 1;
inline constexpr int32_t kConcurLock = 2;
inline constexpr int32_t kConcurValues = 4;

// Special positions (SCS::position, SCS::rowsetStart).
inline constexpr int32_t kPosBeforeFirst = 0;
inline constexpr int32_t kPosAllRows = -2;
inline constexpr int32_t kPosAfterLast = -3;
inline constexpr int32_t kPosUnknown = -1;

// Statement kinds of SCS::analysisKind.
inline constexpr int32_t kAnalysisNone = -1;     // never analysed
inline constexpr int32_t kAnalysisEscape = 61;   // a statement in ODBC escape braces
inline constexpr int32_t kAnalysisSelect = 74;

// Fetch orientations (ODBC).
inline constexpr uint16_t kFetchNext = 1;
inline constexpr uint16_t kFetchFirst = 2;
inline constexpr uint16_t kFetchLast = 3;
inline constexpr uint16_t kFetchPrior = 4;
inline constexpr uint16_t kFetchAbsolute = 5;
inline constexpr uint16_t kFetchRelative = 6;
inline constexpr uint16_t kFetchBookmark = 8;

struct SCS {
    // ---- Options and position: every instance ----
    int32_t rowsetSize;            // rows per rowset; 1
    int32_t keysetSize;            // 0 = keyset covers the whole result; 0
    int32_t rowCount;              // rows in the result when known, -1 unknown
    int32_t cursorType;            // kCursor*
    int32_t requestedCursorType;   // the type asked for, saved at each prepare
    int32_t concurrency;           // 1 read-only, 2 lock, 3 row versions, 4 values
    int32_t requestedConcurrency;  // the concurrency asked for, saved at each prepare
    int32_t simulateCursor;        // simulate-cursor option; 0
    int32_t useBookmarks;          // 0 off, nonzero on
    int32_t retrieveData;          // 0 = rows are not kept, only statuses; 1
    uint32_t backendConn;          // back-end connection handle
    uint32_t backendStmt;          // back-end statement handle
    int32_t position;              // row within the rowset, 1-based; kPos* otherwise
    int32_t rowsetStart;           // absolute number of the rowset's first row; kPos*
    BackendIface *iface;           // interface every call of this record goes through
    void *stmt;                    // owner: the statement object, the back-end statement
                                   // record, or null for a connection's defaults
    int32_t valuesColumnsMode;     // statement option 1050; 1
    uint16_t flags;                // SCS_* bits; 0
    Rowset *rowset;                // the current rowset, or null
    uint16_t *rowStatusArray;      // statement instance: the status array SQLExtendedFetch
                                   // was given for the current rowset, which SetPos
                                   // writes (ODBC 2); null after any other fetch
    uint32_t rowStatusRows;        // entries that array holds (the rowset size it was
                                   // given for); SetPos writes no further
    uint32_t setPosRow;            // row of the positioned operation in progress
    uint16_t setPosOp;             // its operation: 0 position ... 4 add
    uint32_t fetchDirections;      // back-end fetch-direction mask; 0 = not asked yet
    int32_t fetchRowsetSize;       // rowset size the current rowset was fetched with
    uint32_t rowVersioning;        // rows carry versions in table TSLRVC; 0
    uint32_t describeKeys;         // statement option 1052; 0
    uint32_t addKeyColumns;        // statement option 1054; 0
    uint16_t keysetFlags;          // 0x10, 0x20 cleared when the rowset size changes
    int32_t connFlag;              // the connection's property kPropStmtFlag (back-end sets)
    int32_t cacheAllResults;       // every result read at execute (back-end sets)

    // ---- Working state: the back-end statement's instance ----
    uint32_t paramArrays;          // back-end has parameter arrays (kPropParamOp)
    uint32_t needParamDescs;       // re-send parameter descriptions after a prepare
    uint32_t noForUpdate;          // no " FOR UPDATE" for lock concurrency
    uint32_t wideChars;            // back-end property kPropWideMode
    int32_t maxParams;             // most parameters per statement; 255
    int32_t mixedWindowState;      // -6 = no window
    KSD *keyset;                   // owned (scrs/ks.h)
    SCR_ARRAY *tables;             // owned: SCR_TBLDESC of the FROM list (catalog names)
    SCR_ARRAY *tableColumns;       // owned: SCS_COLDESC of every column of those tables
    SCR_ARRAY *sortKeys;           // owned: SCS_SORTDESC of the ORDER BY
    SCR_ARRAY *selectColumns;      // owned: SCS_COLDESC of the select list
    RowBuffer *paramRows;          // deep copy of the last parameter rows; owned
    RowBuffer *concValues;         // owned
    uint16_t analysisFlags;        // SCR_F_* of the analysed SELECT; 0x200 = not a SELECT
    int32_t analysisKind;          // kAnalysis*: kind of the statement as the layer
                                   // treats it (the analysis's, or the back-end's
                                   // classification when the text did not analyse)
    char *sqlText;                 // the text last prepared through the layer; owned
    SCR_STMT analysis;             // analysis of the prepared statement; owned
    uint32_t auxStmt;              // first auxiliary back-end statement; owned
    SCR_STMT keyAnalysis;          // analysis of the key-list select; owned
    uint32_t auxStmt2;             // second auxiliary back-end statement; owned
    SCR_STMT auxAnalysis;          // analysis of the refetch-by-keys select; owned
    uint16_t colDescCount;
    ColumnDesc *colDescs;          // result descriptions, fetched once; owned
    uint16_t auxParamDescCount;
    ParamTypeDesc *auxParamDescs;  // owned
    uint16_t paramDescCount;
    ParamTypeDesc *paramDescs;     // copy of the last parameter descriptions; owned
    char quoteChar;                // identifier quote character: the back-end's, or '"'
                                   // when it reports none (names the layer writes are
                                   // always quoted)
    uint32_t quotedIdentCase;      // information type 93; 4
    uint32_t identCase;            // information type 28; 1
    char *userName;                // information type 47; owned
    char *dbmsName;                // information type 17; owned
    RowBuffer *keyRangeRows;       // owned: first and last row of the key window
    RowBuffer *windowRows;         // owned: every key row of the window, ORDER BY
                                   // values included
    int16_t nullCollation;         // 0 (nulls sort high)
    uint16_t keyRangeCount;
    SSD *staticSet;                // static result set; owned
    DSC cache;                     // dataset cache
    int32_t cacheWindowStart;
    RowBuffer *setPosRows;         // values of the positioned operation in progress
    uint16_t *setPosColumns;       // their result-column numbers
    int32_t opRowCount;            // rows of the last positioned or bulk operation; -1
    uint32_t noQualifiers;
    RowBuffer *cachedRows;         // long values set aside by slot 47; owned
    uint32_t cachedColumn;         // column (1-based) of the cell read piecewise; 0 none
    uint32_t cachedRow;            // its row (1-based); 0 none
    int64_t cachedOffset;          // bytes of that cell already returned
    uint32_t cachedLeft;           // bytes still to return
    int16_t maxOrderByColumns;     // 0 = no limit
    RVC rowVersions;               // the dynamic cursor's row versions; closed at first
    uint32_t rowsetSelectPage;     // key rows per page the rowset select in `analysis`
                                   // was built for (SCS_KEYSEL_PREPARED); 0 none
    bool rowsetSelectPrepared;     // that text is prepared on auxStmt2
    uint16_t hiddenKeyColumns;     // an updatable static cursor's rows carry its key
                                   // columns after the result's own: their number
    ScSeenRows *seenRows;          // digests of the rows read (keyset-driven and mixed
                                   // cursors); owned; null until the first fetch
    int32_t maxRowsStart;          // a mixed or dynamic cursor under SQL_ATTR_MAX_ROWS:
                                   // the row its rowset starts at, counted from the first
    KsRowsStatement *rowsStatement;  // the statement a keyed cursor prepared on the
                                     // server for its rowsets; owned; null until its
                                     // first read
    uint32_t callCancels;          // the connection's cancel requests when the running
                                   // change of rows (SetPos, bulk operation) began
};

// ---- Set-up (sc_state.cpp) ----

// Sets the option defaults (rowset size 1, keyset size 0, row count -1, forward-only,
// read-only concurrency, simulate-cursor 0, bookmarks off, retrieve-data on,
// row versioning 0, options 1050/1052/1054 = 1/0/0, position and rowset start 0) and
// stores the two handles, the interface and the owner.  Touches no other field.
// Returns 0; cannot fail.  A connection's defaults use handles 0 and null iface and
// owner.
int SC_InitCursor(SCS *scs, uint32_t backendStmt, uint32_t backendConn, BackendIface *iface,
                  void *owner);

// A statement's cursor state: SC_InitCursor with the same arguments, then no fetch
// directions known, no rowset and no status array; when `connDefaults` (the
// connection's default cursor settings) is given, its rowset size, keyset size, cursor
// type, concurrency, simulate-cursor, retrieve-data and use-bookmarks settings are
// copied.  Returns 0; cannot fail.
int SC_InitCursorFromConn(SCS *scs, uint32_t backendStmt, uint32_t backendConn,
                          BackendIface *iface, void *owner, const SCS *connDefaults);

// Releases what a back-end statement's cursor state holds (static rows and their
// temporary files, copies, descriptions), its auxiliary statements excepted: for a
// statement the back-end frees with its connection, which frees those itself.
// Idempotent.
void SC_ReleaseCursor(SCS *scs);

// ---- Scroll core (sc_scroll.cpp) ----

// Sets the position: 0 or -3 set position and rowset start; -2 the position only; any
// other negative n, or n above a known row count: 39, nothing changed.  Else 0.
int SC_SetCurRow(SCS *scs, int32_t n);
// Forgets the row count (-1) and positions the cursor before the first row.  Returns
// the result of the positioning, which callers ignore.
int SC_ResetPos(SCS *scs);
// Frees the current rowset and clears the pointer; nothing when there is none.
void SC_FreeRowset(SCS *scs);

// Information lookup through slot 0 of `iface` on a back-end connection.  Integer
// types 8, 26, 28, 43, 44, 72, 78, 79, 80, 82, 83, 93, 99: a 4-byte value (buffer
// length below 4: 21).  Text types 11, 17, 29, 47: copied with a terminator; when the
// text does not fit, length-1 bytes and a terminator are copied, *len gets the full
// length and the result is 19.  Other types: 27.  A refusal of the back-end is
// returned as it is.  `buf` and `len` may be null.
int SC_GetInfo(const BackendIface *iface, uint32_t backendConn, uint16_t infoType, void *buf,
               int16_t bufLen, int16_t *len);

// The scroll fetch: turns orientation and offset into a target row and fetches the
// rowset through the interface (slot 41, or 36 without it); the new rowset is left in
// scs->rowset.  82 when no rows were found (the cursor is then before the first or
// after the last row), 38 for an orientation the cursor cannot serve, or the fetch's
// error.  kErrFetchBeforeFirst is a warning, not a failure: a step back (PRIOR,
// RELATIVE by a negative offset from a later rowset, ABSOLUTE from the end) that would
// start before the first row by no more than a rowset, or PRIOR after the end of a
// result shorter than a rowset, fetched the first rowset instead, which stands in
// scs->rowset (a dynamic or mixed cursor's fetch tells so by returning it with the
// rowset).  Before the start and after the end every cursor moves alike, by ODBC's
// rules.  `fetched` may be null.
int SC_FetchScroll(SCS *scs, uint16_t orientation, int32_t offset, uint32_t *fetched);
// One fetch through the interface at `target`.
int SC_FetchRowset(SCS *scs, uint16_t orientation, int32_t target, uint32_t *fetched);

// Verdicts of SC_ScrollTarget / SC_ScrollClassify.
enum ScrollVerdict : int {
    kScrollForward = 0,      // fetch forward; the fetch finds the end
    kScrollBeforeStart = 1,  // the whole rowset lies before the first row
    kScrollFirstRowset = 2,  // the rowset starts before the first row: fetch the first
    kScrollInside = 3,
    kScrollPastEnd = 4,      // the rowset runs past the end: fetch what there is
    kScrollAfterEnd = 5,
    kScrollClamped = 6,      // a step back from a later rowset (or ABSOLUTE from the
                             // end) would start before the first row by no more than
                             // a rowset: the first rowset, with a warning
};
int SC_ScrollTarget(uint16_t orientation, int32_t offset, int32_t start, int32_t rowCount,
                    int32_t rowsetSize, int32_t prevRowsetSize, int32_t *target);
int SC_ScrollClassify(int32_t start, int32_t target, int32_t rowsetSize, int32_t rowCount);
// The 0-based first row of a target counted from the end, as the scroll fetch sends
// it when the row count is not known: 0 for LAST (the last rowset, or the first when
// the result is shorter), below 0 for ABSOLUTE from the end (the first rowset when
// the rowset still reaches the first row).  -1 when the rowset lies before the
// first row.  A target above 0 gives target - 1.
int32_t SC_FirstRowFromEnd(int32_t target, int32_t rowCount, int32_t rowsetSize);

// Bookmarks (absolute 1-based row numbers) of row i (0-based) of the current rowset.
int SC_GetBookmark(SCS *scs, uint32_t i, int32_t *bookmark);
int SC_RowBookmark(SCS *scs, uint32_t i, int32_t *bookmark);

// Status of row n (1-based) of a rowset; 5 for a null rowset or n below 1.
int16_t SC_GetRowStatus(const Rowset *rowset, int32_t n);
// Stores the status of row n (1-based); nothing for a null rowset or n below 1.
void SC_SetRowStatus(Rowset *rowset, int32_t n, int16_t status);
