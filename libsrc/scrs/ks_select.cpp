// Statements that reach rows by their keys, derived from the cursor's SELECT: the key
// select, the WHERE that matches a list of key rows, the ORDER BY made total by the
// key columns; and the parameter rows that carry key values to them.
#include <cstring>
#include <new>
#include <string>

#include "drv_pgr95/pg_sql_names.h"
#include "util/error_code.h"
#include "scrs/ks.h"
#include "scrs/sc_desc.h"
#include "util/mem_pool.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

namespace {

const SCS_COLDESC *KeyAt(const KSD *ksd, uint32_t i) {
    return static_cast<const SCS_COLDESC *>(SCR_ArrayAt(ksd->key_cols, i));
}

bool HasKeys(const KSD *ksd) {
    return ksd != nullptr && ksd->key_cols != nullptr && ksd->key_cols->count > 0;
}

// Runs a rewrite and the text building behind it, turning an allocation failure
// into kErrMemory.
template <typename Op>
int Guarded(Op &&op) {
    try {
        return op();
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
}

void FreeRewritten(SCR_STMT *stmt) {
    s_free(stmt->rewritten);
    stmt->rewritten = nullptr;
}

// Width of a parameter cell for one value of source column `col` at `row`.
uint32_t ParamWidth(const RowBufferColumn *col, uint32_t row, bool addTerminator, bool trimFixed) {
    const unsigned char *cell = RowBufferCell(col, row);
    switch (col->storage_type) {
    case kStoreCharNul:
        return static_cast<uint32_t>(RowBufferTextBytes(cell, col->cell_width) + 1);
    case kStoreWCharNul:
        return static_cast<uint32_t>(2 * RowBufferWideUnits(cell, col->cell_width / 2) + 2);
    case kStoreChar: {
        uint32_t w = trimFixed ? static_cast<uint32_t>(RowBufferTextBytes(cell, col->cell_width))
                               : col->cell_width;
        if (addTerminator) ++w;
        return w > 0 ? w : 1;
    }
    case kStoreWChar: {
        uint32_t w = trimFixed
                         ? static_cast<uint32_t>(2 * RowBufferWideUnits(cell, col->cell_width / 2))
                         : col->cell_width;
        if (addTerminator) w += 2;
        return w > 0 ? w : 2;
    }
    default:
        return col->cell_width;
    }
}

// Copies the value of row `row` of src into the one-row column dst (allocated).
bool CopyValue(RowBufferColumn *dst, const RowBufferColumn *src, uint32_t row) {
    dst->indicators[0] = src->indicators[row];
    if (RowBufferIsHeapType(src->storage_type)) {
        RowBufferHeapCell copy{};
        if (src->indicators[row] == kIndValue &&
            !RowBufferHeapCellDup(src->storage_type, RowBufferHeapCellGet(src, row), &copy))
            return false;
        RowBufferHeapCellSet(dst, 0, copy);
        return true;
    }
    const uint32_t n = dst->cell_width < src->cell_width ? dst->cell_width : src->cell_width;
    std::memcpy(RowBufferCell(dst, 0), RowBufferCell(src, row), n);
    // Room added for a terminator (or cut by trimming) stays zero.
    if (src->storage_type == kStoreChar || src->storage_type == kStoreWChar) {
        const size_t text = src->storage_type == kStoreChar
                                ? RowBufferTextBytes(RowBufferCell(src, row), src->cell_width)
                                : 2 * RowBufferWideUnits(RowBufferCell(src, row), src->cell_width / 2);
        if (text < dst->cell_width)
            std::memset(RowBufferCell(dst, 0) + text, 0, dst->cell_width - text);
    }
    return true;
}

}  // namespace

int KS_ParamCellCopy(RowBufferColumn *dst, const RowBufferColumn *src, uint32_t row,
                     int addTerminator, int trimFixed) {
    dst->storage_type = src->storage_type;
    dst->cell_width = ParamWidth(src, row, addTerminator != 0, trimFixed != 0);
    if (RowBufferColumnAlloc(dst, 1) != kErrNone) return kErrMemory;
    if (!CopyValue(dst, src, row)) {
        RowBufferColumnFree(dst, 1);
        return kErrMemory;
    }
    return kErrNone;
}

int KS_MarkerSubstitute(SCR_STMT *stmt, const std::string &text) {
    if (stmt->tree == nullptr || stmt->tree->text == nullptr) return kErrGeneral;
    mpl_t pool;
    mpl_init(&pool);
    int rc;
    try {
        rc = SCR_MarkerFill(&pool, stmt->tree->text, text.c_str());
        if (rc == kErrNone) {
            char *copy = s_strdup(mpl_finish(&pool));
            s_free(stmt->rewritten);
            stmt->rewritten = copy;
        }
    } catch (...) {
        mpl_destroy(&pool);
        throw;
    }
    mpl_destroy(&pool);
    return rc;
}

int KS_KeySelectBuild(SCR_STMT *stmt, const KSD *ksd) {
    if (stmt == nullptr || !HasKeys(ksd)) return kErrGeneral;
    return Guarded([&]() -> int {
        int rc = SCR_SelListMark(stmt);
        if (rc != kErrNone) return rc;
        FreeRewritten(stmt);
        std::string text;
        for (uint32_t i = 0; i < ksd->key_cols->count; ++i) {
            if (i > 0) text += ", ";
            text += ScQualifiedName(ksd->table_count, *KeyAt(ksd, i));
        }
        return KS_MarkerSubstitute(stmt, text);
    });
}

namespace {

// The key rows as a list: (k1 OPERATOR(pg_catalog.=) ? AND k2 OPERATOR(pg_catalog.=) ?)
// OR ... for each row.  Each value is matched by the server's own equality: IN would
// take the "=" of the application's search_path.  The values take the key column's
// type as they would in "k" = ?, so that they match the same rows.
void AppendKeyList(std::string &text, const KSD *ksd, uint32_t rows) {
    const uint32_t k = ksd->key_cols->count;
    std::string group = k > 1 ? "(" : "";
    for (uint32_t i = 0; i < k; ++i) {
        if (i > 0) group += " AND ";
        group += ScQualifiedName(ksd->table_count, *KeyAt(ksd, i)) + QV_OP_PG("=") "?";
    }
    if (k > 1) group += ")";
    for (uint32_t r = 0; r < rows; ++r) text += (r > 0 ? " OR " : "") + group;
}

// The key rows one by one, a NULL value matched with IS NULL (a NULL never equals
// anything, itself included): k1 = ? AND k2 IS NULL OR ...
void AppendKeyRows(std::string &text, const KSD *ksd, uint32_t rows, const RowBuffer *keys,
                   uint32_t first) {
    const uint32_t have = RowBufferRows(keys->row_count);
    for (uint32_t r = 0; r < rows; ++r) {
        if (r > 0) text += " OR ";
        uint32_t row = first + r;
        if (row >= have && have > 0) row = have - 1;
        for (uint32_t i = 0; i < ksd->key_cols->count; ++i) {
            if (i > 0) text += " AND ";
            text += ScQualifiedName(ksd->table_count, *KeyAt(ksd, i));
            const bool null =
                i < keys->columns_in_use && row < have && keys->columns[i].indicators[row] == kIndNull;
            text += null ? " IS NULL" : QV_OP_PG("=") "?";
        }
    }
}

}  // namespace

std::string KS_WhereKeysText(const KSD *ksd, bool hasWhere, uint32_t rows, const RowBuffer *keys,
                             uint32_t first) {
    std::string text = hasWhere ? "( " : " WHERE ( ";
    if (keys != nullptr)
        AppendKeyRows(text, ksd, rows, keys, first);
    else
        AppendKeyList(text, ksd, rows);
    text += " )";
    return text;
}

namespace {

// Makes the statement's select list followed by `extra` (", ..." items).  Throws
// std::bad_alloc: run it Guarded.
int SelectListAppend(SCR_STMT *stmt, const std::string &extra) {
    std::string text = SCR_SelectListText(stmt);
    if (text.empty()) return kErrGeneral;
    int rc = SCR_SelListMark(stmt);
    if (rc != kErrNone) return rc;
    FreeRewritten(stmt);
    return KS_MarkerSubstitute(stmt, text + extra);
}

}  // namespace

int KS_KeysAppend(SCR_STMT *stmt, const KSD *ksd, const std::string &digest) {
    if (stmt == nullptr || !HasKeys(ksd)) return kErrGeneral;
    return Guarded([&]() -> int {
        std::string extra;
        if (!digest.empty()) extra += ", " + digest;
        for (uint32_t i = 0; i < ksd->key_cols->count; ++i)
            extra += ", " + ScQualifiedName(ksd->table_count, *KeyAt(ksd, i));
        return SelectListAppend(stmt, extra);
    });
}

int KS_DigestAppend(SCR_STMT *stmt, const std::string &digest) {
    if (stmt == nullptr || digest.empty()) return kErrGeneral;
    return Guarded([&]() -> int { return SelectListAppend(stmt, ", " + digest); });
}

int KS_WhereKeysAdd(SCR_STMT *stmt, const KSD *ksd, uint32_t rows) {
    if (stmt == nullptr || !HasKeys(ksd) || rows == 0) return kErrGeneral;
    return Guarded([&]() -> int {
        int rc = SCR_WhereMark(stmt);
        if (rc != kErrNone) return rc;
        FreeRewritten(stmt);
        return KS_MarkerSubstitute(
            stmt, KS_WhereKeysText(ksd, (stmt->flags & SCR_F_WHERE) != 0, rows, nullptr, 0));
    });
}

int KS_OrderByKeysAdd(SCR_STMT *stmt, SCS *scs) {
    if (stmt == nullptr || scs == nullptr || !HasKeys(scs->keyset)) return kErrGeneral;
    const KSD *ksd = scs->keyset;
    return Guarded([&]() -> int {
        int rc = SCR_OrderByMark(stmt);
        if (rc != kErrNone) return rc;
        FreeRewritten(stmt);
        const bool ordered = (stmt->flags & SCR_F_ORDERBY) != 0;
        const uint32_t existing =
            ordered && scs->sortKeys != nullptr ? scs->sortKeys->count : (ordered ? 1 : 0);
        std::string text = ordered ? "" : " ORDER BY ";
        uint32_t added = 0;
        for (uint32_t i = 0; i < ksd->key_cols->count; ++i) {
            const SCS_COLDESC *k = KeyAt(ksd, i);
            if (k->order_pos != 0) continue;
            // Every key column must reach the ORDER BY: an order that is not total
            // lets the server return tied rows in any order, so that ranges and
            // keyset pages would skip and repeat rows.
            if (scs->maxOrderByColumns > 0 &&
                existing + added >= static_cast<uint32_t>(scs->maxOrderByColumns))
                return kErrNotCapable;
            if (ordered || added > 0) text += ", ";
            text += ScQualifiedColumn(*k);
            ++added;
        }
        if (!ordered && added == 0) return kErrGeneral;
        return KS_MarkerSubstitute(stmt, text);
    });
}

int KS_RowsToParams(const RowBuffer *source, uint32_t start, uint32_t count, uint32_t n,
                    RowBuffer **out, int addTerminator, int trimFixed, int dropNull,
                    uint16_t *nullCount, uint16_t **nullFlags) {
    if (source == nullptr || source->columns == nullptr || source->columns_in_use == 0 ||
        out == nullptr || count == 0 || n == 0 || count < n)
        return kErrGeneral;
    if (dropNull && (nullCount == nullptr || nullFlags == nullptr)) return kErrGeneral;
    *out = nullptr;
    const uint16_t cols = source->columns_in_use;
    const uint32_t have = RowBufferRows(source->row_count);
    if (start >= have) return kErrGeneral;
    uint16_t *flags = nullptr;
    uint16_t dropped = 0;
    if (dropNull) {
        flags = static_cast<uint16_t *>(RowBufferCalloc(cols, sizeof(uint16_t)));
        if (flags == nullptr) return kErrMemory;
        for (uint16_t c = 0; c < cols; ++c) {
            for (uint32_t r = start; r < start + n && r < have; ++r)
                if (source->columns[c].indicators[r] == kIndNull) flags[c] = 1;
            dropped = static_cast<uint16_t>(dropped + flags[c]);
        }
    }
    const uint64_t perGroup = cols - dropped;
    if (perGroup * count > UINT16_MAX || perGroup == 0) {
        free(flags);
        return kErrGeneral;
    }
    auto *result = static_cast<RowBuffer *>(RowBufferCalloc(1, sizeof(RowBuffer)));
    if (result == nullptr || RowBufferInit(result, static_cast<uint16_t>(perGroup * count)) != kErrNone) {
        free(result);
        free(flags);
        return kErrMemory;
    }
    result->row_capacity = 1;
    int rc = kErrNone;
    uint32_t i = 0;
    uint16_t at = 0;
    for (uint32_t g = 0; g < count && rc == kErrNone; ++g) {
        const uint32_t row = start + i;
        for (uint16_t c = 0; c < cols && rc == kErrNone; ++c) {
            if (flags != nullptr && flags[c]) continue;
            rc = KS_ParamCellCopy(&result->columns[at], &source->columns[c], row, addTerminator,
                                  trimFixed);
            if (rc == kErrNone) result->columns_in_use = ++at;
        }
        if (i + 1 < n && row + 1 < have) ++i;
    }
    if (rc != kErrNone) {
        RowBufferFree(result);
        free(flags);
        return rc;
    }
    result->row_count = 1;
    *out = result;
    if (dropNull) {
        *nullCount = dropped;
        *nullFlags = flags;
    }
    return kErrNone;
}
