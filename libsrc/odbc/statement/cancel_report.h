// What an SQLCancel that closed an idle statement's cursor answers, by deliverable.
//
// The wide deliverable says so: SQL_SUCCESS_WITH_INFO with 01S05 "SQLCancel closed the
// statement".  The narrow one answers SQL_SUCCESS: on that warning the unixODBC driver
// manager looks for 01S05 through SQLGetDiagFieldW, which a narrow driver does not
// export, and calls through a null pointer.
#pragma once

#include <sql.h>

struct StmtObj;

SQLRETURN IdleCancelResult(StmtObj *stmt);
