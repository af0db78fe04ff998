// The native-SQL slot: the server SQL the driver would send for an application text.
#include "drv_pgr95/pg_native_sql.h"

#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_request.h"
#include "util/copy_out.h"
#include "util/error_code.h"
#include "util/utalloc.h"

int DRV_NativeSql(BeHandle conn, const char *sql, char *out, uint16_t size, uint16_t *len)
{
    if (len)
        *len = 0;
    PgConnRec *rec = PgConnFind(conn);
    if (!rec || !sql)
        return kErrArgumentValue;
    char *native = nullptr;
    int rc = PgNativeSql(sql, static_cast<uint32_t>(rec->serverVersion), PgConnSqlOptions(rec), &native);
    if (rc != 0)
        return rc;
    int cut = StrCopyOutLen(native, out, size, len);
    s_free(native);
    return cut < 0 && out ? kErrTruncated : 0;
}
