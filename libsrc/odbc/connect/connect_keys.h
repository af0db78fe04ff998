// The connect keys: the 26 keys a connect string may hold, their odbc.ini names and
// limits, the table of values one connect gathers (parsed from the connect string,
// then completed from the data source's odbc.ini section, a file data source or the
// Default section), and the small readings of values the connect needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Rows of the key table, in table order.
enum class ConnectKey : int {
    kDsn, kUid, kReadOnly, kPwd, kFbs, kNlb, kMaxRows, kNoac, kNrssl, kDatabase, kDriver,
    kFdsn, kDynCursSensitivity, kInitSql, kDbOptions, kHost, kPort, kNoTransact, kFileDsn,
    kSqlDbmsName, kJet, kMase, kNqi, kHsfix, kIv, kIa,
};
inline constexpr int kConnectKeyCount = 26;

// What the driver knows of one key.
struct ConnectKeyDef {
    const char *key;       // the connect-string keyword (matched without regard to case)
    const char *iniName;   // its odbc.ini value name; null: never read from configuration
    bool traced;           // key and value may appear in the connect trace
    uint32_t maxLength;    // bytes kept of a value read from configuration, NUL included
    bool truth;            // takes a truth value (ConnectTruth)
};
extern const ConnectKeyDef kConnectKeyDefs[kConnectKeyCount];

// Where missing values are read from.  Every function returns UTF-8 text cut at a
// whole character to fit `maxLength` bytes with a NUL (so at most maxLength - 1 bytes),
// empty when there is none.  Texts passed in are UTF-8.
struct ConfigSource {
    // The value `name` of `section` of odbc.ini.
    std::string (*profile)(const std::string &section, const char *name, uint32_t maxLength);
    // The value `key` of the section ODBC of the file data source `file`; false when
    // the file or the key cannot be read.
    bool (*fileDsn)(const std::string &file, const char *key, uint32_t maxLength, std::string *value);
};
// The narrow source (the installer's narrow functions).
extern const ConfigSource kNarrowConfig;
// The source a connect of `width` ('W' or 'A') reads through: kNarrowConfig for both,
// the configuration being UTF-8 text.
const ConfigSource &ConfigSourceFor(char width);

// The values of one connect.  A row holds a value or none; `supplied` marks a value
// taken from the connect string.
struct ConnectKeyTable {
    struct Row {
        bool has = false;
        bool supplied = false;
        bool braced = false;  // written in braces in the connect string
        std::string value;
    };
    Row rows[kConnectKeyCount];
    // Where the scanned string went wrong: the byte offset of a '{' that opens a value
    // no '}' closes (npos when none), and the row of its key (-1 for a key that is none
    // of the 26).  Nothing after that brace was read.
    size_t unclosedAt = std::string_view::npos;
    int unclosedRow = -1;

    Row &operator[](ConnectKey k) { return rows[static_cast<int>(k)]; }
    const Row &operator[](ConnectKey k) const { return rows[static_cast<int>(k)]; }
    // The value, or null when there is none.
    const char *Value(ConnectKey k) const;
    // The value, or "" when there is none.
    const std::string &Text(ConnectKey k) const;
    // The value read as a boolean (ConnectBool; false without a value).
    bool Bool(ConnectKey k) const;
};

// Empties the table: every value dropped, every supplied flag cleared.
void ConnectKeysClear(ConnectKeyTable *table);
// Empties the table and reads the pairs of `text` into it (ConnectStringNextPair):
// a pair without '=' and an unknown key are ignored, a key given twice keeps its last
// value.  A value opened with '{' and never closed ends the scan: its place is noted
// (unclosedAt, unclosedRow) and its key gets no value.  No configuration is read.
void ConnectKeysScan(ConnectKeyTable *table, std::string_view text);
// Completes every row that was not supplied and has an odbc.ini name, in table order:
// with a DSN value, from that section (UID falls back to the section's LastUser); else
// with a FILEDSN value, from the file's section ODBC under the key itself; else from
// the section Default.  A row completed this way holds a value, empty when none was
// found.
void ConnectKeysComplete(ConnectKeyTable *table, const ConfigSource &source);
// The source a connect of `width` reads: ConfigSourceFor(width), or the one a test set.
const ConfigSource &ConnectConfig(char width);
// ConnectKeysScan, then ConnectKeysComplete from ConnectConfig(width).
void ConnectKeysParse(ConnectKeyTable *table, std::string_view text, char width);
// For tests: every connect reads `source` (null restores the installer's).  Not thread
// safe; call while no connect runs.
void TEST_ConnectConfigUse(const ConfigSource *source);

// A truth value as applications write it: 1, Y, YES, TRUE, ON for true and 0, N, NO,
// FALSE, OFF for false, in any case, blanks around it ignored.  None for anything else,
// an empty value included (no value: the key's default, false).
std::optional<bool> ConnectTruth(std::string_view value);
// ConnectTruth's reading, false for anything that is not a truth value.
bool ConnectBool(std::string_view value);
// The keys that take a truth value whose value is neither empty nor a truth value, in
// table order: the connect reads them as false, and says so (01S00).
std::vector<ConnectKey> ConnectKeysNotTruth(const ConnectKeyTable &table);
// Dynamic-cursor sensitivity of a text: 2 (disabled) when it begins with D or d, 1
// (high) with H or h, else 0 (low); 0 for null.
int32_t DynCursSensitivityParse(const char *text);
// "HIGH" for 1, "DISABLED" for 2, "LOW" for anything else.
const char *DynCursSensitivityName(int32_t value);
// The leading decimal digits of a text as a number: 0 when it does not begin with a
// digit; larger than `limit` gives `limit`.
uint32_t LeadingNumber(std::string_view text, uint32_t limit);
