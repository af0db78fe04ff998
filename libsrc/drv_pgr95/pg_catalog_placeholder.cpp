// Stand-ins for the catalog code that the statements use, until it exists: the
// procedure-columns query (which describes the parameters of a procedure call) is
// "not supported", so a call's markers stay inputs.  The catalog code replaces this
// file with its implementation.
#include "drv_pgr95/pg_stmt_call.h"

#include "odbc/error_table.h"

int PgProcedureColumnsQuery(BeHandle, const char *, const char *, const char *, const char *) {
    return kErrNotSupported;
}
