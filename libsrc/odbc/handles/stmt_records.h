// Records a statement keeps for the application's bindings: the bound-column node
// (Binding), the bound-parameter record (ParamRec) and the partial-retrieval state of
// SQLGetData (GetDataState).  The statement object owns them; the binding, fetch and
// execution code fills and reads them.
#pragma once

#include <sql.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/storage_type.h"

// How a fetch left a bound column's buffer of one rowset row (fetched_cells.h).
// (The row's own update leaves it too, kWritten.)
enum class FetchedAs : uint8_t {
    kWhole,         // the value whole: what the server held when the row was read
    kCut,           // the value cut to fit (01004, 01S07): never the server's value
    kNotDelivered,  // no value: its conversion failed, or the row's fetch ended before it
    kWritten,       // the value the row's own last update wrote from it: the server took
                    // it, but a trigger or rule of the table may have changed it since
};

// A bound column's buffer of one rowset row as a fetch left it: the bytes its value
// occupies (a text's terminator included; none for NULL), the length and indicator
// words (0 where the binding has none), and the C type it was written as.
struct FetchedCell {
    bool held = false;  // false: no fetch said what the buffer holds
    FetchedAs how = FetchedAs::kWhole;
    int16_t cType = 0;
    SQLLEN length = 0;
    SQLLEN indicator = 0;
    std::string bytes;
};

// The cells of every rowset row's bound columns (fetched_cells.h), row by row, one
// slot a column.  Kept from fetch to fetch (a cell no longer held keeps its room), so
// that rowsets of the same shape record their cells without allocating.
struct FetchedCells {
    std::vector<uint16_t> columns;   // the column of each slot
    std::vector<FetchedCell> cells;  // row r's slot k at r * columns.size() + k
};

// One bound column, a node of the statement's list of bound columns (at most one
// node per column; list order is the order in which columns were first bound).
// Pointers are the application's; the data-at-execution arrays are owned by the node
// and released with FreeValueArray (odbc/handles/stmt_obj.h).
struct Binding {
    Binding *next;           // following node of the statement's list; null in a copy
    uint16_t column;         // 0 is the bookmark column
    int16_t cType;           // as passed; SQL_C_DEFAULT is resolved by the readers
    int16_t decimalDigits;   // 0 for a bound column; set for output-parameter bindings
    uint16_t descRecord;     // output parameters: the APD record (the parameter's
                             // number) whose type, precision and scale apply; 0 for a
                             // bound column, whose ARD record is its column's
    SQLPOINTER data;         // the application's buffer for row 0
    int64_t bufferLength;    // octet length of one value
    SQLLEN *lengthPtr;       // a row's length or SQL_NULL_DATA etc.; may be null
    SQLLEN *indicatorPtr;    // a row's indicator; may be null
    uint64_t slotCount;      // rows for which data-at-execution slots exist
    void **daeValues;        // per-row heap buffers of SQLPutData values, or null
    uint64_t *daeLengths;    // per-row byte counts, or null
};

// Highest parameter number a statement accepts.
inline constexpr uint16_t kMaxParamNumber = 1024;

// One bound parameter.  A record whose number is not its position + 1 in the
// statement's array is unbound (a record never bound has number 0).  Pointers are the
// application's; the data-at-execution arrays are owned by the record.
struct ParamRec {
    uint16_t number;         // 1-based parameter number
    int16_t cType;           // after SQL_C_DEFAULT was resolved
    int64_t elementSize;     // octet size of the C type, or SQL_NTS for char/binary
    int16_t sqlType;
    uint64_t columnSize;     // precision
    int16_t decimalDigits;   // scale
    SQLPOINTER data;         // value buffer; its address is the data-at-execution token
    SQLLEN *lengthPtr;       // a row's length, SQL_NTS, SQL_DATA_AT_EXEC, ...
    SQLLEN *indicatorPtr;    // a row's SQL_NULL_DATA
    int64_t bufferLength;    // 0 from SQLSetParam
    int16_t paramType;       // SQL_PARAM_INPUT (1), SQL_PARAM_INPUT_OUTPUT (2), ...
    uint64_t slotCount;      // rows for which data-at-execution slots exist
    void **daeValues;        // per-row heap buffers of SQLPutData values, or null
    uint64_t *daeLengths;    // per-row byte counts (kDaeNullValue: set to NULL), or null
};

// The partial-retrieval state of SQLGetData, one per statement; all zero at first.
struct GetDataState {
    uint16_t column;         // 1-based column of the cell under retrieval; 0 none
    uint16_t row;            // 0-based row of that cell plus 1; 0 none
    void *value;             // where the bytes still to deliver start
    StorageType storageType; // storage type of the value (util/storage_type.h)
    uint32_t remaining;      // bytes not yet delivered
    int32_t totalLength;     // whole length of a value read in pieces; -1 NULL, -4 unknown
    int32_t cType;           // C type of the last truncated piece
    int32_t owned;           // 1 when `value` is a buffer the state must free
    uint32_t split;          // bytes of the target form of the character at `value`
                             // that the last piece delivered (a converting copy cut
                             // inside it); 0 between characters
    int64_t targetLeft;      // bytes of the C type's form still to deliver, once a
                             // piece measured them (-1 until then)
};
