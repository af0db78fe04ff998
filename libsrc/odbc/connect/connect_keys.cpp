// The connect keys: their table, parsing a connect string into it and completing it
// from configuration.
#include "odbc/connect/connect_keys.h"

#include <strings.h>

#include <cstring>

#include "util/connect_string.h"

// The row order is ConnectKey's.  A key that takes a truth value keeps at least 5
// bytes from configuration: FALSE whole.
const ConnectKeyDef kConnectKeyDefs[kConnectKeyCount] = {
    {"DSN", nullptr, true, 0, false},
    {"UID", "UID", true, 129, false},
    {"READONLY", "ReadOnly", true, 6, true},
    {"PWD", "PWD", false, 129, false},
    {"FBS", "FetchBufferSize", true, 11, false},  // every 32-bit number
    {"NLB", "NoLoginBox", true, 6, true},
    {"MAXROWS", "MaxRows", true, 11, false},
    {"NOAC", "NoAutoCommit", true, 6, true},
    {"NRSSL", "NoRowsetSizeLimit", true, 6, true},
    {"DATABASE", "PgrSQLDatabase", true, 81, false},
    {"DRIVER", nullptr, true, 81, false},
    {"FDSN", "File DSN", false, 5, false},
    {"DYN_CURS_SENSITIVITY", "DynCursSensitivity", true, 10, false},
    {"INITSQL", "InitialSQL", true, 81, false},
    {"DBOPTIONS", "DBOptions", true, 81, false},
    {"HOST", "PgrSQLHost", true, 81, false},
    {"PORT", "PgrSQLPort", true, 81, false},
    {"NOTRANSACT", "PgrSQLNoTransact", true, 6, true},
    {"FILEDSN", nullptr, true, 256, false},
    {"SQLDBMSNAME", "SqlDbmsName", true, 41, false},
    {"JET", "JET", true, 6, true},
    {"MASE", "MultipleActiveStmtsEmul", true, 6, true},
    {"NQI", "NoQUotedIdentifiers", true, 6, true},
    {"HSFIX", "HSODBCFix", true, 6, true},
    {"IV", "IncludeViews", true, 6, true},
    {"IA", "IncludeAll", true, 6, true},
};

namespace {

// Text returns a reference, so a row without a value needs an empty string that outlives the call.
const std::string kEmpty;
// Null unless TEST_ConnectConfigUse set a source; ConnectConfig then falls back to
// ConfigSourceFor.
constinit const ConfigSource *gTestSource = nullptr;

// The row of a key, or -1 for a key that is none of the 26.
int FindKey(std::string_view key) {
    // A row's index is its ConnectKey value, because kConnectKeyDefs follows the enum's order.
    for (int i = 0; i < kConnectKeyCount; ++i) {
        const char *name = kConnectKeyDefs[i].key;
        // The length test comes first because strncasecmp compares only key.size() bytes: without
        // it "DS" would match "DSN". It also keeps the compare within the string_view, which need
        // not end in a NUL.
        if (key.size() == strlen(name) && strncasecmp(key.data(), name, key.size()) == 0) return i;
    }
    return -1;
}

}  // namespace

const char *ConnectKeyTable::Value(ConnectKey k) const {
    const Row &row = (*this)[k];
    return row.has ? row.value.c_str() : nullptr;
}

const std::string &ConnectKeyTable::Text(ConnectKey k) const {
    const Row &row = (*this)[k];
    return row.has ? row.value : kEmpty;
}

bool ConnectKeyTable::Bool(ConnectKey k) const {
    const Row &row = (*this)[k];
    return row.has && ConnectBool(row.value);
}

// This also resets the unclosed-brace marks, so a table that is scanned again never keeps the last
// scan's error.
void ConnectKeysClear(ConnectKeyTable *table) {
    for (ConnectKeyTable::Row &row : table->rows) row = ConnectKeyTable::Row{};
    table->unclosedAt = std::string_view::npos;
    table->unclosedRow = -1;
}

void ConnectKeysScan(ConnectKeyTable *table, std::string_view text) {
    // Clearing first lets the same table be parsed again, for example with the dialog's output,
    // without keeping earlier values or supplied flags.
    ConnectKeysClear(table);
    // ConnectStringNextPair advances `text`, so the start is kept to turn the pair's position into
    // an offset into the whole input.
    const std::string_view whole = text;
    ConnectPair pair;
    while (ConnectStringNextPair(&text, &pair)) {
        if (!pair.hasValue) continue;
        const int i = FindKey(pair.key);
        // This is checked before the unknown-key test, so an open brace after an unknown key still
        // stops the scan, with unclosedRow -1.
        if (pair.unclosed) {
            table->unclosedAt = static_cast<size_t>(pair.raw.data() - whole.data());
            table->unclosedRow = i;
            break;
        }
        if (i < 0) continue;
        ConnectKeyTable::Row &row = table->rows[i];
        // A key given twice is overwritten here, so the last value wins.
        row.value = ConnectPairValue(pair);
        row.has = true;
        row.supplied = true;
        row.braced = pair.braced;
    }
}

void ConnectKeysComplete(ConnectKeyTable *table, const ConfigSource &source) {
    // These references stay valid through the loop: the DSN and FILEDSN rows have no odbc.ini
    // name, so the loop never rewrites them.
    const std::string &dsn = table->Text(ConnectKey::kDsn);
    const std::string &fileDsn = table->Text(ConnectKey::kFileDsn);
    static const std::string kDefaultSection = "Default";
    for (int i = 0; i < kConnectKeyCount; ++i) {
        const ConnectKeyDef &def = kConnectKeyDefs[i];
        ConnectKeyTable::Row &row = table->rows[i];
        if (row.supplied || def.iniName == nullptr) continue;
        // The row counts as holding a value even when nothing was found, so Value gives "" rather
        // than null.
        row.has = true;
        row.value.clear();
        if (!dsn.empty()) {
            row.value = source.profile(dsn, def.iniName, def.maxLength);
            // Only UID has this fallback, and only when the section has no UID value or an empty
            // one.
            if (row.value.empty() && i == static_cast<int>(ConnectKey::kUid))
                row.value = source.profile(dsn, "LastUser", def.maxLength);
        } else if (!fileDsn.empty()) {
            // A file data source is looked up by the connect keyword itself (def.key), not by the
            // odbc.ini name.
            if (!source.fileDsn(fileDsn, def.key, def.maxLength, &row.value)) row.value.clear();
        } else {
            row.value = source.profile(kDefaultSection, def.iniName, def.maxLength);
        }
    }
}

const ConfigSource &ConnectConfig(char width) {
    return gTestSource != nullptr ? *gTestSource : ConfigSourceFor(width);
}

void ConnectKeysParse(ConnectKeyTable *table, std::string_view text, char width) {
    ConnectKeysScan(table, text);
    ConnectKeysComplete(table, ConnectConfig(width));
}

void TEST_ConnectConfigUse(const ConfigSource *source) { gTestSource = source; }

std::optional<bool> ConnectTruth(std::string_view value) {
    static constexpr struct {
        std::string_view word;
        bool truth;
    } kWords[] = {{"1", true},   {"Y", true},   {"YES", true},    {"TRUE", true},  {"ON", true},
                  {"0", false},  {"N", false},  {"NO", false},    {"FALSE", false}, {"OFF", false}};
    const size_t first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    // For example, " yes\t" gives first = 1 and last = 3, so the substring is "yes", which matches
    // YES and gives true.
    value = value.substr(first, value.find_last_not_of(" \t") + 1 - first);
    for (const auto &w : kWords)
        if (value.size() == w.word.size() && strncasecmp(value.data(), w.word.data(), value.size()) == 0)
            return w.truth;
    return std::nullopt;
}

bool ConnectBool(std::string_view value) { return ConnectTruth(value).value_or(false); }

std::vector<ConnectKey> ConnectKeysNotTruth(const ConnectKeyTable &table) {
    std::vector<ConnectKey> keys;
    for (int i = 0; i < kConnectKeyCount; ++i) {
        const ConnectKeyTable::Row &row = table.rows[i];
        // Empty or all-blank values are skipped, since they read as false without a warning. For
        // example, NOAC=maybe is reported here.
        if (kConnectKeyDefs[i].truth && row.has && row.value.find_first_not_of(" \t") != std::string::npos &&
            !ConnectTruth(row.value))
            keys.push_back(static_cast<ConnectKey>(i));
    }
    return keys;
}

int32_t DynCursSensitivityParse(const char *text) {
    if (text == nullptr) return 0;
    // Only the first character counts: "Dis" gives 2, "high" gives 1, and "" (whose first byte is
    // NUL) gives 0.
    switch (text[0]) {
        case 'D': case 'd': return 2;
        case 'H': case 'h': return 1;
        default: return 0;
    }
}

const char *DynCursSensitivityName(int32_t value) {
    switch (value) {
        case 1: return "HIGH";
        case 2: return "DISABLED";
        default: return "LOW";
    }
}

uint32_t LeadingNumber(std::string_view text, uint32_t limit) {
    // The sum is 64 bits wide, and the limit is checked after each digit, so n stays below limit *
    // 10 + 10 and cannot overflow. For example, "123x" with limit 100 goes 1, then 12, then 123,
    // and returns 100.
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (n > limit) return limit;
    }
    return static_cast<uint32_t>(n);
}
