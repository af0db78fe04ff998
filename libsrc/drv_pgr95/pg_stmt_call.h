// Parameters of a procedure-call escape ({call p(?)}, {?=call f(?)}): their directions
// and types learnt from the catalog's routines of the called name, and the text each
// execution runs for the parameters as they are bound (pg_call_plan.h): a function's
// output markers leave it, the server returning those values as its result row, and a
// procedure is called with CALL.
#pragma once

#include <string>

struct PgConnRec;
struct PgStmtRec;

// Describes the markers of a prepared call from the routines of the called name (an
// unquoted name folded as the server folds it) in the named schema or on the search
// path that take the call's arguments (all of them, outputs included, or their
// inputs).  Each marker gets its parameter's type and direction ("*I", "*B"
// input/output, "*O" output or the return value; "*U" where the routines disagree: the
// bound direction tells).  Without such a routine the markers stay inputs, a "?="
// marker the return value.  A call without markers is rewritten now.  0; kErrMemory;
// the lookup's error (the catalog could not be read: another statement's rows wait on
// the connection, say); kErrParamCount, posted with the reason, when the call cannot
// run whatever is bound (pg_call_plan.h).  Keeps what the executions need in the
// statement (freed by PgCallForget).
int PgDescribeCallParams(PgStmtRec *stmt);

// Plans one execution of the prepared call for its parameters as bound (directions
// of "*U" markers, the types of inputs): stmt->callText, callMarkers and
// callOutputColumns.  0, or kErrParamCount posted with the reason the call cannot run
// as bound.  Throws std::bad_alloc.
int PgCallPlanExecution(PgStmtRec *stmt);

// Forgets what the prepare kept for executions of a call.
void PgCallForget(PgStmtRec *stmt);

// The text an execution of the call escape `sql` would send on connection `conn` with
// every parameter an input of unknown type but those the catalog says are outputs
// (markers as the byte 0x01), in *out.  0; the prepare's error, its reason posted on
// the connection.  Throws std::bad_alloc.
int PgCallNativeText(PgConnRec *conn, const char *sql, std::string *out);
