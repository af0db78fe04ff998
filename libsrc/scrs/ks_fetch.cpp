// Running the key queries of a cursor: the keyset of a keyset-driven cursor, built at
// execute; the key window of a dynamic (or mixed) cursor, read at each fetch just
// beyond the current one, never more rows than the window holds; the selects that
// read rows by a list of keys, page by page; and the refetch of given keys that tells
// which rows still exist.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_sql_names.h"
#include "scrs/ks.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "scrs/scr_text.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

namespace {

constexpr uint16_t kKeysetRefetchPrepared = 0x10;  // SCS::keysetFlags
constexpr int16_t kStatusNoRow = 3;

const BackendOps *Ops(const SCS *scs) { return scs->iface->ops; }

uint32_t KeyCount(const SCS *scs) {
    const KSD *ksd = scs->keyset;
    return ksd != nullptr && ksd->key_cols != nullptr ? ksd->key_cols->count : 0;
}


// The statement's own text with the key columns added to its ORDER BY, analysed
// into scs->analysis (SCS_KEYPRED_READY).
int OrderedAnalysis(SCS *scs) {
    scs->flags &= static_cast<uint16_t>(~(SCS_KEYPRED_READY | SCS_KEYSEL_PREPARED));
    int rc = KS_AnalyseLogged(scs, &scs->analysis, scs->sqlText);
    if (rc == kErrNone) rc = KS_OrderByKeysAdd(&scs->analysis, scs);
    if (rc == kErrNone) scs->flags |= SCS_KEYPRED_READY;
    return rc;
}

// Where the application's parameter markers stand in a statement the cursor derives
// from its SELECT: the first `dropped` of the application's statement are not in it
// (they stood in the select list the derived statement replaced, which comes before
// every other marker of a SELECT), the next `before` stand before the text the cursor
// put in (its key or range predicate), the rest after it.
struct OwnPlace {
    uint32_t dropped = 0;
    uint32_t before = 0;
};

// The place of the application's markers in `derived`, whose tree text still holds
// SCR_MARKER where the cursor's text goes (or none: then every marker is before it).
int OwnPlaceOf(const SCS *scs, const SCR_STMT *derived, OwnPlace *out) {
    *out = OwnPlace{};
    if (derived->tree == nullptr) return kErrGeneral;
    uint32_t before = 0, total = 0;
    try {
        SCR_MarkersCount(derived->tree, &before, &total);
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    const PgStmtRec *own = ScsStmtRec(scs->backendStmt);
    const uint32_t all =
        own != nullptr && own->request.markerCount > 0 ? static_cast<uint32_t>(own->request.markerCount) : 0;
    out->dropped = all > total ? all - total : 0;
    out->before = before;
    return kErrNone;
}

struct RowsFree {
    void operator()(RowBuffer *b) const { RowBufferFree(b); }
};
using Rows = std::unique_ptr<RowBuffer, RowsFree>;

// Columns [from, to) of src, as a new buffer.
int ColumnsOf(const RowBuffer *src, uint16_t from, uint16_t to, Rows *out) {
    RowBuffer *copy = nullptr;
    int rc = RowBufferClone(&copy, src);
    if (rc != kErrNone) return rc;
    Rows held(copy);
    while (rc == kErrNone && copy->columns_in_use > to) rc = RowBufferRemoveColumn(copy, to);
    for (uint16_t i = 0; rc == kErrNone && i < from; ++i) rc = RowBufferRemoveColumn(copy, 0);
    if (rc == kErrNone) *out = std::move(held);
    return rc;
}

// The application's parameters of a derived statement: [from, mid) stand before the
// cursor's own markers, [mid, to) after them.
struct OwnSpan {
    uint32_t from, mid, to;
};
OwnSpan SpanOf(const OwnPlace &place, uint32_t count) {
    const uint32_t from = std::min(place.dropped, count);
    return {from, std::min(from + place.before, count), count};
}

// The parameter row of a derived statement: the application's values that stand in
// it, in their places, with `keys` (owned, may be null when the cursor's text has no
// marker or every key value is NULL) where the cursor's text stands among them.  *out
// null when there is nothing to send.
int ParamsInPlace(SCS *scs, const OwnPlace &place, RowBuffer *keys, RowBuffer **out) {
    Rows k(keys);
    *out = nullptr;
    if (!(scs->flags & SCS_PARAMS_KEPT) || scs->paramRows == nullptr) {
        *out = k.release();
        return kErrNone;
    }
    const RowBuffer *own = scs->paramRows;
    const OwnSpan span = SpanOf(place, own->columns_in_use);
    Rows rows;
    int rc = ColumnsOf(own, static_cast<uint16_t>(span.mid), static_cast<uint16_t>(span.to), &rows);
    if (rc == kErrNone && k != nullptr) {
        rc = RowBufferJoinColumns(rows.get(), k.get());
        k.reset();
    }
    if (rc == kErrNone && span.mid > span.from) {
        Rows head;
        rc = ColumnsOf(own, static_cast<uint16_t>(span.from), static_cast<uint16_t>(span.mid), &head);
        if (rc == kErrNone) rc = RowBufferJoinColumns(rows.get(), head.get());
    }
    if (rc != kErrNone) return rc;
    if (rows->columns_in_use > 0) *out = rows.release();
    return kErrNone;
}

// The descriptions that go with ParamsInPlace's row: the application's that stand in
// the statement around the cursor's own, which scs->auxParamDescs holds.
int DescsInPlace(SCS *scs, const OwnPlace &place) {
    const uint32_t user = scs->paramDescs != nullptr ? scs->paramDescCount : 0;
    const OwnSpan span = SpanOf(place, user);
    const ParamTypeDesc *own = scs->paramDescs;
    return ScParamDescsJoin(scs, {{own + span.from, span.mid - span.from},
                                  {scs->auxParamDescs, scs->auxParamDescCount},
                                  {own + span.mid, span.to - span.mid}});
}

// Sends parameters (owned) to h, with their descriptions when the back-end needs
// them: `groups` copies of the key columns' (`nullFlags` marks key values left out
// as NULL, one per group and key column; may be null) among the statement's own.
int SendParams(SCS *scs, BeHandle h, const OwnPlace &place, RowBuffer *params, uint32_t groups,
               const bool *nullFlags) {
    int rc = Ops(scs)->DRV_SetParams(h, params);
    if (rc != kErrNone || !scs->needParamDescs) return rc;
    // The key columns' descriptions, once per group, gathered first and joined once.
    const uint32_t k = KeyCount(scs);
    std::vector<ParamTypeDesc> keyDescs;
    try {
        keyDescs.reserve(static_cast<size_t>(groups) * k);
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    for (uint32_t g = 0; g < groups; ++g) {
        for (uint32_t i = 0; i < k; ++i) {
            if (nullFlags != nullptr && nullFlags[g * k + i]) continue;
            const auto *key = static_cast<const SCS_COLDESC *>(SCR_ArrayAt(scs->keyset->key_cols, i));
            scs_p_ParamDescFromCol(key, &keyDescs.emplace_back());
        }
    }
    rc = ScParamDescsJoin(scs, {{keyDescs.data(), keyDescs.size()}});
    if (rc == kErrNone) rc = DescsInPlace(scs, place);
    if (rc == kErrNone)
        rc = Ops(scs)->DRV_SetParamDescs(h, scs->auxParamDescCount, scs->auxParamDescs);
    return rc;
}

bool AnyNull(const RowBuffer *keys, uint32_t first, uint32_t n, uint32_t k) {
    for (uint32_t c = 0; c < k && c < keys->columns_in_use; ++c)
        for (uint32_t r = first; r < first + n && r < RowBufferRows(keys->row_count); ++r)
            if (keys->columns[c].indicators[r] == kIndNull) return true;
    return false;
}

// One parameter per key value that is not NULL, rows first .. first + n - 1, and the
// marks of those left out.  *out null when every value is NULL.
int ParamsWithoutNulls(const RowBuffer *keys, uint32_t first, uint32_t n, uint32_t k,
                       RowBuffer **out, bool *nullFlags) {
    *out = nullptr;
    uint32_t values = 0;
    for (uint32_t r = 0; r < n; ++r)
        for (uint32_t c = 0; c < k; ++c) {
            nullFlags[r * k + c] = keys->columns[c].indicators[first + r] == kIndNull;
            values += nullFlags[r * k + c] ? 0 : 1;
        }
    if (values == 0) return kErrNone;
    if (values > UINT16_MAX) return kErrGeneral;
    auto *p = static_cast<RowBuffer *>(RowBufferCalloc(1, sizeof(RowBuffer)));
    if (p == nullptr || RowBufferInit(p, static_cast<uint16_t>(values)) != kErrNone) {
        free(p);
        return kErrMemory;
    }
    p->row_capacity = 1;
    int rc = kErrNone;
    uint16_t at = 0;
    for (uint32_t r = 0; r < n && rc == kErrNone; ++r)
        for (uint32_t c = 0; c < k && rc == kErrNone; ++c) {
            if (nullFlags[r * k + c]) continue;
            rc = KS_ParamCellCopy(&p->columns[at], &keys->columns[c], first + r, 0, 0);
            if (rc == kErrNone) p->columns_in_use = ++at;
        }
    if (rc != kErrNone) {
        RowBufferFree(p);
        return rc;
    }
    p->row_count = 1;
    *out = p;
    return kErrNone;
}

int Prepare(SCS *scs, BeHandle h, const char *text, bool forUpdate) {
    if (!forUpdate) return Ops(scs)->DRV_Prepare(h, text);
    char *locked = scs_p_LockingText(text, scs->concurrency, scs->noForUpdate);
    int rc = Ops(scs)->DRV_Prepare(h, locked);
    s_free(locked);
    return rc;
}

}  // namespace

int KS_AnalyseLogged(const SCS *scs, SCR_STMT *stmt, const char *text) {
    std::string copy = text != nullptr ? text : "";
    int rc = SCR_AnalyseSQL(stmt, copy.c_str(), 1, scs->noQualifiers != 0, ScsScanCharset(scs));
    if (rc != kErrNone) {
        log_debug("SCR_AnalyseSQL failed: %s", copy.c_str());
        log_debug("%s", stmt->message != nullptr ? stmt->message : "");
        log_debug("%s", stmt->rewritten != nullptr ? stmt->rewritten : "");
    }
    return rc;
}

int KS_FetchInto(SCS *scs, uint32_t h, uint32_t n, RowBuffer *out, bool toEnd) {
    if (n == 0) return kErrNone;
    uint32_t left = n;
    while (toEnd || left > 0) {
        const uint32_t want = toEnd ? n : left;
        const uint16_t block = want > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(want);
        const bool direct = out->row_capacity == 0;
        RowBuffer scratch{};
        RowBuffer *into = direct ? out : &scratch;
        int rc = Ops(scs)->DRV_Fetch(h, block, into);
        const int32_t got = rc == kErrNone ? into->row_count : 0;
        if (rc == kErrNone && !direct && got > 0) rc = RowBufferAppend(out, &scratch);
        RowBufferClear(&scratch);
        if (rc != kErrNone) return rc;
        if (got < block) break;
        if (!toEnd) left -= block;
    }
    return kErrNone;
}

int KS_KeyListRun(SCS *scs, const KsKeyList &list, const RowBuffer *keys, uint32_t first,
                  uint32_t count, RowBuffer **lastParams, RowBuffer *out) {
    if (lastParams != nullptr) *lastParams = nullptr;
    const uint32_t k = KeyCount(scs);
    const uint32_t s = list.pageRows;
    if (k == 0 || s == 0 || keys == nullptr || keys->columns_in_use < k) return kErrGeneral;
    const bool hasWhere = (list.stmt->flags & SCR_F_WHERE) != 0;
    const uint32_t had = RowBufferRows(out->row_count);
    OwnPlace place;
    if (int rc = OwnPlaceOf(scs, list.stmt, &place); rc != kErrNone) return rc;
    try {
        for (uint32_t done = 0; done < count;) {
            const uint32_t n = count - done < s ? count - done : s;
            const uint32_t start = first + done;
            RowBuffer *params = nullptr;
            std::string nulls;
            int rc;
            uint32_t groups = s;
            bool *flags = nullptr;
            if (AnyNull(keys, start, n, k)) {
                // A page with a NULL key value reads it with IS NULL: a text of its own.
                rc = KS_MarkerSubstitute(list.stmt,
                                         KS_WhereKeysText(scs->keyset, hasWhere, n, keys, start));
                if (rc == kErrNone) rc = Prepare(scs, list.h, list.stmt->rewritten, list.forUpdate);
                *list.prepared = false;
                nulls.assign(size_t{n} * k, '\0');
                flags = reinterpret_cast<bool *>(nulls.data());
                if (rc == kErrNone) rc = ParamsWithoutNulls(keys, start, n, k, &params, flags);
                groups = n;
            } else {
                rc = kErrNone;
                if (!*list.prepared) {
                    rc = KS_MarkerSubstitute(list.stmt,
                                             KS_WhereKeysText(scs->keyset, hasWhere, s, nullptr, 0));
                    if (rc == kErrNone) rc = Prepare(scs, list.h, list.stmt->rewritten, list.forUpdate);
                    if (rc == kErrNone) *list.prepared = true;
                }
                if (rc == kErrNone)
                    rc = KS_RowsToParams(keys, start, s, n, &params, scs->paramArrays != 0, 0, 0,
                                         nullptr, nullptr);
            }
            if (rc != kErrNone) {
                RowBufferFree(params);
                return rc;
            }
            RowBuffer *sent = nullptr;
            if ((rc = ParamsInPlace(scs, place, params, &sent)) != kErrNone) return rc;
            if (lastParams != nullptr) {
                RowBufferFree(*lastParams);
                *lastParams = nullptr;
                if (sent != nullptr && (rc = RowBufferClone(lastParams, sent)) != kErrNone) {
                    RowBufferFree(sent);
                    return rc;
                }
            }
            if ((rc = SendParams(scs, list.h, place, sent, groups, flags)) != kErrNone) return rc;
            if ((rc = Ops(scs)->DRV_Execute(list.h)) != kErrNone) return rc;
            // Read to its end: a key that is no longer unique brings more rows than
            // keys, and rows left unread would keep the connection busy.
            if ((rc = KS_FetchInto(scs, list.h, s, out, true)) != kErrNone) return rc;
            done += n;
        }
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    // No key found a row: the rows are gone, or the table is no longer the cursor's.
    return count > 0 && RowBufferRows(out->row_count) == had ? ScTablesCheck(scs) : kErrNone;
}

namespace {

// Runs the statement's key select on auxStmt: the key columns of its rows in its order
// made total by the keys, cut after `limit` rows (0: every row); with `count`, the
// number of those rows instead (one row, one column).  The result stays open.
int KeySelectRun(SCS *scs, int64_t limit, bool count) {
    int rc;
    if ((scs->flags & SCS_KEYSEL_PREPARED) || !(scs->flags & SCS_KEYPRED_READY)) {
        if ((rc = OrderedAnalysis(scs)) != kErrNone) return rc;
    }
    rc = KS_AnalyseLogged(scs, &scs->keyAnalysis, scs->analysis.rewritten);
    if (rc != kErrNone) return rc;
    if ((rc = KS_KeySelectBuild(&scs->keyAnalysis, scs->keyset)) != kErrNone) return rc;
    OwnPlace place;
    if ((rc = OwnPlaceOf(scs, &scs->keyAnalysis, &place)) != kErrNone) return rc;
    std::string text;
    try {
        text = scs->keyAnalysis.rewritten;
        if (limit > 0) text += " LIMIT " + std::to_string(limit);
        if (count) text = "SELECT " + PgCatalogName("count") + "(*) FROM (" + text + ") qv_n";
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    const BackendOps *ops = Ops(scs);
    rc = ops->DRV_Prepare(scs->auxStmt, text.c_str());
    if (rc != kErrNone) {
        PgStmtRec *own = ScsStmtRec(scs->backendStmt);
        PgStmtRec *aux = ScsStmtRec(scs->auxStmt);
        if (own != nullptr && aux != nullptr) {
            PgErrListClear(&own->errors);
            PgErrListMove(&own->errors, &aux->errors);
        }
        return rc;
    }
    if (scs->flags & SCS_PARAMS_KEPT) {
        RowBuffer *own = nullptr;
        if ((rc = ParamsInPlace(scs, place, nullptr, &own)) != kErrNone) return rc;
        if (own != nullptr && (rc = ops->DRV_SetParams(scs->auxStmt, own)) != kErrNone) return rc;
    }
    if (scs->needParamDescs) {
        s_free(scs->auxParamDescs);
        scs->auxParamDescs = nullptr;
        scs->auxParamDescCount = 0;
        if ((rc = DescsInPlace(scs, place)) != kErrNone ||
            (rc = ops->DRV_SetParamDescs(scs->auxStmt, scs->auxParamDescCount, scs->auxParamDescs)) !=
                kErrNone)
            return rc;
    }
    return ops->DRV_Execute(scs->auxStmt);
}

}  // namespace

int KS_GetKeySet_KSD(SCS *scs) {
    KSD *ksd = scs->keyset;
    if (ksd == nullptr || KeyCount(scs) == 0) return kErrGeneral;
    // SQL_ATTR_MAX_ROWS: the keyset holds the first rows of the result, no more.
    int rc = KeySelectRun(scs, ScMaxRows(scs), false);
    if (rc != kErrNone) return rc;
    const BackendOps *ops = Ops(scs);
    KS_Clear(ksd);
    int32_t total = 0;
    rc = DSC_Fill(&ksd->cache, scs->iface, scs->auxStmt, ksd->keys, &total);
    ops->DRV_CloseCursor(scs->auxStmt);
    if (rc != kErrNone) {
        log_error("KS_GetKeySet_KSD: Could not fill dataset cache");
        scs_p_PostCacheFailure(scs, &ksd->cache);
        // Keys of a part of the result serve no cursor.
        KS_Clear(ksd);
        return rc;
    }
    if (total == 0 && (rc = ScTablesCheck(scs)) != kErrNone) return rc;
    scs->rowCount = total;
    if (ksd->cache.state == kDscSpilled) ksd->window_start = -1;
    ksd->row_status = static_cast<int16_t *>(
        RowBufferCalloc(total > 0 ? static_cast<size_t>(total) : 1, sizeof(int16_t)));
    if (ksd->row_status == nullptr) return kErrMemory;
    return kErrNone;
}

int KS_KeyCount(SCS *scs, int64_t limit, int64_t *count) {
    *count = 0;
    if (scs->keyset == nullptr || KeyCount(scs) == 0) return kErrGeneral;
    int rc = KeySelectRun(scs, limit, true);
    ScRows rows;
    if (rc == kErrNone) rc = ScFetchAll(Ops(scs), scs->auxStmt, &rows.buf);
    Ops(scs)->DRV_CloseCursor(scs->auxStmt);
    if (rc == kErrNone && !ScCellInt(&rows.buf, 0, 0, count)) rc = kErrGeneral;
    return rc;
}

int KS_RefetchKeys(SCS *scs, const RowBuffer *keys, uint32_t start, uint32_t count,
                   RowBuffer **out) {
    *out = static_cast<RowBuffer *>(RowBufferCalloc(1, sizeof(RowBuffer)));
    if (*out == nullptr) return kErrMemory;
    int32_t pages = 0, last = 0, pageRows = 0;
    int rc = scs_p_PageCounts(scs, static_cast<int32_t>(KeyCount(scs)), &pages, &last, &pageRows);
    if (rc != kErrNone) return rc;
    if (scs->cursorType == kCursorDynamic || !(scs->keysetFlags & kKeysetRefetchPrepared) ||
        scs->auxAnalysis.tree == nullptr) {
        scs->keysetFlags = 0;
        SCR_STMT *a = &scs->auxAnalysis;
        if ((rc = KS_AnalyseLogged(scs, a, scs->sqlText)) != kErrNone) return rc;
        if ((rc = KS_OrderByKeysAdd(a, scs)) != kErrNone) return rc;
        if ((rc = KS_AnalyseLogged(scs, a, a->rewritten)) != kErrNone) return rc;
        if ((rc = KS_KeySelectBuild(a, scs->keyset)) != kErrNone) return rc;
        if ((rc = KS_AnalyseLogged(scs, a, a->rewritten)) != kErrNone) return rc;
        if ((rc = KS_WhereKeysAdd(a, scs->keyset, static_cast<uint32_t>(pageRows))) != kErrNone)
            return rc;
        scs->keysetFlags = kKeysetRefetchPrepared;
    }
    // Prepared anew each time: auxStmt2 serves other statements in between.
    bool prepared = false;
    KsKeyList list{&scs->auxAnalysis, scs->auxStmt2, static_cast<uint32_t>(pageRows), false,
                   &prepared};
    rc = KS_KeyListRun(scs, list, keys, start, count, nullptr, *out);
    Ops(scs)->DRV_CloseCursor(scs->auxStmt2);
    // The rowset select shares auxStmt2: it is prepared again at its next use.
    scs->rowsetSelectPrepared = false;
    return rc;
}

namespace {

// How a dynamic window is read: the range, and the rows of the range to pass over
// and to keep (the server does both: OFFSET and LIMIT).
struct WindowRead {
    uint16_t direction;  // kFetchNext, kFetchPrior, kFetchFirst, kFetchLast
    int mode;            // range mode for NEXT and PRIOR
    int64_t skip;
    int64_t keep;
};

WindowRead Plan(uint16_t direction, int64_t o, int64_t k, int64_t c, bool anchored) {
    if (anchored && (direction == kFetchNext || direction == kFetchPrior)) {
        // Beyond that row (after it, or before it).
        return {direction, kRangeBeyond, 0, k};
    }
    if (anchored && direction == kFetchRelative) {
        // From one row of the window: forward from it, that row included; back by at
        // least a window, the rows before it; back by less, the |o| rows before it,
        // of which the farthest starts the window (see KS_DynamicFetch).
        if (o >= 0) return {kFetchNext, kRangeFromFirst, o, k};
        if (-o >= k) return {kFetchPrior, kRangeBeyond, -o - k, k};
        return {kFetchPrior, kRangeBeyond, 0, -o};
    }
    switch (direction) {
    case kFetchNext: return {kFetchNext, kRangeBeyond, 0, k};
    case kFetchPrior: return {kFetchPrior, kRangeBeyond, 0, k};
    case kFetchFirst: return {kFetchFirst, 0, 0, k};
    case kFetchLast: return {kFetchLast, 0, 0, k};
    case kFetchAbsolute:
        if (o > 0) return {kFetchFirst, 0, o - 1, k};
        // From the end: the rows up to the one |o| from the end, nearest first.
        return {kFetchLast, 0, -o > k ? -o - k : 0, -o < k ? -o : k};
    default: break;
    }
    // RELATIVE o from the current window (C rows).
    if (o == 0) return {kFetchNext, kRangeFromFirst, 0, k};
    if (o > 0 && o < k) return {kFetchNext, kRangeAfterFirst, o - 1, k};
    if (o >= k) return {kFetchNext, kRangeBeyond, o - k, k};
    const int64_t a = -o;
    if (a < k && c < k) return {kFetchPrior, kRangeFromFirst, c + a > k ? c + a - k : 0, c + a < k ? c + a : k};
    if (a < k) return {kFetchPrior, kRangeAfterFirst, a - 1, k};
    return {kFetchPrior, kRangeBeyond, a - k, k};
}

}  // namespace

namespace {

// Bounds the next range by row `anchor` of the current window (SCS::windowRows) both
// ways: keyRangeRows becomes two copies of that row.
int AnchorBounds(SCS *scs, int32_t anchor) {
    RowBuffer *w = scs->windowRows;
    if (w == nullptr || static_cast<uint32_t>(anchor) >= RowBufferRows(w->row_count))
        return kErrGeneral;
    RowBuffer *bounds = nullptr;
    int rc = RowBufferCreateLike(&bounds, w, 2);
    if (rc == kErrNone) rc = RowBufferCopyRow(bounds, w, 0, static_cast<uint32_t>(anchor), false);
    if (rc == kErrNone) rc = RowBufferCopyRow(bounds, w, 1, static_cast<uint32_t>(anchor), false);
    if (rc != kErrNone) {
        RowBufferFree(bounds);
        return rc;
    }
    RowBufferFree(scs->keyRangeRows);
    scs->keyRangeRows = bounds;
    return kErrNone;
}

// The text of the window's key select into *text: the statement ordered by its keys
// too, with the range predicate of `plan` (its parameters in *keyParams, the caller
// frees them, also on error; the application's markers' place in *place), nearest row
// first, cut to the window.  It is built in scs->keyAnalysis, where the rowset select
// (in scs->analysis, prepared) stays as it is: the window moves, the select does not.
int WindowSelectText(SCS *scs, const WindowRead &plan, RowBuffer **keyParams, OwnPlace *place,
                     std::string *text) {
    *keyParams = nullptr;
    SCR_STMT *key = &scs->keyAnalysis;
    int rc = KS_AnalyseLogged(scs, key, scs->sqlText);
    if (rc == kErrNone) rc = KS_OrderByKeysAdd(key, scs);
    if (rc == kErrNone) rc = KS_AnalyseLogged(scs, key, key->rewritten);
    if (rc != kErrNone) return rc;
    if (scs->needParamDescs) {
        s_free(scs->auxParamDescs);
        scs->auxParamDescs = nullptr;
        scs->auxParamDescCount = 0;
    }
    rc = KS_RangeSelectBuild(scs, key, plan.direction, plan.mode, keyParams);
    if (rc == kErrNone) rc = OwnPlaceOf(scs, key, place);
    if (rc != kErrNone) return rc;
    const bool backward = plan.direction == kFetchPrior || plan.direction == kFetchLast;
    try {
        if (backward) {
            rc = KS_AnalyseLogged(scs, key, key->rewritten);
            if (rc == kErrNone) rc = SCR_OrderByReverse(key);
            if (rc != kErrNone) return rc;
            *text = key->tree->text;
        } else {
            *text = key->rewritten;
        }
        // Only the window travels: the server passes over and cuts the rest.
        *text += " LIMIT " + std::to_string(plan.keep);
        if (plan.skip > 0) *text += " OFFSET " + std::to_string(plan.skip);
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    return kErrNone;
}

// Prepares `text` on auxStmt and executes it with the key parameters (taken over) in
// their place among the application's.  On failure the result is closed.
int WindowSelectRun(SCS *scs, const std::string &text, const OwnPlace &place, RowBuffer *keyParams) {
    const BackendOps *ops = Ops(scs);
    int rc = ops->DRV_Prepare(scs->auxStmt, text.c_str());
    RowBuffer *params = nullptr;
    if (rc == kErrNone) {
        rc = ParamsInPlace(scs, place, keyParams, &params);
        keyParams = nullptr;
    }
    RowBufferFree(keyParams);
    if (rc == kErrNone && params != nullptr) {
        rc = ops->DRV_SetParams(scs->auxStmt, params);
        if (rc == kErrNone && scs->needParamDescs) {
            rc = DescsInPlace(scs, place);
            if (rc == kErrNone)
                rc = ops->DRV_SetParamDescs(scs->auxStmt, scs->auxParamDescCount, scs->auxParamDescs);
        }
    }
    if (rc == kErrNone) rc = ops->DRV_Execute(scs->auxStmt);
    if (rc != kErrNone) ops->DRV_CloseCursor(scs->auxStmt);
    return rc;
}

// Reads the window's keys from auxStmt's result into the keyset, in forward order,
// with a status per row of a window of k rows (no row past the keys read).  *got gets
// the keys read.
int WindowKeysRead(SCS *scs, const WindowRead &plan, int64_t k, uint32_t *got) {
    KSD *ksd = scs->keyset;
    KS_Clear(ksd);
    int rc = KS_FetchInto(scs, scs->auxStmt, static_cast<uint32_t>(plan.keep), ksd->keys);
    *got = rc == kErrNone ? RowBufferRows(ksd->keys->row_count) : 0;
    if (rc == kErrNone && (plan.direction == kFetchPrior || plan.direction == kFetchLast) && *got > 1)
        rc = RowBufferReverse(&ksd->keys);
    if (rc != kErrNone) return rc;
    ksd->row_status = static_cast<int16_t *>(RowBufferCalloc(static_cast<size_t>(k), sizeof(int16_t)));
    if (ksd->row_status == nullptr) return kErrMemory;
    for (int64_t i = *got; i < k; ++i) ksd->row_status[i] = kStatusNoRow;
    return kErrNone;
}

// Keeps every row of the new window with its ORDER BY values (any of them may bound
// the next range: a mixed cursor counts from its rowset's first row) and its first
// and last rows as the bounds of the next range; the keys keep their key columns.
// 82 for an empty window (no bounds then).
int WindowBoundsKeep(SCS *scs, uint32_t got) {
    RowBufferFree(scs->keyRangeRows);
    scs->keyRangeRows = nullptr;
    RowBufferFree(scs->windowRows);
    scs->windowRows = nullptr;
    if (got == 0) return kErrNoDataFound;
    int rc = RowBufferClone(&scs->windowRows, scs->keyset->keys);
    if (rc == kErrNone) rc = scs_p_KeyRangeBounds(scs, &scs->keyRangeRows);
    return rc;
}

}  // namespace

int KS_DynamicFetch(SCS *scs, uint16_t direction, int32_t offset, int64_t *expected,
                    int32_t anchor) {
    KSD *ksd = scs->keyset;
    if (ksd == nullptr || KeyCount(scs) == 0) return kErrGeneral;
    const int64_t k = scs->keysetSize > 0 ? scs->keysetSize : 1;
    int64_t c = RowBufferRows(ksd->keys->row_count);
    const bool anchored = anchor >= 0;
    if (anchored) {
        // Counted from a row inside the window: that row bounds the range both ways.
        if (int rc = AnchorBounds(scs, anchor); rc != kErrNone) return rc;
        c -= anchor;
    }
    const WindowRead plan = Plan(direction, offset, k, c, anchored);
    if (expected != nullptr) *expected = plan.keep;
    if ((plan.direction == kFetchNext || plan.direction == kFetchPrior) && scs->keyRangeRows == nullptr)
        return kErrGeneral;
    RowBuffer *keyParams = nullptr;
    OwnPlace place;
    std::string text;
    int rc = WindowSelectText(scs, plan, &keyParams, &place, &text);
    if (rc != kErrNone) {
        RowBufferFree(keyParams);
        return rc;
    }
    if ((rc = WindowSelectRun(scs, text, place, keyParams)) != kErrNone) return rc;
    uint32_t got = 0;
    rc = WindowKeysRead(scs, plan, k, &got);
    const int kept = WindowBoundsKeep(scs, rc == kErrNone ? got : 0);
    if (rc == kErrNone) rc = kept;
    Ops(scs)->DRV_CloseCursor(scs->auxStmt);
    if (rc == kErrNoDataFound) {
        const int check = ScTablesCheck(scs);
        if (check != kErrNone) return check;
    }
    // Back by less than a window from a row: when that many rows lie before it, the
    // window is read forward from the farthest; fewer: they are the window, short of
    // what was expected.
    if (rc == kErrNone && anchored && direction == kFetchRelative && offset < 0 &&
        -int64_t{offset} < k && got == static_cast<uint32_t>(plan.keep))
        return KS_DynamicFetch(scs, kFetchRelative, 0, nullptr, 0);
    return rc;
}
