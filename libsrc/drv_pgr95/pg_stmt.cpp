// Back-end statements: life, cursor names, prepare and reset (see pg_stmt.h).
#include "drv_pgr95/pg_stmt.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "drv_pgr95/pg_charset.h"
#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_escape_scan.h"
#include "drv_pgr95/pg_param.h"
#include "drv_pgr95/pg_param_sets.h"
#include "drv_pgr95/pg_read_only.h"
#include "drv_pgr95/pg_text_results.h"
#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_stmt_call.h"
#include "drv_pgr95/pg_txn.h"
#include "util/column_desc.h"
#include "util/copy_out.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

namespace {

// Cursor names are "CN" and a hexadecimal number from this counter: unique among the
// statements alive at any time.
std::atomic<uint32_t> g_cursorNumber{0};

constexpr const char kCantConvert[] = "Can't convert string data to DBMS codepage";

// Default description of a parameter marker: a VARCHAR of unknown size.
void DefaultParamDesc(ColumnDesc *d) {
    d->name[0] = '\0';
    d->native_type = static_cast<uint32_t>(-9999);
    d->sql_type = 12;
    d->nullable_updatable = 2;
    d->storage_type = kStoreCharNul;
}

int DefaultParamDescs(PgStmtRec *stmt) {
    uint16_t n = static_cast<uint16_t>(stmt->request.markerCount);
    stmt->paramCount = 0;
    if (n == 0) return kErrNone;
    ColumnDesc *d = ColumnDescsAlloc(n);
    if (d == nullptr) return kErrMemory;
    for (uint16_t i = 0; i < n; ++i) DefaultParamDesc(&d[i]);
    stmt->paramDescs = d;
    stmt->paramCount = n;
    return kErrNone;
}

// The application's text in the server's character set, for connections that convert.
// 0 with *out empty when no conversion applies; kErrGeneral (posted) when it fails.
int ConvertForServer(PgStmtRec *stmt, const char *sql, std::string *out) {
    PgConnRec *conn = stmt->conn;
    PgConvDir dir = kConvNone;
    if (!conn->wideClient && CharsetConvHas(conn->charsetConv, kConvClientToServer))
        dir = kConvClientToServer;
    else if (conn->wideClient && CharsetConvHas(conn->charsetConv, kConvUtf8ToServer))
        dir = kConvUtf8ToServer;
    if (dir == kConvNone) return kErrNone;
    if (PgConvertText(conn->charsetConv, dir, sql, out) != 0) {
        PgPostErrorText(&stmt->errors, kCantConvert, kErrGeneral);
        return kErrGeneral;
    }
    return kErrNone;
}

// Frees the record once it is out of the table (a cancel looking it up concurrently
// finds it either whole or not at all).
void FreeStmtRecord(PgStmtRec *stmt) {
    HandleTableRemove(PgStmtTable(), stmt->handle);
    // A statement freed with its connection never passed the cursor layer's free:
    // its cursor state (static rows, temporary files) goes with it here.
    SC_ReleaseCursor(&stmt->cursor);
    PgStmtReset(stmt);
    s_free(stmt->cursorName);
    PgRowBufferRecordFree(stmt->params);
    s_free(stmt->paramTypes);
    PgErrListClear(&stmt->errors);
    delete stmt;
}

}  // namespace

namespace {

// True when the two readings of a text differ: one is refused, or their markers stand
// in different places.
bool ReadingsDiffer(int rcA, const Request &a, int rcB, const Request &b) {
    if (rcA != kErrNone || rcB != kErrNone) return rcA != rcB;
    return a.markerCount != b.markerCount || strcmp(a.rewritten, b.rewritten) != 0;
}

// Parses and rewrites the application's text.  Where its literals hold backslashes,
// where the markers are depends on standard_conforming_strings, and the application
// may have changed that setting since the driver last read it: a text that the two
// settings read differently is parsed by the setting the server has now (asked, so
// refused with kErrConnectionBusy while another statement's rows wait on the session), so that no
// marker the server sees inside a literal is ever replaced by a value.
int PrepareRequest(PgStmtRec *stmt, const char *sql, std::string *why) {
    PgConnRec *conn = stmt->conn;
    const uint32_t version = static_cast<uint32_t>(conn->serverVersion);
    unsigned options = PgConnSqlOptions(conn);
    int rc = RequestPrepare(&stmt->request, sql, version, options, why);
    // Without a backslash both settings read a text alike (in SHIFT_JIS_2004 0x815F is
    // one too).
    const bool backslash = strchr(sql, '\\') != nullptr || ((options & kScanCharsetMask) == kScanShiftJis2004 &&
                                                              strstr(sql, "\x81\x5f") != nullptr);
    if (!backslash || version < 8001000) return rc;
    Request other{};
    int rcOther = RequestPrepare(&other, sql, version, options ^ kPgSqlBackslashQuotes);
    bool differ = ReadingsDiffer(rc, stmt->request, rcOther, other);
    RequestFree(&other);
    if (!differ) return rc;
    // The setting cannot be asked while another statement's rows wait on the session,
    // and a guess could put a value where the server reads a literal: refused as busy.
    if (PgSessionBusy(conn, nullptr)) return kErrConnectionBusy;
    if (!PgQueryStandardStrings(conn) || PgConnSqlOptions(conn) == options) return rc;
    RequestFree(&stmt->request);
    stmt->request = Request{};
    return RequestPrepare(&stmt->request, sql, version, PgConnSqlOptions(conn), why);
}

}  // namespace

void PgRowBufferRecordFree(RowBuffer *&rows) {
    if (rows == nullptr) return;
    RowBufferClear(rows);
    s_free(rows);
    rows = nullptr;
}

// Set by the library's attach and detach through PgBackendSetReady.
static constinit std::atomic<bool> g_backendReady{false};

void PgBackendSetReady(bool ready) { g_backendReady.store(ready); }
bool PgBackendIsReady() { return g_backendReady.load(); }

PgStmtRec *PgStmtFind(BeHandle h) {
    return static_cast<PgStmtRec *>(HandleTableLookup(PgStmtTable(), h));
}

int DRV_AllocStmt(BeHandle connHandle, BeHandle *out) {
    if (out) *out = 0;
    PgConnRec *conn = PgConnFind(connHandle);
    if (conn == nullptr || out == nullptr) return kErrArgumentValue;
    if (!PgBackendIsReady()) {
        PgPostError(&conn->errors, kErrNewerBroker);
        return kErrNewerBroker;
    }
    PgStmtRec *stmt = new (std::nothrow) PgStmtRec();
    if (stmt == nullptr) return kErrMemory;
    char name[24];
    snprintf(name, sizeof name, "CN%" PRIX32, ++g_cursorNumber);
    stmt->cursorName = s_strdup(name);
    stmt->conn = conn;
    stmt->session = &conn->session;
    stmt->cursor.connFlag = conn->stmtFlag;
    stmt->cursor.cacheAllResults = conn->multipleActive ? 1 : 0;
    stmt->maxRows = conn->settings.rowCap;
    Handle h = 0;
    int rc = HandleTableAdd(PgStmtTable(), &h, stmt);
    if (rc != 0) {
        s_free(stmt->cursorName);
        delete stmt;
        return rc;
    }
    stmt->handle = h;
    *out = h;
    return kErrNone;
}

int DRV_FreeStmt(BeHandle h) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) return kErrArgumentValue;
    // Reading off the rows of its result is the driver's own work: it ends at the query
    // timeout, or without one when the server sends nothing for the connection timeout
    // (PgReadOff), which gives the session up.
    // The call outlives nothing it uses.
    PgStmtCall call(stmt, PgCallBound::kOrConnection);
    FreeStmtRecord(stmt);
    return kErrNone;
}

std::vector<PgStmtRec *> PgStmtsOf(const PgConnRec *conn) {
    std::vector<PgStmtRec *> mine;
    HandleTable *table = PgStmtTable();
    HandleTableGuard guard(table);
    for (uint32_t i = 0; i < table->slot_count; ++i) {
        auto *stmt = static_cast<PgStmtRec *>(table->slots[i].object.load());
        if (table->slots[i].tag != 0 && stmt != nullptr && stmt->conn == conn) mine.push_back(stmt);
    }
    return mine;
}

void PgStmtFreeAllOf(PgConnRec *conn) {
    for (PgStmtRec *stmt : PgStmtsOf(conn)) FreeStmtRecord(stmt);
}

int DRV_GetCursorName(BeHandle h, char *buf, uint16_t size, uint16_t *len) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) return kErrArgumentValue;
    return StrCopyOutLen(stmt->cursorName ? stmt->cursorName : "", buf, size, len) == 0
               ? kErrNone
               : kErrTruncated;
}

int DRV_SetCursorName(BeHandle h, const char *name) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr || name == nullptr) return kErrArgumentValue;
    char *copy = s_strdup(name);
    s_free(stmt->cursorName);
    stmt->cursorName = copy;
    return kErrNone;
}

void PgStmtDropResult(PgStmtRec *stmt) {
    stmt->flags &= static_cast<uint16_t>(~(kPgStmtResult | kPgStmtNoMoreRows | kPgStmtResultCut));
    PgParamSetsFree(stmt);
    PgTextResultsFree(stmt);
    stmt->kept.Clear();
    PgErrListClear(&stmt->keptFailure);
}

void PgStmtCloseResult(PgStmtRec *stmt) {
    PgConnRec *conn = stmt->conn;
    if ((stmt->flags & kPgStmtResult) && PgPendingResultOf(conn, stmt) && stmt->resultKind != 2)
        PgDiscardPendingResult(conn);
    PgStmtDropResult(stmt);
    // The row count stays the last execution's: a result read whole and closed by the
    // cursor layer (MASE, a static cursor) still answers for the command.
    stmt->rowsFetched = 0;
    stmt->mode = kPgStmtModeNone;
    stmt->resultKind = 0;
}

// The room a statement's text keeps from one text to the next: a block of joined
// parameter rows takes about 1 MB and the row that crosses it (pg_exec.cpp).
constexpr size_t kTextRoomKept = size_t{4} << 20;

void PgStmtClearText(PgStmtRec *stmt) {
    if (stmt->sqlText.capacity() > kTextRoomKept)
        std::string().swap(stmt->sqlText);
    else
        stmt->sqlText.clear();
}

void PgStmtReset(PgStmtRec *stmt) {
    PgStmtCloseResult(stmt);
    stmt->flags &= static_cast<uint16_t>(~kPgStmtPrepared);
    ColumnDescsFree(stmt->results, stmt->resultCount);
    stmt->results = nullptr;
    stmt->resultCount = 0;
    stmt->columnsDescribed = 0;
    ColumnDescsFree(stmt->paramDescs, stmt->paramCount);
    stmt->paramDescs = nullptr;
    stmt->paramCount = 0;
    stmt->paramsDescribed = 0;
    PgStmtClearText(stmt);
    RequestFree(&stmt->request);
    stmt->request = Request{};
    if (stmt->staticData != nullptr && stmt->staticRelease != nullptr)
        stmt->staticRelease(stmt, stmt->staticData);
    stmt->staticData = nullptr;
    stmt->staticRelease = nullptr;
    s_free(stmt->procQualifier);
    s_free(stmt->procOwner);
    s_free(stmt->procName);
    stmt->procQualifier = stmt->procOwner = stmt->procName = nullptr;
    PgCallForget(stmt);
    PgRowBufferRecordFree(stmt->outputRow);
}

namespace {

int Prepare(PgStmtRec *stmt, const char *sql) {
    PgConnRec *conn = stmt->conn;
    std::string converted;
    int rc = ConvertForServer(stmt, sql, &converted);
    if (rc != kErrNone) return rc;
    if (!converted.empty()) sql = converted.c_str();

    PgStmtReset(stmt);
    if (stmt->noScan) {
        rc = RequestNoScanPrepare(&stmt->request, sql, PgConnSqlOptions(conn));
        if (rc != kErrNone) LOG_AT(kLogDebug, "RequestNoScan prepare failed: %s", sql);
    } else {
        std::string why;
        rc = PrepareRequest(stmt, sql, &why);
        if (rc != kErrNone) LOG_AT(kLogDebug, "Request prepare failed: %s", sql);
        // What the rewriting refused, in its own words (an unknown escape, a call escape
        // with more after its arguments).
        if (rc == kErrSyntax && !why.empty()) PgPostErrorText(&stmt->errors, why.c_str(), kErrSyntax);
    }
    if (rc != kErrNone) return rc;
    // A read-only session's transactions are read-only on the server, which runs every
    // read and refuses every write; the driver refuses what would make them read-write.
    if (conn->accessMode && PgLiftsReadOnly(stmt->request.rewritten ? stmt->request.rewritten : "",
                                            conn->session.scanCharset)) {
        LOG_AT(kLogDebug, "statement lifting read-only in a read-only session");
        PgPostError(&stmt->errors, kErrReadOnly);
        return kErrReadOnly;
    }
    // A call without markers is described too: the function it names may be a
    // procedure, which only CALL runs.
    if (stmt->request.flags & kRequestCall)
        rc = PgDescribeCallParams(stmt);
    else
        rc = DefaultParamDescs(stmt);
    if (rc == kErrNone) stmt->flags |= kPgStmtPrepared;
    stmt->mode = kPgStmtModePrepared;
    stmt->rowCallback = nullptr;
    return rc;
}

}  // namespace

int DRV_Prepare(BeHandle h, const char *sql) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr || sql == nullptr) return kErrArgumentValue;
    PgStmtCall call(stmt);
    return call.Finish(Prepare(stmt, sql));
}

int DRV_CloseCursor(BeHandle h) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) return kErrArgumentValue;
    // As for a free (DRV_FreeStmt): a server that stops sending the rest of the rows
    // loses the session, and the close says so.
    PgStmtCall call(stmt, PgCallBound::kOrConnection);
    const bool connected = pg_session_connected(stmt->session);
    const uint32_t messages = PgErrListCount(&stmt->conn->errors);
    PgStmtCloseResult(stmt);
    if (connected && !pg_session_connected(stmt->session)) return call.Finish(kErrCommLink);
    // The query timeout ran out while the rows were read off, and the server answered
    // the cancel it was sent with an error: it gave the statement up, and what the
    // statement did went back with it (a transaction it ran in is aborted).  That is no
    // close of a finished statement: the close fails as timed out.  A server that sent
    // its last row before the cancel came finished the statement, and says nothing.
    const bool cancelled = call.LimitExpired() && PgErrListCount(&stmt->conn->errors) > messages;
    return call.Finish(cancelled ? kErrTimeout : kErrNone);
}

int PgSetPosPrepare(BeHandle) { return kErrNone; }
