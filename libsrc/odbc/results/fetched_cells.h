// What a fetch wrote into the bound columns of a cursor that may change its rows: for
// each bound column of each rowset row, how the fetch left the buffer (the value
// whole, cut to fit, or no value at all) and the bytes, length and indicator it left
// there.  The record costs what the fetch wrote (a value's own bytes), whatever the
// size of the buffers.
//
// SetPos(SQL_UPDATE) and the bulk update read it to tell the cursor layer how each
// value stands: a value the application left as a fetch wrote it whole is sent as
// such (the layer writes it unless its change already requires the row to hold what
// the cursor read); one the fetch could not deliver whole, still as the fetch left it,
// is never sent; one left as the row's own last update wrote it is sent as such too,
// and written; anything else is the application's.
//
// What renews the cursor's picture of a row renews or forgets its record: a fetch or
// refresh that writes the buffers records them, one that does not (SQL_RD_OFF) forgets
// them, and an update records the buffers it wrote as what it wrote.  An update's own
// read of the row afterwards is no fetch into the buffers: a trigger may have changed
// what the row holds, and the cursor compares its next change with that, so nothing
// the update wrote counts as known to the server.
#pragma once

#include <sql.h>

#include <cstdint>
#include <vector>

#include "odbc/handles/stmt_obj.h"

struct RowBuffer;

// Whether the statement's cursor may change its rows, so that fetches keep what they
// write (a forward-only or read-only cursor keeps nothing and pays nothing per cell).
bool FetchedCellsKept(const StmtObj *stmt);

// How the conversion of column `binding` from row `sourceRow` of `rows` left its
// buffer `row` (the binding as it stands at that row), given the conversion's result
// and error code: no value when it failed; cut when it said so (01004, 01S07) and
// when the value it delivered without a word is not one an update writes back as the
// server's (a number a float or a double holds only rounded, a timetz whose offset a
// time structure drops); else whole.
FetchedAs FetchedCellHow(StmtObj *stmt, const Binding &binding, const Binding &row,
                         const RowBuffer *rows, uint32_t sourceRow, SQLRETURN rc, int code);

// After a fetch converted column `binding` into rowset row `i` through `row` (the
// binding as it stands at that row), or failed to, or left it (`how`): keeps what the
// buffer then holds.  Does nothing unless FetchedCellsKept.
void FetchedCellKeep(StmtObj *stmt, const Binding &binding, const Binding &row, uint32_t i,
                     FetchedAs how);

// Forgets what column `binding` of rowset row `i` was said to hold (a fetch passed it
// over): its buffer is the application's.
void FetchedCellForget(StmtObj *stmt, const Binding &binding, uint32_t i);

// Forgets what every bound column of rowset row `i` was said to hold: the cursor's
// picture of the row is renewed without writing them.
void FetchedCellsForgetRow(StmtObj *stmt, uint32_t i);

// After an update of 0-based rowset row `i` that sent the result columns `columns`:
// what each of their buffers holds now is what the update wrote (FetchedAs::kWritten);
// but a buffer the update left to the server (what a fetch could not deliver whole;
// under values concurrency, a value left as fetched) keeps what the fetch said.
void FetchedCellsKeepRow(StmtObj *stmt, uint32_t i, const std::vector<uint16_t> &columns);

// How column `binding`'s buffer in rowset row `i` stands now.
enum class BufferState : uint8_t {
    kApplications,  // the application's value: no fetch left it so, or it changed it since
                    // (a value given at execution time is always the application's)
    kAsFetched,     // bytes, length and indicator as a fetch wrote the value whole
    kNotDelivered,  // as a fetch left it that could not deliver the value whole
    kAsWritten,     // as the row's own last update wrote it
};
BufferState FetchedCellState(StmtObj *stmt, const Binding &binding, uint32_t i);
