// The digest of a row's compared values (see sc_row_digest.h).  The server writes each
// value with its type's send function, which gives the value exactly as stored,
// whatever the session's settings (search_path for a regclass, extra_float_digits for
// a float, xmloption for an xml fragment) and whatever sign a NaN carries: the digest
// read with the row and the one a change asks for are both the server's, so that the
// text the cursor fetched is never read again to judge a value.
//
// A type without a send function (contrib's cube, a composite holding an aclitem) has
// only its text, which follows settings the session may change between the read and
// the change (extra_float_digits, search_path), and one text may stand for two values
// under two settings (a regclass "rt" in one schema and in another).  Such columns
// are digested by their text together with the settings the server writes text by,
// beside the binary digest, in the statement that reads the row; the change asks the
// server for the same digest of the row as it writes it then.  A setting changed in
// between makes the digests differ, so the change is refused as a conflict: at worst
// a false conflict, never another connection's change written over.
//
// Every function and type is named by its schema: a function of the application's
// ahead of pg_catalog on the search_path (an md5 or a record_send of its own) cannot
// turn the check off.
#include "scrs/sc_row_digest.h"

#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_sql_names.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"

namespace {

SCS_COLDESC *ColAt(SCR_ARRAY *a, uint32_t i) {
    return static_cast<SCS_COLDESC *>(SCR_ArrayAt(a, i));
}

// The plain columns of the cursor's one table whose values are of form `form`.
std::vector<uint16_t> ColumnsOfForm(SCS *scs, ScValueForm form) {
    std::vector<uint16_t> out;
    if (scs->concurrency != kConcurValues || scs->selectColumns == nullptr ||
        scs->tableColumns == nullptr || scs->tables == nullptr || scs->tables->count != 1)
        return out;
    const char q = scs->quoteChar != 0 ? scs->quoteChar : '"';
    for (uint32_t i = 0; i < scs->selectColumns->count && i < UINT16_MAX; ++i) {
        SCS_COLDESC *c = ColAt(scs->selectColumns, i);
        if (c->item_kind != kScsItemColumn) continue;
        if (scs_p_ColDescFind(scs->tableColumns, c, nullptr) == nullptr) continue;
        if (ScColumnForm(scs, ScIdentUnquote(c->name, q)) != form) continue;
        out.push_back(static_cast<uint16_t>(i));
    }
    return out;
}

// "ROW(c1, c2)" of the select columns `columns`, qualified as the reading statements
// name them or unqualified as a change names its table's columns.
std::string RowOf(SCS *scs, const std::vector<uint16_t> &columns, bool qualified) {
    const char q = scs->quoteChar != 0 ? scs->quoteChar : '"';
    std::string row;
    for (uint16_t i : columns) {
        const SCS_COLDESC &c = *ColAt(scs->selectColumns, i);
        row += row.empty() ? "" : ", ";
        row += qualified ? ScQualifiedName(scs->tables->count, c)
                         : ScIdentQuoted(ScIdentUnquote(c.name, q), q);
    }
    return "ROW(" + row + ")";
}

// Servers from 8.4 on have IntervalStyle, from 9.0 on bytea_output.
constexpr int32_t kServerIntervalStyle = 8004000;
constexpr int32_t kServerByteaOutput = 9000000;

// ", <setting>, ..." of the settings by which the server writes a value's text: the
// same text read under other settings (a regclass's search_path, a float's digits)
// may stand for another value, so the text digest holds them too, and a setting
// changed between the read and the change is a conflict.
std::string SettingsOfText(const SCS *scs) {
    const PgConnRec *conn = ScsConnRec(scs->backendConn);
    const int32_t version = conn != nullptr ? conn->serverVersion : 0;
    std::string out;
    for (const char *name : {"search_path", "extra_float_digits", "DateStyle", "TimeZone", "lc_monetary",
                             "IntervalStyle", "bytea_output"}) {
        const std::string_view n(name);
        if ((n == "IntervalStyle" && version < kServerIntervalStyle) ||
            (n == "bytea_output" && version < kServerByteaOutput))
            continue;
        out += ", " + PgCatalogName("current_setting") + "('" + std::string(n) + "')";
    }
    return out;
}

std::string DigestOf(SCS *scs, bool qualified) {
    const std::vector<uint16_t> binary = ColumnsOfForm(scs, ScValueForm::kBinary);
    const std::vector<uint16_t> text = ColumnsOfForm(scs, ScValueForm::kTextOnly);
    std::string binaryDigest, textDigest;
    if (!binary.empty())
        binaryDigest = PgCatalogName("md5") + "(" + PgCatalogName("record_send") + "(" +
                       RowOf(scs, binary, qualified) + "))";
    if (!text.empty()) {
        std::string row = RowOf(scs, text, qualified);
        row.pop_back();
        row += SettingsOfText(scs) + ")";
        textDigest = PgCatalogName("md5") + "(CAST(" + row + " AS " + PgCatalogName("text") + "))";
    }
    if (binaryDigest.empty() || textDigest.empty()) return binaryDigest + textDigest;
    return PgCatalogName("textcat") + "(" + binaryDigest + ", " + textDigest + ")";
}

}  // namespace

std::vector<uint16_t> ScDigestColumns(SCS *scs) {
    std::vector<uint16_t> out = ColumnsOfForm(scs, ScValueForm::kBinary);
    const std::vector<uint16_t> text = ColumnsOfForm(scs, ScValueForm::kTextOnly);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

std::string ScDigestReadText(SCS *scs) { return DigestOf(scs, true); }

std::string ScDigestChangeText(SCS *scs) { return DigestOf(scs, false); }

int32_t ScDigestAt(SCS *scs) {
    if (ScDigestColumns(scs).empty() || scs_p_DescribeResult(scs) != kErrNone) return -1;
    return static_cast<int32_t>(scs->colDescCount);
}

int ScDigestDrop(SCS *scs, RowBuffer *rows) {
    const int32_t at = ScDigestAt(scs);
    if (rows == nullptr || at < 0 || rows->columns_in_use <= static_cast<uint32_t>(at)) return kErrNone;
    return RowBufferRemoveColumn(rows, static_cast<uint16_t>(at));
}
