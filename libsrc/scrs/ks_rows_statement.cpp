// The statement a keyed cursor reads its rowsets with, prepared on the server once per
// cursor (see ks.h):
//
//   PREPARE quorvan_rows_7 AS SELECT qv_q.*, qv_k.qv_n
//     FROM (VALUES ((NULL::"s"."t")."k", 0), ($1, 1), ($2, 2), ...) AS qv_k(qv_v1, qv_n)
//     CROSS JOIN LATERAL (<the cursor's SELECT> WHERE ( "k" = qv_k.qv_v1 ) AND (...)) AS qv_q
//
// then "EXECUTE quorvan_rows_7(?, ?, ...)" per page of keys, a page short of keys
// padded with NULLs, which match nothing.  The first VALUES row, a NULL of each key
// column's own type that matches nothing either, gives the key values that type: the
// server reads each as it reads that column's values, whatever the session's display
// settings, and compares them with the column's own equality.  Each row of the cursor's
// SELECT comes once for every key it matched, with that key's place.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_own_statements.h"
#include "drv_pgr95/pg_records.h"
#include "scrs/ks.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

struct KsRowsStatement {
    std::string name;               // prepared on the server under this name; empty: none
    uint32_t epoch = 0;             // the session's preparedEpoch when it was prepared
    uint32_t pageRows = 0;          // key rows one EXECUTE carries
    bool forUpdate = false;         // the cursor's SELECT was prepared FOR UPDATE
    bool executeReady = false;      // the EXECUTE text is prepared on auxStmt2
    bool executeGuarded = false;    // ... within a savepoint of its own
    bool refused = false;           // the server refused to prepare it: the key list reads
    std::vector<ParamTypeDesc> descs;  // of one EXECUTE's key values
};

namespace {

constexpr int32_t kPgVersionLateral = 9003000;

std::atomic<uint64_t> gStatementNumber{0};

const BackendOps *Ops(const SCS *scs) { return scs->iface->ops; }

uint32_t KeyCount(const SCS *scs) {
    const KSD *ksd = scs->keyset;
    return ksd != nullptr && ksd->key_cols != nullptr ? ksd->key_cols->count : 0;
}

const SCS_COLDESC *KeyAt(const SCS *scs, uint32_t i) {
    return static_cast<const SCS_COLDESC *>(SCR_ArrayAt(scs->keyset->key_cols, i));
}

PgConnRec *ConnOf(const SCS *scs) {
    const PgStmtRec *aux = ScsStmtRec(scs->auxStmt2);
    return aux != nullptr ? aux->conn : nullptr;
}

// A name as the server reads it, quoted.
std::string Quoted(const SCS *scs, const char *name) {
    const char q = scs->quoteChar != 0 ? scs->quoteChar : '"';
    return ScIdentQuoted(ScIdentUnquote(name, q), q);
}

// Whether these keys can be read by the prepared statement at all.
bool Serves(const SCS *scs, const PgConnRec *conn, const RowBuffer *keys, uint32_t first,
            uint32_t count) {
    const uint32_t k = KeyCount(scs);
    if (conn == nullptr || conn->serverVersion < kPgVersionLateral || conn->readOnly || k == 0 ||
        keys == nullptr || keys->columns_in_use < k)
        return false;
    if (scs->rowsStatement != nullptr && scs->rowsStatement->refused) return false;
    // The statement's own parameters go into the PREPARE: one set of them.
    if ((scs->flags & SCS_PARAMS_KEPT) && scs->paramRows != nullptr && scs->paramRows->row_count > 1)
        return false;
    const uint32_t have = RowBufferRows(keys->row_count);
    // A NULL key value matches no key by equality: the key list reads it with IS NULL.
    for (uint32_t c = 0; c < k; ++c)
        for (uint32_t r = first; r < first + count && r < have; ++r)
            if (keys->columns[c].indicators[r] == kIndNull) return false;
    return true;
}

// The session can take the statement again after a failure: the link is up, the
// session in step and no time limit expired.
bool MayRetry(const PgConnRec *conn) {
    const PgSession &s = conn->session;
    return pg_session_connected(&s) && s.state == PgSessionState::kReady && !(s.flags & kPgTimedOut);
}

// Drops the messages a failure left on the auxiliary statement and the connection: the
// failure is the driver's to mend.
void ForgetFailure(const SCS *scs, PgConnRec *conn) {
    if (PgStmtRec *aux = ScsStmtRec(scs->auxStmt2)) PgErrListClear(&aux->errors);
    PgErrListClear(&conn->errors);
}

// The cursor's SELECT with its rows restricted to the key of the current key list row
// (qv_k), locked as lock concurrency asks.
int InnerSelect(SCS *scs, bool forUpdate, std::string *out) {
    SCR_STMT a;
    SCR_Init(&a);
    int rc = KS_AnalyseLogged(scs, &a, scs->sqlText);
    if (rc == kErrNone) rc = SCR_WhereMark(&a);
    if (rc == kErrNone) {
        std::string match = (a.flags & SCR_F_WHERE) != 0 ? "( " : " WHERE ( ";
        for (uint32_t i = 0; i < KeyCount(scs); ++i) {
            if (i > 0) match += " AND ";
            match += ScQualifiedName(scs->keyset->table_count, *KeyAt(scs, i)) + " = qv_k.qv_v" +
                     std::to_string(i + 1);
        }
        match += " )";
        rc = KS_MarkerSubstitute(&a, match);
    }
    if (rc == kErrNone) {
        if (forUpdate) {
            char *locked = scs_p_LockingText(a.rewritten, scs->concurrency, scs->noForUpdate);
            *out = locked;
            s_free(locked);
        } else {
            *out = a.rewritten;
        }
    }
    SCR_Free(&a);
    return rc;
}

// The PREPARE of the statement for pages of `pageRows` keys under `name`.
int PrepareText(SCS *scs, const std::string &name, uint32_t pageRows, bool forUpdate,
                std::string *out) {
    std::string inner;
    int rc = InnerSelect(scs, forUpdate, &inner);
    if (rc != kErrNone) return rc;
    const uint32_t k = KeyCount(scs);
    std::string &t = *out;
    t = "PREPARE " + name + " AS SELECT qv_q.*, qv_k.qv_n FROM (VALUES (";
    for (uint32_t i = 0; i < k; ++i) {
        const SCS_COLDESC &key = *KeyAt(scs, i);
        t += "(NULL::";
        if (key.owner[0] != '\0') t += Quoted(scs, key.owner) + ".";
        t += Quoted(scs, key.table) + ")." + Quoted(scs, key.name) + ", ";
    }
    t += "0)";
    uint32_t marker = 0;
    for (uint32_t r = 1; r <= pageRows; ++r) {
        t += ", (";
        for (uint32_t i = 0; i < k; ++i) t += "$" + std::to_string(++marker) + ", ";
        t += std::to_string(r) + ")";
    }
    t += ") AS qv_k(";
    for (uint32_t i = 1; i <= k; ++i) t += "qv_v" + std::to_string(i) + ", ";
    t += "qv_n) CROSS JOIN LATERAL (" + inner + ") AS qv_q";
    return kErrNone;
}

// Releases, once the session was seen to take statements again, what closed cursors
// left on it; a name whose release fails is gone already (its cursor's own release
// ran and failed, or the application dropped it).
void ReleaseLeft(PgConnRec *conn) {
    if (conn->preparedLeft.empty()) return;
    if (conn->preparedLeftEpoch != conn->session.preparedEpoch) {
        conn->preparedLeft.clear();
        return;
    }
    while (!conn->preparedLeft.empty()) {
        const std::string sql = "DEALLOCATE " + conn->preparedLeft.back();
        if (PgRunOwn(conn, sql.c_str()) == kErrConnectionBusy) return;
        conn->preparedLeft.pop_back();
    }
}

// Releases the statement when the session still holds it; the cursor holds none after.
void Forget(PgConnRec *conn, KsRowsStatement *st) {
    st->executeReady = false;
    if (st->name.empty()) return;
    if (conn != nullptr && st->epoch == conn->session.preparedEpoch) {
        const std::string sql = "DEALLOCATE " + st->name;
        const int rc = PgRunOwn(conn, sql.c_str());
        if (rc == kErrNone) {
            ReleaseLeft(conn);
        } else {
            // Busy, or a block an error aborted: released later.
            try {
                if (conn->preparedLeftEpoch != st->epoch) conn->preparedLeft.clear();
                conn->preparedLeftEpoch = st->epoch;
                conn->preparedLeft.push_back(st->name);
            } catch (const std::bad_alloc &) {
                log_error("A statement the cursor prepared stays on the server: %s", st->name.c_str());
            }
        }
    }
    st->name.clear();
}

// Runs the PREPARE on auxStmt2 with the statement's own parameters, within a savepoint
// in a block.  0; kErrNotCapable (the server refused it: the cursor reads by the key
// list from now on); or the failure when the session cannot go on.
int Prepare(SCS *scs, PgConnRec *conn, KsRowsStatement *st, uint32_t pageRows, bool forUpdate) {
    const std::string name = "quorvan_rows_" + std::to_string(++gStatementNumber);
    std::string text;
    int rc = PrepareText(scs, name, pageRows, forUpdate, &text);
    if (rc != kErrNone) return rc;
    const bool guarded = PgOwnGuarded(conn);
    if (guarded) text = kPgOwnSavepointSet + text + kPgOwnSavepointRelease;
    const BackendOps *ops = Ops(scs);
    const BeHandle aux = scs->auxStmt2;
    st->executeReady = false;
    scs->rowsetSelectPrepared = false;
    rc = ops->DRV_Prepare(aux, text.c_str());
    if (rc == kErrNone && (scs->flags & SCS_PARAMS_KEPT) && scs->paramRows != nullptr) {
        RowBuffer *own = nullptr;
        rc = RowBufferClone(&own, scs->paramRows);
        if (rc == kErrNone) rc = ops->DRV_SetParams(aux, own);
    }
    if (rc == kErrNone && scs->needParamDescs && scs->paramDescCount > 0)
        rc = ops->DRV_SetParamDescs(aux, scs->paramDescCount, scs->paramDescs);
    if (rc == kErrNone) rc = ops->DRV_Execute(aux);
    ops->DRV_CloseCursor(aux);
    if (rc == kErrCompletedWithWarning) rc = kErrNone;
    if (rc != kErrNone) {
        const bool intact = !guarded || PgOwnSavepointUndo(conn);
        if (rc == kErrMemory || !intact || !MayRetry(conn)) return rc;
        log_debug("The server did not prepare the cursor's rowset statement: %s", text.c_str());
        ForgetFailure(scs, conn);
        st->refused = true;
        return kErrNotCapable;
    }
    st->name = name;
    st->epoch = conn->session.preparedEpoch;
    st->pageRows = pageRows;
    st->forUpdate = forUpdate;
    const uint32_t k = KeyCount(scs);
    st->descs.assign(static_cast<size_t>(pageRows) * k, ParamTypeDesc{});
    for (uint32_t r = 0; r < pageRows; ++r)
        for (uint32_t i = 0; i < k; ++i) scs_p_ParamDescFromCol(KeyAt(scs, i), &st->descs[r * k + i]);
    ReleaseLeft(conn);
    return kErrNone;
}

// The statement prepared for pages of pageRows keys, and its EXECUTE prepared on
// auxStmt2.  Codes as Prepare.
int Ready(SCS *scs, PgConnRec *conn, KsRowsStatement *st, uint32_t pageRows, bool forUpdate) {
    // The session dropped it (a new link, DISCARD ALL, DEALLOCATE ALL): nothing to release.
    if (!st->name.empty() && st->epoch != conn->session.preparedEpoch) {
        st->name.clear();
        st->executeReady = false;
    }
    if (!st->name.empty() && (st->pageRows != pageRows || st->forUpdate != forUpdate))
        Forget(conn, st);
    int rc = kErrNone;
    if (st->name.empty() && (rc = Prepare(scs, conn, st, pageRows, forUpdate)) != kErrNone) return rc;
    const bool guarded = PgOwnGuarded(conn);
    if (st->executeReady && st->executeGuarded == guarded) return kErrNone;
    std::string text = "EXECUTE " + st->name + "(";
    for (size_t i = 0; i < st->descs.size(); ++i) text += i > 0 ? ", ?" : "?";
    text += ")";
    if (guarded) text = kPgOwnSavepointSet + text + kPgOwnSavepointRelease;
    scs->rowsetSelectPrepared = false;
    rc = Ops(scs)->DRV_Prepare(scs->auxStmt2, text.c_str());
    st->executeReady = rc == kErrNone;
    st->executeGuarded = guarded;
    return rc;
}

// One EXECUTE's key values: key rows start .. start + n - 1, then NULLs up to pageRows
// rows.
int PageParams(const SCS *scs, const RowBuffer *keys, uint32_t start, uint32_t n, uint32_t pageRows,
               RowBuffer **out) {
    *out = nullptr;
    const uint32_t k = KeyCount(scs);
    const uint64_t cells = uint64_t{pageRows} * k;
    if (cells == 0 || cells > UINT16_MAX || n == 0) return kErrGeneral;
    auto *p = static_cast<RowBuffer *>(RowBufferCalloc(1, sizeof(RowBuffer)));
    if (p == nullptr || RowBufferInit(p, static_cast<uint16_t>(cells)) != kErrNone) {
        free(p);
        return kErrMemory;
    }
    p->row_capacity = 1;
    int rc = kErrNone;
    uint16_t at = 0;
    for (uint32_t r = 0; r < pageRows && rc == kErrNone; ++r) {
        const uint32_t row = start + std::min(r, n - 1);
        for (uint32_t c = 0; c < k && rc == kErrNone; ++c) {
            rc = KS_ParamCellCopy(&p->columns[at], &keys->columns[c], row, scs->paramArrays != 0, 0);
            if (rc != kErrNone) break;
            if (r >= n) p->columns[at].indicators[0] = kIndNull;
            p->columns_in_use = ++at;
        }
    }
    if (rc != kErrNone) {
        RowBufferFree(p);
        return rc;
    }
    p->row_count = 1;
    *out = p;
    return kErrNone;
}

// Runs the EXECUTE of one page on auxStmt2, its rows left there to read.
int ExecutePage(SCS *scs, KsRowsStatement *st, const RowBuffer *keys, uint32_t start, uint32_t n) {
    RowBuffer *params = nullptr;
    int rc = PageParams(scs, keys, start, n, st->pageRows, &params);
    if (rc != kErrNone) return rc;
    const BackendOps *ops = Ops(scs);
    const BeHandle aux = scs->auxStmt2;
    rc = ops->DRV_SetParams(aux, params);
    if (rc == kErrNone && scs->needParamDescs)
        rc = ops->DRV_SetParamDescs(aux, static_cast<uint16_t>(st->descs.size()), st->descs.data());
    if (rc == kErrNone) rc = ops->DRV_Execute(aux);
    return rc == kErrCompletedWithWarning ? kErrNone : rc;
}

// After a failure of an EXECUTE (or of the reading of its rows): its result closed and,
// within its savepoint, the block taken back to it.  False when the block could not be
// taken back (an error had aborted it before).
bool Undone(SCS *scs, PgConnRec *conn, const KsRowsStatement *st) {
    Ops(scs)->DRV_CloseCursor(scs->auxStmt2);
    return !st->executeGuarded || PgOwnSavepointUndo(conn);
}

// Runs one page, preparing the statement first when the cursor holds none.  An
// EXECUTE that fails while the session can go on is taken back (within its savepoint
// in a block) and run once more on a statement prepared anew: the session may have
// dropped the statement without the driver seeing it, or its cached plan may no longer
// fit a table another connection altered ("cached plan must not change result type").
int RunPage(SCS *scs, PgConnRec *conn, KsRowsStatement *st, const RowBuffer *keys, uint32_t start,
            uint32_t n, uint32_t pageRows, bool forUpdate) {
    for (bool again = false;; again = true) {
        int rc = Ready(scs, conn, st, pageRows, forUpdate);
        if (rc != kErrNone) return rc;
        rc = ExecutePage(scs, st, keys, start, n);
        if (rc == kErrNone || rc == kErrMemory) return rc;
        if (!Undone(scs, conn, st) || again || !MayRetry(conn)) return rc;
        ForgetFailure(scs, conn);
        Forget(conn, st);
    }
}

// The key place (1-based) in the last column of row `row`: the text the server gives
// for an integer, narrow or wide.  0 when it holds none.
uint32_t PlaceOf(const RowBuffer *rows, uint32_t row) {
    const RowBufferColumn *col = &rows->columns[rows->columns_in_use - 1];
    if (col->indicators[row] != kIndValue) return 0;
    const RowBufferValue v = RowBufferCellValue(col, row);
    const bool wide = col->storage_type == kStoreHeapWChar;
    if (col->storage_type != kStoreHeapChar && !wide) {
        int64_t n = 0;
        return ScCellInt(rows, row, static_cast<uint16_t>(rows->columns_in_use - 1), &n) && n > 0 &&
                       n <= UINT32_MAX
                   ? static_cast<uint32_t>(n)
                   : 0;
    }
    const size_t unit = wide ? 2 : 1;
    uint64_t n = 0;
    for (size_t i = 0; i + unit <= v.size; i += unit) {
        uint16_t c = v.data[i];
        if (wide) std::memcpy(&c, v.data + i, 2);
        if (c < '0' || c > '9' || n > UINT32_MAX / 10) return 0;
        n = n * 10 + (c - '0');
    }
    return n <= UINT32_MAX ? static_cast<uint32_t>(n) : 0;
}

}  // namespace

int KS_PreparedRowsRead(SCS *scs, const RowBuffer *keys, uint32_t first, uint32_t count,
                        uint32_t pageRows, bool forUpdate, RowBuffer *out,
                        std::vector<uint32_t> *keyOf) {
    PgConnRec *conn = ConnOf(scs);
    if (pageRows == 0 || !Serves(scs, conn, keys, first, count)) return kErrNotCapable;
    try {
        if (scs->rowsStatement == nullptr) scs->rowsStatement = new KsRowsStatement;
        KsRowsStatement *st = scs->rowsStatement;
        keyOf->clear();
        for (uint32_t done = 0; done < count;) {
            const uint32_t n = std::min(count - done, pageRows);
            int rc = RunPage(scs, conn, st, keys, first + done, n, pageRows, forUpdate);
            const uint32_t before = RowBufferRows(out->row_count);
            if (rc != kErrNone) return rc;
            if ((rc = KS_FetchInto(scs, scs->auxStmt2, pageRows, out, true)) != kErrNone) {
                Undone(scs, conn, st);
                return rc;
            }
            const uint32_t after = RowBufferRows(out->row_count);
            for (uint32_t i = before; i < after; ++i) {
                const uint32_t place = PlaceOf(out, i);
                // No key matches the padding: a place beyond the page is none.
                keyOf->push_back(place >= 1 && place <= n ? done + place - 1 : UINT32_MAX);
            }
            done += n;
        }
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    // No key found a row: the rows are gone, or the table is no longer the cursor's.
    return count > 0 && keyOf->empty() ? ScTablesCheck(scs) : kErrNone;
}

void KS_RowsStatementRelease(SCS *scs) {
    if (scs->rowsStatement != nullptr) Forget(ConnOf(scs), scs->rowsStatement);
}

void KS_RowsStatementFree(SCS *scs) {
    delete scs->rowsStatement;
    scs->rowsStatement = nullptr;
}

void KS_RowsStatementSetAside(SCS *scs) {
    if (scs->rowsStatement != nullptr) scs->rowsStatement->executeReady = false;
}
