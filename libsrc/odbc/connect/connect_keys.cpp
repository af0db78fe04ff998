// The connect keys: their table, parsing a connect string into it and completing it
// from configuration.
#include "odbc/connect/connect_keys.h"

#include <strings.h>

#include <cstring>

#include "util/connect_string.h"

// The row order is ConnectKey's.
const ConnectKeyDef kConnectKeyDefs[kConnectKeyCount] = {
    {"DSN", nullptr, true, 0},
    {"UID", "UID", true, 129},
    {"READONLY", "ReadOnly", true, 5},
    {"PWD", "PWD", false, 129},
    {"FBS", "FetchBufferSize", true, 11},  // every 32-bit number
    {"NLB", "NoLoginBox", true, 5},
    {"MAXROWS", "MaxRows", true, 11},
    {"NOAC", "NoAutoCommit", true, 6},
    {"NRSSL", "NoRowsetSizeLimit", true, 6},
    {"DATABASE", "PgrSQLDatabase", true, 81},
    {"DRIVER", nullptr, true, 81},
    {"FDSN", "File DSN", false, 5},
    {"DYN_CURS_SENSITIVITY", "DynCursSensitivity", true, 10},
    {"INITSQL", "InitialSQL", true, 81},
    {"DBOPTIONS", "DBOptions", true, 81},
    {"HOST", "PgrSQLHost", true, 81},
    {"PORT", "PgrSQLPort", true, 81},
    {"NOTRANSACT", "PgrSQLNoTransact", true, 6},
    {"FILEDSN", nullptr, true, 256},
    {"SQLDBMSNAME", "SqlDbmsName", true, 41},
    {"JET", "JET", true, 6},
    {"MASE", "MultipleActiveStmtsEmul", true, 5},
    {"NQI", "NoQUotedIdentifiers", true, 5},
    {"HSFIX", "HSODBCFix", true, 5},
    {"IV", "IncludeViews", true, 5},
    {"IA", "IncludeAll", true, 5},
};

namespace {

const std::string kEmpty;
constinit const ConfigSource *gTestSource = nullptr;

// The row of a key, or -1 for a key that is none of the 26.
int FindKey(std::string_view key) {
    for (int i = 0; i < kConnectKeyCount; ++i) {
        const char *name = kConnectKeyDefs[i].key;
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

void ConnectKeysClear(ConnectKeyTable *table) {
    for (ConnectKeyTable::Row &row : table->rows) row = ConnectKeyTable::Row{};
    table->unclosedAt = std::string_view::npos;
    table->unclosedRow = -1;
}

void ConnectKeysScan(ConnectKeyTable *table, std::string_view text) {
    ConnectKeysClear(table);
    const std::string_view whole = text;
    ConnectPair pair;
    while (ConnectStringNextPair(&text, &pair)) {
        if (!pair.hasValue) continue;
        const int i = FindKey(pair.key);
        if (pair.unclosed) {
            table->unclosedAt = static_cast<size_t>(pair.raw.data() - whole.data());
            table->unclosedRow = i;
            break;
        }
        if (i < 0) continue;
        ConnectKeyTable::Row &row = table->rows[i];
        row.value = ConnectPairValue(pair);
        row.has = true;
        row.supplied = true;
        row.braced = pair.braced;
    }
}

void ConnectKeysComplete(ConnectKeyTable *table, const ConfigSource &source) {
    const std::string &dsn = table->Text(ConnectKey::kDsn);
    const std::string &fileDsn = table->Text(ConnectKey::kFileDsn);
    static const std::string kDefaultSection = "Default";
    for (int i = 0; i < kConnectKeyCount; ++i) {
        const ConnectKeyDef &def = kConnectKeyDefs[i];
        ConnectKeyTable::Row &row = table->rows[i];
        if (row.supplied || def.iniName == nullptr) continue;
        row.has = true;
        row.value.clear();
        if (!dsn.empty()) {
            row.value = source.profile(dsn, def.iniName, def.maxLength);
            if (row.value.empty() && i == static_cast<int>(ConnectKey::kUid))
                row.value = source.profile(dsn, "LastUser", def.maxLength);
        } else if (!fileDsn.empty()) {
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

bool ConnectBool(std::string_view value) {
    return (value.size() == 4 && strncasecmp(value.data(), "TRUE", 4) == 0) ||
           (value.size() == 3 && strncasecmp(value.data(), "YES", 3) == 0);
}

int32_t DynCursSensitivityParse(const char *text) {
    if (text == nullptr) return 0;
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
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (n > limit) return limit;
    }
    return static_cast<uint32_t>(n);
}
