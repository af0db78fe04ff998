// The results of the parameter sets of a statement that returns rows (a SELECT;
// INSERT, UPDATE or DELETE ... RETURNING; a WITH query; VALUES): ODBC runs the
// statement once per set at its execution, so every set runs then (its side effects
// happen, its error fails the execution at that set, whether or not the application
// ever asks for the later results), and the rows each set returned are read whole (up
// to the statement's row limit) and kept, one result per set.  The first is the
// statement's result after the execution; DRV_MoreResults moves to the next.  Kept in
// memory until handed out, or until the statement is closed, executed again or freed;
// the session is free for other statements meanwhile.  A single set is not kept: its
// rows stay on the session for fetching.
#pragma once

#include <cstdint>

struct PgStmtRec;

// Reads the answer to the set the statement just sent (PgRunParamRow): the rows of
// its first result, kept as the next set's result (none when that result had none),
// and the rest of the answer read off.  The rows that set changed join the
// statement's row count.  0, or kErrSyntax when the answer failed part-way (the
// server's text is in the connection's list; nothing of the set is kept).
int PgParamSetKeep(PgStmtRec *stmt);
// Makes the first kept result the statement's current one, once every set ran.
void PgParamSetsStart(PgStmtRec *stmt);
// True when the statement holds kept results.
bool PgParamSetsKept(const PgStmtRec *stmt);
// True when a kept result after the current one waits for DRV_MoreResults.
bool PgParamSetsLeft(const PgStmtRec *stmt);
// Makes the next kept result current: 0, or kErrNoMoreResults after the last.
int PgParamSetNext(PgStmtRec *stmt);
// Drops every kept result.
void PgParamSetsFree(PgStmtRec *stmt);
