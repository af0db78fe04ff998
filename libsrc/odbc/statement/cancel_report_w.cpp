// The wide deliverable's answer to a cancel that closed an idle statement.
#include "odbc/statement/cancel_report.h"

#include "odbc/handles/stmt_obj.h"
#include "util/error_code.h"

SQLRETURN IdleCancelResult(StmtObj *stmt) {
    CallSetError(stmt, kErrCancelClosed);
    return SQL_SUCCESS_WITH_INFO;
}
