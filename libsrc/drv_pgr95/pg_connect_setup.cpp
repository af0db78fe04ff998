// Session set-up after the login and after a reconnect (see pg_connect.h): the server
// version and encoding probe, the session defaults, the client encoding, the reading
// of standard_conforming_strings, and the restore of all of it on a fresh session.
#include "drv_pgr95/pg_connect.h"

#include <array>
#include <cctype>
#include <cstring>
#include <string>

#include "drv_pgr95/pg_charset.h"
#include "drv_pgr95/pg_charset_names.h"
#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_param.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_settings.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_txn.h"
#include "drv_pgr95/pg_variant.h"
#include "util/codepage.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

namespace {

// Asked of a server of any version, before it is known: servers before 7.3 have no
// schema to name.
constexpr const char kServerInfoQuery[] =
    "select version(), case when pg_encoding_to_char(1) =  'SQL_ASCII' then 'UNKNOWN' else "
    "getdatabaseencoding() end";
// The same with the set-up's read-backs, for a server from 8.1 on: every function and
// operator named by its schema, so that none of an application's (its search_path set
// by the data source's initial statements) answers for the server's own.
constexpr const char kServerInfoQualifiedQuery[] =
    "select pg_catalog.version(), case when pg_catalog.pg_encoding_to_char(1) "
    "OPERATOR(pg_catalog.=) 'SQL_ASCII' then 'UNKNOWN' else pg_catalog.getdatabaseencoding() end, "
    "pg_catalog.current_setting('max_index_keys'), "
    "pg_catalog.current_setting('standard_conforming_strings'), "
    "pg_catalog.current_setting('default_transaction_isolation')";

// Runs a query on the session and returns the texts of the first `n` columns of its
// first row (null for a NULL or a column that is not text); the rest of the result is
// read off.  The caller frees each with s_free.  False, with every cell null, when the
// query failed or gave no row.  The set-up talks to the session directly: it is not
// the application's statement, so no statement rule (such as the read-only one)
// applies to it.  `statements`, when above 0, is how many statements the query holds.
bool QueryFirstRow(PgConnRec *conn, const char *sql, int n, char **cells, int32_t statements = 0) {
    for (int i = 0; i < n; ++i) cells[i] = nullptr;
    PgSession *s = &conn->session;
    PgRequestLimit limit(s);
    pg_session_set_query(s, sql, statements);
    int rc = pg_exec(s);
    pg_session_set_query(s, nullptr);
    if (rc != 0) return false;
    bool ok = pg_row_pending(s) && PgReadRowCells(s, n, cells);
    if (pg_drain_rows(s) != 0) ok = false;
    if (!ok) {
        // The first row came, but the answer broke after it: nothing of it counts.
        for (int i = 0; i < n; ++i) {
            s_free(cells[i]);
            cells[i] = nullptr;
        }
    }
    return ok;
}

char *QueryText(PgConnRec *conn, const char *sql) {
    char *cell = nullptr;
    QueryFirstRow(conn, sql, 1, &cell);
    return cell;
}

// True when the server still has the autocommit parameter (7.3 had it; later servers
// refuse "set autocommit", and a refused statement would abort a batch around it).
// Servers from 10 on have none for certain, and are not asked: the question reads the
// whole of pg_settings, a good part of the time a connect takes.
bool ServerHasAutocommit(PgConnRec *conn) {
    if (conn->serverVersion < 7003000 || conn->serverVersion >= 10000000) return false;
    char *n = QueryText(conn, "select pg_catalog.count(*) from pg_catalog.pg_settings where name "
                              "OPERATOR(pg_catalog.=) 'autocommit'");
    bool has = n != nullptr && strcmp(n, "0") != 0;
    s_free(n);
    return has;
}

// The session defaults of a server from 7.4 on, in order, ending with a null:
// extra_float_digits and ISO dates, and for a read-only connection read-only
// transactions on the server too, whatever a statement would change behind the
// driver's own check of each request.
std::array<const char *, 4> SessionDefaults(const PgConnRec *conn) {
    return {"SET extra_float_digits=2", "set datestyle to iso",
            conn->accessMode ? "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY" : nullptr,
            nullptr};
}

// The client encoding of the ANSI code page: UNICODE for UTF-8 under any of its
// names (a server before 8.1 knows no UTF8), else the server's name of the charset;
// null when the server has none.
const char *CodePageEncoding() {
    const char *encoding = CodePageIsUtf8() ? "UTF8" : PgCharsetClientEncoding(CodePageName());
    return encoding != nullptr && strcmp(encoding, "UTF8") == 0 ? "UNICODE" : encoding;
}

char *NarrowCopy(const char *bytes, size_t n) { return s_strndup(bytes, strnlen(bytes, n)); }

char *WideCopy(const unsigned char *units, size_t n) {
    std::u16string copy(n, u'\0');
    memcpy(copy.data(), units, n * 2);
    size_t len = 0;
    while (len < n && copy[len] != 0) ++len;
    return wide_to_ansi_dupn(reinterpret_cast<const SQLWCHAR *>(copy.data()),
                             static_cast<SQLLEN>(len));
}

}  // namespace

int32_t PgParseServerVersion(const char *text) {
    if (text == nullptr) return 0;
    const char *p = text;
    for (;;) {
        while (*p == ' ') ++p;
        if (*p == '\0') return 0;
        if (isdigit(static_cast<unsigned char>(*p))) break;
        while (*p != '\0' && *p != ' ') ++p;
    }
    int32_t part[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int k = 0;
    for (; *p != '\0' && *p != ' ' && !isalpha(static_cast<unsigned char>(*p)); ++p) {
        if (*p == '.') {
            if (k < 2) ++k;
            else digits[2] = 2;  // further components add nothing
        } else if (isdigit(static_cast<unsigned char>(*p)) && digits[k] < 2) {
            part[k] = part[k] * 10 + (*p - '0');
            ++digits[k];
        }
    }
    return part[0] * 1000000 + part[1] * 1000 + part[2];
}

char *PgCellToString(uint32_t row, const RowBufferColumn *col) {
    if (col == nullptr || col->cells == nullptr) return nullptr;
    if (!kPgVariant.wideText && col->storage_type >= kStoreWChar && col->storage_type <= kStoreWChar4)
        return nullptr;
    const unsigned char *cell = RowBufferCell(col, row);
    uint32_t w = col->cell_width;
    switch (col->storage_type) {
    case kStoreChar:
    case kStoreCharNul:
        return NarrowCopy(reinterpret_cast<const char *>(cell), w);
    case kStoreHeapChar: {
        RowBufferHeapCell c = RowBufferHeapCellGet(col, row);
        return c.data ? s_strndup(static_cast<const char *>(c.data), c.length) : s_strdup("");
    }
    case kStoreChar1:
        return w >= 1 && cell[0] <= w - 1 ? s_strndup(reinterpret_cast<const char *>(cell + 1), cell[0])
                                          : nullptr;
    case kStoreChar2: {
        uint16_t n;
        memcpy(&n, cell, 2);
        return w >= 2 && n <= w - 2 ? s_strndup(reinterpret_cast<const char *>(cell + 2), n) : nullptr;
    }
    case kStoreChar4: {
        uint32_t n;
        memcpy(&n, cell, 4);
        return w >= 4 && n <= w - 4 ? s_strndup(reinterpret_cast<const char *>(cell + 4), n) : nullptr;
    }
    case kStoreWChar:
    case kStoreWCharNul:
        return WideCopy(cell, w / 2);
    case kStoreHeapWChar: {
        RowBufferHeapCell c = RowBufferHeapCellGet(col, row);
        return c.data ? WideCopy(static_cast<const unsigned char *>(c.data), c.length) : s_strdup("");
    }
    case kStoreWChar4: {
        uint32_t n;
        memcpy(&n, cell, 4);
        return w >= 4 && n <= (w - 4) / 2 ? WideCopy(cell + 4, n) : nullptr;
    }
    default:
        return nullptr;
    }
}

bool PgReadRowCells(PgSession *s, int n, char **cells) {
    for (int i = 0; i < n; ++i) cells[i] = nullptr;
    int16_t count = 0;
    ColumnDesc *descs = nullptr;
    RowBuffer rows{};
    bool ok = false;
    if (pg_get_column_descs(s, &count, &descs) == 0 &&
        RowBufferFromColumnDescs(descs, static_cast<uint16_t>(count), 1, &rows) == 0 &&
        pg_read_row(s, &rows, 0) == kPgRowRead) {
        ok = true;
        for (int i = 0; i < n && i < rows.columns_in_use; ++i)
            if (rows.columns[i].indicators[0] == kIndValue) cells[i] = PgCellToString(0, &rows.columns[i]);
    }
    RowBufferClear(&rows);
    ColumnDescsFree(descs, static_cast<uint16_t>(count));
    return ok;
}

const char *PgSessionClientEncoding(const PgConnRec *conn) {
    if (conn->serverVersion < 7003000) return nullptr;
    return conn->wideClient ? "UNICODE" : CodePageEncoding();
}

int PgSessionRun(PgSession *s, const char *sql) {
    PgRequestLimit limit(s);
    int rc = pg_exec_text(s, sql);
    pg_session_set_query(s, nullptr);
    return rc == 0 ? pg_drain_rows(s) : rc;
}

bool PgQueryFirstRow(PgConnRec *conn, const char *sql, int n, char **cells) {
    return QueryFirstRow(conn, sql, n, cells, 1);
}

int PgRunSetupStatement(PgConnRec *conn, const char *sql) {
    if (PgSessionRun(&conn->session, sql) == 0) return kErrNone;
    LOG_AT(kLogWarning, "session set-up statement failed: %s", sql);
    return kErrSyntax;
}

void PgQueryServerInfo(PgConnRec *conn) {
    char *cells[2];
    if (!QueryFirstRow(conn, kServerInfoQuery, 2, cells)) return;
    if (cells[0] != nullptr) conn->serverVersion = PgParseServerVersion(cells[0]);
    if (cells[1] != nullptr) {
        s_free(conn->serverEncoding);
        conn->serverEncoding = cells[1];
    }
    s_free(cells[0]);
    PgQueryMaxIndexKeys(conn);
}

void PgQueryMaxIndexKeys(PgConnRec *conn) {
    std::string sql;
    if (conn->serverVersion >= 8000000) {
        sql = "SELECT setting FROM pg_catalog.pg_settings WHERE name OPERATOR(pg_catalog.=) 'max_index_keys'";
    } else if (conn->serverVersion >= 7003000) {
        sql = "SELECT t1.typlen OPERATOR(pg_catalog./) t2.typlen FROM pg_catalog.pg_namespace n,"
              " pg_catalog.pg_type t1, pg_catalog.pg_type t2 WHERE t1.typnamespace OPERATOR(pg_catalog.=) n.oid"
              " AND n.nspname OPERATOR(pg_catalog.=) 'pg_catalog' AND t1.typelem OPERATOR(pg_catalog.=) t2.oid"
              " AND t1.typname OPERATOR(pg_catalog.=) 'oidvector'";
    } else {
        sql = "SELECT t1.typlen/t2.typlen FROM pg_type t1, pg_type t2 WHERE "
              " t1.typelem=t2.oid AND t1.typname='oidvector'";
    }
    if (char *keys = QueryText(conn, sql.c_str())) {
        s_free(conn->maxIndexKeys);
        conn->maxIndexKeys = keys;
    }
}

int PgSetAutocommitOn(PgConnRec *conn) {
    return ServerHasAutocommit(conn) ? PgRunSetupStatement(conn, "set autocommit to on") : kErrNone;
}

int PgSetSessionDefaults(PgConnRec *conn) {
    int first = PgSetAutocommitOn(conn);
    if (conn->serverVersion >= 7004000) {
        for (const char *sql : SessionDefaults(conn)) {
            if (sql == nullptr) break;
            const int rc = PgRunSetupStatement(conn, sql);
            if (first == kErrNone) first = rc;
        }
    }
    return first;
}

int PgSetClientEncoding(PgConnRec *conn, const char *encoding) {
    std::string sql = "set client_encoding = ";
    PgAppendLiteral(sql, std::string(encoding).substr(0, 64), conn->serverVersion);
    return PgRunSetupStatement(conn, sql.c_str());
}

bool PgQueryStandardStrings(PgConnRec *conn) {
    if (conn->serverVersion < 8001000) {  // backslashes always escape there
        conn->standardStrings = 0;
        return true;
    }
    // The question must not disturb the application's diagnostics: in a block that
    // an error aborted the server refuses it, and that refusal is not the
    // application's business.
    char *v;
    {
        PgQuietMessages quiet(&conn->session);
        v = QueryText(conn, "SHOW standard_conforming_strings");
    }
    if (v != nullptr) conn->standardStrings = strcmp(v, "on") == 0 ? 1 : 0;
    s_free(v);
    return v != nullptr;
}

int PgSetCodePageEncoding(PgConnRec *conn) {
    if (conn->serverVersion < 7003000) return kErrNone;
    const char *encoding = CodePageEncoding();
    if (encoding == nullptr) {
        LOG_AT(kLogError, "The server has no client encoding for the code page %s", CodePageName());
        return kErrNotCapable;
    }
    return PgSetClientEncoding(conn, encoding);
}

bool PgSetUpInOneQuery(PgConnRec *conn) {
    std::string sql;
    for (const char *set : SessionDefaults(conn)) {
        if (set == nullptr) break;
        sql += set;
        sql += ";\n";
    }
    // As the statement by statement set-up asks: UNICODE for a wide client, the code
    // page's encoding for a narrow session (of either deliverable; one the server has
    // no name for fails the connect, DRV_Connect).
    const char *encoding = conn->wideClient ? "UNICODE" : CodePageEncoding();
    if (encoding != nullptr) {
        sql += "set client_encoding = ";
        PgAppendLiteral(sql, std::string(encoding).substr(0, 64), 8001000);
        sql += ";\n";
    }
    sql += kServerInfoQualifiedQuery;
    char *cells[5];
    const bool ok = QueryFirstRow(conn, sql.c_str(), 5, cells);
    const int32_t version = ok && cells[0] != nullptr ? PgParseServerVersion(cells[0]) : 0;
    // A server that took the query is from 8.1 on; the version says so too, or the
    // query is not taken for what it set.
    const bool taken = ok && version >= 8001000 && cells[1] != nullptr && cells[2] != nullptr &&
                       cells[3] != nullptr;
    if (taken) {
        conn->serverVersion = version;
        s_free(conn->serverEncoding);
        conn->serverEncoding = cells[1];
        s_free(conn->maxIndexKeys);
        conn->maxIndexKeys = cells[2];
        conn->standardStrings = strcmp(cells[3], "on") == 0 ? 1 : 0;
        // The level the database (or the user) gives new sessions, which need not be
        // read committed.
        if (const int32_t level = PgIsolationOfSetting(cells[4])) conn->isolation = level;
        cells[1] = cells[2] = nullptr;
        if (conn->wideClient) {
            conn->utf8Client = 1;
            conn->session.utf8Client = 1;
        }
    } else {
        LOG_AT(kLogDebug, "the set-up in one query was not taken: it runs statement by statement");
    }
    for (char *cell : cells) s_free(cell);
    return taken;
}

int PgSessionRestore(BeHandle h) {
    PgConnRec *conn = PgConnFind(h);
    if (conn == nullptr) return 0;
    // The fresh session has no result pending and no block open (nor does its view).
    PgForgetPendingResult(conn);
    conn->sessionReadOnlyRead = 0;
    PgCancelTargetUpdate(conn);
    // The settings set here are the driver's own (their statements are not followed).
    conn->session.flags |= kPgSettingsHeld;
    bool ok = true;
    if (conn->wideClient && conn->serverVersion >= 7003000)
        ok = PgSetClientEncoding(conn, "UNICODE") == kErrNone;
    else if (!conn->wideClient)
        ok = PgSetCodePageEncoding(conn) == kErrNone;  // as at connect: never the wrong bytes
    // Rows are read in ISO date order: the defaults are needed as much as at connect.
    if (ok) ok = PgSetSessionDefaults(conn) == kErrNone;
    // The fresh session has the database's level, not the one the connection had.
    if (ok) ok = PgApplyIsolation(conn) == kErrNone;
    PgSettingsSetUpDone(conn);
    // The initial SQL file's failures are logged: a reconnect has no connect to report
    // them to.  What it changes of the driver's settings is set back (logged too).
    if (ok && conn->settings.initSqlFile != nullptr) {
        PgExecInitSql(conn, conn->settings.initSqlFile, nullptr);
        conn->session.flags |= kPgSettingsChanged;
        PgFollowSettingsDue(conn);
    }
    if (ok) PgQueryStandardStrings(conn);
    return ok ? 1 : 0;
}
