// Parameters of a procedure-call escape ({call p(?)}, {?=call f(?)}): their directions
// learnt from the catalog, and the output markers that leave the rewritten text
// because the server returns those values as the call's result row.
#pragma once

#include <cstdint>

#include "drv_pgr95/backend_iface.h"

struct PgStmtRec;

// Describes the markers of a prepared call from the function the server runs for
// the call's arguments: the function of the called name (an unquoted name folded as
// the server folds it) in the named schema or on the search path, whose parameters
// the arguments can be (all of them, outputs included, or its inputs).  Each marker
// gets that parameter's type and direction ("*I", "*B" input/output, "*O" output or
// the return value); a function's output markers leave the text, the server
// returning their values as its result row, and a procedure is called with CALL.
// Overloads of one shape count as one.  Without such a function (or a catalog to
// ask) the markers stay inputs, a "?=" marker the return value.  0; kErrMemory;
// kErrParamCount, posted with the reason, when the call cannot run as written: a
// return value of a function that returns no single value, outputs of a set, or
// overloads of different shapes; or the error of reading the call's name.
int PgDescribeCallParams(PgStmtRec *stmt);
