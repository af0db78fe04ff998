// Row descriptions (see pg_rowdesc.h).
#include "drv_pgr95/pg_rowdesc.h"

#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "drv_pgr95/pg_io.h"
#include "drv_pgr95/pg_messages.h"
#include "drv_pgr95/pg_session.h"
#include "drv_pgr95/pg_types.h"
#include "util/column_desc.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

namespace {

struct Field {
    const char *name;  // into the input buffer
    size_t nameLen;
    uint32_t oid;
    int32_t typmod;
};

// Field names are read whole; a longer one is cut (it only serves as a label).
constexpr size_t kFieldNameMax = 2047;

}  // namespace

int pg_read_row_description(PgSession *s) {
    PgInBuf *in = &s->in;
    int16_t count;
    if (!io_get_int16(in, &count)) return 1;
    if (count < 0) return -1;
    std::vector<Field> fields(static_cast<size_t>(count));
    for (Field &f : fields) {
        int32_t oid;
        int16_t size;
        if (!io_get_string(in, &f.name, &f.nameLen) || !io_get_int32(in, &oid) ||
            !io_get_int16(in, &size) || !io_get_int32(in, &f.typmod))
            return 1;
        f.oid = static_cast<uint32_t>(oid);
    }

    // The whole message is here: build the new description, then replace the old.
    ColumnDesc *descs = nullptr;
    if (count > 0) {
        descs = ColumnDescsAlloc(static_cast<uint16_t>(count));
        if (descs == nullptr) throw std::bad_alloc();
    }
    try {
        unsigned exprNumber = 0;
        for (int i = 0; i < count; ++i) {
            const Field &f = fields[i];
            ColumnDesc &d = descs[i];
            std::string name = pg_server_text(s, f.name, f.nameLen, kFieldNameMax);
            // The server's name of an unnamed expression becomes EXPR_n; a name the
            // application or the table gave ("?x", a column "?q") is its own.  An
            // alias written "?column?" reads as the server's name: the description
            // cannot tell them apart.
            if (name == "?column?") {
                char expr[24] = "EXPR_";
                char *end = std::to_chars(expr + 5, expr + sizeof expr, ++exprNumber).ptr;
                name.assign(expr, end);
            }
            size_t cut = Utf8CutLength(name.data(), name.size(), kColumnNameMax);
            memcpy(d.name, name.data(), cut);
            d.name[cut] = '\0';
            d.label = s_strndup(name.data(), name.size());
            PgSqlDesc t = PgTypeDescribe(f.oid, f.typmod, s->jet != 0, s->odbcVersion,
                                         s->utf8Client != 0, s->serverVersion);
            d.native_type = f.oid;
            d.sql_type = t.sqlType;
            d.column_size = t.columnSize;
            d.decimal_digits = t.decimalDigits;
            d.display_size = t.displaySize;
            d.storage_type = PgStorageTypeForSql(t.sqlType);
            d.storage_size = PgStorageSizeForSql(t.sqlType, t.octetLength);
            d.nullable_updatable = 2u | (3u << kColumnUpdatableShift);
        }
    } catch (...) {
        ColumnDescsFree(descs, static_cast<uint16_t>(count));
        throw;
    }
    pg_release_desc(s);
    s->columns = descs;
    s->columnCount = count;
    s->flags |= kPgOwnsDesc;
    return 0;
}
