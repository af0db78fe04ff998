// What a fetch wrote into the bound columns of a cursor that may change its rows: for
// each bound column of each rowset row, the buffer's bytes, length and indicator as
// the fetch left them.  SetPos(SQL_UPDATE) writes only the values the application
// changed since: a buffer that still holds exactly what the fetch wrote (a value cut
// to fit, a float printed short, a name printed under another search path) is the
// server's own value, which the update leaves as it is.
#pragma once

#include <cstdint>

#include "odbc/handles/stmt_obj.h"

// Whether the statement's cursor may change its rows, so that fetches keep what they
// write (a forward-only or read-only cursor keeps nothing and pays nothing per cell).
bool FetchedCellsKept(const StmtObj *stmt);

// After a fetch converted (or, `written` false, could not convert or passed over)
// column `binding` into rowset row `i` through `row` (the binding as it stands at
// that row): keeps what the buffer then holds, or forgets the row's entry.  Does
// nothing unless FetchedCellsKept.
void FetchedCellKeep(StmtObj *stmt, const Binding &binding, const Binding &row, uint32_t i, bool written);

// After an update of 0-based rowset row `i`: what every bound column's buffer holds
// now is what the server holds, as a fetch would have written it.
void FetchedCellsKeepRow(StmtObj *stmt, uint32_t i);

// Whether column `binding`'s buffer, length and indicator in rowset row `i` hold
// exactly what the last fetch wrote there.  False when the fetch wrote nothing kept,
// and when the length word gives the value at execution time.
bool FetchedCellUnchanged(StmtObj *stmt, const Binding &binding, uint32_t i);
