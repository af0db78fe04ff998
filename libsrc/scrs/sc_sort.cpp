// The ORDER BY entries of a cursor's SELECT: read from the analysis, resolved where
// they name a select-list item (by number or by output name), normalised, and matched
// against the key columns; and the parameter descriptions the layer builds from
// column descriptors.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "util/error_code.h"
#include "scrs/ks.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "util/log.h"
#include "util/utalloc.h"

namespace {

SCS_SORTDESC *SortAt(SCR_ARRAY *a, uint32_t i) {
    return static_cast<SCS_SORTDESC *>(SCR_ArrayAt(a, i));
}
SCS_COLDESC *ColAt(SCR_ARRAY *a, uint32_t i) {
    return static_cast<SCS_COLDESC *>(SCR_ArrayAt(a, i));
}

// Owns an SCR_ARRAY for the length of a step.
struct Array {
    SCR_ARRAY *a;
    explicit Array(uint64_t size) : a(SCR_ArrayNew(size)) {}
    ~Array() { SCR_ArrayFree(&a, nullptr); }
};

// The column of a select-list item as an ORDER BY key: qualified by the table it
// belongs to, so that the server never reads it as an output name (an unqualified
// name in ORDER BY is an output column first).  A column written without table in a
// statement over several tables stays as written.
std::string SortExprFor(const SCS *scs, const SCS_COLDESC &col) {
    if (col.alias[0] == '\0' && col.table[0] == '\0' && scs->tables != nullptr &&
        scs->tables->count == 1) {
        auto *t = static_cast<const SCR_TBLDESC *>(SCR_ArrayAt(scs->tables, 0));
        return std::string(t->alias != nullptr && t->alias[0] != '\0' ? t->alias : t->name) + "." +
               col.name;
    }
    return ScQualifiedColumn(col);
}

bool NamesEqual(const SCS *scs, const char *a, const char *b) {
    return scs_p_IdentEqual(a, b, scs->quoteChar, scs->quotedIdentCase, scs->identCase,
                            ScsScanCharset(scs)) != 0;
}

// The 1-based select-list item an entry names by output name; 0 for none.  Only an
// entry written as a bare name can be an output name.
uint32_t LabelledItem(const SCS *scs, const SCS_SORTDESC &e, SCR_ARRAY *cols) {
    if (e.colnum != 0 || e.table[0] != '\0' || e.owner[0] != '\0') return 0;
    for (uint32_t i = 0; i < cols->count; ++i)
        if (NamesEqual(scs, ColAt(cols, i)->label, e.name)) return i + 1;
    return 0;
}

bool AnyLabel(SCR_ARRAY *items) {
    for (uint32_t i = 0; i < items->count; ++i)
        if (ColAt(items, i)->label[0] != '\0') return true;
    return false;
}

// Key k of the keyset matched by entry e: same name, and same table and owner where
// the entry names them (both sides normalised, compared exactly).
bool KeyMatches(const SCS_COLDESC &k, const SCS_SORTDESC &e) {
    if (std::strcmp(k.name, e.name) != 0) return false;
    if (e.table[0] != '\0' && std::strcmp(k.table, e.table) != 0) return false;
    if (e.owner[0] != '\0' && std::strcmp(k.owner, e.owner) != 0) return false;
    return true;
}

}  // namespace

int scs_p_SortColNumsResolve(SCS *scs) {
    if (scs->sortKeys == nullptr) return kErrGeneral;
    // Output names are looked for only where some item has one: the select columns
    // may cost catalog calls ("*").
    bool wanted = (scs->analysis.flags & SCR_F_ORDERBYNUM) != 0;
    if (!wanted) {
        Array items(sizeof(SCS_COLDESC));
        if (items.a == nullptr) return kErrMemory;
        int rc = SCR_SelectItemsGet(&scs->analysis, items.a);
        if (rc != kErrNone) return rc;
        wanted = AnyLabel(items.a);
    }
    if (!wanted) return kErrNone;
    Array cols(sizeof(SCS_COLDESC));
    if (cols.a == nullptr) return kErrMemory;
    int rc = scs_p_SelectColsGet(scs, cols.a);
    if (rc != kErrNone) return rc;
    try {
        for (uint32_t i = 0; i < scs->sortKeys->count; ++i) {
            SCS_SORTDESC *e = SortAt(scs->sortKeys, i);
            uint32_t n = e->colnum;
            if (n == 0) {
                n = LabelledItem(scs, *e, cols.a);
                if (n == 0) continue;
                // The statement now names this key by number too: the replacement of
                // numbers writes the column into it.
                scs->analysis.flags |= SCR_F_ORDERBYNUM;
                scs->analysisFlags |= SCR_F_ORDERBYNUM;
            }
            if (n > cols.a->count) return kErrSyntax;
            const SCS_COLDESC *c = ColAt(cols.a, n - 1);
            if (c->item_kind == kScsItemExpression) return kErrOrderExpression;
            e->colnum = n;
            if (!ScNameSet(e->expr, SortExprFor(scs, *c)) || !ScNameSet(e->name, c->name) ||
                !ScNameSet(e->table, c->table) || !ScNameSet(e->alias, c->alias) ||
                !ScNameSet(e->owner, c->owner) || !ScNameSet(e->qualifier, c->qualifier))
                return kErrGeneral;
            e->sql_type = c->sql_type;
            e->size = c->size;
            e->digits = c->digits;
        }
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    return kErrNone;
}

void scs_p_SortDescsNormalize(SCS *scs) {
    const char q = scs->quoteChar;
    for (uint32_t i = 0; scs->sortKeys != nullptr && i < scs->sortKeys->count; ++i) {
        SCS_SORTDESC *e = SortAt(scs->sortKeys, i);
        scs_p_IdentNormalize(e->name, sizeof e->name, q, scs->quotedIdentCase, scs->identCase,
                             scs_p_MayQuoteName(e->name, scs->dbmsName), ScsScanCharset(scs));
        if (e->table[0] == '\0') continue;
        const SCR_TBLDESC *byAlias = nullptr;
        for (uint32_t t = 0; scs->tables != nullptr && t < scs->tables->count && !byAlias; ++t) {
            auto *d = static_cast<const SCR_TBLDESC *>(SCR_ArrayAt(scs->tables, t));
            if (e->owner[0] == '\0' && d->alias != nullptr && NamesEqual(scs, d->alias, e->table))
                byAlias = d;
        }
        if (byAlias != nullptr) {
            ScNameSet(e->alias, byAlias->alias);
            ScNameSet(e->table, byAlias->name);
            ScNameSet(e->owner, byAlias->owner);
            continue;
        }
        scs_p_IdentNormalize(e->table, sizeof e->table, q, scs->quotedIdentCase, scs->identCase,
                             1, ScsScanCharset(scs));
        scs_p_IdentNormalize(e->owner, sizeof e->owner, q, scs->quotedIdentCase, scs->identCase,
                             1, ScsScanCharset(scs));
    }
}

int scs_p_SortDescsGet(SCS *scs) {
    if (scs == nullptr) return kErrGeneral;
    SCR_ArrayFree(&scs->sortKeys, nullptr);
    scs->sortKeys = SCR_ArrayNew(sizeof(SCS_SORTDESC));
    if (scs->sortKeys == nullptr) return kErrMemory;
    int rc = SCR_OrderByKeysGet(&scs->analysis, scs->sortKeys);
    scs->analysisFlags |= scs->analysis.flags;
    if (rc != kErrNone) return rc;
    if ((rc = scs_p_SortColNumsResolve(scs)) != kErrNone) return rc;
    scs_p_SortDescsNormalize(scs);
    return kErrNone;
}

SCS_COLDESC *scs_p_ColDescFind(SCR_ARRAY *entries, const SCS_COLDESC *key, uint32_t *index) {
    if (entries == nullptr || key == nullptr) return nullptr;
    for (uint32_t i = 0; i < entries->count; ++i) {
        SCS_COLDESC *c = ColAt(entries, i);
        if (std::strcmp(c->name, key->name) != 0) continue;
        if (key->table[0] != '\0' && std::strcmp(c->table, key->table) != 0) continue;
        if (key->owner[0] != '\0' && std::strcmp(c->owner, key->owner) != 0) continue;
        if (index != nullptr) *index = i;
        return c;
    }
    return nullptr;
}

int scs_p_OrderKeysMatch(SCS *scs) {
    if (scs->analysisFlags & SCR_F_GROUPBY) return kErrGroupBy;
    if (scs->analysisFlags & SCR_F_UNION) return kErrUnion;
    SCR_ARRAY *keys = scs->keyset != nullptr ? scs->keyset->key_cols : nullptr;
    const uint32_t k = keys != nullptr ? keys->count : 0;
    if (!(scs->analysisFlags & SCR_F_ORDERBY) || scs->sortKeys == nullptr) {
        scs->keyRangeCount = static_cast<uint16_t>(k);
        return kErrNone;
    }
    uint32_t matched = 0, nonKey = 0, lastMatch = 0;
    for (uint32_t i = 0; i < scs->sortKeys->count && matched < k; ++i) {
        SCS_SORTDESC *e = SortAt(scs->sortKeys, i);
        SCS_COLDESC *key = nullptr;
        for (uint32_t j = 0; j < k && key == nullptr; ++j)
            if (KeyMatches(*ColAt(keys, j), *e)) key = ColAt(keys, j);
        e->is_key = key != nullptr;
        if (key != nullptr) {
            key->order_pos = i + 1;
            e->sql_type = key->sql_type;
            e->size = key->size;
            e->digits = key->digits;
            ++matched;
            lastMatch = i + 1;
            continue;
        }
        ++nonKey;
        if (e->sql_type != 0) continue;
        if (scs->tableColumns == nullptr) {
            // A mixed cursor reaches here without the table columns: they are read now.
            scs->tableColumns = SCR_ArrayNew(sizeof(SCS_COLDESC));
            if (scs->tableColumns == nullptr) return kErrMemory;
            int rc = scs_p_GetTblColDescs(scs, scs->tables, 1, scs->tableColumns);
            if (rc != kErrNone) return rc;
        }
        SCS_COLDESC probe{};
        ScNameSet(probe.name, e->name);
        ScNameSet(probe.table, e->table);
        ScNameSet(probe.owner, e->owner);
        // A column left out of the table columns (a long one) keeps type 0: its
        // boundary values then go without a cast, typed by the column they meet.
        if (const SCS_COLDESC *c = scs_p_ColDescFind(scs->tableColumns, &probe, nullptr)) {
            e->sql_type = c->sql_type;
            e->size = c->size;
            e->digits = c->digits;
        }
    }
    scs->keyRangeCount = static_cast<uint16_t>(matched == k ? lastMatch : k + nonKey);
    return kErrNone;
}

void scs_p_KeyOrderPositions(SCS *scs) {
    SCR_ARRAY *keys = scs->keyset != nullptr ? scs->keyset->key_cols : nullptr;
    if (keys == nullptr || keys->count == 0 || scs->sortKeys == nullptr) return;
    for (uint32_t i = 0; i < scs->sortKeys->count; ++i) {
        const SCS_SORTDESC *e = SortAt(scs->sortKeys, i);
        for (uint32_t j = 0; j < keys->count; ++j) {
            if (KeyMatches(*ColAt(keys, j), *e)) {
                ColAt(keys, j)->order_pos = i + 1;
                break;
            }
        }
    }
}

namespace {

// Whether values of columns of SQL type t are written without a cast.  The back-end
// casts a value to the one server type its SQL type names, but columns of other types
// report these SQL types too: INTEGER the unsigned oid, xid and cid (a value above
// 2^31 - 1 is no int4), TIME a timetz and TIMESTAMP a timestamptz (a cast to time or
// timestamp drops the offset, and the session's zone may read a local time two ways).
// Every value the layer sends stands against a column ("k = ?", "SET c = ?", an
// INSERT's VALUES), so a literal without a cast takes that column's own type.
bool SentUncast(int32_t t) {
    constexpr int32_t kInteger = 4, kTime = 10, kTimestamp = 11;
    constexpr int32_t kTypeTime = 92, kTypeTimestamp = 93;
    return t == kInteger || t == kTime || t == kTypeTime || t == kTimestamp || t == kTypeTimestamp;
}

}  // namespace

void scs_p_ParamDescFromCol(const SCS_COLDESC *col, ParamTypeDesc *out) {
    const int32_t t = col->sql_type;
    int32_t c;
    switch (t) {
    case 4: case 5: case 7: case 9: case 10: case 11: case 91: case 92: case 93: case -6: case -7:
        c = t;
        break;
    case 6: case 8: c = 8; break;
    case -10: case -9: case -8: c = -8; break;
    case -4: case -3: case -2: c = -2; break;
    default: c = 1; break;
    }
    constexpr int32_t kVarchar = 12;  // no cast
    out->sqlType = static_cast<uint32_t>(SentUncast(t) ? kVarchar : t);
    out->derivedType = c;
    out->columnSize = static_cast<uint32_t>(col->size);
    out->decimalDigits = col->digits;
    out->direction = 1;
}

int ScParamDescsJoin(SCS *scs, std::initializer_list<std::span<const ParamTypeDesc>> runs) {
    uint64_t total = 0;
    for (const auto &run : runs) total += run.size();
    if (total > UINT16_MAX) return kErrGeneral;
    ParamTypeDesc *descs;
    try {
        descs = static_cast<ParamTypeDesc *>(s_alloc(total ? total : 1, sizeof(ParamTypeDesc)));
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    ParamTypeDesc *at = descs;
    for (const auto &run : runs) at = std::copy(run.begin(), run.end(), at);
    s_free(scs->auxParamDescs);
    scs->auxParamDescs = descs;
    scs->auxParamDescCount = static_cast<uint16_t>(total);
    return kErrNone;
}

int scs_p_ParamDescsAdd(SCS *scs, const SCS_COLDESC *cols, uint32_t n) {
    if (uint64_t{scs->auxParamDescCount} + n > UINT16_MAX) return kErrGeneral;
    std::vector<ParamTypeDesc> added;
    try {
        added.resize(n);
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    for (uint32_t i = 0; i < n; ++i) scs_p_ParamDescFromCol(&cols[i], &added[i]);
    return ScParamDescsJoin(scs, {{scs->auxParamDescs, scs->auxParamDescCount},
                                  {added.data(), added.size()}});
}
