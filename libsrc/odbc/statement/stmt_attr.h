// The cores of the statement options and attributes, shared by the statement entry
// points, the descriptor fields that mirror statement attributes and the connection's
// statement defaults.
#pragma once

#include <sql.h>

#include <cstdint>

struct StmtObj;

// Property code of statement option `option` at the back-end: kPropStmtOption + option
// (kPropStmtTextOption + option for the text option 1226).
uint32_t StmtOptionProperty(uint16_t option);

// Sets ODBC 2 statement option `option` (or one of the driver's options) to `value`,
// negotiating it with the back-end where the back-end must agree.  Returns an ODBC
// return code with the driver error code on the statement (75, 01S02, with
// SQL_SUCCESS_WITH_INFO when another value was taken).
SQLRETURN StmtSetOption(StmtObj *stmt, uint16_t option, SQLULEN value);

// Reads statement option `option` into *value at the option's width (SQLULEN for the
// lengths and counts, 32 bits for the others).  Null `value`: 21 (S1009).  Returns an
// ODBC return code with the error code on the statement.
SQLRETURN StmtGetOption(StmtObj *stmt, uint16_t option, SQLPOINTER value);
