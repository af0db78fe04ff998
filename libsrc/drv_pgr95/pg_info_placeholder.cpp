// Stand-in for the type-information rows of the back-end's information code, until it
// exists: a fetch of such a result is "not supported".  The information code replaces
// this file with its implementation.
#include "drv_pgr95/pg_stmt_info.h"

#include "odbc/error_table.h"

int PgTypeInfoFetch(PgStmtRec *, uint16_t, RowBuffer *) { return kErrNotSupported; }
