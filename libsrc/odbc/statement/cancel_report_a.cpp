// The narrow deliverable's answer to a cancel that closed an idle statement: success
// without the 01S05 warning (see cancel_report.h).
#include "odbc/statement/cancel_report.h"

SQLRETURN IdleCancelResult(StmtObj *) { return SQL_SUCCESS; }
