// Following the session settings the driver relies on (see pg_settings.h).
#include "drv_pgr95/pg_settings.h"

#include <sqlext.h>
#include <strings.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_param.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_txn.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/utalloc.h"

namespace {

// The first server that has every setting read back (standard_conforming_strings).
constexpr int32_t kPgVersionFollowed = 8001000;
// The first server that prints every float exactly under any positive
// extra_float_digits; before it the driver's 2 is needed.
constexpr int32_t kPgVersionShortestFloats = 12000000;
constexpr int kDriverFloatDigits = 2;  // what the set-up sets

// The read-back: SHOW, not SELECT, so that it takes no snapshot in the application's
// block (after a query there, SET TRANSACTION ISOLATION LEVEL is refused).
constexpr const char *kShown[] = {"client_encoding", "DateStyle", "extra_float_digits",
                                  "default_transaction_isolation",
                                  "default_transaction_read_only", "transaction_read_only",
                                  "standard_conforming_strings"};
enum Shown {
    kEncoding, kDateStyle, kFloatDigits, kIsolation, kReadOnly, kTxnReadOnly, kStandardStrings, kShownCount
};
static_assert(sizeof kShown / sizeof kShown[0] == kShownCount);

// The values of one read-back, freed with it.
struct Values {
    char *text[kShownCount] = {};
    Values() = default;
    Values(const Values &) = delete;
    Values &operator=(const Values &) = delete;
    ~Values() {
        for (char *t : text) s_free(t);
    }
};

// Sends one query of the read-back and reads its answer up to its first row or its
// end, within the read-back's one bound (PgFollowSettings).  0 or 1 (pg_exec).
int Send(PgSession *s, const std::string &sql) {
    const int rc = pg_exec_text(s, sql.c_str());
    pg_session_set_query(s, nullptr);
    return rc;
}

// Runs the SHOW statements in one query and keeps each one's value.  False when the
// server refused them or an answer did not come whole.
bool ReadBack(PgSession *s, Values *values) {
    std::string sql;
    for (const char *name : kShown) sql.append("SHOW ").append(name).append(";");
    bool ok = Send(s, sql) == 0;
    for (char *&value : values->text)
        ok = ok && pg_row_pending(s) && PgReadRowCells(s, 1, &value) && value != nullptr;
    return pg_drain_rows(s) == 0 && ok;
}

bool SameEncoding(const char *a, const char *b) {
    auto canonical = [](const char *name) { return strcasecmp(name, "UNICODE") == 0 ? "UTF8" : name; };
    return strcasecmp(canonical(a), canonical(b)) == 0;
}

std::string_view Trimmed(std::string_view v) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return v;
}

// The settings to set back, as one query, and the words that say what was set back.
// Inside a transaction block they are set back for the block alone (SET LOCAL): the
// change may be the block's alone too (SET LOCAL, set_config(..., true)), which its end
// takes back, and a setting of the session's would outlive it.  A change of the
// session's made in the block shows again at the block's end, when the settings are
// read again (kPgSettingsInBlock), and is set back then for the session.
class Mends {
public:
    Mends(int32_t serverVersion, bool inBlock) : version_(serverVersion), set_(inBlock ? "SET LOCAL " : "SET ") {}

    void Add(const char *name, std::string_view value, const char *was) {
        sql_.append(set_).append(name).append(" = ");
        PgAppendLiteral(sql_, value, version_);
        sql_ += ";";
        words_.append(words_.empty() ? "The driver set " : ", ").append(name).append(" back to ");
        words_.append(value).append(" (the session had ").append(was).append(")");
    }
    bool Empty() const { return sql_.empty(); }
    const std::string &Sql() const { return sql_; }
    std::string Warning() const {
        return words_ + ": it converts the application's text, dates and numbers with these settings";
    }

private:
    int32_t version_;
    const char *set_;
    std::string sql_;
    std::string words_;
};

// What of `values` differs from what the driver needs.
void FindMends(const PgConnRec *conn, const Values &values, Mends *mends) {
    const char *encoding = PgSessionClientEncoding(conn);
    const char *had = values.text[kEncoding];
    if (encoding != nullptr && !SameEncoding(had, encoding)) mends->Add("client_encoding", encoding, had);

    // The output style must be ISO; the field order only reads input, and stays.
    const std::string_view dateStyle = values.text[kDateStyle];
    const size_t comma = dateStyle.find(',');
    const std::string_view style = Trimmed(dateStyle.substr(0, comma));
    if (style.size() != 3 || strncasecmp(style.data(), "ISO", 3) != 0) {
        std::string iso = "ISO";
        if (comma != std::string_view::npos) iso.append(", ").append(Trimmed(dateStyle.substr(comma + 1)));
        mends->Add("DateStyle", iso, values.text[kDateStyle]);
    }

    const std::string_view digits = values.text[kFloatDigits];
    int value = 0;
    const bool number = std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc();
    const int needed = conn->serverVersion >= kPgVersionShortestFloats ? 1 : kDriverFloatDigits;
    if (!number || value < needed)
        mends->Add("extra_float_digits", std::to_string(kDriverFloatDigits), values.text[kFloatDigits]);

    if (conn->accessMode && strcasecmp(values.text[kReadOnly], "on") != 0)
        mends->Add("default_transaction_read_only", "on", values.text[kReadOnly]);
}

// Follows the settings with the session's messages kept from the application.
bool FollowQuietly(PgConnRec *conn, std::string *warning) {
    PgSession *s = &conn->session;
    Values values;
    if (!ReadBack(s, &values)) return false;
    Mends mends(conn->serverVersion, PgBlockOpen(conn));
    FindMends(conn, values, &mends);
    if (!mends.Empty()) {
        if (PgSessionRun(s, mends.Sql().c_str()) == 0)
            *warning = mends.Warning();
        else
            LOG_AT(kLogError, "the session's settings could not be set back: %s", mends.Sql().c_str());
    }
    if (const int32_t level = PgIsolationOfSetting(values.text[kIsolation])) conn->isolation = level;
    // Read-only by the session's default, or for the transaction open now (SET
    // TRANSACTION READ ONLY, BEGIN READ ONLY in a block; a standby's every transaction).
    conn->sessionReadOnly =
        strcasecmp(values.text[kReadOnly], "on") == 0 || strcasecmp(values.text[kTxnReadOnly], "on") == 0 ? 1 : 0;
    conn->sessionReadOnlyRead = 1;
    conn->standardStrings = strcasecmp(values.text[kStandardStrings], "on") == 0 ? 1 : 0;
    return true;
}

const char *IsolationName(int32_t level) {
    switch (level) {
    case SQL_TXN_READ_UNCOMMITTED: return "READ UNCOMMITTED";
    case SQL_TXN_REPEATABLE_READ: return "REPEATABLE READ";
    case SQL_TXN_SERIALIZABLE: return "SERIALIZABLE";
    default: return "READ COMMITTED";
    }
}

// Sends one statement of the driver's own (after dropping a pending result) and reads
// its answer; a setting it changes is not followed.  The results statements keep for
// themselves stay theirs: only one still pending on the session is dropped.  0, or 1
// when it could not be sent or the server refused it.
int RunOwnStatement(PgConnRec *conn, const char *sql) {
    PgSession *s = &conn->session;
    PgDiscardPendingResult(conn);
    const uint32_t changed = s->flags & kPgSettingsChanged;
    const int rc = PgSessionRun(s, sql);
    s->flags = (s->flags & ~kPgSettingsChanged) | changed;
    return rc;
}

// A statement of the driver's own for a switch failed: kErrCommLink when the session
// was lost on the way (the connection timeout expired: its list says why), else
// kErrGeneral (the server refused it).
int OwnStatementFailed(const PgConnRec *conn) {
    return pg_session_connected(&conn->session) ? kErrGeneral : kErrCommLink;
}

// Frees the session for a switch the application asked for: the rows of a result still
// on it are kept for their statement first, whose fetches go on from them.  0;
// kErrConnectionBusy when the session stays busy (a further result of that statement's
// text waits after them); kErrCommLink when the session was lost while they were read
// (a server that sent nothing for the connection timeout): the statement's
// fetch after the rows it kept fails with why, and the connection's list says it too.
int KeepPendingRows(PgConnRec *conn) {
    if (!PgKeepPendingResult(conn)) return kErrCommLink;
    return (conn->txnFlags & kPgTxnResultPending) ? kErrConnectionBusy : kErrNone;
}

void FollowBeforeQuery(PgSession *s) {
    PgConnRec *conn = PgConnFind(s->connHandle);
    if (conn != nullptr && &conn->session == s) PgFollowSettingsDue(conn);
}

}  // namespace

int32_t PgIsolationOfSetting(const char *value) {
    static const struct {
        const char *name;
        int32_t level;
    } kLevels[] = {{"read uncommitted", SQL_TXN_READ_UNCOMMITTED},
                   {"read committed", SQL_TXN_READ_COMMITTED},
                   {"repeatable read", SQL_TXN_REPEATABLE_READ},
                   {"serializable", SQL_TXN_SERIALIZABLE}};
    for (const auto &l : kLevels)
        if (value != nullptr && strcasecmp(value, l.name) == 0) return l.level;
    return 0;
}

bool PgFollowSettings(PgConnRec *conn, std::string *warning) {
    warning->clear();
    PgSession *s = &conn->session;
    if (conn->serverVersion < kPgVersionFollowed) {
        s->flags &= ~(kPgSettingsDue | kPgSettingsInBlock);
        return true;
    }
    if (s->state != PgSessionState::kReady || (conn->txnFlags & kPgTxnResultPending)) return false;
    const uint32_t entry = s->flags;
    // The read-back and the settings set back are the driver's own: no hook runs for
    // them, and their refusal (in a block an error aborted) is nobody's business.
    s->flags |= kPgSettingsHeld;
    bool read;
    {
        // The read-back and what it sets back are one request of the driver's own: both
        // wait within the query limit of the call they run in, else together within the
        // connection timeout.
        PgRequestLimit limit(s);
        PgQuietMessages quiet(s);
        read = FollowQuietly(conn, warning);
    }
    s->flags = (s->flags & ~kPgSettingsHeld) | (entry & kPgSettingsHeld);
    if (!read) {
        s->flags |= entry & (kPgSettingsDue | kPgSettingsInBlock);
        return false;
    }
    // Changed in the block that is open now: its end (a commit of SET LOCAL, a
    // rollback) may revert them, and they are read again then.
    const bool inBlock = (s->flags & kPgInBlock) != 0 &&
                         (entry & (kPgSettingsChanged | kPgSettingsInBlock)) != 0;
    s->flags &= ~(kPgSettingsDue | kPgSettingsInBlock);
    if (inBlock) s->flags |= kPgSettingsInBlock;
    return true;
}

int PgFollowSettingsDue(PgConnRec *conn) {
    if (!(conn->session.flags & kPgSettingsDue)) return kErrNone;
    const bool connected = pg_session_connected(&conn->session);
    std::string warning;
    // No statement of the application is at hand to take the warning.
    if (PgFollowSettings(conn, &warning) && !warning.empty()) LOG_AT(kLogWarning, "%s", warning.c_str());
    return connected && !pg_session_connected(&conn->session) ? kErrCommLink : kErrNone;
}

int PgFollowStatementSettings(PgStmtRec *stmt, int rc, bool changedBefore) {
    PgSession *s = &stmt->conn->session;
    if (stmt->request.flags & kRequestSetConfig) s->flags |= kPgSettingsChanged;
    // Only a change of this statement's own: the driver's statements (a cursor's,
    // which take no warning) never change a setting.
    if (rc != kErrNone || changedBefore || (s->flags & (kPgSettingsChanged | kPgSettingsHeld)) != kPgSettingsChanged)
        return rc;
    std::string warning;
    if (!PgFollowSettings(stmt->conn, &warning) || warning.empty()) return rc;
    PgPostErrorText(&stmt->errors, warning.c_str(), kErrGeneralWarning);
    return kErrCompletedWithWarning;
}

void PgSettingsSetUpDone(PgConnRec *conn) {
    conn->session.flags &= ~(kPgSettingsDue | kPgSettingsInBlock | kPgSettingsHeld);
}

void PgInstallSettingsHook() { pg_set_settings_hook(FollowBeforeQuery); }

int PgApplyIsolation(PgConnRec *conn) {
    // SET SESSION CHARACTERISTICS sets the level of every later transaction (SET
    // TRANSACTION would last one transaction only).  Its tag is the driver's own.
    std::string sql = "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL ";
    sql += IsolationName(conn->isolation);
    return RunOwnStatement(conn, sql.c_str()) != 0 ? OwnStatementFailed(conn) : kErrNone;
}

int PgSetAccessMode(PgConnRec *conn, int32_t readOnly) {
    readOnly = readOnly != 0 ? 1 : 0;
    if (!readOnly && conn->readOnly) {
        PgPostErrorText(&conn->errors,
                        "The session stays read-only: its data source is read-only (READONLY)",
                        kErrOptionChanged);
        return kErrOptionChanged;
    }
    // The switch is the driver's own work, rows read off for it included: its
    // statements wait no longer than the connection timeout, and the rows no longer
    // than that for each next bytes (PgReadOff).
    PgRequestLimit limit(&conn->session);
    if (const int rc = KeepPendingRows(conn)) return rc;
    // The mode and the block as the server has them now.
    PgFollowSettingsDue(conn);
    // An open block runs with the mode it began with, and a change of the session's now
    // would be taken back by its rollback: it is ended first, as for the isolation level.
    if (PgBlockOpen(conn)) {
        if (readOnly == (conn->accessMode || conn->sessionReadOnly ? 1 : 0)) return kErrNone;
        return kErrInvalidNow;
    }
    const int32_t old = conn->accessMode;
    conn->accessMode = readOnly;
    if (RunOwnStatement(conn, readOnly ? "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"
                                       : "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE") != 0) {
        conn->accessMode = old;
        return OwnStatementFailed(conn);
    }
    // What holds now: a server that keeps every transaction read-only (a standby) keeps
    // this session's too.
    conn->session.flags |= kPgSettingsChanged;
    std::string warning;
    if (!readOnly && PgFollowSettings(conn, &warning) && conn->sessionReadOnly) {
        PgPostErrorText(&conn->errors,
                        "The session stays read-only: the server keeps its transactions read-only "
                        "(transaction_read_only is on)",
                        kErrOptionChanged);
        return kErrOptionChanged;
    }
    return kErrNone;
}

int PgSessionReadOnly(PgConnRec *conn, bool *readOnly) {
    if (!conn->sessionReadOnlyRead) conn->session.flags |= kPgSettingsChanged;
    if (const int rc = PgFollowSettingsDue(conn)) return rc;
    *readOnly = conn->accessMode || conn->sessionReadOnly;
    return kErrNone;
}

int PgSetIsolation(PgConnRec *conn, int32_t level) {
    if (level != kPgIsolationReadCommitted && level != kPgIsolationSerializable) return kErrNotCapable;
    // As for the access mode: the switch within the connection timeout.
    PgRequestLimit limit(&conn->session);
    if (const int rc = KeepPendingRows(conn)) return rc;
    // The level and the block as the server has them now.
    if (const int rc = PgFollowSettingsDue(conn)) return rc;
    // An open block runs at the level it began with, and a change now would go into it
    // and its end: one the application opened itself (autocommit mode), or manual-commit
    // mode's, which holds the work of a statement, must be ended first.  The next block
    // (opened by the next statement in manual-commit mode) runs at the new level.
    if (PgBlockOpen(conn)) return kErrInvalidNow;
    const int32_t old = conn->isolation;
    conn->isolation = level;
    const int rc = PgApplyIsolation(conn);
    if (rc != kErrNone) conn->isolation = old;
    return rc;
}
