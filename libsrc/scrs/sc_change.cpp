// Row changes through a cursor: the searched UPDATE, DELETE and INSERT statements the
// layer writes against the cursor's table, with each row's key values as parameters,
// run on the first auxiliary statement.  SetPos (rows of the rowset) and the bulk
// operations (rows by bookmark) both come here.
//
// Statements name the table and its columns by the catalog's names, every name quoted
// with embedded quotes doubled; a result column is written by the table column it
// reads (its base column), never by the label the SELECT gave it.  Each statement
// also requires that the table's name still reaches the table the cursor opened, and
// that the columns it names are still the ones the cursor read (sc_table_ident.cpp):
// a statement that finds otherwise changes nothing, and the row fails with a record
// that says the table changed.
//
// With values concurrency each statement also requires the row's columns to hold the
// very values the cursor last fetched: not values equal to them (an interval of
// '1 mon' equals one of '30 days', numeric 1.50 equals 1.5, a case-insensitive
// collation makes 'abc' equal 'ABC'), whatever settings (time zone, interval and date
// styles, float digits, search_path, xmloption) the session had when the cursor read
// them and has now.  The statement that read the row also read a digest of the binary
// forms of its columns (sc_row_digest.cpp: the type's send function, which writes
// exactly what is stored and depends on no setting), and the change requires the row
// to give that digest still: -0 is not 0, a NaN keeps its sign, and the text the
// cursor fetched is never read again.  A type without a binary form is digested by
// its text as the reading statement wrote it, with the settings it was written under,
// so a setting changed since is a conflict, never a lost change.  A table whose
// columns were not read, or a server before 8.0, falls back to the type's
// equality where it has one the cursor knows, else to the output texts of both
// values, written now (json, xml, the geometric types: every change shows, also where
// the type's own operator is loose, as box's compares areas).  Values the cursor holds in their type
// (booleans, bytes, whose equality is sameness) travel in the column's type.  A NULL
// equals a NULL.  The row itself is still found by its key's equality, as the server
// finds it.  A row the statement finds no longer matching changes nothing: it is a
// conflict, reported as such, never as a change.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_sql_names.h"
#include "drv_pgr95/rowset.h"
#include "scrs/ks.h"
#include "scrs/sc_change.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "scrs/sc_row_digest.h"
#include "scrs/sc_row_run.h"
#include "scrs/sc_seen.h"
#include "scrs/sc_values_written.h"
#include "scrs/ss.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

namespace {

SCS_COLDESC *ColAt(SCR_ARRAY *a, uint32_t i) {
    return static_cast<SCS_COLDESC *>(SCR_ArrayAt(a, i));
}

uint32_t KeyCount(const SCS *scs) {
    return scs->keyset != nullptr && scs->keyset->key_cols != nullptr
               ? scs->keyset->key_cols->count
               : 0;
}

// A name as the statements write it: quoted, embedded quotes doubled, whether the
// descriptor kept it quoted or as the server reads it unquoted.
std::string Ident(const SCS *scs, const char *name) {
    const char q = scs->quoteChar != 0 ? scs->quoteChar : '"';
    return ScIdentQuoted(ScIdentUnquote(name, q), q);
}

// The cursor's table by its schema and name as the server resolved them at open
// (Guard makes sure the name still belongs to that table).
std::string TargetTable(const SCS *scs) {
    auto *t = static_cast<SCR_TBLDESC *>(SCR_ArrayAt(scs->tables, 0));
    std::string out;
    if (t->owner != nullptr && t->owner[0] != '\0') {
        out += Ident(scs, t->owner);
        out += '.';
    }
    out += Ident(scs, t->name);
    return out;
}

// A name as the server reads it: without its quotes.
std::string Unquoted(const SCS *scs, const std::string &name) {
    return ScIdentUnquote(name, scs->quoteChar != 0 ? scs->quoteChar : '"');
}

// The names of the key columns, unquoted.
std::vector<std::string> KeyNames(const SCS *scs) {
    std::vector<std::string> out;
    for (uint32_t k = 0; k < KeyCount(scs); ++k)
        out.push_back(Unquoted(scs, ColAt(scs->keyset->key_cols, k)->name));
    return out;
}

// What every statement through the cursor requires, "c1 AND c2" or empty: the table's
// name still reaches the table the cursor opened, and the columns `names` (unquoted)
// are still those the cursor read.
std::string Guard(const SCS *scs, const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &c :
         {ScChangedTableCondition(scs), ScChangedColumnsCondition(scs, names)})
        if (!c.empty()) out += (out.empty() ? "" : " AND ") + c;
    return out;
}

// "SELECT t, c": the first columns of a statement's why (ScRowStatement), 1 or 0
// each, whether the table and the columns `names` are still the cursor's.
std::string WhySelect(const SCS *scs, const std::vector<std::string> &names) {
    auto flag = [](const std::string &condition) {
        return condition.empty() ? std::string("1")
                                 : "CASE WHEN " + condition + " THEN 1 ELSE 0 END";
    };
    return "SELECT " + flag(ScChangedTableCondition(scs)) + ", " +
           flag(ScChangedColumnsCondition(scs, names));
}

// " WHERE k1 OPERATOR(pg_catalog.=) ? AND ...": the key matched by the server's own
// equality, which no "=" of the application's schemas takes over.
std::string KeyWhere(const SCS *scs) {
    std::string out = " WHERE ";
    for (uint32_t i = 0; i < KeyCount(scs); ++i) {
        if (i > 0) out += " AND ";
        out += Ident(scs, ColAt(scs->keyset->key_cols, i)->name);
        out += " " + PgCatalogOp("=") + " ?";
    }
    return out;
}

// The parameter description of a value of result column p (1-based).
ParamTypeDesc DescOfResult(const SCS *scs, uint16_t p) {
    const ColumnDesc &d = scs->colDescs[p - 1];
    SCS_COLDESC tmp{};
    tmp.sql_type = static_cast<int16_t>(d.sql_type);
    tmp.size = d.column_size;
    tmp.digits = d.decimal_digits;
    ParamTypeDesc out{};
    scs_p_ParamDescFromCol(&tmp, &out);
    return out;
}

// Posts a refusal on the cursor's statement.
int Refuse(SCS *scs, const std::string &text, int code) {
    auto *owner = static_cast<PgStmtRec *>(scs->stmt);
    if (owner != nullptr) PgPostErrorText(&owner->errors, text.c_str(), code);
    return code;
}

// The base column of result column p (1-based), quoted: the table column the select
// item reads.  An expression, or a column the layer cannot tie to the table, has none.
int BaseColumn(SCS *scs, uint16_t p, std::string *out) {
    int rc = scs_p_DescribeResult(scs);
    if (rc != kErrNone) return rc;
    if (p == 0 || p > scs->colDescCount) return kErrColumnNumber;
    if (scs->selectColumns == nullptr || p > scs->selectColumns->count ||
        ColAt(scs->selectColumns, p - 1u)->item_kind != kScsItemColumn)
        return Refuse(scs,
                      "Result column " + std::to_string(p) +
                          " is not a column of the table: it cannot be updated or added",
                      kErrGeneral);
    *out = Ident(scs, ColAt(scs->selectColumns, p - 1u)->name);
    return kErrNone;
}

// The result columns (0-based) whose fetched values a values-concurrency statement
// compares one by one: the select items that are columns of the table, long ones
// included (the server compares text and bytes of any length), but those the row's
// digest covers (ScDigestColumns).
std::vector<uint16_t> ComparedColumns(SCS *scs) {
    std::vector<uint16_t> out;
    if (scs->concurrency != kConcurValues || scs->selectColumns == nullptr ||
        scs->tableColumns == nullptr || scs->concValues == nullptr)
        return out;
    const std::vector<uint16_t> digested = ScDigestColumns(scs);
    const uint32_t n = scs->selectColumns->count;
    for (uint32_t i = 0; i < n && i < scs->concValues->columns_in_use && i < scs->colDescCount; ++i) {
        SCS_COLDESC *c = ColAt(scs->selectColumns, i);
        if (c->item_kind != kScsItemColumn) continue;
        if (scs_p_ColDescFind(scs->tableColumns, c, nullptr) == nullptr) continue;
        if (std::find(digested.begin(), digested.end(), i) != digested.end()) continue;
        out.push_back(static_cast<uint16_t>(i));
    }
    return out;
}

// Servers from 9.1 on have format(), whose %L writes a value with its type's output
// function, quoted, and NULL as NULL.
constexpr int32_t kServerWithFormat = 9001000;
// Servers from 12 on write every float4 so that it reads back exactly (before, only
// float8 under the driver's extra_float_digits).
constexpr int32_t kServerShortestFloats = 12000000;
// SQL_VARCHAR: a parameter of this type is sent as a literal without a cast.
constexpr int16_t kSqlVarchar = 12;
constexpr int16_t kSqlInteger = 4;

// Whether the server compares values of built-in type `oid` with an equality of the
// type's own (its default btree operator class's) and reads back exactly the text it
// writes for them under any setting the driver leaves the session: numbers, text,
// dates and times (written in ISO style, with their offsets), addresses, bit strings,
// jsonb, and arrays of these.
bool HasEquality(uint32_t oid, int32_t serverVersion) {
    static constexpr uint32_t kTypes[] = {
        16, 17, 18, 19, 20, 21, 23, 25, 26, 701, 1042, 1043, 1082, 1083, 1114, 1184, 1186, 1266,
        1560, 1562, 1700, 2950, 3802, 869, 650, 829, 774,
        // their arrays
        1000, 1001, 1002, 1003, 1016, 1005, 1007, 1009, 1028, 1022, 1014, 1015, 1182, 1183,
        1115, 1185, 1187, 1270, 1561, 1563, 1231, 2951, 3807, 1041, 651, 1040, 775};
    if (oid == 700 || oid == 1021) return serverVersion >= kServerShortestFloats;  // float4
    return std::find(std::begin(kTypes), std::end(kTypes), oid) != std::end(kTypes);
}

// How compared column i (0-based) is compared with the value the cursor read.
enum class Compare : uint8_t {
    kInType,    // the value sent in the result column's type (values held in their type,
                // and every value on servers before 9.1 that none of the others serves)
    kTime,      // a time of day held to the second, to the second
    kEquality,  // the text read, read by the server in the column's type: its equality
    kOutput,    // the text read, read in the column's type: both values' output texts
};

Compare CompareOf(const SCS *scs, uint16_t i) {
    const StorageType storage = scs->concValues->columns[i].storage_type;
    if (!ScTextStorage(storage)) return storage == kStoreTime ? Compare::kTime : Compare::kInType;
    const PgConnRec *conn = ScsConnRec(scs->backendConn);
    const int32_t version = conn != nullptr ? conn->serverVersion : 0;
    const uint32_t oid = scs->colDescs[i].native_type;
    if (HasEquality(oid, version)) return Compare::kEquality;
    return version >= kServerWithFormat ? Compare::kOutput : Compare::kInType;
}

// " AND <c> IS NOT DISTINCT FROM ?" for each compared column, as CompareOf says.  The
// text the cursor read is sent without a cast, so that the server reads it as a value
// of the column's type: beside the column in the comparison, or as the other branch
// of a CASE that never takes the column.  Then, when the cursor reads a digest of
// the row, " AND <digest> = ?": the columns it covers digest now as they did when the
// row was read.
std::string CompareText(SCS *scs, const std::vector<uint16_t> &compared, bool digest) {
    std::string out;
    for (uint16_t i : compared) {
        const std::string name = Ident(scs, ColAt(scs->selectColumns, i)->name);
        out += " AND ";
        switch (CompareOf(scs, i)) {
        case Compare::kOutput:
            out += PgCatalogName("format") + "('%L', " + name + ") " + PgCatalogOp("=") + " " +
                   PgCatalogName("format") + "('%L', CASE WHEN false THEN " + name + " ELSE ? END)";
            break;
        case Compare::kTime: {
            const std::string interval = PgCatalogName("interval");
            out += PgCatalogName("date_trunc") + "('second', CAST(CAST(" + name + " AS " +
                   PgCatalogName("time") + ") AS " + interval +
                   ")) IS NOT DISTINCT FROM CAST(? AS " + interval + ")";
            break;
        }
        case Compare::kEquality:
        case Compare::kInType:
            out += name + " IS NOT DISTINCT FROM ?";
            break;
        }
    }
    if (digest) out += " AND " + ScDigestChangeText(scs) + " " + PgCatalogOp("=") + " ?";
    return out;
}

// The parameter description of a value of SQL type `sqlType` and size `size`: a
// row's digest is text (SQL_VARCHAR, 32), a flag of ValuesToWrite an integer.
ParamTypeDesc DescOfType(int16_t sqlType, int32_t size) {
    SCS_COLDESC tmp{};
    tmp.sql_type = sqlType;
    tmp.size = size;
    ParamTypeDesc out{};
    scs_p_ParamDescFromCol(&tmp, &out);
    return out;
}

// The parameter description of compared column i: text (no cast, so that the server
// reads the literal in the column's type), or the result column's type.
ParamTypeDesc DescOfCompared(SCS *scs, uint16_t i) {
    const Compare how = CompareOf(scs, i);
    if (how == Compare::kInType || how == Compare::kTime)
        return DescOfResult(scs, static_cast<uint16_t>(i + 1));
    return DescOfType(kSqlVarchar, scs->colDescs[i].column_size);
}

// Whether anything takes the rows the cursor changed, read back: the values a
// values-concurrency change compares, an updatable static cursor's copy of its rows,
// the digests of a keyset-driven or mixed cursor, a dynamic cursor's row versions.
bool ReadBackWanted(const SCS *scs) {
    return scs->concurrency == kConcurValues || scs->cursorType == kCursorKeyset ||
           (scs->cursorType == kCursorStatic && scs->hiddenKeyColumns > 0) ||
           (scs->cursorType == kCursorDynamic && scs->rowVersioning != 0 &&
            scs->rowVersions.state == kRvcOn);
}

// Row r of an updatable static cursor's set becomes row j of `values` followed by key
// row k of `keys`, as the set holds its rows.
int StaticRowPut(SCS *scs, int64_t r, const RowBuffer *values, uint32_t j, const RowBuffer *keys,
                 uint32_t k) {
    if (r < 0 || r > INT32_MAX) return kErrGeneral;
    RowBuffer *row = nullptr, *key = nullptr;
    int rc = RowBufferCreateLike(&row, values, 1);
    if (rc == kErrNone) rc = RowBufferCopyRow(row, values, 0, j, false);
    if (rc == kErrNone) rc = RowBufferCreateLike(&key, keys, 1);
    if (rc == kErrNone) rc = RowBufferCopyRow(key, keys, 0, k, false);
    if (rc == kErrNone) rc = RowBufferJoinColumns(key, row);
    if (rc == kErrNone) rc = SS_PutRow(scs->staticSet, static_cast<int32_t>(r), key, 0);
    RowBufferFree(row);
    RowBufferFree(key);
    return rc;
}

// Whether value `c` of row `row` of the values may differ from key column k of key row
// `keyRow`: true unless both read as the same text.
bool KeyValueChanged(const SCS *scs, const RowBuffer *values, uint32_t row, uint16_t c,
                     uint32_t keyRow, uint32_t k) {
    std::string sent, held;
    return !ScCellText(&values->columns[c], row, &sent) ||
           !ScCellText(&scs->keyset->keys->columns[k], keyRow, &held) || sent != held;
}

// Key row `keyRow` of the cursor (cursor row r) becomes row 0 of `key`: in the keys
// held in memory, in a spilled keyset's files, and in a static cursor's set, whose
// rows carry their keys after their values.
int KeyRowPut(SCS *scs, int32_t r, uint32_t keyRow, const RowBuffer *key) {
    KSD *ksd = scs->keyset;
    int rc = RowBufferCopyRow(ksd->keys, key, keyRow, 0, false);
    if (rc != kErrNone) return rc;
    if (scs->cursorType == kCursorKeyset && scs->keysetSize == 0 && ksd->cache.state == kDscSpilled)
        return DSC_PutRow(&ksd->cache, r, ksd->keys, keyRow);
    if (scs->cursorType != kCursorStatic || scs->hiddenKeyColumns == 0) return kErrNone;
    RowBuffer *row = nullptr;
    rc = SS_GetRows(scs->staticSet, r, 1, &row);
    if (rc == kErrNone && RowBufferRows(row->row_count) != 1) rc = kErrGeneral;
    for (uint16_t c = 0; rc == kErrNone && c < scs->hiddenKeyColumns; ++c)
        rc = RowBufferRemoveColumn(row, static_cast<uint16_t>(row->columns_in_use - 1));
    if (rc == kErrNone) rc = StaticRowPut(scs, r, row, 0, ksd->keys, keyRow);
    RowBufferFree(row);
    return rc;
}

// A row whose update wrote new values into its key columns is reached by its new key
// from then on: the key the cursor holds for it becomes the key as the server now
// holds it, read by the values the update sent (and the key values it did not
// write).  Only rows whose written key values differ from the held ones as text are
// read.  A new key that finds no row (another connection changed it meanwhile)
// leaves the old one: the row then reads as deleted.  0, or the first error that kept
// a row's new key out of the cursor (the row then keeps its old one).
int FollowKeyChanges(SCS *scs, const std::vector<ScRowChange> &rows, const int16_t *statuses,
                     const ScValuesWritten &written) {
    const uint32_t keyCount = KeyCount(scs);
    // keyWrite[k]: the written column that writes key column k, or -1.
    std::vector<int32_t> keyWrite(keyCount, -1);
    bool any = false;
    for (size_t w = 0; w < written.columns.size(); ++w)
        for (uint32_t k = 0; k < keyCount; ++k)
            if (Ident(scs, ColAt(scs->keyset->key_cols, k)->name) == written.columns[w].name) {
                keyWrite[k] = static_cast<int32_t>(w);
                any = true;
            }
    if (!any) return kErrNone;
    std::string text = "SELECT ";
    std::vector<ParamTypeDesc> descs(keyCount);
    for (uint32_t k = 0; k < keyCount; ++k) {
        text += (k > 0 ? ", " : "") + Ident(scs, ColAt(scs->keyset->key_cols, k)->name);
        scs_p_ParamDescFromCol(ColAt(scs->keyset->key_cols, k), &descs[k]);
    }
    text += " FROM " + TargetTable(scs) + KeyWhere(scs);
    const std::string guard = Guard(scs, KeyNames(scs));
    if (!guard.empty()) text += " AND " + guard;
    const BackendOps *ops = scs->iface->ops;
    int first = kErrNone;
    for (size_t i = 0; i < rows.size(); ++i) {
        const ScRowChange &r = rows[i];
        if (statuses[i] != kRowUpdated || r.statusRow < 0) continue;
        std::vector<ScParamCell> cells;
        bool changed = false;
        const auto valueRow = static_cast<uint32_t>(r.valueRow);
        for (uint32_t k = 0; k < keyCount; ++k) {
            const int32_t from = keyWrite[k] >= 0 ? written.Taken(valueRow, static_cast<size_t>(keyWrite[k])) : -1;
            if (from < 0) {
                cells.push_back({scs->keyset->keys, r.keyRow, static_cast<uint16_t>(k), false});
                continue;
            }
            const auto c = static_cast<uint16_t>(from);
            changed = changed || KeyValueChanged(scs, written.values, valueRow, c, r.keyRow, k);
            cells.push_back({written.values, valueRow, c, true});
        }
        if (!changed) continue;
        RowBuffer *params = nullptr;
        RowBuffer key{};
        int rc = ScParamRow(scs, cells, &params);
        if (rc == kErrNone)
            rc = ops->DRV_ExecDirect(scs->auxStmt, text.c_str(), params,
                                     scs->needParamDescs ? static_cast<uint16_t>(keyCount) : 0,
                                     descs.data());
        if (rc == kErrNone) rc = ops->DRV_Fetch(scs->auxStmt, 2, &key);
        ops->DRV_CloseCursor(scs->auxStmt);
        if (rc == kErrNone && RowBufferRows(key.row_count) == 1)
            rc = KeyRowPut(scs, r.statusRow, r.keyRow, &key);
        RowBufferClear(&key);
        if (rc != kErrNone) {
            log_error("The cursor could not read the new key of a row it changed: %d", rc);
            if (PgStmtRec *aux = ScsStmtRec(scs->auxStmt)) PgErrListClear(&aux->errors);
            if (first == kErrNone) first = rc;
        }
    }
    return first;
}

// After the cursor's own update, the rows it changed follow a new key they were
// given (FollowKeyChanges), then are read back and become what the cursor has read of
// them: the values its next change compares, a static cursor's own copy (it shows
// its own updates), and the digest or row version that tells a later fetch whether
// another connection changed them since.  A row that cannot be read keeps what the
// cursor held (its next change under values concurrency is then a conflict, never a
// silent overwrite).  0, or the error that kept the cursor from taking the rows in.
int OwnChangesReadBack(SCS *scs, const std::vector<ScRowChange> &rows, const int16_t *statuses,
                       const ScValuesWritten &written) {
    const int followed = FollowKeyChanges(scs, rows, statuses, written);
    if (!ReadBackWanted(scs)) return followed;
    std::vector<size_t> changed;
    for (size_t i = 0; i < rows.size(); ++i)
        if (statuses[i] == kRowUpdated) changed.push_back(i);
    if (changed.empty()) return kErrNone;
    const auto n = static_cast<uint32_t>(changed.size());
    RowBuffer *keys = nullptr;
    Rowset *read = nullptr;
    int rc = RowBufferCreateLike(&keys, scs->keyset->keys, n);
    for (uint32_t j = 0; rc == kErrNone && j < n; ++j)
        rc = RowBufferCopyRow(keys, scs->keyset->keys, j, rows[changed[j]].keyRow, false);
    if (rc == kErrNone) rc = RowsetCreate(&read, static_cast<int32_t>(n));
    std::vector<int16_t> placed(n, kRowSuccess);
    uint32_t missing = 0;
    if (rc == kErrNone) rc = scs_p_RowsByKeys(scs, read, keys, 0, n, placed.data(), &missing);
    const bool keyedStatic = scs->cursorType == kCursorStatic && scs->hiddenKeyColumns > 0;
    for (uint32_t j = 0; rc == kErrNone && j < n; ++j) {
        if (placed[j] == kRowDeleted) continue;
        const ScRowChange &r = rows[changed[j]];
        if (scs->concValues != nullptr && r.compareRow >= 0)
            rc = RowBufferCopyRow(scs->concValues, read->rows, static_cast<uint32_t>(r.compareRow), j,
                                  false);
        if (rc == kErrNone && keyedStatic) rc = StaticRowPut(scs, r.statusRow, read->rows, j, keys, j);
    }
    if (rc == kErrNone) rc = ScRowsSeen(scs, keys, 0, read->rows, placed.data(), false);
    if (rc != kErrNone) log_error("The cursor could not read back the rows it changed: %d", rc);
    RowBufferFree(keys);
    RowsetFree(&read);
    return followed != kErrNone ? followed : rc;
}

constexpr uint16_t kScChangeAdd = 4;

// What every change through the cursor needs before its statement is written: a table
// (with a key, to update or delete its rows), a cursor that may change it, the values
// of the columns named (update and add), the auxiliary statement and the result's
// descriptions.  0 or the refusal.  Whether the table is still the cursor's is for the
// statement itself to make sure (Guard): asked before, the answer could change before
// the statement runs.
int ReadyForChange(SCS *scs, uint16_t op, const RowBuffer *values, const uint16_t *columns,
                   uint16_t columnCount) {
    if (scs->tables == nullptr || scs->tables->count == 0)
        return Refuse(scs, "The cursor has no table to change", kErrGeneral);
    if (op != kScChangeAdd && KeyCount(scs) == 0)
        return Refuse(scs, "The cursor's rows have no key: they cannot be changed", kErrGeneral);
    int rc = scs_p_CheckUpdatable(scs);
    if (rc != kErrNone) return rc;
    if (scs->concurrency == kConcurReadOnly) return kErrArgumentValue;
    if (op != kScChangeDelete && (values == nullptr || columns == nullptr || columnCount == 0 ||
                                  values->columns_in_use < columnCount))
        return kErrArgumentValue;
    if ((rc = ScAuxStmtEnsure(scs)) != kErrNone) return rc;
    return scs_p_DescribeResult(scs);
}

// The key columns' parameter descriptions, in order.
std::vector<ParamTypeDesc> KeyDescs(const SCS *scs) {
    std::vector<ParamTypeDesc> out(KeyCount(scs));
    for (uint32_t k = 0; k < out.size(); ++k)
        scs_p_ParamDescFromCol(ColAt(scs->keyset->key_cols, k), &out[k]);
    return out;
}

// The UPDATE (of the table columns `written` names, their values' columns standing
// for the result columns `columns`) or DELETE of one row by its key and, with values
// concurrency, the values `compared` the cursor read.  It changes nothing unless the
// key matches that one row alone: a key that is no longer unique (the table's key
// changed since the cursor read its keys) never changes several rows; nor unless the
// table and the columns it names are still the cursor's.  Each row's values: the new
// values (a column written with flags: a flag before each of its values, the value
// whose flag is 1 written, the server's kept where none is), the key, the compared
// values, the key again.  An UPDATE of no column sets column `selfColumn` to itself.
int ChangeStatement(SCS *scs, bool update, const uint16_t *columns, const ScValuesWritten *written,
                    uint16_t selfColumn, const std::vector<uint16_t> &compared, int32_t digestAt,
                    ScRowStatement *out) {
    ScRowStatement &s = *out;
    std::vector<std::string> names = KeyNames(scs);  // every column the statement names
    if (update) {
        s.text = "UPDATE " + TargetTable(scs) + " SET ";
        for (size_t w = 0; w < written->columns.size(); ++w) {
            const ScWrittenColumn &column = written->columns[w];
            const std::string &name = column.name;
            s.text += w > 0 ? ", " : "";
            if (column.flags.empty()) {
                s.text += name + " = ?";
                s.descs.push_back(DescOfResult(scs, columns[column.from[0]]));
            } else {
                // Each row writes the item its flag names, or keeps the server's value.
                s.text += name + " = CASE";
                for (uint16_t from : column.from) {
                    s.text += " WHEN ? " + PgCatalogOp("=") + " 1 THEN ?";
                    s.descs.push_back(DescOfType(kSqlInteger, 10));
                    s.descs.push_back(DescOfResult(scs, columns[from]));
                }
                s.text += " ELSE " + name + " END";
            }
            names.push_back(Unquoted(scs, name));
        }
        // A row the application changed nothing of is still updated (its triggers
        // run), by result column `selfColumn` given its own value: one the cursor may
        // write, where a key the server computes (an identity GENERATED ALWAYS) may
        // not be.
        if (written->columns.empty()) {
            std::string name;
            const int rc = BaseColumn(scs, selfColumn, &name);
            if (rc != kErrNone) return rc;
            s.text += name + " = " + name;
            names.push_back(Unquoted(scs, name));
        }
    } else {
        s.text = "DELETE FROM " + TargetTable(scs);
    }
    for (uint16_t i : compared) names.push_back(Unquoted(scs, ColAt(scs->selectColumns, i)->name));
    if (digestAt >= 0)
        for (uint16_t i : ScDigestColumns(scs))
            names.push_back(Unquoted(scs, ColAt(scs->selectColumns, i)->name));
    const std::string keyCount =
        "SELECT " + PgCatalogName("count") + "(*) FROM " + TargetTable(scs) + KeyWhere(scs);
    const std::string guard = Guard(scs, names);
    s.text += KeyWhere(scs) + CompareText(scs, compared, digestAt >= 0) + " AND (" + keyCount + ") " +
              PgCatalogOp("=") + " 1" +
              (guard.empty() ? "" : " AND " + guard);
    s.check = WhySelect(scs, names);
    s.why = s.check + ", (" + keyCount + ")";
    s.whyDescs = KeyDescs(scs);
    s.keyed = true;
    s.descs.insert(s.descs.end(), s.whyDescs.begin(), s.whyDescs.end());
    for (uint16_t i : compared) s.descs.push_back(DescOfCompared(scs, i));
    if (digestAt >= 0) s.descs.push_back(DescOfType(kSqlVarchar, 32));
    s.descs.insert(s.descs.end(), s.whyDescs.begin(), s.whyDescs.end());
    return s.descs.size() > UINT16_MAX ? kErrGeneral : kErrNone;
}

// The rows to change, their values in ChangeStatement's order: row r's new values
// (update: `written`), key, compared values and digest (column `digestAt` of the
// values compared, -1: none; NULL for a row a fetch found deleted, which then matches
// no row).  A row the cursor holds deleted or in error has no row to change (HY109),
// and one whose fetched values (or their digest) the cursor does not hold cannot be
// compared.
std::vector<ScRow> ChangeRows(const SCS *scs, const std::vector<ScRowChange> &rows,
                              const ScValuesWritten *written, const std::vector<uint16_t> &compared,
                              int32_t digestAt) {
    const bool comparing = !compared.empty() || digestAt >= 0;
    std::vector<ScRow> out(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const ScRowChange &r = rows[i];
        ScRow &row = out[i];
        row.number = r.number;
        row.leftOut = r.ignored;
        if (r.gone)
            row.refusal = kErrCursorPosition;
        else if (comparing && r.compareRow < 0)
            row.refusal = kErrGeneral;
        else if (digestAt >= 0 && scs->concValues->columns_in_use <= static_cast<uint32_t>(digestAt))
            row.refusal = kErrGeneral;
        if (row.leftOut || row.refusal != kErrNone) continue;
        for (uint16_t k = 0; k < KeyCount(scs); ++k)
            row.keyCells.push_back({scs->keyset->keys, r.keyRow, k, false});
        const auto valueRow = static_cast<uint32_t>(r.valueRow);
        if (written != nullptr) {
            for (const ScWrittenColumn &column : written->columns) {
                for (size_t j = 0; j < column.from.size(); ++j) {
                    if (!column.flags.empty()) row.cells.push_back({written->flags, valueRow, column.flags[j], false});
                    row.cells.push_back({written->values, valueRow, column.from[j], true});
                }
            }
        }
        row.cells.insert(row.cells.end(), row.keyCells.begin(), row.keyCells.end());
        for (uint16_t c : compared)
            row.cells.push_back({scs->concValues, static_cast<uint32_t>(r.compareRow), c, false});
        if (digestAt >= 0)
            row.cells.push_back({scs->concValues, static_cast<uint32_t>(r.compareRow),
                                 static_cast<uint16_t>(digestAt), false});
        row.cells.insert(row.cells.end(), row.keyCells.begin(), row.keyCells.end());
    }
    return out;
}

// The rows' statuses from what became of them, in `statuses` and, for the rows that
// ran, in the keyset: a changed row updated or deleted, one that failed or changed
// nothing in error.  A row left out shows its keyset status; a row the cursor holds
// deleted or in error, and rows taken back or never run, keep theirs in the keyset.
void ChangeStatusesSet(SCS *scs, bool update, const std::vector<ScRowChange> &rows,
                       const std::vector<ScRowResult> &results, int16_t *statuses) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const ScRowChange &r = rows[i];
        int16_t *held = r.statusRow >= 0 ? &scs->keyset->row_status[r.statusRow] : nullptr;
        statuses[i] = kRowError;
        switch (results[i].outcome) {
            case ScRowOutcome::kLeftOut:
                statuses[i] = held != nullptr ? *held : kRowSuccess;
                break;
            case ScRowOutcome::kChanged:
                statuses[i] = update ? kRowUpdated : kRowDeleted;
                if (held != nullptr) *held = statuses[i];
                break;
            case ScRowOutcome::kUnchanged:
            case ScRowOutcome::kFailed:
                if (held != nullptr && !r.gone) *held = kRowError;
                break;
            case ScRowOutcome::kTakenBack:
            case ScRowOutcome::kNotReached:
                break;
        }
    }
}

// The INSERT of one row's values of the result columns `columns`, which adds nothing
// unless the table and those columns are still the cursor's: its values are selected
// under that condition (the server reads each value as the column it goes to, as in
// VALUES).
int AddStatement(SCS *scs, const uint16_t *columns, const ScValuesWritten &written, ScRowStatement *out) {
    std::string list, markers;
    std::vector<std::string> names;
    for (size_t w = 0; w < written.columns.size(); ++w) {
        const ScWrittenColumn &column = written.columns[w];
        list += (w > 0 ? ", " : "") + column.name;
        markers += w > 0 ? ", ?" : "?";
        out->descs.push_back(DescOfResult(scs, columns[column.from[0]]));
        names.push_back(Unquoted(scs, column.name));
    }
    const std::string guard = Guard(scs, names);
    out->text = "INSERT INTO " + TargetTable(scs) + " ( " + list + " ) " +
                (guard.empty() ? "VALUES ( " + markers + " )" : "SELECT " + markers + " WHERE " + guard);
    out->why = out->check = WhySelect(scs, names);
    return out->descs.size() > UINT16_MAX ? kErrGeneral : kErrNone;
}

// What a change writes of `values` (ScValuesToWrite), each item's table column being
// its base column; `compared` (0-based result columns) are those the change compares
// with what the cursor read.  0, or the refusal of two items of one column given
// different values in a row (nothing is written), of an item that is no column of the
// table, or 16.
int ValuesToWrite(SCS *scs, const RowBuffer *values, const uint16_t *columns, uint16_t count,
                  const std::vector<uint16_t> &compared, ScValuesWritten *out) {
    std::vector<std::string> names(count);
    std::vector<bool> comparedItem(count, false);
    for (uint16_t c = 0; c < count; ++c) {
        const int rc = BaseColumn(scs, columns[c], &names[c]);
        if (rc != kErrNone) return rc;
        comparedItem[c] = std::find(compared.begin(), compared.end(), columns[c] - 1) != compared.end();
    }
    uint16_t a = 0, b = 0;
    const int rc = ScValuesToWrite(values, names, comparedItem, out, &a, &b);
    if (rc != kErrGeneral) return rc;
    return Refuse(scs,
                  "Column " + names[a] + " of the table is selected more than once, and result columns " +
                      std::to_string(columns[a]) + " and " + std::to_string(columns[b]) +
                      " hold different values for it: nothing is written",
                  kErrGeneral);
}

}  // namespace

int ScChangeRowsRun(SCS *scs, uint16_t op, const std::vector<ScRowChange> &rows,
                    const RowBuffer *values, const uint16_t *columns, uint16_t columnCount,
                    int16_t *statuses, int32_t *changed) {
    *changed = 0;
    for (size_t i = 0; i < rows.size(); ++i) statuses[i] = kRowError;
    const bool update = op == kScChangeUpdate;
    int rc = ReadyForChange(scs, op, values, columns, columnCount);
    if (rc != kErrNone) return rc;
    std::vector<ScRowResult> results;
    ScValuesWritten written;
    // The first column given is one the cursor writes.
    const uint16_t selfColumn = columns != nullptr && columnCount > 0 ? columns[0] : 0;
    try {
        const std::vector<uint16_t> compared = ComparedColumns(scs);
        const int32_t digestAt = scs->concValues != nullptr ? ScDigestAt(scs) : -1;
        if (update) {
            // The columns the change compares: one by one, or within the row's digest.
            std::vector<uint16_t> checked = compared;
            if (digestAt >= 0)
                for (uint16_t i : ScDigestColumns(scs)) checked.push_back(i);
            if ((rc = ValuesToWrite(scs, values, columns, columnCount, checked, &written)) != kErrNone)
                return rc;
        }
        ScRowStatement statement;
        rc = ChangeStatement(scs, update, columns, &written, selfColumn, compared, digestAt, &statement);
        if (rc != kErrNone) return rc;
        rc = ScRowsRun(scs, statement, ChangeRows(scs, rows, update ? &written : nullptr, compared, digestAt),
                       &results);
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    ChangeStatusesSet(scs, update, rows, results, statuses);
    *changed = scs->opRowCount = ScRowsChanged(results);
    if (rc != kErrNone) return rc;
    const int outcome = ScRowsOutcomeCode(results);
    if (update && OwnChangesReadBack(scs, rows, statuses, written) != kErrNone && outcome == kErrNone)
        return Refuse(scs,
                      "The rows were changed on the server, but the cursor could not take in what "
                      "it changed: it may show their values as they were",
                      kErrGeneralWarning);
    return outcome;
}

int ScAddRowsRun(SCS *scs, const RowBuffer *values, const uint16_t *columns, uint16_t columnCount,
                 int16_t *statuses, uint32_t n, int32_t firstNumber, int32_t *added) {
    *added = 0;
    for (uint32_t i = 0; i < n; ++i) statuses[i] = kRowError;
    int rc = ReadyForChange(scs, kScChangeAdd, values, columns, columnCount);
    if (rc != kErrNone) return rc;
    std::vector<ScRowResult> results;
    ScValuesWritten written;
    try {
        // An added row's values are all the application's: each column takes its first item.
        if ((rc = ValuesToWrite(scs, values, columns, columnCount, {}, &written)) != kErrNone) return rc;
        ScRowStatement statement;
        if ((rc = AddStatement(scs, columns, written, &statement)) != kErrNone) return rc;
        // Row by row, the ones the application left out (or gave no values for) aside.
        std::vector<ScRow> rows(n);
        const uint32_t have = RowBufferRows(values->row_count);
        for (uint32_t i = 0; i < n; ++i) {
            rows[i].number = firstNumber + static_cast<int32_t>(i);
            rows[i].leftOut = i >= have || values->columns[0].indicators[i] == kIndIgnoreRow;
            for (size_t w = 0; w < written.columns.size() && !rows[i].leftOut; ++w)
                rows[i].cells.push_back({written.values, i, written.columns[w].from[0], true});
        }
        rc = ScRowsRun(scs, statement, rows, &results);
    } catch (const std::bad_alloc &) {
        return kErrMemory;
    }
    for (uint32_t i = 0; i < n; ++i)
        statuses[i] = results[i].outcome == ScRowOutcome::kLeftOut   ? kRowNoRow
                      : results[i].outcome == ScRowOutcome::kChanged ? kRowAdded
                                                                     : kRowError;
    *added = scs->opRowCount = ScRowsChanged(results);
    return rc != kErrNone ? rc : ScRowsOutcomeCode(results);
}
