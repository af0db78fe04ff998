// The driver error table: the {SQLSTATE, message} row of every driver error code
// (util/error_code.h) and the lookups over it.  The call layer's diagnostics and the
// back-end's message lists both read it.
#pragma once

#include <string>

#include "util/error_code.h"

// Highest code of the table; codes above it (and the gaps inside it) have no row.
inline constexpr int kErrTableLast = kErrFailoverAborted;

// One row of the table.  Both texts are static and never null.
struct DriverErrorRow {
    int code;
    const char *sqlstate;  // five characters
    const char *message;   // no trailing full stop unless the row has one
};

// True when `code` has a row (1 to kErrTableLast, gaps excluded).
bool ErrorCodeDefined(int code);

// The row of `code`, or null when the code has none (0, a gap, out of range).
// The pointer is to static data and stays valid for the life of the process.
const DriverErrorRow *ErrorRow(int code);

// The SQLSTATE of `code`: the row's, or "S1000" for a code without a row, so that
// a caller never reports an empty SQLSTATE.  Static text.
const char *ErrorSqlState(int code);

// The message of `code`: the row's text, or for a code without a row the text
// "Undefined errorcode (<code>).\nPlease install a newer client.".
std::string ErrorMessage(int code);
