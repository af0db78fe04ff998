// Catalog entry points.  The narrow forms pass their arguments as they are; the wide
// forms convert every text to UTF-8 and pass SQL_NTS lengths, or an invalid negative
// length as the application gave it, for the handler to refuse.
#include "odbc/dispatch/call_desc.h"
#include "odbc/entry/entry.h"

namespace {

// The calls whose arguments are only (text, length) pairs: three or four of them.
SQLRETURN Narrow(const CallDescriptor &desc, SQLHSTMT hstmt, SQLCHAR *t1, SQLSMALLINT n1,
                 SQLCHAR *t2, SQLSMALLINT n2, SQLCHAR *t3, SQLSMALLINT n3) {
    // The handler gets the application's own buffers and lengths unchanged, SQL_NTS included;
    // AsText only changes the pointer type. The descriptor's handler must therefore take (text,
    // SQLSMALLINT length) three times, in ODBC order.
    return CallODBC(desc, hstmt, {AsText(t1), n1, AsText(t2), n2, AsText(t3), n3});
}
// The four-pair overload, for calls that also take a column name or a table-type list. Overload
// resolution picks it by argument count, so an entry with four pairs cannot reach the three-pair
// form by mistake.
SQLRETURN Narrow(const CallDescriptor &desc, SQLHSTMT hstmt, SQLCHAR *t1, SQLSMALLINT n1,
                 SQLCHAR *t2, SQLSMALLINT n2, SQLCHAR *t3, SQLSMALLINT n3, SQLCHAR *t4,
                 SQLSMALLINT n4) {
    // The same pass-through with eight arguments. No hooks are involved, so a bad length or null
    // text is left for the handler to report.
    return CallODBC(desc, hstmt, {AsText(t1), n1, AsText(t2), n2, AsText(t3), n3, AsText(t4), n4});
}
// The wide three-pair form converts each UTF-16 text to NUL-terminated UTF-8 before dispatch. The
// handler is the same kind that serves the narrow form.
SQLRETURN Wide(const CallDescriptor &desc, SQLHSTMT hstmt, SQLWCHAR *t1, SQLSMALLINT n1,
               SQLWCHAR *t2, SQLSMALLINT n2, SQLWCHAR *t3, SQLSMALLINT n3) {
    // Each WideArg converts in its constructor and frees its copy in its destructor. The
    // destructors run only after CallODBCEx returns, so the texts stay valid for the whole
    // handler. A null text stays null, so an omitted argument still reaches the handler as
    // omitted.
    WideArg a(t1, n1), b(t2, n2), c(t3, n3);
    // length() is SQL_NTS, or the application's own negative length, which came from a
    // SQLSMALLINT; Clamp16 therefore leaves it unchanged. For example, cbSchema 6 with six units
    // passes SQL_NTS, while cbSchema -7 passes -7, which the handler refuses just as it would for
    // the narrow form. FirstError reports the earliest failing argument; when the first and third
    // both fail, the first one's code is set on the statement and the handler never runs.
    return CallODBCEx(desc, hstmt, {a.text(), Clamp16(a.length()), b.text(), Clamp16(b.length()), c.text(), Clamp16(c.length())},
                      WideHooks(FirstError({&a, &b, &c})));
}
// The wide four-pair form. The fourth text is converted like the others rather than passed
// through.
SQLRETURN Wide(const CallDescriptor &desc, SQLHSTMT hstmt, SQLWCHAR *t1, SQLSMALLINT n1,
               SQLWCHAR *t2, SQLSMALLINT n2, SQLWCHAR *t3, SQLSMALLINT n3, SQLWCHAR *t4,
               SQLSMALLINT n4) {
    // All four conversions happen before the call, even when an earlier one has already failed.
    // Only the first error is reported.
    WideArg a(t1, n1), b(t2, n2), c(t3, n3), d(t4, n4);
    // No after hook is given: catalog calls write no text back to the application, so WideHooks
    // only carries the conversion error.
    return CallODBCEx(desc, hstmt,
                      {a.text(), Clamp16(a.length()), b.text(), Clamp16(b.length()), c.text(), Clamp16(c.length()), d.text(), Clamp16(d.length())},
                      WideHooks(FirstError({&a, &b, &c, &d})));
}

}  // namespace

// The narrow form passes the application's bytes without conversion.
QV_EXPORT SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT hstmt, SQLCHAR *szCatalog,
                                                SQLSMALLINT cbCatalog, SQLCHAR *szSchema,
                                                SQLSMALLINT cbSchema, SQLCHAR *szTable,
                                                SQLSMALLINT cbTable, SQLCHAR *szColumn,
                                                SQLSMALLINT cbColumn) {
    // Catalog, schema, table and column names map in order to the four-pair helper.
    return Narrow(kCallColumnPrivileges, hstmt, szCatalog, cbCatalog, szSchema, cbSchema, szTable,
                  cbTable, szColumn, cbColumn);
}

QV_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT hstmt, SQLWCHAR *szCatalog,
                                                 SQLSMALLINT cbCatalog, SQLWCHAR *szSchema,
                                                 SQLSMALLINT cbSchema, SQLWCHAR *szTable,
                                                 SQLSMALLINT cbTable, SQLWCHAR *szColumn,
                                                 SQLSMALLINT cbColumn) {
    // The wide descriptor is used here, not the narrow one, so its handler must accept the
    // converted UTF-8 arguments at these types.
    return Wide(kCallColumnPrivilegesW, hstmt, szCatalog, cbCatalog, szSchema, cbSchema, szTable,
                cbTable, szColumn, cbColumn);
}

QV_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT hstmt, SQLCHAR *szCatalog, SQLSMALLINT cbCatalog,
                                       SQLCHAR *szSchema, SQLSMALLINT cbSchema, SQLCHAR *szTable,
                                       SQLSMALLINT cbTable, SQLCHAR *szColumn,
                                       SQLSMALLINT cbColumn) {
    // Column is the fourth (text, length) pair, so the four-pair helper applies.
    return Narrow(kCallColumns, hstmt, szCatalog, cbCatalog, szSchema, cbSchema, szTable, cbTable,
                  szColumn, cbColumn);
}

QV_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT hstmt, SQLWCHAR *szCatalog, SQLSMALLINT cbCatalog,
                                        SQLWCHAR *szSchema, SQLSMALLINT cbSchema, SQLWCHAR *szTable,
                                        SQLSMALLINT cbTable, SQLWCHAR *szColumn,
                                        SQLSMALLINT cbColumn) {
    // Four conversions. A failure in any of them fails the call on hstmt before the handler runs.
    return Wide(kCallColumnsW, hstmt, szCatalog, cbCatalog, szSchema, cbSchema, szTable, cbTable,
                szColumn, cbColumn);
}

// Six text pairs are more than the helpers take, so this entry builds its argument list itself.
QV_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT hstmt, SQLCHAR *szPkCatalog,
                                           SQLSMALLINT cbPkCatalog, SQLCHAR *szPkSchema,
                                           SQLSMALLINT cbPkSchema, SQLCHAR *szPkTable,
                                           SQLSMALLINT cbPkTable, SQLCHAR *szFkCatalog,
                                           SQLSMALLINT cbFkCatalog, SQLCHAR *szFkSchema,
                                           SQLSMALLINT cbFkSchema, SQLCHAR *szFkTable,
                                           SQLSMALLINT cbFkTable) {
    // The primary-key table's three pairs come first, then the foreign-key table's three; the
    // handler reads them in that order.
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
    // The primary-key texts are converted first, so their errors take precedence in FirstError.
    WideArg a(szPkCatalog, cbPkCatalog), b(szPkSchema, cbPkSchema), c(szPkTable, cbPkTable);
    WideArg d(szFkCatalog, cbFkCatalog), e(szFkSchema, cbFkSchema), f(szFkTable, cbFkTable);
    // Every length goes through Clamp16 in the same way as the helpers, keeping SQL_NTS or an
    // invalid negative length as it was.
    return CallODBCEx(kCallForeignKeysW, hstmt,
                      {a.text(), Clamp16(a.length()), b.text(), Clamp16(b.length()), c.text(), Clamp16(c.length()), d.text(), Clamp16(d.length()), e.text(), Clamp16(e.length()),
                       f.text(), Clamp16(f.length())},
                      WideHooks(FirstError({&a, &b, &c, &d, &e, &f})));
}

QV_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR *szCatalog,
                                           SQLSMALLINT cbCatalog, SQLCHAR *szSchema,
                                           SQLSMALLINT cbSchema, SQLCHAR *szTable,
                                           SQLSMALLINT cbTable) {
    // Three pairs: catalog, schema and table.
    return Narrow(kCallPrimaryKeys, hstmt, szCatalog, cbCatalog, szSchema, cbSchema, szTable,
                  cbTable);
}

QV_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT hstmt, SQLWCHAR *szCatalog,
                                            SQLSMALLINT cbCatalog, SQLWCHAR *szSchema,
                                            SQLSMALLINT cbSchema, SQLWCHAR *szTable,
                                            SQLSMALLINT cbTable) {
    // Three conversions, with no output to finish.
    return Wide(kCallPrimaryKeysW, hstmt, szCatalog, cbCatalog, szSchema, cbSchema, szTable,
                cbTable);
}

QV_EXPORT SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT hstmt, SQLCHAR *szCatalog,
                                                SQLSMALLINT cbCatalog, SQLCHAR *szSchema,
                                                SQLSMALLINT cbSchema, SQLCHAR *szProc,
                                                SQLSMALLINT cbProc, SQLCHAR *szColumn,
                                                SQLSMALLINT cbColumn) {
    // The procedure name takes the third pair and the column name the fourth.
    return Narrow(kCallProcedureColumns, hstmt, szCatalog, cbCatalog, szSchema, cbSchema, szProc,
                  cbProc, szColumn, cbColumn);
}

QV_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT hstmt, SQLWCHAR *szCatalog,
                                                 SQLSMALLINT cbCatalog, SQLWCHAR *szSchema,
                                                 SQLSMALLINT cbSchema, SQLWCHAR *szProc,
                                                 SQLSMALLINT cbProc, SQLWCHAR *szColumn,
                                                 SQLSMALLINT cbColumn) {
    // Same order as the narrow form, with converted texts.
    return Wide(kCallProcedureColumnsW, hstmt, szCatalog, cbCatalog, szSchema, cbSchema, szProc,
                cbProc, szColumn, cbColumn);
}

QV_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT hstmt, SQLCHAR *szCatalog,
                                          SQLSMALLINT cbCatalog, SQLCHAR *szSchema,
                                          SQLSMALLINT cbSchema, SQLCHAR *szProc,
                                          SQLSMALLINT cbProc) {
    // Three pairs: catalog, schema and procedure name.
    return Narrow(kCallProcedures, hstmt, szCatalog, cbCatalog, szSchema, cbSchema, szProc, cbProc);
}

QV_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT hstmt, SQLWCHAR *szCatalog,
                                           SQLSMALLINT cbCatalog, SQLWCHAR *szSchema,
                                           SQLSMALLINT cbSchema, SQLWCHAR *szProc,
                                           SQLSMALLINT cbProc) {
    // Wide three-pair form; on success it returns the handler's result unchanged, since no after
    // hook is set.
    return Wide(kCallProceduresW, hstmt, szCatalog, cbCatalog, szSchema, cbSchema, szProc, cbProc);
}

QV_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT hstmt, SQLUSMALLINT IdentifierType,
                                              SQLCHAR *szCatalog, SQLSMALLINT cbCatalog,
                                              SQLCHAR *szSchema, SQLSMALLINT cbSchema,
                                              SQLCHAR *szTable, SQLSMALLINT cbTable,
                                              SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
    // IdentifierType comes before the texts, and Scope and Nullable after them, all passed
    // unchanged. The pair helpers cannot be used because these non-text arguments sit outside the
    // pairs.
    return CallODBC(kCallSpecialColumns, hstmt,
                    {IdentifierType, AsText(szCatalog), cbCatalog, AsText(szSchema), cbSchema,
                     AsText(szTable), cbTable, Scope, Nullable});
}

// The parameters are named differently from the narrow form but take the same positions, so the
// same handler order applies.
QV_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT hstmt, SQLUSMALLINT fColType,
                                               SQLWCHAR *szCatalog, SQLSMALLINT cbCatalog,
                                               SQLWCHAR *szSchema, SQLSMALLINT cbSchema,
                                               SQLWCHAR *szTable, SQLSMALLINT cbTable,
                                               SQLUSMALLINT fScope, SQLUSMALLINT fNullable) {
    WideArg a(szCatalog, cbCatalog), b(szSchema, cbSchema), c(szTable, cbTable);
    // Only the three texts are converted; fColType, fScope and fNullable are passed as the
    // application gave them.
    return CallODBCEx(kCallSpecialColumnsW, hstmt,
                      {fColType, a.text(), Clamp16(a.length()), b.text(), Clamp16(b.length()), c.text(), Clamp16(c.length()), fScope, fNullable},
                      WideHooks(FirstError({&a, &b, &c})));
}

QV_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT hstmt, SQLCHAR *szCatalog,
                                          SQLSMALLINT cbCatalog, SQLCHAR *szSchema,
                                          SQLSMALLINT cbSchema, SQLCHAR *szTable,
                                          SQLSMALLINT cbTable, SQLUSMALLINT Unique,
                                          SQLUSMALLINT Reserved) {
    // Unique and Reserved follow the three pairs and reach the handler unchanged.
    return CallODBC(kCallStatistics, hstmt,
                    {AsText(szCatalog), cbCatalog, AsText(szSchema), cbSchema, AsText(szTable),
                     cbTable, Unique, Reserved});
}

// fAccuracy takes the place of the narrow form's Reserved argument.
QV_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT hstmt, SQLWCHAR *szCatalog,
                                           SQLSMALLINT cbCatalog, SQLWCHAR *szSchema,
                                           SQLSMALLINT cbSchema, SQLWCHAR *szTable,
                                           SQLSMALLINT cbTable, SQLUSMALLINT fUnique,
                                           SQLUSMALLINT fAccuracy) {
    WideArg a(szCatalog, cbCatalog), b(szSchema, cbSchema), c(szTable, cbTable);
    // The two trailing numbers are not part of FirstError; only text conversions can fail the call
    // before the handler runs.
    return CallODBCEx(kCallStatisticsW, hstmt,
                      {a.text(), Clamp16(a.length()), b.text(), Clamp16(b.length()), c.text(), Clamp16(c.length()), fUnique, fAccuracy},
                      WideHooks(FirstError({&a, &b, &c})));
}

QV_EXPORT SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT hstmt, SQLCHAR *szCatalog,
                                               SQLSMALLINT cbCatalog, SQLCHAR *szSchema,
                                               SQLSMALLINT cbSchema, SQLCHAR *szTable,
                                               SQLSMALLINT cbTable) {
    // Three pairs, as for SQLTables without the table-type list.
    return Narrow(kCallTablePrivileges, hstmt, szCatalog, cbCatalog, szSchema, cbSchema, szTable,
                  cbTable);
}

QV_EXPORT SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT hstmt, SQLWCHAR *szCatalog,
                                                SQLSMALLINT cbCatalog, SQLWCHAR *szSchema,
                                                SQLSMALLINT cbSchema, SQLWCHAR *szTable,
                                                SQLSMALLINT cbTable) {
    // Converted texts with SQL_NTS lengths, or an invalid negative length kept for the handler to
    // refuse.
    return Wide(kCallTablePrivilegesW, hstmt, szCatalog, cbCatalog, szSchema, cbSchema, szTable,
                cbTable);
}

QV_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT hstmt, SQLCHAR *szCatalog, SQLSMALLINT cbCatalog,
                                      SQLCHAR *szSchema, SQLSMALLINT cbSchema, SQLCHAR *szTable,
                                      SQLSMALLINT cbTable, SQLCHAR *szTableType,
                                      SQLSMALLINT cbTableType) {
    // The table-type list is the fourth pair and, like the names, is passed through as bytes.
    return Narrow(kCallTables, hstmt, szCatalog, cbCatalog, szSchema, cbSchema, szTable, cbTable,
                  szTableType, cbTableType);
}

QV_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT hstmt, SQLWCHAR *szCatalog, SQLSMALLINT cbCatalog,
                                       SQLWCHAR *szSchema, SQLSMALLINT cbSchema, SQLWCHAR *szTable,
                                       SQLSMALLINT cbTable, SQLWCHAR *szTableType,
                                       SQLSMALLINT cbTableType) {
    // The table-type list is converted too. A malformed one fails the call with the same
    // pre-handler error as a malformed name.
    return Wide(kCallTablesW, hstmt, szCatalog, cbCatalog, szSchema, cbSchema, szTable, cbTable,
                szTableType, cbTableType);
}
