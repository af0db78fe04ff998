// Stand-ins for the cursor layer's services to the back-end's statements until that
// layer exists: no analysis is available ("not supported"), and no column attribute is
// completed.  The cursor layer replaces this file with its implementations.
#include "drv_pgr95/pg_stmt_cursor.h"

#include "odbc/error_table.h"
#include "util/utalloc.h"

int PgCursorAnalyseParams(const char *, PgParamProbes *probes) {
    *probes = PgParamProbes{};
    return kErrNotSupported;
}

void PgCursorFreeProbes(PgParamProbes *probes) {
    if (probes == nullptr) return;
    for (uint16_t i = 0; i < probes->count; ++i) s_free(probes->texts[i]);
    s_free(probes->texts);
    s_free(probes->markerMap);
    *probes = PgParamProbes{};
}

int PgCursorColAttribs(PgStmtRec *, uint16_t, ColumnDesc *, uint16_t, uint16_t, ColAttr *) {
    return kErrNone;
}
