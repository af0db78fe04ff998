// Whether the rows of a plain INSERT may travel as the rows of multi-row INSERTs.
// ODBC runs the statement once per parameter set, and a multi-row INSERT runs
// differently only where something fires once per statement or sees the statement's
// rows together: a statement-level INSERT trigger, an INSERT trigger that reads the
// new rows as a transition table, an INSERT rule, or the triggers and rules behind a
// view or a foreign table.  The server is asked at each execution, so a trigger
// another connection added since counts at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct PgConnRec;

// What the server says of an INSERT into `table` (its name as the statement writes
// it, resolved as the server resolves the statement's).
enum class PgInsertForm {
    kRowsTogether,  // a plain or partitioned table with none of the above
    kOneByOne,      // anything else, a table the server does not find included (the
                    // INSERT then says so itself)
    kFailed,        // the question failed: the server's message is in the connection's list
};
// The same question also asks for the types of the columns the INSERT's row goes to:
// `columns` are the columns it lists (PgInsertColumnNames: as the server names them, an
// empty name for one not known), none for the table's columns in their order.  *types
// receives a text for each of those columns in that order: the name of its type when
// that is a type of pg_catalog taken without a modifier (int4, timestamp, but not
// timestamp(3) or a domain), else the empty text (a column the table lacks too).  It
// is left empty when the server gives no such answer.  Throws std::bad_alloc.
PgInsertForm PgInsertFormOf(PgConnRec *conn, std::string_view table, const std::vector<std::string> &columns,
                            std::vector<std::string> *types);
