// Column descriptions: allocation, release and name setting; transfer octet lengths.
#include "util/column_desc.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "util/error_code.h"
#include "util/text_conv.h"

// At least one record is allocated, so a count of 0 still gives a non-null array. The zeroing
// leaves every heap string null, which ColumnDescsFree accepts.
ColumnDesc *ColumnDescsAlloc(uint16_t n)
{
    return static_cast<ColumnDesc *>(std::calloc(n ? n : 1, sizeof(ColumnDesc)));
}

void ColumnDescsFree(ColumnDesc *descs, uint16_t n)
{
    if (!descs)
        return;
    for (uint16_t i = 0; i < n; ++i) {
        char *texts[] = {descs[i].catalog_name, descs[i].schema_name, descs[i].table_name,
                         descs[i].label};
        // A builder may have stored one text in two fields: free each block once.
        for (size_t k = 0; k < 4; ++k) {
            bool seen = false;
            // Example: if table_name and label point at one block, k=3 finds texts[2] equal and
            // skips the free. A null field is passed to free, which ignores it.
            for (size_t j = 0; j < k; ++j)
                seen = seen || texts[j] == texts[k];
            if (!seen)
                std::free(texts[k]);
        }
    }
    std::free(descs);
}

// Each record is struct-copied and then gets its own strdup of each of the four strings. A failed
// strdup stores null and the loop continues, so the whole array can then be released at once with
// ColumnDescsFree.
ColumnDesc *ColumnDescsCopy(const ColumnDesc *src, uint16_t n, const uint16_t *which)
{
    if (n == 0)
        return nullptr;
    ColumnDesc *out = ColumnDescsAlloc(n);
    if (!out)
        return nullptr;
    bool failed = false;
    for (uint16_t k = 0; k < n; ++k) {
        const ColumnDesc &from = src[which ? which[k] : k];
        out[k] = from;
        for (char *ColumnDesc::*text : {&ColumnDesc::catalog_name, &ColumnDesc::schema_name,
                                        &ColumnDesc::table_name, &ColumnDesc::label}) {
            char *copy = from.*text ? strdup(from.*text) : nullptr;
            failed = failed || (from.*text && !copy);
            out[k].*text = copy;
        }
    }
    if (!failed)
        return out;
    ColumnDescsFree(out, n);
    return nullptr;
}

int ColumnDescSetName(ColumnDesc *desc, const char *text)
{
    if (!text)
        text = "";
    size_t len = std::strlen(text);
    // Utf8CutLength picks the longest prefix of at most kColumnNameMax bytes that ends on a
    // character boundary.
    size_t keep = Utf8CutLength(text, len, kColumnNameMax);
    std::memcpy(desc->name, text, keep);
    desc->name[keep] = '\0';
    // A text that fits leaves any earlier label in place.
    if (keep == len)
        return 0;
    char *full = static_cast<char *>(std::malloc(len + 1));
    if (!full)
        return kErrMemory;
    std::memcpy(full, text, len + 1);
    // The old label is freed only after the full copy exists, so a failed malloc leaves the label
    // as it was.
    std::free(desc->label);
    desc->label = full;
    return 0;
}

const char *ColumnDescDisplayName(const ColumnDesc *desc)
{
    // An empty label falls back to name, as a null one does.
    return desc->label && desc->label[0] ? desc->label : desc->name;
}

// Example: SQL_DECIMAL of size 10 gives 12, and SQL_WVARCHAR of size 50 gives 100.
int64_t ColumnTransferOctetLength(int32_t sqlType, int64_t columnSize)
{
    switch (sqlType) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
        case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
            return columnSize;
        case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
            return 2 * columnSize;
        case SQL_DECIMAL: case SQL_NUMERIC:
            return columnSize + 2;
        case SQL_BIT: case SQL_TINYINT:
            return 1;
        case SQL_SMALLINT:
            return 2;
        case SQL_INTEGER: case SQL_REAL:
            return 4;
        case SQL_BIGINT: case SQL_FLOAT: case SQL_DOUBLE:
            return 8;
        case SQL_DATE: case SQL_TIME: case SQL_TYPE_DATE: case SQL_TYPE_TIME:
            return 6;  // SQL_DATE_STRUCT, SQL_TIME_STRUCT
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: case SQL_GUID:
            return 16;  // SQL_TIMESTAMP_STRUCT, SQLGUID
        default:
            // This range test relies on the ODBC interval type codes being consecutive from YEAR
            // to MINUTE_TO_SECOND.
            if (sqlType >= SQL_INTERVAL_YEAR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND)
                return 34;  // SQL_INTERVAL_STRUCT
            return 0;
    }
}
