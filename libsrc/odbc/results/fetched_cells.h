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
// is never sent; anything else is the application's.
//
// What renews the cursor's picture of a row renews or forgets its record: a fetch or
// refresh that writes the buffers records them, one that does not (SQL_RD_OFF) forgets
// them, and an update records the buffers it wrote as what the server now holds.
#pragma once

#include <cstdint>
#include <vector>

#include "odbc/handles/stmt_obj.h"

// Whether the statement's cursor may change its rows, so that fetches keep what they
// write (a forward-only or read-only cursor keeps nothing and pays nothing per cell).
bool FetchedCellsKept(const StmtObj *stmt);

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
// what each of their buffers holds now is what the server holds, as a fetch would have
// written it whole; but a buffer that still holds what a fetch could not deliver
// whole, which the update did not write, stays so.
void FetchedCellsKeepRow(StmtObj *stmt, uint32_t i, const std::vector<uint16_t> &columns);

// How column `binding`'s buffer in rowset row `i` stands now.
enum class BufferState : uint8_t {
    kApplications,  // the application's value: no fetch left it so, or it changed it since
                    // (a value given at execution time is always the application's)
    kAsFetched,     // bytes, length and indicator as a fetch wrote the value whole
    kNotDelivered,  // as a fetch left it that could not deliver the value whole
};
BufferState FetchedCellState(StmtObj *stmt, const Binding &binding, uint32_t i);
