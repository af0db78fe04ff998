// Stand-in for the cursor layer's column attributes until the select-list completion
// exists: no column attribute is completed.
#include "drv_pgr95/pg_stmt_cursor.h"

#include "util/error_code.h"

int PgCursorColAttribs(PgStmtRec *, uint16_t, ColumnDesc *, uint16_t, uint16_t, ColAttr *) {
    return kErrNone;
}
