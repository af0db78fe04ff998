// The results of a text of several statements: the whole answer is read at the
// execution (every result's rows kept in memory, up to the statement's row limit), so
// that an error of any statement of the text fails the execution itself, before the
// application can take any of the text's work as done, and nothing of the answer is
// left on the session for another statement, or the next user of a pooled
// connection, to wait behind.  The results are then handed out in the text's order:
// each result of rows with its own count (an INSERT ... RETURNING's rows changed; none
// for a SELECT), and between them each run of statements without rows that holds an
// INSERT, UPDATE or DELETE as one result of no columns whose count is the sum of the
// rows they changed.  A parameter array runs the text once a set, each set's text read
// whole at the execution: its results follow those of the sets before it, set by set.
// The first is the statement's current result after the execution; DRV_MoreResults
// moves to the next.  Kept until handed out, or until the statement is closed,
// executed again or freed.
#pragma once

struct PgStmtRec;

// Moves the statement's current result (its columns and kept rows) behind the text's
// results read before it; the next result's rows share their memory's bound and file
// (pg_kept_rows.h).  False when its rows could not go to the file (reported on the
// session).  Throws std::bad_alloc.
bool PgTextResultKeep(PgStmtRec *stmt);
// Once the whole answer of one query was read: orders the results kept of it with the
// counts of the statements between them, as the session's completions tell, after the
// results of the queries ordered before it (the parameter sets before).
void PgTextResultsOrder(PgStmtRec *stmt);
// Once every query ran and its results were ordered: makes the first the statement's
// current result.  When none holds either results of rows or changes, the execution
// keeps its outcome as it is.
void PgTextResultsStart(PgStmtRec *stmt);
// True when the statement's current result is one of a text's.
bool PgTextResultsKept(const PgStmtRec *stmt);
// True when a result of the text after the current one waits for DRV_MoreResults.
bool PgTextResultsLeft(const PgStmtRec *stmt);
// Makes the next result current: 0, or kErrNoMoreResults after the last.
int PgTextResultNext(PgStmtRec *stmt);
// Drops every result kept.
void PgTextResultsFree(PgStmtRec *stmt);

// Tests only: with `fail` set, every keep after a text's first result throws
// std::bad_alloc, as a result too large for memory does.
void TEST_PgTextKeepFails(bool fail);
