// The native-SQL slot: the server SQL the driver would send for an application text.
#include "drv_pgr95/pg_native_sql.h"

#include <algorithm>
#include <string>

#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_stmt_call.h"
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
    std::string why;
    int rc = PgNativeSql(sql, static_cast<uint32_t>(rec->serverVersion), PgConnSqlOptions(rec), &native, &why);
    if (rc == kErrSyntax && !why.empty())
        PgPostErrorText(&rec->errors, why.c_str(), kErrSyntax);
    if (rc != 0)
        return rc;
    std::string text = native;
    s_free(native);
    // A call escape runs as its execution plans it: the routine the catalog shows for
    // it, its outputs left out, a procedure with CALL; or the call is refused.  Parameters
    // are not bound here: each one the catalog does not say is an output is an input.
    Request req{};
    if (RequestPrepare(&req, sql, static_cast<uint32_t>(rec->serverVersion), PgConnSqlOptions(rec)) == 0 &&
        (req.flags & kRequestCall)) {
        rc = PgCallNativeText(rec, sql, &text);
        std::replace(text.begin(), text.end(), kPgMarker, '?');
    }
    RequestFree(&req);
    if (rc != 0)
        return rc;
    int cut = StrCopyOutLen(text.c_str(), out, size, len);
    return cut < 0 && out ? kErrTruncated : 0;
}
