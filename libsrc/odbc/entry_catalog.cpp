// Entry points of the catalog functions.  The narrow forms pass their arguments as
// they are; the wide forms convert every text to UTF-8 and pass SQL_NTS lengths.
#include "odbc/call_desc.h"
#include "odbc/entry.h"

namespace {

// Wide catalog arguments: up to six texts, converted together.
struct WideTexts {
    // Each WideArg converts its text in its constructor, in declaration order, and frees it in its
    // destructor. The converted pointers therefore stay valid for as long as the entry point's
    // CallODBCEx runs. Slots built from {nullptr, 0} return from the constructor before any
    // conversion.
    WideArg a, b, c, d, e, f;
    // All six slots go to FirstError, so the call receives a single code for the whole set. Empty
    // slots return from their constructor before any error can be set.
    int error() const { return FirstError({&a, &b, &c, &d, &e, &f}); }
};

// SQL_NTS typed as SQLSMALLINT, the type of the narrow forms' lengths. Each converted text is
// passed as null-terminated, whatever length the application gave for it.
constexpr SQLSMALLINT kNts = SQL_NTS;

}  // namespace

QV_EXPORT SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT hstmt, SQLCHAR *szCatalog,
                                                SQLSMALLINT cbCatalog, SQLCHAR *szSchema,
                                                SQLSMALLINT cbSchema, SQLCHAR *szTable,
                                                SQLSMALLINT cbTable, SQLCHAR *szColumn,
                                                SQLSMALLINT cbColumn) {
    // Each SQLCHAR pointer goes through AsText, and its byte length follows it unchanged, whether
    // it is an explicit count or SQL_NTS.
    return CallODBC(kCallColumnPrivileges, hstmt,
                    {AsText(szCatalog), cbCatalog, AsText(szSchema), cbSchema, AsText(szTable),
                     cbTable, AsText(szColumn), cbColumn});
}

QV_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT hstmt, SQLWCHAR *szCatalog,
                                                 SQLSMALLINT cbCatalog, SQLWCHAR *szSchema,
                                                 SQLSMALLINT cbSchema, SQLWCHAR *szTable,
                                                 SQLSMALLINT cbTable, SQLWCHAR *szColumn,
                                                 SQLSMALLINT cbColumn) {
    // The application's lengths count UTF-16 units. When a length is widened from SQLSMALLINT to
    // SQLLEN, SQL_NTS keeps its value, so WideArg still recognises it. Slots e and f stay empty.
    WideTexts w{{szCatalog, cbCatalog}, {szSchema, cbSchema}, {szTable, cbTable},
                {szColumn, cbColumn}, {nullptr, 0}, {nullptr, 0}};
    // The wide form has a call id of its own, distinct from kCallColumnPrivileges. The texts are
    // already converted here. Their first error travels in WideHooks; the entry point does not
    // return early on it.
    return CallODBCEx(kCallColumnPrivilegesW, hstmt,
                      {w.a.text(), kNts, w.b.text(), kNts, w.c.text(), kNts, w.d.text(), kNts},
                      WideHooks(w.error()));
}

QV_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT hstmt, SQLCHAR *szCatalog, SQLSMALLINT cbCatalog,
                                       SQLCHAR *szSchema, SQLSMALLINT cbSchema, SQLCHAR *szTable,
                                       SQLSMALLINT cbTable, SQLCHAR *szColumn,
                                       SQLSMALLINT cbColumn) {
    // Catalog, schema, table and column pairs, in the same positions as SQLColumnPrivileges but
    // under their own call id.
    return CallODBC(kCallColumns, hstmt,
                    {AsText(szCatalog), cbCatalog, AsText(szSchema), cbSchema, AsText(szTable),
                     cbTable, AsText(szColumn), cbColumn});
}

QV_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT hstmt, SQLWCHAR *szCatalog, SQLSMALLINT cbCatalog,
                                        SQLWCHAR *szSchema, SQLSMALLINT cbSchema, SQLWCHAR *szTable,
                                        SQLSMALLINT cbTable, SQLWCHAR *szColumn,
                                        SQLSMALLINT cbColumn) {
    // Four slots are used, a to d in argument order. The last two add nothing to error().
    WideTexts w{{szCatalog, cbCatalog}, {szSchema, cbSchema}, {szTable, cbTable},
                {szColumn, cbColumn}, {nullptr, 0}, {nullptr, 0}};
    // Each converted text is paired with kNts, giving the dispatcher the same eight-item shape as
    // the narrow SQLColumns list.
    return CallODBCEx(kCallColumnsW, hstmt,
                      {w.a.text(), kNts, w.b.text(), kNts, w.c.text(), kNts, w.d.text(), kNts},
                      WideHooks(w.error()));
}

QV_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT hstmt, SQLCHAR *szPkCatalog,
                                           SQLSMALLINT cbPkCatalog, SQLCHAR *szPkSchema,
                                           SQLSMALLINT cbPkSchema, SQLCHAR *szPkTable,
                                           SQLSMALLINT cbPkTable, SQLCHAR *szFkCatalog,
                                           SQLSMALLINT cbFkCatalog, SQLCHAR *szFkSchema,
                                           SQLSMALLINT cbFkSchema, SQLCHAR *szFkTable,
                                           SQLSMALLINT cbFkTable) {
    // Six text and length pairs: the primary-key table's catalog, schema and name first, then the
    // foreign-key table's three.
    return CallODBC(kCallForeignKeys, hstmt,
                    {AsText(szPkCatalog), cbPkCatalog, AsText(szPkSchema), cbPkSchema,
                     AsText(szPkTable), cbPkTable, AsText(szFkCatalog), cbFkCatalog,
                     AsText(szFkSchema), cbFkSchema, AsText(szFkTable), cbFkTable});
}

QV_EXPORT SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT hstmt, SQLWCHAR *szPkCatalog,
                                            SQLSMALLINT cbPkCatalog, SQLWCHAR *szPkSchema,
                                            SQLSMALLINT cbPkSchema, SQLWCHAR *szPkTable,
                                            SQLSMALLINT cbPkTable, SQLWCHAR *szFkCatalog,
                                            SQLSMALLINT cbFkCatalog, SQLWCHAR *szFkSchema,
                                            SQLSMALLINT cbFkSchema, SQLWCHAR *szFkTable,
                                            SQLSMALLINT cbFkTable) {
    // The only wide catalog entry that fills all six slots. Slots a to c hold the primary-key side
    // and d to f the foreign-key side.
    WideTexts w{{szPkCatalog, cbPkCatalog}, {szPkSchema, cbPkSchema}, {szPkTable, cbPkTable},
                {szFkCatalog, cbFkCatalog}, {szFkSchema, cbFkSchema}, {szFkTable, cbFkTable}};
    // Twelve items with every length kNts, matching the narrow SQLForeignKeys list position by
    // position.
    return CallODBCEx(kCallForeignKeysW, hstmt,
                      {w.a.text(), kNts, w.b.text(), kNts, w.c.text(), kNts, w.d.text(), kNts,
                       w.e.text(), kNts, w.f.text(), kNts},
                      WideHooks(w.error()));
}

QV_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR *szCatalog,
                                           SQLSMALLINT cbCatalog, SQLCHAR *szSchema,
                                           SQLSMALLINT cbSchema, SQLCHAR *szTable,
                                           SQLSMALLINT cbTable) {
    // Three pairs: catalog, schema and table.
    return CallODBC(kCallPrimaryKeys, hstmt,
                    {AsText(szCatalog), cbCatalog, AsText(szSchema), cbSchema, AsText(szTable),
                     cbTable});
}

QV_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT hstmt, SQLWCHAR *szCatalog,
                                            SQLSMALLINT cbCatalog, SQLWCHAR *szSchema,
                                            SQLSMALLINT cbSchema, SQLWCHAR *szTable,
                                            SQLSMALLINT cbTable) {
    // Three slots are used; d to f are built empty.
    WideTexts w{{szCatalog, cbCatalog}, {szSchema, cbSchema}, {szTable, cbTable},
                {nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
    // The list is built even when a conversion failed. Only the code passed to WideHooks carries
    // that failure into the call.
    return CallODBCEx(kCallPrimaryKeysW, hstmt,
                      {w.a.text(), kNts, w.b.text(), kNts, w.c.text(), kNts},
                      WideHooks(w.error()));
}

QV_EXPORT SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT hstmt, SQLCHAR *szCatalog,
                                                SQLSMALLINT cbCatalog, SQLCHAR *szSchema,
                                                SQLSMALLINT cbSchema, SQLCHAR *szProc,
                                                SQLSMALLINT cbProc, SQLCHAR *szColumn,
                                                SQLSMALLINT cbColumn) {
    // Catalog, schema, procedure and column pairs, in that order.
    return CallODBC(kCallProcedureColumns, hstmt,
                    {AsText(szCatalog), cbCatalog, AsText(szSchema), cbSchema, AsText(szProc),
                     cbProc, AsText(szColumn), cbColumn});
}

QV_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT hstmt, SQLWCHAR *szCatalog,
                                                 SQLSMALLINT cbCatalog, SQLWCHAR *szSchema,
                                                 SQLSMALLINT cbSchema, SQLWCHAR *szProc,
                                                 SQLSMALLINT cbProc, SQLWCHAR *szColumn,
                                                 SQLSMALLINT cbColumn) {
    // The procedure name takes slot c, where other entries put a table. The wrapper deals only in
    // positions.
    WideTexts w{{szCatalog, cbCatalog}, {szSchema, cbSchema}, {szProc, cbProc},
                {szColumn, cbColumn}, {nullptr, 0}, {nullptr, 0}};
    // Eight items, laid out like the narrow SQLProcedureColumns list.
    return CallODBCEx(kCallProcedureColumnsW, hstmt,
                      {w.a.text(), kNts, w.b.text(), kNts, w.c.text(), kNts, w.d.text(), kNts},
                      WideHooks(w.error()));
}

QV_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT hstmt, SQLCHAR *szCatalog,
                                          SQLSMALLINT cbCatalog, SQLCHAR *szSchema,
                                          SQLSMALLINT cbSchema, SQLCHAR *szProc,
                                          SQLSMALLINT cbProc) {
    // Three pairs: catalog, schema and procedure.
    return CallODBC(kCallProcedures, hstmt,
                    {AsText(szCatalog), cbCatalog, AsText(szSchema), cbSchema, AsText(szProc),
                     cbProc});
}

QV_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT hstmt, SQLWCHAR *szCatalog,
                                           SQLSMALLINT cbCatalog, SQLWCHAR *szSchema,
                                           SQLSMALLINT cbSchema, SQLWCHAR *szProc,
                                           SQLSMALLINT cbProc) {
    // Three slots are used for catalog, schema and procedure; the remaining three are empty.
    WideTexts w{{szCatalog, cbCatalog}, {szSchema, cbSchema}, {szProc, cbProc},
                {nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
    return CallODBCEx(kCallProceduresW, hstmt,
                      {w.a.text(), kNts, w.b.text(), kNts, w.c.text(), kNts},
                      WideHooks(w.error()));
}

QV_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT hstmt, SQLUSMALLINT IdentifierType,
                                              SQLCHAR *szCatalog, SQLSMALLINT cbCatalog,
                                              SQLCHAR *szSchema, SQLSMALLINT cbSchema,
                                              SQLCHAR *szTable, SQLSMALLINT cbTable,
                                              SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
    // IdentifierType comes first and Scope and Nullable come last, around the three text pairs.
    // The numbers are passed exactly as received.
    return CallODBC(kCallSpecialColumns, hstmt,
                    {IdentifierType, AsText(szCatalog), cbCatalog, AsText(szSchema), cbSchema,
                     AsText(szTable), cbTable, Scope, Nullable});
}

QV_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT hstmt, SQLUSMALLINT fColType,
                                               SQLWCHAR *szCatalog, SQLSMALLINT cbCatalog,
                                               SQLWCHAR *szSchema, SQLSMALLINT cbSchema,
                                               SQLWCHAR *szTable, SQLSMALLINT cbTable,
                                               SQLUSMALLINT fScope, SQLUSMALLINT fNullable) {
    // Only the three texts are converted. fColType, fScope and fNullable never pass through a
    // WideArg.
    WideTexts w{{szCatalog, cbCatalog}, {szSchema, cbSchema}, {szTable, cbTable},
                {nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
    // Nine items: fColType, three text and kNts pairs, then fScope and fNullable, in the narrow
    // form's order.
    return CallODBCEx(kCallSpecialColumnsW, hstmt,
                      {fColType, w.a.text(), kNts, w.b.text(), kNts, w.c.text(), kNts, fScope,
                       fNullable},
                      WideHooks(w.error()));
}

QV_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT hstmt, SQLCHAR *szCatalog,
                                          SQLSMALLINT cbCatalog, SQLCHAR *szSchema,
                                          SQLSMALLINT cbSchema, SQLCHAR *szTable,
                                          SQLSMALLINT cbTable, SQLUSMALLINT Unique,
                                          SQLUSMALLINT Reserved) {
    // Unique and Reserved follow the three text pairs unchanged.
    return CallODBC(kCallStatistics, hstmt,
                    {AsText(szCatalog), cbCatalog, AsText(szSchema), cbSchema, AsText(szTable),
                     cbTable, Unique, Reserved});
}

QV_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT hstmt, SQLWCHAR *szCatalog,
                                           SQLSMALLINT cbCatalog, SQLWCHAR *szSchema,
                                           SQLSMALLINT cbSchema, SQLWCHAR *szTable,
                                           SQLSMALLINT cbTable, SQLUSMALLINT fUnique,
                                           SQLUSMALLINT fAccuracy) {
    // Catalog, schema and table fill slots a to c. fUnique and fAccuracy are not converted.
    WideTexts w{{szCatalog, cbCatalog}, {szSchema, cbSchema}, {szTable, cbTable},
                {nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
    // fAccuracy takes the position the narrow form calls Reserved; both forms pass that value as
    // it arrives.
    return CallODBCEx(kCallStatisticsW, hstmt,
                      {w.a.text(), kNts, w.b.text(), kNts, w.c.text(), kNts, fUnique, fAccuracy},
                      WideHooks(w.error()));
}

QV_EXPORT SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT hstmt, SQLCHAR *szCatalog,
                                               SQLSMALLINT cbCatalog, SQLCHAR *szSchema,
                                               SQLSMALLINT cbSchema, SQLCHAR *szTable,
                                               SQLSMALLINT cbTable) {
    // Three pairs: catalog, schema and table.
    return CallODBC(kCallTablePrivileges, hstmt,
                    {AsText(szCatalog), cbCatalog, AsText(szSchema), cbSchema, AsText(szTable),
                     cbTable});
}

QV_EXPORT SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT hstmt, SQLWCHAR *szCatalog,
                                                SQLSMALLINT cbCatalog, SQLWCHAR *szSchema,
                                                SQLSMALLINT cbSchema, SQLWCHAR *szTable,
                                                SQLSMALLINT cbTable) {
    // Three slots are used. A null catalog or schema leaves its slot unconverted, without an
    // error.
    WideTexts w{{szCatalog, cbCatalog}, {szSchema, cbSchema}, {szTable, cbTable},
                {nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
    return CallODBCEx(kCallTablePrivilegesW, hstmt,
                      {w.a.text(), kNts, w.b.text(), kNts, w.c.text(), kNts},
                      WideHooks(w.error()));
}

// The Tables entry point, whose fourth argument is the table-type text.
QV_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT hstmt, SQLCHAR *szCatalog, SQLSMALLINT cbCatalog,
                                      SQLCHAR *szSchema, SQLSMALLINT cbSchema, SQLCHAR *szTable,
                                      SQLSMALLINT cbTable, SQLCHAR *szTableType,
                                      SQLSMALLINT cbTableType) {
    // The fourth pair is the table-type text, passed with its length like the three name pairs
    // before it.
    return CallODBC(kCallTables, hstmt,
                    {AsText(szCatalog), cbCatalog, AsText(szSchema), cbSchema, AsText(szTable),
                     cbTable, AsText(szTableType), cbTableType});
}

QV_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT hstmt, SQLWCHAR *szCatalog, SQLSMALLINT cbCatalog,
                                       SQLWCHAR *szSchema, SQLSMALLINT cbSchema, SQLWCHAR *szTable,
                                       SQLSMALLINT cbTable, SQLWCHAR *szTableType,
                                       SQLSMALLINT cbTableType) {
    // The table-type text is converted in slot d like any other text, as one string. Any splitting
    // happens further in.
    WideTexts w{{szCatalog, cbCatalog}, {szSchema, cbSchema}, {szTable, cbTable},
                {szTableType, cbTableType}, {nullptr, 0}, {nullptr, 0}};
    // As in every wide catalog entry, w outlives this call. The converted texts are freed only
    // when the entry point returns.
    return CallODBCEx(kCallTablesW, hstmt,
                      {w.a.text(), kNts, w.b.text(), kNts, w.c.text(), kNts, w.d.text(), kNts},
                      WideHooks(w.error()));
}
