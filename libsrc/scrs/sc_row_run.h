// The rows of one change through a cursor (sc_row_run.cpp): one statement run row
// after row on the cursor's first auxiliary statement, each row with its own
// parameters, within the rules of the transaction it runs in, each row that fails or
// changes nothing posting its record naming the row.  The updates, deletes and adds
// of sc_change.cpp run their rows here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drv_pgr95/backend_iface.h"
#include "scrs/scs.h"

struct RowBuffer;

// One value of a row's parameters: row `row` of column `col` of `src`.
struct ScParamCell {
    const RowBuffer *src;
    uint32_t row;
    uint16_t col;
    bool trim;  // fixed text cut at its first NUL (the application's values)
};

// One parameter row of the cells' values, in order.  0 with *out a new heap record
// (RowBufferFree), or kErrGeneral for a cell outside its buffer, or kErrMemory.
int ScParamRow(const SCS *scs, const std::vector<ScParamCell> &cells, RowBuffer **out);

// The statement an operation runs for each of its rows.
struct ScRowStatement {
    std::string text;                  // a marker for each of a row's values
    std::vector<ParamTypeDesc> descs;  // one per marker
    // Asked of a row that changed nothing, to say why: one row of 1 or 0, whether the
    // statement's table is still the one the cursor opened; 1 or 0, whether the columns
    // it names are still those the cursor read; and for update and delete how many rows
    // of the table hold the row's key (a marker for each key column).
    std::string why;
    std::vector<ParamTypeDesc> whyDescs;
    bool keyed = false;  // update and delete: the rows are found by key
    // Asked of a row whose statement the server refused: the first two columns of the
    // why, without a marker (the refusal may be a table dropped, a column renamed).
    std::string check;
};

// One row of an operation.
struct ScRow {
    int32_t number = 0;    // its number in the operation (1-based), which its messages carry
    bool leftOut = false;  // the application left it out: nothing runs, nothing is said
    int refusal = 0;       // nonzero: it cannot run, and fails with the driver's error of
                           // that code
    std::vector<ScParamCell> cells;     // its values, in the order of the markers
    std::vector<ScParamCell> keyCells;  // update and delete: its key values
};

// What became of a row.
enum class ScRowOutcome : uint8_t {
    kLeftOut,     // left out by the application
    kChanged,     // its statement changed it
    kUnchanged,   // its statement changed nothing (the row was deleted or changed since
                  // the cursor read it, its key matches other rows as well, a trigger left
                  // an add out): its record says why
    kFailed,      // refused, or its statement failed: its records say why
    kTakenBack,   // changed, then taken back with the transaction a later row aborted
    kNotReached,  // not run: a row before it aborted the transaction
};

struct ScRowResult {
    ScRowOutcome outcome = ScRowOutcome::kNotReached;
    int code = 0;  // kUnchanged, kFailed: the driver error code the row stands for
};

// Marks the start of a call that changes rows: a cancel request sent for the
// connection from then on (SQLCancel from another thread) ends its rows (ScRowsRun).
void ScRowsCallBegins(SCS *scs);

// Runs `statement` for each row that is neither left out nor refused (a row's change
// is what the statement's text makes it: sc_change.cpp's UPDATE and DELETE change the
// row alone or nothing).  In autocommit mode each row is a transaction of its own.
// In manual-commit mode each row runs within a savepoint of its own, set and released
// in the same round trip as the row: a row that fails is taken back alone, and the
// transaction goes on with the others.  In a transaction without savepoints (a server
// before 8.0, or a block the application opened in autocommit mode) a row the server
// refuses aborts the transaction: the rows changed before it go with it and no
// further row runs.  A row whose statement changed nothing, or was refused, because
// its table or columns are no longer the cursor's fails, and no further row runs; nor
// does one after the call's query timeout ran out, after the call was cancelled
// (ScRowsCallBegins), or once the session is lost: the rows from there on are not
// reached, and no statement is sent for them.  (*results)[i] tells what became of rows[i].
// REQUIRES: the auxiliary statement is allocated.
// Returns 0 once the rows ran (their results tell how), or an error of the whole
// operation: the statement could not be prepared (no row ran), memory ran out (the
// rows from there on did not run), the table (42S02) or its columns (42S22) are no
// longer the cursor's, the call was cancelled (S1008, with a record that says so), its
// time ran out (S1T00, whose record the call's time limit posts) or its session was
// lost (08S01, as the failing row's record says), whatever rows ran.  Either way the
// operation's messages replace those of the cursor's statement.
int ScRowsRun(SCS *scs, const ScRowStatement &statement, const std::vector<ScRow> &rows,
              std::vector<ScRowResult> *results);

// Rows of the results that changed and stay changed.
int32_t ScRowsChanged(const std::vector<ScRowResult> &results);

// The outcome of an operation as one code: 0 when every row not left out changed; for
// one row, the code it stands for (91, 01S03, for a row that changed nothing; its
// error); for several, 81 (01S01: the statuses and the rows' records tell which).
int ScRowsOutcomeCode(const std::vector<ScRowResult> &results);
