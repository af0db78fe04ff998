// Stand-in for the scroll core's cursor-state operations on a statement until the
// cursor layer exists: set-up from the connection's defaults, position reset and
// rowset release.
#include "odbc/conn_obj.h"
#include "odbc/rowset.h"
#include "odbc/stmt_obj.h"
#include "scrs/scs.h"

int SC_InitCursorFromConn(SCS *scs, uint32_t backendStmt, uint32_t backendConn,
                          BackendIface *iface, void *owner) {
    SC_InitCursor(scs, backendStmt, backendConn, iface, owner);
    scs->fetchDirections = 0;
    scs->rowset = nullptr;
    scs->rowStatusArray = nullptr;
    const auto *stmt = static_cast<const StmtObj *>(owner);
    if (stmt != nullptr && stmt->conn != nullptr) {
        const SCS &defaults = stmt->conn->cursorDefaults;
        scs->concurrency = defaults.concurrency;
        scs->cursorType = defaults.cursorType;
        scs->keysetSize = defaults.keysetSize;
        scs->retrieveData = defaults.retrieveData;
        scs->rowsetSize = defaults.rowsetSize;
        scs->simulateCursor = defaults.simulateCursor;
        scs->useBookmarks = defaults.useBookmarks;
    }
    return 0;
}

int SC_ResetPos(SCS *scs) {
    scs->rowCount = -1;
    scs->position = 0;
    scs->rowsetStart = 0;
    return 0;
}

void SC_FreeRowset(SCS *scs) { RowsetFree(&scs->rowset); }
