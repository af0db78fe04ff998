// Execution of back-end statements.  The protocol has no parameters: each parameter
// row's values are written into the rewritten text in place of its markers (the byte
// 0x01, which only a marker can be), the text goes out as one query, and the answer
// is read up to the first row, which stays on the session for fetching.  The rows of
// a parameter array travel together: those of a plain INSERT as the rows of multi-row
// INSERTs (where no trigger or rule fires once per statement), those of other
// statements as one statement per row in one query.  A statement that returns rows
// runs each row as a query of its own, all of them now, keeping their rows
// (pg_param_sets.h).
#pragma once

#include <cstdint>

#include "drv_pgr95/backend_iface.h"

struct PgStmtRec;

// 12: keeps `params` (ownership passes here; a record from s_alloc, freed with
// RowBufferClear and s_free) in place of the previous rows.  0; kErrArgumentValue
// (the buffer is released all the same).
int DRV_SetParams(BeHandle stmt, RowBuffer *params);
// 18: keeps a copy of `count` parameter type records (used for casts).  0 or
// kErrArgumentValue.
int DRV_SetParamDescs(BeHandle stmt, uint16_t count, const ParamTypeDesc *descs);
// 13: runs the prepared statement once per parameter row, every row now (the rows a
// statement returns are one result a row, DRV_MoreResults moving on).  0; kErrGeneral;
// kErrMemory; kErrArgumentValue; kErrSequence not prepared; kErrNotCapable;
// kErrParamCount wrong number of parameters; kErrSyntax the server refused it or the
// session failed (the server's text is in the connection's list); kErrConnectionBusy
// another statement's rows are pending on the connection.
int DRV_Execute(BeHandle stmt);
// 43: DRV_Prepare (text given), DRV_SetParams (buffer given), DRV_SetParamDescs
// (count given), DRV_Execute.  The first error.  The buffer is taken in every case.
int DRV_ExecDirect(BeHandle stmt, const char *sql, RowBuffer *params, uint16_t count,
                   const ParamTypeDesc *descs);

// Builds the statement's text for parameter row `row`.  0; kErrGeneral, kErrMemory,
// kErrNotCapable, kErrDateOverflow from a value; kErrParamCount when the text has a
// marker beyond the parameter buffer's columns.
int PgSubstituteParams(PgStmtRec *stmt, int32_t row);
// Builds, sends and starts reading one parameter row's statement.  0 or the error.
int PgRunParamRow(PgStmtRec *stmt, int32_t row);
// After a statement ran: the first block of its result is read (PgReadFirstBlock), it
// holds a result, and the session is busy while anything of the answer waits.  0, or
// kErrSyntax when the answer failed in that block (the statement holds no result).
// With `ownText` (the application's text ran as it stands) a text of several
// statements is read whole (PgStmtReadWholeText), and its error fails it here.
int PgStmtResultOpened(PgStmtRec *stmt, bool ownText = false);
// Runs one parameter row of a procedure call and keeps its output values.
int PgRunCallWithOutput(PgStmtRec *stmt, int32_t row);
