// The connect handlers: SQLDriverConnect(W) (DsnConnect) and SQLConnect(W) (Connect).  A
// connect parses the connect string into the key table, completes it from
// configuration, runs the login dialog when the completion mode asks for it, fills the
// data-source settings of this connect that the back-end's connect copies, stores the
// connect texts on the connection, opens it and hands back the output connect string.
// Nothing of it is held against other connections' connects: each has its own settings,
// and only the reads of the configuration files take turns (platform/installer.h), one
// read at a time.
//
// 1. Values are brace-quoted where they need it (a ';' inside, or a leading '{'), both in
//    the string SQLConnect builds and in the output string, so that a password holding
//    ";HOST=elsewhere" stays a password.
// 2. No password reaches the trace: the input is traced with its passwords masked and
//    the PWD row is never traced.  The output string carries the password the
//    application gave because it asked for a complete connect string; one it did not
//    give (the data source's) stays out of it.
// 5. The output string names every key the application gave, so that a connect with it
//    opens the same session.
// 3. The output string is cut at a whole character to fit the buffer, with 01004; the
//    length out always receives the whole string's length.
// 4. A value opened with '{' and never closed refuses the connect (08001) before
//    anything is read from configuration or stored: what follows the brace may be the
//    rest of a password, and must not be read as further keys.
// 6. A key that takes a truth value reads 1/0, Y/N, YES/NO, TRUE/FALSE and ON/OFF in any
//    case; any other value is read as false, and the connect says so (01S00, naming the
//    key), so that NOAC=1 is never ignored without a word.
#include <sqlext.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "drv_pgr95/backend_iface.h"
#include "odbc/connect/connect_config.h"
#include "odbc/connect/connect_keys.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "platform/login_dialog.h"
#include "platform/trace.h"
#include "util/connect_string.h"
#include "util/error_code.h"
#include "util/error_table.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

using enum ConnectKey;

namespace {

constexpr uint32_t kDefaultFetchSize = 60;
// The connection flags a connect sets afresh from its keys (the application's own
// settings, such as the ODBC 2 asynchronous flag, stay; ConnOpen adds its access mode).
constexpr uint16_t kConnectFlags = 0x01 | 0x02 | 0x10 | 0x80 | 0x100 | 0x200;

const char *TrueFalse(bool value) { return value ? "TRUE" : "FALSE"; }

// A heap copy for the connection or the settings record (s_alloc family).
char *Dup(const std::string &text) { return s_strndup(text.data(), text.size()); }

// The application's input as text: empty for none, a length of 0 or an empty text.
// A text ends at its first NUL even within its length: a NUL inside a value would end
// the connect string built from it and leave a brace-quoted value open.
std::string InputText(const char *text, SQLSMALLINT length) {
    if (text == nullptr || length == 0) return {};
    if (length == SQL_NTS) return text;
    return std::string(text, strnlen(text, static_cast<size_t>(length)));
}

// The driver name the dialog shows: with DRIVER given, its value inside the braces
// (the braces of the connect string are gone by now, so the value itself); else the
// driver registered for the data source.
std::string DialogDriverName(const ConnectKeyTable &keys, char width) {
    if (!keys[kDriver].supplied) return DsnDriverFromRegistry(ConnectConfig(width), keys.Text(kDsn));
    const std::string &value = keys.Text(kDriver);
    const size_t open = value.find('{');
    const size_t start = open == std::string::npos ? 0 : open + 1;
    const size_t close = value.find('}', start);
    return value.substr(start, close == std::string::npos ? std::string::npos : close - start);
}

bool MissingOrBlank(const char *value) { return value == nullptr || value[0] == '\0' || value[0] == ' '; }

// Whether the completion mode asks for the dialog with these values.
bool DialogWanted(const ConnectKeyTable &keys, SQLUSMALLINT completion) {
    switch (completion) {
        case SQL_DRIVER_COMPLETE:
        case SQL_DRIVER_COMPLETE_REQUIRED:
            return MissingOrBlank(keys.Value(kUid)) || MissingOrBlank(keys.Value(kPwd));
        case SQL_DRIVER_PROMPT:
            return true;
        default:
            return false;
    }
}

// With no login box, a user missing from the connect string comes from configuration:
// the data source's section, the file data source, or the Default section.
void UserForNoLoginBox(ConnectKeyTable *keys, char width) {
    ConnectKeyTable::Row &uid = (*keys)[kUid];
    if (uid.supplied && !uid.value.empty()) return;
    const ConfigSource &source = ConnectConfig(width);
    const uint32_t max = kConnectKeyDefs[static_cast<int>(kUid)].maxLength;
    const std::string &dsn = keys->Text(kDsn), &fileDsn = keys->Text(kFileDsn);
    std::string user;
    if (dsn.empty() && !fileDsn.empty()) source.fileDsn(fileDsn, "UID", max, &user);
    else user = source.profile(dsn.empty() ? "Default" : dsn, "UID", max);
    uid.value = user;
    uid.has = true;
    uid.supplied = true;
}

// The data-source settings of one connect, from its keys; its texts are freed with it.
class ConnectSettings {
public:
    explicit ConnectSettings(const ConnectKeyTable &keys) {
        DataSourceSettings &s = record_;
        s.jet = keys.Bool(kJet) ? 1 : 0;
        s.rowCap = static_cast<int32_t>(LeadingNumber(keys.Text(kMaxRows), INT32_MAX));
        s.noAutocommit = keys.Bool(kNoac) ? 1 : 0;
        s.noRowsetLimit = keys.Bool(kNrssl) ? 1 : 0;
        s.dynCursSensitivity = DynCursSensitivityParse(keys.Value(kDynCursSensitivity));
        s.noQuotedIds = keys.Bool(kNqi) ? 1 : 0;
        s.hsfix = keys.Bool(kHsfix) ? 1 : 0;
        if (!keys.Text(kInitSql).empty()) s.initSqlFile = Dup(keys.Text(kInitSql));
        if (!keys.Text(kSqlDbmsName).empty()) s.dbmsName = Dup(keys.Text(kSqlDbmsName));
    }
    ~ConnectSettings() {
        s_free(record_.initSqlFile);
        s_free(record_.dbmsName);
    }
    ConnectSettings(const ConnectSettings &) = delete;
    ConnectSettings &operator=(const ConnectSettings &) = delete;
    const DataSourceSettings &record() const { return record_; }

private:
    DataSourceSettings record_{};
};

// Appends " <flag> <value>" to the back-end's option text with the value as a single
// word of it: quoted (a backslash before each '"' and '\') when it holds a blank, a quote or a
// backslash, so that a host or port cannot add an option or swallow the next one.
void AppendOption(std::string *options, const char *flag, const std::string &value) {
    *options += ' ';
    *options += flag;
    *options += ' ';
    if (value.find_first_of(" \t\"'\\") == std::string::npos) {
        *options += value;
        return;
    }
    *options += '"';
    for (char c : value) {
        if (c == '"' || c == '\\') *options += '\\';
        *options += c;
    }
    *options += '"';
}

// Stores the connect texts, flags and fetch size on the connection.
void StoreOnConnection(ConnObj *dbc, const ConnectKeyTable &keys, const std::string &dataSource) {
    ConnFreeStrings(dbc);
    dbc->cn_dbpath = Dup(keys.Text(kDatabase));
    dbc->user = Dup(keys.Text(kUid));
    dbc->password = Dup(keys.Text(kPwd));
    std::string options = keys.Text(kDbOptions);
    if (!keys.Text(kHost).empty()) AppendOption(&options, "-H", keys.Text(kHost));
    if (!keys.Text(kPort).empty()) AppendOption(&options, "-P", keys.Text(kPort));
    if (keys.Bool(kNoTransact)) options += " -T";
    if (!options.empty()) dbc->cn_dbopts = Dup(options);

    uint16_t flags = dbc->connFlags & static_cast<uint16_t>(~kConnectFlags);
    if (keys.Bool(kReadOnly)) flags |= kConnReadOnly;
    if (keys.Bool(kMase)) flags |= kConnMase;
    if (keys.Bool(kIv)) flags |= kConnIncludeViews;
    if (keys.Bool(kIa)) flags |= kConnIncludeAll;
    dbc->connFlags = flags;

    if (!dataSource.empty()) dbc->dataSource = Dup(dataSource);
    const uint32_t fetch = LeadingNumber(keys.Text(kFbs), UINT32_MAX);
    dbc->cn_fetchSize = fetch != 0 && fetch != UINT32_MAX ? fetch : kDefaultFetchSize;
}

// Appends "KEY=value;" (or without the ';' at the end), quoting the value.
void AppendPair(std::string *out, const char *key, std::string_view value, bool last = false) {
    *out += key;
    *out += '=';
    ConnectValueAppend(out, value);
    if (!last) *out += ';';
}

// Appends every key the application gave (in the connect string or the dialog) that
// `written` does not hold, as it gave it: what the returned string must carry for a
// connect with it to open the same session.  Keys it did not give stay with the data
// source, which a connect with the string reads again.  The pairs are separated by ';'
// and the string then ends as it ended before (with a ';' or without).
void AppendSuppliedKeys(std::string *out, const ConnectKeyTable &keys, std::initializer_list<ConnectKey> written) {
    const bool endsWithSeparator = !out->empty() && out->back() == ';';
    for (int i = 0; i < kConnectKeyCount; ++i) {
        const ConnectKey key = static_cast<ConnectKey>(i);
        const ConnectKeyTable::Row &row = keys.rows[i];
        if (!row.supplied || !row.has || std::find(written.begin(), written.end(), key) != written.end()) continue;
        if (!out->empty() && out->back() != ';') *out += ';';
        *out += kConnectKeyDefs[i].key;
        *out += '=';
        ConnectValueAppend(out, row.value, row.braced);
    }
    if (endsWithSeparator && out->back() != ';') *out += ';';
}

// The output connect string: the short form after a connect by data source, the long
// one after a connect by DRIVER, each followed by the other keys the application gave.
// The password is in it only when the application gave it: one the data source holds
// stays there.
std::string OutputString(const ConnObj *dbc, const ConnectKeyTable &keys, const std::string &dataSource,
                         const DataSourceSettings &s) {
    const std::string fetch = std::to_string(dbc->cn_fetchSize);
    const bool password = keys[kPwd].supplied;
    std::string out;
    if (!keys[kDriver].has) {
        AppendPair(&out, "DSN", dataSource);
        AppendPair(&out, "UID", keys.Text(kUid));
        if (password) AppendPair(&out, "PWD", keys.Text(kPwd));
        AppendPair(&out, "FBS", fetch);
        AppendPair(&out, "JET", TrueFalse(s.jet != 0), true);
        AppendSuppliedKeys(&out, keys, {kDsn, kUid, kPwd, kFbs, kJet});
        return out;
    }
    out += "DRIVER=";
    ConnectValueAppend(&out, keys.Text(kDriver), keys[kDriver].braced);
    out += ';';
    AppendPair(&out, "UID", keys.Text(kUid));
    if (password) AppendPair(&out, "PWD", keys.Text(kPwd));
    AppendPair(&out, "FBS", fetch);
    AppendPair(&out, "READONLY", keys.Text(kReadOnly));
    AppendPair(&out, "NLB", keys.Text(kNlb));
    AppendPair(&out, "MAXROWS", std::to_string(s.rowCap));
    AppendPair(&out, "NOAC", TrueFalse(s.noAutocommit != 0));
    AppendPair(&out, "DATABASE", dbc->cn_dbpath != nullptr ? dbc->cn_dbpath : "");
    AppendPair(&out, "NRSSL", TrueFalse(s.noRowsetLimit != 0));
    AppendPair(&out, "DYN_CURS_SENSITIVITY", DynCursSensitivityName(s.dynCursSensitivity));
    AppendPair(&out, "HOST", keys.Text(kHost));
    AppendPair(&out, "PORT", keys.Text(kPort));
    AppendPair(&out, "NOTRANSACT", TrueFalse(keys.Bool(kNoTransact)));
    AppendPair(&out, "SQLDBMSNAME", keys.Text(kSqlDbmsName));
    AppendPair(&out, "JET", TrueFalse(s.jet != 0));
    AppendPair(&out, "MASE", keys.Text(kMase));
    AppendPair(&out, "NQI", TrueFalse(s.noQuotedIds != 0));
    AppendPair(&out, "HSFIX", TrueFalse(s.hsfix != 0));
    AppendPair(&out, "IV", keys.Text(kIv));
    AppendPair(&out, "IA", keys.Text(kIa));
    AppendSuppliedKeys(&out, keys,
                       {kDriver, kUid, kPwd, kFbs, kReadOnly, kNlb, kMaxRows, kNoac, kDatabase, kNrssl,
                        kDynCursSensitivity, kHost, kPort, kNoTransact, kSqlDbmsName, kJet, kMase, kNqi, kHsfix,
                        kIv, kIa});
    return out;
}

const char *OrNull(const char *text) { return text != nullptr ? text : "<null>"; }

// The connect trace: the input with its password masked, the traced keys, and what
// the connection now holds.  The password row is never traced, and a password written
// inside another value ("DSN=qw PWD=secret") is masked there.
void TraceConnect(const ConnObj *dbc, const ConnectKeyTable &keys, const char *input, SQLSMALLINT length) {
    if (input == nullptr) TraceLog("connStr=[<null>]");
    else TraceLog("connStr=[%s]", TraceMaskConnectString(InputText(input, length)).c_str());
    for (int i = 0; i < kConnectKeyCount; ++i) {
        const ConnectKeyDef &def = kConnectKeyDefs[i];
        if (!def.traced) continue;
        const ConnectKeyTable::Row &row = keys.rows[i];
        TraceLog("  key=[%s] data=[%s] supplied=%d", def.key,
                 row.has ? TraceMaskPasswords(row.value).c_str() : "<null>", row.supplied ? 1 : 0);
    }
    TraceLog("cn_dbpath=[%s] cn_dbopts=[%s] cn_readonly=%d", TraceMaskPasswords(OrNull(dbc->cn_dbpath)).c_str(),
             TraceMaskPasswords(OrNull(dbc->cn_dbopts)).c_str(), (dbc->connFlags & kConnReadOnly) != 0 ? 1 : 0);
    TraceLog("cn_fetchSize=%u cn_dbhost=[%s] cn_svtype=[%s]", dbc->cn_fetchSize, OrNull(dbc->cn_dbhost),
             OrNull(dbc->cn_svtype));
}

// Copies the output string into the application's buffer of `size` bytes, cut at a
// whole character when it does not fit; *length receives the whole length.  True when
// a buffer was given and the string was cut.
bool CopyOutput(const std::string &text, char *buffer, SQLSMALLINT size, SQLSMALLINT *length) {
    if (length != nullptr) *length = static_cast<SQLSMALLINT>(text.size() > SHRT_MAX ? SHRT_MAX : text.size());
    if (buffer == nullptr) return false;
    const size_t room = size > 0 ? static_cast<size_t>(size) - 1 : 0;
    const size_t n = text.size() <= room ? text.size() : Utf8CutLength(text.data(), text.size(), room);
    if (size > 0) {
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return n < text.size() || size <= 0;
}

// Refuses a connect string whose scan stopped at a value opened with '{' and never
// closed: 08001 saying where (the key when it is one of the driver's, and the brace's
// place in characters), never what the value holds.  A key that is none of the
// driver's is not named: it may be a piece of a password written without braces.
SQLRETURN RefuseUnclosedBrace(ConnObj *dbc, const ConnectKeyTable &keys, std::string_view text) {
    size_t character = 1;
    for (size_t i = 0; i < keys.unclosedAt && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++character;
    std::string message = "The connect string's value ";
    if (keys.unclosedRow >= 0) message += std::string("of ") + kConnectKeyDefs[keys.unclosedRow].key + " ";
    message += "opened with '{' at character " + std::to_string(character) +
               " is never closed (a '}' inside braces is written '}}'); nothing after it was read";
    if (TraceOn()) TraceLog("DsnConnect: %s", message.c_str());
    const std::string text08001 =
        "[Driver]" + message + "[SQLSTATE:" + ErrorSqlState(kErrUnableToConnect) + "]";
    ConnPostError(dbc, text08001.c_str(), 0);
    return SQL_ERROR;
}

// Posts 01S00 on the opened connection for each key whose value is not a truth value
// (read as false).  The value itself is not repeated: it may be a piece of a password
// written without braces.
void WarnNotTruth(ConnObj *dbc, const std::vector<ConnectKey> &keys) {
    for (ConnectKey key : keys) {
        const std::string message =
            std::string("[Driver]The value of ") + kConnectKeyDefs[static_cast<int>(key)].key +
            " is not a truth value (1 or 0, Y or N, YES or NO, TRUE or FALSE, ON or OFF): it was read as false"
            "[SQLSTATE:" + ErrorSqlState(kErrConnectAttribute) + "]";
        if (TraceOn()) TraceLog("DsnConnect: %s", message.c_str());
        ConnPostError(dbc, message.c_str(), 0);
    }
}

}  // namespace

SQLRETURN DsnConnect(ConnObj *dbc, SQLHWND hwnd, const char *szConnStrIn, SQLSMALLINT cbConnStrIn,
                     char *szConnStrOut, SQLSMALLINT cbConnStrOutMax, SQLSMALLINT *pcbConnStrOut,
                     SQLUSMALLINT fDriverCompletion, char width) {
    if (dbc->state == kConnConnected) return Fail(dbc, kErrConnectionInUse);
    if ((cbConnStrIn < 0 && cbConnStrIn != SQL_NTS) || cbConnStrOutMax < 0) {
        return Fail(dbc, kErrBufferLength);
    }
    const std::string input = InputText(szConnStrIn, cbConnStrIn);
    ConnectKeyTable keys;
    ConnectKeysParse(&keys, input, width);
    if (keys.unclosedAt != std::string_view::npos) return RefuseUnclosedBrace(dbc, keys, input);

    bool dialog = DialogWanted(keys, fDriverCompletion);
    if ((dbc->connFlags & kConnNoLoginBox) != 0 || keys.Bool(kNlb)) {
        dbc->connFlags |= kConnNoLoginBox;
        dialog = false;
        UserForNoLoginBox(&keys, width);
    }
    if (dialog) {
        const std::string driverName = DialogDriverName(keys, width);
        char *output = nullptr;
        const int accepted = TslLOGIN(hwnd, driverName.c_str(), input.c_str(), &output, width);
        if (accepted != 1) {
            TslLOGIN_Free(output);
            return SQL_NO_DATA;
        }
        try {
            const std::string_view given = output != nullptr ? output : "";
            ConnectKeysParse(&keys, given, width);
            if (keys.unclosedAt != std::string_view::npos) {
                const SQLRETURN refused = RefuseUnclosedBrace(dbc, keys, given);
                TslLOGIN_Free(output);
                return refused;
            }
        } catch (...) {
            TslLOGIN_Free(output);
            throw;
        }
        TslLOGIN_Free(output);
    }

    const ConnectSettings settings(keys);
    const std::string &dsn = keys.Text(kDsn);
    // A connect without DSN and DRIVER goes through the default data source, which is
    // then the one named; one by DRIVER names none (SQL_DATA_SOURCE_NAME and the
    // diagnostics' server name are empty), and the settings are the default ones.
    const bool unnamed = dsn.empty() && keys.Text(kFileDsn).empty();
    const std::string dataSource = unnamed && !keys[kDriver].has ? "Default" : dsn;
    StoreOnConnection(dbc, keys, dataSource);
    const std::string out = OutputString(dbc, keys, dataSource, settings.record());
    if (TraceOn()) TraceConnect(dbc, keys, szConnStrIn, cbConnStrIn);
    const std::vector<ConnectKey> notTruth = ConnectKeysNotTruth(keys);
    ConnectKeysClear(&keys);

    ConnOpen(dbc, width, &settings.record());
    if (dbc->state != kConnConnected) return SQL_ERROR;
    WarnNotTruth(dbc, notTruth);
    // Messages of the open are its warnings (an initial SQL file that did not run).
    const bool warned = HandleErrorCount(dbc) > 0;
    if (CopyOutput(out, szConnStrOut, cbConnStrOutMax, pcbConnStrOut)) {
        // Beside messages, the code would go unseen: the cut is then a message too.
        if (warned) {
            const std::string cut = "[Driver]" + ErrorMessage(kErrTruncated) + "[SQLSTATE:" +
                                    ErrorSqlState(kErrTruncated) + "]";
            ConnPostError(dbc, cut.c_str(), 0);
        } else {
            CallSetError(dbc, kErrTruncated);
        }
        return SQL_SUCCESS_WITH_INFO;
    }
    return warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN Connect(ConnObj *dbc, const char *szDSN, SQLSMALLINT cbDSN, const char *szUID, SQLSMALLINT cbUID,
                  const char *szPWD, SQLSMALLINT cbPWD, char width) {
    if (dbc->state == kConnConnected) return Fail(dbc, kErrConnectionInUse);
    for (SQLSMALLINT length : {cbDSN, cbUID, cbPWD}) {
        if (length < 0 && length != SQL_NTS) return Fail(dbc, kErrBufferLength);
    }
    // An empty or absent user or password is left out of the connect string, so that
    // the data source's own UID and PWD complete it as they complete any missing key;
    // an empty value in the string would count as given.
    const std::string dsn = InputText(szDSN, cbDSN), user = InputText(szUID, cbUID);
    std::string password = InputText(szPWD, cbPWD);
    const bool hasPassword = !password.empty();
    std::string connect, shown;
    AppendPair(&connect, "DSN", dsn);
    if (!user.empty()) AppendPair(&connect, "UID", user);
    shown = connect;
    if (hasPassword) AppendPair(&connect, "PWD", password, true);
    explicit_bzero(password.data(), password.size());
    if (TraceOn()) TraceLog("%s%s", shown.c_str(), hasPassword ? "PWD=***" : "");
    const SQLRETURN rc = DsnConnect(dbc, nullptr, connect.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT, width);
    // The copy held the password: it does not outlive the call in the heap's free list.
    explicit_bzero(connect.data(), connect.size());
    return rc;
}
