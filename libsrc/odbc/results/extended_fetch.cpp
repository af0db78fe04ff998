// SQLExtendedFetch: the ODBC 2 scroll fetch.  It takes its rows-fetched count and
// row-status array as arguments (SQLFetchScroll takes them from the statement's
// attributes) and otherwise scrolls as SQLFetchScroll does.
#include <sql.h>
#include <sqlext.h>

#include "odbc/handles/call_handlers.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/results/fetch.h"
#include "scrs/scs.h"
#include "util/error_code.h"

SQLRETURN ExtendedFetch(StmtObj *stmt, SQLUSMALLINT fFetchType, SQLLEN irow, SQLULEN *pcrow,
                        SQLUSMALLINT *rgfRowStatus) {
    // A forward-only cursor only moves forward, with or without a result.
    if (stmt->cursor.cursorType == kCursorForwardOnly && fFetchType != SQL_FETCH_NEXT) {
        return Fail(stmt, kErrFetchType);
    }
    if (stmt->state != kStmtActive || (stmt->flags & kStmtHasResult) == 0) {
        return Fail(stmt, kErrCursorState);
    }
    SQLULEN fetched = 0;
    const SQLRETURN rc = ScrollFetch(stmt, fFetchType, irow, &fetched, rgfRowStatus);
    if (pcrow != nullptr) *pcrow = fetched;
    return rc;
}
