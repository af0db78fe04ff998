/* A plain C application that runs parameter arrays over texts of several statements
 * through the driver manager, as most are written: narrow calls, no setlocale, and the
 * connection's commit mode set before it connects.  It prepares a text of an INSERT
 * and a SELECT and executes it over three sets, walking every result with
 * SQLMoreResults (each result's columns and SQLRowCount); then it runs a text whose
 * later statement fails in the second set, and reads what the processed count and the
 * status array say, and what the table holds after the failure (in manual-commit mode
 * after the rollback that ends the aborted transaction).
 *
 * Usage: text_array_app CONNECT_STRING [manual].  Prints one "name=value" line per
 * finding: "results=" each result as "#count" (no columns) or its first column's values
 * joined by "," with "(count)" after them when SQLRowCount is not -1, "|" between
 * results; "processed=" and "statuses=" (a letter a set: S success, I success with
 * info, E error, U unused) after each array; "failed_rc=" and "failed_state=" of the
 * failing one; "kept=" the table's rows at the end.  Exit status 0 when every call it
 * expects to succeed did, else 1 with the failing call and its diagnostics on stdout. */
#include <sql.h>
#include <sqlext.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "diag_lines.h"

static SQLHENV env;
static SQLHDBC dbc;
static SQLHSTMT stmt;

#define CHECK_STMT(call) \
    if (!CheckCall((call), #call, SQL_HANDLE_STMT, stmt)) return 1
#define CHECK_DBC(call) \
    if (!CheckCall((call), #call, SQL_HANDLE_DBC, dbc)) return 1

enum { kSets = 3 };
static SQLINTEGER firstValues[kSets], secondValues[kSets];
static SQLUSMALLINT statuses[kSets];
static SQLULEN processed;

/* Appends to `out` (of `size` bytes, `*at` of them in use), cutting what does not fit. */
static void Append(char *out, size_t size, size_t *at, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(out + *at, size - *at, format, args);
    va_end(args);
    if (n > 0) *at = *at + (size_t)n < size ? *at + (size_t)n : size - 1;
}

static void PrintArrayOutcome(void) {
    char letters[kSets + 1];
    for (int i = 0; i < kSets; ++i) {
        switch (statuses[i]) {
            case SQL_PARAM_SUCCESS: letters[i] = 'S'; break;
            case SQL_PARAM_SUCCESS_WITH_INFO: letters[i] = 'I'; break;
            case SQL_PARAM_ERROR: letters[i] = 'E'; break;
            case SQL_PARAM_UNUSED: letters[i] = 'U'; break;
            default: letters[i] = '?'; break;
        }
    }
    letters[kSets] = '\0';
    printf("processed=%lu\nstatuses=%s\n", (unsigned long)processed, letters);
}

/* Prints "results=" with every result from the current one on. */
static int PrintResults(void) {
    char out[1024] = "";
    size_t at = 0;
    SQLRETURN more = SQL_SUCCESS;
    for (int n = 0; more == SQL_SUCCESS; ++n, more = SQLMoreResults(stmt)) {
        SQLSMALLINT columns = -1;
        SQLLEN count = -2;
        CHECK_STMT(SQLNumResultCols(stmt, &columns));
        CHECK_STMT(SQLRowCount(stmt, &count));
        if (n > 0) Append(out, sizeof out, &at, "|");
        if (columns == 0) {
            Append(out, sizeof out, &at, "#%ld", (long)count);
            continue;
        }
        SQLRETURN rc;
        for (int row = 0; (rc = SQLFetch(stmt)) == SQL_SUCCESS; ++row) {
            SQLINTEGER value = 0;
            SQLLEN indicator = 0;
            CHECK_STMT(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, &indicator));
            Append(out, sizeof out, &at, "%s%ld", row > 0 ? "," : "", (long)value);
        }
        if (rc != SQL_NO_DATA) {
            CheckCall(SQL_ERROR, "SQLFetch", SQL_HANDLE_STMT, stmt);
            return 1;
        }
        if (count != -1) Append(out, sizeof out, &at, "(%ld)", (long)count);
    }
    if (more != SQL_NO_DATA) {
        CheckCall(SQL_ERROR, "SQLMoreResults", SQL_HANDLE_STMT, stmt);
        return 1;
    }
    printf("results=%s\n", out);
    return 0;
}

static int Run(const char *connect, int manual) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return 1;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return 1;
    if (manual) CHECK_DBC(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    CHECK_DBC(SQLDriverConnect(dbc, NULL, (SQLCHAR *)connect, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT));
    CHECK_DBC(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    CHECK_STMT(SQLExecDirect(stmt, (SQLCHAR *)"create temporary table qv_text_array (n int)", SQL_NTS));
    if (manual) CHECK_DBC(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));

    CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)kSets, 0));
    CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0));
    CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    CHECK_STMT(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, firstValues, 0, NULL));
    CHECK_STMT(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, secondValues, 0, NULL));

    for (int i = 0; i < kSets; ++i) {
        firstValues[i] = i + 1;
        secondValues[i] = 100 * (i + 1);
    }
    CHECK_STMT(SQLPrepare(stmt,
                          (SQLCHAR *)"insert into qv_text_array values (?); "
                                     "select sum(n) + ? from qv_text_array",
                          SQL_NTS));
    CHECK_STMT(SQLExecute(stmt));
    PrintArrayOutcome();
    if (PrintResults() != 0) return 1;
    CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
    if (manual) CHECK_DBC(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));

    /* The second set divides by zero in the text's later statement. */
    for (int i = 0; i < kSets; ++i) {
        firstValues[i] = i + 4;
        secondValues[i] = i == 1 ? 0 : 1;
    }
    statuses[0] = statuses[1] = statuses[2] = 99;
    const SQLRETURN rc = SQLExecDirect(
        stmt, (SQLCHAR *)"insert into qv_text_array values (?); select 10 / ?; select 5", SQL_NTS);
    printf("failed_rc=%d\n", (int)rc);
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR text[512] = "";
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, &length);
    printf("failed_state=%s\n", (const char *)state);
    PrintArrayOutcome();
    CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
    if (manual) CHECK_DBC(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));

    CHECK_STMT(SQLFreeStmt(stmt, SQL_RESET_PARAMS));
    CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0));
    CHECK_STMT(SQLExecDirect(stmt, (SQLCHAR *)"select string_agg(n::text, ',' order by n) from qv_text_array",
                             SQL_NTS));
    CHECK_STMT(SQLFetch(stmt));
    SQLLEN keptLength = 0;
    CHECK_STMT(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &keptLength));
    printf("kept=%s\n", (const char *)text);

    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2 && !(argc == 3 && strcmp(argv[2], "manual") == 0)) {
        fprintf(stderr, "usage: %s CONNECT_STRING [manual]\n", argv[0]);
        return 2;
    }
    const int rc = Run(argv[1], argc == 3);
    fflush(stdout);
    return rc;
}
