// DRV_SetOption: connection and statement options as the back-end takes them, with
// the cursor type and concurrency negotiated down to what the connection serves.
#include <sqlext.h>

#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_info.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_settings.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_txn.h"
#include "util/error_code.h"

namespace {

// Marks the end of a fallback chain; as a negotiated value it means no served value was found.
constexpr int32_t kChainEnd = -999;
constexpr int32_t kMaxKeysetSize = 5000;
constexpr int32_t kMaxRowsetSize = 100;


// One negotiated option: the information type that lists what the connection serves,
// each value's bit in that answer, and the chain of values to fall back through.
struct Negotiation {
    // The option code (SQL_CONCURRENCY or SQL_CURSOR_TYPE) that PgOptionNegotiate looks up in
    // kNegotiations.
    int option;
    uint16_t infoType;
    struct Bit {
        int32_t value;
        uint32_t bit;
    } bits[4];
    // Each step finds the current value at or after where the last step stopped and moves to the
    // entry after it. For concurrency, lock falls back to row versions, then values, then row
    // versions again, then the end.
    int32_t chain[5];
};

constexpr Negotiation kNegotiations[] = {
    {SQL_CONCURRENCY,
     SQL_SCROLL_CONCURRENCY,
     {{SQL_CONCUR_READ_ONLY, 1}, {SQL_CONCUR_LOCK, 2}, {SQL_CONCUR_ROWVER, 4}, {SQL_CONCUR_VALUES, 8}},
     {2, 3, 4, 3, kChainEnd}},
    {SQL_CURSOR_TYPE,
     SQL_SCROLL_OPTIONS,
     {{SQL_CURSOR_FORWARD_ONLY, 1}, {SQL_CURSOR_KEYSET_DRIVEN, 2}, {SQL_CURSOR_DYNAMIC, 4},
      {SQL_CURSOR_STATIC, 16}},
     {2, 1, 3, 1, kChainEnd}},
};

// The value, or `limit` with *rc 75 when it is above the limit.
int32_t CapAt(int32_t value, int32_t limit, int *rc) {
    // *rc is left as it was when the value fits, so a code the caller already set still stands.
    if (value <= limit) return value;
    *rc = kErrOptionChanged;
    return limit;
}

// 0 for a value that has no entry, so it never matches a served bit and the negotiation falls back
// or refuses it.
uint32_t SupportBit(const Negotiation &n, int32_t value) {
    for (const auto &b : n.bits)
        if (b.value == value) return b.bit;
    return 0;
}

// Each case acts on the connection record or its session at once. Unknown codes give
// kErrNotCapable, and nothing is stored for them.
int ConnectionOption(PgConnRec *conn, uint32_t code, int32_t value) {
    switch (code) {
        case kPropAutocommit:
            return PgTransact(conn, value != 0 ? kPgTxnAutocommitOn : kPgTxnAutocommitOff);
        case kPropAccessMode:
            return PgSetAccessMode(conn, value);
        case kPropTxnIsolation:
            return PgSetIsolation(conn, value);
        case kPropOdbcVersion:
            // The session describes result columns: it must know the version too.
            conn->odbcVersion = value;
            pg_session_set_odbc_version(&conn->session, static_cast<uint32_t>(value));
            return kErrNone;
        case kPropStmtFlag:
            conn->stmtFlag = value;
            return kErrNone;
        case kPropMase:
            conn->multipleActive = value;
            return kErrNone;
        case kPropFetchRows:
            // Zero and negative requests both store 0.
            conn->fetchRows = value > 0 ? value : 0;
            return kErrNone;
        case kPropConnectionTimeout:
            pg_session_set_request_timeout(&conn->session, value);
            return kErrNone;
        default:
            return kErrNotCapable;
    }
}

// Cursor type and concurrency are first negotiated against what the connection serves. A
// negotiation error other than "changed" leaves the cursor settings untouched.
int StatementOption(PgStmtRec *stmt, uint32_t code, int32_t value) {
    PgConnRec *conn = stmt->conn;
    SCS &scs = stmt->cursor;
    int rc = kErrNone;
    switch (code) {
        case kPropQueryTimeout:
            return PgStmtSetQueryTimeout(stmt, value);
        case kPropMaxRows: {
            const int32_t cap = conn->settings.rowCap;
            // With a cap of 1000, a request of 0 (no limit) or 1500 stores 1000 and reports
            // kErrOptionChanged, while 500 is stored as it is.
            if (cap != 0 && (value == 0 || value > cap)) {
                stmt->maxRows = cap;
                return kErrOptionChanged;
            }
            stmt->maxRows = value;
            return kErrNone;
        }
        case kPropNoScan:
            stmt->noScan = value != 0 ? 1 : 0;
            return kErrNone;
        case kPropMaxLength:
            stmt->maxLength = value;
            return kErrNone;
        case kPropAsyncEnable:
            // Asynchronous execution is never stored: a request to switch it on reports the option
            // as changed.
            return value != 0 ? kErrOptionChanged : kErrNone;
        case kPropCursorType:
            rc = PgOptionNegotiate(conn, SQL_CURSOR_TYPE, &value);
            if (rc != kErrNone && rc != kErrOptionChanged) return rc;
            // Negotiation may accept dynamic, but a connection that does not allow it drops to
            // keyset-driven.
            if (value == kCursorDynamic && !conn->dynamicAllowed) {
                value = kCursorKeyset;
                rc = kErrOptionChanged;
            }
            scs.cursorType = value;
            scs.flags |= SCS_TYPE_SET;
            return rc;
        case kPropConcurrency:
            rc = PgOptionNegotiate(conn, SQL_CONCURRENCY, &value);
            if (rc != kErrNone && rc != kErrOptionChanged) return rc;
            scs.concurrency = value;
            return rc;
        case kPropKeysetSize:
            // Without dynamic cursors the keyset size is not stored; any request other than 0 is
            // reported as changed.
            if (!conn->dynamicAllowed) return value != 0 ? kErrOptionChanged : kErrNone;
            scs.keysetSize = CapAt(value, kMaxKeysetSize, &rc);
            scs.flags |= SCS_KEYSET_SIZE_SET;
            return rc;
        case kPropRowsetSize:
            // noRowsetLimit passes any value through; otherwise a request of 150 stores 100 and
            // reports a change.
            scs.rowsetSize = conn->settings.noRowsetLimit ? value : CapAt(value, kMaxRowsetSize, &rc);
            scs.flags |= SCS_ROWSET_RESIZED;
            scs.keysetFlags &= static_cast<uint16_t>(~0x30);
            return rc;
        case kPropSimulateCursor:
            scs.simulateCursor = value;
            return kErrNone;
        case kPropRetrieveData:
            scs.retrieveData = value;
            return kErrNone;
        case kPropUseBookmarks:
            scs.useBookmarks = value;
            return kErrNone;
        case kPropDescribeParams:
            // Switching the option off, or asking again once parameters are described, is refused.
            if (value == 0 || stmt->paramsDescribed) return kErrNotCapable;
            return PgDescribeParamsByAnalysis(stmt);
        case kPropValuesColumns:
            if (value != 1 && value != 2) return kErrArgumentValue;
            scs.valuesColumnsMode = value;
            return kErrNone;
        case kPropDescribeKeys:
            scs.describeKeys = static_cast<uint32_t>(value);
            return kErrNone;
        case kPropAddKeyColumns:
            scs.addKeyColumns = static_cast<uint32_t>(value);
            return kErrNone;
        case kPropOpRowCount:
            if (value < 0) return kErrArgumentValue;
            scs.opRowCount = value;
            return kErrNone;
        case kPropCatalogReads:
            stmt->catalogQuery = value != 0 ? 1 : 0;
            return kErrNone;
        default:
            return kErrNotCapable;
    }
}

}  // namespace

// An option with no table entry, or a connection that cannot answer the information type, keeps
// the value as asked with kErrNone.
int PgOptionNegotiate(const PgConnRec *conn, int option, int32_t *value) {
    const Negotiation *n = nullptr;
    for (const Negotiation &candidate : kNegotiations)
        if (candidate.option == option) n = &candidate;
    if (n == nullptr) return kErrNone;
    uint32_t supported = 0;
    if (!PgInfoInteger(conn, n->infoType, &supported)) return kErrNone;
    int32_t v = *value;
    size_t from = 0;
    // Trace for a static cursor the connection does not serve. The scan from 0 finds 3 at index 2
    // and moves to keyset at index 3. If keyset is not served either, it finds 1 at index 3, moves
    // to kChainEnd, and the result is kErrNotCapable.
    while (v != kChainEnd && (SupportBit(*n, v) & supported) == 0) {
        // The entry after the value's next occurrence in the chain, from where the
        // previous step stopped.
        size_t i = from;
        while (i < 5 && n->chain[i] != v && n->chain[i] != kChainEnd) ++i;
        // A value absent from the rest of the chain, or found only in its last slot, has no
        // fallback. Forward-only is such a value: it appears nowhere in the cursor chain.
        if (i >= 4 || n->chain[i] != v) {
            v = kChainEnd;
            break;
        }
        v = n->chain[i + 1];
        from = i + 1;
    }
    if (v == kChainEnd) return kErrNotCapable;
    // The served value is written back only when it differs from the request, together with
    // kErrOptionChanged.
    if (v == *value) return kErrNone;
    *value = v;
    return kErrOptionChanged;
}

int DRV_SetOption(BeHandle h, uint32_t code, int32_t *value) {
    // Level 1 is the environment, 2 a connection, 3 a statement. For a known environment handle
    // every option is kErrNotCapable, and an unknown handle gives kErrArgumentValue.
    switch (PropLevel(code)) {
        case 1:
            return HandleTableLookup(PgEnvTable(), h) != nullptr ? kErrNotCapable
                                                                  : kErrArgumentValue;
        case 2: {
            PgConnRec *conn = PgConnFind(h);
            if (conn == nullptr || value == nullptr) return kErrArgumentValue;
            // A text option's value points at its text, not at an integer: the
            // back-end sets none of them (the current qualifier among them).
            if (PropValueType(code) != 2) return kErrNotCapable;
            return ConnectionOption(conn, code, *value);
        }
        case 3: {
            PgStmtRec *stmt = PgStmtFind(h);
            if (stmt == nullptr || value == nullptr) return kErrArgumentValue;
            // Only value type 2 is read as the integer *value, as on connections; other types are
            // refused before the statement is touched.
            if (PropValueType(code) != 2) return kErrNotCapable;
            return StatementOption(stmt, code, *value);
        }
        default:
            return kErrNotSupported;
    }
}
