// Handlers of the ten catalog calls: each turns the application's names into a
// CatalogArgs block and hands it to its catalog slot of the back-end operations
// table, which runs the query and leaves the result open like an executed SELECT.
// The handlers build no SQL.
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "drv_pgr95/backend_iface.h"
#include "drv_pgr95/catalog_args.h"
#include "drv_pgr95/pg_escape_scan.h"
#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "platform/trace.h"
#include "util/error_code.h"
#include "util/str_util.h"
#include "util/utalloc.h"

namespace {

using CatalogSlot = int (*BackendOps::*)(BeHandle, CatalogArgs *);

// How a handler copies one text argument.
enum class ArgRule {
    kPlain,     // without one pair of surrounding quotes; null gives ""
    kPattern,   // as kPlain, but null gives "%"
    kRequired,  // as kPlain, but null is an error (S1009)
};

struct TextArg {
    const char *text;
    SQLSMALLINT length;
    ArgRule rule;
};

// Owns the texts of a block: they are freed as they stand after the slot, which may
// have replaced one of them.
struct ArgsHolder {
    CatalogArgs args{};
    ArgsHolder() = default;
    ArgsHolder(const ArgsHolder &) = delete;
    ArgsHolder &operator=(const ArgsHolder &) = delete;
    ~ArgsHolder() {
        for (char *&t : args.texts) {
            s_free(t);
            t = nullptr;
        }
    }
};

char *CopyOrThrow(int (*copy)(char **, const char *, ptrdiff_t), const char *text,
                  SQLSMALLINT length) {
    char *out = nullptr;
    copy(&out, text, length);
    if (out == nullptr) throw std::bad_alloc();
    return out;
}

// A name given as an identifier (SQL_ATTR_METADATA_ID on), as the catalog queries
// compare it.  Quoted ("Mixed"), it stands as written, without the quotes and with a
// doubled quote inside made one; unquoted, the server's own rule for names applies:
// letters A to Z fold to lower case (so FOO, Foo and foo name the same object) and
// trailing blanks go.  For a pattern argument "_" and "%" are escaped with a backslash,
// so that they match only themselves and the query compares with "=".  The text is read
// per character of the client charset `charset` (kScanCharsetMask bits), as the
// server's scanner reads it: a later byte of a multibyte character is neither a letter
// nor a wildcard.
char *IdentifierArgument(const char *text, SQLSMALLINT length, bool pattern, unsigned charset) {
    std::string_view raw(text, length == SQL_NTS ? std::strlen(text) : static_cast<size_t>(length));
    std::string name;
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        const std::string_view inner = raw.substr(1, raw.size() - 2);
        for (size_t i = 0, end; i < inner.size(); i = end) {
            end = PgCharEnd(inner, i, charset);
            name.append(inner, i, end - i);
            if (inner[i] == '"' && end < inner.size() && inner[end] == '"') ++end;
        }
    } else {
        while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
        name.assign(raw);
        PgFoldAsciiLetters(name.data(), name.size(), charset);
    }
    std::string out;
    for (size_t i = 0, end; i < name.size(); i = end) {
        end = PgCharEnd(name, i, charset);
        if (pattern && end == i + 1 && (name[i] == '_' || name[i] == '%')) out += '\\';
        out.append(name, i, end - i);
    }
    char *copy = s_strdup(out.c_str());
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

// The client charset's kScanCharsetMask bits of the statement's session (0 when the
// back-end does not say).
unsigned ScanCharset(StmtObj *stmt) {
    int32_t value = 0;
    uint16_t len = 0;
    const BackendOps *ops = stmt->backend->ops;
    if (ops->DRV_GetInfo == nullptr ||
        ops->DRV_GetInfo(stmt->backendStmt, kPropScanCharset, &value, sizeof value, &len) != 0)
        return 0;
    return static_cast<unsigned>(value);
}

// Steps shared by the catalog calls.  `checkLengths`: a negative length other than
// SQL_NTS is an error (S1009); without it such a length is taken as SQL_NTS.
// `traceFormat` (or null): the trace line of the copied texts, which
// `traceTexts` texts fill (the statistics line adds the two numbers).
// `prepare` (or null) edits the block before the slot runs.
template <class Prepare>
SQLRETURN RunCatalog(StmtObj *stmt, CatalogSlot slot, const TextArg *texts, int count,
                     bool checkLengths, const uint16_t *nums, int numCount, Prepare prepare) {
    // Names given as identifiers are never patterns: one left out cannot stand for
    // every name (S1009), as it does as a pattern.
    const bool identifiers = stmt->metadataId;
    const unsigned charset = identifiers ? ScanCharset(stmt) : 0;
    StmtClose(stmt);
    if (stmt->state != kStmtIdle) return Fail(stmt, kErrSequence);
    StmtFreeResultDescs(stmt);
    // The catalog query replaces whatever statement was prepared: nothing is left to
    // execute.
    stmt->flags &= static_cast<uint16_t>(~kStmtPrepared);
    for (int i = 0; i < count; ++i) {
        const TextArg &a = texts[i];
        if ((checkLengths && a.length < 0 && a.length != SQL_NTS) ||
            (a.rule != ArgRule::kPlain && a.text == nullptr &&
             (a.rule == ArgRule::kRequired || identifiers))) {
            return Fail(stmt, kErrArgumentValue);
        }
    }
    ArgsHolder holder;
    CatalogArgs &args = holder.args;
    for (int i = 0; i < count; ++i) {
        const TextArg &a = texts[i];
        const SQLSMALLINT length = a.length < 0 ? SQL_NTS : a.length;
        if (a.rule == ArgRule::kPattern && a.text == nullptr)
            args.texts[i] = CopyOrThrow(strdup_len, "%", SQL_NTS);
        else if (identifiers && a.text != nullptr)
            args.texts[i] = IdentifierArgument(a.text, length, a.rule == ArgRule::kPattern, charset);
        else
            args.texts[i] = CopyOrThrow(strdup_unquoted, a.text, length);
    }
    for (int i = 0; i < numCount; ++i) args.nums[i] = nums[i];
    prepare(args);

    CallSetError(stmt, (stmt->backend->ops->*slot)(stmt->backendStmt, &args));
    if (stmt->errorCode != kErrNone) {
        StmtGetErrors(stmt);
        return SQL_ERROR;
    }
    stmt->state = kStmtActive;
    stmt->flags |= kStmtHasResult;
    return SQL_SUCCESS;
}

SQLRETURN RunCatalog(StmtObj *stmt, CatalogSlot slot, const TextArg *texts, int count,
                     const uint16_t *nums = nullptr, int numCount = 0) {
    return RunCatalog(stmt, slot, texts, count, true, nums, numCount, [](CatalogArgs &) {});
}

// True when an argument (length SQL_NTS, or any other negative length taken as it) is
// exactly `value`; a null argument is none.
bool ArgumentIs(const char *text, SQLSMALLINT length, std::string_view value) {
    if (text == nullptr) return false;
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    return std::string_view(text, n) == value;
}

// The list SQLTables asks for by ODBC's special values: SQL_ALL_CATALOGS as the catalog
// with the schema and the table empty strings, SQL_ALL_SCHEMAS as the schema with the
// catalog and the table empty, SQL_ALL_TABLE_TYPES as the type list with the three
// names empty.  A null name is no empty string: it stands for every name.
uint16_t TablesList(const TextArg (&names)[3], const char *types, SQLSMALLINT typesLength) {
    const auto is = [&names](int i, std::string_view value) {
        return ArgumentIs(names[i].text, names[i].length, value);
    };
    if (is(0, SQL_ALL_CATALOGS) && is(1, "") && is(2, "")) return kTablesListCatalogs;
    if (is(1, SQL_ALL_SCHEMAS) && is(0, "") && is(2, "")) return kTablesListSchemas;
    if (ArgumentIs(types, typesLength, SQL_ALL_TABLE_TYPES) && is(0, "") && is(1, "") && is(2, ""))
        return kTablesListTypes;
    return kTablesListNone;
}

void TraceTexts(const CatalogArgs &args, int count) {
    if (!TraceOn()) return;
    const char *t[4] = {"", "", "", ""};
    for (int i = 0; i < count && i < 4; ++i) t[i] = args.texts[i];
    if (count == 3)
        TraceLog("Qualifier='%s' Owner='%s' Name='%s'\n", t[0], t[1], t[2]);
    else
        TraceLog("Qualifier='%s' Owner='%s' Name='%s' Column='%s'\n", t[0], t[1], t[2], t[3]);
}

}  // namespace

char *TableTypeListQuote(const char *text) {
    if (text == nullptr) return nullptr;
    if (*text == '%') return s_strdup("%");
    if (*text == '\0') return s_strdup("");
    std::string out = "'";
    auto trimEnd = [&out] {
        while (out.size() > 1 && isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    };
    bool itemStart = true;
    for (const char *p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (itemStart && isspace(c)) continue;
        if (c == ',') {
            trimEnd();
            out += "','";
            itemStart = true;
        } else if (c != '\'') {
            out += static_cast<char>(c);
            itemStart = false;
        }
    }
    trimEnd();
    out += '\'';
    return s_strdup(out.c_str());
}

SQLRETURN ColumnPrivileges(StmtObj *stmt, const char *szTableQualifier,
                           SQLSMALLINT cbTableQualifier, const char *szTableOwner,
                           SQLSMALLINT cbTableOwner, const char *szTableName,
                           SQLSMALLINT cbTableName, const char *szColumnName,
                           SQLSMALLINT cbColumnName) {
    const TextArg t[] = {{szTableQualifier, cbTableQualifier, ArgRule::kPlain},
                         {szTableOwner, cbTableOwner, ArgRule::kPlain},
                         {szTableName, cbTableName, ArgRule::kRequired},
                         {szColumnName, cbColumnName, ArgRule::kPattern}};
    return RunCatalog(stmt, &BackendOps::DRV_DDColumnPrivileges, t, 4, true, nullptr, 0,
                      [](CatalogArgs &a) { TraceTexts(a, 4); });
}

SQLRETURN Columns(StmtObj *stmt, const char *szTableQualifier, SQLSMALLINT cbTableQualifier,
                  const char *szTableOwner, SQLSMALLINT cbTableOwner, const char *szTableName,
                  SQLSMALLINT cbTableName, const char *szColumnName, SQLSMALLINT cbColumnName) {
    const TextArg t[] = {{szTableQualifier, cbTableQualifier, ArgRule::kPlain},
                         {szTableOwner, cbTableOwner, ArgRule::kPattern},
                         {szTableName, cbTableName, ArgRule::kPattern},
                         {szColumnName, cbColumnName, ArgRule::kPattern}};
    return RunCatalog(stmt, &BackendOps::DRV_DDColumns, t, 4, true, nullptr, 0,
                      [](CatalogArgs &a) { TraceTexts(a, 4); });
}

SQLRETURN ForeignKeys(StmtObj *stmt, const char *szPkTQual, SQLSMALLINT cbPkTQual,
                      const char *szPkTOwn, SQLSMALLINT cbPkTOwn, const char *szPkTName,
                      SQLSMALLINT cbPkTName, const char *szFkTQual, SQLSMALLINT cbFkTQual,
                      const char *szFkTOwn, SQLSMALLINT cbFkTOwn, const char *szFkTName,
                      SQLSMALLINT cbFkTName) {
    const TextArg t[] = {{szPkTQual, cbPkTQual, ArgRule::kPlain}, {szPkTOwn, cbPkTOwn, ArgRule::kPlain},
                         {szPkTName, cbPkTName, ArgRule::kPlain}, {szFkTQual, cbFkTQual, ArgRule::kPlain},
                         {szFkTOwn, cbFkTOwn, ArgRule::kPlain}, {szFkTName, cbFkTName, ArgRule::kPlain}};
    return RunCatalog(stmt, &BackendOps::DRV_DDForeignKeys, t, 6);
}

SQLRETURN PrimaryKeys(StmtObj *stmt, const char *szTableQualifier, SQLSMALLINT cbTableQualifier,
                      const char *szTableOwner, SQLSMALLINT cbTableOwner, const char *szTableName,
                      SQLSMALLINT cbTableName) {
    const TextArg t[] = {{szTableQualifier, cbTableQualifier, ArgRule::kPlain},
                         {szTableOwner, cbTableOwner, ArgRule::kPlain},
                         {szTableName, cbTableName, ArgRule::kRequired}};
    return RunCatalog(stmt, &BackendOps::DRV_DDPrimaryKeys, t, 3, true, nullptr, 0,
                      [](CatalogArgs &a) { TraceTexts(a, 3); });
}

SQLRETURN ProcedureColumns(StmtObj *stmt, const char *szProcQualifier, SQLSMALLINT cbProcQualifier,
                           const char *szProcOwner, SQLSMALLINT cbProcOwner, const char *szProcName,
                           SQLSMALLINT cbProcName, const char *szColumnName,
                           SQLSMALLINT cbColumnName) {
    const TextArg t[] = {{szProcQualifier, cbProcQualifier, ArgRule::kPlain},
                         {szProcOwner, cbProcOwner, ArgRule::kPattern},
                         {szProcName, cbProcName, ArgRule::kPattern},
                         {szColumnName, cbColumnName, ArgRule::kPattern}};
    return RunCatalog(stmt, &BackendOps::DRV_DDProcedureColumns, t, 4);
}

SQLRETURN Procedures(StmtObj *stmt, const char *szProcQualifier, SQLSMALLINT cbProcQualifier,
                     const char *szProcOwner, SQLSMALLINT cbProcOwner, const char *szProcName,
                     SQLSMALLINT cbProcName) {
    const TextArg t[] = {{szProcQualifier, cbProcQualifier, ArgRule::kPlain},
                         {szProcOwner, cbProcOwner, ArgRule::kPattern},
                         {szProcName, cbProcName, ArgRule::kPattern}};
    return RunCatalog(stmt, &BackendOps::DRV_DDProcedures, t, 3);
}

SQLRETURN SpecialColumns(StmtObj *stmt, SQLUSMALLINT fColType, const char *szTableQual,
                         SQLSMALLINT cbTableQual, const char *szTableOwner,
                         SQLSMALLINT cbTableOwner, const char *szTableName, SQLSMALLINT cbTableName,
                         SQLUSMALLINT fScope, SQLUSMALLINT fNullable) {
    const TextArg t[] = {{szTableQual, cbTableQual, ArgRule::kPlain},
                         {szTableOwner, cbTableOwner, ArgRule::kPlain},
                         {szTableName, cbTableName, ArgRule::kRequired}};
    const uint16_t nums[] = {fColType, fScope, fNullable};
    return RunCatalog(stmt, &BackendOps::DRV_DDSpecialColumns, t, 3, true, nums, 3,
                      [](CatalogArgs &a) { TraceTexts(a, 3); });
}

SQLRETURN Statistics(StmtObj *stmt, const char *szTableQualifier, SQLSMALLINT cbTableQualifier,
                     const char *szTableOwner, SQLSMALLINT cbTableOwner, const char *szTableName,
                     SQLSMALLINT cbTableName, SQLUSMALLINT fUnique, SQLUSMALLINT fAccuracy) {
    const TextArg t[] = {{szTableQualifier, cbTableQualifier, ArgRule::kPlain},
                         {szTableOwner, cbTableOwner, ArgRule::kPlain},
                         {szTableName, cbTableName, ArgRule::kRequired}};
    const uint16_t nums[] = {fUnique, fAccuracy};
    return RunCatalog(stmt, &BackendOps::DRV_DDStatistics, t, 3, true, nums, 2,
                      [](CatalogArgs &a) {
                          if (TraceOn())
                              TraceLog("Qualifier='%s' Owner='%s' Name='%s' Unique=%u Accuracy=%u\n",
                                       a.texts[0], a.texts[1], a.texts[2], a.nums[0], a.nums[1]);
                      });
}

SQLRETURN TablePrivileges(StmtObj *stmt, const char *szTableQualifier, SQLSMALLINT cbTableQualifier,
                          const char *szTableOwner, SQLSMALLINT cbTableOwner,
                          const char *szTableName, SQLSMALLINT cbTableName) {
    const TextArg t[] = {{szTableQualifier, cbTableQualifier, ArgRule::kPlain},
                         {szTableOwner, cbTableOwner, ArgRule::kPattern},
                         {szTableName, cbTableName, ArgRule::kPattern}};
    return RunCatalog(stmt, &BackendOps::DRV_DDTablePrivileges, t, 3, true, nullptr, 0,
                      [](CatalogArgs &a) { TraceTexts(a, 3); });
}

SQLRETURN Tables(StmtObj *stmt, const char *szTableQualifier, SQLSMALLINT cbTableQualifier,
                 const char *szTableOwner, SQLSMALLINT cbTableOwner, const char *szTableName,
                 SQLSMALLINT cbTableName, const char *szTableType, SQLSMALLINT cbTableType) {
    const TextArg t[] = {{szTableQualifier, cbTableQualifier, ArgRule::kPlain},
                         {szTableOwner, cbTableOwner, ArgRule::kPattern},
                         {szTableName, cbTableName, ArgRule::kPattern}};
    const uint16_t connFlags = stmt->conn->connFlags;
    const uint16_t list[] = {TablesList(t, szTableType, cbTableType)};
    return RunCatalog(stmt, &BackendOps::DRV_DDTables, t, 3, false, list, 1,
                      [&](CatalogArgs &a) {
                          // The type list keeps its quotes: it is a list, not a name.
                          char *list = CopyOrThrow(strdup_len, szTableType,
                                                   cbTableType < 0 ? SQL_NTS : cbTableType);
                          if (TraceOn())
                              TraceLog("Qualifier='%s' Owner='%s' Name='%s' Type='%s'\n",
                                       a.texts[0], a.texts[1], a.texts[2], list);
                          char *quoted = TableTypeListQuote(list);
                          s_free(list);
                          if (quoted == nullptr) throw std::bad_alloc();
                          a.texts[3] = quoted;
                          if ((connFlags & kConnIncludeViews) &&
                              strlist_position(quoted, "'TABLE'") > 0 &&
                              strlist_position(quoted, "'VIEW'") == 0) {
                              std::string more = std::string(quoted) + ",'VIEW'";
                              if (char *grown = s_strdup(more.c_str())) {
                                  s_free(a.texts[3]);
                                  a.texts[3] = grown;
                              }
                          }
                          if (connFlags & kConnIncludeAll) {
                              char *all = CopyOrThrow(strdup_len, "", SQL_NTS);
                              s_free(a.texts[3]);
                              a.texts[3] = all;
                          }
                      });
}
