// Row descriptions (see pg_rowdesc.h).
#include "drv_pgr95/pg_rowdesc.h"

#include "drv_pgr95/pg_io.h"
#include "drv_pgr95/pg_session.h"

int pg_read_row_description(PgSession *s) {
    PgInBuf *in = &s->in;
    int16_t count;
    if (!io_get_int16(in, &count)) return 1;
    if (count < 0) return -1;
    for (int i = 0; i < count; ++i) {
        const char *name;
        size_t len;
        int32_t oid, mod;
        int16_t size;
        if (!io_get_string(in, &name, &len) || !io_get_int32(in, &oid) ||
            !io_get_int16(in, &size) || !io_get_int32(in, &mod))
            return 1;
    }
    return 0;
}
