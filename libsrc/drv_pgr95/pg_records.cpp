// The back-end's handle tables and DRV_GetErrors (see pg_records.h).
#include "drv_pgr95/pg_records.h"

#include "util/error_code.h"
#include "util/msg_list.h"

namespace {

// Constant-initialised: zeroed records are valid empty tables.
HandleTable g_envTable;
HandleTable g_connTable;
HandleTable g_stmtTable;

}  // namespace

HandleTable *PgEnvTable() { return &g_envTable; }
HandleTable *PgConnTable() { return &g_connTable; }
HandleTable *PgStmtTable() { return &g_stmtTable; }

// The tables are set up in order. If one fails, all three are passed to PgHandleTablesDestroy and
// kErrMemory is returned; the tables not reached yet are still zeroed records.
int PgHandleTablesInit() {
    struct {
        HandleTable *table;
        int32_t tag;
    } tables[] = {{&g_envTable, kPgEnvTag}, {&g_connTable, kPgConnTag}, {&g_stmtTable, kPgStmtTag}};
    for (auto &t : tables) {
        if (HandleTableInit(t.table, t.tag) != 0) {
            PgHandleTablesDestroy();
            return kErrMemory;
        }
        // The lock is set up only after its table's init has succeeded.
        HandleTableInitLock(t.table);
    }
    return kErrNone;
}

void PgHandleTablesDestroy() {
    HandleTableDestroy(&g_envTable);
    HandleTableDestroy(&g_connTable);
    HandleTableDestroy(&g_stmtTable);
}

int DRV_GetErrors(BeHandle h, MessageList *out) {
    // A null out is refused before any lookup, so no list loses its messages.
    if (out == nullptr) return kErrArgumentValue;
    // The statement table is tried first. The first table that holds the handle supplies the list,
    // and the result of its hand-over is returned unchanged.
    if (auto *stmt = static_cast<PgStmtRec *>(HandleTableLookup(&g_stmtTable, h)))
        return PgErrListTakeMessages(&stmt->errors, out);
    if (auto *conn = static_cast<PgConnRec *>(HandleTableLookup(&g_connTable, h)))
        return PgErrListTakeMessages(&conn->errors, out);
    if (auto *env = static_cast<PgEnvRec *>(HandleTableLookup(&g_envTable, h)))
        return PgErrListTakeMessages(&env->errors, out);  // under env->errors.guard
    return kErrArgumentValue;
}
