// The select list of an analysed SELECT as the result's columns: each select column
// tied to the table column it names, the select list spelt out (every "*" expanded,
// missing key columns appended, every output name the application wrote kept), and
// the column attributes that follow from it: base table, owner, qualifier and column,
// whether a column is a key column of its table or an expression.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt_cursor.h"
#include "scrs/ks.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "util/col_attr.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/utalloc.h"

namespace {

constexpr int16_t kAttrKeyColumn = 1053;
constexpr int16_t kAttrExpression = 1055;
constexpr int16_t kAttrBaseColumnName = 22;  // SQL_DESC_BASE_COLUMN_NAME
constexpr int16_t kAttrUpdatable = 10;        // SQL_DESC_UPDATABLE
constexpr uint32_t kReadOnly = 0;             // SQL_ATTR_READONLY

SCS_COLDESC *ColAt(SCR_ARRAY *a, uint32_t i) {
    return static_cast<SCS_COLDESC *>(SCR_ArrayAt(a, i));
}

bool Equal(const SCS *scs, const char *a, const char *b) {
    return scs_p_IdentEqual(a, b, scs->quoteChar, scs->quotedIdentCase, scs->identCase,
                            ScsScanCharset(scs)) != 0;
}

// The select column and the key column name the same column of the same table.
bool SameColumn(const SCS_COLDESC &a, const SCS_COLDESC &b) {
    return std::strcmp(a.name, b.name) == 0 && std::strcmp(a.table, b.table) == 0 &&
           std::strcmp(a.owner, b.owner) == 0 && std::strcmp(a.qualifier, b.qualifier) == 0;
}

void ReplaceText(char **field, const std::string &text) {
    char *copy = s_strdup(text.c_str());
    s_free(*field);
    *field = copy;
}

// The text of one select column in the rewritten list: the column (qualified when
// the statement has several tables) or the expression, and the output name the
// application wrote for it, so that the result column keeps its name.
std::string ItemText(const SCS *scs, const SCS_COLDESC &c) {
    std::string text = c.item_kind == kScsItemExpression
                           ? std::string(c.name)
                           : ScQualifiedName(scs->tables != nullptr ? scs->tables->count : 0, c);
    if (c.label[0] != '\0') {
        text += " AS ";
        text += c.label;
    }
    return text;
}

// The columns the server keeps of every row beside the table's own (and oid, for a
// table made with oids on servers before 12): it writes them itself, and takes no
// value for any of them.
bool SystemColumn(const SCS *scs, const char *name) {
    static constexpr const char *kNames[] = {"ctid", "xmin", "xmax", "cmin", "cmax", "tableoid", "oid"};
    const std::string bare = ScIdentUnquote(name, scs->quoteChar != 0 ? scs->quoteChar : '"');
    for (const char *n : kNames)
        if (bare == n) return true;
    return false;
}

}  // namespace

int scs_p_IsKeyColumn(const SCS *scs, const SCS_COLDESC *col) {
    SCR_ARRAY *keys = scs->keyset != nullptr ? scs->keyset->key_cols : nullptr;
    for (uint32_t i = 0; keys != nullptr && i < keys->count; ++i)
        if (SameColumn(*ColAt(keys, i), *col)) return 1;
    return 0;
}

int scs_p_IsExpressionColumn(const SCS_COLDESC *col) {
    return col->item_kind == kScsItemExpression ? 1 : 0;
}

int scs_p_SelectCol_ColDescComplete(SCS *scs) {
    if (scs->selectColumns == nullptr || scs->tableColumns == nullptr) return kErrNone;
    const char q = scs->quoteChar;
    const uint32_t tableCount = scs->tables != nullptr ? scs->tables->count : 0;
    for (uint32_t i = 0; i < scs->selectColumns->count; ++i) {
        SCS_COLDESC *s = ColAt(scs->selectColumns, i);
        if (s->item_kind != kScsItemColumn) continue;
        scs_p_IdentNormalize(s->name, sizeof s->name, q, scs->quotedIdentCase, scs->identCase,
                             scs_p_MayQuoteName(s->name, scs->dbmsName), ScsScanCharset(scs));
        scs_p_IdentNormalize(s->table, sizeof s->table, q, scs->quotedIdentCase, scs->identCase,
                             1, ScsScanCharset(scs));
        scs_p_IdentNormalize(s->owner, sizeof s->owner, q, scs->quotedIdentCase, scs->identCase,
                             1, ScsScanCharset(scs));
        // A system column is none of the table's own columns (a column of the table of
        // that name, found below, is): read-only.
        s->read_only = SystemColumn(scs, s->name);
        for (uint32_t j = 0; j < scs->tableColumns->count; ++j) {
            const SCS_COLDESC *t = ColAt(scs->tableColumns, j);
            if (!Equal(scs, s->name, t->name)) continue;
            const bool tied = tableCount == 1 || s->table[0] == '\0' ||
                              Equal(scs, s->table, t->table) ||
                              (t->alias[0] != '\0' && Equal(scs, s->table, t->alias));
            if (!tied) continue;
            if (s->owner[0] != '\0' && !Equal(scs, s->owner, t->owner)) continue;
            std::memcpy(s->table, t->table, sizeof s->table);
            std::memcpy(s->alias, t->alias, sizeof s->alias);
            std::memcpy(s->owner, t->owner, sizeof s->owner);
            std::memcpy(s->qualifier, t->qualifier, sizeof s->qualifier);
            std::memcpy(s->name, t->name, sizeof s->name);
            s->read_only = t->read_only;
            if (s->sql_type == 0) {
                s->sql_type = t->sql_type;
                s->size = t->size;
                s->digits = t->digits;
            }
            break;
        }
    }
    return kErrNone;
}

int scs_p_SelListAddKeysnXpandWC(SCS *scs, SCR_ARRAY *items, int *changed) {
    *changed = 0;
    if (items == nullptr || scs->selectColumns == nullptr) return kErrGeneral;
    bool wildcard = false, all = false;
    for (uint32_t i = 0; i < items->count && !all; ++i) {
        const int32_t kind = ColAt(items, i)->item_kind;
        if (kind == kScsItemTableAll) wildcard = true;
        if (kind == kScsItemAll) wildcard = all = true;
    }
    try {
        std::vector<uint32_t> missing;
        SCR_ARRAY *keys = scs->keyset != nullptr ? scs->keyset->key_cols : nullptr;
        if (scs->addKeyColumns && !all && keys != nullptr) {
            for (uint32_t k = 0; k < keys->count; ++k) {
                bool present = false;
                for (uint32_t i = 0; i < scs->selectColumns->count && !present; ++i)
                    present = SameColumn(*ColAt(scs->selectColumns, i), *ColAt(keys, k));
                if (!present) missing.push_back(k);
            }
        }
        if (missing.empty() && !wildcard) return kErrNone;
        // An expression longer than the descriptor holds cannot be written back whole:
        // the statement stays as the application wrote it.
        for (uint32_t i = 0; i < scs->selectColumns->count; ++i) {
            const SCS_COLDESC *c = ColAt(scs->selectColumns, i);
            if (c->item_kind == kScsItemExpression && std::strlen(c->name) >= kScsNameMax)
                return kErrNone;
        }
        int rc = SCR_SelListMark(&scs->analysis);
        if (rc != kErrNone) return rc;
        s_free(scs->analysis.rewritten);
        scs->analysis.rewritten = nullptr;
        std::string list;
        for (uint32_t i = 0; i < scs->selectColumns->count; ++i) {
            if (i > 0) list += ", ";
            list += ItemText(scs, *ColAt(scs->selectColumns, i));
        }
        for (uint32_t k : missing) {
            const SCS_COLDESC key = *ColAt(keys, k);
            list += ", ";
            list += ScQualifiedName(scs->tables != nullptr ? scs->tables->count : 0, key);
            if (!SCR_ArrayAppend(scs->selectColumns, &key)) return kErrMemory;
        }
        if ((rc = KS_MarkerSubstitute(&scs->analysis, list)) != kErrNone) return rc;
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    *changed = 1;
    return kErrNone;
}

int scs_p_ColAttribsGet(SCS *scs, uint32_t column, ColumnDesc *desc, uint16_t mask, uint16_t step,
                        uint16_t count, ColAttr *matrix) {
    if (!(scs->flags & SCS_COLATTRS_READY) || scs->selectColumns == nullptr || column == 0 ||
        column > scs->selectColumns->count)
        return kErrNone;
    const SCS_COLDESC *s = ColAt(scs->selectColumns, column - 1);
    const bool expression = scs_p_IsExpressionColumn(s) != 0;
    // Names as the catalog has them, without quotes; an expression has no base table
    // or column, its names stay empty.
    auto base = [&](const char *name) {
        return expression ? std::string() : ScIdentUnquote(name, scs->quoteChar);
    };
    // A column the server computes takes no value, nor does an expression of the
    // select list: described read-only, it is left out of the values an update or add
    // sends.
    const bool readOnly = expression || s->read_only;
    if (desc != nullptr) {
        if (mask & 0x2) ReplaceText(&desc->table_name, base(s->table));
        if (mask & 0x4) ReplaceText(&desc->schema_name, base(s->owner));
        if (mask & 0x8) ReplaceText(&desc->catalog_name, base(s->qualifier));
        if (readOnly)
            desc->nullable_updatable = (desc->nullable_updatable & ~kColumnUpdatableMask) |
                                       ((kReadOnly + 1) << kColumnUpdatableShift);
    }
    if (matrix == nullptr) return kErrNone;
    for (uint32_t i = 0, at = column; i < count; ++i, at += step) {
        ColAttr *e = &matrix[at];
        if (e->attribute == kAttrUpdatable && readOnly) e->value.integer = kReadOnly;
        if (e->attribute >= 0) continue;
        switch (-e->attribute) {
        case kAttrKeyColumn:
            e->value.integer = expression ? 0 : scs_p_IsKeyColumn(scs, s);
            e->attribute = kAttrKeyColumn;
            break;
        case kAttrExpression:
            e->value.integer = expression ? 1 : 0;
            e->attribute = kAttrExpression;
            break;
        case kAttrBaseColumnName:
            // The base column goes beside the label, never over it: the label stays
            // the output name the application wrote.
            if (mask & 0x1) {
                ReplaceText(&e->value.text, base(s->name));
                e->attribute = kAttrBaseColumnName;
            }
            break;
        default:
            break;
        }
    }
    return kErrNone;
}

int PgCursorColAttribs(PgStmtRec *stmt, uint16_t column, ColumnDesc *desc, uint16_t stride,
                       uint16_t attrCount, ColAttr *matrix) {
    try {
        return scs_p_ColAttribsGet(&stmt->cursor, column, desc, 0xF, stride, attrCount, matrix);
    } catch (const std::bad_alloc &) {
        // The names and attributes keep what the back-end gave them.
        return kErrNone;
    }
}
