// Parameters of a procedure-call escape ({call p(?)}, {?=call f(?)}): their directions
// learnt from the catalog, and the output markers that leave the rewritten text
// because the server returns those values as the call's result row.
#pragma once

#include <cstdint>

#include "drv_pgr95/backend_iface.h"

struct PgStmtRec;

// Describes the markers of a prepared call: each gets the procedure-call description
// ("*I", VARCHAR of 255), then, row by row of the procedure's catalog columns, its
// type and direction ("*B" input/output, "*O" output or return value).  Output
// markers are then taken out of the text.  When the catalog cannot be asked, the
// markers stay inputs.  0; kErrMemory; kErrParamCount when a "?=" call meets a procedure without a
// return value; or the error of reading the call's name.
int PgDescribeCallParams(PgStmtRec *stmt);

// Runs the procedure-columns catalog query of a procedure on the statement `stmt`,
// leaving its result pending (the columns of SQLProcedureColumns).  Empty texts stand
// for absent parts; `column` is a pattern.  Served by the catalog code.
int PgProcedureColumnsQuery(BeHandle stmt, const char *qualifier, const char *owner,
                            const char *name, const char *column);
