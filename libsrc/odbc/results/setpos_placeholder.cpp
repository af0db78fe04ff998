// Stand-in for the SetPos module's clean-up until the statement layer's SetPos
// exists: release of a statement's SetPos work buffers.
#include <cstdlib>

#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/stmt_services.h"

void SetPosCleanup(StmtObj *stmt) {
    std::free(stmt->setPosStatus);
    stmt->setPosStatus = nullptr;
    // Without kBackendCallerFrees the rows and the column list went to the back-end.
    if (stmt->backend != nullptr && (stmt->backend->flags & kBackendCallerFrees) != 0) {
        if (stmt->setPosRows != nullptr) {
            RowBufferClear(stmt->setPosRows);
            std::free(stmt->setPosRows);
        }
        std::free(stmt->setPosColumns);
    }
    stmt->setPosRows = nullptr;
    stmt->setPosColumns = nullptr;
}
