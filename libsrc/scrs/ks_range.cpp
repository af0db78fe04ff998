// The key ranges of a dynamic cursor: the key select that reads the rows lying just
// beyond the current window in the statement's order, made total by the key columns.
// "Beyond" is a lexicographic comparison over the ordering positions (the ORDER BY
// entries, then the key columns the ORDER BY does not name), written as one term per
// position: term r holds positions 1 .. r - 1 equal to the boundary row and position
// r beyond it.  NULLs sit where the server sorts them: after every value in an
// ascending order, before every value in a descending one.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "drv_pgr95/pg_sql_names.h"
#include "util/error_code.h"
#include "scrs/ks.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

namespace {

constexpr int16_t kNullsHigh = 0, kNullsLow = 1, kNullsStart = 2, kNullsEnd = 4;

// One ordering position: an ORDER BY entry or a key column, and the column of
// keyRangeRows that holds its boundary values.
struct Position {
    const SCS_SORTDESC *entry;  // null for a key position
    const SCS_COLDESC *key;     // the key column (key positions and entries naming one)
    uint16_t column;
    std::string text;           // how the predicate names it
    bool descending;
    bool mayBeNull;             // an entry that names no key column
};

SCS_SORTDESC *SortAt(SCR_ARRAY *a, uint32_t i) {
    return static_cast<SCS_SORTDESC *>(SCR_ArrayAt(a, i));
}
const SCS_COLDESC *KeyAt(const KSD *ksd, uint32_t i) {
    return static_cast<const SCS_COLDESC *>(SCR_ArrayAt(ksd->key_cols, i));
}

uint32_t EntryCount(const SCS *scs) {
    return (scs->analysisFlags & SCR_F_ORDERBY) && scs->sortKeys != nullptr ? scs->sortKeys->count
                                                                           : 0;
}

// The P ordering positions of the cursor (KS_OrderPositionMap).  False when the
// cursor state does not describe P positions (a key column or an entry missing).
bool PositionsOf(const SCS *scs, std::vector<Position> *out) {
    const KSD *ksd = scs->keyset;
    if (ksd == nullptr || ksd->key_cols == nullptr || ksd->key_cols->count == 0) return false;
    const uint32_t keys = ksd->key_cols->count;
    const uint32_t ns = EntryCount(scs);
    const uint32_t p = scs->keyRangeCount;
    uint32_t nonKey = 0, freeKey = 0;
    for (uint32_t i = 1; i <= p; ++i) {
        Position pos{};
        if (i <= ns) {
            pos.entry = SortAt(scs->sortKeys, i - 1);
            pos.text = pos.entry->expr;
            pos.descending = pos.entry->descending != 0;
            if (pos.entry->is_key) {
                for (uint32_t k = 0; k < keys && pos.key == nullptr; ++k)
                    if (KeyAt(ksd, k)->order_pos == i) {
                        pos.key = KeyAt(ksd, k);
                        pos.column = static_cast<uint16_t>(k);
                    }
                if (pos.key == nullptr) return false;
            } else {
                pos.mayBeNull = true;
                pos.column = static_cast<uint16_t>(keys + nonKey++);
            }
        } else {
            uint32_t k = 0, seen = 0;
            for (; k < keys; ++k)
                if (KeyAt(ksd, k)->order_pos == 0 && seen++ == freeKey) break;
            if (k == keys) return false;
            ++freeKey;
            pos.key = KeyAt(ksd, k);
            pos.column = static_cast<uint16_t>(k);
            pos.text = ScQualifiedName(ksd->table_count, *pos.key);
        }
        out->push_back(std::move(pos));
    }
    return !out->empty();
}

bool BoundaryIsNull(const SCS *scs, const Position &pos, int row) {
    const RowBuffer *b = scs->keyRangeRows;
    return b->columns[pos.column].indicators[row] == kIndNull;
}

// A term is dropped when its last position is an entry whose NULL boundary has no
// row beyond it.
bool TermDropped(const SCS *scs, const Position &last, uint16_t direction, int row) {
    return last.mayBeNull && BoundaryIsNull(scs, last, row) &&
           KS_NullBoundMode(direction, last.descending, scs->nullCollation) == 1;
}

// The text of term r (1-based) over positions[0 .. r-1]; empty when dropped.
std::string TermText(const SCS *scs, const std::vector<Position> &positions, uint32_t r,
                     uint16_t direction, int mode, int row) {
    const Position &last = positions[r - 1];
    if (TermDropped(scs, last, direction, row)) return std::string();
    std::string t;
    for (uint32_t p = 0; p + 1 < r; ++p) {
        const Position &pos = positions[p];
        if (pos.mayBeNull && BoundaryIsNull(scs, pos, row))
            t += pos.text + " IS NULL AND ";
        else
            t += pos.text + " " + PgCatalogOp("=") + " ? AND ";
    }
    // Only the very last position of the predicate may take the boundary row itself.
    const bool inclusive = mode == kRangeFromFirst && r == positions.size();
    // The server's own comparisons, as its ORDER BY sorts the built-in types.
    const std::string op = PgCatalogOp(KS_RangeOperator(direction, inclusive, last.descending));
    if (last.mayBeNull && BoundaryIsNull(scs, last, row)) {
        t += last.text + " IS NOT NULL ";
    } else if (last.mayBeNull && KS_NullsFollow(direction, last.descending, scs->nullCollation)) {
        t += " (" + last.text + " " + op + " ? OR " + last.text + " IS NULL) ";
    } else {
        t += last.text + " " + op + " ? ";
    }
    return t;
}

// The column descriptor whose type describes a position's parameter.
SCS_COLDESC TypeOf(const Position &pos) {
    SCS_COLDESC d{};
    if (pos.entry != nullptr) {
        d.sql_type = pos.entry->sql_type;
        d.size = pos.entry->size;
        d.digits = pos.entry->digits;
    } else {
        d.sql_type = pos.key->sql_type;
        d.size = pos.key->size;
        d.digits = pos.key->digits;
    }
    return d;
}

}  // namespace

int KS_BoundaryRow(uint16_t direction, int mode) {
    const bool next = direction == kFetchNext;
    if (mode == kRangeBeyond) return next ? 1 : 0;
    return next ? 0 : 1;
}

const char *KS_RangeOperator(uint16_t direction, bool inclusive, bool descending) {
    const bool greater = (direction == kFetchNext) != descending;
    if (inclusive) return greater ? ">=" : "<=";
    return greater ? ">" : "<";
}

int KS_NullsFollow(uint16_t direction, bool descending, int16_t collation) {
    int next;
    switch (collation) {
    case kNullsHigh: next = descending ? 0 : 1; break;
    case kNullsLow: next = descending ? 1 : 0; break;
    case kNullsStart: next = 0; break;
    case kNullsEnd: next = 1; break;
    default: next = 1; break;
    }
    return direction == kFetchNext ? next : 1 - next;
}

int KS_NullBoundMode(uint16_t direction, bool descending, int16_t collation) {
    // Where NULLs lie beyond every value, nothing lies beyond a NULL; elsewhere every
    // value does.
    return KS_NullsFollow(direction, descending, collation) ? 1 : 2;
}

int KS_RangeParamsBuild(SCS *scs, uint16_t direction, int mode, RowBuffer **params) {
    *params = nullptr;
    std::vector<Position> positions;
    try {
        if (!PositionsOf(scs, &positions)) return kErrGeneral;
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    const RowBuffer *bounds = scs->keyRangeRows;
    const int row = KS_BoundaryRow(direction, mode);
    for (const Position &pos : positions)
        if (bounds == nullptr || pos.column >= bounds->columns_in_use || bounds->row_count <= row)
            return kErrGeneral;
    // The markers, in term order and within a term in position order.
    std::vector<uint32_t> markers;
    try {
        for (uint32_t r = 1; r <= positions.size(); ++r) {
            if (TermDropped(scs, positions[r - 1], direction, row)) continue;
            for (uint32_t p = 0; p < r; ++p) {
                const Position &pos = positions[p];
                if (!(pos.mayBeNull && BoundaryIsNull(scs, pos, row))) markers.push_back(p);
            }
        }
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    if (markers.empty() || markers.size() > UINT16_MAX) return kErrGeneral;
    auto *out = static_cast<RowBuffer *>(RowBufferCalloc(1, sizeof(RowBuffer)));
    if (out == nullptr || RowBufferInit(out, static_cast<uint16_t>(markers.size())) != kErrNone) {
        free(out);
        return kErrMemory;
    }
    out->row_capacity = 1;
    int rc = kErrNone;
    for (uint32_t m = 0; m < markers.size() && rc == kErrNone; ++m) {
        const Position &pos = positions[markers[m]];
        rc = KS_ParamCellCopy(&out->columns[m], &bounds->columns[pos.column],
                              static_cast<uint32_t>(row), scs->paramArrays != 0, 0);
        if (rc == kErrNone) out->columns_in_use = static_cast<uint16_t>(m + 1);
        if (rc == kErrNone && scs->needParamDescs) {
            const SCS_COLDESC type = TypeOf(pos);
            rc = scs_p_ParamDescsAdd(scs, &type, 1);
        }
    }
    if (rc != kErrNone) {
        RowBufferFree(out);
        return rc;
    }
    out->row_count = 1;
    *params = out;
    return kErrNone;
}

int KS_RangeWhereAdd(SCS *scs, SCR_STMT *stmt, uint16_t direction, int mode, RowBuffer **params) {
    if (params == nullptr) return kErrGeneral;
    *params = nullptr;
    if (scs == nullptr || stmt == nullptr) return kErrGeneral;
    if (direction != kFetchNext && direction != kFetchPrior) return kErrGeneral;
    try {
        std::vector<Position> positions;
        if (!PositionsOf(scs, &positions)) return kErrGeneral;
        const RowBuffer *bounds = scs->keyRangeRows;
        const int row = KS_BoundaryRow(direction, mode);
        for (const Position &pos : positions)
            if (bounds == nullptr || pos.column >= bounds->columns_in_use || bounds->row_count <= row)
                return kErrGeneral;
        int rc = SCR_WhereMark(stmt);
        if (rc != kErrNone) return rc;
        s_free(stmt->rewritten);
        stmt->rewritten = nullptr;
        std::string text = (stmt->flags & SCR_F_WHERE) ? "( " : " WHERE ( ";
        bool first = true;
        for (uint32_t r = 1; r <= positions.size(); ++r) {
            std::string term = TermText(scs, positions, r, direction, mode, row);
            if (term.empty()) continue;
            if (!first) text += " OR ";
            text += term;
            first = false;
        }
        text += " )";
        if ((rc = KS_MarkerSubstitute(stmt, text)) != kErrNone) return rc;
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    return KS_RangeParamsBuild(scs, direction, mode, params);
}

int KS_RangeSelectBuild(SCS *scs, SCR_STMT *stmt, uint16_t direction, int mode, RowBuffer **params) {
    if (params == nullptr) return kErrGeneral;
    *params = nullptr;
    if (scs == nullptr || stmt == nullptr || scs->keyset == nullptr ||
        scs->keyset->key_cols == nullptr || scs->keyset->key_cols->count == 0)
        return kErrGeneral;
    const KSD *ksd = scs->keyset;
    try {
        int rc = SCR_SelListMark(stmt);
        if (rc != kErrNone) return rc;
        s_free(stmt->rewritten);
        stmt->rewritten = nullptr;
        std::string text;
        for (uint32_t i = 0; i < ksd->key_cols->count; ++i) {
            if (i > 0) text += ", ";
            text += ScQualifiedName(ksd->table_count, *KeyAt(ksd, i));
        }
        // The ORDER BY values that are not keys travel with the keys: the boundary
        // rows of the next range are taken from them.
        const uint32_t ns = EntryCount(scs);
        for (uint32_t i = 0; i < ns && i < scs->keyRangeCount; ++i) {
            const SCS_SORTDESC *e = SortAt(scs->sortKeys, i);
            if (e->is_key) continue;
            SCS_COLDESC c{};
            ScNameSet(c.name, e->name);
            ScNameSet(c.table, e->table);
            ScNameSet(c.alias, e->alias);
            ScNameSet(c.owner, e->owner);
            ScNameSet(c.qualifier, e->qualifier);
            text += ", " + ScQualifiedName(ksd->table_count, c);
        }
        if ((rc = KS_MarkerSubstitute(stmt, text)) != kErrNone) return rc;
        if (direction != kFetchNext && direction != kFetchPrior) return kErrNone;
        std::string copy = stmt->rewritten;
        rc = SCR_AnalyseSQL(stmt, copy.c_str(), 1, scs->noQualifiers != 0, ScsScanCharset(scs));
        if (rc != kErrNone) {
            log_debug("SCR_AnalyseSQL failed: %s", copy.c_str());
            log_debug("%s", stmt->message != nullptr ? stmt->message : "");
            log_debug("%s", stmt->rewritten != nullptr ? stmt->rewritten : "");
            return rc;
        }
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    return KS_RangeWhereAdd(scs, stmt, direction, mode, params);
}
