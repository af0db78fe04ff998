// DRV_GetInfo and DRV_GetOpTable: the back-end's answers about itself, its
// connections and statements, and the SQL-type conversion table.
#include "drv_pgr95/pg_info.h"

#include <dlfcn.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drv_pgr95/conn_records.h"
#include "drv_pgr95/pg_catalog.h"
#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_messages.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_settings.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_txn.h"
#include "drv_pgr95/pg_variant.h"
#include "util/copy_out.h"
#include "util/error_code.h"
#include "util/text_conv.h"

namespace {

// Classes of the property codes.
constexpr uint32_t kClassProperty = 0x01;
constexpr uint32_t kClassOption = 0x03;
constexpr uint32_t kClassInfo = 0x04;

constexpr uint32_t kCapabilityMask = 0x159F;
constexpr uint32_t kCapAutocommitBit = 0x100;

// What names a schema and a catalog qualify.  From 7.3 schemas qualify the names of
// every kind of statement the server has; from 8.2, where the catalog calls report the
// connection's database as the catalog of everything, that database qualifies them
// too ("db"."schema"."table"; the server refuses any other database).
constexpr uint32_t kSchemaUsage = SQL_SU_DML_STATEMENTS | SQL_SU_PROCEDURE_INVOCATION |
                                  SQL_SU_TABLE_DEFINITION | SQL_SU_INDEX_DEFINITION |
                                  SQL_SU_PRIVILEGE_DEFINITION;
constexpr uint32_t kCatalogUsage = SQL_CU_DML_STATEMENTS | SQL_CU_PROCEDURE_INVOCATION |
                                   SQL_CU_TABLE_DEFINITION | SQL_CU_INDEX_DEFINITION |
                                   SQL_CU_PRIVILEGE_DEFINITION;

// SQL_SCROLL_OPTIONS values.
constexpr uint32_t kScrollAll = 31;
constexpr uint32_t kScrollForwardStatic = 17;
// DataSourceSettings::dynCursSensitivity.
constexpr int32_t kSensitivityHigh = 1;
constexpr int32_t kSensitivityDisabled = 2;

// The SQL-type conversion table (static, handed out by pointer).
constexpr OpTableEntry kConversions[] = {
    {SQL_CHAR, 65533, 0x002A31FE},   {SQL_BIT, 0, 0x002821FE},  {SQL_TINYINT, 0, 0x002821FE},
    {SQL_SMALLINT, 0, 0x002821FE},   {SQL_INTEGER, 0, 0x002821FE}, {SQL_REAL, 0, 0x002821FE},
    {SQL_DOUBLE, 0, 0x002821FE},     {SQL_BINARY, 65533, 0x002A3000},
    {SQL_TIMESTAMP, 0, 0x00000800},
};

// One answer: a text or an integer.
struct Answer {
    bool isText = false;
    std::string text;
    uint32_t value = 0;
};

Answer Integer(uint32_t v) {
    Answer a;
    a.value = v;
    return a;
}

Answer Text(const char *t) {
    Answer a;
    a.isText = true;
    if (t != nullptr) a.text = t;
    return a;
}

// Writes the answer in the form of the code's value type.
int Write(const Answer &a, uint32_t code, void *buf, uint16_t size, uint16_t *len) {
    if (PropValueType(code) == 1) {
        const char *text = a.isText ? a.text.c_str() : "";
        if (buf != nullptr) {
            StrCopyOut(text, static_cast<char *>(buf), size, len);
        } else if (len != nullptr) {
            const size_t n = std::strlen(text);
            *len = static_cast<uint16_t>(n > kCopyOutMaxLength ? kCopyOutMaxLength : n);
        }
        return kErrNone;
    }
    const uint32_t v = a.isText ? 0 : a.value;
    if (buf != nullptr && size >= sizeof v) std::memcpy(buf, &v, sizeof v);
    if (len != nullptr) *len = sizeof v;
    return kErrNone;
}

// The file name (without directory) of the library this code was loaded from.
const char *LibraryFileName() {
    static const char *const kName = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void *>(&DRV_GetInfo), &info) == 0 || info.dli_fname == nullptr)
            return "";
        const char *slash = std::strrchr(info.dli_fname, '/');
        return slash != nullptr ? slash + 1 : info.dli_fname;
    }();
    return kName;
}

// "##.##.####" of a server version number (major * 1000000 + minor * 1000 + patch).
std::string FormatServerVersion(int32_t version) {
    if (version < 0) version = 0;
    char out[32];
    std::snprintf(out, sizeof out, "%02d.%02d.%04d", version / 1000000, version / 1000 % 1000,
                  version % 1000);
    return out;
}

// The computed and connection-dependent information types.
Answer ComputedInfo(PgConnRec *conn, uint16_t type) {
    const bool schemas = conn->serverVersion >= kPgVersionSchemas;
    const bool catalogs = conn->serverVersion >= kPgVersionInfoSchema;
    switch (type) {
        case SQL_SCHEMA_TERM:
            return Text(schemas ? "schema" : "");
        case SQL_SCHEMA_USAGE:
            return Integer(schemas ? kSchemaUsage : 0);
        case SQL_CATALOG_NAME:
            return Text(catalogs ? "Y" : "N");
        case SQL_CATALOG_NAME_SEPARATOR:
            return Text(catalogs ? "." : "");
        case SQL_CATALOG_TERM:
            return Text(catalogs ? "database" : "");
        case SQL_CATALOG_LOCATION:
            return Integer(catalogs ? SQL_CL_START : 0);
        case SQL_CATALOG_USAGE:
            return Integer(catalogs ? kCatalogUsage : 0);
        case SQL_MAX_CONCURRENT_ACTIVITIES:
            return Integer(conn->multipleActive ? 0 : 1);
        case SQL_SCROLL_OPTIONS:
            return Integer(PgScrollOptions(conn));
        case SQL_NUMERIC_FUNCTIONS:
        case SQL_STRING_FUNCTIONS:
        case SQL_SYSTEM_FUNCTIONS:
        case SQL_TIMEDATE_FUNCTIONS:
            return Integer(PgScalarFunctionBits(type));
        case SQL_OJ_CAPABILITIES:
        case 65003:
            return Integer(PgOuterJoinBits(conn->serverVersion));
        case SQL_DRIVER_NAME:
            return Text(LibraryFileName());
        case SQL_DATABASE_NAME:
            // Without a database the server takes the role's name as it.
            if (conn->database != nullptr && conn->database[0] != '\0') return Text(conn->database);
            if (conn->user != nullptr && conn->user[0] != '\0') return Text(conn->user);
            return Text(std::getenv("USER"));
        case SQL_DBMS_NAME:
            return Text(conn->settings.dbmsName != nullptr ? conn->settings.dbmsName
                                                            : "PostgreSQL");
        case SQL_DBMS_VER:
            return Text(FormatServerVersion(conn->serverVersion).c_str());
        case SQL_TXN_CAPABLE:
            // Without transactions (-T) every statement commits as it runs.
            return Integer(conn->noTransactions ? SQL_TC_NONE : SQL_TC_ALL);
        case SQL_IDENTIFIER_QUOTE_CHAR:
            return Text(conn->settings.noQuotedIds ? " " : "\"");
        case SQL_USER_NAME:
            if (conn->user == nullptr) return Text("");
            utf8_tolower(conn->user, static_cast<SQLLEN>(std::strlen(conn->user) + 1));
            return Text(conn->user);
        default:
            return Text("");
    }
}

// An ODBC information type (class 04); false for a type the back-end does not answer.
bool InfoAnswer(PgConnRec *conn, uint16_t type, Answer *out) {
    if (const PgInfoFixed *fixed = PgInfoFixedFind(type)) {
        *out = fixed->text != nullptr ? Text(fixed->text) : Integer(fixed->value);
        return true;
    }
    if (!PgInfoComputed(type, nullptr)) return false;
    *out = ComputedInfo(conn, type);
    return true;
}

// Whether the connection's session is lost.  An idle session first takes what the
// server sent meanwhile, without waiting: a server that ended the session (its FATAL
// or PANIC message, then the end of the connection) is seen now, before a pool hands the
// connection out, rather than by the next statement.  What that reading reported is
// for nobody: it is dropped.
bool SessionLost(PgConnRec *conn) {
    PgSession *s = &conn->session;
    if (pg_session_connected(s) && s->state == PgSessionState::kReady) {
        pg_read_idle(s);
        if (!pg_session_connected(s)) PgErrListClear(&conn->errors);
    }
    return !pg_session_connected(s);
}

int ConnectionInfo(PgConnRec *conn, uint32_t code, void *buf, uint16_t size, uint16_t *len) {
    const uint32_t number = PropNumber(code);
    Answer a;
    switch (PropClass(code)) {
        case kClassProperty:
            switch (code) {
                case kPropBackendFlags: a = Integer(0x20078F); break;
                case kPropNeedBind: case kPropMoreResults: case kPropParamOp:
                case kPropScrollCursors: case kPropExecute2:
                    a = Integer(1);
                    break;
                case kPropSpOutDeferFetch: case kPropNoForUpdate: case kPropV2DataAtExec:
                    a = Integer(0);
                    break;
                case kPropDynMixCursors:
                    conn->dynamicAllowed = 1;
                    a = Integer(1);
                    break;
                case kPropMaxParams: a = Integer(255); break;
                case kPropRowVersioning:
                    a = Integer(conn->settings.dynCursSensitivity == kSensitivityHigh ? 1 : 0);
                    break;
                case kPropCapabilities: a = Integer(PgGetCapabilities(conn)); break;
                case kPropWideMode: a = Integer(conn->wideClient ? 1 : 0); break;
                case kPropSessionLost:
                    // Asked for SQL_ATTR_CONNECTION_DEAD, as a pool asks before it hands
                    // the connection out: a result pending now may be a gone user's.
                    PgLeavePendingResult(conn);
                    a = Integer(SessionLost(conn) ? 1 : 0);
                    break;
                // A session the server ended holds no transaction any more.
                case kPropTxnHoldsWork: a = Integer(!SessionLost(conn) && PgBlockHoldsWork(conn) ? 1 : 0); break;
                case kPropTxnOwnBlock: a = Integer(!SessionLost(conn) && PgOwnBlockOpen(conn) ? 1 : 0); break;
                // The current qualifier: the database the session is connected to.
                case kPropQualifierGet: a = ComputedInfo(conn, SQL_DATABASE_NAME); break;
                default: return kErrNotSupported;
            }
            break;
        case kClassOption:
            switch (code) {
                case kPropAutocommit: a = Integer(conn->autocommit ? 1 : 0); break;
                case kPropAccessMode: {
                    bool readOnly = false;
                    if (const int rc = PgSessionReadOnly(conn, &readOnly)) return rc;
                    a = Integer(readOnly ? 1 : 0);
                    break;
                }
                case kPropTxnIsolation:
                    // A statement may have changed the level.
                    if (const int rc = PgFollowSettingsDue(conn)) return rc;
                    a = Integer(static_cast<uint32_t>(conn->isolation));
                    break;
                default: return kErrNotSupported;
            }
            break;
        case kClassInfo:
            // The data source is read-only as the session is: the access mode's answer.
            if (number == SQL_DATA_SOURCE_READ_ONLY) {
                bool readOnly = false;
                if (const int rc = PgSessionReadOnly(conn, &readOnly)) return rc;
                a = Text(readOnly ? "Y" : "N");
                break;
            }
            if (number > UINT16_MAX || !InfoAnswer(conn, static_cast<uint16_t>(number), &a))
                return kErrNotSupported;
            break;
        default:
            return kErrNotSupported;
    }
    return Write(a, code, buf, size, len);
}

int StatementInfo(PgStmtRec *stmt, uint32_t code, void *buf, uint16_t size, uint16_t *len) {
    const SCS &scs = stmt->cursor;
    int32_t v = 0;
    switch (code) {
        case kPropRowCount:
            // Also the count (0) of a text of other words that changed no row (WITH
            // ... UPDATE): the execution that said so answers how many.
            // A result of a text of several statements has a count of its own, or none.
            if (stmt->resultCounted != 0)
                v = stmt->resultCounted > 0 ? stmt->rowCount : -1;
            else
                v = stmt->request.kind == kRequestDml || stmt->changedNone ? stmt->rowCount : -1;
            break;
        case kPropParamRowsRun: v = stmt->paramRowsRun; break;
        case kPropParamRowsUnknown: v = stmt->paramRowsUnknown; break;
        case kPropChangedNone: v = stmt->changedNone; break;
        case kPropScanCharset: v = static_cast<int32_t>(stmt->conn->session.scanCharset); break;
        case kPropQueryTimeout: v = static_cast<int32_t>(stmt->queryTimeout); break;
        case kPropMaxRows: v = stmt->maxRows; break;
        case kPropNoScan: v = stmt->noScan ? 1 : 0; break;
        case kPropMaxLength: v = stmt->maxLength; break;
        case kPropCursorType: v = scs.cursorType; break;
        case kPropConcurrency: v = scs.concurrency; break;
        case kPropKeysetSize: v = scs.keysetSize; break;
        case kPropRowsetSize: v = scs.rowsetSize; break;
        case kPropSimulateCursor: v = scs.simulateCursor; break;
        case kPropRetrieveData: v = scs.retrieveData; break;
        case kPropUseBookmarks: v = scs.useBookmarks; break;
        case kPropGetBookmark: case kPropRowNumber: v = 0; break;
        case kPropValuesColumns: v = scs.valuesColumnsMode; break;
        case kPropDescribeKeys: v = static_cast<int32_t>(scs.describeKeys); break;
        case kPropAddKeyColumns: v = static_cast<int32_t>(scs.addKeyColumns); break;
        default: return kErrNotSupported;
    }
    return Write(Integer(static_cast<uint32_t>(v)), code, buf, size, len);
}

}  // namespace

uint32_t PgGetCapabilities(PgConnRec *conn) {
    conn->dynamicAllowed = 1;
    const bool manual = conn->settings.noAutocommit && !conn->noTransactions;
    return manual ? kCapabilityMask & ~kCapAutocommitBit : kCapabilityMask;
}

uint32_t PgScrollOptions(const PgConnRec *conn) {
    return conn->settings.dynCursSensitivity == kSensitivityDisabled ? kScrollForwardStatic
                                                                     : kScrollAll;
}

bool PgInfoInteger(const PgConnRec *conn, uint16_t type, uint32_t *value) {
    Answer a;
    if (!InfoAnswer(const_cast<PgConnRec *>(conn), type, &a) || a.isText) return false;
    *value = a.value;
    return true;
}

bool PgVariantRefusesInfo(uint32_t code) {
    const PgVariant &v = kPgVariant;
    for (size_t i = 0; i < v.refusedPropertyCount; ++i)
        if (v.refusedProperties[i] == code) return true;
    if (PropClass(code) != kClassInfo) return false;
    for (size_t i = 0; i < v.refusedInfoTypeCount; ++i)
        if (v.refusedInfoTypes[i] == PropNumber(code)) return true;
    return false;
}

int DRV_GetInfo(BeHandle h, uint32_t code, void *buf, uint16_t size, uint16_t *len) {
    switch (PropLevel(code)) {
        case 1: {
            if (HandleTableLookup(PgEnvTable(), h) == nullptr) return kErrArgumentValue;
            if (code != kPropBackendName) return kErrNotSupported;
            PgBackendSetReady(true);
            return Write(Text("postgres"), code, buf, size, len);
        }
        case 2: {
            PgConnRec *conn = PgConnFind(h);
            if (conn == nullptr) return kErrArgumentValue;
            if (PgVariantRefusesInfo(code)) return kErrNotSupported;
            return ConnectionInfo(conn, code, buf, size, len);
        }
        case 3: {
            PgStmtRec *stmt = PgStmtFind(h);
            if (stmt == nullptr) return kErrArgumentValue;
            return StatementInfo(stmt, code, buf, size, len);
        }
        default:
            return kErrNotSupported;
    }
}

int DRV_GetOpTable(BeHandle h, OpTableRequest *req) {
    if (PgConnFind(h) == nullptr || req == nullptr) return kErrArgumentValue;
    if (req->type != kOpTableSqlTypes) return kErrNotCapable;
    req->count = static_cast<int32_t>(sizeof kConversions / sizeof kConversions[0]);
    req->table = kConversions;
    return kErrNone;
}
