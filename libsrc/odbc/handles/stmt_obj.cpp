// The statement object's life: allocation with its back-end statement, cursor state
// and implicit descriptors; closing the open result; release; messages and the
// hand-over of back-end messages; lookup by handle.
#include "odbc/handles/stmt_obj.h"

#include <memory>
#include <mutex>
#include <new>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/handle_registry.h"
#include "platform/trace.h"
#include "util/column_desc.h"
#include "util/error_code.h"

// Unlinks `stmt` from its connection's list, wherever it stands.
static void UnlinkFromConn(StmtObj *stmt) {
    ConnObj *conn = stmt->conn;
    if (conn == nullptr) return;
    for (StmtObj **link = &conn->firstStmt; *link != nullptr; link = &(*link)->next) {
        if (*link == stmt) {
            *link = stmt->next;
            break;
        }
    }
    stmt->next = nullptr;
}

// Makes the four implicit descriptors (ARD, APD, IRD, IPD) and registers them. Returns
// 0 or the driver error code (kErrMemory, kErrHandleLimit); on failure the descriptors
// made so far are freed again and the statement's descriptor pointers are null.
static int MakeImplicitDescriptors(StmtObj *stmt) {
    static constexpr int16_t kOrder[] = {kDescTypeArd, kDescTypeApd, kDescTypeIrd, kDescTypeIpd};
    DescObj *made[4] = {};
    int rc = 0;
    for (int i = 0; i < 4 && rc == 0; ++i) {
        made[i] = DescAlloc(kOrder[i], kDescAllocAuto, stmt, nullptr);
        if (made[i] == nullptr) rc = kErrMemory;
    }
    if (rc == 0) {
        // The table's lock once for the four (it is recursive), which other threads'
        // adds and removes wait for.
        HandleTableGuard hold(&DescHandles);
        for (int i = 0; i < 4 && rc == 0; ++i) rc = HandleRegister(&DescHandles, made[i]);
    }
    if (rc != 0) {
        for (DescObj *desc : made) {
            if (desc != nullptr) DescFree(desc);
        }
        stmt->implicitArd = stmt->ard = nullptr;
        stmt->implicitApd = stmt->apd = nullptr;
        stmt->ird = stmt->ipd = nullptr;
    }
    return rc;
}

StmtObj *StmtAlloc(ConnObj *conn) {
    // Owned here until it is handed out; every failure path drops it.
    std::unique_ptr<StmtObj> stmt(new (std::nothrow) StmtObj());
    if (stmt == nullptr) {
        CallSetError(conn, kErrMemory);
        return nullptr;
    }
    BackendIface *iface = &conn->backendIface;
    BeHandle backendStmt = 0;
    const int brc = iface->ops != nullptr && iface->ops->DRV_AllocStmt != nullptr
                        ? iface->ops->DRV_AllocStmt(conn->backendConn, &backendStmt)
                        : kErrNotSupported;
    if (brc != 0) {
        if (TraceOn()) TraceLog("Unable to allocate statement handle");
        CallSetError(conn, brc);
        return nullptr;
    }
    stmt->magic = kStmtMagic;
    stmt->conn = conn;
    stmt->backend = iface;
    stmt->backendStmt = backendStmt;
    stmt->next = conn->firstStmt;
    conn->firstStmt = stmt.get();
    stmt->state = kStmtIdle;
    stmt->id = static_cast<uint32_t>(++conn->stmtCounter);
    stmt->maxLength = conn->maxLength;
    stmt->maxRows = conn->maxRows;
    stmt->queryTimeout = conn->queryTimeout;
    stmt->columnBindType = static_cast<int32_t>(conn->bindType);
    stmt->noScan = static_cast<int32_t>(conn->noScan);
    stmt->paramsetSize = 1;
    if (conn->cn_needbind) stmt->flags |= kStmtNeedBind;

    SC_InitCursorFromConn(&stmt->cursor, backendStmt, conn->backendConn, iface, stmt.get(),
                          &conn->cursorDefaults);

    const int drc = MakeImplicitDescriptors(stmt.get());
    if (drc != 0) {
        iface->ops->DRV_FreeStmt(backendStmt);
        UnlinkFromConn(stmt.get());
        stmt->magic = kFreedMagic;
        CallSetError(conn, drc);
        return nullptr;
    }
    stmt->asyncEnable = conn->asyncEnable;
    stmt->metadataId = conn->metadataId;
    return stmt.release();
}

int StmtClose(StmtObj *stmt) {
    int rc = 0;
    stmt->needDataState = kNeedNone;
    SC_ResetPos(&stmt->cursor);
    // The status array the closed cursor's last SQLExtendedFetch was given is not
    // the application's to keep: no later operation writes it.
    stmt->cursor.rowStatusArray = nullptr;
    stmt->cursor.rowStatusRows = 0;
    if (stmt->state == kStmtActive) {
        StmtFreeResultStorage(stmt);
        rc = stmt->backend->ops->DRV_CloseCursor(stmt->backendStmt);
        stmt->state = kStmtIdle;
        stmt->flags &= static_cast<uint16_t>(~kStmtHasResult);
    }
    StmtFreeColAttrs(stmt);
    return rc;
}

// Frees every bound-column node; the descriptor records stay.
static void FreeBindingList(StmtObj *stmt) {
    const bool keepSlots = stmt->conn != nullptr && stmt->conn->cn_hasV2DAE;
    Binding *node = stmt->bindings;
    while (node != nullptr) {
        Binding *next = node->next;
        if (!keepSlots) FreeValueArray(&node->daeValues, node->slotCount, &node->daeLengths);
        delete node;
        node = next;
    }
    stmt->bindings = nullptr;
}

void StmtFreeBindings(StmtObj *stmt) {
    FreeBindingList(stmt);
    if (stmt->ard != nullptr && DescRecCount(stmt->ard) > 0) {
        stmt->ard->count = 0;
        DescTruncateRecs(stmt->ard, 0);
    }
}

void StmtFree(StmtObj *stmt) {
    StmtFreeResultDescs(stmt);
    RowBufferClear(&stmt->fetchBuffer);
    RowBufferClear(&stmt->forwardHead);
    // Only the bound-column list goes here: an application descriptor in use as the
    // ARD belongs to its connection and may serve other statements, so its records
    // are not cut (the implicit ARD's records go with the descriptor below).
    FreeBindingList(stmt);
    StmtFreeParams(stmt);

    DescObj *const implicit[] = {stmt->implicitArd, stmt->ird, stmt->implicitApd, stmt->ipd};
    stmt->implicitArd = stmt->ird = stmt->implicitApd = stmt->ipd = nullptr;
    stmt->ard = stmt->apd = nullptr;

    stmt->backend->ops->DRV_FreeStmt(stmt->backendStmt);
    SC_FreeRowset(&stmt->cursor);
    ColumnDescsFree(stmt->bookmarkCol, 1);
    stmt->bookmarkCol = nullptr;

    UnlinkFromConn(stmt);
    stmt->state = kStmtFreed;
    // The statement and its descriptors go out of their tables together; a thread that
    // found one of them in a share of HANDLES (to draw its call's turn, or to read its
    // records) is done with it once this returns, and a SQLCancel that found the
    // statement under HANDLES is done too.
    HandlesRetire({{&StmtHandles, stmt},
                   {&DescHandles, implicit[0]},
                   {&DescHandles, implicit[1]},
                   {&DescHandles, implicit[2]},
                   {&DescHandles, implicit[3]}});
    for (DescObj *desc : implicit) {
        if (desc != nullptr) DescRelease(desc);
    }
    HandleClearErrors(stmt);
    delete stmt;
}

void StmtPostError(StmtObj *stmt, const char *text, int32_t nativeCode, int64_t rowNumber) {
    HandlePostError(stmt, text, nativeCode, rowNumber);
}

char *StmtPopError(StmtObj *stmt, int32_t *nativeCode) {
    return HandlePopError(stmt, nativeCode);
}

int StmtGetErrors(StmtObj *stmt) {
    int moved = MoveBackendMessages(stmt->backend, stmt->backendStmt, stmt);
    moved += ConnGetErrors(stmt->conn, stmt);
    return moved > 0 ? 1 : 0;
}

SQLRETURN StmtFailFromBackend(StmtObj *stmt, int code) {
    StmtGetErrors(stmt);
    return Fail(stmt, code);
}

StmtObj *StmtLookup(SQLHANDLE handle) {
    StmtObj *stmt = StmtFromHandle(handle);
    if (stmt != nullptr) CallSetError(stmt, 0);
    return stmt;
}
