// Stand-in for the cursor layer's cursor-state set-up until that layer exists: the
// option defaults of a cursor state record, which is all a connection needs.
#include "scrs/scs.h"

int SC_InitCursor(SCS *scs, uint32_t backendStmt, uint32_t backendConn, BackendIface *iface,
                  void *owner) {
    scs->rowsetSize = 1;
    scs->keysetSize = 0;
    scs->rowCount = -1;
    scs->cursorType = 0;
    scs->concurrency = 1;
    scs->simulateCursor = 0;
    scs->useBookmarks = 0;
    scs->retrieveData = 1;
    scs->rowVersioning = 0;
    scs->describeKeys = 0;
    scs->addKeyColumns = 0;
    scs->valuesColumnsMode = 1;
    scs->position = 0;
    scs->rowsetStart = 0;
    scs->backendStmt = backendStmt;
    scs->backendConn = backendConn;
    scs->iface = iface;
    scs->stmt = owner;
    return 0;
}
