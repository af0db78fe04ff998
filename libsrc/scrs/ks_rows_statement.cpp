// The statement a keyed cursor reads its rowsets with, prepared on the server once per
// cursor (see ks.h):
//
//   PREPARE quorvan_rows_7 AS SELECT qv_q.*, qv_k.qv_n
//     FROM unnest(COALESCE($1, ARRAY[(NULL::"s"."t")."k"])) WITH ORDINALITY AS qv_k(qv_v1, qv_n)
//     CROSS JOIN LATERAL (<the cursor's SELECT> WHERE ( "k" = qv_k.qv_v1 ) AND (...)) AS qv_q
//
// then "EXECUTE quorvan_rows_7('{"1","2",...}')" for the keys of each read: one array of
// key values per key column, one literal each, whatever the number of keys.  The first
// read of an execution sends the SELECT with the arrays in it instead, unprepared: a
// cursor read once prepares (and releases) nothing.  The array
// of a NULL of the key column's own type, which COALESCE never gives (the array sent is
// never NULL), gives the parameter that column's array type: the server reads each key
// value as it reads that column's values, whatever the session's display settings, and
// compares it with the column's own equality.  Each row of the cursor's SELECT comes
// once for every key it matched, with that key's place.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_own_statements.h"
#include "drv_pgr95/pg_param.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_sql_names.h"
#include "drv_pgr95/pg_stmt.h"
#include "scrs/ks.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "scrs/sc_row_digest.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

struct KsRowsStatement {
    std::string name;               // prepared on the server under this name; empty: none
    uint32_t epoch = 0;             // the session's preparedEpoch when it was prepared
    bool forUpdate = false;         // the cursor's SELECT was prepared FOR UPDATE
    bool refused = false;           // the server refused it: the key list reads
    bool read = false;              // a read of this execution of the cursor ran
};

namespace {

constexpr int32_t kPgVersionOrdinality = 9004000;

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
    if (conn == nullptr || conn->serverVersion < kPgVersionOrdinality || k == 0 ||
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
// session in step, no time limit expired and nobody cancelled the call since `asked`
// cancel requests (PgCancelRequests) had been sent.
bool MayRetry(PgConnRec *conn, uint32_t asked) {
    const PgSession &s = conn->session;
    return pg_session_connected(&s) && s.state == PgSessionState::kReady && !(s.flags & kPgTimedOut) &&
           PgCancelRequests(conn) == asked;
}

// Drops the messages a failure left on the auxiliary statement and the connection: the
// failure is the driver's to mend.
void ForgetFailure(const SCS *scs, PgConnRec *conn) {
    if (PgStmtRec *aux = ScsStmtRec(scs->auxStmt2)) PgErrListClear(&aux->errors);
    PgErrListClear(&conn->errors);
}

// The cursor's SELECT with its rows restricted to the key of the current key list row
// (qv_k), locked as lock concurrency asks.  Its ORDER BY goes: each key finds one row.
int InnerSelect(SCS *scs, bool forUpdate, std::string *out) {
    SCR_STMT a;
    SCR_Init(&a);
    int rc = KS_AnalyseLogged(scs, &a, scs->sqlText);
    // Under values concurrency each row comes with the digest of its compared values.
    const std::string digest = ScDigestReadText(scs);
    if (rc == kErrNone && !digest.empty()) {
        rc = KS_DigestAppend(&a, digest);
        if (rc == kErrNone) {
            const std::string text = a.rewritten;
            rc = KS_AnalyseLogged(scs, &a, text.c_str());
        }
    }
    if (rc == kErrNone) rc = SCR_OrderByDrop(&a);
    if (rc == kErrNone) rc = SCR_WhereMark(&a);
    if (rc == kErrNone) {
        std::string match = (a.flags & SCR_F_WHERE) != 0 ? "( " : " WHERE ( ";
        for (uint32_t i = 0; i < KeyCount(scs); ++i) {
            if (i > 0) match += " AND ";
            match += ScQualifiedName(scs->keyset->table_count, *KeyAt(scs, i)) + " " +
                     PgCatalogOp("=") + " qv_k.qv_v" +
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

// The statement's SELECT with arrays[i] as the array of key column i's values, given
// the column's array type.
int SelectText(SCS *scs, bool forUpdate, const std::vector<std::string> &arrays, std::string *out) {
    std::string inner;
    int rc = InnerSelect(scs, forUpdate, &inner);
    if (rc != kErrNone) return rc;
    const uint32_t k = KeyCount(scs);
    std::string &t = *out;
    t = "SELECT qv_q.*, qv_k.qv_n FROM " + PgCatalogName("unnest") + "(";
    for (uint32_t i = 0; i < k; ++i) {
        const SCS_COLDESC &key = *KeyAt(scs, i);
        t += (i > 0 ? ", COALESCE(" : "COALESCE(") + arrays[i] + ", ARRAY[(NULL::";
        if (key.owner[0] != '\0') t += Quoted(scs, key.owner) + ".";
        t += Quoted(scs, key.table) + ")." + Quoted(scs, key.name) + "])";
    }
    t += ") WITH ORDINALITY AS qv_k(";
    for (uint32_t i = 1; i <= k; ++i) t += "qv_v" + std::to_string(i) + ", ";
    t += "qv_n) CROSS JOIN LATERAL (" + inner + ") AS qv_q";
    return kErrNone;
}

// The arrays of key rows first .. first + count - 1, one literal a key column.
int ArrayLiterals(const SCS *scs, const PgConnRec *conn, const RowBuffer *keys, uint32_t first,
                  uint32_t count, std::vector<std::string> *out) {
    const PgParamContext ctx = PgParamContextOf(conn);
    PgStmtRec *aux = ScsStmtRec(scs->auxStmt2);
    out->assign(KeyCount(scs), std::string());
    for (uint32_t c = 0; c < out->size(); ++c) {
        const int rc = PgAppendArrayLiteral((*out)[c], &keys->columns[c], first, count, ctx, &aux->errors);
        if (rc != kErrNone) return rc;
    }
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

// Runs `text`, which holds the statement's own parameter markers, on auxStmt2 with
// those parameters, within a savepoint in a block (*guarded); a result stays open.
// 0; on failure, with its savepoint taken back, kErrNotCapable when the server refused
// it and the session goes on (the cursor then reads by the key list until it is
// executed again: *refused set), else the failure.
int RunOwnText(SCS *scs, PgConnRec *conn, std::string text, bool *refused, bool *guarded) {
    const uint32_t asked = PgCancelRequests(conn);
    *guarded = PgOwnGuarded(conn);
    if (*guarded) text = kPgOwnSavepointSet + text + kPgOwnSavepointRelease;
    const BackendOps *ops = Ops(scs);
    const BeHandle aux = scs->auxStmt2;
    scs->rowsetSelectPrepared = false;
    int rc = ops->DRV_Prepare(aux, text.c_str());
    if (rc == kErrNone && (scs->flags & SCS_PARAMS_KEPT) && scs->paramRows != nullptr) {
        RowBuffer *own = nullptr;
        rc = RowBufferClone(&own, scs->paramRows);
        if (rc == kErrNone) rc = ops->DRV_SetParams(aux, own);
    }
    if (rc == kErrNone && scs->needParamDescs && scs->paramDescCount > 0)
        rc = ops->DRV_SetParamDescs(aux, scs->paramDescCount, scs->paramDescs);
    if (*guarded) PgOwnGuardedQueryStarts(conn);
    if (rc == kErrNone) rc = ops->DRV_Execute(aux);
    if (rc == kErrCompletedWithWarning) rc = kErrNone;
    if (rc == kErrNone) return kErrNone;
    ops->DRV_CloseCursor(aux);
    const bool intact = !*guarded || PgOwnSavepointUndo(conn);
    if (rc == kErrMemory || !intact || !MayRetry(conn, asked)) return rc;
    log_debug("The server did not run the cursor's rowset statement: %s", text.c_str());
    ForgetFailure(scs, conn);
    *refused = true;
    return kErrNotCapable;
}

// Prepares the statement on the server.  Codes as RunOwnText.
int Prepare(SCS *scs, PgConnRec *conn, KsRowsStatement *st, bool forUpdate) {
    const std::string name = "quorvan_rows_" + std::to_string(++gStatementNumber);
    std::vector<std::string> params;
    for (uint32_t i = 1; i <= KeyCount(scs); ++i) params.push_back("$" + std::to_string(i));
    std::string text;
    int rc = SelectText(scs, forUpdate, params, &text);
    bool guarded = false;
    if (rc == kErrNone) rc = RunOwnText(scs, conn, "PREPARE " + name + " AS " + text, &st->refused, &guarded);
    Ops(scs)->DRV_CloseCursor(scs->auxStmt2);
    if (rc != kErrNone) return rc;
    st->name = name;
    st->epoch = conn->session.preparedEpoch;
    st->forUpdate = forUpdate;
    ReleaseLeft(conn);
    return kErrNone;
}

// The statement's SELECT for key rows first .. first + count - 1, sent once without a
// PREPARE: a cursor read once (an open and its first rowset) prepares nothing.  Codes
// as RunOwnText.
int ReadOnce(SCS *scs, PgConnRec *conn, KsRowsStatement *st, const RowBuffer *keys, uint32_t first,
             uint32_t count, bool forUpdate, bool *guarded) {
    std::vector<std::string> arrays;
    std::string text;
    int rc = ArrayLiterals(scs, conn, keys, first, count, &arrays);
    if (rc == kErrNone) rc = SelectText(scs, forUpdate, arrays, &text);
    if (rc == kErrNone) rc = RunOwnText(scs, conn, text, &st->refused, guarded);
    return rc;
}

// The statement prepared, FOR UPDATE or not.  Codes as Prepare.
int Ready(SCS *scs, PgConnRec *conn, KsRowsStatement *st, bool forUpdate) {
    // The session dropped it (a new link, DISCARD ALL, DEALLOCATE ALL): nothing to release.
    if (!st->name.empty() && st->epoch != conn->session.preparedEpoch) st->name.clear();
    if (!st->name.empty() && st->forUpdate != forUpdate) Forget(conn, st);
    return st->name.empty() ? Prepare(scs, conn, st, forUpdate) : kErrNone;
}

// Runs the EXECUTE of key rows first .. first + count - 1 on auxStmt2, within a
// savepoint in a block (*guarded), its rows left there to read.  Its text holds the
// key values themselves (no marker): it is prepared as it stands, unscanned.
int Execute(SCS *scs, PgConnRec *conn, const KsRowsStatement *st, const RowBuffer *keys,
            uint32_t first, uint32_t count, bool *guarded) {
    *guarded = PgOwnGuarded(conn);
    std::vector<std::string> arrays;
    if (int rc = ArrayLiterals(scs, conn, keys, first, count, &arrays); rc != kErrNone) return rc;
    std::string text = *guarded ? kPgOwnSavepointSet : "";
    text += "EXECUTE " + st->name + "(";
    for (size_t c = 0; c < arrays.size(); ++c) text += (c > 0 ? ", " : "") + arrays[c];
    text += ")";
    if (*guarded) text += kPgOwnSavepointRelease;
    const BackendOps *ops = Ops(scs);
    const BeHandle h = scs->auxStmt2;
    scs->rowsetSelectPrepared = false;
    int32_t on = 1, off = 0;
    int rc = ops->DRV_SetOption(h, kPropNoScan, &on);
    if (rc == kErrNone) rc = ops->DRV_Prepare(h, text.c_str());
    ops->DRV_SetOption(h, kPropNoScan, &off);
    if (*guarded) PgOwnGuardedQueryStarts(conn);
    if (rc == kErrNone) rc = ops->DRV_Execute(h);
    return rc == kErrCompletedWithWarning ? kErrNone : rc;
}

// After a failure of an EXECUTE (or of the reading of its rows): its result closed and,
// within its savepoint, the block taken back to it.  False when the block could not be
// taken back (an error had aborted it before).
bool Undone(SCS *scs, PgConnRec *conn, bool guarded) {
    Ops(scs)->DRV_CloseCursor(scs->auxStmt2);
    return !guarded || PgOwnSavepointUndo(conn);
}

// Runs the EXECUTE, preparing the statement first when the cursor holds none.  One that
// fails while the session can go on is taken back (within its savepoint in a block) and
// run once more on a statement prepared anew: the session may have dropped the
// statement without the driver seeing it, or its cached plan may no longer fit a table
// another connection altered ("cached plan must not change result type").  *guarded as
// Execute gives it.
int Run(SCS *scs, PgConnRec *conn, KsRowsStatement *st, const RowBuffer *keys, uint32_t first,
        uint32_t count, bool forUpdate, bool *guarded) {
    const uint32_t asked = PgCancelRequests(conn);
    for (bool again = false;; again = true) {
        int rc = Ready(scs, conn, st, forUpdate);
        if (rc != kErrNone) return rc;
        rc = Execute(scs, conn, st, keys, first, count, guarded);
        if (rc == kErrNone || rc == kErrMemory) return rc;
        if (!Undone(scs, conn, *guarded) || again || !MayRetry(conn, asked)) return rc;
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
                        bool forUpdate, RowBuffer *out, std::vector<uint32_t> *keyOf) {
    PgConnRec *conn = ConnOf(scs);
    keyOf->clear();
    if (count == 0) return kErrNone;
    if (!Serves(scs, conn, keys, first, count)) return kErrNotCapable;
    try {
        if (scs->rowsStatement == nullptr) scs->rowsStatement = new KsRowsStatement;
        KsRowsStatement *st = scs->rowsStatement;
        bool guarded = false;
        // A read-only connection takes SELECTs alone: it sends the SELECT each read.
        int rc = conn->readOnly || (!st->read && st->name.empty())
                     ? ReadOnce(scs, conn, st, keys, first, count, forUpdate, &guarded)
                     : Run(scs, conn, st, keys, first, count, forUpdate, &guarded);
        if (rc != kErrNone) return rc;
        st->read = true;
        if ((rc = KS_FetchInto(scs, scs->auxStmt2, count, out, true)) != kErrNone) {
            Undone(scs, conn, guarded);
            return rc;
        }
        const uint32_t m = RowBufferRows(out->row_count);
        for (uint32_t i = 0; i < m; ++i) {
            const uint32_t place = PlaceOf(out, i);
            keyOf->push_back(place >= 1 && place <= count ? place - 1 : UINT32_MAX);
        }
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    // No key found a row: the rows are gone, or the table is no longer the cursor's.
    return keyOf->empty() ? ScTablesCheck(scs) : kErrNone;
}

void KS_RowsStatementRelease(SCS *scs) {
    if (scs->rowsStatement == nullptr) return;
    Forget(ConnOf(scs), scs->rowsStatement);
    // The next execution tries the statement again, and reads once before it prepares.
    scs->rowsStatement->refused = false;
    scs->rowsStatement->read = false;
}

void KS_RowsStatementFree(SCS *scs) {
    delete scs->rowsStatement;
    scs->rowsStatement = nullptr;
}

